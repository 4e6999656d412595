// Style mapping: lengths, font sizes and palette colours; the font of a span;
// the paragraph and border property strings.
#include <cmath>
#include <memory>
#include <string>

#include <vadav/database.h>
#include <vadav/item.h>
#include <vadav/note.h>

#include "records/chunkproc.h"
#include "css_fixture.h"
#include "import/styles.h"
#include "item/rtitem.h"
#include "session/colours.h"

namespace tolvo::test {
namespace {

// Feeds small HTML pages and CSS values to the import's style functions and compares the numbers,
// font ids and property strings they return with fixed expectations. A test parses a page, may add
// rules with Load, then looks an element up by its id and hands it to the function under test.
// Page, rules and settings such as table_level and right_to_left share one ctx, so a setting
// changed in a test stays in force for its later calls. The second fixture adds a database, a note
// and a rich text item, which the font lookups need as working state.
class StyleMapTest : public CssTest {
protected:
    void SetUp() override {
        CssTest::SetUp();
        Defaults();
    }
    void Defaults() { SetImportStyleDefaults(&ctx); }
    // Sets the defaults again after each parse, so that a test which parses several pages starts
    // every one from the same settings, whatever the parse or an earlier page left in ctx. The
    // status is the one from the base class.
    STATUS Parse(const std::string& html) {
        STATUS status = CssTest::Parse(html);
        Defaults();
        return status;
    }
    // The string depends on ctx as well as on the element: a test that wants the table or
    // right-to-left form must set the field before calling.
    std::string Paragraph(const char* id) {
        char buffer[1024];
        CalculateParagraphSettingFromHTML(&ctx, ById(id), buffer, sizeof buffer);
        return buffer;
    }
    // With skipZero a side of zero thickness is left out, so the result can be empty; without it
    // such sides are written as '0'.
    std::string Border(const char* id, BOOL skipZero = FALSE) {
        char buffer[1024];
        CalculateBorderSettingFromHTML(&ctx, ById(id), buffer, sizeof buffer, skipZero);
        return buffer;
    }
};

TEST_F(StyleMapTest, Lengths) {
    // The last argument, 7, is the fallback and comes back for a percentage, a zero, a keyword or
    // text that does not start as a number. An inch is 96 pixels, so 72pt and 6pc agree with it,
    // but 2.54cm ends at 95: do not expect every unit to meet exactly. A bare number counts as
    // pixels.
    const struct {
        const char* text;
        WORD pixels;
    } pixels[] = {{"1in", 96}, {"72pt", 96}, {"6pc", 96}, {"12px", 12}, {"1em", 14}, {"2.54cm", 95},
                  {"50", 50},  {"50%", 7},   {"0", 7},    {"auto", 7},  {"-", 7},   {"x1", 7}};
    for (const auto& c : pixels) EXPECT_EQ(CalculatedSizePixels(&ctx, c.text, 7), c.pixels) << c.text;
    // This flag alone decides whether "0" is a real size or a missing one that takes the fallback.
    ctx.allow_zero_size = 1;
    EXPECT_EQ(CalculatedSizePixels(&ctx, "0", 7), 0);

    ctx.allow_zero_size = 0;
    // Here the fallback is -1, which keeps "no usable margin" apart from a true zero: auto and "0"
    // give -1, inherit gives 0. Where several values are listed the first one counts, so "10px
    // 2in" is 10 / 96 = 0.104 inches.
    const struct {
        const char* text;
        float inches;
    } margins[] = {{"72pt", 1.0f}, {"96px", 1.0f},    {"1ex", 0.075f}, {"10px 2in", 0.104f}, {"auto", -1.0f},
                   {"inherit", 0.0f}, {"  1in", 1.0f}, {"2cm", 0.787f}, {"96", 1.0f},        {"0", -1.0f}};
    for (const auto& c : margins) EXPECT_NEAR(CalculatedMarginFloat(&ctx, c.text, -1.0f), c.inches, 0.001) << c.text;
}

TEST_F(StyleMapTest, FontSizesAndPalette) {
    // A digit as the sign means an absolute size and the current points do not matter; '+' and '-'
    // step from the current size. Steps stop at the ends: ten up from 12 gives 32, and from 11
    // five down give the same 8 as one down. An absolute size of 9 is out of range and gives 10.
    const struct {
        WORD size;
        char sign;
        BYTE current, points;
    } html[] = {{3, '3', 0, 12}, {9, '9', 0, 10}, {1, '+', 12, 14}, {10, '+', 12, 32}, {1, '-', 11, 8}, {5, '-', 11, 8}};
    for (const auto& c : html)
        EXPECT_EQ(PointSizeFromHTMLSize(&ctx, c.size, c.sign, c.current), c.points) << c.size << c.sign;
    // Keywords match in any case, and an unknown or empty one keeps the current size. The match
    // must cover the whole word: "x-large-ish" stays at 11 instead of becoming 18. "smaller" takes
    // 12 to 10 but leaves 8 alone.
    const struct {
        const char* keyword;
        BYTE current, points;
    } css[] = {{"x-small", 11, 9}, {"medium", 11, 12}, {"SMALL", 11, 10}, {"smaller", 12, 10},
               {"smaller", 8, 8},  {"larger", 11, 11}, {"bogus", 11, 11}, {"", 11, 11}, {"xx-large", 1, 24},
               // a declaration's value as a sheet gives it: blanks after it, or !important
               {"x-large ", 11, 18}, {"small !important", 11, 10}, {"x-large-ish", 11, 11}};
    for (const auto& c : css) EXPECT_EQ(PointSizeFromCSSConstant(&ctx, c.keyword, c.current), c.points) << c.keyword;

    // The result is the palette index. TRUE also writes the palette's own colour back through the
    // pointer, so (1, 0, 254) becomes pure blue.
    DWORD blue = RGB_VALUE(0, 0, 255);
    EXPECT_EQ(ClosestRGBMatch(&blue, TRUE), 4);
    EXPECT_EQ(blue, RGB_VALUE(0, 0, 255));
    DWORD nearBlue = RGB_VALUE(1, 0, 254);
    EXPECT_EQ(ClosestRGBMatch(&nearBlue, TRUE), 4);
    EXPECT_EQ(nearBlue, RGB_VALUE(0, 0, 255));
    // With FALSE the caller's colour survives: the index is that of the nearest grey, while the
    // variable keeps its 129.
    DWORD grey = RGB_VALUE(129, 128, 128);
    EXPECT_EQ(ClosestRGBMatch(&grey, FALSE), 14);
    EXPECT_EQ(grey, RGB_VALUE(129, 128, 128));
}

TEST_F(StyleMapTest, TextNodesIntoBuffers) {
    ASSERT_EQ(Parse("<p id=t>abcdef</p>"), 0);
    Node* text = ById("t")->content;
    char buffer[8];
    // Skipping two of the six characters leaves four. The count returned leaves out the
    // terminator.
    EXPECT_EQ(CopyTranslatedTextNode(&ctx, text, buffer, sizeof buffer, nullptr, FALSE, 2), 4);
    EXPECT_STREQ(buffer, "cdef");
    // A size of 4 has room for three characters and the terminator; the rest of the text is cut
    // off.
    EXPECT_EQ(CopyTranslatedTextNode(&ctx, text, buffer, 4, nullptr, FALSE, 0), 3);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(CopyTranslatedTextNode(&ctx, text, buffer, sizeof buffer, nullptr, FALSE, 6), 6);  // skip not below length
    // An element is not a text node, so the fallback text is copied in its place.
    EXPECT_EQ(CopyTranslatedTextNode(&ctx, ById("t"), buffer, sizeof buffer, "none", TRUE, 0), 4);
    EXPECT_STREQ(buffer, "none");
    // A null node without a fallback still has to leave a terminated, empty buffer, since callers
    // read it as a string.
    EXPECT_EQ(CopyTranslatedTextNode(&ctx, nullptr, buffer, sizeof buffer, nullptr, TRUE, 0), 0);
    EXPECT_STREQ(buffer, "");
}

class FontMapTest : public StyleMapTest {
protected:
    // Each step needs the one before: the note is created in the open database, the item is
    // connected to that note, and the state points at the item without owning it.
    void SetUp() override {
        StyleMapTest::SetUp();
        ASSERT_EQ(VadavDbCreate("fonts.nsf", "Fonts", nullptr, ACL_LEVEL_MANAGER), 0);
        ASSERT_EQ(NSFDbOpen("fonts.nsf", &db), 0);
        ASSERT_EQ(NSFNoteCreate(db, &note), 0);
        NSFItemSetText(note, "Form", "Memo", MAXWORD);
        ASSERT_EQ(NSFNoteUpdate(note, 0), 0);
        item = std::make_unique<OrvekRTItem>(session.get());
        ASSERT_EQ(item->ConnectBackend(note, "Body", 1), 0);
        state = std::make_unique<chunkproc_info>();
        state->generation.item = item.get();
    }
    // Releases in the reverse order of SetUp, because the state holds a plain pointer to the item
    // and the item is tied to the note. The handles are tested first since TearDown also runs when
    // an assertion stopped SetUp halfway.
    void TearDown() override {
        state.reset();
        item.reset();
        if (note) NSFNoteClose(note);
        if (db) NSFDbClose(db);
        StyleMapTest::TearDown();
    }
    // Successive calls share state and ctx, so a family met in one call is known to the next. The
    // status is not checked; on a failure the id returned is whatever was left in font, which
    // starts at 0.
    FONTID Font(const char* id, import_colour* colour = nullptr) {
        FONTID font = 0;
        CalculateFontIDFromSpan(state.get(), &ctx, ById(id), &font, colour, TRUE);
        return font;
    }
    DBHANDLE db = NULLHANDLE;
    NOTEHANDLE note = NULLHANDLE;
    std::unique_ptr<OrvekRTItem> item;
    std::unique_ptr<chunkproc_info> state;
};

TEST_F(FontMapTest, FamiliesSizesAndDecoration) {
    ASSERT_EQ(Parse("<p><span id=cn style=\"font-family: 'Courier New', serif\">a</span>"
                    "<span id=lower style='font-family: courier new'>b</span>"
                    "<span id=courier style='font-family: Courier'>c</span>"
                    "<span id=red style='color: red'>d</span>"
                    "<span id=u><u>e</u></span><span id=n style='text-decoration: none'><u>f</u></span>"
                    "<span id=lt style='text-decoration: line-through underline'>g</span>"
                    "<span id=em><em>h</em></span></p>"),
              0);
    // The first name of the list wins and is stored without its quotes. A face number at or above
    // STATIC_FONT_FACES marks a family that had to be defined.
    FONTID cn = Font("cn");
    EXPECT_GE(FONTID_FACE(cn), STATIC_FONT_FACES);
    EXPECT_EQ(ctx.family_count, 1);
    EXPECT_STREQ(ctx.family_names[0], "Courier New");
    // Families compare without regard to case, so the lower-case spelling must find the entry made
    // just above and add none.
    EXPECT_EQ(FONTID_FACE(Font("lower")), FONTID_FACE(cn));
    EXPECT_EQ(ctx.family_count, 1);
    // Courier maps to a built-in face and takes no place in the family table.
    EXPECT_EQ(FONTID_FACE(Font("courier")), FONT_FACE_TYPEWRITER);
    EXPECT_EQ(ctx.family_count, 1);

    import_colour colour{};
    // The font id carries a palette index, here 2, while the exact red goes to the separate colour
    // structure.
    EXPECT_EQ(FONTID_COLOR(Font("red", &colour)), 2);
    EXPECT_EQ(colour.red, 255);
    // The decoration comes from the u element inside the span. In the next check text-decoration:
    // none on the span overrides that same child.
    EXPECT_EQ(FONTID_ATTRIB(Font("u")), ISUNDERLINE);
    EXPECT_EQ(FONTID_ATTRIB(Font("n")), 0);
    EXPECT_EQ(FONTID_ATTRIB(Font("lt")), ISUNDERLINE | ISSTRIKEOUT);
    EXPECT_EQ(FONTID_ATTRIB(Font("em")), ISBOLD);
    // The mask blanks bits 16 to 23, where the palette colour sits, so that the red does not spoil
    // the comparison. What remains is Swiss, no attributes and 10 points: nothing of the bold just
    // found for em carries over.
    EXPECT_EQ(Font("red") & 0xFF00FFFFu, FONTID_MAKE(FONT_FACE_SWISS, 0, 0, 10));  // the reset

    // Relative sizes start from 10 points, so 1.5em and 150% both give 15. Pixels scale by 72 / 96
    // and are rounded: 13px is 9.75 and becomes 10. A bare number means points here, unlike in
    // CalculatedSizePixels, where it means pixels.
    const struct {
        const char* size;
        BYTE points;
    } sizes[] = {{"16px", 12}, {"13px", 10},  {"2pc", 18},    {"1.5em", 15}, {"0.1em", 2},
                 {"150%", 15}, {"larger", 10}, {"11", 11},    {"9pt", 9},    {"x-small", 9}};
    for (const auto& c : sizes) {
        ASSERT_EQ(Parse(std::string("<p><span id=s style='font-size: ") + c.size + "'>x</span></p>"), 0);
        EXPECT_EQ(FONTID_SIZE(Font("s")), c.points) << c.size;
    }
}

TEST_F(FontMapTest, TheFamilyTableHoldsTen) {
    std::string html = "<p>";
    for (int i = 0; i < 11; i++)
        html += "<span id=f" + std::to_string(i) + " style='font-family: Family" + std::to_string(i) + "'>x</span>";
    ASSERT_EQ(Parse(html + "</p>"), 0);
    BYTE eleventh = 0;
    // The order matters: the first ten families fill the table, so that the last one meets it
    // full. It must still get a usable face, though it is not recorded.
    for (int i = 0; i < 11; i++) {
        FONTID font = Font(("f" + std::to_string(i)).c_str());
        EXPECT_GE(FONTID_FACE(font), STATIC_FONT_FACES) << i;
        if (i == 10) eleventh = FONTID_FACE(font);
    }
    EXPECT_EQ(ctx.family_count, IMPORT_FAMILY_COUNT);
    // The eleventh is defined (again) each time it is met.
    EXPECT_EQ(FONTID_FACE(Font("f10")), eleventh);
    // The count must not grow past the table even when an unrecorded family is asked for
    // repeatedly.
    EXPECT_EQ(ctx.family_count, IMPORT_FAMILY_COUNT);
}

TEST_F(StyleMapTest, LayerProperties) {
    ASSERT_EQ(Parse("<div id=l class=o style=\"position: absolute; left: 10px; background-color: it's\">x</div>"), 0);
    Load("#l { top: 5px }");
    // The list ends with a null pointer, and its order is the order of the output. "right" is
    // declared nowhere and so produces no pair.
    static const char* const names[] = {"position", "left", "top", "right", "background-color", nullptr};
    char buffer[256] = "";
    CreatePropertiesStringFromArgs(ById("l"), names, ctx.css_rules, nullptr, buffer, sizeof buffer);
    // The top value comes from the rule, the others from the inline style. A value containing an
    // apostrophe is put in double quotes, as single ones would end it early.
    EXPECT_STREQ(buffer, "position='absolute' left='10px' top='5px' background-color=\"it's\" ");
    // The position pair takes 20 characters with its trailing blank and would need a 21st byte for
    // the terminator. The left pair takes 12 and fits; top, with 10 more, does not. A pair that is
    // too long does not stop the shorter ones after it from being tried.
    char small[20] = "";
    CreatePropertiesStringFromArgs(ById("l"), names, ctx.css_rules, nullptr, small, sizeof small);
    EXPECT_STREQ(small, "left='10px' ");  // pairs that do not fit are left out
}

TEST_F(StyleMapTest, Paragraphs) {
    ASSERT_EQ(Parse("<p id=plain>a</p><p id=mso class=MsoNormal>b</p>"
                    "<table><tr><td><p id=cell>c</p></td></tr></table>"
                    "<p id=b20 style='margin-bottom: 20px'>d</p><p id=b24 style='margin-bottom: 24px'>e</p>"
                    "<p id=b9 style='margin-bottom: 9px'>f</p><p id=ml style='margin-left: 10%'>g</p>"
                    "<p id=ti style='text-indent: 10%'>h</p><p id=mr style='margin-right: 25%'>i</p>"
                    "<div class=o style='margin-right: 3in'><p id=walk>j</p></div>"
                    "<p id=c align=center style='line-height: normal'>k</p>"),
              0);
    Load("#walk { margin-right: 4in }");
    // The page margin of 1in is the starting point, so a paragraph without any style still reports
    // 1.00in on the left.
    EXPECT_EQ(Paragraph("plain"),
              "-LIST_TYPE Above='double' Justify='left' -RTL LeftMargin='1.00in' LeftMarginOffset='1.00in' "
              "LeftMarginFirst='1.00in' FirstLeftMarginOffset='1.00in' RightMarginPercent='100%'");
    EXPECT_EQ(Paragraph("mso").find("Above"), std::string::npos);
    // Inside a table the offsets drop to 0.00in and the space above disappears. The level is set
    // by hand here and must go back to 0, or the checks below would see table output.
    ctx.table_level = 1;
    EXPECT_EQ(Paragraph("cell"),
              "-LIST_TYPE Justify='left' -RTL LeftMargin='1.00in' LeftMarginOffset='0.00in' "
              "LeftMarginFirst='1.00in' FirstLeftMarginOffset='0.00in' RightMarginPercent='100%'");
    ctx.table_level = 0;
    // Each entry checks just a part of the string. Space below depends on the size: 9px adds
    // nothing, 20px gives 1.5 and 24px gives DOUBLE, which is written without quotes. A left
    // margin of 10% adds 0.75in to the 1in base, and a right margin of 25% is turned into the 75
    // percent that remain.
    const struct {
        const char* id;
        const char* part;
    } parts[] = {{"b20", "-LIST_TYPE Below='1.5' Above='double'"},
                 {"b24", "-LIST_TYPE Below=DOUBLE Above"},
                 {"b9", "-LIST_TYPE Above='double' Justify"},
                 {"ml", "LeftMargin='1.75in' LeftMarginOffset='1.75in'"},
                 {"ti", "FirstLeftMarginPercent='11%' RightMarginPercent='100%'"},
                 {"mr", "RightMarginPercent='75'"},
                 {"walk", "RightMarginOffset='4.00in'"},  // the div's inline style, not the rule
                 {"c", "Justify='center' -RTL"}};
    for (const auto& c : parts) EXPECT_NE(Paragraph(c.id).find(c.part), std::string::npos) << c.id << ": " << Paragraph(c.id);
    ctx.right_to_left = 1;
    EXPECT_NE(Paragraph("plain").find(" +RTL "), std::string::npos);
}

TEST_F(StyleMapTest, MarginsArePrintedToHundredths) {
    ASSERT_EQ(Parse("<p id=a style='margin-left: 2in'>x</p><p id=b style='margin-left: 0.125in'>x</p>"
                    "<p id=c style='margin-left: 0.333in'>x</p><p id=d style='margin-left: 0.005in'>x</p>"
                    "<p id=e style='margin-left: 12.5in'>x</p>"),
              0);
    // The 1in base is added before printing. 0.125 is exact in binary, so 1.125 is a true tie and
    // prints as 1.12.
    const struct {
        const char* id;
        const char* part;
    } cases[] = {{"a", "LeftMargin='3.00in' LeftMarginOffset='3.00in'"},
                 {"b", "LeftMargin='1.12in' LeftMarginOffset='1.12in'"},  // a tie goes to the even digit
                 {"c", "LeftMargin='1.33in' LeftMarginOffset='1.33in'"},
                 {"d", "LeftMargin='1.00in' LeftMarginOffset='1.00in'"},
                 {"e", "LeftMargin='13.50in' LeftMarginOffset='13.50in'"}};
    for (const auto& c : cases) EXPECT_NE(Paragraph(c.id).find(c.part), std::string::npos) << c.id << ": " << Paragraph(c.id);
}

TEST_F(StyleMapTest, ClimbingLookups) {
    ASSERT_EQ(Parse("<div class=o style='margin-left: 1in'><div class=p2 style='margin-left: 0.5in'>"
                    "<p id=p align=right>x</p></div></div><blockquote id=q>y</blockquote>"
                    "<div id=dd class=o><p dir=ltr align=left>z</p><p align=center>z</p><p class=x>z</p><p dir>z</p></div>"),
              0);
    Node* p = ById("p");
    // Both bytes start at 9, a value no check expects, to show that the lookup writes them itself.
    BYTE kind[2] = {9, 9};
    DWORD allocated = 9;
    // The nearest declaration wins, 0.5in over the outer 1in. It also outranks the align attribute
    // on the paragraph itself, although the style sits one level higher: kind 1 stands for a
    // style, 2 for an attribute.
    const char* v = StyleAttrElem(p, "margin-left", "align", nullptr, nullptr, nullptr, nullptr, kind, TRUE,
                                  &allocated, ctx.css_rules, nullptr);
    EXPECT_STREQ(v, "0.5in");
    EXPECT_EQ(kind[0], 1);
    EXPECT_EQ(kind[1], 0);
    FreeStyleValue(v, allocated);
    // No style matches, so the attribute answers. With allocated at 0 there is nothing for the
    // caller to free.
    v = StyleAttrElem(p, "color", "align", nullptr, nullptr, nullptr, nullptr, kind, TRUE, &allocated, nullptr, nullptr);
    EXPECT_STREQ(v, "right");
    EXPECT_EQ(kind[0], 2);
    EXPECT_EQ(allocated, 0u);
    // Implied names are compared with the elements up the tree regardless of case, and the answer
    // is spelled as the caller passed it. Kind 4 says the second name matched; the first would
    // give 3.
    v = StyleAttrElem(p, "color", nullptr, "span", "DIV", nullptr, nullptr, kind, TRUE, &allocated, nullptr, nullptr);
    EXPECT_STREQ(v, "DIV");
    EXPECT_EQ(kind[0], 4);
    FreeStyleValue(v, allocated);
    // Without climbing just the paragraph itself is examined, so its parent div is not found.
    EXPECT_EQ(StyleAttrElem(p, "color", nullptr, "div", nullptr, nullptr, nullptr, kind, FALSE, &allocated, nullptr,
                            nullptr),
              nullptr);
    EXPECT_EQ(kind[0], 0);

    // With 0 the nearest margin alone counts; with 2 the margins of both divs add up to 1.5in. The
    // paragraph string uses the sum: 1in base + 1.5in = 2.50in.
    EXPECT_NEAR(CumulativeMarginFloat(&ctx, p, "margin-left", 0, FALSE), 0.5f, 1e-5);
    EXPECT_NEAR(CumulativeMarginFloat(&ctx, p, "margin-left", 2, FALSE), 1.5f, 1e-5);
    EXPECT_NE(Paragraph("p").find("LeftMargin='2.50in' LeftMarginOffset='1.50in'"), std::string::npos);

    Node* q = ById("q");
    ASSERT_NE(q, nullptr);
    ASSERT_STREQ(q->element, "blockquote");
    // The blockquote has no style, so the extra 0.25in comes from the element itself.
    EXPECT_NE(Paragraph("q").find("LeftMargin='1.25in' LeftMarginOffset='1.25in'"), std::string::npos);
    Node* d = ById("dd")->content;
    // Left alignment, dir=ltr and a dir without a value count as defaults; centring or a class
    // does not. The paragraphs stand in the page without blanks between them, so that following
    // next meets exactly these four.
    const int defaults[] = {1, 0, 0, 1};
    for (int expected : defaults) {
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(OnlyDefaultParaAttributes(d), expected);
        d = d->next;
    }
    EXPECT_EQ(OnlyDefaultParaAttributes(p->content), 1);
}

// A page that declares no style anywhere: lookups still find attributes and
// implied names up the tree, and nothing else.
TEST_F(StyleMapTest, LookupsOnAPageWithoutStyles) {
    ASSERT_EQ(Parse("<div align=center><p id=p>x</p></div>"), 0);
    Node* p = ById("p");
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(StyleMayBeFound(p, "color", ctx.css_rules, ctx.css_rules_2));
    const struct {
        const char* attribute;
        const char* implied;
        BOOL walk_up;
        const char* value;
        BYTE kind;
    } cases[] = {{"align", nullptr, TRUE, "center", 2}, {"align", nullptr, FALSE, nullptr, 0},
                 {nullptr, "div", TRUE, "div", 3},      {nullptr, "div", FALSE, nullptr, 0},
                 {nullptr, nullptr, TRUE, nullptr, 0}};
    // Kind and allocated must be written even when nothing is found, hence the 9s they start with.
    // An implied name comes back as an allocation, an attribute value does not, and the value is
    // released by that flag.
    for (const auto& c : cases) {
        BYTE kind[2] = {9, 9};
        DWORD allocated = 9;
        const char* v = StyleAttrElem(p, "color", c.attribute, c.implied, nullptr, nullptr, nullptr, kind, c.walk_up,
                                      &allocated, ctx.css_rules, ctx.css_rules_2);
        EXPECT_STREQ(v, c.value) << (c.attribute ? c.attribute : c.implied ? c.implied : "-") << " " << c.walk_up;
        EXPECT_EQ(kind[0], c.kind);
        EXPECT_EQ(allocated, c.implied && c.value ? 1u : 0u);
        FreeStyleValue(v, allocated);
    }
}

TEST_F(StyleMapTest, Borders) {
    ASSERT_EQ(Parse("<table id=t1 border=1><tr><td>a</td></tr></table>"
                    "<table id=t0><tr><td>b</td></tr></table>"
                    "<div id=dash class=o style='border-bottom-width: 1px; border-bottom-style: dashed'>c</div>"
                    "<p><img id=hs src=a.gif hspace=5><img id=ml src=a.gif style='margin-left: 10px'></p>"
                    "<div id=sh class=o style='border-bottom-width: 12px; border-right-width: 12px'>d</div>"
                    "<div id=pad class=o style='border: 1px solid red; padding-left: 0.5in'>e</div>"
                    "<div id=gen class=o style='border-style: hidden; border-width: 2px'>f</div>"
                    "<div style='border-color: blue'><div id=up class=o style='border-top-width: 1px'>g</div></div>"
                    "<div style='padding-left: 0.5in'><table id=tp border=1><tr><td>h</td></tr></table></div>"),
              0);
    Load("#t1 { padding-top: 2px }");
    // Thicknesses from the border attribute are bare numbers, while those from CSS keep their
    // unit, as in the dashed case below. The style defaults to SOLID.
    EXPECT_EQ(Border("t1"),
              " BorderThicknessBottom='1' BorderThicknessTop='1' BorderThicknessLeft='1' BorderThicknessRight='1' "
              "BorderStyle='SOLID' PaddingTop='2'");
    EXPECT_EQ(Border("t0", TRUE), "");
    EXPECT_EQ(Border("t0"),
              " BorderThicknessBottom='0' BorderThicknessTop='0' BorderThicknessLeft='0' BorderThicknessRight='0'");
    EXPECT_EQ(Border("dash"),
              " BorderThicknessBottom='1px' BorderStyle='dashed' BorderThicknessTop='0' BorderThicknessLeft='0' "
              "BorderThicknessRight='0'");
    // hspace fills both outer sides; a left margin in the style fills just the left one.
    EXPECT_EQ(Border("hs", TRUE), " OuterLeft='5' OuterRight='5'");
    EXPECT_EQ(Border("ml", TRUE), " OuterLeft='10'");
    // Equal 12px borders at the bottom and the right are read as a drop shadow and produce no
    // thickness at all.
    EXPECT_EQ(Border("sh"), " BorderEffects='DROP_SHADOW' BorderStyle='none'");
    EXPECT_EQ(Border("pad"),
              " BorderThicknessBottom='1px' BorderStyle='solid' BorderThicknessTop='1px' BorderThicknessLeft='1px' "
              "BorderThicknessRight='1px' BorderColor='red'");
    EXPECT_EQ(Border("gen"),
              " BorderThicknessBottom='2px' BorderStyle='none' BorderThicknessTop='2px' BorderThicknessLeft='2px' "
              "BorderThicknessRight='2px' BorderColor=''");  // border-width answers no colour: an empty one
    // What an ancestor declares: the colour found climbing, the padding of
    // the block around.
    EXPECT_EQ(Border("up", TRUE), " BorderThicknessTop='1px' BorderStyle='SOLID' BorderColor='blue'");
    // The padding is inherited from the div around the table and converted to pixels: 0.5in * 96 =
    // 48.
    EXPECT_EQ(Border("tp", TRUE),
              " BorderThicknessBottom='1' BorderThicknessTop='1' BorderThicknessLeft='1' BorderThicknessRight='1' "
              "BorderStyle='SOLID' PaddingLeft='48'");
    // With zero thicknesses kept the text is never empty, whatever the
    // element: a generated table is bracketed without asking for it.
    for (const char* id : {"t1", "t0", "dash", "hs", "ml", "sh", "pad", "gen"})
        EXPECT_NE(Border(id), "") << id;
}

TEST_F(StyleMapTest, CellBorders) {
    ASSERT_EQ(Parse("<table><tr id=r><td id=a style='border-color: 1px solid #ff0000; border-style: inset'>a</td>"
                    "<td id=b style='border-color: rgb(1, 2, 3) solid; border-style: double; border-width: 0'>b</td>"
                    "<td id=c style='border-color: none; border-top-color: #00ff00'>c</td>"
                    "<td id=d style='border-style: dotted'>d</td></tr></table>"),
              0);
    // The result is 1 when the buffer ends up with both a colour and a style, and 0 when one is
    // missing. The colour is picked out of a longer value, and blanks inside rgb() do not split
    // it. Styles are reduced: inset becomes emboss, dotted becomes solid, and a zero width turns
    // double into none. A row takes its values from its cells, here the first.
    const struct {
        const char* id;
        int result;
        const char* items;
    } cases[] = {
        {"a", 1, " CellBorderColor='#ff0000' CellBorderStyle='emboss'"},
        {"b", 1, " CellBorderColor='rgb(1, 2, 3)' CellBorderStyle='none'"},
        {"c", 0, " CellBorderColor='#00ff00'"},
        {"d", 0, " CellBorderStyle='solid'"},
        {"r", 1, " CellBorderColor='#ff0000' CellBorderStyle='emboss'"},
    };
    for (const auto& c : cases) {
        // The buffer must hold a valid string on entry, since the function reads what is there and
        // appends to it.
        char buffer[256] = "";
        EXPECT_EQ(CalculateCellBorderSettingFromHTML(&ctx, ById(c.id), buffer, sizeof buffer), c.result) << c.id;
        EXPECT_STREQ(buffer, c.items) << c.id;
    }
    // A value already held wins over the cells'.
    char buffer[256] = " CellBorderStyle='extrude'";
    // Cell c supplies a colour but no style, which gave 0 above; the style already in the buffer
    // completes the pair, so the result is 1.
    EXPECT_EQ(CalculateCellBorderSettingFromHTML(&ctx, ById("c"), buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, " CellBorderStyle='extrude' CellBorderColor='#00ff00'");
}

}  // namespace
}  // namespace tolvo::test
