// Fuzz target: arbitrary bytes as a GIF, JPEG, PNG and BMP file through the
// one image header reader, as a graphic imported from memory into records,
// and as the records of an old bitmap converted to GIF. Every read must stay
// inside the bytes given; the input is copied into a buffer of its exact
// size so that the sanitizer sees a read past it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include <vadav/bitmap.h>
#include <vadav/cdrecords.h>

#include "attach/graphics.h"
#include "fuzz_session.h"
#include "records/sink.h"
#include "session/image_headers.h"

namespace {

STATUS CountRecord(char*, WORD, DWORD, void* target) {
    ++*static_cast<size_t*>(target);
    return 0;
}

STATUS MeasureGIF(void* context, const BYTE* gif, DWORD length, DWORD) {
    WORD w = 0, h = 0;
    ReadImageHeaderSize(IMAGE_KIND_GIF, gif, length, &w, &h);
    return WriteGIFRecords(static_cast<cd_generation_context*>(context), gif, length);
}

/* The bytes as canonical bitmap records: a header from the first 38 bytes,
 * a colour table and one segment from what follows. */
void Bitmap(const BYTE* data, size_t size, cd_generation_context* context) {
    void* bitmap = nullptr;
    const size_t header = size < 38 ? size : 38;
    ConvertVadavBitmapRead(&bitmap, SIG_CD_BITMAPHEADER, data, DWORD(header));
    const size_t rest = size - header;
    const size_t colours = rest / 4;
    ConvertVadavBitmapRead(&bitmap, SIG_CD_COLORTABLE, data + header, DWORD(colours));
    ConvertVadavBitmapRead(&bitmap, SIG_CD_BITMAPSEGMENT, data + header + colours, DWORD(rest - colours));
    ConvertVadavBitmapRead(&bitmap, SIG_CD_TRANSPARENTTABLE, data, DWORD(size));
    ConvertVadavBitmap(bitmap, 0, 0, MeasureGIF, context);
    ConvertVadavBitmapFree(&bitmap);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static LSXLsiSession* session = FuzzSession();
    static auto* context = new cd_generation_context();
    if (size > (1u << 20)) return 0;
    std::unique_ptr<BYTE[]> exact(new BYTE[size ? size : 1]);
    if (size) std::memcpy(exact.get(), data, size);
    const BYTE* bytes = exact.get();

    for (WORD kind : {IMAGE_KIND_GIF, IMAGE_KIND_JPEG, IMAGE_KIND_PNG, IMAGE_KIND_BMP}) {
        WORD w = 0, h = 0;
        ReadImageHeaderSize(kind, bytes, DWORD(size), &w, &h);
    }
    FindJPEGFrameMarker(bytes, DWORD(size));

    size_t records = 0;
    *context = cd_generation_context();
    context->output.session = session;
    context->record_list_target = &records;
    context->record_list_sink = CountRecord;
    for (WORD type : {1, 2, 3, 4}) {
        GenerateCDRecordsFromGraphicBuffer(bytes, DWORD(size), type, context, 0, 0, "alt", "absmiddle", "5",
                                           "7", "1", 0);
    }
    Bitmap(bytes, size, context);
    return 0;
}
