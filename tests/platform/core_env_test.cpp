// vadav.ini, the server log with its status texts, and the add-in calls.
#include <vadav/env.h>
#include <vadav/inicheck.h>

#include "temp_data.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <thread>

namespace {

using tolvo::test::LogCapture;
using tolvo::test::TempDataDir;

// One file holds the forms a lookup must cope with, and each key is read both as text and as a
// number. The number is 0 for a missing key, an empty value and "abc" alike, so only the string
// call's result tells a missing key from an empty one.
TEST(CoreEnv, IniReadsKeysWithoutCase) {
    TempDataDir data;
    // The ServerName line shows two rules: blanks around the name and the value are dropped, and
    // the line is split at its first equals sign, so the value keeps its own ones and reads
    // CN=Srv/O=Org.
    ASSERT_TRUE(data.writeFile("vadav.ini",
                               "[Vadav]\r\n; comment=1\r\nKorbaneDebug=3\r\n  ServerName = CN=Srv/O=Org \r\n"
                               "Empty=\r\nNotANumber=abc\r\n"));
    struct Case {
        const char* key;
        BOOL found;
        const char* text;
        long number;
    } cases[] = {
        {"KorbaneDebug", TRUE, "3", 3},
        {"KORBANEDEBUG", TRUE, "3", 3},
        {"servername", TRUE, "CN=Srv/O=Org", 0},
        {"Empty", TRUE, "", 0},
        {"NotANumber", TRUE, "abc", 0},
        {"Missing", FALSE, "", 0},
        {"; comment", FALSE, "", 0},
        {"[Vadav]", FALSE, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // Filled beforehand so that a key that is not found is seen to empty the buffer, not
        // merely to leave it alone.
        char buf[MAXENVVALUE] = "junk";
        EXPECT_EQ(OSGetEnvironmentString(c.key, buf, sizeof buf), c.found);
        EXPECT_STREQ(buf, c.text);
        EXPECT_EQ(OSGetEnvironmentLong(c.key), c.number);
    }
}

TEST(CoreEnv, IniWritePreservesOtherLinesAndCuts) {
    TempDataDir data;
    ASSERT_TRUE(data.writeFile("vadav.ini", "# kept\nA=1\nB=2\n"));
    // The name matches the line A=1 without case. The line is changed where it stands and keeps
    // the file's own spelling, giving A=one between the comment and B=2; C and D are new and go to
    // the end.
    OSSetEnvironmentVariable("a", "one");
    OSSetEnvironmentInt("C", -7);
    // A line break kept as it is would split the entry over two lines of the file, so it is stored
    // as a space.
    OSSetEnvironmentVariable("D", "line\nbreak");
    EXPECT_EQ(data.readFile("vadav.ini"), "# kept\nA=one\nB=2\nC=-7\nD=line break\n");
    EXPECT_EQ(OSGetEnvironmentLong("c"), -7);

    // Room for three characters and the NUL: "one" just fits, while "longer" comes back as "lon",
    // still reported as found.
    char small[4];
    EXPECT_TRUE(OSGetEnvironmentString("A", small, sizeof small));
    EXPECT_STREQ(small, "one");
    OSSetEnvironmentVariable("A", "longer");
    EXPECT_TRUE(OSGetEnvironmentString("A", small, sizeof small));
    EXPECT_STREQ(small, "lon") << "cut to the buffer, NUL-terminated";

    // Bad arguments change nothing and do not crash.
    OSSetEnvironmentVariable(nullptr, "x");
    // Neither name could be read back: E=F set to x would give the line E=F=x, which is key E with
    // the value F=x.
    OSSetEnvironmentVariable("", "x");
    OSSetEnvironmentVariable("E=F", "x");
    EXPECT_FALSE(OSGetEnvironmentString(nullptr, small, sizeof small));
    EXPECT_TRUE(OSGetEnvironmentString("A", nullptr, 0)) << "a null buffer only asks whether the key exists";
    EXPECT_EQ(data.readFile("vadav.ini"), "# kept\nA=longer\nB=2\nC=-7\nD=line break\n");
}

// Reads take a kept copy; every way of editing the file from outside is
// seen by the first read after the next check (once per request).
TEST(CoreEnv, IniSeesOutsideEdits) {
    TempDataDir data;
    const std::string ini = data.path() + "/vadav.ini";
    // Read while there is no file, so the first step starts from a kept copy without the key; this
    // is the 0 that the variable before starts with.
    EXPECT_EQ(OSGetEnvironmentLong("X"), 0);
    auto writeInPlace = [&](const char* text) {  // same inode, truncated and rewritten
        // Mode r+ writes over the old bytes from the start and leaves the length alone, so the
        // text must be as long as what it replaces: X=43 and its newline cover the five bytes of
        // X=42.
        FILE* f = std::fopen(ini.c_str(), "r+");
        ASSERT_NE(f, nullptr);
        std::fputs(text, f);
        std::fclose(f);
    };
    auto replace = [&](const char* text) {  // a new file renamed over it
        ASSERT_TRUE(data.writeFile("vadav.ini.new", text));
        ASSERT_EQ(std::rename((ini + ".new").c_str(), ini.c_str()), 0);
    };
    // The order matters, as each step edits the file the one before left behind. The fourth writes
    // into the file that the rename brought in, which only works on a copy that follows the new
    // file.
    const struct {
        const char* how;
        std::function<void()> edit;
        long x;
    } steps[] = {
        {"made", [&] { ASSERT_TRUE(data.writeFile("vadav.ini", "X=42\n")); }, 42},
        {"written in place, same size", [&] { writeInPlace("X=43\n"); }, 43},
        {"replaced", [&] { replace("X=44\n"); }, 44},
        {"written in place after the replacement", [&] { writeInPlace("X=45\n"); }, 45},
        {"removed", [&] { ASSERT_EQ(std::remove(ini.c_str()), 0); }, 0},
        {"made again", [&] { ASSERT_TRUE(data.writeFile("vadav.ini", "X=46\n")); }, 46},
    };
    long before = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.how);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(OSGetEnvironmentLong("Y"), 0);  // reads in between
        step.edit();
        EXPECT_EQ(OSGetEnvironmentLong("X"), before) << "the kept copy until the check";
        VadavIniCheck();
        EXPECT_EQ(OSGetEnvironmentLong("X"), step.x);
        before = step.x;
    }
}

