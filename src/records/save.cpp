/* Saving body items: a record chain packed into composite items in canonical
 * form, the raw MIME parts of an item connected as MIME written back, and the
 * number-list append. */
#include "records/records.h"

#include <algorithm>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include <vadav/attach.h>
#include <vadav/cdrecords.h>
#include <vadav/env.h>
#include <vadav/item.h>
#include <vadav/memory.h>

#include "base/bytes.h"
#include "base/handles.h"
#include "base/heap.h"
#include "base/spare.h"
#include "base/status.h"
#include "records/records_internal.h"
#include "session/session.h"

namespace {

/* Header sizes of a canonical MIME_PART and of a RANGE. */
const DWORD kMimePartSize = 20;
const DWORD kRangeSize = 4;
/* The block an HTML part is printed into, and how its spill file is attached. */
const DWORD kReprintBlock = 63358;
const WORD kAttachEncoding = 0x900;
/* Size of the number-list buffer and the room its entries may take. */
const DWORD kNumberListBuffer = 65342;
const DWORD kNumberListLimit = 65341;
const DWORD kSummaryLimit = 32702;

bool MatchesNoCase(const char* text, const char* word, DWORD length) {
    for (DWORD i = 0; i < length; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
        if (c != word[i]) return false;
    }
    return true;
}

/* Whether a stored MIME part (type word first) declares an HTML body. */
bool IsHtmlPart(const char* part, DWORD size) {
    if (size < 2 + kMimePartSize) return false;
    ByteView header = ByteView(part, size).From(2);
    WORD boundary_length = header.U16Or(10, 0);
    WORD headers_length = header.U16Or(12, 0);
    DWORD headers_start = 2 + kMimePartSize + boundary_length;
    if (headers_start > size) return false;
    DWORD available = size - headers_start;
    if (headers_length > available) headers_length = (WORD)available;
    const char* headers = part + headers_start;
    for (DWORD i = 0; i < headers_length; ++i) {
        DWORD left = headers_length - i;
        if (left >= 9 && MatchesNoCase(headers + i, "text/html", 9)) return true;
        if (left >= 10 && MatchesNoCase(headers + i, "text/xhtml", 10)) return true;
    }
    return false;
}

/* Whether a header line of that name holds one of the words (any case). */
bool Names(const std::string& line, const char* name, std::initializer_list<const char*> words) {
    const size_t n = std::strlen(name);
    if (line.size() < n || !MatchesNoCase(line.data(), name, n)) return false;
    std::string lower(line, n);
    for (char& c : lower) c = (char)std::tolower((unsigned char)c);
    for (const char* word : words)
        if (lower.find(word) != std::string::npos) return true;
    return false;
}

/* The headers of an HTML part printed again: the tree prints UTF-8 text, so
 * its Content-Type names utf-8 and its body travels as 8bit, whatever
 * character set and transfer encoding it came in; the other headers stay. */
std::string ReprintedHeaders(const char* headers, DWORD length) {
    std::string out;
    bool dropping = false;
    for (DWORD at = 0; at < length;) {
        const char* end = static_cast<const char*>(std::memchr(headers + at, '\n', length - at));
        const DWORD next = end ? DWORD(end - headers) + 1 : length;
        std::string line(headers + at, next - at);
        at = next;
        if (line[0] == ' ' || line[0] == '\t') {
            if (!dropping) out += line;
            continue;
        }
        dropping = false;
        if (Names(line, "content-type:", {"charset=utf-8", "charset=\"utf-8\""}) ||
            Names(line, "content-transfer-encoding:", {"8bit", "binary"})) {
            out += line; /* already true of the printed text: kept as it came */
            continue;
        }
        if (line.size() >= 13 && MatchesNoCase(line.data(), "content-type:", 13)) {
            const size_t from = line.find_first_not_of(" \t", 13);
            const size_t to = from == std::string::npos ? from : line.find_first_of("; \t\r\n", from);
            const std::string type = from == std::string::npos ? "text/html" : line.substr(from, to - from);
            out += "Content-Type: " + type + "; charset=\"utf-8\"\r\n";
            dropping = true;
        } else if (line.size() >= 26 && MatchesNoCase(line.data(), "content-transfer-encoding:", 26)) {
            out += "Content-Transfer-Encoding: 8bit\r\n";
            dropping = true;
        } else {
            out += line;
        }
    }
    return out;
}

/* An HTML part printed again from the parsed tree, then appended: type word,
 * MIME_PART and boundary as they were, its headers made to name the printed
 * text (ReprintedHeaders), the new body after them. */
STATUS ReprintHtmlPart(body_context* context, LSXLsiSession* session, const body_item* part, WORD name_length) {
    ByteView header = ByteView(part->buffer, part->size).From(2);
    DWORD boundary_length = header.U16Or(10, 0);
    DWORD headers_length = header.U16Or(12, 0);
    DWORD kept = 2 + kMimePartSize + boundary_length + headers_length;
    /* The kept bytes must be there and leave room to print into. */
    if (kept > part->size || kept >= kReprintBlock) return kBrokenStructure;
    const std::string headers = ReprintedHeaders(part->buffer + kept - headers_length, headers_length);
    kept = 2 + kMimePartSize + boundary_length;
    if (kept + headers.size() >= kReprintBlock) return kBrokenStructure;

    ScopedMemory handle;
    STATUS status = OSMemAlloc(BLK_MEM_ALLOC, kReprintBlock, handle.Out());
    if (status) return status;
    LockedBlock locked(handle.get());
    char* block = locked.as<char>();
    if (!block) return kNoMemory;
    std::memcpy(block, part->buffer, kept);
    std::memcpy(block + kept, headers.data(), headers.size());
    headers_length = (DWORD)headers.size();
    kept += headers_length;

    html_reprint job{};
    job.document = context->html_document;
    job.root = context->html_root;
    job.buffer = block + kept;
    job.room = kReprintBlock - kept;
    if (session && session->scratch_length) {
        job.after_body = session->scratch;
        job.after_body_length = std::min<DWORD>(session->scratch_length, SESSION_SCRATCH_SIZE);
    }
    status = context->html_printer(&job);
    if (status) return status;
    if (session && session->scratch_length && !job.after_body_length) {
        session->scratch_length = 0;
        session->scratch[0] = 0;
    }

    DWORD flags = header.U32Or(2, 0) & ~(DWORD)(MIME_PART_BODY_IN_DBOBJECT | MIME_PART_SHARED_DBOBJECT);
    if (job.spill_path[0]) {
        /* The body went into a file: it is attached under the name the
         * buffer holds, and the part's body names that object. */
        char name[256];
        DWORD name_length_printed = std::min<DWORD>(job.printed, sizeof name - 1);
        std::memcpy(name, job.buffer, name_length_printed);
        name[name_length_printed] = 0;
        status = NSFNoteAttachFile(context->note_handle, "$FILE", 5, job.spill_path, name, kAttachEncoding);
        std::remove(job.spill_path);
        if (status) return status;
        flags |= MIME_PART_BODY_IN_DBOBJECT | MIME_PART_SHARED_DBOBJECT;
    }
    DWORD count = job.printed + boundary_length + headers_length;
    if (count > 0xFFFF) return kBrokenStructure;
    DWORD value_length = 2 + kMimePartSize + count;
    if (value_length & 1) block[value_length++] = 0;
    if (!PutU32(block, kReprintBlock, 2 + 2, flags) || !PutU16(block, kReprintBlock, 2 + 8, (WORD)count) ||
        !PutU16(block, kReprintBlock, 2 + 12, (WORD)headers_length))
        return kBrokenStructure;
    return NSFItemAppend(context->note_handle, 0, context->item_name, name_length, TYPE_MIME_PART, block + 2,
                         value_length - 2);
}

STATUS SaveMimeParts(body_context* context, rtitem_fields* item) {
    LSXLsiSession* session = item->session;
    WORD name_length = (WORD)std::strlen(context->item_name);

    /* HTML parts are printed again from the parsed tree the MIME conversion
     * attached; without one every part goes back as it was loaded. A tree
     * without its printer is refused before anything is written. */
    if (context->html_root && !context->html_printer) {
        for (body_item* part = context->first_body_item; part; part = part->next)
            if (part->buffer && IsHtmlPart(part->buffer, part->size)) return kNotSupported;
    }
    STATUS status = kOK;
    for (body_item* part = context->first_body_item; part; part = part->next) {
        if (!part->buffer || part->size < 2) continue;
        if (context->html_root && IsHtmlPart(part->buffer, part->size))
            status = ReprintHtmlPart(context, session, part, name_length);
        else
            status = NSFItemAppend(context->note_handle, 0, context->item_name, name_length, TYPE_MIME_PART,
                                   part->buffer + 2, part->size - 2);
        /* A later part's success must not hide a part that was not written. */
        if (status) break;
    }
    if (status) {
        if (session) OSLoadString(NULLHANDLE, status, session->message_buffer, 1024);
        OrvekPostMessage(session ? session->message_buffer : "");
        ReleaseItemsRecords(session, context);
    }
    return status;
}

/* The packing block of the thread's last save, kept for the next: a save
 * runs on every change of an item. */
thread_local tolvo::SpareBlock tSaveBlock(BODY_SAVE_BLOCK);

struct SaveBlock {
    char* block = static_cast<char*>(tSaveBlock.Take());
    ~SaveBlock() { tSaveBlock.Give(block); }
};

STATUS SaveComposite(body_context* context, OrvekRTItem* item) {
    /* The packing block is not zero-filled: only the bytes the records fill
     * are written out. */
    SaveBlock owned;
    char* block = owned.block;
    if (!block) return kNoMemory;
    STATUS status = kOK;
    WORD name_length = (WORD)std::strlen(context->item_name);
    record_conversion conversion{item, nullptr, 0};
    DWORD used = 0;
    STATUS append_status = kOK;

    const record_slot_facts* facts = RecordSlotFacts();
    for (record_storage* node = context->first_node; node; node = node->next) {
        if (!node->data) continue;
        DWORD length = node->record_length;
        char* canonical = node->data;
        /* The conversion's first case, asked here: most records take it. */
        if (!SavedAsItIs(facts, node->record_type, length))
            status =
                ConvertRecordForm(&conversion, false, node->data, node->record_type, &canonical, &length);
        if (status) break;
        DWORD step = length + (length & 1);
        if (step > BODY_SAVE_BLOCK) {
            status = kBrokenStructure;
            break;
        }
        /* A record is never split across items; it starts a new item when the
         * records would pass the packing limit (or the block itself). */
        if (used > 0 && (used + length > BODY_ITEM_PACK_LIMIT || used + step > BODY_SAVE_BLOCK)) {
            append_status = NSFItemAppend(context->note_handle, 0, context->item_name, name_length,
                                          TYPE_COMPOSITE, block, used);
            used = 0;
            if (append_status) {
                status = append_status;
                break;
            }
        }
        std::memcpy(block + used, canonical, length);
        used += length;
        if (length & 1) block[used++] = 0;
    }
    if (status == 0 && used > 0) {
        append_status = NSFItemAppend(context->note_handle, 0, context->item_name, name_length,
                                      TYPE_COMPOSITE, block, used);
        status = append_status;
    }
    FreeConversion(&conversion);
    return status;
}

enum class ListVerdict { kAppend, kDuplicate, kFull };

/* Copies the numbers of a stored number or number-list value (type word
 * first) to entries and counts them; a value of another type gives none. */
ListVerdict ReadNumberList(ByteView stored, WORD data_type, NUMBER value, DWORD allow_duplicates,
                           char* entries, DWORD* count) {
    DWORD first = 0;
    *count = 0;
    if (data_type == TYPE_NUMBER && stored.Has(2, sizeof(NUMBER))) {
        first = 2;
        *count = 1;
    } else if (data_type == TYPE_NUMBER_RANGE && stored.Has(2, kRangeSize)) {
        first = 2 + kRangeSize;
        /* Never more entries than the value holds. */
        DWORD room = (DWORD)((stored.size() - first) / sizeof(NUMBER));
        *count = std::min<DWORD>(stored.U16Or(2, 0), room);
    }
    if (!allow_duplicates) {
        for (DWORD i = 0; i < *count; ++i) {
            NUMBER entry = 0;
            stored.Bytes(first + i * sizeof(NUMBER), &entry, sizeof(NUMBER));
            if (entry == value) return ListVerdict::kDuplicate;
        }
    }
    if (((*count + 1) * 2 + 1) * 4 > kNumberListLimit) return ListVerdict::kFull;
    stored.Bytes(first, entries, *count * sizeof(NUMBER));
    return ListVerdict::kAppend;
}

}  // namespace

