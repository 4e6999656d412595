// The first pass of a sort by occurrences: one row per occurrence with its
// record range and the first key of the kind asked for, handed to the chunk;
// and the sort step's comparators.
#include <stdlib.h>

#include "chunk/sortrows.h"
#include "edits_fixture.h"

namespace tolvo::test {
namespace {

constexpr WORD kSortKeys = 2, kSortRows = 2396;

class SortKeysTest : public ChunkEditTest {
protected:
    struct Row {
        std::string key;
        DWORD first, last;
    };
    std::vector<Row> Collect(const char* definition, const char* kind, WORD operation = kSortKeys,
                             DWORD column = 0, DWORD titles = 0, DWORD titleRows = 0,
                             std::vector<DWORD>* pinned = nullptr) {
        auto chunk = Chunk(definition);
        if (!chunk) return {};
        EXPECT_EQ(chunk->AlterRichText(operation, column, titles, titleRows, 0, nullptr, kind, nullptr, nullptr), 0);
        std::vector<Row> out;
        const _internal_RTCHUNK* in = chunk->internal;
        for (WORD i = 0; i < in->sort_count; ++i) {
            const sort_entry& e = in->sort_rows[i];
            out.push_back(
                {e.sort_key ? std::string(e.sort_key, e.key_length) : "", e.first_record, e.last_record});
            if (pinned) pinned->push_back(e.title_row);
        }
        return out;
    }
};

TEST_F(SortKeysTest, OneRowPerOccurrenceWithItsFirstKey) {
    RichText rt;
    rt.pardef().pabref(1).text("pear").text("second");  // 1-4
    rt.para().pabref(1);                                // 5-6: no text
    rt.para().pabref(1).text(std::string(2000, 'x'));   // 7-9
    rt.para().pabref(1).text("apple");                  // 10-12
    Bind(rt);
    const std::vector<Bytes> values = ItemValues(note, "Body");
    const std::vector<Row> rows = Collect("Paragraph *", "TEXT");
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].key, "pear");  // the first key of an occurrence wins
    EXPECT_EQ(rows[1].key, "");      // none: sorts as empty text
    EXPECT_EQ(rows[2].key, std::string(1023, 'x'));
    EXPECT_EQ(rows[3].key, "apple");
    EXPECT_EQ(rows[0].first, 1u);
    EXPECT_LT(rows[0].first, rows[0].last);
    // An occurrence ends at its own last record: the record that ends it from
    // outside is the next one's first, and rows do not share it.
    for (size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i].first, rows[i - 1].last + 1);
    EXPECT_EQ(rows.back().last, 12u);
    EXPECT_EQ(ItemValues(note, "Body"), values);
}

// Both passes of a sort: the rows the first pass collects, written back in
// key order by the second, each record once.
TEST_F(SortKeysTest, SortedOccurrencesComeBackWhole) {
    RichText rt;
    rt.pardef({.id = 5}).pabref(5).text("pear");
    rt.para().pabref(5).text("apple");
    rt.para().pabref(5).text("fig").text("s");
    rt.para().pabref(5).text("kiwi");
    Bind(rt);
    const std::vector<Rec> before = Records();
    auto chunk = Chunk("Paragraph *");
    ASSERT_NE(chunk, nullptr);
    ASSERT_EQ(chunk->AlterRichText(kSortKeys, 0, 0, 0, 0, nullptr, "TEXT", nullptr, nullptr), 0);
    ASSERT_EQ(chunk->internal->sort_count, 4);
    ASSERT_EQ(chunk->AlterRichText(kSortRows, 0, 0, 0, 0, "", nullptr, nullptr, nullptr), 0);
    const std::vector<Rec> after = Records();
    std::vector<std::string> texts;
    for (const Rec& r : after)
        if (r.signature == SIG_CD_TEXT) texts.push_back(r.text());
    EXPECT_EQ(texts, (std::vector<std::string>{"apple", "fig", "s", "kiwi", "pear"}));
    for (WORD signature : {SIG_CD_PARAGRAPH, SIG_CD_PABREFERENCE, SIG_CD_PABDEFINITION, SIG_CD_TEXT})
        EXPECT_EQ(Count(after, signature), Count(before, signature)) << signature;
    // Each paragraph's text follows its own reference.
    for (size_t i = 0; i + 1 < after.size(); ++i)
        if (after[i].signature == SIG_CD_PABREFERENCE) {
            EXPECT_EQ(after[i + 1].signature, SIG_CD_TEXT) << i;
        }
}

