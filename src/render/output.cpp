/* The output stage: hands the page buffer to its sink (pass-through rich
 * text, a zip entry, the caller's file, a page file, the text event) or
 * keeps it as the caller's result, breaking it into lines when asked. */
#include <stdio.h>
#include <string.h>

#include <string>

#include <vadav/time.h>

#include "attach/zip.h"
#include "base/bytes.h"
#include "records/builders.h"
#include "records/chunkproc.h"
#include "records/rtitem_fields.h"
#include "records/sink.h"
#include "render/render_internal.h"
#include "session/outpaths.h"
#include "session/pool.h"
#include "session/session.h"

// Watches delivered bytes for an opening script tag and sets script_delivered once one is seen. A
// tag can be split between two deliveries, so the last seven bytes are kept and searched again
// together with the start of the next one. After the first find, further calls return at once.
void NoteScripts(xml_properties_info* ctx, const char* bytes, DWORD length) {
    static const char kTag[] = "<script";
    const DWORD tag = sizeof kTag - 1;
    if (ctx->script_delivered || !length) return;
    // The byte after the name must be there and must end it, so "<script>" and "<script src" count
    // but "<scripts" does not. Case matters: "<SCRIPT" is not matched.
    auto startsAt = [&](const char* at, DWORD left) {
        return left > tag && memcmp(at, kTag, tag) == 0 &&
               (at[tag] == '>' || at[tag] == ' ' || at[tag] == '/' || at[tag] == '\t' || at[tag] == '\n' ||
                at[tag] == '\r');
    };
    /* The seam: what the last delivery ended with and this one's first bytes. */
    char seam[2 * sizeof ctx->script_tail];
    // Up to eight bytes are enough: a tag begun at the last kept byte needs six more for its name
    // and one to end it.
    const DWORD head = length < tag + 1 ? length : tag + 1;
    memcpy(seam, ctx->script_tail, ctx->script_tail_length);
    memcpy(seam + ctx->script_tail_length, bytes, head);
    const DWORD joined = ctx->script_tail_length + head;
    // Only starts within the kept tail are tried; those in the new bytes belong to the next loop.
    for (DWORD i = 0; i < ctx->script_tail_length; i++)
        if (seam[i] == '<' && startsAt(seam + i, joined - i)) ctx->script_delivered = 1;
    for (const char* at = bytes; !ctx->script_delivered && (at = (const char*)memchr(at, '<', length - (at - bytes)));
         at++)
        if (startsAt(at, length - DWORD(at - bytes))) ctx->script_delivered = 1;
    /* Keep the tag's length of bytes: a tag begun there, whole or cut, is
     * seen with the next delivery's first bytes. */
    const DWORD keep = tag;
    if (length >= keep) {
        memcpy(ctx->script_tail, bytes + length - keep, keep);
        ctx->script_tail_length = keep;
    } else {
        // A short delivery is appended to the tail and the oldest bytes are dropped to keep seven:
        // five kept bytes and four new ones make nine, so two go.
        const DWORD total = ctx->script_tail_length + length;
        const DWORD drop = total > keep ? total - keep : 0;
        memmove(ctx->script_tail, ctx->script_tail + drop, ctx->script_tail_length - drop);
        memcpy(ctx->script_tail + ctx->script_tail_length - drop, bytes, length);
        ctx->script_tail_length = total - drop;
    }
}

