// JSON-RPC 2.0 through the real filter and the in-process host: requests,
// batches, notifications, bad JSON and bad requests at the database's rpc
// route, each answer read back with a strict parser.
#include "../filter/filter_fixture.h"
#include "../filter/stage_fixture.h"
#include "../filter/tolvo_setup.h"
#include "host_driver.h"
#include "json_strict.h"

#include <vadav/database.h>
#include <vadav/item.h>
#include <vadav/note.h>

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <string>

using tolvo::host::HttpRequest;
using tolvo::host::HttpResponse;
using tolvo::test::ConfigWriter;
using tolvo::test::ParseJSONStrictly;

namespace {

// Each test gets its own demo.nsf with one saved memo, a configuration that turns REST and RPC on
// for it, and a freshly loaded filter. Post() sends a request through the in-process host and
// hands back the answer, which the tests then take apart with Codes() or loops of their own.
// Title() and the handles opened in the tests read the database directly, so what the filter
// answers and what is stored can be checked apart.
class ConformanceTest : public tolvo::test::ResponseStageTest {
protected:
    void SetUp() override {
        InstallResponseStage();
        ASSERT_EQ(VadavDbCreate("demo.nsf", "Demo Base", nullptr, ACL_LEVEL_EDITOR), NOERROR);
        DBHANDLE db = NULLHANDLE;
        ASSERT_EQ(NSFDbOpen("demo.nsf", &db), NOERROR);
        // Post() sends no credentials, so the requests rely on what the anonymous entry grants.
        // With editor level a refused write in these tests shows the rule under test and not a
        // lack of access.
        ASSERT_EQ(VadavAclSetEntry(db, ACL_ANONYMOUS_ENTRY, ACL_LEVEL_EDITOR, 0, nullptr), NOERROR);
        NOTEHANDLE note = NULLHANDLE;
        ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
        NSFItemSetText(note, "Form", "Memo", MAXWORD);
        doc_ = tolvo::test::UnidText(tolvo::test::SaveNote(note));
        NSFDbClose(db);
        ConfigWriter config;
        UNID server = config.Server("*");
        config.Database(server, {{"DBPath", "demo.nsf"}, {"TolvoEnabled", "REST,RPC"}});
        LoadFilter();
    }

    // The body is a std::string up to the host request, so zero bytes inside it are kept. The
    // defaults aim at the database's rpc route; a test names the type and address only when it
    // needs others.
    HttpResponse Post(const std::string& body, const std::string& type = "application/json",
                      const std::string& url = "/demo.nsf/api/tolvo/rpc") {
        HttpRequest request;
        request.method = "POST";
        request.url = url;
        request.body = body;
        request.headers.push_back({"Content-Type", type});
        return driver_->Run(request);
    }

    // Opens the database afresh and parses the title out of its info buffer, without going through
    // RPC, so a test can prove that a refused setTitle really left the stored title alone.
    static std::string Title() {
        DBHANDLE db = NULLHANDLE;
        EXPECT_EQ(NSFDbOpen("demo.nsf", &db), NOERROR);
        char info[NSF_INFO_SIZE] = {0}, title[NSF_INFO_SIZE] = {0};
        NSFDbInfoGet(db, info);
        NSFDbInfoParse(info, INFOPARSE_TITLE, title, sizeof title);
        NSFDbClose(db);
        return title;
    }

