// Paragraph-definition strings: margins, spacing, justification and tab
// lists into the definitions, flag and list words into the definitions or the
// masks, and the selector of the groups each string named.
#include <cstring>
#include <string>
#include <vector>

#include "item_fixture.h"

using namespace tolvo::test;

namespace {

// Collects the arguments that ParseParagraphString writes to, so a test can check one string's
// whole effect. Margins are held in twips, 1440 to the inch, while the percent fields hold plain
// numbers. Index 0 belongs to the first string and index 1 to the second.
struct Parsed {
    _CDPABDEFEXT pab[2]{};
    WORD flagsAdd = 0, flagsRemove = 0, flags2Add = 0, flags2Remove = 0, flags3Add = 0, flags3Remove = 0;
    DWORD listAdd[2] = {0, 0}, listRemove[2] = {0, 0};
    int shiftLeftOffset = 0, shiftRightOffset = 0, shiftLeftPercent = 0, shiftRightPercent = 0;
    // This has no initializer, so a row may be read only after the parser has written it.
    int selector[2][PARAGRAPH_GROUPS];
    STATUS status = 0;

    // The groups of a row that are set, as "0 8".
    std::string Groups(int row) const {
        std::string out;
        for (int k = 0; k < PARAGRAPH_GROUPS; ++k)
            if (selector[row][k]) out += (out.empty() ? "" : " ") + std::to_string(k);
        return out;
    }
};

class Paragraphs : public ItemTest {
protected:
    Parsed Parse(const char* first, const char* second = nullptr) {
        Parsed p;
        // The nonzero fill makes any group the parser fails to clear show up as set. An expected
        // "" from Groups therefore proves that the row was written, not merely that it began
        // empty.
        std::memset(p.selector, 0x55, sizeof p.selector);
        p.status = item->ParseParagraphString(first, second, p.pab, &p.flagsAdd, &p.flagsRemove, &p.flags2Add,
                                              &p.flags2Remove, &p.flags3Add, &p.flags3Remove, p.listAdd,
                                              p.listRemove, &p.shiftLeftOffset, &p.shiftRightOffset,
                                              &p.shiftLeftPercent, &p.shiftRightPercent, p.selector);
        return p;
    }
    std::unique_ptr<OrvekRTItem> item = std::make_unique<OrvekRTItem>(nullptr);
};

// Inches become twips, so 1.5 * 1440 = 2160. The selector names group 0 for the left margin and
// group 8 for the justification.
TEST_F(Paragraphs, MarginsJustificationAndSelector) {
    Parsed p = Parse("LEFTMARGIN=1.5 Justify=center");
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(p.pab[0].pab.LeftMargin, 2160);
    EXPECT_EQ(p.pab[0].pab.JustifyMode, 3);
    EXPECT_EQ(p.Groups(0), "0 8");
    EXPECT_EQ(p.Groups(1), "");

    // A right margin of 0 percent is stored as 100, and the unknown spacing word "x" is stored as
    // 1.
    p = Parse("RightMarginPercent=0 LEFTMARGINOFFSET=0.5 Above=double Below=x InterLine=single");
    EXPECT_EQ(p.pab[0].right_margin_percent, 100);
    EXPECT_EQ(p.pab[0].left_margin_offset, 720);
    // The key alone decides the margin kind. LEFTMARGINOFFSET sets 0x0004 and RightMarginPercent
    // sets 0x0080, giving 0x0084. Their partners 0x0008 and 0x0040 go into the remove mask. This
    // is why groups 10 and 11 are named although the string holds no flag word.
    EXPECT_EQ(p.pab[0].pab.Flags2, 0x0084);
    EXPECT_EQ(p.flags2Add, 0x0084);
    EXPECT_EQ(p.flags2Remove, 0x0448);
    EXPECT_EQ(p.pab[0].pab.ParagraphSpacingBefore, 2);
    EXPECT_EQ(p.pab[0].pab.ParagraphSpacingAfter, 1);
    EXPECT_EQ(p.pab[0].pab.LineSpacing, 0);
    EXPECT_EQ(p.Groups(0), "3 4 5 10 11 12 13");

    // Shifts are taken from the first string only. The second string's ShiftLeftOffset=2 neither
    // changes the 1440 nor marks a group in row 1, while its LEFTMARGIN still reaches the second
    // definition.
    p = Parse("ShiftLeftOffset=1 ShiftRightPercent=20", "ShiftLeftOffset=2 LEFTMARGIN=1");
    EXPECT_EQ(p.shiftLeftOffset, 1440);
    EXPECT_EQ(p.shiftRightPercent, 20);
    EXPECT_EQ(p.pab[1].pab.LeftMargin, 1440);
    EXPECT_EQ(p.Groups(0), "15 18");
    EXPECT_EQ(p.Groups(1), "0");
}

TEST_F(Paragraphs, TheHTMLImportsStrings) {
    // The import's paragraph string, and the margin keys its lists write.
    Parsed p = Parse("-LIST_TYPE Above='double' Justify='left' -RTL LeftMargin='1.00in' LeftMarginOffset='1.00in' "
                     "LeftMarginFirst='1.25in' FirstLeftMarginOffset='1.00in' RightMarginPercent='100%'");
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(p.pab[0].pab.LeftMargin, 1440);
    EXPECT_EQ(p.pab[0].pab.FirstLineLeftMargin, 1800);
    EXPECT_EQ(p.pab[0].left_margin_offset, 1440);
    EXPECT_EQ(p.pab[0].first_line_left_margin_offset, 1440);
    EXPECT_EQ(p.pab[0].right_margin_percent, 100);
    // Member pointers let one loop check different fields. Two spellings, FirstLeftMarginPercent
    // and FirstLineLeftMarginPercent, must land in the same field, and a trailing percent sign is
    // ignored.
    const struct {
        const char* text;
        WORD _CDPABDEFEXT::*field;
        WORD value;
    } keys[] = {
        {"LeftMarginPercent='20'", &_CDPABDEFEXT::left_margin_percent, 20},
        {"FirstLeftMarginPercent='11%'", &_CDPABDEFEXT::first_line_left_margin_percent, 11},
        {"FirstLineLeftMarginPercent='12'", &_CDPABDEFEXT::first_line_left_margin_percent, 12},
    };
    for (const auto& k : keys) EXPECT_EQ(Parse(k.text).pab[0].*k.field, k.value) << k.text;
    // Another spelling of LeftMarginFirst above, filling the same field: 0.5 * 1440 = 720.
    EXPECT_EQ(Parse("FirstLineLeftMargin='0.5in'").pab[0].pab.FirstLineLeftMargin, 720);
}

TEST_F(Paragraphs, KeysAndWordsInAnyCase) {
    Parsed p = Parse("leftmargin=1 JUSTIFY=center +keep_with_next -Hide_Read no_flags");
    EXPECT_EQ(p.pab[0].pab.LeftMargin, 1440);
    EXPECT_EQ(p.pab[0].pab.JustifyMode, 3);
    // The masks are tested bit by bit, so this check says nothing about the other bits in them.
    EXPECT_EQ(p.flagsAdd & 0x0002, 0x0002);
    EXPECT_EQ(p.flagsRemove & 0x0010, 0x0010);
    EXPECT_EQ(p.pab[0].pab.Flags, 0);
    // A word cut off by the text's end is not there.
    p = Parse("LEFTMARGIN=1 +KEEP_WITH_NEX");
    EXPECT_EQ(p.flagsAdd & 0x0002, 0);
}

TEST_F(Paragraphs, TabLists) {
    // A comma, a semicolon and a space all separate tabs.
    Parsed p = Parse("Tabs='L1, R2.5;C3 D4'");
    EXPECT_EQ(p.pab[0].pab.Tabs, 4);
    EXPECT_EQ(std::vector<SWORD>(p.pab[0].pab.Tab, p.pab[0].pab.Tab + 4),
              (std::vector<SWORD>{1440, 3600, 4320, 5760}));
    // Each tab's type takes two bits, with the first tab in the lowest pair. L is 0, R is 1, C is
    // 3 and D is 2, so the four tabs give 0 + (1 << 2) + (3 << 4) + (2 << 6) = 0xB4.
    EXPECT_EQ(p.pab[0].pab.TabTypes, 0xB4u);
    EXPECT_EQ(p.Groups(0), "6");

    // Writes 25 one-digit positions, with the closing quote after the last. The definition keeps
    // 20 of them, and the surplus is dropped.
    std::string many = "Tabs='";
    for (int i = 1; i <= 25; ++i) many += std::to_string(i % 10) + (i < 25 ? "," : "'");
    p = Parse(many.c_str());
    EXPECT_EQ(p.pab[0].pab.Tabs, 20);

    // An entry that is not a number adds no tab, and the one before it is kept.
    p = Parse("Tabs='1,x'");
    EXPECT_EQ(p.pab[0].pab.Tabs, 1);
    // An empty list still names group 6, so "no tabs" is a setting of its own and differs from a
    // string without the Tabs key.
    p = Parse("Tabs='' TabInterval=0.5");
    EXPECT_EQ(p.pab[0].pab.Tabs, 0);
    EXPECT_EQ(p.pab[0].pab.Tab[0], 0);
    EXPECT_EQ(p.Groups(0), "6 7");
}

TEST_F(Paragraphs, FlagWords) {
    // A signed word touches only the masks: plus goes to the add mask (group 10) and minus to the
    // remove mask (group 11). A bare word goes into the definition itself (group 9).
    Parsed p = Parse("+HIDE_READ -HIDE_PRINT");
    EXPECT_EQ(p.pab[0].pab.Flags, 0);
    EXPECT_EQ(p.flagsAdd, 0x0010);
    EXPECT_EQ(p.flagsRemove, 0x0040);
    EXPECT_EQ(p.Groups(0), "10 11");

    p = Parse("HIDE_READ");
    EXPECT_EQ(p.pab[0].pab.Flags, 0x0010);
    EXPECT_EQ(p.Groups(0), "9");
    // NO_FLAGS clears the bit that the bare word before it had set.
    p = Parse("HIDE_READ NO_FLAGS");
    EXPECT_EQ(p.pab[0].pab.Flags, 0);
    // The word decides the flag field: RTL lands in Flags2, and the two hide words here land in
    // flags3 or its add mask.
    p = Parse("RTL HIDE_MOBILE +HIDE_EMBEDDED");
    EXPECT_EQ(p.pab[0].pab.Flags2, 0x4000);
    EXPECT_EQ(p.pab[0].flags3, 0x2u);
    EXPECT_EQ(p.flags3Add, 0x1);
    // Margin kinds: bare sets the bit and removes the partner.
    p = Parse("LM_PERCENT +RM_OFFSET");
    EXPECT_EQ(p.pab[0].pab.Flags2, 0x0008);
    EXPECT_EQ(p.flags2Add, 0x0040);
    // Both forms clear the partner: the bare LM_PERCENT removes 0x0004 and the signed RM_OFFSET
    // removes 0x0080. Only the signed word adds its own bit to the add mask, so flags2Add lacks
    // 0x0008.
    EXPECT_EQ(p.flags2Remove, 0x0004 | 0x0080);
    EXPECT_EQ(p.Groups(0), "9 10 11");
}

TEST_F(Paragraphs, ListWords) {
    // Bare list words replace one another, so the last one wins. Signed words accumulate: 0x2 |
    // 0x4 = 0x6.
    EXPECT_EQ(Parse("BULLET NUMBERED_LIST").listAdd[0], 0x4u);
    EXPECT_EQ(Parse("+BULLET +NUMBERED_LIST").listAdd[0], 0x6u);
    Parsed p = Parse("-UNCHECKED_LIST", "CHECKED_LIST");
    // Unlike the shifts, the list masks are kept per string. The first string's removal stays at
    // index 0 and the second string's word at index 1, each with its own selector row.
    EXPECT_EQ(p.listRemove[0], 0x40u);
    EXPECT_EQ(p.listAdd[0], 0u);
    EXPECT_EQ(p.listAdd[1], 0x8u);
    EXPECT_EQ(p.Groups(0), "20");
    EXPECT_EQ(p.Groups(1), "19");
}

TEST_F(Paragraphs, MissingTextsAndTheSecondDefinition) {
    // Without a first string the call fails and the second is not applied, yet both selector rows
    // are still cleared. An empty first string is valid and names nothing.
    Parsed p = Parse(nullptr, "LEFTMARGIN=1");
    EXPECT_EQ(p.status, kNotFound);
    EXPECT_EQ(p.Groups(0) + p.Groups(1), "");
    p = Parse("", nullptr);
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(p.Groups(0), "");
    // With one string the second definition and its masks stay as given.
    Parsed q;
    // Parse cannot be used here because it starts from a fresh Parsed. These marker values must be
    // in place before the call to show that it leaves them alone.
    q.pab[1].pab.LeftMargin = 77;
    q.listAdd[1] = 9;
    q.status = item->ParseParagraphString("LEFTMARGIN=1", nullptr, q.pab, &q.flagsAdd, &q.flagsRemove,
                                          &q.flags2Add, &q.flags2Remove, &q.flags3Add, &q.flags3Remove,
                                          q.listAdd, q.listRemove, &q.shiftLeftOffset, &q.shiftRightOffset,
                                          &q.shiftLeftPercent, &q.shiftRightPercent, q.selector);
    EXPECT_EQ(q.pab[1].pab.LeftMargin, 77);
    EXPECT_EQ(q.listAdd[1], 9u);
    EXPECT_EQ(q.Groups(1), "");
}

}  // namespace
