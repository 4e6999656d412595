// A form's fields rendered with a document's values (operation 88), and its
// rich-text fields switched to a browser editor (71) or from MIME to rich
// text (72), through the engine's one door.
#include "item_fixture.h"

#include <optional>

#include <vadav/cdrecords.h>
#include <vadav/formula.h>
#include <vadav/nls.h>

#include "session/lmbcs.h"

namespace tolvo::test {
namespace {

// Forms are built as rich text in memory, bound as the note's item, changed by one call and then
// compared record by record. For the rendering tests, Form turns a Group into records, and
// Rendered first saves a document holding the field's value, because the operation takes that
// document's handle. The editor tests start from EditorForm and also look at the session's message
// buffer and at items of the note itself. Tests that loop over cases end each pass with Reset, so
// that the next Bind starts without an open note.
constexpr WORD kRenderFields = 88, kToEditor = 71, kNotMime = 72;

// The description of one field that Form writes out. Left at its defaults it gives a bracketed
// text field "Color" with no choices, no extension record and no control.
struct Group {
    WORD flags = 0;
    WORD dataType = TYPE_TEXT;
    std::string name = "Color";
    std::string choices;  // the stored choices area
    // Left empty, no extension record is written at all; Ext(0) does write one, with both flag
    // words zero.
    std::optional<CDEXTFIELD> ext;
    WORD controlWidth = 0, controlHeight = 0;  // a CDEMBEDDEDCTL when the width is not 0
    bool bracketed = true;
};

CDEXTFIELD Ext(DWORD flags1, DWORD flags2 = 0) {
    CDEXTFIELD e{};
    e.Flags1 = flags1;
    e.Flags2 = flags2;
    return e;
}

// "Label: " then the group in a paragraph, and a closing paragraph.
RichText Form(const Group& g) {
    // Zeroed first, so that lengths not set below, such as that of the description, count as 0.
    CDFIELD f{};
    f.Flags = g.flags;
    f.DataType = g.dataType;
    f.FontID = Font(FONT_FACE_ROMAN, 12);
    // Name and choices follow the fixed part as one run of bytes with no separator, so these two
    // lengths alone say where one ends and the other starts. For "Color" the choices begin 5 bytes
    // in.
    f.NameLength = WORD(g.name.size());
    f.TextValueLength = WORD(g.choices.size());
    RichText rt;
    rt.pardef({.id = 1}).pabref(1).text("Label: ");
    if (g.bracketed) rt.begin(SIG_CD_FIELD);
    // The extension record goes before the field record it belongs to, and the control after it,
    // all within the same bracket pair.
    if (g.ext) rt.record(SIG_CD_EXT_FIELD, _CDEXTFIELD, &*g.ext, sizeof *g.ext);
    rt.record(SIG_CD_FIELD, _CDFIELD, &f, sizeof f, g.name + g.choices);
    if (g.controlWidth) {
        CDEMBEDDEDCTL c{};
        c.Width = g.controlWidth;
        c.Height = g.controlHeight;
        rt.record(SIG_CD_EMBEDDEDCTL, _CDEMBEDDEDCTL, &c, sizeof c);
    }
    if (g.bracketed) rt.end(SIG_CD_FIELD);
    rt.para().text("end");
    return rt;
}

class FieldOpsTest : public ChunkItemTest {
protected:
    // A saved document with one text item.
    NOTEHANDLE Document(const char* name, const std::string& value) {
        NOTEHANDLE doc = NULLHANDLE;
        EXPECT_EQ(NSFNoteCreate(db, &doc), 0);
        NSFItemSetText(doc, "Form", "Memo", MAXWORD);
        NSFItemSetText(doc, name, value.c_str(), WORD(value.size()));
        EXPECT_EQ(NSFNoteUpdate(doc, 0), 0);
        // The handle stays open, because the render call reads the document through it.
        notes.push_back(doc);
        return doc;
    }
    // Stores the value under the field's own name, binds the form, renders it and returns the
    // records that result. The status is checked with EXPECT, since ASSERT can't be used in a
    // function that returns a value; after a failure the caller still gets the records.
    std::vector<Rec> Rendered(const Group& g, const std::string& value) {
        NOTEHANDLE doc = Document(g.name.c_str(), value);
        Bind(Form(g));
        EXPECT_EQ(item->default_chunk->AlterRichText(kRenderFields, 2829, doc, 1, 0, nullptr, nullptr, nullptr,
                                                     nullptr),
                  0);
        return Records();
    }
    static int Count(const std::vector<Rec>& records, WORD signature) {
        int n = 0;
        for (const Rec& r : records) n += r.signature == signature;
        return n;
    }
    // The pointer goes into the caller's vector, so that vector must outlive it. With a temporary
    // it holds only to the end of the full expression. It is null when no record has the
    // signature.
    static const Rec* First(const std::vector<Rec>& records, WORD signature) {
        for (const Rec& r : records)
            if (r.signature == signature) return &r;
        return nullptr;
    }
    // The class and name an identity record holds.
    static std::pair<std::string, std::string> Identity(const Rec& r) {
        // The variable part holds the id, the class and the name in that order, each as long as
        // its length word says. With no id, the class "videda-field" takes the first 12 bytes and
        // the name starts right after them.
        const uint8_t* p = r.host.data();
        const WORD classLength = Word(p + offsetof(CDIDNAME, wClassLen));
        const WORD nameLength = Word(p + offsetof(CDIDNAME, wNameLen));
        const size_t at = sizeof(CDIDNAME) + Word(p + offsetof(CDIDNAME, wIdLength));
        return {std::string(p + at, p + at + classLength),
                std::string(p + at + classLength, p + at + classLength + nameLength)};
    }
    // Ends a case: the item is dropped while its note is still open, then the note is closed.
    // Clearing the handle keeps a second call from closing it again.
    void Reset() {
        item.reset();
        if (note) NSFNoteClose(note);
        note = NULLHANDLE;
    }
};

// The expected records come from the form builder, not from the item, so a change made anywhere
// between binding and reading back would show.
TEST_F(FieldOpsTest, RichTextAndMimeFieldsAreWrittenOnUnchanged) {
    for (WORD type : {WORD(TYPE_COMPOSITE), WORD(TYPE_MIME_PART)}) {
        for (bool bracketed : {true, false}) {
            SCOPED_TRACE(testing::Message() << type << (bracketed ? " bracketed" : " bare"));
            Group g;
            g.dataType = type;
            g.name = "Body";
            g.ext = Ext(0);
            g.bracketed = bracketed;
            const std::vector<Bytes> before = Form(g).hostRecords();
            const std::vector<Rec> after = Rendered(g, "x");
            // The loop below indexes both vectors by the first one's size, so unequal sizes must
            // end the test here.
            ASSERT_EQ(after.size(), before.size());
            for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i].host, before[i]) << i;
            Reset();
        }
    }
}

