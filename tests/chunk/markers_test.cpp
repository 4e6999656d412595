// Answers from a chunk's first record, pass-through HTML around a chunk and
// the margins of a chunk.
#include "edits_fixture.h"

namespace tolvo::test {
namespace {

constexpr WORD kPassthruProbe = 47, kPassthru = 48, kMargins = 36, kRecordType = 2330, kInsideHotspot = 2615;
constexpr WORD kCellIsMerged = 2601, kTargetColumn = 2602, kTargetRow = 2603;

// Reduces the records to a short sequence that can be compared at once: HTML markers by signature,
// texts by their first character, an empty text as '-'. Other records are skipped, so "a", begin,
// "b", end reads {'a', B, 'b', E}.
std::vector<WORD> Markers(const std::vector<Rec>& records) {
    std::vector<WORD> out;
    for (const Rec& r : records)
        if (r.signature == SIG_CD_HTMLBEGIN || r.signature == SIG_CD_HTMLEND || r.signature == SIG_CD_TEXT)
            out.push_back(r.signature == SIG_CD_TEXT ? WORD(r.text().empty() ? '-' : r.text()[0])
                                                     : r.signature);
    return out;
}

TEST_F(ChunkEditTest, PassthruProbeAnswersFromTheLastMarker) {
    RichText rt;
    rt.pardef().pabref(1).text("a").htmlBegin().text("<b>").htmlEnd().text("c");
    Bind(rt);
    const std::vector<Bytes> values = ItemValues(note, "Body");
    // "<b>" follows a begin marker, "c" follows the end marker and "a" has no marker before it, so
    // only the first is TRUE.
    for (auto [definition, answer] :
         {std::pair{"Text '<b>'", "TRUE"}, {"Text 'c'", "FALSE"}, {"Text 'a'", "FALSE"}}) {
        SCOPED_TRACE(definition);
        // A filler, so that an answer left by the previous case cannot pass for this one.
        strcpy(session->message_buffer, "?");
        EXPECT_EQ(Run(definition, kPassthruProbe, 1), 0);
        EXPECT_STREQ(session->message_buffer, answer);
    }
    // A probe only answers; the stored item must be byte for byte what it was.
    EXPECT_EQ(ItemValues(note, "Body"), values);
}

TEST_F(ChunkEditTest, PassthruOnBracketsTheChunkOnce) {
    RichText rt;
    rt.pardef().pabref(1).text("a").text("b").text("c");
    Bind(rt);
    // The last argument is the switch: 1 turns pass-through on, and 0 turns it off in the next
    // test.
    ASSERT_EQ(Run("Text 'b'", kPassthru, 1, 1), 0);
    const WORD B = SIG_CD_HTMLBEGIN, E = SIG_CD_HTMLEND;
    EXPECT_EQ(Markers(Records()), (std::vector<WORD>{'a', B, 'b', E, 'c'}));

    RichText inner;
    inner.pardef().pabref(1).text("a").para().pabref(1).htmlBegin().text("x").htmlEnd().text("y");
    inner.para().pabref(1).text("z");
    // A second item needs the first one and its note out of the way, the item first.
    item.reset();
    NSFNoteClose(note);
    note = NULLHANDLE;
    Bind(inner);
    ASSERT_EQ(Run("Paragraph 2", kPassthru, 1, 1), 0);
    const std::vector<Rec> after = Records();
    // The pair that stood around "x" must be gone. If it were kept inside the new one, its end
    // marker would close the HTML before "y".
    EXPECT_EQ(Count(after, B), 1);
    EXPECT_EQ(Count(after, E), 1);
    const std::vector<WORD> markers = Markers(after);
    // The first and last entries are "a" and "z" from the neighbouring paragraphs; what remains is
    // the chunk with its single pair.
    EXPECT_EQ(std::vector<WORD>(markers.begin() + 1, markers.end() - 1), (std::vector<WORD>{B, 'x', 'y', E}));
}

TEST_F(ChunkEditTest, PassthruOffClosesAndReopensAroundTheChunk) {
    RichText rt;
    rt.pardef().pabref(1).text("a").htmlBegin().text("x").text("y").htmlEnd();
    Bind(rt);
    ASSERT_EQ(Run("Text 'x'", kPassthru, 1, 0), 0);
    const WORD B = SIG_CD_HTMLBEGIN, E = SIG_CD_HTMLEND;
    // An end marker goes before "x" and a begin marker after it, so "y" is still pass-through. The
    // old begin marker stays, which leaves an empty pair ahead of "x".
    EXPECT_EQ(Markers(Records()), (std::vector<WORD>{'a', B, E, 'x', B, 'y', E}));
}

TEST_F(ChunkEditTest, AnswersFromTheFirstRecord) {
    RichText rt;
    rt.pardef().pabref(1).text("intro");
    // The second cell of row 1 spans two rows, so the second cell of row 2 is the covered one,
    // marked invisible.
    rt.tableBegin().cell().text("a").cell({.rowSpan = 2}).text("b");
    rt.row().cell().text("c").cell({.flags = CDTABLECELL_INVISIBLEV}).tableEnd();
    rt.hotspotBegin(HOTSPOTREC_TYPE_POPUP, 0, "pop").text("hot").hotspotEnd();
    Bind(rt);
    const std::vector<Bytes> values = ItemValues(note, "Body");
    _internal_SESS* in = session->internal;

    // Zeroed first, so that the signature read below must come from this run.
    in->record_type_result = 0;
    EXPECT_EQ(Run("Table 1", kRecordType, 0), 0);
    EXPECT_EQ(in->record_type_result, SIG_CD_TABLEBEGIN);

    struct Case {
        const char* definition;
        WORD operation;
        const char* answer;
    } cases[] = {
        {"Table 1; Row 1; Column 1", kCellIsMerged, "FALSE"},
        {"Table 1; Row 1; Column 2", kCellIsMerged, "TRUE"},
        {"Table 1; Row 2; Column 2", kCellIsMerged, "TRUE"},
        {"Table 1; Row 1; Column 2", kTargetColumn, "2"},
        {"Table 1; Row 2; Column 1", kTargetRow, "2"},
    };
    // Both the spanning cell and the cell it covers count as merged. Rows and columns are counted
    // from 1 and answered as text.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.definition);
        strcpy(session->work_text, "?");
        EXPECT_EQ(Run(c.definition, c.operation, 0), 0);
        EXPECT_STREQ(session->work_text, c.answer);
    }
    // The covered cell's owner ends the table before it without covering it: no cell answers.
    strcpy(session->work_text, "?");
    EXPECT_EQ(Run("Table 1; Row 2; Column 2", kTargetRow, 0), 0);
    EXPECT_STREQ(session->work_text, "0");

