// The first start of a data directory with the real filter: the rich-text
// sample database is laid out before the configuration, so the discovery
// document lists it and a memo's rich-text items name its Body; the sample
// contacts' view exported in every format, accented names intact.
#include "kept_host.h"
#include "host_setup.h"
#include "temp_data.h"

#include <vadav/database.h>
#include <vadav/item.h>
#include <vadav/note.h>
#include <vadav/search.h>

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>
#include "paths.h"
#include "json_strict.h"
#include "page_checks.h"

namespace {

// Sends a GET without a body; header is one whole header line, or empty for none.
std::string Request(tolvo::test::KeptHost& host, const std::string& path, const std::string& header = "") {
    return host.Request("GET", path, "", header);
}

// Prepares a data directory, asks the host for discovery and item lists, then saves each memo's
// Body as page files that the HTML checker reads at the very end. The test also opens the database
// directly, to find the memos and to look at what is stored.
TEST(RichTextSample, ListedAndItsBodyNamed) {
    tolvo::test::TempDataDir data;
    tolvo::test::LogCapture log;
    // The password is in the environment only while the directory is prepared, and is removed
    // before any request is made. The host below must be given the same one to log in.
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
    tolvo::test::KeptHost host(data.path(), "admin:sample pw");

    std::string discovery = Request(host, "/api/tolvo");
    EXPECT_NE(discovery.find("HTTP/1.1 200"), std::string::npos) << discovery;
    EXPECT_NE(discovery.find("richtext.nsf"), std::string::npos) << discovery;
    EXPECT_NE(discovery.find("Korbane Tolvo Rich Text"), std::string::npos);

    // A memo's UNID.
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("richtext.nsf", &db), NOERROR);
    std::vector<ORIGINATORID> found;
    // The search takes a plain function pointer, so the lambda captures nothing and gets the
    // vector through param. Returning 0 lets the search go on to the next note.
    auto collect = [](void* param, SEARCH_MATCH* match, void*) -> STATUS {
        static_cast<std::vector<ORIGINATORID>*>(param)->push_back(match->OriginatorID);
        return 0;
    };
    ASSERT_EQ(NSFSearch(db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, collect, &found, nullptr),
              NOERROR);
    // The MIME samples (their Body is MIME parts, converted on reading) go last.
    std::vector<ORIGINATORID> mime;
    // The predicate also fills mime as it goes, which works because erase_if calls it exactly once
    // for each element. A note that cannot be opened stays in found.
    std::erase_if(found, [&](const ORIGINATORID& oid) {
        const UNID id{oid.File, oid.Note};
        NOTEHANDLE note = NULLHANDLE;
        if (NSFNoteOpenByUNID(db, &id, 0, &note)) return false;
        // Stays 0 if the note has no Body, so such a note is not taken for a MIME one. The 4 in
        // the call is the length of "Body".
        WORD type = 0;
        NSFItemInfo(note, "Body", 4, nullptr, &type, nullptr, nullptr);
        NSFNoteClose(note);
        if (type == TYPE_MIME_PART) mime.push_back(oid);
        return type == TYPE_MIME_PART;
    });
    NSFDbClose(db);
    // Also guards found[0], which is read just below.
    ASSERT_GE(found.size(), 5u);
    // Room for 32 hexadecimal digits and the terminator.
    char unid[33];
    // Within each half the second word is written first. File words {2, 1} and Note words {4, 3}
    // give 00000001000000020000000300000004. Another order would be a well-formed UNID of some
    // other document.
    std::snprintf(unid, sizeof unid, "%08X%08X%08X%08X", found[0].File.Innards[1], found[0].File.Innards[0],
                  found[0].Note.Innards[1], found[0].Note.Innards[0]);
    std::string items =
        Request(host, std::string("/richtext.nsf/api/tolvo/documents/") + unid + "/rtitems");
    EXPECT_NE(items.find("HTTP/1.1 200"), std::string::npos) << items;
    EXPECT_NE(items.find("Body"), std::string::npos) << items;

