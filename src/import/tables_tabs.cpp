/* Reading back the renderer's tabbed, caption and click tables: which
 * table, row or nested table carries a tab label or caption, the row and
 * column counts of a table, and the generated cell an HTML cell maps to. */
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include <vadav/nls.h>

#include "import/queries.h"
#include "import/styles.h"
#include "import/tables.h"
#include "import/walk.h"
#include "records/records.h"
#include "session/lmbcs.h"
#include "session/html_tags.h"
#include "session/props.h"

namespace {

/* The tab marker GIF (10 by 9 pixels) the renderer writes as a data URL. */
const char kTabMarkerPrefix[] = "data:image/gif;base64,R0lGODlhCgAJ";
// Length of the complete data URL. The prefix above covers just its start, so IsMarkerSource
// compares this length as well before it accepts an image.
const size_t kTabMarkerLength = 138;

// Accepts null, and guarantees a non-null element name, which Is relies on when it compares by
// name.
bool IsStart(const Node* n) { return n && (n->type == StartTag || n->type == StartEndTag) && n->element; }
/* A node with a tag row carries that row's name: the rows decide without
 * comparing names. */
bool Is(const Node* n, const tag_row* row) {
    if (!IsStart(n)) return false;
    return n->tag ? n->tag == row : strcasecmp(n->element, row->name) == 0;
}
bool IsCell(const Node* n) { return Is(n, tag_td) || Is(n, tag_th); }

// Keeps the low eight bits of the number: "3" gives 3, "256" gives 0. A missing or non-numeric
// value also gives 0, which callers read as no span.
BYTE LowByte(const char* value) { return value ? (BYTE)atoi(value) : 0; }

/* A label node's text, trimmed and translated, into label (when asked). */
void CopyLabel(HTMLImportContext* context, Node* text, char* label) {
    if (!label) return;
    // Anything but a non-empty text node leaves label as it was. A caller's buffer must hold
    // IMPORT_LABEL_SIZE bytes.
    if (text && text->type == TextNode && text->end > text->start)
        CopyTranslatedTextNode(context, text, label, IMPORT_LABEL_SIZE, nullptr, 1, 0);
}

bool IsMarkerSource(const char* src) {
    return src && std::strlen(src) == kTabMarkerLength &&
           strncasecmp(src, kTabMarkerPrefix, sizeof kTabMarkerPrefix - 1) == 0;
}

/* A tab marker image below node, in the order the renderer's forms rank. */
Node* FindTabMarker(HTMLImportContext* context, Node* node) {
    // The embedded image ranks first: the img elements are tried against IsMarkerSource, and each
    // attribute search below runs only when those before it found nothing.
    Node* found = nullptr;
    DWORD seen = 0;
    for (Node* img = FindTagRecursively(node, "img", nullptr, nullptr, nullptr); img && !found;) {
        if (IsMarkerSource(FindAttrValuePtr(img, "src"))) found = img;
        seen = 0;
        img = FindTagRecursively(node, "img", nullptr, img, &seen);
    }
    if (!found) found = FindTagWithAttributeValue(context, node, "img", "src", "_a_tabletab", TRUE);
    if (!found) found = FindTagWithAttributeValue(context, node, "img", "src", "icons/folderp.gif", TRUE);
    if (!found) found = FindTagWithAttributeValue(context, node, "img", "alt", "TableTab", FALSE);
    return found;
}

/* A font element of size "4" from node on that has a next sibling. */
Node* FindSizeFourFont(Node* node) {
    DWORD seen = 0;
    for (Node* font = FindTagRecursively(node, "font", nullptr, nullptr, nullptr); font;) {
        const char* size = FindAttrValuePtr(font, "size");
        // A font without a next sibling is passed over because callers take font->next as the
        // label.
        if (size && strcasecmp(size, "4") == 0 && font->next) return font;
        seen = 0;
        font = FindTagRecursively(node, "font", nullptr, font, &seen);
    }
    return nullptr;
}

Node* NearestTableAbove(Node* n) {
    // Starts at the parent, so a table passed in is never its own answer.
    for (Node* up = n ? n->parent : nullptr; up; up = up->parent)
        if (Is(up, tag_table)) return up;
    return nullptr;
}

/* An empty leading row (no attributes, a first cell without children)
 * followed by a row with children gives that next row. */
Node* PastEmptyLeadingRow(Node* row) {
    // The first cell must be a td, not a th. The following node is checked for children but not
    // for its tag; IsCaptionRow makes that check itself.
    if (Is(row, tag_tr) && !row->attributes && row->content && Is(row->content, tag_td) &&
        !row->content->content && row->next && row->next->content)
        return row->next;
    return nullptr;
}

Node* RowAfterColgroup(Node* n) { return Is(n, tag_colgroup) && Is(n->next, tag_tr) ? n->next : nullptr; }

/* The cell that holds the row's nested table as its first content, or null. */
Node* CellHoldingNestedTable(Node* row) {
    Node* table = FindTagRecursively(row->content, "table", nullptr, nullptr, nullptr);
    if (!table || !table->parent) return nullptr;
    Node* parent = table->parent;
    // Two shapes are accepted: the table as the first child of a td, or as the first child of a
    // div that is itself first in a td. Just the one table returned by the search is tested, so
    // content ahead of it in the cell gives null.
    if (Is(parent, tag_td) && parent->content == table) return parent;
    if (Is(parent, tag_div) && Is(parent->parent, tag_td) && parent->parent->content &&
        parent->parent->content->content == table)
        return parent->parent;
    return nullptr;
}

/* The span that holds a label text: its parent or grandparent. */
Node* LabelSpan(Node* text) {
    if (!text || text->type != TextNode || text->end <= text->start) return nullptr;
    // Looks no further than two levels up, so a span around one formatting element around the text
    // is found, and a more distant one gives null.
    if (Is(text->parent, tag_span)) return text->parent;
    if (text->parent && Is(text->parent->parent, tag_span)) return text->parent->parent;
    return nullptr;
}

}  // namespace

