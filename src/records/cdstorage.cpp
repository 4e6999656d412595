/* Graphic runs kept outside the rich text, in a CD storage object of the
 * note ("$FILE" of host type CD storage) that a storage link names: a run
 * moved into a new object, and an object's records read back in fragments
 * and written in the link's place.
 *
 * The object: a word of segment count, a word of length per segment, then
 * each segment: the word 1 and its records, each padded to an even length
 * (a segment's length counts its leading word and the pad bytes). */
#include "records/transforms.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <new>
#include <vector>

#include <vadav/attach.h>
#include <vadav/database.h>
#include <vadav/env.h>
#include <vadav/item.h>
#include <vadav/memory.h>

#include "base/heap.h"
#include "base/bytes.h"
#include "base/handles.h"
#include "base/status.h"
#include "records/chunkproc.h"
#include "records/sink.h"
#include "session/pool.h"
#include "session/session.h"

namespace {

constexpr WORD kObjectClass = 1;            /* NSFDbAllocObject: a note's object */
constexpr WORD kFileItemFlags = 7;          /* sign, seal, summary */
constexpr WORD kMemoryBlock = 0x8000;       /* OSMemAlloc block type */
constexpr DWORD kDefaultImageSize = 100;    /* a new bitmap header without an image header */
constexpr size_t kImageWidth = 10, kImageHeight = 12; /* host CDIMAGEHEADER */
constexpr size_t kBitmapWidth = 24, kBitmapHeight = 26; /* host CDBITMAPHEADER */

DWORD Padded(DWORD length) { return length + (length & 1); }
STATUS Masked(STATUS status) { return STATUS(status & 0x3FFF); }

constexpr size_t kNameSize = CDSTORAGE_NAME_SIZE;

/* Segment lengths of the run; false when it needs more than the object allows. */
bool SizeSegments(record_storage* first, record_storage* last, std::vector<WORD>* lengths) {
    DWORD current = 2;
    for (record_storage* n = first; n; n = n->next) {
        const DWORD size = Padded(n->record_length);
        if (current > 2 && current + size >= CDSTORAGE_SEGMENT_LIMIT) {
            lengths->push_back(WORD(current));
            current = 2;
        }
        current += size;
        if (n == last) break;
    }
    lengths->push_back(WORD(current));
    return lengths->size() <= CDSTORAGE_SEGMENTS_MAX;
}

/* The "$FILE" value naming the object: type word, FILEOBJECT, name. */
STATUS AppendFileItem(NOTEHANDLE note, const char* name, DWORD rrv, DWORD size) {
    FILEOBJECT object{};
    object.Header.ObjectType = 0;
    object.Header.RRV = rrv;
    object.FileNameLength = WORD(strlen(name));
    object.HostType = HOST_CDSTORAGE;
    object.FileSize = size;
    return AppendFileObjectItem(note, object, name, object.FileNameLength);
}

/* The storage link naming the object, built in the session's scratch. */
STATUS EmitStorageLink(chunkproc_info* state, const char* name) {
    const WORD nameLength = WORD(strlen(name));
    const WORD length = WORD(ODSLength(_CDSTORAGELINK) + nameLength);
    BYTE* link = reinterpret_cast<BYTE*>(state->session->scratch);
    memset(link, 0, Padded(length));
    StoreU16(link, SIG_CD_STORAGELINK);
    StoreU16(link + 2, length);
    StoreU16(link + offsetof(CDSTORAGELINK, StorageType), STORAGE_LINK_TYPE_OBJECT);
    StoreU16(link + offsetof(CDSTORAGELINK, LoadType), 1);
    StoreU16(link + offsetof(CDSTORAGELINK, DataLength), nameLength);
    memcpy(link + sizeof(CDSTORAGELINK), name, nameLength);
    return CopyCDUpdated(link, SIG_CD_STORAGELINK, Padded(length), &state->generation);
}

/* The run's bitmap header, or a new one with the image header's size. */
STATUS EmitBitmapHeader(chunkproc_info* state, const record_storage* bitmap, const record_storage* image) {
    if (bitmap) return CopyCDUpdated(bitmap->data, bitmap->record_type, bitmap->record_length, &state->generation);
    BYTE header[sizeof(CDBITMAPHEADER)] = {};
    StoreU16(header, SIG_CD_BITMAPHEADER);
    StoreU32(header + offsetof(LSIG, Length), sizeof header);
    WORD width = kDefaultImageSize, height = kDefaultImageSize;
    if (image) {
        ByteView r(image->data, image->record_length);
        width = r.U16Or(kImageWidth, width);
        height = r.U16Or(kImageHeight, height);
    }
    StoreU16(header + kBitmapWidth, width);
    StoreU16(header + kBitmapHeight, height);
    return CopyCDUpdated(header, SIG_CD_BITMAPHEADER, sizeof header, &state->generation);
}

/* One record's header at p (available bytes): its signature, length and
 * header size; false while more bytes are needed. A long header whose bytes
 * 2 and 3 are zero is the host form (length at byte 4); otherwise the
 * canonical reading applies. */
bool ReadHeader(const BYTE* p, DWORD available, WORD* signature, DWORD* length, DWORD* headerSize) {
    if (available < 2) return false;
    const WORD word = LoadU16(p);
    const BYTE high = BYTE(word >> 8);
    if (high == 0x00) {
        if (available < 4) return false;
        const bool host = LoadU16(p + 2) == 0;
        *headerSize = host ? sizeof(LSIG) : ODS_LSIG_SIZE;
        if (available < *headerSize) return false;
        *length = host ? LoadU32(p + 4) : LoadU32(p + 2);
        *signature = word;
    } else if (high == 0xFF) {
        if (available < 4) return false;
        *headerSize = ODS_WSIG_SIZE;
        *length = LoadU16(p + 2);
        *signature = word;
    } else {
        *headerSize = ODS_BSIG_SIZE;
        *length = high;
        *signature = WORD(word & 0xFF);
    }
    return true;
}

/* Reads what it can of data; *used is what it took, the rest waits for the
 * next fragment. */
STATUS Consume(cdstorage_reader* r, const BYTE* data, DWORD available, DWORD* used) {
    DWORD pos = 0;
    *used = 0;
    if (!r->started) {
        if (available < 2) return kOK;
        const WORD count = LoadU16(data);
        if (count == 0 || count > CDSTORAGE_SEGMENTS_MAX) return kBadArgument;
        if (available < 2u + 2u * count) return kOK;
        for (WORD i = 0; i < count; ++i) r->segment_lengths[i] = LoadU16(data + 2 + 2 * i);
        r->segment_count = count;
        r->started = 1;
        pos = 2u + 2u * count;
    }
    for (;;) {
        *used = pos;
        if (r->segment_left == 0) {
            if (r->segment >= r->segment_count) {
                *used = available; /* nothing belongs after the last segment */
                return kOK;
            }
            if (available - pos < 2) return kOK;
            const WORD length = r->segment_lengths[r->segment++];
            if (length < 2) return kBadArgument;
            r->segment_left = length - 2u;
            pos += 2;
            continue;
        }
        if (r->segment_left == 1) { /* a stray byte ends the segment */
            if (available - pos < 1) return kOK;
            ++pos;
            r->segment_left = 0;
            continue;
        }
        WORD signature = 0;
        DWORD length = 0, headerSize = 0;
        if (!ReadHeader(data + pos, available - pos, &signature, &length, &headerSize)) return kOK;
        if (length < headerSize || length > r->segment_left || signature == 0) return kBadArgument;
        const DWORD size = Padded(length) <= r->segment_left ? Padded(length) : length;
        if (available - pos < size) return kOK;
        if (STATUS status = CopyCDUpdated(data + pos, signature, length, &r->state->generation)) return status;
        pos += size;
        r->segment_left -= size;
    }
}

/* Keeps bytes behind those that already wait for the next fragment. */
STATUS KeepPending(cdstorage_reader* r, LSXLsiSession* session, const BYTE* bytes, DWORD length) {
    if (!length) return kOK;
    if (r->pending_length + length > r->pending_room) {
        /* Never the pool's shared one-byte block: pending bytes are written. */
        DWORD room = r->pending_length + length;
        if (room < 2 * r->pending_room) room = 2 * r->pending_room;
        if (room < 4096) room = 4096;
        BYTE* grown = static_cast<BYTE*>(ORVEK_ALLOC(session, room, FALSE));
        if (!grown) {
            AddInLogMessageText("Out of memory at %d in %s", kNoMemory, __LINE__, "cdstorage.cpp");
            return kNoMemory;
        }
        if (r->pending_length) memcpy(grown, r->pending, r->pending_length);
        ORVEK_FREE(session, r->pending);
        r->pending = grown;
        r->pending_room = room;
    }
    memcpy(r->pending + r->pending_length, bytes, length);
    r->pending_length += length;
    return kOK;
}

/* Whether the reader has read the whole object. */
bool ReadWhole(const cdstorage_reader* r) {
    return r->started && r->segment == r->segment_count && r->segment_left == 0 && r->pending_length == 0;
}

/* Reads the object of the note's attachment of that name (detached after a
 * whole read when asked); kNotFound when the note has none. */
STATUS ExpandFrom(chunkproc_info* state, NOTEHANDLE note, const char* name, bool detach) {
    BLOCKID item{};
    FILEOBJECT object{};
    STATUS status = FindAttachmentItem(note, name, &item, &object);
    if (status) return status;
    cdstorage_reader* reader = new (kCounted) cdstorage_reader{};
    if (!reader) return kNoMemory;
    reader->state = state;
    status = NSFNoteExtractWithCallback(note, item, nullptr, 0, ConvertCDStorageToCDRecords_Fragment, reader);
    if (!status && !ReadWhole(reader)) status = kBadArgument;
    ReleaseCDStorageReader(reader);
    delete reader;
    if (!status && detach) status = NSFNoteDetachFile(note, item);
    return status;
}

/* The object's records through the sink, looked for in the evaluation note,
 * then in the item's note. */
STATUS ExpandObject(chunkproc_info* state, const char* name, bool detach) {
    if (!state || !name) return kBadArgument;
    rtitem_fields* fields = ItemFields(state->generation.item);
    if (!fields) return kBadArgument;
    STATUS status = kNotFound;
    if (fields->evaluation_note) status = ExpandFrom(state, fields->evaluation_note, name, detach);
    if (status == kNotFound && fields->note_handle && fields->note_handle != fields->evaluation_note)
        status = ExpandFrom(state, fields->note_handle, name, detach);
    return status == kItemNotFound ? kNotFound : status;
}

}  // namespace

