/* Pass-through HTML: the text of a marked range copied into the page as
 * markup, byte for byte and character by character, with the values of
 * computed-text hotspots inside it, and the page handed on between
 * characters so that long ranges never fill it. */
#include <ctype.h>
#include <string.h>

#include <string>

#include "render/loop_internal.h"
#include "render/renderers.h"

namespace {

constexpr DWORD kTextStart = 8; /* record header and font */
constexpr WORD kFormulaHotspot = 1;
constexpr WORD kComputedTextHotspot = 22;

bool Alnum(BYTE c) { return c < 128 && isalnum(c); }

STATUS PageCheck(xml_properties_info* ctx) {
    if (!PageDue(ctx, 0)) return kOK;
    return FlushXMLPage(ctx, 0, 0);
}

/* Copies n bytes of text by the character rule; index runs from start. A
 * zero byte between two letters or digits is a blank, elsewhere the line
 * end AddNewlines asks for, or nothing. */
STATUS CopyCharacters(xml_properties_info* ctx, const BYTE* t, DWORD start, DWORD n) {
    const void* lmbcs = SessionLMBCS(ctx->session);
    const auto measure = [&](DWORD at) -> WORD {
        const WORD bytes = t[at] >= 32 && t[at] <= 125 ? 1 : CharacterBytes(lmbcs, t + at, n - at);
        return bytes ? bytes : 1;
    };
    STATUS status = kOK;
    for (DWORD i = start; i < n && !status;) {
        if ((WORD)i % 50 == 0 && (status = PageCheck(ctx))) break;
        const BYTE c = t[i];
        WORD bytes = measure(i);
        if (bytes > 1 || c >= 128) {
            /* a run of characters beyond ASCII, in the page's character set */
            DWORD end = i;
            do {
                end += bytes;
            } while (end < n && end - i < 64 && ((bytes = measure(end)) > 1 || t[end] >= 128));
            if (end > n) end = n;
            const std::string run = PageText(ctx, std::string_view((const char*)t + i, end - i));
            status = PageAppendBytes(ctx, run.data(), run.size());
            i = end;
            continue;
        }
        if (c) {
            status = PageAppendBytes(ctx, (const char*)t + i, 1);
        } else if (i > 8 && i + 1 < n && Alnum(t[i - 1]) && Alnum(t[i + 1])) {
            status = PageAppend(ctx, " ");
        } else if (ctx->render_flags_1 & RF1_ADD_NEWLINES_NL) {
            status = PageAppend(ctx, "\n");
        } else if (ctx->render_flags_1 & RF1_ADD_NEWLINES_CRLF) {
            status = PageAppend(ctx, "\r\n");
        }
        i++;
    }
    return status;
}

/* The value of a computed-text hotspot inside the range; other hotspot
 * begins write nothing. */
STATUS CopyHotspotValue(xml_properties_info* ctx, const record_storage* r) {
    const ByteView rec = RecordBytes(r);
    const WORD type = rec.U16Or(4, 0);
    const DWORD flags = rec.U32Or(8, 0);
    if ((type != kFormulaHotspot && type != kComputedTextHotspot) || (flags & 0x10) == 0 ||
        (flags & 0x40000) == 0)
        return kOK;
    DWORD length = rec.U16Or(12, 0);
    if (!length || r->record_length <= 16) return kOK;
    if (length > r->record_length - 16) length = r->record_length - 16; /* never past the record */
    const std::string text = CompiledFormulaText(ctx, r->data + 16, length);
    const size_t n = strnlen(text.c_str(), text.size());
    STATUS status = CopyCharacters(ctx, (const BYTE*)text.data(), 0, (DWORD)n);
    return status ? status : PageCheck(ctx);
}

}  // namespace

STATUS RenderPassthruHTML(xml_properties_info* ctx, WORD) {
    if (!ctx) return kBadArgument;
    PageMoveToEnd(ctx);
    const DWORD last = ctx->last_record ? ctx->last_record->sequence : 0;
    STATUS status = kOK;
    record_storage* const start = ctx->current_record;
    record_storage* r = start;
    while (r && !status && Sig(r) != SIG_CD_HTMLEND && (!ctx->last_record || r->sequence <= last) &&
           r->next) {
        const WORD s = Sig(r);
        if (IsTextSig(s) && r->record_length > kTextStart) {
            status = CopyCharacters(ctx, (const BYTE*)r->data, kTextStart, r->record_length);
            if (!status) status = PageCheck(ctx);
        } else if (s == SIG_CD_HOTSPOTBEGIN) {
            status = CopyHotspotValue(ctx, r);
        } else if (s == SIG_CD_PARAGRAPH && ctx->loop.newline_on_paragraph) {
            status = PageAppend(ctx, "\r\n");
        }
        r = r->next;
    }
    /* The loop goes on from here: a start record that ends the chain (or
     * the range) is passed, or the loop would meet it again and again. */
    ctx->current_record = r == start ? start->next : r;
    ctx->loop.at_cell_start = 0;
    return status;
}
