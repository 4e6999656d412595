/* Paragraph definitions compared with paragraph strings, changed by them,
 * compared with each other and written back as text. Fields are read and
 * written at their host offsets through the byte codec. */
#include "records/paragraphs.h"

#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include <vadav/cdrecords.h>

#include "base/bytes.h"

namespace {

// Loads, tests, edits, compares and prints paragraph definition records. ParagraphArea copies a
// record into a zero-filled area of fixed size, and the other functions read and write its words
// at the byte offsets below. MatchParagraph and UpdateParagraph are steered by a selector array
// that says which fields count. ApplyParagraphChange joins the steps: it loads the area, updates
// it and copies it back. The only shared data are constant tables, so a result depends on the
// arguments alone.
constexpr size_t kLength = offsetof(CDPABDEFINITION, Header.Length);
constexpr size_t kPabid = offsetof(CDPABDEFINITION, PABID);
constexpr size_t kJustify = offsetof(CDPABDEFINITION, JustifyMode);
constexpr size_t kLineSpacing = offsetof(CDPABDEFINITION, LineSpacing);
constexpr size_t kBefore = offsetof(CDPABDEFINITION, ParagraphSpacingBefore);
constexpr size_t kAfter = offsetof(CDPABDEFINITION, ParagraphSpacingAfter);
constexpr size_t kLeft = offsetof(CDPABDEFINITION, LeftMargin);
constexpr size_t kRight = offsetof(CDPABDEFINITION, RightMargin);
constexpr size_t kFirst = offsetof(CDPABDEFINITION, FirstLineLeftMargin);
// The tab slots must follow this word directly, because UpdateParagraph copies the count and the
// slots as one block.
constexpr size_t kTabCount = offsetof(CDPABDEFINITION, Tabs);
// The first slot has two uses: with a tab count of zero it holds the tab interval instead of a
// stop.
constexpr size_t kTabs = offsetof(CDPABDEFINITION, Tab);
constexpr size_t kFlags = offsetof(CDPABDEFINITION, Flags);
constexpr size_t kTabTypes = offsetof(CDPABDEFINITION, TabTypes);
constexpr size_t kFlags2 = offsetof(CDPABDEFINITION, Flags2);
/* The extension behind the fixed part. */
constexpr size_t kExt = sizeof(CDPABDEFINITION);
// Offsets inside the extension start from zero, so kExt is added to place them in the joined area.
constexpr size_t kLeftOffset = kExt + offsetof(CDPABDEFINITION_EXT, LeftMarginOffset);
constexpr size_t kLeftPercent = kExt + offsetof(CDPABDEFINITION_EXT, LeftMarginPercent);
constexpr size_t kFirstOffset = kExt + offsetof(CDPABDEFINITION_EXT, FirstLineLeftMarginOffset);
constexpr size_t kFirstPercent = kExt + offsetof(CDPABDEFINITION_EXT, FirstLineLeftMarginPercent);
constexpr size_t kRightOffset = kExt + offsetof(CDPABDEFINITION_EXT, RightMarginOffset);
constexpr size_t kRightPercent = kExt + offsetof(CDPABDEFINITION_EXT, RightMarginPercent);
constexpr size_t kExtension = kExt + offsetof(CDPABDEFINITION_EXT, Extension1);
constexpr size_t kFlags3 = kExt + offsetof(CDPABDEFINITION_EXT, Flags3);
// Stops the build if packing or a structure change moves the fields, since the stored bytes would
// then be read at wrong places. It also fixes the third flag word as the last four bytes of the
// area.
static_assert(kFlags3 + 4 == PABDEF_AREA_SIZE && kLeft == 14 && kFlags == 62 && kFlags2 == 68);

/* Second flag word. */
constexpr WORD kHideWeb = 0x0001;
// Each margin has one such pair of bits; with both clear the plain margin in twips applies.
constexpr WORD kLeftAsOffset = 0x0004, kLeftAsPercent = 0x0008;
constexpr WORD kFirstAsOffset = 0x0010, kFirstAsPercent = 0x0020;
constexpr WORD kRightAsOffset = 0x0040, kRightAsPercent = 0x0080;
constexpr WORD kRightToLeft = 0x4000, kExtensionPresent = 0x8000;
// Together 0x3802. These bits only refine the bullet or numbered flag, and their sense depends on
// it: 0x1000 makes a bullet a square, while with 0x0002 it makes a numbered list lower roman.
constexpr WORD kListBits2 = 0x0002 | 0x0800 | 0x1000 | 0x2000;
constexpr WORD kBulletFlag = PABFLAG_BULLET, kNumberedFlag = PABFLAG_NUMBEREDLIST;

// One list style as a pattern over both flag words. In each row of the table flags2 and notFlags
// add up to 0x3802, so every refining bit is checked and no two rows of the same kind can match
// one definition.
struct ListStyle {
    DWORD bit;
    bool bullet;   /* else numbered */
    WORD flags2;   /* all set */
    WORD notFlags; /* none set */
};
// Row order sets priority in SetListStyle: if a mask names several styles, the first row found
// wins.
const ListStyle kListStyles[] = {
    {LIST_STYLE_BULLET, true, 0, 0x3802},
    {LIST_STYLE_NUMBERED, false, 0, 0x3802},
    {LIST_STYLE_CHECKED, true, 0x0002, 0x3800},
    {LIST_STYLE_CIRCLE, true, 0x0800, 0x3002},
    {LIST_STYLE_SQUARE, true, 0x1000, 0x2802},
    {LIST_STYLE_UNCHECKED, true, 0x2000, 0x1802},
    {LIST_STYLE_LOWER_ALPHA, false, 0x0002 | 0x0800 | 0x1000, 0x2000},
    {LIST_STYLE_LOWER_ROMAN, false, 0x0002 | 0x1000, 0x2800},
    {LIST_STYLE_UPPER_ALPHA, false, 0x0800 | 0x1000, 0x2002},
    {LIST_STYLE_UPPER_ROMAN, false, 0x0002 | 0x0800, 0x3000},
};

// The position is a byte offset and not an index, so tab i is read at kTabs + 2 * i.
WORD W(const paragraph_area& p, size_t at) { return LoadU16(p.bytes + at); }
DWORD D(const paragraph_area& p, size_t at) { return LoadU32(p.bytes + at); }
void SetW(paragraph_area& p, size_t at, WORD v) { StoreU16(p.bytes + at, v); }
void SetD(paragraph_area& p, size_t at, DWORD v) { StoreU32(p.bytes + at, v); }

/* The list vocabulary reads the bullet flag first. */
bool IsBullet(const paragraph_area& p) { return (W(p, kFlags) & kBulletFlag) != 0; }
// A definition with both flags set counts as a bullet here, never as numbered.
bool IsNumbered(const paragraph_area& p) { return !IsBullet(p) && (W(p, kFlags) & kNumberedFlag) != 0; }
bool IsList(const paragraph_area& p) { return (W(p, kFlags) & (kBulletFlag | kNumberedFlag)) != 0; }

bool Same(const paragraph_area& a, const paragraph_area& b, size_t at) { return W(a, at) == W(b, at); }

/* Offset and percent bits of one margin equal, and the values the bits use. */
bool SameForm(const paragraph_area& a, const paragraph_area& b, WORD offsetBit, WORD percentBit,
              size_t offset, size_t percent) {
    WORD bits = offsetBit | percentBit;
    // The forms must agree before values are looked at. After that only the value in use is
    // compared, so a leftover number in the unused field makes no difference. With neither bit set
    // the result is true, whatever the twips margins are.
    if ((W(a, kFlags2) & bits) != (W(b, kFlags2) & bits)) return false;
    if ((W(a, kFlags2) & offsetBit) && !Same(a, b, offset)) return false;
    if ((W(a, kFlags2) & percentBit) && !Same(a, b, percent)) return false;
    return true;
}

WORD TabCount(const paragraph_area& p) {
    // Caps a count read from a record, so loops over the stops stay within the MAXTABS slots.
    WORD n = W(p, kTabCount);
    return n > MAXTABS ? MAXTABS : n;
}

// Takes a long so that a sum can leave the 16-bit range before it is cut: 200 - 360 gives 0
// instead of wrapping, and 70000 gives 65535.
WORD Clamp(long value) { return value < 0 ? 0 : value > 0xFFFF ? 0xFFFF : WORD(value); }

void RemoveListStyle(paragraph_area& p) {
    // Both words are cleared together; refining bits left behind would change the look of the next
    // style set.
    SetW(p, kFlags, W(p, kFlags) & ~(kBulletFlag | kNumberedFlag));
    SetW(p, kFlags2, W(p, kFlags2) & ~kListBits2);
}

// Replaces any earlier style. LIST_STYLE_LOWER_ROMAN sets the numbered flag and 0x1002 in the
// second word; an empty mask only removes the old style.
void SetListStyle(paragraph_area& p, DWORD styles) {
    RemoveListStyle(p);
    for (const ListStyle& s : kListStyles)
        if (styles & s.bit) {
            SetW(p, kFlags, W(p, kFlags) | (s.bullet ? kBulletFlag : kNumberedFlag));
            SetW(p, kFlags2, W(p, kFlags2) | s.flags2);
            return;
        }
    // Reached when no named style was in the mask: the general list bit alone gives a plain
    // bullet.
    if (styles & LIST_STYLE_ANY) SetW(p, kFlags, W(p, kFlags) | kBulletFlag);
}

/* One margin given as offset or percent: its form bits and values from the
 * change; a percent also sets the margin in twips of a 12,024-twip page. */
void CopyForm(paragraph_area& t, const paragraph_area& v, WORD offsetBit, WORD percentBit, size_t margin,
              size_t offset, size_t percent) {
    // Both bits are dropped first, so a change that carries neither returns the margin to its
    // plain twips form. If it carries both, the offset wins.
    WORD flags2 = W(t, kFlags2) & ~(offsetBit | percentBit);
    WORD given = W(v, kFlags2);
    if (given & offsetBit) {
        flags2 |= offsetBit;
        SetW(t, offset, W(v, offset));
    } else if (given & percentBit) {
        flags2 |= percentBit;
        SetW(t, percent, W(v, percent));
        // 25 percent gives 25 * 12024 / 100 = 3006 twips. The product is formed as a long, and 600
        // percent, which would be 72144, is held at 65535.
        SetW(t, margin, Clamp(long(W(v, percent)) * 12024 / 100));
    }
    SetW(t, kFlags2, flags2);
}

/* Moves the offset or percent of one margin in use by a delta (an unset
 * one starts from 1440 twips or 12 percent). */
void MoveForm(paragraph_area& t, WORD offsetBit, WORD percentBit, size_t offset, size_t percent, int delta,
              int percentDelta) {
    WORD flags2 = W(t, kFlags2);
    // A stored zero counts as unset: with a delta of 360 it becomes 1440 + 360 = 1800. The percent
    // line does the same from 12. A form whose bit is clear is left alone.
    if (flags2 & offsetBit) SetW(t, offset, Clamp(long(W(t, offset) ? W(t, offset) : 1440) + delta));
    if (flags2 & percentBit) SetW(t, percent, Clamp(long(W(t, percent) ? W(t, percent) : 12) + percentDelta));
}

// Here a stored zero is a real zero and moves from there, unlike in MoveForm.
void MoveMargin(paragraph_area& t, size_t margin, int delta) {
    SetW(t, margin, Clamp(long(W(t, margin)) + delta));
}

/* Appends to a bounded text; what does not fit is cut. */
struct Text {
    char* out;
    size_t size;
    size_t used = 0;
    // Keeps used at size - 1 or less, so the subtraction cannot wrap; this needs a size of at
    // least 1. With size 8 and 5 characters used, two more fit and "LEFT" is cut to "LE".
    void Put(const char* text) {
        size_t n = strlen(text);
        if (n > size - 1 - used) n = size - 1 - used;
        memcpy(out + used, text, n);
        used += n;
        out[used] = '\0';
    }
    // The format must hold exactly one floating-point conversion; the overload below needs an
    // integer one. The argument type picks between them, so format and argument must change
    // together.
    void Printf(const char* format, double value) {
        char portion[64];
        snprintf(portion, sizeof portion, format, value);
        Put(portion);
    }
    void Printf(const char* format, int value) {
        char portion[64];
        snprintf(portion, sizeof portion, format, value);
        Put(portion);
    }
};

double Inches(WORD twips) { return twips / 1440.0; }

// Only 0 and 2 have words of their own; every other value, not just 1, reads as 1.5.
const char* Spacing(WORD value) { return value == 0 ? "SINGLE" : value == 2 ? "DOUBLE" : "1.5"; }

/* Left or first-line margin: offset, percent or twips, by the same rules. */
void DumpLeftSide(Text& t, const paragraph_area& p, bool omit, WORD offsetBit, WORD percentBit, size_t offset,
                  size_t percent, size_t margin, const char* offsetKey, const char* percentKey,
                  const char* marginKey) {
    char format[64];
    // The format is made in two passes: the first puts in the key and turns the doubled percent
    // signs into single ones, the second prints the number, as in LeftMarginOffset="0.50" for 720
    // twips. An offset of zero is not printed as an offset but falls through to the percent and
    // twips cases.
    if ((W(p, kFlags2) & offsetBit) && W(p, offset)) {
        if (omit && W(p, offset) == 1440) return;
        snprintf(format, sizeof format, "%s=\"%%4.2f\" ", offsetKey);
        t.Printf(format, Inches(W(p, offset)));
    } else if (W(p, kFlags2) & percentBit) {
        // The default that is left out is 0 for a percent, but 1440 twips for the other two forms.
        if (omit && W(p, percent) == 0) return;
        snprintf(format, sizeof format, "%s=\"%%d%%%%\" ", percentKey);
        t.Printf(format, int(W(p, percent)));
    } else {
        if (omit && W(p, margin) == 1440) return;
        snprintf(format, sizeof format, "%s=\"%%4.2f\" ", marginKey);
        t.Printf(format, Inches(W(p, margin)));
    }
}

void DumpParagraphString(Text& t, const paragraph_area& p, bool omit) {
    const WORD flags = W(p, kFlags), flags2 = W(p, kFlags2);
    DumpLeftSide(t, p, omit, kLeftAsOffset, kLeftAsPercent, kLeftOffset, kLeftPercent, kLeft,
                 "LeftMarginOffset", "LeftMarginPercent", "LeftMargin");
    // The right side has its own rules: an offset is printed even when it is zero or defaults are
    // omitted, a zero percent falls through to twips, and the twips default is 0 instead of 1440.
    if (flags2 & kRightAsOffset)
        t.Printf("RightMarginOffset=\"%4.2f\" ", Inches(W(p, kRightOffset)));
    else if ((flags2 & kRightAsPercent) && W(p, kRightPercent))
        t.Printf("RightMarginPercent=\"%d%%\" ", int(W(p, kRightPercent)));
    else if (!omit || W(p, kRight) != 0)
        t.Printf("RightMargin=\"%4.2f\" ", Inches(W(p, kRight)));
    DumpLeftSide(t, p, omit, kFirstAsOffset, kFirstAsPercent, kFirstOffset, kFirstPercent, kFirst,
                 "FirstLeftMarginOffset", "FirstLeftMarginPercent", "LeftMarginFirst");
    const struct {
        const char* key;
        size_t at;
    } spacings[] = {{"Above", kBefore}, {"Below", kAfter}, {"InterLine", kLineSpacing}};
    for (const auto& s : spacings) {
        if (omit && W(p, s.at) == 0) continue;
        t.Put(s.key);
        t.Put("=\"");
        t.Put(Spacing(W(p, s.at)));
        t.Put("\" ");
    }
    const WORD tabs = TabCount(p);
    if (tabs) {
        t.Put("Tabs=\"");
        // Each stop has two bits of type, the lowest pair for the first stop, used as an index
        // into the letters. Types of 0x9 with stops at 1440 and 2880 twips print as R1.00;D2.00
        // once the last semicolon is dropped.
        const DWORD types = D(p, kTabTypes);
        for (WORD i = 0; i < tabs; ++i) {
            static const char letters[] = "LRDC";
            char format[16] = "%c%4.2f;";
            char portion[32];
            snprintf(portion, sizeof portion, format, letters[(types >> (2 * i)) & 3],
                     Inches(WORD(LoadU16(p.bytes + kTabs + 2 * i))));
            t.Put(portion);
        }
        if (t.used && t.out[t.used - 1] == ';') t.out[--t.used] = '\0';
        t.Put("\" ");
    } else {
        // Without stops the first slot is the interval. 720 is the default and is written as 0.5;
        // when defaults are omitted, both 720 and 0 are left out.
        WORD interval = W(p, kTabs);
        if (interval == 720) {
            if (!omit) t.Put("TabInterval=\"0.5\" ");
        } else if (!omit || interval != 0) {
            t.Printf("TabInterval=\"%4.2f\" ", Inches(interval));
        }
    }
    static const char* const justify[] = {"LEFT", "RIGHT", "FULL", "CENTER"};
    // The value indexes the word table, so the order of the words is fixed; 4 and above read as
    // NONE.
    WORD mode = W(p, kJustify);
    if (!omit || mode != 0) {
        t.Put("Justify=\"");
        t.Put(mode < 4 ? justify[mode] : "NONE");
        t.Put("\" ");
    }
    // With an empty first flag word, only a second word of exactly 1, which is kHideWeb alone,
    // goes on to the words below.
    if (flags == 0 && flags2 != 1) {
        t.Put("NO_FLAGS");
        return;
    }
    const struct {
        WORD bit;
        const char* word;
    } words[] = {{PABFLAG_PAGINATE_BEFORE, "PAGINATE_BEFORE "},
                 {PABFLAG_KEEP_WITH_NEXT, "KEEP_WITH_NEXT "},
                 {PABFLAG_KEEP_TOGETHER, "KEEP_TOGETHER "},
                 {PABFLAG_PROPAGATE, "PROPAGATE "},
                 {PABFLAG_HIDE_RO, "HIDE_READ "},
                 {PABFLAG_HIDE_PV, "HIDE_PREVIEW_READ "},
                 {PABFLAG_HIDE_RW, "HIDE_EDIT "},
                 {PABFLAG_HIDE_PVE, "HIDE_PREVIEW_EDIT "},
                 {PABFLAG_HIDE_PR, "HIDE_PRINT "},
                 {PABFLAG_DISPLAY_RM, "DISPLAY_RIGHT "},
                 {PABFLAG_HIDE_CO, "HIDE_COPY "}};
    for (const auto& w : words)
        if (flags & w.bit) t.Put(w.word);
    if (IsBullet(p)) {
        // The first set bit in this order decides. DumpParagraph tests the same bits in another
        // order, so a bullet with both 0x0002 and 0x0800 is Checked_List here but circle there.
        t.Put((flags2 & 0x0002)   ? "Checked_List "
              : (flags2 & 0x0800) ? "Circle_List "
              : (flags2 & 0x1000) ? "Square_List "
              : (flags2 & 0x2000) ? "Unchecked_List "
                                  : "Bullet ");
    } else if (IsNumbered(p)) {
        const char* word = "Numbered_List ";
        const struct {
            WORD bits;
            const char* word;
        } numbered[] = {{0x0002 | 0x0800 | 0x1000, "Lower_Alpha_List "},
                        {0x0002 | 0x1000, "Lower_Roman_List "},
                        {0x0800 | 0x1000, "Upper_Alpha_List "},
                        {0x0002 | 0x0800, "Upper_Roman_List "}};
        // The three-bit pattern has to come first, since it contains each of the two-bit patterns
        // that follow.
        for (const auto& n : numbered)
            if ((flags2 & n.bits) == n.bits) {
                word = n.word;
                break;
            }
        t.Put(word);
    }
    if (flags & PABFLAG_HIDE_NOTES) t.Put("HIDE_VADAV ");
    if (flags2 & kHideWeb) t.Put("HIDE_WEB ");
    if (flags2 & kRightToLeft) t.Put("RTL ");
}

}  // namespace