TEST_F(SortKeysTest, ButtonTextsAreKeys) {
    RichText rt;
    rt.pardef().pabref(1).text("intro");
    for (const char* label : {"Zulu", "Alpha"}) {
        CDBUTTON button{};
        button.FontID = Font();
        rt.para().pabref(1).hotspotBegin(HOTSPOTREC_TYPE_BUTTON, 0, "", SIG_CD_V4HOTSPOTBEGIN);
        rt.record(SIG_CD_BUTTON, _CDBUTTON, &button, sizeof button, std::string(label) + '\0');
        rt.hotspotEnd(SIG_CD_V4HOTSPOTEND);
    }
    Bind(rt);
    const std::vector<Row> rows = Collect("Button *", "Button");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].key, "Zulu");
    EXPECT_EQ(rows[1].key, "Alpha");
}

TEST_F(SortKeysTest, SectionTitlesAreKeys) {
    RichText rt;
    rt.pardef().pabref(1).text("intro");
    rt.para().pabref(1).text("one");
    rt.para().pabref(1).text("two");
    Bind(rt);
    ASSERT_EQ(Run("Text 'one'", 2404, 0, 0, 0, "Mango"), 0);
    ASSERT_EQ(Run("Text 'two'", 2404, 0, 0, 0, "Fig"), 0);
    const std::vector<Row> rows = Collect("Section *", "SECTION");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].key, "Mango");  // the title without its terminating zero
    EXPECT_EQ(rows[1].key, "Fig");
}

// One row per row of the chunk's table: the key of the wanted column, title
// rows pinned, nested tables' cells left out, every row kept past 255.
TEST_F(SortKeysTest, RowKeysOfATable) {
    RichText rt;
    rt.pardef().pabref(1).text("intro");
    rt.tableBegin().cell().text("Name").cell().text("Size");
    rt.row().cell().text("b").cell().text(std::string(2000, 'z'));
    rt.row().cell().text("c").cell();
    rt.tableBegin().cell().text("inner").tableEnd();
    rt.text("y");
    rt.row().cell().text("a").cell().text("x").tableEnd();
    Bind(rt);
    std::vector<DWORD> pinned;
    std::vector<Row> rows = Collect("Table 1", "TEXT", 11, 1, 1, 2, &pinned);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].key, "");  // row 0 under title handling
    EXPECT_EQ(rows[1].key, std::string(1023, 'z'));
    EXPECT_EQ(rows[2].key, "y");  // the nested table gives no key and starts no row
    EXPECT_EQ(rows[3].key, "x");
    EXPECT_EQ(pinned, (std::vector<DWORD>{1, 1, 0, 0}));
    for (size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i].first, rows[i - 1].last + 1);
    rows = Collect("Table 1", "TEXT", 11, 0, 0, 0);
    EXPECT_EQ(rows[0].key, "Name");  // any column, no titles

    RichText big;
    big.pardef().pabref(1).tableBegin();
    for (int i = 0; i < 300; ++i) {
        if (i) big.row();
        big.cell().text(std::to_string(i));
    }
    big.tableEnd();
    item.reset();
    NSFNoteClose(note);
    note = NULLHANDLE;
    Bind(big);
    rows = Collect("Table 1", "TEXT", 11);
    ASSERT_EQ(rows.size(), 300u);
    EXPECT_EQ(rows[299].key, "299");
}

