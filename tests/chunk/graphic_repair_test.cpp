// Pictures of a stored item checked and repaired through the chunk engine:
// the repaired run replaces the broken one, the check changes nothing, and
// both count their defects and leave a numbered report on the chunk.
#include <cstring>

#include "base/bytes.h"
#include "edits_fixture.h"
#include "records/transforms.h"

using namespace tolvo::test;

namespace {

Bytes Gif(size_t size) {
    Bytes data(size, 0x11);
    std::memcpy(data.data(), "GIF89a", 6);
    data[6] = 100;
    data[8] = 50;
    return data;
}

// Text, a GIF whose header claims three segments and 999 bytes but holds
// two, and text again.
RichText BrokenPicture() {
    RichText rt;
    rt.pardef().pabref(1).text("before").para();
    rt.graphic(100, 50).imageHeader(CDIMAGETYPE_GIF, 100, 50, 999, 3);
    rt.imageSegment(Gif(20)).imageSegment(Bytes(10, 2));
    rt.para().text("after");
    return rt;
}

DWORD LongAt(const Rec& r, size_t at) { return LoadU32(r.host.data() + at); }

}  // namespace

class GraphicRepair : public ChunkEditTest {};

TEST_F(GraphicRepair, TheCheckCountsAndReportsAndChangesNothing) {
    Bind(BrokenPicture());
    const std::vector<Rec> before = Records(true);
    session->internal->number_result = 0;
    session->internal->graphic_message_counter = 0;
    auto chunk = Chunk("Everything");
    ASSERT_EQ(chunk->AlterRichText(GRAPHIC_OP_CHECK, 2, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(session->internal->number_result, 1u);
    ASSERT_NE(chunk->event_strings[0], nullptr);
    EXPECT_NE(std::strstr(chunk->event_strings[0], "0) "), nullptr);
    EXPECT_NE(std::strstr(chunk->event_strings[0], "30 bytes found, 999 bytes in img header. Scenario #6"), nullptr);
    EXPECT_EQ(Signatures(Records(true)), Signatures(before));
    EXPECT_EQ(Records(true)[5].host, before[5].host);
}

TEST_F(GraphicRepair, TheRepairWritesTheRunMendedAndKeepsTheRest) {
    Bind(BrokenPicture());
    const std::vector<Rec> before = Records(true);
    session->internal->number_result = 0;
    auto chunk = Chunk("Everything");
    ASSERT_EQ(chunk->AlterRichText(GRAPHIC_OP_REPAIR, 1, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(item->Save(), 0);
    const std::vector<Rec> after = Records(true);
    ASSERT_EQ(Signatures(after), Signatures(before));
    int header = -1;
    for (size_t i = 0; i < after.size(); ++i)
        if (after[i].signature == SIG_CD_IMAGEHEADER) header = int(i);
    ASSERT_GE(header, 0);
    EXPECT_EQ(LongAt(after[size_t(header)], offsetof(CDIMAGEHEADER, SegCount)), 2u);
    EXPECT_EQ(LongAt(after[size_t(header)], offsetof(CDIMAGEHEADER, ImageDataSize)), 30u);
    EXPECT_GE(session->internal->number_result, 1u);
    EXPECT_GE(FindText(after, "before"), 0);
    EXPECT_GE(FindText(after, "after"), 0);
    for (size_t i = 0; i < after.size(); ++i)
        if (int(i) != header) {
            EXPECT_EQ(after[i].host, before[i].host) << i;
        }
}
