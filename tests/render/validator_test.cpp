// Whole pages of the sample memos rendered through GenerateHTML as HTML 4.01
// and XHTML, in the class form and with styles moved inline. With
// TOLVO_RENDER_PAGES set the pages are written there and check_pages.sh runs
// the HTML checker over them (CTest render_pages_checked); here each page is
// checked for what the checker cannot see: a whole page, every element closed.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include <vadav/search.h>
#include <vadav/view.h>

#include "chunk/chunk.h"
#include "filter/samples.h"
#include "loop_fixture.h"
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
            NSFNoteClose(n);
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
                /* Pieces go to the event (a long memo does not fit one page). */
                static std::string* pieces;
                pieces = &page;
                const std::string all = std::string(options) + " OutputToEvent=Yes";
                char* block = body.default_chunk->GenerateHTML(
                    nullptr, format, all.c_str(), 0, nullptr, nullptr,
                    [](OrvekRTChunk*, const char* text, WORD length) -> WORD {
                        pieces->append(text, length);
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
                                       {"<table", "</table>"}, {"<div", "</div>"}})
                EXPECT_EQ(Count(page, open), Count(page, close)) << open;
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

}  // namespace
}  // namespace tolvo::test
