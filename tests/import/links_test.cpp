// a elements imported as named anchors, internal links, doclinks and URL
// links: the records each writes (signature dumps), the fields that matter,
// and that every link's hotspot is closed exactly once.
#include <string>

#include <vadav/env.h>

#include "import/link_request.h"
#include "record_dump.h"
#include "walk_fixture.h"

namespace tolvo::test {
namespace {

const std::string kView = "0123456789abcdef0123456789abcdef";
const std::string kNote = "fedcba9876543210fedcba9876543210";
const std::string kNotesURL = "vadav://server/0123456789ABCDEF/" + kView + "/" + kNote;

class HTMLLinkTest : public WalkItemTest {
protected:
    void ImportWith(const std::string& html, const char* options) {
        ASSERT_EQ(ImportStatus(html, options), 0) << html;
        records = AfterFirst(Records());
    }
    std::string Dump() const { return SignatureDump(records); }
    static bool Holds(const Rec& r, const std::string& part) { return RecordHolds(r, part); }
};

TEST_F(HTMLLinkTest, RecordsOfEachKind) {
    struct Case {
        std::string html;
        const char* options;
        const char* dump;
        WORD signature;    // a record that must hold `holds`
        std::string holds;
    } cases[] = {
        // a name only: the anchor and an empty text, which "here", the anchor's own text, takes
        {"<p>x <a name='top'>here</a> y</p>", "", "text FFCB text text", 0xFFCB, "top"},
        // an href without content writes nothing
        {"<p>a<a href='http://x/'></a>b</p>", "", "text text", 0, ""},
        // ... unless it names a "$FILE": a URL link with an empty text, closed at the end tag
        {"<p>a<a href='x/$FILE/a.txt'></a>b</p>", "", "text DD FF7E FFF6 FFAD empty AE DE text", 0xFFAD, "x/$FILE/a.txt"},
        // an internal link: hotspot, link, text and end in one; the anchor decoded as a browser matches it
        {"<p><a href='#a%20b'>go</a></p>", "", "DD FF7E FFF6 FFA9 DD FF92 DE text AE DE", 0xFF92, "a b"},
        // a URL link: the content is its text, the end tag closes it (174, END, empty text)
        {"<p><a href='http://x.com/'>site</a></p>", "", "DD FF7E FFF6 FFAD text AE DE empty", 0xFFAD, "http://x.com/"},
        // a relative href is resolved beside the base path
        {"<p><a href='page.html'>rel</a></p>", "BasePathname=/base", "DD FF7E FFF6 FFAD text AE DE empty", 0xFFAD,
         "/base/page.html"},
        {"<p><a href='mailto:a@b.c'>m</a></p>", "BasePathname=/base", "DD FF7E FFF6 FFAD text AE DE empty", 0xFFAD,
         "mailto:a@b.c"},
        // a six-character target: its record after the hotspot begin
        {"<p><a href='http://x.com/' target='_blank'>site</a></p>", "", "DD FF7E FFF6 FFAD FFF2 text AE DE empty",
         0xFFF2, "_blank"},
        // a database path below the base path with text: a kind-3 link hotspot around the text
        {"<p><a href='/db.nsf/" + kView + "/" + kNote + "?OpenDocument'>doc</a></p>", "ResolveDoclinks=Yes BasePathname=db.nsf",
         "DD FF7E FFF6 FFA9 DD FF92 DE text AE DE", 0xFFA9, "Click here to view..."},
        // ... with an image as content: a link icon in place of the image
        {"<p><a href='/db.nsf/" + kView + "/" + kNote + "?OpenDocument'><img src='i.gif'></a></p>",
         "ResolveDoclinks=Yes BasePathname=db.nsf", "DD FF92 DE", 0, ""},
        // a vadav:// link whose text is "Link" is an icon and loses the text
        {"<p><a href='" + kNotesURL + "'>link</a> z</p>", "ResolveDoclinks=Yes", "DD FF92 DE text", 0, ""},
        // other text: a link hotspot around it, closed once
        {"<p><a href='" + kNotesURL + "'>words</a> z</p>", "ResolveDoclinks=Yes", "DD FF7E FFF6 FFA9 DD FF92 DE text AE DE text",
         0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.html);
        Rebind();
        ImportWith(c.html, c.options);
        EXPECT_EQ(Dump(), c.dump);
        if (!c.signature) continue;
        const Rec* r = Find(c.signature);
        ASSERT_NE(r, nullptr);
        EXPECT_TRUE(Holds(*r, c.holds)) << c.holds;
    }
}

TEST(ImportHrefs, ResolvedAgainstTheBaseAsABrowserDoes) {
    struct Case {
        const char* base;
        const char* href;
        const char* url;
    } cases[] = {
        {"richtext.nsf", "x.html", "/richtext.nsf/x.html"},
        {"richtext.nsf", "/abs/z.html", "/abs/z.html"},
        {"richtext.nsf", "sub/y.html?q=1#f", "/richtext.nsf/sub/y.html?q=1#f"},
        {"richtext.nsf", "?q", "/richtext.nsf?q"},
        {"richtext.nsf", "#frag", "/richtext.nsf#frag"},
        {"docs/richtext.nsf", "../up.html", "/docs/up.html"},
        {"richtext.nsf", "../../../top.html", "/top.html"},
        {"richtext.nsf", "./a/./b/../c.html", "/richtext.nsf/a/c.html"},
        {"richtext.nsf", "dir/", "/richtext.nsf/dir/"},
        {"/base/", "p.html", "/base/p.html"},
        {"C:/pages/", "p.html", "C:/pages/p.html"},
        {"C:/pages/", "/root.html", "C:/root.html"},
        {"http://h.example/d/", "../e.html", "http://h.example/e.html"},
        {"http://h.example", "/x", "http://h.example/x"},
        {"richtext.nsf", "http://x.example/a/../b", "http://x.example/a/../b"},
        {"richtext.nsf", "mailto:a@b.example", "mailto:a@b.example"},
        {"richtext.nsf", "//cdn.example/s.js", "//cdn.example/s.js"},
        {"", "x.html", "x.html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " + " + c.href);
        EXPECT_EQ(ResolveImportHref(c.base, c.href), c.url);
    }
}

TEST_F(HTMLLinkTest, AnchorAndTargetLayouts) {
    Import("<p>x <a name='abc'>a</a><a href='http://x/' target='frame1'>t</a></p>");
    const Rec* anchor = Find(0xFFCB);
    ASSERT_NE(anchor, nullptr);
    ASSERT_EQ(anchor->host.size(), 16u);  // 3 + 12 raised to even
    EXPECT_EQ(W(*anchor, 2), 16);
    EXPECT_EQ(W(*anchor, 4), 3);
    EXPECT_EQ(D(*anchor, 8), 0u);
    EXPECT_EQ(std::string(anchor->host.begin() + 12, anchor->host.end()), std::string("abc\0", 4));
    const Rec* target = Find(0xFFF2);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(W(*target, 2), 18);
    EXPECT_EQ(W(*target, 4), 6);
    EXPECT_EQ(std::string(target->host.begin() + 12, target->host.begin() + 18), "frame1");
}

TEST_F(HTMLLinkTest, EveryLinkIsClosedOnce) {
    // A text doclink is closed by its builder; the end tag must not write a
    // second hotspot end (an END without its BEGIN) for it.
    const std::string cases[] = {
        "<p><a href='" + kNotesURL + "'>words</a> and <a href='http://y/'>url</a> end</p>",
        "<p><a href='#x'>in</a><a href='" + kNotesURL + "'>Link</a><a href='http://y/'>u</a></p>",
        "<p><a href='http://y/'>outer <a href='http://z/'>inner</a></a> after</p>",
    };
    for (const std::string& html : cases) {
        SCOPED_TRACE(html);
        Rebind();
        ImportWith(html, "ResolveDoclinks=Yes");
        EXPECT_EQ(Count(SIG_CD_BEGIN), Count(SIG_CD_END)) << Dump();
        EXPECT_EQ(Count(0xAE), Count(0xFFA9) + Count(0xFFAD)) << Dump();
    }
}

TEST_F(HTMLLinkTest, CustomDoclinkLabelMakesAnIcon) {
    // The option names the label while the environment does not; "Link" is then text.
    ImportWith("<p><a href='" + kNotesURL + "'>HERE</a> z</p>", "ResolveDoclinks=Yes DoclinkText=Here");
    EXPECT_EQ(Dump(), "DD FF92 DE text");
    Rebind();
    ImportWith("<p><a href='" + kNotesURL + "'>Link</a> z</p>", "ResolveDoclinks=Yes DoclinkText=Here");
    EXPECT_EQ(Dump(), "DD FF7E FFF6 FFA9 DD FF92 DE text AE DE text");
    // The environment's label comes first; set empty, "Link" again.
    Rebind();
    OSSetEnvironmentVariable("BrundLinksDocLinkText", "Here");
    ImportWith("<p><a href='" + kNotesURL + "'>here</a> z</p>", "ResolveDoclinks=Yes");
    OSSetEnvironmentVariable("BrundLinksDocLinkText", "");
    EXPECT_EQ(Dump(), "DD FF92 DE text");
    Rebind();
    ImportWith("<p><a href='" + kNotesURL + "'>Link</a> z</p>", "ResolveDoclinks=Yes");
    EXPECT_EQ(Dump(), "DD FF92 DE text");
}

TEST(HTMLPathDoclink, EmptyBasePathReadsOnlyTheReplicaForm) {
    // Without a base path a short path is no doclink (nothing is read past
    // its end); the replica-ID form still is one.
    HTMLImportContext context{};
    context.resolve_doclinks = 1;
    link_request link;
    STATUS status = 0;
    for (const char* href : {"/x", "/", "/a/b/c", "/__0123"}) {
        link.href = href;
        EXPECT_FALSE(PathDoclink(nullptr, &context, link, &status)) << href;
    }
}

}  // namespace
}  // namespace tolvo::test
