/* Removal of the attached files and OLE objects that rich text names, and of
 * attachments by the end of their names. */
#include <new>
#include <string>

#include <string.h>
#include <strings.h>

#include <vadav/attach.h>
#include <vadav/cdrecords.h>
#include <vadav/item.h>

#include "base/heap.h"
#include "base/bytes.h"
#include "base/handles.h"
#include "base/status.h"
#include "records/chunkproc.h"
#include "records/records_internal.h"
#include "records/scans.h"

namespace {

/* Below this length a body's first item holds nothing worth removing. */
constexpr DWORD kSmallestBody = 121;
constexpr WORD kNotRichTextDetail = 20026;

/* Walks every item of the name with the removal callback, the record
 * counter running on across items. */
STATUS RemoveFromItems(chunkproc_info* state, const char* name, bool skip_small_body) {
    const WORD nameLength = WORD(strlen(name));
    BLOCKID item{}, value{};
    DWORD valueLength = 0;
    STATUS status = NSFItemInfo(state->note_handle, name, nameLength, &item, nullptr, &value, &valueLength);
    if (status) return status == kItemNotFound ? kOK : status;
    if (skip_small_body && valueLength < kSmallestBody) return kOK;
    if (AllItemsRichText(state->note_handle, name)) {
        state->generation.error_detail = kNotRichTextDetail;
        return kBadArgument;
    }
    state->record_counter = 0;
    while (status == kOK) {
        status = EnumCompositeBuffer(value, valueLength, RemoveAttachments_OneCDRecord, state);
        if (status) break;
        status =
            NSFItemInfoNext(state->note_handle, item, name, nameLength, &item, nullptr, &value, &valueLength);
    }
    return status == kItemNotFound || status == ERR_ITEM_COPY_END ? kOK : status;
}

/* The name of an attached file, from the FILEOBJECT of its "$FILE" value. */
bool AttachmentName(BLOCKID value, DWORD valueLength, std::string* name) {
    LockedValue locked(value);
    if (!locked) return false;
    ByteView bytes(locked.as(), valueLength);
    const DWORD fixed = ODSLength(_FILEOBJECT);
    if (!bytes.Has(sizeof(WORD), fixed)) return false;
    const FILEOBJECT object = ReadCanonical<FILEOBJECT>(
        reinterpret_cast<const char*>(bytes.data()) + sizeof(WORD), fixed, _FILEOBJECT);
    ByteView stored = bytes.From(sizeof(WORD) + fixed);
    if (stored.size() < object.FileNameLength) return false;
    name->assign(reinterpret_cast<const char*>(stored.data()), object.FileNameLength);
    return true;
}

/* The internal file name a file hotspot's begin record (canonical) names;
 * empty for any other hotspot. */
std::string FileHotspotName(const char* record, WORD signature, DWORD length) {
    if (signature != SIG_CD_HOTSPOTBEGIN && signature != SIG_CD_V4HOTSPOTBEGIN) return "";
    ByteView bytes(record, length);
    if (bytes.U16Or(4, 0) != HOTSPOTREC_TYPE_FILE) return "";
    ByteView rest = bytes.From(ODSLength(_CDHOTSPOTBEGIN));
    const char* text = reinterpret_cast<const char*>(rest.data());
    return text ? std::string(text, strnlen(text, rest.size())) : "";
}

struct reference_count {
    const std::string* name;
    DWORD count;
};

/* How many file hotspots of the note's rich text name the file. */
DWORD FileHotspotReferences(NOTEHANDLE note, const std::string& name) {
    reference_count counted{&name, 0};
    NSFItemScan(
        note,
        [](WORD, WORD, char*, WORD, void* value, DWORD valueLength, void* context) -> STATUS {
            if (ByteView(value, valueLength).U16Or(0, 0) != TYPE_COMPOSITE) return kOK;
            EnumCompositeMemory(
                value, valueLength,
                [](char* record, WORD signature, DWORD length, void* inner) -> STATUS {
                    auto* c = static_cast<reference_count*>(inner);
                    const std::string named = FileHotspotName(record, signature, length);
                    if (!named.empty() && strcasecmp(named.c_str(), c->name->c_str()) == 0) ++c->count;
                    return kOK;
                },
                context);
            return kOK;
        },
        &counted);
    return counted.count;
}

bool EndsWith(const std::string& name, const char* ending, size_t endingLength) {
    return name.size() > endingLength &&
           strncasecmp(name.c_str() + name.size() - endingLength, ending, endingLength) == 0;
}

}  // namespace

