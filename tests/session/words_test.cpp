// Word tests, CSS declarations and comma lists: tables of text -> result.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "session/words.h"

namespace {

// Offset of the returned pointer in the text, -1 for null.
template <class F>
int At(F f, const char* text, const char* word) {
    const char* hit = f(text, word);
    return hit ? (int)(hit - text) : -1;
}

TEST(WordTests, ExtractFlagCheckAlphaStartCheckAlphaToken) {
    struct Case {
        const char* text;
        const char* word;
        int at;
    };
    const Case flags[] = {
        {"HIDE_READ READ", "READ", 10},
        {"asxml", "xml", -1},
        {"xml=yes", "xml", 0},
        {"RTLX", "RTL", -1},
        {"RTL_X", "RTL", 0},
        {"indent asxhtml", "INDENT", 0},
        {"1xml xml", "xml", 5},
        {"", "xml", -1},
        {"xml", "", -1},
    };
    for (const Case& c : flags) EXPECT_EQ(At(ExtractFlag, c.text, c.word), c.at) << c.text;

    const Case starts[] = {
        {"Bold Italic", "Bold", 0},
        {"12pt Bold", "Bold", 5},
        {"ExtraBold Bold", "Bold", -1},
        {"Boldface", "Bold", 0},
    };
    for (const Case& c : starts) EXPECT_EQ(At(CheckAlphaStart, c.text, c.word), c.at) << c.text;

    const Case tokens[] = {
        {"dark red", "red", 5}, {"red2", "red", 0},      {"redish", "red", -1},
        {"#red#", "red", 1},    {"bred red", "red", -1},
    };
    for (const Case& c : tokens) EXPECT_EQ(At(CheckAlphaToken, c.text, c.word), c.at) << c.text;
}

TEST(CSSDeclarations, ExistsAndExtract) {
    struct Case {
        const char* style;
        const char* name;
        BOOL exists;
        const char* value;
    };
    const Case cases[] = {
        {"background-color:red; color : blue", "color", 1, " blue"},
        {"background-color:red", "color", 0, nullptr},
        {"width: 10px; height: 5px", "width", 1, " 10px"},
        {"width: 10px; height: 5px", "HEIGHT", 1, " 5px"},
        {"width 10px", "width", 0, nullptr},
        {"max-width:1px;width:2px", "width", 1, "2px"},
        {"", "width", 0, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CSSPropertyExists(c.style, c.name), c.exists) << c.style;
        char dest[32];
        strcpy(dest, "untouched");
        EXPECT_EQ(ExtractCSSProperty(c.style, c.name, dest, sizeof dest), c.exists) << c.style;
        EXPECT_STREQ(dest, c.exists ? c.value : "untouched") << c.style;
    }
    char small[4];
    EXPECT_EQ(ExtractCSSProperty("font-family: Arial", "font-family", small, sizeof small), 1);
    EXPECT_STREQ(small, " Ar");
}

TEST(CommaLists, NthElement) {
    struct Case {
        const char* list;
        WORD n;
        WORD length;
        const char* element;
    };
    const Case cases[] = {
        {"a,b,c", 0, 1, "a"},  {"a,b,c", 1, 1, "b"}, {"a,b,c", 2, 1, "c"}, {"a,b,c", 3, 0, nullptr},
        {",a", 0, 0, nullptr}, {",a", 1, 1, "a"},    {"a,,b", 1, 0, ""},   {" x , y", 1, 2, " y"},
    };
    for (const Case& c : cases) {
        char dest[COMMA_ELEMENT_SIZE];
        strcpy(dest, "untouched");
        EXPECT_EQ(NthElementInCommaDelimitedList(c.list, (WORD)strlen(c.list), c.n, dest), c.length)
            << c.list << " #" << c.n;
        EXPECT_STREQ(dest, c.element ? c.element : "untouched") << c.list << " #" << c.n;
    }
    std::string list = "x," + std::string(150, 'e') + ",y";
    char dest[COMMA_ELEMENT_SIZE + 8];
    memset(dest, 'z', sizeof dest);
    EXPECT_EQ(NthElementInCommaDelimitedList(list.data(), (WORD)list.size(), 1, dest), 100);
    EXPECT_EQ(std::string(dest), std::string(100, 'e'));
    EXPECT_EQ(dest[COMMA_ELEMENT_SIZE], 'z');
    // The explicit length bounds the walk: no terminator needed.
    const char unterminated[3] = {'a', ',', 'b'};
    EXPECT_EQ(NthElementInCommaDelimitedList(unterminated, 3, 1, dest), 1);
    EXPECT_STREQ(dest, "b");
}

TEST(CommaLists, CountAndMembership) {
    EXPECT_EQ(ElementsInCommaDelimitedList("a,,b", 4), 3);
    EXPECT_EQ(ElementsInCommaDelimitedList("a", 1), 1);
    EXPECT_EQ(ElementsInCommaDelimitedList("a,b", 0), 0);
    EXPECT_EQ(ElementsInCommaDelimitedList("a,b,c", 3), 2);

    struct Case {
        const char* list;
        const char* word;
        BOOL exists;
    };
    const Case cases[] = {
        {"a,b,c", "b", 1}, {"a, b,c", "b", 0}, {"a,b", "B", 0}, {"ab,b", "b", 1},
        {"ab,c", "b", 0},  {"a,bc", "b", 0},   {"c", "c", 1},   {"c", "cc", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(
            ElementExistsInCommaDelimitedList(c.list, (WORD)strlen(c.list), c.word, (WORD)strlen(c.word)),
            c.exists)
            << c.list << " / " << c.word;
}

}  // namespace
