// Named text caches leaving the session: translation into other character
// sets, exports to files and note items, and the multibyte probe.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <vadav/database.h>
#include <vadav/item.h>
#include <vadav/nls.h>
#include <vadav/note.h>

#include "fixture_richtext.h"
#include "session_fixture.h"

namespace tolvo::test {
namespace {

std::string ToLMBCS(const std::string& utf8) {
    std::vector<char> out(utf8.size() * 4 + 16);
    WORD n =
        OSTranslate(OS_TRANSLATE_UTF8_TO_LMBCS, utf8.data(), (WORD)utf8.size(), out.data(), (WORD)out.size());
    return std::string(out.data(), n);
}

class CacheExportTest : public SessionTest {
protected:
    void Put(const char* name, const std::string& utf8, WORD kind = 0) {
        std::string lmbcs = ToLMBCS(utf8);
        ASSERT_EQ(session->CopyToCachedStuff((DWORD)lmbcs.size(), name, lmbcs.data(), kind), lmbcs.size());
    }

    std::string Translated(const char* name, DWORD maximum, WORD csid = NLS_CS_UTF8) {
        std::vector<char> out(maximum + 1, '#');
        DWORD n = session->TranslateFromCachedStuff(maximum, name, out.data(), csid);
        EXPECT_LE(n, maximum);
        EXPECT_EQ(out[maximum], '#');  // never past the maximum
        return std::string(out.data(), n);
    }

