/* Tables beyond what rich text holds in one table (more than 255 rows or
 * more than 64 columns) become consecutive tables within those limits, so
 * that every row and cell keeps its place in a grid: the rows after the
 * first 255 (cut where no row span crosses, when there is such a place)
 * move to tables of their own after it, and the cells beyond the 64th
 * column to tables of 64 columns each between them, all in one pass. A
 * new table of rows is split into columns when the walk reaches it. */
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <vadav/env.h>

#include "import/queries.h"
#include "import/tables.h"
#include "session/session.h"

namespace {

constexpr size_t kMaxRows = IMPORT_GRID_ROWS - 1;
constexpr size_t kMaxColumns = IMPORT_GRID_COLUMNS;
/* Spans beyond this are read as this (no grid grows past it). */
constexpr long kMaxSpan = 4096;

bool IsElement(const Node* n, const char* name) {
    return n && (n->type == StartTag || n->type == StartEndTag) && n->element && strcasecmp(n->element, name) == 0;
}
bool IsCell(const Node* n) { return IsElement(n, "td") || IsElement(n, "th"); }
bool IsGroup(const Node* n) { return IsElement(n, "thead") || IsElement(n, "tbody") || IsElement(n, "tfoot"); }

size_t Span(Node* cell, const char* name) {
    const char* value = FindAttrValuePtr(cell, name);
    const long n = value ? std::strtol(value, nullptr, 10) : 1;
    return n < 1 ? 1 : size_t(std::min(n, kMaxSpan));
}

/* A span of 1 is written as none. */
void SetSpan(Node* cell, const char* name, size_t value) {
    if (AttVal* old = GetAttrByName(cell, name)) RemoveAttribute(cell, old);
    if (value > 1) AddAttribute(cell, name, std::to_string(value).c_str());
}

/* The table's rows in order: its own and those of its row groups. */
std::vector<Node*> Rows(Node* table) {
    std::vector<Node*> rows;
    for (Node* n = table->content; n; n = n->next) {
        if (IsElement(n, "tr")) rows.push_back(n);
        if (IsGroup(n))
            for (Node* r = n->content; r; r = r->next)
                if (IsElement(r, "tr")) rows.push_back(r);
    }
    return rows;
}

/* An empty element of the same name and attributes; null without memory. */
Node* EmptyCopy(const Node* element) {
    Node* copy = NewNode();
    if (!copy) return nullptr;
    copy->element = strdup(element->element);
    copy->type = StartTag;
    copy->tag = element->tag;
    copy->was = element->was;
    copy->start = element->start;
    copy->end = element->start;
    copy->closed = 1;
    bool ok = copy->element != nullptr;
    for (const AttVal* a = element->attributes; ok && a; a = a->next)
        if (a->attribute) ok = AddAttribute(copy, a->attribute, a->value) != 0;
    if (!ok) {
        FreeNode(copy);
        return nullptr;
    }
    return copy;
}

/* The first row after rows[from] of the next kMaxRows: the last place at
 * or before that where no row span of the rows above reaches past it; no
 * such place in the second half cuts the spans there instead. */
size_t RowCut(const std::vector<Node*>& rows, size_t from) {
    std::vector<size_t> reach(kMaxRows, 0);
    size_t furthest = 0;
    for (size_t r = 0; r < kMaxRows; ++r) {
        for (Node* c = rows[from + r]->content; c; c = c->next)
            if (IsCell(c)) furthest = std::max(furthest, r + Span(c, "rowspan"));
        reach[r] = furthest; /* rows [0, r] reach up to this row count */
    }
    for (size_t cut = kMaxRows; cut >= kMaxRows / 2; --cut)
        if (reach[cut - 1] <= cut) return from + cut;
    for (size_t r = 0; r < kMaxRows; ++r)
        for (Node* c = rows[from + r]->content; c; c = c->next)
            if (IsCell(c) && r + Span(c, "rowspan") > kMaxRows) SetSpan(c, "rowspan", kMaxRows - r);
    return from + kMaxRows;
}

/* The rows after the first kMaxRows move to tables of their own, each of at
 * most kMaxRows, in one pass (a table split one part at a time would be
 * read again for every part). */
bool SplitRows(Node* table, const std::vector<Node*>& rows) {
    std::vector<size_t> cuts;
    for (size_t from = 0; rows.size() - from > kMaxRows;) cuts.push_back(from = RowCut(rows, from));
    Node* after = table;
    for (size_t k = 0; k < cuts.size(); ++k) {
        Node* part = EmptyCopy(table);
        if (!part) return false;
        const size_t end = k + 1 < cuts.size() ? cuts[k + 1] : rows.size();
        for (size_t r = cuts[k]; r < end; ++r) {
            RemoveNode(rows[r]);
            InsertNodeAtEnd(part, rows[r]);
        }
        InsertNodeAfterElement(after, part);
        after = part;
    }
    return true;
}

/* An empty cell of the spans given (1 is none); null without memory. */
Node* EmptyCell(const Node* like, size_t wide, size_t tall) {
    Node* cell = NewNode();
    if (!cell) return nullptr;
    cell->element = strdup("td");
    cell->type = StartTag;
    cell->tag = tag_td;
    cell->start = cell->end = like->start;
    cell->closed = 1;
    if (!cell->element) {
        FreeNode(cell);
        return nullptr;
    }
    SetSpan(cell, "colspan", wide);
    SetSpan(cell, "rowspan", tall);
    return cell;
}

/* What one row gives one table beside: its cells in that table's columns,
 * and the part of a cell from the columns before that crosses into them
 * (kept empty there, so the cells after it stay in their columns). */
struct beside_row {
    std::vector<Node*> cells;
    size_t lead_wide = 0, lead_tall = 1;
    bool covered = false; /* a span from above stands in its first column */
};

/* Grid positions of the tables beside beyond which a table is converted as
 * it stands, unsplit: rows by tables of a very wide row would be more nodes
 * than the page had bytes. */
constexpr size_t kMaxBesidePositions = 1u << 20;

/* The cells whose grid column is beyond the first kMaxColumns move, row by
 * row, to tables after this one of kMaxColumns columns each; a cell that
 * crosses an edge ends at it. */
bool SplitColumns(Node* table, const std::vector<Node*>& rows) {
    /* What each row gives each table beside, and how many tables it takes. */
    size_t tables = 0;
    std::vector<std::vector<beside_row>> beside(rows.size());
    std::vector<size_t> covered;  /* per grid column: rows still covered from above */
    bool any = false;
    for (size_t r = 0; r < rows.size(); ++r) {
        std::vector<beside_row>& mine = beside[r];
        auto at = [&](size_t k) -> beside_row& {
            if (mine.size() < k) mine.resize(k);
            return mine[k - 1];
        };
        for (size_t k = 1; k * kMaxColumns < covered.size(); ++k)
            if (covered[k * kMaxColumns]) at(k).covered = true;
        size_t column = 0;
        for (Node* c = rows[r]->content; c; c = c->next) {
            if (!IsCell(c)) continue;
            while (column < covered.size() && covered[column]) ++column;
            const size_t wide = Span(c, "colspan"), tall = Span(c, "rowspan");
            if (covered.size() < column + wide) covered.resize(column + wide, 0);
            for (size_t k = column; k < column + wide; ++k) covered[k] = std::max(covered[k], tall);
            const size_t k = column / kMaxColumns, edge = (k + 1) * kMaxColumns;
            if (k) at(k).cells.push_back(c);
            if (column + wide > edge) {
                SetSpan(c, "colspan", edge - column);
                /* The rest of the cell, empty, in each table it reaches. */
                for (size_t from = edge; from < column + wide; from += kMaxColumns) {
                    beside_row& part = at(from / kMaxColumns);
                    part.lead_wide = std::min(column + wide - from, kMaxColumns);
                    part.lead_tall = tall;
                }
            }
            any = any || k || column + wide > edge;
            column += wide;
            tables = std::max(tables, mine.size());
        }
        for (size_t& left : covered)
            if (left) --left;
    }
    if (!any) return true;
    if (tables * rows.size() > kMaxBesidePositions) return false;
    /* Every node made before any cell moves: without memory nothing moved. */
    std::vector<Node*> made;  /* per table beside, its rows */
    std::vector<Node*> parts;
    auto drop = [&]() {
        for (Node* part : parts) FreeNode(part);
        return false;
    };
    for (size_t k = 1; k <= tables; ++k) {
        Node* part = EmptyCopy(table);
        if (!part) return drop();
        parts.push_back(part);
        for (size_t r = 0; r < rows.size(); ++r) {
            static const beside_row kNothing;
            const beside_row& from = k <= beside[r].size() ? beside[r][k - 1] : kNothing;
            Node* row = EmptyCopy(rows[r]);
            if (!row) return drop();
            InsertNodeAtEnd(part, row);
            made.push_back(row);
            /* A row with nothing in this table keeps its place with an empty cell. */
            const size_t lead = from.lead_wide ? from.lead_wide : (from.cells.empty() && !from.covered ? 1 : 0);
            if (!lead) continue;
            Node* filler = EmptyCell(rows[r], lead, from.lead_wide ? from.lead_tall : 1);
            if (!filler) return drop();
            InsertNodeAtEnd(row, filler);
        }
    }
    Node* after = table;
    for (size_t k = 1; k <= tables; ++k) {
        for (size_t r = 0; r < rows.size(); ++r) {
            if (k > beside[r].size()) continue;
            for (Node* cell : beside[r][k - 1].cells) {
                RemoveNode(cell);
                InsertNodeAtEnd(made[(k - 1) * rows.size() + r], cell);
            }
        }
        InsertNodeAfterElement(after, parts[k - 1]);
        after = parts[k - 1];
    }
    return true;
}

}  // namespace

bool SplitOversizedTable(HTMLImportContext* context, Node* table) {
    if (!context || !IsElement(table, "table")) return false;
    const std::vector<Node*> rows = Rows(table);
    if (rows.empty()) return false;
    const bool tall = rows.size() > kMaxRows;
    if (tall && !SplitRows(table, rows)) return false;
    const std::vector<Node*> kept = tall ? Rows(table) : rows;
    if (!SplitColumns(table, kept)) return false;
    if (debug_level.load() >= 1)
        AddInLogMessageText("HTML import: a table of %lu rows is split into tables of at most %d rows and %d columns", 0,
                            (unsigned long)rows.size(), int(kMaxRows), int(kMaxColumns));
    return true;
}
