// LMBCS measuring and translation through the loaded character sets,
// OSTranslate modes and international comparison.
#include <vadav/nls.h>

#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// The bytes are taken as unsigned so that those from 0x80 up print as two digits. The small buffer
// just holds a space, two digits and the NUL.
std::string Hex(const std::string& bytes) {
    std::string out;
    char b[4];
    for (unsigned char c : bytes) {
        snprintf(b, sizeof b, "%s%02X", out.empty() ? "" : " ", c);
        out += b;
    }
    return out;
}

// Translates with NLS_translate; "" plus a failure on error.
std::string Translate(const std::string& in, WORD flags, NLS_PINFO info, WORD cap = 1000,
                      NLS_STATUS* status = nullptr) {
    // The two extra bytes lie outside the room given to the call. Filled with 0xEE, they show
    // below whether it wrote past its limit.
    std::vector<BYTE> out(cap + 2u, 0xEE);
    // Goes in as the room and comes back as the number of bytes written.
    WORD len = cap;
    NLS_STATUS s = NLS_translate(reinterpret_cast<const BYTE*>(in.data()), static_cast<WORD>(in.size()),
                                 out.data(), &len, flags, info);
    // A caller that passes a status pointer expects a possible failure and judges it itself, still
    // getting whatever was written; for the others a failure fails the test.
    if (status)
        *status = s;
    else
        EXPECT_EQ(s, NLS_SUCCESS) << Hex(in);
    EXPECT_EQ(out[cap], 0xEE) << "wrote past the buffer";
    return std::string(reinterpret_cast<char*>(out.data()), len);
}

class CoreNls : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(NLS_load_charset(NLS_CS_UTF8, &utf8), NLS_SUCCESS);
        ASSERT_EQ(NLS_load_charset(NLS_CS_UNICODE, &unicode), NLS_SUCCESS);
        ASSERT_EQ(NLS_load_charset(NLS_CS_ISO8859_1, &latin1), NLS_SUCCESS);
        lmbcs = OSGetLMBCSCLS();
        ASSERT_NE(lmbcs, nullptr);
    }
    // Only the three sets loaded in SetUp are released; the LMBCS one was fetched with
    // OSGetLMBCSCLS, not loaded, and is left alone.
    void TearDown() override {
        NLS_unload_charset(utf8);
        NLS_unload_charset(unicode);
        NLS_unload_charset(latin1);
    }
    NLS_PINFO utf8 = nullptr, unicode = nullptr, latin1 = nullptr, lmbcs = nullptr;
};

TEST_F(CoreNls, RoundTripsThroughLmbcs) {
    // Two rows need care. The one outside the BMP is written as the surrogates D83D and DE00, each
    // behind 14, with the zero low byte of DE00 replaced by the form F6 DE; the pair still counts
    // as one character, so the row has 3. The last row has a zero byte inside the text, which must
    // pass like any other character when a length is given.
    struct Case {
        const char* name;
        std::string utf8;
        std::string lmbcs;  // expected bytes ("" = not checked)
        WORD chars;         // LMBCS characters
    } cases[] = {
        {"ascii", "Hello, world!", "48 65 6C 6C 6F 2C 20 77 6F 72 6C 64 21", 13},
        {"accented", "caf\xC3\xA9 d\xC3\xA9j\xC3\xA0", "63 61 66 82 20 64 82 6A 85", 9},
        {"euro", "\xE2\x82\xAC 5", "", 3},
        {"cjk", "\xE4\xB8\xAD\xE6\x96\x87", "10 92 86 10 95 B6", 2},
        {"cyrillic", "\xD0\x96", "05 C6", 1},
        {"outside the BMP", "a\xF0\x9F\x98\x80z", "61 14 D8 3D 14 F6 DE 7A", 3},
        {"line break", std::string("a\0b", 3), "61 00 62", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string l = Translate(c.utf8, NLS_TARGETISLMBCS, utf8);
        if (!c.lmbcs.empty()) {
            EXPECT_EQ(Hex(l), c.lmbcs);
        }
        WORD chars = 0, bytes = 0;
        EXPECT_EQ(NLS_string_chars(reinterpret_cast<const BYTE*>(l.data()), static_cast<WORD>(l.size()),
                                   &chars, lmbcs),
                  NLS_SUCCESS);
        EXPECT_EQ(chars, c.chars);
        // Measures the other way round: the number of characters just found must lead back to the
        // full length in bytes.
        EXPECT_EQ(NLS_string_bytes(reinterpret_cast<const BYTE*>(l.data()), chars, &bytes, lmbcs),
                  NLS_SUCCESS);
        EXPECT_EQ(bytes, l.size());
        EXPECT_EQ(Translate(l, NLS_SOURCEISLMBCS | NLS_TARGETISPLATFORM, utf8), c.utf8);
        // And the same through OSTranslate's native (UTF-8) modes.
        char buf[100];
        WORD n = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, c.utf8.data(), static_cast<WORD>(c.utf8.size()),
                             buf, sizeof buf);
        EXPECT_EQ(std::string(buf, n), l);
        n = OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, l.data(), static_cast<WORD>(l.size()), buf, sizeof buf);
        EXPECT_EQ(std::string(buf, n), c.utf8);
    }
}

