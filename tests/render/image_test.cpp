// The picture renderer: sources (server URL, data URI, MIME cid, file),
// sizes from the graphic record, image and bitmap headers or the defaults,
// alt texts, the skip paths, and a picture that ends early.
#include <gtest/gtest.h>

#include <filesystem>

#include <vadav/database.h>
#include <vadav/note.h>

#include "attach/md5.h"
#include "chunk/chunk.h"
#include "loop_fixture.h"
#include "render/images.h"
#include "session/image_headers.h"
#include <vadav/cdrecords.h>
#include "render/renderers.h"
#include "session/lmbcs.h"

namespace tolvo::test {
namespace {

// The fixture feeds pictures built from records through the record loop and hands back the page as
// plain text. Render makes a context from an option string and runs the loop, and Img cuts the
// first img element out of the result. Tests that need a record, a payload or a handler in place
// before rendering make the context themselves and use Bind or Loop directly. Some call
// RenderGraphic alone to see where it leaves the current record.
class Images : public LoopTest {
protected:
    // The size must be at least 6, since the signature is copied over the first six bytes. The
    // rest is filler, which is enough here because the tests take type and dimensions from the
    // records and not from the image data.
    static Bytes Gif(size_t size) {
        Bytes b(size, 0x5A);
        const char head[] = "GIF89a";
        std::copy(head, head + 6, b.begin());
        return b;
    }
    std::string Render(const std::string& options, const RichText& rt, const char* format = "HTML",
                       int mime = 0) {
        xml_properties_info* ctx = Make(options, format, 0, mime);
        last = ctx;
        return Plain(Loop(ctx, rt));
    }
    // The img element of the page.
    static std::string Img(const std::string& page) {
        // A page without a picture gives an empty string. A test that looks for something absent
        // from the element therefore needs a second check that the element is there.
        const size_t at = page.find("<img");
        return at == std::string::npos ? std::string() : page.substr(at, page.find('>', at) - at + 1);
    }
    xml_properties_info* last = nullptr;
};

TEST_F(Images, SourcesAndSizes) {
    struct Case {
        const char* name;
        const char* options;
        RichText rt;
        // Every piece must occur somewhere in the element; their order is not checked.
        std::vector<std::string> expected;
    };
    std::vector<Case> cases;
    cases.push_back({"server URL of a stored GIF",
                     "",
                     RichText().image(1, 40, 30, Gif(600)).text("t"),
                     {"<img src=\"/", "/0/", "/Body/", "?OpenElement&amp;FieldElemFormat=gif\"",
                      " height=\"30\"", " width=\"40\"", " alt=\"\"", "style=\"border:none;\""}});
    // R0lGODlh is the base64 form of the six signature bytes GIF89a: two groups of three bytes
    // make eight characters.
    cases.push_back({"a 6000-byte GIF inlined under DataImages=Yes",
                     "DataImages=Yes",
                     RichText().image(1, 40, 30, Gif(6000)).text("t"),
                     {"<img src=\"data:image/gif;base64,R0lGODlh"}});
    // The bytes still begin with the GIF signature, so the png here can come from nothing but type
    // 3 in the image header.
    cases.push_back({"a PNG inlined as png",
                     "DataImages=Yes",
                     RichText().image(3, 4, 3, Gif(100)).text("t"),
                     {"src=\"data:image/png;base64,"}});
    cases.push_back({"a JPEG as jpeg",
                     "DataImages=Yes",
                     RichText().image(2, 4, 3, Gif(100)).text("t"),
                     {"src=\"data:image/jpeg;base64,"}});
    // The 600 bytes exceed the limit of 256, so the picture falls back to its address on the
    // server.
    cases.push_back({"too large for the limit: server URL",
                     "DataImages=256",
                     RichText().image(1, 4, 3, Gif(600)).text("t"),
                     {"?OpenElement&amp;FieldElemFormat=gif\""}});
    // The image header gives no size, so the graphic record's decides. At 1440 twips to the inch
    // and 96 pixels to the inch, 2880 twips are 2 inches or 192 pixels wide, and 1440 are 1 inch
    // or 96 pixels high.
    cases.push_back(
        {"resized in twips",
         "",
         RichText().graphic(2880, 1440, true).imageHeader(1, 0, 0, 10).imageSegment(Gif(10)).text("t"),
         {" height=\"96\" width=\"192\"", "height:1.0in;width:2.0in;"}});
    cases.push_back({"no size: the style defaults",
                     "",
                     RichText().image(1, 0, 0, Gif(10)).text("t"),
                     {"style=\"border:none;height:100px;width:100px;\""}});
    cases.push_back({"no size: attributes under StandardFontTags",
                     "StandardFontTags=Yes",
                     RichText().image(1, 0, 0, Gif(10)).text("t"),
                     {" border=\"0\" height=\"100\" width=\"100\""}});
    // The escaping also matters to Img, which ends the element at the first > it meets.
    cases.push_back(
        {"alt text escaped",
         "",
         RichText().graphic().altText("a \"b\" <c>").imageHeader(1, 2, 2, 10).imageSegment(Gif(10)).text("t"),
         {" alt=\"a &quot;b&quot; &lt;c&gt;\""}});
    cases.push_back({"identity record: its attributes, its style joins the element's",
                     "",
                     RichText().image(1, 4, 3, Gif(10)).idName("pic", "c1", "color:red", "T<", "data-x=1").text("t"),
                     {" id=\"pic\"", " class=\"c1\"", " title=\"T&lt;\" data-x=1",
                      "style=\"color:red;border:none;\""}});
    // The bars delimit a value that itself holds quotes. Its quote becomes %22 and its space %20,
    // so the value cannot end the attribute early, and the parameter after it still comes through.
    cases.push_back({"identity record's src: first, encoded",
                     "",
                     RichText().image(1, 4, 3, Gif(10)).idName("", "", "", "", "src=|x\" onerror=\"y| k=v").text("t"),
                     {"<img src=\"x%22%20onerror=%22y\"", " k=v"}});
    // The image header says 40 by 30, yet 50 and 6"0 are written. The quote inside the second
    // value is escaped, and the loop below checks that the header's sizes are not added as well.
    cases.push_back({"identity record's sizes win",
                     "",
                     RichText().image(1, 40, 30, Gif(10)).idName("", "", "", "", "height=50 width='6\"0'").text("t"),
                     {" height=\"50\"", " width=\"6&quot;0\""}});
    // The values come without quotes and the option adds them. With no size in the records, the
    // default of 100 must not appear beside them.
    cases.push_back({"identity record's sizes: auto-quoted, no size records",
                     "AutoQuoteHTMLParams=Yes",
                     RichText().image(1, 0, 0, Gif(10)).idName("", "", "", "", "height=50 width=60").text("t"),
                     {" height=\"50\"", " width=\"60\""}});
    {
        CDBORDERINFO border{};
        border.BorderStyle = 1;
        // All four sides have the same width, and the border attribute carries that one number, 2.
        border.BorderWidthTop = border.BorderWidthLeft = border.BorderWidthBottom = border.BorderWidthRight = 2;
        border.Color.Flags = 1;
        border.Color.Component1 = 0xFF;
        cases.push_back({"border: attributes and its style",
                         "",
                         RichText()
                             .image(1, 4, 3, Gif(10))
                             .record(SIG_CD_BORDERINFO, _CDBORDERINFO, &border, sizeof border)
                             .text("t"),
                         {" border=\"2\"", "style=\"border-style:solid;"}});
    }
    cases.push_back({"XHTML closes the element", "", RichText().image(1, 4, 3, Gif(10)).text("t"), {" />"}});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The format hangs on the case's name: strcmp gives 0 for the XHTML case alone, and all
        // others render as HTML. Whoever renames that case must change the name here too.
        const std::string page =
            Render(c.options, c.rt, strcmp(c.name, "XHTML closes the element") ? "HTML" : "XHTML");
        const std::string img = Img(page);
        for (const std::string& e : c.expected)
            EXPECT_NE(img.find(e), std::string::npos) << e << "\n" << page;
        // An alt text is required even when it is empty, so the count is exactly one. The
        // attributes below may be missing, for instance when a size goes into the style, but must
        // not be doubled.
        EXPECT_EQ(Count(img, " alt="), 1u) << img;
        for (const char* once : {" src=", " height=", " width=", " style="})
            EXPECT_LE(Count(img, once), 1u) << once << " " << img;
    }
}

// One table names a stored picture wherever it is named: the page's
// address and data URI here, the book's entry and GraphicFormat elsewhere.
// A PNG header record (the import's PNG) makes any other type a PNG.
TEST_F(Images, TheImageTypeNamesTheFile) {
    const Bytes pngHeader = {0x52, 20, 4, 0, 10, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const struct {
        WORD type;
        bool pngHeader;
        const char* extension;
        // The extension and the MIME subtype are kept apart because they differ for JPEG: type 2
        // is jpg in the server address and jpeg in the data URI.
        const char* mime;
    } rows[] = {{1, false, "gif", "gif"}, {2, false, "jpg", "jpeg"}, {3, false, "png", "png"},
                {4, false, "png", "png"}, {7, false, "jpg", "jpeg"}, {7, true, "png", "png"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.type) + (r.pngHeader ? " with a PNG header" : ""));
        RichText rt;
        rt.graphic().imageHeader(r.type, 4, 3, r.pngHeader ? 0 : 10, 1);
        if (r.pngHeader) rt.raw(0x52, pngHeader);
        rt.imageSegment(Gif(10)).text("Grüße");
        EXPECT_NE(Img(Render("", rt)).find(std::string("FieldElemFormat=") + r.extension + "\""), std::string::npos)
            << Img(Render("", rt));
        EXPECT_NE(Img(Render("DataImages=Yes", rt)).find(std::string("src=\"data:image/") + r.mime + ";base64,"),
                  std::string::npos)
            << Img(Render("DataImages=Yes", rt));
        // The table is also asked directly, so that a caller outside the page gets the same two
        // names as the page for the same type and header.
        const stored_image_kind kind = StoredImageKind(r.type, r.pngHeader);
        EXPECT_STREQ(kind.extension, r.extension);
        EXPECT_STREQ(kind.mime, r.mime);
    }
}

// A data URI larger than the event's portion is handed on in portions in the
// middle of its element: the element still gets its one alt text, from a
// record, the identity record, the source writer or, without any, empty.
TEST_F(Images, ADataUriHandedOnInPortionsKeepsOneAltText) {
    // In base64 these bytes take 26668 characters, far more than the 4000 of a portion, so the
    // element has to be split.
    const Bytes gif = Gif(20000);
    char stored[64];
    // The literal is UTF-8, while the records hold text in LMBCS, so it is converted before it
    // goes into them.
    ConvertToLMBCS(nullptr, "Grüße € 東京", 0xFFFF, stored, sizeof stored, NLS_CS_UTF8);
    const std::string greeting = stored;
    const struct {
        const char* name;
        const char* options;
        RichText rt;
        const char* alt;
    } cases[] = {
        {"none: an empty one", "", RichText().image(1, 40, 30, gif).text("t"), " alt=\"\""},
        {"the accessible form's", "WAICompliant=Yes", RichText().image(1, 40, 30, gif).text("t"),
         " alt=\"Inline gif data image\""},
        {"a record's", "",
         RichText().graphic().altText(greeting).imageHeader(1, 4, 3, 20000).imageSegment(gif).text("t"),
         " alt=\"Gr&uuml;&szlig;e &#8364; &#26481;&#20140;\""},
        {"the identity record's, in its own quoting", "",
         RichText().graphic().idName("", "", "", "", "alt='" + greeting + "'").imageHeader(1, 4, 3, 20000).imageSegment(gif).text("t"),
         " alt='"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The portions of the case before would otherwise be joined to this page.
        portions.clear();
        xml_properties_info* ctx = Make(std::string("DataImages=max OutputToEvent=4000 ") + c.options, "HTML");
        const std::string rest = Loop(ctx, c.rt);
        // Without a second portion the case would pass without testing a split at all.
        ASSERT_GT(portions.size(), 1u);
        // A split can fall inside an attribute, so the page is searched after it is whole: first
        // the portions in the order they came, then what Loop returns as the remainder.
        std::string page;
        for (const std::string& portion : portions) page += portion;
        page += rest;
        const std::string img = Img(Plain(page));
        EXPECT_EQ(Count(img, " alt="), 1u) << img.substr(0, 80) << "..." << img.substr(img.size() - 120);
        EXPECT_NE(img.find(c.alt), std::string::npos) << img.substr(img.size() - 120);
        // The 8 is the length of ;base64, and puts the start on the first character of the data.
        const size_t from = img.find(";base64,") + 8;
        // Base64 writes four characters for three bytes, rounded up: (20000 + 2) / 3 is 6667 in
        // whole numbers, times 4 is 26668. A portion lost or sent twice would change the count.
        EXPECT_EQ(img.find('"', from) - from, (gif.size() + 2) / 3 * 4);
    }
}

TEST_F(Images, ServerUrlNamesThePathBelowTheDataDirectory) {
    std::filesystem::create_directories(data.file("mail"));
    ASSERT_EQ(VadavDbCreate("mail/x.nsf", "Mail", nullptr, ACL_LEVEL_MANAGER), 0);
    DBHANDLE mail = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("mail/x.nsf", &mail), 0);
    // The item is pointed at the other database for one render and gets its own handle back before
    // that database is closed. The ASSERTs stand before the swap, so a failing one does not leave
    // the item changed.
    const DBHANDLE own = item->db_handle;
    item->db_handle = mail;
    const std::string img = Img(Render("", RichText().image(1, 4, 3, Gif(10)).text("t")));
    item->db_handle = own;
    NSFDbClose(mail);
    // Searching backwards from position 0 makes this a test of the beginning. The folder mail must
    // be part of the address, not just the file name.
    EXPECT_EQ(img.rfind("<img src=\"/mail/x.nsf/0/", 0), 0u) << img;
}

TEST_F(Images, BitmapsAreNeverInlined) {
    RichText rt;
    rt.graphic().bitmapHeader(16, 8).text("t");
    const std::string img = Img(Render("DataImages=Yes", rt));
    EXPECT_EQ(img.find("data:"), std::string::npos) << img;
    // This also proves that there is an element: on a page without one, Img returns an empty
    // string and the check above would pass.
    EXPECT_NE(img.find("gif\" border='0'"), std::string::npos) << img;
}

TEST_F(Images, MimeReferenceFromThePayload) {
    ORIGINATORID oid{};
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    // The two words of the note's originator ID get known values because they form the end of the
    // cid, Innards[1] before Innards[0].
    oid.Note.Innards[1] = 0x0123ABCD;
    oid.Note.Innards[0] = 0x89EF4567;
    NSFNoteSetInfo(note, _NOTE_OID, &oid);
    xml_properties_info* ctx = Make("", "HTML", 0, 1);
    RichText rt = RichText().image(1, 4, 3, Gif(10)).text("t");
    FxChain& chain = Bind(ctx, rt);
    // The numbers appear in the cid in reverse order, as capital hex digits filled up to six
    // places: 3 becomes 000003 and 0x1a2b becomes 001A2B. The note's words 0123ABCD and 89EF4567
    // follow.
    graphic_payload payload{0x1a2b, 3};
    for (size_t i = 0; i < chain.size(); i++)
        if (chain.at(i)->record_type == SIG_CD_GRAPHIC) chain.at(i)->payload = &payload;
    ASSERT_EQ(ProcessXMLRecords(ctx, 0, 0, 0, 0), 0);
    const std::string page = Page(ctx);
    // The payload is a local of this test, so the records let go of it before it goes out of
    // scope.
    for (size_t i = 0; i < chain.size(); i++) chain.at(i)->payload = nullptr;
    EXPECT_NE(page.find("src=\"cid:_1_000003001A2B0123ABCD89EF4567\""), std::string::npos) << page;
}

TEST_F(Images, SkipPaths) {
    // IGNORE: nothing, and the record stays.
    xml_properties_info* ctx = Make("", "HTML");
    ctx->image_handling = 0;
    RichText rt = RichText().image(1, 4, 3, Gif(10)).text("after");
    FxChain& chain = Bind(ctx, rt);
    record_storage* g = chain.first();
    while (g->record_type != SIG_CD_GRAPHIC) g = g->next;
    // RenderGraphic works from the current record, so the test moves it to the graphic by hand, as
    // no loop runs here.
    ctx->current_record = g;
    EXPECT_EQ(RenderGraphic(ctx, 0, 1), 0);
    EXPECT_EQ(ctx->current_record, g);
    EXPECT_EQ(Page(ctx), "");
    // SuppressImages: on the record before the text that ends the picture.
    xml_properties_info* suppressed = Make("SuppressImages=Yes", "HTML");
    FxChain& second = Bind(suppressed, rt);
    g = second.first();
    while (g->record_type != SIG_CD_GRAPHIC) g = g->next;
    suppressed->current_record = g;
    EXPECT_EQ(RenderGraphic(suppressed, 0, 1), 0);
    // The renderer stops one record short of the text, so that a caller stepping to the next
    // record finds it.
    ASSERT_NE(suppressed->current_record->next, nullptr);
    EXPECT_EQ(suppressed->current_record->next->record_type, SIG_CD_TEXT);
    EXPECT_EQ(Page(suppressed), "");
    // The same stream goes through the whole loop, to show that the text behind a suppressed
    // picture is not lost with it.
    EXPECT_NE(Plain(Loop(Make("SuppressImages=Yes", "HTML"), rt)).find("after"), std::string::npos);
}

TEST_F(Images, APictureEndingEarlyLeavesNoPartialElement) {
    RichText rt;
    // The stream stops right after the graphic record, with no image data to name a source.
    rt.text("a").graphic();
    const std::string page = Render("", rt);
    EXPECT_EQ(page.find("<img"), std::string::npos) << page;
}

TEST_F(Images, FileMode) {
    const std::string dir = data.file("tmp") + "/pics";
    std::filesystem::create_directories(dir);
    RichText rt = RichText().image(1, 4, 3, Gif(64)).text("t");
    const std::string img = Img(Render("ImageHandling=DISK ImageDirectory=" + dir, rt));
    const size_t at = img.find("src=\"");
    ASSERT_NE(at, std::string::npos) << img;
    const std::string src = img.substr(at + 5, img.find('"', at + 5) - at - 5);
    EXPECT_NE(src.find("Body_"), std::string::npos) << img;
    EXPECT_TRUE(src.ends_with(".gif")) << img;
    // The source may carry a path, so the part after the last slash is looked up in the image
    // directory.
    const std::string name = src.substr(src.rfind('/') + 1);
    EXPECT_TRUE(std::filesystem::exists(dir + "/" + name)) << dir + "/" + name;
}

// A names handler: the kind it was asked about, and the path and link it answers.
std::string namesKind;
std::string namesPath, namesUrl;
// The handler is installed as a plain function pointer, so it talks to the test through the
// globals. Answer 1 is the file's path and answer 2 its link; an empty global leaves that answer
// unset.
WORD AnswerNames(OrvekRTChunk* chunk, char* kind, char*, char*) {
    namesKind = kind;
    if (!namesPath.empty()) chunk->SetEventRetString(1, namesPath.c_str(), WORD(namesPath.size()));
    if (!namesUrl.empty()) chunk->SetEventRetString(2, namesUrl.c_str(), WORD(namesUrl.size()));
    return 0;
}

TEST_F(Images, FileNames) {
    const std::string dir = data.file("tmp") + "/named";
    const Bytes gif = Gif(64);
    char digest[40] = {0};
    ASSERT_EQ(MD5HashFromBuffer(gif.data(), DWORD(gif.size()), digest), 0);
    ORIGINATORID oid{};
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    // Four words of eight hex digits make 32 characters, and one more holds the terminator.
    char unid[33];
    snprintf(unid, sizeof unid, "%08X%08X%08X%08X", (unsigned)oid.File.Innards[1], (unsigned)oid.File.Innards[0],
             (unsigned)oid.Note.Innards[1], (unsigned)oid.Note.Innards[0]);
    struct Case {
        const char* name;
        std::string options;
        std::string element;  // the identity record's name, or none
        std::string src;      // the source's beginning; the file is dir and the source after "/img"
    };
    // An element name without an extension gets the one of the image type, and one that has its
    // own keeps it: logo.png stays, although the picture is a GIF. Slashes become underscores, so
    // ../x/y ends as .._x_y in the same folder.
    const std::vector<Case> cases = {
        {"plain", "", "", "/img/Body_"},
        {"element name", "ImageUseName=Yes", "logo", "/img/logo.gif"},
        {"element name with its own extension", "ImageUseName=Yes", "logo.png", "/img/logo.png"},
        {"element name: separators are no folders", "ImageUseName=Yes", "../x/y", "/img/.._x_y"},
        {"MD5 name", "ImageMD5AsName=Yes", "", std::string("/img/") + digest + ".gif"},
        {"UNID folder", "ImageUNIDAsFolder=Yes", "", std::string("/img/") + unid + "/Body_"},
        {"UNID and item folders", "ImageUNIDAsFolder=Yes ImageUNIDFldAsFolder=Yes", "",
         std::string("/img/") + unid + "/Body/"},
        {"UNID prefix", "ImageUNIDAsPrefix=Yes", "", std::string("/img/") + unid + "_Body_"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RichText rt = RichText().image(1, 4, 3, gif);
        if (!c.element.empty()) rt.idName("", "", "", "", "", c.element);
        rt.text("t");
        const std::string img =
            Img(Render("ImageHandling=DISK ImageURLDirectory=/img ImageDirectory=" + dir + " " + c.options, rt));
        const size_t at = img.find(" src=\"");
        ASSERT_NE(at, std::string::npos) << img;
        const std::string src = img.substr(at + 6, img.find('"', at + 6) - at - 6);
        // The beginning alone is compared, since the expected names that start with Body_ leave
        // their rest open.
        EXPECT_EQ(src.rfind(c.src, 0), 0u) << src;
        // Dropping the four characters of /img leaves the part that link and file share:
        // /img/logo.gif is looked up as /logo.gif below dir.
        EXPECT_TRUE(std::filesystem::exists(dir + src.substr(4))) << dir + src.substr(4);
    }
    {
        // The names event renames the file and its link; its folders are made.
        OrvekRTChunk chunk(session.get(), item.get());
        ASSERT_NE(chunk.internal, nullptr);
        chunk.internal->query_export_names = AnswerNames;
        namesPath = dir + "/renamed/deep/x.gif";
        namesUrl = "/r/x y.gif";
        xml_properties_info* ctx = Make("ImageHandling=DISK RaiseNamesEvent=Images ImageDirectory=" + dir, "HTML");
        ctx->chunk = &chunk;
        const std::string img = Img(Plain(Loop(ctx, RichText().image(1, 4, 3, gif).text("t"))));
        // The chunk is a local of this block, so the context gives it up as soon as the page is
        // rendered.
        ctx->chunk = nullptr;
        EXPECT_EQ(namesKind, "Image,gif");
        // The handler's link is used in place of the file's path, and its space is encoded like
        // that of other sources.
        EXPECT_NE(img.find(" src=\"/r/x%20y.gif\""), std::string::npos) << img;
        EXPECT_TRUE(std::filesystem::exists(namesPath));
        // An answered path outside the output folders writes nothing.
        namesPath = "/etc/tolvo-never/x.gif";
        ctx = Make("ImageHandling=DISK RaiseNamesEvent=Images ImageDirectory=" + dir, "HTML");
        ctx->chunk = &chunk;
        Loop(ctx, RichText().image(1, 4, 3, gif).text("t"), nullptr);
        ctx->chunk = nullptr;
        EXPECT_FALSE(std::filesystem::exists(namesPath));
        // The answers are globals and outlast the test, so they are emptied for whatever runs
        // next.
        namesPath.clear();
        namesUrl.clear();
    }
}

TEST_F(Images, OffsetsCountTheTypeWordAndPaddedRecords) {
    // The records are joined through prev alone, which is the way from the given record back to
    // the item's first.
    record_storage a, b, c;
    a.record_length = 5, a.sequence = 1;
    b.record_length = 10, b.sequence = 2, b.prev = &a;
    c.record_length = 7, c.sequence = 3, c.prev = &b;
    body_item holder{};
    holder.first_record = 1;
    // Odd lengths are rounded up to even, so 5, 10 and 7 count as 6, 10 and 8. With the type
    // word's 2 bytes that makes 26, the given record included. Starting at record 2 drops the
    // first 6 and leaves 20.
    EXPECT_EQ(CalculateImageOffsetWord(&holder, &c), 2 + 6 + 10 + 8);
    holder.first_record = 2;
    EXPECT_EQ(CalculateImageOffsetWord(&holder, &c), 2 + 10 + 8);
    c.prev = b.prev = nullptr;
}

}  // namespace
}  // namespace tolvo::test
