// What the record loop writes itself: horizontal rules, the markup before a
// table with font tags, anchors, pass-through HTML and text with the document
// markers, and the end of the stream.
#include "loop_fixture.h"

namespace tolvo::test {
namespace {

using Blocks = LoopTest;

// Checks the markup that the record loop writes on its own, without handing over to a renderer for
// tables or controls. Rule lays out a horizontal rule record byte by byte, low byte first: a
// four-byte head whose length is 16, the flags, then width, height, colour and a zero word, 16
// bytes in all. Most tests render such small streams through Loop and search the page. Others bind
// a stream and call the step under test directly, with the page, the tag stack or the open-table
// state prepared by hand, because a full run could not show that step alone.
Bytes Rule(DWORD flags, WORD width, WORD height, WORD colour = 0) {
    Bytes b{0xC9, 0xFF, 16, 0};
    for (int i = 0; i < 4; i++) b.push_back(BYTE(flags >> (8 * i)));
    for (WORD w : {width, height, colour, WORD(0)}) {
        b.push_back(BYTE(w));
        b.push_back(BYTE(w >> 8));
    }
    return b;
}

TEST_F(Blocks, HorizontalRules) {
    struct Case {
        const char* name;
        const char* format;
        const char* options;
        Bytes rule;
        const char* expected;
    };
    // Width and height are twips, 15 to a pixel: 1440 gives 96px, and 29 gives 1px because the
    // fraction is dropped. Flag 0x4 makes the width a percentage, so 50 is written as it is. Flag
    // 0x1 asks for a colour, and the last case checks only that one is written, not which.
    const Case cases[] = {
        {"twips to pixels", "HTML", "", Rule(0, 1440, 29), "<hr style=\"width: 96px;height: 1px;\">"},
        // A rule thinner than a pixel still shows: one pixel high.
        {"14 twips: one pixel", "HTML", "", Rule(0, 1440, 14), "<hr style=\"width: 96px;height: 1px;\">"},
        {"no height: one pixel", "XHTML", "StandardFontTags=Yes", Rule(0, 1440, 0), "<hr width=\"96\" size=\"1\" />"},
        {"percentage", "HTML", "", Rule(0x4, 50, 29), "<hr style=\"width: 50%;height: 1px;\">"},
        {"xhtml closes empty", "XHTML", "", Rule(0, 1440, 29), "<hr style=\"width: 96px;height: 1px;\" />"},
        {"font tags: attributes, no style", "XHTML", "StandardFontTags=Yes", Rule(0x8, 1440, 29),
         "<hr width=\"96\" size=\"1\" noshade='noshade' />"},
        {"palette colour", "HTML", "", Rule(0x1, 1440, 29, 2), "<hr style=\"background-color:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xml_properties_info* ctx = Make(c.options, c.format);
        std::string page = Loop(ctx, RichText().raw(SIG_CD_HORIZONTALRULE, c.rule));
        EXPECT_NE(page.find(c.expected), std::string::npos) << page;
    }
}

TEST_F(Blocks, RuleTakesAlignmentAndColourRecord) {
    PabDef centred;
    centred.justify = 3;
    xml_properties_info* ctx = Make("", "HTML");
    RichText rt;
    // The rule carries no palette index, so its colour comes from the record directly after it;
    // the alignment comes from the paragraph it stands in.
    rt.pardef(centred).pabref(1).raw(SIG_CD_HORIZONTALRULE, Rule(0x1, 1440, 29)).color(10, 20, 30);
    std::string page = Loop(ctx, rt);
    EXPECT_NE(page.find("<hr align='center' style=\"background-color:rgb(10,20,30);width: 96px;"), std::string::npos)
        << page;
    // Two records away the colour record is not the rule's.
    xml_properties_info* far = Make("", "HTML");
    RichText rt2;
    rt2.raw(SIG_CD_HORIZONTALRULE, Rule(0x1, 1440, 29)).para().para().color(10, 20, 30);
    // The two paragraph records in between cut the connection, so the colour must not reach the
    // rule.
    EXPECT_EQ(Loop(far, rt2).find("rgb(10,20,30)"), std::string::npos);
}

TEST_F(Blocks, BreakBeforeTableWithFontTags) {
    xml_properties_info* ctx = Make("StandardFontTags=Yes", "HTML");
    // WriteBeforeTable is called directly below, so the context needs a bound stream; its text
    // never reaches the page.
    Bind(ctx, RichText().text("x"));
    // An output that already ends in a break gets none; a short page is not
    // tested against the endings.
    for (const char* page : {"abc<br>", "ab", ""}) {
        SCOPED_TRACE(page);
        SetPage(ctx, page);
        EXPECT_EQ(WriteBeforeTable(ctx, 0), 0);
        // Only "abc<br>" stays as it was. "ab" becomes "ab<br>", and an empty page becomes just
        // "<br>".
        EXPECT_EQ(Page(ctx), std::string(page) == "abc<br>" ? "abc<br>" : std::string(page) + "<br>");
    }
    SetPage(ctx, "");
    // With the second argument set no break is written, even on an empty page that would otherwise
    // get one.
    EXPECT_EQ(WriteBeforeTable(ctx, 1), 0);
    EXPECT_EQ(Page(ctx), "");
}

TEST_F(Blocks, AnchorsAndPassthrough) {
    struct Case {
        const char* name;
        const char* options;
        RichText rt;
        const char* expected;
    };
    std::vector<Case> cases;
    cases.push_back({"anchor", "", RichText().anchor("top"), "<span id=\"top\"></span>"});
    cases.push_back({"anchor with blanks", "", RichText().anchor("here anchor"), "<span id=\"here_anchor\"></span>"});
    cases.push_back({"pass-through text outside the modes is text", "", RichText().text("[<b>x</b>]"),
                     "[&lt;b&gt;x&lt;/b&gt;]"});
    cases.push_back({"pass-through text in Brund mode is raw", "BrundLinks=Yes", RichText().text("[<b>x</b>]"),
                     "<b>x</b>"});
    // Three characters are too few to be pass-through, so even in Brund mode this is escaped as
    // text.
    cases.push_back({"short record is never pass-through", "BrundLinks=Yes", RichText().text("[<]"), "[&lt;]"});
    cases.push_back({"pass-through block is passed", "",
                     RichText().htmlBegin().text("<i>y</i>").htmlEnd().text("after"), "after"});
    cases.push_back({"skipped pass-through shows its source", "SkipPassthru=Yes",
                     RichText().htmlBegin().text("<i>y</i>").htmlEnd(), "&lt;i&gt;y&lt;/i&gt;"});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        xml_properties_info* ctx = Make(c.options, "HTML");
        const std::string raw = Loop(ctx, c.rt);
        // Both forms are searched. Anchors are spans themselves, so Plain removes them and they
        // are found only in the raw page; text may be split by font spans and is found only once
        // these are removed.
        EXPECT_TRUE(Plain(raw).find(c.expected) != std::string::npos || raw.find(c.expected) != std::string::npos)
            << raw;
    }
    // A name given twice (pages written elsewhere do) is one id: the first
    // place keeps it, the second anchor writes nothing and its text stays.
    {
        xml_properties_info* ctx = Make("", "HTML");
        const std::string page =
            Loop(ctx, RichText().anchor("intro").text("One").anchor("intro").text("Two").anchor("end"));
        // The first and last places being equal means the id occurs no more than once; the next
        // check fails if it is absent altogether.
        EXPECT_EQ(page.find("id=\"intro\""), page.rfind("id=\"intro\"")) << page;
        EXPECT_LT(page.find("<span id=\"intro\"></span>"), page.find("One")) << page;
        EXPECT_NE(page.find("Two"), std::string::npos) << page;
        EXPECT_NE(page.find("<span id=\"end\"></span>"), std::string::npos) << page;
    }
    // Names that differ only where the id has "_" for a blank are one id.
    {
        xml_properties_info* ctx = Make("", "XHTML");
        const std::string page = Loop(ctx, RichText().anchor("a b").text("One").anchor("a_b").text("Two"));
        // The blank in "a b" turns into an underscore, so both anchors ask for the id "a_b" and
        // the second one is dropped.
        EXPECT_EQ(Count(page, "id=\"a_b\""), 1u) << page;
    }
    xml_properties_info* ctx = Make("", "HTML");
    // The wired pass-through renderer copies the block raw.
    EXPECT_NE(Plain(Loop(ctx, RichText().htmlBegin().text("<i>y</i>").htmlEnd())).find("<i>y</i>"), std::string::npos);
    // A MIME rendering takes pass-through text as the Brund mode does.
    xml_properties_info* mime = Make("", "HTML");
    mime->mime_note_mode = 1;
    EXPECT_NE(Plain(Loop(mime, RichText().text("[<b>x</b>]"))).find("<b>x</b>"), std::string::npos);
}

TEST_F(Blocks, DocumentMarkersSwitchOnlyRegisteredHandles) {
    // A marker naming a handle the caller did not register stays a comment
    // and switches nothing.
    xml_properties_info* ctx = Make("BrundLinks=Yes", "HTML");
    // Brund mode matters here: a marker sits in bracketed pass-through text, which is escaped as
    // plain text outside that mode.
    item->evaluation_note = note;
    // The offset makes a handle value that was never registered with this context.
    const std::string marker = "[<!--$hNote=" + std::to_string(note + 7) + "-->]";
    std::string page = Plain(Loop(ctx, RichText().text(marker)));
    EXPECT_NE(page.find("<!--$hNote="), std::string::npos) << page;
    EXPECT_NE(item->evaluation_note, note + 7);

    NOTEHANDLE other = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db, &other), 0);
    xml_properties_info* registered = Make("BrundLinks=Yes", "HTML");
    // Registering the handle first is what allows the same kind of marker to switch the item's
    // note.
    RegisterRenderMarkerHandle(registered, other);
    Loop(registered, RichText().text("[<!--$hNote=" + std::to_string(other) + "-->]"));
    EXPECT_EQ(item->evaluation_note, other);
    // The item must not keep the handle of a note that is about to be closed.
    item->evaluation_note = NULLHANDLE;
    NSFNoteClose(other);
}

