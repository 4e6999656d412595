// The real filter library loaded by the host's in-process driver, over a
// configuration database: session start and configuration failures, the
// REST router's refusals, what it resolves from the path (seen by a stage
// the test installs), the unknown-route answer of stages not built, and the
// discovery documents checked with a JSON parser.
#include "host_driver.h"
#include "temp_data.h"
#include "tolvo_setup.h"

#include "filter/filter.h"
#include "session/lmbcs.h"
#include "session/session.h"

#include <vadav/design.h>

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include "paths.h"

using tolvo::host::Driver;
using tolvo::host::DriverOptions;
using tolvo::host::FilterLibrary;
using tolvo::host::HttpRequest;
using tolvo::host::HttpResponse;
using tolvo::test::ConfigWriter;
using tolvo::test::MakeDatabase;

namespace {

// Sends requests through the loaded filter the way a server would and checks the answers, the log
// and the state the router leaves behind. SetUp writes databases and a configuration, then loads
// library and driver; the session starts with a request, not with the load. Routing is observed by
// putting Capture procedures into the global rest_stages table: they copy the request state to
// gSeen and answer 200, and the test reads gSeen after Run returns. Environment variables,
// rest_stages and gSessions are shared by the whole process, so the order of setting, loading and
// running matters.
const char kUnid[] = "0123456789abcdef0123456789ABCDEF";

// What the installed stage saw of the router's state.
struct Seen {
    int stage = -1;
    WORD resourceClass = 0, kind = 0;
    DWORD idIsUnid = 0;
    std::string unid, view, item, batch, chunk, property, query, segment9;
    bool viewEntry = false, database = false;
    UNIVERSALNOTEID documentUnid{};
    DWORD method = 0, patch = 0;
};
// Global because a stage is a plain function pointer with no place for the test's data. A request
// refused before its stage leaves the values of the previous one here, so tests check the status
// before they trust them.
Seen gSeen;

template <int Stage>
DWORD Capture(FILTER_CONTEXT* context, rest_request_state* s) {
    gSeen = Seen{};
    gSeen.stage = Stage;
    gSeen.resourceClass = s->resource_class;
    gSeen.kind = s->request_kind;
    gSeen.idIsUnid = s->id_is_unid;
    gSeen.unid = s->unid_text;
    gSeen.view = s->view_name;
    gSeen.item = s->item_name;
    gSeen.batch = s->batch_id;
    gSeen.chunk = s->chunk_definition;
    gSeen.property = s->chunk_property;
    // Keeps a missing query string apart from an empty one, and avoids building a std::string from
    // null.
    gSeen.query = s->query_string ? s->query_string : "(none)";
    gSeen.segment9 = s->path_segments[9] ? s->path_segments[9] : "";
    gSeen.viewEntry = s->view_entry != nullptr;
    gSeen.database = s->database_object != nullptr;
    gSeen.documentUnid = s->document_unid;
    // The method code and the patch flag are kept with the request, not in the router's state, and
    // are reached through the filter context.
    auto* request = static_cast<dsapi_request_context*>(context->privateContext);
    gSeen.method = request->method;
    gSeen.patch = request->patch;
    // Answers 200 with a made-up Allow value, by which a test knows that the answer came from a
    // capture.
    return HTTPOptionsResponse(context, "CAPTURED");
}

class FilterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The table is global and tests overwrite it, so it is saved before anything else happens
        // and put back in TearDown.
        for (int i = 0; i < REST_STAGE_COUNT; ++i) saved_stages_[i] = rest_stages[i];
        OSSetEnvironmentVariable("KorbaneTolvoAPI", "1");
        OSSetEnvironmentVariable("KorbaneDSAPIAllowAnonymous", "1");
        // The title holds quotes, a backslash and markup on purpose: discovery has to give it back
        // intact through JSON.
        MakeDatabase("apps/orders.nsf", "Orders \"East\" \\ <b>&", {"By Date", "Orders\\Open", "Private"});
        MakeDatabase("apps/all.nsf", "All views", {"Any"});
        MakeDatabase("apps/rpconly.nsf", "RPC only", {"Any"});
        MakeDatabase("apps/off.nsf", "Off");
        MakeDatabase("apps/unconfigured.nsf", "Not configured");
        {
            // The writer lives in a block of its own and is gone before Load opens the way for the
            // filter to read the configuration.
            ConfigWriter config;
            UNID server = config.Server("*");
            // The entries differ so that each rule has its case. The orders path is written with a
            // backslash although requests use a slash. One view is enabled by a lower-case "rest"
            // and one for RPC only. A second database allows views that are not listed, a third
            // has RPC without REST, and the last is discoverable with neither. The unconfigured
            // database gets no entry at all.
            UNID orders = config.Database(server, {{"DBPath", "apps\\orders.nsf"},
                                                   {"TolvoEnabled", "REST,RPC"},
                                                   {"Discoverable", "Discoverable"},
                                                   {"CreateDocs", "CreateDocs"},
                                                   {"DeleteDocs", "DeleteDocs"}});
            config.View(orders, "By Date", "REST");
            config.View(orders, "Orders\\Open", "rest");
            config.View(orders, "Private", "RPC");
            config.Database(server,
                            {{"DBPath", "apps/all.nsf"}, {"TolvoEnabled", "REST"}, {"ViewsAllowed", "All"}});
            config.Database(server, {{"DBPath", "apps/rpconly.nsf"},
                                     {"TolvoEnabled", "RPC"},
                                     {"Discoverable", "discoverable"},
                                     {"UpdateDocs", "UpdateDocs"}});
            config.Database(
                server,
                {{"DBPath", "apps/off.nsf"}, {"TolvoEnabled", "Node"}, {"Discoverable", "Discoverable"}});
        }
        Load();
    }
    void TearDown() override {
        // The driver works on a raw pointer to the library, so it has to go first.
        driver_.reset();
        filter_.reset();
        for (int i = 0; i < REST_STAGE_COUNT; ++i) rest_stages[i] = saved_stages_[i];
    }
    // Replaces library and driver, which makes the next request start a new session with the
    // settings then in force. Tests call it again after changing the configuration; the old driver
    // is dropped before the library it points to.
    void Load() {
        driver_.reset();
        filter_.reset();
        std::string error;
        filter_ = FilterLibrary::Load(tolvo::test::FilterLibrary(), &error);
        ASSERT_TRUE(filter_) << error;
        driver_ = std::make_unique<Driver>(filter_.get(), DriverOptions{});
    }
    // Sends one request and returns the complete answer. No credentials are added, so without
    // extra headers the user is anonymous and SetUp has to allow that.
    HttpResponse Run(const std::string& method, const std::string& url,
                     tolvo::host::HeaderList headers = {}) {
        HttpRequest request;
        request.method = method;
        request.url = url;
        request.headers = std::move(headers);
        return driver_->Run(request);
    }
    // Replaces the stages that the path tests lead to, so a request stops right after routing and
    // no document has to exist. Call it before Run; TearDown restores the table.
    void CaptureStages() {
        rest_stages[REST_STAGE_CREATE] = Capture<REST_STAGE_CREATE>;
        rest_stages[REST_STAGE_UPDATE] = Capture<REST_STAGE_UPDATE>;
        rest_stages[REST_STAGE_RPC_DATABASE] = Capture<REST_STAGE_RPC_DATABASE>;
        rest_stages[REST_STAGE_RPC_DOCUMENT] = Capture<REST_STAGE_RPC_DOCUMENT>;
        rest_stages[REST_STAGE_RPC_ITEM] = Capture<REST_STAGE_RPC_ITEM>;
        rest_stages[REST_STAGE_RESPONSE] = Capture<REST_STAGE_RESPONSE>;
    }

    rest_stage_proc saved_stages_[REST_STAGE_COUNT] = {};
    tolvo::test::TempDataDir data_;
    tolvo::test::LogCapture log_;
    std::unique_ptr<FilterLibrary> filter_;
    std::unique_ptr<Driver> driver_;
};

