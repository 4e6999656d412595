// The "coll" class: through the router no collection is ever there; with a
// database object that holds one, its properties, the gatherers and the
// output methods, whose collected text is answered whole and never stored.
#include "richtext_rpc.h"

#include "base/heap.h"
#include "collection/collection.h"
#include "session/config.h"
#include "jsonrpc/database.h"
#include "jsonrpc/engine.h"
#include "jsonrpc/members.h"
#include "session/caches.h"
#include "session/session.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

using tolvo::test::Codes;
using tolvo::test::TextResult;

namespace {

// Params and id are spliced in as raw JSON text, so a string id has to bring its own quotes, and
// an empty argument leaves the member out. Req("coll.getCount") gives a request with id 1 and no
// params.
std::string Req(const std::string& method, const std::string& params = "", const std::string& id = "1") {
    std::string out = R"({"jsonrpc":"2.0","method":")" + method + "\"";
    if (!params.empty()) out += ",\"params\":" + params;
    if (!id.empty()) out += ",\"id\":" + id;
    return out + "}";
}

constexpr const char* kMemos = R"({"server":"","filePath":"richtext.nsf","viewName":"Memos"})";

// Works past the router: the fixture builds its own session and a database object with a
// collection attached, and Run() executes requests directly against that object. Call() from the
// base class is the way through the router, where no such collection exists.
class CollectionRpc : public tolvo::test::RichTextRpcTest {
protected:
    void SetUp() override {
        tolvo::test::RichTextRpcTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it is checked here
        // before anything is built on it.
        if (HasFatalFailure()) return;
        session_ = std::make_unique<LSXLsiSession>();
        ASSERT_EQ(LoadKorbaneConfiguration(session_.get(), "korbane.nsf"), NOERROR);
        database_ = std::make_unique<OrvekDatabase>(session_.get(), nullptr, "richtext.nsf");
        ASSERT_EQ(database_->error_code, 0);
        OrvekCollection* collection = new (kCounted) OrvekCollection(session_.get());
        ASSERT_NE(collection, nullptr);
        session_->AddToCOLLList(collection);
        database_->collection = collection;
    }
    void TearDown() override {
        // The database object was built on the session's raw pointer, so it goes first, and both
        // go before the base class tears down its part.
        database_.reset();
        session_.reset();
        tolvo::test::RichTextRpcTest::TearDown();
    }
    // The answer of a call against the database object (class "coll").
    std::string Run(const std::string& request, DWORD store = 0) {
        // The answer is not returned but left in a cache of the session. It is copied out at its
        // full length and the cache is then emptied, so the next call starts without the text of
        // this one.
        ParseAndExecuteJSONRPC(session_.get(), database_.get(), kRpcCollection, request.c_str(), nullptr, 0, store);
        std::string out(session_->LengthOfCachedStuff(CACHE_KORBANE_RESULT), '\0');
        if (!out.empty()) session_->CopyFromCachedStuff((DWORD)out.size(), CACHE_KORBANE_RESULT, out.data());
        session_->CleanUpCachedStuff(CACHE_KORBANE_RESULT);
        return out;
    }
    // The UNID of a one-document answer's JSON.
    static std::string DocumentUNID(const std::string& text) {
        // cJSON accepts a null pointer in each of the calls below, so text that does not parse is
        // reported and gives an empty UNID instead of a crash.
        cJSON* root = tolvo::test::ParseJSONStrictly(text);
        EXPECT_NE(root, nullptr) << text;
        const cJSON* unid = cJSON_GetObjectItemCaseSensitive(root, "@unid");
        std::string out = cJSON_IsString(unid) ? unid->valuestring : "";
        cJSON_Delete(root);
        return out;
    }

    std::unique_ptr<LSXLsiSession> session_;
    std::unique_ptr<OrvekDatabase> database_;
};

