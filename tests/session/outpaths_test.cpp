// The output path check: paths resolve only inside the temporary directory
// and the folders vadav.ini names; climbing, absolute paths elsewhere and
// symlinks out are refused, and files are created only anew.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <vadav/env.h>

#include "session/outpaths.h"
#include "session/session.h"
#include "temp_data.h"

namespace tolvo::test {
namespace {

namespace fs = std::filesystem;

class OutputPaths : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(data.file("tmp"));
        fs::create_directories(data.file("html/images"));
        fs::create_directories(data.file("outside"));
        OSSetEnvironmentVariable("$RavikTempDirectory", data.file("tmp").c_str());
        session = std::make_unique<LSXLsiSession>();
        ASSERT_EQ(session->Start(), 0);
    }
    TempDataDir data;
    LogCapture log;
    std::unique_ptr<LSXLsiSession> session;
};

TEST_F(OutputPaths, OnlyTheOutputFolders) {
    fs::create_symlink(data.file("outside"), data.file("tmp/out"));
    fs::create_symlink(data.file("tmp"), data.file("outside/back"));
    struct Case {
        std::string path;
        bool allowed;
    };
    const Case cases[] = {
        {data.file("tmp"), true},
        {data.file("tmp/page.html"), true},
        {data.file("tmp/new/deeper/page.html"), true},
        {data.file("tmp/./page.html"), true},
        {data.file("outside/back/page.html"), true},  // a link that leads in
        {data.file("tmp/../outside/page.html"), false},
        {data.file("tmp/.."), false},
        {data.file("tmp/out/page.html"), false},  // a link that leads out
        {data.file("outside/page.html"), false},
        {data.file("html/images/a.gif"), false},  // not named in vadav.ini yet
        {"/etc/passwd", false},
        {"relative/page.html", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ConfineOutputPath(c.path.c_str(), nullptr, 0) == 0, c.allowed) << c.path;
    EXPECT_NE(ConfineOutputPath(nullptr, nullptr, 0), 0);

    OSSetEnvironmentVariable(OUTPUT_DIRECTORIES_SETTING, ("html ; " + data.file("outside")).c_str());
    EXPECT_EQ(ConfineOutputPath(data.file("html/images/a.gif").c_str(), nullptr, 0), 0);
    EXPECT_EQ(ConfineOutputPath(data.file("outside/page.html").c_str(), nullptr, 0), 0);
    EXPECT_NE(ConfineOutputPath(data.file("htmlx/a.gif").c_str(), nullptr, 0), 0);
    char resolved[8];
    EXPECT_NE(ConfineOutputPath(data.file("tmp/page.html").c_str(), resolved, sizeof resolved),
              0);  // too long
    OSSetEnvironmentVariable(OUTPUT_DIRECTORIES_SETTING, "");
}

TEST_F(OutputPaths, FilesAreCreatedAnew) {
    STATUS status = 0;
    FILE* file = CreateConfinedFile(data.file("tmp/a.html").c_str(), &status);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(status, 0);
    fputs("x", file);
    fclose(file);
    EXPECT_EQ(CreateConfinedFile(data.file("tmp/a.html").c_str(), &status), nullptr);  // exists
    EXPECT_NE(status, 0);
    fs::create_symlink(data.file("outside/target"), data.file("tmp/link.html"));
    EXPECT_EQ(CreateConfinedFile(data.file("tmp/link.html").c_str(), &status), nullptr);
    EXPECT_FALSE(fs::exists(data.file("outside/target")));
    EXPECT_EQ(CreateConfinedFile(data.file("outside/b.html").c_str(), &status), nullptr);
    EXPECT_FALSE(fs::exists(data.file("outside/b.html")));
    std::ifstream in(data.file("tmp/a.html"));
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "x");
    EXPECT_EQ(fs::status(data.file("tmp/a.html")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace tolvo::test
