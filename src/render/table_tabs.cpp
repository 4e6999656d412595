/* Tables that show one row at a time: the pretable's viewer type, the tab
 * list before a tabbed table, the tab rows and caption header rows before
 * each row, and the rows' ids, scripts and display styles (the page script
 * defines switchTab, switchCaption and clickTblForward). */
#include "render/table_internal.h"

namespace {

constexpr DWORD kCaptionCss = 0x1;      /* render_flags_5 */
constexpr DWORD kClickCss = 0x10000;    /* render_flags_5 */
constexpr DWORD kBrundTabs = 0x40;      /* render_flags_5 */
constexpr DWORD kPseudoScript = 0x800;  /* render_flags_6 */
constexpr DWORD kExpandAll = 0x1000;    /* render_flags_6 */

bool TabbedCss(const xml_properties_info* ctx) { return ctx->render_flags_2 & RF2_TABBED_TABLES_CSS; }
bool Pseudo(const xml_properties_info* ctx) { return ctx->render_flags_6 & kPseudoScript; }
bool ExpandAll(const xml_properties_info* ctx) { return ctx->render_flags_6 & kExpandAll; }

// The text starts 4 bytes into the record and runs to a NUL or the record's end, so unterminated
// text is not read past it: a length of 10 gives at most 6 characters, one of 4 or less an empty
// string.
std::string LabelText(const record_storage* label) {
    if (!label || label->record_length <= 4) return {};
    return std::string(label->data + 4, strnlen(label->data + 4, label->record_length - 4));
}

/* The label translated into the page. */
void WriteLabel(xml_properties_info* ctx, const std::string& text) {
    if (!text.empty()) CopyTranslatedText(ctx, text.data(), (DWORD)text.size(), nullptr, 1, 0, 0, 0, 0);
}

/* The label a tab or caption row shows, or the blank-label text. */
void WriteRowLabel(xml_properties_info* ctx, record_storage* cell) {
    record_storage* label = TabLabelOfCell(cell, true);
    if (label) {
        WriteLabel(ctx, LabelText(label));
        return;
    }
    // The option has three outcomes: missing gives the built-in text, a value is shown in angle
    // brackets (128 characters at most), and an empty value writes nothing at all.
    render_option_reader read(ctx);
    if (!read.Text("BlankTabLabel=")) {
        PageFormat(ctx, "&lt;No%stab%slabel&gt;", ctx->nbsp_text, ctx->nbsp_text);
    } else if (*read.value()) {
        std::string value(read.value(), strnlen(read.value(), 128));
        PageAppend(ctx, "&lt;");
        WriteLabel(ctx, value);
        PageAppend(ctx, "&gt;");
    }
}

// The colour behind the table is the one stored one level further out; with none there, or at
// level 0, white is used.
std::string EnclosingColour(const xml_properties_info* ctx) {
    const WORD level = Level(ctx);
    if (level > 0 && ctx->loop.background_colors[level - 1][0])
        return EscapedAttribute(ctx->loop.background_colors[level - 1], 19);
    return "#ffffff";
}

std::string LabelWidth(const xml_properties_info* ctx, record_storage* cell) {
    record_storage* label = TabLabelOfCell(cell, true);
    const bool standard = Flag1(ctx, RF1_STANDARD_FONT_TAGS);
    // A quarter of the label's length, rounded up, plus 15: 10 characters give 13 / 4 = 3 and so
    // 18 percent. An empty label still gives 15, and no label 10.
    const int width = label ? (int)(LabelText(label).size() + 3) / 4 + 15 : 10;
    char text[32];
    snprintf(text, sizeof text, standard ? " width='%d%%'" : "width:%d%%;", width);
    return text;
}

/* The label font record of the table at level (the record after its pretable). */
record_storage* LabelFontRecord(const xml_properties_info* ctx, WORD level) {
    // Level 1 uses slot 0, matching the next - 1 under which TablePretable stores the record;
    // level 0 has none.
    return level > 0 ? ctx->loop.pretable_extension[level - 1] : nullptr;
}

/* Opens the label's font (its record's, else the fallback span); the stack
 * entry to close back to. */
const xmlstack_node* OpenLabelFont(xml_properties_info* ctx, WORD level, const char* fallback) {
    // Taken before anything is opened, so CloseLabelFont closes what was opened here and nothing
    // of the page around the label.
    const xmlstack_node* top = ctx->tag_stack;
    if (record_storage* ext = LabelFontRecord(ctx, level)) {
        const FONTID font = RecordBytes(ext).U32Or(48, 0);
        // current_font is put back after the call so that the label's font does not count as
        // current for the text that follows.
        const FONTID saved = ctx->current_font;
        CalculateXMLFontString(&font, nullptr, nullptr, ctx, 0, 0, 0, 0, 0);
        ctx->current_font = saved;
    } else if (fallback) {
        PageAppend(ctx, fallback);
        PushXMLStack(ctx, "</span>");
    }
    return top;
}

void CloseLabelFont(xml_properties_info* ctx, const xmlstack_node* top) {
    char closing[512] = {0};
    PopXMLStackToPointToBuffer(ctx, top, closing, sizeof closing);
    PageAppend(ctx, closing);
}

}  // namespace

