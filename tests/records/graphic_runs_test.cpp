// Picture runs checked and repaired: broken segments, rebuilt GIF headers,
// pictures split apart, image, bitmap and metafile counts, the report by
// level, and what reaches the record sink.
#include <cstring>
#include <string>

#include "base/bytes.h"
#include "records/transforms.h"
#include "sink_fixture.h"

using namespace tolvo::test;

namespace {

Bytes Gif(WORD width, WORD height, size_t size = 20) {
    Bytes data(size, 0x11);
    std::memcpy(data.data(), "GIF89a", 6);
    PutWord(data, 6, width);
    PutWord(data, 8, height);
    return data;
}

// An image segment whose SegSize is given (broken when it is more than 3
// above the data size).
RichText& Segment(RichText& rt, const Bytes& data, WORD segSize) {
    CDIMAGESEGMENT s{};
    s.DataSize = WORD(data.size());
    s.SegSize = segSize;
    return rt.record(SIG_CD_IMAGESEGMENT, _CDIMAGESEGMENT, &s, sizeof s,
                     std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

RichText& BitmapHeader(RichText& rt, WORD segments) {
    CDBITMAPHEADER h{};
    h.Width = 40;
    h.Height = 30;
    h.SegmentCount = segments;
    return rt.record(SIG_CD_BITMAPHEADER, _CDBITMAPHEADER, &h, sizeof h);
}

RichText& BitmapSegment(RichText& rt) {
    CDBITMAPSEGMENT s{};
    s.DataSize = 8;
    return rt.record(SIG_CD_BITMAPSEGMENT, _CDBITMAPSEGMENT, &s, sizeof s, "12345678");
}

RichText& MetaHeader(RichText& rt, WORD segments, DWORD size) {
    CDWINMETAHEADER h{};
    h.SegCount = segments;
    h.MetafileSize = size;
    return rt.record(SIG_CD_WINMETAHEADER, _CDWINMETAHEADER, &h, sizeof h);
}

// A metafile segment of 18 bytes of data: a plain metafile header, or one
// of another type.
RichText& MetaSegment(RichText& rt, WORD type = 1) {
    CDWINMETASEG s{};
    s.DataSize = 18;
    s.SegSize = 18;
    Bytes data(18, 0);
    PutWord(data, 0, type);
    PutWord(data, 2, 9);
    PutWord(data, 4, 0x300);
    return rt.record(SIG_CD_WINMETASEG, _CDWINMETASEG, &s, sizeof s,
                     std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

}  // namespace

class GraphicRuns : public SinkTest {
protected:
    void SetUp() override {
        SinkTest::SetUp();
        OpenNote();
        std::strcpy(session->product_name, "Tolvo");
        session->internal->number_result = 0;
        session->internal->graphic_message_counter = 0;
    }
    // Loads the records and runs the operation from the first one.
    STATUS Run(const RichText& rt, WORD operation, DWORD level) {
        EXPECT_EQ(LoadValues(rt.values()), 0);
        info->chain = context;
        info->current_node = context->first_node;
        info->operation = operation;
        info->modifies = operation == GRAPHIC_OP_REPAIR;
        info->operand1 = level;
        info->note_handle = note;
        return ProcessGraphicStream(nullptr, 0, 0, info.get());
    }
    // A fresh chain, output, report and counters for the next case.
    void Reset() {
        if (context) DeleteBodyContext(session.get(), context);
        context = nullptr;
        FreshOutput();
        info = std::make_unique<chunkproc_info>();
        info->session = session.get();
        info->paragraph_template[0] = (BYTE)SIG_CD_PARAGRAPH;
        info->paragraph_template[1] = 2;
        info->chunk_data = &chunkData;
        ctx = &info->generation;
        ctx->output.session = session.get();
        ctx->output.item_name = "Body";
        ctx->item = item.get();
        session->internal->number_result = 0;
        session->internal->graphic_message_counter = 0;
        log.clear();
    }
    DWORD Defects() const { return session->internal->number_result; }
    std::vector<std::string> Report() const {
        std::vector<std::string> lines;
        const std::string& r = info->graphic_report;
        for (size_t at = 0; at < r.size(); at = r.find('\0', at) + 1) lines.push_back(r.c_str() + at);
        return lines;
    }
    std::vector<WORD> ChainSigs() const {
        std::vector<WORD> s;
        for (record_storage* n : Nodes()) s.push_back(n->record_type);
        return s;
    }
    static DWORD Long(const Bytes& r, size_t at) { return LoadU32(r.data() + at); }
};

TEST_F(GraphicRuns, AHeaderClaimingMoreSegmentsIsResetAndTheWholeRunWritten) {
    RichText rt;
    rt.graphic(100, 50).imageHeader(CDIMAGETYPE_GIF, 100, 50, 999, 3);
    rt.imageSegment(Gif(100, 50)).imageSegment(Bytes(10, 2)).para();
    ASSERT_EQ(Run(rt, GRAPHIC_OP_REPAIR, 1), 0);
    EXPECT_EQ(Sigs(), (std::vector<WORD>{SIG_CD_GRAPHIC, SIG_CD_IMAGEHEADER, SIG_CD_IMAGESEGMENT,
                                         SIG_CD_IMAGESEGMENT}));
    Bytes header = First(SIG_CD_IMAGEHEADER);
    EXPECT_EQ(Long(header, offsetof(CDIMAGEHEADER, SegCount)), 2u);
    EXPECT_EQ(Long(header, offsetof(CDIMAGEHEADER, ImageDataSize)), 30u);
    EXPECT_TRUE(log.contains("Reset byte count in image header at record #1. Attempted partial fix for Scenario #1"));
    EXPECT_EQ(Defects(), 1u);
    // The walk skips what was written, up to the last segment (the paragraph is its own).
    EXPECT_EQ(info->skip_through, Nodes()[3]->sequence);
}

TEST_F(GraphicRuns, ALostGifHeaderIsRebuiltAtAScreenSize) {
    struct Case {
        WORD width, height, expectWidth, expectHeight;
    } cases[] = {{3200, 1200, 1600, 592}, {1000, 4800, 480, 2400}, {300, 200, 100, 50}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        Reset();
        RichText rt;
        rt.graphic(100, 50).imageHeader(CDIMAGETYPE_GIF, c.width, c.height, 0, 2);
        Segment(rt, Bytes(6, 1), 40);  // broken: the GIF's own header was here
        rt.imageSegment(Bytes(30, 3));
        for (WORD op : {GRAPHIC_OP_CHECK, GRAPHIC_OP_REPAIR}) {
            Reset();
            Run(rt, op, 0);
            std::vector<record_storage*> nodes = Nodes();
            ASSERT_EQ(nodes.size(), 4u);  // the broken segment removed by both operations
            Bytes rebuilt = Data(nodes[2]);
            ASSERT_EQ(rebuilt.size(), 26u);
            EXPECT_EQ(std::string(rebuilt.begin() + 12, rebuilt.begin() + 18), "GIF89a");
            EXPECT_EQ(Word(rebuilt.data() + 18), c.expectWidth);
            EXPECT_EQ(Word(rebuilt.data() + 20), c.expectHeight);
            EXPECT_EQ(rebuilt[22], 0xE7);
            EXPECT_GE(Defects(), 1u);
        }
    }
}

TEST_F(GraphicRuns, TwoGifsInOneRunAreSplitWithATextRecordBetween) {
    RichText rt;
    rt.graphic(100, 50).imageHeader(CDIMAGETYPE_GIF, 100, 50, 40, 2);
    rt.imageSegment(Gif(100, 50)).imageSegment(Gif(64, 32)).imageSegment(Bytes(10, 4)).para();
    ASSERT_EQ(Run(rt, GRAPHIC_OP_REPAIR, 1), 0);
    EXPECT_EQ(Sigs(), (std::vector<WORD>{SIG_CD_GRAPHIC, SIG_CD_IMAGEHEADER, SIG_CD_IMAGESEGMENT, SIG_CD_TEXT,
                                         SIG_CD_GRAPHIC, SIG_CD_IMAGEHEADER, SIG_CD_IMAGESEGMENT,
                                         SIG_CD_IMAGESEGMENT}));
    std::vector<Bytes> out = OutBytes();
    EXPECT_EQ(Long(out[1], offsetof(CDIMAGEHEADER, SegCount)), 1u);  // the first picture keeps one segment
    EXPECT_EQ(Long(out[1], offsetof(CDIMAGEHEADER, ImageDataSize)), 20u);
    EXPECT_EQ(Word(out[5].data() + offsetof(CDIMAGEHEADER, Width)), 64);
    EXPECT_EQ(Long(out[5], offsetof(CDIMAGEHEADER, SegCount)), 2u);
    EXPECT_EQ(Long(out[5], offsetof(CDIMAGEHEADER, ImageDataSize)), 30u);
    EXPECT_EQ(Bytes(out[3].begin(), out[3].end()), HostText(""));
}

TEST_F(GraphicRuns, BitmapSegmentCountsByLevel) {
    struct Case {
        int present;
        DWORD level;
        STATUS result;
        WORD stored;   // the header's count written, 0: nothing written
        const char* line;
    } cases[] = {
        {6, 1, 0, 6, "Reset seg count in bitmap header at record #1. Attempted fix for Scenario #16"},
        {4, 2, 257, 0, "Too few bitmap segments at record #1. Presumed unfixable (scenario #12)"},
        {4, 1, 0, 10, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.present * 10 + int(c.level));
        Reset();
        RichText rt;
        rt.graphic(40, 30);
        BitmapHeader(rt, 10);
        for (int i = 0; i < c.present; ++i) BitmapSegment(rt);
        rt.para();
        EXPECT_EQ(Run(rt, GRAPHIC_OP_REPAIR, c.level), c.result);
        Bytes header = First(SIG_CD_BITMAPHEADER);
        if (c.stored) {
            ASSERT_FALSE(header.empty());
            EXPECT_EQ(Word(header.data() + offsetof(CDBITMAPHEADER, SegmentCount)), c.stored);
        } else {
            EXPECT_TRUE(header.empty());  // left to the walk
            EXPECT_EQ(info->skip_through, 0u);
            ASSERT_EQ(Report().size(), 1u);
            EXPECT_NE(Report()[0].find(std::string("1) Tolvo: Defect detected! ")), std::string::npos);
        }
        if (c.line) {
            EXPECT_TRUE(log.contains(c.line));
        } else {
            EXPECT_TRUE(Report().empty());
        }
    }
}

TEST_F(GraphicRuns, TheCheckCountsOneDefectPerRunAndReportsByLevel) {
    RichText rt;
    rt.graphic(100, 50).imageHeader(CDIMAGETYPE_GIF, 100, 50, 999, 3).imageHeader(CDIMAGETYPE_GIF, 1, 1, 5, 2);
    rt.imageSegment(Gif(100, 50)).para();
    const std::string before = [&] {
        EXPECT_EQ(LoadValues(rt.values()), 0);
        std::string all;
        for (record_storage* n : Nodes()) all.append(n->data, n->record_length);
        DeleteBodyContext(session.get(), context);
        context = nullptr;
        return all;
    }();
    ASSERT_EQ(Run(rt, GRAPHIC_OP_CHECK, 0), 0);
    EXPECT_EQ(Defects(), 1u);
    EXPECT_TRUE(Report().empty());
    EXPECT_TRUE(Sigs().empty());  // the check writes nothing

    Reset();
    session->internal->graphic_message_counter = 4;
    ASSERT_EQ(Run(rt, GRAPHIC_OP_CHECK, 2), 0);
    EXPECT_EQ(Defects(), 1u);
    std::vector<std::string> report = Report();
    ASSERT_EQ(report.size(), 3u);  // several headers, bytes, segments
    const std::string scenario5 = " Faulty graphic at record #1. Scenario #5";
    EXPECT_EQ(report[0].rfind("4) Tolvo: Defect detected!: ", 0), 0u) << report[0];
    EXPECT_EQ(report[0].substr(report[0].size() - scenario5.size()), scenario5);
    EXPECT_EQ(report[1].rfind("4) Tolvo: ", 0), 0u);  // every finding under the same number
    // The last header is the one read.
    EXPECT_NE(report[1].find("20 bytes found, 5 bytes in img header. Scenario #6"), std::string::npos);
    EXPECT_NE(report[2].find("1 img segs found, 2 segs in header. Scenario #1"), std::string::npos);
    std::string after;
    for (record_storage* n : Nodes()) after.append(n->data, n->record_length);
    EXPECT_EQ(after, before);  // nothing changed
}

TEST_F(GraphicRuns, RunsEndAtTheirEndRecordOrAtTheNextText) {
    RichText bracketed;
    bracketed.begin(SIG_CD_GRAPHIC).graphic(10, 10).imageHeader(CDIMAGETYPE_JPEG, 10, 10, 4, 1);
    bracketed.imageSegment(Bytes(4, 9)).end(SIG_CD_GRAPHIC).text("after");
    ASSERT_EQ(Run(bracketed, GRAPHIC_OP_REPAIR, 0), 0);
    EXPECT_EQ(Sigs().back(), SIG_CD_END);
    EXPECT_EQ(Defects(), 0u);

    Reset();
    RichText open;
    open.graphic(10, 10).imageHeader(CDIMAGETYPE_JPEG, 10, 10, 4, 1).imageSegment(Bytes(4, 9)).text("x");
    ASSERT_EQ(Run(open, GRAPHIC_OP_REPAIR, 0), 0);
    EXPECT_EQ(Sigs().back(), SIG_CD_IMAGESEGMENT);
    EXPECT_EQ(Nodes()[3]->record_type, SIG_CD_TEXT);
    EXPECT_LT(info->skip_through, Nodes()[3]->sequence);  // the text is the walk's
}

TEST_F(GraphicRuns, BadAndShortMetafilesLoseTheirRecords) {
    RichText bad;
    bad.graphic(10, 10);
    MetaHeader(bad, 2, 36);
    MetaSegment(bad, 2);
    MetaSegment(bad);
    MetaSegment(bad).para();
    Run(bad, GRAPHIC_OP_REPAIR, 2);
    EXPECT_EQ(ChainSigs(), (std::vector<WORD>{SIG_CD_GRAPHIC, SIG_CD_WINMETAHEADER, SIG_CD_WINMETASEG,
                                              SIG_CD_WINMETASEG, SIG_CD_PARAGRAPH}));
    EXPECT_TRUE(log.contains("Faulty leading win meta seg at record #1 [vals 02 300 300 00]"));

    Reset();
    RichText shortMeta;
    shortMeta.graphic(10, 10);
    MetaHeader(shortMeta, 10, 180);
    for (int i = 0; i < 5; ++i) MetaSegment(shortMeta);
    shortMeta.para();
    Run(shortMeta, GRAPHIC_OP_REPAIR, 1);
    EXPECT_EQ(ChainSigs(), (std::vector<WORD>{SIG_CD_GRAPHIC, SIG_CD_PARAGRAPH}));
}

TEST_F(GraphicRuns, AGraphicWithNothingBehindItIsDroppedAndAnEmptyStateAnswersZero) {
    RichText rt;
    rt.graphic(10, 10).para();
    ASSERT_EQ(Run(rt, GRAPHIC_OP_REPAIR, 0), 0);
    EXPECT_TRUE(Sigs().empty());
    EXPECT_EQ(info->skip_through, Nodes()[0]->sequence);
    EXPECT_EQ(Defects(), 1u);

    info->current_node = nullptr;
    EXPECT_EQ(ProcessGraphicStream(nullptr, 0, 0, info.get()), 0);
    EXPECT_EQ(ProcessGraphicStream(nullptr, 0, 0, nullptr), kBadArgument);
}

TEST_F(GraphicRuns, AHeaderBehindItsGifSegmentsGetsANewOneInFront) {
    RichText rt;
    rt.graphic(100, 50).imageSegment(Gif(64, 32)).imageHeader(CDIMAGETYPE_GIF, 64, 32, 20, 1).para();
    ASSERT_EQ(Run(rt, GRAPHIC_OP_REPAIR, 1), 0);
    EXPECT_EQ(Sigs(), (std::vector<WORD>{SIG_CD_GRAPHIC, SIG_CD_IMAGEHEADER, SIG_CD_IMAGESEGMENT,
                                         SIG_CD_IMAGEHEADER}));  // the old header stays
    Bytes header = First(SIG_CD_IMAGEHEADER);
    EXPECT_EQ(Word(header.data() + offsetof(CDIMAGEHEADER, Width)), 64);
    EXPECT_EQ(Word(header.data() + offsetof(CDIMAGEHEADER, Height)), 32);
    EXPECT_EQ(Long(header, offsetof(CDIMAGEHEADER, SegCount)), 1u);
    EXPECT_EQ(Long(header, offsetof(CDIMAGEHEADER, ImageDataSize)), 20u);
    EXPECT_TRUE(log.contains("Missing image header. Scenario #21"));

    // Without a GIF signature the picture cannot be mended: the walk keeps it.
    Reset();
    RichText bare;
    bare.graphic(100, 50).imageSegment(Bytes(20, 5)).imageHeader(CDIMAGETYPE_GIF, 64, 32, 20, 1).para();
    EXPECT_EQ(Run(bare, GRAPHIC_OP_REPAIR, 1), kBadArgument);
    EXPECT_TRUE(Sigs().empty());
    EXPECT_EQ(info->skip_through, 0u);
    ASSERT_EQ(Report().size(), 1u);
    EXPECT_NE(Report()[0].find("Scenario #21"), std::string::npos);
}
