/* The steps after a picture run's scan: the repair (each defect mended where
 * the run holds enough to mend it, unrepairable pictures left to the walk)
 * and the check (findings counted once per run and reported by level). */
#include <string.h>

#include "records/graphic_runs_internal.h"

using namespace graphic_fields;

namespace {

const char* Product(const graphic_run& r) { return r.s->session->product_name; }
long Number(const graphic_run& r) { return long(r.record_number); }

bool IsMetaSegment(const record_storage* n) { return n && n->record_type == SIG_CD_WINMETASEG; }
bool IsImageSegment(const record_storage* n) { return n && n->record_type == SIG_CD_IMAGESEGMENT; }

/* Records a written run leaves out. */
bool SkipBeforeGifStart(const graphic_run& r, const record_storage* n) {
    return IsImageSegment(n) && r.gif_start && Precedes(n, r.gif_start);
}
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
        STATUS status = CopyCDUpdated(start->data, start->record_type, start->record_length, &r.s->generation);
        if (!status && start->record_type == SIG_CD_BEGIN) {
            char* graphic = r.s->session->message_buffer;
            memset(graphic, 0, sizeof(CDGRAPHIC));
            StoreU16(graphic, SIG_CD_GRAPHIC);
            StoreU32(graphic + 4, sizeof(CDGRAPHIC));
            graphic[kVersion] = CDGRAPHIC_VERSION3;
            status = CopyCDUpdated(graphic, SIG_CD_GRAPHIC, sizeof(CDGRAPHIC), &r.s->generation);
        }
        if (status) r.status = status;
    }
    if (start == r.stop) {
        r.written = true;
        if (start->sequence > r.s->skip_through) r.s->skip_through = start->sequence;
        return false;
    }
    r.start = start->next;
    return true;
}

/* Steps 3 to 5: the image header against the first image segment. False
 * when the run ends here. */
bool RepairImageHeader(graphic_run& r) {
    record_storage* first = r.first_image_seg;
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
            if (Get16(header, kImageWidth) != w || Get16(header, kImageHeight) != h) {
                Set16(header, kImageWidth, w);
                Set16(header, kImageHeight, h);
                Defect(r);
            }
        } else if (StartsPng(first) && !r.png_header) {
            Set16(header, kImageType, CDIMAGETYPE_BMP);
            r.png_header = InsertPngHeader(r, header, r.image_bytes, r.image_segs);
            Set32(header, kImageDataSize, 0);
            Set32(header, kImageSegCount, 0);
            Set16(header, kImageWidth, 0);
            Set16(header, kImageHeight, 0);
            Defect(r);
        } else if (Get16(header, kImageType) == CDIMAGETYPE_GIF) {
            WORD w = r.width, h = r.height;
            if (WORD hw = Get16(header, kImageWidth)) w = hw;
            if (WORD hh = Get16(header, kImageHeight)) h = hh;
            if (record_storage* rebuilt = InsertGifHeaderSegment(r, first, w, h)) {
                r.first_image_seg = rebuilt;
                Set16(header, kImageWidth, w);
                Set16(header, kImageHeight, h);
                ++r.image_segs;
                r.image_bytes += 14;
                Set32(header, kImageSegCount, r.image_segs);
                Set32(header, kImageDataSize, r.image_bytes);
            }
            Defect(r);
        }
    } else if (first && !r.image_header) {
        Defect(r);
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
                r.image_header = InsertImageHeader(r, segment, CDIMAGETYPE_BMP, w, h, 0, 0);
                if (!r.image_header) break;
                r.png_header = InsertPngHeader(r, segment, r.image_bytes, r.image_segs);
            } else if (r.first_bitmap_seg && Precedes(segment, r.first_bitmap_seg)) {
                const DWORD size = Get16(segment, kSegDataSize);
                record_storage* next = segment->next;
                RemoveNode(r, segment);
                --r.image_segs;
                if (size <= r.image_bytes) r.image_bytes -= size;
                r.first_image_seg = IsImageSegment(next) ? next : nullptr;
            } else {
                const char* line = Compose(r, "%s Missing image header. Scenario #4 - Unfixable %s",
                                           r.faulty->c_str(), r.tag->c_str());
                LogLine(r, line);
                PostLine(r, line);
                ListLine(r, line, true);
                r.status = kItemNotFound;
                break;
            }
        }
    }
    return true;
}

