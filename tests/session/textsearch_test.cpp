// Text search and replace: case, accent, whole-word and wildcard options,
// the match modes, and replacement into the session's work text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <vadav/nls.h>

#include "records/chunkproc.h"
#include "session/lmbcs.h"
#include "session/textsearch.h"
#include "session_fixture.h"

namespace {

struct SearchCase {
    const char* text;
    const char* pattern;
    DWORD wildcards, caseSensitive, accentSensitive, wholeWord;
    LONG position;
    WORD matched;  // checked when the position is found
};

LONG Search(const std::string& text, const std::string& pattern, DWORD w, DWORD c, DWORD a, DWORD ww,
            WORD* matched) {
    return SearchBuffer(text.data(), (WORD)text.size(), pattern.data(), (WORD)pattern.size(), w, c, a, ww, 0,
                        matched, OSGetLMBCSCLS());
}

TEST(SearchBuffer, Table) {
    const SearchCase cases[] = {
        {"Concatenate", "cat", 0, 0, 0, 0, 3, 3},
        {"Concatenate", "cat", 0, 0, 0, 1, -1, 0},
        {"Concatenate", "CAT", 0, 1, 0, 0, -1, 0},
        {"ConCATenate", "CAT", 0, 1, 0, 0, 3, 3},
        {"the cat.", "cat", 0, 0, 0, 1, 4, 3},
        {"cat in", "cat", 0, 0, 0, 1, 0, 3},
        {"a cat", "cat", 0, 0, 0, 1, 2, 3},
        {"cats", "cat", 0, 0, 0, 1, -1, 0},
        {"scat", "cat", 0, 0, 0, 1, -1, 0},
        {"two cats", "cat", 0, 0, 0, 1, -1, 0},
        // Wildcards: head compared by the options, tail always without case.
        {"cat", "c*t", 1, 0, 0, 0, 0, 3},
        {"cart", "c*t", 1, 0, 0, 0, 0, 4},
        {"ct", "c*t", 1, 0, 0, 0, 0, 2},
        {"caT", "c*t", 1, 1, 0, 0, 0, 3},
        {"Cat", "c*t", 1, 1, 0, 0, -1, 0},
        {"xxabcdef", "ab*", 1, 0, 0, 0, 2, 6},
        {"abc", "a?c", 1, 0, 0, 0, 0, 3},
        {"abc", "a?c", 0, 0, 0, 0, -1, 0},
        {"a?c", "a?c", 0, 0, 0, 0, 0, 3},
        {"a*c", "a*c", 0, 0, 0, 0, 0, 3},
        {"abc", "a*c", 0, 0, 0, 0, -1, 0},
        // One character longer than the text: refused at once without wildcards.
        {"ab", "abc", 0, 0, 0, 0, -1, 0},
        {"ab", "ab*", 1, 0, 0, 0, 0, 2},
        {"", "a", 0, 0, 0, 0, -1, 0},
        {"a", "", 0, 0, 0, 0, -1, 0},
    };
    for (const SearchCase& c : cases) {
        WORD matched = 0xEEEE;
        LONG pos =
            Search(c.text, c.pattern, c.wildcards, c.caseSensitive, c.accentSensitive, c.wholeWord, &matched);
        EXPECT_EQ(pos, c.position) << c.text << " / " << c.pattern;
        if (pos >= 0 && c.position >= 0) {
            EXPECT_EQ(matched, c.matched) << c.text << " / " << c.pattern;
        }
    }
}

TEST(SearchBuffer, AccentsCompareByOption) {
    // "é" in LMBCS group 1 is 0x82 (code page 850); compare with "e".
    char word[] = {'c', 'a', 'f', (char)0x82, 0};
    WORD matched = 0;
    EXPECT_EQ(Search(word, "cafe", 0, 0, 0, 0, &matched), 0);
    EXPECT_EQ(Search(word, "cafe", 0, 0, 1, 0, &matched), -1);
}

TEST(SearchBuffer, FailedSearchLeavesPatternLength) {
    WORD matched = 0;
    EXPECT_EQ(Search("abcdef", "xy", 0, 0, 0, 0, &matched), -1);
    EXPECT_EQ(matched, 2);
    matched = 99;
    EXPECT_EQ(Search("", "xy", 0, 0, 0, 0, &matched), -1);
    EXPECT_EQ(matched, 99);
}

// Texts with characters of two to six bytes ("ü" one byte, "€" two, "東" and
// "ア" three, "😀" six in LMBCS): matches begin and end on whole characters,
// at their byte positions, and the whole-word test reads the characters next
// to the match, not the last byte of a longer one. "ア" is stored with an
// ASCII "A" as its last byte, "😀" with one that alone reads as a letter.
TEST(SearchBuffer, CharactersOfSeveralBytes) {
    const struct {
        const char* text;
        const char* pattern;
        DWORD wildcards, wholeWord;
        const char* found;   // the text before the match; null: no match
        const char* match;
    } cases[] = {
        {"Grüße € 東京 😀 Wort", "東京", 0, 0, "Grüße € ", "東京"},
        {"Grüße € 東京 😀 Wort", "😀", 0, 0, "Grüße € 東京 ", "😀"},
        {"Grüße € 東京 😀 Wort", "Wort", 0, 0, "Grüße € 東京 😀 ", "Wort"},
        {"Grüße € 東京 😀 Wort", "wort", 0, 1, "Grüße € 東京 😀 ", "Wort"},
        {"Grüße € 東京 😀 Wort", "€ 東", 0, 0, "Grüße ", "€ 東"},
        {"Grüße € 東京 😀 Wort", "東?", 1, 0, "Grüße € ", "東京"},
        {"Grüße € 東京 😀 Wort", "東*Wort", 1, 0, "Grüße € ", "東京 😀 Wort"},
        {"Grüße € 東京 😀 Wort", "€*😀", 1, 0, "Grüße ", "€ 東京 😀"},
        // Nothing is found inside a character.
        {"アイス", "a", 0, 0, nullptr, nullptr},
        {"アイス and Apfel", "a", 0, 0, "アイス ", "a"},
        {"アイス a Apfel", "A", 0, 1, "アイス ", "a"},
        {"xア", "x*a", 1, 0, nullptr, nullptr},
        {"xアa", "x*a", 1, 0, "", "xアa"},
        {"ab", "a*?", 1, 0, "", "ab"},
        {"aア", "a*?", 1, 0, "", "aア"},
        // A word right after a character that is no letter, and after one that is.
        {"東京😀Wort", "Wort", 0, 1, "東京😀", "Wort"},
        {"€Wort", "Wort", 0, 1, "€", "Wort"},
        {"東京Wort", "Wort", 0, 1, nullptr, nullptr},
        {"Wort😀", "Wort", 0, 1, "", "Wort"},
        {"東京 😀", "京", 0, 1, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const std::string text = TextToLMBCS(c.text), pattern = TextToLMBCS(c.pattern);
        WORD matched = 0;
        const LONG pos = Search(text, pattern, c.wildcards, 0, 0, c.wholeWord, &matched);
        SCOPED_TRACE(std::string(c.text) + " / " + c.pattern);
        if (!c.found) {
            EXPECT_EQ(pos, -1);
            continue;
        }
        ASSERT_GE(pos, 0);
        EXPECT_EQ(TextFromLMBCS(text.substr(0, pos)), c.found);
        EXPECT_EQ(TextFromLMBCS(text.substr(pos, matched)), c.match);
    }
}

// A text cut inside its last character: the whole-word look at the character
// after the match stays inside the text (the buffer is exactly its length).
TEST(SearchBuffer, WholeWordBeforeACharacterCutByTheEnd) {
    for (const char* tail : {"東", "😀", "ü"}) {
        const std::string full = TextToLMBCS(std::string("Wort") + tail);
        for (size_t cut = 5; cut < full.size(); ++cut) {
            const std::vector<char> text(full.begin(), full.begin() + (std::ptrdiff_t)cut);
            const std::string pattern = TextToLMBCS("Wort");
            WORD matched = 0;
            const LONG pos = SearchBuffer(text.data(), (WORD)text.size(), pattern.data(), (WORD)pattern.size(), 0, 0,
                                          0, 1, 0, &matched, OSGetLMBCSCLS());
            SCOPED_TRACE(std::string(tail) + " cut at " + std::to_string(cut));
            EXPECT_GE(pos, -1);
            if (pos >= 0) {
                EXPECT_EQ(matched, 4);
            }
        }
    }
}

TEST(MatchStringInBuffer, Modes) {
    struct Case {
        const char* text;
        const char* pattern;
        WORD mode;
        WORD expected;
    } cases[] = {
        {"hello", "hello", MATCH_MODE_EXACT, 1},
        {"hello", "hell", MATCH_MODE_EXACT, 0},
        {"hello", "hell", MATCH_MODE_STARTS, 1},
        {"hello", "ello", MATCH_MODE_STARTS, 0},
        {"hello", "llo", MATCH_MODE_ENDS, 1},
        {"hello", "hel", MATCH_MODE_ENDS, 0},
        {"hello", "ll", MATCH_MODE_CONTAINS, 1},
        {"hello", "xx", MATCH_MODE_CONTAINS, 0},
        {"hello", "xx", MATCH_MODE_ANY, 1},
        {"hello", "xx", 9, 1},
        {"hello", "", MATCH_MODE_STARTS, 1},
        {"hello", "", MATCH_MODE_EXACT, 0},
        // Ends-with finds a later occurrence than the first.
        {"abcab", "ab", MATCH_MODE_ENDS, 1},
    };
    for (const Case& c : cases) {
        WORD matched = 0;
        EXPECT_EQ(MatchStringInBuffer(c.text, (WORD)strlen(c.text), c.pattern, (WORD)strlen(c.pattern),
                                      c.mode, 0, 0, 0, 0, 0, &matched, OSGetLMBCSCLS()),
                  c.expected)
            << c.text << " / " << c.pattern << " mode " << c.mode;
    }
}

class ReplaceTest : public tolvo::test::SessionTest {
protected:
    DWORD Replace(const std::string& text, const char* search, const char* replacement, WORD operation = 0) {
        state.session = session.get();
        state.operation = operation;
        state.search_text = search;
        state.search_length = (WORD)strlen(search);
        state.replace_text = replacement;
        state.replace_length = 0;
        state.chunk_search = &flags;
        return ReplaceTextInBuffer(text.data(), (WORD)text.size(), &state);
    }
    void SetUp() override { Make(); }
    chunkproc_info state{};
    rtchunk_search_flags flags{};
};

TEST_F(ReplaceTest, EveryOccurrence) {
    EXPECT_EQ(Replace("xabyab", "ab", "X"), 4u);
    EXPECT_STREQ(session->work_text, "xXyX");
    EXPECT_STREQ(session->message_buffer, "ab");
}

TEST_F(ReplaceTest, NotFoundKeepsText) {
    EXPECT_EQ(Replace("hello", "zz", "X"), 5u);
    EXPECT_STREQ(session->work_text, "hello");
}

TEST_F(ReplaceTest, OptionsComeFromTheChunk) {
    flags.CaseSensitive = 1;
    EXPECT_EQ(Replace("AB ab", "ab", "--"), 5u);
    EXPECT_STREQ(session->work_text, "AB --");
    flags.CaseSensitive = 0;
    flags.SearchWordBoundaries = 1;
    Replace("cat cats cat", "cat", "dog");
    EXPECT_STREQ(session->work_text, "dog cats dog");
}

TEST_F(ReplaceTest, WildcardMatchKeptInMessageBuffer) {
    state.text_wildcards = 1;
    Replace("a cart here", "c*t", "X");
    EXPECT_STREQ(session->work_text, "a X here");
    EXPECT_STREQ(session->message_buffer, "cart");
}

TEST_F(ReplaceTest, UserReplaceKeepsMatchLength) {
    EXPECT_EQ(Replace("one two", "two", "2wo-extra", OP_USER_REPLACE_TEXT), 7u);
    EXPECT_STREQ(session->work_text, "one 2wo");
    // A shorter replacement is padded, never read past its end.
    EXPECT_EQ(Replace("one two", "two", "2", OP_USER_REPLACE_TEXT), 7u);
    EXPECT_STREQ(session->work_text, "one 2  ");
}

// A replacement changes whole characters only: the "A" stored inside "ア"
// stays, and a whole word after "😀" is replaced.
TEST_F(ReplaceTest, CharactersOfSeveralBytesStayWhole) {
    const struct {
        const char* text;
        const char* search;
        DWORD wholeWord;
        const char* result;
    } cases[] = {
        {"アイス and Apfel", "a", 0, "アイス Bnd Bpfel"},
        {"Grüße € 東京😀Wort", "wort", 1, "Grüße € 東京😀B"},
        {"東京 Tokyo 東京", "東京", 0, "B Tokyo B"},
    };
    for (const auto& c : cases) {
        flags.SearchWordBoundaries = c.wholeWord;
        const std::string text = TextToLMBCS(c.text), search = TextToLMBCS(c.search);
        const DWORD length = Replace(text, search.c_str(), "B");
        EXPECT_EQ(TextFromLMBCS(std::string(session->work_text, length)), c.result) << c.text;
    }
}

TEST_F(ReplaceTest, ResultCutToTheWorkText) {
    std::string text(2000, 'a');
    DWORD n = Replace(text, "a", "bbb");
    EXPECT_EQ(n, SESSION_WORK_TEXT_SIZE - 1);
    EXPECT_EQ(strlen(session->work_text), SESSION_WORK_TEXT_SIZE - 1);
}

}  // namespace