int IsTableRepresentingTab(HTMLImportContext* context, Node* table, char* label) {
    if (!Is(table, tag_table) || !table->content) return 0;
    // The font form is tried first, with the label as the font's next sibling. Failing that, a
    // marker image is looked for and the label is the text found below the image's parent.
    Node* marker = FindSizeFourFont(table->content);
    Node* text = marker ? marker->next : nullptr;
    if (!marker) {
        marker = FindTabMarker(context, table->content);
        text = marker ? FindTextBelow(marker->parent, nullptr, 0) : nullptr;
    }
    if (!marker || !text) return 0;
    // The searches can reach into nested tables. A marker whose nearest table is an inner one
    // makes that inner table the tab, not this one. This comes before CopyLabel, so a result of 0
    // leaves label untouched.
    if (NearestTableAbove(marker) != table) return 0;
    CopyLabel(context, text, label);
    return 1;
}

int IsTabRow(HTMLImportContext* context, Node* node, char* label, Node** span) {
    if (span) *span = nullptr;
    if (!node || !node->content) return 0;
    Node* row = node;
    // Finds the row that node stands for: the one after a colgroup, the one after an empty leading
    // row, or, for a table, whichever of these its first child leads to. Otherwise node stays as
    // it is; for a table, the nested table search then starts at its children.
    if (Node* r = RowAfterColgroup(node)) row = r;
    else if (Node* r2 = PastEmptyLeadingRow(node)) row = r2;
    else if (Is(node, tag_table)) {
        Node* first = node->content;
        if (Node* r3 = PastEmptyLeadingRow(first)) row = r3;
        else if (Node* r4 = RowAfterColgroup(first)) row = r4;
    }
    if (!row->content) return 0;
    Node* cell = CellHoldingNestedTable(row);
    if (!cell || !cell->content) return 0;
    Node* text = nullptr;
    if (Node* font = FindSizeFourFont(cell)) {
        text = font->next;
    } else if (Node* marker = FindTabMarker(context, cell->content)) {
        // The image only establishes that this is a tab. The text is looked for below the cell's
        // parent, not beside the image.
        text = FindTextBelow(cell->parent, nullptr, 0);
        (void)marker;
    } else {
        return 0;
    }
    // A row with a marker but no usable text still counts as a tab: the result is 1, with span
    // null and label unchanged.
    if (text && text->type == TextNode && text->end > text->start) {
        if (span) *span = LabelSpan(text);
        CopyLabel(context, text, label);
    }
    return 1;
}

