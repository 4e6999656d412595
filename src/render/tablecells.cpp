/* Walking the cells of a table: next and previous cells of the same table
 * (nested tables skipped), the table's end, the cell that displays a
 * covered one, rows and spans, neighbours' borders, header cells, fixed
 * columns and tables whose every paragraph is hidden. */
#include "base/bytes.h"
#include "render/render_internal.h"

namespace {

/* Table cell fields (offsets from the record's header). */
constexpr size_t kRow = 2;
// Row and column are single bytes, as are the two spans. For a spanning cell they give the
// bottom-right position of its span, which is what the corner arithmetic below builds on.
constexpr size_t kColumn = 3;
constexpr size_t kBorder = 10;
constexpr size_t kCellFlags = 11;
constexpr size_t kBorderWord = 12;
constexpr size_t kRowSpan = 14;
constexpr size_t kColumnSpan = 15;
constexpr BYTE kUsesBorderWord = 0x2;
constexpr BYTE kCoveredH = 0x4;
constexpr BYTE kCoveredV = 0x8;

bool IsBegin(const record_storage* r) {
    return r->record_type == SIG_CD_TABLEBEGIN || r->record_type == SIG_CD_NESTEDTABLEBEGIN;
}
// Accepts null, unlike the begin and end tests, so callers can hand in an argument or the result
// of a walk without a check of their own.
bool IsCell(const record_storage* r) {
    return r && (r->record_type == SIG_CD_TABLECELL || r->record_type == SIG_CD_NESTEDTABLECELL);
}
bool IsEnd(const record_storage* r) {
    return r->record_type == SIG_CD_TABLEEND || r->record_type == SIG_CD_NESTEDTABLEEND;
}

struct Cell {
    // Spans default to 1, not 0: a cell without span fields then has itself as its corner.
    int row = 0, column = 0, rowSpan = 1, columnSpan = 1;
    BYTE flags = 0, border = 0;
    WORD borderWord = 0;
};

Cell Read(const record_storage* r) {
    ByteView d(r->data, r->record_length);
    Cell c;
    c.row = d.U8Or(kRow, 0);
    c.column = d.U8Or(kColumn, 0);
    c.border = d.U8Or(kBorder, 0);
    c.flags = d.U8Or(kCellFlags, 0);
    c.borderWord = d.U16Or(kBorderWord, 0);
    c.rowSpan = d.U8Or(kRowSpan, 1);
    c.columnSpan = d.U8Or(kColumnSpan, 1);
    return c;
}

bool Covered(const Cell& c) { return c.flags & (kCoveredH | kCoveredV); }

/* The top-left corner of a spanning cell's span. */
bool CornerIs(const Cell& span, const Cell& cell) {
    // The span's record holds the last row and column it covers. A record at row 4, column 3 with
    // rowSpan 3 and columnSpan 2 has its corner at row 4+1-3 = 2, column 3+1-2 = 2.
    return span.row + 1 - span.rowSpan == cell.row && span.column + 1 - span.columnSpan == cell.column;
}

/* A cell's border width on one side (mask 0x000F left, 0x00F0 right,
 * 0x0F00 top, 0xF000 bottom): from the border word, or from the 2-bit
 * fields of the border byte. */
WORD SideBorder(const Cell& c, WORD side) {
    int shift = side == 0x000F ? 0 : side == 0x00F0 ? 1 : side == 0x0F00 ? 2 : 3;
    // The shift counts fields, 4 bits wide in the word and 2 in the byte. For the top side it is
    // 2, so word 0x1234 gives (0x1234 >> 8) & 0xF = 2, and border byte 0xE4 gives (0xE4 >> 4) & 3
    // = 2.
    if (c.flags & kUsesBorderWord) return (c.borderWord >> (4 * shift)) & 0xF;
    return (c.border >> (2 * shift)) & 0x3;
}

}  // namespace