// Copies as many bytes as the record's own length word states, cut to the buffer and to the area;
// the rest stays zero. A record that states 100 bytes in a buffer of 60 yields 60. Fields past a
// short record therefore read as zero.
paragraph_area ParagraphArea(const void* record, size_t size) {
    paragraph_area area{};
    ByteView view(record, size);
    size_t length = view.U16Or(kLength, 0);
    if (length > size) length = size;
    if (length > PABDEF_AREA_SIZE) length = PABDEF_AREA_SIZE;
    view.Bytes(0, area.bytes, length);
    return area;
}

// A named style needs exactly one of the two list flags plus its pattern in the second word.
// Numbered with 0x1002 is lower roman, because both bits are present and none of 0x2800 is. A
// definition with both flags set matches only LIST_STYLE_ANY, and an unknown style matches
// nothing.
BOOL HasListStyle(const paragraph_area& p, DWORD style) {
    if (style == LIST_STYLE_ANY) return IsList(p);
    for (const ListStyle& s : kListStyles)
        if (s.bit == style) {
            WORD lists = W(p, kFlags) & (kBulletFlag | kNumberedFlag);
            if (lists != (s.bullet ? kBulletFlag : kNumberedFlag)) return 0;
            WORD flags2 = W(p, kFlags2);
            return (flags2 & s.flags2) == s.flags2 && !(flags2 & s.notFlags);
        }
    return 0;
}

