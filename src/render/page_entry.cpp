/* The entry of ProcessXMLStream: debug trace, the top-level preparation
 * (character sets, the note's unique id, the CSS preload), a table continued
 * from the last call, the final flush, the page check before the loop, and
 * the end of a call that failed. */
#include <stdio.h>
#include <string.h>

#include <vadav/env.h>
#include <vadav/formula.h>
#include <vadav/note.h>
#include <vadav/nls.h>

#include "base/bytes.h"
#include "base/handles.h"
#include "item/rtitem.h"
#include "render/page.h"
#include "session/session.h"

namespace {

constexpr WORD kAttachToDisk = 2;
constexpr WORD kLmbcsCsid = 171;

// Below level 2 nothing is written; level 2 gives one line with the current record's sequence, or
// 0 without a record, and level 3 adds the details.
void Trace(xml_properties_info* ctx, WORD nestedDatatype, WORD nestingLevel) {
    if (debug_level < 2) return;
    char line[160];
    snprintf(line, sizeof line, "ProcessXMLStream - Nesting %d - Ctx_->record#=%ld", nestingLevel,
             ctx->current_record ? (long)ctx->current_record->sequence : 0L);
    OrvekPostMessage(line);
    AddInLogMessageText("%s", 0, line);
    if (debug_level < 3) return;
    AddInLogMessageText("PrXMLStr - IN with nested_datatype=%ld and nesting_level=%ld", 0, (long)nestedDatatype,
                        (long)nestingLevel);
    const record_storage* r = ctx->current_record;
    if (r && r->record_type == SIG_CD_BEGIN)
        AddInLogMessageText("PrXMLStr - IN with BEGIN record_type=%ld length=%ld Signature=%ld", 0,
                            (long)r->record_type, (long)r->record_length,
                            (long)ByteView(r->data, r->record_length).U16Or(4, 0));
    if (nestingLevel > 8) AddInLogMessageText("PrXMLStr - Nesting deep at %d", 0, nestingLevel);
}

/* The text of a formula evaluated on the item's note; false when it does
 * not compile, evaluate or give text. */
bool FormulaText(xml_properties_info* ctx, const char* formula, char* out, size_t size) {
    // compiled and result are let go by their scoped holders, but compute has none. Once
    // NSFComputeStart succeeds, each path has to reach NSFComputeStop, so the code below notes
    // success in ok instead of returning.
    ScopedMemory compiled;
    WORD compiledLength = 0, line = 0, column = 0, offset = 0, errorLength = 0;
    STATUS error = 0;
    if (NSFFormulaCompile(nullptr, 0, formula, (WORD)strlen(formula), compiled.Out(), &compiledLength, &error,
                          &line, &column, &offset, &errorLength) != kOK)
        return false;
    LockedBlock code(compiled.get());
    if (!code) return false;
    HCOMPUTE compute = NULLHANDLE;
    if (NSFComputeStart(COMPUTE_NOFLAGS, code.get(), &compute) != kOK) return false;
    ScopedMemory result;
    WORD resultLength = 0;
    STATUS status =
        NSFComputeEvaluate(compute, ItemNote(ctx), result.Out(), &resultLength, nullptr, nullptr, nullptr);
    bool ok = false;
    if (status == kOK) {
        LockedBlock value(result.get());
        ByteView v(value.get(), value ? resultLength : 0);
        if (v.U16Or(0, 0) == TYPE_TEXT && v.size() > 2) {
            // The result is a two-byte type word followed by text without a terminator: 12 bytes
            // give n = 10. Longer text is cut to size - 1 so that the closing zero fits.
            size_t n = v.size() - 2 < size - 1 ? v.size() - 2 : size - 1;
            memcpy(out, v.data() + 2, n);
            out[n] = '\0';
            ok = n > 0;
        }
    }
    NSFComputeStop(compute);
    return ok;
}

/* The value's last path component, or the whole value when it has no
 * separator or ends with one. */
const char* LastComponent(const char* value) {
    // A backslash takes precedence; a slash is looked for when there is none. "a\b/c" gives "b/c",
    // and KeepFileNameCharacters then drops the slash.
    const char* cut = strrchr(value, '\\');
    if (!cut) cut = strrchr(value, '/');
    return (cut && cut[1]) ? cut + 1 : value;
}

/* Keeps the characters a file name may carry: the id names files on disk. */
void KeepFileNameCharacters(const char* from, char* out, size_t size) {
    size_t n = 0;
    for (; *from && n + 1 < size; from++) {
        unsigned char c = (unsigned char)*from;
        // A dot needs a kept character before it, and blanks are dropped: ".. my file.txt" becomes
        // "myfile.txt".
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || (c == '.' && n > 0);
        if (keep) out[n++] = (char)c;
    }
    out[n] = '\0';
}

void UniversalID(xml_properties_info* ctx) {
    // Without a note the zeroed OID prints as 32 zeros, so the id still has its full length.
    ORIGINATORID oid{};
    NOTEHANDLE note = ItemNote(ctx);
    if (note) NSFNoteGetInfo(note, _NOTE_OID, &oid);
    snprintf(ctx->unique_id, sizeof ctx->unique_id, "%08X%08X%08X%08X", (unsigned)oid.File.Innards[1],
             (unsigned)oid.File.Innards[0], (unsigned)oid.Note.Innards[1], (unsigned)oid.Note.Innards[0]);
}

/* The page text is longer than the loop may fill without a place to flush to. */
STATUS PageCheck(xml_properties_info* ctx) {
    PageMoveToEnd(ctx);
    DWORD length = PageLength(ctx);
    // With a chunk size the page leaves in portions: a long page is flushed or left to grow, and
    // the size limit below does not apply.
    if (ctx->event_chunk_size) {
        if (length > FlushMark(ctx) && PageHandedOn(ctx)) return FlushXMLPage(ctx, 0, 0);
        return 0;
    }
    // The first test guards the unsigned subtraction: 400 - 500 would wrap to a huge number and
    // let a full page through. A size of 65406 allows a length of 64906 here.
    if (ctx->page_buffer_size < 500 || length > ctx->page_buffer_size - 500) {
        ctx->out.cut |= OutputCutBit(3); /* the rest of the page is not written */
        return kNoMemory;
    }
    return 0;
}

// Closes from the inside out: row, table, then the pending text. At nesting level 0
// PrepareXMLStream has just cut a closing table tag off the page's end, and this puts it back.
STATUS FinalFlush(xml_properties_info* ctx) {
    if (debug_level >= 3) AddInLogMessageText("PrXMLStr - Step 2", 0);
    PageMoveToEnd(ctx);
    if (ctx->loop.table_left_open) {
        if (ctx->loop.row_left_open) PageAppend(ctx, "</tr>");
        PageAppend(ctx, "</table>");
        if (ctx->pending_close_text) PageAppend(ctx, ctx->pending_close_text);
    }
    return FlushXMLPage(ctx, 1, 1);
}

}  // namespace

