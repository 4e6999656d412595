// POST, PUT and PATCH of documents through the real filter and the in-process
// host: the JSON members as items (types, lists, flags, formulas), batches,
// the item list, the refusals, and the stored data untouched by every refusal.
#include "filter_fixture.h"
#include "stage_fixture.h"
#include "host_driver.h"
#include "temp_data.h"
#include "tolvo_setup.h"

#include "filter/filter.h"
#include "filter/router_internal.h"
#include "session/ids.h"
#include "session/lmbcs.h"

#include <vadav/database.h>
#include <vadav/item.h>
#include <vadav/note.h>
#include <vadav/agent.h>
#include <vadav/formula.h>
#include <vadav/search.h>
#include <vadav/time.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

using tolvo::host::DriverOptions;
using tolvo::host::HttpRequest;
using tolvo::host::HttpResponse;
using tolvo::test::Base64;
using tolvo::test::ConfigWriter;
using tolvo::test::ErrorText;
using tolvo::test::UnidText;

namespace {

// One stored note, read back: its items as "name:type:flags=value" lines.
struct Stored {
    bool found = false;
    std::map<std::string, std::string> items;
    std::map<std::string, WORD> types;
    std::map<std::string, WORD> flags;
};

// A reason as the error page shows it.
std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

STATUS CollectUnids(void* param, SEARCH_MATCH* match, void*) {
    if (match->NoteClass & NOTE_CLASS_DOCUMENT) {
        UNID unid;
        memcpy(&unid, &match->OriginatorID, sizeof unid);
        static_cast<std::vector<std::string>*>(param)->push_back(UnidText(unid));
    }
    return NOERROR;
}

class WritesTest : public tolvo::test::ResponseStageTest {
protected:
    void SetUp() override {
        InstallResponseStage();
        saved_create_ = rest_stages[REST_STAGE_CREATE];
        saved_update_ = rest_stages[REST_STAGE_UPDATE];
        rest_stages[REST_STAGE_CREATE] = RESTCreateStage;
        rest_stages[REST_STAGE_UPDATE] = RESTUpdateStage;
        for (const char* path : {"demo.nsf", "locked.nsf", "forms.nsf", "agents.nsf"}) {
            ASSERT_EQ(VadavDbCreate(path, "Writes", nullptr, ACL_LEVEL_EDITOR), NOERROR) << path;
            DBHANDLE db = NULLHANDLE;
            ASSERT_EQ(NSFDbOpen(path, &db), NOERROR);
            ASSERT_EQ(VadavAclSetEntry(db, ACL_ANONYMOUS_ENTRY, ACL_LEVEL_EDITOR, 0, nullptr), NOERROR);
            ASSERT_EQ(VadavAclSetEntry(db, "CN=Reader/O=Test", ACL_LEVEL_READER, 0, nullptr), NOERROR);
            NOTEHANDLE note = NULLHANDLE;
            ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
            NSFItemSetText(note, "Form", "Contact", MAXWORD);
            NSFItemSetText(note, "Subject", "Old", MAXWORD);
            NSFItemSetText(note, "Body", "Old body", MAXWORD);
            NSFItemSetText(note, "$Revisions", "r1", MAXWORD);
            existing_[path] = UnidText(tolvo::test::SaveNote(note));
            // A form whose field "Amount" must not be empty, and which fills "Status".
            VADAV_FORM_FIELD fields[] = {
                {"Amount", TYPE_TEXT, 0x0002, nullptr, nullptr, "@If(Amount = \"\"; \"Amount is required\"; @Success)",
                 nullptr},
                {"Status", TYPE_TEXT, 0x0002, "\"New\"", nullptr, nullptr, nullptr},
            };
            NOTEID formId = 0;
            ASSERT_EQ(VadavCreateForm(db, "Order", fields, 2, "", &formId), NOERROR);
            VADAV_VIEW_COLUMN column = {"Subject", "Subject", nullptr, 0, 10};
            NOTEID viewId = 0;
            ASSERT_EQ(VadavCreateView(db, "All", "SELECT @All", &column, 1, 0, nullptr, &viewId), NOERROR);
            for (auto [id, names] : {std::pair{formId, &forms_}, std::pair{viewId, &views_}}) {
                ORIGINATORID oid{};
                ASSERT_EQ(NSFDbGetNoteInfo(db, id, &oid, nullptr, nullptr), NOERROR);
                (*names)[path] = UnidText(UNID{oid.File, oid.Note});
            }
            NOTEID agentId = 0;
            ASSERT_EQ(VadavCreateAgent(db, "Stamp", "FIELD Stamped := \"yes\"; @All", &agentId), NOERROR);
            ASSERT_EQ(VadavCreateAgent(db, "Refuse", "FIELD SaveOptions := \"0\"; @All", &agentId), NOERROR);
            NSFDbClose(db);
        }
        ConfigWriter config;
        UNID server = config.Server("*");
        config.Database(server, {{"DBPath", "demo.nsf"},
                                 {"TolvoEnabled", "REST,RPC"},
                                 {"CreateDocs", "CreateDocs"},
                                 {"UpdateDocs", "UpdateDocs"}});
        config.Database(server, {{"DBPath", "locked.nsf"}, {"TolvoEnabled", "REST"}});
        UNID forms = config.Database(server, {{"DBPath", "forms.nsf"},
                                              {"TolvoEnabled", "REST"},
                                              {"CreateDocs", "CreateDocs"},
                                              {"UpdateDocs", "UpdateDocs"}});
        config.Form(forms, {{"FormName", "Contact"},
                            {"TolvoEnabled", "REST"},
                            {"CreateDocs", "CreateDocs"},
                            {"UpdateDocs", "UpdateDocs"}});
        config.Form(forms, "Closed", "REST");
        UNID agents = config.Database(server, {{"DBPath", "agents.nsf"},
                                               {"TolvoEnabled", "REST"},
                                               {"CreateDocs", "CreateDocs"},
                                               {"UpdateDocs", "UpdateDocs"}});
        config.Form(agents, {{"FormName", "Contact"},
                             {"TolvoEnabled", "REST"},
                             {"CreateDocs", "CreateDocs"},
                             {"UpdateDocs", "UpdateDocs"},
                             {"CallerAgents", "CallerAgentsAllowed"},
                             {"QuerySaveAgent", "Stamp"}});
        config.Form(agents, {{"FormName", "Lost"},
                             {"TolvoEnabled", "REST"},
                             {"CreateDocs", "CreateDocs"},
                             {"QuerySaveAgent", "NoSuchAgent"}});
        DriverOptions options;
        options.authenticate = [](const std::string& user, const std::string&, std::string* canonical) {
            *canonical = "CN=" + user + "/O=Test";
            return tolvo::host::CredentialCheck::Accepted;
        };
        LoadFilter(options);
    }
    void TearDown() override {
        rest_stages[REST_STAGE_CREATE] = saved_create_;
        rest_stages[REST_STAGE_UPDATE] = saved_update_;
        ResponseStageTest::TearDown();
    }

