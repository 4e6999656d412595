/* Loading rich text: the header decoder, the item loop of the loader over a
 * note's items (or over values handed in), and the per-record callback that
 * turns each CD record into a host-form node with its payload. */
#include "records/records.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <vadav/env.h>
#include <vadav/item.h>
#include <vadav/memory.h>

#include "base/bytes.h"
#include "base/status.h"
#include "records/records_internal.h"
#include "session/session.h"

namespace {

/* The loader's walk context, private to one load. */
struct load_walk {
    LSXLsiSession* session;
    rtitem_fields* item;
    // Counts the records offered to the callback in this load, stripped and broken ones included,
    // so it runs ahead of the node sequence once a record has been skipped.
    DWORD counter;
    DWORD strip_envelopes;
    DWORD client_preference;
    // Asks for a payload that points at each text record's text. It is looked at only when
    // entity_text is zero.
    DWORD text_payloads;
    DWORD entity_text;
    body_context* context;
    record_storage* last_node;
    // Number of tables open at the current record, 0 to 10. The innermost one sits at index depth
    // - 1 of the two arrays below.
    DWORD depth;
    record_storage* table_begin[10];
    record_storage* pre_table[10];
    // The last pre-table record that no table has claimed yet. The next table begin moves it into
    // pre_table and clears it here.
    record_storage* pending_pre_table;
    record_conversion conversion;
    const record_slot_facts* slot_facts; /* RecordSlotFacts */
};

/* Canonical header size of a record whose first word is `word`. */
DWORD HeaderSize(WORD word) {
    // The high byte of the first word selects the form. Zero means a DWORD length follows, 0xFF
    // means a WORD length follows, and other values are themselves the length. So 0x0A81 is a
    // record of type 0x81 and length 10 whose header is just that one word.
    BYTE high = (BYTE)(word >> 8);
    if (high == 0x00) return ODS_LSIG_SIZE;
    if (high == 0xFF) return ODS_WSIG_SIZE;
    return ODS_BSIG_SIZE;
}

// Log formats print the result with %s, so a missing session gives an empty string instead of a
// null pointer.
const char* ProductName(LSXLsiSession* session) { return session ? session->product_name : ""; }

// Used in log messages to name the last node that was stored. It is 0 while the chain is empty.
DWORD LastSequence(const load_walk& walk) { return walk.last_node ? walk.last_node->sequence : 0; }

/* Where the item values of a load come from. */
struct value_cursor {
    /* first: the first value of the name; otherwise the next one. Fills the
     * value's bytes (type word first; valid until release) and length. */
    STATUS (*fetch)(value_cursor* cursor, bool first, const char** bytes, DWORD* length, WORD* data_type);
    // Called after failed fetches as well as good ones, so an implementation must cope with having
    // nothing to release.
    void (*release)(value_cursor* cursor);
    /* The text of a value that is not rich text, into buffer; returns its length. */
    WORD (*to_text)(value_cursor* cursor, char* buffer, WORD maximum);
    void* state;
};

/* ---- The note's items ---- */

struct note_items {
    body_context* context;
    // True while value_block is locked. It lets NoteRelease run after a failed fetch, or twice,
    // without unlocking a block that is not held.
    bool locked;
};

STATUS NoteFetch(value_cursor* cursor, bool first, const char** bytes, DWORD* length, WORD* data_type) {
    note_items* items = static_cast<note_items*>(cursor->state);
    body_context* context = items->context;
    WORD name_length = (WORD)std::strlen(context->item_name);
    STATUS status;
    if (first) {
        status = NSFItemInfo(context->note_handle, context->item_name, name_length, &context->item_block,
                             data_type, &context->value_block, &context->dwBodyValueLength);
    } else {
        // NSFItemInfoNext looks up the item after the one it is given and writes its result to
        // item_block, so the old block is kept in a field of its own.
        context->prev_item_block = context->item_block;
        status = NSFItemInfoNext(context->note_handle, context->prev_item_block, context->item_name,
                                 name_length, &context->item_block, data_type, &context->value_block,
                                 &context->dwBodyValueLength);
    }
    // This warning comes with a filled-in item, so it counts as success. Otherwise the walk would
    // stop in front of a value that can be read.
    if (ERR(status) == kItemNextWarning) status = kOK;
    if (status) return ERR(status);
    // The bytes handed out point into the locked block. They last until NoteRelease, so the caller
    // has to copy them before it releases.
    void* value = OSLockBlock(context->value_block);
    if (!value) return kNoMemory;
    items->locked = true;
    *bytes = static_cast<const char*>(value);
    *length = context->dwBodyValueLength;
    return kOK;
}

void NoteRelease(value_cursor* cursor) {
    note_items* items = static_cast<note_items*>(cursor->state);
    if (items->locked) {
        OSUnlockBlock(items->context->value_block);
        items->locked = false;
    }
}

WORD NoteToText(value_cursor* cursor, char* buffer, WORD maximum) {
    note_items* items = static_cast<note_items*>(cursor->state);
    body_context* context = items->context;
    // Converts by item name and not from the locked value, which is why LoadValues may release the
    // cursor first. Several values in a list are joined with a semicolon.
    return NSFItemConvertToText(context->note_handle, context->item_name, buffer, maximum, ';');
}

/* ---- Values handed in ---- */

struct memory_values {
    const body_value* values;
    WORD count;
    WORD next;
};

STATUS MemoryFetch(value_cursor* cursor, bool first, const char** bytes, DWORD* length, WORD* data_type) {
    memory_values* values = static_cast<memory_values*>(cursor->state);
    // Asking for the first value rewinds the list, so the same state can be walked again.
    if (first) values->next = 0;
    // The end of the array is reported with the code that ends an item search in a note, so
    // LoadValues needs one end test for both sources.
    if (values->next >= values->count) return kItemNotFound;
    const body_value& value = values->values[values->next++];
    // A length without bytes cannot be read and ends the list here. An empty value without bytes
    // passes and gets the unknown type, because it has no type word.
    if (!value.bytes && value.length) return kItemNotFound;
    *bytes = value.bytes;
    *length = value.length;
    *data_type = ByteView(value.bytes, value.length).U16Or(0, TYPE_INVALID_OR_UNKNOWN);
    return kOK;
}

void MemoryRelease(value_cursor*) {}

/* A text value (type word, then LMBCS text) as its text. */
WORD MemoryToText(value_cursor* cursor, char* buffer, WORD maximum) {
    memory_values* values = static_cast<memory_values*>(cursor->state);
    // A maximum of 0 has to leave here, since maximum - 1 below would wrap around to a huge limit.
    if (!values->count || !maximum) return 0;
    const body_value& value = values->values[0];
    if (value.length < 2) return 0;
    DWORD n = value.length - 2;
    // One byte is kept for the terminating zero. With a maximum of 65341 at most 65340 bytes of
    // text are copied, and a longer text is cut at that byte.
    if (n > (DWORD)maximum - 1) n = (DWORD)maximum - 1;
    std::memcpy(buffer, value.bytes + 2, n);
    buffer[n] = 0;
    return (WORD)n;
}

/* ---- Payloads ---- */

template <class T>
T* NewPayload() {
    // The memory is zeroed, so fields that a caller leaves unset read as 0 or null. It comes from
    // calloc and not from the session pool, so it must be given back with free.
    return static_cast<T*>(std::calloc(1, sizeof(T)));
}

/* Text with numeric character references for its multi-byte characters; false
 * without memory. A text without multi-byte characters gets no payload. */
bool EntityTextPayload(load_walk& walk, record_storage* node) {
    LSXLsiSession* session = walk.session;
    // The text of a text record starts after 8 bytes, the 4-byte header and the 4-byte font ID.
    // The caller has already turned away records shorter than that, so the subtraction below
    // cannot wrap.
    const BYTE* text = reinterpret_cast<const BYTE*>(node->data) + 8;
    DWORD text_length = node->record_length - 8;

    /* A single-byte character takes 1 byte of the result, a multi-byte one at most 9. */
    DWORD count = 0;
    // First pass, which only measures. For one plain letter and one two-byte character the text
    // length is 3 and the count is 1 + 9 = 10. Both passes rely on LmbcsCharacterBytes giving at
    // least 1, or they would not advance.
    for (DWORD i = 0; i < text_length;) {
        DWORD bytes = LmbcsCharacterBytes(session, text + i, text_length - i);
        count += bytes == 1 ? 1 : 9;
        i += bytes;
    }
    if (debug_level >= 4) AddInLogMessageText("SBR_1 - Step 11a", 0);
    // With single-byte characters alone the count equals the text length. The node then stays
    // without a payload, and its text is to be read from the record itself.
    if (count <= text_length) return true;
    if (debug_level >= 4) AddInLogMessageText("SBR_1 - Step 11b", 0);

    text_payload* payload = NewPayload<text_payload>();
    char* out = static_cast<char*>(std::calloc(count + 2, 1));
    if (!payload || !out) {
        // Either allocation may have succeeded alone, so both are given back; free accepts null.
        std::free(payload);
        std::free(out);
        AddInLogMessageText("Out of memory at CDR4270", kNoMemory);
        return false;
    }
    unicode_translator unicode{};
    OpenUnicodeTranslator(&unicode);
    /* The payload's length is 16 bits: a longer text ends before the
     * character that would pass it, so length and text agree. */
    const DWORD limit = count < 0xFFFF ? count : 0xFFFF;
    DWORD used = 0;
    for (DWORD i = 0; i < text_length && used < limit;) {
        DWORD bytes = LmbcsCharacterBytes(session, text + i, text_length - i);
        WORD unit = 0;
        if (bytes == 1) {
            out[used++] = (char)text[i];
        } else if (TranslateToUnicodeUnit(&unicode, text + i, bytes, &unit)) {
            char reference[16];
            // A character whose Unicode unit is 0x00E9 becomes &#233; in the result. The largest
            // unit, 65535, gives 8 characters, which stays within the 9 that were counted.
            int n = std::snprintf(reference, sizeof reference, "&#%u;", (unsigned)unit);
            if (n <= 0 || used + (DWORD)n > limit) break;
            std::memcpy(out + used, reference, (size_t)n);
            used += (DWORD)n;
            if (debug_level >= 4) AddInLogMessageText("SBR_1 - Step 11c", 0);
        } else {
            // A character without a Unicode unit is copied with its original bytes. The check
            // comes before the copy, so a character is never split at the limit.
            if (used + bytes > limit) break;
            std::memcpy(out + used, text + i, bytes);
            used += bytes;
        }
        i += bytes;
    }
    out[used] = 0;
    CloseUnicodeTranslator(&unicode);
    payload->text = out;
    payload->length = (WORD)used;
    node->payload = payload;
    // Marks the text as a separate allocation that goes with the payload. The plain text payload
    // points into the node's data instead and does not set this flag.
    node->flags |= RECORD_PAYLOAD_OWNS_TEXT;
    return true;
}

/* ---- The item walk ---- */

/* Decodes the header at the read position; false when the item ends there. */
bool NextHeader(load_walk& walk, body_context* context, STATUS* status) {
    ByteView rest(context->data_, context->remaining_length);
    // An empty rest reads as word 0, which asks for the long header and fails, so one test covers
    // both a missing and a cut header. The status is not touched: the item ends here, but the load
    // does not fail.
    if (!rest.Has(0, HeaderSize(rest.U16Or(0, 0)))) {
        AddInLogMessageText("%s: Corrupt rich text record #%ld of length %ld in NoteID=%ld", kBadArgument,
                            ProductName(walk.session), (long)LastSequence(walk),
                            (long)context->remaining_length, (long)walk.item->note_id);
        context->remaining_length = 0;
        return false;
    }
    /* Byte and word headers of a usual length read here; the others as
     * GetBodyRecordIn reads them. */
    const WORD word = rest.U16Or(0, 0);
    const BYTE high = BYTE(word >> 8);
    // The length is the high byte and the type the low byte: 0x0A81 gives length 10 and type 0x81.
    // A zero low byte goes on to GetBodyRecordIn, which refuses type 0.
    if (high != 0 && high != 0xFF && (word & 0xFF)) {
        context->record_length = high;
        context->record_type = WORD(word & 0xFF);
        *status = kOK;
        return true;
    }
    if (high == 0xFF) {
        const WORD length = rest.U16Or(2, 0);
        // Zero and oversized lengths are left to GetBodyRecordIn, which holds the rules for
        // refusing, logging and cutting them.
        if (length && length <= RECORD_CUT_LENGTH) {
            context->record_length = length;
            context->record_type = word;
            *status = kOK;
            return true;
        }
    }
    *status = GetBodyRecordIn(context->data_, context->remaining_length, &context->record_length,
                              &context->record_type);
    return *status == kOK;
}

/* Walks the records of the current item copy; returns the status that ends it. */
STATUS WalkItemRecords(load_walk& walk, body_context* context, bool later_item) {
    STATUS status = kOK;
    // Less than one word is left, so no header fits. Such an item counts as empty and not as
    // damaged.
    if (context->remaining_length < 2) return kOK;
    if (!NextHeader(walk, context, &status)) return status;
    while (status == 0 && context->remaining_length > 0) {
        DWORD length = context->record_length;
        // The record claims more bytes than the item still has. The rest of the item is dropped
        // and logged, while the status stays kOK so that the load goes on with the next value.
        if (length > context->remaining_length) {
            AddInLogMessageText("%s: Corrupt rich text record #%ld of length %ld in NoteID=%ld", kBadArgument,
                                ProductName(walk.session), (long)LastSequence(walk), (long)length,
                                (long)walk.item->note_id);
            context->remaining_length = 0;
            break;
        }
        /* Lengths below the header (0 and 1 among them) cannot be stepped over. */
        DWORD header = HeaderSize(ByteView(context->data_, context->remaining_length).U16Or(0, 0));
        if (length < 2 || length < header) {
            AddInLogMessageText("%s: Invalid rich text record #%ld of length %ld in NoteID=%ld", kBadArgument,
                                ProductName(walk.session), (long)LastSequence(walk), (long)length,
                                (long)walk.item->note_id);
            context->remaining_length = 0;
            break;
        }
        // The callback moves context->data_ past the record, and this loop only reduces
        // remaining_length. Both round an odd length up to even, and they must keep doing it the
        // same way or the position and the rest drift apart.
        status = StoreBodyRecords_OneCDRecord(context->data_, context->record_type, length, &walk);
        if (status) break;
        // Records start at even offsets, so one of length 13 takes 14 bytes. The last record of an
        // item may lack its pad byte, in which case the rest becomes 0 instead of wrapping.
        DWORD step = length + (length & 1);
        context->remaining_length = step > context->remaining_length ? 0 : context->remaining_length - step;
        if (later_item && debug_level >= 3)
            AddInLogMessageText(
                "SBR - Step pre-35 cycle: Remaining length=%ld record_length=%ld record_type=%ld", 0,
                (long)context->remaining_length, (long)length, (long)context->record_type);
        // A single byte left over cannot hold a header and is dropped without a message.
        if (context->remaining_length < 2) {
            context->remaining_length = 0;
            break;
        }
        if (!NextHeader(walk, context, &status)) break;
    }
    return status;
}

/* Copies the current value into a new pool buffer and appends its body item. */
STATUS TakeItemValue(load_walk& walk, body_context* context, const char* bytes, DWORD length,
                     bool first_item) {
    LSXLsiSession* session = walk.session;
    /* The pool answers one-byte requests with its shared read-only block. */
    char* copy = static_cast<char*>(ORVEK_ALLOC(session, length < 2 ? 2 : length, FALSE));
    body_item* entry =
        copy ? static_cast<body_item*>(ORVEK_ALLOC(session, sizeof(body_item), TRUE)) : nullptr;
    if (!copy || !entry) {
        // If only the second allocation failed, the copy is not linked to anything yet and has to
        // be freed here.
        if (copy) ORVEK_FREE(session, copy);
        return kNoMemory;
    }
    if (length) std::memcpy(copy, bytes, length);
    entry->buffer = copy;
    entry->buffer2 = copy;
    // The size counts the type word. The graphic case compares record positions with it, and those
    // are measured from the start of the buffer too.
    entry->size = length;
    // The first record number is set to 1 ahead of the walk. Later items start with 0, and the
    // callback puts in the number of the first record it meets there.
    if (first_item || !context->first_body_item) {
        entry->first_record = 1;
        context->first_body_item = entry;
    } else {
        // The search for the tail starts at the current item, as the new entry has to go behind
        // the last one. Item numbers rise by one along the list: 0, 1, 2 and so on.
        body_item* last = context->current_body_item ? context->current_body_item : context->first_body_item;
        while (last->next) last = last->next;
        entry->item_number = (WORD)(last->item_number + 1);
        last->next = entry;
    }
    context->current_body_item = entry;
    context->buffer_start = copy;
    context->data_ = copy;
    context->dwBodyValueLength = length;
    /* The type word leads the value. */
    if (length >= 2) {
        // Only the read position skips the type word. buffer_start keeps pointing at the start of
        // the copy, and record positions are computed from there.
        context->data_ += 2;
        context->remaining_length = length - 2;
    } else {
        context->remaining_length = 0;
    }
    context->record_length = 0;
    return kOK;
}

/* The text path: one TEXT node of the item's text. */
STATUS LoadAsText(load_walk& walk, body_context* context, value_cursor& cursor) {
    LSXLsiSession* session = walk.session;
    if (debug_level >= 3) AddInLogMessageText("SBR - Step 3", 0);
    // The cap keeps the record length within 16 bits: 65341 bytes of text and the 8 bytes before
    // them make 65349.
    WORD n = cursor.to_text(&cursor, session->scratch, 65341);
    if (n > 65341) n = 65341;
    if (debug_level >= 3) AddInLogMessageText("SBR - Step 4", 0);
    body_item* entry = static_cast<body_item*>(ORVEK_ALLOC(session, sizeof(body_item), TRUE));
    record_storage* node = entry ? NewRecordNode(0) : nullptr;
    char* data = node ? NewRecordData((DWORD)n + 8 + 1) : nullptr;
    // The item, the node and its data are allocated before anything is linked, so a failure leaves
    // the context without a half-built entry.
    if (!entry || !node || !data) {
        if (entry) ORVEK_FREE(session, entry);
        DeleteRecordNode(node);
        AddInLogMessageText("Out of memory at %d in %s", kNoMemory, __LINE__, OrvekBaseName(__FILE__));
        return kNoMemory;
    }
    entry->size = (DWORD)n + 8;
    entry->first_record = 1;
    entry->last_record = 1;
    context->first_body_item = entry;
    context->current_body_item = entry;

    // The template fills the 8 bytes in front of the text. Signature and length are then
    // overwritten, so what remains of it is the font ID in bytes 4 to 7.
    std::memcpy(data, walk.item->internal->text_template, 8);
    WORD record_length = (WORD)(n + 8);
    StoreU16(data, SIG_CD_TEXT);
    StoreU16(data + 2, record_length);
    std::memcpy(data + 8, session->scratch, n);
    node->sequence = 1;
    node->record_type = SIG_CD_TEXT;
    node->record_length = record_length;
    node->data = data;
    node->flags = RECORD_OWNS_DATA;
    context->first_node = node;
    context->last_node = node;
    if (debug_level >= 3) AddInLogMessageText("SBR - Out 3", 0);
    return kOK;
}

STATUS LoadValues(load_walk& walk, body_context* context, value_cursor& cursor) {
    const char* bytes = nullptr;
    DWORD length = 0;
    WORD data_type = 0;
    STATUS status = cursor.fetch(&cursor, true, &bytes, &length, &data_type);
    if (debug_level >= 3) AddInLogMessageText("SBR - Step 2: dwBodyValueLength=%ld", 0, (long)length);
    // An item that does not exist is not an error: the load succeeds and leaves the context
    // without items and nodes.
    if (status) {
        cursor.release(&cursor);
        if (debug_level >= 3) AddInLogMessageText("SBR - Out", 0);
        return kOK;
    }
    context->data_type = data_type;

    // Set for values that are kept as body items without being read as CD records. It is decided
    // by the first value and holds for the later ones.
    bool raw = false;
    if (data_type == TYPE_MIME_PART && walk.item->internal->container_type == 3) {
        raw = true;
        if (debug_level >= 3) AddInLogMessageText("SBR - Step 2a - Mime part in Mime field", 0);
    } else if (data_type == TYPE_COMPOSITE) {
        if (debug_level >= 3) AddInLogMessageText("SBR - Step 5 - rich text", 0);
    } else {
        cursor.release(&cursor);
        return LoadAsText(walk, context, cursor);
    }

    status = TakeItemValue(walk, context, bytes, length, true);
    // The value has been copied by now, so the source's lock is given up before the records are
    // walked.
    cursor.release(&cursor);
    if (status) {
        if (debug_level >= 3) AddInLogMessageText("SBR - Out 2", 0);
        return status;
    }
    if (debug_level >= 3) AddInLogMessageText("SBR - Step 5a - body_storage_ allocated", 0);
    if (!raw) status = WalkItemRecords(walk, context, false);
    // The walk has moved the read position through the buffer, so it is put back to the start of
    // the copy, type word included.
    context->data_ = context->buffer_start;
    if (status) return status;

    for (;;) {
        status = cursor.fetch(&cursor, false, &bytes, &length, &data_type);
        if (status) {
            cursor.release(&cursor);
            // Running out of values is the normal end of the loop. Other codes are real failures
            // and are passed on, with the items and nodes loaded so far left in the context.
            return status == kItemNotFound ? kOK : status;
        }
        status = TakeItemValue(walk, context, bytes, length, false);
        cursor.release(&cursor);
        if (status) {
            if (debug_level >= 3) AddInLogMessageText("SBR - Out 4", 0);
            return status;
        }
        if (!raw) status = WalkItemRecords(walk, context, true);
        context->data_ = context->buffer_start;
        // A later item whose walk stopped at an unreadable header counts as finished, so the
        // values behind it are still loaded.
        if (status == kItemNotFound) status = kOK;
        if (status) return status;
    }
}

STATUS StoreRecords(OrvekRTItem* object, DWORD strip_envelopes, DWORD client_preference, DWORD text_payloads,
                    DWORD entity_text, body_context* context, value_cursor& cursor) {
    rtitem_fields* item = ItemFields(object);
    // Checked before the walk is set up, since the text path and the MIME test use item->internal
    // and the allocations need the session.
    if (!item || !item->session || !item->internal || !context) return kBadArgument;
    load_walk walk{};
    walk.session = item->session;
    walk.item = item;
    walk.strip_envelopes = strip_envelopes;
    walk.client_preference = client_preference;
    walk.text_payloads = text_payloads;
    walk.entity_text = entity_text;
    walk.context = context;
    walk.conversion.item = object;
    walk.slot_facts = RecordSlotFacts();
    STATUS status = LoadValues(walk, context, cursor);
    // Done whether or not the load succeeded. The nodes hold their own copies of converted
    // records, so nothing in the chain points into this scratch.
    FreeConversion(&walk.conversion);
    if (debug_level >= 3)
        AddInLogMessageText("SBR - Step 35 (Out): Remaining length=%ld record_length=%ld record_type=%ld", 0,
                            (long)context->remaining_length, (long)context->record_length,
                            (long)context->record_type);
    return status;
}

}  // namespace

