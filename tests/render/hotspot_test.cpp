// Hotspots: URL links with stored values written safely, script schemes in
// script-free renderings, targets, the walk's depth, continuations, doubled
// ends, nested table ends and the anchor written again after a paragraph.
#include <filesystem>
#include <fstream>

#include <vadav/formula.h>
#include <vadav/memory.h>

#include "controls_fixture.h"
#include "loop_fixture.h"
#include "session/lmbcs.h"
#include "render/hotspot.h"
#include "render/hotspot_internal.h"
#include "attach/files.h"
#include "chunk/chunk.h"
#include "session/ids.h"

namespace tolvo::test {
namespace {

// The tests drive the renderer in two ways. Loop runs whole records through the loop, which
// reaches RenderXMLHotspot through the hook set here, and compares the finished page. Bind only
// attaches a chain to the context, after which a test calls RenderXMLHotspot itself and can look
// at what it leaves behind: current_record, loop.begin_depth and the page so far.
class Hotspots : public LoopTest {
protected:
    void SetUp() override {
        LoopTest::SetUp();
        RenderObjectHooks().hotspot = RenderXMLHotspot;
    }
};

// One URL link in a chain of its own. The flag 0x1000 goes with an address held in the hotspot's
// own data. The trailing " after" shows where the anchor ends: it must stand outside the closing
// tag, and it must still appear when no link is written.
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
    // Two encodings follow each other in the href. The stored LMBCS becomes UTF-8 and is
    // percent-encoded, so \x82 (e-acute) turns into bytes C3 A9 and then %C3%A9, a blank into %20
    // and a quote into %22. The ampersand stays an ampersand of the URL and is written as an
    // entity for the attribute. The scheme is judged after leading blanks and control characters,
    // inner tabs and letter case are disregarded, which is why a tab inside "JavaScript" does not
    // hide it. A colon after a slash belongs to the path and makes no scheme.
    const std::vector<Case> cases = {
        {"plain", "", "http://h/x", "<a href=\"http://h/x\">go</a> after"},
        {"stored url encoded", "", "http://h/a b?x=1&y=\"2\"",
         "<a href=\"http://h/a%20b?x=1&amp;y=%222%22\">go</a> after"},
        {"markup and controls", "", "x\" onmouseover=\"y<>^`{}\t", 
         "<a href=\"x%22%20onmouseover=%22y%3C%3E%5E%60%7B%7D%09\">go</a> after"},
        {"stored characters as their UTF-8, percent-encoded", "", "http://h/r\x82sum\x82?q=\x10\x92\x86",
         "<a href=\"http://h/r%C3%A9sum%C3%A9?q=%E4%B8%AD\">go</a> after"},
        {"backslash encoded", "", "a\\b", "<a href=\"a%5Cb\">go</a> after"},
        // An in-page link names its anchor as the anchor's id does.
        {"in-page link with a blank", "", "#here anchor", "<a href=\"#here_anchor\">go</a> after"},
        {"in-page link, blank encoded", "", "#here%20anchor%C3%A9", "<a href=\"#here_anchor%C3%A9\">go</a> after"},
        {"file names: backslash as slash", "URLEncodeFilenames=Yes", "a\\b c&d",
         "<a href=\"a/b%20c&amp;d\">go</a> after"},
        // Only the schemes of the web and mail are links, whatever stored the URL.
        {"a script url is no link", "", "javascript:alert(1)", "go after"},
        {"read as a browser reads it", "", " \x01Java\tScript:alert(1)", "go after"},
        {"vbscript", "", "vbscript:msgbox(1)", "go after"},
        {"data of a page", "", "data:text/html,<script>alert(1)</script>", "go after"},
        {"data of a script", "", "data:application/x-javascript,alert(1)", "go after"},
        {"another scheme", "", "tel:+4912345", "go after"},
        {"https", "", "HTTPS://h/x", "<a href=\"HTTPS://h/x\">go</a> after"},
        {"mailto", "", "mailto:anna@example.com", "<a href=\"mailto:anna@example.com\">go</a> after"},
        {"ftp", "", "ftp://h/f.txt", "<a href=\"ftp://h/f.txt\">go</a> after"},
        {"a path of the server", "", "/db.nsf/0/ABC?OpenDocument", "<a href=\"/db.nsf/0/ABC?OpenDocument\">go</a> after"},
        {"a relative path with a colon later", "", "sub/javascript:x", "<a href=\"sub/javascript:x\">go</a> after"},
        {"script-free: no anchor, the note", "BrundLinks=Yes", "javascript:alert(1)",
         "go<i> (disabled JavaScript script)</i> after"},
        {"script-free: vbscript", "BrundLinks=Yes", " VBScript:x", "go<i> (disabled VBScript script)</i> after"},
        {"script-free: data text", "BrundLinks=Yes", "data:text/html,x", "go<i> (disabled script)</i> after"},
        {"script-free: data image, no link and no note", "BrundLinks=Yes", "data:image/gif;base64,R0", "go after"},
        {"suppressed links: text only", "SuppressLinks=Yes", "http://h/x", "go after"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xml_properties_info* ctx = Make(c.options, "HTML");
        // The whole page is compared, so a stray attribute, a leftover closing tag or a lost "
        // after" fails the case as well as a wrong address does.
        EXPECT_EQ(Plain(Loop(ctx, UrlLink(c.url))), c.page);
    }
}

// A link handler answering a rewritten address, or none.
const char* linkAnswer = nullptr;
// Puts the answer into return slot 1 with its length. With a null linkAnswer the slot is left
// unset and 0 is returned all the same, so the renderer has to tell "no answer" from the slot and
// not from the return value.
WORD AnswerLink(OrvekRTChunk* chunk, WORD, const char*, WORD, TIMEDATE*, UNID*, UNID*, const char*, WORD, const char*,
                WORD, const char*, WORD) {
    if (linkAnswer) chunk->SetEventRetString(1, linkAnswer, WORD(strlen(linkAnswer)));
    return 0;
}

// The handler is asked only with RaiseLinkEvent=URL. The last case has an answer ready but the
// event off, and the stored address must win. An answer gets the same treatment as a stored
// address: "/go?to=a b&c" comes out with %20 and an escaped ampersand.
TEST_F(Hotspots, LinkEventAnswersTheHref) {
    struct Case {
        const char* name;
        const char* options;
        const char* answer;
        const char* page;
    };
    const std::vector<Case> cases = {
        {"answer becomes the href, encoded", "RaiseLinkEvent=URL", "/go?to=a b&c",
         "<a href=\"/go?to=a%20b&amp;c\">go</a> after"},
        {"no answer: the stored url", "RaiseLinkEvent=URL", nullptr, "<a href=\"http://h/x\">go</a> after"},
        {"event off: the stored url", "", "/other", "<a href=\"http://h/x\">go</a> after"},
    };
    OrvekRTChunk chunk(session.get(), item.get());
    // The next line writes through internal, so the test has to stop here if the chunk did not get
    // one.
    ASSERT_NE(chunk.internal, nullptr);
    chunk.internal->query_link_data = AnswerLink;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        linkAnswer = c.answer;
        xml_properties_info* ctx = Make(c.options, "HTML");
        ctx->chunk = &chunk;
        EXPECT_EQ(Plain(Loop(ctx, UrlLink("http://h/x"))), c.page);
        // The chunk is a local of this test, so the context must not be left holding its address
        // once the test body ends.
        ctx->chunk = nullptr;
    }
    // linkAnswer is shared by the whole file; cleared, it makes AnswerLink answer nothing again.
    linkAnswer = nullptr;
}

// The target comes in a record of its own after the hotspot's begin, so the href is already known
// when it is read and the attribute has to join the same start tag. The second case tries to end
// the attribute with a quote; written as an entity, the quote keeps the rest inside target.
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

// A hotspot's identity record names its anchor, the stored texts escaped.
TEST_F(Hotspots, IdentityRecordNamesTheAnchor) {
    const std::string id = "top", title = "a\"b";
    // The record is laid out by hand: 26 fixed bytes, then the texts without a separator or NUL.
    // Where one text stops and the next starts follows only from the lengths, here 3 in byte 4 for
    // the id and 3 in byte 10 for the title, so the order of the two inserts below must match.
    Bytes record(26, 0);
    record[4] = BYTE(id.size());
    record[10] = BYTE(title.size());
    record.insert(record.end(), id.begin(), id.end());
    record.insert(record.end(), title.begin(), title.end());
    // The signature is stored low byte first.
    record[0] = BYTE(SIG_CD_IDNAME);
    record[1] = BYTE(SIG_CD_IDNAME >> 8);
    // This is the size of the whole record and so can be set only once both texts are appended: 26
    // + 3 + 3 = 32. The one byte written here is enough for it, and byte 3 stays 0.
    record[2] = BYTE(record.size());
    xml_properties_info* ctx = Make("", "HTML");
    RichText rt;
    rt.hotspotBegin(HOTSPOTREC_TYPE_HOTLINK, 0x1000, "http://h/", SIG_CD_V4HOTSPOTBEGIN)
        .raw(SIG_CD_IDNAME, record)
        .text("t")
        .hotspotEnd(SIG_CD_V4HOTSPOTEND);
    const std::string page = Plain(Loop(ctx, rt));
    // The attributes are searched for one by one, so the test does not fix the order in which they
    // are written.
    EXPECT_NE(page.find("<a href=\"http://h/\""), std::string::npos) << page;
    EXPECT_NE(page.find("id=\"top\""), std::string::npos) << page;
    EXPECT_NE(page.find("title=\"a&quot;b\""), std::string::npos) << page;
}

// The second argument is the length the record states, and it is held against the text itself.
// "_SELF" has 5 characters, so 5 is accepted, while 0, 9 and even 6, one more than the text, are
// refused. The third argument stays 6, the size of the literal with its NUL.
TEST_F(Hotspots, TargetLengthMustMatchItsText) {
    EXPECT_TRUE(HotspotTargetAccepted("_SELF", 5, 6));
    EXPECT_FALSE(HotspotTargetAccepted("_self", 6, 6));
    EXPECT_FALSE(HotspotTargetAccepted("_self", 0, 6));
    EXPECT_FALSE(HotspotTargetAccepted("_self", 9, 6));
}

// The begin has type 0 and no data, and its run holds an empty text. Nothing may reach the page,
// yet the records still have to be consumed: begin, text and end are 0 to 2, so current_record
// must stand on record 3, the text "next", from which the caller goes on.
TEST_F(Hotspots, EmptyContinuationWritesNothing) {
    xml_properties_info* ctx = Make("", "HTML");
    RichText rt;
    rt.hotspotBegin(0, 0, {}, SIG_CD_V5HOTSPOTBEGIN).text("").hotspotEnd(SIG_CD_V4HOTSPOTEND).text("next");
    FxChain& chain = Bind(ctx, rt);
    EXPECT_EQ(RenderXMLHotspot(ctx, 0, 1), 0);
    EXPECT_EQ(Page(ctx), "");
    EXPECT_EQ(ctx->current_record, chain.at(3));
}

// One begin is followed by two ends, records 2 and 3. Both must be passed over, leaving
// current_record on "next" (record 4). The depth must come back to exactly 0, so the second end
// may not count it down a further step.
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
        // The range stops short of the end record, so the raised depth can be read after the call.
        // It is 1 for the two adjoining begins, not 2.
        ctx->last_record = chain.at(2);
        EXPECT_EQ(RenderXMLHotspot(ctx, 0, 1), 0);
        EXPECT_EQ(ctx->loop.begin_depth, 1);
        // The range is opened up to the last record and the walk is called again on the same
        // context. The chain has a single end, which takes the depth from 1 to 0; if the adjoining
        // begins had counted twice, 1 would be left over.
        ctx->last_record = chain.last();
        EXPECT_EQ(RenderXMLHotspot(ctx, 0, 1), 0);
        EXPECT_EQ(ctx->loop.begin_depth, 0);
        EXPECT_EQ(ctx->current_record, chain.at(4));
    }
    {
        xml_properties_info* ctx = Make("", "HTML");
        RichText rt;
        // The record with signature 0x1234 (bytes 34 12, then its length 4) stands between the
        // begins, so that none directly follows another and shares its depth. Fifty begins then
        // would count 50, but the depth stops at 49.
        for (int i = 0; i < 50; i++) rt.hotspotBegin(HOTSPOTREC_TYPE_HOTREGION, 0, {}, SIG_CD_V4HOTSPOTBEGIN).raw(0x1234, Bytes{0x34, 0x12, 4, 0});
        Bind(ctx, rt);
        EXPECT_EQ(RenderXMLHotspot(ctx, 0, 1), 0);
        EXPECT_EQ(ctx->loop.begin_depth, 49);
    }
}

