// tolvo-host with the real filter on a first start, as a browser meets it:
// every sample memo's page, then every picture it shows and every link to
// this server on it, over real HTTP; documents as pages by their UNID, note
// id and view; and the same addresses refused to a user the access list
// keeps out and to anonymous clients.
#include "child_process.h"
#include "host_elements.h"
#include "http_client.h"
#include "temp_data.h"

#include "base/sanitizer.h"
#include "session/image_headers.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <vadav/database.h>
#include <vadav/env.h>
#include <vadav/item.h>
#include <vadav/names.h>
#include <vadav/note.h>
#include <vadav/search.h>

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <chrono>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include "paths.h"

namespace {

using tolvo::test::ChildProcess;
using tolvo::test::HttpConnection;
using tolvo::test::HttpReply;
using tolvo::test::ListeningPort;

const std::string kAdmin = "Authorization: Basic YWRtaW46Zmlyc3QgcHc=\r\n";   // admin:first pw
const std::string kNobody = "Authorization: Basic bm9ib2R5Om5vIGVudHJ5\r\n";  // nobody:no entry
const std::string kReader = "Authorization: Basic cml0YTpsZXNlbiBncsO8w59l\r\n";  // rita:lesen grüße

// Each database file of a data directory with its notes, items and objects
// and its size in pages, as SQLite reads them (whatever the write-ahead log holds).
std::map<std::string, std::string> StoreState(const std::string& data) {
    std::map<std::string, std::string> state;
    for (const auto& entry : std::filesystem::directory_iterator(data)) {
        if (entry.path().extension() != ".nsf") continue;
        sqlite3* sql = nullptr;
        std::string facts;
        if (sqlite3_open_v2(entry.path().c_str(), &sql, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
            for (const char* query :
                 {"SELECT count(*) FROM notes", "SELECT count(*) FROM items", "SELECT count(*) FROM objects",
                  "SELECT sum(length(data)) FROM objects", "PRAGMA page_count"}) {
                sqlite3_stmt* s = nullptr;
                if (sqlite3_prepare_v2(sql, query, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
                    facts += std::to_string(sqlite3_column_int64(s, 0)) + " ";
                sqlite3_finalize(s);
            }
        sqlite3_close(sql);
        state[entry.path().filename().string()] = facts;
    }
    return state;
}
// What a browser asks for when it opens an address: XML named before HTML.
const std::string kBrowserAccept = "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n";

// An attribute's text with the entities a page writes decoded.
std::string DecodeEntities(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        size_t end = text[i] == '&' ? text.find(';', i) : std::string::npos;
        if (end == std::string::npos) {
            out += text[i];
            continue;
        }
        std::string name = text.substr(i + 1, end - i - 1);
        if (name == "amp")
            out += '&';
        else if (name == "quot")
            out += '"';
        else if (name == "lt")
            out += '<';
        else if (name == "gt")
            out += '>';
        else if (name == "#39" || name == "apos")
            out += '\'';
        else if (name.size() > 1 && name[0] == '#')
            out += char(std::stoi(name.substr(1)));
        else
            out += text.substr(i, end - i + 1);
        i = end;
    }
    return out;
}

// What a browser puts on the wire for an address: bytes beyond ASCII and
// blanks percent-encoded.
std::string WireForm(const std::string& url) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : url) {
        if (c > 0x20 && c < 0x7F && c != '"') {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

struct Reference {
    std::string tag;        // "img", "a", ...
    std::string attribute;  // "src" or "href"
    std::string url;        // decoded
    int width = -1, height = -1;
};

std::string AttributeOf(const std::string& element, const std::string& name) {
    for (size_t at = element.find(" " + name + "="); at != std::string::npos;
         at = element.find(" " + name + "=", at + 1)) {
        size_t open = at + name.size() + 2;
        if (open >= element.size()) break;
        char quote = element[open];
        if (quote != '"' && quote != '\'') continue;
        size_t close = element.find(quote, open + 1);
        if (close == std::string::npos) break;
        return DecodeEntities(element.substr(open + 1, close - open - 1));
    }
    return "";
}

// Every src and href of the page's elements.
std::vector<Reference> References(const std::string& page) {
    std::vector<Reference> found;
    for (size_t open = page.find('<'); open != std::string::npos; open = page.find('<', open + 1)) {
        size_t close = page.find('>', open);
        if (close == std::string::npos) break;
        std::string element = page.substr(open, close - open);
        size_t nameEnd = element.find_first_of(" \t\n/", 1);
        std::string tag = element.substr(1, nameEnd == std::string::npos ? std::string::npos : nameEnd - 1);
        for (const char* attribute : {"src", "href"}) {
            std::string url = AttributeOf(element, attribute);
            if (url.empty()) continue;
            Reference r{tag, attribute, url};
            std::string w = AttributeOf(element, "width"), h = AttributeOf(element, "height");
            if (!w.empty() && !h.empty()) r.width = std::stoi(w), r.height = std::stoi(h);
            found.push_back(r);
        }
    }
    return found;
}

// The "@href" and "@unid" of each entry of a view's JSON answer.
std::vector<std::pair<std::string, std::string>> Entries(const std::string& json) {
    std::vector<std::pair<std::string, std::string>> entries;
    auto member = [&](const char* name, size_t from) {
        size_t at = json.find(std::string("\"") + name + "\":\"", from);
        if (at == std::string::npos) return std::make_pair(std::string(), at);
        at += strlen(name) + 4;
        std::string value;
        for (; at < json.size() && json[at] != '"'; ++at)
            if (json[at] != '\\') value += json[at];
        return std::make_pair(value, at);
    };
    for (size_t at = 0;;) {
        auto [href, end] = member("@href", at);
        if (href.empty()) break;
        entries.emplace_back(href, member("@unid", end).first);
        at = end;
    }
    return entries;
}

WORD ImageKind(const std::string& contentType) {
    if (contentType == "image/gif") return IMAGE_KIND_GIF;
    if (contentType == "image/png") return IMAGE_KIND_PNG;
    if (contentType == "image/jpeg") return IMAGE_KIND_JPEG;
    if (contentType == "image/bmp") return IMAGE_KIND_BMP;
    return 0;
}

// The form of a same-server address: what the check below expects of it.
std::string FormOf(const std::string& url) {
    if (url.find("?OpenImageResource") != std::string::npos) return "image resource";
    if (url.find("FieldElemFormat=") != std::string::npos) return "picture";
    if (url.find("/$FILE/") != std::string::npos) return "attachment";
    if (url.find("?OpenDocument") != std::string::npos) return "document";
    return "file";
}

class ElementsTest : public ::testing::Test {
protected:
    void SetUp() override {
        data_ = parent_.file("fresh");
        setenv("TOLVO_ADMIN_PASSWORD", "first pw", 1);
        host_ = std::make_unique<ChildProcess>(std::vector<std::string>{
            tolvo::test::HostExe(), "--data", data_, "--port", "0", "--filter", tolvo::test::FilterLibrary(),
            "--samples", tolvo::test::SourceDir() + "/samples", "--threads", "2"});
        unsetenv("TOLVO_ADMIN_PASSWORD");
        port_ = ListeningPort(host_->Read("Listening on"));
        ASSERT_GT(port_, 0);
        // A person the rich-text database's access list keeps out.
        ASSERT_EQ(VadavInit(data_.c_str()), NOERROR);
        ASSERT_EQ(VadavDirectorySetUser("Nobody", "nobody", nullptr, "no entry"), NOERROR);
        DBHANDLE db = NULLHANDLE;
        ASSERT_EQ(NSFDbOpen("richtext.nsf", &db), NOERROR);
        ASSERT_EQ(VadavAclSetEntry(db, "Nobody", ACL_LEVEL_NOACCESS, 0, nullptr), NOERROR);
        NSFDbClose(db);
    }
    void TearDown() override {
        if (host_) {
            EXPECT_EQ(host_->Stop(SIGTERM), 0);
        }
        VadavInit(parent_.path().c_str());
    }

    tolvo::test::TempDataDir parent_;
    tolvo::test::LogCapture log_;
    std::string data_;
    std::unique_ptr<ChildProcess> host_;
    int port_ = 0;
};

TEST_F(ElementsTest, EveryPictureAndLinkOfEverySampleMemoAnswers) {
    HttpConnection c(port_);
    HttpReply memos = c.Send("GET", "/richtext.nsf/api/tolvo/views/Memos", kAdmin);
    ASSERT_EQ(memos.status, 200) << memos.body;
    auto entries = Entries(memos.body);
    ASSERT_GE(entries.size(), 9u) << memos.body;
    // The mail samples, in no view, whose Body is stored as MIME: their pages
    // link to what the message carries.
    {
        DBHANDLE db = NULLHANDLE;
        ASSERT_EQ(NSFDbOpen("richtext.nsf", &db), NOERROR);
        std::vector<ORIGINATORID> all;
        auto collect = [](void* param, SEARCH_MATCH* match, void*) -> STATUS {
            static_cast<std::vector<ORIGINATORID>*>(param)->push_back(match->OriginatorID);
            return 0;
        };
        ASSERT_EQ(NSFSearch(db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, collect, &all, nullptr),
                  NOERROR);
        size_t mail = 0;
        for (const ORIGINATORID& oid : all) {
            UNID id{oid.File, oid.Note};
            NOTEHANDLE note = NULLHANDLE;
            ASSERT_EQ(NSFNoteOpenByUNID(db, &id, 0, &note), NOERROR);
            char form[16] = "";
            NSFItemGetText(note, "Form", form, sizeof form);
            NSFNoteClose(note);
            if (std::string(form) != "Message") continue;
            ++mail;
            char unid[33];
            snprintf(unid, sizeof unid, "%08X%08X%08X%08X", oid.File.Innards[1], oid.File.Innards[0],
                     oid.Note.Innards[1], oid.Note.Innards[0]);
            entries.emplace_back(std::string("/richtext.nsf/api/tolvo/documents/") + unid, unid);
        }
        NSFDbClose(db);
        ASSERT_EQ(mail, 2u);
    }

    std::map<std::string, std::string> oneOfEachForm;  // form -> a URL of it
    for (const auto& [href, unid] : entries) {
        const std::string pageUrl = href + "/rtitems/Body?format=html";
        HttpReply page = c.Send("GET", pageUrl, kAdmin);
        ASSERT_EQ(page.status, 200) << pageUrl << "\n" << page.body;

        // The document as a page of its own: by UNID (in no view, and in the
        // view by name) and by note id, the same page the filter renders.
        // A browser's usual Accept gets the page, not XML.
        for (const std::string& view : {std::string("0"), std::string("Memos")}) {
            HttpReply whole =
                c.Send("GET", "/richtext.nsf/" + view + "/" + unid + "?OpenDocument", kAdmin + kBrowserAccept);
            EXPECT_EQ(whole.status, 200) << unid;
            EXPECT_EQ(whole.Header("Content-Type").rfind("text/html", 0), 0u) << whole.head;
            EXPECT_EQ(whole.body, page.body) << unid;
        }
        oneOfEachForm.emplace("document", "/richtext.nsf/0/" + unid + "?OpenDocument");

        for (const Reference& ref : References(page.body)) {
            const std::string& url = ref.url;
            if (url[0] != '/' || url.compare(0, 2, "//") == 0) continue;  // other servers
            const std::string form = FormOf(url);
            oneOfEachForm.emplace(form, WireForm(url));
            HttpReply got = c.Send("GET", WireForm(url), kAdmin);
            SCOPED_TRACE(unid + " <" + ref.tag + " " + ref.attribute + "=\"" + url + "\">");
            ASSERT_EQ(got.status, 200) << got.body;
            if (form == "attachment" && url.find(".icon.gif") == std::string::npos) {
                // The samples' attachments: (disposition, bytes) by the name's last path part.
                static const std::map<std::string, std::pair<std::string, std::string>> kFiles = {
                    {"agenda.txt", {"attachment; filename=\"agenda.txt\"", "1. Plans\n2. Questions\n"}},
                    {"figures.csv", {"attachment; filename=\"figures.csv\"", "quarter,total\nQ3,1200\n"}},
                    {"notes.txt", {"attachment; filename=\"notes.txt\"", "the notes\n"}},
                    {"plan.txt", {"attachment; filename=\"plan.txt\"", "the plan\n"}},
                };
                const std::string name = url.substr(url.rfind('/') + 1);
                const auto known = kFiles.find(name);
                if (known != kFiles.end()) {
                    EXPECT_EQ(got.Header("Content-Disposition"), known->second.first);
                    EXPECT_EQ(got.body, known->second.second);
                } else {
                    EXPECT_EQ(got.Header("Content-Disposition"),
                              "attachment; filename=\"Q3 _final_ r_sum_ & notes.txt\"; "
                              "filename*=UTF-8''Q3%20%22final%22%20r%C3%A9sum%C3%A9%20%26%20notes.txt");
                    EXPECT_EQ(got.body, "Third quarter notes.\n");
                }
                EXPECT_EQ(got.Header("X-Content-Type-Options"), "nosniff");
            }
            if (ref.attribute != "src") continue;
            const WORD kind = ImageKind(got.Header("Content-Type"));
            ASSERT_NE(kind, 0) << got.head;
            WORD width = 0, height = 0;
            ASSERT_EQ(ReadImageHeaderSize(kind, reinterpret_cast<const BYTE*>(got.body.data()),
                                          DWORD(got.body.size()), &width, &height),
                      NOERROR);
            if (ref.width >= 0) {
                EXPECT_EQ(width, ref.width);
                EXPECT_EQ(height, ref.height);
            }
        }
    }
    for (const char* form : {"image resource", "picture", "attachment", "document", "file"})
        EXPECT_EQ(oneOfEachForm.count(form), 1u) << form;

    // Refused: the person the access list keeps out, and anonymous clients
    // (the login prompt, as for the filter's routes).
    for (const auto& [form, url] : oneOfEachForm) {
        if (form == "file") continue;  // the server's own icons are public
        HttpReply kept = c.Send("GET", url, kNobody);
        EXPECT_EQ(kept.status, 403) << form << " " << url;
        HttpReply anonymous = c.Send("GET", url);
        EXPECT_EQ(anonymous.status, 401) << form << " " << url;
        EXPECT_FALSE(anonymous.Header("WWW-Authenticate").empty()) << form;
        EXPECT_EQ(c.Send("POST", url, kAdmin).status, 405) << form;
    }
}

// The pictures of a page imported over REST (a PNG keeps its size in a
// record of its own between its header and its data; a GIF does not)
// answer as the images they are, by the offset the page links them with.
TEST_F(ElementsTest, PicturesOfAnImportedPageAnswer) {
    HttpConnection c(port_);
    const std::string png =
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";
    const std::string gif = "R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==";
    const std::string body = "{\"Form\":\"Memo\",\"Subject\":\"Bilder – Grüße\",\"Body\":{\"type\":\"html\","
                             "\"content\":\"<p>Zwei Bilder: <img src='data:image/png;base64," + png +
                             "'> und <img src='data:image/gif;base64," + gif + "'></p>\"}}";
    HttpReply made = c.Send("POST", "/richtext.nsf/api/tolvo/documents",
                            kAdmin + "Content-Type: application/json\r\n", body);
    ASSERT_EQ(made.status, 201) << made.body;
    const std::string location = made.Header("Location");
    const std::string unid = location.substr(location.rfind('/') + 1);
    HttpReply page = c.Send("GET", "/richtext.nsf/0/" + unid + "?OpenDocument", kAdmin + kBrowserAccept);
    ASSERT_EQ(page.status, 200);
    std::vector<std::string> types;
    for (const Reference& ref : References(page.body)) {
        if (ref.tag != "img") continue;
        HttpReply got = c.Send("GET", WireForm(ref.url), kAdmin);
        EXPECT_EQ(got.status, 200) << ref.url;
        types.push_back(got.Header("Content-Type"));
    }
    EXPECT_EQ(types, (std::vector<std::string>{"image/png", "image/gif"})) << page.body;
}

// The browser a user opens the sample memos in, or "" when none is installed
// (TOLVO_CHROMIUM names another).
std::string Chromium() {
    const char* given = getenv("TOLVO_CHROMIUM");
    for (const std::string& path : {std::string(given ? given : ""), std::string("/usr/bin/chromium"),
                                    std::string("/usr/bin/chromium-browser")})
        if (!path.empty() && access(path.c_str(), X_OK) == 0) return path;
    return "";
}

// Every sample memo opened by its address in a headless browser with the
// browser's own Accept header: the browser gets the page (its document is
// the page's HTML, not an XML tree) and draws it. The pages are the same
// under the sanitizers; they are opened once, in the plain build.
TEST_F(ElementsTest, EverySampleMemoShowsInABrowser) {
#if TOLVO_ADDRESS_SANITIZER
    GTEST_SKIP() << "the plain build opens the pages";
#endif
    const std::string browser = Chromium();
    if (browser.empty()) GTEST_SKIP() << "no Chromium installed";
    HttpConnection c(port_);
    HttpReply memos = c.Send("GET", "/richtext.nsf/api/tolvo/views/Memos", kAdmin);
    ASSERT_EQ(memos.status, 200);
    const auto entries = Entries(memos.body);
    ASSERT_GE(entries.size(), 9u);
    const std::string profile = parent_.file("browser");
    for (const auto& [href, unid] : entries) {
        SCOPED_TRACE(unid);
        const std::string title = [&] {
            // A connection of its own: the browser's run before may outlast the idle time.
            HttpConnection c(port_);
            HttpReply reply = c.Send("GET", href + "/rtitems/Body?format=html", kAdmin);
            for (int attempt = 0; reply.status == 503 && attempt < 30; ++attempt) {
                std::this_thread::sleep_for(std::chrono::seconds(2));
                reply = c.Send("GET", href + "/rtitems/Body?format=html", kAdmin);
            }
            const std::string page = reply.body;
            const size_t open = page.find("<title>"), close = page.find("</title>");
            return open == std::string::npos ? std::string() : page.substr(open, close + 8 - open);
        }();
        ASSERT_FALSE(title.empty());
        const std::string url =
            "http://admin:first%20pw@127.0.0.1:" + std::to_string(port_) + "/richtext.nsf/0/" + unid + "?OpenDocument";
        const std::vector<std::string> common = {browser, "--headless=new", "--no-sandbox", "--disable-gpu",
                                                 "--hide-scrollbars", "--window-size=800,600",
                                                 "--user-data-dir=" + profile};
        std::vector<std::string> dump = common;
        dump.insert(dump.end(), {"--dump-dom", url});
        // A page the server answered 503 (busy, on a loaded machine) is loaded
        // again after a pause, as a user reloads it.
        std::string document;
        for (int attempt = 0; attempt < 30; ++attempt) {
            ChildProcess dom(dump);
            ASSERT_TRUE(dom.started());
            document = dom.Read();
            EXPECT_EQ(dom.Wait(), 0);
            if (document.find("Service Unavailable") == std::string::npos &&
                document.find("is busy") == std::string::npos)
                break;
            std::this_thread::sleep_for(std::chrono::seconds(2));
        }
        EXPECT_NE(document.find(title), std::string::npos) << document.substr(0, 400);
        EXPECT_EQ(document.find("XML file does not appear"), std::string::npos);
        EXPECT_NE(document.find("<body"), std::string::npos);

        const std::string shot = parent_.file("shot-" + unid + ".png");
        std::vector<std::string> draw = common;
        draw.insert(draw.end(), {"--screenshot=" + shot, url});
        ChildProcess picture(draw);
        ASSERT_TRUE(picture.started());
        picture.Read();
        EXPECT_EQ(picture.Wait(), 0);
        std::ifstream in(shot, std::ios::binary);
        const std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        WORD width = 0, height = 0;
        ASSERT_EQ(ReadImageHeaderSize(IMAGE_KIND_PNG, reinterpret_cast<const BYTE*>(png.data()), DWORD(png.size()),
                                      &width, &height),
                  NOERROR);
        EXPECT_EQ(width, 800);
        EXPECT_EQ(height, 600);
    }
}

// Addresses of no element, and element addresses of nothing, answer 404.
// Which URLs name an element, by the path alone: a part ending in ".nsf"
// (in any case, also written with '%' escapes), or none.
TEST(ElementAddressTest, NamedByADatabasePartOfThePath) {
    using Kind = tolvo::host::ElementAddress::Kind;
    const struct {
        const char* url;
        bool named;
        const char* database;
    } cases[] = {
        {"/richtext.nsf/logo.gif?OpenImageResource", true, "richtext.nsf"},
        {"/Sub/Gr%C3%BC%C3%9Fe.NSF/logo.gif?OpenImageResource", true, "Sub/Gr\xC3\xBC\xC3\x9F" "e.NSF"},
        {"/richtext%2Ensf/logo.gif?OpenImageResource", true, "richtext.nsf"},
        {"/richtext%2ensf%2Flogo.gif?OpenImageResource", true, "richtext.nsf"},
        {"/index.html", false, nullptr},
        {"/gr%C3%BC%C3%9Fe.html", false, nullptr},
        {"/a.nsfx/logo.gif?OpenImageResource", false, nullptr},
        {"/.nsf/logo.gif?OpenImageResource", false, nullptr},
        {"/logo.gif?x=.nsf/OpenImageResource", false, nullptr},
    };
    for (const auto& c : cases) {
        auto address = tolvo::host::ParseElementAddress(c.url);
        ASSERT_EQ(address.has_value(), c.named) << c.url;
        if (!address) continue;
        EXPECT_EQ(address->kind, Kind::ImageResource) << c.url;
        EXPECT_EQ(address->database, c.database) << c.url;
        EXPECT_EQ(address->name, "logo.gif") << c.url;
    }
}

TEST_F(ElementsTest, UnknownFormsAndMissingElements) {
    HttpConnection c(port_);
    HttpReply memos = c.Send("GET", "/richtext.nsf/api/tolvo/views/Memos", kAdmin);
    auto entries = Entries(memos.body);
    ASSERT_FALSE(entries.empty());
    const std::string doc = "/richtext.nsf/0/" + entries[0].second;
    for (const std::string& url : {
             std::string("/richtext.nsf/nothing.gif?OpenImageResource"),
             std::string("/nothing.nsf/logo.gif?OpenImageResource"),
             std::string("/../richtext.nsf/logo.gif?OpenImageResource"),
             std::string("/%2e%2e/richtext.nsf/logo.gif?OpenImageResource"),
             std::string("/richtext.nsf/logo.gif?OpenThing"),
             std::string("/richtext.nsf/0/00000000000000000000000000000001?OpenDocument"),
             std::string("/richtext.nsf/0/XYZ?OpenDocument"),
             doc + "/$FILE/nothing.txt",
             doc + "/$FILE/nothing.txt.icon.gif",
             doc + "/Body/0.2?OpenElement&FieldElemFormat=gif",
             doc + "/Body/7.374?OpenElement&FieldElemFormat=gif",
             doc + "/Body/0.ffff?OpenElement&FieldElemFormat=gif",
             doc + "/Body/x.374?OpenElement&FieldElemFormat=gif",
         }) {
        HttpReply r = c.Send("GET", url, kAdmin);
        EXPECT_EQ(r.status, 404) << url << "\n" << r.body;
    }
}

// Reading never writes: every sample memo read in every form, by a reader
// and anonymously, leaves each database's rows and size as they were (the
// stored MIME memos, converted for each reading, among them).
TEST_F(ElementsTest, ReadsLeaveEveryDatabaseAsItWas) {
    ASSERT_EQ(VadavDirectorySetUser("Rita Reader", "rita", nullptr, "lesen grüße"), NOERROR);
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("richtext.nsf", &db), NOERROR);
    ASSERT_EQ(VadavAclSetEntry(db, "Rita Reader", ACL_LEVEL_READER, 0, nullptr), NOERROR);
    std::vector<std::string> memos;
    auto collect = [](void* param, SEARCH_MATCH* match, void*) -> STATUS {
        char unid[33];
        snprintf(unid, sizeof unid, "%08X%08X%08X%08X", match->OriginatorID.File.Innards[1],
                 match->OriginatorID.File.Innards[0], match->OriginatorID.Note.Innards[1],
                 match->OriginatorID.Note.Innards[0]);
        static_cast<std::vector<std::string>*>(param)->push_back(unid);
        return NOERROR;
    };
    ASSERT_EQ(NSFSearch(db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, collect, &memos, nullptr),
              NOERROR);
    NSFDbClose(db);
    ASSERT_GE(memos.size(), 13u);
    OSSetEnvironmentVariable("KorbaneDSAPIAllowAnonymous", "1");
    HttpConnection c(port_);
    const std::string rpc = R"({"jsonrpc":"2.0","id":1,"method":"rtc.generateHTML","params":{}})";
    const auto before = StoreState(data_);
    for (const std::string& who : {kReader, std::string()}) {
        for (const std::string& unid : memos) {
            const std::string href = "/richtext.nsf/api/tolvo/documents/" + unid;
            for (int again = 0; again < 2; ++again) {
                for (const std::string& url : {href, href + "?format=xml", href + "/rtitems/Body?format=html",
                                               href + "/rtitems/Body?format=xhtml",
                                               "/richtext.nsf/0/" + unid + "?OpenDocument"})
                    EXPECT_EQ(c.Send("GET", url, who).status, 200) << url << (who.empty() ? " anonymously" : "");
                HttpReply called =
                    c.Send("POST", href + "/rpc?save=no", who + "Content-Type: application/json\r\n", rpc);
                EXPECT_NE(called.body.find("\"result\""), std::string::npos) << called.body;
            }
        }
    }
    EXPECT_EQ(StoreState(data_), before);
}

}  // namespace
