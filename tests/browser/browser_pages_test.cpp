// What a browser shows of rendered pages. Every sample document and a fixed
// set of pages imported from the installed documentation (/usr/share/doc, the
// packages scripts/deps.sh installs), as HTML and XHTML in both character
// sets, through REST (the rich-text item and the document as pages), the
// server's ?OpenDocument and JSON-RPC, opened in headless Chromium
// (tests/support/browser_pages.mjs): the text laid out is the rich text's
// text, every picture, link and in-page anchor answers, no id is used twice,
// and the HTML checker finds nothing beyond what the doctype brings. The
// documents are dealt out to a few groups; each test opens one group in one
// character set with one browser, so that the shards share the work.
#include "html_memo.h"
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

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "paths.h"

namespace {

const char kCredentials[] = "admin:browser pw";

// Pages of the installed documentation, one or two of each generator: Node's
// (nested tables of contents), Sphinx, texinfo, DocBook, gtk-doc and pages
// written by hand.
const char* const kInstalledPages[] = {
    "/usr/share/doc/nodejs/api/intl.html",
    "/usr/share/doc/python-jinja2-doc/html/tricks.html",
    "/usr/share/doc/m4/Incompatibilities.html",
    "/usr/share/doc/libpam-doc/html/sag-pam_permit.html",
    "/usr/share/doc/libxslt1-dev/gtk-doc/html/libxslt/libxslt-keys.html",
    "/usr/share/doc/libxslt1-dev/html/FAQ.html",
    "/usr/share/doc/bash/examples/INDEX.html",
};

// The documents are dealt out to this many groups (tests/CMakeLists.txt runs
// twice as many shards: each group in each character set).
constexpr size_t kGroups = 2;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool ValidUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size(); i++) {
        const unsigned char c = (unsigned char)text[i];
        if (c < 0x80) continue;
        const int more = c >= 0xF0 && c < 0xF5 ? 3 : c >= 0xE0 && c < 0xF0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : -1;
        if (more < 0 || i + more >= text.size()) return false;
        for (int k = 1; k <= more; k++)
            if (((unsigned char)text[i + k] & 0xC0) != 0x80) return false;
        i += more;
    }
    return true;
}