TEST_F(CoreNls, UnicodeGroupEuro) {
    // The euro as a character of the Unicode group: the lead byte 14, then U+20AC with its high
    // byte first, then an x and the NUL.
    const BYTE euro[] = {0x14, 0x20, 0xAC, 'x', 0};
    WORD bytes = 0;
    ASSERT_EQ(NLS_string_bytes(euro, 1, &bytes, lmbcs), NLS_SUCCESS);
    EXPECT_EQ(bytes, 3);
    EXPECT_TRUE(NLS_isleadbyte(0x14, lmbcs));
    EXPECT_FALSE(NLS_isleadbyte('x', lmbcs));
    // In LMBCS 0x82 is a whole character, é; in Shift_JIS the same byte starts a pair. The answer
    // depends on the set passed in.
    EXPECT_FALSE(NLS_isleadbyte(0x82, lmbcs));
    // To UTF-16 units for character set 160: one unit, low byte first.
    std::string u = Translate(std::string(reinterpret_cast<const char*>(euro), 3),
                              NLS_SOURCEISLMBCS | NLS_TARGETISPLATFORM, unicode);
    EXPECT_EQ(Hex(u), "AC 20");
    EXPECT_EQ(Hex(Translate(std::string(reinterpret_cast<const char*>(euro), 3), 0x90, utf8)), "E2 82 AC");
    // The flag for a Unicode target outweighs the set passed along: UTF-8 is given, yet UTF-16
    // units come out.
    EXPECT_EQ(Hex(Translate(std::string(reinterpret_cast<const char*>(euro), 3),
                            NLS_SOURCEISLMBCS | NLS_TARGETISUNICODE, utf8)),
              "AC 20");
    // A lead byte cut by the end of the text is not read past.
    const BYTE cut[] = {'a', 0x14, 0};
    // Two characters are asked for and the second is a lead byte with nothing after it. It counts
    // as one byte, giving 2, where a whole character of that group would have given 4.
    ASSERT_EQ(NLS_string_bytes(cut, 2, &bytes, lmbcs), NLS_SUCCESS);
    EXPECT_EQ(bytes, 2);
    EXPECT_FALSE(NLS_isalpha(cut + 1, lmbcs));
    // NUL-terminated measure counts the terminator.
    ASSERT_EQ(NLS_string_bytes(euro, NLS_NULLTERM, &bytes, nullptr), NLS_SUCCESS);
    EXPECT_EQ(bytes, 5);
    WORD chars = 0;
    // The count of characters leaves the terminator out, unlike the count of bytes: the euro and
    // the x make 2.
    ASSERT_EQ(NLS_string_chars(euro, NLS_NULLTERM, &chars, nullptr), NLS_SUCCESS);
    EXPECT_EQ(chars, 2);
}

