/* Text runs: the font of one text node worked out from the elements and
 * CSS around it (face, size, attributes, colours, highlight, direction),
 * the characters translated to LMBCS and written as text records. */
#include <strings.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include <vadav/cdrecords.h>
#include <vadav/nls.h>

#include "import/css.h"
#include "import/queries.h"
#include "import/styles.h"
#include "import/tree.h"
#include "import/walk.h"
#include "item/rtitem.h"
#include "records/chunkproc.h"
#include "session/colours.h"
#include "records/hotspots.h"
#include "records/rtitem_fields.h"
#include "session/lmbcs.h"
#include "session/session.h"
#include "base/heap.h"

namespace {

const BYTE kHeadingSizes[6] = {20, 16, 12, 10, 9, 7};
/* Source bytes translated into one text record: long runs become several
 * records instead of being cut at the record's limit. */
const DWORD kSliceBytes = 30000;

struct run_font {
    BYTE face, attrib, colour, size;
    bool colour_pending;
    WORD colour_flags;
    DWORD rgb;
    bool colour_made_by_highlight;
    bool any_value;
};

/* A style value of one node, freed on scope end. */
struct style_value {
    const char* text = nullptr;
    DWORD allocated = 0;
    ~style_value() { FreeStyleValue(text, allocated); }
};

bool Contains(const char* text, const char* word) { return text && strcasestr(text, word) != nullptr; }

/* IsNamed for an element whose tag row (null for a name the table lacks)
 * is known: a node with a row carries that row's name, so the rows decide. */
bool Named(const Node* n, const char* name, const tag_row* row) { return n->tag ? n->tag == row : IsNamed(n, name); }

/* An a element with an href: a named anchor's text is the paragraph's own. */
bool IsLink(Node* n) { return n && n->tag == tag_a && FindAttrValuePtr(n, "href"); }

/* Half up in single precision. */
BYTE RoundHalfUp(float value) {
    if (!(value > 0)) return 0;
    if (value >= 256) return 255;
    float whole = std::floor(value);
    int n = (int)whole + (value - whole >= 0.5f ? 1 : 0);
    return (BYTE)(n > 255 ? 255 : n);
}

BYTE FaceOf(chunkproc_info* state, HTMLImportContext* context, const char* name, bool cached) {
    struct known {
        const char* name;
        BYTE face;
    } static const kNames[] = {{"sans-serif", 1}, {"Default Sans Serif", 1}, {"Swiss", 1}, {"serif", 0},
                               {"Default Serif", 0}, {"Roman", 0}, {"Default MultiLingual", 2}, {"Courier", 4},
                               {"Default Monospace", 4}, {"monospace", 4}, {"Default User Interface", 3}};
    for (const known& k : kNames)
        if (strcasecmp(name, k.name) == 0) return k.face;
    OrvekRTItem* item = state ? state->generation.item : nullptr;
    if (!cached) return item ? item->DefineFont(name) : 1;
    for (WORD i = 0; i < context->family_count; ++i)
        if (strcasecmp(context->family_names[i], name) == 0) return context->family_ids[i];
    BYTE id = item ? item->DefineFont(name) : 1;
    if (context->family_count < IMPORT_FAMILY_COUNT) {
        SessionCopyText(context->family_names[context->family_count], IMPORT_FAMILY_NAME_SIZE, name);
        context->family_ids[context->family_count++] = id;
    }
    return id;
}

/* The first family of a list: up to the comma, blanks and quotes trimmed. */
void FirstFamily(const char* value, char* out, size_t size) {
    size_t n = 0;
    while (*value && *value != ',' && n + 1 < size) out[n++] = *value++;
    out[n] = 0;
    auto trim = [](char c) { return c == ' ' || c == '\'' || c == '"' || c == '\t'; };
    while (n && trim(out[n - 1])) out[--n] = 0;
    size_t lead = 0;
    while (trim(out[lead])) ++lead;
    std::memmove(out, out + lead, n - lead + 1);
}

void ApplyHeading(HTMLImportContext* context, Node* parent, run_font* f) {
    for (Node* n = parent; n; n = n->parent) {
        if (n->type != StartTag || !n->element || (n->element[0] != 'h' && n->element[0] != 'H')) continue;
        const char d = n->element[1];
        if (d < '1' || d > '6' || n->element[2]) continue;
        const int level = d - '1';
        f->attrib |= ISBOLD;
        const FONTID h = context->heading_fonts[level];
        if (FONTID_SIZE(h) >= 1 && FONTID_SIZE(h) <= 64) {
            f->size = FONTID_SIZE(h);
            f->attrib = FONTID_ATTRIB(h);
        } else {
            f->size = kHeadingSizes[level];
        }
        return;
    }
}

void ApplyFontElements(chunkproc_info* state, HTMLImportContext* context, Node* parent, run_font* f) {
    Node* fonts[64];
    int count = 0;
    for (Node* n = parent; n && count < 64; n = n->parent)
        if (n->tag == tag_font) fonts[count++] = n;
    context->font_depth = 0;
    bool reset = false;
    for (int i = count - 1; i >= 0; --i) {
        Node* font = fonts[i];
        const char* face = FindAttrValuePtr(font, "face");
        style_value own;
        own.text = FindStyleValue(font, "font-family", &own.allocated, nullptr, nullptr);
        if (own.text && *own.text) face = own.text;
        const char* size = FindAttrValuePtr(font, "size");
        if (((face && *face) || (size && *size)) && !reset) {
            f->size = context->base_point_size;
            reset = true;
        }
        if (face && *face) {
            char name[IMPORT_FAMILY_NAME_SIZE];
            FirstFamily(face, name, sizeof name);
            if (name[0]) f->face = FaceOf(state, context, name, true);
        }
        if (size && *size) {
            const char sign = size[0];
            const char* digits = (sign == '+' || sign == '-') ? size + 1 : size;
            f->size = PointSizeFromHTMLSize(context, (WORD)atoi(digits), sign, f->size);
        }
        if (const char* colour = FindAttrValuePtr(font, "color"))
            SessionCopyText(context->font_color_text, sizeof context->font_color_text, colour);
        if (context->font_depth < IMPORT_FONT_LEVELS - 1) ++context->font_depth;
        context->font_stack[context->font_depth] = FONTID_MAKE(f->face, f->attrib, f->colour, f->size);
    }
}

/* The bits of the names the text's font may look up (StyleNameBits). */
struct run_names {
    unsigned long long decoration, shadow, weight, style, size, colour, direction, family, background;
};

const run_names& RunNames() {
    static const run_names names = {StyleNameBits("text-decoration"), StyleNameBits("text-shadow"),
                                    StyleNameBits("font-weight"),     StyleNameBits("font-style"),
                                    StyleNameBits("font-size"),       StyleNameBits("color"),
                                    StyleNameBits("direction"),       StyleNameBits("font-family"),
                                    StyleNameBits("background-color")};
    return names;
}

/* The names declared at and above the text's element, asked once for all
 * of its font's lookups. */
struct run_lookup {
    HTMLImportContext* context;
    Node* parent;
    unsigned long long above;
    bool May(unsigned long long wanted) const { return (above & wanted) != 0; }
};

void ApplyDecoration(const run_lookup& at, run_font* f) {
    HTMLImportContext* context = at.context;
    Node* parent = at.parent;
    static const tag_row* const row_u = LookupTag("u");
    static const tag_row* const row_s = LookupTag("s");
    static const tag_row* const row_strike = LookupTag("strike");
    style_value found;
    const bool declared = at.May(RunNames().decoration);
    for (Node* n = parent; n; n = n->parent) {
        if (n->type != StartTag && n->type != StartEndTag) continue;
        if (Named(n, "u", row_u) || IsLink(n)) f->attrib |= ISUNDERLINE;
        if (Named(n, "s", row_s) || Named(n, "strike", row_strike)) f->attrib |= ISSTRIKEOUT;
        if (!found.text && declared) found.text = FindStyleValue(n, "text-decoration", &found.allocated, context->css_rules,
                                                     context->css_rules_2);
    }
    if (!found.text) return;
    f->any_value = true;
    if (Contains(found.text, "none")) {
        f->attrib &= (BYTE) ~(ISUNDERLINE | ISSTRIKEOUT);
        return;
    }
    if (Contains(found.text, "underline")) f->attrib |= ISUNDERLINE;
    if (Contains(found.text, "line-through")) f->attrib |= ISSTRIKEOUT;
}

/* The lookups of a text's font that attributes and element names may
 * answer, in this order. */
enum { kWeight, kStyle, kShift, kColour, kDirection, kLookups };

struct looked_up {
    const char* text = nullptr;
    DWORD allocated = 0;
    BYTE kind = 0; /* the source kind */
    ~looked_up() { FreeStyleValue(text, allocated); }
};

/* Those lookups whose property nothing above declares go in one climb. */
void LookUpAttributesAndNames(const run_lookup& at, looked_up out[kLookups]) {
    HTMLImportContext* context = at.context;
    Node* parent = at.parent;
    struct row {
        const char* property;
        unsigned long long bits;
        attr_elem_lookup lookup;
    };
    /* The tag rows of the implying names, so the climb compares rows. */
    static const tag_row* const kWeight[4] = {LookupTag("b"), LookupTag("strong"), nullptr, nullptr};
    static const tag_row* const kItalic[4] = {LookupTag("i"), LookupTag("em"), LookupTag("var"), LookupTag("dfn")};
    static const tag_row* const kShifts[4] = {LookupTag("sub"), LookupTag("sup"), nullptr, nullptr};
    static const row kRows[kLookups] = {
        {"font-weight", RunNames().weight, {nullptr, {"b", "strong", nullptr, nullptr}, TRUE, 0, nullptr, kWeight}},
        {"font-style", RunNames().style, {nullptr, {"i", "em", "var", "dfn"}, TRUE, 0, nullptr, kItalic}},
        {nullptr, 0, {nullptr, {"sub", "sup", nullptr, nullptr}, TRUE, 0, nullptr, kShifts}},
        {"color", RunNames().colour, {"color", {nullptr, nullptr, nullptr, nullptr}, TRUE, 0, nullptr, nullptr}},
        {"direction", RunNames().direction, {"dir", {nullptr, nullptr, nullptr, nullptr}, TRUE, 0, nullptr, nullptr}},
    };
    /* In a link the colour is the link's own or none. */
    const bool in_link = IsLink(parent);
    /* With tracing on, each lookup goes on its own and writes its lines. */
    const bool trace = debug_level.load() >= 4;
    attr_elem_lookup batch[kLookups];
    int slot[kLookups];
    size_t count = 0;
    for (int k = 0; k < kLookups; ++k) {
        const row& r = kRows[k];
        const BOOL walkUp = k == kColour && in_link ? FALSE : r.lookup.walkUp;
        const bool declared = r.property && at.May(r.bits);
        if (!declared && !trace) {
            slot[count] = k;
            batch[count] = r.lookup;
            batch[count++].walkUp = walkUp;
            continue;
        }
        BYTE kind[2] = {0, 0};
        const char* const* implied = r.lookup.implied;
        out[k].text = StyleAttrElemDeclared(parent, r.property, r.lookup.attribute, implied[0], implied[1], implied[2],
                                            implied[3], kind, walkUp, &out[k].allocated, context->css_rules,
                                            context->css_rules_2, declared);
        out[k].kind = kind[0];
    }
    static const tag_row* const kAnswering[] = {kWeight[0], kWeight[1], kItalic[0], kItalic[1],
                                                kItalic[2], kItalic[3], kShifts[0], kShifts[1]};
    StyleAttrElemUndeclared(parent, batch, count, kAnswering, sizeof kAnswering / sizeof kAnswering[0]);
    for (size_t i = 0; i < count; ++i) {
        out[slot[i]].text = batch[i].value;
        out[slot[i]].kind = batch[i].kind;
    }
}

/* The nearest value of a property among the node and its ancestors. */
const char* Nearest(const run_lookup& at, unsigned long long bits, const char* name, DWORD* allocated,
                    Node* (*stop)(Node*) = nullptr) {
    if (!at.May(bits)) return nullptr;
    HTMLImportContext* context = at.context;
    for (Node* n = at.parent; n; n = n->parent) {
        if (stop && stop(n)) return nullptr;
        if (const char* v = FindStyleValue(n, name, allocated, context->css_rules, context->css_rules_2)) return v;
    }
    return nullptr;
}

void ApplyWeightAndStyle(const run_lookup& at, const looked_up* found, run_font* f) {
    HTMLImportContext* context = at.context;
    if (context->import_flags & IMPORT_FLAG_ROUNDTRIP) {
        style_value shadow;
        shadow.text = Nearest(at, RunNames().shadow, "text-shadow", &shadow.allocated);
        if (shadow.text) {
            f->any_value = true;
            const double first = atof(shadow.text);
            if (first > 0 && Contains(shadow.text, ",-1px")) f->attrib |= 0x90;
            else if (first < 0) f->attrib |= 0xA0;
            else if (first > 0) f->attrib |= 0x80;
        }
    }
    const looked_up& v = found[kWeight];
    if (v.text) f->any_value = true;
    if (v.kind >= 3) f->attrib |= ISBOLD;
    else if (v.kind == 1 && Contains(v.text, "bold")) f->attrib |= ISBOLD;
    else if (v.kind == 1 && Contains(v.text, "lighter")) f->attrib &= (BYTE)~ISBOLD;
    const looked_up& i = found[kStyle];
    if (i.kind >= 3) {
        f->attrib |= ISITALIC;
        if (i.kind >= 5 && f->face == 1) f->face = 0;
    } else if (i.kind == 1) {
        f->any_value = true;
        if (Contains(i.text, "italic")) f->attrib |= ISITALIC;
    }
    const BYTE shift = found[kShift].kind;
    if (shift == 3) f->attrib |= ISSUB;
    else if (shift == 4) f->attrib |= ISSUPER;
}

Node* FontWithSize(Node* n) { return n->tag == tag_font && FindAttrValuePtr(n, "size") ? n : nullptr; }

/* atof of a size: a plain run of up to nine digits (most sizes) converts
 * exactly without it. */
double SizeNumber(const char* value) {
    unsigned long whole = 0;
    int digits = 0;
    for (; digits < 10 && value[digits] >= '0' && value[digits] <= '9'; ++digits)
        whole = whole * 10 + unsigned(value[digits] - '0');
    const char next = value[digits];
    if (digits == 0 || digits > 9 || next == '.' || next == 'e' || next == 'E' || next == 'x' || next == 'X')
        return atof(value);
    return (double)whole;
}

/* strcasestr for a unit of two lower-case letters. */
bool HasUnit(const char* value, const char unit[3]) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    for (const char* p = value; p[0] && p[1]; ++p)
        if (fold(p[0]) == unit[0] && fold(p[1]) == unit[1]) return true;
    return false;
}

