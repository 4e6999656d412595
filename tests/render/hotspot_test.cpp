// Hotspots: URL links with stored values written safely, script schemes in
// script-free renderings, targets, the walk's depth, continuations, doubled
// ends, nested table ends and the anchor written again after a paragraph.
#include "loop_fixture.h"
#include "render/hotspot.h"
#include "render/hotspot_internal.h"

namespace tolvo::test {
namespace {

class Hotspots : public LoopTest {
protected:
    void SetUp() override {
        LoopTest::SetUp();
        RenderObjectHooks().hotspot = RenderXMLHotspot;
    }
};

RichText UrlLink(std::string_view url, std::string_view text = "go") {
    RichText rt;
    rt.hotspotBegin(HOTSPOTREC_TYPE_HOTLINK, 0x1000, url, SIG_CD_V4HOTSPOTBEGIN)
        .text(text)
        .hotspotEnd(SIG_CD_V4HOTSPOTEND)
        .text(" after");
    return rt;
}

TEST_F(Hotspots, UrlLinks) {
    struct Case {
        const char* name;
        const char* options;
        std::string url;
        const char* page;
    };
    const std::vector<Case> cases = {
        {"plain", "", "http://h/x", "<a href=\"http://h/x\">go</a> after"},
        {"stored url encoded", "", "http://h/a b?x=1&y=\"2\"",
         "<a href=\"http://h/a%20b?x=1&amp;y=%222%22\">go</a> after"},
        {"markup and controls", "", "x\" onmouseover=\"y<>^`{}\t", 
         "<a href=\"x%22%20onmouseover=%22y%3C%3E%5E%60%7B%7D%09\">go</a> after"},
        {"utf-8 bytes kept", "", "http://h/r\xC3\xA9sum\xC3\xA9", "<a href=\"http://h/r\xC3\xA9sum\xC3\xA9\">go</a> after"},
        {"backslash encoded", "", "a\\b", "<a href=\"a%5Cb\">go</a> after"},
        {"file names: backslash as slash", "URLEncodeFilenames=Yes", "a\\b c&d",
         "<a href=\"a/b%20c&amp;d\">go</a> after"},
        {"default keeps script urls", "", "javascript:alert(1)", "<a href=\"javascript:alert(1)\">go</a> after"},
        {"script-free: no anchor, the note", "BrundLinks=Yes", "javascript:alert(1)",
         "go<i> (disabled JavaScript script)</i> after"},
        {"script-free: vbscript", "BrundLinks=Yes", " VBScript:x", "go<i> (disabled VBScript script)</i> after"},
        {"script-free: data text", "BrundLinks=Yes", "data:text/html,x", "go<i> (disabled script)</i> after"},
        {"script-free: data image kept", "BrundLinks=Yes", "data:image/gif;base64,R0", 
         "<a href=\"data:image/gif;base64,R0\">go</a> after"},
        {"suppressed links: text only", "SuppressLinks=Yes", "http://h/x", "go after"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xml_properties_info* ctx = Make(c.options, "HTML");
        EXPECT_EQ(Plain(Loop(ctx, UrlLink(c.url))), c.page);
    }
}

TEST_F(Hotspots, TargetsAfterTheHref) {
    struct Case {
        const char* name;
        std::string target;
        const char* opening;
    };
    const std::vector<Case> cases = {
        {"frame", "_blank", "<a href=\"http://h/\" target=\"_blank\">"},
        {"stored markup escaped", "main\" x=\"", "<a href=\"http://h/\" target=\"main&quot; x=&quot;\">"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xml_properties_info* ctx = Make("", "HTML");
        RichText rt;
        rt.hotspotBegin(HOTSPOTREC_TYPE_HOTLINK, 0x1000, "http://h/", SIG_CD_V4HOTSPOTBEGIN)
            .target(c.target)
            .text("t")
            .hotspotEnd(SIG_CD_V4HOTSPOTEND);
        EXPECT_EQ(Plain(Loop(ctx, rt)), std::string(c.opening) + "t</a>");
    }
}

TEST_F(Hotspots, TargetLengthMustMatchItsText) {
    EXPECT_TRUE(HotspotTargetAccepted("_SELF", 5, 6));
    EXPECT_FALSE(HotspotTargetAccepted("_self", 6, 6));
    EXPECT_FALSE(HotspotTargetAccepted("_self", 0, 6));
    EXPECT_FALSE(HotspotTargetAccepted("_self", 9, 6));
}

TEST_F(Hotspots, EmptyContinuationWritesNothing) {
    xml_properties_info* ctx = Make("", "HTML");
    RichText rt;
    rt.hotspotBegin(0, 0, {}, SIG_CD_V5HOTSPOTBEGIN).text("").hotspotEnd(SIG_CD_V4HOTSPOTEND).text("next");
    FxChain& chain = Bind(ctx, rt);
    EXPECT_EQ(RenderXMLHotspot(ctx, 0, 1), 0);
    EXPECT_EQ(Page(ctx), "");
    EXPECT_EQ(ctx->current_record, chain.at(3));
}

TEST_F(Hotspots, DoubledEndIsConsumed) {
    xml_properties_info* ctx = Make("", "HTML");
    RichText rt;
    rt.hotspotBegin(HOTSPOTREC_TYPE_POPUP, 0, "pop").text("in").hotspotEnd().hotspotEnd().text("next");
    FxChain& chain = Bind(ctx, rt);
    EXPECT_EQ(RenderXMLHotspot(ctx, 0, 1), 0);
    EXPECT_EQ(ctx->current_record, chain.at(4));
    EXPECT_EQ(ctx->loop.begin_depth, 0);
}

TEST_F(Hotspots, DepthCountsBeginsOnceAndStopsAt49) {
    {
        // A begin right after a version-4 begin shares its depth.
        xml_properties_info* ctx = Make("", "HTML");
        RichText rt;
        rt.hotspotBegin(HOTSPOTREC_TYPE_HOTREGION, 0, {}, SIG_CD_V4HOTSPOTBEGIN)
            .hotspotBegin(HOTSPOTREC_TYPE_POPUP, 0, "p")
            .raw(0x1234, Bytes{0x34, 0x12, 4, 0})
            .hotspotEnd()
            .text("next");
        FxChain& chain = Bind(ctx, rt);
        ctx->current_record = chain.at(0);
        ctx->last_record = chain.at(2);
        EXPECT_EQ(RenderXMLHotspot(ctx, 0, 1), 0);
        EXPECT_EQ(ctx->loop.begin_depth, 1);
        ctx->last_record = chain.last();
        EXPECT_EQ(RenderXMLHotspot(ctx, 0, 1), 0);
        EXPECT_EQ(ctx->loop.begin_depth, 0);
        EXPECT_EQ(ctx->current_record, chain.at(4));
    }
    {
        xml_properties_info* ctx = Make("", "HTML");
        RichText rt;
        for (int i = 0; i < 50; i++) rt.hotspotBegin(HOTSPOTREC_TYPE_HOTREGION, 0, {}, SIG_CD_V4HOTSPOTBEGIN).raw(0x1234, Bytes{0x34, 0x12, 4, 0});
        Bind(ctx, rt);
        EXPECT_EQ(RenderXMLHotspot(ctx, 0, 1), 0);
        EXPECT_EQ(ctx->loop.begin_depth, 49);
    }
}

TEST_F(Hotspots, NestedTableEndReturnsAtOnce) {
    xml_properties_info* ctx = Make("", "HTML");
    RichText rt;
    rt.hotspotBegin(HOTSPOTREC_TYPE_HOTREGION, 0, {}, SIG_CD_V4HOTSPOTBEGIN).raw(SIG_CD_TABLEEND, Bytes{0xA5, 8, 0, 0, 0, 0, 0, 0}).text("x");
    FxChain& chain = Bind(ctx, rt);
    EXPECT_EQ(RenderXMLHotspot(ctx, 0, 1), 0);
    EXPECT_EQ(ctx->current_record, chain.at(1));
}

TEST_F(Hotspots, AnchorReopensAfterAParagraphClosedIt) {
    xml_properties_info* ctx = Make("", "HTML");
    RichText rt;
    rt.pardef({.id = 1}).pabref(1).text("a");
    rt.hotspotBegin(HOTSPOTREC_TYPE_HOTLINK, 0x1000, "http://h/", SIG_CD_V4HOTSPOTBEGIN)
        .text("one")
        .para()
        .pabref(1)
        .text("two")
        .hotspotEnd(SIG_CD_V4HOTSPOTEND)
        .text("b");
    const std::string page = Plain(Loop(ctx, rt));
    // Every opening has its closing, and "two" is linked too.
    EXPECT_EQ(Count(page, "<a href=\"http://h/\">"), Count(page, "</a>")) << page;
    EXPECT_NE(page.find("<a href=\"http://h/\">two"), std::string::npos) << page;
    EXPECT_EQ(page.find("<a href=\"http://h/\"></a>"), std::string::npos) << page;
}

}  // namespace
}  // namespace tolvo::test
