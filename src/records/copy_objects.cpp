/* The note side of a rich-text copy: attached files and OLE objects carried
 * from the source note through unique temporary files (removed after the
 * attach, also on failure; both carries serve the engine's appends too),
 * and the close of a copy: the new chain saved
 * before the old items and the attachments they name go, and everything a
 * failed copy added taken back. */
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <new>
#include <string>

#include <vadav/attach.h>
#include <vadav/item.h>

#include "base/heap.h"
#include "base/bytes.h"
#include "base/handles.h"
#include "base/status.h"
#include "records/chunkproc.h"
#include "records/copies.h"
#include "records/records_internal.h"
#include "records/scans.h"

namespace {

// Carries the files and OLE objects that rich-text records name from one note to another, and
// closes a copy by completing or undoing it. CarryAttachment picks the carrier by signature; the
// carriers extract into a TempFile and attach from it under the same name. FinishCopy stores the
// new body, detaches what the old items name and deletes those items, or takes the additions back.
// Undoing relies on lists made before the copy: an item of the name that is not listed counts as
// new.
constexpr DWORD kSmallestBody = 121;
constexpr WORD kFileHotspot = 4, kFileHotspotToo = 10;

/* A unique empty file in the temporary directory, removed when it goes. */
class TempFile {
public:
    TempFile() {
        // A directory without a closing slash gets one: "/var/tmp" gives the pattern
        // "/var/tmp/tolvo-copy-XXXXXX", whose last six characters mkstemp replaces in place.
        std::string pattern = std::string(temp_directory, temp_directory_len);
        if (pattern.empty()) pattern = "/tmp/";
        if (pattern.back() != '/') pattern += '/';
        pattern += "tolvo-copy-XXXXXX";
        int fd = mkstemp(pattern.data());
        // path_ stays empty unless the file was made, so path() then gives null and the destructor
        // has nothing to unlink. The descriptor is closed at once because the note functions are
        // given a path.
        if (fd < 0) return;
        close(fd);
        path_ = pattern;
    }
    ~TempFile() {
        if (!path_.empty()) unlink(path_.c_str());
    }
    // A copy would hold the same path, and whichever object went first would remove the file under
    // the other.
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const char* path() const { return path_.empty() ? nullptr : path_.c_str(); }

private:
    std::string path_;
};

bool Contains(const std::vector<BLOCKID>& items, const BLOCKID& item) {
    for (const BLOCKID& b : items)
        if (SameBlock(b, item)) return true;
    return false;
}

/* The OLE information of the object in the source note, in host form
 * (converted through `item`); false when none describes it. */
bool FindOleInfo(OrvekRTItem* item, NOTEHANDLE source, const std::string& name, std::string* host) {
    BLOCKID block{}, value{};
    DWORD length = 0;
    STATUS status = NSFItemInfo(source, "$OLEOBJINFO", 11, &block, nullptr, &value, &length);
    for (; status == kOK;
         status = NSFItemInfoNext(source, block, "$OLEOBJINFO", 11, &block, nullptr, &value, &length)) {
        // The item value starts with a two-byte type word, which is not part of the record: a
        // value of 50 bytes holds 48 bytes of record. Shorter values are passed over before a
        // conversion is set up.
        LockedValue locked(value);
        if (!locked || length < 2) continue;
        std::string canonical(locked.as() + 2, length - 2);
        record_conversion conversion{item, nullptr, 0};
        char* converted = nullptr;
        DWORD size = DWORD(canonical.size());
        if (!ConvertRecordForm(&conversion, true, canonical.data(), SIG_CD_OLEOBJINFO, &converted, &size)) {
            ByteView info(converted, size);
            const WORD nameLength = info.U16Or(offsetof(CDOLEOBJ_INFO, FileObjNameLength), 0);
            ByteView stored = info.From(sizeof(CDOLEOBJ_INFO));
            // The name must agree in length and in case, and has to lie within the converted
            // bytes. The length is compared first, so memcmp reads no further than either text.
            if (nameLength == name.size() && stored.size() >= nameLength &&
                memcmp(stored.data(), name.data(), nameLength) == 0) {
                // The result is copied out before FreeConversion, after which converted must not
                // be used.
                host->assign(converted, size);
                FreeConversion(&conversion);
                return true;
            }
        }
        FreeConversion(&conversion);
    }
    return false;
}

/* The object extracted into a temporary file and attached to the target
 * note, described as the source described it (or not at all). */
STATUS AttachOleObject(const ole_carry& carry, const std::string& name, const std::string* info) {
    // The file has to outlast both the extraction and the attach, so it lives to the end of the
    // function and is removed on each return.
    TempFile file;
    if (!file.path()) return kFileIO;
    STATUS status = NSFNoteExtractOLE2Object(carry.from, name.c_str(), file.path(), nullptr, TRUE, 0);
    if (status) return status;
    if (!info)
        return NSFNoteAttachOLE2Object(carry.to, file.path(), name.c_str(), FALSE, "", carry.field_name, nullptr, 0,
                                       FALSE, FALSE, 0);
    ByteView bytes(info->data(), info->size());
    CDOLEOBJ_INFO fixed{};
    // FindOleInfo accepts a record only when the whole name follows the fixed part, and
    // CarryOleObject turns empty names away, so info holds at least sizeof fixed bytes here.
    memcpy(&fixed, info->data(), sizeof fixed);
    ByteView description = bytes.From(sizeof(CDOLEOBJ_INFO) + fixed.FileObjNameLength);
    // The description follows the object's file name and is cut to what is there: an announced
    // length of 40 with 25 bytes left gives 25.
    const std::string text(reinterpret_cast<const char*>(description.data()),
                           description.size() < fixed.DescriptionNameLength ? description.size()
                                                                            : fixed.DescriptionNameLength);
    return NSFNoteAttachOLE2Object(carry.to, file.path(), name.c_str(), TRUE, text.c_str(), carry.field_name,
                                   &fixed.OleObjClass, fixed.DisplayFormat, fixed.Flags & 0x1, fixed.Flags & 0x4, 0);
}

// Joins the removal state and the spared names, since the walker is handed a single context
// pointer. Both are borrowed from RemoveOldAttachments.
struct old_removal {
    chunkproc_info* state;
    const std::vector<std::string>* kept;
};

/* The removal walker, passing over what the copy itself names. */
STATUS RemoveUnlessKept(char* record, WORD signature, DWORD length, void* context) {
    auto* removal = static_cast<old_removal*>(context);
    // The list is filled only by copies within one note, so between notes each record goes
    // straight to the removal walker.
    if (!removal->kept->empty() &&
        (signature == SIG_CD_OLEBEGIN || signature == SIG_CD_HOTSPOTBEGIN || signature == SIG_CD_V4HOTSPOTBEGIN)) {
        ByteView bytes(record, length);
        /* The old items' records are canonical. */
        std::string name;
        if (signature == SIG_CD_OLEBEGIN) {
            // The length word is read through ReadCanonical, and the name is looked for at the
            // on-disk size, ODSLength, not at sizeof. NamedAttachment does the same for host
            // records, where sizeof is right.
            const auto ole = ReadCanonical<CDOLEBEGIN>(record, length, _CDOLEBEGIN);
            ByteView rest = bytes.From(ODSLength(_CDOLEBEGIN));
            name.assign(reinterpret_cast<const char*>(rest.data()),
                        rest.size() < ole.AttachNameLength ? rest.size() : ole.AttachNameLength);
        } else {
            ByteView rest = bytes.From(ODSLength(_CDHOTSPOTBEGIN));
            const char* text = reinterpret_cast<const char*>(rest.data());
            if (text) name.assign(text, strnlen(text, rest.size()));
        }
        for (const std::string& kept : *removal->kept)
            if (strcasecmp(kept.c_str(), name.c_str()) == 0) {
                // A spared record still advances the counter, although the removal walker does not
                // see it.
                ++removal->state->record_counter;
                return kOK;
            }
    }
    return RemoveAttachments_OneCDRecord(record, signature, length, removal->state);
}

/* Detaches the attachments the target's old items name, walking only those. */
STATUS RemoveOldAttachments(rtcopy_context* c) {
    NOTEHANDLE note = ItemFields(c->target)->note_handle;
    auto* state = NewChunkState();
    if (!state) return kNoMemory;
    state->session = c->session;
    state->note_handle = note;
    state->generation.item = c->target;
    STATUS status = kOK;
    bool first = true;
    for (const BLOCKID& item : c->old_items) {
        WORD type = 0;
        BLOCKID value{};
        DWORD length = 0;
        NSFItemQuery(note, item, nullptr, 0, nullptr, nullptr, &type, &value, &length);
        // Only the first old item is measured. If it is below kSmallestBody nothing is detached at
        // all, while a later item that short is still walked.
        if (first && length < kSmallestBody) break;
        first = false;
        if (type != TYPE_COMPOSITE) continue;
        old_removal removal{state, &c->named_by_copy};
        status = EnumCompositeBuffer(value, length, RemoveUnlessKept, &removal);
        if (status) break;
    }
    // Reached from the break on an error as well, so the state is freed either way.
    DeleteChunkState(state);
    return status == kItemNotFound ? kOK : status;
}

/* Takes back the items of the name that the old list does not hold. */
void DropNewItems(NOTEHANDLE note, const char* name, const std::vector<BLOCKID>& old, bool detach) {
    // The names are listed in full before the first removal, so the search does not run over items
    // that are being deleted. File items are detached, others are just deleted as items.
    for (const BLOCKID& item : NoteItemsNamed(note, name)) {
        if (Contains(old, item)) continue;
        if (detach)
            NSFNoteDetachFile(note, item);
        else
            NSFItemDeleteByBLOCKID(note, item);
    }
}

}  // namespace