std::string Latin1ToUtf8(const std::string& latin1) {
    std::string out;
    for (unsigned char c : latin1) {
        if (c < 0x80) {
            out += char(c);
        } else {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The text without the blanks, line ends and the spaces a browser lays out
// for tabs and non-breaking blanks: what is shown, and in which order.
std::string Shown(const std::string& utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size(); i++) {
        const unsigned char c = (unsigned char)utf8[i];
        if (c <= 0x20) continue;
        if (c == 0xC2 && i + 1 < utf8.size() && (unsigned char)utf8[i + 1] == 0xA0) {  // U+00A0
            i++;
            continue;
        }
        if (c == 0xE2 && i + 2 < utf8.size() && (unsigned char)utf8[i + 1] == 0x80 &&
            (unsigned char)utf8[i + 2] >= 0x80 && (unsigned char)utf8[i + 2] <= 0x8B) {  // U+2000..U+200B
            i += 2;
            continue;
        }
        out += char(c);
    }
    return out;
}

std::string Base64(const std::string& bytes) {
    static const char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const unsigned n = (unsigned char)bytes[i] << 16 | (i + 1 < bytes.size() ? (unsigned char)bytes[i + 1] << 8 : 0) |
                           (i + 2 < bytes.size() ? (unsigned char)bytes[i + 2] : 0);
        out += k[n >> 18 & 63];
        out += k[n >> 12 & 63];
        out += i + 1 < bytes.size() ? k[n >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? k[n & 63] : '=';
    }
    return out;
}

std::string JsonString(const cJSON* item) { return cJSON_IsString(item) ? item->valuestring : ""; }

// A document to render: its database, UNID, a name for its page files, the
// text of its Body as the rich-text engine reads it, and for a page imported
// its source.
struct Document {
    std::string database, unid, name, text, source;
    bool body = true;  // has a rich-text Body (JSON-RPC renders one)
};

// One page opened in the browser, and what its text must hold.
struct Page {
    std::string url, what;
    const Document* document;
    bool throughForm;  // the document's page, through its form
};

class BrowserPages : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TOLVO_ADMIN_PASSWORD", "browser pw", 1);
        tolvo::host::HostSettings settings;
        settings.dataDirectory = data.path();
        settings.samplesDirectory = tolvo::test::SourceDir() + "/samples";
        settings.filterPath = tolvo::test::FilterLibrary();
        std::ostringstream out;
        std::string error;
        ASSERT_TRUE(tolvo::host::PrepareDataDirectory(settings, out, &error)) << error;
        unsetenv("TOLVO_ADMIN_PASSWORD");
    }

    struct Answer {
        int status = 0;
        std::string head, body;
    };
    Answer Request(const std::string& method, const std::string& path, const std::string& body = "") {
        const std::string text = host.Request(method, path, body);
        Answer a;
        const size_t split = text.find("\r\n\r\n");
        a.head = text.substr(0, split);
        if (split != std::string::npos) a.body = text.substr(split + 4);
        if (a.head.size() > 12) a.status = std::atoi(a.head.c_str() + 9);
        return a;
    }

    // The result of one JSON-RPC call on a document's Body, "" on an error.
    std::string Rpc(const Document& d, const std::string& method, const std::string& params) {
        const std::string body = "{\"jsonrpc\":\"2.0\",\"method\":\"" + method + "\",\"params\":" + params + ",\"id\":1}";
        const Answer a = Request("POST", "/" + d.database + "/api/tolvo/documents/" + d.unid + "/rpc?save=no", body);
        cJSON* reply = cJSON_Parse(a.body.c_str());
        const std::string result = JsonString(cJSON_GetObjectItem(reply, "result"));
        EXPECT_NE(cJSON_GetObjectItem(reply, "result"), nullptr) << method << " " << d.name << "\n" << a.body.substr(0, 300);
        cJSON_Delete(reply);
        return result;
    }

    // The documents of a database (class document), by UNID.
    void SampleDocuments(const char* database) {
        DBHANDLE db = NULLHANDLE;
        ASSERT_EQ(NSFDbOpen(database, &db), NOERROR);
        std::vector<ORIGINATORID> found;
        auto collect = [](void* param, SEARCH_MATCH* match, void*) -> STATUS {
            static_cast<std::vector<ORIGINATORID>*>(param)->push_back(match->OriginatorID);
            return 0;
        };
        ASSERT_EQ(NSFSearch(db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, collect, &found, nullptr),
                  NOERROR);
        for (const ORIGINATORID& oid : found) {
            char unid[33];
            std::snprintf(unid, sizeof unid, "%08X%08X%08X%08X", oid.File.Innards[1], oid.File.Innards[0],
                          oid.Note.Innards[1], oid.Note.Innards[0]);
            Document d;
            d.database = database;
            d.unid = unid;
            d.name = std::string(database).substr(0, std::string(database).find('.')) + "-" + unid;
            NOTEHANDLE note = NULLHANDLE;
            const UNID id{oid.File, oid.Note};
            if (NSFNoteOpenByUNID(db, &id, 0, &note) == NOERROR) {
                d.body = NSFItemIsPresent(note, "Body", 4);
                NSFNoteClose(note);
            }
            documents.push_back(d);
        }
        NSFDbClose(db);
    }

    // The pages of the installed documentation whose place in the list of
    // documents (after the samples) falls in the group, imported as memos.
    void ImportInstalledPages(size_t samples, size_t group) {
        for (size_t n = 0; n < std::size(kInstalledPages); n++) {
            if ((samples + n) % kGroups != group) continue;
            const std::string path = kInstalledPages[n];
            ASSERT_TRUE(std::filesystem::is_regular_file(path))
                << path << ": the HTML documentation that scripts/deps.sh installs is missing";
            std::string html = ReadFile(path);
            if (!ValidUtf8(html)) html = Latin1ToUtf8(html);
            const Answer a = Request("POST", "/richtext.nsf/api/tolvo/documents", tolvo::test::HtmlMemoJSON(path, html));
            ASSERT_EQ(a.status, 201) << path << "\n" << a.head;
            const size_t at = a.head.find("/api/tolvo/documents/");
            ASSERT_NE(at, std::string::npos);
            Document d;
            d.database = "richtext.nsf";
            d.unid = a.head.substr(at + 21, 32);
            d.name = "page" + std::to_string(n) + "-" + d.unid;
            d.source = html;
            documents.push_back(d);
        }
    }

    // Opens the pages in one browser; the reports by URL.
    std::map<std::string, cJSON*> Open(const std::vector<Page>& pages, cJSON** all) {
        cJSON* request = cJSON_CreateObject();
        cJSON* urls = cJSON_AddArrayToObject(request, "pages");
        for (const Page& p : pages) cJSON_AddItemToArray(urls, cJSON_CreateString(p.url.c_str()));
        cJSON_AddStringToObject(request, "authorization", ("Basic " + Base64(kCredentials)).c_str());
        cJSON_AddBoolToObject(request, "followLinks", true);
        // The addresses the renderer makes; an imported page's own links name
        // pages of its site, which were not imported.
        cJSON_AddStringToObject(request, "follow",
                                "^/(icons/|.*(\\?Open|/\\$FILE/))|^(http://127\\.0\\.0\\.1:[0-9]+)?/[^/]+\\.nsf/[0-9A-F]{32}/");
        char* text = cJSON_PrintUnformatted(request);
        cJSON_Delete(request);
        data.writeFile("browser-request.json", text ? text : "");
        cJSON_free(text);
        const std::string command = "node '" + tolvo::test::SourceDir() + "/tests/support/browser_pages.mjs' < '" +
                                    data.file("browser-request.json") + "' > '" + data.file("browser-report.json") +
                                    "' 2> '" + data.file("browser-errors.txt") + "'";
        EXPECT_EQ(system(command.c_str()), 0) << data.readFile("browser-errors.txt");
        *all = cJSON_Parse(data.readFile("browser-report.json").c_str());
        std::map<std::string, cJSON*> byUrl;
        const cJSON* report = nullptr;
        cJSON_ArrayForEach(report, *all) byUrl[JsonString(cJSON_GetObjectItem(report, "url"))] = (cJSON*)report;
        return byUrl;
    }

    void Check(const Page& page, const cJSON* report);

    tolvo::test::TempDataDir data;
    tolvo::test::KeptHost host{data.path(), kCredentials};
    std::vector<Document> documents;
    size_t followed = 0, importLostIds = 0;
    std::string folder = data.file("checked");
};

