// Small probes and item values as text: hotspot signatures, graphic sizes
// from image bytes, and the text of a note's items.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <vadav/cdrecords.h>
#include <vadav/database.h>
#include <vadav/item.h>
#include <vadav/note.h>
#include <vadav/time.h>

#include "fixture_richtext.h"
#include "session/item_probes.h"
#include "temp_data.h"

using namespace tolvo::test;

namespace {

// Checks three groups of helpers: tests for hotspot signatures, image sizes taken from raw bytes,
// and the text made from a note's items. The item tests share a fixture with one unsaved note in a
// temporary database. They append raw values to it and render them with Text, which uses fixed
// marks for the prefix, separator, suffix and fallback, so each part can be told apart in the
// result.
TEST(HotspotSignatures, BeginsAndEnds) {
    struct Case {
        WORD sig;
        // The whole WORD decides, not its low byte: 0xFFA9 begins a hotspot but 0x00A9 does not,
        // and 0x00AE ends one but 0xFFAE does not.
        BOOL begin, end;
    };
    const Case cases[] = {
        {0xFFA9, 1, 0}, {0xFFAD, 1, 0}, {0xFF7E, 1, 0}, {0xFF74, 1, 0}, {0x00AA, 0, 1},
        {0x00AE, 0, 1}, {0x007F, 0, 1}, {0xFFAE, 0, 0}, {0xFF85, 0, 0}, {0x00A9, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EqualsValidHotspotBegin(c.sig), c.begin) << std::hex << c.sig;
        EXPECT_EQ(EqualsValidHotspotEnd(c.sig), c.end) << std::hex << c.sig;
        EXPECT_EQ(EqualsValidHotspotSignature(c.sig), BOOL(c.begin || c.end)) << std::hex << c.sig;
    }
    EXPECT_EQ(SampleForVidedaScript(21), 42);
}

// Sizes are stored low byte first. The test uses sides above 255, so 300 becomes 2C 01 and a
// swapped or dropped byte would show.
Bytes Gif(WORD width, WORD height) {
    return Bytes{'G', 'I', 'F', '8', '9', 'a', BYTE(width), BYTE(width >> 8), BYTE(height), BYTE(height >> 8),
                 0,   0};
}

TEST(GraphicSizes, FromImageBytes) {
    Bytes gif = Gif(300, 260);
    WORD w = 0, h = 0;
    EXPECT_EQ(GetDimensionsFromGraphicBuffer(reinterpret_cast<char*>(gif.data()), DWORD(gif.size()), &w, &h),
              NOERROR);
    EXPECT_EQ(w, 300);
    EXPECT_EQ(h, 260);

    w = h = 0;
    // Five bytes cannot hold the signature, yet the call succeeds and both sides become 100.
    EXPECT_EQ(GetDimensionsFromGraphicBuffer(reinterpret_cast<char*>(gif.data()), 5, &w, &h), NOERROR);
    EXPECT_EQ(w, 100);
    EXPECT_EQ(h, 100);

    // JPEG bytes are not read for their size here.
    const Bytes jpeg{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1};
    // A side that is already set is kept and a zero one gets 100, which is why w and h start out
    // different.
    w = 7;
    h = 0;
    GetDimensionsFromGraphicBuffer(reinterpret_cast<const char*>(jpeg.data()), DWORD(jpeg.size()), &w, &h);
    EXPECT_EQ(w, 7);
    EXPECT_EQ(h, 100);
    EXPECT_EQ(GetDimensionsFromGraphicBuffer(nullptr, 0, nullptr, &h), ERR_NOT_FOUND);
}

class FieldValueTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(VadavDbCreate("probes.nsf", "Probes", nullptr, 6), NOERROR);
        ASSERT_EQ(NSFDbOpen("probes.nsf", &db), NOERROR);
        ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
    }
    // Runs even when an ASSERT in SetUp failed, so either handle may still be null. The note is
    // closed before its database.
    void TearDown() override {
        if (note) NSFNoteClose(note);
        if (db) NSFDbClose(db);
    }
    // Adds an item even if the name is already taken, which the joining test relies on. A failed
    // ASSERT leaves only this helper, not the test.
    void Append(const char* name, WORD type, const void* value, size_t length) {
        ASSERT_EQ(NSFItemAppend(note, 0, name, WORD(std::strlen(name)), type, value, DWORD(length)), NOERROR);
    }
    // Lays out a text list: the count, one length per entry, then the texts without terminators.
    // Only the low byte of each WORD is filled, so counts and lengths must stay below 256. Three
    // entries alpha, beta and gamma begin 3 0 5 0 4 0 5 0.
    void AppendTextList(const char* name, std::initializer_list<std::string> entries) {
        Bytes v{BYTE(entries.size()), 0};
        for (const auto& e : entries) {
            v.push_back(BYTE(e.size()));
            v.push_back(0);
        }
        for (const auto& e : entries) v.insert(v.end(), e.begin(), e.end());
        Append(name, TYPE_TEXT_LIST, v.data(), v.size());
    }
    // The buffer starts full of # characters, so a missing terminator would show up in the result.
    std::string Text(const char* name, WORD size = 512, STATUS expected = NOERROR) {
        std::string buffer(size, '#');
        EXPECT_EQ(GenerateBufferFromFieldValue(note, name, "P", ", ", "S", "?", buffer.data(), size),
                  expected);
        return buffer.substr(0, buffer.find('\0'));
    }

    // Constructed before SetUp and destroyed after TearDown, so the directory outlasts the open
    // database.
    TempDataDir dir;
    DBHANDLE db = NULLHANDLE;
    NOTEHANDLE note = NULLHANDLE;
};

