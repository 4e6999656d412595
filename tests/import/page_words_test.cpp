// Pages in the shapes that documentation generators write, imported into a
// new note and rendered back: every word comes back, none glued to the next,
// the page passes the HTML checker, and links, ids and tables keep what the
// page gave them.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "page_fixture.h"
#include "paths.h"

namespace tolvo::test {
namespace {

struct Words {
    const char* name;
    std::string html;
};

std::string WideRow(int cells) {
    std::string row = "<table><tr>";
    for (int c = 0; c < cells; ++c) row += "<td>c" + std::to_string(c) + "</td>";
    return row + "</tr></table>";
}

const Words kWords[] = {
    // a blank between an inline element's end and the next element (a
    // span's or font's blank goes with its run)
    {"blank-after-inline",
     "<p>Use <span class='pre'>import</span> <code>foo</code> or <font color='red'>this</font> <b>bold</b>, "
     "<span>a<b>b</b></span> c and <a href='http://example.org/'><span>the</span></a> <em>site</em>.</p>"},
    // blocks inside blocks begin paragraphs of their own
    {"nested-blocks",
     "<p>A</p><div><div><p>B</p></div></div><div class='titlepage'><div><h2>Title items</h2></div></div>"
     "<div class='cmdsynopsis'><p><code>pam_warn.so</code></p></div><div>C<div>D</div>E</div>"},
    // an address before a line break ends at the break
    {"address-before-break",
     "<p>report https://bugs.example.org/show?id=XXXXXX<br>\nwhere XXXXXX is; see http://example.org/a/b<br>"
     "<b>next</b> and mailto:someone@example.org<br>line</p>"},
    // a table after a list, and text a list holds between its items
    {"table-after-list",
     "<ul><li><p>Two</p></li></ul><table border='1'><tr><td>Cell</td></tr></table>"
     "<ul><li>Node</li>\n  PICKER\n<li>View</li> EDIT</ul>"},
    // a row of 256 cells (a count of 8 bits would see none), split into
    // tables of 64 columns
    {"wide-row", WideRow(256)},
    // a comment in preformatted text keeps the line end after it
    {"comment-in-pre",
     "<pre class='example'>break set<!-- /@w -->\nshift trap unset<!-- /@w -->\n</pre><p>after</p>"},
    // blocks of a browser the import has no conversion of, and text after a centred block
    {"browser-blocks",
     "<center>Centered</center>after center<figure><img src='http://example.org/x.png' alt='pic'>"
     "<figcaption>Figure caption</figcaption></figure><details><summary>Summary text</summary>Details body"
     "</details><aside>Aside text</aside><address>Address text</address><p>Line</p><footer>Footer text "
     "<a href='mailto:x@example.org'>mail</a></footer><section>Section text</section>tail"},
    // "<%" and "<#" open no tag: their text stays
    {"server-section-text", "<p>Write <% code %> or <# more #> here.</p><pre>JST = <%= _.template(text) %>;</pre>"},
};

class PageWordsTest : public PageTest {};

TEST_F(PageWordsTest, EveryWordComesBackApart) {
    const std::string folder = data.file("word-pages");
    std::filesystem::create_directories(folder);
    for (const Words& shape : kWords) {
        SCOPED_TRACE(shape.name);
        ASSERT_EQ(ImportIntoNewNote(shape.html).size(), 32u);
        const std::string page = RenderStored("HTML");
        ASSERT_NE(page.find("</html>"), std::string::npos);
        const std::vector<std::string> in = PageWords(shape.html), out = PageWords(page);
        std::string said;
        for (const std::string& w : out) said += w + " ";
        EXPECT_EQ(out, in) << said << "\n" << page.substr(page.find("<body"));
        std::ofstream(folder + "/" + shape.name + ".html", std::ios::binary) << page;
    }
    const std::string check = "bash '" + SourceDir() + "/scripts/check-html.sh' '" + folder + "'";
    EXPECT_EQ(system(check.c_str()), 0) << "the HTML checker found errors in " << folder;
}

struct Markup {
    const char* name;
    std::string html;
    const char* options;
    std::vector<std::string> shown;   // in the page
    std::vector<std::string> absent;  // nowhere in the page
};

const Markup kMarkup[] = {
    // the id of an element the tag table does not know is a link's target
    {"html5-ids",
     "<p><a href='#s'>s</a> <a href='#a'>a</a> <a href='#n'>n</a> <a href='#h'>h</a></p>"
     "<section id='s'><p>Sec</p></section><article id='a'><p>Art</p></article>"
     "<nav id='n'><ul><li>Nav</li></ul></nav><header id='h'>Head</header>",
     "",
     {"id=\"s\"", "id=\"a\"", "id=\"n\"", "id=\"h\""},
     {}},
    // a relative link without a base stays as the page wrote it
    {"relative-link", "<p><a href='other.html#part'>Other</a> <a href='../up/x.html'>Up</a></p>", "",
     {"href=\"other.html#part\"", "href=\"../up/x.html\""},
     {".nsf/other.html", ".nsf/up/x.html"}},
    // the page's base element names the base, resolved against the caller's
    {"base-element",
     "<html><head><base href='http://example.org/docs/'></head><body><p><a href='other.html'>Other</a> "
     "<a href='../img/a.png'>A</a></p></body></html>",
     "", {"href=\"http://example.org/docs/other.html\"", "href=\"http://example.org/img/a.png\""}, {}},
    {"caller-base", "<p><a href='other.html'>Other</a></p>", "BasePathname='http://example.org/lib/'",
     {"href=\"http://example.org/lib/other.html\""}, {}},
    // a table the page leaves to the browser's layout fits its window
    {"table-width", "<table border='1'><tr><td>a</td><td>b</td></tr></table><table width='300' border='1'>"
                    "<tr><td>fixed</td></tr></table>",
     "", {"width:100%", "width:300px"}, {"width:1152px", "width:1155px"}},
    // names, pop-up texts and link texts beyond ASCII reach the item in LMBCS
    {"texts-beyond-ascii",
     "<p><a href='#Gr%C3%BC%C3%9Fe'>zum Gruß</a> <a name='Straße'>Anker</a> <abbr title='Grüße € 東京'>Gruß</abbr> "
     "<a href='/__0123456789ABCDEF.nsf/0123456789ABCDEF0123456789ABCDEF/FEDCBA9876543210FEDCBA9876543210?OpenDocument' "
     "title='Tïtel'>Grüße Dok</a></p><h2 id='Grüße'>Grüße</h2>",
     "",
     {"<span id=\"Stra&szlig;e\">", "<span id=\"Gr&uuml;&szlig;e\">",
      "title=\"Gr&uuml;&szlig;e &#8364; &#26481;&#20140;\"", "title=\"T&iuml;tel\"", ">Gr&uuml;&szlig;e Dok<"},
     {"&#9500;"}},
    // an in-page link's encoded fragment reaches the anchor it names
    {"encoded-fragment", "<p><a href='#here%20anchor'>go</a> text <a name='here anchor'>Anchor</a></p>", "",
     {"#here_anchor\"", "id=\"here_anchor\""}, {"here%20anchor", "here%2520anchor"}},
    // a table after a list stands after it, not in its last item
    {"table-after-list", "<ul><li><p>Two</p></li></ul><table border='1'><tr><td>Cell</td></tr></table>", "",
     {"</li></ul>"}, {"</li></li>", "<li></li>"}},
};

TEST_F(PageWordsTest, LinksIdsAndTablesAsThePageGaveThem) {
    for (const Markup& shape : kMarkup) {
        SCOPED_TRACE(shape.name);
        ASSERT_EQ(ImportIntoNewNote(shape.html, shape.options).size(), 32u);
        const std::string page = RenderStored("HTML");
        const std::string body = page.substr(page.find("<body"));
        for (const std::string& shown : shape.shown) EXPECT_NE(page.find(shown), std::string::npos) << shown << "\n" << body;
        for (const std::string& absent : shape.absent) EXPECT_EQ(page.find(absent), std::string::npos) << absent << "\n" << body;
    }
}

}  // namespace
}  // namespace tolvo::test