namespace {

const char kFile[] = "output.cpp";

// Chooses the character set in which the page's characters are measured: the output one once
// translation has been applied and a set is known, otherwise the session's LMBCS. The wrong choice
// could split a multi-byte character.
const void* MeasureInfo(const xml_properties_info* ctx) {
    return (ctx->render_flags_1 & RF1_TRANSLATION) && ctx->output_charset ? (const void*)ctx->output_charset
                                                                          : SessionLMBCS(ctx->session);
}

// The last page is held back from the event unless all output was asked to go there; the delivery
// functions then keep it as the caller's result.
bool ToEvent(const xml_properties_info* ctx, DWORD final) {
    return (ctx->render_flags_1 & RF1_OUTPUT_TO_EVENT) &&
           (!final || (ctx->render_flags_3 & RF3_OUTPUT_ALL_TO_EVENT));
}

STATUS Write(FILE* file, const char* bytes, size_t count) {
    if (count && fwrite(bytes, 1, count, file) != count) return kFileIO;
    // Flushed after each write, also an empty one, so that a failure such as a full disk is
    // reported by this call.
    return fflush(file) == 0 ? kOK : kFileIO;
}

/* One paragraph of pass-through HTML in the item being rebuilt. */
STATUS RichTextSink(xml_properties_info* ctx, chunkproc_info* engine) {
    cd_generation_context* out = &engine->generation;
    STATUS status = CopyCDUpdated(engine->paragraph_template, SIG_CD_PARAGRAPH, 2, out);
    if (status) return status;
    const WORD pabid = ctx->max_pab_id + 1;
    BYTE* pab = out->pabdef_template;
    // A new paragraph definition is written only when the template's number is below the next free
    // one; otherwise the reference below reuses the definition already written.
    if (LoadU16(pab + 4) < pabid) {
        memset(pab, 0, PABDEF_TEMPLATE_SIZE);
        StoreU16(pab, SIG_CD_PABDEFINITION);
        StoreU16(pab + 2, PABDEF_TEMPLATE_SIZE);
        StoreU16(pab + 4, pabid);
        StoreU16(pab + 14, 1440); /* left margin */
        StoreU16(pab + 18, 1440); /* first-line left margin */
        StoreU16(pab + 22, 720);  /* first tab */
        StoreU16(pab + 62, 0x0101);
        if ((status = CopyCDUpdated(pab, SIG_CD_PABDEFINITION, PABDEF_TEMPLATE_SIZE, out))) return status;
    }
    BYTE reference[4] = {(BYTE)SIG_CD_PABREFERENCE, 4, 0, 0};
    StoreU16(reference + 2, LoadU16(pab + 4));
    if ((status = CopyCDUpdated(reference, SIG_CD_PABREFERENCE, 4, out))) return status;
    BYTE bracket[8] = {0};
    StoreU16(bracket, SIG_CD_HTMLBEGIN);
    StoreU16(bracket + 2, 8);
    if ((status = CopyCDUpdated(bracket, SIG_CD_HTMLBEGIN, 8, out))) return status;
    /* New text in the default text form of the item being rebuilt. */
    const rtitem_fields* item = out->item ? ItemFields(out->item) : nullptr;
    const BYTE* textTemplate = item && item->internal ? item->internal->text_template : nullptr;
    if ((status = GenerateCDText(ctx->page_buffer, (int)ctx->page_buffer_used, textTemplate, out)))
        return status;
    StoreU16(bracket, SIG_CD_HTMLEND);
    if ((status = CopyCDUpdated(bracket, SIG_CD_HTMLEND, 8, out))) return status;
    // Reached only when every record was written; an error above leaves the page in place.
    PageClear(ctx);
    return kOK;
}

/* A page file of its own name in the temporary directory, created anew:
 * never an existing file (or a link) of a name another could guess. */
void OpenPageFile(xml_properties_info* ctx) {
    // Each attempt raises the number in the name, so a name already taken is passed over. After a
    // hundred failures the function returns without a page file and without an error, and delivery
    // goes on to the event or the kept page.
    for (int attempt = 0; attempt < 100; attempt++) {
        TIMEDATE now;
        OSCurrentTIMEDATE(&now);
        long ticks = (long)(TimeExtractTicks(&now) % 10000);
        char name[RENDER_TEXT_256], path[RENDER_TEXT_256 + 260];
        snprintf(name, sizeof name, "MP%d_%d_%ld.html", ctx->page_number, ctx->page_file_count + attempt,
                 ticks);
        size_t n = strlen(temp_directory);
        snprintf(path, sizeof path, "%s%s%s", temp_directory, n && temp_directory[n - 1] == '/' ? "" : "/",
                 name);
        FILE* file = CreateConfinedFile(path, nullptr);
        if (!file) continue;
        ctx->page_file = file;
        ctx->page_file_count++;
        SessionCopyText(ctx->loop.page_file_name, sizeof ctx->loop.page_file_name, name);
        SessionCopyText(ctx->loop.page_file_path, sizeof ctx->loop.page_file_path, path);
        return;
    }
}

// Delivers the page without line breaking. The zip entry comes first, then the caller's file, then
// the page file, then the event; with none of them the page stays and kept is set. The page is
// cleared only after a successful delivery, so a failed one leaves it in the buffer.
STATUS DeliverWhole(xml_properties_info* ctx, DWORD final, bool* kept) {
    DWORD used = ctx->page_buffer_used;
    STATUS status = kOK;
    *kept = false;
    if (ctx->zip_storage && ctx->zip_entry_name) {
        int result = OrvekAddToZipFile(ctx->zip_storage, ctx->zip_entry_name, ctx->page_buffer, used,
                                       ctx->zip_entry_new, 0, 0);
        // Cleared before the result is looked at, so later pages are added to the same entry and
        // do not start it again.
        ctx->zip_entry_new = 0;
        if (result) return kFileIO;
    } else if (!ctx->output_file && !ctx->page_file) {
        if (!ToEvent(ctx, final)) {
            *kept = true;
            return kOK;
        }
        if (used && (status = RaiseRenderedText(ctx, ctx->page_buffer, (WORD)used))) return status;
    } else if (!ctx->output_file) {
        used = CompactLineEnds(MeasureInfo(ctx), ctx->page_buffer, used);
        if ((status = Write(ctx->page_file, ctx->page_buffer, used))) return status;
    } else {
        // Quoted-printable output keeps its CR LF pairs, which the encoding has already laid out.
        if (!(ctx->encoding_flags & ENC_QP)) used = CompactLineEnds(MeasureInfo(ctx), ctx->page_buffer, used);
        if ((status = Write(ctx->output_file, ctx->page_buffer, used))) return status;
    }
    PageClear(ctx);
    return kOK;
}

/* LMBCS to the platform's character set, for the zip entry and the file. */
char* ToPlatform(xml_properties_info* ctx, const char* text, DWORD length, DWORD* outLength) {
    DWORD room = 3 * length + 8; /* an LMBCS character grows at most threefold */
    char* block = static_cast<char*>(OrvekAllocatePtr(ctx->session, __LINE__, kFile, room, FALSE));
    if (!block) return nullptr;
    *outLength = 0;
    const void* nls = SessionLMBCS(ctx->session);
    for (DWORD done = 0; done < length;) { /* OSTranslate takes 16-bit lengths, split between characters */
        DWORD take = 0;
        while (done + take < length) {
            // Moves on by whole characters, because a piece ending inside one could not be
            // translated correctly.
            WORD bytes = CharacterBytes(nls, (const BYTE*)text + done + take, length - done - take);
            // A piece holds at most 16384 bytes, so even threefold growth, 49152, stays within a
            // 16-bit length. The test on take lets the first character through in any case, so the
            // loop always advances.
            if (take && take + bytes > 16384) break;
            take += bytes;
        }
        *outLength += OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, text + done, (WORD)take, block + *outLength,
                                  (WORD)(room - *outLength > 0xFFFF ? 0xFFFF : room - *outLength));
        done += take;
    }
    return block;
}

