// Golden pages: text runs of several fonts, links, entities, symbols, tabs
// and line breaks rendered into whole pages, compared with the files of
// tests/render/golden. With TOLVO_RENDER_PAGES set the pages are also
// written there (check_pages.sh runs the HTML checker over them); with
// TOLVO_UPDATE_GOLDEN set the golden files are rewritten.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "render_fixture.h"

namespace tolvo::test {
namespace {

using Pages = RenderTest;

struct PageCase {
    const char* name;
    const char* format;
    const char* options;
};

RichText Content() {
    RichText rt;
    const std::string alpha = "\x02\xA4";
    rt.pabref(1)
        .text("Plain text with caf\x82, a tab\tand <markup> & \"quotes\".")
        .text(" Bold", Font(FONT_FACE_SWISS, 10, ISBOLD))
        .text(" and italic red", Font(FONT_FACE_SWISS, 10, ISITALIC, 2))
        .text(" large Arial", Font(5, 18))
        .para()
        .pabref(1)
        .text("Visit http://example.com/page?a=1&b=2 (or mailto:someone@example.com) now.")
        .text(std::string("A line\0broken, ", 15))
        .text("super", Font(FONT_FACE_SWISS, 10, ISSUPER))
        .text(" and greek " + alpha + " and symbols ")
        .text("ABp", Font(7, 12))
        .text(std::string(" and the end\0", 13))
        .para();
    return rt;
}

TEST_F(Pages, GoldenPages) {
    auto render = [this](xml_properties_info* ctx, const RichText& rt) {
        chains.push_back(std::make_unique<FxChain>(rt));
        FxChain& chain = *chains.back();
        ctx->last_record = chain.last();
        ctx->current_record = chain.first();
        while (ctx->current_record) {
            WORD signature = ctx->current_record->record_type;
            if (signature == SIG_CD_TEXT) {
                EXPECT_EQ(ProcessXMLText(ctx, 0, 0), 0);
                continue;
            }
            if (signature == SIG_CD_PARAGRAPH) {
                FreeXMLStack(ctx);
                ctx->current_font = 0;
                strcat_shift(&ctx->out, 3, "</p>\n<p>");
            }
            ctx->current_record = ctx->current_record->next;
        }
        return Page(ctx);
    };
    const PageCase cases[] = {
        {"spans.html", "HTML", "MakeURLHotspots=Yes"},
        {"tags.html", "HTML", "MakeURLHotspots=Yes StandardFontTags=Yes"},
        {"strict.xhtml", "XHTML", "MakeURLHotspots=Yes UseXMLEntities=Yes"},
    };
    const char* out = getenv("TOLVO_RENDER_PAGES");
    const bool update = getenv("TOLVO_UPDATE_GOLDEN") != nullptr;
    const std::string golden = std::string(TOLVO_SOURCE_DIR) + "/tests/render/golden/";
    for (const PageCase& c : cases) {
        SCOPED_TRACE(c.name);
        xml_properties_info* ctx = Make(c.options, c.format);
        const bool xhtml = ctx->html_flavour == 4;
        std::string page = xhtml ? "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
                                   "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
                                   "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
                                   "<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\">\n"
                                 : "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" "
                                   "\"http://www.w3.org/TR/html4/loose.dtd\">\n<html lang=\"en\">\n";
        page += "<head><title>Text runs</title></head>\n<body>\n<p>";
        page += render(ctx, Content());
        page += "</p>\n</body>\n</html>\n";
        /* The page is LMBCS; its only non-ASCII characters are written as references. */
        for (char ch : page) EXPECT_LT((unsigned char)ch, 0x80) << "a character left unescaped";

        if (update) {
            std::ofstream(golden + c.name, std::ios::binary) << page;
        } else {
            std::ifstream in(golden + c.name, std::ios::binary);
            std::stringstream expected;
            expected << in.rdbuf();
            EXPECT_EQ(page, expected.str());
        }
        if (out) {
            std::filesystem::create_directories(out);
            std::ofstream(std::string(out) + "/" + c.name, std::ios::binary) << page;
        }
    }
}

}  // namespace
}  // namespace tolvo::test