    HttpResponse Send(const std::string& method, const std::string& url, const std::string& body,
                      std::vector<std::pair<std::string, std::string>> headers = {}) {
        HttpRequest request;
        request.method = method;
        request.url = url;
        request.body = body;
        bool typed = false;
        for (auto& h : headers) typed = typed || h.first == "Content-Type";
        if (!typed) headers.push_back({"Content-Type", "application/json"});
        for (auto& h : headers) request.headers.push_back(h);
        return driver_->Run(request);
    }
    HttpResponse Post(const std::string& body, std::vector<std::pair<std::string, std::string>> headers = {},
                      const std::string& db = "demo.nsf", const std::string& query = "") {
        return Send("POST", "/" + db + "/api/tolvo/documents" + query, body, std::move(headers));
    }
    HttpResponse Put(const std::string& unid, const std::string& body, bool patch = false,
                     const std::string& db = "demo.nsf") {
        std::vector<std::pair<std::string, std::string>> headers;
        if (patch) headers.push_back({"X-Patch", "Yes"});
        return Send("PUT", "/" + db + "/api/tolvo/documents/" + unid, body, headers);
    }

    std::vector<std::string> Documents(const std::string& db) {
        DBHANDLE handle = NULLHANDLE;
        std::vector<std::string> unids;
        EXPECT_EQ(NSFDbOpen(db.c_str(), &handle), NOERROR);
        NSFSearch(handle, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, CollectUnids, &unids, nullptr);
        NSFDbClose(handle);
        return unids;
    }

    Stored Read(const std::string& db, const std::string& unidText) {
        Stored out;
        DBHANDLE handle = NULLHANDLE;
        EXPECT_EQ(NSFDbOpen(db.c_str(), &handle), NOERROR);
        UNID unid{};
        UNIDFromUNIDString(&unid, unidText.c_str(), 0, 0, 0);
        NOTEHANDLE note = NULLHANDLE;
        if (NSFNoteOpenByUNID(handle, &unid, 0, &note) == NOERROR) {
            out.found = true;
            BLOCKID item{};
            STATUS st = NSFItemInfo(note, nullptr, 0, &item, nullptr, nullptr, nullptr);
            while (st == NOERROR || st == ERR_ITEM_NEXT_WARNING) {
                char name[132] = {0};
                WORD nameLength = 0, flags = 0, type = 0;
                NSFItemQuery(note, item, name, sizeof name, &nameLength, &flags, &type, nullptr, nullptr);
                std::string n(name, nameLength < sizeof name ? nameLength : sizeof name - 1);
                char text[512] = {0};
                NSFItemConvertToText(note, n.c_str(), text, sizeof text, ';');
                out.items[n] = text;
                out.types[n] = type;
                out.flags[n] = flags;
                BLOCKID next{};
                st = NSFItemInfoNext(note, item, nullptr, 0, &next, nullptr, nullptr, nullptr);
                item = next;
            }
            NSFNoteClose(note);
        }
        NSFDbClose(handle);
        return out;
    }

    // The UNID a 201 or 200 names in its Location.
    static std::string LocationUnid(const HttpResponse& r) {
        const std::string* location = r.Header("Location");
        if (!location) return "";
        std::smatch m;
        std::regex pattern("^/[a-z.]+/api/tolvo/documents/([0-9A-F]{32})$");
        return std::regex_match(*location, m, pattern) ? m[1].str() : "";
    }

    rest_stage_proc saved_create_ = nullptr;
    rest_stage_proc saved_update_ = nullptr;
    std::map<std::string, std::string> existing_;
    std::map<std::string, std::string> forms_, views_;  // database → UNID of a design note
};

const char kNothingCreated[] =
    "Document not created. Entry not found in index: no item was written, as the body names no item to write";
// Well-formed JSON whose text holds a NUL, which no stored text can hold.
const char kNulCreated[] =
    "Document not created. A text value holds the NUL character (\\u0000), which a stored text cannot hold; "
    "nothing was written (send the text without it)";
const char kNulNameCreated[] =
    "Document not created. A member name holds the NUL character (\\u0000), which a stored name cannot hold; "
    "nothing was written (send the name without it)";
const char kNulUpdated[] =
    "Document not updated. A text value holds the NUL character (\\u0000), which a stored text cannot hold; "
    "nothing was written (send the text without it)";
const char kNothingUpdated[] =
    "Document not updated. Entry not found in index: no item was written, as the body is not one JSON object "
    "naming an item";

TEST_F(WritesTest, PostCreatesOneDocumentWithTypedItems) {
    HttpResponse r = Post(R"({"Form":"Contact","LastName":"Quux","Tags":["a","b"],"Count":3})");
    ASSERT_EQ(r.status, 201) << r.body;
    std::string unid = LocationUnid(r);
    ASSERT_EQ(unid.size(), 32u) << (r.Header("Location") ? *r.Header("Location") : "no Location");
    Stored s = Read("demo.nsf", unid);
    ASSERT_TRUE(s.found);
    EXPECT_EQ(s.items["Form"], "Contact");
    EXPECT_EQ(s.types["LastName"], TYPE_TEXT);
    EXPECT_EQ(s.items["LastName"], "Quux");
    EXPECT_EQ(s.types["Tags"], TYPE_TEXT_LIST);
    EXPECT_EQ(s.items["Tags"], "a;b");
    EXPECT_EQ(s.types["Count"], TYPE_NUMBER);
    EXPECT_EQ(s.items["Count"], "3");
    EXPECT_TRUE(s.flags["LastName"] & ITEM_SUMMARY);
    EXPECT_EQ(s.items.count("KorbaneAuthors"), 0u);
}

TEST_F(WritesTest, ArrayCreatesABatchSharingOneNumber) {
    const size_t before = Documents("demo.nsf").size();
    HttpResponse r = Post(R"([{"Form":"Contact","N":1},{"Form":"Contact","N":2}])");
    ASSERT_EQ(r.status, 201) << r.body;
    const std::string* location = r.Header("Location");
    ASSERT_NE(location, nullptr);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(*location, m, std::regex("^/demo.nsf/api/tolvo/documents/batch-([0-9]+)$")))
        << *location;
    const std::string batch = m[1].str();
    std::vector<std::string> docs = Documents("demo.nsf");
    ASSERT_EQ(docs.size(), before + 2);
    int inBatch = 0;
    for (const std::string& unid : docs) inBatch += Read("demo.nsf", unid).items["$KorbaneBatch"] == batch;
    EXPECT_EQ(inBatch, 2);

    // The next batch is numbered above it, even within the same tick.
    HttpResponse again = Post(R"([{"Form":"Contact","N":3}])");
    ASSERT_EQ(again.status, 201) << again.body;
    ASSERT_TRUE(std::regex_match(*again.Header("Location"), m,
                                 std::regex("^/demo.nsf/api/tolvo/documents/batch-([0-9]+)$")));
    EXPECT_GT(std::stoul(m[1].str()), std::stoul(batch));
}

