/* One property of objects inside a chunk written by rewriting their
 * records: section titles (8), the first anchor's name (17), the first
 * action hotspot's formula (21), button texts (23) and target frames (44). */
#include <string.h>

#include <new>

#include <vadav/cdrecords.h>

#include "base/heap.h"
#include "base/bytes.h"
#include "chunk/chunkdef.h"
#include "chunk/engine.h"
#include "chunk/vocabulary.h"
#include "session/session.h"

namespace {

// Each code is the one object_readers.cpp uses for reading the same property, plus one: 7 reads a
// section title and 8 writes it.
constexpr WORD kSectionTitle = 8, kAnchorText = 17, kActionFormula = 21, kButtonText = 23, kTargetFrame = 44;
constexpr DWORD kBarColourPresent = 0x04000000;
constexpr size_t kAnchorFixed = 12, kAnchorTextMax = 4095, kButtonFixed = 16, kHotspotFixed = 16,
                 kTargetFixed = 12;
constexpr DWORD kHotspotFormula = 0x10;

// Rounds up to the next even number, as 13 to 14, and leaves even numbers as they are.
size_t Even(size_t n) { return (n + 1) & ~size_t(1); }

/* A zeroed replacement of `size` bytes that the frame frees. */
BYTE* Replacement(record_out* out, size_t size) {
    // The zero fill matters to the callers: terminators, padding bytes and fields they do not set
    // are taken from it. A null return means no memory, and a block held from before is released.
    out->block.reset(new (kCounted) BYTE[size]());
    return out->block.get();
}

/* The value text: operand2 bytes of the first text, cut at its end. */
size_t ValueLength(const chunkproc_info* s) {
    return s->text_operand1 ? strnlen(s->text_operand1, s->operand2) : 0;
}
// Never null, so it can go to memcpy also when the length is 0.
const char* Value(const chunkproc_info* s) { return s->text_operand1 ? s->text_operand1 : ""; }

// Does not look at done_once, so every bar of the chunk gets the title. The fixed part, with the
// flags and the optional colour, is kept from the old record.
STATUS SectionTitle(const char* record, WORD signature, DWORD length, chunkproc_info* s, record_out* out) {
    if (signature != SIG_CD_BAR) return 0;
    ByteView r(record, length);
    const size_t fixed = (r.U32Or(4, 0) & kBarColourPresent) ? 14 : 12;
    if (length < fixed) return 0;
    const size_t n = ValueLength(s);
    // Counts the title, its NUL and padding: 12 fixed bytes and 5 characters give 18. The record
    // length field is a WORD, hence the limit that follows.
    const size_t total = Even(fixed + n + 1);
    if (total > 0xFFFF) return kValueTooBig;
    BYTE* b = Replacement(out, total);
    if (!b) return kNoMemory;
    memcpy(b, record, fixed);
    StoreU16(b + 2, WORD(total));
    memcpy(b + fixed, Value(s), n);
    out->data = b;
    out->length = DWORD(total);
    MarkItemModified(s);
    return 0;
}

STATUS ButtonText(const char* record, WORD signature, DWORD length, chunkproc_info* s, record_out* out) {
    if (signature != SIG_CD_BUTTON || length < kButtonFixed) return 0;
    const size_t n = ValueLength(s);
    if (kButtonFixed + n > 0xFFFF) return kValueTooBig;
    // The block is rounded up but the lengths reported are not: a 5-character text gives a length
    // of 21 in a block of 22, so the padding byte exists and is zero.
    BYTE* b = Replacement(out, Even(kButtonFixed + n));
    if (!b) return kNoMemory;
    memcpy(b, record, kButtonFixed);
    StoreU16(b + 2, WORD(kButtonFixed + n));
    memcpy(b + kButtonFixed, Value(s), n);
    out->data = b;
    out->length = DWORD(kButtonFixed + n);
    MarkItemModified(s);
    return 0;
}

STATUS AnchorText(const char* record, WORD signature, DWORD length, chunkproc_info* s, record_out* out) {
    if (s->done_once || signature != SIG_CD_ANCHOR || length < kAnchorFixed) return 0;
    /* The name must leave room for its terminator in the scratch record. */
    size_t n = s->text_operand1 ? strlen(s->text_operand1) : 0;
    // With this cut the largest record is 12 + 4095 rounded up to 4108, which fits both the block
    // and the WORD length, so no size check is needed as in ButtonText.
    if (n > kAnchorTextMax) n = kAnchorTextMax;
    BYTE* b = Replacement(out, kAnchorFixed + kAnchorTextMax + 2);
    if (!b) return kNoMemory;
    memcpy(b, record, kAnchorFixed);
    // The name length is stored exact, while the record length at 2 includes the padding.
    StoreU16(b + 4, WORD(n));
    memcpy(b + kAnchorFixed, Value(s), n);
    const size_t total = Even(kAnchorFixed + n);
    StoreU16(b + 2, WORD(total));
    out->data = b;
    out->length = DWORD(total);
    s->done_once = 1;
    MarkItemModified(s);
    return 0;
}

STATUS ActionFormula(char* record, WORD signature, DWORD length, chunkproc_info* s, record_out* out) {
    if (s->done_once || (signature != SIG_CD_HOTSPOTBEGIN && signature != SIG_CD_V4HOTSPOTBEGIN)) return 0;
    ByteView r(record, length);
    if (!r.Has(0, kHotspotFixed)) return 0;
    // The same test as the reader's for operation 20, so the formula written goes to a hotspot
    // that the reader would pick.
    if (r.U16Or(4, 0) != 3 && !(r.U32Or(8, 0) & kHotspotFormula)) return 0;
    const size_t n = s->session->scratch_length;
    /* No compiled formula: the hotspot keeps its own. */
    if (!n) return kBadArgument;
    const size_t old = r.U16Or(12, 0);
    // A formula of equal length is overwritten inside the record, and out stays untouched. Any
    // other length needs a new record, in which both the record length at 2 and the formula length
    // at 12 change.
    if (n == old && r.Has(kHotspotFixed, n)) {
        memcpy(record + kHotspotFixed, s->session->scratch, n);
    } else {
        const size_t total = Even(kHotspotFixed + n);
        if (total > 0xFFFF) return kValueTooBig;
        BYTE* b = Replacement(out, total);
        if (!b) return kNoMemory;
        memcpy(b, record, kHotspotFixed);
        StoreU16(b + 2, WORD(total));
        StoreU16(b + 12, WORD(n));
        memcpy(b + kHotspotFixed, s->session->scratch, n);
        out->data = b;
        out->length = DWORD(total);
    }
    s->done_once = 1;
    MarkItemModified(s);
    return 0;
}

// True when this record closes the clause's target, which is the last place where TargetFrame can
// still add a target record. Without a clause or a table row for its type the answer is false.
bool EndsTarget(const char* record, WORD signature, DWORD length, const chunkproc_info* s) {
    const chunkdef_info* clause = TargetClause(s);
    const target_parameter* row = clause ? TargetParameters(clause->target_type) : nullptr;
    if (!row) return false;
    // An end record names at offset 4 the signature it closes, so a terminator matches either the
    // record itself or what it ends.
    const WORD ended = signature == SIG_CD_END ? ByteView(record, length).U16Or(4, 0) : 0;
    for (WORD t : row->terminators) {
        // The terminator list ends at its first zero entry.
        if (!t) break;
        if (t == signature || (ended && t == ended)) return true;
    }
    return false;
}

STATUS TargetFrame(char* record, WORD signature, DWORD length, chunkproc_info* s, record_out* out) {
    const size_t n = ValueLength(s);
    if (kTargetFixed + n > 0xFFFF) return kValueTooBig;
    // Each target record in the chunk is changed, even after done_once is set. The flag here only
    // keeps a second record from being added at the end.
    if (signature == SIG_CD_TARGET) {
        ByteView r(record, length);
        if (!r.Has(0, kTargetFixed)) return 0;
        if (r.U16Or(4, 0) == n && length >= kTargetFixed + n) {
            StoreU16(record + 2, WORD(kTargetFixed + n));
            memcpy(record + kTargetFixed, Value(s), n);
            // When the record is longer than the fixed part and the name, the first byte behind
            // the name is cleared, so no old character remains there.
            if (kTargetFixed + n < length) record[kTargetFixed + n] = 0;
        } else {
            BYTE* b = Replacement(out, Even(kTargetFixed + n));
            if (!b) return kNoMemory;
            memcpy(b, record, kTargetFixed);
            StoreU16(b + 2, WORD(kTargetFixed + n));
            StoreU16(b + 4, WORD(n));
            memcpy(b + kTargetFixed, Value(s), n);
            out->data = b;
            out->length = DWORD(kTargetFixed + n);
        }
        MarkItemModified(s);
        s->done_once = 1;
        return 0;
    }
    // Reached with a record that is no target. If the target ends without one having been changed
    // or added, a new record is written ahead of the ending one.
    if (s->done_once || !EndsTarget(record, signature, length, s)) return 0;
    BYTE* b = Replacement(out, Even(kTargetFixed + n));
    if (!b) return kNoMemory;
    StoreU16(b, SIG_CD_TARGET);
    StoreU16(b + 2, WORD(kTargetFixed + n));
    StoreU16(b + 4, WORD(n));
    memcpy(b + kTargetFixed, Value(s), n);
    // Written straight to the output because it is an additional record. out->data stays unset and
    // the block is released, so the ending record is not replaced by it.
    STATUS status = CopyCDUpdated(b, SIG_CD_TARGET, DWORD(kTargetFixed + n), &s->generation);
    out->block.reset();
    if (status) return status;
    s->done_once = 1;
    MarkItemModified(s);
    return 0;
}

}  // namespace

bool ObjectWriterOperation(WORD operation) {
    return operation == kSectionTitle || operation == kAnchorText || operation == kActionFormula ||
           operation == kButtonText || operation == kTargetFrame;
}

// Only the formula operation reports that nothing matched; the other writers return 0 without
// having changed a record.
STATUS ObjectWriterOutcome(const chunkproc_info* s) {
    /* A formula with no action hotspot to take it is work refused, not done. */
    if (s->operation == kActionFormula && !s->done_once) return kNotFound;
    return 0;
}

// The record is not const because ActionFormula and TargetFrame change it in place when the new
// value has the old length. Otherwise the new record is handed back through out.
STATUS ObjectWriterRecord(char* record, WORD signature, DWORD length, chunkproc_info* s, record_out* out) {
    switch (s->operation) {
        case kSectionTitle:
            return SectionTitle(record, signature, length, s, out);
        case kAnchorText:
            return AnchorText(record, signature, length, s, out);
        case kActionFormula:
            return ActionFormula(record, signature, length, s, out);
        case kButtonText:
            return ButtonText(record, signature, length, s, out);
        case kTargetFrame:
            return TargetFrame(record, signature, length, s, out);
        default:
            return 0;
    }
}
