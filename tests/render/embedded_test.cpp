// Embedded views and controls: the view's column titles in a one-row table,
// and controls (edit box, list box, time zone, colour) as read-only HTML
// controls; unsupported controls and plain hotspots write nothing.
#include "controls_fixture.h"
#include "loop_fixture.h"
#include "render/controls.h"

namespace tolvo::test {
namespace {

// RenderViewHooks() gives out one shared set of hooks by reference, so a hook set in one test
// would still be in place for the next. The fixture copies the set before the test body runs and
// writes the copy back before the base class tears down.
class Embedded : public LoopTest {
protected:
    void SetUp() override {
        LoopTest::SetUp();
        saved = RenderViewHooks();
    }
    void TearDown() override {
        RenderViewHooks() = saved;
        LoopTest::TearDown();
    }
    render_view_hooks saved{};
};

// Builds a hotspot's opening record: a head of 16 bytes with the type at offset 4 and the data's
// length at offset 12, then the data without a terminator. HotspotBegin(19, "Tasks") is 21 bytes
// long and holds 5 at offset 12.
Bytes HotspotBegin(WORD type, const std::string& data = {}, WORD signature = SIG_CD_V4HOTSPOTBEGIN) {
    Bytes b = WordRecord(signature, 16 + data.size());
    Put16(b, 4, type);
    Put16(b, 12, unsigned(data.size()));
    std::copy(data.begin(), data.end(), b.begin() + 16);
    return b;
}

Bytes ViewRecord(DWORD flags, WORD skipFirst = 0) {
    Bytes b = WordRecord(SIG_CD_EMBEDDEDVIEW, 40);
    Put32(b, 4, flags);
    Put16(b, 12, skipFirst);
    return b;
}

// Serves as the view_columns hook. An unknown view gets 1028 before a column is reported;
// otherwise each is called once per column, in order, with owner handed back as it came. The first
// title holds markup, which the expected page shows escaped.
STATUS TwoColumns(LSXLsiSession*, DBHANDLE, const char* name, void (*each)(void*, const char*, int),
                  void* owner) {
    if (std::string(name) != "Tasks") return 1028;
    each(owner, "<i>Due</i>", 120);
    each(owner, "Date", 80);
    return 0;
}

TEST_F(Embedded, ViewColumnTitles) {
    RenderViewHooks().view_columns = TwoColumns;
    const char* cell =
        "<td width='%d' style='border-right:1px solid grey;border-bottom:2px solid grey;' "
        "bgcolor='#e0ffbf'>%s</td>";
    auto Cell = [&](int width, const char* title) {
        char out[256];
        snprintf(out, sizeof out, cell, width, title);
        return std::string(out);
    };
    struct Case {
        const char* name;
        std::string view;
        Bytes record;
        STATUS status;
        std::string expected;
    };
    const std::string table =
        "<table style='border:none;padding:0;border-spacing:0;width:100%;border-collapse:collapse;'><tr>";
    // With flag 0x100 and a skip of 1, the row opens with a blank cell 10 wide and goes straight
    // to Date, so Due and its width of 120 are gone. A failing hook passes its status through and
    // leaves no half-written table. A hotspot without a view record is no error.
    const Case cases[] = {
        {"two columns", "Tasks", ViewRecord(0), 0,
         "<div style=\"\">" + table + Cell(120, "&lt;i&gt;Due&lt;/i&gt;") + Cell(80, "Date") +
             "</tr></table></div>"},
        {"margin cell, first column left out", "Tasks", ViewRecord(0x100, 1), 0,
         "<div style=\"\">" + table + Cell(10, "&nbsp;") + Cell(80, "Date") + "</tr></table></div>"},
        {"unknown view", "Other", ViewRecord(0), 1028, ""},
        {"no view record", "Tasks", Bytes(), 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xml_properties_info* ctx = Make("", "HTML");
        RichText rt;
        rt.raw(SIG_CD_V4HOTSPOTBEGIN, HotspotBegin(19, c.view));
        if (!c.record.empty()) rt.raw(SIG_CD_EMBEDDEDVIEW, c.record);
        rt.raw(SIG_CD_V4HOTSPOTEND, WordRecord(SIG_CD_V4HOTSPOTEND, 4));
        FxChain& chain = Bind(ctx, rt);
        EXPECT_EQ(ProcessXMLEmbeddedView(ctx, SIG_CD_V4HOTSPOTBEGIN), c.status);
        EXPECT_EQ(Page(ctx), c.expected);
        // Finding the view record means reading ahead in the chain, yet the context must end on
        // the hotspot's opening record, in the failing case too.
        EXPECT_EQ(ctx->current_record, chain.first());
    }
}

TEST_F(Embedded, Controls) {
    // A hotspotType of 0 is not written as a type: it selects the SIG_CD_HOTSPOTBEGIN form in
    // place of the V4 one. An expected text is a part to be found in the page, but an empty one
    // demands an empty page.
    struct Case {
        const char* name;
        WORD hotspotType;
        std::vector<std::pair<WORD, Bytes>> records;  // before the control record
        Bytes control;
        STATUS status;
        const char* expected;
    };
    // The characters start at offset 8, so "Hello" makes a record of 13 bytes.
    auto Text = [](const std::string& text) {
        Bytes b = WordRecord(SIG_CD_TEXT, 8 + text.size());
        std::copy(text.begin(), text.end(), b.begin() + 8);
        return std::make_pair(WORD(SIG_CD_TEXT), b);
    };
    // The sign of Z is turned round: Z=5 shows as GMT-05:00 and Z=-10 as GMT+10:00; text without
    // Z= is shown whole, escaped. A colour's digits follow two leading characters, so xxFF0000
    // gives #FF0000, and a remainder that isn't hexadecimal drops the value attribute. Edit widths
    // count 1440 to the inch: 2880 becomes 2.00in, and a height of 0 writes none. In the list box
    // "01" has one digit per entry, so a is off and b is selected. An edit's flag 0x1 makes a
    // textarea, 0x4 a password box.
    const Case cases[] = {
        {"time zone east of GMT",
         28,
         {Text("Z=5$DO=1")},
         ControlRecord(6),
         0,
         "<input type=\"text\" disabled=\"disabled\" value=\"GMT-05:00\" style=\"width:96px;\" />"},
        {"time zone west", 35, {Text("Z=-10 x")}, ControlRecord(6), 0, "value=\"GMT+10:00\""},
        {"time zone without Z",
         28,
         {Text("Zone \"A\"")},
         ControlRecord(6),
         0,
         "value=\"Zone &quot;A&quot;\""},
        {"colour",
         28,
         {Text("xxFF0000"), {SIG_CD_PLACEHOLDER, SizingRecord(1440, 420)}},
         ControlRecord(7),
         0,
         "<input type=\"color\" disabled=\"disabled\" value=\"#FF0000\" "
         "style=\"width:96px;height:24px;padding:0;\" />"},
        {"colour not hexadecimal",
         28,
         {Text("xx\"><b>1")},
         ControlRecord(7),
         0,
         "<input type=\"color\" disabled=\"disabled\" style=\"width:96px;padding:0;\" />"},
        {"list box, every entry",
         28,
         {{SIG_CD_KEYWORD, KeywordRecord(0, "01", {"a", "b"})},
          {SIG_CD_PLACEHOLDER, SizingRecord(1440, 300)}},
         ControlRecord(2, 0x1),
         0,
         "<select style=\"display:inline-block;width:96px;\" size=\"1\" disabled=\"disabled\" "
         "multiple=\"multiple\">"
         "<option value=\"a\">a</option><option selected=\"selected\" value=\"b\">b</option></select>"},
        {"multi-line edit",
         28,
         {Text("Hello")},
         ControlRecord(0, 0x1),
         0,
         "<textarea readonly=\"readonly\" rows=\"1\" cols=\"60\">Hello</textarea>"},
        {"edit with value and size",
         28,
         {Text("a<b"), {SIG_CD_PLACEHOLDER, SizingRecord(2880, 0)}},
         ControlRecord(0),
         0,
         "<input type=\"text\" disabled=\"disabled\" value=\"a&lt;b\" style=\"width:2.00in;\" />"},
        // a password's value is never written into the page
        {"password",
         28,
         {Text("secret1")},
         ControlRecord(0, 0x4),
         0,
         "<input type=\"password\" disabled=\"disabled\" />"},
        {"unsupported", 28, {}, ControlRecord(4), 257, ""},
        {"plain hotspot", 0, {}, ControlRecord(0), 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xml_properties_info* ctx = Make("", "HTML");
        RichText rt;
        if (c.hotspotType)
            rt.raw(SIG_CD_V4HOTSPOTBEGIN, HotspotBegin(c.hotspotType));
        else
            rt.raw(SIG_CD_HOTSPOTBEGIN, HotspotBegin(28, {}, SIG_CD_HOTSPOTBEGIN));
        for (const auto& r : c.records) rt.raw(r.first, r.second);
        rt.raw(SIG_CD_EMBEDDEDCTL, c.control).raw(SIG_CD_V4HOTSPOTEND, WordRecord(SIG_CD_V4HOTSPOTEND, 4));
        Bind(ctx, rt);
        EXPECT_EQ(ProcessXMLEmbeddedCtl(ctx, SIG_CD_V4HOTSPOTBEGIN), c.status);
        const std::string page = Plain(Page(ctx));
        // Every page contains the empty string, so a search for it would pass whatever was
        // written; this case has to compare the whole page.
        if (!*c.expected)
            EXPECT_EQ(page, "");
        else
            EXPECT_NE(page.find(c.expected), std::string::npos) << page;
    }
}

// A page of an item's EPUB 2 book holds no form controls: each control
// writes its value as text in a span.
TEST_F(Embedded, ControlsInAnEpub2Page) {
    struct Case {
        const char* name;
        std::vector<std::pair<WORD, Bytes>> records;  // before the control record
        Bytes control;
        const char* expected;  // the page, spans and all
    };
    auto Text = [](const std::string& text) {
        Bytes b = WordRecord(SIG_CD_TEXT, 8 + text.size());
        std::copy(text.begin(), text.end(), b.begin() + 8);
        return std::make_pair(WORD(SIG_CD_TEXT), b);
    };
    // Values are worked out as for the HTML controls, but a password and a bad colour leave an
    // empty span. For the list box, "01" puts an empty ballot box (9744) before a and a crossed
    // one (9746) before b, each joined to its label by a no-break space (160).
    const Case cases[] = {
        {"time zone", {Text("Z=5$DO=1")}, ControlRecord(6), "<span>GMT-05:00</span>"},
        {"colour", {Text("xxFF0000")}, ControlRecord(7), "<span>#FF0000</span>"},
        {"colour not hexadecimal", {Text("xx\"><b>1")}, ControlRecord(7), "<span></span>"},
        {"multi-line edit", {Text("Hello")}, ControlRecord(0, 0x1), "<span>Hello</span>"},
        {"password", {Text("secret1")}, ControlRecord(0, 0x4), "<span></span>"},
        {"edit with value and size",
         {Text("a<b"), {SIG_CD_PLACEHOLDER, SizingRecord(2880, 0)}},
         ControlRecord(0),
         "<span style=\"width:2.00in;\">a&lt;b</span>"},
        {"list box",
         {{SIG_CD_KEYWORD, KeywordRecord(0, "01", {"a", "b"})}},
         ControlRecord(2, 0x1),
         "<span style=\"display:inline-block;\"><span>&#9744;&#160;a</span> <span>&#9746;&#160;b</span> </span>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xml_properties_info* ctx = Make("", "XHTML");
        ctx->render_flags_5 |= 0x200; /* an EPUB page, of no collection */
        RichText rt;
        rt.raw(SIG_CD_V4HOTSPOTBEGIN, HotspotBegin(28));
        for (const auto& r : c.records) rt.raw(r.first, r.second);
        rt.raw(SIG_CD_EMBEDDEDCTL, c.control).raw(SIG_CD_V4HOTSPOTEND, WordRecord(SIG_CD_V4HOTSPOTEND, 4));
        Bind(ctx, rt);
        EXPECT_EQ(ProcessXMLEmbeddedCtl(ctx, SIG_CD_V4HOTSPOTBEGIN), 0);
        EXPECT_EQ(Page(ctx), c.expected);
    }
}

}  // namespace
}  // namespace tolvo::test
