// The doclink renderer: hrefs of exported and indexed links (web forms,
// server hints, link directory, in-page anchors, broken links), titles,
// DisableDoclinks, and the icons (server, data URI, local file written once,
// MIME cid, XHTML and EPUB markup).
#include <gtest/gtest.h>

#include <filesystem>

#include <vadav/database.h>
#include <vadav/note.h>

#include "loop_fixture.h"
#include "attach/base64.h"
#include "render/link_icons.h"
#include "render/links.h"
#include "chunk/chunk.h"
#include "render/renderers.h"

namespace tolvo::test {
namespace {

class Doclinks : public LoopTest {
protected:
    // Builds a link by leaving parts out: with view and note it names a document, without the note
    // a view, without both a database. Its replica id is a fixed one, not taken from the rendered
    // database.
    static NOTELINK Elsewhere(bool view = true, bool note = true) {
        NOTELINK l{};
        // Innards[1] is the upper half and is written first, so these two words print as
        // 0123456789ABCDEF, the value of R.
        l.File.Innards[0] = 0x89ABCDEF;
        l.File.Innards[1] = 0x01234567;
        if (view) l.View.File.Innards[0] = 0x11111111;
        // The comma joins both assignments under the one if; a semicolon in its place would set
        // the second part for view and database links too.
        if (note) l.Note.File.Innards[0] = 0xA, l.Note.Note.Innards[0] = 0xC;
        return l;
    }
    static constexpr const char* R = "0123456789ABCDEF";
    static constexpr const char* V = "00000000111111110000000000000000";
    static constexpr const char* N = "0000000000000000A000000000000000C";
    // A link to the rendered note itself (given a note id as a saved note has).
    NOTELINK ToThisNote() {
        // The note's id block is read first so that only its Note part changes, and is then
        // written back. The link keeps the replica id of Elsewhere(), so what makes it point to
        // this note is the note id alone.
        ORIGINATORID oid{};
        NSFNoteGetInfo(note, _NOTE_OID, &oid);
        oid.Note.Innards[0] = 0x5151;
        oid.Note.Innards[1] = 0x0202;
        NSFNoteSetInfo(note, _NOTE_OID, &oid);
        NOTELINK l = Elsewhere();
        l.Note.File = oid.File;
        l.Note.Note = oid.Note;
        return l;
    }
    std::string Render(const std::string& options, const RichText& rt, const char* format = "HTML",
                       int mime = 0) {
        xml_properties_info* ctx = Make(options, format, 0, mime);
        last = ctx;
        return Plain(Loop(ctx, rt));
    }
    xml_properties_info* last = nullptr;
    // Starts without a slash, so that a case can put a server name or a link directory in front;
    // "__" and the replica id take the place of a file path.
    static std::string DocPath() {
        return std::string("__") + R +
               ".nsf/00000000111111110000000000000000/000000000000000A000000000000000C?OpenDocument";
    }
};

TEST_F(Doclinks, Hrefs) {
    const std::string doc = DocPath();
    struct Case {
        const char* name;
        const char* options;
        RichText rt;
        std::string expected;
    };
    // The arguments of linkExport2 are link, comment, server hint and anchor. Each expected text
    // is searched for in the page, so it holds just the part its case is about; where it ends in
    // the attribute's closing quote it also shows that nothing follows.
    std::vector<Case> cases;
    cases.push_back({"document elsewhere, defaults", "", RichText().linkExport2(Elsewhere()),
                     "<a href=\"/" + doc +
                         "\" style=\"text-decoration:none;\">"
                         "<img src=\"/icons/doclink.gif\" alt=\"doclink icon\" border=\"0\"></a>"});
    cases.push_back({"server hint gives its common name", "DoclinksRelative=No",
                     RichText().linkExport2(Elsewhere(), "", "CN=Srv/O=Org"),
                     "<a href=\"/Srv/" + doc + "\""});
    cases.push_back({"link directory ending in a slash", "LinkURLDirectory=/",
                     RichText().linkExport2(Elsewhere(), "", "Srv"), "<a href=\"/Srv/" + doc + "\""});
    cases.push_back({"link directory without a slash", "LinkURLDirectory=http://h/d",
                     RichText().linkExport2(Elsewhere()), "<a href=\"http://h/d/" + doc + "\""});
    cases.push_back({"anchor follows the path", "", RichText().linkExport2(Elsewhere(), "", "", "Part Two"),
                     "?OpenDocument#Part_Two\""});
    cases.push_back({"title from the comment", "", RichText().linkExport2(Elsewhere(), "see \"this\" <b>"),
                     "\" title=\"see &quot;this&quot; &lt;b&gt;\" style=\"text-decoration:none;\">"});
    // Without view and note this is a database link, yet with DoclinksRelative=No it is expected
    // to show doclink.gif; the relative database link further down gets dblink.gif.
    cases.push_back({"web database link shows the document icon", "DoclinksRelative=No",
                     RichText().linkExport2(Elsewhere(false, false)),
                     "__" + std::string(R) +
                         ".nsf?OpenDatabase\" style=\"text-decoration:none;\">"
                         "<img src=\"/icons/doclink.gif\" alt=\"doclink icon\" border=\"0\"></a>"});
    cases.push_back({"view link", "", RichText().linkExport2(Elsewhere(true, false)),
                     "?OpenView\" style=\"text-decoration:none;\"><img src=\"/icons/viewlink.gif\" "
                     "alt=\"view link icon\""});
    cases.push_back({"a link index not in $Links is broken", "", RichText().link2(7, "gone"),
                     "<a href=\"/\" title=\"gone\" style=\"text-decoration:none;\">"
                     "<img src=\"/icons/actn116.gif\" alt=\"Broken link icon\" border=\"0\"></a>"});
    cases.push_back({"relative database link shows its own icon", "",
                     RichText().linkExport2(Elsewhere(false, false)),
                     "<img src=\"/icons/dblink.gif\" alt=\"database link icon\""});
    // The hint is cut at its slash, and the quote, blank and angle brackets before it are
    // percent-encoded, so the hint can neither end the attribute nor add a tag.
    cases.push_back({"hostile server hint", "DoclinksRelative=No",
                     RichText().linkExport2(Elsewhere(), "", "a\"b <c>/O"), "<a href=\"/a%22b%20%3Cc%3E/"});
    // Stored (LMBCS) "Grüße €": in an address as percent-encoded UTF-8, in
    // the title as references in a page of ISO-8859-1.
    const std::string greeting = "Gr\x81\xE1" "e \x14\x20\xAC";
    // The literal of greeting is in two pieces because a hex escape takes every hex digit that
    // follows: written in one, the e would join E1. In UTF-8 the euro sign U+20AC is E2 82 AC. The
    // blank becomes an underscore in the anchor but %20 in the server name of the next case.
    cases.push_back({"stored anchor beyond ASCII", "", RichText().linkExport2(Elsewhere(), "", "", greeting),
                     "#Gr%C3%BC%C3%9Fe_%E2%82%AC\""});
    cases.push_back({"stored server hint beyond ASCII", "DoclinksRelative=No",
                     RichText().linkExport2(Elsewhere(), "", "CN=" + greeting + "/O=Org"),
                     "<a href=\"/Gr%C3%BC%C3%9Fe%20%E2%82%AC/"});
    cases.push_back({"stored comment beyond ASCII", "", RichText().linkExport2(Elsewhere(), greeting),
                     "title=\"Gr&uuml;&szlig;e &euro;\""});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string page = Render(c.options, c.rt);
        EXPECT_NE(page.find(c.expected), std::string::npos) << page;
    }
}

TEST_F(Doclinks, LinksIntoTheRenderedDatabaseUseItsWebPath) {
    DBREPLICAINFO info{};
    ASSERT_EQ(NSFDbReplicaInfoGet(db, &info), 0);
    NOTELINK here = Elsewhere();
    // A link whose replica id is the rendered database's own gets that database's web path in
    // place of the "__" form.
    here.File = info.ID;
    NOTELINK database = Elsewhere(false, false);
    database.File = info.ID;
    // This path starts with a slash, unlike DocPath, so the link directory goes straight in front
    // of it. BrundLinks=Yes leaves out the query, which is why that case cuts the path at its
    // question mark.
    const std::string doc = std::string("/render.nsf/00000000111111110000000000000000/") +
                            "000000000000000A000000000000000C?OpenDocument";
    struct Case {
        const char* options;
        NOTELINK link;
        std::string href;
    } cases[] = {
        {"", here, doc},
        {"BrundLinks=Yes", here, doc.substr(0, doc.find('?'))},
        {"", database, "/render.nsf?OpenDatabase"},
        {"LinkURLDirectory=http://h.example", here, "http://h.example" + doc},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const std::string page = Render(c.options, RichText().linkExport2(c.link));
        EXPECT_NE(page.find("<a href=\"" + c.href + "\""), std::string::npos) << page;
    }
}

TEST_F(Doclinks, InPageAnchors) {
    struct Case {
        const char* anchor;
        const char* href;
    };
    // The fragment names the anchor as its id does: blanks become "_".
    const Case cases[] = {{"Part Two", "<a href=\"#Part_Two\""},
                          {"Part \"2\" <b>", "<a href=\"#Part_%222%22_%3Cb%3E\""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.anchor);
        xml_properties_info* ctx = Make("BrundLinks=Yes", "HTML");
        // The renderer knows the note being rendered from evaluation_note; the link counts as
        // in-page when its note id is this note's. It is cleared at the end of each round, as the
        // item serves the next round too.
        item->evaluation_note = note;
        RichText rt = RichText().linkExport2(ToThisNote(), "", "", c.anchor);
        FxChain& chain = Bind(ctx, rt);
        ctx->current_record = chain.first();
        // The link need not be the first record of the chain, so the test walks to it. The walk
        // has no check for the chain's end and relies on the link being there.
        while (ctx->current_record->record_type != SIG_CD_LINKEXPORT2)
            ctx->current_record = ctx->current_record->next;
        record_storage* at = ctx->current_record;
        int inPage = 0;
        ASSERT_EQ(RenderDoclink(ctx, 0, 0, 1, &inPage), 0);
        EXPECT_EQ(ctx->current_record, at);
        EXPECT_EQ(inPage, 1);
        const std::string page = Page(ctx);
        EXPECT_NE(page.find(c.href), std::string::npos) << page;
        EXPECT_NE(page.find("alt=\"anchor link icon\""), std::string::npos) << page;
        item->evaluation_note = NULLHANDLE;
    }
    {
        // An unsaved note (no note id yet) is not the note a link without one names.
        ORIGINATORID zero{};
        // Note and link now hold the same note id, all zeros. Equality alone would take the link
        // for an in-page one, so zero ids must be kept from matching.
        NSFNoteSetInfo(note, _NOTE_OID, &zero);
        NOTELINK none = Elsewhere();
        none.Note = UNID{};
        xml_properties_info* ctx = Make("BrundLinks=Yes", "HTML");
        item->evaluation_note = note;
        FxChain& chain = Bind(ctx, RichText().linkExport2(none, "", "", "Part Two"));
        ctx->current_record = chain.first();
        while (ctx->current_record->record_type != SIG_CD_LINKEXPORT2) ctx->current_record = ctx->current_record->next;
        int inPage = 0;
        ASSERT_EQ(RenderDoclink(ctx, 0, 0, 1, &inPage), 0);
        EXPECT_EQ(inPage, 0);
        EXPECT_EQ(Page(ctx).find("href=\"#Part"), std::string::npos) << Page(ctx);
        item->evaluation_note = NULLHANDLE;
    }
    // Without the anchor the link to this note is an ordinary link.
    xml_properties_info* ctx = Make("BrundLinks=Yes", "HTML");
    item->evaluation_note = note;
    EXPECT_EQ(Plain(Loop(ctx, RichText().linkExport2(ToThisNote()))).find("href=\"#"), std::string::npos);
    item->evaluation_note = NULLHANDLE;
}

TEST_F(Doclinks, DisableDoclinksKeepsOnlyTheIcon) {
    const std::string page =
        Render("DisableDoclinks=Yes", RichText().text("x").linkExport2(Elsewhere(), "c").text("y"));
    EXPECT_EQ(page.find("<a "), std::string::npos) << page;
    EXPECT_EQ(page.find("</a>"), std::string::npos) << page;
    EXPECT_NE(page.find("<img src=\"/icons/doclink.gif\""), std::string::npos) << page;
}

TEST_F(Doclinks, IconForms) {
    // Two links on one page tell what is written for each link from what is merely marked: the
    // icon sources must come twice, while the switch of the icon is 1 after both.
    const RichText two = RichText().linkExport2(Elsewhere()).text("and").linkExport2(Elsewhere());
    // The data URI of the built-in icon on every link.
    std::string page = Render("DataImages=Yes", two);
    EXPECT_EQ(Count(page, std::string("src=\"data:image/gif;base64,") + kIconDocumentLink + "\""), 2u)
        << page;
    // XHTML closes each img.
    page = Render("", two, "XHTML");
    EXPECT_EQ(Count(page, "alt=\"doclink icon\" border=\"0\" /></a>"), 2u) << page;
    // EPUB: self-closing, styled border; a link that leaves the book keeps
    // its icon without an anchor (a book runs no script).
    xml_properties_info* epub = Make("", "HTML");
    // Set by hand on a context made for plain HTML. With local_videda_symbols at 0, the src
    // without a leading slash and the self-closed img must come from this bit.
    epub->render_flags_5 |= 0x200;
    epub->local_videda_symbols = 0;
    page = Plain(Loop(epub, RichText().linkExport2(Elsewhere())));
    EXPECT_NE(page.find("<img src=\"icons/doclink.gif\" alt=\"doclink icon\" style=\"border:none;\" />"),
              std::string::npos)
        << page;
    EXPECT_EQ(page.find("<a "), std::string::npos) << page;
    EXPECT_EQ(page.find("javascript:"), std::string::npos) << page;
    EXPECT_EQ(page.find("</a>"), std::string::npos) << page;
    // MIME: the cid source after the alt text; the kind is marked used.
    page = Render("", two, "HTML", 1);
    EXPECT_NE(page.find("<img alt=\"doclink icon\" border=\"0\" src=\"cid:_a_doclink\"></a>"), std::string::npos)
        << page;
    EXPECT_EQ(last->doclink_switches[kLinkIconDocument], 1u);
}

TEST_F(Doclinks, OnePageExportLinksToCapsules) {
    // The collection's third entry holds the document whose note ends in 0xC.
    render_collection_hooks& hooks = RenderCollectionHooks();
    // The hooks are reached by reference, so a change made here would last into later tests; the
    // copy is put back at the end.
    const render_collection_hooks saved = hooks;
    // The place is counted from 1 and 0 means the note is not in the collection, so 3 gives
    // capsuleDoc3 and the note ending in 0xD falls back to its own page.
    hooks.document_place = [](OrvekCollection*, const UNID* note) -> DWORD {
        return note->Note.Innards[0] == 0xC ? 3 : 0;
    };
    NOTELINK outside = Elsewhere();
    outside.Note.Note.Innards[0] = 0xD;
    int collection = 0;
    struct Case {
        const char* options;
        NOTELINK link;
        const char* expected;
        const char* absent;
    };
    // All three links carry the anchor "Part Two". With Capsule=Yes it is dropped, as the closing
    // quote right after the target shows; without the option it follows the file name.
    const Case cases[] = {
        {"Capsule=Yes", Elsewhere(), "<a href=\"#capsuleDoc3\"", nullptr},
        {"Capsule=Yes", outside, "000000000000000A000000000000000D.html\"", "capsuleDoc"},
        {"", Elsewhere(), "000000000000000A000000000000000C.html#Part_Two\"", "capsuleDoc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        xml_properties_info* ctx = Make(c.options, "HTML");
        // The address of an int serves as a collection that is merely non-null: the hook set above
        // never uses the pointer. It is taken off the context again before the checks.
        ctx->collection = reinterpret_cast<OrvekCollection*>(&collection);
        const std::string page = Plain(Loop(ctx, RichText().linkExport2(c.link, "", "", "Part Two")));
        ctx->collection = nullptr;
        EXPECT_NE(page.find(c.expected), std::string::npos) << page;
        if (c.absent) {
            EXPECT_EQ(page.find(c.absent), std::string::npos) << page;
        }
        EXPECT_NE(page.find("<img src=\"/icons/textlink.gif\""), std::string::npos) << page;
    }
    hooks = saved;
}

// A QueryLinkData handler's answer (kind and texts 1 to 3), and what it was asked.
struct link_event {
    bool answers = true;
    WORD kind = 0;
    const char* texts[3] = {};
    std::string database{}, anchor{};
    TIMEDATE replica{};
    UNID view{}, note{};
    int calls = 0;
};
// The handler is a plain function with no argument for test data, so question and answer pass
// through this one object; each use assigns it anew, which also sets calls back to 0.
link_event linkEvent;

WORD AnswerDoclink(OrvekRTChunk* chunk, WORD linkKind, const char* hint, WORD hintLength, TIMEDATE* replica,
                   UNID* view, UNID* note, const char*, WORD, const char*, WORD, const char* anchor,
                   WORD anchorLength) {
    EXPECT_EQ(linkKind, 0);
    linkEvent.calls++;
    // The texts come with a length and may be null. A null one must have length 0, since the empty
    // literal that replaces it has no characters to copy.
    linkEvent.database.assign(hint ? hint : "", hintLength);
    linkEvent.anchor.assign(anchor ? anchor : "", anchorLength);
    linkEvent.replica = *replica;
    linkEvent.view = *view;
    linkEvent.note = *note;
    // Both paths return 0, so a caller cannot tell from the result that there is no answer; it
    // shows in the kind and the slots left untouched.
    if (!linkEvent.answers) return 0;
    chunk->answer_kind = linkEvent.kind;
    for (WORD slot = 1; slot <= 3; slot++)
        if (const char* t = linkEvent.texts[slot - 1]) chunk->SetEventRetString(slot, t, WORD(strlen(t)));
    return 0;
}

TEST_F(Doclinks, LinkEventAnswersTheHref) {
    struct Case {
        const char* name;
        const char* options;
        NOTELINK link;
        const char* anchor;
        link_event answer;
        std::string href;
    };
    const link_event none{false};
    const std::string doc = DocPath();
    // With kind 0 the texts are path parts: a.nsf, V1 and N1 are joined with slashes behind the
    // link directory, and the open string of a document, view or database follows. Kinds 2 and 4
    // give the whole URL in the first text. For kind 7 the answer is ignored and just the anchor
    // is left, if there is one.
    const std::vector<Case> cases = {
        {"kind 0, document", "", Elsewhere(), "", {true, 0, {"db/a.nsf", "V1", "N1"}},
         "/db/a.nsf/V1/N1?OpenDocument"},
        {"kind 0, document, own open string and anchor", "OpenDocumentString=?Open LinkURLDirectory=http://h/d",
         Elsewhere(), "Part Two", {true, 0, {"a.nsf", "V1", "N1"}}, "http://h/d/a.nsf/V1/N1?Open#Part_Two"},
        {"kind 0, view", "LinkURLDirectory=http://h/", Elsewhere(true, false), "", {true, 0, {"a.nsf", "V1"}},
         "http://h/a.nsf/V1?OpenView"},
        {"kind 0, database", "", Elsewhere(false, false), "", {true, 0, {"a.nsf"}}, "/a.nsf?OpenDatabase"},
        {"kind 2, whole URL", "", Elsewhere(), "Part Two", {true, 2, {"http://x/y"}}, "http://x/y#Part_Two"},
        {"kind 4, whole URL", "", Elsewhere(), "", {true, 4, {"http://x/z"}}, "http://x/z"},
        {"unexpected kind: empty href", "", Elsewhere(), "", {true, 7, {"http://x/y"}}, ""},
        {"unexpected kind: the anchor only", "", Elsewhere(), "A", {true, 7, {"http://x/y"}}, "#A"},
        {"no answer: the stored web form", "", Elsewhere(), "", none, "/" + doc},
        {"hostile answer encoded", "", Elsewhere(), "", {true, 2, {"x\" onclick=\"y"}},
         "x%22%20onclick=%22y"},
        {"hostile answer parts encoded", "", Elsewhere(), "", {true, 0, {"a b.nsf", "<v>", "n&m"}},
         "/a%20b.nsf/%3Cv%3E/n&amp;m?OpenDocument"},
    };
    OrvekRTChunk chunk(session.get(), item.get());
    ASSERT_NE(chunk.internal, nullptr);
    chunk.internal->query_link_data = AnswerDoclink;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        linkEvent = c.answer;
        xml_properties_info* ctx = Make(std::string("DoclinksRelative=No RaiseLinkEvent=Doc ") + c.options, "HTML");
        ctx->chunk = &chunk;
        const std::string page = Plain(Loop(ctx, RichText().linkExport2(c.link, "", "", c.anchor)));
        ctx->chunk = nullptr;
        EXPECT_NE(page.find("<a href=\"" + c.href + "\""), std::string::npos) << page;
        EXPECT_EQ(linkEvent.calls, 1);
    }
    // The event is asked with the path's parts: replica, view and note.
    linkEvent = {true, 2, {"http://x/"}};
    xml_properties_info* ctx = Make("DoclinksRelative=No RaiseLinkEvent=All", "HTML");
    ctx->chunk = &chunk;
    Loop(ctx, RichText().linkExport2(Elsewhere(), "", "", "Part Two"));
    ctx->chunk = nullptr;
    const NOTELINK link = Elsewhere();
    // The handler gets the replica id as its 16 digits and the anchor as stored, with the blank
    // that only the href turns into an underscore.
    EXPECT_EQ(linkEvent.database, R);
    EXPECT_EQ(memcmp(&linkEvent.replica, &link.File, sizeof link.File), 0);
    EXPECT_EQ(memcmp(&linkEvent.view, &link.View, sizeof link.View), 0);
    EXPECT_EQ(memcmp(&linkEvent.note, &link.Note, sizeof link.Note), 0);
    EXPECT_EQ(linkEvent.anchor, "Part Two");
    // Without a handler no event is raised and the link keeps its web form.
    chunk.internal->query_link_data = nullptr;
    linkEvent = {};
    ctx = Make("DoclinksRelative=No RaiseLinkEvent=Doc", "HTML");
    ctx->chunk = &chunk;
    const std::string page = Plain(Loop(ctx, RichText().linkExport2(Elsewhere())));
    ctx->chunk = nullptr;
    EXPECT_NE(page.find("<a href=\"/" + doc + "\""), std::string::npos) << page;
    EXPECT_EQ(linkEvent.calls, 0);
}

TEST_F(Doclinks, LinkEventInACollectionExport) {
    render_collection_hooks& hooks = RenderCollectionHooks();
    const render_collection_hooks saved = hooks;
    // Place 0 puts the linked note outside the collection. Whether there is a handler is told by
    // has_query_link_data; when that says no, query_link_data must not be called and the calls
    // stay 0.
    hooks.document_place = [](OrvekCollection*, const UNID*) -> DWORD { return 0; };
    hooks.has_query_link_data = [](OrvekCollection*) -> BOOL { return linkEvent.answers; };
    hooks.query_link_data = [](OrvekCollection*, WORD, char*, char*, char*, char*, char*, char* anchor,
                               WORD* kind, const char* answers[3]) {
        linkEvent.calls++;
        linkEvent.anchor = anchor ? anchor : "";
        *kind = linkEvent.kind;
        for (int i = 0; i < 3; i++) answers[i] = linkEvent.texts[i];
    };
    struct Case {
        const char* name;
        link_event answer;
        const char* href;
    };
    // The link names a document, but an answer with just one part gets ?OpenDatabase: the parts
    // answered decide the form. The anchor is handed to the hook and not added to its answer,
    // unlike in the chunk's event above.
    const Case cases[] = {
        {"kind 2: the answer, no anchor", {true, 2, {"http://x/a b"}}, "<a href=\"http://x/a%20b\""},
        {"kind 0: a database path", {true, 0, {"a.nsf"}}, "<a href=\"/a.nsf?OpenDatabase\""},
        {"unexpected kind: empty", {true, 9, {"http://x/"}}, "<a href=\"\""},
        {"no handler: the stored form", {false}, "000000000000000C.html#Part_Two\""},
    };
    int collection = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        linkEvent = c.answer;
        xml_properties_info* ctx = Make("RaiseLinkEvent=Doc", "HTML");
        ctx->collection = reinterpret_cast<OrvekCollection*>(&collection);
        const std::string page = Plain(Loop(ctx, RichText().linkExport2(Elsewhere(), "", "", "Part Two")));
        ctx->collection = nullptr;
        EXPECT_NE(page.find(c.href), std::string::npos) << page;
        EXPECT_EQ(linkEvent.calls, c.answer.answers ? 1 : 0);
        if (c.answer.answers) {
            EXPECT_EQ(page.find("#Part"), std::string::npos) << page; /* no anchor follows an answer */
            EXPECT_EQ(linkEvent.anchor, "Part Two");
        }
    }
    hooks = saved;
}

