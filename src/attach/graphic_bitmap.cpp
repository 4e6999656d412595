/* Old Vadav bitmaps converted to GIF through the platform's converter: as
 * image records in the running operation's output, or as a GIF file. */
#include <string.h>

#include <string>

#include <vadav/bitmap.h>
#include <vadav/cdrecords.h>
#include <vadav/env.h>

#include "attach/attach_internal.h"
#include "attach/graphics.h"
#include "base/status.h"
#include "item/rtitem.h"
#include "records/chunkproc.h"
#include "records/sink.h"
#include "session/image_headers.h"
#include "session/item_probes.h"
#include "session/session.h"

namespace {

// Feeds a run of bitmap records to the platform's converter and passes the resulting GIF to a
// callback. ConvertRun does the shared work. RecordsCallback turns the GIF into an image header
// and segments in the running generation context, while FileCallback writes it to the path in a
// GIFTarget. That target lives on the stack of GIFFileFromBitmapRecords, so it is valid only until
// ConvertRun returns.
constexpr STATUS kTransparencySkipped = 1173;

bool BitmapRecord(WORD signature) {
    return signature == SIG_CD_BITMAPHEADER || signature == SIG_CD_BITMAPSEGMENT ||
           signature == SIG_CD_COLORTABLE || signature == SIG_CD_PATTERNTABLE ||
           signature == SIG_CD_TRANSPARENTTABLE;
}

void PostFailure(STATUS status) {
    // The prefix takes 7 characters, so the loaded text starts at index 7, over the prefix's
    // terminator.
    char text[4096] = "RAVIK: ";
    OSLoadString(NULLHANDLE, status, text + 7, sizeof text - 7);
    OrvekPostMessage(text);
}

// Reads the records in chain order into one converter state, then converts that state in a single
// call. A node that is no bitmap header, or that directly follows a storage link, gives kNotFound
// without a posted message; failures after the run has started are posted.
STATUS ConvertRun(OrvekRTItem* item, record_storage* node, BITMAPGIFCALLBACK callback, void* context) {
    if (!node || node->record_type != SIG_CD_BITMAPHEADER ||
        (node->prev && node->prev->record_type == SIG_CD_STORAGELINK))
        return kNotFound;
    if (!item) return kBadArgument;
    void* bitmap = nullptr;
    // Holds the earliest failure. It ends the loop and skips the conversion, and the clean-up
    // below does not overwrite it.
    STATUS first = kOK;
    for (record_storage* n = node; n && !first && BitmapRecord(n->record_type); n = n->next) {
        DWORD length = n->record_length;
        char* canonical = item->ConvertToCanonicalData(n->data, n->record_type, &length);
        if (!canonical) {
            first = kRecordDamaged;
            break;
        }
        STATUS status = ConvertVadavBitmapRead(&bitmap, n->record_type, canonical, length);
        // This status is tolerated for a transparency table only, and the run goes on; from
        // another kind of record it fails the run.
        if (status && !(status == kTransparencySkipped && n->record_type == SIG_CD_TRANSPARENTTABLE))
            first = status;
    }
    if (!first) first = ConvertVadavBitmap(bitmap, 0, 0, callback, context);
    // The converter state is freed after failures too, and a failing free is reported only when
    // nothing failed before it.
    if (bitmap) {
        STATUS status = ConvertVadavBitmapFree(&bitmap);
        if (!first) first = status;
    }
    if (first) PostFailure(first);
    return first;
}

STATUS RecordsCallback(void* context, const BYTE* gif, DWORD length, DWORD reserved) {
    return WriteGIFToCDRecords(context, gif, length, reserved);
}

struct GIFTarget {
    const char* path;
    bool confined;
};

STATUS WriteGIFFile(const char* path, bool confined, const BYTE* gif, DWORD length) {
    bool refused = false;
    FILE* file = OpenImageFile(path, confined, &refused);
    if (!file) return kNotFound;
    const bool ok = fwrite(gif, 1, length, file) == length;
    // Closing comes first in the expression so the file is closed even after a short write, and
    // its result counts because buffered bytes may only reach the file then.
    return fclose(file) == 0 && ok ? kOK : kFileIO;
}

STATUS FileCallback(void* context, const BYTE* gif, DWORD length, DWORD) {
    const GIFTarget* target = static_cast<const GIFTarget*>(context);
    return WriteGIFFile(target->path, target->confined, gif, length);
}

}  // namespace

