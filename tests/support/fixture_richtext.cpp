// The rich-text fixture builder: host structures filled from the description,
// converted to canonical form with the platform's ODS layouts.
#include "fixture_richtext.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <vadav/item.h>
#include <vadav/memory.h>

namespace tolvo::test {

namespace {

bool IsLongSignature(WORD sig) {
    switch (sig) {
        case SIG_CD_FILESEGMENT:
        case SIG_CD_FILEHEADER:
        case SIG_CD_IMAGESEGMENT:
        case SIG_CD_IMAGEHEADER:
            return true;
        default:
            return sig >= SIG_CD_BITMAPHEADER && sig <= SIG_CD_MACMETAHEADER;
    }
}

void PutWord(uint8_t* p, WORD v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void PutDword(uint8_t* p, DWORD v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Writes the header of a record of `length` bytes into its first bytes.
void WriteHeader(uint8_t* p, WORD sig, DWORD length, bool isLong, bool host) {
    if ((sig & 0xFF00) == 0xFF00) {
        PutWord(p, sig);
        PutWord(p + 2, WORD(length));
    } else if (isLong) {
        PutWord(p, sig);
        PutDword(p + (host ? 4 : 2), length);
    } else {
        if (length > 255) throw std::length_error("byte-form record longer than 255 bytes");
        p[0] = uint8_t(sig);
        p[1] = uint8_t(length);
    }
}

std::string Joined(std::initializer_list<std::string_view> texts) {
    std::string out;
    for (auto t : texts) {
        out.append(t);
        out.push_back('\0');
    }
    return out;
}

}  // namespace

Bytes SectionBar(DWORD flags, FONTID font, std::string_view caption) {
    Bytes b{0xAC, 0xFF, 0, 0};
    for (int i = 0; i < 4; i++) b.push_back(BYTE(flags >> (8 * i)));
    for (int i = 0; i < 4; i++) b.push_back(BYTE(font >> (8 * i)));
    b.insert(b.end(), caption.begin(), caption.end());
    b.push_back(0);
    if (b.size() % 2) b.push_back(0);
    b[2] = BYTE(b.size());
    b[3] = BYTE(b.size() >> 8);
    return b;
}

Bytes CanonicalHeader(WORD signature, DWORD length, bool forceLong) {
    bool isLong = forceLong || ((signature & 0xFF00) == 0 && IsLongSignature(signature));
    Bytes b((signature & 0xFF00) == 0xFF00 ? 4 : isLong ? 6 : 2);
    WriteHeader(b.data(), signature, length, isLong, false);
    return b;
}

NOTELINK MakeNoteLink(DWORD seed) {
    NOTELINK l{};
    l.File.Innards[0] = seed;
    l.File.Innards[1] = seed + 1;
    l.View.File.Innards[0] = seed + 2;
    l.View.File.Innards[1] = seed + 3;
    l.View.Note.Innards[0] = seed + 4;
    l.View.Note.Innards[1] = seed + 5;
    l.Note.File.Innards[0] = seed + 6;
    l.Note.File.Innards[1] = seed + 7;
    l.Note.Note.Innards[0] = seed + 8;
    l.Note.Note.Innards[1] = seed + 9;
    return l;
}

RichText& RichText::add(WORD sig, WORD odsType, const void* hostFixed, size_t hostFixedLength,
                        const void* tail, size_t tailLength) {
    const bool isLong = (sig & 0xFF00) == 0 && IsLongSignature(sig);
    const size_t canonFixed = ODSLength(odsType);
    if (canonFixed == 0 || ODSHostLength(odsType) != hostFixedLength)
        throw std::invalid_argument("fixture: host structure does not match its ODS type");
    FxRecord r;
    r.signature = sig;
    r.host.resize(hostFixedLength + tailLength);
    std::memcpy(r.host.data(), hostFixed, hostFixedLength);
    if (tailLength) std::memcpy(r.host.data() + hostFixedLength, tail, tailLength);
    WriteHeader(r.host.data(), sig, DWORD(r.host.size()), isLong, true);

    r.canonical.resize(canonFixed + tailLength);
    void* out = r.canonical.data();
    ODSWriteMemory(&out, odsType, r.host.data(), 1);
    if (tailLength) std::memcpy(r.canonical.data() + canonFixed, tail, tailLength);
    WriteHeader(r.canonical.data(), sig, DWORD(r.canonical.size()), isLong, false);
    records_.push_back(std::move(r));
    return *this;
}

RichText& RichText::record(WORD sig, WORD odsType, const void* hostFixed, size_t hostFixedLength,
                           std::string_view tail) {
    return add(sig, odsType, hostFixed, hostFixedLength, tail.data(), tail.size());
}

RichText& RichText::raw(WORD sig, const Bytes& canonical) {
    records_.push_back({sig, canonical, canonical});
    return *this;
}

RichText& RichText::pardef(const PabDef& d) {
    CDPABDEFINITION p{};
    p.PABID = d.id;
    p.JustifyMode = d.justify;
    p.LeftMargin = d.leftMargin;
    p.RightMargin = d.rightMargin;
    p.FirstLineLeftMargin = d.firstLineLeftMargin;
    p.Tabs = WORD(std::min<size_t>(d.tabs.size(), MAXTABS));
    if (d.tabs.empty()) p.Tab[0] = 720;
    for (size_t i = 0; i < p.Tabs; ++i) p.Tab[i] = d.tabs[i];
    p.Flags = d.flags;
    p.Flags2 = d.flags2;
    if (d.extension != 0 && d.extension != 12 && d.extension != 16 && d.extension != 20)
        throw std::invalid_argument("fixture: paragraph extension must be 0, 12, 16 or 20 bytes");
    return add(SIG_CD_PABDEFINITION, _CDPABDEFINITION, &p, sizeof p, &d.ext, size_t(d.extension));
}

RichText& RichText::pabref(WORD id) {
    CDPABREFERENCE r{};
    r.PABID = id;
    return add(SIG_CD_PABREFERENCE, _CDPABREFERENCE, &r, sizeof r, nullptr, 0);
}

RichText& RichText::para() {
    CDPARAGRAPH r{};
    return add(SIG_CD_PARAGRAPH, _CDPARAGRAPH, &r, sizeof r, nullptr, 0);
}

RichText& RichText::text(std::string_view s, FONTID font) {
    CDTEXT t{};
    t.FontID = font;
    return add(SIG_CD_TEXT, _CDTEXT, &t, sizeof t, s.data(), s.size());
}

RichText& RichText::textEffect(FONTID font, std::string_view s) {
    CDTEXTEFFECT t{};
    t.FontID = font;
    return add(SIG_CD_TEXTEFFECT, _CDTEXTEFFECT, &t, sizeof t, s.data(), s.size());
}

RichText& RichText::begin(WORD sig, WORD version) {
    CDBEGINRECORD b{};
    b.Version = version;
    b.Signature = sig;
    return add(SIG_CD_BEGIN, _CDBEGINRECORD, &b, sizeof b, nullptr, 0);
}

RichText& RichText::end(WORD sig, WORD version) {
    CDENDRECORD e{};
    e.Version = version;
    e.Signature = sig;
    return add(SIG_CD_END, _CDENDRECORD, &e, sizeof e, nullptr, 0);
}

RichText& RichText::tableBegin(const TableOpts& o) {
    TableState st;
    st.nested = !tables_.empty();
    if (o.pretable) {
        begin(SIG_CD_PRETABLEBEGIN, 1);
        CDPRETABLEBEGIN p{};
        p.Flags = o.pretableFlags;
        p.Rows = o.rows;
        p.Columns = o.columns;
        p.NameLength = WORD(o.name.size());
        add(SIG_CD_PRETABLEBEGIN, _CDPRETABLEBEGIN, &p, sizeof p, o.name.data(), o.name.size());
    }
    CDTABLEBEGIN t{};
    t.LeftMargin = o.leftMargin;
    t.HorizInterCellSpace = o.hSpace;
    t.VertInterCellSpace = o.vSpace;
    t.V4HorizInterCellSpace = o.v4HSpace;
    t.V4VertInterCellSpace = o.v4VSpace;
    t.Flags = o.flags;
    t.Flags2 = o.flags2;
    add(st.nested ? SIG_CD_NESTEDTABLEBEGIN : SIG_CD_TABLEBEGIN, _CDTABLEBEGIN, &t, sizeof t, nullptr, 0);
    st.pretable = o.pretable;
    tables_.push_back(st);
    return *this;
}

RichText& RichText::row() {
    if (tables_.empty()) throw std::logic_error("fixture: row() outside a table");
    TableState& st = tables_.back();
    if (st.rowStarted) ++st.row;
    st.column = -1;
    st.rowStarted = true;
    return *this;
}

RichText& RichText::cell(const CellOpts& o) {
    if (tables_.empty()) throw std::logic_error("fixture: cell() outside a table");
    TableState& st = tables_.back();
    st.rowStarted = true;
    if (o.row >= 0) st.row = o.row;
    st.column = o.column >= 0 ? o.column : st.column + 1;
    CDTABLECELL c{};
    c.Row = BYTE(st.row);
    c.Column = BYTE(st.column);
    c.LeftMargin = o.leftMargin != 0xFFFF ? o.leftMargin : WORD(st.column * 2880);
    c.RightMargin = o.rightMargin != 0xFFFF ? o.rightMargin : WORD(c.LeftMargin + 2880);
    c.Border = o.border;
    c.Flags = o.flags;
    c.v42Border = o.v42Border;
    c.RowSpan = o.rowSpan;
    c.ColumnSpan = o.columnSpan;
    c.BackgroundColor = o.backgroundColor;
    return add(st.nested ? SIG_CD_NESTEDTABLECELL : SIG_CD_TABLECELL, _CDTABLECELL, &c, sizeof c, nullptr, 0);
}

RichText& RichText::tableEnd() {
    if (tables_.empty()) throw std::logic_error("fixture: tableEnd() outside a table");
    TableState st = tables_.back();
    tables_.pop_back();
    CDTABLEEND e{};
    add(st.nested ? SIG_CD_NESTEDTABLEEND : SIG_CD_TABLEEND, _CDTABLEEND, &e, sizeof e, nullptr, 0);
    if (st.pretable) end(SIG_CD_PRETABLEBEGIN, 1);
    return *this;
}

RichText& RichText::rowHeight(WORD height) {
    CDTABLEROWHEIGHT r{};
    r.Height = height;
    return add(SIG_CD_TABLEROWHEIGHT, _CDTABLEROWHEIGHT, &r, sizeof r, nullptr, 0);
}

RichText& RichText::tableLabel(std::string_view label, WORD flags) {
    CDTABLELABEL r{};
    std::memcpy(r.Label, label.data(), std::min<size_t>(label.size(), 127));
    r.Flags = flags;
    return add(SIG_CD_TABLELABEL, _CDTABLELABEL, &r, sizeof r, nullptr, 0);
}

RichText& RichText::hotspotBegin(WORD type, DWORD flags, std::string_view data, WORD sig) {
    CDHOTSPOTBEGIN h{};
    h.Type = type;
    h.Flags = flags;
    h.DataLength = WORD(data.size());
    return add(sig, _CDHOTSPOTBEGIN, &h, sizeof h, data.data(), data.size());
}

RichText& RichText::hotspotEnd(WORD sig) {
    CDHOTSPOTEND e{};
    return add(sig, _CDHOTSPOTEND, &e, sizeof e, nullptr, 0);
}

RichText& RichText::link2(WORD index, std::string_view comment, std::string_view hint,
                          std::string_view anchorText) {
    CDLINK2 l{};
    l.LinkID = index;
    std::string tail = Joined({comment, hint, anchorText});
    return add(SIG_CD_LINK2, _CDLINK2, &l, sizeof l, tail.data(), tail.size());
}

RichText& RichText::linkExport2(const NOTELINK& link, std::string_view comment, std::string_view hint,
                                std::string_view anchorText) {
    CDLINKEXPORT2 l{};
    l.NoteLink = link;
    std::string tail = Joined({comment, hint, anchorText});
    return add(SIG_CD_LINKEXPORT2, _CDLINKEXPORT2, &l, sizeof l, tail.data(), tail.size());
}

RichText& RichText::urlLink(std::string_view url, WORD sig) {
    CDRESOURCE r{};
    r.Type = CDRESOURCE_TYPE_URL;
    r.ResourceClass = CDRESOURCE_CLASS_DOCUMENT;
    r.Length1 = WORD(url.size());
    return add(sig, _CDRESOURCE, &r, sizeof r, url.data(), url.size());
}

RichText& RichText::idName(std::string_view id, std::string_view cls, std::string_view style,
                           std::string_view title, std::string_view extra, std::string_view name, WORD sig) {
    CDIDNAME r{};
    r.wIdLength = WORD(id.size());
    r.wClassLen = WORD(cls.size());
    r.wStyleLen = WORD(style.size());
    r.wTitleLen = WORD(title.size());
    r.wExtraLen = WORD(extra.size());
    r.wNameLen = WORD(name.size());
    std::string tail;
    for (auto t : {id, cls, style, title, extra, name}) tail.append(t);
    return add(sig, _CDIDNAME, &r, sizeof r, tail.data(), tail.size());
}

RichText& RichText::anchor(std::string_view name) {
    CDANCHOR a{};
    a.DataLength = WORD(name.size());
    return add(SIG_CD_ANCHOR, _CDANCHOR, &a, sizeof a, name.data(), name.size());
}

RichText& RichText::htmlBegin() {
    CDHTMLBEGIN h{};
    return add(SIG_CD_HTMLBEGIN, _CDHTMLBEGIN, &h, sizeof h, nullptr, 0);
}

RichText& RichText::htmlEnd() {
    CDHTMLEND h{};
    return add(SIG_CD_HTMLEND, _CDHTMLEND, &h, sizeof h, nullptr, 0);
}

RichText& RichText::color(BYTE red, BYTE green, BYTE blue, WORD sig) {
    CDCOLOR c{};
    c.Color.Flags = COLOR_VALUE_FLAGS_ISRGB;
    c.Color.Component1 = red;
    c.Color.Component2 = green;
    c.Color.Component3 = blue;
    return add(sig, _CDCOLOR, &c, sizeof c, nullptr, 0);
}

RichText& RichText::field(std::string_view name, WORD dataType, FONTID font, std::string_view description) {
    CDFIELD f{};
    f.DataType = dataType;
    f.FontID = font;
    f.NameLength = WORD(name.size());
    f.DescLength = WORD(description.size());
    std::string tail(name);
    tail.append(description);
    return add(SIG_CD_FIELD, _CDFIELD, &f, sizeof f, tail.data(), tail.size());
}

RichText& RichText::horizontalRule(WORD width, WORD height) {
    CDHORIZONTALRULE r{};
    r.Width = width;
    r.Height = height;
    return add(SIG_CD_HORIZONTALRULE, _CDHORIZONTALRULE, &r, sizeof r, nullptr, 0);
}

RichText& RichText::pabHide(WORD pabid, std::string_view formula) {
    CDPABHIDE h{};
    h.PABID = pabid;
    return add(SIG_CD_PABHIDE, _CDPABHIDE, &h, sizeof h, formula.data(), formula.size());
}

RichText& RichText::altText(std::string_view text) {
    CDALTTEXT a{};
    a.wLength = WORD(text.size());
    return add(SIG_CD_ALTTEXT, _CDALTTEXT, &a, sizeof a, text.data(), text.size());
}

RichText& RichText::target(std::string_view frame) {
    CDTARGET t{};
    t.TargetLength = WORD(frame.size());
    std::string tail(frame);
    tail.push_back('\0');
    return add(SIG_CD_TARGET, _CDTARGET, &t, sizeof t, tail.data(), tail.size());
}

RichText& RichText::largeParagraph(WORD flags) {
    CDLARGEPARAGRAPH p{};
    p.Version = 1;
    p.Flags = flags;
    return add(SIG_CD_LARGE_PARAGRAPH, _CDLARGEPARAGRAPH, &p, sizeof p, nullptr, 0);
}

RichText& RichText::storageLink(std::string_view name, WORD storageType) {
    CDSTORAGELINK l{};
    l.StorageType = storageType;
    l.LoadType = STORAGE_LINK_LOAD_DEFERRED;
    l.DataLength = WORD(name.size());
    return add(SIG_CD_STORAGELINK, _CDSTORAGELINK, &l, sizeof l, name.data(), name.size());
}

RichText& RichText::fontTable(const std::vector<CDFACE>& faces) {
    CDFONTTABLE t{};
    t.Fonts = WORD(faces.size());
    std::string tail;
    for (const CDFACE& f : faces)  // CDFACE has no padding: its canonical form is its bytes
        tail.append(reinterpret_cast<const char*>(&f), sizeof f);
    return add(SIG_CD_FONTTABLE, _CDFONTTABLE, &t, sizeof t, tail.data(), tail.size());
}

RichText& RichText::graphic(WORD width, WORD height, bool resize) {
    CDGRAPHIC g{};
    g.DestSize.width = width;
    g.DestSize.height = height;
    g.fResize = resize ? 1 : 0;
    g.Version = CDGRAPHIC_VERSION3;
    return add(SIG_CD_GRAPHIC, _CDGRAPHIC, &g, sizeof g, nullptr, 0);
}

RichText& RichText::imageHeader(WORD type, WORD width, WORD height, DWORD dataSize, DWORD segments) {
    CDIMAGEHEADER h{};
    h.ImageType = type;
    h.Width = width;
    h.Height = height;
    h.ImageDataSize = dataSize;
    h.SegCount = segments;
    return add(SIG_CD_IMAGEHEADER, _CDIMAGEHEADER, &h, sizeof h, nullptr, 0);
}

RichText& RichText::imageSegment(const Bytes& data) {
    CDIMAGESEGMENT s{};
    s.DataSize = WORD(data.size());
    s.SegSize = WORD(data.size() + (data.size() & 1));
    Bytes tail(data);
    if (tail.size() & 1) tail.push_back(0);
    return add(SIG_CD_IMAGESEGMENT, _CDIMAGESEGMENT, &s, sizeof s, tail.data(), tail.size());
}

RichText& RichText::bitmapHeader(WORD width, WORD height) {
    CDBITMAPHEADER h{};
    h.Width = width;
    h.Height = height;
    return add(SIG_CD_BITMAPHEADER, _CDBITMAPHEADER, &h, sizeof h, nullptr, 0);
}

RichText& RichText::bitmap() {
    CDBITMAPHEADER b{};
    b.Width = 4;
    b.Height = 2;
    b.BitsPerPixel = 8;
    b.SamplesPerPixel = 1;
    b.BitsPerSample = 8;
    b.SegmentCount = 1;
    b.ColorCount = 4;
    record(SIG_CD_BITMAPHEADER, _CDBITMAPHEADER, &b, sizeof b);
    CDCOLORTABLE t{};
    record(SIG_CD_COLORTABLE, _CDCOLORTABLE, &t, sizeof t, std::string("\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF\xFF\xFF\xFF", 12));
    CDBITMAPSEGMENT s{};
    s.ScanlineCount = 2;
    s.DataSize = 8;
    return record(SIG_CD_BITMAPSEGMENT, _CDBITMAPSEGMENT, &s, sizeof s, std::string("\x00\x01\x02\x03\x03\x02\x01\x00", 8));
}

RichText& RichText::image(WORD type, WORD width, WORD height, const Bytes& data) {
    const size_t segment = 10240;
    DWORD segments = DWORD((data.size() + segment - 1) / segment);
    graphic();
    imageHeader(type, width, height, DWORD(data.size()), segments);
    for (size_t at = 0; at < data.size(); at += segment)
        imageSegment(Bytes(data.begin() + at, data.begin() + std::min(data.size(), at + segment)));
    return *this;
}

Bytes RichText::stream() const {
    Bytes out;
    for (const auto& r : records_) {
        out.insert(out.end(), r.canonical.begin(), r.canonical.end());
        if (r.canonical.size() & 1) out.push_back(0);
    }
    return out;
}

Bytes RichText::value() const {
    Bytes out{uint8_t(TYPE_COMPOSITE & 0xFF), uint8_t(TYPE_COMPOSITE >> 8)};
    Bytes s = stream();
    out.insert(out.end(), s.begin(), s.end());
    return out;
}

std::vector<Bytes> RichText::values(size_t limit) const {
    std::vector<Bytes> out;
    Bytes current;
    for (const auto& r : records_) {
        if (!current.empty() && current.size() + r.canonical.size() > limit) {
            out.push_back(current);
            current.clear();
        }
        current.insert(current.end(), r.canonical.begin(), r.canonical.end());
        if (r.canonical.size() & 1) current.push_back(0);
    }
    if (!current.empty()) out.push_back(current);
    for (auto& v : out) v.insert(v.begin(), {uint8_t(TYPE_COMPOSITE & 0xFF), uint8_t(TYPE_COMPOSITE >> 8)});
    return out;
}

std::vector<Bytes> RichText::hostRecords() const {
    std::vector<Bytes> out;
    for (const auto& r : records_) out.push_back(r.host);
    return out;
}

STATUS RichText::appendTo(NOTEHANDLE note, const char* itemName, size_t limit) const {
    for (const Bytes& v : values(limit)) {
        STATUS st = NSFItemAppend(note, 0, itemName, WORD(std::strlen(itemName)), TYPE_COMPOSITE,
                                  v.data() + 2, DWORD(v.size() - 2));
        if (st != NOERROR) return st;
    }
    return NOERROR;
}

std::vector<Bytes> ItemValues(NOTEHANDLE note, const char* name) {
    std::vector<Bytes> values;
    WORD length = WORD(std::strlen(name));
    BLOCKID item{}, value{};
    WORD type = 0;
    DWORD size = 0;
    STATUS status = NSFItemInfo(note, name, length, &item, &type, &value, &size);
    while (status == NOERROR || ERR(status) == ERR_ITEM_NEXT_WARNING) {
        const uint8_t* bytes = static_cast<const uint8_t*>(OSLockBlock(value));
        if (bytes) {
            values.emplace_back(bytes, bytes + size);
            OSUnlockBlock(value);
        }
        BLOCKID previous = item;
        status = NSFItemInfoNext(note, previous, name, length, &item, &type, &value, &size);
    }
    return values;
}

}  // namespace tolvo::test
