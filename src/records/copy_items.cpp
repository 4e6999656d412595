/* CopyRTItem: the source item's records read from its note, turned to host
 * form, note links resolved from the source's link tables, and handed to the
 * record sink for the target; the new chain is saved before the target's old
 * items (and the attachments they name) go. */
#include <string.h>

#include <memory>
#include <new>

#include <vadav/item.h>
#include <vadav/memory.h>

#include "base/heap.h"
#include "base/bytes.h"
#include "base/handles.h"
#include "base/status.h"
#include "records/copies.h"
#include "records/records_internal.h"

namespace {

// Rebuilds a rich-text item from another, record by record. CopyRTItem has NewCopyContext list
// what the target note holds, then walks the source through CopyRTItem_OneCDRecord, which sends a
// record to CopyCDUpdated as it is or lets CopyDoclink or CopyResourceLink rewrite it. The
// rtcopy_context carries the state that these steps share. Its lists of old items must be taken
// before anything is written, because FinishCopy tells new items from old ones by them. A failed
// walk still passes through FinishCopy, which undoes the work.
constexpr WORD kNotRichTextDetail = 20026;
constexpr DWORD kLinkFixed = sizeof(CDLINK2);
constexpr DWORD kResourceFixed = sizeof(CDRESOURCE);

/* A record built in a Vadav memory block and handed to the sink; an
 * allocation that fails is reported as the copy's failure. */
STATUS SinkBuilt(rtcopy_context* c, WORD signature, DWORD block_length,
                 void (*fill)(char* block, const void* data), const void* data) {
    // The memory is declared before the lock on it, so the lock object is destroyed first. If the
    // allocation succeeds but the lock gives no address, status is still zero, and kNoMemory is
    // returned in its place.
    ScopedMemory memory;
    STATUS status = OSMemAlloc(BLK_MEM_ALLOC, block_length, memory.Out());
    LockedBlock locked(memory.get());
    char* block = status ? nullptr : locked.as<char>();
    if (!block) {
        OrvekPostMessage("RAVIK: Memory allocation error");
        c->generation.error_detail = COPY_NO_MEMORY_DETAIL;
        return status ? status : kNoMemory;
    }
    // The fill functions write exactly the record's own length, so zeroing gives the pad byte of
    // an odd-length record a fixed value.
    memset(block, 0, block_length);
    fill(block, data);
    return CopyCDUpdated(block, signature, block_length, &c->generation);
}

// Takes the rewrite's data through SinkBuilt's untyped pointer, since a lambda with captures
// cannot become a plain function pointer. It owns nothing: its pointers need to last for the one
// SinkBuilt call.
struct link_rewrite {
    const char* record;
    DWORD length;
    const NOTELINK* link;
    DWORD hints;    /* resource links: both hint lengths */
    DWORD text;     /* resource links: Length1 */
    WORD new_length; /* the length word */
};

/* A doclink (CDLINK2) with its link index resolved: a CDLINKEXPORT2. */
STATUS CopyDoclink(rtcopy_context* c, const char* record, DWORD length) {
    NOTELINK link{};
    // The index is the word after the four header bytes. The length test below runs before the
    // lookup, so a short record is left out without one, and subtracting kLinkFixed later cannot
    // wrap below zero.
    const WORD index = ByteView(record, length).U16Or(4, 0);
    if (length < kLinkFixed || GetNotelinkUsingLinkID(ItemFields(c->source)->note_handle, &link, index, 1, 1))
        return kOK; /* an unresolved link is left out */
    link_rewrite r{record, length, &link, 0, 0, WORD(length - kLinkFixed + sizeof(CDLINKEXPORT2))};
    // The block is rounded up to an even size while the length word keeps the true one: a new
    // length of 51 is stored as 51 in a block of 52 bytes.
    return SinkBuilt(
        c, SIG_CD_LINKEXPORT2, DWORD(r.new_length) + (r.new_length & 1),
        [](char* block, const void* data) {
            const auto* r = static_cast<const link_rewrite*>(data);
            StoreU16(block, SIG_CD_LINKEXPORT2);
            StoreU16(block + 2, r->new_length);
            memcpy(block + 4, r->link, sizeof(NOTELINK));
            memcpy(block + sizeof(CDLINKEXPORT2), r->record + kLinkFixed, r->length - kLinkFixed);
        },
        &r);
}

bool IsResourceLink(WORD signature) {
    return signature == SIG_CD_HREF || signature == 0xFF71 || signature == 0xFF78 || signature == 0xFF5A;
}

/* A note-link resource that holds only its link index: the NOTELINK put in
 * the index's place. -1 when the record is not one. */
int CopyResourceLink(rtcopy_context* c, const char* record, WORD signature, DWORD length) {
    ByteView bytes(record, length);
    const DWORD flags = bytes.U32Or(offsetof(CDRESOURCE, Flags), 0);
    // The result has three meanings: -1 asks the caller to copy the record unchanged, zero means
    // it was stored or left out, and another value is the sink's error. A link that is already
    // inline needs no lookup and takes the first way.
    if (bytes.U16Or(offsetof(CDRESOURCE, Type), 0) != CDRESOURCE_TYPE_NOTELINK ||
        (flags & CDRESOURCE_FLAGS_NOTELINKINLINE))
        return -1;
    const DWORD hints = DWORD(bytes.U16Or(offsetof(CDRESOURCE, ServerHintLength), 0)) +
                        bytes.U16Or(offsetof(CDRESOURCE, FileHintLength), 0);
    const DWORD text = bytes.U16Or(offsetof(CDRESOURCE, Length1), 0);
    /* A record too short for what its lengths announce is copied as it is. */
    if (!bytes.Has(kResourceFixed, hints + 2 + text)) return -1;
    NOTELINK link{};
    // The index sits behind both hints and before the text. With hints of 6 and 4 bytes it is at
    // kResourceFixed + 10, and the text starts two bytes later.
    const WORD index = bytes.U16Or(kResourceFixed + hints, 0);
    if (GetNotelinkUsingLinkID(ItemFields(c->source)->note_handle, &link, index, 1, 1)) return kOK;
    const DWORD total = kResourceFixed + hints + sizeof(NOTELINK) + text;
    // The limit is one below 0xFFFF because an odd total is rounded up: 0xFFFF would give a block
    // of 0x10000 bytes, while 0xFFFE is even already.
    if (total > 0xFFFE) return -1;
    link_rewrite r{record, length, &link, hints, text, WORD(total)};
    return SinkBuilt(
        c, signature, total + (total & 1),
        [](char* block, const void* data) {
            const auto* r = static_cast<const link_rewrite*>(data);
            // This copy brings along the old length and flags, so both have to be overwritten
            // after it. The inline flag is added to the others because a NOTELINK, no longer an
            // index, now follows the hints.
            memcpy(block, r->record, kResourceFixed + r->hints);
            StoreU16(block + 2, r->new_length);
            StoreU32(block + offsetof(CDRESOURCE, Flags),
                     LoadU32(block + offsetof(CDRESOURCE, Flags)) | CDRESOURCE_FLAGS_NOTELINKINLINE);
            memcpy(block + kResourceFixed + r->hints, r->link, sizeof(NOTELINK));
            memcpy(block + kResourceFixed + r->hints + sizeof(NOTELINK), r->record + kResourceFixed + r->hints + 2,
                   r->text);
        },
        &r);
}

// Gathers the identifiers first, so that a caller can delete the items while going through the
// list. A status other than kOK ends the search, and a note without such an item gives an empty
// list.
std::vector<BLOCKID> ItemsNamed(NOTEHANDLE note, const char* name) {
    std::vector<BLOCKID> items;
    const WORD length = WORD(strlen(name));
    BLOCKID item{};
    STATUS status = NSFItemInfo(note, name, length, &item, nullptr, nullptr, nullptr);
    while (status == kOK) {
        items.push_back(item);
        status = NSFItemInfoNext(note, item, name, length, &item, nullptr, nullptr, nullptr);
    }
    return items;
}

}  // namespace

