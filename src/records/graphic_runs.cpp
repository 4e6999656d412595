/* ProcessGraphicStream: the picture runs of a loaded chain collected record
 * by record (broken image segments removed, a second picture split off),
 * then checked or repaired, and written through the record sink. Also the
 * chain edits and report lines the checks and repairs share. */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <new>

#include <vadav/env.h>
#include <vadav/note.h>

#include "records/graphic_runs_internal.h"
#include "records/sink.h"

using namespace graphic_fields;

namespace {

constexpr DWORD kScreenWidthMax = 1600, kScreenHeightMax = 2400;

bool IsSegment(const record_storage* n) { return n && n->record_type == SIG_CD_IMAGESEGMENT; }

/* DataSize <= SegSize <= DataSize + 3, and the record holds the data. */
bool WellFormed(const record_storage* n) {
    const DWORD data = Get16(n, kSegDataSize), size = Get16(n, kSegSize);
    return n->record_length >= kSegData && data <= size && size <= data + 3 && n->record_length >= data + kSegData;
}

bool IsGifHeader(const record_storage* n) {
    return n && n->record_type == SIG_CD_IMAGEHEADER && Get16(n, kImageType) == CDIMAGETYPE_GIF;
}

/* Counts the image segments that follow one another from `from` on. */
void CountSegments(const record_storage* from, DWORD* count, DWORD* bytes) {
    *count = *bytes = 0;
    for (const record_storage* n = from; IsSegment(n); n = n->next) {
        ++*count;
        *bytes += Get16(n, kSegDataSize);
    }
}

/* A broken segment right behind a GIF header whose next segment lost the
 * GIF signature: a header segment is rebuilt in its place. */
void RebuildLostGifHeader(graphic_run& r, record_storage* broken) {
    record_storage* header = broken->prev;
    record_storage* next = broken->next;
    if (!IsGifHeader(header) || !IsSegment(next) || next->record_length <= 18 || StartsGif(next)) return;
    WORD width = r.width, height = r.height;
    const DWORD w = Get16(header, kImageWidth), h = Get16(header, kImageHeight);
    if (w > kScreenWidthMax || h > kScreenHeightMax) {
        DWORD newWidth = w, newHeight = h;
        if (w > kScreenWidthMax) {
            newWidth = kScreenWidthMax;
            newHeight = ((h * 100) / w) * kScreenWidthMax / 100;
        }
        if (newHeight > kScreenHeightMax) {
            newHeight = kScreenHeightMax;
            newWidth = ((w * 100) / h) * kScreenHeightMax / 100;
        }
        width = WORD(newWidth);
        height = WORD(newHeight);
        Set16(header, kImageWidth, width);
        Set16(header, kImageHeight, height);
    }
    if (record_storage* rebuilt = InsertGifHeaderSegment(r, broken, width, height)) r.first_image_seg = rebuilt;
}

/* A second GIF or PNG inside the run starts the next run (repair only):
 * true when the run was split here. */
bool SplitAtSegment(graphic_run& r, record_storage* n) {
    const bool gif = StartsGif(n), png = !gif && StartsPng(n);
    if (!gif && !png) return false;
    if (gif)
        GifSize(n, &r.width, &r.height);
    else
        PngSize(n, &r.width, &r.height);
    if (!n->prev) return true;
    DWORD count = 0, bytes = 0;
    CountSegments(n, &count, &bytes);
    record_storage* text = InsertText(r, n);
    record_storage* graphic = text ? InsertGraphic(r, n, CDGRAPHIC_VERSION3, true) : nullptr;
    if (!graphic) return true;
    if (gif) {
        InsertImageHeader(r, n, CDIMAGETYPE_GIF, r.width, r.height, bytes, count);
    } else {
        InsertImageHeader(r, n, CDIMAGETYPE_BMP, r.width, r.height, 0, 0);
        InsertPngHeader(r, n, bytes, count);
    }
    r.split = graphic;
    r.stop = text;
    return true;
}

void CountSegment(graphic_run& r, record_storage* n) {
    const DWORD size = Get16(n, kSegDataSize);
    ++r.image_segs;
    r.image_bytes += size;
    if (IsGifHeader(r.image_header)) {
        if (StartsGif(n)) {
            r.gif_segs = 0;
            r.gif_bytes = 0;
            r.gif_start = n;
        }
        if (r.gif_start) {
            ++r.gif_segs;
            r.gif_bytes += size;
        }
    }
    if (r.image_header && Get16(r.image_header, kImageType) == CDIMAGETYPE_BMP && r.png_header &&
        Get16(r.png_header, kPngType) == CDIMAGETYPE_PNG) {
        if (StartsPng(n)) {
            r.png_segs = 0;
            r.png_bytes = 0;
            r.png_start = n;
        }
        if (r.png_start) {
            ++r.png_segs;
            r.png_bytes += size;
        }
    }
}

/* An image segment; true when the scan stops (a split). */
bool ScanSegment(graphic_run& r, record_storage* n) {
    if (!WellFormed(n)) {
        RebuildLostGifHeader(r, n);
        if (n != r.s->current_node) RemoveNode(r, n);
        Defect(r);
        return false;
    }
    if (!r.first_image_seg) {
        r.first_image_seg = n;
    } else if (r.operation == GRAPHIC_OP_REPAIR && SplitAtSegment(r, n)) {
        return r.split != nullptr;
    }
    CountSegment(r, n);
    return false;
}

/* A bitmap header after another header starts a second picture (repair
 * only); true when the run was split here. */
bool ScanBitmapHeader(graphic_run& r, record_storage* n) {
    if (r.operation == GRAPHIC_OP_REPAIR && (r.image_header || r.png_header || r.bitmap_header) && n->prev) {
        record_storage* text = InsertText(r, n);
        record_storage* graphic = text ? InsertGraphic(r, n, CDGRAPHIC_VERSION2, false) : nullptr;
        if (graphic) {
            r.split = graphic;
            r.stop = text;
            return true;
        }
    }
    if (r.bitmap_header) r.several_bitmap = true;
    r.bitmap_header = n;
    return false;
}

void Remember(record_storage** role, bool* several, record_storage* n) {
    if (*role) *several = true;
    *role = n;
}

bool StopsBefore(const graphic_run& r, const record_storage* n) {
    const WORD sig = n->record_type;
    return sig == SIG_CD_TEXT || sig == SIG_CD_PABREFERENCE || sig == SIG_CD_PARAGRAPH ||
           (sig == SIG_CD_GRAPHIC && r.graphic);
}

/* Collects the run from its start; r.stop is its last record. */
void Scan(graphic_run& r) {
    record_storage* last = nullptr; /* the last record handled and still in the chain */
    for (record_storage* n = r.start; n;) {
        if (StopsBefore(r, n)) break;
        record_storage* next = n->next;
        bool stop = false;
        switch (n->record_type) {
            case SIG_CD_GRAPHIC:
                r.graphic = n;
                if (WORD w = Get16(n, kDestWidth)) r.width = w;
                if (WORD h = Get16(n, kDestHeight)) r.height = h;
                break;
            case SIG_CD_IMAGEHEADER:
                Remember(&r.image_header, &r.several_image, n);
                break;
            case SIG_CD_PNGHEADER:
                Remember(&r.png_header, &r.several_png, n);
                break;
            case SIG_CD_WINMETAHEADER:
                Remember(&r.meta_header, &r.several_meta, n);
                break;
            case SIG_CD_BITMAPHEADER:
                if (ScanBitmapHeader(r, n)) return;
                break;
            case SIG_CD_BITMAPSEGMENT:
                ++r.bitmap_segs;
                r.bitmap_bytes += Get16(n, kBitmapSegDataSize);
                if (!r.first_bitmap_seg) r.first_bitmap_seg = n;
                break;
            case SIG_CD_WINMETASEG:
                ++r.meta_segs;
                r.meta_bytes += Get16(n, kMetaSegDataSize);
                if (!r.first_meta_seg) r.first_meta_seg = n;
                break;
            case SIG_CD_PATTERNTABLE:
                if (!r.pattern) r.pattern = n;
                break;
            case SIG_CD_BEGIN:
                r.begin = n;
                break;
            case SIG_CD_END:
                r.end = n;
                stop = true;
                break;
            case SIG_CD_IMAGESEGMENT: {
                const bool kept = n == r.s->current_node || WellFormed(n);
                if (ScanSegment(r, n)) return;
                if (!kept) {
                    n = next;
                    continue;
                }
                break;
            }
            default:
                break;
        }
        last = n;
        if (stop) break;
        n = next;
    }
    r.stop = last;
}

/* The texts every report line of a call quotes. */
void MakeTexts(chunkproc_info* s, std::string* tag, std::string* unid, std::string* faulty) {
    ORIGINATORID oid{};
    if (s->note_handle) NSFNoteGetInfo(s->note_handle, _NOTE_OID, &oid);
    char text[160];
    snprintf(text, sizeof text, "%08lX%08lX%08lX%08lX", (unsigned long)oid.File.Innards[1],
             (unsigned long)oid.File.Innards[0], (unsigned long)oid.Note.Innards[1],
             (unsigned long)oid.Note.Innards[0]);
    *unid = text;
    snprintf(text, sizeof text, "[UNID %s, Rec# %ld]", unid->c_str(), (long)s->current_node->sequence);
    *tag = text;
    snprintf(text, sizeof text, "%s: Defect detected! Faulty image.", s->session->product_name);
    *faulty = text;
}

/* The run's end: what no step wrote goes to the sink, and the walk skips it. */
STATUS EndRun(graphic_run& r) {
    if (r.status == kItemNotFound) r.status = 0;
    if (r.written || r.left || !r.stop) return r.status;
    STATUS written = WriteRun(r, nullptr);
    return written ? written : r.status;
}

}  // namespace

