// The import's clean-up passes, as the loaders run them and one by one.
#include <cstring>

#include "import/passes.h"
#include "import/queries.h"
#include "import_fixture.h"

namespace tolvo::test {
namespace {

TEST_F(ImportTest, LoaderPasses) {
    struct {
        const char* html;
        const char* shape;
    } cases[] = {
        // Row groups give way to their rows; the head's rows stay first.
        {"<table><thead><tr><td>h</td></tr></thead><tbody><tr><td>b</td></tr></tbody></table>",
         "table(tr(td('h')) tr(td('b')))"},
        // An attribute-less div of paragraphs goes; one with a class stays.
        {"<div><p>a</p><p>b</p></div>", "p('a') p('b')"},
        {"<div class=c><p>a</p><p>b</p></div>", "div(p('a') p('b'))"},
        {"<div>x<p>a</p></div>", "div('x' p('a'))"},
        // Both in one document, a wrapper inside a row group's cell.
        {"<div><p>a</p><table><tbody><tr><td><div><p>x</div></td></tr></tbody><thead><tr><th>h</th></tr></thead>"
         "</table></div>",
         "p('a') table(tr(td(p('x'))) tr(th('h')))"},
        // Trailing breaks of cells.
        {"<table><tr><td>a<br></td></tr></table>", "table(tr(td('a')))"},
        {"<table><tr><td><span><br></span></td></tr></table>", "table(tr(td))"},
        {"<table><tr><td><p><font><br></font></p></td></tr></table>", "table(tr(td))"},
        // A blank between a break and a block goes, before inline content it stays.
        // The body's last break goes, one per pass; text before it stays.
        {"<p>x</p><br>", "p('x')"},
        {"text<br>", "'text'"},
        {"<p>x</p><br><br>", "p('x') br"},
        {"<ul><li>a<br></li></ul>", "ul(li('a'))"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(Parse(c.html), 0) << c.html;
        EXPECT_EQ(Body(), c.shape) << c.html;
    }
    // "br, blank, p": the blank directly between them goes.
    ASSERT_EQ(Parse("<div class=c>a<br> <p>b</p></div>"), 0);
    EXPECT_EQ(Body(), "div('a' br p('b'))");
}

TEST_F(ImportTest, RowSpansFitTheRows) {
    struct {
        const char* span;
        const char* expected;  // the value after the pass, null when removed
    } cases[] = {{"3", "2"}, {"2", "2"}, {"1", nullptr}, {"0", nullptr}, {"x", nullptr}};
    for (const auto& c : cases) {
        std::string html = std::string("<table><tr><td>a</td></tr><tr><td rowspan=") + c.span +
                           "'>b</td></tr><tr><td>c</td></tr></table>";
        html.replace(html.find("rowspan=") + 8, 0, "'");
        ASSERT_EQ(Parse(html), 0);
        CleanRowSpan(ctx.lexer, ctx.root);
        Node* cell = FindTagWithAttributeValue(nullptr, ctx.root, "td", "rowspan", "", TRUE);
        Node* second_row = FindFirstTag(FindBody(ctx.root), tag_table, 2, FALSE)->content->next;
        const char* value = FindAttrValuePtr(second_row->content, "rowspan");
        if (c.expected) {
            ASSERT_NE(value, nullptr) << c.span;
            EXPECT_STREQ(value, c.expected) << c.span;
        } else {
            EXPECT_EQ(value, nullptr) << c.span;
            EXPECT_EQ(cell, nullptr);
        }
    }
    // On the last row the attribute goes.
    ASSERT_EQ(Parse("<table><tr><td>a</td></tr><tr><td rowspan=3>b</td></tr></table>"), 0);
    CleanRowSpan(ctx.lexer, ctx.root);
    EXPECT_EQ(FindTagWithAttributeValue(nullptr, ctx.root, "td", "rowspan", "", TRUE), nullptr);
}

TEST_F(ImportTest, FormsOnlyInTheGivenList) {
    ASSERT_EQ(Parse("<form><p>a</p><input name=x></form>"), 0);
    CleanFormAndInput(ctx.lexer, ctx.root);
    EXPECT_EQ(Body(), "form(p('a') input)");
    Node* body = FindBody(ctx.root);
    CleanFormAndInput(ctx.lexer, body->content);
    EXPECT_EQ(Body(), "p('a')");  // a childless input simply goes
    ASSERT_EQ(Parse("<div class=c><form>a</form></div><form>b</form>"), 0);
    CleanFormAndInput(ctx.lexer, FindBody(ctx.root)->content);
    EXPECT_EQ(Body(), "div(form('a')) 'b'");  // children of other nodes are not visited
}

TEST_F(ImportTest, MozDeclarationsAreCut) {
    struct {
        const char* style;
        const char* result;
    } cases[] = {{"color:red; -moz-border:1px; width:2px", "color:red;  width:2px"},
                 {"-moz-x:1", ""},
                 {"x-moz-y:1;a:b", "x-moz-y:1;a:b"},
                 {"a:b;-moz-c:d;-moz-e:f;g:h", "a:b;g:h"}};
    for (const auto& c : cases) {
        char value[64];
        std::strcpy(value, c.style);
        StripMozDeclarations(value);
        EXPECT_STREQ(value, c.result) << c.style;
    }
}

TEST_F(ImportTest, CleanJoinsSpansAndMovesBlanks) {
    struct {
        const char* html;
        const char* shape;
    } cases[] = {
        {"<p><span class=a>x</span><span class=a>y</span></p>", "p(span('xy'))"},
        {"<p><span class=a>x</span><span class=a>y</span><span class=a>z</span></p>", "p(span('xy') span('z'))"},
        {"<p><span class=a>x</span><span class=a style='color:red'>y</span></p>", "p(span('x') span('y'))"},
        {"<p><span style='color:red'>word</span> <b>b</b></p>", "p(span('word ') b('b'))"},
        {"<p><span style='color:red;-moz-x:1'>w</span></p>", "p(span('w'))"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(Parse(c.html, "clean"), 0) << c.html;
        EXPECT_EQ(Body(), c.shape) << c.html;
        EXPECT_EQ(CheckNodeIntegrity(ctx.root), 1);
    }
    // The import's step alone (the library's clean-up turns styles into classes).
    ASSERT_EQ(Parse("<p><span style='color:red;-moz-x:1'>w</span></p>"), 0);
    CleanTree(ctx.lexer, ctx.root);
    Node* span = FindTagRecursively(ctx.root, "span", nullptr, nullptr, nullptr);
    ASSERT_NE(span, nullptr);
    EXPECT_STREQ(FindAttrValuePtr(span, "style"), "color:red;");
    // Without "clean" nothing of this runs.
    ASSERT_EQ(Parse("<p><span class=a>x</span><span class=a>y</span></p>"), 0);
    EXPECT_EQ(Body(), "p(span('x') span('y'))");
}

}  // namespace
}  // namespace tolvo::test