// A button hotspot may hold several button records, here two with a colour record between them,
// and it ends with a doubled end record. Both buttons must be written, both ends consumed, the
// depth back at 0 and no closing button tag left on the stack, for version 4 records and for plain
// ones alike.
TEST_F(Hotspots, ButtonsGoToTheButtonRenderer) {
    struct Case {
        const char* name;
        WORD begin;
        WORD end;
        const char* page;
    };
    const std::string button = "<button disabled=\"disabled\" type=\"button\" ";
    const Case cases[] = {
        {"version 4", SIG_CD_V4HOTSPOTBEGIN, SIG_CD_V4HOTSPOTEND, "Save<i> (disabled)</i></button>|Undo<i> (disabled)</i></button> after"},
        {"plain begin", SIG_CD_HOTSPOTBEGIN, SIG_CD_HOTSPOTEND, "Save<i> (disabled)</i></button>|Undo<i> (disabled)</i></button> after"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xml_properties_info* ctx = Make("", "HTML");
        RichText rt;
        rt.hotspotBegin(HOTSPOTREC_TYPE_BUTTON, 0, {}, c.begin)
            .raw(SIG_CD_BUTTON, ButtonRecord("Save", Font()))
            .color(0, 0, 0)
            .raw(SIG_CD_BUTTON, ButtonRecord("Undo", Font()))
            .hotspotEnd(c.end)
            .hotspotEnd(c.end)
            .text(" after");
        // The loop below ends because the "|" it puts in place of an opening tag cannot match the
        // searched prefix again, so every pass leaves one opening fewer.
        std::string page = Plain(Loop(ctx, rt));
        // The page without the button's own opening tags, "|" where one stood.
        for (size_t at; (at = page.find(button)) != std::string::npos;) page.replace(at, page.find('>', at) - at + 1, "|");
        // The expected texts begin after the first opening tag, so its "|" is put in front here:
        // the page reads "|Save...|Undo... after".
        EXPECT_EQ(page, std::string("|") + c.page);
        EXPECT_EQ(ctx->loop.begin_depth, 0);
        EXPECT_FALSE(TagOnXMLStack(ctx, "</button>", 0));
    }
    {
        // A cell boundary stops the run; the walk goes on there.
        xml_properties_info* ctx = Make("", "HTML");
        // Record 1 is button A, record 2 the table end and record 3 button B. The renderer must
        // stop on record 2 without consuming it and without writing B, which is why one closing
        // button tag is counted and current_record is compared with record 2.
        RichText rt;
        rt.hotspotBegin(HOTSPOTREC_TYPE_BUTTON, 0, {}, SIG_CD_V4HOTSPOTBEGIN)
            .raw(SIG_CD_BUTTON, ButtonRecord("A", Font()))
            .raw(SIG_CD_TABLEEND, Bytes{0xA5, 8, 0, 0, 0, 0, 0, 0})
            .raw(SIG_CD_BUTTON, ButtonRecord("B", Font()));
        FxChain& chain = Bind(ctx, rt);
        EXPECT_EQ(RenderXMLHotspot(ctx, 0, 1), 0);
        EXPECT_EQ(ctx->current_record, chain.at(2));
        EXPECT_EQ(Count(Page(ctx), "</button>"), 1u);
    }
}

// The table end directly follows the begin. It belongs to the enclosing table, so it is not
// consumed: current_record is left on it (record 1) for the caller, and the text "x" behind it is
// not reached by this call.
TEST_F(Hotspots, NestedTableEndReturnsAtOnce) {
    xml_properties_info* ctx = Make("", "HTML");
    RichText rt;
    rt.hotspotBegin(HOTSPOTREC_TYPE_HOTREGION, 0, {}, SIG_CD_V4HOTSPOTBEGIN).raw(SIG_CD_TABLEEND, Bytes{0xA5, 8, 0, 0, 0, 0, 0, 0}).text("x");
    FxChain& chain = Bind(ctx, rt);
    EXPECT_EQ(RenderXMLHotspot(ctx, 0, 1), 0);
    EXPECT_EQ(ctx->current_record, chain.at(1));
}

// The link spans a paragraph break. An anchor may not stay open across the paragraph's end, so it
// is closed there and has to be opened again for "two", with the same address.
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
    // The anchor must be written again only when there is something to link. Opened too early, or
    // after the last text, it would leave an empty pair behind.
    EXPECT_EQ(page.find("<a href=\"http://h/\"></a>"), std::string::npos) << page;
}

