// The closed, implicit and earlier-tag fields of parsed elements, derived
// from the source markup: written start tags at the parser's line and column,
// end tags paired with their starts, and names the parser changed.
#include "import/origins.h"
#include "import_fixture.h"

#include <algorithm>

namespace tolvo::test {
namespace {

// Elements in document order as name[flags]: i implicit, c closed, <x the
// earlier tag x.
std::string Origins(const Node* first) {
    std::string out;
    std::vector<const Node*> pending;
    for (const Node* n = first; n; n = n->next) pending.push_back(n);
    std::reverse(pending.begin(), pending.end());
    while (!pending.empty()) {
        const Node* n = pending.back();
        pending.pop_back();
        if (!IsElement(n)) continue;
        if (!out.empty()) out += ' ';
        out += std::string(n->element) + "[" + (n->implicit ? "i" : "") + (n->closed ? "c" : "") +
               (n->was ? std::string("<") + n->was->name : "") + "]";
        std::vector<const Node*> children;
        for (const Node* c = n->content; c; c = c->next) children.push_back(c);
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    return out;
}

TEST_F(ImportTest, ElementOrigins) {
    struct {
        const char* html;
        const char* options;
        const char* origins; // of the root's children
    } cases[] = {
        {"<p>a</p><p>b", "", "html[i] head[i] title[i] body[i] p[c] p[]"},
        {"<html><body><p>x</p></body></html>", "", "html[c] head[i] title[i] body[c] p[c]"},
        // Rows and cells the parser infers; an end tag closes what it pairs with.
        {"<table><td>x</table>", "", "html[i] head[i] title[i] body[i] table[c] tr[i] td[]"},
        {"<b><i>x</b>y", "", "html[i] head[i] title[i] body[i] b[c] i[] i[i]"},
        // Lines, tabs and characters of several bytes before a tag.
        {"<div>\xC3\xA9\t\r\n\t<b>x</b>\r<i>y</i>\n<br><span>z</span></div>", "",
         "html[i] head[i] title[i] body[i] div[c] b[c] i[c] br[] span[c]"},
        // Raw text and comments hold no elements.
        {"<p><!-- <b> --><script>if (a<b) x = '<i>';</script><em>e</em></p>", "",
         "html[i] head[i] title[i] body[i] p[c] script[c] em[c]"},
        // Names the clean-up changed keep their earlier tag.
        {"<center>x</center><font color=red>y</font>", "clean",
         "html[i] head[i] title[i] style[i] body[i] div[c<center] span[c<font]"},
        {"<a><b>x</b></a>", "xml", "a[c] b[c]"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(Parse(c.html, c.options), 0) << c.html;
        EXPECT_EQ(Origins(ctx.root->content), c.origins) << c.html << " " << c.options;
    }
}

}  // namespace
}  // namespace tolvo::test
