/* The state of one picture run while ProcessGraphicStream scans, checks and
 * repairs it: the run's roles and counters, the record offsets it reads, the
 * chain edits and the report lines. Not included outside src/records/. */
#ifndef TOLVO_RECORDS_GRAPHIC_RUNS_INTERNAL_H
#define TOLVO_RECORDS_GRAPHIC_RUNS_INTERNAL_H

#include <stddef.h>

#include <string>

#include <vadav/cdrecords.h>

#include "base/bytes.h"
#include "records/chunkproc.h"
#include "records/transforms.h"

/* Host-form field offsets. */
namespace graphic_fields {
constexpr size_t kDestWidth = offsetof(CDGRAPHIC, DestSize);
constexpr size_t kDestHeight = kDestWidth + 2;
constexpr size_t kResize = offsetof(CDGRAPHIC, fResize);
constexpr size_t kVersion = offsetof(CDGRAPHIC, Version);
constexpr size_t kImageType = offsetof(CDIMAGEHEADER, ImageType);
constexpr size_t kImageWidth = offsetof(CDIMAGEHEADER, Width);
constexpr size_t kImageHeight = offsetof(CDIMAGEHEADER, Height);
constexpr size_t kImageDataSize = offsetof(CDIMAGEHEADER, ImageDataSize);
constexpr size_t kImageSegCount = offsetof(CDIMAGEHEADER, SegCount);
constexpr size_t kSegDataSize = offsetof(CDIMAGESEGMENT, DataSize);
constexpr size_t kSegSize = offsetof(CDIMAGESEGMENT, SegSize);
constexpr size_t kSegData = sizeof(CDIMAGESEGMENT);
constexpr size_t kPngType = 2;
constexpr size_t kPngDataSize = 4;
constexpr size_t kPngSegCount = 8;
constexpr size_t kBitmapDestWidth = offsetof(CDBITMAPHEADER, Dest);
constexpr size_t kBitmapDestHeight = kBitmapDestWidth + 2;
constexpr size_t kBitmapWidth = offsetof(CDBITMAPHEADER, Width);
constexpr size_t kBitmapHeight = offsetof(CDBITMAPHEADER, Height);
constexpr size_t kBitmapSegmentCount = offsetof(CDBITMAPHEADER, SegmentCount);
constexpr size_t kBitmapSegDataSize = offsetof(CDBITMAPSEGMENT, DataSize);
constexpr size_t kMetaSize = offsetof(CDWINMETAHEADER, MetafileSize);
constexpr size_t kMetaSegCount = offsetof(CDWINMETAHEADER, SegCount);
constexpr size_t kMetaSegDataSize = offsetof(CDWINMETASEG, DataSize);
constexpr size_t kMetaSegData = sizeof(CDWINMETASEG);
}  // namespace graphic_fields

struct graphic_run {
    chunkproc_info* s = nullptr;
    body_context* chain = nullptr;
    DWORD level = 0; /* the report level L */
    WORD operation = 0;

    record_storage* start = nullptr;
    record_storage* stop = nullptr; /* the run's last record, null for an empty run */
    record_storage* graphic = nullptr;
    record_storage* begin = nullptr;
    record_storage* end = nullptr;
    record_storage* image_header = nullptr;
    record_storage* png_header = nullptr;
    record_storage* meta_header = nullptr;
    record_storage* bitmap_header = nullptr;
    record_storage* pattern = nullptr;
    record_storage* first_image_seg = nullptr;
    record_storage* first_meta_seg = nullptr;
    record_storage* first_bitmap_seg = nullptr;
    record_storage* gif_start = nullptr;
    record_storage* png_start = nullptr;
    record_storage* split = nullptr;
    bool several_image = false, several_png = false, several_meta = false, several_bitmap = false;
    DWORD image_segs = 0, image_bytes = 0;
    DWORD gif_segs = 0, gif_bytes = 0;
    DWORD png_segs = 0, png_bytes = 0;
    DWORD bitmap_segs = 0, bitmap_bytes = 0;
    DWORD meta_segs = 0, meta_bytes = 0;
    WORD width = 100, height = 100;
    STATUS status = 0;
    bool written = false;      /* a step wrote (or dropped) the run itself */
    bool left = false;         /* unrepairable: the walk copies the records */
    bool last_run = false;     /* no further run is processed */
    DWORD record_number = 0;   /* sequence number of the run's start */
    const std::string* tag = nullptr;
    const std::string* unid = nullptr;
    const std::string* faulty = nullptr;
};