BYTE SizeOf(HTMLImportContext* context, const char* value, const run_font* f) {
    const float number = (float)SizeNumber(value);
    if (HasUnit(value, "px")) return RoundHalfUp(0.77f * number);
    if (HasUnit(value, "pt")) {
        if ((context->import_flags & IMPORT_FLAG_ROUNDTRIP) && (f->attrib & (ISSUPER | ISSUB)))
            return (BYTE)(int)(1.25f * (float)atoi(value));
        return (BYTE)atoi(value);
    }
    if (HasUnit(value, "pc")) return RoundHalfUp(12.0f * 0.77f * number);
    if (HasUnit(value, "em")) {
        BYTE size = RoundHalfUp((float)context->base_point_size * number);
        return size < 2 ? 2 : size;
    }
    if ((value[0] >= 'a' && value[0] <= 'z') || (value[0] >= 'A' && value[0] <= 'Z'))
        return PointSizeFromCSSConstant(context, value, f->size);
    if (std::strchr(value, '%')) return (BYTE)(int)((float)f->size * number / 100.0f);
    return (BYTE)atoi(value);
}

void ApplySize(const run_lookup& at, run_font* f) {
    HTMLImportContext* context = at.context;
    if (context->heading_point_size) {
        f->size = (BYTE)context->heading_point_size;
        return;
    }
    style_value v;
    v.text = Nearest(at, RunNames().size, "font-size", &v.allocated, FontWithSize);
    if (!v.text) return;
    f->any_value = true;
    BYTE size = SizeOf(context, v.text, f);
    if (size) f->size = size;
}

