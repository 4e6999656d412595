// Whole pages with doclinks, pictures with image maps, pass-through HTML and
// the hostile stored values of links and maps, rendered through GenerateHTML
// as HTML 4.01 (default and BrundLinks) and XHTML. With TOLVO_RENDER_PAGES
// set the pages are written there for the HTML checker (check_pages.sh).
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "chunk/chunk.h"
#include "loop_fixture.h"
#include "session/pool.h"

namespace tolvo::test {
namespace {

using Pages = RenderTest;

// Builds one note body holding doclinks, a picture with an image map and pass-through HTML, then
// renders it once per combination of format and options. Int32s packs area coordinates as raw
// four-byte integers, to be appended to a map area's record. The body is stored on a note a single
// time and opened afresh for each rendering; the page is gathered from the portions handed to a
// callback, plus the block GenerateHTML may return. The checks look for the same links and markup
// in each page, and the pages can also be saved to a directory.
std::string Int32s(std::initializer_list<int32_t> values) {
    std::string out;
    for (int32_t v : values) out.append((const char*)&v, 4);
    return out;
}

RichText LinksAndPictures() {
    // Zeroed first, so the parts not set below stay zero. The two halves of the replica ID are
    // stored low half first and read as 0123456789ABCDEF.
    NOTELINK elsewhere{};
    elsewhere.File.Innards[0] = 0x89ABCDEF;
    elsewhere.File.Innards[1] = 0x01234567;
    elsewhere.View.File.Innards[0] = 0x11111111;
    elsewhere.Note.File.Innards[0] = 0xA;
    RichText rt;
    // The last argument is the anchor. Its blanks become underscores and its quotes and angle
    // brackets percent codes, which gives #Part_%222%22_%3Cb%3E in the page.
    rt.pardef({.id = 1})
        .pabref(1)
        .text("A doclink ")
        .linkExport2(elsewhere, "see \"this\" <b>", "CN=Srv/O=Org", "Part \"2\" <b>");
    rt.text(" a plain one ").linkExport2(elsewhere);
    rt.text(" and a broken one ").link2(9, "gone").para();
    rt.pabref(1).text("A picture with a map:").para().pabref(1);
    rt.begin(SIG_CD_GRAPHIC).image(1, 12, 10, Bytes(40, 0x47)).end(SIG_CD_GRAPHIC);
    rt.begin(SIG_CD_MAPELEMENT);
    CDMAPELEMENT map{};
    rt.record(SIG_CD_MAPELEMENT, _CDMAPELEMENT, &map, sizeof map);
    CDAREAELEMENT area{};
    area.Shape = 1;
    // The coordinates are not fields of the structure; they follow it in the same record as the
    // variable part.
    rt.begin(SIG_CD_AREAELEMENT)
        .record(SIG_CD_AREAELEMENT, _CDAREAELEMENT, &area, sizeof area, Int32s({1, 2, 3, 4}));
    // Each of these values holds a quote or angle brackets, which would end the attribute or open
    // a tag if copied as they are.
    rt.urlLink("x\" onmouseover=\"y").altText("<b>").target("main\" x=\"").end(SIG_CD_AREAELEMENT);
    area.Shape = 2;
    rt.begin(SIG_CD_AREAELEMENT)
        .record(SIG_CD_AREAELEMENT, _CDAREAELEMENT, &area, sizeof area, Int32s({10, 20, 30, 40}));
    rt.end(SIG_CD_AREAELEMENT).end(SIG_CD_MAPELEMENT);
    rt.text(" after the picture").para();
    rt.pabref(1).text("Pass-through: ").htmlBegin().text("<em>raw</em>").htmlEnd().para();
    return rt;
}

TEST_F(Pages, LinksPicturesAndPassthrough) {
    struct Case {
        const char* name;
        const char* format;
        const char* options;
    };
    const Case cases[] = {
        {"links-default.html", "HTML", ""},
        {"links-dataimages.html", "HTML", "DataImages=Yes"},
        {"links-class.html", "HTML", "MoveStylesInline=No"},
        {"links-xhtml.html", "XHTML", ""},
        {"links-entities.xhtml", "XHTML", "UseXMLEntities=Yes"},
        {"links-class-entities.xhtml", "XHTML", "UseXMLEntities=Yes MoveStylesInline=No"},
        /* BrundLinks pages carry no doctype or title: checked here, not by the checker. */
        {"links-brund", "HTML", "BrundLinks=Yes"},
    };
    NOTEHANDLE memo = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db, &memo), 0);
    ASSERT_EQ(LinksAndPictures().appendTo(memo, "Body"), 0);
    ASSERT_EQ(NSFItemSetText(memo, "Subject", "Links and pictures", MAXWORD), 0);
    const char* out = getenv("TOLVO_RENDER_PAGES");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string page;
        {
            // The item lives in this inner block, so it is destroyed before the page is checked
            // and before the note is closed.
            OrvekRTItem body(session.get());
            ASSERT_EQ(body.ConnectBackend(memo, "Body", 0), 0);
            ASSERT_NE(body.default_chunk, nullptr);
            // The callback below captures nothing and can therefore reach the page only through a
            // static variable. It must be set again on each pass, because page is a new string
            // every time.
            static std::string* portions;
            portions = &page;
            const std::string all = std::string(c.options) + " OutputToEvent=Yes";
            char* block = body.default_chunk->GenerateHTML(
                nullptr, c.format, all.c_str(), 0, nullptr, nullptr,
                [](OrvekRTChunk*, const char* text, WORD length) -> WORD {
                    // The portion is appended by its length, without relying on a terminator.
                    portions->append(text, length);
                    return 0;
                },
                nullptr, nullptr);
            // Text returned as a block comes after the portions already delivered. The caller owns
            // the block and gives it back through the session.
            if (block) {
                page += block;
                OrvekDeallocatePtr(session.get(), __LINE__, "link_pages_test.cpp", block);
            }
        }
        EXPECT_NE(page.find("</html>"), std::string::npos) << page;
        // The hostile anchor arrives percent-encoded in every form.
        EXPECT_NE(page.find("#Part_%222%22_%3Cb%3E\""), std::string::npos) << page;
        EXPECT_NE(page.find("usemap=\"#"), std::string::npos) << page;
        EXPECT_NE(page.find("<em>raw</em>"), std::string::npos) << page;
        EXPECT_NE(page.find("href=\"x%22%20onmouseover=%22y\""), std::string::npos) << page;
        // The needle has a plain quote before the y, so it matches only if the link's value broke
        // out of its href; the encoded form above does not match.
        EXPECT_EQ(page.find("onmouseover=\"y"), std::string::npos) << page;
        // With DataImages the check is for a picture embedded as data; the other pages must name
        // the doclink icon by its path.
        if (strcmp(c.name, "links-dataimages.html") == 0)
            EXPECT_NE(page.find("data:image/gif;base64,"), std::string::npos) << page;
        else
            EXPECT_NE(page.find("/icons/doclink.gif"), std::string::npos) << page;
        // The dot decides what is saved: "links-brund" has none and is only checked here. Without
        // the environment variable nothing is written.
        if (out && strstr(c.name, ".")) {
            std::filesystem::create_directories(out);
            std::ofstream(std::string(out) + "/" + c.name, std::ios::binary) << page;
        }
    }
    NSFNoteClose(memo);
}

}  // namespace
}  // namespace tolvo::test