// Unlike IsTabRow, this recognises the tab by the row's own attributes: an id containing both
// "ttbl" and "row", and a non-empty title, which is the label. No nested table is needed.
int IsTabInsideRow(HTMLImportContext* context, Node* node, char* label) {
    Node* row = nullptr;
    if (Is(node, tag_tr))
        row = node;
    else if (Is(node, tag_table) && node->content)
        row = Is(node->content, tag_tr) ? node->content : RowAfterColgroup(node->content);
    else if (Is(node, tag_colgroup) && Is(node->next, tag_tr))
        row = node->next;
    if (!row || !row->content) return 0;
    const char* id = FindAttrValuePtr(row, "id");
    const char* title = FindAttrValuePtr(row, "title");
    if (!id || !stristr(id, "ttbl") || !stristr(id, "row") || !title || !*title) return 0;
    if (!label) return 1;
    label[0] = '\0';
    // Without a context or a known source character set, the title is read as UTF-8.
    const WORD csid = context && context->source_csid ? context->source_csid : NLS_CS_UTF8;
    ConvertToLMBCS(nullptr, title, 0xFFFF, label, IMPORT_LABEL_SIZE, csid);
    return 1;
}

int IsClickTable(HTMLImportContext*, Node* table) {
    const char* classes = Is(table, tag_table) ? FindAttrValuePtr(table, "class") : nullptr;
    // A substring match, so the table may carry other classes too.
    return classes && std::strstr(classes, "RTClkTbl") ? 1 : 0;
}

int IsCaptionRow(HTMLImportContext* context, Node* node, char* label, Node** span) {
    if (span) *span = nullptr;
    if (!node) return 0;
    Node* row = node;
    if (Node* r = RowAfterColgroup(node)) row = r;
    else if (Is(node, tag_table) && node->content) {
        if (Node* r2 = PastEmptyLeadingRow(node->content)) row = r2;
        else if (Node* r3 = RowAfterColgroup(node->content)) row = r3;
    }
    // The class is read from a real row only. A table whose first child led to no row above is
    // still a table here and gives 0.
    if (!row->content || !Is(row, tag_tr)) return 0;
    const char* classes = FindAttrValuePtr(row, "class");
    if (!classes || !std::strstr(classes, "RTCapTblH")) return 0;
    Node* cell = CellHoldingNestedTable(row);
    if (!cell || !cell->content) return 0;
    // The span may be null and the label text may be absent; the class and the nested table alone
    // decide the result.
    if (span) *span = FindTagRecursively(cell->content, "span", nullptr, nullptr, nullptr);
    if (label) CopyLabel(context, FindTextBelow(cell, nullptr, 0), label);
    return 1;
}

void FindTDsPerTR(Node* first, BYTE* smallest_rowspan, BYTE* largest_rowspan, DWORD* columns) {
    /* The columns are counted in full: a row of 256 cells is not one of
     * none, and a row beyond the grid is found and split. */
    BYTE smallest = 0, largest = 0;
    // Columns are the sum of the colspans: cells with colspan 3 and none give 3 + 1 = 4. For the
    // rowspans, 0 means none seen yet, and both results are at least 1.
    DWORD count = 0;
    for (Node* n = first; n; n = n->next) {
        if (!IsStart(n) || Is(n, tag_table)) continue;
        // Reaching another row among the siblings ends this row's cells.
        if (Is(n, tag_tr)) break;
        if (!IsCell(n)) continue;
        ++count;
        const BYTE colspan = LowByte(FindAttrValuePtr(n, "colspan"));
        if (colspan) count += colspan - 1u;
        const BYTE rowspan = LowByte(FindAttrValuePtr(n, "rowspan"));
        if (rowspan) {
            if (!smallest || smallest > rowspan) smallest = rowspan;
            if (rowspan > largest) largest = rowspan;
        } else {
            // A cell without a rowspan is one row tall, so nothing can be smaller: rowspans 3 and
            // 2 give a smallest of 2, but with a third cell that has none it is 1.
            smallest = 1;
        }
    }
    if (smallest_rowspan) *smallest_rowspan = smallest ? smallest : 1;
    if (largest_rowspan) *largest_rowspan = largest ? largest : 1;
    if (columns) *columns = count;
}