bool ParseColour(const char* text, WORD* index, DWORD* rgb, WORD* flags) {
    *flags = 0;
    return ParseColorString(text, index, rgb, flags) == 0;
}

void ApplyColour(const run_lookup& at, const looked_up* found, run_font* f) {
    HTMLImportContext* context = at.context;
    Node* parent = at.parent;
    HTMLImportContext* session = context; /* the current text colour */
    const bool in_link = IsLink(parent);
    const looked_up& v = found[kColour];
    WORD index = session->text_color_index, flags = 0;
    DWORD rgb = 0;
    if (v.text && *v.text) {
        f->any_value = true;
        if (!ParseColour(v.text, &index, &rgb, &flags)) return;
        if (f->colour == 0 && rgb == 0 && context->font_color_text[0]) ParseColour(context->font_color_text, &index, &rgb, &flags);
        session->text_color_index = index;
        session->text_color_rgb = rgb;
        f->colour = (BYTE)index;
        if (rgb) {
            f->colour_pending = true;
            f->colour_flags = flags;
            f->rgb = rgb;
        }
        return;
    }
    if (in_link) {
        f->colour = 4;
    } else if (context->font_color_text[0] && ParseColour(context->font_color_text, &index, &rgb, &flags)) {
        session->text_color_index = index;
        session->text_color_rgb = rgb;
        f->colour = (BYTE)index;
        f->colour_pending = true;
        f->colour_flags = flags;
        f->rgb = rgb;
    }
}

