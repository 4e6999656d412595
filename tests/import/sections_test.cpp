// The renderer's section markup imported back as sections: title, border
// style, bar colour and font of each form, the content inside the section,
// and which divisions close one.
#include <string>
#include <vector>

#include "import/regions.h"
#include "record_dump.h"
#include "walk_fixture.h"

namespace tolvo::test {
namespace {

const std::string kDown = "\xE2\x96\xBC";
const std::string kRight = "\xE2\x96\xB6";

class HTMLSectionTest : public WalkItemTest {
protected:
    // The section bar's title (from offset 14 to its NUL).
    std::string BarTitle() const {
        const Rec* bar = Find(0xFFAC);
        if (!bar || bar->host.size() < 14) return "<none>";
        std::string title(bar->host.begin() + 14, bar->host.end());
        return title.substr(0, title.find('\0'));
    }
    // The bar colour record's RGB bytes as "rrggbb".
    std::string BarColour() const {
        const Rec* colour = Find(0xD2);
        if (!colour) return "<none>";
        char text[8];
        snprintf(text, sizeof text, "%02x%02x%02x", colour->host[4], colour->host[5], colour->host[6]);
        return text;
    }
};

TEST_F(HTMLSectionTest, FormsOfTheRenderersMarkup) {
    const std::string header = "<div class='expandCollapseSection_1 sctnh-ff0000167772161'>";
    struct Case {
        std::string html;
        std::string title;
        std::string colour;
        DWORD bar_flags;   // the border style in the bar's flags
        DWORD font;
        const char* dump;  // the records' signatures
    } cases[] = {
        // the renderer's own output: title span, '#2', red bar, font 167772161, content inside
        {"<div class='RTSection2'>" + header + "<span>" + kDown + "</span><span>My title</span></div>"
         "<div class='sctnc'><p>inside</p></div></div>",
         "My title", "ff0000", 0x24008002, 167772161,
         "81 FF82 83 empty DD FFAD DD FFAC D2 DE empty FF82 83 text AE DE 81 83"},
        // the twistie's own text holds the title: trimmed
        {"<div class='RTSection1'><div class='sctnh-0000ff167772161'><span>" + kDown + " Title words </span></div>"
         "<div class='sctnc'>c</div></div>",
         "Title words", "0000ff", 0x14008002, 167772161,
         "81 FF82 83 empty DD FFAD DD FFAC D2 DE empty FF82 83 text AE DE 81 83"},
        // a PostReply header table: author, date and subject; no colour source gives #008080;
        // the table itself is passed over, and a div not of class RTSection gets no section end
        {"<div><table><tr><td><img src='/icons/_a_collapse.gif'></td><td>a</td><td>s</td><td>d</td></tr></table></div>",
         "a---d---s", "008080", 0x74008010, 0x0A000001, "81 FF82 83 empty DD FFAD DD FFAC D2 62 DE empty 81 83"},
        // a twistie header table of a section whose only child is the table: no section end;
        // only collapse-image header tables are passed over, this one is converted as content
        {"<div class='RTSection1'><table><tr><td>" + kRight + " T</td></tr></table></div><p>z</p>", "T", "008080",
         0x14008002, 0x0A000001,
         "81 FF82 83 empty DD FFAD DD FFAC D2 DE empty FF82 83 DD FFFB DE A3 A4 81 FF82 83 text A5 81 83 81 FF82 83 text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.html);
        Rebind();
        Import(c.html);
        EXPECT_EQ(BarTitle(), c.title);
        EXPECT_EQ(BarColour(), c.colour);
        const Rec* bar = Find(0xFFAC);
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(D(*bar, 4), c.bar_flags);
        EXPECT_EQ(D(*bar, 8), c.font);
        EXPECT_EQ(SignatureDump(records), c.dump);
    }
}

TEST_F(HTMLSectionTest, WhichDivisionsOpenAndCloseSections) {
    struct Case {
        std::string html;
        int begins;  // section hotspots
        int ends;    // hotspot ends
    } cases[] = {
        {"<div class='sctnc'><p>alone</p></div>", 0, 0},
        {"<div class='RTSection1'><table><tr><td>" + kDown + " T</td></tr></table></div>", 1, 0},
        {"<div class='RTSection1'><div class='sctnh-00ff00167772161'><span>" + kDown + " Outer</span></div>"
         "<div class='sctnc'><p>a</p><div class='RTSection1'><div class='sctnh-0000ff167772161'><span>" + kDown +
         " Inner</span></div><div class='sctnc'><p>b</p></div></div><p>c</p></div></div><p>after</p>",
         2, 2},
        // a header without a twistie is no section
        {"<div class='RTSection1'><div class='sctnh-00ff00167772161'><span>no twistie</span></div></div>", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.html);
        Rebind();
        Import(c.html);
        EXPECT_EQ(Count(0xFFAD), c.begins);
        EXPECT_EQ(Count(0xAE), c.ends);
        EXPECT_EQ(Count(SIG_CD_BEGIN) - Count(SIG_CD_END), c.begins - c.ends);
    }
}

TEST_F(HTMLSectionTest, NestedEndsRestoreTheOuterParagraph) {
    Import("<div class='RTSection1'><div class='sctnh-00ff00167772161'><span>" + kDown + " Outer</span></div>"
           "<div class='sctnc'><p>a</p><div class='RTSection1'><div class='sctnh-0000ff167772161'><span>" + kDown +
           " Inner</span></div><div class='sctnc'><p>b</p></div></div>tail</div></div>");
    // The text after the inner section's end stays in the paragraph that
    // was in force before the inner section's own opening paragraph.
    std::vector<WORD> references;
    WORD before_inner = 0;
    int begins = 0;
    for (const Rec& r : records) {
        if (r.signature == 0xFFAD && ++begins == 2 && references.size() >= 2)
            before_inner = references[references.size() - 2];
        if (r.signature == SIG_CD_PABREFERENCE) references.push_back(W(r, 2));
        if (r.text() == "tail") break;
    }
    const WORD last = references.empty() ? 0 : references.back();
    EXPECT_EQ(begins, 2);
    EXPECT_NE(before_inner, 0);
    EXPECT_EQ(last, before_inner);
}

}  // namespace
}  // namespace tolvo::test
