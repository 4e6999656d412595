// Escaping of exported values: one table from a stored text to the exact
// bytes of each format (the same table is in docs/EXPORT_ESCAPING.md), and
// the values' typing rules (Boolean words, number bounds, names).
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cmath>
#include <string>
#include <vector>

#include <vadav/nls.h>

#include "base/numbers.h"
#include "collection/export_writer.h"
#include "session/outbuf.h"

namespace {

// A stored (LMBCS) text of a UTF-8 text.
std::string Stored(const std::string& utf8) {
    char out[512];
    WORD n = OSTranslate(OS_TRANSLATE_UTF8_TO_LMBCS, utf8.data(), (WORD)utf8.size(), out, sizeof out);
    return std::string(out, n);
}

// A run that writes into its own buffer.
struct BufferRun {
    std::vector<char> buffer = std::vector<char>(EXPORT_OUTPUT_SIZE, '\0');
    export_run run;
    explicit BufferRun(WORD format) {
        run.format = format;
        run.buffer = buffer.data();
        run.buffer_size = buffer.size();
    }
    std::string Text() const { return std::string(run.buffer, run.write_position); }
};

// One text item with the given flags, written through the engine's value step.
std::string Written(WORD format, const std::string& stored, DWORD flags = ITEM_LISTED) {
    BufferRun b(format);
    char name[] = "v";
    ITER_ITEM item{};
    item.source = name;
    item.flags = flags;
    item.maximum = EXPORT_NO_MAXIMUM;
    item.minimum = EXPORT_NO_MINIMUM;
    export_value value;
    EXPECT_TRUE(ExportTypedValue(b.run, item, TYPE_TEXT, (const BYTE*)stored.data(), stored.size(), value));
    WriteExportValue(b.run, item, "v", value);
    return b.Text();
}

// The same text item put straight into a JSON run's output, as the item loop
// writes a text value; room: the buffer's size, when not the whole (a buffer
// just large enough is filled bit by bit).
std::string PutJSON(const std::string& stored, bool raw = false, size_t room = 0) {
    BufferRun b(EXPORT_FORMAT_JSON);
    if (room) b.run.buffer_size = room;
    std::string scratch = "left over";
    PutExportJSONTextValue(b.run, stored.data(), stored.size(), raw, scratch);
    return b.Text();
}

// What the document's start tag writes for an attribute value.
std::string Attribute(const std::string& stored) {
    std::string out;
    AppendXMLText10(out, LMBCSToUTF8(stored.data(), stored.size()));
    return out;
}

struct EscapeCase {
    const char* name;
    std::string stored;
    const char* json;
    const char* xml;  // XML text; RSS items carry the same bytes
    const char* attribute;
    const char* cdata;  // letter C with UseCDATA
    const char* csv;
};

// An LMBCS character of a group whose code has no Unicode form.
const std::string kNoUnicode = "\x10\xFF\xFF";

std::vector<EscapeCase> Cases() {
    return {
        {"quote", Stored("He said \"hi\""), "\"He said &quot;hi&quot;\"", "He said &quot;hi&quot;</v>\n",
         "He said &quot;hi&quot;", "He said \"hi\"]]></v>\n", "He said &quot;hi&quot;"},
        {"slashes", Stored("a\\b/c"), "\"a\\\\b\\/c\"", "a\\b/c</v>\n", "a\\b/c", "a\\b/c]]></v>\n", "a\\b/c"},
        {"u0001", Stored("\x01"), "\"\"", "</v>\n", "", "]]></v>\n", "\x01"},
        {"u000B", Stored("\x0b"), "\"\\u000B\"", "</v>\n", "", "]]></v>\n", "\x0b"},
        {"u001F", Stored("\x1f"), "\"\\u001F\"", "</v>\n", "", "]]></v>\n", "\x1f"},
        {"tab", Stored("a\tb"), "\"a b\"", "a b</v>\n", "a\tb", "a\tb]]></v>\n", "a b"},
        {"crlf", Stored("a\r\nb"), "\"a<br />b\"", "a\r\nb</v>\n", "a\r\nb", "a\r\nb]]></v>\n", "\"a\r\nb\""},
        {"script", Stored("</script><script>x</script>"),
         "\"&lt;\\/script&gt;&lt;script&gt;x&lt;\\/script&gt;\"",
         "&lt;/script&gt;&lt;script&gt;x&lt;/script&gt;</v>\n", "&lt;/script&gt;&lt;script&gt;x&lt;/script&gt;",
         "</script><script>x</script>]]></v>\n", "&lt;/script&gt;&lt;script&gt;x&lt;/script&gt;"},
        {"cdata_end", Stored("]]>"), "\"]]&gt;\"", "]]&gt;</v>\n", "]]&gt;", "]]]]><![CDATA[>]]></v>\n", "]]&gt;"},
        {"entities", Stored("&amp; <b>"), "\"&amp;amp; &lt;b&gt;\"", "&amp;amp; &lt;b&gt;</v>\n",
         "&amp;amp; &lt;b&gt;", "&amp; <b>]]></v>\n", "&amp;amp; &lt;b&gt;"},
        {"formula_like", Stored("=1+1"), "\"=1+1\"", "=1+1</v>\n", "=1+1", "=1+1]]></v>\n", "=1+1"},
        {"minus", Stored("-2"), "\"-2\"", "-2</v>\n", "-2", "-2]]></v>\n", "-2"},
        {"comma", Stored("a,b"), "\"a,b\"", "a,b</v>\n", "a,b", "a,b]]></v>\n", "\"a,b\""},
        {"emoji", Stored("\xF0\x9F\x98\x80"), "\"\xF0\x9F\x98\x80\"", "\xF0\x9F\x98\x80</v>\n", "\xF0\x9F\x98\x80",
         "\xF0\x9F\x98\x80]]></v>\n", "\xF0\x9F\x98\x80"},
        {"no_unicode", kNoUnicode, "\"\xEF\xBF\xBD\"", "\xEF\xBF\xBD</v>\n", "\xEF\xBF\xBD",
         "\xEF\xBF\xBD]]></v>\n", "\xEF\xBF\xBD"},
    };
}

TEST(ExportEscaping, StoredTextToEveryFormat) {
    for (const EscapeCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Written(EXPORT_FORMAT_JSON, c.stored), c.json);
        EXPECT_EQ(PutJSON(c.stored), c.json);
        EXPECT_EQ(PutJSON(c.stored, true), Written(EXPORT_FORMAT_JSON, c.stored, ITEM_LISTED | ITEM_CDATA));
        EXPECT_EQ(Written(EXPORT_FORMAT_XML, c.stored), c.xml);
        EXPECT_EQ(Attribute(c.stored), c.attribute);
        EXPECT_EQ(Written(EXPORT_FORMAT_XML, c.stored, ITEM_LISTED | ITEM_CDATA), c.cdata);
        EXPECT_EQ(Written(EXPORT_FORMAT_CSV, c.stored), c.csv);
    }
}

