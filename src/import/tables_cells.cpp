/* A td or th start: the insertion point moves into the cell's generated
 * records, and the cell's alignment, side borders (shared edges read from
 * the neighbours), vertical alignment, background colour, gradient or image,
 * header scope and tab label are written onto or after them. */
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <vadav/cdrecords.h>
#include <vadav/env.h>
#include <vadav/note.h>

#include "attach/files.h"
#include "base/bytes.h"
#include "import/blocks.h"
#include "import/css.h"
#include "import/queries.h"
#include "import/tables.h"
#include "import/walk.h"
#include "records/builders.h"
#include "records/chunkproc.h"
#include "records/rtitem_fields.h"
#include "session/colours.h"
#include "session/props.h"

namespace {

/* Side widths are nibbles of the border widths word. */
const DWORD kMaxSideWidth = 15;
const WORD kColourRecordSize = 14;
// The two Fixed sizes are the bytes in front of the text appended to those records, so the length
// stored at offset 2 is the fixed size plus the text length.
const WORD kHTMLAttributesFixed = 26;
const WORD kBackgroundImageFixed = 36;
const size_t kColourTextMax = 29;
/* Background style texts and image names beyond this are not written. */
const size_t kBackgroundTextMax = 4096;

bool IsCellRecord(const record_storage* r) {
    return r && (r->record_type == SIG_CD_TABLECELL || r->record_type == SIG_CD_NESTEDTABLECELL);
}
BYTE* Bytes(record_storage* r) { return reinterpret_cast<BYTE*>(r->data); }

/* A style value as text; present is false when the element has none. */
struct value {
    // An absent value and an empty one are kept apart: has, is and filled answer false for both
    // when asked for a real word, but code that tests present takes an empty attribute such as a
    // bare border as given.
    bool present = false;
    std::string text;
    bool has(const char* word) const { return present && stristr(text.c_str(), word); }
    bool is(const char* word) const { return present && strcasecmp(text.c_str(), word) == 0; }
    bool filled() const { return present && !text.empty(); }
};

// The text is copied into the result before FreeStyleValue gets the pointer back, so the value
// stays usable after the lookup. A null node gives an absent value, which lets callers pass a row,
// table or neighbour that was not found.
value Style(HTMLImportContext* context, Node* n, const char* name) {
    value out;
    if (!n) return out;
    DWORD allocated = 0;
    const char* v = FindStyleValue(n, name, &allocated, context->css_rules, context->css_rules_2);
    if (v) {
        out.present = true;
        out.text = v;
    }
    FreeStyleValue(v, allocated);
    return out;
}

value Attribute(Node* n, const char* name) {
    value out;
    const char* v = n ? FindAttrValuePtr(n, name) : nullptr;
    if (v) {
        out.present = true;
        out.text = v;
    }
    return out;
}

// The state one cell's steps hand on to each other. Alignment finds record, and Spans sets rs and
// cs; until then both are 0 and Covered visits nothing. ImportTableCell puts record back to null
// when it is too short for the fields written here.
struct cell_start {
    chunkproc_info* state;
    HTMLImportContext* context;
    import_tables* tables;
    table_level_state* level;
    Node* cell;
    Node* row = nullptr; /* the tr and table around the cell, or null */
    Node* table = nullptr;
    BYTE* record = nullptr; /* the generated cell record, or null */
    DWORD record_length = 0;
    BYTE rs = 0, cs = 0;    /* the covered rows above and columns to the left */
    /* The names the cell and its ancestors declare (StyleNamesAbove). */
    unsigned long long above = 0;
};

/* A style value of the cell or of an element around it: not asked when
 * neither the cell nor an ancestor declares the name (most cells). */
bool Declares(const cell_start& s, const char* name) { return s.above && (s.above & StyleNameBits(name)); }
// The filter covers the names of the cell and its ancestors, so it holds for the cell, its row and
// its table. A neighbouring cell's declarations are not in it, which is why Side asks Style
// directly for those.
value Own(const cell_start& s, Node* n, const char* name) {
    return Declares(s, name) ? Style(s.context, n, name) : value();
}

// Steps the insertion point to before a record just written, so that what is inserted next lands
// ahead of it. With a record of another type at the insertion point nothing moves.
void MoveBackOver(HTMLImportContext* context, WORD signature) {
    if (context->insert_after && context->insert_after->record_type == signature)
        context->insert_after = context->insert_after->prev;
}

/* Step 3: the cell's paragraph definitions take its alignment. */
void Alignment(cell_start& s, record_storage* at) {
    // The align attribute wins over text-align, and the row's align is read only when the cell has
    // neither.
    value align = Attribute(s.cell, "align");
    if (!align.present) align = Own(s, s.cell, "text-align");
    /* Without its own, as a browser aligns a cell: by its row's, and a
     * header cell centred. */
    if (!align.present && s.cell->parent && s.cell->parent->tag == tag_tr) align = Attribute(s.cell->parent, "align");
    // Only a th without any alignment falls to 3; a th with align="left" is present, matches no
    // word and gets 0. Mode 0 is not written below, so the definitions then keep the alignment
    // they were generated with.
    const WORD mode = align.is("center")                        ? 3
                      : align.is("right")                       ? 1
                      : align.is("justify")                     ? 2
                      : !align.present && s.cell->tag == tag_th ? 3
                                                                : 0;
    record_storage* r = at;
    // Goes backwards from the cell's last record to its cell record. Each paragraph definition
    // passed gets the mode, and cell_pabdef ends as the one nearest the cell record, since later
    // hits overwrite earlier ones. If no cell record turns up, s.record stays null.
    for (; r && !IsCellRecord(r); r = r->prev) {
        if (r->record_type != SIG_CD_PABDEFINITION) continue;
        s.tables->cell_pabdef = r;
        if (mode) PutU16(r->data, r->record_length, 6, mode);
    }
    s.tables->cell_record = r;
    if (r) {
        s.record = Bytes(r);
        s.record_length = r->record_length;
    }
}

// The width is capped at 15 so that it cannot spill into the next side's nibble. The nibble is
// combined with OR, so the word must have been cleared first, as Borders does: top 2 (shift 8)
// gives 0x0200, then bottom 1 (shift 12) gives 0x1200. Even a width of 0 marks the borders as set.
void SetSide(cell_start& s, DWORD width, int shift) {
    if (width > kMaxSideWidth) width = kMaxSideWidth;
    s.tables->cell_side_width = (WORD)width;
    const WORD widths = ByteView(s.record, s.record_length).U16Or(12, 0);
    PutU16(s.record, s.record_length, 12, (WORD)(widths | (width << shift)));
    s.tables->cell_borders_set = 1;
}

// The number at the front counts, so "2px solid" gives 2; negative numbers become 0. The words
// thin, medium and thick are tried only when that number is 0, giving 1, 2 and 4.
DWORD LeadingWidth(const std::string& v) {
    long w = atol(v.c_str());
    if (w < 0) w = 0;
    if (w == 0) {
        if (stristr(v.c_str(), "thin")) w = 1;
        else if (stristr(v.c_str(), "medium")) w = 2;
        else if (stristr(v.c_str(), "thick")) w = 4;
    }
    return (DWORD)w;
}

// One row per side of the cell: the cell's own properties, the function that finds the cell across
// that edge, that cell's property for the same edge, and the position of the side's nibble in the
// widths word.
struct side {
    const char* style;
    const char* width;
    Node* (*neighbour)(Node*);
    const char* shared;
    const char* shared_first; /* the neighbour's property in the first test */
    int shift;
};

void Side(cell_start& s, const side& d, const value& B) {
    HTMLImportContext* c = s.context;
    const WORD fallback = s.tables->cell_border_width;
    /* A cell that declares nothing, nor its row or table, has the width
     * the attributes give on every side. */
    if (!s.above) {
        // A fallback of 0 writes nothing and leaves cell_borders_set alone, so the table's border
        // attribute can still fill all four sides at the end of Borders.
        if (fallback) SetSide(s, fallback, d.shift);
        return;
    }
    value n, v;
    Node* neighbour = nullptr;
    bool looked = false;
    // When the side's style names none, this block settles two things: a border-width that itself
    // contains none leads to the fallback width, and without a border-width the neighbour's value
    // is kept in n for the case below where the cell's own width is none.
    if (Own(s, s.cell, d.style).has("none")) {
        if (B.filled()) {
            v = B;
        } else {
            neighbour = d.neighbour(s.cell);
            looked = true;
            if (neighbour) {
                n = Style(c, neighbour, d.shared_first);
                if (n.has("none")) n = Style(c, neighbour, "border-width");
            }
        }
    }
    if (v.has("none")) {
        SetSide(s, fallback, d.shift);
        return;
    }
    // From here v is the cell's own width for this side; what the block above put in it served
    // only the test for none. An own width of exactly "none" is replaced by the first available of
    // B, n and the neighbour's shared edge.
    v = Own(s, s.cell, d.width);
    if (v.is("none")) {
        if (B.filled()) {
            v = B;
        } else if (n.filled()) {
            v = n;
        } else {
            // looked keeps the neighbour search from being repeated, also when the first search
            // found no cell. Style takes the null neighbour and gives an absent value.
            if (!looked) neighbour = d.neighbour(s.cell);
            v = Style(c, neighbour, d.shared);
        }
    }
    if (v.has("none")) {
        SetSide(s, fallback, d.shift);
        return;
    }
    // Without a width of its own the cell takes the row's, and a row width of "none" gives way to
    // the cell's border-width.
    if (!v.present && Declares(s, d.width)) {
        v = Style(c, s.row, d.width);
        if (v.is("none")) v = B;
    }
    // A declared width is written even when it comes to 0. That marks the borders as set and so
    // keeps the table's border attribute from filling every side later.
    if (v.present) SetSide(s, LeadingWidth(v.text), d.shift);
    else if (fallback) SetSide(s, fallback, d.shift);
}

// Tells three cases apart: no attribute gives 0, an attribute without text gives the caller's
// number, and other text gives its leading number, so border="3" is 3.
WORD NumberOr(const value& v, WORD empty) {
    if (!v.present) return 0;
    return v.text.empty() ? empty : (WORD)atoi(v.text.c_str());
}

/* Steps 5 to 11 and 13: the border widths word and styles byte. */
void Borders(cell_start& s) {
    HTMLImportContext* c = s.context;
    // SetSide only adds bits, so the word has to start from 0 here.
    PutU16(s.record, s.record_length, 12, 0);
    const value id = Attribute(s.cell, "id");
    bool marker = false;
    // An id with this prefix carries the whole widths word as a decimal number, and the sides are
    // then not worked out one by one: 4369 is 0x1111, width 1 on each side. The shorter prefix
    // below fills only the byte at offset 10, and the sides are still computed.
    if (id.present && strncasecmp(id.text.c_str(), "VQtd4b", 6) == 0) {
        PutU16(s.record, s.record_length, 12, (WORD)atol(id.text.c_str() + 6));
        marker = true;
    } else if (id.present && strncasecmp(id.text.c_str(), "VQtdb", 5) == 0) {
        PutU8(s.record, s.record_length, 10, (BYTE)atol(id.text.c_str() + 5));
    }
    Node* row = s.row;
    Node* table = s.table;
    // With is_word2000 set the cell's own border attribute gives the fallback width, but a
    // non-empty border on the row, or failing that on the table, replaces it just below.
    if (c->is_word2000) {
        const value own = Attribute(s.cell, "border");
        if (own.present) s.tables->cell_border_width = NumberOr(own, 1);
    }
    const value row_border = Attribute(row, "border");
    const value table_border = Attribute(table, "border");
    // Only attributes with text count here. A bare border attribute on the table takes effect at
    // the end of Borders instead, as width 1.
    if (row_border.filled()) s.tables->cell_border_width = NumberOr(row_border, 1);
    else if (table_border.filled()) s.tables->cell_border_width = NumberOr(table_border, 1);
    if (s.tables->cell_border_width > kMaxSideWidth) s.tables->cell_border_width = kMaxSideWidth;
    if (!marker) {
        // A plain "none" is treated as no border-width at all, so that Side goes on to the
        // neighbour or the row and does not take the word for a usable width.
        value B = Own(s, s.cell, "border-width");
        if (B.is("none")) B = value();
        // The shifts lay the word out from the low nibble as left, right, top, bottom. Each
        // neighbour property names the edge that touches this cell, such as the bottom edge of the
        // cell above.
        static const side kSides[4] = {
            {"border-top", "border-top-width", FindTDAbove, "border-bottom-width", "border-bottom-width", 8},
            {"border-bottom", "border-bottom-width", FindTDBelow, "border-top-width", "border-top", 12},
            {"border-left", "border-left-width", FindTDToLeft, "border-right-width", "border-right-width", 0},
            {"border-right", "border-right-width", FindTDToRight, "border-left-width", "border-left-width", 4},
        };
        for (const side& d : kSides) Side(s, d, B);
    }
    // Applies only to a right-aligned paragraph (mode 1, written by Alignment) when the side width
    // set last is 0. A definition with flag 0x0400, or with flag 0x0080 and 100 at offset 82, then
    // ends with 0x0080 set, 0x0400 clear and 99 at that offset.
    if (record_storage* pab = s.tables->cell_pabdef) {
        const ByteView v(pab->data, pab->record_length);
        const WORD flags2 = v.U16Or(68, 0);
        if (v.U16Or(6, 0) == 1 && s.tables->cell_side_width == 0 &&
            ((flags2 & 0x0400) || ((flags2 & 0x0080) && v.U16Or(82, 0) == 100))) {
            PutU16(pab->data, pab->record_length, 68, (WORD)((flags2 & ~0x0400) | 0x0080));
            PutU16(pab->data, pab->record_length, 82, 99);
        }
    }
    // Reached with nothing set only if no side called SetSide. The table's width then goes into
    // all four nibbles: border="2" gives 0x2222, a bare border 0x1111. The cap at 15 keeps the
    // nibbles apart.
    if (!s.tables->cell_borders_set && table_border.present) {
        DWORD w = NumberOr(table_border, 1);
        if (w > kMaxSideWidth) w = kMaxSideWidth;
        s.tables->cell_side_width = (WORD)w;
        PutU16(s.record, s.record_length, 12, (WORD)(w | w << 4 | w << 8 | w << 12));
    }
}

void VerticalAlignment(cell_start& s) {
    // The cell's CSS comes first, then valign on the cell, its row or its table. Without either,
    // the flags stay as generated.
    value v = Own(s, s.cell, "vertical-align");
    if (!v.present) {
        const char* a = FindAttrValueIncludingParentsPtr(s.cell, "valign", "tr", "table");
        if (a) v.present = true, v.text = a;
    }
    if (!v.present) return;
    // Bit 0x20 stands for middle and bit 0x80 for bottom, and setting one clears the other. Any
    // other value, top included, clears both.
    BYTE flags = ByteView(s.record, s.record_length).U8Or(11, 0);
    if (v.is("middle") || v.is("center")) flags = (BYTE)((flags & ~0x80) | 0x20);
    else if (v.is("bottom")) flags = (BYTE)((flags & ~0x20) | 0x80);
    else flags = (BYTE)(flags & ~0xA0);
    PutU8(s.record, s.record_length, 11, flags);
}

/* The generated cells the current cell's span covers (step 14's range). */
template <class Each>
void Covered(cell_start& s, Each each) {
    // The record holds the row and column of the span's last position, so the covered cells lie
    // before it. A cell at row 0, column 2 with colspan 3 has rs 0 and cs 2, and the loops visit
    // columns 0 and 1 of row 0.
    if (!s.record || s.rs + s.cs < 1 || !s.level) return;
    const int row = s.record[2], column = s.record[3];
    const int columns = s.level->columns;
    // The index below is row times columns plus column, which fits only a list with one entry per
    // grid position. With any other size nothing is visited.
    if (s.level->cells.size() != (size_t)s.level->rows * columns) return;
    for (int r = row - s.rs; r <= row; ++r)
        for (int k = column - s.cs; k <= column - 1; ++k)
            if (r >= 0 && k >= 0 && r < s.level->rows && k < columns)
                if (record_storage* covered = s.level->cells[(size_t)r * columns + k]) each(covered);
}

// Must follow Borders and VerticalAlignment, because it copies their results from the cell's
// record to the covered ones. It also sets the rs and cs that CellBackground relies on later.
void Spans(cell_start& s) {
    const ByteView v(s.record, s.record_length);
    const BYTE rowspan = v.U8Or(14, 1), colspan = v.U8Or(15, 1);
    const BYTE row = v.U8Or(2, 0), column = v.U8Or(3, 0);
    // The number of covered rows and columns is the span less one, limited to the cell's own row
    // and column so that the range cannot begin before the grid. A span byte of 0 wraps to 255 and
    // is cut down by the same limit.
    const BYTE r1 = (BYTE)(rowspan - 1), c1 = (BYTE)(colspan - 1);
    s.rs = r1 < row ? r1 : row;
    s.cs = c1 < column ? c1 : column;
    const BYTE flags = v.U8Or(11, 0);
    Covered(s, [&](record_storage* covered) {
        PutU16(covered->data, covered->record_length, 12, v.U16Or(12, 0));
        PutU8(covered->data, covered->record_length, 10, v.U8Or(10, 0));
        BYTE f = ByteView(covered->data, covered->record_length).U8Or(11, 0);
        if (flags & 0x20) f = (BYTE)((f & ~0x80) | 0x20);
        else if (flags & 0x80) f = (BYTE)((f & ~0x20) | 0x80);
        PutU8(covered->data, covered->record_length, 11, f);
    });
}

std::string Cut(const std::string& text, size_t limit) { return text.size() > limit ? text.substr(0, limit) : text; }

const char* SkipBlanks(const char* p) {
    while (*p == ' ') ++p;
    return p;
}

/* The two colours of a linear gradient: first and second. */
void GradientColours(const char* bg, std::string* c1, std::string* c2) {
    *c2 = "#ffffff";
    // The text before the first comma is the direction and is passed over. From
    // "linear-gradient(to bottom, rgb(255,0,0), rgb(0,0,255))" c1 becomes "rgb(255,0,0)" and c2
    // "rgb(0,0,255)". With no comma, c1 stays empty and c2 white.
    const char* p = std::strchr(bg, ',');
    if (!p) return;
    p = SkipBlanks(p + 1);
    // An rgb colour has commas of its own, so its end is the closing bracket and not the next
    // comma. It is taken as the first colour only when a comma follows the bracket.
    if (strncasecmp(p, "rgb", 3) == 0) {
        if (const char* q = std::strchr(p, ')')) {
            const char* after = SkipBlanks(q + 1);
            if (*after == ',') {
                *c1 = Cut(std::string(p, q + 1), kColourTextMax);
                p = after + 1;
            } else {
                p = after;
            }
        }
    } else if (const char* q = std::strchr(p, ',')) {
        *c1 = Cut(std::string(p, q), kColourTextMax);
        p = q + 1;
    }
    p = SkipBlanks(p);
    if (strncasecmp(p, "rgb", 3) == 0 && std::strchr(p, ')')) {
        const char* q = std::strchr(p, ')');
        *c2 = Cut(std::string(p, q + 1), kColourTextMax);
        return;
    }
    // A second colour that is not rgb ends at the next blank or, without one, at a semicolon:
    // "#0000ff 100%)" gives "#0000ff". With neither mark c2 stays white.
    const char* q = std::strchr(p, ' ');
    if (!q) q = std::strchr(p, ';');
    if (q) *c2 = (size_t)(q - p) < 19 ? std::string(p, q) : Cut(p, kColourTextMax);
}

// The string goes out as a writable buffer, so a caller that needs the same bytes again keeps a
// copy of its own, as CellBackground and CopyColour do.
STATUS WriteRecord(HTMLImportContext* context, std::string& bytes, WORD signature) {
    return CopyCDUpdatedToRec(&bytes[0], signature, (DWORD)bytes.size(), context);
}

/* The picture a cid: background names, kept as a file attachment of the
 * note: the cell can only name its background, and a picture the message
 * sent would otherwise be lost with the message. The name it is kept under
 * (letters, digits, "._-" only, so that the cid: a rendering writes and the
 * part that carries the picture agree), or "" when the message sent none. */
std::string KeepBackgroundPicture(chunkproc_info* state, HTMLImportContext* c, const std::string& cid) {
    // The first packet with the wanted name as content id, second name or file name is taken,
    // ignoring case. An empty result, here or further down, makes BackgroundImage fall back to the
    // name in the style.
    const image_packet* found = nullptr;
    for (const image_packet* p = c->image_packets; p && !found; p = p->next)
        for (const char* n : {p->content_id, p->second_name, p->file_name})
            if (n && strcasecmp(n, cid.c_str()) == 0) {
                found = p;
                break;
            }
    if (!found || !found->data || !found->data_length) return {};
    rtitem_fields* item = state ? ItemFields(state->generation.item) : nullptr;
    NOTEHANDLE note = item ? item->note_handle : NULLHANDLE;
    if (!note) return {};
    std::string name = found->attachment && found->file_name && *found->file_name ? found->file_name : cid;
    for (char& ch : name)
        if (!isalnum((unsigned char)ch) && ch != '.' && ch != '_' && ch != '-') ch = '_';
    /* the suffix tells a rendering the picture's type */
    const char* suffix = found->image_type == 1 ? ".gif" : found->image_type == 3 ? ".png" : ".jpg";
    // The suffix is compared from the last dot on. For a PNG, "image001.png@01D5" has become
    // "image001.png_01D5", whose ending is not ".png", so the kept name is
    // "image001.png_01D5.png".
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || strcasecmp(name.c_str() + dot, suffix) != 0) name += suffix;
    if (name.size() > kBackgroundTextMax) return {};
    char there[256] = "";
    // A name of 256 bytes or more would be cut in this buffer and could match a different
    // attachment, so the check is made only for names that fit whole.
    snprintf(there, sizeof there, "%s", name.c_str());
    /* a second cell with the picture, or the message's own attachment of it */
    if (name.size() < sizeof there && FileAttachmentExistsFromInternal(note, there, 0, 0)) return name;
    DBHANDLE db = NULLHANDLE;
    NSFNoteGetInfo(note, _NOTE_DB, &db);
    const STATUS status = CreateAttachmentBackendFromBuffer(db, note, name.c_str(), found->data, found->data_length);
    if (status) {
        AddInLogMessageText("HTML import: the background picture '%s' of a cell is not kept", status, name.c_str());
        return {};
    }
    return name;
}

