/* The one reader of image file headers (GIF, JPEG, PNG, BMP): width and
 * height taken from the header the format declares, every read bounded by
 * the bytes given. The graphic probes, the graphic import and export and the
 * bitmap converter all measure images through it. */
#ifndef TOLVO_SESSION_IMAGE_HEADERS_H
#define TOLVO_SESSION_IMAGE_HEADERS_H

#include <vadav/types.h>

/* Image kinds as the graphic import numbers them (the image header's
 * ImageType); a BMP file has no number there and gets its own. */
#define IMAGE_KIND_GIF 1
#define IMAGE_KIND_JPEG 2
#define IMAGE_KIND_PNG 3
#define IMAGE_KIND_BMP 0x424D

/* The most either side of an image may measure. */
#define IMAGE_SIDE_MAX 65535u

/* Bytes a GIF needs for its screen size; a PNG for its signature and IHDR. */
#define GIF_HEADER_BYTES 10u
#define PNG_HEADER_BYTES 24u

/* Width and height of an image of that kind. 0 with both written; 257 when
 * the bytes hold no size (too short, a JPEG without a SOF0 to SOF3 frame, a
 * PNG without its signature and a 13-byte IHDR chunk first, a BMP whose
 * sizes or offsets do not fit the bytes, or an unknown kind); 1028 when the
 * header declares a side of 0 or above 65,535. Sizes are left as they were
 * unless the result is 0. */
STATUS ReadImageHeaderSize(WORD kind, const BYTE* data, DWORD length, WORD* width, WORD* height);

/* The JPEG marker scan alone: the offset of the first SOF0 to SOF3 marker
 * byte whose size fields lie inside the data, or 0 when there is none. */
DWORD FindJPEGFrameMarker(const BYTE* data, DWORD length);

/* A picture stored in rich text as a file: its format name ("GIF", "JPEG",
 * "PNG"), file extension and MIME subtype. The one table for every name a
 * stored picture is given (page links, book entries, files, GraphicFormat),
 * from the image header's type and whether a PNG header record follows the
 * image header: 1 GIF, 2 JPEG, 3 (the import's PNG) and 4 PNG; any other
 * type PNG after a PNG header record, else JPEG. */
struct stored_image_kind {
    const char* format;
    const char* extension;
    const char* mime;
};
stored_image_kind StoredImageKind(WORD imageType, bool pngHeader);

#endif
