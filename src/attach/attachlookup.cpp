/* Finding a note's attachment by the name in its FILEOBJECT, and reading its
 * bytes through the extraction callback. */
#include "attach/attach_internal.h"

#include <string.h>
#include <strings.h>

#include <vadav/item.h>
#include <vadav/memory.h>

#include "base/status.h"

namespace {

constexpr DWORD kFileObjectCanonical = 36; /* FILEOBJECT on disk; the name follows */

struct ReadContext {
    std::string* bytes;
    DWORD limit;
};

STATUS CollectPiece(const BYTE* piece, DWORD length, void* context) {
    auto* read = static_cast<ReadContext*>(context);
    if (read->bytes->size() + length > read->limit) return kNoMemory;
    read->bytes->append(reinterpret_cast<const char*>(piece), length);
    return kOK;
}

}  // namespace

STATUS FindAttachmentItem(NOTEHANDLE note, const char* name, BLOCKID* item, FILEOBJECT* object) {
    if (!name) return kNotFound;
    const size_t nameLength = strlen(name);
    BLOCKID current, value;
    DWORD valueLength = 0;
    STATUS status = NSFItemInfo(note, "$FILE", 5, &current, nullptr, &value, &valueLength);
    while (status == kOK) {
        const char* base = static_cast<const char*>(OSLockBlock(value));
        // The value: type word, FILEOBJECT (canonical), then the file name.
        if (base && valueLength >= sizeof(WORD) + kFileObjectCanonical) {
            void* at = const_cast<char*>(base + sizeof(WORD));
            FILEOBJECT found{};
            ODSReadMemory(&at, _FILEOBJECT, &found, 1);
            const char* stored = static_cast<const char*>(at);
            DWORD room = valueLength - DWORD(stored - base);
            if (found.FileNameLength == nameLength && found.FileNameLength <= room &&
                strncasecmp(stored, name, nameLength) == 0) {
                OSUnlockBlock(value);
                if (item) *item = current;
                if (object) *object = found;
                return kOK;
            }
        }
        if (base) OSUnlockBlock(value);
        status = NSFItemInfoNext(note, current, "$FILE", 5, &current, nullptr, &value, &valueLength);
    }
    return status == kItemNotFound ? kNotFound : status;
}

STATUS ReadAttachmentBytes(NOTEHANDLE note, BLOCKID item, std::string* bytes, DWORD limit) {
    ReadContext read{bytes, limit};
    bytes->clear();
    return NSFNoteExtractWithCallback(note, item, nullptr, 0, CollectPiece, &read);
}
