// A document rendered through its form into an item of its own note (what
// JSON-RPC rtc.appendRenderedNote does): keyword fields list the document's
// chosen values whatever the field's list separator, and a saved rendering
// leaves no item behind for a field computed for display.
#include <vadav/formula.h>

#include "chunk/chunk.h"
#include "item/rtitem.h"
#include "records_fixture.h"
#include "rich_text_soundness.h"

namespace tolvo::test {
namespace {

constexpr WORD kKeywords = 0x0200, kCheckBox = 0x4000, kRadio = 0x8000, kEditable = 0x0002,
               kComputedForDisplay = 0x0100;

std::string Compiled(const char* formula) {
    DHANDLE h = NULLHANDLE;
    WORD length = 0, line = 0, column = 0, offset = 0, errorLength = 0;
    STATUS error = 0;
    EXPECT_EQ(NSFFormulaCompile(nullptr, 0, formula, WORD(strlen(formula)), &h, &length, &error, &line, &column,
                                &offset, &errorLength),
              0);
    std::string compiled(static_cast<const char*>(OSLockObject(h)), length);
    OSUnlockObject(h);
    OSMemFree(h);
    return compiled;
}

// A field group as the form holds it: BEGIN, extended field, field, END.
RichText& Field(RichText& rt, const std::string& name, WORD flags, WORD type, WORD delimiter,
                const std::string& keywords = "", const std::string& formula = "") {
    CDFIELD f{};
    f.Flags = flags;
    f.DataType = type;
    f.ListDelim = delimiter;
    f.FontID = Font();
    f.DVLength = WORD(formula.size());
    f.NameLength = WORD(name.size());
    f.TextValueLength = WORD(keywords.size());
    CDEXTFIELD e{};
    return rt.begin(SIG_CD_FIELD)
        .record(SIG_CD_EXT_FIELD, _CDEXTFIELD, &e, sizeof e)
        .record(SIG_CD_FIELD, _CDFIELD, &f, sizeof f, formula + name + keywords)
        .end(SIG_CD_FIELD);
}

class RenderedForm : public RecordsTest {
protected:
    void SetUp() override {
        RecordsTest::SetUp();
        OpenNote();
    }
    void Form(const RichText& body) {
        NOTEHANDLE form = NULLHANDLE;
        ASSERT_EQ(NSFNoteCreate(db, &form), 0);
        WORD formClass = NOTE_CLASS_FORM;
        NSFNoteSetInfo(form, _NOTE_CLASS, &formClass);
        NSFItemSetText(form, "$TITLE", "Memo", MAXWORD);
        NSFItemSetText(form, "$Flags", "", MAXWORD);
        ASSERT_EQ(body.appendTo(form, "$Body"), 0);
        ASSERT_EQ(NSFNoteUpdate(form, 0), 0);
        NSFNoteClose(form);
    }
    // The marks of each keyword list of the saved rendering, in order.
    std::vector<std::string> Marks() {
        std::vector<std::string> marks;
        const size_t fixed = ODSLength(_CDKEYWORD);
        for (const Bytes& value : Values("Rendered"))
            for (size_t at = 2; at + 2 <= value.size();) {
                WORD signature = 0, header = 0;
                DWORD length = 0;
                if (ODSReadRecordHeader(value.data() + at, DWORD(value.size() - at), &signature, &length, &header))
                    break;
                if (signature == SIG_CD_KEYWORD && length >= fixed) {
                    const WORD count = Word(value.data() + at + offsetof(CDKEYWORD, Keywords));
                    marks.emplace_back(reinterpret_cast<const char*>(value.data()) + at + fixed, count);
                }
                at += length + (length & 1);
            }
        return marks;
    }
    void Render() {
        OrvekRTItem rendered(session.get());
        ASSERT_EQ(rendered.ConnectBackend(note, "Rendered", 1), 0);
        std::unique_ptr<OrvekRTChunk> chunk(rendered.DefineChunk("Everything"));
        ASSERT_NE(chunk, nullptr);
        EXPECT_EQ(chunk->AppendRenderedNote(note, nullptr, nullptr), 0);
        ASSERT_EQ(rendered.Save(), 0);
    }
};

// A check-box field's chosen values are marked whatever separator the field
// shows its list with; a radio field's one value as well.
TEST_F(RenderedForm, ChosenKeywordsAreMarkedWhateverTheListSeparator) {
    const std::string choices = TextList({"Red|r", "Green|g", "Blue|b"});
    struct Case {
        const char* what;
        WORD flags;
        WORD delimiter;
        std::vector<std::string> value;
        const char* marks;
    } cases[] = {
        {"check box, shown with ;", kKeywords | kCheckBox | kEditable, 0x0000, {"r", "b"}, "101"},
        {"check box, shown with ,", kKeywords | kCheckBox | kEditable, 0x2000, {"r", "b"}, "101"},
        {"check box, shown with blanks", kKeywords | kCheckBox | kEditable, 0x1000, {"g", "b"}, "011"},
        {"check box, shown on new lines", kKeywords | kCheckBox | kEditable, 0x4000, {"r", "g", "b"}, "111"},
        {"radio", kKeywords | kRadio | kEditable, 0x0000, {"g"}, "010"},
        {"check box, nothing chosen", kKeywords | kCheckBox | kEditable, 0x0000, {"x"}, "000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RichText body;
        body.pardef({.id = 1}).pabref(1).text("Colour: ");
        Field(body, "Colour2", c.flags, TYPE_TEXT_LIST, c.delimiter, choices);
        body.para().text("end");
        Form(body);
        NSFItemDelete(note, "Rendered", 8);
        NSFItemSetText(note, "Form", "Memo", MAXWORD);
        NSFItemDelete(note, "Colour2", 7);
        for (const std::string& v : c.value)
            ASSERT_EQ(NSFItemAppendTextList(note, "Colour2", v.c_str(), WORD(v.size()), TRUE), 0);
        ASSERT_EQ(NSFNoteUpdate(note, 0), 0);
        Render();
        EXPECT_EQ(Marks(), std::vector<std::string>{c.marks});
        EXPECT_SOUND_RICH_TEXT(note, "Rendered");
    }
}

// Saving the rendering into the document's own note stores no item for a
// field computed for display; its value is shown all the same.
TEST_F(RenderedForm, AFieldComputedForDisplayLeavesNoItem) {
    RichText body;
    body.pardef({.id = 1}).pabref(1).text("Greeting: ");
    Field(body, "Greeting", kComputedForDisplay, TYPE_TEXT, 0, "", Compiled("\"Grüße aus \" + Town"));
    body.para().text("end");
    Form(body);
    NSFItemSetText(note, "Form", "Memo", MAXWORD);
    NSFItemSetText(note, "Town", "Köln", MAXWORD);
    ASSERT_EQ(NSFNoteUpdate(note, 0), 0);
    Render();
    EXPECT_FALSE(NSFItemIsPresent(note, "Greeting", 8));
    std::string shown;
    for (const Bytes& value : Values("Rendered")) shown.append(value.begin(), value.end());
    EXPECT_NE(shown.find("Grüße aus Köln"), std::string::npos);
    EXPECT_SOUND_NOTE(note);
}

}  // namespace
}  // namespace tolvo::test