/* ---- Reporting ---- */

void Defect(graphic_run& r) { ++r.s->session->internal->number_result; }

const char* Compose(graphic_run& r, const char* format, ...) {
    char* line = r.s->session->message_buffer;
    va_list args;
    va_start(args, format);
    vsnprintf(line, SESSION_MESSAGE_SIZE, format, args);
    va_end(args);
    return line;
}

void LogLine(graphic_run&, const char* line) { AddInLogMessageText("%s", 0, line); }

void PostLine(graphic_run& r, const char* line) {
    if (r.level > 2) OrvekPostMessage(line);
}

void ListLine(graphic_run& r, const char* line, bool next_number) {
    DWORD& counter = r.s->session->internal->graphic_message_counter;
    if (next_number) ++counter;
    std::string& report = r.s->graphic_report;
    if (report.size() >= GRAPHIC_REPORT_MAX) return;
    char number[16];
    snprintf(number, sizeof number, "%lu) ", (unsigned long)counter);
    std::string entry = number;
    entry += line;
    entry.resize(std::min<size_t>(entry.size(), GRAPHIC_REPORT_MAX - report.size() - 1));
    report += entry;
    report += '\0';
}

/* ---- Writing ---- */

STATUS WriteRun(graphic_run& r, bool (*skip)(const graphic_run&, const record_storage*)) {
    r.written = true;
    if (!r.stop) return 0;
    STATUS status = 0;
    if (r.s->modifies) {
        for (record_storage* n = r.start; n; n = n->next) {
            if (!(skip && skip(r, n)) && !status)
                status = CopyCDUpdated(n->data, n->record_type, n->record_length, &r.s->generation);
            if (n == r.stop) break;
        }
    }
    if (r.stop->sequence > r.s->skip_through) r.s->skip_through = r.stop->sequence;
    return status;
}

STATUS ProcessGraphicStream(char*, WORD, DWORD, chunkproc_info* s) {
    if (!s || !s->session || !s->session->internal) return kBadArgument;
    s->skip_through = 0;
    if (!s->current_node) return 0;
    std::string tag, unid, faulty;
    MakeTexts(s, &tag, &unid, &faulty);
    STATUS status = 0;
    for (record_storage* start = s->current_node; start;) {
        graphic_run r;
        r.s = s;
        r.chain = s->chain;
        r.level = s->operand1;
        r.operation = WORD(s->operation);
        r.start = start;
        r.record_number = start->sequence;
        r.tag = &tag;
        r.unid = &unid;
        r.faulty = &faulty;
        Scan(r);
        if (r.operation == GRAPHIC_OP_REPAIR)
            RepairRun(r);
        else if (r.operation == GRAPHIC_OP_CHECK)
            CheckRun(r);
        status = EndRun(r);
        start = r.last_run ? nullptr : r.split;
    }
    return status;
}
