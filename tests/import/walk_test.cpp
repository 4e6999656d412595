// The head and body walks and the text runs, end to end: HTML imported
// into an item through the chunk engine, the item's records read back.
#include <cstring>
#include <string>

#include <vadav/item.h>
#include <vadav/nls.h>

#include "session/lmbcs.h"
#include "walk_fixture.h"

namespace tolvo::test {
namespace {

// The tests import HTML, read the added records back in host form and look at single bytes of
// them. Those that loop over cases call Rebind() before each import, so that records of one case
// do not count in the next.
class HTMLWalkTest : public WalkItemTest {
protected:
    // The records the import added after the item's own text.
    std::vector<Rec> Import(const std::string& html, const char* options = "") {
        // EXPECT and not ASSERT, since ASSERT can only return from a void function. After a failed
        // import the records found are still returned, and the caller's own checks go on from
        // there.
        EXPECT_EQ(ImportStatus(html, options), 0) << html;
        return AfterFirst(Records());
    }
    // Finds the first plain or bidi text record whose text begins with the given text. In host
    // form the header takes 4 bytes and the font id 4 more, so the text starts at byte 8 and
    // shorter records are passed over. It is a prefix match: "b" also finds "bold". The result
    // points into the caller's vector and is valid only as long as that vector; null means no
    // match.
    static const Rec* TextRec(const std::vector<Rec>& records, const std::string& text) {
        for (const Rec& r : records)
            if ((r.signature == SIG_CD_TEXT || r.signature == SIG_CD_BIDI_TEXT) && r.host.size() >= 8 &&
                std::string(r.host.begin() + 8, r.host.end()).substr(0, text.size()) == text)
                return &r;
        return nullptr;
    }
};

// Sizes are expected in whole points on a base of 10. A px counts as 0.75 point and halves go up:
// 14px is 10.5 and becomes 11, 10px is 7.5 and becomes 8. Exponent and hex numbers are read too:
// 1e1px is 10px, so 8, and 0x10px is 16px, so 12. 150% and 1.5em both give 15, while 0.1em comes
// out as 2 and not 1.
TEST_F(HTMLWalkTest, RunFonts) {
    struct Case {
        const char* html;
        const char* text;
        BYTE face, attrib, colour, size;
    } cases[] = {
        {"<p>plain</p>", "plain", 1, 0, 0, 10},
        {"<h2>head</h2>", "head", 1, ISBOLD, 0, 16},
        {"<p><b>b</b><i>i</i></p>", "b", 1, ISBOLD, 0, 10},
        {"<p><span style='font-size:10px'>small</span></p>", "small", 1, 0, 0, 8},
        {"<p><span style='font-size:0.1em'>tiny</span></p>", "tiny", 1, 0, 0, 2},
        {"<p><span style='font-size:14px'>px14</span></p>", "px14", 1, 0, 0, 11},
        {"<p><span style='font-size:12PT'>pt12</span></p>", "pt12", 1, 0, 0, 12},
        {"<p><span style='font-size:1.5em'>em15</span></p>", "em15", 1, 0, 0, 15},
        {"<p><span style='font-size:2pc'>pc2</span></p>", "pc2", 1, 0, 0, 18},
        {"<p><span style='font-size:1e1px'>exp</span></p>", "exp", 1, 0, 0, 8},
        {"<p><span style='font-size:0x10px'>hex</span></p>", "hex", 1, 0, 0, 12},
        {"<p><span style='font-size:150%'>pc150</span></p>", "pc150", 1, 0, 0, 15},
        {"<p><i><span>deep</span></i></p>", "deep", 1, ISITALIC, 0, 10},
        {"<p><dfn title='t'><span class='c'>dfn</span></dfn></p>", "dfn", 0, ISITALIC, 0, 10},
        {"<p><strong><font color='#ff0000'><span>red</span></font></strong></p>", "red", 1, ISBOLD, 2, 10},
        {"<p><a href='x.html'>link</a></p>", "link", 1, ISUNDERLINE, 4, 10},
        {"<p><a href='x.html' style='text-decoration:none'>plainlink</a></p>", "plainlink", 1, 0, 4, 10},
        {"<p><code>mono</code></p>", "mono", 4, 0, 0, 10},
        {"<p><sup>up</sup></p>", "up", 1, ISSUPER, 0, 10},
        // Alike elements under other ancestors take their own ancestry's font.
        {"<p><b>one</b></p><h2><b>two</b></h2>", "two", 1, ISBOLD, 0, 16},
        {"<h2><b>one</b></h2><p><b>two</b></p>", "two", 1, ISBOLD, 0, 10},
        {"<html><head><style>.big{font-size:20pt}</style></head><body><p class='big'><i>one</i></p>"
         "<p><i>two</i></p></body></html>",
         "two", 1, ISITALIC, 0, 10},
        {"<html><head><style>.big{font-size:20pt}</style></head><body><p><i>one</i></p>"
         "<p class='big'><i>two</i></p></body></html>",
         "two", 1, ISITALIC, 0, 20},
        {"<html><head><style>div i{font-size:20pt}</style></head><body><p><i>one</i></p><div><i>two</i></div>"
         "<p><i>three</i></p></body></html>",
         "two", 1, ISITALIC, 0, 20},
        {"<html><head><style>div i{font-size:20pt}</style></head><body><p><i>one</i></p><div><i>two</i></div>"
         "<p><i>three</i></p></body></html>",
         "three", 1, ISITALIC, 0, 10},
        {"<p><span style='font-size:14px'>one</span><span style='font-size:20px'>two</span></p>", "two", 1, 0, 0, 15},
        {"<p><u><span>one</span></u><span>two</span></p>", "two", 1, 0, 0, 10},
        {"<p><span>one</span><u><span>two</span></u></p>", "two", 1, ISUNDERLINE, 0, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.html);
        Rebind();
        const std::vector<Rec> records = Import(c.html);
        const Rec* r = TextRec(records, c.text);
        // Needed before the bytes are read, as a missing text gives null. It ends the whole test,
        // so the cases after a missing one are not run; the trace names the HTML at fault.
        ASSERT_NE(r, nullptr);
        // Bytes 4 to 7 are the font id, one byte each for face, attributes, colour index and point
        // size.
        EXPECT_EQ(r->host[4], c.face);
        EXPECT_EQ(r->host[5], c.attrib);
        EXPECT_EQ(r->host[6], c.colour);
        EXPECT_EQ(r->host[7], c.size);
    }
}

// Texts are stored in LMBCS wherever a character outside printable ASCII
// stands: first, last, inside the first eight bytes or past them.
TEST_F(HTMLWalkTest, TextsAreStoredInLmbcs) {
    // The accented letter takes two bytes. After seven letters it fills bytes 7 and 8 and so
    // straddles the eight-byte mark; after eight it starts just past it, and after fifteen it
    // straddles byte 16. The literals are split because a hex escape takes every hex digit that
    // follows: "\xA9" joined to "bcdef" would be read as one number.
    for (const char* text : {"\xC3\xA9", "abcdefg\xC3\xA9", "abcdefgh\xC3\xA9", "abcdefghijklmno\xC3\xA9",
                             "\xC3\xA9" "bcdefghijklmnop", "abcdefghij\x7F" "klmnopq", "abcdefghijklmnopq"}) {
        SCOPED_TRACE(text);
        Rebind();
        const std::vector<Rec> records = Import(std::string("<p>") + text + "</p>");
        char lmbcs[64];
        // The platform's own translation gives the expected bytes, so the test holds no LMBCS
        // values itself. The length leaves out the closing NUL.
        const WORD n = OSTranslate(OS_TRANSLATE_UTF8_TO_LMBCS, text, (WORD)std::strlen(text), lmbcs, sizeof lmbcs);
        ASSERT_GT(n, 0);
        EXPECT_NE(TextRec(records, std::string(lmbcs, n)), nullptr);
    }
}

// A run with a colour record is expected as four records in a row: BEGIN, COLOR, text, END. The
// orange background is expected to give no colour record at all, and the right-to-left paragraph
// puts the same bracket round a bidi text record.
TEST_F(HTMLWalkTest, ColouredRunsAreBracketed) {
    struct Case {
        const char* html;
        WORD text_signature;
        bool coloured;
        WORD flags;
        BYTE red;
    } cases[] = {
        {"<p><span style='color:#ff0000'>red</span></p>", SIG_CD_TEXT, true, 0, 255},
        {"<p><span style='background-color:yellow'>red</span></p>", SIG_CD_TEXT, true, 0x8000, 0},
        {"<p><span style='background-color:orange'>red</span></p>", SIG_CD_TEXT, false, 0, 0},
        {"<p dir='rtl'><span style='color:#ff0000'>red</span></p>", SIG_CD_BIDI_TEXT, true, 0, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.html);
        Rebind();
        const std::vector<Rec> records = Import(c.html);
        // TextRec takes a vector, so each record is wrapped in a temporary one. Its result points
        // into that temporary and may only be tested for null, not read.
        size_t at = 0;
        while (at < records.size() && !TextRec({records[at]}, "red")) ++at;
        ASSERT_LT(at, records.size());
        EXPECT_EQ(records[at].signature, c.text_signature);
        // Without a colour there are no bracketing records to look at, so the check covers the
        // whole import and the case ends here.
        if (!c.coloured) {
            for (const Rec& r : records) EXPECT_NE(r.signature, SIG_CD_COLOR);
            continue;
        }
        // The colour stands before the text it colours: a reader takes it from there.
        ASSERT_GE(at, 2u);
        ASSERT_LT(at + 1, records.size());
        EXPECT_EQ(records[at - 2].signature, SIG_CD_BEGIN);
        EXPECT_EQ(records[at - 1].signature, SIG_CD_COLOR);
        EXPECT_EQ(records[at + 1].signature, SIG_CD_END);
        const Bytes& colour = records[at - 1].host;
        // The flags are a little-endian word at byte 2, with the red part at byte 4. A zero in the
        // table means the flags are not compared, which holds for both text colour cases.
        if (c.flags) {
            EXPECT_EQ(colour[2] | (colour[3] << 8), c.flags);
        }
        EXPECT_EQ(colour[4], c.red);
    }
}

// A line break inside a paragraph is a text record holding a single NUL. A <br> that ends its
// block adds none, and line ends inside <pre> become NULs within the running text, so they do not
// count as records of their own.
TEST_F(HTMLWalkTest, LineBreaksAndBlocks) {
    struct Case {
        const char* html;
        int nul_breaks;
    } cases[] = {
        {"<p>one<br>two</p>", 1},
        {"<div>one<br></div>", 0},
        {"<dl><dt>term</dt></dl>", 2},
        {"<pre>a\nb\rc</pre>", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.html);
        Rebind();
        const std::vector<Rec> records = Import(c.html);
        // 9 bytes are the 8 bytes of header and font id plus the one NUL.
        int breaks = 0;
        for (const Rec& r : records)
            if (r.signature == SIG_CD_TEXT && r.host.size() == 9 && r.host[8] == 0) ++breaks;
        EXPECT_EQ(breaks, c.nul_breaks);
    }
    Rebind();
    const std::vector<Rec> records = Import("<pre>a\nb\rc</pre>");
    const Rec* pre = TextRec(records, "a");
    ASSERT_NE(pre, nullptr);
    // The length 5 is given because a string built from the literal alone would stop at the first
    // NUL and hold just "a". Both \n and \r are expected as one NUL each.
    EXPECT_EQ(std::string(pre->host.begin() + 8, pre->host.end()).substr(0, 5), std::string("a\0b\0c", 5));
    EXPECT_EQ(pre->host[4], FONT_FACE_TYPEWRITER);
}

// Loose text after a closed block must not run on in that block's paragraph, so a paragraph record
// has to stand between the two texts. The inline span is the counter-case: its text stays in the
// paragraph.
TEST_F(HTMLWalkTest, TextAfterABlockStartsAParagraph) {
    struct Case {
        const char* html;
        bool broken;
    } cases[] = {
        {"<p>x</p><div>in</div>out", true},
        {"<p>x</p><p>in</p>out", true},
        {"<p>x</p><pre>in</pre>out", true},
        {"<p>x</p><blockquote>in</blockquote>out", true},
        {"<p>x</p><div>in<span>out</span></div>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.html);
        Rebind();
        const std::vector<Rec> records = Import(c.html);
        // Record indexes, with -1 for not found. A later match overwrites an earlier one.
        int in = -1, out = -1;
        for (int i = 0; i < int(records.size()); ++i) {
            if (TextRec({records[i]}, "in")) in = i;
            if (TextRec({records[i]}, "out")) out = i;
        }
        ASSERT_GE(in, 0);
        // Also proves that the two texts lie in separate records, without which the search between
        // them would have nothing to look at.
        ASSERT_GT(out, in);
        bool broken = false;
        for (int i = in; i < out; ++i) broken |= records[i].signature == SIG_CD_PARAGRAPH;
        EXPECT_EQ(broken, c.broken);
    }
}

// In a short paragraph <br> gives a NUL text record, but after 16100 characters it is expected to
// end the paragraph instead. The new paragraph record is followed by a paragraph style reference,
// so the text after the break has its style named again. The whole run has to sit in one record,
// as the paragraph record comes directly after it.
TEST_F(HTMLWalkTest, LongParagraphsBreakAtALineBreak) {
    std::string html = "<p>" + std::string(16100, 'x') + "<br>after</p>";
    const std::vector<Rec> records = Import(html);
    size_t at = 0;
    while (at < records.size() && !TextRec({records[at]}, "xxx")) ++at;
    ASSERT_LT(at + 3, records.size());
    EXPECT_EQ(records[at + 1].signature, SIG_CD_PARAGRAPH);
    EXPECT_EQ(records[at + 2].signature, SIG_CD_PABREFERENCE);
    EXPECT_NE(TextRec(records, "after"), nullptr);
}

// The text/css rule makes "big" 20 points. The text/plain sheet must be passed over, so "small"
// stays at the base size of 10 and not 6, and the script must not turn up as text.
TEST_F(HTMLWalkTest, HeadGivesStylesTitleAndNothingElse) {
    const std::string long_title(1500, 't');
    const std::vector<Rec> records =
        Import("<html><head><title>" + long_title +
                   "</title><style type='text/css'>p.big {font-size:20pt}</style>"
                   "<style type='text/plain'>p.small {font-size:6pt}</style><script>var x;</script></head>"
                   "<body><p class='big'>big</p><p class='small'>small</p></body></html>",
               "TitleField=Subject");
    const Rec* big = TextRec(records, "big");
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->host[7], 20);
    const Rec* small = TextRec(records, "small");
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(small->host[7], 10);
    EXPECT_EQ(TextRec(records, "var"), nullptr);
    // Larger than the title's 1500 bytes, so that the cut to 1024 is seen to come from the import
    // and not from this buffer.
    char subject[2048] = "";
    NSFItemGetText(note, "Subject", subject, sizeof subject);
    EXPECT_EQ(std::string(subject), long_title.substr(0, 1024));
}

// The title and every meta content reach their items in LMBCS, the first
// content of a name too.
TEST_F(HTMLWalkTest, TitleAndMetaItemsKeepTheirText) {
    // Holds characters of two, three and four UTF-8 bytes, so each length has to survive the way
    // to LMBCS and back.
    const std::string text = "Grüße € 東京 😀";
    Import("<html><head><title>" + text + "</title><meta name='author' content='" + text +
               "'><meta name='author' content='B'><meta name='keywords' content='k1'><meta name='empty' content=''>"
               "</head><body><p>x</p></body></html>",
           "TitleField=Subject StoreMetaData=Yes");
    char value[256] = "";
    NSFItemGetText(note, "Subject", value, sizeof value);
    EXPECT_EQ(TextFromLMBCS(value), text);
    // Joins the entries of a text list with "|". A repeated meta name is expected to add an entry
    // to the same list, and empty content to add none. Each entry is cut by its returned length,
    // since the shared buffer may hold the rest of a longer one.
    auto entries = [&](const char* name) {
        std::string all;
        const WORD count = NSFItemGetTextListEntries(note, name);
        for (WORD k = 0; k < count; ++k) {
            const WORD n = NSFItemGetTextListEntry(note, name, k, value, sizeof value - 1);
            all += (k ? "|" : "") + TextFromLMBCS(std::string(value, n));
        }
        return all;
    };
    EXPECT_EQ(entries("author"), text + "|B");
    EXPECT_EQ(entries("keywords"), "k1");
    EXPECT_EQ(NSFItemGetTextListEntries(note, "empty"), 0);
}

// A sheet counts only with both a text and a length. The long one has 10000 + 22 + 60000 = 70022
// bytes; the low 16 bits of that are 4486, which would end within the leading spaces, miss the
// rule and leave the size at 10.
TEST_F(HTMLWalkTest, TheChunksStyleSheetIsLoaded) {
    const std::string sheet = "p.big {font-size:20pt}";
    // Past 64 KiB the text is read up to 65535 bytes, not from its length's low bits.
    const std::string longer = std::string(10000, ' ') + sheet + std::string(60000, ' ');
    struct Case {
        const char* text;  // null: no sheet
        DWORD length;
        BYTE size;
    } cases[] = {
        {nullptr, 0, 10},
        {sheet.c_str(), 0, 10},
        {sheet.c_str(), DWORD(sheet.size()), 20},
        {longer.c_str(), DWORD(longer.size()), 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        Rebind();
        auto chunk = Chunk("Everything");
        ASSERT_TRUE(chunk && chunk->internal);
        // The chunk is given the bare pointer. The strings are declared outside the loop, so they
        // are still alive when AlterRichText runs.
        chunk->internal->style_sheet_text = c.text;
        chunk->internal->style_sheet_length = c.length;
        ASSERT_EQ(chunk->AlterRichText(2448, 3, 0, 0, 0, "<p class='big'>big</p>", "", nullptr, nullptr), 0);
        const std::vector<Rec> records = AfterFirst(Records());
        const Rec* big = TextRec(records, "big");
        ASSERT_NE(big, nullptr);
        EXPECT_EQ(big->host[7], c.size);
    }
}

// The title is escaped twice. Reading the attribute turns &amp;amp; into an ampersand and leaves
// a&nbsp;b&#10;c; a second decoding gives the popup text, with a plain space and a line feed.
TEST_F(HTMLWalkTest, AbbreviationTitlesArePopups) {
    const std::vector<Rec> records = Import("<p>x</p><p><abbr title='a&amp;nbsp;b&amp;#10;c'>abbr</abbr></p>");
    const Rec* begin = nullptr;
    for (const Rec& r : records)
        if (r.signature == SIG_CD_V4HOTSPOTBEGIN || r.signature == SIG_CD_HOTSPOTBEGIN) begin = &r;
    ASSERT_NE(begin, nullptr);
    EXPECT_NE(std::string(begin->host.begin(), begin->host.end()).find("a b\nc"), std::string::npos)
        << std::string(begin->host.begin(), begin->host.end());
    int ends = 0;
    for (const Rec& r : records) ends += r.signature == SIG_CD_V4HOTSPOTEND || r.signature == SIG_CD_HOTSPOTEND;
    EXPECT_EQ(ends, 1);
    EXPECT_NE(TextRec(records, "abbr"), nullptr);
}

// A record's length is a 16-bit word, so 1048576 characters need at least 17 records. The sum of
// the texts behind each 8-byte start shows that nothing is lost or doubled where the run is split.
TEST_F(HTMLWalkTest, LongRunsAreKeptWhole) {
    const std::string run(1 << 20, 'y');
    const std::vector<Rec> records = Import("<p>" + run + "</p>");
    size_t kept = 0;
    for (const Rec& r : records)
        if (r.signature == SIG_CD_TEXT && r.host.size() > 8) kept += r.host.size() - 8;
    EXPECT_EQ(kept, run.size());
}

}  // namespace
}  // namespace tolvo::test