void BackgroundImage(cell_start& s, const value& bg) {
    HTMLImportContext* c = s.context;
    std::string u;
    if (bg.present) {
        // A background value, even one without a url, keeps background-image from being read. In
        // background the url may stand anywhere; background-image has to begin with it.
        const char* at = stristr(bg.text.c_str(), "url(");
        if (at) u = at;
    } else {
        const value image = Own(s, s.cell, "background-image");
        if (image.present && strncasecmp(image.text.c_str(), "url(", 4) == 0) u = image.text;
    }
    if (u.empty()) return;
    /* the address alone: quotes, blanks and what follows the url() left out */
    const std::string address = CssUrlAddress(u.c_str() + 4, nullptr);
    // An address that is not a cid: is kept as style text in an attributes record, together with
    // the cell's colour, repeat and position values. A cid: address becomes an image record that
    // names the picture.
    if (strncasecmp(address.c_str(), "cid:", 4) != 0) {
        std::string style = "background: " + (bg.present ? bg.text : u);
        for (const char* name : {"background-color", "background-repeat", "background-position"}) {
            const value v = Own(s, s.cell, name);
            if (v.present) style += " " + v.text;
        }
        style += ";";
        if (style.size() > kBackgroundTextMax) {
            AddInLogMessageText("HTML import: a cell's background style of %lu bytes is not kept", 0,
                                (unsigned long)style.size());
            return;
        }
        std::string r(kHTMLAttributesFixed, '\0');
        // Offset 2 takes the length of the whole record and offset 8 that of the text: 40 bytes of
        // style give 66 and 40. The limit checked above keeps both within 16 bits.
        PutU16(&r[0], r.size(), 0, 0xFF7B);
        PutU16(&r[0], r.size(), 2, (WORD)(kHTMLAttributesFixed + style.size()));
        PutU16(&r[0], r.size(), 8, (WORD)style.size());
        r += style;
        c->convert_status = WriteRecord(c, r, 0xFF7B);
        MoveBackOver(c, 0xFF7B);
        return;
    }
    std::string name = address.substr(4);
    const std::string kept = KeepBackgroundPicture(s.state, c, name);
    if (!kept.empty()) name = kept;
    if (name.size() > kBackgroundTextMax) return;
    std::string r(kBackgroundImageFixed, '\0');
    PutU16(&r[0], r.size(), 0, 0xFF78);
    PutU16(&r[0], r.size(), 2, (WORD)(kBackgroundImageFixed + name.size()));
    PutU16(&r[0], r.size(), 8, 3);
    PutU16(&r[0], r.size(), 10, 19);
    PutU16(&r[0], r.size(), 12, (WORD)name.size());
    r += name;
    c->convert_status = WriteRecord(c, r, 0xFF78);
}

