// The JSON-RPC engine in process: the result writers and their stored
// results, the member tables, the property-string conversions, and the db
// and doc classes run against a database object.
#include "../filter/tolvo_setup.h"
#include "json_strict.h"
#include "temp_data.h"

#include "base/status.h"
#include "session/config.h"
#include "item/rtitem.h"
#include "jsonrpc/database.h"
#include "jsonrpc/engine.h"
#include "jsonrpc/members.h"
#include "jsonrpc/params.h"
#include "jsonrpc/results.h"
#include "session/caches.h"
#include "session/session.h"

#include <vadav/database.h>
#include <vadav/item.h>
#include <vadav/note.h>

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

using tolvo::test::ConfigWriter;
using tolvo::test::MakeDatabase;

namespace {

// The fixture runs the engine without an HTTP host. SetUp lays out one database that the
// configuration enables for JSON-RPC, plus a saved note in it. The helpers then call the writers
// or the engine on the session and read the answer back from the session's named caches.
class EngineTest : public ::testing::Test {
protected:
    // The order counts: the database and the configuration entry naming it exist before the
    // session loads korbane.nsf. The note comes last, and its UNID is kept in unid_ so that a test
    // can open the note through a handle or a database object of its own.
    void SetUp() override {
        MakeDatabase("sales/Plans.nsf", "Discussion");
        {
            ConfigWriter config;
            UNID server = config.Server("*");
            config.Database(server, {{"DBPath", "sales/Plans.nsf"}, {"TolvoEnabled", "REST,RPC"}});
        }
        session_ = std::make_unique<LSXLsiSession>();
        ASSERT_EQ(LoadKorbaneConfiguration(session_.get(), "korbane.nsf"), NOERROR);
        DBHANDLE db = NULLHANDLE;
        ASSERT_EQ(NSFDbOpen("sales/Plans.nsf", &db), NOERROR);
        NOTEHANDLE note = NULLHANDLE;
        ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
        NSFItemSetText(note, "Subject", "first", MAXWORD);
        unid_ = tolvo::test::SaveNote(note);
        NSFDbClose(db);
    }

    // What the writer appended to "JSONresult".
    template <class Write>
    std::string Written(Write write) {
        // The writers append, so the cache is emptied first; otherwise the answer of an earlier
        // call would precede this one.
        session_->CleanUpCachedStuff(CACHE_JSON_RESULT);
        write(session_.get());
        return Cache(CACHE_JSON_RESULT);
    }
    std::string Cache(const char* name) {
        // The string is sized from the cached length before the copy, and an empty cache skips the
        // copy and gives "".
        std::string out(session_->LengthOfCachedStuff(name), '\0');
        if (!out.empty()) session_->CopyFromCachedStuff((DWORD)out.size(), name, out.data());
        return out;
    }
    // The answer of a call (text) against the database object.
    std::string Run(OrvekDatabase* db, WORD defaultClass, const std::string& request, int save = 0,
                    DWORD store = 0) {
        // The request goes in as text, so the parsed-object argument is null;
        // BatchClosesAcrossSegments uses this way too, while ObjectsOfTheClasses also passes an
        // object instead. The answer is left in the session's cache, and clearing it after reading
        // keeps it out of the next call's answer.
        ParseAndExecuteJSONRPC(session_.get(), db, defaultClass, request.c_str(), nullptr, save, store);
        std::string answer = Cache(CACHE_KORBANE_RESULT);
        session_->CleanUpCachedStuff(CACHE_KORBANE_RESULT);
        return answer;
    }