STATUS SaveBodyItems(body_context* context, OrvekRTItem* item) {
    if (!context) return kOK;
    if (!context->item_name || !*context->item_name || !context->note_handle) return kBadArgument;
    rtitem_fields* fields = ItemFields(item);
    if (fields && fields->internal && fields->internal->container_type == 3)
        return SaveMimeParts(context, fields);
    return SaveComposite(context, item);
}

STATUS OrvekItemAppendNumberList(LSXLsiSession* session, NOTEHANDLE note, const char* item_name, NUMBER value,
                                 DWORD allow_duplicates) {
    if (!note) return kInvalidHandle;
    if (!item_name) return kItemNotFound;
    if (!session) return kBadArgument;
    WORD name_length = (WORD)std::strlen(item_name);
    BLOCKID item_block{}, value_block{};
    WORD data_type = 0;
    DWORD value_length = 0;
    STATUS found =
        NSFItemInfo(note, item_name, name_length, &item_block, &data_type, &value_block, &value_length);
    char* buffer = static_cast<char*>(ORVEK_ALLOC(session, kNumberListBuffer, TRUE));
    if (!buffer) return kNoMemory;
    char* entries = buffer + kRangeSize;
    DWORD count = 0;
    /* The items of the name go only once the new list is in: a failed append
     * leaves the note as it was. */
    std::vector<BLOCKID> old_items;

    if (found == kOK) {
        const void* stored = OSLockBlock(value_block);
        if (!stored) {
            ORVEK_FREE(session, buffer);
            return kNoMemory;
        }
        ListVerdict verdict = ReadNumberList(ByteView(stored, value_length), data_type, value,
                                             allow_duplicates, entries, &count);
        OSUnlockBlock(value_block);
        if (verdict != ListVerdict::kAppend) {
            ORVEK_FREE(session, buffer);
            return verdict == ListVerdict::kFull ? kListFull : kOK;
        }
        for (BLOCKID at = item_block;;) {
            old_items.push_back(at);
            BLOCKID next{};
            STATUS more = NSFItemInfoNext(note, at, item_name, name_length, &next, nullptr, nullptr, nullptr);
            if (more != kOK && ERR(more) != kItemNextWarning) break;
            at = next;
        }
    }

    std::memcpy(entries + count * sizeof(NUMBER), &value, sizeof(NUMBER));
    count += 1;
    /* The RANGE header: the list's entries, no ranges. */
    StoreU16(buffer, (WORD)count);
    StoreU16(buffer + 2, 0);
    DWORD size = kRangeSize + count * sizeof(NUMBER);
    STATUS status = NSFItemAppend(note, size <= kSummaryLimit ? ITEM_SUMMARY : 0, item_name, name_length,
                                  TYPE_NUMBER_RANGE, buffer, size);
    ORVEK_FREE(session, buffer);
    if (status == kOK)
        for (BLOCKID old : old_items) NSFItemDeleteByBLOCKID(note, old);
    return status;
}
