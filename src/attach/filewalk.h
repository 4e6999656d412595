/* The walk over a note's "$FILE" items that the attachment operations
 * share: each item's FILEOBJECT and stored name, read within its value. */
#ifndef TOLVO_ATTACH_FILEWALK_H
#define TOLVO_ATTACH_FILEWALK_H

#include <string>

#include <vadav/cdrecords.h>
#include <vadav/types.h>

struct file_entry {
    BLOCKID item;
    FILEOBJECT object;
    std::string name; /* as stored */
};

/* What the visitor answers for an entry. */
enum class FileWalkStep { kNext, kStop };

/* Calls visit for each "$FILE" item whose value can be read (the next item
 * is found before the visit, so the visitor may remove the current one).
 * Returns 0 when the visitor stopped, otherwise the status that ended the
 * walk (546 at the end). With lockFailure set an unreadable value ends the
 * walk with 263 instead of being passed over. */
template <class Visit>
STATUS WalkFileItems(NOTEHANDLE note, Visit visit, bool lockFailure = false);

/* The stored name matches name over its whole length, ASCII case ignored. */
bool SameFileName(const std::string& stored, const char* name, size_t length);

/* "mime*.htm" (longer than 7 bytes) and "unchecked.gif", case ignored. */
bool IsSystemAttachment(const std::string& name);
/* FileSize 0 and a name whose last byte is no ASCII letter. */
bool IsEmptyAttachment(const file_entry& entry);
/* The part of a stored name after its last "/" or "\"; empty for ".", ".."
 * and names that end in a separator. */
std::string StoredBaseName(const std::string& name);

/* One entry's fields from an item value; false when it is too short. */
bool ReadFileEntry(const char* value, DWORD length, file_entry* entry);

#include "attach/filewalk_impl.h"

#endif
