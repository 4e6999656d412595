// Table builder and the table, border and identity appliers: tables built
// from property strings checked record by record, through the sink, saved and
// loaded again; bad values fall back to defaults.
#include <cstring>

#include "records/recprops.h"
#include "records/tables.h"
#include "sink_fixture.h"

namespace tolvo::test {
namespace {

// Offsets count from the first byte of the record, header included. There is no bounds check, so a
// caller must know that the record reaches at + 2 bytes, or at + 4 for D.
WORD W(const Bytes& r, size_t at) { return Word(r.data() + at); }
DWORD D(const Bytes& r, size_t at) { return Dword(r.data() + at); }
// A high byte of 0xFF belongs to the signature, as in 82 FF for 0xFF82. Any other second byte is
// not part of it: a table begin starts A3 0E, where 0x0E is the length 14, and must give 0xA3.
WORD SigOf(const Bytes& r) { return r[1] == 0xFF ? Word(r.data()) : r[0]; }

class TableTest : public SinkTest {
protected:
    // Gives each test the same starting layout: blank paragraph templates, both table switches off
    // and column slots of 2880 that add up to 5760 for two columns. The base SetUp has to run
    // first, because ctx, session and item are used right after it.
    void SetUp() override {
        SinkTest::SetUp();
        Bytes def = PabDefRecord(0, 0, 0, 0);
        std::memcpy(ctx->pabdef_template, def.data(), def.size());
        const BYTE ref[4] = {0x83, 4, 0, 0};
        std::memcpy(ctx->pabref_template, ref, 4);
        session->internal->table.adjustable = 0;
        session->internal->table.hide_formula = 0;
        layout = &session->internal->table;
        textTemplate = item->internal->text_template;
        for (int c = 0; c < TABLE_COLUMN_SLOTS; ++c) layout->table_column_widths[c] = 2880;
        layout->table_total_width = 5760;
    }
    // The switches live in the session and one test sets them to 1, so they are put back while the
    // session can still be reached, before the base class tears down.
    void TearDown() override {
        session->internal->table.adjustable = 0;
        session->internal->table.hide_formula = 0;
        SinkTest::TearDown();
    }
    std::vector<WORD> Signatures() const {
        std::vector<WORD> s;
        for (const Bytes& r : OutBytes()) s.push_back(SigOf(r));
        return s;
    }
    // Keeps output order, so index 0 is the first such record written and back() the latest. Tests
    // that use at(0) fail with an exception when the record was not written, instead of reading
    // past an empty vector.
    std::vector<Bytes> All(WORD signature) const {
        std::vector<Bytes> found;
        for (const Bytes& r : OutBytes())
            if (SigOf(r) == signature) found.push_back(r);
        return found;
    }

