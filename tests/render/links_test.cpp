// Note links as text: the hexadecimal forms, the URL paths of web, file,
// EPUB and collection renderings, and the link target check.
#include <gtest/gtest.h>

#include <stdio.h>

#include "render/links.h"
#include "render_fixture.h"

namespace tolvo::test {
namespace {

// Checks how DumpNotelink turns a note link into text and which link targets IsValidTarget
// accepts. Link builds a link to a foreign database with an optional view and document, and Here
// redirects the same link to the database being rendered, which selects the other branch of the
// URL forms. Path wraps the URL operation, checks its status and returns the text for comparison.
// What comes out depends on the context as well as the link: its options, its output file, its
// flags and its file extension each change the form.
class NotelinkText : public RenderTest {
protected:
    // R, V and N of the fixture link.
    static NOTELINK Link(bool view, bool note) {
        // A part left at zero means the link does not have it: no view, or no document.
        NOTELINK l{};
        l.File.Innards[0] = 0x89ABCDEF;
        l.File.Innards[1] = 0x01234567;
        if (view) {
            l.View.File.Innards[0] = 0x11111111;
            l.View.File.Innards[1] = 0x22222222;
            l.View.Note.Innards[0] = 0x33333333;
            l.View.Note.Innards[1] = 0x44444444;
        }
        if (note) {
            l.Note.File.Innards[0] = 0xA;
            l.Note.File.Innards[1] = 0xB;
            l.Note.Note.Innards[0] = 0xC;
            l.Note.Note.Innards[1] = 0xD;
        }
        return l;
    }
    // Within each ID the second word is written before the first, so a view stored as 1.., 2..,
    // 3.., 4.. reads 2.., 1.., 4.., 3...
    static constexpr const char* R = "0123456789ABCDEF";
    static constexpr const char* V = "22222222111111114444444433333333";
    static constexpr const char* N = "0000000B0000000A0000000D0000000C";

