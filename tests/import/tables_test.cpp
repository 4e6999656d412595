// Tables imported from HTML: whole tables generated at their start, cells
// entered in the walk, the renderer's tabbed, caption and click tables and
// tab characters read back, tables beyond the grid split, and tables the
// grid cannot hold kept as paragraphs.
#include <cstdio>
#include <cstring>
#include <string>

#include <vadav/cdrecords.h>
#include <vadav/nls.h>

#include "session/colours.h"
#include "temp_data.h"
#include "walk_fixture.h"

namespace tolvo::test {
namespace {

const WORD kHTMLAttributes = 0xFF7B;
const WORD kBackgroundImage = 0xFF78;

bool IsCell(const Rec& r) { return r.signature == SIG_CD_TABLECELL || r.signature == SIG_CD_NESTEDTABLECELL; }

class HTMLTableTest : public WalkItemTest {
protected:
    const std::vector<Rec>& Convert(const std::string& html, const char* options = "SupportRoundtrip=Yes") {
        Rebind();
        EXPECT_EQ(ImportStatus(html, options), 0) << html;
        records = AfterFirst(Records());
        return records;
    }
    // One token per record: the signature in hex, a text's text in quotes.
    std::string Dump() const {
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
    std::vector<const Rec*> Cells() const {
        std::vector<const Rec*> out;
        for (const Rec& r : records)
            if (IsCell(r)) out.push_back(&r);
        return out;
    }
    // The cell record the text lies in (the nearest cell before it).
    const Rec* CellOf(const std::string& text) const {
        const Rec* cell = nullptr;
        for (const Rec& r : records) {
            if (IsCell(r)) cell = &r;
            if (r.signature == SIG_CD_TEXT && r.text() == text) return cell;
        }
        return nullptr;
    }
    // Signatures of the records from the cell holding the text to the next cell.
    std::vector<const Rec*> RecordsOfCell(const Rec* cell) const {
        std::vector<const Rec*> out;
        bool in = false;
        for (const Rec& r : records) {
            if (&r == cell) {
                in = true;
                continue;
            }
            if (in && (IsCell(r) || r.signature == SIG_CD_TABLEEND || r.signature == SIG_CD_NESTEDTABLEEND)) break;
            if (in) out.push_back(&r);
        }
        return out;
    }
    std::vector<std::string> Labels() const {
        std::vector<std::string> out;
        for (const Rec& r : records)
            if (r.signature == SIG_CD_TABLELABEL) out.emplace_back(reinterpret_cast<const char*>(r.host.data() + 4));
        return out;
    }
    static WORD Width(const Rec& cell) { return W(cell, 6) - W(cell, 4); }
};

TEST_F(HTMLTableTest, TabCharacters) {
    const std::string run = "<p>a<kbd class='VadavTab'>   </kbd><kbd class='VadavTab'>   </kbd><kbd class='VadavTab'>   </kbd>b</p>";
    struct Case {
        std::string html;
        const char* options;
        bool tabs;
    } cases[] = {
        {run, "SupportRoundtrip=Yes", true},
        {run, "SupportRoundtrip=No", false},
        {"<p>a<span class='VadavPassthruHTML'><kbd class='VadavTab'>x</kbd></span>b</p>", "SupportRoundtrip=Yes", false},
        {"<p>a<kbd class='vadavtab'>x</kbd>b</p>", "SupportRoundtrip=Yes", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.html + c.options);
        Convert(c.html, c.options);
        EXPECT_EQ(Text("\t\t\t") != nullptr, c.tabs) << Dump();
        EXPECT_EQ(Count(SIG_CD_TEXT) >= 1, true);
    }
    Convert("<p>a<kbd class='VadavTab'>x</kbd><kbd class='VadavTab'>y</kbd>b</p>");
    EXPECT_NE(Text("\t\t"), nullptr);
    EXPECT_EQ(Text("x"), nullptr);
}

TEST_F(HTMLTableTest, TabbedCaptionAndClickTables) {
    const std::string tab_label =
        "<tr><td><table><tr><td><font size='4'>&#x2302;</font>Label</td></tr></table></td></tr>";
    struct Case {
        std::string html;
        BYTE kind;
        std::vector<std::string> labels;
        const char* dump;
    } cases[] = {
        {"<table><tr id='ttbl1row1' title='One'><td>x</td></tr><tr id='ttbl1row2' title='Two'><td>y</td></tr></table>", 4,
         {"One", "Two"},
         "81 83 dd fffb de a3 a4 81 ff82 83 ff85'x' ffe3 a4 81 ff82 83 ff85'y' ffe3 a5 81 83 ff85 81 83 ff85"},
        {"<table>" + tab_label + "<tr><td>content</td></tr></table>", 4, {"Label"},
         "81 83 dd fffb de a3 a4 81 ff82 83 ff85'content' ffe3 a5 81 83 ff85 81 83 ff85"},
        {"<table><tr class='RTCapTblH'><td><table><tr><td>Cap</td></tr></table></td></tr><tr><td>body</td></tr></table>",
         8, {"Cap"}, "81 83 dd fffb de a3 a4 81 ff82 83 ff85'body' ffe3 a5 81 83 ff85 81 83 ff85"},
        {"<table class='RTClkTbl'><tr><td>a</td></tr></table>", 1, {}, nullptr},
        {"<table class='rtclktbl'><tr><td>a</td></tr></table>", 0, {}, nullptr},
        {"<table><tr><td>a<table><tr><td><font size='4'>&#x2302;</font>Tab</td></tr></table></td></tr></table>", 0, {},
         "81 83 dd fffb de a3 a4 81 ff82 83 ff85'a' a5 81 83 ff85 81 83 ff85"},
        {"<table><tr><td><font size='4'>&#x2302;</font>Top</td></tr></table>", 0, {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.html);
        Convert(c.html);
        const Rec* pre = Find(SIG_CD_PRETABLEBEGIN);
        ASSERT_NE(pre, nullptr);
        EXPECT_EQ(pre->host[20], c.kind);
        EXPECT_EQ(Labels(), c.labels);
        if (c.dump) {
            EXPECT_EQ(Dump(), c.dump);
        }
    }
    EXPECT_NE(Text("Top"), nullptr);  // the last case: a top-level table is converted normally
}

TEST_F(HTMLTableTest, LongTabTitlesAreCut) {
    const std::string title(200, 'T');
    Convert("<table><tr id='ttbl1row1' title='" + title + "'><td>x</td></tr></table>");
    ASSERT_EQ(Labels().size(), 1u);
    EXPECT_EQ(Labels()[0], std::string(127, 'T'));
    EXPECT_EQ(Find(SIG_CD_TABLELABEL)->host.size(), 140u);
}

TEST_F(HTMLTableTest, CellsTakeTheirGridPositions) {
    // Rows, columns and span flags of the cell each text lands in.
    struct Case {
        const char* html;
        const char* text;
        BYTE row, column, flags, rowspan, colspan;
    } cases[] = {
        {"<table><tr><td rowspan='2'>a</td><td>b</td><td>x</td></tr><tr><td>c</td><td>d</td></tr></table>", "d", 1, 2,
         0x02, 1, 1},
        {"<table><tr><td rowspan='2'>a</td><td>b</td><td>x</td></tr><tr><td>c</td><td>d</td></tr></table>", "a", 1, 0,
         0x02, 2, 1},
        {"<table><tr><td colspan='2'>a</td><td>b</td></tr><tr><td>c</td><td>d</td><td>e</td></tr></table>", "a", 0, 1,
         0x02, 1, 2},
        {"<table><tr><td rowspan='2'>a</td><td>b</td><td>x</td></tr><tr><td colspan='2'>c</td></tr></table>", "c", 1,
         2, 0x02, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.html);
        Convert(c.html);
        const Rec* cell = CellOf(c.text);
        ASSERT_NE(cell, nullptr) << Dump();
        EXPECT_EQ(cell->host[2], c.row);
        EXPECT_EQ(cell->host[3], c.column);
        EXPECT_EQ(cell->host[11] & 0x0E, c.flags);
        EXPECT_EQ(cell->host[14], c.rowspan);
        EXPECT_EQ(cell->host[15], c.colspan);
    }
    Convert(cases[2].html);
    EXPECT_EQ(Cells()[0]->host[11], 0x06);  // the position the column span covers
    Convert(cases[0].html);
    EXPECT_EQ(Cells()[0]->host[11], 0x0A);  // the row span's upper position
    // The column span's paragraph starts at its first column.
    Convert(cases[2].html);
    const Rec* first = Cells()[0];
    for (const Rec* r : RecordsOfCell(Cells()[1])) {
        if (r->signature != SIG_CD_PABDEFINITION) continue;
        EXPECT_EQ(W(*r, 14), W(*first, 4));
    }
    // Tables without spans, at the first level and nested, convert the same
    // after tables whose spans and widths filled both levels.
    const char* plain =
        "<table><tr><td>a</td><td>b</td><td>x</td></tr><tr><td>c</td><td><table><tr><td>n</td><td>m</td></tr>"
        "</table></td><td>e</td></tr></table>";
    const char* spanned =
        "<table width='90%'><tr><td rowspan='3' colspan='2' width='40%'>a</td><td>b</td></tr><tr><td><table>"
        "<tr><td colspan='3' rowspan='2'>n</td></tr><tr></tr></table></td></tr><tr><td>c</td></tr></table>";
    auto cells = [this] {
        std::vector<std::vector<BYTE>> out;
        for (const Rec* cell : Cells()) out.push_back(cell->host);
        return out;
    };
    Convert(plain);
    const std::string dump = Dump();
    const auto alone = cells();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Convert(spanned);
        Convert(plain);
        EXPECT_EQ(Dump(), dump);
        EXPECT_EQ(cells(), alone);
    }
}

TEST_F(HTMLTableTest, CellAlignment) {
    // Every paragraph definition of the cell takes its align attribute, else
    // its text-align style; other words leave the generated justification.
    struct Case {
        const char* cell;
        WORD justification;
    } cases[] = {
        {"<td>a</td>", 0},
        {"<td align='center'>a</td>", 3},
        {"<td align='right'>a</td>", 1},
        {"<td align='justify'>a</td>", 2},
        {"<td align='middle'>a</td>", 0},
        {"<td style='text-align:right'>a</td>", 1},
        {"<td align='center' style='text-align:right'>a</td>", 3},
        {"<th align='right'>a</th>", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cell);
        Convert(std::string("<table><tr>") + c.cell + "<td>z</td></tr></table>");
        const Rec* cell = CellOf("a");
        ASSERT_NE(cell, nullptr) << Dump();
        int definitions = 0;
        for (const Rec* r : RecordsOfCell(cell)) {
            if (r->signature != SIG_CD_PABDEFINITION) continue;
            ++definitions;
            EXPECT_EQ(W(*r, 6), c.justification);
        }
        EXPECT_GE(definitions, 1) << Dump();
        // The next cell keeps its own.
        for (const Rec* r : RecordsOfCell(CellOf("z"))) {
            if (r->signature == SIG_CD_PABDEFINITION) {
                EXPECT_EQ(W(*r, 6), 0);
            }
        }
    }
}

TEST_F(HTMLTableTest, CellBorders) {
    struct Case {
        const char* html;
        const char* options;
        int cell;
        BYTE styles;
        WORD widths;
    } cases[] = {
        {"<table border='1'><tr><td>a</td><td>b</td></tr></table>", "", 1, 0x55, 0x1111},
        {"<table border='0'><tr><td>a</td></tr></table>", "", 0, 0x00, 0x0000},
        {"<table border><tr><td>a</td></tr></table>", "", 0, 0x55, 0x1111},
        {"<table><tr><td id='VQtd4b4369' style='border-top-width:3px'>a</td></tr></table>", "", 0, 0x55, 0x1111},
        {"<table><tr><td id='VQtdb85'>a</td></tr></table>", "", 0, 0x55, 0x0000},
        {"<table><tr><td style='border-top-width:thick'>a</td></tr></table>", "", 0, 0x00, 0x0400},
        {"<table border='2'><tr><td style='border-left-width:0px'>a</td></tr></table>", "", 0, 0xAA, 0x2220},
        {"<table><tr><td style='border-top-width:40px'>a</td></tr></table>", "", 0, 0x00, 0x0F00},
        // A width the row, a rule or a neighbour declares, where the cell's
        // own lookups find nothing.
        {"<table><tr style='border-bottom-width:3px'><td>a</td></tr></table>", "", 0, 0x00, 0x3000},
        {"<style>td { border-left-width: 2px }</style><table border='1'><tr><td>a</td></tr></table>", "", 0,
         0x55, 0x1112},
        {"<table><tr><td style='border-bottom-width:4px'>a</td></tr>"
         "<tr><td style='border-top-style:none; border-top-width:none'>b</td></tr></table>",
         "", 1, 0x00, 0x0400},
        // Grid positions no HTML cell enters keep the option's borders.
        {"<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>", "CellBorder=SDNs", 3, 0x94, 0x2110},
        {"<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>", "CellBorder=1", 3, 0x55, 0x1111},
        {"<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>", "CellBorder=X111", 3, 0x00, 0x0000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.html + std::string(" ") + c.options);
        Convert(c.html, c.options);
        const auto cells = Cells();
        ASSERT_GT(cells.size(), (size_t)c.cell) << Dump();
        EXPECT_EQ(cells[c.cell]->host[10], c.styles);
        EXPECT_EQ(W(*cells[c.cell], 12), c.widths);
    }
}

TEST_F(HTMLTableTest, CellBackgrounds) {
    WORD red_index = 0, flags = 0;
    DWORD rgb = 0;
    ASSERT_EQ(ParseColorString("#ff0000", &red_index, &rgb, &flags), 0);

    Convert("<table><tr><td bgcolor='#ff0000'>a</td></tr></table>");
    const Rec* cell = CellOf("a");
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(W(*cell, 16), red_index);
    auto after = RecordsOfCell(cell);
    ASSERT_FALSE(after.empty());
    const Rec& colour = *after.back();  // after the content
    ASSERT_EQ(colour.signature, SIG_CD_TABLECELL_COLOR);
    EXPECT_EQ(colour.host.size(), 14u);
    EXPECT_EQ(W(colour, 2), 0x0001);
    EXPECT_EQ(colour.host[4], 255);
    EXPECT_EQ(colour.host[5], 0);
    EXPECT_EQ(colour.host[6], 0);

    // The colour the row or the table declares, as style or attribute.
    for (const char* html :
         {"<table><tr style='background-color:#ff0000'><td>a</td></tr></table>",
          "<table style='background-color:#ff0000'><tr><td>a</td></tr></table>",
          "<style>tr { background-color: #ff0000 }</style><table><tr><td>a</td></tr></table>",
          "<table bgcolor='#ff0000'><tr><td>a</td></tr></table>"}) {
        Convert(html);
        const Rec* held = CellOf("a");
        ASSERT_NE(held, nullptr) << html;
        EXPECT_EQ(W(*held, 16), red_index) << html;
    }

    Convert("<table><tr><td style='background:linear-gradient(to bottom, #ffffff, #000000 100%)'>a</td></tr></table>");
    cell = CellOf("a");
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->host[11] & 0x50, 0x10);
    const Rec* g = Find(SIG_CD_TABLECELL_COLOR);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(W(*g, 2), 0x0011);
    EXPECT_EQ(g->host[4], 255);
    EXPECT_EQ(W(*g, 8), 0x0001);
    EXPECT_EQ(g->host[10] | g->host[11] | g->host[12], 0);

