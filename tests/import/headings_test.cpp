// Headings, horizontal rules, pass-through regions, page breaks and block
// font sizes of the body walk, end to end through an item.
#include <cstring>
#include <string>

#include "import/blocks.h"
#include "walk_fixture.h"

namespace tolvo::test {
namespace {

class HTMLHeadingTest : public WalkItemTest {};

TEST_F(HTMLHeadingTest, HeadingsAndTheFontAfterThem) {
    Import("<p>x</p><h2>Title</h2>after");
    const Rec* title = Text("Title");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->host[7], 16);
    EXPECT_EQ(title->host[5] & ISBOLD, ISBOLD);
    const Rec* after = Text("after");
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->host[7], 10);
    EXPECT_EQ(after->host[5] & ISBOLD, 0);
    // A heading followed by text breaks after it; followed by a p it does not add one.
    const int title_at = FindText(records, "Title"), after_at = FindText(records, "after");
    bool broke = false;
    for (int i = title_at; i < after_at; ++i) broke |= records[i].signature == SIG_CD_PARAGRAPH;
    EXPECT_TRUE(broke);
}

// Headings apart only by their ids share a font; one that a rule names by
// its id keeps its own.
TEST_F(HTMLHeadingTest, HeadingsApartByTheirIdsAndOneARuleNames) {
    Import("<style>#b { font-style: italic } #c { text-decoration: underline }</style>"
           "<h2 id=a>first</h2><h2 id=b>second</h2><h2 id=c>third</h2><h2 ID=d>fourth</h2>");
    const struct {
        const char* text;
        BYTE italic, underline;
    } cases[] = {{"first", 0, 0}, {"second", ISITALIC, 0}, {"third", 0, ISUNDERLINE}, {"fourth", 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Rec* r = Text(c.text);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->host[7], 16);
        EXPECT_EQ(r->host[5] & ISITALIC, c.italic);
        EXPECT_EQ(r->host[5] & ISUNDERLINE, c.underline);
    }
}

// Links apart only by their addresses share a font; an a without an href
// is no link (an in-page link's text takes the link font).
TEST_F(HTMLHeadingTest, LinksApartByTheirAddresses) {
    Import("<p><a href='https://example.org/a'>first</a> <a href='https://example.org/b'>second</a> "
           "<a name=x>third</a> <i><a href='#x'>fourth</a> <a name=y>fifth</a></i></p>");
    const struct {
        const char* text;
        BYTE italic, underline;
    } cases[] = {{"first", 0, ISUNDERLINE},
                 {"second", 0, ISUNDERLINE},
                 {"third", 0, 0},
                 {"fourth", 0, ISUNDERLINE},
                 {"fifth", ISITALIC, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Rec* r = Text(c.text);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->host[5] & ISITALIC, c.italic);
        EXPECT_EQ(r->host[5] & ISUNDERLINE, c.underline);
    }
}

// A heading's own colour, and the colour and link inside it, hold also in a
// page without a style sheet (the heading's font then stands for the rest).
TEST_F(HTMLHeadingTest, ColoursOfHeadingsWithoutAStyleSheet) {
    Import("<p>x</p><h2 style='color:#8b0000'>dark red</h2><h3>plain <span style='color:#00aa00'>green</span></h3>"
           "<h4>only text</h4>");
    const struct {
        const char* text;
        BYTE red, green;
        BYTE size;
    } cases[] = {{"dark red", 0x8b, 0, 16}, {"green", 0, 0xaa, 12}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const int at = FindText(records, c.text);
        ASSERT_GE(at, 2);
        ASSERT_EQ(records[at - 1].signature, SIG_CD_COLOR);
        EXPECT_EQ(records[at - 1].host[4], c.red);
        EXPECT_EQ(records[at - 1].host[5], c.green);
        EXPECT_EQ(records[at].host[7], c.size);
        EXPECT_EQ(records[at].host[5] & ISBOLD, ISBOLD);
    }
    const Rec* plain = Text("only text");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->host[7], 10);
    EXPECT_EQ(plain->host[5] & ISBOLD, ISBOLD);
}

TEST_F(HTMLHeadingTest, HorizontalRules) {
    struct Case {
        const char* html;
        DWORD flags;
        WORD width, height;
        bool bracketed;
    } cases[] = {
        {"<p>x</p><hr style='width:50%;height:2px'>", 0x5, 50, 30, false},
        {"<p>x</p><hr style='width:300px'>", 0x1, 4500, 25, false},
        {"<p>x</p><hr noshade='noshade'>", 0xD, 100, 25, false},
        {"<p>x</p><hr style='background-color:red'>", 0x5, 100, 25, true},
        {"<p>x</p><hr style='background:linear-gradient(to bottom, red, blue)'>", 0x7, 100, 25, true},
        // without CSS, the rule's attributes as a browser reads them
        {"<p>x</p><hr width='50%' size='5' color='red'>", 0x5, 50, 75, true},
        {"<p>x</p><hr width='300'>", 0x1, 4500, 25, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.html);
        Rebind();
        Import(c.html);
        const Rec* rule = Find(0xFFC9);
        ASSERT_NE(rule, nullptr);
        DWORD flags;
        std::memcpy(&flags, &rule->host[4], 4);
        EXPECT_EQ(flags, c.flags);
        EXPECT_EQ(W(*rule, 8), c.width);
        EXPECT_EQ(W(*rule, 10), c.height);
        EXPECT_EQ(Find(SIG_CD_BEGIN) != nullptr, c.bracketed);
        if (c.flags & 0x2) {
            const Rec* colour = Find(SIG_CD_COLOR);
            ASSERT_NE(colour, nullptr);
            EXPECT_EQ(colour->host[4], 255);   // red first
            EXPECT_EQ(colour->host[12], 255);  // blue as the gradient colour
        }
    }
    Rebind();
    Import("<p>x</p><hr class='RTSection1'>");
    EXPECT_EQ(Find(0xFFC9), nullptr);
}