// Each refusal answers with its reason and writes nothing.
TEST_F(WritesTest, RefusedPostsWriteNothing) {
    std::string deep;
    for (int i = 0; i < 100; ++i) deep += "[";
    for (int i = 0; i < 100; ++i) deep += "]";
    std::string deepHtml;  // deeper than the import reads
    for (int i = 0; i < 1100; ++i) deepHtml += "<div>";
    struct Case {
        const char* name;
        std::string body;
        std::string contentType;
        std::string db;
        int status;
        std::string reason;
    } cases[] = {
        {"other charset", R"({"Form":"Contact","A":"x"})", "application/json; charset=ISO-8859-1", "demo.nsf", 415,
         "Content type invalid"},
        {"cut", R"({"a":)", "application/json", "demo.nsf", 400, "Document not created due to badly formed JSON"},
        // Well-formed, so not called badly formed: too deep to be read.
        {"deep", deep, "application/json", "demo.nsf", 400,
         "Document not created. Arrays and objects nest deeper than 64 levels; nothing was written (nest them less "
         "deep)"},
        // A raw NUL is no JSON, in a string or between members.
        {"NUL in a string", std::string(R"({"Form":"Contact","A":"x)") + '\0' + R"(y"})", "application/json",
         "demo.nsf", 400, "Document not created due to badly formed JSON"},
        {"NUL between members", std::string(R"({"Form":"Contact",)") + '\0' + R"("A":"x"})", "application/json",
         "demo.nsf", 400, "Document not created due to badly formed JSON"},
        // Escaped, a NUL is well-formed JSON, but it would end the stored
        // text and drop what follows it: refused as what it is.
        {"escaped NUL in a value", R"({"Form":"Contact","A":"Grüße € 東京 😀\u0000y"})", "application/json",
         "demo.nsf", 400, kNulCreated},
        {"escaped NUL in a name", R"({"Form":"Contact","A\u0000B":"Grüße € 東京 😀"})", "application/json",
         "demo.nsf", 400, kNulNameCreated},
        // The first NUL names the place.
        {"escaped NUL in a name, then a value", R"({"Form":"Contact","Gr\u0000":"x\u0000"})", "application/json",
         "demo.nsf", 400, kNulNameCreated},
        {"escaped NUL in a value, then a name", R"({"Form":"Contact","A":"x\u0000","B\u0000":1})",
         "application/json", "demo.nsf", 400, kNulCreated},
        {"escaped NUL in a nested name", R"({"Form":"Contact","Body":{"type":"html","\u0000":"x"}})",
         "application/json", "demo.nsf", 400, kNulNameCreated},
        {"escaped NUL in a batch's second document",
         R"([{"Form":"Contact","A":"Grüße € 東京 😀"},{"Form":"Contact","A":"x\u0000"}])", "application/json",
         "demo.nsf", 400, kNulCreated},
        // A gzip-compressed page sent as its bytes read as Latin-1: its zero
        // bytes come as escaped NULs, so it is refused, not imported as noise.
        {"gzip-compressed page as HTML",
         R"({"Form":"Contact","Body":{"type":"html","content":"\u001f\u008b\u0008\u0000\u0000\u0000\u0000\u0000\u0002\u0003\u00b3)\u00b0s/:\u00bc\u00e7\u00f0\u00fcT\u001d\u0085D\u0085\u0082\u00c4\u00f4T\u001b\u00fd\u0002;\u0000O(Jb\u0016\u0000\u0000\u0000"}})",
         "application/json", "demo.nsf", 400, kNulCreated},
        // An escaped NUL in JSON that is not well formed anyway: badly formed.
        {"escaped NUL in a cut body", R"({"Form":"Contact","A":"x\u0000)", "application/json", "demo.nsf", 400,
         "Document not created due to badly formed JSON"},
        {"form only", R"({"@form":"Contact"})", "application/json", "demo.nsf", 400, kNothingCreated},
        {"empty", "{}", "text/plain", "demo.nsf", 400, kNothingCreated},
        {"no objects", "[1,2]", "application/json", "demo.nsf", 400, kNothingCreated},
        {"no switch", R"({"Form":"Contact","A":"x"})", "application/json", "locked.nsf", 403,
         "Database 'locked.nsf' not enabled for creating documents with REST API"},
        {"closed form", R"({"Form":"Closed","A":"x"})", "application/json", "forms.nsf", 405,
         "Document not created. POST not allowed on this form."},
        {"date of a number", R"({"Form":"Contact","A":"x","D":{"type":"date","content":5}})", "application/json",
         "demo.nsf", 400, "Document not created. Member &apos;D&apos; could not be written: a date and time is given as an ISO 8601 text"},
        // The caller's member name comes back escaped.
        {"markup in a member name", R"({"Form":"Contact","<script>x\"&":{"type":"date","content":5}})",
         "application/json", "demo.nsf", 400,
         "Document not created. Member &apos;&lt;script&gt;x&quot;&amp;&apos; could not be written: a date and time is given as an ISO 8601 text"},
        {"bad formula", R"({"Form":"Contact","A":"x","S":{"@evaluate":"1 +* ("}})", "application/json",
         "demo.nsf", 400, ""},
        {"rich text too deep", R"({"Form":"Contact","A":"x","Body":{"type":"html","content":")" + deepHtml + R"("}})",
         "application/json", "demo.nsf", 400, ""},
        {"save options 0", R"({"Form":"Contact","A":"x","SaveOptions":"0"})", "application/json", "demo.nsf", 400,
         "Document not created. Did not pass @querysave agent validation."},
        // A batch is written whole or not at all, and answers with its first failure.
        {"batch with a failing object",
         R"([{"Form":"Contact","A":"x"},{"Form":"Contact","D":{"type":"date","content":5}},{"Form":"Contact","B":"y"}])",
         "application/json", "demo.nsf", 400, "Document not created. Member &apos;D&apos; could not be written: a date and time is given as an ISO 8601 text"},
    };
    // A value the scratch cannot hold whole is refused, not cut.
    std::string big = R"({"Form":"Contact","A":"x","L":[)";
    for (int i = 0; i < 5; ++i) big += std::string(i ? ",\"" : "\"") + std::string(15000, 'a' + i) + "\"";
    big += "]}";
    const auto beforeBig = Documents("demo.nsf");
    HttpResponse tooBig = Post(big);
    EXPECT_EQ(tooBig.status, 400) << tooBig.body.substr(0, 300);
    EXPECT_EQ(ErrorText(tooBig), "Document not created. Member &apos;L&apos; could not be written: Value is too large");
    EXPECT_EQ(Documents("demo.nsf"), beforeBig);

    for (const Case& c : cases) {
        const auto before = Documents(c.db);
        HttpResponse r = Post(c.body, {{"Content-Type", c.contentType}}, c.db);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
        if (!c.reason.empty()) {
            EXPECT_EQ(ErrorText(r), c.reason) << c.name;
        } else {
            EXPECT_EQ(ErrorText(r).rfind("Document not created. ", 0), 0u) << c.name << ": " << ErrorText(r);
        }
        EXPECT_EQ(Documents(c.db), before) << c.name;
    }
}