    std::string doc_;
};

// The codes of an answer: one per object, the result's JSON text as "=TEXT"
// and an error as its code, in order; "(unparsed)" when it is no JSON.
std::string Codes(const std::string& body) {
    // A batch with the title and an unknown method comes out as [="Demo Base" -32601], while a
    // single answer has no brackets. Results are printed as JSON, so an empty string shows as =""
    // and cannot be confused with null.
    cJSON* root = ParseJSONStrictly(body);
    if (!root) return "(unparsed)";
    std::string out = cJSON_IsArray(root) ? "[" : "";
    const cJSON* first = cJSON_IsArray(root) ? root->child : root;
    // An array is walked along its siblings; for a single object the step gives null, so the loop
    // runs once.
    for (const cJSON* o = first; o; o = cJSON_IsArray(root) ? o->next : nullptr) {
        if (o != first) out += ' ';
        const cJSON* error = cJSON_GetObjectItemCaseSensitive(o, "error");
        const cJSON* result = cJSON_GetObjectItemCaseSensitive(o, "result");
        // JSON-RPC wants exactly one of result and error, so both at once fails as well as
        // neither. The id must be there even when it is null.
        EXPECT_TRUE((error != nullptr) != (result != nullptr)) << body;
        EXPECT_TRUE(cJSON_HasObjectItem(o, "id")) << body;
        if (error) {
            out += std::to_string(cJSON_GetObjectItemCaseSensitive(error, "code")->valueint);
        } else if (result) {
            char* text = cJSON_PrintUnformatted(result);
            out += std::string("=") + text;
            cJSON_free(text);
        }
    }
    const bool batch = cJSON_IsArray(root);
    cJSON_Delete(root);
    return batch ? out + "]" : out;
}

// The long mixed batch shows the rules together. Its first request runs, the notification leaves
// no answer, the object without a method gives -32600, and the two requests after it answer -32021
// instead of a result: five elements, four answers, status 500. When the error is the last element
// the batch takes that error's status, 400 for -32600 and 404 for -32601. A batch of notifications
// alone answers 204 with no body.
TEST_F(ConformanceTest, RequestsBatchesAndErrors) {
    const struct {
        // A std::string and not a C string, because some cases hold raw zero bytes; those are
        // appended as single characters, since a literal turned into a string would end at the
        // first zero.
        std::string body;
        int status;
        std::string codes;  // "" for no body
    } cases[] = {
        {R"({"jsonrpc": "2.0", "method": "db.getTitle", "id": 1})", 200, R"(="Demo Base")"},
        {R"({"jsonrpc": "2.0", "method": "DB.GETTITLE", "id": 1})", 200, R"(="Demo Base")"},
        {R"({"jsonrpc": "2.0", "method": "database.getTitle", "id": 1})", 200, R"(="Demo Base")"},
        {R"({"jsonrpc": "2.0", "method": "datab.getTitle", "id": 1})", 200, R"(="Demo Base")"},
        {R"({"jsonrpc": "2.0", "method": "dbx.getTitle", "id": 1})", 200, R"(="Demo Base")"},  // default class
        {R"({"jsonrpc": "2.0", "method": "db.getFilePath", "id": 1})", 200, R"(="demo.nsf")"},
        {R"({"jsonrpc": "2.0", "method": "db.getServer", "id": 1})", 200, R"(="")"},
        {R"({"jsonrpc": "2.0", "method": "db.setTitle", "params": ["x"], "id": 3})", 500, "-32602"},
        {R"({"jsonrpc": "2.0", "method": "db.setTitle", "params": {}, "id": 3})", 500, "-32602"},
        {R"({"jsonrpc": "2.0", "method": "subtract", "params": [42, 23], "id": 1})", 404, "-32601"},
        {R"({"jsonrpc": "2.0", "method": "set", "id": 1})", 404, "-32601"},
        {R"({"jsonrpc": "2.0", "method": "db.)" + std::string(100, 'T') + R"(", "id": 1})", 404, "-32601"},
        {R"({"jsonrpc": "2.0", "method": ")" + std::string(5000, 'm') + R"(", "id": 1})", 404, "-32601"},
        {R"({"jsonrpc": "2.0", "method": "rti.getFieldName", "id": 1})", 500, "-32005"},
        {R"({"jsonrpc": "2.0", "method": "coll.getCount", "id": 1})", 500, "-32004"},
        {R"({"jsonrpc": "2.0", "method": "doc.getAuthors", "id": 1})", 500, "-32003"},
        {R"({"jsonrpc": "2.0", "method": "db.getTitle"})", 204, ""},
        {R"([{"jsonrpc": "2.0", "method": "db.getTitle"}, {"jsonrpc": "2.0", "method": "db.getServer"}])", 204, ""},
        {R"({"jsonrpc": "2.0", "method": "foobar, "params": "bar", "baz])", 500, "-32700"},
        {R"([{"jsonrpc": "2.0", "method": "db.getTitle", "id": "1"}, {"jsonrpc": "2.0", "method")", 500, "-32700"},
        {"", 500, "-32700"},
        // Text after the value: no second request is dropped unseen.
        {R"({"jsonrpc": "2.0", "method": "db.getTitle", "id": 1}{"jsonrpc": "2.0", "method": "db.getTitle", "id": 2})",
         500, "-32700"},
        {R"({"jsonrpc": "2.0", "method": "db.getTitle", "id": 1} xyz)", 500, "-32700"},
        {"{\"jsonrpc\": \"2.0\", \"method\": \"db.getTitle\", \"id\": 1} \r\n\t ", 200, R"(="Demo Base")"},
        // Deeper than the cap: well-formed, refused as a request that cannot be taken.
        {std::string(300, '[') + std::string(300, ']'), 400, "-32600"},
        // A string with a NUL: well-formed, but the text after it would be lost, so none
        // of it is taken, and the answer is no parse error.
        {R"({"jsonrpc": "2.0", "method": "db.getTitle", "params": {"x": "a\u0000b"}, "id": 1})", 400, "-32600"},
        {R"({"jsonrpc": "2.0", "method": "db.get\u0000Title", "id": 1})", 400, "-32600"},
        {R"([{"jsonrpc": "2.0", "method": "db.getTitle", "id": 1}, {"jsonrpc": "2.0", "method": "db.setTitle",
            "params": {"Title": "\u0000"}, "id": 2}])", 400, R"([="Demo Base" -32600])"},
        // A raw NUL byte is no JSON, before or after a whole request.
        {std::string(R"({"jsonrpc": "2.0", "method": "db.getTitle", "id": 1})") + '\0' + "x", 500, "-32700"},
        // ... and inside a text or alone: the parse error every other broken text gets.
        {std::string(R"({"jsonrpc": "2.0", "method": "db.get)") + '\0' + R"(Title", "id": 1})", 500, "-32700"},
        {std::string(1, '\0'), 500, "-32700"},
        {R"({"jsonrpc": "2.0", "method": 1, "params": "bar"})", 400, "-32600"},
        {R"({"jsonrpc": "1.0", "method": "db.getTitle", "id": 1})", 400, "-32600"},
        {R"({"jsonrpc": "2.0", "method": "db.getTitle", "params": "x", "id": 1})", 400, "-32600"},
        {"[]", 400, "-32600"},
        {"{}", 400, "-32600"},
        {"42", 400, "-32600"},
        {"[1]", 400, "[-32600]"},
        {"[1,2,3]", 400, "[-32600]"},
        // A first element without members stands for the whole batch.
        {R"([1, {"jsonrpc": "2.0", "method": "db.getTitle", "id": 2}])", 400, "[-32600]"},
        {R"([{}, {"jsonrpc": "2.0", "method": "db.getTitle", "id": 2}])", 400, "[-32600]"},
        {R"({"jsonrpc": "2.0", "method": "foobar", "id": "1"})", 404, "-32601"},
        {R"([{"jsonrpc": "2.0", "method": "db.getTitle", "id": 1}, {"jsonrpc": "2.0", "method": "db.getServer", "id": 2}])",
         200, R"([="Demo Base" =""])"},
        {R"([{"jsonrpc": "2.0", "method": "db.getTitle", "id": 1}])", 200, R"([="Demo Base"])"},
        {R"([{"jsonrpc": "2.0", "method": "db.getTitle", "id": 1}, {"jsonrpc": "2.0", "method": "db.getTitle"},
            {"foo": "boo"}, {"jsonrpc": "2.0", "method": "foo.get", "id": "5"},
            {"jsonrpc": "2.0", "method": "db.getTitle", "id": "9"}])",
         500, R"([="Demo Base" -32600 -32021 -32021])"},
        {R"([{"jsonrpc": "2.0", "method": "db.getTitle", "id": 1}, {"jsonrpc": "2.0", "method": "db.getTitel", "id": 2}])",
         404, R"([="Demo Base" -32601])"},
    };
    for (const auto& c : cases) {
        HttpResponse r = Post(c.body);
        const std::string shown = c.body.substr(0, 120);
        EXPECT_EQ(r.status, c.status) << shown << "\n" << r.body.substr(0, 300);
        // An empty expectation stands for notifications: no body at all, so there is no JSON and
        // no content type to look at.
        if (c.codes.empty()) {
            EXPECT_EQ(r.body, "") << shown;
            continue;
        }
        EXPECT_EQ(Codes(r.body), c.codes) << shown << "\n" << r.body.substr(0, 300);
        const std::string* type = r.Header("Content-Type");
        ASSERT_NE(type, nullptr) << shown;
        EXPECT_NE(type->find("application/json"), std::string::npos) << *type;
    }
}

