// ODS structures: the canonical (packed, little-endian) layouts of the record
// structures by ODS type, their host (aligned) layouts, and ODSLength,
// ODSHostLength, ODSReadMemory and ODSWriteMemory over them.
#include <vadav/cdrecords.h>
#include <vadav/view.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the stand-in keeps canonical and host byte order equal");

namespace {

// A layout is a list of fields; a field is a primitive of 1, 2, 4 or 8 bytes
// (aligned to its size in host form) or a nested group (aligned to its widest
// member, its host size rounded up to that), each repeated `count` times.
struct Layout;
struct Field {
    int size = 0;                         // primitive size; 0 for a group
    std::shared_ptr<const Layout> group;  // nested group
    int count = 1;
};
struct Layout {
    std::vector<Field> fields;
    size_t canonical = 0;
    size_t host = 0;
    size_t align = 1;
};

size_t AlignUp(size_t n, size_t a) { return (n + a - 1) / a * a; }

// Descriptor language: b w d q (1, 2, 4, 8 bytes), (...) a group, a decimal
// count after any of them. Letters expanded first: G BSIG, H WSIG, L LSIG,
// C COLOR_VALUE, V LENGTH_VALUE, T TIMEDATE, N NOTELINK, O OBJECT_DESCRIPTOR,
// R RECTSIZE, U GUID.
std::string Expand(const std::string& d) {
    std::string out;
    for (char c : d) {
        switch (c) {
            case 'G':
                out += "b2";
                break;
            case 'H':
                out += "w2";
                break;
            case 'L':
                out += "(w d)";
                break;
            case 'C':
                out += "(w b4)";
                break;
            case 'V':
                out += "(w q b2)";
                break;
            case 'T':
                out += "(d2)";
                break;
            case 'N':
                out += "(d10)";
                break;
            case 'O':
                out += "(w d)";
                break;
            case 'R':
                out += "(w2)";
                break;
            case 'U':
                out += "(d w2 b8)";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::shared_ptr<Layout> Parse(const std::string& s, size_t& pos) {
    auto layout = std::make_shared<Layout>();
    while (pos < s.size()) {
        char c = s[pos++];
        if (c == ' ') continue;
        if (c == ')') break;
        Field f;
        if (c == '(')
            f.group = Parse(s, pos);
        else
            f.size = c == 'b' ? 1 : c == 'w' ? 2 : c == 'd' ? 4 : 8;
        int n = 0;
        bool digits = false;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            n = n * 10 + (s[pos++] - '0');
            digits = true;
        }
        f.count = digits ? n : 1;
        size_t fc = f.group ? f.group->canonical : size_t(f.size);
        size_t fh = f.group ? f.group->host : size_t(f.size);
        size_t fa = f.group ? f.group->align : size_t(f.size);
        layout->host = AlignUp(layout->host, fa) + fh * f.count;
        layout->canonical += fc * f.count;
        if (fa > layout->align) layout->align = fa;
        layout->fields.push_back(std::move(f));
    }
    layout->host = AlignUp(layout->host, layout->align);
    return layout;
}

// A layout whose host and canonical forms agree, for structures of which only
// the size matters to the filter: the header, then words up to a 4-byte
// boundary, then double words, then the rest.
std::string Plain(char header, size_t host) {
    std::string d(1, header);
    size_t at = header == 'G' ? 2 : 4;
    if (host % 4 != 0) {
        // Words only: a double word would round the host size up.
        if ((host - at) / 2 > 0) d += " w" + std::to_string((host - at) / 2);
        if ((host - at) % 2) d += " b";
        return d;
    }
    if (at % 4 != 0) {
        d += " w";
        at += 2;
    }
    if ((host - at) / 4 > 0) d += " d" + std::to_string((host - at) / 4);
    return d;
}

struct TypeEntry {
    WORD type;
    std::string descriptor;
};

std::vector<TypeEntry> Descriptors() {
    return {
        {_WORD, "w"},
        {_DWORD, "d"},
        {_TIMEDATE, "d2"},
        {_NOTELINK, "d10"},
        {_FILEOBJECT, "O w5 d T T"},
        {_COLLATION, "w2 b2"},
        {_COLLATE_DESCRIPTOR, "b3 w2"},
        {_VIEW_FORMAT_HEADER, "b2"},
        {_VIEW_TABLE_FORMAT, "(b2) w4"},
        {_VIEW_COLUMN_FORMAT, "w7 d w (b4) (b4) w2"},
        {_VIEW_TABLE_FORMAT2, "w2 d3 w12"},
        {_VIEW_COLUMN_FORMAT2, "w2 d w6"},
        {_CDKEYWORD, "H d w2"},
        {_CDLINK2, "H w"},
        {_CDLINKEXPORT2, "H N"},
        {_CDPARAGRAPH, "G"},
        {_CDPABDEFINITION, "H w9 w20 w d w"},
        {_CDPABREFERENCE, "G w"},
        {_CDFIELD_PRE_36, "H w3 b4 b4 d w6"},
        {_CDTEXT, "H d"},
        {_CDDOCUMENT, "G w6 C w2"},
        {_CDMETAFILE, "H w2 d"},
        {_CDBITMAP, "H w2 d"},
        {_CDHEADER, "H b b32 d w"},
        {_CDFIELD, "H w3 b4 b4 d w7"},
        {_CDFONTTABLE, "H w"},
        {_CDFACE, "b2 b32"},
        {_CDBITMAPHEADER, "L R R w2 d w8"},
        {_CDBITMAPSEGMENT, "L d2 w2"},
        {_CDCOLORTABLE, "L"},
        {_CDPATTERNTABLE, "L"},
        {_CDGRAPHIC, "L R R w4 w b2 w"},
        {_CDPMMETAHEADER, "L w3 R d w"},
        {_CDWINMETAHEADER, "L w3 R d w"},
        {_CDMACMETAHEADER, "L R d w"},
        {_CDCGMMETA, "L w3 R"},
        {_CDPMMETASEG, "L w2"},
        {_CDWINMETASEG, "L w2"},
        {_CDMACMETASEG, "L w2"},
        {_CDDDEBEGIN, "H b280 d"},
        {_CDDDEEND, "H d"},
        {_CDTABLEBEGIN, "G w5 b2"},
        {_CDTABLECELL, "G b2 w3 b2 w b2 w"},
        {_CDTABLEEND, "G w d"},
        {_CDSTYLENAME, "G d w b36"},
        {_CDOLEBEGIN, "H w d w4"},
        {_CDOLEEND, "H d"},
        {_CDHOTSPOTBEGIN, "H w d w"},
        {_CDHOTSPOTEND, "G"},
        {_CDBUTTON, "H w4 d"},
        {_CDBAR, "H d d"},
        {_CDACTION, "H w2 d w2 d d"},
        {_CDEXTFIELD, "H d2 w4"},
        {_CDLAYOUT, "G w3 d w b14"},
        {_CDLAYOUTTEXT, Plain('G', 44)},
        {_CDLAYOUTEND, Plain('G', 18)},
        {_CDLAYOUTFIELD, Plain('G', 44)},
        {_CDDOCAUTOLAUNCH, "H w d6 w U"},
        {_CDPABHIDE, "H w b8"},
        {_CDPABFORMREF, "G w2"},
        {_CDACTIONBAR, "G w5 d3 w2"},
        {_CDOLEOBJ_INFO, "H w4 U w2 d w4 d"},
        {_CDLAYOUTGRAPHIC, Plain('G', 44)},
        {_CDLAYOUTBUTTON, Plain('G', 44)},
        {_CDLSOBJECT, "H d d"},
        {_CDHTMLHEADER, "H w"},
        {_CDHTMLSEGMENT, "H w"},
        {_CDTEXTEFFECT, "H d"},
        {_CDSTORAGELINK, "H w4 w6"},
        {_CDTRANSPARENTTABLE, Plain('G', 12)},
        {554, Plain('H', 20)},
        {555, Plain('G', 8)},
        {556, Plain('H', 8)},
        {_CDANCHOR, "H w2 d"},
        {_CDHORIZONTALRULE, "H d w4"},
        {_CDALTTEXT, "H w2 d"},
        {_CDHTMLBEGIN, "H d"},
        {_CDHTMLEND, "H d"},
        {_CDHTMLFORMULA, "H d w2"},
        {_CDBEGINRECORD, "G w2"},
        {_CDENDRECORD, "G w2"},
        {_CDVERTICALALIGN, "G b2"},
        {_CDFLOAT, "G b2"},
        {_CDTIMERINFO, "G w d3"},
        {_CDTABLEROWHEIGHT, "G w"},
        {_CDTABLELABEL, "H b128 w3 w"},
        {_CDTRANSITION, "H w5"},
        {_CDPLACEHOLDER, "H w d w2 d w4 d2 w C C w7"},
        {_CDEMBEDDEDVIEW, "H d d w8 d"},
        {_CDEMBEDDEDOUTLINE, Plain('H', 272)},
        {_CDREGIONBEGIN, "H w3 b36"},
        {_CDREGIONEND, "H w b36"},
        {_CDCELLBACKGROUNDDATA, "H b2 w d"},
        {_CDFRAMESETHEADER, Plain('H', 24)},
        {_CDFRAMESET, Plain('H', 52)},
        {_CDFRAME, Plain('H', 40)},
        {_CDTARGET, "H w2 d"},
        {_CDRESOURCE, "H d w5 b10"},
        {_CDMAPELEMENT, "H d w5 b18"},
        {_CDAREAELEMENT, "H d w3 b18"},
        {_CDEMBEDDEDCTL, "H d w10 d d"},
        {_CDEVENT, "H d w2 d w b14"},
        {_MIME_PART, "w d b2 w4 d"},
        {_CDPRETABLEBEGIN, "H d b2 d2 b2 w2 d2 C w3"},
        {_CDCOLOR, "G C"},
        {_CDBORDERINFO, "H d w5 d w10 C w5"},
        {_CDEXT2FIELD, Plain('H', 88)},
        {_CDEMBEDDEDSCHEDCTL, Plain('H', 116)},
        {_CDBLOBPART, "H w3 b8"},
        {_CDIMAGEHEADER, "L w3 d4"},
        {_CDIMAGESEGMENT, "L w2"},
        {_CDIDNAME, "H w6 b10"},
        {719, Plain('H', 120)},
        {722, Plain('H', 44)},
        {_CDCAPTION, "H w b d C b11"},
        {_CDFIELDHINT, "H w3 d"},
        {756, Plain('H', 28)},
        {765, Plain('H', 6)},
        {766, Plain('G', 8)},
        {767, Plain('H', 28)},
        {_CDLAYER, "G b18"},
        {_CDPOSITIONING, "G b2 d V4 q2"},
        {_CDBOXSIZE, "G w d V2 V4 d4"},
        {_CDEMBEDDEDEDITCTL, "H d w2 b52"},
        {818, Plain('H', 160)},
        {_CDBACKGROUNDPROPERTIES, "G b b69"},
        {833, Plain('H', 156)},
        {834, Plain('G', 12)},
        {_CDFILEHEADER, "L w d4"},
        {_CDFILESEGMENT, "L w2 d2"},
        {847, Plain('H', 16)},
        {848, Plain('H', 28)},
        {849, Plain('H', 64)},
        {_CDTABLEDATAEXTENSION, "H d2 w2 w12 w2 d"},
        {_CDLARGEPARAGRAPH, "H w2 d2"},
        {912, Plain('G', 32)},
    };
}

// A structure as straight copies: the runs of bytes that lie together in
// both forms. Host padding is zero-filled, so that host structures compare
// byte for byte.
struct Run {
    size_t canonical;
    size_t host;
    size_t length;
};
struct Flat {
    std::vector<Run> runs;
    size_t canonical = 0;
    size_t host = 0;
    bool padded = false;  // the host form has bytes that no run covers
};

void Flatten(const Layout& l, size_t c, size_t h, std::vector<Run>& runs) {
    for (const Field& f : l.fields) {
        h = AlignUp(h, f.group ? f.group->align : size_t(f.size));
        for (int i = 0; i < f.count; ++i) {
            if (f.group) {
                Flatten(*f.group, c, h, runs);
                c += f.group->canonical;
                h += f.group->host;
                continue;
            }
            if (!runs.empty() && runs.back().canonical + runs.back().length == c &&
                runs.back().host + runs.back().length == h)
                runs.back().length += size_t(f.size);
            else
                runs.push_back({c, h, size_t(f.size)});
            c += size_t(f.size);
            h += size_t(f.size);
        }
    }
}

// Every record conversion looks its type up: the structures by type, built
// once.
const std::vector<std::unique_ptr<const Flat>>& Table() {
    static const auto* table = [] {
        auto* t = new std::vector<std::unique_ptr<const Flat>>;
        for (const auto& e : Descriptors()) {
            std::string s = Expand(e.descriptor);
            size_t pos = 0;
            std::shared_ptr<const Layout> layout = Parse(s, pos);
            auto flat = std::make_unique<Flat>();
            Flatten(*layout, 0, 0, flat->runs);
            flat->canonical = layout->canonical;
            flat->host = layout->host;
            flat->padded = layout->host != layout->canonical;
            if (t->size() <= e.type) t->resize(size_t(e.type) + 1);
            (*t)[e.type] = std::move(flat);
        }
        return t;
    }();
    return *table;
}

const Flat* Find(WORD type) {
    const auto& t = Table();
    return type < t.size() ? t[type].get() : nullptr;
}

void ToHost(const Flat& l, const BYTE* src, BYTE* dst) {
    if (l.padded) std::memset(dst, 0, l.host);
    for (const Run& r : l.runs) std::memcpy(dst + r.host, src + r.canonical, r.length);
}

void ToCanonical(const Flat& l, const BYTE* src, BYTE* dst) {
    for (const Run& r : l.runs) std::memcpy(dst + r.canonical, src + r.host, r.length);
}

}  // namespace

extern "C" {

WORD ODSLength(WORD type) {
    const Flat* l = Find(type);
    return l ? WORD(l->canonical) : 0;
}

WORD ODSHostLength(WORD type) {
    const Flat* l = Find(type);
    return l ? WORD(l->host) : 0;
}

STATUS ODSReadMemory(void** ppSrc, WORD type, void* pDest, WORD iterations) {
    const Flat* l = Find(type);
    if (!l || !ppSrc || !*ppSrc || !pDest) return ERR_ODS_TYPE;
    const BYTE* src = static_cast<const BYTE*>(*ppSrc);
    BYTE* dst = static_cast<BYTE*>(pDest);
    for (WORD i = 0; i < iterations; ++i) {
        ToHost(*l, src, dst);
        src += l->canonical;
        dst += l->host;
    }
    *ppSrc = const_cast<BYTE*>(src);
    return NOERROR;
}

STATUS ODSWriteMemory(void** ppDest, WORD type, const void* pSrc, WORD iterations) {
    const Flat* l = Find(type);
    if (!l || !ppDest || !*ppDest || !pSrc) return ERR_ODS_TYPE;
    const BYTE* src = static_cast<const BYTE*>(pSrc);
    BYTE* dst = static_cast<BYTE*>(*ppDest);
    for (WORD i = 0; i < iterations; ++i) {
        ToCanonical(*l, src, dst);
        src += l->host;
        dst += l->canonical;
    }
    *ppDest = dst;
    return NOERROR;
}

}  // extern "C"