// Members of type "html" or "richtext" (and strings over stored rich text)
// are imported into rich-text items; the text reads back from the records.
TEST_F(WritesTest, HtmlMembersBecomeRichText) {
    HttpResponse r = Post(R"({"Form":"Contact","Body":{"type":"html","content":"<p>Hello <b>world</b></p>"}})");
    ASSERT_EQ(r.status, 201) << r.body;
    const std::string created = LocationUnid(r);
    Stored s = Read("demo.nsf", created);
    EXPECT_EQ(s.types["Body"], TYPE_COMPOSITE);
    EXPECT_FALSE(s.flags["Body"] & ITEM_SUMMARY);
    EXPECT_NE(s.items["Body"].find("Hello world"), std::string::npos) << s.items["Body"];

    const std::string unid = existing_["demo.nsf"];
    HttpResponse put = Put(unid, R"({"Subject":"x","Body":{"type":"RichText","content":"<p>New text</p>"}})");
    ASSERT_EQ(put.status, 200) << put.body;
    s = Read("demo.nsf", unid);
    EXPECT_EQ(s.types["Body"], TYPE_COMPOSITE);
    EXPECT_NE(s.items["Body"].find("New text"), std::string::npos) << s.items["Body"];
    EXPECT_EQ(s.items["Body"].find("Old body"), std::string::npos) << s.items["Body"];

    // A plain string over a stored rich-text item is HTML too.
    HttpResponse patch = Put(unid, R"({"Body":"<p>Third <i>one</i></p>"})", true);
    ASSERT_EQ(patch.status, 200) << patch.body;
    s = Read("demo.nsf", unid);
    EXPECT_EQ(s.types["Body"], TYPE_COMPOSITE);
    EXPECT_NE(s.items["Body"].find("Third one"), std::string::npos) << s.items["Body"];
    EXPECT_EQ(s.items["Subject"], "x");
}

// Scripts run through the JSON-RPC engine with their results stored in the
// document under string ids; their answers never reach the caller, and
// only databases (and forms) enabled for JSON-RPC run them.
TEST_F(WritesTest, ScriptsRunOnTheDocument) {
    const char* script = R"("@script":[{"jsonrpc":"2.0","method":"db.getTitle","id":"T"},
        {"jsonrpc":"2.0","method":"doc.addToFolder","params":{"folder":"Nowhere"},"id":"F"}])";
    HttpResponse r = Post(std::string(R"({"Form":"Contact","A":"x",)") + script + R"(,"Z":"last"})");
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(r.body.find("jsonrpc"), std::string::npos) << r.body;
    Stored s = Read("demo.nsf", LocationUnid(r));
    EXPECT_EQ(s.items["T"], "Writes");
    EXPECT_EQ(s.items.count("F"), 0u);  // a refused call stores no result
    EXPECT_EQ(s.items["Z"], "last");  // the members after the script are items, not requests

    // A rich member's script runs on its item's document.
    r = Post(R"({"Form":"Contact","Body":{"type":"html","content":"<p>x</p>",
        "script":{"jsonrpc":"2.0","method":"db.getFilePath","id":"P"}}})");
    ASSERT_EQ(r.status, 201) << r.body;
    s = Read("demo.nsf", LocationUnid(r));
    EXPECT_EQ(s.items["P"], "demo.nsf");
    EXPECT_EQ(s.types["Body"], TYPE_COMPOSITE);

    // A PATCH of nothing but a script saves what the script stored.
    const std::string unid = existing_["demo.nsf"];
    HttpResponse patch = Put(unid, R"({"@script":{"jsonrpc":"2.0","method":"db.getTitle","id":"Again"}})", true);
    ASSERT_EQ(patch.status, 200) << patch.body;
    EXPECT_EQ(Read("demo.nsf", unid).items["Again"], "Writes");

    // Not enabled for JSON-RPC: the script is left alone.
    r = Post(std::string(R"({"Form":"Contact","A":"x",)") + script + "}", {}, "forms.nsf");
    ASSERT_EQ(r.status, 201) << r.body;
    s = Read("forms.nsf", LocationUnid(r));
    EXPECT_EQ(s.items.count("T"), 0u);
    EXPECT_EQ(s.items["A"], "x");
}

TEST_F(WritesTest, ReaderCannotCreate) {
    const auto before = Documents("demo.nsf");
    HttpResponse r = Post(R"({"Form":"Contact","A":"x"})", {{"Authorization", "Basic " + Base64("Reader:pw")}});
    EXPECT_GE(r.status, 400) << r.body;
    EXPECT_EQ(Documents("demo.nsf"), before);
}

// Members and their items: type, flags and value as text.
TEST_F(WritesTest, MembersBecomeItemsByFormAndType) {
    struct Case {
        const char* member;  // JSON text of the member "V"
        WORD type;
        WORD flagsSet;
        WORD flagsClear;
        const char* text;
    } cases[] = {
        {R"("Hello")", TYPE_TEXT, ITEM_SUMMARY, 0, "Hello"},
        {R"(3)", TYPE_NUMBER, 0, 0, "3"},
        {R"("3")", TYPE_TEXT, 0, 0, "3"},
        {R"(true)", TYPE_TEXT, 0, 0, "true"},
        {R"([1,2.5])", TYPE_NUMBER_RANGE, 0, 0, "1;2.5"},
        {R"(["a",1])", TYPE_TEXT_LIST, 0, 0, "a;1"},
        {R"({"type":"boolean","content":true})", TYPE_NUMBER, 0, 0, "1"},
        {R"({"type":"readers","content":"CN=A/O=B"})", TYPE_TEXT, ITEM_READERS, 0, "CN=A/O=B"},
        {R"({"type":"readers","content":["CN=A/O=B","CN=C/O=B"]})", TYPE_TEXT_LIST, ITEM_READERS, 0,
         "CN=A/O=B;CN=C/O=B"},
        {R"({"type":"number","content":"2.5","readers":true})", TYPE_NUMBER, 0, ITEM_READERS, "2.5"},
        {R"({"type":"authors","content":"CN=A/O=B","summary":false})", TYPE_TEXT, ITEM_READWRITERS, ITEM_SUMMARY,
         "CN=A/O=B"},
        {R"({"type":"names","content":["CN=A/O=B"]})", TYPE_TEXT_LIST, ITEM_NAMES, 0, "CN=A/O=B"},
        {R"({"type":"date","content":"2024-03-05"})", TYPE_TIME, 0, 0, nullptr},
        {R"({"@evaluate":"1+2"})", TYPE_NUMBER, 0, 0, "3"},
        {R"({"content":{"@evaluate":"\"a\":\"b\""}})", TYPE_TEXT_LIST, 0, 0, "a;b"},
    };
    for (const Case& c : cases) {
        HttpResponse r = Post(std::string(R"({"Form":"Contact","V":)") + c.member + "}");
        ASSERT_EQ(r.status, 201) << c.member << ": " << r.body;
        Stored s = Read("demo.nsf", LocationUnid(r));
        EXPECT_EQ(s.types["V"], c.type) << c.member;
        EXPECT_EQ(s.flags["V"] & c.flagsSet, c.flagsSet) << c.member;
        EXPECT_EQ(s.flags["V"] & c.flagsClear, 0) << c.member;
        if (c.text) {
            EXPECT_EQ(s.items["V"], c.text) << c.member;
        }
    }
}