// The field's two records must give way to one keyword record, followed directly by a bracketed,
// empty text run with the identity.
TEST_F(FieldOpsTest, KeywordFieldsBecomeKeywordRecordsWithTheValueSelected) {
    struct Case {
        const char* name;
        WORD flags;
        DWORD ext1;
        std::vector<std::string> choices;
        std::string value;
        // One character for each choice in stored order, '1' where it is selected. The value "b"
        // equals the alias in "Blue|b", the second of two entries, hence "01".
        std::string selection;
        WORD keywordFlags;
    } cases[] = {
        // Check boxes in a single frame, two columns.
        {"check boxes", 0x4200, 0x10000000 | (1u << 25), {"Red|r", "Blue|b"}, "b", "01", 0x0010 | 0x0002},
        // The element after ", " begins with the blank: only "a" is selected.
        {"comma and blank", 0x4200, 0x20000000, {"A|a", "B|b"}, "a, b", "10", 0x0020},
        // Radio buttons without a frame; aliases only where a bar is.
        {"radio buttons", 0x8200, 0x20000000, {"one", "two"}, "two", "01", 0x0001 | 0x0020},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Group g;
        g.flags = c.flags;
        g.choices = TextList(c.choices);
        g.ext = Ext(c.ext1);
        const std::vector<Rec> out = Rendered(g, c.value);
        EXPECT_EQ(Count(out, SIG_CD_FIELD), 0);
        EXPECT_EQ(Count(out, SIG_CD_EXT_FIELD), 0);
        const Rec* keyword = First(out, SIG_CD_KEYWORD);
        ASSERT_NE(keyword, nullptr);
        const uint8_t* p = keyword->host.data();
        EXPECT_EQ(Word(p + offsetof(CDKEYWORD, Keywords)), c.choices.size());
        EXPECT_EQ(Word(p + offsetof(CDKEYWORD, Flags)), c.keywordFlags);
        EXPECT_EQ(Dword(p + offsetof(CDKEYWORD, FontID)), Font(FONT_FACE_ROMAN, 12));
        // The selection follows the fixed part directly and has no length of its own here; the
        // number of choices gives it.
        EXPECT_EQ(std::string(p + sizeof(CDKEYWORD), p + sizeof(CDKEYWORD) + c.choices.size()), c.selection);
        // The value text is empty after a keyword record; the identity names the field.
        const Rec* idname = First(out, SIG_CD_IDNAME);
        ASSERT_NE(idname, nullptr);
        EXPECT_EQ(Identity(*idname), std::make_pair(std::string("videda-field"), g.name));
        // The search needs no bound: the assertion on the keyword record above has already shown
        // that there is one.
        size_t k = 0;
        while (out[k].signature != SIG_CD_KEYWORD) ++k;
        // Four records after the keyword are read by index below.
        ASSERT_LT(k + 4, out.size());
        EXPECT_EQ(out[k + 1].signature, SIG_CD_BEGIN);
        EXPECT_EQ(out[k + 2].signature, SIG_CD_TEXT);
        // Eight bytes are the fixed part of a text record, signature, length and font, so no
        // characters follow.
        EXPECT_EQ(out[k + 2].host.size(), 8u);
        EXPECT_EQ(out[k + 3].signature, SIG_CD_IDNAME);
        EXPECT_EQ(out[k + 4].signature, SIG_CD_END);
        Reset();
    }
}