// Delivers the page after breaking it into lines in the scratch buffer, with the same order of
// sinks as DeliverWhole. The zip entry and the caller's file also get the text in the platform's
// character set. The page itself stays untouched until a sink has accepted the lines.
STATUS DeliverLines(xml_properties_info* ctx, DWORD final) {
    char* scratch = RenderScratch(ctx);
    if (!scratch) return kNoMemory;
    DWORD length = 0;
    STATUS status = BreakLines(ctx, scratch, RENDER_SCRATCH_SIZE, &length);
    if (status) return status;
    /* The lines leave as bytes: the line separator of AddNewlines=NL (a zero
     * byte in the page's character set) is a line feed there. */
    if ((ctx->render_flags_1 & RF1_ADD_NEWLINES_NL) && !(ctx->encoding_flags & ENC_QP))
        for (DWORD i = 0; i < length; i++)
            if (!scratch[i]) scratch[i] = '\n';
    if ((ctx->zip_storage && ctx->zip_entry_name) || ctx->output_file) {
        if (ctx->zip_storage && ctx->zip_entry_name) NoteScripts(ctx, scratch, length);
        DWORD n = 0;
        char* block = ToPlatform(ctx, scratch, length, &n);
        if (!block) return kNoMemory;
        if (ctx->zip_storage && ctx->zip_entry_name) {
            int result =
                OrvekAddToZipFile(ctx->zip_storage, ctx->zip_entry_name, block, n, ctx->zip_entry_new, 0, 0);
            ctx->zip_entry_new = 0;
            if (result) status = kFileIO;
        } else {
            n = CompactLineEnds(nullptr, block, n);
            status = Write(ctx->output_file, block, n);
        }
        OrvekDeallocatePtr(ctx->session, __LINE__, kFile, block);
        if (!status) PageClear(ctx);
        return status;
    }
    if (ctx->page_file) {
        length = CompactLineEnds(MeasureInfo(ctx), scratch, length);
        if (!(status = Write(ctx->page_file, scratch, length))) PageClear(ctx);
        return status;
    }
    if (ToEvent(ctx, final)) {
        // The event takes a 16-bit length, and the cast below would silently cut a longer text.
        if (length > 0xFFFF) return kNoMemory;
        if (length && (status = RaiseRenderedText(ctx, scratch, (WORD)length))) return status;
        PageClear(ctx);
        return status;
    }
    /* Kept: the broken lines become the page. */
    if (length && scratch[length - 1] == '\0') length--;
    // Breaking adds bytes, so the result may no longer fit the page it came from; it is refused
    // and not truncated.
    if (length >= PageCapacity(ctx)) return kNoMemory;
    memcpy(ctx->page_buffer, scratch, length);
    PageSetLength(ctx, length);
    return kOK;
}

}  // namespace