// The form a body names is stored as every text is (LMBCS), whether it
// comes as "Form" or "@form": it was written as the body's UTF-8 bytes, and
// read back as other letters.
TEST_F(WritesTest, FormNamedBeyondASCIIIsStoredAsText) {
    const std::string form = "Gr\xC3\xBC\xC3\x9F" "e \"x\" <y> \xE2\x82\xAC \xE6\x9D\xB1\xE4\xBA\xAC";
    for (const char* member : {"Form", "@form"}) {
        SCOPED_TRACE(member);
        HttpResponse r = Post(std::string("{\"") + member + R"(":"Gr\u00fc\u00dfe \"x\" <y> \u20ac \u6771\u4eac","A":"x"})");
        ASSERT_EQ(r.status, 201) << r.body;
        Stored s = Read("demo.nsf", LocationUnid(r));
        EXPECT_EQ(s.items["Form"], TextToLMBCS(form));
    }
}

// A value the store cannot hold as given is refused with the member's name
// and the reason, and nothing is written: it was stored cut or as another
// value with 201 before.
TEST_F(WritesTest, ValuesThatCannotBeStoredAsGivenAreRefused) {
    const std::string big(16001, 'x');
    const struct {
        std::string member;  // JSON text of the member "V"
        const char* reason;
    } cases[] = {
        {"\"" + big + "\"", "Value is too large"},
        {"[\"a\",\"" + big + "\"]", "entry 2 of the list: Value is too large"},
        {R"({"x":1})", "an object is written only as a value with \"content\" or \"@evaluate\""},
        {R"({"type":"text","content":{"x":1}})", "an object is written only as a value with \"content\" or \"@evaluate\""},
        {R"([1,"a",null,true,{"x":1},[2]])", "entry 2 of the list: 'a' is no number"},
        {R"([1,null])", "entry 2 of the list: an object, a list or null is no number"},
        {R"(["a",null])", "entry 2 of the list: an object, a list or null is no text"},
        {R"(["a",{"x":1}])", "entry 2 of the list: an object, a list or null is no text"},
        {R"(["a",[2]])", "entry 2 of the list: an object, a list or null is no text"},
        {R"(1e400)", "the number is beyond the numbers an item holds"},
        {R"([1,-1e400])", "entry 2 of the list: beyond the numbers an item holds"},
        {R"({"type":"number","content":"x"})", "'x' is no number"},
        {R"({"type":"number","content":"12abc"})", "'12abc' is no number"},
        {R"({"type":"datetime","content":"2024-13-01"})", "'2024-13-01' is no date and time that can be stored as written"},
        {R"({"type":"datetime","content":"2024-06-01T23:59:60Z"})",
         "'2024-06-01T23:59:60Z' is no date and time that can be stored as written"},
        {R"({"type":"datetime","content":"2023-02-29"})", "'2023-02-29' is no date and time that can be stored as written"},
        {R"({"type":"datetime","content":"2024-06-01T12:00:00.123Z"})",
         "'2024-06-01T12:00:00.123Z' is no date and time that can be stored as written"},
        {R"({"type":"date","content":["2024-06-01"]})", "a list of dates is not written"},
    };
    for (const auto& c : cases) {
        const auto before = Documents("demo.nsf");
        HttpResponse r = Post(R"({"Form":"Contact","A":"x","V":)" + c.member + "}");
        EXPECT_EQ(r.status, 400) << c.member.substr(0, 80) << ": " << r.body.substr(0, 300);
        EXPECT_EQ(ErrorText(r), std::string("Document not created. Member &apos;V&apos; could not be written: ") +
                                    Escaped(c.reason))
            << c.member.substr(0, 80);
        EXPECT_EQ(Documents("demo.nsf"), before) << c.member.substr(0, 80);
    }
    // Not JSON (RFC 8259), though the parser took them: refused whole.
    for (const char* body : {R"({"Form":"Contact","V":01})", R"({"Form":"Contact","V":1.})",
                             R"({"Form":"Contact","V":.5})", R"({"Form":"Contact","V":+1})",
                             "{\"Form\":\"Contact\",\"V\":\"Gr\xFC\xDF" "e\"}", R"({"Form":"Contact","V":"\ud800"})"}) {
        const auto before = Documents("demo.nsf");
        HttpResponse r = Post(body);
        EXPECT_EQ(r.status, 400) << body;
        EXPECT_EQ(ErrorText(r), "Document not created due to badly formed JSON") << body;
        EXPECT_EQ(Documents("demo.nsf"), before) << body;
    }
    // PUT and PATCH refuse the same way and leave the document as it was.
    const std::string unid = existing_["demo.nsf"];
    const Stored kept = Read("demo.nsf", unid);
    for (bool patch : {false, true}) {
        HttpResponse r = Put(unid, R"({"Subject":")" + big + R"("})", patch);
        EXPECT_EQ(r.status, 400) << r.body.substr(0, 300);
        EXPECT_EQ(ErrorText(r), "Document not updated. Member &apos;Subject&apos; could not be written: Value is too large");
        EXPECT_EQ(Read("demo.nsf", unid).items, kept.items);
    }
}

// What can be stored as given is stored so: a text of exactly 16000 bytes,
// the shortest text of a number written into a text, and dates in the
// layouts a new user sends (a blank before the time, basic ISO 8601 without a
// zone, the end of a day, the first year).
TEST_F(WritesTest, ValuesAreStoredAsGiven) {
    const std::string full(16000, 'y');
    HttpResponse r = Post(R"({"Form":"Contact","T":")" + full + R"(","L":["a",12345678.9,1e21]})");
    ASSERT_EQ(r.status, 201) << r.body.substr(0, 300);
    Stored s = Read("demo.nsf", LocationUnid(r));
    EXPECT_EQ(s.items["L"], "a;12345678.9;1e+21");
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("demo.nsf", &db), NOERROR);
    const auto textOf = [&](const char* unid, const char* item) {
        UNID id{};
        UNIDFromUNIDString(&id, unid, 0, 0, 0);
        NOTEHANDLE note = NULLHANDLE;
        std::string text;
        if (NSFNoteOpenByUNID(db, &id, 0, &note) == NOERROR) {
            std::vector<char> buffer(20000);
            text.assign(buffer.data(), NSFItemGetText(note, item, buffer.data(), (WORD)buffer.size()));
            NSFNoteClose(note);
        }
        return text;
    };
    EXPECT_EQ(textOf(LocationUnid(r).c_str(), "T"), full);

    // Each date read back as the very instant (compared as a TIMEDATE the
    // test builds, both shown by the same conversion).
    const struct {
        const char* written;
        const char* type;
        int y, mo, d, h, mi, sec;
    } dates[] = {
        {"2024-06-01 12:00:00", "datetime", 2024, 6, 1, 12, 0, 0},
        {"20240305T140309", "datetime", 2024, 3, 5, 14, 3, 9},
        {"2024-02-29T24:00:00Z", "datetime", 2024, 3, 1, 0, 0, 0},
        {"0001-01-01T00:00:01Z", "datetime", 1, 1, 1, 0, 0, 1},
        {"0001-01-01", "date", 1, 1, 1, -1, 0, 0},
    };
    for (const auto& c : dates) {
        r = Post(std::string(R"({"Form":"Contact","D":{"type":")") + c.type + R"(","content":")" + c.written +
                 R"("}})");
        ASSERT_EQ(r.status, 201) << c.written << ": " << r.body;
        TIME t{};
        t.year = c.y, t.month = c.mo, t.day = c.d, t.hour = c.h, t.minute = c.mi, t.second = c.sec;
        ASSERT_EQ(TimeLocalToGM(&t), 0) << c.written;
        NOTEHANDLE expected = NULLHANDLE;
        ASSERT_EQ(NSFNoteCreate(db, &expected), NOERROR);
        NSFItemSetTime(expected, "D", &t.GM);
        char want[128] = {0};
        NSFItemConvertToText(expected, "D", want, sizeof want, ';');
        NSFNoteClose(expected);
        EXPECT_EQ(Read("demo.nsf", LocationUnid(r)).items["D"], want) << c.written;
    }
    NSFDbClose(db);
}