// When attachments go to disk, a ready-made id is preferred to a formula, and the formula is not
// tried when the ready-made one is present. If cleaning leaves no characters, or neither option
// yields text, the id falls back to the note's universal id.
void CalculateUniqueID(xml_properties_info* ctx) {
    memset(ctx->unique_id, 0, sizeof ctx->unique_id);
    if (ctx->attachment_handling == kAttachToDisk) {
        render_option_reader read(ctx);
        char value[RENDER_TEXT_256] = {0};
        bool have = false;
        if (read.Text("UniqueIDCalculated=") && read.value()[0]) {
            snprintf(value, sizeof value, "%.*s", (int)sizeof value - 1, read.value());
            have = true;
        } else if (read.Text("UniqueIDFormula=") && read.value()[0]) {
            have = FormulaText(ctx, read.value(), value, sizeof value);
        }
        if (have) {
            KeepFileNameCharacters(LastComponent(value), ctx->unique_id, sizeof ctx->unique_id);
            if (ctx->unique_id[0]) return;
        }
    }
    UniversalID(ctx);
}

// When ended comes back TRUE the stream is finished and the returned status is its result;
// otherwise the status is 0 and the caller goes on to the records.
STATUS PrepareXMLStream(xml_properties_info* ctx, WORD nestedDatatype, WORD nestingLevel, WORD mode,
                        BOOL* ended) {
    *ended = FALSE;
    if (nestingLevel == 0) debug_level = CheckDebugLevel(ctx->session); /* nested streams keep it */
    Trace(ctx, nestedDatatype, nestingLevel);
    ctx->loop.markup_scratch[0] = '\0';
    PageMoveToEnd(ctx);

    STATUS status = 0;
    if (nestingLevel == 0) {
        // The item's own note stands in when no evaluation note is set; EndXMLStreamWithStatus
        // recognises the loan by the same handle and takes it back.
        if (ctx->item && !ctx->item->evaluation_note) ctx->item->evaluation_note = ctx->item->note_handle;
        NLS_load_charset(ctx->output_csid, &ctx->output_charset);
        NLS_load_charset(kLmbcsCsid, &ctx->lmbcs_charset);
        CalculateUniqueID(ctx);
        if (ctx->render_flags_5 & 0x800) status = PreLoadCSSFromXMLStream(ctx);
        ctx->loop.at_cell_start = 1;

        // Reopens the table the last call closed, so that new rows land inside it: a page of 120
        // bytes ending in the closing tag shrinks to 112.
        DWORD length = PageLength(ctx);
        if (ctx->loop.table_left_open && length > 8 && !memcmp(ctx->page_buffer + length - 8, "</table>", 8))
            PageSetLength(ctx, length - 8);
    }

    if (mode == 2) {
        *ended = TRUE;
        return FinalFlush(ctx);
    }
    if (ctx->html_flavour == FLAVOUR_TEXT) {
        *ended = TRUE;
        return RenderPlainTextRange(ctx);
    }
    if (nestingLevel == 0 && !status) {
        // Set before anything is written, so that GenerateXML does not start a second, empty page
        // even when the head fails.
        ctx->page_stream_started = 1;
        status = WritePreparationScan(ctx);
        if (!status) status = WritePageHead(ctx);
    }
    if (!status) status = PageCheck(ctx);
    if (status) *ended = TRUE;
    return status;
}

STATUS EndXMLStreamWithStatus(xml_properties_info* ctx, STATUS status) {
    ClearRenderClassTables(ctx);
    ReleaseSharedPabdefs(ctx);
    // An evaluation note that differs from the item's own was set elsewhere and stays.
    if (ctx->item && ctx->item->evaluation_note == ctx->item->note_handle) ctx->item->evaluation_note = NULLHANDLE;
    return status;
}
