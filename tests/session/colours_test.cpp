// Colour text: names, hex, rgb()/rgba(), COLORn and the palette match, the
// texts written back for palette indexes and colour records, and a form's
// paper colour read from its "$Info" record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <vector>

#include <vadav/cdrecords.h>

#include "base/status.h"
#include "design_fixture.h"
#include "session/colours.h"

namespace {

using namespace tolvo::test;

// Put into the flags before a call. A table row that expects it back says that the parser must not
// write the flags for that text.
constexpr WORD kUntouched = 0xBEEF;

// Restores the client preference a test changes.
class ColourTest : public ::testing::Test {
protected:
    // The preference is a global, so a test that leaves it on web would change what "Green" means
    // in the tests after it.
    void TearDown() override { global_client_preference = CLIENT_PREFERENCE_VADAV; }
};

// One text with the results expected for it. An index of 0 together with a colour in rgb means
// that the colour was understood but is not in the palette.
struct ParseCase {
    const char* text;
    DWORD preference;
    WORD status;
    WORD index;
    DWORD rgb;  // 0x00BBGGRR
    WORD flags;
};

// The rows fix the order in which the forms are tried. Palette names leave the flags alone, while
// hex and rgb() texts set them even on a palette match: "#ff0000" gives index 2 and flags 1, "red"
// gives index 2 and no flags. Three hex digits are doubled, so "#abc" is AA, BB, CC, stored as
// 0xCCBBAA with red in the lowest byte. COLORn counts only behind other text, and a number beyond
// the palette, such as 300, is kept with black.
TEST_F(ColourTest, ParseColorStringTable) {
    const DWORD V = CLIENT_PREFERENCE_VADAV, W = CLIENT_PREFERENCE_WEB;
    const ParseCase cases[] = {
        {"#abc", V, 0, 0, 0xCCBBAA, 1},
        {"abc", V, 0, 0, 0xCCBBAA, 1},
        {"AABBCC", V, 0, 0, 0xCCBBAA, 1},
        {"#AABBCC", V, 0, 0, 0xCCBBAA, 1},
        {"Green", W, 0, 9, 0x008000, kUntouched},
        {"Green", V, 0, 3, 0x00FF00, kUntouched},
        {"red", V, 0, 2, 0x0000FF, kUntouched},
        {"RED", V, 0, 2, 0x0000FF, kUntouched},
        {"Red", W, 0, 2, 0x0000FF, kUntouched},
        {"Navy", V, 0, 10, 0x800000, kUntouched},
        {"grey", V, 0, 14, 0x808080, kUntouched},
        {"LightGrey", V, 0, 15, 0xC0C0C0, kUntouched},  // base name before the extended row
        {"LightBlue", V, 0, 0, 0xE6D8AD, 1},            // not BLUE: a letter touches it
        {"DarkGray", V, 0, 0, 0xA9A9A9, 1},
        {"darkORANGE", V, 0, 0, 0x008CFF, 1},
        {"Feldspar", V, 0, 0, 0x7592D1, 1},
        {"Arial Black 10", V, 0, 0, 0, kUntouched},
        {"COLOR17", V, kNotFound, 0, 0, kUntouched},
        {"Text COLOR17", V, 0, 17, 0xFFEFCE, kUntouched},
        {"Text COLOR 300", V, 0, 300, 0, kUntouched},
        {"rgb(255, 0, 0)", V, 0, 2, 0x0000FF, 1},
        {"RGB255,0,0", V, 0, 2, 0x0000FF, 1},
        {"#ff0000", V, 0, 2, 0x0000FF, 1},
        {"rgb(999,0,0)", V, 0, 2, 0x0000FF, 1},  // components held to 255
        {"rgba(0,0,0,0.05)", V, 0, 0, 0, 5},
        {"rgba(0,0,255,50%)", V, 0, 4, 0xFF0000, 1},
        {"rgba(0,0,255,5%)", V, 0, 0, 0, 5},
        {"rgb(240,240,240)", V, 0, 0, 0xF0F0F0, 9},
        {"transparent", V, 0, 0, 0, 4},
        {"TRANSPARENT", V, 0, 0, 0, 4},
        {"", V, 0, 0, 0, kUntouched},
        {nullptr, V, 0, 0, 0, kUntouched},
        {"FFFFFF", V, 0, 1, 0xFFFFFF, 1},  // lowest of indexes 1, 16 and 31
        {"123456", V, 0, 0, 0x563412, 1},
        {"Bogus", V, kNotFound, 0, 0, kUntouched},
        {"#12", V, kNotFound, 0, 0, kUntouched},
        {"no colour here", V, kNotFound, 0, 0, kUntouched},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        // Set for each row, since "Green" is index 9 for web and index 3 otherwise.
        global_client_preference = c.preference;
        // The starting values 77 and 0x123 occur in no row, so an output left unwritten fails.
        // Even a text that is not found must set index and rgb to 0.
        WORD index = 77, flags = kUntouched;
        DWORD rgb = 0x123;
        EXPECT_EQ(ParseColorString(c.text, &index, &rgb, &flags), c.status);
        EXPECT_EQ(index, c.index);
        EXPECT_EQ(rgb, c.rgb);
        EXPECT_EQ(flags, c.flags);
    }
}

// For this name the index is an input as well: it is kept, and the colour is looked up from it. An
// index of 300 is kept too, but yields black instead of a read past the table. Null is accepted
// for the flags.
TEST_F(ColourTest, WindowTextKeepsTheIncomingIndex) {
    WORD index = 5;
    DWORD rgb = 0;
    EXPECT_EQ(ParseColorString("WindowText", &index, &rgb, nullptr), 0);
    EXPECT_EQ(index, 5);
    EXPECT_EQ(rgb, RGB_TABLE[5]);

    index = 300;
    EXPECT_EQ(ParseColorString("WINDOWTEXT", &index, &rgb, nullptr), 0);
    EXPECT_EQ(index, 300);
    EXPECT_EQ(rgb, 0u);
}

// Gives only a colour and flags, with no status: "nonsense" returns 0 with flags 1 and so looks
// like black. Missing components count as 0, which makes "rgb(1,2" 0x000201, and digits after the
// sixth are ignored. Unlike in ParseColorString, a palette name such as "Red" sets the flags.
TEST_F(ColourTest, TranslateColorToDWORD) {
    const struct {
        const char* text;
        DWORD rgb;
        WORD flags;
    } cases[] = {
        {"rgb(1,2,3)", 0x030201, 1},
        {"RGB ( 1 , 2 , 3 )", 0x030201, 1},
        {"rgb(1,2", 0x000201, 1},
        {"#102030", 0x302010, 1},
        {"#102030ff", 0x302010, 1},
        {"#abc", 0xCCBBAA, 1},
        {"f0f0f0", 0xF0F0F0, 9},
        {"Red", 0x0000FF, 1},
        {"transparent", 0, 4},
        {"nonsense", 0, 1},
        {"rgba(1,2,3,0.5)", 0x030201, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        WORD flags = 0;
        EXPECT_EQ(TranslateColorToDWORD(c.text, &flags), c.rgb);
        EXPECT_EQ(flags, c.flags);
    }
    EXPECT_EQ(TranslateColorToDWORD(nullptr, nullptr), 0u);
}

// Form 2 writes hex, form 1 rgb(), and form 0 a name where the palette has one and hex where it
// has none, as for index 17. Form 7 comes out like form 1. Only the names depend on the
// preference. Indexes from 240 up are outside the palette and are written as black.
TEST_F(ColourTest, CalculateColorStringForms) {
    const DWORD V = CLIENT_PREFERENCE_VADAV, W = CLIENT_PREFERENCE_WEB;
    const struct {
        WORD index;
        DWORD preference;
        WORD form;
        const char* text;
    } cases[] = {
        {17, V, 2, "#ceefff"},
        {17, V, 1, "rgb(206,239,255)"},
        {17, V, 0, "#ceefff"},
        {240, V, 0, "#000000"},
        {240, V, 1, "rgb(0,0,0)"},
        {999, V, 2, "#000000"},
        {15, V, 2, "#C0C0C0"},
        {15, V, 0, "LightGray"},
        {15, W, 0, "Silver"},
        {3, W, 0, "Lime"},
        {3, V, 0, "Green"},
        {9, W, 0, "Green"},
        {9, V, 0, "DarkGreen"},
        {5, V, 7, "rgb(255,0,255)"},
        {2, V, 2, "#ff0000"},
        {239, V, 2, "#000000"},
        {111, V, 1, "rgb(192,192,192)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.index << " form " << c.form);
        global_client_preference = c.preference;
        char buffer[COLOR_TEXT_SIZE];
        // Filled with a letter so that the comparison succeeds only if the function ends the text
        // itself.
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(CalculateColorString(c.index, buffer, c.form), 0);
        EXPECT_STREQ(buffer, c.text);
    }
}

// A CDCOLOR record in host form, 8 bytes or 14 with a gradient.
struct ColourRecord {
    // Aligned because get() hands the bytes out as a CDCOLOR.
    alignas(4) BYTE bytes[14] = {};
    // The gradient argument is the first of three consecutive components, so 4 gives 4, 5, 6; a
    // negative one leaves the record at 8 bytes. The flags are passed separately, which allows a
    // record that announces a gradient but is too short to hold one.
    ColourRecord(WORD flags, BYTE r, BYTE g, BYTE b, int gradient = -1) {
        bytes[0] = (BYTE)SIG_CD_COLOR;
        bytes[1] = gradient < 0 ? 8 : 14;
        std::memcpy(bytes + 2, &flags, 2);
        bytes[4] = r;
        bytes[5] = g;
        bytes[6] = b;
        if (gradient >= 0) {
            WORD gflags = COLOR_VALUE_FLAGS_ISRGB;
            std::memcpy(bytes + 8, &gflags, 2);
            bytes[10] = (BYTE)gradient;
            bytes[11] = (BYTE)(gradient + 1);
            bytes[12] = (BYTE)(gradient + 2);
        }
    }
    // Points into this object, so the record must outlive the use of the pointer.
    const CDCOLOR* get() const { return reinterpret_cast<const CDCOLOR*>(bytes); }
};

// In forms 0 and 1 a record with the RGB flag decides the colour; one without it, like highlight,
// is ignored and the index is used. Form 0 still writes a name if the record equals the colour of
// the index: red gives "Red" with index 2 but "rgb(255,0,0)" with index 0. Form 2 goes by the
// index alone. An index without a name becomes COLORn, even 240, where CalculateColorString writes
// black.
TEST_F(ColourTest, CalculateColorStringExtForms) {
    const WORD rgbFlag = COLOR_VALUE_FLAGS_ISRGB;
    const WORD gradient = COLOR_VALUE_FLAGS_ISRGB | COLOR_VALUE_FLAGS_HASGRADIENT;
    ColourRecord plain(rgbFlag, 1, 2, 3);
    ColourRecord withGradient(gradient, 1, 2, 3, 4);
    ColourRecord gradientFlagOnly(gradient, 1, 2, 3);
    ColourRecord red(rgbFlag, 255, 0, 0);
    ColourRecord highlight(0x8000, 9, 9, 9);
    const struct {
        WORD index;
        const ColourRecord* record;
        WORD form;
        const char* text;
    } cases[] = {
        {0, &plain, 0, "rgb(1,2,3)"},
        {0, &withGradient, 0, "rgb(1,2,3) GRADIENT4,5,6"},
        {0, &gradientFlagOnly, 0, "rgb(1,2,3)"},  // no room for a gradient in 8 bytes
        {2, &red, 0, "Red"},                      // the record is the palette colour
        {0, &red, 0, "rgb(255,0,0)"},
        {20, nullptr, 0, "COLOR20"},
        {240, nullptr, 0, "COLOR240"},
        {8, &highlight, 0, "DarkRed"},
        {17, nullptr, 1, "rgb(206,239,255)"},
        {17, &highlight, 1, "rgb(206,239,255)"},
        {17, &plain, 1, "rgb(1,2,3)"},
        {4, nullptr, 1, "rgb(0,0,255)"},
        {17, &plain, 2, "#ceefff"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        char buffer[COLOR_TEXT_SIZE];
        // A null record is passed on as null; calling get() through it would be undefined.
        EXPECT_EQ(CalculateColorStringExt(c.index, c.record ? c.record->get() : nullptr, buffer, c.form), 0);
        EXPECT_STREQ(buffer, c.text);
    }
}

TEST_F(ColourTest, LongAndOddTexts) {
    WORD index = 0, flags = 0;
    DWORD rgb = 0;
    // More leading blanks than a 16-bit WORD can count.
    std::string blanks(100000, ' ');
    EXPECT_EQ(ParseColorString((blanks + "navy").c_str(), &index, &rgb, &flags), 0);
    EXPECT_EQ(index, 10);
    // A component of 5000 digits must be held to 255 without overflowing on the way.
    EXPECT_EQ(ParseColorString(("rgb(" + std::string(5000, '9') + ",0,0)").c_str(), &index, &rgb, &flags), 0);
    EXPECT_EQ(rgb, 0x0000FFu);
    // The index is held to the largest WORD instead of wrapping round to some valid palette entry,
    // and the colour is black as for other indexes past the table.
    EXPECT_EQ(ParseColorString(("x COLOR" + std::string(50, '9')).c_str(), &index, &rgb, nullptr), 0);
    EXPECT_EQ(index, MAXWORD);
    EXPECT_EQ(rgb, 0u);
    // An opened rgb( without any component still succeeds, with black. So does "#" with six
    // characters that are not hex digits, whereas the shorter "#12" is not found.
    EXPECT_EQ(ParseColorString("rgb(", &index, &rgb, &flags), 0);
    EXPECT_EQ(rgb, 0u);
    EXPECT_EQ(ParseColorString("#zzzzzz", &index, &rgb, &flags), 0);
    EXPECT_EQ(rgb, 0u);
}

// The second argument limits how many characters are looked at, and 0 means the whole text: "abcg"
// passes with 3 but not with 0. A limit past the end stops at the end. An empty text passes, null
// does not.
TEST_F(ColourTest, IsAllHex) {
    EXPECT_EQ(IsAllHex("09afAF", 0), 1);
    EXPECT_EQ(IsAllHex("abcg", 0), 0);
    EXPECT_EQ(IsAllHex("abcg", 3), 1);
    EXPECT_EQ(IsAllHex("ab", 5), 1);
    EXPECT_EQ(IsAllHex("", 0), 1);
    EXPECT_EQ(IsAllHex(nullptr, 0), 0);
}

// Index 239 is the last palette entry; the table has one more element, 240, which is black. The
// extended names end with a row whose name is empty. Their index must be 0, in line with
// ParseColorString reporting index 0 for "LightBlue".
TEST_F(ColourTest, TablesAreWhole) {
    EXPECT_EQ(RGB_TABLE[240], 0u);
    EXPECT_EQ(RGB_TABLE[16], 0xFFFFFFu);
    EXPECT_EQ(RGB_TABLE[239], 0u);
    EXPECT_EQ(RGB_TABLE[208], 0xD0B1A1u);
    int rows = 0;
    for (const color_choice* row = ExtendedColorChoices; row->name[0]; ++row, ++rows) {
        EXPECT_EQ(std::strlen(row->hex), 6u) << row->name;
        EXPECT_EQ(IsAllHex(row->hex, 0), 1) << row->name;
        EXPECT_EQ(row->index, 0) << row->name;
    }
    EXPECT_EQ(rows, 143);
}

// The paper colour of a form, from a "$Info" CDDOCUMENT in canonical form.
class PaperColourTest : public DbTest {
protected:
    // The base class prepares the session first, since the database and the note are made in it.
    void SetUp() override {
        DbTest::SetUp();
        ASSERT_EQ(NSFNoteCreate(CreateDb("colours.nsf"), &note), 0);
    }
    void TearDown() override {
        // The note is still null if SetUp stopped early. It is closed before the base class takes
        // down what lies beneath it.
        if (note) NSFNoteClose(note);
        DbTest::TearDown();
    }

    // Lays the record out by byte offsets: the paper's palette word at 2, the extended word at 12,
    // the colour flags at 14 and the three components from 16 on. The length byte must match the
    // 24 bytes of the value.
    void AppendInfo(WORD paper, WORD paperExt, WORD flags, BYTE r, BYTE g, BYTE b) {
        BYTE record[24] = {};
        record[0] = (BYTE)SIG_CD_DOCUMENT;
        record[1] = 24;
        std::memcpy(record + 2, &paper, 2);
        std::memcpy(record + 12, &paperExt, 2);
        std::memcpy(record + 14, &flags, 2);
        record[16] = r;
        record[17] = g;
        record[18] = b;
        ASSERT_EQ(NSFItemAppend(note, 0, "$Info", 5, TYPE_COMPOSITE, record, sizeof record), 0);
    }

    NOTEHANDLE note = NULLHANDLE;

    std::string Paper() {
        // Just enough for "#rrggbb" and the ending zero.
        char buffer[8];
        GetBackgroundFormColor(note, buffer);
        return buffer;
    }
};

// Without a usable record the text is white and the components call returns an error, but it still
// fills its outputs with index 1 and a colour marked as none. A caller that ignores the status
// therefore gets white.
TEST_F(PaperColourTest, MissingOrDamagedRecordGivesWhite) {
    char buffer[8];
    GetBackgroundFormColor(NULLHANDLE, buffer);
    EXPECT_STREQ(buffer, "#ffffff");
    WORD index = 0;
    COLOR_VALUE colour{};
    EXPECT_EQ(GetBackgroundFormColorComponents(NULLHANDLE, &index, &colour), kItemNotFound);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(colour.Flags, COLOR_VALUE_FLAGS_NOCOLOR);

    EXPECT_EQ(Paper(), "#ffffff");
    EXPECT_EQ(GetBackgroundFormColorComponents(note, &index, nullptr), kItemNotFound);

    // A value shorter than the record is not read past its end.
    const BYTE cut[4] = {0x86, 24, 2, 0};
    // The record's length byte claims 24 bytes while the value holds 4.
    ASSERT_EQ(NSFItemAppend(note, 0, "$Info", 5, TYPE_COMPOSITE, cut, sizeof cut), 0);
    EXPECT_EQ(Paper(), "#ffffff");
    EXPECT_NE(GetBackgroundFormColorComponents(note, &index, &colour), kOK);
    EXPECT_EQ(index, 1);
}

// Both words are valid palette indexes here, 2 for red and 5 for magenta, and the extended one is
// taken.
TEST_F(PaperColourTest, PaletteColourPrefersTheExtendedWord) {
    AppendInfo(2, 5, 0, 0, 0, 0);
    EXPECT_EQ(Paper(), "#ff00ff");
    WORD index = 0;
    COLOR_VALUE colour{};
    EXPECT_EQ(GetBackgroundFormColorComponents(note, &index, &colour), kOK);
    EXPECT_EQ(index, 5);
    EXPECT_EQ(colour.Flags, COLOR_VALUE_FLAGS_NOCOLOR);  // not ISRGB: left at the default
}

// 240 is one past the last palette index, so the extended word is passed over and the older word,
// 3, gives the colour.
TEST_F(PaperColourTest, PaletteWordOutOfRangeFallsBack) {
    AppendInfo(3, 240, 0, 0, 0, 0);
    EXPECT_EQ(Paper(), "#00ff00");
    WORD index = 0;
    EXPECT_EQ(GetBackgroundFormColorComponents(note, &index, nullptr), kOK);
    EXPECT_EQ(index, 3);
}

// With the RGB flag set the components are used. Both palette words are out of range, so the index
// returned is the default 1 and does not describe the colour; callers have to look at the flags
// first.
TEST_F(PaperColourTest, RGBComponentsWin) {
    AppendInfo(240, 240, COLOR_VALUE_FLAGS_ISRGB, 0x12, 0x34, 0x56);
    EXPECT_EQ(Paper(), "#123456");
    WORD index = 0;
    COLOR_VALUE colour{};
    EXPECT_EQ(GetBackgroundFormColorComponents(note, &index, &colour), kOK);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(colour.Flags, COLOR_VALUE_FLAGS_ISRGB);
    EXPECT_EQ(colour.Component1, 0x12);
    EXPECT_EQ(colour.Component3, 0x56);
}

// A record that is present but names no usable colour gives black, unlike a missing one, which
// gives white.
TEST_F(PaperColourTest, NoPaletteAndNoComponentsIsBlack) {
    AppendInfo(250, 240, 0, 0, 0, 0);
    EXPECT_EQ(Paper(), "#000000");
}

}  // namespace