TEST_F(ConformanceTest, ExactFormsAndMessages) {
    // Read-only: the set changes nothing and is refused.
    HttpResponse r = Post(R"({"jsonrpc":"2.0","method":"db.setTitle","params":{"Title":"x"},"id":3})");
    // The params are well given here and the answer is -32600, while the array form further down
    // answers -32602: the parameters are judged before the refusal to write.
    EXPECT_EQ(r.status, 400);
    // Whole bodies are compared, spacing included. Error answers have no blank after the first
    // colon and the success answers of getTitle do, so a change of either form shows up here.
    EXPECT_EQ(r.body,
              R"({"jsonrpc":"2.0","error": {"code": -32600, "message": "Invalid JSON request object: setTitle"}, "id": 3})");
    EXPECT_EQ(Title(), "Demo Base");

    // A number id comes back as sent, fraction and size kept.
    r = Post(R"({"jsonrpc":"2.0","method":"db.getTitle","id":12.7})");
    EXPECT_EQ(r.body, R"({"jsonrpc": "2.0", "result": "Demo Base", "id": 12.7})");
    // 4294967297 is 2 to the 32nd plus 1 and would come back as 1 if the id passed through a
    // 32-bit integer, just as 12.7 would come back as 12.
    r = Post(R"({"jsonrpc":"2.0","method":"db.getTitle","id":4294967297})");
    EXPECT_EQ(r.body, R"({"jsonrpc": "2.0", "result": "Demo Base", "id": 4294967297})");

    r = Post(R"({"jsonrpc":"2.0","method":"db.setTitle","params":["x"],"id":3})");
    EXPECT_EQ(r.body,
              R"({"jsonrpc":"2.0","error": {"code": -32602, "message": "Invalid parameters for request method: setTitle"}, "id": 3})");

    r = Post(R"({"jsonrpc": "2.0", "method": "foobar, "params": "bar", "baz])");
    // Text that does not parse gives no id to echo, so the answer carries null.
    EXPECT_EQ(r.body, R"({"jsonrpc":"2.0","error": {"code": -32700, "message": "Error parsing JSON request"}, "id": null})");

    // The NUL stands in the middle of the value. Code that took the value as a C string would see
    // only the part before it and store that, so the stored title is read again below.
    r = Post(R"({"jsonrpc":"2.0","method":"db.setTitle","params":{"Title":"Grüße\u0000€"},"id":4})");
    EXPECT_EQ(r.status, 400);
    // The doubled backslash makes the message, once decoded, show the six characters of the escape
    // instead of holding a NUL itself. The last raw string needs its own delimiter because the
    // text contains a closing bracket followed by a quote.
    EXPECT_EQ(r.body,
              R"({"jsonrpc":"2.0","error": {"code": -32600, "message": "Invalid JSON request object: A text value )"
              R"(holds the NUL character (\\u0000), which a stored text cannot hold; nothing was written )"
              R"x((send the text without it)"}, "id": 4})x");
    EXPECT_EQ(Title(), "Demo Base");

    r = Post(R"({"jsonrpc":"2.0","method":"rti.getFieldName","id":1})");
    EXPECT_NE(r.body.find("\"Korbane RTItem object not available: getFieldName\""), std::string::npos) << r.body;
}

