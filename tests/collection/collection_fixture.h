// Fixture of the collection tests: a temporary data directory, a log
// capture, one session running as a named user, and small builders of
// databases, documents and views through the stand-in's set-up calls.
#ifndef TOLVO_TESTS_COLLECTION_FIXTURE_H
#define TOLVO_TESTS_COLLECTION_FIXTURE_H

#include <gtest/gtest.h>

#include <string.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <vadav/database.h>
#include <vadav/item.h>
#include <vadav/note.h>
#include <vadav/view.h>

#include "collection/collection.h"
#include "session/ids.h"
#include "session/session.h"
#include "temp_data.h"

namespace tolvo::test {

using Fields = std::vector<std::pair<std::string, std::string>>;

class CollectionTest : public ::testing::Test {
public:
    // A document with text items (a response to parentUnid when given); its note ID.
    static NOTEID Document(DBHANDLE db, const Fields& fields, const char* parentUnid = nullptr) {
        NOTEHANDLE note = NULLHANDLE;
        EXPECT_EQ(NSFNoteCreate(db, &note), 0);
        for (const auto& [name, value] : fields)
            EXPECT_EQ(NSFItemSetText(note, name.c_str(), value.c_str(), (WORD)value.size()), 0);
        if (parentUnid) {
            UNID parent{};
            EXPECT_TRUE(UNIDFromUNIDString(&parent, parentUnid, 0, 0, 0));
            // "$REF": a note reference list of one UNID.
            BYTE ref[2 + sizeof(UNID)] = {1, 0};
            memcpy(ref + 2, &parent, sizeof parent);
            EXPECT_EQ(NSFItemAppend(note, 0, "$REF", 4, TYPE_NOTEREF_LIST, ref, sizeof ref), 0);
        }
        EXPECT_EQ(NSFNoteUpdate(note, 0), 0);
        NOTEID id = 0;
        NSFNoteGetInfo(note, _NOTE_ID, &id);
        NSFNoteClose(note);
        return id;
    }
    static std::string UnidText(DBHANDLE db, NOTEID id) {
        char text[UNID_TEXT_SIZE] = {0};
        UNIDStringFromNoteID(db, id, text);
        return text;
    }
    static UNID UnidOf(DBHANDLE db, NOTEID id) {
        ORIGINATORID oid{};
        NSFDbGetNoteInfo(db, id, &oid, nullptr, nullptr);
        UNID unid{oid.File, oid.Note};
        return unid;
    }
    static DBID ReplicaOf(DBHANDLE db) {
        DBID id{};
        NSFDbIDGet(db, &id);
        return id;
    }

protected:
    void SetUp() override {
        session = std::make_unique<LSXLsiSession>();
        SessionCopyText(session->user_name, sizeof session->user_name, "CN=Tester/O=Tolvo");
    }
    void TearDown() override {
        collection.reset();
        for (DBHANDLE db : open_) NSFDbClose(db);
        open_.clear();
        session.reset();
        ControlBreak = nullptr;
    }

    // A database (Manager for everyone unless told) kept open by the fixture.
    DBHANDLE Database(const char* path, WORD level = ACL_LEVEL_MANAGER, const DBID* replica = nullptr) {
        EXPECT_EQ(VadavDbCreate(path, path, replica, level), 0) << path;
        DBHANDLE db = NULLHANDLE;
        EXPECT_EQ(NSFDbOpen(path, &db), 0) << path;
        open_.push_back(db);
        return db;
    }

    // A view sorted on its first column.
    static NOTEID View(DBHANDLE db, const char* title, const char* selection,
                       std::initializer_list<VADAV_VIEW_COLUMN> columns, const char* flags = "") {
        NOTEID id = 0;
        EXPECT_EQ(VadavCreateView(db, title, selection, columns.begin(), (WORD)columns.size(), 0, flags, &id),
                  0)
            << title;
        return id;
    }

    OrvekCollection* Collection() {
        collection = std::make_unique<OrvekCollection>(session.get());
        return collection.get();
    }

    // The UNIDs a walk of the collection delivers, as texts.
    std::vector<std::string> Walk(OrvekCollection* c, int everyRow = 1) {
        std::vector<std::string> out;
        if (!c->first_entry) return out;
        for (orvek_collection* e = c->first_entry->GetNext(1, everyRow); e; e = e->GetNext(0, everyRow)) {
            char text[UNID_TEXT_SIZE];
            out.push_back(UNIDStringFromUNID(&e->link.Note, text));
        }
        return out;
    }

    std::vector<std::string> Unids(DBHANDLE db, std::initializer_list<NOTEID> ids) {
        std::vector<std::string> out;
        for (NOTEID id : ids) out.push_back(UnidText(db, id));
        return out;
    }

    TempDataDir data;
    LogCapture log;
    std::unique_ptr<LSXLsiSession> session;
    std::unique_ptr<OrvekCollection> collection;

private:
    std::vector<DBHANDLE> open_;
};

}  // namespace tolvo::test

#endif