// Every selected test must pass, and fields not selected are ignored, so an empty selector matches
// any definition.
BOOL MatchParagraph(const paragraph_area& d, const paragraph_area& f, DWORD listWanted, DWORD listRefused,
                    const DWORD selector[PARAGRAPH_SELECTOR_SIZE]) {
    if (selector[PARAGRAPH_LEFT_MARGIN] && !Same(d, f, kLeft)) return 0;
    if (selector[PARAGRAPH_RIGHT_MARGIN] && !Same(d, f, kRight)) return 0;
    if (selector[PARAGRAPH_FIRST_LINE] && !Same(d, f, kFirst)) return 0;
    if (selector[PARAGRAPH_LEFT_RELATIVE_FORM] &&
        !SameForm(d, f, kLeftAsOffset, kLeftAsPercent, kLeftOffset, kLeftPercent))
        return 0;
    if (selector[PARAGRAPH_RIGHT_RELATIVE_FORM] &&
        !SameForm(d, f, kRightAsOffset, kRightAsPercent, kRightOffset, kRightPercent))
        return 0;
    if (selector[PARAGRAPH_FIRST_RELATIVE_FORM] &&
        !SameForm(d, f, kFirstAsOffset, kFirstAsPercent, kFirstOffset, kFirstPercent))
        return 0;
    if (selector[PARAGRAPH_LIST_SET]) {
        bool any = false;
        // One wanted style is enough. The doubling walks the styles as single bits from
        // LIST_STYLE_ANY up to LIST_STYLE_UPPER_ROMAN, so a new style must lie within that range.
        for (DWORD bit = LIST_STYLE_ANY; bit <= LIST_STYLE_UPPER_ROMAN; bit <<= 1)
            if ((listWanted & bit) && HasListStyle(d, bit)) any = true;
        if (!any) return 0;
    }
    /* LIST_TYPE in the remove mask refuses any list style. */
    if (selector[PARAGRAPH_LIST_REMOVE])
        for (DWORD bit = LIST_STYLE_ANY; bit <= LIST_STYLE_UPPER_ROMAN; bit <<= 1)
            if ((listRefused & bit) && HasListStyle(d, bit)) return 0;
    if (selector[PARAGRAPH_SPACING_BEFORE] && !Same(d, f, kBefore)) return 0;
    if (selector[PARAGRAPH_SPACING_AFTER] && !Same(d, f, kAfter)) return 0;
    if (selector[PARAGRAPH_LINE_SPACING] && !Same(d, f, kLineSpacing)) return 0;
    if (selector[PARAGRAPH_TAB_STOPS]) {
        // Count and types are compared whole, then only the slots in use.
        if (!Same(d, f, kTabCount) || D(d, kTabTypes) != D(f, kTabTypes)) return 0;
        for (WORD i = 0; i < TabCount(d); ++i)
            if (!Same(d, f, kTabs + 2 * i)) return 0;
    }
    // The first slot is an interval only when the definition has no stops, hence the test of the
    // count.
    if (selector[PARAGRAPH_TAB_INTERVAL] && (!Same(d, f, kTabs) || W(d, kTabCount) != 0)) return 0;
    if (selector[PARAGRAPH_JUSTIFY] && !Same(d, f, kJustify)) return 0;
    // Compares the first flag word only.
    if (selector[PARAGRAPH_FLAG_WORDS] && !Same(d, f, kFlags)) return 0;
    return 1;
}

