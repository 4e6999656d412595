// The database's JSON data operations: statistics over JSON numbers,
// documents added and updated from JSON, the zip package they load, and
// their JSON-RPC methods.
#include "../filter/tolvo_setup.h"
#include "temp_data.h"

#include "base/status.h"
#include "session/config.h"
#include "jsonrpc/database.h"
#include "jsonrpc/engine.h"
#include "jsonrpc/formulas.h"
#include "jsonrpc/jsondata.h"
#include "jsonrpc/members.h"
#include "jsonrpc/services.h"
#include "session/caches.h"
#include "session/ids.h"
#include "session/lmbcs.h"
#include "session/session.h"
#include "session/zipstore.h"

#include <vadav/database.h>
#include <vadav/item.h>
#include <vadav/note.h>
#include <vadav/design.h>
#include <vadav/formula.h>
#include <vadav/memory.h>
#include <vadav/search.h>
#include <vadav/view.h>

#include <cjson/cJSON.h>

#include <gtest/gtest.h>

#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

using tolvo::test::ConfigWriter;
using tolvo::test::MakeDatabase;

namespace {

// The fixture gives each test a fresh data.nsf, a configuration loaded from korbane.nsf, a session
// and a database object. Tests change data through the JSON functions or Run(), then check it
// through Documents() or ReadView(), which go to the note store directly and so do not depend on
// the functions under test.
class JSONDataTest : public ::testing::Test {
protected:
    // The order matters: the database and its access entries come first, then the configuration,
    // then the session that loads it, and last the database object, which needs the session.
    void SetUp() override {
        MakeDatabase("data.nsf", "Data");
        {
            // Designers, so that views may be made.
            DBHANDLE db = NULLHANDLE;
            ASSERT_EQ(NSFDbOpen("data.nsf", &db), NOERROR);
            // MakeDatabase alone does not give the design right: the editors.nsf case further down
            // leaves this step out and gets kNoAccess when it asks for a view.
            for (const char* name : {ACL_DEFAULT_ENTRY, "Anonymous"})
                ASSERT_EQ(VadavAclSetEntry(db, name, ACL_LEVEL_DESIGNER, 0, nullptr), NOERROR);
            NSFDbClose(db);
        }
        {
            // The inner scope ends the writer's life before the session loads the configuration.
            ConfigWriter config;
            UNID server = config.Server("*");
            config.Database(server, {{"DBPath", "data.nsf"}, {"TolvoEnabled", "REST,RPC"}});
        }
        session_ = std::make_unique<LSXLsiSession>();
        ASSERT_EQ(LoadKorbaneConfiguration(session_.get(), "korbane.nsf"), NOERROR);
        db_ = std::make_unique<OrvekDatabase>(session_.get(), nullptr, "data.nsf");
        ASSERT_EQ(db_->error_code, 0);
    }

    // Every document's items as text, by Subject.
    std::map<std::string, std::map<std::string, std::string>> Documents() {
        // The map is keyed by Subject, so two documents with the same Subject count as one, and a
        // document without a Subject lands under the empty key. Tests that compare sizes therefore
        // give every document its own Subject.
        std::map<std::string, std::map<std::string, std::string>> out;
        std::vector<NOTEID> ids;
        // The search has no formula and just collects note ids through the context pointer. The
        // notes are opened afterwards, when the search is over.
        NSFSearch(
            db_->db_handle, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
            [](void* ctx, SEARCH_MATCH* match, void*) -> STATUS {
                static_cast<std::vector<NOTEID>*>(ctx)->push_back(match->ID.NoteID);
                return 0;
            },
            &ids, nullptr);
        for (NOTEID id : ids) {
            NOTEHANDLE note = NULLHANDLE;
            // A note that cannot be opened is left out of the map rather than failing the test
            // here; a size check would then show it as missing.
            if (NSFNoteOpen(db_->db_handle, id, 0, &note) != NOERROR) continue;
            std::map<std::string, std::string> items;
            for (const char* name : {"Subject", "Form", "Age", "Note", "$Authors", "Extra"}) {
                char text[256] = {0};
                // An absent item gets no entry, so count() on the inner map tells a missing item
                // from an empty one. Subject is the exception, since the lookup for the key below
                // creates it.
                if (NSFItemIsPresent(note, name, (WORD)strlen(name))) {
                    NSFItemConvertToText(note, name, text, sizeof text, ';');
                    items[name] = text;
                }
            }
            out[items["Subject"]] = items;
            NSFNoteClose(note);
        }
        return out;
    }

    // Sends a request the way a client's would go: it is executed against the fixture's database
    // object, and the answer is picked up from the session's result cache. Answers are compared as
    // exact text, so spacing counts: a result starts with "jsonrpc": and a space, an error has no
    // space there.
    std::string Run(const std::string& request) {
        ParseAndExecuteJSONRPC(session_.get(), db_.get(), kRpcDatabase, request.c_str(), nullptr, 0, 0);
        // The length is asked for first, because the string must have its full size before the
        // cached bytes are copied into it.
        std::string out(session_->LengthOfCachedStuff(CACHE_KORBANE_RESULT), '\0');
        if (!out.empty()) session_->CopyFromCachedStuff((DWORD)out.size(), CACHE_KORBANE_RESULT, out.data());
        // The cached answer is dropped after copying, so that the next call in the same test
        // cannot pick up this one.
        session_->CleanUpCachedStuff(CACHE_KORBANE_RESULT);
        return out;
    }

