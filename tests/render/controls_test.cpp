// Form fields and keyword records as read-only controls: text values in
// inputs, keyword fields as selects and fieldsets with the note's choices
// marked, keyword records as framed radio buttons, options and text inputs,
// stored texts escaped, and records whose counts run past their end.
#include <vadav/item.h>

#include "records/chunkproc.h"
#include "controls_fixture.h"
#include "loop_fixture.h"
#include "records/builders.h"
#include "records/sink.h"
#include "render/controls_internal.h"

namespace tolvo::test {
namespace {

using Fields = LoopTest;
using Keywords = LoopTest;

// Builds the group BEGIN, field, further records, END. Each further record's signature is read
// back from its first two bytes, so only records with a word header fit here; in a byte-header
// record the second byte is the length.
RichText& BracketedField(RichText& rt, const Bytes& field, const std::vector<Bytes>& more = {}) {
    rt.begin(SIG_CD_FIELD).raw(SIG_CD_FIELD, field);
    for (const Bytes& b : more) rt.raw(WORD(b[0] | b[1] << 8), b);
    return rt.end(SIG_CD_FIELD);
}

TEST_F(Fields, TextFieldValue) {
    // The length 6 leaves out the terminator. The angle brackets show that the value is escaped
    // both as page text and inside an attribute.
    ASSERT_EQ(NSFItemSetText(note, "Subject", "Hi <b>", 6), 0);
    struct Case {
        const char* name;
        const char* format;
        const char* options;
        std::vector<Bytes> more;
        const char* expected;
    };
    // Sizes are stored in twips, 15 to the pixel at 96 pixels an inch: 1440 becomes 96px and 360
    // becomes 24px. A control record brings the input element even without OpenFormElement=, but
    // then without the class.
    const Case cases[] = {
        {"value only", "HTML", "", {}, "Hi &lt;b&gt;after"},
        {"open form element",
         "HTML",
         "OpenFormElement=Yes",
         {},
         "<input name=\"Subject\" value=\"Hi &lt;b&gt;\" disabled=\"disabled\" class=\"videda-field "
         "notes-style\">"
         "after"},
        {"xhtml closes the input",
         "XHTML",
         "OpenFormElement=Yes",
         {},
         "class=\"videda-field notes-style\" />after"},
        {"embedded control with size",
         "HTML",
         "OpenFormElement=Yes",
         {ControlRecord(0, 0, 1440, 360)},
         "value=\"Hi &lt;b&gt;\" disabled=\"disabled\" class=\"videda-field\" "
         "style=\"width:96px;height:24px;\">"},
        {"embedded control without the option",
         "HTML",
         "",
         {ControlRecord(0, 0, 0, 0)},
         "<input name=\"Subject\" value=\"Hi &lt;b&gt;\" disabled=\"disabled\">after"},
        {"hint",
         "HTML",
         "OpenFormElement=Yes",
         {HintRecord("Say \"hi\"")},
         "<input name=\"Subject\" placeholder=\"Say &quot;hi&quot;\" value=\"Hi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xml_properties_info* ctx = Make(c.options, c.format);
        RichText rt;
        BracketedField(rt, FieldRecord("Subject", TYPE_TEXT), c.more).text("after");
        EXPECT_NE(Plain(Loop(ctx, rt)).find(c.expected), std::string::npos) << Plain(Page(ctx));
    }
}

TEST_F(Fields, KeywordFields) {
    // The stored values match the part of a choice behind the bar: "1" marks "Yes|1", and "B"
    // marks "Bee|b" although the case differs.
    ASSERT_EQ(NSFItemSetText(note, "Answer", "1", 1), 0);
    ASSERT_EQ(NSFItemSetText(note, "Pick", "B", 1), 0);
    struct Case {
        const char* name;
        Bytes field;
        std::vector<Bytes> more;
        const char* expected;
    };
    // The cases with 0x8000 expect radio buttons, the list field without it a select. In the
    // select only a choice with a bar gets a value attribute, so A has none. The hostile choice is
    // split at its bar, and both halves are escaped.
    const Case cases[] = {
        {"radio buttons, one column",
         FieldRecord("Answer", TYPE_TEXT, 0x0200 | 0x8000, {"Yes|1", "No|0"}),
         {},
         "<fieldset name=\"Answer\" style=\"display:inline-block;\" disabled=\"disabled\">"
         "<label><input disabled=\"disabled\" checked=\"checked\" type=\"radio\" name=\"Answer\" value=\"1\">"
         "Yes</label><br><label><input disabled=\"disabled\" type=\"radio\" name=\"Answer\" "
         "value=\"0\">No</label>"
         "<br></fieldset>"},
        {"select, value compared without case",
         FieldRecord("Pick", TYPE_TEXT_LIST, 0x0200, {"A", "Bee|b"}),
         {ExtFieldRecord(0x80000000)},
         "<select name=\"Pick\" style=\"display:inline-block;\" disabled=\"disabled\" multiple=\"multiple\">"
         "<option>A</option><option value=\"b\" selected=\"selected\">Bee</option></select>"},
        {"hostile choice escaped",
         FieldRecord("Answer", TYPE_TEXT, 0x0200 | 0x8000, {"Red\"|r\"<b>"}),
         {},
         "value=\"r&quot;&lt;b&gt;\">Red&quot;</label>"},
        {"no choices", FieldRecord("Answer", TYPE_TEXT, 0x0200), {}, "after"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xml_properties_info* ctx = Make("", "HTML");
        RichText rt;
        BracketedField(rt, c.field, c.more).text("after");
        std::string page = Plain(Loop(ctx, rt));
        EXPECT_NE(page.find(c.expected), std::string::npos) << page;
    }
    // The surrogate input with "OpenFormElement=".
    xml_properties_info* ctx = Make("OpenFormElement=Yes", "HTML");
    // The cases above ran without the option and their fieldset has no class. With it the fieldset
    // and its inputs get one, and a hidden input stands before the fieldset. 0x4000 in place of
    // 0x8000 turns the radio buttons into checkboxes.
    RichText rt;
    BracketedField(rt, FieldRecord("Answer", TYPE_TEXT, 0x0200 | 0x4000, {"x"})).text("after");
    std::string page = Plain(Loop(ctx, rt));
    EXPECT_NE(
        page.find("<input name=\"%Surrogate_Answer\" type=\"hidden\" value=\"1\"><fieldset name=\"Answer\" "
                  "style=\"display:inline-block;\" disabled=\"disabled\" class=\"videda-field\"><label>"
                  "<input disabled=\"disabled\" class=\"videda-field\" type=\"checkbox\""),
        std::string::npos)
        << page;
}

// A page of an item's EPUB 2 book holds no form controls (its XHTML has
// none): fields and keyword records write their values, choices as marks
// before their labels; nothing of a control element is left.
TEST_F(Fields, Epub2PageWritesValuesNotControls) {
    ASSERT_EQ(NSFItemSetText(note, "Subject", "Hi <b>", 6), 0);
    ASSERT_EQ(NSFItemSetText(note, "Answer", "1", 1), 0);
    ASSERT_EQ(NSFItemSetText(note, "Pick", "B", 1), 0);
    struct Case {
        const char* name;
        const char* options;
        RichText rt;
        const char* expected;
    };
    // The texts need names because BracketedField takes its RichText by non-const reference, which
    // a temporary cannot bind to; each Case then holds a copy.
    RichText text, radios, list, record, checks;
    BracketedField(text, FieldRecord("Subject", TYPE_TEXT)).text("after");
    BracketedField(radios, FieldRecord("Answer", TYPE_TEXT, 0x0200 | 0x8000, {"Yes|1", "No <0>|0"})).text("after");
    BracketedField(list, FieldRecord("Pick", TYPE_TEXT_LIST, 0x0200, {"A", "Bee & co|b"}), {ExtFieldRecord(0x80000000)})
        .text("after");
    record.raw(SIG_CD_KEYWORD, KeywordRecord(0x0001, "010", {"Red", "Green | g", "Blue"}));
    checks.raw(SIG_CD_KEYWORD, KeywordRecord(0x0000, "10", {"x", "y"}));
    // The marks come in pairs: 9673 and 9675 are the dotted and the empty circle of radio buttons,
    // 9746 and 9744 the crossed and the empty box of checkboxes. The list field expects no mark,
    // just the label of its chosen entry: the stored B gives Bee & co.
    const Case cases[] = {
        {"text field with OpenFormElement=", "OpenFormElement=Yes", text, "Hi &lt;b&gt;<p>after"},
        {"radio buttons", "", radios,
         "&#9673;&#160;Yes<br />&#9675;&#160;No &lt;0&gt;<br /><p>after"},
        {"list: the chosen labels", "", list, "Bee &amp; co<p>after"},
        {"framed radio record", "", record, "&#9675;&#160;Red<br />&#9673;&#160;Green<br />&#9675;&#160;Blue</div>"},
        {"checkbox record", "", checks, "&#9746;&#160;x<br />&#9744;&#160;y</div>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xml_properties_info* ctx = Make(c.options, "XHTML");
        ctx->render_flags_5 |= 0x200; /* an EPUB page, of no collection */
        const std::string raw = Loop(ctx, c.rt), page = Plain(raw);
        EXPECT_NE(page.find(c.expected), std::string::npos) << raw;
        EXPECT_EQ(Count(raw, "<span"), Count(raw, "</span>")) << raw;
        for (const char* control : {"<input", "<select", "<option", "<fieldset", "<label", "<textarea", "<button"})
            EXPECT_EQ(page.find(control), std::string::npos) << control << "\n" << page;
    }
    // Its keyword record in a select mode: the choices as marks in a span.
    xml_properties_info* ctx = Make("", "XHTML");
    ctx->render_flags_5 |= 0x200;
    // A direct call lets the test pass the two mode arguments itself. The states "01" leave a
    // unmarked and mark b, and each choice is followed by a blank, the last one too.
    FxChain& chain = Bind(ctx, RichText().raw(SIG_CD_KEYWORD, KeywordRecord(0, "01", {"a", "b"})));
    EXPECT_EQ(RenderKeywordRecord(ctx, chain.at(0), 2, 2), 0);
    EXPECT_EQ(Page(ctx),
              "<span style=\"display:inline-block;\"><span>&#9744;&#160;a</span> <span>&#9746;&#160;b</span> </span>");
}

// The column count is stored less one, so the 2 shifted into the record asks for three columns.
// Seven checkboxes fill two rows and start a third: breaks stand after 3 and 6, and the unfinished
// row gets none.
TEST_F(Fields, ColumnsBreakAfterEveryRow) {
    xml_properties_info* ctx = Make("", "HTML");
    RichText rt;
    BracketedField(rt, FieldRecord("C", TYPE_TEXT, 0x0200 | 0x4000, {"1", "2", "3", "4", "5", "6", "7"}),
                   {ExtFieldRecord(2u << 25)});
    std::string page = Plain(Loop(ctx, rt));
    EXPECT_EQ(Count(page, "<br>"), 2u) << page;
    EXPECT_NE(page.find("value=\"3\">3</label><br>"), std::string::npos) << page;
    EXPECT_NE(page.find("value=\"6\">6</label><br>"), std::string::npos) << page;
}

TEST_F(Fields, GroupsAndWhereRenderingGoesOn) {
    xml_properties_info* ctx = Make("OpenFormElement=Yes", "HTML");
    // A rich-text field writes nothing and is passed.
    RichText rt;
    BracketedField(rt, FieldRecord("Body", 1)).text("after");
    EXPECT_EQ(Plain(Loop(ctx, rt)), "after");
    // An unbracketed group stops on its last member, which the loop passes.
    xml_properties_info* bare = Make("", "HTML");
    RichText rt2;
    rt2.raw(SIG_CD_FIELD, FieldRecord("X", TYPE_TEXT)).raw(SIG_CD_EXT_FIELD, ExtFieldRecord(0)).text("next");
    FxChain& chain = Bind(bare, rt2);
    // Called without the loop so that the stopping place can be seen: record 0 is the field,
    // record 1 its extension, and the renderer stays on 1. Moving on to 2 would make the loop's
    // own step skip the text.
    EXPECT_EQ(RenderXMLField(bare, 0), 0);
    EXPECT_EQ(bare->current_record, chain.at(1));
    bare->current_record = nullptr;
    EXPECT_EQ(RenderXMLField(bare, 0), 257);
}

TEST_F(Fields, InPlaceConversionCopiesTheField) {
    // The conversion state is built by hand, on an object that make_unique value-initialises
    // first. CreateBodyItem is called once session, item, item name and paragraph template are in
    // place.
    auto engine = std::make_unique<chunkproc_info>();
    engine->session = session.get();
    engine->paragraph_template[0] = (BYTE)SIG_CD_PARAGRAPH;
    engine->paragraph_template[1] = 2;
    cd_generation_context& generation = engine->generation;
    generation.output.session = session.get();
    generation.output.item_name = "Body";
    generation.item = item.get();
    const BYTE pabdef[6] = {0x82, 0xFF, 92, 0, 1, 0};
    memcpy(generation.pabdef_template, pabdef, sizeof pabdef);
    ASSERT_EQ(CreateBodyItem(&generation), 0);

    xml_properties_info* ctx = Make("OpenFormElement=Yes", "HTML");
    ctx->rich_text_output = 2;
    ctx->chunk_state = engine.get();
    RichText rt;
    BracketedField(rt, FieldRecord("Subject", TYPE_TEXT), {ExtFieldRecord(0)}).text("after");
    FxChain& chain = Bind(ctx, rt);
    // Pending page text has to leave before the field's records are appended, or it would land
    // behind them in the body.
    SetPage(ctx, "before");
    EXPECT_EQ(RenderXMLField(ctx, 0), 0);
    EXPECT_EQ(Page(ctx), "");  // the page went out as pass-through text; no markup for the field
    // BEGIN, field, extension and END take places 0 to 3. Unlike the unbracketed group, whose last
    // member is left for the loop, this bracketed one is passed whole, to place 4.
    EXPECT_EQ(ctx->current_record, chain.at(4));
    std::vector<WORD> out;
    for (record_storage* n = item->internal->output_body->first_node; n; n = n->next)
        out.push_back(n->record_type);
    ASSERT_GE(out.size(), 4u);
    // Just the last four records are compared, as the page text that went out first stands before
    // them; the size check above keeps end() - 4 inside the vector.
    const std::vector<WORD> tail(out.end() - 4, out.end());
    EXPECT_EQ(tail, (std::vector<WORD>{SIG_CD_BEGIN, SIG_CD_FIELD, SIG_CD_EXT_FIELD, SIG_CD_END}));
    ClearObsoletedPABs(session.get(), &session->internal->sink.obsoleted_pabs);
}

TEST_F(Keywords, StandaloneRecords) {
    struct Case {
        const char* name;
        Bytes record;
        const char* expected;
    };
    // A choice without a bar is its own value, as Red is; "Green | g" loses the blanks around its
    // bar. Bit 0x0001 makes the choices radio buttons, its absence checkboxes, and 0x20 goes with
    // the transparent, borderless frame. An empty choice writes no label even when its state is
    // set.
    const Case cases[] = {
        {"radio, one column", KeywordRecord(0x0001, "010", {"Red", "Green | g", "Blue"}),
         "<div style=\"display:inline-block;vertical-align:text-top;background:#f0f0f0;position:relative;"
         "text-indent:0;top:auto;left:auto;width:auto;padding:2px;border:1px solid #a0a0a0\">"
         "<label><input disabled=\"disabled\" type=\"radio\" name=\"grp1\" value=\"Red\" />Red</label><br>"
         "<label><input disabled=\"disabled\" type=\"radio\" name=\"grp1\" value=\"g\" checked=\"checked\" />"
         "Green</label><br><label><input disabled=\"disabled\" type=\"radio\" name=\"grp1\" value=\"Blue\" />"
         "Blue</label></div>"},
        {"three columns, no break, transparent frame",
         KeywordRecord(0x0001 | (2 << 1) | 0x20, "000", {"a", "b", "c"}),
         "background:transparent;position:relative;text-indent:0;top:auto;left:auto;width:auto;padding:2px;"
         "border:none\">"},
        {"checkbox, empty choice skipped", KeywordRecord(0x0000, "11", {"", "x"}),
         "<label><input disabled=\"disabled\" type=\"checkbox\" name=\"grp1\" value=\"x\" "
         "checked=\"checked\" />"
         "x</label></div>"},
        {"hostile choice escaped", KeywordRecord(0x0001, "0", {"Red\"|r\"<b>"}),
         "value=\"r&quot;&lt;b&gt;\" />Red&quot;</label>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xml_properties_info* ctx = Make("", "HTML");
        std::string page = Plain(Loop(ctx, RichText().raw(SIG_CD_KEYWORD, c.record)));
        EXPECT_NE(page.find(c.expected), std::string::npos) << page;
        EXPECT_EQ(Count(page, "<div"), Count(page, "</div>")) << page;
        EXPECT_EQ(Count(page, "<label>"), Count(page, "</label>")) << page;
    }
    // Three choices in three columns fill exactly one row. No break follows it, since a keyword
    // record breaks between rows, while a keyword field in the cases above also breaks after its
    // last full row.
    xml_properties_info* ctx = Make("", "HTML");
    EXPECT_EQ(Count(Loop(ctx, RichText().raw(SIG_CD_KEYWORD,
                                             KeywordRecord(0x0001 | (2 << 1), "000", {"a", "b", "c"}))),
                    "<br"),
              0u);
}

TEST_F(Keywords, SelectModes) {
    struct Case {
        const char* name;
        WORD select, choice;
        bool sizing;
        const char* expected;
    };
    // Select 2 gives a multiple select, 1 a single one and 0 text inputs; choice 2 writes every
    // entry and 0 the chosen ones. The width 1440 becomes 96px, but 1020 twips would be 68px and
    // the height expected is 64px. The multiple select turns its height into a size in rows
    // instead. In option2 the number is b's place among all entries, not among those written.
    const Case cases[] = {
        {"multiple select, every entry, size from height", 2, 2, true,
         "<select style=\"display:inline-block;width:96px;\" size=\"3\" disabled=\"disabled\" "
         "multiple=\"multiple\"><option value=\"a\">a</option><option selected=\"selected\" "
         "value=\"b\">b</option>"
         "</select>"},
        {"combo box, chosen only", 1, 0, true,
         "<select style=\"display:inline-block;width:96px;height:64px;\" disabled=\"disabled\">"
         "<option selected=\"selected\" value=\"b\">b</option></select>"},
        {"combo box without sizing", 1, 0, false,
         "<select style=\"display:inline-block;\" disabled=\"disabled\"><option selected=\"selected\" "
         "value=\"b\">b</option></select>"},
        {"text inputs of the chosen", 0, 0, true,
         "<input disabled=\"disabled\" type=\"text\" name=\"option2\" value=\"b\" "
         "style=\"width:96px;height:64px;\" />"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xml_properties_info* ctx = Make("", "HTML");
        RichText rt;
        rt.raw(SIG_CD_KEYWORD, KeywordRecord(0, "01", {"a", "b"}));
        // The sizing record stands after the keyword record, so the renderer has to look ahead for
        // it; the last check shows that the current record is still the keyword record afterwards.
        if (c.sizing) rt.raw(SIG_CD_PLACEHOLDER, SizingRecord(1440, 1020));
        FxChain& chain = Bind(ctx, rt);
        EXPECT_EQ(RenderKeywordRecord(ctx, chain.at(0), c.select, c.choice), 0);
        EXPECT_EQ(Plain(Page(ctx)), c.expected);
        EXPECT_EQ(ctx->current_record, chain.at(0));
    }
    // No choices: nothing, not even the select.
    xml_properties_info* ctx = Make("", "HTML");
    FxChain& chain = Bind(ctx, RichText().raw(SIG_CD_KEYWORD, KeywordRecord(0, "", {})));
    EXPECT_EQ(RenderKeywordRecord(ctx, chain.at(0), 1, 0), 0);
    EXPECT_EQ(Page(ctx), "");
}

TEST_F(Keywords, CountsPastTheRecordRenderWhatFits) {
    struct Case {
        const char* name;
        WORD count;
        size_t cut;  // bytes taken off the end
        size_t labels;
    };
    // The whole record has 32 bytes, with the length words at 17 to 22 and the texts from 23. Two
    // bytes less leave one byte of "six", so two labels remain. Twelve less leave 20, which ends
    // inside the length words, so none is written. With 0xFFFF the lengths would start at 14 +
    // 65535, far outside.
    const Case cases[] = {
        {"whole", 3, 0, 3},
        {"last text cut", 3, 2, 2},
        {"count far past the end", 0xFFFF, 0, 0},
        {"lengths cut off", 3, 12, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes record = KeywordRecord(0x0001, "111", {"one", "two", "six"});
        Put16(record, 8, c.count);
        record.resize(record.size() - c.cut);
        // The length word is set after the cut, so it agrees with the record's real size and just
        // the counts and lengths inside promise too much.
        Put16(record, 2, unsigned(record.size()));
        xml_properties_info* ctx = Make("", "HTML");
        std::string page = Plain(Loop(ctx, RichText().raw(SIG_CD_KEYWORD, record)));
        EXPECT_EQ(Count(page, "</label>"), c.labels) << page;
    }
}

}  // namespace
}  // namespace tolvo::test