// The row keys then the sort step over the same rows: the title row stays
// first, the others follow their keys, every cell's text kept.
TEST_F(SortKeysTest, RowsSortedByAColumn) {
    RichText rt;
    rt.pardef().pabref(1).text("intro");
    rt.tableBegin().cell().text("Name").cell().text("Rank");
    for (const char* name : {"pear", "apple", "fig"}) rt.row().cell().text(name).cell().text(std::string("r-") + name);
    rt.tableEnd().para().pabref(1).text("after");
    Bind(rt);
    auto chunk = Chunk("Table 1; Row *");
    ASSERT_NE(chunk, nullptr);
    ASSERT_EQ(chunk->AlterRichText(11, 1, 1, 1, 0, nullptr, "TEXT", nullptr, nullptr), 0);
    ASSERT_EQ(chunk->internal->sort_count, 4);
    ASSERT_EQ(chunk->AlterRichText(kSortRows, 0, 0, 0, 0, "", nullptr, nullptr, nullptr), 0);
    std::vector<std::string> texts;
    for (const Rec& r : Records())
        if (r.signature == SIG_CD_TEXT) texts.push_back(r.text());
    EXPECT_EQ(texts, (std::vector<std::string>{"intro", "Name", "Rank", "apple", "r-apple", "fig", "r-fig", "pear",
                                               "r-pear", "after"}));
}

std::vector<DWORD> Sorted(std::vector<sort_entry> rows, const char* options) {
    qsort(rows.data(), rows.size(), sizeof(sort_entry), ChooseSortComparator(options));
    std::vector<DWORD> order;
    for (const sort_entry& r : rows) order.push_back(r.first_record);
    return order;
}

sort_entry Entry(DWORD first, const char* key, DWORD pinned = 0) {
    return {first, first, const_cast<char*>(key), WORD(strlen(key)), pinned};
}

TEST(SortRows, Comparators) {
    std::vector<sort_entry> numbers = {Entry(1, "10"), Entry(2, "9"), Entry(3, "100")};
    EXPECT_EQ(Sorted(numbers, "numeric"), (std::vector<DWORD>{2, 1, 3}));
    EXPECT_EQ(Sorted(numbers, ""), (std::vector<DWORD>{1, 3, 2}));
    EXPECT_EQ(Sorted(numbers, "x NUMERIC REVERSE"), (std::vector<DWORD>{3, 1, 2}));

    std::vector<sort_entry> mixed = {Entry(1, "b"),    Entry(2, "a"), Entry(3, "B"),
                                     Entry(4, "z", 1), Entry(5, "A"), Entry(6, "y", 1)};
    sort_international_flags = 0;
    EXPECT_EQ(Sorted(mixed, nullptr), (std::vector<DWORD>{4, 6, 2, 5, 1, 3}));
    EXPECT_EQ(Sorted(mixed, "Reverse"), (std::vector<DWORD>{4, 6, 1, 3, 2, 5}));

    std::vector<sort_entry> words = {Entry(1, "x"), Entry(2, "-3"), Entry(3, "2")};
    EXPECT_EQ(Sorted(words, "NUMERIC"), (std::vector<DWORD>{2, 1, 3}));
    // "nan" and other words are no numbers: 0, beside each other in the item's order.
    std::vector<sort_entry> odd = {Entry(1, "Grüße"), Entry(2, "10"), Entry(3, "NaN"),
                                   Entry(4, "東京"),  Entry(5, "inf"), Entry(6, "9")};
    EXPECT_EQ(Sorted(odd, "NUMERIC"), (std::vector<DWORD>{1, 3, 4, 6, 2, 5}));
    EXPECT_EQ(Sorted(odd, "NUMERIC REVERSE"), (std::vector<DWORD>{5, 2, 6, 1, 3, 4}));
}

}  // namespace
}  // namespace tolvo::test
