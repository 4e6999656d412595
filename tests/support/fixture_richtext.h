// Test fixtures for rich text: a builder that writes CD records from a compact
// description (text runs, paragraph definitions and references, tables,
// brackets, links, graphics) and gives each record in host and canonical form,
// and the composite item values (type word, even-padded canonical records).
#ifndef TOLVO_TEST_FIXTURE_RICHTEXT_H
#define TOLVO_TEST_FIXTURE_RICHTEXT_H

#include <vadav/cdrecords.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvo::test {

using Bytes = std::vector<uint8_t>;

// FONTID from its parts: Font() is Swiss (face 1) 10 point, plain, black.
constexpr FONTID Font(BYTE face = FONT_FACE_SWISS, BYTE pointSize = 10, BYTE attrib = 0, BYTE color = 0) {
    return FONTID_MAKE(face, attrib, color, pointSize);
}

// A section's title bar record (SIG_CD_BAR) in canonical form: the bar's
// flags, its title font and the caption.
Bytes SectionBar(DWORD flags, FONTID font, std::string_view caption);

// One record as written: its signature (low byte alone for byte-form headers),
// its host form (as loaded into a record chain) and its canonical form (as
// stored in an item). Lengths are the vectors' sizes.
struct FxRecord {
    WORD signature = 0;
    Bytes host;
    Bytes canonical;
};

// Paragraph definition; extension is 0, 12, 16 or 20 bytes behind the fixed part.
struct PabDef {
    WORD id = 1;
    WORD leftMargin = 1440;
    WORD rightMargin = 0;
    WORD firstLineLeftMargin = 1440;
    WORD justify = 0;
    WORD flags = 0;
    WORD flags2 = 0;
    std::vector<SWORD> tabs{};  // empty: no tabs, first tab position 720
    int extension = 0;
    CDPABDEFINITION_EXT ext = {1440, 0, 1440, 0, 0, 100, 0, 0};
};

struct TableOpts {
    bool pretable = false;  // a CDPRETABLEBEGIN (BEGIN-bracketed) ahead of the table
    BYTE rows = 0;          // for the CDPRETABLEBEGIN
    BYTE columns = 0;
    std::string name{};  // table name in the CDPRETABLEBEGIN
    DWORD pretableFlags = 0;
    WORD leftMargin = 0;
    WORD hSpace = 0, vSpace = 0;
    WORD v4HSpace = 0, v4VSpace = 0;
    BYTE flags = CDTABLE_V4_BORDERS;
    BYTE flags2 = 0;
};

struct CellOpts {
    int row = -1;     // -1: the current row (row() moves on)
    int column = -1;  // -1: one after the previous cell of the row
    BYTE rowSpan = 1;
    BYTE columnSpan = 1;
    WORD leftMargin = 0xFFFF;   // 0xFFFF: column x 2880
    WORD rightMargin = 0xFFFF;  // 0xFFFF: left + 2880
    BYTE flags = 0;
    BYTE border = 0;
    WORD v42Border = 0;
    WORD backgroundColor = 0;
};

// Builds a record stream. Every method appends one or more records and
// returns the builder, so a stream reads as one expression:
//   RichText rt;
//   rt.pardef({.id = 1}).pabref(1).text("abc", Font(FONT_FACE_ROMAN, 12, ISBOLD)).para()
//     .tableBegin({}).cell().text("a").cell().text("b").row().cell({.columnSpan = 2}).text("c").tableEnd();
//   Bytes value = rt.value();   // TYPE_COMPOSITE + canonical records
class RichText {
public:
    RichText& pardef(const PabDef& def = {});
    RichText& pabref(WORD id);
    RichText& para();
    RichText& text(std::string_view text, FONTID font = Font());
    RichText& textEffect(FONTID font, std::string_view text);
    RichText& begin(WORD signature, WORD version = 0);
    RichText& end(WORD signature, WORD version = 0);

    // Tables: cells follow one another in a row; row() starts the next row.
    // Nested tables (opened inside a cell) use the nested signatures.
    RichText& tableBegin(const TableOpts& opts = {});
    RichText& row();
    RichText& cell(const CellOpts& opts = {});
    RichText& tableEnd();
    RichText& rowHeight(WORD height);
    RichText& tableLabel(std::string_view label, WORD flags = 0);

