/* The paragraph start: at a paragraph-definition reference, hidden
 * paragraphs are skipped, the paragraph's definition, restored style rule
 * and style name are found, the previous block is closed, and the new
 * paragraph opens a list item or its own element. */
#include <string.h>
#include <strings.h>

#include "render/loop_internal.h"

namespace {

// StartXMLParagraph runs the helpers in a fixed order, because they share ctx->current_record and
// the definition index pab_node_mark. Skipping hidden paragraphs can move the current record to a
// later reference, so the cell, definition, rule and style name are looked up only after it.
// Closing the old block and its style mapping comes next, while pab_node_saved still tells which
// definition the previous paragraph had. Only then is the new element chosen: ordered list item,
// unordered list item, or plain element unless the cell's first paragraph does without one.
WORD Mapped(const xml_properties_info* ctx, const record_storage* reference) {
    return ConvertPABIDToMapping(ctx, RecordBytes(reference).U16Or(2, 0));
}

/* Where the walk over a hidden paragraph stops. */
bool EndsHiddenWalk(const record_storage* r, const record_storage* from) {
    // The reference the walk started from does not stop it, but the next one does. A paragraph
    // record, a cell or a table boundary stops it too, so a hidden paragraph never swallows table
    // structure.
    const WORD s = Sig(r);
    if (s == SIG_CD_PABREFERENCE) return r != from;
    return s == SIG_CD_PARAGRAPH || IsCellSig(s) || IsTableEndSig(s) || s == SIG_CD_PRETABLEBEGIN ||
           s == SIG_CD_TABLEBEGIN || (s == SIG_CD_BEGIN && InnerSig(r) == SIG_CD_PRETABLEBEGIN);
}

/* Skips hidden paragraphs; false when the record now current is no
 * reference (it is dispatched next). */
bool SkipHidden(xml_properties_info* ctx, WORD* mapped) {
    if (!(ctx->render_flags_2 & RF2_RESPECT_HIDDEN) || !ctx->hidden_pabid_count) return true;
    // Several hidden paragraphs in a row are skipped in one call: each new reference is mapped
    // again and tested. The loop breaks when the walk stops at something else, or at the end of
    // the records.
    while (PABIDIsHidden(ctx, *mapped)) {
        record_storage* from = ctx->current_record;
        record_storage* r = from;
        while (r && !EndsHiddenWalk(r, from)) r = r->next;
        ctx->current_record = r;
        if (Sig(r) != SIG_CD_PABREFERENCE) break;
        *mapped = Mapped(ctx, r);
    }
    // This runs whenever hiding is active and hidden ids exist, even if the first paragraph tested
    // was visible.
    CloseXMLBlockForHidden(ctx);
    return Sig(ctx->current_record) == SIG_CD_PABREFERENCE;
}

// Keeps, for each table level, the cell record the paragraph stands in; level 1 uses slot 0. A
// filled slot is left alone. The backward search gives up at a table begin, so it never takes a
// cell from before that table.
void RememberCell(xml_properties_info* ctx) {
    if (!ctx->table_level) return;
    const WORD slot = (WORD)(TableLevel(ctx) - 1);
    if (ctx->loop.table_cell_records[slot]) return;
    for (record_storage* r = ctx->current_record->prev; r; r = r->prev) {
        const WORD s = Sig(r);
        if (s == SIG_CD_TABLEBEGIN || s == SIG_CD_NESTEDTABLEBEGIN) return;
        if (IsCellSig(s)) {
            ctx->loop.table_cell_records[slot] = r;
            return;
        }
    }
}

// When no definition precedes the reference, pab_node_mark keeps the 0 its caller set, and
// CurrentDefinition may then return entry 0. That is why the result is handed on separately as
// found.
bool FindDefinition(xml_properties_info* ctx, WORD mapped) {
    const int i = LatestDefinitionMappedTo(ctx, mapped, ctx->current_record->sequence);
    if (i < 0) return false;
    ctx->pab_node_mark = (WORD)i;
    return true;
}

// The previous paragraph's rule element must be popped before the lookup replaces the pointer that
// names its tag. Without a match the pointer stays null.
void FindRestoredRule(xml_properties_info* ctx, WORD mapped) {
    _CSSRules* rule = ctx->paragraph_css_rule;
    if (rule && rule->selector && rule->selector->name && rule->selector->name[0]) {
        char tag[XMLSTACK_TAG_SIZE + 4];
        snprintf(tag, sizeof tag, "</%s>", rule->selector->name);
        PopXMLStack(ctx, tag, 1, 1, 0, 0, 1);
    }
    ctx->paragraph_css_rule = nullptr;
    if (!ctx->css_rules) return;
    for (_CSSRules* r = ctx->css_rules->others; r; r = r->next)
        if (ConvertPABIDToMapping(ctx, r->pabid) == mapped) {
            ctx->paragraph_css_rule = r;
            return;
        }
}

// Entries are numbered from 1, and index 0 means no style name. The search runs downwards from at
// most 256, so with 300 names it starts at entry 256. Names at or after the reference are ignored,
// and the highest matching index wins.
void FindStyleName(xml_properties_info* ctx, WORD mapped) {
    ctx->style_name_index = 0;
    record_storage** names = ctx->loop.style_name_records;
    if (!names) return;
    const DWORD seq = ctx->current_record->sequence;
    for (WORD i = ctx->style_name_count < 256 ? ctx->style_name_count : 256; i >= 1; i--) {
        const record_storage* n = names[i];
        if (!n || n->sequence >= seq) continue;
        if (ConvertPABIDToMapping(ctx, RecordBytes(n).U16Or(8, 0)) == mapped) {
            ctx->style_name_index = i;
            return;
        }
    }
}

bool ListLike(const record_storage* d) {
    return d && ((RecordBytes(d).U16Or(62, 0) & 0x1400) || (RecordBytes(d).U16Or(68, 0) & 0x3802));
}

/* The markup a style mapping opened for the previous paragraph is closed
 * unless both paragraphs are list-like. The item's own mappings are not
 * matched here: the item keeps none in this form yet. */
void CloseStyleMapping(xml_properties_info* ctx) {
    const render_style_mapping* m = ctx->loop.current_style_mapping;
    if (!m) return;
    // The closing tag is popped in either case; the list-like test below decides only whether the
    // mapping stays current for the next paragraph.
    if (m->closing && m->closing[0]) PopXMLStack(ctx, m->closing, 1, 1, 0, 0, 0);
    const record_storage* previous =
        ctx->pab_nodes && ctx->pab_node_saved < ctx->pab_node_count ? ctx->pab_nodes[ctx->pab_node_saved] : nullptr;
    const record_storage* current = CurrentDefinition(ctx);
    if (!(previous && current && ListLike(previous) && ListLike(current))) ctx->loop.current_style_mapping = nullptr;
}

/* A paragraph whose element a cell's first paragraph does without. */
DWORD FirstParagraphOfCell(xml_properties_info* ctx) {
    if (Flag1(ctx, RF1_FORCE_PARAGRAPHS)) return 0;
    // Steps back over an optional definition, paragraph and large-paragraph record, in that order.
    // For cell, PARAGRAPH, PABDEFINITION, reference it reaches the cell; any other record in
    // between makes the result 0.
    record_storage* r = ctx->current_record->prev;
    if (Sig(r) == SIG_CD_PABDEFINITION && r->prev) r = r->prev;
    if (Sig(r) == SIG_CD_PARAGRAPH) r = r->prev;
    if (Sig(r) == SIG_CD_LARGE_PARAGRAPH) r = r->prev;
    if (!r || !IsCellSig(Sig(r))) return 0;
    const BYTE cellFlags = RecordBytes(r).U8Or(11, 0);
    return Flag1(ctx, RF1_STANDARD_FONT_TAGS) || FirstTablecellParagraphUseless(ctx, r) || (cellFlags & 0x0C) ? 1
                                                                                                              : 0;
}

}  // namespace

