// A chunk's properties read through the engine's answers and written by
// name or property string, and the value methods beside them: text, cell
// borders, counts of targets, fonts in use and digests.
#include <math.h>
#include <string.h>

#include "edits_fixture.h"
#include "records/records.h"

namespace tolvo::test {
namespace {

class ChunkValuesTest : public ChunkEditTest {
protected:
    // A paragraph, a button with a formula, a file hotspot, an anchor and a
    // table of two cells.
    void BindMixed() {
        std::vector<BYTE> formula;
        const char* source = "@Prompt([Ok]; \"a\"; \"b\")";
        ASSERT_EQ(CompileFormula(source, WORD(strlen(source)), &formula), 0);
        RichText rt;
        rt.pardef().pabref(1).text("two words").para().pabref(1);
        rt.hotspotBegin(HOTSPOTREC_TYPE_BUTTON, 0x10, std::string(formula.begin(), formula.end()),
                        SIG_CD_V4HOTSPOTBEGIN)
            .text("press")
            .hotspotEnd(SIG_CD_V4HOTSPOTEND);
        rt.para().pabref(1).anchor("top").text("after");
        rt.tableBegin().cell().text("a").cell().text("b").tableEnd();
        rt.para().pabref(1).text("end");
        Bind(rt);
    }
    std::string Text(OrvekRTChunk* chunk, const char* name, WORD capacity = 256) {
        std::string out(capacity, 'x');
        const WORD n = chunk->GetPropertyText(name, &out[0], capacity);
        EXPECT_EQ(n, strlen(out.c_str())) << name;
        return out.c_str();
    }
    void Reload() {
        item.reset();
        NSFNoteClose(note);
        ASSERT_EQ(NSFNoteOpen(db, id, 0, &note), 0);
        item = std::make_unique<OrvekRTItem>(session.get());
        ASSERT_EQ(item->ConnectBackend(note, "Body", 0), 0);
    }
};

// Every category's answer: the text as text, the number beside it, and the
// records untouched by any read.
TEST_F(ChunkValuesTest, PropertiesReadFromTheEnginesAnswers) {
    BindMixed();
    auto first = Chunk("Paragraph 1");
    auto all = Chunk("Everything");
    auto inside = Chunk("Text 'press' 1");
    auto anchor = Chunk("Anchor 1");
    struct Case {
        OrvekRTChunk* chunk;
        const char* name;
        double number;
        const char* text;  // null: the number's text is not checked
    } const cases[] = {
        {first.get(), "Text", 0, "two words"},
        {first.get(), "unformattedtext", 0, "two words"},
        {first.get(), "tEXTlEN", 9, "9"},
        {first.get(), "TextDirection", 0, "ltr"},
        {first.get(), "InsideHotspot", 0, "0"},
        {inside.get(), "InsideHotspot", 1, "1"},
        {all.get(), "ActionFormula", 0, "@Prompt([Ok]; \"a\"; \"b\")"},
        {anchor.get(), "AnchorText", 0, "top"},
        {all.get(), "RecordType", SIG_CD_PABDEFINITION, nullptr},
        {all.get(), "HotspotBorder", 1, "TRUE"},
        {all.get(), "CellColor", 0, "#ffffff"},
        {first.get(), "GraphicWidth", 0, ""},
        {first.get(), "GraphicLen", 0, "0"},
        {first.get(), "NoSuchProperty", 0, ""},
    };
    const std::vector<Rec> before = Records();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.chunk->GetPropertyNumber(c.name), c.number);
        if (c.text) {
            EXPECT_EQ(Text(c.chunk, c.name), c.text);
        }
    }
    // A number read as text is the same number in decimal.
    EXPECT_EQ(Text(all.get(), "PABID"), std::to_string(long(all->GetPropertyNumber("PABID"))));
    EXPECT_EQ(Text(all.get(), "RecordType"), std::to_string(SIG_CD_PABDEFINITION));
    // A table row is the table's property text.
    auto table = Chunk("Table 1");
    const std::string type = table->GetTableProperties(1, 1, nullptr);
    EXPECT_EQ(Text(table.get(), "TableType"), type);
    // Cut to one less than the buffer, ended with a zero.
    EXPECT_EQ(Text(first.get(), "Definition", 8), "Paragra");
    EXPECT_EQ(Text(first.get(), "Text", 4), "two");
    EXPECT_EQ(Signatures(Records()), Signatures(before));
    EXPECT_EQ(all->status, 0);
}

