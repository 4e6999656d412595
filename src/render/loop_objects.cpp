/* The object renderers the record loop enters, through one table of the
 * renderers (a test may put others in their place). An empty entry writes
 * nothing and keeps the renderer's contract on current_record: tables, layouts, layers and
 * pass-through blocks are passed whole; link, field, graphic and keyword
 * records are left for the loop to pass; a hotspot's contents are rendered
 * one level deeper without markup of their own. */
#include "records/page_script.h"
#include "render/controls.h"
#include "render/hotspot.h"
#include "render/loop_internal.h"
#include "render/renderers.h"

namespace {

/* From a BEGIN to after the END that closes it (brackets nest). */
void SkipBracket(xml_properties_info* ctx) {
    int depth = 0;
    for (record_storage* r = ctx->current_record; r; r = r->next) {
        if (Sig(r) == SIG_CD_BEGIN) depth++;
        if (Sig(r) == SIG_CD_END && --depth <= 0) {
            ctx->current_record = r->next;
            return;
        }
    }
    ctx->current_record = nullptr;
}

/* To after the record of signature last, or to the end. */
void SkipThrough(xml_properties_info* ctx, WORD last) {
    record_storage* r = ctx->current_record;
    while (r && Sig(r) != last) r = r->next;
    ctx->current_record = r ? r->next : nullptr;
}

/* A whole table from its pre-table or begin record, or from a cell of a
 * table begun before the range, to after its end (nested tables included). */
STATUS PassTable(xml_properties_info* ctx, WORD, WORD) {
    record_storage* r = ctx->current_record;
    int depth = IsCellSig(Sig(r)) || IsTableEndSig(Sig(r)) ? 1 : 0;
    for (; r; r = r->next) {
        const WORD s = Sig(r);
        if (s == SIG_CD_TABLEBEGIN || s == SIG_CD_NESTEDTABLEBEGIN) depth++;
        if (IsTableEndSig(s) && --depth <= 0) {
            ctx->current_record = r->next;
            return kOK;
        }
    }
    ctx->current_record = nullptr;
    return kOK;
}

STATUS PassLayout(xml_properties_info* ctx, WORD) {
    SkipThrough(ctx, SIG_CD_LAYOUTEND);
    return kOK;
}

STATUS PassLayer(xml_properties_info* ctx, WORD, WORD) {
    SkipBracket(ctx);
    if (ctx->layer_level) ctx->layer_level--; /* its END was passed here, not by the loop */
    return kOK;
}

STATUS LeaveLink(xml_properties_info*, WORD, WORD, DWORD, DWORD) { return kOK; }

STATUS PassFieldBracket(xml_properties_info* ctx, WORD) {
    if (Sig(ctx->current_record) == SIG_CD_BEGIN) SkipBracket(ctx);
    return kOK;
}

STATUS LeaveGraphic(xml_properties_info*, WORD, WORD) { return kOK; }

bool IsHotspotBegin(WORD s) {
    return s == SIG_CD_HOTSPOTBEGIN || s == SIG_CD_V4HOTSPOTBEGIN || s == SIG_CD_V5HOTSPOTBEGIN;
}
bool IsHotspotEnd(WORD s) {
    return s == SIG_CD_HOTSPOTEND || s == SIG_CD_V4HOTSPOTEND || s == SIG_CD_V5HOTSPOTEND;
}

STATUS RenderHotspotContents(xml_properties_info* ctx, WORD nestedDatatype, WORD nestingLevel) {
    WORD bracket = nestedDatatype;
    record_storage* r = ctx->current_record;
    if (r && IsHotspotBegin(Sig(r))) {
        bracket = Sig(r);
        ctx->current_record = r->next;
    }
    ctx->loop.at_cell_start = 0;
    /* One begin-stack entry per open hotspot: a section bar inside keeps its
     * record there for the hotspot end to close the section. */
    render_loop_state& loop = ctx->loop;
    const bool pushed = loop.begin_depth + 1 < RENDER_BEGIN_STACK;
    if (pushed) loop.begin_stack[++loop.begin_depth] = nullptr;
    STATUS status = ProcessXMLStream(ctx, bracket, nestingLevel, 0);
    if (pushed) loop.begin_stack[loop.begin_depth--] = nullptr;
    if (ctx->current_record && IsHotspotEnd(Sig(ctx->current_record)))
        ctx->current_record = ctx->current_record->next;
    return status;
}

STATUS LeaveKeyword(xml_properties_info*, DWORD, DWORD, DWORD) { return kOK; }

STATUS PassPassthru(xml_properties_info* ctx, WORD) {
    SkipThrough(ctx, SIG_CD_HTMLEND);
    return kOK;
}

STATUS NoScripting(xml_properties_info*, NOTEHANDLE) { return kOK; }

/* A page rendered with form elements gets its functions as the note's page script item. */
STATUS PageScript(xml_properties_info*, NOTEHANDLE note) { return AddPageScriptItem(note); }

}  // namespace

