// Test support for the router: databases with views, and a configuration
// database whose "Servers" view lists a server entry, its databases and
// their views as responses, so that the filter loads it as the server would.
#ifndef TOLVO_TESTS_FILTER_TOLVO_SETUP_H
#define TOLVO_TESTS_FILTER_TOLVO_SETUP_H

#include <vadav/database.h>
#include <vadav/env.h>
#include <vadav/item.h>
#include <vadav/note.h>
#include <vadav/view.h>

#include <gtest/gtest.h>

#include "config_admin.h"

#include <string.h>

#include <initializer_list>
#include <string>
#include <utility>

namespace tolvo::test {

using ItemList = std::initializer_list<std::pair<const char*, const char*>>;

// A database with the given title and views (readable by everyone).
inline void MakeDatabase(const char* path, const char* title, std::initializer_list<const char*> views = {}) {
    ASSERT_EQ(VadavDbCreate(path, title, nullptr, ACL_LEVEL_EDITOR), NOERROR) << path;
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen(path, &db), NOERROR);
    VADAV_VIEW_COLUMN column{"Subject", "Subject", nullptr, 0, 20};
    for (const char* view : views) {
        NOTEID id = 0;
        ASSERT_EQ(VadavCreateView(db, view, "SELECT @All", &column, 1, 0, "", &id), NOERROR) << view;
    }
    NSFDbClose(db);
}

// Saves and closes a note made by a test; its UNID.
inline UNID SaveNote(NOTEHANDLE note) {
    EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    ORIGINATORID oid{};
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    NSFNoteClose(note);
    UNID unid;
    memcpy(&unid, &oid, sizeof unid);
    return unid;
}

// Writes the configuration database entry by entry, in view order.
class ConfigWriter {
public:
    explicit ConfigWriter(const char* path = "korbane.nsf") : path_(path) {
        EXPECT_EQ(VadavDbCreate(path, "Korbane configuration", nullptr, ACL_LEVEL_READER), NOERROR);
        EXPECT_EQ(NSFDbOpen(path, &db_), NOERROR);
        VADAV_VIEW_COLUMN column{"Name", "ServerName", nullptr, 0, 20};
        NOTEID id = 0;
        EXPECT_EQ(VadavCreateView(db_, "Servers", "SELECT @All", &column, 1, 0, "", &id), NOERROR);
        OSSetEnvironmentVariable("KorbaneConfigurationDB", path);
    }
    ~ConfigWriter() { NSFDbClose(db_); }

    UNID Server(const char* name = "*") { return Add({{"ServerName", name}}, nullptr); }
    UNID Database(const UNID& server, ItemList items) { return Add(items, &server); }
    UNID View(const UNID& database, const char* name, const char* enabled) {
        return Add({{"ViewName", name}, {"TolvoEnabled", enabled}}, &database);
    }
    UNID Form(const UNID& database, const char* name, const char* enabled) {
        return Add({{"FormName", name}, {"TolvoEnabled", enabled}}, &database);
    }
    // A form entry with any switches ("FormName", "TolvoEnabled", "DeleteDocs"...).
    UNID Form(const UNID& database, ItemList items) { return Add(items, &database); }

private:
    UNID Add(ItemList items, const UNID* parent) {
        UNID unid{};
        EXPECT_EQ(config::WriteEntry(db_, config::EntryItems(items), parent, &unid), NOERROR);
        return unid;
    }

    std::string path_;
    DBHANDLE db_ = NULLHANDLE;
};

}  // namespace tolvo::test

#endif
