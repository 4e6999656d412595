// The chunk rendering driver: the page prologue by flavour and options, the
// escaping of the texts it takes from requests, the capsule end and the
// thread map of an exported collection.
#include <vadav/item.h>

#include "chunk/chunk.h"
#include "render/page.h"
#include "render_fixture.h"

namespace tolvo::test {
namespace {

// Renders chunks of a test item through GenerateXML and checks the page text and status that come
// out. The Generate helper creates the chunk and its context, renders into the context's own
// buffer and returns the text; tests that must set the current document's id or pass their own
// buffer repeat those steps themselves. Thread maps read their entries from the global gEntries
// through the hook installed in SetUp, so a test has to fill that vector before it renders. The
// constant stops right before the language code, since that part depends on the item.
constexpr char kXhtmlStart[] =
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
    "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\"><html xmlns=\"http://www.w3.org/1999/xhtml\" "
    "lang=\"";

// The collection the thread map reads: entries of a test.
std::vector<render_thread_entry> gEntries;
// The index counts from zero, and FALSE past the last entry tells the reader to stop. The
// collection argument is ignored, so the tests pass the address of gEntries, cast to the type,
// just to have a pointer that is not null.
BOOL Entry(OrvekCollection*, DWORD index, render_thread_entry* entry) {
    if (index >= gEntries.size()) return FALSE;
    *entry = gEntries[index];
    return TRUE;
}

class PageGenerateTest : public RenderTest {
protected:
    // The hooks are shared by the whole process, so the collection hooks are saved and emptied
    // here and restored in TearDown; Entry becomes the source of the thread entries.
    void SetUp() override {
        RenderTest::SetUp();
        savedCollection = RenderCollectionHooks();
        RenderCollectionHooks() = {};
        RenderPageHooks().collection_entry = Entry;
    }
    // The chunks were built on the session and item of the base fixture, so they are deleted
    // before its TearDown runs.
    void TearDown() override {
        RenderPageHooks().collection_entry = nullptr;
        RenderCollectionHooks() = savedCollection;
        for (OrvekRTChunk* c : chunks) delete c;
        chunks.clear();
        RenderTest::TearDown();
    }

    // The page a chunk of the item renders with the options.
    std::string Generate(const std::string& options, const char* format = "XHTML", const char* sub = nullptr,
                         const char* definition = "Everything", OrvekCollection* collection = nullptr,
                         xml_properties_info** out = nullptr) {
        OrvekRTChunk* chunk = new OrvekRTChunk(session.get(), item.get());
        chunks.push_back(chunk);
        // Everything stands for the whole item, so DefineChunk is called just for other
        // definitions.
        if (strcmp(definition, "Everything") != 0) {
            EXPECT_NE(chunk->DefineChunk(item.get(), definition), nullptr);
        }
        xml_properties_info* ctx = NewXMLProperties(session.get());
        contexts.push_back(ctx);
        chunk->internal->render_context = ctx;
        chunk->GenerateXML(0, 0, sub, format, options.c_str(), (WORD)options.size(), nullptr, nullptr, 0, nullptr,
                           nullptr, nullptr, collection, nullptr, nullptr);
        if (out) *out = ctx;
        // No caller buffer was passed, so the page is in the context. The read ends at the first
        // NUL or after cursor[2] + 1 bytes, whichever comes first.
        return std::string(ctx->page_buffer, strnlen(ctx->page_buffer, ctx->out.cursor[2] + 1));
    }

    // Just one number of the id is set and the rest stays zero: n = 2 appears in a link as 31
    // zeros and a 2. A long title is cut to its field.
    static render_thread_entry ThreadEntry(DWORD n, WORD level, const char* title = "Doc") {
        render_thread_entry e{};
        e.flags = 1;
        e.has_title = TRUE;
        snprintf(e.title, sizeof e.title, "%s", title);
        e.unid.Note.Innards[0] = n;
        e.level = level;
        return e;
    }

