// The configuration's gate for the members that open a database by its
// path: a database the configuration does not enable for JSON-RPC (one
// enabled for REST only, one not listed, the configuration database itself)
// is refused to each of them as the router refuses it, while the request's
// own, enabled database stays open to them.
#include "richtext_rpc.h"

#include <string>
#include <vector>

namespace tolvo::test {
namespace {

// This is the key under which the laid-out memos keep the UNID of the document that the requests
// are addressed to.
const char kLinks[] = "Sample: Links";

// The request itself goes to a document in the enabled database, and just the path inside the
// parameters changes. A refusal therefore concerns the database a member wants to open, not the
// one the request came in on.
class DatabaseGate : public RichTextRpcTest {
protected:
    void SetUp() override {
        // A fatal assertion inside a helper ends only that helper, so the wrapper is needed to
        // stop SetUp as well when the memos could not be laid out.
        ASSERT_NO_FATAL_FAILURE(LayOutMemos());
        links_ = memos_.at(kLinks);
        DBHANDLE db = NULLHANDLE;
        // Databases whose documents share the memos' keys: one enabled for
        // REST only, one the configuration does not list.
        for (const char* path : {"geheim.nsf", "unlisted.nsf"}) {
            MakeDatabase(path, "Geheim", {"Memos"});
            ASSERT_EQ(NSFDbOpen(path, &db), NOERROR);
            NOTEHANDLE note = NULLHANDLE;
            ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
            NSFItemSetText(note, "Form", "Memo", MAXWORD);
            // The subject matches the key that the test's formula yields for a memo, and the body
            // carries a word that must not turn up in an answer. Without a matching key, the
            // keyword search would find nothing even if the gate were open.
            NSFItemSetText(note, "Subject", "Sample: Fonts and paragraphs", MAXWORD);
            NSFItemSetText(note, "Body", "Geheimnis: Grüße € 東京 😀", MAXWORD);
            secrets_[path] = UnidText(SaveNote(note));
            NSFDbClose(db);
        }
        ConfigWriter config;
        UNID server = config.Server("*");
        config.Database(server, {{"DBPath", "richtext.nsf"}, {"TolvoEnabled", "REST,RPC"}});
        // This database is listed but lacks RPC, while unlisted.nsf gets no entry, so both ways of
        // not being enabled are covered. The filter is loaded after these entries are written.
        config.Database(server, {{"DBPath", "geheim.nsf"}, {"TolvoEnabled", "REST"}});
        LoadFilter();
    }

    // The route is "" for the document itself or "/rtitems/Body" for its item, and it picks the
    // object that the calls start from.
    std::string Post(const std::string& route, const std::string& body) {
        tolvo::host::HttpRequest request;
        request.method = "POST";
        request.url = "/richtext.nsf/api/tolvo/documents/" + links_ + route + "/rpc?save=no";
        request.body = body;
        request.headers.push_back({"Content-Type", "application/json"});
        return driver_->Run(request).body;
    }

    std::string links_;
    std::map<std::string, std::string> secrets_;  // database → its document's UNID
};

// Method and params are inserted as they are, so params must already be valid JSON text, braces
// included.
std::string RpcCall(const std::string& method, const std::string& params, int id) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method + R"(","params":)" + params +
           "}";
}