TEST_F(FieldValueTest, ItemsOfOneNameJoined) {
    NUMBER n = 3.5;
    Append("Mixed", TYPE_NUMBER, &n, sizeof n);
    Append("Mixed", TYPE_TEXT, "hello", 5);
    // The prefix P stands before each item's value, while the suffix S appears only between items.
    EXPECT_EQ(Text("Mixed"), "P3.5SPhello");
}

TEST_F(FieldValueTest, ValuesOfEachType) {
    AppendTextList("List", {"alpha", "beta", "gamma"});
    EXPECT_EQ(Text("List"), "Palpha, beta, gamma");

    // Two single numbers and no ranges; only the first number, 1.25, reaches the text.
    Bytes range{2, 0, 0, 0};
    NUMBER nums[2] = {1.25, 9};
    range.insert(range.end(), reinterpret_cast<BYTE*>(nums), reinterpret_cast<BYTE*>(nums) + sizeof nums);
    Append("Range", TYPE_NUMBER_RANGE, range.data(), range.size());
    EXPECT_EQ(Text("Range"), "P1.25");

    TIMEDATE t{{4500000, 2460000}};
    char expected[81];
    WORD len = 0;
    // The expected text comes from the same converter, so the test does not depend on a date
    // format.
    ConvertTIMEDATEToText(nullptr, nullptr, &t, expected, sizeof expected, &len);
    Append("When", TYPE_TIME, &t, sizeof t);
    EXPECT_EQ(Text("When"), std::string("P").append(expected, len));

    // One single time followed by one pair.
    Bytes times{1, 0, 1, 0};
    TIMEDATE_PAIR pair{t, t};
    times.insert(times.end(), reinterpret_cast<BYTE*>(&t), reinterpret_cast<BYTE*>(&t) + sizeof t);
    times.insert(times.end(), reinterpret_cast<BYTE*>(&pair), reinterpret_cast<BYTE*>(&pair) + sizeof pair);
    char pairText[164];
    WORD pairLen = 0;
    ConvertTIMEDATEPAIRToText(nullptr, nullptr, &pair, pairText, sizeof pairText, &pairLen);
    Append("Times", TYPE_TIME_RANGE, times.data(), times.size());
    EXPECT_EQ(Text("Times"), std::string("P").append(expected, len) + ", " + std::string(pairText, pairLen));

    Bytes rfc(16, 0);
    // This 4 limits the text behind the 16-byte header, so "mail-rest" is read as "mail".
    rfc[6] = 4;
    for (char c : std::string("mail-rest")) rfc.push_back(BYTE(c));
    Append("Rfc", ITEM_PROBE_TYPE_RFC822_TEXT, rfc.data(), rfc.size());
    EXPECT_EQ(Text("Rfc"), "Pmail");

    RichText rt;
    rt.text("rich");
    ASSERT_EQ(rt.appendTo(note, "Body"), NOERROR);
    // Rich text is not read out; the fallback mark takes its place behind the prefix.
    EXPECT_EQ(Text("Body"), "P?");
}

// A missing item is no error and writes nothing, not even a terminator, while a null name gives
// ERR_NOT_FOUND.
TEST_F(FieldValueTest, MissingItemLeavesTheBufferAlone) {
    std::string buffer = "untouched";
    EXPECT_EQ(GenerateBufferFromFieldValue(note, "Nothing", "P", ",", "S", "?", buffer.data(),
                                           WORD(buffer.size() + 1)),
              NOERROR);
    EXPECT_EQ(buffer, "untouched");
    EXPECT_EQ(GenerateBufferFromFieldValue(note, nullptr, "P", ",", "S", "?", buffer.data(), 10),
              ERR_NOT_FOUND);
}

TEST_F(FieldValueTest, OutputNeverPassesItsSize) {
    AppendTextList("List", {"first-entry", "second"});
    // Room for "P" + the first entry and its terminator only.
    EXPECT_EQ(Text("List", 1 + 11 + 1 + 3), "Pfirst-entry");

    std::string longText(300, 'x');
    Append("Long", TYPE_TEXT, longText.data(), longText.size());
    std::string buffer(40, '#');
    buffer.push_back('!');  // guard byte behind the given size
    EXPECT_EQ(GenerateBufferFromFieldValue(note, "Long", "P", ",", "S", "?", buffer.data(), 40), NOERROR);
    // A single long text is cut instead: P, 38 letters and the terminator fill the 40 bytes
    // exactly.
    EXPECT_EQ(std::string(buffer.c_str()), "P" + std::string(38, 'x'));
    EXPECT_EQ(buffer[40], '!');
}

}  // namespace
