/* A whole table generated at its start tag: the table and column widths,
 * the paragraph that carries it, the bracketed pre-table and border records,
 * the table begin, one cell with its own empty paragraph per grid position,
 * the table end and the paragraph after it. */
#include <strings.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <vadav/cdrecords.h>
#include <vadav/env.h>

#include "base/bytes.h"
#include "base/heap.h"
#include "base/numbers.h"
#include "import/blocks.h"
#include "import/css.h"
#include "import/queries.h"
#include "import/styles.h"
#include "import/tables.h"
#include "import/walk.h"
#include "records/builders.h"
#include "records/chunkproc.h"
#include "session/colours.h"
#include "records/records.h"
#include "records/recprops.h"
#include "records/tables.h"
#include "session/html_tags.h"
#include "session/props.h"
#include "session/session.h"

namespace {

// 11 inches at 1440 units to the inch. TableBegin measures centred and right-aligned tables
// against it.
const WORD kPageWidth = 15840;
const WORD kPreTableSize = 48;
const WORD kTableBeginSize = 14;
const WORD kCellSize = 18;
const WORD kCellDefinitionSize = 92;

/* A node with a tag row carries that row's name: the rows decide without
 * comparing names. */
bool Is(const Node* n, const tag_row* row) {
    // Null, text and end-tag nodes give false, so callers can pass a sibling or parent pointer
    // without testing it first.
    if (!n || !(n->type == StartTag || n->type == StartEndTag) || !n->element) return false;
    return n->tag ? n->tag == row : strcasecmp(n->element, row->name) == 0;
}
bool IsAny(const Node* n, std::initializer_list<const tag_row*> rows) {
    for (const tag_row* row : rows)
        if (Is(n, row)) return true;
    return false;
}

/* A style value freed when it goes out of scope. */
struct style_text {
    const char* text = nullptr;
    DWORD allocated = 0;
    // The text lives as long as this object, so a pointer taken from it must not outlive the
    // scope. Don't copy one: both copies would hand the same pointer to FreeStyleValue.
    style_text(Node* n, const char* name, _CSSSRuleHeader* first, _CSSSRuleHeader* second) {
        text = FindStyleValue(n, name, &allocated, first, second);
    }
    ~style_text() { FreeStyleValue(text, allocated); }
};

/* An option's value in inches, or false when absent. */
bool OptionInches(const char* options, const char* key, double* out) {
    // The buffer is passed one byte short so that its terminator stays. atof reads the leading
    // number, so "1.5in" gives 1.5 and a value with no number gives 0 with a true result. On
    // false, *out is left as it was.
    char value[64] = "";
    if (!options || !ExtractProperty_s(options, key, value, sizeof value - 1) || !value[0]) return false;
    *out = atof(value);
    return true;
}

STATUS Append(HTMLImportContext* context, const BYTE* record, WORD signature, DWORD length) {
    return CopyCDUpdatedToRec(reinterpret_cast<char*>(const_cast<BYTE*>(record)), signature, length, context);
}

STATUS AppendParagraph(HTMLImportContext* context) {
    const BYTE record[2] = {(BYTE)SIG_CD_PARAGRAPH, 2};
    return Append(context, record, SIG_CD_PARAGRAPH, 2);
}

// The id goes out low byte first: 300, which is 0x012C, is written as 2C 01.
STATUS AppendReference(HTMLImportContext* context, WORD id) {
    const BYTE record[4] = {(BYTE)SIG_CD_PABREFERENCE, 4, (BYTE)id, (BYTE)(id >> 8)};
    return Append(context, record, SIG_CD_PABREFERENCE, 4);
}

/* Unlinks a node of the record list, moving the list's pointers off it. */
void DropListRecord(HTMLImportContext* context, record_storage* node) {
    // The list's own pointers are moved while the node still knows its neighbours. The insertion
    // point, last added record and tail fall back to the one before, the head goes on to the one
    // after. The node is deleted last, so nothing may use it after this call.
    record_storage* before = node->prev;
    if (context->insert_after == node) context->insert_after = before;
    if (context->last_added == node) context->last_added = before;
    if (context->tail == node) context->tail = before;
    if (context->head == node) context->head = node->next;
    if (node->prev) node->prev->next = node->next;
    if (node->next) node->next->prev = node->prev;
    node->prev = node->next = nullptr;
    DeleteRecordNode(node);
}

// The working state of one table, passed through the steps below. GenerateSparseTable fills it
// with a braced list, so the order of the fields from context to columns must match that list.
struct table_build {
    HTMLImportContext* context;
    chunkproc_info* state;
    Node* table;
    const char* options;
    table_level_state* level;
    // Nesting depth, 1 for an outermost table. Above 1 the nested record signatures are written.
    int L;
    DWORD rows, columns;
    // Set once table_width comes from the page or from an enclosing table or cell. PreTable then
    // takes that width instead of the distance between the margins.
    bool fixed = false;
    Node* font_node = nullptr;
    WORD row_height = 0;
    bool reused = false;
    // The record the table follows. LeftMargin reads the table's margin through it when it is a
    // paragraph reference.
    record_storage* carrier = nullptr;
    WORD left = 1440, width = 0, spacing = 0;
    STATUS status = kOK;
    // A failure is remembered but does not stop the build. A later success doesn't clear it, and a
    // later failure replaces it.
    void Keep(STATUS s) {
        if (s) status = s;
    }
};

// At most one of the three kinds is set, tested in the order tab, caption, click. The font node
// these tests may fill in later makes PreTable write an extension record.
void Kind(table_build& b) {
    HTMLImportContext* c = b.context;
    Node* first = b.table->content;
    b.level->tab = (IsTabRow(c, first, nullptr, &b.font_node) || IsTabInsideRow(c, first, nullptr)) ? 1 : 0;
    b.level->caption = !b.level->tab && IsCaptionRow(c, first, nullptr, &b.font_node) ? 1 : 0;
    b.level->click = !b.level->tab && !b.level->caption && IsClickTable(c, b.table) ? 1 : 0;
}

/* A row's own height in pixels: its "height" attribute, else the largest
 * height (CSS, else attribute) of its cells; 0 when none gives one. */
int DeclaredRowHeight(HTMLImportContext* c, Node* row) {
    // A positive height on the row wins even over taller cells. Among cells percentages are passed
    // over: "20", "30px" and "50%" give 30.
    const char* own = FindAttrValuePtr(row, "height");
    if (own && atoi(own) > 0) return atoi(own);
    int tallest = 0;
    for (Node* cell = row->content; cell; cell = cell->next) {
        if (!IsAny(cell, {tag_td, tag_th})) continue;
        style_text css(cell, "height", c->css_rules, c->css_rules_2);
        const char* v = css.text ? css.text : FindAttrValuePtr(cell, "height");
        if (v && !std::strchr(v, '%') && atoi(v) > tallest) tallest = atoi(v);
    }
    return tallest;
}

// The CSS of the first row, min-height before height, settles the matter for the whole table.
// Without it the rows' declared heights are compared: 30, 20 and 40 pixels give 20, then scaled by
// pixel_factor.
void RowHeight(table_build& b) {
    HTMLImportContext* c = b.context;
    Node* row = FindTagRecursively(b.table->content, "tr", nullptr, nullptr, nullptr);
    if (!row) return;
    style_text min(row, "min-height", c->css_rules, c->css_rules_2);
    style_text plain(row, "height", c->css_rules, c->css_rules_2);
    const char* v = min.text ? min.text : plain.text;
    if (v) {
        b.row_height = Saturate<WORD>(atoi(v) * (double)c->pixel_factor);
        return;
    }
    /* Rich text holds one least height for every row: the least of the
     * heights the rows give, none when a row gives none (no row grows). */
    int least = 0;
    for (Node* r = row; r; r = r->next) {
        if (!IsAny(r, {tag_tr})) continue;
        const int h = DeclaredRowHeight(c, r);
        // Leaves row_height at 0, which PreTable takes as no height to write.
        if (h <= 0) return;
        if (!least || h < least) least = h;
    }
    b.row_height = Saturate<WORD>(least * (double)c->pixel_factor);
}

/* A nested percentage width from the enclosing cell or paragraph. */
void PercentOfEnclosing(table_build& b, const char* w) {
    if (b.L < 2) return;
    // Walks back from the insertion point to the nearest cell or paragraph definition with usable
    // margins. They are at offsets 4 and 6 in a cell and at 14 and 16 in a definition, as Cells
    // and CellDefinition write them. In a cell from 1440 to 5760, "50%" gives 4320 * 50 / 100 =
    // 2160.
    for (record_storage* r = b.context->insert_after; r; r = r->prev) {
        const WORD t = r->record_type;
        const bool cell = t == SIG_CD_TABLECELL || t == SIG_CD_NESTEDTABLECELL;
        const ByteView v(r->data, r->record_length);
        const size_t at = cell ? 4 : 14;
        if (!cell && t != SIG_CD_PABDEFINITION) continue;
        const WORD left = v.U16Or(at, 0), right = v.U16Or(at + 2, 0);
        if (right > left) {
            b.level->table_width = Saturate<WORD>((right - left) * atof(w) / 100.0);
            b.fixed = true;
            return;
        }
        // A definition without a positive width is passed over, but a cell ends the search:
        // records before it lie outside the cell that holds this table.
        if (cell) return;
    }
}

void Widths(table_build& b) {
    HTMLImportContext* c = b.context;
    // Starts from 12 inches shared evenly, 5760 for each of three columns, so that widths exist
    // even when the page gives none. The division relies on GenerateSparseTable having refused
    // zero columns.
    b.level->table_width = 17280;
    for (DWORD k = 0; k < b.columns; ++k) b.level->column_widths[k] = (WORD)(17280 / b.columns);
    // Must come before FindWidthsPerTable, which reads the tab and caption marks to pass over the
    // rows that carry them.
    Kind(b);
    RowHeight(b);
    style_text style(b.table, "width", c->css_rules, c->css_rules_2);
    const char* w = style.text ? style.text : FindAttrValuePtr(b.table, "width");
    if (w) {
        if (std::strchr(w, '%')) {
            PercentOfEnclosing(b, w);
        } else {
            b.level->table_width = Saturate<WORD>(1440.0 * CalculatedMarginFloat(c, w, 12.0f));
            b.fixed = true;
        }
        // The adjustable flag is kept on the session, and PreTable, TableBegin, CellDefinition and
        // Cells read it, so it has to be settled in this step.
        if (strcasecmp(w, "100%") == 0) b.context->session->internal->table.adjustable = 1;
    } else {
        /* A table the page leaves to the browser's layout fits its window;
         * a nested one, its cell. */
        b.context->session->internal->table.adjustable = 1;
        PercentOfEnclosing(b, "100");
    }
    // A nested table may not be wider than the one around it: 7200 inside 5760 becomes 5760. The
    // cap comes before the column widths are worked out, since those are shares of table_width.
    if (b.L >= 2) {
        table_level_state* outer = TableLevel(c, b.L - 1);
        if (outer && b.level->table_width > outer->table_width) {
            b.level->table_width = outer->table_width;
            b.fixed = true;
        }
    }
    FindWidthsPerTable(c, b.table, (BYTE)b.columns);
}

/* Step 1: the paragraph that carries the table. */
void Carrier(table_build& b) {
    HTMLImportContext* c = b.context;
    record_storage* at = c->insert_after;
    b.carrier = at;
    // If the last record is a text record of just 8 bytes, too short to hold characters, and it
    // follows a paragraph reference, that paragraph carries the table. The text record is dropped
    // and no new paragraph is written.
    if (at && at->record_type == SIG_CD_TEXT && at->record_length == 8 && at->prev &&
        at->prev->record_type == SIG_CD_PABREFERENCE &&
        IsAny(b.table->parent, {tag_div, tag_p, tag_center, tag_ol, tag_ul})) {
        // The reference is fetched before the drop, because DropListRecord deletes the node it
        // would be reached through.
        b.carrier = at->prev;
        DropListRecord(c, at);
        c->insert_after = b.carrier;
        b.reused = true;
        return;
    }
    WORD id = 0;
    char value[32] = "";
    // An explicit id in the options comes first, with 0 or unreadable text taken as 1. Next comes
    // the id saved before a heading, and last the id held by the table's level.
    if (b.options && ExtractProperty_s(b.options, "PABID=", value, sizeof value - 1) && value[0]) {
        id = (WORD)atoi(value);
        if (!id) id = 1;
    } else if (c->heading_saved_pabid) {
        /* the style before the headings this table follows, once */
        id = c->heading_saved_pabid;
        c->heading_saved_pabid = 0;
    } else {
        id = b.level->pabid;
    }
    b.Keep(AppendParagraph(c));
    b.Keep(AppendReference(c, id));
}

void LeftMargin(table_build& b) {
    double inches = 0;
    if (OptionInches(b.options, "TableMarginLeft=", &inches)) {
        b.left = Saturate<WORD>(1440.0 * inches);
        return;
    }
    b.left = 1440;
    if (!b.carrier || b.carrier->record_type != SIG_CD_PABREFERENCE) return;
    const WORD id = ByteView(b.carrier->data, b.carrier->record_length).U16Or(2, 0);
    // The definition's flag word at 68 tells which margin counts, tested in order: 0x0010 takes
    // the word at 76, 0x0004 the one at 72, and 0x0300 keeps one inch. With flags 0x0014 the word
    // at 76 is used, as its bit is tested first. Otherwise the word at 18 is taken, or the one at
    // 14 when that is zero.
    const record_storage* d = FindDefinitionById(b.context, id);
    if (!d) return;
    const ByteView v(d->data, d->record_length);
    const WORD flags2 = v.U16Or(68, 0);
    if (flags2 & 0x0010) b.left = v.U16Or(76, 0);
    else if (flags2 & 0x0004) b.left = v.U16Or(72, 0);
    else if (flags2 & 0x0300) b.left = 1440;
    else b.left = v.U16Or(18, 0) ? v.U16Or(18, 0) : v.U16Or(14, 0);
}

/* Steps 2 to 10: bracket, pre-table, its border, the left margin and width. */
void PreTable(table_build& b) {
    HTMLImportContext* c = b.context;
    /* The table's frame text with zero thicknesses kept is never empty
     * (each side writes its thickness, or the shadow its effect), so every
     * table made here is bracketed; the text itself is not needed. */
    b.Keep(GenerateCDBeginToRec(SIG_CD_PRETABLEBEGIN, 1, c));
    // The 256 spare bytes leave room for properties that lengthen the record. The length is read
    // back from offset 2 before the record is appended.
    BYTE pre[kPreTableSize + 256] = {};
    PutU16(pre, sizeof pre, 0, SIG_CD_PRETABLEBEGIN);
    PutU16(pre, sizeof pre, 2, kPreTableSize);
    PutU32(pre, sizeof pre, 4, b.context->session->internal->table.adjustable ? 0x1 : 0);
    pre[8] = (BYTE)b.rows;
    pre[9] = (BYTE)b.columns;
    // The upper bound is one short of 21 inches at 1440 to the inch. A height outside the range
    // leaves the field at zero.
    if (b.row_height >= 1 && b.row_height <= 30239) PutU16(pre, sizeof pre, 22, b.row_height);
    ApplyPropertiesToTableRecord(c->session, b.state, SIG_CD_PRETABLEBEGIN, pre, sizeof pre, b.options, 1);
    // On a round trip the page's "--dompretable" style decides bit 0x10 both ways: it is set when
    // the text names v4spacing and cleared when it doesn't. Without that style the bit stays as
    // the options left it.
    if (c->import_flags & IMPORT_FLAG_ROUNDTRIP) {
        style_text dom(b.table, "--dompretable", nullptr, nullptr);
        if (dom.text) {
            DWORD flags = ByteView(pre, sizeof pre).U32Or(4, 0);
            flags = stristr(dom.text, "v4spacing") ? (flags | 0x10) : (flags & ~0x10u);
            PutU32(pre, sizeof pre, 4, flags);
        }
    }
    // Written after the options are applied, so the kind found in Kind replaces whatever they put
    // in this byte.
    pre[20] = b.level->tab ? 4 : b.level->caption ? 8 : b.level->click ? 1 : 0;
    // Has to run before the width is taken, since a table without a fixed width gets right margin
    // minus left margin. With the defaults that is 12240 - 1440 = 10800.
    LeftMargin(b);
    double inches = 0;
    if (b.fixed && b.level->table_width) {
        b.width = b.level->table_width;
    } else {
        const double right = OptionInches(b.options, "TableMarginRight=", &inches) ? 1440.0 * inches : 12240.0;
        b.width = Saturate<WORD>(right - b.left);
    }
    char fit[32] = "";
    // Fitting to the window sets the flag bit in either case, but replaces the margin and width
    // just when the page fixed no width. The new left margin also reaches TableBegin and Cells.
    if (b.options && ExtractProperty_s(b.options, "TableWidth=", fit, sizeof fit - 1) && strcasecmp(fit, "FIT_TO_WINDOW") == 0) {
        if (!(b.fixed && b.level->table_width)) {
            b.left = 1080;
            b.width = 17280;
        }
        PutU32(pre, sizeof pre, 4, ByteView(pre, sizeof pre).U32Or(4, 0) | 0x1);
    }
    // A length below the fixed part or beyond the buffer is not used. The 48 bytes of the fixed
    // part are written instead.
    const WORD length = ByteView(pre, sizeof pre).U16Or(2, kPreTableSize);
    b.Keep(Append(c, pre, SIG_CD_PRETABLEBEGIN, length < kPreTableSize || length > sizeof pre ? kPreTableSize : length));
    // Links the table's node to its pre-table record for TableStart. It must directly follow the
    // Append, because last_added moves on with the next record. If memory runs out the link is
    // left out and the import goes on.
    if (import_tables* tables = ImportTables(c)) {
        try {
            tables->starts.emplace(b.table, c->last_added); /* the first one stays */
        } catch (const std::bad_alloc&) {
            tolvo::CountHeapRefusal();
        }
    }
    if (b.font_node) {
        BYTE ext[TABLEDATAEXT_SIZE] = {};
        PutU16(ext, sizeof ext, 0, SIG_CD_TABLEDATAEXTENSION);
        PutU16(ext, sizeof ext, 2, TABLEDATAEXT_SIZE);
        PutU16(ext, sizeof ext, 40, 14);
        FONTID font = 0;
        import_colour colour{};
        CalculateFontIDFromSpan(b.state, c, b.font_node, &font, &colour, TRUE);
        std::memcpy(ext + 48, &font, 4);
        std::memcpy(ext + 56, &colour, sizeof colour);
        b.Keep(Append(c, ext, SIG_CD_TABLEDATAEXTENSION, TABLEDATAEXT_SIZE));
    }
    /* The frame record is written only when the options name a frame
     * item: the frame worked out of the page is not asked otherwise. */
    char box[1024] = "";
    if (b.options && (stristr(b.options, "BorderColor=") || stristr(b.options, "BorderEffects=") ||
                      stristr(b.options, "BorderThickness")))
        CalculateBorderSettingFromHTML(c, b.table, box, sizeof box, 1);
    // The options go in first and the frame worked out from the page is applied over them. The
    // outcome of that second pass goes to convert_status, not to the status this build returns.
    if (box[0]) {
        BYTE info[BORDERINFO_SIZE] = {};
        PutU16(info, sizeof info, 0, SIG_CD_BORDERINFO);
        PutU16(info, sizeof info, 2, BORDERINFO_SIZE);
        ApplyPropertiesToBorderRecord(c->session, SIG_CD_BORDERINFO, info, b.options, 1);
        c->convert_status = ApplyPropertiesToBorderRecord(c->session, SIG_CD_BORDERINFO, info, box, 0);
        b.Keep(Append(c, info, SIG_CD_BORDERINFO, BORDERINFO_SIZE));
    }
    // Closes the bracket opened at the top of this method. The signature and the number 1 have to
    // match that opening call.
    b.Keep(GenerateCDEnd(SIG_CD_PRETABLEBEGIN, 1, &b.state->generation));
}

/* A spacing: the option in inches, else the attribute in pixels of 20 twips. */
WORD Spacing(table_build& b, const char* key, const char* attribute) {
    // An option of 0 still beats the attribute, because its presence is what counts. An option of
    // 0.05 inches gives 72 and a plain attribute of "3" gives 60.
    double inches = 0;
    if (OptionInches(b.options, key, &inches)) return Saturate<WORD>(std::floor(0.5 + inches * 1440.0));
    const char* v = FindAttrValuePtr(b.table, attribute);
    return v ? Saturate<WORD>(atoi(v) * 20.0) : 0;
}

WORD CellPadding(table_build& b, Node* cell, const char* property, WORD otherwise) {
    DWORD allocated = 0;
    const char* v = StyleAttrElem(cell, property, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, FALSE,
                                  &allocated, b.context->css_rules, b.context->css_rules_2);
    WORD out = otherwise;
    // Rounds to the nearest unit, so 0.1 inch becomes 144. The value is read before FreeStyleValue
    // gets the text back.
    if (v) out = Saturate<WORD>(std::floor(0.5 + CalculatedMarginFloat(b.context, v, 0.0f) * 1440.0));
    FreeStyleValue(v, allocated);
    return out;
}

/* Step 11 and 12: the table begin and the placement of its cells. */
void TableBegin(table_build& b) {
    HTMLImportContext* c = b.context;
    BYTE r[kTableBeginSize] = {};
    r[0] = b.L > 1 ? SIG_CD_NESTEDTABLEBEGIN : SIG_CD_TABLEBEGIN;
    r[1] = kTableBeginSize;
    PutU16(r, sizeof r, 2, b.left);
    WORD horizontal = Spacing(b, "cellspacing=", "cellspacing");
    WORD vertical = Spacing(b, "cellpadding=", "cellpadding");
    // The padding of the first cell found stands for the whole table: top padding replaces the
    // vertical spacing and right padding the horizontal one. Where that cell has no such style,
    // the table's own value stays.
    if (Node* cell = FindTagRecursively(b.table->content, "td", "th", nullptr, nullptr)) {
        vertical = CellPadding(b, cell, "padding-top", vertical);
        horizontal = CellPadding(b, cell, "padding-right", horizontal);
    }
    // Offsets 4 and 6 hold the spacing with a least value, 8 and 10 the spacing as given. A
    // horizontal spacing of 20 is written as 40 at offset 4 and as 20 at offset 8.
    PutU16(r, sizeof r, 4, horizontal > 40 ? horizontal : 40);
    PutU16(r, sizeof r, 6, vertical > 60 ? vertical : 60);
    PutU16(r, sizeof r, 8, horizontal);
    PutU16(r, sizeof r, 10, vertical);
    // Cells adds this to the left edge of each cell, so it has to be set before that step.
    b.spacing = horizontal;
    // The table's own align attribute comes first, then a center parent, then the align attribute
    // of a div parent.
    const char* align = FindAttrValuePtr(b.table, "align");
    if (!align && Is(b.table->parent, tag_center)) align = "center";
    if (!align && Is(b.table->parent, tag_div)) align = FindAttrValuePtr(b.table->parent, "align");
    const bool centre = align && strcasecmp(align, "center") == 0;
    const bool right = align && strcasecmp(align, "right") == 0;
    BYTE flags = 0x02;
    if (b.context->session->internal->table.adjustable || !b.options || !*b.options) flags |= 0x01;
    if (right) flags |= 0x20;
    if (b.level->tab || b.level->caption || b.level->click) flags |= 0x40;
    r[12] = flags;
    r[13] = centre ? 0x10 : 0;
    ApplyPropertiesToTableRecord(c->session, b.state, r[0], r, sizeof r, b.options, 1);
    // Moves the margin that Cells lays out from; the record already holds the earlier one. With
    // left 1440 and width 7200, centring gives 1440 + (15840 - 7200) / 2 = 5760 and right
    // alignment gives 15840 - 7200 = 8640. The sum is taken in 32 bits so that it can't wrap.
    if (!b.context->session->internal->table.adjustable && b.L == 1 && (centre || right) && (DWORD)b.left + b.width < kPageWidth) {
        b.left = centre ? (WORD)(b.left + (kPageWidth - b.width) / 2) : (WORD)(kPageWidth - b.width);
        if (b.left < 1440) b.left = 1440;
    }
    b.Keep(Append(c, r, r[0], kTableBeginSize));
}

/* "CellBorder=": top, bottom, left, right as 0, 1 (single) or 2 (double). */
void CellBorders(const char* options, BYTE* styles, WORD* widths) {
    *styles = 0;
    *widths = 0;
    char v[16] = "";
    if (!options || !ExtractProperty_s(options, "CellBorder=", v, sizeof v - 1)) return;
    // Unknown characters map to 0, which makes a side repeat the one before it. If the first
    // character is unknown there are no borders at all.
    auto map = [](char ch) -> char {
        switch (ch) {
        case '0': case '1': case '2': return ch;
        case 'S': case 's': return '1';
        case 'D': case 'd': return '2';
        case 'N': case 'n': return 'N';
        default: return 0;
        }
    };
    char sides[4];
    sides[0] = map(v[0]);
    if (!sides[0]) return;
    // A short value is filled up from its last side. "S" makes four single sides, giving styles
    // 0x55 and widths 0x1111. "D0" gives a double top and nothing else: styles 0x20 and widths
    // 0x0200.
    for (int k = 1; k < 4; ++k) {
        const char prev = sides[k - 1];
        const char ch = v[0] && std::strlen(v) > (size_t)k ? v[k] : 0;
        const char m = map(ch);
        sides[k] = m ? m : prev;
    }
    /* top, bottom, left, right: style bit pairs and width nibbles. */
    const int style_shift[4] = {4, 6, 0, 2};
    const int width_shift[4] = {8, 12, 0, 4};
    for (int k = 0; k < 4; ++k) {
        const int n = sides[k] == '1' ? 1 : sides[k] == '2' ? 2 : 0;
        if (!n) continue;
        *styles = (BYTE)(*styles | (n << style_shift[k]));
        *widths = (WORD)(*widths | (n << width_shift[k]));
    }
}

// Puts the cell's left edge at 14 and 18 and its right edge at 16, offsets that PercentOfEnclosing
// and LeftMargin read back for tables started inside the cell. The two flag words at 68 differ in
// the 0x0300 bits.
void CellDefinition(table_build& b, WORD id, WORD x, WORD right) {
    BYTE d[kCellDefinitionSize] = {};
    PutU16(d, sizeof d, 0, SIG_CD_PABDEFINITION);
    PutU16(d, sizeof d, 2, kCellDefinitionSize);
    PutU16(d, sizeof d, 4, id);
    PutU16(d, sizeof d, 14, x);
    PutU16(d, sizeof d, 16, right);
    PutU16(d, sizeof d, 18, x);
    PutU16(d, sizeof d, 62, 0x0186);
    PutU16(d, sizeof d, 68, b.context->session->internal->table.adjustable ? 0x8794 : 0x8494);
    PutU16(d, sizeof d, 82, 100);
    PutU32(d, sizeof d, 84, 1);
    PutU32(d, sizeof d, 88, 4);
    b.Keep(EmitDefinition(b.context, d, true));
}

/* Steps 13 and 14: one cell and its empty paragraph per grid position. */
void Cells(table_build& b) {
    HTMLImportContext* c = b.context;
    BYTE styles = 0;
    WORD widths = 0;
    CellBorders(b.options, &styles, &widths);
    // Comes before the loop because the cells draw their paragraph ids by counting up from
    // highest_pabid.
    SetLastPABID(b.state);
    const table_grid& g = b.level->grid;
    const table_layout& layout = c->session->internal->table;
    char colour[64] = "";
    const bool cell_colour = b.options && ExtractProperty_s(b.options, "CellColor=", colour, sizeof colour - 1);
    // Row by row, so a cell is found at row * columns + column. Slots hold null until their cell
    // record is written.
    b.level->cells.assign((size_t)b.rows * b.columns, nullptr);
    for (DWORD r = 0; r < b.rows; ++r) {
        // x moves on at each column, while x2 stands still on columns a span covers. For a span
        // over columns 0 and 1, width 1000 and left 1440, x is 2485 at column 1 but x2 is still
        // 1440. The paragraph there, where the span's numbers are stored, thus begins at the
        // span's left edge.
        DWORD x = b.left, x2 = b.left;
        for (DWORD k = 0; k < b.columns; ++k) {
            const WORD w = b.level->column_widths[k];
            const WORD cell_left = Saturate<WORD>((double)x + b.spacing);
            const WORD cell_right = Saturate<WORD>((double)cell_left + w);
            if (b.L < SINK_DEPTHS) b.state->generation.cell_right_margin[b.L] = cell_right;
            const WORD px = Saturate<WORD>((double)(g.colspan[r][k] ? x2 : x) + b.spacing);
            x += w + 45u;
            if (!(g.cell_flags[r][k] & GRID_SPAN_LAST_ROW)) x2 += w + 45u;
            BYTE cell[kCellSize] = {};
            cell[0] = b.L > 1 ? SIG_CD_NESTEDTABLECELL : SIG_CD_TABLECELL;
            cell[1] = kCellSize;
            cell[2] = (BYTE)r;
            cell[3] = (BYTE)k;
            PutU16(cell, sizeof cell, 4, cell_left);
            PutU16(cell, sizeof cell, 6, cell_right);
            const WORD tw = b.level->table_width;
            // The cell's share of the table in parts of 28800, written for adjustable tables. A
            // column of 5760 in a table of 17280 gets 9600. The product is taken in 32 bits, as it
            // would overflow 16.
            PutU16(cell, sizeof cell, 8, b.context->session->internal->table.adjustable && tw ? (WORD)((DWORD)w * 28800u / tw) : 0);
            cell[10] = styles;
            cell[11] = (BYTE)(0x02 | (g.cell_flags[r][k] & (GRID_SPAN_LAST_ROW | GRID_SPAN_UPPER_ROW)));
            PutU16(cell, sizeof cell, 12, widths);
            // The grid holds 0 where no span ends, and the record needs at least 1.
            cell[14] = g.rowspan[r][k] ? g.rowspan[r][k] : 1;
            cell[15] = g.colspan[r][k] ? g.colspan[r][k] : 1;
            b.Keep(Append(c, cell, cell[0], kCellSize));
            // Taken right after the cell's Append, before the paragraph records move last_added
            // on.
            b.level->cells[(size_t)r * b.columns + k] = c->last_added;
            b.Keep(AppendParagraph(c));
            // A fresh id per cell keeps its margins apart from its neighbours'. The definition is
            // emitted before the reference that names it.
            const WORD id = ++b.state->highest_pabid;
            CellDefinition(b, id, px, cell_right);
            b.Keep(AppendReference(c, id));
            c->paragraph_id = id;
            // Columns with an entry in table_column_properties get neither the empty text nor the
            // colour record.
            if (k < TABLE_COLUMN_SLOTS && layout.table_column_properties[k]) continue;
            b.Keep(WriteEmptyText(b.state, c));
            WORD index = 0, flags = 0;
            DWORD rgb = 0;
            // A colour that doesn't parse, or that parses to zero, writes no record.
            if (cell_colour && ParseColorString(colour, &index, &rgb, &flags) == 0 && rgb)
                b.Keep(GenerateCDColorValue(SIG_CD_TABLECELL_COLOR, rgb, flags, &b.state->generation));
        }
    }
}

/* Step 16: the paragraph after the table. */
void Trailing(table_build& b) {
    HTMLImportContext* c = b.context;
    const auto block = [](const Node* n) { return IsAny(n, {tag_div, tag_p, tag_h1, tag_h2, tag_h3}); };
    Node* t = b.table;
    // A div, p or h1 to h3 right after the table makes this paragraph unnecessary. The same holds
    // when the table is the sole child of a div or p that such a block follows.
    if (block(t->next)) return;
    if (!t->next && !t->prev && IsAny(t->parent, {tag_div, tag_p}) && block(t->parent->next)) return;
    b.Keep(AppendParagraph(c));
    /* The cells are walked after this paragraph is written and go in before
     * it: they go on with the paragraph they had, since a reference to this
     * one's definition would come before the definition. */
    const WORD walked_id = c->paragraph_id;
    // Inside another table the level's paragraph is copied under a new id with its margins an inch
    // smaller, 2160 becoming 720. A margin under 1440 is left alone, which also keeps the
    // subtraction from wrapping. If neither margin reaches an inch, or the lookup fails, the
    // level's own id is used.
    if (b.L > 1) {
        const STATUS found = RetrievePABDEF(b.level->pabid, 1, b.state);
        c->convert_status = found;
        SetLastPABID(b.state);
        const WORD id = ++b.state->highest_pabid;
        BYTE* t92 = c->pabdef;
        const WORD first = ByteView(t92, sizeof c->pabdef).U16Or(76, 0);
        const WORD margin = ByteView(t92, sizeof c->pabdef).U16Or(72, 0);
        if (found == kOK && (first >= 1440 || margin >= 1440)) {
            if (first >= 1440) PutU16(t92, sizeof c->pabdef, 76, (WORD)(first - 1440));
            if (margin >= 1440) PutU16(t92, sizeof c->pabdef, 72, (WORD)(margin - 1440));
            SetDefinitionId(t92, id);
            b.level->pabid = id;
            c->paragraph_id = id;
            b.Keep(EmitDefinition(c, t92, true));
        }
    }
    b.Keep(AppendReference(c, b.level->pabid));
    b.Keep(WriteEmptyText(b.state, c));
    c->paragraph_id = walked_id;
}

}  // namespace