/* The colour record copied after a covered cell (or over its own). */
void CopyColour(HTMLImportContext* context, record_storage* covered, const std::string& colour) {
    // Looks for the covered cell's own colour record and overwrites it if it is long enough.
    // Reaching the next cell first means there is none, so one is inserted just before that cell.
    // A table begin or end stops the search, since records beyond it belong to another table.
    for (record_storage* r = covered->next; r; r = r->next) {
        const WORD t = r->record_type;
        if (t == SIG_CD_TABLECELL_COLOR && r->record_length >= colour.size()) {
            std::memcpy(r->data, colour.data(), colour.size());
            return;
        }
        if (t == SIG_CD_TABLECELL || t == SIG_CD_NESTEDTABLECELL) {
            // The insertion point is moved only for this one write and then put back, because the
            // current cell's content still has to go to its own place.
            record_storage* saved = context->insert_after;
            context->insert_after = r->prev;
            std::string copy = colour;
            context->convert_status = WriteRecord(context, copy, SIG_CD_TABLECELL_COLOR);
            context->insert_after = saved;
            return;
        }
        if (t == SIG_CD_TABLEBEGIN || t == SIG_CD_NESTEDTABLEBEGIN || t == SIG_CD_TABLEEND || t == SIG_CD_NESTEDTABLEEND)
            return;
    }
}