STATUS CarryAttachedFile(NOTEHANDLE from, NOTEHANDLE to, const std::string& name) {
    if (name.empty()) return kOK;
    BLOCKID item{};
    STATUS status = FindAttachmentItem(from, name.c_str(), &item, nullptr);
    if (status == kNotFound) return kOK; /* copied without its attachment */
    if (status) return status;
    TempFile file;
    if (!file.path()) return kFileIO;
    // The file is attached under its name in the source, not under the temporary one. A failure is
    // only reported here; between notes FinishCopy takes back new $FILE items.
    status = NSFNoteExtractFile(from, item, file.path(), nullptr);
    if (!status) status = NSFNoteAttachFile(to, "$FILE", 5, file.path(), name.c_str(), 0);
    return status;
}

STATUS CarryOleObject(const ole_carry& carry, const std::string& name) {
    if (name.empty()) return kOK;
    std::string info;
    const bool described = FindOleInfo(carry.item, carry.from, name, &info);
    // An object without OLE information is skipped only if the caller asked for described ones;
    // otherwise it is attached with no class and an empty description.
    if (!described && carry.described_only) return kOK;
    /* What a failed attach added is taken back. */
    const std::vector<BLOCKID> files = NoteItemsNamed(carry.to, "$FILE");
    const std::vector<BLOCKID> infos = NoteItemsNamed(carry.to, "$OLEOBJINFO");
    STATUS status = AttachOleObject(carry, name, described ? &info : nullptr);
    if (status) {
        DropNewItems(carry.to, "$FILE", files, true);
        DropNewItems(carry.to, "$OLEOBJINFO", infos, false);
    }
    return status;
}

