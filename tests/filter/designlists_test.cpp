// The design lists (folders, views, forms, pages, subforms) and a document's
// rich-text item list through the real filter and the in-process host: which
// design notes each list keeps under which configuration switches, the rows
// in JSON (parsed with cJSON), CSV and XML, and the refusals before them.
#include "filter_fixture.h"
#include "stage_fixture.h"
#include "host_driver.h"
#include "temp_data.h"
#include "tolvo_setup.h"

#include "filter/filter.h"
#include "filter/router_internal.h"
#include "session/ids.h"
#include "session/lmbcs.h"
#include "session/session.h"

#include <vadav/database.h>
#include <vadav/item.h>
#include <vadav/note.h>
#include <vadav/view.h>

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

using tolvo::host::Driver;
using tolvo::host::DriverOptions;
using tolvo::host::FilterLibrary;
using tolvo::host::HttpRequest;
using tolvo::host::HttpResponse;
using tolvo::test::ConfigWriter;
using tolvo::test::ErrorText;
using tolvo::test::UnidText;

namespace {

struct Design {
    WORD noteClass;
    const char* title;
    const char* flags;
    const char* comment = "";
    const char* webFlags = "";
};

// A design note of that class and items; its UNID as text.
std::string AddDesign(DBHANDLE db, const Design& d) {
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NSFNoteCreate(db, &note), NOERROR);
    WORD noteClass = d.noteClass;
    NSFNoteSetInfo(note, _NOTE_CLASS, &noteClass);
    NSFItemSetText(note, "$TITLE", d.title, MAXWORD);
    NSFItemSetText(note, "$Flags", d.flags, MAXWORD);
    if (*d.comment) NSFItemSetText(note, "$Comment", d.comment, MAXWORD);
    if (*d.webFlags) NSFItemSetText(note, "$WebFlags", d.webFlags, MAXWORD);
    return UnidText(tolvo::test::SaveNote(note));
}

// A document with text and rich-text items, in this order.
std::string AddDocument(DBHANDLE db, std::initializer_list<std::pair<const char*, WORD>> items) {
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NSFNoteCreate(db, &note), NOERROR);
    const BYTE value[] = {1, 2, 3, 4};
    for (const auto& [name, type] : items)
        EXPECT_EQ(NSFItemAppend(note, 0, name, WORD(strlen(name)), type, value, sizeof value), NOERROR)
            << name;
    return UnidText(tolvo::test::SaveNote(note));
}

// Rows of a JSON list, by their "@title" (or "item").
std::map<std::string, std::map<std::string, std::string>> ParseList(const std::string& body) {
    std::map<std::string, std::map<std::string, std::string>> rows;
    cJSON* root = cJSON_Parse(body.c_str());
    EXPECT_TRUE(root && cJSON_IsArray(root)) << body;
    if (!root) return rows;
    cJSON* row = nullptr;
    cJSON_ArrayForEach(row, root) {
        std::map<std::string, std::string> members;
        cJSON* member = nullptr;
        cJSON_ArrayForEach(member, row) {
            if (cJSON_IsString(member))
                members[member->string] = member->valuestring;
            else if (cJSON_IsBool(member))
                members[member->string] = cJSON_IsTrue(member) ? "true" : "false";
        }
        std::string key = members.count("@title") ? members["@title"] : members["item"];
        EXPECT_EQ(rows.count(key), 0u) << "duplicate row " << key;
        rows[key] = members;
    }
    cJSON_Delete(root);
    return rows;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    EXPECT_EQ(start, text.size()) << "text does not end with a line feed";
    return lines;
}

