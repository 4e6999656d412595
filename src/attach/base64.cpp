/* Base64 encoders (two characters per lookup from a 4096-entry table), the
 * bit-accumulator encoder into named caches, lengths, the tolerant decoder,
 * RFC 2047 encoded words and the image segment readers. */
#include "attach/base64.h"

#include <string.h>

#include <string>

#include "base/bytes.h"
#include "base/status.h"
#include "records/records.h"
#include "session/outbuf.h"
#include "session/session.h"

const char alphabet[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
__attribute__((visibility("hidden"))) BYTE NewAlphabet[4096][2];
__attribute__((visibility("hidden"))) int NewAlphabetSetup = 0;

namespace {

/* Flush point of the cache encoder's scratch buffer. */
constexpr DWORD kCacheFlushAt = 32671;
/* Largest block GetNextImageByteBlock hands out in place. */
constexpr DWORD kMaxInPlaceBlock = 64382;

struct LineLayout {
    const char* end;
    DWORD length;
    bool blank;
};

LineLayout LayoutFor(WORD mode, int breaks) {
    if (!breaks) return {"", 76, false};
    switch (mode) {
        case 0:
            return {"\r\n", 76, false};
        case 2:
            return {"\n", 72, true};
        case 3:
            return {"\r\n", 76, false};
        default:
            return {"\n", 76, false};
    }
}

/* One past the last data byte of a segment node; never past its record. */
DWORD SegmentEnd(const record_storage* node) {
    const ByteView record(node->data, node->record_length);
    if (record.size() < ORVEK_IMAGE_SEGMENT_DATA) return ORVEK_IMAGE_SEGMENT_DATA;
    DWORD end = ORVEK_IMAGE_SEGMENT_DATA + record.U16Or(8, 0);
    return end < node->record_length ? end : node->record_length;
}

/* Puts the cursor on the next unread image byte; false when none remains
 * (the cursor then rests on the node that ended the run, or null). */
bool Settle(record_storage** cursor, DWORD* position) {
    record_storage* node = *cursor;
    DWORD pos = *position ? *position : ORVEK_IMAGE_SEGMENT_DATA;
    for (;;) {
        if (!node || node->record_type != ORVEK_SIG_IMAGESEGMENT) {
            *cursor = node;
            return false;
        }
        if (pos < SegmentEnd(node)) {
            *cursor = node;
            *position = pos;
            return true;
        }
        node = node->next;
        pos = ORVEK_IMAGE_SEGMENT_DATA;
    }
}

void EncodeGroups(const BYTE* data, DWORD groups, char* out) {
    for (DWORD g = 0; g < groups; ++g, data += 3, out += 4) {
        DWORD v = DWORD(data[0]) << 16 | DWORD(data[1]) << 8 | data[2];
        memcpy(out, NewAlphabet[v >> 12], 2);
        memcpy(out + 2, NewAlphabet[v & 0xFFF], 2);
    }
}

}  // namespace

void SetupNewAlphabet() {
    for (int v = 0; v < 4096; ++v) {
        NewAlphabet[v][0] = BYTE(alphabet[v >> 6]);
        NewAlphabet[v][1] = BYTE(alphabet[v & 63]);
    }
    NewAlphabetSetup = 1;
}

int cvt_ascii(BYTE c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    if (c == '=') return -2;
    return -1;
}

DWORD B64ToBinaryL(const char* text, BYTE* out, DWORD length) {
    if (!text || !out) return 0;
    DWORD i = 0;
    while (i < length && cvt_ascii(BYTE(text[i])) == -1) ++i;
    DWORD written = 0, accumulator = 0;
    int bits = 0;
    for (; i < length; ++i) {
        int v = cvt_ascii(BYTE(text[i]));
        if (v < 0) continue;
        accumulator = (accumulator << 6) | DWORD(v);
        bits += 6;
        if (bits > 7) {
            bits -= 8;
            out[written++] = BYTE(accumulator >> bits);
        }
    }
    return written;
}

DWORD Base64StreamLengthFromLength(DWORD n, WORD mode, int breaks) {
    DWORD e = 4 * ((n + 2) / 3);
    if (!breaks || e == 0) return e;
    DWORD lines = (e + 75) / 76;
    return e + lines * (mode == 0 ? 2 : 1);
}

DWORD Base64StreamLengthFromBuffer(const void* data, DWORD n, WORD mode, int breaks) {
    if (!data || n == 0) return 0;
    DWORD e = 4 * ((n + 2) / 3);
    if (!breaks) return e;
    DWORD line = mode == 2 ? 72 : 76;
    DWORD lines = (e + line - 1) / line;
    return e + lines * (mode == 0 ? 2 : 1);
}

bool ImageDataOfHeader(record_storage* header, DWORD* size, record_storage** first) {
    if (!header || header->record_type != ORVEK_SIG_IMAGEHEADER) return false;
    DWORD s;
    if (ByteView(header->data, header->record_length).U32(16, &s) != kOK) return false;
    record_storage* next = header->next;
    if (next && next->record_type == ORVEK_SIG_IMAGEHEADER_EXT) {
        if (ByteView(next->data, next->record_length).U32(4, &s) != kOK) return false;
        next = next->next;
    }
    if (size) *size = s;
    if (first) *first = next;
    return true;
}

DWORD Base64StreamLengthFromCDRecords(record_storage* header, WORD mode, int breaks) {
    DWORD size = 0;
    if (!header || !header->next || !ImageDataOfHeader(header, &size, nullptr)) return 0;
    return Base64StreamLengthFromLength(size, mode, breaks);
}

DWORD GenerateBase64StreamFromBuffer(LSXLsiSession*, char* out, const BYTE* data, DWORD n, FILE* fp,
                                     WORD mode, int breaks) {
    if ((!out && !fp) || !data || n == 0) return 0;
    if (!NewAlphabetSetup) SetupNewAlphabet();
    const LineLayout layout = LayoutFor(mode, breaks);
    const DWORD lineBytes = layout.length / 4 * 3;
    const bool blank = layout.blank;
    DWORD count = 0;
    char line[160];

    auto emit = [&](char* text) {
        if (mode == 3) JSONifyBase64Buffer(text);
        size_t length = strlen(text);
        if (fp) {
            fwrite(text, 1, length, fp);
        } else {
            memcpy(out + count, text, length + 1);
            count += DWORD(length);
        }
    };

    DWORD left = n;
    while (left >= lineBytes) {
        memset(line, 0, sizeof line);
        EncodeGroups(data, lineBytes / 3, line);
        strcat(line, layout.end);
        if (blank) strcat(line, " ");
        emit(line);
        data += lineBytes;
        left -= lineBytes;
    }
    if (left > 0) {
        memset(line, 0, sizeof line);
        DWORD groups = left / 3;
        EncodeGroups(data, groups, line);
        char* p = line + groups * 4;
        DWORD rest = left - groups * 3;
        if (rest) {
            BYTE b0 = data[groups * 3];
            BYTE b1 = rest == 2 ? data[groups * 3 + 1] : 0;
            *p++ = alphabet[b0 >> 2];
            *p++ = alphabet[((b0 & 3) << 4) | (b1 >> 4)];
            if (rest == 2) {
                *p++ = alphabet[(b1 & 15) << 2];
                *p++ = '=';
            } else {
                *p++ = '=';
                *p++ = '=';
            }
        }
        strcat(line, layout.end);
        emit(line);
    }
    if (out && !fp && count == 0) out[0] = '\0';
    return fp ? 0 : count;
}

DWORD GenerateBase64StreamFromBufferToCache(LSXLsiSession* session, const BYTE* data, DWORD n,
                                            const char* cacheName, WORD mode, int breaks) {
    if (!session || !data || n == 0 || !cacheName) return 0;
    char* scratch = session->scratch;
    scratch[0] = '\0';
    DWORD used = 0, appended = 0;
    char line[80];
    DWORD lineLength = 0;

    auto flush = [&]() {
        if (used == 0) return;
        session->CopyToCachedStuff(used, cacheName, scratch, 0);
        appended += used;
        memset(scratch, 0, SESSION_SCRATCH_SIZE);
        used = 0;
    };
    auto endLine = [&]() {
        memcpy(scratch + used, line, lineLength);
        used += lineLength;
        if (breaks) {
            if (mode == 0) scratch[used++] = '\r';
            scratch[used++] = '\n';
        }
        lineLength = 0;
        if (used > kCacheFlushAt) flush();
    };
    auto put = [&](char c) {
        line[lineLength++] = c;
        if (lineLength == 76) endLine();
    };

    DWORD accumulator = 0;
    int bits = 0;
    for (DWORD i = 0; i < n; ++i) {
        if (used > kCacheFlushAt) flush();
        accumulator = (accumulator << 8) | data[i];
        bits += 8;
        while (bits > 5) {
            bits -= 6;
            put(alphabet[(accumulator >> bits) & 63]);
        }
    }
    if (bits == 2 || bits == 4) {
        int pending = bits;
        accumulator <<= 8;
        bits += 8;
        put(alphabet[(accumulator >> (bits - 6)) & 63]);
        put('=');
        if (pending == 2) put('=');
    }
    if (lineLength > 0) endLine();
    flush();
    return appended;
}

char* EncodeStringToBuffer(LSXLsiSession* session, const char* text, char* out, WORD charset, int encode,
                           int jsonEscape) {
    if (!out) return nullptr;
    out[0] = '\0';
    if (!text) return out;
    if (charset == 99 || !encode) {
        strcpy(out, text);
    } else {
        strcpy(out, "=?UTF-8?B?");
        size_t at = strlen(out);
        at += GenerateBase64StreamFromBuffer(session, out + at, reinterpret_cast<const BYTE*>(text),
                                             DWORD(strlen(text)), nullptr, 0, 0);
        strcpy(out + at, "?=");
    }
    if (jsonEscape) JSONifyBase64Buffer(out);
    return out;
}

BYTE GetNextImageChar(record_storage** cursor, DWORD* position) {
    if (!cursor || !position) return 0;
    DWORD pos = *position;
    if (!Settle(cursor, &pos)) return 0;
    *position = pos;
    return BYTE((*cursor)->data[pos]);
}

WORD GetNextImage64ByteBlock(record_storage** cursor, DWORD* position, BYTE block[64]) {
    memset(block, 0, 64);
    if (!cursor || !position) return 0;
    WORD copied = 0;
    DWORD pos = *position;
    while (copied < 64 && Settle(cursor, &pos)) {
        record_storage* node = *cursor;
        DWORD take = SegmentEnd(node) - pos;
        if (take > DWORD(64 - copied)) take = 64 - copied;
        memcpy(block + copied, node->data + pos, take);
        copied = WORD(copied + take);
        pos += take;
    }
    *position = pos;
    return copied;
}

WORD GetNextImageByteBlock(WORD unit, record_storage** cursor, DWORD* position, BYTE** block, BYTE* scratch) {
    if (!cursor || !position || !block || !scratch || unit == 0) return 0;
    DWORD pos = *position;
    if (Settle(cursor, &pos)) {
        record_storage* node = *cursor;
        DWORD left = SegmentEnd(node) - pos;
        if (left > unit) {
            DWORD span = left < kMaxInPlaceBlock ? left : kMaxInPlaceBlock;
            DWORD count = span / unit * unit;
            *block = reinterpret_cast<BYTE*>(node->data + pos);
            *position = pos + count;
            return WORD(count);
        }
    }
    memset(scratch, 0, unit);
    WORD copied = 0;
    while (copied < unit && Settle(cursor, &pos)) {
        record_storage* node = *cursor;
        DWORD take = SegmentEnd(node) - pos;
        if (take > DWORD(unit - copied)) take = unit - copied;
        memcpy(scratch + copied, node->data + pos, take);
        copied = WORD(copied + take);
        pos += take;
    }
    *position = pos;
    *block = scratch;
    return copied;
}