// Returns the message of an error page still in its escaped form, so expected texts contain "&lt;"
// rather than "<". The 10 is the length of "<p>Error: ". An answer that is no error page gives a
// text that no expectation matches.
std::string ErrorText(const HttpResponse& r) {
    size_t at = r.body.find("<p>Error: ");
    if (at == std::string::npos) return "(no error page)";
    at += 10;
    return r.body.substr(at, r.body.find("</p>", at) - at);
}

TEST_F(FilterTest, LeavesOtherRequestsToTheServer) {
    // The last address is one letter short of the marker, so nearly matching is not enough.
    for (const char* url : {"/apps/orders.nsf/documents", "/index.html", "/api/tolv"}) {
        HttpResponse r = Run("GET", url);
        EXPECT_EQ(r.status, 404) << url;
        EXPECT_FALSE(r.fromFilter) << url;
    }
    // The switch is read with each request: it takes effect here, and is undone below, without a
    // new Load.
    OSSetEnvironmentVariable("KorbaneTolvoAPI", "0");
    HttpResponse r = Run("GET", "/api/tolvo");
    EXPECT_EQ(r.status, 404);
    EXPECT_FALSE(r.fromFilter);
    OSSetEnvironmentVariable("KorbaneTolvoAPI", "1");
    r = Run("GET", "/API/TOLVO");
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.fromFilter);
    // The query string is no place for the marker.
    r = Run("GET", "/x.nsf?/api/tolvo");
    EXPECT_EQ(r.status, 404);
    // The log names the path without its query string, which is the part that was searched.
    EXPECT_TRUE(log_.contains("Korbane Tolvo: /api/tolvo NOT found in /x.nsf"));
}

TEST_F(FilterTest, AnonymousIsLeftToTheServerUnlessAllowed) {
    OSSetEnvironmentVariable("KorbaneDSAPIAllowAnonymous", "0");
    HttpResponse r = Run("GET", "/api/tolvo");
    // This refusal comes from the server: the filter steps aside, as fromFilter shows, and does
    // not write its own challenge.
    EXPECT_EQ(r.status, 401);  // the server asks for credentials
    EXPECT_NE(r.Header("WWW-Authenticate"), nullptr);
    EXPECT_FALSE(r.fromFilter);
    OSSetEnvironmentVariable("KorbaneDSAPIAllowAnonymous", "1");
    EXPECT_EQ(Run("GET", "/api/tolvo").status, 200);
}

TEST_F(FilterTest, DataServicesRefusedWhileDisabled) {
    OSSetEnvironmentVariable("KorbaneTolvoDisableDAS", "1");
    HttpResponse r = Run("GET", "/apps/orders.nsf/api/data/documents");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(ErrorText(r), "DSAPI - Videda Access Services API disabled in VADAV.INI");
    OSSetEnvironmentVariable("KorbaneTolvoDisableDAS", "0");
    // Once the switch is off the same address gets an ordinary 404, which shows that the refusal
    // depended on the setting alone.
    EXPECT_EQ(Run("GET", "/apps/orders.nsf/api/data/documents").status, 404);
}