    // Members are destroyed in reverse order: the database object goes first, then the session it
    // points to, and the temporary folder last.
    tolvo::test::TempDataDir data_;
    std::unique_ptr<LSXLsiSession> session_;
    std::unique_ptr<OrvekDatabase> db_;
};

// For item "n" the mixed source holds 1, "2.5", "x" and an object without n. By default three
// values count, with "x" taken as 0: sum 3.5, minimum 0. With SkipInvalid=Yes only the true number
// 1 is left, so "2.5" is dropped as well. With no item name the four objects are counted and the
// figures stay 0. "N" finds "n", so names match whatever their case.
TEST_F(JSONDataTest, CalculatesOverNumbers) {
    const char* mixed = R"([{"n":1},{"n":"2.5"},{"n":"x"},{"m":4}])";
    const struct {
        const char* type;
        const char* source;
        const char* item;
        const char* properties;
        DWORD count;
        double sum, average, maximum, minimum;
    } cases[] = {
        {"INLINE", mixed, "n", "", 3, 3.5, 3.5 / 3, 2.5, 0},
        {"", mixed, "n", "SkipInvalid=Yes", 1, 1, 1, 1, 1},
        {"FILE", mixed, "", "", 4, 0, 0, 0, 0},
        {"url", mixed, nullptr, "SkipInvalid=Yes", 0, 0, 0, 0, 0},
        {"BodyContext", R"({"n":-3})", "N", "", 1, -3, -3, -3, -3},
        {"NONE", "[1,2,3]", "", "", 0, 0, 0, 0, 0},
        {"INLINE", "{bad", "n", "", 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        // The results start at 9, a value no case expects, so an expected 0 proves that the
        // function wrote it, even for unreadable JSON.
        double sum = 9, average = 9, maximum = 9, minimum = 9;
        EXPECT_EQ(CalculateFromJSON(c.type, c.source, c.item, &sum, &average, &maximum, &minimum, c.properties),
                  c.count)
            << c.source << " " << c.properties;
        EXPECT_DOUBLE_EQ(sum, c.sum) << c.source;
        EXPECT_DOUBLE_EQ(average, c.average) << c.source;
        EXPECT_DOUBLE_EQ(maximum, c.maximum) << c.source;
        EXPECT_DOUBLE_EQ(minimum, c.minimum) << c.source;
    }
    double untouched = 7;
    // An unknown source type is told by the return value kNotFound, and the result variable keeps
    // its 7, unlike the zeroes written for unreadable JSON.
    EXPECT_EQ(CalculateFromJSON("XML", mixed, "n", &untouched, nullptr, nullptr, nullptr, ""), kNotFound);
    EXPECT_EQ(untouched, 7);

    // The method answers with the count, here 2, and not with the sum. The second request differs
    // in having no "item", which is enough to make its parameters invalid.
    EXPECT_EQ(Run(R"({"jsonrpc":"2.0","method":"db.calculateFromJSON","params":{"sourceType":"INLINE",
                      "source":"[{\"n\":1},{\"n\":2}]","item":"n","sum":0},"id":1})"),
              R"({"jsonrpc": "2.0", "result": 2, "id": 1})");
    EXPECT_EQ(Run(R"({"jsonrpc":"2.0","method":"db.calculateFromJSON","params":{"sourceType":"INLINE","source":"[]"},"id":1})"),
              R"({"jsonrpc":"2.0","error": {"code": -32602, "message": "Invalid parameters for request method: calculateFromJSON"}, "id": 1})");
}

TEST_F(JSONDataTest, AddsDocuments) {
    // Three objects give two documents: the empty one makes none. "Form=Contact" is a default for
    // documents that name no form themselves.
    EXPECT_EQ(AddDocsWithJSON(db_.get(), "INLINE",
                              R"([{"Subject":"one","Age":42},{},{"Subject":"two","Form":"Own","@ignored":"x"}])",
                              "Form=Contact"),
              2u);
    // An object whose sole member is "@unid" has nothing to store, so no document comes of it.
    EXPECT_EQ(AddDocsWithJSON(db_.get(), "INLINE", R"({"@unid":"0123456789ABCDEF0123456789ABCDEF"})", ""), 0u);
    EXPECT_EQ(AddDocsWithJSON(db_.get(), "URL", R"([{"Subject":"url"}])", ""), 0u);
    EXPECT_EQ(AddDocsWithJSON(db_.get(), "XML", R"([{"Subject":"xml"}])", ""), 0u);
    // "ChildOf=data.rows" walks down from the root by dotted path, first to data and then to its
    // rows array, and takes the documents from there.
    EXPECT_EQ(AddDocsWithJSON(db_.get(), "IN", R"({"data":{"rows":[{"Subject":"deep"}]}})", "ChildOf=data.rows"),
              1u);
    auto docs = Documents();
    // The three are one, two and deep; the size shows that the URL and XML calls stored nothing
    // behind their 0.
    ASSERT_EQ(docs.size(), 3u);
    EXPECT_EQ(docs["one"]["Form"], "Contact");
    EXPECT_EQ(docs["one"]["Age"], "42");
    EXPECT_EQ(docs["two"]["Form"], "Own");  // its own form name stays
    // Indexing the outer map makes an empty entry for an unknown key, so it is the inner count
    // that proves the document was found.
    EXPECT_EQ(docs["deep"].count("Subject"), 1u);

    // A form name beyond ASCII is stored in the stored character set, as every
    // other text value is, whichever of the two members names it.
    const std::string form = "St\xC3\xA4" "dte \xE2\x82\xAC \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80";
    for (const char* member : {"Form", "@form"}) {
        // The subject differs for each member name, since Documents() would otherwise show just
        // one of the two documents.
        const std::string subject = std::string("named by ") + member;
        const std::string source = R"([{"Subject":")" + subject + R"(",")" + member + R"(":")" + form + R"("}])";
        EXPECT_EQ(AddDocsWithJSON(db_.get(), "INLINE", source.c_str(), ""), 1u) << member;
        // The store hands back LMBCS text, so it is converted before it is compared with the UTF-8
        // original.
        EXPECT_EQ(TextFromLMBCS(Documents()[subject]["Form"]), form) << member;
    }

    // Through JSON-RPC, with a current document: it stays current.
    ASSERT_EQ(db_->OpenNote(nullptr), 257);
    OrvekDocument* current = db_->current_document;
    // The parameter is spelled source_Type here and in the update and view methods, but sourceType
    // in calculateFromJSON.
    EXPECT_EQ(Run(R"({"jsonrpc":"2.0","method":"db.addDocsWithJSON","params":{"source_Type":"INLINE",
                      "source":"[{\"Subject\":\"rpc\"}]"},"id":1})"),
              R"({"jsonrpc": "2.0", "result": 1, "id": 1})");
    EXPECT_EQ(Documents().count("rpc"), 1u);
    // Pointer equality is the check: adding documents must not replace or close the note object
    // that the caller is working on.
    EXPECT_EQ(db_->current_document, current);
}

