// Whole pages with the prologue, the style block, links, scripts, the body
// start and the closing tags, as a top-level call writes them; with
// TOLVO_RENDER_PAGES set they are written there for the HTML checker
// (check_pages.sh).
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "chunk/chunk.h"
#include "render/loop.h"
#include "render/page.h"
#include "render_fixture.h"

namespace tolvo::test {
namespace {

using Pages = RenderTest;

RichText Content() {
    RichText rt;
    rt.pardef({.id = 1, .leftMargin = 2880, .firstLineLeftMargin = 2880});
    rt.pardef({.id = 2, .leftMargin = 1440, .firstLineLeftMargin = 720, .flags = 0x0001});
    for (int i = 0; i < 60; i++) rt.pabref(1).text("Indented red text", Font(FONT_FACE_SWISS, 10, 0, 2)).para();
    rt.pabref(2).text("A hanging paragraph & more").para();
    return rt;
}

TEST_F(Pages, PreparedPages) {
    struct Case {
        const char* name;
        const char* format;
        const char* options;
    };
    const Case cases[] = {
        {"prepared.html", "HTML",
         "MoveStylesInline=No IncludeCSSLink=a.css IncludeJavaScript=a.js Onload=go() Title=\"Prepared <page>\""},
        {"prepared.xhtml", "XHTML", "MoveStylesInline=No UseXMLEntities=Yes ExportStylesheet=b.css Title=Prepared"},
        {"inline.html", "HTML", "Title=Inline"},
    };
    const char* out = getenv("TOLVO_RENDER_PAGES");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xml_properties_info* ctx = Make(c.options, c.format);
        ctx->event_chunk_size = 0;
        OrvekRTChunk chunk(session.get(), item.get());
        EXPECT_EQ(WritePagePrologue(ctx, &chunk, ""), 0);
        chains.push_back(std::make_unique<FxChain>(Content()));
        ctx->current_record = chains.back()->first();
        ctx->last_record = chains.back()->last();
        EXPECT_EQ(ProcessXMLStream(ctx, 0, 0, 0), 0);
        std::string page = Page(ctx);
        EXPECT_NE(page.find("</head><body"), std::string::npos) << page;
        EXPECT_TRUE(page.ends_with("</body></html>")) << page;
        if (out) {
            std::filesystem::create_directories(out);
            std::ofstream(std::string(out) + "/" + c.name, std::ios::binary) << page;
        }
    }
}

}  // namespace
}  // namespace tolvo::test