// A member the class knows answers -32004 for the absent object, whatever the case of the class
// name, while an unknown member answers -32601 even though the object is absent too.
TEST_F(CollectionRpc, TheRouterNeverHoldsACollection) {
    const struct {
        std::string body;
        std::string expected;
    } cases[] = {
        {Req("coll.getFirstDoc", "{}"), "-32004"},
        {Req("coll.New"), "-32004"},
        {Req("COLL.getCount"), "-32004"},
        {Req("coll.noSuchMember"), "-32601"},
    };
    for (const auto& c : cases) EXPECT_EQ(Call("Sample: A table", c.body), c.expected) << c.body;
}

// The cases share one collection and run in order. Both setters answer null, yet getMaxDocs still
// gives 0 after a set to 5. Members known but without a handler answer -32600, params that lack
// something a handler needs -32602. With an empty params object getFirstDoc is valid and answers
// an empty string, as nothing is gathered.
TEST_F(CollectionRpc, PropertiesAndMembersWithoutHandlers) {
    const struct {
        std::string body;
        std::string expected;
    } cases[] = {
        {Req("coll.getCount"), "=0"},
        {Req("coll.setMaxDocs", R"({"MaxDocs":5})"), "=null"},
        {Req("coll.getMaxDocs"), "=0"},
        {Req("coll.setCount", R"({"Count":3})"), "=null"},
        {Req("coll.getEntriesProcessed"), "=0"},
        {Req("coll.New"), "-32600"},
        {Req("coll.GenerateHTML", "{}"), "-32600"},
        {Req("coll.exportToEML", "{}"), "-32600"},
        {Req("coll.generateMHT", "{}"), "-32600"},
        {Req("coll.renderingImproved", "{}"), "-32600"},
        {Req("coll.getFirstDoc"), "-32602"},
        {Req("coll.getFirstDoc", "{}"), R"(="")"},
        {Req("coll.getNextDoc", "{}"), "-32602"},
        {Req("coll.getDocByUNID", R"({"itemList":"Subject"})"), "-32602"},
        {Req("coll.addByView", R"({"server":"","filePath":"richtext.nsf"})"), "-32602"},
        {Req("coll.addByFormula", R"({"server":"","filePath":"richtext.nsf"})"), "-32602"},
        {Req("coll.addDoc", R"({"server":"","filePath":"richtext.nsf"})"), "-32602"},
        {Req("coll.exportToHTML", R"({"filename":"/tmp/x.html"})"), "-32602"},
        {Req("coll.exportToJSON", R"({"itemList":"Subject"})"), "-32602"},
        {Req("coll.addLinked"), "-32602"},
        {Req("coll.addLinked", "{}"), "=0"},
        // a database the request's user cannot open gathers nothing
        {Req("coll.addByView", R"({"server":"","filePath":"nowhere.nsf","viewName":"Memos"})"), "=0"},
    };
    for (const auto& c : cases) EXPECT_EQ(Codes(Run(c.body)), c.expected) << c.body;
}

TEST_F(CollectionRpc, GatheredDocumentsOneAtATime) {
    const std::string added = Codes(Run(Req("coll.addByView", kMemos)));
    EXPECT_EQ(added, "=" + std::to_string(memos_.size()));
    EXPECT_EQ(Codes(Run(Req("coll.getCount"))), "=0");  // the property stays the collection's own

    // From the first document on, each next one, to the end.
    std::string text = TextResult(Run(Req("coll.getFirstDoc", "{}")));
    std::vector<std::string> walked;
    // The guard ends a walk that never reaches an empty answer. With 7 memos it allows 8 rounds,
    // so a cycle leaves 8 entries and fails the size check instead of hanging.
    for (size_t guard = 0; !text.empty() && guard <= memos_.size(); ++guard) {
        walked.push_back(DocumentUNID(text));
        text = TextResult(Run(Req("coll.getNextDoc", R"({"unid":")" + walked.back() + "\"}")));
    }
    EXPECT_EQ(walked.size(), memos_.size());
    // Together with the equal sizes this shows that no memo was visited twice: a repeat would
    // leave no room for another one.
    for (const auto& [subject, unid] : memos_)
        EXPECT_NE(std::find(walked.begin(), walked.end(), unid), walked.end()) << subject;
    // A well-formed UNID that was not gathered and a text that is no UNID both end the walk with
    // an empty result, not with an error.
    EXPECT_EQ(Codes(Run(Req("coll.getNextDoc", R"({"unid":"0123456789ABCDEF0123456789ABCDEF"})"))), R"(="")");
    EXPECT_EQ(Codes(Run(Req("coll.getNextDoc", R"({"unid":"not a unid"})"))), R"(="")");

    // Options that name the output are passed on as they are: the same text.
    const std::string table = memos_.at("Sample: A table");
    const std::string byEvent = TextResult(Run(Req("coll.getDocByUNID", R"({"unid":")" + table + "\"}")));
    const std::string byBuffer = TextResult(
        Run(Req("coll.getDocByUNID", R"({"unid":")" + table + R"(","properties":"OutputToEvent='no'"})")));
    EXPECT_EQ(DocumentUNID(byEvent), table);
    EXPECT_EQ(byEvent, byBuffer);
}

