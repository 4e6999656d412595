/* What the renderer reads of the objects it renders. The rich-text item and
 * the chunk are read through the views the front end fills in the context;
 * the collection through the hooks WireFilter fills. Without them the
 * renderer works as for an item without font table, style mappings or note,
 * and output that would go to an event stays in the page. */
#include <string.h>

#include "render/render_internal.h"
#include "session/session.h"

render_collection_hooks& RenderCollectionHooks() {
    static render_collection_hooks hooks{};
    return hooks;
}

BOOL ItemFaceName(const xml_properties_info* ctx, BYTE face, char* out) {
    const render_item_view* item = ctx->item_view;
    if (!item || !item->find_face) return FALSE;
    return item->find_face(item->owner, face, out);
}

BYTE ItemDefaultAttributes(const xml_properties_info* ctx) {
    return ctx->item_view ? FONTID_ATTRIB(ctx->item_view->default_font) : 0;
}

const BYTE* ItemTextTemplate(const xml_properties_info* ctx) {
    return ctx->item_view ? ctx->item_view->text_template : nullptr;
}

NOTEHANDLE ItemNote(const xml_properties_info* ctx) {
    return ctx->item_view ? ctx->item_view->note : NULLHANDLE;
}

const render_style_mapping* ItemStyleMappings(const xml_properties_info* ctx) {
    return ctx->item_view ? ctx->item_view->style_mappings : nullptr;
}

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

const render_richtext_target* RichTextTarget(const xml_properties_info* ctx) {
    const render_richtext_target* target = ctx->richtext_target;
    return target && target->generation && target->paragraph_template && target->pabdef_template ? target
                                                                                                 : nullptr;
}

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
    if (NLS_string_bytes(local, 1, &bytes, (NLS_PINFO)nls) != NLS_SUCCESS || bytes == 0 || bytes > 5)
        bytes = 1;
    if (bytes > available) bytes = (WORD)available;
    return bytes;
}
