// The JSON-RPC routes' checks at the database, document and item levels
// through the real filter and the in-process host: content type, Accept,
// the RPC switch, the document and item of the level. A request that passes
// them is run, and its answer is JSON.
#include "filter_fixture.h"
#include "stage_fixture.h"
#include "host_driver.h"
#include "tolvo_setup.h"

#include "filter/filter.h"
#include "filter/router_internal.h"
#include "session/ids.h"

#include <vadav/database.h>
#include <vadav/item.h>
#include <vadav/note.h>

#include <gtest/gtest.h>

#include <string>

using tolvo::host::HttpRequest;
using tolvo::host::HttpResponse;
using tolvo::test::ConfigWriter;
using tolvo::test::ErrorText;
using tolvo::test::UnidText;

namespace {

// Builds two databases with the same title, the same access list and one memo each, so only the
// services enabled in the configuration tell them apart. The tests send requests to both through
// Post: where rest.nsf refuses and rpc.nsf answers, the RPC switch is the cause.
class RpcRouteTest : public tolvo::test::ResponseStageTest {
protected:
    void SetUp() override {
        InstallResponseStage();
        for (const char* path : {"rpc.nsf", "rest.nsf"}) {
            ASSERT_EQ(VadavDbCreate(path, "RPC", nullptr, ACL_LEVEL_EDITOR), NOERROR);
            DBHANDLE db = NULLHANDLE;
            ASSERT_EQ(NSFDbOpen(path, &db), NOERROR);
            // Post adds no Authorization header, so the entry for anonymous users is given editor
            // access here and the access list does not get in the way of the route's own checks.
            ASSERT_EQ(VadavAclSetEntry(db, ACL_ANONYMOUS_ENTRY, ACL_LEVEL_EDITOR, 0, nullptr), NOERROR);
            NOTEHANDLE note = NULLHANDLE;
            ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
            NSFItemSetText(note, "Form", "Memo", MAXWORD);
            // The UNID is kept as text because the cases paste it straight into their URLs; the
            // first key is the database path, the second a name for the note.
            unids_[path]["doc"] = UnidText(tolvo::test::SaveNote(note));
            NSFDbClose(db);
        }
        ConfigWriter config;
        UNID server = config.Server("*");
        config.Database(server, {{"DBPath", "rpc.nsf"}, {"TolvoEnabled", "RPC"}});
        config.Database(server, {{"DBPath", "rest.nsf"}, {"TolvoEnabled", "REST"}});
        // The filter is loaded last, when the databases and their configuration entries are
        // already in place.
        LoadFilter();
    }

