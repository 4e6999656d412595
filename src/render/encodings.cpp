/* The two in-place steps before a page is delivered: translation into the
 * output character set, and the output encoding (base64, quoted-printable,
 * formula-language string, CSV field, JSON string, iCalendar text). Both
 * work through the context's scratch and never write past it: a result
 * that would not fit leaves the page as it was and answers 263. Also the
 * translation of one text into a caller's buffer. */
#include <stdio.h>
#include <string.h>

#include "attach/base64.h"
#include "render/render_internal.h"
#include "session/outbuf.h"
#include "session/session.h"

namespace {

// Rewrites a finished page into the context's scratch and copies the result back over the page
// once its whole length is known. The encoders measure characters in the output charset when
// translation is on, so translation has to run before them. ProcessHTMLEncoding picks one encoder
// by flag and hands it a bounded writer over the scratch; base64 goes around that writer and may
// stream straight to a file. A value can span several pages, so encoding_active in the context
// tells an encoder whether it stands at the value's start. The buffer translators at the end use
// the session's charset and touch no page.
constexpr DWORD kCSVFieldLimit = 32666;
constexpr WORD kTranslateFlags = NLS_SOURCEISLMBCS | NLS_TARGETISPLATFORM;

// Character lengths must be measured in the charset the page bytes are in: the output charset when
// translation is on and one is loaded, else LMBCS. With the wrong information a multi-byte
// character would be cut apart and its bytes taken for quotes or controls.
const void* MeasureInfo(const xml_properties_info* ctx) {
    return (ctx->render_flags_1 & RF1_TRANSLATION) && ctx->output_charset ? (const void*)ctx->output_charset
                                                                          : SessionLMBCS(ctx->session);
}

/* The field's opening quote, once. */
void Open(xml_properties_info* ctx, bounded_text& e) {
    // The flag lives in the context, so the pages that continue the same value get no second
    // quote.
    if (!ctx->encoding_active) return;
    e.Put('"');
    ctx->encoding_active = 0;
}

bool HasFile(const xml_properties_info* ctx) { return ctx->output_file || ctx->page_file; }

/* A byte as "=XX". */
void Escape(bounded_text& e, BYTE c) {
    static const char kHex[] = "0123456789ABCDEF";
    // The high half byte comes first: 0xE9 gives "=E9". The array has no terminator, hence the
    // explicit length of 3.
    const char text[3] = {'=', kHex[c >> 4], kHex[c & 0xF]};
    e.Put(text, 3);
}

void QuotedPrintable(xml_properties_info* ctx, const BYTE* page, DWORD length, bounded_text& e) {
    const void* nls = MeasureInfo(ctx);
    const char* lineEnd = HasFile(ctx) ? "\n" : "\r\n";
    for (DWORD at = 0; at < length;) {
        WORD bytes = CharacterBytes(nls, page + at, length - at);
        if (bytes > 1) {
            for (WORD k = 0; k < bytes; k++) {
                Escape(e, page[at + k]);
                // A two-byte character C3 A9 comes out as "=C3", NUL, "=A9", NUL. The marks
                // survive because the result is copied by its length and not as a C string.
                e.Put('\0'); /* a break mark for the line breaker */
            }
            at += bytes;
            continue;
        }
        const BYTE c = page[at];
        // Mail systems may alter a line that starts with "From ", so its F is written as "=46".
        // The test does not look for a line start and so applies anywhere in the page. Only four
        // bytes are passed here; the blank goes through the next round.
        if (c == 'F' && length - at >= 5 && memcmp(page + at, "From ", 5) == 0) {
            Escape(e, 'F');
            e.Put("rom");
            at += 4;
            continue;
        }
        // Printable ASCII without '=' (61), which has to be escaped because it introduces the
        // escapes themselves.
        if ((c >= 33 && c <= 60) || (c >= 62 && c <= 126) || c == ' ') {
            e.Put((char)c);
        } else if (c == '\t') {
            // A tab width of 0 still gives one blank, so the words on either side stay apart.
            for (WORD k = 0; k < (ctx->tab_width ? ctx->tab_width : 1); k++) e.Put(' ');
        } else if (c == '\0') {
            // A NUL in the page is a line end, so the NULs found in the result are the break marks
            // alone.
            e.Put(lineEnd);
        } else if (c == '\r' && ctx->output_file) {
            /* dropped */
        } else if (c == '\r' || c == '\n') {
            e.Put("\r\n");
            if (at + 1 < length && page[at + 1] == '\n') at++;
        } else if (c == '=' && at + 1 < length && (page[at + 1] == '\r' || page[at + 1] == '\n')) {
            // Escaping this '=' to "=3D" would turn the soft break into text. Its line end is left
            // to the following rounds.
            e.Put('='); /* a soft line break already there */
        } else {
            Escape(e, c);
        }
        at++;
    }
}

void FormulaLanguage(xml_properties_info* ctx, const BYTE* page, DWORD length, bounded_text& e) {
    Open(ctx, e);
    for (DWORD at = 0; at < length; at++) {
        // After the opening quote, a"b is written as a\"b, so the quote does not end the string
        // early.
        if (page[at] == '"') e.Put('\\');
        e.Put((char)page[at]);
    }
}

void CSVField(xml_properties_info* ctx, const BYTE* page, DWORD length, bounded_text& e) {
    const void* nls = MeasureInfo(ctx);
    WORD* marker = CollectionTruncationMarker(ctx);
    Open(ctx, e);
    for (DWORD at = 0; at < length;) {
        // Tested before a character is written, so neither an escape nor a multi-byte character is
        // cut in two. With one-byte output the text stops at 32667 bytes, the first size above the
        // limit. The marker outlives this call: once it says truncated, later pages of the field
        // add no more text.
        if ((ctx->encoding_flags & ENC_CSV_LIMIT) &&
            (e.size() > kCSVFieldLimit || (marker && *marker == kFieldTruncated))) {
            if (marker) *marker = kFieldTruncated;
            return;
        }
        WORD bytes = CharacterBytes(nls, page + at, length - at);
        // Escapes are looked up for one-byte characters only; a byte inside a longer character may
        // look like a quote without being one.
        const char* escape = bytes == 1 ? CSVCharEscape(page[at]) : nullptr;
        if (escape)
            e.Put(escape);
        else
            e.Put((const char*)page + at, bytes);
        at += bytes;
    }
}

void JSONString(xml_properties_info* ctx, const BYTE* page, DWORD length, bounded_text& e) {
    const void* nls = MeasureInfo(ctx);
    // Outside a collection no quote is opened here, which fits the page that brings its own.
    if (ctx->collection) Open(ctx, e);
    for (DWORD at = 0; at < length;) {
        WORD bytes = CharacterBytes(nls, page + at, length - at);
        /* A page that begins with a quotation mark keeps it: the caller opened its string with it. */
        const char* escape = bytes == 1 && !(at == 0 && page[0] == '"') ? JSONCharEscape(page[at]) : nullptr;
        if (escape)
            e.Put(escape);
        else
            e.Put((const char*)page + at, bytes);
        at += bytes;
    }
}

void Calendar(xml_properties_info* ctx, const BYTE* page, DWORD length, bounded_text& e) {
    const void* nls = MeasureInfo(ctx);
    const bool text = ctx->html_flavour == FLAVOUR_TEXT;
    // On a value's first page the line already holds some text, so counting starts at 13 or 30
    // instead of 0.
    int column = ctx->encoding_active ? (text ? 13 : 30) : 0;
    ctx->encoding_active = 0;
    for (DWORD at = 0; at < length;) {
        WORD bytes = CharacterBytes(nls, page + at, length - at);
        if (bytes > 1) {
            e.Put((const char*)page + at, bytes);
            column++;
            at += bytes;
            continue;
        }
        const BYTE c = page[at++];
        // A line is folded before the character that would follow column 72. The controls 8 to 13
        // fold one column earlier, since an escape such as \t takes two: at column 71 an 'a' still
        // fits, while a tab goes to the next line. The colon is left out because its own case
        // below starts a new line anyway.
        if ((column > 71 && c != ':') || (column == 71 && c >= 8 && c <= 13)) {
            e.Put("\r\n ");
            // The blank that marks a continuation line takes the first column.
            column = 1;
        }
        switch (c) {
            case '\b':
                e.Put("\\b");
                column += 2;
                break;
            case '\t':
                e.Put("\\t");
                column += 2;
                break;
            case '\n':
                e.Put("\\n");
                column += 2;
                break;
            case '\f':
                e.Put("\\f");
                column += 2;
                break;
            case '\r':
                if (!ctx->output_file) e.Put("\\r");
                break;
            case ':':
                e.Put("\r\n :");
                // The continuation blank and the colon itself.
                column = 2;
                break;
            default:
                if (text && (c == ',' || c == ';' || c == '\\')) {
                    e.Put('\\');
                    column++;
                }
                e.Put((char)c);
                column++;
                break;
        }
    }
}

/* The page becomes the result; 263 when it does not fit the page. */
STATUS TakeResult(xml_properties_info* ctx, const char* result, DWORD length) {
    // A length equal to the capacity is refused too, which keeps one byte free. The test precedes
    // the copy, so a failure leaves the page untouched.
    if (length >= PageCapacity(ctx)) return kNoMemory;
    memcpy(ctx->page_buffer, result, length);
    PageSetLength(ctx, length);
    return kOK;
}

}  // namespace

