/* The end of a rendering: the text kept for the bottom of the page, every
 * element still open closed innermost first, a table a partial rendering
 * left open, the last hand-over, and the release of the per-rendering
 * texts; and the renderer's main function joining preparation and loop. */
#include <string.h>

#include <vadav/nls.h>
#include <vadav/note.h>

#include "item/rtitem.h"
#include "render/loop_internal.h"
#include "render/page.h"

namespace {

/* The length of the placeholder name at text ("<[" already passed): 1 to
 * the limit characters closed by "]>"; 0 when it is none. */
size_t PlaceholderName(const char* text) {
    const char* close = strstr(text, "]>");
    if (!close) return 0;
    const size_t length = (size_t)(close - text);
    return length <= kPlaceholderNameLimit ? length : 0;
}

/* The kept text (the attached-images gallery) after the write position.
 * With DataImages= each "<[name]>" placeholder becomes the base64 data of
 * the note's attachment of that name (nothing when it cannot be read), the
 * page before it handed on first where the rendering hands pages on. */
STATUS WriteDeferredText(xml_properties_info* ctx) {
    char* text = ctx->loop.deferred_text;
    PageMoveToEnd(ctx);
    STATUS status = kOK;
    const char* at = text;
    while (!status && ctx->data_image_limit) {
        const char* open = strstr(at, "<[");
        size_t length = 0;
        while (open && (length = PlaceholderName(open + 2)) == 0) open = strstr(open + 2, "<[");
        if (!open) break;
        status = AppendLong(ctx, std::string(at, open));
        if (!status && ctx->event_chunk_size && PageHandedOn(ctx)) status = FlushXMLPage(ctx, 0, 0);
        const std::string name(open + 2, length);
        STATUS found = kOK;
        if (!status) status = AppendLong(ctx, AttachmentBase64(ctx, name.c_str(), &found));
        at = open + 2 + length + 2;
    }
    if (!status) status = AppendLong(ctx, at);
    text[0] = '\0';
    PageMoveToEnd(ctx);
    return status;
}

bool HasDeferredText(const xml_properties_info* ctx) {
    return (ctx->render_flags_5 & 0x40000) && ctx->loop.deferred_text && ctx->loop.deferred_text[0];
}

/* The note a document marker opened is the rendering's to close. */
void CloseMarkerNote(xml_properties_info* ctx) {
    if (!ctx->loop.marker_note_open) return;
    ctx->loop.marker_note_open = 0;
    if (ctx->item && ctx->item->evaluation_note) {
        NSFNoteClose(ctx->item->evaluation_note);
        ctx->item->evaluation_note = NULLHANDLE;
    }
}

void Release(xml_properties_info* ctx, bool normal) {
    CloseMarkerNote(ctx);
    EndXMLStreamWithStatus(ctx, 0);
    if (!normal) return;
    if (ctx->output_charset) NLS_unload_charset(ctx->output_charset);
    if (ctx->lmbcs_charset) NLS_unload_charset(ctx->lmbcs_charset);
    ctx->output_charset = nullptr;
    ctx->lmbcs_charset = nullptr;
}

}  // namespace

STATUS FinishXMLStream(xml_properties_info* ctx, WORD nestingLevel, int mode, STATUS status) {
    if (!ctx) return kBadArgument;
    if (status) {
        /* A page cut short still leaves in the encoding its caller asked
         * for, or not at all. */
        if (nestingLevel == 0 && (ctx->encoding_flags & ENC_ANY) && !ctx->output_file && !ctx->page_file &&
            ProcessHTMLEncoding(ctx, 1))
            PageClear(ctx);
        Release(ctx, false);
        return status;
    }
    if (nestingLevel) return kOK;

    if (HasDeferredText(ctx) && TagOnXMLStack(ctx, "</body>", 0)) {
        PageMoveToEnd(ctx);
        PopXMLStack(ctx, "</body>", 1, 0, 1, 0, 0);
        WriteDeferredText(ctx);
    }
    if (mode == 0 && ctx->thread_map_pending && ctx->html_flavour != FLAVOUR_TEXT && TagOnXMLStack(ctx, "</body>", 0)) {
        /* the thread map inside the body: nothing may follow the page's closing tags */
        PageMoveToEnd(ctx);
        PopXMLStack(ctx, "</body>", 1, 0, 1, 0, 0);
        PageMoveToEnd(ctx);
        ctx->thread_map_pending = 0;
        WriteThreadMap(ctx);
    }
    PopXMLStack(ctx, "*", 1, 0, 0, 0, 0);
    PageMoveToEnd(ctx);
    if (mode == 0) {
        if (ctx->loop.table_left_open) {
            if (ctx->loop.row_left_open) Append(ctx, "</tr>");
            Append(ctx, "</table>");
        }
        if (ctx->pending_close_text) Append(ctx, ctx->pending_close_text);
        if (HasDeferredText(ctx)) WriteDeferredText(ctx);
        if ((ctx->encoding_flags & (ENC_CSV | ENC_JSON)) && ctx->collection &&
            (!Flag1(ctx, RF1_FRAGMENT) || (ctx->render_flags_5 & RF5_BRUND_LINKS)))
            Append(ctx, "</body></html>");
        FlushLastXMLPage(ctx);
    }
    Release(ctx, true);
    return kOK;
}

STATUS ProcessXMLStream(xml_properties_info* ctx, WORD nestedDatatype, WORD nestingLevel, int mode) {
    if (!ctx) return kBadArgument;
    BOOL ended = FALSE;
    STATUS status = PrepareXMLStream(ctx, nestedDatatype, nestingLevel, (WORD)mode, &ended);
    if (ended) {
        if (status) return FinishXMLStream(ctx, nestingLevel, mode, status);
        if (nestingLevel == 0) Release(ctx, true);
        return kOK;
    }
    return ProcessXMLRecords(ctx, nestedDatatype, nestingLevel, mode, status);
}