    std::string Path(xml_properties_info* ctx, const NOTELINK& link, int bare = 0,
                     DWORD* fileLink = nullptr) {
        // The buffer and the flag start with values no rendering produces, so a call that writes
        // nothing shows up in the comparison.
        char out[256] = "unchanged";
        DWORD flag = 7;
        EXPECT_EQ(
            DumpNotelink(&link, out, sizeof out, kNotelinkUrlPath, 0, ctx, fileLink ? fileLink : &flag, bare),
            0);
        return out;
    }
    // The link made to point into the rendered database.
    NOTELINK Here(bool view, bool note) {
        // The database comes from the newest context, so a context must have been made before this
        // is called.
        NOTELINK l = Link(view, note);
        l.File = RenderedReplicaID(contexts.back());
        return l;
    }
};

TEST_F(NotelinkText, HexFormsAndUnknownOperations) {
    xml_properties_info* ctx = Make("");
    const NOTELINK link = Link(true, true);
    // Room for the longest hex form here, 32 digits and the terminator.
    char out[64];
    ASSERT_EQ(DumpNotelink(&link, out, sizeof out, kNotelinkReplicaHex, 0, ctx, nullptr, 0), 0);
    EXPECT_STREQ(out, R);
    DumpNotelink(&link, out, sizeof out, kNotelinkViewHex, 0, ctx, nullptr, 0);
    EXPECT_STREQ(out, V);
    DumpNotelink(&link, out, sizeof out, kNotelinkNoteHex, 0, ctx, nullptr, 0);
    EXPECT_STREQ(out, N);
    // An unknown operation reports success and must leave the buffer alone, hence the known text
    // put there first.
    strcpy(out, "kept");
    EXPECT_EQ(DumpNotelink(&link, out, sizeof out, 1234, 0, ctx, nullptr, 0), 0);
    EXPECT_STREQ(out, "kept");
    // A room too small keeps a terminated text and writes nothing past it.
    char small[8];
    DumpNotelink(&link, small, sizeof small, kNotelinkUrlPath, 0, ctx, nullptr, 0);
    EXPECT_LT(strlen(small), sizeof small);
}

TEST_F(NotelinkText, WebForms) {
    xml_properties_info* ctx = Make("BasePathname=B");
    ASSERT_STREQ(ctx->base_pathname, "B");
    const std::string r(R), v(V), n(N);
    struct Case {
        const char* name;
        NOTELINK link;
        std::string expected;
    };
    // A foreign database is named "__", its replica ID and ".nsf"; the rendered one by its base
    // path. A document without a view gets "0" in the view's place, while a link with no document
    // simply ends after the view or the database.
    const Case cases[] = {
        {"database elsewhere", Link(false, false), "__" + r + ".nsf?OpenDatabase"},
        {"view elsewhere", Link(true, false), "__" + r + ".nsf/" + v + "?OpenView"},
        {"document in a view elsewhere", Link(true, true),
         "__" + r + ".nsf/" + v + "/" + n + "?OpenDocument"},
        {"document without view elsewhere", Link(false, true), "__" + r + ".nsf/0/" + n + "?OpenDocument"},
        {"database here", Here(false, false), "/B?OpenDatabase"},
        {"view here", Here(true, false), "/B/" + v + "?OpenView"},
        {"document in a view here", Here(true, true), "/B/" + v + "/" + n + "?OpenDocument"},
        {"document without view here", Here(false, true), "/B/0/" + n + "?OpenDocument"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts at a value other than 0, so the check below proves the call sets it.
        DWORD fileLink = 9;
        EXPECT_EQ(Path(ctx, c.link, 0, &fileLink), c.expected);
        EXPECT_EQ(fileLink, 0u);
    }
    // Open strings of the options replace the defaults.
    xml_properties_info* open = Make("OpenDocumentString=?Open OpenViewString=?V");
    // The option replaces the whole ending including its question mark, which is why the option's
    // value brings its own.
    EXPECT_EQ(Path(open, Link(true, true)), "__" + r + ".nsf/" + v + "/" + n + "?Open");
    EXPECT_EQ(Path(open, Link(true, false)), "__" + r + ".nsf/" + v + "?V");
}

TEST_F(NotelinkText, SameDatabaseBasesNeverStartAHost) {
    // A web rendering without BasePathname= names the database by its web
    // path; any base is joined under one "/" (never "//tmp/").
    const std::string n(N);
    struct Case {
        const char* options;
        std::string expected;
    } cases[] = {
        {"", "/render.nsf/0/" + n + "?OpenDocument"},
        {"BasePathname=B/", "/B/0/" + n + "?OpenDocument"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        xml_properties_info* ctx = Make(c.options);
        EXPECT_EQ(Path(ctx, Here(false, true)), c.expected);
    }
    EXPECT_EQ(Path(Make(""), Here(false, false)), "/render.nsf?OpenDatabase");
}

TEST_F(NotelinkText, BareFormsGiveEveryDatabaseAsItsReplica) {
    xml_properties_info* ctx = Make("BasePathname=B RaiseLinkEvent=Doc");
    ASSERT_TRUE(ctx->render_flags_1 & 0x10);
    const std::string r(R), v(V), n(N);
    // With the last argument set, the "__", the ".nsf" and the query are all gone. Database and
    // view get ".html", but a document gets no extension.
    EXPECT_EQ(Path(ctx, Link(false, false), 1), r + ".html");
    EXPECT_EQ(Path(ctx, Link(true, false), 1), r + "/" + v + ".html");
    EXPECT_EQ(Path(ctx, Link(true, true), 1), r + "/" + v + "/" + n);
    EXPECT_EQ(Path(ctx, Link(false, true), 1), r + "/0/" + n);
}

TEST_F(NotelinkText, FileRenderings) {
    const std::string r(R), v(V), n(N);
    FILE* file = tmpfile();
    ASSERT_NE(file, nullptr);
    xml_properties_info* ctx = Make("DoclinksRelative=Yes");
    // Having an output file is what makes this a file rendering; the file's contents are never
    // looked at.
    ctx->output_file = file;
    DWORD fileLink = 0;
    // The page is named by the most specific part alone: the document although the link has a view
    // too, otherwise the view, otherwise the database.
    EXPECT_EQ(Path(ctx, Link(true, true), 0, &fileLink), n + ".html");
    EXPECT_EQ(fileLink, 1u);
    EXPECT_EQ(Path(ctx, Link(true, false)), v + ".html");
    EXPECT_EQ(Path(ctx, Link(false, false)), r + ".html");
    // BrundLinks renderings never count as file renderings: web forms.
    xml_properties_info* brund = Make("BrundLinks=Yes");
    brund->output_file = file;
    fileLink = 5;
    EXPECT_EQ(Path(brund, Link(true, true), 0, &fileLink),
              "__" + r + ".nsf/" + v + "/" + n + "?OpenDocument");
    EXPECT_EQ(fileLink, 0u);
    // Both contexts still point at the file, so they are detached before it is closed.
    ctx->output_file = nullptr;
    brund->output_file = nullptr;
    fclose(file);
}

// A book's page is named by its document alone.
TEST_F(NotelinkText, EpubExtensions) {
    const std::string n(N);
    xml_properties_info* ctx = Make("");
    // This flag marks the rendering as a book.
    ctx->render_flags_5 |= 0x200;
    struct Case {
        const char* extension;
        std::string expected;
    };
    // An empty extension falls back to ".html", "none" in any case means no extension, and
    // anything else is appended as it stands, so it must carry its own dot.
    const Case cases[] = {
        {"none", n}, {"", n + ".html"}, {".xhtml", n + ".xhtml"}, {"NONE", n}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extension);
        snprintf(ctx->extension, sizeof ctx->extension, "%s", c.extension);
        EXPECT_EQ(Path(ctx, Link(true, true)), c.expected);
    }
}

TEST_F(NotelinkText, Targets) {
    xml_properties_info* ctx = Make("");
    struct Case {
        const char* text;
        WORD length;
        int expected;
    };
    // The reserved names match in any case but only at their exact length: "_self" with length 6
    // takes in the terminator and fails, as does "_blankx". Other names starting with an
    // underscore are refused, plain frame names are accepted, and an empty name is not.
    const Case cases[] = {
        {"_SELF", 5, 1}, {"_self", 6, 0}, {"_blank", 6, 1}, {"_Top", 4, 1},    {"_parent", 7, 1},
        {"_new", 4, 0},  {"main", 4, 1},  {"", 0, 0},       {"_blankx", 7, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IsValidTarget(ctx, c.text, c.length), c.expected);
    }
    EXPECT_EQ(IsValidTarget(nullptr, "main", 4), 0);
    EXPECT_EQ(IsValidTarget(ctx, nullptr, 4), 0);
    // In a book rendering a named frame is refused, while the reserved names still pass.
    ctx->render_flags_5 |= 0x200;
    EXPECT_EQ(IsValidTarget(ctx, "main", 4), 0);
    EXPECT_EQ(IsValidTarget(ctx, "_top", 4), 1);
}

}  // namespace
}  // namespace tolvo::test
