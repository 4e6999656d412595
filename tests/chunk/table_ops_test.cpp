// Cells and tables of a chunk: borders set and read, cells merged and split,
// table attributes changed and read, and HTML attributes and target
// properties read back as text.
#include "edits_fixture.h"

namespace tolvo::test {
namespace {

// Drives the table operations on a two-by-two grid and checks the cell and table records byte by
// byte, or the text an operation leaves in the session's scratch buffer. BindGrid supplies the
// grid, Cells picks out its cell records in item order, and Result reads an answer by its stored
// length. Operations that change a table are followed by a fresh read of the records, because
// earlier copies still show the old state. Where an operation is refused or has nothing to do, the
// raw item values are compared before and after.
constexpr WORD kSetBorders = 2393, kMerge = 2405, kSplit = 2406, kGetBorder = 2407, kChangeTable = 2413,
               kTableProperties = 2414, kHtmlValue = 2421, kTargetProperties = 2436;

// Uses the stored length, not the terminating zero, so a wrong length shows up as a wrong answer.
std::string Result(LSXLsiSession* session) { return std::string(session->scratch, session->scratch_length); }

// Returns copies, so a caller may take a cell out of the result of a temporary Records() call.
std::vector<Rec> Cells(const std::vector<Rec>& records) {
    std::vector<Rec> out;
    for (const Rec& r : records)
        if (r.signature == SIG_CD_TABLECELL) out.push_back(r);
    return out;
}

class TableOpsTest : public ChunkEditTest {
protected:
    // The options apply to cell "a" alone; the other three keep the defaults.
    void BindGrid(const CellOpts& first = {}, const TableOpts& table = {}) {
        RichText rt;
        rt.pardef().pabref(1).text("intro");
        rt.tableBegin(table).cell(first).text("a").cell().text("b");
        rt.row().cell().text("c").cell().text("d").tableEnd();
        rt.para().pabref(1).text("after");
        Bind(rt);
    }
    void Rebind() {
        item.reset();
        NSFNoteClose(note);
        note = NULLHANDLE;
    }
};

TEST_F(TableOpsTest, BordersSetAndRead) {
    BindGrid({.flags = 0x02, .border = 0xFF, .v42Border = 0x3333});
    // A length left over from earlier must be replaced by the query; an answer appended to it
    // would not read back as "0,0,0,0".
    session->scratch_length = 7;
    ASSERT_EQ(Run("Table 1; Row 1; Column 2", kGetBorder, 0, 0), 0);
    EXPECT_EQ(Result(session.get()), "0,0,0,0");  // a borderless cell
    ASSERT_EQ(Run("Table 1; Row 1; Column 1", kSetBorders, 0, 0, 0, "1N2N"), 0);
    const Rec cell = Cells(Records())[0];
    // Each side has four bits, from the lowest: left, right, top, bottom. The word goes from
    // 0x3333 to 0x0102, so the sides given as N drop from 3 to 0.
    EXPECT_EQ(Word(cell.host.data() + 12), 0x0102);  // top 1, bottom 0, left 2, right 0
    // Here each side has two bits in the same order. 0xFF becomes 11 01 11 10 in binary: left 2,
    // right still 3, top 1, bottom still 3.
    EXPECT_EQ(cell.host[10], 0xDE);                   // bottom and right keep their old bits
    EXPECT_EQ(cell.host[11] & 0x02, 0x02);
    struct Case {
        DWORD side;
        const char* text;
    } cases[] = {{0, "2,0,1,0"}, {1, "2"}, {3, "1"}, {4, "0"}, {5, ""}};
    // Side 0 asks for all four as left, right, top, bottom, and 1 to 4 pick one of them; 5 is out
    // of range and gives an empty answer. The chunk is the whole table, yet the values are those
    // of its first cell.
    for (const Case& c : cases) {
        session->scratch[0] = 0;
        session->scratch_length = 0;
        ASSERT_EQ(Run("Table 1", kGetBorder, 0, c.side), 0);
        EXPECT_EQ(Result(session.get()), c.text) << c.side;
    }
    // Without a code no cell changes.
    const std::vector<Bytes> values = ItemValues(note, "Body");
    ASSERT_EQ(Run("Table 1", kSetBorders, 0), 0);
    EXPECT_EQ(ItemValues(note, "Body"), values);
}

TEST_F(TableOpsTest, MergeTwoByTwoThenRefuseAgainThenSplit) {
    BindGrid();
    // The range runs from row 1, column 1 to row 2, column 2, so it covers the whole grid.
    ASSERT_EQ(Run("Table 1", kMerge, 0, 1, 1, nullptr, nullptr, 2, 2), 0);
    const std::vector<Rec> after = Records();
    const std::vector<Rec> cells = Cells(after);
    ASSERT_EQ(cells.size(), 4u);
    // The covered cells are marked, 0x08 in the first row and 0x04 in the second, and the last
    // cell carries the two-by-two span.
    EXPECT_EQ(cells[0].host[11], 0x08);
    EXPECT_EQ(cells[1].host[11], 0x08);
    EXPECT_EQ(cells[2].host[11], 0x04);
    EXPECT_EQ(cells[3].host[14], 2);
    EXPECT_EQ(cells[3].host[15], 2);
    // The merged cell's content begins right after the last cell record, so that position is
    // looked up first; the bound check then covers the three records read behind it.
    size_t last = 0;
    for (size_t i = 0; i < after.size(); ++i)
        if (after[i].signature == SIG_CD_TABLECELL) last = i;
    ASSERT_LT(last + 3, after.size());
    EXPECT_EQ(after[last + 1].signature, SIG_CD_PARAGRAPH);
    EXPECT_EQ(after[last + 2].signature, SIG_CD_PABDEFINITION);
    EXPECT_EQ(after[last + 3].signature, SIG_CD_PABREFERENCE);
    EXPECT_EQ(PabidOf(after[last + 2]), PabidOf(after[last + 3]));

    // Merging over a merged cell: refused, the stored item as it was.
    const std::vector<Bytes> values = ItemValues(note, "Body");
    EXPECT_EQ(Run("Table 1", kMerge, 0, 1, 1, nullptr, nullptr, 2, 2), kBadArgument);
    EXPECT_EQ(ItemValues(note, "Body"), values);
    EXPECT_EQ(Records().size(), after.size());

    ASSERT_EQ(Run("Table 1", kSplit, 0), 0);
    // The mask 0x0C covers both merge marks, so a mark of either kind left on any cell would fail,
    // and both spans must be back to 1.
    for (const Rec& c : Cells(Records())) {
        EXPECT_EQ(c.host[11] & 0x0C, 0);
        EXPECT_EQ(c.host[14], 1);
        EXPECT_EQ(c.host[15], 1);
    }
}

TEST_F(TableOpsTest, MergeOneCellChangesNothing) {
    BindGrid();
    const std::vector<Bytes> values = ItemValues(note, "Body");
    // Start and end are the same cell. That is accepted with status 0 and writes nothing, unlike
    // the refused merge over merged cells.
    ASSERT_EQ(Run("Table 1", kMerge, 0, 2, 2, nullptr, nullptr, 2, 2), 0);
    EXPECT_EQ(ItemValues(note, "Body"), values);
}

TEST_F(TableOpsTest, ChangeTableNameAndRowCycle) {
    const std::string name(300, 'n');
    // The new name is longer than the old one in both rounds, so the record has to grow from 0 or
    // from 200 characters. At 300 the length no longer fits in one byte.
    for (const std::string& old : {std::string(), std::string(200, 'o')}) {
        SCOPED_TRACE(old.size());
        BindGrid({}, {.pretable = true, .name = old});
        const std::string props = "TableName='" + name + "'";
        ASSERT_EQ(Run("Table 1", kChangeTable, 0, 0, 0, props.c_str()), 0);
        int pretables = 0;
        for (const Rec& r : Records())
            if (r.signature == SIG_CD_PRETABLEBEGIN) {
                ++pretables;
                EXPECT_EQ(Word(r.host.data() + 42), 300);
                EXPECT_EQ(std::string(r.host.begin() + 48, r.host.begin() + 348), name);
            }
        // A count of one shows that the record was rewritten in place of the old one, not added
        // beside it.
        EXPECT_EQ(pretables, 1);
        EXPECT_EQ(Count(Records(), SIG_CD_TIMERINFO), 0);  // no row cycle asked for
        ASSERT_EQ(Run("Table 1", kChangeTable, 0, 0, 0, "RowCycleMilliseconds=500"), 0);
        const std::vector<Rec> after = Records();
        ASSERT_EQ(Count(after, SIG_CD_TIMERINFO), 1);
        // The loop stops one short of the end so that the record after the timer can be read; the
        // timer must stand directly before the table's end.
        for (size_t i = 0; i + 1 < after.size(); ++i)
            if (after[i].signature == SIG_CD_TIMERINFO) {
                EXPECT_EQ(after[i].host.size(), 16u);
                EXPECT_EQ(Word(after[i].host.data() + 4), 500);
                EXPECT_EQ(after[i + 1].signature, SIG_CD_TABLEEND);
            }
        Rebind();
    }
}

TEST_F(TableOpsTest, TablePropertiesAndAttributesAsText) {
    BindGrid({}, {.pretable = true, .pretableFlags = 0x41});
    ASSERT_EQ(Run("Table 1", kTableProperties, 0, 29), 0);
    const std::string all = Result(session.get());
    EXPECT_NE(all.find("TableWidth=FIT_TO_WINDOW "), std::string::npos) << all;
    // Equal first and last positions mean the property is listed once. The check above is needed
    // too, since two failed searches would also compare equal.
    EXPECT_EQ(all.find("TableWidth="), all.rfind("TableWidth=")) << all;
    ASSERT_EQ(Run("Table 1", kTableProperties, 0, 0, 1), 0);
    EXPECT_EQ(Result(session.get()), "FIT_TO_WINDOW");
    // No identity record: an empty answer.
    session->scratch_length = 5;
    ASSERT_EQ(Run("Table 1", kHtmlValue, 0, 2, 1), 0);
    EXPECT_EQ(session->scratch_length, 0);
    EXPECT_STREQ(session->scratch, "");
    Rebind();

    RichText rt;
    rt.pardef().pabref(1).text("intro");
    // The attributes carry the cell's own signature, and "wide", the second value given here, is
    // what the query below returns.
    rt.tableBegin().cell().idName("c1", "wide", "", "", "", "", SIG_CD_CELL_IDNAME).text("a").tableEnd();
    rt.para().pabref(1).field("Subject").text("x");
    rt.hotspotBegin(HOTSPOTREC_TYPE_HOTLINK, 0x1000, "http://x.test/").target("_top").text("l").hotspotEnd();
    Bind(rt);
    ASSERT_EQ(Run("Table 1", kHtmlValue, 0, 3, 2), 0);
    EXPECT_EQ(Result(session.get()), "wide");
    // These answers come with the property's name in front, unlike the bare values of the HTML
    // query, and are found by searching the whole item.
    ASSERT_EQ(Run("Everything", kTargetProperties, 0, 0, 19), 0);
    EXPECT_EQ(Result(session.get()), "Fieldname=Subject");
    ASSERT_EQ(Run("Everything", kTargetProperties, 0, 0, 31), 0);
    EXPECT_EQ(Result(session.get()), "Target=_top");
}

}  // namespace
}  // namespace tolvo::test