// Writes the low byte first, so 0x0000FF becomes FF 00 00. The string must already reach at least
// three bytes past at.
void PutRGB(std::string& r, size_t at, DWORD rgb) {
    r[at] = (char)(rgb & 0xFF);
    r[at + 1] = (char)((rgb >> 8) & 0xFF);
    r[at + 2] = (char)((rgb >> 16) & 0xFF);
}

void CellBackground(cell_start& s) {
    HTMLImportContext* c = s.context;
    std::string c1, c2;
    int kind = 0;
    const value bg = Own(s, s.cell, "background");
    if (bg.present) {
        if (const char* g = stristr(bg.text.c_str(), "linear-gradient(")) {
            kind = stristr(g, "bottom") ? 2 : 1;
            GradientColours(bg.text.c_str(), &c1, &c2);
        }
    }
    // Without a first gradient colour the background may still hold an image. The colour lookup
    // below goes on either way, so a cell can get both an image and a colour.
    if (c1.empty()) BackgroundImage(s, bg);
    Node* row = s.row;
    Node* table = s.table;
    std::string text;
    if (!c1.empty()) {
        text = c1;
    } else {
        // CSS is asked of the cell, the row and the table in turn. The cell's own bgcolor still
        // wins over what that finds, while bgcolor of the row or table counts only when there is
        // neither a CSS colour nor a bgcolor on the cell.
        value v = Own(s, s.cell, "background-color");
        if (!v.present) v = Own(s, row, "background-color");
        if (!v.present) v = Own(s, table, "background-color");
        value a = Attribute(s.cell, "bgcolor");
        if (!v.present && !a.present) {
            a = Attribute(row, "bgcolor");
            if (!a.present) a = Attribute(table, "bgcolor");
        }
        text = a.present ? a.text : v.text;
    }
    WORD index = 0, flags = 0;
    DWORD rgb = 0;
    if (strcasecmp(text.c_str(), "windowtext") == 0 && TextTemplate(s.state)) index = FONTID_COLOR(TemplateFont(s.state));
    // No text, "transparent" or a colour that cannot be parsed ends the step before the cell
    // record's colour fields are touched or a colour record is written.
    if (text.empty() || strcasecmp(text.c_str(), "transparent") == 0 ||
        ParseColorString(text.c_str(), &index, &rgb, &flags) != 0)
        return;
    const bool gradient = kind != 0;
    if (s.record) {
        PutU16(s.record, s.record_length, 16, index);
        if (gradient) {
            BYTE f = s.record[11];
            f = kind == 1 ? (BYTE)(f | 0x40) : (BYTE)(f & ~0x40);
            // Bit 0x10 marks a gradient, and bit 0x40 is set for kind 1 and cleared for kind 2,
            // the one whose text contains "bottom".
            s.record[11] = (BYTE)(f | 0x10);
        }
    }
    std::string r(kColourRecordSize, '\0');
    r[0] = (char)SIG_CD_TABLECELL_COLOR;
    r[1] = (char)kColourRecordSize;
    PutU16(&r[0], r.size(), 2, gradient ? 0x0011 : 0x0001);
    PutRGB(r, 4, rgb);
    if (gradient) {
        PutU16(&r[0], r.size(), 8, 0x0001);
        WORD i2 = 0, f2 = 0;
        DWORD rgb2 = 0;
        // A second colour that cannot be parsed becomes white, the same default GradientColours
        // starts from.
        PutRGB(r, 10, ParseColorString(c2.c_str(), &i2, &rgb2, &f2) == 0 ? rgb2 : 0xFFFFFF);
    }
    const std::string colour = r;
    c->convert_status = WriteRecord(c, r, SIG_CD_TABLECELL_COLOR);
    record_storage* written = c->last_added;
    if (s.record) {
        const ByteView v(s.record, s.record_length);
        const BYTE own = v.U8Or(11, 0);
        // Copies go to the covered cells only if the insertion point stands on the record just
        // written, so this has to be tested before MoveBackOver shifts it.
        const bool copy = c->insert_after && c->insert_after == written;
        Covered(s, [&](record_storage* covered) {
            PutU16(covered->data, covered->record_length, 12, v.U16Or(12, 0));
            PutU8(covered->data, covered->record_length, 10, v.U8Or(10, 0));
            BYTE f = ByteView(covered->data, covered->record_length).U8Or(11, 0);
            // Only the bits in 0x51, which include both gradient bits, come from the current cell;
            // the others stay, among them the vertical alignment that Spans copied. With f 0xA0
            // and own 0x51 the result is 0xF1.
            f = (BYTE)((f & ~0x51) | (own & 0x51));
            PutU8(covered->data, covered->record_length, 11, f);
            if (copy) CopyColour(c, covered, colour);
        });
    }
    MoveBackOver(c, SIG_CD_TABLECELL_COLOR);
}

