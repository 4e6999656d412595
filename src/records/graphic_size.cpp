/* Graphic sizes from a record chain: the resize of a CDGRAPHIC, bitmap and
 * image headers, and the GIF or JPEG header bytes of the first image
 * segment. Every read is bounded by the record it reads from. */
#include "records/graphic_size.h"

#include <cstring>

#include <vadav/cdrecords.h>

#include "base/bytes.h"
#include "base/status.h"
#include "records/records.h"
#include "session/item_probes.h"

namespace {

/* JPEG marker fields are big-endian. */
WORD BigEndian16(ByteView bytes, size_t offset) {
    return WORD(bytes.U8Or(offset, 0) << 8 | bytes.U8Or(offset + 1, 0));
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
void SniffSegment(SizeProbe& probe, ByteView bytes) {
    const BYTE* data = bytes.data();
    const DWORD size = DWORD(bytes.size());
    if (size >= 3 && std::memcmp(data, "GIF", 3) == 0) {
        if (size >= 10) {
            probe.Width(bytes.U16Or(6, 0));
            probe.Height(bytes.U16Or(8, 0));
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
                probe.Height(BigEndian16(bytes, code + 4));
                probe.Width(BigEndian16(bytes, code + 6));
                probe.widthFound = probe.heightFound = true;
            }
            probe.carry = 0;
            return;
        }
        if (code + 2 >= size) {
            at = code + 1;
            break;
        }
        at = code + 1 + BigEndian16(bytes, code + 1);
    }
    probe.carry = at > size ? at - size : 0;
}

}  // namespace

STATUS GetDimensionsFromRecords(record_storage* first, WORD* width, WORD* height) {
    if (!width || !height) return kNotFound;
    if (*width == 0) *width = GRAPHIC_DEFAULT_SIZE;
    if (*height == 0) *height = GRAPHIC_DEFAULT_SIZE;
    SizeProbe probe{width, height};
    for (record_storage* node = first; node && !probe.Done(); node = node->next) {
        const ByteView record(node->data, node->record_length);
        switch (node->record_type) {
            case SIG_CD_GRAPHIC: {
                CDGRAPHIC g;
                if (record.Bytes(0, &g, sizeof g) == kOK && g.fResize) {
                    probe.Width(g.DestSize.width);
                    probe.Height(g.DestSize.height);
                }
                break;
            }
            case SIG_CD_BITMAPHEADER: {
                CDBITMAPHEADER b;
                if (record.Bytes(0, &b, sizeof b) == kOK) {
                    probe.Width(b.Width);
                    probe.Height(b.Height);
                }
                break;
            }
            case SIG_CD_IMAGEHEADER: {
                CDIMAGEHEADER h;
                if (record.Bytes(0, &h, sizeof h) == kOK) {
                    probe.Width(h.Width);
                    probe.Height(h.Height);
                    probe.imageType = h.ImageType;
                }
                break;
            }
            case SIG_CD_IMAGESEGMENT: {
                CDIMAGESEGMENT s;
                if (probe.imageType == 0 && record.Bytes(0, &s, sizeof s) == kOK) {
                    /* A segment that claims more data than it holds gives what it holds. */
                    ByteView data = record.From(sizeof s);
                    SniffSegment(probe,
                                 ByteView(data.data(), s.DataSize < data.size() ? s.DataSize : data.size()));
                }
                break;
            }
            default:
                break;
        }
    }
    return kOK;
}