STATUS GetBodyRecord(const char* record, DWORD* length, WORD* signature) {
    /* No header is longer than the long form: the view never passes it. */
    return GetBodyRecordIn(record, ODS_LSIG_SIZE, length, signature);
}

STATUS GetBodyRecordIn(const char* record, DWORD available, DWORD* length, WORD* signature) {
    // Null arguments give the same code as an unreadable header, so callers see one kind of end.
    if (!record || !length || !signature) return kItemNotFound;
    ByteView header(record, available);
    WORD word = 0;
    // The form decides how many bytes must be present. With 4 bytes available a word header can be
    // read, but a first word with a zero high byte needs 6 and is refused.
    if (header.U16(0, &word) != kOK || !header.Has(0, HeaderSize(word))) return kItemNotFound;
    BYTE high = (BYTE)(word >> 8);
    DWORD record_length;
    WORD record_type;
    if (high == 0x00) {
        record_length = header.U32Or(2, 0);
        record_type = word;
    } else if (high == 0xFF) {
        record_length = header.U16Or(2, 0);
        record_type = word;
    } else {
        record_length = high;
        record_type = (WORD)(word & 0xFF);
    }
    // A length of 0 would keep a walk on the same spot forever, and type 0 names no record, so
    // both end the walk.
    if (record_length == 0 || record_type == 0) {
        if (debug_level >= 3)
            AddInLogMessageText("GSBR - Error: record_length=%ld record_type=%ld", 0, (long)record_length,
                                (long)record_type);
        return kItemNotFound;
    }
    if (record_length > RECORD_CUT_LENGTH) {
        if (debug_level >= 2)
            AddInLogMessageText("GSBR - Error: record_length=%ld record_type=%ld", 0, (long)record_length,
                                (long)record_type);
        // A record over RECORD_CUT_LENGTH but within RECORD_LOAD_LIMIT keeps its full length and
        // returns kOK. Beyond the limit the cut length is reported with kRecordCut, and the
        // outputs are filled in that case too.
        if (record_length > RECORD_LOAD_LIMIT) {
            AddInLogMessageText("Truncating record of type %ld greater than 64K in size to %ld bytes ", 0,
                                (long)record_type, (long)RECORD_CUT_LENGTH);
            *length = RECORD_CUT_LENGTH;
            *signature = record_type;
            return kRecordCut;
        }
    }
    *length = record_length;
    *signature = record_type;
    return kOK;
}