    // An empty type or accept leaves the header out altogether, which is not the same request as
    // one with an empty header. The default body asks for the database title, so a call that is
    // run answers with the "RPC" given to VadavDbCreate in SetUp.
    HttpResponse Post(const std::string& url, const std::string& type, const std::string& accept = "",
                      const std::string& body = R"({"jsonrpc":"2.0","method":"db.getTitle","id":1})") {
        HttpRequest request;
        request.method = "POST";
        request.url = url;
        request.body = body;
        if (!type.empty()) request.headers.push_back({"Content-Type", type});
        if (!accept.empty()) request.headers.push_back({"Accept", accept});
        return driver_->Run(request);
    }
};

// Each row of the table fails at one check or passes them all. text/plain counts as a valid
// content type, as the rows with status 200 show, so the rest.nsf row that sends it still gets as
// far as the switch and ends in 403, not 415.
TEST_F(RpcRouteTest, ChecksBeforeTheEngine) {
    const std::string doc = unids_["rpc.nsf"]["doc"];
    // Well formed with its 32 hexadecimal digits, so the request fails on opening the document and
    // not on reading the UNID.
    const std::string unknown = "0123456789ABCDEF0123456789ABCDEF";
    // The reason is compared only for refusals; rows with status 200 leave it empty and have their
    // whole body compared instead.
    const struct {
        std::string url;
        std::string type;
        std::string accept;
        int status;
        std::string reason;
    } cases[] = {
        {"/rpc.nsf/api/tolvo/rpc", "text/html", "", 415, "Content type invalid"},
        {"/rpc.nsf/api/tolvo/rpc", "application/json; charset=ISO-8859-1", "", 415, "Content type invalid"},
        {"/rpc.nsf/api/tolvo/rpc", "application/json", "text/html", 406,
         "Remote procedure calls must accept JSON rsponse. Invalid format specified in Accept header 'text/html'"},
        {"/rest.nsf/api/tolvo/rpc", "application/json", "", 403,
         "Database 'rest.nsf' not enabled for Remote Procedure Calls"},
        {"/rest.nsf/api/tolvo/documents/" + unids_["rest.nsf"]["doc"] + "/rpc", "text/plain", "*/*", 403,
         "Database 'rest.nsf' not enabled for Remote Procedure Calls"},
        {"/rpc.nsf/api/tolvo/documents/" + unknown + "/rpc", "application/json", "", 404,
         "Unable to open document with invalid UNID: " + unknown},
        {"/rpc.nsf/api/tolvo/rpc/x", "application/json", "", 405, "Unrecognized modifier for JSON-RPC"},
        // Past the checks: run, answered with the result object.
        {"/rpc.nsf/api/tolvo/rpc", "text/plain", "", 200, ""},
        {"/rpc.nsf/api/tolvo/rpc", "application/json; charset=UTF-8", "*/*", 200, ""},
        {"/rpc.nsf/api/tolvo/documents/" + doc + "/rpc", "application/json", "", 200, ""},
        {"/rpc.nsf/api/tolvo/documents/" + doc + "/rtitems/Body/rpc", "application/json", "", 200, ""},
    };
    // The URL is printed with each failure, since the rows share these lines and the loop goes on
    // after a mismatch.
    for (const auto& c : cases) {
        HttpResponse r = Post(c.url, c.type, c.accept);
        EXPECT_EQ(r.status, c.status) << c.url << ": " << r.body;
        if (c.status == 200)
            EXPECT_EQ(r.body, R"({"jsonrpc": "2.0", "result": "RPC", "id": 1})") << c.url;
        else
            EXPECT_EQ(ErrorText(r), c.reason) << c.url;
    }
}

// Only a request without an id member is a notification: "id": null is
// answered (it was taken for one: 204, nothing), and an id that is an object
// or a list is an invalid request, answered with the id null.
TEST_F(RpcRouteTest, IdNullIsAnsweredAndAnObjectIdIsInvalid) {
    // The answers are compared byte for byte, spacing included: a result has a space after
    // "jsonrpc": and an error has none. A change in how either is written shows up here even if
    // the JSON means the same.
    const struct {
        const char* body;
        int status;
        const char* answer;
    } cases[] = {
        {R"({"jsonrpc":"2.0","method":"db.getTitle","id":null})", 200,
         R"({"jsonrpc": "2.0", "result": "RPC", "id": null})"},
        {R"({"jsonrpc":"2.0","method":"db.getTitle","id":{"a":1}})", 400,
         R"({"jsonrpc":"2.0","error": {"code": -32600, "message": "Invalid JSON request object: db.getTitle"}, "id": null})"},
        {R"({"jsonrpc":"2.0","method":"db.getTitle","id":[1]})", 400,
         R"({"jsonrpc":"2.0","error": {"code": -32600, "message": "Invalid JSON request object: db.getTitle"}, "id": null})"},
        {R"({"jsonrpc":"2.0","method":"db.getTitle"})", 204, ""},
    };
    for (const auto& c : cases) {
        // The address and content type are the same for each row, so a different status can only
        // come from the id in the body.
        HttpResponse r = Post("/rpc.nsf/api/tolvo/rpc", "application/json", "", c.body);
        EXPECT_EQ(r.status, c.status) << c.body;
        EXPECT_EQ(r.body, c.answer) << c.body;
    }
}

}  // namespace