// After the last cell this returns the table's end record, not null, so callers must test the
// result with IsCell. Null means that the records ran out. Given a table's begin record, it finds
// the first cell, as the walk starts behind it.
record_storage* FindNextTableCell(const xml_properties_info*, record_storage* cell) {
    if (!cell) return nullptr;
    int depth = 0;
    for (record_storage* r = cell->next; r; r = r->next) {
        if (IsBegin(r)) {
            depth++;
        } else if (IsEnd(r)) {
            if (depth == 0) return r;
            depth--;
        } else if (depth == 0 && IsCell(r)) {
            return r;
        }
    }
    return nullptr;
}

// The mirror of the forward walk: before the first cell it returns the table's begin record. A
// nonzero endAllowed lets the walk start from an end record, which gives the table's last cell.
// Any other start that is not a cell gives null.
record_storage* FindPreviousTableCell(const xml_properties_info*, record_storage* record, DWORD endAllowed) {
    if (!record || !(IsCell(record) || (endAllowed && IsEnd(record)))) return nullptr;
    int depth = 0;
    for (record_storage* r = record->prev; r; r = r->prev) {
        if (IsEnd(r)) {
            depth++;
        } else if (IsBegin(r)) {
            if (depth == 0) return r;
            depth--;
        } else if (depth == 0 && IsCell(r)) {
            return r;
        }
    }
    return nullptr;
}

// An end record passed in is returned as it is. Ends of nested tables do not turn up here, because
// the step from cell to cell jumps over them.
record_storage* FindEndOfTable(const xml_properties_info* ctx, record_storage* record) {
    for (record_storage* r = record; r; r = FindNextTableCell(ctx, r))
        if (IsEnd(r)) return r;
    return nullptr;
}

// An uncovered cell displays itself. For a covered one the search goes forward, since a span's
// record stands at its bottom-right position, behind its corner. Only the covered cell at the
// corner finds the span; the other cells under it get null, so callers must allow for that.
record_storage* FindDisplayedTableCell(const xml_properties_info* ctx, record_storage* cell) {
    if (!IsCell(cell)) return nullptr;
    Cell c = Read(cell);
    if (!Covered(c)) return cell;
    for (record_storage* r = FindNextTableCell(ctx, cell); r && IsCell(r); r = FindNextTableCell(ctx, r)) {
        Cell s = Read(r);
        if ((s.rowSpan > 1 || s.columnSpan >= 2) && CornerIs(s, c)) return r;
    }
    return nullptr;
}

BOOL CellStartsSpan(const xml_properties_info*, record_storage* cell, record_storage* span) {
    if (!IsCell(cell) || !IsCell(span)) return FALSE;
    Cell s = Read(span);
    // A plain cell starts itself and nothing else; this case is settled before the corner test,
    // which is meant for real spans.
    if (cell == span && s.rowSpan == 1 && s.columnSpan == 1) return TRUE;
    if (s.rowSpan < 2 && s.columnSpan < 2) return FALSE;
    return CornerIs(s, Read(cell));
}

// Walks back from the cell towards the row's beginning and looks for something already shown in
// this row. A row whose earlier positions are merely covered has not begun yet, so a cell in
// column 2 can still be the one that starts it.
BOOL CellStartsRow(const xml_properties_info* ctx, record_storage* cell) {
    if (!IsCell(cell)) return FALSE;
    Cell c = Read(cell);
    if (c.column == 0) return TRUE;
    for (record_storage* p = FindPreviousTableCell(ctx, cell, 0); p && IsCell(p);
         p = FindPreviousTableCell(ctx, p, 0)) {
        Cell pc = Read(p);
        // The previous row was reached and nothing before the cell had begun this one.
        if (pc.row < c.row) return TRUE;
        if (pc.flags & kCoveredV) {
            record_storage* shown = FindDisplayedTableCell(ctx, p);
            if (shown) {
                Cell d = Read(shown);
                if (d.row + d.rowSpan - 1 == pc.row && d.column + d.columnSpan - 1 == pc.column) return FALSE;
            }
        }
        /* A span shown from an earlier position of this row began the row
         * (its record, stored at its last row, comes later). */
        if (Covered(pc) && pc.row == c.row) {
            record_storage* shown = FindDisplayedTableCell(ctx, p);
            if (shown && CornerIs(Read(shown), pc)) return FALSE;
        }
        if (pc.rowSpan > 1 && pc.column + pc.columnSpan - 1 < c.column) continue;
        // An ordinary visible cell stands earlier in the row, so the row is already open.
        if (!Covered(pc) && pc.rowSpan == 1) return FALSE;
        if (pc.column != 0 && pc.columnSpan > 1 && pc.rowSpan < 2) return FALSE;
    }
    return TRUE;
}