void TakeBackNewItems(NOTEHANDLE note, const char* name, const std::vector<BLOCKID>& old, bool detach) {
    DropNewItems(note, name, old, detach);
}

std::string NamedAttachment(const char* record, WORD signature, DWORD length) {
    // Expects a host-form record. An OLE name is counted by its length word and cut to the record,
    // while a hotspot's text ends at the first zero byte. The hotspot type is not looked at here,
    // so CarryAttachment tests it first.
    ByteView bytes(record, length);
    if (signature == SIG_CD_OLEBEGIN) {
        const WORD nameLength = bytes.U16Or(offsetof(CDOLEBEGIN, AttachNameLength), 0);
        ByteView rest = bytes.From(sizeof(CDOLEBEGIN));
        const size_t count = rest.size() < nameLength ? rest.size() : nameLength;
        return std::string(reinterpret_cast<const char*>(rest.data()), count);
    }
    if (signature != SIG_CD_HOTSPOTBEGIN && signature != SIG_CD_V4HOTSPOTBEGIN) return "";
    ByteView rest = bytes.From(sizeof(CDHOTSPOTBEGIN));
    const char* text = reinterpret_cast<const char*>(rest.data());
    return text ? std::string(text, strnlen(text, rest.size())) : std::string();
}

STATUS CarryBackgroundPicture(NOTEHANDLE from, NOTEHANDLE to, const char* record, WORD signature, DWORD length) {
    constexpr WORD kBackgroundPicture = 0xFF78, kNamedElement = 3, kImage = 19;
    constexpr size_t kFixed = 36;
    if (signature != kBackgroundPicture) return kOK;
    ByteView bytes(record, length);
    // The default of 1 makes a record too short for its flags look flagged, so it is passed over
    // like one that does not name an image.
    if ((bytes.U32Or(4, 1) & 0x1) || bytes.U16Or(8, 0) != kNamedElement || bytes.U16Or(10, 0) != kImage) return kOK;
    // The name follows two other variable parts. With 10 at offset 14 and 0 at offset 16 it starts
    // at 36 + 10 = 46, and the word at offset 12 limits its length.
    ByteView rest = bytes.From(kFixed + size_t(bytes.U16Or(14, 0)) + bytes.U16Or(16, 0));
    const size_t count = rest.size() < bytes.U16Or(12, 0) ? rest.size() : bytes.U16Or(12, 0);
    const char* text = reinterpret_cast<const char*>(rest.data());
    const std::string name = text ? std::string(text, strnlen(text, count)) : std::string();
    BLOCKID there{};
    // Several records can name one picture, so a file the target already has under that name is
    // not attached again.
    if (name.empty() || FindAttachmentItem(to, name.c_str(), &there, nullptr) == kOK) return kOK;
    return CarryAttachedFile(from, to, name);
}