// A batch is one transaction: a request that dies midway stores none of its
// documents (so a retry adds each once), while a document whose own save
// fails is left out and the rest are stored.
TEST_F(JSONDataTest, AddsABatchWholeOrNotAtAll) {
    const char* batch = R"([{"Subject":"Grüße"},{"Subject":"€"},{"Subject":"東京"},{"Subject":"😀"}])";
    // The database object is given up before the fork, so that parent and child do not share its
    // open connection; the parent makes a new one once the child has ended.
    db_.reset();
    VadavDbCloseIdle(0);  // the child opens its own connections
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        OrvekDatabase database(session_.get(), nullptr, "data.nsf");
        // The request dies at the third document (one member each): the
        // child's document writer stands in for the REST reader's.
        static const document_json_service real = DocumentJSON();
        // Every document in the batch has one member, so the third call of this writer falls in
        // the third document, when two have already been handled. _exit ends the process without
        // running destructors or exit handlers, so nothing gets a chance to tidy up the open
        // transaction. The replaced writer lives in the child's memory and leaves the parent's
        // untouched. A plain function is called for here, so the lambda captures nothing and
        // reaches the real writer through a static.
        SetDocumentJSON({[](OrvekDatabase* d, const cJSON* m, const char* name, DWORD* changed) -> STATUS {
            static int documents = 0;
            if (++documents == 3) _exit(0);
            return real.write_item(d, m, name, changed);
        }});
        AddDocsWithJSON(&database, "INLINE", batch, "");
        // Reached only if the batch ran to its end without a third write; the exit code 1 then
        // fails the parent's check.
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Exit code 0 proves that the child stopped inside the batch, without which the empty database
    // below would prove nothing.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    db_ = std::make_unique<OrvekDatabase>(session_.get(), nullptr, "data.nsf");
    EXPECT_TRUE(Documents().empty());
    // The retry stores four documents, and the size of four afterwards shows no leftovers from the
    // first attempt.
    EXPECT_EQ(AddDocsWithJSON(db_.get(), "INLINE", batch, ""), 4u);
    EXPECT_EQ(Documents().size(), 4u);

    // The second document's save fails in the store: the others are kept.
    VadavFailStoreWriteAfter(3);
    EXPECT_EQ(AddDocsWithJSON(db_.get(), "INLINE", R"([{"Subject":"eins"},{"Subject":"zwei"},{"Subject":"drei"}])", ""),
              2u);
    // Zero switches the simulated failure off again; the reads and later writes must not run into
    // it.
    VadavFailStoreWriteAfter(0);
    auto docs = Documents();
    // Four documents from the retry and two from this batch make six.
    EXPECT_EQ(docs.size(), 6u);
    EXPECT_EQ(docs.count("eins") + docs.count("drei"), 2u);
    EXPECT_EQ(docs.count("zwei"), 0u);
}

// Adds two documents, looks up their unids by Subject, and then updates them by "@unid". The steps
// build on one another: the ages checked later are those left by the earlier calls.
TEST_F(JSONDataTest, UpdatesDocumentsByUnid) {
    AddDocsWithJSON(db_.get(), "INLINE", R"([{"Subject":"a","Age":1},{"Subject":"b","Age":2}])", "");
    std::map<std::string, std::string> unids;  // by subject
    std::vector<NOTEID> ids;
    NSFSearch(
        db_->db_handle, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
        [](void* ctx, SEARCH_MATCH* match, void*) -> STATUS {
            // Ids are gathered first and the notes opened after the search, as in Documents().
            static_cast<std::vector<NOTEID>*>(ctx)->push_back(match->ID.NoteID);
            return 0;
        },
        &ids, nullptr);
    for (NOTEID id : ids) {
        char unid[UNID_TEXT_SIZE], subject[32] = {0};
        NOTEHANDLE note = NULLHANDLE;
        ASSERT_EQ(NSFNoteOpen(db_->db_handle, id, 0, &note), NOERROR);
        NSFItemGetText(note, "Subject", subject, sizeof subject);
        // The unid text is what the JSON must carry in "@unid"; it is kept by Subject so the
        // sources below can name a and b.
        unids[subject] = UNIDStringFromNote(note, unid);
        NSFNoteClose(note);
    }
    const std::string source = R"([{"Note":"before","@unid":")" + unids["a"] + R"(","Age":10,"Extra":"new"},
        {"Age":99},{"@unid":")" + unids["b"] + R"(","Age":20,"Extra":"no"}])";
    // The middle object has no "@unid" and so names no document. It does not fail the call, and b,
    // which comes after it, is still updated. With null properties new items are allowed, which is
    // how "Extra" gets onto a.
    EXPECT_EQ(UpdateWithJSON(db_.get(), "INLINE", source.c_str(), nullptr), 0);
    auto docs = Documents();
    EXPECT_EQ(docs["a"]["Age"], "10");
    EXPECT_EQ(docs["a"]["Extra"], "new");
    EXPECT_EQ(docs["a"]["Note"], "before");  // before "@unid": written too
    EXPECT_EQ(docs["b"]["Age"], "20");

    // A document that is not there fails the call; the one named with it stays.
    const std::string gone = R"([{"@unid":")" + unids["a"] + R"(","Age":11},
        {"@unid":"0123456789ABCDEF0123456789ABCDEF","Age":1}])";
    EXPECT_NE(UpdateWithJSON(db_.get(), "INLINE", gone.c_str(), nullptr), 0);
    // The update of a comes first in the array, yet its Age is still 10 and not 11: the failure of
    // the second object keeps the first one's change from being stored too.
    EXPECT_EQ(Documents()["a"]["Age"], "10");

    // Without new items only what the note has is written.
    const std::string strict = R"({"@unid":")" + unids["b"] + R"(","Age":21,"Note":"x"})";
    // Document b has an Age but no Note. With AllowNewItems=No, Age becomes 21 and Note is passed
    // over without an error.
    EXPECT_EQ(UpdateWithJSON(db_.get(), "FILE", strict.c_str(), "AllowNewItems=No"), 0);
    docs = Documents();
    EXPECT_EQ(docs["b"]["Age"], "21");
    EXPECT_EQ(docs["b"].count("Note"), 0u);

    // Three outcomes to keep apart: an unknown source type is kNotFound, NONE is a known type with
    // nothing to do and gives 0, and text that does not parse gives kUnreadableJSON.
    EXPECT_EQ(UpdateWithJSON(db_.get(), "XML", strict.c_str(), nullptr), kNotFound);
    EXPECT_EQ(UpdateWithJSON(db_.get(), "NONE", strict.c_str(), nullptr), 0);
    EXPECT_EQ(UpdateWithJSON(db_.get(), "INLINE", "{bad", nullptr), kUnreadableJSON);

    EXPECT_EQ(Run(R"({"jsonrpc":"2.0","method":"db.updateWithJSON","params":{"source_Type":"INLINE","source":")" +
                  std::string("[]") + R"("},"id":1})"),
              R"({"jsonrpc":"2.0","result": null, "id": 1})");
    // Without its database the object reopens it, on this server only.
    NSFDbClose(db_->db_handle);
    // The handle is cleared by hand after the close, as the object takes a null handle to mean
    // that its database is not open.
    db_->db_handle = NULLHANDLE;
    EXPECT_EQ(UpdateWithJSON(db_.get(), "INLINE", "[]", nullptr), 0);
    EXPECT_NE(db_->db_handle, NULLHANDLE);
    // The same situation with another server's name: the call must refuse with kBadArgument and
    // leave the handle null, not fall back on the local data.nsf.
    OrvekDatabase remote(session_.get(), "CN=Other/O=Org", "data.nsf");
    NSFDbClose(remote.db_handle);
    remote.db_handle = NULLHANDLE;
    EXPECT_EQ(UpdateWithJSON(&remote, "INLINE", "[]", nullptr), kBadArgument);
    EXPECT_EQ(remote.db_handle, NULLHANDLE);

    // Here source_Type is missing, which is refused before any JSON is looked at.
    EXPECT_EQ(Run(R"({"jsonrpc":"2.0","method":"db.updateWithJSON","params":{"source":"[]"},"id":1})"),
              R"({"jsonrpc":"2.0","error": {"code": -32602, "message": "Invalid parameters for request method: updateWithJSON"}, "id": 1})");
}