    render_collection_hooks savedCollection{};
    std::vector<OrvekRTChunk*> chunks;
};

// "UseStyleSheet=" reads the file resource of that name from the item's
// database into the context's rules, through the filter's wiring.
TEST_F(PageGenerateTest, UseStyleSheetLoadsTheNamedFileResource) {
    NOTEHANDLE sheet = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db, &sheet), 0);
    WORD formClass = NOTE_CLASS_FORM;
    NSFNoteSetInfo(sheet, _NOTE_CLASS, &formClass);
    NSFItemSetText(sheet, "$TITLE", "site.css", MAXWORD);
    NSFItemSetText(sheet, "$Flags", "g", MAXWORD);
    const std::string css = "p.note { color: red }";
    RichText rt;
    CDFILEHEADER header{};
    header.nFileExtLen = 3;
    header.FileDataSize = DWORD(css.size());
    header.SegCount = 1;
    rt.record(SIG_CD_FILEHEADER, _CDFILEHEADER, &header, sizeof header, "css");
    CDFILESEGMENT segment{};
    segment.DataSize = WORD(css.size());
    // The segment is padded to an even size: the 21 bytes of CSS take 22, while DataSize keeps the
    // 21.
    segment.SegSize = WORD(css.size() + (css.size() & 1));
    rt.record(SIG_CD_FILESEGMENT, _CDFILESEGMENT, &segment, sizeof segment, css);
    ASSERT_EQ(rt.appendTo(sheet, "$FileData"), 0);
    // Saved before rendering, because the renderer looks the resource up by name in the database
    // and does not get this handle.
    ASSERT_EQ(NSFNoteUpdate(sheet, 0), 0);
    NSFNoteClose(sheet);

    xml_properties_info* ctx = nullptr;
    Generate("UseStyleSheet=site.css", "XHTML", nullptr, "Everything", nullptr, &ctx);
    ASSERT_NE(ctx, nullptr);
    ASSERT_NE(ctx->css_rules, nullptr);
    ASSERT_NE(ctx->css_rules->classes, nullptr) << "the p.note rule is filed by its class";
    EXPECT_NE(std::string(ctx->css_rules->classes->stylestr ? ctx->css_rules->classes->stylestr : "").find("color"),
              std::string::npos);

    xml_properties_info* none = nullptr;
    Generate("UseStyleSheet=missing.css", "XHTML", nullptr, "Everything", nullptr, &none);
    EXPECT_TRUE(!none->css_rules || !none->css_rules->classes) << "an unknown resource loads nothing";
}

TEST_F(PageGenerateTest, PrologueByFlavourAndCharset) {
    std::string page = Generate("");
    // rfind with position 0 can match only at the very start, so comparing its result with 0 is a
    // prefix check; the tests below use it the same way.
    EXPECT_EQ(page.rfind(kXhtmlStart, 0), 0u) << page;
    EXPECT_NE(page.find("lang=\"en\"><!-- Korbane Tolvo "), std::string::npos) << page;
    EXPECT_NE(page.find("<head><title></title>"), std::string::npos) << page;
    // An item with nothing to render is still a whole page, its body empty.
    EXPECT_TRUE(page.ends_with("</head><body style='background-color: #ffffff;'></body></html>")) << page;

    // A set other than UTF-8 has to be named in an XML declaration; UTF-8 is the default of XML
    // and gets none. The HTML flavour has no declaration even for windows-1252.
    page = Generate("Charset=windows-1252");
    EXPECT_EQ(page.rfind("<?xml version=\"1.0\" encoding=\"windows-1252\" ?><!DOCTYPE", 0), 0u) << page;
    // The XML declaration names the set: read as XML, a content-type meta is not allowed.
    EXPECT_EQ(page.find("<meta http-equiv"), std::string::npos) << page;

    page = Generate("Charset=UTF-8");
    EXPECT_EQ(page.rfind("<!DOCTYPE", 0), 0u) << page;

    page = Generate("Charset=windows-1252", "HTML");
    EXPECT_EQ(page.rfind("<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\"><html lang=\"en\">", 0),
              0u)
        << page;

    // The format name is matched loosely: lower case and the Strict name both get the Transitional
    // XHTML doctype, and Text gets the HTML one.
    EXPECT_EQ(Generate("", "XHTML 1.0 Strict").rfind(kXhtmlStart, 0), 0u);
    EXPECT_EQ(Generate("", "xhtml").rfind(kXhtmlStart, 0), 0u);
    EXPECT_EQ(Generate("", "Text").rfind("<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01", 0), 0u);
    // A fragment and plain text have no prologue, so an empty item gives an empty page. A
    // postscript is still written in plain text, and an empty preface does not suppress the
    // doctype.
    EXPECT_EQ(Generate("Generation=Fragment"), "");
    EXPECT_EQ(Generate("", "Plain Text"), "");
    EXPECT_EQ(Generate("Postscript=<!--end-->", "Plain Text"), "<!--end-->");
    EXPECT_EQ(Generate("Preface=").rfind("<!DOCTYPE", 0), 0u);

    // The script-free mode writes a whole page, head and title included,
    // unless a fragment is asked for.
    ASSERT_EQ(NSFItemSetText(note, "Subject", "Brund", 5), 0);
    // This mode writes background in the body style where the usual page has background-color, so
    // the two expected texts differ.
    page = Generate("BrundLinks=Yes");
    EXPECT_EQ(page.rfind(kXhtmlStart, 0), 0u) << page;
    EXPECT_NE(page.find("<head><title>Brund</title></head><body style='background: #ffffff;'>"), std::string::npos)
        << page;
    EXPECT_TRUE(page.ends_with("</body></html>")) << page;
    page = Generate("BrundLinks=Yes", "HTML");
    EXPECT_EQ(page.rfind("<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\"><html lang=\"en\">", 0),
              0u)
        << page;
    EXPECT_EQ(Generate("BrundLinks=Yes Generation=Fragment").rfind("<html><body", 0), 0u);
}