// Null when there is no definition table or the index lies outside it, so callers must test the
// result.
const record_storage* CurrentDefinition(const xml_properties_info* ctx) {
    return ctx->pab_nodes && ctx->pab_node_mark < ctx->pab_node_count ? ctx->pab_nodes[ctx->pab_node_mark] : nullptr;
}

void SmallFontLineHeight(xml_properties_info* ctx, bounded_text& out, bool declaration) {
    const record_storage* n = ctx->current_record ? ctx->current_record->next : nullptr;
    const BYTE size = IsTextSig(Sig(n)) ? RecordBytes(n).U8Or(7, 0xFF) : 0xFF;
    if (size <= 3) {
        // Sizes 0 and 1 give 1px, 2 gives 4px and 3 gives 7px. A following record that is no text
        // counts as 0xFF and so takes the other branch.
        const unsigned px = size ? 3u * (size - 1u) + 1u : 1u;
        out.Put(declaration ? "line-height:" : " style=\"line-height:");
        out.PutNumber(px);
        out.Put(declaration ? "px;" : "px;\"");
        ctx->loop.line_height_set = 1;
    } else if (ctx->loop.line_height_set == 1) {
        out.Put(declaration ? "line-height:normal;" : " style=\"line-height:normal;\"");
        ctx->loop.line_height_set = 0;
    }
}