    // A Body of MIME parts is converted for the page and walked with the
    // others below; the stored note keeps its MIME parts.
    ASSERT_EQ(mime.size(), 2u);
    std::snprintf(unid, sizeof unid, "%08X%08X%08X%08X", mime[0].File.Innards[1], mime[0].File.Innards[0],
                  mime[0].Note.Innards[1], mime[0].Note.Innards[0]);
    // Only the first MIME memo is asked for here; the other one is fetched with the rest in the
    // loops below.
    const std::string asPage =
        Request(host, std::string("/richtext.nsf/api/tolvo/documents/") + unid + "/rtitems/Body?format=html");
    EXPECT_NE(asPage.find("HTTP/1.1 200"), std::string::npos) << asPage;
    ASSERT_EQ(NSFDbOpen("richtext.nsf", &db), NOERROR);
    for (const ORIGINATORID& oid : mime) {
        const UNID id{oid.File, oid.Note};
        NOTEHANDLE note = NULLHANDLE;
        ASSERT_EQ(NSFNoteOpenByUNID(db, &id, 0, &note), NOERROR);
        // Reset for each note, so a type left from the one before cannot satisfy the check.
        WORD type = 0;
        NSFItemInfo(note, "Body", 4, nullptr, &type, nullptr, nullptr);
        EXPECT_EQ(type, TYPE_MIME_PART);
        NSFNoteClose(note);
    }
    NSFDbClose(db);
    // The MIME memos are put back at the end, so the loops below go through all the memos that
    // were found.
    found.insert(found.end(), mime.begin(), mime.end());

    // Every memo's Body over REST as HTML and XHTML, in the default character
    // set (ISO-8859-1) and in UTF-8: together they show the tables, the layer
    // and the layout region; every page passes the HTML checker (XHTML read as
    // XML), holds only bytes of its declared set and no host made of a path.
    const std::string pages = data.file("pages");
    ASSERT_EQ(system(("mkdir -p '" + pages + "'").c_str()), 0);
    std::string all;
    // Counts on through both character sets and the links pages, so no page file overwrites an
    // earlier one.
    int n = 0;
    // The default set has to come first: the line added for UTF-8 is not taken out again, and it
    // is still in the file when the links pages are requested.
    for (const char* charset : {"iso", "utf8"}) {
        if (std::string(charset) == "utf8") {
            // Opened for appending, so the settings already in the file are kept.
            FILE* ini = std::fopen(data.file("vadav.ini").c_str(), "ab");
            ASSERT_NE(ini, nullptr);
            std::fputs("KorbaneCharset=utf-8\n", ini);
            std::fclose(ini);
        }
        for (const ORIGINATORID& oid : found) {
            std::snprintf(unid, sizeof unid, "%08X%08X%08X%08X", oid.File.Innards[1], oid.File.Innards[0],
                          oid.Note.Innards[1], oid.Note.Innards[0]);
            for (const char* format : {"html", "xhtml"}) {
                SCOPED_TRACE(std::string(unid) + " " + format + " " + charset);
                std::string answer = Request(host,
                                             std::string("/richtext.nsf/api/tolvo/documents/") + unid +
                                                 "/rtitems/Body?format=" + format,
                                             "X-Tolvo-Properties: TabbedTablesInCSS=Yes");
                ASSERT_NE(answer.find("HTTP/1.1 200"), std::string::npos) << answer.substr(0, 400);
                const size_t body = answer.find("\r\n\r\n");
                ASSERT_NE(body, std::string::npos);
                // Skips the four characters of the empty line that ends the headers.
                std::string page = answer.substr(body + 4);
                // The 7 is the length of the end tag, which stays part of the page.
                page = page.substr(0, page.find("</html>") + 7);  // the request tool's log lines follow
                all += page;
                EXPECT_EQ(tolvo::test::BadByte(page), "");
                EXPECT_EQ(tolvo::test::HostFromPath(page), "");
                // The bytes are written as they came, in binary mode, so the checker sees the page
                // in its declared character set. The files are named page0.html, page1.xhtml and
                // so on.
                FILE* f = std::fopen((pages + "/page" + std::to_string(n++) + "." + format).c_str(), "wb");
                ASSERT_NE(f, nullptr);
                std::fwrite(page.data(), 1, page.size(), f);
                std::fclose(f);
            }
        }
    }
    // Searched in all pages joined together, so a mark has to appear in at least one memo and not
    // in each of them.
    for (const char* mark : {"colspan='2'", "<colgroup>", "RTTabUL", "position: absolute;", "class=\"RTLayout\""})
        EXPECT_NE(all.find(mark), std::string::npos) << mark;