// Stored NULs (leading and trailing ones dropped, inner ones blanks) and
// stored text that is not ASCII: the text put straight into the output is
// the value step's, with and without markup escaped.
TEST(ExportEscaping, TextPutStraightIsTheValueStepsText) {
    const std::string cases[] = {
        std::string("\0\0a\0b\0", 6), std::string("\0\0\0", 3), std::string("Z\xC3\xBCrich \0 <b>", 13),
        Stored("Z\xC3\xBCrich & \"caf\xC3\xA9\"\n"), std::string("\x81\x82\xFE\xFF", 4), "", "\t/\\\x7F",
        std::string("x\0\xE4", 3),
    };
    for (const std::string& stored : cases) {
        SCOPED_TRACE(::testing::PrintToString(stored));
        const std::string json = Written(EXPORT_FORMAT_JSON, stored);
        const std::string raw = Written(EXPORT_FORMAT_JSON, stored, ITEM_LISTED | ITEM_CDATA);
        EXPECT_EQ(PutJSON(stored), json);
        EXPECT_EQ(PutJSON(stored, true), raw);
        EXPECT_EQ(PutJSON(stored, false, json.size() + 1), json);
        EXPECT_EQ(PutJSON(stored, true, raw.size() + 1), raw);
    }
    EXPECT_EQ(PutJSON(std::string("\0a\0b\0", 5)), "\"a b\"");
}

// Rendered text reaches JSON and XML as well-formed UTF-8: what is not
// becomes U+FFFD, one per maximal bad part.
// Every Latin-1 letter and sign stored and read back as UTF-8 is itself,
// alone and between ASCII, one after another (most are one stored byte).
TEST(ExportEscaping, StoredLatinCharactersReadBackAsThemselves) {
    std::string all;
    for (unsigned code = 0xA0; code <= 0xFF; code++) {
        const std::string utf8{(char)(0xC0 | (code >> 6)), (char)(0x80 | (code & 0x3F))};
        all += utf8;
        SCOPED_TRACE(code);
        const std::string stored = Stored("a" + utf8 + "b");
        EXPECT_EQ(LMBCSToUTF8(stored.data(), stored.size()), "a" + utf8 + "b");
    }
    const std::string stored = Stored(all);
    EXPECT_EQ(LMBCSToUTF8(stored.data(), stored.size()), all);
}

