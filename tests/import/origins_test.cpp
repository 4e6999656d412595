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
        // References written as their characters leave the places as the parser counts them.
        {"<div>caf&eacute; &amp; cr&egrave;me <b>x</b><pre>&Agrave;\t&yuml;<i>y</i></pre></div>", "",
         "html[i] head[i] title[i] body[i] div[c] b[c] pre[c] i[c]"},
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

// Elements the parser puts out of source order (an inline element reopened
// after a misnested end tag) are set by place as when in order, few of them
// or many.
TEST_F(ImportTest, ElementOriginsOutOfOrder) {
    for (int repeats : {1, 3, 40}) {
        std::string html, origins = "html[i] head[i] title[i] body[i]";
        for (int i = 0; i < repeats; ++i) {
            html += "<p><b><i>x</b>y</p>";
            /* The open i goes on into the next paragraph, inferred. */
            origins += i ? " p[c] i[i] b[c] i[]" : " p[c] b[c] i[] i[i]";
        }
        ASSERT_EQ(Parse(html.c_str(), ""), 0) << repeats;
        EXPECT_EQ(Origins(ctx.root->content), origins) << repeats;
    }
}

// The scan writes a reference to a Latin-1 character as the character where
// the parser would read it as that character and its places stay those the
// parser counts; elsewhere, and after markup the two might read apart, the
// text stays as written.
TEST(SourceTagsScan, FoldsReferencesOfPlainText) {
    struct {
        const char* text;
        bool xml;
        const char* written;
    } cases[] = {
        {"<p>caf&eacute; &amp; cr&egrave;me</p>", false, "<p>caf\xC3\xA9 &amp; cr\xC3\xA8me</p>"},
        {"&iexcl;&AElig;&yuml;", false, "\xC2\xA1\xC3\x86\xC3\xBF"},
        // Attribute values, comments, raw text and text the scan skips.
        {"<p title=\"&eacute;\" x='&eacute;' y=&eacute;>&eacute;</p>", false,
         "<p title=\"&eacute;\" x='&eacute;' y=&eacute;>\xC3\xA9</p>"},
        {"<!-- &eacute; -->&eacute;", false, "<!-- &eacute; -->\xC3\xA9"},
        {"<script>a = '&eacute;';</script><style>p{}</style>&eacute;<textarea>&eacute;</textarea>", false,
         "<script>a = '&eacute;';</script><style>p{}</style>\xC3\xA9<textarea>&eacute;</textarea>"},
        // Not nbsp, markup characters, other names, numbers, a wrong case or no ";".
        {"<pre>&nbsp;&lt;&euro;&#233;&EACUTE;&eacute &eacutex;&eacute;</pre>", false,
         "<pre>&nbsp;&lt;&euro;&#233;&EACUTE;&eacute &eacutex;\xC3\xA9</pre>"},
        // A tab later on the line takes its blanks from the columns before it.
        {"<pre>&eacute;\tx\n&eacute;</pre>", false, "<pre>&eacute;\tx\n\xC3\xA9</pre>"},
        // The character after "<" or "</" the parser takes as it stands.
        {"a <&eacute; </&eacute; &eacute;", false, "a <&eacute; </&eacute; \xC3\xA9"},
        // After markup the parser might read otherwise, the rest stays.
        {"&eacute;<math><mi>&eacute;</mi></math>&eacute;", false, "\xC3\xA9<math><mi>&eacute;</mi></math>&eacute;"},
        {"<% x %>&eacute;", false, "<% x %>&eacute;"},
        {"<?php x ?>&eacute;", false, "<?php x ?>&eacute;"},
        {"<!-- x &eacute;", false, "<!-- x &eacute;"},
        {"<p a\"b>&eacute;\">&eacute;", false, "<p a\"b>&eacute;\">&eacute;"},
        {"<script> <b>x</b></script>&eacute;", false, "<script> <b>x</b></script>&eacute;"},
        {"<title>a<b>x</b></title>&eacute;", false, "<title>a<b>x</b></title>&eacute;"},
        {"</p <b>>&eacute;", false, "</p <b>>&eacute;"},
        {"<a>&eacute;</a>", true, "<a>&eacute;</a>"},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        SourceTags tags;
        tags.Scan(text, c.xml);
        EXPECT_EQ(text, c.written) << c.text;
    }
    // Places and names are those of the text as written: "<span>" at column 14.
    std::string text = "<p>&eacute;&eacute;<b>&eacute;</b><span>x</span></p>";
    SourceTags tags;
    tags.Scan(text, false);
    ASSERT_EQ(tags.Count(), 3u);
    size_t from = 0;
    const source_tag* span = tags.AtFrom((1ull << 32) | 14, &from);
    ASSERT_NE(span, nullptr);
    EXPECT_EQ(tags.LowerName(span), "span");
    EXPECT_EQ(tags.Names(span, "SPAN"), 1);
}

}  // namespace
}  // namespace tolvo::test
