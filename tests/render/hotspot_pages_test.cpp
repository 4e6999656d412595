// Hotspot pages: links, hostile stored values, actions, popups and
// attachments rendered by the record loop into whole pages in the HTML,
// script-free and XHTML forms; with TOLVO_RENDER_PAGES set the pages are
// written there for the HTML checker (check_pages.sh).
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "loop_fixture.h"
#include "render/hotspot.h"
#include "render/renderers.h"

namespace tolvo::test {
namespace {

class HotspotPages : public LoopTest {
protected:
    void SetUp() override {
        LoopTest::SetUp();
        RenderObjectHooks().hotspot = RenderXMLHotspot;
        RenderObjectHooks().graphic = RenderGraphic;
    }
};

RichText& Link(RichText& rt, std::string_view url, std::string_view text) {
    return rt.hotspotBegin(HOTSPOTREC_TYPE_HOTLINK, 0x1000, url, SIG_CD_V4HOTSPOTBEGIN)
        .text(text)
        .hotspotEnd(SIG_CD_V4HOTSPOTEND);
}

RichText Content() {
    RichText rt;
    rt.pardef({.id = 1}).pabref(1).text("Links: ");
    Link(rt, "http://example.com/a b?x=1&y=\"2\"", "hostile address");
    rt.text(", ");
    Link(rt, "javascript:alert(1)", "script");
    rt.text(", ");
    rt.hotspotBegin(HOTSPOTREC_TYPE_HOTLINK, 0x1000, "http://example.com/", SIG_CD_V4HOTSPOTBEGIN)
        .target("main\" x=\"")
        .text("framed")
        .hotspotEnd(SIG_CD_V4HOTSPOTEND);
    rt.para().pabref(1).text("Popup: ");
    rt.hotspotBegin(HOTSPOTREC_TYPE_POPUP, 0x100000, "tip \"<b>\"").text("hover").hotspotEnd();
    rt.para().pabref(1).text("Attachment: ");
    std::string data = "Q3 \"final\" notes & more.txt";
    data.push_back('\0');
    data += "Q3 \"final\" notes & more.txt";
    data.push_back('\0');
    rt.hotspotBegin(HOTSPOTREC_TYPE_FILE, 0, data).text("icon").hotspotEnd();
    rt.para().pabref(1).text("Picture: ");
    std::string picture = "pic.png";
    picture.push_back('\0');
    rt.hotspotBegin(HOTSPOTREC_TYPE_FILE, 0, picture).text("pic").hotspotEnd();
    // An attachment shown by its own icon picture, with a caption record.
    rt.para().pabref(1).text("Document: ");
    const char utf8[] = "Übersicht 東京.txt";
    std::string document(64, '\0');
    document.resize(OSTranslate(OS_TRANSLATE_UTF8_TO_LMBCS, utf8, WORD(sizeof utf8 - 1), document.data(),
                                WORD(document.size())));
    document.push_back('\0');
    const Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';'};
    rt.hotspotBegin(HOTSPOTREC_TYPE_FILE, 0, document)
        .image(1, 16, 16, gif)
        .raw(SIG_CD_CAPTION, Bytes(8, 0))
        .text("shown")
        .hotspotEnd();
    rt.para();
    return rt;
}

TEST_F(HotspotPages, CheckedPages) {
    struct Case {
        const char* name;
        const char* format;
        const char* options;
        std::vector<const char*> expected;
    };
    const std::vector<Case> cases = {
        // The icon picture of an attachment is dropped: its link shows the
        // server's icon, one picture per attachment.
        {"hotspots.html", "HTML", "",
         {"href=\"http://example.com/a%20b?x=1&amp;y=%222%22\"",
          "target=\"main&quot; x=&quot;\"", "<abbr title=\"tip &quot;&lt;b&gt;&quot;\"", "%22final%22",
          ".txt.icon.gif\" style=\"border:none;\"></a><span style=\"font-size:10pt; color:rgb(0,0,0); "
          "font-family: sans-serif;\">shown</span>"}},
        {"hotspots-brund.html", "HTML", "BrundLinks=Yes ImageAttachmentsAtBottom=Yes",
         {"(disabled JavaScript script)", "<h2>Attached images</h2>"}},
        {"hotspots.xhtml", "XHTML", "UseXMLEntities=Yes ImageAttachmentsAtBottom=Yes",
         {"style=\"border:none;\" />", "<hr /><h2>Attached images</h2>"}},
        // A caption's wrapper is closed after the attachment's icon picture
        // (the table form naming the file under a captioned icon), else at
        // the hotspot's end, as a table or a figure.
        {"hotspots-caption.html", "HTML", "UseAttachCaption=Yes",
         {"<table class=\"RTAttach\"", "icon</span></td></tr></table>",
          "style=\"border:none;\" alt=\"\"><br>&#220;bersicht &#26481;&#20140;.txt</td></tr></table>"}},
        {"hotspots-figure.xhtml", "XHTML", "UseXMLEntities=Yes UseAttachCaption=Figure",
         {"<figure class=\"RTAttach\"",
          "icon</span><figcaption>Q3 &quot;final&quot; notes &amp; more.txt</figcaption></figure>"}},
    };
    const char* out = getenv("TOLVO_RENDER_PAGES");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xml_properties_info* ctx = Make(c.options, c.format);
        const bool xhtml = ctx->html_flavour == FLAVOUR_XHTML;
        std::string page = xhtml ? "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
                                   "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
                                   "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
                                   "<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\">\n"
                                 : "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" "
                                   "\"http://www.w3.org/TR/html4/loose.dtd\">\n<html lang=\"en\">\n";
        page += "<head><title>Hotspots</title></head>\n<body>\n";
        const std::string body = Loop(ctx, Content());
        for (const char* e : c.expected) EXPECT_NE(body.find(e), std::string::npos) << e << "\n" << body;
        EXPECT_EQ(body.find("javascript:"), std::string::npos);
        page += body;
        page += "\n</body>\n</html>\n";
        if (out) {
            std::filesystem::create_directories(out);
            std::ofstream(std::string(out) + "/" + c.name, std::ios::binary) << page;
        }
    }
}

}  // namespace
}  // namespace tolvo::test
