/* The per-level table state of an import: the span grid a table's cells
 * are placed on, the column widths from col elements and cells, and the
 * neighbouring cells whose shared edges the cell borders read. */
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "base/heap.h"
#include "base/numbers.h"
#include "base/sanitizer.h"
#include "import/css.h"
#include "import/queries.h"
#include "import/styles.h"
#include "import/tables.h"
#include "session/html_tags.h"
#include "session/session.h"

namespace {

void ClearGrid(table_grid& g);

/* Level states an import let go of, kept for the thread's next imports: a
 * state holds a 64 KB span grid that a new one zeroes whole (and, new to the
 * process, faults in page by page), where a kept one clears only the rows it
 * wrote. Poisoned while kept, so that a use after the import is still seen;
 * so a kept one owns no other block (the leak checker reads no pointer in
 * poisoned memory). */
struct spare_levels {
    static const int kKept = 2;
    table_level_state* kept[kKept] = {};
    int count = 0;
    // A kept state has to be unpoisoned before it is deleted, because its destructor touches the
    // memory.
    ~spare_levels() {
        while (count) {
            table_level_state* level = kept[--count];
            TOLVO_UNPOISON(level, sizeof *level);
            delete level;
        }
    }
};
// One store per thread, so taking and returning states needs no lock.
thread_local spare_levels spare_levels_;

table_level_state* NewLevel() {
    // Takes the state kept last and lifts its poisoning before anyone reads it. A new one is made
    // when the store is empty.
    spare_levels& spares = spare_levels_;
    if (!spares.count) return new (kCounted) table_level_state();
    table_level_state* level = spares.kept[--spares.count];
    TOLVO_UNPOISON(level, sizeof *level);
    return level;
}

/* Every member as a new state has it; the grid holds zeros beyond the rows
 * it was written in. */
void ResetLevel(table_level_state* level) {
    // A member added to table_level_state has to be reset here too, or a reused state would carry
    // its value into the next import.
    ClearGrid(level->grid);
    level->tab = level->caption = level->click = 0;
    level->pabid = 0;
    level->end = nullptr;
    level->table_width = 0;
    std::memset(level->column_widths, 0, sizeof level->column_widths);
    level->table = nullptr;
    level->rows = level->columns = 0;
    // The swap gives the vector's buffer back, where clear() would hold on to it and break the
    // rule that a kept state owns no other block.
    std::vector<record_storage*>().swap(level->cells);
}

void FreeLevel(table_level_state* level) {
    spare_levels& spares = spare_levels_;
    if (!level) return;
    if (spares.count == spare_levels::kKept) {
        delete level;
        return;
    }
    // Resetting writes to the state, so it must come before the poisoning.
    ResetLevel(level);
    TOLVO_POISON(level, sizeof *level);
    spares.kept[spares.count++] = level;
}

}  // namespace

// Creates the tables on first use and hands back the same object afterwards. ReleaseImportTables
// frees it and sets the pointer to null.
import_tables* ImportTables(HTMLImportContext* context) {
    if (!context) return nullptr;
    if (!context->tables) context->tables = new (kCounted) import_tables();
    return context->tables;
}

table_level_state* TableLevel(HTMLImportContext* context, int level) {
    // Levels count from 1, so level 1 uses slot 0. The slot is held by reference so that a newly
    // made state is stored for the next call.
    if (level < 1 || level > IMPORT_TABLE_LEVELS) return nullptr;
    import_tables* tables = ImportTables(context);
    if (!tables) return nullptr;
    table_level_state*& slot = tables->levels[level - 1];
    if (!slot) slot = NewLevel();
    return slot;
}

record_storage* TableStart(HTMLImportContext* context, const Node* table) {
    // Looks without creating: an import that has no tables yet, or a node whose start was not
    // recorded, gives null.
    if (!context || !context->tables) return nullptr;
    const auto found = context->tables->starts.find(table);
    return found == context->tables->starts.end() ? nullptr : found->second;
}

void ReleaseImportTables(HTMLImportContext* context) {
    if (!context || !context->tables) return;
    // Slots of depths that were not reached are null, which FreeLevel accepts.
    for (table_level_state* level : context->tables->levels) FreeLevel(level);
    delete context->tables;
    context->tables = nullptr;
}

