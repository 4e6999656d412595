// Images imported from img and v:imagedata: size, alignment and alternate
// text of graphics from data URLs and attachments, storage links for remote
// images, image resources, image maps, files refused outside their folder,
// and graphics copied from rich text by their field-element URL.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <vadav/attach.h>
#include <vadav/paths.h>

#include "attach/base64.h"
#include "import/images.h"
#include "session/lmbcs.h"
#include "temp_data.h"
#include "walk_fixture.h"

namespace tolvo::test {
namespace {

// Serves both as the payload of a data URL and, decoded by WriteFile, as an attachment.
const char kPng[] =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";

const char kGif[] = "R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7";

std::string PngURL() { return std::string("data:image/png;base64,") + kPng; }

class HTMLImageTest : public WalkItemTest {
protected:
    void ImportWith(const std::string& html, const char* options) {
        // A failed ASSERT leaves only this helper. The calling test goes on, with records not
        // refreshed by this import.
        ASSERT_EQ(ImportStatus(html, options), 0) << html;
        records = AfterFirst(Records());
    }
    // An image header's type, width and height (host form).
    static WORD ImageType(const Rec& h) { return W(h, 8); }
    static WORD ImageWidth(const Rec& h) { return W(h, 10); }
    static WORD ImageHeight(const Rec& h) { return W(h, 12); }
    // The text of the first IDNAME's class part.
    std::string IDNameClass() const {
        const Rec* r = Find(SIG_CD_IDNAME);
        if (!r || r->host.size() < 26) return "";
        // The record has 26 fixed bytes, then the id, then the class, with their lengths at
        // offsets 4 and 6. An id of 3 and a class of 6 characters put the class at bytes 29 to 34.
        const size_t id = W(*r, 4), cls = W(*r, 6);
        // Lengths that point past the end of the record give an empty string, so a malformed
        // record fails the caller's comparison and is not read out of bounds.
        if (26 + id + cls > r->host.size()) return "";
        return std::string(r->host.begin() + 26 + id, r->host.begin() + 26 + id + cls);
    }
    // Writes a file of base64 bytes at path.
    static void WriteFile(const std::string& path, const char* base64) {
        // The decoder is given no capacity; 256 bytes are enough for up to 340 base64 characters.
        BYTE bytes[256];
        const DWORD n = B64ToBinaryL(base64, bytes, (DWORD)strlen(base64));
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(bytes, 1, n, f);
        fclose(f);
    }
};

// Without attributes the image keeps its own size, 1 by 1. A percentage or a zero gives 100,
// unless AllowZeroSize makes zero mean the image's own size. Style wins over attributes:
// width:30px beats width='5', and float:left beats align='right'. An empty alt is stored as "*",
// which keeps it distinct from no alt at all.
TEST_F(HTMLImageTest, SizeAlignmentAndAlternateTextOfAnInlineImage) {
    struct Case {
        std::string attributes;
        const char* options;
        WORD width, height;
        int floating;  // the float record's value, -1 none
        int vertical;  // the vertical-alignment record's value, -1 none
        std::string alt;
    } cases[] = {
        {"", "", 1, 1, -1, -1, ""},
        {"width='50%' height='20'", "", 100, 20, -1, -1, ""},
        {"width='0' height='0'", "", 100, 100, -1, -1, ""},
        {"width='0' height='0'", "AllowZeroSize=Yes", 1, 1, -1, -1, ""},  // the image's own
        {"style='width:30px;height:40px' width='5'", "", 30, 40, -1, -1, ""},
        {"align='right' style='float:left'", "", 1, 1, 1, -1, ""},
        {"align='middle'", "", 1, 1, -1, 1, ""},
        {"alt=''", "", 1, 1, -1, -1, "*"},
        {"alt='a picture'", "", 1, 1, -1, -1, "a picture"},
        // the item holds the text in LMBCS
        {"alt='Grüße € 東京 😀'", "", 1, 1, -1, -1, TextToLMBCS("Grüße € 東京 😀")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes + " " + c.options);
        Rebind();
        // The spaces before the URL are deliberate input: they have to be skipped before the
        // source is recognised as a data URL.
        ImportWith("<p>x<img " + c.attributes + " src='  " + PngURL() + "'></p>", c.options);
        EXPECT_NE(Find(SIG_CD_GRAPHIC), nullptr);
        const Rec* header = Find(SIG_CD_IMAGEHEADER);
        ASSERT_NE(header, nullptr);
        // 3 is the type of a PNG.
        EXPECT_EQ(ImageType(*header), 3);
        EXPECT_EQ(ImageWidth(*header), c.width);
        EXPECT_EQ(ImageHeight(*header), c.height);
        const Rec* floating = Find(SIG_CD_FLOAT);
        EXPECT_EQ(floating ? W(*floating, 2) : -1, c.floating);
        const Rec* vertical = Find(SIG_CD_VERTICALALIGN);
        EXPECT_EQ(vertical ? W(*vertical, 2) : -1, c.vertical);
        const Rec* alt = Find(SIG_CD_ALTTEXT);
        // The text starts at byte 12 and its length is at offset 4; it is compared as LMBCS bytes.
        EXPECT_EQ(alt ? std::string(alt->host.begin() + 12, alt->host.begin() + 12 + W(*alt, 4)) : "", c.alt);
        // A float, a vertical alignment or an alternate text each need the graphic to be enclosed,
        // and together they still share one enclosure. The alt='' case counts as wrapped too,
        // since its expected text is "*".
        const bool wrapped = c.floating >= 0 || c.vertical >= 0 || !c.alt.empty();
        EXPECT_EQ(Count(SIG_CD_BEGIN), wrapped ? 1 : 0);
        EXPECT_EQ(Count(SIG_CD_BORDERINFO), wrapped ? 1 : 0);
    }
}

// Each of these imports succeeds and simply leaves the image out. The storage link is checked as
// well, so that a source that cannot be used is not turned into a link instead: a missing or blank
// src, a data URL without data, a path that climbs out of its folder, and files or attachments
// that do not exist.
TEST_F(HTMLImageTest, SourcesThatGiveNothing) {
    const std::string cases[] = {
        "<p>x<img></p>",
        "<p>x<img src=''></p>",
        "<p>x<img src='   '></p>",
        "<p>x<img src='data:image/png;base64,'></p>",
        "<p>x<img src='data:image/png'></p>",
        "<p>x<img src='/ckeditor/../../etc/passwd.gif'></p>",
        "<p>x<img src='/ckeditor/images/missing.gif'></p>",
        "<p>x<img src='$File/missing.png'></p>",
    };
    for (const std::string& html : cases) {
        SCOPED_TRACE(html);
        Rebind();
        ImportWith(html, "");
        EXPECT_EQ(Find(SIG_CD_GRAPHIC), nullptr);
        EXPECT_EQ(Find(SIG_CD_STORAGELINK), nullptr);
    }
}

TEST_F(HTMLImageTest, EditorImagesAreReadOnlyBelowTheProgramsHtmlFolder) {
    char program[MAXPATH] = "";
    ASSERT_NE(OSGetExecutableDirectory(program), 0);
    // The import reads editor images from below the program's own directory, so the test has to
    // place its files there and not in a temporary folder.
    const std::string folder = std::string(program) + "/data/videda/html/ckeditor";
    ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
    const std::string outside = "/tmp/tolvo_images_outside_" + std::to_string(getpid()) + ".gif";
    WriteFile(folder + "/smiley.gif", kGif);
    // The file outside is a valid, readable GIF. When out.gif is refused, the cause can only be
    // where the link leads, not a missing or damaged target.
    WriteFile(outside, kGif);
    // symlink fails if the name exists, and a run that stopped early can have left it behind.
    unlink((folder + "/out.gif").c_str());
    ASSERT_EQ(symlink(outside.c_str(), (folder + "/out.gif").c_str()), 0);
    struct Case {
        const char* src;
        bool read;
    } cases[] = {
        {"/ckeditor/smiley.gif", true},
        {"/ckeditor/../../etc/passwd.gif", false},
        {"/ckeditor/out.gif", false},       // a symlink out of the folder
        {"/ckeditor/a\\..\\b.gif", false},  // backslash forms
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.src);
        Rebind();
        // Made anew for each case, so that a refusal logged for one source is not found again when
        // the next is checked.
        LogCapture log;
        ImportWith(std::string("<p>x<img src='") + c.src + "'> y</p>", "");
        EXPECT_EQ(Find(SIG_CD_IMAGEHEADER) != nullptr, c.read);
        EXPECT_EQ(log.contains("is not read"), !c.read);
        if (c.read) {
            // For an image that was read, the src itself is expected as the alternate text, since
            // the img has no alt.
            const Rec* alt = Find(SIG_CD_ALTTEXT);
            ASSERT_NE(alt, nullptr);
            EXPECT_EQ(std::string(alt->host.begin() + 12, alt->host.begin() + 12 + W(*alt, 4)), c.src);
        }
    }
    // Only the files are removed. The folders stay, because mkdir -p may have found them already
    // there.
    unlink((folder + "/out.gif").c_str());
    unlink((folder + "/smiley.gif").c_str());
    unlink(outside.c_str());
}

// The third case starts with the base folder and then climbs out of it, so comparing the beginning
// of the path with C:/base is not enough to refuse it.
TEST_F(HTMLImageTest, DriveAndBackslashSourcesAreNotReadOutsideTheBaseFolder) {
    // Sources of the base folder's drive form: a ".." or backslash form is
    // never read, with a log line. A leading backslash reaches the rules as
    // "/": a URL link to the page's server, no file read.
    struct Case {
        const char* src;
        bool refused;  // logged as not read
    } cases[] = {
        {"C:\\..\\x.gif", true},
        {"C:/../../etc/passwd.gif", true},
        {"C:/base/../../etc/passwd.gif", true},
        {"\\..\\..\\etc\\passwd.gif", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.src);
        Rebind();
        LogCapture log;
        ImportWith(std::string("<p>x<img src='") + c.src + "'> y</p>", "BasePathname=C:/base");
        EXPECT_EQ(Find(SIG_CD_IMAGEHEADER), nullptr);
        EXPECT_EQ(log.contains("is not read"), c.refused);
        // A link to a remote image also writes a graphic record, but no image header. That tells
        // the last case, which becomes a link, from the first three, which give nothing.
        EXPECT_EQ(Find(SIG_CD_GRAPHIC) != nullptr, !c.refused);
    }
}

// The square wrap that follows overrules the style: float:right alone would ask for the right
// side, but the record holds 1, the same value that float:left gives for an img.
TEST_F(HTMLImageTest, VmlImageWrappedSquareIsAlignedLeft) {
    ImportWith("<p>x<v:imagedata src='" + PngURL() + "' style='float:right'></v:imagedata><w:wrap type='square'></w:wrap></p>",
               "");
    const Rec* floating = Find(SIG_CD_FLOAT);
    ASSERT_NE(floating, nullptr);
    EXPECT_EQ(W(*floating, 2), 1);
}

// The load value is 1 (deferred) unless LoadType=Immediate makes it 2. Nothing is fetched, so a
// dimension that the HTML does not give is 100: width='30' results in 30 by 100.
TEST_F(HTMLImageTest, RemoteImagesBecomeDeferredStorageLinks) {
    struct Case {
        std::string html;
        const char* options;
        WORD load;
        WORD width, height;
        std::string cls;
    } cases[] = {
        {"<p>x<img src='http://example.com/a.gif'></p>", "", 1, 100, 100, "NBase;"},
        {"<p>x<img src='https://example.com/a.gif' width='30'></p>", "", 1, 30, 100, "WBase30;"},
        {"<p>x<img src='http://example.com/a.gif'></p>", "LoadType=Immediate", 2, 100, 100, "NBase;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.html);
        Rebind();
        ImportWith(c.html, c.options);
        const Rec* link = Find(SIG_CD_STORAGELINK);
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(W(*link, 6), c.load);
        const Rec* bitmap = Find(SIG_CD_BITMAPHEADER);
        ASSERT_NE(bitmap, nullptr);
        EXPECT_EQ(W(*bitmap, 24), c.width);
        EXPECT_EQ(W(*bitmap, 26), c.height);
        // The class records which dimensions were given: "NBase;" for none and "WBase30;" for a
        // width of 30. It only has to contain this part.
        EXPECT_NE(IDNameClass().find(c.cls), std::string::npos) << IDNameClass();
    }
}

// The link's properties have limited room. An alt of 600 characters does not fit, and then the
// whole link is left out and logged rather than written with a shortened text. The import still
// succeeds.
TEST_F(HTMLImageTest, AttachmentLinksWhosePropertiesDoNotFitAreRefused) {
    struct Case {
        std::string alt;
        bool linked;
    } cases[] = {{"pic", true}, {std::string(600, 'a'), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alt.size());
        Rebind();
        LogCapture log;
        ImportWith("<p>x<img alt='" + c.alt + "' src='/db.nsf/doc/$File/a.gif?OpenElement'> y</p>", "");
        const Rec* link = Find(SIG_CD_STORAGELINK);
        EXPECT_EQ(link != nullptr, c.linked);
        if (link) {
            EXPECT_EQ(W(*link, 4), 1);  // an object of the note
        }
        EXPECT_EQ(log.contains("does not fit"), !c.linked);
    }
}

// The test creates no resource called logo.gif, and yet the reference is written, with the query
// cut off. A lookup that had to succeed first would leave no such record.
TEST_F(HTMLImageTest, ReplicaResourceReferencesAreNotLookedUp) {
    ImportWith("<p>x<img src='/__0123456789ABCDEF.nsf/logo.gif?OpenImageResource'></p>", "");
    const Rec* href = Find(SIG_CD_HREF);
    ASSERT_NE(href, nullptr);
    const std::string bytes(href->host.begin(), href->host.end());
    EXPECT_NE(bytes.find("logo.gif"), std::string::npos);
    EXPECT_EQ(bytes.find("OpenImageResource"), std::string::npos);
}

TEST_F(HTMLImageTest, AttachmentsOfTheNoteByRelativeName) {
    const std::string path = "/tmp/tolvo_images_test_" + std::to_string(getpid()) + ".png";
    WriteFile(path, kPng);
    for (const char* src : {"$File/pic.png", "./$File/pic.png"}) {
        SCOPED_TRACE(src);
        Rebind();
        // Attached again in each pass, after Rebind and before the import, so that the note being
        // imported has the file. The two spellings, with and without "./", must find the same
        // attachment.
        ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, path.c_str(), "pic.png", 0), 0);
        ImportWith(std::string("<p>x<img src='") + src + "'></p>", "");
        const Rec* header = Find(SIG_CD_IMAGEHEADER);
        ASSERT_NE(header, nullptr);
        EXPECT_EQ(ImageType(*header), 3);
    }
    unlink(path.c_str());
}

