/* The table element at a table begin record: closing what the table
 * interrupts, the first-row analysis (column widths, width, borders), the
 * alignment division, the table's attributes and style, its caption and its
 * column group. */
#include <strings.h>
#include <vadav/env.h>

#include "render/table_internal.h"

namespace {

// Bits of the flags word that TableBegin reads at offset 12 of the begin record. The read falls
// back to 0, so a record too short to hold the word has none of them set.
constexpr WORD kTableFlagFit = 0x0001;
constexpr WORD kTableFlagRtl = 0x0010;
constexpr WORD kTableFlagRight = 0x0020;
constexpr WORD kTableFlagCentre = 0x1000;

// Lets WalkBackToParagraph pass a text record of exactly this length, while a text record of
// another length stops the walk as real content before the table.
bool Eight(const record_storage* r) { return r->record_length == 8; }

/* Walks back over what may stand between a paragraph and its table; the
 * record it stopped at (null at the chain's start). */
record_storage* WalkBackToParagraph(xml_properties_info* ctx, record_storage* from, bool remember) {
    record_storage* r = from;
    for (; r; r = r->prev) {
        const WORD s = Sig(r);
        // The walk goes on past a pretable record, so if it passes several, the one earliest in
        // the chain is the one remembered.
        if (s == SIG_CD_PRETABLEBEGIN) {
            if (remember) ctx->loop.pretable_record = r;
            continue;
        }
        if (s == 0xFF68 || s == SIG_CD_PARAGRAPH || s == SIG_CD_PABDEFINITION || s == 0xA6 || s == 0xBC ||
            s == SIG_CD_BORDERINFO || s == SIG_CD_TABLEDATAEXTENSION || s == SIG_CD_IDNAME || s == SIG_CD_BEGIN ||
            s == SIG_CD_END || (IsTextSig(s) && Eight(r)))
            continue;
        break;
    }
    return r;
}

// Decides which open element the table ends. TableBegin calls this before it raises table_level,
// so level still indexes the surroundings and not the new table. An open div is handled in
// preference to an open paragraph.
void CloseInterrupted(xml_properties_info* ctx, record_storage* begin, bool hidden) {
    const WORD level = Level(ctx);
    if (!TagOnXMLStack(ctx, "</div>", 0)) {
        if (!TagOnXMLStack(ctx, "</p>", 0)) return;
        record_storage* stop = WalkBackToParagraph(ctx, begin->prev, true);
        // Stopping at a paragraph reference means that nothing but skippable records stands
        // between it and the table. The paragraph is then empty, and the break keeps its line on
        // the page unless the table itself is hidden.
        if (stop && Sig(stop) == SIG_CD_PABREFERENCE) {
            if (!hidden) AddBRElement(ctx, 1, 0);
            ctx->loop.tables.cell_still_empty[level] = 0;
        }
        PopXMLStack(ctx, "</p>", 1, 1, 0, 0, 0);
        return;
    }
    // Here the walk leaves pretable_record alone; FindTableRecords or the later search in
    // TableBegin can still set it.
    record_storage* stop = WalkBackToParagraph(ctx, begin->prev, false);
    if ((ctx->render_flags_2 & RF2_TABBED_TABLES_CSS) && ctx->loop.table_tabbed[level]) return;
    if ((ctx->render_flags_2 & 0x200) && TagOnXMLStackWithID(ctx, "</div>", 0)) return;
    // The div stays open when the table directly follows a paragraph reference. A walk that runs
    // off the start of the chain returns null and counts as content, so the div is popped.
    if (!(stop && Sig(stop) == SIG_CD_PABREFERENCE)) PopXMLStack(ctx, "</div>", 1, 1, 0, 0, 0);
}

/* First row: column widths, the fixed-layout veto and the table's width. */
void AnalyseFirstRow(xml_properties_info* ctx, record_storage* begin, WORD level) {
    render_table_levels& t = ctx->loop.tables;
    WORD* widths = t.columns[level];
    // The whole row of widths is cleared because the level's slot is reused by later tables, and
    // WriteColumnGroup reads up to the first zero.
    memset(widths, 0, sizeof t.columns[level]);
    t.fixed_veto[level] = 0;
    WORD right = 0, left = 0;
    bool haveLeft = false;
    int depth = 0;
    for (record_storage* r = begin->next; r; r = r->next) {
        if (IsTableBeginRecord(r)) depth++;
        // The scan starts after the begin record, so an end record met at depth 0 is this table's
        // own; others close a nested table.
        if (IsTableEndRecord(r)) {
            if (depth == 0) break;
            depth--;
            continue;
        }
        if (depth || !IsCellRecord(r)) continue;
        const table_cell_fields c = ReadTableCell(r);
        if (c.row != 0) break;
        // Cells beyond the array are left out of the widths but still count for the table's right
        // edge below. The zero written after each stored width ends the list. Cells spanning 0 to
        // 1440 and 1440 to 4320 give 1440, 2880, 0 and a table width of 4320.
        if (c.column < RENDER_TABLE_COLUMNS) {
            widths[c.column] = (WORD)(c.right - c.left);
            if (c.column + 1 < RENDER_TABLE_COLUMNS) widths[c.column + 1] = 0;
        }
        if (c.flags & 0x04) t.fixed_veto[level] = 1;
        if (c.right > right) right = c.right;
        if (!haveLeft || c.left < left) left = c.left; /* a first cell at 0 is the table's left */
        haveLeft = true;
    }
    BYTE& fixedOff = ctx->loop.fixed_layout_off;
    if (!fixedOff) fixedOff = OSGetEnvironmentLong("KorbaneDisableFixedLayout") > 0 ? 2 : 1;
    if (fixedOff == 2) t.fixed_veto[level] = 0;
    // A first row without cells, or with no extent, gives 0, which later steps take as width
    // unknown: WriteBorders then writes no width and WriteColumnGroup no percentages.
    t.width[level] = left < right ? (WORD)(right - left) : 0;
    // The cap of 28800 twips equals 20 inches, or 1920 pixels after Pixels().
    if (t.width[level] > 28800) t.width[level] = 28800;
}

// Right alignment wins over centring when both bits are set, except in the epub case, which
// ignores the right bit and centres by margins instead of the align attribute.
void OpenWrapper(xml_properties_info* ctx, WORD flags, WORD level) {
    const bool epub = ctx->render_flags_5 & 0x200;
    const char* open = nullptr;
    if (!epub && (flags & kTableFlagRight))
        open = "<div align='right'>";
    else if (flags & kTableFlagCentre)
        open = epub ? "<div style='margin-left:auto;margin-right:auto;width: 94%;'>" : "<div align='center'>";
    // Reset before the early return, so a table without a wrapper does not inherit the mark of an
    // earlier table at the same level.
    ctx->loop.table_div_open[level] = 0;
    if (!open) return;
    // An open div, or failing that an open paragraph, is closed first; HTML does not allow a div
    // inside a p.
    if (TagOnXMLStack(ctx, "</div>", 1) || TagOnXMLStack(ctx, "</p>", 1))
        PopXMLStack(ctx, TagOnXMLStack(ctx, "</div>", 1) ? "</div>" : "</p>", 1, 1, 0, 0, 0);
    PageAppend(ctx, open);
    PushXMLStack(ctx, "</div>");
    ctx->loop.table_div_open[level] = 1;
}

/* The IDNAME and border-info records before the table, and its attribute text. */
void FindTableRecords(xml_properties_info* ctx, table_call& call, record_storage* begin) {
    // With both records known the search is skipped, and with it the chance to note the pretable
    // record; TableBegin makes up for that with its own walk.
    if (call.idname && call.border_info) return;
    for (record_storage* r = begin->prev; r; r = r->prev) {
        const WORD s = Sig(r);
        if (s == SIG_CD_PRETABLEBEGIN) {
            ctx->loop.pretable_record = r;
            break;
        }
        // Whatever stands before a paragraph reference or text belongs to earlier content, not to
        // this table.
        if (s == SIG_CD_PABREFERENCE || IsTextSig(s)) break;
        // The walk runs backwards and keeps the first hit, so the border record nearest the table
        // wins; the same holds for the IDNAME record.
        if (s == SIG_CD_BORDERINFO && !call.border_info) {
            call.border_info = r;
            if (ctx->render_flags_4 & RF4_LOG_IMPROVEMENTS) ctx->improvement_count++;
        }
        if (s == SIG_CD_IDNAME && !call.idname) RememberTableIdName(ctx, call, r);
    }
}

// Answers false while style_present is unset, even if declarations have already been gathered in
// call.style. The test is a substring search without regard to case, not a parse of property
// names.
bool StyleHas(const table_call& call, const char* name) {
    return call.style_present && strcasestr(call.style.c_str(), name) != nullptr;
}

/* Borders and spacing of the table element. */
void WriteBorders(xml_properties_info* ctx, table_call& call, record_storage* begin, WORD level) {
    render_table_levels& t = ctx->loop.tables;
    const bool sparse = ctx->render_flags_4 & 0x1;
    const bool cssBorders = ctx->render_flags_1 & 0x4000;
    const bool given = HasKey(call.attributes, "border=");
    bool uniform = true;
    // Assumed borderless until a cell proves otherwise. When the scan below is not run, this stays
    // 1 and uniform stays true.
    t.borderless[level] = 1;
    if (!sparse && cssBorders) {
        int depth = 0;
        // Ends early once both answers are settled, that is when uniform is false and a border has
        // been found; neither can change back.
        for (record_storage* r = begin->next; r && (uniform || t.borderless[level]); r = r->next) {
            if (IsTableBeginRecord(r)) depth++;
            if (IsTableEndRecord(r)) {
                if (depth-- == 0) break;
                continue;
            }
            if (depth || !IsCellRecord(r)) continue;
            const table_cell_fields c = ReadTableCell(r);
            // The order is left, right, top, bottom, so side[0] and side[3] below are the left and
            // bottom sides.
            WORD side[4] = {TableCellSide(c, 0x000F), TableCellSide(c, 0x00F0), TableCellSide(c, 0x0F00),
                            TableCellSide(c, 0xF000)};
            WORD v = 0;
            // Where the neighbouring cell does not match, the value handed back in v replaces the
            // cell's own side. The bottom side is compared this way just for cells that span one
            // column.
            if (!AdjacentTableCellMatches(ctx, r, 0x000F, side[0], &v, 1)) side[0] = v;
            if (c.column_span == 1 && !AdjacentTableCellMatches(ctx, r, 0xF000, side[3], &v, 1)) side[3] = v;
            // Sides 1, 1, 1, 0 make the table neither uniform nor borderless; sides 0, 0, 0, 0 end
            // uniformity but leave it borderless.
            if (!(side[0] == 1 && side[1] == 1 && side[2] == 1 && side[3] == 1)) uniform = false;
            if (side[0] + side[1] + side[2] + side[3] >= 1) t.borderless[level] = 0;
        }
    }
    if (ctx->render_flags_1 & 0x20000) {
        if (ctx->render_flags_4 & RF4_LOG_IMPROVEMENTS) ctx->improvement_count++;
        call.style = "margin-left:1px;";
    }
    // Provisional: the uniform branch at the end changes this to 1 for a table with borders.
    t.border_mode[level] = t.borderless[level] ? 0 : 0xFFFF;
    // A table fitted to the window is left out, because TableBegin has already dealt with its
    // width. Otherwise a width of 4320 twips becomes width:288px.
    if (t.width[level] && !t.fit_window[level]) {
        if (Flag1(ctx, RF1_STANDARD_FONT_TAGS))
            PageAppend(ctx, " width='100%'");
        else if (!StyleHas(call, "width"))
            call.style += "width:" + std::to_string(Pixels(t.width[level])) + "px;";
    }
    const record_storage* pre = ctx->loop.pretable_record;
    if ((ctx->render_flags_1 & RF1_SUPPORT_ROUNDTRIP) && pre && (RecordBytes(pre).U32Or(4, 0) & 0x10))
        call.style += "--dompretable:v4spacing;";

    // Attributes go straight to the page inside the still open table tag, while declarations
    // collect in call.style until TableBegin writes them as one attribute. A value given in the
    // table's own attributes is not written again.
    auto spacing = [&] {
        const bool epub = ctx->render_flags_5 & 0x200; /* a book spaces tables by style text */
        if (!HasKey(call.attributes, "cellspacing=")) {
            if (!epub) PageAppend(ctx, " cellspacing='0'");
            call.style += "border-spacing:0;";
        }
        if (!HasKey(call.attributes, "cellpadding=") && !epub) PageAppend(ctx, " cellpadding='0'");
    };
    std::string border;
    if (call.border_info) {
        // A zero result means success, with the text left in ctx->out.style; it is copied out at
        // once.
        if (!CalculateXMLBorderString((const BYTE*)call.border_info->data, call.border_info->record_length, ctx)) {
            border = ctx->out.style;
            while (!border.empty() && border[0] == ' ') border.erase(0, 1);
        }
        if (!border.empty()) call.style_present = true;
    }
    const bool fixed = t.fixed_columns[level] && !t.fixed_veto[level];
    const std::string layout = fixed ? "table-layout:fixed; overflow-wrap:break-word;" : "";
    auto layoutAndCollapse = [&] {
        // With no cell borders and no border string there is nothing to collapse, so the fixed
        // layout is the one thing that may be added.
        if (t.borderless[level] && border.empty()) {
            if (!StyleHas(call, "table-layout")) call.style += layout;
        } else if (!call.style_present) {
            call.style += "border-collapse:collapse;" + layout + border;
        } else {
            const std::string lay = StyleHas(call, "table-layout") ? "" : layout;
            const std::string bor = StyleHas(call, "border") ? "" : border;
            if (call.border_info)
                call.style += lay + bor;
            else
                call.style += (StyleHas(call, "border-collapse") ? "" : "border-collapse:collapse;") + lay + bor;
        }
    };
    /* Space around the table: margins (no HTML version has vspace/hspace on a table). */
    auto space = [&] {
        // Offsets 36 and 40 hold the vertical values and 38 and 42 the horizontal ones. The larger
        // of a pair serves both sides: 4 and 10 give 10px above and 10px below. Two zeros write no
        // margin.
        if (!call.border_info || (ctx->render_flags_5 & 0x200)) return;
        const ByteView b = RecordBytes(call.border_info);
        const WORD v1 = b.U16Or(36, 0), v2 = b.U16Or(40, 0), h1 = b.U16Or(38, 0), h2 = b.U16Or(42, 0);
        if (v1 + v2 > 0) call.style += "margin-top:" + std::to_string(std::max(v1, v2)) + "px;margin-bottom:" +
                                        std::to_string(std::max(v1, v2)) + "px;";
        if (h1 + h2 > 0) call.style += "margin-left:" + std::to_string(std::max(h1, h2)) + "px;margin-right:" +
                                        std::to_string(std::max(h1, h2)) + "px;";
    };
    const bool noBorderEq = border.find("border=") == std::string::npos;
    if (given || sparse || !uniform) {
        // Without CSS borders the scan was skipped and uniform is still true, so this point is
        // then reached through a given border= attribute or the sparse flag, and nothing more is
        // added.
        if (sparse || !cssBorders) return;
        spacing();
        if (!call.border_info || RecordBytes(call.border_info).U16Or(8, 0) == 0) {
            // A table with uniform borders gets here just because it has its own border=
            // attribute, and it is spared the border:none that would override it.
            if ((t.borderless[level] && noBorderEq) || (!t.borderless[level] && !uniform && noBorderEq))
                call.style += "border:none;";
        }
        layoutAndCollapse();
        space();
    } else if (!cssBorders) {
        // The first cell's top side stands for the whole table. If the begin record is not
        // directly followed by a cell, the border is 1.
        record_storage* first = begin->next;
        if (IsCellRecord(first))
            PageAppendAll(ctx, " border='", (int)TableCellSide(ReadTableCell(first), 0x0F00), "'");
        else
            PageAppend(ctx, " border='1'");
    } else {
        spacing();
        // Uniform cells have four sides of 1 and so clear borderless; here it is still set just
        // for a table in which the scan met no cell.
        if (t.borderless[level] && noBorderEq) {
            if (ctx->render_flags_5 & 0x200) {
                if (!StyleHas(call, "width")) call.style += "border:none;";
            } else {
                PageAppend(ctx, " border='0'");
            }
        } else {
            t.border_mode[level] = 1;
        }
        space();
        layoutAndCollapse();
    }
}

/* The table's style attribute: quoted with ' unless the declarations hold one. */
void WriteStyleAttribute(xml_properties_info* ctx, std::string text) {
    // With single quotes as delimiters the text holds none, so double quotes in it can stay as
    // they are. Only when it does hold one are double quotes used, and those inside the text
    // become entities.
    const char q = text.find('\'') != std::string::npos ? '"' : '\'';
    for (size_t at; q == '"' && (at = text.find('"')) != std::string::npos;) text.replace(at, 1, "&quot;");
    for (size_t at; (at = text.find('<')) != std::string::npos;) text.replace(at, 1, "&lt;");
    // The text is passed as an argument and not as the format, so a percent sign such as in
    // width:100% is written literally.
    PageFormat(ctx, " style=%c%s%c", q, PageTextOfUtf8(ctx, text).c_str(), q);
}

void WriteColumnGroup(xml_properties_info* ctx, WORD flags, WORD level) {
    render_table_levels& t = ctx->loop.tables;
    BYTE& colgroupOff = ctx->loop.colgroup_off;
    // The environment is asked once and the answer kept: 0 is not asked yet, 1 allows column
    // groups, 2 turns them off.
    if (!colgroupOff) colgroupOff = OSGetEnvironmentLong("KorbaneDisableColgroup") != 0 ? 2 : 1;
    if (colgroupOff == 2 || !t.columns[level][0]) return;
    const record_storage* pre = ctx->loop.pretable_record;
    const bool percent = (flags & kTableFlagFit) || (pre && (RecordBytes(pre).U32Or(4, 0) & 0x01));
    // This also keeps the division below from dividing by zero.
    if (percent && !t.width[level]) return; /* percentages of no width: no column group */
    const bool usePercent = percent;
    PageAppend(ctx, "<colgroup>");
    // Stops at the first zero width, so a gap in the first row's columns ends the group there.
    for (int i = 0; i < RENDER_TABLE_COLUMNS && t.columns[level][i]; i++) {
        const unsigned w = t.columns[level][i];
        // Whole-number division cuts the fraction: widths 1440 and 2880 of 4320 give 33% and 66%.
        // The unsigned w keeps the product by 100 well within range.
        if (usePercent)
            PageAppendAll(ctx, "<col style=\"width:", (unsigned)(w * 100 / t.width[level]), "%;\"", ctx->empty_element_close, ">");
        else
            PageAppendAll(ctx, "<col style=\"width:", (unsigned)Pixels(w), "px;\"", ctx->empty_element_close, ">");
    }
    PageAppend(ctx, "</colgroup>");
}

}  // namespace