// Member names beyond ASCII are item names as the store keeps every text
// (LMBCS): found by their name, listed and read back as they were sent, for
// POST, PUT and PATCH alike, and mapped by the item list.
TEST_F(WritesTest, NamesBeyondAsciiAreStoredAsItemNames) {
    HttpResponse r = Post(R"({"Form":"Contact","Straße":"Grüße € 東京 😀","東京":["a"],"Body":{"type":"html","content":"<p>x</p>"}})");
    ASSERT_EQ(r.status, 201) << r.body;
    const std::string unid = LocationUnid(r);
    const std::string strasse = TextToLMBCS("Straße"), tokyo = TextToLMBCS("東京");
    Stored s = Read("demo.nsf", unid);
    EXPECT_EQ(TextFromLMBCS(s.items[strasse]), "Grüße € 東京 😀");
    EXPECT_EQ(s.items[tokyo], "a");
    EXPECT_EQ(s.items.count("Straße"), 0u);  // not the JSON's UTF-8 bytes

    ASSERT_EQ(Put(unid, R"({"Straße":"neu"})", true).status, 200);
    EXPECT_EQ(Read("demo.nsf", unid).items[strasse], "neu");
    // A PUT keeps what it names: the name compared in the stored form.
    ASSERT_EQ(Put(unid, R"({"Straße":"put","Form":"Contact"})").status, 200);
    s = Read("demo.nsf", unid);
    EXPECT_EQ(s.items[strasse], "put");
    EXPECT_EQ(s.items.count(tokyo), 0u);

    r = Post(R"({"Form":"Contact","Straße":"x","Other":"y"})", {{"X-Items-List", "Straße=Größe"}});
    ASSERT_EQ(r.status, 201) << r.body;
    s = Read("demo.nsf", LocationUnid(r));
    EXPECT_EQ(s.items[TextToLMBCS("Größe")], "x");
    EXPECT_EQ(s.items.count("Other"), 0u);

    // The rich-text item list names it whole, as its link addresses it.
    r = Post(R"({"Form":"Contact","Grüße Body":{"type":"html","content":"<p>a</p>"},"Straße":{"type":"html","content":"<p>b</p>"}})");
    ASSERT_EQ(r.status, 201) << r.body;
    HttpResponse list = Send("GET", "/demo.nsf/api/tolvo/documents/" + LocationUnid(r) + "/rtitems", "");
    ASSERT_EQ(list.status, 200) << list.body;
    EXPECT_NE(list.body.find(R"("item":"Straße")"), std::string::npos) << list.body;
    EXPECT_NE(list.body.find("\\/rtitems\\/Stra%C3%9Fe"), std::string::npos) << list.body;
    EXPECT_NE(list.body.find(R"("item":"Grüße")"), std::string::npos) << list.body;  // up to the blank
    HttpResponse item = Send("GET", "/demo.nsf/api/tolvo/documents/" + LocationUnid(r) + "/rtitems/Stra%C3%9Fe?format=html", "");
    EXPECT_EQ(item.status, 200) << item.body.substr(0, 300);
    EXPECT_NE(item.body.find(">b<"), std::string::npos) << item.body.substr(0, 600);
}

TEST_F(WritesTest, NamesAreCutAndFormMembersSkipped) {
    const std::string longName(70, 'N');
    HttpResponse r = Post(R"({"Form":"Contact","@Subject":"at","@form":"Other",")" + longName + R"(":"x"})");
    ASSERT_EQ(r.status, 201) << r.body;
    Stored s = Read("demo.nsf", LocationUnid(r));
    EXPECT_EQ(s.items["Form"], "Other");
    EXPECT_EQ(s.items.count("Subject"), 0u);  // "@" members other than "@form" are passed over
    EXPECT_EQ(s.items[std::string(62, 'N')], "x");
    EXPECT_EQ(s.items.count(longName), 0u);
}

TEST_F(WritesTest, ItemListMapsEveryEntry) {
    std::string list;
    for (int i = 0; i < 120; ++i) list += "Unused" + std::to_string(i) + ",";
    list += " Subject= Title,Body";
    HttpResponse r = Post(R"({"Form":"Contact","Subject":"S","Body":"B","Other":"O"})", {{"X-Items-List", list}});
    ASSERT_EQ(r.status, 201) << r.body;
    Stored s = Read("demo.nsf", LocationUnid(r));
    EXPECT_EQ(s.items["Title"], "S");
    EXPECT_EQ(s.items["Body"], "B");
    EXPECT_EQ(s.items.count("Subject"), 0u);
    EXPECT_EQ(s.items.count("Other"), 0u);
}

TEST_F(WritesTest, AuthorsStampOnRequest) {
    HttpResponse r = Post(R"({"Form":"Contact","A":"x"})",
                          {{"X-Tolvo-Flags", "1"}, {"Authorization", "Basic " + Base64("Writer:pw")}});
    ASSERT_EQ(r.status, 201) << r.body;
    Stored s = Read("demo.nsf", LocationUnid(r));
    EXPECT_EQ(s.types["KorbaneAuthors"], TYPE_TEXT_LIST);
    EXPECT_EQ(s.items["KorbaneAuthors"].rfind("CN=Writer/O=Test", 0), 0u) << s.items["KorbaneAuthors"];
    EXPECT_EQ(s.flags["KorbaneAuthors"] & (ITEM_READWRITERS | ITEM_NAMES | ITEM_SUMMARY),
              ITEM_READWRITERS | ITEM_NAMES | ITEM_SUMMARY);
}

TEST_F(WritesTest, PutReplacesAndPatchKeeps) {
    const std::string unid = existing_["demo.nsf"];
    HttpResponse put = Put(unid, R"({"Subject":"New","Tags":["x","y"]})");
    ASSERT_EQ(put.status, 200) << put.body;
    EXPECT_EQ(LocationUnid(put), unid);
    Stored s = Read("demo.nsf", unid);
    EXPECT_EQ(s.items["Subject"], "New");
    EXPECT_EQ(s.items["Tags"], "x;y");
    EXPECT_EQ(s.items.count("Body"), 0u);
    EXPECT_EQ(s.items["$Revisions"], "r1");
    EXPECT_EQ(s.items["Form"], "Contact");

    HttpResponse patch = Put(unid, R"({"City":"Oslo","Tags":null})", true);
    ASSERT_EQ(patch.status, 200) << patch.body;
    s = Read("demo.nsf", unid);
    EXPECT_EQ(s.items["City"], "Oslo");
    EXPECT_EQ(s.items["Subject"], "New");
    EXPECT_EQ(s.items.count("Tags"), 0u);
}

