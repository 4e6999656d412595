/* AlterRichText, the single door through which chunk methods run the engine,
 * and the methods built on it here: appending a chunk of another note's item
 * and appending or inserting text. */
#include <string.h>

#include <new>

#include <vadav/item.h>
#include <vadav/note.h>

#include "chunk/chunk.h"
#include "item/rtitem.h"
#include "session/session.h"
#include "base/heap.h"

namespace {

/* Operation codes used here. */
constexpr WORD kTidyText = 49, kAppendText = 2361;

}  // namespace

// Checks the item, narrows the chunk by subDefinition if one is given, hands the work to
// ProcessChunk and then saves if the item asks for it. The value returned is also left in status,
// so callers may read either.
WORD OrvekRTChunk::AlterRichText(WORD operation, DWORD a1, DWORD a2, DWORD a3, DWORD a4, const char* s1,
                                 const char* s2, const char* subDefinition, OrvekRTChunk* other) {
    status = 0;
    rtitem_fields* fields = ItemFields(item);
    if (!fields || !fields->internal || !internal) return status = kBadArgument;
    /* An item missing from its note is reported, not written over. */
    if (fields->internal->container_type != 3) {
        if (!fields->note_handle || !fields->field_name) return status = kBadArgument;
        // With null for every output this only asks whether the item exists. The name length
        // excludes the NUL. Container type 3 skips the lookup, and so needs neither a note handle
        // nor a field name up to here.
        STATUS found = NSFItemInfo(fields->note_handle, fields->field_name, WORD(strlen(fields->field_name)),
                                   nullptr, nullptr, nullptr, nullptr);
        if (found) return status = WORD(ERR(found));
    }
    // Kept so that the narrowing below lasts for this one call; it is put back after ProcessChunk,
    // whatever the result.
    const DWORD simple = internal->simple;
    chunkdef_info* narrowed = nullptr;
    if (subDefinition && *subDefinition) {
        DWORD subSimple = 0;
        narrowed = ParseDefinition(session, 0, LastChunkDef(Levels()), subDefinition, &subSimple);
        /* A sub-definition that does not parse narrows nothing: nothing runs. */
        if (!narrowed) return status = kNotFound;
        // The narrowed chunk counts as simple only if both definitions do: simple 1 with subSimple
        // 0 gives 0.
        internal->simple = simple && subSimple;
    }
    WORD result = ProcessChunk(this, fields->note_handle, fields->field_name, operation, a1, a2, a3, a4, s1, s2,
                               nullptr, narrowed, other);
    // The chunk's own last level must not go on pointing at the narrowed levels, so the link is
    // cut before they are cleaned up.
    if (chunkdef_info* last = LastChunkDef(Levels())) last->next_level = nullptr;
    CleanUpChunkDef(narrowed);
    internal->simple = simple;
    // A real error from ProcessChunk wins over status. kNoChange found in status becomes success
    // and returns before the save, so an untouched note is not written.
    if (result && result != kNoChange) return status = result;
    if (status == kNoChange) return status = 0;
    if (status) return status;
    // UPDATE_FORCE writes the note even if someone else has saved it since it was opened.
    if (fields->auto_save) return status = WORD(ERR(NSFNoteUpdate(fields->note_handle, UPDATE_FORCE)));
    return 0;
}

// Opens the source item through a temporary OrvekRTItem, which this method owns and deletes on
// every path.
WORD OrvekRTChunk::AppendRTChunk(const char* server, const char* database, NOTEID noteId, const char* itemName,
                                 const char* sourceDefinition, int respectParagraphStyles) {
    OrvekRTItem* source = new (kCounted) OrvekRTItem(session);
    if (!source) return status = kNoMemory;
    WORD connected = source->Connect(server, database, noteId, itemName, 0, nullptr);
    if (connected) {
        delete source;
        return status = connected;
    }
    OrvekRTChunk* from = source->DefineChunk(sourceDefinition);
    if (!from) {
        delete source;
        return status = kNoMemory;
    }
    AppendRTChunkInternal(from, respectParagraphStyles, CHUNK_APPEND);
    // The outcome of AppendRTChunkInternal is picked up from status, not from a return value. The
    // chunk is then deleted before the item that defined it.
    WORD result = status;
    delete from;
    delete source;
    return status = result;
}

// Shared by AppendText and InsertText, which differ only in the append value. That value reaches
// the engine through the append_at_end member, not as an argument of AlterRichText.
WORD OrvekRTChunk::AppendTextInternal(const char* text, DWORD length, const char* font, DWORD append) {
    status = 0;
    /* 0xFFFF: the text ends at its NUL, however long it is. */
    if (length == 0xFFFF && text) length = DWORD(strlen(text));
    rtitem_fields* fields = ItemFields(item);
    append_at_end = append;
    AlterRichText(kAppendText, 0, length, 0, 0, text, font, nullptr, nullptr);
    // Set back to CHUNK_APPEND, the value later operations on this chunk start from, even when the
    // call failed.
    append_at_end = CHUNK_APPEND;
    WORD result = status;
    if (fields && fields->internal) {
        // The tidy pass runs only after a successful, non-empty append that raised
        // empty_text_written. It goes through AlterRichText, which resets status, so its outcome
        // replaces the first one.
        if (!result && length && fields->internal->empty_text_written) {
            AlterRichText(kTidyText, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
            result = status;
        }
        // Cleared after failures too, so a stale flag cannot trigger a tidy pass on the next
        // append.
        fields->internal->empty_text_written = 0;
    }
    return status = result;
}

WORD OrvekRTChunk::AppendText(const char* text, WORD length, const char* font) {
    return AppendTextInternal(text, length, font, CHUNK_APPEND);
}

WORD OrvekRTChunk::InsertText(const char* text, WORD length, const char* font) {
    return AppendTextInternal(text, length, font, CHUNK_INSERT);
}

// Returns nothing: callers learn the outcome from status alone.
void OrvekRTChunk::AlterMIME(WORD, WORD, WORD, WORD, WORD, const char*, const char*, const char* subDefinition,
                             OrvekRTChunk*) {
    status = 0;
    rtitem_fields* fields = ItemFields(item);
    if (!fields || !fields->internal || !internal) {
        status = kBadArgument;
        return;
    }
    const bool present = fields->internal->container_type == 3 ||
                         (fields->note_handle && fields->field_name &&
                          NSFItemIsPresent(fields->note_handle, fields->field_name, WORD(strlen(fields->field_name))));
    // A missing item leaves status at 0, unlike in AlterRichText, which reports the lookup's
    // error.
    if (!present) return;
    /* A sub-definition is checked and dropped; the MIME content is not walked. */
    if (subDefinition && *subDefinition) {
        DWORD subSimple = 0;
        chunkdef_info* narrowed = ParseDefinition(session, 0, LastChunkDef(Levels()), subDefinition, &subSimple);
        if (chunkdef_info* last = LastChunkDef(Levels())) last->next_level = nullptr;
        CleanUpChunkDef(narrowed);
    }
    if (status == kNoChange) status = 0;
    // The handle is tested again because container type 3 counts as present without one.
    if (!status && fields->auto_save && fields->note_handle)
        status = WORD(ERR(NSFNoteUpdate(fields->note_handle, UPDATE_FORCE)));
}
