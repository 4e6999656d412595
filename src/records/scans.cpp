/* Whole-item scans: text and file bytes, file-resource export, content kinds
 * and the rendering census, and item copies between notes. */
#include "records/scans.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <vadav/cdrecords.h>
#include <vadav/env.h>
#include <vadav/item.h>
#include <vadav/memory.h>

#include "base/bytes.h"
#include "base/status.h"
#include "records/records_internal.h"
#include "session/lmbcs.h"
#include "session/outpaths.h"
#include "session/session.h"

namespace {

constexpr const char kFileData[] = "$FileData";

/* Adds count bytes at the position: written while there is room, the
 * position always advancing. */
void Collect(text_collect_info* info, const char* bytes, DWORD count) {
    // With capacity 10 and length 8, a call of 5 bytes has room for 2: those 2 are copied, cut is
    // set and length becomes 13, so a later call copies nothing.
    if (info->buffer && info->length < info->capacity) {
        DWORD room = info->capacity - info->length;
        if (count > room) info->cut = 1;
        memcpy(info->buffer + info->length, bytes, count > room ? room : count);
    } else if (info->buffer && count) {
        info->cut = 1;
    }
    // Advances without a buffer too, which is how the first walk of RetrieveAllText measures the
    // text before anything is allocated.
    info->length += count;
}

/* The data bytes of a file segment record: after its fixed part, DataSize of
 * them, never beyond the record. */
ByteView SegmentData(const char* record, DWORD length) {
    const CDFILESEGMENT segment = ReadCanonical<CDFILESEGMENT>(record, length, _CDFILESEGMENT);
    // The data starts after the canonical size of the fixed part, which ODSLength gives; the size
    // of the host struct may differ because of padding.
    ByteView data = ByteView(record, length).From(ODSLength(_CDFILESEGMENT));
    return ByteView(data.data(), data.size() < segment.DataSize ? data.size() : segment.DataSize);
}

/* Drops blanks at the end while the text is longer than one character. */
void TrimBlanks(const char* text, DWORD* length) {
    while (*length > 1 && text[*length - 1] == ' ') --*length;
}

/* Removes every comment from its opening to the first closing after it. */
void StripComments(char* text, DWORD* length) {
    DWORD out = 0;
    for (DWORD at = 0; at < *length;) {
        if (at + 1 < *length && text[at] == '/' && text[at + 1] == '*') {
            DWORD close = at + 2;
            while (close + 1 < *length && !(text[close] == '*' && text[close + 1] == '/')) ++close;
            // An opening with no closing after it is kept as ordinary text, so the remainder is
            // not lost.
            if (close + 1 < *length) {
                at = close + 2;
                continue;
            }
        }
        text[out++] = text[at++];
    }
    *length = out;
    TrimBlanks(text, length);
}

// Replaces byte for byte, so "\r\n" becomes two blanks. The trim then also removes line breaks and
// zero bytes that stood at the end, though a text of blanks alone keeps one.
void WhitespaceToBlanks(char* text, DWORD* length) {
    for (DWORD at = 0; at < *length; ++at)
        if (text[at] == '\0' || text[at] == '\r' || text[at] == '\n' || text[at] == '\t') text[at] = ' ';
    TrimBlanks(text, length);
}

}  // namespace

// Returns kOK when no item of the name is found as well, since a failed look-up merely ends the
// loop. A caller that needs the item to exist has to ask separately, as RetrieveAllText does.
STATUS AllItemsRichText(NOTEHANDLE note, const char* name) {
    const WORD nameLength = WORD(strlen(name));
    BLOCKID item{};
    WORD type = 0;
    STATUS status = NSFItemInfo(note, name, nameLength, &item, &type, nullptr, nullptr);
    while (status == kOK) {
        if (type != TYPE_COMPOSITE) return kBadArgument;
        status = NSFItemInfoNext(note, item, name, nameLength, &item, &type, nullptr, nullptr);
    }
    return kOK;
}

/* ---- Text and file bytes ---- */

STATUS RetrieveAllText_OneCDRecord(char* record, WORD signature, DWORD length, void* context) {
    auto* info = static_cast<text_collect_info*>(context);
    if (!info->mode) {
        // A text record that is only its header adds nothing.
        if (signature == SIG_CD_TEXT && length > sizeof(CDTEXT)) {
            Collect(info, record + sizeof(CDTEXT), length - DWORD(sizeof(CDTEXT)));
        } else if (signature == SIG_CD_PARAGRAPH && info->paragraph_blanks) {
            Collect(info, " ", 1);
        }
        return kOK;
    }
    // In the measuring walk for file data the header's announced size stands for the count, and
    // kItemNotFound is returned to end the walk early. RetrieveAllText accepts that status as
    // success.
    if (signature == SIG_CD_FILEHEADER && !info->buffer) {
        info->length = ReadCanonical<CDFILEHEADER>(record, length, _CDFILEHEADER).FileDataSize;
        return kItemNotFound;
    }
    if (signature == SIG_CD_FILESEGMENT && info->buffer) {
        ByteView data = SegmentData(record, length);
        Collect(info, reinterpret_cast<const char*>(data.data()), DWORD(data.size()));
    }
    return kOK;
}