// The steps build on each other: plain margins, then relative forms, then deltas, so a delta moves
// the value just set. Removal and clearing come before setting, which lets one change swap a list
// style and makes a flag named in both masks end up set. The record length is settled last, when
// the final flags are known.
void UpdateParagraph(paragraph_area& t, const paragraph_change& c, BOOL listIndenting, BOOL extension) {
    const DWORD* sel = c.selector;
    const paragraph_area& v = c.values;
    const DWORD kAnyStyle = 0x7FE;
    SetW(t, kFlags, W(t, kFlags) | 0x0100);

    // An explicit left or first-line margin turns off the automatic list indent.
    bool leftGiven = sel[PARAGRAPH_LEFT_MARGIN] || sel[PARAGRAPH_FIRST_LINE] ||
                     sel[PARAGRAPH_LEFT_RELATIVE_FORM] || sel[PARAGRAPH_FIRST_RELATIVE_FORM];
    int indent = 0;
    // Decided before anything is changed, because it depends on the list style the definition has
    // now: a plain paragraph becoming a list moves in one step, and losing a named style moves it
    // out one.
    if (listIndenting && !leftGiven) {
        if (sel[PARAGRAPH_LIST_SET] && (c.list_set & kAnyStyle) && !IsList(t)) indent = 1;
        bool hasStyle = false;
        for (DWORD bit = LIST_STYLE_ANY; bit <= LIST_STYLE_UPPER_ROMAN; bit <<= 1)
            if ((c.list_remove & bit) && HasListStyle(t, bit)) hasStyle = true;
        if (sel[PARAGRAPH_LIST_REMOVE] && hasStyle) indent = -1;
    }

    if (sel[PARAGRAPH_LEFT_MARGIN]) SetW(t, kLeft, W(v, kLeft));
    if (sel[PARAGRAPH_FIRST_LINE]) SetW(t, kFirst, W(v, kFirst));
    if (sel[PARAGRAPH_RIGHT_MARGIN]) SetW(t, kRight, W(v, kRight));
    if (listIndenting) {
        // A plain left margin is also stored as an offset, and the percent bit is dropped: 1080
        // ends up in both fields. The first line is treated alike.
        if (sel[PARAGRAPH_LEFT_MARGIN]) {
            SetW(t, kLeftOffset, W(v, kLeft));
            SetW(t, kFlags2, (W(t, kFlags2) | kLeftAsOffset) & ~kLeftAsPercent);
        }
        if (sel[PARAGRAPH_FIRST_LINE]) {
            SetW(t, kFirstOffset, W(v, kFirst));
            SetW(t, kFlags2, (W(t, kFlags2) | kFirstAsOffset) & ~kFirstAsPercent);
        }
        // Only a right margin of zero is recast, as 100 percent; other values leave the form bits
        // as they were.
        if (sel[PARAGRAPH_RIGHT_MARGIN] && W(v, kRight) == 0) {
            SetW(t, kRightPercent, 100);
            SetW(t, kFlags2, (W(t, kFlags2) | kRightAsPercent) & ~kRightAsOffset);
        }
    }
    if (sel[PARAGRAPH_LEFT_RELATIVE_FORM])
        CopyForm(t, v, kLeftAsOffset, kLeftAsPercent, kLeft, kLeftOffset, kLeftPercent);
    if (sel[PARAGRAPH_FIRST_RELATIVE_FORM])
        CopyForm(t, v, kFirstAsOffset, kFirstAsPercent, kFirst, kFirstOffset, kFirstPercent);
    if (sel[PARAGRAPH_RIGHT_RELATIVE_FORM])
        CopyForm(t, v, kRightAsOffset, kRightAsPercent, kRight, kRightOffset, kRightPercent);

    // A given delta takes precedence over the list step. One step is 360 twips and 3 percent, so a
    // left margin of 1440 becomes 1800 and a percent of 12 becomes 15.
    if (sel[PARAGRAPH_LEFT_DELTA] || indent) {
        /* The left side: the left and first-line margins and their forms. */
        int delta = sel[PARAGRAPH_LEFT_DELTA] ? c.left_delta : 360 * indent;
        int percent = sel[PARAGRAPH_PERCENT_DELTA] ? c.left_percent_delta : 3 * indent;
        MoveMargin(t, kLeft, delta);
        MoveMargin(t, kFirst, delta);
        MoveForm(t, kLeftAsOffset, kLeftAsPercent, kLeftOffset, kLeftPercent, delta, percent);
        MoveForm(t, kFirstAsOffset, kFirstAsPercent, kFirstOffset, kFirstPercent, delta, percent);
    }
    if (sel[PARAGRAPH_RIGHT_DELTA]) {
        int percent = sel[PARAGRAPH_PERCENT_DELTA] ? c.right_percent_delta : 0;
        MoveMargin(t, kRight, c.right_delta);
        MoveForm(t, kRightAsOffset, kRightAsPercent, kRightOffset, kRightPercent, c.right_delta, percent);
    }

    if (sel[PARAGRAPH_SPACING_BEFORE]) SetW(t, kBefore, W(v, kBefore));
    if (sel[PARAGRAPH_SPACING_AFTER]) SetW(t, kAfter, W(v, kAfter));
    if (sel[PARAGRAPH_LINE_SPACING]) SetW(t, kLineSpacing, W(v, kLineSpacing));
    if (sel[PARAGRAPH_JUSTIFY]) SetW(t, kJustify, W(v, kJustify));
    if (sel[PARAGRAPH_TAB_STOPS]) {
        // Copies the count word and all slots, used or not.
        memcpy(t.bytes + kTabCount, v.bytes + kTabCount, 2 + 2 * MAXTABS);
        SetD(t, kTabTypes, D(v, kTabTypes));
    }
    if (sel[PARAGRAPH_TAB_INTERVAL]) {
        // Comes after the tab stops, so if both are selected the interval wins; the zero count is
        // what marks the slot as an interval.
        SetW(t, kTabs, W(v, kTabs));
        SetW(t, kTabCount, 0);
    }
    if (sel[PARAGRAPH_FLAG_WORDS]) {
        // Both words are replaced whole, including list and margin form bits, so 0x0100 has to be
        // set again.
        SetW(t, kFlags, W(v, kFlags) | 0x0100);
        SetW(t, kFlags2, W(v, kFlags2));
    }

    /* "-LIST_TYPE" removes whichever list style the definition has. */
    if (sel[PARAGRAPH_LIST_REMOVE])
        for (DWORD bit = LIST_STYLE_ANY; bit <= LIST_STYLE_UPPER_ROMAN; bit <<= 1)
            if ((c.list_remove & bit) && HasListStyle(t, bit)) RemoveListStyle(t);
    if (sel[PARAGRAPH_FLAGS_CLEAR]) {
        SetW(t, kFlags, W(t, kFlags) & ~c.flags_clear);
        SetW(t, kFlags2, W(t, kFlags2) & ~c.flags2_clear);
        SetD(t, kFlags3, D(t, kFlags3) & ~c.flags3_clear);
    }
    // Works on the cleared words, and SetListStyle itself drops any style still there.
    if (sel[PARAGRAPH_LIST_SET] && c.list_set) SetListStyle(t, c.list_set);
    if (sel[PARAGRAPH_FLAGS_SET]) {
        SetW(t, kFlags, W(t, kFlags) | c.flags_set);
        SetW(t, kFlags2, W(t, kFlags2) | c.flags2_set);
        SetD(t, kFlags3, D(t, kFlags3) | c.flags3_set);
    }

    WORD length = W(t, kLength);
    // The third flag word lies at the very end of the area, so setting bits in it needs the full
    // length.
    const bool withExtension = extension || (sel[PARAGRAPH_FLAGS_SET] && c.flags3_set);
    if (withExtension) {
        // Must test the old length, before the next line raises it; a record that already had the
        // full length keeps its flags.
        if (length < PABDEF_AREA_SIZE) SetD(t, kFlags3, D(t, kFlags3) | 4); /* a fresh extension */
        length = PABDEF_AREA_SIZE;
        SetD(t, kExtension, D(t, kExtension) | 1);
        SetW(t, kFlags2, W(t, kFlags2) | kExtensionPresent);
    } else if ((W(t, kFlags2) & (kLeftAsOffset | kLeftAsPercent | kFirstAsOffset | kFirstAsPercent |
                                 kRightAsOffset | kRightAsPercent)) &&
               length < PABDEF_LENGTH_PLAIN) {
        length = PABDEF_LENGTH_PLAIN;
    }
    // Keeps the marks in step with the length: a record shorter than the full area must not claim
    // the extension.
    if (length < PABDEF_AREA_SIZE) {
        SetD(t, kExtension, D(t, kExtension) & ~DWORD(1));
        SetW(t, kFlags2, W(t, kFlags2) & ~kExtensionPresent);
    }
    SetW(t, kLength, length);
}

