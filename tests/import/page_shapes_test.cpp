// Shapes of pages written elsewhere, each imported into a new note's Body
// (the note saved only afterwards, as a write over REST saves it), the note
// rendered back as HTML and XHTML: what each shape must show on the page,
// and every page accepted by the HTML checker.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "page_fixture.h"
#include "paths.h"
#include "rich_text_soundness.h"

namespace tolvo::test {
namespace {

struct Shape {
    const char* name;
    std::string html;
    std::vector<std::string> shown;   // in the page ("UNID" stands for the note's UNID)
    std::vector<std::string> absent;  // nowhere in the page (as above)
};

// The page with the spans and their attributes taken out (the text runs' fonts).
std::string WithoutSpans(std::string page) {
    for (size_t at; (at = page.find("<span style=")) != std::string::npos;) page.erase(at, page.find('>', at) - at + 1);
    for (size_t at; (at = page.find("</span>")) != std::string::npos;) page.erase(at, 7);
    for (size_t at; (at = page.find("<br />")) != std::string::npos;) page.replace(at, 6, "<br>");
    return page;
}

const Shape kShapes[] = {
    // a same-page link names this very note, saved after the import, so it
    // stays on the page
    {"same-page-link",
     "<p>Siehe <a href='#teil-2'>Teil 2</a>.</p><h2 id='teil-2'>Teil 2 – Übersicht</h2>",
     {"href=\"#teil-2\"", "id=\"teil-2\""},
     {"?OpenDatabase#", "UNID"}},
    // a named anchor keeps its text, in the paragraph's font, and stands inline
    {"anchor-text",
     "<p>Vor <a name='hier'>dem Anker</a> danach. <a href='#hier'>Zurück</a></p>",
     {"<span id=\"hier\"></span>", "<span id=\"hier\">dem Anker danach."},
     {"<div id=", "underline; font-family: sans-serif;\">dem Anker"}},
    // an element's id that an in-page link names is a target; another id is not
    {"id-targets",
     "<p><a href='#abschnitt'>zum Abschnitt</a> und <a href='#wort'>zum Wort</a></p>"
     "<div id='abschnitt'><p>Inhalt des Abschnitts</p></div><p>Ein <span id='wort'>Wort</span> hier.</p>"
     "<div id='ungenutzt'><p>Nicht verlinkt</p></div>",
     {"id=\"abschnitt\"", "id=\"wort\""},
     {"id=\"ungenutzt\""}},
    // each term and description on a line of its own
    {"definition-list",
     "<dl><dt>eins</dt><dt>zwei</dt><dd>die Erklärung</dd><dt>drei</dt><dd>noch eine</dd></dl>",
     {"eins<br>zwei<br>die Erkl", "<br>drei<br>noch eine"},
     {"einszwei", "zweidie", "Erklärungdrei"}},
    // lists in a row stand beside each other, never one inside the other's item
    {"lists-in-a-row",
     "<ul><li>Punkt a</li></ul><ol><li>Schritt b</li></ol><ul class='checked'><li>erledigt c</li></ul>"
     "<ul><li>offen d</li></ul><ul><li>außen<ul><li>innen</li></ul></li></ul><ol><li>danach e</li></ol>",
     {"Punkt a</li></ul><ol", "Schritt b</li></ol><ul", "innen</li></ul></li></ul><ol"},
     {"class=\"checked\" style=\"list-style-type: disc; list-style-image: url('')", "</li><ol",
      "</li><ul type=\"disc\" class"}},
    // a generated table of contents: lists nested in divisions inside items,
    // a picker's ordered list among them; each nested list stands inside its
    // item, never an item inside an item
    {"table-of-contents",
     "<div id='gtoc'><ul><li class='pinned-header'>Version 20</li>"
     "<li class='picker-header'><a href='#toc-picker'>Inhalt</a>"
     "<div class='picker'><div class='toc'><ul id='toc-picker'><li><a href='#eins'>Eins</a>"
     "<ul><li><a href='#zwei'>Zwei</a><ul><li><a href='#drei'>Drei</a></li></ul></li>"
     "<li><a href='#vier'>Vier</a></li></ul></li></ul></div></div></li>"
     "<li class='picker-header'><a href='#alt'>Andere</a><div class='picker'><ol id='alt'>"
     "<li><a href='https://example.org/25'>25.x</a></li><li><a href='https://example.org/24'>24.x <b>LTS</b></a></li>"
     "</ol></div></li></ul></div>"
     "<h2 id='eins'>Eins</h2><h3 id='zwei'>Zwei</h3><h4 id='drei'>Drei</h4><h3 id='vier'>Vier</h3>",
     {"Drei</a></li></ul></li>", "Vier</a></li></ul></li></ul></li>", "<strong>LTS</strong></a></li></ol></li></ul>"},
     {"<li><li", "</li><li type=\"disc\"><li"}},
    // the first paragraph keeps its alignment; the table after it does not take it
    {"first-paragraph",
     "<p style='text-align:center'>In der Mitte – Grüße</p><table border='1'><tr><td>Zelle</td></tr></table>"
     "<p>Links</p>",
     {"align='center'><span style=\"font-size:10pt; color:rgb(0,0,0); font-family: sans-serif;\">In der Mitte"},
     {"align='center'><table"}},
    // a heading first in the page keeps its alignment too
    {"first-heading",
     "<h1 align='center'>Der Titel</h1><p>Text</p>",
     {"align='center'><strong>Der Titel"},
     {}},
    // a space reference in an href, and an address at a sentence's end
    {"link-addresses",
     "<p><a href='https://example.org/preise&nbsp;2024'>Preise</a>. Mehr unter https://example.org/seite. "
     "Oder http://example.org/faq, bitte.</p>",
     {"href=\"https://example.org/preise%C2%A02024\"", "https://example.org/seite</a>.", "faq</a>, bitte"},
     {"&amp;nbsp;", "seite.\"", "faq,\""}},
    // a control shows what it holds once; a password's value and a hidden
    // input are never on the page; a list box shows its chosen option
    {"controls",
     "<p>Name <input value='Grüße'></p><p>Geheim <input type='password' value='secret1'></p>"
     "<p>Weg <input type='hidden' value='hiddenvalue'></p><p>Feld <textarea>im Feld</textarea></p>"
     "<p>Wahl <select><option>Eins</option><option selected>Zwei</option></select></p>",
     {"<input type=\"password\" disabled=\"disabled\"", ">im Feld</textarea>", "value=\"Zwei\""},
     {"secret1", "hiddenvalue", "</textarea>im Feld", "EinsZwei"}},
    // a picture whose page gives no size is shown at its own size
    {"picture-sizes",
     "<p>Bild <img src='http://example.com/bild.png'> und <img src='http://example.com/b.png' width='30'> dort</p>",
     {"<img src=\"http://example.com/bild.png\"", "width=\"30\""},
     {"height=\"100\"", "width=\"100\"", "height:100px", "width:100px"}},
    // the direction of one paragraph stays its own
    {"direction",
     "<p>vorher</p><p dir='rtl'>nach links</p><p>nach rechts</p><h3>Titel</h3>",
     {"direction: rtl;"},
     {"align='right'>nach rechts", "align='right'><strong>Titel", "direction: rtl;margin-top: 1em;\" align='left'"}},
    // a header cell of a nested table does not make its enclosing cell a header
    {"nested-header",
     "<table border='1'><tr><td>außen<table><tr><th>innen</th></tr></table></td></tr></table>",
     {"<tr><td width=", "<th scope=\"col\""},
     {}},
    // a caption stands above its table, centred
    {"caption",
     "<table border='1'><caption>Über der Tabelle</caption><tr><td>Zelle</td></tr></table>",
     {"align='center'>&", "ber der Tabelle</div><div align='left'><table"},
     {}},
};

using PageShapes = PageTest;

TEST_F(PageShapes, EachShapeComesBackOnAValidPage) {
    const std::string folder = data.file("pages");
    std::filesystem::create_directories(folder);
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        const std::string unid = ImportIntoNewNote(shape.html);
        ASSERT_EQ(unid.size(), 32u);
        for (const char* format : {"HTML", "XHTML"}) {
            SCOPED_TRACE(format);
            const std::string page = RenderStored(format);
            ASSERT_NE(page.find("</html>"), std::string::npos);
            const std::string plain = WithoutSpans(page);
            for (std::string shown : shape.shown) {
                const size_t at = shown.find("UNID");
                if (at != std::string::npos) shown.replace(at, 4, unid);
                EXPECT_TRUE(page.find(shown) != std::string::npos || plain.find(shown) != std::string::npos)
                    << shown << "\n" << plain.substr(plain.find("<body"));
            }
            for (std::string absent : shape.absent) {
                const size_t at = absent.find("UNID");
                if (at != std::string::npos) absent.replace(at, 4, unid);
                EXPECT_TRUE(page.find(absent) == std::string::npos && plain.find(absent) == std::string::npos) << absent;
            }
            std::ofstream(folder + "/" + shape.name + (strcmp(format, "HTML") ? ".xhtml" : ".html"), std::ios::binary)
                << page;
        }
    }
    const std::string check = "bash '" + SourceDir() + "/scripts/check-html.sh' '" + folder + "'";
    EXPECT_EQ(system(check.c_str()), 0) << "the HTML checker found errors in " << folder;
}

// Tables in tables, as documentation pages lay out their heads and menus:
// the paragraph after an inner table and the cells are written before the
// cells' content, which goes in before them, so nothing in a cell may refer
// to their definitions, neither by the paragraph in force nor by an equal
// definition found.
TEST_F(PageShapes, TablesInTablesReferOnlyToDefinitionsBefore) {
    const char* const pages[] = {
        // a nested table in the first of two cells
        "<table><tr><td><table><tr><td><table><tr><td>Innen</td></tr></table></td></tr></table></td>"
        "<td>Rechts</td></tr></table>",
        // a head and a menu, each three tables deep
        "<table width='100%' cellpadding='5'><tr><td width='120'>Links</td><td><table width='90%'><tr><td>"
        "<table width='100%'><tr><td align='center'><h1>Die Bibliothek</h1><h2>Fehler melden – Grüße</h2></td></tr>"
        "</table></td></tr></table></td></tr></table><table width='100%' cellpadding='4'><tr><td><table width='100%'>"
        "<tr><td valign='top' width='200'><table width='100%'><tr><td><table width='100%'><tr><td align='center'>"
        "<center><b>Hauptmenü</b></center></td></tr><tr><td><ul><li><a href='index.html'>Start</a></li></ul>"
        "</td></tr></table></td></tr></table></td></tr></table></td></tr></table><p>Danach 東京</p>",
    };
    for (const char* html : pages) {
        SCOPED_TRACE(html);
        ASSERT_EQ(ImportIntoNewNote(html).size(), 32u);
        NOTEHANDLE stored = NULLHANDLE;
        ASSERT_EQ(NSFNoteOpen(db, id, 0, &stored), 0);
        EXPECT_SOUND_NOTE(stored);
        NSFNoteClose(stored);
        EXPECT_NE(RenderStored("HTML").find("</html>"), std::string::npos);
    }
}

}  // namespace
}  // namespace tolvo::test