loop_next StartXMLParagraph(xml_properties_info* ctx, loop_call& call, STATUS* status) {
    render_loop_state& loop = ctx->loop;
    // Outside tables, a reference with no break owed and no cell just begun starts no new
    // paragraph and is simply passed.
    if (!loop.break_owed && !loop.at_cell_start && !ctx->table_level) {
        ctx->current_record = ctx->current_record->next;
        return kLoopPageTest;
    }
    loop.at_cell_start = 0;
    loop.break_owed = 0;
    // Saved before the index is cleared, since CloseStyleMapping compares the previous definition
    // with the new one.
    ctx->pab_node_saved = ctx->pab_node_mark;
    ctx->pab_node_mark = 0;
    WORD mapped = Mapped(ctx, ctx->current_record);
    if (!SkipHidden(ctx, &mapped)) return kLoopPageTest;
    RememberCell(ctx);
    const bool found = FindDefinition(ctx, mapped);
    FindRestoredRule(ctx, mapped);
    FindStyleName(ctx, mapped);
    if (CloseXMLBlockAtParagraph(ctx, call, mapped)) return kLoopPageTest;
    const record_storage* d = CurrentDefinition(ctx);
    // Needs found as well as a definition, because entry 0 may belong to another paragraph.
    ctx->paragraph_rtl = found && d && (RecordBytes(d).U16Or(68, 0) & 0x4000) ? 1 : 0;
    CloseStyleMapping(ctx);
    if (Flag1(ctx, RF1_FORCE_PARAGRAPHS)) PopXMLStack(ctx, "</p>", 1, 1, 0, 0, 0);
    call.first_paragraph_of_cell = FirstParagraphOfCell(ctx);

    const record_storage* list = OrderedList(ctx, mapped);
    const bool numbered = list != nullptr;
    if (!list) list = UnorderedList(ctx, mapped);
    if (list)
        *status = WriteXMLListParagraph(ctx, mapped, list, numbered);
    else if (!call.first_paragraph_of_cell)
        *status = WriteXMLParagraphElement(ctx, mapped, found);

    ctx->current_pabid = mapped;
    PageMoveToEnd(ctx);
    if (ctx->current_record) ctx->current_record = ctx->current_record->next;
    // A nested call has nothing left to render here, so it returns to its caller.
    if (!ctx->current_record && call.level) return kLoopReturn;
    return kLoopPageTest;
}
