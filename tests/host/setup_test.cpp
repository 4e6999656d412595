// First start of a data directory: samples laid out, the administrator
// created with a given or generated (printed once) password, nothing redone.
#include "host_setup.h"
#include "temp_data.h"

#include <vadav/names.h>

#include <gtest/gtest.h>

#include <sstream>

using tolvo::host::HostSettings;
using tolvo::host::PrepareDataDirectory;

namespace {

class SetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings_.dataDirectory = data_.path();
        settings_.samplesDirectory = TOLVO_SOURCE_DIR "/samples";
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
    EXPECT_FALSE(log_.contains(password));  // printed to the console only
    EXPECT_EQ(data_.readFile("names.nsf").find(password), std::string::npos);  // stored hashed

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

}  // namespace
