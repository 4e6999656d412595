// Named image resources: the src of a picture that refers to a shared image
// by name or formula, in the server, BrundLinks, EPUB and MIME forms, with
// stored names made safe.
#include <gtest/gtest.h>

#include <vadav/formula.h>
#include <vadav/memory.h>

#include "loop_fixture.h"

namespace tolvo::test {
namespace {

class ImageResources : public LoopTest {
protected:
    static RichText Picture(const std::string& name, DWORD flags = 0, DWORD r0 = 0, DWORD r1 = 0) {
        CDRESOURCE r{};
        r.Flags = flags;
        r.Type = 3;
        r.ResourceClass = 19;
        r.Length1 = (WORD)name.size();
        std::string tail((const char*)&r0, 4);
        tail.append((const char*)&r1, 4);
        tail += name;
        RichText rt;
        rt.graphic().record(SIG_CD_HREF, _CDRESOURCE, &r, sizeof r, tail).text("t");
        return rt;
    }
    static std::string Compiled(const char* formula) {
        DHANDLE handle = NULLHANDLE;
        WORD length = 0;
        STATUS error = 0;
        EXPECT_EQ(NSFFormulaCompile(nullptr, 0, formula, (WORD)strlen(formula), &handle, &length, &error,
                                    nullptr, nullptr, nullptr, nullptr),
                  0);
        std::string code((const char*)OSLockObject(handle), length);
        OSUnlockObject(handle);
        OSMemFree(handle);
        return code;
    }
    std::string Img(const std::string& options, const RichText& rt, int mime = 0) {
        xml_properties_info* ctx = Make(options, "HTML", 0, mime);
        if (epub) ctx->render_flags_5 |= 0x200;
        const std::string page = Plain(Loop(ctx, rt));
        const size_t at = page.find("<img");
        return at == std::string::npos ? page : page.substr(at, page.find('>', at) - at + 1);
    }
    bool epub = false;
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
    cases.push_back({"BrundLinks names the database by replica", "BrundLinks=Yes",
                     Picture("logo.gif", 0, 0x89ABCDEF, 0x01234567),
                     "src=\"/__0123456789ABCDEF.nsf/logo.gif?OpenImageResource\""});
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
    EXPECT_NE(img.find("src=\"cid:imageres/logo.png\" alt=\"Image resource: logo.png\""), std::string::npos)
        << img;
    epub = false;
    img = Img("", Picture("dir/logo.png"), 1);
    EXPECT_NE(img.find("src=\"cid:dir_logo.png\""), std::string::npos) << img;
}

}  // namespace
}  // namespace tolvo::test
