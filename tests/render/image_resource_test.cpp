// Named image resources: the src of a picture that refers to a shared image
// by name or formula, in the server, BrundLinks, EPUB and MIME forms, with
// stored names made safe.
#include <gtest/gtest.h>

#include <vadav/formula.h>
#include <vadav/memory.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "attach/graphics.h"
#include "loop_fixture.h"

namespace tolvo::test {
namespace {

// The fixture turns a made-up record stream into the one element the tests look at. Picture builds
// the stream, with a plain name or with the code from Compiled as its name, and Img renders it and
// cuts the element out of the page. Img reads epub and slot at each call, so a test sets them
// before it renders, and they hold until the test changes them back.
class ImageResources : public LoopTest {
protected:
    static RichText Picture(const std::string& name, DWORD flags = 0, DWORD r0 = 0, DWORD r1 = 0) {
        CDRESOURCE r{};
        r.Flags = flags;
        r.Type = 3;
        r.ResourceClass = CDRESOURCE_CLASS_IMAGE;
        // The length counts the name alone. The eight bytes of r0 and r1 that go in front of it in
        // the tail are not part of it.
        r.Length1 = (WORD)name.size();
        std::string tail((const char*)&r0, 4);
        tail.append((const char*)&r1, 4);
        tail += name;
        RichText rt;
        rt.graphic().record(SIG_CD_HREF, _CDRESOURCE, &r, sizeof r, tail).text("t");
        return rt;
    }
    // Returns the compiled form of a formula as raw bytes, ready to stand where Picture takes a
    // name. The checks are EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    static std::string Compiled(const char* formula) {
        DHANDLE handle = NULLHANDLE;
        WORD length = 0;
        STATUS error = 0;
        EXPECT_EQ(NSFFormulaCompile(nullptr, 0, formula, (WORD)strlen(formula), &handle, &length, &error,
                                    nullptr, nullptr, nullptr, nullptr),
                  0);
        // The code is binary, so its length is passed along, and it is copied before the handle is
        // unlocked and freed.
        std::string code((const char*)OSLockObject(handle), length);
        OSUnlockObject(handle);
        OSMemFree(handle);
        return code;
    }
    // Without a picture the whole page comes back, so a failed search prints what was rendered
    // instead. The element ends at the first >, so a raw one inside an attribute would cut it
    // short.
    std::string Img(const std::string& options, const RichText& rt, int mime = 0) {
        xml_properties_info* ctx = Make(options, "HTML", 0, mime);
        if (epub) ctx->render_flags_5 |= 0x200;
        ctx->export_slot = slot;
        const std::string page = Plain(Loop(ctx, rt));
        const size_t at = page.find("<img");
        return at == std::string::npos ? page : page.substr(at, page.find('>', at) - at + 1);
    }
    bool epub = false;
    WORD slot = 0;
};

TEST_F(ImageResources, Sources) {
    struct Case {
        const char* name;
        const char* options;
        RichText rt;
        std::string expected;
    };
    std::vector<Case> cases;
    cases.push_back({"hostile name in the server form", "", Picture("x\" onerror=\"y"),
                     "<img src=\"/render.nsf/x%22%20onerror=%22y?OpenImageResource\""});
    cases.push_back({"a name is cut at its bar", "", Picture("logo.gif|alias"),
                     "src=\"/render.nsf/logo.gif?OpenImageResource\""});
    // The second word is printed first: 0x01234567 and then 0x89ABCDEF give 0123456789ABCDEF,
    // behind two underscores.
    cases.push_back({"BrundLinks names the database by replica", "BrundLinks=Yes",
                     Picture("logo.gif", 0, 0x89ABCDEF, 0x01234567),
                     "src=\"/__0123456789ABCDEF.nsf/logo.gif?OpenImageResource\""});
    // Flag 1 goes with compiled code in place of a name. The formula yields a list of two values,
    // which the address joins with a semicolon.
    cases.push_back({"a formula of two names", "", Picture(Compiled("\"a.gif\":\"b.gif\""), 1),
                     "src=\"/render.nsf/a.gif;b.gif?OpenImageResource\""});
    cases.push_back({"open text option", "OpenImageResourceString=?Open", Picture("logo.gif"),
                     "src=\"/render.nsf/logo.gif?Open\""});
    cases.push_back({"no such resource under DataImages: the reference", "DataImages=256",
                     Picture("none.gif"), "src=\"/render.nsf/none.gif?OpenImageResource\""});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string img = Img(c.options, c.rt);
        EXPECT_NE(img.find(c.expected), std::string::npos) << img;
        EXPECT_EQ(Count(img, " src="), 1u) << img;
    }
}