class DesignListsTest : public tolvo::test::ResponseStageTest {
protected:
    void SetUp() override {
        InstallResponseStage();

        MakeDesignDatabase("apps/design.nsf");
        MakeDesignDatabase("apps/conf.nsf");
        MakeDesignDatabase("apps/nodesign.nsf");
        ASSERT_EQ(VadavDbCreate("apps/big.nsf", "Big", nullptr, ACL_LEVEL_EDITOR), NOERROR);
        ASSERT_EQ(VadavDbCreate("apps/leer.nsf", "Leer – Grüße 東京", nullptr, ACL_LEVEL_EDITOR), NOERROR);
        {
            ConfigWriter config;
            UNID server = config.Server("*");
            config.Database(server, {{"DBPath", "apps/design.nsf"},
                                     {"TolvoEnabled", "REST"},
                                     {"ViewsAllowed", "All"},
                                     {"FormsAllowed", "All"},
                                     {"DesignAllowed", "All"}});
            UNID conf = config.Database(server, {{"DBPath", "apps/conf.nsf"},
                                                 {"TolvoEnabled", "REST"},
                                                 {"DesignAllowed", "All"},
                                                 {"SystemFieldsAllowed", "SystemFields"}});
            config.View(conf, "ord|o2", "REST");
            config.Form(conf, "Contact|contact", "REST");
            UNID nodesign =
                config.Database(server, {{"DBPath", "apps/nodesign.nsf"}, {"TolvoEnabled", "REST"}});
            config.Form(nodesign, "Contact|contact", "REST");
            config.Database(server, {{"DBPath", "apps/leer.nsf"},
                                     {"TolvoEnabled", "REST"},
                                     {"ViewsAllowed", "All"},
                                     {"FormsAllowed", "All"},
                                     {"DesignAllowed", "All"}});
            config.Database(server, {{"DBPath", "apps/big.nsf"},
                                     {"TolvoEnabled", "REST"},
                                     {"FormsAllowed", "All"},
                                     {"DesignAllowed", "All"}});
        }
        LoadFilter();
    }

    void MakeDesignDatabase(const char* path) {
        ASSERT_EQ(VadavDbCreate(path, "Design", nullptr, ACL_LEVEL_EDITOR), NOERROR);
        DBHANDLE db = NULLHANDLE;
        ASSERT_EQ(NSFDbOpen(path, &db), NOERROR);
        auto& u = unids_[path];
        u["Contact"] = AddDesign(db, {NOTE_CLASS_FORM, "Contact|contact", "", "People, \"friends\" <all>"});
        u["Secret"] = AddDesign(db, {NOTE_CLASS_FORM, "Secret", ""});
        u["Shared"] = AddDesign(db, {NOTE_CLASS_FORM, "Shared|sh", "#"});
        u["Address"] = AddDesign(db, {NOTE_CLASS_FORM, "Address", "U"});
        u["Home"] = AddDesign(db, {NOTE_CLASS_FORM, "Home", "W", "", "H"});
        u["Orders"] = AddDesign(db, {NOTE_CLASS_VIEW, "Orders|ord|o2", "", "All, open"});
        u["Calendar"] = AddDesign(db, {NOTE_CLASS_VIEW, "Calendar", "c"});
        u["Other"] = AddDesign(db, {NOTE_CLASS_VIEW | NOTE_CLASS_PRIVATE, "Other", ""});
        u["Hidden"] = AddDesign(db, {NOTE_CLASS_VIEW, "Hidden", "G"});
        u["Quote"] = AddDesign(db, {NOTE_CLASS_VIEW, "Quote", "", "Say \"hi\", <b>&"});
        u["Dup"] = AddDesign(db, {NOTE_CLASS_VIEW, "Dup", ""});
        AddDesign(db, {NOTE_CLASS_VIEW, "Dup", ""});
        u["Inbox"] = AddDesign(db, {NOTE_CLASS_VIEW, "Inbox", "F"});
        u["doc"] = AddDocument(db, {{"Subject", TYPE_TEXT},
                                    {"Body", TYPE_COMPOSITE},
                                    {"Body", TYPE_COMPOSITE},
                                    {"$Signature", TYPE_COMPOSITE},
                                    {"Notes_2.x", TYPE_COMPOSITE}});
        NSFDbClose(db);
    }

    HttpResponse Get(const std::string& url, tolvo::host::HeaderList headers = {}) {
        HttpRequest request;
        request.method = "GET";
        request.url = url;
        request.headers = std::move(headers);
        return driver_->Run(request);
    }
    std::string Unid(const char* db, const char* name) { return unids_[std::string(db)][name]; }

    // The raw answer of the router for a GET, bypassing the host: the host
    // refuses the folded Content-Disposition header of CSV answers.
    std::string RawGet(const std::string& url, const char* accept = "") {
        if (!gSessions[0].load()) Get("/api/tolvo");
        LSXLsiSession* session = gSessions[0].load();
        EXPECT_NE(session, nullptr);
        if (!session) return "";
        tolvo::test::FakeFilterContext ctx(session);
        ctx.url = url;
        SessionCopyText(ctx.request()->url, sizeof ctx.request()->url, url.c_str());
        ctx.request()->method = DSAPI_METHOD_GET;
        SessionCopyText(session->accept, sizeof session->accept, accept);
        session->json_format[0] = '\0';
        FILTER_PROCESS_REQUEST record{};
        EXPECT_EQ(ProcessRESTRequest(ctx.get(), &record), 1u) << url;
        return ctx.all();
    }
};

