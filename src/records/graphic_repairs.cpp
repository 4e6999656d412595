/* The repair of a picture run after its scan, step by step: each defect
 * mended where the run holds enough to mend it, unrepairable pictures left
 * to the walk; the count and size steps are in graphic_counts.cpp. */
#include <string.h>

#include "records/graphic_runs_internal.h"

using namespace graphic_fields;

namespace {

const char* Product(const graphic_run& r) { return r.s->session->product_name; }
long Number(const graphic_run& r) { return long(r.record_number); }

bool IsImageSegment(const record_storage* n) { return n && n->record_type == SIG_CD_IMAGESEGMENT; }

/* Records a written run leaves out. */
bool SkipBeforeGifStart(const graphic_run& r, const record_storage* n) {
    // Only image segments in front of the GIF's first one are left out; with no gif_start nothing
    // is. Each test walks the chain through Precedes.
    return IsImageSegment(n) && r.gif_start && Precedes(n, r.gif_start);
}
// Matches the same five record types as the filter of that name in graphic_counts.cpp; a type
// added to one belongs in the other.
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

/* Step 1: a run without a graphic record. False when the run ends here. */
bool RepairMissingGraphic(graphic_run& r) {
    if (r.graphic) return true;
    Defect(r);
    // A graphic can be supplied only where the run has its begin record and at least one header;
    // otherwise it is marked as left.
    if (!r.begin || !(r.image_header || r.meta_header || r.bitmap_header)) {
        const char* line = Compose(r, "%s No headers or segments. Scenario #17 - Unfixable %s", r.faulty->c_str(),
                                   r.tag->c_str());
        LogLine(r, line);
        PostLine(r, line);
        ListLine(r, line, true);
        r.status = kBadArgument;
        r.left = true;
        return false;
    }
    record_storage* start = r.start;
    if (r.s->modifies) {
        // The start record is written first and the made graphic straight after it, keeping the
        // graphic behind its begin record. The graphic goes only to the output: it is not linked
        // into the chain and r.graphic stays null, which is why later steps test it before use.
        STATUS status = CopyCDUpdated(start->data, start->record_type, start->record_length, &r.s->generation);
        if (!status && start->record_type == SIG_CD_BEGIN) {
            // The session's message buffer serves as scratch space, so whatever it held is lost.
            char* graphic = r.s->session->message_buffer;
            memset(graphic, 0, sizeof(CDGRAPHIC));
            StoreU16(graphic, SIG_CD_GRAPHIC);
            StoreU32(graphic + 4, sizeof(CDGRAPHIC));
            graphic[kVersion] = CDGRAPHIC_VERSION3;
            status = CopyCDUpdated(graphic, SIG_CD_GRAPHIC, sizeof(CDGRAPHIC), &r.s->generation);
        }
        // A write error is recorded, but the remaining steps still run.
        if (status) r.status = status;
    }
    // A run of one record has nothing left to repair. skip_through is only ever raised, so a
    // higher mark set earlier stands.
    if (start == r.stop) {
        r.written = true;
        if (start->sequence > r.s->skip_through) r.s->skip_through = start->sequence;
        return false;
    }
    // The start record has been dealt with above, so the run now begins behind it.
    r.start = start->next;
    return true;
}

/* Steps 3 to 5: the image header against the first image segment. False
 * when the run ends here. */
bool RepairImageHeader(graphic_run& r) {
    record_storage* first = r.first_image_seg;
    // The header stands behind its data. A GIF carries its own size, so a new header can be made
    // in front of it from the GIF totals; other data cannot be mended here. If the insertion
    // fails, the order stays wrong and RepairRun catches it after RepairMetafile.
    if (first && r.image_header && Precedes(first, r.image_header)) {
        Defect(r);
        const char* line =
            Compose(r, "%s Missing image header. Scenario #21 %s)", r.faulty->c_str(), r.tag->c_str());
        LogLine(r, line);
        PostLine(r, line);
        if (!StartsGif(first)) {
            ListLine(r, line, true);
            r.status = kBadArgument;
            r.left = true;
            return false;
        }
        WORD w = 0, h = 0;
        GifSize(first, &w, &h);
        if (record_storage* header = InsertImageHeader(r, first, CDIMAGETYPE_GIF, w, h, r.gif_bytes, r.gif_segs))
            r.image_header = header;
    } else if (first && r.image_header) {
        record_storage* header = r.image_header;
        if (StartsGif(first)) {
            Set16(header, kImageType, CDIMAGETYPE_GIF);
            WORD w = 0, h = 0;
            GifSize(first, &w, &h);
            // The GIF's own size wins over the header's: 100 x 50 in the header over a 120 x 50
            // GIF becomes 120 x 50. The type is set without counting a defect; a size change
            // counts as one.
            if (Get16(header, kImageWidth) != w || Get16(header, kImageHeight) != h) {
                Set16(header, kImageWidth, w);
                Set16(header, kImageHeight, h);
                Defect(r);
            }
        } else if (StartsPng(first) && !r.png_header) {
            Set16(header, kImageType, CDIMAGETYPE_BMP);
            // The totals move to the PNG header and the image header's are zeroed. Once
            // r.png_header is set, RepairImageCounts and RepairSizes leave the image header's
            // totals alone.
            r.png_header = InsertPngHeader(r, header, r.image_bytes, r.image_segs);
            Set32(header, kImageDataSize, 0);
            Set32(header, kImageSegCount, 0);
            Set16(header, kImageWidth, 0);
            Set16(header, kImageHeight, 0);
            Defect(r);
        } else if (Get16(header, kImageType) == CDIMAGETYPE_GIF) {
            // The header says GIF but the data does not start as one, so a leading segment is
            // built. The header's nonzero sides take precedence over the run's width and height.
            WORD w = r.width, h = r.height;
            if (WORD hw = Get16(header, kImageWidth)) w = hw;
            if (WORD hh = Get16(header, kImageHeight)) h = hh;
            if (record_storage* rebuilt = InsertGifHeaderSegment(r, first, w, h)) {
                r.first_image_seg = rebuilt;
                Set16(header, kImageWidth, w);
                Set16(header, kImageHeight, h);
                // Totals and header must both include the added segment: 5 segments of 9000 bytes
                // become 6 of 9014. Otherwise the later count and size checks would find a
                // mismatch made here.
                ++r.image_segs;
                r.image_bytes += 14;
                Set32(header, kImageSegCount, r.image_segs);
                Set32(header, kImageDataSize, r.image_bytes);
            }
            Defect(r);
        }
    } else if (first && !r.image_header) {
        Defect(r);
        // Each pass makes a header, drops a leading segment, or gives up, so the loop ends. A
        // failed header insertion also breaks out, as repeating it would make no progress.
        while (!r.image_header && r.first_image_seg && r.image_segs) {
            record_storage* segment = r.first_image_seg;
            WORD w = 0, h = 0;
            if (StartsGif(segment)) {
                GifSize(segment, &w, &h);
                r.image_header =
                    InsertImageHeader(r, segment, CDIMAGETYPE_GIF, w, h, r.image_bytes, r.image_segs);
                if (!r.image_header) break;
            } else if (StartsPng(segment)) {
                PngSize(segment, &w, &h);
                // The image header gets zero totals because the PNG header, inserted between it
                // and the segment, holds them.
                r.image_header = InsertImageHeader(r, segment, CDIMAGETYPE_BMP, w, h, 0, 0);
                if (!r.image_header) break;
                r.png_header = InsertPngHeader(r, segment, r.image_bytes, r.image_segs);
            } else if (r.first_bitmap_seg && Precedes(segment, r.first_bitmap_seg)) {
                // Data of unknown kind in front of a bitmap can be dropped, since the bitmap
                // remains. Its size and successor are read before RemoveNode deletes it, and the
                // size is subtracted only if the total is large enough to bear it.
                const DWORD size = Get16(segment, kSegDataSize);
                record_storage* next = segment->next;
                RemoveNode(r, segment);
                --r.image_segs;
                if (size <= r.image_bytes) r.image_bytes -= size;
                // Only an image segment directly behind the dropped one continues the search;
                // another record type ends the loop even if image_segs is not yet zero.
                r.first_image_seg = IsImageSegment(next) ? next : nullptr;
            } else {
                const char* line = Compose(r, "%s Missing image header. Scenario #4 - Unfixable %s",
                                           r.faulty->c_str(), r.tag->c_str());
                LogLine(r, line);
                PostLine(r, line);
                ListLine(r, line, true);
                // The run is not marked as left and the method still returns true, so the metafile
                // and bitmap steps get their turn.
                r.status = kItemNotFound;
                break;
            }
        }
    }
    return true;
}

/* Step 11: the image header's segment count. False when the run ends here. */
bool RepairImageCounts(graphic_run& r) {
    record_storage* header = r.image_header;
    if (!header || r.png_header) return true;
    const DWORD count = Get32(header, kImageSegCount);
    // A matching count is not enough: if GIF segments were found, they must make up all the image
    // segments.
    if (count == r.image_segs && !(r.gif_segs && r.gif_segs != r.image_segs)) return true;
    Defect(r);
    const char* line = nullptr;
    if (r.gif_segs && r.gif_segs != r.image_segs) {
        ClearGraphic(r);
        // The leading segments are skipped only if the header counts exactly the GIF's part. With
        // 6 segments, 4 of them GIF, a count of 4 writes the run without the others; a count of 5
        // leaves it to the later steps.
        if (r.gif_segs != count) return true;
        Set32(header, kImageDataSize, r.gif_bytes);
        STATUS status = WriteRun(r, SkipBeforeGifStart);
        line = r.graphic ? Compose(r,
                                   "%s: %s Skipped extraneous image segments at record #%ld. Attempted fix "
                                   "(scenario #3a)",
                                   Product(r), r.unid->c_str(), long(r.graphic->sequence))
                         : Compose(r, "%s: %s Skipped extraneous image segments. Attempted fix (scenario #3a)",
                                   Product(r), r.unid->c_str());
        LogLine(r, line);
        PostLine(r, line);
        // The status is the write's own here, not kItemNotFound as after a reset in place.
        r.status = status;
        r.last_run = true;
        return false;
    }
    if (!r.image_segs) {
        // The size is saved before the header is deleted, because InsertBitmapHeader uses it if
        // the bitmap segments lack a header.
        if (WORD w = Get16(header, kImageWidth)) r.width = w;
        if (WORD h = Get16(header, kImageHeight)) r.height = h;
        RemoveNode(r, header);
        line = Compose(r,
                       "%s: Defect detected! %s Image header with no image segments at record #%ld. Possibly "
                       "unfixable (scenario #1a)",
                       Product(r), r.unid->c_str(), Number(r));
        LogLine(r, line);
        // Without bitmap or metafile segments nothing is left to show, so the run is given up.
        if (!r.bitmap_segs && !r.meta_segs) {
            ListLine(r, line, true);
            r.status = kBadArgument;
            r.left = true;
            return false;
        }
        return true;
    }
    if (r.image_segs < count) {
        // An image that is short gives way to a bitmap whose count matches: with 5 of 8 image
        // segments but 3 of 3 bitmap segments, the bitmap is written without the image and
        // metafile records.
        if (r.bitmap_header && Get16(r.bitmap_header, kBitmapSegmentCount) == r.bitmap_segs) {
            ClearGraphic(r);
            STATUS status = WriteRun(r, SkipImageAndMeta);
            line = r.graphic ? Compose(r,
                                       "%s: %s Skipped extraneous image and meta segments at record #%ld. Fixed "
                                       "(scenario #18a)",
                                       Product(r), r.unid->c_str(), long(r.graphic->sequence))
                             : Compose(r, "%s: %s Skipped extraneous image and meta segments. Fixed (scenario #18a)",
                                       Product(r), r.unid->c_str());
            LogLine(r, line);
            PostLine(r, line);
            r.status = status;
            return false;
        }
        line = Compose(r, "%s: %s Reset byte count in image header at record #%ld. Attempted partial fix for Scenario #1",
                       Product(r), r.unid->c_str(), Number(r));
    } else {
        line = Compose(r, "%s: %s Reset byte count in image header at record #%ld. Fixed (scenario #2)", Product(r),
                       r.unid->c_str(), Number(r));
    }
    // Resetting both fields lets the size comparison in RepairSizes pass, so that step can go on
    // to the bitmap and metafile.
    Set32(header, kImageSegCount, r.image_segs);
    Set32(header, kImageDataSize, r.image_bytes);
    if (r.level) LogLine(r, line);
    PostLine(r, line);
    r.status = kItemNotFound;
    return true;
}

}  // namespace

