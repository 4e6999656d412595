// Table rendering: the table element (alignment, caption, data-table keys,
// column group, ids), rows and cells (merged cells, widths, covered rows,
// header cells, border ids), backgrounds, tabbed tables, hostile stored
// texts, the walk's debug lines and deeply nested brackets.
#include <vadav/attach.h>
#include <vadav/database.h>
#include <vadav/env.h>
#include <vadav/formula.h>
#include <vadav/memory.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "attach/graphics.h"
#include "loop_fixture.h"
#include "records/fonts.h"
#include "session/ids.h"
#include "session/lmbcs.h"

namespace tolvo::test {
namespace {

// Fixture of the table tests. A test builds a RichText, Render runs it through ProcessXMLRecords
// and hands back the page, and Find with SetWord or SetDword changes stored bytes in between.
// Tests that must set fields of the context call Make and Bind themselves, since Render gives its
// patch the chain only.
class Tables : public LoopTest {
protected:
    // The environment belongs to the process and outlasts a test, so the switches a test sets are
    // emptied here, before the base class tears down. This also runs after a failed ASSERT, which
    // leaves the test body early. A new switch used by a test has to be added to this list.
    void TearDown() override {
        for (const char* name : {"KorbaneDisableColgroup", "KorbaneEnableIDBorder", "KorbaneDebug"})
            OSSetEnvironmentVariable(name, "");
        LoopTest::TearDown();
    }
    // Renders rt after patch(chain) may change stored bytes.
    template <class Patch>
    std::string Render(const std::string& options, const RichText& rt, Patch patch, STATUS* status = nullptr) {
        // The order is fixed: the chain exists only after Bind, and the patch has to be done
        // before ProcessXMLRecords walks the records.
        xml_properties_info* ctx = Make(options, "HTML");
        FxChain& chain = Bind(ctx, rt);
        patch(chain);
        STATUS s = ProcessXMLRecords(ctx, 0, 0, 0, 0);
        // A caller that passes status takes the result unchecked and judges it itself; without it
        // any nonzero status fails the test.
        if (status)
            *status = s;
        else
            EXPECT_EQ(s, 0);
        // The page is kept with its spans for tests that look at font markup, while the returned
        // text has gone through Plain. Each call replaces raw, so read it before the next Render.
        raw = Page(ctx);
        return Plain(raw);
    }
    std::string raw; // the last page with its spans
    // For records that are rendered as built: the patch does nothing, and a nonzero status fails
    // the test.
    std::string Render(const std::string& options, const RichText& rt) {
        return Render(options, rt, [](FxChain&) {});
    }
    // Finds the nth record of a signature, counted from 0. nth is decremented only when the
    // signature matches, because the comparison before it cuts the expression short: with nth 1
    // the first match is passed over and the second returned. Too few matches give nullptr, which
    // callers that use the result at once must rule out by what they built.
    static record_storage* Find(FxChain& chain, WORD sig, int nth = 0) {
        for (size_t i = 0; i < chain.size(); i++)
            if (chain.at(i)->record_type == sig && nth-- == 0) return chain.at(i);
        return nullptr;
    }
    // The offset counts from the start of the record's data, header bytes included, and need not
    // be aligned, hence memcpy. The caller keeps the offset plus the value's size within the
    // record.
    static void SetWord(record_storage* r, size_t at, WORD v) { memcpy(r->data + at, &v, 2); }
    static void SetDword(record_storage* r, size_t at, DWORD v) { memcpy(r->data + at, &v, 4); }
};

// One row of the fragment table: the records, the options to render them with, the strings the
// page must hold and those it must not hold.
struct Fragment {
    const char* name;
    std::string options;
    RichText rt;
    std::vector<std::string> present;
    std::vector<std::string> absent;
};

// Looks for plain substrings anywhere in the page. The order of two strings is not checked, so
// markup that has to be adjacent is written as one string. EXPECT rather than ASSERT lets a case
// report each of its misses.
void Check(const std::string& page, const Fragment& f) {
    for (const std::string& s : f.present) EXPECT_NE(page.find(s), std::string::npos) << f.name << ": " << s << "\n" << page;
    for (const std::string& s : f.absent) EXPECT_EQ(page.find(s), std::string::npos) << f.name << ": " << s << "\n" << page;
}

// Each case is a small table whose markup is compared by substrings. Quotes are part of the
// expected text: some attributes are written in single quotes and others in double quotes, so the
// strings must match the writer exactly.
TEST_F(Tables, TableElementFragments) {
    std::vector<Fragment> cases;
    // Two cells of 192px give the table its 384px. The absent string makes sure that no empty row
    // is written before the first cell or after the last.
    cases.push_back({"plain two cells", "",
                     RichText().tableBegin().cell().text("a").cell().text("b").tableEnd().text("after"),
                     {"<table cellspacing='0' cellpadding='0' style='width:384px;", "<colgroup><col style=\"width:192px;\">",
                      "<tr><td width='192'", ">a</td><td width='192'", ">b</td></tr></table>after"},
                     {"<tr></tr>"}});
    // Alignment is written as a div around the table, so the closing div has to follow the table's
    // end tag.
    cases.push_back({"right aligned", "",
                     RichText().tableBegin({.flags = CDTABLE_V4_BORDERS | 0x20}).cell().text("a").tableEnd(),
                     {"<div align='right'><table", "</table></div>"},
                     {}});
    // The fifth text of idName carries key=value settings. The value becomes a caption element
    // directly after the table's start tag, and the key itself must not show up in an attribute.
    cases.push_back({"caption key", "",
                     RichText().idName("", "", "", "", "Caption=Totals").tableBegin().cell().text("a").tableEnd(),
                     {"><caption>Totals</caption>"},
                     {"Caption="}});
    // An unlisted mode number falls back to an ordinary table: the cells stay td without scope,
    // and the key is still kept off the page.
    cases.push_back({"data table 7 is mode 0", "",
                     RichText().idName("", "", "", "", "RavikDataTable=7").tableBegin().cell().text("a").tableEnd(),
                     {"<td"},
                     {"RavikDataTable", "scope=", "<th"}});
    // Mode 2 turns the cells of the first row into column headers; the second row goes back to td.
    cases.push_back({"data table 2: column scope", "",
                     RichText()
                         .idName("", "", "", "", "RavikDataTable=2")
                         .tableBegin()
                         .cell()
                         .text("h")
                         .row()
                         .cell()
                         .text("v")
                         .tableEnd(),
                     {"<th", "scope='col'", "</th></tr><tr><td"},
                     {"RavikDataTable"}});
    // Mode 1 ties cells together by id: the headers get c1 and c2 after their column, and the cell
    // below each one names that id in its headers attribute.
    cases.push_back({"data table 1: ids and headers", "",
                     RichText()
                         .idName("", "", "", "", "RavikDataTable=1")
                         .tableBegin()
                         .cell()
                         .text("h1")
                         .cell()
                         .text("h2")
                         .row()
                         .cell()
                         .text("v1")
                         .cell()
                         .text("v2")
                         .tableEnd(),
                     {"id='c1'", "id='c2'", "headers='c1'", "headers='c2'"},
                     {}});
    // Widths become shares of the whole: the cells take 2520 and 7560 of 10080 twips, so 25% and
    // 75%, and the table itself takes 100%.
    cases.push_back({"fit to window: percent", "",
                     RichText()
                         .tableBegin({.flags = CDTABLE_V4_BORDERS | CDTABLE_AUTO_CELL_WIDTH})
                         .cell({.leftMargin = 0, .rightMargin = 2520})
                         .text("a")
                         .cell({.leftMargin = 2520, .rightMargin = 10080})
                         .text("b")
                         .tableEnd(),
                     {"width:100%;", "width='25%'", "<col style=\"width:25%;\">", "<col style=\"width:75%;\">"},
                     {}});
    // The right margin 0 lies left of the left margin 2880, so there is no positive total to take
    // percentages of. The column group is dropped, but the cell must still be written.
    cases.push_back({"fit to window without a width: no column group", "",
                     RichText()
                         .tableBegin({.flags = CDTABLE_V4_BORDERS | CDTABLE_AUTO_CELL_WIDTH})
                         .cell({.leftMargin = 2880, .rightMargin = 0})
                         .text("a")
                         .tableEnd(),
                     {"<td"},
                     {"<colgroup>"}});
    // The middle row holds nothing but a covered cell. The cell writes no td, yet the row's own
    // tags stay, so the page keeps three rows like the stored table.
    cases.push_back({"all covered row", "",
                     RichText()
                         .tableBegin()
                         .cell({.rowSpan = 1})
                         .text("a")
                         .row()
                         .cell({.flags = 0x08})
                         .row()
                         .cell()
                         .text("c")
                         .tableEnd(),
                     {"<tr></tr>"},
                     {}});
    // The keys sit in a record inside the cell, not before the table. The change of group is
    // written between the two rows: the head closes after the first row's end tag and the body
    // opens before the next row, closing in turn before the table does.
    cases.push_back({"row groups from the first cells' keys", "",
                     RichText()
                         .tableBegin()
                         .cell()
                         .idName("", "", "", "", "RavikTHEAD=Yes", "", SIG_CD_CELL_IDNAME)
                         .text("h")
                         .row()
                         .cell()
                         .idName("", "", "", "", "RavikTBODY=yes", "", SIG_CD_CELL_IDNAME)
                         .text("b")
                         .tableEnd(),
                     {"<thead><tr><td", "</tr></thead><tbody><tr><td", "</td></tr></tbody></table>"},
                     {"Ravik"}});
    // The cell's data flags as the chunk operations store a header cell.
    const Bytes headerFlags{0x57, 16, 1, 0, 0x83, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0};
    // Without any key, a first row made of header cells is put in a head and the rows after it in
    // a body. Here scope is written in double quotes, unlike the data table modes above.
    cases.push_back({"leading header rows are the head", "",
                     RichText()
                         .tableBegin()
                         .cell()
                         .raw(87, headerFlags)
                         .text("h")
                         .row()
                         .cell()
                         .text("b")
                         .tableEnd(),
                     {"<thead><tr><th scope=\"col\"", "</th></tr></thead><tbody><tr><td"},
                     {}});
    // The head takes only rows from the top of the table. A header row after a body row keeps its
    // th cells in place, and since there is no head, no body element is written either.
    cases.push_back({"a header row below body rows stays in the body", "",
                     RichText()
                         .tableBegin()
                         .cell()
                         .text("b")
                         .row()
                         .cell()
                         .raw(87, headerFlags)
                         .text("h")
                         .row()
                         .cell()
                         .text("c")
                         .tableEnd(),
                     {"</td></tr><tr><th scope=\"col\"", ">h</th></tr><tr><td"},
                     {"<thead>", "<tbody>"}});
    // A cell has no border attribute: the font-tag form states it in style.
    cases.push_back({"font tags: a cell's border in its style", "StandardFontTags=Yes",
                     RichText().tableBegin().cell({.border = 0x55}).text("a").tableEnd(),
                     {"border:1px solid black;"},
                     {" border=\""}});
    // Mode 4 is the row-wise counterpart of mode 1: the first cell of the row gets the id r1 and
    // the value cell beside it refers to it.
    cases.push_back({"data table 4: row ids and headers", "",
                     RichText()
                         .idName("", "", "", "", "RavikDataTable=4")
                         .tableBegin()
                         .cell()
                         .text("r1")
                         .cell()
                         .text("v1")
                         .tableEnd(),
                     {"id='r1'", "headers='r1'"},
                     {"RavikDataTable"}});
    // A colour stored as palette index 2 comes out as red, in a single-quoted attribute.
    cases.push_back({"palette colour", "", RichText().tableBegin().cell({.backgroundColor = 2}).text("a").tableEnd(),
                     {" bgcolor='#ff0000'"},
                     {}});
    // The apostrophe in the title would end the single-quoted attribute, so it has to become a
    // character reference. The double quotes around the caption's value are taken off, and the
    // markup within it is escaped into text.
    cases.push_back({"hostile title and caption", "",
                     RichText()
                         .idName("", "", "", "a' onmouseover='x", "Caption=\"<script>x</script>\"")
                         .tableBegin()
                         .cell()
                         .text("a")
                         .tableEnd(),
                     {"title='a&#39; onmouseover=&#39;x'", "<caption>&lt;script&gt;x&lt;/script&gt;</caption>"},
                     {"<script>"}});
    for (const Fragment& f : cases) {
        // The trace names the case for failures inside Render too, such as a nonzero status, which
        // knows nothing of the fragment's name.
        SCOPED_TRACE(f.name);
        Check(Render(f.options, f.rt), f);
    }
}

// A spanning cell is as wide as the columns it covers, including the one that only a placeholder
// record stands for.
TEST_F(Tables, MergedCellsTakeTheWidthOfTheirColumns) {
    // Row 0: a placeholder at column 0 (1440 twips), the spanning record at
    // column 1 (2880 twips); row 1: two plain cells.
    RichText rt;
    rt.tableBegin()
        .cell({.column = 0, .leftMargin = 0, .rightMargin = 1440, .flags = 0x04})
        .cell({.column = 1, .columnSpan = 2, .leftMargin = 1440, .rightMargin = 4320})
        .text("wide")
        .row()
        .cell({.leftMargin = 0, .rightMargin = 1440})
        .text("x")
        .cell({.leftMargin = 1440, .rightMargin = 4320})
        .text("y")
        .tableEnd();
    const std::string page = Render("", rt);
    // The columns add up to 1440 + 2880 = 4320 twips. At 15 twips to the pixel that is 288, more
    // than the 192 that the spanning record's own margins would give.
    EXPECT_NE(page.find("<tr><td width='288' colspan='2'"), std::string::npos) << page;
    // The placeholder writes no td: one cell in the first row and two in the second make three.
    EXPECT_EQ(Count(page, "<td"), 3u) << page;
    // Row tags with and without attributes are counted separately and added, so the check holds
    // for either form.
    EXPECT_EQ(Count(page, "<tr>") + Count(page, "<tr "), 2u) << page;
}

// Covers the two switches that are read from the environment instead of the options string, so
// they must be set before Render. TearDown empties them again.
TEST_F(Tables, EnvironmentSwitches) {
    OSSetEnvironmentVariable("KorbaneDisableColgroup", "1");
    OSSetEnvironmentVariable("KorbaneEnableIDBorder", "1");
    RichText rt;
    rt.tableBegin()
        .cell({.flags = 0x02, .v42Border = 0x1111})
        .text("a")
        .cell({.flags = 0x02, .v42Border = 0x1111})
        .text("b")
        .row()
        .cell({.flags = 0x02, .v42Border = 0x1111})
        .idName("given", "", "", "", "", "", SIG_CD_CELL_IDNAME)
        .text("c")
        .tableEnd();
    const std::string page = Render("", rt);
    // The cells have usable widths, so the column group is missing only because of the switch.
    EXPECT_EQ(page.find("<colgroup>"), std::string::npos) << page;
    // Cells of the same borders: each id the page's only one.
    EXPECT_NE(page.find("id='VQtd4b4369_tbl1_r1_c1'"), std::string::npos) << page;
    // The part before the first underscore is the same for cells with the same borders; table, row
    // and column follow it. The second cell of the first row therefore differs from its neighbour
    // only in c2.
    EXPECT_NE(page.find("id='VQtd4b4369_tbl1_r1_c2'"), std::string::npos) << page;
    // A cell with an id of its own keeps it alone.
    EXPECT_EQ(Count(page, " id="), 3u) << page;
    // The count of three is the two border ids and this one. A border id added to the third cell
    // would make it four.
    EXPECT_NE(page.find("id='given'"), std::string::npos) << page;
}

// Tables are numbered through the whole page in the order they begin. Three tables and the outer
// one take 1 to 4, so the inner table is 5, and the prefix n2 gives its nesting level.
TEST_F(Tables, AutoTagNamesTheFifthTableAtLevelTwo) {
    RichText rt;
    for (int i = 0; i < 3; i++) rt.tableBegin().cell().text("t").tableEnd();
    rt.tableBegin().cell().text("outer").tableBegin().cell().text("inner").tableEnd().tableEnd();
    const std::string page = Render("AutoTag=Table", rt);
    EXPECT_NE(page.find("id='tbl1'"), std::string::npos) << page;
    EXPECT_NE(page.find("id='tbl4'"), std::string::npos) << page;
    EXPECT_NE(page.find("id='n2tbl5'"), std::string::npos) << page;
    EXPECT_EQ(Count(page, "<table"), Count(page, "</table>")) << page;
}

TEST_F(Tables, CellColours) {
    // A system colour record, an alternating row pattern, and a nested table
    // whose no-colour cell takes its enclosing cell's colour.
    RichText system;
    system.tableBegin().cell().color(0, 0, 0, SIG_CD_TABLECELL_COLOR).text("a").tableEnd();
    // The patch changes the word at offset 2 of the colour record. With 0x0008 there, the page
    // shows the system colour and not the 0,0,0 stored in the same record.
    std::string page = Render("", system, [](FxChain& c) { SetWord(Find(c, SIG_CD_TABLECELL_COLOR), 2, 0x0008); });
    EXPECT_NE(page.find(" bgcolor=\"#f0f0f0\""), std::string::npos) << page;

    RichText rows;
    // No cell carries a colour here; the pattern comes from the pretable record alone, whose two
    // colours are patched in below.
    rows.tableBegin({.pretable = true, .rows = 6, .columns = 1, .flags2 = 0x08});
    for (int i = 0; i < 6; i++) rows.row().cell().text("r");
    rows.tableEnd();
    page = Render("", rows, [](FxChain& c) {
        // The low byte of the stored value is red: 0x0000FF appears on the page as #ff0000 and
        // 0xFF0000 as #0000ff.
        SetDword(Find(c, SIG_CD_PRETABLEBEGIN), 28, 0x0000FF);  // A red
        SetDword(Find(c, SIG_CD_PRETABLEBEGIN), 32, 0xFF0000);  // B blue
    });
    const std::string a = "bgcolor=\"#ff0000\"", b = "bgcolor=\"#0000ff\"";
    // Six rows with two alternating colours give three of each.
    EXPECT_EQ(Count(page, a), 3u) << page;
    EXPECT_EQ(Count(page, b), 3u) << page;
    // The counts alone would also pass with the colours swapped; the positions settle that the
    // pattern begins with B.
    EXPECT_LT(page.find(b), page.find(a)) << "row 0 takes colour B";

    RichText nested;
    nested.tableBegin()
        .cell({.backgroundColor = 2})
        .text("o")
        .tableBegin()
        .cell()
        .color(0, 0, 0, SIG_CD_TABLECELL_COLOR)
        .text("i")
        .tableEnd()
        .tableEnd();
    // Find returns the inner cell's record, since the outer cell has its colour from the table
    // cell and no colour record of its own.
    page = Render("", nested, [](FxChain& c) { SetWord(Find(c, SIG_CD_TABLECELL_COLOR), 2, 0x0004); });
    // One hit is the outer cell and one the inner cell that takes over its red. Only the colour
    // value is counted because the attribute's quotes differ between the ways a colour is written.
    EXPECT_EQ(Count(page, "#ff0000"), 2u) << page;
}

// Four plain tables come first so that the tabbed one has number 5. An id built from a fixed 1 or
// from the count of tabbed tables would fail here.
TEST_F(Tables, TabbedTableAsTheFifthTable) {
    RichText rt;
    for (int i = 0; i < 4; i++) rt.tableBegin().cell().text("t").tableEnd();
    rt.tableBegin({.pretable = true, .rows = 3, .columns = 1});
    // Each row gets a label and the same word as its text; the three labels become the tabs.
    for (const char* label : {"Alpha", "Beta", "Gamma"}) rt.row().cell().tableLabel(label, 0x2).text(label);
    rt.tableEnd();
    // ExpandAll (on by default) opens sections; the tabs still show one row.
    for (const char* options : {"TabbedTablesInCSS=Yes ExpandAll=No", "TabbedTablesInCSS=Yes"}) {
    SCOPED_TRACE(options);
    // The type of the table is set in the stored bytes after binding. Render binds the records
    // anew for each options string, so the patch is passed with every call.
    const std::string page = Render(options, rt, [](FxChain& c) {
        Find(c, SIG_CD_PRETABLEBEGIN)->data[20] = 4;
    });
    // The empty div is the target of the tabs' links and must come directly before the list.
    EXPECT_NE(page.find("<div id=\"ttbl5\"></div><ul class=\"RTTabUL\" id=\"tabnav5\">"), std::string::npos) << page;
    for (int n = 1; n <= 3; n++) {
        EXPECT_NE(page.find("<li id=\"t5tab" + std::to_string(n) + "\"><a href=\"#ttbl5\""), std::string::npos) << page;
    }
    // The arguments are the number of rows, the table and the tab: Alpha is tab 1 of 3 in table 5.
    // Its colours are those of the open tab.
    EXPECT_NE(page.find("onclick=\"switchTab(3, 5, 1)\" \nstyle=\"color:#000000;background:#f7f7f7\">Alpha</a></li>"),
              std::string::npos)
        << page;
    // Beta's tab is closed and has the other pair of colours.
    EXPECT_NE(page.find("style=\"color:#0e0e0e;background:#e0e0e0;\">Beta"), std::string::npos) << page;
    // The page must start with exactly one row showing, matching the tab drawn as open; the other
    // two rows are written but not displayed.
    EXPECT_NE(page.find("id='ttbl5row1' style=\"display:block;"), std::string::npos) << page;
    EXPECT_NE(page.find("id='ttbl5row2' style=\"display:none;"), std::string::npos) << page;
    EXPECT_NE(page.find("id='ttbl5row3' style=\"display:none;"), std::string::npos) << page;
    EXPECT_EQ(page.find("onClick"), std::string::npos) << "XML names are lower case";
    }
    // Hidden by the pseudo-script list, or without labels, no tab can show a row: all rows show.
    EXPECT_EQ(Count(Render("TabbedTablesInCSS=Yes PseudoJavaScript=Yes ExpandAll=Yes", rt,
                           [](FxChain& c) { Find(c, SIG_CD_PRETABLEBEGIN)->data[20] = 4; }),
                    "display:none;vertical-align"),
              0u);
    RichText unlabelled;
    unlabelled.tableBegin({.pretable = true, .rows = 2, .columns = 1}).cell().text("a").row().cell().text("b").tableEnd();
    const std::string page = Render("TabbedTablesInCSS=Yes", unlabelled, [](FxChain& c) {
        Find(c, SIG_CD_PRETABLEBEGIN)->data[20] = 4;
    });
    // This table is the first on its page, hence ttbl1. Its second row would be out of reach if it
    // were hidden, as there is no tab to open it.
    EXPECT_NE(page.find("id='ttbl1row2' style=\"display:block;"), std::string::npos) << page;
}

// Two tables with the same labels and number of rows differ only in their table number, so any id
// built without it would occur twice.
TEST_F(Tables, TwoTabbedTablesKeepTheirIdsApart) {
    RichText rt;
    for (int table = 0; table < 2; table++) {
        rt.tableBegin({.pretable = true, .rows = 2, .columns = 1});
        for (const char* label : {"One", "Two"}) rt.row().cell().tableLabel(label, 0x2).text(label);
        rt.tableEnd();
    }
    const std::string page = Render("TabbedTablesInCSS=Yes", rt, [](FxChain& c) {
        // The patch has to reach both pretable records; the last argument of Find picks the first
        // and then the second.
        Find(c, SIG_CD_PRETABLEBEGIN, 0)->data[20] = 4;
        Find(c, SIG_CD_PRETABLEBEGIN, 1)->data[20] = 4;
    });
    // The closing quote belongs to the searched text, so an id that merely begins the same way is
    // not counted.
    for (const char* id : {"id=\"tabnav1\"", "id=\"tabnav2\"", "id=\"t1tab1\"", "id=\"t2tab1\"", "id=\"t2tab2\""})
        EXPECT_EQ(Count(page, id), 1u) << id << "\n" << page;
}

// With this option the tabs are a table row, not a list. A row without a label still gets a tab,
// whose placeholder text is escaped and joined by nonbreaking spaces.
TEST_F(Tables, TabRowWithoutLabel) {
    RichText rt;
    rt.tableBegin({.pretable = true, .rows = 1, .columns = 1}).cell().text("x").tableEnd();
    const std::string page = Render("BrundLinksTabs=Yes", rt, [](FxChain& c) {
        Find(c, SIG_CD_PRETABLEBEGIN)->data[20] = 4;
    });
    EXPECT_NE(page.find("&lt;No&nbsp;tab&nbsp;label&gt;"), std::string::npos) << page;
    EXPECT_NE(page.find("<tr class='RTTabTR'"), std::string::npos) << page;
}


// A cell's background image resource record (named image element).
Bytes ImageResource(const std::string& name, BYTE repeat = 0xFF) {
    // The record is a header of 36 zeroed bytes, filled in below where needed, followed by the
    // name without a terminating zero. Its length fields alone say where the name ends.
    Bytes r(36, 0);
    r[0] = 0x78;
    r[1] = 0xFF;
    // The record's length counts header and name and is stored low byte first: the name "bg" gives
    // 38 here and 2 in the name's own length field. Both are 16 bits wide, so the name has to stay
    // below 65500 bytes.
    const WORD length = WORD(36 + name.size());
    r[2] = BYTE(length & 0xFF);
    r[3] = BYTE(length >> 8);
    r[8] = 3;   // named element
    r[10] = 19; // image
    r[12] = BYTE(name.size() & 0xFF);
    r[13] = BYTE(name.size() >> 8);
    r.insert(r.end(), name.begin(), name.end());
    (void)repeat;
    return r;
}

// Covers the way from a stored image name to the URL, and to the file when images go to disk.
TEST_F(Tables, BackgroundImageNames) {
    // A stored name is kept to one file name: separators become '_', '|'
    // ends it; the URL is percent-encoded; "." and ".." give no image.
    struct Case {
        const char* name;
        std::string options;
        std::string stored;
        std::string present;
        bool image;
    };
    const std::string dir = data.file("tmp") + "/bg";
    // In the first case the slash turns into an underscore, then the quote and the space are
    // encoded, giving .._x%22%20y.gif below /img. The second is cut at the bar, leaving bg.gif.
    // The third leaves nothing that could name a file.
    const Case cases[] = {
        {"hostile, disk", "ImageHandling=DISK ImageResourceToDisk=Yes ImageDirectory=" + dir + " ImageURLDirectory=/img",
         "../x\" y.gif", "background-image: url(/img/.._x%22%20y.gif);", true},
        {"plain", "", "bg.gif|alias", "background-image: url(bg.gif);background-repeat:repeat;", true},
        {"dot dot", "", "..", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RichText rt;
        rt.tableBegin().cell().raw(0xFF78, ImageResource(c.stored)).text("a").tableEnd();
        const std::string page = Render(c.options, rt);
        if (c.image)
            EXPECT_NE(page.find(c.present), std::string::npos) << page;
        else
            EXPECT_EQ(page.find("background-image"), std::string::npos) << page;
        EXPECT_EQ(page.find("y.gif\""), std::string::npos) << page;
    }
    // The image directory is tmp/bg, so a name taken literally with its leading ../ would have put
    // the file here, one level above it.
    EXPECT_FALSE(std::filesystem::exists(data.file("tmp") + "/x\" y.gif"));

    // In the web server the image lies below the database's URL.
    xml_properties_info* ctx = Make("", "HTML");
    // The flag belongs to the context and must be set before the walk, so this part calls Make and
    // Bind itself.
    ctx->render_flags_5 |= 0x8000;
    RichText rt;
    rt.tableBegin().cell().raw(0xFF78, ImageResource("bg.gif")).text("a").tableEnd();
    Bind(ctx, rt);
    EXPECT_EQ(ProcessXMLRecords(ctx, 0, 0, 0, 0), 0);
    EXPECT_NE(Page(ctx).find("background-image: url(/render.nsf/bg.gif);"), std::string::npos) << Page(ctx);
}

// A cell's background picture that is a file of the note (as a mail's
// picture is kept): a page the server hands out names it where the server
// serves the note's files; a page written to disk gets the file beside it.
TEST_F(Tables, BackgroundPictureThatIsAFileOfTheNote) {
    // The first eight bytes are the PNG signature. The bytes behind it need not be a real picture,
    // since the test only compares them with the file written at the end.
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "picture bytes";
    // The stream is a temporary that is flushed and closed at the end of this statement, so the
    // file is complete before it is attached. Binary mode keeps the line ends of the signature as
    // they are.
    std::ofstream(data.file("bg.bin"), std::ios::binary) << png;
    // The file on disk is bg.bin but is attached as bg_x.png; the cell's image name has to be
    // matched with the attached name.
    ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, data.file("bg.bin").c_str(), "bg_x.png", 0), 0);
    ORIGINATORID oid{};
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    // The note's universal id is made of the File and Note parts of its originator id. Its text
    // form is one step of the path under which the page names the file.
    UNIVERSALNOTEID unid{oid.File, oid.Note};
    char text[UNID_TEXT_SIZE];
    const std::string served = "/render.nsf/0/" + std::string(UNIDStringFromUNID(&unid, text)) + "/$FILE/bg_x.png";
    const std::string dir = data.file("tmp") + "/cellfiles";
    const struct {
        std::string options;
        std::string present;
    } cases[] = {
        {"", "background-image: url(" + served + ");"},
        {"ImageHandling=DISK ImageResourceToDisk=Yes ImageDirectory=" + dir, "background-image: url(bg_x.png);"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        RichText rt;
        rt.tableBegin().cell().raw(0xFF78, ImageResource("bg_x.png")).text("a").tableEnd();
        const std::string page = Render(c.options, rt);
        EXPECT_NE(page.find(c.present), std::string::npos) << page;
    }
    // Only the second case has an image directory, so this file comes from that run. If it was not
    // written, the stream yields an empty string and the comparison fails.
    std::ifstream file(dir + "/bg_x.png", std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>()), png);
}

// The image name can be a compiled formula that is evaluated while rendering. This one gives a
// list of two texts, and the page shows them joined by a semicolon.
TEST_F(Tables, BackgroundImageNamedByAFormula) {
    const char* formula = "\"bg\" : \"x.gif\"";
    MEMHANDLE compiled = NULLHANDLE;
    WORD length = 0, line = 0, column = 0, offset = 0, errorLength = 0;
    STATUS error = 0;
    ASSERT_EQ(NSFFormulaCompile(nullptr, 0, formula, WORD(strlen(formula)), &compiled, &length, &error, &line,
                                &column, &offset, &errorLength),
              0);
    // Compiled code may contain zero bytes, so it is copied by length. The copy must be made while
    // the handle is locked, before the memory is unlocked and freed.
    std::string bytes((const char*)OSLockObject(compiled), length);
    OSUnlockObject(compiled);
    OSMemFree(compiled);
    // The compiled bytes take the place of the name, so the name's length field holds the length
    // of the formula.
    Bytes record = ImageResource(bytes);
    record[4] = 0x1; /* the name is a formula */
    RichText rt;
    rt.tableBegin().cell().raw(0xFF78, record).text("a").tableEnd();
    const std::string page = Render("", rt);
    EXPECT_NE(page.find("background-image: url(bg;x.gif);"), std::string::npos) << page;
}

// The walk begins at a cell, without having seen the table's begin record, and has to write a
// table start and a row start of its own.
TEST_F(Tables, RangeStartingInsideATableIsEncapsulated) {
    xml_properties_info* ctx = Make("EncapsulateTable=Yes", "HTML");
    RichText rt;
    rt.tableBegin().cell().text("a").cell().text("b").row().cell().text("c").tableEnd().text("after");
    FxChain& chain = Bind(ctx, rt);
    // Record 0 is the table's begin, 1 the first cell, 2 its text and 3 the second cell. The start
    // is moved after Bind, and the assertion below catches a builder that lays out the records
    // differently.
    ctx->current_record = chain.at(3);  // the second cell
    ASSERT_EQ(ctx->current_record->record_type, SIG_CD_TABLECELL);
    EXPECT_EQ(ProcessXMLRecords(ctx, 0, 0, 0, 0), 0);
    const std::string page = Plain(Page(ctx));
    // The table tag must be the very first thing on the page, and the first cell's text, which
    // lies before the start, must be missing. The later row change and the table's end are written
    // as usual.
    EXPECT_EQ(page.find("<table"), 0u) << page;
    EXPECT_NE(page.find("><tr><td"), std::string::npos) << page;
    EXPECT_EQ(page.find(">a<"), std::string::npos) << page;
    EXPECT_NE(page.find("</td></tr><tr><td"), std::string::npos) << page;
    EXPECT_NE(page.find("c</td></tr></table>after"), std::string::npos) << page;
}

TEST_F(Tables, EncapsulatingTableStyle) {
    // The table written around a range that starts in a cell carries its
    // collapse, layout and border declarations (inside UseCurlyBracesInline's
    // braces) and the space of its border record as margins.
    CDBORDERINFO border{};
    // Only the top and left outer widths are set, 6 and 4; the expected margins use them for the
    // bottom and the right side as well.
    border.BorderStyle = 1;
    border.BorderWidthTop = border.BorderWidthLeft = border.BorderWidthBottom = border.BorderWidthRight = 2;
    border.OuterWidthTop = 6;
    border.OuterWidthLeft = 4;
    struct Case {
        const char* name;
        const char* options;
        bool bordered;
        const char* style;
    } cases[] = {
        {"plain", "EncapsulateTable=Yes", false,
         " style='border-collapse: separate; table-layout: fixed; overflow-wrap:break-word;'>"},
        {"border record", "EncapsulateTable=Yes", true, "margin-top:6px;margin-bottom:6px;margin-left:4px;margin-right:4px;'>"},
        {"braces", "EncapsulateTable=Yes UseCurlyBracesInline=Yes", true, "margin-right:4px;}'>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xml_properties_info* ctx = Make(c.options, "HTML");
        RichText rt;
        if (c.bordered) rt.record(SIG_CD_BORDERINFO, _CDBORDERINFO, &border, sizeof border);
        rt.tableBegin().cell().text("a").cell().text("b").tableEnd().text("after");
        FxChain& chain = Bind(ctx, rt);
        // The border record comes before the table and moves each record along by one, so the
        // second cell is record 4 instead of 3.
        ctx->current_record = chain.at(c.bordered ? 4 : 3);  // the second cell
        ASSERT_EQ(ctx->current_record->record_type, SIG_CD_TABLECELL);
        EXPECT_EQ(ProcessXMLRecords(ctx, 0, 0, 0, 0), 0);
        const std::string page = Plain(Page(ctx));
        // Only the first tag is examined, up to and including its closing bracket, so that the
        // style of a cell cannot satisfy a check meant for the table.
        const std::string table = page.substr(0, page.find('>') + 1);
        EXPECT_NE(table.find(c.style), std::string::npos) << table;
        EXPECT_NE(table.find(" cellspacing='0' cellpadding='0'"), std::string::npos) << table;
        // The comparison with the bool works both ways: the declaration must be there with a
        // border record and must be missing without one.
        EXPECT_EQ(table.find("border-style:solid;") != std::string::npos, c.bordered) << table;
        // The opening brace may appear only in the last case. The name is wrapped in a string
        // because comparing two char pointers would compare addresses.
        EXPECT_EQ(table.find("style='{border-collapse: separate; ") != std::string::npos,
                  std::string(c.name) == "braces")
            << table;
    }
}

// Both cells have only text of paragraph definition 5, which is marked hidden, so not even an
// empty table may be left. The text after it returns to definition 1 and must show.
TEST_F(Tables, HiddenTableWritesNothing) {
    xml_properties_info* ctx = Make("RespectHiddenFormulas=Yes", "HTML");
    RichText rt;
    rt.pardef({.id = 1}).pardef({.id = 5}).pabref(1).text("before").para();
    rt.tableBegin().cell().pabref(5).text("secret").cell().pabref(5).text("hidden").tableEnd();
    rt.pabref(1).text("after");
    Bind(ctx, rt);
    // The hidden list is filled by hand after Bind and before the walk, with the count matching
    // the one entry used.
    ctx->hidden_pabids[0] = 5;
    ctx->hidden_pabid_count = 1;
    EXPECT_EQ(ProcessXMLRecords(ctx, 0, 0, 0, 0), 0);
    const std::string page = Plain(Page(ctx));
    EXPECT_EQ(page.find("<table"), std::string::npos) << page;
    EXPECT_EQ(page.find("secret"), std::string::npos) << page;
    EXPECT_NE(page.find("after"), std::string::npos) << page;
}

TEST_F(Tables, EmptyCellsAndXhtml) {
    // FillEmptyTableCells puts a break into a cell without text; XHTML
    // closes the column elements.
    xml_properties_info* ctx = Make("FillEmptyTableCells=Yes", "XHTML");
    RichText rt;
    rt.tableBegin().cell().text("a").cell().row().cell().text("c").cell().tableEnd();
    Bind(ctx, rt);
    EXPECT_EQ(ProcessXMLRecords(ctx, 0, 0, 0, 0), 0);
    const std::string page = Plain(Page(ctx));
    EXPECT_NE(page.find("<col style=\"width:192px;\" />"), std::string::npos) << page;
    // Each row has a text cell and an empty one, so two breaks are expected; a third would mean
    // that a filled cell got one as well.
    EXPECT_EQ(Count(page, "<br"), 2u) << page;
    EXPECT_EQ(Count(page, "<td"), Count(page, "</td>")) << page;
    // An empty stack at the end means that each element put on it was also taken off.
    EXPECT_EQ(ctx->tag_stack, nullptr);
}

TEST_F(Tables, CaptionTableAndLabelFont) {
    // A caption table with its captions in the page's CSS: a header row
    // before each row, the later rows hidden. The label font record after
    // the pretable gives the label's markup, closed before the cell ends.
    Bytes extension(62, 0);
    // The signature is stored low byte first, then the length 62, whose high byte stays zero. The
    // font id goes in at offset 48.
    extension[0] = 0x5C;
    extension[1] = 0xFF;
    extension[2] = 62;
    const FONTID font = Font(FONT_FACE_ROMAN, 12, ISBOLD);
    memcpy(&extension[48], &font, 4);
    RichText rt;
    rt.begin(SIG_CD_PRETABLEBEGIN, 1);
    CDPRETABLEBEGIN pre{};
    pre.Rows = 2;
    pre.Columns = 1;
    pre.ViewerType = 8;
    rt.record(SIG_CD_PRETABLEBEGIN, _CDPRETABLEBEGIN, &pre, sizeof pre);
    // The extension with the label font has to lie between the pretable record and the table's
    // begin.
    rt.raw(SIG_CD_TABLEDATAEXTENSION, extension);
    rt.tableBegin().row().cell().tableLabel("One", 0x2).text("first").row().cell().tableLabel("Two", 0x2).text("second");
    rt.tableEnd().end(SIG_CD_PRETABLEBEGIN, 1).text("after");
    // Sections are open by default, so ExpandAll=No is needed for the second row to start hidden.
    const std::string page = Render("CaptionTablesInCSS=Yes ExpandAll=No", rt);
    EXPECT_NE(page.find("<table class='RTCapTbl' id='ctbl1'"), std::string::npos) << page;
    EXPECT_EQ(Count(page, "<tr class='RTCapTblH'"), 2u) << page;
    // The 2 is the number of rows. Table and row are both 1 here, so this string does not show
    // which of the two comes first.
    EXPECT_NE(page.find("onclick=\"switchCaption(2,1,1)\""), std::string::npos) << page;
    EXPECT_NE(page.find("id='ctbl1row1' style=\"display:block;"), std::string::npos) << page;
    EXPECT_NE(page.find("id='ctbl1row2' style=\"display:none;"), std::string::npos) << page;
    // The font checks need raw, because the returned page has lost its spans.
    EXPECT_EQ(raw.find("font-family:sans-serif;"), std::string::npos) << "the record's font, not the fallback";
    EXPECT_EQ(Count(raw, "<span"), Count(raw, "</span>")) << raw;
    // The bold of the label font is closed before its span, so the elements nest properly.
    EXPECT_NE(raw.find("<b>One</b></span>"), std::string::npos) << raw;
    EXPECT_NE(page.find("after"), std::string::npos) << page;
}

TEST_F(Tables, IdNameLengthsPastTheRecord) {
    // Lengths that run past the record: the texts are cut at its end, nothing
    // is read beyond it and every quoted value is closed.
    for (WORD claimed : {WORD(3), WORD(40), WORD(0xFFFF)}) {
        // Six texts of 3 bytes claim 18 where only 7 are stored; 40 is more than the whole record
        // of 33 bytes; 0xFFFF is the largest value the field can hold.
        SCOPED_TRACE(claimed);
        Bytes r(26, 0);
        r[0] = 0x7A;
        r[1] = 0xFF;
        const std::string tail = "ab'c\"<d";
        // The true length is 26 + 7 = 33, so the record itself is consistent and only the six
        // lengths inside it are wrong. The tail holds both kinds of quotes and an opening bracket
        // to test escaping at the cut.
        r[2] = BYTE(26 + tail.size());
        for (int i = 0; i < 6; i++) {
            r[4 + 2 * i] = BYTE(claimed & 0xFF);
            r[5 + 2 * i] = BYTE(claimed >> 8);
        }
        r.insert(r.end(), tail.begin(), tail.end());
        RichText rt;
        rt.raw(SIG_CD_IDNAME, r).tableBegin().cell().text("a").tableEnd();
        const std::string page = Render("", rt);
        // The text of the first tag without its closing bracket.
        const std::string open = page.substr(0, page.find('>'));
        // An odd number of apostrophes would mean an unclosed value or a stored apostrophe that
        // went out unescaped.
        EXPECT_EQ(Count(open, "'") % 2, 0u) << open;
        EXPECT_EQ(open.find('"'), std::string::npos) << open;
        // The search starts at 1 to pass over the bracket that opens the tag itself.
        EXPECT_EQ(open.find('<', 1), std::string::npos) << open;
    }
}

TEST_F(Tables, HeaderCellsByFont) {
    // With a header font, cells whose text is in it are th; the RavikTH key
    // then decides nothing and never reaches the page.
    RichText rt;
    rt.tableBegin()
        .cell()
        .text("Head", Font(FONT_FACE_SWISS, 10, ISBOLD))
        .cell()
        .idName("", "", "", "", "RavikTH=Yes", "", SIG_CD_CELL_IDNAME)
        .text("plain")
        .tableEnd();
    xml_properties_info* ctx = Make("", "HTML");
    // The font to look for is parsed into the context's filter and the flag below turns its use
    // on; both are needed before the walk.
    ASSERT_EQ(ParseFontString("Bold", nullptr, nullptr, ctx->table_font_filter, ctx->table_font_filter_apply), 0);
    ctx->auto_th_font = 1; /* as the page preparation sets it from AutoTHFont= */
    Bind(ctx, rt);
    EXPECT_EQ(ProcessXMLRecords(ctx, 0, 0, 0, 0), 0);
    const std::string page = Page(ctx);
    // The bold cell is th and its neighbour stays td although its key says Yes.
    EXPECT_NE(Plain(page).find("Head</b></th><td"), std::string::npos) << page;
    EXPECT_EQ(page.find("RavikTH"), std::string::npos) << page;
    // The same records in a new context without a header font: now the key decides and the result
    // is reversed, with the bold cell as td and the keyed one as th.
    const std::string keyed = Render("", rt);
    EXPECT_NE(keyed.find("<td"), std::string::npos) << keyed;
    EXPECT_NE(keyed.find("Head</b></td><th"), std::string::npos) << keyed;
}

// The cells have no text, so the output has to be handed on while table markup is being written; a
// walk that did so only at text would give a single portion.
TEST_F(Tables, LongTableOfEmptyCellsGoesOutInPortions) {
    xml_properties_info* ctx = Make("OutputToEvent=4000", "HTML");
    RichText rt;
    rt.tableBegin();
    for (int r = 0; r < 300; r++) {
        rt.row();
        for (int c = 0; c < 8; c++) rt.cell();
    }
    rt.tableEnd().text("after");
    Bind(ctx, rt);
    EXPECT_EQ(ProcessXMLRecords(ctx, 0, 0, 0, 0), 0);
    // The portions are joined in order, with the remainder of the page last, so a tag split
    // between two of them would still be counted.
    std::string all;
    for (const std::string& portion : portions) all += portion;
    all += Page(ctx);
    EXPECT_GT(portions.size(), 1u);
    // 300 rows of 8 cells make 2400; a cell lost or repeated where one portion ends would change
    // the count.
    EXPECT_EQ(Count(all, "<td"), 2400u);
    EXPECT_EQ(Count(all, "</tr>"), 300u);
    EXPECT_NE(Plain(all).find("</table>after"), std::string::npos);
}

TEST_F(Tables, BackgroundImageFilesFromTheDatabasesInOrder) {
    // The image resource lies only in a second database of the exporting
    // collection: the exported document's slot, the item's database and
    // DBResource= fail, the other slot gives the file.
    std::string gif = "GIF89a";
    // The explicit length 7 is needed because the bytes contain zeros, at which a plain literal
    // would stop. They give a size of 2 by 2; the filler and the closing semicolon complete data
    // that is only compared, not displayed.
    gif += std::string("\x02\x00\x02\x00\x80\x00\x00", 7) + std::string(40, '\x11') + ";";
    ASSERT_EQ(VadavDbCreate("other.nsf", "Other", nullptr, ACL_LEVEL_MANAGER), 0);
    DBHANDLE other = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("other.nsf", &other), 0);
    RichText image;
    image.image(CDIMAGETYPE_GIF, 2, 2, Bytes(gif.begin(), gif.end()));
    FxChain chain(image);
    // The pointer leads into chain, which must stay alive until the second resource has been made
    // from the same record further down.
    record_storage* graphic = Find(chain, SIG_CD_GRAPHIC);
    ASSERT_NE(graphic, nullptr);
    ASSERT_EQ(GenerateImageResourceFromCDRecords("bg", graphic, other, TRUE), 0);
    NSFDbClose(other);

    render_collection_hooks& hooks = RenderCollectionHooks();
    // The hooks are global, so the old set is copied here and put back after the walk. Use EXPECT
    // and not ASSERT in between: an early return would leave these hooks to later tests.
    const render_collection_hooks saved = hooks;
    hooks.slot_count = [](OrvekCollection*) -> WORD { return 2; };
    // Slot 2 names the database that holds the image; any other slot names one that does not
    // exist.
    hooks.slot_database = [](OrvekCollection*, WORD slot, const char** server, const char** path) -> STATUS {
        *server = "";
        *path = slot == 2 ? "other.nsf" : "missing.nsf";
        return 0;
    };
    const std::string dir = data.file("tmp") + "/images";
    xml_properties_info* ctx = Make("ImageHandling=DISK ImageResourceToDisk=Yes ImageDirectory=" + dir, "HTML");
    // The collection only has to be a pointer that is not null. The hooks above ignore it, so the
    // address of a local variable is enough.
    int collection = 0;
    ctx->collection = reinterpret_cast<OrvekCollection*>(&collection);
    // The exported document is in slot 1, whose database is missing, so the search has to go on to
    // slot 2.
    ctx->export_slot = 1;
    RichText rt;
    rt.tableBegin().cell().raw(0xFF78, ImageResource("bg")).text("a").tableEnd();
    Bind(ctx, rt);
    EXPECT_EQ(ProcessXMLRecords(ctx, 0, 0, 0, 0), 0);
    // The context gives up the address of the local variable as soon as the walk is done.
    ctx->collection = nullptr;
    hooks = saved;
    // The stored name is only bg; the extension comes from the kind of image that was found.
    EXPECT_NE(Page(ctx).find("url(bg.gif)"), std::string::npos) << Page(ctx);
    std::ifstream file(dir + "/bg.gif", std::ios::binary);
    // The extra parentheses around the first iterator are needed: without them the line would
    // declare a function instead of a string.
    const std::string written((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, gif);

    // Outside an export: the DBResource= database, named beyond ASCII in the
    // property string (LMBCS), opened by the file system's name.
    const std::string far = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80.nsf";
    // The name has characters of two, three and four bytes in UTF-8. Its literal is split before
    // the e because that letter is a hex digit and would be drawn into the escape in front of it.
    ASSERT_EQ(VadavDbCreate(far.c_str(), "Far", nullptr, ACL_LEVEL_MANAGER), 0);
    ASSERT_EQ(NSFDbOpen(far.c_str(), &other), 0);
    ASSERT_EQ(GenerateImageResourceFromCDRecords("far", graphic, other, TRUE), 0);
    NSFDbClose(other);
    // The quotes around the database name keep it together, as it contains spaces. The new context
    // has no collection, so the image can only be found through DBResource.
    ctx = Make("ImageHandling=DISK ImageResourceToDisk=Yes ImageDirectory=" + dir + " DBResource='" + TextToLMBCS(far) +
                   "'",
               "HTML");
    RichText farTable;
    farTable.tableBegin().cell().raw(0xFF78, ImageResource("far")).text("a").tableEnd();
    Bind(ctx, farTable);
    EXPECT_EQ(ProcessXMLRecords(ctx, 0, 0, 0, 0), 0);
    std::ifstream farFile(dir + "/far.gif", std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(farFile)), std::istreambuf_iterator<char>()), gif);
}