    // The session's column layout and the item's own text template.
    table_layout* layout = nullptr;
    BYTE* textTemplate = nullptr;
};

TEST_F(TableTest, LeanTableWithoutProperties) {
    ASSERT_EQ(GenerateTable(2, 1, info.get()), 0);
    const std::vector<WORD> expected = {0x81, 0xA3,                         // paragraph, table begin
                                        0xA4, 0x81, 0xFF82, 0x83,  0xFF85,  // cell 0
                                        0xA4, 0x81, 0xFF82, 0x83,  0xFF85,  // cell 1
                                        0xA5, 0x81, 0x83,   0xFF85};        // end and the paragraph after
    EXPECT_EQ(Signatures(), expected);
    // Indexes follow the signature list above: 2 to 6 are cell 0, 7 to 11 are cell 1 and 12 is the
    // table end. The table starts at 0x05A0 = 1440, so with widths of 2880 the cells span 1440 to
    // 4320 and 4320 to 7200.
    std::vector<Bytes> out = OutBytes();
    EXPECT_EQ(out[1], (Bytes{0xA3, 14, 0xA0, 0x05, 40, 0, 60, 0, 0, 0, 0, 0, 2, 0}));
    Bytes cell0 = out[2], cell1 = out[7];
    EXPECT_EQ(cell0, CellRecord(0, 0, 1440, 4320, 0x02, 0x55, 0x1111));
    EXPECT_EQ(cell1, CellRecord(0, 1, 4320, 7200, 0x02, 0x55, 0x1111));
    Bytes pab0 = out[4], pab1 = out[9];
    EXPECT_EQ(W(pab0, 4), 1);
    EXPECT_EQ(W(pab1, 4), 2);
    EXPECT_EQ(W(pab0, 14), 1480);  // cell left + 40
    EXPECT_EQ(W(pab0, 16), 4280);  // cell right - 40
    EXPECT_EQ(W(pab0, 62) & 0x0086, 0x0086);
    EXPECT_EQ(W(pab0, 68), 0x0440);
    EXPECT_EQ(W(out[5], 2), 1);    // the cell's reference
    EXPECT_EQ(out[6].size(), 8u);  // empty text
    EXPECT_EQ(out[12], (Bytes{0xA5, 8, 0, 0, 0, 0, 0, 0}));
    // A finished table must leave the context as it found it, or text written next would be taken
    // as still inside a cell.
    EXPECT_EQ(ctx->table_depth, 0);
    EXPECT_EQ(ctx->pending_pabid, 0);
}

// One table with most kinds of property, two columns by two rows. Lengths are given in inches and
// stored at 1440 to the inch: ColumnSpacing 0.1 becomes 144, RowSpacing 0.05 becomes 72 and
// RowHeight 0.5 becomes 720.
TEST_F(TableTest, TableFromPropertyStrings) {
    info->text_operand1 =
        "TableWidth=FIT_TO_WINDOW BorderStyle=SOLID BorderThickness=2px BorderColor=Red "
        "TableName=abc TableHTMLClass=x CellBorder=SDNx ColumnSpacing=0.1 RowSpacing=0.05 "
        "RowCycleMilliseconds=2000 TabsEqual=yes";
    layout->table_column_properties[0] =
        "Text='Hi there' CellColor=Blue RowHeight=0.5 TabLabel=One VertAlign=Center "
        "TextFont='Arial 12 rgb(0,128,0)' CellHTMLId=c1";
    // A column string that names no property is taken whole as the cell text; the count of "Hello"
    // below depends on this.
    layout->table_column_properties[1] = "Hello";
    layout->table_column_fixed[1] = 1;
    ASSERT_EQ(GenerateTable(2, 2, info.get()), 0);

    std::vector<WORD> sigs = Signatures();
    ASSERT_GE(sigs.size(), 8u);
    const std::vector<WORD> head = {0x81, 0xDD, 0xFFFB, 0xFF5C, 0xFFFC, 0xFF7A, 0xDE, 0xA3};
    EXPECT_EQ(std::vector<WORD>(sigs.begin(), sigs.begin() + 8), head);

    Bytes pre = All(0xFFFB).at(0);
    EXPECT_EQ(pre.size(), 52u);
    EXPECT_EQ(D(pre, 4), 0x41u);  // fit to window
    EXPECT_EQ(pre[8], 2);         // rows
    EXPECT_EQ(pre[9], 2);         // columns
    // One bit for each column, counted from zero, so fixing column 1 alone gives 0x2.
    EXPECT_EQ(D(pre, 12), 0x2u);  // column 1 fixed
    // The stored length counts the terminating zero: "abc" gives 4, and the name at byte 48 makes
    // the record 48 + 4 = 52 bytes. The identity record further down holds the same name with
    // length 3, without the zero.
    EXPECT_EQ(W(pre, 42), 4);
    EXPECT_EQ(std::memcmp(pre.data() + 48, "abc\0", 4), 0);

    EXPECT_EQ(W(All(0xFF5C).at(0), 12), 1);  // equal tabs

    Bytes borderInfo = All(0xFFFC).at(0);
    EXPECT_EQ(W(borderInfo, 8), 1);
    for (size_t at : {10, 12, 14, 16}) EXPECT_EQ(W(borderInfo, at), 2) << at;
    EXPECT_EQ(W(borderInfo, 44) & 1, 1);
    EXPECT_EQ(borderInfo[46], 255);
    EXPECT_EQ(borderInfo[47], 0);

    Bytes id = All(0xFF7A).at(0);
    EXPECT_EQ(W(id, 6), 1);   // class "x"
    EXPECT_EQ(W(id, 14), 3);  // name from TableName=
    EXPECT_EQ(id.size() % 2, 0u);

    Bytes begin = All(0xA3).at(0);
    EXPECT_EQ(W(begin, 2), 1080);
    EXPECT_EQ(W(begin, 8), 144);
    EXPECT_EQ(W(begin, 10), 72);
    EXPECT_EQ(W(begin, 12), 0x0003);

    std::vector<Bytes> cells = All(0xA4);
    ASSERT_EQ(cells.size(), 4u);
    for (const Bytes& cell : cells) {
        // The letters S and D of CellBorder go to top and bottom, and both N and the unknown x
        // give no border. Byte 10 holds two bits a side, so 0x90 is 1 for top and 2 for bottom.
        // The word at 12 repeats this with four bits a side, hence 0x2100.
        EXPECT_EQ(cell[10], 0x10 | 0x80) << "top single, bottom double";
        EXPECT_EQ(W(cell, 12), 0x2100);
    }
    // Column 0 gains the bits 0x01 and 0x20 from its properties, while column 1, which has text
    // alone, keeps the plain 0x02.
    EXPECT_EQ(cells[0][11], 0x02 | 0x01 | 0x20);
    EXPECT_EQ(cells[1][11], 0x02);
    EXPECT_EQ(W(cells[1], 4), 1080 + 2880);
    // Cells are written row by row, so the third record is the first cell of row 1. Byte 2 holds
    // the row and byte 3 the column.
    EXPECT_EQ(cells[2][2], 1);

    // Column definitions only in the first row, with their own ids.
    std::vector<Bytes> defs = All(0xFF82);
    ASSERT_EQ(defs.size(), 2u);
    EXPECT_EQ(W(defs[0], 4) + 1, W(defs[1], 4));

    std::vector<Bytes> texts = All(0xFF85);
    // Both rows are filled from the same column strings, so each text turns up twice. The
    // characters start after the 8 fixed bytes of a text record.
    int hi = 0, hello = 0;
    for (const Bytes& t : texts) {
        std::string s(t.begin() + 8, t.end());
        hi += s == "Hi there";
        hello += s == "Hello";
    }
    EXPECT_EQ(hi, 2);
    EXPECT_EQ(hello, 2);
    EXPECT_EQ(All(0xFFE3).size(), 2u);  // a tab label in every row
    EXPECT_EQ(W(All(0xFFE3)[0], 138), 2);
    EXPECT_EQ(All(0xE2).size(), 2u);
    EXPECT_EQ(W(All(0xE2)[0], 2), 720);
    EXPECT_EQ(All(0xD3).size(), 2u);  // cell colour records
    EXPECT_EQ(All(0xD2).size(), 2u);  // text colour from the font
    EXPECT_EQ(All(0xFF7B).size(), 2u);
    EXPECT_EQ(textTemplate[7], 12);  // the cell font stays for text written after it

    // The timer just before the table end.
    auto end = std::find(sigs.begin(), sigs.end(), (WORD)0xA5);
    ASSERT_NE(end, sigs.end());
    EXPECT_EQ(*(end - 1), 0xE1);
    EXPECT_EQ(D(All(0xE1).at(0), 4), 2000u);
}

// Bytes are captured after the body is stored and before the save, then compared one record at a
// time with what is loaded back. This catches a field or padding byte that the round trip changes
// even where no other test looks at it.
TEST_F(TableTest, SavedAndLoadedUnchanged) {
    OpenNote();
    info->text_operand1 =
        "BorderStyle=IMAGE BorderImage=frame.gif BorderReplica=0123456789ABCDEF TableName=t "
        "TabFont='Arial 9 Blue' TabIndent=0.25 RowDisplay=TABBED";
    layout->table_column_properties[0] = "Text=a TabLabel=First RowName=r";
    ASSERT_EQ(GenerateTable(3, 2, info.get()), 0);
    ASSERT_EQ(StoreBodyItem(ctx), 0);
    std::vector<Bytes> built = OutBytes();
    Bytes ref = All(0xFF5B).at(0);
    EXPECT_EQ(W(ref, 8), 3);
    EXPECT_EQ(W(ref, 10), 19);
    EXPECT_EQ(W(ref, 12), 9);
    // The 16 hex digits are stored as two words of 32 bits with the last eight digits first:
    // 89ABCDEF at byte 28, then 01234567 at byte 32.
    EXPECT_EQ(D(ref, 28), 0x89ABCDEFu);
    EXPECT_EQ(D(ref, 32), 0x01234567u);
    EXPECT_EQ(All(0xFFFB).at(0)[20], 4);  // tabbed
    EXPECT_EQ(W(All(0xFF5C).at(0), 14), 360);

    output()->note_handle = note;
    output()->item_name = "Out";
    ASSERT_EQ(Save(output()), 0);
    ASSERT_EQ(LoadValues(Values("Out")), 0);
    std::vector<record_storage*> loaded = Nodes();
    // The counts must match before the loop, since i indexes both lists.
    ASSERT_EQ(loaded.size(), built.size());
    for (size_t i = 0; i < built.size(); ++i) EXPECT_EQ(Data(loaded[i]), built[i]) << "record " << i;
}

TEST_F(TableTest, NestedTableUsesNestedSignatures) {
    // Hand-made records open an outer table and leave its cell unclosed, so the table built next
    // is nested. It then uses 0xCF, 0xD0 and 0xD1 in place of 0xA3, 0xA4 and 0xA5, and closing it
    // must bring the depth back to 1, not 0.
    PutAll({Para(), TableBeginRecord(), CellRecord(0, 0, 1440, 8000), Para(), PabRef(1)});
    ASSERT_EQ(ctx->table_depth, 1);
    ASSERT_EQ(GenerateTable(1, 1, info.get()), 0);
    std::vector<WORD> sigs = Signatures();
    EXPECT_NE(std::find(sigs.begin(), sigs.end(), (WORD)0xCF), sigs.end());
    EXPECT_NE(std::find(sigs.begin(), sigs.end(), (WORD)0xD0), sigs.end());
    EXPECT_NE(std::find(sigs.begin(), sigs.end(), (WORD)0xD1), sigs.end());
    EXPECT_EQ(ctx->table_depth, 1);
}

TEST_F(TableTest, AdjustableWidthsAndHideFormula) {
    session->internal->table.adjustable = 1;
    session->internal->table.hide_formula = 1;
    // The compiled formula in the message buffer: its length, then its bytes.
    const BYTE formula[7] = {5, 0, 1, 2, 3, 4, 5};
    memcpy(session->message_buffer, formula, sizeof formula);
    layout->table_column_widths[0] = 1440;
    layout->table_total_width = 4320;
    ASSERT_EQ(GenerateTable(2, 1, info.get()), 0);
    Bytes begin = All(0xA3).at(0);
    EXPECT_EQ(W(begin, 12), 0x0003);
    std::vector<Bytes> cells = All(0xA4);
    // The width is the column's share of the total, scaled to 28800. With 1440 of 4320 that is a
    // third, 9600; the second column keeps 2880 from SetUp and gets two thirds, 19200.
    EXPECT_EQ(W(cells[0], 8), 9600);
    EXPECT_EQ(W(cells[1], 8), 19200);
    std::vector<Bytes> hides = All(0xFFBB);
    ASSERT_EQ(hides.size(), 2u);
    // The formula bytes start at 14, without their length word. Five of them end at 19, and the
    // record is padded to the even size 20.
    EXPECT_EQ(hides[0].size(), 20u);
    EXPECT_EQ(W(hides[0], 4), 1);
    EXPECT_EQ(hides[0][14], 1);
    EXPECT_EQ(info->hide_written, 1u);
    EXPECT_EQ(W(All(0xFF82)[0], 62) & 0x0800, 0x0800);

    // A total width of 0 gives no proportions.
    layout->table_total_width = 0;
    ASSERT_EQ(GenerateTable(1, 1, info.get()), 0);
    // Output from the first table is still there, so back() is needed to reach the new cell. A
    // share of a zero total cannot be divided out, and 0 is stored instead.
    EXPECT_EQ(W(All(0xA4).back(), 8), 0);
}

TEST_F(TableTest, CellBackgroundImage) {
    layout->table_column_properties[0] = "Text=a BackgroundImage=sky.gif Repeat=CENTER";
    ASSERT_EQ(GenerateTable(1, 1, info.get()), 0);
    std::vector<WORD> sigs = Signatures();
    // The image belongs to the cell, so its two records must come directly after the cell's text,
    // before the table is closed.
    auto text = std::find(sigs.begin(), sigs.end(), (WORD)SIG_CD_TEXT);
    ASSERT_NE(text, sigs.end());
    EXPECT_EQ(*(text + 1), 0xFF5A);
    EXPECT_EQ(*(text + 2), 0xFFEE);
    Bytes reference = All(0xFF5A).at(0);
    EXPECT_EQ(W(reference, 8), 3);
    EXPECT_EQ(W(reference, 10), 19);
    // The file name starts at byte 36, after the replica id at 28 to 35, and "sky.gif" takes seven
    // bytes, up to 43.
    EXPECT_EQ(std::string(reference.begin() + 36, reference.begin() + 43), "sky.gif");
    EXPECT_EQ(All(0xFFEE).at(0)[4], 6);
}

// A value that cannot be read must not stop the table: the call still returns 0 and the field gets
// its default. The negative margin becomes 0, the unknown colour writes no colour record, and the
// unreadable cycle time still writes its timer record, with 0 milliseconds.
TEST_F(TableTest, BadValuesGiveDefaults) {
    info->text_operand1 =
        "TableWidth=bogus BorderStyle=wobbly CellBorder= ColumnSpacing=abc RowDisplay=PROGRAMMABLE_TABBED "
        "TabFont= TableMarginLeft=-3 RowCycleMilliseconds=x";
    layout->table_column_properties[0] = "CellColor=nocolour TextFont='' VertAlign=sideways RowHeight=zz";
    ASSERT_EQ(GenerateTable(1, 1, info.get()), 0);
    Bytes pre = All(0xFFFB).at(0);
    EXPECT_EQ(D(pre, 4), 0u);
    EXPECT_EQ(pre[20], 0);
    Bytes borderInfo = All(0xFFFC).at(0);
    EXPECT_EQ(W(borderInfo, 8), 0);
    Bytes begin = All(0xA3).at(0);
    EXPECT_EQ(W(begin, 2), 0);
    EXPECT_EQ(W(begin, 8), 0);
    EXPECT_EQ(W(begin, 12), 0x0042);  // any RowDisplay but BASIC marks a non-basic table
    Bytes cell = All(0xA4).at(0);
    EXPECT_EQ(cell[10], 0x00);  // an empty CellBorder: none on every side
    EXPECT_EQ(cell[11], 0x02);
    EXPECT_EQ(W(cell, 16), 0);
    EXPECT_TRUE(All(0xD3).empty());
    EXPECT_EQ(D(All(0xE1).at(0), 4), 0u);
}

TEST_F(TableTest, RefusedCountsWriteNothing) {
    // The pretable record keeps rows and columns in one byte each, so 256 and 300 would not fit.
    // Counts have to be refused before the first record goes out, which is why the output is
    // checked after each call.
    for (auto [columns, rows] : {std::pair<WORD, WORD>{0, 1}, {1, 0}, {256, 1}, {1, 300}}) {
        EXPECT_EQ(GenerateTable(columns, rows, info.get()), kBadArgument) << columns << "x" << rows;
        EXPECT_TRUE(Out().empty());
    }
    EXPECT_EQ(GenerateTable(1, 1, nullptr), kBadArgument);
    // Columns past the 64 layout slots get no width and no cell string.
    ASSERT_EQ(GenerateTable(70, 1, info.get()), 0);
    Bytes last = All(0xA4).back();
    EXPECT_EQ(last[3], 69);
    // Equal left and right edges mean a width of zero. The column itself is still written, with
    // its zero-based number 69.
    EXPECT_EQ(W(last, 4), W(last, 6));
}

TEST_F(TableTest, FailedAllocationsReportAndLeakNothing) {
    info->text_operand1 = "TableName=t BorderStyle=SOLID";
    DWORD before = BlocksInUse();
    bool refused = false;
    // Moves the failing allocation one step further on each turn. A build may still succeed, so
    // both results are accepted, but the block count has to return to its start in either case.
    for (DWORD n = 1; n <= 4; ++n) {
        VadavFailAllocationAfter(n);
        STATUS status = GenerateTable(2, 2, info.get());
        VadavFailAllocationAfter(0);
        EXPECT_TRUE(status == 0 || status == kNoMemory) << n << ": " << status;
        refused |= status == kNoMemory;
        EXPECT_EQ(BlocksInUse(), before) << n;
    }
    // Without this the loop would also pass if no failure had ever reached the builder.
    EXPECT_TRUE(refused);
}

// ---- The appliers alone. ----

struct BorderCase {
    const char* props;
    WORD style, top, left, bottom, right, flags, shadow;
};

// Both graphic and IMAGE give style 10. The general thickness fills four sides and a named side
// overrides its own, so 2px with a thick top gives 6, 2, 2, 2. The shadow is 12 unless
// BorderShadow names another, and BorderEffects=NONE sets it to 0.
TEST(TableRecordAppliers, BorderRecord) {
    const BorderCase cases[] = {
        {"BorderStyle=graphic", 10, 0, 0, 0, 0, 0, 12},
        {"BorderStyle=IMAGE", 10, 0, 0, 0, 0, 0, 12},
        {"BorderThickness=2px BorderThicknessTop=thick", 0, 6, 2, 2, 2, 0, 12},
        {"BorderThickness=thin BorderStyle=none", 0, 2, 2, 2, 2, 0, 12},
        {"BorderEffects=DROP_SHADOW", 0, 0, 0, 0, 0, 1, 12},
        {"BorderEffects=DROP_SHADOW BorderShadow=5", 0, 0, 0, 0, 0, 1, 5},
        {"BorderEffects=NONE", 0, 0, 0, 0, 0, 0, 0},
    };
    for (const BorderCase& c : cases) {
        Bytes r(BORDERINFO_SIZE, 0);
        EXPECT_EQ(ApplyPropertiesToBorderRecord(nullptr, SIG_CD_BORDERINFO, r.data(), c.props, 1), 0);
        EXPECT_EQ(W(r, 8), c.style) << c.props;
        EXPECT_EQ(W(r, 10), c.top) << c.props;
        EXPECT_EQ(W(r, 12), c.left) << c.props;
        EXPECT_EQ(W(r, 14), c.bottom) << c.props;
        EXPECT_EQ(W(r, 16), c.right) << c.props;
        EXPECT_EQ(W(r, 24), c.flags) << c.props;
        EXPECT_EQ(W(r, 26), c.shadow) << c.props;
    }
    // The 0x11 fill shows that a record of another signature is left alone, even though the last
    // argument asks for defaults.
    Bytes other(BORDERINFO_SIZE, 0x11);
    ApplyPropertiesToBorderRecord(nullptr, SIG_CD_PRETABLEBEGIN, other.data(), "BorderStyle=SOLID", 1);
    EXPECT_EQ(other, Bytes(BORDERINFO_SIZE, 0x11));
}

struct PreTableCase {
    const char* props;
    BOOL init;
    DWORD startFlags;
    DWORD flags;
    BYTE viewer;
};

// The init argument changes the result: TableWidth=FIXED clears 0x41 from an existing record but
// leaves it when init is 1. TabSide=Left on 0x280 swaps 0x200 for 0x100 and keeps 0x80, giving
// 0x180. Word order matters too: TABBED_PROGRAMMABLE is known, PROGRAMMABLE_TABBED is not.
TEST(TableRecordAppliers, PreTableRecord) {
    const PreTableCase cases[] = {
        {"TableWidth=FIT_TO_WINDOW", 1, 0, 0x41, 0},
        {"TableWidth=FIXED", 0, 0x41, 0, 0},
        {"TableWidth=FIXED", 1, 0x41, 0x41, 0},
        {"RowDisplay=ANIMATED Transition=CONTINUALLY", 1, 0, 0, 2},
        {"RowDisplay=ANIMATED", 1, 0, 0, 1},
        {"RowDisplay=PROGRAMMABLE_TABBED", 0, 0, 0, 0},
        {"RowDisplay=TABBED_PROGRAMMABLE", 1, 0, 0x88, 5},
        {"RowDisplay=TABBED TabSide=Bottom", 1, 0, 0x200, 4},
        {"TabSide=Left", 0, 0x280, 0x180, 0},
        {"TabSide=Right", 1, 0, 0x400, 4},
        {"BorderEffects=DROP_SHADOW", 1, 0, 0x4, 0},
    };
    for (const PreTableCase& c : cases) {
        Bytes r(64, 0);
        r[2] = PRETABLE_FIXED_SIZE;
        r[4] = (BYTE)c.startFlags;
        r[5] = (BYTE)(c.startFlags >> 8);
        ApplyPropertiesToTableRecord(nullptr, nullptr, SIG_CD_PRETABLEBEGIN, r.data(), (DWORD)r.size(),
                                     c.props, c.init);
        EXPECT_EQ(D(r, 4), c.flags) << c.props;
        EXPECT_EQ(r[20], c.viewer) << c.props;
    }
    // A name longer than the record's room is cut to it.
    Bytes r(PRETABLE_FIXED_SIZE + 6, 0);
    ApplyPropertiesToTableRecord(nullptr, nullptr, SIG_CD_PRETABLEBEGIN, r.data(), (DWORD)r.size(),
                                 "TableName=abcdefghij", 1);
    // Ten characters meet six free bytes, so six are kept and the record length grows by the same
    // six.
    EXPECT_EQ(W(r, 42), 6);
    EXPECT_EQ(W(r, 2), PRETABLE_FIXED_SIZE + 6);
}

TEST(TableRecordAppliers, ABufferShorterThanTheRecordIsWrittenOnlyWithin) {
    // Each buffer is its own allocation, so a write past it is an
    // AddressSanitizer error; fields inside it are still applied.
    const char* props =
        "RowDisplay=TABBED MinRowHeight=1 TableColor=red TableBodyColor=blue "
        "CellBorderColor=green TableWidth=FIT";
    Bytes pretable(24, 0);
    ApplyPropertiesToTableRecord(nullptr, nullptr, SIG_CD_PRETABLEBEGIN, pretable.data(), 24, props, 1);
    EXPECT_EQ(D(pretable, 4), 0x21u);  // fit, and the border colour's flag
    EXPECT_EQ(pretable[20], 4);
    // The row height of one inch fills bytes 22 and 23, the last two that the buffer has.
    EXPECT_EQ(W(pretable, 22), 1440);

    Bytes begin(12, 0x11);
    ApplyPropertiesToTableRecord(nullptr, nullptr, SIG_CD_TABLEBEGIN, begin.data(), 12, "TableWidth=FIT", 1);
    // A table begin is 14 bytes with its flags at byte 12, just past this buffer, so nothing may
    // change.
    EXPECT_EQ(begin, Bytes(12, 0x11));

    Bytes extension(50, 0);
    extension[40] = 14;
    ApplyPropertiesToTableRecord(nullptr, nullptr, SIG_CD_TABLEDATAEXTENSION, extension.data(), 50,
                                 "TabsEqual=YES TabFont=Bold", 1);
    Bytes expected(50, 0);
    expected[40] = 14;
    expected[12] = 1;
    EXPECT_EQ(extension, expected);  // the tab font lies past the buffer
}

// The flag takes yes in either case but not true. For the identity record the prefix "Table" is
// put before the property name, matched without regard to case, and the result is 1 when a text
// was stored and 0 when none was.
TEST(TableRecordAppliers, DataExtensionAndIdentity) {
    for (auto [text, expected] :
         {std::pair<const char*, WORD>{"TabsEqual=yes", 1}, {"TabsEqual=YES", 1}, {"TabsEqual=true", 0}}) {
        Bytes r(TABLEDATAEXT_SIZE, 0);
        r[40] = 14;
        ApplyPropertiesToTableRecord(nullptr, nullptr, SIG_CD_TABLEDATAEXTENSION, r.data(), TABLEDATAEXT_SIZE,
                                     text, 1);
        EXPECT_EQ(W(r, 12), expected) << text;
    }
    Bytes id(IDNAME_FIXED_SIZE + 16, 0);
    EXPECT_EQ(ApplyPropertiesToIDNAMERecord(nullptr, id.data(), (DWORD)id.size(), nullptr, "Table",
                                            "tablehtmlclass=x", nullptr),
              1);
    EXPECT_EQ(W(id, 6), 1);
    EXPECT_EQ(W(id, 2), IDNAME_FIXED_SIZE + 1);
    Bytes none(IDNAME_FIXED_SIZE, 0);
    EXPECT_EQ(ApplyPropertiesToIDNAMERecord(nullptr, none.data(), (DWORD)none.size(), nullptr, "Table",
                                            "Other=1", nullptr),
              0);
    EXPECT_EQ(W(none, 2), IDNAME_FIXED_SIZE);
    // Texts are cut to the buffer given.
    EXPECT_EQ(ApplyPropertiesToIDNAMERecord(nullptr, id.data(), (DWORD)id.size(), nullptr, "",
                                            "HTMLStyle=0123456789012345678901234567890", nullptr),
              1);
    // The 31 characters are cut to the 16 bytes after the fixed part. The buffer still holds the
    // class from the earlier call, and a total equal to the buffer size shows that the old text is
    // no longer counted.
    EXPECT_EQ(W(id, 8), 16);
    EXPECT_EQ(W(id, 2), id.size());
}

// Flags add up from 0x1 for a colour, 0x2 for a gradient, 0x4 for fitting the window and 0x8 for
// no shadow. Fitting is on by default, so red alone gives 0x5, and the unreadable "maybe" leaves
// it on: 0x4 + 0x2 = 0x6. The colour none is stored as 0xFFFF without its flag.
TEST(RecordAppliers, HorizontalRule) {
    const struct {
        const char* props;
        DWORD flags;
        WORD colour, gradient;
    } cases[] = {
        {"", 0x4, 0, 0},
        {"Color=none", 0x4, 0xFFFF, 0},
        {"Color=red GradientColor=none", 0x5, 2, 0xFFFF},
        {"Color=nonsense FitToWindow=No No3DShadow=yes", 0x8, 0, 0},
        {"FitToWindow=maybe GradientColor=Blue Width=7", 0x6, 0, 4},
    };
    for (const auto& c : cases) {
        Bytes r(HORIZONTALRULE_SIZE, 0);
        EXPECT_EQ(ApplyPropertiesToHRuleRecord(nullptr, SIG_CD_HORIZONTALRULE, r.data(), c.props, 1), 0);
        EXPECT_EQ(W(r, 0), SIG_CD_HORIZONTALRULE) << c.props;
        EXPECT_EQ(W(r, 2), 16) << c.props;
        EXPECT_EQ(D(r, 4), c.flags) << c.props;
        EXPECT_EQ(W(r, 8), 100) << c.props;  // never from the properties
        EXPECT_EQ(W(r, 10), 7) << c.props;
        EXPECT_EQ(W(r, 12), c.colour) << c.props;
        EXPECT_EQ(W(r, 14), c.gradient) << c.props;
    }
    // An existing rule keeps what is not named; another signature is left alone.
    Bytes rule(HORIZONTALRULE_SIZE, 0);
    ApplyPropertiesToHRuleRecord(nullptr, SIG_CD_HORIZONTALRULE, rule.data(), "Color=red", 1);
    ApplyPropertiesToHRuleRecord(nullptr, SIG_CD_HORIZONTALRULE, rule.data(), "Color=none", 0);
    // The second call has init 0, so it takes the colour bit out of 0x5 and leaves the fit bit
    // from the first call.
    EXPECT_EQ(D(rule, 4), 0x4u);
    Bytes other(HORIZONTALRULE_SIZE, 0);
    EXPECT_EQ(ApplyPropertiesToHRuleRecord(nullptr, SIG_CD_BORDERINFO, other.data(), "Color=red", 1), 0);
    EXPECT_EQ(ApplyPropertiesToGraphicRecord(nullptr, SIG_CD_GRAPHIC, other.data(), "Color=red"), 0);
    // Both calls return 0 although they write nothing, so the result alone cannot show that a
    // record was skipped; the bytes have to be compared.
    EXPECT_EQ(other, Bytes(HORIZONTALRULE_SIZE, 0));
}

}  // namespace
}  // namespace tolvo::test
