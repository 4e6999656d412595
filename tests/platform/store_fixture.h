// Shared set-up of the store tests: a fresh data directory with one database
// opened as the server, and small helpers for notes and items.
#ifndef TOLVO_TESTS_STORE_FIXTURE_H
#define TOLVO_TESTS_STORE_FIXTURE_H

#include "temp_data.h"

#include <vadav/database.h>
#include <vadav/item.h>
#include <vadav/memory.h>
#include <vadav/names.h>
#include <vadav/note.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace tolvo::test {

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(VadavDbCreate("test.nsf", "Test Base", nullptr, ACL_LEVEL_NOACCESS), NOERROR);
        ASSERT_EQ(NSFDbOpen("test.nsf", &db), NOERROR);
    }
    void TearDown() override {
        VadavFailStoreWriteAfter(0);
        if (db) NSFDbClose(db);
    }

    // Creates and saves a document with a Form and the given text items.
    NOTEID SaveDoc(DBHANDLE h, const std::vector<std::pair<std::string, std::string>>& texts) {
        NOTEHANDLE note = NULLHANDLE;
        EXPECT_EQ(NSFNoteCreate(h, &note), NOERROR);
        NSFItemSetText(note, "Form", "Doc", MAXWORD);
        for (auto& [name, value] : texts) NSFItemSetText(note, name.c_str(), value.c_str(), MAXWORD);
        EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        NOTEID id = 0;
        NSFNoteGetInfo(note, _NOTE_ID, &id);
        NSFNoteClose(note);
        return id;
    }

    static std::string Text(NOTEHANDLE note, const char* name) {
        char buf[1024];
        WORD n = NSFItemConvertToText(note, name, buf, sizeof buf, ',');
        return std::string(buf, n);
    }

    TempDataDir dir;
    DBHANDLE db = NULLHANDLE;
};

// Opens test.nsf as a user, with the names list the directory gives.
inline STATUS OpenAs(const char* user, DBHANDLE* h) {
    DHANDLE names = NULLHANDLE;
    STATUS st = NSFBuildNamesList(user, 0, &names);
    if (st) return st;
    st = NSFDbOpenExtended("test.nsf", 0, names, nullptr, h, nullptr, nullptr);
    OSMemFree(names);
    return st;
}

// The bytes of a value BLOCKID (type word first).
inline std::vector<BYTE> ValueBytes(BLOCKID value, DWORD length) {
    const BYTE* p = static_cast<const BYTE*>(OSLockBlock(value));
    if (!p) return {};
    std::vector<BYTE> out(p, p + length);
    OSUnlockBlock(value);
    return out;
}

}  // namespace tolvo::test

#endif