std::string ContentType(const HttpResponse& r) {
    const std::string* value = r.Header("Content-type");
    return value ? *value : "";
}

TEST_F(DesignListsTest, ViewAndFolderListsInJSON) {
    const std::string db = "/apps/design.nsf/api/tolvo";
    HttpResponse r = Get(db + "/views");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(ContentType(r), "application/json; charset=UTF-8; name=\"videda.json\"");
    auto rows = ParseList(r.body);
    ASSERT_EQ(rows.size(), 5u) << r.body;  // not the folder, not 'G', "Dup" once
    EXPECT_EQ(rows["Quote"]["@comment"], "Say \"hi\", <b>&");
    auto& orders = rows["Orders"];
    EXPECT_EQ(orders["@alias"], "ord");
    EXPECT_EQ(orders["@comment"], "All, open");
    EXPECT_EQ(orders["@folder"], "false");
    EXPECT_EQ(orders["@calendar"], "false");
    EXPECT_EQ(orders["@private"], "false");
    EXPECT_EQ(orders["@unid"], Unid("apps/design.nsf", "Orders"));
    EXPECT_EQ(orders["@href"], "/apps/design.nsf/api/tolvo/views/" + Unid("apps/design.nsf", "Orders"));
    EXPECT_NE(orders["@modified"].find('T'), std::string::npos) << orders["@modified"];  // ISO 8601
    EXPECT_EQ(rows["Calendar"]["@calendar"], "true");
    EXPECT_EQ(rows["Calendar"].count("@alias"), 0u);
    EXPECT_EQ(rows["Other"]["@private"], "true");
    EXPECT_EQ(rows.count("Dup"), 1u);

    r = Get(db + "/folders");
    ASSERT_EQ(r.status, 200);
    rows = ParseList(r.body);
    ASSERT_EQ(rows.size(), 1u) << r.body;
    EXPECT_EQ(rows["Inbox"]["@folder"], "true");
    EXPECT_EQ(rows["Inbox"].count("@calendar"), 0u);
    EXPECT_EQ(rows["Inbox"]["@href"],
              "/apps/design.nsf/api/tolvo/folders/" + Unid("apps/design.nsf", "Inbox"));
}

