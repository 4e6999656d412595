// Font changes of section bars and buttons; text runs wait for the text stream.
#include "edits_fixture.h"

namespace tolvo::test {
namespace {

constexpr WORD kChangeFont = 2363, kFontInUse = 2368;

RichText WithBar(bool bracketed) {
    CDBAR bar{};
    bar.FontID = Font();
    RichText rt;
    rt.pardef().pabref(1);
    if (bracketed) rt.begin(SIG_CD_BAR);
    rt.record(SIG_CD_BAR, _CDBAR, &bar, sizeof bar);
    if (bracketed) rt.end(SIG_CD_BAR);
    rt.text("after");
    return rt;
}

FONTID BarFont(const std::vector<Rec>& records) {
    for (const Rec& r : records)
        if (r.signature == SIG_CD_BAR) return Dword(r.host.data() + offsetof(CDBAR, FontID));
    return 0;
}

TEST_F(ChunkEditTest, SectionBarsTakeTheFont) {
    struct Case {
        const char* name;
        bool bracketed;
        DWORD bars;
        const char* font;
        bool changed, wrapped;
    } cases[] = {
        {"bars left alone", false, 0, "+BOLD", false, false},
        {"no colour: changed, not wrapped", false, 1, "+BOLD", true, false},
        {"a colour wraps the bar", false, 1, "RED", true, true},
        {"already bracketed", true, 1, "RED", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bind(WithBar(c.bracketed));
        const std::vector<Rec> before = Records();
        const char* definition = "Record 3";  // brackets are not counted as records
        ASSERT_EQ(before[c.bracketed ? 3 : 2].signature, SIG_CD_BAR);
        ASSERT_EQ(Run(definition, kChangeFont, 1, c.bars, 0, c.font), 0);
        const std::vector<Rec> after = Records();
        EXPECT_EQ(BarFont(after) != BarFont(before), c.changed);
        const int brackets = Count(after, SIG_CD_BEGIN) - Count(before, SIG_CD_BEGIN);
        EXPECT_EQ(brackets, c.wrapped ? 1 : 0);
        EXPECT_EQ(Count(after, SIG_CD_COLOR), c.wrapped ? 1 : 0);
        item.reset();
        NSFNoteClose(note);
        note = NULLHANDLE;
    }
}

TEST_F(ChunkEditTest, TextRunsWaitForTheTextStream) {
    Bind(WithBar(false));
    const std::vector<Bytes> values = ItemValues(note, "Body");
    EXPECT_EQ(Run("Everything", kChangeFont, 1, 1, 0, "RED"), kNotSupported);
    EXPECT_EQ(ItemValues(note, "Body"), values);
    EXPECT_EQ(Run("Everything", kFontInUse, 1, 0, 0, "RED"), kNotSupported);
    // A font change without a font text: the parser's status.
    EXPECT_EQ(Run("Record 3", kChangeFont, 1, 1), kNotFound);
    EXPECT_EQ(ItemValues(note, "Body"), values);
}

}  // namespace
}  // namespace tolvo::test
