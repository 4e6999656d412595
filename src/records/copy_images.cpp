/* Image lists for the exports: the image resources a rich-text item names
 * (formula names evaluated), and the attached images of a note. */
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <new>
#include <string>

#include <vadav/formula.h>
#include <vadav/item.h>
#include <vadav/list.h>
#include <vadav/time.h>

#include "base/heap.h"
#include "base/bytes.h"
#include "base/handles.h"
#include "base/status.h"
#include "records/copies.h"
#include "records/records_internal.h"

namespace {

constexpr WORD kNamedElement = CDRESOURCE_TYPE_NAMEDELEMENT, kSharedImage = CDRESOURCE_CLASS_IMAGE;
constexpr size_t kReplicaId = 8;
constexpr WORD kNotRichTextDetail = 20026;

// Walks the links rather than the nodes, so an empty list needs no case of its own: the entry then
// lands in *head itself. The entry's next must be null, as it is after value initialisation.
void Append(image_list_entry** head, image_list_entry* entry) {
    image_list_entry** at = head;
    while (*at) at = &(*at)->next;
    *at = entry;
}

// Cuts by bytes and terminates the result: a name of 200 bytes keeps its first 131, and the 132nd
// byte of the array holds the zero.
void SetName(image_list_entry* entry, const std::string& name) {
    const size_t n = name.size() < IMAGE_NAME_SIZE - 1 ? name.size() : IMAGE_NAME_SIZE - 1;
    memcpy(entry->name, name.data(), n);
    entry->name[n] = '\0';
}

std::string TimeText(const TIMEDATE& time) {
    char text[80] = "";
    ConvertTIMEDATEToText(nullptr, nullptr, &time, text, sizeof text, nullptr);
    return text;
}

/* The text of a computed value, by its type word. */
std::string ResultName(ByteView value) {
    // A value is its type word followed by the data, so the cases below count their offsets from
    // behind that word.
    const WORD type = value.U16Or(0, 0);
    ByteView data = value.From(2);
    char text[164];
    switch (type) {
        case TYPE_NUMBER:
            if (data.size() < sizeof(double)) return "";
            {
                double number = 0;
                // Copied out, since data behind a two-byte type word need not be aligned for a
                // double.
                memcpy(&number, data.data(), sizeof number);
                // %g keeps six significant digits and drops trailing zeros: 3.0 becomes "3",
                // 1234567 becomes "1.23457e+06".
                snprintf(text, sizeof text, "%g", number);
            }
            return text;
        case TYPE_NUMBER_RANGE:
            // Two count words precede the numbers. The first number stands for the whole range,
            // and a range whose first count is 0 gives an empty name.
            if (data.size() < 4 + sizeof(double) || !data.U16Or(0, 0)) return "";
            {
                double number = 0;
                memcpy(&number, data.data() + 4, sizeof number);
                snprintf(text, sizeof text, "%g", number);
            }
            return text;
        case TYPE_TIME: {
            if (data.size() < sizeof(TIMEDATE)) return "";
            TIMEDATE time{};
            memcpy(&time, data.data(), sizeof time);
            return TimeText(time);
        }
        case TYPE_TIME_RANGE: {
            // The single times come first and the pairs follow directly, so `at` runs on from one
            // loop into the other: with 2 times the first pair starts at 4 + 2 * sizeof(TIMEDATE).
            // The Has checks end a loop early when the counts promise more than the data holds.
            const WORD times = data.U16Or(0, 0), pairs = data.U16Or(2, 0);
            std::string out;
            size_t at = 4;
            for (WORD i = 0; i < times && data.Has(at, sizeof(TIMEDATE)); ++i, at += sizeof(TIMEDATE)) {
                TIMEDATE time{};
                memcpy(&time, data.data() + at, sizeof time);
                if (!out.empty()) out += ';';
                out += TimeText(time);
            }
            for (WORD i = 0; i < pairs && data.Has(at, sizeof(TIMEDATE_PAIR)); ++i, at += sizeof(TIMEDATE_PAIR)) {
                TIMEDATE_PAIR pair{};
                memcpy(&pair, data.data() + at, sizeof pair);
                if (!out.empty()) out += ';';
                // The buffer is shared by the pairs; cleared, it cannot add the previous pair's
                // text again when a conversion writes nothing.
                text[0] = '\0';
                ConvertTIMEDATEPAIRToText(nullptr, nullptr, &pair, text, sizeof text, nullptr);
                out += text;
            }
            return out;
        }
        case TYPE_TEXT:
            return std::string(reinterpret_cast<const char*>(data.data()), data.size());
        case TYPE_TEXT_LIST: {
            std::string out;
            // FALSE tells the list calls that no type word precedes the list, because data already
            // starts behind it.
            const WORD count = ListGetNumEntries(data.data(), FALSE);
            for (WORD i = 0; i < count; ++i) {
                char* entry = nullptr;
                WORD length = 0;
                if (ListGetText(data.data(), FALSE, i, &entry, &length)) break;
                // Tests the index and not the text, so an empty first entry keeps its place: ""
                // and "a" give ";a".
                if (i) out += ';';
                out.append(entry, length);
            }
            return out;
        }
        default:
            return "";
    }
}

/* A formula name evaluated on the item's note: 0 with *name set (the
 * formula itself when it does not evaluate), or the compile status. */
STATUS EvaluateName(rtcopy_context* c, const std::string& formula, std::string* name) {
    HCOMPUTE compute = NULLHANDLE;
    STATUS status = NSFComputeStart(COMPUTE_NOFLAGS, formula.data(), &compute);
    if (status) {
        // Nothing was started here, so there is nothing to stop; the paths below each end with
        // NSFComputeStop.
        name->clear();
        return status;
    }
    ScopedMemory result;
    WORD length = 0;
    if (NSFComputeEvaluate(compute, c->generation.output.note_handle, result.Out(), &length, nullptr, nullptr,
                           nullptr)) {
        *name = formula;
        // A failed evaluation is not reported: the formula's own text becomes the name, and the
        // status is that of the stop.
        return NSFComputeStop(compute);
    }
    {
        // The inner block ends the lock's scope before the computation is stopped and the result's
        // owner is destroyed.
        LockedBlock locked(result.get());
        *name = locked ? ResultName(ByteView(locked.as<char>(), length)) : "";
    }
    return NSFComputeStop(compute);
}

}  // namespace