STATUS StoreBodyRecords_OneCDRecord(char* record, WORD signature, DWORD length, void* walk_context) {
    load_walk* walk = static_cast<load_walk*>(walk_context);
    if (!walk || !walk->context || !record) return kBadArgument;
    body_context* context = walk->context;
    // Counted before a record can be dropped, so the item's first and last record numbers refer to
    // stored records as well as skipped ones.
    walk->counter += 1;
    body_item* entry = context->current_body_item;
    if (entry) {
        if (entry->first_record == 0) entry->first_record = walk->counter;
        entry->last_record = walk->counter;
    }
    DWORD canonical_length = length;
    // Taken from the stored length and not from the host length, which conversion may change. The
    // read position must advance by what the value really holds.
    DWORD step = canonical_length + (canonical_length & 1);
    /* Position of the record in its item value, type word included. */
    DWORD position = (DWORD)(record - context->buffer_start);

    char* host = record;
    DWORD host_length = length;
    /* A record that reads the same in both forms is copied from the value
     * as it is; the others through the converter's scratch. */
    STATUS status =
        (walk->slot_facts ? SavedAsItIs(walk->slot_facts, signature, length) : SavedAsItIs(signature, length))
            ? kOK
            : ConvertRecordForm(&walk->conversion, true, record, signature, &host, &host_length);
    // No node is made, but the read position still moves on and kOK is returned, so one broken
    // record does not cost the rest of the item.
    if (status == kBrokenStructure) {
        /* Shorter than the fixed part of its signature: nothing of it can be read. */
        AddInLogMessageText("%s: Invalid rich text record #%ld of length %ld in NoteID=%ld", kBadArgument,
                            ProductName(walk->session), (long)LastSequence(*walk), (long)length,
                            (long)walk->item->note_id);
        context->data_ += step;
        return kOK;
    }
    if (status) {
        AddInLogMessageText("Out of memory allocating %ld bytes of record %ld of record type %d at %d in %s",
                            kNoMemory, (long)length, (long)walk->counter, (int)signature, __LINE__,
                            OrvekBaseName(__FILE__));
        return kNoMemory;
    }

    // Begin and end records carry the signature they enclose at offset 4, behind the 2-byte header
    // and the version. Those around text, and colour records, are left out of the chain without
    // leaving a gap in its sequence numbers.
    if (walk->strip_envelopes) {
        bool text_envelope = (signature == SIG_CD_BEGIN || signature == SIG_CD_END) &&
                             ByteView(host, host_length).U16Or(4, 0) == SIG_CD_TEXT;
        if (text_envelope || signature == SIG_CD_COLOR) {
            if (debug_level >= 4) AddInLogMessageText("SBR_1 - Step 3", 0);
            context->data_ += step;
            return kOK;
        }
    }

    // One zero byte is kept behind the record, so text at its end is terminated. Paragraph
    // definitions and references get at least the template's size, while record_length still tells
    // the true length.
    DWORD size = host_length + 1;
    if ((signature == SIG_CD_PABDEFINITION || signature == SIG_CD_PABREFERENCE) &&
        size < PABDEF_TEMPLATE_SIZE)
        size = PABDEF_TEMPLATE_SIZE;
    /* The record's bytes lie in the node's own block, zero-filled behind the record. */
    record_storage* node = NewRecordNode(size);
    char* data = node ? reinterpret_cast<char*>(node + 1) : nullptr;
    if (!node) {
        /* Short of room for both at once: the node and its bytes apart, so
         * that the one refused is the one the log names. */
        node = NewRecordNode(0);
        if (!node) {
            AddInLogMessageText(walk->last_node ? "Out of memory at CDR4164" : "Out of memory at CDR4150",
                                kNoMemory);
            return kNoMemory;
        }
        data = NewRecordData(size);
        if (!data) {
            DeleteRecordNode(node);
            AddInLogMessageText(
                "Out of memory allocating %ld bytes of record %ld of record type %d at %d in %s", kNoMemory,
                (long)size, (long)(LastSequence(*walk) + 1), (int)signature, __LINE__,
                OrvekBaseName(__FILE__));
            return kNoMemory;
        }
    }
    // The bytes must be copied now, because host may point into the converter's scratch, which
    // serves other records too.
    std::memcpy(data, host, host_length);
    if (size - host_length == 1)
        data[host_length] = 0;
    else
        std::memset(data + host_length, 0, size - host_length);
    node->data = data;
    node->flags = RECORD_OWNS_DATA;
    node->record_type = signature;
    node->record_length = host_length;
    // Sequence numbers start at 1 and have no gaps. If the third record is skipped, the fourth has
    // counter 4 but sequence 3.
    if (!walk->last_node) {
        node->sequence = 1;
        /* A reused context keeps nothing from before (StoreItemsAndRecords). */
        context->first_node = node;
    } else {
        node->sequence = walk->last_node->sequence + 1;
        walk->last_node->InsertRecordAfter(node);
    }
    walk->last_node = node;
    context->last_node = node;
    if (debug_level >= 4)
        AddInLogMessageText("SBR_1 - Step 8 #%ld Ctx_->record_->record_length=%ld record_length=%ld", 0,
                            (long)node->sequence, (long)node->record_length, (long)canonical_length);

    // The node is already in the chain at this point. A return for lack of memory below leaves it
    // there, where it is released with the context.
    switch (signature) {
        case SIG_CD_TEXT:
            if (host_length < 8) break;
            if (walk->entity_text) {
                if (!EntityTextPayload(*walk, node)) return kNoMemory;
            } else if (walk->text_payloads) {
                text_payload* payload = NewPayload<text_payload>();
                if (payload) {
                    // Points into the node's own data, so it lasts as long as the node. Failing to
                    // get this payload is not an error; the node simply has none.
                    payload->text = node->data + 8;
                    payload->length = (WORD)(host_length - 8);
                    node->payload = payload;
                }
                if (debug_level >= 4) AddInLogMessageText("SBR_1 - Step 13", 0);
            }
            break;
        case SIG_CD_GRAPHIC: {
            graphic_payload* payload = NewPayload<graphic_payload>();
            if (!payload) {
                AddInLogMessageText("Out of memory at %d in CDR", kNoMemory, __LINE__);
                return kNoMemory;
            }
            WORD item_number = entry ? entry->item_number : 0;
            // The record ends flush with its value, so what follows it lies in the next one. With
            // position 2, length 28 and size 30 the sum meets the size, and the item number goes
            // up by one.
            if (entry && position + canonical_length == entry->size) {
                WORD fixed = NonCanonicalLength(signature, (WORD)host_length);
                payload->offset = 2 + fixed + (fixed & 1);
                payload->item_number = (WORD)(item_number + 1);
            } else {
                /* Where what follows the record is stored in the item value:
                 * the server finds the picture's header there. (The chain's
                 * host lengths are not the stored ones.) */
                payload->offset = position + step;
                payload->item_number = item_number;
            }
            node->payload = payload;
            break;
        }
        case SIG_CD_BITMAPHEADER: {
            graphic_payload* payload = NewPayload<graphic_payload>();
            if (!payload) {
                AddInLogMessageText("Out of memory at CDR4380", kNoMemory);
                return kNoMemory;
            }
            // Here the offset is that of the record itself, unlike the graphic record, which
            // points at what comes behind it.
            payload->offset = position;
            payload->item_number = entry ? entry->item_number : 0;
            node->payload = payload;
            break;
        }
        case SIG_CD_PRETABLEBEGIN:
            walk->pending_pre_table = node;
            break;
        case SIG_CD_TABLEBEGIN:
        case SIG_CD_NESTEDTABLEBEGIN: {
            // The arrays have ten entries, so the depth stops at 10 to keep the index within them.
            if (walk->depth < 10) walk->depth += 1;
            walk->table_begin[walk->depth - 1] = node;
            walk->pre_table[walk->depth - 1] = walk->pending_pre_table;
            // Cleared once taken, so that a following table without a pre-table record does not
            // inherit this one.
            walk->pending_pre_table = nullptr;
            node->payload = NewPayload<table_payload>();
            break;
        }
        case SIG_CD_TABLEEND:
        case SIG_CD_NESTEDTABLEEND:
            // An end record without an open table is ignored; otherwise the unsigned depth would
            // wrap below zero.
            if (walk->depth) {
                walk->table_begin[walk->depth - 1] = nullptr;
                walk->pre_table[walk->depth - 1] = nullptr;
                walk->pending_pre_table = nullptr;
                walk->depth -= 1;
            }
            break;
        case SIG_CD_TABLECELL:
        case SIG_CD_NESTEDTABLECELL:
            if (walk->depth) {
                record_storage* table = walk->table_begin[walk->depth - 1];
                cell_payload* payload = NewPayload<cell_payload>();
                if (payload) {
                    payload->pre_table = walk->pre_table[walk->depth - 1];
                    payload->table_begin = table;
                    node->payload = payload;
                }
                /* Row and column are the two bytes after the byte-form header. */
                ByteView cell(host, host_length);
                // The table's payload may be missing for lack of memory and the cell may be cut
                // short. In both cases the table's size just stays as it was.
                if (table && table->payload && cell.Has(2, 2)) {
                    table_payload* size_of_table = static_cast<table_payload*>(table->payload);
                    BYTE row = cell.U8Or(2, 0);
                    BYTE column = cell.U8Or(3, 0);
                    // The row count follows the latest cell, which relies on cells coming in row
                    // order, while the column count keeps the maximum. Cells (0,0), (0,1) and
                    // (1,0) give 2 rows and 2 columns.
                    size_of_table->rows = (WORD)(row + 1);
                    if (size_of_table->columns < column + 1) size_of_table->columns = (WORD)(column + 1);
                }
            } else {
                // A cell outside a table gets no payload, and a nested one is typed as a plain
                // cell. Only the node's type changes, not the bytes of the record.
                node->record_type = SIG_CD_TABLECELL;
            }
            break;
        default:
            break;
    }
    context->data_ += step;
    return kOK;
}