TEST_F(HTMLImageTest, AttachmentNamesThatDoNotFitAreRefused) {
    LogCapture log;
    // The name alone has 2104 characters. It has to be refused as a whole, because a truncated
    // name could match a different attachment.
    ImportWith("<p>x<img src='$File/" + std::string(2100, 'a') + ".png'> y</p>", "");
    EXPECT_EQ(Find(SIG_CD_GRAPHIC), nullptr);
    EXPECT_TRUE(log.contains("does not fit; the image is left out"));
}

TEST_F(HTMLImageTest, MapAreasAfterTheImage) {
    // The image refers to "#m" while the map is called "M", so the two are matched without regard
    // to case.
    ImportWith("<p>x<img usemap='#m' src='" + PngURL() +
                   "'></p><map name='M'><area shape='rect' coords='0,0,1,1' href='a.html'>"
                   "<area shape='circle' coords='1,1,1' href='b.html'></map>",
               "");
    EXPECT_EQ(Count(SIG_CD_AREAELEMENT), 2);
    EXPECT_EQ(Count(SIG_CD_MAPELEMENT), 1);
    EXPECT_EQ(Count(SIG_CD_HREF), 2);
    // one map opened before the first area and closed after the last
    int begins = 0, ends = 0;
    for (const Rec& r : records) {
        // Begin and end records also enclose other things, so only those whose word at offset 4
        // names a map element are counted.
        if (r.signature == SIG_CD_BEGIN && W(r, 4) == SIG_CD_MAPELEMENT) ++begins;
        if (r.signature == SIG_CD_END && W(r, 4) == SIG_CD_MAPELEMENT) ++ends;
    }
    EXPECT_EQ(begins, 1);
    EXPECT_EQ(ends, 1);
}

TEST(ImagePackets, AttachmentPartsByExactName) {
    // Declared first because inline_part, the head of the list, points to it through its last
    // field.
    image_packet second{nullptr, 0, 1, 1, "c2", "b.gif", "B.GIF", nullptr};
    image_packet inline_part{nullptr, 0, 1, 0, "c1", "b.gif", nullptr, &second};
    // Both parts have the name b.gif, but the head differs in its fourth field, 0 against 1, and
    // is passed over. The second part answers to either of its two names, each compared exactly:
    // b.gif and B.GIF are found, B.gif is not. An empty or null name finds nothing.
    EXPECT_EQ(ImageAttachmentFromPackets(&inline_part, "b.gif"), &second);
    EXPECT_EQ(ImageAttachmentFromPackets(&inline_part, "B.GIF"), &second);
    EXPECT_EQ(ImageAttachmentFromPackets(&inline_part, "B.gif"), nullptr);
    EXPECT_EQ(ImageAttachmentFromPackets(&inline_part, ""), nullptr);
    EXPECT_EQ(ImageAttachmentFromPackets(&inline_part, nullptr), nullptr);
}

}  // namespace
}  // namespace tolvo::test
