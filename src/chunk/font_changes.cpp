/* Font changes of a chunk (ChangeFont, Highlight) and the FontInUse probe.
 * Text runs go to the text-stream routine, which writes each run again with
 * the change applied (or, for the probe, reads it); section bars and buttons
 * take the font here. */
#include <stddef.h>
#include <string.h>

#include <vadav/cdrecords.h>

#include "base/bytes.h"
#include "chunk/engine.h"
#include "records/builders.h"
#include "records/fonts.h"
#include "records/transforms.h"
#include "session/session.h"

namespace {

constexpr WORD kFontInUse = 2368;

bool IsTextRun(const char* record, WORD signature, DWORD length) {
    if (signature == SIG_CD_TEXT || signature == SIG_CD_TEXTEFFECT) return true;
    return signature == SIG_CD_BEGIN &&
           ByteView(record, length).U16Or(offsetof(CDBEGINRECORD, Signature), 0) == SIG_CD_TEXT;
}

/* A section bar or button in the operation's font, bracketed with the colour
 * the font gives unless a bracket already opens before it. */
STATUS ChangeBarOrButton(const char* record, WORD signature, DWORD length, chunkproc_info* s,
                         record_out* out) {
    const size_t at = signature == SIG_CD_BAR ? offsetof(CDBAR, FontID) : offsetof(CDBUTTON, FontID);
    if (length < at + sizeof(FONTID) || length > SESSION_MESSAGE_SIZE) return 0;
    FONTID font = ByteView(record, length).U32Or(at, 0);
    if (!FontNotFiltered(font, &s->font_override[1], &s->font_override_apply[1])) return 0;
    DWORD rgb = 0;
    WORD colorFlags = 0;
    ApplyFontOverride(&font, &rgb, &colorFlags, &s->font_override[0], &s->font_override_apply[0]);
    BYTE* changed = reinterpret_cast<BYTE*>(s->session->message_buffer);
    memcpy(changed, record, length);
    StoreU32(changed + at, font);
    out->data = changed;
    const bool colour = signature == SIG_CD_BAR ? (rgb || colorFlags) : rgb != 0;
    const record_storage* previous = s->current_node ? s->current_node->prev : nullptr;
    if (!colour || !previous || previous->record_type == SIG_CD_BEGIN) return 0;
    cd_generation_context* g = &s->generation;
    STATUS status = GenerateCDBegin(signature, 0, g);
    if (!status) status = CopyCDUpdated(changed, signature, length, g);
    if (!status) status = GenerateCDColorValue(BYTE(SIG_CD_COLOR), rgb, colorFlags, g);
    if (!status) status = GenerateCDEnd(signature, 0, g);
    out->length = 0;
    return status;
}

}  // namespace

STATUS FontChangeRecord(const char* record, WORD signature, DWORD length, chunkproc_info* s,
                        record_out* out) {
    if (IsTextRun(record, signature, length)) {
        if (s->operation == kFontInUse && s->done_once) return 0;
        out->length = 0;
        // The routine reads the run from the current node, not from these.
        return ProcessTextStream(nullptr, signature, length, s);
    }
    if (s->operation == kFontInUse || !s->operand1) return 0;
    if (signature == SIG_CD_BAR || signature == SIG_CD_BUTTON)
        return ChangeBarOrButton(record, signature, length, s, out);
    return 0;
}
