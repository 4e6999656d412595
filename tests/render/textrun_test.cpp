// Text runs written into the page, values and computed text, text lists.
#include "render_fixture.h"

namespace tolvo::test {
namespace {

using TextRuns = RenderTest;
using Values = RenderTest;

// With these set, a run in the default font comes out as bare text, so expected pages need no
// style markup. The trailing blank lets a test append further options directly.
const char kPlain[] = "ForceFontSize=No ForceFontFace=No ForceFontColor=No ";

TEST_F(TextRuns, CharactersAndLinks) {
    struct Case {
        std::string options;
        std::string text;
        std::string page;
    };
    // In its page form, with the ampersand escaped, since link target and link text both carry it
    // that way; the input row has the bare character.
    const std::string url = "http://example.com/a?x=1&amp;y=2";
    // Rows with a NUL inside pass an explicit length, because a string built from the bare literal
    // would stop there: 22 characters of address and full stop, the NUL and "next" make 27.
    // Literals are split after a hex escape when the next letter is itself a hex digit, or the
    // escape would swallow it. In the PreserveTabs=4 row, "ab" fills two columns and the tab
    // becomes two en spaces to reach the fourth.
    const Case cases[] = {
        {"MakeURLHotspots=Yes", "see http://example.com/a?x=1&y=2 now",
         "see <a href=\"" + url + "\">" + url + "</a> now"},
        {"MakeURLHotspots=Yes", "(https://example.com/x)",
         "(<a href=\"https://example.com/x\">https://example.com/x</a>)"},
        {"MakeURLHotspots=Yes", "go http:// there now", "go http:// there now"},
        // A non-breaking space ends the link as a blank does.
        {"MakeURLHotspots=Yes", "http://example.com/p\xFF\xFFnext",
         "<a href=\"http://example.com/p\">http://example.com/p</a>&#160;&#160;next"},
        {"MakeURLHotspots=Yes ExtraURLHotspotParams='target=\"_blank\"'", "http://example.org",
         "<a target=\"_blank\" href=\"http://example.org\">http://example.org</a>"},
        // A sentence's mark after an address stays out of the link; inside it, it stays in.
        {"MakeURLHotspots=Yes", "Siehe http://example.com/gr\x81\xE1" "e. Danach",
         "Siehe <a href=\"http://example.com/gr&uuml;&szlig;e\">http://example.com/gr&uuml;&szlig;e</a>. Danach"},
        {"MakeURLHotspots=Yes", "at https://example.com/x, https://example.com/y! or https://example.com/z...",
         "at <a href=\"https://example.com/x\">https://example.com/x</a>, <a href=\"https://example.com/y\">"
         "https://example.com/y</a>! or <a href=\"https://example.com/z\">https://example.com/z</a>..."},
        {"MakeURLHotspots=Yes", "see https://example.com/a.b?c=d,e end",
         "see <a href=\"https://example.com/a.b?c=d,e\">https://example.com/a.b?c=d,e</a> end"},
        {"MakeURLHotspots=Yes", std::string("https://example.com/q.\0next", 27),
         "<a href=\"https://example.com/q\">https://example.com/q</a>.<br>next"},
        {"", "see http://example.com", "see http://example.com"},
        {"", "a\tb", "a&#8194;&#8194;b"},
        {"PreserveTabs=4", "ab\tc", "ab&#8194;&#8194;c"},
        {"PreserveTabs=2 SupportRoundtrip=Yes", "\tx", "<kbd class='VadavTab'>&#819;&#819;</kbd>x"},
        {"", "<a & \"b\">", "&lt;a &amp; &quot;b&quot;&gt;"},
        {"", "a b  c", "a b&nbsp;&nbsp;c"},
        // A blank at either end of the text, or beside another, is a non-breaking one.
        {"", " a b ", " a b&nbsp;"},
        {"", "a   b c d", "a&nbsp;&nbsp;&nbsp;b c d"},
        {"PreserveSpaces=No", "a b  c", "a b  c"},
        {"", "caf\x82", "caf&eacute;"},
        {"UseXMLEntities=Yes", "caf\x82", "caf&#233;"},
        // U+1F600, stored as two halves of group 0x14, is one character.
        {"", "a\x14\xD8\x3D\x14\xF6\xDE" "b", "a&#128512;b"},
        {"", std::string("one\0two", 7), "one<br>two"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options + " | " + c.text);
        xml_properties_info* ctx = Make(kPlain + c.options);
        RichText rt;
        // The second run has another font, so the first cannot be joined with it. The page must
        // hold the first run's text alone.
        rt.pabref(1).text(c.text).text("more", Font(5));
        std::string page = Run(ctx, rt, 1);
        EXPECT_EQ(page, c.page);
        // Record 0 is the paragraph reference and record 1 the text under test, so processing has
        // to stop on record 2, the run "more", without consuming it.
        EXPECT_EQ(ctx->current_record, chains.back()->at(2));
        EXPECT_EQ(ctx->tag_stack, nullptr);
    }
}

// A NUL at the end of the text gives one break and the paragraph end another. A line holding
// nothing but the NUL gets a non-breaking space and a single break.
TEST_F(TextRuns, LineBreaksAtParagraphEnds) {
    struct Case {
        std::string text;
        const char* format;
        std::string page;
    };
    const Case cases[] = {
        {std::string("line\0", 5), "HTML", "line<br><br>"},
        {std::string("line\0", 5), "XHTML", "line<br /><br />"},
        {std::string("\0", 1), "HTML", "&nbsp;<br>"},
    };
    for (const Case& c : cases) {
        xml_properties_info* ctx = Make(kPlain, c.format);
        RichText rt;
        rt.pabref(1).text(c.text).para().pabref(1).text("next");
        EXPECT_EQ(Run(ctx, rt, 1), c.page);
    }
}

TEST_F(TextRuns, OneMarkupForARunOfOneFont) {
    xml_properties_info* ctx = Make("");
    RichText rt;
    rt.pabref(1).text("ab", Font(5, 12, ISBOLD)).text("cd", Font(5, 12, ISBOLD)).text("e");
    std::string page = Run(ctx, rt, 1);
    // Both bold runs share face, size and attributes, so they come out inside one span. The plain
    // "e" ends the group, which leaves the current record at index 3.
    EXPECT_EQ(page,
              "<span style=\"font-size:12pt; color:rgb(0,0,0); font-family: Arial;\"><b>abcd</b></span>");
    EXPECT_EQ(ctx->current_record, chains.back()->at(3));
}

TEST_F(TextRuns, RunMappingsFollowTheFont) {
    // A run mapping for face 5, one for bold text and a paragraph mapping,
    // which text runs leave alone; they stay open across runs they match.
    render_style_mapping paragraph{};
    paragraph.match = STYLE_MATCH_FONT | STYLE_MATCH_PARAGRAPH;
    paragraph.opening = "<div class='p'>";
    paragraph.closing = "</div>";
    render_style_mapping bold{};
    // A filter field counts when its twin in filter_apply is set: this mapping tests the bold
    // attribute and ignores the face, while the next one tests the face and ignores attributes.
    bold.match = STYLE_MATCH_FONT;
    bold.filter.add_attributes = ISBOLD;
    bold.filter_apply.add_attributes = 1;
    bold.opening = "<kbd>";
    bold.closing = "</kbd>";
    bold.next = &paragraph;
    render_style_mapping arial{};
    arial.match = STYLE_MATCH_FONT;
    arial.filter.face = 5;
    arial.filter_apply.face = 1;
    arial.opening = "<code>";
    arial.closing = "</code>";
    // The list order, face first and then bold, is the nesting order when a run such as "c"
    // matches both.
    arial.next = &bold;

    xml_properties_info* ctx = Make("SuppressFonts=all");
    // The context holds a pointer to these locals, so they must outlive the processing of the
    // runs.
    ctx->style_mappings = &arial;
    RichText rt;
    rt.pabref(1)
        .text("a")
        .text("b", Font(5))
        .text("c", Font(5, 10, ISBOLD))
        .text("d", Font(1, 10, ISBOLD))
        .text("e")
        .para();
    // One call handles one group of runs in a single font, so the test drives the calls itself
    // until the paragraph record. Each call has to move current_record on, or the loop would not
    // end.
    chains.push_back(std::make_unique<FxChain>(rt));
    ctx->current_record = chains.back()->at(1);
    ctx->last_record = chains.back()->last();
    while (ctx->current_record->record_type == SIG_CD_TEXT) ASSERT_EQ(ProcessXMLText(ctx, 0, 0), 0);
    // Closing the outer mapping closes the inner one with it; the inner one
    // opens again for the next run it matches.
    EXPECT_EQ(Page(ctx), "a<code>b<kbd>c</kbd></code><kbd>d</kbd>e");
    EXPECT_EQ(ctx->tag_stack, nullptr);
}

TEST_F(TextRuns, SymbolFontsAndColours) {
    xml_properties_info* ctx = Make(kPlain);
    RichText rt;
    // The colour is a record in front of the text, which puts the text at index 2. Its value must
    // still reach the style of the run, and the letters A and p must come out as Greek entities.
    rt.pabref(1).color(0, 128, 0).text("Ap", Font(7));
    std::string page = Run(ctx, rt, 2);
    EXPECT_NE(page.find("&Alpha;&pi;"), std::string::npos);
    EXPECT_NE(page.find("color:rgb(0,128,0);"), std::string::npos);
    EXPECT_NE(page.find("font-family: Courier New,monospace;"), std::string::npos);
}

TEST_F(TextRuns, EmptyRuns) {
    xml_properties_info* ctx = Make("");
    RichText lone;
    lone.pabref(1).text("", Font(5, 14)).para();
    EXPECT_NE(Run(ctx, lone, 1).find("font-size:14pt"), std::string::npos);  // an empty line keeps its size
    ctx = Make("");
    RichText between;
    between.pabref(1).text("a").text("", Font(5, 14)).text("b");
    // Index 2 is the empty run itself. With text on both sides it writes nothing, not even its
    // font size.
    EXPECT_EQ(Run(ctx, between, 2), "");
}

TEST_F(TextRuns, PagesAreBounded) {
    xml_properties_info* ctx = Make(kPlain, "HTML", 64);
    RichText rt;
    rt.pabref(1).text(std::string(200, 'x'));
    chains.push_back(std::make_unique<FxChain>(rt));
    ctx->current_record = chains.back()->at(1);
    // Called directly because the status matters here: 200 characters cannot fit a page of 64, and
    // the same 263 comes back when CopyTranslatedTextToBuffer runs out of room. The 63 below
    // leaves one byte for the terminator.
    EXPECT_EQ(ProcessXMLText(ctx, 0, 0), 263);
    EXPECT_LE(Page(ctx).size(), 63u);

    // With an event size the page is handed on before it passes its mark.
    ctx = Make(std::string(kPlain) + "OutputToEvent=100");
    RichText long_;
    long_.pabref(1).text(std::string(1000, 'y'));
    Run(ctx, long_, 1);
    ASSERT_FALSE(portions.empty());
    // What is left on the page after the run was not handed to the event, so it is counted with
    // the portions. A sum of exactly 1000 shows that no character was lost or written twice at a
    // portion's edge.
    size_t total = Page(ctx).size();
    for (const std::string& portion : portions) {
        EXPECT_LE(portion.size(), 79u);  // the mark, 3 x ((100 + 4) / 4), and one character
        EXPECT_FALSE(portion.empty());
        total += portion.size();
    }
    EXPECT_EQ(total, 1000u);
}

TEST_F(TextRuns, APageThatStaysIsEncodedOnce) {
    // An event size without the event: the page is not flushed early, so
    // the last flush encodes every character once.
    xml_properties_info* ctx = Make(std::string(kPlain) + "JSON=Yes");
    // The text length below depends on this size: the early-flush mark would be 3 x ((16351 + 4) /
    // 4) = 12264, so 13000 characters pass it and yet stay below the full size.
    ASSERT_EQ(ctx->event_chunk_size, 16351u);
    RichText rt;
    rt.pabref(1).text(std::string(13000, '/'));
    EXPECT_EQ(Run(ctx, rt, 1).size(), 13000u);
    ASSERT_EQ(FlushLastXMLPage(ctx), 0);
    std::string page = Page(ctx);
    // JSON encoding turns each slash into a backslash and a slash, doubling 13000 to 26000. A
    // second pass would escape the backslashes too and leave two in a row, which the next check
    // looks for.
    EXPECT_EQ(page.size(), 26000u);
    EXPECT_EQ(page.find("\\\\"), std::string::npos);
    EXPECT_TRUE(portions.empty());
}

TEST_F(Values, ComputedTextAndLists) {
    xml_properties_info* ctx = Make("");
    char out[256];
    // The 1 among the trailing arguments has the text evaluated as a formula. Its result is then
    // converted to text and escaped, as the next call shows with a concatenated string.
    EXPECT_EQ(CopyTranslatedTextToBuffer(ctx, "1000000", 7, nullptr, out, sizeof out, 0, 0, 1, 0, 0, 0, 0),
              0);
    EXPECT_STREQ(out, "1e+06");
    EXPECT_EQ(
        CopyTranslatedTextToBuffer(ctx, "\"a\" + \"<b>\"", 11, nullptr, out, sizeof out, 0, 0, 1, 0, 0, 0, 0),
        0);
    EXPECT_STREQ(out, "a&lt;b&gt;");
    EXPECT_EQ(CopyTranslatedTextToBuffer(ctx, "1 +", 3, nullptr, out, sizeof out, 0, 0, 1, 0, 0, 0, 0), 0);
    EXPECT_STREQ(out, "1 +");  // a formula that does not compile is written as it stands
    // Here the text is taken literally, and with the last two arguments set the carriage return
    // and line feed become character references.
    EXPECT_EQ(CopyTranslatedTextToBuffer(ctx, "a\r\nb & c", 8, nullptr, out, sizeof out, 0, 0, 0, 0, 0, 1, 1),
              0);
    EXPECT_STREQ(out, "a&#13;&#10;b &amp; c");
    EXPECT_EQ(CopyTranslatedTextToBuffer(ctx, std::string(300, 'z').c_str(), 300, nullptr, out, sizeof out, 0,
                                         0, 0, 0, 0, 0, 0),
              263);

    // Formulas read the item's current note, else its own.
    NSFItemSetText(note, "Subject", "own note", MAXWORD);
    NOTEHANDLE other = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db, &other), 0);
    NSFItemSetText(other, "Subject", "current note", MAXWORD);
    EXPECT_EQ(CopyTranslatedTextToBuffer(ctx, "Subject", 7, nullptr, out, sizeof out, 0, 0, 1, 0, 0, 0, 0),
              0);
    EXPECT_STREQ(out, "own note");
    item->evaluation_note = other;
    EXPECT_EQ(CopyTranslatedTextToBuffer(ctx, "Subject", 7, nullptr, out, sizeof out, 0, 0, 1, 0, 0, 0, 0),
              0);
    EXPECT_STREQ(out, "current note");
    // Cleared before the note is closed, so that the item does not keep a closed handle.
    item->evaluation_note = NULLHANDLE;
    NSFNoteClose(other);