namespace {

bool IsStart(const Node* n) { return n && (n->type == StartTag || n->type == StartEndTag) && n->element; }
/* A node with a tag row carries that row's name: the rows decide without
 * comparing names. */
bool Is(const Node* n, const tag_row* row) {
    if (!IsStart(n)) return false;
    return n->tag ? n->tag == row : strcasecmp(n->element, row->name) == 0;
}
bool IsCell(const Node* n) { return Is(n, tag_td) || Is(n, tag_th); }
bool IsGroup(const Node* n) {
    return Is(n, tag_tbody) || Is(n, tag_thead) || Is(n, tag_tfoot) || Is(n, tag_colgroup);
}

void ClearGrid(table_grid& g) {
    // Clears no further than used_rows, so whoever writes to the grid must raise used_rows to
    // cover the rows written. PlaceSpan does that before its first write.
    for (int r = 0; r < g.used_rows; ++r) {
        std::memset(g.colspan[r], 0, sizeof g.colspan[r]);
        std::memset(g.rowspan[r], 0, sizeof g.rowspan[r]);
        std::memset(g.cell_flags[r], 0, sizeof g.cell_flags[r]);
    }
    g.used_rows = g.used_columns = 0;
}

/* One cell with a span placed on the grid; false when it does not fit. */
bool PlaceSpan(table_grid& g, int row, int c, int colspan, int rowspan) {
    if (rowspan == 0) return colspan <= 1; /* its corner would lie in the row above */
    int shift = 0;
    // Counts the columns covered by spans from above, which push this cell to the right. If row 0
    // starts with a rowspan of 2, the first cell of row 1 finds rowspan 2 stored at column 0, so
    // shift becomes 1 and the cell lands in column 1.
    for (int p = 0; p <= c + shift && p < IMPORT_GRID_COLUMNS; ++p) {
        const WORD flags = g.cell_flags[row][p];
        if (!(flags & GRID_SPAN_ORIGIN) && ((flags & GRID_SPAN_UPPER_ROW) || g.rowspan[row][p] > 1)) ++shift;
    }
    const int col = c + shift;
    const int last_row = row + rowspan - 1, last_col = col + colspan - 1;
    // Tested before the first write, so a span that doesn't fit leaves the grid unchanged.
    if (last_row >= IMPORT_GRID_ROWS || last_col >= IMPORT_GRID_COLUMNS) return false;
    if (last_row + 1 > g.used_rows) g.used_rows = last_row + 1;
    if (last_col + 1 > g.used_columns) g.used_columns = last_col + 1;
    g.cell_flags[row][col] |= GRID_SPAN_ORIGIN;
    // The span's numbers are stored at its bottom right corner, where Cells looks for them. A 2 by
    // 2 span placed at row 0, column 0 puts both at row 1, column 1.
    g.colspan[last_row][last_col] = (BYTE)colspan;
    g.rowspan[last_row][last_col] = (BYTE)rowspan;
    for (int r = row; r <= last_row; ++r)
        for (int k = col; k <= col + colspan - 2; ++k)
            if (!(g.cell_flags[r][k] & GRID_SPAN_UPPER_ROW)) g.cell_flags[r][k] |= GRID_SPAN_LAST_ROW;
    // Runs after the marking above because it turns that mark into the upper-row one. In a 2 by 2
    // span both columns of row 0 end up as upper row, and row 1 keeps the last-row mark in column
    // 0.
    if (rowspan > 1)
        for (int r = row; r <= last_row - 1; ++r)
            for (int k = col; k <= last_col; ++k)
                g.cell_flags[r][k] = (WORD)((g.cell_flags[r][k] | GRID_SPAN_UPPER_ROW) & ~GRID_SPAN_LAST_ROW);
    return true;
}

/* A cell's span attribute as an 8-bit number; absent is `absent`. */
int SpanValue(Node* cell, const char* name, int absent) {
    const char* v = FindAttrValuePtr(cell, name);
    // Cut to 8 bits: "256" gives 0 and "-1" gives 255.
    return v ? (BYTE)atoi(v) : absent;
}

}  // namespace