STATUS ProcessHTMLTranslation(xml_properties_info* ctx, DWORD) {
    if (!ctx) return kBadArgument;
    char* scratch = RenderScratch(ctx);
    if (!scratch) return kNoMemory;
    // The charset is loaded on first need and stays in the context, where later pages and
    // MeasureInfo find it.
    if (!ctx->output_charset && NLS_load_charset(ctx->output_csid, &ctx->output_charset) != NLS_SUCCESS)
        return kOK; /* no such character set: the page stays LMBCS */
    DWORD length = PageLength(ctx);
    if (length == 0) return kOK;
    memset(scratch, 0, RENDER_SCRATCH_SIZE);
    // Goes in as the room in the scratch and comes back as the length of the translation.
    WORD out = RENDER_SCRATCH_SIZE;
    NLS_STATUS result = NLS_translate((const BYTE*)ctx->page_buffer, (WORD)length, (BYTE*)scratch, &out,
                                      kTranslateFlags, ctx->output_charset);
    if (result == NLS_BUFFERTOOSMALL) return kNoMemory;
    if (result != NLS_SUCCESS) return kOK; /* untranslatable: delivered as it is */
    // A final NUL is not counted as text; a result that is a single NUL keeps it.
    if (out > 1 && scratch[out - 1] == '\0') out--;
    return TakeResult(ctx, scratch, out);
}

