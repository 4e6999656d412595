// Layout regions: the region's div, the placement of field, graphic and text
// elements in pixels, hidden elements, the element content, and regions
// without an end record.
#include "controls_fixture.h"
#include "loop_fixture.h"
#include "render/controls.h"

namespace tolvo::test {
namespace {

using Layout = LoopTest;

// Checks the HTML written for layout regions by building small record streams and comparing the
// page with expected text. Most checks go through Loop, which binds the stream and runs the whole
// record loop; the last test binds the stream itself and calls RenderXMLLayout directly, so that
// it can also look at where the current record ends up. End appends the record that closes a
// region and hands back the same stream for chaining. Stored lengths are twips, and the expected
// pixels are those lengths divided by 15 with the fraction dropped.
RichText& End(RichText& rt) { return rt.raw(SIG_CD_LAYOUTEND, ByteRecord(SIG_CD_LAYOUTEND, 18)); }

TEST_F(Layout, RegionDiv) {
    struct Case {
        const char* name;
        const char* options;
        Bytes layout;
        const char* expected;
    };
    // LayoutRecord takes left, width, height and flags. The first 1440 twips of the left count as
    // margin: 1000 gives 0px, while 2160 gives (2160 - 1440) / 15 = 48px. A height of 29 gives
    // 1px, not 2, because the division truncates.
    const Case cases[] = {
        {"inside the margin, grey", "", LayoutRecord(1000, 7200, 2880, 0x8),
         "<div class=\"RTLayout\" style=\"position:relative;top:0px;left:0px;z-index:1; "
         "background-color:rgb(240,240,240);width:480px;height:192px; \"></div>"},
        {"left past the margin, white", "", LayoutRecord(2160, 15, 29),
         "<div class=\"RTLayout\" style=\"position:relative;top:0px;left:48px;z-index:1; "
         "background-color:rgb(255,255,255);width:1px;height:1px; \"></div>"},
        {"curly braces", "UseCurlyBracesInline=Yes", LayoutRecord(0, 0, 0),
         "<div class=\"RTLayout\" style=\"{position:relative;top:0px;left:0px;z-index:1; "
         "background-color:rgb(255,255,255);width:0px;height:0px; }\"></div>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xml_properties_info* ctx = Make(c.options, "HTML");
        RichText rt;
        rt.raw(SIG_CD_LAYOUT, c.layout);
        End(rt);
        EXPECT_EQ(Loop(ctx, rt), c.expected);
    }
}

TEST_F(Layout, ElementPlacement) {
    struct Case {
        const char* name;
        const char* options;
        WORD signature;
        Element element;
        const char* expected;
        const char* rest;  // after the font's declarations
    };
    // The base element, which the others copy and change. Its left of 2000 loses the margin as a
    // field, (2000 - 1440) / 15 = 37px; its top of 300 gives 20px and its width of 1500 gives
    // 100px.
    Element field;
    field.font = Font();
    field.left = 2000;
    field.top = 300;
    field.width = 1500;
    field.height = 300;
    Element text = field;
    // Left of the margin, a text element keeps its full distance, 1000 / 15 = 66px, where a
    // graphic at 100 is clamped to 0px.
    text.left = 1000;
    text.back = 0x1;
    text.red = 1;
    text.green = 2;
    text.blue = 3;
    text.flags = LAYOUT_FLAG_BORDER | LAYOUT_FLAG_CENTER | LAYOUT_FLAG_VCENTER | LAYOUT_FLAG_RTL;
    // The same left of 2000 as the field, but as a text element it comes out at 181px: 2000 / 15 =
    // 133, plus the region's own 48px.
    Element farText = field;
    Element graphic = field;
    graphic.left = 100;
    graphic.back = 0x1;
    graphic.red = 9;
    Element transparent = graphic;
    // Red stays 9 from the copy, so this case shows that bit 0x8 overrides the colour that bit 0x1
    // alone would write.
    transparent.back = 0x9;
    const Case cases[] = {
        {"field from the margin", "", SIG_CD_LAYOUTFIELD, field,
         "<div class=\"RTLayoutFld\" style=\"position:absolute;top:20px;left:37px;z-index:2; "
         "width:100px;height:20px;  font-size:10pt;",
         "; \">"},
        {"field for Outlook", "SupportOutlook=Yes", SIG_CD_LAYOUTFIELD, field,
         "style=\"position:absolute;top:auto;left:37px;z-index:2;width:100px; font-", "; \">"},
        {"text element inside the margin, no margin taken", "", SIG_CD_LAYOUTTEXT, text,
         "<div class=\"RTLayoutTxt\" style=\"position:absolute;top:20px;left:66px;z-index:2; "
         "width:100px;height:20px;  font-",
         "; background-color:rgb(1,2,3); text-align:center; vertical-align:middle; "
         "direction: rtl;border:1px solid black;\">"},
        {"text element past the margin adds the region's left", "", SIG_CD_LAYOUTTEXT, farText,
         "position:absolute;top:20px;left:181px;z-index:2; ", "\">"},
        {"graphic inside the margin, colour", "", SIG_CD_LAYOUTGRAPHIC, graphic,
         "<div class=\"RTLayoutImg\" style=\"position:absolute;top:20px;left:0px;z-index:2; "
         "width:100px;height:20px;  font-",
         "; background-color:rgb(9,0,0); \">"},
        {"graphic transparent", "", SIG_CD_LAYOUTGRAPHIC, transparent, "z-index:2; ",
         "; background-color:transparent; \">"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xml_properties_info* ctx = Make(c.options, "HTML");
        RichText rt;
        // The region's left of 2160 is past the margin on purpose; a region at 0px could not show
        // whether its left is added to an element.
        rt.raw(SIG_CD_LAYOUT, LayoutRecord(2160, 7200, 2880))
            .raw(c.signature, ElementRecord(c.signature, c.element));
        End(rt);
        std::string page = Loop(ctx, rt);
        const size_t at = page.find(c.expected);
        EXPECT_NE(at, std::string::npos) << page;
        // The search starts where the first part was found, so the declarations must follow in
        // that order. If the first part is missing, this check fails as well.
        EXPECT_NE(page.find(c.rest, at), std::string::npos) << page;
        // The element has no end record of its own, so this catches a div left open when the
        // region ends.
        EXPECT_EQ(Count(page, "<div"), Count(page, "</div>")) << page;
    }
}

TEST_F(Layout, ElementContent) {
    xml_properties_info* ctx = Make("", "HTML");
    Element e;
    Element own;
    // The angle brackets show that an element's own text is escaped like any other text.
    own.text = "own <text>";
    RichText rt;
    rt.raw(SIG_CD_LAYOUT, LayoutRecord(0, 100, 100));
    // A text element of 44 bytes writes the text record after it.
    rt.raw(SIG_CD_LAYOUTTEXT, ElementRecord(SIG_CD_LAYOUTTEXT, e)).text("from record");
    // A longer one writes its own text and not the record's.
    rt.para().raw(SIG_CD_LAYOUTTEXT, ElementRecord(SIG_CD_LAYOUTTEXT, own)).text("not written");
    // A field element whose text comes before its field renders the text.
    rt.para().raw(SIG_CD_LAYOUTFIELD, ElementRecord(SIG_CD_LAYOUTFIELD, e)).text("field text");
    rt.raw(SIG_CD_FIELD, FieldRecord("F", TYPE_TEXT));
    End(rt).text("after");
    std::string page = Plain(Loop(ctx, rt));
    EXPECT_NE(page.find("\">from record</div>"), std::string::npos) << page;
    EXPECT_NE(page.find("\">own &lt;text&gt;</div>"), std::string::npos) << page;
    EXPECT_EQ(page.find("not written"), std::string::npos) << page;
    // The order of the closing tags matters: the element's div closes first, then the region's,
    // and the text after the end record lands outside both.
    EXPECT_NE(page.find("field text</div></div>after"), std::string::npos) << page;
}

TEST_F(Layout, HiddenElementsAndMissingEnd) {
    xml_properties_info* ctx = Make("", "HTML");
    // Paragraph 7 is registered as hidden before rendering; an element counts as hidden when a
    // reference to that paragraph follows it.
    ctx->hidden_pabids[0] = 7;
    ctx->hidden_pabid_count = 1;
    Element e;
    RichText rt;
    rt.raw(SIG_CD_LAYOUT, LayoutRecord(0, 100, 100));
    rt.raw(SIG_CD_LAYOUTFIELD, ElementRecord(SIG_CD_LAYOUTFIELD, e)).pabref(7).text("hidden");
    rt.para().raw(SIG_CD_LAYOUTTEXT, ElementRecord(SIG_CD_LAYOUTTEXT, e)).pabref(7).text("hidden too");
    // No paragraph reference follows this element, so it is shown although 7 was the last
    // paragraph referred to.
    rt.para().raw(SIG_CD_LAYOUTFIELD, ElementRecord(SIG_CD_LAYOUTFIELD, e)).text("shown");
    FxChain& chain = Bind(ctx, rt);
    EXPECT_EQ(RenderXMLLayout(ctx, 1), 0);
    std::string page = Plain(Page(ctx));
    // This one search covers both hidden elements, since "hidden too" contains the same word.
    EXPECT_EQ(page.find("hidden"), std::string::npos) << page;
    EXPECT_NE(page.find("shown"), std::string::npos) << page;
    // One div for the region and one for the shown element: a hidden element leaves no empty div
    // behind. Both are closed although the stream has no end record.
    EXPECT_EQ(Count(page, "<div"), 2u) << page;
    EXPECT_EQ(Count(page, "</div>"), 2u) << page;
    // Without an end record the region takes everything up to the end of the stream, which leaves
    // no current record.
    EXPECT_EQ(ctx->current_record, nullptr);
    // Not on a layout record: nothing written, nothing moved.
    SetPage(ctx, "");
    // Record 1 is the first element, not the region's own record.
    ctx->current_record = chain.at(1);
    EXPECT_EQ(RenderXMLLayout(ctx, 1), 0);
    EXPECT_EQ(ctx->current_record, chain.at(1));
    EXPECT_EQ(Page(ctx), "");
}

}  // namespace
}  // namespace tolvo::test
