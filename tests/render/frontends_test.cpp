// The rendering front ends over a stored Body: GenerateHTML with private and
// kept contexts, the MIME front end's fragment and name buffer, and the
// design front end's record chain.
#include "loop_fixture.h"
#include "chunk/chunk.h"
#include "attach/zip.h"
#include "render/link_icons.h"
#include "session/pool.h"

namespace tolvo::test {
namespace {

// Each test stores rich text as the Body of a new note and renders its default chunk through one
// front end. Bind makes the note and the item over it, and Take turns a returned block into a
// string. The fixture keeps the note handle and the item for the whole test, because the chunk a
// test works on is reached through the item, and TearDown lets go of both.
class FrontEnds : public RenderTest {
protected:
    // The item was connected to bodyNote, so it is destroyed before the note is closed, and both
    // go before the base class takes down the session and database they were made from.
    void TearDown() override {
        bodyItem.reset();
        if (bodyNote) NSFNoteClose(bodyNote);
        bodyNote = NULLHANDLE;
        RenderTest::TearDown();
    }

    // Saves the note before connecting the item to it. An empty rt leaves the note without a Body,
    // and connecting is still expected to return 0. The checks here do not stop the test, so
    // callers assert that the chunk is not null. Call it once per test: a second call overwrites
    // the handle in bodyNote.
    OrvekRTChunk* Bind(const RichText& rt) {
        EXPECT_EQ(NSFNoteCreate(db, &bodyNote), 0);
        NSFItemSetText(bodyNote, "Form", "Memo", MAXWORD);
        if (rt.size()) {
            EXPECT_EQ(rt.appendTo(bodyNote, "Body", 49022), 0);
        }
        EXPECT_EQ(NSFNoteUpdate(bodyNote, 0), 0);
        bodyItem = std::make_unique<OrvekRTItem>(session.get());
        EXPECT_EQ(bodyItem->ConnectBackend(bodyNote, "Body", 1), 0);
        return bodyItem->default_chunk;
    }

    // The block's text, freed.
    std::string Take(char* block) {
        // A null block gets a text of its own, so a test can tell "no page" from an empty page.
        if (!block) return "<null>";
        std::string text(block);
        OrvekDeallocatePtr(session.get(), __LINE__, "frontends_test.cpp", block);
        return text;
    }