// Follows the session's zip store through a series of calls: loaded, kept for the same path, kept
// on an unknown source type, discarded when no package is named, and empty when the path is
// refused.
TEST_F(JSONDataTest, PackagesLoadOnceFromAllowedFolders) {
    // The smallest zip: its end record alone.
    const std::string empty = std::string("PK\x05\x06", 4) + std::string(18, '\0');
    // The record is 4 + 18 = 22 bytes long and lists no files, so a successful load shows in
    // data_length and not in the items.
    ASSERT_TRUE(data_.writeFile("import/p.zip", empty));
    const std::string package = "Package=" + data_.file("import/p.zip");
    // A reference to the session's own pointer, so every check below sees the store as the last
    // call left it.
    zipstorage*& store = session_->internal->zip_store;

    // The package is loaded even though the source type is NONE: the Package property works apart
    // from the JSON source.
    EXPECT_EQ(UpdateWithJSON(db_.get(), "NONE", "[]", package.c_str()), 0);
    ASSERT_NE(store, nullptr);
    zipstorage* loaded = store;
    EXPECT_GT(loaded->data_length, 0u);
    EXPECT_EQ(AddDocsWithJSON(db_.get(), "URL", "[]", package.c_str()), 0u);
    // Comparing pointers shows that the store was not loaded anew, and that the add and update
    // functions share one store in the session.
    EXPECT_EQ(store, loaded);  // the same file: kept
    EXPECT_EQ(UpdateWithJSON(db_.get(), "XML", "[]", nullptr), kNotFound);
    EXPECT_EQ(store, loaded);  // an unknown source type touches nothing
    EXPECT_EQ(UpdateWithJSON(db_.get(), "NONE", "[]", nullptr), 0);
    EXPECT_EQ(store, nullptr);  // no package: discarded

    // Outside the folders files are read from: refused, an empty store.
    for (const std::string& path :
         {data_.file("import/../../../etc/p.zip"), std::string("/etc/p.zip"), std::string("p.zip")}) {
        // The first path begins in an allowed folder and climbs out of it, the second is absolute
        // and outside, the third has no folder at all. The call still returns 0, so a refused
        // package shows only in the store: it exists but has no data and no items.
        EXPECT_EQ(UpdateWithJSON(db_.get(), "NONE", "[]", ("Package=" + path).c_str()), 0);
        ASSERT_NE(store, nullptr) << path;
        EXPECT_EQ(store->data_length, 0u) << path;
        EXPECT_EQ(store->items, nullptr) << path;
    }
}

}  // namespace

namespace {

// A view note's items as the view reader sees them.
struct SavedView {
    // Stays false when the view or its note cannot be opened; the other fields then keep their
    // empty defaults.
    bool found = false;
    VIEW_TABLE_FORMAT table{};
    std::vector<VIEW_COLUMN_FORMAT> columns;
    // Both run parallel to columns: entry i belongs to column i.
    std::vector<std::string> names, titles;
    VIEW_TABLE_FORMAT2 table2{};
    std::string selection;
    std::vector<BYTE> collation;  // empty when there is none
};

// Returns an item's value without its leading two-byte type word, or an empty vector when the note
// has no such item.
std::vector<BYTE> ItemBytes(NOTEHANDLE note, const char* name) {
    BLOCKID value{};
    DWORD length = 0;
    std::vector<BYTE> bytes;
    if (NSFItemInfo(note, name, (WORD)strlen(name), nullptr, nullptr, &value, &length) == NOERROR) {
        const BYTE* p = static_cast<const BYTE*>(OSLockBlock(value));
        // The length reported for the item includes the type word, so the end is p + length and
        // not p + 2 + length.
        bytes.assign(p + 2, p + length);
        OSUnlockBlock(value);
    }
    return bytes;
}

// Reads a view back from its raw items. The $ViewFormat value is a table record, one fixed-size
// record per column, the packed texts of the columns, and then a second table record. That last
// one can be found only by walking through the texts, so the parts must be read in this order.
SavedView ReadView(DBHANDLE db, const char* name) {
    SavedView view;
    NOTEID id = 0;
    NOTEHANDLE note = NULLHANDLE;
    if (NIFFindDesignNote(db, name, NOTE_CLASS_VIEW, &id) != NOERROR || NSFNoteOpen(db, id, 0, &note) != NOERROR)
        return view;
    view.found = true;
    std::vector<BYTE> format = ItemBytes(note, "$ViewFormat");
    void* at = format.data();
    // ODSReadMemory moves the pointer past what it has read, so each read starts where the one
    // before it ended.
    ODSReadMemory(&at, _VIEW_TABLE_FORMAT, &view.table, 1);
    view.columns.resize(view.table.Columns);
    if (!view.columns.empty()) ODSReadMemory(&at, _VIEW_COLUMN_FORMAT, view.columns.data(), view.table.Columns);
    const char* text = static_cast<const char*>(at);
    // For each column the name, title and formula follow one another with no terminators; the
    // column record gives their sizes. The formula is not kept, but its size must be added or the
    // next column's name would start in the wrong place.
    for (const VIEW_COLUMN_FORMAT& c : view.columns) {
        view.names.emplace_back(text, c.ItemNameSize);
        text += c.ItemNameSize;
        view.titles.emplace_back(text, c.TitleSize);
        text += c.TitleSize + c.FormulaSize;
    }
    at = const_cast<char*>(text);
    ODSReadMemory(&at, _VIEW_TABLE_FORMAT2, &view.table2, 1);
    std::vector<BYTE> formula = ItemBytes(note, "$Formula");
    DHANDLE source = NULLHANDLE;
    WORD length = 0;
    if (NSFFormulaDecompile(formula.data(), TRUE, &source, &length) == NOERROR) {
        view.selection.assign(static_cast<const char*>(OSLockObject(source)), length);
        OSUnlockObject(source);
        OSMemFree(source);
    }
    view.collation = ItemBytes(note, "$Collation");
    NSFNoteClose(note);
    return view;
}

}  // namespace

