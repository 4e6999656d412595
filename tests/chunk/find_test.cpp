// The chunk's find methods: the ordinal of the first text run that matches
// by text and font, and of the first named table or button, inside the
// chunk's selection or after it. The item is never changed.
#include "edits_fixture.h"

namespace tolvo::test {
namespace {

class FindTest : public ChunkEditTest {
protected:
    // Runs: 1 "alpha", 2 the red "beta", 3 "alpha beta", 4 bold "delta" (in
    // a cell), 5 "split", 6 "ted", 7 "alpha" after a bold text effect, 8 an
    // "omega" whose palette is red and its colour blue, 9 "zeta" after an
    // effect that a paragraph break cancels.
    void BindRuns() {
        RichText rt;
        rt.pardef().pabref(1).text("alpha");
        const FONTID red = Font(FONT_FACE_SWISS, 10, 0, 2);
        rt.begin(SIG_CD_TEXT).color(0xFF, 0, 0).text("beta", red).end(SIG_CD_TEXT);
        rt.para().pabref(1).text("alpha beta");
        rt.tableBegin().cell().text("delta", Font(FONT_FACE_SWISS, 10, ISBOLD)).tableEnd();
        rt.para().pabref(1).text("split").text("ted");
        rt.para().pabref(1).textEffect(Font(FONT_FACE_SWISS, 10, ISBOLD), "").text("alpha");
        rt.begin(SIG_CD_TEXT).color(0, 0, 0xFF).text("omega", red).end(SIG_CD_TEXT);
        rt.textEffect(Font(FONT_FACE_SWISS, 10, ISBOLD), "").para().pabref(1).text("zeta");
        Bind(rt);
    }
    DWORD FindText(const char* definition, int inside, const char* text, const char* rule,
                   const char* font = "") {
        auto chunk = Chunk(definition);
        return chunk ? chunk->FindTextChunk(inside, text, WORD(text ? strlen(text) : 0), rule, font) : 0;
    }
    DWORD FindNamed(const char* definition, int inside, const char* type, const char* name,
                    const char* rule) {
        auto chunk = Chunk(definition);
        return chunk ? chunk->FindNamedChunk(inside, type, name, WORD(strlen(name)), rule, nullptr) : 0;
    }
};

TEST_F(FindTest, TextRunsByRuleAndFont) {
    BindRuns();
    const std::vector<Bytes> values = ItemValues(note, "Body");
    struct Case {
        const char* definition;
        int inside;
        const char* text;
        const char* rule;
        const char* font;
        DWORD found;
    } cases[] = {
        {"Everything", 1, "alpha", "EXACT", "", 1},
        {"Everything", 1, "beta", "exact", "", 2},  // a coloured run counts once
        {"Everything", 1, "alpha beta", "ENTIRE", "", 3},
        {"Everything", 1, "beta", "ENDS", "", 2},
        {"Everything", 1, "alp", "STARTS", "", 1},
        {"Everything", 1, "ha be", "SUBSTR", "", 3},
        {"Everything", 1, "split", "EXACT", "", 5},
        {"Everything", 1, "splitted", "SUBSTR", "", 0},  // a text split over two records
        {"Everything", 1, "", "EXACT", "", 0},           // an empty pattern: only empty texts
        {"Everything", 1, "", "SUBSTR", "", 1},
        {"Everything", 1, "zzz", "", "", 1},  // no rule: the text is not tested
        {"Everything", 1, "zzz", "FONT", "", 1},
        {"Everything", 1, "", "", "Bold", 4},
        {"Everything", 1, "alpha", "EXACT", "Bold", 7},  // the text effect's font
        {"Everything", 1, "beta", "EXACT", "Red", 2},    // the run's colour
        {"Everything", 1, "alpha beta", "EXACT", "Red", 0},
        {"Everything", 1, "omega", "EXACT", "", 8},
        {"Everything", 1, "omega", "EXACT", "Red", 0},
        {"Everything", 1, "zeta", "EXACT", "", 9},
        {"Everything", 1, "zeta", "EXACT", "Bold", 0},  // records between cancel the effect
        // After the selection every run is counted, only later ones tested.
        {"Text 'alpha' 1", 0, "alpha", "STARTS", "", 3},
        {"Text 'alpha beta'", 0, "alpha", "EXACT", "", 7},
        {"Text 'alpha beta'", 0, "", "", "", 4},
        {"Text 'alpha beta'", 1, "beta", "ENDS", "", 3},
        {"Table 1", 1, "", "", "", 4},
        {"Text 'nothing'", 1, "", "", "", 0},  // no selection
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.definition) + " / " + c.text + " / " + c.rule + " / " + c.font);
        EXPECT_EQ(FindText(c.definition, c.inside, c.text, c.rule, c.font), c.found);
    }
    EXPECT_EQ(ItemValues(note, "Body"), values);
}