BOOL CompareParagraphs(const void* a, size_t aSize, const void* b, size_t bSize, BOOL sameLength,
                       BOOL keepUnusedTabs) {
    ByteView va(a, aSize), vb(b, bSize);
    // Compared on the originals, because the copies have their length zeroed. Without sameLength a
    // short record can equal a longer one whose extra bytes are zero.
    if (sameLength && va.U16Or(kLength, 0) != vb.U16Or(kLength, 0)) return 0;
    paragraph_area x = ParagraphArea(a, aSize), y = ParagraphArea(b, bSize);
    for (paragraph_area* p : {&x, &y}) {
        SetW(*p, kLength, 0);
        SetW(*p, kPabid, 0);
        if (keepUnusedTabs) continue;
        // Uses the count before it is zeroed below. With two stops, the slots from the third on
        // are cleared; with none, the first slot goes too, so the interval is not compared.
        for (WORD i = TabCount(*p); i < MAXTABS; ++i) SetW(*p, kTabs + 2 * i, 0);
        SetW(*p, kTabCount, 0);
        SetD(*p, kTabTypes, 0);
    }
    // If either side has this flag the two never count as equal, even when all bytes agree.
    if ((W(x, kFlags) | W(y, kFlags)) & PABFLAG_HIDE_IF) return 0;
    return memcmp(x.bytes, y.bytes, PABDEF_AREA_SIZE) == 0;
}