// The whole view as JSON is far beyond one output block, and comes back
// whole; under a string id with "&storereturns=" nothing is stored.
TEST_F(CollectionRpc, OutputIsNeverCutNorStored) {
    UNID unid{};
    UNIDFromUNIDString(&unid, memos_.at("Sample: A table").c_str(), 0, 0, 0);
    // A document is opened on the database object so that there is a note a result could be stored
    // in; the check at the end of each round looks for an item there.
    ASSERT_EQ(database_->OpenNote(&unid), 0);
    Run(Req("coll.addByView", kMemos));
    const std::string longMemo = R"({"unid":")" + memos_.at("Sample: A long memo") + "\"}";
    const struct {
        const char* method;
        std::string params;
        bool json;
    } cases[] = {
        {"coll.generateJSON", R"({"itemList":"Subject,Body"})", true},
        {"coll.generateXML", R"({"itemList":"Subject,Body"})", false},
        {"coll.getDocByUNID", longMemo, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        // The quotes make the id a string, and the last argument turns storing on; an item named
        // like the id must still not appear.
        const std::string text = TextResult(Run(Req(c.method, c.params, "\"kept\""), 1));
        EXPECT_GT(text.size(), 65406u);
        if (c.json) {
            cJSON* root = tolvo::test::ParseJSONStrictly(text);
            EXPECT_NE(root, nullptr);
            cJSON_Delete(root);
        }
        EXPECT_FALSE(NSFItemIsPresent(database_->current_document->note_handle, "kept", 4));
    }
}

// Accented text comes back as it is stored, through the event and through
// the collection's own buffer alike.
TEST_F(CollectionRpc, AccentsKept) {
    const std::string accented = "Caf\xC3\xA9 \xE2\x82\xAC";
    Reload("Sample: A table", [&](NOTEHANDLE note) {
        char lmbcs[64];
        // The item takes LMBCS, so the UTF-8 bytes are translated first; n is the translated
        // length, which may differ from the 9 bytes of the source.
        const WORD n =
            OSTranslate(OS_TRANSLATE_UTF8_TO_LMBCS, accented.data(), (WORD)accented.size(), lmbcs, sizeof lmbcs);
        NSFItemSetText(note, "Subject", lmbcs, n);
        EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    });
    EXPECT_EQ(Codes(Run(Req("coll.addDoc", R"({"server":"","filePath":"richtext.nsf","idStr":")" +
                                               memos_.at("Sample: A table") + "\"}"))),
              "=true");
    for (const char* properties : {"", "OutputToEvent='no'"}) {
        SCOPED_TRACE(properties);
        const std::string text = TextResult(
            Run(Req("coll.getFirstDoc", std::string(R"({"itemList":"Subject","properties":")") + properties + "\"}")));
        // The search includes the quotes and the raw UTF-8 bytes, so a value escaped by code point
        // would fail although it is the same JSON string.
        EXPECT_NE(text.find("\"Subject\":\"" + accented + "\""), std::string::npos) << text;
    }
    const std::string csv = TextResult(Run(Req("coll.generateCSV", R"({"itemList":"Subject"})")));
    EXPECT_NE(csv.find(accented), std::string::npos) << csv;
}

