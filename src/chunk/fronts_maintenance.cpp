/* Maintenance and formatting fronts: graphic checks and repairs, general
 * repairs, bitmap and storage conversion, graphic and OLE export, table,
 * paragraph and font changes, the doclink change request and zip adds. */
#include <string.h>
#include <strings.h>

#include <string>

#include <vadav/item.h>
#include <vadav/note.h>

#include "base/status.h"
#include "chunk/fronts.h"
#include "chunk/repair.h"
#include "item/rtitem.h"
#include "records/links.h"
#include "records/sink.h"
#include "session/ids.h"
#include "session/outpaths.h"
#include "session/props.h"
#include "session/session.h"

namespace {

// Operation codes for AlterRichText. Some are also used as its first number: kExportGraphic
// accompanies kGraphicStorage, and the two zip operations repeat their own code there.
constexpr WORD kGraphicStorage = 68, kExpandPabDefs = 69, kImageToZip = 73, kAttachmentsToZip = 76,
               kDoclinks = 2362, kChangeFont = 2363, kChangeParagraph = 2364, kExportGraphic = 2367,
               kChangeTable = 2413, kConvertBitmaps = 2807, kGraphicRepair = 2822, kGraphicCheck = 2823,
               kExtractOle = 2826;

// These session fields outlive a call. Without the reset, a run that sets no result would hand
// back the number from the previous one.
void ClearProbes(LSXLsiSession* session, bool both) {
    session->internal->number_result = 0;
    if (both) session->internal->last_record_result = 0;
}

/* A popup, hint or anchor of the request: null and 'N' when not given,
 * a blank for "*NONE*", else the text; 'Y' when kept or blanked. */
const char* StageText(const char* text, std::string* kept, char* letter) {
    *letter = 'N';
    // The kept string is left alone here, so it may still hold an older text; the null pointer and
    // the 'N' say that it does not count.
    if (!text || !*text) return nullptr;
    *kept = strcasecmp(text, "*NONE*") == 0 ? " " : text;
    *letter = 'Y';
    // The pointer belongs to the kept string and is valid only until that string changes, so each
    // staged text needs a string of its own that lives as long as the request.
    return kept->c_str();
}

/* A caller's file name for the export folder: 0, or 3592 when it leaves it. */
STATUS ExportNameAllowed(const char* file) {
    if (!file || !*file) return kOK;
    char resolved[SESSION_MESSAGE_SIZE];
    // Only the verdict is wanted; the resolved path is dropped and callers go on with the name
    // they were given.
    return ConfinedPath(EXPORT_FOLDER, file, resolved, sizeof resolved);
}

}  // namespace

