// The database's JSON data operations: statistics over JSON numbers,
// documents added and updated from JSON, the zip package they load, and
// their JSON-RPC methods.
#include "../filter/tolvo_setup.h"
#include "temp_data.h"

#include "base/status.h"
#include "filter/config.h"
#include "jsonrpc/database.h"
#include "jsonrpc/engine.h"
#include "jsonrpc/jsondata.h"
#include "jsonrpc/members.h"
#include "session/caches.h"
#include "session/ids.h"
#include "session/session.h"
#include "session/zipstore.h"

#include <vadav/database.h>
#include <vadav/item.h>
#include <vadav/note.h>
#include <vadav/search.h>

#include <gtest/gtest.h>

#include <string.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

using tolvo::test::ConfigWriter;
using tolvo::test::MakeDatabase;

namespace {

class JSONDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        MakeDatabase("data.nsf", "Data");
        {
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
        std::map<std::string, std::map<std::string, std::string>> out;
        std::vector<NOTEID> ids;
        NSFSearch(
            db_->db_handle, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
            [](void* ctx, SEARCH_MATCH* match, void*) -> STATUS {
                static_cast<std::vector<NOTEID>*>(ctx)->push_back(match->ID.NoteID);
                return 0;
            },
            &ids, nullptr);
        for (NOTEID id : ids) {
            NOTEHANDLE note = NULLHANDLE;
            if (NSFNoteOpen(db_->db_handle, id, 0, &note) != NOERROR) continue;
            std::map<std::string, std::string> items;
            for (const char* name : {"Subject", "Form", "Age", "Note", "$Authors", "Extra"}) {
                char text[256] = {0};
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

    std::string Run(const std::string& request) {
        ParseAndExecuteJSONRPC(session_.get(), db_.get(), kRpcDatabase, request.c_str(), nullptr, 0, 0);
        std::string out(session_->LengthOfCachedStuff(CACHE_KORBANE_RESULT), '\0');
        if (!out.empty()) session_->CopyFromCachedStuff((DWORD)out.size(), CACHE_KORBANE_RESULT, out.data());
        session_->CleanUpCachedStuff(CACHE_KORBANE_RESULT);
        return out;
    }

    tolvo::test::TempDataDir data_;
    std::unique_ptr<LSXLsiSession> session_;
    std::unique_ptr<OrvekDatabase> db_;
};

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
    EXPECT_EQ(CalculateFromJSON("XML", mixed, "n", &untouched, nullptr, nullptr, nullptr, ""), kNotFound);
    EXPECT_EQ(untouched, 7);

    EXPECT_EQ(Run(R"({"jsonrpc":"2.0","method":"db.calculateFromJSON","params":{"sourceType":"INLINE",
                      "source":"[{\"n\":1},{\"n\":2}]","item":"n","sum":0},"id":1})"),
              R"({"jsonrpc": "2.0", "result": 2, "id": 1})");
    EXPECT_EQ(Run(R"({"jsonrpc":"2.0","method":"db.calculateFromJSON","params":{"sourceType":"INLINE","source":"[]"},"id":1})"),
              R"({"jsonrpc":"2.0","error": {"code": -32602, "message": "Invalid parameters for request method: calculateFromJSON"}, "id": 1})");
}

TEST_F(JSONDataTest, AddsDocuments) {
    EXPECT_EQ(AddDocsWithJSON(db_.get(), "INLINE",
                              R"([{"Subject":"one","Age":42},{},{"Subject":"two","Form":"Own","@ignored":"x"}])",
                              "Form=Contact"),
              2u);
    EXPECT_EQ(AddDocsWithJSON(db_.get(), "INLINE", R"({"@unid":"0123456789ABCDEF0123456789ABCDEF"})", ""), 0u);
    EXPECT_EQ(AddDocsWithJSON(db_.get(), "URL", R"([{"Subject":"url"}])", ""), 0u);
    EXPECT_EQ(AddDocsWithJSON(db_.get(), "XML", R"([{"Subject":"xml"}])", ""), 0u);
    EXPECT_EQ(AddDocsWithJSON(db_.get(), "IN", R"({"data":{"rows":[{"Subject":"deep"}]}})", "ChildOf=data.rows"),
              1u);
    auto docs = Documents();
    ASSERT_EQ(docs.size(), 3u);
    EXPECT_EQ(docs["one"]["Form"], "Contact");
    EXPECT_EQ(docs["one"]["Age"], "42");
    EXPECT_EQ(docs["two"]["Form"], "Own");  // its own form name stays
    EXPECT_EQ(docs["deep"].count("Subject"), 1u);

    // Through JSON-RPC, with a current document: it stays current.
    ASSERT_EQ(db_->OpenNote(nullptr), 257);
    OrvekDocument* current = db_->current_document;
    EXPECT_EQ(Run(R"({"jsonrpc":"2.0","method":"db.addDocsWithJSON","params":{"source_Type":"INLINE",
                      "source":"[{\"Subject\":\"rpc\"}]"},"id":1})"),
              R"({"jsonrpc": "2.0", "result": 1, "id": 1})");
    EXPECT_EQ(Documents().count("rpc"), 1u);
    EXPECT_EQ(db_->current_document, current);
}

