/* Paragraph-definition strings: margins and indents in inches, spacing and
 * justification words, tab lists and flag words with "+" and "-", parsed
 * into one or two paragraph definitions and the selector of the attribute
 * groups each string named. Nothing is written to a note. */
#include <strings.h>

#include <algorithm>
#include <bitset>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/status.h"
#include "base/numbers.h"
#include "item/rtitem.h"
#include "session/props.h"
#include "session/words.h"

namespace {

// The values index one row of the caller's selector, so each must stay below PARAGRAPH_GROUPS.
// LEFTMARGINOFFSET= and LEFTMARGINPERCENT= share one entry, and the kind bit in Flags2 tells them
// apart; the right and first-line margins work the same way.
enum Group {
    kLeftMargin = 0,
    kRightMargin = 1,
    kFirstLineMargin = 2,
    kAbove = 3,
    kBelow = 4,
    kInterLine = 5,
    kTabs = 6,
    kTabInterval = 7,
    kJustify = 8,
    kFlagsSet = 9,
    kFlagsAdd = 10,
    kFlagsRemove = 11,
    kLeftOffsetOrPercent = 12,
    kRightOffsetOrPercent = 13,
    kFirstLineOffsetOrPercent = 14,
    kShiftLeftOffset = 15,
    kShiftRightOffset = 16,
    kShiftLeftPercent = 17,
    kShiftRightPercent = 18,
    kListAdd = 19,
    kListRemove = 20,
};

/* Flags2 bits of the margin kinds. */
constexpr WORD kLmOffset = 0x0004, kLmPercent = 0x0008, kLmfOffset = 0x0010, kLmfPercent = 0x0020,
               kRmOffset = 0x0040, kRmPercent = 0x0080, kRmOther = 0x0400;

enum Field { kFlags, kFlags2, kFlags3, kList };

// The same bit value appears under several fields, so bit means nothing without field: 0x0004 is
// KEEP_TOGETHER in kFlags but LM_OFFSET in kFlags2.
struct flag_word {
    const char* word;
    Field field;
    DWORD bit;
    WORD partner; /* margin kinds: the Flags2 bit of the other kind of the same margin */
};

/* In the order they are taken; the list words stand between HIDE_COPY and HIDE_VADAV. */
const flag_word kFlagWords[] = {
    {"PAGINATE_BEFORE", kFlags, 0x0001, 0},
    {"KEEP_WITH_NEXT", kFlags, 0x0002, 0},
    {"KEEP_TOGETHER", kFlags, 0x0004, 0},
    {"PROPAGATE", kFlags, 0x0008, 0},
    {"LM_PERCENT", kFlags2, kLmPercent, kLmOffset},
    {"LM_OFFSET", kFlags2, kLmOffset, kLmPercent},
    {"LMF_PERCENT", kFlags2, kLmfPercent, kLmfOffset},
    {"LMF_OFFSET", kFlags2, kLmfOffset, kLmfPercent},
    {"RM_PERCENT", kFlags2, kRmPercent, kRmOffset},
    {"RM_OFFSET", kFlags2, kRmOffset, kRmPercent},
    {"HIDE_READ", kFlags, 0x0010, 0},
    {"HIDE_PREVIEW_READ", kFlags, 0x2000, 0},
    {"HIDE_EDIT", kFlags, 0x0020, 0},
    {"HIDE_PREVIEW_EDIT", kFlags, 0x4000, 0},
    {"HIDE_PRINT", kFlags, 0x0040, 0},
    {"HIDE_MOBILE", kFlags3, 0x2, 0},
    {"HIDE_EMBEDDED", kFlags3, 0x1, 0},
    {"HIDE_IF", kFlags, 0x0800, 0},
    {"DISPLAY_RIGHT", kFlags, 0x0080, 0},
    {"LAYER_USES_RM", kFlags3, 0x4, 0},
    {"HIDE_COPY", kFlags, 0x0200, 0},
    {"LIST_TYPE", kList, 0x1, 0},
    {"BULLET", kList, 0x2, 0},
    {"NUMBERED_LIST", kList, 0x4, 0},
    {"CHECKED_LIST", kList, 0x8, 0},
    {"CIRCLE_LIST", kList, 0x10, 0},
    {"SQUARE_LIST", kList, 0x20, 0},
    {"UNCHECKED_LIST", kList, 0x40, 0},
    {"LOWER_ALPHA_LIST", kList, 0x80, 0},
    {"LOWER_ROMAN_LIST", kList, 0x100, 0},
    {"UPPER_ALPHA_LIST", kList, 0x200, 0},
    {"UPPER_ROMAN_LIST", kList, 0x400, 0},
    {"HIDE_VADAV", kFlags, 0x8000, 0},
    {"TABLE_FLAGS", kFlags, 0x0006, 0},
    {"HIDE_WEB", kFlags2, 0x0001, 0},
    {"RTL", kFlags2, 0x4000, 0},
};

/* The masks the parser adds to, and one string's list masks. */
struct masks {
    // These six start from the caller's values and keep growing over both strings, so a
    // "+HIDE_READ" in either string ends up in the same flags_add.
    WORD flags_add, flags_remove, flags2_add, flags2_remove, flags3_add, flags3_remove;
    DWORD list_add, list_remove;
};

/* One string's parse: its value buffer and its selector row. */
struct parse {
    const char* text;
    int* row;
    // Holds the value of the latest Key call only; the next call overwrites it, so it must be
    // converted before another key is tried.
    char value[PROPERTY_MAX_VALUE + 1];
    /* The byte pairs of the text, case folded: a word with a pair the text
     * lacks cannot occur in it, which spares most of the searches below. */
    std::bitset<128 * 128> pairs;