bool SameBlock(const BLOCKID& a, const BLOCKID& b) { return a.pool == b.pool && a.block == b.block; }

std::vector<BLOCKID> NoteItemsNamed(NOTEHANDLE note, const char* name) { return ItemsNamed(note, name); }

// ConvertRecordForm gets length by address, so from there on it is the length of the host form.
// The attachment steps follow only when the record step succeeded. The conversion is freed after a
// failure too, and no use of host may come after that.
STATUS CopyRTItem_OneCDRecord(char* record, WORD signature, DWORD length, void* context) {
    auto* c = static_cast<rtcopy_context*>(context);
    ++c->records_seen;
    record_conversion conversion{c->target, nullptr, 0};
    char* host = nullptr;
    STATUS status = ConvertRecordForm(&conversion, true, record, signature, &host, &length);
    if (!status) {
        int rewritten = -1;
        if (signature == SIG_CD_LINK2)
            rewritten = CopyDoclink(c, host, length);
        else if (IsResourceLink(signature))
            rewritten = CopyResourceLink(c, host, signature, length);
        status = rewritten >= 0 ? STATUS(rewritten) : CopyCDUpdated(host, signature, length, &c->generation);
        if (!status && !c->same_note) status = CarryAttachment(c, host, signature, length);
        // Within one note the file is already in place, so nothing is carried. The name is
        // remembered instead, and RemoveUnlessKept then spares the attachment when the old items
        // go.
        if (!status && c->same_note) {
            std::string named = NamedAttachment(host, signature, length);
            if (!named.empty()) c->named_by_copy.push_back(named);
        }
    }
    FreeConversion(&conversion);
    return status;
}

