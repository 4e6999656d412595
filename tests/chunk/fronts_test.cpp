// The editing fronts of a chunk: the append flag around every insert, the
// argument checks and staging of tables and rows, multi-key row sorts, text
// replacement scopes and JSON placeholders, highlighting by characters, and
// the JSON fields front's answer to text that does not parse.
#include <algorithm>
#include <functional>

#include <cjson/cJSON.h>

#include "edits_fixture.h"
#include "records/links.h"
#include "session/ids.h"

namespace tolvo::test {
namespace {

// Two codes for a chunk that is not a table: the row fronts answer kRowsNotTable, while SortByRow
// answers kNotTable.
constexpr WORD kRowsNotTable = 20016, kNotTable = 20020, kBadValue = 20017;

// Keeps the cells in record order, so index 0 is the first cell of the first row. The tests use
// the result both to count cells and to read their edges.
std::vector<Rec> Cells(const std::vector<Rec>& records) {
    std::vector<Rec> out;
    for (const Rec& r : records)
        if (r.signature == SIG_CD_TABLECELL) out.push_back(r);
    return out;
}

// The texts of the records, in order, without empty ones.
std::vector<std::string> Texts(const std::vector<Rec>& records) {
    std::vector<std::string> out;
    for (const Rec& r : records)
        if (r.signature == SIG_CD_TEXT && !r.text().empty()) out.push_back(r.text());
    return out;
}

// Supplies the two bodies most tests start from. Both put text before and after a table, so an
// insert on the wrong side of it shows up in the order of the records.
class FrontsTest : public ChunkEditTest {
protected:
    // Starts a case on a new note. The item is released before its note is closed, and chunks of
    // the old item should be gone by then, which is why the loops declare them inside their
    // bodies.
    void Rebind(const RichText& rt) {
        item.reset();
        if (note) NSFNoteClose(note);
        note = NULLHANDLE;
        Bind(rt);
    }
    static RichText Doc() {
        RichText rt;
        rt.pardef({.id = 7}).pabref(7).text("intro");
        rt.tableBegin().cell().text("cell").tableEnd();
        rt.para().pabref(7).text("after");
        return rt;
    }
    // A table of one title row and rows of (key, second key) cells.
    static RichText Grid(const std::vector<std::pair<std::string, std::string>>& rows) {
        RichText rt;
        rt.pardef().pabref(1).text("intro");
        rt.tableBegin().cell().text("Name").cell().text("Rank");
        // The title row is part of the table begin, so n pairs give n + 1 rows and 2(n + 1) cells.
        // One pair makes 2 rows and 4 cells, the starting point of the row tests below.
        for (const auto& r : rows) rt.row().cell().text(r.first).cell().text(r.second);
        rt.tableEnd();
        rt.para().pabref(1).text("after");
        return rt;
    }
};

// A table whose pre-table bracket closes before its table begin (as the
// HTML import and the table builder with border properties write it), one that encloses the whole
// table, and one without a pre-table, each reached directly and as a
// sub-chunk of the item's chunk.
TEST_F(FrontsTest, RowsAreAddedToATableWithItsBracketedPretable) {
    // Kind 0 has no pre-table and kind 1 has one from the builder; kind 2 comes from the HTML
    // import and kind 3 from AppendTable with border properties.
    for (int kind : {0, 1, 2, 3}) {
        for (bool narrowed : {false, true}) {
            SCOPED_TRACE(testing::Message() << kind << " " << narrowed);
            RichText rt;
            rt.pardef().pabref(1).text("intro");
            if (kind < 2)
                rt.tableBegin({.pretable = kind == 1, .rows = 1, .columns = 2}).cell().text("a").cell().text("b").tableEnd();
            Rebind(rt);
            if (kind == 2) {
                auto all = Chunk("Everything");
                ASSERT_EQ(all->AppendHTML("Inline", "<table><tr><td>a</td><td>b</td></tr></table><p>y</p>", nullptr), 0);
            }
            if (kind == 3) {
                auto all = Chunk("Everything");
                ASSERT_EQ(all->AppendTable(1, 2, "BorderStyle=SOLID BorderColor=Red", nullptr), 0);
            }
            // Counted, not assumed, so the check below asks only for the two cells of the new row.
            const size_t cells = Cells(Records()).size();
            // The initializer leaves the other 18 entries null. The texts go beyond ASCII, so the
            // new cells also carry multi-byte characters.
            const char* texts[20] = {"Grüße €", "東京 😀"};
            if (!narrowed) {
                EXPECT_EQ(Chunk("Table 1")->AppendRow(0, 1, texts), 0);
            } else {
                auto all = Chunk("Everything");
                // Declared after its parent chunk and therefore destroyed before it.
                std::unique_ptr<OrvekRTChunk> sub(all->DefineSubChunk("Table 1"));
                ASSERT_NE(sub, nullptr);
                EXPECT_EQ(sub->AppendRow(0, 1, texts), 0);
            }
            EXPECT_EQ(Cells(Records()).size(), cells + 2);
            EXPECT_SOUND_NOTE(note);
        }
    }
}

// An insert has to switch the append flag for its own duration and put it back. If it stayed
// switched, the next plain append would land in front of the chunk, which the second half of each
// case would notice.
TEST_F(FrontsTest, EveryInsertGoesBeforeTheChunkAndLeavesTheAppendFlagAtOne) {
    using Front = std::function<WORD(OrvekRTChunk*)>;
    const std::pair<const char*, Front> fronts[] = {
        {"tabs", [](OrvekRTChunk* c) { return c->InsertTabs(2); }},
        {"lines", [](OrvekRTChunk* c) { return c->InsertNewLines(2, 0); }},
        {"page break", [](OrvekRTChunk* c) { return c->InsertPageBreak(); }},
        {"anchor", [](OrvekRTChunk* c) { return c->InsertAnchor("here", 4); }},
        {"paragraph", [](OrvekRTChunk* c) { return WORD(c->InsertParagraph(nullptr, nullptr, nullptr, 0) ? 0 : 1); }},
        {"table", [](OrvekRTChunk* c) { return c->InsertTable(1, 2, nullptr, nullptr); }},
        {"field", [](OrvekRTChunk* c) {
             return c->InsertField("Added", nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr, 0,
                                   nullptr, nullptr);
         }},
    };
    // The fronts return a status, except InsertParagraph, whose TRUE the lambda turns into 0 so
    // that all can be checked alike.
    for (const auto& [name, front] : fronts) {
        SCOPED_TRACE(name);
        Rebind(Doc());
        const std::vector<Rec> before = Records();
        auto chunk = Chunk("Table 1");
        ASSERT_EQ(front(chunk.get()), 0);
        EXPECT_EQ(chunk->append_at_end, DWORD(CHUNK_APPEND));
        const Inserted d = Diff(before, Records());
        EXPECT_TRUE(d.pure);
        size_t tableAt = 0;
        while (before[tableAt].signature != SIG_CD_TABLEBEGIN) ++tableAt;
        // Equal is allowed: an insert directly in front of the table takes over the index the
        // table begin had.
        EXPECT_LE(d.at, tableAt);
        // The next plain append goes after the chunk.
        const std::vector<Rec> mid = Records();
        ASSERT_EQ(chunk->AppendTabs(1), 0);
        const Inserted tabs = Diff(mid, Records());
        // Guards the index on the next line, which looks at the record just before the new tabs.
        // That record must be the table's end, so the tabs follow the table directly.
        ASSERT_GT(tabs.at, 0u);
        EXPECT_EQ(mid[tabs.at - 1].signature, SIG_CD_TABLEEND);
    }
}

// The formula is compiled before the paragraph is written, so a bad one returns FALSE and leaves
// the body alone. A formula with length 0 is ignored, and the paragraph is added without a hide
// record.
TEST_F(FrontsTest, ParagraphHideFormulaCompilesOrNothingIsAdded) {
    struct Case {
        const char* formula;
        WORD length;
        BOOL result;
        bool changed;
        int hides;
    } cases[] = {
        {"@(((", 4, FALSE, false, 0},         // does not compile
        {"1 = 1", 0, TRUE, true, 0},           // a text without a length: no formula
        {"Form = \"Memo\"", 13, TRUE, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.formula);
        Rebind(Doc());
        const std::vector<Bytes> before = ItemValues(note, "Body");
        auto chunk = Chunk("Everything");
        EXPECT_EQ(chunk->AppendParagraph("", "", c.formula, c.length), c.result);
        EXPECT_EQ(chunk->append_at_end, DWORD(CHUNK_APPEND));
        EXPECT_EQ(ItemValues(note, "Body") != before, c.changed);
        EXPECT_EQ(Count(Records(), SIG_CD_PABHIDE), c.hides);
        // The scratch area is shared through the session, so it must be given back after a failed
        // compile as well.
        EXPECT_EQ(session->scratch_length, 0);
    }
}

// The limits are 255 rows and 64 columns, and zero of either is refused. A width without a unit is
// in inches: 50 would be 72000 twips, more than the 65535 a WORD holds, while 45 gives 64800.
TEST_F(FrontsTest, TableCountsAndWidthsAreCheckedBeforeAnythingIsWritten) {
    struct Case {
        WORD rows, columns;
        const char* column1;
        WORD expected;
    } cases[] = {
        {255, 64, nullptr, 0},      {256, 1, nullptr, kBadValue}, {1, 65, nullptr, kBadValue},
        {0, 1, nullptr, kBadValue}, {1, 0, nullptr, kBadValue},   {1, 2, "Width=50", kBadValue},
        {1, 2, "Width=nan", kBadValue}, {1, 2, "Width=99999px", kBadValue}, {1, 2, "Width=45", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << "x" << c.columns << " " << (c.column1 ? c.column1 : ""));
        Rebind(Doc());
        const std::vector<Bytes> before = ItemValues(note, "Body");
        const char* texts[20] = {c.column1};
        auto chunk = Chunk("Everything");
        EXPECT_EQ(chunk->AppendTable(c.rows, c.columns, nullptr, texts), c.expected);
        EXPECT_EQ(ItemValues(note, "Body") != before, c.expected == 0);
        EXPECT_EQ(chunk->append_at_end, DWORD(CHUNK_APPEND));
        // The session outlives the local texts array, so pointers staged from it must be cleared
        // even when the table was refused.
        for (const char* p : session->internal->table.table_column_properties) EXPECT_EQ(p, nullptr);
    }
}

// An inch is 1440 twips, so 2 gives 2880, and the sign is dropped. Pixels are divided by the
// multiplier, 96 by default: 96px is one inch, or two with a multiplier of 48. The multipliers 0
// and 1000 are ignored in favour of the default.
TEST_F(FrontsTest, ColumnWidthsInInchesPixelsAndPercent) {
    struct Case {
        const char* text;
        const char* properties;
        WORD twips;
        const char* html;  // in the cell's HTML attributes, or null
    } cases[] = {
        {"Width=2", nullptr, 2880, nullptr},
        {"Width=-2", nullptr, 2880, nullptr},
        {"Width=96px", nullptr, 1440, "width='96'"},
        {"Width=96px", "PixelMultiplier=0", 1440, "width='96'"},
        {"Width=96px", "PixelMultiplier=1000", 1440, "width='96'"},
        {"Width=96px", "PixelMultiplier=48", 2880, "width='96'"},
        {"Width=50%", nullptr, 4320, "width='50%'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " " << (c.properties ? c.properties : ""));
        Rebind(RichText().pardef().pabref(1).text("intro"));
        // Fixes the base for percentages, so that 50% is 8640 / 2 = 4320 twips.
        item->default_table_width = 8640;
        const char* texts[20] = {c.text};
        auto chunk = Chunk("Everything");
        ASSERT_EQ(chunk->AppendTable(1, 2, c.properties, texts), 0);
        const std::vector<Rec> after = Records();
        const std::vector<Rec> cells = Cells(after);
        ASSERT_EQ(cells.size(), 2u);
        // The record holds two edges, at bytes 4 and 6, and no width, so the width is their
        // difference.
        EXPECT_EQ(Word(cells[0].host.data() + 6) - Word(cells[0].host.data() + 4), c.twips);
        // The second column has no text of its own and gets an equal share of the default width,
        // 8640 / 2, whatever the first one asked for.
        EXPECT_EQ(Word(cells[1].host.data() + 6) - Word(cells[1].host.data() + 4), 4320);
        std::string all;
        for (const Rec& r : after) all.append(r.host.begin(), r.host.end());
        // A null here means that nothing is checked, not that the attribute must be absent.
        if (c.html) {
            EXPECT_NE(all.find(c.html), std::string::npos);
        }
    }
}

// Row 0 means no row was chosen: a whole table then uses row 1, and a chunk that is itself a row
// uses that row. Four cells afterwards mean that nothing was added, six mean one new row.
TEST_F(FrontsTest, RowsAreAddedAfterTheRowChosen) {
    struct Case {
        const char* definition;
        WORD rowToCopy;
        WORD expected;
        size_t cells;  // afterwards
    } cases[] = {
        {"Table 1", 0, 0, 6},                // row 1
        {"Table 1", 2, 0, 6},
        {"Table 1", 9, 1028, 4},             // no such row: nothing, and said so
        {"Table 1; Row 2", 0, 0, 6},         // the chunk is the row
        {"Everything", 1, kRowsNotTable, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.definition << " " << c.rowToCopy);
        Rebind(Grid({{"b", "1"}}));
        auto chunk = Chunk(c.definition);
        const char* texts[20] = {};
        EXPECT_EQ(chunk->AppendRow(0, c.rowToCopy, texts), c.expected);
        EXPECT_EQ(Cells(Records()).size(), c.cells);
        EXPECT_EQ(chunk->append_at_end, DWORD(CHUNK_APPEND));
        // Only this refusal is also looked up in error_detail; the missing row is reported through
        // the return value.
        if (c.expected == kRowsNotTable) {
            EXPECT_EQ(chunk->error_detail, kRowsNotTable);
        }
    }
}

// Inserting into a whole table puts the new row on top, even when row 2 is the one copied. Only a
// chunk narrowed to a row gets the new row directly in front of that row.
TEST_F(FrontsTest, RowsInsertedIntoAWholeTableComeFirst) {
    struct Case {
        const char* definition;
        WORD rowToCopy;
        int copy;
        std::vector<std::string> texts;  // afterwards
    } cases[] = {
        {"Table 1", 0, 0, {"intro", "Grüße", "Name", "Rank", "b", "1", "after"}},  // in front of row 1
        {"Table 1", 2, 1, {"intro", "b", "1", "Name", "Rank", "b", "1", "after"}},  // row 2's copy, in front
        {"Table 1; Row 2", 0, 0, {"intro", "Name", "Rank", "Grüße", "b", "1", "after"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.definition << " " << c.rowToCopy);
        Rebind(Grid({{"b", "1"}}));
        // Only the first cell gets a text. The second new cell is empty and Texts leaves it out,
        // which is why the lists show one new text although the cell count grows by two.
        const char* texts[20] = {"Grüße"};
        auto chunk = Chunk(c.definition);
        EXPECT_EQ(chunk->InsertRow(c.copy, c.rowToCopy, texts), 0);
        const std::vector<Rec> after = Records();
        EXPECT_EQ(Texts(after), c.texts);
        EXPECT_EQ(Cells(after).size(), 6u);
        // One begin and one end: the row must have joined the existing table, not opened a second
        // one.
        EXPECT_EQ(Count(after, SIG_CD_TABLEBEGIN), 1);
        EXPECT_EQ(Count(after, SIG_CD_TABLEEND), 1);
        // Asks a newly defined chunk, so the row count comes from the stored result and not from
        // the chunk that did the insert.
        EXPECT_EQ(Chunk("Table 1")->GetCount("Row"), 3);
    }
}

// A cell's row number is one byte: a table holds at most 256 rows.
TEST_F(FrontsTest, ARowPastTheTwoHundredFiftySixthIsRefused) {
    for (size_t rows : {255u, 256u}) {
        SCOPED_TRACE(rows);
        // Grid adds the title row itself, so rows - 1 pairs give exactly the number of rows
        // wanted.
        std::vector<std::pair<std::string, std::string>> grid(rows - 1, {"東京", "1"});
        Rebind(Grid(grid));
        const char* texts[20] = {};
        for (const char* definition : {"Table 1", "Table 1; Row 3"}) {
            for (bool insert : {false, true}) {
                const std::vector<Bytes> before = ItemValues(note, "Body");
                WORD status = 0;
                {
                    // The inner block ends the chunk's life before the Rebind below releases the
                    // item it was made from.
                    auto chunk = Chunk(definition);
                    status = insert ? chunk->InsertRow(0, 0, texts) : chunk->AppendRow(0, 0, texts);
                }
                if (rows == 256) {
                    EXPECT_EQ(status, kBadValue) << definition;
                    EXPECT_EQ(ItemValues(note, "Body"), before) << definition;
                    // A refusal leaves the note as it was, so the next attempt can use it without
                    // rebuilding.
                    continue;
                }
                EXPECT_EQ(status, 0) << definition;
                Rebind(Grid(grid));  // back to 255 rows
            }
        }
    }
}

// Positions count from 1 and both corners are included. This grid has 3 rows and 2 columns, so
// bottom 4 and right 3 lie outside, as does top 0; a bottom right corner above and left of the
// first one is refused too.
TEST_F(FrontsTest, AMergeMustLieInsideTheTable) {
    struct Case {
        WORD top, left, bottom, right;
        BOOL merged;
    } cases[] = {
        {1, 1, 2, 2, TRUE}, {2, 1, 3, 2, TRUE}, {1, 1, 4, 2, FALSE}, {1, 1, 2, 3, FALSE},
        {0, 1, 2, 2, FALSE}, {2, 2, 1, 1, FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.top << "," << c.left << " " << c.bottom << "," << c.right);
        Rebind(Grid({{"Grüße", "1"}, {"東京", "2"}}));
        const std::vector<Bytes> before = ItemValues(note, "Body");
        EXPECT_EQ(Chunk("Table 1")->MergeCells(c.top, c.left, c.bottom, c.right), c.merged);
        EXPECT_EQ(ItemValues(note, "Body") != before, bool(c.merged));
    }
}

// Title rows are counted in the walk, not read from a cell's one-byte row
// number: rows 256, 512 ... of a longer table are sorted like the others.
TEST_F(FrontsTest, SortWithATitleRowKeepsOnlyRowOneOnTopOfALongTable) {
    // Both sizes pass 256, so one-byte row numbers repeat within the table.
    for (size_t rows : {300u, 511u}) {
        SCOPED_TRACE(rows);
        std::vector<std::pair<std::string, std::string>> grid;
        // Adding 1000 keeps every number at four digits, so comparing the keys as text gives the
        // same order as comparing them as numbers.
        for (size_t i = rows - 1; i >= 1; --i) grid.push_back({"Zeile " + std::to_string(1000 + i), "€"});
        Rebind(Grid(grid));  // a title row and rows - 1 rows in falling order
        auto table = Chunk("Table 1");
        ASSERT_EQ(table->SortByRow(1, TRUE, FALSE, FALSE, nullptr), 0);
        std::vector<std::string> keys;
        for (const std::string& t : Texts(Records()))
            if (t != "€" && t != "intro" && t != "after") keys.push_back(t);
        // The rows - 1 keys plus "Name" and "Rank": 300 rows give 299 + 2 = 301. The "€" cells
        // were dropped above, as they are alike in every row.
        ASSERT_EQ(keys.size(), rows + 1);  // with the title row's two texts
        EXPECT_EQ(keys[0], "Name");
        EXPECT_EQ(keys[1], "Rank");
        // Starts behind the two title texts, which need not fit the sorted order.
        EXPECT_TRUE(std::is_sorted(keys.begin() + 2, keys.end()));
        EXPECT_EQ(keys[2], "Zeile 1001");
    }
}

// Rows with equal first keys are ordered by the second column: the input b2, a3, b1, a1 becomes
// a1, a3, b1, b2.
TEST_F(FrontsTest, SortByRowAppliesSecondaryKeysAsTieBreaks) {
    Bind(Grid({{"b", "2"}, {"a", "3"}, {"b", "1"}, {"a", "1"}}));
    auto table = Chunk("Table 1");
    ASSERT_EQ(table->SortByRow(1, TRUE, FALSE, FALSE, "SecondaryCol1=2 SecondaryNumeric1=Yes"), 0);
    const std::vector<std::string> texts = Texts(Records());
    const std::vector<std::string> expected = {"intro", "Name", "Rank", "a", "1", "a", "3",
                                               "b",     "1",    "b",    "2", "after"};
    EXPECT_EQ(texts, expected);

    // A reverse primary key keeps the secondary order inside equal keys.
    ASSERT_EQ(table->SortByRow(1, TRUE, FALSE, TRUE, "SecondaryCol5=2 SecondaryReverse5=yes"), 0);
    const std::vector<std::string> reversed = {"intro", "Name", "Rank", "b", "2", "b", "1",
                                               "a",     "3",    "a",    "1", "after"};
    EXPECT_EQ(Texts(Records()), reversed);

    // Not a table: refused, status word untouched.
    auto row = Chunk("Table 1; Row 2");
    EXPECT_EQ(row->SortByRow(1, TRUE, FALSE, FALSE, nullptr), kNotTable);
    // This refusal is visible only in the return value, so a caller who looks at the status alone
    // would miss it.
    EXPECT_EQ(row->status, 0);
}

// Below the title row there is a single row, so the order cannot change. The sort must report
// success and leave the stored bytes exactly as they were.
TEST_F(FrontsTest, SortByRowWithNothingToSortSucceeds) {
    Bind(Grid({{"b", "2"}}));
    const std::vector<Bytes> before = ItemValues(note, "Body");
    auto table = Chunk("Table 1");
    EXPECT_EQ(table->SortByRow(1, TRUE, FALSE, FALSE, nullptr), 0);
    EXPECT_EQ(ItemValues(note, "Body"), before);
}

TEST_F(FrontsTest, ReplaceScopeFromTheIncludeFilter) {
    // Each word adds a bit: TEXT 1, NONTEXT 2, FORMULA 4, HIDEWHEN 8, URL 16, and EVERYTHING is
    // their sum, 31. NONTEXT with TEXT stays 2, not 3. Without a filter the scope is plain text; a
    // filter with no known word gives 0, which matches nothing.
    const std::pair<const char*, DWORD> cases[] = {
        {nullptr, 1}, {"", 1}, {"TEXT URL", 17}, {"NONTEXT", 2}, {"EVERYTHING", 31},
        {"text", 1},  {"NONTEXT TEXT", 2}, {"FORMULA HIDEWHEN", 12}, {"URL TEXT", 17},
        {"Everything", 31}, {"NonText", 2}, {"Formula Url", 20}, {"words", 0},
    };
    for (const auto& [filter, scope] : cases)
        EXPECT_EQ(OrvekRTChunk::ReplaceScope(filter), scope) << (filter ? filter : "(null)");
}

// A missing search text or replacement is refused with kBadValue, whereas a filter that selects
// nothing counts as success without a change.
TEST_F(FrontsTest, ReplaceTextChangesTheTargetAndRefusesMissingTexts) {
    Bind(RichText().pardef().pabref(1).text("a cat sat"));
    auto chunk = Chunk("Everything");
    EXPECT_EQ(chunk->ReplaceText(nullptr, 0, "dog", 3, nullptr), kBadValue);
    EXPECT_EQ(chunk->ReplaceText("cat", 3, nullptr, 0, nullptr), kBadValue);
    EXPECT_EQ(chunk->ReplaceText("cat", 3, "dog", 3, "words"), 0);  // scope 0: nothing may change
    EXPECT_GE(FindText(Records(), "a cat sat"), 0);
    ASSERT_EQ(chunk->ReplaceText("cat", 3, "dog", 3, nullptr), 0);
    // The replacement may split the text into several records, so the pieces are joined before
    // comparing.
    std::string all;
    for (const std::string& t : Texts(Records())) all += t;
    EXPECT_EQ(all, "a dog sat");
}

// A member fills the placeholder of the same name, and of an array its first object is used. Names
// that start with "@" are left alone: {{@x}} stays even when the JSON has a member "@x". Whole
// numbers appear without decimals, so 12 is not written as 12.0.
TEST_F(FrontsTest, ReplaceTextWithJSONFillsPlaceholders) {
    struct Case {
        const char* json;
        WORD expected;
        const char* text;
    } cases[] = {
        {R"({"price":12,"@x":"no"})", 0, "cost 12 {{@x}}"},
        {R"({"price":12.5})", 0, "cost 12.5 {{@x}}"},
        {R"([{"price":"low"}])", 0, "cost low {{@x}}"},
        // Statuses that say why: not JSON, or JSON without a value object.
        {"not json", kUnreadableJSON, "cost {{price}} {{@x}}"},
        {"[1]", kUnusableJSON, "cost {{price}} {{@x}}"},
        {"", kBadValue, "cost {{price}} {{@x}}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        Rebind(RichText().pardef().pabref(1).text("cost {{price}} {{@x}}"));
        auto chunk = Chunk("Everything");
        EXPECT_EQ(chunk->ReplaceTextWithJSON(c.json, nullptr, nullptr), c.expected);
        std::string all;
        for (const std::string& t : Texts(Records())) all += t;
        EXPECT_EQ(all, c.text);
    }
}

TEST_F(FrontsTest, HighlightTextCountsCharactersNotBytes) {
    // Three characters, two of them two-byte: five bytes highlighted.
    const std::string word = "\x01\x82\x01\x82" "a";
    Bind(RichText().pardef().pabref(1).text("x " + word + "bc y"));
    auto chunk = Chunk("Everything");
    // The search text has five characters in seven bytes. Counting 3 characters must cover five
    // bytes; counting bytes would stop in the middle of the second character.
    ASSERT_EQ(chunk->HighlightText((word + "bc").c_str(), 3), 0);
    EXPECT_GE(FindText(Records(), word), 0);
    // A count past the text's characters (its byte length, say) takes the
    // whole text and reads nothing past it.
    ASSERT_EQ(chunk->HighlightText(word.c_str(), 50), 0);
    EXPECT_GE(FindText(Records(), word), 0);
    EXPECT_EQ(chunk->HighlightText(nullptr, 0), kBadValue);
}

TEST_F(FrontsTest, RegularExpressionMembersChangeNothing) {
    Bind(Doc());
    const std::vector<Bytes> before = ItemValues(note, "Body");
    auto chunk = Chunk("Everything");
    // A marker in the shared scratch text. RegexKeywords hands back whatever stands there, so
    // reading "kept" shows that it wrote nothing.
    strcpy(session->scratch, "kept");
    // The pattern would match "cell" in this body, so the unchanged body below is not merely the
    // result of finding no match.
    EXPECT_EQ(chunk->RegexLink("c.ll", "x", nullptr), 0);
    EXPECT_EQ(chunk->RegexHighlight("c.ll", "x", nullptr), 0);
    EXPECT_EQ(chunk->RegexPopup("c.ll", "x", nullptr), 0);
    EXPECT_EQ(chunk->RegexReplace("c.ll", "x", nullptr), 0);
    EXPECT_STREQ(chunk->RegexKeywords("c.ll", "x", nullptr), "kept");
    EXPECT_EQ(ItemValues(note, "Body"), before);
}

// Empty and null texts give a null pointer. Text that fails to parse gives a JSON answer instead,
// which the caller has to release.
TEST_F(FrontsTest, AppendFieldsWithJSONAnswersParseErrorsAsJSON) {
    Bind(Doc());
    const std::vector<Bytes> before = ItemValues(note, "Body");
    auto chunk = Chunk("Everything");
    EXPECT_EQ(chunk->AppendFieldsWithJSON("", nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(chunk->AppendFieldsWithJSON(nullptr, nullptr, nullptr, nullptr), nullptr);
    // Built to be hard to quote in an answer: an escaped quote, 5000 characters of filler and a
    // control character, with the closing brace missing. The answer must escape what it repeats
    // and stay within the work text size.
    const std::string bad = std::string("{\"a\": \"q\\\"") + std::string(5000, 'x') + "\x01\"";
    for (const std::string& text : {std::string("{\"a\" \"b\"}"), bad, std::string("[\"\\u00e9\" x")}) {
        char* answer = chunk->AppendFieldsWithJSON(text.c_str(), nullptr, nullptr, nullptr);
        ASSERT_NE(answer, nullptr);
        EXPECT_LT(strlen(answer), SESSION_WORK_TEXT_SIZE);
        // Parsing the answer again is the real test, since a badly escaped or cut message would
        // not be valid JSON.
        cJSON* parsed = cJSON_Parse(answer);
        ASSERT_NE(parsed, nullptr) << answer;
        // The cJSON lookups accept null, so an answer without "@parser" fails the check below and
        // does not crash the test.
        const cJSON* error = cJSON_GetObjectItem(cJSON_GetObjectItem(parsed, "@parser"), "@error");
        EXPECT_TRUE(cJSON_IsString(error));
        cJSON_Delete(parsed);
        // The answer was allocated through the session and goes back the same way; the parsed tree
        // belongs to cJSON and has its own delete call.
        session->OrvekDeallocPtr(answer);
    }
    EXPECT_EQ(ItemValues(note, "Body"), before);
}

TEST_F(FrontsTest, DoclinkChangeRequestLettersAndTexts) {
    Bind(Doc());
    auto chunk = Chunk("Everything");
    const char* view = "0123456789ABCDEF0123456789ABCDEF";
    const char* other = "FEDCBA9876543210FEDCBA9876543210";
    std::string popup = "*none*";
    EXPECT_EQ(chunk->ChangeDoclinks(nullptr, view, "short", popup.c_str(), 0, "", "bad", other, nullptr, nullptr, 0,
                                    nullptr, nullptr, 0, "Top", 0),
              0);
    popup = "changed";  // the request keeps its own copy
    // One letter per part of the request, Y where a usable value was given. The null database and
    // the malformed "short" give N, the 32-digit view ID gives Y. The length of 6 is explicit, so
    // no terminator is needed.
    EXPECT_EQ(std::string(session->doclinks.to.to_doclink, 6), "NYNYNN");
    EXPECT_EQ(std::string(session->doclinks.from.from_doclink, 6), "NYNNNY");
    // The word *none* is stored as a single blank, which keeps an emptied popup apart from one
    // that was not given.
    EXPECT_STREQ(session->doclinks.to.to_popup, " ");
    EXPECT_EQ(session->doclinks.to.to_hint, nullptr);
    EXPECT_STREQ(session->doclinks.from.from_anchor, "Top");
    UNID parsed{};
    ASSERT_TRUE(UNIDFromUNIDString(&parsed, view, 0, 0, 0));
    // The view ID must reach the session in binary form, so it is compared with the same text
    // parsed independently.
    EXPECT_EQ(memcmp(&session->internal->replacement_notelink.View, &parsed, sizeof parsed), 0);
}

TEST_F(FrontsTest, RepairsExportsAndChangesRefuseWhatTheyCannotUse) {
    Bind(Doc());
    const std::vector<Bytes> before = ItemValues(note, "Body");
    auto chunk = Chunk("Everything");
    // A leftover result, so the 0 returned by Fixup must come from this call and not from an
    // earlier one.
    session->internal->number_result = 5;
    EXPECT_EQ(chunk->Fixup(13, nullptr), 0u);  // the second pass alone does nothing
    EXPECT_EQ(chunk->status, 0);
    EXPECT_EQ(chunk->ExtractOLEFile(nullptr, nullptr), kNotFound);
    // This front returns a pointer and reports the reason in status, while ExtractOLEFile returns
    // its code directly.
    EXPECT_EQ(chunk->ExportGraphic(nullptr, nullptr), nullptr);
    EXPECT_EQ(chunk->status, kNotFound);
    // A chunk without a graphic exports none, whatever the name.
    for (const char* name : {"x.gif", "Grüße € 東京 😀.gif", ""}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(chunk->ExportGraphic(name, nullptr), nullptr);
        EXPECT_EQ(chunk->status, kNotFound);
    }
    // The chunk has no graphic, so kBadPath instead of kNotFound shows that the name is checked
    // before a graphic is looked for. A backslash counts as a path, too.
    for (const char* name : {"../x.gif", "/etc/passwd", "a\\b.gif"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(chunk->ExportGraphic(name, nullptr), nullptr);
        EXPECT_EQ(chunk->status, kBadPath);
        EXPECT_EQ(chunk->ExtractOLEFile(name, nullptr), kBadPath);
    }
    EXPECT_EQ(chunk->ChangeFont(nullptr, nullptr, 0), 0);
    EXPECT_EQ(chunk->ChangeParagraph(nullptr, nullptr, 0), 0);
    // A writable array and not a literal, because ChangeTable may write a terminator into the
    // caller's text.
    char table[] = "CellColor=Red garbage";
    EXPECT_EQ(chunk->ChangeTable(table, 0), 0);
    EXPECT_STREQ(table, "CellColor=Red garbage");
    EXPECT_EQ(ItemValues(note, "Body"), before);
    // 13 is the length of "CellColor=Red", so the rest is cut off. With length 0 above, the text
    // was left whole.
    EXPECT_EQ(chunk->ChangeTable(table, 13), 0);
    EXPECT_STREQ(table, "CellColor=Red");  // the caller's text is cut at the length
    char shorter[] = "x";
    // The array holds two bytes. Writing a terminator at index 40 would land far outside it, so
    // the length has to be limited to the text's own.
    EXPECT_EQ(chunk->ChangeTable(shorter, 40), 0);  // never written past its end
}

// The bitmap front runs the steps its letters name: 'S' brings images kept in
// a storage attachment inline (when the note has attachments), 'B' turns
// bitmaps into GIF images; no letters run both.
TEST_F(FrontsTest, BitmapAndGraphicFrontsRunTheStepsTheyName) {
    const Bytes jpeg = [] {
        // The 300 bytes match the size given to imageHeader in both bodies below.
        Bytes data(300, 0x55);
        const BYTE head[] = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0, 20, 0, 40};
        std::copy(std::begin(head), std::end(head), data.begin());
        return data;
    }();
    struct Case {
        const char* letters;
        bool inlined, converted;
    } cases[] = {
        {"B", false, true}, {"S", true, false},  {nullptr, true, true}, {"", true, true},
        {"SB", true, true}, {"X", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.letters ? c.letters : "(null)");
        RichText rt;
        rt.pardef().pabref(1).text("Grüße €").graphic().bitmap();
        rt.para().begin(SIG_CD_GRAPHIC).graphic().imageHeader(CDIMAGETYPE_JPEG, 40, 20, 300, 1).imageSegment(jpeg);
        rt.end(SIG_CD_GRAPHIC);
        Rebind(rt);
        ASSERT_EQ(Run("Graphic 2", 68, 0, 2630, 7, "STORAGE"), 0);  // the JPEG into an attachment
        // The starting condition for the 'S' cases: without a stored image, a count of 0
        // afterwards would prove nothing.
        ASSERT_EQ(Count(Records(), SIG_CD_STORAGELINK), 1);
        auto chunk = Chunk("Everything");
        chunk->ConvertBitmaps(c.letters);
        const std::vector<Rec> after = Records();
        // Each step is judged by the records it removes: bringing the image inline takes away the
        // storage link, and converting takes away the bitmap segment. An unknown letter such as
        // "X" removes neither.
        EXPECT_EQ(Count(after, SIG_CD_STORAGELINK), c.inlined ? 0 : 1);
        EXPECT_EQ(Count(after, SIG_CD_BITMAPSEGMENT), c.converted ? 0 : 1);
    }

    // The size reset runs with its flag and properties, which are not kept.
    RichText rt;
    rt.pardef().pabref(1).graphic().imageHeader(CDIMAGETYPE_JPEG, 40, 20, 300, 1).imageSegment(jpeg);
    Rebind(rt);
    auto chunk = Chunk("Everything");
    EXPECT_EQ(chunk->ResetGraphicDimensions(3, "Width=10"), 0);
    const std::vector<Rec> after = Records();
    // Index 2 follows the paragraph definition and its reference. The signature is asserted before
    // fixed offsets of the record are read as its width and height.
    ASSERT_EQ(after[2].signature, SIG_CD_GRAPHIC);
    EXPECT_EQ(Word(after[2].host.data() + 8), 40);  // the image's own size
    EXPECT_EQ(Word(after[2].host.data() + 10), 20);
    // The properties text is the caller's, so the session must not go on pointing at it after the
    // call.
    EXPECT_EQ(session->operation_properties, nullptr);
}

}  // namespace
}  // namespace tolvo::test
