// The chunk's QueryLinkData event: the hint and UNID texts read into a
// replica ID and two UNIDs, the texts and lengths passed on, no callback.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "chunk/chunk.h"
#include "session/session.h"

namespace {

// What the last callback received, copied by value so that the checks can run after the raise has
// returned.
struct Seen {
    int calls = 0;
    WORD kind = 0;
    std::string hint;
    TIMEDATE replica{};
    UNID view{}, note{};
    std::string text1;
    // Starts at a value that no case expects, so the 0 checked later must have come from the
    // callback.
    WORD length2 = 99;
};
// The callback is a plain function with no test pointer among its arguments, so it reports through
// this global.
Seen seen;

WORD Handler(OrvekRTChunk*, WORD kind, const char* hint, WORD hintLength, TIMEDATE* replica, UNID* view, UNID* note,
             const char* text1, WORD length1, const char*, WORD length2, const char*, WORD) {
    seen.calls++;
    seen.kind = kind;
    // A null text is recorded as an empty string.
    seen.hint.assign(hint ? hint : "", hintLength);
    seen.replica = *replica;
    seen.view = *view;
    seen.note = *note;
    seen.text1.assign(text1 ? text1 : "", length1);
    seen.length2 = length2;
    return 0;
}

class ChunkLinkData : public ::testing::Test {
protected:
    void SetUp() override {
        // The global outlives each fixture; without this reset the calls of one test would count
        // in the next.
        seen = Seen{};
        session = std::make_unique<LSXLsiSession>();
    }
    std::unique_ptr<LSXLsiSession> session;
};

TEST_F(ChunkLinkData, HintAndUnidTexts) {
    struct Case {
        const char* name;
        std::string hint;
        DWORD high, low;
    };
    // The first eight digits go to Innards[1] and the last eight to Innards[0]. The web form gives
    // the same ID with its underscores and extension ignored, while 15 digits or a colon leave
    // both halves zero.
    const Case cases[] = {
        {"sixteen digits", "0123ABCD89EF4567", 0x0123ABCD, 0x89EF4567},
        {"web path form", "__0123ABCD89EF4567.nsf", 0x0123ABCD, 0x89EF4567},
        {"a colon: none", "0123ABCD:89EF4567", 0, 0},
        {"other length: none", "0123ABCD89EF456", 0, 0},
    };
    OrvekRTChunk chunk(session.get(), nullptr);
    ASSERT_NE(chunk.internal, nullptr);
    chunk.internal->query_link_data = Handler;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string hint = c.hint;
        // 32 digits fill a UNID in four groups of eight: File.Innards[1], File.Innards[0],
        // Note.Innards[1], Note.Innards[0].
        char view[] = "0123456789ABCDEF0011223344556677";
        char shortNote[] = "0123456789ABCDEF001122334455667";
        char text1[] = "one";
        // The second and third texts are null, which must reach the callback as length 0.
        chunk.RaiseQueryLinkData(nullptr, 0, 2, hint.data(), view, shortNote, text1, nullptr, nullptr);
        EXPECT_EQ(seen.kind, 2);
        EXPECT_EQ(seen.hint, c.hint);
        EXPECT_EQ(seen.replica.Innards[1], c.high);
        EXPECT_EQ(seen.replica.Innards[0], c.low);
        EXPECT_EQ(seen.view.File.Innards[1], 0x01234567u);
        EXPECT_EQ(seen.view.File.Innards[0], 0x89ABCDEFu);
        EXPECT_EQ(seen.view.Note.Innards[1], 0x00112233u);
        EXPECT_EQ(seen.view.Note.Innards[0], 0x44556677u);
        EXPECT_EQ(seen.note.File.Innards[0], 0u); // 31 characters: zero
        EXPECT_EQ(seen.text1, "one");
        EXPECT_EQ(seen.length2, 0);
    }
}

TEST_F(ChunkLinkData, WithoutCallbackNothingHappens) {
    OrvekRTChunk chunk(session.get(), nullptr);
    char hint[] = "0123ABCD89EF4567";
    chunk.answer_kind = 4; // an earlier answer's kind is not this raise's
    chunk.RaiseQueryLinkData(nullptr, 0, 2, hint, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(seen.calls, 0);
    EXPECT_EQ(chunk.answer_kind, 0);
}

}  // namespace