rtcopy_context* NewCopyContext(OrvekRTItem* source, OrvekRTItem* target, DWORD same_note, STATUS* status) {
    rtitem_fields* to = ItemFields(target);
    rtitem_fields* from = ItemFields(source);
    *status = kBadArgument;
    if (!to || !from || !to->session || !to->field_name || !from->field_name || !to->note_handle ||
        !from->note_handle)
        return nullptr;
    *status = kNoMemory;
    std::unique_ptr<rtcopy_context> owned(new (kCounted) rtcopy_context());
    rtcopy_context* c = owned.get();
    if (!c) return nullptr;
    c->session = to->session;
    c->source = source;
    c->target = target;
    c->same_note = same_note;
    cd_generation_context* g = &c->generation;
    g->output.session = to->session;
    g->output.note_handle = to->note_handle;
    g->output.item_name = to->field_name;
    g->item = target;
    g->plain_copy = 1;
    // Taken before CreateBodyItem, so whatever is missing from these lists later counts as added
    // by the copy. Files and OLE information can share one list because items are compared by pool
    // and block, not by name.
    c->old_items = ItemsNamed(to->note_handle, to->field_name);
    c->old_attachments = ItemsNamed(to->note_handle, "$FILE");
    for (const BLOCKID& info : ItemsNamed(to->note_handle, "$OLEOBJINFO")) c->old_attachments.push_back(info);
    *status = CreateBodyItem(g);
    if (*status) return nullptr;
    return owned.release();
}

void FreeCopyContext(rtcopy_context* c) {
    if (!c) return;
    rtitem_fields* to = ItemFields(c->target);
    if (to && to->internal && to->internal->output_body) {
        // This needs the session in c, so it comes before the delete. The pointer is cleared
        // because the target item itself is not freed here and would keep a stale address.
        DeleteBodyContext(c->session, to->internal->output_body);
        to->internal->output_body = nullptr;
    }
    delete c;
}

STATUS WalkSourceItems(rtcopy_context* c, OneCDRecordCallback walker) {
    rtitem_fields* from = ItemFields(c->source);
    const char* name = from->field_name;
    const WORD length = WORD(strlen(name));
    BLOCKID item{}, value{};
    WORD type = 0;
    DWORD valueLength = 0;
    STATUS status = NSFItemInfo(from->note_handle, name, length, &item, &type, &value, &valueLength);
    while (status == kOK) {
        // An item of another type stops the walk even when earlier items of the name were already
        // copied. The detail is left on the source item, not on the target.
        if (type != TYPE_COMPOSITE) {
            from->error_detail = kNotRichTextDetail;
            return kBadArgument;
        }
        status = EnumCompositeBuffer(value, valueLength, walker, c);
        if (status) break;
        status = NSFItemInfoNext(from->note_handle, item, name, length, &item, &type, &value, &valueLength);
    }
    // Running out of items is the normal end, so a source note with no item of the name gives
    // success with no records copied.
    return status == kItemNotFound || status == ERR_ITEM_COPY_END ? kOK : status;
}

STATUS CopyRTItem(OrvekRTItem* source, OrvekRTItem* target, DWORD same_note, DWORD reserved) {
    if (!same_note && ItemFields(target) && ItemFields(source))
        MergeItemFontTables(target, ItemFields(source)->note_handle); /* a failed merge keeps the ids */
    STATUS status = kOK;
    /* Freed on every way out, an exception out of the walk included. */
    std::unique_ptr<rtcopy_context, void (*)(rtcopy_context*)> c(NewCopyContext(source, target, same_note, &status),
                                                                 FreeCopyContext);
    if (!c) return status;
    c->list_wanted = reserved;
    status = WalkSourceItems(c.get(), CopyRTItem_OneCDRecord);
    return FinishCopy(c.get(), status, true);
}