TEST_F(CoreNls, MailCharacterSetsBothWays) {
    // The sets messages and calendars name: each loads, text goes into LMBCS
    // (flags 8) and back (0x90), the euro written 03 80 and read as well from
    // the Unicode group's 14 20 AC.
    const struct {
        WORD csid;
        std::string text;
        const char* lmbcs;
    } cases[] = {
        {NLS_CS_ISO8859_1, "caf\xE9", "63 61 66 82"},
        {NLS_CS_WINDOWS_1252, "\x80 caf\xE9", "03 80 20 63 61 66 82"},
        {NLS_CS_ASCII, "plain", "70 6C 61 69 6E"},
        {NLS_CS_UTF8, "\xE2\x82\xAC caf\xC3\xA9", "03 80 20 63 61 66 82"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.csid);
        NLS_PINFO info = nullptr;
        ASSERT_EQ(NLS_load_charset(c.csid, &info), NLS_SUCCESS);
        const std::string l = Translate(c.text, NLS_TARGETISLMBCS, info);
        EXPECT_EQ(Hex(l), c.lmbcs);
        EXPECT_EQ(Translate(l, 0x90, info), c.text);
        // ASCII and Latin-1 have no euro, so the second spelling is tried only with the sets that
        // can write it.
        if (c.csid != NLS_CS_ASCII && c.csid != NLS_CS_ISO8859_1) {
            // The expected euro is the start of the row's own text: three bytes, E2 82 AC, in
            // UTF-8 and the single byte 80 in Windows-1252.
            EXPECT_EQ(Translate("\x14\x20\xAC", 0x90, info), c.text.substr(0, c.csid == NLS_CS_UTF8 ? 3 : 1));
        }
        NLS_unload_charset(info);
    }
}

// Sets whose characters are longer than a byte pair, as Python writes
// them: measured and cut as whole characters, read into LMBCS and back. A
// Hangul syllable outside KS X 1001 is the eight-byte composition (filler,
// initial, medial, final) that EUC-KR readers take as one syllable.
TEST_F(CoreNls, LongCharactersOfEastAsianSets) {
    const struct {
        const char* name;
        WORD csid;
        std::string bytes;  // in the set
        const char* utf8;
        std::vector<WORD> widths;  // bytes of each character in turn
    } cases[] = {
        {"GB18030 four-byte and euro", NLS_CS_GBK, "a\x94\x39\xFC\x36" "b\xA2\xE3" "c", "a\xF0\x9F\x98\x80" "b\xE2\x82\xAC" "c",
         {1, 4, 1, 2, 1}},
        {"GB18030 four-byte in a row", NLS_CS_GBK, "\x81\x30\x81\x30\x94\x39\xFC\x36", "\xC2\x80\xF0\x9F\x98\x80", {4, 4}},
        {"EUC-KR composed syllable", NLS_CS_EUCKR, "\xA4\xD4\xA4\xA8\xA4\xC7\xA4\xB1 \xC7\xD1",
         "\xEB\x98\xA0 \xED\x95\x9C", {8, 1, 2}},
        {"EUC-KR syllable without final", NLS_CS_EUCKR, "\xA4\xD4\xA4\xA2\xA4\xC2\xA4\xD4", "\xEA\xBA\xA0", {8}},
        {"EUC-KR filler and jamo alone", NLS_CS_EUCKR, "\xA4\xD4\xA4\xA1", "\xE3\x85\xA4\xE3\x84\xB1", {2, 2}},
    };
    // Each row is checked three ways: the count of characters, the width of each one, and the text
    // read through LMBCS into UTF-8. The row with filler and jamo alone stops short of a full
    // eight-byte composition, so it must stay two characters of two bytes.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NLS_PINFO info = nullptr;
        ASSERT_EQ(NLS_load_charset(c.csid, &info), NLS_SUCCESS);
        const BYTE* text = reinterpret_cast<const BYTE*>(c.bytes.data());
        WORD chars = 0, bytes = 0, at = 0;
        ASSERT_EQ(NLS_string_chars(text, static_cast<WORD>(c.bytes.size()), &chars, info), NLS_SUCCESS);
        EXPECT_EQ(chars, c.widths.size());
        for (size_t i = 0; i < c.widths.size(); i++) {
            // Asks for one character at a time from the place reached so far.
            ASSERT_EQ(NLS_string_bytes(text + at, 1, &bytes, info), NLS_SUCCESS);
            EXPECT_EQ(bytes, c.widths[i]) << "character " << i;
            // Moves on by the expected width, not the measured one, so that one wrong measure does
            // not spoil the checks after it.
            at = static_cast<WORD>(at + c.widths[i]);
        }
        const std::string l = Translate(c.bytes, NLS_TARGETISLMBCS, info);
        EXPECT_EQ(Translate(l, 0x90, utf8), c.utf8);
        // Only the Korean rows are compared byte for byte on the way back; there a syllable
        // outside the two-byte table must be written as its eight-byte composition again.
        if (c.csid == NLS_CS_EUCKR) {
            EXPECT_EQ(Hex(Translate(l, 0x90, info)), Hex(c.bytes)) << "written back";
        }
        NLS_unload_charset(info);
    }
    // a composed syllable the set has reads as that syllable, written back in its two bytes
    NLS_PINFO ks = nullptr;
    ASSERT_EQ(NLS_load_charset(NLS_CS_EUCKR, &ks), NLS_SUCCESS);
    // The last pair is the filler, which here stands for having no final.
    const std::string l = Translate("\xA4\xD4\xA4\xA8\xA4\xC7\xA4\xD4", NLS_TARGETISLMBCS, ks);
    // LMBCS holds the finished syllable and not its parts, which is why the eight bytes read in
    // cannot be told from the two-byte form afterwards.
    EXPECT_EQ(Translate(l, 0x90, utf8), "\xEB\x98\x90");
    EXPECT_EQ(Hex(Translate(l, 0x90, ks)), "B6 C7");
    NLS_unload_charset(ks);
}