STATUS ListRTImages_OneCDRecord(char* record, WORD signature, DWORD length, void* context) {
    auto* c = static_cast<rtcopy_context*>(context);
    if (signature != SIG_CD_HREF && signature != 0xFF71 && signature != 0xFF78 && signature != 0xFF5A) return kOK;
    ByteView bytes(record, length);
    // Fields missing from a short record read as 0, which matches neither constant, so such a
    // record is passed over and the walk goes on.
    if (bytes.U16Or(offsetof(CDRESOURCE, Type), 0) != kNamedElement ||
        bytes.U16Or(offsetof(CDRESOURCE, ResourceClass), 0) != kSharedImage)
        return kOK;
    // The name lies behind the fixed part, the two hints and 8 more bytes: with hints of 4 and 6
    // bytes it starts 18 bytes after the fixed part.
    const DWORD at = DWORD(sizeof(CDRESOURCE)) + bytes.U16Or(offsetof(CDRESOURCE, ServerHintLength), 0) +
                     bytes.U16Or(offsetof(CDRESOURCE, FileHintLength), 0) + kReplicaId;
    ByteView rest = bytes.From(at);
    // The stated length is capped by the bytes that remain, so the name never reaches past the
    // record.
    const size_t stated = bytes.U16Or(offsetof(CDRESOURCE, Length1), 0);
    std::string name(reinterpret_cast<const char*>(rest.data()), stated < rest.size() ? stated : rest.size());
    STATUS status = kOK;
    if (bytes.U32Or(offsetof(CDRESOURCE, Flags), 0) & CDRESOURCE_FLAGS_FORMULA) {
        const std::string formula = name;
        // A failing status does not return at once: the name, empty by then, still goes through
        // the duplicate test and may be listed before the status reaches the walker.
        status = EvaluateName(c, formula, &name);
    }
    // "logo.gif|Logo" becomes "logo.gif"; without a bar, find gives npos and the whole name stays.
    name = name.substr(0, name.find('|'));
    // Compares the name as SetName would store it, so long names that differ only after byte 131
    // count as one. Entries made from attachments have resource 0 and are not compared.
    for (const image_list_entry* e = c->list_head; e; e = e->next)
        if (e->resource == 1 && e->tag == c->list_tag && strcasecmp(e->name, name.substr(0, IMAGE_NAME_SIZE - 1).c_str()) == 0)
            return status;
    auto* entry = new (kCounted) image_list_entry();
    if (!entry) return kNoMemory;
    entry->resource = 1;
    entry->tag = c->list_tag;
    SetName(entry, name);
    Append(&c->list_head, entry);
    return status;
}