    // Members are destroyed in reverse order, so the session goes away while the data directory it
    // worked in still exists.
    tolvo::test::TempDataDir data_;
    std::unique_ptr<LSXLsiSession> session_;
    UNID unid_{};
};

// The caller owns the returned node and must free it with cJSON_Delete.
cJSON* Id(const char* text) { return cJSON_CreateString(text); }

// A writer ends its answer with a comma so that answers can be strung together into a batch; the
// full engine's answers, as Run returns them, no longer carry it. The two ids show that a number
// is written bare and a string in quotes.
TEST_F(EngineTest, ValueWritersAndIdForms) {
    cJSON* seven = cJSON_CreateNumber(7);
    cJSON* q1 = Id("q1");
    // The rows call the writers while the table is being built, from top to bottom. The status
    // checked after the loop is therefore the one left by the last row, so a row added at the end
    // can change what that check sees. The same 16 bits 0xFFFF give -1 through the SWORD writer
    // and 65535 through the WORD writer, and 0.0 / 0.0 * 0 is not a number, which JSON cannot
    // express, so null is expected.
    const struct {
        std::string written;
        std::string expected;
    } cases[] = {
        {Written([&](LSXLsiSession* s) { SetResultAsLONG(s, seven, 42, 0, 0); }),
         R"({"jsonrpc": "2.0", "result": 42, "id": 7},)"},
        {Written([&](LSXLsiSession* s) { SetResultAsTEXT(s, q1, "abc", 0, 0); }),
         R"({"jsonrpc": "2.0", "result": "abc", "id": "q1"},)"},
        {Written([&](LSXLsiSession* s) { SetResultAsTEXT(s, q1, nullptr, 0, 0); }),
         R"({"jsonrpc": "2.0", "result": "", "id": "q1"},)"},
        {Written([&](LSXLsiSession* s) { SetResultAsTEXT(s, q1, "a\tb\r\n\"\\", 0, 0); }),
         R"({"jsonrpc": "2.0", "result": "a\tb\r\n\"\\", "id": "q1"},)"},
        {Written([&](LSXLsiSession* s) { SetResultAsSWORD(s, seven, 0xFFFF, 0, 0); }),
         R"({"jsonrpc": "2.0", "result": -1, "id": 7},)"},
        {Written([&](LSXLsiSession* s) { SetResultAsWORD(s, seven, 0xFFFF, 0, 0); }),
         R"({"jsonrpc": "2.0", "result": 65535, "id": 7},)"},
        {Written([&](LSXLsiSession* s) { SetResultAsDWORD(s, seven, 0xFFFFFFFFu, 0, 0); }),
         R"({"jsonrpc": "2.0", "result": 4294967295, "id": 7},)"},
        {Written([&](LSXLsiSession* s) { SetResultAsBOOL(s, seven, 5, 0, 0); }),
         R"({"jsonrpc": "2.0", "result": true, "id": 7},)"},
        // Numbers read back exact ("%g" kept six digits).
        {Written([&](LSXLsiSession* s) { SetResultAsDOUBLE(s, seven, 1000000, 0, 0); }),
         R"({"jsonrpc": "2.0", "result": 1000000, "id": 7},)"},
        {Written([&](LSXLsiSession* s) { SetResultAsDOUBLE(s, seven, 12345.67, 0, 0); }),
         R"({"jsonrpc": "2.0", "result": 12345.67, "id": 7},)"},
        {Written([&](LSXLsiSession* s) { SetResultAsDOUBLE(s, seven, 1234567, 0, 0); }),
         R"({"jsonrpc": "2.0", "result": 1234567, "id": 7},)"},
        {Written([&](LSXLsiSession* s) { SetResultAsDOUBLE(s, seven, 0.1, 0, 0); }),
         R"({"jsonrpc": "2.0", "result": 0.1, "id": 7},)"},
        {Written([&](LSXLsiSession* s) { SetResultAsDOUBLE(s, seven, 1e21, 0, 0); }),
         R"({"jsonrpc": "2.0", "result": 1e+21, "id": 7},)"},
        {Written([&](LSXLsiSession* s) { SetResultAsDOUBLE(s, seven, -0.0, 0, 0); }),
         R"({"jsonrpc": "2.0", "result": -0, "id": 7},)"},
        {Written([&](LSXLsiSession* s) { SetResultAsDOUBLE(s, seven, 1e-7, 0, 0); }),
         R"({"jsonrpc": "2.0", "result": 1e-07, "id": 7},)"},
        {Written([&](LSXLsiSession* s) { SetResultAsDOUBLE(s, seven, 0.5, 0, 0); }),
         R"({"jsonrpc": "2.0", "result": 0.5, "id": 7},)"},
        {Written([&](LSXLsiSession* s) { SetResultAsDOUBLE(s, seven, 0.0 / 0.0 * 0, 0, 0); }),
         R"({"jsonrpc": "2.0", "result": null, "id": 7},)"},
        // A notification gets no result.
        {Written([&](LSXLsiSession* s) { SetResultAsLONG(s, nullptr, 1, 0, 0); }), ""},
        {Written([&](LSXLsiSession* s) { AddNullJSONRPCResult(s, seven); }),
         R"({"jsonrpc":"2.0","result": null, "id": 7},)"},
        {Written([&](LSXLsiSession* s) { AddJSONRPCErrorResult(s, -32601, seven, "getTitel"); }),
         R"({"jsonrpc":"2.0","error": {"code": -32601, "message": "Request method does not exist or is not available: getTitel"}, "id": 7},)"},
        {Written([&](LSXLsiSession* s) { AddJSONRPCErrorResult(s, -32099, nullptr, "a\"b"); }),
         R"({"jsonrpc":"2.0","error": {"code": -32099, "message": "Unknown internal error while fulfilling JSON request: a\"b"}, "id": null},)"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.written, c.expected);
    EXPECT_EQ(session_->result_status, 500);
    // Code -32600 must replace the 500 left by -32099 with 400, and it must do so with neither an
    // id nor a detail text.
    Written([&](LSXLsiSession* s) { AddJSONRPCErrorResult(s, -32600, nullptr, nullptr); });
    EXPECT_EQ(session_->result_status, 400);

    // A slash is written as two characters, so 5000 input bytes become 10000 between the quotes. A
    // buffer sized from the input length would be too short.
    const std::string slashes = Written([&](LSXLsiSession* s) { SetResultAsTEXT(s, q1, std::string(5000, '/').c_str(), 0, 0); });
    std::string expected;
    for (int i = 0; i < 5000; ++i) expected += "\\/";
    EXPECT_EQ(slashes, R"({"jsonrpc": "2.0", "result": ")" + expected + R"(", "id": "q1"},)");

    // Ids pass through a double: -9007199254740993 lies beyond the range where whole numbers are
    // exact and comes back as -9007199254740992. Objects and arrays are not usable as ids and turn
    // into null, while strings are escaped again, quotes and slashes included.
    const struct {
        const char* json;
        const char* form;
    } ids[] = {{"12.7", "12.7"}, {"-3", "-3"}, {"3000000000", "3000000000"}, {"0.1", "0.1"},
               {"-9007199254740993", "-9007199254740992"}, {"1e300", "1e+300"}, {"true", "true"}, {"false", "false"}, {"null", "null"},
               {"{\"a\":1}", "null"}, {"[1]", "null"}, {"\"a\\\"b\"", "\"a\\\"b\""}, {"\"x/y\"", "\"x\\/y\""}};
    for (const auto& c : ids) {
        cJSON* id = cJSON_Parse(c.json);
        EXPECT_EQ(JSONRPCIdForm(id), c.form) << c.json;
        // An id that does not fit with its terminator must become "null" rather than be cut, since
        // a cut id would be a different id. With 8 bytes, 12.7 fits, while 3000000000 needs 11 and
        // is replaced.
        char small[8];
        EXPECT_STREQ(JSONRPCEmitIdStr(small, sizeof small, id), strlen(c.form) < sizeof small ? c.form : "null");
        cJSON_Delete(id);
    }
    cJSON_Delete(seven);
    cJSON_Delete(q1);
}

