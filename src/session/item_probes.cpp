/* Item values as text, hotspot signature tests and graphic size probes. All
 * reads are bounded by the value or record they read from. */
#include "session/item_probes.h"

#include <cstdio>
#include <cstring>

#include <vadav/cdrecords.h>
#include <vadav/item.h>
#include <vadav/memory.h>
#include <vadav/time.h>

#include "records/records.h"

namespace {

/* A status the item walk treats like success. */
constexpr STATUS kStatusTreatedAsSuccess = 772;
constexpr WORD kDefaultSize = 100;

WORD ReadWord(const BYTE* p) { return WORD(p[0] | (p[1] << 8)); }
WORD ReadWordBE(const BYTE* p) { return WORD((p[0] << 8) | p[1]); }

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
void AppendTextList(Output& out, const BYTE* value, size_t length, const char* separator) {
    if (out.Room() < 1 || length < sizeof(LIST)) return;
    const char* sep = separator ? separator : ";";
    const size_t sepLength = std::strlen(sep);
    WORD entries = ReadWord(value);
    size_t lengths = sizeof(LIST);
    size_t text = lengths + size_t(entries) * 2;
    if (text > length) return;
    size_t maximum = out.Room();
    size_t written = 0;
    for (WORD i = 0; i < entries; ++i) {
        WORD entryLength = ReadWord(value + lengths + 2 * i);
        if (text + entryLength > length) break;
        size_t need = entryLength + (i ? sepLength : 0);
        if (written + need + sepLength > maximum && i > 0) break;
        if (i) out.Append(sep, sepLength);
        out.Append(reinterpret_cast<const char*>(value + text), entryLength);
        written += need;
        text += entryLength;
    }
}

void AppendTime(Output& out, const TIMEDATE& time) {
    char text[81];
    WORD length = 0;
    if (ConvertTIMEDATEToText(nullptr, nullptr, &time, text, sizeof text, &length) == NOERROR || length > 0)
        out.Append(text, length);
}

void AppendPair(Output& out, const TIMEDATE_PAIR& pair) {
    char text[164];
    WORD length = 0;
    if (ConvertTIMEDATEPAIRToText(nullptr, nullptr, &pair, text, sizeof text, &length) == NOERROR ||
        length > 0)
        out.Append(text, length);
}

/* One item's value (type word first) as text. */
void AppendValue(Output& out, const BYTE* value, DWORD length, const char* prefix, const char* listSeparator,
                 const char* unsupportedText) {
    if (length < 2) return;
    const WORD type = ReadWord(value);
    const BYTE* data = value + 2;
    const size_t size = length - 2;
    const size_t itemStart = out.used;
    out.Append(prefix);
    char number[64];
    switch (type) {
        case TYPE_NUMBER:
            if (size >= sizeof(NUMBER)) {
                NUMBER n;
                std::memcpy(&n, data, sizeof n);
                std::snprintf(number, sizeof number, "%g", n);
                out.Append(number);
            }
            break;
        case TYPE_NUMBER_RANGE:
            if (size >= sizeof(RANGE) + sizeof(NUMBER) && ReadWord(data) > 0) {
                NUMBER n;
                std::memcpy(&n, data + sizeof(RANGE), sizeof n);
                std::snprintf(number, sizeof number, "%g", n);
                out.Append(number);
            }
            break;
        case TYPE_TIME:
            if (size >= sizeof(TIMEDATE)) {
                TIMEDATE t;
                std::memcpy(&t, data, sizeof t);
                AppendTime(out, t);
            }
            break;
        case TYPE_TIME_RANGE: {
            if (size < sizeof(RANGE)) break;
            WORD singles = ReadWord(data);
            WORD pairs = ReadWord(data + 2);
            size_t at = sizeof(RANGE);
            for (WORD i = 0; i < singles && at + sizeof(TIMEDATE) <= size; ++i, at += sizeof(TIMEDATE)) {
                if (i) out.Append(listSeparator);
                TIMEDATE t;
                std::memcpy(&t, data + at, sizeof t);
                AppendTime(out, t);
            }
            for (WORD i = 0; i < pairs && at + sizeof(TIMEDATE_PAIR) <= size;
                 ++i, at += sizeof(TIMEDATE_PAIR)) {
                if (out.used > itemStart) out.Append(listSeparator);
                TIMEDATE_PAIR p;
                std::memcpy(&p, data + at, sizeof p);
                AppendPair(out, p);
            }
            break;
        }
        case TYPE_TEXT:
            out.Append(reinterpret_cast<const char*>(data), size);
            break;
        case TYPE_TEXT_LIST:
            if (out.Room() >= 2) AppendTextList(out, data, size, listSeparator);
            break;
        case ITEM_PROBE_TYPE_RFC822_TEXT: {
            /* 16-byte header; the native text's length is its fourth word. */
            if (size < 16) break;
            size_t native = ReadWord(data + 6);
            if (native > size - 16) native = size - 16;
            out.Append(reinterpret_cast<const char*>(data + 16), native);
            break;
        }
        default:
            out.Append(unsupportedText);
            break;
    }
}

/* Sizes found so far by the chain probe. */
struct SizeProbe {
    WORD* width;
    WORD* height;
    bool widthFound = false;
    bool heightFound = false;
    WORD imageType = 0;
    DWORD carry = 2; /* JPEG scan position, carried into the next segment */