    // Dropping the top bit keeps the index under 128 for non-ASCII bytes. Different bytes may then
    // share a slot, which can cost a needless search but cannot hide a word.
    static size_t Fold(unsigned char c) {
        c &= 127;
        return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
    }
    static size_t Pair(unsigned char a, unsigned char b) { return Fold(a) * 128 + Fold(b); }
    void IndexPairs() {
        pairs.reset();
        for (const char* p = text; p[0] && p[1]; p++) pairs.set(Pair((unsigned char)p[0], (unsigned char)p[1]));
    }
    // True is only a maybe: "ab bc" holds both pairs of "abc" without holding the word, so callers
    // still do the real search. False is final.
    bool MayHold(const char* word) const {
        for (const char* p = word; p[0] && p[1]; p++)
            if (!pairs.test(Pair((unsigned char)p[0], (unsigned char)p[1]))) return false;
        return true;
    }
    bool Key(const char* key) {
        // A key ruled out by the index thus leaves an empty string, not the value of the key
        // before it.
        value[0] = 0;
        return MayHold(key) && ExtractProperty(text, key, value) != 0;
    }
    /* Inches as twips, cut toward zero. */
    /* To the nearest twip: "2.87in" is 4133, not the 4132 a cut gives. */
    int Twips() const { return Saturate<int>(std::round(std::strtod(value, nullptr) * 1440.0)); }
    int Integer() const { return (int)std::strtol(value, nullptr, 10); }
    void Select(int group) { row[group] = 1; }
};

// Any value other than the two words, an empty one included, counts as 1.
WORD SpacingWord(const char* value) {
    if (strcasecmp(value, "DOUBLE") == 0) return 2;
    if (strcasecmp(value, "SINGLE") == 0) return 0;
    return 1;
}

// FULL and JUSTIFY are two names for mode 2; an unknown or empty word falls back to 0, the same as
// LEFT.
WORD JustifyWord(const char* value) {
    static const struct {
        const char* word;
        WORD mode;
    } kWords[] = {{"LEFT", 0}, {"RIGHT", 1}, {"FULL", 2}, {"JUSTIFY", 2}, {"CENTER", 3}, {"NONE", 4}};
    for (const auto& w : kWords)
        if (strcasecmp(value, w.word) == 0) return w.mode;
    return 0;
}

bool IsTabSeparator(char c) { return c == ',' || c == ';' || c == '"' || c == ' '; }

/* "Tabs=": up to 20 stops, each an optional type letter and a position in inches. */
void ReadTabs(const char* list, CDPABDEFINITION& pab) {
    WORD count = 0;
    const char* p = list;
    // Each round takes one stop, then skips to the next separator and over the whole run of
    // separators, so units such as "in" are ignored. "R1.5in; 3" gives type 1 at 2160 twips, then
    // type 0 at 4320.
    while (*p && count < MAXTABS) {
        DWORD type = 0;
        switch (*p) {
            case 'L':
            case 'l':
                type = 0, ++p;
                break;
            case 'R':
            case 'r':
                type = 1, ++p;
                break;
            case 'D':
            case 'd':
                type = 2, ++p;
                break;
            case 'C':
            case 'c':
                type = 3, ++p;
                break;
            default:
                break;
        }
        // Anything that does not start like a number ends the whole list, and the stops read so
        // far stay. A minus sign, or a separator at the very start of the list, stops it too.
        if (!((*p >= '0' && *p <= '9') || *p == '.')) break;
        pab.Tab[count] = (SWORD)Saturate<int>(std::strtod(p, nullptr) * 1440.0);
        if (type) pab.TabTypes |= type << (2 * count);
        ++count;
        while (*p && !IsTabSeparator(*p)) ++p;
        while (*p && IsTabSeparator(*p)) ++p;
    }
    pab.Tabs = count;
}

void ApplyFlagWord(const flag_word& f, const char* text, _CDPABDEFEXT& pab, masks& m, parse& s) {
    const char* at = s.MayHold(f.word) ? ExtractFlag(text, f.word) : nullptr;
    if (!at) return;
    // Only the adjacent character counts: in "+ HIDE_READ" the word is taken as bare. At the start
    // of the text there is nothing to look back at, hence the test.
    char before = at > text ? at[-1] : 0;
    // For a list word these two point at the flags3 masks, which does no harm because the kList
    // branch returns before using them.
    WORD* add = f.field == kFlags ? &m.flags_add : f.field == kFlags2 ? &m.flags2_add : &m.flags3_add;
    WORD* remove = f.field == kFlags    ? &m.flags_remove
                   : f.field == kFlags2 ? &m.flags2_remove
                                        : &m.flags3_remove;
    if (f.field == kList) {
        if (before == '+') {
            m.list_add |= f.bit;
            s.Select(kListAdd);
        } else if (before == '-') {
            m.list_remove |= f.bit;
            s.Select(kListRemove);
        } else {
            // Words are met in table order, not text order: in "CIRCLE_LIST +BULLET" BULLET adds
            // 0x2 first and the bare word then resets the mask to 0x10, whereas "BULLET
            // +CIRCLE_LIST" ends as 0x12.
            m.list_add = f.bit; /* a bare list word replaces the mask */
            s.Select(kListAdd);
        }
        return;
    }
    // Offset and percent exclude each other, so asking for one also puts the other in the remove
    // mask: "+LM_PERCENT" adds 0x0008 and removes 0x0004. "-LM_PERCENT" only removes 0x0008 and
    // does not bring the offset kind back.
    if (f.partner) {
        if (before == '+') {
            s.Select(kFlagsAdd);
            s.Select(kFlagsRemove);
            *add |= (WORD)f.bit;
            *remove |= f.partner;
        } else if (before == '-') {
            s.Select(kFlagsRemove);
            *remove |= (WORD)f.bit;
        } else {
            pab.pab.Flags2 |= (WORD)f.bit;
            s.Select(kFlagsSet);
            s.Select(kFlagsRemove);
            *remove |= f.partner;
        }
        return;
    }
    if (before == '+') {
        *add |= (WORD)f.bit;
        s.Select(kFlagsAdd);
    } else if (before == '-') {
        *remove |= (WORD)f.bit;
        s.Select(kFlagsRemove);
    } else {
        if (f.field == kFlags)
            pab.pab.Flags |= (WORD)f.bit;
        else if (f.field == kFlags2)
            pab.pab.Flags2 |= (WORD)f.bit;
        else
            pab.flags3 |= f.bit;
        s.Select(kFlagsSet);
    }
}

void ParseOne(parse& s, _CDPABDEFEXT& pab, masks& m, bool first, int* shiftLeftOffset, int* shiftRightOffset,
              int* shiftLeftPercent, int* shiftRightPercent) {
    CDPABDEFINITION& p = pab.pab;
    // Cleared so that the margin keys and flag words below start from nothing. Margins and
    // spacings whose key is absent keep what the caller passed in; the selector row tells which
    // ones were named.
    p.Flags = 0;
    p.Flags2 = 0;
    // The shift amounts have one output each for the whole call, so only the first string can set
    // them.
    if (first) {
        if (s.Key("ShiftLeftOffset=")) *shiftLeftOffset = s.Twips(), s.Select(kShiftLeftOffset);
        if (s.Key("ShiftLeftPercent=")) *shiftLeftPercent = s.Integer(), s.Select(kShiftLeftPercent);
        if (s.Key("ShiftRightOffset=")) *shiftRightOffset = s.Twips(), s.Select(kShiftRightOffset);
        if (s.Key("ShiftRightPercent=")) *shiftRightPercent = s.Integer(), s.Select(kShiftRightPercent);
    }
    if (s.Key("LEFTMARGIN=")) p.LeftMargin = (WORD)s.Twips(), s.Select(kLeftMargin);
    if (s.Key("RIGHTMARGIN=")) p.RightMargin = (WORD)s.Twips(), s.Select(kRightMargin);
    if (s.Key("LEFTMARGINFIRST=") || s.Key("FirstLineLeftMargin=")) p.FirstLineLeftMargin = (WORD)s.Twips(), s.Select(kFirstLineMargin);

    /* A margin given as offset or percent: the value, its kind bit in Flags2
     * and the masks (the other kind removed). */
    auto margin = [&](WORD* field, int value, WORD bit, WORD other, int group) {
        *field = (WORD)value;
        // Setting one kind clears the other in the same step, so when a string gives both
        // LEFTMARGINOFFSET= and LEFTMARGINPERCENT=, the percent, read later, is the kind that
        // remains here.
        p.Flags2 = (WORD)((p.Flags2 | bit) & ~other);
        s.Select(group);
        s.Select(kFlagsAdd);
        s.Select(kFlagsRemove);
        m.flags2_add |= bit;
        m.flags2_remove |= other;
    };
    if (s.Key("LEFTMARGINOFFSET="))
        margin(&pab.left_margin_offset, s.Twips(), kLmOffset, kLmPercent, kLeftOffsetOrPercent);
    if (s.Key("LEFTMARGINPERCENT="))
        margin(&pab.left_margin_percent, s.Integer(), kLmPercent, kLmOffset, kLeftOffsetOrPercent);
    // The first line takes an offset or a percent, not both: a percent is looked for only when no
    // offset was found.
    if (s.Key("FirstLeftMarginOffset=") || s.Key("FirstLineLeftMarginOffset="))
        margin(&pab.first_line_left_margin_offset, s.Twips(), kLmfOffset, kLmfPercent,
               kFirstLineOffsetOrPercent);
    else if (s.Key("FirstLeftMarginPercent=") || s.Key("FirstLineLeftMarginPercent="))
        margin(&pab.first_line_left_margin_percent, s.Integer(), kLmfPercent, kLmfOffset,
               kFirstLineOffsetOrPercent);
    if (s.Key("RightMarginOffset="))
        margin(&pab.right_margin_offset, s.Twips(), kRmOffset, kRmPercent | kRmOther, kRightOffsetOrPercent);
    if (s.Key("RightMarginPercent=")) {
        // A percent of 0, which is also what an empty or non-numeric value yields, is stored as
        // 100.
        int percent = s.Integer();
        margin(&pab.right_margin_percent, percent ? percent : 100, kRmPercent, kRmOffset | kRmOther,
               kRightOffsetOrPercent);
    }
    if (s.Key("Above=")) p.ParagraphSpacingBefore = SpacingWord(s.value), s.Select(kAbove);
    if (s.Key("Below=")) p.ParagraphSpacingAfter = SpacingWord(s.value), s.Select(kBelow);
    if (s.Key("InterLine=")) p.LineSpacing = SpacingWord(s.value), s.Select(kInterLine);
    // The interval travels in Tab[0] with a count of 0, so a reader needs the selector entry to
    // recognise it. Tabs= is read afterwards and reuses Tab[0], so the order matters when both are
    // given.
    if (s.Key("TabInterval=")) {
        p.Tab[0] = (SWORD)s.Twips();
        p.Tabs = 0;
        s.Select(kTabInterval);
    }
    if (s.Key("Tabs=")) {
        s.Select(kTabs);
        if (!s.value[0]) {
            p.Tab[0] = 0;
            p.Tabs = 0;
        } else {
            ReadTabs(s.value, p);
        }
    }
    if (s.Key("Justify=")) p.JustifyMode = JustifyWord(s.value), s.Select(kJustify);

    for (const flag_word& f : kFlagWords) ApplyFlagWord(f, s.text, pab, m, s);
    // Comes after the flag words so that it beats a bare one such as HIDE_READ. Only Flags is
    // cleared; Flags2, flags3 and the masks filled by "+" and "-" keep their bits.
    if (s.MayHold("NO_FLAGS") && stristr(s.text, "NO_FLAGS")) {
        p.Flags = 0;
        s.Select(kFlagsSet);
    }
}

}  // namespace