TEST_F(FindTest, NamedTablesAndButtons) {
    RichText rt;
    rt.pardef().pabref(1).text("intro");
    rt.tableBegin({.pretable = true}).cell().text("a").tableEnd();  // table 1: no name
    for (const char* name : {"Prices", "Costs"}) {
        CDPRETABLEBEGIN pretable{};
        rt.begin(SIG_CD_PRETABLEBEGIN, 1)
            .record(SIG_CD_PRETABLEBEGIN, _CDPRETABLEBEGIN, &pretable, sizeof pretable);
        rt.idName(name).tableBegin().cell().text(name).tableEnd().end(SIG_CD_PRETABLEBEGIN, 1);
    }
    CDBUTTON button{};
    button.FontID = Font();
    rt.para().pabref(1).begin(SIG_CD_BUTTON);
    rt.hotspotBegin(HOTSPOTREC_TYPE_BUTTON, 0, "", SIG_CD_V4HOTSPOTBEGIN);
    rt.record(SIG_CD_BUTTON, _CDBUTTON, &button, sizeof button, "Press me");
    rt.hotspotEnd(SIG_CD_V4HOTSPOTEND).end(SIG_CD_BUTTON);
    Bind(rt);
    const std::vector<Bytes> values = ItemValues(note, "Body");
    struct Case {
        const char* definition;
        int inside;
        const char* type;
        const char* name;
        const char* rule;
        WORD found;
    } cases[] = {
        {"Everything", 1, "Table", "Prices", "EXACT", 2},
        {"Everything", 1, "Table", "costs", "EXACT", 3},
        {"Everything", 1, "Table", "Co", "STARTS", 3},
        {"Everything", 1, "Table", "", "", 2},  // the unnamed table is counted, never found
        {"Everything", 1, "Table", "Rent", "EXACT", 0},
        {"Everything", 1, "Button", "me", "ENDS", 1},
        {"Everything", 1, "Button", "Press", "EXACT", 0},
        {"Everything", 1, "Section", "", "", 0},  // not a kind the search knows
        {"Table 3", 1, "Table", "Costs", "EXACT", 3},
        {"Table 3", 1, "Table", "Prices", "EXACT", 0},  // its records all lie before the selection
        {"Text 'intro'", 0, "Table", "Prices", "EXACT", 2},
        {"Text 'intro'", 0, "Table", "", "", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.definition) + " / " + c.type + " / " + c.name);
        EXPECT_EQ(FindNamed(c.definition, c.inside, c.type, c.name, c.rule), c.found);
    }
    EXPECT_EQ(ItemValues(note, "Body"), values);
}

TEST_F(FindTest, SelectionsOfMoreThanOnePlaceAreRefused) {
    BindRuns();
    auto chunk = Chunk("Text *");
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(chunk->FindTextChunk(1, "alpha", 5, "EXACT", ""), 0u);
    EXPECT_EQ(chunk->status, kClassBadArgument);
}

}  // namespace
}  // namespace tolvo::test