TEST_F(DesignListsTest, ViewListInCSVAndXML) {
    const std::string db = "/apps/design.nsf/api/tolvo";
    const std::string orders = Unid("apps/design.nsf", "Orders");
    std::string raw = RawGet(db + "/views?format=csv");
    EXPECT_EQ(raw.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << raw;
    EXPECT_NE(raw.find("\r\nContent-type: text/csv; charset=UTF-8\r\nContent-Disposition: attachment; "
                       "filename=\"result.csv\"\r\n"),
              std::string::npos)
        << raw;
    std::vector<std::string> lines = Lines(tolvo::test::BodyOf(raw));
    ASSERT_EQ(lines.size(), 7u) << raw;  // header, five rows, the closing empty line
    EXPECT_EQ(lines[0], "TITLE,UNID,ALIAS,COMMENT,MODIFIED,FOLDER,CALENDAR,PRIVATE,HREF");
    EXPECT_EQ(lines.back(), "");
    bool found = false;
    for (const std::string& line : lines) {
        if (line.rfind("Orders,", 0) != 0) continue;
        found = true;
        // A comment with a comma is quoted so that the columns stay in place.
        EXPECT_EQ(line.rfind("Orders," + orders + ",ord,\"All, open\",", 0), 0u) << line;
        EXPECT_NE(line.find(",false,false,false,/apps/design.nsf/api/tolvo/views/" + orders),
                  std::string::npos)
            << line;
    }
    EXPECT_TRUE(found) << raw;
    // Texts with quotes, commas and markup stay one CSV field and valid XML.
    EXPECT_NE(raw.find("\nQuote," + Unid("apps/design.nsf", "Quote") + ",,\"Say \"\"hi\"\", <b>&\","),
              std::string::npos)
        << raw;

    HttpResponse r = Get(db + "/views", {{"Accept", "application/xml"}});
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(ContentType(r), "application/xml; charset=UTF-8; name=\"result.xml\"");
    EXPECT_EQ(r.body.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<views>\n", 0), 0u) << r.body;
    EXPECT_NE(r.body.find("<view unid=\"" + orders +
                          "\" alias=\"ord\" comment=\"All, open\" folder=\"false\" "
                          "calendar=\"false\" private=\"false\" modified=\""),
              std::string::npos)
        << r.body;
    EXPECT_NE(r.body.find("href=\"/apps/design.nsf/api/tolvo/views/" + orders + "\">Orders</view>\n"),
              std::string::npos);
    EXPECT_EQ(r.body.substr(r.body.size() - 9), "</views>\n");
    EXPECT_NE(r.body.find(" comment=\"Say &quot;hi&quot;, &lt;b&gt;&amp;\" "), std::string::npos) << r.body;
}

TEST_F(DesignListsTest, DesignCollectionLargerThanOneReadBuffer) {
    // One read returns at most NIF_BUFFER_LIMIT bytes (22 per entry here).
    const int count = NIF_BUFFER_LIMIT / 22 + 100;
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("apps/big.nsf", &db), NOERROR);
    for (int i = 0; i < count; ++i) {
        char title[32];
        snprintf(title, sizeof title, "F%05d", i);
        AddDesign(db, {NOTE_CLASS_FORM, title, ""});
    }
    NSFDbClose(db);
    HttpResponse r = Get("/apps/big.nsf/api/tolvo/forms");
    ASSERT_EQ(r.status, 200);
    auto rows = ParseList(r.body);
    EXPECT_EQ(rows.size(), size_t(count));
    EXPECT_EQ(rows.count("F00000"), 1u);
    char last[32];
    snprintf(last, sizeof last, "F%05d", count - 1);
    EXPECT_EQ(rows.count(last), 1u);
}

TEST_F(DesignListsTest, NoAnswerBufferLeavesTheRequestToTheServer) {
    if (!gSessions[0].load()) Get("/api/tolvo");
    LSXLsiSession* session = gSessions[0].load();
    ASSERT_NE(session, nullptr);
    tolvo::test::FakeFilterContext ctx(session);
    ctx.url = "/apps/design.nsf/api/tolvo/forms";
    SessionCopyText(ctx.request()->url, sizeof ctx.request()->url, ctx.url.c_str());
    ctx.request()->method = DSAPI_METHOD_GET;
    ctx.failAlloc = true;
    FILTER_PROCESS_REQUEST record{};
    EXPECT_EQ(ProcessRESTRequest(ctx.get(), &record), 0u);
    EXPECT_TRUE(ctx.all().empty());
    EXPECT_TRUE(log_.contains("Ran out of memory in Korbane Tolvo DSAPI"));
}

TEST_F(DesignListsTest, FormPageAndSubformLists) {
    const std::string db = "/apps/design.nsf/api/tolvo";
    HttpResponse r = Get(db + "/forms");
    ASSERT_EQ(r.status, 200);
    auto rows = ParseList(r.body);
    ASSERT_EQ(rows.size(), 2u) << r.body;  // not the subform, page or "#" form
    auto& contact = rows["Contact"];
    EXPECT_EQ(contact["@alias"], "contact");
    EXPECT_EQ(contact["@comment"], "People, \"friends\" <all>");  // escaped, parsed back
    EXPECT_EQ(contact["@contentType"], "Vadav");
    EXPECT_EQ(contact["@unid"], Unid("apps/design.nsf", "Contact"));
    EXPECT_EQ(contact.count("@href"), 0u);
    EXPECT_EQ(rows.count("Secret"), 1u);

    rows = ParseList(Get(db + "/pages").body);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows["Home"]["@contentType"], "text/html");
    rows = ParseList(Get(db + "/subforms").body);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.count("Address"), 1u);

    // XML rows are named with the plural; the comment is escaped.
    r = Get(db + "/forms?format=xml");
    const std::string contactUnid = Unid("apps/design.nsf", "Contact");
    EXPECT_EQ(r.body.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<forms>\n<forms unid=", 0), 0u)
        << r.body;
    EXPECT_NE(r.body.find("<forms unid=\"" + contactUnid + "\" contentType=\"Vadav\" modified=\""),
              std::string::npos);
    EXPECT_NE(r.body.find("href=\"/apps/design.nsf/api/tolvo/forms/" + contactUnid + "\">Contact</forms>"),
              std::string::npos);
    EXPECT_EQ(r.body.substr(r.body.size() - 9), "</forms>\n");

    std::string body = tolvo::test::BodyOf(RawGet(db + "/subforms", "text/csv"));
    std::vector<std::string> lines = Lines(body);
    ASSERT_EQ(lines.size(), 2u) << body;
    EXPECT_EQ(lines[0], "TITLE,UNID,MODIFIED,PRIVATE,HREF");
    const std::string address = Unid("apps/design.nsf", "Address");
    EXPECT_EQ(lines[1].rfind("Address," + address + ",", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find(",false,/apps/design.nsf/api/tolvo/subforms/" + address), std::string::npos);
}

TEST_F(DesignListsTest, ConfigurationDecidesWhatIsListed) {
    // Views by the alias text a view is configured under; forms by their title.
    auto rows = ParseList(Get("/apps/conf.nsf/api/tolvo/views").body);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.count("Orders"), 1u);
    rows = ParseList(Get("/apps/conf.nsf/api/tolvo/forms").body);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.count("Contact"), 1u);
    EXPECT_EQ(ParseList(Get("/apps/conf.nsf/api/tolvo/pages").body).size(), 1u);

    // Without the design switch no form is listed, configured or not; with
    // neither all views nor a configured view, no view.
    const std::string db = "/apps/nodesign.nsf/api/tolvo";
    for (const char* list : {"/forms", "/views", "/folders", "/pages", "/subforms"}) {
        HttpResponse r = Get(db + list);
        EXPECT_EQ(r.status, 200) << list;
        EXPECT_EQ(r.body, "[]") << list;
    }
    HttpResponse r = Get(db + "/forms?format=xml");
    EXPECT_EQ(r.body, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<forms>\n</forms>\n");
    EXPECT_EQ(tolvo::test::BodyOf(RawGet(db + "/views?format=csv")),
              "TITLE,UNID,ALIAS,COMMENT,MODIFIED,FOLDER,CALENDAR,PRIVATE,HREF\n\n");
}

