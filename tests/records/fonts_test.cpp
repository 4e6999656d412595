// Font strings: what the parser reads from face, size, colour, attribute and
// highlight words; how overrides change a FONTID and colour value; the
// FONT/NOTFONT filter tests; and FONTIDs written back as font text.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/status.h"
#include "item/rtitem.h"
#include "session/colours.h"
#include "records/fonts.h"
#include "session/session.h"
#include "temp_data.h"

namespace {

// The item table: the eight standard faces, then faces of "$Fonts".
class FontTest : public ::testing::Test {
protected:
    // The ids repeat on purpose: 4, 0 and 1 each have two names, and a lookup by id gives the
    // earlier row, so id 4 is written as "Default Monospace". The two spaces before Verdana matter
    // too: parsing "Verdana" does not match that row, while writing the face drops the spaces.
    FontTest() {
        const struct {
            BYTE id;
            const char* name;
        } rows[] = {{0, "Default Serif"},
                    {1, "Default Sans Serif"},
                    {2, "Default MultiLingual"},
                    {4, "Default Monospace"},
                    {3, "Default User Interface"},
                    {4, "COURIER"},
                    {0, "Roman"},
                    {1, "Swiss"},
                    {5, "Arial"},
                    {6, "Times"},
                    {7, "Times New Roman"},
                    {8, "  Verdana"}};
        WORD count = 0;
        for (const auto& row : rows) {
            CDFACE& face = item->internal->font_faces[count++];
            // Cleared first, so the bytes after a short name are zero.
            face = CDFACE{};
            face.Face = row.id;
            std::snprintf(face.Name, sizeof face.Name, "%s", row.name);
        }
        item->internal->font_face_count = count;
        // An alias for the calls. Passing null in its place means there is no face table at all.
        list = item.get();
    }
    // The preference is global to the process, so a test that switches it to the Web must not
    // leave it so for the next one.
    void TearDown() override { global_client_preference = CLIENT_PREFERENCE_VADAV; }

    // The first pair of a parse.
    void Parse(const char* text, font_spec& fspec, font_apply_flags& apply) {
        // The parser fills two pairs, one for each text, so both arrays need two elements even
        // though the second text is null here.
        font_spec parsed[2];
        font_apply_flags applies[2];
        ASSERT_EQ(ParseFontString(text, nullptr, list, parsed, applies), 0);
        fspec = parsed[0];
        apply = applies[0];
    }

    // The parts that apply, in switch order.
    std::string Describe(const char* text) {
        font_spec s;
        font_apply_flags a;
        Parse(text, s, a);
        std::string out;
        char part[40];
        auto add = [&](bool on, const char* format, unsigned value) {
            if (!on) return;
            std::snprintf(part, sizeof part, format, value);
            out += out.empty() ? "" : " ";
            out += part;
        };
        add(a.face, "face=%u", s.face);
        add(a.size, "size=%u", s.size);
        add(a.color, "color=%u", s.color);
        add(a.color, "rgb=%06X", s.rgb);
        add(a.attributes, "attr=%02X", s.attributes);
        add(a.add_attributes, "add=%02X", s.add_attributes);
        add(a.remove_attributes, "remove=%02X", s.remove_attributes);
        add(a.extended, "ext=%04X", s.color_value.Flags);
        add(a.add_extended, "addext=%04X", s.add_extended);
        add(a.remove_extended, "remext=%04X", s.remove_extended);
        return out;
    }

