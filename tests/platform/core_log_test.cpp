// The server log file: private to its owner, whole lines from many threads at
// once, rotation by size keeping three older files, and a switch of data
// directory taking the log along.
#include "temp_data.h"

#include <vadav/env.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using tolvo::test::LogCapture;
using tolvo::test::TempDataDir;

namespace {

// The text of each line of a log file, without its timestamp.
std::vector<std::string> Texts(const std::string& file) {
    std::vector<std::string> out;
    std::istringstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        size_t at = line.find("  ");
        out.push_back(at == std::string::npos ? "<" + line + ">" : line.substr(at + 2));
    }
    return out;
}

TEST(CoreLog, LinesFromManyThreadsStayWholeInAPrivateFile) {
    TempDataDir data;
    LogCapture log;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 300; ++i) AddInLogMessageText("thread %d line %d %s", 0, t, i, "payload");
        });
    for (auto& th : threads) th.join();
    std::set<std::string> seen;
    for (const auto& text : Texts(data.readFile("log.txt"))) {
        EXPECT_TRUE(seen.insert(text).second) << text;
        EXPECT_EQ(text.rfind("thread ", 0), 0u) << text;
        EXPECT_EQ(text.substr(text.size() - 8), " payload") << text;
    }
    EXPECT_EQ(seen.size(), 2400u);
    struct stat st {};
    ASSERT_EQ(stat(data.file("log.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(CoreLog, RotatesBySizeKeepingThreeOlderFiles) {
    TempDataDir data;
    ASSERT_TRUE(data.writeFile("vadav.ini", "TolvoLogMaxSize=1000\n"));
    LogCapture log;
    // Each line is about 60 bytes: 200 of them fill a dozen files of 1000.
    for (int i = 0; i < 200; ++i) AddInLogMessageText("rotation line %03d .........................", 0, i);
    std::vector<std::string> kept;  // oldest first
    for (const char* name : {"log.3.txt", "log.2.txt", "log.1.txt", "log.txt"}) {
        std::string file = data.readFile(name);
        EXPECT_FALSE(file.empty()) << name;
        EXPECT_LE(file.size(), 1000u + 70u) << name;  // at most one line past the limit
        for (auto& text : Texts(file)) kept.push_back(text);
    }
    EXPECT_EQ(data.readFile("log.4.txt"), "");
    // The kept lines are the newest ones, in order, none lost between files.
    ASSERT_FALSE(kept.empty());
    int first = std::stoi(kept.front().substr(14, 3));
    for (size_t i = 0; i < kept.size(); ++i) {
        char expected[32];
        snprintf(expected, sizeof expected, "rotation line %03d", first + int(i));
        EXPECT_EQ(kept[i].substr(0, 17), expected);
    }
    EXPECT_EQ(first + int(kept.size()), 200);
    EXPECT_GT(kept.size(), 40u);
}

TEST(CoreLog, FollowsTheDataDirectory) {
    TempDataDir first;
    LogCapture log;
    AddInLogMessageText("into the first", 0);
    {
        TempDataDir second;
        AddInLogMessageText("into the second", 0);
        EXPECT_EQ(Texts(second.readFile("log.txt")), std::vector<std::string>{"into the second"});
    }
    ASSERT_EQ(VadavInit(first.path().c_str()), NOERROR);
    AddInLogMessageText("back in the first", 0);
    EXPECT_EQ(Texts(first.readFile("log.txt")),
              (std::vector<std::string>{"into the first", "back in the first"}));
}

TEST(CoreLog, BufferedLinesWaitAndKeepTheirOrder) {
    TempDataDir data;
    LogCapture log;
    VadavLogBuffered("GET /Grüße € %d", 1);
    VadavLogBuffered("GET /東京 😀 %d", 2);
    EXPECT_EQ(data.readFile("log.txt"), "");
    EXPECT_TRUE(log.contains("GET /東京 😀 2"));  // the hook has them at once
    AddInLogMessageText("a line that does not wait", 0);
    VadavLogBuffered("GET /%s", "after");
    EXPECT_EQ(Texts(data.readFile("log.txt")),
              (std::vector<std::string>{"GET /Grüße € 1", "GET /東京 😀 2", "a line that does not wait"}));
    VadavLogFlush();
    EXPECT_EQ(Texts(data.readFile("log.txt")).back(), "GET /after");
}

}  // namespace