    // The links, images and attachments memo: its doclink icon, the picture's
    // map, the attachment's encoded name; inline pictures with DataImages=Yes;
    // the XHTML with XML entities. Every page goes to the checker too.
    std::string linksMemo;
    ASSERT_EQ(NSFDbOpen("richtext.nsf", &db), NOERROR);
    // The memo is known only by its subject, so each note is opened in turn. A changed subject in
    // the samples leaves linksMemo empty and stops the test below.
    for (const ORIGINATORID& oid : found) {
        NOTEHANDLE note = NULLHANDLE;
        char subject[256] = {0};
        const UNID id{oid.File, oid.Note};
        if (NSFNoteOpenByUNID(db, &id, 0, &note)) continue;
        NSFItemGetText(note, "Subject", subject, sizeof subject);
        NSFNoteClose(note);
        if (std::string(subject) != "Sample: links, images and attachments") continue;
        std::snprintf(unid, sizeof unid, "%08X%08X%08X%08X", oid.File.Innards[1], oid.File.Innards[0],
                      oid.Note.Innards[1], oid.Note.Innards[0]);
        linksMemo = unid;
    }
    NSFDbClose(db);
    ASSERT_FALSE(linksMemo.empty());
    // Fetches the links memo once, saves the page for the checker and returns it. It uses EXPECT
    // and not ASSERT, because a fatal assertion can only stand in a function that returns nothing;
    // so a missing file or body is handled by hand.
    auto linksPage = [&](const char* format, const char* properties) {
        std::string answer =
            Request(host, "/richtext.nsf/api/tolvo/documents/" + linksMemo + "/rtitems/Body?format=" + format,
                    properties ? std::string("X-Tolvo-Properties: ") + properties : std::string());
        EXPECT_NE(answer.find("HTTP/1.1 200"), std::string::npos) << answer.substr(0, 400);
        const size_t body = answer.find("\r\n\r\n");
        std::string page = body == std::string::npos ? std::string() : answer.substr(body + 4);
        page = page.substr(0, page.find("</html>") + 7);
        FILE* f = std::fopen((pages + "/links" + std::to_string(n++) + "." + format).c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f) {
            std::fwrite(page.data(), 1, page.size(), f);
            std::fclose(f);
        }
        return page;
    };
    const std::string html = linksPage("html", nullptr);
    // The last mark is a pair of double quotes in the attachment's name, percent-encoded in its
    // link.
    for (const char* mark : {"/icons/doclink.gif", "usemap=\"#", "%22final%22"})
        EXPECT_NE(html.find(mark), std::string::npos) << mark << "\n" << html;
    // The underscore is there because inline is a keyword.
    const std::string inline_ = linksPage("html", "DataImages=Yes");
    EXPECT_NE(inline_.find("data:image/gif;base64,"), std::string::npos) << inline_;
    const std::string xhtml = linksPage("xhtml", "UseXMLEntities=Yes");
    EXPECT_NE(xhtml.find("usemap=\"#"), std::string::npos) << xhtml;
    const std::string check = "bash '" + tolvo::test::SourceDir() + "/scripts/check-html.sh' '" + pages + "'";
    // Runs once over the whole folder, so it has to come after the last page is saved. Any exit
    // status other than 0 fails the test.
    EXPECT_EQ(system(check.c_str()), 0) << "the HTML checker found errors in " << pages;
}

