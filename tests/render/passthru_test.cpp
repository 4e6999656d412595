// Pass-through HTML: the range copied raw, line breaks inside text records,
// computed-text values, paragraph line ends, characters kept whole across
// page hand-overs.
#include <gtest/gtest.h>

#include <vadav/formula.h>
#include <vadav/memory.h>

#include "loop_fixture.h"
#include "render/renderers.h"

namespace tolvo::test {
namespace {

class Passthru : public LoopTest {
protected:
    static std::string Compiled(const char* formula) {
        DHANDLE handle = NULLHANDLE;
        WORD length = 0;
        STATUS error = 0;
        EXPECT_EQ(NSFFormulaCompile(nullptr, 0, formula, (WORD)strlen(formula), &handle, &length, &error,
                                    nullptr, nullptr, nullptr, nullptr),
                  0);
        std::string code((const char*)OSLockObject(handle), length);
        OSUnlockObject(handle);
        OSMemFree(handle);
        return code;
    }
    // A stream begun with htmlBegin() closed, with text after the block.
    static RichText Block(RichText& open) { return open.htmlEnd().text("after"); }
    // The stream rendered by the loop; the page without font spans.
    std::string Render(const std::string& options, const RichText& rt) {
        xml_properties_info* ctx = Make(options, "HTML");
        return Plain(Loop(ctx, rt));
    }
    // The block of the stream rendered by the pass-through renderer alone.
    std::string Direct(const std::string& options, const RichText& rt) {
        xml_properties_info* ctx = Make(options, "HTML");
        Bind(ctx, rt);
        while (ctx->current_record->record_type != SIG_CD_HTMLBEGIN)
            ctx->current_record = ctx->current_record->next;
        EXPECT_EQ(RenderPassthruHTML(ctx, 0), 0);
        EXPECT_EQ(ctx->current_record->record_type, SIG_CD_HTMLEND);
        return Page(ctx);
    }
};

TEST_F(Passthru, CopiesTheRangeRaw) {
    using namespace std::string_literals;
    struct Case {
        const char* name;
        const char* options;
        RichText rt;
        std::string expected; /* found in the page */
        std::string absent;   /* never in the page */
    };
    std::vector<Case> cases;
    cases.push_back({"markup is not escaped", "",
                     Block(RichText().htmlBegin().text("<b class=\"x\">y&amp;</b>")),
                     "<b class=\"x\">y&amp;</b>", "&lt;b"});
    cases.push_back({"a break between letters is a blank", "", Block(RichText().htmlBegin().text("ab\0cd"s)),
                     "ab cd", "abcd"});
    cases.push_back({"a break before markup is nothing", "", Block(RichText().htmlBegin().text("ab\0<i>"s)),
                     "ab<i>", "ab <i>"});
    cases.push_back({"a break before markup under AddNewlines=NL", "AddNewlines=NL",
                     Block(RichText().htmlBegin().text("ab\0<i>"s)), "ab\n<i>", "ab <i>"});
    cases.push_back({"a break before markup under AddNewlines=CRLF", "AddNewlines=CRLF",
                     Block(RichText().htmlBegin().text("ab\0<i>"s)), "ab\r\n<i>", "ab <i>"});
    cases.push_back({"the first character's break is no blank", "",
                     Block(RichText().htmlBegin().text("\0ab"s)), "ab", " ab"});
    // Stored "été" (LMBCS: a byte of group 1, then a character of three bytes).
    cases.push_back({"characters outside ASCII in the page's character set", "",
                     Block(RichText().htmlBegin().text("<p>\x82t\x82 \x14\x20\xAC</p>")),
                     "<p>&#233;t&#233; &#8364;</p>", "\x82"});
    cases.push_back({"characters outside ASCII in a UTF-8 page", "Charset=UTF-8",
                     Block(RichText().htmlBegin().text("<p>\x82t\x82 \x14\x20\xAC</p>")),
                     "<p>\xC3\xA9t\xC3\xA9 \xE2\x82\xAC</p>", "&"});
    cases.push_back({"characters outside ASCII stored where the flush translates", "Translation=Yes Charset=UTF-8",
                     Block(RichText().htmlBegin().text("<p>\x82t\x82 \x14\x20\xAC</p>")),
                     "<p>\x82t\x82 \x14\x20\xAC</p>", "&"});
    cases.push_back({"paragraphs write nothing by default", "",
                     Block(RichText().htmlBegin().text("<a>").para().text("<b>")), "<a><b>", "\r\n"});
    cases.push_back({"paragraphs end lines with NewlineOnParagraph", "NewlineOnParagraph=Yes",
                     Block(RichText().htmlBegin().text("<a>").para().text("<b>")), "<a>\r\n<b>", "<a><b>"});
    cases.push_back({"a computed-text value is copied", "",
                     Block(RichText()
                               .htmlBegin()
                               .text("<td>")
                               .hotspotBegin(22, 0x10 | 0x40000, Compiled("\"<u>\" + \"v\""))
                               .hotspotEnd()
                               .text("</td>")),
                     "<td><u>v</td>", "&lt;u"});
    cases.push_back({"a number formats as %g", "",
                     Block(RichText()
                               .htmlBegin()
                               .text("[")
                               .hotspotBegin(1, 0x10 | 0x40000, Compiled("1.5 * 2"))
                               .hotspotEnd()
                               .text("]")),
                     "[3]", "3.0"});
    cases.push_back({"other hotspots write nothing", "",
                     Block(RichText()
                               .htmlBegin()
                               .text("[")
                               .hotspotBegin(22, 0x10, Compiled("\"no\""))
                               .hotspotEnd()
                               .text("]")),
                     "[]", "no"});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string page = Direct(c.options, c.rt);
        EXPECT_NE(page.find(c.expected), std::string::npos) << page;
        EXPECT_EQ(page.find(c.absent), std::string::npos) << page;
        EXPECT_EQ(page.find("after"), std::string::npos) << page;
        // Through the wired loop the block arrives the same and the loop goes
        // on (the flush translates a Translation= page: "été €" in UTF-8).
        if (!strstr(c.options, "AddNewlines") && !strstr(c.options, "Translation")) {
            const std::string looped = Render(c.options, c.rt);
            EXPECT_NE(looped.find(c.expected + "after"), std::string::npos) << looped;
        }
    }
}

TEST_F(Passthru, SkipPassthruLeavesTheRangeToTheLoop) {
    const std::string page = Render("SkipPassthru=Yes", Block(RichText().htmlBegin().text("<i>y</i>")));
    EXPECT_NE(page.find("&lt;i&gt;y&lt;/i&gt;"), std::string::npos) << page;
}

TEST_F(Passthru, LongRangesAreHandedOnBetweenCharacters) {
    // Two-byte characters of the stored character set (group 1, then the
    // byte) across many hand-overs arrive whole and in order, each as its
    // reference.
    std::string text, page;
    for (int i = 0; i < 3000; i++) {
        text += i % 7 ? "\x01\x82" : "<b>";
        page += i % 7 ? "&#233;" : "<b>";
    }
    xml_properties_info* ctx = Make("OutputToEvent=200", "HTML");
    ASSERT_EQ(ctx->event_chunk_size, 200u);
    RichText rt = RichText().htmlBegin().text(text).htmlEnd();
    Loop(ctx, rt);
    std::string all;
    for (const std::string& portion : portions) all += portion;
    all += Page(ctx);
    EXPECT_GT(portions.size(), 10u);
    EXPECT_NE(all.find(page), std::string::npos);
    // Each portion ends between characters: never inside a reference.
    for (const std::string& portion : portions) EXPECT_EQ(portion.rfind('&'), portion.rfind("&#233;")) << portion.size();
}

TEST_F(Passthru, StopsAtTheEndOfTheChain) {
    // A range without its end record stops before the last record.
    xml_properties_info* ctx = Make("", "HTML");
    RichText rt = RichText().htmlBegin().text("<x>").text("<y>");
    FxChain& chain = Bind(ctx, rt);
    ctx->current_record = chain.first();
    while (ctx->current_record->record_type != SIG_CD_HTMLBEGIN)
        ctx->current_record = ctx->current_record->next;
    ASSERT_EQ(RenderPassthruHTML(ctx, 0), 0);
    EXPECT_EQ(ctx->current_record, chain.last());
    EXPECT_EQ(Page(ctx), "<x>");
}

TEST_F(Passthru, AStartRecordEndingTheChainIsPassed) {
    // Found by fuzzing: the loop met the start record again and again.
    xml_properties_info* ctx = Make("", "HTML");
    EXPECT_NE(Plain(Loop(ctx, RichText().text("before").htmlBegin())).find("before"), std::string::npos);
    xml_properties_info* two = Make("", "HTML");
    RichText rt = RichText().text("x").htmlBegin().text("<b>").htmlBegin();
    EXPECT_NE(Plain(Loop(two, rt)).find("<b>"), std::string::npos);
}

}  // namespace
}  // namespace tolvo::test
