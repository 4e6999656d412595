// The CSS declarations of paragraph definitions: margins, indents, list
// styles, spacing, direction and tab stops, each from a definition built by
// the fixture and patched where the fixture has no field for it.
#include <functional>

#include "base/bytes.h"
#include "render/page.h"
#include "render_fixture.h"

namespace tolvo::test {
namespace {

// Turns one paragraph definition into its CSS text: the definition is built into a record, patched
// if asked, and given to BuildPabClassText. The two fields carry over from one Declarations call
// to the next within a test, so the order of calls matters.
class PageClassesTest : public RenderTest {
protected:
    // The class text of one definition; patch changes its bytes first.
    std::string Declarations(xml_properties_info* ctx, const PabDef& def,
                             const std::function<void(BYTE*)>& patch = nullptr) {
        RichText rt;
        rt.pardef(def);
        chains.push_back(std::make_unique<FxChain>(rt));
        record_storage* r = chains.back()->first();
        // The patch works on the record's raw bytes before they are read, with offsets counted
        // from the record's first byte.
        if (patch) patch((BYTE*)r->data);
        ctx->render_flags_2 &= ~0x1u;  // styles in classes, trailing blanks kept
        if (inlineStyles) ctx->render_flags_2 |= 0x1;
        char text[2048];
        bounded_text out(text, sizeof text);
        BuildPabClassText(ctx, (const BYTE*)r->data, r->record_length, out, &listImage);
        // The text is copied into the returned string before the local buffer goes away; it can't
        // grow past 2048 bytes.
        return out.data();
    }
    DWORD listImage = 0;
    bool inlineStyles = false;
};

// A null present or absent leaves that check out, and a null patch leaves the record as built.
struct ClassCase {
    const char* name;
    PabDef def;
    std::function<void(BYTE*)> patch;
    const char* present;
    const char* absent;
};

TEST_F(PageClassesTest, MarginsIndentsAndListsOutsideTables) {
    // Stores the spacing code in the word at offset 8. Code 1 stands for one and a half lines, 2
    // for double.
    auto lineSpacing = [](WORD v) { return [v](BYTE* d) { StoreU16(d + 8, v); }; };
    // Positions count 1440 to the inch, and the first inch is the page's own margin: 2880 gives
    // 1.00in, 1440 no margin at all. A hanging list item shares its distance between padding and
    // margin: 2880 with a first line at 2160 hangs 0.50in, which becomes padding, and the other
    // 0.50in stays margin. With 2160 and 0 the hang is 1.50in, but only 0.50in is there to use.
    // Right margins are measured back from 10800, so 9360 gives 1.00in.
    const ClassCase cases[] = {
        {"left margin two inches", {.leftMargin = 2880, .firstLineLeftMargin = 2880}, nullptr,
         "margin-left: 1.00in; ", nullptr},
        {"left margin one inch", {.leftMargin = 1440}, nullptr, nullptr, "margin-left"},
        {"bullet at one inch", {.leftMargin = 1440, .flags = 0x0400}, nullptr,
         "padding-left: 0.25in; margin-left: 0.75in; ", nullptr},
        {"bullet at 1800 like a paragraph", {.leftMargin = 1800, .firstLineLeftMargin = 1800, .flags = 0x0400},
         nullptr, "margin-left: 0.25in; ", "padding-left"},
        {"hanging first line", {.leftMargin = 1440, .firstLineLeftMargin = 720}, nullptr,
         "text-indent: -0.50in; ", nullptr},
        {"numbered item hanging: its padding, no pull back",
         {.leftMargin = 2880, .firstLineLeftMargin = 2160, .flags = 0x1000}, nullptr,
         "padding-left: 0.50in; margin-left: 0.50in; ", "text-indent"},
        {"bullet hanging past its margin", {.leftMargin = 2160, .firstLineLeftMargin = 0, .flags = 0x0400}, nullptr,
         "padding-left: 0.50in; margin-left: 0.00in; ", "text-indent"},
        {"bullet hanging by offsets", {.flags = 0x0400, .flags2 = 0x0004 | 0x0010, .extension = 12,
                                        .ext = {2880, 0, 2160, 0, 0, 100, 0, 0}},
         nullptr, nullptr, "text-indent"},
        {"indented first line of a bullet stays",
         {.leftMargin = 2160, .firstLineLeftMargin = 2880, .flags = 0x0400}, nullptr, "text-indent: 0.50in; ",
         nullptr},
        {"upper roman", {.flags = 0x1000, .flags2 = 0x0002 | 0x0800}, nullptr, "list-style-type: upper-roman; ",
         "list-style-image"},
        {"lower alpha", {.flags = 0x1000, .flags2 = 0x0002 | 0x0800 | 0x1000}, nullptr,
         "list-style-type: lower-alpha; ", nullptr},
        {"square bullets", {.flags = 0x0400, .flags2 = 0x1000}, nullptr, "list-style-type: square; ", nullptr},
        {"list line spacing", {.flags = 0x0400}, lineSpacing(1), "margin-top: 0; margin-bottom: 0; line-height: 150%; ",
         "1.5em"},
        {"paragraph line spacing", {}, lineSpacing(1), "line-height: 1.5em; ", "150%"},
        {"double spacing", {}, lineSpacing(2), "line-height: 2em; ", nullptr},
        {"page break", {.flags = 0x0001}, nullptr, "page-break-before:always; ", nullptr},
        {"no right margin", {.rightMargin = 0}, nullptr, nullptr, "margin-right"},
        {"right margin at table width plus margins", {.rightMargin = 8640 + 2160}, nullptr,
         "margin-right: 0.00in; ", nullptr},
        {"right margin switched off", {.rightMargin = 5000, .flags2 = 0x0400}, nullptr, nullptr, "margin-right"},
        // A right edge left of the left one would leave a line no room.
        {"right margin left of the left margin", {.leftMargin = 2160, .rightMargin = 1440}, nullptr,
         "margin-left: 0.50in; ", "margin-right"},
        {"right margin right of the left margin", {.leftMargin = 2160, .rightMargin = 9360}, nullptr,
         "margin-right: 1.00in; ", nullptr},
        {"left offset", {.flags2 = 0x0004, .extension = 12, .ext = {2880, 0, 2880, 0, 0, 100, 0, 0}}, nullptr,
         "margin-left: 1.00in; ", nullptr},
        {"left percentage", {.flags2 = 0x0008, .extension = 12, .ext = {0, 25, 0, 25, 0, 100, 0, 0}}, nullptr,
         "margin-left:25%; ", nullptr},
    };
    for (const ClassCase& c : cases) {
        SCOPED_TRACE(c.name);
        xml_properties_info* ctx = Make("");
        // Cleared for each case, so that a list image noted by an earlier one can't add
        // list-style-image to the roman list, which must not have it.
        listImage = 0;
        std::string text = Declarations(ctx, c.def, c.patch);
        if (c.present) {
            EXPECT_NE(text.find(c.present), std::string::npos) << text;
        }
        if (c.absent) {
            EXPECT_EQ(text.find(c.absent), std::string::npos) << text;
        }
    }
}

// The three calls share listImage and must run in this order: a numbered list before any image, a
// bullet with one, and the same numbered list again. Only the last numbered list gets an empty
// image URL. In CSS list-style-image is inherited, so a later list has to name its own.
TEST_F(PageClassesTest, AListImageOnceUsedMarksLaterLists) {
    xml_properties_info* ctx = Make("");
    std::string first = Declarations(ctx, {.flags = 0x1000, .flags2 = 0x0002 | 0x0800});
    // Comparing the whole text also fixes the order of the declarations and the blank after each
    // one.
    EXPECT_EQ(first,
              "padding-left: 0.25in; margin-left: 0.75in; margin-top: 0; margin-bottom: 0; "
              "list-style-type: upper-roman; ");
    // The field points at a string literal, so nothing may write to it or free it through this
    // pointer.
    ctx->bullet_graphic = const_cast<char*>("dot.gif");
    std::string bullet = Declarations(ctx, {.flags = 0x0400});
    EXPECT_NE(bullet.find("list-style-type: disc; list-style-image: url('dot.gif'); "), std::string::npos);
    // With the graphic gone, only the remembered listImage can cause the url('') expected next.
    ctx->bullet_graphic = nullptr;
    std::string later = Declarations(ctx, {.flags = 0x1000, .flags2 = 0x0002 | 0x0800});
    EXPECT_NE(later.find("list-style-type: upper-roman; list-style-image: url(''); "), std::string::npos);
}

TEST_F(PageClassesTest, DirectionAlignmentAndTabStops) {
    xml_properties_info* ctx = Make("");
    EXPECT_NE(Declarations(ctx, {.flags2 = 0x4000}).find("direction: rtl;"), std::string::npos);
    // Left to right is written out as well, not left to the browser's default.
    EXPECT_NE(Declarations(ctx, {}).find("direction: ltr;"), std::string::npos);

    xml_properties_info* epub = Make("");
    epub->render_flags_5 |= 0x200;
    std::string centred = Declarations(epub, {.justify = 3, .flags2 = 0x4000});
    // The alignment must come right before the direction, with no blank between them, so one
    // search checks both and their order.
    EXPECT_NE(centred.find("text-align: center;direction: rtl;"), std::string::npos) << centred;

    xml_properties_info* roundtrip = Make("");
    roundtrip->render_flags_1 |= RF1_SUPPORT_ROUNDTRIP;
    // Tab positions are plain inches without the page margin taken off: 720 gives 0.500 and 4320
    // gives 3.000. The value 0x4 at offset 64 leaves the first stop left-aligned and makes the
    // second right-aligned, two bits for each stop.
    std::string tabs = Declarations(roundtrip, {.tabs = {720, 4320}}, [](BYTE* d) { StoreU32(d + 64, 0x4); });
    EXPECT_NE(tabs.find("--notestabs:L0.500 R3.000 ;"), std::string::npos) << tabs;

    xml_properties_info* inlined = Make("");
    // This stays set for every later call in the test, so the inline case has to come last.
    inlineStyles = true;
    // Inline text loses the trailing blank that class text keeps, and the exact match shows that
    // no direction is written either.
    EXPECT_EQ(Declarations(inlined, {.leftMargin = 2880, .firstLineLeftMargin = 2880}), "margin-left: 1.00in;");
}

}  // namespace
}  // namespace tolvo::test