void ChooseCDStorageName(NOTEHANDLE note, char name[CDSTORAGE_NAME_SIZE]) {
    strcpy(name, "Graphic");
    if (FindAttachmentItem(note, name, nullptr, nullptr) != kOK) return;
    for (unsigned i = 0; i < 1000; ++i) {
        snprintf(name, CDSTORAGE_NAME_SIZE, "Graphic%u", i);
        if (FindAttachmentItem(note, name, nullptr, nullptr) != kOK) return;
    }
}

STATUS ConvertCDRecordsToCDStorage(chunkproc_info* state, record_storage* first, record_storage* last) {
    if (!state || !state->session || !first || !last) return kNoMemory;
    rtitem_fields* fields = ItemFields(state->generation.item);
    if (!fields) return kNoMemory;
    const NOTEHANDLE note = fields->note_handle;
    char name[kNameSize];
    ChooseCDStorageName(note, name);

    std::vector<WORD> lengths;
    if (!SizeSegments(first, last, &lengths)) return kBadArgument;
    DWORD size = 2 + 2 * DWORD(lengths.size());
    for (WORD length : lengths) size += length;

    DWORD rrv = 0;
    if (STATUS status = NSFDbAllocObject(fields->db_handle, size, kObjectClass, 0, &rrv)) return Masked(status);
    DHANDLE handle = NULLHANDLE;
    STATUS status = OSMemAlloc(kMemoryBlock, size, &handle);
    BYTE* object = status ? nullptr : static_cast<BYTE*>(OSLockObject(handle));
    if (!object) {
        if (handle) OSMemFree(handle);
        NSFDbFreeObject(fields->db_handle, rrv);
        return status ? Masked(status) : kNoMemory;
    }

    /* The object, with the run's BEGIN and GRAPHIC records written as they pass. */
    ByteWriter w(object, size);
    w.U16(WORD(lengths.size()));
    for (WORD length : lengths) w.U16(length);
    const record_storage *bitmap = nullptr, *end = nullptr, *image = nullptr;
    DWORD current = 2;
    w.U16(1);
    for (record_storage* n = first; n && !status; n = n->next) {
        const DWORD padded = Padded(n->record_length);
        if (current > 2 && current + padded >= CDSTORAGE_SEGMENT_LIMIT) { /* as SizeSegments cut them */
            w.U16(1);
            current = 2;
        }
        current += padded;
        const size_t at = w.offset();
        w.Bytes(n->data, n->record_length);
        if (padded != n->record_length) w.U8(0);
        /* A host long header's two pad bytes are zero, as the reader tells the forms apart by them. */
        if (w.ok() && (n->record_type >> 8) == 0 && n->record_length >= sizeof(LSIG) && n->data[1] == 0)
            StoreU16(object + at + 2, 0);
        if (n->record_type == SIG_CD_BEGIN || n->record_type == SIG_CD_GRAPHIC)
            status = CopyCDUpdated(n->data, n->record_type, n->record_length, &state->generation);
        else if (n->record_type == SIG_CD_BITMAPHEADER)
            bitmap = n;
        else if (n->record_type == SIG_CD_END)
            end = n;
        else if (n->record_type == SIG_CD_IMAGEHEADER)
            image = n;
        if (n == last) break;
    }
    if (!status && !w.ok()) status = kBadArgument;
    OSUnlockObject(handle);
    if (!status) status = NSFDbWriteObject(fields->db_handle, rrv, handle, 0, size);
    OSMemFree(handle);
    if (!status) status = AppendFileItem(note, name, rrv, size);
    if (status) {
        NSFDbFreeObject(fields->db_handle, rrv);
        return Masked(status);
    }

    status = EmitStorageLink(state, name);
    if (!status) status = EmitBitmapHeader(state, bitmap, image);
    if (!status && end) status = CopyCDUpdated(end->data, end->record_type, end->record_length, &state->generation);
    if (status) {
        /* The object stays only with the link that names it. */
        BLOCKID item{};
        if (FindAttachmentItem(note, name, &item, nullptr) == kOK) NSFItemDeleteByBLOCKID(note, item);
        NSFDbFreeObject(fields->db_handle, rrv);
    }
    return status;
}