// pab, listAdd and listRemove are indexed by string, so they need two elements whenever text2 is
// not empty. The six flag masks are read as well as written and must be initialised by the caller.
// The result is kOK even when no known key was found; the selector shows what was.
WORD OrvekRTItem::ParseParagraphString(const char* text1, const char* text2, _CDPABDEFEXT* pab,
                                       WORD* flagsAdd, WORD* flagsRemove, WORD* flags2Add, WORD* flags2Remove,
                                       WORD* flags3Add, WORD* flags3Remove, DWORD* listAdd, DWORD* listRemove,
                                       int* shiftLeftOffset, int* shiftRightOffset, int* shiftLeftPercent,
                                       int* shiftRightPercent, int selector[2][PARAGRAPH_GROUPS]) {
    if (!selector) return kNotFound;
    // Cleared before the other checks, so the selector reads as "nothing named" on the error
    // returns that follow.
    std::memset(selector, 0, sizeof(int) * 2 * PARAGRAPH_GROUPS);
    if (!text1) return kNotFound;
    if (!pab || !flagsAdd || !flagsRemove || !flags2Add || !flags2Remove || !flags3Add || !flags3Remove ||
        !listAdd || !listRemove || !shiftLeftOffset || !shiftRightOffset || !shiftLeftPercent ||
        !shiftRightPercent)
        return kBadArgument;
    masks m{*flagsAdd, *flagsRemove, *flags2Add, *flags2Remove, *flags3Add, *flags3Remove, 0, 0};
    const char* texts[2] = {text1, text2};
    for (int s = 0; s < 2; ++s) {
        // A missing or empty string is skipped whole: its definition and list masks keep the
        // caller's values, and its selector row stays zero.
        if (!texts[s] || !*texts[s]) continue;
        parse state;
        state.text = texts[s];
        state.IndexPairs();
        state.row = selector[s];
        m.list_add = m.list_remove = 0;
        ParseOne(state, pab[s], m, s == 0, shiftLeftOffset, shiftRightOffset, shiftLeftPercent,
                 shiftRightPercent);
        listAdd[s] = m.list_add;
        listRemove[s] = m.list_remove;
    }
    *flagsAdd = m.flags_add;
    *flagsRemove = m.flags_remove;
    *flags2Add = m.flags2_add;
    *flags2Remove = m.flags2_remove;
    *flags3Add = m.flags3_add;
    *flags3Remove = m.flags3_remove;
    return kOK;
}