TEST_F(Tables, GradientTakesTheColourOfBetterContrast) {
    // Blue to white behind white text: the attribute carries the blue.
    const Bytes gradient = {0xD3, 14, 0x02, 0x00, 0, 0, 255, 0, 0x02, 0x00, 255, 255, 255, 0};
    RichText rt;
    // White text on the gradient's white end would have no contrast, so blue is the better single
    // colour for the attribute, which can hold just one.
    rt.tableBegin().cell({.flags = 0x10}).raw(SIG_CD_TABLECELL_COLOR, gradient).color(255, 255, 255).text("w");
    rt.tableEnd();
    xml_properties_info* ctx = Make("", "HTML");
    // The gradient is written only for a page that may use it, so the feature bit is added before
    // the walk.
    ctx->css3_features |= 0x10;
    Bind(ctx, rt);
    EXPECT_EQ(ProcessXMLRecords(ctx, 0, 0, 0, 0), 0);
    const std::string page = Page(ctx);
    EXPECT_NE(page.find(" bgcolor=\"#0000ff\""), std::string::npos) << page;
    EXPECT_NE(page.find("background:linear-gradient(to bottom, "), std::string::npos) << page;
    // The flat colour has to follow the gradient, because the background shorthand resets
    // background-color and would undo one written earlier.
    EXPECT_NE(page.find("); background-color:"), std::string::npos) << page;
}