TEST_F(ImageResources, EpubAndMimeReferences) {
    epub = true;
    std::string img = Img("", Picture("logo.png"));
    EXPECT_NE(img.find("src=\"imageres/logo.png\" alt=\"Image resource: logo.png\""), std::string::npos)
        << img;
    slot = 2; // a document of the collection's second database
    img = Img("", Picture("logo.png"));
    EXPECT_NE(img.find("src=\"imageres/db2/logo.png\" alt=\"Image resource: logo.png\""), std::string::npos)
        << img;
    // Both switches go back to their defaults here, since the MIME pictures below are rendered by
    // the same fixture object.
    slot = 0;
    epub = false;
    img = Img("", Picture("dir/logo.png"), 1);
    EXPECT_NE(img.find("src=\"cid:dir_logo.png\""), std::string::npos) << img;
    EXPECT_NE(img.find(" alt=\"\""), std::string::npos) << img;  // without WAICompliant an empty one
    // WAICompliant: the alternative text names where the resource comes from.
    struct Case {
        // With r1 zero, 0xE00 to 0xE03 select a described database. The other nonzero pair is
        // spelled out as a replica file name, and a pair of zeros adds no origin to the name.
        DWORD r0, r1;
        const char* alt;
    } cases[] = {
        {0xE00, 0, "alt=\"logo.png from user mail file\""},
        {0xE01, 0, "alt=\"logo.png from address book\""},
        {0xE02, 0, "alt=\"logo.png from headlines\""},
        {0xE03, 0, "alt=\"logo.png from bookmark db\""},
        {0x89ABCDEF, 0x01234567, "alt=\"logo.png from __0123456789ABCDEF.nsf\""},
        {0, 0, "src=\"cid:logo.png\" alt=\"logo.png\""},
    };
    for (const Case& c : cases) {
        img = Img("WAICompliant=Yes", Picture("logo.png", 0, c.r0, c.r1), 1);
        EXPECT_NE(img.find(c.alt), std::string::npos) << img;
        EXPECT_EQ(img.find(" alt=\"\""), std::string::npos) << img;
    }
}

TEST_F(ImageResources, FilesWrittenIntoTheImageDirectory) {
    std::string gif = "GIF89a";
    // The length 7 is needed because the bytes contain zeros, at which a plain C string would end.
    // The whole image is 6 + 7 + 40 + 1 = 54 bytes.
    gif += std::string("\x02\x00\x02\x00\x80\x00\x00", 7) + std::string(40, '\x11') + ";";
    RichText image;
    image.image(CDIMAGETYPE_GIF, 2, 2, Bytes(gif.begin(), gif.end()));
    FxChain chain(image);
    record_storage* graphic = chain.first();
    while (graphic && graphic->record_type != SIG_CD_GRAPHIC) graphic = graphic->next;
    ASSERT_NE(graphic, nullptr);
    // The resource is stored as pic, without an extension; the .gif in the expected sources is
    // added from the image's type. The cases below need it, hence the ASSERT.
    ASSERT_EQ(GenerateImageResourceFromCDRecords("pic", graphic, db, TRUE), 0);
    const std::string dir = data.file("tmp") + "/resources";
    const std::string options = "ImageHandling=DISK ImageResourceToDisk=Yes ImageDirectory=" + dir;
    struct Case {
        const char* name;
        std::string options, stored, source, file;
    };
    const std::vector<Case> cases = {
        {"through the link folder", options + " ImageURLDirectory=imgs", "pic", "src=\"imgs/pic.gif\"", "pic.gif"},
        // a page names the file, never a cid: a browser cannot resolve outside a message
        {"without one: the file's name", options, "pic", "src=\"pic.gif\"", "pic.gif"},
        {"stored folders flattened", options, "../pic", "src=\".._pic\"", ".._pic"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without the directory, so a file left by the case before cannot satisfy
        // the check, and the renderer has to make the directory itself.
        std::filesystem::remove_all(dir);
        const std::string img = Img(c.options, Picture(c.stored));
        EXPECT_NE(img.find(c.source), std::string::npos) << img;
        EXPECT_EQ(Count(img, " src="), 1u) << img;
        // Nothing was stored as ../pic, so that case checks its reference alone. For pic the file
        // must match byte for byte, and a missing file reads as empty and fails.
        if (c.stored == "pic") {
            std::ifstream in(dir + "/" + c.file, std::ios::binary);
            EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), gif);
        }
    }
    // This is the parent of the image directory, where ../pic would land if its folder step were
    // followed.
    EXPECT_FALSE(std::filesystem::exists(data.file("tmp") + "/pic.gif"));
}

}  // namespace
}  // namespace tolvo::test