TEST_F(ChunkValuesTest, SettersRefuseWithTheirMessageAndSetByRow) {
    BindMixed();
    auto chunk = Chunk("Everything");
    struct Refusal {
        const char* name;
        const char* message;
    } const refusals[] = {
        {"Bytes", "Unable to set read-only property 'Bytes'"},
        {"hotspotborder", "No handler enabled to set property 'HotspotBorder'"},
    };
    for (const Refusal& r : refusals) {
        session->message_buffer[0] = 0;
        EXPECT_EQ(chunk->SetPropertyText(r.name, "3", 0), 0) << r.name;
        EXPECT_EQ(std::string(session->message_buffer), std::string(session->product_name) + ": " + r.message);
        session->message_buffer[0] = 0;
        EXPECT_EQ(chunk->SetPropertyNumber(r.name, 3), 0) << r.name;
        EXPECT_NE(strstr(session->message_buffer, r.message), nullptr);
    }
    session->message_buffer[0] = 0;
    EXPECT_EQ(chunk->SetPropertyText("NoSuchProperty", "3", 0), 0);
    EXPECT_EQ(session->message_buffer[0], 0);

    // Search flags are the chunk's own, truncated; what is no number is refused.
    EXPECT_EQ(chunk->SetPropertyNumber("TextWildcards", 1.7), 1);
    EXPECT_EQ(chunk->TextWildcards, 1);
    EXPECT_EQ(chunk->GetPropertyNumber("TextWildcards"), 1);
    EXPECT_EQ(chunk->SetPropertyNumber("CaseSensitive", NAN), 0);
    EXPECT_EQ(chunk->CaseSensitive, 0);
    // A property string of search flags only sets nothing.
    EXPECT_EQ(chunk->SetPropertyText("CaseSensitive=1", nullptr, 0), 0);
    EXPECT_EQ(chunk->CaseSensitive, 0);

    // A string naming Text and then AnchorText sets only AnchorText.
    auto anchor = Chunk("Anchor 1");
    const std::vector<Rec> before = Records();
    EXPECT_EQ(anchor->SetPropertyText("Text='changed' AnchorText='bottom'", nullptr, 0), 1);
    EXPECT_NE(FindText(Records(), "two words"), -1);
    EXPECT_EQ(FindText(Records(), "changed"), -1);
    EXPECT_EQ(Text(anchor.get(), "AnchorText"), "bottom");

    // A formula that does not compile leaves the button's own.
    const std::string formula = Text(chunk.get(), "ActionFormula");
    EXPECT_EQ(chunk->SetPropertyText("ActionFormula", "@If(", 0), 0);
    EXPECT_EQ(Text(chunk.get(), "ActionFormula"), formula);
    EXPECT_EQ(chunk->SetPropertyText("ActionFormula", "@Now", 0), 1);
    EXPECT_EQ(Text(chunk.get(), "ActionFormula"), "@Now");
    // A chunk with no action hotspot takes no formula: refused, nothing written.
    {
        auto plain = Chunk("Paragraph 1");
        const std::vector<Rec> held = Records();
        EXPECT_EQ(plain->SetPropertyText("ActionFormula", "@Now", 0), 0);
        EXPECT_EQ(plain->status, kNotFound);
        const Inserted d = Diff(held, Records());
        EXPECT_TRUE(d.pure && d.added.empty() && Records().size() == held.size());
    }

    // A value set by name, saved and read back after a reload.
    auto first = Chunk("Paragraph 1");
    EXPECT_EQ(first->SetPropertyText("Text", "new words here", 9), 1);
    ASSERT_EQ(item->Save(), 0);
    first.reset();
    anchor.reset();
    chunk.reset();
    Reload();
    auto again = Chunk("Paragraph 1");
    EXPECT_EQ(Text(again.get(), "Text"), "new words");
    auto reloadedAnchor = Chunk("Anchor 1");
    EXPECT_EQ(Text(reloadedAnchor.get(), "AnchorText"), "bottom");
}

