/* Item-value helpers of the rich-text item: lookups, appends that replace
 * the items of a name only once the new value is in, posted messages, and the
 * note given as text. */
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <vadav/env.h>
#include <vadav/item.h>
#include <vadav/memory.h>

#include "base/handles.h"
#include "base/status.h"
#include "item/item_internal.h"
#include "session/session.h"

// Reads and changes the items of a note by name, and turns a note given as text into ids. Both
// AppendReplacing forms work in one order: ItemsNamed lists the present items, the new one is
// appended, and just the listed ones are deleted. The list has to be taken before the append, or
// the new item would be deleted with the old. A null note and a null or empty name count as
// nothing found in the lookups.
bool ItemExists(NOTEHANDLE note, const char* name) {
    return note && name && *name &&
           NSFItemInfo(note, name, (WORD)std::strlen(name), nullptr, nullptr, nullptr, nullptr) == kOK;
}

std::vector<BLOCKID> ItemsNamed(NOTEHANDLE note, const char* name) {
    std::vector<BLOCKID> items;
    if (!note || !name || !*name) return items;
    WORD length = (WORD)std::strlen(name);
    BLOCKID at{};
    STATUS status = NSFItemInfo(note, name, length, &at, nullptr, nullptr, nullptr);
    // The warning kItemNextWarning still counts as a found item, so it is compared after ERR; any
    // other status ends the list.
    while (status == kOK || ERR(status) == kItemNextWarning) {
        items.push_back(at);
        BLOCKID next{};
        // The search goes on from the item just stored, and the result lands in a separate
        // variable so that the call's input stays intact while it writes.
        status = NSFItemInfoNext(note, at, name, length, &next, nullptr, nullptr, nullptr);
        at = next;
    }
    return items;
}

// Stops at the first real failure and leaves the remaining items in place. An item that is already
// gone counts as deleted.
STATUS DeleteItems(NOTEHANDLE note, const std::vector<BLOCKID>& items) {
    for (const BLOCKID& item : items) {
        STATUS status = ERR(NSFItemDeleteByBLOCKID(note, item));
        if (status && status != kItemNotFound) return status;
    }
    return kOK;
}

void DeleteItemsAddedSince(NOTEHANDLE note, const char* name, const std::vector<BLOCKID>& before) {
    // An item is new when no earlier one has both its pool and its block. With A and B before and
    // A, B and C now, C alone is deleted.
    std::vector<BLOCKID> added;
    for (const BLOCKID& item : ItemsNamed(note, name))
        if (std::none_of(before.begin(), before.end(),
                         [&](const BLOCKID& o) { return o.pool == item.pool && o.block == item.block; }))
            added.push_back(item);
    DeleteItems(note, added);
}

namespace {

/* Deletes the items that were there before the append; when that fails the
 * appended item goes again, so the note keeps its old value. */
STATUS ReplaceOld(NOTEHANDLE note, const char* name, const std::vector<BLOCKID>& old) {
    STATUS status = DeleteItems(note, old);
    if (status) DeleteItemsAddedSince(note, name, old);
    return status;
}

}  // namespace

STATUS AppendReplacing(NOTEHANDLE note, const char* name, WORD flags, DHANDLE block, DWORD length) {
    std::vector<BLOCKID> old = ItemsNamed(note, name);
    // The value starts at offset 0 of the block. This form takes no type argument: the block's
    // first word is the type, and length counts it.
    BLOCKID value{block, 0};
    STATUS status =
        NSFItemAppendByBLOCKID(note, flags, name, (WORD)std::strlen(name), value, length, nullptr);
    if (status) return status;
    return ReplaceOld(note, name, old);
}

STATUS AppendReplacing(NOTEHANDLE note, const char* name, WORD flags, WORD type, const void* value,
                       DWORD length) {
    std::vector<BLOCKID> old = ItemsNamed(note, name);
    STATUS status = NSFItemAppend(note, flags, name, (WORD)std::strlen(name), type, value, length);
    if (status) return status;
    return ReplaceOld(note, name, old);
}

void PostAndLog(const char* format, ...) {
    char message[1024];
    va_list args;
    va_start(args, format);
    // A longer message is cut to 1,023 characters and the terminator.
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    OrvekPostMessage(message);
    // Passed as an argument of "%s", so a percent sign in the finished message is not read as a
    // format again.
    AddInLogMessageText("%s", 0, message);
}

namespace {

/* Hexadecimal digits up to the first other character, at most `count`. */
uint64_t ReadHex(const char* text, size_t count) {
    uint64_t value = 0;
    for (size_t i = 0; i < count && text[i]; ++i) {
        char c = text[i];
        int digit = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
        if (digit < 0) break;
        // Earlier digits move up four bits: "1A" gives 1, then 16 + 10 = 26.
        value = value << 4 | (uint64_t)digit;
    }
    return value;
}

}  // namespace

STATUS ParseNoteText(const char* note, NOTEID* noteID, UNIVERSALNOTEID* unid, bool* isUnid) {
    size_t length = note ? std::strlen(note) : 0;
    *isUnid = false;
    if (length == 32) {
        // Within each half the first eight digits fill Innards[1] and the next eight Innards[0].
        // The note id is left untouched in this form.
        unid->File.Innards[1] = (DWORD)ReadHex(note, 8);
        unid->File.Innards[0] = (DWORD)ReadHex(note + 8, 8);
        unid->Note.Innards[1] = (DWORD)ReadHex(note + 16, 8);
        unid->Note.Innards[0] = (DWORD)ReadHex(note + 24, 8);
        *isUnid = true;
        return kOK;
    }
    /* "N" alone has no second character to skip: not a note. */
    if (length == 1 && note[0] == 'N') return kItemNotFound;
    if (length <= 16) {
        // A leading N is skipped together with the character after it: "NT8FA" is read from "8FA"
        // and gives 2298.
        size_t skip = length && note[0] == 'N' ? 2 : 0;
        *noteID = (NOTEID)ReadHex(note + skip, 16);
        return kOK;
    }
    // Two prefix characters and sixteen digits are the longest note id taken; 17 characters, or 18
    // without the N, are refused below.
    if (length == 18 && note[0] == 'N') {
        *noteID = (NOTEID)ReadHex(note + 2, 16);
        return kOK;
    }
    return kItemNotFound;
}