// A request that gives a member the server reads twice is ambiguous: it is an
// invalid request, alone or in a batch, answered with the id when that is not
// the member given twice; duplicate names inside params stay the handler's.
TEST_F(ConformanceTest, MembersGivenTwiceMakeAnInvalidRequest) {
    // A complete valid request with id 1, placed before or after a bad one. In front it runs and
    // gives 1:=, behind it the answer is 1:-32021, so the table shows on which side of the error a
    // request still runs.
    const std::string title = R"({"jsonrpc": "2.0", "method": "db.getTitle", "id": 1})";
    const struct {
        std::string body;
        int status;
        std::string answers;  // id:code (= for a result) of each answer
        // Null marks the cases that are accepted, for which no refusal message is checked.
        const char* twice;    // the member named in the refusal
    } cases[] = {
        {R"({"jsonrpc": "2.0", "method": "db.getTitle", "id": 1, "id": 2})", 400, "null:-32600", "id"},
        {R"({"jsonrpc": "2.0", "method": "db.getTitle", "method": "db.getFilePath", "id": 3})", 400, "3:-32600",
         "method"},
        {R"({"jsonrpc": "2.0", "method": "db.getTitle", "params": {}, "params": [], "id": 4})", 400, "4:-32600",
         "params"},
        {R"({"jsonrpc": "2.0", "jsonrpc": "2.0", "method": "db.getTitle", "id": 5})", 400, "5:-32600", "jsonrpc"},
        {R"({"jsonrpc": "2.0", "method": "rtc.getText", "subdef": "Table 1", "subdef": "Paragraph 1", "id": 6})", 400,
         "6:-32600", "subdef"},
        // A notification given twice is answered too: it is no request that ran.
        {R"({"jsonrpc": "2.0", "method": "db.getTitle", "params": {}, "params": {}})", 400, "null:-32600", "params"},
        {"[" + title + R"(, {"jsonrpc": "2.0", "method": "db.getTitle", "id": 2, "id": 2}])", 400,
         "[1:= null:-32600]", "id"},
        {R"([{"jsonrpc": "2.0", "method": "db.getTitle", "id": 7, "id": 8}, )" + title + "]", 500,
         "[null:-32600 1:-32021]", "id"},
        // Names that differ in case are two members; params' own duplicates are kept.
        {R"({"jsonrpc": "2.0", "method": "db.getTitle", "id": 1, "ID": 2})", 200, "1:=", nullptr},
        {R"({"jsonrpc": "2.0", "method": "db.getTitle", "id": 1, "params": {"a": 1, "a": 2}})", 200, "1:=", nullptr},
    };
    for (const auto& c : cases) {
        HttpResponse r = Post(c.body);
        EXPECT_EQ(r.status, c.status) << c.body << "\n" << r.body;
        std::string duplicate;
        cJSON* root = ParseJSONStrictly(r.body, &duplicate);
        ASSERT_NE(root, nullptr) << c.body << "\n" << duplicate << r.body;
        std::string answers = cJSON_IsArray(root) ? "[" : "";
        std::string message;
        const cJSON* first = cJSON_IsArray(root) ? root->child : root;
        for (const cJSON* o = first; o; o = cJSON_IsArray(root) ? o->next : nullptr) {
            if (o != first) answers += ' ';
            const cJSON* id = cJSON_GetObjectItemCaseSensitive(o, "id");
            // Three kinds of id are told apart: null is written as such, a number by its value,
            // and an id that is absent altogether as -1, so a lost id cannot pass for null.
            answers += cJSON_IsNull(id) ? "null" : std::to_string(id ? id->valueint : -1);
            const cJSON* error = cJSON_GetObjectItemCaseSensitive(o, "error");
            answers += ":" + (error ? std::to_string(cJSON_GetObjectItemCaseSensitive(error, "code")->valueint) : "=");
            // Only the refusal's own message is kept. In the answer [null:-32600 1:-32021] the
            // second error would otherwise overwrite it before the check.
            if (error && cJSON_GetObjectItemCaseSensitive(error, "code")->valueint == -32600)
                message = cJSON_GetObjectItemCaseSensitive(error, "message")->valuestring;
        }
        if (cJSON_IsArray(root)) answers += "]";
        cJSON_Delete(root);
        EXPECT_EQ(answers, c.answers) << c.body;
        // The expected text is built from the member's name, so the refusal has to name the right
        // member and not just report some duplicate.
        if (c.twice) {
            EXPECT_EQ(message, std::string("Invalid JSON request object: The member '") + c.twice +
                                   "' is given more than once, so the request is ambiguous; nothing of it was run "
                                   "(give each member once)")
                << c.body;
        }
    }
}