STATUS RemoveAttachments_OneCDRecord(char* record, WORD signature, DWORD length, void* context) {
    auto* state = static_cast<chunkproc_info*>(context);
    ++state->record_counter;
    const DWORD n = state->record_counter;
    if (state->range_start && (n < state->range_start || n > state->range_end)) return kOK;
    ByteView bytes(record, length);
    if (signature == SIG_CD_OLEBEGIN) {
        const auto ole = ReadCanonical<CDOLEBEGIN>(record, length, _CDOLEBEGIN);
        ByteView rest = bytes.From(ODSLength(_CDOLEBEGIN));
        const size_t count = rest.size() < ole.AttachNameLength ? rest.size() : ole.AttachNameLength;
        const std::string name = count ? std::string(reinterpret_cast<const char*>(rest.data()), count) : "";
        return NSFNoteDeleteOLE2Object(state->note_handle, name.c_str(), TRUE, 0, 0);
    }
    /* Only a file hotspot names an attachment: a link or button before it
     * does not end the removal, nor does a file hotspot whose file is gone.
     * A file another hotspot of the note names as well stays for it. */
    const std::string name = FileHotspotName(record, signature, length);
    if (name.empty()) return kOK;
    BLOCKID item{};
    STATUS status = FindAttachmentItem(state->note_handle, name.c_str(), &item, nullptr);
    if (status == kNotFound) return kOK;
    if (status) return status;
    if (FileHotspotReferences(state->note_handle, name) > 1) return kOK;
    return NSFNoteDetachFile(state->note_handle, item);
}

STATUS RemoveAttachmentsFromItem(OrvekRTItem* item) {
    rtitem_fields* fields = ItemFields(item);
    if (!fields || !fields->field_name) return kBadArgument;
    chunkproc_info* state = NewChunkState();
    if (!state) return kNoMemory;
    state->session = fields->session;
    state->note_handle = fields->note_handle;
    state->generation.item = item;
    STATUS status = RemoveFromItems(state, fields->field_name, true);
    if (state->generation.error_detail) fields->error_detail = state->generation.error_detail;
    DeleteChunkState(state);
    return status;
}

STATUS RemoveAttachmentsFromChunk(OrvekRTChunk* chunk, chunkproc_info* state) {
    if (!chunk || !state) return kBadArgument;
    rtitem_fields* fields = ItemFields(state->generation.item);
    if (!fields || !fields->field_name) return kBadArgument;
    state->note_handle = fields->note_handle;
    return RemoveFromItems(state, fields->field_name, false);
}

STATUS RemoveAttachmentByLastPart(NOTEHANDLE note, const char* ending) {
    if (!ending || !*ending) return kNotFound;
    const size_t endingLength = strlen(ending);
    BLOCKID item{}, value{};
    DWORD valueLength = 0;
    STATUS status = NSFItemInfo(note, "$FILE", 5, &item, nullptr, &value, &valueLength);
    while (status == kOK) {
        std::string name;
        if (!AttachmentName(value, valueLength, &name) || !EndsWith(name, ending, endingLength)) {
            status = NSFItemInfoNext(note, item, "$FILE", 5, &item, nullptr, &value, &valueLength);
            continue;
        }
        BLOCKID matched = item;
        status = NSFItemInfoNext(note, item, "$FILE", 5, &item, nullptr, &value, &valueLength);
        /* A detach that fails would be found again on every pass. */
        if (STATUS detached = NSFNoteDetachFile(note, matched)) return detached;
        if (status) status = NSFItemInfo(note, "$FILE", 5, &item, nullptr, &value, &valueLength);
    }
    return kOK;
}
