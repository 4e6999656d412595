// What the start and stop of a chunk write: the insertion form in front of
// the target, the append form after it, and the records of each operation.
#include "edits_fixture.h"

namespace tolvo::test {
namespace {

constexpr WORD kAnchor = 2351, kNewLines = 2354, kTabs = 2360, kPageBreak = 2409, kNewParagraph = 2417;

// intro, a one-cell table, after; the highest PABID is 7.
RichText Doc() {
    RichText rt;
    rt.pardef({.id = 7}).pabref(7).text("intro");
    rt.tableBegin().cell().text("cell").tableEnd();
    rt.para().pabref(7).text("after");
    return rt;
}

size_t IndexOf(const std::vector<Rec>& records, WORD signature) {
    for (size_t i = 0; i < records.size(); ++i)
        if (records[i].signature == signature) return i;
    return records.size();
}

struct InsertCase {
    WORD operation;
    DWORD a1, a2;
    const char* s1;
    WORD marker;  // a record the operation writes
};
const InsertCase kInserts[] = {
    {kNewParagraph, 0, 0, nullptr, SIG_CD_PABDEFINITION},
    {kPageBreak, 0, 0, nullptr, SIG_CD_PABDEFINITION},
    {kNewLines, 3, 0, nullptr, SIG_CD_TEXT},
    {kTabs, 2, 0, nullptr, SIG_CD_TEXT},
    {kAnchor, 0, 4, "here", SIG_CD_ANCHOR},
};

TEST_F(ChunkEditTest, InsertGoesBeforeTheTargetAndAppendAfterIt) {
    for (const InsertCase& c : kInserts) {
        SCOPED_TRACE(c.operation);
        for (DWORD append : {0u, 1u}) {
            SCOPED_TRACE(append);
            Bind(Doc());
            const std::vector<Rec> before = Records();
            ASSERT_EQ(Run("Table 1", c.operation, append, c.a1, c.a2, c.s1), 0);
            const Inserted d = Diff(before, Records());
            EXPECT_TRUE(d.pure);
            EXPECT_GT(Count(d.added, c.marker), 0);
            const size_t expected =
                append ? IndexOf(before, SIG_CD_TABLEEND) + 1 : IndexOf(before, SIG_CD_TABLEBEGIN);
            EXPECT_EQ(d.at, expected);
            item.reset();
            NSFNoteClose(note);
            note = NULLHANDLE;
        }
    }
}

TEST_F(ChunkEditTest, TabsAndLineBreaksAreCappedAt32) {
    Bind(Doc());
    const std::vector<Rec> before = Records();
    ASSERT_EQ(Run("Table 1", kTabs, 1, 40), 0);
    const Inserted d = Diff(before, Records());
    const int text = FindText(d.added, std::string(32, '\t'));
    EXPECT_GE(text, 0);

    ASSERT_EQ(Run("Table 1", kNewLines, 0, 2, 1), 0);  // with a paragraph break after
    const Inserted lines = Diff(before, Records());
    const int breaks = FindText(lines.added, std::string(2, '\0'));
    ASSERT_GE(breaks, 0);
    ASSERT_LT(size_t(breaks) + 2, lines.added.size());
    EXPECT_EQ(lines.added[breaks + 1].signature, SIG_CD_PARAGRAPH);
    EXPECT_EQ(lines.added[breaks + 2].signature, SIG_CD_PABREFERENCE);
}

TEST_F(ChunkEditTest, PageBreakWritesItsParagraphUnderANewId) {
    Bind(Doc());
    const std::vector<Rec> before = Records();
    ASSERT_EQ(Run("Table 1", kPageBreak, 1), 0);
    const Inserted d = Diff(before, Records());
    ASSERT_GE(d.added.size(), 5u);
    const std::vector<WORD> expected = {SIG_CD_PARAGRAPH, SIG_CD_PABDEFINITION, SIG_CD_PABREFERENCE, SIG_CD_TEXT,
                                        SIG_CD_PARAGRAPH};
    const std::vector<WORD> signatures = Signatures(d.added);
    EXPECT_EQ(std::vector<WORD>(signatures.begin(), signatures.begin() + 5), expected);
    const Rec& def = d.added[1];
    EXPECT_EQ(def.host.size(), 72u);
    EXPECT_EQ(FlagsOf(def), 0x0101);
    EXPECT_EQ(PabidOf(def), 8);  // above the item's highest
    EXPECT_EQ(PabidOf(d.added[2]), 8);
    EXPECT_EQ(d.added[3].host.size(), 8u);
    // What follows is back in the paragraph in force, without the break.
    ASSERT_EQ(d.added.size(), 6u);
    EXPECT_EQ(PabidOf(d.added[5]), 7);
}

TEST_F(ChunkEditTest, NewParagraphTakesTheChangeAndTheFormula) {
    Bind(Doc());
    const std::vector<Rec> before = Records();
    Formula("1 = 1");
    ASSERT_EQ(Run("Table 1", kNewParagraph, 1, 0, 0, "Justify=center LEFTMARGIN=2"), 0);
    session->scratch_length = 0;
    const Inserted d = Diff(before, Records());
    EXPECT_TRUE(d.pure);
    EXPECT_EQ(Signatures(d.added),
              (std::vector<WORD>{SIG_CD_PARAGRAPH, SIG_CD_PABDEFINITION, SIG_CD_PABHIDE, SIG_CD_PABREFERENCE,
                                 SIG_CD_TEXT}));
    const Rec& def = d.added[1];
    EXPECT_EQ(PabidOf(def), 8);
    EXPECT_EQ(Word(def.host.data() + offsetof(CDPABDEFINITION, JustifyMode)), 3);
    EXPECT_EQ(Word(def.host.data() + offsetof(CDPABDEFINITION, LeftMargin)), 2880);
    EXPECT_TRUE(FlagsOf(def) & PABFLAG_HIDE_IF);
    EXPECT_EQ(Word(d.added[2].host.data() + 4), 8);  // the hide formula's paragraph
    EXPECT_EQ(PabidOf(d.added[3]), 8);
}

TEST_F(ChunkEditTest, NewParagraphAtTheItemsFirstRecord) {
    Bind(Doc());
    const std::vector<Rec> before = Records();
    ASSERT_EQ(Run("Everything", kNewParagraph, 0), 0);
    const Inserted d = Diff(before, Records());
    EXPECT_EQ(d.at, 0u);
    EXPECT_EQ(Signatures(d.added), (std::vector<WORD>{SIG_CD_PABDEFINITION, SIG_CD_PABREFERENCE, SIG_CD_TEXT,
                                                      SIG_CD_PARAGRAPH}));
}

TEST_F(ChunkEditTest, AnchorInsertedAtATableLiesBeforeIt) {
    Bind(Doc());
    const std::vector<Rec> before = Records();
    ASSERT_EQ(Run("Table 1", kAnchor, 0, 0, 200, "top"), 0);  // a length beyond the text is cut to it
    const Inserted d = Diff(before, Records());
    ASSERT_EQ(Signatures(d.added), (std::vector<WORD>{SIG_CD_ANCHOR, SIG_CD_TEXT}));
    const Bytes& a = d.added[0].host;
    EXPECT_EQ(Word(a.data() + 4), 3);
    EXPECT_EQ(std::string(a.begin() + 12, a.begin() + 15), "top");
    EXPECT_EQ(d.at, IndexOf(before, SIG_CD_TABLEBEGIN));
}

}  // namespace
}  // namespace tolvo::test