STATUS CarryAttachment(rtcopy_context* c, const char* record, WORD signature, DWORD length) {
    if (signature == 0xFF78)
        return CarryBackgroundPicture(ItemFields(c->source)->note_handle, ItemFields(c->target)->note_handle, record,
                                      signature, length);
    if (signature == SIG_CD_OLEBEGIN) {
        // The last member is described_only. It is false here, so an object lacking OLE
        // information is carried too.
        const ole_carry carry{c->target, ItemFields(c->source)->note_handle, ItemFields(c->target)->note_handle,
                              ItemFields(c->target)->field_name, false};
        return CarryOleObject(carry, NamedAttachment(record, signature, length));
    }
    if (signature != SIG_CD_HOTSPOTBEGIN && signature != SIG_CD_V4HOTSPOTBEGIN) return kOK;
    const WORD type = ByteView(record, length).U16Or(offsetof(CDHOTSPOTBEGIN, Type), 0);
    if (type != kFileHotspot && type != kFileHotspotToo) return kOK;
    return CarryAttachedFile(ItemFields(c->source)->note_handle, ItemFields(c->target)->note_handle,
                             NamedAttachment(record, signature, length));
}

STATUS FinishCopy(rtcopy_context* c, STATUS status, bool remove_attachments) {
    // Both codes mean that the source ran out of items, which is how a complete walk ends.
    if (status == kItemNotFound || status == ERR_ITEM_COPY_END) status = kOK;
    rtitem_fields* to = ItemFields(c->target);
    NOTEHANDLE note = to->note_handle;
    if (!status) status = StoreBodyItem(&c->generation);
    if (!status && to->internal->output_body) {
        status = SaveBodyItems(to->internal->output_body, c->target);
        if (status) DropNewItems(note, to->field_name, c->old_items, false);
    }
    if (!status && remove_attachments && !c->old_items.empty()) {
        // This must come before the old items are deleted, because the attachment names are read
        // from their records.
        status = RemoveOldAttachments(c);
        if (status) DropNewItems(note, to->field_name, c->old_items, false);
    }
    if (!status) {
        // The old items go last, when the new chain is saved and no step can send the copy to the
        // undo part below.
        for (const BLOCKID& item : c->old_items) NSFItemDeleteByBLOCKID(note, item);
        return kOK;
    }
    CleanupBodyItems(&c->generation, 0);
    // Files are carried only between two notes, so there is nothing of this kind to take back
    // within one. The one list serves both names because it holds the old items of each.
    if (!c->same_note) {
        DropNewItems(note, "$FILE", c->old_attachments, true);
        DropNewItems(note, "$OLEOBJINFO", c->old_attachments, false);
    }
    return status;
}
