/* Image header sizes: the GIF screen descriptor, the JPEG marker scan, the
 * PNG IHDR chunk and the BMP file and information headers. */
#include "session/image_headers.h"

#include <stdint.h>
#include <string.h>

#include "base/bytes.h"
#include "base/status.h"

namespace {

WORD BigEndian16(const BYTE* p) { return WORD(p[0] << 8 | p[1]); }
DWORD BigEndian32(const BYTE* p) { return DWORD(p[0]) << 24 | DWORD(p[1]) << 16 | DWORD(p[2]) << 8 | p[3]; }

constexpr BYTE kPNGSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

STATUS Sides(DWORD w, DWORD h, WORD* width, WORD* height) {
    if (w == 0 || h == 0 || w > IMAGE_SIDE_MAX || h > IMAGE_SIDE_MAX) return kNotFound;
    *width = WORD(w);
    *height = WORD(h);
    return kOK;
}

STATUS GIFSize(const BYTE* data, DWORD length, WORD* width, WORD* height) {
    if (length < GIF_HEADER_BYTES) return kBadArgument;
    return Sides(LoadU16(data + 6), LoadU16(data + 8), width, height);
}

STATUS JPEGSize(const BYTE* data, DWORD length, WORD* width, WORD* height) {
    const DWORD marker = FindJPEGFrameMarker(data, length);
    if (!marker) return kBadArgument;
    return Sides(BigEndian16(data + marker + 6), BigEndian16(data + marker + 4), width, height);
}

STATUS PNGSize(const BYTE* data, DWORD length, WORD* width, WORD* height) {
    if (length < PNG_HEADER_BYTES || memcmp(data, kPNGSignature, 8) != 0) return kBadArgument;
    if (BigEndian32(data + 8) != 13 || memcmp(data + 12, "IHDR", 4) != 0) return kBadArgument;
    return Sides(BigEndian32(data + 16), BigEndian32(data + 20), width, height);
}

/* File header (14 bytes: "BM", file size, reserved, pixel offset), then the
 * information header: 12 bytes with 16-bit sides, or 40 and more with
 * 32-bit signed sides (a negative height is a top-down image). */
STATUS BMPSize(const BYTE* data, DWORD length, WORD* width, WORD* height) {
    ByteReader r(data, length);
    if (r.U8() != 'B' || r.U8() != 'M') return kBadArgument;
    const DWORD fileSize = r.U32();
    r.Skip(4);
    const DWORD pixels = r.U32();
    const DWORD info = r.U32();
    if (!r.ok() || fileSize > length || fileSize < 14 + 12) return kBadArgument;
    if (info != 12 && info < 40) return kBadArgument;
    if (info > fileSize - 14 || pixels < 14 + info || pixels > fileSize) return kBadArgument;
    if (info == 12) {
        const WORD w = r.U16(), h = r.U16();
        return r.ok() ? Sides(w, h, width, height) : kBadArgument;
    }
    const int32_t w = int32_t(r.U32()), h = int32_t(r.U32());
    if (!r.ok()) return kBadArgument;
    const int64_t absH = h < 0 ? -int64_t(h) : h;
    if (w < 0) return kNotFound;
    return Sides(DWORD(w), absH > IMAGE_SIDE_MAX ? IMAGE_SIDE_MAX + 1 : DWORD(absH), width, height);
}

}  // namespace

DWORD FindJPEGFrameMarker(const BYTE* data, DWORD length) {
    if (!data || length <= 12) return 0;
    /* After the start-of-image marker, up to 10 bytes before the end. */
    const DWORD stop = length - 10;
    DWORD at = 2;
    while (at < stop) {
        if (data[at] != 0xFF) {
            at++;
            continue;
        }
        while (at < length && data[at] == 0xFF) at++;
        if (at + 2 >= length) return 0;
        const BYTE code = data[at];
        if (code >= 0xC0 && code <= 0xC3) return at + 7 < length ? at : 0;
        const DWORD segment = BigEndian16(data + at + 1);
        if (segment > length - at - 1) return 0; /* the segment runs past the data */
        at += segment + 1;
    }
    return 0;
}

STATUS ReadImageHeaderSize(WORD kind, const BYTE* data, DWORD length, WORD* width, WORD* height) {
    if (!data || !width || !height) return kBadArgument;
    switch (kind) {
        case IMAGE_KIND_GIF:
            return GIFSize(data, length, width, height);
        case IMAGE_KIND_JPEG:
            return JPEGSize(data, length, width, height);
        case IMAGE_KIND_PNG:
            return PNGSize(data, length, width, height);
        case IMAGE_KIND_BMP:
            return BMPSize(data, length, width, height);
        default:
            return kBadArgument;
    }
}

stored_image_kind StoredImageKind(WORD imageType, bool pngHeader) {
    static const stored_image_kind kGif{"GIF", "gif", "gif"}, kJpeg{"JPEG", "jpg", "jpeg"}, kPng{"PNG", "png", "png"};
    switch (imageType) {
        case 1:
            return kGif;
        case 2:
            return kJpeg;
        case 3:
        case 4:
            return kPng;
        default:
            return pngHeader ? kPng : kJpeg;
    }
}