// A result is stored in the note as an item named after the request's id. That takes a string id
// and the store argument set; the note handle alone is not enough.
TEST_F(EngineTest, ResultsStoredUnderStringIds) {
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("sales/Plans.nsf", &db), NOERROR);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpenByUNID(db, &unid_, 0, &note), NOERROR);
    cJSON* answer = Id("Answer");
    cJSON* number = cJSON_CreateNumber(4);
    // The lambda tells three states apart: -1 for no such item, 0 for an item without the summary
    // flag, 1 for one with it. A missing item thus cannot pass for a non-summary one.
    auto summary = [note](const char* name) {
        BLOCKID item{};
        WORD flags = 0;
        if (NSFItemInfo(note, name, (WORD)strlen(name), &item, nullptr, nullptr, nullptr) != NOERROR) return -1;
        NSFItemQuery(note, item, nullptr, 0, nullptr, &flags, nullptr, nullptr, nullptr);
        return (flags & ITEM_SUMMARY) ? 1 : 0;
    };
    // The two sizes lie on either side of the point where a text is no longer stored as summary
    // data: 20000 bytes must lose the flag and 100 bytes must have it.
    const std::string big(20000, 'b'), small(100, 's');
    Written([&](LSXLsiSession* s) { SetResultAsTEXT(s, answer, big.c_str(), 1, note); });
    EXPECT_EQ(summary("Answer"), 0);
    // The second write uses the same id and must replace the first: the flag changes from 0 to 1,
    // and the text read back is the 100 letters with nothing left of the longer one.
    Written([&](LSXLsiSession* s) { SetResultAsTEXT(s, answer, small.c_str(), 1, note); });
    EXPECT_EQ(summary("Answer"), 1);
    char text[200] = {0};
    NSFItemGetText(note, "Answer", text, sizeof text);
    EXPECT_EQ(std::string(text), small);

    cJSON* w = Id("W");
    cJSON* off = Id("Off");
    // The stored number follows the writer's type, not the raw bits: 0xFFFF written as a signed
    // word is read back from the item as -1.0.
    Written([&](LSXLsiSession* s) { SetResultAsSWORD(s, w, 0xFFFF, 1, note); });
    Written([&](LSXLsiSession* s) { SetResultAsLONG(s, number, 9, 1, note); });  // a number id: nothing stored
    Written([&](LSXLsiSession* s) { SetResultAsLONG(s, off, 9, 0, note); });     // store off
    NUMBER value = 0;
    EXPECT_TRUE(NSFItemGetNumber(note, "W", &value));
    EXPECT_EQ(value, -1.0);
    // The last argument is the length of the item name, so it has to change along with the name.
    EXPECT_FALSE(NSFItemIsPresent(note, "Off", 3));
    for (cJSON* id : {answer, number, w, off}) cJSON_Delete(id);
    NSFNoteClose(note);
    NSFDbClose(db);
}