TEST_F(ChunkValuesTest, TextValueCutOnAWholeCharacter) {
    RichText rt;
    // Eight letters, then a two-byte character ("\x01" starts a group pair).
    rt.pardef().pabref(1).text(std::string(100, 'a')).para().pabref(1).text("abcdefgh\x01\xE9z");
    Bind(rt);
    auto chunk = Chunk("Paragraph 1");
    char out[16];
    memset(out, 'x', sizeof out);
    EXPECT_EQ(chunk->GetTextValue(nullptr, out, 10, 0, nullptr), 9);
    EXPECT_EQ(std::string(out), std::string(9, 'a'));
    memset(out, 'x', sizeof out);
    EXPECT_EQ(chunk->GetTextValue(nullptr, out, 0, 0, nullptr), 0);
    EXPECT_EQ(out[0], 'x');  // nothing written into no room
    auto second = Chunk("Paragraph 2");
    EXPECT_EQ(second->GetTextValue(nullptr, out, 10, 0, nullptr), 8);
    EXPECT_STREQ(out, "abcdefgh");
    EXPECT_EQ(second->GetTextValue(nullptr, out, 11, 0, nullptr), 10);
    // The same cut for a property's text.
    EXPECT_EQ(Text(second.get(), "Text", 10), "abcdefgh");
    // A text set needs a sub-definition; its length counts characters.
    const std::vector<Rec> before = Records();
    EXPECT_EQ(second->SetTextValue("", "zz", 0, nullptr), 0);
    EXPECT_EQ(second->SetTextValue(nullptr, "zz", 0, nullptr), 0);
    EXPECT_EQ(Signatures(Records()), Signatures(before));
    EXPECT_EQ(second->SetTextValue("Text 1", "\x01\xE9yz", 2, nullptr), 0);
    EXPECT_NE(FindText(Records(), "\x01\xE9y"), -1);
    EXPECT_EQ(second->SetTextValue("Text 1", "qq", 40, nullptr), 0);  // not past the text
    EXPECT_NE(FindText(Records(), "qq"), -1);
}

