// The rich-text fixture builder: host and canonical forms of what it writes,
// table signatures by nesting, and item values split as the saver splits them.
#include <vadav/cdrecords.h>

#include <gtest/gtest.h>

#include "fixture_richtext.h"

using namespace tolvo::test;

namespace {

TEST(RichTextFixture, ParagraphDefinitionWithExtension) {
    RichText rt;
    rt.pardef({.id = 7, .leftMargin = 100, .extension = 20});
    const FxRecord& r = rt.records()[0];
    ASSERT_EQ(r.host.size(), 92u);
    ASSERT_EQ(r.canonical.size(), 90u);
    EXPECT_EQ(Word(r.host.data() + 2), 92);
    EXPECT_EQ(Word(r.canonical.data() + 2), 90);
    EXPECT_EQ(Word(r.canonical.data() + 4), 7);
    EXPECT_EQ(Word(r.canonical.data() + 14), 100);
    EXPECT_EQ(Word(r.host.data() + 72 + 10), 100);  // right margin percent of the extension
    EXPECT_EQ(Word(r.canonical.data() + 70 + 10), 100);
}

TEST(RichTextFixture, TablesUseNestedSignaturesInsideCells) {
    RichText rt;
    rt.tableBegin()
        .cell()
        .text("a")
        .cell()
        .tableBegin()
        .cell()
        .text("n")
        .tableEnd()
        .row()
        .cell({.columnSpan = 2})
        .tableEnd();
    std::vector<WORD> sigs;
    for (const auto& r : rt.records()) sigs.push_back(r.signature);
    const std::vector<WORD> expected = {SIG_CD_TABLEBEGIN, SIG_CD_TABLECELL,        SIG_CD_TEXT,
                                        SIG_CD_TABLECELL,  SIG_CD_NESTEDTABLEBEGIN, SIG_CD_NESTEDTABLECELL,
                                        SIG_CD_TEXT,       SIG_CD_NESTEDTABLEEND,   SIG_CD_TABLECELL,
                                        SIG_CD_TABLEEND};
    EXPECT_EQ(sigs, expected);
    const Bytes& last = rt.records()[8].canonical;  // row 1, column 0, spanning 2
    EXPECT_EQ(last[0], 0xA4);
    EXPECT_EQ(last[1], 18);
    EXPECT_EQ(last[2], 1);
    EXPECT_EQ(last[3], 0);
    EXPECT_EQ(last[15], 2);
    EXPECT_EQ(rt.records()[3].canonical[3], 1);  // second cell of row 0
}

TEST(RichTextFixture, PretableBracketsTheTable) {
    RichText rt;
    rt.tableBegin({.pretable = true, .rows = 1, .columns = 1, .name = "T1"}).cell().tableEnd();
    ASSERT_EQ(rt.size(), 6u);
    EXPECT_EQ(rt.records()[0].signature, SIG_CD_BEGIN);
    EXPECT_EQ(rt.records()[1].signature, SIG_CD_PRETABLEBEGIN);
    EXPECT_EQ(rt.records()[1].host.size(), 50u);
    EXPECT_EQ(rt.records()[1].canonical.size(), 46u);
    EXPECT_EQ(rt.records()[5].signature, SIG_CD_END);
}

TEST(RichTextFixture, ValuesArePaddedAndSplitLikeTheSaver) {
    RichText rt;
    rt.text("abc").text(std::string(30000 - 8, 'x')).text(std::string(20000 - 8, 'y'));
    Bytes v = rt.value();
    EXPECT_EQ(Word(v.data()), TYPE_COMPOSITE);
    EXPECT_EQ(v[2 + 11], 0);  // pad byte after the odd 11-byte record
    EXPECT_EQ(Word(v.data() + 2 + 12), SIG_CD_TEXT);

    std::vector<Bytes> items = rt.values();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].size(), 2u + 12 + 30000);
    EXPECT_EQ(items[1].size(), 2u + 20000);
}

TEST(RichTextFixture, CanonicalHeaderForms) {
    EXPECT_EQ(CanonicalHeader(SIG_CD_TEXT, 10), (Bytes{0x85, 0xFF, 10, 0}));
    EXPECT_EQ(CanonicalHeader(SIG_CD_PABREFERENCE, 4), (Bytes{0x83, 4}));
    EXPECT_EQ(CanonicalHeader(SIG_CD_GRAPHIC, 28), (Bytes{0x99, 0, 28, 0, 0, 0}));
    EXPECT_EQ(CanonicalHeader(0x0052, 20, true), (Bytes{0x52, 0, 20, 0, 0, 0}));
}

TEST(RichTextFixture, LongRecordsCarryTheirLengthWhereEachFormKeepsIt) {
    RichText rt;
    rt.imageSegment({1, 2, 3});
    const FxRecord& r = rt.records()[0];
    EXPECT_EQ(r.host.size(), 16u);
    EXPECT_EQ(r.canonical.size(), 14u);
    EXPECT_EQ(Dword(r.host.data() + 4), 16u);
    EXPECT_EQ(Dword(r.canonical.data() + 2), 14u);
    EXPECT_EQ(Word(r.canonical.data() + 6), 3);  // DataSize
    EXPECT_EQ(r.canonical[10], 1);
}

TEST(RichTextFixture, FontTableAndFieldRecords) {
    RichText rt;
    rt.fontTable({{5, 0x20, "Arial"}, {6, 0x10, "Georgia"}}).field("Subject", TYPE_TEXT, Font(5), "desc");
    const Bytes& table = rt.records()[0].canonical;
    ASSERT_EQ(table.size(), 6u + 2 * 34);
    EXPECT_EQ(Word(table.data() + 2), 6 + 2 * 34);
    EXPECT_EQ(Word(table.data() + 4), 2);
    EXPECT_EQ(table[6], 5);
    EXPECT_STREQ(reinterpret_cast<const char*>(table.data() + 6 + 34 + 2), "Georgia");

    const FxRecord& field = rt.records()[1];
    ASSERT_EQ(field.canonical.size(), 36u + 11);
    ASSERT_EQ(field.host.size(), 40u + 11);
    EXPECT_EQ(Dword(field.host.data() + 20), Font(5));
    EXPECT_EQ(Word(field.canonical.data() + 30), 7);  // NameLength
    EXPECT_EQ(std::string(field.canonical.begin() + 36, field.canonical.end()), "Subjectdesc");
}

}  // namespace