// The method decides: PATCH writes only what the body names (whatever
// "X-Patch" says), PUT replaces unless "X-Patch" asks for a patch. The note
// is dumped before and after.
TEST_F(WritesTest, PatchMethodAlwaysPatches) {
    const struct {
        const char* method;
        const char* xPatch;  // null: no header
        bool keeps;
    } cases[] = {
        {"PATCH", nullptr, true}, {"PATCH", "No", true},   {"PATCH", "Yes", true},
        {"PUT", nullptr, false},  {"PUT", "No", false},    {"PUT", "Yes", true},
    };
    for (const auto& c : cases) {
        const std::string label = std::string(c.method) + " X-Patch=" + (c.xPatch ? c.xPatch : "(none)");
        HttpResponse created = Post(R"({"Form":"Contact","FirstName":"Ann","City":"Oslo","Email":"old"})");
        ASSERT_EQ(created.status, 201) << created.body;
        const std::string unid = LocationUnid(created);
        Stored before = Read("demo.nsf", unid);
        std::vector<std::pair<std::string, std::string>> headers;
        if (c.xPatch) headers.push_back({"X-Patch", c.xPatch});
        HttpResponse r = Send(c.method, "/demo.nsf/api/tolvo/documents/" + unid, R"({"Email":"x"})", headers);
        ASSERT_EQ(r.status, 200) << label << ": " << r.body;
        Stored after = Read("demo.nsf", unid);
        std::map<std::string, std::string> expected = before.items;
        expected["Email"] = "x";
        if (!c.keeps) {
            expected.erase("FirstName");
            expected.erase("City");
        }
        EXPECT_EQ(after.items, expected) << label;
    }
}

TEST_F(WritesTest, RefusedUpdatesLeaveTheDocument) {
    const std::string unid = existing_["demo.nsf"];
    const std::string unknown = "0123456789ABCDEF0123456789ABCDEF";
    const std::string form = forms_["demo.nsf"], view = views_["demo.nsf"];
    const std::string notDocument =
        "&apos; as it is not a document: A bad or missing argument, or the object to work on is not available";
    struct Case {
        const char* name;
        std::string db;
        std::string unid;
        std::string body;
        bool patch;
        int status;
        std::string reason;
    } cases[] = {
        {"empty", "demo.nsf", unid, "{}", false, 400, kNothingUpdated},
        {"empty patch", "demo.nsf", unid, "{}", true, 400, kNothingUpdated},
        {"array", "demo.nsf", unid, R"([{"Subject":"x"}])", false, 400, kNothingUpdated},
        {"array save", "demo.nsf", unid, R"(["SaveOptions"])", false, 400, kNothingUpdated},
        {"bad json", "demo.nsf", unid, R"({"Subject":)", false, 400,
         "Document with UNID '" + unid + "' not updated due to badly formed JSON"},
        {"NUL", "demo.nsf", unid, std::string(R"({"Subject":"x)") + '\0' + R"(y"})", false, 400,
         "Document with UNID '" + unid + "' not updated due to badly formed JSON"},
        {"escaped NUL", "demo.nsf", unid, R"({"Subject":"Grüße € 東京 😀\u0000y"})", true, 400, kNulUpdated},
        {"form", "demo.nsf", form, R"({"Subject":"x"})", false, 400,
         "Document not updated. Unable to use UNID &apos;" + form + notDocument},
        {"view patch", "demo.nsf", view, R"({"Subject":"x"})", true, 400,
         "Document not updated. Unable to use UNID &apos;" + view + notDocument},
        {"bad date", "demo.nsf", unid, R"({"Subject":"x","D":{"type":"date","content":5}})", false, 400,
         "Document not updated. Member &apos;D&apos; could not be written: a date and time is given as an ISO 8601 text"},
        {"short unid", "demo.nsf", unid.substr(1), R"({"Subject":"x"})", false, 400,
         "Invalid document UNID '" + unid.substr(1) + "'"},
        {"unknown", "demo.nsf", unknown, R"({"Subject":"x"})", false, 404,
         "Unable to open document with invalid UNID: " + unknown},
        {"no switch", "locked.nsf", existing_["locked.nsf"], R"({"Subject":"x"})", false, 403,
         "Database 'locked.nsf' not enabled for updating documents with REST API"},
    };
    for (const Case& c : cases) {
        const std::string watched = c.unid == form || c.unid == view ? c.unid : existing_[c.db];
        Stored before = Read(c.db, watched);
        HttpResponse r = Put(c.unid, c.body, c.patch, c.db);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
        EXPECT_EQ(ErrorText(r), c.reason) << c.name;
        Stored after = Read(c.db, watched);
        EXPECT_EQ(after.items, before.items) << c.name;
    }
}

}  // namespace

namespace {

// Compute with form: the form's formulas run before the save; a failing
// validation names the field and the last line of its message, and nothing
// is written.
TEST_F(WritesTest, ComputeWithForm) {
    HttpResponse ok = Post(R"({"Form":"Order","Amount":"12"})", {}, "demo.nsf",
                           "?computewithform=yes&computeform=Order");
    ASSERT_EQ(ok.status, 201) << ok.body;
    EXPECT_EQ(Read("demo.nsf", LocationUnid(ok)).items["Status"], "New");

    // Without the switch the form name is ignored.
    HttpResponse plain = Post(R"({"Form":"Order","Amount":"12"})", {}, "demo.nsf", "?computeform=Order");
    ASSERT_EQ(plain.status, 201) << plain.body;
    EXPECT_EQ(Read("demo.nsf", LocationUnid(plain)).items.count("Status"), 0u);

    const auto before = Documents("demo.nsf");
    HttpResponse bad = Post(R"({"Form":"Order","Amount":""})", {}, "demo.nsf", "?computewithform=yes&computeform=Order");
    EXPECT_EQ(bad.status, 400) << bad.body;
    EXPECT_EQ(ErrorText(bad), "Document not created. Field &apos;Amount&apos; in Validation formula: Amount is required")
        << bad.body;
    EXPECT_EQ(Documents("demo.nsf"), before);

    HttpResponse missing = Post(R"({"Form":"Order","Amount":"1"})", {}, "demo.nsf",
                                "?computewithform=yes&computeform=NoSuchForm");
    EXPECT_EQ(missing.status, 400) << missing.body;
    EXPECT_EQ(Documents("demo.nsf"), before);
}

}  // namespace