void RememberTableIdName(xml_properties_info* ctx, table_call& call, record_storage* idname) {
    // A newer IDNAME record replaces the attributes taken from an earlier one. Attributes present
    // without a known IDNAME record are kept, and the record is then merely noted.
    if (call.idname && call.have_attributes) {
        if (debug_level) AddInLogMessageText("Cleaned up html_other_buffer #1", 0);
        call.attributes.clear();
        call.have_attributes = false;
    }
    call.idname = idname;
    if (call.have_attributes) return;
    std::string extra = IdNameExtra(idname);
    if (extra.empty()) return;
    std::string caption;
    // Taking the key out keeps the caption from being written as an attribute of the table;
    // TableBegin writes it as a caption element. An empty caption leaves an earlier one in place.
    if (TakeKey(extra, "Caption=", &caption) && !caption.empty()) call.caption = caption;
    TrimTrailingBlanks(extra);
    call.attributes = extra;
    // Stays false if the caption was all the text held.
    call.have_attributes = !extra.empty();
    (void)ctx;
}

table_next TableBegin(xml_properties_info* ctx, table_call& call, STATUS* status) {
    record_storage* begin = ctx->current_record;
    render_table_levels& t = ctx->loop.tables;
    // From here on WriteEncapsulatingTable does nothing for this call, since the table has its own
    // begin record.
    call.no_begin_yet = false;
    record_storage* at = begin;
    const bool hidden = TableAllHidden(ctx, &at);
    call.style.clear();
    call.style_present = false;
    // Done for a hidden table too; the flag just suppresses the line break.
    CloseInterrupted(ctx, begin, hidden);
    if (hidden) {
        ctx->current_record = at == begin ? FindEndOfTable(ctx, begin) : at;
        // The walk must move on: if no later record was found, stepping to the next one avoids
        // meeting the same begin record again.
        if (ctx->current_record == begin) ctx->current_record = begin->next;
        return kTableGoOn;
    }
    // Checked before the increment, so level stays at most RENDER_TABLE_LEVELS - 1 and the
    // per-level arrays are indexed within bounds.
    if (ctx->table_level >= RENDER_TABLE_LEVELS - 1) {
        *status = SkipTooDeepTable(ctx);
        return kTableLeave;
    }
    ctx->table_level++;
    const WORD level = Level(ctx);
    t.count++;
    t.number[level] = t.count;
    t.cell_still_empty[level] = 0;
    ctx->loop.cell_resume_record[level] = nullptr;
    ctx->loop.cell_resume_flag[level] = 0;
    const ByteView tb = RecordBytes(begin);
    const WORD flags = tb.U16Or(12, 0);
    // Has to come before WriteBorders and WriteColumnGroup, which use the widths and the veto it
    // stores.
    AnalyseFirstRow(ctx, begin, level);
    OpenWrapper(ctx, flags, level);

    PageAppend(ctx, "<table");
    bool idWritten = false;
    if (t.caption[level]) {
        PageAppendAll(ctx, " class='RTCapTbl' id='ctbl", (int)t.number[level], "'");
        idWritten = true;
    } else if (t.click[level]) {
        PageAppendAll(ctx, " class='RTClkTbl' id='ktbl", (int)t.number[level], "'");
        idWritten = true;
    }
    FindTableRecords(ctx, call, begin);
    if (call.idname && WriteIdNameAttributes(ctx, call.idname, call.style, &call.style_present)) idWritten = true;
    // The fallback id uses the running table number: the fifth table at level 1 becomes tbl5, and
    // a sixth at level 2 becomes n2tbl6.
    if (!idWritten && (ctx->render_flags_4 & 0x2)) {
        if (level == 1)
            PageAppendAll(ctx, " id='tbl", (int)t.number[level], "'");
        else
            PageAppendAll(ctx, " id='n", (int)level, "tbl", (int)t.number[level], "'");
    }
    t.data_mode[level] = 0;
    if (call.have_attributes) {
        std::string mode;
        // Taken out of the text before the attributes are written, so the key does not reach the
        // page. Modes 0 to 4 are accepted; 7 or a word without a number gives 0.
        if (TakeKey(call.attributes, "RavikDataTable=", &mode)) {
            const int m = atoi(mode.c_str());
            t.data_mode[level] = (BYTE)(m >= 0 && m <= 4 ? m : 0);
        }
        TrimTrailingBlanks(call.attributes);
        if (!call.attributes.empty()) PageAppendAll(ctx, " ", PageTextOfUtf8(ctx, call.attributes));
    }
    if (!ctx->loop.pretable_record) {
        for (record_storage* r = begin->prev; r; r = r->prev) {
            if (Sig(r) == SIG_CD_PRETABLEBEGIN) {
                ctx->loop.pretable_record = r;
                break;
            }
            if (Sig(r) == SIG_CD_PABREFERENCE || IsTextSig(Sig(r))) break;
        }
    }
    t.h_spacing[level] = tb.U16Or(8, 0);
    t.v_spacing[level] = tb.U16Or(10, 0);
    t.fixed_columns[level] = 1;
    t.fit_window[level] = 0;
    const record_storage* pre = ctx->loop.pretable_record;
    if (flags & kTableFlagFit) {
        t.fit_window[level] = 1;
        t.fixed_columns[level] = 0;
    } else if (pre && (RecordBytes(pre).U32Or(4, 0) & 0x41)) {
        // This path leaves fixed_columns at 1, so such a table can fill the window and still use
        // the fixed layout; the fit flag above rules that out.
        t.fit_window[level] = AllColumnsFixedInPretable(pre->data, pre->record_length) ? 0 : 1;
    }
    if (t.fit_window[level] && !(ctx->render_flags_2 & 0x8) && !HasKey(call.attributes, "width=")) {
        if (Flag1(ctx, RF1_STANDARD_FONT_TAGS))
            PageAppend(ctx, " width='100%'");
        else if (!StyleHas(call, "width"))
            call.style += "width:100%;";
    }
    // Relies on fit_window and fixed_columns set above, and must run before the tag is closed
    // because it still writes attributes.
    WriteBorders(ctx, call, begin, level);
    if (flags & kTableFlagRtl) {
        PageAppend(ctx, " dir='rtl'");
        // Once a right-to-left table has been seen, later tables state their direction explicitly;
        // before that no dir is written.
        t.rtl_seen = 1;
    } else if (t.rtl_seen) {
        PageAppend(ctx, " dir='ltr'");
    }
    // Everything gathered goes into a single style attribute, and the text is emptied so that it
    // does not leak into the next element.
    if (!call.style.empty()) {
        WriteStyleAttribute(ctx, call.style);
        call.style.clear();
    }
    PageAppend(ctx, ">");
    PushXMLStack(ctx, "</table>");
    ctx->current_record = begin->next;
    call.attributes.clear();
    call.have_attributes = false;
    // HTML wants the caption as the table's first child, so it precedes the column group.
    if (!call.caption.empty()) {
        PageFormat(ctx, "<caption>%s</caption>",
                   PageTextOfUtf8(ctx, EscapedAttribute(call.caption.data(), call.caption.size())).c_str());
        call.caption.clear();
    }
    WriteColumnGroup(ctx, flags, level);
    // The fill of the page is checked once after this step's writes and reported through status,
    // not through the return value.
    if (PageLength(ctx) + 1 >= PageCapacity(ctx)) *status = kNoMemory;
    return kTableGoOn;
}