// A database without a single design note lists nothing, as one whose
// design the configuration hides: an empty list is no server error.
TEST_F(DesignListsTest, EmptyDesignListsNothing) {
    const std::string db = "/apps/leer.nsf/api/tolvo";
    for (const char* list : {"/forms", "/views", "/folders", "/pages", "/subforms"}) {
        HttpResponse r = Get(db + list);
        EXPECT_EQ(r.status, 200) << list << " " << r.body;
        EXPECT_EQ(r.body, "[]") << list;
    }
    EXPECT_EQ(Get(db + "/views?format=xml").body, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<views>\n</views>\n");
    EXPECT_EQ(tolvo::test::BodyOf(RawGet(db + "/forms?format=csv")), "TITLE,UNID,MODIFIED,PRIVATE,HREF\n");
}

TEST_F(DesignListsTest, RichTextItemList) {
    const std::string doc = Unid("apps/design.nsf", "doc");
    const std::string base = "/apps/design.nsf/api/tolvo/documents/" + doc + "/rtitems";
    HttpResponse r = Get(base);
    ASSERT_EQ(r.status, 200) << r.body;
    auto rows = ParseList(r.body);
    ASSERT_EQ(rows.size(), 2u) << r.body;  // Body once, no $Signature, no text item
    EXPECT_EQ(rows["Body"]["type"], "richtext");
    EXPECT_EQ(rows["Body"]["@href"], base + "/Body");
    EXPECT_EQ(rows["Notes_2"]["@href"], base + "/Notes_2");

    EXPECT_EQ(tolvo::test::BodyOf(RawGet(base + "?format=csv")),
              "ITEM,TYPE,URL\nBody,richtext," + base + "/Body\nNotes_2,richtext," + base + "/Notes_2\n");
    r = Get(base, {{"Accept", "text/xml"}});
    EXPECT_EQ(r.body, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<items>\n<item type=\"richtext\" href=\"" +
                          base + "/Body\">Body</item><item type=\"richtext\" href=\"" + base +
                          "/Notes_2\">Notes_2</item></items>\n");

    // System fields allowed: $Signature is listed too.
    const std::string confDoc = Unid("apps/conf.nsf", "doc");
    rows = ParseList(Get("/apps/conf.nsf/api/tolvo/documents/" + confDoc + "/rtitems").body);
    EXPECT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows.count("$Signature"), 1u);
}