    in->inside_hotspot_counter = 0;
    EXPECT_EQ(Run("Text *", kInsideHotspot, 0), 0);
    // Of the five texts only "hot" lies inside a hotspot, so the counter ends at 1.
    EXPECT_EQ(in->inside_hotspot_counter, 1u);
    EXPECT_EQ(ItemValues(note, "Body"), values);
}

TEST_F(ChunkEditTest, MarginsOfTheChunk) {
    RichText rt;
    // Margins are stored in twips, 1440 to the inch, and answered in inches with three decimals:
    // 720 is 0.5 and 2160 is 1.5.
    rt.pardef({.id = 1, .leftMargin = 720, .rightMargin = 1440}).pabref(1).text("a");
    rt.para().pardef({.id = 2, .leftMargin = 2160, .rightMargin = 0}).pabref(2).text("b");
    Bind(rt);
    EXPECT_EQ(Run("Everything", kMargins, 0, 2604), 0);
    EXPECT_STREQ(session->work_text, "1.000");
    EXPECT_EQ(Run("Everything", kMargins, 0, 2605), 0);
    EXPECT_STREQ(session->work_text, "0.500");
}

}  // namespace
}  // namespace tolvo::test

namespace tolvo::test {
namespace {

// Collects the row labels in record order. The label is read from offset 4 up to its NUL, whatever
// follows in the fixed 140 bytes.
std::vector<std::string> Labels(const std::vector<Rec>& records) {
    std::vector<std::string> out;
    for (const Rec& r : records)
        if (r.signature == SIG_CD_TABLELABEL) {
            EXPECT_EQ(r.host.size(), 140u);
            out.emplace_back(reinterpret_cast<const char*>(r.host.data() + 4));
        }
    return out;
}

TEST_F(ChunkEditTest, RowLabelsOnEveryRowCutTo127) {
    RichText rt;
    rt.pardef().pabref(1).text("intro");
    // The first row has no label and the second has "old", so one run must both add a label and
    // replace one.
    rt.tableBegin().cell().text("a").cell().text("b").row().cell().tableLabel("old").text("c").cell().text(
        "d");
    rt.tableEnd();
    Bind(rt);
    const std::string label(200, 'L');
    // The length is passed beside the text: 200 here, of which 127 characters are kept.
    ASSERT_EQ(Run("Table 1", 42, 1, 0, DWORD(label.size()), label.c_str()), 0);
    const std::vector<Rec> after = Records();
    EXPECT_EQ(Labels(after), (std::vector<std::string>{std::string(127, 'L'), std::string(127, 'L')}));
    // The new label goes before the row's second cell.
    const int b = FindText(after, "b");
    // At least 2, because the record two places before the text is read. The order expected is
    // label, cell, text.
    ASSERT_GE(b, 2);
    EXPECT_EQ(after[b - 2].signature, SIG_CD_TABLELABEL);

    // Running again must replace the labels: still two, not four.
    ASSERT_EQ(Run("Table 1", 42, 1, 0, 3, "new"), 0);
    EXPECT_EQ(Labels(Records()), (std::vector<std::string>{"new", "new"}));
}

}  // namespace
}  // namespace tolvo::test

