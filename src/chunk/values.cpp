/* Text, font and paragraph values of a chunk: its text read (9) and
 * replaced (10), the font of its first run (13), its paragraph style (14),
 * paragraph ID (26), style name (27) and text direction (95). */
#include <stddef.h>
#include <string.h>

#include <string>

#include <vadav/cdrecords.h>

#include "base/bytes.h"
#include "chunk/engine.h"
#include "chunk/paragraphs.h"
#include "item/rtitem.h"
#include "records/builders.h"
#include "records/transforms.h"
#include "session/session.h"

namespace {

// Handles the records of a chunk one at a time, each function looking at the types it knows and
// passing over the rest. The state between records lives in chunkproc_info, where done_once marks
// that the answer is complete and later records can be ignored. Readers leave their result in the
// session, in scratch, work_text, message_buffer or pabid_result. SetTextRecord also writes: it
// generates new records and drops the old ones by setting the output length to 0.
constexpr size_t kTextFixed = 8;
/* The result text of the text reader, at most. */
constexpr size_t kTextResultMax = 65340;
constexpr size_t kStyleNameAt = 10;

bool IsText(WORD signature) { return signature == SIG_CD_TEXT || signature == SIG_CD_BIDI_TEXT; }

}  // namespace

STATUS GetTextRecord(const char* record, WORD signature, DWORD length, chunkproc_info* s) {
    // Runs with no characters are skipped without setting done_once, so the first run that has
    // text is the one that counts.
    if (s->done_once || !IsText(signature) || length <= kTextFixed) return 0;
    if (std::string* whole = s->chunk && s->chunk->internal ? s->chunk->internal->whole_text : nullptr) {
        // A whole-text read takes each run in turn and does not set done_once or touch the
        // session.
        whole->append(record + kTextFixed, length - kTextFixed);
        return 0;
    }
    LSXLsiSession* session = s->session;
    const char* text = record + kTextFixed;
    size_t n = length - kTextFixed;
    if (!s->operand2) {
        if (n > kTextResultMax) n = kTextResultMax;
        memcpy(session->scratch, text, n);
        session->scratch[n] = '\0';
        session->scratch_length = WORD(n);
        s->done_once = 1;
        return 0;
    }
    size_t used = session->scratch_length;
    if (used > kTextResultMax) used = kTextResultMax;
    // The separator goes between runs, so it is left out while nothing has been gathered.
    const char* separator = s->text_operand1 && used ? s->text_operand1 : "";
    const size_t sepLength = strlen(separator);
    if (used + sepLength > kTextResultMax) {
        s->done_once = 1;
        return 0;
    }
    memcpy(session->scratch + used, separator, sepLength);
    used += sepLength;
    if (used + n > kTextResultMax) {
        // The last run is cut to the room left. With 65330 bytes used, a separator of 2 and a run
        // of 20, 8 bytes still fit and reading ends there.
        n = kTextResultMax - used;
        s->done_once = 1;
    }
    memcpy(session->scratch + used, text, n);
    used += n;
    session->scratch[used] = '\0';
    session->scratch_length = WORD(used);
    return 0;
}

// The first text run is replaced by the new text and later runs with characters are dropped, so
// the chunk ends up with one text in the place of its first. Later empty runs are kept.
STATUS SetTextRecord(const char* record, WORD signature, DWORD length, chunkproc_info* s, record_out* out) {
    if (!IsText(signature)) return 0;
    if (s->done_once) {
        if (length > kTextFixed) out->length = 0;
        return 0;
    }
    cd_generation_context* g = &s->generation;
    _internal_SESS* in = s->session->internal;
    /* The new run takes the first run's font, changed by the operation's. */
    BYTE header[CDTEXT_HEADER_SIZE] = {};
    ItemTextHeader(g->item, header);
    // The header starts from the item's and then takes over the FontID of the run being replaced.
    if (length >= kTextFixed) memcpy(header + offsetof(CDTEXT, FontID), record + offsetof(CDTEXT, FontID), 4);
    // Cleared first, since a colour left in the session would wrap the new text in brackets it
    // does not need.
    in->font_override_rgb = 0;
    in->font_override_color_flags = 0;
    rtitem_fields* fields = ItemFields(g->item);
    if ((fields && fields->permanent_pen) || s->text_operand2) {
        FONTID font = LoadU32(header + offsetof(CDTEXT, FontID));
        ApplyFontOverride(&font, &in->font_override_rgb, &in->font_override_color_flags, &s->font_override[0],
                          &s->font_override_apply[0]);
        StoreU32(header + offsetof(CDTEXT, FontID), font);
    }
    STATUS status = 0;
    if (length == kTextFixed && (status = GenerateCDText("", 0, header, g)) != 0) return status;
    // After a table the text needs a paragraph of its own, so a break and a paragraph reference
    // are written before it. The pending PABID applies to that one copy and is cleared before the
    // status is checked, so a failure does not leave it set.
    if (g->table_just_ended) {
        if ((status = WriteParagraphBreak(s)) != 0) return status;
        g->pending_pabid = g->restore_pabid;
        g->table_just_ended = 0;
        g->restore_pabid = 0;
        status = CopyCDUpdated(g->pabref_template, SIG_CD_PABREFERENCE, sizeof g->pabref_template, g);
        g->pending_pabid = 0;
        if (status) return status;
    }
    // A colour or colour flags from the override need a BEGIN and END around the text. With flags
    // alone no colour record is written, but the END still has to match the BEGIN.
    const bool envelope = in->font_override_rgb || in->font_override_color_flags;
    if (envelope && (status = GenerateCDBegin(SIG_CD_TEXT, 0, g)) != 0) return status;
    const char* text = s->text_operand1 ? s->text_operand1 : "";
    // operand2 is a limit in bytes, and the text's terminator ends it earlier.
    if ((status = GenerateCDText(text, int(strnlen(text, s->operand2)), header, g)) != 0) return status;
    MarkItemModified(s);
    if (in->font_override_rgb) {
        status = GenerateCDColorValue(BYTE(SIG_CD_COLOR), in->font_override_rgb, in->font_override_color_flags, g);
        if (!status) status = GenerateCDEnd(SIG_CD_TEXT, 0, g);
    } else if (envelope) {
        status = GenerateCDEnd(SIG_CD_TEXT, 0, g);
    }
    s->done_once = 1;
    out->length = 0;
    return status;
}

