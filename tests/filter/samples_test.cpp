// The first start of a data directory with the real filter: the rich-text
// sample database is laid out before the configuration, so the discovery
// document lists it and a memo's rich-text items name its Body.
#include "child_process.h"
#include "host_setup.h"
#include "temp_data.h"

#include <vadav/database.h>
#include <vadav/item.h>
#include <vadav/note.h>
#include <vadav/search.h>

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string Request(const std::string& dataDir, const std::string& path) {
    tolvo::test::ChildProcess req({TOLVO_REQ_EXE, "--data", dataDir, "--filter", TOLVO_FILTER_LIBRARY, "-u",
                                   "admin:sample pw", "GET", path});
    if (!req.started()) return "";
    std::string text = req.Read();
    req.Wait();
    return text;
}

TEST(RichTextSample, ListedAndItsBodyNamed) {
    tolvo::test::TempDataDir data;
    tolvo::test::LogCapture log;
    setenv("TOLVO_ADMIN_PASSWORD", "sample pw", 1);
    tolvo::host::HostSettings settings;
    settings.dataDirectory = data.path();
    settings.samplesDirectory = TOLVO_SOURCE_DIR "/samples";
    settings.filterPath = TOLVO_FILTER_LIBRARY;
    std::ostringstream out;
    std::string error;
    ASSERT_TRUE(tolvo::host::PrepareDataDirectory(settings, out, &error)) << error;
    unsetenv("TOLVO_ADMIN_PASSWORD");
    ASSERT_TRUE(log.contains("Created the sample database richtext.nsf"));

    std::string discovery = Request(data.path(), "/api/tolvo");
    EXPECT_NE(discovery.find("HTTP/1.1 200"), std::string::npos) << discovery;
    EXPECT_NE(discovery.find("richtext.nsf"), std::string::npos) << discovery;
    EXPECT_NE(discovery.find("Korbane Tolvo Rich Text"), std::string::npos);

    // A memo's UNID.
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("richtext.nsf", &db), NOERROR);
    std::vector<ORIGINATORID> found;
    auto collect = [](void* param, SEARCH_MATCH* match, void*) -> STATUS {
        static_cast<std::vector<ORIGINATORID>*>(param)->push_back(match->OriginatorID);
        return 0;
    };
    ASSERT_EQ(NSFSearch(db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, collect, &found, nullptr),
              NOERROR);
    NSFDbClose(db);
    ASSERT_GE(found.size(), 5u);
    char unid[33];
    std::snprintf(unid, sizeof unid, "%08X%08X%08X%08X", found[0].File.Innards[1], found[0].File.Innards[0],
                  found[0].Note.Innards[1], found[0].Note.Innards[0]);
    std::string items =
        Request(data.path(), std::string("/richtext.nsf/api/tolvo/documents/") + unid + "/rtitems");
    EXPECT_NE(items.find("HTTP/1.1 200"), std::string::npos) << items;
    EXPECT_NE(items.find("Body"), std::string::npos) << items;
}

}  // namespace