void CountParsedRowsAndColumns(HTMLImportContext* context, Node* first, DWORD* rows, DWORD* columns) {
    DWORD row_count = 0, column_count = 1, pending = 0;
    // The kind is decided once from first. In the walk, rows that answer to that same kind are
    // left out of both counts.
    const bool tab = IsTabRow(context, first, nullptr, nullptr) || IsTabInsideRow(context, first, nullptr);
    const bool caption = !tab && IsCaptionRow(context, first, nullptr, nullptr);
    Node* resume = nullptr;
    for (Node* n = first; n;) {
        if (!IsStart(n)) {
            n = n->next;
            continue;
        }
        if (Is(n, tag_table) || Is(n, tag_colgroup) || Is(n, tag_tbody) || Is(n, tag_thead) ||
            Is(n, tag_tfoot)) {
            if (n->content) {
                // Only one return point is kept: entering a row group replaces the one saved at
                // the table. With a thead and a tbody, the walk leaves the thead's rows and
                // resumes at the tbody.
                resume = n->next;
                n = n->content;
                continue;
            }
        } else if (Is(n, tag_tr) && !(tab && IsTabRow(context, n, nullptr, nullptr)) &&
                   !(caption && IsCaptionRow(context, n, nullptr, nullptr))) {
            // A row of one childless cell can be the placeholder for a row already counted through
            // the rowspans above it.
            const bool single_empty = n->content && !n->content->next && IsCell(n->content) && !n->content->content;
            if (pending && single_empty) {
                --pending;
            } else {
                BYTE smallest = 1, largest = 1;
                DWORD cells = 0;
                FindTDsPerTR(n->content, &smallest, &largest, &cells);
                // A row counts for as many rows as its shortest cell spans. If all its cells have
                // rowspan 3, it adds 3 and leaves 2 pending, and the next two placeholder rows use
                // those up, so the total stays 3.
                row_count += smallest;
                pending = smallest - 1u;
                if (cells > column_count) column_count = cells;
            }
        }
        n = n->next;
        if (!n && resume) {
            n = resume;
            resume = nullptr;
        }
    }
    if (rows) *rows = row_count;
    if (columns) *columns = column_count;
}

namespace {

/* The table and row of a cell or row node; false when it has none. */
bool RowAndTable(Node* node, Node** row, Node** table) {
    *row = IsCell(node) ? node->parent : Is(node, tag_tr) ? node : nullptr;
    if (!Is(*row, tag_tr) || !(*row)->parent) return false;
    Node* parent = (*row)->parent;
    // Steps over one level, such as a tbody, between row and table. The outputs are meaningful
    // only when the result is true.
    if (IsStart(parent) && !Is(parent, tag_table)) parent = parent->parent;
    *table = parent;
    return Is(parent, tag_table);
}

// Outer and nested tables use different record types; these three tests treat them alike, so the
// walks below work at either level.
bool IsCellRecord(WORD t) { return t == SIG_CD_TABLECELL || t == SIG_CD_NESTEDTABLECELL; }
bool IsBeginRecord(WORD t) { return t == SIG_CD_TABLEBEGIN || t == SIG_CD_NESTEDTABLEBEGIN; }
bool IsEndRecord(WORD t) { return t == SIG_CD_TABLEEND || t == SIG_CD_NESTEDTABLEEND; }

/* The last record of the cell's records: before the next cell or table end
 * of the same table. */
record_storage* LastOfCell(record_storage* cell) {
    int depth = 0;
    for (record_storage* r = cell; r->next; r = r->next) {
        const WORD t = r->next->record_type;
        // Tested before depth changes, so the cells and the end of a table nested in this cell do
        // not stop the walk. A cell directly followed by the next one returns itself; a list that
        // ends first gives null.
        if (depth == 0 && (IsCellRecord(t) || IsEndRecord(t))) return r;
        if (IsBeginRecord(t)) ++depth;
        if (IsEndRecord(t)) --depth;
    }
    return nullptr;
}

}  // namespace