    std::string ExportToFile(const char* name, WORD csid, STATUS* status) {
        std::string path = data.file("export.txt");
        FILE* f = fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        *status = ExportFromCacheTranslated(session.get(), nullptr, f, name, csid);
        fclose(f);
        return data.readFile("export.txt");
    }
};

TEST_F(CacheExportTest, TranslatesIntoTheTargetCharacterSet) {
    Make();
    Put("T",
        "Gr\xC3\xBC\xC3\x9F"
        "e\r\nabc");
    EXPECT_EQ(Translated("T", 1000),
              "Gr\xC3\xBC\xC3\x9F"
              "e\r\nabc");
    EXPECT_EQ(Translated("T", 1000, NLS_CS_ISO8859_1),
              "Gr\xFC\xDF"
              "e\r\nabc");
    // Cut after the last whole character that fits.
    EXPECT_EQ(Translated("T", 3), "Gr");
    EXPECT_EQ(Translated("T", 4), "Gr\xC3\xBC");
    EXPECT_EQ(Translated("Missing", 10), "");
    std::vector<char> out(10);
    EXPECT_EQ(session->TranslateFromCachedStuff(10, "T", out.data(), 0x7777), 0u);
}

TEST_F(CacheExportTest, TranslatesAcrossSegments) {
    Make();
    std::string text(70000, 'x');
    for (size_t i = 0; i < text.size(); i += 7) text[i] = 'a' + i % 26;
    // ASCII is the same in LMBCS.
    session->CopyToCachedStuff((DWORD)text.size(), "Big", text.data(), 0);
    EXPECT_TRUE(Translated("Big", 80000) == text);
    EXPECT_TRUE(Translated("Big", 66000) == text.substr(0, 66000));
}

TEST_F(CacheExportTest, MultibyteProbeIgnoresTheLatinGroups) {
    struct Case {
        std::string utf8;
        BOOL expected;
    } cases[] = {
        {"plain ascii", 0},
        {"caf\xC3\xA9", 0},               // Latin group: a one-byte group prefix
        {"\xE6\x97\xA5\xE6\x9C\xAC", 1},  // Japanese: a double-byte group
    };
    Make();
    for (const Case& c : cases) {
        Put("M", c.utf8);
        EXPECT_EQ(session->MultibyteCharactersInCachedStuff("M", 0), c.expected) << c.utf8;
        session->CleanUpCachedStuff("M");
    }
    Put("E", "\xE6\x97\xA5", CACHE_KIND_ENTRY1);
    EXPECT_EQ(session->MultibyteCharactersInCachedStuff("E", 0), 0);
    EXPECT_EQ(session->MultibyteCharactersInCachedStuff("E", 1), 1);
    EXPECT_EQ(session->MultibyteCharactersInCachedStuff("", 1), 0);
}

TEST_F(CacheExportTest, FileExportRemovesCarriageReturns) {
    Make();
    // A double-byte first character must not hide the returns that follow.
    Put("F", "\xC3\xA9\r\nline2\r\n");
    Put("F", "x", CACHE_KIND_ENTRY1);  // whole entries are not exported
    Put("F", "tail\r");
    STATUS status = 1;
    EXPECT_EQ(ExportToFile("F", NLS_CS_UTF8, &status), "\xC3\xA9\nline2\ntail");
    EXPECT_EQ(status, NOERROR);
    EXPECT_EQ(ExportToFile("F", 0x7777, &status), "");
    EXPECT_EQ(status, 257);
    EXPECT_EQ(ExportFromCacheTranslated(session.get(), nullptr, nullptr, "F", NLS_CS_UTF8), 257);
}

TEST_F(CacheExportTest, LargeSegmentsAreExportedWhole) {
    Make();
    // Full segments with a two-byte LMBCS character (the Greek letter) where
    // a portion of fixed size would cut it: every portion translated ends on a
    // whole character, and the output outgrows the source.
    std::string unit = ToLMBCS(
                    "\xCE\xB1"
                    "abcde\r\n\xC3\xA9z"),
                lmbcs, expected;
    ASSERT_EQ(unit.size(), 11u);
    for (int i = 0; i < 15000; ++i) {
        lmbcs += unit;
        expected +=
            "\xCE\xB1"
            "abcde\n\xC3\xA9z";
    }
    ASSERT_EQ(session->CopyToCachedStuff((DWORD)lmbcs.size(), "L", lmbcs.data(), 0), lmbcs.size());
    STATUS status = 1;
    EXPECT_TRUE(ExportToFile("L", NLS_CS_UTF8, &status) == expected);
    EXPECT_EQ(status, NOERROR);
}

TEST_F(CacheExportTest, FileExportReportsAShortWriteOfAnySegment) {
    Make();
    std::string big(70000, 'q');  // two segments
    ASSERT_EQ(session->CopyToCachedStuff((DWORD)big.size(), "S", big.data(), 0), big.size());
    // A file whose first write fails and whose later writes succeed.
    struct Sink {
        int writes = 0;
        std::string kept;
    } sink;
    cookie_io_functions_t io{};
    io.write = [](void* cookie, const char* buffer, size_t size) -> ssize_t {
        Sink* s = static_cast<Sink*>(cookie);
        if (s->writes++ == 0) return 0;  // nothing written: fwrite comes back short
        s->kept.append(buffer, size);
        return (ssize_t)size;
    };
    FILE* f = fopencookie(&sink, "w", io);
    ASSERT_NE(f, nullptr);
    setvbuf(f, nullptr, _IONBF, 0);
    EXPECT_EQ(ExportFromCacheTranslated(session.get(), nullptr, f, "S", NLS_CS_UTF8), 257);
    fclose(f);
}

class CacheToItemTest : public CacheExportTest {
protected:
    void SetUp() override {
        ASSERT_EQ(VadavDbCreate("cache.nsf", "Cache", nullptr, 6), NOERROR);
        ASSERT_EQ(NSFDbOpen("cache.nsf", &db), NOERROR);
        ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
    }
    void TearDown() override {
        NSFNoteClose(note);
        NSFDbClose(db);
        CacheExportTest::TearDown();
    }
    std::vector<std::string> Values(const char* item) {
        std::vector<std::string> values;
        for (const Bytes& v : ItemValues(note, item)) {
            EXPECT_EQ(Word(v.data()), TYPE_TEXT);
            values.emplace_back(v.begin() + 2, v.end());
        }
        return values;
    }
    DBHANDLE db = 0;
    NOTEHANDLE note = 0;
};

TEST_F(CacheToItemTest, TranslatedTextFieldReplacesTheItem) {
    Make();
    ASSERT_EQ(NSFItemSetText(note, "Body", "old", MAXWORD), NOERROR);
    Put("R", "a\r\nb");
    EXPECT_EQ(CreateTextFieldFromCacheTranslated(session.get(), note, "Body", "R", NLS_CS_UTF8), NOERROR);
    EXPECT_EQ(Values("Body"), std::vector<std::string>{"a\nb"});
    // No item of the name yet: created all the same, one value per segment.
    std::string big(70000, 'q');
    session->CopyToCachedStuff((DWORD)big.size(), "Big", big.data(), 0);
    EXPECT_EQ(CreateTextFieldFromCacheTranslated(session.get(), note, "New", "Big", NLS_CS_UTF8), NOERROR);
    std::vector<std::string> values = Values("New");
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].size() + values[1].size(), big.size());
    EXPECT_TRUE(values[0] + values[1] == big) << values[0].substr(0, 20) << "/" << values[1].substr(0, 20);
    EXPECT_EQ(CreateTextFieldFromCacheTranslated(session.get(), note, "X", "R", 0x7777), 257);
    // A segment that cannot be appended is reported even when the next one could be.
    VadavFailAllocationAfter(1);
    EXPECT_EQ(CreateTextFieldFromCacheTranslated(session.get(), note, "Failed", "Big", NLS_CS_UTF8),
              ERR_MEMORY);
    VadavFailAllocationAfter(0);
}

TEST_F(CacheToItemTest, CopyToFieldAppendsEverySegment) {
    Make();
    std::string text(70000, 'z');
    session->CopyToCachedStuff((DWORD)text.size(), "C", text.data(), 0);
    EXPECT_EQ(session->CopyFromCachedStuffToField("C", note, "Out"), 70000u);
    std::vector<std::string> values = Values("Out");
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].size(), CACHE_SEGMENT_SIZE);
    EXPECT_TRUE(values[0] + values[1] == text);
    EXPECT_EQ(session->CopyFromCachedStuffToField("C", 0, "Out"), 0u);
}

}  // namespace
}  // namespace tolvo::test