// Collects the log while it is set as hook. The hook receives the object as a bare pointer, so it
// must be removed before the object goes out of scope. Each line is copied into a string.
struct LogLines {
    std::mutex lock;
    std::vector<std::string> lines;
    static void Hook(const char* line, void* self) {
        auto* me = static_cast<LogLines*>(self);
        me->lines.emplace_back(line);
    }
};

TEST_F(Tables, DebugLinesOfTheWalk) {
    // One IN per call; OUT only on the common exit (the end of the range
    // inside the table), never after a table end.
    OSSetEnvironmentVariable("KorbaneDebug", "3");
    LogLines log;
    RichText rt;
    // The second table is left open on purpose: the records run out inside it, which is the one
    // way to the common exit.
    rt.tableBegin().cell().text("a").tableEnd().text("between").tableBegin().cell().text("b");
    VadavSetLogHook(LogLines::Hook, &log);
    xml_properties_info* ctx = Make("", "HTML");
    Bind(ctx, rt);
    const WORD saved = debug_level;
    // debug_level is a global and is put back straight after the walk, so later tests do not log.
    debug_level = 3;
    ProcessXMLRecords(ctx, 0, 0, 0, 0);
    debug_level = saved;
    VadavSetLogHook(nullptr, nullptr);
    size_t in = 0, out = 0;
    // Each comparison adds 0 or 1, so a line counts once however often it holds the text.
    for (const std::string& l : log.lines) {
        in += l.find("PrXMLTbl IN") != std::string::npos;
        out += l.find("PrXMLTbl OUT") != std::string::npos;
    }
    // Two tables are entered, and only the open one leaves by the common exit.
    EXPECT_EQ(in, 2u);
    EXPECT_EQ(out, 1u);
}