    NOTEHANDLE bodyNote = NULLHANDLE;
    std::unique_ptr<OrvekRTItem> bodyItem;
};

RichText Memo() {
    RichText rt;
    rt.pardef().pabref(1).text("Hello front ends").para().pabref(1).text("second line");
    return rt;
}

TEST_F(FrontEnds, GenerateHTMLReturnsThePage) {
    OrvekRTChunk* chunk = Bind(Memo());
    ASSERT_NE(chunk, nullptr);
    std::string page = Take(chunk->GenerateHTML(nullptr, "XHTML", "", 0));
    EXPECT_NE(page.find("Hello front ends"), std::string::npos) << page;
    EXPECT_NE(page.find("second line"), std::string::npos) << page;
    // Without CacheContext=Yes the context belongs to the one call, so neither the chunk nor the
    // session may still point to it afterwards.
    EXPECT_EQ(chunk->internal->render_context, nullptr);
    EXPECT_EQ(session->internal->render_options, nullptr);
}

TEST_F(FrontEnds, EmptyChunkGivesNull) {
    // A fragment of a chunk that selects nothing leaves the page empty.
    OrvekRTChunk* chunk = Bind(Memo());
    ASSERT_NE(chunk, nullptr);
    // Memo holds two paragraphs and no table, so "Table 1" matches nothing. The result must be
    // null: an empty string would come out of Take as "" and fail here.
    EXPECT_EQ(Take(chunk->GenerateHTML("Table 1", "HTML", "Generation=Fragment", 0)), "<null>");
}

TEST_F(FrontEnds, KeptContextServesTwoRenderings) {
    OrvekRTChunk* chunk = Bind(Memo());
    ASSERT_NE(chunk, nullptr);
    std::string first = Take(chunk->GenerateHTML(nullptr, "HTML", "CacheContext=Yes", 0));
    xml_properties_info* kept = session->internal->render_options;
    // CacheContext=Yes leaves the context with the session. The second call must find this same
    // one, so the pointer is compared as well as the pages.
    ASSERT_NE(kept, nullptr);
    std::string second = Take(chunk->GenerateHTML(nullptr, "HTML", "CacheContext=Yes", 0));
    EXPECT_EQ(session->internal->render_options, kept);
    EXPECT_EQ(first, second);
    EXPECT_NE(second.find("second line"), std::string::npos) << second;
    // A closing tag left on the kept stack would still be there when the next rendering starts.
    EXPECT_EQ(kept->tag_stack, nullptr);
}

TEST_F(FrontEnds, MimeFrontEnd) {
    OrvekRTChunk* chunk = Bind(Memo());
    ASSERT_NE(chunk, nullptr);
    // Filled with 'x' rather than zeros, so the string read from it below ends in the right place
    // only if the front end writes the terminator itself.
    std::vector<char> buffer(65000, 'x');
    DWORD size = DWORD(buffer.size());
    char name[256];
    memset(name, 'n', sizeof name);
    chunk->GenerateHTMLToMime(0, 1, "HTML", "", 0, buffer.data(), &size, 0, name, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    const std::string page(buffer.data());
    EXPECT_NE(page.find("Hello front ends"), std::string::npos) << page;
    // This front end gives a fragment to be placed inside other markup, so the document type and
    // the html element must be absent.
    EXPECT_EQ(page.find("<!DOCTYPE"), std::string::npos) << page;
    EXPECT_EQ(page.find("<html"), std::string::npos) << page;
    EXPECT_GT(size, 0u);
    // Compares eight bytes by length, not as C strings. The buffer was filled with 'n', so these
    // zeros must have been written by the call.
    EXPECT_EQ(std::string(name, 8), std::string(8, '\0'));
}

// The chapter an EPUB front end wrote into its zip entry.
std::string EpubChapter(LSXLsiSession* session, OrvekRTChunk* chunk, const char* properties,
                        int* collapseIcon = nullptr) {
    // The chapter goes through two storages: store is written between OrvekStartZip and
    // OrvekStopZip, then reader opens the finished bytes. Stopping comes first because a zip
    // archive's directory follows its entries and is needed to list them.
    zipstorage store(session);
    EXPECT_EQ(OrvekStartZip(&store, 0, nullptr), 0);
    EXPECT_STREQ(chunk->GenerateHTMLToEPub(&store, "chapter.xhtml", properties, 0, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, collapseIcon, nullptr, nullptr, 0),
                 "");
    EXPECT_EQ(OrvekStopZip(&store), 0);
    zipstorage reader(session);
    std::string page;
    // Unzipping starts only if reading the buffer returned 0. Either failure gives an empty page,
    // which the callers' searches for text then report.
    if (ReadZipFileFromBuffer(&reader, store.buffer, store.data_length) || OrvekStartUnzip(&reader)) return page;
    reader.items = OrvekCreateZipItemStorage(&reader, 0);
    for (zip_item_storage* e = reader.items; e; e = e->next)
        if (std::string(e->name) == "chapter.xhtml" && OrvekUnzipFile(&reader, e, 0, FALSE) == 0 && e->data)
            page.assign(e->data, e->size1);
    return page;
}

TEST_F(FrontEnds, EpubChapterGoesIntoItsZipEntry) {
    RichText rt;
    rt.pardef().pabref(1).text("Chapter one ");
    for (int i = 0; i < 20; i++) rt.para().pabref(1).text("A sentence of the chapter that runs on for a while. ");
    OrvekRTChunk* chunk = Bind(rt);
    ASSERT_NE(chunk, nullptr);
    const std::string page = EpubChapter(session.get(), chunk, "");
    // The rendering's own blocks (the entry name among them) are given back;
    // what the item keeps stays from the first rendering on.
    DWORD before = 0, after = 0;
    OrvekCheckAllocated(session.get(), nullptr, nullptr, &before, nullptr);
    EXPECT_EQ(EpubChapter(session.get(), chunk, ""), page);
    OrvekCheckAllocated(session.get(), nullptr, nullptr, &after, nullptr);
    EXPECT_EQ(after, before);
    ASSERT_NE(page.find("Chapter one"), std::string::npos) << page;
    // Searching backwards from position 0 can match only at the very start, so this asks whether
    // the page begins with the XML declaration.
    EXPECT_EQ(page.rfind("<?xml", 0), 0u) << page;
    // XML itself defines just five named entities and nbsp is not among them, so a non-breaking
    // space has to be written by number.
    EXPECT_NE(page.find("&#160;"), std::string::npos) << page;
    EXPECT_EQ(page.find("&nbsp;"), std::string::npos) << page;
    EXPECT_EQ(chunk->internal->render_context, nullptr);
    // Lines are broken (at 72 unless MaxLineLength= says otherwise).
    const std::string unbroken = EpubChapter(session.get(), chunk, "MaxLineLength=zero");
    // Newlines that belong to the markup are in both pages, so the difference is what line
    // breaking added.
    EXPECT_GT(Count(page, "\n"), Count(unbroken, "\n") + 10) << unbroken;
}

// The collapse-icon flag: set by the twisties the page names in their
// built-in form (a book's page names them beside itself), never cleared; the
// MIME front end's only by the "cid:_a_collapse" twisty. A book's page has
// no section script: its collapsed section is open, its headers no links.
TEST_F(FrontEnds, SectionTwistiesReachTheCollapseFlag) {
    RichText rt;
    rt.pardef().pabref(1).text("before");
    rt.hotspotBegin(HOTSPOTREC_TYPE_V4_SECTION, 0, {}, SIG_CD_V4HOTSPOTBEGIN)
        .raw(SIG_CD_BAR, SectionBar(0x100, Font(), "Title"));
    rt.text("contents").hotspotEnd(SIG_CD_V4HOTSPOTEND).text("after");
    OrvekRTChunk* chunk = Bind(rt);
    ASSERT_NE(chunk, nullptr);
    // One rendering per row: in is the flag before the call, out the flag expected after it. With
    // CollapseGraphic=own/shut.gif only the expand twisty keeps its built-in form, so just
    // kSectionIconExpand is set; with ExpandGraphic given too, the flag stays 0. The row that
    // starts with kSectionIconCollapse and names no twisty must keep that bit.
    const struct {
        bool epub;
        const char* options;
        int in, out;
        std::vector<const char*> sources;  // the twisties' src values
    } rows[] = {
        {true, "BrundLinksSections=No SectionsInCSS=Yes", 0, kSectionIconCollapse | kSectionIconExpand,
         {"src='icons/expand.gif'", "src='icons/collapse.gif'"}},
        {true, "BrundLinksSections=No UseJavaScript=Yes", 0, kSectionIconCollapse | kSectionIconExpand,
         {"src='icons/collapse.gif'"}},
        {true, "SectionsInCSS=Yes", 0, 0, {}},  // the Brund form: no twisty image
        {true, "BrundLinksSections=No", 0, 0, {}},
        {true, "", kSectionIconCollapse, kSectionIconCollapse, {}},
        {true, "BrundLinksSections=No SectionsInCSS=Yes CollapseGraphic=own/shut.gif", 0, kSectionIconExpand,
         {"src='icons/expand.gif'", "src='own/shut.gif'"}},
        {true, "BrundLinksSections=No SectionsInCSS=Yes CollapseGraphic=own/shut.gif ExpandGraphic=own/open.gif", 0, 0,
         {"src='own/open.gif'"}},
        {false, "BrundLinksSections=No SectionsInCSS=Yes CollapseGraphic=cid:_a_collapse", 0, kSectionIconCollapse,
         {"src='cid:_a_collapse'", "src='/icons/expand.gif'"}},
        {false, "BrundLinksSections=No SectionsInCSS=Yes", 0, 0, {"src='/icons/collapse.gif'", "src='/icons/expand.gif'"}},
        {false, "", 0, 0, {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.epub ? "EPUB " : "MIME ") + r.options);
        int flag = r.in;
        std::string page;
        if (r.epub) {
            page = EpubChapter(session.get(), chunk, r.options, &flag);
        } else {
            // One byte is held back from size and the buffer starts as zeros, so the page read
            // below is terminated even if the call fills all it was offered.
            std::vector<char> buffer(65000, '\0');
            DWORD size = DWORD(buffer.size() - 1);
            int links[4] = {0, 0, 0, 0};
            chunk->GenerateHTMLToMime(0, 1, "HTML", r.options, 0, buffer.data(), &size, 0, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, links, &flag, nullptr, nullptr, 0);
            page = buffer.data();
        }
        EXPECT_NE(page.find("contents"), std::string::npos) << page;
        EXPECT_EQ(flag, r.out) << page;
        for (const char* source : r.sources) EXPECT_NE(page.find(source), std::string::npos) << source << "\n" << page;
        // Two images are expected whenever a row lists a source, even if it lists only one:
        // sources names those worth checking, not the full set.
        EXPECT_EQ(Count(page, "<img"), r.sources.empty() ? 0u : 2u) << page;
        const bool css = !r.sources.empty();  // the CSS form writes the twisties
        if (r.epub) {
            for (const char* scripted : {"expandCollapseSection", "<script", "<a href", "border='0'"})
                EXPECT_EQ(page.find(scripted), std::string::npos) << scripted << "\n" << page;
            // The style is part of the searched text, so a section written closed would count as 0
            // and fail.
            EXPECT_EQ(Count(page, "id=\"sctn1c\" style=\"display:block;\""), css ? 1u : 0u) << page;
        } else {
            EXPECT_EQ(Count(page, "id=\"sctn1c\""), css ? 1u : 0u) << page;  // contents
            EXPECT_EQ(Count(page, "id=\"sctnt1c\""), css ? 1u : 0u) << page;  // title while collapsed
        }
    }
}

TEST_F(FrontEnds, ConvertInPlaceReturnsTheSameChain) {
    OrvekRTChunk* chunk = Bind(Memo());
    ASSERT_NE(chunk, nullptr);
    // Each call returns the chain the item keeps (converted anew each time).
    record_storage* first = chunk->ConvertInPlaceToHTML(nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(bodyItem->internal->loaded_body, nullptr);
    EXPECT_EQ(bodyItem->internal->loaded_body->first_node, first);
    // The new head is compared with the item's chain and not with first, so the test does not ask
    // for the head to stay at one address.
    record_storage* second = chunk->ConvertInPlaceToHTML(nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(bodyItem->internal->loaded_body->first_node, second);
}

TEST_F(FrontEnds, DesignInPlaceBecomesPassthroughHTML) {
    // Inline: the item's records give way to the rendered page as
    // pass-through HTML.
    OrvekRTChunk* chunk = Bind(Memo());
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(chunk->GenerateHTMLForDesignInPlace("DesignToHTML=Inline", 0), 0);
    std::string passthru;
    bool plain = false;
    // A second item over the same note reads Body again, so the checks see what was put into the
    // note and not the chain bodyItem holds.
    OrvekRTItem reader(session.get());
    ASSERT_EQ(reader.ConnectBackend(bodyNote, "Body", 0), 0);
    body_context* loaded = StoreItemsAndRecords(&reader, 0, 1, nullptr, 0, 0, NULLHANDLE, nullptr);
    ASSERT_NE(loaded, nullptr);
    bool inHtml = false;
    // The begin and end records switch inHtml, which sorts the text in one pass: what lies between
    // them is gathered in passthru, and the memo's own words found outside them set plain.
    for (record_storage* n = loaded->first_node; n; n = n->next) {
        if (n->record_type == SIG_CD_HTMLBEGIN) inHtml = true;
        if (n->record_type == SIG_CD_HTMLEND) inHtml = false;
        // The text starts after the first 8 bytes of the record. A record no longer than that has
        // none, and the test keeps the subtraction below from going under zero.
        if (n->record_type == SIG_CD_TEXT && n->record_length > 8) {
            const std::string text(n->data + 8, n->record_length - 8);
            if (inHtml)
                passthru += text;
            else if (text.find("Hello front ends") != std::string::npos)
                plain = true;
        }
    }
    // The texts were copied into strings, so the chain can be freed before they are checked.
    DeleteBodyContext(session.get(), loaded);
    EXPECT_NE(passthru.find("Hello front ends"), std::string::npos) << passthru;
    EXPECT_FALSE(plain);
}

}  // namespace
}  // namespace tolvo::test