namespace tolvo::test {
namespace {

TEST_F(ChunkEditTest, CellColourWritesOneColourRecordPerCell) {
    RichText rt;
    rt.pardef().pabref(1).text("intro");
    rt.tableBegin().cell().text("a").cell().text("b").row().cell().text("c").cell().text("d").tableEnd();
    struct Case {
        const char* definition;
        DWORD rgb;
        WORD palette;
        int records;
    } cases[] = {
        {"Table 1; Row 2; Column 2", 0x0000FF, 0, 1},
        {"Table 1", 0x00FF00, 0, 4},
        {"Table 1", 0, 5, 0},  // a palette colour alone is the cells' own
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.definition);
        Bind(rt);
        // The colour is not an argument of Run; the operation picks it up from these two staged
        // fields in the session.
        session->internal->staged_cell_color = c.rgb;
        session->internal->staged_cell_palette = c.palette;
        ASSERT_EQ(Run(c.definition, 2394, 1), 0);
        const std::vector<Rec> after = Records();
        EXPECT_EQ(Count(after, SIG_CD_TABLECELL_COLOR), c.records);
        for (const Rec& r : after)
            if (r.signature == SIG_CD_TABLECELL_COLOR) {
                // Only the three low bytes hold the colour, so the top byte is masked off before
                // comparing.
                EXPECT_EQ(Dword(r.host.data() + 4) & 0xFFFFFF, c.rgb);
            }
        // Walks back from the text "d" to its cell record. That cell is row 2, column 2, which
        // every definition in the table covers.
        int cell = FindText(after, "d");
        while (cell > 0 && after[cell].signature != SIG_CD_TABLECELL) --cell;
        const Rec& last = after[cell];
        ASSERT_EQ(last.signature, SIG_CD_TABLECELL);
        // The cell's own record changes in all cases: the background flag is set and the palette
        // value stored, 0 where an RGB colour is used.
        EXPECT_TRUE(last.host[offsetof(CDTABLECELL, Flags)] & CDTABLECELL_USE_BKGCOLOR);
        EXPECT_EQ(Word(last.host.data() + offsetof(CDTABLECELL, BackgroundColor)), c.palette);
        item.reset();
        NSFNoteClose(note);
        note = NULLHANDLE;
    }
    // The staged values live in the session and outlast the item, so they are cleared.
    session->internal->staged_cell_color = 0;
    session->internal->staged_cell_palette = 0;
}

// A covered cell answers with the row and column of the cell whose span covers it.
TEST_F(ChunkEditTest, CoveredCellAnswersWithItsCoveringCell) {
    RichText rt;
    rt.pardef().pabref(1).text("intro");
    // Row 1, column 2 is covered by "d", which stands in the row below it. Row 2, column 3 is
    // marked hidden across only, while "f", which spans two rows and two columns, starts in row 3.
    rt.tableBegin().cell().text("a").cell({.flags = CDTABLECELL_INVISIBLEV}).cell().text("x");
    rt.row().cell().text("c").cell({.rowSpan = 2}).text("d").cell({.flags = CDTABLECELL_INVISIBLEH});
    rt.row().cell().text("e").cell().text("g").cell({.rowSpan = 2, .columnSpan = 2}).text("f").tableEnd();
    Bind(rt);
    const std::vector<Bytes> values = ItemValues(note, "Body");
    struct Case {
        const char* definition;
        WORD operation;
        const char* answer;
    } cases[] = {
        {"Table 1; Row 1; Column 2", kTargetColumn, "2"},  // covered from below
        {"Table 1; Row 1; Column 2", kTargetRow, "2"},
        {"Table 1; Row 2; Column 3", kTargetColumn, "3"},  // by a cell spanning both ways
        {"Table 1; Row 2; Column 3", kTargetRow, "2"},     // hidden across only: its own row
        {"Table 1; Row 2; Column 3", kCellIsMerged, "TRUE"},
        {"Table 1; Row 2; Column 2", kTargetRow, "2"},  // spanning cells answer for themselves
    };
    // The first two cases show the forward look: asked about row 1, column 2, the answer is row 2,
    // where "d" stands.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.definition);
        SCOPED_TRACE(c.operation);
        strcpy(session->work_text, "?");
        EXPECT_EQ(Run(c.definition, c.operation, 0), 0);
        EXPECT_STREQ(session->work_text, c.answer);
    }
    // The questions must not change the item.
    EXPECT_EQ(ItemValues(note, "Body"), values);
}

}  // namespace
}  // namespace tolvo::test