TEST_F(CoreNls, Iso2022JpAsMailersWriteIt) {
    // One escape per run, per character (a designation followed at once by
    // another), a designation said twice, and ASCII between: the same words.
    const struct {
        const char* form;
        std::string text;
        const char* utf8;
    } cases[] = {
        {"one run", "\x1B$BF|K\\8l\x1B(B", "日本語"},
        {"per character", "\x1B$BF|\x1B(B\x1B$BK\\\x1B(B\x1B$B8l\x1B(B", "日本語"},
        {"said twice", "\x1B$B\x1B$BF|K\\8l\x1B(B", "日本語"},
        {"JIS X 0208 of 1978 then 1983", "\x1B$@F|\x1B$BK\\\x1B(J\x1B(B", "日本"},
        {"ASCII between", "a\x1B$BF|\x1B(Bb\x1B$B!<\x1B(B", "a日bー"},
    };
    NLS_PINFO jis = nullptr;
    ASSERT_EQ(NLS_load_charset(NLS_CS_ISO2022JP, &jis), NLS_SUCCESS);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        // The text passes through LMBCS, so the escapes must be used up on reading and leave
        // nothing in the result. One loaded set serves all rows, and each must be read as starting
        // in ASCII whatever the row before contained.
        EXPECT_EQ(Translate(Translate(c.text, NLS_TARGETISLMBCS, jis), 0x90, utf8), c.utf8);
    }
    NLS_unload_charset(jis);
}

TEST_F(CoreNls, OtherCharacterSets) {
    // UTF-16 source (control flags 0x40) into the loaded set.
    const char units[] = {'\xE9', '\x00', '\xAC', '\x20', 0, 0};
    std::vector<BYTE> out(16);
    WORD len = 16;
    // For a UTF-16 source the terminator is a whole zero unit. The zero byte inside E9 00 must not
    // end the text, or the euro after it would be lost.
    ASSERT_EQ(NLS_translate(reinterpret_cast<const BYTE*>(units), NLS_NULLTERM, out.data(), &len,
                            NLS_SOURCEISUNICODE, utf8),
              NLS_SUCCESS);
    EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(out.data()), len)), "C3 A9 E2 82 AC");
    // Latin-1 lacks the euro: "?" unless stripped.
    std::string l = Translate("\xC3\xA9\xE2\x82\xAC", NLS_TARGETISLMBCS, utf8);
    // The same text goes into a set without the euro: é becomes E9 and the euro 3F, the question
    // mark, which the strip flag on the next call leaves out.
    EXPECT_EQ(Hex(Translate(l, 0x90, latin1)), "E9 3F");
    EXPECT_EQ(Hex(Translate(l, 0x90 | NLS_STRIPUNKNOWN, latin1)), "E9");
    EXPECT_EQ(Hex(Translate("\xE9", NLS_TARGETISLMBCS, latin1)), "82");
    // Shift_JIS measuring by ICU.
    NLS_PINFO sjis = nullptr;
    ASSERT_EQ(NLS_load_charset(NLS_CS_SJIS, &sjis), NLS_SUCCESS);
    const BYTE text[] = {0x82, 0xA0, 'a', 0};
    WORD bytes = 0;
    // Two characters, three bytes: 82 A0 is one pair and the a stands alone.
    EXPECT_EQ(NLS_string_bytes(text, 2, &bytes, sjis), NLS_SUCCESS);
    EXPECT_EQ(bytes, 3);
    EXPECT_TRUE(NLS_isleadbyte(0x82, sjis));
    EXPECT_FALSE(NLS_isleadbyte('a', sjis));
    NLS_unload_charset(sjis);
    // Unknown character sets and bad arguments.
    NLS_PINFO none = reinterpret_cast<NLS_PINFO>(0x1234);
    // The pointer starts out non-null to show that a failed load clears it.
    EXPECT_EQ(NLS_load_charset(0x7777, &none), NLS_CHARSETNOTFOUND);
    EXPECT_EQ(none, nullptr);
    // Points at an ordinary variable, not at a loaded set. Measuring and unloading must both turn
    // it down with a status.
    NLS_PINFO bogus = reinterpret_cast<NLS_PINFO>(&bytes);
    EXPECT_EQ(NLS_string_bytes(text, 1, &bytes, bogus), NLS_BADPARM);
    EXPECT_EQ(NLS_unload_charset(bogus), NLS_BADPARM);
    EXPECT_EQ(NLS_string_bytes(nullptr, 1, &bytes, lmbcs), NLS_BADPARM);
    EXPECT_EQ(NLS_translate(text, 1, nullptr, &len, 0x90, utf8), NLS_BADPARM);
    // This call has no status to return, so a null text is answered simply with false.
    EXPECT_FALSE(NLS_isalpha(nullptr, lmbcs));
}