TEST_F(HTMLHeadingTest, PassThroughRegionsNestAsOne) {
    Import("<p>x <span class='VadavPassthruHTML'>&lt;b&gt;<span class='VadavPassthruHTML'>in</span></span> y</p>");
    EXPECT_EQ(Count(0xFFCC), 1);
    EXPECT_EQ(Count(0xFFCD), 1);
}

TEST_F(HTMLHeadingTest, AlikeBlocksShareADefinitionAndOthersKeepTheirOwn) {
    Import("<p>x</p><p>a</p><p style='margin-left:1in'>b</p><p>c</p><p align=right>d</p><h3>h</h3><p>e</p>"
           "<p style='margin-left:1in'>f</p><blockquote>g</blockquote><p align=right>i</p>"
           // blocks take the alignment of the elements around them, as a browser inherits it
           "<div align=right><h3>j</h3><p>k</p></div><div style='text-align:center'><p>l</p><p>m</p></div>"
           "<center><p>n</p><p>o</p></center><p>q</p>");
    // The definition in force at a text: the last reference before it.
    auto definition = [&](const char* text) -> const Rec* {
        WORD id = 0;
        for (int i = FindText(records, text); i >= 0 && !id; --i)
            if (records[i].signature == SIG_CD_PABREFERENCE) id = W(records[i], 2);
        for (const Rec& r : records)
            if (r.signature == SIG_CD_PABDEFINITION && W(r, 4) == id) return &r;
        return nullptr;
    };
    const struct {
        const char* text;
        const char* same_as;  // the text whose definition it reuses, or null
        WORD left;            // LeftMargin
        WORD justify;         // JustifyMode
    } cases[] = {{"a", nullptr, 1440, 0}, {"b", nullptr, 2880, 0}, {"c", "a", 1440, 0},
                 {"d", nullptr, 1440, 1}, {"e", "a", 1440, 0},     {"f", "b", 2880, 0},
                 {"g", nullptr, 1800, 0}, {"i", "d", 1440, 1},     {"j", nullptr, 1440, 1},
                 {"k", "d", 1440, 1},     {"m", nullptr, 1440, 3}, {"o", "m", 1440, 3},
                 {"q", "a", 1440, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Rec* r = definition(c.text);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(W(*r, 14), c.left);
        EXPECT_EQ(W(*r, 6), c.justify);
        if (c.same_as) {
            EXPECT_EQ(W(*r, 4), W(*definition(c.same_as), 4));
        }
    }
    EXPECT_NE(W(*definition("a"), 4), W(*definition("b"), 4));
    EXPECT_NE(W(*definition("a"), 4), W(*definition("d"), 4));
}

TEST(BlockPointSizeTest, UnitsAndForms) {
    HTMLImportContext context{};
    context.base_point_size = 10;
    const struct {
        const char* value;
        BYTE points;
    } cases[] = {{"14px", 11}, {"14PX", 11}, {"20px", 15}, {"0px", 0},    {"13.5px", 10}, {"014px", 11},
                 {" 14px", 11}, {"14px ", 11}, {"400px", 255}, {"12pt", 12}, {"2pc", 24},     {"1.5em", 15},
                 {"150%", 18},  {"9", 9}};
    for (const auto& c : cases) EXPECT_EQ(BlockPointSize(&context, c.value, 12), c.points) << c.value;
}

TEST_F(HTMLHeadingTest, PageBreaksAndBlockSizes) {
    Import("<p>x</p><p style='page-break-after:always'>one</p><div>two</div>");
    const int two = FindText(records, "two");
    ASSERT_GE(two, 0);
    WORD id = 0;
    for (int i = two; i >= 0 && !id; --i)
        if (records[i].signature == SIG_CD_PABREFERENCE) id = W(records[i], 2);
    bool found = false;
    for (const Rec& r : records)
        if (r.signature == SIG_CD_PABDEFINITION && W(r, 4) == id) {
            found = true;
            EXPECT_EQ(W(r, 62) & 1, 1);  // Flags
        }
    EXPECT_TRUE(found);

    struct Case {
        const char* html;
        BYTE size;
    } cases[] = {{"<p>x</p><div style='font-size:14px'>v</div>", 11},
                 {"<p>x</p><div style='font-size:1.5em'>v</div>", 15}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.html);
        Rebind();
        Import(c.html);
        const Rec* v = Text("v");
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->host[7], c.size);
    }
}

}  // namespace
}  // namespace tolvo::test