TEST_F(DesignListsTest, Refusals) {
    const std::string db = "/apps/design.nsf/api/tolvo";
    const std::string doc = Unid("apps/design.nsf", "doc");
    const struct {
        std::string url;
        const char* accept;
        int status;
        std::string message;
    } cases[] = {
        {db + "/folders?format=xhtml", "", 406,
         "Unable to provide output in format specified in Accept header 'text/xhtml'"},
        {db + "/views", "text/html", 406,
         "Unable to provide output in format specified in Accept header 'text/html'"},
        {db + "/forms?format=epub", "", 406,
         "Unable to provide output in format specified in Accept header 'application/epub+zip'"},
        {db + "/documents/" + doc + "/rtitems?format=html", "", 406,
         "Unable to provide output in format specified in Accept header 'text/html'"},
        {db + "/documents/" + Unid("apps/design.nsf", "Contact") + "/rtitems", "", 403,
         "Unable to use UNID '" + Unid("apps/design.nsf", "Contact") + "' as it is not a document"},
        {db + "/documents/0123456789ABCDEF0123456789ABCDEF/rtitems", "", 404,
         "Unable to open document with invalid UNID: 0123456789ABCDEF0123456789ABCDEF"},
        // A view's documents are no page.
        {db + "/views/Orders?format=html", "", 400, "HTML format not available for rendering collections"},
    };
    for (const auto& c : cases) {
        tolvo::host::HeaderList headers;
        if (*c.accept) headers.push_back({"Accept", c.accept});
        HttpResponse r = Get(c.url, headers);
        EXPECT_EQ(r.status, c.status) << c.url;
        EXPECT_EQ(ErrorText(r), c.message) << c.url;
    }
}

}  // namespace

namespace {

// Titles and comments beyond ASCII are stored in LMBCS and answered in UTF-8
// in every format, the XML read by a parser; a title whose LMBCS form holds
// the byte of "|" inside a character ("簡") is not cut there.
TEST_F(DesignListsTest, ViewTitlesBeyondASCIIInUTF8) {
    const std::string title = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80 \xE7\xB0\xA1";
    const std::string alias = "overview", comment = "Ma\xC3\x9F \"1\"";
    {
        DBHANDLE handle = NULLHANDLE;
        ASSERT_EQ(NSFDbOpen("apps/leer.nsf", &handle), NOERROR);
        const std::string stored = TextToLMBCS(title + "|" + alias), note = TextToLMBCS(comment);
        AddDesign(handle, {NOTE_CLASS_VIEW, stored.c_str(), "", note.c_str()});
        NSFDbClose(handle);
    }
    const std::string db = "/apps/leer.nsf/api/tolvo";
    auto rows = ParseList(Get(db + "/views").body);
    ASSERT_EQ(rows.count(title), 1u) << Get(db + "/views").body;
    EXPECT_EQ(rows[title]["@alias"], alias);
    EXPECT_EQ(rows[title]["@comment"], comment);
    const std::string csv = tolvo::test::BodyOf(RawGet(db + "/views?format=csv"));
    EXPECT_NE(csv.find("\n" + title + "," ), std::string::npos) << csv;
    EXPECT_NE(csv.find("," + alias + ",\"Ma\xC3\x9F \"\"1\"\"\","), std::string::npos) << csv;
    HttpResponse r = Get(db + "/views", {{"Accept", "application/xml"}});
    EXPECT_NE(r.body.find("alias=\"" + alias + "\""), std::string::npos) << r.body;
    EXPECT_NE(r.body.find(">" + title + "</view>"), std::string::npos) << r.body;
    if (system("command -v xmllint > /dev/null 2>&1") != 0) GTEST_SKIP() << "xmllint is not installed";
    FILE* lint = popen("xmllint --noout - > /dev/null 2>&1", "w");
    ASSERT_NE(lint, nullptr);
    fwrite(r.body.data(), 1, r.body.size(), lint);
    EXPECT_EQ(pclose(lint), 0) << r.body;
}

}  // namespace