TEST_F(Doclinks, LocalIconsAreWrittenOnce) {
    const std::string dir = data.file("tmp") + "/img";
    const RichText two = RichText().linkExport2(Elsewhere()).text("and").linkExport2(Elsewhere());
    // The page names the icon by a relative path, while the file goes to icons below the given
    // image directory.
    const std::string page = Render("LocalVidedaSymbols=Yes ImageDirectory=" + dir, two);
    EXPECT_EQ(Count(page, "<img src=\"icons/doclink.gif\""), 2u) << page;
    const std::string file = dir + "/icons/doclink.gif";
    ASSERT_TRUE(std::filesystem::exists(file));
    // The built-in icon has 1236 base64 characters, four for every three bytes: 1236 / 4 * 3 =
    // 927, so the whole icon was written.
    EXPECT_EQ(std::filesystem::file_size(file), 927u);
    EXPECT_EQ(last->doclink_switches[kLinkIconDocument], 1u);
    EXPECT_EQ(last->image_dir_made, 1u);
}

TEST_F(Doclinks, BuiltInIcons) {
    // Five GIF89a icons of the documented sizes.
    struct Case {
        const char* base64;
        size_t length;
        int width, height;
    };
    const Case cases[] = {{kIconDatabaseLink, 132, 12, 11},
                          {kIconViewLink, 280, 12, 14},
                          {kIconDocumentLink, 1236, 12, 14},
                          {kIconAnchorLink, 152, 12, 14},
                          {kIconBrokenLink, 836, 21, 21}};
    for (const Case& c : cases) {
        EXPECT_EQ(strlen(c.base64), c.length);
        BYTE bytes[1024];
        const DWORD n = B64ToBinaryL(c.base64, bytes, (DWORD)strlen(c.base64));
        // The checks below read the signature in bytes 0 to 5, the width in 6 and 7 and the height
        // in 8 and 9, low byte first.
        ASSERT_GE(n, 10u);
        EXPECT_EQ(std::string((const char*)bytes, 6), "GIF89a");
        EXPECT_EQ(bytes[6] | bytes[7] << 8, c.width);
        EXPECT_EQ(bytes[8] | bytes[9] << 8, c.height);
        // 0x3B is the trailer that ends a GIF, so the data is complete to its last byte.
        EXPECT_EQ(bytes[n - 1], 0x3B);
    }
}

}  // namespace
}  // namespace tolvo::test