    // Members are destroyed in reverse order, so the item goes before the session it was made
    // with, and the session before the data directory.
    tolvo::test::TempDataDir data;
    std::unique_ptr<LSXLsiSession> session = std::make_unique<LSXLsiSession>();
    std::unique_ptr<OrvekRTItem> item = std::make_unique<OrvekRTItem>(session.get());
    OrvekRTItem* list = nullptr;
};

// Words without a sign set the attributes as a whole, a plus adds and a minus removes. The values
// are bits: Italics 02, Strikethrough 08 and Shadowed 80 make 8A. An effect may clear another one
// as well, so "+Superscript" adds 10 and removes 80, and "-Underline" after "+Subscript" brings
// the removed bits to 84.
TEST_F(FontTest, ParseFontStringTable) {
    const struct {
        const char* text;
        // A size must lie within a byte and not be 0, so "300" and "0" give nothing; of two sizes
        // the later one wins. Table faces match in either case, but the generic name "serif" must
        // be lower case. An RGB colour equal to a palette colour gets its index, as #0000ff gets
        // 4, while #123456 keeps index 0 and its value reads 563412.
        const char* parsed;
    } cases[] = {
        {"Arial 12 DarkBlue +Bold -Italic", "face=5 size=12 color=10 rgb=800000 add=01 remove=02"},
        {"Times New Roman 10", "face=7 size=10"},
        {"times new roman", "face=7"},
        {"10,5", "size=10"},
        {"COLOR12 14", "size=14 color=12 rgb=000000"},
        {"300", ""},
        {"0", ""},
        {"Arial Black", "face=5 color=0 rgb=000000"},
        {"Arial Black 10", "face=5 size=10"},
        {"Red +Bold", "color=2 rgb=0000FF add=01"},
        {"Arial 10 RGB0,0,255", "face=5 size=10 color=4 rgb=FF0000"},
        {"Arial 10 rgb(0,0,255)", "face=5 size=10 color=4 rgb=FF0000"},
        {"Arial 10 #0000ff", "face=5 size=10 color=4 rgb=FF0000"},
        {"Arial 10 #123456", "face=5 size=10 color=0 rgb=563412"},
        {"Arial 10 Bogus", "face=5 size=10"},
        {"8 12", "size=12"},
        {"sans-serif 9", "face=1 size=9"},
        {"serif", "face=0"},
        {"cursive", "face=0"},
        {"monospace", "face=4"},
        {"SERIF", ""},
        {"Bold", "attr=01"},
        {"Boldly", ""},
        {"Italics Strikethrough Shadowed", "attr=8A"},
        {"12 Embossed", "size=12 attr=90"},
        {"+Extruded", "add=A0"},
        {"+Superscript", "add=10 remove=80"},
        {"+Subscript -Underline", "add=20 remove=84"},
        {"Plain", "attr=00 ext=0000 remext=E000"},
        {"HighlightPink", "ext=4000"},
        {"Arial 10 +HighlightYellow", "face=5 size=10 addext=8000"},
        {"-HighlightBlue", "remext=2000"},
        {"SystemColor", "ext=0009"},
        {"-SystemColor", "remext=0009"},
        {"", ""},
        {"nothing known", ""},
    };
    // "Arial Black" gives the face Arial and the colour Black, but when a size follows, as in
    // "Arial Black 10", Black is dropped and no colour applies.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Describe(c.text), c.parsed);
    }
}

TEST_F(FontTest, ParserEdges) {
    // Only the first 99 characters are read.
    std::string longText = "Arial" + std::string(94, ' ') + "Bold";
    // Five letters and 94 spaces fill the 99 characters, so "Bold" starts at the hundredth and is
    // not seen.
    EXPECT_EQ(Describe(longText.c_str()), "face=5");

    // Without a font table no face is found.
    font_spec parsed[2];
    font_apply_flags applies[2];
    ASSERT_EQ(ParseFontString("Arial 12", nullptr, nullptr, parsed, applies), 0);
    // The face switch stays off, but the rest of the text is still read, as the size shows.
    EXPECT_EQ(applies[0].face, 0u);
    EXPECT_EQ(parsed[0].size, 12);

    // The second text fills the second pair.
    ASSERT_EQ(ParseFontString("Bold", "-Italic", list, parsed, applies), 0);
    EXPECT_EQ(parsed[0].attributes, ISBOLD);
    EXPECT_EQ(parsed[1].remove_attributes, ISITALIC);
    EXPECT_EQ(applies[1].remove_attributes, 1u);
    // The switches of the second pair are set as well: a minus word turns on the removal and
    // leaves the plain attributes off.
    EXPECT_EQ(applies[1].attributes, 0u);

    // No first text: refused, pairs untouched.
    std::memset(parsed, 0xAB, sizeof parsed);
    // The fill pattern must still be there afterwards, which shows the refusal comes before the
    // pairs are cleared.
    EXPECT_EQ(ParseFontString(nullptr, "Bold", list, parsed, applies), kNotFound);
    EXPECT_EQ(parsed[1].face, 0xAB);

    // The Web preference reads GREEN as index 9.
    global_client_preference = CLIENT_PREFERENCE_WEB;
    // Both index and value change with the preference: otherwise Green is index 3 with 00FF00.
    EXPECT_EQ(Describe("Green Bold"), "color=9 rgb=008000 attr=01");
}