void WriteEncapsulatingTable(xml_properties_info* ctx, table_call& call, record_storage* cell) {
    render_table_levels& t = ctx->loop.tables;
    // Needs a call that has met no begin record, the option bit, no earlier encapsulating table
    // and a position outside tables. table_level is not raised here, so this table's state lives
    // at index 0.
    if (!call.no_begin_yet || !(ctx->render_flags_2 & 0x2) || t.encapsulating || ctx->table_level != 0) return;
    record_storage* begin = cell->prev;
    while (begin && !IsTableBeginRecord(begin)) begin = begin->prev;
    if (!begin) return;
    auto walkBack = [&](WORD wanted) -> record_storage* {
        for (record_storage* r = begin->prev; r; r = r->prev) {
            const WORD s = Sig(r);
            // The stopping records are tested first, so a wanted record beyond a pretable, begin,
            // end or text record is not found.
            if (s == SIG_CD_PRETABLEBEGIN || s == SIG_CD_BEGIN || s == SIG_CD_END || IsTextSig(s)) return nullptr;
            if (s == wanted) return r;
        }
        return nullptr;
    };
    if (!call.border_info) call.border_info = walkBack(SIG_CD_BORDERINFO);
    if (!call.idname && !call.have_attributes) {
        if (record_storage* id = walkBack(SIG_CD_IDNAME)) {
            call.idname = id;
            std::string extra = IdNameExtra(id);
            if (!extra.empty()) {
                call.attributes = extra;
                call.have_attributes = true;
            }
        }
    }
    PageAppend(ctx, "<table");
    bool idWritten = call.idname && WriteIdNameAttributes(ctx, call.idname, call.style, &call.style_present);
    if (!idWritten) PageAppendAll(ctx, " id='tbl", (int)t.number[0], "'");
    if (call.have_attributes) PageAppendAll(ctx, " ", PageTextOfUtf8(ctx, call.attributes));
    const ByteView tb = RecordBytes(begin);
    // Unlike in TableBegin, a pretable record counts here just when it directly precedes the begin
    // record.
    const record_storage* pre = begin->prev && Sig(begin->prev) == SIG_CD_PRETABLEBEGIN ? begin->prev : nullptr;
    t.fit_window[0] = pre ? (RecordBytes(pre).U32Or(4, 0) & 0x41) != 0 : (tb.U16Or(12, 0) & 0x1) != 0;
    if (!pre) {
        t.h_spacing[0] = tb.U16Or(8, 0);
        t.v_spacing[0] = tb.U16Or(10, 0);
    }
    const bool sparse = ctx->render_flags_4 & 0x1, cssBorders = ctx->render_flags_1 & 0x4000;
    if (t.fit_window[0] && !HasKey(call.attributes, "width=") && !(ctx->render_flags_2 & 0x8) &&
        (!sparse || (ctx->render_flags_4 & 0x2000)) && Flag1(ctx, RF1_STANDARD_FONT_TAGS))
        PageAppend(ctx, " width='100%'");
    if (!HasKey(call.attributes, "border=") && !sparse && !cssBorders) {
        const record_storage* first = begin->next;
        if (IsCellRecord(first))
            PageAppendAll(ctx, " border='", (int)TableCellSide(ReadTableCell(first), 0x0F00), "'");
        else
            PageAppend(ctx, " border='1'");
    } else if (!sparse && cssBorders) {
        if (!(ctx->render_flags_5 & 0x200)) {
            if (!HasKey(call.attributes, "cellspacing=")) PageAppend(ctx, " cellspacing='0'");
            if (!HasKey(call.attributes, "cellpadding=")) PageAppend(ctx, " cellpadding='0'");
        }
        std::string border;
        if (call.border_info &&
            !CalculateXMLBorderString((const BYTE*)call.border_info->data, call.border_info->record_length, ctx)) {
            border = ctx->out.style;
            while (!border.empty() && border[0] == ' ') border.erase(0, 1);
        }
        t.fixed_columns[0] = t.fit_window[0] ? 0 : 1;
        const bool fixed = t.fixed_columns[0] && !t.fixed_veto[0];
        /* The border string stays inside the braces UseCurlyBracesInline= puts around the declarations. */
        std::string style = std::string(ctx->inline_style_open ? ctx->inline_style_open : "") +
                            "border-collapse: separate; " +
                            (fixed ? "table-layout: fixed; overflow-wrap:break-word;" : "") + border;
        /* Space around the table as margins (no HTML version has vspace or hspace on a table). */
        if (call.border_info && !(ctx->render_flags_5 & 0x200)) {
            const ByteView b = RecordBytes(call.border_info);
            const WORD v = std::max(b.U16Or(36, 0), b.U16Or(40, 0)), h = std::max(b.U16Or(38, 0), b.U16Or(42, 0));
            if (v) style += "margin-top:" + std::to_string(v) + "px;margin-bottom:" + std::to_string(v) + "px;";
            if (h) style += "margin-left:" + std::to_string(h) + "px;margin-right:" + std::to_string(h) + "px;";
        }
        // The closing text must come after the margins, so that they too stay within the braces.
        style += ctx->inline_style_close ? ctx->inline_style_close : "";
        WriteStyleAttribute(ctx, style);
    }
    PageAppend(ctx, ">");
    PushXMLStack(ctx, "</table>");
    // Keeps later cells from opening a second table around the same range.
    t.encapsulating = 1;
    if (ReadTableCell(cell).column != 0) { /* the row begun before the range; closed like any row */
        PageAppend(ctx, "<tr>");
        PushXMLStack(ctx, "</tr>");
    }
    call.attributes.clear();
    call.have_attributes = false;
    call.style.clear();
}