TEST_F(FieldOpsTest, BoxesGetAPlaceholderAndControlOfTheirKind) {
    struct Case {
        const char* name;
        DWORD ext1;
        WORD width, height;
        // Without a control the box is expected at 1440 by 420. With one of 2000 by 500 the width
        // is taken over and the height grows by 60, to 560.
        WORD placeholderWidth, placeholderHeight, kind;
    } cases[] = {
        {"combo box without control", 0x40000000, 0, 0, 1440, 420, 1},
        {"list box with control", 0x80000000, 2000, 500, 2000, 560, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Group g;
        g.flags = 0x0200;
        g.choices = TextList({"a", "b"});
        g.ext = Ext(c.ext1);
        g.controlWidth = c.width;
        g.controlHeight = c.height;
        const std::vector<Rec> out = Rendered(g, "b");
        const Rec* begin = First(out, SIG_CD_V4HOTSPOTBEGIN);
        ASSERT_NE(begin, nullptr);
        EXPECT_EQ(Word(begin->host.data() + offsetof(CDHOTSPOTBEGIN, Type)), 28);
        const Rec* placeholder = First(out, SIG_CD_PLACEHOLDER);
        ASSERT_NE(placeholder, nullptr);
        // The placeholder is read by byte offset from the start of the record, header included: a
        // double word at 8, the width at 12 and the height at 14.
        EXPECT_EQ(Dword(placeholder->host.data() + 8), 0x440Au);
        EXPECT_EQ(Word(placeholder->host.data() + 12), c.placeholderWidth);
        EXPECT_EQ(Word(placeholder->host.data() + 14), c.placeholderHeight);
        // The form's control record is replaced by the box's own.
        ASSERT_EQ(Count(out, SIG_CD_EMBEDDEDCTL), 1);
        // Offset 16 of the control record tells the boxes apart: 1 for the combo box, 2 for the
        // list box.
        EXPECT_EQ(Word(First(out, SIG_CD_EMBEDDEDCTL)->host.data() + 16), c.kind);
        EXPECT_EQ(Count(out, SIG_CD_KEYWORD), 1);
        EXPECT_EQ(Count(out, SIG_CD_V4HOTSPOTEND), 1);
        Reset();
    }
}

// The width of 900 is kept in each case, but the height can shrink by 60: 400 becomes 340 for the
// colour control and 500 becomes 440 for the text control. A colour control of 360 keeps its
// height.
TEST_F(FieldOpsTest, ControlsCarryTheirSizeInTheHotspot) {
    struct Case {
        const char* name;
        DWORD ext2;
        WORD height;
        WORD expectedHeight, kind;  // control kinds: 7 colour, 6 text
    } cases[] = {
        {"colour, tall control", 0x00100000, 400, 340, 7},
        {"colour, 360", 0x00100000, 360, 360, 7},
        {"text control", 0, 500, 440, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Group g;
        // The first flag word is zero, so the second alone chooses the kind: 0x00100000 gives 7,
        // and zero gives 6.
        g.ext = Ext(0, c.ext2);
        g.controlWidth = 900;
        g.controlHeight = c.height;
        const std::vector<Rec> out = Rendered(g, "v");
        const Rec* placeholder = First(out, SIG_CD_PLACEHOLDER);
        ASSERT_NE(placeholder, nullptr);
        EXPECT_EQ(Word(placeholder->host.data() + 12), 900);
        EXPECT_EQ(Word(placeholder->host.data() + 14), c.expectedHeight);
        ASSERT_EQ(Count(out, SIG_CD_EMBEDDEDCTL), 1);  // the form's own is not written again
        EXPECT_EQ(Word(First(out, SIG_CD_EMBEDDEDCTL)->host.data() + 16), c.kind);
        EXPECT_EQ(Count(out, SIG_CD_IDNAME), 1);
        Reset();
    }
}

TEST_F(FieldOpsTest, ValuesAreWrittenAsTextInTheFieldsFont) {
    char stored[32];
    const WORD length = ConvertToLMBCS(nullptr, "Caf\xC3\xA9", 4, stored, sizeof stored, NLS_CS_UTF8);
    struct Case {
        const char* name;
        WORD dataType;
        std::string expected;
    } cases[] = {
        {"text as stored: the page converts it", TYPE_TEXT, std::string(stored, length)},
        {"other type as it is", TYPE_NUMBER, std::string(stored, length)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Group g;
        g.dataType = c.dataType;
        g.name = "Title";
        g.bracketed = false;
        g.ext = Ext(0);  // an unbracketed group is rendered once
        const std::vector<Rec> out = Rendered(g, std::string(stored, length));
        const int at = FindText(out, c.expected);
        // A negative index means that the text was not found, so this must come before it is used
        // as a subscript.
        ASSERT_GE(at, 0);
        EXPECT_EQ(Dword(out[at].host.data() + offsetof(CDTEXT, FontID)), Font(FONT_FACE_ROMAN, 12));
        // The identity is written even though the value is plain text and the group had no
        // brackets.
        EXPECT_EQ(Count(out, SIG_CD_IDNAME), 1);
        EXPECT_EQ(Count(out, SIG_CD_FIELD), 0);
        EXPECT_EQ(Count(out, SIG_CD_EXT_FIELD), 0);
        // The form's closing paragraph must survive, which shows that rendering the field did not
        // swallow what follows it.
        EXPECT_GE(FindText(out, "end"), 0);
        Reset();
    }
}

TEST_F(FieldOpsTest, AFieldRightAfterASectionBarStaysAsItIs) {
    Group g;
    g.ext = Ext(0);
    RichText form;
    // Built by hand, because Form puts the field straight after its label. The bar is only an
    // empty bracket pair, and its end alone before the field is enough for the rule.
    form.pardef({.id = 1}).pabref(1).text("Label: ").begin(SIG_CD_BAR).end(SIG_CD_BAR);
    CDFIELD f{};
    f.DataType = TYPE_TEXT;
    // The length of "Color", which is appended below.
    f.NameLength = 5;
    form.begin(SIG_CD_FIELD).record(SIG_CD_EXT_FIELD, _CDEXTFIELD, &*g.ext, sizeof *g.ext);
    form.record(SIG_CD_FIELD, _CDFIELD, &f, sizeof f, std::string("Color")).end(SIG_CD_FIELD);
    form.para().text("end");
    NOTEHANDLE doc = Document("Color", "red");
    Bind(form);
    const std::vector<Bytes> before = form.hostRecords();
    ASSERT_EQ(item->default_chunk->AlterRichText(kRenderFields, 2829, doc, 1, 0, nullptr, nullptr, nullptr, nullptr),
              0);
    const std::vector<Rec> after = Records();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i].host, before[i]) << i;
}

TEST_F(FieldOpsTest, AChoicesFormulaThatFailsWritesNoKeywordRecord) {
    Group g;
    g.flags = 0x4200;
    g.ext = Ext(0);
    // The length 4 must be given: built from the pointer alone, the string would end at its first
    // zero byte and the field would have no choices area.
    g.choices = std::string("\0\0\x01\x02", 4);  // no stored entries: a (broken) compiled formula follows
    const std::vector<Rec> out = Rendered(g, "a");
    EXPECT_EQ(Count(out, SIG_CD_KEYWORD), 0);
    // The failure costs only the keyword record. The operation still returns 0, removes the field
    // record and writes the identity.
    EXPECT_EQ(Count(out, SIG_CD_IDNAME), 1);
    EXPECT_EQ(Count(out, SIG_CD_FIELD), 0);
}

// ---- operations 71 and 72 ----

RichText EditorForm(DWORD ext2, const char* name = "Body", WORD dataType = TYPE_COMPOSITE) {
    CDFIELD f{};
    f.DataType = dataType;
    f.NameLength = WORD(strlen(name));
    // The description "desc" sits right behind the name, so a rename to a longer name has to move
    // it.
    f.DescLength = 4;
    CDEXTFIELD e = Ext(0, ext2);
    RichText rt;
    rt.pardef({.id = 1}).pabref(1).text("x");
    rt.begin(SIG_CD_FIELD).record(SIG_CD_EXT_FIELD, _CDEXTFIELD, &e, sizeof e);
    rt.record(SIG_CD_FIELD, _CDFIELD, &f, sizeof f, std::string(name) + "desc").end(SIG_CD_FIELD);
    return rt;
}

// Reads as many bytes as the record's length says, so a zero byte counted in the name is returned
// with it.
std::string FieldNameOf(const Rec& r) {
    const WORD n = Word(r.host.data() + offsetof(CDFIELD, NameLength));
    return std::string(r.host.begin() + sizeof(CDFIELD), r.host.begin() + sizeof(CDFIELD) + n);
}

TEST_F(FieldOpsTest, SwitchingOnRenamesTheFieldAndSetsUpTheEditor) {
    // Both bits are set beforehand so that the test can see them go: the second flag word is 0
    // afterwards.
    Bind(EditorForm(0x00010000 | 0x40));
    ASSERT_EQ(item->default_chunk->AlterRichText(kToEditor, 1, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_STREQ(session->message_buffer, "Body_EF");
    const std::vector<Rec> out = Records();
    const Rec* field = First(out, SIG_CD_FIELD);
    ASSERT_NE(field, nullptr);
    // The stored name counts its closing zero: seven letters and the zero make 8. The message
    // buffer check above compares as a C string and can't see that byte.
    EXPECT_EQ(FieldNameOf(*field), std::string("Body_EF\0", 8));
    // The description started 4 bytes after the fixed part, behind "Body", and must now start 8
    // bytes after it.
    const size_t tail = sizeof(CDFIELD) + 8;
    EXPECT_EQ(std::string(field->host.begin() + tail, field->host.begin() + tail + 4), "desc");
    EXPECT_EQ(Dword(First(out, SIG_CD_EXT_FIELD)->host.data() + offsetof(CDEXTFIELD, Flags2)), 0u);
    const std::vector<Bytes> fields = ItemValues(note, "$Fields");
    ASSERT_EQ(fields.size(), 1u);
    // The field list has to carry the new name too, again with its zero byte.
    EXPECT_NE(std::string(fields[0].begin(), fields[0].end()).find(std::string("Body_EF\0", 8)), std::string::npos);
    EXPECT_EQ(ItemValues(note, "$HTMLCode").size(), 1u);
    EXPECT_EQ(ItemValues(note, "$HTMLHeadTag").size(), 1u);
}

TEST_F(FieldOpsTest, SwitchingOffKeepsTheNameAndFlagsButSetsUpTheEditor) {
    Bind(EditorForm(0x00010000 | 0x40));
    // Only the first number differs from switching on: 0 here, 1 there.
    ASSERT_EQ(item->default_chunk->AlterRichText(kToEditor, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_STREQ(session->message_buffer, "Body");
    const std::vector<Rec> out = Records();
    EXPECT_EQ(FieldNameOf(*First(out, SIG_CD_FIELD)), "Body");
    EXPECT_EQ(Dword(First(out, SIG_CD_EXT_FIELD)->host.data() + offsetof(CDEXTFIELD, Flags2)), 0x00010040u);
    EXPECT_EQ(ItemValues(note, "$HTMLCode").size(), 1u);
    // No new name was given, so no field list is written.
    EXPECT_TRUE(ItemValues(note, "$Fields").empty());
}

TEST_F(FieldOpsTest, AFieldWithoutTheFlagIsLeftAlone) {
    Bind(EditorForm(0));
    const std::vector<Rec> before = Records();
    // With nothing to switch, the call still returns 0; it is not an error.
    ASSERT_EQ(item->default_chunk->AlterRichText(kToEditor, 1, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(FieldNameOf(*First(Records(), SIG_CD_FIELD)), "Body");
    EXPECT_TRUE(ItemValues(note, "$HTMLCode").empty());
}

// The editor's script puts the field name between single quotes, so the quote in "Bo'dy" would end
// that literal early. The refusal applies to switching off as well, since that also sets up the
// editor.
TEST_F(FieldOpsTest, AFieldNameThatIsNotAScriptNameIsRefused) {
    Bind(EditorForm(0x00010000, "Bo'dy"));
    const std::vector<Rec> before = Records();
    EXPECT_EQ(item->default_chunk->AlterRichText(kToEditor, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr),
              kNotFound);
    // Neither item may be left behind by the refused call, and the records must be the same as
    // before.
    EXPECT_TRUE(ItemValues(note, "$HTMLCode").empty());
    EXPECT_TRUE(ItemValues(note, "$HTMLHeadTag").empty());
    const std::vector<Rec> after = Records();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i].host, before[i].host);
}

// "BODY" finds "Body", but the prefix "Bod" does not. A text field keeps its type even when its
// name matches.
TEST_F(FieldOpsTest, NotSaveAsMimeMatchesTheNameInAnyCaseAndOnlyMimeFields) {
    struct Case {
        const char* field;
        WORD type;
        const char* asked;
        WORD expected;
    } cases[] = {
        {"Body", TYPE_MIME_PART, "BODY", TYPE_COMPOSITE},
        {"Body", TYPE_TEXT, "Body", TYPE_TEXT},
        {"Body", TYPE_MIME_PART, "Bod", TYPE_MIME_PART},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        Bind(EditorForm(0, c.field, c.type));
        // The name's length travels in the first number, beside the pointer. A name that matches
        // nothing still gives 0.
        ASSERT_EQ(item->default_chunk->AlterRichText(kNotMime, strlen(c.asked), 0, 0, 0, c.asked, nullptr, nullptr,
                                                     nullptr),
                  0);
        EXPECT_EQ(Word(First(Records(), SIG_CD_FIELD)->host.data() + offsetof(CDFIELD, DataType)), c.expected);
        Reset();
    }
}

TEST_F(FieldOpsTest, TheEditorsCodeIsSixRecordsBehindTheTypeWord) {
    Bind(RichText().text("x"));
    // The length 8 includes the zero byte after the name, just as the renamed field stores it.
    ASSERT_EQ(item->SetupAlternateEditor("CKeditor", "Body_EF\0", 8, nullptr), 0);
    const std::vector<Bytes> values = ItemValues(note, "$HTMLCode");
    ASSERT_EQ(values.size(), 1u);
    const Bytes& v = values[0];
    ASSERT_GE(v.size(), 2u);
    EXPECT_EQ(Word(v.data()), TYPE_COMPOSITE);
    std::vector<WORD> signatures;
    size_t at = 2;
    // Four bytes must be left, as the signature and the length word are both read before moving
    // on.
    while (at + 4 <= v.size()) {
        signatures.push_back(Word(v.data() + at));
        const WORD length = Word(v.data() + at + 2);
        // The length includes this 4-byte header; a length of 0 would keep the walk on the same
        // record for ever.
        ASSERT_GE(length, 4);
        // Records start on even offsets, so one of 27 bytes takes up 28.
        at += length + (length & 1);
    }
    // The last record must end exactly where the value does, with no bytes left over.
    EXPECT_EQ(at, v.size());
    EXPECT_EQ(signatures, (std::vector<WORD>{SIG_CD_EVENT, SIG_CD_BLOBPART, SIG_CD_EVENT, SIG_CD_BLOBPART, 0xFF5F,
                                             0xFF5F}));
    // The load script lost its odd last character; the submit script's line break is a zero byte.
    const std::string text(v.begin(), v.end());
    EXPECT_NE(text.find("doLoadAlternateEditor() ; "), std::string::npos);
    // The explicit length 14 makes the final zero byte part of the search.
    EXPECT_NE(text.find(std::string("doSubmit() ; \0", 14)), std::string::npos);
    char formula[4096] = {0};
    ASSERT_GT(item->GetFormulaItem("$HTMLHeadTag", formula, sizeof formula), 0);
    // The quote follows the name at once: the zero byte counted in the length passed in must not
    // reach the script.
    EXPECT_NE(std::string(formula).find("new CKeditor( 'Body_EF' )"), std::string::npos) << formula;
    // This set is named when the last argument is null.
    EXPECT_NE(std::string(formula).find("VornquillDefault"), std::string::npos);
    EXPECT_EQ(item->SetupAlternateEditor("CKeditor", "Body", 4, "Bad set"), kNotFound);
}

}  // namespace
}  // namespace tolvo::test