// A configuration database without the "Servers" view, or one that does not
// exist (a name mistyped), does not load: said by name in the log and
// answered as a configuration that failed (never as one that loaded empty),
// and tried again at the next request.
TEST_F(FilterTest, ConfigurationThatDoesNotLoadIsRetriedOnTheNextRequest) {
    MakeDatabase("broken.nsf", "Broken");
    for (const char* name : {"broken.nsf", "nosuch.nsf"}) {
        OSSetEnvironmentVariable("KorbaneConfigurationDB", name);
        // Drops the session, so that the next request has to start one with the name just set.
        Load();
        // The second round shows that a failure is not remembered as a finished start: it gives
        // the same answer and again leaves no session.
        for (int i = 0; i < 2; ++i) {
            HttpResponse r = Run("GET", "/apps/orders.nsf/api/tolvo/documents");
            EXPECT_EQ(r.status, 403) << name;
            EXPECT_EQ(ErrorText(r), "Korbane Tolvo configuration failed - check Videda log for details.");
            EXPECT_EQ(gSessions[0].load(), nullptr);
        }
        EXPECT_TRUE(log_.contains(std::string("Korbane: Processing disabled because Korbane configuration database '") +
                                  name + "' did not load successfully."));
        EXPECT_FALSE(log_.contains(std::string("'") + name + "' loaded successfully")) << name;
        // Only the variable changes, without a Load. The failed start left nothing behind, so the
        // next request can succeed.
        OSSetEnvironmentVariable("KorbaneConfigurationDB", "korbane.nsf");
        HttpResponse r = Run("GET", "/apps/orders.nsf/api/tolvo/documents");
        // 405 is the good sign here: the configuration was read, the database is enabled, and only
        // the method is wrong for the document collection.
        EXPECT_EQ(r.status, 405);
        EXPECT_NE(gSessions[0].load(), nullptr);
        EXPECT_TRUE(log_.contains("Korbane Tolvo: Configuration database 'korbane.nsf' loaded successfully."));
    }
    EXPECT_TRUE(log_.contains("Korbane Tolvo: Configuration database 'nosuch.nsf' (vadav.ini KorbaneConfigurationDB) "
                              "cannot be opened"));
}

TEST_F(FilterTest, WithoutConfigurationRequestsGoOn) {
    OSSetEnvironmentVariable("KorbaneConfigurationDB", "");
    Load();
    HttpResponse r = Run("GET", "/apps/orders.nsf/api/tolvo/documents");
    // An empty name is not a failed configuration. The session starts with no database enabled, so
    // the message is about the database, and core discovery still works.
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(ErrorText(r), "Database 'apps/orders.nsf' not enabled for REST or RPC calls");
    EXPECT_TRUE(log_.contains("Korbane Tolvo: Configuration database not defined."));
    EXPECT_EQ(Run("GET", "/api/tolvo").status, 200);
}

TEST_F(FilterTest, RouterRefusals) {
    const std::string db = "/apps/orders.nsf/api/tolvo";
    const std::string doc = db + "/documents/" + kUnid;
    // Each row reaches one refusal, roughly from the outside in: collection, database, method,
    // UNID, then the deeper levels. UNIDs of 31 and 33 digits and one with a G in it fail alike. A
    // colon in the message marks a collection named after a UNID, not directly after the marker.
    // Names from the path are decoded first and escaped afterwards, so "%3C" is shown as "&lt;".
    const struct {
        const char* method;
        std::string url;
        int status;
        std::string error;
    } cases[] = {
        {"GET", db + "/", 400, "Missing resource collection"},
        {"GET", db + "/documents/", 400, "Invalid resource collection 'documents/'"},
        {"GET", db + "/bogus", 400, "Invalid resource collection 'bogus'"},
        {"GET", db + "/<b>x", 400, "Invalid resource collection '&lt;b&gt;x'"},
        {"GET", "/apps/unconfigured.nsf/api/tolvo/documents", 403,
         "Database 'apps/unconfigured.nsf' not enabled for REST or RPC calls"},
        {"GET", "/apps/off.nsf/api/tolvo/documents", 403,
         "Database 'apps/off.nsf' not enabled for REST or RPC calls"},
        {"GET", "/apps\\orders.nsf/api/tolvo/documents", 403,
         "Database 'apps\\orders.nsf' not enabled for REST or RPC calls"},
        {"GET", "/api/tolvo/documents", 403,
         "Database 'api/tolvo/documents' not enabled for REST or RPC calls"},
        {"OPTIONS", db + "/views", 405, "Only GET method allowed for views"},
        {"DELETE", db + "/forms", 405, "Only GET method allowed for forms"},
        {"PUT", db + "/pages", 405, "Only GET method allowed for pages"},
        {"POST", db + "/subforms", 405, "Only GET method allowed for subforms"},
        {"DELETE", db + "/folders", 405, "Only GET and POST methods allowed for folders"},
        {"GET", db + "/documents", 405,
         "Only POST allowed on document collection. Add document UNID for other methods."},
        {"DELETE", db + "/DOCUMENTS", 405,
         "Only POST allowed on document collection. Add document UNID for other methods."},
        {"GET", db + "/rpc/x", 405, "Unrecognized modifier for JSON-RPC"},
        {"GET", db + "/documents/0123456789abcdef0123456789ABCDE", 400,
         "Invalid document UNID '0123456789abcdef0123456789ABCDE'"},
        {"GET", db + "/documents/0123456789abcdef0123456789ABCDEF0", 400,
         "Invalid document UNID '0123456789abcdef0123456789ABCDEF0'"},
        {"GET", db + "/documents/0123456789abcdef0123456789ABCDEG", 400,
         "Invalid document UNID '0123456789abcdef0123456789ABCDEG'"},
        {"GET", db + "/forms/Order", 400, "Invalid document UNID 'Order'"},
        {"GET", db + "/documents//b", 400, "Invalid document UNID '/b'"},
        {"POST", doc, 400, "No document UNID should be specified in POST"},
        {"GET", doc + "/bogus", 400, "Invalid resource collection: 'bogus'"},
        {"GET", db + "/views/" + kUnid + "/rpc", 400, "Invalid secondary resource collection: 'rpc'"},
        {"PUT", doc + "/rtitems/Body", 405, "Only GET method allowed for rich text items"},
        {"POST", doc + "/rtitems/Körper", 405, "Only GET method allowed for rich text items"},
        {"DELETE", doc + "/rtitems/Body", 405, "Only GET method allowed for rich text items"},
        {"PATCH", doc + "/rtitems/Body", 405, "Only GET method allowed for rich text items"},
        {"GET", doc + "/rtitems/Body/bogus", 400, "Invalid tertiary resource collection: 'bogus'"},
        {"GET", doc + "/rtitems/Body/chunks", 400, "Missing chunk definition"},
        {"GET", doc + "/rtitems/Body/chunks/Table%201/Rows", 400,
         "Chunk property must start with '$' or '#'"},
        {"GET", db + "/pages/" + kUnid, 501, "Rendering pages not yet implemented"},
        {"GET", db + "/views/Nope", 400, "Invalid view name 'Nope'"},
        {"GET", db + "/views/Private", 403, "View 'Private' not authorized for REST API"},
        {"GET", db + "/folders/By%20Date%3Cscript", 400, "Invalid view name 'By Date&lt;script'"},
        {"GET", db + "/views/<img src=x>", 400, "Invalid view name '&lt;img src=x&gt;'"},
        {"GET", "/apps/rpconly.nsf/api/tolvo/views/Any", 403,
         "Database 'apps/rpconly.nsf' not enabled for REST API"},
    };
    for (const auto& c : cases) {
        HttpResponse r = Run(c.method, c.url);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.url;
        EXPECT_EQ(ErrorText(r), c.error) << c.method << " " << c.url;
        EXPECT_TRUE(r.fromFilter);
        // Refusals leave the router early, and each of those ways out has to release the lock; a
        // lock still held would stall later requests.
        EXPECT_EQ(mutex_locked.load(), 0);
    }
    // A 405 on a rich text item also names the methods that are allowed, besides the error page
    // checked in the table.
    const HttpResponse written = Run("PUT", doc + "/rtitems/Body");
    ASSERT_NE(written.Header("Allow"), nullptr);
    EXPECT_EQ(*written.Header("Allow"), "GET, OPTIONS");
}

