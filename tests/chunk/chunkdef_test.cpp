// Chunk definitions: texts read into clause chains and written back as
// canonical text, one line per case.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chunk/chunkdef.h"
#include "chunk/vocabulary.h"

namespace {

// Parses definition texts into linked clause chains and checks the canonical text written from
// them. A Chain owns the list that ParseDefinition returns and frees it on destruction, so the
// tests only look at first, simple and the written text. The main table feeds each canonical text
// into a second parse, which must give the same text again. The other tests cover clause fields, a
// context clause, size limits and ParseHTMLDefinition, whose chains are not wrapped and have to be
// freed by hand.
struct Chain {
    // Members are initialized in declaration order, so declared after first, the 9 would overwrite
    // what the parse stored. The table expects only 0 or 1, so an untouched 9 shows up as a
    // mismatch.
    DWORD simple = 9;  // before first: the parse sets it
    chunkdef_info* first = nullptr;
    explicit Chain(const char* text, const chunkdef_info* context = nullptr)
        : first(ParseDefinition(nullptr, 0, context, text, &simple)) {}
    // A refused text leaves first null, so the cleanup is called with null as well.
    ~Chain() { CleanUpChunkDef(first); }
    // A negative length becomes a text that no case expects, so an overflow fails the comparison
    // legibly instead of comparing an empty buffer.
    std::string Canonical() const {
        char buffer[CHUNKDEF_CANONICAL_SIZE];
        return CalculateDefinitionText(first, buffer, sizeof buffer) < 0 ? "<overflow>" : buffer;
    }
    size_t Count() const {
        size_t n = 0;
        for (chunkdef_info* c = first; c; c = c->next) ++n;
        return n;
    }
};

struct Case {
    const char* text;
    const char* canonical;  // null: a bad definition
    // In the accepted rows, 1 goes with chains whose clauses each pick one occurrence and have no
    // relation other than containment: "Table 1; Row 2" gives 1, while "Table 1; Row 2-3" and
    // "Inside Section 2" give 0.
    DWORD simple;
};

TEST(ChunkDefinition, ReadAndWrittenBack) {
    // Some rows pin down edge rules. An occurrence too large for 32 bits is held at 4294967295, a
    // star absorbs the other occurrences, and a match text without an occurrence gets 1. An
    // unclosed quote ends at the semicolon, so "Paragraph 'a;Table 2" becomes two clauses. A match
    // text that contains double quotes is written back in single quotes.
    const Case cases[] = {
        {"Everything", "Everything", 0},
        {"Everything anything", "Everything", 0},
        {"everything", "Everything", 0},
        {"table 2", "Table 2", 1},
        {"Contains Table 2", "Table 2", 1},
        {"Tables 2", "Table 2", 1},
        {"Table", nullptr, 0},
        {"Row 1", nullptr, 0},
        {"Table 1;", "Table 1", 1},
        {"Table 1; ", nullptr, 0},
        {";;Table 1;;Row 2", "Table 1; Row 2", 1},
        {"Table 1; Row 1", "Table 1; Row 1", 1},
        {"Table 1; Row 2; Column 3", "Table 1; Row 2; Column 3", 1},
        {"Inside Table 1; Row 2", nullptr, 0},
        {"Paragraph 1; Row 2", nullptr, 0},
        {"Table 1; Row 2-3", "Table 1; Row 2-3", 0},
        {"Inside Section 2", "Inside Section 2", 0},
        {"End With Table 1", "Ends With Table 1", 0},
        {"Start With Table 1", "Starts With Table 1", 0},
        {"Starts With Table 1", "Starts With Table 1", 0},
        {"Outside Hotspot 1", "Outside Hotspot 1", 0},
        {"Before Paragraph 3", "Before Paragraph 3", 0},
        {"After Graphic 1", "After Graphic 1", 0},
        {"GraphicHotspot 1", "GraphicHotspot 1", 1},
        {"ImageHotspot 1", "GraphicHotspot 1", 1},
        {"Graphic 1", "Graphic 1", 1},
        {"HorizontalRule 2", "HR 2", 1},
        {"HR 2", "HR 2", 1},
        {"TextParagraph 1", "TextParagraph 1", 1},
        {"Paragraph 'Dear Sir' 2", "Paragraph \"Dear Sir\" 2", 1},
        {"Paragraph Starts |a'b| 1", "Paragraph Starts \"a'b\" 1", 1},
        {"Text SUBSTR 'abc'", "Text Substring \"abc\" 1", 1},
        {"Text Substring 'abc' *", "Text Substring \"abc\" *", 0},
        {"Text ends \"abc\" 3", "Text Ends \"abc\" 3", 1},
        {"Field Name 'Body'", "Field Name \"Body\" 1", 1},
        {"Table ID 't1'", "Table ID \"t1\" 1", 1},
        {"Text Font 'Arial 12'", "Text Font \"Arial 12\" 1", 1},
        {"Text NotFont '+Bold'", "Text NotFont \"+Bold\" 1", 1},
        {"Text whatever 'abc' 2", "Text \"abc\" 2", 1},
        {"Text '\"q\"'", "Text '\"q\"' 1", 1},
        {"Table foo 2", "Table 2", 1},
        {"Table Starts 2", "Table 2", 1},
        {"Table 2-4,7", "Table 2-4,7", 0},
        {"Table 3,", "Table 3,0", 0},
        {"Table *", "Table *", 0},
        {"Table 1,*", "Table *", 0},
        {"Row 3-1", nullptr, 0},
        {"Table 1; Row 3-1", "Table 1; Row 3", 1},
        {"Table 99999999999", "Table 4294967295", 1},
        {"Paragraph 'a;Table 2", "Paragraph \"a\" 1; Table 2", 1},
        {"Text 'a;b' 1", nullptr, 0},
        {"Contains Everything 1", "Contains Everything 1", 1},
        {"Inside Everything 2", "Inside Everything 2", 0},
        {"Nothing 1", nullptr, 0},
        {"", nullptr, 0},
        {";", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Chain chain(c.text);
        // For a refused row only the null chain counts; simple is not compared.
        if (!c.canonical) {
            EXPECT_EQ(chain.first, nullptr);
            continue;
        }
        // This has to come before Canonical(), because a null chain is written as "Everything" and
        // a refused text could pass for that definition.
        ASSERT_NE(chain.first, nullptr);
        EXPECT_EQ(chain.Canonical(), c.canonical);
        EXPECT_EQ(chain.simple, c.simple);
        // The string passed here is gone after this statement, yet the chain is read below, so a
        // parsed chain must not point into its source text.
        Chain again(chain.Canonical().c_str());
        ASSERT_NE(again.first, nullptr);
        EXPECT_EQ(again.Canonical(), c.canonical);
    }
}

TEST(ChunkDefinition, ClauseFields) {
    Chain everything("Everything anything");
    // The word after "Everything" is dropped and does not become a second clause.
    ASSERT_EQ(everything.Count(), 1u);
    EXPECT_EQ(everything.first->relation, RELATION_EVERYTHING);
    EXPECT_EQ(everything.first->target_type, TARGETTYPE_EVERYTHING);
    EXPECT_EQ(everything.first->range_count, 0u);

    Chain dear("Paragraph 'Dear Sir' 2");
    ASSERT_NE(dear.first, nullptr);
    EXPECT_EQ(dear.first->target_type, TARGETTYPE_PARAGRAPH);
    // Quoted text without a qualifier word counts as an exact match, and the quotes are not part
    // of match_text.
    EXPECT_EQ(dear.first->qualifier, QUALIFIER_EXACT);
    EXPECT_STREQ(dear.first->match_text, "Dear Sir");
    EXPECT_EQ(dear.first->text_given, 1u);
    EXPECT_EQ(dear.first->range_count, 1u);
    EXPECT_EQ(dear.first->range_start[0], 2u);

    Chain ranges("Table 2-4,7");
    ASSERT_NE(ranges.first, nullptr);
    ASSERT_EQ(ranges.first->range_count, 2u);
    EXPECT_EQ(ranges.first->range_start[0], 2u);
    EXPECT_EQ(ranges.first->range_end[0], 4u);
    EXPECT_EQ(ranges.first->range_start[1], 7u);
    // A single occurrence keeps an end of 0 rather than repeating its start: "2-4,7" is stored as
    // starts 2 and 7 with ends 4 and 0.
    EXPECT_EQ(ranges.first->range_end[1], 0u);

    Chain trailing("Table 3,");
    ASSERT_NE(trailing.first, nullptr);
    ASSERT_EQ(trailing.first->range_count, 2u);
    EXPECT_EQ(trailing.first->range_start[0], 3u);
    // The closing comma opens a second entry that stays 0, which is why the table expects "Table
    // 3,0".
    EXPECT_EQ(trailing.first->range_start[1], 0u);

    Chain ends("End With Table 1");
    ASSERT_NE(ends.first, nullptr);
    EXPECT_EQ(ends.first->relation, RELATION_END);
    EXPECT_EQ(ends.first->target_type, TARGETTYPE_TABLE);
}

TEST(ChunkDefinition, RowReadAgainstTheContextClause) {
    // "Row 1" is refused on its own; the Table clause passed as context makes it valid. The
    // context is not part of the new chain, so the canonical text is just "Row 1" and each Chain
    // frees its own list.
    Chain table("Table 1");
    Chain row("Row 1", table.first);
    ASSERT_NE(row.first, nullptr);
    EXPECT_EQ(row.first->target_type, TARGETTYPE_ROW);
    EXPECT_EQ(row.Canonical(), "Row 1");
    // A context with the Inside relation does not admit a row, just as "Inside Table 1; Row 2" is
    // refused as one text.
    Chain inside("Inside Table 1");
    EXPECT_EQ(Chain("Row 1", inside.first).first, nullptr);
}

TEST(ChunkDefinition, LimitsMakeADefinitionBad) {
    // "Table 1" has 7 characters, so the padding brings the text to exactly CHUNKDEF_TEXT_MAX; one
    // more space is refused.
    std::string longest = "Table 1" + std::string(CHUNKDEF_TEXT_MAX - 7, ' ');
    EXPECT_NE(Chain(longest.c_str()).first, nullptr);
    EXPECT_EQ(Chain((longest + " ").c_str()).first, nullptr);

    std::string hundred = "Table 1";
    // The 1 already in the text is the first occurrence, so counting from 2 to 100 makes exactly
    // 100. The next one makes the whole text bad instead of being dropped.
    for (int i = 2; i <= 100; ++i) hundred += "," + std::to_string(i);
    Chain full(hundred.c_str());
    ASSERT_NE(full.first, nullptr);
    EXPECT_EQ(full.first->range_count, 100u);
    EXPECT_EQ(Chain((hundred + ",101").c_str()).first, nullptr);

    // 409 clauses of 10 characters read, but their canonical text
    // (Table "x" 1; ...) would pass 4,096 bytes.
    std::string many;
    for (int i = 0; i < 409; ++i) many += "Table 'x';";
    EXPECT_EQ(Chain(many.c_str()).first, nullptr);
    std::string fewer;
    // Each clause is written in 11 characters plus 2 for the separator, so 300 clauses take 300 *
    // 13 - 2 = 3,898 and fit, while 409 would take 5,315.
    for (int i = 0; i < 300; ++i) fewer += "Table 'x';";
    EXPECT_NE(Chain(fewer.c_str()).first, nullptr);

    char small[8];
    Chain table("Table 1; Row 2");
    // The text needs 14 characters and a NUL. On failure the buffer is left as an empty string,
    // not a cut-off definition.
    EXPECT_EQ(CalculateDefinitionText(table.first, small, sizeof small), -1);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(CalculateDefinitionText(nullptr, small, sizeof small), -1);
    char room[16];
    // A null chain stands for everything; the length returned leaves out the NUL, so the 8 bytes
    // above were too few and 16 are enough.
    EXPECT_EQ(CalculateDefinitionText(nullptr, room, sizeof room), 10);
    EXPECT_STREQ(room, "Everything");
}

TEST(ChunkDefinition, HTMLVariant) {
    DWORD simple = 0;
    chunkdef_info* text = ParseHTMLDefinition(nullptr, 0, nullptr, "Text 'abc' ", &simple);
    ASSERT_NE(text, nullptr);
    // This parser stores the match text in upper case and adds no default occurrence, so the range
    // count stays 0.
    EXPECT_STREQ(text->match_text, "ABC");
    EXPECT_EQ(text->range_count, 0u);
    CleanUpChunkDef(text);

    // Braces also delimit the match text, and the occurrence may come before it.
    text = ParseHTMLDefinition(nullptr, 0, nullptr, "Text 2 {Dear}", &simple);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text->match_text, "DEAR");
    EXPECT_EQ(text->range_count, 1u);
    EXPECT_EQ(text->range_start[0], 2u);
    CleanUpChunkDef(text);

    // No qualifier words: the rest is occurrences; Row needs Table or Column.
    chunkdef_info* table = ParseHTMLDefinition(nullptr, 0, nullptr, "Table Starts 2", &simple);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->qualifier, QUALIFIER_NONE);
    EXPECT_EQ(table->match_text, nullptr);
    CleanUpChunkDef(table);
    EXPECT_EQ(ParseHTMLDefinition(nullptr, 0, nullptr, "Table 1; Row 1; Row 2", &simple), nullptr);
    EXPECT_EQ(ParseHTMLDefinition(nullptr, 0, nullptr, "TaggedText 1", &simple), nullptr);
    // The text refused above is accepted by ParseDefinition, so the limit on a Row after a Row
    // belongs to the HTML variant.
    Chain rows("Table 1; Row 1; Row 2");
    EXPECT_NE(rows.first, nullptr);
}

}  // namespace