    // This variant takes no buffer and appends to the context's page, so the markup already there
    // has to survive unescaped.
    SetPage(ctx, "<p>");
    ASSERT_EQ(CopyTranslatedText(ctx, "x<y", 3, nullptr, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(Page(ctx), "<p>x&lt;y");

    // The list starts with a 16-bit count, then one 16-bit length per entry, then the texts with
    // no separators, low byte first.
    const Bytes list = {3, 0, 2, 0, 2, 0, 2, 0, 'a', 'a', 'b', 'b', 'c', 'c'};
    char joined[16];
    // Joined with the default semicolon, all three entries need 8 characters and a terminator, one
    // more than the 8 bytes given. The third entry is dropped whole, and the result is the length
    // 5.
    EXPECT_EQ(ExtractTextList(list.data(), (DWORD)list.size(), joined, nullptr, 8), 5);
    EXPECT_STREQ(joined, "aa;bb");
    EXPECT_EQ(ExtractTextList(list.data(), (DWORD)list.size(), joined, ", ", 16), 10);
    EXPECT_STREQ(joined, "aa, bb, cc");
    const Bytes one = {1, 0, 0, 0};
    EXPECT_EQ(ExtractTextList(one.data(), (DWORD)one.size(), joined, nullptr, 16), 0);
    EXPECT_STREQ(joined, "");
    // The third length claims 9 bytes, but just two bytes of text follow. The result must not be
    // 2, which would pass the first entry off as a good list.
    const Bytes damaged = {3, 0, 2, 0, 2, 0, 9, 0, 'a', 'a'};
    EXPECT_NE(ExtractTextList(damaged.data(), (DWORD)damaged.size(), joined, nullptr, 16), 2);

    char plain[64] = "";
    // Works from the session without a page context and returns TRUE on success, where the calls
    // above return 0. The tab becomes a single blank.
    EXPECT_TRUE(CopyTranslatedTextToBufferXML(session.get(), 32, "a\t\"b\" caf\x82", 10, plain, sizeof plain,
                                              0, 0, 0));
    EXPECT_STREQ(plain, "a &quot;b&quot; caf&eacute;");
}

TEST_F(Values, TranslatedCopies) {
    NLS_PINFO latin1 = nullptr;
    ASSERT_EQ(NLS_load_charset(NLS_CS_ISO8859_1, &latin1), NLS_SUCCESS);
    session->internal->output_charset_info = latin1;
    char out[16];
    // The length is the capacity on the way in and the number of bytes written on the way out, so
    // it is set again before each call.
    WORD length = sizeof out;
    // The last argument chooses what a NUL becomes: 2 writes a carriage return and line feed, 3
    // drops it.
    CopyTranslatedTextToBufferCSID2(session.get(), std::string("a\0b", 3).c_str(), 3, out, &length, 2);
    EXPECT_EQ(std::string(out, length), "a\r\nb");
    length = sizeof out;
    CopyTranslatedTextToBufferCSID2(session.get(), std::string("a\0b", 3).c_str(), 3, out, &length, 3);
    EXPECT_EQ(std::string(out, length), "ab");
    // The whole result would take 8 bytes, so the copy has to stop early. It must end below the
    // capacity of 4, not on it.
    length = 4;
    CopyTranslatedTextToBufferCSID2(session.get(), std::string("a\0bcdef", 7).c_str(), 7, out, &length, 2);
    EXPECT_LT(length, 4);  // within the capacity
    length = sizeof out;
    CopyTranslatedTextToBufferCSID(session.get(), "caf\x82", 4, out, &length);
    EXPECT_EQ(std::string(out, length), "caf\xe9");
    // The session outlives this body, so the character set is taken off it again.
    session->internal->output_charset_info = nullptr;
}

}  // namespace
}  // namespace tolvo::test