// A space goes in before the capital in firstName, underscores become spaces, and a leading $ or @
// is dropped. The ending __c goes from abc__c but stays in a__c, where it becomes two spaces and a
// c. Capitalizing is not applied everywhere: eMail gives "e Mail" and @x gives "x".
TEST(JSONLabels, FromMemberNames) {
    const struct {
        const char* name;
        bool capitalize;
        const char* label;
    } cases[] = {
        {"firstName", true, "First Name"}, {"zip_code", true, "Zip code"}, {"eMail", true, "e Mail"},
        {"Account__c", true, "Account"},   {"$Title", true, "Title"},      {"firstName", false, "first Name"},
        {"@x", true, "x"},                 {"abc__c", true, "Abc"},        {"a__c", true, "A  c"},
    };
    for (const auto& c : cases) {
        char label[64];
        EXPECT_EQ(JSONNameToLabel(c.name, c.capitalize, label, sizeof label), strlen(c.label)) << c.name;
        EXPECT_STREQ(label, c.label) << c.name;
    }
    char label[64];
    // A name too long for the buffer is cut: 64 bytes hold 63 characters and the terminator, and
    // the length returned is that of the cut label.
    EXPECT_EQ(JSONNameToLabel(std::string(70, 'x').c_str(), true, label, sizeof label), 63);
}

// The first object of the array is the sample, and its members become the columns. The nested
// address, the null note and "@unid" make none, which leaves firstName, age and active.
TEST_F(JSONDataTest, MakesViewsFromASample) {
    const char* sample =
        R"([{"firstName":"Ann","age":42,"active":true,"address":{"city":"X"},"note":null,"@unid":"u"},{"age":1}])";
    const std::string request = std::string(R"({"jsonrpc":"2.0","method":"db.addViewWithJSON","params":{)") +
                                R"("viewName":"People","source_Type":"INLINE","properties":"Form=Memo","source":)";
    // The sample is JSON that has to travel as a string inside JSON, so cJSON does the quoting.
    // The printed text and the tree are separate allocations and are freed separately.
    cJSON* quoted = cJSON_CreateString(sample);
    char* sourceText = cJSON_PrintUnformatted(quoted);
    const std::string call = request + sourceText + R"(},"id":1})";
    cJSON_free(sourceText);
    cJSON_Delete(quoted);
    EXPECT_EQ(Run(call), R"({"jsonrpc": "2.0", "result": true, "id": 1})");

    SavedView view = ReadView(db_->db_handle, "People");
    ASSERT_TRUE(view.found);
    EXPECT_EQ(view.names, (std::vector<std::string>{"firstName", "age", "active"}));
    EXPECT_EQ(view.titles, (std::vector<std::string>{"First Name", "Age", "Active"}));
    EXPECT_EQ(view.table.Flags, 0x001A);
    EXPECT_EQ(view.selection, "SELECT Form = \"Memo\"");
    ASSERT_EQ(view.columns.size(), 3u);
    // With no Key property the first column is the sorted one.
    EXPECT_EQ(view.columns[0].Flags1, VCF1_M_Sort);
    EXPECT_EQ(view.columns[0].DisplayWidth, 80);  // "First Name": 10 characters
    EXPECT_EQ(view.columns[1].Flags1, 0);
    // The number column has data type 0 and two digits, while the true/false column below has data
    // type 2.
    EXPECT_EQ(view.columns[1].FormatDataType, 0);
    EXPECT_EQ(view.columns[1].NumberFormat.Digits, 2);
    EXPECT_EQ(view.columns[1].NumberFormat.Attributes, 1);
    // "Age" has 3 characters, which at 8 a character would be just 24, but the column is 64 wide.
    EXPECT_EQ(view.columns[1].DisplayWidth, 64);
    EXPECT_EQ(view.columns[2].Flags2 & 0xFF, 0x82);
    EXPECT_EQ(view.columns[2].FormatDataType, 2);
    EXPECT_EQ(view.table2.TitleFont, 0x0A000101u);
    EXPECT_EQ(view.table2.HeaderLineCount, 0);
    const std::vector<BYTE> collation = {22, 0, 1, 0, 0, 'D', 0x08, 'f', 0, 0, 0, 9, 0,
                                         'f', 'i', 'r', 's', 't', 'N', 'a', 'm', 'e'};
    // The first two bytes are the total size, low byte first: 13 bytes before the name and 9 for
    // "firstName" make 22. The 9 and 0 just before the name are the name's length.
    EXPECT_EQ(view.collation, collation);

    // The view shows the documents its selection takes.
    EXPECT_EQ(AddDocsWithJSON(db_.get(), "INLINE", R"([{"firstName":"Bo","Form":"Memo"},{"firstName":"Cy"}])", ""),
              2u);
    HCOLLECTION collection = NULLHANDLE;
    NOTEID viewId = 0;
    ASSERT_EQ(NIFFindDesignNote(db_->db_handle, "People", NOTE_CLASS_VIEW, &viewId), NOERROR);
    ASSERT_EQ(NIFOpenCollection(db_->db_handle, db_->db_handle, viewId, 0, NULLHANDLE, &collection, nullptr,
                                nullptr, nullptr, nullptr),
              NOERROR);
    COLLECTIONPOSITION position{};
    DWORD read = 0;
    DHANDLE buffer = NULLHANDLE;
    // Asks for as many entries as there are from the start of the view; the number read is what
    // matters, and the returned buffer is simply freed.
    ASSERT_EQ(NIFReadEntries(collection, &position, NAVIGATE_NEXT, 1, NAVIGATE_NEXT, 0xFFFFFFFF, READ_MASK_NOTEID,
                             &buffer, nullptr, nullptr, &read, nullptr),
              NOERROR);
    if (buffer) OSMemFree(buffer);
    NIFCloseCollection(collection);
    // Bo has the form Memo and is shown. Cy has no form, so the selection leaves it out although
    // both were added.
    EXPECT_EQ(read, 1u);

    // A second call finds the view and changes nothing.
    {
        tolvo::test::LogCapture log;
        // An existing view counts as success, so the caller gets true plus a log line. The sample
        // with "other" would have given a different column, which is why the names are compared
        // afterwards.
        EXPECT_TRUE(AddViewWithJSON(db_.get(), "People", "INLINE", R"({"other":1})", ""));
        EXPECT_TRUE(log.contains("View 'People' already exists. To overwrite, delete existing view first."));
    }
    EXPECT_EQ(ReadView(db_->db_handle, "People").names, view.names);
}