TEST_F(EngineTest, PropertyStringsAndJSON) {
    // Towards JSON, yes and no become booleans whatever their case, while other values remain
    // strings, so MaxCount=200 gives "200" and not a number. A value may stand in single quotes,
    // double quotes or bars, and a name without "=" is dropped.
    const struct {
        const char* properties;
        const char* json;
    } toJSON[] = {
        {"Spacing='yes' MaxCount=200", R"({"Spacing":true,"MaxCount":"200"})"},
        {"", "{}"},
        {"a=\"x y\"", R"({"a":"x y"})"},
        {"Flag", "{}"},
        {"a=|say \"hi\"| b=No", R"({"a":"say \"hi\"","b":false})"},
    };
    for (const auto& c : toJSON) {
        char out[256];
        EXPECT_STREQ(PropertiesToJSON(c.properties, out, sizeof out), c.json) << c.properties;
    }
    // Towards properties, the quote mark depends on the value: plain text gets single quotes, It's
    // gets bars because it holds a single quote, and it's a|b gets double quotes because it holds
    // both. A null member gives an empty value, and an array is read through its first object.
    const struct {
        const char* json;
        const char* properties;  // null: none
    } toProperties[] = {
        {R"({"Spacing":true,"MaxCount":200,"Title":"It's"})", "Spacing='Yes' MaxCount='200' Title=|It's| "},
        {R"([{"a":false}])", "a='No' "},
        {R"({"a":[1]})", ""},
        {R"({"a":"","b":"x","c":null})", "a='' b='x' c='' "},
        {R"({"a":12345.67,"b":1234567,"c":0.1,"d":1e21,"e":1e-7})", "a='12345.67' b='1234567' c='0.1' d='1e+21' e='1e-07' "},
        {R"({"q":"it's a|b"})", "q=\"it's a|b\" "},
        {"[1]", nullptr},
        {"{}", nullptr},
        {"{bad", nullptr},
        // What is not one JSON value is refused whole, not read up to where it goes wrong.
        {R"({"a":1} trailing)", nullptr},
        {R"({"a":01})", nullptr},
        {R"({"a":"x",})", nullptr},
    };
    // Null and "" mean different things here. An object whose sole member is an array was readable
    // but gave no pairs, so it yields "". An empty object, an array without an object and text
    // that does not parse yield null.
    for (const auto& c : toProperties) {
        char out[256];
        const char* got = JSONToProperties(session_.get(), c.json, out, sizeof out);
        if (!c.properties)
            EXPECT_EQ(got, nullptr) << c.json;
        else
            EXPECT_STREQ(got, c.properties) << c.json;
    }
    // A pair that gets no room is left out whole, and a later, shorter one is still written.
    // LongerName='1' with its blank would take 15 characters and is dropped all the same, so the
    // converter wants more spare room than the bare text needs.
    char tiny[20];
    EXPECT_STREQ(JSONToProperties(session_.get(), R"({"LongerName":1,"a":2})", tiny, sizeof tiny), "a='2' ");
}

