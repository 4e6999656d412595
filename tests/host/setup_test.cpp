// First start of a data directory: samples laid out, the administrator
// created with a given or generated (printed once) password, nothing redone.
#include "host_setup.h"
#include "temp_data.h"

#include <vadav/database.h>
#include <vadav/env.h>
#include <vadav/design.h>
#include <vadav/memory.h>
#include <vadav/names.h>
#include <vadav/view.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include "paths.h"

using tolvo::host::HostSettings;
using tolvo::host::PrepareDataDirectory;

namespace {

class SetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings_.dataDirectory = data_.path();
        settings_.samplesDirectory = tolvo::test::SourceDir() + "/samples";
        unsetenv("TOLVO_ADMIN_PASSWORD");
    }
    void TearDown() override { unsetenv("TOLVO_ADMIN_PASSWORD"); }

    static bool LogsIn(const char* user, const std::string& password) {
        char name[MAXUSERNAME] = {};
        return VadavAuthenticateUser(user, password.c_str(), name, sizeof name) == NOERROR &&
               std::string(name) == "Administrator";
    }

    tolvo::test::TempDataDir data_;
    tolvo::test::LogCapture log_;
    HostSettings settings_;
};

TEST_F(SetupTest, GeneratedPasswordIsPrintedOnceAndWorks) {
    std::ostringstream out;
    std::string error;
    ASSERT_TRUE(PrepareDataDirectory(settings_, out, &error)) << error;
    EXPECT_NE(data_.readFile("vadav.ini").find("KorbaneTolvoAPI=1"), std::string::npos);
    EXPECT_NE(data_.readFile("html/index.html").find("Korbane Tolvo"), std::string::npos);

    const std::string marker = "shown only this once: ";
    size_t at = out.str().find(marker);
    ASSERT_NE(at, std::string::npos) << out.str();
    std::string password = out.str().substr(at + marker.size(), 20);
    EXPECT_TRUE(LogsIn("admin", password));
    EXPECT_TRUE(LogsIn("Administrator", password));
    EXPECT_FALSE(LogsIn("admin", password + "x"));
    EXPECT_FALSE(LogsIn("admin", ""));
    EXPECT_FALSE(log_.contains(password));                                     // printed to the console only
    EXPECT_EQ(data_.readFile("names.nsf").find(password), std::string::npos);  // stored hashed
    // Only the owner may read what was laid out (names.nsf holds the hashes).
    for (const char* file :
         {"names.nsf", "vadav.ini", "demo.nsf", "tolvoconfig.nsf", "html/index.html", "html", "tmp"}) {
        struct stat st {};
        ASSERT_EQ(stat(data_.file(file).c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_mode & 0777, S_ISDIR(st.st_mode) ? 0700u : 0600u) << file;
    }

    // Temporary files go to the data directory's own folder, not the shared /tmp/.
    char temp[MAXENVVALUE] = {};
    ASSERT_TRUE(OSGetEnvironmentString("$RavikTempDirectory", temp, sizeof temp));
    EXPECT_EQ(std::filesystem::path(temp), std::filesystem::absolute(data_.file("tmp")));
    EXPECT_NE(data_.readFile("vadav.ini").find("$RavikTempDirectory=" + std::string(temp)), std::string::npos);

    // A second start changes nothing and prints nothing.
    std::ostringstream again;
    ASSERT_TRUE(PrepareDataDirectory(settings_, again, &error)) << error;
    EXPECT_EQ(again.str(), "");
    EXPECT_TRUE(LogsIn("admin", password));
}

TEST_F(SetupTest, PasswordFromTheEnvironmentAndFilesKept) {
    setenv("TOLVO_ADMIN_PASSWORD", "chosen pass", 1);
    data_.writeFile("html/index.html", "mine");
    std::ostringstream out;
    std::string error;
    ASSERT_TRUE(PrepareDataDirectory(settings_, out, &error)) << error;
    EXPECT_EQ(out.str().find("chosen pass"), std::string::npos);
    EXPECT_TRUE(LogsIn("admin", "chosen pass"));
    EXPECT_EQ(data_.readFile("html/index.html"), "mine");
    EXPECT_FALSE(data_.readFile("vadav.ini").empty());
}

// The sample databases are built (the rich-text one by the filter library),
// the contacts readable through their view in category order, both enabled
// in the configuration, and not rebuilt on the next start.
TEST_F(SetupTest, SampleDatabaseThroughItsViewAndEnabled) {
    setenv("TOLVO_ADMIN_PASSWORD", "pw", 1);
    std::ostringstream out;
    std::string error;
    ASSERT_TRUE(PrepareDataDirectory(settings_, out, &error)) << error;
    EXPECT_TRUE(log_.contains("Created the sample database demo.nsf"));
    EXPECT_TRUE(log_.contains("Created the sample database richtext.nsf"));
    EXPECT_TRUE(log_.contains("enabling 2 database(s)"));

    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("demo.nsf", &db), NOERROR);
    NOTEID viewId = 0;
    ASSERT_EQ(NIFFindDesignNote(db, "contacts", NOTE_CLASS_VIEW, &viewId), NOERROR);
    HCOLLECTION coll = NULLHANDLE;
    ASSERT_EQ(NIFOpenCollection(db, db, viewId, 0, NULLHANDLE, &coll, nullptr, nullptr, nullptr, nullptr),
              NOERROR);
    COLLECTIONPOSITION pos{};
    DHANDLE buffer = NULLHANDLE;
    DWORD count = 0;
    WORD signal = 0;
    ASSERT_EQ(NIFReadEntries(coll, &pos, NAVIGATE_NEXT, 1, NAVIGATE_NEXT, 0xFFFFFFFF, READ_MASK_NOTEID,
                             &buffer, nullptr, nullptr, &count, &signal),
              NOERROR);
    EXPECT_EQ(count, 9u);  // three companies, each a category with two contacts
    if (buffer) {
        const NOTEID* ids = static_cast<const NOTEID*>(OSLockObject(buffer));
        ASSERT_NE(ids, nullptr);
        EXPECT_NE(ids[0] & NOTEID_CATEGORY, 0u);
        EXPECT_EQ(ids[1] & NOTEID_CATEGORY, 0u);
        OSUnlockObject(buffer);
        OSMemFree(buffer);
    }
    NIFCloseCollection(coll);
    NSFDbClose(db);

    std::ostringstream again;
    ASSERT_TRUE(PrepareDataDirectory(settings_, again, &error)) << error;
    EXPECT_EQ(again.str(), "");
}

}  // namespace
