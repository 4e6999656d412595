// The entry of the render loop: plain text, the note's unique id, the final
// flush of a partial table, the page check; and the list-nesting margins,
// the shared style texts and the CSS preload it relies on.
#include "base/bytes.h"
#include "render/cssrules.h"
#include "render/page.h"
#include "render_fixture.h"

namespace tolvo::test {
namespace {

// Builds small rich text streams by hand, hangs them on a rendering context and compares the text
// a render step leaves in the page buffer. Some tests go through PrepareXMLStream, whose mode and
// ended flag steer the loop; others call a single step such as the unique id, the list margins or
// the CSS preload. Steps that read records need Bind first, because it sets the context's current
// and last record. The chains stay in the fixture, so a record of one chain can also be rendered
// with another context.
class PageEntryTest : public RenderTest {
protected:
    // Keeps the chain in the fixture because the context only points into it. Each chain has its
    // own unique_ptr, so the returned reference stays good when later calls grow the vector.
    FxChain& Bind(xml_properties_info* ctx, const RichText& rt) {
        chains.push_back(std::make_unique<FxChain>(rt));
        ctx->current_record = chains.back()->first();
        ctx->last_record = chains.back()->last();
        return *chains.back();
    }
    STATUS Prepare(xml_properties_info* ctx, WORD mode, BOOL* ended) {
        return PrepareXMLStream(ctx, 0, 0, mode, ended);
    }
};

// A tab width of 3 turns the tab into a kbd element with three spaces, and the paragraph end
// becomes CR LF. The alternative text goes in square brackets and loses its parentheses and
// exclamation mark.
TEST_F(PageEntryTest, PlainTextKeepsTextTabsAndAltTexts) {
    xml_properties_info* ctx = Make("SupportRoundtrip=Yes", "Plain Text");
    ctx->tab_width = 3;
    ctx->loop.newline_on_paragraph = 1;
    RichText rt;
    rt.text("a\tb").para().graphic().altText("Hi (there)!").text("c");
    Bind(ctx, rt);
    BOOL ended = FALSE;
    EXPECT_EQ(Prepare(ctx, 0, &ended), 0);
    EXPECT_TRUE(ended);
    EXPECT_EQ(Page(ctx), "a<kbd class='VadavTab'>   </kbd>b\r\n[Hi there]c");
}

TEST_F(PageEntryTest, PlainTextStopsAtThePageEnd) {
    // 64 bytes of page against 100 characters of text, so the renderer has to stop part way and
    // still leave a terminated text.
    xml_properties_info* ctx = Make("", "Plain Text", 64);
    RichText rt;
    for (int i = 0; i < 10; i++) rt.text("0123456789");
    Bind(ctx, rt);
    EXPECT_EQ(RenderPlainTextRange(ctx), kNoMemory);
    EXPECT_LT(PageLength(ctx), 64u);
    EXPECT_EQ(ctx->page_buffer[63], '\0');
}

TEST_F(PageEntryTest, UniqueIDKeepsFileNameCharacters) {
    struct Case {
        const char* options;
        const char* id; /* null: the 32-digit universal id */
    };
    // Text up to the last forward slash is dropped, and so are backslashes and the colon, which is
    // why the second case keeps all its letters. When nothing usable is left, as with ../.., the
    // universal id is taken. The long case has 70 characters and is cut to 63, ending in g23. The
    // formula gives dir/fromformula, which is then cut at the slash like a plain option.
    const Case cases[] = {
        {"UniqueIDCalculated=x/y/name7", "name7"},
        {"UniqueIDCalculated=C:\\docs\\part\\", "Cdocspart"},
        {"UniqueIDCalculated=../..", nullptr},
        {"UniqueIDCalculated=a234567890b234567890c234567890d234567890e234567890f234567890g234567890",
         "a234567890b234567890c234567890d234567890e234567890f234567890g23"},
        {"UniqueIDFormula='\"dir/\"+\"fromformula\"'", "fromformula"},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        xml_properties_info* ctx = Make(c.options);
        ctx->attachment_handling = 2;
        CalculateUniqueID(ctx);
        if (c.id) {
            EXPECT_STREQ(ctx->unique_id, c.id);
        } else {
            EXPECT_EQ(strlen(ctx->unique_id), 32u) << ctx->unique_id;
            EXPECT_EQ(strspn(ctx->unique_id, "0123456789ABCDEF"), 32u) << ctx->unique_id;
        }
    }
    // With attachment handling 1 instead of 2 the given name is not used and the 32-digit id comes
    // back.
    xml_properties_info* memory = Make("UniqueIDCalculated=name7");
    memory->attachment_handling = 1;
    CalculateUniqueID(memory);
    EXPECT_EQ(strlen(memory->unique_id), 32u);
}

TEST_F(PageEntryTest, PartialTablesCloseOnceAtTheFinalFlush) {
    xml_properties_info* last = Make("");
    SetPage(last, "<table><tr><td>x</td>");
    // No stream is bound here, so mode 2 has just the owed ends to write: row, then table, then
    // the pending text.
    last->loop.table_left_open = last->loop.row_left_open = 1;
    last->pending_close_text = "</font>";
    BOOL ended = FALSE;
    EXPECT_EQ(Prepare(last, 2, &ended), 0);
    EXPECT_TRUE(ended);
    EXPECT_EQ(Page(last), "<table><tr><td>x</td></tr></table></font>");

    xml_properties_info* next = Make("Generation=Fragment");
    RichText rt;
    rt.text("more");
    Bind(next, rt);
    SetPage(next, "<table><tr><td>x</td></tr></table>");
    // The table was closed on the page but is still marked open and more text is to come, so its
    // end tag must be gone afterwards.
    next->loop.table_left_open = 1;
    EXPECT_EQ(Prepare(next, 0, &ended), 0);
    EXPECT_FALSE(ended);
    EXPECT_EQ(Page(next).find("</table>"), std::string::npos) << Page(next);
}

TEST_F(PageEntryTest, AFullPageWithoutEventStopsTheLoop) {
    xml_properties_info* ctx = Make("Generation=Fragment", "HTML", 1000);
    RichText rt;
    rt.text("x");
    Bind(ctx, rt);
    // 400 of the 1000 bytes are still free and the stream holds one character, yet the loop must
    // report a full page and set ended, so a caller waiting for ended stops.
    SetPage(ctx, std::string(600, 'a'));
    ctx->event_chunk_size = 0;
    BOOL ended = FALSE;
    EXPECT_EQ(Prepare(ctx, 0, &ended), kNoMemory);
    EXPECT_TRUE(ended);
}

TEST_F(PageEntryTest, NestedListsGetTheirIndentAsMargin) {
    xml_properties_info* ctx = Make("");
    RichText rt;
    // Margins are in twips, 1440 to the inch. The second list lies 2160 - 1440 = 720 further in
    // than the first, hence the 0.50in below.
    rt.pardef({.id = 1, .leftMargin = 1440, .flags = 0x0400})
        .pardef({.id = 2, .leftMargin = 2160, .firstLineLeftMargin = 2160, .flags = 0x0400});
    rt.pabref(1).text("one").para().pabref(2).text("two");
    FxChain& chain = Bind(ctx, rt);
    // Index 5 skips two definitions and the reference, text and paragraph end of the first item;
    // the assert guards this count before the record is used.
    record_storage* second = chain.at(5);
    ASSERT_EQ(second->record_type, SIG_CD_PABREFERENCE);
    EXPECT_EQ(HandleSpecialListNesting(ctx, second, nullptr), 0);
    EXPECT_EQ(Page(ctx), " style=\"margin-top:0;margin-bottom:0;padding-left: 0.00in; margin-left: 0.50in; \"");

    // A first line hanging a quarter inch: that much of the margin becomes
    // the padding the marker sits in, the text's edge stays.
    xml_properties_info* hanging = Make("");
    RichText hung;
    // The first line starts at 1800, so 2160 - 1800 = 360 twips become 0.25in of padding, and 720
    // - 360 leave 0.25in of margin.
    hung.pardef({.id = 1, .leftMargin = 1440, .flags = 0x0400})
        .pardef({.id = 2, .leftMargin = 2160, .firstLineLeftMargin = 1800, .flags = 0x0400});
    hung.pabref(1).text("one").para().pabref(2).text("two");
    FxChain& hungChain = Bind(hanging, hung);
    EXPECT_EQ(HandleSpecialListNesting(hanging, hungChain.at(5), nullptr), 0);
    EXPECT_EQ(Page(hanging), " style=\"margin-top:0;margin-bottom:0;padding-left: 0.25in; margin-left: 0.25in; \"");

    xml_properties_info* typed = Make("");
    RichText circle;
    circle.pardef({.id = 1, .flags = 0x0400, .flags2 = 0x2000 | 0x0004, .extension = 12,
                   .ext = {1800, 0, 1440, 0, 0, 100, 0, 0}})
        .pabref(1)
        .text("one");
    FxChain& c2 = Bind(typed, circle);
    SetPage(typed, "");
    // Puts an already opened style attribute in the buffer, 11 characters and the NUL. The type
    // attribute has to be inserted in front of it, and the style stays open, without the closing
    // quote of the cases above.
    memcpy(typed->page_buffer, "<ul style=\"", 12);
    EXPECT_EQ(HandleSpecialListNesting(typed, c2.at(1), nullptr), 0);
    EXPECT_EQ(Page(typed), "<ul type=\"circle\" style=\"margin-top:0;margin-bottom:0;padding-left: 0.00in; "
                           "margin-left: 0.25in; ");

    xml_properties_info* styled = Make("");
    // A style that already sets padding and margin leaves nothing to add: success, and an empty
    // page.
    EXPECT_EQ(HandleSpecialListNesting(styled, second, "padding-left:1px;margin-left:2px"), 0);
    EXPECT_EQ(Page(styled), "");
    EXPECT_EQ(HandleSpecialListNesting(styled, chain.at(2), nullptr), 0);
    // Without the 0x0400 flag of the list definitions above, the paragraph is no list item and the
    // call answers kNotFound.
    RichText plain;
    plain.pardef({.id = 1}).pabref(1);
    EXPECT_EQ(HandleSpecialListNesting(styled, Bind(styled, plain).at(1), nullptr), kNotFound);
}

TEST_F(PageEntryTest, SharedStyleTextsUpToTheirLimit) {
    xml_properties_info* ctx = Make("");
    const char* first = FindSharedPabdef(ctx, "margin-left: 1.00in; ");
    EXPECT_EQ(FindSharedPabdef(ctx, "margin-left: 1.00in; "), first);
    // The first text takes one place, so starting at 1 fills the table exactly. After that a new
    // text gets an empty string, while a stored one still gives back the same pointer.
    for (int i = 1; i < RENDER_SHARED_PAB_TEXTS; i++) FindSharedPabdef(ctx, std::to_string(i).c_str());
    EXPECT_STREQ(FindSharedPabdef(ctx, "one too many"), "");
    EXPECT_EQ(FindSharedPabdef(ctx, "margin-left: 1.00in; "), first);
    ReleaseSharedPabdefs(ctx);
    EXPECT_EQ(ctx->loop.shared_pab_count, 0);
}

TEST_F(PageEntryTest, NamedStylesBecomeCSSRules) {
    xml_properties_info* ctx = Make("");
    // Style-name records: switch byte 4, definition id 8, name from 10, font 48.
    auto style = [](const char* name, WORD pabid, BYTE withFont, FONTID font) {
        std::vector<char> bytes(60, 0);
        bytes[0] = (char)0xA6;
        bytes[1] = 60;
        bytes[4] = (char)withFont;
        StoreU16(bytes.data() + 8, pabid);
        memcpy(bytes.data() + 10, name, strlen(name));
        StoreU32(bytes.data() + 48, font);
        return bytes;
    };
    std::vector<std::vector<char>> data = {style("p.intro", 3, 1, Font(FONT_FACE_SWISS, 10, 0, 2)),
                                           style("[skip]", 4, 0, 0), style(".note", 5, 0, 0), style("h2", 6, 0, 0)};
    // Sized once, since the links below are addresses of elements and a growing vector would move
    // them. The data vector must live as long, as each node points into it.
    std::vector<record_storage> nodes(data.size());
    for (size_t i = 0; i < nodes.size(); i++) {
        nodes[i].record_type = SIG_CD_STYLENAME;
        nodes[i].record_length = 60;
        nodes[i].data = data[i].data();
        nodes[i].sequence = DWORD(i + 1);
        if (i) nodes[i].prev = &nodes[i - 1], nodes[i - 1].next = &nodes[i];
    }
    ctx->current_record = &nodes[0];
    ctx->last_record = &nodes.back();
    EXPECT_EQ(PreLoadCSSFromXMLStream(ctx), 0);
    ASSERT_NE(ctx->css_rules, nullptr);
    // The four names give three rules, as the bracketed one is left out. The part after the dot in
    // p.intro is kept as an attribute value of the selector.
    int rules = 0;
    bool intro = false;
    for (_CSSRules* r = ctx->css_rules->others; r; r = r->next) {
        rules++;
        if (r->pabid == 3) {
            intro = true;
            EXPECT_STREQ(r->selector->name, "p");
            // Red sits in the low byte here: colour 2, which a page shows as #ff0000, reads
            // 0x0000FF.
            EXPECT_EQ(r->color, 0x0000FFu);
            ASSERT_NE(r->selector->attribs, nullptr);
            EXPECT_STREQ(r->selector->attribs->value, "intro");
        }
    }
    EXPECT_EQ(rules, 3);
    EXPECT_TRUE(intro);
    // The nodes end with this test body, so the context must not keep pointing at them.
    ctx->current_record = ctx->last_record = nullptr;
}

}  // namespace
}  // namespace tolvo::test