// The answer is the number left in the session by the run, not the return value of AlterRichText.
// An error has to be read from status.
DWORD OrvekRTChunk::VerifyGraphics(WORD mode) {
    status = 0;
    ClearProbes(session, false);
    // Has to stay in scope for the whole run below, so it is a named object and not a temporary.
    DefectsAllowed allowed(session);
    AlterRichText(kGraphicCheck, mode, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    return session->internal->number_result;
}

// Works like VerifyGraphics but clears both session results beforehand. The returned number again
// comes from the session.
DWORD OrvekRTChunk::FixupGraphics(WORD mode, const char* properties) {
    status = 0;
    ClearProbes(session, true);
    DefectsAllowed allowed(session);
    AlterRichText(kGraphicRepair, mode, 0, 0, 0, properties, nullptr, nullptr, nullptr);
    return session->internal->number_result;
}

// Unlike the graphic fronts, this one neither resets status nor opens a DefectsAllowed scope
// itself; it clears both results and leaves the rest to FixupRichText.
DWORD OrvekRTChunk::Fixup(WORD kind, const char* properties) {
    ClearProbes(session, true);
    return FixupRichText(this, kind, properties);
}

// A null name is refused with kNotFound, while an empty one passes the folder check and reaches
// the engine. A refused name is returned and also stored in status, before anything is extracted.
WORD OrvekRTChunk::ExtractOLEFile(const char* file, const char* second) {
    if (!file) return status = kNotFound;
    status = 0;
    if (STATUS refused = ExportNameAllowed(file)) return status = WORD(refused);
    return AlterRichText(kExtractOle, 0, 0, 0, 0, file, second, nullptr, nullptr);
}

WORD OrvekRTChunk::ExpandPabDefs(const char* properties) {
    status = 0;
    return AlterRichText(kExpandPabDefs, 0, 0, 0, 0, properties, nullptr, nullptr, nullptr);
}

// Two independent steps chosen by letter: 'S' runs the storage step, 'B' the bitmap step, and null
// or empty runs both. The match is case-sensitive, so "s" selects nothing.
void OrvekRTChunk::ConvertBitmaps(const char* modeLetters) {
    status = 0;
    const bool given = modeLetters && *modeLetters;
    rtitem_fields* fields = ItemFields(item);
    // The order of the tests matters: fields may be null and must be checked before its note
    // handle is read. The step runs only when the note has a $FILE item; 5 is the length of that
    // name without its terminator.
    if ((!given || strchr(modeLetters, 'S')) && fields && fields->note_handle &&
        NSFItemIsPresent(fields->note_handle, "$FILE", 5))
        AlterRichText(kGraphicStorage, kExportGraphic, 0, 0, 0, "inline", nullptr, nullptr, nullptr);
    if (!given || strchr(modeLetters, 'B')) {
        // Cleared again so that the outcome of the storage step does not carry over: when both
        // steps run, status speaks for the bitmap step.
        status = 0;
        AlterRichText(kConvertBitmaps, 0, 0, 0, 0, modeLetters, nullptr, nullptr, nullptr);
    }
}

// Checks the name, prepares the graphics in the chunk and then exports. The preparation alters the
// chunk itself, so the order of these steps must be kept.
const char* OrvekRTChunk::ExportGraphic(const char* file, const char* second) {
    if (!file) {
        status = kNotFound;
        return nullptr;
    }
    status = 0;
    /* A name the export would refuse changes nothing before it. */
    char resolved[SESSION_MESSAGE_SIZE];
    // A nonzero result means refusal, and status then becomes kBadPath whatever the exact reason.
    // An empty name skips this check.
    if (*file && GraphicExportAllowed(file, resolved, sizeof resolved, false)) {
        status = WORD(kBadPath);
        return nullptr;
    }
    AlterRichText(kGraphicStorage, kExportGraphic, 0, 0, 0, "inline", nullptr, nullptr, nullptr);
    ConvertBitmaps("");
    /* The engine names the file only when it meets a graphic: a chunk
     * without one writes nothing, which is no export done. */
    session->message_buffer[0] = '\0';
    AlterRichText(kExportGraphic, 0, 0, 0, 0, file, second, nullptr, nullptr);
    if (status == 0 && !session->message_buffer[0]) status = kNotFound;
    // The result points into the session's message buffer, so a caller must copy it before a later
    // operation reuses that buffer.
    return status == 0 ? session->message_buffer : nullptr;
}

// Missing properties or a zero length mean nothing to change, which counts as success.
WORD OrvekRTChunk::ChangeTable(char* properties, WORD length) {
    status = 0;
    if (!properties || !length) return 0;
    // A terminator is added only if the first length bytes hold none: with length 4, "abcd" gets a
    // zero at index 4, while a text that ends earlier is left alone. The caller's buffer must
    // therefore be writable and have length + 1 bytes.
    if (strnlen(properties, length) == length) properties[length] = '\0';
    return AlterRichText(kChangeTable, 0, 0, 0, 0, properties, nullptr, nullptr, nullptr);
}

WORD OrvekRTChunk::ChangeParagraph(const char* style, const char* properties, int switchFlag) {
    status = 0;
    // Without a style the engine is not run and 0 is returned; properties may be null and are
    // passed on as they are.
    if (!style) return 0;
    return AlterRichText(kChangeParagraph, DWORD(switchFlag), 0, 0, 0, style, properties, nullptr, nullptr);
}

WORD OrvekRTChunk::ChangeFont(const char* font, const char* properties, int switchFlag) {
    status = 0;
    if (!font) return 0;
    return AlterRichText(kChangeFont, DWORD(switchFlag), 0, 0, 0, font, properties, nullptr, nullptr);
}

// Builds a request with a "to" and a "from" side, each with six letters in the same order: file,
// view, note, popup, hint, anchor. The unnamed WORD parameters are ignored, so the texts must be
// zero-terminated.
WORD OrvekRTChunk::ChangeDoclinks(const char* toReplica, const char* toView, const char* toNote, const char* toPopup,
                                  WORD, const char* toHint, const char* fromReplica, const char* fromView,
                                  const char* fromNote, const char* fromPopup, WORD, const char* fromHint,
                                  const char* toAnchor, WORD, const char* fromAnchor, WORD) {
    /* The engine reads the request after the front returns (a later repair
     * reuses it), so the session keeps it with its texts. */
    doclink_change& request = session->doclinks;
    doclink_replacement& to = request.to;
    doclink_filter& from = request.from;
    // All letters start as 'N' because the request is reused: an ID left from an earlier call may
    // still be in its field, but without its 'Y' it is not marked as given.
    memset(to.to_doclink, 'N', sizeof to.to_doclink);
    memset(from.from_doclink, 'N', sizeof from.from_doclink);
    // The replacement IDs go into the session's own link structure, while the IDs to look for are
    // kept inside the request.
    NOTELINK& target = session->internal->replacement_notelink;
    // The letter turns to 'Y' only when the conversion succeeds, so an ID text that cannot be
    // converted is treated like one not given.
    if (DBIDFromDBIDString(&target.File, toReplica, 0, 0)) to.to_doclink[0] = 'Y';
    if (UNIDFromUNIDString(&target.View, toView, 0, 0, 0)) to.to_doclink[1] = 'Y';
    if (UNIDFromUNIDString(&target.Note, toNote, 0, 0, 0)) to.to_doclink[2] = 'Y';
    if (DBIDFromDBIDString(&from.link.File, fromReplica, 0, 0)) from.from_doclink[0] = 'Y';
    if (UNIDFromUNIDString(&from.link.View, fromView, 0, 0, 0)) from.from_doclink[1] = 'Y';
    if (UNIDFromUNIDString(&from.link.Note, fromNote, 0, 0, 0)) from.from_doclink[2] = 'Y';
    // Each of the six texts has its own slot, 0 to 2 for "to" and 3 to 5 for "from". Sharing a
    // slot would change the text behind a pointer that is already staged.
    to.to_popup = StageText(toPopup, &request.texts[0], &to.to_doclink[3]);
    to.to_hint = StageText(toHint, &request.texts[1], &to.to_doclink[4]);
    to.to_anchor = StageText(toAnchor, &request.texts[2], &to.to_doclink[5]);
    from.from_popup = StageText(fromPopup, &request.texts[3], &from.from_doclink[3]);
    from.from_hint = StageText(fromHint, &request.texts[4], &from.from_doclink[4]);
    from.from_anchor = StageText(fromAnchor, &request.texts[5], &from.from_doclink[5]);
    status = 0;
    // No arguments carry the request; it has to be complete in the session before this call. The
    // front returns 0 in any case, so the outcome is in status.
    AlterRichText(kDoclinks, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    return 0;
}

// The zip object travels through a text parameter by cast. It is not a string, and the code
// handling this operation has to cast it back before use.
WORD OrvekRTChunk::AddAttachmentsToZip(zipstorage* zip, const char* properties) {
    status = 0;
    if (!zip || !properties) return 0;
    return AlterRichText(kAttachmentsToZip, kAttachmentsToZip, 0, 0, 0, properties,
                         reinterpret_cast<const char*>(zip), nullptr, nullptr);
}

// Passes the zip pointer in the same way as AddAttachmentsToZip, with the image name as the first
// text. A missing zip or name returns 0 without running the engine.
WORD OrvekRTChunk::AddImageToZip(zipstorage* zip, const char* name) {
    status = 0;
    if (!zip || !name) return 0;
    return AlterRichText(kImageToZip, kImageToZip, 0, 0, 0, name, reinterpret_cast<const char*>(zip), nullptr,
                         nullptr);
}