void ApplyDirection(const run_lookup& at, const looked_up* found, run_font* f) {
    HTMLImportContext* context = at.context;
    const looked_up& v = found[kDirection];
    if (v.text) f->any_value = true;
    context->right_to_left = v.text && strcasecmp(v.text, "rtl") == 0 ? 1 : 0;
}

void ApplyFamily(chunkproc_info* state, const run_lookup& at, run_font* f) {
    HTMLImportContext* context = at.context;
    Node* parent = at.parent;
    bool mono = false;
    style_value v;
    const bool declared = at.May(RunNames().family);
    for (Node* n = parent; n && !v.text; n = n->parent) {
        if (n->tag == tag_font && FindAttrValuePtr(n, "face")) break;
        const bool fixed = Named(n, "tt", tag_tt) || Named(n, "samp", tag_samp) || Named(n, "code", tag_code) ||
                           Named(n, "kbd", tag_kbd);
        if (declared) v.text = FindStyleValue(n, "font-family", &v.allocated, context->css_rules, context->css_rules_2);
        if (fixed) {
            mono = true;
            f->any_value = true;
            break;
        }
    }
    if (v.text) f->any_value = true;
    if ((!v.text && mono) || (v.text && strncasecmp(v.text, "monotype", 8) == 0)) {
        f->face = FONT_FACE_TYPEWRITER;
    } else if (v.text) {
        char name[128];
        size_t n = 0;
        const char* t = v.text;
        while (*t && *t != ',' && n + 1 < sizeof name) name[n++] = *t++;
        name[n] = 0;
        if (n >= 2 && name[0] == '\'' && name[n - 1] == '\'') {
            name[n - 1] = 0;
            std::memmove(name, name + 1, n - 1);
        }
        if (name[0]) f->face = FaceOf(state, context, name, false);
    } else if (context->in_pre) {
        f->face = FONT_FACE_TYPEWRITER;
    }
}

WORD HighlightFlags(const char* value) {
    static const char* const kYellow[] = {"#ffffc2", "rgb(255,255,194)", "rgba(255,255,194,0.7)", "rgb(255, 255, 194)",
                                          "yellow", "green"};
    static const char* const kPink[] = {"#ffe0e6", "rgb(255,224,230)", "rgba(255,224,230,0.7)", "rgb(255, 224, 230)",
                                        "pink", "red"};
    static const char* const kBlue[] = {"#e0ffff", "rgb(224,255,255)", "rgba(224,255,255,0.7)", "rgb(224, 255, 255)",
                                        "blue", "aqua"};
    for (const char* v : kYellow)
        if (strcasecmp(value, v) == 0) return 0x8000;
    for (const char* v : kPink)
        if (strcasecmp(value, v) == 0) return 0x4000;
    for (const char* v : kBlue)
        if (strcasecmp(value, v) == 0) return 0x2000;
    return 0;
}

