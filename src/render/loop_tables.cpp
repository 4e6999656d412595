/* Table records met by the record loop: a table beginning in the flow is
 * handed to the table renderer; a cell or table end inside a cell's call
 * returns to it; a range that starts inside a table continues it there. */
#include <initializer_list>

#include "render/loop_internal.h"

namespace {

// Marks where a table starts and resets its automatic width for the current level. A pretable
// record is kept in pretable_record until a plain table begin clears it.
void TableBegin(xml_properties_info* ctx, record_storage* r) {
    render_loop_state& loop = ctx->loop;
    const WORD level = TableLevel(ctx);
    loop.table_auto_width[level] = 0;
    if (Sig(r) == SIG_CD_PRETABLEBEGIN) {
        loop.pretable_extension[level] = nullptr;
        loop.pretable_record = r;
        // The search stops at the first table begin, so an extension that belongs to a later table
        // is not taken for this one.
        for (record_storage* n = r->next; n; n = n->next) {
            if (Sig(n) == SIG_CD_TABLEBEGIN || Sig(n) == SIG_CD_NESTEDTABLEBEGIN) break;
            if (Sig(n) == SIG_CD_TABLEDATAEXTENSION) {
                loop.pretable_extension[level] = n;
                break;
            }
        }
    } else {
        loop.table_begin_record = r;
        loop.pretable_record = nullptr;
    }
}

}  // namespace

// Closes the lists opened inside the current cell. A list tag is popped only while it lies before
// "</td>" on the stack, so a list around the table stays open.
void CloseXMLListsInCell(xml_properties_info* ctx) {
    render_loop_state& loop = ctx->loop;
    if (!loop.list_depth) return;
    PageMoveToEnd(ctx);
    for (const char* tag : {"</ul>", "</ol>"}) {
        while (loop.list_depth && TagOnXMLStackBefore(ctx, tag, "</td>", nullptr, nullptr)) {
            // A failed pop must leave the loop, because list_depth would not fall and the
            // condition would stay true.
            if (!PopXMLStack(ctx, tag, 1, 1, 0, 0, 1)) break;
            loop.list_depth--;
            // The depth is lowered first, so it indexes the list just closed: from depth 3, slot 2
            // is cleared. The modulo keeps deeper nesting inside the array.
            loop.list_stack[loop.list_depth % RENDER_LIST_LEVELS] = nullptr;
        }
    }
}

loop_next HandleXMLTableRecord(xml_properties_info* ctx, loop_call& call, STATUS* status) {
    record_storage* r = ctx->current_record;
    const WORD sig = Sig(r);
    const WORD level = TableLevel(ctx);
    if (IsTableBeginSig(sig)) {
        TableBegin(ctx, r);
        if (Flag1(ctx, RF1_STANDARD_FONT_TAGS)) *status = WriteBeforeTable(ctx, call.first_paragraph_of_cell);
        PageMoveToEnd(ctx);
        const record_storage* p = r->prev;
        if (call.Nested() && Sig(p) == SIG_CD_END && EndSignatureMatchesBeginning(call.nested, InnerSig(p)))
            return kLoopReturn;
        if (!*status) *status = ProcessXMLTable(ctx, call.nested, (WORD)(call.level + 1));
        return kLoopPageTest;
    }
    CloseXMLListsInCell(ctx);
    if (IsCellSig(sig)) {
        ctx->loop.at_cell_start = 1;
        if (call.level) {
            // A cell with a resume record moves the loop there before returning. Record and flag
            // are cleared together, so the jump happens once.
            if (ctx->loop.cell_resume_record[level] && ctx->loop.cell_resume_flag[level]) {
                ctx->current_record = ctx->loop.cell_resume_record[level];
                ctx->loop.cell_resume_record[level] = nullptr;
                ctx->loop.cell_resume_flag[level] = 0;
            }
            return kLoopReturn;
        }
        *status = ProcessXMLTable(ctx, call.nested, 1);
        return kLoopPageTest;
    }
    // Inside a cell's call the table end belongs to the caller, so current_record stays on it.
    // Only at level 0 is the table closed here and the record stepped over.
    if (call.level) return kLoopReturn;
    if (TagOnXMLStack(ctx, "</table>", 0)) {
        PopXMLStack(ctx, "</table>", 1, 1, 0, 1, 0);
        if (ctx->loop.table_div_open[level]) PopXMLStack(ctx, "</div>", 1, 1, 0, 0, 0);
        if (ctx->table_level) ctx->table_level--;
        PageMoveToEnd(ctx);
    }
    ctx->current_record = r->next;
    return kLoopPageTest;
}