TEST_F(PageGenerateTest, CallerHeadsLanguageAndTitle) {
    // The given head brings its own closing tag, so the renderer must not add a second one.
    std::string page = Generate("HeadTag=<head><title>mine</title></head>");
    EXPECT_NE(page.find("><head><title>mine</title><"), std::string::npos) << page;
    EXPECT_EQ(page.find("</head></head>"), std::string::npos) << page;

    ASSERT_EQ(NSFItemSetText(note, "$LANGUAGE", "de", 2), 0);
    ASSERT_EQ(NSFItemSetText(note, "Subject", "A & B", 5), 0);
    page = Generate("");
    EXPECT_NE(page.find("lang=\"de\">"), std::string::npos) << page;
    EXPECT_NE(page.find("<title>A &amp; B</title>"), std::string::npos) << page;
}

TEST_F(PageGenerateTest, TextsFromTheRequestAreEscaped) {
    // The definition text ends up inside a quoted attribute, so its quote and angle brackets have
    // to become entities. Otherwise the quote would end the attribute and the rest would be read
    // as markup.
    std::string page = Generate("", "XHTML", "\"><script>x</script>");
    EXPECT_NE(page.find("<meta name=\"ABSTRACT\" content=\"Rendering of chunk '&quot;&gt;&lt;script&gt;x&lt;/script&gt;'\" />"),
              std::string::npos)
        << page;
    EXPECT_EQ(page.find("<script>"), std::string::npos);

    // Option values reach the page too: here a charset holding a double quote and a tag, and a
    // base address with an escaped quote.
    page = Generate("Charset='\"><b> BaseHREF=\"a\\\"b\"", "HTML");
    EXPECT_EQ(page.find("<b>"), std::string::npos) << page;

    EXPECT_EQ(Generate("", "XHTML", "Everything").find("ABSTRACT"), std::string::npos);
    EXPECT_EQ(Generate("").find("ABSTRACT"), std::string::npos);
}

TEST_F(PageGenerateTest, AjaxCapsuleClosesOnlyAValidID) {
    // The id goes into a single-quoted attribute. For an id with a blank or a quote the whole
    // capsule is left out, both its start and its end, and the page stays empty.
    EXPECT_EQ(Generate("Generation=Fragment AjaxID=part7"), "<div id='part7'></div>");
    EXPECT_EQ(Generate("Generation=Fragment AjaxID=\"box 7\""), "");
    EXPECT_EQ(Generate("Generation=Fragment AjaxID=a'b"), "");
}

