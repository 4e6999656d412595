/* A note's attachment found by the name in its FILEOBJECT. */
#include "records/records.h"

#include <string.h>
#include <strings.h>

#include <vadav/item.h>

#include "base/handles.h"
#include "base/status.h"

namespace {

constexpr DWORD kFileObjectCanonical = 36; /* FILEOBJECT on disk; the name follows */

/* The value: type word, FILEOBJECT (canonical), then the file name. True,
 * with the object read, when the stored name is name (ASCII case ignored). */
bool StoredUnderName(const char* base, DWORD valueLength, const char* name, size_t nameLength,
                     FILEOBJECT* found) {
    if (valueLength < sizeof(WORD) + kFileObjectCanonical) return false;
    void* at = const_cast<char*>(base + sizeof(WORD));
    ODSReadMemory(&at, _FILEOBJECT, found, 1);
    const char* stored = static_cast<const char*>(at);
    DWORD room = valueLength - DWORD(stored - base);
    return found->FileNameLength == nameLength && found->FileNameLength <= room &&
           strncasecmp(stored, name, nameLength) == 0;
}

}  // namespace

STATUS FindAttachmentItem(NOTEHANDLE note, const char* name, BLOCKID* item, FILEOBJECT* object) {
    if (!name) return kNotFound;
    const size_t nameLength = strlen(name);
    BLOCKID current, value;
    DWORD valueLength = 0;
    STATUS status = NSFItemInfo(note, "$FILE", 5, &current, nullptr, &value, &valueLength);
    while (status == kOK) {
        FILEOBJECT found{};
        bool match = false;
        if (LockedValue locked(value); locked)
            match = StoredUnderName(locked.as(), valueLength, name, nameLength, &found);
        if (match) {
            if (item) *item = current;
            if (object) *object = found;
            return kOK;
        }
        status = NSFItemInfoNext(note, current, "$FILE", 5, &current, nullptr, &value, &valueLength);
    }
    return status == kItemNotFound ? kNotFound : status;
}