    // A cid: picture names its part alone, however the url() is written.
    for (const char* style : {"'background-image:url(cid:part1)'", "\"background-image:url('cid:part1')\"",
                              "'background-image: url( \"cid:part1\" )'", "'background:url(cid:part1) no-repeat'",
                              "\"background:#fff URL( 'cid:part1' ) no-repeat top\""}) {
        Convert(std::string("<table><tr><td style=") + style + ">a</td></tr></table>");
        const Rec* image = Find(kBackgroundImage);
        ASSERT_NE(image, nullptr) << style;
        EXPECT_EQ(W(*image, 2), 41) << style;
        EXPECT_EQ(W(*image, 8), 3);
        EXPECT_EQ(W(*image, 10), 19);
        EXPECT_EQ(std::string(image->host.begin() + 36, image->host.end()), "part1") << style;
    }

    Convert("<table><tr><td style='background-image:url(pic.gif);background-repeat:no-repeat'>a</td></tr></table>");
    const Rec* attributes = Find(kHTMLAttributes);
    ASSERT_NE(attributes, nullptr);
    const std::string style = "background: url(pic.gif) no-repeat;";
    EXPECT_EQ(W(*attributes, 2), 26 + style.size());
    EXPECT_EQ(std::string(attributes->host.begin() + 26, attributes->host.begin() + 26 + style.size()), style);