// The property id picks one of three outputs: an element name, a list type, or the full paragraph
// string for any other id. A null or empty buffer is left untouched.
void DumpParagraph(const paragraph_area& p, char* output, size_t size, BOOL omitDefaults, WORD propertyId) {
    if (!output || size == 0) return;
    output[0] = '\0';
    Text t{output, size};
    const WORD flags2 = W(p, kFlags2);
    if (propertyId == PARAGRAPH_PROPERTY_TYPE) {
        t.Put(IsBullet(p) ? "ul" : IsNumbered(p) ? "ol" : "p");
        return;
    }
    if (propertyId == PARAGRAPH_PROPERTY_LIST_TYPE) {
        if (IsBullet(p)) {
            t.Put((flags2 & 0x0800)   ? "circle"
                  : (flags2 & 0x2000) ? "unchecked"
                  : (flags2 & 0x1000) ? "square"
                  : (flags2 & 0x0002) ? "checked"
                                      : "disc");
        } else if (IsNumbered(p)) {
            // As in the full string, the three-bit pattern is tested before the pairs it contains.
            auto all = [&](WORD bits) { return (flags2 & bits) == bits; };
            t.Put(all(0x0002 | 0x0800 | 0x1000) ? "lower-alpha"
                  : all(0x0002 | 0x0800)        ? "upper-roman"
                  : all(0x0002 | 0x1000)        ? "lower-roman"
                  : all(0x0800 | 0x1000)        ? "upper-alpha"
                                                : "decimal");
        }
        // A paragraph that is not a list gets an empty text.
        return;
    }
    // The pieces end in a space as separator; the loop after this call trims the last ones.
    DumpParagraphString(t, p, omitDefaults != 0);
    while (t.used && output[t.used - 1] == ' ') output[--t.used] = '\0';
}

// The buffer must hold PABDEF_AREA_SIZE bytes even for a shorter record: the whole area is written
// back, with zeros in the unused part, and the update may lengthen the record.
void ApplyParagraphChange(const paragraph_edit* edit, BOOL listIndenting, BYTE* definition) {
    if (!edit || !definition) return;
    paragraph_area area = ParagraphArea(definition, PABDEF_AREA_SIZE);
    UpdateParagraph(area, edit->change, listIndenting, 0);
    memcpy(definition, area.bytes, PABDEF_AREA_SIZE);
}