namespace tolvo::test {
namespace {

TEST_F(PageEntryTest, SiblingsNestWhereTheFirstOfThemDoes) {
    xml_properties_info* ctx = Make("");
    RichText rt;
    rt.pardef({.id = 1, .leftMargin = 1440, .flags = 0x0400})
        .pardef({.id = 2, .leftMargin = 2160, .firstLineLeftMargin = 2160, .flags = 0x0400})
        .pardef({.id = 3, .leftMargin = 3600, .firstLineLeftMargin = 3600, .flags = 0x0400});
    // Each item is measured from the list around it, not from its neighbour: id 3 gives (3600 -
    // 2160) / 1440 = 1.00in, and the second id 2 in a row gives 0.50in again, not zero.
    for (WORD id : {1, 2, 2, 3, 2, 1, 2}) rt.pabref(id).text("item").para();
    FxChain& chain = Bind(ctx, rt);
    std::vector<std::string> margins;
    for (size_t i = 0; i < chain.size(); i++) {
        record_storage* r = chain.at(i);
        if (r->record_type != SIG_CD_PABREFERENCE) continue;
        SetPage(ctx, "");
        EXPECT_EQ(HandleSpecialListNesting(ctx, r, nullptr), 0);
        std::string page = Page(ctx);
        size_t at = page.find("margin-left: ");
        // 13 is the length of the searched text; the six characters after it are the value, such
        // as 0.25in.
        margins.push_back(at == std::string::npos ? "" : page.substr(at + 13, 6));
    }
    EXPECT_EQ(margins, (std::vector<std::string>{"0.25in", "0.50in", "0.50in", "1.00in", "0.50in", "0.25in",
                                                 "0.50in"}));
}

}  // namespace
}  // namespace tolvo::test
