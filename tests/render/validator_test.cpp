// Whole pages of the sample memos rendered through GenerateHTML as HTML 4.01
// and XHTML, in the class form and with styles moved inline. With
// TOLVO_RENDER_PAGES set the pages are written there and check_pages.sh runs
// the HTML checker over them (CTest render_pages_checked); here each page is
// checked for what the checker cannot see: a whole page, every element closed.
// Lists under a hanging indent against a golden fragment and, where a
// headless browser is installed, laid out by it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <vadav/item.h>
#include <vadav/search.h>
#include <vadav/view.h>

#include "chunk/chunk.h"
#include "filter/samples.h"
#include "loop_fixture.h"
#include "paths.h"
#include "session/pool.h"

namespace tolvo::test {
namespace {

class RenderValidator : public RenderTest {
protected:
    void SetUp() override {
        RenderTest::SetUp();
        VADAV_VIEW_COLUMN column{"Subject", "Subject", nullptr, VCF1_M_Sort, 40};
        NOTEID view = 0;
        ASSERT_EQ(VadavCreateView(db, "Memos|memos", "SELECT Form = \"Memo\"", &column, 1, 0, "", &view), 0);
        ASSERT_EQ(TolvoWriteRichTextSamples(db), 0);
    }

    // File-name stem of each memo -> its NoteID.
    std::map<std::string, NOTEID> Memos() {
        std::vector<NOTEID> ids;
        auto collect = [](void* param, SEARCH_MATCH* match, void*) -> STATUS {
            static_cast<std::vector<NOTEID>*>(param)->push_back(match->ID.NoteID);
            return 0;
        };
        EXPECT_EQ(NSFSearch(db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, collect, &ids, nullptr), 0);
        std::map<std::string, NOTEID> found;
        for (NOTEID id : ids) {
            NOTEHANDLE n = NULLHANDLE;
            if (NSFNoteOpen(db, id, 0, &n)) continue;
            char subject[256] = {0};
            NSFItemGetText(n, "Subject", subject, sizeof subject);
            WORD type = 0;
            NSFItemInfo(n, "Body", 4, nullptr, &type, nullptr, nullptr);
            NSFNoteClose(n);
            if (type == TYPE_MIME_PART) continue; // the stored MIME sample: no rich text
            std::string stem;
            for (char c : std::string(subject))
                if (isalnum((unsigned char)c)) stem += char(tolower((unsigned char)c));
            if (!stem.empty()) found[stem] = id;
        }
        return found;
    }