TEST_F(ChunkValuesTest, CellBordersAndTheirSides) {
    RichText rt;
    rt.pardef().pabref(1).text("intro");
    rt.tableBegin().cell({.flags = 0x02, .border = 0xFF, .v42Border = 0x3333}).text("a").cell().text("b");
    rt.tableEnd().para().pabref(1).text("after");
    Bind(rt);
    auto cell = Chunk("Table 1; Row 1; Column 1");
    ASSERT_EQ(cell->SetCellBorders("1", nullptr, "2", ""), 0);
    struct Case {
        const char* side;
        const char* text;
    } const cases[] = {{"left", "2"}, {"Top", "1"}, {"bottom", "0"}, {"x", "2,0,1,0"}, {nullptr, "2,0,1,0"}};
    for (const Case& c : cases) EXPECT_STREQ(cell->GetCellBorder(c.side), c.text) << (c.side ? c.side : "null");
    // No side given: "NNNN", every side without a border.
    ASSERT_EQ(cell->SetCellBorders(nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_STREQ(cell->GetCellBorder("x"), "0,0,0,0");
}

// Each count name against one item of links, a button and tables: the
// written names and their read keywords count; a name that is no target
// type (a link is a "URLLink", a "Hyperlink" or a "Doclink") counts -1.
TEST_F(ChunkValuesTest, CountNames) {
    RichText rt;
    rt.pardef().pabref(1).text("Grüße € 東京 😀 ");
    for (const char* url : {"http://x.example/", "http://y.example/"})
        rt.hotspotBegin(HOTSPOTREC_TYPE_HOTLINK, 0x1000, url, SIG_CD_V4HOTSPOTBEGIN)
            .text("link")
            .hotspotEnd(SIG_CD_V4HOTSPOTEND);
    rt.para().pabref(1);
    rt.hotspotBegin(HOTSPOTREC_TYPE_BUTTON, 0x10, "", SIG_CD_V4HOTSPOTBEGIN).text("press").hotspotEnd(
        SIG_CD_V4HOTSPOTEND);
    for (int i = 0; i < 2; ++i) rt.tableBegin().cell().text("c").cell().text("d").tableEnd().para().pabref(1);
    Bind(rt);
    auto chunk = Chunk("Everything");
    struct Case {
        const char* type;
        long count;
    } const cases[] = {
        {"URLLink", 2}, {"urllink", 2}, {"Hotspot", 3},  {"Button", 1},  {"Table", 2},   {"TABLE", 2},
        {"Doclink", 0}, {"Section", 0}, {"Graphic", 0},  {"Link", -1},   {"Links", -1},  {"Grüße", -1},
        {" ", -1},      {"Row", -1},    {"Column", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(chunk->GetCount(c.type), c.count) << c.type;
    EXPECT_STREQ(chunk->definition, "Everything");
}

TEST_F(ChunkValuesTest, CountsOfTargetsLeaveTheChunkAsItWas) {
    RichText rt;
    rt.pardef().pabref(1).text("x");
    for (int i = 0; i < 3; ++i) rt.tableBegin().cell().text("c").tableEnd().para().pabref(1).text("p");
    Bind(rt);
    auto chunk = Chunk("Everything");
    const std::string definition = chunk->definition;
    const WORD type = chunk->target_type;
    const DWORD simple = chunk->internal->simple;
    struct Case {
        const char* type;
        long count;
    } const cases[] = {{"Table", 3}, {"table", 3}, {"Graphic", 0}, {"NoSuchType", -1}, {"", -1}};
    for (const Case& c : cases) EXPECT_EQ(chunk->GetCount(c.type), c.count) << c.type;
    EXPECT_EQ(chunk->GetCount(nullptr), -1);
    // A place that stays where it is whatever its number (the end of the
    // first table) is counted once, not for ever; nor do numbers in the
    // name keep a count going.
    EXPECT_EQ(chunk->GetCount("End Table"), 1);
    EXPECT_EQ(chunk->GetCount("Table 1 1"), 3);
    EXPECT_EQ(chunk->definition, definition);
    EXPECT_EQ(chunk->target_type, type);
    EXPECT_EQ(chunk->internal->simple, simple);
    EXPECT_EQ(chunk->status, 0);
    chunk.reset();
    item.reset();
    NSFNoteClose(note);
    note = NULLHANDLE;
    RichText plain;
    plain.pardef().pabref(1).text("no tables here");
    Bind(plain);
    EXPECT_EQ(Chunk("Everything")->GetCount("Table"), 0);
}

// A hide formula set by name is compiled and stored on the chunk's
// paragraph, read back as its text; setting it again, or removing it again,
// leaves the records as they were (no definition piles up), the paragraph
// keeps its extent and the paragraphs around it keep theirs.
TEST_F(ChunkValuesTest, HideFormulaSetByNameIsStoredOnce) {
    RichText rt;
    rt.pardef().pabref(1).text("one").para().pabref(1).text("two").para().pabref(1).text("three");
    Bind(rt);
    const std::string extent = Text(Chunk("Paragraph 2").get(), "Text");
    struct Step {
        const char* value;
        int hides;  // CDPABHIDE records afterwards
    } const steps[] = {{"@True", 1}, {"@True", 1}, {"", 0}, {"", 0}, {"Form = \"Memo\"", 1}};
    size_t records = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.value);
        ASSERT_TRUE(Chunk("Paragraph 2")->SetPropertyText("HideFormula", step.value, 0));
        const std::vector<Rec> after = Records();
        EXPECT_EQ(Count(after, SIG_CD_PABHIDE), step.hides);
        if (records) {
            EXPECT_LE(after.size(), records + 1);  // one hide record at most comes and goes
        }
        records = after.size();
        EXPECT_EQ(Text(Chunk("Paragraph 2").get(), "HideFormula"), step.value);
        EXPECT_EQ(Text(Chunk("Paragraph 2").get(), "Text"), extent);
        EXPECT_EQ(Text(Chunk("Paragraph 1").get(), "HideFormula"), "");
        EXPECT_EQ(Text(Chunk("Paragraph 3").get(), "Text"), "three");
        EXPECT_EQ(Text(Chunk("Paragraph 3").get(), "HideFormula"), "");
    }
    // A formula that does not compile is refused and stores nothing.
    const std::vector<Rec> before = Records();
    EXPECT_FALSE(Chunk("Paragraph 2")->SetPropertyText("HideFormula", "@If(", 0));
    EXPECT_EQ(Records().size(), before.size());
}

TEST_F(ChunkValuesTest, FontsStatisticsAndDigests) {
    BindMixed();
    auto chunk = Chunk("Paragraph 1");
    strcpy(session->message_buffer, "untouched");
    EXPECT_EQ(chunk->FontInUse(nullptr), 0);
    EXPECT_STREQ(session->message_buffer, "untouched");  // the engine did not run
    EXPECT_EQ(chunk->GetRichTextStat(3), 2u);
    EXPECT_EQ(chunk->GetRichTextStat(1), 9u);
    for (bool rich : {false, true}) {
        ASSERT_EQ(rich ? chunk->GetRichTextMD5(nullptr) : chunk->GetTextMD5(nullptr), 0);
        const std::string digest(session->scratch, session->scratch_length);
        EXPECT_EQ(digest.size(), 32u);
        EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos);
        EXPECT_EQ(std::string(session->message_buffer), digest);
        EXPECT_EQ(Text(chunk.get(), rich ? "RichTextMD5" : "TextMD5"), digest);
    }
}

// HTML attributes by name and scope, and the current target's properties
// as a list or one value.
TEST_F(ChunkValuesTest, AttributesAndTargetPropertiesByName) {
    RichText rt;
    rt.pardef().pabref(1).text("intro");
    rt.tableBegin().cell().idName("c1", "wide", "", "", "", "first", SIG_CD_CELL_IDNAME);
    rt.text("a").cell().text("b").tableEnd().para().pabref(1).text("after");
    Bind(rt);
    auto cell = Chunk("Table 1; Row 1; Column 1");
    cell->SetHTMLValue("Style", "color:red", "cell");
    EXPECT_EQ(cell->status, 0);
    EXPECT_STREQ(cell->GetHTMLValue("STYLE", "Cell"), "color:red");
    EXPECT_STREQ(cell->GetHTMLValue("id", "cell"), "c1");
    // No such attribute: nothing asked, nothing changed.
    const std::vector<Rec> before = Records();
    session->scratch_length = 3;
    EXPECT_STREQ(cell->GetHTMLValue("Color", "Table"), "");
    EXPECT_EQ(session->scratch_length, 0);
    cell->SetHTMLValue("Color", "red", "Table");
    EXPECT_EQ(Records().size(), before.size());

    auto table = Chunk("Table 1");
    const std::string list = table->GetTargetProperties("Table", "");
    const size_t equals = list.find('=');
    ASSERT_NE(equals, std::string::npos) << list;
    const std::string key = list.substr(0, equals);
    std::string value = list.substr(equals + 1, list.find(' ', equals) - equals - 1);
    if (!value.empty() && (value[0] == '\'' || value[0] == '"')) value = value.substr(1, value.size() - 2);
    EXPECT_EQ(table->GetTargetProperties("Table", key.c_str()), value) << list;
    EXPECT_STREQ(table->GetTargetProperties("Table", "NoSuchKey"), "");
}

// Every name the target vocabulary lists gives its value, also where the
// readers write the value under another key.
TEST_F(ChunkValuesTest, ListedTargetPropertyNamesGiveTheirValues) {
    RichText rt;
    rt.pardef().pabref(1).text("Grüße € 東京");
    CDHORIZONTALRULE rule{};
    rule.Flags = 0x3;  // colour and gradient
    rule.Width = 1440;
    rule.Height = 144;
    rule.Use = 2;
    rule.Color = 3;
    rt.record(SIG_CD_HORIZONTALRULE, _CDHORIZONTALRULE, &rule, sizeof rule);
    rt.tableBegin().cell().text("東京").tableEnd().para().pabref(1).text("after");
    Bind(rt);
    auto hr = Chunk("HR 1");
    ASSERT_TRUE(hr->Exists());
    const std::string list = hr->GetTargetProperties("HR", "");
    struct Case {
        const char* name;
        const char* key;  // as the list writes it
    } cases[] = {{"UseColor", "Color"}, {"UseGradient", "GradientColor"}, {"Width", "Width"}};
    for (const Case& c : cases) {
        const size_t at = list.find(std::string(c.key) + "='");
        ASSERT_NE(at, std::string::npos) << list;
        const size_t from = at + strlen(c.key) + 2;
        const std::string value = list.substr(from, list.find('\'', from) - from);
        EXPECT_FALSE(value.empty()) << c.name;
        EXPECT_EQ(hr->GetTargetProperties("HR", c.name), value) << c.name << " in " << list;
    }
    const char* texts[20] = {};
    ASSERT_EQ(Chunk("Everything")->AppendTable(2, 2, "TabIndent='0.50' TabsEqual='Yes'", texts), 0);
    EXPECT_STREQ(Chunk("Table 2")->GetTargetProperties("Table", "TabsIndent"), "0.50");
}

}  // namespace
}  // namespace tolvo::test