STATUS StoreBodyRecords(OrvekRTItem* item, DWORD strip_envelopes, DWORD client_preference,
                        DWORD text_payloads, DWORD entity_text, body_context* context) {
    if (!context || !context->item_name || !*context->item_name) return kBadArgument;
    // Lives on the stack for the length of the load. The note handle and item name must already be
    // set in the context, because the fetch functions read them there.
    note_items items{context, false};
    value_cursor cursor{NoteFetch, NoteRelease, NoteToText, &items};
    return StoreRecords(item, strip_envelopes, client_preference, text_payloads, entity_text, context,
                        cursor);
}

STATUS StoreBodyRecordsFromValues(OrvekRTItem* item, DWORD strip_envelopes, DWORD text_payloads,
                                  DWORD entity_text, const body_value* values, WORD count,
                                  body_context* context) {
    // Null values with a count of 0 are allowed and load as an empty chain.
    if (!values && count) return kBadArgument;
    memory_values state{values, count, 0};
    value_cursor cursor{MemoryFetch, MemoryRelease, MemoryToText, &state};
    rtitem_fields* fields = ItemFields(item);
    // An item without internals gets 0 here only to avoid reading through null; StoreRecords then
    // refuses it.
    DWORD preference = fields && fields->internal ? fields->internal->client_preference : 0;
    return StoreRecords(item, strip_envelopes, preference, text_payloads, entity_text, context, cursor);
}

