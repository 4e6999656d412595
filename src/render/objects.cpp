/* What the renderer reads of the objects it renders: the rich-text item
 * directly, the chunk's text event through the view the front end fills, the
 * collection through its entries in RenderCollectionHooks() (the
 * collection's own functions; a test may put others in their place). Without
 * them the renderer works as for an item without font table or note, and
 * output that would go to an event stays in the page. */
#include <string.h>

#include "collection/collection.h"
#include "item/rtitem.h"
#include "records/chunkproc.h"
#include "render/render_internal.h"
#include "session/session.h"

render_collection_hooks& RenderCollectionHooks() {
    /* The collection keeps no CSV truncation marker and no database slots yet. */
    static render_collection_hooks hooks{CollectionActOnText,        CollectionHasActOnText,
                                         nullptr,                    nullptr,
                                         nullptr,                    CollectionDocumentPlace,
                                         CollectionDocumentPageName,
                                         CollectionHasQueryLinkData, CollectionQueryLinkData,
                                         CollectionQueryExportNames};
    return hooks;
}

BOOL ItemFaceName(const xml_properties_info* ctx, BYTE face, char* out) {
    return ctx->item && ctx->item->FindFaceByID(face, out);
}

BYTE ItemDefaultAttributes(const xml_properties_info* ctx) {
    return ctx->item ? ctx->item->default_font_attrib : 0;
}

NOTEHANDLE ItemNote(const xml_properties_info* ctx) {
    if (!ctx->item) return NULLHANDLE;
    return ctx->item->evaluation_note ? ctx->item->evaluation_note : ctx->item->note_handle;
}

const render_style_mapping* ItemStyleMappings(const xml_properties_info* ctx) { return ctx->style_mappings; }

STATUS RaiseRenderedText(xml_properties_info* ctx, char* text, WORD length) {
    if (ctx->collection) {
        render_collection_hooks& hooks = RenderCollectionHooks();
        return hooks.act_on_text ? hooks.act_on_text(ctx->collection, text, length) : kOK;
    }
    if (ctx->chunk_view.act_on_text) return ctx->chunk_view.act_on_text(ctx->chunk_view.owner, text, length);
    return kOK;
}

BOOL CollectionHasActOnText(const xml_properties_info* ctx) {
    render_collection_hooks& hooks = RenderCollectionHooks();
    return ctx->collection && hooks.has_act_on_text && hooks.has_act_on_text(ctx->collection);
}

WORD* CollectionTruncationMarker(const xml_properties_info* ctx) {
    render_collection_hooks& hooks = RenderCollectionHooks();
    return ctx->collection && hooks.truncation_marker ? hooks.truncation_marker(ctx->collection) : nullptr;
}

chunkproc_info* RichTextTarget(const xml_properties_info* ctx) { return ctx->chunk_state; }

const void* SessionLMBCS(const LSXLsiSession* session) {
    return session && session->internal ? session->internal->charset_info : nullptr;
}

WORD CharacterBytes(const void* nls, const BYTE* text, DWORD available) {
    if (available == 0) return 0;
    if (text[0] >= 0x20 && text[0] < 0x80) return 1; /* ASCII stands alone in every set the page uses */
    /* Measured on a zero-padded copy: the character may be cut by the end. */
    BYTE local[8] = {0};
    memcpy(local, text, available < 6 ? available : 6);
    WORD bytes = 1;
    /* Six bytes: a character beyond the 16-bit range, stored as two group
     * 0x14 halves that only translate together. */
    if (NLS_string_bytes(local, 1, &bytes, (NLS_PINFO)nls) != NLS_SUCCESS || bytes == 0 || bytes > 6)
        bytes = 1;
    if (bytes > available) bytes = (WORD)available;
    return bytes;
}