// A request holding a NUL is refused on its own, with its id when that can
// be read and the reason of its first NUL; the requests before it run, and
// the ones after it follow the error as after any other.
TEST_F(ConformanceTest, RequestsHoldingNulAreRefusedOnTheirOwn) {
    // Ends right after the colon of the id; each use adds the id and the closing brace, so title +
    // "2}" is a complete request with id 2.
    const std::string title = R"({"jsonrpc": "2.0", "method": "db.getTitle", "id": )";
    const struct {
        std::string body;
        int status;
        std::string answers;  // id:code (= for a result) of each answer
        // Compared with the start of the message only. A NUL in a member name and one in a value
        // have different wordings. When the name stands at the top level of the request the
        // answer's id is null, even where a readable id of 6 is present, while a name inside
        // params leaves the id 7 readable.
        const char* reason;   // the NUL's place in the refusal's message
    } cases[] = {
        {"[" + title + R"(1}, {"jsonrpc": "2.0", "method": "db.setTitle", "params": {"Title": "Grüße\u0000€"},
            "id": 2}])", 400, "[1:= 2:-32600]", "A text value holds"},
        {R"([{"jsonrpc": "2.0", "method": "db.setTitle", "params": {"Title": "\u0000"}, "id": "a"}, )" + title + "2}]",
         500, "[a:-32600 2:-32021]", "A text value holds"},
        // An id holding the NUL, or a member name holding it, cannot be read.
        {"[" + title + R"(1}, )" + title + R"("x\u0000"}])", 400, "[1:= null:-32600]", "A text value holds"},
        {R"([{"jsonrpc": "2.0", "method": "db.getTitle", "i\u0000d": 5, "id": 6}])", 400, "[null:-32600]",
         "A member name holds"},
        {R"([{"jsonrpc": "2.0", "method": "db.getTitle", "id": 7, "params": {"東京\u0000": 1}}])", 400, "[7:-32600]",
         "A member name holds"},
        {"[" + title + R"(1}, "\u0000"])", 400, "[1:= null:-32600]", "A text value holds"},
        {R"({"jsonrpc": "2.0", "method": "db.get\u0000Title", "id": 8})", 400, "8:-32600", "A text value holds"},
        // A notification holding one is answered too: it is no request that ran.
        {R"([{"jsonrpc": "2.0", "method": "db.setTitle", "params": {"Title": "\u0000"}}, )" + title + "2}]", 500,
         "[null:-32600 2:-32021]", "A text value holds"},
    };
    for (const auto& c : cases) {
        HttpResponse r = Post(c.body);
        EXPECT_EQ(r.status, c.status) << c.body << "\n" << r.body;
        std::string duplicate;
        cJSON* root = ParseJSONStrictly(r.body, &duplicate);
        ASSERT_NE(root, nullptr) << c.body << "\n" << duplicate << r.body;
        std::string answers = cJSON_IsArray(root) ? "[" : "";
        std::string message;
        const cJSON* first = cJSON_IsArray(root) ? root->child : root;
        for (const cJSON* o = first; o; o = cJSON_IsArray(root) ? o->next : nullptr) {
            if (o != first) answers += ' ';
            const cJSON* id = cJSON_GetObjectItemCaseSensitive(o, "id");
            // Ids here can be strings as well, so a refusal for id "a" is written a:-32600; a
            // missing id would still show as -1.
            answers += cJSON_IsNull(id)     ? "null"
                       : cJSON_IsString(id) ? id->valuestring
                                            : std::to_string(id ? id->valueint : -1);
            const cJSON* error = cJSON_GetObjectItemCaseSensitive(o, "error");
            answers += ":" + (error ? std::to_string(cJSON_GetObjectItemCaseSensitive(error, "code")->valueint) : "=");
            if (error && cJSON_GetObjectItemCaseSensitive(error, "code")->valueint == -32600)
                message = cJSON_GetObjectItemCaseSensitive(error, "message")->valuestring;
        }
        if (cJSON_IsArray(root)) answers += "]";
        cJSON_Delete(root);
        EXPECT_EQ(answers, c.answers) << c.body;
        EXPECT_EQ(message.rfind(std::string("Invalid JSON request object: ") + c.reason, 0), 0u) << message;
        // The cases share one database, so this is checked in each round: a title written by a
        // refused request would be found at the case that wrote it.
        EXPECT_EQ(Title(), "Demo Base") << c.body;
    }
}