STATUS GenerateSparseTable(DWORD columns, DWORD rows, HTMLImportContext* context, chunkproc_info* state, Node* table,
                           const char* options) {
    table_build b{context, state, table, options, TableLevel(context, context->table_level), context->table_level,
                  rows, columns};
    // Refuses an impossible size before a record is written or the level is changed. The later
    // steps index the grid and the column widths by these counts without checking them again.
    if (!b.level || !columns || columns > IMPORT_GRID_COLUMNS || rows >= IMPORT_GRID_ROWS) return kNotFound;
    b.level->table = table;
    b.level->rows = (BYTE)rows;
    b.level->columns = (BYTE)columns;
    // Level states are shared by successive tables at the same depth, so the pointers of an
    // earlier table must go.
    b.level->cells.clear();
    // The order matters: widths and the adjustable flag come first, the carrier gives PreTable its
    // margin, TableBegin may shift that margin and sets the spacing, and Cells uses both. Cells
    // also reads the level's span grid, which CheckParsedRowsAndColumnsForSpans fills and nothing
    // here does.
    Widths(b);
    Carrier(b);
    PreTable(b);
    TableBegin(b);
    Cells(b);
    const BYTE end[8] = {(BYTE)(b.L > 1 ? SIG_CD_NESTEDTABLEEND : SIG_CD_TABLEEND), 8};
    b.Keep(Append(context, end, end[0], 8));
    if (debug_level.load() > 2)
        AddInLogMessageText("%s: Sig=%ld Len=%ld sizeof=%ld", 0, b.L > 1 ? "NestedTableEnd" : "TableEnd", (long)end[0],
                            8L, 8L);
    // The end is noted only if the last record really is a table end, so a failed Append can't
    // leave level->end on some other record.
    if (context->last_added && (context->last_added->record_type == SIG_CD_TABLEEND ||
                                context->last_added->record_type == SIG_CD_NESTEDTABLEEND))
        b.level->end = context->last_added;
    Trailing(b);
    return b.status;
}
