// The engine's vocabulary: name lookups, settable properties, content types,
// script words and which operations rewrite the item.
#include <gtest/gtest.h>

#include <string>

#include "chunk/vocabulary.h"

namespace {

// The prefix lookup accepts text that merely begins with a type's name, so "TextParagraph" gives
// the text type and "Tables" the table type. The exact lookup needs the whole name and gives 0 for
// "Tables". Case does not matter to either.
TEST(Vocabulary, TargetTypesByName) {
    struct {
        const char* text;
        WORD prefix;
        WORD exact;
    } const cases[] = {
        {"TextParagraph", TARGETTYPE_TEXT, TARGETTYPE_TEXTPARAGRAPH},
        {"ParagraphList", TARGETTYPE_PARAGRAPH, TARGETTYPE_PARAGRAPHLIST},
        {"GraphicHotspot", TARGETTYPE_GRAPHIC, TARGETTYPE_IMAGEHOTSPOT},
        {"Tables", TARGETTYPE_TABLE, 0},
        {"table", TARGETTYPE_TABLE, TARGETTYPE_TABLE},
        {"HR", TARGETTYPE_HORIZONTALRULE, TARGETTYPE_HORIZONTALRULE},
        {"RTField", TARGETTYPE_RTFIELD, TARGETTYPE_RTFIELD},
        {"Nothing", 0, 0},
        {"", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(LookupTargetType(c.text), c.prefix);
        EXPECT_EQ(LookupTargetTypeExact(c.text), c.exact);
    }
    EXPECT_EQ(LookupTargetType(nullptr), 0);
    // The second argument comes back only when the number has no name, as with 47; for 27 and 33
    // the "x" is ignored.
    EXPECT_STREQ(LookupTargetTypeName(27, "x"), "HR");
    EXPECT_STREQ(LookupTargetTypeName(33, "x"), "GraphicHotspot");
    EXPECT_STREQ(LookupTargetTypeName(47, "fallback"), "fallback");
}

// Property numbers belong to a type: "Top" is 12 for a horizontal rule and 0 for a layer. A name
// that is not found still gives a number, 17 for a graphic, so callers cannot test for 0.
TEST(Vocabulary, SettableProperties) {
    EXPECT_EQ(LookupPropertyID(TARGETTYPE_GRAPHIC, "caption"), 1);
    EXPECT_EQ(LookupPropertyID(TARGETTYPE_GRAPHIC, "CAPTION"), 1);
    EXPECT_EQ(LookupPropertyID(TARGETTYPE_GRAPHIC, "Missing"), 17);
    EXPECT_EQ(LookupPropertyID(TARGETTYPE_FIELD, "Fieldname"), 0);
    EXPECT_EQ(LookupPropertyID(TARGETTYPE_HORIZONTALRULE, "Top"), 12);
    EXPECT_EQ(LookupPropertyID(TARGETTYPE_LAYER, "Top"), 0);
    EXPECT_EQ(LookupPropertyID(TARGETTYPE_TABLE, "TabFont"), 28);
    EXPECT_EQ(LookupPropertyID(TARGETTYPE_IMAGEHOTSPOT, "AltText"), 8);
    EXPECT_EQ(LookupPropertyID(TARGETTYPE_TABLE, ""), 29);
    EXPECT_EQ(LookupPropertyID(TARGETTYPE_TEXT, "Top"), 0);
    // This lookup does not invert the one above: "Fieldname" gives 0 for a field, yet number 0 of
    // a field has no string here. Numbers past a type's last string give null, as 8 does for a
    // graphic.
    EXPECT_EQ(LookupPropertyString(TARGETTYPE_GRAPHIC, 8), nullptr);
    EXPECT_STREQ(LookupPropertyString(TARGETTYPE_GRAPHIC, 7), "GraphicHTMLName");
    EXPECT_STREQ(LookupPropertyString(TARGETTYPE_SECTION, 16), "SectionHTMLName");
    EXPECT_EQ(LookupPropertyString(TARGETTYPE_SECTION, 17), nullptr);
    EXPECT_EQ(LookupPropertyString(TARGETTYPE_FIELD, 0), nullptr);
}

// Only what follows the last dot counts, in either case, so "a.tar.gz" is looked up as gz. A name
// with no dot, with nothing after it or with an unknown ending gets the general binary type.
TEST(Vocabulary, ContentTypes) {
    const std::pair<const char*, const char*> cases[] = {
        {"report.PDF", "application/pdf"},
        {"a.tar.gz", "application/x-gzip"},
        {"noextension", "application/octet-stream"},
        {"ends.", "application/octet-stream"},
        {"x.cdf", "application/x-cdf"},
        {"x.acx", "application/internet-property-stream"},
        {"x.xof", "x-world/x-vrml"},
        {"page.HTML", "text/html"},
        {"x.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"x.zzz", "application/octet-stream"},
        {"invite.ICS", "text/calendar"},
    };
    for (const auto& [name, type] : cases) EXPECT_STREQ(LookupContentType(name), type) << name;
    EXPECT_STREQ(LookupContentType(nullptr), "application/octet-stream");
}

// Reserved words are matched by exact case: "class" is refused but "Class" is accepted. A null
// name is refused as well.
TEST(Vocabulary, ScriptWordsAndDelimiters) {
    EXPECT_EQ(ValidJSVarname("class"), 0);
    EXPECT_EQ(ValidJSVarname("Class"), 1);
    EXPECT_EQ(ValidJSVarname("yield"), 0);
    EXPECT_EQ(ValidJSVarname("Infinity"), 0);
    EXPECT_EQ(ValidJSVarname("total"), 1);
    EXPECT_EQ(ValidJSVarname(nullptr), 0);
    // Picks a delimiter that the text does not contain: with both quotes present it is the bar,
    // and with the bar present too, the tilde. Only the given number of characters is examined, so
    // length 0 gives the single quote even though the text starts with one.
    EXPECT_EQ(ChooseDelimiter("plain", 5), '\'');
    EXPECT_EQ(ChooseDelimiter("it's \"x\"", 8), '|');
    EXPECT_EQ(ChooseDelimiter("'\"|", 3), '~');
    EXPECT_EQ(ChooseDelimiter("'ab", 0), '\'');
    // An array and not a pointer to a literal, because both functions change the text in place.
    // The byte E9 lies outside ASCII and must come through both unchanged.
    char text[] = "abc\xe9Z";
    EXPECT_STREQ(strupr(text), "ABC\xe9Z");
    EXPECT_STREQ(strlwr(text), "abc\xe9z");
    const WORD list[] = {1, 2, 3};
    EXPECT_EQ(WORDInArray(list, 3, 3), 1);
    // The count limits the search: the 3 is in the list, but beyond the first two entries.
    EXPECT_EQ(WORDInArray(list, 2, 3), 0);
    EXPECT_EQ(WORDInArray(nullptr, 3, 3), 0);
}

// For 2386 and 2819 the operand decides: 2386 with operand 2386 rewrites the item, but with 2804,
// itself a read, it does not.
TEST(Vocabulary, WhichOperationsRewriteTheItem) {
    struct {
        WORD operation;
        DWORD operand1;
        BOOL modifies;
    } const cases[] = {
        {1, 0, 0},       {4, 0, 1},       {10, 0, 1},   {49, 0, 1},      {83, 0, 0},
        {89, 0, 1},      {2304, 0, 0},    {2315, 0, 0}, {2361, 0, 1},    {2366, 0, 1},
        {2367, 0, 0},    {2419, 0, 0},    {2436, 0, 0}, {2386, 2386, 1}, {2386, 2804, 0},
        {2819, 2818, 0}, {2819, 2819, 1}, {2804, 0, 0}, {2828, 0, 1},    {2647, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OperationModifies(c.operation, c.operand1), c.modifies) << c.operation << "/" << c.operand1;
    for (WORD known : {1, 4, 49, 55, 95, 2301, 2348, 2351, 2449, 2601, 2659, 2801, 2828})
        EXPECT_EQ(KnownOperation(known), 1) << known;
    // Many of these lie right next to a known number, such as 2349 after 2348 or 2829 after 2828,
    // and so pin the edges of the known ranges.
    for (WORD unknown : {0, 3, 5, 19, 28, 56, 99, 100, 2300, 2349, 2450, 2600, 2660, 2800, 2829, 65535})
        EXPECT_EQ(KnownOperation(unknown), 0) << unknown;
}

TEST(Vocabulary, TargetRows) {
    const target_parameter* row = TargetParameters(TARGETTYPE_ROW);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->target_type, TARGETTYPE_ROW);
    EXPECT_EQ(row->end_outside, 1u);
    const target_parameter* popup = TargetParameters(TARGETTYPE_POPUP);
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->kind_count, 2);
    EXPECT_EQ(popup->exclude_masks[0], 0x40000u);
    // Each type number must lead to a row that carries that same number, so a row added or moved
    // out of step fails here. Numbers outside the range, 0 and 47, give null.
    for (WORD type = 1; type < TARGETTYPE_COUNT; ++type) EXPECT_EQ(TargetParameters(type)->target_type, type);
    EXPECT_EQ(TargetParameters(0), nullptr);
    EXPECT_EQ(TargetParameters(47), nullptr);
}

}  // namespace
