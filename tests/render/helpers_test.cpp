// The renderer's small helpers: paragraph definitions and table cells on
// fixture chains, colours, formulas rewritten for rendering, the output
// writers, the entity tables and the CSS rule store.
#include <vadav/formula.h>

#include "base/bytes.h"
#include "base/handles.h"
#include "records/chunkproc.h"
#include "records/transforms.h"
#include "render_fixture.h"

namespace tolvo::test {
namespace {

using Helpers = RenderTest;

TEST_F(Helpers, AlignmentComesFromTheLatestDefinitionBeforeTheRecord) {
    RichText rt;
    rt.pardef({.id = 1, .justify = 3})
        .pabref(1)
        .text("a")
        .pardef({.id = 1, .justify = 1})
        .pardef({.id = 2, .justify = 2});
    FxChain chain(rt);
    xml_properties_info* ctx = Make("");
    // The three paragraph definitions in chain order: PABID 1 centred at record 0, PABID 1 again
    // right-aligned at record 3, and PABID 2 at record 4. The array is local and only lent to the
    // context, which is why pab_nodes is cleared at the end.
    record_storage* nodes[3] = {chain.at(0), chain.at(3), chain.at(4)};
    ctx->pab_nodes = nodes;
    ctx->pab_node_count = 3;
    // Only the definition at record 0 comes before record 2, so PABID 1 is centred here. Seen from
    // record 4 the one at record 3 is the latest, and the answer turns to right.
    ctx->current_record = chain.at(2);
    EXPECT_STREQ(AlignUsingPABID(ctx, 1, 0), " align='center'");
    ctx->current_record = chain.at(4);
    EXPECT_STREQ(AlignUsingPABID(ctx, 1, 0), " align='right'");
    EXPECT_STREQ(AlignUsingPABID(ctx, 2, 0), "");  // block-justified
    // PABID 9 has no definition. With 1 as the last argument the answer is then an explicit left
    // alignment.
    EXPECT_STREQ(AlignUsingPABID(ctx, 9, 1), " align='left'");
    ctx->pab_nodes = nullptr;
}

// The list definitions a page keeps: each record once, in the order first
// added, the first of a PABID answering for it, and nothing past the list's
// size (where a record already in it is still found and a new one dropped).
TEST_F(Helpers, IndentListKeepsEachDefinitionOnceInOrderUpToItsSize) {
    // Eight more definitions than the list has room for, so the second half of the test can
    // overfill it.
    constexpr int kIds = RENDER_INDENT_SLOTS + 8;
    RichText rt;
    for (int id = 1; id <= kIds; ++id) rt.pardef({.id = WORD(id), .flags = PABFLAG_BULLET});
    rt.pardef({.id = 3, .flags = PABFLAG_NUMBEREDLIST});  // a later definition of a listed PABID
    FxChain chain(rt);
    // PABIDs start at 1 and chain positions at 0. The extra definition of PABID 3 follows them
    // all, at position kIds.
    auto def = [&](int id) { return chain.at(id - 1); };
    record_storage* later3 = chain.at(kIds);
    xml_properties_info* ctx = Make("");
    record_storage** list = ctx->loop.indent_list;

    struct Step {
        record_storage* add;
        std::vector<record_storage*> expected;
    };
    // Each row gives the whole list after its add. Adding def(5) again changes nothing, while
    // later3 gets a place of its own although it shares PABID 3 with def(3): records are told
    // apart by address, not by PABID.
    const Step steps[] = {
        {def(5), {def(5)}},
        {def(3), {def(5), def(3)}},
        {later3, {def(5), def(3), later3}},
        {def(5), {def(5), def(3), later3}},
        {later3, {def(5), def(3), later3}},
        {def(3), {def(5), def(3), later3}},
        {def(1), {def(5), def(3), later3, def(1)}},
    };
    for (const Step& step : steps) {
        AddToIndentList(ctx, step.add);
        std::vector<record_storage*> have;
        // The list ends at its first null entry or, when full, at its size, so both have to be
        // tested.
        for (int i = 0; i < RENDER_INDENT_SLOTS && list[i]; ++i) have.push_back(list[i]);
        EXPECT_EQ(have, step.expected);
    }
    EXPECT_EQ(IndentList(ctx, 3), def(3));
    EXPECT_EQ(UnorderedList(ctx, 3), def(3));
    // The first definition listed for PABID 3 has the bullet flag, so the answer is null: the
    // search does not go on to later3, which is numbered.
    EXPECT_EQ(OrderedList(ctx, 3), nullptr);

    for (int id = 1; id <= kIds; ++id) AddToIndentList(ctx, def(id));
    AddToIndentList(ctx, later3);
    AddToIndentList(ctx, def(5));
    // After the four entries above come 2, 4 and then 6 on until the list is full.
    int count = 0;
    while (count < RENDER_INDENT_SLOTS && list[count]) ++count;
    EXPECT_EQ(count, RENDER_INDENT_SLOTS);
    // Four entries plus PABIDs 2 and 4 leave RENDER_INDENT_SLOTS - 6 places for 6 and up. With 16
    // slots, for example, these are 10 places, 6 to 15, so 15 is the last kept and 16 is dropped.
    const int lastKept = 6 + (RENDER_INDENT_SLOTS - 4 - 2) - 1;
    EXPECT_EQ(list[RENDER_INDENT_SLOTS - 1], def(lastKept));
    EXPECT_EQ(IndentList(ctx, WORD(lastKept)), def(lastKept));
    EXPECT_EQ(IndentList(ctx, WORD(lastKept + 1)), nullptr);
    EXPECT_EQ(IndentList(ctx, 5), def(5));
    for (int i = 0; i < RENDER_INDENT_SLOTS; ++i)
        for (int j = i + 1; j < RENDER_INDENT_SLOTS; ++j) ASSERT_NE(list[i], list[j]) << i << " " << j;
}

// The common closing tags have a bit each, so the stack answers for them at
// once; any other text (another case, a prefix, a longer tag) has none and
// is still found on the stack by walking it.
TEST_F(Helpers, TagStackKnowsTheCommonClosingTagsExactly) {
    const char* known[] = {"</a>",     "</abbr>", "</b>",      "</body>",   "</button>", "</div>",
                           "</em>",    "</font>", "</i>",      "</li>",     "</ol>",     "</p>",
                           "</s>",     "</span>", "</strike>", "</strong>", "</sub>",    "</sup>",
                           "</table>", "</td>",   "</th>",     "</tr>",     "</u>",      "</ul>"};
    DWORD seen = 0;
    for (const char* tag : known) {
        const DWORD bit = XMLStackTagBit(tag);
        EXPECT_NE(bit, 0u) << tag;
        // A value and itself less one share no bit only when at most one bit is set; with the
        // check above that means exactly one. Or-ing the bits into seen then shows that no two
        // tags share one.
        EXPECT_EQ(bit & (bit - 1), 0u) << tag;
        EXPECT_EQ(seen & bit, 0u) << tag;
        seen |= bit;
    }
    // Near misses: a letter short, a letter too many, another case, an opening tag, the empty
    // string. A bit given to one of these would make the stack claim a tag that is not on it.
    const char* others[] = {"</su>",    "</supx>",  "</table", "</tables>", "</B>",    "</Sub>",
                            "</x>",     "</h1>",    "<b>",     "</",        "",        "</strongx>",
                            "</butto>", "</bodyy>", "</ab>",   "</spa>",    "</thead>"};
    for (const char* tag : others) EXPECT_EQ(XMLStackTagBit(tag), 0u) << tag;

    xml_properties_info* ctx = Make("");
    PushXMLStack(ctx, "</sup>");
    // This tag has no bit, so finding it relies on the walk, while its neighbours can be answered
    // from their bits.
    PushXMLStack(ctx, "</h1>");
    PushXMLStack(ctx, "</td>");
    for (const char* tag : {"</sup>", "</h1>", "</td>"}) EXPECT_TRUE(TagOnXMLStack(ctx, tag, 0)) << tag;
    for (const char* tag : {"</sub>", "</h2>", "</th>", "</Sup>"})
        EXPECT_FALSE(TagOnXMLStack(ctx, tag, 0)) << tag;
    EXPECT_TRUE(TagBitsOnXMLStack(ctx, XMLStackTagBit("</sup>")));
    EXPECT_FALSE(TagBitsOnXMLStack(ctx, XMLStackTagBit("</sub>")));

    // A literal's bit, worked out where the writer is compiled, is the one
    // asked at run time, and tags pushed from text pop by literals.
    EXPECT_EQ(XMLStackTagBitOf("</span>"), XMLStackTagBit(std::string("</span>").c_str()));
    EXPECT_EQ(XMLStackTagBitOf("</strike>"), XMLStackTagBit(std::string("</strike>").c_str()));
    EXPECT_EQ(XMLStackTagBitOf("</h1>"), 0u);
    EXPECT_EQ(XMLStackTagBitOf("</Sup>"), 0u);
    // Named strings that live to the end of the test, so their text stays valid while it may be on
    // the stack. Their addresses also differ from those of the literals used below, so tags must
    // be matched by content.
    const std::string li = "</li>", h2 = "</h2>";
    PushXMLStack(ctx, li.c_str());
    PushXMLStack(ctx, h2.c_str());
    // From the top the stack is now </h2>, </li>, </td>, </h1>, </sup>. Going down, </li> is met
    // before </td>, and not the other way round.
    EXPECT_TRUE(TagOnXMLStackBefore(ctx, "</li>", "</td>", nullptr, nullptr));
    EXPECT_FALSE(TagOnXMLStackBefore(ctx, "</td>", "</li>", nullptr, nullptr));
    // Popping </li> also takes off the </h2> above it, and </td> below stays.
    EXPECT_TRUE(PopXMLStack(ctx, "</li>", 0, 1, 0, 0, 0));
    EXPECT_TRUE(TagOnXMLStack(ctx, "</td>", 1));
    EXPECT_FALSE(TagOnXMLStack(ctx, "</h2>", 0));
}

TEST_F(Helpers, MergedDefinitionsLendTheirReferencesTheFirstOnesAlignment) {
    for (const char* options : {"", "RespectHiddenFormulas=Yes"}) {
        SCOPED_TRACE(options);
        RichText rt;
        // PABIDs 5 and 9 are both centred and differ only in the hide flag of 9; PABID 12 has
        // another alignment. So 9 can join 5 when hide flags are ignored, and 12 stays apart in
        // both runs.
        rt.pardef({.id = 5, .justify = 3}).pabref(5).text("a");
        rt.pardef({.id = 9, .justify = 3, .flags = PABFLAG_HIDE_PR}).pabref(9).text("b");
        rt.pardef({.id = 12, .justify = 1}).pabref(12).text("c");
        FxChain chain(rt);
        body_context body{};
        body.first_node = chain.at(0);
        auto state = std::make_unique<chunkproc_info>();
        state->session = session.get();
        state->chain = &body;
        xml_properties_info* ctx = Make(options);
        // RenderPabLists ties lists to the context, so what the merge does through them is read
        // back from ctx below.
        pab_render_lists lists{};
        ASSERT_TRUE(RenderPabLists(ctx, &lists));
        ASSERT_EQ(ConsolidateParagraphForXML(state.get(), &lists), 0);
        const bool merged = !*options;  // the hide bits keep 9 apart when respected
        EXPECT_EQ(ConvertPABIDToMapping(ctx, 9), merged ? 5 : 9);
        // The reference record itself is rewritten: its PABID, two bytes into the data, becomes 5
        // after a merge. Code that reads the record then needs no mapping.
        EXPECT_EQ(LoadU16(chain.at(4)->data + 2), merged ? 5 : 9);
        // The merge redirects references but takes no definition off the list, so the count is 3
        // in both runs.
        EXPECT_EQ(ctx->pab_node_count, 3);
        ctx->current_record = chain.at(5);
        // The PABID is taken from the record, so this asks for 5 in one run and 9 in the other,
        // and both must come out centred.
        EXPECT_STREQ(AlignUsingPABID(ctx, LoadU16(chain.at(4)->data + 2), 0), " align='center'");
        ctx->current_record = chain.at(8);
        EXPECT_STREQ(AlignUsingPABID(ctx, 12, 0), " align='right'");
    }
}

TEST_F(Helpers, FontSizesAndMaps) {
    xml_properties_info* ctx = Make("");
    // Pairs of point size and the HTML size expected for it with the default font table.
    const WORD points[][2] = {{8, 1}, {9, 2}, {12, 3}, {24, 6}, {36, 7}};
    for (auto& p : points) EXPECT_EQ(HTMLSizeFromPointSize(ctx, p[0]), p[1]) << p[0];
    // Font1=10 makes 10 points the first step, so that size now gives 1.
    EXPECT_EQ(HTMLSizeFromPointSize(Make("StandardFontTags=Yes Font1=10"), 10), 1);
    EXPECT_EQ(ConvertPABIDToMapping(ctx, 5), 5);
    // Starts at a value that cannot be right, so the 0 found below must have been written by the
    // call. The index is optional, as the call with null shows.
    WORD index = 99;
    ctx->hide_formula_pabids[0] = 4;
    ctx->hide_formula_count = 1;
    EXPECT_TRUE(PABIDHasHideFormula(ctx, 4, &index));
    EXPECT_EQ(index, 0);
    EXPECT_TRUE(PABIDHasHideFormula(ctx, 4, nullptr));
}

TEST_F(Helpers, BlankParagraphRests) {
    RichText rt;
    rt.pabref(1).text("  \t").para().pabref(1).text(" ").graphic().para();
    FxChain chain(rt);
    // Records 0 to 2 are the first paragraph, which holds only two spaces and a tab. The graphic
    // further on must not count, so the look ahead has to stop at the paragraph's end. From record
    // 3 the graphic comes before that end and the answer is false.
    EXPECT_TRUE(OnlySpacesAndTabsToEndOfParagraph(chain.at(0)));
    EXPECT_FALSE(OnlySpacesAndTabsToEndOfParagraph(chain.at(3)));
}

TEST_F(Helpers, TableCellsSkipNestedTables) {
    RichText rt;
    rt.tableBegin()
        .cell()
        .text("a")
        .tableBegin()
        .cell()
        .text("in")
        .cell()
        .tableEnd()
        .cell()
        .text("b")
        .tableEnd();
    FxChain chain(rt);
    xml_properties_info* ctx = Make("");
    record_storage* first = chain.at(1);
    ASSERT_EQ(first->record_type, SIG_CD_TABLECELL);
    // The outer cells are records 1 and 8. Records 4 and 6 are cells of the table nested in the
    // first one and must be passed over, going forward here and backward below.
    record_storage* second = FindNextTableCell(ctx, first);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->record_type, SIG_CD_TABLECELL);
    EXPECT_EQ(second, chain.at(8));
    // After the last cell the search gives the table's end record and not null, so a caller tells
    // the two apart by record type.
    record_storage* end = FindNextTableCell(ctx, second);
    EXPECT_EQ(end->record_type, SIG_CD_TABLEEND);
    EXPECT_EQ(FindEndOfTable(ctx, end), end);
    EXPECT_EQ(FindPreviousTableCell(ctx, second, 0), first);
    EXPECT_TRUE(
        AdjacentTableCellMatches(ctx, first, 0x000F, 3, nullptr, 0));  // column 0 has no left neighbour
}

TEST_F(Helpers, HiddenTablesArePassed) {
    RichText rt;
    rt.tableBegin().cell().pabref(2).text("x").tableEnd().pabref(1).text("after");
    FxChain chain(rt);
    xml_properties_info* ctx = Make("");
    record_storage* at = chain.at(0);
    ctx->current_record = at;
    // PABID 2 is the only paragraph inside the table, so hiding it hides all the content.
    ctx->hidden_pabids[0] = 2;
    ctx->hidden_pabid_count = 1;
    EXPECT_FALSE(TableAllHidden(ctx, &at));  // RespectHiddenFormulas off
    EXPECT_EQ(at, chain.at(0));
    // The bit that makes the renderer respect hidden paragraphs; without it the same table was not
    // passed.
    ctx->render_flags_2 |= 0x2000;
    EXPECT_TRUE(TableAllHidden(ctx, &at));
    // On success at moves to the record after the table's end, number 5 here. On failure it stays
    // where it was, so it is set back before the next try.
    EXPECT_EQ(at, chain.at(5));
    at = chain.at(0);
    ctx->hidden_pabid_count = 0;
    EXPECT_FALSE(TableAllHidden(ctx, &at));
}

TEST_F(Helpers, Colours) {
    // White against black gives 256 and equal colours give 1, so thresholds from the WCAG contrast
    // scale, which ends at 21, do not fit these values.
    EXPECT_DOUBLE_EQ(ContrastRGB(0xFFFFFF, 0), 256.0);
    EXPECT_DOUBLE_EQ(ContrastRGB(0x123456, 0x123456), 1.0);
    // Red is in the lowest byte and blue in the highest, the Windows COLORREF order: 0x0000FF is
    // red and 0xFF0000 is blue.
    EXPECT_TRUE(ReddishColorRGB(0x0000FF));
    EXPECT_FALSE(ReddishColorRGB(0x0060A0));
    EXPECT_TRUE(BluishColorRGB(0xFF0000));
    // With both flags set, no colour wins over system colour: the text is the colour passed in
    // with an alpha of 0. The stored 1, 2, 3 appear in neither this result nor the next.
    COLOR_VALUE none{COLOR_VALUE_FLAGS_NOCOLOR | COLOR_VALUE_FLAGS_SYSTEMCOLOR, 1, 2, 3, 0};
    char text[24];
    GenerateRGBstrFromCV(&none, text, 1, 0xFFFFFF);
    EXPECT_STREQ(text, "rgba(255,255,255,0)");
    COLOR_VALUE system{COLOR_VALUE_FLAGS_SYSTEMCOLOR, 1, 2, 3, 0};
    GenerateRGBstrFromCV(&system, text, 1, 0);
    EXPECT_STREQ(text, "rgb(240,240,240)");
}

std::string Revised(const char* formula, DWORD mask, const char* field = nullptr) {
    ScopedMemory handle;
    WORD length = 0;
    STATUS error = 0;
    WORD a = 0, b = 0, c = 0, d = 0;
    EXPECT_EQ(NSFFormulaCompile(nullptr, 0, formula, (WORD)strlen(formula), handle.Out(), &length, &error, &a,
                                &b, &c, &d),
              0);
    // Much larger than the compiled formula, because revising happens in this buffer and can
    // lengthen the formula. The full size is passed along as the limit.
    std::vector<char> buffer(65341);
    {
        LockedBlock locked(handle.get());
        memcpy(buffer.data(), locked.get(), length);
    }
    DWORD revised = ReviseCompiledFormula(field, mask, FALSE, buffer.data(), length, (DWORD)buffer.size());
    ScopedMemory text;
    WORD textLength = 0;
    EXPECT_EQ(NSFFormulaDecompile(buffer.data(), FALSE, text.Out(), &textLength), 0);
    LockedBlock locked(text.get());
    (void)revised;
    return std::string(locked.as<char>(), textLength);
}

TEST_F(Helpers, FormulasRewrittenForRendering) {
    EXPECT_EQ(Revised("@IsNewDoc", Make("FormulaTrue=new")->formula_true_mask), "@Yes");
    EXPECT_EQ(Revised("@IsNewDoc", 0), "@IsNewDoc");  // no FormulaTrue=: untouched
    std::string all = Revised(
        "@IsNewDoc:@IsDocBeingLoaded:@IsDocBeingRecalculated:@IsDocBeingMailed:@IsDocBeingSaved:@"
        "IsDocBeingEdited",
        Make("FormulaTrue=none")->formula_true_mask);
    // Only the functions are replaced; the list operators between them come through unchanged.
    EXPECT_EQ(all, "@No:@No:@No:@No:@No:@No");
    EXPECT_EQ(Revised("@IsDocBeingEdited", 0x21), "@Yes");
    // @ThisName grows the text by the field's name.
    const std::string name(200, 'F');
    // The result is 202 characters, the 200 of the name and two quotes, so what follows the
    // function in the buffer has to make room.
    EXPECT_EQ(Revised("@ThisName", 0x81, name.c_str()), "\"" + name + "\"");
}

TEST_F(Helpers, Writers) {
    const BYTE euro[] = {0xE2, 0x82, 0xAC};
    // The three bytes carry 0x2, 0x02 and 0x2C, which join as 0x2000 + 0x80 + 0x2C = 0x20AC. With
    // the last byte cut off the sequence is incomplete and gives 0.
    EXPECT_EQ(u8_toucs(euro, 3), 0x20ACu);
    EXPECT_EQ(u8_toucs(euro, 2), 0u);
    // A lead byte of 0xF8 would announce five bytes, a length UTF-8 does not have. It decodes to 0
    // and is written as a question mark.
    const BYTE six[] = {0xF8, 0x88, 0x80, 0x80, 0x80};
    EXPECT_EQ(u8_toucs(six, 5), 0u);
    char out[16];
    EXPECT_EQ(std::string(out, OutputUTFCharacter(six, 5, out)), "?");
    EXPECT_EQ(std::string(out, OutputUTFCharacter((const BYTE*)"A", 1, out)), "&#65;");

    // A two-byte count of 2, low byte first, then two references of 16 bytes holding 1 to 32.
    Bytes list = {2, 0};
    for (int i = 0; i < 32; i++) list.push_back((uint8_t)(i + 1));
    char refs[128];
    // 32 hex digits for each reference plus the two-character separator make 66. Each group of
    // eight bytes is written last byte first, so 01 to 08 read 0807060504030201.
    EXPECT_EQ(ExtractNoteRefList(list.data(), (DWORD)list.size(), refs, sizeof refs, "; "), 66);
    EXPECT_EQ(std::string(refs).substr(0, 32), "0807060504030201100F0E0D0C0B0A09");
    EXPECT_EQ(std::string(refs).find("; "), 32u);
    Bytes empty = {0, 0};
    EXPECT_EQ(ExtractNoteRefList(empty.data(), 2, refs, sizeof refs, nullptr), 0);
    EXPECT_STREQ(refs, "");

    xml_properties_info* ctx = Make("", "XHTML");
    EXPECT_EQ(AddBRElement(ctx, 0, 0), 0);
    // A pending clear neither changes the break written by this call nor is used up by it, as the
    // last check shows.
    ctx->clear_pending = 1;
    EXPECT_EQ(AddBRElement(ctx, 0, 0), 0);
    EXPECT_EQ(Page(ctx), "<br /><br />");
    EXPECT_TRUE(ctx->clear_pending);
}

TEST_F(Helpers, LongAutomaticLinksAreClosed) {
    xml_properties_info* ctx = Make("");
    SetPage(ctx, "<a href=\"");
    // Marks where the address will begin, so it is taken before the address is appended.
    // FinishOutTextURL uses the text from here on as the link's text too.
    ctx->auto_url_text = ctx->page_buffer + ctx->out.cursor[2];
    // Over 600 characters, with an ampersand that is already escaped: the copy used as link text
    // must be whole and must not be escaped a second time.
    const std::string address = "http://example.com/" + std::string(600, 'x') + "?a=1&amp;b=2";
    strcat_shift(&ctx->out, 3, address.c_str());
    EXPECT_EQ(FinishOutTextURL(ctx), 0);
    EXPECT_EQ(Page(ctx), "<a href=\"" + address + "\">" + address + "</a>");
    EXPECT_EQ(ctx->auto_url_text, nullptr);
}

TEST_F(Helpers, BorderText) {
    BYTE border[50] = {0};
    border[8] = 1;  // solid
    // The four widths are at offsets 10, 12, 14 and 16, one for each side. All are 1, which
    // CSS3=no writes as a single value and the default as four.
    for (int side = 0; side < 4; side++) border[10 + 2 * side] = 1;
    xml_properties_info* ctx = Make("CSS3=no");
    CalculateXMLBorderString(border, sizeof border, ctx);
    EXPECT_STREQ(ctx->out.style, " border-style:solid;border-width:1px;");
    ctx = Make("");
    CalculateXMLBorderString(border, sizeof border, ctx);
    EXPECT_STREQ(ctx->out.style, " border-style:solid;border-width: 1px 1px 1px 1px;");
}

TEST_F(Helpers, EntitiesAndSymbols) {
    char numeric[ENTITY_NUMERIC_SIZE];
    const BYTE bullet[] = {0x07}, copy[] = {0xB8}, euro[] = {0x14, 0x20, 0xAC}, alpha[] = {0x02, 0xA4};
    EXPECT_STREQ(lookupExtended(nullptr, bullet, 1, numeric), "bull");
    EXPECT_STREQ(numeric, "#8226");
    EXPECT_STREQ(lookupExtended(nullptr, copy, 1, numeric), "copy");
    EXPECT_STREQ(numeric, "#169");
    EXPECT_STREQ(lookupExtended(nullptr, euro, 3, numeric), "euro");
    EXPECT_STREQ(lookupExtended(nullptr, alpha, 2, nullptr), "Alpha");
    const BYTE none[] = {0x14, 0x26, 0x3A};
    // A miss must also empty numeric, or the number of an earlier lookup would be taken for this
    // one's.
    EXPECT_EQ(lookupExtended(nullptr, none, 3, numeric), nullptr);
    EXPECT_STREQ(numeric, "");

    // The last argument chooses between the entity's name and its number. Code 0x27 below gives a
    // number even when the name is asked for, so callers must be ready for either form.
    EXPECT_STREQ(lookupSymbolReplacement(0x41, SYMBOL_FONT_SYMBOL, TRUE), "Alpha");
    EXPECT_STREQ(lookupSymbolReplacement(0x41, SYMBOL_FONT_SYMBOL, FALSE), "#913");
    EXPECT_STREQ(lookupSymbolReplacement(0xD3, SYMBOL_FONT_SYMBOL, TRUE), "copy");
    EXPECT_STREQ(lookupSymbolReplacement(0x27, SYMBOL_FONT_SYMBOL, TRUE), "#8717");
    EXPECT_EQ(lookupSymbolReplacement(0x20, SYMBOL_FONT_SYMBOL, TRUE), nullptr);
    EXPECT_STREQ(lookupSymbolReplacement(0x21, SYMBOL_FONT_WINGDINGS, TRUE), "#x1F589");
    EXPECT_STREQ(lookupSymbolReplacement(0xFC, SYMBOL_FONT_WINGDINGS, TRUE), "#x2714");
    EXPECT_EQ(lookupSymbolReplacement(0x78, SYMBOL_FONT_WINGDINGS, TRUE), nullptr);
    EXPECT_STREQ(lookupSymbolReplacement(0xF9, SYMBOL_FONT_WINGDINGS2, TRUE), "#x2042");
    EXPECT_STREQ(lookupSymbolReplacement(0xF0, SYMBOL_FONT_WEBDINGS, TRUE), "#x1F897");
    // The fonts 0 and 6 have no table here, so the lookup gives null instead of reading past the
    // known ones.
    EXPECT_EQ(lookupSymbolReplacement(0x41, 0, TRUE), nullptr);
    EXPECT_EQ(lookupSymbolReplacement(0x41, 6, TRUE), nullptr);
    // Every table is sorted: a lookup of each row's code finds it.
    for (const symbol_row* table : {symbol_entities, Wingding2_entities, Wingding3_entities, Symbol_entities})
        for (const symbol_row* row = table; row->code; row++)
            EXPECT_EQ(lookupSymbolReplacement(row->code,
                                              table == Symbol_entities      ? 5
                                              : table == symbol_entities    ? 1
                                              : table == Wingding2_entities ? 2
                                                                            : 3,
                                              FALSE),
                      row->numeric);
}

// Lists the element names in chain order, so a test can compare the whole order at once. A rule
// without an element shows as an empty string.
std::vector<std::string> OtherNames(const _CSSSRuleHeader& header) {
    std::vector<std::string> names;
    for (const _CSSRules* r = header.others; r; r = r->next) names.push_back(r->selector->name);
    return names;
}

TEST_F(Helpers, OtherRulesSortByElement) {
    _CSSSRuleHeader header;
    auto rule = [&](const char* element, const char* cls = nullptr) {
        _CSSRules* r = new _CSSRules;
        EXPECT_TRUE(r->AddSelector(element, cls, 0));
        header.AddRuleToOther(r);
        return r;
    };
    rule("p");
    rule("div");
    rule("table");
    EXPECT_EQ(OtherNames(header), (std::vector<std::string>{"div", "p", "table"}));
    _CSSRules* unnamed = rule(nullptr, "note");
    // The rule without an element is not sorted to the front as an empty name would be. It stands
    // between div and p, and em, added later, goes before it.
    EXPECT_EQ(OtherNames(header), (std::vector<std::string>{"div", "", "p", "table"}));
    ASSERT_NE(unnamed->selector->attribs, nullptr);
    EXPECT_STREQ(unnamed->selector->attribs->name, "class");
    EXPECT_EQ(unnamed->selector->attribs->kind, CSS_MATCH_WORD);
    rule("em");
    rule("b");
    rule("DIV");
    // DIV and div compare as equal, so case does not affect the order. The newer rule goes in
    // front of its equal and keeps its own spelling.
    EXPECT_EQ(OtherNames(header), (std::vector<std::string>{"b", "DIV", "div", "em", "", "p", "table"}));
    _CSSRules empty;
    EXPECT_FALSE(empty.AddSelector("", nullptr, 0));
    // The rule is a local that is destroyed before header, so linking it in would leave the list
    // with a dangling pointer.
    header.AddRuleToOther(&empty);  // without selector: ignored
    EXPECT_EQ(OtherNames(header).size(), 7u);
    _selector s("p", 0);
    // A word match needs a value, every match needs a name, and 7 is not a known kind; each of
    // these is refused.
    EXPECT_FALSE(s.AddAttribMatch("class", "", CSS_MATCH_WORD));
    EXPECT_FALSE(s.AddAttribMatch("", "x", CSS_MATCH_EQUALS));
    EXPECT_FALSE(s.AddAttribMatch("x", "y", 7));
    EXPECT_TRUE(s.AddAttribMatch("before", nullptr, CSS_MATCH_BEFORE));
    EXPECT_TRUE(s.AddAttribMatch("lang", "en", CSS_MATCH_PREFIX));
    // The before match goes to pseudos and the lang match to attribs. That "en" heads attribs
    // shows the refused calls left nothing in front of it.
    EXPECT_NE(s.pseudos, nullptr);
    EXPECT_STREQ(s.attribs->value, "en");
}

}  // namespace
}  // namespace tolvo::test
