// Paragraph starts and lists in the record loop: the element each paragraph
// opens in the three forms, block closing, list nesting and closing, the
// small-font line height, hidden paragraphs.
#include "loop_fixture.h"

namespace tolvo::test {
namespace {

using Paragraphs = LoopTest;

// The one indent goes into both margins, so definitions made with the default 1440 stand at the
// same list depth. A test gets a nested list by passing a larger value, such as 2880.
PabDef Bullet(WORD id, WORD indent = 1440) {
    PabDef d;
    d.id = id;
    d.flags = PABFLAG_BULLET;
    d.firstLineLeftMargin = indent;
    d.leftMargin = indent;
    return d;
}
// Assigns the flags instead of adding to them, so the bullet flag taken over from Bullet is gone
// and the definition is a numbered list only.
PabDef Numbered(WORD id, WORD indent = 1440) {
    PabDef d = Bullet(id, indent);
    d.flags = PABFLAG_NUMBEREDLIST;
    return d;
}
// Sets no list flag, so a paragraph referring to it ends any open list. In the cases below a
// justify of 1 comes out as align='right' and 3 as align='center'.
PabDef PlainDef(WORD id, WORD justify = 0) {
    PabDef d;
    d.id = id;
    d.justify = justify;
    return d;
}

TEST_F(Paragraphs, ListsOpenNestAndClose) {
    struct Case {
        const char* name;
        RichText rt;
        // Each needle with the exact number of times it must occur in the page. Opening tags are
        // given without their closing bracket, so they match whatever attributes follow; "<ul"
        // does not match "</ul>".
        std::vector<std::pair<std::string, size_t>> counts;
    };
    std::vector<Case> cases;
    cases.push_back({"two bullets: one list, two items",
                     RichText().pardef(Bullet(1)).pabref(1).text("a").para().pabref(1).text("b").para(),
                     {{"<ul", 1}, {"<li", 2}, {"</li>", 2}, {"</ul>", 1}}});
    // Indents run 1440, 2880, 1440: b opens an inner list, and c has to close it and carry on the
    // outer one. A third "<ul" would mean that coming back had started a new list.
    cases.push_back({"deeper indent nests",
                     RichText()
                         .pardef(Bullet(1))
                         .pardef(Bullet(2, 2880))
                         .pabref(1)
                         .text("a")
                         .para()
                         .pabref(2)
                         .text("b")
                         .para()
                         .pabref(1)
                         .text("c")
                         .para(),
                     {{"<ul", 2}, {"<li", 3}, {"</ul>", 2}}});
    // Both definitions have the indent 1440, so the kind of list is all that tells them apart.
    // That must be enough to end the one list and open the other.
    cases.push_back({"numbered after bullets at one indent: a new list",
                     RichText().pardef(Bullet(1)).pardef(Numbered(2)).pabref(1).text("a").para().pabref(2).text("b").para(),
                     {{"<ul", 1}, {"<ol", 1}, {"</ul>", 1}, {"</ol>", 1}}});
    {
        // Letters (a, b) then roman numerals at one indent: two lists, each
        // counting from its start; numbered alike, the one list goes on.
        PabDef letters = Numbered(1), roman = Numbered(2), decimal = Numbered(3), again = Numbered(4);
        // letters and roman share 0x0002 and 0x0800 and differ only in 0x1000, at the same indent
        // and with the same list flag. The loop has to compare flags2 as well to see two lists
        // here.
        letters.flags2 = 0x0002 | 0x0800 | 0x1000;
        roman.flags2 = 0x0002 | 0x0800;
        // decimal keeps the flags2 that PabDef starts with. The case below expects the two to
        // count as one numbering although their PABIDs, 3 and 4, differ.
        again.flags2 = 0;
        // The needle "</ol><ol" proves that the lists are neighbours: were the roman list nested
        // in the last letter item, two lists would still be counted but this pair would be
        // missing.
        cases.push_back({"numbered lists of two numberings side by side",
                         RichText()
                             .pardef(letters)
                             .pardef(roman)
                             .pabref(1)
                             .text("a")
                             .para()
                             .pabref(1)
                             .text("b")
                             .para()
                             .pabref(2)
                             .text("I")
                             .para(),
                         {{"<ol", 2}, {"<li", 3}, {"</ol>", 2}, {"</ol><ol", 1}}});
        cases.push_back({"numbered alike: one list",
                         RichText().pardef(decimal).pardef(again).pabref(3).text("1").para().pabref(4).text("2").para(),
                         {{"<ol", 1}, {"<li", 2}}});
    }
    // The paragraph reference is enough to open the list, but an item waits for text of its own.
    // Here the table comes first, so no "<li" may appear, not even for the x in the cell.
    cases.push_back({"list then table: no item text", RichText().pardef(Bullet(1)).pabref(1).tableBegin().cell().text("x").tableEnd(),
                     {{"<ul", 1}, {"<li", 0}}});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        xml_properties_info* ctx = Make("", "HTML");
        std::string page = Loop(ctx, c.rt);
        for (auto& [needle, n] : c.counts) EXPECT_EQ(Count(page, needle), n) << needle << " in " << page;
    }
}

TEST_F(Paragraphs, ListTypesFromTheParagraphClass) {
    // The list style of the paragraph's class text becomes the type of the
    // list and of each item in the font-tag form, which writes no style.
    char roman[] = "list-style-type: upper-roman; ";
    xml_properties_info* ctx = Make("StandardFontTags=Yes", "HTML");
    RichText rt;
    rt.pardef(Numbered(1)).pabref(1).text("one").para().pabref(1).text("two").para();
    Bind(ctx, rt);
    // The text and the id in slot 0 belong together, and id 1 is the PABID that both paragraphs
    // refer to. The count of 1 tells the loop that this slot is filled.
    ctx->loop.pab_class_texts[0] = roman;
    ctx->loop.pab_class_ids[0] = 1;
    ctx->loop.pab_class_count = 1;
    EXPECT_EQ(ProcessXMLRecords(ctx, 0, 0, 0, 0), 0);
    // The slot holds the address of a local array, not of allocated memory. It is cleared before
    // the array goes out of scope, so that the context is not left with a dangling pointer.
    ctx->loop.pab_class_texts[0] = nullptr;
    std::string page = Page(ctx);
    // upper-roman has to arrive as type I, once on the list and once on each of the two items,
    // while the style text itself must not be written.
    EXPECT_NE(page.find("<ol type=\"I\">"), std::string::npos) << page;
    EXPECT_EQ(Count(page, "<li type=\"I\">"), 2u) << page;
    EXPECT_EQ(page.find("style=\"list-style"), std::string::npos) << page;
}

TEST_F(Paragraphs, PlainParagraphClosesEveryListLevel) {
    xml_properties_info* ctx = Make("", "HTML");
    RichText rt;
    rt.pardef(Bullet(1)).pardef(Bullet(2, 2880)).pardef(PlainDef(3));
    rt.pabref(1).text("a").para().pabref(2).text("b").para().pabref(3).text("after").para();
    std::string page = Plain(Loop(ctx, rt));
    const size_t after = page.find("after");
    // Must stop the test: with npos the substr below would return the whole page, and tags closed
    // only at the end of the stream could then satisfy the checks.
    ASSERT_NE(after, std::string::npos);
    // Innermost first, each with its open item, before the new block.
    const std::string before = page.substr(0, after);
    // The inner list sits inside the still open item of the outer one, so the order is inner item,
    // inner list, outer item, outer list.
    EXPECT_NE(before.find("</li></ul></li></ul>"), std::string::npos) << page;
    EXPECT_NE(before.find("<div"), std::string::npos) << page;
}

TEST_F(Paragraphs, ElementForms) {
    struct Case {
        const char* name;
        const char* options;
        // Has to carry PABID 1, since the loop below refers to each case's definition with
        // pabref(1).
        PabDef def;
        const char* expected;
    };
    // These are compared with the raw page text, so quoting and attribute order count: align in
    // single quotes comes before class in double quotes. A bracket straight after the align value
    // proves that no class was written.
    const Case cases[] = {
        {"class form, centred", "MoveStylesInline=No", PlainDef(1, 3), "<div align='center' class=\"pabid1\">"},
        {"class form, right", "MoveStylesInline=No", PlainDef(1, 1), "<div align='right' class=\"pabid1\">"},
        {"class form, suppressed class", "MoveStylesInline=No,SuppressDivInfo=Yes", PlainDef(1, 3),
         "<div align='center'>"},
        {"inline form without style text", "", PlainDef(1, 3), "<div align='center'>"},
        {"font tags, centred", "StandardFontTags=Yes", PlainDef(1, 3), "<div align='center'>"},
        {"font tags, right", "StandardFontTags=Yes", PlainDef(1, 1), "<div align='right'>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xml_properties_info* ctx = Make(c.options, "HTML");
        RichText rt;
        // The x stands before any paragraph reference. The paragraph with y is the one that
        // selects the definition by its PABID and must open the expected element.
        rt.pardef(c.def).text("x").para().pabref(1).text("y").para();
        std::string page = Loop(ctx, rt);
        EXPECT_NE(page.find(c.expected), std::string::npos) << page;
    }
}

TEST_F(Paragraphs, SmallFontLineHeightOnceThenNormal) {
    xml_properties_info* ctx = Make("", "HTML");
    RichText rt;
    // The three definitions differ in justify (0, 3 and 1), so the paragraphs after the small text
    // do not share its alignment or each other's.
    rt.pardef(PlainDef(1)).pardef(PlainDef(2, 3)).pardef(PlainDef(3, 1));
    rt.text("x").para().pabref(1).text("tiny", Font(FONT_FACE_SWISS, 2)).para();
    rt.pabref(2).text("big").para().pabref(3).text("bigger").para();
    std::string page = Loop(ctx, rt);
    EXPECT_EQ(Count(page, "line-height:4px"), 1u) << page;
    // The paragraph with "big" has to undo the small line height, and the one with "bigger" must
    // not undo it again. A loop that forgot to clear its state would write the reset twice.
    EXPECT_EQ(Count(page, "line-height:normal;"), 1u) << page;
    // A missing needle gives npos, the largest value, so this comparison means something only
    // together with the two counts above.
    EXPECT_LT(page.find("line-height:4px"), page.find("line-height:normal;"));
}

TEST_F(Paragraphs, EmptyDivisionAtPageStartIsRemoved) {
    // A page that is only a division with nothing in it is emptied when the
    // next paragraph begins, provided no paragraph record came between.
    for (bool paragraphBetween : {false, true}) {
        SCOPED_TRACE(paragraphBetween);
        xml_properties_info* ctx = Make("", "HTML");
        RichText rt;
        rt.pardef(PlainDef(1));
        if (paragraphBetween) rt.para();
        rt.pabref(1).text("x");
        FxChain& chain = Bind(ctx, rt);
        // Positions count from 0. Without the paragraph the stream is definition, reference, text;
        // with it the reference moves from 1 to 2. Either way rendering starts at the reference,
        // with the paragraph record, if there is one, just before it.
        ctx->current_record = chain.at(paragraphBetween ? 2 : 1);
        SetPage(ctx, "<div>");
        // The page text and the stack of closing tags must agree. The open division needs its
        // closing tag pushed, as if the loop had written it, or the next paragraph would have
        // nothing to close.
        PushXMLStack(ctx, "</div>");
        EXPECT_EQ(ProcessXMLRecords(ctx, 0, 0, 0, 0), 0);
        std::string page = Page(ctx);
        // rfind with position 0 looks at the start of the page only. The empty pair must still
        // stand there when a paragraph record came between, and must be gone when none did.
        EXPECT_EQ(page.rfind("<div></div>", 0) == 0, paragraphBetween) << page;
    }
}

TEST_F(Paragraphs, HiddenParagraphsAreSkippedWhole) {
    xml_properties_info* ctx = Make("", "HTML");
    RichText rt;
    rt.pardef(PlainDef(1)).pardef(PlainDef(2)).pardef(PlainDef(3, 3));
    rt.text("shown").para().pabref(2).text("hidden one").para().pabref(2).text("hidden two").para();
    rt.pabref(3).text("shown again").para();
    Bind(ctx, rt);
    ctx->render_flags_2 |= RF2_RESPECT_HIDDEN;
    // One entry covers both hidden paragraphs, since they refer to the same PABID 2. The flag set
    // above and this list are used together.
    ctx->hidden_pabids[0] = 2;
    ctx->hidden_pabid_count = 1;
    EXPECT_EQ(ProcessXMLRecords(ctx, 0, 0, 0, 0), 0);
    std::string page = Plain(Page(ctx));
    EXPECT_EQ(page.find("hidden"), std::string::npos) << page;
    EXPECT_NE(page.find("shown again"), std::string::npos) << page;
    // Skipping must stop at the next paragraph with another PABID, and that paragraph still has to
    // open its own element: the division comes from definition 3, directly before the text.
    EXPECT_NE(page.find("<div align='center'>shown again"), std::string::npos) << page;
}

// The index of definitions by PABID answers every lookup as the walks of
// the lists and the chain do: one stream with a merged PABID, a PABID
// defined again further on, lists and tables whose cells take definitions
// from far back, rendered with and without the index.
TEST_F(Paragraphs, IndexedLookupsAnswerAsTheWalks) {
    RichText rt;
    // Definitions 4 and 5 are alike (justify 3), as suits a pair of which 5 is mapped onto 4
    // further down.
    rt.pardef(PlainDef(1)).pardef(PlainDef(2, 1)).pardef(Bullet(3)).pardef(PlainDef(4, 3)).pardef(PlainDef(5, 3));
    rt.pardef(Numbered(6, 2880));
    // Each round refers to the same definitions from further along the chain, and the table cells
    // take 2 and 4 out of turn, so the lookups reach back over lists, tables and earlier rounds.
    for (int i = 0; i < 3; i++) {
        rt.pabref(1).text("a").para().pabref(2).text("b").para().pabref(3).text("c").para();
        rt.pabref(5).text("merged").para().pabref(6).text("n").para();
        rt.tableBegin().cell().pabref(2).text("x").cell().pabref(4).text("y").tableEnd();
    }
    // PABID 2 now has two definitions, with justify 1 before this point and 3 from here on. The
    // index is thus compared with the walks on both sides of the change.
    rt.pardef(PlainDef(2, 3)).pabref(2).text("b again").para();
    rt.tableBegin().cell().pabref(2).text("x again").tableEnd().pabref(1).text("end").para();
    for (const char* options : {"", "StandardFontTags=Yes", "MoveStylesInline=No"}) {
        SCOPED_TRACE(options);
        std::string pages[2];
        // Pass 0 renders by the walks and pass 1 with the index. Each gets a fresh context bound
        // to the same records, so the index is the only difference between the pages.
        for (int indexed = 0; indexed < 2; indexed++) {
            xml_properties_info* ctx = Make(options, "HTML");
            Bind(ctx, rt);
            /* 5 merged into 4, as the merge leaves them. */
            ctx->pabid_map_from = static_cast<WORD*>(OrvekAllocatePtr(session.get(), 1, "test", 4, TRUE));
            ctx->pabid_map_to = static_cast<WORD*>(OrvekAllocatePtr(session.get(), 1, "test", 4, TRUE));
            // Entries pair up by position: 4 maps to itself and 5 maps to 4. The surviving PABID
            // is listed too, which is why the count is 2 for a single merge.
            ctx->pabid_map_from[0] = ctx->pabid_map_to[0] = 4;
            ctx->pabid_map_from[1] = 5;
            ctx->pabid_map_to[1] = 4;
            ctx->pabid_map_count = 2;
            // Comes after the chain is bound and the map is filled, and before the loop makes its
            // first lookup.
            if (indexed) IndexParagraphDefinitions(ctx);
            EXPECT_EQ(ProcessXMLRecords(ctx, 0, 0, 0, 0), 0);
            pages[indexed] = Page(ctx);
        }
        EXPECT_EQ(pages[1], pages[0]);
        // Two pages that broke off early could still be equal. This text stands after the second
        // definition of 2, so finding it shows that the rendering got that far.
        EXPECT_NE(pages[0].find("b again"), std::string::npos) << pages[0];
    }
}

TEST_F(Paragraphs, EveryElementIsClosed) {
    // Whatever the form, the end of the stream leaves no element open.
    for (const char* options : {"", "StandardFontTags=Yes", "MoveStylesInline=Yes", "UsePTags=Yes"}) {
        SCOPED_TRACE(options);
        xml_properties_info* ctx = Make(options, "XHTML");
        RichText rt;
        rt.pardef(PlainDef(1, 3)).pardef(Bullet(2)).pardef(Numbered(3, 2880)).pardef(PlainDef(4, 1));
        rt.text("a").para().pabref(1).text("b").para().pabref(2).text("c").para().pabref(3).text("d").para();
        // No paragraph record follows the last text, so its element is still open when the records
        // run out and only the end of the stream can close it.
        rt.pabref(4).text("e");
        std::string page = Loop(ctx, rt);
        EXPECT_EQ(ctx->tag_stack, nullptr);
        // Opening and closing tags are compared with each other, not with fixed numbers, because
        // the forms need not write the same elements. A form that writes none of a kind passes
        // with 0 and 0.
        EXPECT_EQ(Count(page, "<ul"), Count(page, "</ul>")) << page;
        EXPECT_EQ(Count(page, "<ol"), Count(page, "</ol>")) << page;
        EXPECT_EQ(Count(page, "<li"), Count(page, "</li>")) << page;
        EXPECT_EQ(Count(page, "<div"), Count(page, "</div>")) << page;
    }
}

}  // namespace
}  // namespace tolvo::test