// The same text read again follows the item's faces and the colour
// preference as they are now, not as the last reading found them.
TEST_F(FontTest, SameTextReadAgainAfterChanges) {
    // Nothing matches yet, because the table's own Verdana row starts with two spaces.
    EXPECT_EQ(Describe("Verdana 10 Green"), "size=10 color=3 rgb=00FF00");
    // Adds a row at the end and raises the count in the same statement.
    CDFACE& face = item->internal->font_faces[item->internal->font_face_count++];
    face = CDFACE{};
    face.Face = 9;
    std::snprintf(face.Name, sizeof face.Name, "%s", "Verdana");
    EXPECT_EQ(Describe("Verdana 10 Green"), "face=9 size=10 color=3 rgb=00FF00");
    global_client_preference = CLIENT_PREFERENCE_WEB;
    EXPECT_EQ(Describe("Verdana 10 Green"), "face=9 size=10 color=9 rgb=008000");
    // Renamed in place with the count unchanged, so remembering a parse by its text and the number
    // of faces would give the old face here.
    std::snprintf(face.Name, sizeof face.Name, "%s", "Tahoma");
    EXPECT_EQ(Describe("Verdana 10 Green"), "size=10 color=9 rgb=008000");
    font_spec parsed[2];
    font_apply_flags applies[2];
    ASSERT_EQ(ParseFontString("Verdana 10 Green", "Bold", list, parsed, applies), 0);
    EXPECT_EQ(applies[1].attributes, 1u);
    // The same first text without a second one: the second pair has to be cleared and must not
    // keep Bold from the call before.
    ASSERT_EQ(ParseFontString("Verdana 10 Green", nullptr, list, parsed, applies), 0);
    EXPECT_EQ(applies[1].attributes, 0u);
    // Without a table the face must go too, although this very text was just read with one.
    ASSERT_EQ(ParseFontString("Verdana 10 Green", nullptr, nullptr, parsed, applies), 0);
    EXPECT_EQ(applies[0].face, 0u);
}

TEST_F(FontTest, ApplyFontOverride) {
    font_spec s;
    font_apply_flags a;
    Parse("Arial 12 DarkBlue +Bold -Italic", s, a);
    FONTID font = FONTID_MAKE(1, ISITALIC | ISUNDERLINE, 0, 10);
    DWORD rgb = 0;
    WORD extended = 0x1234;
    EXPECT_EQ(ApplyFontOverride(&font, &rgb, &extended, &s, &a), 0);
    // Bold is added and italic removed, while underline, which the text does not mention, stays.
    // Face, colour index and size are replaced as a whole.
    EXPECT_EQ(font, FONTID_MAKE(5, ISBOLD | ISUNDERLINE, 10, 12));
    EXPECT_EQ(rgb, 0x800000u);
    EXPECT_EQ(extended, 0x1234);  // no extended switch: left alone

    Parse("Plain", s, a);
    font = FONTID_MAKE(1, 0x07, 2, 10);
    EXPECT_EQ(ApplyFontOverride(&font, &rgb, &extended, &s, &a), 0);
    // Plain clears the attributes 0x07 but leaves the face, the colour and the size as they were.
    EXPECT_EQ(font, FONTID_MAKE(1, 0, 2, 10));
    // Plain does have an extended switch, so the 0x1234 kept by the first override is cleared now.
    EXPECT_EQ(extended, 0);

    Parse("HighlightYellow SystemColor", s, a);
    EXPECT_EQ(ApplyFontOverride(&font, nullptr, &extended, &s, &a), 0);
    // Of the two words only the highlight reaches the extended word; the bits of SystemColor are
    // left out.
    EXPECT_EQ(extended, HIGHLIGHT_YELLOW);

    // Nothing parsed: nothing changes.
    Parse("nothing", s, a);
    font = FONTID_MAKE(9, 0x33, 4, 20);
    // The colour and extended outputs may both be null.
    EXPECT_EQ(ApplyFontOverride(&font, nullptr, nullptr, &s, &a), 0);
    EXPECT_EQ(font, FONTID_MAKE(9, 0x33, 4, 20));
}

