/* The "$FILE" walk itself (a template, so it lives in a header). */
#ifndef TOLVO_ATTACH_FILEWALK_IMPL_H
#define TOLVO_ATTACH_FILEWALK_IMPL_H

#include <vadav/item.h>

#include "base/handles.h"
#include "base/status.h"

/* Each pass reads one item's entry while its value is locked, looks up the following item, and
   calls the visitor only after the lock has been released. */
template <class Visit>
STATUS WalkFileItems(NOTEHANDLE note, Visit visit, bool lockFailure) {
    if (!note) return kItemNotFound;
    BLOCKID current, value;
    DWORD length = 0;
    STATUS status = NSFItemInfo(note, "$FILE", 5, &current, nullptr, &value, &length);
    while (status == kOK) {
        file_entry entry;
        entry.item = current;
        bool read = false;
        if (LockedValue locked(value); locked)
            read = ReadFileEntry(locked.as(), length, &entry);
        else if (lockFailure)
            return kNoMemory;
        BLOCKID next, nextValue;
        DWORD nextLength = 0;
        STATUS after = NSFItemInfoNext(note, current, "$FILE", 5, &next, nullptr, &nextValue, &nextLength);
        if (read && visit(entry) == FileWalkStep::kStop) return kOK;
        /* The search result is taken over only after the visit, so a visitor that stops gets kOK
           returned even when looking for the following item has already failed. */
        status = after;
        current = next;
        value = nextValue;
        length = nextLength;
    }
    return status;
}

#endif