// A doclink renderer standing in for the real one: the anchor's start tag,
// nothing when doclinks are disabled.
STATUS FakeDoclink(xml_properties_info* ctx, WORD, WORD, DWORD, DWORD) {
    // Success with nothing written is how the disabled case reports itself. The caller must notice
    // that no start tag arrived, or it would add the target or a closing tag without an anchor;
    // "doc after" in VersionFourDoclinks checks that.
    if (ctx->render_flags_2 & 0x20000) return kOK;
    // The start tag is complete with its closing bracket, although a target record may still
    // follow. The hotspot renderer therefore has to put the target inside a tag that is already on
    // the page.
    return PageAppend(ctx, "<a href=\"/db.nsf/0/N?OpenDocument\">");
}

class HotspotDoclinks : public Hotspots {
protected:
    void SetUp() override {
        Hotspots::SetUp();
        saved = RenderObjectHooks().doclink;
        RenderObjectHooks().doclink = FakeDoclink;
    }
    void TearDown() override {
        RenderObjectHooks().doclink = saved;
        Hotspots::TearDown();
    }
    STATUS (*saved)(xml_properties_info*, WORD, WORD, DWORD, DWORD) = nullptr;
};

// With the flag 0x1 the hotspot carries no address in its data; the link is named by the link2
// record after the begin. The target case is run with doclinks enabled and disabled, since a
// target without an anchor must leave no trace on the page.
TEST_F(HotspotDoclinks, VersionFourDoclinks) {
    struct Case {
        const char* name;
        const char* options;
        bool target;
        const char* page;
    };
    const std::vector<Case> cases = {
        {"link, text, closing", "", false, "<a href=\"/db.nsf/0/N?OpenDocument\">doc</a> after"},
        {"target after the href", "", true, "<a href=\"/db.nsf/0/N?OpenDocument\" target=\"_top\">doc</a> after"},
        {"disabled doclinks: the text only", "DisableDoclinks=Yes", true, "doc after"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xml_properties_info* ctx = Make(c.options, "HTML");
        RichText rt;
        rt.hotspotBegin(HOTSPOTREC_TYPE_HOTLINK, 0x1, {}, SIG_CD_V4HOTSPOTBEGIN).link2(0);
        if (c.target) rt.target("_top");
        rt.text("doc").hotspotEnd(SIG_CD_V4HOTSPOTEND).text(" after");
        EXPECT_EQ(Plain(Loop(ctx, rt)), c.page);
        EXPECT_EQ(ctx->loop.begin_depth, 0);
    }
}

// Here the anchor comes from a record inside the hotspot and not from the begin. A plain hot
// region gets its anchor from a link record or from a URL resource. When the hotspot is a link
// already, the link record inside it must be ignored, as HTML allows no anchor within an anchor.
TEST_F(HotspotDoclinks, LinkAndResourceRecords) {
    struct Case {
        const char* name;
        RichText rt;
        const char* page;
    };
    std::vector<Case> cases;
    {
        RichText rt;
        rt.hotspotBegin(HOTSPOTREC_TYPE_HOTREGION, 0, {}, SIG_CD_V4HOTSPOTBEGIN).link2(0).text("by index");
        rt.hotspotEnd(SIG_CD_V4HOTSPOTEND);
        cases.push_back({"link record opens the anchor", rt, "<a href=\"/db.nsf/0/N?OpenDocument\">by index</a>"});
    }
    {
        RichText rt;
        rt.hotspotBegin(HOTSPOTREC_TYPE_HOTREGION, 0, {}, SIG_CD_V4HOTSPOTBEGIN)
            .urlLink("http://h/a b", SIG_CD_HREF)
            .target("_blank")
            .text("resource")
            .hotspotEnd(SIG_CD_V4HOTSPOTEND);
        cases.push_back({"url resource", rt, "<a href=\"http://h/a%20b\" target=\"_blank\">resource</a>"});
    }
    {
        RichText rt;
        rt.hotspotBegin(HOTSPOTREC_TYPE_HOTLINK, 0x1000, "http://h/", SIG_CD_V4HOTSPOTBEGIN)
            .link2(0)
            .text("one anchor")
            .hotspotEnd(SIG_CD_V4HOTSPOTEND);
        cases.push_back({"no second anchor inside a link", rt, "<a href=\"http://h/\">one anchor</a>"});
    }
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        xml_properties_info* ctx = Make("", "HTML");
        EXPECT_EQ(Plain(Loop(ctx, c.rt)), c.page);
    }
}

// An event record with its code in one blob part.
RichText& Event(RichText& rt, WORD eventType, WORD actionType, std::string_view code) {
    // The event record holds only the header with the length of the code. The code itself follows
    // in the blob part, which names SIG_CD_EVENT as its owner. Both are filled from the same
    // string and must agree. As one part carries everything, the code has to fit the WORD lengths.
    CDEVENT e{};
    e.EventType = eventType;
    e.ActionType = actionType;
    e.ActionLength = DWORD(code.size());
    rt.record(SIG_CD_EVENT, _CDEVENT, &e, sizeof e);
    CDBLOBPART b{};
    b.OwnerSig = SIG_CD_EVENT;
    b.Length = WORD(code.size());
    b.BlobMax = WORD(code.size());
    return rt.record(SIG_CD_BLOBPART, _CDBLOBPART, &b, sizeof b, code);
}