body_context* StoreItemsAndRecords(OrvekRTItem* object, DWORD strip_envelopes, DWORD client_preference,
                                   body_context* context, DWORD text_payloads, DWORD entity_text,
                                   NOTEHANDLE note, const char* item_name) {
    rtitem_fields* item = ItemFields(object);
    if (!item || !item->session || !item->internal) return nullptr;
    if (debug_level >= 3) AddInLogMessageText("SIAR - IN", 0);
    // A note that is passed in needs its own item name. Without a note, both handle and name come
    // from the object, and a name that was passed in is ignored.
    if (note) {
        if (!item_name || !*item_name) return nullptr;
    } else {
        note = item->note_handle;
        item_name = item->field_name;
        if (!note || !item_name || !*item_name) return nullptr;
    }
    if (debug_level >= 3) AddInLogMessageText("SIAR - Step 1", 0);
    if (context) {
        /* Whatever the context still held would be cut off from the new chain. */
        CleanupBodyContext(item->session, context);
    } else {
        context = NewBodyContext(item->session);
        if (!context) return nullptr;
    }
    context->note_handle = note;
    // The pointer is stored and not the text, so the name must stay valid for as long as the
    // context uses it.
    context->item_name = item_name;
    if (debug_level >= 3) AddInLogMessageText("SIAR - Step 2", 0);
    // A failed load still returns the context, with the nodes stored up to then. Callers have to
    // check load_status, as null only reports unusable arguments or a context that could not be
    // made.
    context->load_status =
        StoreBodyRecords(object, strip_envelopes, client_preference, text_payloads, entity_text, context);
    if (debug_level >= 3) {
        AddInLogMessageText("SIAR - Step 3", 0);
        AddInLogMessageText("SIAR - Step 4", 0);
        AddInLogMessageText("SIAR - OUT", 0);
    }
    return context;
}