Node* Cell(Node* n) { return (n->tag == tag_td || n->tag == tag_th) ? n : nullptr; }

void ApplyHighlight(const run_lookup& at, run_font* f) {
    style_value v;
    v.text = Nearest(at, RunNames().background, "background-color", &v.allocated, Cell);
    if (!v.text) return;
    f->any_value = true;
    bool created = false;
    if (!f->colour_pending) {
        f->colour_pending = created = true;
        f->colour_flags = 0;
        f->rgb = 0;
    }
    const WORD flags = HighlightFlags(v.text);
    if (flags) {
        f->colour_flags = flags;
        f->colour_made_by_highlight = created;
    } else if (created) {
        f->colour_pending = false;
    }
}

/* Whether all bytes are printable ASCII (0x20 to 0x7E), a word at a time:
 * subtracting 0x20 from a byte below it, adding 1 to 0x7F and any byte
 * from 0x80 up leave its high bit set (a borrow or carry between bytes
 * comes only from a byte that is itself out of range). */
bool PrintableAscii(const char* bytes, DWORD length) {
    if (length < 8) {
        for (DWORD i = 0; i < length; ++i)
            if (bytes[i] < 0x20 || bytes[i] > 0x7E) return false;
        return true;
    }
    const uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    /* The last word overlaps the one before it where the length is no multiple of eight. */
    for (DWORD i = 0;; i += 8) {
        if (i + 8 > length) i = length - 8;
        uint64_t w;
        std::memcpy(&w, bytes + i, sizeof w);
        if (((w - 0x20 * ones) | (w + ones) | w) & highs) return false;
        if (i + 8 == length) return true;
    }
}

/* The portion's bytes as LMBCS (or as they are outside UTF-8), inside pre
 * with CR and LF as NUL: the source bytes themselves where nothing
 * changes, else the result in out. */
std::pair<const char*, size_t> Translate(HTMLImportContext* context, const char* bytes, DWORD length,
                                         std::vector<char>* out) {
    std::pair<const char*, size_t> text{bytes, length};
    /* Printable ASCII is the same in LMBCS: no translation to ask for. */
    if (context->source_csid == NLS_CS_UTF8 && !PrintableAscii(bytes, length)) {
        /* Loaded once for all texts (a load is only counted). */
        static const NLS_PINFO info = [] {
            NLS_PINFO loaded = nullptr;
            return NLS_load_charset(NLS_CS_UTF8, &loaded) == NLS_SUCCESS ? loaded : nullptr;
        }();
        if (info) {
            out->resize(length * 3 + 16 < 65342 ? length * 3 + 16 : 65342);
            WORD written = (WORD)out->size();
            NLS_STATUS status = NLS_translate(reinterpret_cast<const BYTE*>(bytes), (WORD)length,
                                              reinterpret_cast<BYTE*>(out->data()), &written, NLS_TARGETISLMBCS, info);
            if (status == NLS_SUCCESS && written) {
                out->resize(written);
                text = {out->data(), written};
            }
        }
    }
    if (context->in_pre) {
        /* Line ends are single bytes in LMBCS too: no character holds them. */
        if (text.first != out->data()) out->assign(text.first, text.first + text.second);
        for (char& c : *out)
            if (c == '\r' || c == '\n') c = 0;
        text = {out->data(), out->size()};
    }
    return text;
}

/* Source slices of at most kSliceBytes, cut before a UTF-8 continuation byte. */
DWORD SliceEnd(const char* text, DWORD from, DWORD end) {
    if (end - from <= kSliceBytes) return end;
    DWORD at = from + kSliceBytes;
    while (at > from + 1 && (text[at] & 0xC0) == 0x80) --at;
    return at;
}

}  // namespace

std::string ImportTextAsLMBCS(HTMLImportContext* context, const char* bytes, size_t length) {
    std::string out;
    std::vector<char> translated;
    const DWORD end = (DWORD)(length < 0xFFFFFFFF ? length : 0xFFFFFFFF);
    for (DWORD from = 0; from < end;) {
        const DWORD to = SliceEnd(bytes, from, end);
        const auto [text, size] = Translate(context, bytes + from, to - from, &translated);
        out.append(text, size);
        from = to;
    }
    return out;
}

