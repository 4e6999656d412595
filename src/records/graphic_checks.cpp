/* The check of a picture run: its findings in a fixed order, a defect
 * counted for the first one only, each reported from level 2 and the
 * checks ended at level 0. Nothing in the run changes. */
#include "records/graphic_runs_internal.h"

using namespace graphic_fields;

namespace {

// Compares what was gathered about one picture run with what its headers claim, and reports each
// mismatch. CheckRun walks the tests in order and hands a mismatch through the FINDING macro to
// check_state, which counts, marks and lists it. The run's status is shared by all findings: the
// first one sets it, and later ones see it and do not count again. Above level 0 the walk goes on
// after a finding, so one run can yield several lines; at level 0 the first finding ends it.
const char* Product(const graphic_run& r) { return r.s->session->product_name; }
// A long, to suit the %ld in the message formats.
long Number(const graphic_run& r) { return long(r.record_number); }

// Carries the run and the end mark from finding to finding. It holds a reference, so status and
// skip_through changes land directly in the caller's run.
struct check_state {
    graphic_run& r;
    bool ended = false;
    /* One finding: counted while the run has none, reported from level 2. */
    void Finding(bool sets_last, const char* line) {
        // The status doubles as the mark that a defect was counted; a run arriving with a status
        // already set is not counted here.
        if (!r.status) Defect(r);
        // skip_through can only grow: at 40, a stop record with sequence 55 moves it to 55, one
        // with 30 leaves it. A run without a stop record does not move it.
        if (sets_last && r.stop && r.stop->sequence > r.s->skip_through) r.s->skip_through = r.stop->sequence;
        // Comes after counting and skip_through, so both still take place at level 0, where just
        // the lines are left out.
        if (!r.level) {
            r.status = kItemNotFound;
            ended = true;
            return;
        }
        // At level 1 the line is an empty string, because the macro did not compose it, and it
        // must not be listed.
        if (r.level > 1) {
            ListLine(r, line, false);
            LogLine(r, line);
            PostLine(r, line);
        }
        r.status = kItemNotFound;
    }
};

/* The line of a finding; composed only when it is reported. */
#define FINDING(sets_last, ...)                                                   \
    do {                                                                          \
        check.Finding(sets_last, r.level > 1 ? Compose(r, __VA_ARGS__) : "");    \
        if (check.ended) return;                                                  \
    } while (0)

}  // namespace

