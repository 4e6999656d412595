// A document rendered through its form into an item: the form's body with
// subforms in place, rich-text fields filled from the document, values in
// place of the other fields, the form's background and the links; the
// platform's own rendering failing as documented.
#include "item_fixture.h"

#include <vadav/cdrecords.h>
#include <vadav/nls.h>

#include "chunk/field_ops.h"
#include "session/lmbcs.h"

namespace tolvo::test {
namespace {

// Saves forms and documents as notes, renders a document through a form into an item called
// "Rendered", and compares the texts and record counts found there. The usual order is Design and
// Document first, then Output, then the render call, with Texts and Count reading the result; a
// second Output needs the earlier item released and its note closed. The last two tests go through
// a chunk's AppendRenderedNote and connect the item themselves. Form fields are written here as a
// bracketed group, with the name stored behind the fixed structure and its byte length in
// NameLength.
RichText& Field(RichText& rt, const std::string& name, WORD type) {
    CDFIELD f{};
    f.DataType = type;
    f.FontID = Font();
    f.NameLength = WORD(name.size());
    CDEXTFIELD e{};
    return rt.begin(SIG_CD_FIELD)
        .record(SIG_CD_EXT_FIELD, _CDEXTFIELD, &e, sizeof e)
        .record(SIG_CD_FIELD, _CDFIELD, &f, sizeof f, name)
        .end(SIG_CD_FIELD);
}

// Design and Document put their handles in notes as well as returning them, and the tests do not
// close those. The output note is different: a test that needs another one closes it itself.
class RenderNoteTest : public ChunkItemTest {
protected:
    // A design note of the form class with a $Body.
    NOTEHANDLE Design(const char* title, const char* flags, const RichText& body) {
        NOTEHANDLE n = NULLHANDLE;
        // EXPECT instead of ASSERT, because GoogleTest's fatal assertions work only in functions
        // that return void.
        EXPECT_EQ(NSFNoteCreate(db, &n), 0);
        WORD formClass = NOTE_CLASS_FORM;
        NSFNoteSetInfo(n, _NOTE_CLASS, &formClass);
        // MAXWORD in place of a length means that the text ends at its null character.
        NSFItemSetText(n, "$TITLE", title, MAXWORD);
        NSFItemSetText(n, "$Flags", flags, MAXWORD);
        EXPECT_EQ(body.appendTo(n, "$Body"), 0);
        // The form has to be saved, since several tests reach it only by its name or through the
        // document's Form item, not by this handle.
        EXPECT_EQ(NSFNoteUpdate(n, 0), 0);
        notes.push_back(n);
        return n;
    }
    NOTEHANDLE MemoForm() {
        RichText body;
        body.pardef({.id = 1}).pabref(1).text("Subject: ");
        Field(body, "Subject", TYPE_TEXT);
        body.para().text("Before sub");
        // This hotspot gets its name from a formula, the next one states it outright. No test here
        // creates "Computed", so this one adds no text, and rendering still answers 0.
        body.hotspotBegin(14, 0, "Formula:\"Computed\"", SIG_CD_V4HOTSPOTBEGIN).hotspotEnd(SIG_CD_V4HOTSPOTEND);
        body.hotspotBegin(14, 0, "Footer", SIG_CD_V4HOTSPOTBEGIN).hotspotEnd(SIG_CD_V4HOTSPOTEND);
        body.para();
        Field(body, "Body", TYPE_COMPOSITE);
        body.para().text("end");
        return Design("Memo", "", body);
    }
    NOTEHANDLE Document(bool withBody = true) {
        NOTEHANDLE doc = NULLHANDLE;
        EXPECT_EQ(NSFNoteCreate(db, &doc), 0);
        // This item ties the document to its form when the render call is given no form.
        NSFItemSetText(doc, "Form", "Memo", MAXWORD);
        NSFItemSetText(doc, "Subject", "Hello", MAXWORD);
        if (withBody) {
            EXPECT_EQ(RichText().text("From the document").appendTo(doc, "Body"), 0);
        }
        EXPECT_EQ(NSFNoteUpdate(doc, 0), 0);
        notes.push_back(doc);
        return doc;
    }
    std::vector<std::string> Texts() {
        std::vector<std::string> texts;
        for (const Rec& r : Records(false, "Rendered"))
            if (r.signature == SIG_CD_TEXT && r.host.size() > 8) texts.push_back(r.text());
        return texts;
    }
    int Count(WORD signature) {
        int n = 0;
        for (const Rec& r : Records(false, "Rendered")) n += r.signature == signature;
        return n;
    }
    // The output item on a note of its own.
    void Output() {
        // A fatal failure leaves only this helper, not the test that called it.
        ASSERT_EQ(NSFNoteCreate(db, &note), 0);
        item = std::make_unique<OrvekRTItem>(session.get());
        // The last argument is 1 because the note has no such item yet; the test that writes the
        // item beforehand passes 0.
        ASSERT_EQ(item->ConnectBackend(note, "Rendered", 1), 0);
    }
};

// Without the property the answer is 0, while even "none" gives 1, and that bit is set in each
// other case too. "save,mail" gives 49 = 32 + 16 + 1, the same as "Edit"; "load this" gives 133 =
// 128 + 4 + 1, and its quotes let the value hold a space.
TEST_F(RenderNoteTest, FormulaTrueFlags) {
    struct Case {
        const char* properties;
        DWORD flags;
    } cases[] = {
        {"", 0},
        {"FormulaTrue=all", 191},
        {"FormulaTrue=none", 1},
        {"FormulaTrue=save,mail", 49},
        {"FormulaTrue=Edit", 49},
        {"FormulaTrue='load this'", 133},
        {"FormulaTrue=computed", 9},
    };
    for (const Case& c : cases) EXPECT_EQ(FormulaTrueFlags(session.get(), c.properties), c.flags) << c.properties;
}

TEST_F(RenderNoteTest, MissingNoteOrForm) {
    Output();
    // The cast picks the overload that takes a form's handle over the one that takes its name. The
    // two report differently: a missing form handle gives kItemNotFound with a detail, a name that
    // is not found gives kNotFound.
    EXPECT_EQ(item->RenderNoteBackend(NOTEHANDLE(NULLHANDLE), NOTEHANDLE(NULLHANDLE), ""), kItemNotFound);
    EXPECT_EQ(item->error_detail, kClassExport);
    EXPECT_EQ(item->RenderNoteBackend(NOTEHANDLE(NULLHANDLE), "Memo", ""), kNotFound);
    NOTEHANDLE doc = Document();  // its form "Memo" does not exist
    // Cleared so that the check below proves the second call set the detail itself.
    item->error_detail = 0;
    EXPECT_EQ(item->RenderNoteBackend(doc, NOTEHANDLE(NULLHANDLE), ""), kItemNotFound);
    EXPECT_EQ(item->error_detail, kClassExport);
    EXPECT_EQ(item->RenderNoteBackend(doc, "Memo", ""), kNotFound);
}

TEST_F(RenderNoteTest, TheDocumentThroughItsForm) {
    MemoForm();
    Design("Footer", "U", RichText().pardef({.id = 1}).pabref(1).text("From the subform"));
    NOTEHANDLE doc = Document();
    Output();
    ASSERT_EQ(item->RenderNoteBackend(doc, NOTEHANDLE(NULLHANDLE), ""), 0);
    // The order follows the form: label, field value, text, subform, rich-text field, closing
    // text. The subform's text stands where its hotspot was, ahead of the document's Body.
    EXPECT_EQ(Texts(), (std::vector<std::string>{"Subject: ", "Hello", "Before sub", "From the subform",
                                                 "From the document", "end"}));
    EXPECT_EQ(Count(SIG_CD_FIELD), 0);
    EXPECT_EQ(Count(SIG_CD_IDNAME), 1);
    // By the form's name the same.
    item.reset();
    NSFNoteClose(note);
    note = NULLHANDLE;
    Output();
    ASSERT_EQ(item->RenderNoteBackend(doc, "Memo", ""), 0);
    EXPECT_EQ(Texts().back(), "end");
    EXPECT_EQ(Count(SIG_CD_FIELD), 0);
}

// A missing rich-text item is no error: rendering answers 0, carries on to the form's last text
// and keeps the field record in place.
TEST_F(RenderNoteTest, ARichTextFieldWithoutItsItemStays) {
    MemoForm();
    NOTEHANDLE doc = Document(false);
    Output();
    ASSERT_EQ(item->RenderNoteBackend(doc, NOTEHANDLE(NULLHANDLE), ""), 0);
    EXPECT_EQ(Count(SIG_CD_FIELD), 1);  // the rich-text field, unfilled
    EXPECT_EQ(Texts().back(), "end");
}

TEST_F(RenderNoteTest, BackgroundAndLinks) {
    NOTEHANDLE form = MemoForm();
    // The record starts at index 2, and only the 24 bytes from there go into $Info, so info[4] is
    // the record's third byte.
    Bytes info(2 + 24, 0);
    info[0] = 1;
    info[2] = BYTE(SIG_CD_DOCUMENT);
    // The length counts the whole record, header included, and has to match the size appended
    // below.
    info[3] = 24;
    info[4] = 5;          // palette index 5
    info[14] = 0xFF;  // no extended index
    info[15] = 0xFF;
    ASSERT_EQ(NSFItemAppend(form, 0, "$Info", 5, TYPE_COMPOSITE, info.data() + 2, DWORD(info.size() - 2)), 0);
    ASSERT_EQ(NSFItemAppend(form, 0, "$FormLinks", 10, TYPE_TEXT, "form link", 9), 0);
    NOTEHANDLE doc = Document();
    ASSERT_EQ(NSFItemAppend(doc, 0, "$Links", 6, TYPE_TEXT, "doc link", 8), 0);
    // The first output note has neither item, so it takes paper colour 5 and the form's links from
    // the form and $Links from the document. The second keeps its own colour 7 and its own link,
    // and because it has $Links already it gets no $FormLinks either.
    struct Case {
        const char* name;
        bool ownPaper, ownLinks;
        std::string paper;
        size_t links, formLinks;
    } cases[] = {
        {"nothing of its own", false, false, "5", 1, 1},
        {"own paper colour and links", true, true, "7", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Output();
        if (c.ownPaper) {
            NUMBER seven = 7;
            NSFItemAppend(note, 0, "$PaperColor", 11, TYPE_NUMBER, &seven, sizeof seven);
        }
        if (c.ownLinks) NSFItemAppend(note, 0, "$Links", 6, TYPE_TEXT, "own", 3);
        ASSERT_EQ(item->RenderNoteBackend(doc, form, ""), 0);
        char text[64] = {0};
        NSFItemConvertToText(note, "$PaperColor", text, sizeof text, ',');
        EXPECT_EQ(std::string(text), c.paper);
        EXPECT_EQ(ItemValues(note, "$Links").size(), c.links);
        EXPECT_EQ(ItemValues(note, "$FormLinks").size(), c.formLinks);
        // The count is 1 in both cases, so only the text shows that the link came from the
        // document.
        if (!c.ownLinks) {
            NSFItemConvertToText(note, "$Links", text, sizeof text, ',');
            EXPECT_EQ(std::string(text), "doc link");
        }
        item.reset();
        NSFNoteClose(note);
        note = NULLHANDLE;
    }
}

TEST_F(RenderNoteTest, PlatformRenderingIsNotAvailableAndLeavesABlankItem) {
    NOTEHANDLE form = MemoForm();
    NOTEHANDLE doc = Document();
    Output();
    // The property asks for the platform's own rendering, although this form and document render
    // without trouble otherwise. The failure has to be logged and leave the item connected but
    // empty, with no links copied to its note.
    EXPECT_EQ(item->RenderNoteBackend(doc, form, "NativeRender=Yes"), ERR_NOT_SUPPORTED);
    EXPECT_TRUE(log.contains("Failed to render note."));
    EXPECT_TRUE(Texts().empty());
    EXPECT_TRUE(item->is_connected);
    EXPECT_TRUE(ItemValues(note, "$Links").empty());
}

// The chunk's front: the form's body after the chunk, its fields filled
// from the note; the form given, else the note's own; always 0.
TEST_F(RenderNoteTest, AppendRenderedNoteAfterTheChunk) {
    RichText memo;
    memo.pardef({.id = 1}).pabref(1).text("Subject: ");
    Field(memo, "Subject", TYPE_TEXT);
    Design("Memo", "", memo);
    Design("Other", "", RichText().pardef({.id = 1}).pabref(1).text("Other form"));
    NOTEHANDLE doc = Document(false);
    struct Case {
        const char* form;
        std::vector<std::string> texts;
    } cases[] = {
        {nullptr, {"intro", "Subject: ", "Hello"}},
        {"", {"intro", "Subject: ", "Hello"}},
        {"Other", {"intro", "Other form"}},
        {"Missing", {"intro"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form ? c.form : "(null)");
        item.reset();
        // On the first pass there is no note to close yet.
        if (note) NSFNoteClose(note);
        note = NULLHANDLE;
        ASSERT_EQ(NSFNoteCreate(db, &note), 0);
        ASSERT_EQ(RichText().pardef({.id = 1}).pabref(1).text("intro").appendTo(note, "Rendered"), 0);
        item = std::make_unique<OrvekRTItem>(session.get());
        ASSERT_EQ(item->ConnectBackend(note, "Rendered", 0), 0);
        std::unique_ptr<OrvekRTChunk> chunk(item->DefineChunk("Everything"));
        EXPECT_EQ(chunk->AppendRenderedNote(doc, c.form, "ignored"), 0);
        // The chunk has to be back at its append position, and the session must hold no handle of
        // the source note once the call is over.
        EXPECT_EQ(chunk->append_at_end, DWORD(CHUNK_APPEND));
        EXPECT_EQ(session->internal->append_source_note, NOTEHANDLE(NULLHANDLE));
        EXPECT_EQ(Texts(), c.texts);
        EXPECT_EQ(Count(SIG_CD_FIELD), 0);
    }
}

}  // namespace
}  // namespace tolvo::test

namespace tolvo::test {
namespace {

// The request's own note rendered into a new item of its own: the values,
// and no field of the form registered in the note.
TEST_F(RenderNoteTest, AppendRenderedNoteIntoItsOwnNote) {
    RichText memo;
    memo.pardef({.id = 1}).pabref(1).text("Betreff: ");
    CDFIELD f{};
    f.DataType = TYPE_TEXT;
    f.FontID = Font();
    // Has to equal the byte length of the name passed to record: 7 for "Subject", then 4 for
    // "Body" when the same structure is used again.
    f.NameLength = 7;
    memo.record(SIG_CD_FIELD, _CDFIELD, &f, sizeof f, "Subject");
    // A rich-text field right after it, nothing between (as the sample memo form has them).
    f.DataType = TYPE_COMPOSITE;
    f.NameLength = 4;
    memo.record(SIG_CD_FIELD, _CDFIELD, &f, sizeof f, "Body");
    Design("Memo", "", memo);
    NOTEHANDLE doc = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db, &doc), 0);
    NSFItemSetText(doc, "Form", "Memo", MAXWORD);
    const std::string subject = "Grüße aus 東京";
    char stored[64];
    // The item stores LMBCS, not UTF-8, so the converted length is passed on and the expected text
    // below is built from the stored bytes.
    const WORD length = ConvertToLMBCS(nullptr, subject.c_str(), WORD(subject.size()), stored, sizeof stored, NLS_CS_UTF8);
    NSFItemSetText(doc, "Subject", stored, length);
    ASSERT_EQ(NSFNoteUpdate(doc, 0), 0);
    // Source and target are now the same note, so whatever rendering adds to its target would show
    // up among the document's own items.
    note = doc;
    item = std::make_unique<OrvekRTItem>(session.get());
    ASSERT_EQ(item->ConnectBackend(note, "Rendered", 1), 0);
    std::unique_ptr<OrvekRTChunk> chunk(item->DefineChunk("Everything"));
    EXPECT_EQ(chunk->AppendRenderedNote(note, nullptr, nullptr), 0);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"Betreff: ", std::string(stored, length)}));
    EXPECT_EQ(Count(SIG_CD_FIELD), 1);  // the rich-text field stays
    // The numbered names would be second copies of the form's fields, set up beside the document's
    // own items.
    for (const char* name : {"$Fields", "Subject1", "Body1"}) EXPECT_FALSE(NSFItemIsPresent(note, name, WORD(strlen(name)))) << name;
}

}  // namespace
}  // namespace tolvo::test
