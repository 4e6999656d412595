/* The count repairs of a picture run: metafile segments that cannot be
 * shown or are too few, byte and segment counts of image, bitmap and
 * metafile headers, and a bitmap header made for segments without one. */
#include "records/graphic_runs_internal.h"

using namespace graphic_fields;

namespace {

const char* Product(const graphic_run& r) { return r.s->session->product_name; }
long Number(const graphic_run& r) { return long(r.record_number); }
bool IsMetaSegment(const record_storage* n) { return n && n->record_type == SIG_CD_WINMETASEG; }

// Passed to WriteRun where the bitmap alone is to stand for the picture. Headers and segments of
// the image and the metafile give true together, so neither kind is kept without the other;
// graphic and bitmap records give false.
bool SkipImageAndMeta(const graphic_run&, const record_storage* n) {
    switch (n->record_type) {
        case SIG_CD_IMAGEHEADER:
        case SIG_CD_IMAGESEGMENT:
        case SIG_CD_WINMETAHEADER:
        case SIG_CD_WINMETASEG:
        case SIG_CD_PNGHEADER:
            return true;
        default:
            return false;
    }
}

/* Step 12's metafile part, for a run whose bitmap header (if any) is whole. */
void RepairMetaCounts(graphic_run& r) {
    // Bitmap segments without a header get one in front of the first segment, provided that
    // segment has a predecessor in the chain. A metafile header left without segments goes too,
    // and the count check below is not reached.
    if (!r.bitmap_header && r.bitmap_segs) {
        if (r.first_bitmap_seg && r.first_bitmap_seg->prev) InsertBitmapHeader(r, r.first_bitmap_seg);
        if (r.meta_header && !r.meta_segs) RemoveNode(r, r.meta_header);
        Defect(r);
        return;
    }
    if (!r.meta_header) return;
    const DWORD count = Get16(r.meta_header, kMetaSegCount);
    if (count == r.meta_segs) return;
    Defect(r);
    // With no bitmap to fall back on, the metafile stays and its header is lowered to what is
    // present: 5 counted over 3 segments becomes 3. The size field is left alone.
    if (r.meta_segs < count && !r.bitmap_header) {
        const char* line = Compose(r, "%s: Defect detected! %s Too few win meta segments at record #%ld. Scenario #7",
                                   Product(r), r.unid->c_str(), Number(r));
        LogLine(r, line);
        PostLine(r, line);
        ListLine(r, line, true);
        Set16(r.meta_header, kMetaSegCount, WORD(r.meta_segs));
    } else if (r.meta_segs < count) {
        // RepairSizes comes here with a bitmap header only when its segment count matches, so the
        // short metafile can be left out in favour of the bitmap. The graphic is cleared first, so
        // that it already holds zero sizes when WriteRun starts.
        ClearGraphic(r);
        STATUS status = WriteRun(r, SkipImageAndMeta);
        if (r.graphic) {
            const char* line = Compose(r,
                                       "%s: Defect detected! %s Skipped extraneous win meta segments at record #%ld. "
                                       "Fixed (scenario #18b)",
                                       Product(r), r.unid->c_str(), long(r.graphic->sequence));
            LogLine(r, line);
            PostLine(r, line);
        }
        // A failed write keeps its own status; going on would overwrite it with kItemNotFound.
        if (status) {
            r.status = status;
            return;
        }
    } else {
        const char* line = Compose(r,
                                   "%s: Defect detected! %s Reset byte count plus bytes in win meta header at record "
                                   "#%ld. Attempted fix for Scenario #8",
                                   Product(r), r.unid->c_str(), Number(r));
        LogLine(r, line);
        PostLine(r, line);
        ClearGraphic(r);
        // The run holds more segments than counted, say 3 against 2, so count and size are both
        // taken from the run.
        Set16(r.meta_header, kMetaSegCount, WORD(r.meta_segs));
        Set32(r.meta_header, kMetaSize, r.meta_bytes);
    }
    r.status = kItemNotFound;
}

/* Step 12's bitmap part. False when the run ends here. */
bool RepairBitmapCounts(graphic_run& r) {
    const DWORD count = Get16(r.bitmap_header, kBitmapSegmentCount);
    Defect(r);
    // At least half the counted segments, rounded up, must be present for a reset. A count of 5
    // needs (5 + 1) / 2 = 3: two segments are too few, three are accepted.
    if (!r.bitmap_segs || !count || r.bitmap_segs < (count + 1) / 2) {
        if (r.level > 1 && r.bitmap_segs < count) {
            const char* line = Compose(r,
                                       "%s: Defect detected! %s Too few bitmap segments at record #%ld. Presumed "
                                       "unfixable (scenario #12)",
                                       Product(r), r.unid->c_str(), Number(r));
            LogLine(r, line);
            ListLine(r, line, true);
            r.status = kBadArgument;
            r.left = true;
            return false;
        }
        // Only a header count of zero over existing segments gets here at level 2 or more, because
        // the other two conditions imply fewer segments than counted. The header keeps its zero.
        if (r.level > 1) {
            const char* line = Compose(r, "%s: %s Too many bitmap segments at record #%ld. Left untouched Scenario #13",
                                       Product(r), r.unid->c_str(), Number(r));
            ListLine(r, line, false);
            LogLine(r, line);
            PostLine(r, line);
        }
        r.status = kItemNotFound;
        return true;
    }
    Set16(r.bitmap_header, kBitmapSegmentCount, WORD(r.bitmap_segs));
    const char* line = Compose(r, "%s: %s Reset seg count in bitmap header at record #%ld. Attempted fix for Scenario #16",
                               Product(r), r.unid->c_str(), Number(r));
    LogLine(r, line);
    PostLine(r, line);
    r.status = kItemNotFound;
    return true;
}

}  // namespace