void TablePretable(xml_properties_info* ctx, table_call& call) {
    record_storage* pre = ctx->current_record;
    render_table_levels& t = ctx->loop.tables;
    // The pretable comes before its table's begin record, so table_level still names the level
    // outside. What is learned here is stored for the level the table will have, held to the last
    // slot when the nesting is deeper.
    const WORD next = (WORD)(ctx->table_level + 1 < RENDER_TABLE_LEVELS ? ctx->table_level + 1 : RENDER_TABLE_LEVELS - 1);
    const ByteView p = RecordBytes(pre);
    const BYTE viewer = p.U8Or(20, 0);
    const DWORD flags = p.U32Or(4, 0);
    ctx->loop.pretable_record = pre;
    // Cleared first, so a table without an extension record does not take over that of an earlier
    // table at the same level. The search stops at the begin record so that it does not run into
    // the table itself.
    ctx->loop.pretable_extension[next - 1] = nullptr;
    for (record_storage* r = pre->next; r && !IsTableBeginRecord(r); r = r->next)
        if (Sig(r) == SIG_CD_TABLEDATAEXTENSION) {
            ctx->loop.pretable_extension[next - 1] = r;
            break;
        }
    if (!t.break_after) {
        // Looks back over BEGIN and extension records; the first record of another kind decides,
        // and a PABREFERENCE there sets break_after.
        for (record_storage* r = pre->prev; r; r = r->prev) {
            if (Sig(r) == SIG_CD_BEGIN || Sig(r) == SIG_CD_TABLEDATAEXTENSION) continue;
            if (Sig(r) == SIG_CD_PABREFERENCE) t.break_after = 1;
            break;
        }
    }
    t.caption[next] = viewer == 8;
    t.click[next] = viewer == 1;
    // Viewer 4 is tabbed in itself; viewer 5 needs flag 0x80 or ExpandAll as well.
    ctx->loop.table_tabbed[next] = viewer == 4 || (viewer == 5 && ((flags & 0x80) || ExpandAll(ctx)));
    const bool log = ctx->render_flags_4 & RF4_LOG_IMPROVEMENTS;
    if (log && (p.U32Or(12, 0) || p.U32Or(16, 0))) ctx->improvement_count++;
    const bool tabbed = ctx->loop.table_tabbed[next];
    // True when the page script drives the table, which takes both the viewer type and the render
    // flag for that type. Otherwise the rows are counted and no tab list is written.
    const bool css = (tabbed && TabbedCss(ctx)) || (t.caption[next] && (ctx->render_flags_5 & kCaptionCss)) ||
                     (t.click[next] && (ctx->render_flags_5 & kClickCss));
    /* The table that follows: its rows and its labels. */
    record_storage* begin = pre->next;
    while (begin && !IsTableBeginRecord(begin)) begin = begin->next;
    t.row_count[next] = 0;
    t.tab_count[next] = 0;
    if (!css) {
        if (tabbed && log) ctx->improvement_count++;
        if (begin) {
            // depth counts nested tables, whose cells must not add rows here. The end test reads
            // depth before lowering it: a nested end at depth 1 brings it to 0, and the next end
            // at 0 is this table's own.
            int depth = 0;
            for (record_storage* r = begin->next; r; r = r->next) {
                if (IsTableBeginRecord(r)) depth++;
                if (IsTableEndRecord(r) && depth-- == 0) break;
                if (depth == 0 && IsCellRecord(r) && ReadTableCell(r).column == 0) t.row_count[next]++;
            }
        }
        return;
    }
    if (log) ctx->improvement_count++;
    // The table's begin record is still to come, so its number is one above the current count: a
    // count of 2 gives ttbl3 and tabnav3.
    const int table = t.count + 1;
    const bool list = tabbed && TabbedCss(ctx);
    if (list)
        /* Ids name the table: a page may hold several tabbed tables. */
        PageFormat(ctx, "<div id=\"ttbl%d\"></div><ul class=\"RTTabUL\" %sid=\"tabnav%d\">", table,
                   Pseudo(ctx) && ExpandAll(ctx) ? "style='display:none;' " : "", table);
    int depth = 0;
    // Labels are gathered first and written after, because each tab states the table's total row
    // count, known only once the end record is reached.
    std::vector<record_storage*> labels;
    for (record_storage* r = begin ? begin->next : nullptr; r; r = r->next) {
        if (IsTableBeginRecord(r)) depth++;
        if (IsTableEndRecord(r) && depth-- == 0) break;
        if (depth) continue;
        if (IsCellRecord(r) && ReadTableCell(r).column == 0) t.row_count[next]++;
        if (Sig(r) == SIG_CD_TABLELABEL && (RecordBytes(r).U16Or(138, 0) & 0x2)) labels.push_back(r);
    }
    for (record_storage* label : labels) {
        const int n = ++t.tab_count[next];
        if (!list) continue;
        // Both forms carry row count, table and tab. For the first tab of table 3 with 4 rows that
        // is the class switchTab_4_3_1, or the call switchTab(4, 3, 1) in an onclick.
        if (Pseudo(ctx))
            PageFormat(ctx, "<li id=\"t%dtab%d\"><a href=\"#ttbl%d\" id='t%dlink%d' class=\"switchTab_%d_%d_%d\" ",
                       table, n, table, table, n, t.row_count[next], table, n);
        else
            PageFormat(ctx, "<li id=\"t%dtab%d\"><a href=\"#ttbl%d\" id='t%dlink%d' onclick=\"switchTab(%d, %d, %d)\" ",
                       table, n, table, table, n, t.row_count[next], table, n);
        auto colour = [](const char* given, const char* def) {
            return given && *given ? EscapedAttribute(given, strlen(given)) : std::string(def);
        };
        // The first tab gets the selected colours because row 0 is the one
        // WriteSpecialRowAttributes shows at the start.
        if (n == 1)
            PageFormat(ctx, "\nstyle=\"color:%s;background:%s\">", colour(ctx->css_tab_sel_text, "#000000").c_str(),
                       colour(ctx->css_tab_sel_background, "#f7f7f7").c_str());
        else
            PageFormat(ctx, "\nstyle=\"color:%s;background:%s;\">",
                       colour(ctx->css_tab_nosel_text, "#0e0e0e").c_str(),
                       colour(ctx->css_tab_nosel_background, "#e0e0e0").c_str());
        const xmlstack_node* top = OpenLabelFont(ctx, next, nullptr);
        WriteLabel(ctx, LabelText(label));
        CloseLabelFont(ctx, top);
        PageAppend(ctx, "</a></li>\n");
    }
    if (list) PageAppend(ctx, "</ul>");
    (void)call;
}