// 10000 brackets inside one another would use up the stack if each took a call of its own without
// a limit. The walk may return an error, but it has to reach the text after the last bracket.
TEST_F(Tables, DeeplyNestedBracketsEndWithoutExhaustingTheStack) {
    RichText rt;
    for (int i = 0; i < 10000; i++) rt.begin(SIG_CD_PRETABLEBEGIN, 1);
    rt.tableBegin().cell().text("deep").tableEnd();
    for (int i = 0; i < 10000; i++) rt.end(SIG_CD_PRETABLEBEGIN, 1);
    rt.text("after");
    STATUS status = 0;
    // The status is taken so that a nonzero one does not fail the test. Only the overload with a
    // patch accepts it, hence the empty lambda. The failure text is cut to 400 characters, as the
    // page may be long.
    const std::string page = Render("", rt, [](FxChain&) {}, &status);
    EXPECT_NE(page.find("after"), std::string::npos) << page.substr(0, 400);
}

TEST_F(Tables, NestedTablesPastTheDeepestLevelArePassed) {
    RichText rt;
    // Each table begins in the cell of the one before, and its text gives its depth from L0 to
    // L11.
    for (int i = 0; i < 12; i++) rt.tableBegin().cell().text("L" + std::to_string(i));
    for (int i = 0; i < 12; i++) rt.tableEnd();
    STATUS status = 0;
    const std::string page = Render("", rt, [](FxChain&) {}, &status);
    // L8 is the ninth table and the last one written; L9 and deeper are passed over. L10 and L11
    // do not contain L9, so the search below is not misled by them.
    EXPECT_NE(page.find("L8"), std::string::npos) << page;
    EXPECT_EQ(page.find("L9"), std::string::npos) << page;
    EXPECT_LE(Count(page, "<table"), 9u);
}

}  // namespace
}  // namespace tolvo::test