TEST_F(JSONDataTest, UpdatesDocumentsByUnid) {
    AddDocsWithJSON(db_.get(), "INLINE", R"([{"Subject":"a","Age":1},{"Subject":"b","Age":2}])", "");
    std::map<std::string, std::string> unids;  // by subject
    std::vector<NOTEID> ids;
    NSFSearch(
        db_->db_handle, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
        [](void* ctx, SEARCH_MATCH* match, void*) -> STATUS {
            static_cast<std::vector<NOTEID>*>(ctx)->push_back(match->ID.NoteID);
            return 0;
        },
        &ids, nullptr);
    for (NOTEID id : ids) {
        char unid[UNID_TEXT_SIZE], subject[32] = {0};
        NOTEHANDLE note = NULLHANDLE;
        ASSERT_EQ(NSFNoteOpen(db_->db_handle, id, 0, &note), NOERROR);
        NSFItemGetText(note, "Subject", subject, sizeof subject);
        unids[subject] = UNIDStringFromNote(note, unid);
        NSFNoteClose(note);
    }
    const std::string source = R"([{"Note":"before","@unid":")" + unids["a"] + R"(","Age":10,"Extra":"new"},
        {"Age":99},{"@unid":")" + unids["b"] + R"(","Age":20,"Extra":"no"}])";
    EXPECT_EQ(UpdateWithJSON(db_.get(), "INLINE", source.c_str(), nullptr), 0);
    auto docs = Documents();
    EXPECT_EQ(docs["a"]["Age"], "10");
    EXPECT_EQ(docs["a"]["Extra"], "new");
    EXPECT_EQ(docs["a"].count("Note"), 0u);  // before "@unid": not read
    EXPECT_EQ(docs["b"]["Age"], "20");

    // Without new items only what the note has is written.
    const std::string strict = R"({"@unid":")" + unids["b"] + R"(","Age":21,"Note":"x"})";
    EXPECT_EQ(UpdateWithJSON(db_.get(), "FILE", strict.c_str(), "AllowNewItems=No"), 0);
    docs = Documents();
    EXPECT_EQ(docs["b"]["Age"], "21");
    EXPECT_EQ(docs["b"].count("Note"), 0u);

    EXPECT_EQ(UpdateWithJSON(db_.get(), "XML", strict.c_str(), nullptr), kNotFound);
    EXPECT_EQ(UpdateWithJSON(db_.get(), "NONE", strict.c_str(), nullptr), 0);
    EXPECT_EQ(UpdateWithJSON(db_.get(), "INLINE", "{bad", nullptr), kBadArgument);

    EXPECT_EQ(Run(R"({"jsonrpc":"2.0","method":"db.updateWithJSON","params":{"source_Type":"INLINE","source":")" +
                  std::string("[]") + R"("},"id":1})"),
              R"({"jsonrpc":"2.0","result": null, "id": 1})");
    // Without its database the object reopens it, on this server only.
    NSFDbClose(db_->db_handle);
    db_->db_handle = NULLHANDLE;
    EXPECT_EQ(UpdateWithJSON(db_.get(), "INLINE", "[]", nullptr), 0);
    EXPECT_NE(db_->db_handle, NULLHANDLE);
    OrvekDatabase remote(session_.get(), "CN=Other/O=Org", "data.nsf");
    NSFDbClose(remote.db_handle);
    remote.db_handle = NULLHANDLE;
    EXPECT_EQ(UpdateWithJSON(&remote, "INLINE", "[]", nullptr), kBadArgument);
    EXPECT_EQ(remote.db_handle, NULLHANDLE);

    EXPECT_EQ(Run(R"({"jsonrpc":"2.0","method":"db.updateWithJSON","params":{"source":"[]"},"id":1})"),
              R"({"jsonrpc":"2.0","error": {"code": -32602, "message": "Invalid parameters for request method: updateWithJSON"}, "id": 1})");
}

TEST_F(JSONDataTest, PackagesLoadOnceFromAllowedFolders) {
    // The smallest zip: its end record alone.
    const std::string empty = std::string("PK\x05\x06", 4) + std::string(18, '\0');
    ASSERT_TRUE(data_.writeFile("import/p.zip", empty));
    const std::string package = "Package=" + data_.file("import/p.zip");
    zipstorage*& store = session_->internal->zip_store;

    EXPECT_EQ(UpdateWithJSON(db_.get(), "NONE", "[]", package.c_str()), 0);
    ASSERT_NE(store, nullptr);
    zipstorage* loaded = store;
    EXPECT_GT(loaded->data_length, 0u);
    EXPECT_EQ(AddDocsWithJSON(db_.get(), "URL", "[]", package.c_str()), 0u);
    EXPECT_EQ(store, loaded);  // the same file: kept
    EXPECT_EQ(UpdateWithJSON(db_.get(), "XML", "[]", nullptr), kNotFound);
    EXPECT_EQ(store, loaded);  // an unknown source type touches nothing
    EXPECT_EQ(UpdateWithJSON(db_.get(), "NONE", "[]", nullptr), 0);
    EXPECT_EQ(store, nullptr);  // no package: discarded

    // Outside the folders files are read from: refused, an empty store.
    for (const std::string& path :
         {data_.file("import/../../../etc/p.zip"), std::string("/etc/p.zip"), std::string("p.zip")}) {
        EXPECT_EQ(UpdateWithJSON(db_.get(), "NONE", "[]", ("Package=" + path).c_str()), 0);
        ASSERT_NE(store, nullptr) << path;
        EXPECT_EQ(store->data_length, 0u) << path;
        EXPECT_EQ(store->items, nullptr) << path;
    }
}

}  // namespace