// A database whose file name holds a blank, a quote or a letter beyond ASCII
// is reached by its percent-encoded path, and discovery links it so.
TEST_F(FilterTest, DatabasePathsArePercentDecoded) {
    MakeDatabase("my db's Grüße.nsf", "Blank");
    {
        // No variable is set here: the test relies on the writer making its database the
        // configured one. The new Load then starts a session that reads it.
        ConfigWriter config("other.nsf");
        UNID server = config.Server("*");
        config.Database(server, {{"DBPath", "my db's Grüße.nsf"}, {"TolvoEnabled", "REST"}, {"Discoverable", "Discoverable"}});
    }
    Load();
    // The letters beyond ASCII are encoded as UTF-8 bytes: %C3%BC is ü and %C3%9F is ß. The
    // configuration holds the plain name, so matching works only after decoding.
    const std::string encoded = "/my%20db%27s%20Gr%C3%BC%C3%9Fe.nsf";
    HttpResponse r = Run("GET", encoded + "/api/tolvo/views");
    EXPECT_EQ(r.status, 200) << ErrorText(r);
    r = Run("GET", "/api/tolvo");
    ASSERT_EQ(r.status, 200);
    const std::string link = encoded.substr(1) + "\\/api/tolvo\"";  // after a "/" or its escaped form
    EXPECT_NE(r.body.find(link), std::string::npos) << r.body;
    r = Run("GET", encoded + "/api/tolvo");
    ASSERT_EQ(r.status, 200);
    EXPECT_NE(r.body.find(link), std::string::npos) << r.body;
    // Undecoded, the name is another one (and a %00 stays as it is).
    r = Run("GET", "/my%00db.nsf/api/tolvo/views");
    // A decoded null would end the name early in a C string and make it "my"; kept as text, it
    // stays part of an unknown database name.
    EXPECT_EQ(ErrorText(r), "Database 'my%00db.nsf' not enabled for REST or RPC calls");
}

TEST_F(FilterTest, OptionsAnswers) {
    const std::string db = "/apps/orders.nsf/api/tolvo";
    // The router answers these by itself and the list depends on the depth of the path: POST for
    // the collection, the full set for one document, reading only for a batch or the item list.
    const struct {
        std::string url;
        const char* allow;
    } cases[] = {
        {db + "/documents", "POST"},
        {db + "/documents/" + kUnid, "GET,DELETE,PUT,PATCH,OPTIONS"},
        {db + "/documents/batch-12", "GET,OPTIONS"},
        {db + "/documents/" + kUnid + "/rtitems", "GET,OPTIONS"},
        {"/apps/orders.nsf/api/tolvo", "GET"},
    };
    for (const auto& c : cases) {
        HttpResponse r = Run("OPTIONS", c.url);
        EXPECT_EQ(r.status, 200) << c.url;
        ASSERT_NE(r.Header("Allow"), nullptr) << c.url;
        EXPECT_EQ(*r.Header("Allow"), c.allow);
        ASSERT_NE(r.Header("Server"), nullptr);
        EXPECT_EQ(r.Header("Server")->rfind("Korbane Tolvo 4.6.3 on ", 0), 0u);
        EXPECT_NE(r.Header("Date"), nullptr);
    }
}

TEST_F(FilterTest, StagesNotBuiltAnswerAsAnUnknownRoute) {
    // Empties all slots; a null slot has to be taken as an unknown route and never called.
    for (auto& stage : rest_stages) stage = nullptr;
    const std::string db = "/apps/orders.nsf/api/tolvo";
    const std::string doc = db + "/documents/" + kUnid;
    // The message names the first collection in the path however deep the route goes: a missing
    // stage for an item's RPC call is still reported as 'documents'.
    const struct {
        const char* method;
        std::string url;
        const char* collection;
    } cases[] = {
        {"POST", db + "/documents", "documents"},
        {"POST", db + "/folders/x/y", "folders"},
        {"GET", doc, "documents"},
        {"DELETE", doc, "documents"},
        {"PUT", doc, "documents"},
        {"PATCH", doc, "documents"},
        {"GET", db + "/documents/batch-7", "documents"},
        {"POST", db + "/rpc", "rpc"},
        {"POST", doc + "/rpc", "documents"},
        {"POST", doc + "/rtitems/Body/rpc", "documents"},
        {"GET", doc + "/rtitems", "documents"},
        {"GET", doc + "/rtitems/Body", "documents"},
        {"GET", doc + "/rtitems/Body/chunks/Table%201", "documents"},
        {"GET", doc + "/rtitems/Body/chunks/Table%201/$Text", "documents"},
        {"GET", db + "/views", "views"},
        {"GET", db + "/views/By%20Date", "views"},
        {"GET", db + "/forms/" + std::string(kUnid), "forms"},
    };
    for (const auto& c : cases) {
        HttpResponse r = Run(c.method, c.url);
        EXPECT_EQ(r.status, 400) << c.method << " " << c.url;
        EXPECT_EQ(ErrorText(r), std::string("Invalid resource collection '") + c.collection + "'")
            << c.method << " " << c.url;
    }
}