/* Steps 8 and 9: metafile segments that cannot be shown, and metafiles
 * that lack too much. */
void RepairMetafile(graphic_run& r) {
    if (r.first_meta_seg && MetaSegmentBad(r.first_meta_seg)) {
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
    const bool fewSegments = r.meta_segs < count && (count - r.meta_segs > 4 || r.meta_segs * 10 / count < 7);
    const bool fewBytes = r.meta_bytes < size && r.meta_bytes * 10 / size < 7;
    if (r.first_meta_seg && !fewSegments && !fewBytes) return;
    for (record_storage* n = r.first_meta_seg; IsMetaSegment(n);) {
        record_storage* next = n->next;
        RemoveNode(r, n);
        n = next;
    }
    RemoveNode(r, r.meta_header);
    r.meta_segs = r.meta_bytes = 0;
}

/* Step 11: the image header's segment count. False when the run ends here. */
bool RepairImageCounts(graphic_run& r) {
    record_storage* header = r.image_header;
    if (!header || r.png_header) return true;
    const DWORD count = Get32(header, kImageSegCount);
    if (count == r.image_segs && !(r.gif_segs && r.gif_segs != r.image_segs)) return true;
    Defect(r);
    const char* line = nullptr;
    if (r.gif_segs && r.gif_segs != r.image_segs) {
        ClearGraphic(r);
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
        r.status = status;
        r.last_run = true;
        return false;
    }
    if (!r.image_segs) {
        if (WORD w = Get16(header, kImageWidth)) r.width = w;
        if (WORD h = Get16(header, kImageHeight)) r.height = h;
        RemoveNode(r, header);
        line = Compose(r,
                       "%s: Defect detected! %s Image header with no image segments at record #%ld. Possibly "
                       "unfixable (scenario #1a)",
                       Product(r), r.unid->c_str(), Number(r));
        LogLine(r, line);
        if (!r.bitmap_segs && !r.meta_segs) {
            ListLine(r, line, true);
            r.status = kBadArgument;
            r.left = true;
            return false;
        }
        return true;
    }
    if (r.image_segs < count) {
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
    Set32(header, kImageSegCount, r.image_segs);
    Set32(header, kImageDataSize, r.image_bytes);
    if (r.level) LogLine(r, line);
    PostLine(r, line);
    r.status = kItemNotFound;
    return true;
}

/* Step 12's metafile part, for a run whose bitmap header (if any) is whole. */
void RepairMetaCounts(graphic_run& r) {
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
    if (r.meta_segs < count && !r.bitmap_header) {
        const char* line = Compose(r, "%s: Defect detected! %s Too few win meta segments at record #%ld. Scenario #7",
                                   Product(r), r.unid->c_str(), Number(r));
        LogLine(r, line);
        PostLine(r, line);
        ListLine(r, line, true);
        Set16(r.meta_header, kMetaSegCount, WORD(r.meta_segs));
    } else if (r.meta_segs < count) {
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
        Set16(r.meta_header, kMetaSegCount, WORD(r.meta_segs));
        Set32(r.meta_header, kMetaSize, r.meta_bytes);
    }
    r.status = kItemNotFound;
}

/* Step 12's bitmap part. False when the run ends here. */
bool RepairBitmapCounts(graphic_run& r) {
    const DWORD count = Get16(r.bitmap_header, kBitmapSegmentCount);
    Defect(r);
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

/* Step 12: sizes, bitmaps and metafiles. */
void RepairSizes(graphic_run& r) {
    record_storage* header = r.image_header;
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

}  // namespace

bool MetaSegmentBad(const record_storage* segment) {
    ByteView bytes = View(segment).From(kMetaSegData);
    const WORD type = bytes.U16Or(0, 0), header = bytes.U16Or(2, 0), version = bytes.U16Or(4, 0),
               parameters = bytes.U16Or(16, 0xFFFF);
    return !(type == 1 && header == 9 && (version == 0x100 || version == 0x300) && parameters == 0);
}

void RepairRun(graphic_run& r) {
    if (!RepairMissingGraphic(r)) return;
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
        if (!r.level) return;
    }
    if (r.several_png) {
        Defect(r);
        r.status = kItemNotFound;
        return;
    }
    RepairMetafile(r);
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