TEST_F(JSONDataTest, ViewKeysCategoriesAndWidths) {
    const char* sample = R"({"firstName":"Ann","age":42,"active":true})";
    // Keyed on age and categorised: sorted, no heading, 4 wide, key type 7.
    ASSERT_TRUE(AddViewWithJSON(db_.get(), "ByAge", "INLINE", sample, "Key=AGE Cats=1"));
    SavedView view = ReadView(db_->db_handle, "ByAge");
    ASSERT_EQ(view.columns.size(), 3u);
    // The key takes over from the default: firstName, though first, is no longer sorted.
    EXPECT_EQ(view.columns[0].Flags1, 0);
    // "Key=AGE" finds the member age, so the key is matched without regard to case.
    EXPECT_EQ(view.columns[1].Flags1, VCF1_M_Sort | VCF1_M_SortCategorize);
    EXPECT_EQ(view.titles[1], "");
    EXPECT_EQ(view.columns[1].DisplayWidth, 4);
    // Same layout as before: 13 bytes and the 3 of "age" make 16.
    EXPECT_EQ(view.collation, (std::vector<BYTE>{16, 0, 1, 0, 0, 'D', 0x08, 'f', 7, 0, 0, 3, 0, 'a', 'g', 'e'}));
    EXPECT_EQ(view.selection, "");

    // A form name is a text of the selection, whatever it holds.
    ASSERT_TRUE(AddViewWithJSON(db_.get(), "Quoted", "INLINE", sample, R"(Form='x\" | @True | "')"));
    // The value stands in single quotes in the properties, so it may hold double quotes and
    // blanks. In the formula each backslash and each double quote gets a backslash before it,
    // which keeps "| @True |" inside the string instead of letting it widen the selection.
    EXPECT_EQ(ReadView(db_->db_handle, "Quoted").selection, R"(SELECT Form = "x\\\" | @True | \"")");

    // A key that is no column: nothing sorted, no collation.
    ASSERT_TRUE(AddViewWithJSON(db_.get(), "Unsorted", "FILE", sample, "Key=missing"));
    view = ReadView(db_->db_handle, "Unsorted");
    EXPECT_TRUE(view.collation.empty());
    for (const VIEW_COLUMN_FORMAT& c : view.columns) EXPECT_EQ(c.Flags1, 0);

    // Seven columns, one label of 15 characters: two heading lines, none over 112.
    ASSERT_TRUE(AddViewWithJSON(db_.get(), "Wide", "IN",
                                R"({"data":[{"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,)"
                                R"("fifteenLetters":"a text that runs well past the width"}]})",
                                "ChildOf=data"));
    view = ReadView(db_->db_handle, "Wide");
    ASSERT_EQ(view.columns.size(), 7u);
    EXPECT_EQ(view.titles[6], "Fifteen Letters");
    // The long label is what needs the second heading line; in the People view, with shorter
    // labels, the count is 0.
    EXPECT_EQ(view.table2.HeaderLineCount, 2);
    // Fifteen characters at 8 each would be 120, so the width is held at 112.
    EXPECT_EQ(view.columns[6].DisplayWidth, 112);

    // Refusals: nothing made.
    const struct {
        const char* type;
        const char* source;
        WORD error;
    } refused[] = {{"XML", sample, kNotFound}, {"URL", sample, kBadArgument}, {"NONE", sample, kBadArgument},
                   {"INLINE", "{bad", kUnreadableJSON},
                   // A sample with no member that makes a column would make a
                   // view that shows nothing.
                   {"INLINE", "[]", kNoViewColumns}, {"INLINE", "{}", kNoViewColumns},
                   {"INLINE", "[1,2]", kNoViewColumns}, {"INLINE", "[[1],{\"a\":1}]", kNoViewColumns},
                   {"INLINE", R"({"Grüße € 東京 😀":{"a":1},"note":null,"@unid":"Grüße € 東京 😀"})", kNoViewColumns}};
    // The same name is used for every refusal, so one lookup at the end shows that none of them
    // left a view behind. URL and NONE are errors here, whereas adding documents from a URL or
    // updating from NONE just returns 0: a view cannot be made without a sample.
    for (const auto& r : refused) {
        EXPECT_FALSE(AddViewWithJSON(db_.get(), "Refused", r.type, r.source, "")) << r.type;
        EXPECT_EQ(db_->error_code, r.error) << r.type;
    }
    EXPECT_FALSE(AddViewWithJSON(db_.get(), "Refused", "INLINE", "", ""));
    EXPECT_FALSE(ReadView(db_->db_handle, "Refused").found);
    // A missing viewName gives the plain invalid-parameters message; the sources below pass that
    // check and get the same code with a reason added.
    EXPECT_EQ(Run(R"({"jsonrpc":"2.0","method":"db.addViewWithJSON","params":{"source_Type":"INLINE","source":"{}"},"id":1})"),
              R"({"jsonrpc":"2.0","error": {"code": -32602, "message": "Invalid parameters for request method: addViewWithJSON"}, "id": 1})");
    // Each source is quoted by cJSON before it goes into the request, and the view is looked up by
    // its non-ASCII name to see that none was made.
    for (const char* source : {"[]", "{}", "[1,2]"}) {
        cJSON* quoted = cJSON_CreateString(source);
        char* text = cJSON_PrintUnformatted(quoted);
        EXPECT_EQ(Run(std::string(R"({"jsonrpc":"2.0","method":"db.addViewWithJSON","params":{"viewName":"Grüße € 東京 😀","source_Type":"INLINE","source":)") +
                      text + "},\"id\":1}"),
                  R"({"jsonrpc":"2.0","error": {"code": -32602, "message": "Invalid parameters for request method: addViewWithJSON: The JSON source cannot be used as it is: the source's sample document has no member that makes a column"}, "id": 1})")
            << source;
        cJSON_free(text);
        cJSON_Delete(quoted);
        EXPECT_FALSE(ReadView(db_->db_handle, "Grüße € 東京 😀").found) << source;
    }
    // A view not made is refused with the status's text, never false.
    EXPECT_EQ(Run(R"({"jsonrpc":"2.0","method":"db.addViewWithJSON","params":{"viewName":"V","source_Type":"URL","source":"{}"},"id":1})"),
              R"({"jsonrpc":"2.0","error": {"code": -32603, "message": "Internal error while fulfilling JSON request: addViewWithJSON: A bad or missing argument, or the object to work on is not available"}, "id": 1})");
}

// These overloads take a session, a server and a path and open the database themselves. An empty
// server name means this one, another server's name is refused with kBadArgument, and the outcome
// is left in the session's last_error.
TEST_F(JSONDataTest, SessionFormsOpenOnlyThisServer) {
    LSXLsiSession* s = session_.get();
    EXPECT_EQ(AddDocsWithJSON(s, "", "data.nsf", "INLINE", R"([{"Subject":"s1"}])", ""), 1u);
    EXPECT_EQ(s->last_error, 0);
    EXPECT_EQ(AddDocsWithJSON(s, "CN=Other/O=Org", "data.nsf", "INLINE", R"([{"Subject":"s2"}])", ""), 0u);
    EXPECT_EQ(s->last_error, kBadArgument);
    // The count is 0 both for nothing added and for a database that did not open; last_error tells
    // the two apart.
    EXPECT_EQ(AddDocsWithJSON(s, nullptr, "missing.nsf", "INLINE", R"([{"Subject":"s3"}])", ""), 0u);
    EXPECT_NE(s->last_error, 0);
    // Only s1 was stored, so the call for the other server did not end up in the local file of the
    // same name.
    EXPECT_EQ(Documents().size(), 1u);

    EXPECT_EQ(UpdateWithJSON(s, "", "data.nsf", "XML", "[]", nullptr), kNotFound);
    EXPECT_EQ(UpdateWithJSON(s, "CN=Other/O=Org", "data.nsf", "INLINE", "[]", nullptr), kBadArgument);
    EXPECT_EQ(UpdateWithJSON(s, "", "", "INLINE", "[]", nullptr), kNotFound);  // no path
    EXPECT_EQ(UpdateWithJSON(s, "", "data.nsf", "INLINE", "{bad", nullptr), kUnreadableJSON);
    EXPECT_EQ(UpdateWithJSON(s, "", "data.nsf", "INLINE", "[]", nullptr), 0);
    // A success resets last_error, which the failing calls before it had set.
    EXPECT_EQ(s->last_error, 0);

    const char* sample = R"({"firstName":"Ann"})";
    EXPECT_TRUE(AddViewWithJSON(s, "", "data.nsf", "Names", "INLINE", sample, ""));
    // The view was made through a database the call opened itself, and the fixture's own handle
    // sees it.
    EXPECT_TRUE(ReadView(db_->db_handle, "Names").found);
    EXPECT_FALSE(AddViewWithJSON(s, "CN=Other/O=Org", "data.nsf", "Other", "INLINE", sample, ""));
    EXPECT_EQ(s->last_error, kBadArgument);
    // For views a null server is refused, while an empty one is accepted as on the first call.
    EXPECT_FALSE(AddViewWithJSON(s, nullptr, "data.nsf", "Other", "INLINE", sample, ""));  // no server given
    EXPECT_FALSE(AddViewWithJSON(s, "", "data", "Other", "INLINE", sample, ""));           // not a .nsf path
    EXPECT_FALSE(ReadView(db_->db_handle, "Other").found);

    // Views are made only with the right to design.
    MakeDatabase("editors.nsf", "Editors");
    // editors.nsf gets no designer entries, unlike data.nsf in SetUp, so the call opens the
    // database but may not store a view.
    EXPECT_FALSE(AddViewWithJSON(s, "", "editors.nsf", "Names", "INLINE", sample, ""));
    EXPECT_EQ(s->last_error, kNoAccess);
}

// Evaluates formulas against a note held in memory and checks the result left in the session's
// scratch buffer. A text of 65341 bytes is the longest that fits; one byte more gives
// kValueTooBig.
TEST_F(JSONDataTest, FormulaValuesIntoTheScratch) {
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db_->db_handle, &note), NOERROR);
    NSFItemSetText(note, "Subject", "Plans", MAXWORD);
    LSXLsiSession* s = session_.get();
    const struct {
        const char* formula;
        STATUS status;  // 0xFFFF: any non-zero status
        WORD type;
        std::string value;
    } cases[] = {
        {"Subject + \"!\"", 0, TYPE_TEXT, "Plans!"},
        {"@Repeat(\"x\"; 65341)", 0, TYPE_TEXT, std::string(65341, 'x')},
        {"@Repeat(\"x\"; 65342)", kValueTooBig, 0, ""},
        {"@Repeat(\"x\"; 70000)", 0xFFFF, 0, ""},
        {"Subject +", 0xFFFF, 0, ""},
    };
    for (const auto& c : cases) {
        WORD type = 0;
        // A leftover length is planted first. The failing cases expect an empty string, so they
        // pass only if the function sets the length back to 0.
        s->scratch_length = 7;
        const STATUS status = ComputeValueToFormulaString(s, note, c.formula, (WORD)strlen(c.formula), &type);
        if (c.status == 0xFFFF)
            EXPECT_NE(status, 0) << c.formula;
        else
            EXPECT_EQ(status, c.status) << c.formula;
        EXPECT_EQ(std::string(s->scratch, s->scratch_length), c.value) << c.formula;
        // The type is compared only for the cases that succeed; a type of 0 in the table means it
        // is not checked.
        if (c.type) {
            EXPECT_EQ(type, c.type) << c.formula;
        }
    }
    // Without a note, or without a formula, the call is refused even for a formula such as 1 that
    // uses no item.
    EXPECT_EQ(ComputeValueToFormulaString(s, NULLHANDLE, "1", 1, nullptr), kBadArgument);
    EXPECT_EQ(ComputeValueToFormulaString(s, note, nullptr, 0, nullptr), kBadArgument);
    // The note is closed without ever being saved, so the database does not change.
    NSFNoteClose(note);
}