TEST_F(FilterTest, PathsResolveAsTheGrammarSays) {
    CaptureStages();
    const std::string db = "/apps/orders.nsf/api/tolvo";
    const std::string doc = db + "/documents/" + kUnid;
    const std::string upper = "0123456789ABCDEF0123456789ABCDEF";
    // The kinds can be read from the rows: 1 document, 2 item, 4 view, 5 batch, 6 chunk, 7 chunk
    // property, 8 item list, 10 to 14 the collections. The create, update and RPC routes leave the
    // kind at 0. Without a chunk in the path the definition is "Everything". An item name ends at
    // a dot, so "Body.1" gives "Body", while a batch sets a fixed item name and keeps only the
    // digits after "batch-".
    const struct {
        const char* method;
        std::string url;
        int stage;
        WORD kind;
        const char* item;
        const char* chunk;
        const char* property;
        const char* batch;
    } cases[] = {
        {"GET", doc, REST_STAGE_RESPONSE, 1, "", "Everything", "", ""},
        {"HEAD", doc, REST_STAGE_RESPONSE, 1, "", "Everything", "", ""},
        {"DELETE", doc, REST_STAGE_RESPONSE, 1, "", "Everything", "", ""},
        {"PUT", doc, REST_STAGE_UPDATE, 0, "", "Everything", "", ""},
        {"PATCH", doc, REST_STAGE_UPDATE, 0, "", "Everything", "", ""},
        {"POST", db + "/documents", REST_STAGE_CREATE, 0, "", "Everything", "", ""},
        {"POST", db + "/Folders/Inbox", REST_STAGE_CREATE, 0, "", "Everything", "", ""},
        {"GET", db + "/documents/BATCH-123", REST_STAGE_RESPONSE, 5, "$KorbaneBatch", "Everything", "",
         "123"},
        {"POST", db + "/rpc", REST_STAGE_RPC_DATABASE, 0, "", "Everything", "", ""},
        {"POST", doc + "/RPC", REST_STAGE_RPC_DOCUMENT, 0, "", "Everything", "", ""},
        {"POST", doc + "/rtitems/Body/rpc", REST_STAGE_RPC_ITEM, 0, "", "Everything", "", ""},
        {"GET", doc + "/rtitems", REST_STAGE_RESPONSE, 8, "", "Everything", "", ""},
        {"GET", doc + "/rtitems/Body.1", REST_STAGE_RESPONSE, 2, "Body", "Everything", "", ""},
        {"OPTIONS", doc + "/rtitems/Body", REST_STAGE_RESPONSE, 2, "Body", "Everything", "", ""},
        // The name is decoded first, as any path: %24 is '$'; a letter beyond ASCII is a name's.
        {"GET", doc + "/rtitems/%24Body", REST_STAGE_RESPONSE, 2, "$Body", "Everything", "", ""},
        {"GET", doc + "/rtitems/$Body_2-x", REST_STAGE_RESPONSE, 2, "$Body_2-x", "Everything", "", ""},
        {"GET", doc + "/rtitems/Body/chunks/Table%201", REST_STAGE_RESPONSE, 6, "Body", "Table 1", "", ""},
        {"GET", doc + "/rtitems/Body/chunks/Table+1", REST_STAGE_RESPONSE, 6, "Body", "Table 1", "", ""},
        {"GET", doc + "/rtitems/Body/chunks/Table%201/$Text", REST_STAGE_RESPONSE, 7, "Body", "Table 1",
         "$Text", ""},
        {"GET", doc + "/rtitems/Body/chunks/Table%201/#Rows", REST_STAGE_RESPONSE, 7, "Body", "Table 1",
         "#Rows", ""},
        {"GET", db + "/folders", REST_STAGE_RESPONSE, 10, "", "Everything", "", ""},
        {"GET", db + "/views", REST_STAGE_RESPONSE, 11, "", "Everything", "", ""},
        {"GET", db + "/forms", REST_STAGE_RESPONSE, 12, "", "Everything", "", ""},
        {"GET", db + "/pages", REST_STAGE_RESPONSE, 13, "", "Everything", "", ""},
        {"GET", db + "/subforms", REST_STAGE_RESPONSE, 14, "", "Everything", "", ""},
        {"GET", db + "/forms/" + upper, REST_STAGE_RESPONSE, 12, "", "Everything", "", ""},
        {"GET", db + "/subforms/" + upper, REST_STAGE_RESPONSE, 14, "", "Everything", "", ""},
        {"GET", db + "/views/" + upper, REST_STAGE_RESPONSE, 4, "", "Everything", "", ""},
    };
    for (const auto& c : cases) {
        HttpResponse r = Run(c.method, c.url);
        // Has to stop the test: after a refusal gSeen would still describe the request before.
        ASSERT_EQ(r.status, 200) << c.method << " " << c.url << " " << ErrorText(r);
        EXPECT_EQ(*r.Header("Allow"), "CAPTURED");
        EXPECT_EQ(gSeen.stage, c.stage) << c.method << " " << c.url;
        EXPECT_EQ(gSeen.kind, c.kind) << c.method << " " << c.url;
        EXPECT_EQ(gSeen.item, c.item) << c.url;
        EXPECT_EQ(gSeen.chunk, c.chunk) << c.url;
        EXPECT_EQ(gSeen.property, c.property) << c.url;
        EXPECT_EQ(gSeen.batch, c.batch) << c.url;
    }

    // A UNID in either case: the text as given, the value read as hex.
    Run("GET", doc);
    EXPECT_EQ(gSeen.unid, kUnid);
    EXPECT_EQ(gSeen.idIsUnid, 1u);
    // The 32 digits are read as four groups of eight: the first two go to File, the last two to
    // Note, and within each the first group goes to Innards[1]. Both halves of kUnid have the same
    // digits but differ in letter case, so equal values show that case does not matter.
    EXPECT_EQ(gSeen.documentUnid.File.Innards[1], 0x01234567u);
    EXPECT_EQ(gSeen.documentUnid.File.Innards[0], 0x89ABCDEFu);
    EXPECT_EQ(gSeen.documentUnid.Note.Innards[1], 0x01234567u);
    EXPECT_EQ(gSeen.documentUnid.Note.Innards[0], 0x89ABCDEFu);
    EXPECT_EQ(gSeen.resourceClass, 1);

    // More than ten segments: the rest stays in segment 9; the query string
    // is cut off first.
    Run("GET", doc + "/rtitems/Body/chunks/T/$P/x/y/z/w?a=/b/c&d");
    EXPECT_EQ(gSeen.kind, 7);
    // Counting documents as segment 1, the UNID is 2, rtitems 3, Body 4, chunks 5, T 6, $P 7 and x
    // 8. Segment 9 is the last one and keeps the rest unsplit. The slashes in the query string do
    // not count, because it was cut off before.
    EXPECT_EQ(gSeen.segment9, "y/z/w");
    EXPECT_EQ(gSeen.query, "a=/b/c&d");
    EXPECT_EQ(gSeen.property, "$P");
    // An item name beyond ASCII, percent-encoded as a URL holds it: the item of that name.
    HttpResponse named = Run("GET", doc + "/rtitems/Stra%C3%9Fe%20x");
    ASSERT_EQ(named.status, 200);
    // The router keeps item names in LMBCS, so the expected text is converted too. The name ends
    // at the decoded blank, as it does at the dot in "Body.1".
    EXPECT_EQ(gSeen.item, TextToLMBCS("Straße"));

}