void CheckRun(graphic_run& r) {
    // FINDING refers to check and r by these names and returns from this function when check.ended
    // is set, so cleanup code placed at the end would be missed.
    check_state check{r};
    const char* product = Product(r);
    const char* unid = r.unid->c_str();
    const long number = Number(r);
    // This test and the next three pass false and leave skip_through as it is; the findings after
    // them pass true.
    if (r.several_image)
        FINDING(false, "%s: Defect detected!: %s Faulty graphic at record #%ld. Scenario #5", product, unid, number);
    if (r.several_png)
        FINDING(false, "%s: Defect detected! %s Faulty graphic at record #%ld. Scenario #29", product, unid, number);
    if (r.several_meta)
        FINDING(false, "%s: Defect detected! %s Faulty graphic at record #%ld. Fixed (scenario #10)", product, unid,
                number);
    if (r.several_bitmap)
        FINDING(false, "%s: Defect detected! %s Faulty graphic at record #%ld. Fixed (scenario #15)", product, unid,
                number);
    // Without a complete graphic the run is either missing its begin or all three of the image,
    // meta and bitmap headers, or it has both and is reported as a fragment.
    if (!r.graphic) {
        if (!r.begin || !(r.image_header || r.meta_header || r.bitmap_header))
            FINDING(true, "%s: Defect detected! %s Faulty graphic at record #%ld. Fixed (scenario #24).", product,
                    unid, number);
        else
            FINDING(true, "%s: %s Faulty graphic fragment at record #%ld. Scenario #17.", product, unid, number);
    }
    if (r.first_meta_seg && MetaSegmentBad(r.first_meta_seg)) {
        // The view starts at kMetaSegData, so offsets count from the segment's data and not from
        // the record's start.
        ByteView bytes = View(r.first_meta_seg).From(kMetaSegData);
        FINDING(true,
                "%s: %s Faulty leading win meta seg at record #%ld [vals %02x %02x %02x %02x]. Likely unfixable "
                "(scenario #33).",
                product, unid, number, bytes.U16Or(0, 0), bytes.U16Or(4, 0), bytes.U16Or(4, 0), bytes.U16Or(16, 0));
    }
    // Needs both records; segments with no image header at all are the next test's case.
    if (r.first_image_seg && r.image_header && Precedes(r.first_image_seg, r.image_header))
        FINDING(true, "%s: %s Faulty graphic at record #%ld. Fixed (scenario #21).", product, unid, number);
    if (!r.image_header && r.image_segs)
        FINDING(true, "%s: %s Faulty graphic at record #%ld. Possibly fixable (Scenario #4)", product, unid, number);
    const record_storage* header = r.image_header;
    // With a PNG header present the byte count is judged against that header below instead, so a
    // run gets one of the two size tests. A header saying 5000 with 4096 bytes found gives
    // scenario 6.
    if (header && !r.png_header && Get32(header, kImageDataSize) != r.image_bytes)
        FINDING(true, "%s: %s Faulty graphic at record #%ld. %ld bytes found, %ld bytes in img header. Scenario #6",
                product, unid, number, long(r.image_bytes), long(Get32(header, kImageDataSize)));
    if (header && r.png_header && Get32(r.png_header, kPngDataSize) != r.image_bytes)
        FINDING(true, "%s: %s Faulty graphic at record #%ld. %ld bytes found, %ld bytes in PNG header. Scenario #31",
                product, unid, number, long(r.image_bytes), long(Get32(r.png_header, kPngDataSize)));
    if (r.bitmap_header) {
        const long count = Get16(r.bitmap_header, kBitmapSegmentCount);
        // Both sides are brought to long, for the comparison and for %ld. Three segments against a
        // header count of 4 give scenario 12, five give scenario 13, and four give nothing.
        if (long(r.bitmap_segs) < count)
            FINDING(true, "%s: %s Faulty graphic at record #%ld. %ld bmp segs found, %ld segs in header. Scenario #12",
                    product, unid, number, long(r.bitmap_segs), count);
        else if (long(r.bitmap_segs) > count)
            FINDING(true, "%s: %s Faulty graphic at record #%ld. %ld bmp segs found, %ld segs in header. Scenario #13",
                    product, unid, number, long(r.bitmap_segs), count);
    }
    if (header && !r.png_header) {
        const long count = long(Get32(header, kImageSegCount));
        const long segs = long(r.image_segs);
        // The suffix tells whether gif_segs agrees with the header: with 6 image segments,
        // gif_segs 3 and a header count of 3 the line ends in "3a", and above level 0 scenario 2
        // follows because 6 is more than 3.
        if (r.gif_segs && r.gif_segs != r.image_segs)
            FINDING(true, "%s: %s Faulty graphic at record #%ld. Multiple GIF starts. Scenario #3%s", product, unid,
                    number, long(r.gif_segs) == count ? "a" : "b");
        // Tested before the general shortage, which would also be true here. A header count of 0
        // with no segments is no finding.
        if (segs < count && !segs)
            FINDING(true, "%s: %s Faulty graphic at record #%ld. No img segs found, %ld segs in header. Scenario #1a",
                    product, unid, number, count);
        else if (segs < count)
            FINDING(true, "%s: %s Faulty graphic at record #%ld. %ld img segs found, %ld segs in header. Scenario #1",
                    product, unid, number, segs, count);
        else if (segs > count)
            FINDING(true, "%s: %s Faulty graphic at record #%ld. %ld img segs found, %ld segs in header. Scenario #2",
                    product, unid, number, segs, count);
    }
    // Asks for the PNG header alone, while the PNG size test above needs the image header too.
    // Having no segments gets no line of its own here: 0 found falls under scenario 27.
    if (r.png_header) {
        const long count = long(Get32(r.png_header, kPngSegCount));
        const long segs = long(r.image_segs);
        if (r.png_segs && r.png_segs != r.image_segs)
            FINDING(true, "%s: %s Faulty graphic at record #%ld. Multiple PNG starts. Scenario #30%s", product, unid,
                    number, long(r.png_segs) == count ? "a" : "b");
        if (segs < count)
            FINDING(true, "%s: %s Faulty graphic at record #%ld. %ld PNG segs found, %ld segs in header. Scenario #27",
                    product, unid, number, segs, count);
        else if (segs > count)
            FINDING(true, "%s: %s Faulty graphic at record #%ld. %ld PNG segs found, %ld segs in header. Scenario #28",
                    product, unid, number, segs, count);
    }
    // Stands apart from the image tests, so a run holding both kinds of header is checked for
    // both.
    if (r.meta_header) {
        const long count = Get16(r.meta_header, kMetaSegCount);
        if (long(r.meta_segs) < count)
            FINDING(true, "%s: %s Faulty graphic at record #%ld. %ld meta segs found, %ld segs in header. Scenario #7",
                    product, unid, number, long(r.meta_segs), count);
        else if (long(r.meta_segs) > count)
            FINDING(true, "%s: %s Faulty graphic at record #%ld. %ld meta segs found, %ld segs in header. Scenario #8",
                    product, unid, number, long(r.meta_segs), count);
    }
}