TEST_F(PageGenerateTest, ThreadMapListsAtMostItsDepth) {
    gEntries.clear();
    // One top document and 148 replies make a thread of 149, followed by the first document of
    // another thread.
    gEntries.push_back(ThreadEntry(1, 0, "Top"));
    for (DWORD i = 2; i < 150; i++) gEntries.push_back(ThreadEntry(i, 1));
    gEntries.push_back(ThreadEntry(999, 0, "Next thread"));
    auto* collection = reinterpret_cast<OrvekCollection*>(&gEntries);
    struct Case {
        const char* value;
        size_t entries;
    };
    // The number given is not the count of links: 2 gives three, and 40 is held to 30. Full stops
    // at 100, and a value that is no number gives 15. These limits all stay below 149, so the next
    // thread is not reached.
    for (const Case& c : {Case{"2", 3}, Case{"40", 30}, Case{"Full", 100}, Case{"abc", 15}}) {
        SCOPED_TRACE(c.value);
        xml_properties_info* ctx = nullptr;
        std::string options = std::string("Threadmap=") + c.value;
        // The current document is the top of the thread.
        std::string page;
        {
            OrvekRTChunk* ch = new OrvekRTChunk(session.get(), item.get());
            chunks.push_back(ch);
            ctx = NewXMLProperties(session.get());
            contexts.push_back(ctx);
            ch->internal->render_context = ctx;
            // The id has to equal that of the first entry, 1 and otherwise zeros, for the map to
            // find the current document, and it must be set before GenerateXML runs.
            memset(&ctx->loop.originator_id, 0, sizeof ctx->loop.originator_id);
            ctx->loop.originator_id.Note.Innards[0] = 1;
            ch->GenerateXML(0, 0, nullptr, "XHTML", options.c_str(), (WORD)options.size(), nullptr, nullptr, 0,
                            nullptr, nullptr, nullptr, collection, nullptr, nullptr);
            page = std::string(ctx->page_buffer, strnlen(ctx->page_buffer, ctx->out.cursor[2] + 1));
        }
        size_t links = 0;
        // Links to documents start with the zeros of these small ids, so this prefix counts them
        // and passes over other links of the map.
        for (size_t at = page.find("<a href=\"0"); at != std::string::npos; at = page.find("<a href=\"0", at + 1))
            links++;
        EXPECT_EQ(links, c.entries) << page;
        EXPECT_NE(page.find(">Top&#160;&lt;&lt;&lt;</a>"), std::string::npos) << page.substr(0, 600);
        EXPECT_EQ(page.find("Next thread"), std::string::npos);
    }
}

TEST_F(PageGenerateTest, ThreadMapWithoutTheCurrentDocument) {
    gEntries = {ThreadEntry(5, 0, "<b>Other</b>")};
    auto* collection = reinterpret_cast<OrvekCollection*>(&gEntries);
    // Entry 5 does not match the context's own id, so no document is linked, but the elements
    // around the list are still opened and closed.
    std::string page = Generate("Threadmap=Full Generation=Fragment", "XHTML", nullptr, "Everything", collection);
    EXPECT_EQ(page.rfind("<div><br /><hr style='width:100%' /><span style='font-size: 100%; font-family: ", 0), 0u)
        << page;
    EXPECT_TRUE(page.ends_with("</span></div>")) << page;
    EXPECT_EQ(page.find("<a "), std::string::npos);
}

}  // namespace
}  // namespace tolvo::test

namespace tolvo::test {
namespace {

TEST_F(PageGenerateTest, ThreadMapTitlesAreEscapedAndIndented) {
    // Titles with markup, with an ampersand and without text, on levels 0, 1 and 2. Clearing the
    // title flag of the third brings out the words No Title.
    gEntries = {ThreadEntry(1, 0, "<b>Top</b>"), ThreadEntry(2, 1, "Re: a & b"), ThreadEntry(3, 2, "")};
    gEntries[2].has_title = FALSE;
    auto* collection = reinterpret_cast<OrvekCollection*>(&gEntries);
    OrvekRTChunk* chunk = new OrvekRTChunk(session.get(), item.get());
    chunks.push_back(chunk);
    xml_properties_info* ctx = NewXMLProperties(session.get());
    contexts.push_back(ctx);
    chunk->internal->render_context = ctx;
    ctx->loop.originator_id.Note.Innards[0] = 2;
    // The prefix goes in front of the document ids, while the link around the icon drops its last
    // slash and reads /db. With an empty extension nothing follows the id.
    const std::string options = "Threadmap=Full UseXMLEntities=Yes Extension= CollectionPrefix=/db/";
    chunk->GenerateXML(0, 0, nullptr, "XHTML", options.c_str(), (WORD)options.size(), nullptr, nullptr, 0, nullptr,
                       nullptr, nullptr, collection, nullptr, nullptr);
    std::string page(ctx->page_buffer, strnlen(ctx->page_buffer, ctx->out.cursor[2] + 1));
    EXPECT_NE(page.find("<a href=\"/db\"><img src=\"icons/tocicon.gif\""),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("<a href=\"/db/00000000000000000000000000000001\">&lt;b&gt;Top&lt;/b&gt;</a><br />"),
              std::string::npos)
        << page;
    // Three hard spaces per level: three here on level 1, six for the next entry on level 2. The
    // angle brackets after the title mark the current document, entry 2.
    EXPECT_NE(page.find("&#160;&#160;&#160;<a href=\"/db/00000000000000000000000000000002\">Re: a &amp; b"
                        "&#160;&lt;&lt;&lt;</a><br />"),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("&#160;&#160;&#160;&#160;&#160;&#160;<a href=\"/db/00000000000000000000000000000003\">No "
                        "Title</a><br /></span><hr style='width:100%' /><br /></div>"),
              std::string::npos)
        << page;
}

}  // namespace
}  // namespace tolvo::test