TEST_F(EngineTest, MemberTables) {
    const struct {
        WORD cls;
        size_t properties, methods;
    } counts[] = {{1, 4, 19}, {2, 40, 55}, {3, 96, 132}, {5, 5, 24}, {7, 6, 5}, {8, 2, 6}};
    // The counts pin the table sizes, so adding or removing a member means changing its row here.
    // For class 8 the six methods include a row with a null name, as the sort at the end of this
    // test shows.
    for (const auto& c : counts) {
        const rpc_member_tables* t = JSONRPCTablesOf(c.cls);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->property_count, c.properties) << c.cls;
        EXPECT_EQ(t->method_count, c.methods) << c.cls;
    }
    // A property is reached through "get" or "set" before its name, in either case of letters;
    // both forms give the same id and differ in the kind. The bare name, the bare prefix and the
    // empty string find nothing, which is id 0.
    const struct {
        WORD cls;
        const char* member;
        DWORD id;
        WORD kind;
    } lookups[] = {
        {7, "getTitle", 2904, kRpcGet},    {7, "SETTITLE", 2904, kRpcSet},  {7, "Title", 0, 0},
        {7, "get", 0, 0},                  {7, "set", 0, 0},                {7, "addViewWithJSON", 2923, kRpcMethod},
        {8, "getAuthors", 2951, kRpcGet},  {8, "runagent", 2975, kRpcMethod}, {2, "getFieldName", 1804, kRpcGet},
        {3, "getDefinition", 2306, kRpcGet}, {5, "getCount", 2841, kRpcGet}, {1, "getVersion", 0, 0},
        {7, "", 0, 0},
    };
    for (const auto& c : lookups) {
        // The kind starts at a value that no row expects, so a lookup that finds a member but
        // leaves the kind unset fails. For id 0 the kind is not checked.
        WORD kind = 99;
        EXPECT_EQ(JSONRPCFindMember(c.cls, c.member, &kind), c.id) << c.member;
        if (c.id) {
            EXPECT_EQ(kind, c.kind) << c.member;
        }
    }
    // The row is taken by position, so the name is asserted first: if the table is reordered, the
    // test stops here instead of checking another method's arguments.
    const gmethod_info& addDocs = JSONRPCTablesOf(7)->methods[1];
    ASSERT_STREQ(addDocs.name, "AddDocsWithJSON");
    // The lookup goes by the address of the argument name, not by its letters. A table row must
    // therefore point at the registered string itself for its default value to be found.
    EXPECT_EQ(LookupStaticString(addDocs.arg_names[0]), nullptr);  // a literal
    const static_string_info* properties = LookupStaticString(addDocs.arg_names[2]);
    ASSERT_NE(properties, nullptr);
    EXPECT_STREQ(properties->default_value, "");
    EXPECT_EQ(properties->name, addDocs.arg_names[2]);
    EXPECT_EQ(LookupStaticString(L"Properties"), nullptr);  // an equal text, another pointer

    // These are arrays rather than pointers to literals because camelCase changes the text in
    // place. URLFont becomes lower case throughout, while RowCount loses just its first capital.
    char urlFont[] = "URLFont", rowCount[] = "RowCount", text[] = "text", empty[] = "";
    for (char* t : {urlFont, rowCount, text, empty}) camelCase(t);
    EXPECT_STREQ(urlFont, "urlfont");
    EXPECT_STREQ(rowCount, "rowCount");
    EXPECT_STREQ(text, "text");
    EXPECT_STREQ(empty, "");
    camelCase(nullptr);

    // The rows are copied before sorting, because the table itself is shared and is also read by
    // position. The comparison has to cope with a null name and put it after the real ones.
    std::vector<gmethod_info> rows(JSONRPCTablesOf(8)->methods, JSONRPCTablesOf(8)->methods + 6);
    qsort(rows.data(), rows.size(), sizeof rows[0], cmpsortmethods);
    EXPECT_STREQ(rows[0].name, "AddToFolder");
    EXPECT_EQ(rows.back().name, nullptr);
}