TEST(ExportEscaping, RenderedTextIsMadeWellFormedUTF8) {
    const std::string r = "\xEF\xBF\xBD";
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain <b>", "plain <b>"},
        {"\xC3\x89mile \xF0\x9F\x98\x80 \xEF\xBF\xBD", "\xC3\x89mile \xF0\x9F\x98\x80 \xEF\xBF\xBD"},
        {"-2 \xF6\xDE&#65533;", "-2 " + r + r + "&#65533;"},
        {"\xC0\x80", r + r},          // overlong
        {"\xED\xA0\x80", r + r + r}, // a surrogate
        {"\xF4\x90\x80\x80", r + r + r + r}, // above U+10FFFF
        {"cut \xE2\x82", "cut " + r},
        {"\x80x", r + "x"},
    };
    for (const auto& c : cases) EXPECT_EQ(ExportValidUTF8(c.in), c.out) << c.in;
}

TEST(ExportEscaping, NoControlCharacterReachesJSONOrXML) {
    // Every byte from 1 to 31 in a value: the JSON text holds none raw, the
    // XML text none that XML 1.0 forbids.
    std::string all;
    for (int c = 1; c < 32; c++) all += (char)c;
    const std::string stored = Stored(all);
    const std::string json = Written(EXPORT_FORMAT_JSON, stored);
    for (char c : json) EXPECT_GE((unsigned char)c, 0x20) << (int)c;
    const std::string xml = Written(EXPORT_FORMAT_XML, stored) + Written(EXPORT_FORMAT_XML, stored, ITEM_CDATA);
    for (char c : xml) EXPECT_FALSE(XMLForbiddenChar((unsigned char)c)) << (int)c;
}

TEST(ExportEscaping, CSVQuotingUnderOtherSeparators) {
    struct Case {
        std::string text;
        char separator;
        const char* out;
    } cases[] = {
        {"plain", ',', "plain"},        {"plain", '^', "\"plain\""},    {"say \"x\"", ',', "\"say \"\"x\"\"\""},
        {"a\rb", ',', "\"a\rb\""},      {"a\nb", ',', "\"a\nb\""},      {std::string("a\0b", 3), '^', "\"a\\rb\""},
    };
    for (const Case& c : cases) {
        std::string out;
        AppendExportCSVText(out, c.text, c.separator, false);
        EXPECT_EQ(out, c.out) << c.text;
    }
}

TEST(ExportEscaping, JSONTextListsBecomeArrays) {
    std::string out;
    AppendExportJSONText(out, "a];[b];[c", true, true);
    EXPECT_EQ(out, "a\",\"b\",\"c");
    out.clear();
    AppendExportJSONText(out, "&x", false, false);  // not a text item
    EXPECT_EQ(out, "&amp;x");
}

TEST(ExportValues, BooleanWords) {
    struct Case {
        const char* text;
        const char* word;
    } cases[] = {
        {"", "false"},      {"maybe", "true"}, {"off", "false"},  {"unknown", "false"}, {"not true", "true"},
        {"10", "true"},     {"1", "true"},     {"t", "true"},     {"Y", "true"},        {"0", "false"},
        {"N", "false"},     {"YES", "true"},   {"false", "false"}, {"fpos", "false"},   {"posf", "true"},
    };
    for (const Case& c : cases) EXPECT_STREQ(ExportBooleanWord(c.text), c.word) << c.text;
}

TEST(ExportValues, NumberBoundsAndBooleanNumbers) {
    BufferRun b(EXPORT_FORMAT_JSON);
    char name[] = "Price";
    struct Case {
        double value, minimum, maximum;
        DWORD flags;
        const char* text;
    } cases[] = {
        {0, 1, 10, ITEM_NUMBER, "1"},  {11, 1, 10, ITEM_NUMBER, "10"},  {5, 1, 10, ITEM_NUMBER, "5"},
        {50, 1, 0, ITEM_NUMBER, "50"}, {0, EXPORT_NO_MINIMUM, EXPORT_NO_MAXIMUM, ITEM_BOOLEAN, "false"},
        {0.5, EXPORT_NO_MINIMUM, EXPORT_NO_MAXIMUM, ITEM_BOOLEAN, "true"},
    };
    for (const Case& c : cases) {
        ITER_ITEM item{};
        item.source = name;
        item.flags = c.flags;
        item.minimum = c.minimum;
        item.maximum = c.maximum;
        export_value value;
        ASSERT_TRUE(ExportTypedValue(b.run, item, TYPE_NUMBER, (const BYTE*)&c.value, sizeof c.value, value));
        EXPECT_EQ(value.text, c.text) << c.value;
        if (c.maximum == 0) {
            // Unusable bounds are reset for the rest of the export.
            EXPECT_EQ(item.minimum, -9999999.0);
            EXPECT_EQ(item.maximum, EXPORT_NO_MAXIMUM);
        }
    }
}

