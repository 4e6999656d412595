// A form field's value as text: stored values, computed defaults, list
// separators, number ranges, storing a computed value, and damaged records.
#include <vadav/formula.h>

#include "records/chunkproc.h"
#include "records/fields.h"
#include "records_fixture.h"
#include "session/csslength.h"

namespace tolvo::test {
namespace {

// MakeField builds a raw field record and a node that points at it; Value evaluates that node
// against the open note. A test can change bytes of record between the two calls, and the change
// is seen.
class FieldValue : public RecordsTest {
protected:
    void SetUp() override {
        RecordsTest::SetUp();
        OpenNote();
    }

    // A CDFIELD in host form: flags, data type, list delimiter, a compiled
    // default-value formula (none when empty) and the name.
    void MakeField(WORD flags, WORD type, WORD delimiter, const char* formula, const char* name) {
        Bytes compiled;
        // Without a formula the compiled part stays empty and the length at 24 is 0, which stands
        // for a field with no default value.
        if (*formula) {
            DHANDLE h = NULLHANDLE;
            WORD length = 0, line = 0, column = 0, offset = 0, errorLength = 0;
            STATUS error = 0;
            ASSERT_EQ(NSFFormulaCompile(nullptr, 0, formula, (WORD)strlen(formula), &h, &length, &error, &line,
                                        &column, &offset, &errorLength),
                      0);
            const BYTE* p = (const BYTE*)OSLockObject(h);
            // The bytes are copied while the handle is locked; after the unlock and free below,
            // the pointer is no longer good.
            compiled.assign(p, p + length);
            OSUnlockObject(h);
            OSMemFree(h);
        }
        record.assign(CDFIELD_FIXED, 0);
        // Writes a word low byte first at a byte offset, independent of the record's alignment.
        auto word = [&](size_t at, WORD v) {
            record[at] = (BYTE)v;
            record[at + 1] = (BYTE)(v >> 8);
        };
        word(0, SIG_CD_FIELD);
        word(4, flags);
        word(6, type);
        word(8, delimiter);
        word(24, (WORD)compiled.size());
        word(32, (WORD)strlen(name));
        // The compiled formula comes first and the name after it. The lengths at 26 and 30 stay 0,
        // so nothing stands between the two.
        record.insert(record.end(), compiled.begin(), compiled.end());
        record.insert(record.end(), name, name + strlen(name));
        // Written last, since the record's length is known only once both variable parts are in.
        word(2, (WORD)record.size());
        node = {};
        node.record_type = SIG_CD_FIELD;
        node.record_length = (DWORD)record.size();
        // Points into the storage of record, so the node holds only until record is resized; for
        // that reason it is rebuilt here each time.
        node.data = (char*)record.data();
    }

    // Expects status 0 even for damaged records, which give empty text instead of an error. The
    // text is taken from the session's scratch buffer by its length, because it can contain zero
    // bytes.
    std::string Value(DWORD store = 0, chunkproc_info* info = nullptr) {
        EXPECT_EQ(ComputeFieldValueToFormulaString(session.get(), info, note, &node, nullptr, nullptr, store), 0);
        return std::string(session->scratch, session->scratch_length);
    }

    void SetList(const char* name, std::initializer_list<const char*> values) {
        // An item from an earlier call goes first, or the new values would join it. The status is
        // ignored since the item may not exist yet.
        NSFItemDelete(note, name, (WORD)strlen(name));
        // TRUE on the first value creates the item; the later ones are appended to it.
        BOOL first = TRUE;
        for (const char* v : values) {
            ASSERT_EQ(NSFItemAppendTextList(note, name, v, (WORD)strlen(v), first), 0);
            first = FALSE;
        }
    }