/* Step 12: sizes, bitmaps and metafiles. */
void RepairSizes(graphic_run& r) {
    record_storage* header = r.image_header;
    // A PNG header carries the totals in place of the image header, whose own size may then be
    // zero, so no comparison is made. A reset ends the step before the bitmap and metafile checks.
    if (header && !r.png_header && Get32(header, kImageDataSize) != r.image_bytes) {
        Defect(r);
        Set32(header, kImageDataSize, r.image_bytes);
        ClearGraphic(r);
        const char* line = Compose(r, "%s: %s Reset byte count in image header at record #%ld. Attempted fix for Scenario #6",
                                   Product(r), r.unid->c_str(), Number(r));
        if (r.level) LogLine(r, line);
        PostLine(r, line);
        r.status = kItemNotFound;
        return;
    }
    if (record_storage* bitmap = r.bitmap_header) {
        if (!Get16(bitmap, kBitmapDestWidth)) Set16(bitmap, kBitmapDestWidth, Get16(bitmap, kBitmapWidth));
        if (!Get16(bitmap, kBitmapDestHeight)) Set16(bitmap, kBitmapDestHeight, Get16(bitmap, kBitmapHeight));
        // A zero side is filled from the bitmap and a set side is kept: a graphic of 0 x 150 over
        // a 320 x 200 bitmap becomes 320 x 150, with the resize flag on.
        if (r.graphic && (!Get16(r.graphic, kDestWidth) || !Get16(r.graphic, kDestHeight))) {
            if (!Get16(r.graphic, kDestWidth)) Set16(r.graphic, kDestWidth, Get16(bitmap, kBitmapWidth));
            if (!Get16(r.graphic, kDestHeight)) Set16(r.graphic, kDestHeight, Get16(bitmap, kBitmapHeight));
            Set16(r.graphic, kResize, 1);
        }
    }
    if (!r.bitmap_header || Get16(r.bitmap_header, kBitmapSegmentCount) == r.bitmap_segs) {
        RepairMetaCounts(r);
        return;
    }
    RepairBitmapCounts(r);
}


/* Steps 8 and 9: metafile segments that cannot be shown, and metafiles
 * that lack too much. */
void RepairMetafile(graphic_run& r) {
    if (r.first_meta_seg && MetaSegmentBad(r.first_meta_seg)) {
        // An earlier step that left a status has reported the run already, so Defect is not called
        // again.
        if (!r.status) Defect(r);
        if (r.level > 1) {
            ByteView bytes = View(r.first_meta_seg).From(kMetaSegData);
            const char* line = Compose(r,
                                       "%s: %s Faulty leading win meta seg at record #%ld [vals %02x %02x %02x %02x]. "
                                       "Likely unfixable (scenario #33).",
                                       Product(r), r.unid->c_str(), Number(r), bytes.U16Or(0, 0),
                                       bytes.U16Or(4, 0), bytes.U16Or(4, 0), bytes.U16Or(16, 0));
            LogLine(r, line);
            PostLine(r, line);
            ListLine(r, line, false);
        }
        r.status = kItemNotFound;
        // Bad segments are taken off the front until a good one leads or the next record is of
        // another type. The successor is read first because RemoveNode deletes the node and clears
        // first_meta_seg.
        while (r.first_meta_seg && MetaSegmentBad(r.first_meta_seg)) {
            record_storage* next = r.first_meta_seg->next;
            RemoveNode(r, r.first_meta_seg);
            if (r.meta_segs) --r.meta_segs;
            r.first_meta_seg = IsMetaSegment(next) ? next : nullptr;
        }
        if (r.meta_header && !r.first_meta_seg) {
            LogLine(r, Compose(r,
                               "%s: Defect detected! %s Win meta header with no valid segments at record #%ld. "
                               "Possibly unfixable (scenario #1a)",
                               Product(r), r.unid->c_str(), long(r.meta_header->sequence)));
            RemoveNode(r, r.meta_header);
        }
    }
    if (!r.meta_header) return;
    const DWORD count = Get16(r.meta_header, kMetaSegCount), size = Get32(r.meta_header, kMetaSize);
    // Too few means more than four missing or under seven tenths present: 7 of 10 passes, 6 of 10
    // fails, and 15 of 20 fails with five missing. Being below count also proves count nonzero
    // before the division; the byte test relies on size in the same way.
    const bool fewSegments = r.meta_segs < count && (count - r.meta_segs > 4 || r.meta_segs * 10 / count < 7);
    const bool fewBytes = r.meta_bytes < size && r.meta_bytes * 10 / size < 7;
    // A metafile that is only slightly short survives here, and RepairMetaCounts later settles its
    // count.
    if (r.first_meta_seg && !fewSegments && !fewBytes) return;
    for (record_storage* n = r.first_meta_seg; IsMetaSegment(n);) {
        record_storage* next = n->next;
        RemoveNode(r, n);
        n = next;
    }
    RemoveNode(r, r.meta_header);
    // The totals must go with the records, since RepairImageCounts reads meta_segs to decide
    // whether anything showable remains.
    r.meta_segs = r.meta_bytes = 0;
}

