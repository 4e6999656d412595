/* The record reads and chain edits of the picture-run checks and repairs:
 * segment bytes and image sizes, records inserted in front of a node with
 * its sequence number, nodes taken out with the run's roles let go. */
#include <string.h>

#include "records/graphic_runs_internal.h"

using namespace graphic_fields;

/* ---- Record access ---- */

ByteView SegmentBytes(const record_storage* segment) {
    // The declared size is cut to the bytes the record really holds: a segment declaring 1000 with
    // 600 behind its header yields 600, so readers cannot run past the record.
    ByteView rest = View(segment).From(kSegData);
    const size_t size = Get16(segment, kSegDataSize);
    return ByteView(rest.data(), size < rest.size() ? size : rest.size());
}

// Four characters are compared, so GIF87a and GIF89a both match. The size test must come before
// memcmp.
bool StartsGif(const record_storage* segment) {
    ByteView bytes = SegmentBytes(segment);
    return bytes.size() >= 4 && memcmp(bytes.data(), "GIF8", 4) == 0;
}

// The first byte is not examined; the letters are looked for from the second byte on.
bool StartsPng(const record_storage* segment) {
    ByteView bytes = SegmentBytes(segment);
    return bytes.size() >= 4 && memcmp(bytes.data() + 1, "PNG", 3) == 0;
}

void GifSize(const record_storage* segment, WORD* width, WORD* height) {
    ByteView bytes = SegmentBytes(segment);
    *width = bytes.U16Or(6, 0);
    *height = bytes.U16Or(8, 0);
}

// PNG stores its sizes high byte first, so they are put together by hand. Only the low 16 bits are
// kept: bytes 00 00 03 20 give 800, while 00 01 00 20 give 32. Data too short for a field gives 0.
void PngSize(const record_storage* segment, WORD* width, WORD* height) {
    ByteView bytes = SegmentBytes(segment);
    auto big = [&](size_t at) -> WORD {
        if (!bytes.Has(at, 4)) return 0;
        const BYTE* p = bytes.data() + at;
        return WORD((DWORD(p[0]) << 24 | DWORD(p[1]) << 16 | DWORD(p[2]) << 8 | p[3]) & 0xFFFF);
    };
    *width = big(16);
    *height = big(20);
}

// Strictly before: a node does not precede itself, and a null on either side gives false. The walk
// follows next to the end of the chain, so its cost grows with the chain.
bool Precedes(const record_storage* first, const record_storage* second) {
    if (!first || !second) return false;
    for (const record_storage* n = first->next; n; n = n->next)
        if (n == second) return true;
    return false;
}

/* ---- Chain edits ---- */

record_storage* InsertBefore(graphic_run& r, record_storage* before, WORD signature, DWORD length) {
    // The new record shares the sequence number of the node it precedes, so numbers in the chain
    // are not unique. None of the run's role pointers are set here; a caller that wants the record
    // as a header or first segment assigns it itself. Null means no node was made and the chain is
    // unchanged.
    record_storage* node = NewRecordNode(length);
    if (!node) return nullptr;
    node->CreateRecordData(signature, length, WORD(length));
    node->sequence = before->sequence;
    // The length must be stored where the signature's form expects it: a word at 2, a single byte
    // at 1, or a double word at 4.
    if ((signature & 0xFF00) == 0xFF00) { /* word form */
        StoreU16(node->data, signature);
        StoreU16(node->data + 2, WORD(length));
    } else if (signature == SIG_CD_PNGHEADER) { /* byte form */
        node->data[0] = char(signature);
        node->data[1] = char(length);
    } else { /* long form, its length at 4 in host form */
        StoreU16(node->data, signature);
        StoreU32(node->data + 4, length);
    }
    before->InsertRecordBefore(node);
    // When the insertion is at the head, the chain must start at the new node or a walk from
    // first_node would miss it.
    if (r.chain && r.chain->first_node == before) r.chain->first_node = node;
    return node;
}

// Eight bytes are four of record header and four of font, so the record holds no characters.
record_storage* InsertText(graphic_run& r, record_storage* before) {
    record_storage* text = InsertBefore(r, before, SIG_CD_TEXT, 8);
    if (text) {
        text->data[4] = 1; /* face 1, 10 point */
        text->data[7] = 10;
    }
    return text;
}

record_storage* InsertGraphic(graphic_run& r, record_storage* before, BYTE version, bool copy_run_graphic) {
    record_storage* graphic = InsertBefore(r, before, SIG_CD_GRAPHIC, sizeof(CDGRAPHIC));
    if (!graphic) return nullptr;
    // A graphic shorter than the structure is not copied, as memcpy would read past its end. The
    // copy brings the old header along, so the length is stored again to match the fixed part
    // alone.
    if (copy_run_graphic && r.graphic && r.graphic->record_length >= sizeof(CDGRAPHIC)) {
        memcpy(graphic->data, r.graphic->data, sizeof(CDGRAPHIC));
        StoreU32(graphic->data + 4, sizeof(CDGRAPHIC));
    } else {
        graphic->data[kVersion] = char(version);
    }
    return graphic;
}