STATUS GenerateGIFRecordsFromBitmapRecords(chunkproc_info* state, record_storage* node) {
    if (!state) return kBadArgument;
    return ConvertRun(state->generation.item, node, RecordsCallback, state);
}

STATUS GIFFileFromBitmapRecords(OrvekRTItem* item, const char* path, record_storage* node, bool confined) {
    GIFTarget target{path, confined};
    return ConvertRun(item, node, FileCallback, &target);
}

STATUS GenerateGIFFileFromBitmapRecords(OrvekRTItem* item, const char* path, record_storage* node) {
    return GIFFileFromBitmapRecords(item, path, node, false);
}

STATUS WriteGIFRecords(cd_generation_context* context, const BYTE* gif, DWORD length) {
    if (!context || !gif) return kBadArgument;
    WORD width = GRAPHIC_DEFAULT_SIZE, height = GRAPHIC_DEFAULT_SIZE;
    ReadImageHeaderSize(IMAGE_KIND_GIF, gif, length, &width, &height);
    CDIMAGEHEADER h;
    memset(&h, 0, sizeof h);
    h.Header.Signature = SIG_CD_IMAGEHEADER;
    h.Header.Length = sizeof h;
    h.ImageType = IMAGE_KIND_GIF;
    h.Width = width;
    h.Height = height;
    h.ImageDataSize = length;
    // Rounds up: one byte more than a full segment gives 2. A length of 0 gives 0, and then the
    // header is written without segments.
    h.SegCount = (length + IMAGE_SEGMENT_BYTES - 1) / IMAGE_SEGMENT_BYTES;
    STATUS status = CopyCDUpdated(&h, SIG_CD_IMAGEHEADER, sizeof h, context);
    std::string block(12 + IMAGE_SEGMENT_BYTES, '\0');
    for (DWORD done = 0; !status && done < length;) {
        const DWORD n = length - done < IMAGE_SEGMENT_BYTES ? length - done : IMAGE_SEGMENT_BYTES;
        // Segment data takes an even number of bytes in the record: with 7 bytes left, DataSize is
        // 7 and SegSize is 8.
        const DWORD even = n + (n & 1);
        CDIMAGESEGMENT s;
        memset(&s, 0, sizeof s);
        s.Header.Signature = SIG_CD_IMAGESEGMENT;
        s.Header.Length = sizeof s + even;
        s.DataSize = WORD(n);
        s.SegSize = WORD(even);
        memcpy(&block[0], &s, sizeof s);
        memcpy(&block[sizeof s], gif + done, n);
        // For an odd n this clears the pad byte, which could otherwise hold data of the previous
        // segment, as the block is reused. For an even n it lies beyond the length passed on.
        block[sizeof s + n] = '\0';
        status = CopyCDUpdated(block.data(), SIG_CD_IMAGESEGMENT, sizeof s + even, context);
        done += n;
    }
    return status;
}

STATUS WriteGIFToCDRecords(void* state, const BYTE* gif, DWORD length, DWORD) {
    if (!state) return kBadArgument;
    return WriteGIFRecords(&static_cast<chunkproc_info*>(state)->generation, gif, length);
}

STATUS WriteGIFToFile(void* path, const BYTE* gif, DWORD length, DWORD) {
    if (!gif) return kBadArgument;
    return WriteGIFFile(static_cast<const char*>(path), false, gif, length);
}