namespace {

bool NonEmptyText(const Node* n) { return n && n->type == TextNode && n->end > n->start; }

/* A span or font whose run carries the one blank that follows it: it
 * begins and ends with text, so the blank joins its last text (and is
 * not written again after it). */
bool CarriesBlank(const Node* n) {
    return n && (n->tag == tag_span || n->tag == tag_font) && NonEmptyText(n->content) && NonEmptyText(n->last);
}

bool BlankAfterRunElement(const Node* text) { return CarriesBlank(text->prev); }

/* The text is its span's or font's last and that element is followed by
 * a text of exactly one blank, which goes with this run. */
bool TakesFollowingBlank(const HTMLImportContext* context, const Node* text) {
    const Node* parent = text->parent;
    if (!parent || parent->last != text || !CarriesBlank(parent)) return false;
    const Node* next = parent->next;
    const Lexer* lexer = context->lexer;
    return next && next->type == TextNode && next->end == next->start + 1 && next->end <= lexer->lexsize &&
           lexer->lexbuf[next->start] == ' ';
}

run_font PresetOrDefault(HTMLImportContext* context) {
    run_font f{};
    if (context->preset_font_set) {
        f.face = FONTID_FACE(context->preset_font);
        f.attrib = FONTID_ATTRIB(context->preset_font);
        f.colour = FONTID_COLOR(context->preset_font);
        f.size = FONTID_SIZE(context->preset_font);
        if (context->preset_rgb) {
            f.colour_pending = true;
            f.colour_flags = 1;
            f.rgb = context->preset_rgb;
        }
    } else {
        f.face = FONT_FACE_SWISS;
        f.size = context->base_point_size;
    }
    return f;
}

void WorkOutFont(chunkproc_info* state, HTMLImportContext* context, Node* parent, run_font* f) {
    ApplyHeading(context, parent, f);
    ApplyFontElements(state, context, parent, f);
    const run_lookup at{context, parent, StyleNamesAbove(parent, context->css_rules, context->css_rules_2)};
    looked_up found[kLookups];
    LookUpAttributesAndNames(at, found);
    ApplyDecoration(at, f);
    ApplyWeightAndStyle(at, found, f);
    ApplySize(at, f);
    ApplyColour(at, found, f);
    ApplyDirection(at, found, f);
    ApplyFamily(state, at, f);
    ApplyHighlight(at, f);
    if (context->heading_point_size) f->attrib |= ISBOLD;
}

/* Everything a text's font is worked out from besides the ancestry of its
 * element; SameInputs compares a state with them. */
struct font_inputs {
    const HTMLImportContext* context;
    unsigned long long tree, rule_texts, first_stamp, second_stamp;
    const _CSSSRuleHeader* first;
    const _CSSSRuleHeader* second;
    DWORD import_flags, in_pre;
    WORD heading_point_size, text_color_index, family_count;
    BYTE base_point_size;
    BYTE html_sizes[7];
    FONTID heading_fonts[6];
    char font_color_text[sizeof(HTMLImportContext::font_color_text)];
};

/* A font colour text into zeros (the rest of the room stays zero). */
void CopyColourText(char (&to)[sizeof(HTMLImportContext::font_color_text)], const char* from) {
    std::memcpy(to, from, strnlen(from, sizeof to - 1));
}

void TakeInputs(const HTMLImportContext* context, unsigned long long tree, unsigned long long rule_texts,
                font_inputs* in) {
    std::memset(in, 0, sizeof *in);
    in->context = context;
    in->tree = tree;
    in->rule_texts = rule_texts;
    in->first = context->css_rules;
    in->second = context->css_rules_2;
    in->first_stamp = context->css_rules ? context->css_rules->stamp : 0;
    in->second_stamp = context->css_rules_2 ? context->css_rules_2->stamp : 0;
    in->import_flags = context->import_flags;
    in->in_pre = context->in_pre;
    in->heading_point_size = context->heading_point_size;
    in->text_color_index = context->text_color_index;
    in->family_count = context->family_count;
    in->base_point_size = context->base_point_size;
    std::memcpy(in->html_sizes, context->html_sizes, sizeof in->html_sizes);
    std::memcpy(in->heading_fonts, context->heading_fonts, sizeof in->heading_fonts);
    CopyColourText(in->font_color_text, context->font_color_text);
}

/* Whether two arrays of at least four bytes hold the same bytes, compared
 * in words (the last word overlapping the one before). */
template <typename T, size_t N>
bool Same(const T (&a)[N], const T (&b)[N]) {
    const char* x = reinterpret_cast<const char*>(a);
    const char* y = reinterpret_cast<const char*>(b);
    const size_t size = sizeof a;
    static_assert(size >= 4, "a word at least");
    using word = std::conditional_t<size >= 8, uint64_t, uint32_t>;
    word p, q;
    for (size_t at = 0;; at += sizeof p) {
        if (at + sizeof p > size) at = size - sizeof p;
        std::memcpy(&p, x + at, sizeof p);
        std::memcpy(&q, y + at, sizeof q);
        if (p != q) return false;
        if (at + sizeof p == size) return true;
    }
}

/* Whether the context is in the state the inputs were taken in (TakeInputs
 * compared field by field, without taking them). */
bool SameInputs(const font_inputs& in, const HTMLImportContext* context, unsigned long long tree,
                unsigned long long rule_texts) {
    return in.context == context && in.tree == tree && in.rule_texts == rule_texts &&
           in.first == context->css_rules && in.second == context->css_rules_2 &&
           in.first_stamp == (context->css_rules ? context->css_rules->stamp : 0) &&
           in.second_stamp == (context->css_rules_2 ? context->css_rules_2->stamp : 0) &&
           in.import_flags == context->import_flags && in.in_pre == context->in_pre &&
           in.heading_point_size == context->heading_point_size &&
           in.text_color_index == context->text_color_index && in.family_count == context->family_count &&
           in.base_point_size == context->base_point_size &&
           Same(in.html_sizes, context->html_sizes) && Same(in.heading_fonts, context->heading_fonts) &&
           in.font_color_text[0] == context->font_color_text[0] &&
           (!in.font_color_text[0] ||
            std::strncmp(in.font_color_text, context->font_color_text, sizeof in.font_color_text - 1) == 0);
}

}  // namespace