namespace {

// The agents a save passes: the form's query-save agent runs on the new or
// updated document; a caller's "@querysave" agent that sets "SaveOptions" to
// "0" refuses it; a configured agent that is missing stops the save.
TEST_F(WritesTest, QuerySaveAgents) {
    HttpResponse stamped = Post(R"({"Form":"Contact","A":"x"})", {}, "agents.nsf");
    ASSERT_EQ(stamped.status, 201) << stamped.body;
    EXPECT_EQ(Read("agents.nsf", LocationUnid(stamped)).items["Stamped"], "yes");

    const auto before = Documents("agents.nsf");
    HttpResponse refused = Post(R"({"Form":"Contact","A":"x","@querysave":"Refuse"})", {}, "agents.nsf");
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_EQ(ErrorText(refused), "Document not created. Did not pass @querysave agent validation.");
    EXPECT_EQ(Documents("agents.nsf"), before);

    HttpResponse lost = Post(R"({"Form":"Lost","A":"x"})", {}, "agents.nsf");
    EXPECT_EQ(lost.status, 400) << lost.body;
    EXPECT_EQ(Documents("agents.nsf"), before);

    // An update passes the same agents.
    Stored old = Read("agents.nsf", existing_["agents.nsf"]);
    HttpResponse patched = Put(existing_["agents.nsf"], R"({"City":"Oslo"})", true, "agents.nsf");
    ASSERT_EQ(patched.status, 200) << patched.body;
    Stored now = Read("agents.nsf", existing_["agents.nsf"]);
    EXPECT_EQ(now.items["Stamped"], "yes");
    EXPECT_EQ(now.items["City"], "Oslo");
    HttpResponse refusedUpdate =
        Put(existing_["agents.nsf"], R"({"City":"Bergen","@querysave":"Refuse"})", true, "agents.nsf");
    EXPECT_EQ(refusedUpdate.status, 400) << refusedUpdate.body;
    EXPECT_EQ(Read("agents.nsf", existing_["agents.nsf"]).items["City"], "Oslo");
}

}  // namespace

namespace {

// "application/json" with the charset UTF-8, as client libraries send it, is
// JSON; another charset or parameter is not. PUT does not look at the type.
TEST_F(WritesTest, JsonWithACharsetParameter) {
    const struct {
        const char* type;
        int status;
    } cases[] = {
        {"application/json; charset=UTF-8", 201},   {"application/json;charset=utf-8", 201},
        {"Application/JSON; Charset=\"Utf-8\"", 201}, {"application/json ; charset=utf-8 ", 201},
        {"text/plain", 201},                          {"application/json; charset=utf-16", 415},
        {"application/json; charset=\"utf-8", 415},   {"application/json; charset=utf-8; x=y", 415},
        {"application/json; version=2", 415},         {"application/jsonx", 415},
        {"text/plain; charset=utf-8", 415},           {"", 415},
    };
    for (const auto& c : cases) {
        const auto before = Documents("demo.nsf");
        HttpResponse r = Post(R"({"Form":"Contact","A":"x"})", {{"Content-Type", c.type}});
        EXPECT_EQ(r.status, c.status) << c.type << ": " << r.body;
        if (c.status == 415) {
            EXPECT_EQ(ErrorText(r), "Content type invalid") << c.type;
            EXPECT_EQ(Documents("demo.nsf"), before) << c.type;
        }
    }
    HttpResponse put = Send("PUT", "/demo.nsf/api/tolvo/documents/" + existing_["demo.nsf"], R"({"Subject":"x"})",
                            {{"Content-Type", "application/json; charset=UTF-8"}});
    EXPECT_EQ(put.status, 200) << put.body;
    EXPECT_EQ(Read("demo.nsf", existing_["demo.nsf"]).items["Subject"], "x");
}

// A batch is stored in one transaction: a store failure at any of its
// writes (the second note's, the last note's) leaves none of it saved.
TEST_F(WritesTest, BatchStoreFailureSavesNothing) {
    const std::string batch = R"([{"Form":"Contact","N":1},{"Form":"Contact","N":2},{"Form":"Contact","N":3}])";
    const auto before = Documents("demo.nsf");
    // Each note is one write and one per item (Form, N, $KorbaneBatch): the
    // 5th write is the second note's, the 9th to 12th the last note's.
    DWORD n = 1;
    for (;; ++n) {
        VadavFailStoreWriteAfter(n);
        HttpResponse r = Post(batch);
        VadavFailStoreWriteAfter(0);
        if (r.status == 201) break;
        // the store's failure is the server's, not the client's
        EXPECT_EQ(r.status, 500) << n << ": " << r.body;
        EXPECT_EQ(ErrorText(r), KORBANE_REQUEST_FAILED) << n;
        ASSERT_EQ(Documents("demo.nsf"), before) << "write " << n << " failed";
        ASSERT_LT(n, 100u);
    }
    EXPECT_EQ(n, 13u);  // every write of the three notes was made to fail once
    EXPECT_EQ(Documents("demo.nsf").size(), before.size() + 3);
}

}  // namespace

// The form and item list headers are UTF-8 texts: they name the stored form
// and items as the body's own names do, whatever their letters (they reached
// the engine as the header's bytes, and a name beyond ASCII matched nothing).
TEST_F(WritesTest, FormAndItemListHeadersNameTextsBeyondAscii) {
    const std::string form = "Grüße € 東京 😀";
    HttpResponse r = Post(R"({"Form":"Contact","Straße":"s","東京":"t","Other":"o"})",
                          {{"X-Videda-Form", form}, {"X-Items-List", "Straße, 東京=Größe東京"}});
    ASSERT_EQ(r.status, 201) << r.body;
    Stored s = Read("demo.nsf", LocationUnid(r));
    EXPECT_EQ(TextFromLMBCS(s.items["Form"]), form);
    EXPECT_EQ(s.items[TextToLMBCS("Straße")], "s");
    EXPECT_EQ(s.items[TextToLMBCS("Größe東京")], "t");
    EXPECT_EQ(s.items.count(TextToLMBCS("東京")), 0u);
    EXPECT_EQ(s.items.count("Other"), 0u);

    // A read names its columns through the same header.
    HttpResponse get = Send("GET", "/demo.nsf/api/tolvo/documents/" + LocationUnid(r), "",
                            {{"X-Items-List", "Straße,Größe東京"}});
    ASSERT_EQ(get.status, 200) << get.body;
    EXPECT_NE(get.body.find(R"("Straße":"s")"), std::string::npos) << get.body;
    EXPECT_NE(get.body.find(R"("Größe東京":"t")"), std::string::npos) << get.body;
    EXPECT_EQ(get.body.find("Other"), std::string::npos) << get.body;

    // An entry whose first character takes several bytes: "=" is looked for
    // from its second character, never among the bytes of its first.
    const struct {
        const char* list;
        const char* member;
        const char* item;
    } entries[] = {
        {"😀", "😀", "😀"},
        {"😀=東京😀", "😀", "東京😀"},
        {"€,Other", "€", "€"},
        {"x😀", "x😀", "x😀"},
    };
    for (const auto& e : entries) {
        r = Post(std::string(R"({"Form":"Contact","Other":"o",")") + e.member + R"(":"v"})", {{"X-Items-List", e.list}});
        ASSERT_EQ(r.status, 201) << e.list << "\n" << r.body;
        s = Read("demo.nsf", LocationUnid(r));
        EXPECT_EQ(s.items[TextToLMBCS(e.item)], "v") << e.list;
    }
}
