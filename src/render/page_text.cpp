/* The plain-text rendering of a record range: the characters of text
 * records with line breaks and tabs as text, paragraph ends as line ends,
 * and a graphic as its alternate text in brackets. */
#include <string.h>

#include "base/bytes.h"
#include "render/page.h"

namespace {

// Walks the records from current_record up to last_record and appends their text to the page.
// RenderPlainTextRange picks the handler by record type, and PageTest flushes a due page after
// each text record or paragraph. The first failing status ends the walk and is returned; otherwise
// whatever is left on the page goes out in a final flush.
constexpr WORD kAltText = 0xFFCA;
constexpr WORD kBidiText = 0xFFE4;

// Without a last_record the range runs to the end of the chain. The end is found by sequence
// number, so it relies on these rising along the chain.
bool InRange(const xml_properties_info* ctx, const record_storage* r) {
    return r && (!ctx->last_record || r->sequence <= ctx->last_record->sequence);
}

STATUS AppendText(xml_properties_info* ctx, const record_storage* r) {
    const BYTE* text = (const BYTE*)r->data + 8;
    // The text starts 8 bytes into the record; a record no longer than that yields nothing.
    DWORD length = r->record_length > 8 ? r->record_length - 8 : 0;
    const void* nls = SessionLMBCS(ctx->session);
    STATUS status = 0;
    for (DWORD i = 0; i < length && !status;) {
        WORD bytes = CharacterBytes(nls, text + i, length - i);
        // A length of zero would keep i in place and loop forever, so the byte is taken as a
        // character of its own.
        if (bytes == 0) bytes = 1;
        BYTE c = text[i];
        // Multi-byte characters are copied whole before the special values are tested, so a 0,
        // 0xFF or tab byte inside one is not taken for a break, blank or tab.
        if (bytes > 1) {
            status = PageAppendBytes(ctx, (const char*)text + i, bytes);
        } else if (c == 0) {
            status = PageAppend(ctx, "\r\n");
        } else if (c == 0xFF) {
            status = PageAppend(ctx, " ");
        } else if (c == '\t') {
            bool roundtrip = Flag1(ctx, RF1_SUPPORT_ROUNDTRIP);
            if (ctx->tab_width && roundtrip) status = PageAppend(ctx, "<kbd class='VadavTab'>");
            // A tab width of 4 gives four blanks, a width of 0 still gives one. The kbd element
            // that marks a tab for round trips is written only with a width set.
            for (WORD t = 0; t < (ctx->tab_width ? ctx->tab_width : 1) && !status; t++)
                status = PageAppend(ctx, " ");
            if (ctx->tab_width && roundtrip && !status) status = PageAppend(ctx, "</kbd>");
        } else {
            status = PageAppendBytes(ctx, (const char*)&c, 1);
        }
        i += bytes;
    }
    return status;
}

/* The first non-empty alternate text after a graphic, in brackets, with
 * letters, digits and blanks only. */
STATUS AppendAltText(xml_properties_info* ctx, const record_storage* graphic) {
    for (const record_storage* r = graphic->next; InRange(ctx, r); r = r->next) {
        WORD s = r->record_type;
        // Alternate text beyond the next text, paragraph or paragraph reference would not belong
        // to this graphic, so the search ends there.
        if (s == SIG_CD_TEXT || s == SIG_CD_PARAGRAPH || s == SIG_CD_PABREFERENCE) break;
        if (s != kAltText) continue;
        ByteView v(r->data, r->record_length);
        WORD length = v.U16Or(4, 0);
        if (!length) continue;
        ByteView alt = v.From(12);
        char kept[512];
        size_t n = 0;
        kept[n++] = '[';
        // Bounded by the stated length, the bytes really in the record and the buffer. The loop
        // stops at n = 510, after 509 characters, which leaves room for the closing bracket.
        for (size_t i = 0; i < length && i < alt.size() && n + 2 < sizeof kept; i++) {
            BYTE c = alt.data()[i];
            if (c == 0xFF) c = ' ';
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ')
                kept[n++] = (char)c;
        }
        kept[n++] = ']';
        return PageAppendBytes(ctx, kept, n);
    }
    return 0;
}

STATUS PageTest(xml_properties_info* ctx) {
    return PageDue(ctx, 0) ? FlushXMLPage(ctx, 0, 0) : 0;
}

}  // namespace

STATUS RenderPlainTextRange(xml_properties_info* ctx) {
    PageMoveToEnd(ctx);
    STATUS status = 0;
    for (const record_storage* r = ctx->current_record; InRange(ctx, r) && !status; r = r->next) {
        switch (r->record_type) {
            case SIG_CD_TEXT:
            case kBidiText:
                status = AppendText(ctx, r);
                if (!status) status = PageTest(ctx);
                break;
            case SIG_CD_PARAGRAPH:
                // Paragraphs leave no trace in the text unless newline_on_paragraph is set.
                if (ctx->loop.newline_on_paragraph) status = PageAppend(ctx, "\r\n");
                if (!status) status = PageTest(ctx);
                break;
            case SIG_CD_GRAPHIC:
                status = AppendAltText(ctx, r);
                break;
            default:
                break;
        }
    }
    /* A page that cannot take the text ends as a failure rather than being
     * written past its end. */
    if (status) return status;
    // An empty page is not flushed, so a range without output ends with success and no final page.
    if (PageLength(ctx)) return FlushXMLPage(ctx, 1, 1);
    return 0;
}