// TRUE needs a covered cell in column 0 and a walk that reaches a later row without meeting a span
// shown in this one. If the table's end comes first the answer is FALSE, so the last row is not
// reported.
BOOL AllRowCellsInvisible(const xml_properties_info* ctx, record_storage* cell) {
    if (!IsCell(cell)) return FALSE;
    Cell c = Read(cell);
    if (c.column != 0 || !Covered(c)) return FALSE;
    // The candidate is a cell covered horizontally but not vertically: the possible corner of a
    // span lying in this row. A later span record whose corner it is proves that the row shows
    // something.
    bool haveCandidate = (c.flags & kCoveredH) && !(c.flags & kCoveredV);
    Cell candidate = c;
    for (record_storage* r = FindNextTableCell(ctx, cell); r; r = FindNextTableCell(ctx, r)) {
        if (!IsCell(r)) return FALSE;
        Cell x = Read(r);
        if (x.row > c.row) return TRUE;
        if (!haveCandidate && (x.flags & kCoveredH) && !(x.flags & kCoveredV)) {
            haveCandidate = true;
            candidate = x;
        }
        if (x.rowSpan > 1 || x.columnSpan >= 2) {
            if (!haveCandidate || CornerIs(x, candidate)) return FALSE;
        }
        // This column span belongs to another corner, so the old candidate is done with; the next
        // cell covered only horizontally takes its place.
        if (x.columnSpan > 1) haveCandidate = false;
    }
    return FALSE;
}

// TRUE means there is nothing to reconcile: equal borders, but also no neighbour, an unknown side
// or a record that is no cell. Only a neighbour whose facing border differs gives FALSE, and then
// its width goes to result if that is not null.
BOOL AdjacentTableCellMatches(const xml_properties_info* ctx, record_storage* cell, WORD side, WORD value,
                              WORD* result, DWORD useDisplayed) {
    if (!IsCell(cell)) return TRUE;
    if (side != 0x000F && side != 0x00F0 && side != 0x0F00 && side != 0xF000) return TRUE;
    Cell c = Read(cell);
    // The left and top edges show in the cell's own position. The right and bottom edges do not;
    // there the walk finds out by reaching the table's end or another row.
    if ((side == 0x000F && c.column == 0) || (side == 0x0F00 && c.row == 0)) return TRUE;
    const bool forward = side == 0x00F0 || side == 0xF000;
    const bool sameRow = side == 0x00F0 || side == 0x000F;
    record_storage* neighbour = nullptr;
    int depth = 0;
    for (record_storage* r = forward ? cell->next : cell->prev; r; r = forward ? r->next : r->prev) {
        // Walking backwards, a nested table is entered through its end record and left through its
        // begin record, so the two swap roles.
        bool opens = forward ? IsBegin(r) : IsEnd(r);
        bool closes = forward ? IsEnd(r) : IsBegin(r);
        if (opens) {
            depth++;
            continue;
        }
        if (closes) {
            if (depth == 0) return TRUE;
            depth--;
            continue;
        }
        if (depth > 0 || !IsCell(r)) continue;
        Cell n = Read(r);
        if (sameRow) {
            // Cells of one row stand together, so a change of row means there is no neighbour on
            // that side. For top and bottom the walk goes on across rows: below row 2, column 1 it
            // looks for row 3, column 1.
            if (n.row != c.row) return TRUE;
            if (n.column == c.column + (forward ? 1 : -1)) {
                neighbour = r;
                break;
            }
        } else if (n.column == c.column && n.row == c.row + (forward ? 1 : -1)) {
            neighbour = r;
            break;
        }
    }
    if (!neighbour) return TRUE;
    if (useDisplayed && Covered(Read(neighbour))) {
        record_storage* shown = FindDisplayedTableCell(ctx, neighbour);
        // A covered neighbour that is not its span's corner has no displayed cell to be found; its
        // own border is then compared.
        if (shown) neighbour = shown;
    }
    // The shared edge is the opposite side of the neighbour: the right side of this cell meets the
    // left side of the next.
    WORD facing = side == 0x000F ? 0x00F0 : side == 0x00F0 ? 0x000F : side == 0x0F00 ? 0xF000 : 0x0F00;
    WORD border = SideBorder(Read(neighbour), facing);
    if (border == value) return TRUE;
    if (result) *result = border;
    return FALSE;
}