namespace tolvo::test {
namespace {

// Records the calls of both writers in the order they come; the test empties it before rendering.
std::vector<std::string> gWritten;
STATUS MakeDirectory(const char* path) {
    gWritten.push_back(std::string("dir ") + path);
    return 0;
}
// Tells a PNG by the P in the second byte of its signature, so the data must hold at least two
// bytes.
STATUS WriteFile(const char* path, const BYTE* data, DWORD length) {
    gWritten.push_back(std::string("file ") + path + " " + std::to_string(length) + (data[1] == 'P' ? " png" : ""));
    return 0;
}

TEST_F(PageGenerateTest, TheContentsIconIsWrittenThroughTheAttachmentWriters) {
    gEntries = {ThreadEntry(1, 0, "Top")};
    gWritten.clear();
    RenderPageHooks().make_directory = MakeDirectory;
    RenderPageHooks().write_graphic_file = WriteFile;
    OrvekRTChunk* chunk = new OrvekRTChunk(session.get(), item.get());
    chunks.push_back(chunk);
    xml_properties_info* ctx = NewXMLProperties(session.get());
    contexts.push_back(ctx);
    chunk->internal->render_context = ctx;
    ctx->loop.originator_id.Note.Innards[0] = 1;
    const std::string options = "Threadmap=Full";
    chunk->GenerateXML(0, 0, nullptr, "HTML", options.c_str(), (WORD)options.size(), nullptr, nullptr, 0, nullptr,
                       nullptr, nullptr, reinterpret_cast<OrvekCollection*>(&gEntries), nullptr, nullptr);
    // Taken out again before the first ASSERT, which could leave the test early with the writers
    // still installed for later tests.
    RenderPageHooks().make_directory = nullptr;
    RenderPageHooks().write_graphic_file = nullptr;
    // The folder has to be there before the file goes into it, hence the fixed order. The 128
    // bytes are PNG data although the name ends in .gif.
    ASSERT_EQ(gWritten.size(), 2u);
    EXPECT_TRUE(gWritten[0].starts_with("dir ") && gWritten[0].ends_with("/icons")) << gWritten[0];
    EXPECT_TRUE(gWritten[1].ends_with("/icons/tocicon.gif 128 png")) << gWritten[1];
}

}  // namespace
}  // namespace tolvo::test

namespace tolvo::test {
namespace {

TEST_F(PageGenerateTest, ACallersBufferGetsThePageOrNothing) {
    OrvekRTChunk* chunk = new OrvekRTChunk(session.get(), item.get());
    chunks.push_back(chunk);
    xml_properties_info* ctx = NewXMLProperties(session.get());
    contexts.push_back(ctx);
    chunk->internal->render_context = ctx;
    char buffer[400];
    memset(buffer, 'x', sizeof buffer);
    DWORD size = sizeof buffer;
    const std::string options = "Generation=Fragment AjaxID=a1";
    chunk->GenerateXML(0, 0, nullptr, "HTML", options.c_str(), (WORD)options.size(), buffer, &size, 0, nullptr,
                       nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_STREQ(buffer, "<div id='a1'></div>");
    // The size becomes that of the text without its NUL: 13 characters for the opening tag and 6
    // for the end.
    EXPECT_EQ(ctx->page_buffer_size, 19u);

    // The XHTML doctype alone is longer than 64 bytes. The caller then gets kNoMemory and an empty
    // string, not the beginning of a page. The chunk and its context are used a second time here.
    char small[64];
    memset(small, 'x', sizeof small);
    DWORD smallSize = sizeof small;
    chunk->GenerateXML(0, 0, nullptr, "XHTML", "", 0, small, &smallSize, 0, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr);
    EXPECT_EQ(chunk->status, kNoMemory);
    EXPECT_STREQ(small, "");
}

}  // namespace
}  // namespace tolvo::test