TEST_F(DatabaseGate, EveryMemberOpeningADatabaseByPathChecksIt) {
    // The raw string needs the delimiter x because the formula itself contains a closing
    // parenthesis followed by a quote. For the subject "Sample: Fonts and paragraphs" the formula
    // gives "Fonts and paragraphs".
    const std::string keys = R"x("viewName":"Memos","fieldname":"@Trim(@Right(Subject; \":\"))")x";
    for (const std::string path : {"geheim.nsf", "unlisted.nsf", "korbane.nsf", "richtext.nsf"}) {
        const bool enabled = path == "richtext.nsf";
        const std::string where = R"("server":"","filePath":")" + path + "\"";
        // The configuration database has no prepared document, so its calls carry the UNID of the
        // links memo just to be well formed.
        const std::string doc = enabled ? links_ : secrets_.count(path) ? secrets_.at(path) : links_;
        // In the expected answers "=" stands before a result and a bare negative number is an
        // error code. After a refused rti.connect the next call gets -32021, since no connection
        // was made.
        const struct {
            const char* route;
            std::string calls;
            std::string answer;  // "" for any
        } cases[] = {
            {"",
             RpcCall("rti.connect", "{" + where + R"(,"idStr":")" + doc + R"(","fieldname":"Body"})", 1) + "," +
                 RpcCall("rti.getIsConnected", "{}", 2),
             enabled ? "[=null =true]" : "[-32603 -32021]"},
            {"/rtitems/Body", RpcCall("rti.connectFormBody", "{" + where + R"(,"name":"Memo"})", 1), ""},
            {"/rtitems/Body", RpcCall("rti.connectPageBody", "{" + where + R"(,"name":"Page"})", 1), ""},
            {"/rtitems/Body", RpcCall("rti.connectImageResource", "{" + where + R"(,"imageName":"logo.gif"})", 1), ""},
            {"/rtitems/Body", RpcCall("rti.connectSharedField", "{" + where + R"(,"fieldname":"Shared"})", 1), ""},
            {"/rtitems/Body", RpcCall("rti.connectFileResource", "{" + where + R"(,"resourceName":"r.css"})", 1), ""},
            {"/rtitems/Body", RpcCall("rti.connectXPage", "{" + where + R"(,"xpageName":"home"})", 1), ""},
            {"/rtitems/Body", RpcCall("rti.connectCustomControl", "{" + where + R"(,"controlName":"c"})", 1), ""},
            {"/rtitems/Body",
             RpcCall("rti.linkMatching", "{" + where + R"(,"viewname":"Memos","fieldname":"Subject"})", 1), ""},
            {"", RpcCall("doc.defineRTChunk", R"({"definition":"Everything"})", 1) + "," +
                     RpcCall("rtc.keywordMatching", "{" + where + "," + keys + "}", 2),
             enabled ? "[=0 =\"Fonts and paragraphs\"]" : "[=0 -32603]"},
        };
        std::vector<std::string> matching = {"rtc.linkMatching", "rtc.highlightMatching", "rtc.insertMatching",
                                             "rtc.popupMatching", "rtc.replaceMatching"};
        std::vector<std::pair<std::string, std::string>> calls;  // route, body
        std::vector<std::string> answers;
        for (const auto& c : cases) {
            calls.emplace_back(c.route, "[" + c.calls + "]");
            answers.push_back(c.answer);
        }
        for (const std::string& m : matching) {
            // The chunk is defined in the same batch, ahead of the matching call, because the rtc
            // members work on a chunk.
            calls.emplace_back("", "[" + RpcCall("doc.defineRTChunk", R"({"definition":"Everything"})", 1) + "," +
                                       RpcCall(m, "{" + where + "," + keys + "}", 2) + "]");
            answers.push_back("");
        }
        const std::string refusal = "Database '" + path + "' not enabled for Remote Procedure Calls";
        for (size_t i = 0; i < calls.size(); ++i) {
            SCOPED_TRACE(path + " " + calls[i].second);
            // The log is emptied before each request, so a refusal found afterwards belongs to
            // this one.
            log_.clear();
            const std::string codes = Codes(Post(calls[i].first, calls[i].second));
            // The check works both ways: the refusal must be logged for the three databases that
            // are not enabled, and must be absent for the enabled one, where the call may still
            // fail for another reason.
            EXPECT_EQ(log_.contains(refusal), !enabled) << codes;
            EXPECT_EQ(codes.find("Geheimnis"), std::string::npos);
            if (!answers[i].empty()) {
                EXPECT_EQ(codes, answers[i]);
            }
        }
    }
}

}  // namespace
}  // namespace tolvo::test