// Writes an extra row ahead of the table row: a tab row for a tabbed table, a caption header for a
// caption table, nothing for others. WriteRowStart calls it while no tr of this table is open,
// which is what allows a complete tr to be written here.
STATUS WriteTableSpecialRow(xml_properties_info* ctx, table_call& call, record_storage* cell) {
    const WORD level = Level(ctx);
    render_table_levels& t = ctx->loop.tables;
    const int row = ReadTableCell(cell).row;
    const bool epub = ctx->render_flags_5 & 0x200;
    // A tab row stands in for the tab list when that is not in use, and is also written under the
    // pseudo script, where ExpandAll decides whether the row starts shown or hidden.
    if (ctx->loop.table_tabbed[level] && (((ctx->render_flags_5 & kBrundTabs) && !TabbedCss(ctx)) || Pseudo(ctx))) {
        /* a book states width and colour in style text */
        PageFormat(ctx, epub ? "<tr class='RTTabTR' style='padding-top:4px;%s'><td style='width:100%%;border: none; "
                             : "<tr class='RTTabTR' style='padding-top:4px;%s'><td width='100%%' style='border: none; ",
                   Pseudo(ctx) ? (ExpandAll(ctx) ? "display:block;" : "display:none;") : "");
        if (epub)
            PageAppend(ctx, "background-color:#ffffff;'>");
        else
            PageFormat(ctx, "' bgcolor='%s'>", EnclosingColour(ctx).c_str());
        // Deeper tables are indented more: level 1 gives 7 pixels, level 2 gives 12.
        PageFormat(ctx, "<div style='margin-left: %dpx; position: relative; margin-top: 2px; '><table ", level * 5 + 2);
        PageFormat(ctx,
                   "style=\"padding:0;border-spacing:0;border-collapse:collapse;margin-top:2px;margin-left:2px;"
                   "border-bottom: none; border-left: 1px solid #000000; border-right: 1px solid #000000; border-top: "
                   "1px solid #000000;%s\"",
                   (ctx->css3_features & 0x4)
                       ? (ctx->loop.right_to_left ? "box-shadow:-1px 0px 1px #888888;" : "box-shadow:1px 0px 1px #888888;")
                       : "");
        // WriteTableCellColour works on call, and call.style belongs to the cell rendered after
        // this row, so it is saved and put back.
        const std::string saved = call.style;
        WriteTableCellColour(ctx, call, cell, false);
        if (Flag1(ctx, RF1_STANDARD_FONT_TAGS)) PageAppend(ctx, LabelWidth(ctx, cell).c_str());
        call.style = saved;
        PageAppend(ctx, "><tr><td>");
        const xmlstack_node* top =
            OpenLabelFont(ctx, level, "<span style=\"font-size: 10pt; color: rgb(0,0,0); font-family: sans-serif; \">");
        PageAppend(ctx, epub ? "<span style=\"color:#000000;font-size:large;\">&#x2302;</span>"
                             : "<font color=\"#000000\" size=\"4\">&#x2302;</font>");
        WriteRowLabel(ctx, cell);
        PageAppend(ctx, ctx->nbsp_text);
        CloseLabelFont(ctx, top);
        PageAppend(ctx, "</td></tr></table></div></td></tr>");
    } else if (t.caption[level]) {
        PageFormat(ctx,
                   epub ? "<tr class='RTCapTblH' id='ctblh%d_%d' style='vertical-align:top;'><td><table "
                          "style=\"border:1px solid #000000;width:100%%;background-color:%s;\" "
                        : "<tr class='RTCapTblH' id='ctblh%d_%d' style='vertical-align:top;'><td><table "
                          "style=\"border:1px solid #000000;width:100%%;\" bgcolor='%s' ",
                   t.count, row + 1, epub ? "#ffffff" : EnclosingColour(ctx).c_str());
        // With no script the header cannot be clicked; otherwise it carries row count, table and
        // row, as a class under the pseudo script or as an onclick. Row 0 of a 3-row table 2 gives
        // switchCaption(3,2,1).
        if (!(ctx->render_flags_5 & kCaptionCss))
            PageAppend(ctx, "><tr><td style='width:95%'");
        else if (Pseudo(ctx))
            PageFormat(ctx, "><tr class=\"switchCaption_%d_%d_%d\"><td style='width:95%%'", t.row_count[level],
                       t.count, row + 1);
        else
            PageFormat(ctx, "><tr onclick=\"switchCaption(%d,%d,%d)\"><td style='width:95%%'", t.row_count[level],
                       t.count, row + 1);
        const std::string saved = call.style;
        WriteTableCellColour(ctx, call, cell, false);
        if (Flag1(ctx, RF1_STANDARD_FONT_TAGS)) PageAppend(ctx, LabelWidth(ctx, cell).c_str());
        call.style = saved;
        PageAppend(ctx, ">");
        const xmlstack_node* top =
            OpenLabelFont(ctx, level, "<span style=\"font-size:10pt; color:rgb(0,0,0); font-family:sans-serif;\">");
        WriteRowLabel(ctx, cell);
        CloseLabelFont(ctx, top);
        PageFormat(ctx,
                   "</td><td style=\"width:5%%;background:#f0f0f0;border-right:1px solid #000000;border-bottom:1px "
                   "solid #000000;\">%s</td></tr></table></td></tr>",
                   ctx->nbsp_text);
    }
    return kOK;
}

