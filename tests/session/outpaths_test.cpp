// The output path check: paths resolve only inside the temporary directory
// and the folders vadav.ini names; climbing, absolute paths elsewhere and
// symlinks out are refused, and files are created only anew.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <vadav/env.h>

#include "session/outpaths.h"
#include "session/session.h"
#include "temp_data.h"

namespace tolvo::test {
namespace {

namespace fs = std::filesystem;

// Checks which paths and files the output functions accept, against a real directory tree that is
// rebuilt for each test. The tree has "tmp" as the temporary directory, "html/images" as a folder
// allowed later through a setting, and "outside" as the place nothing may reach unless a setting
// names it. ConfineOutputPath only judges a path, with 0 for allowed; CreateConfinedFile also
// opens the file and returns null on refusal. The tests then look at the disk itself, so a refusal
// that still left something behind is noticed.
class OutputPaths : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(data.file("tmp"));
        fs::create_directories(data.file("html/images"));
        fs::create_directories(data.file("outside"));
        // Points the temporary directory at the test's own tree before the session starts, so the
        // tests never depend on the machine's real one.
        OSSetEnvironmentVariable("$RavikTempDirectory", data.file("tmp").c_str());
        session = std::make_unique<LSXLsiSession>();
        // A fatal failure in SetUp keeps the test body from running without a started session.
        ASSERT_EQ(session->Start(), 0);
    }
    // Members are destroyed in reverse order: the session goes first, while its data directory
    // still exists.
    TempDataDir data;
    LogCapture log;
    std::unique_ptr<LSXLsiSession> session;
};