STATUS ProcessHTMLEncoding(xml_properties_info* ctx, DWORD) {
    if (!ctx) return kBadArgument;
    char* scratch = RenderScratch(ctx);
    if (!scratch) return kNoMemory;
    const DWORD length = PageLength(ctx);
    const BYTE* page = (const BYTE*)ctx->page_buffer;
    const DWORD flags = ctx->encoding_flags;
    memset(scratch, 0, RENDER_SCRATCH_SIZE);
    bounded_text e(scratch, RENDER_SCRATCH_SIZE);

    if (flags & ENC_BASE64) {
        FILE* file = ctx->page_file ? ctx->page_file : ctx->output_file;
        // With a file at hand the encoded text is written there directly, so the size of the page
        // does not bound it. The page is cleared afterwards, or its raw bytes would be delivered
        // as well.
        if (ctx->mime_output && file) {
            GenerateBase64StreamFromBuffer(ctx->session, scratch, page, length, file, 1, 1);
            if (ferror(file)) return kFileIO;
            PageClear(ctx);
            return kOK;
        }
        // The base64 generator is given no limit for the scratch, so the length is worked out
        // beforehand with the same two zero options as the call below.
        if (Base64StreamLengthFromLength(length, 0, 0) >= RENDER_SCRATCH_SIZE) return kNoMemory;
        DWORD n = GenerateBase64StreamFromBuffer(ctx->session, scratch, page, length, nullptr, 0, 0);
        return TakeResult(ctx, scratch, n);
    }
    if (flags & ENC_QP)
        QuotedPrintable(ctx, page, length, e);
    else if (flags & ENC_FORMULA)
        FormulaLanguage(ctx, page, length, e);
    else if ((flags & ENC_CSV) && ctx->collection)
        CSVField(ctx, page, length, e);
    else if (flags & ENC_JSON)
        JSONString(ctx, page, length, e);
    else if (flags & ENC_ICS)
        Calendar(ctx, page, length, e);
    else
        return kOK;
    // A cut result is incomplete even though it would fit the page, so it must be refused before
    // TakeResult.
    if (e.cut()) return kNoMemory;
    return TakeResult(ctx, scratch, e.size());
}

