// Paragraph definitions: matching against a selector, changes with list
// indenting, interchangeability and the text written back.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include <vadav/cdrecords.h>

#include "base/bytes.h"
#include "records/paragraphs.h"

namespace {

constexpr size_t kFlags = offsetof(CDPABDEFINITION, Flags);
constexpr size_t kFlags2 = offsetof(CDPABDEFINITION, Flags2);
constexpr size_t kLeft = offsetof(CDPABDEFINITION, LeftMargin);
constexpr size_t kFirst = offsetof(CDPABDEFINITION, FirstLineLeftMargin);

// A plain definition as new items carry it: margins 1440/0/1440, tab 720.
paragraph_area Plain(WORD pabid = 1) {
    paragraph_area p{};
    StoreU16(p.bytes, SIG_CD_PABDEFINITION);
    StoreU16(p.bytes + 2, PABDEF_LENGTH_PLAIN);
    StoreU16(p.bytes + offsetof(CDPABDEFINITION, PABID), pabid);
    StoreU16(p.bytes + kLeft, 1440);
    StoreU16(p.bytes + kFirst, 1440);
    StoreU16(p.bytes + offsetof(CDPABDEFINITION, Tab), 720);
    return p;
}
WORD Get(const paragraph_area& p, size_t at) { return LoadU16(p.bytes + at); }
void Set(paragraph_area& p, size_t at, WORD v) { StoreU16(p.bytes + at, v); }

std::string Dump(const paragraph_area& p, BOOL omit, WORD property = 0) {
    char text[512];
    DumpParagraph(p, text, sizeof text, omit, property);
    return text;
}

TEST(Paragraphs, MatchByTheSwitchedOnGroupsOnly) {
    paragraph_area filter = Plain();
    paragraph_area candidate = Plain(7);
    Set(candidate, offsetof(CDPABDEFINITION, JustifyMode), 3);
    Set(candidate, kFlags, PABFLAG_KEEP_TOGETHER);
    DWORD selector[PARAGRAPH_SELECTOR_SIZE] = {};
    selector[PARAGRAPH_LEFT_MARGIN] = 1;
    EXPECT_EQ(MatchParagraph(candidate, filter, 0, 0, selector), 1);
    selector[PARAGRAPH_JUSTIFY] = 1;
    EXPECT_EQ(MatchParagraph(candidate, filter, 0, 0, selector), 0);
    selector[PARAGRAPH_JUSTIFY] = 0;
    Set(candidate, kLeft, 720);
    EXPECT_EQ(MatchParagraph(candidate, filter, 0, 0, selector), 0);

    // List styles wanted and refused.
    DWORD lists[PARAGRAPH_SELECTOR_SIZE] = {};
    lists[PARAGRAPH_LIST_SET] = 1;
    paragraph_area bullet = Plain();
    Set(bullet, kFlags, PABFLAG_BULLET);
    EXPECT_EQ(MatchParagraph(bullet, filter, LIST_STYLE_BULLET, 0, lists), 1);
    EXPECT_EQ(MatchParagraph(bullet, filter, LIST_STYLE_NUMBERED | LIST_STYLE_CHECKED, 0, lists), 0);
    EXPECT_EQ(HasListStyle(bullet, LIST_STYLE_ANY), 1);
    lists[PARAGRAPH_LIST_SET] = 0;
    lists[PARAGRAPH_LIST_REMOVE] = 1;
    EXPECT_EQ(MatchParagraph(bullet, filter, 0, LIST_STYLE_BULLET, lists), 0);
    EXPECT_EQ(MatchParagraph(Plain(), filter, 0, LIST_STYLE_BULLET, lists), 1);
}

TEST(Paragraphs, ListStyleWithIndentingAndBack) {
    paragraph_area p = Plain();
    paragraph_change set{};
    set.list_set = LIST_STYLE_CHECKED;
    set.selector[PARAGRAPH_LIST_SET] = 1;
    UpdateParagraph(p, set, 1, 0);
    EXPECT_EQ(Get(p, kLeft), 1800);
    EXPECT_EQ(Get(p, kFirst), 1800);
    EXPECT_EQ(Get(p, kFlags), PABFLAG_BULLET | 0x0100);
    EXPECT_EQ(Get(p, kFlags2), 0x0002);
    EXPECT_EQ(HasListStyle(p, LIST_STYLE_CHECKED), 1);
    EXPECT_EQ(Get(p, 2), PABDEF_LENGTH_PLAIN);

    paragraph_change remove{};
    remove.list_remove = LIST_STYLE_CHECKED;
    remove.selector[PARAGRAPH_LIST_REMOVE] = 1;
    UpdateParagraph(p, remove, 1, 0);
    EXPECT_EQ(Get(p, kLeft), 1440);
    EXPECT_EQ(Get(p, kFlags), 0x0100);
    EXPECT_EQ(Get(p, kFlags2), 0);

    // A left margin the string gives itself is not moved, and indenting is asked for.
    paragraph_area given = Plain();
    paragraph_change both = set;
    both.selector[PARAGRAPH_LEFT_MARGIN] = 1;
    Set(both.values, kLeft, 2880);
    UpdateParagraph(given, both, 1, 0);
    EXPECT_EQ(Get(given, kLeft), 2880);
    EXPECT_EQ(Get(given, kFirst), 1440);
    paragraph_area unindented = Plain();
    UpdateParagraph(unindented, set, 0, 0);
    EXPECT_EQ(Get(unindented, kLeft), 1440);

    // Third flags switch the 92-byte extension on.
    paragraph_change third{};
    third.flags3_set = 0x10;
    third.selector[PARAGRAPH_FLAGS_SET] = 1;
    paragraph_area ext = Plain();
    UpdateParagraph(ext, third, 0, 0);
    EXPECT_EQ(Get(ext, 2), PABDEF_AREA_SIZE);
    EXPECT_EQ(Get(ext, kFlags2) & 0x8000, 0x8000);
    EXPECT_EQ(LoadU32(ext.bytes + 88), 0x14u);
}

TEST(Paragraphs, Interchangeable) {
    paragraph_area a = Plain(1), b = Plain(9);
    StoreU32(b.bytes + offsetof(CDPABDEFINITION, TabTypes), 0x5);
    EXPECT_EQ(CompareParagraphs(a.bytes, sizeof a.bytes, b.bytes, sizeof b.bytes, 1, 0), 1);
    EXPECT_EQ(CompareParagraphs(a.bytes, sizeof a.bytes, b.bytes, sizeof b.bytes, 1, 1), 0);
    paragraph_area c = Plain(2);
    Set(c, 2, PABDEF_AREA_SIZE);
    EXPECT_EQ(CompareParagraphs(a.bytes, sizeof a.bytes, c.bytes, sizeof c.bytes, 1, 0), 0);
    EXPECT_EQ(CompareParagraphs(a.bytes, sizeof a.bytes, c.bytes, sizeof c.bytes, 0, 0), 1);
    paragraph_area hidden = Plain(3);
    Set(hidden, kFlags, PABFLAG_HIDE_IF);
    EXPECT_EQ(CompareParagraphs(hidden.bytes, sizeof hidden.bytes, hidden.bytes, sizeof hidden.bytes, 1, 1),
              0);
    // Bytes past 92 take no part: a longer record compares by its first 92.
    std::vector<BYTE> longer(120, 0xEE);
    std::copy(a.bytes, a.bytes + 92, longer.begin());
    StoreU16(longer.data() + 2, 120);
    EXPECT_EQ(CompareParagraphs(longer.data(), longer.size(), a.bytes, sizeof a.bytes, 0, 0), 1);
}

TEST(Paragraphs, WrittenAsText) {
    EXPECT_EQ(Dump(Plain(), 1), "NO_FLAGS");
    EXPECT_EQ(Dump(Plain(), 0),
              "LeftMargin=\"1.00\" RightMargin=\"0.00\" LeftMarginFirst=\"1.00\" Above=\"SINGLE\" "
              "Below=\"SINGLE\" InterLine=\"SINGLE\" TabInterval=\"0.5\" Justify=\"LEFT\" NO_FLAGS");

    paragraph_area numbered = Plain();
    Set(numbered, kFlags, PABFLAG_NUMBEREDLIST | PABFLAG_KEEP_WITH_NEXT);
    Set(numbered, kFlags2, 0x1002);
    EXPECT_EQ(Dump(numbered, 1), "KEEP_WITH_NEXT Lower_Roman_List");
    EXPECT_EQ(Dump(numbered, 1, PARAGRAPH_PROPERTY_LIST_TYPE), "lower-roman");
    EXPECT_EQ(Dump(numbered, 1, PARAGRAPH_PROPERTY_TYPE), "ol");

    paragraph_area circle = Plain();
    Set(circle, kFlags, PABFLAG_BULLET | PABFLAG_HIDE_NOTES);
    Set(circle, kFlags2, 0x0800 | 0x0001);
    EXPECT_EQ(Dump(circle, 1), "Circle_List HIDE_VADAV HIDE_WEB");
    EXPECT_EQ(Dump(circle, 1, PARAGRAPH_PROPERTY_LIST_TYPE), "circle");
    EXPECT_EQ(Dump(circle, 1, PARAGRAPH_PROPERTY_TYPE), "ul");
    EXPECT_EQ(Dump(Plain(), 1, PARAGRAPH_PROPERTY_LIST_TYPE), "");
    EXPECT_EQ(Dump(Plain(), 1, PARAGRAPH_PROPERTY_TYPE), "p");

    paragraph_area tabs = Plain();
    Set(tabs, offsetof(CDPABDEFINITION, Tabs), 2);
    Set(tabs, offsetof(CDPABDEFINITION, Tab), 1440);
    Set(tabs, offsetof(CDPABDEFINITION, Tab) + 2, 2880);
    StoreU32(tabs.bytes + offsetof(CDPABDEFINITION, TabTypes), 0x4);  // second tab right
    Set(tabs, offsetof(CDPABDEFINITION, JustifyMode), 3);
    Set(tabs, offsetof(CDPABDEFINITION, ParagraphSpacingBefore), 2);
    Set(tabs, kLeft, 720);
    EXPECT_EQ(Dump(tabs, 1),
              "LeftMargin=\"0.50\" Above=\"DOUBLE\" Tabs=\"L1.00;R2.00\" Justify=\"CENTER\" NO_FLAGS");

    paragraph_area offsets = Plain();
    Set(offsets, kFlags2, 0x0004 | 0x0080);
    Set(offsets, 72, 2160);  // left margin offset
    Set(offsets, 82, 90);    // right margin percent
    Set(offsets, kFlags, PABFLAG_PAGINATE_BEFORE);
    EXPECT_EQ(Dump(offsets, 1), "LeftMarginOffset=\"1.50\" RightMarginPercent=\"90%\" PAGINATE_BEFORE");

    char tiny[6];
    DumpParagraph(Plain(), tiny, sizeof tiny, 0, 0);
    EXPECT_STREQ(tiny, "LeftM");
}

}  // namespace
