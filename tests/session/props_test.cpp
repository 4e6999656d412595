// Property strings: key search, value forms, the marked index, typed readers
// and the in-place editors, mostly as tables of input -> expected result.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "session/props.h"

namespace {

// These tests pin down how values are found in texts of key=value pairs, and how such texts are
// edited in place. The plain readers search the raw text on each call, while the marked ones use
// an index built once by MarkPropertyPairs, which the helper below wraps. Many tables run through
// both kinds, so a rule changed in one and not the other shows up as a failing row. The typed
// readers turn the extracted text into switches, flags or numbers, with a default or current value
// to fall back on. Key names are passed with their equals sign, except to the colon reader.
struct Marked {
    explicit Marked(const char* text, WORD capacity = PROPERTY_MARK_CAPACITY)
        : keys(capacity), lengths(capacity) {
        // Both vectors already have their full size here, so marking writes into existing
        // elements. The recorded keys point into the text, which must outlive this object.
        count = MarkPropertyPairs(text, keys.data(), lengths.data(), capacity);
    }
    std::vector<const char*> keys;
    std::vector<WORD> lengths;
    WORD count = 0;
};

TEST(Stristr, FindsFirstCaseInsensitiveOccurrence) {
    struct Case {
        const char* text;
        const char* pattern;
        int at;
    };
    // '@' and '`' differ only in the bit that separates upper from lower case letters, as do the
    // bytes C9 and E9. Folding by that bit without checking for a letter would wrongly match them.
    // An empty pattern finds nothing, unlike with strstr.
    const Case cases[] = {
        {"Hello World", "world", 6}, {"abc", "ABC", 0}, {"abc", "abcd", -1},
        {"aXbxc", "XC", 3},          {"", "a", -1},     {"a", "", -1},
        {"[x]", "[X]", 0},           {"a@b", "`B", -1},  // only letters fold
        {"aaB", "AB", 1},            {"xxab", "AB", 2},  {"xxa", "ab", -1},
        {"--x", "-X", 1},            {"\xC9t\xE9", "\xE9", 2}, {"\xC9", "\xE9", -1},  // other bytes exact
        {"tTtaBle t", "TABLE", 2},  {"TtT", "tx", -1},  {"b=1 B=2", "B=2", 4},              // many starts
    };
    for (const Case& c : cases) {
        const char* hit = stristr(c.text, c.pattern);
        EXPECT_EQ(hit ? hit - c.text : -1, c.at) << c.text << " / " << c.pattern;
    }
    EXPECT_EQ(stristr(static_cast<const char*>(nullptr), "a"), nullptr);
}

// The found flag speaks for the plain reader. A row with found false and a marked value means that
// only the marked reader finds the key.
struct ExtractCase {
    const char* props;
    const char* key;
    bool found;
    const char* plain;   // value from the plain reader
    const char* marked;  // value from the marked reader (null: same as plain, found or not)
};

TEST(ExtractProperty, ValueFormsAndKeySearch) {
    // A value may be enclosed in ', ", | or ~ and then runs to the same character, or to the end
    // of the text if it is never closed. A bare value ends at a space but not at a tab, so
    // "A=1\tB=2" gives A the value "1\tB=2". A letter, digit or quote right before a key makes the
    // plain reader pass it over, while a dash or tab does not.
    const ExtractCase cases[] = {
        {"MaxWidth=5 Width=7", "Width=", true, "7", nullptr},
        {"Title='a Width=5' Width=7", "Width=", true, "5'", "7"},
        {"width=3", "WIDTH=", true, "3", nullptr},
        {"A='x y' B=2", "A=", true, "x y", nullptr},
        {"A=\"x 'y'\" B=2", "A=", true, "x 'y'", nullptr},
        {"A=|x \"y\"| B=2", "A=", true, "x \"y\"", nullptr},
        {"A=~x|y~ B=2", "A=", true, "x|y", nullptr},
        {"A=1 A=2", "A=", true, "1", nullptr},
        {"A=1\tB=2", "A=", true, "1\tB=2", nullptr},
        {"A=1\tB=2", "B=", true, "2", nullptr},
        {"Key=''", "Key=", true, "", nullptr},
        {"Key= Next=1", "Key=", true, "", nullptr},
        {"Key=", "Key=", true, "", nullptr},
        {"Key='", "Key=", true, "", nullptr},
        {"Key='abc def", "Key=", true, "abc def", nullptr},
        {"-A=2", "A=", true, "2", nullptr},
        {"A=1", "B=", false, nullptr, nullptr},
        {"xA=1", "A=", false, nullptr, nullptr},
        {"1A=1", "A=", false, nullptr, "1"},  // marking steps over the digit
        {"'A=1", "A=", false, nullptr, "1"},
        {"xA=1 A=2", "A=", true, "2", nullptr},
        {"", "A=", false, nullptr, nullptr},
        {"A=1", "", false, nullptr, nullptr},
    };
    for (const ExtractCase& c : cases) {
        SCOPED_TRACE(std::string(c.props) + " / " + c.key);
        char dest[64];
        // Known contents show that a failed lookup leaves the destination alone, which lets
        // callers set a default there beforehand.
        strcpy(dest, "untouched");
        EXPECT_EQ(ExtractProperty(c.props, c.key, dest), c.found ? 1 : 0);
        EXPECT_STREQ(dest, c.found ? c.plain : "untouched");

        Marked index(c.props);
        strcpy(dest, "untouched");
        // A marked value in the table counts as found even where the plain reader fails, as with
        // "1A=1".
        bool markedFound = c.found || c.marked;
        EXPECT_EQ(ExtractMarkedProperty(index.keys.data(), index.lengths.data(), index.count, c.key, dest),
                  markedFound ? 1 : 0);
        EXPECT_STREQ(dest, markedFound ? (c.marked ? c.marked : c.plain) : "untouched");
    }
    char dest[8];
    EXPECT_EQ(ExtractProperty(nullptr, "A=", dest), 0);
    EXPECT_EQ(ExtractProperty("A=1", nullptr, dest), 0);
}

// Patterns that end with an equals sign or another byte than a letter: only
// letters fold, the first place wins, no match starts before the text.
TEST(Stristr, PatternsWithAnEqualsSignOrOtherNonLetter) {
    struct Case {
        const char* text;
        const char* pattern;
        int at;
    };
    // An equals sign in the text is only a possible end of a match. In "a=b=c ab=" the first two
    // do not have "ab" before them, so the match is at 6. In "b=" the pattern "ab=" would have to
    // begin before the text, so there is none.
    const Case cases[] = {
        {"x=1", "X=", 0},          {"yx=1", "X=", 1},           {"=x=", "x=", 1},
        {"=ab=", "AB=", 1},        {"b=", "ab=", -1},           {"a=b=c ab=", "AB=", 6},
        {"1=2", "1=", 0},          {"11=", "1=", 1},            {"a-b A-B", "A-B", 0},
        {"a.b", "A.B.", -1},       {"ab c", "B C", 1},          {"rgb(1,2,3) RGB(", "RGB(", 0},
        {"\xC3\x89t\xC3\xA9", "T\xC3\xA9", 2}, {"t\xC3\xA9", "T\xC3\x89", -1},
        {"Width", "Width=", -1},   {"Width= ", "width=", 0},    {"a=", "=", 1},
    };
    for (const Case& c : cases) {
        const char* hit = stristr(c.text, c.pattern);
        EXPECT_EQ(hit ? hit - c.text : -1, c.at) << c.text << " / " << c.pattern;
    }
}

// Keys met inside longer keys and inside values (CSS colour texts, URLs):
// found or passed over by the byte before them, the first acceptable one
// wins; an equals sign too near the start holds no key.
TEST(ExtractProperty, KeysInsideOtherKeysAndValues) {
    struct Case {
        const char* props;
        const char* key;
        const char* value;  // null: not found
    };
    // What counts is the byte right before the key. In "Style='x Color=red'" it is a space, so the
    // inner key wins and its value runs to the next space, closing quote included. In
    // "Style='Color=red'" it is a quote, so the key is passed over. "Width =5" does not match
    // because the equals sign must follow the name directly.
    const Case cases[] = {
        {"BorderColor=red Color=blue", "Color=", "blue"},
        {"Style='color:red' Color=blue", "Color=", "blue"},
        {"Style='x Color=red' Color=blue", "Color=", "red'"},
        {"Style=\"background:url(a?color=red)\" Color=blue", "Color=", "red)\""},
        {"Style='Color=red'", "Color=", nullptr},
        {"Style=|Color=red| Color=2", "Color=", "2"},
        {"A=Color=red", "Color=", "red"},
        {"color=RED COLOR=blue", "COLOR=", "RED"},
        {"Colour=1 Color=2", "Color=", "2"},
        {"Color2=x 2Color=y Color=z", "Color=", "z"},
        {"idth=1 Width=2", "Width=", "2"},
        {"=Width=5", "Width=", "5"},
        {"Width =5 Width=6", "Width=", "6"},
        {"TableWidth=FIT", "Width=", nullptr},
        {"TableWidth=FIT Width=5", "Width=", "5"},
        {"Font='a=b=c' Size=3", "Size=", "3"},
        {"A=1\tWidth=2", "Width=", "2"},
        {"A=1 Wid", "Width=", nullptr},
        {"BorderThicknessTop=1px BorderThickness=2px", "BorderThickness=", "2px"},
        {"TabFont='Arial,10' Font=x", "Font=", "x"},
        {"Gr\xC3\xBC\xC3\x9F" "e=\xE2\x82\xAC Name=\xE6\x9D\xB1", "Name=", "\xE6\x9D\xB1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.props) + " / " + c.key);
        char dest[64];
        strcpy(dest, "untouched");
        // The limit leaves out the terminator, so a 64-byte buffer allows at most 63.
        EXPECT_EQ(ExtractProperty_s(c.props, c.key, dest, 63), c.value ? 1 : 0);
        EXPECT_STREQ(dest, c.value ? c.value : "untouched");
    }
}

TEST(ExtractProperty, ValuesAreCutAtTheLimitAndAlwaysTerminated) {
    // A bare value, an unclosed one and a closed one, because all three forms must respect the
    // limit.
    const char* texts[] = {"A=abcdefgh", "A='abcdefgh", "A='abcdefgh'"};
    for (const char* text : texts) {
        char dest[8];
        memset(dest, 'x', sizeof dest);
        // A limit of 4 may write five bytes, "abcd" and the terminator at index 4. Index 5 must
        // therefore still hold the fill.
        ASSERT_EQ(ExtractProperty_s(text, "A=", dest, 4), 1) << text;
        EXPECT_STREQ(dest, "abcd") << text;
        EXPECT_EQ(dest[5], 'x') << "wrote past limit + 1: " << text;

        Marked index(text);
        memset(dest, 'x', sizeof dest);
        ASSERT_EQ(
            ExtractMarkedProperty_s(index.keys.data(), index.lengths.data(), index.count, "A=", dest, 4), 1);
        EXPECT_STREQ(dest, "abcd");
        EXPECT_EQ(dest[5], 'x');
    }
}

// With 41 pairs and room for 40, K0 to K39 are recorded and K40 is dropped without an error. A
// marked lookup can thus miss a key that the text does contain. The values hold a space, so they
// must be quoted to stay whole.
TEST(MarkPropertyPairs, RecordsAtMostTheCapacity) {
    std::string text;
    for (int i = 0; i < 41; i++) {
        const std::string n = std::to_string(i);
        text.append("K").append(n).append("='v ").append(n).append("' ");
    }
    Marked index(text.c_str(), 40);
    ASSERT_EQ(index.count, 40);
    char dest[32];
    EXPECT_EQ(ExtractMarkedProperty(index.keys.data(), index.lengths.data(), index.count, "k39=", dest), 1);
    EXPECT_STREQ(dest, "v 39");
    EXPECT_EQ(ExtractMarkedProperty(index.keys.data(), index.lengths.data(), index.count, "K40=", dest), 0);
    // The plain reader still finds it.
    EXPECT_EQ(ExtractProperty(text.c_str(), "K40=", dest), 1);
    EXPECT_STREQ(dest, "v 40");
}

TEST(MarkPropertyPairs, SkipsValuesAndStopsAtUnclosedQuotes) {
    Marked quoted("A='B=1 C=2' D=3");
    ASSERT_EQ(quoted.count, 2);
    // The recorded length includes the equals sign, and the key is not terminated in place, so it
    // has to be read with its length.
    EXPECT_EQ(std::string(quoted.keys[1], quoted.lengths[1]), "D=");

    // Only A= is recorded. With no closing quote there is no known place to resume, so B= and C=
    // are never reached.
    Marked unclosed("A='B=1 C=2");
    EXPECT_EQ(unclosed.count, 1);

    // The equals sign in "X = 1" has a space before it and so does not end a key.
    Marked noEquals("just words, no pairs; X = 1");
    EXPECT_EQ(noEquals.count, 0);

    const char* keys[1];
    WORD lengths[1];
    // A capacity of 0 must record nothing although the text holds a pair.
    EXPECT_EQ(MarkPropertyPairs("A=1", keys, lengths, 0), 0);
    EXPECT_EQ(MarkPropertyPairs(nullptr, keys, lengths, 1), 0);
}

// Typed readers run through both the plain and the marked twin.
TEST(TypedReaders, Bool) {
    struct Case {
        const char* props;
        BOOL def;
        BOOL expected;
    };
    // Only Yes and No, in any letter case, decide the result. Other texts, an empty value and a
    // missing key give the default exactly as passed, so 5 comes back as 5 and not as 1. The long
    // "Nooo..." must not be read as No just because it begins that way.
    const Case cases[] = {
        {"B=No", 1, 0},  {"B=no", 1, 0},  {"B=Yes", 1, 1},  {"B=xyz", 5, 5},
        {"B=Yes", 0, 1}, {"B=YES", 0, 1}, {"B=true", 0, 0}, {"B=No", 0, 0},
        {"B=", 1, 1},    {"B=''", 0, 0},  {"C=No", 1, 1},   {"B=Noooooooooooooo", 1, 1},
    };
    for (const Case& c : cases) {
        char scratch[PROPERTY_SCRATCH_SIZE];
        EXPECT_EQ(ExtractPropertyBOOL(c.props, "B=", scratch, c.def), c.expected) << c.props;
        Marked index(c.props);
        EXPECT_EQ(ExtractMarkedPropertyBOOL(index.keys.data(), index.lengths.data(), index.count,
                                            "B=", scratch, c.def),
                  c.expected)
            << c.props;
    }
}

// Bit 0x4 is the flag and 0x1 stands for the other bits, which must survive. Yes turns 0x1 into
// 0x5 and No turns 0x5 into 0x1. An empty value or a missing key keeps 0x5, and texts such as 1 or
// true do not set the flag.
TEST(TypedReaders, FlagsRuleF) {
    struct Case {
        const char* props;
        DWORD current;
        DWORD expected;
    };
    const Case cases[] = {
        {"F=YES", 0x1, 0x5}, {"F=yes", 0x1, 0x5}, {"F=1", 0x1, 0x1},  {"F=true", 0x1, 0x1},
        {"F=No", 0x5, 0x1},  {"F=", 0x5, 0x5},    {"G=No", 0x5, 0x5},
    };
    for (const Case& c : cases) {
        char scratch[PROPERTY_SCRATCH_SIZE];
        EXPECT_EQ(ExtractPropertyDWFlagsBOOL(c.props, "F=", scratch, 0x4, c.current), c.expected) << c.props;
        // The WORD reader takes and returns 16 bits, so both the current and the expected value
        // are narrowed. The table's values fit without loss.
        EXPECT_EQ(ExtractPropertyWFlagsBOOL(c.props, "F=", scratch, 0x4, (WORD)c.current), (WORD)c.expected)
            << c.props;
        Marked index(c.props);
        EXPECT_EQ(ExtractMarkedPropertyDWFlagsBOOL(index.keys.data(), index.lengths.data(), index.count,
                                                   "F=", scratch, 0x4, c.current),
                  c.expected)
            << c.props;
    }
}

// The WORD readers follow the ruleW column and the DWORD readers the ruleD column. Null yes and no
// texts mean that Yes sets the flag and any other non-empty value clears it. Where both texts are
// given, a value matching neither leaves the flags as they are.
TEST(TypedReaders, FlagsRulesWAndD) {
    struct Case {
        const char* props;
        const char* yes;
        const char* no;
        DWORD current;
        DWORD ruleW;
        DWORD ruleD;
    };
    const Case cases[] = {
        {"F=Yes", nullptr, nullptr, 0x1, 0x5, 0x5},
        {"F=yes", nullptr, nullptr, 0x1, 0x5, 0x5},
        {"F=1", nullptr, nullptr, 0x5, 0x1, 0x1},  // no "no" text: anything else clears
        {"F=true", nullptr, nullptr, 0x5, 0x1, 0x1},
        {"F=On", "on", "off", 0x1, 0x5, 0x5},
        {"F=OFF", "on", "off", 0x5, 0x1, 0x1},
        {"F=maybe", "on", "off", 0x5, 0x5, 0x5},  // neither text: unchanged
        {"F=", nullptr, nullptr, 0x5, 0x5, 0x1},  // empty: rule D clears without a no text
        {"F=", "on", "off", 0x5, 0x5, 0x5},
        {"G=Yes", nullptr, nullptr, 0x1, 0x1, 0x1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.props);
        char scratch[PROPERTY_SCRATCH_SIZE];
        EXPECT_EQ(ExtractPropertyWFlags(c.props, "F=", scratch, 0x4, (WORD)c.current, c.yes, c.no),
                  (WORD)c.ruleW);
        EXPECT_EQ(ExtractPropertyDWFlags(c.props, "F=", scratch, 0x4, c.current, c.yes, c.no), c.ruleD);
        Marked index(c.props);
        EXPECT_EQ(ExtractMarkedPropertyWFlags(index.keys.data(), index.lengths.data(), index.count,
                                              "F=", scratch, 0x4, (WORD)c.current, c.yes, c.no),
                  (WORD)c.ruleW);
        EXPECT_EQ(ExtractMarkedPropertyDWFlags(index.keys.data(), index.lengths.data(), index.count,
                                               "F=", scratch, 0x4, c.current, c.yes, c.no),
                  c.ruleD);
    }
}

TEST(TypedReaders, NumbersAreReducedThenClamped) {
    struct Case {
        const char* props;
        DWORD minimum;
        DWORD maximum;
        DWORD def;
        DWORD expected;
    };
    // The number is cut to 32 bits before it is clamped: 4294967297 is 2^32 + 1 and becomes 1, and
    // -1 becomes the largest DWORD and ends at the maximum of 100. A text without digits counts as
    // 0 and is raised to the minimum, so "abc" gives 5. The default is for a missing key or an
    // empty value, and "N= 9" is empty because the value ends at the space.
    const Case dwords[] = {
        {"N=-1", 0, 100, 7, 100}, {"N=50", 0, 100, 7, 50},        {"N=0", 5, 100, 7, 5},
        {"N=abc", 5, 100, 7, 5},  {"N=12abc", 0, 100, 7, 12},     {"N= 9", 0, 100, 7, 7},
        {"M=50", 0, 100, 7, 7},   {"N=4294967297", 0, 100, 7, 1}, {"N=+30", 0, 100, 7, 30},
    };
    for (const Case& c : dwords) {
        char scratch[PROPERTY_SCRATCH_SIZE];
        EXPECT_EQ(ExtractPropertyDWORD(c.props, "N=", scratch, c.minimum, c.maximum, c.def), c.expected)
            << c.props;
        Marked index(c.props);
        EXPECT_EQ(ExtractMarkedPropertyDWORD(index.keys.data(), index.lengths.data(), index.count,
                                             "N=", scratch, c.minimum, c.maximum, c.def),
                  c.expected)
            << c.props;
    }
    // Cut to 16 bits first, 70000 becomes 70000 - 65536 = 4464. Clamping first would have given
    // 65535. In the same way -1 turns into 65535 and is then held to 300.
    const Case words[] = {
        {"N=70000", 0, 65535, 9, 4464}, {"N=65535", 0, 65535, 9, 65535},
        {"N=-1", 0, 300, 9, 300},       {"N=200", 10, 300, 9, 200},
        {"N=", 0, 300, 9, 9},
    };
    for (const Case& c : words) {
        char scratch[PROPERTY_SCRATCH_SIZE];
        EXPECT_EQ(ExtractPropertyWORD(c.props, "N=", scratch, (WORD)c.minimum, (WORD)c.maximum, (WORD)c.def),
                  c.expected)
            << c.props;
        Marked index(c.props);
        EXPECT_EQ(ExtractMarkedPropertyWORD(index.keys.data(), index.lengths.data(), index.count,
                                            "N=", scratch, (WORD)c.minimum, (WORD)c.maximum, (WORD)c.def),
                  c.expected)
            << c.props;
    }
}

TEST(EliminateProperty, RemovesOrBlanksThePair) {
    struct Case {
        const char* before;
        const char* key;
        BOOL result;
        const char* after;
    };
    // A bare value is removed and the rest moves up, while a quoted one followed by more text is
    // overwritten with spaces. T='x y' with the space on each side thus leaves nine spaces, and
    // the text keeps its length. An empty value in the middle is blanked as well, and with an
    // unclosed quote only the key goes. A quote before the key is accepted here, although the
    // plain reader passes over such a key.
    const Case cases[] = {
        {"A=1 B=2 C=3", "B=", 1, "A=1 C=3"},
        {"A=1 C=3", "C=", 1, "A=1"},
        {"A=1 T='x y' B=2", "T=", 1,
         "A=1"
         "         "
         "B=2"},
        {"A=1 T='x y", "T=", 1, "A=1   'x y"},
        {"A=1 T=", "T=", 1, "A=1"},
        {"A=1 T= B=2", "T=", 1, "A=1    B=2"},
        {"'A=1 B=2", "A=", 1, "'B=2"},
        {"xA=1 B=2", "A=", 0, "xA=1 B=2"},
        {"A=1 B=2\n", "B=", 1, "A=1"},
        {"A=1", "Z=", 0, "A=1"},
    };
    for (const Case& c : cases) {
        char text[64] = {};
        strcpy(text, c.before);
        EXPECT_EQ(EliminateProperty(text, c.key), c.result) << c.before;
        EXPECT_STREQ(text, c.after) << c.before;
    }
    // The freed tail is zeroed.
    char text[32];
    memset(text, 'x', sizeof text);
    strcpy(text, "A=1 B=2 C=3");
    // Removing "A=1 " moves the rest four places down and leaves seven characters. The old "C=3"
    // at positions 8 to 10 would remain behind the new terminator if the tail were not cleared.
    EliminateProperty(text, "A=");
    EXPECT_STREQ(text, "B=2 C=3");
    for (size_t i = strlen("B=2 C=3"); i <= strlen("A=1 B=2 C=3"); i++) EXPECT_EQ(text[i], 0);
}

// This reader copies nothing: it writes a terminator over the byte that ends the value, hands that
// byte back in saved and returns a pointer into the text. The text must be writable, and what
// follows the value is cut off until the byte is put back.
TEST(SemiExtractProperty, TerminatesInPlaceAndRestores) {
    struct Case {
        const char* text;
        const char* key;
        const char* value;
        char saved;
    };
    const Case cases[] = {
        {"A='x y' B=2", "A=", "x y", '\''}, {"A=1 B=2", "A=", "1", ' '},     {"A= B=2", "A=", "", ' '},
        {"A='xy", "A=", "xy", 0},           {"A=1 B=2", "B=", nullptr, ' '}, {"A=1", "Z=", nullptr, 0},
    };
    for (const Case& c : cases) {
        char text[32];
        strcpy(text, c.text);
        // None of the rows expects this letter, so it shows that saved is written on each call,
        // even when the result is null.
        char saved = 'q';
        char* value = SemiExtractProperty(text, c.key, &saved);
        EXPECT_EQ(saved, c.saved) << c.text;
        // A null result gives no place to restore, whatever saved holds, so callers need to test
        // the pointer first.
        if (!c.value) {
            EXPECT_EQ(value, nullptr) << c.text;
            continue;
        }
        ASSERT_NE(value, nullptr) << c.text;
        EXPECT_STREQ(value, c.value);
        // The value's length is the offset of the byte that was replaced. A saved 0 means that the
        // value ran to the end of the text and nothing was overwritten.
        if (saved) value[strlen(value)] = saved;
        EXPECT_STREQ(text, c.text);
    }
}

TEST(ExtractIterativeProperty, PicksTheValueWithThePrefix) {
    struct Case {
        const char* prefix;
        const char* match;
        BOOL result;
        const char* value;
    };
    const char* text = "F=img:a F='txt:b 1' F=txt:c xF=txt:d";
    // Without a prefix the first F= wins. With one, values are tried in order and the prefix is
    // compared without regard to case, so "TXT:" finds "txt:b 1", and asking for "c" as well moves
    // on to "txt:c". The last entry belongs to xF and is not considered, so "d" fails.
    const Case cases[] = {
        {nullptr, nullptr, 1, "img:a"}, {"TXT:", nullptr, 1, "txt:b 1"}, {"txt:", "c", 1, "txt:c"},
        {"txt:", "d", 0, "txt:c"},      {"zz", nullptr, 0, "txt:c"},
    };
    for (const Case& c : cases) {
        char dest[32] = {};
        EXPECT_EQ(ExtractIterativeProperty(text, "F=", c.prefix, c.match, dest), c.result)
            << (c.prefix ? c.prefix : "-");
        // Checked after failures too: the destination then holds the last value tried, "txt:c".
        // Callers must go by the result and not by the contents.
        EXPECT_STREQ(dest, c.value);
    }
    char small[4];
    // The limit leaves out the terminator, so 3 fits a buffer of 4. The match on "c" still
    // succeeds although the delivered value is cut to "txt", so the comparison does not depend on
    // the shortened copy.
    EXPECT_EQ(ExtractIterativeProperty_s(text, "F=", "txt:", "c", small, 3), 1);
    EXPECT_STREQ(small, "txt");
}

TEST(ExtractColonProperty, ReadsNameColonValueTexts) {
    struct Case {
        const char* text;
        DWORD anchored;
        const char* key;
        BOOL result;
        const char* value;
    };
    // Anchored, the key must start the text and the colon must follow at once, and the value keeps
    // later colons, as in "Hi there: x". Otherwise the key may stand further on with a space
    // before its colon, and the value stops at the next colon, so "A: 1 B: 2" gives "1 B". Spaces
    // around the value are dropped. "Key:" at the end fails, while "Key: " succeeds with an empty
    // value.
    const Case cases[] = {
        {"Subject: Hello World", 0, "subject", 1, "Hello World"},
        {"Subject : x  ", 0, "Subject", 1, "x"},
        {"Subject : x", 1, "Subject", 0, nullptr},
        {" Subject: x", 1, "Subject", 0, nullptr},
        {"Subject:  Hi there: x", 1, "Subject", 1, "Hi there: x"},
        {"A: 1 B: 2", 0, "A", 1, "1 B"},
        {"Keyword Key: v", 0, "Key", 1, "v"},
        {"Key:", 0, "Key", 0, nullptr},
        {"Key: ", 0, "Key", 1, ""},
        {"Other: x", 0, "Key", 0, nullptr},
    };
    for (const Case& c : cases) {
        char dest[32];
        strcpy(dest, "untouched");
        EXPECT_EQ(ExtractColonProperty(c.text, c.anchored, c.key, dest), c.result) << c.text;
        // The contents are compared only on success; the table gives no value for the failing
        // rows.
        if (c.result) {
            EXPECT_STREQ(dest, c.value) << c.text;
        }
    }
    char dest[8];
    memset(dest, 'x', sizeof dest);
    // Here the limit includes the terminator, unlike in ExtractProperty_s: 4 yields "abc" and its
    // terminator, and index 4 is left untouched. Passing the buffer size less one, as for the
    // other reader, would lose a character.
    EXPECT_EQ(ExtractColonProperty_s("K: abcdef", 0, "K", dest, 4), 1);
    EXPECT_STREQ(dest, "abc");
    EXPECT_EQ(dest[4], 'x');
}

// An unclosed quote and a null text both give 0, so that result says nothing about whether the
// pairs can be read.
TEST(ValidateProperties, AcceptsEverything) {
    EXPECT_EQ(ValidateProperties("anything at all ='", 0, nullptr), 0);
    EXPECT_EQ(ValidateProperties(nullptr, 1, nullptr), 0);
}

}  // namespace