// Start it behind the cell's own record, since a cell or table end met outside nested tables
// finishes the search with 0. The result is the whole flag entry, not just 0 or 1.
DWORD CellIsHeader(const record_storage* record) {
    int depth = 0;
    for (const record_storage* r = record; r; r = r->next) {
        if (IsBegin(r)) {
            if (depth < 9) depth++;
        } else if (IsEnd(r)) {
            if (depth == 0) return 0;
            depth--;
        } else if (depth == 0 && IsCell(r)) {
            return 0;
        } else if (depth == 0 && r->record_type == 87) {
            /* the cell's own data flags: a header of a table nested in the
             * cell does not make the cell a header */
            ByteView d(r->data, r->record_length);
            if (d.U16Or(4, 0) != SIG_CD_PABREFERENCE) continue;
            WORD count = d.U16Or(2, 0);
            for (WORD i = 0; i < count; i++) {
                DWORD entry = 0;
                // The entries are 4 bytes each from offset 12, so entry 2 is read at 20. The
                // stored count may promise more than the record holds; the first entry that cannot
                // be read ends the loop.
                if (d.U32(12 + 4 * (size_t)i, &entry) != kOK) break;
                if (entry & 0x3) return entry;
            }
        }
    }
    return 0;
}

BOOL AllColumnsFixedInPretable(const char* data, DWORD size) {
    if (!data) return FALSE;
    ByteView d(data, size);
    BYTE columns = d.U8Or(9, 0);
    DWORD words[2] = {d.U32Or(12, 0), d.U32Or(16, 0)};
    // One bit per column, 32 to a word: column 35 is bit 3 of the second word. Columns from 64 on
    // have no bit and are not asked about; a count of 0 gives TRUE.
    for (int column = 0; column < columns && column < 64; column++)
        if (!(words[column / 32] & (1u << (column % 32)))) return FALSE;
    return TRUE;
}

// On TRUE the caller's record is moved behind the table's end, or to null if no end was found; on
// FALSE it stays where it was. Paragraphs in nested tables count too, and a table without
// paragraph references passes as hidden.
BOOL TableAllHidden(xml_properties_info* ctx, record_storage** record) {
    if (!record || !*record || !(ctx->render_flags_2 & RF2_RESPECT_HIDDEN)) return FALSE;
    int depth = 0;
    record_storage* r = *record;
    for (; r; r = r->next) {
        if (IsBegin(r)) {
            depth++;
            continue;
        }
        if (IsEnd(r)) {
            if (--depth < 1) break;
            continue;
        }
        if (r->record_type != SIG_CD_PABREFERENCE) continue;
        WORD mapped = ConvertPABIDToMapping(ctx, ByteView(r->data, r->record_length).U16Or(2, 0));
        if (PABIDIsHidden(ctx, mapped)) continue;
        // The first visible paragraph decides. The index of its latest definition as of the
        // current record is left in the context before returning.
        if (ctx->current_record) {
            const int i = LatestDefinitionWithId(ctx, mapped, ctx->current_record->sequence);
            if (i >= 0) ctx->pab_node_mark = (WORD)i;
        }
        return FALSE;
    }
    *record = r ? r->next : nullptr;
    return TRUE;
}
