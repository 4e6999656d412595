// Text between LMBCS and a character set named by its CSID: lengths counted
// in characters (into LMBCS) or bytes (out of it), the target always
// terminated within its size, cuts on whole characters, the byte copy when
// the character set is unknown or the source is shorter than stated.
#include "temp_data.h"

#include "session/lmbcs.h"

#include <vadav/nls.h>

#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>

namespace {

TEST(LmbcsTest, ConvertsWithinTheTarget) {
    tolvo::test::TempDataDir data;
    const std::string accented = "caf\xC3\xA9 na\xC3\xAFve \xC3\xA0";  // 12 characters, 15 bytes
    const struct {
        std::string source;
        WORD length;
        WORD size;
        WORD csid;
        size_t expectLength;  // bytes written, the NUL after them
        bool sameBytes;       // the result equals the source's first expectLength bytes
    } cases[] = {
        {"hello", 0xFFFF, 1, NLS_CS_UTF8, 0, true},
        {"hello", 0xFFFF, 64, NLS_CS_UTF8, 5, true},
        {"hello", 3, 64, NLS_CS_UTF8, 3, true},
        {"hello world", 0xFFFF, 6, NLS_CS_UTF8, 5, true},
        {"unknown set", 0xFFFF, 8, 0x7777, 7, true},
        {"", 0xFFFF, 8, NLS_CS_UTF8, 0, true},
    };
    for (const auto& c : cases) {
        char target[64];
        memset(target, 'x', sizeof target);
        WORD n = ConvertToLMBCS(nullptr, c.source.c_str(), c.length, target, c.size, c.csid);
        EXPECT_EQ(n, c.expectLength) << c.source << " " << c.size;
        EXPECT_EQ(target[n], '\0') << c.source;
        if (c.sameBytes) {
            EXPECT_EQ(std::string(target, n), c.source.substr(0, n)) << c.source;
        }
    }
    // The length counts characters: ten of them are the first twelve bytes.
    for (WORD characters : {WORD(10), WORD(12)}) {
        char target[64];
        WORD n = ConvertToLMBCS(nullptr, accented.c_str(), characters, target, sizeof target, NLS_CS_UTF8);
        char back[64] = {0};
        OSTranslate(OS_TRANSLATE_LMBCS_TO_UTF8, target, n, back, sizeof back);
        EXPECT_EQ(std::string(back), accented.substr(0, characters == 10 ? 12 : 15)) << characters;
    }
}

// A heap copy of exactly the text and its NUL, so that a read past the NUL
// is caught by the address sanitizer.
std::unique_ptr<char[]> Exact(const std::string& text) {
    std::unique_ptr<char[]> copy(new char[text.size() + 1]);
    memcpy(copy.get(), text.c_str(), text.size() + 1);
    return copy;
}

TEST(LmbcsTest, BothDirectionsTable) {
    tolvo::test::TempDataDir data;
    const std::string cjk = "\x10\x92\x86\x10\x95\xB6";  // two characters of three bytes
    const struct {
        bool toLmbcs;
        std::string source;
        WORD length;
        WORD size;
        WORD csid;
        std::string expected;
    } cases[] = {
        {false, "caf\x82", 0xFFFF, 1, NLS_CS_UTF8, ""},
        {false, "caf\x82", 0xFFFF, 64, NLS_CS_UTF8, "caf\xC3\xA9"},
        {false, "caf\x82 and more", 4, 64, NLS_CS_UTF8, "caf\xC3\xA9"},
        {false, "\x14\x20\xAC", 0xFFFF, 64, NLS_CS_UTF8, "\xE2\x82\xAC"},
        {false, "\x03\x80", 0xFFFF, 64, NLS_CS_UTF8, "\xE2\x82\xAC"},
        {false, "\x03\x80", 0xFFFF, 64, NLS_CS_WINDOWS_1252, "\x80"},
        {false, "caf\x82", 0xFFFF, 64, NLS_CS_ISO8859_1, "caf\xE9"},
        {false, "\x10\xFF\xFF!", 0xFFFF, 64, NLS_CS_UTF8, "\xEF\xBF\xBD!"},   // no Unicode form
        {false, "caf\x82", 10, 64, NLS_CS_UTF8, "caf\x82"},                   // length past the NUL: copied
        {false, "caf\x82 long", 0xFFFF, 5, 0x7777, "caf\x82"},                // no such set: copied, cut
        {false, "\x82\x82\x82\x82", 0xFFFF, 6, NLS_CS_UTF8, "\xC3\xA9\xC3\xA9"},  // output cut
        {false, cjk, 0xFFFF, 5, NLS_CS_UTF8, "\xE4\xB8\xAD"},                  // source cut on a character
        {true, "\xE2\x82\xAC", 0xFFFF, 64, NLS_CS_UTF8, "\x03\x80"},
        {true, "\x80", 1, 64, NLS_CS_WINDOWS_1252, "\x03\x80"},
        {true, "\xE2\x82\xAC", 0xFFFF, 1, NLS_CS_UTF8, ""},
        {true, "abc", 10, 64, NLS_CS_UTF8, "abc"},                             // fewer characters than stated
        {true, "\xC3\xA9\xC3\xA9\xC3\xA9", 0xFFFF, 3, NLS_CS_UTF8, "\x82"},  // two source bytes
        {true, "\xE4\xB8\xAD\xE6\x96\x87", 0xFFFF, 5, NLS_CS_UTF8, "\x10\x92\x86"},
        // sources cut on a whole character of four (GB18030) and eight (a composed Hangul syllable) bytes
        {true, "a\x94\x39\xFC\x36", 0xFFFF, 4, NLS_CS_GBK, "a"},
        {true, "a\x94\x39\xFC\x36", 0xFFFF, 5, NLS_CS_GBK, "a"},
        {true, "a\x94\x39\xFC\x36" "b", 0xFFFF, 6, NLS_CS_GBK, "a"},
        {true, "ab\x94\x39\xFC\x36", 0xFFFF, 4, NLS_CS_GBK, "ab"},
        {true, "a\x94\x39\xFC\x36\xA2\xE3", 0xFFFF, 8, NLS_CS_GBK, "a\x14\xD8\x3D\x14\xF6\xDE"},
        {true, "\xA2\xE3\x94\x39\xFC\x36", 0xFFFF, 5, NLS_CS_GBK, "\x03\x80"},
        {true, "\xA4\xD4\xA4\xA8\xA4\xC7\xA4\xB1", 0xFFFF, 8, NLS_CS_EUCKR, ""},
        {true, "a\xA4\xD4\xA4\xA8\xA4\xC7\xA4\xB1", 0xFFFF, 9, NLS_CS_EUCKR, "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.toLmbcs ? "to " : "from ") + c.source);
        auto source = Exact(c.source);
        char target[64];
        memset(target, 'x', sizeof target);
        const WORD n = c.toLmbcs ? ConvertToLMBCS(nullptr, source.get(), c.length, target, c.size, c.csid)
                                 : ConvertFromLMBCS(nullptr, source.get(), c.length, target, c.size, c.csid, 0);
        EXPECT_EQ(std::string(target, n), c.expected);
        EXPECT_EQ(target[n], '\0');
        EXPECT_LT(n, c.size);
    }
}

// The edge helpers: any length, both directions, portions joined on whole
// characters (a run of two-, three- and four-byte characters far past one
// translation's 64 KB), the bytes kept for a set that cannot be loaded.
TEST(LmbcsTest, EdgeHelpersTakeWholeTextsOfAnyLength) {
    tolvo::test::TempDataDir data;
    const std::string mixed = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xE2\x80\x94 \xE2\x94\x80 \xC2\xB6 \xEF\xAC\x81 "
                              "\xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80";  // Grüße € — ─ ¶ ﬁ 東京 😀
    std::string longMixed;
    while (longMixed.size() < 200000) longMixed += mixed + "\n";
    const struct {
        std::string text;
        WORD csid;
        std::string lmbcs;
        bool exact;  // else only the round trip is checked
    } cases[] = {
        {"plain ASCII\ttab", NLS_CS_UTF8, "plain ASCII\ttab", true},
        {"caf\xC3\xA9 \xE2\x82\xAC", NLS_CS_UTF8, "caf\x82 \x03\x80", true},
        {"caf\xE9", NLS_CS_ISO8859_1, "caf\x82", true},
        {"\x80", NLS_CS_WINDOWS_1252, "\x03\x80", true},
        {std::string("cut\0after the NUL", 18), NLS_CS_UTF8, "cut", true},
        {"", NLS_CS_UTF8, "", true},
        {mixed, NLS_CS_UTF8, "", false},
        {longMixed, NLS_CS_UTF8, "", false},
        {std::string(70000, 'a'), NLS_CS_UTF8, std::string(70000, 'a'), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        const std::string source(c.text.c_str(), strlen(c.text.c_str()));
        const std::string lmbcs = TextToLMBCS(c.text, c.csid);
        if (c.exact) {
            EXPECT_EQ(lmbcs, c.lmbcs);
        }
        EXPECT_EQ(TextFromLMBCS(lmbcs, c.csid), source);
        EXPECT_EQ(lmbcs.find('\0'), std::string::npos);
    }
    // The long text in LMBCS is the short one's LMBCS repeated: no portion
    // boundary split a character.
    const std::string unit = TextToLMBCS(mixed + "\n");
    const std::string all = TextToLMBCS(longMixed);
    ASSERT_EQ(all.size() % unit.size(), 0u);
    for (size_t at = 0; at < all.size(); at += unit.size()) {
        ASSERT_EQ(all.compare(at, unit.size(), unit), 0) << at;
    }
    // A set that cannot be loaded keeps the bytes.
    EXPECT_EQ(TextToLMBCS("caf\xC3\xA9", 0x7777), "caf\xC3\xA9");
    EXPECT_EQ(TextFromLMBCS("caf\x82", 0x7777), "caf\x82");
    // Whole characters: never a group byte without its character.
    EXPECT_EQ(LMBCSWholeCharacters(unit, 7), 6u);  // "Grüße " without half of "€"
    EXPECT_EQ(LMBCSWholeCharacters(std::string_view("\x10\x92\x86\x10\x95\xB6"), 5), 3u);
    EXPECT_EQ(LMBCSWholeCharacters(std::string_view("ab"), 10), 2u);
    // A character of its own, never a byte of another: the four-byte
    // character's LMBCS holds the byte of "=".
    const std::string face = TextToLMBCS("\xF0\x9F\x98\x80");
    ASSERT_NE(face.find('='), std::string::npos);
    EXPECT_EQ(LMBCSFind(face, '='), std::string_view::npos);
    EXPECT_EQ(LMBCSFind(face + "a=b", '='), face.size() + 1);
    EXPECT_EQ(LMBCSFind("", '='), std::string_view::npos);
}

}  // namespace
