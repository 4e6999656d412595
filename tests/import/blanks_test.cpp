// Edge blanks of element texts: the blanks the import keeps where the parser
// library drops or moves them (spans that keep their blanks, the blank before
// a break and after it, table cells), and the trimming it applies to blanks
// the library never sees (non-breaking spaces).
#include "import/blanks.h"
#include "import/queries.h"
#include "import_fixture.h"

namespace tolvo::test {
namespace {

struct shape_case {
    const char* html;
    const char* options;
    const char* shape; // of the body's children
};

class BlanksTest : public ImportTest {
protected:
    void Expect(const shape_case* cases, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            const shape_case& c = cases[i];
            ASSERT_EQ(Parse(c.html, c.options), 0) << c.html;
            EXPECT_EQ(Body(), c.shape) << c.html << " " << c.options;
            EXPECT_EQ(CheckNodeIntegrity(ctx.root), 1) << c.html;
        }
    }
};

// Spans and fonts that say "monospace" (or whose style mentions "background")
// keep both edge blanks of their text; others lose them as the library does.
TEST_F(BlanksTest, SpansThatKeepTheirEdgeBlanks) {
    const shape_case cases[] = {
        {"<p>a<span style=\"font-family:monospace\"> b </span>c</p>", "", "p('a' span(' b ') 'c')"},
        {"<p>a<span style=\"background:yellow\">\n\tb\n</span>c</p>", "", "p('a' span(' b ') 'c')"},
        {"<p>a<font face=\"MonoSpace\"> b </font>c</p>", "", "p('a' font(' b ') 'c')"},
        {"<p>a<font face=monospace> b </font>c</p>", "", "p('a' font(' b ') 'c')"},
        // The style test is case-sensitive; a plain span moves its leading
        // blank out and owes its trailing one to the next text.
        {"<p>a<span style=\"Background:red\"> b </span>c</p>", "", "p('a ' span('b') ' c')"},
        {"<p>a<span> b </span>c</p>", "", "p('a ' span('b') ' c')"},
        {"<p>a<span class=\"monospace\"> b </span>c</p>", "", "p('a ' span('b') ' c')"},
        // Inner white space still collapses.
        {"<p><span style=\"font-family:monospace\"> b \n  c </span></p>", "", "p(span(' b c '))"},
        // Non-breaking spaces at the edges stay too.
        {"<p><span style=\"font-family:monospace\">&nbsp;b&nbsp;</span>c</p>", "", "p(span(' b ') 'c')"},
        // A span whose first child is an element trims as any other.
        {"<p>a<span style=\"font-family:monospace\"><b>x</b>&nbsp;</span>c</p>", "", "p('a' span(b('x')) ' c')"},
        // Nested: the inner plain span trims, the outer keeps.
        {"<p><span style=\"font-family:monospace\"> a<span> b </span> </span>c</p>", "",
         "p(span(' a ' span('b') ' ') 'c')"},
    };
    Expect(cases, sizeof cases / sizeof cases[0]);
}

// A blank before a break stays with its text; the blank between a break and a
// following inline element stays as a text of its own, and the one before a
// paragraph-block element goes with the trailing-break clean-up.
TEST_F(BlanksTest, BlanksAroundBreaks) {
    const shape_case cases[] = {
        {"<p>a <br>b</p>", "", "p('a ' br 'b')"},
        {"<p>a\n<br>b</p>", "", "p('a ' br 'b')"},
        {"<p><b>a <br>c</b></p>", "", "p(b('a ' br 'c'))"},
        {"<p>a&nbsp;<br>b</p>", "", "p('a ' br 'b')"},
        {"<p><b>x</b> <br>y</p>", "", "p(b('x') ' ' br 'y')"},
        // The blank a closing element owes stays before the break.
        {"<p><span>x </span><br>y</p>", "", "p(span('x') ' ' br 'y')"},
        {"<p><b><i>x\n</i></b><br/>y</p>", "", "p(b(i('x')) ' ' br 'y')"},
        {"<p><span>x&nbsp;</span><br>y</p>", "", "p(span('x') ' ' br 'y')"},
        {"<p><span>x </span>y</p>", "", "p(span('x') ' y')"},
        {"<p>a<br> <b>x</b></p>", "", "p('a' br ' ' b('x'))"},
        {"<p>a<br>\n<span>x</span></p>", "", "p('a' br ' ' span('x'))"},
        {"<div>a<br> <p>x</p></div>", "", "div('a' br p('x'))"},
        // White space at the start of a block, or between breaks, is not content.
        {"<div>\n<br>a</div>", "", "div(br 'a')"},
        {"<p>a<br> <br>b</p>", "", "p('a' br br 'b')"},
        {"<p>a<br> b</p>", "", "p('a' br 'b')"},
        // A blank after a break at the end of its element goes.
        {"<p>a<br> </p>", "", "p('a' br)"},
    };
    Expect(cases, sizeof cases / sizeof cases[0]);
}

// The trailing blank of a cell's last text goes only when the text is longer
// than one character; leading blanks go as elsewhere.
TEST_F(BlanksTest, TableCells) {
    const shape_case cases[] = {
        {"<table><tr><td>a&nbsp;</td><td><b>x</b>&nbsp;</td><td><b>x</b> </td><td>y </td></tr></table>", "",
         "table(tr(td('a') td(b('x') ' ') td(b('x') ' ') td('y')))"},
        {"<table><tr><th><i>x</i> <th>z</tr></table>", "", "table(tr(th(i('x') ' ') th('z')))"},
        {"<table><tr><td>&nbsp;</td></tr></table>", "", "table(tr(td('')))"},
    };
    Expect(cases, sizeof cases / sizeof cases[0]);
}

// Non-breaking spaces the library keeps are trimmed at element edges as
// blanks: a leading one goes (moved out of an inline element), a trailing one
// goes and is owed to the next text of the line, which then starts with it.
TEST_F(BlanksTest, NonBreakingSpacesAtEdges) {
    const shape_case cases[] = {
        {"<p>&nbsp;a</p>", "", "p('a')"},
        {"<p>a&nbsp;</p>", "", "p('a')"},
        {"<p>a&nbsp;&nbsp;</p>", "", "p('a ')"},
        {"<p>x<b>&nbsp;a</b>y</p>", "", "p('x ' b('a') 'y')"},
        {"<p><span>a&nbsp;</span>b</p>", "", "p(span('a') ' b')"},
        {"<p><b>a&nbsp;</b>&nbsp;c</p>", "", "p(b('a') '  c')"},
        {"<p><b>a&nbsp;</b> c</p>", "", "p(b('a') ' c')"},
        {"<p><b>a&nbsp;</b><i>c</i></p>", "", "p(b('a') ' ' i('c'))"},
        // The owed blank does not leave its block.
        {"<p><b>a&nbsp;</b></p><p>c</p>", "", "p(b('a')) p('c')"},
        // An element left empty loses its text.
        {"<p>x<b>&nbsp;</b>y</p>", "", "p('x ' b('') 'y')"},
        {"<p>x<b><i>z</i>&nbsp;</b>y</p>", "", "p('x' b(i('z')) ' y')"},
        // The non-breaking space itself (UTF-8) goes whole, never one byte of it.
        {"<p>a&#160;</p>", "", "p('a')"},
        {"<p>a\xC3\xA0</p>", "", "p('a\xC3\xA0')"},
        {"<table><tr><td>\xC2\xA0</td></tr></table>", "", "table(tr(td('\xC2\xA0')))"},
        // In a pre the leading blank stays and the trailing one goes; the
        // elements inside it keep theirs.
        {"<pre>&nbsp;a </pre>", "", "pre(' a')"},
        {"<pre>x<b> a </b>y</pre>", "", "pre('x' b(' a ') 'y')"},
    };
    Expect(cases, sizeof cases / sizeof cases[0]);
}

// Raw input keeps its bytes; its byte 0xA0 is a trailing blank.
TEST_F(BlanksTest, RawInput) {
    const shape_case cases[] = {
        {"<p><b>a\xA0</b>c</p>", "CharEncoding=raw", "p(b('a') ' c')"},
        {"<p>\xE9 <br>\xE9</p>", "CharEncoding=raw", "p('\xE9 ' br '\xE9')"},
        {"<p>a<span style='font-family:monospace'> \xE9 </span></p>", "CharEncoding=raw", "p('a' span(' \xE9 '))"},
    };
    Expect(cases, sizeof cases / sizeof cases[0]);
}

// XML is read by the library alone, without marks; script and comments are
// left as written.
TEST_F(BlanksTest, VerbatimContent) {
    const shape_case cases[] = {
        {"<div><span style=\"font-family:monospace\"> a </span><br/> <b>x</b></div>", "xml",
         "div(span('a') br b('x'))"},
    };
    Expect(cases, sizeof cases / sizeof cases[0]);
    ASSERT_EQ(Parse("<body><script>var a = 1 <br> 2;</script><p>a<!-- x <br> y --> <br>b</p></body>"), 0);
    Node* script = FindTagRecursively(ctx.root, "script", nullptr, nullptr, nullptr);
    ASSERT_NE(script, nullptr);
    ASSERT_NE(script->content, nullptr);
    EXPECT_EQ(TextOf(ctx.lexer, script->content), "var a = 1 <br> 2;");
    EXPECT_EQ(Body(), "script('var a = 1 <br> 2;') p('a' ' ' br 'b')");
}

// The marking as the parser sees it: each kept run becomes one mark.
TEST(EdgeBlankMarks, MarkedRuns) {
    const std::string mark = "\xEE\x80\x83";
    struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"<span style='x monospace'>  a \n</span>", "<span style='x monospace'>" + mark + "a" + mark + "</span>"},
        {"<span>  a </span>", "<span>  a </span>"},
        {"a <br> <b>", "a" + mark + "<br>" + mark + "<b>"},
        {"<p> <br>\n</p>", "<p> <br>\n</p>"},
        {"<pre>a <br> <b></pre>", "<pre>a <br> <b></pre>"},
        {"<textarea>a <br></textarea>", "<textarea>a <br></textarea>"},
        {"<!-- a <br> -->", "<!-- a <br> -->"},
        {"x <td>y </td>", "x" + mark + "<td>y" + mark + "</td>"},
        {"<span title=\"a > b\" style=\"background:red\"> a</span>",
         "<span title=\"a > b\" style=\"background:red\">" + mark + "a</span>"},
        {"<SPAN style='monospace'>  a </SPAN>", "<SPAN style='monospace'>" + mark + "a" + mark + "</SPAN>"},
        {"<Font face=MonoSpace> x</Font>", "<Font face=MonoSpace>" + mark + "x</Font>"},
        {"a b  c <br>", "a b  c" + mark + "<br>"},
        {"a < b <br> <I>x", "a < b" + mark + "<br>" + mark + "<I>x"},
    };
    for (const auto& c : cases) EXPECT_EQ(MarkEdgeBlanks(c.in), c.out) << c.in;
    EXPECT_EQ(KeepsEdgeBlanks("MONOSPACE", nullptr), 1);
    EXPECT_EQ(KeepsEdgeBlanks("monospace, serif", nullptr), 0);
    EXPECT_EQ(KeepsEdgeBlanks(nullptr, "font-family: Courier, monospace"), 1);
    EXPECT_EQ(KeepsEdgeBlanks(nullptr, "BACKGROUND: red"), 0);
    EXPECT_EQ(KeepsEdgeBlanks(nullptr, nullptr), 0);
}

}  // namespace
}  // namespace tolvo::test