// Exported files go only below an output folder (here the session's
// temporary directory); any other path fails, nothing written.
TEST_F(CollectionRpc, ExportsOnlyToOutputFolders) {
    // The folder is a global buffer with a separate length, so both are set together and both put
    // back at the end. Only non-fatal checks stand in between, as an early return would leave the
    // changed folder to later tests.
    const std::string saved = temp_directory;
    const std::string folder = data_.path() + "/";
    snprintf(temp_directory, sizeof temp_directory, "%s", folder.c_str());
    temp_directory_len = (WORD)folder.size();
    Run(Req("coll.addByView", kMemos));
    // Begins with the text of the allowed folder and then climbs out of it, so a plain prefix
    // comparison would let it pass.
    const std::string outside = data_.path() + "/../tolvo-export-outside.json";
    const struct {
        const char* method;
        std::string path;
        const char* expected;
    } cases[] = {
        {"coll.exportToJSON", folder + "memos.json", "=true"},
        {"coll.exportToXML", folder + "memos.xml", "=true"},
        {"coll.exportToJSON", outside, "=false"},
        {"coll.exportToCSV", "/tmp/tolvo-export-outside.csv", "=false"},
        {"coll.exportToXML", "memos.xml", "=false"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Codes(Run(Req(c.method, R"({"itemList":"Subject","pathname":")" + c.path + "\"}"))), c.expected)
            << c.method << " " << c.path;
        // The answer and the disk have to agree: the file exists exactly when the case expects
        // true. The relative path is looked up in the working directory of the process.
        EXPECT_EQ(access(c.path.c_str(), F_OK) == 0, std::string(c.expected) == "=true") << c.path;
    }
    std::ifstream in(folder + "memos.json");
    std::stringstream json;
    json << in.rdbuf();
    cJSON* root = tolvo::test::ParseJSONStrictly(json.str());
    EXPECT_NE(root, nullptr) << json.str();
    cJSON_Delete(root);
    snprintf(temp_directory, sizeof temp_directory, "%s", saved.c_str());
    temp_directory_len = (WORD)saved.size();
}

// A handle is taken only for a note this request holds open.
TEST_F(CollectionRpc, AddDocBackendOnlyForAHeldNote) {
    UNID unid{};
    UNIDFromUNIDString(&unid, memos_.at("Sample: A table").c_str(), 0, 0, 0);
    ASSERT_EQ(database_->OpenNote(&unid), 0);
    const NOTEHANDLE held = database_->current_document->note_handle;
    DBHANDLE other = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("richtext.nsf", &other), NOERROR);
    // A real, open handle, but opened through a second database handle and not by the request's
    // own objects, so being valid is not enough for it to be accepted.
    NOTEHANDLE foreign = NULLHANDLE;
    UNIDFromUNIDString(&unid, memos_.at("Sample: Links").c_str(), 0, 0, 0);
    ASSERT_EQ(NSFNoteOpenByUNID(other, &unid, 0, &foreign), NOERROR);
    for (DWORD handle : {(DWORD)0, (DWORD)foreign, held + 1000})
        EXPECT_EQ(Codes(Run(Req("coll.addDocBackend", "{\"handle\":" + std::to_string(handle) + "}"))), "=false")
            << handle;
    EXPECT_EQ(database_->collection->first_entry, nullptr);
    EXPECT_EQ(Codes(Run(Req("coll.addDocBackend", "{\"handle\":" + std::to_string(held) + "}"))), "=true");
    EXPECT_EQ(DocumentUNID(TextResult(Run(Req("coll.getFirstDoc", "{}")))), memos_.at("Sample: A table"));
    NSFNoteClose(foreign);
    NSFDbClose(other);
}

}  // namespace
