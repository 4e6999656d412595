// Output buffers: cursor writers, tag composers, the escapers and base64 lines.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "session/outbuf.h"

namespace {

// Checks the writers that fill the fixed buffers of one context: buffer 1 takes attributes, buffer
// 2 style text, buffer 3 the page. The writer and composer tests get fresh contexts here, write
// through the cursor functions, then read back with OutputBuffer (the buffer's start) and
// OutputCursor (where the next write lands). A write that does not fit returns false and sets its
// buffer's bit in the context's cut field, which stays set. The escapers, base64 lines and file
// output further down work on char arrays, strings or a FILE and need no context.
std::unique_ptr<xml_output_buffers> Buffers(WORD flavour = 0) {
    return std::make_unique<xml_output_buffers>(flavour);
}

// The stay writers put text at the cursor and leave the cursor there; the shift writers move it to
// the new end. Text written with stay is therefore found at OutputCursor, while text written with
// shift has to be read from OutputBuffer.
TEST(CursorWriters, StayAndShift) {
    auto ctx = Buffers();
    strcpy_stay(ctx.get(), 1, "class=\"a\"");
    // The append goes after the text that begins at the cursor, not at the cursor itself, so the
    // class attribute survives.
    strcat_stay(ctx.get(), 1, " id=\"b\"");
    EXPECT_STREQ(OutputCursor(ctx.get(), 1), "class=\"a\" id=\"b\"");
    EXPECT_EQ(OutputCursor(ctx.get(), 1), OutputBuffer(ctx.get(), 1));

    strcpy_shift(ctx.get(), 3, "<p>");
    strcat_shift(ctx.get(), 3, "Hi");
    sprintf_shift(ctx.get(), 3, "%d%s", 42, "</p>");
    EXPECT_STREQ(OutputBuffer(ctx.get(), 3), "<p>Hi42</p>");
    EXPECT_EQ(OutputCursor(ctx.get(), 3), OutputBuffer(ctx.get(), 3) + strlen("<p>Hi42</p>"));

    // The cursor stands behind "<p>Hi42</p>", so this text lands there and the cursor then points
    // at "[x]" itself.
    sprintf_stay(ctx.get(), 3, "[%s]", "x");
    EXPECT_STREQ(OutputBuffer(ctx.get(), 3), "<p>Hi42</p>[x]");
    EXPECT_STREQ(OutputCursor(ctx.get(), 3), "[x]");

    reset_shift(ctx.get(), 2, 0);
    strncpy_stay(ctx.get(), 2, "abcdef", 3);  // no terminator added: the buffer was zeroed
    EXPECT_STREQ(OutputCursor(ctx.get(), 2), "abc");
    // The cursor is still at the start after the stay write, so "xy" replaces "abc": the count of
    // 5 clears the old "c", and the cursor moves by the 2 bytes of text, not by 5.
    strncpy_shift(ctx.get(), 2, "xy", 5);
    EXPECT_STREQ(OutputBuffer(ctx.get(), 2), "xy");
    EXPECT_EQ(OutputCursor(ctx.get(), 2), OutputBuffer(ctx.get(), 2) + 2);

    // Bad buffer numbers and null texts do nothing.
    strcpy_shift(ctx.get(), 4, "x");
    // Buffers are numbered from 1 to 3, so 0 and 4 are the values just outside the range.
    strcpy_shift(ctx.get(), 0, "x");
    strcpy_shift(ctx.get(), 1, nullptr);
    EXPECT_EQ(OutputCursor(ctx.get(), 4), nullptr);
}

// strncpy_shift stops at a zero byte in the text, clears the rest of the
// count, and moves the cursor to the zero; the bytes after the count stay.
TEST(CursorWriters, CountedCopyStopsAtAZeroByte) {
    // moved is how far the cursor advances: the smaller of the count and the text's length up to
    // its first zero byte. whole is the expected return value.
    struct Case {
        const char* text;
        WORD count;
        size_t moved;
        bool whole;
    };
    // In the first row "ab" is copied, bytes 2 to 5 become zero, the cursor stops at 2 and byte 6
    // keeps its fill. Taking 2 of the 4 bytes of "abcd" still counts as whole, because the count
    // asked for no more.
    const Case cases[] = {{"ab\0cd", 5, 2, true}, {"abcd", 2, 2, true}, {"abcd", 4, 4, true}, {"", 3, 0, true}};
    for (const Case& c : cases) {
        auto ctx = Buffers();
        char* page = OutputBuffer(ctx.get(), 3);
        // A fill other than zero lets the checks below tell bytes the call cleared from bytes it
        // never touched.
        memset(page, 'z', 16);
        EXPECT_EQ(strncpy_shift(ctx.get(), 3, c.text, c.count), c.whole) << c.text;
        EXPECT_EQ(OutputCursor(ctx.get(), 3), page + c.moved) << c.text;
        EXPECT_EQ(memcmp(page, c.text, c.moved), 0) << c.text;
        // The range includes page[count], so the terminator behind a text that uses up the whole
        // count is checked too.
        for (size_t i = c.moved; i <= c.count; ++i) EXPECT_EQ(page[i], 0) << c.text << " " << i;
        EXPECT_EQ(page[c.count + 1], 'z') << c.text;
    }
}

// Numbers written without a format read as printf writes them.
TEST(NumberText, DecimalAndHexAsPrintfWritesThem) {
    // The last value is the smallest long long, written as a subtraction because its magnitude
    // does not fit the type as a literal. Plain negation of that value would overflow, which makes
    // it the hard case for a digit writer.
    const long long decimals[] = {0, 7, -7, 10, 65535, 4294967295LL, -2147483648LL,
                                  9223372036854775807LL, -9223372036854775807LL - 1};
    for (long long v : decimals) {
        char ours[OUTBUF_NUMBER_SIZE], theirs[OUTBUF_NUMBER_SIZE];
        // The returned pointer is the terminating NUL, so a caller can go on writing there without
        // measuring the text.
        char* end = DecimalDigits(v, ours);
        snprintf(theirs, sizeof theirs, "%lld", v);
        EXPECT_STREQ(ours, theirs);
        EXPECT_EQ(end, ours + strlen(theirs));
    }
    // digits is a fixed width: shorter values get leading zeros and longer ones lose their high
    // digits. 0xF00D at width 6 gives "00f00d", and 0x1ff at width 2 gives "ff".
    struct Hex {
        unsigned long long value;
        int digits;
        const char* text;
    };
    const Hex hexes[] = {{0x0, 2, "00"}, {0xab, 2, "ab"}, {0x336699, 6, "336699"}, {0x1ff, 2, "ff"},
                         {0xF00D, 6, "00f00d"}, {~0ULL, 16, "ffffffffffffffff"}};
    for (const Hex& h : hexes) {
        char out[20];
        EXPECT_EQ(HexDigits(h.value, h.digits, out), out + strlen(h.text));
        EXPECT_STREQ(out, h.text);
    }
    auto ctx = Buffers();
    strcpy_shift(ctx.get(), 3, "width='");
    // The digits go in at the cursor and move it, so the closing quote follows them directly.
    EXPECT_TRUE(numcat_shift(ctx.get(), 3, -42));
    strcat_shift(ctx.get(), 3, "'");
    EXPECT_STREQ(OutputBuffer(ctx.get(), 3), "width='-42'");
}

/* The list styles' inches: every value a twips measure divided by 1440
 * gives, ties that round to even, and values printf is left to write. */
TEST(CursorWriters, HundredthsDigitsWriteWhatPrintfWrites) {
    // Eighths are exact in binary and give true ties: 0.125 is 12.5 hundredths and becomes "0.12",
    // 0.375 is 37.5 and becomes "0.38". For -0.001 the sign has to survive rounding to zero, as
    // "-0.00".
    std::vector<float> values = {0.0f, 0.005f, 0.015f, 0.125f, 0.375f, 0.625f, 0.875f, 1.005f, 2.5f,
                                 99.995f, 12345.678f, -0.25f, -0.001f, 1e16f, 1e30f, 3.4e38f};
    // Runs from -1 inch to about 45.5 inches in steps of one twip; 180 twips, for instance, are
    // 0.125 and hit a tie.
    for (int twips = -1440; twips <= 65535; twips++) values.push_back((float)twips / 1440.0f);
    for (int eighth = 0; eighth < 800; eighth++) values.push_back((float)eighth / 8.0f);
    for (float v : values) {
        // The longest text in theirs comes from 3.4e38: 39 digits, the point, two decimals and the
        // NUL, 43 bytes in all.
        char ours[OUTBUF_HUNDREDTHS_SIZE], theirs[64];
        char* end = HundredthsDigits(v, ours);
        snprintf(theirs, sizeof theirs, "%4.2f", v);
        // ASSERT ends the test at the first mismatch; with EXPECT a broken rounding rule could
        // report thousands of them.
        ASSERT_STREQ(ours, theirs) << v;
        EXPECT_EQ(end, ours + strlen(theirs));
    }
}

TEST(CursorWriters, ResetShiftClearLength) {
    struct Case {
        DWORD clear;
        size_t zeroed;
    };
    // A clear length of 0, or one beyond the buffer's size, zeroes just the first byte, which is
    // enough to make the text empty. A length within the size zeroes exactly that many bytes, up
    // to the whole page.
    const Case cases[] = {{0, 1}, {OUTBUF_PAGE_SIZE + 1, 1}, {OUTBUF_PAGE_SIZE, OUTBUF_PAGE_SIZE}, {10, 10}};
    for (const Case& c : cases) {
        auto ctx = Buffers();
        char* page = OutputBuffer(ctx.get(), 3);
        // Moves the cursor off the start, so that the check after the reset proves it was taken
        // back.
        strcpy_shift(ctx.get(), 3, "abc");
        memset(page, 'x', OUTBUF_PAGE_SIZE - 1);
        reset_shift(ctx.get(), 3, c.clear);
        EXPECT_EQ(OutputCursor(ctx.get(), 3), page);
        size_t zeros = 0;
        for (size_t i = 0; i < OUTBUF_PAGE_SIZE - 1; i++) zeros += page[i] == 0;
        // Neither the fill nor the count reaches the page's last byte, so a full clear shows one
        // zero fewer than OUTBUF_PAGE_SIZE.
        EXPECT_EQ(zeros, c.zeroed - (c.zeroed == OUTBUF_PAGE_SIZE ? 1 : 0)) << c.clear;
    }
}

TEST(CursorWriters, NeverWritePastTheBuffer) {
    auto ctx = Buffers();
    std::string big(5000, 'a');
    strcpy_shift(ctx.get(), 1, big.c_str());
    EXPECT_EQ(strlen(OutputBuffer(ctx.get(), 1)), OUTBUF_ATTR_SIZE - 1u);
    // The buffer is already full, so each of these three appends has to leave the length as it is,
    // whichever way it limits its copy.
    strcat_shift(ctx.get(), 1, "more");
    sprintf_shift(ctx.get(), 1, "%s", big.c_str());
    strncpy_shift(ctx.get(), 1, big.c_str(), 5000);
    EXPECT_EQ(strlen(OutputBuffer(ctx.get(), 1)), OUTBUF_ATTR_SIZE - 1u);
    EXPECT_EQ(ctx->style[0], 0);  // the neighbour is untouched

    strcpy_stay(ctx.get(), 2, "ab");
    // strcpy_stay did not move the cursor, so the long text starts over "ab" and fills the buffer
    // from its first byte.
    strncpy_stay(ctx.get(), 2, big.c_str(), 5000);
    EXPECT_EQ(strlen(OutputBuffer(ctx.get(), 2)), OUTBUF_STYLE_SIZE - 1u);
    EXPECT_EQ(ctx->page[0], 0);
}

// Every writer reports a cut (and marks its buffer in the sticky bits) and
// reports nothing for a text that fits, up to the last byte before the NUL.
TEST(CursorWriters, ReportACutAndOnlyACut) {
    using Writer = bool (*)(xml_output_buffers*, WORD, const char*);
    // Lambdas without captures convert to the plain Writer pointer, so writers that take a length
    // or a format can share one table with those that take just a text.
    struct Case {
        const char* name;
        Writer write;
    };
    const Case cases[] = {
        {"strcpy_stay", [](xml_output_buffers* c, WORD b, const char* t) { return strcpy_stay(c, b, t); }},
        {"strcat_stay", [](xml_output_buffers* c, WORD b, const char* t) { return strcat_stay(c, b, t); }},
        {"strncpy_stay",
         [](xml_output_buffers* c, WORD b, const char* t) { return strncpy_stay(c, b, t, (WORD)strlen(t)); }},
        {"sprintf_stay",
         [](xml_output_buffers* c, WORD b, const char* t) { return sprintf_stay(c, b, "%s", t); }},
        {"strcpy_shift", [](xml_output_buffers* c, WORD b, const char* t) { return strcpy_shift(c, b, t); }},
        {"strcat_shift", [](xml_output_buffers* c, WORD b, const char* t) { return strcat_shift(c, b, t); }},
        {"strcatn_shift",
         [](xml_output_buffers* c, WORD b, const char* t) { return strcatn_shift(c, b, t, strlen(t)); }},
        {"strncpy_shift", [](xml_output_buffers* c, WORD b,
                             const char* t) { return strncpy_shift(c, b, t, (WORD)strlen(t)); }},
        {"sprintf_shift",
         [](xml_output_buffers* c, WORD b, const char* t) { return sprintf_shift(c, b, "%s", t); }},
        {"numcat_shift",  // the number's digits after the text
         [](xml_output_buffers* c, WORD b, const char* t) {
             // Writes all but the last byte of t and then one digit, so the total length is again
             // that of t. With a text one byte too long, the copy fits exactly and the digit 7 is
             // what gets cut; with "x" the count is 0 and the digit stands alone.
             const size_t n = strlen(t);
             return strncpy_shift(c, b, t, WORD(n > 1 ? n - 1 : 0)) && numcat_shift(c, b, 7);
         }},
    };
    for (const Case& c : cases) {
        for (WORD buffer = 1; buffer <= 3; ++buffer) {
            // fits leaves just the byte for the NUL; over is one byte longer and is the shortest
            // text that must be cut.
            const std::string fits(OutputBufferSize(buffer) - 1, 'a');
            const std::string over(OutputBufferSize(buffer), 'a');
            auto ctx = Buffers();
            EXPECT_TRUE(c.write(ctx.get(), buffer, fits.c_str())) << c.name << " " << buffer;
            EXPECT_EQ(ctx->cut, 0) << c.name << " " << buffer;

            ctx = Buffers();
            EXPECT_FALSE(c.write(ctx.get(), buffer, over.c_str())) << c.name << " " << buffer;
            EXPECT_EQ(strlen(OutputBuffer(ctx.get(), buffer)), fits.size()) << c.name;  // the cut stays
            // Equality, not a bit test: a mark on one of the other buffers would fail here as
            // well.
            EXPECT_EQ(ctx->cut, OutputCutBit(buffer)) << c.name << " " << buffer;

            // The mark outlives a reset and later writes that fit.
            reset_shift(ctx.get(), buffer, 0);
            // The return value speaks for this one write, while the cut field keeps the memory of
            // the earlier one. Code that checks the field once at the end therefore still learns
            // of a cut in the middle.
            EXPECT_TRUE(c.write(ctx.get(), buffer, "x")) << c.name;
            EXPECT_EQ(ctx->cut, OutputCutBit(buffer)) << c.name;
        }
    }

    // A length beyond a short text, bad buffers and null texts are no cut.
    auto ctx = Buffers();
    // The count is an upper limit, not a promise about the text: "ab" ends after two bytes and
    // fits, although 5000 would not.
    EXPECT_TRUE(strncpy_stay(ctx.get(), 1, "ab", 5000));
    EXPECT_TRUE(strncpy_shift(ctx.get(), 2, "ab", 5000));
    EXPECT_TRUE(strcpy_shift(ctx.get(), 4, "x"));
    EXPECT_TRUE(strcat_stay(ctx.get(), 1, nullptr));
    EXPECT_EQ(ctx->cut, 0);

    // Appending to a full buffer cuts even a single byte.
    strcpy_shift(ctx.get(), 2, std::string(OUTBUF_STYLE_SIZE - 1, 's').c_str());
    // An empty text needs no room, so even a full buffer takes it whole.
    EXPECT_TRUE(strcat_shift(ctx.get(), 2, ""));
    EXPECT_FALSE(strcat_shift(ctx.get(), 2, "t"));
    EXPECT_EQ(ctx->cut, OutputCutBit(2));
}

TEST(TagComposers, ReportACutTag) {
    const std::string nearlyFull(OUTBUF_PAGE_SIZE - 5, 'x');  // room for four more bytes
    auto ctx = Buffers();
    strcpy_shift(ctx.get(), 3, nearlyFull.c_str());
    // Three of the four free bytes go to "<b>". The one left cannot hold the five of "<br/>", so
    // the next call reports the cut.
    EXPECT_TRUE(CombineXMLTagSimple(ctx.get(), "b", nullptr, nullptr, 0));  // "<b>"
    EXPECT_EQ(ctx->cut, 0);
    EXPECT_FALSE(CombineXMLTagSimple(ctx.get(), "br", nullptr, nullptr, 1));
    EXPECT_EQ(ctx->cut, OutputCutBit(3));

    struct Case {
        const char* name;
        bool (*compose)(xml_output_buffers*);
        const char* tag;
    };
    // Both tags are longer than the four free bytes of the nearly full page (seven and six bytes),
    // so the same rows serve for the fitting and the cut run.
    const Case cases[] = {
        {"CombineXMLTag", [](xml_output_buffers* c) { return CombineXMLTag(c, "p", 2); }, "<p></p>"},
        {"AddEndingXMLTag", [](xml_output_buffers* c) { return AddEndingXMLTag(c, "div"); }, "</div>"},
    };
    for (const Case& c : cases) {
        ctx = Buffers();
        EXPECT_TRUE(c.compose(ctx.get())) << c.name;
        EXPECT_STREQ(OutputBuffer(ctx.get(), 3), c.tag);
        EXPECT_EQ(ctx->cut, 0) << c.name;
        ctx = Buffers();
        strcpy_shift(ctx.get(), 3, nearlyFull.c_str());
        EXPECT_FALSE(c.compose(ctx.get())) << c.name;
        // The part of the tag that fits stays in the page, so after a false return the page can
        // end in the middle of a tag.
        EXPECT_EQ(strlen(OutputBuffer(ctx.get(), 3)), OUTBUF_PAGE_SIZE - 1u) << c.name;
        EXPECT_EQ(ctx->cut, OutputCutBit(3)) << c.name;
    }
}

TEST(TagComposers, SimpleTags) {
    struct Case {
        WORD flavour;
        const char* name;
        const char* attrs;
        const char* style;
        DWORD self;
        const char* expected;
    };
    // Flavour 2 closes an empty element without the slash. Empty attribute and style strings count
    // as absent, so "<td>" gets no stray blank or empty style. Without a name nothing is written,
    // even when attributes are given.
    const Case cases[] = {
        {0, "br", nullptr, nullptr, 1, "<br/>"},
        {2, "br", nullptr, nullptr, 1, "<br>"},
        {0, "td", "colspan=\"2\"", "width:5px", 0, "<td colspan=\"2\" style=\"width:5px\">"},
        {0, "td", "", "", 0, "<td>"},
        {0, "", "a", "b", 1, ""},
        {0, nullptr, nullptr, nullptr, 0, ""},
    };
    for (const Case& c : cases) {
        auto ctx = Buffers(c.flavour);
        CombineXMLTagSimple(ctx.get(), c.name, c.attrs, c.style, c.self);
        EXPECT_STREQ(OutputBuffer(ctx.get(), 3), c.expected);
        EXPECT_EQ(OutputCursor(ctx.get(), 3), OutputBuffer(ctx.get(), 3) + strlen(c.expected));
    }
}

TEST(TagComposers, TagsFromTheAttributeAndStyleBuffers) {
    struct Case {
        WORD flavour;
        const char* attrs;
        const char* style;
        WORD mode;
        const char* expected;
    };
    // Mode 0 writes the opening tag alone, mode 1 the self-closed form and mode 2 the opening and
    // closing pair. In flavour 2 mode 1 gives plain "<p>", while mode 2 keeps its closing tag.
    const Case cases[] = {
        {0, "", "", 2, "<p></p>"},
        {0, "", "", 1, "<p/>"},
        {2, "", "", 1, "<p>"},
        {0, "id=\"x\"", "", 0, "<p id=\"x\">"},
        {0, "", "color:red", 0, "<p style=\"color:red\">"},
        {2, "a=1", "b:2", 2, "<p a=1 style=\"b:2\"></p>"},
    };
    for (const Case& c : cases) {
        auto ctx = Buffers(c.flavour);
        reset_shift(ctx.get(), 1, 0);
        reset_shift(ctx.get(), 2, 0);
        // The stay writers leave both cursors at the start of their text, so the check through
        // OutputCursor further down sees the whole attribute text.
        strcpy_stay(ctx.get(), 1, c.attrs);
        strcpy_stay(ctx.get(), 2, c.style);
        CombineXMLTag(ctx.get(), "p", c.mode);
        EXPECT_STREQ(OutputBuffer(ctx.get(), 3), c.expected);
        EXPECT_STREQ(OutputCursor(ctx.get(), 1), c.attrs);  // left unchanged
    }
    auto ctx = Buffers();
    strcpy_shift(ctx.get(), 3, "x");
    AddEndingXMLTag(ctx.get(), "div");
    // An empty or null name adds nothing, so "x</div>" remains.
    AddEndingXMLTag(ctx.get(), "");
    AddEndingXMLTag(ctx.get(), nullptr);
    EXPECT_STREQ(OutputBuffer(ctx.get(), 3), "x</div>");
}

TEST(Escapers, InPlaceWithRoom) {
    struct Case {
        bool json;
        const char* in;
        DWORD size;
        const char* out;
        bool whole;  // false: reported as cut
    };
    const Case cases[] = {
        {false, "a<b>&\"c'", 64, "a&lt;b&gt;&amp;&quot;c&apos;", true},
        {false, "abcdefghijklmnopqrst", 16, "abcdefghij", false},
        {false, "a&b", 8, "a&amp;", false},  // the "b" is dropped: a cut
        {false, "ab&c", 8, "ab", false},     // the room test reserves a whole entity
        {false, "\t\x01\xC3\xA9", 16, "\t\x01\xC3\xA9", true},
        {true, "a\"b\\c/d\ne\rf\tg", 64, "a\\\"b\\\\c\\/d\\ne\\rf\\tg", true},
        // raw control characters would make invalid JSON
        {true,
         "a\x01"
         "b\x1f\b\f",
         64, "a\\u0001b\\u001F\\b\\f", true},
        {true, "ab\x01", 8, "ab", false},  // a \u escape that no longer fits ends the text
        {true, "abcdef", 5, "abc", false},
        {true, "abc", 5, "abc", true},
        {true, "", 5, "", true},
    };
    for (const Case& c : cases) {
        // The array must hold the input even where it is longer than the stated size: the 20
        // letters need 21 bytes although the escaper is told 16.
        std::vector<char> text(c.size > strlen(c.in) + 1 ? c.size : strlen(c.in) + 1, 'x');
        strcpy(text.data(), c.in);
        bool whole = c.json ? JSONifyBuffer(text.data(), c.size) : XMLifyBuffer(text.data(), c.size);
        EXPECT_STREQ(text.data(), c.out) << c.in;
        EXPECT_EQ(whole, c.whole) << c.in;
        // The size includes the NUL, so the text has to be strictly shorter, whether or not it was
        // cut.
        EXPECT_LT(strlen(text.data()), c.size ? c.size : 1);
    }
}

TEST(Escapers, Base64LineAndFixUpLtGt) {
    // The longest result is 160 characters and a NUL, 161 bytes; the eight bytes more are spare.
    char line[161 + 8];
    std::string in = std::string(76, '/') + "\r\n";
    strcpy(line, in.c_str());
    EXPECT_TRUE(JSONifyBase64Buffer(line));
    // Each of the 76 slashes doubles to 152 characters, and CR and LF take two each, which makes
    // 156.
    EXPECT_EQ(strlen(line), 156u);
    EXPECT_EQ(std::string(line).substr(150), "\\/\\r\\n");

    std::string worst(100, '/');
    strcpy(line, worst.c_str());
    // A hundred slashes would need 200 characters. The line stops at 160, on a whole escape, since
    // each one is two characters long.
    EXPECT_FALSE(JSONifyBase64Buffer(line));
    EXPECT_EQ(strlen(line), 160u);

    // Starts as true, so the later check for false shows that the function sets the flag on
    // success too.
    bool cut = true;
    char text[32] = "<a href=\"x\">";
    EXPECT_EQ(FixUpLtGt(text, sizeof text, &cut), text);
    EXPECT_STREQ(text, "&lt;a href=&quot;x&quot;&gt;");
    EXPECT_FALSE(cut);

    char tight[12] = "a<b>c";
    // "a&lt;b" takes six bytes; "&gt;" would make ten and the NUL eleven, one more than the size
    // given. The array itself has 12 bytes, so the stated size is the limit at work.
    FixUpLtGt(tight, 10, &cut);
    EXPECT_STREQ(tight, "a&lt;b");  // "&gt;" would not fit with the terminator
    EXPECT_TRUE(cut);
}

// The stream's cookie carries the collected text, so the list of sizes travels through this
// global. CaptureFile has to set it before the first write, and two captures must not run at once.
std::vector<size_t>* g_writes;
ssize_t RecordWrite(void* cookie, const char* data, size_t size) {
    static_cast<std::string*>(cookie)->append(data, size);
    g_writes->push_back(size);
    // Reporting the full size tells stdio that everything was taken; a smaller number would count
    // as a write error.
    return (ssize_t)size;
}

// Runs f on an unbuffered FILE that records each write's size.
template <class F>
std::string CaptureFile(std::vector<size_t>& writes, F f) {
    std::string content;
    g_writes = &writes;
    // Only the write hook is set. fopencookie is a glibc extension, so these tests need that
    // library.
    cookie_io_functions_t io = {nullptr, RecordWrite, nullptr, nullptr};
    FILE* file = fopencookie(&content, "w", io);
    // Without this stdio would gather the output in its own buffer, and the recorded sizes would
    // show its portions instead of those of the function under test.
    setvbuf(file, nullptr, _IONBF, 0);
    f(file);
    // Closing comes before the return because the stream holds the address of content, a local
    // variable.
    fclose(file);
    return content;
}

TEST(Escapers, ToFileInStagedPortions) {
    std::vector<size_t> writes;
    std::string plain(1000, 'p');
    std::string out = CaptureFile(writes, [&](FILE* f) { XMLifyBufferToFile(plain.c_str(), f); });
    EXPECT_EQ(out, plain);
    // A thousand bytes that need no escape arrive in two writes, 501 bytes and the remaining 499,
    // so the text is staged rather than written byte by byte.
    EXPECT_EQ(writes, (std::vector<size_t>{501, 499}));

    writes.clear();
    out = CaptureFile(writes, [](FILE* f) { XMLifyBufferToFile("<&>\"'", f); });
    EXPECT_EQ(out, "&lt;&amp;&gt;&quot;&apos;");

    writes.clear();
    out = CaptureFile(writes, [](FILE* f) { JSONifyBufferToFile("a\n\"/", f); });
    EXPECT_EQ(out, "a\\n\\\"\\/");

    writes.clear();
    out = CaptureFile(writes, [](FILE* f) {
        XMLifyBufferToFile("", f);
        JSONifyBufferToFile(nullptr, f);
    });
    // An empty or null text must not cause even a write of zero bytes.
    EXPECT_TRUE(writes.empty());
    // A null file is accepted and ignored; the test passes by getting past this call.
    XMLifyBufferToFile("x", nullptr);
}

TEST(Base64Stream, LineModes) {
    std::string b64;
    // The 160 characters walk through the alphabet, so a piece that is lost, repeated or moved
    // changes the result, which a run of one letter would hide.
    for (int i = 0; i < 160; i++)
        b64 += "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[i % 64];
    struct Case {
        WORD mode;
        DWORD breaks;
        std::vector<size_t> lines;
        const char* brk;
        DWORD total;
    };
    // The last, short line gets its break too. Mode 2 gives 72 + 72 + 16 characters and three
    // breaks of two bytes, 166 in total; mode 1 has three breaks of one byte, 163. With breaks
    // off, the 160 characters come out unbroken, and the listed lines merely add up to them.
    const Case cases[] = {
        {2, 1, {72, 72, 16}, "\n ", 166},
        {0, 1, {76, 76, 8}, "\r\n", 166},
        {1, 1, {76, 76, 8}, "\n", 163},
        {2, 0, {76, 76, 8}, "", 160},
    };
    for (const Case& c : cases) {
        char out[400];
        DWORD n = IncludeBase64Stream(nullptr, out, sizeof out, b64.data(), (DWORD)b64.size(), nullptr,
                                      c.mode, c.breaks);
        EXPECT_EQ(n, c.total) << c.mode;
        std::string expected;
        size_t at = 0;
        for (size_t len : c.lines) {
            expected += b64.substr(at, len) + c.brk;
            at += len;
        }
        EXPECT_EQ(std::string(out, n), expected) << c.mode;
    }
}

TEST(Base64Stream, JSONModeFilesAndLimits) {
    std::string b64 = std::string(80, '/');
    char out[400];
    DWORD n = IncludeBase64Stream(nullptr, out, sizeof out, b64.data(), 80, nullptr, 3, 1);
    std::string expected;
    // Lines are measured before escaping: 76 slashes make one line although they take 152 bytes in
    // the output. The CR and LF after it are written as escapes too, four characters in all.
    for (int i = 0; i < 76; i++) expected += "\\/";
    expected += "\\r\\n";
    for (int i = 0; i < 4; i++) expected += "\\/";
    expected += "\\r\\n";
    EXPECT_EQ(std::string(out, n), expected);

    std::vector<size_t> writes;
    std::string file = CaptureFile(writes, [&](FILE* f) {
        // Output to a file returns 0, because the count covers only bytes placed in the buffer.
        // The lines themselves have to be checked in the file.
        EXPECT_EQ(IncludeBase64Stream(nullptr, nullptr, 0, b64.data(), 80, f, 1, 1), 0u);
    });
    EXPECT_EQ(file, std::string(76, '/') + "\n" + std::string(4, '/') + "\n");

    EXPECT_EQ(IncludeBase64Stream(nullptr, out, sizeof out, b64.data(), 0, nullptr, 0, 1), 0u);
    // With neither a buffer nor a file there is nowhere to write, and the result is 0 as for empty
    // data.
    EXPECT_EQ(IncludeBase64Stream(nullptr, nullptr, 0, b64.data(), 80, nullptr, 0, 1), 0u);

    // A small output buffer is filled and terminated, never overrun.
    char small[20];
    // The array is larger than the size passed on, so a byte written past the limit of 10 would
    // show at index 10.
    memset(small, 'z', sizeof small);
    n = IncludeBase64Stream(nullptr, small, 10, b64.data(), 80, nullptr, 0, 1);
    EXPECT_EQ(n, 9u);
    EXPECT_EQ(small[9], 0);
    EXPECT_EQ(small[10], 'z');
}

TEST(Escapers, StringFormsShareTheSets) {
    std::string out;
    AppendXMLEscaped(out, "<a & 'b'>");
    EXPECT_EQ(out, "&lt;a &amp; &apos;b&apos;&gt;");
    // The functions append to what the string holds, so it has to be emptied between calls.
    out.clear();
    AppendJSONEscaped(out, "x\"/\\\n");
    EXPECT_EQ(out, "x\\\"\\/\\\\\\n");
    out.clear();
    AppendJSONEscaped(out, "\t\x1f");
    EXPECT_EQ(out, "\\t\\u001F");

    struct Case {
        const char* in;
        const char* field;
    };
    // A field is quoted only if it holds a comma, a quote or a line break. Quotes inside are
    // doubled, while the line break stays as it is. An empty field remains empty, without quotes.
    const Case cases[] = {
        {"plain", "plain"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"", ""},
    };
    for (const Case& c : cases) {
        out.clear();
        AppendCSVField(out, c.in);
        EXPECT_EQ(out, c.field) << c.in;
    }
}

TEST(Escapers, CalendarValues) {
    // AppendICSText escapes semicolon, comma and backslash, and turns CRLF, CR or LF into one
    // backslash and "n". The other two drop line breaks, so "ATTENDEE" in the first row cannot
    // start a line of its own; the param form drops double quotes as well. A tab stays in all
    // three, the other control characters shown are removed. The last input gives its length, 13,
    // because it holds a NUL, and its literal is split because "de" would be read as further hex
    // digits.
    const struct {
        std::string in;
        const char* text;   // AppendICSText
        const char* param;  // AppendICSParam
        const char* value;  // AppendICSValue
    } cases[] = {
        {"Lunch\r\nATTENDEE:mailto:x@y", "Lunch\\nATTENDEE:mailto:x@y", "LunchATTENDEE:mailto:x@y",
         "LunchATTENDEE:mailto:x@y"},
        {"Room 1; Bldg, 2 \\ east", "Room 1\\; Bldg\\, 2 \\\\ east", "Room 1; Bldg, 2 \\ east",
         "Room 1; Bldg, 2 \\ east"},
        {"a\nb\rc", "a\\nb\\nc", "abc", "abc"},
        {"Zo\xC3\xAB \"Z\"\ttab", "Zo\xC3\xAB \"Z\"\ttab", "Zo\xC3\xAB Z\ttab", "Zo\xC3\xAB \"Z\"\ttab"},
        {std::string("nul\0bell\x07" "del\x7F", 13), "nulbelldel", "nulbelldel", "nulbelldel"},
    };
    for (const auto& c : cases) {
        // Fresh strings for each row, since the functions append.
        std::string text, param, value;
        AppendICSText(text, c.in);
        AppendICSParam(param, c.in);
        AppendICSValue(value, c.in);
        EXPECT_EQ(text, c.text) << c.in;
        EXPECT_EQ(param, c.param) << c.in;
        EXPECT_EQ(value, c.value) << c.in;
    }
}

}  // namespace