TEST_F(CoreNls, OutputIsCutAtWholeCharacters) {
    // In LMBCS this is four bytes, with the euro as a pair, but in UTF-8 it is five, so a buffer
    // as long as the source is too small here.
    std::string l = Translate("ab\xE2\x82\xAC", NLS_TARGETISLMBCS, utf8);  // a b €
    NLS_STATUS s = 0;
    // UTF-8 € needs 3 bytes: with room for 4 only "ab" fits.
    EXPECT_EQ(Translate(l, 0x90, utf8, 4, &s), "ab");
    EXPECT_EQ(s, NLS_BUFFERTOOSMALL);
    std::string pair = Translate("\xF0\x9F\x98\x80", NLS_TARGETISLMBCS, utf8);
    // The character takes four bytes as two UTF-16 units. Room for three would hold the first
    // unit, but half a pair is no character, so nothing is written.
    EXPECT_EQ(Translate(pair, 0x90, unicode, 3, &s), "") << "a surrogate pair is not split";
    EXPECT_EQ(s, NLS_BUFFERTOOSMALL);
    char buf[5];
    // The same cut through OSTranslate, which returns only a length: the caller gets 2 and no sign
    // that something was left out.
    WORD n = OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, l.data(), static_cast<WORD>(l.size()), buf, 4);
    EXPECT_EQ(std::string(buf, n), "ab");
}

