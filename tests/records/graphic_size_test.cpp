// Graphic sizes from record chains: resized graphics, bitmap and image
// headers, GIF and JPEG bytes of image segments, and damaged records.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include <vadav/cdrecords.h>

#include "fixture_chain.h"
#include "fixture_richtext.h"
#include "records/graphic_size.h"

using namespace tolvo::test;

namespace {

Bytes Gif(WORD width, WORD height) {
    return Bytes{'G', 'I', 'F', '8', '9', 'a', BYTE(width), BYTE(width >> 8), BYTE(height), BYTE(height >> 8),
                 0,   0};
}

// SOI, an APP0 segment of 16 bytes, then a baseline start of frame and 20 bytes.
Bytes Jpeg(WORD width, WORD height) {
    const BYTE head[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10};
    const BYTE frame[] = {
        0xFF, 0xC0, 0x00, 0x11, 0x08, BYTE(height >> 8), BYTE(height), BYTE(width >> 8), BYTE(width), 3};
    // Laid out at its full size: GCC 12 warns falsely on growing a vector of known size.
    Bytes b(sizeof head + 14 + sizeof frame + 20, 0);
    std::copy(std::begin(head), std::end(head), b.begin());
    std::copy(std::begin(frame), std::end(frame), b.begin() + sizeof head + 14);
    return b;
}

struct Size {
    WORD width, height;
};

Size Probe(const RichText& rt, Size in = {0, 0}) {
    FxChain chain(rt);
    Size s = in;
    EXPECT_EQ(GetDimensionsFromRecords(chain.first(), &s.width, &s.height), NOERROR);
    return s;
}

TEST(GraphicSizes, FromRecordChains) {
    RichText resized;
    resized.graphic(320, 200, true).imageHeader(CDIMAGETYPE_GIF, 50, 60).imageSegment(Gif(50, 60));
    Size s = Probe(resized);
    EXPECT_EQ(s.width, 320);
    EXPECT_EQ(s.height, 200);

    RichText notResized;
    notResized.graphic(320, 200, false).imageHeader(CDIMAGETYPE_GIF, 50, 60);
    s = Probe(notResized);
    EXPECT_EQ(s.width, 50);
    EXPECT_EQ(s.height, 60);

    RichText gif;
    gif.graphic().imageSegment(Gif(300, 260));
    s = Probe(gif);
    EXPECT_EQ(s.width, 300);
    EXPECT_EQ(s.height, 260);

    RichText jpeg;
    jpeg.graphic().imageHeader(0, 0, 0).imageSegment(Jpeg(1024, 768));
    s = Probe(jpeg);
    EXPECT_EQ(s.width, 1024);
    EXPECT_EQ(s.height, 768);

    RichText bitmap;
    bitmap.graphic().bitmapHeader(40, 30);
    s = Probe(bitmap);
    EXPECT_EQ(s.width, 40);
    EXPECT_EQ(s.height, 30);

    RichText none;
    none.pardef().text("no graphic");
    s = Probe(none);
    EXPECT_EQ(s.width, 100);
    EXPECT_EQ(s.height, 100);
    s = Probe(none, {5, 6});
    EXPECT_EQ(s.width, 5);
    EXPECT_EQ(s.height, 6);

    WORD w = 0, h = 0;
    EXPECT_EQ(GetDimensionsFromRecords(nullptr, &w, &h), NOERROR);
    EXPECT_EQ(w, 100);
    EXPECT_EQ(GetDimensionsFromRecords(nullptr, nullptr, &h), ERR_NOT_FOUND);
    EXPECT_EQ(GetDimensionsFromRecords(nullptr, &w, nullptr), ERR_NOT_FOUND);
}

TEST(GraphicSizes, JpegScanCarriesOverToTheNextSegment) {
    // The APP0 segment runs past the end of the first image segment.
    Bytes jpeg = Jpeg(640, 480);
    RichText rt;
    rt.graphic()
        .imageSegment(Bytes(jpeg.begin(), jpeg.begin() + 12))
        .imageSegment(Bytes(jpeg.begin() + 12, jpeg.end()));
    Size s = Probe(rt);
    EXPECT_EQ(s.width, 640);
    EXPECT_EQ(s.height, 480);
}

TEST(GraphicSizes, DamagedRecordsAreNotReadPastTheirEnd) {
    // A segment that claims more data than it holds, and short records.
    CDIMAGESEGMENT seg{};
    seg.DataSize = 4000;
    seg.SegSize = 4000;
    Bytes sofOnly{0xFF, 0xD8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xC0, 0};
    RichText rt;
    rt.record(SIG_CD_IMAGESEGMENT, _CDIMAGESEGMENT, &seg, sizeof seg,
              std::string_view(reinterpret_cast<const char*>(sofOnly.data()), sofOnly.size()));
    rt.raw(SIG_CD_GRAPHIC, {0x99, 0, 8, 0, 0, 0});
    rt.raw(SIG_CD_IMAGEHEADER, {0x7D, 0, 8, 0, 0, 0});
    Size s = Probe(rt);
    EXPECT_EQ(s.width, 100);
    EXPECT_EQ(s.height, 100);
}

}  // namespace
