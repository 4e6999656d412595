/* A cell record met by the table walk: the cell displayed at its position
 * (a merged cell's record comes after the cells it covers), covered
 * positions and rows covered whole, the previous cell's closing, and at a
 * row's start the row groups and the tr element. */
#include "render/table_internal.h"

namespace {

void CloseRow(xml_properties_info* ctx) {
    PopInTable(ctx, "</td>");
    PopInTable(ctx, "</tr>");
}

// Drops the texts held for this call and returns kOK, since leaving early is a normal exit; the
// mark tells the exits apart in the debug log.
STATUS Leave(xml_properties_info* ctx, table_call& call, const char* mark) {
    if (debug_level) {
        if (call.have_attributes) AddInLogMessageText("Cleaned up html_other_buffer #%s", 0, mark);
        if (!call.caption.empty()) AddInLogMessageText("Cleaned up html_caption #%s", 0, mark);
    }
    call.attributes.clear();
    call.have_attributes = false;
    call.caption.clear();
    (void)ctx;
    return kOK;
}

/* Passes covered positions; false when the call leaves (status set). */
bool SkipCovered(xml_properties_info* ctx, table_call& call, int firstRow, const char* noNext,
                 const char* atEnd, STATUS* status) {
    record_storage* displayed = FindDisplayedTableCell(ctx, ctx->current_record);
    bool skipped = false;
    // Each turn moves current_record one cell on until it starts the span of the cell displayed
    // there. On true, current_record is where the caller goes on; on false it has already been
    // moved and *status is set, so callers must read it again.
    while (!CellStartsSpan(ctx, ctx->current_record, displayed)) {
        skipped = true;
        record_storage* next = FindNextTableCell(ctx, ctx->current_record);
        if (!next) {
            ctx->current_record = FindEndOfTable(ctx, ctx->current_record);
            *status = Leave(ctx, call, noNext);
            return false;
        }
        // A row whose positions from column 0 on were all covered still needs a tr, or rowspans
        // reaching over it would count one row too few. With firstRow 2, a next cell at row 3,
        // column 0, or the table's end, shows that row 2 is used up. The value 9999 turns this
        // off.
        if (firstRow != 9999 &&
            (IsTableEndRecord(next) || (ReadTableCell(next).column == 0 && ReadTableCell(next).row == firstRow + 1))) {
            CloseRow(ctx);
            PageAppend(ctx, "<tr></tr>");
        }
        ctx->current_record = next;
        if (IsTableEndRecord(next)) {
            *status = Leave(ctx, call, atEnd);
            return false;
        }
        if (!IsCellRecord(next)) break;
        displayed = FindDisplayedTableCell(ctx, next);
    }
    (void)skipped;
    return true;
}

void CloseCellLists(xml_properties_info* ctx) {
    render_loop_state& loop = ctx->loop;
    for (;;) {
        const bool ol = TagOnXMLStackBefore(ctx, "</ol>", "</td>", "</th>", nullptr);
        const bool ul = TagOnXMLStackBefore(ctx, "</ul>", "</td>", "</th>", nullptr);
        if (!ol && !ul) return;
        // A pop that fails must end the loop, since the same tag would be found again on the next
        // turn.
        if (!PopXMLStack(ctx, ol ? "</ol>" : "</ul>", 1, 1, 0, 0, 0)) return;
        if (loop.list_depth) loop.list_depth--;
        loop.list_stack[loop.list_depth % RENDER_LIST_LEVELS] = nullptr;
    }
}

/* The row's first cell: its IDNAME's attribute text and row-group keys. */
void ScanRowStart(table_call& call, record_storage* cell, bool fontFilter) {
    call.thead = call.tfoot = call.tbody = false;
    call.row_attributes.clear();
    ForCellContent(cell, [&](record_storage* r, int depth) {
        if (depth) return true;
        if (fontFilter && IsTextSig(Sig(r))) NoteTextFont(call, r);
        // Returning true goes on with the scan and false ends it, so the first IDNAME outside
        // nested content decides.
        if (Sig(r) != SIG_CD_CELL_IDNAME) return true;
        std::string extra = IdNameExtra(r);
        std::string v;
        if (TakeKey(extra, "RavikTHEAD=", &v)) call.thead = strcasecmp(v.c_str(), "Yes") == 0;
        if (TakeKey(extra, "RavikTFOOT=", &v)) call.tfoot = strcasecmp(v.c_str(), "Yes") == 0;
        if (TakeKey(extra, "RavikTBODY=", &v)) call.tbody = strcasecmp(v.c_str(), "Yes") == 0;
        TrimTrailingBlanks(extra);
        call.row_attributes = extra;
        return false;
    });
}

// Row groups must be settled before the tr is written: the keys are read, the previous tr is
// closed, a group is opened, and the tab or caption row goes in ahead of the row it belongs to. If
// several keys say Yes, thead wins over tfoot and tfoot over tbody.
void WriteRowStart(xml_properties_info* ctx, table_call& call, record_storage* cell) {
    const WORD level = Level(ctx);
    render_table_levels& t = ctx->loop.tables;
    const table_cell_fields c = ReadTableCell(cell);
    call.width_known = false;
    if (!ctx->auto_th_font) call.header_flag = false;
    ScanRowStart(call, cell, ctx->auto_th_font);
    if (c.row != 0) PopInTable(ctx, "</tr>");
    if (call.thead) {
        PageAppend(ctx, "<thead>");
        PushXMLStack(ctx, "</thead>");
    } else if (call.tfoot) {
        PopInTable(ctx, "</thead>");
        PageAppend(ctx, "<tfoot>");
        PushXMLStack(ctx, "</tfoot>");
    } else if (call.tbody) {
        PopInTable(ctx, "</thead>");
        PopInTable(ctx, "</tfoot>");
        PopInTable(ctx, "</tbody>");
        PageAppend(ctx, "<tbody>");
        PushXMLStack(ctx, "</tbody>");
    }
    WriteTableSpecialRow(ctx, call, cell);
    /* A row opened by a span's covered position is a header row when the span is. */
    record_storage* shown = FindDisplayedTableCell(ctx, cell);
    call.header_bits = CellIsHeader((shown ? shown : cell)->next);
    /* A row group the row's keys chose stays as chosen. Only the table's
     * leading header rows are its head: a header row below body rows stays
     * in the body, where a browser draws it, not above the first row. */
    if (call.thead || call.tfoot || call.tbody) {
    } else if (!TagOnXMLStackBefore(ctx, "</thead>", "</table>", nullptr, nullptr)) {
        // With header rows 0 and 1 and a plain row 2, row 0 opens thead, row 1 finds it open and
        // stays in it, and row 2 closes it and opens tbody. A header row 5 then finds no thead and
        // opens none, as its row is not 0.
        if ((call.header_bits & 0x1) && c.row == 0) {
            PageAppend(ctx, "<thead>");
            PushXMLStack(ctx, "</thead>");
        }
    } else if (!(call.header_bits & 0x1)) {
        PopInTable(ctx, "</thead>");
        PageAppend(ctx, "<tbody>");
        PushXMLStack(ctx, "</tbody>");
    }
    PageAppend(ctx, "<tr");
    t.row_first_flags[level] = ReadTableCell(ctx->current_record).flags; /* the displayed cell's */
    // Ids count rows from 1: row 0 of table 3 becomes tbl3_r1 at level 1 and n2tbl3_r1 at level 2.
    if (ctx->render_flags_4 & 0x4) {
        if (level == 1)
            PageAppendAll(ctx, " id='tbl", (int)t.number[level], "_r", c.row + 1, "'");
        else
            PageAppendAll(ctx, " id='n", (int)level, "tbl", (int)t.number[level], "_r", c.row + 1, "'");
    } else if (!WriteSpecialRowAttributes(ctx, call, cell)) {
        record_storage *pre = nullptr, *begin = nullptr;
        TableRecordsOfCell(cell, &pre, &begin);
        // A missing pretable or a record too short for the field gives 0, which means no minimum
        // height. A height= among the row's own attributes takes precedence.
        const WORD height = pre ? RecordBytes(pre).U16Or(22, 0) : 0;
        if (height && !HasKey(call.row_attributes, "height="))
            PageAppendAll(ctx, " style='min-height:", (unsigned)(WORD)Pixels(height), "px'");
    }
    PageAppend(ctx, ">");
    PushXMLStack(ctx, "</tr>");
}

}  // namespace