// A number reads back as the stored double ("%g" kept six digits).
TEST(ExportValues, NumbersReadBackExact) {
    BufferRun b(EXPORT_FORMAT_JSON);
    char name[] = "n";
    const double cases[] = {0,         -0.0,       1,        -1,      42,      999999,      -999999, 1e6,
                            -1e6,      123456.5,   0.1,      -2.5,    1e-7,    1234567,     1e300,   -1e300,
                            999999.5,  4503599627370497.0, 0.999999, 99999.99};
    for (double number : cases) {
        ITER_ITEM item{};
        item.source = name;
        item.minimum = EXPORT_NO_MINIMUM;
        item.maximum = EXPORT_NO_MAXIMUM;
        export_value value;
        ASSERT_TRUE(ExportTypedValue(b.run, item, TYPE_NUMBER, (const BYTE*)&number, sizeof number, value));
        EXPECT_EQ(strtod(value.text.c_str(), nullptr), number) << value.text;
        EXPECT_EQ(std::signbit(strtod(value.text.c_str(), nullptr)), std::signbit(number)) << value.text;
        EXPECT_EQ(value.text, RoundTripNumber(number));
    }
}

TEST(ExportNames, Cleaning) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"2024-Sales_Report!", "SalesReport"}, {"2024", ""}, {"orders", "orders"}, {"a-b.c d", "a-bcd"},
        {"\xC3\xA9t\xC3\xA9", "t"},
    };
    for (const Case& c : cases) EXPECT_EQ(CleanExportName(c.in), c.out) << c.in;
    EXPECT_EQ(CleanExportName(std::string(100, 'x')).size(), 63u);
}

}  // namespace

namespace {

// Letters B, N, H and M on values that are no Boolean word or number, and
// numbers that are not finite: the JSON stays whole.
TEST(ExportEscaping, TypeLettersNeverBreakJSON) {
    struct Case {
        WORD type;
        std::string stored;
        DWORD flags;
        const char* json;
    } cases[] = {
        {TYPE_TEXT, Stored("abc"), ITEM_LETTER_H, "\"abc\""},
        {TYPE_TEXT, Stored("abc"), ITEM_LETTER_M, "\"abc\""},
        {TYPE_TEXT, Stored("1e999"), ITEM_NUMBER, "null"},
        {TYPE_TEXT, Stored("maybe"), ITEM_BOOLEAN, "true"},
        {TYPE_TEXT, Stored("12.5"), ITEM_NUMBER, "12.5"},
    };
    for (const Case& c : cases) {
        BufferRun b(EXPORT_FORMAT_JSON);
        char name[] = "v";
        ITER_ITEM item{};
        item.source = name;
        item.flags = c.flags | ITEM_LISTED;
        item.maximum = EXPORT_NO_MAXIMUM;
        item.minimum = EXPORT_NO_MINIMUM;
        export_value value;
        ASSERT_TRUE(ExportTypedValue(b.run, item, c.type, (const BYTE*)c.stored.data(), c.stored.size(), value));
        WriteExportValue(b.run, item, "v", value);
        EXPECT_EQ(b.Text(), c.json) << c.stored;
    }
    // A number that is not finite, alone and in a list.
    const double nan = __builtin_nan("");
    BufferRun b(EXPORT_FORMAT_JSON);
    char name[] = "n";
    ITER_ITEM item{};
    item.source = name;
    item.maximum = EXPORT_NO_MAXIMUM;
    item.minimum = EXPORT_NO_MINIMUM;
    export_value value;
    ASSERT_TRUE(ExportTypedValue(b.run, item, TYPE_NUMBER, (const BYTE*)&nan, sizeof nan, value));
    WriteExportValue(b.run, item, "n", value);
    BYTE range[2 + 2 + 16];
    const double numbers[2] = {1.5, __builtin_inf()};
    range[0] = 2, range[1] = 0, range[2] = 0, range[3] = 0;
    memcpy(range + 4, numbers, sizeof numbers);
    export_value list;
    ASSERT_TRUE(ExportTypedValue(b.run, item, TYPE_NUMBER_RANGE, range, sizeof range, list));
    WriteExportValue(b.run, item, "n", list);
    EXPECT_EQ(b.Text(), "null[1.5,null]");
}

}  // namespace