    Bytes record;
    record_storage node{};
};

constexpr WORD kEditable = 0x0002, kComputed = 0x0100, kKept = 0x0008;

TEST_F(FieldValue, ComputedAndStoredValuesAsText) {
    MakeField(kComputed, TYPE_NUMBER, 0, "3.5", "Amount");
    EXPECT_EQ(Value(), "3.5") << "a computed number in the general format";

    MakeField(kComputed, TYPE_TEXT, 0, "\"\"", "Subject");
    NSFItemSetText(note, "Subject", "kept", 4);
    EXPECT_EQ(Value(), "kept") << "what the note holds wins over an empty result";

    MakeField(kEditable, TYPE_TEXT, 0, "\"default\"", "Missing");
    EXPECT_EQ(Value(), "") << "an editable field without its item is empty";

    MakeField(kEditable, TYPE_TEXT, 0, "", "Subject");
    EXPECT_EQ(Value(), "kept") << "an editable field shows its item";
}

TEST_F(FieldValue, ListsJoinWithTheDisplaySeparator) {
    SetList("Tags", {"a", "b"});
    struct Case {
        WORD delimiter;
        // The high digit of the delimiter picks the separator. 0x4000 gives a zero byte, so the
        // expected text is built with its length of 3, and 0x0000 gives a semicolon as 0x3000
        // does.
        std::string expected;
    } cases[] = {
        {0x2000, "a,b"}, {0x1000, "a b"}, {0x3000, "a;b"}, {0x4000, std::string("a\0b", 3)}, {0x0000, "a;b"},
    };
    for (const Case& c : cases) {
        // The formula names the item itself, so the whole stored list is the computed value.
        MakeField(kComputed, TYPE_TEXT_LIST, c.delimiter, "Tags", "Tags");
        EXPECT_EQ(Value(), c.expected) << std::hex << c.delimiter;
    }
    MakeField(kComputed, TYPE_NUMBER_RANGE, 0x2000, "1 : 2.5", "Numbers");
    // The formula yields a number list, and each number is written in the general format before
    // they are joined.
    EXPECT_EQ(Value(), "1,2.5");
}

TEST_F(FieldValue, AComputedValueIsStoredWithTheFieldsItemFlags) {
    // The field flag 0x0004 must turn up on the stored item as 0x0040, next to the summary flag;
    // kKept is what makes the value be stored.
    MakeField(kComputed | kKept | 0x0004 /* names */, TYPE_TEXT, 0, "\"CN=Ann/O=Org\"", "Owner");
    EXPECT_EQ(Value(1), "CN=Ann/O=Org");
    WORD type = 0;
    BLOCKID item{};
    ASSERT_EQ(NSFItemInfo(note, "Owner", 5, &item, &type, nullptr, nullptr), 0);
    EXPECT_EQ(type, TYPE_TEXT);
    WORD flags = 0;
    NSFItemQuery(note, item, nullptr, 0, nullptr, &flags, nullptr, nullptr, nullptr);
    // Masked, so other flags the store may set on the item do not matter.
    EXPECT_EQ(flags & (ITEM_SUMMARY | 0x0040), ITEM_SUMMARY | 0x0040);
    EXPECT_EQ(Value(0), "CN=Ann/O=Org") << "read back from the note now";
}

// Asked to store, a computed field and one computed when composed keep their
// value; a field computed for display only shows it.
TEST_F(FieldValue, AFieldComputedForDisplayIsNeverStored) {
    struct Case {
        const char* kind;
        // kComputed without kKept means display only. A field computed when composed has neither
        // flag, nor kEditable, and is stored like a computed one.
        WORD flags;
        bool stored;
    } cases[] = {
        {"computed", kComputed | kKept, true},
        {"computed when composed", 0, true},
        {"computed for display", kComputed, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // Removed before each case, or the item stored by an earlier one would be taken for this
        // one's.
        NSFItemDelete(note, "Shown", 5);
        // Letters outside ASCII have to come back unchanged both when the value is stored and when
        // it is only shown.
        MakeField(c.flags, TYPE_TEXT, 0, "\"Grüße € 東京\"", "Shown");
        EXPECT_EQ(Value(1), "Grüße € 東京");
        EXPECT_EQ(NSFItemIsPresent(note, "Shown", 5), c.stored);
    }
}

TEST_F(FieldValue, DamagedRecordsGiveNoTextAndNullNodesAStatus) {
    EXPECT_EQ(ComputeFieldValueToFormulaString(session.get(), nullptr, note, nullptr, nullptr, nullptr, 0), 257);
    MakeField(kComputed, TYPE_TEXT, 0, "\"x\"", "Name");
    // Changes the low byte of the name length from 4 to 255, far more than the bytes that follow.
    record[32] = 0xFF;  // a name running past the record
    EXPECT_EQ(Value(), "");
    MakeField(kComputed, TYPE_TEXT, 0, "\"x\"", "Name");
    // These are bytes 4 and 5 of the compiled formula itself; the record's own length word at 24
    // stays correct, so a check of the record alone would not notice.
    record[CDFIELD_FIXED + 4] = 0xFF;  // a formula claiming more than its bytes is not run
    record[CDFIELD_FIXED + 5] = 0xFF;
    EXPECT_EQ(Value(), "");
}

TEST_F(FieldValue, TimesUseTheExtendedFieldsDisplay) {
    MakeField(kComputed, TYPE_TIME, 0, "@Date(2026; 12; 14)", "Due");
    std::string plain = Value();
    EXPECT_EQ(plain, "12/14/26") << "the field's own time format";

    // CDEXT2FIELD: day and month as two digits, a four-digit year, date only,
    // "." between the parts (the separators follow the 88 fixed bytes).
    Bytes ext2(88 + 3, 0);
    // The signature 0xFFFE and the length, 88 + 3 = 91, both low byte first.
    ext2[0] = 0xFE;
    ext2[1] = 0xFF;
    ext2[2] = (BYTE)ext2.size();
    ext2[65] = 2;  // YYYY
    ext2[66] = 2;  // MM
    ext2[67] = 2;  // DD
    ext2[68] = 1;
    ext2[69] = 1;
    ext2[70] = 0;
    ext2[71] = 1;
    ext2[72] = 7;  // MDY
    ext2[88] = '.';
    ext2[89] = '.';
    ext2[90] = ':';
    record_storage extNode{};
    extNode.record_type = 0xFFFE;
    extNode.record_length = (DWORD)ext2.size();
    extNode.data = (char*)ext2.data();
    ASSERT_EQ(ComputeFieldValueToFormulaString(session.get(), nullptr, note, &node, nullptr, &extNode, 0), 0);
    // The extended record wins over the field's own format: the same date shown as 12/14/26 now
    // has four year digits and points between its parts.
    EXPECT_EQ(std::string(session->scratch, session->scratch_length), "12.14.2026");
    ext2[56] = 1;  // the field follows the user's settings instead
    // With byte 56 set, the formats and separators still in the record are passed over and the
    // text is that of the plain field again.
    ASSERT_EQ(ComputeFieldValueToFormulaString(session.get(), nullptr, note, &node, nullptr, &extNode, 0), 0);
    EXPECT_EQ(std::string(session->scratch, session->scratch_length), plain);
}

TEST(LengthText, UnitsAndFlags) {
    struct Case {
        WORD flags;
        double value;
        BYTE unit;
        // 1440 twips are one inch, written with six decimals. The other units drop the fraction:
        // 12.9 pixels give 12 and 2.5 em give 2. A flag replaces the number, and unit 0 gives no
        // text. Values out of range stop at a limit: the lowest 64-bit number for em, the highest
        // 32-bit number for pixels.
        const char* expected;
    } cases[] = {
        {0, 1440, LENGTH_UNIT_TWIPS, "1.000000in"}, {0, 12.9, LENGTH_UNIT_PIXELS, "12px"},
        {0, 50, LENGTH_UNIT_PERCENT, "50%"},        {0, 2.5, LENGTH_UNIT_EM, "2em"},
        {0, 3, LENGTH_UNIT_EX, "3ex"},              {0, 4, LENGTH_UNIT_CH, "4ch"},
        {LENGTH_FLAG_AUTO, 0, 0, "auto"},            {LENGTH_FLAG_INHERIT, 0, 0, "inherit"},
        {0, 7, 0, ""},
        {0, -6.2e144, LENGTH_UNIT_EM, "-9223372036854775808em"}, {0, 1e300, LENGTH_UNIT_PIXELS, "2147483647px"},
    };
    for (const Case& c : cases) {
        length_value_info v{c.flags, c.value, c.unit};
        // Has to start as an empty string, because the formatter appends to what the buffer holds.
        char text[32] = "";
        FormatLengthValue(&v, text, sizeof text);
        EXPECT_STREQ(text, c.expected) << c.expected;
    }
    // 1000 inches, "1000.000000in" in full. The buffer of 6 has "ab" in it already, so three
    // characters and the terminator fit.
    length_value_info wide{0, 1440 * 1000, LENGTH_UNIT_TWIPS};
    char small[6] = "ab";
    FormatLengthValue(&wide, small, sizeof small);
    EXPECT_STREQ(small, "ab100") << "appended and cut at the buffer";
}

}  // namespace
}  // namespace tolvo::test