// The sample contacts' view through the export, with the real tools: JSON,
// XML, an RSS channel and CSV, each accepted by its parser.
TEST(RichTextSample, ContactsViewInEveryFormat) {
    // Has a data directory and host of its own, so nothing changed by the test above, such as the
    // character set, reaches this one.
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
    tolvo::test::KeptHost host(data.path(), "admin:sample pw");
    // Returns what follows the headers. The path is added to the view's address and is either
    // empty, for JSON, or a query with the format.
    auto body = [&](const std::string& path, const std::string& header = "") {
        std::string answer = Request(host, "/demo.nsf/api/tolvo/views/Contacts" + path, header);
        EXPECT_NE(answer.find("HTTP/1.1 200"), std::string::npos) << answer.substr(0, 600);
        const size_t at = answer.find("\r\n\r\n");
        return at == std::string::npos ? std::string() : answer.substr(at + 4);
    };
    // Feeds the text to a command's standard input and discards what it prints, so only the exit
    // status counts: 0 means that the command accepted the text, and -1 that it could not be
    // started.
    auto pipe = [](const std::string& text, const std::string& command) {
        FILE* p = popen((command + " > /dev/null 2>&1").c_str(), "w");
        if (!p) return -1;
        std::fwrite(text.data(), 1, text.size(), p);
        return pclose(p);
    };
    // The shell finds the tool or reports failure, without running it.
    auto have = [](const char* tool) {
        return system((std::string("command -v ") + tool + " > /dev/null 2>&1").c_str()) == 0;
    };
    const std::string json = body("");
    cJSON* rows = tolvo::test::ParseJSONStrictly(json);
    ASSERT_NE(rows, nullptr) << json;
    EXPECT_EQ(cJSON_GetArraySize(rows), 6) << json;
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(cJSON_GetArrayItem(rows, 0), "@form")), "Contact");
    // The sample texts are stored as the platform's text, so an accented
    // name comes back as the same UTF-8.
    int accented = 0;
    for (cJSON* row = rows ? rows->child : nullptr; row; row = row->next) {
        // The name is null in a row without a FirstName string, so it is tested before it is made
        // into a string.
        const char* first = cJSON_GetStringValue(cJSON_GetObjectItem(row, "FirstName"));
        // The bytes C3 89 are the UTF-8 form of the capital E with an acute accent. The escape
        // ends at the m, which is not a hexadecimal digit.
        accented += first && std::string(first) == "\xC3\x89mile";
    }
    EXPECT_EQ(accented, 1) << json;
    cJSON_Delete(rows);
    const std::string csv = body("?format=csv");
    // Searching backwards from position 0 can only match at the start, so this checks that the
    // heading line comes first.
    EXPECT_EQ(csv.rfind("Company,LastName,FirstName,Email,City\n", 0), 0u) << csv;
    const std::string xml = body("?format=xml");
    EXPECT_NE(xml.find("\xC3\x89mile"), std::string::npos) << xml;
    const std::string rss = body("?format=xml", "X-Tolvo-Properties: XMLFormat=RSS");
    size_t items = 0;
    // Counts closing tags, of which each item has one, so the six contacts of the view must give
    // 6.
    for (size_t at = rss.find("</item>"); at != std::string::npos; at = rss.find("</item>", at + 1)) ++items;
    EXPECT_EQ(items, 6u) << rss;
    // Stands after the checks that need no outside tool, so these have already run when the rest
    // is skipped.
    if (!have("python3") || !have("xmllint")) GTEST_SKIP() << "python3 or xmllint missing: outputs not parsed";
    // Seven rows are the heading and six contacts, and each row must have the heading's five
    // columns. In strict mode the reader raises an error on malformed quoting, which also ends in
    // a nonzero status.
    EXPECT_EQ(pipe(csv, "python3 -c 'import csv,sys; rows=list(csv.reader(sys.stdin, strict=True)); "
                        "sys.exit(0 if len(rows)==7 and {len(r) for r in rows}=={5} else 1)'"),
              0)
        << csv;
    EXPECT_EQ(pipe(xml, "xmllint --noout -"), 0) << xml;
    EXPECT_EQ(pipe(rss, "xmllint --noout -"), 0) << rss;
}

}  // namespace