TEST_F(OutputPaths, OnlyTheOutputFolders) {
    // One link leads from the allowed folder out, the other from outside back in. Together they
    // show that the place a path really ends at decides, not the way it is spelled.
    fs::create_symlink(data.file("outside"), data.file("tmp/out"));
    fs::create_symlink(data.file("tmp"), data.file("outside/back"));
    struct Case {
        std::string path;
        bool allowed;
    };
    // Folders that do not exist yet, as in "tmp/new/deeper", are no reason to refuse. "tmp/.."
    // starts in the allowed folder but ends at its parent, so it is refused.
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
    // A null buffer of size 0 asks for the verdict alone, without the resolved path.
    for (const Case& c : cases)
        EXPECT_EQ(ConfineOutputPath(c.path.c_str(), nullptr, 0) == 0, c.allowed) << c.path;
    EXPECT_NE(ConfineOutputPath(nullptr, nullptr, 0), 0);

    // Entries are split at the semicolon, the blanks around it do not matter, and the relative
    // "html" is taken from the data directory. The change works at once, without a new session.
    OSSetEnvironmentVariable(OUTPUT_DIRECTORIES_SETTING, ("html ; " + data.file("outside")).c_str());
    EXPECT_EQ(ConfineOutputPath(data.file("html/images/a.gif").c_str(), nullptr, 0), 0);
    EXPECT_EQ(ConfineOutputPath(data.file("outside/page.html").c_str(), nullptr, 0), 0);
    // "htmlx" begins with the allowed name but is another folder, so comparing bare string
    // prefixes would wrongly let it in.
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
    // The link's target does not exist, so a plain open for writing would follow the link and
    // create the file in "outside".
    fs::create_symlink(data.file("outside/target"), data.file("tmp/link.html"));
    EXPECT_EQ(CreateConfinedFile(data.file("tmp/link.html").c_str(), &status), nullptr);
    EXPECT_FALSE(fs::exists(data.file("outside/target")));
    EXPECT_EQ(CreateConfinedFile(data.file("outside/b.html").c_str(), &status), nullptr);
    EXPECT_FALSE(fs::exists(data.file("outside/b.html")));
    // Reads the file again to show that the refused second creation did not empty it.
    std::ifstream in(data.file("tmp/a.html"));
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "x");
    EXPECT_EQ(fs::status(data.file("tmp/a.html")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}


// A file that cannot be opened reads as an empty string, so absence has to be tested with
// fs::exists.
std::string Read(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(OutputPaths, NothingIsWrittenThroughALinkOrIntoAForeignFile) {
    std::ofstream(data.file("outside/target")) << "kept";
    fs::create_directories(data.file("tmp/sub"));
    fs::create_symlink(data.file("outside/target"), data.file("tmp/link"));
    fs::create_symlink(data.file("outside/none"), data.file("tmp/dangling"));
    std::ofstream(data.file("tmp/twice")) << "kept";
    // The second name makes this a file with two links, where a write through one name would also
    // change what the other shows.
    fs::create_hard_link(data.file("tmp/twice"), data.file("tmp/sub/twice"));
    // No one reads from the pipe, and a plain blocking open for writing would wait for a reader
    // and hang the test.
    ASSERT_EQ(mkfifo(data.file("tmp/pipe").c_str(), 0600), 0);
    fs::create_directories(data.file("tmp/folder"));
    const char* names[] = {"link", "dangling", "twice", "pipe", "folder"};
    // Replace and append matter most here: creating anew already fails because each of the names
    // exists.
    for (int how : {kCreateNew, kCreateReplace, kCreateAppend})
        for (const char* name : names) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(how));
            STATUS status = 0;
            EXPECT_EQ(CreateConfinedFile(data.file(std::string("tmp/") + name).c_str(), &status, how), nullptr);
            EXPECT_NE(status, 0);
        }
    EXPECT_EQ(Read(data.file("outside/target")), "kept");
    EXPECT_FALSE(fs::exists(data.file("outside/none")));
    EXPECT_EQ(Read(data.file("tmp/twice")), "kept");
    EXPECT_TRUE(log.contains("Refused to write '" + data.file("tmp/dangling") + "'"));

    // A file of this user is replaced or appended to, and left 0600.
    std::ofstream(data.file("tmp/page.html")) << "old";
    // Starts from wider permissions, so the 0600 found afterwards must come from opening the
    // existing file, not from its creation.
    fs::permissions(data.file("tmp/page.html"), fs::perms(0644));
    // The order matters for the final check: append runs on "old" first, and the replace after it
    // has to leave just "new".
    for (int how : {kCreateAppend, kCreateReplace}) {
        FILE* file = CreateConfinedFile(data.file("tmp/page.html").c_str(), nullptr, how);
        ASSERT_NE(file, nullptr);
        fputs("new", file);
        fclose(file);
        EXPECT_EQ(fs::status(data.file("tmp/page.html")).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
    }
    EXPECT_EQ(Read(data.file("tmp/page.html")), "new");
}

TEST_F(OutputPaths, AFolderSwappedForALinkIsNeverFollowed) {
    // Another process swaps a folder on the way for a link out, again and
    // again, while files are written below it.
    const std::string folder = data.file("tmp/swap"), parked = data.file("tmp/parked");
    fs::create_directories(folder);
    std::atomic<bool> done{false};
    // Each round moves the folder away, puts a link to "outside" in its place, removes the link
    // and moves the folder back. A writer can thus meet the folder, nothing, or the link. The loop
    // tests done only between rounds, so the real folder is back at the end.
    std::thread swapper([&] {
        while (!done) {
            rename(folder.c_str(), parked.c_str());
            symlink(data.file("outside").c_str(), folder.c_str());
            unlink(folder.c_str());
            rename(parked.c_str(), folder.c_str());
        }
    });
    int written = 0;
    for (int i = 0; i < 2000; i++) {
        // Replace mode is needed because the same file is opened again and again; creating anew
        // would succeed just once. A null result is expected whenever the folder is missing or
        // swapped, so it is skipped, not failed.
        FILE* file = CreateConfinedFile((folder + "/f").c_str(), nullptr, kCreateReplace);
        if (!file) continue;
        written++;
        fclose(file);
    }
    done = true;
    // The thread uses local variables by reference and must have ended before they go away;
    // destroying a thread that was not joined would end the program.
    swapper.join();
    EXPECT_TRUE(fs::is_empty(data.file("outside")));
    // Without this check the test would also pass if every attempt had been refused.
    EXPECT_GT(written, 0);
}

}  // namespace
}  // namespace tolvo::test
