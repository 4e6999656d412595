// Paths confined to a folder of the data directory: what is taken, what is
// refused, and that a refusal creates nothing outside.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/status.h"
#include "session/outpaths.h"
#include "temp_data.h"

namespace tolvo::test {
namespace {

TEST(ConfinedPath, InsideTheFolderOnly) {
    TempDataDir data;
    std::string outside = data.path() + "-outside";
    std::filesystem::create_directory(outside);
    std::filesystem::create_directories(data.file("export"));
    ASSERT_EQ(symlink(outside.c_str(), data.file("export/out").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/f").c_str(), data.file("export/link.gif").c_str()), 0);

    char path[512];
    ASSERT_EQ(ConfinedPath(EXPORT_FOLDER, "a.gif", path, sizeof path), kOK);
    EXPECT_EQ(std::filesystem::path(path).filename(), "a.gif");
    EXPECT_EQ(std::filesystem::weakly_canonical(path).parent_path(),
              std::filesystem::canonical(data.file("export")));
    // Folders on the way are made for a file about to be written only.
    ASSERT_EQ(ConfinedPath(EXPORT_FOLDER, "sub/deeper/b.png", path, sizeof path), kOK);
    EXPECT_FALSE(std::filesystem::exists(data.file("export/sub")));
    ASSERT_EQ(ConfinedPath(EXPORT_FOLDER, "sub/deeper/b.png", path, sizeof path, true), kOK);
    EXPECT_TRUE(std::filesystem::is_directory(data.file("export/sub/deeper")));

    ASSERT_EQ(ConfinedPath(EXPORT_FOLDER, "1/2/3/4/5/6/7/8/Grüße.gif", path, sizeof path), kOK);
    for (const char* refused : {"", "/etc/passwd", "../x.gif", "a/../../x", "..", "a\\b.gif", "out/x.gif",
                                "out/new/x.gif", "link.gif", "sub/", "a\r\nb.gif", "a\x7F.gif", "東京\t.gif",
                                "n/1/2/3/4/5/6/7/8/x.gif"}) {
        EXPECT_EQ(ConfinedPath(EXPORT_FOLDER, refused, path, sizeof path), kBadPath) << refused;
        EXPECT_STREQ(path, "") << refused;
    }
    EXPECT_FALSE(std::filesystem::exists(outside + "/new"));
    EXPECT_FALSE(std::filesystem::exists(data.file("export/n")));  // a refused chain is not begun
    EXPECT_EQ(ConfinedPath(EXPORT_FOLDER, nullptr, path, sizeof path), kBadPath);
    char small[8];
    EXPECT_EQ(ConfinedPath(EXPORT_FOLDER, "a.gif", small, sizeof small), kBadPath);
    std::filesystem::remove_all(outside);
}

// A name to read from the import folder (a pathname a chunk call was given,
// markup and all) creates nothing, not even the import folder.
TEST(ConfinedPath, ReadingCreatesNoFolder) {
    TempDataDir data;
    char path[512];
    ASSERT_EQ(ConfinedPath(IMPORT_FOLDER, "<b>x</b>", path, sizeof path), kOK);
    EXPECT_EQ(std::string(path), std::filesystem::canonical(data.path()).string() + "/import/<b>x</b>");
    EXPECT_FALSE(std::filesystem::exists(data.file("import")));
    std::filesystem::create_directory(data.file("import"));
    ASSERT_EQ(ConfinedPath(IMPORT_FOLDER, "a/b/c.html", path, sizeof path), kOK);
    EXPECT_TRUE(std::filesystem::is_empty(data.file("import")));
}

}  // namespace
}  // namespace tolvo::test