TEST_F(EngineTest, DatabaseProperties) {
    OrvekDatabase db(session_.get(), nullptr, "sales/Plans.nsf");
    ASSERT_EQ(db.error_code, 0);
    char buffer[64];
    // The size argument does not count the terminator: 5 gives the five letters "Discu" plus a
    // zero byte. That is why 63 is passed for the 64-byte buffer.
    EXPECT_EQ(db.GetPropertyText("title", buffer, 5), 5);
    EXPECT_STREQ(buffer, "Discu");
    EXPECT_EQ(db.GetPropertyText("FilePath", buffer, 63), 15);
    EXPECT_STREQ(buffer, "sales/Plans.nsf");
    // A length of 0 stands both for a property that is empty, as the server is here, and for a
    // name that does not exist.
    EXPECT_EQ(db.GetPropertyText("Server", buffer, 63), 0);
    EXPECT_EQ(db.GetPropertyText("Nothing", buffer, 63), 0);
    EXPECT_EQ(db.SetPropertyText("Title", "New", 3), 0);
    // The title still has the ten characters of "Discussion", so a 0 from SetPropertyText does not
    // tell a caller that the value has changed.
    EXPECT_EQ(db.GetPropertyText("Title", buffer, 63), 10);
    EXPECT_EQ(db.SetPropertyText("Title=x", nullptr, 0), 1);
    // A title of 128 bytes or more is read as its first 127.
    {
        char info[NSF_INFO_SIZE] = {0};
        DBHANDLE handle = NULLHANDLE;
        ASSERT_EQ(NSFDbOpen("sales/Plans.nsf", &handle), NOERROR);
        ASSERT_EQ(NSFDbInfoGet(handle, info), NOERROR);
        NSFDbInfoModify(info, INFOPARSE_TITLE, std::string(200, 't').c_str());
        ASSERT_EQ(NSFDbInfoSet(handle, info), NOERROR);
        NSFDbClose(handle);
        // A new object is opened after the title was changed through a separate handle, so the
        // check does not depend on what the earlier object may have read before.
        OrvekDatabase titled(session_.get(), nullptr, "sales/Plans.nsf");
        char title[256];
        EXPECT_EQ(titled.GetPropertyText("Title", title, 255), 127);
        EXPECT_EQ(std::string(title), std::string(127, 't'));
    }

    // Constructing an object for a missing database gives no exception, and reading a property
    // gives just length 0. The caller has to look at error_code to tell this from an empty title,
    // while the setter returns the code directly.
    OrvekDatabase closed(session_.get(), nullptr, "sales/none.nsf");
    EXPECT_EQ(closed.GetPropertyText("Title", buffer, 63), 0);
    EXPECT_EQ(closed.error_code, 6411);
    EXPECT_EQ(closed.error_class, 20013);
    EXPECT_EQ(closed.SetPropertyNumber("Title", 1), 6411);
}