    // Links and hotspots.
    RichText& hotspotBegin(WORD type, DWORD flags = 0, std::string_view data = {},
                           WORD signature = SIG_CD_HOTSPOTBEGIN);
    RichText& hotspotEnd(WORD signature = SIG_CD_HOTSPOTEND);
    RichText& link2(WORD linkIndex, std::string_view comment = {}, std::string_view hint = {},
                    std::string_view anchor = {});
    RichText& linkExport2(const NOTELINK& link, std::string_view comment = {}, std::string_view hint = {},
                          std::string_view anchor = {});
    RichText& urlLink(std::string_view url, WORD signature = SIG_CD_HREF);
    RichText& idName(std::string_view id, std::string_view cls = {}, std::string_view style = {},
                     std::string_view title = {}, std::string_view extra = {}, std::string_view name = {},
                     WORD signature = SIG_CD_IDNAME);
    RichText& anchor(std::string_view name);
    RichText& htmlBegin();
    RichText& htmlEnd();
    RichText& color(BYTE red, BYTE green, BYTE blue, WORD signature = SIG_CD_COLOR);

    // Other content records.
    RichText& field(std::string_view name, WORD dataType = TYPE_TEXT, FONTID font = Font(),
                    std::string_view description = {});
    RichText& horizontalRule(WORD width = 0, WORD height = 0);
    RichText& pabHide(WORD pabid, std::string_view compiledFormula);
    RichText& altText(std::string_view text);
    RichText& target(std::string_view frame);
    RichText& largeParagraph(WORD flags);  // 1 begins, 2 ends
    RichText& storageLink(std::string_view objectName, WORD storageType = STORAGE_LINK_TYPE_OBJECT);
    // A "$Fonts" value: one CDFONTTABLE record with its faces.
    RichText& fontTable(const std::vector<CDFACE>& faces);

    // Graphics: a CDGRAPHIC, then the image records.
    RichText& graphic(WORD width = 0, WORD height = 0, bool resize = false);
    RichText& imageHeader(WORD type, WORD width, WORD height, DWORD dataSize = 0, DWORD segments = 1);
    RichText& imageSegment(const Bytes& data);
    RichText& bitmapHeader(WORD width, WORD height);
    // A whole 4 x 2 bitmap of 8 bits per pixel: header, four-colour table,
    // one segment (after a graphic()).
    RichText& bitmap();
    // A whole image: BEGIN(graphic), CDGRAPHIC, image header, segments of at
    // most 10,240 bytes, END(graphic).
    RichText& image(WORD type, WORD width, WORD height, const Bytes& data);

    // Any record from its host fixed part (converted with its ODS type) and
    // the bytes that follow it.
    RichText& record(WORD signature, WORD odsType, const void* hostFixed, size_t hostFixedLength,
                     std::string_view tail = {});
    // A record given as canonical bytes, taken as they are (host form the
    // same); for unknown signatures and damaged records.
    RichText& raw(WORD signature, const Bytes& canonical);

    const std::vector<FxRecord>& records() const { return records_; }
    size_t size() const { return records_.size(); }
    // Canonical records, each padded to even length, without a type word.
    Bytes stream() const;
    // One composite item value: TYPE_COMPOSITE then stream().
    Bytes value() const;
    // Item values as the saver splits them: a new value starts when the
    // records would pass `limit` bytes (a record is never split).
    std::vector<Bytes> values(size_t limit = 49022) const;
    // Host forms one after the other (as a chain would hold them).
    std::vector<Bytes> hostRecords() const;
    // Appends values(limit) to the note as composite items of that name.
    STATUS appendTo(NOTEHANDLE note, const char* itemName, size_t limit = 49022) const;

private:
    struct TableState {
        bool nested = false;
        int row = 0;
        int column = -1;
        bool rowStarted = false;
        bool pretable = false;
    };
    RichText& add(WORD signature, WORD odsType, const void* hostFixed, size_t hostFixedLength,
                  const void* tail, size_t tailLength);
    std::vector<FxRecord> records_;
    std::vector<TableState> tables_;
};

// Canonical header of a record (the form chosen by the signature and length:
// 0xFFnn word form, 0x00nn byte form up to 255 bytes, long form when `forceLong`).
Bytes CanonicalHeader(WORD signature, DWORD length, bool forceLong = false);

// Little-endian readers for checks on canonical bytes.
inline WORD Word(const uint8_t* p) { return WORD(p[0] | (p[1] << 8)); }
inline DWORD Dword(const uint8_t* p) {
    return DWORD(p[0]) | (DWORD(p[1]) << 8) | (DWORD(p[2]) << 16) | (DWORD(p[3]) << 24);
}

// Every value of the note's items of that name, type word first, in item order.
std::vector<Bytes> ItemValues(NOTEHANDLE note, const char* name);

// A text list as stored: count, lengths, texts (each entry under 256 bytes).
inline std::string TextList(const std::vector<std::string>& entries) {
    std::string list(2 + 2 * entries.size(), '\0');
    list[0] = char(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) list[2 + 2 * i] = char(entries[i].size());
    for (const std::string& e : entries) list += e;
    return list;
}

// A NOTELINK with recognisable words (replica, view and note) for tests.
NOTELINK MakeNoteLink(DWORD seed);

}  // namespace tolvo::test

#endif