render_object_hooks& RenderObjectHooks() {
    static render_object_hooks hooks{RenderXMLTable,   RenderXMLLayout,  RenderXMLLayer,     RenderDoclinkRecord,
                                     RenderXMLField,   RenderGraphic,    RenderXMLHotspot,   RenderXMLKeyword,
                                     RenderPassthruHTML, PageScript};
    return hooks;
}

STATUS ProcessXMLTable(xml_properties_info* ctx, WORD nestedDatatype, WORD nestingLevel) {
    auto* fn = RenderObjectHooks().table;
    return (fn ? fn : PassTable)(ctx, nestedDatatype, nestingLevel);
}
STATUS ProcessXMLLayout(xml_properties_info* ctx, WORD nestingLevel) {
    auto* fn = RenderObjectHooks().layout;
    return (fn ? fn : PassLayout)(ctx, nestingLevel);
}
STATUS ProcessXMLLayer(xml_properties_info* ctx, WORD nestedDatatype, WORD nestingLevel) {
    auto* fn = RenderObjectHooks().layer;
    return (fn ? fn : PassLayer)(ctx, nestedDatatype, nestingLevel);
}
STATUS ProcessXMLDoclink(xml_properties_info* ctx, WORD nestedDatatype, WORD nestingLevel, DWORD a, DWORD b) {
    auto* fn = RenderObjectHooks().doclink;
    return (fn ? fn : LeaveLink)(ctx, nestedDatatype, nestingLevel, a, b);
}
STATUS ProcessXMLField(xml_properties_info* ctx, WORD nestedDatatype) {
    auto* fn = RenderObjectHooks().field;
    return (fn ? fn : PassFieldBracket)(ctx, nestedDatatype);
}
STATUS ProcessXMLGraphic(xml_properties_info* ctx, WORD nestedDatatype, WORD nestingLevel) {
    auto* fn = RenderObjectHooks().graphic;
    return (fn ? fn : LeaveGraphic)(ctx, nestedDatatype, nestingLevel);
}
STATUS ProcessXMLHotspot(xml_properties_info* ctx, WORD nestedDatatype, WORD nestingLevel) {
    auto* fn = RenderObjectHooks().hotspot;
    return (fn ? fn : RenderHotspotContents)(ctx, nestedDatatype, nestingLevel);
}
STATUS ProcessXMLKeyword(xml_properties_info* ctx, DWORD a, DWORD b, DWORD c) {
    auto* fn = RenderObjectHooks().keyword;
    return (fn ? fn : LeaveKeyword)(ctx, a, b, c);
}
STATUS ProcessXMLPassthruHTML(xml_properties_info* ctx, WORD nestedDatatype) {
    auto* fn = RenderObjectHooks().passthru_html;
    return (fn ? fn : PassPassthru)(ctx, nestedDatatype);
}
STATUS AddScriptingFunctionsToNote(xml_properties_info* ctx, NOTEHANDLE note) {
    auto* fn = RenderObjectHooks().add_scripting_functions;
    return (fn ? fn : NoScripting)(ctx, note);
}