/* A font worked out under an element and what working it out left in the
 * context: later texts under it or an alike element (AlikeTextFontMemo) in
 * the same state take it as it is. */
struct text_font_memo {
    bool valid = false;
    font_inputs in;
    run_font font;
    WORD font_depth;
    FONTID font_stack[IMPORT_FONT_LEVELS];
    char font_color_text[sizeof(HTMLImportContext::font_color_text)];
    WORD text_color_index;
    DWORD text_color_rgb;
    DWORD right_to_left;
};

text_font_memo* NewTextFontMemo() { return new (kCounted) text_font_memo(); }
void ForgetTextFontMemo(text_font_memo* memo) { memo->valid = false; }
void DeleteTextFontMemo(text_font_memo* memo) { delete memo; }

namespace {

/* WorkOutFont, once for the texts of alike elements that meet it in one state. */
void WorkOutElementFont(chunkproc_info* state, HTMLImportContext* context, Node* parent, run_font* f) {
    /* The states of the trees and rule texts, asked once. */
    const unsigned long long tree = TreeChanges(), rule_texts = RuleTextChanges();
    /* With tracing on, every lookup writes its lines. */
    text_font_memo* memo = nullptr;
    if (debug_level.load() < 4) {
        memo = AlikeTextFontMemo(parent, context->css_rules, context->css_rules_2, tree, rule_texts);
        if (!memo) memo = NodeTextFontMemo(parent);
    }
    if (!memo) {
        WorkOutFont(state, context, parent, f);
        return;
    }
    if (memo->valid && SameInputs(memo->in, context, tree, rule_texts)) {
        *f = memo->font;
        context->font_depth = memo->font_depth;
        /* The font elements wrote their levels from 1 up. */
        for (WORD i = 1; i <= memo->font_depth && i < IMPORT_FONT_LEVELS; ++i)
            context->font_stack[i] = memo->font_stack[i];
        std::memcpy(context->font_color_text, memo->font_color_text, std::strlen(memo->font_color_text) + 1);
        context->text_color_index = memo->text_color_index;
        context->text_color_rgb = memo->text_color_rgb;
        context->right_to_left = memo->right_to_left;
        return;
    }
    font_inputs now;
    TakeInputs(context, tree, rule_texts, &now);
    WorkOutFont(state, context, parent, f);
    std::memcpy(&memo->in, &now, sizeof now);
    /* Names defined on the way are known now: the same run defines none. */
    memo->in.family_count = context->family_count;
    memo->font = *f;
    memo->font_depth = context->font_depth;
    std::memcpy(memo->font_stack, context->font_stack, sizeof memo->font_stack);
    std::memset(memo->font_color_text, 0, sizeof memo->font_color_text);
    CopyColourText(memo->font_color_text, context->font_color_text);
    memo->text_color_index = context->text_color_index;
    memo->text_color_rgb = context->text_color_rgb;
    memo->right_to_left = context->right_to_left;
    memo->valid = true;
}

STATUS Emit(chunkproc_info* state, HTMLImportContext* context, const char* bytes, DWORD length, const run_font& f,
            bool drop_single_blank, bool blank_after) {
    const WORD signature = context->right_to_left ? SIG_CD_BIDI_TEXT : SIG_CD_TEXT;
    SetTemplateFont(state, FONTID_MAKE(f.face, f.attrib, f.colour, f.size));
    STATUS status = kOK;
    /* The colour goes before the text it colours: a reader takes a run's
     * colour from the record ahead of its text. */
    if (f.colour_pending) {
        status = GenerateCDBeginToRec(signature, 0, context);
        BYTE colour[8] = {(BYTE)SIG_CD_COLOR, 8, (BYTE)f.colour_flags, (BYTE)(f.colour_flags >> 8),
                          (BYTE)f.rgb, (BYTE)(f.rgb >> 8), (BYTE)(f.rgb >> 16), 0};
        context->convert_status = CopyCDUpdatedToRec(reinterpret_cast<char*>(colour), SIG_CD_COLOR, 8, context);
    }
    std::vector<char> translated;
    for (DWORD from = 0; from < length;) {
        const DWORD to = SliceEnd(bytes, from, length);
        auto [text, size] = Translate(context, bytes + from, to - from, &translated);
        std::string with_blank;
        if (blank_after && to == length) {
            /* The blank after the element ends its run's text. */
            with_blank.assign(text, size).push_back(' ');
            text = with_blank.data();
            size = with_blank.size();
        }
        if (!(drop_single_blank && size == 1 && text[0] == ' '))
            GenerateCDTextToRec(text, (DWORD)size, TextTemplate(state), nullptr, context);
        from = to;
    }
    if (f.colour_pending) {
        status = GenerateCDEndToRec(signature, 0, context);
        if (context->font_depth) context->color_stack[context->font_depth] = context->text_color_rgb;
    }
    return status;
}


/* One portion of a text node in its font. */
STATUS ImportPortion(chunkproc_info* state, HTMLImportContext* context, Node* text, const char* bytes, DWORD length,
                   bool whole, bool last) {
    if (!length) return kOK;
    const WORD saved_depth = context->font_depth;
    run_font f = PresetOrDefault(context);
    context->text_color_rgb = 0;
    Node* parent = text->parent;
    /* Leading blanks of a run take the formatting of the element before. */
    bool blanks = true;
    for (DWORD i = 0; i < length && blanks; ++i) blanks = bytes[i] == ' ';
    if (!context->preset_font_set) {
        Node* prev = text->prev;
        if (blanks && prev && (prev->tag == tag_span || prev->tag == tag_font) && prev->content) parent = prev;
        if (parent == text->parent && parent)
            WorkOutElementFont(state, context, parent, &f);
        else
            WorkOutFont(state, context, parent, &f);
    }
    STATUS status = kOK;
    const bool after_run = whole && BlankAfterRunElement(text);
    if (length == 1 && bytes[0] == ' ' && after_run) return kOK;
    status = Emit(state, context, bytes, length, f, after_run, last && TakesFollowingBlank(context, text));
    if (context->font_depth > IMPORT_FONT_LEVELS - 1) context->font_depth = IMPORT_FONT_LEVELS - 1;
    if (context->font_depth) {
        context->font_stack[context->font_depth] = FONTID_MAKE(f.face, f.attrib, f.colour, f.size);
        context->font_depth = context->preset_font_set ? 0 : saved_depth;
    }
    return status;
}

/* A caption's UTF-8 bytes as LMBCS (unchanged when they cannot be translated). */
void ConvertCaption(const std::string& name, char* out, size_t size) {
    ConvertToLMBCS(nullptr, name.c_str(), 0xFFFF, out, (WORD)(size < 0xFFFF ? size : 0xFFFF), NLS_CS_UTF8);
}

/* An attachment caption in a text: where the text before it ends, the
 * converted name, the attachment it names and where the text goes on. */
struct caption {
    DWORD portion_end;
    DWORD next;
    char name[256];
    attachment_chain_node* node;
};

/* The first caption from start; node stays null when the first caption met
 * names no unused attachment (or there is none). */
void FindCaption(const char* t, DWORD start, DWORD end, attachment_chain_node* chain, caption* out) {
    struct form {
        const char* open;
        const char* close;
        DWORD room;
    } static const kForms[] = {{"((", "))", 4},
                               {"(See attached file: '", "')", 22},
                               {"(See attached file: ", ")", 21},
                               {"(Attached file: '", "')", 18},
                               {"(Attached file: ", ")", 17}};
    const std::string text(t, end);
    for (DWORD pos = start; pos + 2 < end; ++pos) {
        for (const form& f : kForms) {
            const size_t open = std::strlen(f.open);
            if (f.room == 4 ? pos + 4 >= end : pos + f.room > end) continue;
            if (text.compare(pos, open, f.open) != 0) continue;
            const size_t close = text.find(f.close, pos + open);
            if (close == std::string::npos) continue;
            const DWORD first = pos + (DWORD)open;
            const DWORD caption_length = (DWORD)close - first;
            if (caption_length >= 2) {
                const std::string name = text.substr(first, caption_length > 128 ? 127 : caption_length);
                ConvertCaption(name, out->name, sizeof out->name);
                for (attachment_chain_node* n = chain; n; n = n->next)
                    if (!n->referenced && strcasecmp(n->file_name, out->name) == 0) {
                        out->node = n;
                        break;
                    }
            }
            if (!out->node) return;
            out->portion_end = pos > start ? pos - 1 : start;
            /* The character after the caption, a quote, then "]" or up to two ")". */
            DWORD next = (DWORD)close;
            if (next < end && t[next] == '\'') ++next;
            if (next < end && t[next] == ']') {
                ++next;
            } else {
                for (int i = 0; i < 2 && next < end && t[next] == ')'; ++i) ++next;
            }
            out->next = next;
            return;
        }
    }
}

}  // namespace