// Tells whether a page has somewhere to go other than back to the caller. It looks at the settings
// only and delivers nothing.
bool PageHandedOn(const xml_properties_info* ctx) {
    return (ctx->render_flags_1 & RF1_OUTPUT_TO_EVENT) || ctx->output_file || ctx->page_file ||
           (ctx->zip_storage && ctx->zip_entry_name) || ctx->mime_output ||
           (ctx->rich_text_output && RichTextTarget(ctx));
}

// Turns CR LF into LF in place and returns the new length: "a\r\nb" goes from four bytes to three.
// A CR without an LF after it stays. Going by whole characters keeps a byte inside a multi-byte
// character from being taken for a CR.
DWORD CompactLineEnds(const void* nls, char* text, DWORD length) {
    DWORD out = 0;
    for (DWORD at = 0; at < length;) {
        WORD bytes = CharacterBytes(nls, (const BYTE*)text + at, length - at);
        if (bytes == 1 && text[at] == '\r' && at + 1 < length && text[at + 1] == '\n') {
            at++;
            continue;
        }
        memmove(text + out, text + at, bytes);
        out += bytes;
        at += bytes;
    }
    // The freed end is zeroed so that no old text remains after the shortened page.
    if (out < length) memset(text + out, 0, length - out);
    return out;
}