bool CheckParsedRowsAndColumnsForSpans(HTMLImportContext* context, Node* first) {
    table_level_state* level = TableLevel(context, context->table_level);
    if (!level) return false;
    table_grid& g = level->grid;
    // The level may still hold the grid of an earlier table at this depth.
    ClearGrid(g);
    int row = 0;
    Node* resume = nullptr;
    for (Node* n = first; n;) {
        // Steps into a row group and notes where to go on after it. There is one such note, so
        // groups are followed one level deep.
        if (IsGroup(n) && n->content) {
            resume = n->next;
            n = n->content;
            continue;
        }
        if (Is(n, tag_tr)) {
            if (row >= IMPORT_GRID_ROWS) return false;
            int c = 0;
            for (Node* cell = n->content; cell; cell = cell->next) {
                if (!IsCell(cell)) continue;
                int colspan = SpanValue(cell, "colspan", 1);
                // A colspan of 0 counts as 1, but a rowspan of 0 is passed on as it is, and
                // PlaceSpan accepts it only with a colspan of 1.
                if (colspan == 0) colspan = 1;
                const int rowspan = SpanValue(cell, "rowspan", 1);
                if ((colspan > 1 || rowspan >= 2 || rowspan == 0) && !PlaceSpan(g, row, c, colspan, rowspan))
                    return false;
                // Counts the columns of this row's own cells. Those covered from above are added
                // in PlaceSpan.
                c += colspan;
            }
            ++row;
        }
        n = n->next;
        if (!n && resume) {
            n = resume;
            resume = nullptr;
        }
    }
    return true;
}

namespace {

/* The width value of an element: its "width" style, else its attribute. */
struct width_value {
    const char* text = nullptr;
    DWORD allocated = 0;
    width_value(HTMLImportContext* context, Node* n) {
        text = FindStyleValue(n, "width", &allocated, context->css_rules, context->css_rules_2);
        if (!text) {
            // The attribute's text belongs to the node, so the allocated size goes back to 0
            // before the destructor passes both on.
            allocated = 0;
            text = FindAttrValuePtr(n, "width");
        }
    }
    ~width_value() { FreeStyleValue(text, allocated); }
    // The text must begin with a digit, so "auto" gives no width.
    bool usable() const { return text && *text >= '0' && *text <= '9'; }
};

WORD ColumnWidth(HTMLImportContext* context, const char* v, WORD table_width, BYTE columns) {
    // A percentage is a share of the table: "25%" of 8640 gives 2160.
    if (std::strchr(v, '%')) return Saturate<WORD>((double)table_width * atof(v) / 100.0);
    return Saturate<WORD>(1440.0 * CalculatedMarginFloat(context, v, 6.0f / (float)columns));
}

}  // namespace