table_next TableCell(xml_properties_info* ctx, table_call& call, STATUS* status) {
    render_loop_state& loop = ctx->loop;
    const WORD level = Level(ctx);
    loop.at_cell_start = 1;
    // A stored resume record is used once its flag is set, and both are cleared so the jump
    // happens a single time. If it is not a cell, such as the table's end, Dispatch must handle
    // it.
    if (loop.cell_resume_record[level] && loop.cell_resume_flag[level]) {
        ctx->current_record = loop.cell_resume_record[level];
        loop.cell_resume_record[level] = nullptr;
        loop.cell_resume_flag[level] = 0;
        if (!IsCellRecord(ctx->current_record)) return kTableGoOn;
    }
    call.style.clear();
    WriteEncapsulatingTable(ctx, call, ctx->current_record);
    record_storage* cur = ctx->current_record;
    const table_cell_fields first = ReadTableCell(cur);
    const int firstRow = first.column == 0 ? first.row : 9999;
    if (!SkipCovered(ctx, call, firstRow, "2a", "2b", status)) return kTableLeave;
    record_storage* rowStart = ctx->current_record;
    cur = rowStart;
    const table_cell_fields rs = ReadTableCell(rowStart);
    // The table's first position has no cell before it to close. Elsewhere either flag bit in 0x0C
    // keeps the previous cell from being closed here.
    if (!(rs.row == 0 && rs.column == 0) && !(rs.flags & 0x0C)) {
        CloseCellLists(ctx);
        if ((ctx->render_flags_3 & 0x8) && loop.tables.cell_still_empty[level]) {
            AddBRElement(ctx, 1, 0);
            loop.tables.cell_still_empty[level] = 0;
        }
        if (TagOnXMLStackBefore(ctx, "</th>", "</td>", nullptr, nullptr))
            PopInTable(ctx, "</th>");
        else
            PopInTable(ctx, "</td>");
    } else if ((rs.flags & 0x08) && !loop.cell_resume_record[level]) {
        record_storage* next = FindNextTableCell(ctx, cur);
        loop.cell_resume_record[level] = next;
        loop.cell_resume_flag[level] = 0;
    }
    record_storage* displayed = FindDisplayedTableCell(ctx, cur);
    // Nothing is displayed at this position. When the whole row is invisible an empty tr keeps its
    // place, and the walk passes the position.
    if (!displayed) {
        if (rs.column == 0 && AllRowCellsInvisible(ctx, cur)) {
            CloseRow(ctx);
            PageAppend(ctx, "<tr></tr>");
        }
        ctx->current_record = FindNextTableCell(ctx, cur);
        *status = kOK;
        return kTableLeave;
    }
    if (!CellStartsSpan(ctx, cur, displayed)) {
        if (!SkipCovered(ctx, call, 9999, "2c", "2d", status)) return kTableLeave;
        rowStart = ctx->current_record;
        displayed = FindDisplayedTableCell(ctx, rowStart);
        if (!displayed) displayed = rowStart;
    }
    cur = ctx->current_record;
    // A merged cell's record can lie further on. If position (0,0) shows the cell stored at (1,1),
    // that one is rendered now and the walk is to resume at (0,1), or at the table's end when no
    // cell follows.
    if (displayed != cur) {
        record_storage* resume = FindNextTableCell(ctx, cur);
        ctx->current_record = displayed;
        loop.cell_resume_record[level] = resume ? resume : FindEndOfTable(ctx, displayed);
        loop.cell_resume_flag[level] = 0;
    }
    // The position's record, not the displayed cell's, says whether a row starts and which row it
    // is.
    call.row_start = rowStart;
    if (rowStart && CellStartsRow(ctx, rowStart)) WriteRowStart(ctx, call, rowStart);
    return TableCellElement(ctx, call, status);
}