// Sends the current page to its sink, or keeps it. Rich text output leaves early; otherwise the
// last page is completed, a page file is opened if needed, and max_line_length decides between
// whole and line-by-line delivery. A nonzero final marks the last page.
STATUS ProcessHTMLOutput(xml_properties_info* ctx, DWORD final) {
    if (!ctx) return kBadArgument;
    if ((ctx->encoding_flags & ENC_BASE64) && ctx->mime_output && (ctx->page_file || ctx->output_file)) {
        PageClear(ctx); /* the encoding wrote it to the file already */
        return kOK;
    }
    ctx->page_buffer_used = (WORD)PageLength(ctx);
    chunkproc_info* target = RichTextTarget(ctx);
    // Only a page with text and a target goes this way; an empty one falls through to the ordinary
    // delivery.
    if (ctx->rich_text_output && ctx->page_buffer_used && target) return RichTextSink(ctx, target);

    if (final && (ctx->page_buffer_used || ctx->html_flavour != FLAVOUR_TEXT)) {
        const bool quoted =
            ((ctx->encoding_flags & ENC_CSV) && ctx->collection) || (ctx->encoding_flags & ENC_FORMULA);
        // Adds the closing quotation mark of a CSV or formula value. It is left out when an
        // encoding is active and the page is empty.
        if (quoted && !(ctx->encoding_active && !ctx->page_buffer_used)) {
            if (PageAppend(ctx, "\"")) return kNoMemory;
            ctx->page_buffer_used = (WORD)PageLength(ctx);
        }
        // Zero bytes at the end of the page are not part of the calendar text and must not reach
        // the sink.
        if (ctx->encoding_flags & ENC_ICS) {
            while (ctx->page_buffer_used && ctx->page_buffer[ctx->page_buffer_used - 1] == '\0')
                ctx->page_buffer_used--;
        }
    }
    // Opened only for a page that is not the last, so MIME output that fits in one page needs no
    // page file.
    if (ctx->mime_output && !CollectionHasActOnText(ctx) && !ctx->page_file && !ctx->output_file && !final &&
        !(ctx->render_flags_6 & RF6_RENDER_BEGIN))
        OpenPageFile(ctx);

    STATUS status = kOK;
    bool kept = false;
    if (ctx->max_line_length == 0) {
        status = DeliverWhole(ctx, final, &kept);
        // A kept page may have lost trailing bytes above, so the buffer's own length is brought
        // into line with the count.
        if (kept) PageSetLength(ctx, ctx->page_buffer_used);
    } else {
        status = DeliverLines(ctx, final);
    }
    ctx->out.cursor[2] = ctx->page_buffer_used;
    return status;
}

// Runs a page through its stages in a fixed order: pending link text, translation, encoding,
// output. Each works on the result of the one before, and the first error ends the run. The two
// final marks are separate because the last page can be final for the output but not for the
// earlier steps.
STATUS FlushXMLPage(xml_properties_info* ctx, DWORD finalSteps, DWORD finalOutput) {
    if (!ctx) return kBadArgument;
    STATUS status = kOK;
    if (ctx->auto_url_text && (status = FinishOutTextURL(ctx))) return status;
    /* From here the page may be handed on or rewritten: offsets taken
     * before no longer hold, and the watches keep what they watched. */
    for (page_since* watch = ctx->page_watches; watch; watch = watch->next()) watch->Keep();
    ctx->page_flushes++;
    if ((ctx->render_flags_1 & RF1_TRANSLATION) && (status = ProcessHTMLTranslation(ctx, finalSteps)))
        return status;
    if ((ctx->encoding_flags & ENC_ANY) && (status = ProcessHTMLEncoding(ctx, finalSteps))) return status;
    return ProcessHTMLOutput(ctx, finalOutput);
}

// Flushes the last page with the right final marks. Without OutputAllToEvent both are 1. With it
// the steps get 0, and the output gets 1 only for formula output, or for CSV or JSON with a
// collection, whose closing work depends on that mark.
STATUS FlushLastXMLPage(xml_properties_info* ctx) {
    if (!ctx) return kBadArgument;
    const bool all = ctx->render_flags_3 & RF3_OUTPUT_ALL_TO_EVENT;
    const bool quoted = ((ctx->encoding_flags & (ENC_CSV | ENC_JSON)) && ctx->collection) ||
                        (ctx->encoding_flags & ENC_FORMULA);
    return FlushXMLPage(ctx, all ? 0 : 1, quoted || !all ? 1 : 0);
}
