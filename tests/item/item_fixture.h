// Fixture of the rich-text item tests: a temporary data directory with one
// database, a log capture and a session; helpers to save notes with items and
// to read item values back.
#ifndef TOLVO_TESTS_ITEM_FIXTURE_H
#define TOLVO_TESTS_ITEM_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <vadav/database.h>
#include <vadav/env.h>
#include <vadav/item.h>
#include <vadav/memory.h>
#include <vadav/note.h>

#include "base/status.h"
#include "fixture_richtext.h"
#include "item/rtitem.h"
#include "rich_text_soundness.h"
#include "session/session.h"
#include "temp_data.h"

namespace tolvo::test {

class ItemTest : public ::testing::Test {
protected:
    static constexpr const char* kDatabase = "items.nsf";

    void SetUp() override {
        // The process's own temporary directory: other test processes run beside this one.
        std::filesystem::create_directories(data.file("tmp"));
        OSSetEnvironmentVariable("$RavikTempDirectory", data.file("tmp").c_str());
        ASSERT_EQ(VadavDbCreate(kDatabase, "Items", nullptr, ACL_LEVEL_MANAGER), 0);
        ASSERT_EQ(NSFDbOpen(kDatabase, &db), 0);
        session = std::make_unique<LSXLsiSession>();
    }
    void TearDown() override {
        VadavFailAllocationAfter(0);
        VadavFailStoreWriteAfter(0);
        // What the test wrote into its notes: every rich-text item, and the attachments.
        if (!unsound_on_purpose) {
            for (NOTEHANDLE note : notes) EXPECT_SOUND_NOTE(note);
        }
        for (NOTEHANDLE note : notes) NSFNoteClose(note);
        notes.clear();
        session.reset();
        if (db) NSFDbClose(db);
    }

    std::unique_ptr<OrvekRTItem> NewItem() { return std::make_unique<OrvekRTItem>(session.get()); }

    // A new saved note with a form and a subject; the fixture closes it.
    NOTEHANDLE SavedNote(NOTEID* id = nullptr, UNIVERSALNOTEID* unid = nullptr) {
        NOTEHANDLE note = NULLHANDLE;
        EXPECT_EQ(NSFNoteCreate(db, &note), 0);
        NSFItemSetText(note, "Form", "Memo", MAXWORD);
        NSFItemSetText(note, "Subject", "A note", MAXWORD);
        EXPECT_EQ(NSFNoteUpdate(note, 0), 0);
        if (id) NSFNoteGetInfo(note, _NOTE_ID, id);
        if (unid) {
            ORIGINATORID oid{};
            NSFNoteGetInfo(note, _NOTE_OID, &oid);
            std::memcpy(unid, &oid, sizeof *unid);
        }
        notes.push_back(note);
        return note;
    }

    // The stored note of that id as it is on disk now (reopened).
    std::vector<Bytes> StoredValues(NOTEID id, const char* name) {
        NOTEHANDLE note = NULLHANDLE;
        if (NSFNoteOpen(db, id, 0, &note)) return {};
        std::vector<Bytes> values = ItemValues(note, name);
        NSFNoteClose(note);
        return values;
    }

    DWORD BlocksInUse() {
        DWORD named = 0;
        OrvekCheckAllocated(session.get(), nullptr, nullptr, &named, nullptr);
        return named;
    }

    TempDataDir data;
    LogCapture log;
    DBHANDLE db = NULLHANDLE;
    std::unique_ptr<LSXLsiSession> session;
    std::vector<NOTEHANDLE> notes;  // checked for soundness, then closed, when the test ends
    // A test that stores damaged records on purpose clears the check.
    bool unsound_on_purpose = false;
};

inline std::string Str(const Bytes& b, size_t from, size_t n) {
    return std::string(reinterpret_cast<const char*>(b.data()) + from, n);
}

}  // namespace tolvo::test

#endif
