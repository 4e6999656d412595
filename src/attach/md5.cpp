/* MD5 (RFC 1321): the block transform, incremental feeding and finalisation,
 * and the one-shot digests over buffers and CD image data. */
#include "attach/md5.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <new>
#include <string>

#include <vadav/env.h>

#include "attach/attach_internal.h"
#include "attach/base64.h"
#include "base/heap.h"
#include "base/bytes.h"
#include "base/status.h"
#include "records/records.h"

namespace {

// One additive constant per step, used in order by the step number i in Transform; changing or
// reordering an entry changes every digest.
const DWORD md5_k[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Left-rotation counts per step, four to a round and repeated four times. They run from 4 to 23,
// which keeps both shifts in Rotate inside 1 to 31.
const BYTE md5_r[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                        5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                        4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                        6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

struct Words {
    // The MD5 starting values. A plain Words h starts a new message, while Words h{a, b, c, d}
    // replaces them all to resume one whose state was saved.
    DWORD a = 0x67452301, b = 0xefcdab89, c = 0x98badcfe, d = 0x10325476;
};

// n must lie between 1 and 31: with 0 the right shift would be by 32, which is undefined for a
// 32-bit value.
inline DWORD Rotate(DWORD x, int n) { return (x << n) | (x >> (32 - n)); }

// Folds exactly 64 readable bytes into h. The steps work on copies, and h changes only at the end,
// when the result is added to the old value.
void Transform(Words& h, const BYTE* block) {
    DWORD m[16];
    for (int i = 0; i < 16; ++i) m[i] = LoadU32(block + i * 4); /* a block is 64 bytes */
    DWORD a = h.a, b = h.b, c = h.c, d = h.d;
    for (int i = 0; i < 64; ++i) {
        DWORD f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            // Each round reads the sixteen words in its own order: here i = 16 gives 81 % 16 = 1
            // and i = 17 gives 6.
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            // Starts at word 5 (i = 32: 101 % 16) and goes on by 3, so 8 comes next.
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            // Starts at word 0 (i = 48: 336 % 16) and goes on by 7.
            g = (7 * i) % 16;
        }
        // The order of these moves matters: d is saved before c overwrites it, c takes b before b
        // changes, and a is still the old value when b is computed.
        DWORD t = d;
        d = c;
        c = b;
        b = b + Rotate(a + f + md5_k[i] + m[g], md5_r[i]);
        a = t;
    }
    h.a += a;
    h.b += b;
    h.c += c;
    h.d += d;
}

void WriteDigest(const Words& h, char* digest) {
    // Each word is printed low byte first, so 0x67452301 comes out as "01234567". Every snprintf
    // also writes a NUL that the next pair overwrites; the last one lands at index 32, hence the
    // 33-character buffer.
    const DWORD words[4] = {h.a, h.b, h.c, h.d};
    for (int w = 0; w < 4; ++w)
        for (int i = 0; i < 4; ++i)
            snprintf(digest + w * 8 + i * 2, 3, "%2.2x", unsigned((words[w] >> (8 * i)) & 0xFF));
}

/* Padding geometry of a message of total bytes. */
struct Tail {
    DWORD padded;    /* position of the 64-bit length: > total, = 56 mod 64 */
    DWORD tailCount; /* message bytes in the final blocks */
    // A multiple of 64: the bytes before it form whole blocks that can be hashed without padding.
    DWORD tailStart;
    // From 1 to 64, the 0x80 byte included; the 8 length bytes are not counted.
    DWORD padCount;
};

// Works out where the padding goes. 3 bytes give padded 56, tailCount 3 and padCount 53, one final
// block. 56 bytes leave no room for the 0x80 byte before position 56, so padded becomes 120 and
// padCount 64, two final blocks. 64 bytes give tailCount 0, tailStart 64 and padCount 56.
Tail TailOf(DWORD total) {
    Tail t;
    // Computed in 64 bits so that the comparison and the subtraction for padCount stay right when
    // total is close to the DWORD limit.
    uint64_t padded = (uint64_t(total) / 64) * 64 + 56;
    if (padded <= total) padded += 64;
    t.padded = DWORD(padded);
    t.tailCount = total % 64;
    t.tailStart = total - t.tailCount;
    t.padCount = DWORD(padded - total);
    return t;
}

/* The final one or two blocks: tail bytes, 0x80, zeros, bit length. */
std::unique_ptr<BYTE[]> BuildFinal(const BYTE* tail, const Tail& t, DWORD total) {
    // Only the first tailCount + padCount + 8 bytes are hashed, which is 64 or 128; the rest of
    // the 72 is spare room.
    DWORD size = t.tailCount + t.padCount + 72;
    // The trailing parentheses zero the buffer, and that supplies the zero padding, which is not
    // written anywhere else.
    std::unique_ptr<BYTE[]> buffer(new (kCounted) BYTE[size]());
    if (!buffer) return nullptr;
    if (t.tailCount) memcpy(buffer.get(), tail, t.tailCount);
    // padCount is at least 1, so this byte cannot fall on the length field.
    buffer[t.tailCount] = 0x80;
    // Widened before multiplying: from 0x20000000 bytes on, the bit count no longer fits 32 bits.
    // It is stored low byte first.
    uint64_t bits = uint64_t(total) * 8;
    for (int i = 0; i < 8; ++i) buffer[t.tailCount + t.padCount + i] = BYTE(bits >> (8 * i));
    return buffer;
}

// Can run twice on one state, since the pointers are nulled after the delete. That does happen:
// MD5HashFromCDStorage holds a guard on the same state for which MD5HashFinalize makes its own.
void ReleaseParse(MD5HashState* state) {
    delete[] state->leftover;
    state->leftover = nullptr;
    state->leftoverCount = 0;
    delete[] state->groupLengths;
    state->groupLengths = nullptr;
}

/* Gives a state's parse buffers back however the digest ends. */
class ParseRelease {
public:
    explicit ParseRelease(MD5HashState* state) : state_(state) {}
    ~ParseRelease() { ReleaseParse(state_); }
    // Not copyable, so a guard cannot be duplicated by accident; it borrows the state, which must
    // outlive it.
    ParseRelease(const ParseRelease&) = delete;
    ParseRelease& operator=(const ParseRelease&) = delete;

private:
    MD5HashState* state_;
};

}  // namespace

// Clears the whole state without freeing anything, so it is meant for a fresh state or one whose
// parse buffers are already released. Settings such as headerPending have to be made after this
// call.
STATUS MD5HashPrepare(MD5HashState* state) {
    if (!state) return kBadArgument;
    memset(state, 0, sizeof *state);
    Words w;
    state->a = w.a;
    state->b = w.b;
    state->c = w.c;
    state->d = w.d;
    return kOK;
}

// Collects bytes in block and transforms each time 64 are there, so the portions may be cut
// anywhere. With 60 bytes buffered, a portion of 10 gives 4 to complete the block and leaves 6
// buffered. A null data pointer is accepted only with length 0.
STATUS MD5HashProcessPartial(MD5HashState* state, const void* data, DWORD length) {
    if (!state || (!data && length)) return kBadArgument;
    const BYTE* p = static_cast<const BYTE*>(data);
    // Finalisation derives the tail and the bit length from total alone, so it must count every
    // byte that goes into block.
    state->total += length;
    while (length > 0) {
        DWORD take = 64 - state->buffered;
        if (take > length) take = length;
        memcpy(state->block + state->buffered, p, take);
        state->buffered += take;
        p += take;
        length -= take;
        // A full block is hashed at once, so buffered is below 64 between calls and equals total %
        // 64.
        if (state->buffered == 64) {
            Words h{state->a, state->b, state->c, state->d};
            Transform(h, state->block);
            state->a = h.a;
            state->b = h.b;
            state->c = h.c;
            state->d = h.d;
            state->processed += 64;
            state->buffered = 0;
            memset(state->block, 0, sizeof state->block);
        }
    }
    return kOK;
}

// Pads and hashes what is still in block, then writes the text. The chaining words are overwritten
// with the final ones, so the state must be prepared again before it takes another message.
STATUS MD5HashFinalize(MD5HashState* state, char* digest) {
    if (!state || !digest) return kBadArgument;
    Tail t = TailOf(state->total);
    state->paddedLength = t.padded;
    state->padCount = t.padCount;
    state->tailCount = t.tailCount;
    state->tailStart = t.tailStart;
    // Declared ahead of the allocation so that the parse buffers go back on the out-of-memory
    // return too.
    ParseRelease release(state);
    std::unique_ptr<BYTE[]> final = BuildFinal(state->block, t, state->total);
    if (!final) return kNoMemory;
    // Borrowed from the unique_ptr, which frees it on return; the pointer is therefore nulled
    // again before the function ends.
    state->finalBuffer = final.get();
    Words h{state->a, state->b, state->c, state->d};
    // Blocks run until the 8-byte length (at paddedLength) has been covered.
    for (DWORD at = 0; at < t.tailCount + t.padCount + 8; at += 64) Transform(h, state->finalBuffer + at);
    // The length of the padded message, a multiple of 64: for 3 bytes 0 + 3 + 53 + 8 = 64.
    state->processed = state->tailStart + t.tailCount + t.padCount + 8;
    state->a = h.a;
    state->b = h.b;
    state->c = h.c;
    state->d = h.d;
    WriteDigest(h, digest);
    state->finalBuffer = nullptr;
    return kOK;
}

void* MD5DigestBegin() {
    MD5HashState* state = new (kCounted) MD5HashState{};
    if (state && MD5HashPrepare(state) != kOK) {
        delete state;
        return nullptr;
    }
    return state;
}

STATUS MD5DigestAdd(void* state, const void* data, DWORD length) {
    return MD5HashProcessPartial(static_cast<MD5HashState*>(state), data, length);
}

// The state is freed whether or not the digest succeeded, so the handle must not be used or
// discarded afterwards. A null state yields kBadArgument, and deleting null does nothing.
STATUS MD5DigestFinish(void* state, char* digest) {
    STATUS status = MD5HashFinalize(static_cast<MD5HashState*>(state), digest);
    MD5DigestDiscard(state);
    return status;
}

void MD5DigestDiscard(void* state) { delete static_cast<MD5HashState*>(state); }

// Hashes the whole blocks straight from data and copies only the tail: 130 bytes give two direct
// blocks and a tail of 2. Unlike the incremental calls, it refuses an empty message.
STATUS MD5HashFromBuffer(const void* data, DWORD length, char* digest) {
    if (!data || !digest || length == 0) return kBadArgument;
    const BYTE* p = static_cast<const BYTE*>(data);
    Tail t = TailOf(length);
    std::unique_ptr<BYTE[]> final = BuildFinal(p + t.tailStart, t, length);
    if (!final) return kNoMemory;
    Words h;
    for (DWORD at = 0; at < t.tailStart; at += 64) Transform(h, p + at);
    for (DWORD at = 0; at < t.tailCount + t.padCount + 8; at += 64) Transform(h, final.get() + at);
    WriteDigest(h, digest);
    return kOK;
}

STATUS MD5HashFromCDRecords(record_storage* header, char* digest) {
    DWORD total = 0;
    record_storage* segment = nullptr;
    if (!digest || !ImageDataOfHeader(header, &total, &segment) || !segment ||
        segment->record_type != ORVEK_SIG_IMAGESEGMENT)
        return kBadArgument;
    Tail t = TailOf(total);
    Words h;
    // cursor and position together hold the reading place between calls, so blocks can run across
    // segment boundaries and must be fetched strictly in order.
    record_storage* cursor = segment;
    DWORD position = 0;
    BYTE block[64];
    for (DWORD at = 0; at < t.tailStart; at += 64) {
        GetNextImage64ByteBlock(&cursor, &position, block);
        Transform(h, block);
    }
    // One more fetch brings the tail. BuildFinal uses only its first tailCount bytes, and none
    // when total is a multiple of 64.
    GetNextImage64ByteBlock(&cursor, &position, block);
    std::unique_ptr<BYTE[]> final = BuildFinal(block, t, total);
    if (!final) return kNoMemory;
    for (DWORD at = 0; at < t.tailCount + t.padCount + 8; at += 64) Transform(h, final.get() + at);
    WriteDigest(h, digest);
    return kOK;
}

STATUS MD5HashFromAttachment_Fragment(const BYTE* portion, DWORD length, void* state) {
    MD5HashProcessPartial(static_cast<MD5HashState*>(state), portion, length);
    return kOK;
}

STATUS MD5HashFromAttachment(NOTEHANDLE note, char* digest, const char* name, void* decryptionKey) {
    if (!digest || !name) return kBadArgument;
    BLOCKID item;
    STATUS status = FindAttachmentItem(note, name, &item, nullptr);
    if (status != kOK) return status;
    MD5HashState state;
    MD5HashPrepare(&state);
    ParseRelease release(&state);
    status = NSFNoteExtractWithCallback(note, item, static_cast<ENCRYPTION_KEY*>(decryptionKey), 0,
                                        MD5HashFromAttachment_Fragment, &state);
    if (status != kOK) return status;
    // If no bytes were fed, total is 0 and one block of pure padding is hashed, so an empty
    // attachment still gets a digest.
    return MD5HashFinalize(&state, digest);
}

namespace {

/* Records longer than this in a CD storage stream are taken as damage. */
constexpr DWORD kMaxStorageRecord = 4u << 20;

/* Header of a stored record: signature, length and header size; false when
 * fewer bytes than the header are present. Objects hold records as the
 * engine wrote them: a long header whose bytes 2 and 3 are zero is the host
 * form (length at byte 4), any other the canonical one. */
bool RecordHeader(ByteView bytes, WORD* signature, DWORD* length, DWORD* headerSize = nullptr) {
    BYTE second;
    DWORD size = 0;
    // The second byte decides the form: 0xFF means a word length at byte 2, any other non-zero
    // value is itself the length, and zero means a 32-bit length.
    if (bytes.U8(1, &second) != kOK) return false;
    if (second == 0xFF) {  // WSIG
        WORD wordLength;
        if (bytes.U16(0, signature) != kOK || bytes.U16(2, &wordLength) != kOK) return false;
        *length = wordLength;
        size = 4;
    } else if (second != 0) {  // BSIG
        *signature = bytes.data()[0];
        *length = second;
        size = 2;
    } else {  // LSIG
        WORD pad;
        if (bytes.U16(0, signature) != kOK || bytes.U16(2, &pad) != kOK) return false;
        size = pad == 0 ? 8 : 6;
        // The length is the last four bytes of the header either way: at byte 4 of 8 or at byte 2
        // of 6.
        if (bytes.U32(size - 4, length) != kOK) return false;
    }
    if (headerSize) *headerSize = size;
    return true;
}

/* Runs the stream parse over bytes; returns the bytes consumed, or sets a
 * status. Stops where a record or header runs past the end. */
DWORD ParseStorage(MD5HashState* st, const BYTE* p, DWORD n, STATUS* status) {
    // Counts only completely handled pieces. Whatever lies beyond it is kept by the caller and
    // offered again in front of the next portion.
    DWORD used = 0;
    while (*status == kOK) {
        const BYTE* at = p + used;
        const DWORD left = n - used;
        const ByteView rest(at, left);
        if (st->headerPending) {
            WORD count;
            // The stream opens with a count and that many group lengths. Nothing is consumed until
            // all of it is present, so a header cut in two is simply read again from its start.
            if (rest.U16(0, &count) != kOK) return used;
            if (count == 0 || count > 1000) {
                *status = kBadArgument;
                return used;
            }
            // Count, lengths and the first group's opening word.
            DWORD need = 2 + 2u * count + 2;
            // With 3 groups, 2 + 6 + 2 = 10 bytes are needed. Allocating only after this test
            // means that the array is made once.
            if (left < need) return used;
            st->groupLengths = new (kCounted) WORD[count];
            if (!st->groupLengths) {
                *status = kNoMemory;
                return used;
            }
            for (WORD i = 0; i < count; ++i) st->groupLengths[i] = rest.U16Or(2 + 2 * i, 0);
            st->groupCount = count;
            st->groupIndex = 0;
            st->groupRemaining = st->groupLengths[0];
            st->headerPending = 0;
            used += need;
            // A group's length includes its opening word, so 2 or less left means that no record
            // remains. A length of 102 with records of 40 and 60 bytes goes to 62, then 2, and
            // ends there.
            if (st->groupRemaining <= 2) st->advance = 1;
            continue;
        }
        if (st->groupIndex >= st->groupCount) return n;  // past the last group: nothing more is hashed
        if (st->advance) {
            // After the last group the index is set to the count, and returning n marks the rest
            // of the portion as consumed, so nothing is left over.
            if (st->groupIndex + 1 >= st->groupCount) {
                st->groupIndex = st->groupCount;
                return n;
            }
            // The next group's opening word must be here in full before the index moves on;
            // otherwise the step is retried with the next portion.
            if (left < 2) return used;
            ++st->groupIndex;
            st->groupRemaining = st->groupLengths[st->groupIndex];
            st->advance = st->groupRemaining <= 2;
            used += 2;
            continue;
        }
        // MD5RecordFromCDData refuses zero remaining bytes, which would look like damage here
        // rather than the end of the portion.
        if (left == 0) return used;
        const BYTE* cursor = at;
        DWORD remaining = left;
        STATUS r = MD5RecordFromCDData(st, &cursor, &remaining);
        if (r != kOK) {
            // Tells a cut record from a damaged one: a short record sets remaining to the size it
            // needs, above left, while a length out of range sets it to 0.
            if (remaining > left && remaining <= kMaxStorageRecord)
                return used;  // the record goes on in the next portion
            WORD signature;
            DWORD length;
            if (!RecordHeader(rest, &signature, &length))
                return used;  // its header goes on in the next portion
            *status = kBadArgument;
            return used;
        }
        used = DWORD(cursor - p);
        if (st->groupRemaining <= 2) st->advance = 1;
    }
    return used;
}

}  // namespace

STATUS MD5RecordFromCDData(MD5HashState* state, const BYTE** cursor, DWORD* remaining) {
    if (!state || !cursor || !*cursor || !remaining || *remaining == 0) return kBadArgument;
    const BYTE* p = *cursor;
    WORD signature;
    DWORD length, header = 0;
    if (!RecordHeader(ByteView(p, *remaining), &signature, &length, &header)) return kBadArgument;
    // The lower limit guarantees that the cursor moves on with each record. Zeroing remaining lets
    // ParseStorage see damage instead of waiting for more bytes.
    if (length < 2 || length > kMaxStorageRecord) {
        *remaining = 0;
        return kBadArgument;
    }
    // Records are padded to an even size: a length of 7 occupies 8 bytes.
    DWORD step = length + (length & 1);
    if (*remaining < step) {
        *remaining = step;
        return kBadArgument;
    }
    /* An image segment: DataSize, SegSize, then the data. */
    if (signature == ORVEK_SIG_IMAGESEGMENT && step >= header + 4) {
        DWORD size = ByteView(p, step).U16Or(header, 0);
        // The stated size is cut to what the record holds: a 20-byte record with an 8-byte header
        // has room for 20 - 8 - 4 = 8 data bytes. The test above keeps this subtraction from
        // wrapping.
        if (size > step - header - 4) size = step - header - 4;
        MD5HashProcessPartial(state, p + header + 4, size);
    }
    // Stops at zero, so a record longer than its group ends the group instead of wrapping the
    // WORD.
    state->groupRemaining = step < state->groupRemaining ? WORD(state->groupRemaining - step) : 0;
    *cursor = p + step;
    *remaining -= step;
    return kOK;
}

STATUS MD5HashFromCDStorage_Fragment(const BYTE* portion, DWORD length, void* context) {
    auto* st = static_cast<MD5HashState*>(context);
    if (!st || (!portion && length)) return kBadArgument;
    STATUS status = kOK;
    // With nothing kept from before, the portion is parsed in place and only its unfinished end is
    // copied, because portion belongs to the caller.
    if (st->leftoverCount == 0) {
        DWORD used = ParseStorage(st, portion, length, &status);
        if (status != kOK || used == length) return status;
        st->leftover = new (kCounted) BYTE[length - used];
        if (!st->leftover) {
            AddInLogMessageText("Out of memory at %d in %s", 0, __LINE__, "md5.cpp");
            return kNoMemory;
        }
        memcpy(st->leftover, portion + used, length - used);
        st->leftoverCount = length - used;
        st->savedRemaining = st->groupRemaining;
        return kOK;
    }
    // Bytes cut off at the end of the last portion come first.
    DWORD total = st->leftoverCount + length;
    // Catches a sum that wraps past the DWORD limit, which would make the joined buffer too small.
    if (total < st->leftoverCount) return kBadArgument;
    std::unique_ptr<BYTE[]> joined(new (kCounted) BYTE[total]);
    if (!joined) {
        AddInLogMessageText("Out of memory at %d in %s", 0, __LINE__, "md5.cpp");
        return kNoMemory;
    }
    memcpy(joined.get(), st->leftover, st->leftoverCount);
    if (length) memcpy(joined.get() + st->leftoverCount, portion, length);
    // The old remainder is freed and forgotten once joined, since a new one may be stored below.
    delete[] st->leftover;
    st->leftover = nullptr;
    st->leftoverCount = 0;
    st->groupRemaining = st->savedRemaining;
    DWORD used = ParseStorage(st, joined.get(), total, &status);
    if (status == kOK && used < total) {
        // Only the unfinished record's bytes are kept: the rest was hashed.
        st->leftover = new (kCounted) BYTE[total - used];
        if (!st->leftover) return kNoMemory;
        memcpy(st->leftover, joined.get() + used, total - used);
        st->leftoverCount = total - used;
        st->savedRemaining = st->groupRemaining;
    }
    return status;
}

STATUS MD5HashFromImageResource(LSXLsiSession* session, DBHANDLE db, const char* name, char* digest) {
    if (!digest || !name) return kBadArgument;
    std::string bytes;
    // An empty image counts as not found; otherwise MD5HashFromBuffer would answer kBadArgument
    // for its zero length.
    if (!ImageResourceBytes(session, db, name, &bytes) || bytes.empty()) return kNotFound;
    return MD5HashFromBuffer(bytes.data(), DWORD(bytes.size()), digest);
}

STATUS MD5HashFromCDStorage(NOTEHANDLE note, char* digest, const char* name) {
    if (!digest || !name) return kBadArgument;
    BLOCKID item;
    STATUS status = FindAttachmentItem(note, name, &item, nullptr);
    if (status != kOK) return status;
    MD5HashState state;
    MD5HashPrepare(&state);
    // Must follow MD5HashPrepare, which clears it; without it the parser would see zero groups and
    // hash nothing.
    state.headerPending = 1;
    // Covers the return after a failed extraction, which does not reach the guard in
    // MD5HashFinalize.
    ParseRelease release(&state);
    status = NSFNoteExtractWithCallback(note, item, nullptr, 0, MD5HashFromCDStorage_Fragment, &state);
    if (status != kOK) return status;
    return MD5HashFinalize(&state, digest);
}