// Latin texts (which skip the converter) come out as the converter writes
// them, whatever character comes before, and are cut at whole characters.
TEST_F(CoreNls, LatinTextsMatchTheConverter) {
    UErrorCode err = U_ZERO_ERROR;
    // ICU's own LMBCS converter serves as the yardstick, used directly so that the library's
    // results are compared with something outside it.
    UConverter* c = ucnv_open("LMBCS-1", &err);
    ASSERT_TRUE(U_SUCCESS(err));
    auto reference = [c](const std::u16string& text) {
        char out[64];
        UErrorCode e = U_ZERO_ERROR;
        // The converter may carry state from one text to the next; each reference text has to
        // start fresh.
        ucnv_reset(c);
        int32_t n = ucnv_fromUChars(c, out, sizeof out, reinterpret_cast<const UChar*>(text.data()),
                                    static_cast<int32_t>(text.size()), &e);
        EXPECT_TRUE(U_SUCCESS(e));
        return std::string(out, static_cast<size_t>(n));
    };
    // Lays the units out low byte first, as the set loaded for UTF-16 takes them, whatever the
    // byte order of the machine.
    auto units = [](const std::u16string& text) {
        std::string bytes;
        for (char16_t u : text) bytes += {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
        return bytes;
    };
    // Enough for characters below U+0800, which take at most two bytes; the texts here stay below
    // U+0100. For é, U+00E9, it gives C0 with 3 and 80 with 29 hex, that is C3 A9. A higher
    // character in the test text would need a third branch.
    auto utf8Of = [](const std::u16string& text) {
        std::string bytes;
        for (char16_t u : text)
            if (u < 0x80)
                bytes += static_cast<char>(u);
            else
                bytes += {static_cast<char>(0xC0 | (u >> 6)), static_cast<char>(0x80 | (u & 0x3F))};
        return bytes;
    };
    // Goes through all 65,536 pairs of characters below U+0100, from both UTF-16 and UTF-8. Pairs
    // are needed because the bytes written for a character could depend on the one before it.
    for (char16_t first = 0; first < 0x100; ++first)
        for (char16_t second = 0; second < 0x100; ++second) {
            const std::u16string text = {first, second};
            const std::string want = Hex(reference(text));
            // ASSERT stops at the first pair that differs; with EXPECT one broken rule could print
            // thousands of failures.
            ASSERT_EQ(Hex(Translate(units(text), NLS_SOURCEISUNICODE | NLS_TARGETISLMBCS, unicode)), want)
                << std::hex << int(first) << " " << int(second);
            ASSERT_EQ(Hex(Translate(utf8Of(text), NLS_TARGETISLMBCS, utf8)), want)
                << std::hex << int(first) << " " << int(second);
        }
    // Cut: each room from none to the whole, in a text of one- and two-byte characters.
    const std::u16string text = u"a\u00e9\u0001b\u00ff\u001f";
    std::vector<std::string> singles;
    // Each character is converted by itself to learn its length in LMBCS, which tells where a cut
    // may fall.
    for (char16_t u : text) singles.push_back(reference(std::u16string(1, u)));
    const std::string whole = reference(text);
    // The upper end is included so that the exact fit is tried too.
    for (WORD cap = 0; cap <= whole.size(); ++cap) {
        std::string fits;
        for (const std::string& p : singles) {
            // Adds characters while they fit whole and stops at the first that does not. With room
            // for 2 this gives 61 82, the a and the é; when the room ends inside a two-byte
            // character, the result is one byte shorter than the room.
            if (fits.size() + p.size() > cap) break;
            fits += p;
        }
        for (bool fromUtf8 : {false, true}) {
            NLS_STATUS s = 0;
            const std::string got = fromUtf8 ? Translate(utf8Of(text), NLS_TARGETISLMBCS, utf8, cap, &s)
                                             : Translate(units(text), NLS_SOURCEISUNICODE | NLS_TARGETISLMBCS,
                                                         unicode, cap, &s);
            EXPECT_EQ(Hex(got), Hex(fits)) << cap << " " << fromUtf8;
            // Room for exactly the whole text is a success; one byte less already reports a buffer
            // that is too small.
            EXPECT_EQ(s, cap < whole.size() ? NLS_BUFFERTOOSMALL : NLS_SUCCESS) << cap << " " << fromUtf8;
        }
    }
    ucnv_close(c);
}

TEST_F(CoreNls, Alphabetic) {
    // The LMBCS bytes are 61 31 82 2D 05 C6. The accented letter takes one byte here, so the
    // offsets below run evenly up to 4, where the Cyrillic letter starts with its group byte.
    std::string l = Translate("a1\xC3\xA9-\xD0\x96", NLS_TARGETISLMBCS, utf8);
    const BYTE* p = reinterpret_cast<const BYTE*>(l.data());
    EXPECT_TRUE(NLS_isalpha(p, lmbcs));       // a
    EXPECT_FALSE(NLS_isalpha(p + 1, lmbcs));  // 1
    EXPECT_TRUE(NLS_isalpha(p + 2, lmbcs));   // é
    EXPECT_FALSE(NLS_isalpha(p + 3, lmbcs));  // -
    EXPECT_TRUE(NLS_isalpha(p + 4, lmbcs));   // Ж
}

TEST_F(CoreNls, CaseAndAccentTranslation) {
    // The literal is split because an e right after \x9F would be read as another hex digit of the
    // escape.
    std::string l = Translate(
        "\xC3\xA9t\xC3\xA9 Stra\xC3\x9F"
        "e",
        NLS_TARGETISLMBCS, utf8);
    char buf[64];
    // Upper case can be longer than the source, as ß turns into SS, so a buffer of the source's
    // size would not do.
    WORD n = OSTranslate(OS_TRANSLATE_LOWER_TO_UPPER, l.data(), static_cast<WORD>(l.size()), buf, sizeof buf);
    EXPECT_EQ(Translate(std::string(buf, n), 0x90, utf8), "\xC3\x89T\xC3\x89 STRASSE");
    // Only accents are taken off: é becomes e, while ß stays, being a letter of its own.
    n = OSTranslate(OS_TRANSLATE_UNACCENT, l.data(), static_cast<WORD>(l.size()), buf, sizeof buf);
    EXPECT_EQ(Translate(std::string(buf, n), 0x90, utf8),
              "ete Stra\xC3\x9F"
              "e");
    // An unknown mode and a null text both give length 0.
    EXPECT_EQ(OSTranslate(99, "x", 1, buf, sizeof buf), 0);
    EXPECT_EQ(OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, nullptr, 1, buf, sizeof buf), 0);
}

