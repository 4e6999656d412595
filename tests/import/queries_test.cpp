// Queries over the parsed tree and the document pre-checks.
#include <vadav/database.h>
#include <vadav/item.h>
#include <vadav/note.h>

#include "import/queries.h"
#include "import_fixture.h"

namespace tolvo::test {
namespace {

// Checks the import's tree queries and its checks before conversion against small pages. A test
// parses HTML into the fixture's ctx, picks a start node with First, and compares the node,
// attribute value or flag a query returns. Nodes belong to the tree of the last Parse, so they are
// looked up again after another one. The later tests set the load's combined walk against the
// separate queries and follow the remote-image answer into an item on a note.
class QueryTest : public ImportTest {
protected:
    Node* First(const char* name) { return FindTagRecursively(ctx.root, name, nullptr, nullptr, nullptr); }
};

// The number is how many levels below the start node the search may go, and the last flag decides
// which match wins when several are in reach.
TEST_F(QueryTest, FirstTagByDepthAndOrder) {
    // The classes matter: the loader's passes drop a div of paragraphs that has no attributes,
    // which would shift the depths tested here.
    ASSERT_EQ(Parse("<div class=o><div class=a><p id=deep>x</p></div><p id=direct>y</p></div>"), 0);
    Node* outer = First("div");
    EXPECT_EQ(FindFirstTag(outer, tag_div, 0, FALSE), outer);  // the node itself, whatever the depth
    EXPECT_EQ(FindFirstTag(outer, tag_p, 0, FALSE), nullptr);
    // The p "deep" comes first in the document but sits two levels down, "direct" just one. With a
    // limit of 2 both are in reach: FALSE yields the shallower, TRUE the earlier. A limit of 1
    // leaves "direct" as the sole candidate, so TRUE finds it too.
    EXPECT_STREQ(FindAttrValuePtr(FindFirstTag(outer, tag_p, 2, FALSE), "id"), "direct");
    EXPECT_STREQ(FindAttrValuePtr(FindFirstTag(outer, tag_p, 2, TRUE), "id"), "deep");
    EXPECT_STREQ(FindAttrValuePtr(FindFirstTag(outer, tag_p, 1, TRUE), "id"), "direct");
    EXPECT_EQ(FindFirstTag(nullptr, tag_p, 2, TRUE), nullptr);
}

TEST_F(QueryTest, SteppingThroughTexts) {
    ASSERT_EQ(Parse("<div class=o><b>one</b> <i>T</i><span>two</span></div>"), 0);
    Node* div = First("div");
    Node* t = FindTextBelow(First("i"), nullptr, 0);
    // A text node is a range of offsets into the lexer's buffer, so swapping its single byte "T"
    // leaves the offsets of the other nodes valid.
    ctx.lexer->lexbuf[t->start] = '\t';  // the parser would turn a lone tab into a blank
    Node* one = FindTextBelow(div, nullptr, 0);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(TextOf(ctx.lexer, one), "one");
    // The last node found and its end offset together mark where to resume. The blank between the
    // b and the i is a text node of its own, so it comes next.
    Node* blank = FindTextBelow(div, one, one->end);
    EXPECT_EQ(TextOf(ctx.lexer, blank), " ");
    // Blanks are blank, a tab is not.
    Node* tab = FindNonBlankTextBelow(ctx.lexer, div, one, one->end);
    // From the same position as before, the blank is passed over this time and the tab counts as
    // content.
    EXPECT_EQ(TextOf(ctx.lexer, tab), "\t");
    Node* two = FindNonBlankTextBelow(ctx.lexer, div, tab, tab->end);
    EXPECT_EQ(TextOf(ctx.lexer, two), "two");
    EXPECT_EQ(FindTextBelow(div, two, two->end), nullptr);
    // A text node as start is the answer whatever the offset.
    EXPECT_EQ(FindTextBelow(two, nullptr, 100000), two);
    ASSERT_EQ(Parse("<p><b></b></p>"), 0);
    EXPECT_EQ(FindTextBelow(First("p"), nullptr, 0), nullptr);
}

TEST_F(QueryTest, LeadingTextMatches) {
    ASSERT_EQ(Parse("<div class=o><div class=i>Other</div>Title goes on</div>"), 0);
    Node* div = First("div");
    // The match is a case-sensitive prefix. TRUE lets the search get past "Other" in the nested
    // div to the outer div's own text; with FALSE that same "Other" ends it without a result.
    EXPECT_EQ(TextOf(ctx.lexer, FirstNonBlankTextNodeMatchingString(ctx.lexer, div, nullptr, "Title", TRUE)),
              "Title goes on");
    EXPECT_EQ(FirstNonBlankTextNodeMatchingString(ctx.lexer, div, nullptr, "title", TRUE), nullptr);
    EXPECT_EQ(FirstNonBlankTextNodeMatchingString(ctx.lexer, div, nullptr, "Title", FALSE), nullptr);
    ASSERT_EQ(Parse("<div class=o>Else <b>Title</b></div>"), 0);
    // "Else" is the div's own first text, so even with TRUE the search ends there and the later
    // "Title" does not count.
    EXPECT_EQ(FirstNonBlankTextNodeMatchingString(ctx.lexer, First("div"), nullptr, "Title", TRUE), nullptr);
}

TEST_F(QueryTest, AncestorsAndAttributes) {
    ASSERT_EQ(Parse("<ol><li><ul><li id=inner>x</li></ul></li></ol>"
                    "<table valign=top><tr><td nowrap>c</td></tr></table>"),
              0);
    // Attribute name and value are compared without regard to case. FALSE asks for the whole
    // value, TRUE accepts a part of it, so "nne" finds "inner" just with TRUE.
    Node* inner = FindTagWithAttributeValue(nullptr, ctx.root, "li", "ID", "INNER", FALSE);
    ASSERT_NE(inner, nullptr);
    // The item sits in a ul inside an ol, which makes 2. An empty first name gives 0 although a ul
    // does enclose the item.
    EXPECT_EQ(CountAncestorTags(inner, "ol", "ul"), 2);
    EXPECT_EQ(CountAncestorTags(inner, "", "ul"), 0);
    EXPECT_EQ(FindAncestorTag(inner, "OL", nullptr), First("ol"));
    EXPECT_EQ(EnclosingTag(inner, "ul"), First("ul"));
    EXPECT_EQ(FindTagWithAttributeValue(nullptr, ctx.root, "li", "id", "nne", FALSE), nullptr);
    EXPECT_EQ(FindTagWithAttributeValue(nullptr, ctx.root, "li", "id", "NNE", TRUE), inner);
    Node* cell = First("td");
    // An attribute without a value yields an empty string, so null is left to mean that the
    // attribute is absent.
    EXPECT_STREQ(FindAttrValuePtr(cell, "nowrap"), "");
    EXPECT_STREQ(FindAttrValuePtr(cell, "NOWRAP"), "");
    EXPECT_EQ(FindAttrValuePtr(cell, "width"), nullptr);
    // Neither the cell nor its row has valign, so the lookup climbs from td over tr to the table.
    EXPECT_STREQ(FindAttrValueIncludingParentsPtr(cell, "valign", "tr", "table"), "top");

    ASSERT_EQ(Parse("<table valign=top><td>c</td></table>", "xml"), 0);  // no row above the cell
    // The table has valign again, but the climb expects the tr first, so the missing row ends it
    // before the table is reached.
    EXPECT_EQ(FindAttrValueIncludingParentsPtr(First("td"), "valign", "tr", "table"), nullptr);
}

TEST_F(QueryTest, AttributeShapes) {
    struct {
        const char* p;
        int plain;
    } cases[] = {{"<p>x</p>", 1},
                 {"<p align=left>x</p>", 1},
                 {"<p ALIGN=LEFT dir=ltr>x</p>", 1},
                 {"<p align=center>x</p>", 0},
                 {"<p align=left title=t>x</p>", 0}};
    for (const auto& c : cases) {
        ASSERT_EQ(Parse(c.p), 0);
        // The three pairs are what the p may carry, not what it must: no attributes at all passes,
        // as does align with dir. A listed name with another value (center) or an unlisted name
        // (title) fails.
        EXPECT_EQ(OnlyAttributesAreVals(First("p"), "align", "left", "dir", "ltr", "style", "line-height:normal;",
                                        TRUE),
                  c.plain)
            << c.p;
    }
    ASSERT_EQ(Parse("<p align=left dir=ltr>x</p>"), 0);
    EXPECT_EQ(OnlyAttributesAreVals(First("p"), "align", "left", "dir", "ltr", "style", "s", FALSE), 1);
    // Having align is not enough, because dir stands beside it. The next parse leaves align alone,
    // and then it passes.
    EXPECT_EQ(OnlyAttributeIs(First("p"), "align", 5), 0);
    ASSERT_EQ(Parse("<p align=left>x</p>"), 0);
    EXPECT_EQ(OnlyAttributeIs(First("p"), "ALIGN", 5), 1);
    EXPECT_EQ(OnlyAttributeIsVal(First("p"), "align", "LEFT", 5), 1);
    EXPECT_EQ(OnlyAttributeIsVal(First("p"), "align", "right", 5), 0);

    struct {
        const char* div;
        int section;
    } divs[] = {{"<div class='sctnc x'>a</div>", 1}, {"<div class=SCTNC>a</div>", 0}, {"<div id=sctnc>a</div>", 0}};
    for (const auto& d : divs) {
        ASSERT_EQ(Parse(d.div), 0);
        // The class name is case-sensitive, may be followed by further classes, and does not count
        // when it is an id.
        EXPECT_EQ(IsSectionContainerDiv(First("div")), d.section) << d.div;
    }
}

// Nests one-cell tables around a text or an empty table. Tables(9, false) therefore writes ten
// table tags, the tenth without rows.
std::string Tables(int levels, bool content) {
    std::string html;
    for (int i = 0; i < levels; ++i) html += "<table><tr><td>";
    html += content ? "x" : "<table></table>";  // without content the innermost table is empty
    for (int i = 0; i < levels; ++i) html += "</td></tr></table>";
    return html;
}

TEST_F(QueryTest, DeepTables) {
    struct {
        int levels;
        bool content;
        WORD limit;
        int deep;
    } cases[] = {{10, true, 9, 1}, {9, false, 9, 0}, {9, true, 9, 0}, {9, true, 0, 1}, {8, true, 0, 0}};
    for (const auto& c : cases) {
        // Passing 0 as third argument lets pages through that are too deep, so the query can be
        // tried on them; the plain Parse below refuses such a page with kTablesTooDeep.
        ASSERT_EQ(Parse(Tables(c.levels, c.content), "", 0), 0);
        // Deep means more levels than the limit: ten exceed 9, nine do not, and an empty table
        // inside the ninth adds none. Limit 0 acts like 8, since nine levels are deep and eight
        // are not.
        EXPECT_EQ(IncludesDeepNestedTable(ctx.root, c.limit, 0), c.deep) << c.levels << " " << c.limit;
    }
    log.clear();
    debug_level = 1;
    EXPECT_EQ(Parse(Tables(10, true)), kTablesTooDeep);
    debug_level = 0;
    EXPECT_TRUE(log.contains("HTML import aborted due to unsupported deeply nested tables"));
}

TEST_F(QueryTest, RemoteImages) {
    struct {
        const char* html;
        int remote;
    } cases[] = {{"<p><img src='HTTP://x/a.png'></p>", 1},
                 {"<p><b><img src='https://x/a.png'></b></p>", 1},
                 {"<p><img src=' http://x/a.png'></p>", 0},
                 {"<p><v:imagedata src='http://x/a.png'></p>", 0},
                 {"<p><img src='a.png'></p>", 0}};
    // The scheme may be in either case but must start the value, so a leading blank makes the
    // source count as local. The img is found below other inline tags, while v:imagedata is not
    // looked at.
    for (const auto& c : cases) {
        ASSERT_EQ(Parse(c.html), 0);
        EXPECT_EQ(IncludesRemoteImages(FindBody(ctx.root)), c.remote) << c.html;
    }
}

// The load's walk gives the two pre-checks' answers for the body, or for the
// whole tree without one, and finds a broken link as CheckNodeIntegrity does.
TEST_F(QueryTest, PreChecksWithTheIntegrityCheck) {
    const std::string cases[] = {Tables(10, true), Tables(9, true), "<p>a</p>" + Tables(4, true),
                                 "<p><img src='http://x/a.png'></p>" + Tables(3, true),
                                 "<frameset><frame src='a.htm'></frameset>", "<p>plain</p>"};
    for (const std::string& html : cases) {
        ASSERT_EQ(Parse(html, "", 0), 0) << html;
        Node* body = FindBody(ctx.root);
        Node* start = body ? body : ctx.root;
        // The limits fall on both sides of the nesting: three levels exceed 2 but not 3, four
        // exceed 3 but not 9.
        for (WORD limit : {0, 2, 3, 9}) {
            // The queries answer 0 or 1, so a result that the walk left unset would show up as -1.
            int deep = -1, remote = -1;
            ASSERT_EQ(CheckParsedTree(ctx.root, limit, &deep, &remote), 1) << html;
            EXPECT_EQ(deep, IncludesDeepNestedTable(start, limit, 0)) << html << " " << limit;
            EXPECT_EQ(remote, IncludesRemoteImages(start)) << html;
        }
    }
    ASSERT_EQ(Parse("<p>a<b>b</b></p>"), 0);
    Node* b = FindTagRecursively(ctx.root, "b", nullptr, nullptr, nullptr);
    ASSERT_NE(b, nullptr);
    // The text "a" still points forward to b while b no longer points back, a break that is
    // visible just by comparing both directions.
    b->prev = nullptr;
    int deep = 0, remote = 0;
    EXPECT_EQ(CheckParsedTree(ctx.root, 9, &deep, &remote), 0);
}

TEST_F(QueryTest, RemoteImagesMarkTheNote) {
    DBHANDLE db = NULLHANDLE;
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(VadavDbCreate("import.nsf", "Import", nullptr, 6), 0);
    ASSERT_EQ(NSFDbOpen("import.nsf", &db), 0);
    ASSERT_EQ(NSFNoteCreate(db, &note), 0);
    ASSERT_EQ(Parse("<p><img src='http://x/a.png'></p>"), 0);
    ASSERT_EQ(MarkDelayedImages(note, FindBody(ctx.root)), 0);
    NUMBER number = 0;
    ASSERT_TRUE(NSFItemGetNumber(note, "$DelayedImages", &number));
    EXPECT_EQ(number, 17);
    // The consent item reverses the outcome: marking again removes the $DelayedImages item written
    // above instead of leaving it in place.
    ASSERT_EQ(NSFItemSetText(note, "$DelayedImagesOK", "yes", 3), 0);
    ASSERT_EQ(MarkDelayedImages(note, FindBody(ctx.root)), 0);
    EXPECT_FALSE(NSFItemIsPresent(note, "$DelayedImages", 14));
    NSFNoteClose(note);
    NSFDbClose(db);
}

}  // namespace
}  // namespace tolvo::test