void CellScopeAndLabel(cell_start& s) {
    HTMLImportContext* c = s.context;
    if (s.cell->tag == tag_th) {
        const value scope = Attribute(s.cell, "scope");
        // The words are looked for inside the text, so "rowgroup" counts as row and gives 2. A
        // missing or unknown scope gives 1, the same as "col".
        const DWORD n = scope.has("row") && scope.has("col") ? 3 : scope.has("row") ? 2 : 1;
        c->convert_status = GenerateTableCellData(87, n, 0x0026FF7B, &s.state->generation);
        MoveBackOver(c, 87);
    }
    Node* row = s.cell->parent;
    if (!s.level || !row) return;
    // True only when the cell is the row's very first child node. Labels of a tab or caption row
    // standing directly before this row go to that first cell, while a label inside the row itself
    // is looked for at each cell.
    const bool first = row->content == s.cell;
    char label[IMPORT_LABEL_SIZE] = "";
    bool found = false;
    if (s.level->tab && first && row->prev && IsTabRow(c, row->prev, label, nullptr)) found = true;
    else if (s.level->tab && row->tag == tag_tr && IsTabInsideRow(c, row, label)) found = true;
    else if (s.level->caption && first && row->prev && IsCaptionRow(c, row->prev, label, nullptr)) found = true;
    if (!found) return;
    c->convert_status = GenerateTabLabel(2, label, (WORD)std::strlen(label), &s.state->generation);
    MoveBackOver(c, SIG_CD_TABLELABEL);
}

}  // namespace