// Each text of a report's list of texts, or of objects by one member.
std::vector<std::string> Texts(const cJSON* report, const char* list, const char* member = nullptr) {
    std::vector<std::string> out;
    const cJSON* entry = nullptr;
    cJSON_ArrayForEach(entry, cJSON_GetObjectItem(report, list)) {
        out.push_back(member ? JsonString(cJSON_GetObjectItem(entry, member)) : JsonString(entry));
    }
    return out;
}

// Whether every character of text shows in shown, in order.
bool ShownInOrder(const std::string& text, const std::string& shown) {
    size_t at = 0;
    for (const char c : text) {
        at = shown.find(c, at);
        if (at == std::string::npos) return false;
        at++;
    }
    return true;
}

void BrowserPages::Check(const Page& page, const cJSON* report) {
    SCOPED_TRACE(page.what + " " + page.url);
    ASSERT_NE(report, nullptr);
    const Document& d = *page.document;
    EXPECT_EQ(JsonString(cJSON_GetObjectItem(report, "error")), "");
    EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(report, "status")), 200);
    EXPECT_NE(JsonString(cJSON_GetObjectItem(report, "title")), "");
    // A picture of an imported page that the import could not fetch keeps
    // the address its source gave: content, not the renderer's.
    for (const std::string& src : Texts(report, "brokenImages"))
        if (d.source.find("\"" + src + "\"") == std::string::npos) ADD_FAILURE() << "broken picture " << src.substr(0, 200);
    for (const std::string& id : Texts(report, "duplicateIds")) ADD_FAILURE() << "id used twice: " << id;
    for (const std::string& a : Texts(report, "deadAnchors")) {
        // an id the import did not keep (on an element it drops) is counted apart
        if (!d.source.empty() && d.source.find("id=\"" + a.substr(a.find('#') + 1) + "\"") != std::string::npos)
            importLostIds++;
        else
            ADD_FAILURE() << "dead in-page anchor " << a;
    }
    const cJSON* link = nullptr;
    cJSON_ArrayForEach(link, cJSON_GetObjectItem(report, "links")) {
        const cJSON* status = cJSON_GetObjectItem(link, "status");
        if (cJSON_IsString(status) && JsonString(status) == "not followed") continue;
        followed++;
        EXPECT_EQ(cJSON_GetNumberValue(status), 200) << "link " << JsonString(cJSON_GetObjectItem(link, "raw"));
    }
    // The rich text's text: the page adds what its objects show (captions of
    // buttons and sections, choices, tab labels) and, through a form, the
    // form's fields. A sample's shows whole and in order; an imported page's
    // whole (the engine's own reading of it orders some table cells apart
    // from their rows), input boxes showing their values.
    const std::string shown = Shown(JsonString(cJSON_GetObjectItem(report, "text")));
    const std::string text = Shown(d.text);
    if (d.source.empty()) {
        EXPECT_TRUE(ShownInOrder(text, shown)) << "the rich text's text is not shown whole and in order:\n"
                                               << text << "\n" << shown;
        return;
    }
    std::string all = shown;
    for (const std::string& value : Texts(report, "values")) all += Shown(value);
    std::map<char, long> count;
    for (const char c : all) count[c]++;
    std::string lost;
    for (const char c : text)
        if (--count[c] < 0) lost += c;
    EXPECT_EQ(lost, "") << "characters of the rich text's text not shown:\n" << text << "\n" << shown;
}