TEST_F(FontTest, EffectsThroughBothOverrides) {
    const struct {
        const char* text;
        BYTE before;
        BYTE plain;  // ApplyFontOverride
        // In the table an effect is one value in the high bits: 0x80 shadow, 0x90 emboss, 0xA0
        // extrude, 0x10 superscript, 0x20 subscript. The Ext function takes it away only when the
        // text names exactly that effect, so "-Superscript" on 0x90 leaves 0x90, where the plain
        // function gives 0x80. Attributes such as bold are removed alike by both.
        BYTE ext;    // ApplyFontOverrideExt
    } cases[] = {
        {"+Superscript", 0x90, 0x10, 0x90}, {"+Superscript", 0x00, 0x10, 0x10},
        {"-Emboss", 0x10, 0x00, 0x10},      {"-Emboss", 0x90, 0x00, 0x00},
        {"-Extrude", 0x20, 0x00, 0x20},     {"-Emboss", 0x80, 0x00, 0x80},
        {"-Extrude", 0x80, 0x00, 0x80},     {"-Shadow", 0x80, 0x00, 0x00},
        {"-Superscript", 0x90, 0x80, 0x90}, {"-Shadow", 0x90, 0x10, 0x90},
        {"-Extrude", 0x90, 0x10, 0x90},     {"-Subscript", 0xA0, 0x80, 0xA0},
        {"-Shadow", 0xA0, 0x20, 0xA0},      {"-Emboss", 0xA0, 0x20, 0xA0},
        {"-Extrude", 0xA0, 0x00, 0x00},     {"-Bold", 0x11, 0x10, 0x10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " on " << (int)c.before);
        font_spec s;
        font_apply_flags a;
        Parse(c.text, s, a);
        FONTID plain = FONTID_MAKE(1, c.before, 0, 10);
        ApplyFontOverride(&plain, nullptr, nullptr, &s, &a);
        EXPECT_EQ(FONTID_ATTRIB(plain), c.plain);
        FONTID ext = FONTID_MAKE(1, c.before, 0, 10);
        // Starts at 9, which is neither 0 nor 1, so an output that was not written shows.
        DWORD colourIndicator = 9, effect = 9;
        ApplyFontOverrideExt(&ext, nullptr, &colourIndicator, &effect, &s, &a);
        EXPECT_EQ(FONTID_ATTRIB(ext), c.ext);
        // The effect output tells whether an effect is left in the resulting font, not whether the
        // text asked for one.
        EXPECT_EQ(effect, (c.ext & ISEFFECT) ? 1u : 0u);
    }
}

// Clears the whole value first, so the parts not named here are 0.
COLOR_VALUE Colour(WORD flags, BYTE r = 0, BYTE g = 0, BYTE b = 0) {
    COLOR_VALUE v{};
    v.Flags = flags;
    v.Component1 = r;
    v.Component2 = g;
    v.Component3 = b;
    return v;
}