// Works in two ways. With row_out or column_out it stores the position and returns null, so null
// is no sign of failure there; without them it returns the last record of the generated cell. When
// no row and table are found, the outputs are not written.
record_storage* FindRelevantTableCell(Node* cell, HTMLImportContext* context, BYTE* row_out, BYTE* column_out,
                                      DWORD skip_tab_rows, DWORD skip_caption_rows) {
    Node *row = nullptr, *table = nullptr;
    if (!cell || !RowAndTable(cell, &row, &table)) return nullptr;
    BYTE row_index = 0;
    for (Node* n = row->parent->content; n && n != row; n = n->next) {
        if (!Is(n, tag_tr)) continue;
        if (skip_tab_rows && IsTabRow(context, n, nullptr, nullptr)) continue;
        if (skip_caption_rows && IsCaptionRow(context, n, nullptr, nullptr)) continue;
        ++row_index;
    }
    // A row node, rather than a cell, is looked up with column 1 and spans of 1.
    BYTE column = 1;
    BYTE colspan = 1, rowspan = 1;
    if (IsCell(cell)) {
        column = 0;
        Node* n = row->content;
        for (; n && n != cell; n = n->next)
            if (IsCell(n)) {
                const BYTE span = LowByte(FindAttrValuePtr(n, "colspan"));
                // The column is the sum of the spans before the cell: after cells with colspan 2
                // and none, it is 3.
                column = (BYTE)(column + (span ? span : 1));
            }
        if (!n) return nullptr;
        colspan = LowByte(FindAttrValuePtr(cell, "colspan"));
        rowspan = LowByte(FindAttrValuePtr(cell, "rowspan"));
    }
    table_level_state* level = TableLevel(context, context ? context->table_level : 0);
    if (level) {
        // Positions held by a span that did not start there push the cell right. The limit moves
        // with column, so positions reached by the shift are examined too: column 1 with position
        // 0 held becomes 2, and position 2 is then checked as well.
        for (int p = 0; p <= column && p < IMPORT_GRID_COLUMNS; ++p) {
            const WORD flags = level->grid.cell_flags[row_index][p];
            if (!(flags & GRID_SPAN_ORIGIN) && ((flags & GRID_SPAN_UPPER_ROW) || level->grid.rowspan[row_index][p] > 1))
                ++column;
        }
    }
    // Moves to the last position the cell covers: column 2 with colspan 3 becomes 4, row 1 with
    // rowspan 2 becomes 2. A span of 0 changes nothing.
    if (colspan) column = (BYTE)(column + colspan - 1);
    if (rowspan) row_index = (BYTE)(row_index + rowspan - 1);
    if (row_out || column_out) {
        if (row_out) *row_out = row_index;
        if (column_out) *column_out = column;
        return nullptr;
    }
    /* The level's index of generated cells when this is its table. */
    if (level && level->table == table && row_index < level->rows && column < level->columns &&
        level->cells.size() == (size_t)level->rows * level->columns) {
        record_storage* found = level->cells[(size_t)row_index * level->columns + column];
        return found ? LastOfCell(found) : nullptr;
    }
    // Otherwise the table's records are searched. Depth 1 is the table itself, so cells of nested
    // tables are not compared, and its own end record stops the search.
    int depth = 0;
    for (record_storage* r = TableStart(context, table); r; r = r->next) {
        const WORD t = r->record_type;
        if (IsBeginRecord(t)) ++depth;
        if (IsEndRecord(t) && --depth <= 0) break;
        if (depth == 1 && IsCellRecord(t) && r->record_length >= 4 && (BYTE)r->data[2] == row_index &&
            (BYTE)r->data[3] == column)
            return LastOfCell(r);
    }
    return nullptr;
}
