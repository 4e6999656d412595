// Data and program directories, network paths and the server's name.
#include <vadav/env.h>
#include <vadav/paths.h>

#include "temp_data.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tolvo::test::TempDataDir;

TEST(CorePaths, Directories) {
    TempDataDir data;
    char path[MAXPATH];
    WORD n = OSGetDataDirectory(path);
    EXPECT_EQ(std::string(path, n), data.path());
    EXPECT_EQ(OSGetDataDirectory(nullptr), 0);
    n = OSGetExecutableDirectory(path);
    ASSERT_GT(n, 0);
    EXPECT_EQ(path[0], '/');
    EXPECT_NE(path[n - 1], '/');
    // Directories are created and kept absolute and without trailing '/'.
    ASSERT_EQ(VadavInit((data.path() + "/./sub//").c_str()), NOERROR);
    EXPECT_EQ(std::string(path, OSGetDataDirectory(path)), data.path() + "/sub");
    ASSERT_EQ(VadavInit(data.path().c_str()), NOERROR);
    // A data directory too long for MAXPATH is refused; the old one stays.
    EXPECT_EQ(VadavInit(std::string(300, 'x').c_str()), ERR_BAD_PATH);
    EXPECT_EQ(std::string(path, OSGetDataDirectory(path)), data.path());
}

TEST(CorePaths, NetworkPaths) {
    struct Case {
        const char* server;
        const char* file;
        const char* path;
    } cases[] = {
        {"CN=Srv/O=Org", "sales/orders.nsf", "CN=Srv/O=Org!!sales/orders.nsf"},
        {"", "names.nsf", "names.nsf"},
        {nullptr, "names.nsf", "names.nsf"},
        {"Srv", "", "Srv!!"},
    };
    for (const auto& c : cases) {
        char path[MAXPATH];
        ASSERT_EQ(OSPathNetConstruct(nullptr, c.server, c.file, path), NOERROR);
        EXPECT_STREQ(path, c.path);
        char port[MAXPATH] = "x", server[MAXPATH] = "x", file[MAXPATH] = "x";
        ASSERT_EQ(OSPathNetParse(path, port, server, file), NOERROR);
        EXPECT_STREQ(port, "");
        EXPECT_STREQ(server, c.server ? c.server : "");
        EXPECT_STREQ(file, c.file);
    }
    char path[MAXPATH];
    std::string longName(200, 'a');
    EXPECT_EQ(OSPathNetConstruct(nullptr, longName.c_str(), longName.c_str(), path), ERR_BAD_PATH);
    EXPECT_STREQ(path, "");
    EXPECT_EQ(OSPathNetConstruct(nullptr, "s", nullptr, path), ERR_BAD_PARAM);
    EXPECT_EQ(OSPathNetParse(nullptr, nullptr, nullptr, path), ERR_BAD_PARAM);
    std::string tooLong = std::string(300, 'b') + "!!f";
    EXPECT_EQ(OSPathNetParse(tooLong.c_str(), nullptr, path, nullptr), ERR_BAD_PATH);
    EXPECT_EQ(OSPathNetParse("a!!b!!c", nullptr, nullptr, path), NOERROR);
    EXPECT_STREQ(path, "b!!c");
}

TEST(CorePaths, ServerName) {
    TempDataDir data;
    char name[256];
    ASSERT_EQ(SECKFMGetUserName(name), NOERROR);
    EXPECT_STREQ(name, SERVER_DEFAULT_NAME);
    OSSetEnvironmentVariable("ServerName", "CN=Korbane/O=Test");
    ASSERT_EQ(SECKFMGetUserName(name), NOERROR);
    EXPECT_STREQ(name, "CN=Korbane/O=Test");
    EXPECT_EQ(SECKFMGetUserName(nullptr), ERR_BAD_PARAM);
}

}  // namespace
