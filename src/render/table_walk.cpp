/* The table walk: the entry the record loop calls at a table record, the
 * dispatch of the table's records (content handed back to the loop, nested
 * tables rendered by a call of their own), the end of the table and the
 * call's exits with their debug lines. */
#include "render/table_internal.h"

#include <vadav/env.h>

#include "session/session.h"

namespace {

/* Calls of the walk inside one another (brackets, nested tables): beyond
 * this the stored brackets are crafted, and the bracket is passed. */
constexpr WORD kMaxTableCalls = 24;

void LogIn(const xml_properties_info* ctx, const char* what, WORD nesting) {
    const record_storage* r = ctx->current_record;
    if (r)
        AddInLogMessageText("PrXMLTbl %s - Record #%ld record_type=%ld Nesting_level=%d, Table nesting at %d", 0,
                            what, (long)r->sequence, (long)r->record_type, nesting, ctx->table_level);
    else
        AddInLogMessageText("PrXMLTbl %s - Nesting_level=%d, Table nesting at %d", 0, what, nesting,
                            ctx->table_level);
}

/* An early exit: the texts the call holds go with it. */
STATUS CleanUp(table_call& call, const char* mark) {
    if (debug_level) {
        if (call.have_attributes) AddInLogMessageText("Cleaned up html_other_buffer #%s", 0, mark);
        if (!call.caption.empty()) AddInLogMessageText("Cleaned up html_caption #%s", 0, mark);
    }
    call.attributes.clear();
    call.have_attributes = false;
    call.caption.clear();
    return kOK;
}

// A null record ends the walk. Without last_record there is no bound; with it the bound is
// inclusive, so with sequence 40 as last, 40 is still rendered and 41 is not.
bool InRange(const xml_properties_info* ctx, const record_storage* r) {
    return r && (!ctx->last_record || r->sequence <= ctx->last_record->sequence);
}

void Step(xml_properties_info* ctx) { ctx->current_record = ctx->current_record->next; }

/* Closes the lists open inside the table (nearer the top than the row). */
void CloseListsInTable(xml_properties_info* ctx) {
    render_loop_state& loop = ctx->loop;
    for (;;) {
        // The table and row tags bound the search, so a list that encloses the table stays open.
        const bool ol = TagOnXMLStackBefore(ctx, "</ol>", "</table>", "</tr>", nullptr);
        const bool ul = TagOnXMLStackBefore(ctx, "</ul>", "</table>", "</tr>", nullptr);
        if (!ol && !ul) return;
        if (!PopXMLStack(ctx, ol ? "</ol>" : "</ul>", 1, 1, 0, 0, 0)) return;
        if (loop.list_depth) loop.list_depth--;
        loop.list_stack[loop.list_depth % RENDER_LIST_LEVELS] = nullptr;
    }
}

/* A table end record is current. */
STATUS EndOfTable(xml_properties_info* ctx, table_call& call, bool* left) {
    render_loop_state& loop = ctx->loop;
    const WORD level = Level(ctx);
    *left = true;
    // The end was reached with a resume position pending, so cells are still to be rendered: the
    // walk goes back there and leaves the table open and the level unchanged. The position is
    // cleared, or the next end record would jump back again.
    if (loop.cell_resume_record[level] && loop.cell_resume_flag[level]) {
        ctx->current_record = loop.cell_resume_record[level];
        loop.cell_resume_record[level] = nullptr;
        loop.cell_resume_flag[level] = 0;
        return CleanUp(call, "2e");
    }
    // Elements close from the inside out: lists, then the break for an empty cell, the table, and
    // last the div around it.
    CloseListsInTable(ctx);
    if ((ctx->render_flags_3 & 0x8) && loop.tables.cell_still_empty[level]) {
        AddBRElement(ctx, 1, 0);
        loop.tables.cell_still_empty[level] = 0;
    }
    PopXMLStack(ctx, "</table>", 1, 1, 0, 0, 0);
    if (loop.table_div_open[level]) {
        PopXMLStack(ctx, "</div>", 1, 1, 0, 0, 0);
        loop.table_div_open[level] = 0;
    }
    /* The viewer type belongs to this table only. */
    loop.table_tabbed[level] = 0;
    // level was read before table_level is lowered below, so these marks are those of the table
    // just ended; a later table at this level starts without them.
    loop.tables.caption[level] = 0;
    loop.tables.click[level] = 0;
    if (ctx->table_level > 0) {
        ctx->table_level--;
        // Level(ctx) is evaluated again here, after the step down, so the slot cleared is that of
        // the enclosing level.
        loop.table_cell_records[Level(ctx)] = nullptr;
    }
    Step(ctx);
    return kOK;
}

/* Content: the loop renders until it meets a table record. */
table_next ContentCall(xml_properties_info* ctx, table_call& call, STATUS* status) {
    *status = ProcessXMLStream(ctx, call.nested ? call.nested : SIG_CD_TABLEBEGIN, (WORD)(call.nesting + 1), 0);
    record_storage* r = ctx->current_record;
    // The loop stopped just behind the END of the bracket this call was made for, so the call is
    // over too. A call at nesting 0 or one made for a V4HOTSPOTBEGIN goes on instead.
    if (r && call.nested && call.nested != SIG_CD_V4HOTSPOTBEGIN && call.nesting && r->prev &&
        Sig(r->prev) == SIG_CD_END && EndSignatureMatchesBeginning(call.nested, InnerSig(r->prev))) {
        *status = CleanUp(call, "2f");
        return kTableLeave;
    }
    return kTableGoOn;
}

void LanguageSpan(xml_properties_info* ctx, STATUS* status) {
    render_loop_state& loop = ctx->loop;
    loop.language_span_open = 1;
    const DWORD id = RecordBytes(ctx->current_record).U32Or(4, 0);
    const char first = loop.language_tag[0];
    const bool letter = (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z');
    // The stored tag is reused when the id is the same and the tag begins with a letter; otherwise
    // it is looked up again.
    if (!(id == loop.language_id && letter)) {
        loop.language_id = id;
        *status = GetLanguageAbbrevFromNote(ItemNote(ctx), id, loop.language_tag, sizeof loop.language_tag);
        if (*status) {
            // A failed lookup clears the id and the tag, so a half-filled tag is not reused for
            // the same id.
            loop.language_span_open = 0;
            loop.language_id = 0;
            loop.language_tag[0] = '\0';
        }
    }
    Step(ctx);
}

/* One record of the walk; kTableLeave ends the call with *status. */
table_next Dispatch(xml_properties_info* ctx, table_call& call, STATUS* status) {
    record_storage* r = ctx->current_record;
    switch (Sig(r)) {
    case SIG_CD_END: {
        const WORD closed = InnerSig(r);
        // The END is passed whichever way the call goes on. A call that did not open a bracket
        // leaves at it; a bracketed one goes on past the end of the pretable's bracket, as the
        // table itself follows, and otherwise leaves.
        Step(ctx);
        if (!call.bracketed) {
            *status = CleanUp(call, "2g");
            return kTableLeave;
        }
        if (!ctx->current_record || closed == SIG_CD_PRETABLEBEGIN) return kTableGoOn;
        *status = CleanUp(call, "2g");
        return kTableLeave;
    }
    case 0x6E:
        ctx->loop.language_span_open = 0;
        Step(ctx);
        return kTableGoOn;
    case 0x6F:
        LanguageSpan(ctx, status);
        return kTableGoOn;
    case SIG_CD_PARAGRAPH:
    case SIG_CD_PABREFERENCE:
    case SIG_CD_GRAPHIC:
    case SIG_CD_V5HOTSPOTBEGIN:
    case SIG_CD_HOTSPOTBEGIN:
    case SIG_CD_V4HOTSPOTBEGIN:
    case SIG_CD_PABDEFINITION:
    case SIG_CD_TEXT:
    case SIG_CD_BIDI_TEXT:
    case 0xFF8F:
        return ContentCall(ctx, call, status);
    case SIG_CD_TABLEBEGIN:
    case SIG_CD_NESTEDTABLEBEGIN:
        return TableBegin(ctx, call, status);
    case SIG_CD_TABLECELL:
    case SIG_CD_NESTEDTABLECELL:
        return TableCell(ctx, call, status);
    case SIG_CD_TABLEEND:
    case SIG_CD_NESTEDTABLEEND: {
        bool left = false;
        *status = EndOfTable(ctx, call, &left);
        return kTableLeave;
    }
    case SIG_CD_BEGIN:
        if (InnerSig(r) == SIG_CD_PRETABLEBEGIN) {
            *status = ProcessXMLTable(ctx, SIG_CD_PRETABLEBEGIN, (WORD)(call.nesting + 1));
            if (!ctx->current_record) {
                *status = kOK;
                return kTableLeave;
            }
            return kTableGoOn;
        }
        return ContentCall(ctx, call, status);
    case SIG_CD_IDNAME:
        if (call.no_begin_yet) RememberTableIdName(ctx, call, r);
        Step(ctx);
        return kTableGoOn;
    case SIG_CD_LINK2:
    case SIG_CD_LINKEXPORT2:
        if (debug_level > 2) AddInLogMessageText("PrXMLTbl - About to ProcessXMLDoclink", 0);
        *status = ProcessXMLDoclink(ctx, call.nested, call.nesting, 1, 0);
        if (debug_level > 2) AddInLogMessageText("PrXMLTbl - Done with ProcessXMLDoclink", 0);
        // A handler that left the record in place is stepped over here; otherwise the same record
        // would be dispatched again and again.
        if (ctx->current_record == r) Step(ctx);
        return kTableGoOn;
    case SIG_CD_HTMLBEGIN: {
        render_option_reader read(ctx);
        if (read.Text("SkipPassthru=") && strcasecmp(read.value(), "Yes") == 0) {
            Step(ctx);
        } else {
            *status = ProcessXMLPassthruHTML(ctx, call.nested);
            if (ctx->current_record == r) Step(ctx);
        }
        return kTableGoOn;
    }
    case SIG_CD_PRETABLEBEGIN:
        TablePretable(ctx, call);
        // TablePretable reads ahead without moving current_record, so the step is made here and
        // the records it looked at are still dispatched in turn.
        Step(ctx);
        return kTableGoOn;
    case SIG_CD_BORDERINFO:
        call.border_info = r;
        Step(ctx);
        return kTableGoOn;
    default:
        Step(ctx);
        return kTableGoOn;
    }
}

}  // namespace

STATUS SkipTooDeepTable(xml_properties_info* ctx) {
    record_storage* r = ctx->current_record;
    const bool bracket = Sig(r) == SIG_CD_BEGIN;
    int depth = 0;
    for (; r; r = r->next) {
        // The opening record raises depth to 1 and its matching end brings it back to 0: begin,
        // begin, end, end gives 1, 2, 1, 0. Brackets and tables are counted by their own record
        // kinds, never mixed.
        if (bracket ? Sig(r) == SIG_CD_BEGIN : IsTableBeginRecord(r)) depth++;
        if ((bracket ? Sig(r) == SIG_CD_END : IsTableEndRecord(r)) && --depth <= 0) break;
    }
    // Rendering can go on behind the skipped part; without a matching end no record is left.
    ctx->current_record = r ? r->next : nullptr;
    AddInLogMessageText("RAVIK: a table nested too deeply was left out", kBadArgument);
    return kBadArgument;
}

STATUS RenderXMLTable(xml_properties_info* ctx, WORD nestedDatatype, WORD nestingLevel) {
    if (!ctx) return kBadArgument;
    if (debug_level > 2) LogIn(ctx, "IN", nestingLevel);
    table_call call;
    call.nested = nestedDatatype;
    call.nesting = nestingLevel;
    record_storage* r = ctx->current_record;
    if (r && Sig(r) == SIG_CD_BEGIN && InnerSig(r) == SIG_CD_PRETABLEBEGIN) {
        // Passes the BEGIN so that the pretable record is dispatched next, and remembers the
        // bracket for the END case in Dispatch.
        call.bracketed = true;
        ctx->current_record = r->next;
    }
    STATUS status = kOK;
    render_table_levels& tables = ctx->loop.tables;
    // Checked before the count is raised, so this exit has nothing to lower; both exits below
    // lower it once. The count lives in ctx and is shared by the calls nested in one another.
    if (tables.call_depth >= kMaxTableCalls) return SkipTooDeepTable(ctx);
    tables.call_depth++;
    while (!status && InRange(ctx, ctx->current_record)) {
        /* A long table hands full pages on as the loop does. */
        if (ctx->event_chunk_size && PageLength(ctx) > FlushMark(ctx) && PageHandedOn(ctx) &&
            (status = FlushXMLPage(ctx, 0, 0)) != kOK)
            break;
        // kTableLeave skips the closing steps after the loop, so at_cell_start, which TableCell
        // sets, is left as it stands.
        if (Dispatch(ctx, call, &status) == kTableLeave) {
            tables.call_depth--;
            return status;
        }
    }
    tables.call_depth--;
    CleanUp(call, "4");
    if (debug_level > 2) LogIn(ctx, "OUT", nestingLevel);
    ctx->loop.at_cell_start = 0;
    return status;
}