TEST_F(Blocks, EndOfStreamClosesInnermostFirst) {
    xml_properties_info* ctx = Make("", "HTML");
    Bind(ctx, RichText());
    // Pushed from the outermost tag to the innermost, so taking them off the stack in turn gives a
    // correctly nested ending.
    for (const char* tag : {"</html>", "</body>", "</ul>", "</div>", "</span>"}) PushXMLStack(ctx, tag);
    EXPECT_EQ(ProcessXMLRecords(ctx, 0, 0, 0, 0), 0);
    EXPECT_EQ(Page(ctx), "</span></div></ul></body></html>");
    // The stack must be empty afterwards, so that a second end of stream could not write the tags
    // again.
    EXPECT_EQ(ctx->tag_stack, nullptr);
}

TEST_F(Blocks, PartialRenderingLeavesTheTableOpen) {
    // The fourth argument of ProcessXMLRecords is the mode: 0 closes the row and table still open,
    // 1 leaves them for whoever continues the page.
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        xml_properties_info* ctx = Make("", "HTML");
        Bind(ctx, RichText().text("cell"));
        // Set by hand to stand for a table begun before this stream, since the stream itself holds
        // only text.
        ctx->loop.table_left_open = 1;
        ctx->loop.row_left_open = 1;
        EXPECT_EQ(ProcessXMLRecords(ctx, 0, 0, mode, 0), 0);
        const std::string page = Page(ctx);
        EXPECT_EQ(page.find("</tr></table>") != std::string::npos, mode == 0) << page;
    }
}

TEST_F(Blocks, NestedCallWritesNothingAtTheEnd) {
    xml_properties_info* ctx = Make("", "HTML");
    Bind(ctx, RichText());
    PushXMLStack(ctx, "</div>");
    // The second argument marks a nested call. The pushed tag belongs to the outer call, so it
    // must stay on the stack unwritten.
    EXPECT_EQ(FinishXMLStream(ctx, 1, 0, 0), 0);
    EXPECT_EQ(Page(ctx), "");
    EXPECT_NE(ctx->tag_stack, nullptr);
    // A failure status is handed back unchanged, and the closing tag is not written even though
    // this call is not nested.
    EXPECT_EQ(FinishXMLStream(ctx, 0, 0, 263), 263);
    EXPECT_EQ(Page(ctx), "");
}

}  // namespace
}  // namespace tolvo::test