/* ---- Record access ---- */
inline ByteView View(const record_storage* n) { return ByteView(n ? n->data : nullptr, n ? n->record_length : 0); }
inline WORD Get16(const record_storage* n, size_t at) { return View(n).U16Or(at, 0); }
inline DWORD Get32(const record_storage* n, size_t at) { return View(n).U32Or(at, 0); }
inline void Set16(record_storage* n, size_t at, WORD v) {
    if (n) PutU16(n->data, n->record_length, at, v);
}
inline void Set32(record_storage* n, size_t at, DWORD v) {
    if (n) PutU32(n->data, n->record_length, at, v);
}
/* The image bytes of a well-formed image (or metafile) segment. */
ByteView SegmentBytes(const record_storage* segment);
bool StartsGif(const record_storage* segment);
bool StartsPng(const record_storage* segment);
/* The GIF's logical screen size, the PNG's IHDR size (0 when absent). */
void GifSize(const record_storage* segment, WORD* width, WORD* height);
void PngSize(const record_storage* segment, WORD* width, WORD* height);
bool Precedes(const record_storage* first, const record_storage* second);
/* A leading metafile segment whose Windows metafile header is not a plain one. */
bool MetaSegmentBad(const record_storage* segment);

/* ---- Chain edits ---- */
/* A new zeroed record in front of `before`, carrying its sequence number so
 * that the walk's skip covers it with its neighbour; null without memory. */
record_storage* InsertBefore(graphic_run& run, record_storage* before, WORD signature, DWORD length);
record_storage* InsertText(graphic_run& run, record_storage* before);
record_storage* InsertGraphic(graphic_run& run, record_storage* before, BYTE version, bool copy_run_graphic);
record_storage* InsertImageHeader(graphic_run& run, record_storage* before, WORD type, WORD width, WORD height,
                                  DWORD data_size, DWORD segments);
record_storage* InsertPngHeader(graphic_run& run, record_storage* before, DWORD data_size, DWORD segments);
record_storage* InsertGifHeaderSegment(graphic_run& run, record_storage* before, WORD width, WORD height);
record_storage* InsertBitmapHeader(graphic_run& run, record_storage* before);
/* Unlinks and frees a node (never the walk's current node); every role that
 * named it is let go, the run's end moving back. */
void RemoveNode(graphic_run& run, record_storage* node);
/* A graphic's display size and resize flag cleared. */
void ClearGraphic(graphic_run& run);

/* ---- Reporting ---- */
void Defect(graphic_run& run);
/* Composes a line in the session's message buffer. */
const char* Compose(graphic_run& run, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogLine(graphic_run& run, const char* line);
void PostLine(graphic_run& run, const char* line);
void ListLine(graphic_run& run, const char* line, bool next_number);

/* ---- Writing ---- */
/* The run from start through its last record to the sink (under a rewriting
 * operation), leaving out the records `skip` names; skip_through then
 * covers the run. */
STATUS WriteRun(graphic_run& run, bool (*skip)(const graphic_run&, const record_storage*));

/* ---- The steps after the scan ---- */
void RepairRun(graphic_run& run);
/* Steps of the repair kept apart: metafiles cut or emptied, and the counts
 * and sizes of the headers. */
void RepairMetafile(graphic_run& run);
void RepairSizes(graphic_run& run);
void CheckRun(graphic_run& run);

#endif