TEST_F(EngineTest, DocumentClassAgainstTheNote) {
    OrvekDatabase db(session_.get(), nullptr, "sales/Plans.nsf");
    ASSERT_EQ(db.OpenNote(&unid_), 0);
    // The rows run in order against one open document and build on each other. A prefix such as
    // "doc." or "db." picks the class, and a method without one goes to the default class. The
    // codes separate a request refused as such (-32600), a missing parameter (-32602) and a call
    // that failed while running (-32603), and the messages name the method without its prefix.
    const struct {
        const char* request;
        const char* answer;
    } cases[] = {
        {R"({"jsonrpc":"2.0","method":"getAuthors","id":1})", R"({"jsonrpc": "2.0", "result": "", "id": 1})"},
        {R"({"jsonrpc":"2.0","method":"doc.setReaders","params":{"Readers":"x"},"id":1})",
         R"({"jsonrpc":"2.0","error": {"code": -32600, "message": "Invalid JSON request object: setReaders"}, "id": 1})"},
        {R"({"jsonrpc":"2.0","method":"doc.addToFolder","params":{"folder":"Nowhere"},"id":"F"})",
         R"({"jsonrpc":"2.0","error": {"code": -32603, "message": "Internal error while fulfilling JSON request: addToFolder: Entry not found in index"}, "id": "F"})"},
        {R"({"jsonrpc":"2.0","method":"doc.defineRTChunk","params":{"definition":"Everything"},"id":"D"})",
         R"({"jsonrpc": "2.0", "result": 0, "id": "D"})"},
        {R"({"jsonrpc":"2.0","method":"doc.addToFolder","id":2})",
         R"({"jsonrpc":"2.0","error": {"code": -32602, "message": "Invalid parameters for request method: addToFolder"}, "id": 2})"},
        {R"({"jsonrpc":"2.0","method":"doc.connectRTItem","params":{"fieldname":"Notes","createFlag":true},"id":3})",
         R"({"jsonrpc": "2.0", "result": 0, "id": 3})"},
        {R"({"jsonrpc":"2.0","method":"doc.defineRTChunk","params":{"definition":"Everything"},"id":4})",
         R"({"jsonrpc": "2.0", "result": 0, "id": 4})"},
        {R"({"jsonrpc":"2.0","method":"db.getFilePath","id":5})",
         R"({"jsonrpc": "2.0", "result": "sales\/Plans.nsf", "id": 5})"},
    };
    for (const auto& c : cases) EXPECT_EQ(Run(&db, kRpcDocument, c.request, 0, 1), c.answer) << c.request;
    // The string id's number result went into the note; a refusal stores nothing.
    NUMBER stored = 1;
    EXPECT_TRUE(NSFItemGetNumber(db.CurrentNoteHandle(), "D", &stored));
    EXPECT_EQ(stored, 0.0);
    EXPECT_FALSE(NSFItemIsPresent(db.CurrentNoteHandle(), "F", 1));
    // The set-up made "Body"; connectRTItem made "Notes" the document's item.
    ASSERT_NE(db.current_document->item, nullptr);
    // The item object must be the one from connectRTItem, because the later defineRTChunk call
    // worked on whatever item the document held at that time.
    EXPECT_STREQ(db.current_document->item->field_name, "Notes");

    // An agent that is not there is refused with the lookup's status text.
    EXPECT_EQ(Run(&db, kRpcDocument, R"({"jsonrpc":"2.0","method":"doc.runAgent","params":{"agent":"NoSuchAgent"},"id":6})"),
              R"({"jsonrpc":"2.0","error": {"code": -32603, "message": "Internal error while fulfilling JSON request: runAgent: Entry not found in index"}, "id": 6})");
}

TEST_F(EngineTest, ObjectsOfTheClasses) {
    OrvekDatabase db(session_.get(), nullptr, "sales/Plans.nsf");
    // No document: the item class finds its member and misses its object.
    EXPECT_EQ(Run(&db, kRpcDatabase, R"({"jsonrpc":"2.0","method":"rti.getFieldName","id":1})"),
              R"({"jsonrpc":"2.0","error": {"code": -32005, "message": "Korbane RTItem object not available: getFieldName"}, "id": 1})");
    // Default class 8 without a document: nothing runs.
    EXPECT_EQ(Run(&db, kRpcDocument, R"({"jsonrpc":"2.0","method":"db.getTitle","id":1})"),
              R"({"jsonrpc":"2.0","error": {"code": -32603, "message": "Internal error while fulfilling JSON request"}, "id": null})");
    // Default class 1 is the database.
    EXPECT_EQ(Run(&db, kRpcSession, R"({"jsonrpc":"2.0","method":"getTitle","id":1})"),
              R"({"jsonrpc": "2.0", "result": "Discussion", "id": 1})");
    // From here on the same object has a current document, so the item class that was refused
    // above can now be served.
    ASSERT_EQ(db.OpenNote(&unid_), 0);
    // With a document, the default class 2 reaches the item made for it.
    EXPECT_EQ(Run(&db, kRpcItem, R"({"jsonrpc":"2.0","method":"getFieldName","id":1})"),
              R"({"jsonrpc": "2.0", "result": "Body", "id": 1})");
    ASSERT_NE(db.current_document->item, nullptr);
    EXPECT_STREQ(db.current_document->item->field_name, "Body");

    // A caller's object with following siblings: a batch.
    cJSON* root = cJSON_Parse(R"({"a":{"jsonrpc":"2.0","method":"db.getServer","id":1},
                                   "b":{"jsonrpc":"2.0","method":"db.getFilePath","id":2}})");
    // The engine gets the first child, and the sibling behind it makes this a batch, answered as
    // an array in sibling order. The tree still belongs to the caller, who frees it from the root
    // afterwards.
    ParseAndExecuteJSONRPC(session_.get(), &db, kRpcDatabase, nullptr, root->child, 0, 0);
    EXPECT_EQ(Cache(CACHE_KORBANE_RESULT),
              R"([{"jsonrpc": "2.0", "result": "", "id": 1},{"jsonrpc": "2.0", "result": "sales\/Plans.nsf", "id": 2}])");
    // This call bypasses Run, so the cache has to be emptied by hand.
    session_->CleanUpCachedStuff(CACHE_KORBANE_RESULT);
    cJSON_Delete(root);
}