TEST_F(FilterTest, MethodsAndHeadersAsTheRouterSeesThem) {
    CaptureStages();
    const std::string doc = std::string("/apps/orders.nsf/api/tolvo/documents/") + kUnid;
    // PATCH shares code 4 with PUT and is told apart by the flag alone. The header can turn a PUT
    // into a patch, but "no" does not turn a PATCH back. "True" and a bare "t" both count as yes,
    // and the flag is set for a GET as well.
    const struct {
        const char* method;
        const char* patch;
        DWORD code, flag;
    } cases[] = {
        {"PATCH", nullptr, 4, 1}, {"PATCH", "no", 4, 1},  {"PATCH", "yes", 4, 1}, {"PUT", "True", 4, 1},
        {"PUT", "no", 4, 0},      {"GET", "t", 2, 1},     {"DELETE", nullptr, 5, 0},
    };
    for (const auto& c : cases) {
        tolvo::host::HeaderList headers;
        // A null value leaves the header out, which is not the same as sending it with "no".
        if (c.patch) headers.push_back({"X-Patch", c.patch});
        ASSERT_EQ(Run(c.method, doc, headers).status, 200);
        EXPECT_EQ(gSeen.method, c.code) << c.method;
        EXPECT_EQ(gSeen.patch, c.flag) << c.method << " " << (c.patch ? c.patch : "");
    }
    // Long header values are cut to their fields on the way to the session.
    Run("GET", doc,
        {{"Accept", std::string(300, 'a')},
         {"X-JSON-Format", std::string(300, 'j')},
         {"X-Videda-Form", std::string(300, 'f')},
         {"X-Items-List", std::string(40000, 'i')},
         {"X-Tolvo-Flags", "77"}});
    // The session outlives the request, so the header values copied into it can still be read
    // here.
    LSXLsiSession* session = gSessions[0].load();
    ASSERT_NE(session, nullptr);
    // The values sent are longer than their fields, so these lengths show the cut: 300 characters
    // become 63 or 131, and 40000 become 32703. Changing a field's size changes the number here.
    EXPECT_EQ(strlen(session->accept), 63u);
    EXPECT_EQ(strlen(session->json_format), 63u);
    EXPECT_EQ(strlen(session->form), 131u);
    ASSERT_NE(session->items_list, nullptr);
    EXPECT_EQ(strlen(session->items_list), 32703u);
    EXPECT_EQ(session->request_flags, 77u);
    EXPECT_STREQ(session->user_name, "Anonymous");
}

TEST_F(FilterTest, ViewsByName) {
    CaptureStages();
    const std::string db = "/apps/orders.nsf/api/tolvo";
    // A plus sign and %20 both stand for a blank. An encoded slash and an encoded backslash both
    // become the backslash used in view names; a plain slash would split the path instead. The
    // name is found in any letter case but kept as the caller wrote it. The last view has no entry
    // of its own and is reached because its database allows all views, so the configured flag is
    // false.
    const struct {
        std::string url;
        const char* view;
        bool configured;
        WORD kind;
    } cases[] = {
        {db + "/views/By%20Date", "By Date", true, 4},
        {db + "/views/By+Date", "By Date", true, 4},
        {db + "/folders/by%20date", "by date", true, 4},
        {db + "/views/Orders%2FOpen", "Orders\\Open", true, 4},
        {db + "/views/Orders%5cOpen", "Orders\\Open", true, 4},
        {db + "/views/By%20Date/rtitems", "By Date", true, 8},
        {"/apps/all.nsf/api/tolvo/views/Any", "Any", false, 4},
    };
    for (const auto& c : cases) {
        HttpResponse r = Run("GET", c.url);
        ASSERT_EQ(r.status, 200) << c.url << " " << ErrorText(r);
        EXPECT_EQ(gSeen.view, c.view) << c.url;
        EXPECT_EQ(gSeen.viewEntry, c.configured) << c.url;
        EXPECT_EQ(gSeen.kind, c.kind) << c.url;
        EXPECT_EQ(gSeen.idIsUnid, 1u);
        EXPECT_TRUE(gSeen.database) << c.url;
        // Although the path held a name, the state carries a UNID of 32 digits, so later steps can
        // treat names and UNIDs alike.
        EXPECT_EQ(gSeen.unid.size(), 32u);
    }
    // The UNID is the view note's.
    DBHANDLE handle = NULLHANDLE;
    // Looks the view up directly in the database, without the router, to have an independent value
    // for the comparison.
    ASSERT_EQ(NSFDbOpen("apps/orders.nsf", &handle), NOERROR);
    NOTEID id = 0;
    ASSERT_EQ(NIFFindDesignNoteExt(handle, "Orders\\Open", NOTE_CLASS_VIEW, "-G40n^", &id, 0), NOERROR);
    ORIGINATORID oid{};
    ASSERT_EQ(NSFDbGetNoteInfo(handle, id, &oid, nullptr, nullptr), NOERROR);
    NSFDbClose(handle);
    Run("GET", db + "/views/Orders%2FOpen");
    // Compares only the leading bytes of the originator ID, as many as a UNIVERSALNOTEID has; what
    // follows them is not part of the UNID.
    EXPECT_EQ(memcmp(&gSeen.documentUnid, &oid, sizeof(UNIVERSALNOTEID)), 0);
}