TEST_F(ConformanceTest, IdsAreEchoedExactly) {
    // A quote, a tab, a line break, a backslash and a slash have to survive escaping on the way in
    // and out; the last id is 10000 characters long, so a shorter buffer on the way would cut it.
    for (const std::string& id : {std::string("a\"b"), std::string("tab\there"), std::string("line\nbreak\\/"),
                                  std::string(10000, 'i')}) {
        cJSON* request = cJSON_CreateObject();
        cJSON_AddStringToObject(request, "jsonrpc", "2.0");
        cJSON_AddStringToObject(request, "method", "db.getTitle");
        cJSON_AddStringToObject(request, "id", id.c_str());
        char* text = cJSON_PrintUnformatted(request);
        HttpResponse r = Post(text);
        cJSON_free(text);
        // And the same id on an error.
        cJSON_ReplaceItemInObject(request, "method", cJSON_CreateString(("no" + id).c_str()));
        // The unknown method is named after the id, so the same characters stand in the method too
        // and the error answer must remain valid JSON whether or not it repeats the name.
        text = cJSON_PrintUnformatted(request);
        HttpResponse e = Post(text);
        cJSON_free(text);
        cJSON_Delete(request);
        for (const HttpResponse* answer : {&r, &e}) {
            cJSON* root = ParseJSONStrictly(answer->body);
            ASSERT_NE(root, nullptr) << answer->body.substr(0, 200);
            const cJSON* echoed = cJSON_GetObjectItemCaseSensitive(root, "id");
            ASSERT_TRUE(cJSON_IsString(echoed));
            EXPECT_EQ(std::string(echoed->valuestring), id);
            cJSON_Delete(root);
        }
        EXPECT_EQ(e.status, 404);
    }
}