    void Width(WORD w) {
        if (w) {
            *width = w;
            widthFound = true;
        }
    }
    void Height(WORD h) {
        if (h) {
            *height = h;
            heightFound = true;
        }
    }
    bool Done() const { return widthFound && heightFound; }
};

bool IsStartOfFrame(BYTE code) {
    return (code >= 0xC0 && code <= 0xC3) || (code >= 0xC5 && code <= 0xC7) ||
           (code >= 0xC9 && code <= 0xCB) || (code >= 0xCD && code <= 0xCF);
}

/* Sniffs the bytes of one image segment (only while no image type is known). */
void SniffSegment(SizeProbe& probe, const BYTE* data, DWORD size) {
    if (size >= 3 && std::memcmp(data, "GIF", 3) == 0) {
        if (size >= 10) {
            probe.Width(ReadWord(data + 6));
            probe.Height(ReadWord(data + 8));
            probe.widthFound = probe.heightFound = true;
        }
        probe.imageType = CDIMAGETYPE_GIF;
        return;
    }
    if (size >= 2 && data[0] == 'B' && data[1] == 'M') {
        probe.imageType = CDIMAGETYPE_BMP;
        return;
    }
    /* JPEG: walk the markers. */
    DWORD at = probe.carry;
    while (at < size && size - at > 10) {
        while (at + 1 < size && !(data[at] == 0xFF && data[at + 1] != 0xFF)) ++at;
        if (at + 1 >= size) break;
        DWORD code = at + 1;
        if (IsStartOfFrame(data[code])) {
            if (code + 7 < size) {
                probe.Height(ReadWordBE(data + code + 4));
                probe.Width(ReadWordBE(data + code + 6));
                probe.widthFound = probe.heightFound = true;
            }
            probe.carry = 0;
            return;
        }
        if (code + 2 >= size) {
            at = code + 1;
            break;
        }
        at = code + 1 + ReadWordBE(data + code + 1);
    }
    probe.carry = at > size ? at - size : 0;
}

}  // namespace

STATUS GenerateBufferFromFieldValue(NOTEHANDLE note, const char* itemName, const char* prefix,
                                    const char* listSeparator, const char* itemSeparator,
                                    const char* unsupportedText, char* output, WORD outputSize) {
    if (!itemName || !output || outputSize == 0) return ERR_NOT_FOUND;
    const WORD nameLength = WORD(std::strlen(itemName));
    BLOCKID item{}, value{};
    WORD type = 0;
    DWORD valueLength = 0;
    STATUS status = NSFItemInfo(note, itemName, nameLength, &item, &type, &value, &valueLength);
    if (status != NOERROR) return ERR(status) == ERR_ITEM_NOT_FOUND ? NOERROR : status;

    Output out{output, outputSize, 0};
    output[0] = 0;
    for (bool first = true;; first = false) {
        if (!first) out.Append(itemSeparator);
        if (const BYTE* bytes = static_cast<const BYTE*>(OSLockBlock(value))) {
            AppendValue(out, bytes, valueLength, prefix, listSeparator, unsupportedText);
            OSUnlockBlock(value);
        }
        BLOCKID previous = item;
        status = NSFItemInfoNext(note, previous, itemName, nameLength, &item, &type, &value, &valueLength);
        if (ERR(status) == kStatusTreatedAsSuccess) status = NOERROR;
        if (status != NOERROR) break;
    }
    return ERR(status) == ERR_ITEM_NOT_FOUND ? NOERROR : status;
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

STATUS GetDimensionsFromRecords(record_storage* first, WORD* width, WORD* height) {
    if (!width || !height) return ERR_NOT_FOUND;
    if (*width == 0) *width = kDefaultSize;
    if (*height == 0) *height = kDefaultSize;
    SizeProbe probe{width, height};
    for (record_storage* node = first; node && !probe.Done(); node = node->next) {
        const BYTE* r = reinterpret_cast<const BYTE*>(node->data);
        const DWORD length = r ? node->record_length : 0;
        switch (node->record_type) {
            case SIG_CD_GRAPHIC:
                if (length >= sizeof(CDGRAPHIC)) {
                    CDGRAPHIC g;
                    std::memcpy(&g, r, sizeof g);
                    if (g.fResize) {
                        probe.Width(g.DestSize.width);
                        probe.Height(g.DestSize.height);
                    }
                }
                break;
            case SIG_CD_BITMAPHEADER:
                if (length >= sizeof(CDBITMAPHEADER)) {
                    CDBITMAPHEADER b;
                    std::memcpy(&b, r, sizeof b);
                    probe.Width(b.Width);
                    probe.Height(b.Height);
                }
                break;
            case SIG_CD_IMAGEHEADER:
                if (length >= sizeof(CDIMAGEHEADER)) {
                    CDIMAGEHEADER h;
                    std::memcpy(&h, r, sizeof h);
                    probe.Width(h.Width);
                    probe.Height(h.Height);
                    probe.imageType = h.ImageType;
                }
                break;
            case SIG_CD_IMAGESEGMENT:
                if (probe.imageType == 0 && length >= sizeof(CDIMAGESEGMENT)) {
                    CDIMAGESEGMENT s;
                    std::memcpy(&s, r, sizeof s);
                    DWORD size = s.DataSize;
                    if (size > length - sizeof s) size = length - sizeof s;
                    SniffSegment(probe, r + sizeof s, size);
                }
                break;
            default:
                break;
        }
    }
    return NOERROR;
}

STATUS GetDimensionsFromGraphicBuffer(const char* bytes, DWORD length, WORD* width, WORD* height) {
    if (!width || !height) return ERR_NOT_FOUND;
    if (*width == 0) *width = kDefaultSize;
    if (*height == 0) *height = kDefaultSize;
    const BYTE* data = reinterpret_cast<const BYTE*>(bytes);
    if (data && length >= 10 && std::memcmp(data, "GIF", 3) == 0) {
        *width = ReadWord(data + 6);
        *height = ReadWord(data + 8);
    }
    return NOERROR;
}

WORD SampleForLOtusScript(WORD value) { return WORD(value * 2); }