// Walks the item twice with the same callback, first to measure and then to fill. *buffer must be
// null or come from malloc, because it may be freed here; the caller owns the block left in it.
STATUS RetrieveAllText(NOTEHANDLE note, const char* item_name, char** buffer, DWORD* size,
                       DWORD paragraph_blanks, DWORD file_data, DWORD whitespace_to_blanks,
                       DWORD strip_comments) {
    if (!buffer || !size) return kNoMemory;
    if (!note || !item_name || !*item_name) return kBadArgument;
    // A missing item counts as success and leaves *buffer and *size as they were, so kOK alone
    // does not mean that text was returned.
    if (NSFItemInfo(note, item_name, WORD(strlen(item_name)), nullptr, nullptr, nullptr, nullptr)) return kOK;
    if (AllItemsRichText(note, item_name)) return kBadArgument;

    text_collect_info info{};
    info.mode = file_data;
    info.paragraph_blanks = paragraph_blanks;
    STATUS status = WalkBodyItems(nullptr, note, item_name, RetrieveAllText_OneCDRecord, &info);
    if (status && status != kItemNotFound) return status;
    const DWORD counted = info.length;
    if (counted == 0xFFFFFFFFu) return kNoMemory;

    /* A buffer handed in holds *size bytes: reused when the text and its
     * terminator fit. */
    char* text = *buffer;
    // The comparison keeps a byte for the terminator: a buffer of 10 takes 9 characters, while 10
    // need a new block.
    if (!text || *size <= counted) {
        text = static_cast<char*>(malloc(size_t(counted) + 1));
        if (!text) return kNoMemory;
        // The old block goes only after the new one is had, so a failed allocation leaves the
        // caller's buffer and size intact.
        free(*buffer);
        *buffer = text;
    }
    // Clears the whole length, so bytes a file header announced but the segments do not deliver
    // read as zero.
    memset(text, 0, size_t(counted) + 1);
    *size = counted;

    // Capacity leaves out the terminator's byte, so Collect cannot overwrite it.
    info.length = 0;
    info.buffer = text;
    info.capacity = counted;
    status = WalkBodyItems(nullptr, note, item_name, RetrieveAllText_OneCDRecord, &info);
    if (info.cut)
        AddInLogMessageText("Korbane Tolvo: file data of '%s' beyond its %lu announced bytes was dropped", 0,
                            LoggedText(item_name).c_str(), (unsigned long)counted);
    if (status && status != kItemNotFound) return status;

    DWORD final_length = counted;
    if (strip_comments) StripComments(text, &final_length);
    if (whitespace_to_blanks) WhitespaceToBlanks(text, &final_length);
    // Both passes above only keep or shorten the length, so this index stays within counted + 1
    // bytes.
    text[final_length] = '\0';
    *size = final_length;
    return kOK;
}

// Writes segments as the walk meets them and ignores the header, so the announced size does not
// limit an export.
STATUS ExportFileResource_OneCDRecord(char* record, WORD signature, DWORD length, void* context) {
    auto* info = static_cast<text_collect_info*>(context);
    if (signature == SIG_CD_FILESEGMENT && info->file) {
        ByteView data = SegmentData(record, length);
        if (data.size()) fwrite(data.data(), 1, data.size(), info->file);
    }
    return kOK;
}

STATUS ExportFileResource(NOTEHANDLE note, const char* path) {
    if (!note || !path || !*path) return kBadArgument;
    if (AllItemsRichText(note, kFileData)) return kBadArgument;
    char resolved[4096];
    STATUS status = ConfineOutputPath(path, resolved, sizeof resolved);
    if (status) return status;
    /* A request names this path (ExportStylesheet=): a file already there,
     * another user's or an earlier export's, is kept, not replaced. */
    FILE* file = CreateConfinedFile(resolved, &status);
    if (!file) {
        AddInLogMessageText("%s: a file of that name is there already or cannot be made; an export writes a new file",
                            0, resolved);
        return status ? status : kFileIO;
    }
    text_collect_info info{};
    info.mode = 1;
    info.file = file;
    status = WalkBodyItems(nullptr, note, kFileData, ExportFileResource_OneCDRecord, &info);
    // fclose stands first in the test so that the file is closed after a failed walk too; its own
    // failure is reported only when no earlier error would be hidden.
    if (fclose(file) && !status) status = kFileIO;
    return status == kItemNotFound ? kOK : status;
}

/* ---- Item copies ---- */

STATUS CopyItemToNote(NOTEHANDLE source, NOTEHANDLE target, const char* item_name, const char* new_name) {
    if (!source || !target || !item_name || !*item_name) return kBadArgument;
    if (!new_name || !*new_name) new_name = item_name;
    const WORD nameLength = WORD(strlen(item_name));
    BLOCKID item{}, value{};
    WORD type = 0;
    DWORD valueLength = 0;
    STATUS status = NSFItemInfo(source, item_name, nameLength, &item, &type, &value, &valueLength);
    // This return comes before the delete below, so a source without the item leaves the target's
    // items alone.
    if (status) return status == kItemNotFound ? kOK : status;
    /* The same items of the same note: deleting them first would lose them. */
    if (source == target && strcasecmp(item_name, new_name) == 0) return kOK;

    // Clears the name once, ahead of the loop, so the copies replace the target's items while
    // several source items of one name all arrive.
    NSFItemDelete(target, new_name, WORD(strlen(new_name)));
    while (status == kOK) {
        const char* bytes = static_cast<const char*>(OSLockBlock(value));
        if (!bytes) return kNoMemory;
        // The stored value begins with its type word, which NSFItemAppend takes as a separate
        // argument: a value of 10 bytes is appended as 8. Each copy gets ITEM_SIGN, as the source
        // item's flags are not read.
        status =
            NSFItemAppend(target, ITEM_SIGN, new_name, WORD(strlen(new_name)), type, bytes + sizeof(WORD),
                          valueLength < sizeof(WORD) ? 0 : valueLength - DWORD(sizeof(WORD)));
        // Unlocked before the status is looked at, so a failed append leaves no lock behind.
        OSUnlockBlock(value);
        if (status) break;
        status = NSFItemInfoNext(source, item, item_name, nameLength, &item, &type, &value, &valueLength);
    }
    return status == kItemNotFound || status == ERR_ITEM_COPY_END ? kOK : status;
}