// A batch whose last "," is the first byte of a new cache segment still
// closes with "]".
TEST_F(EngineTest, BatchClosesAcrossSegments) {
    OrvekDatabase db(session_.get(), nullptr, "sales/Plans.nsf");
    const std::string prefix = R"({"jsonrpc": "2.0", "result": "Discussion", "id": ")";
    // The id is sized so that "[", the prefix, the id and the closing quote and brace fill one
    // segment exactly: 1 + prefix + id + 2 = CACHE_SEGMENT_SIZE. The comma after the answer then
    // falls on the first byte of the next segment.
    const std::string id(CACHE_SEGMENT_SIZE - 1 - prefix.size() - 2, 'i');
    const std::string answer =
        Run(&db, kRpcDatabase, R"([{"jsonrpc":"2.0","method":"db.getTitle","id":")" + id + R"("}])");
    // The closing bracket takes the place of that comma, so the answer is one byte longer than a
    // segment. If the prefix text changes its form, this assertion fails first.
    ASSERT_EQ(answer.size(), CACHE_SEGMENT_SIZE + 1);
    EXPECT_EQ(answer.back(), ']');
    cJSON* root = tolvo::test::ParseJSONStrictly(answer);
    EXPECT_TRUE(cJSON_IsArray(root));
    cJSON_Delete(root);
}

}  // namespace

// Numbers as parameter texts: whole ones in plain digits, the rest (and those
// too large for a whole-number form) in the shortest text that reads back as
// the same number, as every number the system writes.
TEST(ParamTexts, NumbersInTheirJSONForm) {
    // The edge is at 1e15: 999999999999999 keeps its digits and 1e15 is written as 1e+15. The
    // 20-digit number is not kept as sent, because the nearest double is 44444444444444442624.
    // Neither a session nor a database is needed for the conversion.
    cJSON* params = cJSON_Parse(
        "{\"small\":12,\"neg\":-3.5,\"edge\":999999999999999,\"big\":1e15,"
        "\"huge\":44444444444444444444,\"tiny\":-1e300,\"yes\":true}");
    ASSERT_NE(params, nullptr);
    const struct {
        const char* name;
        const char* text;
    } cases[] = {
        {"small", "12"},
        {"neg", "-3.5"},
        {"edge", "999999999999999"},
        {"big", "1e+15"},
        {"huge", "44444444444444442624"},
        {"tiny", "-1e+300"},
        {"yes", "true"},
    };
    for (const auto& c : cases) {
        WORD length = 0;
        char* text = AllocateParamAsText(nullptr, 0, params, c.name, &length);
        ASSERT_NE(text, nullptr) << c.name;
        EXPECT_STREQ(text, c.text) << c.name;
        EXPECT_EQ(length, strlen(c.text)) << c.name;
        // The text was allocated for the caller and goes back through its own release function,
        // which takes the address of the pointer.
        DeallocateParamAsText(&text);
    }
    cJSON_Delete(params);
}