    // A column span's covered cell takes its borders, flags and a copy of its colour.
    Convert("<table border='1'><tr><td colspan='2' bgcolor='#ff0000' valign='middle'>a</td></tr>"
            "<tr><td>b</td><td>c</td></tr></table>");
    const auto cells = Cells();
    ASSERT_GE(cells.size(), 2u);
    EXPECT_EQ(W(*cells[0], 12), W(*cells[1], 12));
    EXPECT_EQ(cells[0]->host[11] & 0x20, 0x20);
    EXPECT_EQ(Count(SIG_CD_TABLECELL_COLOR), 2);
    EXPECT_EQ(RecordsOfCell(cells[0]).back()->signature, SIG_CD_TABLECELL_COLOR);
}

TEST_F(HTMLTableTest, HeaderScope) {
    struct Case {
        const char* scope;
        DWORD value;
    } cases[] = {{"", 1}, {" scope='row'", 2}, {" scope='rowgroup col'", 3}, {" scope='col'", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scope);
        Convert(std::string("<table><tr><th") + c.scope + ">h</th></tr></table>");
        const Rec* data = Find(87);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->host.size(), 20u);
        EXPECT_EQ(D(*data, 12), c.value);
        EXPECT_EQ(D(*data, 16), 0x0026FF7Bu);
    }
}

TEST_F(HTMLTableTest, Widths) {
    struct Case {
        const char* html;
        int cell;
        WORD width, fraction;
    } cases[] = {
        // a table that names no width fits its window, as a 100% one does
        {"<table><tr><td>a</td><td>b</td><td>c</td></tr></table>", 2, 5760, 9600},
        {"<table width='6in'><tr><td width='1in'>a</td><td width='1in'>b</td><td width='1in'>c</td></tr></table>", 1,
         2880, 0},
        {"<table width='6in'><colgroup><col width='1in'><col width='1in'><col width='1in'></colgroup>"
         "<tr><td>a</td><td>b</td><td>c</td></tr></table>",
         1, 1440, 0},
        {"<table width='100%'><tr><td>a</td><td>b</td><td>c</td></tr></table>", 0, 5760, 9600},
        // A nested percentage of the enclosing cell; a wider nested table is cut.
        {"<table width='6in'><tr><td>a<table width='50%'><tr><td>n</td></tr></table></td></tr></table>", 1, 4320, 0},
        {"<table width='2in'><tr><td>a<table width='5in'><tr><td>n</td></tr></table></td></tr></table>", 1, 2880, 0},
        // A nested table without a width fits its cell.
        {"<table><tr><td>a</td><td>b<table><tr><td>n</td></tr></table></td></tr></table>", 2, 8640, 28800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.html);
        Convert(c.html);
        const auto cells = Cells();
        ASSERT_GT(cells.size(), (size_t)c.cell) << Dump();
        EXPECT_EQ(Width(*cells[c.cell]), c.width);
        EXPECT_EQ(W(*cells[c.cell], 8), c.fraction);
    }
    Convert(cases[0].html);
    const auto cells = Cells();
    EXPECT_EQ(W(*cells[0], 4), 1440 + W(*Find(SIG_CD_TABLEBEGIN), 8));
    EXPECT_EQ(W(*cells[1], 4), W(*cells[0], 6) + 45 + W(*Find(SIG_CD_TABLEBEGIN), 8));
    Convert(cases[3].html);
    EXPECT_EQ(D(*Find(SIG_CD_PRETABLEBEGIN), 4) & 0x1, 0x1u);
    EXPECT_EQ(Find(SIG_CD_TABLEBEGIN)->host[12] & 0x01, 0x01);
}

// What a page gives a table beside its cells: a caption above it, centred;
// cell borders from CSS (the table's one cell-border colour from its first
// cell that has one); the least row height from the cells' heights.
TEST_F(HTMLTableTest, CaptionBordersAndHeights) {
    Convert("<p>before</p><table border='1'><caption>caption words</caption><tr><td>cell</td></tr></table>");
    const int caption = FindText(records, "caption words");
    ASSERT_GE(caption, 1);
    int pre = 0;
    while (pre < int(records.size()) && records[pre].signature != SIG_CD_PRETABLEBEGIN) ++pre;
    EXPECT_LT(caption, pre);
    WORD id = 0;
    for (int i = caption; i >= 0 && !id; --i)
        if (records[i].signature == SIG_CD_PABREFERENCE) id = W(records[i], 2);
    const Rec* definition = nullptr;
    for (const Rec& r : records)
        if (r.signature == SIG_CD_PABDEFINITION && W(r, 4) == id) definition = &r;
    ASSERT_NE(definition, nullptr);
    EXPECT_EQ(W(*definition, 6), 3);  // centred
    int shown = 0;
    for (const Rec& r : records) shown += r.text() == "caption words";
    EXPECT_EQ(shown, 1);

    Convert("<table style='border-collapse:collapse'><tr><td>plain</td><td style='border:3px solid red'>red</td>"
            "</tr></table>");
    const Rec* table = Find(SIG_CD_PRETABLEBEGIN);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(W(*table, 36) & 0x1, 0x1);
    EXPECT_EQ(table->host[38], 255);
    EXPECT_EQ(table->host[39], 0);
    EXPECT_EQ(W(*CellOf("red"), 12), 0x3333);

    const struct {
        const char* html;
        WORD least;
    } heights[] = {
        {"<table><tr><td height='60'>h</td></tr><tr><td style='height:40px'>k</td></tr></table>", 600},
        {"<table><tr height='30'><td>h</td></tr></table>", 450},
        {"<table><tr><td height='60'>h</td></tr><tr><td>k</td></tr></table>", 0},
    };
    for (const auto& c : heights) {
        SCOPED_TRACE(c.html);
        Convert(c.html);
        EXPECT_EQ(W(*Find(SIG_CD_PRETABLEBEGIN), 22), c.least);
    }
}

// A cell without an alignment of its own takes its row's, else a header
// cell is centred, as a browser shows them; a heading in a cell lends its
// style to nothing after the table.
TEST_F(HTMLTableTest, CellsAlignAsABrowserShowsThem) {
    Convert("<p>x</p><table><tr align='right'><td>row right</td><th>row head</th></tr>"
            "<tr><th>head</th><th align='left'>head left</th></tr></table>"
            "<table><tr><td><h2>in cell</h2></td></tr></table><table><tr><td>next</td></tr></table>");
    const struct {
        const char* text;
        WORD justify;
    } cases[] = {{"row right", 1}, {"row head", 1}, {"head", 3}, {"head left", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Rec* definition = nullptr;
        for (const Rec* r : RecordsOfCell(CellOf(c.text)))
            if (r->signature == SIG_CD_PABDEFINITION) definition = r;
        ASSERT_NE(definition, nullptr);
        EXPECT_EQ(W(*definition, 6), c.justify);
    }
    // The third table stands in the paragraph style the second one did.
    std::vector<WORD> carriers;
    for (size_t i = 1; i < records.size(); ++i)
        if (records[i].signature == SIG_CD_BEGIN && W(records[i], 4) == SIG_CD_PRETABLEBEGIN &&
            records[i - 1].signature == SIG_CD_PABREFERENCE)
            carriers.push_back(W(records[i - 1], 2));
    ASSERT_EQ(carriers.size(), 3u);
    EXPECT_EQ(carriers[2], carriers[1]);
}

TEST_F(HTMLTableTest, ParagraphsAroundTables) {
    struct Case {
        const char* html;
        const char* dump;
    } cases[] = {
        // A table at the end of the body gets a paragraph after it; one before a p none of its own.
        {"<table><tr><td>a</td></tr></table>", "81 83 dd fffb de a3 a4 81 ff82 83 ff85'a' a5 81 83 ff85 81 83 ff85"},
        {"<table><tr><td>a</td></tr></table><p>b</p>", "81 83 dd fffb de a3 a4 81 ff82 83 ff85'a' a5 81 ff82 83 ff85'b'"},
        // The paragraph a div just began carries the table.
        {"<p>x</p><div align='center'><table><tr><td>a</td></tr></table></div>",
         "ff85'x' 81 ff82 83 dd fffb de a3 a4 81 ff82 83 ff85'a' a5 81 83 ff85"},
        // A nested table lies inside its cell.
        {"<table><tr><td>out<table><tr><td>in</td></tr></table></td></tr></table>",
         "81 83 dd fffb de a3 a4 81 ff82 83 ff85'out' 81 83 dd fffb de cf d0 81 ff82 83 ff85'in' d1 81 83 ff85 a5 81 83 "
         "ff85 81 83 ff85"},
        {"<table></table><p>b</p>", "81 ff82 83 ff85'b'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.html);
        Convert(c.html);
        EXPECT_EQ(Dump(), c.dump);
    }
}

// A table's spacing, row height and column widths come from its own rows
// and cells: one whose row holds no cell keeps the defaults rather than what
// a later table's cells say.
TEST_F(HTMLTableTest, ATableTakesItsSpacingOnlyFromItsOwnCells) {
    const std::string later = "<p>Grüße</p><table><tr style=\"height:80px\"><td style=\"padding-top:30px\" "
                              "width=\"300\">€ 東京</td></tr></table>";
    struct Case {
        std::string first;
        WORD vertical;  // the first table's cell spacing, top and bottom (twips)
    } cases[] = {
        {"<table><tr></tr></table>", 60},
        {"<table><tr><td>a</td></tr></table>", 60},
        {"<table><tr><td style=\"padding-top:10px\">a</td></tr></table>", 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        Convert(c.first + later);
        std::vector<const Rec*> begins;
        for (const Rec& r : records)
            if (r.signature == SIG_CD_TABLEBEGIN) begins.push_back(&r);
        ASSERT_EQ(begins.size(), 2u);
        EXPECT_EQ(W(*begins[0], 6), c.vertical);
        EXPECT_EQ(W(*begins[1], 6), 450);
    }
}

TEST_F(HTMLTableTest, DeepTables) {
    // Nine levels with content and an empty tenth convert; content ten deep refuses the import.
    auto nest = [](int levels, const char* inner) {
        std::string html;
        for (int k = 0; k < levels; ++k) html += "<table><tr><td>";
        html += inner;
        for (int k = 0; k < levels; ++k) html += "</td></tr></table>";
        return html;
    };
    Convert(nest(9, "deep<table></table>"));
    EXPECT_EQ(Count(SIG_CD_TABLEBEGIN), 1);
    EXPECT_EQ(Count(SIG_CD_NESTEDTABLEBEGIN), 8);
    EXPECT_EQ(Count(SIG_CD_NESTEDTABLEEND), 8);
    EXPECT_NE(Text("deep"), nullptr);
    Rebind();
    EXPECT_EQ(ImportStatus(nest(10, "deep")), 14409);
}

// The stored (LMBCS) form of a text.
std::string Lmbcs(const std::string& utf8) {
    std::string out(utf8.size() * 3 + 1, '\0');
    out.resize(OSTranslate(OS_TRANSLATE_UTF8_TO_LMBCS, utf8.data(), WORD(utf8.size()), out.data(), WORD(out.size())));
    return out;
}

// A table of more rows or columns than one table holds comes back as
// consecutive tables within the limits, every cell in its row and column.
TEST_F(HTMLTableTest, TablesBeyondTheGridAreSplit) {
    // rows by columns cells ("row·column"), then the rows given
    auto table = [](int rows, int columns, const std::string& after = "") {
        std::string html = "<table border='1'>";
        for (int r = 0; r < rows; ++r) {
            html += "<tr>";
            for (int c = 0; c < columns; ++c) html += "<td>" + std::to_string(r) + "·" + std::to_string(c) + "</td>";
            html += "</tr>";
        }
        return html + after + "</table><p>Grüße danach</p>";
    };
    struct Case {
        std::string html;
        int tables, cells;
        const char* text;  // a cell's text and where it lands: its table and grid position
        int table;
        BYTE row, column;
    } cases[] = {
        {table(1, 65), 2, 65, "0·64", 2, 0, 0},
        {table(256, 1), 2, 256, "255·0", 2, 0, 0},
        {table(600, 2), 3, 1200, "599·1", 3, 89, 1},
        // a row span over the 255th row moves the cut before it
        {table(253, 2,
               "<tr><td rowspan='4'>lang</td><td>über</td></tr><tr><td>a</td></tr><tr><td>b</td></tr>"
               "<tr><td>c</td></tr>"),
         2, 514, "c", 2, 3, 1},
        // a cell over the 64th column ends there; the cells after it keep
        // their columns (a cell record per grid position)
        {table(0, 0, "<tr><td colspan='70'>breit</td><td>rechts</td></tr><tr><td>links</td></tr>"), 2, 142, "rechts",
         2, 0, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.html.substr(0, 120));
        Convert(c.html);
        EXPECT_EQ(Count(SIG_CD_TABLEBEGIN), c.tables);
        EXPECT_EQ(int(Cells().size()), c.cells);
        EXPECT_NE(Text(Lmbcs("Grüße danach")), nullptr);
        const Rec* cell = CellOf(Lmbcs(c.text));
        ASSERT_NE(cell, nullptr);
        int table = 0;
        for (const Rec& r : records) {
            if (r.signature == SIG_CD_TABLEBEGIN) ++table;
            if (&r == cell) break;
        }
        EXPECT_EQ(table, c.table);
        EXPECT_EQ(cell->host[2], c.row);
        EXPECT_EQ(cell->host[3], c.column);
    }
}

TEST_F(HTMLTableTest, TablesBeyondTheGridAreParagraphs) {
    struct Case {
        std::string html;
        const char* text;
    } cases[] = {
        {"<table><tr><td rowspan='0' colspan='2'>corner</td></tr></table>", "corner"},
        {"<table><tr><td rowspan='200'>a</td></tr><tr><td rowspan='100'>b</td></tr></table><p>after</p>", "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.html.substr(0, 60));
        LogCapture log;
        Convert(c.html);
        EXPECT_TRUE(log.contains("its content is converted as paragraphs"));
        EXPECT_EQ(Count(SIG_CD_TABLEBEGIN), 0);
        EXPECT_EQ(Count(SIG_CD_TABLECELL), 0);
        EXPECT_NE(Text(c.text), nullptr);
    }
    // The next table converts again.
    Convert(cases[0].html + "<table><tr><td>x</td></tr></table>");
    EXPECT_EQ(Count(SIG_CD_TABLEBEGIN), 1);
}

}  // namespace
}  // namespace tolvo::test