// Passes on text, text effects and the BEGIN of a text bracket, which may come before the run it
// applies to.
STATUS FontOfTextRecord(char* record, WORD signature, DWORD length, chunkproc_info* s) {
    if (s->done_once) return 0;
    const bool textBegin = signature == SIG_CD_BEGIN &&
                           ByteView(record, length).U16Or(offsetof(CDBEGINRECORD, Signature), 0) == SIG_CD_TEXT;
    if (signature != SIG_CD_TEXT && signature != SIG_CD_TEXTEFFECT && !textBegin) return 0;
    return ProcessTextStream(record, signature, length, s);
}

// The first text record decides, by its type alone, even if it is empty.
void TextDirectionRecord(WORD signature, chunkproc_info* s) {
    if (s->done_once || !IsText(signature)) return;
    strcpy(s->session->work_text, signature == SIG_CD_BIDI_TEXT ? "rtl" : "ltr");
    s->done_once = 1;
}

// A definition describes itself, while a reference only names one by PABID and has to be resolved
// first.
void ParagraphStyleRecord(const char* record, WORD signature, DWORD length, chunkproc_info* s) {
    if (s->done_once || (signature != SIG_CD_PABDEFINITION && signature != SIG_CD_PABREFERENCE)) return;
    const void* definition = record;
    size_t size = length;
    if (signature == SIG_CD_PABREFERENCE) {
        const WORD pabid = ByteView(record, length).U16Or(offsetof(CDPABREFERENCE, PABID), 0);
        // Walks back from the current record, so the nearest earlier definition with that PABID is
        // the one used. If none matches, current_pabdef is used as it already stands.
        for (record_storage* n = s->chain ? GetPreviousCDRecord(s->chain, s->current_node) : nullptr; n;
             n = GetPreviousCDRecord(s->chain, n)) {
            if (n->record_type != SIG_CD_PABDEFINITION ||
                ByteView(n->data, n->record_length).U16Or(offsetof(CDPABDEFINITION, PABID), 0) != pabid)
                continue;
            // Zeroed before the copy, so a record shorter than the template leaves no bytes of an
            // earlier definition behind it.
            memset(s->current_pabdef, 0, sizeof s->current_pabdef);
            memcpy(s->current_pabdef, n->data, n->record_length < PABDEF_TEMPLATE_SIZE ? n->record_length
                                                                                       : PABDEF_TEMPLATE_SIZE);
            break;
        }
        definition = s->current_pabdef;
        size = sizeof s->current_pabdef;
    }
    s->session->work_text[0] = '\0';
    DumpParagraph(ParagraphArea(definition, size), s->session->work_text, SESSION_WORK_TEXT_SIZE,
                  BOOL(s->operand2 != 0), WORD(s->operand1));
    s->done_once = 1;
}

// The three record types keep the PABID at their own offsets. A record too short to hold it does
// not set done_once, so a later one can still answer.
void ParagraphIdRecord(const char* record, WORD signature, DWORD length, chunkproc_info* s) {
    if (s->done_once) return;
    size_t at = 0;
    switch (signature) {
        case SIG_CD_PABDEFINITION:
            at = offsetof(CDPABDEFINITION, PABID);
            break;
        case SIG_CD_PABREFERENCE:
            at = offsetof(CDPABREFERENCE, PABID);
            break;
        case SIG_CD_STYLENAME:
            at = offsetof(CDSTYLENAME, PABID);
            break;
        default:
            return;
    }
    WORD pabid = 0;
    if (ByteView(record, length).U16(at, &pabid) != kOK) return;
    s->session->internal->pabid_result = pabid;
    s->done_once = 1;
}

void StyleNameRecord(const char* record, WORD signature, DWORD length, chunkproc_info* s) {
    if (s->done_once || signature != SIG_CD_STYLENAME || length < kStyleNameAt) return;
    // The name ends at a zero byte or at the record's end, whichever comes first, and is cut to
    // fit the message buffer with its terminator. A record of exactly 10 bytes gives an empty
    // name.
    size_t n = strnlen(record + kStyleNameAt, length - kStyleNameAt);
    if (n >= SESSION_MESSAGE_SIZE) n = SESSION_MESSAGE_SIZE - 1;
    memcpy(s->session->message_buffer, record + kStyleNameAt, n);
    s->session->message_buffer[n] = '\0';
    s->done_once = 1;
}