void FindWidthsPerTable(HTMLImportContext* context, Node* table, BYTE columns) {
    table_level_state* level = TableLevel(context, context->table_level);
    if (!level || !columns) return;
    if (columns > IMPORT_GRID_COLUMNS) columns = IMPORT_GRID_COLUMNS;
    Node* colgroup = nullptr;
    if (Is(table, tag_table))
        for (Node* n = table->content; n && !colgroup; n = n->next)
            if (Is(n, tag_colgroup)) colgroup = n;
    bool fixed;
    {
        width_value w(context, table);
        fixed = w.text && !std::strchr(w.text, '%');
    }
    bool known[IMPORT_GRID_COLUMNS] = {};
    // An even split is the fallback for columns that neither the col elements nor the cells give a
    // width.
    for (int c = 0; c < columns; ++c) level->column_widths[c] = (WORD)(level->table_width / columns);
    Node* elements[IMPORT_GRID_COLUMNS] = {};
    if (colgroup) {
        const char* span = FindAttrValuePtr(colgroup, "span");
        // A colgroup with a span and no leading col gives its own width to the columns it spans.
        // Otherwise the col elements are laid out by their spans: one with span 2 followed by a
        // plain one fills columns 0 and 1, then 2.
        if (span && (!colgroup->content || !Is(colgroup->content, tag_col))) {
            const int n = atoi(span);
            for (int c = 0; c < n && c < columns; ++c) elements[c] = colgroup;
        } else {
            int c = 0;
            for (Node* col = colgroup->content; col && c < columns; col = col->next) {
                if (!Is(col, tag_col)) continue;
                const char* s = FindAttrValuePtr(col, "span");
                int n = s ? atoi(s) : 1;
                if (n < 1) n = 1;
                for (int k = 0; k < n && c < columns; ++k) elements[c++] = col;
            }
        }
        for (int c = 0; c < columns && elements[c]; ++c) {
            width_value v(context, elements[c]);
            if (!v.text) continue;
            level->column_widths[c] = ColumnWidth(context, v.text, level->table_width, columns);
            known[c] = true;
        }
    }
    bool all = true;
    for (int c = 0; c < columns; ++c) all = all && known[c];
    // With a width for each column from the colgroup, the cells are not asked and the widths are
    // not scaled to the table.
    if (all && colgroup) return;
    bool complete = false;
    const DWORD tab = level->tab, caption = level->caption;
    for (Node* row = FindTagRecursively(table->content, "tr", nullptr, nullptr, nullptr);
         row && !complete; row = row->next) {
        if (!Is(row, tag_tr)) continue;
        if ((tab && IsTabRow(context, row, nullptr, nullptr)) || (caption && IsCaptionRow(context, row, nullptr, nullptr)))
            continue;
        complete = true;
        for (Node* cell = FindTagRecursively(row->content, "td", "th", nullptr, nullptr); cell; cell = cell->next) {
            if (!IsCell(cell)) continue;
            // Starts at 0xFF so that a cell whose position is not found ends the row at the test
            // below.
            BYTE r = 0, column = 0xFF;
            FindRelevantTableCell(cell, context, &r, &column, tab, caption);
            if (column > 63) break;
            const char* span = FindAttrValuePtr(cell, "colspan");
            // The width of a spanning cell can't be given to one column. The row is abandoned and
            // the next one tried, while widths already found are kept.
            if (span && atoi(span) > 1) {
                complete = false;
                break;
            }
            // The first width found for a column stays, whether it came from a col element or an
            // earlier row.
            if (column >= columns || known[column]) continue;
            width_value v(context, cell);
            if (!v.usable()) continue;
            level->column_widths[column] = ColumnWidth(context, v.text, level->table_width, columns);
            known[column] = true;
        }
        for (int c = 0; c < columns; ++c) complete = complete && known[c];
    }
    if (!fixed) return;
    WORD sum = 0;
    for (int c = 0; c < columns; ++c) sum = (WORD)(sum + level->column_widths[c]);
    // Stretches or shrinks the columns to a table width that is not a percentage. Columns of 1440
    // and 2880 in a table of 8640 give a ratio of 2 and become 2880 and 5760. A difference within
    // one percent is left alone, and a sum of zero is not divided by.
    const double ratio = sum ? (double)level->table_width / sum : 1.0;
    if (ratio < 0.99 || ratio > 1.01)
        for (int c = 0; c < columns; ++c) level->column_widths[c] = Saturate<WORD>(level->column_widths[c] * ratio);
}

namespace {

Node* EnclosingCell(Node* n) {
    for (; n; n = n->parent) {
        if (IsCell(n)) return n;
        // Stopping at the row keeps a node that lies between cells from being matched to a cell of
        // an outer table.
        if (Is(n, tag_tr)) return nullptr;
    }
    return nullptr;
}

/* The 1-based position of a cell among its row's cells. */
int CellPosition(Node* cell) {
    // Counts cells, not grid columns, so spans don't enter into it. With no parent the result is
    // 0, for which CellOfRow finds nothing.
    int p = 0;
    for (Node* n = cell->parent ? cell->parent->content : nullptr; n; n = n->next) {
        if (IsCell(n)) ++p;
        if (n == cell) return p;
    }
    return 0;
}

Node* CellOfRow(Node* row, int p) {
    for (Node* n = row->content; n; n = n->next)
        if (IsCell(n) && --p == 0) return n;
    return nullptr;
}

Node* Vertical(Node* cell, bool above) {
    if (!cell) return nullptr;
    Node* row = cell;
    while (row && !Is(row, tag_tr)) row = row->parent;
    Node* td = EnclosingCell(cell);
    if (!row || !td) return nullptr;
    Node* other = above ? row->prev : row->next;
    // The neighbour must be the very next or previous node, so at the edge of a row group, or
    // beside a node that is not a row, the answer is null.
    if (!Is(other, tag_tr)) return nullptr;
    Node* found = CellOfRow(other, CellPosition(td));
    return found == cell ? nullptr : found;
}

Node* Beside(Node* cell, bool right) {
    Node* td = EnclosingCell(cell);
    if (!td) return nullptr;
    Node* other = right ? td->next : td->prev;
    return IsCell(other) && other != cell ? other : nullptr;
}

}  // namespace

Node* FindTDToRight(Node* cell) { return Beside(cell, true); }
Node* FindTDToLeft(Node* cell) { return Beside(cell, false); }
Node* FindTDAbove(Node* cell) { return Vertical(cell, true); }
Node* FindTDBelow(Node* cell) { return Vertical(cell, false); }
