// Test fixture for database, note and design tests: a session in a temporary
// data directory and helpers that create databases and design notes as the server.
#ifndef TOLVO_TESTS_SESSION_DESIGN_FIXTURE_H
#define TOLVO_TESTS_SESSION_DESIGN_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <vadav/database.h>
#include <vadav/item.h>
#include <vadav/note.h>

#include "session_fixture.h"

namespace tolvo::test {

class DbTest : public SessionTest {
protected:
    void SetUp() override { Make(); }

    // Creates a database ("-Default-" and "Anonymous" at the level) and opens it as the server.
    DBHANDLE CreateDb(const char* path, WORD defaultLevel = ACL_LEVEL_MANAGER,
                      const DBID* replica = nullptr) {
        EXPECT_EQ(VadavDbCreate(path, "Test database", replica, defaultLevel), NOERROR);
        DBHANDLE db = NULLHANDLE;
        EXPECT_EQ(NSFDbOpen(path, &db), NOERROR);
        opened.push_back(db);
        return db;
    }

    // A design note: $TITLE (several entries for a list), $Flags and the class.
    NOTEID CreateDesign(DBHANDLE db, const std::vector<std::string>& titles, const char* flags,
                        WORD noteClass = NOTE_CLASS_FORM) {
        NOTEHANDLE note = NULLHANDLE;
        EXPECT_EQ(NSFNoteCreate(db, &note), NOERROR);
        NSFNoteSetInfo(note, _NOTE_CLASS, &noteClass);
        for (size_t i = 0; i < titles.size(); ++i) {
            if (i == 0)
                NSFItemCreateTextList(note, "$TITLE", titles[0].c_str(), (WORD)titles[0].size());
            else
                NSFItemAppendTextList(note, "$TITLE", titles[i].c_str(), (WORD)titles[i].size(), TRUE);
        }
        NSFItemSetText(note, "$Flags", flags, MAXWORD);
        EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        NOTEID id = 0;
        NSFNoteGetInfo(note, _NOTE_ID, &id);
        NSFNoteClose(note);
        return id;
    }

    std::string Text(NOTEHANDLE note, const char* item) {
        char buffer[1024] = {0};
        NSFItemConvertToText(note, item, buffer, sizeof buffer, ',');
        return buffer;
    }

    void TearDown() override {
        for (DBHANDLE db : opened) NSFDbClose(db);
        SessionTest::TearDown();
    }

    std::vector<DBHANDLE> opened;
};

}  // namespace tolvo::test

#endif