// Callers pass zero for size and segments when a PNG header holds the totals.
record_storage* InsertImageHeader(graphic_run& r, record_storage* before, WORD type, WORD width, WORD height,
                                  DWORD data_size, DWORD segments) {
    record_storage* header = InsertBefore(r, before, SIG_CD_IMAGEHEADER, sizeof(CDIMAGEHEADER));
    if (!header) return nullptr;
    Set16(header, kImageType, type);
    Set16(header, kImageWidth, width);
    Set16(header, kImageHeight, height);
    Set32(header, kImageDataSize, data_size);
    Set32(header, kImageSegCount, segments);
    return header;
}

record_storage* InsertPngHeader(graphic_run& r, record_storage* before, DWORD data_size, DWORD segments) {
    record_storage* header = InsertBefore(r, before, SIG_CD_PNGHEADER, CDPNGHEADER_SIZE);
    if (!header) return nullptr;
    Set16(header, kPngType, CDIMAGETYPE_PNG);
    Set32(header, kPngDataSize, data_size);
    Set32(header, kPngSegCount, segments);
    return header;
}

// The 14 data bytes put width at 6 and height at 8, where GifSize reads them back. The run's
// totals are not touched, so the caller must add one segment and 14 bytes.
record_storage* InsertGifHeaderSegment(graphic_run& r, record_storage* before, WORD width, WORD height) {
    constexpr DWORD kData = 14;
    record_storage* segment = InsertBefore(r, before, SIG_CD_IMAGESEGMENT, DWORD(kSegData) + kData);
    if (!segment) return nullptr;
    Set16(segment, kSegDataSize, kData);
    Set16(segment, kSegSize, kData);
    memcpy(segment->data + kSegData, "GIF89a", 6);
    Set16(segment, kSegData + 6, width);
    Set16(segment, kSegData + 8, height);
    segment->data[kSegData + 10] = char(0xE7);
    return segment;
}

// Shown and stored size are both the run's width and height, which RepairImageCounts may have
// taken from an image header it removed. The segment count is the run's own, so header and
// segments agree from the start.
record_storage* InsertBitmapHeader(graphic_run& r, record_storage* before) {
    record_storage* header = InsertBefore(r, before, SIG_CD_BITMAPHEADER, sizeof(CDBITMAPHEADER));
    if (!header) return nullptr;
    Set16(header, kBitmapDestWidth, r.width);
    Set16(header, kBitmapDestHeight, r.height);
    Set16(header, kBitmapWidth, r.width);
    Set16(header, kBitmapHeight, r.height);
    Set16(header, offsetof(CDBITMAPHEADER, BitsPerPixel), 8);
    Set16(header, offsetof(CDBITMAPHEADER, SamplesPerPixel), 1);
    Set16(header, offsetof(CDBITMAPHEADER, BitsPerSample), 8);
    Set16(header, kBitmapSegmentCount, WORD(r.bitmap_segs));
    Set16(header, offsetof(CDBITMAPHEADER, ColorCount), 256);
    Set16(header, offsetof(CDBITMAPHEADER, PatternCount), r.pattern ? 64 : 0);
    return header;
}

void RemoveNode(graphic_run& r, record_storage* node) {
    // The walk's current node and the run's start are refused, so a caller cannot take the removal
    // for granted.
    if (!node || node == r.s->current_node || node == r.start) return;
    // The run's end moves back to a node that remains.
    if (r.stop == node) r.stop = node->prev;
    // Every role that may point at the node is let go before it is deleted. A record pointer added
    // to graphic_run must be listed here too, or it would dangle. Segment and byte totals are the
    // caller's to adjust.
    record_storage** roles[] = {&r.graphic,         &r.begin,          &r.end,           &r.image_header,
                                &r.png_header,      &r.meta_header,    &r.bitmap_header, &r.pattern,
                                &r.first_image_seg, &r.first_meta_seg, &r.first_bitmap_seg,
                                &r.gif_start,       &r.png_start,      &r.split};
    for (record_storage** role : roles)
        if (*role == node) *role = nullptr;
    if (node->prev) node->prev->next = node->next;
    if (node->next) node->next->prev = node->prev;
    if (r.chain) {
        if (r.chain->first_node == node) r.chain->first_node = node->next;
        if (r.chain->last_node == node) r.chain->last_node = node->prev;
    }
    DeleteRecordNode(node);
}

// Zeroes the shown size and the resize flag together, so that no resize request remains without a
// size. Without a graphic nothing happens.
void ClearGraphic(graphic_run& r) {
    if (!r.graphic) return;
    Set16(r.graphic, kDestWidth, 0);
    Set16(r.graphic, kDestHeight, 0);
    Set16(r.graphic, kResize, 0);
}

