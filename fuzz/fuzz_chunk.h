// What the chunk fuzz targets share: a saved note whose rich-text Body a
// build step writes through the item's default chunk, and the input cut into
// zero-ended texts.
#ifndef TOLVO_FUZZ_FUZZ_CHUNK_H
#define TOLVO_FUZZ_FUZZ_CHUNK_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <vadav/item.h>
#include <vadav/note.h>

#include "chunk/chunk.h"
#include "item/rtitem.h"
#include "session/session.h"

/* A new note of the form "Memo" in db with the Body the build step writes
 * (it is given the item's "Everything" chunk), saved; its NoteID. Aborts
 * when any step of the set-up fails. */
template <class Build>
NOTEID FuzzRichItem(LSXLsiSession* session, DBHANDLE db, Build build) {
    NOTEHANDLE note = NULLHANDLE;
    if (NSFNoteCreate(db, &note)) std::abort();
    NSFItemSetText(note, "Form", "Memo", MAXWORD);
    {
        OrvekRTItem item(session);
        item.auto_save = 0;
        if (item.ConnectBackend(note, "Body", 1)) std::abort();
        OrvekRTChunk* all = item.default_chunk;
        if (!all) std::abort();
        build(all);
        if (item.Save()) std::abort();
    }
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    NSFNoteClose(note);
    return id;
}

/* The next zero-ended part of the input, or the rest. */
inline std::string FuzzPart(const uint8_t*& at, const uint8_t* end) {
    const uint8_t* stop = static_cast<const uint8_t*>(std::memchr(at, 0, size_t(end - at)));
    if (!stop) stop = end;
    std::string text(reinterpret_cast<const char*>(at), size_t(stop - at));
    at = stop < end ? stop + 1 : end;
    return text;
}

#endif
