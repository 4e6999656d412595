/* Item values as text, hotspot signature tests and the graphic size of
 * image bytes. All reads are bounded by the value they read from. */
#include "base/numbers.h"
#include "session/item_probes.h"
#include "session/image_headers.h"

#include <cstdio>
#include <cstring>

#include <vadav/cdrecords.h>
#include <vadav/item.h>
#include <vadav/memory.h>
#include <vadav/time.h>

#include "base/bytes.h"
#include "base/handles.h"
#include "base/status.h"

namespace {

/* The output buffer: text is always NUL-ended inside size bytes. */
struct Output {
    char* buffer;
    size_t size;
    size_t used;

    size_t Room() const { return size - 1 - used; }
    void Append(const char* text, size_t length) {
        if (length > Room()) length = Room();
        std::memcpy(buffer + used, text, length);
        used += length;
        buffer[used] = 0;
    }
    void Append(const char* text) {
        if (text) Append(text, std::strlen(text));
    }
};

/* Entries of a text list (after its type word) joined by the separator,
 * stopping before an entry that would not fit the room left less the
 * separator's length. */
void AppendTextList(Output& out, ByteView value, const char* separator) {
    if (out.Room() < 1 || value.size() < sizeof(LIST)) return;
    const char* sep = separator ? separator : ";";
    const size_t sepLength = std::strlen(sep);
    const WORD entries = value.U16Or(0, 0);
    const size_t lengths = sizeof(LIST);
    size_t text = lengths + size_t(entries) * 2;
    if (text > value.size()) return;
    size_t maximum = out.Room();
    size_t written = 0;
    for (WORD i = 0; i < entries; ++i) {
        WORD entryLength = value.U16Or(lengths + 2 * i, 0);
        if (!value.Has(text, entryLength)) break;
        size_t need = entryLength + (i ? sepLength : 0);
        if (written + need + sepLength > maximum && i > 0) break;
        if (i) out.Append(sep, sepLength);
        out.Append(reinterpret_cast<const char*>(value.data() + text), entryLength);
        written += need;
        text += entryLength;
    }
}

void AppendTime(Output& out, const TIMEDATE& time) {
    char text[81];
    WORD length = 0;
    if (ConvertTIMEDATEToText(nullptr, nullptr, &time, text, sizeof text, &length) == kOK || length > 0)
        out.Append(text, length);
}

void AppendPair(Output& out, const TIMEDATE_PAIR& pair) {
    char text[164];
    WORD length = 0;
    if (ConvertTIMEDATEPAIRToText(nullptr, nullptr, &pair, text, sizeof text, &length) == kOK || length > 0)
        out.Append(text, length);
}

void AppendNumber(Output& out, ByteView data, size_t offset) {
    NUMBER n;
    if (data.Bytes(offset, &n, sizeof n) != kOK) return;
    char number[ROUND_TRIP_NUMBER_SIZE];
    RoundTripNumber(n, number);
    out.Append(number);
}

/* One item's value (type word first) as text. */
void AppendValue(Output& out, ByteView value, const char* prefix, const char* listSeparator,
                 const char* unsupportedText) {
    WORD type;
    if (value.U16(0, &type) != kOK) return;
    const ByteView data = value.From(2);
    const size_t itemStart = out.used;
    out.Append(prefix);
    switch (type) {
        case TYPE_NUMBER:
            AppendNumber(out, data, 0);
            break;
        case TYPE_NUMBER_RANGE:
            if (data.U16Or(0, 0) > 0) AppendNumber(out, data, sizeof(RANGE));
            break;
        case TYPE_TIME: {
            TIMEDATE t;
            if (data.Bytes(0, &t, sizeof t) == kOK) AppendTime(out, t);
            break;
        }
        case TYPE_TIME_RANGE: {
            if (data.size() < sizeof(RANGE)) break;
            const WORD singles = data.U16Or(0, 0);
            const WORD pairs = data.U16Or(2, 0);
            size_t at = sizeof(RANGE);
            TIMEDATE t;
            for (WORD i = 0; i < singles && data.Bytes(at, &t, sizeof t) == kOK; ++i, at += sizeof t) {
                if (i) out.Append(listSeparator);
                AppendTime(out, t);
            }
            TIMEDATE_PAIR p;
            for (WORD i = 0; i < pairs && data.Bytes(at, &p, sizeof p) == kOK; ++i, at += sizeof p) {
                if (out.used > itemStart) out.Append(listSeparator);
                AppendPair(out, p);
            }
            break;
        }
        case TYPE_TEXT:
            out.Append(reinterpret_cast<const char*>(data.data()), data.size());
            break;
        case TYPE_TEXT_LIST:
            if (out.Room() >= 2) AppendTextList(out, data, listSeparator);
            break;
        case ITEM_PROBE_TYPE_RFC822_TEXT: {
            /* 16-byte header; the native text's length is its fourth word. */
            if (data.size() < 16) break;
            const ByteView native = data.From(16);
            size_t length = data.U16Or(6, 0);
            if (length > native.size()) length = native.size();
            out.Append(reinterpret_cast<const char*>(native.data()), length);
            break;
        }
        default:
            out.Append(unsupportedText);
            break;
    }
}

}  // namespace

