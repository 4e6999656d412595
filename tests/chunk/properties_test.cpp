// A chunk's named properties read by name: the table's order and lookup,
// what the chunk answers itself, and the engine's probes and counts behind
// the others.
#include <string.h>
#include <strings.h>

#include "item_fixture.h"

namespace tolvo::test {
namespace {

TEST(ChunkPropertyTable, AscendingAndFoundInAnyCase) {
    size_t rows = 0;
    for (const rtchunk_property* row = rtchunk_prop_table; row->name; ++row, ++rows) {
        if (rows) {
            EXPECT_LT(strcasecmp(row[-1].name, row->name), 0) << row->name;
        }
    }
    EXPECT_EQ(rows, 98u);
    for (const char* name : {"textlen", "TEXTLEN", "HotSpotBorder", "ForbiddenContent", "StyleName", "Words"}) {
        const rtchunk_property* row = LookupChunkProperty(name);
        ASSERT_NE(row, nullptr) << name;
        EXPECT_EQ(strcasecmp(row->name, name), 0);
    }
    EXPECT_EQ(LookupChunkProperty("Nothing"), nullptr);
    EXPECT_EQ(LookupChunkProperty(nullptr), nullptr);
}

TEST_F(ChunkItemTest, PropertiesByName) {
    RichText rt;
    rt.pardef().pabref(1).text("two words").para().pabref(1).text("");
    rt.hotspotBegin(HOTSPOTREC_TYPE_FILE, 0, "report.pdf").text("report.pdf").hotspotEnd();
    Bind(rt);
    auto first = Chunk("Paragraph 1");
    auto last = Chunk("Paragraph 2");
    char text[64];
    struct Case {
        OrvekRTChunk* chunk;
        const char* name;
        double number;
        const char* text;
    } const cases[] = {
        {first.get(), "AccentSensitive", 1, "1.000000"},
        {first.get(), "casesensitive", 0, "0.000000"},
        {first.get(), "TargetRow", 0, "0.000000"},
        {first.get(), "Exists", 1, "1.000000"},
        {first.get(), "Definition", 0, "Paragraph 1"},
        {first.get(), "TextLen", 9, "9"},
        {first.get(), "Words", 2, "2"},
        {first.get(), "ContainsText", 1, "1"},
        {first.get(), "OnlyAttachments", 1, "1"},
        {last.get(), "ContainsSomething", 1, "1"},
        {last.get(), "OnlyAttachments", 0, "0"},
        {last.get(), "TextLen", 10, "10"}, // the hotspot's caption
        // Read from the engine's answers, the records untouched.
        {first.get(), "Text", 0, "two words"},
        {first.get(), "GraphicWidth", 0, ""},
        {first.get(), "NoSuchProperty", 0, ""},
    };
    const std::vector<Rec> before = Records();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.chunk->GetPropertyNumber(c.name), c.number);
        memset(text, 'x', sizeof text);
        const WORD n = c.chunk->GetPropertyText(c.name, text, sizeof text);
        EXPECT_STREQ(text, c.text);
        EXPECT_EQ(n, strlen(c.text));
        EXPECT_EQ(c.chunk->status, 0);
    }
    EXPECT_EQ(Signatures(Records()), Signatures(before));
    // A text cut to one less than the buffer, ended with a zero.
    char small[5];
    EXPECT_EQ(first->GetPropertyText("Definition", small, sizeof small), 4);
    EXPECT_STREQ(small, "Para");
}

}  // namespace
}  // namespace tolvo::test
