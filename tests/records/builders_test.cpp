// The basic record builders: the bytes of each record as the sink stores it,
// and the replay of a captured text envelope.
#include <string>

#include "sink_fixture.h"

using namespace tolvo::test;

using Builders = SinkTest;

TEST_F(Builders, FixedLayouts) {
    ASSERT_EQ(GenerateCDText("abc", 3, nullptr, ctx), 0);
    uint8_t header[8] = {0, 0, 0, 0, 4, 1, 2, 12};
    ASSERT_EQ(GenerateCDText("xy", 2, header, ctx), 0);
    ASSERT_EQ(GenerateCDBegin(SIG_CD_TEXT, 3, ctx), 0);
    ASSERT_EQ(GenerateCDEnd(SIG_CD_TEXT, 0, ctx), 0);
    ASSERT_EQ(GenerateCDColorValue(0xD2, 0x00332211, 0, ctx), 0);
    ASSERT_EQ(GenerateTableCellData(0x57, 0x01020304, 7, ctx), 0);
    ASSERT_EQ(GenerateLinkEnd(ctx, SIG_CD_V4HOTSPOTEND, 1), 0);
    ASSERT_EQ(GenerateSectionEnd(ctx, SIG_CD_V4HOTSPOTEND, 0), 0);

    std::vector<Bytes> expected = {
        {0x85, 0xFF, 11, 0, 1, 0, 0, 10, 'a', 'b', 'c'},
        {0x85, 0xFF, 10, 0, 4, 1, 2, 12, 'x', 'y'},
        {0xDD, 6, 3, 0, 0x85, 0xFF},
        {0xDE, 6, 0, 0, 0x85, 0xFF},
        {0xD2, 8, 1, 0, 0x11, 0x22, 0x33, 0},
        {0x57, 20, 2, 0, 0x83, 0, 0, 0, 0, 0, 0, 0, 4, 3, 2, 1, 7, 0, 0, 0},
        {0xAE, 2},
        {0xDE, 6, 0, 0, 0xAE, 0},
        {0xAE, 2},
        {0xDE, 6, 0, 0, 0xAE, 0},
    };
    EXPECT_EQ(OutBytes(), expected);
}

TEST_F(Builders, EmptyTextTwiceGivesOneRecord) {
    ASSERT_EQ(GenerateCDText(nullptr, 0, nullptr, ctx), 0);
    ASSERT_EQ(GenerateCDText("", 0, nullptr, ctx), 0);
    EXPECT_EQ(OutBytes(), (std::vector<Bytes>{{0x85, 0xFF, 8, 0, 1, 0, 0, 10}}));
    EXPECT_EQ(GenerateCDText("a", -1, nullptr, ctx), kBadArgument);
    std::string big(65406 - 7, 'x');
    EXPECT_EQ(GenerateCDText(big.data(), (int)big.size(), nullptr, ctx), kBadArgument);
}

TEST_F(Builders, TabLabelCutTo127Characters) {
    std::string label(200, 'L');
    ASSERT_EQ(GenerateTabLabel(0x0102, label.data(), (WORD)label.size(), ctx), 0);
    ASSERT_EQ(GenerateTabLabel(0, "Tab", 3, ctx), 0);
    std::vector<Bytes> out = OutBytes();
    ASSERT_EQ(out.size(), 2u);
    Bytes expected(140, 0);
    PutWord(expected, 0, SIG_CD_TABLELABEL);
    PutWord(expected, 2, 140);
    std::fill(expected.begin() + 4, expected.begin() + 4 + 127, 'L');
    PutWord(expected, 138, 0x0102);
    EXPECT_EQ(out[0], expected);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&out[1][4])), "Tab");
}

class Envelope : public SinkTest {
protected:
    // An envelope chain over the records given.
    record_storage* Chain(std::initializer_list<Bytes> records) {
        store_.assign(records.begin(), records.end());
        nodes_.assign(store_.size(), record_storage());
        for (size_t i = 0; i < store_.size(); ++i) {
            nodes_[i].record_type = Sig(store_[i]);
            nodes_[i].record_length = (DWORD)store_[i].size();
            nodes_[i].data = reinterpret_cast<char*>(store_[i].data());
            nodes_[i].next = i + 1 < store_.size() ? &nodes_[i + 1] : nullptr;
        }
        return nodes_.empty() ? nullptr : &nodes_[0];
    }
    std::vector<Bytes> store_;
    std::vector<record_storage> nodes_;
};

TEST_F(Envelope, BracketReplayedAroundOldOrNewText) {
    Bytes begin = Bracket(SIG_CD_BEGIN, SIG_CD_TEXT), end = Bracket(SIG_CD_END, SIG_CD_TEXT);
    Bytes colour = {0xD2, 8, 1, 0, 1, 2, 3, 0};
    record_storage* env = Chain({begin, colour, HostText("a"), HostText("a2"), end});

    ASSERT_EQ(GenerateTextEnvelope(nullptr, env, ctx), 0);
    EXPECT_EQ(OutBytes(), (std::vector<Bytes>{begin, colour, HostText("a"), end}));

    TearDown();
    SetUp();
    env = Chain({begin, colour, HostText("a"), colour, HostText("a2"), end});
    ASSERT_EQ(GenerateTextEnvelopeData("b", 1, nullptr, env, ctx), 0);
    EXPECT_EQ(OutBytes(), (std::vector<Bytes>{begin, colour, HostText("b"), colour, end}));
}

TEST_F(Envelope, TextEffectOrNoEnvelope) {
    Bytes effect = WordRecord(SIG_CD_TEXTEFFECT, 12);
    record_storage* env = Chain({effect, HostText("a")});
    ASSERT_EQ(GenerateTextEnvelope(nullptr, env, ctx), 0);
    ASSERT_EQ(GenerateTextEnvelopeData("b", 1, nullptr, env, ctx), 0);
    ASSERT_EQ(GenerateTextEnvelope(nullptr, nullptr, ctx), 0);
    ASSERT_EQ(GenerateTextEnvelopeData("c", 1, nullptr, nullptr, ctx), 0);
    EXPECT_EQ(OutBytes(), (std::vector<Bytes>{effect, HostText("a"), effect, HostText("b"), HostText("c")}));
}

TEST_F(Envelope, BracketWithoutTextWritesItsEndOnce) {
    Bytes begin = Bracket(SIG_CD_BEGIN, SIG_CD_TEXT), end = Bracket(SIG_CD_END, SIG_CD_TEXT);
    record_storage* env = Chain({begin, end});
    ASSERT_EQ(GenerateTextEnvelope(nullptr, env, ctx), 0);
    ASSERT_EQ(GenerateTextEnvelopeData("z", 1, nullptr, env, ctx), 0);
    EXPECT_EQ(OutBytes(), (std::vector<Bytes>{begin, end, begin, HostText("z"), end}));
}