// The body stays the same, so the header alone decides. Plain text is accepted, a charset of
// latin1 is refused with 415 even on the JSON type, and so is HTML.
TEST_F(ConformanceTest, ContentTypes) {
    const std::string body = R"({"jsonrpc":"2.0","method":"db.getTitle","id":1})";
    const struct {
        const char* type;
        int status;
    } cases[] = {
        {"application/json", 200},       {"application/json; charset=UTF-8", 200}, {"text/plain", 200},
        {"application/json; charset=latin1", 415}, {"text/html", 415},
    };
    for (const auto& c : cases) EXPECT_EQ(Post(body, c.type).status, c.status) << c.type;
}

// Follows one document through three requests: a read with save=no, a read without it, and a
// write. Only the last may change what is stored. The document route also takes a method without a
// class, as the plain getAuthors shows.
TEST_F(ConformanceTest, DocumentLevelSavesUnlessAsked) {
    const std::string url = "/demo.nsf/api/tolvo/documents/" + doc_ + "/rpc";
    // Gives the sequence number of the stored note and whether it has a Body. It opens its own
    // database and note handles and closes both, so it sees what was saved and not what the filter
    // holds in memory.
    auto sequence = [this] {
        DBHANDLE db = NULLHANDLE;
        EXPECT_EQ(NSFDbOpen("demo.nsf", &db), NOERROR);
        UNID unid{};
        UNIDFromUNIDString(&unid, doc_.c_str(), 0, 0, 0);
        NOTEHANDLE note = NULLHANDLE;
        EXPECT_EQ(NSFNoteOpenByUNID(db, &unid, 0, &note), NOERROR);
        ORIGINATORID oid{};
        NSFNoteGetInfo(note, _NOTE_OID, &oid);
        const bool body = NSFItemIsPresent(note, "Body", 4);
        NSFNoteClose(note);
        NSFDbClose(db);
        return std::make_pair(oid.Sequence, body);
    };
    // Taken before the first request, as the comparisons below are made against this pair.
    const auto before = sequence();
    HttpResponse r = Post(R"({"jsonrpc":"2.0","method":"doc.getAuthors","id":1})", "application/json",
                          url + "?x=1&save=no");
    EXPECT_EQ(r.body, R"({"jsonrpc": "2.0", "result": "", "id": 1})");
    EXPECT_EQ(sequence(), before);  // nothing saved, no "Body" made

    // Reading only writes nothing, not even the "Body" the set-up connected.
    r = Post(R"({"jsonrpc":"2.0","method":"getAuthors","id":1})", "application/json", url);
    EXPECT_EQ(r.body, R"({"jsonrpc": "2.0", "result": "", "id": 1})");
    EXPECT_EQ(sequence(), before);

    // A write is saved, with that "Body".
    r = Post(R"({"jsonrpc":"2.0","method":"rtc.appendText","params":{"text":"Grüße"},"id":1})", "application/json",
             url);
    EXPECT_EQ(r.body, R"({"jsonrpc":"2.0","result": null, "id": 1})");
    const auto after = sequence();
    // Only a rise is asked for, not a rise by one, so a save in more than one step passes as well.
    EXPECT_GT(after.first, before.first);
    EXPECT_TRUE(after.second);
}

}  // namespace