STATUS WalkBodyItems(LSXLsiSession* session, NOTEHANDLE note, const char* item_name,
                     OneCDRecordCallback walker, void* walker_context) {
    if (!note || !item_name || !*item_name || !walker) return kBadArgument;
    WORD name_length = (WORD)std::strlen(item_name);
    BLOCKID item_block{}, value_block{}, prev_block{};
    WORD data_type = 0;
    DWORD value_length = 0;
    STATUS status =
        NSFItemInfo(note, item_name, name_length, &item_block, &data_type, &value_block, &value_length);
    while (status == 0 || ERR(status) == kItemNextWarning) {
        // An item of another type ends the whole walk with an error, even after earlier items have
        // been walked.
        if (data_type != TYPE_COMPOSITE) return kBadArgument;
        const char* value = static_cast<const char*>(OSLockBlock(value_block));
        if (!value) return kNoMemory;
        char* copy = const_cast<char*>(value);
        // With a session the walker works on a private copy and the note's block is unlocked
        // before the first call. Without one it gets the locked value itself, so whatever it
        // writes goes into the note's own data.
        if (session) {
            copy = static_cast<char*>(ORVEK_ALLOC(session, value_length < 2 ? 2 : value_length, FALSE));
            if (copy && value_length) std::memcpy(copy, value, value_length);
            // Unlocked before the copy is checked, so running out of memory does not leave the
            // block locked.
            OSUnlockBlock(value_block);
            if (!copy) return kNoMemory;
        }

        STATUS walk_status = kOK;
        // Below 4 bytes there is no room for the type word and the shortest header.
        if (value_length >= 4) {
            const char* position = copy + 2;
            DWORD remaining = value_length - 2;
            DWORD length = 0;
            WORD signature = 0;
            walk_status = GetBodyRecordIn(position, remaining, &length, &signature);
            while (walk_status == 0 && remaining > 0) {
                if (length > remaining || length < 2 ||
                    length < HeaderSize(ByteView(position, remaining).U16Or(0, 0)))
                    break; /* a damaged record ends its item */
                walk_status = walker(const_cast<char*>(position), signature, length, walker_context);
                if (walk_status) break;
                DWORD step = length + (length & 1);
                position += step > remaining ? remaining : step;
                remaining = step > remaining ? 0 : remaining - step;
                if (remaining < 2) break;
                walk_status = GetBodyRecordIn(position, remaining, &length, &signature);
            }
            // An unreadable header ends this item only. The same holds for a walker that returns
            // kItemNotFound: the rest of the item is skipped and the next one is walked.
            if (walk_status == kItemNotFound) walk_status = kOK;
        }
        if (session)
            ORVEK_FREE(session, copy);
        else
            OSUnlockBlock(value_block);
        // Tested after the value has been released, so a walker can stop the walk with its own
        // status without leaking the copy or the lock.
        if (walk_status) return walk_status;
        // Copied because the next call writes item_block while it still needs the previous item.
        prev_block = item_block;
        status = NSFItemInfoNext(note, prev_block, item_name, name_length, &item_block, &data_type,
                                 &value_block, &value_length);
    }
    // Reaching the last item is success, and so is a note that has no item of this name.
    return ERR(status) == kItemNotFound ? kOK : ERR(status);
}

WORD GetFieldDatatype(NOTEHANDLE note, const char* item_name) {
    if (!note || !item_name) return 0;
    WORD data_type = 0;
    STATUS status =
        NSFItemInfo(note, item_name, (WORD)std::strlen(item_name), nullptr, &data_type, nullptr, nullptr);
    // 0 stands for no type, the same answer that a missing note or name gets above. Only the first
    // item of the name is looked at.
    return status ? 0 : data_type;
}