STATUS ImportHTMLText(chunkproc_info* state, HTMLImportContext* context, Node* text) {
    Lexer* lexer = context ? context->lexer : nullptr;
    if (!state || !state->session || !lexer || !text || !text->end || text->start >= text->end ||
        text->end > lexer->lexsize)
        return kOK;
    const char* bytes = lexer->lexbuf + text->start;
    const DWORD length = text->end - text->start;
    rtitem_fields* item = ItemFields(state->generation.item);
    attachment_chain_node* chain = item && item->internal ? item->internal->attachment_chain : nullptr;
    bool scan = chain != nullptr;
    STATUS status = kOK;
    for (DWORD start = 0; start < length;) {
        caption found;
        found.node = nullptr;
        if (scan && !context->preset_font_set) FindCaption(bytes, start, length, chain, &found);
        if (scan && !found.node) scan = false; /* later captions of this text stay text */
        const DWORD portion_end = found.node ? found.portion_end : length;
        status = ImportPortion(state, context, text, bytes + start, portion_end - start, start == 0, portion_end == length);
        if (!found.node) break;
        const attachment_chain_node* node = found.node;
        status = node->short_name[0]
                     ? GenerateFileHotspot(node->short_name, found.name, node->short_name, 1, "AlreadyAttached='Yes'",
                                           state)
                     : GenerateFileHotspot(node->file_name, found.name, found.name, 1, "AlreadyAttached='Yes'", state);
        found.node->referenced = 1;
        start = found.next;
    }
    SetTemplateFont(state, FONTID_MAKE(FONT_FACE_SWISS, 0, 0, context->base_point_size));
    return status;
}
