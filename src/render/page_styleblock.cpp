/* The style element of a page: the caller's style-sheet text and the
 * paragraph classes the preparation scan kept, or nothing. */
#include <stdio.h>
#include <string.h>

#include "render/page.h"

namespace {

// Finishes a style element whose opening tag may already stand at the end of the page.
// WriteParagraphStyleBlock adds the caller's text first, then either writes the class rules and
// the closing tag, or cuts a bare opening tag off again. EndsWithOpener makes that choice possible
// by comparing the last bytes of the page with kOpener.
constexpr char kOpener[] = "<style type=\"text/css\">";
constexpr size_t kOpenerLength = sizeof kOpener - 1;

bool EndsWithOpener(const xml_properties_info* ctx) {
    DWORD length = PageLength(ctx);
    // The opener is 23 characters long, so a length above 22 keeps the subtraction from reaching
    // before the buffer.
    return length > 22 && length < ctx->page_buffer_size &&
           !memcmp(ctx->page_buffer + length - kOpenerLength, kOpener, kOpenerLength);
}

}  // namespace

STATUS WriteParagraphStyleBlock(xml_properties_info* ctx, page_mark start, bool opener) {
    PageMoveToEnd(ctx);
    render_option_reader read(ctx);
    // Has to precede the tests below: text added here means the page no longer ends with the bare
    // opener, so the element is kept.
    if (read.Text("AddStyleSheetInfo=")) PageAppendText(ctx, read.value());
    bool standard = Flag1(ctx, RF1_STANDARD_FONT_TAGS);
    if (standard && !(ctx->render_flags_4 & RF4_HYBRID_FONT_TAGS)) {
        if (EndsWithOpener(ctx))
            PageSetLength(ctx, PageLength(ctx) - kOpenerLength);
        else if (opener && (!PageMarkHolds(ctx, start) || PageLength(ctx) > start.offset + kOpenerLength))
            return PageAppend(ctx, "</style>");
        return 0;
    }
    bool anyClass = false;
    for (WORD i = 0; i < ctx->loop.pab_class_count && !anyClass; i++)
        anyClass = ctx->loop.pab_class_texts[i] && *ctx->loop.pab_class_texts[i];
    /* Classes without declarations write nothing: no empty style element. */
    if ((!anyClass || standard) && EndsWithOpener(ctx)) {
        PageSetLength(ctx, PageLength(ctx) - kOpenerLength);
        return 0;
    }
    if (ctx->render_flags_2 & 0x1) return 0;
    const char* newline =
        (ctx->render_flags_1 & (RF1_ADD_NEWLINES_NL | RF1_ADD_NEWLINES_CRLF)) && !(ctx->encoding_flags & ENC_QP)
            ? "\n"
            : "";
    STATUS status = PageAppend(ctx, newline);
    for (WORD i = 0; i < ctx->loop.pab_class_count && !status; i++) {
        // Tests for a due page at classes 0, 20, 40 and so on. A failed flush is caught by the
        // status test below, before anything more is appended.
        if (i % 20 == 0 && PageDue(ctx, 0)) status = FlushXMLPage(ctx, 0, 0);
        const char* text = ctx->loop.pab_class_texts[i];
        if (!text || !*text || status) continue;
        WORD id = ctx->loop.pab_class_ids[i];
        // The rule's element follows the kind of list the id belongs to, ordered being tested
        // first; other ids take p or div by the flag.
        const char* element = OrderedList(ctx, id)                 ? "ol"
                              : UnorderedList(ctx, id)             ? "ul"
                              : (ctx->render_flags_4 & 0x100) != 0 ? "p"
                                                                   : "div";
        // Holds only the selector, at most 16 characters as in "div.pabid65535 {". The
        // declarations are appended separately and may be of any length.
        char head[48];
        snprintf(head, sizeof head, "%s.pabid%d {", element, id);
        status = PageAppend(ctx, head);
        if (!status) status = PageAppend(ctx, text);
        if (!status) status = PageAppend(ctx, "}");
        if (!status) status = PageAppend(ctx, newline);
    }
    if (!status) status = PageAppend(ctx, "</style>");
    return status;
}