STATUS ConvertCDStorageToCDRecords(chunkproc_info* state, const char* name, record_storage*, DWORD) {
    return ExpandObject(state, name, true);
}

STATUS ReadCDStorageRecords(chunkproc_info* state, const char* name) { return ExpandObject(state, name, false); }

STATUS ConvertCDStorageToCDRecords_Fragment(const BYTE* bytes, DWORD length, void* context) {
    auto* r = static_cast<cdstorage_reader*>(context);
    if (!r || !r->state || (!bytes && length)) return kBadArgument;
    LSXLsiSession* session = r->state->session;
    DWORD used = 0;
    if (!r->pending_length) {
        if (STATUS status = Consume(r, bytes, length, &used)) return status;
        return KeepPending(r, session, bytes + used, length - used);
    }
    /* Bytes that waited, followed by this fragment. */
    if (STATUS status = KeepPending(r, session, bytes, length)) return status;
    if (STATUS status = Consume(r, r->pending, r->pending_length, &used)) return status;
    memmove(r->pending, r->pending + used, r->pending_length - used);
    r->pending_length -= used;
    return kOK;
}

void ReleaseCDStorageReader(cdstorage_reader* reader) {
    if (!reader) return;
    if (reader->pending) ORVEK_FREE(reader->state ? reader->state->session : nullptr, reader->pending);
    reader->pending = nullptr;
    reader->pending_length = reader->pending_room = 0;
}

STATUS AppendFileObjectItem(NOTEHANDLE note, const FILEOBJECT& object, const char* name, WORD nameLength) {
    const DWORD valueLength = sizeof(WORD) + ODSLength(_FILEOBJECT) + nameLength;
    DHANDLE handle = NULLHANDLE;
    if (STATUS status = OSMemAlloc(kMemoryBlock, valueLength, &handle)) return status;
    char* value = static_cast<char*>(OSLockObject(handle));
    if (!value) {
        OSMemFree(handle);
        return kNoMemory;
    }
    StoreU16(value, TYPE_OBJECT);
    void* at = value + sizeof(WORD);
    ODSWriteMemory(&at, _FILEOBJECT, &object, 1);
    memcpy(at, name, nameLength);
    OSUnlockObject(handle);
    STATUS status = NSFItemAppendObject(note, kFileItemFlags, "$FILE", 5, BLOCKID{handle, 0}, valueLength, TRUE);
    if (status) OSMemFree(handle);
    return status;
}
