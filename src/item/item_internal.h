/* Helpers shared by the item folder's sources: item lookups, the replacing
 * append that keeps the old items until the new one is in, and the "%s"
 * messages that are posted and logged. Not included outside src/item/. */
#ifndef TOLVO_ITEM_ITEM_INTERNAL_H
#define TOLVO_ITEM_ITEM_INTERNAL_H

#include <vector>

#include <vadav/types.h>

#include "item/rtitem.h"

/* True when the note has an item of the name. */
bool ItemExists(NOTEHANDLE note, const char* name);
/* The items of the name, in note order. */
std::vector<BLOCKID> ItemsNamed(NOTEHANDLE note, const char* name);
/* Deletes the items; the first failing status (546 counts as done). */
STATUS DeleteItems(NOTEHANDLE note, const std::vector<BLOCKID>& items);
/* Deletes the items of the name that are not among `before` (what a failed
 * write appended). */
void DeleteItemsAddedSince(NOTEHANDLE note, const char* name, const std::vector<BLOCKID>& before);
/* Appends the value (type word first, `length` bytes, in a block the note
 * takes over on success) under the name, then deletes the items of that name
 * that were there before: a failed append, or a failed delete (which takes
 * the new item out again), leaves the note with its old value. */
STATUS AppendReplacing(NOTEHANDLE note, const char* name, WORD flags, DHANDLE block, DWORD length);
/* The same for a value in memory (without its type word). */
STATUS AppendReplacing(NOTEHANDLE note, const char* name, WORD flags, WORD type, const void* value,
                       DWORD length);

/* Posts the message and writes it to the server log. */
void PostAndLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

/* Parses a note given as text: a NoteID in hexadecimal (0 to 16 characters,
 * "N" skipping two characters; 18 characters beginning with "N"), or a
 * 32-character UNID. 0 with *isUnid telling which; 546 for other lengths and
 * for "N" alone. */
STATUS ParseNoteText(const char* note, NOTEID* noteID, UNIVERSALNOTEID* unid, bool* isUnid);

/* The note given as text handed on: byUnid(&unid) or byNoteID(noteID), or
 * 546 for a text that names neither. */
template <class ByUnid, class ByNoteID>
WORD ByNoteText(const char* note, ByUnid byUnid, ByNoteID byNoteID) {
    NOTEID noteID = 0;
    UNIVERSALNOTEID unid{};
    bool isUnid = false;
    STATUS status = ParseNoteText(note, &noteID, &unid, &isUnid);
    if (status) return status;
    return isUnid ? byUnid(&unid) : byNoteID(noteID);
}

#endif