    std::string Render(NOTEID id, const char* format, const char* options) {
        NOTEHANDLE memo = NULLHANDLE;
        EXPECT_EQ(NSFNoteOpen(db, id, 0, &memo), 0);
        std::string page;
        {
            OrvekRTItem body(session.get());
            EXPECT_EQ(body.ConnectBackend(memo, "Body", 0), 0);
            if (body.default_chunk) {
                /* Portions go to the event (a long memo does not fit one page). */
                static std::string* portions;
                portions = &page;
                const std::string all = std::string(options) + " OutputToEvent=Yes";
                char* block = body.default_chunk->GenerateHTML(
                    nullptr, format, all.c_str(), 0, nullptr, nullptr,
                    [](OrvekRTChunk*, const char* text, WORD length) -> WORD {
                        portions->append(text, length);
                        return 0;
                    },
                    nullptr, nullptr);
                if (block) {
                    page += block;
                    OrvekDeallocatePtr(session.get(), __LINE__, "validator_test.cpp", block);
                }
            }
        }
        NSFNoteClose(memo);
        return page;
    }
};

struct ValidatorCase {
    const char* suffix;
    const char* format;
    const char* options;
};

TEST_F(RenderValidator, SampleBodiesAreWholePages) {
    const ValidatorCase cases[] = {
        {"-inline.html", "HTML", ""},
        {"-class.html", "HTML", "MoveStylesInline=No"},
        {"-xhtml.html", "XHTML", ""},
        {"-entities.xhtml", "XHTML", "UseXMLEntities=Yes"},
        {"-class-entities.xhtml", "XHTML", "UseXMLEntities=Yes MoveStylesInline=No"},
        // Pictures and attachments inline, handed on in portions amid their elements.
        {"-data.html", "HTML", "DataImages=max AttachmentHandling=URI UseAttachCaption=Figure"},
    };
    const char* out = getenv("TOLVO_RENDER_PAGES");
    std::map<std::string, NOTEID> memos = Memos();
    ASSERT_GE(memos.size(), 6u);
    for (const auto& [stem, id] : memos) {
        for (const ValidatorCase& c : cases) {
            SCOPED_TRACE(stem + c.suffix);
            std::string page = Render(id, c.format, c.options);
            ASSERT_FALSE(page.empty());
            EXPECT_NE(page.find("<body"), std::string::npos);
            const size_t end = page.find_last_not_of("\r\n ");
            ASSERT_NE(end, std::string::npos);
            EXPECT_EQ(page.substr(end + 1 - 7, 7), "</html>");
            for (auto [open, close] : {std::pair{"<ul", "</ul>"}, {"<ol", "</ol>"}, {"<li", "</li>"},
                                       {"<table", "</table>"}, {"<div", "</div>"},
                                       {"<figure", "</figure>"}})
                EXPECT_EQ(Count(page, open), Count(page, close)) << open;
            for (size_t at = page.find("<img"); at != std::string::npos; at = page.find("<img", at + 4))
                EXPECT_EQ(Count(page.substr(at, page.find('>', at) - at), " alt="), 1u) << page.substr(at, 200);
            if (out) {
                std::filesystem::create_directories(out);
                std::ofstream(std::string(out) + "/" + stem + c.suffix, std::ios::binary) << page;
            }
        }
    }
}

TEST_F(RenderValidator, ListsAndSectionsMemo) {
    std::map<std::string, NOTEID> memos = Memos();
    ASSERT_TRUE(memos.count("samplelistsandsections"));
    std::string page = Render(memos["samplelistsandsections"], "HTML", "MoveStylesInline=No");
    EXPECT_EQ(Count(page, "<ul"), 1u) << page;
    EXPECT_EQ(Count(page, "<ol"), 1u) << page;
    EXPECT_EQ(Count(page, "<li"), 4u) << page;
    // The numbered list nests inside the second bullet and holds both steps.
    const size_t ol = page.find("<ol"), two = page.find("Nested step two"), olEnd = page.find("</ol>");
    EXPECT_LT(ol, two);
    EXPECT_LT(two, olEnd);
    EXPECT_LT(olEnd, page.find("</ul>"));
    EXPECT_NE(page.find("align='center'"), std::string::npos) << page;
    EXPECT_NE(page.find("align='right'"), std::string::npos) << page;
    EXPECT_NE(page.find("sctn1h"), std::string::npos) << page;
    EXPECT_NE(page.find("Inside the section"), std::string::npos) << page;
    EXPECT_TRUE(page.find("&#8364;") != std::string::npos || page.find("&euro;") != std::string::npos) << page;
    EXPECT_NE(page.find("Caf&#233;"), std::string::npos) << page;
}

TEST_F(RenderValidator, TablesMemoWithTabsInCss) {
    // The tables memo with its tabs in the page's CSS, as HTML and as XHTML:
    // whole pages that the checker sees too.
    std::map<std::string, NOTEID> memos = Memos();
    ASSERT_TRUE(memos.count("sampletablesandforms"));
    const char* out = getenv("TOLVO_RENDER_PAGES");
    const ValidatorCase cases[] = {
        {"-tabs.html", "HTML", "TabbedTablesInCSS=Yes"},
        {"-tabs.xhtml", "XHTML", "TabbedTablesInCSS=Yes UseXMLEntities=Yes"},
    };
    for (const ValidatorCase& c : cases) {
        SCOPED_TRACE(c.suffix);
        const std::string page = Render(memos["sampletablesandforms"], c.format, c.options);
        for (const char* needle : {"colspan='2'", "<colgroup>", "RTTabUL", "id='ttbl2row1'", "Inner cell"})
            EXPECT_NE(page.find(needle), std::string::npos) << needle << "\n" << page;
        EXPECT_EQ(page.find("onClick"), std::string::npos);
        EXPECT_EQ(Count(page, "<table"), Count(page, "</table>"));
        if (out) {
            std::filesystem::create_directories(out);
            std::ofstream(std::string(out) + "/sampletablesandforms" + c.suffix, std::ios::binary) << page;
        }
    }
}

// Bullets whose first line hangs a quarter inch, a numbered list nested
// under them hanging half an inch, then a plain paragraph: the hanging part
// is the lists' padding, no item's first line is pulled back over its
// marker, and the text keeps the left edge the definitions give it.
TEST_F(RenderValidator, ListsUnderAHangingIndentGolden) {
    PabDef bullets{.id = 1, .leftMargin = 2160, .firstLineLeftMargin = 1800, .flags = PABFLAG_BULLET};
    PabDef steps{.id = 2, .leftMargin = 2880, .firstLineLeftMargin = 2160, .flags = PABFLAG_NUMBEREDLIST};
    RichText rt;
    rt.pardef(bullets).pardef(steps).pardef({.id = 3});
    rt.pabref(1).text("Hanging bullet one").para().pabref(1).text("Hanging bullet two").para();
    rt.pabref(2).text("Step one").para().pabref(2).text("Step two").para();
    rt.pabref(3).text("After the lists").para();
    NOTEHANDLE memo = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db, &memo), 0);
    NSFItemSetText(memo, "Form", "Memo", MAXWORD);
    NSFItemSetText(memo, "Subject", "Lists under a hanging indent", MAXWORD);
    ASSERT_EQ(rt.appendTo(memo, "Body"), 0);
    ASSERT_EQ(NSFNoteUpdate(memo, 0), 0);
    NOTEID id = 0;
    NSFNoteGetInfo(memo, _NOTE_ID, &id);
    NSFNoteClose(memo);

