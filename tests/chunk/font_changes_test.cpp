// Font changes of section bars, buttons and text runs, and the font-in-use probe.
#include "edits_fixture.h"

namespace tolvo::test {
namespace {

// Small rich texts are bound, one font operation is run on a selection, and the records or values
// from before and after are compared. WithBar and TwoRuns build the input; BarFont and TextFont
// read a font back from the records. The bar test looks at the records straight after the change,
// while the text run test saves the item first. Both loops drop the item and close the note before
// binding the next case.
constexpr WORD kChangeFont = 2363, kFontInUse = 2368;
constexpr BYTE kRed = 2;  // the palette index of red

// The bar is the third record, after the paragraph definition and its reference, which is what the
// test's selection relies on.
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

// Gives the font of the first bar, or 0 when there is none.
FONTID BarFont(const std::vector<Rec>& records) {
    for (const Rec& r : records)
        if (r.signature == SIG_CD_BAR) return Dword(r.host.data() + offsetof(CDBAR, FontID));
    return 0;
}

TEST_F(ChunkEditTest, SectionBarsTakeTheFont) {
    struct Case {
        const char* name;
        bool bracketed;
        // Passed as an option of the operation: 0 leaves bars as they are even when the selection
        // holds one.
        DWORD bars;
        const char* font;
        // The first tells whether the bar's font differs afterwards, the second whether a new
        // bracket pair with a colour record was put around it.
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
        // The vector does hold the opening bracket, so the bar is at index 3 with it and 2
        // without, though its record number is 3 both times.
        ASSERT_EQ(before[c.bracketed ? 3 : 2].signature, SIG_CD_BAR);
        ASSERT_EQ(Run(definition, kChangeFont, 1, c.bars, 0, c.font), 0);
        const std::vector<Rec> after = Records();
        EXPECT_EQ(BarFont(after) != BarFont(before), c.changed);
        // Only the difference counts: a bar that came with its own bracket has one before and one
        // after, which gives 0.
        const int brackets = Count(after, SIG_CD_BEGIN) - Count(before, SIG_CD_BEGIN);
        EXPECT_EQ(brackets, c.wrapped ? 1 : 0);
        EXPECT_EQ(Count(after, SIG_CD_COLOR), c.wrapped ? 1 : 0);
        // The item goes first, while the note it works on is still open.
        item.reset();
        NSFNoteClose(note);
        note = NULLHANDLE;
    }
}

// Two paragraphs of text, one in a sans-serif font and one in a serif font.
RichText TwoRuns() {
    RichText rt;
    rt.pardef().pabref(1).text("plain", Font(FONT_FACE_SWISS, 10)).para().text("serif", Font(FONT_FACE_ROMAN, 12));
    return rt;
}

// The whole text must match; 0 means that no run has it.
FONTID TextFont(const std::vector<Rec>& records, const std::string& text) {
    for (const Rec& r : records)
        if (r.text() == text) return Dword(r.host.data() + offsetof(CDTEXT, FontID));
    return 0;
}

TEST_F(ChunkEditTest, TextRunsTakeTheFontThroughTheFilter) {
    struct Case {
        const char* name;
        WORD operation;
        const char *font, *filter;
        FONTID plain, serif;  // 0: left as it was
        // Six for two runs: an opening bracket, a colour record and a closing bracket for each.
        size_t added;         // colour brackets around the runs
    } cases[] = {
        {"every run", kChangeFont, "+Bold", nullptr, Font(FONT_FACE_SWISS, 10, ISBOLD),
         Font(FONT_FACE_ROMAN, 12, ISBOLD), 0},
        {"serif runs only", kChangeFont, "+Bold", "serif", 0, Font(FONT_FACE_ROMAN, 12, ISBOLD), 0},
        {"a filter nothing passes", kChangeFont, "+Bold", "monospace", 0, 0, 0},
        // The item's highlight font by default: red and bold.
        {"highlight", 2372, nullptr, nullptr, Font(FONT_FACE_SWISS, 10, ISBOLD, kRed),
         Font(FONT_FACE_ROMAN, 12, ISBOLD, kRed), 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bind(TwoRuns());
        const std::vector<Rec> before = Records();
        ASSERT_EQ(Run("Everything", c.operation, 1, 0, 0, c.font, c.filter), 0);
        ASSERT_EQ(item->Save(), 0);
        const std::vector<Rec> after = Records(true);
        // A 0 in the case stands for the font the run had before, so with the filter "serif" the
        // run "plain" must still be sans-serif and not bold.
        EXPECT_EQ(TextFont(after, "plain"), c.plain ? c.plain : TextFont(before, "plain"));
        EXPECT_EQ(TextFont(after, "serif"), c.serif ? c.serif : TextFont(before, "serif"));
        EXPECT_EQ(after.size(), before.size() + c.added);
        item.reset();
        NSFNoteClose(note);
        note = NULLHANDLE;
    }
}

TEST_F(ChunkEditTest, FontInUseAnswersForTheFirstRunThatPasses) {
    Bind(TwoRuns());
    const std::vector<Bytes> values = ItemValues(note, "Body");
    for (auto [filter, answer] : {std::pair{"serif", "1"}, {"monospace", "0"}, {"", "1"}}) {
        SCOPED_TRACE(filter);
        // Without this the "1" from "serif" would still be there when "monospace" is tried, which
        // must end with "0".
        strcpy(session->message_buffer, "0");
        // The probe takes its filter in the place where a font change takes the font text.
        EXPECT_EQ(Run("Everything", kFontInUse, 1, 0, 0, filter), 0);
        EXPECT_STREQ(session->message_buffer, answer);
    }
    EXPECT_EQ(ItemValues(note, "Body"), values);
}

TEST_F(ChunkEditTest, AFailedFontChangeLeavesTheItemAsItWas) {
    Bind(TwoRuns());
    // Saved once beforehand, so that there are stored values to compare with.
    ASSERT_EQ(item->Save(), 0);
    const std::vector<Bytes> values = StoredValues(id, "Body");
    // A font change without a font text: the parser's status.
    EXPECT_EQ(Run("Record 3", kChangeFont, 1, 1), kNotFound);
    // Saving again would store anything the failed call had left half done in the item.
    ASSERT_EQ(item->Save(), 0);
    EXPECT_EQ(StoredValues(id, "Body"), values);
}

}  // namespace
}  // namespace tolvo::test