// A source that is no JSON is the caller's mistake, answered alike by every
// data method: the invalid-parameters code with the reason, never an internal
// error; nothing is written. The text is real content cut short.
TEST_F(JSONDataTest, SourcesThatDoNotParseAreInvalidParameters) {
    const size_t before = Documents().size();
    const std::string reason = ": The JSON source is not well-formed JSON\"}, \"id\": 1}";
    const std::string prefix = R"({"jsonrpc":"2.0","error": {"code": -32602, "message": "Invalid parameters for request method: )";
    const struct {
        const char* method;
        const char* params;
        const char* member;
    } cases[] = {
        {"db.addDocsWithJSON", R"("source_Type":"INLINE")", "addDocsWithJSON"},
        {"db.updateWithJSON", R"("source_Type":"INLINE")", "updateWithJSON"},
        {"db.calculateFromJSON", R"("sourceType":"INLINE","item":"n")", "calculateFromJSON"},
        {"db.addViewWithJSON", R"("viewName":"Grüße","source_Type":"INLINE")", "addViewWithJSON"},
    };
    // These texts go straight between the quotes of the request, so they are already escaped for
    // that. Once the request is decoded they are an array without its closing bracket, a number
    // with a leading zero, and a bare é outside any string; JSON allows none of them.
    for (const char* source : {R"([{\"Subject\":\"Grüße € 東京 😀\"})", R"({\"n\":01})", "\\u00e9"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.method) + " " + source);
            // The three sources and four methods make twelve requests. The expected message names
            // the method without its "db." prefix, which the table gives as member.
            EXPECT_EQ(Run(std::string(R"({"jsonrpc":"2.0","method":")") + c.method + R"(","params":{)" + c.params +
                          R"(,"source":")" + source + R"("},"id":1})"),
                      prefix + c.member + reason);
        }
    }
    EXPECT_EQ(Documents().size(), before);
}