// One test for each group in each character set: {group, utf8}.
class BrowserGroup : public BrowserPages, public ::testing::WithParamInterface<std::pair<size_t, bool>> {};

TEST_P(BrowserGroup, SamplesAndImportedPagesAsABrowserShowsThem) {
    const auto [group, utf8] = GetParam();
    const char* charset = utf8 ? "utf8" : "iso";
    SampleDocuments("richtext.nsf");
    SampleDocuments("demo.nsf");
    ASSERT_GE(documents.size(), 18u);
    const size_t samples = documents.size();
    // the group's samples, then its pages (imported into this data directory only)
    std::vector<Document> mine;
    for (size_t i = group; i < samples; i += kGroups) mine.push_back(documents[i]);
    documents = std::move(mine);
    ImportInstalledPages(samples, group);
    for (Document& d : documents)
        if (d.body) d.text = Rpc(d, "rtc.getText", "{}");
    ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
    if (utf8) {
        FILE* ini = std::fopen(data.file("vadav.ini").c_str(), "ab");
        ASSERT_NE(ini, nullptr);
        std::fputs("KorbaneCharset=utf-8\n", ini);
        std::fclose(ini);
    }
    const int port = host.Port();
    ASSERT_NE(port, 0);
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    std::vector<Page> pages;
    for (const Document& d : documents) {
        const std::string rest = "/" + d.database + "/api/tolvo/documents/" + d.unid;
        for (const char* format : {"html", "xhtml"}) {
            const std::vector<std::pair<std::string, bool>> routes{{rest + "?format=" + format, true},
                                                                   {rest + "/rtitems/Body?format=" + format, false}};
            for (const auto& [path, throughForm] : routes) {
                // the page as the server answers it, for the HTML checker
                const Answer a = Request("GET", path);
                EXPECT_EQ(a.status, 200) << path << "\n" << a.head << "\n" << a.body.substr(0, 300);
                const std::string file = d.name + (throughForm ? "-doc-" : "-item-") + charset + "." + format;
                std::ofstream(folder + "/" + file, std::ios::binary) << a.body;
                pages.push_back({origin + path, std::string("REST ") + format, &d, throughForm});
            }
        }
        pages.push_back({origin + "/" + d.database + "/0/" + d.unid + "?OpenDocument", "?OpenDocument", &d, false});
        if (!d.body) continue;
        // JSON-RPC's pages, served from the html folder (XHTML as XML)
        for (const char* type : {"HTML", "XHTML"}) {
            const std::string page = Rpc(d, "rtc.GenerateHTML", std::string("{\"htmltype\":\"") + type + "\"}");
            const std::string file = "rpc-" + std::string(charset) + "/" + d.name + (type[0] == 'H' ? ".html" : ".xml");
            ASSERT_TRUE(data.writeFile("html/" + file, page));
            pages.push_back({origin + "/" + file, std::string("JSON-RPC ") + type, &d, false});
        }
    }
    // The HTML checker reads the saved pages while the browser opens them.
    const std::string check = "bash '" + tolvo::test::SourceDir() + "/scripts/check-html.sh' '" + folder + "'";
    std::future<int> checked = std::async(std::launch::async, [&check] { return system(check.c_str()); });
    cJSON* all = nullptr;
    const std::map<std::string, cJSON*> reports = Open(pages, &all);
    for (const Page& p : pages) {
        auto found = reports.find(p.url);
        Check(p, found == reports.end() ? nullptr : found->second);
    }
    cJSON_Delete(all);
    EXPECT_GT(followed, 20u) << "the links the renderer makes were followed";
    if (importLostIds) std::printf("in-page anchors to ids the HTML import did not keep: %zu\n", importLostIds);
    EXPECT_EQ(checked.get(), 0) << "the HTML checker found errors in " << folder;
}

std::vector<std::pair<size_t, bool>> Groups() {
    std::vector<std::pair<size_t, bool>> out;
    for (size_t g = 0; g < kGroups; g++)
        for (const bool utf8 : {false, true}) out.push_back({g, utf8});
    return out;
}

// In this order the CTest shards browser/0, browser/1, ... take one each.
INSTANTIATE_TEST_SUITE_P(Shards, BrowserGroup, ::testing::ValuesIn(Groups()),
                         [](const ::testing::TestParamInfo<std::pair<size_t, bool>>& info) {
                             return "group" + std::to_string(info.param.first) + (info.param.second ? "_utf8" : "_iso");
                         });

}  // namespace
