// Fixture of the record storage tests: a temporary data directory with one
// database and note, a log capture, a session, and a rich-text item named
// "Body" that borrows the fixture's note (its record form conversion is the
// one under test).
#ifndef TOLVO_TESTS_RECORDS_FIXTURE_H
#define TOLVO_TESTS_RECORDS_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <vadav/database.h>
#include <vadav/env.h>
#include <vadav/item.h>
#include <vadav/memory.h>
#include <vadav/note.h>

#include "fixture_richtext.h"
#include "item/rtitem.h"
#include "records/records.h"
#include "rich_text_soundness.h"
#include "session/session.h"
#include "temp_data.h"

namespace tolvo::test {

// A word-form record (canonical header) of the given total length, filled
// with a byte.
inline Bytes WordRecord(WORD signature, DWORD length, uint8_t fill = 'x') {
    Bytes r(length, fill);
    r[0] = (uint8_t)signature;
    r[1] = (uint8_t)(signature >> 8);
    r[2] = (uint8_t)length;
    r[3] = (uint8_t)(length >> 8);
    return r;
}

// A composite item value: the type word, then the records, each padded to an
// even length. Filled in place: GCC 12 warns falsely on the inlined insert.
inline Bytes Composite(std::initializer_list<Bytes> records) {
    Bytes value = {0x01, 0x00};
    for (const Bytes& r : records) {
        size_t at = value.size();
        value.resize(at + r.size() + (r.size() & 1), 0);
        std::copy(r.begin(), r.end(), value.begin() + at);
    }
    return value;
}

// A rich-text item of the session named `name`, borrowing whatever note it is
// given (the test closes its notes itself).
std::unique_ptr<OrvekRTItem> MakeTestItem(LSXLsiSession* session, const char* name);

class RecordsTest : public ::testing::Test {
protected:
    void SetUp() override {
        session = std::make_unique<LSXLsiSession>();
        item = MakeTestItem(session.get(), "Body");
    }

    void TearDown() override {
        VadavFailAllocationAfter(0);
        ExpectWrittenSound();
        if (context) DeleteBodyContext(session.get(), context);
        context = nullptr;
        item.reset();
        if (note) NSFNoteClose(note);
        if (db) NSFDbClose(db);
        session.reset();
    }

    // A database and an empty note for the item view.
    NOTEHANDLE OpenNote() {
        EXPECT_EQ(VadavDbCreate("records.nsf", "Records", nullptr, 6), 0);
        EXPECT_EQ(NSFDbOpen("records.nsf", &db), 0);
        EXPECT_EQ(NSFNoteCreate(db, &note), 0);
        item->note_handle = note;
        Checked(&note);
        return note;
    }

    // A note (the variable that holds it) whose rich text is checked for
    // soundness when the test ends.
    void Checked(NOTEHANDLE* written) { written_notes.push_back(written); }

    // What the test wrote: every rich-text item of its notes, and their
    // attachments. A fixture that closes notes of its own calls it first.
    void ExpectWrittenSound() {
        if (!unsound_on_purpose)
            for (NOTEHANDLE* written : written_notes)
                if (*written) {
                    EXPECT_SOUND_NOTE(*written);
                }
        written_notes.clear();
        unsound_on_purpose = false;
    }

    // Saves a chain into its note's item and checks what was written at once.
    STATUS Save(body_context* chain) {
        const STATUS status = SaveBodyItems(chain, item.get());
        if (!status && chain && chain->note_handle && chain->item_name && !unsound_on_purpose &&
            !ItemValues(chain->note_handle, chain->item_name).empty()) {
            EXPECT_SOUND_NOTE(chain->note_handle);
        }
        return status;
    }

    void AppendValue(const char* name, const Bytes& value, WORD flags = 0) {
        ASSERT_GE(value.size(), 2u);
        WORD type = Word(value.data());
        ASSERT_EQ(NSFItemAppend(note, flags, name, (WORD)std::strlen(name), type, value.data() + 2,
                                value.size() - 2),
                  0);
    }

    // Every value of the items of that name, type word first.
    std::vector<Bytes> Values(const char* name) { return ItemValues(note, name); }

    // Loads values handed in directly.
    STATUS LoadValues(const std::vector<Bytes>& values, DWORD text_payloads = 0, DWORD entity = 0,
                      DWORD strip = 0) {
        std::vector<body_value> parts;
        for (const Bytes& v : values)
            parts.push_back({reinterpret_cast<const char*>(v.data()), (DWORD)v.size()});
        if (!context) context = NewBodyContext(session.get());
        context->item_name = "Body";
        return StoreBodyRecordsFromValues(item.get(), strip, text_payloads, entity, parts.data(),
                                          (WORD)parts.size(), context);
    }

    std::vector<record_storage*> Nodes() const {
        std::vector<record_storage*> nodes;
        for (record_storage* n = context ? context->first_node : nullptr; n; n = n->next) nodes.push_back(n);
        return nodes;
    }

    static Bytes Data(const record_storage* node) {
        return Bytes(node->data, node->data + node->record_length);
    }

    DWORD BlocksInUse() {
        DWORD named = 0;
        OrvekCheckAllocated(session.get(), nullptr, nullptr, &named, nullptr);
        return named;
    }

    TempDataDir data;
    LogCapture log;
    std::unique_ptr<LSXLsiSession> session;
    std::unique_ptr<OrvekRTItem> item;
    body_context* context = nullptr;
    DBHANDLE db = 0;
    NOTEHANDLE note = 0;
    // Notes checked at the end. A test whose note is unsound on purpose
    // clears the check: damaged records stored to see them loaded, reported
    // or repaired; files attached for the attachment scans and removals, or
    // named only by records the test leaves in an unsaved output chain.
    std::vector<NOTEHANDLE*> written_notes;
    bool unsound_on_purpose = false;
};

}  // namespace tolvo::test

#endif