TEST_F(FontTest, ApplyFontOverrideExtColourValue) {
    const WORD RGB = COLOR_VALUE_FLAGS_ISRGB;
    const struct {
        const char* text;
        COLOR_VALUE before;
        COLOR_VALUE after;
        // Expected to be 1 when flags are left in the colour value and 0 when none are, which
        // tells whether the value is still needed. Red writes its components and drops the
        // no-colour and system-colour flags. Black drops the RGB flag but leaves the components as
        // they were, so the flags and not the components say whether a colour is set.
        DWORD indicator;
    } cases[] = {
        {"Red", Colour(RGB, 1, 2, 3), Colour(RGB, 255, 0, 0), 1},
        {"Red", Colour(RGB | COLOR_VALUE_FLAGS_NOCOLOR | COLOR_VALUE_FLAGS_SYSTEMCOLOR),
         Colour(RGB, 255, 0, 0), 1},
        {"Black", Colour(RGB, 1, 2, 3), Colour(0, 1, 2, 3), 0},
        {"COLOR20 10", Colour(RGB, 1, 2, 3), Colour(RGB, 1, 2, 3), 1},
        {"Plain", Colour(0x8000 | RGB, 1, 2, 3), Colour(RGB, 1, 2, 3), 1},
        {"+HighlightPink", Colour(0), Colour(0x4000), 1},
        {"HighlightYellow", Colour(RGB), Colour(0x8000 | RGB), 1},
        {"SystemColor", Colour(0), Colour(0x0009), 1},
        {"-SystemColor", Colour(0x0009), Colour(RGB), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        font_spec s;
        font_apply_flags a;
        Parse(c.text, s, a);
        FONTID font = FONTID_MAKE(1, 0, 0, 10);
        // A copy, since the function changes the value in place.
        COLOR_VALUE v = c.before;
        DWORD indicator = 9;
        ApplyFontOverrideExt(&font, &v, &indicator, nullptr, &s, &a);
        EXPECT_EQ(v.Flags, c.after.Flags);
        EXPECT_EQ(v.Component1, c.after.Component1);
        EXPECT_EQ(v.Component2, c.after.Component2);
        EXPECT_EQ(v.Component3, c.after.Component3);
        EXPECT_EQ(indicator, c.indicator);
    }
}

TEST_F(FontTest, ApplyFontOverrideExtWithoutColourValue) {
    font_spec s;
    font_apply_flags a;
    DWORD indicator = 9;

    // An RGB colour comes back as a new colour value for the caller to write.
    Parse("Arial 10 #123456", s, a);
    FONTID font = FONTID_MAKE(1, 0, 3, 9);
    ApplyFontOverrideExt(&font, nullptr, &indicator, nullptr, &s, &a);
    // The palette index goes from 3 to 0, because the colour is now carried by the new colour
    // value.
    EXPECT_EQ(font, FONTID_MAKE(5, 0, 0, 10));
    EXPECT_EQ(indicator, 1u);
    // The new value comes back inside the parsed spec itself, so the spec is an output here as
    // well as an input.
    EXPECT_EQ(s.color_value.Flags, COLOR_VALUE_FLAGS_ISRGB);
    // Components go red first, so 0x12 is Component1, although the spec's rgb number has it in the
    // lowest byte.
    EXPECT_EQ(s.color_value.Component1, 0x12);
    EXPECT_EQ(s.color_value.Component3, 0x56);

    Parse("HighlightYellow", s, a);
    ApplyFontOverrideExt(&font, nullptr, &indicator, nullptr, &s, &a);
    // A highlight has no place in a FONTID, so it needs a colour value just as an RGB colour does.
    EXPECT_EQ(indicator, 1u);

    Parse("Plain", s, a);
    ApplyFontOverrideExt(&font, nullptr, &indicator, nullptr, &s, &a);
    // Plain leaves nothing to carry, so the caller has no colour value to write.
    EXPECT_EQ(indicator, 0u);
}

TEST_F(FontTest, FontNotFilteredTable) {
    const struct {
        const char* text;
        FONTID font;
        // Of several plus words one match is enough: "+Bold +Italic" passes a font that is only
        // bold. Without a sign the attributes must be equal, so "Bold" refuses bold italic. Face
        // and size must both match, and a text that parsed to nothing lets every font through.
        BOOL passes;
    } cases[] = {
        {"+Bold +Italic", FONTID_MAKE(1, ISBOLD, 0, 10), 1},
        {"+Bold +Italic", FONTID_MAKE(1, ISITALIC, 0, 10), 1},
        {"+Bold +Italic", FONTID_MAKE(1, ISBOLD | ISITALIC, 0, 10), 1},
        {"+Bold +Italic", FONTID_MAKE(1, ISUNDERLINE, 0, 10), 0},
        {"-Bold", FONTID_MAKE(1, ISBOLD, 0, 10), 0},
        {"-Bold", FONTID_MAKE(1, ISITALIC, 0, 10), 1},
        {"-Bold", FONTID_MAKE(1, 0, 0, 10), 1},
        {"Bold", FONTID_MAKE(1, ISBOLD | ISITALIC, 0, 10), 0},
        {"Bold", FONTID_MAKE(1, ISBOLD, 0, 10), 1},
        {"Arial 12", FONTID_MAKE(5, 0, 0, 12), 1},
        {"Arial 12", FONTID_MAKE(5, 0, 0, 10), 0},
        {"Arial 12", FONTID_MAKE(1, 0, 0, 12), 0},
        {"Red", FONTID_MAKE(1, 0, 2, 12), 1},
        {"Red", FONTID_MAKE(1, 0, 3, 12), 0},
        {"nothing", FONTID_MAKE(1, 0xFF, 7, 12), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        font_spec s;
        font_apply_flags a;
        Parse(c.text, s, a);
        EXPECT_EQ(FontNotFiltered(c.font, &s, &a), c.passes);
        // With no colour value the extended test must agree with the plain one on every row.
        EXPECT_EQ(FontNotFilteredExt(c.font, nullptr, &s, &a), c.passes);
    }
}

TEST_F(FontTest, FontNotFilteredExtColourValue) {
    const WORD RGB = COLOR_VALUE_FLAGS_ISRGB;
    const COLOR_VALUE yellow = Colour(0x8000), pink = Colour(0x4000), rgbOnly = Colour(RGB);
    // Differ by one in the last component, to show that the comparison is exact.
    const COLOR_VALUE exact = Colour(RGB, 0x12, 0x34, 0x56), near = Colour(RGB, 0x12, 0x34, 0x57);
    const COLOR_VALUE redRGB = Colour(RGB, 255, 0, 0);
    const struct {
        const char* text;
        BYTE palette;
        // Null stands for a run that has no colour value, which is not the same as a value with no
        // flags.
        const COLOR_VALUE* colour;
        // An RGB filter needs a run with palette index 0: "#123456" refuses index 2 even with the
        // exact value beside it. Red accepts index 2 alone or with Red's own RGB, but not with
        // another RGB value. A plain or plus highlight needs a colour value; a minus one passes
        // without it.
        BOOL passes;
    } cases[] = {
        {"Plain", 0, nullptr, 1},
        {"Plain", 0, &rgbOnly, 1},
        {"Plain", 0, &yellow, 0},
        {"HighlightYellow", 0, &yellow, 1},
        {"HighlightYellow", 0, &rgbOnly, 0},
        {"HighlightYellow", 0, nullptr, 0},
        {"+HighlightYellow", 0, &yellow, 1},
        {"+HighlightYellow", 0, &pink, 0},
        {"+HighlightYellow", 0, nullptr, 0},
        {"-HighlightYellow", 0, &yellow, 0},
        {"-HighlightYellow", 0, &pink, 1},
        {"-HighlightYellow", 0, nullptr, 1},  // no colour value: no highlight
        {"#123456", 0, &exact, 1},
        {"#123456", 0, &near, 0},
        {"#123456", 0, nullptr, 0},
        {"#123456", 2, &exact, 0},
        {"Red", 2, nullptr, 1},  // a palette run matches the palette colour's own RGB
        {"Red", 2, &redRGB, 1},
        {"Red", 2, &exact, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.text << " palette " << (int)c.palette << (c.colour ? " with colour" : ""));
        font_spec s;
        font_apply_flags a;
        Parse(c.text, s, a);
        EXPECT_EQ(FontNotFilteredExt(FONTID_MAKE(1, 0, c.palette, 10), c.colour, &s, &a), c.passes);
    }
}

TEST_F(FontTest, CalculateFontStringInternalTable) {
    // A colour record by hand: the signature, the length 8, then the flags 0x8000 low byte first.
    // Aligned to 4 because it is read through a CDCOLOR pointer below.
    alignas(4) BYTE yellowRecord[8] = {(BYTE)SIG_CD_COLOR, 8, 0x00, 0x80, 0, 0, 0, 0};
    const CDCOLOR* yellow = reinterpret_cast<const CDCOLOR*>(yellowRecord);
    const struct {
        FONTID font;
        const CDCOLOR* colour;
        // Selects the part to write. In the rows below 2317 gives the whole text, 2333 the
        // attributes, 2318 the colour, 2328 the size and 2319 the face; another number gives an
        // empty text and still status 0.
        WORD property;
        // Colours are written red first, so index 2 reads #ff0000. A face id missing from the
        // table is left out without a trailing space. "Plain" stands for no attributes and no
        // highlight; a highlight alone replaces it.
        const char* text;
    } cases[] = {
        {FONTID_MAKE(5, ISBOLD, 2, 10), nullptr, 2317, "Bold #ff0000 10pt Arial"},
        {FONTID_MAKE(99, ISBOLD, 2, 10), nullptr, 2317, "Bold #ff0000 10pt"},
        {FONTID_MAKE(8, 0, 17, 9), nullptr, 2317, "Plain #ceefff 9pt Verdana"},
        {FONTID_MAKE(1, 0, 0, 10), nullptr, 2333, "Plain"},
        {FONTID_MAKE(1, 0, 0, 10), yellow, 2333, "HighlightYellow"},
        {FONTID_MAKE(1, 0x0F, 0, 10), nullptr, 2333, "Bold Italic Underline Strikethrough"},
        {FONTID_MAKE(1, 0x90, 0, 10), nullptr, 2333, "Superscript Embossed"},
        {FONTID_MAKE(1, 0xA0, 0, 10), nullptr, 2333, "Subscript Extruded"},
        {FONTID_MAKE(1, 0x81, 0, 10), yellow, 2333, "Bold HighlightYellow Shadowed"},
        {FONTID_MAKE(1, 0, 17, 10), nullptr, 2318, "#ceefff"},
        {FONTID_MAKE(1, 0, 0, 14), nullptr, 2328, "14pt"},
        {FONTID_MAKE(4, 0, 0, 14), nullptr, 2319, "Default Monospace"},
        {FONTID_MAKE(99, 0, 0, 14), nullptr, 2319, ""},
        {FONTID_MAKE(1, ISBOLD, 2, 10), nullptr, 1234, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        char buffer[FONT_TEXT_SIZE];
        // Filled with letters, so an expected empty text passes only if the function wrote a
        // terminator.
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(CalculateFontStringInternal(c.font, c.colour, list, buffer, c.property), 0);
        EXPECT_STREQ(buffer, c.text);
    }
}

TEST_F(FontTest, WrittenTextReadsBack) {
    // Effects are written with their position word and read back to one byte.
    for (BYTE attrib : {(BYTE)0x90, (BYTE)0xA0, (BYTE)0x80, (BYTE)0x0B, (BYTE)0x00}) {
        char text[FONT_TEXT_SIZE];
        CalculateFontStringInternal(FONTID_MAKE(5, attrib, 2, 10), nullptr, list, text, 2333);
        font_spec s;
        font_apply_flags a;
        Parse(text, s, a);
        // Starts with every attribute bit on, so the text must clear the bits it does not name as
        // well as set the ones it does. A text that changed nothing would leave 0xFF.
        FONTID font = FONTID_MAKE(5, 0xFF, 2, 10);
        ApplyFontOverride(&font, nullptr, nullptr, &s, &a);
        // For 0x90 the text is "Superscript Embossed": two words that must come back as the one
        // value 0x90 and not end in the effect of the last word alone.
        EXPECT_EQ(font, FONTID_MAKE(5, attrib, 2, 10)) << text;
    }
}

TEST_F(FontTest, FontStringFromRecords) {
    // CDTEXT in host form: WSIG, then the FONTID at byte 4.
    alignas(4) BYTE first[8] = {0x85, 0xFF, 8, 0};
    // The same four header bytes as the first record: signature 0xFF85 and length 8, low byte
    // first.
    alignas(4) BYTE second[8] = {0x85, 0xFF, 8, 0};
    FONTID a = FONTID_MAKE(5, 0, 0, 10), b = FONTID_MAKE(7, ISITALIC, 0, 12);
    // Copied as bytes in host order, which is how the record is read back.
    std::memcpy(first + 4, &a, 4);
    std::memcpy(second + 4, &b, 4);
    char text[FONT_TEXT_SIZE];
    CalculateFontString((const char*)first, list, text, 2319);
    EXPECT_STREQ(text, "Arial");
    CalculateFontStringExt((const char*)first, (const char*)second, nullptr, list, text, 2317);
    // When both records are given, the second one decides: size, face and italic come from it and
    // nothing from the first.
    EXPECT_STREQ(text, "Italic #000000 12pt Times New Roman");
    // Without a second record the first one is used, so its size of 10 comes back.
    CalculateFontStringExt((const char*)first, nullptr, nullptr, list, text, 2328);
    EXPECT_STREQ(text, "10pt");
}

}  // namespace