TEST_F(Hotspots, Actions) {
    struct Event_ {
        WORD event;
        WORD action;
        std::string code;
    };
    struct Case {
        const char* name;
        const char* options;
        const char* format;
        std::vector<Event_> events;
        const char* page;
    };
    // In these cases action 4 is JavaScript and becomes an attribute, while action 3,
    // VidedaScript, is named only in the note of a script-free page. The event number picks the
    // attribute: 1 is OnClick, 5 OnMouseOver, and the unknown 40 falls back to OnClick. "return
    // false;" keeps the browser from following the empty href. It is joined with a semicolon and a
    // blank unless the code ends in a semicolon itself, so "f();" gives "f();return false;".
    const std::vector<Case> cases = {
        {"one click", "", "HTML", {{1, 4, "alert(\"x\")"}},
         "<a href=\"\" OnClick=\"alert(&quot;x&quot;); return false;\">act</a> after"},
        {"code ending in a semicolon", "", "HTML", {{1, 4, "f();"}},
         "<a href=\"\" OnClick=\"f();return false;\">act</a> after"},
        {"two events; VidedaScript between writes nothing", "", "HTML", {{5, 4, "a()"}, {1, 3, "Print"}, {15, 4, "b()"}},
         "<a href=\"\" OnMouseOver=\"a(); return false;\" Header=\"b(); return false;\">act</a> after"},
        {"unknown event is a click", "", "HTML", {{40, 4, "c()"}},
         "<a href=\"\" OnClick=\"c(); return false;\">act</a> after"},
        {"xhtml: lower-case names", "", "XHTML", {{2, 4, "d()"}},
         "<a href=\"\" ondblclick=\"d(); return false;\">act</a> after"},
        {"script-free: the note", "BrundLinks=Yes", "HTML", {{1, 4, "a()"}, {1, 3, "Print"}},
         "act<i> (disabled JavaScript VidedaScript script)</i> after"},
        {"script markup escaped", "", "HTML", {{1, 4, "x('</a><b>')&y"}},
         "<a href=\"\" OnClick=\"x('&lt;/a&gt;&lt;b&gt;')&amp;y; return false;\">act</a> after"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xml_properties_info* ctx = Make(c.options, c.format);
        RichText rt;
        rt.hotspotBegin(HOTSPOTREC_TYPE_HOTREGION, 0x200000, {}, SIG_CD_V4HOTSPOTBEGIN);
        // The events stand between the begin and the text, so their handlers are known before the
        // anchor has to be written. Several events end up in one start tag, in the order of their
        // records.
        for (const Event_& e : c.events) Event(rt, e.event, e.action, e.code);
        rt.text("act").hotspotEnd(SIG_CD_V4HOTSPOTEND).text(" after");
        EXPECT_EQ(Plain(Loop(ctx, rt)), c.page);
    }
}

TEST_F(Hotspots, WikiLinks) {
    struct Case {
        const char* name;
        const char* options;
        std::string cls;
        std::string title;
        std::string expected; // "" : no anchor
    };
    // The class decides whether there is a link. "wiki" is accepted as a prefix of WikiLink
    // without regard to case, and the page still shows the full class name, while "WikiLinks" is
    // longer and refused. The title becomes the last part of the address, its blank written as a
    // plus sign. In the script form the title is escaped twice, first for the script string with
    // backslashes, then for the attribute with entities.
    const std::vector<Case> cases = {
        {"plain link", "ResolveWiki=/w/", "WikiLink", "My Page", "<a href=\"http:/w/My+Page\" class=\"WikiLink\" target=\"_top\">"},
        {"class prefix in lower case", "ResolveWiki=/w/", "wiki", "P", "<a href=\"http:/w/P\" class=\"WikiLink\" target=\"_top\">"},
        {"stored markup encoded", "ResolveWiki=/w/", "WikiLink", "a\"<b>", "<a href=\"http:/w/a%22%3Cb%3E\""},
        {"longer class: no link", "ResolveWiki=/w/", "WikiLinks", "P", ""},
        {"no title: no link", "ResolveWiki=/w/", "WikiLink", "", ""},
        {"no resolver: no link", "", "WikiLink", "P", ""},
        {"script form escaped", "ResolveWiki=/w/ UseJavaScript=Yes", "WikiLink", "a\"b</script>",
         "onClick=\"var newWin = window.open(&quot;/w/&quot;); newWin.document.getElementsByName(&quot;Subject&quot;)[0]"
         ".value = &quot;a\\&quot;b&lt;\\/script&gt;&quot;;; return false;\">"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string options = c.options;
        // "ResolveWiki=/w/" is 15 characters long. It serves only as a mark in the table and is
        // cut off, so that Make sees the remaining options; the value is then set on the context
        // directly.
        const bool resolver = options.compare(0, 15, "ResolveWiki=/w/") == 0;
        if (resolver) options.erase(0, 15);
        xml_properties_info* ctx = Make(options, "HTML");
        if (resolver) { // as the page side leaves the ResolveWiki= value
            // The 4 bytes hold "/w/" and its NUL exactly; a longer address here needs a larger
            // allocation.
            ctx->resolve_wiki_url = (char*)OrvekAllocatePtr(session.get(), __LINE__, "hotspot_test.cpp", 4, TRUE);
            strcpy(ctx->resolve_wiki_url, "/w/");
        }
        RichText rt;
        rt.hotspotBegin(HOTSPOTREC_TYPE_HOTREGION, 0x10, "formula", SIG_CD_V4HOTSPOTBEGIN)
            .idName({}, c.cls, {}, c.title)
            .text("wiki")
            .hotspotEnd(SIG_CD_V4HOTSPOTEND);
        const std::string page = Plain(Loop(ctx, rt));
        // Without a link the page must be the bare text. With one, the opening and the closing are
        // looked for separately, because some of the expected strings cover only part of the start
        // tag.
        if (c.expected.empty()) {
            EXPECT_EQ(page, "wiki");
        } else {
            EXPECT_NE(page.find(c.expected), std::string::npos) << page;
            EXPECT_NE(page.find(">wiki</a>"), std::string::npos) << page;
        }
    }
}

// Turns formula source into the compiled form that a hotspot stores as its data.
std::string Compiled(const std::string& formula) {
    DHANDLE handle = NULLHANDLE;
    WORD length = 0;
    STATUS error = 0;
    // EXPECT and not ASSERT: the ASSERT macros of GoogleTest return without a value and cannot be
    // used in a function that returns a string.
    EXPECT_EQ(NSFFormulaCompile(nullptr, 0, formula.c_str(), (WORD)formula.size(), &handle, &length, &error, nullptr,
                                nullptr, nullptr, nullptr),
              0);
    // Copied by length, since compiled code may contain zero bytes. The copy has to be made while
    // the object is locked, because the pointer is no longer valid after the unlock and free that
    // follow.
    std::string code((const char*)OSLockObject(handle), length);
    OSUnlockObject(handle);
    OSMemFree(handle);
    return code;
}

// The flag 0x10 marks the hotspot's data as a compiled formula. The flag beside it tells what the
// result is used for: 0x1000 for the address of a link, 0x40000 for text that takes the place of
// the hotspot's own. A result is treated like a stored value, so the blank in the computed address
// becomes %20 and the angle brackets in computed text are escaped.
TEST_F(Hotspots, Formulas) {
    struct Case {
        const char* name;
        RichText rt;
        std::string page;
    };
    std::vector<Case> cases;
    {
        RichText rt;
        rt.hotspotBegin(HOTSPOTREC_TYPE_HOTLINK, 0x1000 | 0x10, Compiled("\"http://h/\" + \"a b\""), SIG_CD_V4HOTSPOTBEGIN)
            .text("go")
            .hotspotEnd(SIG_CD_V4HOTSPOTEND);
        cases.push_back({"computed url", rt, "<a href=\"http://h/a%20b\">go</a>"});
    }
    {
        RichText rt;
        // The result has 5,000 characters, over the limit of 4,095. The address is not cut to fit,
        // since a shortened address would lead elsewhere; the link is left out and its text stays.
        rt.hotspotBegin(HOTSPOTREC_TYPE_HOTLINK, 0x1000 | 0x10, Compiled("@Repeat(\"x\"; 5000)"), SIG_CD_V4HOTSPOTBEGIN)
            .text("go")
            .hotspotEnd(SIG_CD_V4HOTSPOTEND);
        cases.push_back({"url over 4,095 characters: no link", rt, "go"});
    }
    {
        RichText rt;
        rt.hotspotBegin(HOTSPOTREC_TYPE_POPUP, 0x8 | 0x10, Compiled("\"1 < 2\""))
            .text("w")
            .hotspotEnd();
        cases.push_back({"computed popup", rt, "<abbr title=\"1 &lt; 2\" style=\"text-decoration: none;\">w</abbr>"});
    }
    {
        RichText rt;
        rt.hotspotBegin(HOTSPOTREC_TYPE_POPUP, 0x40000 | 0x10, Compiled("\"<computed>\""))
            .text("stored")
            .hotspotEnd()
            .text(" after");
        cases.push_back({"computed text replaces the stored", rt, "&lt;computed&gt; after"});
    }
    {
        RichText rt;
        // An empty result does not blank the hotspot out: its stored text is shown, as if there
        // were no formula.
        rt.hotspotBegin(HOTSPOTREC_TYPE_POPUP, 0x40000 | 0x10, Compiled("\"\""))
            .text("stored")
            .hotspotEnd()
            .text(" after");
        cases.push_back({"empty result: the stored text", rt, "stored after"});
    }
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        xml_properties_info* ctx = Make("", "HTML");
        EXPECT_EQ(Plain(Loop(ctx, c.rt)), c.page);
    }
}

// A section whose contents end in a computed-text hotspot, bracketed as the
// chunk operations store both: the section still closes at its own end, so
// the text after it stands outside, in every form.
TEST_F(Hotspots, SectionEndingInComputedTextCloses) {
    // The records nest three deep: the outer brackets, the section, and within it the
    // computed-text hotspot with brackets of its own. Replacing the stored text means skipping
    // records up to the hotspot's end. If that skipping went one end too far it would take the
    // section's end too, and "Second paragraph" would land inside the section.
    RichText rt;
    rt.text("before")
        .begin(SIG_CD_V4HOTSPOTBEGIN)
        .hotspotBegin(HOTSPOTREC_TYPE_V4_SECTION, 0, {}, SIG_CD_V4HOTSPOTBEGIN)
        .begin(SIG_CD_BAR)
        .raw(SIG_CD_BAR, SectionBar(0x2, 10, "Title"))
        .end(SIG_CD_BAR)
        .text("First ")
        .begin(SIG_CD_HOTSPOTBEGIN)
        .hotspotBegin(HOTSPOTREC_TYPE_POPUP, 0x40000 | 0x10, Compiled("\"computed\""))
        .text("")
        .hotspotEnd()
        .end(SIG_CD_HOTSPOTEND)
        .hotspotEnd(SIG_CD_V4HOTSPOTEND)
        .end(SIG_CD_V4HOTSPOTEND)
        .para()
        .text("Second paragraph");
    for (const char* options : {"BrundLinksSections=Yes", "BrundLinksSections=No SectionsInCSS=Yes"}) {
        SCOPED_TRACE(options);
        xml_properties_info* ctx = Make(options, "XHTML");
        std::string page = Plain(Loop(ctx, rt));
        const size_t computed = page.find("computed"), second = page.find("Second paragraph");
        ASSERT_NE(computed, std::string::npos) << page;
        // Needed before the count below: with second at npos, substr would take the whole page and
        // the count would say nothing about where the section closed.
        ASSERT_NE(second, std::string::npos) << page;
        // Before the second paragraph as many div elements must be closed as were opened. A
        // section still open at that point shows up as one opening too many.
        EXPECT_EQ(Count(page.substr(0, second), "<div"), Count(page.substr(0, second), "</div>")) << page;
        EXPECT_EQ(ctx->loop.begin_depth, 0) << page;
    }
}

TEST_F(Hotspots, LongDisabledNoteKeepsItsEnd) {
    xml_properties_info* ctx = Make("BrundLinks=Yes", "HTML");
    RichText rt;
    rt.hotspotBegin(HOTSPOTREC_TYPE_HOTREGION, 0x200000, {}, SIG_CD_V4HOTSPOTBEGIN);
    // Twelve names of 13 characters each, with their blanks, would come to 156, more than the note
    // can hold. It has to be shortened in the middle and still finish with its closing words and
    // tag.
    for (int i = 0; i < 12; i++) Event(rt, 1, 3, "Print");
    rt.text("act").hotspotEnd(SIG_CD_V4HOTSPOTEND);
    const std::string page = Plain(Loop(ctx, rt));
    EXPECT_NE(page.find("VidedaScript script)</i>"), std::string::npos) << page;
    const size_t open = page.find("<i>"), close = page.find("</i>");
    ASSERT_NE(open, std::string::npos);
    // The 3 is the length of the opening italic tag, so that only the text between the two tags is
    // measured.
    EXPECT_LE(close - open - 3, 131u) << page;
}

TEST_F(Hotspots, Popups) {
    struct Case {
        const char* name;
        const char* options;
        DWORD flags;
        std::string text;
        const char* page;
    };
    // The flags choose how the marked word looks: 0 gives a border, 0x100000 a yellow background,
    // and 0x8 neither of them. With StandardFontTags=Yes the style attribute is left out
    // altogether.
    const std::vector<Case> cases = {
        {"bordered", "", 0, "tip", "<abbr title=\"tip\" style=\"text-decoration: none;border:1px solid black;\">w</abbr>"},
        {"highlighted", "", 0x100000, "tip",
         "<abbr title=\"tip\" style=\"text-decoration: none;background-color:#ffff00;\">w</abbr>"},
        {"no border", "", 0x8, "tip", "<abbr title=\"tip\" style=\"text-decoration: none;\">w</abbr>"},
        {"stored markup escaped", "", 0x8, "a\"b<c>", 
         "<abbr title=\"a&quot;b&lt;c&gt;\" style=\"text-decoration: none;\">w</abbr>"},
        {"standard font tags: no style", "StandardFontTags=Yes", 0, "tip", "<abbr title=\"tip\"><font"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xml_properties_info* ctx = Make(c.options, "HTML");
        RichText rt;
        rt.hotspotBegin(HOTSPOTREC_TYPE_POPUP, c.flags, c.text).text("w").hotspotEnd();
        std::string page = Loop(ctx, rt);
        // The font tag case looks for the tag that follows the popup's opening, so its page is
        // compared as rendered, without going through Plain.
        if (!strstr(c.options, "StandardFontTags")) page = Plain(page);
        EXPECT_NE(page.find(c.page), std::string::npos) << page;
        EXPECT_EQ(page.find("bgcolor"), std::string::npos);
    }
}

// Hotspot data of an attachment: internal name, NUL, name as attached, NUL.
std::string AttachmentData(std::string_view internal, std::string_view attached) {
    // The NULs are part of the data, so the result has to be passed on with its length and not as
    // a C string. An empty attached name still gets its NUL: "a.txt" with "" gives 5 + 1 + 0 + 1 =
    // 7 bytes.
    std::string data(internal);
    data.push_back('\0');
    data.append(attached);
    data.push_back('\0');
    return data;
}

std::string NoteUnidText(NOTEHANDLE note) {
    ORIGINATORID oid{};
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    // The universal ID of a note is made of the File and Note parts of its originator ID; the
    // sequence part is left out, so saving the note again does not change the text.
    UNIVERSALNOTEID unid{oid.File, oid.Note};
    char text[UNID_TEXT_SIZE];
    return UNIDStringFromUNID(&unid, text);
}

// A file hotspot around the text "icon", followed by " after". What becomes of "icon" differs by
// rendering: it stands after the link, within it, or is dropped with a suppressed attachment,
// while " after" must remain in each of them.
RichText Attachment(std::string_view data, WORD type = HOTSPOTREC_TYPE_FILE) {
    RichText rt;
    rt.hotspotBegin(type, 0, data).text("icon").hotspotEnd().text(" after");
    return rt;
}

TEST_F(Hotspots, AttachmentLinksToTheServerCopy) {
    // The stored name holds e-acute as LMBCS (group 1); in the page it is a
    // reference, in the URL its UTF-8 bytes percent-encoded.
    const std::string name = "Q3 \"final\" r\x01\x82sum\x01\x82 & notes.txt";
    const std::string unid = NoteUnidText(note);
    // The address is the database, "0" in the place of a view, the note's UNID, $FILE and the file
    // name. The name is percent-encoded and its ampersand then escaped for the attribute, whereas
    // the title below takes the same name with character references. The icon's address is this
    // one with ".icon.gif" appended.
    const std::string url = "/render.nsf/0/" + unid + "/$FILE/Q3%20%22final%22%20r%C3%A9sum%C3%A9%20&amp;%20notes.txt";
    const std::string title = "Q3 &quot;final&quot; r&#233;sum&#233; &amp; notes.txt";
    struct Case {
        const char* name;
        const char* options;
        const char* format;
        std::string page;
    };
    // An ordinary page closes the anchor right after the icon image, leaving the hotspot's text
    // outside. A script-free page writes no image and links the text itself.
    // ExtraFileHotspotParams is copied into the start tag unescaped, as its value is markup
    // already.
    const std::vector<Case> cases = {
        {"ordinary: closed on its icon", "", "HTML",
         "<a href=\"" + url + "\" title=\"" + title + "\" target=\"_blank\"><img border=\"0\" alt=\"" + title +
             "\" src=\"" + url + ".icon.gif\" style=\"border:none;\"></a>icon after"},
        {"xhtml: the image is closed", "", "XHTML",
         "<a href=\"" + url + "\" title=\"" + title + "\" target=\"_blank\"><img border=\"0\" alt=\"" + title +
             "\" src=\"" + url + ".icon.gif\" style=\"border:none;\" /></a>icon after"},
        {"script-free: the icon inside the link", "BrundLinks=Yes", "HTML",
         "<a href=\"" + url + "\">icon</a> after"},
        {"extra attributes as given", "BrundLinks=Yes ExtraFileHotspotParams='rel=\"nofollow\"'", "HTML",
         "<a href=\"" + url + "\" rel=\"nofollow\">icon</a> after"},
        {"suppressed: nothing, not even the icon", "SuppressAttachments=Yes", "HTML", " after"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xml_properties_info* ctx = Make(c.options, c.format);
        EXPECT_EQ(Plain(Loop(ctx, Attachment(AttachmentData(name, name)))), c.page);
    }
}

TEST_F(Hotspots, AttachmentBelowTheDataDirectory) {
    // A database in a folder links by its path below the data directory.
    CloseItem();
    // The fixture's db, note and item are replaced one after the other, each needing the one
    // before. Make is called only after that, so the context is built on the new note;
    // NoteUnidText below reads the same one.
    ASSERT_EQ(VadavDbCreate("mail/a.nsf", "Mail", nullptr, ACL_LEVEL_MANAGER), 0);
    ASSERT_EQ(NSFDbOpen("mail/a.nsf", &db), 0);
    ASSERT_EQ(NSFNoteCreate(db, &note), 0);
    item = std::make_unique<OrvekRTItem>(session.get());
    ASSERT_EQ(item->ConnectBackend(note, "Body", 1), 0);
    xml_properties_info* ctx = Make("BrundLinks=Yes", "HTML");
    const std::string page = Plain(Loop(ctx, Attachment(AttachmentData("a.txt", ""))));
    EXPECT_EQ(page, "<a href=\"/mail/a.nsf/0/" + NoteUnidText(note) + "/$FILE/a.txt\">icon</a> after");
}

TEST_F(Hotspots, AttachmentNameOnly) {
    struct Case {
        const char* name;
        const char* options;
        std::string page;
    };
    // NAME shows the file by name and writes no link. The name is escaped in the id and in the
    // visible text. HideAttachments removes the caption but not the hotspot's own text, so "icon
    // after" is expected behind each of the three.
    const std::vector<Case> cases = {
        {"ordinary: a marker and the name", "", "<div id=\"x&lt;1&gt;.txt\"></div>x&lt;1&gt;.txt"},
        {"script-free: a caption", "BrundLinks=Yes", "<i>(See attached file: 'x&lt;1&gt;.txt')</i>"},
        {"script-free, hidden", "BrundLinks=Yes HideAttachments=Yes", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xml_properties_info* ctx = Make(std::string("AttachmentHandling=NAME ") + c.options, "HTML");
        EXPECT_EQ(Plain(Loop(ctx, Attachment(AttachmentData("x<1>.txt", "")))), c.page + "icon after");
    }
}

TEST_F(Hotspots, AttachmentFilesOnDisk) {
    const std::string dir = data.file("tmp") + "/att";
    struct Case {
        const char* name;
        std::string stored;
        std::string extraOptions;
        std::string file; // below dir
        std::string link;
    };
    const std::string unid = NoteUnidText(note);
    // The file is named after the stored name, while the link's text shows the attached one,
    // "shown.txt". Slashes in a stored name become underscores, so "../../etc/cron.d/x" turns into
    // one plain file name inside the directory. On disk a name is UTF-8, in the link the same
    // bytes percent-encoded. The MD5 name is the digest of the content "hello" with the extension
    // kept, and its link starts with ImageURLDirectory instead of AttachmentURLDirectory.
    const std::vector<Case> cases = {
        {"named in the url directory", "doc.txt", "", "doc.txt", "files/doc.txt"},
        {"stored folders flattened", "../../etc/cron.d/x", "", ".._.._etc_cron.d_x", "files/.._.._etc_cron.d_x"},
        {"a stored name beyond ASCII: the file named as its link", "r\x01\x82sum\x01\x82.txt", "",
         "r\xC3\xA9sum\xC3\xA9.txt", "files/r%C3%A9sum%C3%A9.txt"},
        {"unid prefix", "p.txt", " AttachmentUNIDAsPrefix=Yes", unid + "_p.txt", "files/" + unid + "_p.txt"},
        {"unid folder", "f.txt", " AttachmentUNIDAsFolder=Yes", unid + "/f.txt", "files/" + unid + "/f.txt"},
        {"unid and item folders", "g.txt", " AttachmentUNIDAsFolder=Yes AttachmentUNIDFldAsFolder=Yes",
         unid + "/Body/g.txt", "files/" + unid + "/Body/g.txt"},
        {"md5 name keeps the extension", "h.txt", " AttachmentMD5AsName=Yes ImageURLDirectory=imgs",
         "5d41402abc4b2a76b9719d911017c592.txt", "imgs/5d41402abc4b2a76b9719d911017c592.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(CreateAttachmentBackendFromBuffer(db, note, c.stored.c_str(), "hello", 5), 0);
        xml_properties_info* ctx =
            Make("AttachmentHandling=DISK AttachmentDirectory=" + dir + " AttachmentURLDirectory=files" + c.extraOptions, "HTML");
        EXPECT_EQ(Plain(Loop(ctx, Attachment(AttachmentData(c.stored, "shown.txt")))),
                  "<a href=\"" + c.link + "\">shown.txticon</a> after");
        std::ifstream in(dir + "/" + c.file);
        std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(body, "hello");
    }
    // The files go to tmp/att, and "../../etc" from there would be "etc" beside tmp. It must not
    // exist after the flattened case.
    EXPECT_FALSE(std::filesystem::exists(data.file("etc")));
}

// A names handler: the kind it was asked about; the path and link it answers.
std::string namesKind, namesPath, namesUrl;
// Slot 1 takes the path to write to and slot 2 the link to show. An empty global leaves its slot
// unset, which stands for "keep the name you have". The kind is recorded so that the test can
// check the question too.
WORD AnswerNames(OrvekRTChunk* chunk, char* kind, char*, char*) {
    namesKind = kind;
    if (!namesPath.empty()) chunk->SetEventRetString(1, namesPath.c_str(), WORD(namesPath.size()));
    if (!namesUrl.empty()) chunk->SetEventRetString(2, namesUrl.c_str(), WORD(namesUrl.size()));
    return 0;
}

TEST_F(Hotspots, AttachmentNamesEvent) {
    const std::string dir = data.file("tmp") + "/att-names";
    ASSERT_EQ(CreateAttachmentBackendFromBuffer(db, note, "x1.pdf", "hello", 5), 0);
    OrvekRTChunk chunk(session.get(), item.get());
    ASSERT_NE(chunk.internal, nullptr);
    chunk.internal->query_export_names = AnswerNames;
    struct Case {
        const char* name;
        std::string path, url;  // answered
        std::string file;       // written, below dir
        std::string link;
    };
    // The handler is told the kind, the extension and the attached name "report.pdf", not the
    // stored "x1.pdf", although the file is found under the stored name. An answered path may lie
    // in folders that do not exist yet, here a/b, and they have to be created before the file is
    // written. The answered link is escaped for the attribute.
    const std::vector<Case> cases = {
        {"no answer: the names stay", "", "", "x1.pdf", "./x1.pdf"},
        {"answered path and link; folders made", dir + "/a/b/r.pdf", "/get?f=r&x=1", "a/b/r.pdf", "/get?f=r&amp;x=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        namesPath = c.path;
        namesUrl = c.url;
        xml_properties_info* ctx = Make("AttachmentHandling=DISK RaiseNamesEvent=Files AttachmentDirectory=" + dir, "HTML");
        ctx->chunk = &chunk;
        const std::string page = Plain(Loop(ctx, Attachment(AttachmentData("x1.pdf", "report.pdf"))));
        ctx->chunk = nullptr;
        EXPECT_EQ(namesKind, "File,pdf,report.pdf");
        EXPECT_NE(page.find("<a href=\"" + c.link + "\">"), std::string::npos) << page;
        EXPECT_TRUE(std::filesystem::exists(dir + "/" + c.file)) << c.file;
    }
    // Both strings are shared by the whole file; left filled, they would have AnswerNames answer
    // in a later test.
    namesPath.clear();
    namesUrl.clear();
}

TEST_F(Hotspots, AttachmentFilesNeverGoThroughALink) {
    // A link planted at the attachment's name, or at the note's folder on
    // the way, is refused (and logged); an earlier file is replaced 0600.
    LogCapture log;
    namespace fs = std::filesystem;
    const std::string dir = data.file("tmp") + "/att-links", outside = data.file("outside");
    fs::create_directories(dir);
    fs::create_directories(outside);
    std::ofstream(outside + "/victim") << "kept";
    // Two ways out of the directory are laid: a link in place of the file itself, and one in place
    // of the folder that AttachmentUNIDAsFolder=Yes would use. A write that followed them would
    // change "victim" or create outside/f.txt, the two things checked at the end.
    fs::create_symlink(outside + "/victim", dir + "/doc.txt");
    fs::create_symlink(outside, dir + "/" + NoteUnidText(note));
    // The old content is longer than "hello", so a write over it without truncating would leave a
    // visible rest. Its mode is set to 0644 so that the 0600 expected below can only come from the
    // replacement.
    std::ofstream(dir + "/old.txt") << "an older, longer file";
    fs::permissions(dir + "/old.txt", fs::perms(0644));
    struct Case {
        const char* stored;
        const char* options;
        bool written;
    };
    const Case cases[] = {
        {"doc.txt", "", false},
        {"f.txt", " AttachmentUNIDAsFolder=Yes", false},
        {"old.txt", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        ASSERT_EQ(CreateAttachmentBackendFromBuffer(db, note, c.stored, "hello", 5), 0);
        xml_properties_info* ctx = Make(std::string("AttachmentHandling=DISK AttachmentDirectory=") + dir + c.options, "HTML");
        Loop(ctx, Attachment(AttachmentData(c.stored, "")));
        // A refused file has nothing to read at its own place; the checks for those cases stand
        // after the loop.
        if (!c.written) continue;
        std::ifstream in(dir + "/" + c.stored);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "hello");
        EXPECT_EQ(fs::status(dir + "/" + c.stored).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
    }
    std::ifstream in(outside + "/victim");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "kept");
    EXPECT_FALSE(fs::exists(outside + "/f.txt"));
    EXPECT_TRUE(log.contains("Attachment 'doc.txt' not written: the path '" + dir + "/doc.txt' is refused"));
}

// A file hotspot whose attachment is not in the note keeps its markup in
// every handling, and the page goes on past it; the log names the file.
TEST_F(Hotspots, MissingAttachmentLeavesTheRestOfThePage) {
    LogCapture log;
    char after[64];
    ConvertToLMBCS(nullptr, " Grüße € 東京 😀", 0xFFFF, after, sizeof after, NLS_CS_UTF8);
    const std::string dir = data.file("tmp") + "/att2";
    const struct {
        std::string options;
        const char* markup;
        const char* logged;  // "" for a handling that does not look for the file
    } cases[] = {
        {"AttachmentHandling=DISK AttachmentDirectory=" + dir, "<a href=\"./none.txt\">none.txt",
         "'none.txt' is not in the note"},
        {"AttachmentHandling=URI", "<a download=\"none.txt\" href=\"data:text/plain;base64,\">",
         "'none.txt' is not in the note"},
        {"", "/$FILE/none.txt\"", ""},
        {"AttachmentHandling=NAME", "none.txt", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        // Messages of the case before must not satisfy the check of this one.
        log.clear();
        xml_properties_info* ctx = Make(c.options, "HTML");
        RichText rt;
        rt.hotspotBegin(HOTSPOTREC_TYPE_FILE, 0, AttachmentData("none.txt", "")).text("icon").hotspotEnd();
        rt.text(after);
        // Starts at 1, so the kOK expected below has to come from the rendering.
        STATUS status = 1;
        const std::string page = Plain(Loop(ctx, rt, &status));
        EXPECT_EQ(status, kOK);
        EXPECT_NE(page.find(c.markup), std::string::npos) << page;
        // The text behind the hotspot proves that the page went on. It also covers the character
        // references: names for u-umlaut and sharp s, numbers for the others, and a single number,
        // 128512, for the character beyond 16 bits.
        EXPECT_NE(page.find(" Gr&uuml;&szlig;e &#8364; &#26481;&#20140; &#128512;"), std::string::npos) << page;
        EXPECT_EQ(log.contains(c.logged), *c.logged != '\0');
    }
}

TEST_F(Hotspots, AttachmentAsDataLink) {
    const std::string big(300, 'x'); // base64 longer than one line of 76
    ASSERT_EQ(CreateAttachmentBackendFromBuffer(db, note, "pic.png", "hello", 5), 0);
    ASSERT_EQ(CreateAttachmentBackendFromBuffer(db, note, "big.txt", big.data(), DWORD(big.size())), 0);
    {
        xml_properties_info* ctx = Make("AttachmentHandling=URI", "HTML");
        EXPECT_EQ(Plain(Loop(ctx, Attachment(AttachmentData("pic.png", "")))),
                  "<a download=\"pic.png\" href=\"data:image/png;base64,aGVsbG8=\">pic.pngicon</a> after");
    }
    {
        xml_properties_info* ctx = Make("AttachmentHandling=URI", "HTML");
        const std::string page = Plain(Loop(ctx, Attachment(AttachmentData("big.txt", ""))));
        const size_t from = page.find(";base64,"), to = page.find('"', from);
        ASSERT_NE(from, std::string::npos);
        // The 8 is the length of ";base64,", and the text runs up to the quote that ends the href.
        // The 300 bytes make 300 / 3 * 4 = 400 characters, without the line breaks that base64 in
        // mail has, as those do not belong in an attribute.
        const std::string text = page.substr(from + 8, to - from - 8);
        EXPECT_EQ(text.size(), 400u);
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    }
    {
        xml_properties_info* ctx = Make("AttachmentHandling=URI", "HTML");
        // An image that is not in the note is no error of the rendering either: the call still
        // returns kOK.
        Bind(ctx, Attachment(AttachmentData("none.png", "")));
        EXPECT_EQ(RenderXMLHotspot(ctx, 0, 1), kOK);
    }
}

// A data link longer than the event's portion is handed on in portions: the
// caption's wrapper is still closed after it, with the attachment's name.
TEST_F(Hotspots, ADataLinkHandedOnInPortionsClosesItsCaption) {
    char stored[64];
    ConvertToLMBCS(nullptr, "Grüße € 東京.txt", 0xFFFF, stored, sizeof stored, NLS_CS_UTF8);
    const std::string name = stored;
    // The 30,000 bytes become 40,000 characters of base64, ten times the 4,000 set with
    // OutputToEvent, so the page is handed on in several pieces before the wrapper can be closed.
    const std::string big(30000, 'x');
    ASSERT_EQ(CreateAttachmentBackendFromBuffer(db, note, name.c_str(), big.data(), DWORD(big.size())), 0);
    const struct {
        const char* caption;
        const char* opened;
        const char* closed;
    } cases[] = {
        {"Figure", "<figure class=\"RTAttach\"", "</a><figcaption>Gr&#252;&#223;e"},
        {"Yes", "<table class=\"RTAttach\"", "</a></td></tr></table>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caption);
        // The portions are gathered by the fixture and would otherwise add up over the two cases.
        portions.clear();
        xml_properties_info* ctx =
            Make(std::string("AttachmentHandling=URI OutputToEvent=4000 UseAttachCaption=") + c.caption, "HTML");
        const std::string rest = Loop(ctx, Attachment(AttachmentData(name, "")));
        ASSERT_GT(portions.size(), 1u);
        std::string page;
        for (const std::string& portion : portions) page += portion;
        // Loop returns only what is left after the last portion, so the page is put together
        // first. Plain has to run on the joined text, as a portion can end in the middle of the
        // long href.
        page = Plain(page + rest);
        EXPECT_EQ(Count(page, c.opened), 1u);
        EXPECT_EQ(Count(page, c.closed), 1u) << page.substr(page.size() - 300);
        const size_t from = page.find(";base64,") + 8;
        // Base64 writes 4 characters for each 3 bytes begun, so the length is rounded up before
        // multiplying: (30000 + 2) / 3 * 4 = 40000. A portion lost or written twice would change
        // it.
        EXPECT_EQ(page.find('"', from) - from, (big.size() + 2) / 3 * 4);
    }
}

TEST_F(Hotspots, ImageAttachmentsLinkToTheGallery) {
    xml_properties_info* ctx = Make("ImageAttachmentsAtBottom=Yes BrundLinks=Yes", "HTML");
    // The images are linked in both directions. The hotspot has the id "x-png-icon" and points to
    // "#x-png"; the gallery entry has the id "x-png" and its picture points back. Dots in the file
    // name become hyphens in both. The text file comes last: it must get no entry, and the gallery
    // must still wait until after it, under one heading for both pictures.
    RichText rt = Attachment(AttachmentData("x.png", ""));
    rt.hotspotBegin(HOTSPOTREC_TYPE_FILE, 0, AttachmentData("y.gif", "")).text("second").hotspotEnd();
    rt.hotspotBegin(HOTSPOTREC_TYPE_FILE, 0, AttachmentData("doc.txt", "")).text("third").hotspotEnd();
    const std::string page = Plain(Loop(ctx, rt));
    EXPECT_NE(page.find("<a href=\"#x-png\" id=\"x-png-icon\">icon</a>"), std::string::npos) << page;
    EXPECT_NE(page.find("<a href=\"#y-gif\" id=\"y-gif-icon\">second</a>"), std::string::npos) << page;
    EXPECT_EQ(Count(page, "<h2>Attached images</h2>"), 1u) << page;
    EXPECT_EQ(Count(page, "<a id=\""), 2u) << page;
    EXPECT_NE(page.find("<a id=\"x-png\"></a><i>Click on attached image 'x.png' below to return to where it is "
                        "attached.</i><br><br><a href=\"#x-png-icon\"><img src=\"/render.nsf/0/"),
              std::string::npos)
        << page;
    EXPECT_EQ(page.find("#doc-txt"), std::string::npos) << page;
    EXPECT_LT(page.find("third"), page.find("<h2>")) << page;
}

TEST_F(Hotspots, ImageFilesOnDiskInTheGallery) {
    const std::string dir = data.file("tmp") + "/att-gallery";
    ASSERT_EQ(CreateAttachmentBackendFromBuffer(db, note, "pic.png", "PNGDATA", 7), 0);
    ASSERT_EQ(CreateAttachmentBackendFromBuffer(db, note, "a]>.gif", "GIF", 3), 0);
    struct Case {
        const char* options;
        std::string stored, source;
    };
    // A gallery picture on disk is shown by its address, or with DataImages=Yes by its content:
    // the 7 bytes "PNGDATA" become 12 base64 characters. The name with a bracket pair in it keeps
    // its file address even then.
    const std::vector<Case> cases = {
        {"", "pic.png", "files/pic.png"},
        {" DataImages=Yes", "pic.png", "data:image/png;base64,UE5HREFUQQ=="},
        {" DataImages=Yes", "a]>.gif", "files/a]%3E.gif"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored + c.options);
        xml_properties_info* ctx = Make("AttachmentHandling=DISK ImageAttachmentsAtBottom=Yes AttachmentDirectory=" +
                                            dir + " AttachmentURLDirectory=files" + c.options,
                                        "HTML");
        const std::string page = Plain(Loop(ctx, Attachment(AttachmentData(c.stored, c.stored))));
        // The same key is written in two ways. The href has it percent-encoded, the id has it
        // escaped as attribute text, and a browser matches the two after decoding; for "a]>.gif"
        // the key is "a]>-gif".
        std::string key = c.stored;
        for (char& ch : key)
            if (ch == '.') ch = '-';
        std::string shownKey;
        AppendAttributeText(shownKey, key);
        EXPECT_NE(page.find("<a href=\"#" + std::string(c.stored == "pic.png" ? "pic-png" : "a]%3E-gif") +
                            "\" id=\"" + shownKey + "-icon\">"),
                  std::string::npos)
            << page;
        EXPECT_NE(page.find("<img src=\"" + c.source + "\" alt=\"\" border=\"0\">"), std::string::npos) << page;
        EXPECT_EQ(page.find("<["), std::string::npos) << page;
    }
}

// A book shows every attachment by the one icon it carries beside its pages.
TEST_F(Hotspots, AttachmentIconInABook) {
    struct Case {
        std::string internal, attached;
    };
    // The last pair has different names: the alternative text must show "doc.txt", the name as
    // attached, and not the stored "ATT1". The image is the same for a picture file as for a
    // document.
    const std::vector<Case> cases = {{"report.pdf", "report.pdf"}, {"pic.gif", "pic.gif"}, {"ATT1", "doc.txt"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.internal);
        xml_properties_info* ctx = Make("", "HTML");
        ctx->render_flags_5 |= 0x200; /* a book rendering */
        const std::string page = Plain(Loop(ctx, Attachment(AttachmentData(c.internal, c.attached))));
        const std::string image = "<img src=\"icons/attachment.gif\" alt=\"" + c.attached + "\" style=\"border:none;\">";
        EXPECT_EQ(page.substr(0, image.size()), image); /* then the text, in the book's paragraphs */
    }
}

TEST_F(Hotspots, AttachmentMailReferences) {
    struct Case {
        const char* name;
        const char* options;
        int mime;
        std::string page;
        WORD images;
    };
    // The count of attachment images must keep in step with the names written: ATTIMG_1.gif goes
    // with a count of 1. In the mail case the count rises although the page shows just the
    // caption, while an ordinary page leaves it at 0.
    const std::vector<Case> cases = {
        {"page: the caption", "", 0, "<i>(Attached file: 'a&amp;b.txt')</i>icon after", 0},
        {"page, hidden", "HideAttachments=Yes", 0, "icon after", 0},
        {"script-free page linking attachments", "BrundLinks=Yes AttachmentLinks=Yes", 0,
         "<a href=\"a&amp;b.txt\" title=\"a&amp;b.txt\"><img border=\"0\" alt=\"a&amp;b.txt\" src=\"ATTIMG_1.gif\"></a>"
         "icon after",
         1},
        {"mail without attachment links: caption, image counted", "", 1, "<i>(Attached file: 'a&amp;b.txt')</i>", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xml_properties_info* ctx = Make(std::string("AttachmentHandling=REF ") + c.options, "HTML", 0, c.mime);
        // Set after Make, so this value holds whatever was derived from the options.
        ctx->attachment_handling = 8;
        Bind(ctx, Attachment(AttachmentData("a&b.txt", "")));
        EXPECT_EQ(ProcessXMLRecords(ctx, 0, 0, 0, 0), 0);
        const std::string page = Plain(Page(ctx));
        if (c.mime)
            EXPECT_NE(page.find(c.page), std::string::npos) << page;
        else
            EXPECT_EQ(page, c.page);
        EXPECT_EQ(ctx->attachment_image_count, c.images);
    }
}

// The range ends with the hotspot's end record (record 2). The begin has raised the depth to 1,
// and it is still 1 when the call returns, unlike after a hotspot that was written. The page stays
// empty, the text "icon" included.
TEST_F(Hotspots, SuppressedAttachmentKeepsTheDepthRaised) {
    xml_properties_info* ctx = Make("SuppressAttachments=Yes", "HTML");
    FxChain& chain = Bind(ctx, Attachment(AttachmentData("a.txt", "a.txt")));
    ctx->last_record = chain.at(2);
    EXPECT_EQ(RenderXMLHotspot(ctx, 0, 1), 0);
    EXPECT_EQ(ctx->loop.begin_depth, 1);
    EXPECT_EQ(Page(ctx), "");
}

}  // namespace
}  // namespace tolvo::test