// The check is taken up by the next lookup, on whatever thread it is made
// (the filter's work may run on another request's thread); checks with no
// lookup between them (static files' requests) lose no edit.
TEST(CoreEnv, IniCheckTakenUpByTheNextLookupOnAnyThread) {
    // Each lookup runs on a new thread, so a check remembered only by the thread that made it
    // would never reach the reader.
    TempDataDir data;
    // The literal is broken after \x9F because the e that follows is a hex digit and would be read
    // as part of the escape.
    ASSERT_TRUE(data.writeFile("vadav.ini", "Gr\xC3\xBC\xC3\x9F" "e=\xE2\x82\xAC 1\n"));
    auto lookUpElsewhere = [] {
        char value[MAXENVVALUE] = {};
        std::thread([&] { OSGetEnvironmentString("Gr\xC3\xBC\xC3\x9F" "e", value, sizeof value); }).join();
        return std::string(value);
    };
    EXPECT_EQ(lookUpElsewhere(), "\xE2\x82\xAC 1");
    VadavIniCheck();
    // Written while the check above is still waiting for a lookup. The two checks that follow,
    // also without a lookup between them, must not make the library take this edit for one already
    // seen.
    ASSERT_TRUE(data.writeFile("vadav.ini", "Gr\xC3\xBC\xC3\x9F" "e=\xE6\x9D\xB1\xE4\xBA\xAC 2\n"));
    VadavIniCheck();
    VadavIniCheck();
    EXPECT_EQ(lookUpElsewhere(), "\xE6\x9D\xB1\xE4\xBA\xAC 2");
    ASSERT_TRUE(data.writeFile("vadav.ini", "Gr\xC3\xBC\xC3\x9F" "e=\xF0\x9F\x98\x80 3\n"));
    EXPECT_EQ(lookUpElsewhere(), "\xE6\x9D\xB1\xE4\xBA\xAC 2") << "the kept copy until the next check";
    VadavIniCheck();
    EXPECT_EQ(lookUpElsewhere(), "\xF0\x9F\x98\x80 3");
}