STATUS ListRTImages(OrvekRTItem* item, image_list_entry** list, WORD tag) {
    rtitem_fields* fields = ItemFields(item);
    if (!fields || !fields->session || !fields->note_handle || !fields->field_name) return kBadArgument;
    auto* c = new (kCounted) rtcopy_context();
    if (!c) return kNoMemory;
    c->session = fields->session;
    c->generation.output.session = fields->session;
    c->generation.item = item;
    // EvaluateName takes its note from here, so an evaluation note, where set, goes before the
    // item's own note.
    c->generation.output.note_handle = fields->evaluation_note ? fields->evaluation_note : fields->note_handle;
    c->generation.output.item_name = fields->field_name;
    c->source = item;
    c->same_note = 1;
    c->list_wanted = list != nullptr;
    // The walk continues the caller's list, so the duplicate test also covers entries from earlier
    // calls.
    c->list_head = list ? *list : nullptr;
    c->list_tag = tag;
    // Remembers the last entry the caller already had, as the point to cut at if memory runs out;
    // null means the list was empty.
    image_list_entry* tail = c->list_head;
    while (tail && tail->next) tail = tail->next;
    STATUS status = WalkBodyItems(fields->session, fields->note_handle, fields->field_name,
                                  ListRTImages_OneCDRecord, c);
    if (status == kBadArgument && AllItemsRichText(fields->note_handle, fields->field_name))
        fields->error_detail = kNotRichTextDetail;
    if (status == kNoMemory) {
        /* The caller's list keeps what it had; entries added go. */
        if (tail) {
            // With 2 entries before and 3 added, tail is the second: the three behind it are freed
            // and the link to them is cleared.
            FreeImageList(tail->next);
            tail->next = nullptr;
        } else {
            FreeImageList(c->list_head);
        }
        c->list_head = nullptr;
    }
    // After a lack of memory *list is left alone: it still points to the caller's first entry, or
    // is null as before.
    if (list && status != kNoMemory) *list = c->list_head;
    // Without a list pointer nobody takes over the entries, so they end here.
    if (!list) FreeImageList(c->list_head);
    delete c;
    return status == kItemNotFound || status == ERR_ITEM_COPY_END ? kOK : status;
}

STATUS UseAttachmentImages(NOTEHANDLE note, DWORD* found, image_list_entry** list) {
    if (!list) return kNotFound;
    static const char* const kExtensions[] = {".jpg", ".jpeg", ".gif", ".png"};
    BLOCKID item{}, value{};
    DWORD length = 0;
    STATUS status = NSFItemInfo(note, "$FILE", 5, &item, nullptr, &value, &length);
    // The item found last is the starting point of the next search, so a skipped attachment must
    // still pass through this step; continue does that.
    for (; status == kOK; status = NSFItemInfoNext(note, item, "$FILE", 5, &item, nullptr, &value, &length)) {
        LockedValue locked(value);
        if (!locked) continue;
        ByteView bytes(locked.as(), length);
        const DWORD fixed = ODSLength(_FILEOBJECT);
        // The type word takes the first 2 bytes; the fixed part must lie wholly behind it before
        // it is read.
        if (!bytes.Has(2, fixed)) continue;
        const FILEOBJECT object = ReadCanonical<FILEOBJECT>(locked.as() + 2, fixed, _FILEOBJECT);
        ByteView stored = bytes.From(2 + fixed);
        // Cut to 131 bytes and then to the bytes present. The extension is tested on the cut name,
        // so one lying beyond the cut is not seen.
        size_t n = object.FileNameLength < IMAGE_NAME_SIZE - 1 ? object.FileNameLength : IMAGE_NAME_SIZE - 1;
        if (n > stored.size()) n = stored.size();
        const std::string name(reinterpret_cast<const char*>(stored.data()), n);
        // The last dot counts: "a.b.PNG" is taken, "photo.jpg.txt" is not.
        const size_t dot = name.rfind('.');
        if (dot == std::string::npos) continue;
        bool image = false;
        for (const char* extension : kExtensions) image |= strcasecmp(name.c_str() + dot, extension) == 0;
        if (!image) continue;
        auto* entry = new (kCounted) image_list_entry();
        char* text = new (kCounted) char[name.size() + 1];
        // Either allocation may have failed alone; deleting null does nothing, so both are
        // released. Entries appended earlier stay on the caller's list.
        if (!entry || !text) {
            delete entry;
            delete[] text;
            return kNoMemory;
        }
        memcpy(text, name.c_str(), name.size() + 1);
        entry->size = object.FileSize;
        entry->text = text;
        Append(list, entry);
        // Set but never cleared here, so the caller must start it at 0.
        if (found) *found = 1;
    }
    return status;
}

void FreeImageList(image_list_entry* list) {
    while (list) {
        // The link is read before its entry is deleted. Starting from an inner entry also works,
        // as ListRTImages does, if the caller then clears the link to it.
        image_list_entry* next = list->next;
        delete[] list->text;
        delete list;
        list = next;
    }
}
