// Fixture of the export tests: a temporary data directory with a started
// session and a database "calendar.nsf", calendar notes made from UTF-8
// texts (stored as LMBCS), times and a rich-text Body, the rich-text item
// connected to each, and the reading of every calendar written by the
// pinned RFC 5545 parser (tests/export/ics_check.sh), which fails the test
// when it refuses the text.
#ifndef TOLVO_TESTS_EXPORT_FIXTURE_H
#define TOLVO_TESTS_EXPORT_FIXTURE_H

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <vadav/database.h>
#include <vadav/env.h>
#include <vadav/attach.h>
#include <vadav/item.h>
#include <vadav/names.h>
#include <vadav/nls.h>
#include <vadav/note.h>
#include <vadav/time.h>

#include "export/export.h"
#include "fixture_richtext.h"
#include "item/rtitem.h"
#include "paths.h"
#include "session/lmbcs.h"
#include "session/session.h"
#include "temp_data.h"

namespace tolvo::test {

// A stored item: a text (UTF-8, stored as LMBCS), a text list, or a time.
struct Stored {
    std::string name;
    std::vector<std::string> texts;
    TIMEDATE time{};
    bool isTime = false;
};
inline Stored Text(std::string name, std::string value) { return {std::move(name), {std::move(value)}}; }
inline Stored List(std::string name, std::vector<std::string> values) { return {std::move(name), std::move(values)}; }
// The wall time in a zone (hours west of UTC, as TIME counts them).
inline Stored Time(std::string name, int year, int month, int day, int hour, int minute, int zone, int dst) {
    TIME t{};
    t.year = year;
    t.month = month;
    t.day = day;
    t.hour = hour;
    t.minute = minute;
    t.zone = zone;
    t.dst = dst;
    EXPECT_FALSE(TimeLocalToGM(&t));
    Stored s{std::move(name), {}};
    s.time = t.GM;
    s.isTime = true;
    return s;
}

// What the parser read of a calendar file, one line per property (see
// ics_check.mjs); the test fails when the parser refuses it.
inline std::string ParsedFile(const std::string& path) {
    const std::string command = "bash '" + SourceDir() + "/tests/export/ics_check.sh' '" + path + "' 2>&1";
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "the parser could not be started";
        return out;
    }
    char portion[4096];
    size_t n;
    while ((n = fread(portion, 1, sizeof portion, pipe)) > 0) out.append(portion, n);
    std::ifstream in(path, std::ios::binary);
    const std::string calendar((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(pclose(pipe), 0) << out << "\n--- the calendar:\n" << calendar;
    return out;
}

// UTF-8 as LMBCS.
inline std::string Lmbcs(const std::string& utf8) {
    std::vector<char> out(utf8.size() * 3 + 8);
    const WORD n = ConvertToLMBCS(nullptr, utf8.c_str(), 0xFFFF, out.data(), WORD(out.size()), NLS_CS_UTF8);
    return std::string(out.data(), n);
}

class ExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(data.file("tmp"));
        OSSetEnvironmentVariable("$RavikTempDirectory", data.file("tmp").c_str());
        session = std::make_unique<LSXLsiSession>();
        ASSERT_EQ(session->Start(), 0);
        ASSERT_EQ(VadavDbCreate("calendar.nsf", "Calendar", nullptr, ACL_LEVEL_MANAGER), 0);
        ASSERT_EQ(NSFDbOpen("calendar.nsf", &db), 0);
    }

    void TearDown() override {
        items.clear();
        for (NOTEHANDLE note : notes) NSFNoteClose(note);
        notes.clear();
        if (db) NSFDbClose(db);
        session.reset();
    }

    // A saved note of the items with a Body, and its rich-text item.
    OrvekRTItem* Note(const std::vector<Stored>& stored, const RichText& body = Agenda()) {
        NOTEHANDLE note = NULLHANDLE;
        EXPECT_EQ(NSFNoteCreate(db, &note), 0);
        notes.push_back(note);
        for (const Stored& s : stored) {
            if (s.isTime) {
                EXPECT_EQ(NSFItemSetTime(note, s.name.c_str(), &s.time), 0);
                continue;
            }
            for (size_t i = 0; i < s.texts.size(); i++) {
                const std::string value = Lmbcs(s.texts[i]);
                if (i == 0)
                    EXPECT_EQ(NSFItemSetText(note, s.name.c_str(), value.data(), WORD(value.size())), 0);
                else
                    EXPECT_EQ(NSFItemAppendTextList(note, s.name.c_str(), value.data(), WORD(value.size()), TRUE), 0);
            }
        }
        if (body.size()) {
            EXPECT_EQ(body.appendTo(note, "Body"), 0);
        }
        EXPECT_EQ(NSFNoteUpdate(note, 0), 0);
        items.push_back(std::make_unique<OrvekRTItem>(session.get()));
        EXPECT_EQ(items.back()->ConnectBackend(note, "Body", 1), 0);
        return items.back().get();
    }

    static RichText Agenda() {
        RichText rt;
        rt.pardef().pabref(1).text("First the plan, then questions.");
        return rt;
    }

    // One whole calendar of the item written into a buffer (status in *status).
    std::string InBuffer(OrvekRTItem* item, WORD kind, DWORD size = 65000, WORD* status = nullptr,
                         const char* properties = nullptr) {
        std::vector<char> buffer(size + 16, '#');
        DWORD header = 1;
        const WORD s = ExportICS(item, buffer.data(), size, nullptr, kind, properties, &header, 0, nullptr, 1, nullptr);
        if (status) *status = s;
        EXPECT_EQ(buffer[size], '#') << "written past the buffer";
        EXPECT_EQ(header, 0u);
        return std::string(buffer.data(), strnlen(buffer.data(), size));
    }

    // A file's whole text.
    std::string ReadFile(FILE* file) {
        fflush(file);
        rewind(file);
        std::string text;
        char portion[4096];
        size_t n;
        while ((n = fread(portion, 1, sizeof portion, file)) > 0) text.append(portion, n);
        return text;
    }

    // What the parser read of the calendar (see ParsedFile).
    std::string Parsed(const std::string& calendar) {
        const std::string path = data.file("calendar" + std::to_string(++written) + ".ics");
        std::ofstream(path, std::ios::binary) << calendar;
        return ParsedFile(path);
    }

    TempDataDir data;
    LogCapture log;
    std::unique_ptr<LSXLsiSession> session;
    DBHANDLE db = NULLHANDLE;
    std::vector<NOTEHANDLE> notes;
    std::vector<std::unique_ptr<OrvekRTItem>> items;
    int written = 0;
};

// True when text holds the line (CR LF after it).
inline bool HasLine(const std::string& text, const std::string& line) {
    return text.find(line + "\r\n") != std::string::npos;
}

// A calendar's text with its folds undone (each CR LF and the one blank or
// tab after it).
inline std::string Unfolded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text.compare(i, 2, "\r\n") == 0 && i + 2 < text.size() && (text[i + 2] == ' ' || text[i + 2] == '\t')) {
            i += 2;
            continue;
        }
        out += text[i];
    }
    return out;
}

// The octets of a calendar's longest line, its line end not counted.
inline size_t LongestOctets(const std::string& text) {
    size_t longest = 0;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        longest = std::max(longest, end - start);
        start = end + 2;
    }
    return longest;
}

// The number of times needle occurs in text.
inline size_t Count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) n++;
    return n;
}

inline constexpr char kEastern[] = "Z=5$DO=1$DL=3 2 1 11 1 1$ZN=Eastern";

}  // namespace tolvo::test

#endif
