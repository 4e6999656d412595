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

// Image records that follow no picture are left over from one removed: the
// repair drops them with the run after them and counts one each; a header
// that opens the item stays.
TEST_F(GraphicRepair, LeftOverImageRecordsGo) {
    const struct {
        const char* name;
        int lead;        // 0 none, 1 text before the records
        WORD first;      // the first left-over record
        size_t removed;  // records dropped
        DWORD count;
    } cases[] = {
        {"a bitmap header first", 0, SIG_CD_BITMAPHEADER, 2, 1},
        {"an image header first", 0, SIG_CD_IMAGEHEADER, 0, 0},
        {"an image header after text", 1, SIG_CD_IMAGEHEADER, 2, 1},
        {"a bitmap header after text", 1, SIG_CD_BITMAPHEADER, 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (item) {
            item.reset();
            NSFNoteClose(note);
            note = NULLHANDLE;
        }
        RichText rt;
        if (c.lead) rt.pardef().pabref(1).text("Grüße");
        if (c.first == SIG_CD_BITMAPHEADER)
            rt.bitmapHeader(20, 10);
        else
            rt.imageHeader(CDIMAGETYPE_GIF, 100, 50, 20, 1);
        rt.imageSegment(Gif(20));
        rt.para().text("after");
        Bind(rt);
        const std::vector<Rec> before = Records(true);
        session->internal->number_result = 0;
        auto chunk = Chunk("Everything");
        ASSERT_EQ(chunk->AlterRichText(GRAPHIC_OP_REPAIR, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(item->Save(), 0);
        const std::vector<Rec> after = Records(true);
        EXPECT_EQ(session->internal->number_result, c.count);
        EXPECT_EQ(after.size() + c.removed, before.size());
        EXPECT_GE(FindText(after, "after"), 0);
    }
}