// Returns true when the row's id and style were written here, false for a table of no special
// kind, whose minimum height WriteRowStart then writes. Tabbed is tested first, then click, then
// caption.
bool WriteSpecialRowAttributes(xml_properties_info* ctx, table_call& call, record_storage* cell) {
    const WORD level = Level(ctx);
    render_table_levels& t = ctx->loop.tables;
    const table_cell_fields c = ReadTableCell(cell);
    const char* valign = (c.flags & 0x80) ? "bottom" : (c.flags & 0x20) ? "middle" : "top";
    record_storage *pre = nullptr, *begin = nullptr;
    TableRecordsOfCell(cell, &pre, &begin);
    const WORD height = pre ? RecordBytes(pre).U16Or(22, 0) : 0;
    // The height has to join the style text written below, as an element takes a single style
    // attribute; a height= of the row's own leaves it out.
    std::string minHeight;
    if (height && !HasKey(call.row_attributes, "height="))
        minHeight = "min-height:" + std::to_string((WORD)Pixels(height)) + "px;";
    const int row = c.row + 1;
    if (ctx->loop.table_tabbed[level] && TabbedCss(ctx)) {
        record_storage* label = TabLabelOfCell(cell, true);
        if (label) {
            PageAppend(ctx, " title=\"");
            WriteLabel(ctx, LabelText(label));
            PageAppend(ctx, "\"");
        }
        /* The tabs show one row at a time; all rows show only where no tab
         * list is shown (the pseudo-script list hidden by ExpandAll, or a
         * table without labels, whose rows no tab could reach). */
        const bool shown = c.row == 0 || (Pseudo(ctx) && ExpandAll(ctx)) || t.tab_count[level] == 0;
        PageFormat(ctx, " id='ttbl%drow%d' style=\"display:%s;vertical-align:%s;%s\"", t.number[level], row,
                   shown ? "block" : "none", valign, minHeight.c_str());
        return true;
    }
    if (t.click[level]) {
        // With the script flag only row 0 starts visible. Without it every row is shown, since no
        // click handler is written that could reveal a hidden one.
        const bool css = ctx->render_flags_5 & kClickCss;
        if (css && Pseudo(ctx))
            PageFormat(ctx, " class=\"clickTblForward_%d_%d_%d\"", t.row_count[level], t.count, row);
        else if (css)
            PageFormat(ctx, " onclick=\"clickTblForward(%d,%d,%d)\"", t.row_count[level], t.count, row);
        PageFormat(ctx, " id='ktbl%drow%d' style=\"display:%s;vertical-align:%s;%s\"", t.number[level], row,
                   css && c.row > 0 ? "none" : "block", valign, minHeight.c_str());
        return true;
    }
    if (t.caption[level]) {
        // Rows after the first start hidden only when the script can open them and ExpandAll is
        // off.
        const bool hide = (ctx->render_flags_5 & kCaptionCss) && !ExpandAll(ctx) && c.row > 0;
        PageFormat(ctx, " id='ctbl%drow%d' style=\"display:%s;vertical-align:%s;%s\"", t.number[level], row,
                   hide ? "none" : "block", valign, minHeight.c_str());
        return true;
    }
    return false;
}
