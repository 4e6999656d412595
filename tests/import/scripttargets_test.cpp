// Script addresses of imported HTML: read as a browser reads an address, and
// left out of the links and images the import writes while their text stays.
#include <string>

#include "import/scripttargets.h"
#include "record_dump.h"
#include "walk_fixture.h"

namespace tolvo::test {
namespace {

// The first cases hide the scheme behind letter case, blanks, control characters and character
// references. The data addresses are judged by their media type: html, svg, xml and script types
// count, while png, plain text and an empty type do not. In the last ones the word is no scheme,
// since a slash, "?" or "#" comes before it or another character breaks it up.
TEST(ScriptTargets, ReadAsABrowserReadsThem) {
    const struct {
        // Written as in the HTML source, references undecoded: "&#106;&#97;vascript&#58;" stands
        // for "javascript:", as 106 is j, 97 is a and 58 is the colon. A reference past the last
        // code point, such as &#x110000;, does not vanish, so the word around it stays broken.
        const char* url;
        bool script;
    } cases[] = {
        {"javascript:alert(1)", true},
        {"JaVaScRiPt:alert(1)", true},
        {"java&#x09;script:alert(1)", true},
        {"java\tscr\nipt:alert(1)", true},
        {"  \x01javascript:alert(1)", true},
        {"&#106;&#97;vascript&#58;alert(1)", true},
        {"&#x6A&#x61vascript&colon;alert(1)", true},
        {"jav&Tab;ascript:alert(1)", true},
        {"&#0000106;avascript:x", true},
        {"vbscript:msgbox(1)", true},
        {"VBScript:msgbox(1)", true},
        {"data:text/html,<b>Grüße</b>", true},
        {"data:text/html;base64,PHNjcmlwdD4=", true},
        {"DATA: Text/HTML ;charset=utf-8,x", true},
        {"data:image/svg+xml,<svg/>", true},
        {"data:application/xhtml+xml,x", true},
        {"data:application/x-javascript,alert(1)", true},
        {"data:text/javascript;base64,YWxlcnQoMSk=", true},
        {"data:text/xml,<x/>", true},
        {"data:image/png;base64,iVBORw0KGgo=", false},
        {"data:,Grüße € 東京 😀", false},
        {"data:text/plain,x", false},
        {"http://example.com/javascript:x", false},
        {"https://例え.jp/東京?javascript:", false},
        {"mailto:anna@example.com?subject=Grüße", false},
        {"notes/javascript:page.html", false},
        {"./javascript:x", false},
        {"#javascript:x", false},
        {"?javascript:x", false},
        {"jävascript:x", false},
        {"&#x6A;&#x110000;avascript:x", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsScriptTarget(c.url), c.script) << c.url;
    // A missing address is answered like an empty one.
    EXPECT_FALSE(IsScriptTarget(nullptr));
}

class ImportedScriptTargets : public WalkItemTest {};

// Each link keeps its text; only the script addresses go, from links, image
// map areas and images alike.
TEST_F(ImportedScriptTargets, LeaveTheLinkTextAndNoAddress) {
    // A data address that must survive, which shows that images do not lose every data source.
    const std::string png = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";
    // Each script address carries the word "steal" with its own number: 1 to 5 in links, 6 in an
    // image, 7 in a map area. One search then covers them all, and the number in the dump tells
    // which got through.
    Import("<p><a href='javascript:steal(1)'>eins Grüße</a> <a href='JaVaScRiPt:steal(2)'>zwei</a> "
           "<a href='java&#x09;script:steal(3)'>drei</a> <a href='vbscript:steal(4)'>vier</a> "
           "<a href='data:text/html,steal(5)'>fünf</a> <a href='http://example.com/ok'>sechs</a> "
           "<a href='mailto:anna@example.com'>sieben</a> <a href='notes/ok.html'>acht</a></p>"
           "<p><img src='javascript:steal(6)' alt='Bild'><img src='" + png + "' usemap='#m'></p>"
           "<map name='m'><area shape='rect' coords='0,0,1,1' href='javascript:steal(7)'>"
           "<area shape='rect' coords='0,0,1,1' href='http://example.com/area'></map>");
    // The bytes of all records are joined, so an address is found whichever kind of record it was
    // written to.
    std::string all;
    for (const Rec& r : records) all += std::string(r.host.begin(), r.host.end());
    EXPECT_EQ(all.find("steal"), std::string::npos) << SignatureDump(records);
    // Dropping whole links would also pass the search above; these texts and harmless addresses
    // must still be there.
    for (const char* kept : {"zwei", "drei", "vier", "sechs", "sieben", "acht", "http://example.com/ok",
                             "mailto:anna@example.com", "notes/ok.html", "http://example.com/area"})
        EXPECT_NE(all.find(kept), std::string::npos) << kept;
    EXPECT_EQ(Count(SIG_CD_GRAPHIC), 1);  // the picture, not the script source
}

}  // namespace
}  // namespace tolvo::test