TEST_F(CoreNls, InternationalCompare) {
    // Without flags case and accents are ignored, so abc equals ABC and cote equals côté, though
    // different letters still order the texts. Once a flag makes a difference count, the small
    // letter comes before the capital and the plain one before the accented.
    struct Case {
        const char* a;
        const char* b;
        DWORD flags;
        int sign;
    } cases[] = {
        {"abc", "ABC", 0, 0},
        {"abc", "ABC", INTL_CASE_SENSITIVE, -1},
        {"abc", "ABC", INTL_CASE_SENSITIVE | INTL_ACCENT_SENSITIVE, -1},
        {"cote", "c\xC3\xB4t\xC3\xA9", 0, 0},
        {"cote", "c\xC3\xB4t\xC3\xA9", INTL_ACCENT_SENSITIVE, -1},
        {"cote", "C\xC3\xB4t\xC3\xA9", INTL_CASE_SENSITIVE, -1},
        {"abc", "abd", 0, -1},
        {"b", "a", 0, 1},
        {"", "", INTL_CASE_SENSITIVE, 0},
        {"a", "", 0, 1},
    };
    for (const auto& c : cases) {
        std::string a = Translate(c.a, NLS_TARGETISLMBCS, utf8), b = Translate(c.b, NLS_TARGETISLMBCS, utf8);
        int r = IntlTextCompare(a.data(), static_cast<WORD>(a.size()), b.data(), static_cast<WORD>(b.size()),
                                c.flags);
        // Only the sign of the result has a meaning, so it is reduced to -1, 0 or 1 before
        // comparing.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " / " << c.b << " flags " << c.flags;
    }
    EXPECT_EQ(IntlTextCompare("abc", NLS_NULLTERM, "ABC", NLS_NULLTERM, 0), 0);
    // A null text of length 0 counts as empty and equals the empty string.
    EXPECT_EQ(IntlTextCompare(nullptr, 0, "", 0, 0), 0);
    // Texts of every length in turn, long ones past the room a thread keeps
    // included: each comparison reads its own texts only.
    const std::string longA = std::string(5000, 'a'), longB = longA + "b", longC = longA + "c";
    // Long and short texts take turns on purpose: if anything of a 5001-byte text stayed behind in
    // reused room, the short comparison after it would give the wrong sign.
    const struct {
        std::string a, b;
        int sign;
    } turns[] = {{longC, longB, 1}, {"a", "ab", -1},     {"ab", "a", 1},       {longB, "b", -1},
                 {"b", longB, 1},   {"x\x01y", "x", 1}, {"x", "x\x01y", -1}, {longB, longB + "", 0}};
    for (const auto& t : turns) {
        int r = IntlTextCompare(t.a.data(), static_cast<WORD>(t.a.size()), t.b.data(),
                                static_cast<WORD>(t.b.size()), INTL_CASE_SENSITIVE);
        EXPECT_EQ((r > 0) - (r < 0), t.sign) << t.a.size() << " / " << t.b.size();
    }
}