    const std::string page = Render(id, "HTML", "");
    if (const char* out = getenv("TOLVO_RENDER_PAGES")) {
        std::filesystem::create_directories(out);
        std::ofstream(std::string(out) + "/hanging-lists.html", std::ios::binary) << page;
    }
    const size_t from = page.find("<ul"), to = page.rfind("</ul>");
    ASSERT_NE(from, std::string::npos) << page;
    ASSERT_NE(to, std::string::npos) << page;
    const std::string fragment = page.substr(from, to + 5 - from) + "\n";
    EXPECT_EQ(fragment.find("text-indent: -"), std::string::npos) << fragment;
    const std::string golden = SourceDir() + "/tests/render/golden/hanging-lists.html";
    if (getenv("TOLVO_UPDATE_GOLDEN")) {
        std::ofstream(golden, std::ios::binary) << fragment;
    } else {
        std::ifstream in(golden, std::ios::binary);
        std::stringstream expected;
        expected << in.rdbuf();
        EXPECT_EQ(fragment, expected.str());
    }
}

// The lists memo as a browser lays it out: the page's own script measures,
// for every item with an outside marker, where its first text box starts;
// an outside marker ends at the item's content edge, so text left of that
// edge is drawn over the marker.
TEST_F(RenderValidator, ListItemTextClearsItsMarkerInABrowser) {
    const char* browser = "/usr/bin/chromium";
    if (access(browser, X_OK) != 0)
        GTEST_SKIP() << "no headless browser at " << browser << ": the lists are not laid out";
    std::map<std::string, NOTEID> memos = Memos();
    ASSERT_TRUE(memos.count("samplelistsandsections"));
    std::string page = Render(memos["samplelistsandsections"], "HTML", "");
    const char script[] = R"(<script>
(function () {
  var items = document.querySelectorAll('li'), over = [], measured = 0;
  for (var i = 0; i < items.length; i++) {
    var li = items[i], style = getComputedStyle(li);
    if (style.listStylePosition !== 'outside' || style.listStyleType === 'none') continue;
    var walk = document.createTreeWalker(li, NodeFilter.SHOW_TEXT, {acceptNode: function (n) {
      return n.nodeValue.trim() ? NodeFilter.FILTER_ACCEPT : NodeFilter.FILTER_SKIP; }});
    var text = walk.nextNode();
    if (!text) continue;
    var range = document.createRange();
    range.selectNodeContents(text);
    var first = range.getClientRects()[0];
    var edge = li.getBoundingClientRect().left + parseFloat(style.borderLeftWidth) + parseFloat(style.paddingLeft);
    measured++;
    if (first.left < edge - 0.5)
      over.push(text.nodeValue.trim() + ' at ' + first.left.toFixed(1) + ' < ' + edge.toFixed(1));
  }
  document.body.setAttribute('data-lists', over.length ? 'over: ' + over.join('; ') : 'clear ' + measured);
})();
</script>)";
    const size_t end = page.rfind("</body>");
    ASSERT_NE(end, std::string::npos);
    page.insert(end, script);
    const std::string file = data.file("lists.html"), profile = data.file("browser-profile");
    std::ofstream(file, std::ios::binary) << page;
    const std::string command = std::string("timeout 120 ") + browser +
                                " --headless --no-sandbox --disable-gpu --user-data-dir='" + profile +
                                "' --dump-dom 'file://" + file + "' 2>/dev/null";
    std::string dom;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[4096];
        for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) dom.append(chunk, n);
        pclose(pipe);
    }
    const size_t at = dom.find("data-lists=\"");
    ASSERT_NE(at, std::string::npos) << dom;
    const std::string verdict = dom.substr(at + 12, dom.find('"', at + 12) - at - 12);
    EXPECT_EQ(verdict, "clear 4");
}

}  // namespace
}  // namespace tolvo::test