WORD CopyTranslatedTextToBufferCSID2(LSXLsiSession* session, const char* text, WORD length, char* out,
                                     WORD* outLength, int nulMode) {
    // outLength carries the capacity in and the text length out. One byte of the capacity is kept
    // for the terminator throughout.
    const WORD capacity = outLength ? *outLength : 65342;
    if (!out || capacity == 0) return 0;
    memset(out, 0, capacity);
    const NLS_PINFO target =
        session && session->internal ? (NLS_PINFO)session->internal->output_charset_info : nullptr;
    DWORD used = 0;
    if (text && length) {
        // Without a NUL in the text the mode makes no difference, and the whole text can be
        // translated in one call.
        if (nulMode && !memchr(text, 0, length)) nulMode = 0;
        if (nulMode == 0) {
            WORD n = capacity - 1;
            // No target counts as a failed translation, which leads to the plain copy below. A
            // buffer that is too small is no failure: what was translated is kept.
            NLS_STATUS result =
                target ? NLS_translate((const BYTE*)text, length, (BYTE*)out, &n, kTranslateFlags, target)
                       : NLS_INVALIDDATA;
            if (result != NLS_SUCCESS &&
                result != NLS_BUFFERTOOSMALL) { /* the LMBCS bytes, as far as they fit */
                n = length < capacity - 1 ? length : capacity - 1;
                memcpy(out, text, n);
            }
            used = n;
        } else {
            const void* nls = SessionLMBCS(session);
            for (WORD at = 0; at < length;) {
                WORD bytes = CharacterBytes(nls, (const BYTE*)text + at, length - at);
                char portion[10];
                WORD n = 0;
                if (bytes == 1 && text[at] == '\0') {
                    // Mode 1 writes LF, 2 writes CR LF and 4 a blank; other modes drop the NUL.
                    const char* line = nulMode == 1 ? "\n" : nulMode == 2 ? "\r\n" : nulMode == 4 ? " " : "";
                    n = (WORD)strlen(line);
                    memcpy(portion, line, n);
                } else {
                    n = sizeof portion;
                    // A character that fails to translate, or comes back as '?', keeps its source
                    // bytes. A real '?' takes the same way and is unchanged by it.
                    if (!target ||
                        NLS_translate((const BYTE*)text + at, bytes, (BYTE*)portion, &n, kTranslateFlags,
                                      target) != NLS_SUCCESS ||
                        n > 9 || (n && portion[0] == '?')) {
                        n = bytes;
                        memcpy(portion, text + at, bytes);
                    }
                }
                // Stops before a character that does not fit whole. With a capacity of 10 and 8
                // bytes used, one more byte goes in but two do not.
                if (used + n >= capacity) break; /* stays within the capacity */
                memcpy(out + used, portion, n);
                used += n;
                at += bytes;
            }
        }
    }
    if (used > 1 && out[used - 1] == '\0') used--;
    out[used < capacity ? used : capacity - 1] = '\0';
    if (outLength) *outLength = (WORD)used;
    return (WORD)used;
}

WORD CopyTranslatedTextToBufferCSID(LSXLsiSession* session, const char* text, WORD length, char* out,
                                    WORD* outLength) {
    return CopyTranslatedTextToBufferCSID2(session, text, length, out, outLength, 0);
}
