// Field set-up and field writing: the records the type, kind and property
// keys give; the name registered in the note under a free one; the
// VidedaScript source item; the JavaScript event records; and texts too long
// for their buffers refused before anything is written.
#include <cstring>
#include <string>
#include <vector>

#include "records/fields.h"
#include "sink_fixture.h"

using namespace tolvo::test;

namespace {

// Takes the length explicitly, so zero bytes within the range are kept and compared.
std::string Str(const BYTE* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// SetupFieldData fills the record slots and GenerateField writes them out. Both work on the memory
// of buffers through chunkData, so the tests can look at a record's raw bytes between the two
// calls.
class Fields : public SinkTest {
protected:
    void SetUp() override {
        SinkTest::SetUp();
        // Sized before the slot pointers are taken below, because assign can move a buffer's
        // storage.
        for (auto& buffer : buffers) buffer.assign(FIELD_RECORD_SIZE, 0);
        for (int i = 0; i < FIELD_RECORD_SLOTS; ++i) chunkData.field_records[i] = buffers[i].data();
        OpenNote();
    }
    // A new output, new empty records and a new note in the same database.
    void Fresh() {
        // The old output body is released while the context still refers to the old output; after
        // the reset below, the session, item name and item have to be filled in again before
        // CreateBodyItem can use them.
        DeleteBodyContext(session.get(), item->internal->output_body);
        item->internal->output_body = nullptr;
        *ctx = cd_generation_context{};
        ctx->output.session = session.get();
        ctx->output.item_name = "Body";
        ctx->item = item.get();
        ASSERT_EQ(CreateBodyItem(ctx), 0);
        // Cleared in place, which keeps the storage, so pointers into the buffers stay good.
        for (auto& buffer : buffers) std::fill(buffer.begin(), buffer.end(), 0);
        for (int i = 0; i < FIELD_RECORD_SLOTS; ++i) chunkData.field_records[i] = buffers[i].data();
        chunkData.event_count = 0;
        NSFNoteClose(note);
        ASSERT_EQ(NSFNoteCreate(db, &note), 0);
        // The item must follow to the new note, since the handle it held has just been closed.
        item->note_handle = note;
    }
    BYTE* Field() { return buffers[FIELD_SLOT_FIELD].data(); }
    BYTE* Ext() { return buffers[FIELD_SLOT_EXTFIELD].data(); }
    BYTE* Ext2() { return buffers[FIELD_SLOT_EXT2FIELD].data(); }
    BYTE* Control() { return buffers[FIELD_SLOT_EMBEDDEDCTL].data(); }
    // Runs SetupFieldData with no formulas, no help text and the given keys. The status is
    // returned unchecked so that a caller can assert it with its own message.
    STATUS Setup(const char* name, const char* type, const char* kind, const char* props,
                 const char* choices = nullptr, DWORD create = 1) {
        return SetupFieldData(create, session.get(), name, type, kind, nullptr, 0, nullptr, 0, nullptr, 0,
                              nullptr, choices, 0, nullptr, props, 0, 1, &chunkData);
    }
    // Reads the name back from the record, so after GenerateField it shows the name as registered,
    // which may differ from the one given to Setup.
    std::string FieldName() {
        const BYTE* f = Field();
        size_t at = CDFIELD_FIELD_NAME_AT();
        return Str(f + at, Word(f + 32));
    }
    // The name follows the fixed part and three variable parts whose lengths are the words at 24,
    // 26 and 30. With no formulas all three are 0 and the name starts at CDFIELD_FIXED; a compiled
    // default value, counted at 24, pushes it back by its length.
    size_t CDFIELD_FIELD_NAME_AT() {
        const BYTE* f = Field();
        return CDFIELD_FIXED + Word(f + 24) + Word(f + 26) + Word(f + 30);
    }
    // Makes FIELD_RECORD_SLOTS empty buffers, one per slot; SetUp gives them their size.
    std::vector<Bytes> buffers{FIELD_RECORD_SLOTS};
};

TEST_F(Fields, TypesAndKinds) {
    const struct {
        const char* type;
        const char* kind;
        const char* props;
        // Expected words at offsets 6, 8 and 4. Multiple=Yes sets the low bit of the type (0x0300
        // becomes 0x0301) and gives a delimiter, while a checkbox is a list by itself and has
        // delimiter 0. Against the plain editable 0x008A, a radio button adds 0x8200, a checkbox
        // 0x4200, names 0x0004 and a password 0x2000.
        WORD dataType, listDelim, flags;
    } cases[] = {
        {"Number", "Editable", "Multiple=Yes", 0x0301, 0x3006, 0x008A},
        {"Number", "Computed for display", "", 0x0300, 0, 0x0100},
        {"Text", "Computed", "", 0x0500, 0, 0x0188},
        {"Text", "Computed when composed", "", 0x0500, 0, 0x0080},
        {"Rich text", "Editable", "", 0x0001, 0, 0x008A},
        {"Radio button", "Editable", "", 0x0500, 0, 0x828A},
        {"Checkbox", "Editable", "", 0x0501, 0, 0x428A},
        {"Names", "Editable", "", 0x0500, 0, 0x008E},
        {"Password", "Editable", "", 0x0500, 0, 0x208A},
        {"Date/Time", "Editable", "Multiple=Yes", 0x0401, 0x3006, 0x008A},
        {"Formula", "Editable", "", 0x0600, 0, 0x008A},
    };
    for (const auto& c : cases) {
        // Cleared between cases so that a value left by the case before cannot satisfy a check.
        for (auto& buffer : buffers) std::fill(buffer.begin(), buffer.end(), 0);
        ASSERT_EQ(Setup("f", c.type, c.kind, c.props), 0) << c.type << "/" << c.kind;
        EXPECT_EQ(Word(Field() + 6), c.dataType) << c.type << "/" << c.kind;
        EXPECT_EQ(Word(Field() + 8), c.listDelim) << c.type << "/" << c.kind;
        EXPECT_EQ(Word(Field() + 4), c.flags) << c.type << "/" << c.kind;
        EXPECT_EQ(Word(Field()), SIG_CD_FIELD);
        // The fixed part plus the one letter of the name "f"; no other variable part is present.
        EXPECT_EQ(Word(Field() + 2), CDFIELD_FIXED + 1);
        EXPECT_EQ(Word(Ext2() + 2), CDEXT2FIELD_FIXED);
        EXPECT_EQ(Dword(Ext2() + 40), 840u);
    }
}

TEST_F(Fields, ChoicesAndKeywordLayout) {
    ASSERT_EQ(Setup("Colour", "Dialog list", "Editable", "KeywordBorder=None", "Red,Green,Blue"), 0);
    const BYTE* f = Field();
    EXPECT_EQ(Word(f + 36), 20);  // (3 + 1) x 2 + 12
    // With no formulas, the list comes after the six letters of "Colour" and the part whose length
    // is the word at 34.
    size_t at = CDFIELD_FIXED + 6 + Word(f + 34);
    EXPECT_EQ(Word(f + at), 3);
    EXPECT_EQ(Word(f + at + 2), 3);
    // The texts stand after the count and three lengths, four words or 8 bytes, and run together
    // without separators: 3 + 5 + 4 = 12 characters.
    EXPECT_EQ(Str(f + at + 8, 12), "RedGreenBlue");
    EXPECT_EQ(Dword(Ext() + 4), (2u << 25) | 0x20000000u);
    // The list ends at the first empty choice: "a" is kept and "b" is not. The size is then (1 +
    // 1) x 2 + 1 = 5.
    ASSERT_EQ(Setup("Colour", "Dialog list", "Editable", "", "a,,b"), 0);
    EXPECT_EQ(Word(Field() + CDFIELD_FIXED + 6), 1);
    EXPECT_EQ(Word(Field() + 36), 2 * 2 + 1);
}

TEST_F(Fields, ControlSizesAndDateFormats) {
    const struct {
        const char* props;
        // A width with a percent sign or a large bare number is a percentage, with flag 0x20. A
        // bare 3 is taken as inches, 3 x 1440 = 4320 twips; a bare 20 is 20 percent, but with
        // Unit=INCH it is 20 x 1440 = 28800. A width of 1% comes out as 100 percent.
        WORD sizeFlags, width, percent;
    } cases[] = {
        {"OSStyle=Native Width=50%", 0x20, 0, 50},  {"OSStyle=Native Width=3", 0, 4320, 0},
        {"OSStyle=Native Width=20", 0x20, 0, 20},   {"OSStyle=Native Width=20 Unit=INCH", 0, 28800, 0},
        {"OSStyle=Native Width=1% ", 0x20, 0, 100},
    };
    for (const auto& c : cases) {
        for (auto& buffer : buffers) std::fill(buffer.begin(), buffer.end(), 0);
        ASSERT_EQ(Setup("f", "Text", "Editable", c.props), 0) << c.props;
        EXPECT_EQ(Word(Control()), SIG_CD_EMBEDDEDCTL) << c.props;
        EXPECT_EQ(Word(Control() + 8), c.sizeFlags) << c.props;
        EXPECT_EQ(Word(Control() + 10), c.width) << c.props;
        EXPECT_EQ(Word(Control() + 22), c.percent) << c.props;
        EXPECT_EQ(Dword(Ext() + 8) & 0x80, 0x80u) << c.props;
    }
    for (auto& buffer : buffers) std::fill(buffer.begin(), buffer.end(), 0);
    ASSERT_EQ(Setup("d", "Date", "Editable", "DTMonthFormat=MMM DateFormat=yyMMDD TimeZone=always"), 0);
    EXPECT_EQ(Ext2()[66], 3);
    EXPECT_EQ(Ext2()[65], 0);
    EXPECT_EQ(Dword(Ext2() + 52), 1u);
    EXPECT_EQ(Field()[14], 1);
    EXPECT_EQ(Field()[16], 0);  // "ALWAYS" is compared exactly
}

TEST_F(Fields, FormulasAreCompiledInPlace) {
    // The formula is given with its length, 5 characters. The compiled bytes go between the fixed
    // part and the name, so reading the name back correctly also proves the length kept at 24.
    ASSERT_EQ(SetupFieldData(1, session.get(), "Total", "Number", "Computed", "1 + 2", 5, nullptr, 0, nullptr,
                             0, nullptr, nullptr, 0, "The total", "", 0, 0, &chunkData),
              0);
    EXPECT_GT(Word(Field() + 24), 0);
    EXPECT_EQ(FieldName(), "Total");
    // The description starts right after the five letters of "Total" and is 9 characters long.
    EXPECT_EQ(Str(Field() + CDFIELD_FIELD_NAME_AT() + 5, 9), "The total");
    // A formula that breaks off after the plus sign does not compile, and the failure comes back
    // as the status of the whole set-up.
    EXPECT_NE(SetupFieldData(1, session.get(), "x", "Number", "Computed", "1 +", 3, nullptr, 0, nullptr, 0,
                             nullptr, nullptr, 0, nullptr, "", 0, 0, &chunkData),
              0);
}

TEST_F(Fields, NamesRegisteredUnderAFreeOne) {
    const struct {
        const char* taken;
        const char* name;
        const char* mode;
        const char* written;
        // How many items of the written name the note holds afterwards. Add and Copy leave one
        // under the new name, Raw keeps the name and puts a second item beside the taken one, and
        // Modify adds none. A name ending in a digit gets an underscore before its number, so
        // "Total1" becomes "Total1_1" but "Amount" becomes "Amount1".
        size_t placeholders;
    } cases[] = {
        {"Total1", "Total1", "Add", "Total1_1", 1},
        {"Amount", "Amount", "Copy", "Amount1", 1},
        {"Raw", "Raw", "Raw", "Raw", 2},
        {nullptr, "Fresh", "Add", "Fresh", 1},
        {"Same", "Same", "Modify", "Same", 1},
    };
    for (const auto& c : cases) {
        Fresh();
        if (c.taken) {
            ASSERT_EQ(NSFItemAppend(note, ITEM_PLACEHOLDER, c.taken, (WORD)strlen(c.taken), 0, nullptr, 0),
                      0);
        }
        // Set-up comes first, because GenerateField works on the filled records and rewrites the
        // name inside them.
        ASSERT_EQ(Setup(c.name, "Text", "Editable", ""), 0);
        ASSERT_EQ(GenerateField(nullptr, nullptr, 1, c.mode, info.get()), 0) << c.name;
        EXPECT_EQ(FieldName(), c.written) << c.name;
        EXPECT_EQ(ItemValues(note, c.written).size(), c.placeholders) << c.name;
        char list[256] = {0};
        // The status is not checked: in the Modify case the note has no "$Fields", and the zeroed
        // buffer then reads as the expected empty text.
        NSFItemConvertToText(note, "$Fields", list, sizeof list, ',');
        EXPECT_EQ(std::string(list), strcmp(c.mode, "Modify") ? c.written : "") << c.name;
    }
    Fresh();
    // With the plain name and the first numbered one both taken, the count goes on to 2.
    ASSERT_EQ(NSFItemAppend(note, 0, "Total1_1", 8, 0, nullptr, 0), 0);
    ASSERT_EQ(NSFItemAppend(note, 0, "Total1", 6, 0, nullptr, 0), 0);
    ASSERT_EQ(Setup("Total1", "Text", "Editable", ""), 0);
    ASSERT_EQ(GenerateField(nullptr, nullptr, 0, "Add", info.get()), 0);
    EXPECT_EQ(FieldName(), "Total1_2");
    // A name of 70 characters: cut to 63, then numbered.
    Fresh();
    std::string longName(70, 'n');
    std::string cut(63, 'n');
    // The item carries the cut name, not the long one: the clash exists only if the cut comes
    // before the search for a free name.
    ASSERT_EQ(NSFItemAppend(note, 0, cut.c_str(), 63, 0, nullptr, 0), 0);
    ASSERT_EQ(Setup(longName.c_str(), "Text", "Editable", ""), 0);
    ASSERT_EQ(GenerateField(nullptr, nullptr, 0, "Add", info.get()), 0);
    // The cut name ends in a letter, so the number follows without an underscore and the result is
    // 64 characters long.
    EXPECT_EQ(FieldName(), cut + "1");
}

TEST_F(Fields, RecordsAndJavaScriptEvents) {
    ASSERT_EQ(Setup("f", "Text", "Editable", "OSStyle=Native FieldHTMLClass=x"), 0);
    // A known JavaScript event, an unknown one and a VidedaScript one. The first gives records in
    // the body, the second gives none, and the third goes to the source item "$$f".
    const char* slots[] = {"Javascript:onclick=alert(1)", "Javascript:onNothing=1",
                           "VidedaScript:Exiting:Print 1"};
    for (int i = 0; i < 3; ++i) chunkData.event_strings[i] = slots[i];
    chunkData.event_count = 9;  // more than six slots read six
    ASSERT_EQ(GenerateField(nullptr, "", 1, "Add", info.get()), 0);
    // The unknown event after the known one leaves 257: no CDIDNAME.
    EXPECT_EQ(Sigs(),
              (std::vector<WORD>{0xDD, 0xFFF7, 0xFFFE, 0xFFB0, 0xFF8A, 0xFFF9, 0xFFDC, 0xDE, 0xFF85}));
    Bytes event = First(0xFFF9);
    ASSERT_EQ(event.size(), 32u);
    EXPECT_EQ(Word(&event[8]), 1);
    EXPECT_EQ(Word(&event[10]), 4);
    // The eight characters of "alert(1)" and a terminating zero.
    EXPECT_EQ(Dword(&event[12]), 9u);
    Bytes blob = First(0xFFDC);
    // 18 bytes ahead of the script and 10 for the script itself.
    ASSERT_EQ(blob.size(), 28u);
    EXPECT_EQ(Word(&blob[4]), 0xFFF9);
    // The 9 bytes of script with its zero, rounded up to an even number. The check on the text
    // below sees both the terminator and the padding byte.
    EXPECT_EQ(Word(&blob[6]), 10);
    EXPECT_EQ(Word(&blob[8]), 16000);
    EXPECT_EQ(Str(&blob[18], 10), std::string("alert(1)\0\0", 10));
    // The opening record ends with 0xFFF7, low byte first: the signature of the record that comes
    // next in the list above.
    EXPECT_EQ(OutBytes()[0], (Bytes{0xDD, 6, 0, 0, 0xF7, 0xFF}));
    // The VidedaScript source with only an Exiting script.
    char source[2048] = {0};
    NSFItemGetText(note, "$$f", source, sizeof source);
    std::string s = source;
    EXPECT_NE(s.find("Declare Sub Entering(Source As Field)"), std::string::npos);
    // Entering has no script, so it is declared but neither connected nor given a body; the last
    // check on this text looks for the missing body.
    EXPECT_EQ(s.find("On Event Entering"), std::string::npos);
    EXPECT_NE(s.find("  On Event Exiting From Source Call Exiting\nEnd Sub\n\n"
                     "'++VidedaScript Development Environment:2:2:Exiting:1:12\n"
                     "Sub Exiting(Source As Field)\nPrint 1\nEnd Sub"),
              std::string::npos);
    EXPECT_EQ(s.find("\nSub Entering("), std::string::npos);

    // The known event last: the CDIDNAME follows.
    Fresh();
    ASSERT_EQ(Setup("g", "Text", "Editable", "FieldHTMLClass=x"), 0);
    // The same mix in the other order. The unknown event comes first, so the status left at the
    // end is that of the known one and 0xFF7A is written after the blob.
    const char* again[] = {"Javascript:OnBogus=1", "Javascript:onblur=b()"};
    for (int i = 0; i < 2; ++i) chunkData.event_strings[i] = again[i];
    chunkData.event_count = 2;
    ASSERT_EQ(GenerateField(nullptr, nullptr, 0, "Add", info.get()), 0);
    EXPECT_EQ(Sigs(), (std::vector<WORD>{0xFFFE, 0xFFB0, 0xFF8A, 0xFFF9, 0xFFDC, 0xFF7A}));
}

TEST_F(Fields, TooLongTextsAndFailedRegistrationWriteNothing) {
    ASSERT_EQ(Setup("f", "Text", "Editable", ""), 0);
    // The script alone has 5000 characters, more than its buffer takes; the call is refused as a
    // whole and the script is not cut.
    std::string script = "VidedaScript:Entering:" + std::string(5000, 'x');
    chunkData.event_strings[0] = script.c_str();
    chunkData.event_count = 1;
    EXPECT_EQ(GenerateField(nullptr, nullptr, 1, "Add", info.get()), kBadArgument);
    std::string code = "Javascript:onclick=" + std::string(65324, 'c');
    chunkData.event_strings[0] = code.c_str();
    EXPECT_EQ(GenerateField(nullptr, nullptr, 1, "Add", info.get()), kBadArgument);
    // The length checks come ahead of both the output and the registration, so after two refusals
    // the body is empty and the note has no "$Fields".
    EXPECT_TRUE(OutBytes().empty());
    EXPECT_FALSE(NSFItemIsPresent(note, "$Fields", 7));
    chunkData.event_count = 0;
    // A missing record slot is refused too, even one this field has no id or class for.
    chunkData.field_records[FIELD_SLOT_IDNAME] = nullptr;
    EXPECT_EQ(GenerateField(nullptr, nullptr, 1, "Add", info.get()), kBadArgument);
    // An empty kind is not taken as a default; the set-up is refused.
    EXPECT_EQ(SetupFieldData(1, session.get(), "f", "Text", "", nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
                             nullptr, 0, nullptr, "", 0, 0, &chunkData),
              kBadArgument);
}

TEST_F(Fields, FailedRegistrationIsReportedAndTheFieldNotWritten) {
    // A "$Fields" list with no room for another name.
    std::string full(65530, 'x');
    ASSERT_EQ(NSFItemAppendTextList(note, "$Fields", full.c_str(), (WORD)full.size(), FALSE), 0);
    ASSERT_EQ(Setup("f", "Text", "Editable", ""), 0);
    EXPECT_EQ(GenerateField(nullptr, nullptr, 1, "Add", info.get()), ERR_VALUE_TOO_BIG);
    // Other records may have gone out before the registration failed, so the check rules out the
    // field record and not any output at all.
    for (WORD sig : Sigs()) EXPECT_NE(sig, SIG_CD_FIELD);
    EXPECT_FALSE(NSFItemIsPresent(note, "f", 1));
}

}  // namespace