TEST_F(CoreNls, ThreadsTranslateAtOnce) {
    std::vector<std::thread> threads;
    // Each thread counts in its own element, so no lock is needed, and the counts are read only
    // after the join.
    std::vector<int> failures(6, 0);
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            NLS_PINFO info = nullptr;
            if (NLS_load_charset(NLS_CS_UTF8, &info) != NLS_SUCCESS) {
                failures[t]++;
                // Ends only this thread; the failure just counted makes the test fail at the end.
                return;
            }
            const std::string text = "caf\xC3\xA9 \xE2\x82\xAC \xE4\xB8\xAD";
            for (int i = 0; i < 300; ++i) {
                BYTE l[64], back[64];
                // Set anew in each round because the call replaces the room with the length
                // written; kept from round to round, the room would shrink to the length of the
                // last result.
                WORD ll = sizeof l, bl = sizeof back;
                NLS_translate(reinterpret_cast<const BYTE*>(text.data()), static_cast<WORD>(text.size()), l,
                              &ll, NLS_TARGETISLMBCS, info);
                NLS_translate(l, ll, back, &bl, 0x90, info);
                // A byte mixed in from another thread's text would show here, since the round trip
                // must give back exactly the text that went in.
                if (std::string(reinterpret_cast<char*>(back), bl) != text) failures[t]++;
                if (IntlTextCompare("abc", 3, "ABC", 3, 0) != 0) failures[t]++;
            }
            NLS_unload_charset(info);
        });
    }
    for (auto& th : threads) th.join();
    for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace

namespace {

// Random bytes through every entry point: results are bounded, nothing crashes.
TEST(CoreNlsInput, RandomBytesAreHandled) {
    // The set in the first place is fetched, not loaded, which is why the loop at the end begins
    // at 1.
    NLS_PINFO sets[4] = {OSGetLMBCSCLS(), nullptr, nullptr, nullptr};
    ASSERT_EQ(NLS_load_charset(NLS_CS_UTF8, &sets[1]), NLS_SUCCESS);
    ASSERT_EQ(NLS_load_charset(NLS_CS_UNICODE, &sets[2]), NLS_SUCCESS);
    ASSERT_EQ(NLS_load_charset(NLS_CS_SJIS, &sets[3]), NLS_SUCCESS);
    // A fixed start gives the same bytes in each run, so a failure can be repeated.
    unsigned seed = 12345;
    // Drops the low 16 bits of the generator, which repeat in short cycles, and returns values
    // from 0 to 65535; the unsigned arithmetic wraps around as intended.
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int round = 0; round < 2000; ++round) {
        // Lengths run from 0 to 23. For an empty vector the data pointer may be null, so the calls
        // below must accept that together with length 0.
        std::vector<BYTE> in(next() % 24);
        // At least one byte in four is the lead byte of the Unicode group, so that broken and
        // cut-off characters come up often.
        for (auto& b : in) b = static_cast<BYTE>(next() % 4 == 0 ? 0x14 : next());
        NLS_PINFO info = sets[round % 4];
        WORD chars = 0, bytes = 0;
        ASSERT_EQ(NLS_string_chars(in.data(), static_cast<WORD>(in.size()), &chars, info), NLS_SUCCESS);
        EXPECT_LE(chars, in.size());
        std::vector<BYTE> out(40);
        WORD len = static_cast<WORD>(out.size() - 1);
        // The status is not looked at, since random flags may well be refused; what counts is that
        // the length reported stays within the room given.
        NLS_translate(in.data(), static_cast<WORD>(in.size()), out.data(), &len,
                      static_cast<WORD>(next() & 0x1FF), info);
        EXPECT_LE(len, out.size() - 1);
        char text[40];
        // The mode is random as well, from 0 to 23, and for one that is not known a length of 0 is
        // fine.
        WORD n = OSTranslate(static_cast<WORD>(next() % 24), reinterpret_cast<const char*>(in.data()),
                             static_cast<WORD>(in.size()), text, sizeof text);
        EXPECT_LE(n, sizeof text);
        IntlTextCompare(in.data(), static_cast<WORD>(in.size()), text, n, next() & 3);
        // An even length must come before the zeros, so that they form one whole UTF-16 unit.
        // After three bytes they would be split over two units, and a search for the end would run
        // past the vector.
        if (in.size() % 2) in.push_back(' ');
        in.insert(in.end(), {0, 0});  // a whole zero unit ends UTF-16 text too
        NLS_string_bytes(in.data(), NLS_NULLTERM, &bytes, info);
        NLS_isalpha(in.data(), info);
    }
    for (int i = 1; i < 4; ++i) NLS_unload_charset(sets[i]);
}

}  // namespace