// ---- Discovery ----

cJSON* ParseBody(const HttpResponse& r) {
    const char* end = nullptr;
    cJSON* root = cJSON_ParseWithOpts(r.body.c_str(), &end, 1);
    EXPECT_NE(root, nullptr) << "not JSON: " << r.body;
    return root;
}

// The pointer belongs to the tree and is valid only until the root is deleted.
const cJSON* Service(const cJSON* root, int i) {
    return cJSON_GetArrayItem(cJSON_GetObjectItem(root, "services"), i);
}

// Returns a copy, with "(missing)" for a member that is absent or not a string, so a comparison
// fails with a readable text instead of following a null pointer.
std::string Str(const cJSON* object, const char* name) {
    const cJSON* v = cJSON_GetObjectItem(object, name);
    return cJSON_IsString(v) ? v->valuestring : "(missing)";
}

// Only a JSON true counts; an absent member reads as false.
bool Bool(const cJSON* object, const char* name) { return cJSON_IsTrue(cJSON_GetObjectItem(object, name)); }

TEST_F(FilterTest, CoreDiscoveryListsDiscoverableDatabasesInOrder) {
    HttpResponse r = Run("GET", "/api/tolvo");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(*r.Header("Content-type"), "application/json; charset=UTF-8");
    cJSON* root = ParseBody(r);
    ASSERT_NE(root, nullptr);
    const cJSON* core = Service(root, 0);
    EXPECT_EQ(Str(core, "name"), "Korbane Tolvo core");
    EXPECT_TRUE(Bool(core, "enabled"));
    EXPECT_EQ(Str(core, "version"), "4.6.3");
    EXPECT_EQ(Str(core, "href"), "/api/tolvo");
    const cJSON* dbs = cJSON_GetObjectItem(Service(root, 1), "databases");
    // Three of the five databases: one entry is not marked discoverable and one database has no
    // entry. Lower-case "discoverable" counts too, and a database with neither API enabled is
    // still listed.
    ASSERT_EQ(cJSON_GetArraySize(dbs), 3);
    const struct {
        const char* title;
        bool rest, rpc;
        const char* href;
    } expected[] = {
        {"Orders \"East\" \\ <b>&", true, true, "/apps/orders.nsf/api/tolvo"},
        {"RPC only", false, true, "/apps/rpconly.nsf/api/tolvo"},
        {"Off", false, false, "/apps/off.nsf/api/tolvo"},
    };
    for (int i = 0; i < 3; ++i) {
        const cJSON* d = cJSON_GetArrayItem(dbs, i);
        EXPECT_EQ(Str(d, "title"), expected[i].title);
        EXPECT_EQ(Bool(d, "enabledREST"), expected[i].rest) << i;
        EXPECT_EQ(Bool(d, "enabledRPC"), expected[i].rpc) << i;
        EXPECT_EQ(Str(d, "href"), expected[i].href);
    }
    cJSON_Delete(root);
    // Checks the raw text, because a parser hides how slashes were written: those that come from
    // the path are escaped, the fixed ones are not.
    EXPECT_NE(r.body.find("true, \"href\": \"/apps\\/orders.nsf\\/api/tolvo\"}, {\"title\": \"RPC only\""),
              std::string::npos)
        << r.body;
    EXPECT_TRUE(log_.contains("Korbane Tolvo: Configuration database 'korbane.nsf' loaded successfully."));
}