// Tests the start of a Windows metafile header: type 1, a header of 9 words, version 0x100 or
// 0x300, and no parameters. The fallback 0xFFFF makes a segment too short for the last field count
// as bad, where 0 would let it pass.
bool MetaSegmentBad(const record_storage* segment) {
    ByteView bytes = View(segment).From(kMetaSegData);
    const WORD type = bytes.U16Or(0, 0), header = bytes.U16Or(2, 0), version = bytes.U16Or(4, 0),
               parameters = bytes.U16Or(16, 0xFFFF);
    return !(type == 1 && header == 9 && (version == 0x100 || version == 0x300) && parameters == 0);
}

// Runs the steps in order, each relying on the pointers and totals left by the one before. The
// missing graphic comes first because it can move the run's start, and the metafile is pruned
// before the counts are compared.
void RepairRun(graphic_run& r) {
    if (!RepairMissingGraphic(r)) return;
    // A graphic with no header or segment has nothing to draw. Marking it written and raising
    // skip_through passes over it without a write here.
    if (r.graphic && !r.image_header && !r.meta_header && !r.bitmap_header && !r.first_image_seg &&
        !r.first_meta_seg && !r.first_bitmap_seg) {
        Defect(r);
        r.written = true;
        if (r.graphic->sequence > r.s->skip_through) r.s->skip_through = r.graphic->sequence;
        return;
    }
    if (!RepairImageHeader(r)) return;
    if (r.several_image) {
        Defect(r);
        r.status = kItemNotFound;
        // Several image headers end the run only at level 0; several PNG headers end it at every
        // level.
        if (!r.level) return;
    }
    if (r.several_png) {
        Defect(r);
        r.status = kItemNotFound;
        return;
    }
    RepairMetafile(r);
    // This order can persist when RepairImageHeader could not insert its new header. The count and
    // size steps are then not tried.
    if (r.first_image_seg && r.image_header && Precedes(r.first_image_seg, r.image_header)) {
        if (!r.status) Defect(r);
        if (r.level > 1) {
            const char* line = Compose(r, "%s: %s Faulty graphic at record #%ld. Fixed (scenario #21).", Product(r),
                                       r.unid->c_str(), Number(r));
            LogLine(r, line);
            PostLine(r, line);
            ListLine(r, line, false);
        }
        r.status = kItemNotFound;
        return;
    }
    if (!RepairImageCounts(r) || r.written) return;
    RepairSizes(r);
}