TEST(CoreEnv, LogLineCarriesStatusText) {
    TempDataDir data;
    LogCapture log;
    AddInLogMessageText("Korbane Tolvo: Document %s could not be read", ERR_ITEM_NOT_FOUND, "ABC");
    AddInLogMessageText("plain %d", NOERROR, 5);
    // The text is looked up without the high bits: 0xC000 joined to ERR_MEMORY gives the same
    // words as ERR_MEMORY alone.
    AddInLogMessageText("flags in the high bits %d", static_cast<STATUS>(0xC000 | ERR_MEMORY), 1);
    AddInLogMessageText("unknown", 9999);
    AddInLogMessageText(nullptr, ERR_NOACCESS);
    std::vector<std::string> expected = {
        "Korbane Tolvo: Document ABC could not be read: Note item not found",
        "plain 5",
        "flags in the high bits 1: Insufficient memory",
        "unknown: Unknown error (status 9999)",
        "You are not authorized to perform that operation",
    };
    EXPECT_EQ(log.lines(), expected);
    std::string file = data.readFile("log.txt");
    EXPECT_NE(file.find("  plain 5\n"), std::string::npos) << file;
    // Each file line begins with a timestamp "MM/DD/YYYY HH:MM:SS AM".
    ASSERT_GE(file.size(), 22u);
    // In the timestamp the slashes stand at 2 and 5, the year fills 6 to 9 and the hour 11 and 12,
    // which puts the first colon at 13. The size check before keeps these indexes inside the text.
    EXPECT_EQ(file[2], '/');
    EXPECT_EQ(file[5], '/');
    EXPECT_EQ(file[13], ':');
}

TEST(CoreEnv, LoadStringGivesFixedTexts) {
    char buf[80];
    EXPECT_EQ(OSLoadString(NULLHANDLE, ERR_ITEM_NOT_FOUND, buf, sizeof buf), strlen("Note item not found"));
    EXPECT_STREQ(buf, "Note item not found");
    // An unknown status gives an empty string here, unlike in the log, where the same 9999 is
    // written out as an unknown error.
    EXPECT_EQ(OSLoadString(NULLHANDLE, 9999, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    char tiny[5];
    // Five bytes hold four characters and the NUL, and the length returned leaves the NUL out.
    EXPECT_EQ(OSLoadString(NULLHANDLE, ERR_MEMORY, tiny, sizeof tiny), 4);
    EXPECT_STREQ(tiny, "Insu");
    EXPECT_EQ(OSLoadString(NULLHANDLE, ERR_MEMORY, nullptr, 10), 0);
}

TEST(CoreEnv, TerminationFlag) {
    EXPECT_FALSE(AddInShouldTerminate());
    VadavRequestTermination(TRUE);
    EXPECT_TRUE(AddInShouldTerminate());
    EXPECT_TRUE(AddInIdle());
    // The flag outlives the test, so it is put back; otherwise later callers in this process would
    // be told to stop.
    VadavRequestTermination(FALSE);
    EXPECT_FALSE(AddInIdle());
    AddInIdleDelay(1);
}

TEST(CoreEnv, AfterTermNothingIsReadOrWritten) {
    std::string dir;
    {
        TempDataDir data;
        dir = data.path();
        ASSERT_TRUE(data.writeFile("vadav.ini", "K=1\n"));
        EXPECT_EQ(OSGetEnvironmentLong("K"), 1);
    }
    // The value 1 was read just before the directory went away, so a 0 here means the kept copy
    // went with it.
    EXPECT_EQ(OSGetEnvironmentLong("K"), 0);
    OSSetEnvironmentVariable("K", "2");
    LogCapture log;
    AddInLogMessageText("after term", 0);
    // The capture gets the line even though there is no data directory to hold a log file.
    EXPECT_TRUE(log.contains("after term"));
}

}  // namespace
