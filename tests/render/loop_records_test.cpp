// The record loop: brackets, owed line breaks, large paragraphs, the page
// test with and without the output event, hotspot ends, the user break, and
// the hand-over to the object renderers through their hook table.
#include "loop_fixture.h"

namespace tolvo::test {
namespace {

using RenderLoop = LoopTest;

TEST_F(RenderLoop, BracketsBreaksAndParagraphs) {
    struct Case {
        const char* name;
        RichText rt;
        const char* page;
    };
    std::vector<Case> cases;
    cases.push_back({"empty pair renders nothing", RichText().begin(SIG_CD_GRAPHIC).end(SIG_CD_GRAPHIC).text("a"), "a"});
    cases.push_back({"text bracket is transparent",
                     RichText().begin(SIG_CD_TEXT).text("in").end(SIG_CD_TEXT).text("out"), "inout"});
    cases.push_back({"paragraph then text: one break", RichText().text("a").para().text("b"), "a<br>b"});
    cases.push_back({"two paragraphs: two breaks", RichText().text("a").para().para().text("b"), "a<br><br>b"});
    cases.push_back({"large paragraph owes nothing",
                     RichText().largeParagraph(1).text("a").para().text("b").largeParagraph(2).para().text("c"),
                     "ab<br>c"});
    cases.push_back({"begin as last record ends the loop", RichText().text("a").begin(SIG_CD_GRAPHIC), "a"});
    cases.push_back({"unknown records pass", RichText().raw(0xFF01, Bytes{0x01, 0xFF, 6, 0, 0, 0}).text("z"), "z"});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        xml_properties_info* ctx = Make("", "HTML");
        EXPECT_EQ(Plain(Loop(ctx, c.rt)), c.page);
    }
}

TEST_F(RenderLoop, NestedBracketReturnsAtItsEnd) {
    // A nested call for the bracket renders up to its END and leaves the
    // record after it to the caller.
    xml_properties_info* ctx = Make("", "HTML");
    FxChain& chain = Bind(ctx, RichText().begin(0x1234).text("x").end(0x1234).text("after"));
    ctx->current_record = chain.at(1);
    EXPECT_EQ(ProcessXMLStream(ctx, 0x1234, 1, 0), 0);
    EXPECT_EQ(ctx->current_record, chain.at(3));
    EXPECT_EQ(Plain(Page(ctx)), "x");
}

TEST_F(RenderLoop, PageGoesToTheEventInPortions) {
    xml_properties_info* ctx = Make("OutputToEvent=16351", "HTML");
    RichText rt;
    const std::string run(1000, 'x');
    for (int i = 0; i < 40; i++) rt.text(run).para();
    Loop(ctx, rt);
    ASSERT_GE(portions.size(), 2u);
    // Handed on at about 3 x (16355 / 4) = 12264 characters, never much beyond;
    // the last page stays for the caller.
    std::string all;
    for (const std::string& p : portions) {
        EXPECT_GT(p.size(), 12264u - 1200u);
        EXPECT_LT(p.size(), 12264u + 1200u);
        all += p;
    }
    all += Page(ctx);
    EXPECT_EQ(Count(Plain(all), run), 40u);
}

TEST_F(RenderLoop, FullPageWithoutEventIs263) {
    xml_properties_info* ctx = Make("", "HTML", 4096);
    ctx->event_chunk_size = 0;
    RichText rt;
    for (int i = 0; i < 10; i++) rt.text(std::string(400, 'y'));
    STATUS status = 0;
    std::string page = Loop(ctx, rt, &status);
    EXPECT_EQ(status, 263);
    EXPECT_GT(page.size(), 4096u - 500u);
    EXPECT_LT(page.size(), 4096u);
}

TEST_F(RenderLoop, FailedDeliveryEndsWithItsStatus) {
    xml_properties_info* ctx = Make("OutputToEvent=100", "HTML");
    eventStatus = 1234;
    RichText rt;
    for (int i = 0; i < 5; i++) rt.text(std::string(200, 'z'));
    STATUS status = 0;
    Loop(ctx, rt, &status);
    EXPECT_EQ(status, 1234);
    EXPECT_EQ(portions.size(), 1u);
}

TEST_F(RenderLoop, UserBreakCompletesThePage) {
    xml_properties_info* ctx = Make("", "HTML");
    static int calls;
    calls = 0;
    WORD (*saved)(void) = ControlBreak;
    ControlBreak = []() -> WORD { return ++calls > 1; };
    std::string page = Plain(Loop(ctx, RichText().text("one").para().text("two").para().text("three")));
    ControlBreak = saved;
    EXPECT_EQ(page, "one");
}

TEST_F(RenderLoop, HotspotEnds) {
    // A doubled hotspot end at the top level passes as one; in a nested call
    // the end returns without being passed.
    xml_properties_info* ctx = Make("", "HTML");
    FxChain& chain = Bind(ctx, RichText().text("a").hotspotEnd().hotspotEnd().text("b"));
    EXPECT_EQ(ProcessXMLRecords(ctx, 0, 0, 0, 0), 0);
    EXPECT_EQ(Plain(Page(ctx)), "ab");
    xml_properties_info* nested = Make("", "HTML");
    Bind(nested, RichText().text("c").hotspotEnd().text("d"));
    EXPECT_EQ(ProcessXMLStream(nested, SIG_CD_HOTSPOTBEGIN, 1, 0), 0);
    ASSERT_NE(nested->current_record, nullptr);
    EXPECT_EQ(nested->current_record->record_type, SIG_CD_HOTSPOTEND);
    (void)chain;
}

// Doubles of the object renderers: each records its call and moves on as
// the real renderer would.
struct Calls {
    static std::vector<std::string>& log() {
        static std::vector<std::string> calls;
        return calls;
    }
};

class LoopHooks : public LoopTest {
protected:
    void SetUp() override {
        LoopTest::SetUp();
        saved = RenderObjectHooks();
        Calls::log().clear();
    }
    void TearDown() override {
        RenderObjectHooks() = saved;
        LoopTest::TearDown();
    }
    render_object_hooks saved{};
};

TEST_F(LoopHooks, TablesAndObjectsAreHandedOver) {
    render_object_hooks& hooks = RenderObjectHooks();
    hooks.table = [](xml_properties_info* ctx, WORD, WORD level) -> STATUS {
        Calls::log().push_back("table@" + std::to_string(level));
        PageAppend(ctx, "[T]");
        while (ctx->current_record && ctx->current_record->record_type != SIG_CD_TABLEEND)
            ctx->current_record = ctx->current_record->next;
        if (ctx->current_record) ctx->current_record = ctx->current_record->next;
        return 0;
    };
    hooks.graphic = [](xml_properties_info*, WORD, WORD level) -> STATUS {
        Calls::log().push_back("graphic@" + std::to_string(level));
        return 0;
    };
    hooks.field = [](xml_properties_info*, WORD) -> STATUS {
        Calls::log().push_back("field");
        return 99; /* ignored */
    };
    xml_properties_info* ctx = Make("", "HTML");
    RichText rt;
    rt.text("a").tableBegin().cell().text("in cell").tableEnd().graphic().field("F").text("b");
    EXPECT_EQ(Plain(Loop(ctx, rt)), "a[T]b");
    EXPECT_EQ(Calls::log(), (std::vector<std::string>{"table@1", "graphic@1", "field"}));
}

TEST_F(LoopHooks, RangeStartingInsideATable) {
    // A cell met at the top level continues the table through the table
    // renderer; a cell met in a cell's call returns to it unpassed.
    RenderObjectHooks().table = [](xml_properties_info* ctx, WORD, WORD level) -> STATUS {
        Calls::log().push_back("table@" + std::to_string(level));
        while (ctx->current_record && ctx->current_record->record_type != SIG_CD_TABLEEND)
            ctx->current_record = ctx->current_record->next;
        if (ctx->current_record) ctx->current_record = ctx->current_record->next;
        return 0;
    };
    xml_properties_info* ctx = Make("", "HTML");
    RichText rt;
    rt.tableBegin().cell().text("a").cell().text("b").tableEnd().text("after");
    FxChain& chain = Bind(ctx, rt);
    ctx->current_record = chain.at(3);  // the second cell
    ASSERT_EQ(ctx->current_record->record_type, SIG_CD_TABLECELL);
    EXPECT_EQ(ProcessXMLRecords(ctx, 0, 0, 0, 0), 0);
    EXPECT_EQ(Calls::log(), (std::vector<std::string>{"table@1"}));
    EXPECT_EQ(Plain(Page(ctx)), "after");

    xml_properties_info* nested = Make("", "HTML");
    FxChain& inner = Bind(nested, rt);
    nested->current_record = inner.at(2);  // text of the first cell
    EXPECT_EQ(ProcessXMLStream(nested, SIG_CD_TABLECELL, 2, 0), 0);
    EXPECT_EQ(nested->current_record, inner.at(3));
    EXPECT_EQ(nested->loop.at_cell_start, 1u);
}

TEST_F(LoopHooks, RendererErrorEndsTheLoopButNotTheRendering) {
    RenderObjectHooks().graphic = [](xml_properties_info*, WORD, WORD) -> STATUS { return 1234; };
    xml_properties_info* ctx = Make("", "HTML");
    STATUS status = 1;
    std::string page = Loop(ctx, RichText().text("a").graphic().text("b"), &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Plain(page), "a");
}

TEST_F(RenderLoop, DefaultRenderersPassTheirObjects) {
    // Without renderers: a table is passed whole, a hotspot's contents render
    // without markup of their own, a pass-through block is passed.
    const render_object_hooks saved = RenderObjectHooks();
    RenderObjectHooks() = render_object_hooks{}; /* the wired renderers are tested on their own */
    xml_properties_info* ctx = Make("", "HTML");
    RichText rt;
    rt.text("a")
        .tableBegin()
        .cell()
        .text("cell")
        .tableEnd()
        .hotspotBegin(HOTSPOTREC_TYPE_POPUP, 0, "pop")
        .text("link text")
        .hotspotEnd()
        .htmlBegin()
        .text("<b>raw</b>")
        .htmlEnd()
        .text("z");
    const std::string page = Plain(Loop(ctx, rt));
    RenderObjectHooks() = saved;
    EXPECT_EQ(page, "alink textz");
    EXPECT_EQ(ctx->tag_stack, nullptr);
}

}  // namespace
}  // namespace tolvo::test
