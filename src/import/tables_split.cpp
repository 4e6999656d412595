/* Tables beyond what rich text holds in one table (more than 255 rows or
 * more than 64 columns) become consecutive tables within those limits, so
 * that every row and cell keeps its place in a grid: the rows after the
 * first 255 (cut where no row span crosses, when there is such a place)
 * move to a table of their own after it, and the cells beyond the 64th
 * column to a table between the two. Each new table is split again when
 * the walk reaches it. */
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

/* The first row of the rows after the first kMaxRows: the last place at
 * or before that where no row span of the rows above reaches past it; no
 * such place in the second half cuts the spans there instead. */
size_t RowCut(const std::vector<Node*>& rows) {
    std::vector<size_t> reach(kMaxRows, 0);
    size_t furthest = 0;
    for (size_t r = 0; r < kMaxRows; ++r) {
        for (Node* c = rows[r]->content; c; c = c->next)
            if (IsCell(c)) furthest = std::max(furthest, r + Span(c, "rowspan"));
        reach[r] = furthest; /* rows [0, r] reach up to this row count */
    }
    for (size_t cut = kMaxRows; cut >= kMaxRows / 2; --cut)
        if (reach[cut - 1] <= cut) return cut;
    for (size_t r = 0; r < kMaxRows; ++r)
        for (Node* c = rows[r]->content; c; c = c->next)
            if (IsCell(c) && r + Span(c, "rowspan") > kMaxRows) SetSpan(c, "rowspan", kMaxRows - r);
    return kMaxRows;
}

bool SplitRows(Node* table, const std::vector<Node*>& rows) {
    const size_t cut = RowCut(rows);
    Node* rest = EmptyCopy(table);
    if (!rest) return false;
    for (size_t r = cut; r < rows.size(); ++r) {
        RemoveNode(rows[r]);
        InsertNodeAtEnd(rest, rows[r]);
    }
    InsertNodeAfterElement(table, rest);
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

/* What one row gives the table beside: its cells beyond the edge, and the
 * part of a cell that crosses the edge (kept empty there, so the cells after
 * it stay in their columns). */
struct beside_row {
    std::vector<Node*> cells;
    size_t lead_wide = 0, lead_tall = 1;
    bool covered = false; /* a span from above stands in its first column */
};

/* The cells whose grid column is beyond the first kMaxColumns move, row by
 * row, to a table after this one; a cell that crosses that edge ends at it. */
bool SplitColumns(Node* table, const std::vector<Node*>& rows) {
    std::vector<beside_row> beside_rows(rows.size());
    std::vector<size_t> covered;  /* per grid column: rows still covered from above */
    bool any = false;
    for (size_t r = 0; r < rows.size(); ++r) {
        beside_rows[r].covered = covered.size() > kMaxColumns && covered[kMaxColumns];
        size_t column = 0;
        for (Node* c = rows[r]->content; c; c = c->next) {
            if (!IsCell(c)) continue;
            while (column < covered.size() && covered[column]) ++column;
            const size_t wide = Span(c, "colspan"), tall = Span(c, "rowspan");
            if (covered.size() < column + wide) covered.resize(column + wide, 0);
            for (size_t k = column; k < column + wide; ++k) covered[k] = std::max(covered[k], tall);
            if (column >= kMaxColumns) {
                beside_rows[r].cells.push_back(c);
                any = true;
            } else if (column + wide > kMaxColumns) {
                SetSpan(c, "colspan", kMaxColumns - column);
                beside_rows[r].lead_wide = column + wide - kMaxColumns;
                beside_rows[r].lead_tall = tall;
                any = true;
            }
            column += wide;
        }
        for (size_t& left : covered)
            if (left) --left;
    }
    if (!any) return true;
    /* Every node made before any cell moves: without memory nothing moved. */
    Node* beside = EmptyCopy(table);
    if (!beside) return false;
    std::vector<Node*> made(rows.size(), nullptr);
    for (size_t r = 0; r < rows.size(); ++r) {
        const beside_row& from = beside_rows[r];
        Node* row = EmptyCopy(rows[r]);
        if (!row) {
            FreeNode(beside);
            return false;
        }
        InsertNodeAtEnd(beside, row);
        made[r] = row;
        /* A row with nothing beyond the edge keeps its place with an empty cell. */
        const size_t lead = from.lead_wide ? from.lead_wide : (from.cells.empty() && !from.covered ? 1 : 0);
        if (!lead) continue;
        Node* filler = EmptyCell(rows[r], lead, from.lead_wide ? from.lead_tall : 1);
        if (!filler) {
            FreeNode(beside);
            return false;
        }
        InsertNodeAtEnd(row, filler);
    }
    for (size_t r = 0; r < rows.size(); ++r)
        for (Node* cell : beside_rows[r].cells) {
            RemoveNode(cell);
            InsertNodeAtEnd(made[r], cell);
        }
    InsertNodeAfterElement(table, beside);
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