void ImportTableCell(chunkproc_info* state, HTMLImportContext* context, Node* cell) {
    import_tables* tables = context->tables;
    table_level_state* level = TableLevel(context, context->table_level);
    if (!tables || !level) return;
    cell_start s{state, context, tables, level, cell};
    s.row = FindAncestorTag(cell, "tr", nullptr);
    s.table = FindAncestorTag(cell, "table", nullptr);
    s.above = StyleNamesAbove(cell, context->css_rules, context->css_rules_2);
    record_storage* at = FindRelevantTableCell(cell, context, nullptr, nullptr, level->tab, level->caption);
    // A trailing colour record is stepped over so that the cell's content is inserted ahead of it.
    if (at && at->record_type == SIG_CD_TABLECELL_COLOR) at = at->prev;
    context->insert_after = at;
    // These fields belong to the whole import and would otherwise carry over from the cell before.
    // They must be cleared before Alignment, which fills cell_pabdef and cell_record.
    tables->cell_borders_set = 0;
    tables->cell_pabdef = nullptr;
    tables->cell_border_width = 0;
    tables->cell_record = nullptr;
    if (at) Alignment(s, at);
    /* The cell's content goes on in the cell's own paragraph: the one in
     * force before may be defined only further on (a later cell's, or the
     * paragraph after an enclosing table). */
    if (record_storage* own = tables->cell_pabdef) {
        context->paragraph_id = ByteView(own->data, own->record_length).U16Or(4, context->paragraph_id);
        RememberDefinitionContent(context, own);
    }
    // The colour index occupies offsets 16 and 17, the furthest field written, so a record needs
    // 18 bytes. For a shorter one the record steps are skipped, but the background and label
    // records are still written.
    if (s.record && s.record_length >= 18) {
        Borders(s);
        VerticalAlignment(s);
        // Width 1 on all sides with an empty styles byte gets 0x55. This has to come before Spans,
        // which copies that byte to the covered cells.
        if (ByteView(s.record, s.record_length).U16Or(12, 0) == 0x1111 && s.record[10] == 0) s.record[10] = 0x55;
        Spans(s);
    } else {
        s.record = nullptr;
    }
    CellBackground(s);
    CellScopeAndLabel(s);
}

