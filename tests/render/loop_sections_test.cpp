// Sections: the bar in the Brund, CSS and plain forms, header classes and
// styles, the caption split, collapsed and expanded states, and the section
// end at the hotspot end record.
#include "loop_fixture.h"

namespace tolvo::test {
namespace {

using Sections = LoopTest;

// A section-style record selecting header style 7 + value (value 3 or more: 10).
Bytes SectionStyle(DWORD value) {
    Bytes b{0x62, 16, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 4; i++) b.push_back(BYTE(value >> (8 * i)));
    return b;
}

RichText Section(const Bytes& bar, const std::vector<Bytes>& after = {}) {
    RichText rt;
    rt.text("before").hotspotBegin(HOTSPOTREC_TYPE_V4_SECTION, 0, {}, SIG_CD_V4HOTSPOTBEGIN).raw(SIG_CD_BAR, bar);
    for (const Bytes& r : after) rt.raw(r[0] == 0xD2 ? SIG_CD_COLOR : WORD(r[0]), r);
    rt.text("contents").hotspotEnd(SIG_CD_V4HOTSPOTEND).text("after");
    return rt;
}

Bytes Red() { return Bytes{0xD2, 8, 0x01, 0x00, 255, 0, 0, 0}; }

TEST_F(Sections, Forms) {
    struct Case {
        const char* name;
        const char* options;
        DWORD flags;
        std::vector<Bytes> after;
        std::vector<const char*> expected;
        std::vector<const char*> absent;
    };
    const FONTID font = 1234;
    const std::vector<Case> cases = {
        {"plain form: a rule, no caption", "BrundLinksSections=No", 0, {}, {"<hr />", "contents"}, {"Title"}},
        {"plain form with title", "BrundLinksSections=No SectionIncludeTitle=YES", 0, {}, {"<hr /><h3>Title</h3>"}, {}},
        {"plain form, own texts", "BrundLinksSections=No SectionOpenTag=<section> SectionCloseTag=</section>", 0, {},
         {"<section>"}, {"<hr />"}},
        {"css form collapsed by 0x100", "BrundLinksSections=No SectionsInCSS=Yes ExpandAll=No", 0x100 | 0x2, {},
         {"<div id=\"sctn1c\" style=\"display:none;\">", "/icons/expand.gif", "/icons/collapse.gif", "Title"},
         {"display:block"}},
        {"css form expanded by 0x2", "BrundLinksSections=No SectionsInCSS=Yes ExpandAll=No", 0x2, {}, {"style=\"display:block;\""}, {}},
        {"css form: neither flag is collapsed", "BrundLinksSections=No SectionsInCSS=Yes ExpandAll=No", 0, {}, {"style=\"display:none;\""}, {}},
        {"css form, expand all", "BrundLinksSections=No SectionsInCSS=Yes ExpandAll=Yes", 0x100, {}, {"style=\"display:block;\""}, {}},
        {"brund: header class from an RGB colour", "BrundLinksSections=Yes", 0, {Red()},
         {"class='sctnh-ff00001234' ", "id='sctn1h'", "<div class='sctnc0' id='sctn1c' style=\""}, {}},
        {"brund: section-style record 2 is style 9", "BrundLinksSections=Yes", 0, {SectionStyle(2)},
         {"<div class='sctnc9' id='sctn1c'", "border-bottom: 1.9em solid"}, {}},
        {"brund, font tags: the title's font closes before the header's end", "BrundLinksSections=Yes StandardFontTags=Yes",
         0, {}, {"Title</u></font></div><div class='sctnc0'"}, {}},
        {"brund with script: XML names are lower case", "BrundLinksSections=Yes SectionsInCSS=Yes", 0, {},
         {"onclick=\"expandCollapseSection(1)\""}, {"onClick"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xml_properties_info* ctx = Make(c.options, "HTML");
        std::string page = Plain(Loop(ctx, Section(SectionBar(c.flags, font, "Title"), c.after)));
        for (const char* e : c.expected) EXPECT_NE(page.find(e), std::string::npos) << e << "\n" << page;
        for (const char* a : c.absent) EXPECT_EQ(page.find(a), std::string::npos) << a << "\n" << page;
        EXPECT_LT(page.find("contents"), page.find("after"));
        EXPECT_EQ(ctx->tag_stack, nullptr);
        EXPECT_EQ(Count(page, "<div"), Count(page, "</div>")) << page;
    }
}

TEST_F(Sections, Style10SplitsItsCaption) {
    xml_properties_info* ctx = Make("BrundLinksSections=Yes", "HTML");
    std::string page = Plain(Loop(ctx, Section(SectionBar(0, 10, "Case---Owner---Open"), {SectionStyle(5)})));
    EXPECT_EQ(ctx->loop.section_caption_split, 1u);
    const size_t title = page.find(">Case<");
    const size_t open = page.find(">Open");
    const size_t owner = page.find(">Owner");
    ASSERT_NE(title, std::string::npos) << page;
    ASSERT_NE(open, std::string::npos) << page;
    ASSERT_NE(owner, std::string::npos) << page;
    EXPECT_LT(title, open);  // title cell, middle cell, right-hand cell
    EXPECT_LT(open, owner);
    EXPECT_EQ(Count(page, "<div"), Count(page, "</div>")) << page;
}

TEST_F(Sections, LongCaptionPartsAreWrittenWhole) {
    xml_properties_info* ctx = Make("BrundLinksSections=Yes", "HTML");
    const std::string owner(3000, 'o');
    std::string page = Plain(Loop(ctx, Section(SectionBar(0, 10, "Case---" + owner + "---Open"), {SectionStyle(5)})));
    EXPECT_NE(page.find(">" + owner + "</div></td>"), std::string::npos);
    EXPECT_NE(page.find("contents"), std::string::npos);
    EXPECT_EQ(Count(page, "<div"), Count(page, "</div>"));
}

TEST_F(Sections, Style9UnderlineFollowsCaptionLength) {
    for (auto [caption, width] : {std::pair{std::string(36, 'c'), "2.4em"}, std::pair{std::string(10, 'c'), "1.9em"}}) {
        xml_properties_info* ctx = Make("BrundLinksSections=Yes", "HTML");
        std::string page = Loop(ctx, Section(SectionBar(0, 10, caption), {SectionStyle(2)}));
        EXPECT_NE(page.find(std::string("border-bottom: ") + width), std::string::npos) << page;
    }
}

TEST_F(Sections, BrundSectionReusesOnlyAnEmptyParagraphDivision) {
    // The paragraph's division becomes the section's when it holds nothing;
    // one that holds text keeps it, and the section gets its own.
    for (bool withText : {false, true}) {
        SCOPED_TRACE(withText);
        xml_properties_info* ctx = Make("", "HTML");  // a division without a class attribute
        PabDef centred;
        centred.justify = 3;
        RichText rt;
        rt.pardef(centred).text("x").para().pabref(1);
        if (withText) rt.text("Kept words");
        rt.hotspotBegin(HOTSPOTREC_TYPE_V4_SECTION, 0, {}, SIG_CD_V4HOTSPOTBEGIN)
            .raw(SIG_CD_BAR, SectionBar(0, 10, "Title"))
            .text("contents")
            .hotspotEnd(SIG_CD_V4HOTSPOTEND);
        std::string page = Plain(Loop(ctx, rt));
        EXPECT_EQ(page.find("Kept words") != std::string::npos, withText) << page;
        EXPECT_EQ(Count(page, "<div"), Count(page, "</div>")) << page;
        EXPECT_EQ(Count(page, "RTSection0"), 1u) << page;
        EXPECT_EQ(page.find("<div align='center' class='RTSection0'") != std::string::npos, !withText) << page;
    }
}

TEST_F(Sections, SectionNumbersAreUniqueOnThePage) {
    xml_properties_info* ctx = Make("SectionsInCSS=Yes", "HTML");
    RichText rt = Section(SectionBar(0x2, 10, "One"));
    rt.hotspotBegin(HOTSPOTREC_TYPE_V4_SECTION, 0, {}, SIG_CD_V4HOTSPOTBEGIN)
        .raw(SIG_CD_BAR, SectionBar(0x2, 10, "Two"))
        .text("more")
        .hotspotEnd(SIG_CD_V4HOTSPOTEND);
    std::string page = Loop(ctx, rt);
    EXPECT_NE(page.find("sctn1c"), std::string::npos);
    EXPECT_NE(page.find("sctn2c"), std::string::npos);
    EXPECT_EQ(ctx->loop.section_counter, 2u);
}

}  // namespace
}  // namespace tolvo::test
