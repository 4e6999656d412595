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
#include "paths.h"

namespace {

std::string Request(const std::string& dataDir, const std::string& path, const std::string& header = "") {
    std::vector<std::string> args = {tolvo::test::ReqExe(), "--data", dataDir, "--filter", tolvo::test::FilterLibrary(),
                                     "-u", "admin:sample pw"};
    if (!header.empty()) {
        args.push_back("-H");
        args.push_back(header);
    }
    args.push_back("GET");
    args.push_back(path);
    tolvo::test::ChildProcess req(args);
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
    settings.samplesDirectory = tolvo::test::SourceDir() + "/samples";
    settings.filterPath = tolvo::test::FilterLibrary();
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

    // Every memo's Body over REST as HTML and XHTML: together they show the
    // tables, the layer and the layout region, and every page passes the
    // HTML checker. The pages are written in UTF-8 (the default character set
    // is ISO-8859-1, which HTML5 pages may not declare).
    {
        FILE* ini = std::fopen(data.file("vadav.ini").c_str(), "ab");
        ASSERT_NE(ini, nullptr);
        std::fputs("KorbaneCharset=utf-8\n", ini);
        std::fclose(ini);
    }
    const std::string pages = data.file("pages");
    ASSERT_EQ(system(("mkdir -p '" + pages + "'").c_str()), 0);
    std::string all;
    int n = 0;
    for (const ORIGINATORID& oid : found) {
        std::snprintf(unid, sizeof unid, "%08X%08X%08X%08X", oid.File.Innards[1], oid.File.Innards[0],
                      oid.Note.Innards[1], oid.Note.Innards[0]);
        for (const char* format : {"html", "xhtml"}) {
            std::string answer = Request(data.path(),
                                         std::string("/richtext.nsf/api/tolvo/documents/") + unid +
                                             "/rtitems/Body?format=" + format,
                                         "X-Tolvo-Properties: TabbedTablesInCSS=Yes");
            ASSERT_NE(answer.find("HTTP/1.1 200"), std::string::npos) << answer.substr(0, 400);
            const size_t body = answer.find("\r\n\r\n");
            ASSERT_NE(body, std::string::npos);
            std::string page = answer.substr(body + 4);
            page = page.substr(0, page.find("</html>") + 7);  // the request tool's log lines follow
            all += page;
            FILE* f = std::fopen((pages + "/page" + std::to_string(n++) + ".html").c_str(), "wb");
            ASSERT_NE(f, nullptr);
            std::fwrite(page.data(), 1, page.size(), f);
            std::fclose(f);
        }
    }
    for (const char* mark : {"colspan='2'", "<colgroup>", "RTTabUL", "position: absolute;", "class=\"RTLayout\""})
        EXPECT_NE(all.find(mark), std::string::npos) << mark;
    const std::string check = "bash '" + tolvo::test::SourceDir() + "/scripts/check-html.sh' '" + pages + "'";
    EXPECT_EQ(system(check.c_str()), 0) << "the HTML checker found errors in " << pages;
}

}  // namespace