STATUS GenerateBufferFromFieldValue(NOTEHANDLE note, const char* itemName, const char* prefix,
                                    const char* listSeparator, const char* itemSeparator,
                                    const char* unsupportedText, char* output, WORD outputSize) {
    if (!itemName || !output || outputSize == 0) return kNotFound;
    const WORD nameLength = WORD(std::strlen(itemName));
    BLOCKID item{}, value{};
    WORD type = 0;
    DWORD valueLength = 0;
    STATUS status = NSFItemInfo(note, itemName, nameLength, &item, &type, &value, &valueLength);
    if (status != kOK) return ERR(status) == kItemNotFound ? kOK : status;

    Output out{output, outputSize, 0};
    output[0] = 0;
    for (bool first = true;; first = false) {
        if (!first) out.Append(itemSeparator);
        if (LockedValue locked(value); locked)
            AppendValue(out, ByteView(locked.as(), valueLength), prefix, listSeparator, unsupportedText);
        BLOCKID previous = item;
        status = NSFItemInfoNext(note, previous, itemName, nameLength, &item, &type, &value, &valueLength);
        /* "Found, go on" counts as success here. */
        if (ERR(status) == kItemNextWarning) status = kOK;
        if (status != kOK) break;
    }
    return ERR(status) == kItemNotFound ? kOK : status;
}

BOOL EqualsValidHotspotBegin(WORD signature) {
    return signature == SIG_CD_HOTSPOTBEGIN || signature == SIG_CD_V4HOTSPOTBEGIN ||
           signature == SIG_CD_V5HOTSPOTBEGIN || signature == SIG_CD_HOTSPOTBEGIN_ALT;
}

BOOL EqualsValidHotspotEnd(WORD signature) {
    return signature == SIG_CD_HOTSPOTEND || signature == SIG_CD_V4HOTSPOTEND ||
           signature == SIG_CD_V5HOTSPOTEND;
}

BOOL EqualsValidHotspotSignature(WORD signature) {
    return EqualsValidHotspotBegin(signature) || EqualsValidHotspotEnd(signature);
}

STATUS GetDimensionsFromGraphicBuffer(const char* bytes, DWORD length, WORD* width, WORD* height) {
    if (!width || !height) return kNotFound;
    if (*width == 0) *width = GRAPHIC_DEFAULT_SIZE;
    if (*height == 0) *height = GRAPHIC_DEFAULT_SIZE;
    /* Only a GIF is measured here; its screen size comes from the one header reader. */
    if (bytes && length >= 3 && std::memcmp(bytes, "GIF", 3) == 0) {
        WORD w = 0, h = 0;
        if (ReadImageHeaderSize(IMAGE_KIND_GIF, reinterpret_cast<const BYTE*>(bytes), length, &w, &h) == kOK) {
            *width = w;
            *height = h;
        }
    }
    return kOK;
}

WORD SampleForVidedaScript(WORD value) { return WORD(value * 2); }
