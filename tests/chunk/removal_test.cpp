// Removing a chunk: its records withheld, an INSIDE chunk's container kept,
// the paragraph structure closed where it stopped, and the definitions it
// held kept for the paragraphs after it.
#include "edits_fixture.h"

namespace tolvo::test {
namespace {

// Writes small rich-text items record by record, removes one chunk from each, and reads the
// records back to see what went and what had to stay. Most tests pass a definition and this
// operation code to Run; the sub-chunk test calls Remove itself. The RichText has to be complete
// before Bind, and Records is read again after the removal, because a list taken earlier does not
// follow the change.
constexpr WORD kRemove = 2366;

class RemovalTest : public ChunkEditTest {};

// "after" follows the table end with no paragraph record of its own. With the table gone it needs
// a new paragraph and a reference to PABID 7, the definition "intro" uses, or it would run on from
// "intro".
TEST_F(RemovalTest, TableFollowedByTextLeavesAParagraphAndReference) {
    RichText rt;
    rt.pardef({.id = 7}).pabref(7).text("intro");
    rt.tableBegin().cell().text("a").cell().text("b").tableEnd();
    rt.text("after");
    Bind(rt);
    ASSERT_EQ(Run("Table 1", kRemove, 0), 0);
    const std::vector<Rec> after = Records();
    for (const Rec& r : after) {
        EXPECT_NE(r.signature, SIG_CD_TABLECELL);
        EXPECT_NE(r.text(), "a");
    }
    const int at = FindText(after, "after");
    // FindText answers -1 for a missing text, and the next lines index up to two records back, so
    // the test has to stop here if there is no room.
    ASSERT_GE(at, 2);
    EXPECT_EQ(after[at - 2].signature, SIG_CD_PARAGRAPH);
    EXPECT_EQ(after[at - 1].signature, SIG_CD_PABREFERENCE);
    EXPECT_EQ(PabidOf(after[at - 1]), 7);
    EXPECT_GE(FindText(after, "intro"), 0);
}

TEST_F(RemovalTest, InsideATableKeepsItsStructure) {
    RichText rt;
    rt.pardef().pabref(1).text("intro");
    // The colour record sits between the two texts being removed, so the removal has to step over
    // it instead of cutting one range from "a" to "b".
    rt.tableBegin().cell().text("a").color(1, 2, 3, SIG_CD_TABLECELL_COLOR).cell().text("b").tableEnd();
    rt.para().pabref(1).text("after");
    Bind(rt);
    const std::vector<Rec> before = Records();
    ASSERT_EQ(Run("Inside Table 1", kRemove, 0), 0);
    const std::vector<Rec> after = Records();
    EXPECT_EQ(Count(after, SIG_CD_TABLEBEGIN), 1);
    EXPECT_EQ(Count(after, SIG_CD_TABLECELL), 2);
    EXPECT_EQ(Count(after, SIG_CD_TABLEEND), 1);
    EXPECT_EQ(Count(after, SIG_CD_TABLECELL_COLOR), 1);
    EXPECT_EQ(FindText(after, "a"), -1);
    EXPECT_EQ(FindText(after, "b"), -1);
    EXPECT_GE(FindText(after, "after"), 0);
}

// The only definition of PABID 3 stands ahead of "one", within the removed part, while "two" and
// "three" still refer to it.
TEST_F(RemovalTest, ParagraphsAfterKeepTheDefinitionTheChunkHeld) {
    RichText rt;
    rt.pardef({.id = 3, .leftMargin = 2880}).pabref(3).text("one");
    rt.para().pabref(3).text("two");
    rt.para().pabref(3).text("three");
    Bind(rt);
    ASSERT_EQ(Run("Paragraph 1", kRemove, 0), 0);
    const std::vector<Rec> after = Records();
    EXPECT_EQ(FindText(after, "one"), -1);
    const int two = FindText(after, "two");
    ASSERT_GE(two, 0);
    // The definition of PABID 3 is written again before the first reference to it.
    int definition = -1;
    // Keeps the last match ahead of "two", which is the definition in force there.
    for (int i = 0; i < two; ++i)
        if (after[i].signature == SIG_CD_PABDEFINITION && PabidOf(after[i]) == 3) definition = i;
    ASSERT_GE(definition, 0);
    // The margin shows that the definition kept its contents and not just its number.
    EXPECT_EQ(Word(after[definition].host.data() + offsetof(CDPABDEFINITION, LeftMargin)), 2880);
}

TEST_F(RemovalTest, RemovedHotspotLeavesNoReferenceBeforeWhatFollows) {
    RichText rt;
    rt.pardef().pabref(1).text("intro ");
    rt.hotspotBegin(HOTSPOTREC_TYPE_POPUP, 0, "pop").text("hot").hotspotEnd();
    rt.text("tail");
    Bind(rt);
    const std::vector<Rec> before = Records();
    ASSERT_EQ(Run("Popup 1", kRemove, 0), 0);
    const std::vector<Rec> after = Records();
    EXPECT_EQ(FindText(after, "hot"), -1);
    const int tail = FindText(after, "tail");
    ASSERT_GE(tail, 1);
    // "intro " and "tail" share one paragraph already set to PABID 1, so the removal has no reason
    // to put a reference between them.
    EXPECT_NE(after[tail - 1].signature, SIG_CD_PABREFERENCE);
    EXPECT_LT(after.size(), before.size());
}

// A hotspot wrapped in a bracket of its own ends with that bracket: the
// chunk takes the bracket whole and what follows stays.
TEST_F(RemovalTest, BracketedHotspotEndsWithItsBracket) {
    // "Hotspot 1" names no kind, yet has to find the file hotspot just as "File 1" does.
    const struct {
        const char* definition;
        WORD type;
    } cases[] = {{"File 1", HOTSPOTREC_TYPE_FILE}, {"Popup 1", HOTSPOTREC_TYPE_POPUP}, {"Hotspot 1", HOTSPOTREC_TYPE_FILE}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.definition);
        RichText rt;
        rt.pardef().pabref(1).text("intro ");
        rt.begin(SIG_CD_HOTSPOTBEGIN).hotspotBegin(c.type, 0, "Grüße.txt").text("hot").hotspotEnd();
        rt.end(SIG_CD_HOTSPOTBEGIN);
        rt.text("tail").para().pabref(1).text("next");
        Bind(rt);
        ASSERT_EQ(Run(c.definition, kRemove, 0), 0);
        const std::vector<Rec> after = Records();
        EXPECT_EQ(FindText(after, "hot"), -1);
        EXPECT_GE(FindText(after, "tail"), 0);
        EXPECT_GE(FindText(after, "next"), 0);
        // Equal counts show that the outer bracket went as a pair; a removal that stopped at the
        // hotspot's own end would leave an END behind.
        EXPECT_EQ(Count(after, SIG_CD_BEGIN), Count(after, SIG_CD_END));
        EXPECT_EQ(Count(after, SIG_CD_HOTSPOTBEGIN), 0);
        // The item goes before the note it is connected to is closed, and the handle is cleared so
        // that the closed note is not used again. The next case binds a fresh one.
        item.reset();
        NSFNoteClose(note);
        note = NULLHANDLE;
    }
}

// An INSIDE removal keeps the table's own records also when its chunk was
// made below the whole item's (a JSON-RPC "subdef"): every row and column
// stays, emptied.
TEST_F(RemovalTest, InsideASubChunkOfTheWholeItemKeepsTheTablesRows) {
    RichText rt;
    rt.pardef().pabref(1).text("intro").para();
    rt.tableBegin();
    for (int row = 0; row < 3; ++row) {
        // The table's beginning already starts the first row, so row() is called only between
        // rows: twice for three rows.
        if (row) rt.row();
        for (const char* text : {"a", "b", "c"}) rt.cell().para().pabref(1).text(text);
    }
    rt.tableEnd().para().pabref(1).text("after");
    Bind(rt);
    {
        // The inner scope destroys this chunk before the table is defined again, so the counts
        // below come from a chunk made on the changed item.
        std::unique_ptr<OrvekRTChunk> inside{item->default_chunk->DefineSubChunk("Inside Table 1")};
        ASSERT_TRUE(inside);
        ASSERT_EQ(inside->Remove(), 0);
    }
    std::unique_ptr<OrvekRTChunk> table{item->default_chunk->DefineSubChunk("Table 1")};
    ASSERT_TRUE(table);
    EXPECT_EQ(table->GetCount("Row"), 3);
    EXPECT_EQ(table->GetCount("Column"), 3);
    const std::vector<Rec> after = Records();
    // Three rows of three cells: all 9 cell records remain although their texts are gone.
    EXPECT_EQ(Count(after, SIG_CD_TABLECELL), 9);
    EXPECT_EQ(FindText(after, "a"), -1);
    EXPECT_GE(FindText(after, "after"), 0);
}

}  // namespace
}  // namespace tolvo::test