TEST_F(FilterTest, DatabaseDiscoveryDocuments) {
    // The rights follow the configuration: orders lacks UpdateDocs, and the RPC-only database has
    // nothing else. The second row shows that the database is found in another letter case and
    // with a backslash; its links use slashes but keep the caller's case.
    const struct {
        const char* url;
        bool enabled, rest, rpc, create, update, del;
        const char* prefix;
    } cases[] = {
        {"/apps/orders.nsf/api/tolvo", true, true, true, true, false, true, "/apps/orders.nsf"},
        {"/APPS\\Orders.nsf/api/tolvo", true, true, true, true, false, true, "/APPS/Orders.nsf"},
        {"/apps/rpconly.nsf/api/tolvo", true, false, true, false, true, false, "/apps/rpconly.nsf"},
    };
    for (const auto& c : cases) {
        HttpResponse r = Run("GET", c.url);
        ASSERT_EQ(r.status, 200) << c.url;
        cJSON* root = ParseBody(r);
        ASSERT_NE(root, nullptr);
        const cJSON* core = Service(root, 0);
        EXPECT_EQ(Bool(core, "enabled"), c.enabled);
        EXPECT_EQ(Bool(core, "createDocs"), c.create) << c.url;
        EXPECT_EQ(Bool(core, "updateDocs"), c.update) << c.url;
        EXPECT_EQ(Bool(core, "deleteDocs"), c.del) << c.url;
        const cJSON* rest = Service(root, 1);
        EXPECT_EQ(Str(rest, "name"), "Korbane Tolvo REST API");
        EXPECT_EQ(Bool(rest, "enabled"), c.rest) << c.url;
        const cJSON* links = cJSON_GetObjectItem(rest, "links");
        // The links are listed for the RPC-only database as well; only the enabled member says
        // whether they can be used.
        for (const char* collection : {"documents", "folders", "forms", "pages", "subforms", "views"})
            EXPECT_EQ(Str(cJSON_GetObjectItem(links, collection), "href"),
                      std::string(c.prefix) + "/api/tolvo/" + collection);
        const cJSON* rpc = Service(root, 2);
        EXPECT_EQ(Str(rpc, "name"), "Korbane Tolvo JSON-RPC API");
        EXPECT_EQ(Bool(rpc, "enabled"), c.rpc) << c.url;
        EXPECT_EQ(Str(rpc, "href"), std::string(c.prefix) + "/api/tolvo/rpc");
        EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(rpc, "rpcGroups")), 5);
        cJSON_Delete(root);
    }
    // A database that is not configured: the short core object, still 200.
    HttpResponse r = Run("GET", "/apps/unconfigured.nsf/api/tolvo");
    ASSERT_EQ(r.status, 200);
    // Compared as exact text, blanks included, so a change in the formatting shows up here.
    EXPECT_EQ(r.body,
              "{\"services\": [ {\"name\": \"Korbane Tolvo core\", \"enabled\": false, \"version\": "
              "\"4.6.3\" } ] }");
}

TEST_F(FilterTest, DiscoveryMethodsAndAccept) {
    HttpResponse r = Run("POST", "/api/tolvo");
    EXPECT_EQ(r.status, 405);
    EXPECT_EQ(ErrorText(r), "Only GET method allowed for Korbane Tolvo core");
    r = Run("OPTIONS", "/api/tolvo");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(*r.Header("Allow"), "GET");
    r = Run("GET", "/api/tolvo", {{"Accept", "text/html"}});
    // JSON has to be acceptable to the client. A wildcard anywhere in the list is enough, letter
    // case is ignored, and an empty header counts as no restriction.
    EXPECT_EQ(r.status, 406);
    EXPECT_EQ(ErrorText(r),
              "Services only available as JSON. Invalid format specified in Accept header 'text/html'");
    r = Run("GET", "/api/tolvo", {{"Accept", "<b onclick=\"x\">"}});
    EXPECT_EQ(ErrorText(r),
              "Services only available as JSON. Invalid format specified in Accept header "
              "'&lt;b onclick=&quot;x&quot;&gt;'");
    EXPECT_EQ(Run("GET", "/api/tolvo", {{"Accept", "text/html, */*;q=0.1"}}).status, 200);
    EXPECT_EQ(Run("GET", "/api/tolvo", {{"Accept", "Application/JSON"}}).status, 200);
    EXPECT_EQ(Run("GET", "/api/tolvo", {{"Accept", ""}}).status, 200);
}

TEST_F(FilterTest, DiscoveryReloadsTheConfiguration) {
    ASSERT_EQ(Run("GET", "/apps/all.nsf/api/tolvo/views/Any?format=html").status, 400);  // session started
    // A configuration changed meanwhile is in force after the next discovery.
    MakeDatabase("apps/new.nsf", "New one");
    {
        ConfigWriter config("korbane2.nsf");
        UNID server = config.Server("*");
        config.Database(
            server, {{"DBPath", "apps/new.nsf"}, {"TolvoEnabled", "REST"}, {"Discoverable", "Discoverable"}});
    }
    // No Load here: the discovery request itself replaces the configuration of the running
    // session.
    HttpResponse r = Run("GET", "/api/tolvo");
    ASSERT_EQ(r.status, 200);
    cJSON* root = ParseBody(r);
    const cJSON* dbs = cJSON_GetObjectItem(Service(root, 1), "databases");
    ASSERT_EQ(cJSON_GetArraySize(dbs), 1);
    EXPECT_EQ(Str(cJSON_GetArrayItem(dbs, 0), "title"), "New one");
    cJSON_Delete(root);
    // The database that was enabled before the reload is now unknown to the router too, so the new
    // configuration replaces the old one and is not merged into it.
    EXPECT_EQ(ErrorText(Run("GET", "/apps/orders.nsf/api/tolvo/documents")),
              "Database 'apps/orders.nsf' not enabled for REST or RPC calls");

    // A reload that fails (no view; no database of that name) ends the
    // session; the next request starts afresh.
    MakeDatabase("broken.nsf", "Broken");
    for (const char* name : {"broken.nsf", "missing.nsf"}) {
        OSSetEnvironmentVariable("KorbaneConfigurationDB", name);
        r = Run("GET", "/api/tolvo");
        EXPECT_EQ(r.status, 403) << name;
        EXPECT_EQ(ErrorText(r), "Korbane Tolvo configuration failed - check Videda log for details.");
        // The earlier configuration is not kept after a failed reload: the whole session is gone,
        // and the request below has to build a new one.
        EXPECT_EQ(gSessions[0].load(), nullptr);
        OSSetEnvironmentVariable("KorbaneConfigurationDB", "korbane.nsf");
        EXPECT_EQ(Run("GET", "/api/tolvo").status, 200);
        EXPECT_NE(gSessions[0].load(), nullptr);
    }

    // Without the variable the configuration loaded earlier stays.
    OSSetEnvironmentVariable("KorbaneConfigurationDB", "");
    r = Run("GET", "/api/tolvo");
    ASSERT_EQ(r.status, 200);
    root = ParseBody(r);
    // The three databases are those of the configuration SetUp wrote, loaded last in the loop
    // above. At a session's start an empty name means no configuration; in a running session it
    // means no reload.
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(Service(root, 1), "databases")), 3);
    cJSON_Delete(root);
    EXPECT_EQ(Run("GET", "/apps/orders.nsf/api/tolvo/documents").status, 405);
}

}  // namespace
