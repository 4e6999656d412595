// Tables imported from HTML: whole tables generated at their start, cells
// entered in the walk, the renderer's tabbed, caption and click tables and
// tab characters read back, and what is beyond the grid kept as paragraphs.
#include <cstdio>
#include <cstring>
#include <string>

#include <vadav/cdrecords.h>

#include "walk_fixture.h"

namespace tolvo::test {
namespace {

class HTMLTableTest : public WalkItemTest {
protected:
    std::vector<Rec> Convert(const std::string& html, const char* options = "SupportRoundtrip=Yes") {
        Rebind();
        EXPECT_EQ(ImportStatus(html, options), 0) << html;
        return AfterFirst(Records());
    }
    // One token per record: the signature in hex, a text's text in quotes.
    static std::string Dump(const std::vector<Rec>& records) {
        std::string out;
        for (const Rec& r : records) {
            char token[16];
            std::snprintf(token, sizeof token, "%x", r.signature);
            if (!out.empty()) out += ' ';
            out += token;
            if (r.signature == SIG_CD_TEXT && !r.text().empty()) out += "'" + r.text() + "'";
        }
        return out;
    }
};

TEST_F(HTMLTableTest, Explore) {
    for (const char* html : {"<table border='1'><tr><td>a</td><td>b</td></tr></table><p>after</p>",
         "<table><tr id='ttbl1row1' title='One'><td>x</td></tr><tr id='ttbl1row2' title='Two'><td>y</td></tr></table>",
         "<table><tr><td><table><tr><td><font size='4'>&#x2302;</font>Label</td></tr></table></td></tr><tr><td>content</td></tr></table>",
         "<table><tr class='RTCapTblH'><td><table><tr><td>Cap</td></tr></table></td></tr><tr><td>body</td></tr></table>",
         "<table><tr><td rowspan='2'>a</td><td>b</td><td>x</td></tr><tr><td>c</td><td>d</td></tr></table>",
         "<p>x</p><div align='center'><table><tr><td>a</td></tr></table></div>",
         "<table><tr><td>out<table><tr><td>in</td></tr></table>tail</td></tr></table>",
         "<p>a<kbd class='VadavTab'>&nbsp;</kbd><kbd class='VadavTab'>&nbsp;</kbd><kbd class='VadavTab'>&nbsp;</kbd>b</p>", "<p>a<kbd class='VadavTab'>x</kbd><kbd class='VadavTab'>y</kbd>b</p>"}) {
        std::printf("%s\n", Dump(Convert(html)).c_str());
    }
}

}  // namespace
}  // namespace tolvo::test