// A well-formed source the method cannot take is no badly formed one: each
// refusal says its own reason (a text holding a NUL, too deep a nesting, a
// value of the wrong shape), with the invalid-parameters code; nothing is
// written.
TEST_F(JSONDataTest, WellFormedSourcesSayWhyTheyAreRefused) {
    const size_t before = Documents().size();
    const std::string prefix = R"({"jsonrpc":"2.0","error": {"code": -32602, "message": "Invalid parameters for request method: )";
    const std::string unusable = ": The JSON source cannot be used as it is: ";
    const std::string nul = "A text value holds the NUL character (\\\\u0000), which a stored text cannot hold; "
                            "nothing was written (send the text without it)";
    const std::string deep = "Arrays and objects nest deeper than 64 levels; nothing was written (nest them less deep)";
    const std::string documents = "the source is to be a document object, or an array of them, whose members are items";
    const std::string values = "the source is to be an object, or an array of objects, whose members hold the values";
    const std::string columns = "the source's sample document has no member that makes a column";
    // Seventy levels of empty arrays: well-formed, but beyond the limit of 64.
    const std::string nested = std::string(70, '[') + std::string(70, ']');
    const struct {
        const char* method;
        const char* params;
        std::string source;
        std::string why;
    } cases[] = {
        {"db.addDocsWithJSON", R"("source_Type":"INLINE")", R"([{\"Subject\":\"Grüße\\u0000€\"}])", nul},
        {"db.updateWithJSON", R"("source_Type":"INLINE")", R"([{\"@unid\":\"x\",\"S\":\"\\u0000\"}])", nul},
        {"db.calculateFromJSON", R"("sourceType":"INLINE","item":"n")", R"({\"n\":1,\"t\":\"\\u0000\"})", nul},
        {"db.addViewWithJSON", R"("viewName":"Grüße","source_Type":"INLINE")", R"({\"A\":\"東京\\u0000\"})", nul},
        {"db.addDocsWithJSON", R"("source_Type":"INLINE")", nested, deep},
        {"db.updateWithJSON", R"("source_Type":"INLINE")", nested, deep},
        {"db.calculateFromJSON", R"("sourceType":"INLINE","item":"n")", nested, deep},
        {"db.addViewWithJSON", R"("viewName":"Grüße","source_Type":"INLINE")", nested, deep},
        {"db.addDocsWithJSON", R"("source_Type":"INLINE")", "42", documents},
        {"db.addDocsWithJSON", R"("source_Type":"INLINE","properties":"ChildOf=a")", R"({\"a\":\"Grüße\"})",
         documents},
        {"db.updateWithJSON", R"("source_Type":"INLINE")", R"(\"Grüße € 東京 😀\")", documents},
        {"db.calculateFromJSON", R"("sourceType":"INLINE","item":"n")", "true", values},
        {"db.calculateFromJSON", R"("sourceType":"INLINE","item":"n")", "[1,2]", values},
        {"db.addViewWithJSON", R"("viewName":"Grüße","source_Type":"INLINE")", "42", columns},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.source);
        // Dropping the three characters of "db." gives the name used in messages:
        // "db.addDocsWithJSON" becomes "addDocsWithJSON".
        const std::string member = std::string(c.method).substr(3);
        EXPECT_EQ(Run(std::string(R"({"jsonrpc":"2.0","method":")") + c.method + R"(","params":{)" + c.params +
                      R"(,"source":")" + c.source + R"("},"id":1})"),
                  prefix + member + unusable + c.why + "\"}, \"id\": 1}");
    }
    // An empty array holds no values: nothing to count, no refusal.
    EXPECT_EQ(Run(R"({"jsonrpc":"2.0","method":"db.calculateFromJSON","params":{"sourceType":"INLINE",)"
                  R"("item":"n","source":"[]"},"id":1})"),
              R"({"jsonrpc": "2.0", "result": 0, "id": 1})");
    // Refused adds must leave no document behind, so the number is the same as at the start.
    EXPECT_EQ(Documents().size(), before);
}
