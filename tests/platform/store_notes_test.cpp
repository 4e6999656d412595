// Store notes and databases: update, reopen by NoteID and UNID, deletion
// stubs, the failure hook, paths inside the data directory, two handles on
// one file, database information and special notes, response tables.
#include "store_fixture.h"

#include <vadav/idtable.h>

#include <filesystem>
#include <set>
#include <thread>

namespace tolvo::test {
namespace {

/* A stored note's Subject replaced and saved through the handle h. */
void Rewrite(DBHANDLE h, NOTEID id, const char* value) {
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(h, id, 0, &note), NOERROR);
    NSFItemSetText(note, "Subject", value, MAXWORD);
    EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NSFNoteClose(note);
}

/* A saved note's id and UNID, the note closed. */
std::pair<NOTEID, UNID> Closed(NOTEHANDLE note) {
    NOTEID id = 0;
    ORIGINATORID oid{};
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    NSFNoteClose(note);
    return {id, UNID{oid.File, oid.Note}};
}

using StoreNotes = StoreTest;

TEST_F(StoreNotes, UpdateReopenByIdAndUnidThenDeleteLeavesAStub) {
    NOTEHANDLE note;
    ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
    NOTEID id = 1;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    EXPECT_EQ(id, 0u);
    NSFItemSetText(note, "Subject", "first", MAXWORD);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    ORIGINATORID oid;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(id % 4, 0u);
    EXPECT_EQ(oid.Sequence, 1u);
    EXPECT_NE(oid.File.Innards[0] | oid.File.Innards[1], 0u);
    // A second save keeps the ids and counts the sequence up.
    NSFItemSetText(note, "Subject", "second", MAXWORD);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    ORIGINATORID oid2;
    NOTEID id2;
    NSFNoteGetInfo(note, _NOTE_OID, &oid2);
    NSFNoteGetInfo(note, _NOTE_ID, &id2);
    EXPECT_EQ(id2, id);
    EXPECT_EQ(oid2.Sequence, 2u);
    EXPECT_EQ(memcmp(&oid2, &oid, 16), 0);
    NSFNoteClose(note);

    UNID unid{oid.File, oid.Note};
    ASSERT_EQ(NSFNoteOpen(db, id, 0, &note), NOERROR);
    EXPECT_EQ(Text(note, "Subject"), "second");
    NSFNoteClose(note);
    ASSERT_EQ(NSFNoteOpenByUNID(db, &unid, 0, &note), NOERROR);
    EXPECT_EQ(Text(note, "Subject"), "second");
    WORD cls = 0;
    NSFNoteGetInfo(note, _NOTE_CLASS, &cls);
    EXPECT_EQ(cls, NOTE_CLASS_DOCUMENT);
    NSFNoteClose(note);
    NOTEID found = 0;
    ORIGINATORID info;
    EXPECT_EQ(NSFDbGetNoteInfoByUNID(db, &unid, &found, &info, nullptr, &cls), NOERROR);
    EXPECT_EQ(found, id);
    EXPECT_EQ(info.Sequence, 2u);

    ASSERT_EQ(NSFNoteDelete(db, id, 0), NOERROR);
    EXPECT_EQ(NSFDbGetNoteInfoByUNID(db, &unid, &found, nullptr, nullptr, nullptr), ERR_NOTE_DELETED);
    EXPECT_EQ(NSFDbGetNoteInfo(db, id, nullptr, nullptr, nullptr), ERR_NOTE_DELETED);
    EXPECT_EQ(NSFNoteOpen(db, id, 0, &note), ERR_NOTE_DELETED);
    EXPECT_EQ(NSFNoteOpenByUNID(db, &unid, 0, &note), ERR_NOTE_DELETED);
    EXPECT_EQ(NSFNoteDelete(db, id, 0), ERR_NOTE_DELETED);
    UNID absent{{{1, 2}}, {{3, 4}}};
    EXPECT_EQ(NSFDbGetNoteInfoByUNID(db, &absent, &found, nullptr, nullptr, nullptr), ERR_NOT_FOUND);
    EXPECT_EQ(NSFNoteOpen(db, 0x7FF0, 0, &note), ERR_NOT_FOUND);
}

// Opened with OPEN_RESPONSE_ID_TABLE a note holds the table of the notes
// whose "$REF" names it (deleted ones left out); otherwise it has none.
TEST_F(StoreNotes, ResponseTableOfANote) {
    auto save = [this](const UNID* parent) {
        NOTEHANDLE note = NULLHANDLE;
        EXPECT_EQ(NSFNoteCreate(db, &note), NOERROR);
        if (parent) {
            BYTE ref[2 + sizeof(UNID)] = {1, 0};
            memcpy(ref + 2, parent, sizeof *parent);
            EXPECT_EQ(NSFItemAppend(note, 0, "$REF", 4, TYPE_NOTEREF_LIST, ref, sizeof ref), NOERROR);
        }
        EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        NOTEID id = 0;
        NSFNoteGetInfo(note, _NOTE_ID, &id);
        NSFNoteClose(note);
        return id;
    };
    const NOTEID main = save(nullptr);
    ORIGINATORID oid{};
    ASSERT_EQ(NSFDbGetNoteInfo(db, main, &oid, nullptr, nullptr), NOERROR);
    const UNID unid{oid.File, oid.Note};
    const NOTEID first = save(&unid), second = save(&unid), gone = save(&unid);
    save(nullptr);
    ASSERT_EQ(NSFNoteDelete(db, gone, 0), NOERROR);

    for (DWORD flags : {0u, (DWORD)OPEN_RESPONSE_ID_TABLE}) {
        NOTEHANDLE note = NULLHANDLE;
        ASSERT_EQ(NSFNoteOpenExt(db, main, flags, &note), NOERROR);
        DHANDLE table = NULLHANDLE;
        NSFNoteGetInfo(note, _NOTE_RESPONSES, &table);
        std::set<NOTEID> ids;
        NOTEID id = 0;
        for (BOOL start = TRUE; table && IDScan(table, start, &id); start = FALSE) ids.insert(id);
        const std::set<NOTEID> expected = flags ? std::set<NOTEID>{first, second} : std::set<NOTEID>{};
        EXPECT_EQ(ids, expected) << flags;
        NSFNoteClose(note);
    }
}

TEST_F(StoreNotes, FailedUpdateLeavesTheStoredNoteWhole) {
    NOTEHANDLE note;
    ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
    for (const char* name : {"A", "B", "C", "D"}) NSFItemSetText(note, name, "old", MAXWORD);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NOTEID id;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    NSFNoteClose(note);

    // Fail each write of the update in turn (the note row, then each item).
    for (DWORD n = 1; n <= 6; ++n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(NSFNoteOpen(db, id, 0, &note), NOERROR);
        for (const char* name : {"A", "B", "C", "D"}) NSFItemSetText(note, name, "new", MAXWORD);
        NSFItemSetText(note, "E", "added", MAXWORD);
        NSFItemDelete(note, "B", 1);
        VadavFailStoreWriteAfter(n);
        STATUS st = NSFNoteUpdate(note, 0);
        VadavFailStoreWriteAfter(0);
        NOTEID after;
        NSFNoteGetInfo(note, _NOTE_ID, &after);
        EXPECT_EQ(after, id);
        NSFNoteClose(note);
        if (n <= 5) {  // one note row + four items
            EXPECT_EQ(st, ERR_FILE_IO);
            ASSERT_EQ(NSFNoteOpen(db, id, 0, &note), NOERROR);
            for (const char* name : {"A", "B", "C", "D"}) EXPECT_EQ(Text(note, name), "old") << name;
            EXPECT_EQ(Text(note, "E"), "");
            ORIGINATORID oid;
            NSFNoteGetInfo(note, _NOTE_OID, &oid);
            EXPECT_EQ(oid.Sequence, 1u);
            NSFNoteClose(note);
        } else {
            EXPECT_EQ(st, NOERROR);
        }
    }
    // A failed first save of a new note stores nothing and gives no NoteID.
    ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
    VadavFailStoreWriteAfter(1);
    EXPECT_EQ(NSFNoteUpdate(note, 0), ERR_FILE_IO);
    NOTEID none = 1;
    NSFNoteGetInfo(note, _NOTE_ID, &none);
    EXPECT_EQ(none, 0u);
    EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NSFNoteClose(note);
    // A failed delete leaves the note.
    VadavFailStoreWriteAfter(1);
    EXPECT_EQ(NSFNoteDelete(db, id, 0), ERR_FILE_IO);
    EXPECT_EQ(NSFNoteOpen(db, id, 0, &note), NOERROR);
    NSFNoteClose(note);
}

// Writes of a handle held in one transaction: kept back until the commit,
// dropped whole by a rollback or by closing the handle; a failed write inside
// fails alone; one transaction per handle at a time.
TEST_F(StoreNotes, TransactionsOfAHandle) {
    auto count = [] {
        DBHANDLE other = NULLHANDLE;  // another connection sees only what is committed
        EXPECT_EQ(NSFDbOpen("test.nsf", &other), NOERROR);
        int n = 0;
        for (NOTEID id = 256; id < 400; id += 4) {
            NOTEHANDLE note = NULLHANDLE;
            if (NSFNoteOpen(other, id, 0, &note) == NOERROR) {
                n++;
                NSFNoteClose(note);
            }
        }
        NSFDbClose(other);
        return n;
    };
    auto save = [](DBHANDLE h) {
        NOTEHANDLE note = NULLHANDLE;
        EXPECT_EQ(NSFNoteCreate(h, &note), NOERROR);
        NSFItemSetText(note, "Form", "Doc", MAXWORD);
        STATUS st = NSFNoteUpdate(note, 0);
        NSFNoteClose(note);
        return st;
    };
    const int before = count();
    ASSERT_EQ(NSFTransactionBegin(db, 0), NOERROR);
    EXPECT_EQ(NSFTransactionBegin(db, 0), ERR_BAD_PARAM);
    EXPECT_EQ(save(db), NOERROR);
    EXPECT_EQ(save(db), NOERROR);
    EXPECT_EQ(count(), before);
    ASSERT_EQ(NSFTransactionRollback(db), NOERROR);
    EXPECT_EQ(count(), before);

    ASSERT_EQ(NSFTransactionBegin(db, 0), NOERROR);
    EXPECT_EQ(save(db), NOERROR);
    VadavFailStoreWriteAfter(1);
    EXPECT_EQ(save(db), ERR_FILE_IO);  // this one alone
    EXPECT_EQ(save(db), NOERROR);
    ASSERT_EQ(NSFTransactionCommit(db, 0), NOERROR);
    EXPECT_EQ(count(), before + 2);
    EXPECT_EQ(NSFTransactionCommit(db, 0), ERR_BAD_PARAM);
    EXPECT_EQ(NSFTransactionRollback(db), NOERROR);  // none open: nothing to do

    // A handle closed in a transaction stores none of it.
    DBHANDLE h = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("test.nsf", &h), NOERROR);
    ASSERT_EQ(NSFTransactionBegin(h, 0), NOERROR);
    EXPECT_EQ(save(h), NOERROR);
    NSFDbClose(h);
    EXPECT_EQ(count(), before + 2);
    EXPECT_EQ(NSFTransactionBegin(h, 0), ERR_INVALID_HANDLE);
}

// Reads of a handle under one read hold see the file as the first of them
// found it; a write through the handle ends the hold and commits at once, as
// do a transaction begun on it and its close.
TEST_F(StoreNotes, ReadHoldSeesOneStateUntilAWrite) {
    const NOTEID a = SaveDoc(db, {{"Subject", "one"}, {"Body", "kept"}});
    auto subject = [](DBHANDLE h, NOTEID id) {
        NOTEHANDLE note = NULLHANDLE;
        if (NSFNoteOpen(h, id, 0, &note) != NOERROR) return std::string("(none)");
        std::string text = Text(note, "Subject") + "/" + Text(note, "Body");
        NSFNoteClose(note);
        return text;
    };
    const auto rewrite = Rewrite;
    DBHANDLE other = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("test.nsf", &other), NOERROR);

    ASSERT_EQ(VadavDbHoldReads(db, TRUE), NOERROR);
    EXPECT_EQ(VadavDbHoldReads(db, TRUE), NOERROR);  // held already: the same hold
    EXPECT_EQ(subject(db, a), "one/kept");
    rewrite(other, a, "two");
    EXPECT_EQ(subject(db, a), "one/kept");   // the held state
    EXPECT_EQ(subject(other, a), "two/kept");
    // A write through the held handle commits at once and ends the hold.
    const NOTEID b = SaveDoc(db, {{"Subject", "new"}});
    EXPECT_EQ(subject(other, b), "new/");
    EXPECT_EQ(subject(db, a), "two/kept");
    EXPECT_EQ(VadavDbHoldReads(db, FALSE), NOERROR);  // ended already: nothing to do

    // A transaction begun in a hold is the handle's own; a hold asked for in
    // it changes nothing.
    ASSERT_EQ(VadavDbHoldReads(db, TRUE), NOERROR);
    EXPECT_EQ(subject(db, a), "two/kept");
    ASSERT_EQ(NSFTransactionBegin(db, 0), NOERROR);
    EXPECT_EQ(VadavDbHoldReads(db, TRUE), NOERROR);
    rewrite(db, a, "three");
    EXPECT_EQ(VadavDbHoldReads(db, FALSE), NOERROR);
    EXPECT_EQ(subject(other, a), "two/kept");
    ASSERT_EQ(NSFTransactionCommit(db, 0), NOERROR);
    EXPECT_EQ(subject(other, a), "three/kept");
    EXPECT_EQ(NSFTransactionCommit(db, 0), ERR_BAD_PARAM);

    // A held handle closed: its connection goes back at rest.
    DBHANDLE h = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("test.nsf", &h), NOERROR);
    ASSERT_EQ(VadavDbHoldReads(h, TRUE), NOERROR);
    EXPECT_EQ(subject(h, a), "three/kept");
    NSFDbClose(h);
    EXPECT_EQ(VadavDbHoldReads(h, TRUE), ERR_INVALID_HANDLE);
    rewrite(other, a, "four");
    ASSERT_EQ(NSFDbOpen("test.nsf", &h), NOERROR);
    EXPECT_EQ(subject(h, a), "four/kept");
    NSFDbClose(h);
    NSFDbClose(other);
}

// Under a hold, the note the info call read is handed to the open that
// follows it, never to another note's open or to an open after a write.
TEST_F(StoreNotes, ReadHoldHandsTheInfoReadToItsOpen) {
    const NOTEID a = SaveDoc(db, {{"Subject", "a"}});
    const NOTEID b = SaveDoc(db, {{"Subject", "b"}});
    auto subject = [this](NOTEID id) {
        NOTEHANDLE note = NULLHANDLE;
        if (NSFNoteOpen(db, id, 0, &note) != NOERROR) return std::string("(none)");
        std::string text = Text(note, "Subject");
        NSFNoteClose(note);
        return text;
    };
    auto rewrite = [this](NOTEID id, const char* value) { Rewrite(db, id, value); };
    ASSERT_EQ(VadavDbHoldReads(db, TRUE), NOERROR);
    WORD cls = 0;
    ASSERT_EQ(NSFDbGetNoteInfo(db, a, nullptr, nullptr, &cls), NOERROR);
    EXPECT_EQ(cls & NOTE_CLASS_DOCUMENT, NOTE_CLASS_DOCUMENT);
    EXPECT_EQ(subject(b), "b");  // another note: read itself
    EXPECT_EQ(subject(a), "a");
    ASSERT_EQ(NSFDbGetNoteInfo(db, a, nullptr, nullptr, nullptr), NOERROR);
    rewrite(b, "b2");  // ends the hold
    ASSERT_EQ(VadavDbHoldReads(db, TRUE), NOERROR);
    ASSERT_EQ(NSFDbGetNoteInfo(db, b, nullptr, nullptr, nullptr), NOERROR);
    rewrite(b, "b3");  // the read-ahead of the ended hold is not the stored note
    EXPECT_EQ(subject(b), "b3");
    EXPECT_EQ(VadavDbHoldReads(db, FALSE), NOERROR);
    EXPECT_EQ(NSFDbGetNoteInfo(db, 0x7FFFFF00, nullptr, nullptr, nullptr), ERR_NOT_FOUND);

    // By UNID under a hold: the same answers as without one.
    ORIGINATORID oid{};
    ASSERT_EQ(NSFDbGetNoteInfo(db, a, &oid, nullptr, nullptr), NOERROR);
    const UNID unid{oid.File, oid.Note};
    const UNID absent{{{1, 2}}, {{3, 4}}};
    ASSERT_EQ(VadavDbHoldReads(db, TRUE), NOERROR);
    NOTEID found = 0;
    ORIGINATORID info{};
    EXPECT_EQ(NSFDbGetNoteInfoByUNID(db, &absent, &found, nullptr, nullptr, nullptr), ERR_NOT_FOUND);
    ASSERT_EQ(NSFDbGetNoteInfoByUNID(db, &unid, &found, &info, nullptr, &cls), NOERROR);
    EXPECT_EQ(found, a);
    EXPECT_EQ(memcmp(&info, &oid, sizeof oid), 0);
    EXPECT_EQ(subject(a), "a");
    ASSERT_EQ(NSFNoteDelete(db, a, 0), NOERROR);  // a write: ends the hold
    ASSERT_EQ(VadavDbHoldReads(db, TRUE), NOERROR);
    EXPECT_EQ(NSFDbGetNoteInfoByUNID(db, &unid, &found, nullptr, nullptr, nullptr), ERR_NOTE_DELETED);
    EXPECT_EQ(subject(a), "(none)");
    EXPECT_EQ(VadavDbHoldReads(db, FALSE), NOERROR);
}

// Notes asked for by UNID in the order they were made, under a hold: each
// answer is the note as the hold sees it, whether it came from a note read
// ahead or was read on its own: stubs, notes larger than one batch may
// hold, a change by another handle (not seen) and a write through the held
// handle (seen once the hold is taken again).
TEST_F(StoreNotes, ReadHoldWalkInNoteOrder) {
    constexpr int kNotes = 80;
    const std::string big(1500000, 'b');
    std::vector<NOTEID> ids;
    std::vector<UNID> unids;
    for (int i = 0; i < kNotes; ++i) {
        NOTEHANDLE note = NULLHANDLE;
        ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
        const std::string subject = "n" + std::to_string(i);
        NSFItemSetText(note, "Subject", subject.c_str(), MAXWORD);
        NSFItemSetText(note, "Body", "kept", MAXWORD);
        if (i >= 30 && i < 34) {  // more item bytes than one batch reads ahead
            ASSERT_EQ(NSFItemAppend(note, 0, "Big", 3, TYPE_TEXT, big.data(), static_cast<DWORD>(big.size())),
                      NOERROR);
        }
        ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        const auto [id, unid] = Closed(note);
        ids.push_back(id);
        unids.push_back(unid);
    }
    ASSERT_EQ(NSFNoteDelete(db, ids[20], 0), NOERROR);
    ASSERT_EQ(NSFNoteDelete(db, ids[21], 0), NOERROR);
    DBHANDLE other = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("test.nsf", &other), NOERROR);
    const auto rewrite = Rewrite;

    ASSERT_EQ(VadavDbHoldReads(db, TRUE), NOERROR);
    for (int i = 0; i < kNotes; ++i) {
        SCOPED_TRACE(i);
        if (i == 40) rewrite(other, ids[45], "changed");  // the hold keeps seeing "n45"
        if (i == 60) {
            rewrite(other, ids[70], "changed");
            SaveDoc(db, {{"Subject", "new"}});  // a write through the held handle ends the hold
            ASSERT_EQ(VadavDbHoldReads(db, TRUE), NOERROR);
        }
        NOTEID found = 0;
        const STATUS st = NSFDbGetNoteInfoByUNID(db, &unids[i], &found, nullptr, nullptr, nullptr);
        if (i == 20 || i == 21) {
            EXPECT_EQ(st, ERR_NOTE_DELETED);
            continue;
        }
        ASSERT_EQ(st, NOERROR);
        EXPECT_EQ(found, ids[i]);
        NOTEHANDLE note = NULLHANDLE;
        ASSERT_EQ(NSFNoteOpen(db, found, 0, &note), NOERROR);
        EXPECT_EQ(Text(note, "Subject"), i == 70 ? "changed" : "n" + std::to_string(i));
        EXPECT_EQ(Text(note, "Body"), "kept");
        BLOCKID item, value;
        WORD type = 0;
        DWORD length = 0;
        const bool hasBig = NSFItemInfo(note, "Big", 3, &item, &type, &value, &length) == NOERROR;
        EXPECT_EQ(hasBig, i >= 30 && i < 34);
        if (hasBig) {
            const auto bytes = ValueBytes(value, length);
            EXPECT_EQ(std::string(bytes.begin() + 2, bytes.end()), big);
        }
        NSFNoteClose(note);
    }
    EXPECT_EQ(VadavDbHoldReads(db, FALSE), NOERROR);
    NSFDbClose(other);
}

// A note read from the store gives back every value as saved, however its
// items' values are laid out in memory: many small ones past 64 KiB in all,
// large ones between them; read by note id, by UNID under a hold, and as
// kept; changed and saved again; closed without a handle left behind.
TEST_F(StoreNotes, ReadValuesWholeSmallAndLarge) {
    std::vector<std::pair<std::string, std::string>> values;
    for (int i = 0; i < 60; ++i) {
        const size_t size = i % 20 == 7 ? 40000 : i % 3 == 0 ? 0 : 1500 + i * 37;
        std::string v(size, '\0');
        for (size_t k = 0; k < size; ++k) v[k] = static_cast<char>('a' + (k * 7 + static_cast<size_t>(i)) % 26);
        values.push_back({"Item" + std::to_string(i), v});
    }
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
    for (auto& [name, v] : values)
        ASSERT_EQ(NSFItemAppend(note, ITEM_SUMMARY, name.c_str(), static_cast<WORD>(name.size()), TYPE_TEXT, v.data(),
                                static_cast<DWORD>(v.size())),
                  NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    const auto [id, unid] = Closed(note);
    const DWORD handles = VadavLiveHandleCount();

    auto check = [&values](NOTEHANDLE n) {
        size_t scanned = 0;
        auto scan = [](WORD, WORD, char* name, WORD nameLength, void* value, DWORD length, void* context) -> STATUS {
            auto* seen = static_cast<std::vector<std::pair<std::string, std::string>>*>(context);
            seen->push_back({std::string(name, nameLength),
                             std::string(static_cast<const char*>(value) + 2, static_cast<const char*>(value) + length)});
            return NOERROR;
        };
        std::vector<std::pair<std::string, std::string>> seen;
        EXPECT_EQ(NSFItemScan(n, scan, &seen), NOERROR);
        EXPECT_EQ(seen, values);
        for (auto& [name, v] : values) {
            SCOPED_TRACE(name);
            BLOCKID item, value;
            WORD type = 0;
            DWORD length = 0;
            ASSERT_EQ(NSFItemInfo(n, name.c_str(), static_cast<WORD>(name.size()), &item, &type, &value, &length),
                      NOERROR);
            EXPECT_EQ(type, TYPE_TEXT);
            const auto bytes = ValueBytes(value, length);
            EXPECT_EQ(std::string(bytes.begin() + 2, bytes.end()), v);
            ++scanned;
        }
        EXPECT_EQ(scanned, values.size());
    };
    for (int round = 0; round < 3; ++round) {  // by id (read, then kept), then by UNID under a hold
        SCOPED_TRACE(round);
        if (round == 2) {
            ASSERT_EQ(VadavDbHoldReads(db, TRUE), NOERROR);
            NOTEID found = 0;
            ASSERT_EQ(NSFDbGetNoteInfoByUNID(db, &unid, &found, nullptr, nullptr, nullptr), NOERROR);
        }
        ASSERT_EQ(NSFNoteOpen(db, id, 0, &note), NOERROR);
        check(note);
        NSFNoteClose(note);
        EXPECT_EQ(VadavLiveHandleCount(), handles);
    }
    EXPECT_EQ(VadavDbHoldReads(db, FALSE), NOERROR);
    // Changed and saved again: the rewritten value and the others as they were.
    ASSERT_EQ(NSFNoteOpen(db, id, 0, &note), NOERROR);
    values[1].second = "changed";
    ASSERT_EQ(NSFItemSetText(note, "Item1", "changed", MAXWORD), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NSFNoteClose(note);
    ASSERT_EQ(NSFNoteOpen(db, id, 0, &note), NOERROR);
    check(note);
    NSFNoteClose(note);
    EXPECT_EQ(VadavLiveHandleCount(), handles);
}

// Notes read or made one after another take over the lists of notes let go:
// each shows its own items only, however many the one before had, whether
// read by note id or ahead under a hold, or made and filled afresh, and a
// note rewritten between two reads shows its new items.
TEST_F(StoreNotes, NotesReadInTurnShowTheirOwnItemsOnly) {
    using Items = std::vector<std::pair<std::string, std::string>>;
    std::vector<Items> shapes = {
        {{"A", "1"}, {"B", "2"}, {"C", "3"}, {"D", "4"}, {"E", "5"}, {"F", "6"}, {"G", "7"}},
        {{"Only", "x"}},
        {{"B", "b"}, {"A", "a"}},
        {{"Large", std::string(20000, 'z')}, {"Y", "y"}},  // a value in a block of its own
        {{"A", "again"}},
    };
    std::vector<NOTEID> ids;
    std::vector<UNID> unids;
    for (Items& shape : shapes) {
        ids.push_back(SaveDoc(db, shape));
        shape.insert(shape.begin(), {"Form", "Doc"});  // SaveDoc's
        ORIGINATORID oid{};
        ASSERT_EQ(NSFDbGetNoteInfo(db, ids.back(), &oid, nullptr, nullptr), NOERROR);
        unids.push_back(UNID{oid.File, oid.Note});
    }
    auto scanned = [](NOTEHANDLE note) {
        auto add = [](WORD, WORD, char* name, WORD nameLength, void* value, DWORD length, void* context) -> STATUS {
            static_cast<Items*>(context)->push_back(
                {std::string(name, nameLength),
                 std::string(static_cast<const char*>(value) + 2, static_cast<const char*>(value) + length)});
            return NOERROR;
        };
        Items seen;
        EXPECT_EQ(NSFItemScan(note, add, &seen), NOERROR);
        return seen;
    };
    DBHANDLE other = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("test.nsf", &other), NOERROR);
    const DWORD handles = VadavLiveHandleCount();
    for (int round = 0; round < 4; ++round) {  // by id twice (read, then kept), by UNID under a hold twice
        SCOPED_TRACE(round);
        const bool held = round >= 2;
        if (held) {
            ASSERT_EQ(VadavDbHoldReads(db, TRUE), NOERROR);
        }
        for (size_t i = 0; i < shapes.size(); ++i) {
            SCOPED_TRACE(i);
            NOTEID id = ids[i];
            if (held) {
                ASSERT_EQ(NSFDbGetNoteInfoByUNID(db, &unids[i], &id, nullptr, nullptr, nullptr), NOERROR);
            }
            NOTEHANDLE note = NULLHANDLE;
            ASSERT_EQ(NSFNoteOpen(db, id, 0, &note), NOERROR);
            EXPECT_EQ(scanned(note), shapes[i]);
            NSFNoteClose(note);
        }
        if (held) {
            EXPECT_EQ(VadavDbHoldReads(db, FALSE), NOERROR);
        }
        // Rewritten between two rounds through another handle: one item fewer.
        NOTEHANDLE note = NULLHANDLE;
        ASSERT_EQ(NSFNoteOpen(other, ids[0], 0, &note), NOERROR);
        const std::string dropped = shapes[0].back().first;
        ASSERT_EQ(NSFItemDelete(note, dropped.c_str(), static_cast<WORD>(dropped.size())), NOERROR);
        ASSERT_EQ(NSFItemSetText(note, "A", "changed", MAXWORD), NOERROR);
        ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        NSFNoteClose(note);
        shapes[0].pop_back();
        shapes[0][1].second = "changed";
        EXPECT_EQ(VadavLiveHandleCount(), handles);
    }
    // Made in turn, each after one read: the made note holds what was
    // appended to it, before and after its save.
    for (size_t i = 0; i < shapes.size(); ++i) {
        SCOPED_TRACE(i);
        const Items& shape = shapes[(i + 2) % shapes.size()];
        NOTEHANDLE note = NULLHANDLE;
        ASSERT_EQ(NSFNoteOpen(db, ids[i], 0, &note), NOERROR);
        NSFNoteClose(note);
        ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
        for (const auto& [name, text] : shape)
            ASSERT_EQ(NSFItemSetText(note, name.c_str(), text.c_str(), MAXWORD), NOERROR);
        EXPECT_EQ(scanned(note), shape);
        ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        NOTEID made = 0;
        NSFNoteGetInfo(note, _NOTE_ID, &made);
        NSFNoteClose(note);
        ASSERT_EQ(NSFNoteOpen(db, made, 0, &note), NOERROR);
        EXPECT_EQ(scanned(note), shape);
        NSFNoteClose(note);
    }
    EXPECT_EQ(VadavLiveHandleCount(), handles);
    NSFDbClose(other);
}

TEST_F(StoreNotes, PathsStayInsideTheDataDirectory) {
    DBHANDLE h = NULLHANDLE;
    struct Case {
        const char* path;
        STATUS status;
    } cases[] = {
        {"../test.nsf", ERR_BAD_PATH},
        {"sub/../../test.nsf", ERR_BAD_PATH},
        {"..\\test.nsf", ERR_BAD_PATH},
        {"/etc/passwd", ERR_BAD_PATH},
        {"C:\\notes\\data\\test.nsf", ERR_BAD_PATH},
        {"missing.nsf", ERR_NOT_FOUND},
        {"test.nsf", NOERROR},
        {"./test.nsf", NOERROR},
        {"Server/Org!!test.nsf", NOERROR},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(NSFDbOpen(c.path, &h), c.status);
        if (h) {
            char canonical[MAXPATH];
            NSFDbPathGet(h, canonical, nullptr);
            EXPECT_STREQ(canonical, "test.nsf");
            NSFDbClose(h);
            h = NULLHANDLE;
        }
    }
    EXPECT_EQ(VadavDbCreate("../out.nsf", "x", nullptr, 0), ERR_BAD_PATH);
    EXPECT_EQ(VadavDbCreate("/tmp/out.nsf", "x", nullptr, 0), ERR_BAD_PATH);
    EXPECT_EQ(VadavDbCreate("test.nsf", "x", nullptr, 0), ERR_ENTRY_EXISTS);
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/../out.nsf"));
    // A link inside the data directory that leads out of it is refused too.
    std::filesystem::create_directory_symlink("/tmp", dir.file("escape"));
    EXPECT_EQ(NSFDbOpen("escape/x.nsf", &h), ERR_BAD_PATH);
    EXPECT_EQ(VadavDbCreate("escape/x.nsf", "x", nullptr, 0), ERR_BAD_PATH);
    // A file that is not a database is none.
    dir.writeFile("plain.nsf", "not a database");
    EXPECT_EQ(NSFDbOpen("plain.nsf", &h), ERR_NOT_FOUND);
}

TEST_F(StoreNotes, TwoHandlesSeeEachOthersCommittedNotes) {
    DBHANDLE second;
    ASSERT_EQ(NSFDbOpen("test.nsf", &second), NOERROR);
    NOTEID id = SaveDoc(db, {{"Subject", "from one"}});
    NOTEHANDLE note;
    ASSERT_EQ(NSFNoteOpen(second, id, 0, &note), NOERROR);
    EXPECT_EQ(Text(note, "Subject"), "from one");
    NSFItemSetText(note, "Subject", "from two", MAXWORD);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NSFNoteClose(note);
    ASSERT_EQ(NSFNoteOpen(db, id, 0, &note), NOERROR);
    EXPECT_EQ(Text(note, "Subject"), "from two");
    NSFNoteClose(note);
    // A note outlives the close of its database handle.
    ASSERT_EQ(NSFNoteOpen(second, id, 0, &note), NOERROR);
    NSFDbClose(second);
    NSFItemSetText(note, "Subject", "after close", MAXWORD);
    EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NSFNoteClose(note);
    EXPECT_EQ(NSFDbClose(second), ERR_INVALID_HANDLE);
}

TEST_F(StoreNotes, InformationReplicaAndSpecialNotes) {
    char info[NSF_INFO_SIZE], title[NSF_INFO_SIZE];
    ASSERT_EQ(NSFDbInfoGet(db, info), NOERROR);
    NSFDbInfoParse(info, INFOPARSE_TITLE, title, sizeof title);
    EXPECT_STREQ(title, "Test Base");
    NSFDbInfoModify(info, INFOPARSE_CATEGORIES, "Cat");
    ASSERT_EQ(NSFDbInfoSet(db, info), NOERROR);
    ASSERT_EQ(NSFDbInfoGet(db, info), NOERROR);
    NSFDbInfoParse(info, INFOPARSE_CATEGORIES, title, sizeof title);
    EXPECT_STREQ(title, "Cat");
    NSFDbInfoParse(info, INFOPARSE_TITLE, title, 5);
    EXPECT_STREQ(title, "Test");

    WORD mode = 0;
    EXPECT_EQ(NSFDbModeGet(db, &mode), NOERROR);
    EXPECT_EQ(mode & DB_LOADED, DB_LOADED);

    DBID replica{{0x11223344, 0x55667788}};
    ASSERT_EQ(VadavDbCreate("sub/replica.nsf", "R", &replica, 0), NOERROR);
    DBHANDLE r, directory;
    ASSERT_EQ(NSFDbOpen("sub/replica.nsf", &r), NOERROR);
    DBREPLICAINFO ri;
    DBID id;
    EXPECT_EQ(NSFDbReplicaInfoGet(r, &ri), NOERROR);
    EXPECT_EQ(NSFDbIDGet(r, &id), NOERROR);
    EXPECT_EQ(memcmp(&ri.ID, &replica, sizeof replica), 0);
    EXPECT_EQ(memcmp(&id, &replica, sizeof replica), 0);
    NSFDbClose(r);
    ASSERT_EQ(NSFDbOpen(dir.path().c_str(), &directory), NOERROR);
    EXPECT_EQ(NSFDbModeGet(directory, &mode), NOERROR);
    EXPECT_EQ(mode & DB_LOADED, 0);
    char path[MAXPATH];
    EXPECT_EQ(NSFDbLocateByReplicaID(directory, &replica, path, sizeof path), NOERROR);
    EXPECT_STREQ(path, "sub/replica.nsf");
    DBID other{{1, 2}};
    EXPECT_EQ(NSFDbLocateByReplicaID(directory, &other, path, sizeof path), ERR_NOT_FOUND);
    NSFDbClose(directory);

    // Icon note exists from creation; the default form once one is marked.
    NOTEID icon = 0, form = 0;
    EXPECT_EQ(NSFDbGetSpecialNoteID(db, SPECIAL_ID_NOTE | NOTE_CLASS_ICON, &icon), NOERROR);
    EXPECT_NE(icon, 0u);
    EXPECT_EQ(NSFDbGetSpecialNoteID(db, SPECIAL_ID_NOTE | NOTE_CLASS_FORM, &form), ERR_NOT_FOUND);
    NOTEHANDLE note;
    ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
    WORD cls = NOTE_CLASS_FORM | NOTE_CLASS_DEFAULT;
    NSFNoteSetInfo(note, _NOTE_CLASS, &cls);
    NSFItemSetText(note, "$TITLE", "Memo|memo", MAXWORD);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NOTEID saved;
    NSFNoteGetInfo(note, _NOTE_ID, &saved);
    NSFNoteClose(note);
    EXPECT_EQ(NSFDbGetSpecialNoteID(db, 0x8004, &form), NOERROR);
    EXPECT_EQ(form, saved);
}

TEST_F(StoreNotes, CopyWithNewOidSavesAsANewNote) {
    NOTEID id = SaveDoc(db, {{"Subject", "original"}});
    NOTEHANDLE note, copy;
    ASSERT_EQ(NSFNoteOpen(db, id, 0, &note), NOERROR);
    ASSERT_EQ(NSFNoteCopy(note, &copy), NOERROR);
    ORIGINATORID oid;
    ASSERT_EQ(NSFDbGenerateOID(db, &oid), NOERROR);
    NSFNoteSetInfo(copy, _NOTE_OID, &oid);
    NOTEID zero = 0;
    NSFNoteSetInfo(copy, _NOTE_ID, &zero);
    NSFItemSetText(copy, "Subject", "copy", MAXWORD);
    ASSERT_EQ(NSFNoteUpdate(copy, 0), NOERROR);
    NOTEID copyId;
    NSFNoteGetInfo(copy, _NOTE_ID, &copyId);
    EXPECT_NE(copyId, id);
    EXPECT_EQ(Text(note, "Subject"), "original");
    NSFNoteClose(copy);
    NSFNoteClose(note);
    ASSERT_EQ(NSFNoteOpen(db, id, 0, &note), NOERROR);
    EXPECT_EQ(Text(note, "Subject"), "original");
    NSFNoteClose(note);
    UNID unid{oid.File, oid.Note};
    NOTEID byUnid;
    EXPECT_EQ(NSFDbGetNoteInfoByUNID(db, &unid, &byUnid, nullptr, nullptr, nullptr), NOERROR);
    EXPECT_EQ(byUnid, copyId);
}

TEST_F(StoreNotes, ProfileDeleteAndSignatures) {
    char key[64];
    snprintf(key, sizeof key, "$profile_%03d%s_%s", 5, "prefs", "joe");
    NOTEID id = SaveDoc(db, {{"$Name", key}});
    EXPECT_EQ(NSFProfileDelete(db, "Prefs", 5, "Joe", 3), NOERROR);
    EXPECT_EQ(NSFDbGetNoteInfo(db, id, nullptr, nullptr, nullptr), ERR_NOTE_DELETED);
    EXPECT_EQ(NSFProfileDelete(db, "Prefs", 5, "Joe", 3), ERR_NOT_FOUND);

    NOTEHANDLE note;
    ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
    BOOL isSigned = TRUE, isSealed = TRUE;
    EXPECT_EQ(NSFNoteSign(note), NOERROR);
    EXPECT_FALSE(NSFNoteIsSignedOrSealed(note, &isSigned, &isSealed));
    EXPECT_FALSE(isSealed);
    ENCRYPTION_KEY k;
    memset(&k, 0xAA, sizeof k);
    EXPECT_EQ(NSFNoteDecrypt(note, 0, &k), NOERROR);
    EXPECT_EQ(k.Data[0], 0);
    EXPECT_EQ(NSFNoteUnsign(note), NOERROR);
    NSFNoteClose(note);
}

TEST_F(StoreNotes, FailedAllocationsGiveAStatusAndLeakNothing) {
    NOTEID id = SaveDoc(db, {{"A", "1"}, {"B", "2"}, {"C", "3"}});
    DWORD before = VadavLiveHandleCount();
    bool sawFailure = false;
    for (DWORD n = 1; n <= 12; ++n) {
        SCOPED_TRACE(n);
        VadavFailAllocationAfter(n);
        NOTEHANDLE note = NULLHANDLE;
        STATUS st = NSFNoteOpen(db, id, 0, &note);
        if (!st) {
            st = NSFItemSetText(note, "D", "4", MAXWORD);
            if (!st) st = NSFNoteUpdate(note, 0);
            NSFNoteClose(note);
        } else {
            EXPECT_EQ(note, NULLHANDLE);
        }
        VadavFailAllocationAfter(0);
        EXPECT_TRUE(st == NOERROR || st == ERR_MEMORY) << st;
        sawFailure |= st == ERR_MEMORY;
        EXPECT_EQ(VadavLiveHandleCount(), before);
    }
    EXPECT_TRUE(sawFailure);
    NOTEHANDLE note;
    ASSERT_EQ(NSFNoteOpen(db, id, 0, &note), NOERROR);
    EXPECT_EQ(Text(note, "A"), "1");
    EXPECT_EQ(Text(note, "C"), "3");
    NSFNoteClose(note);
}

TEST_F(StoreNotes, ThreadsWriteThroughTheirOwnHandles) {
    constexpr int kThreads = 4, kNotes = 15;
    std::vector<std::vector<NOTEID>> ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            DBHANDLE h;
            if (NSFDbOpen("test.nsf", &h) != NOERROR) return;
            for (int i = 0; i < kNotes; ++i) {
                NOTEHANDLE note;
                if (NSFNoteCreate(h, &note) != NOERROR) continue;
                std::string subject = std::to_string(t) + "/" + std::to_string(i);
                NSFItemSetText(note, "Subject", subject.c_str(), MAXWORD);
                if (NSFNoteUpdate(note, 0) == NOERROR) {
                    NOTEID id;
                    NSFNoteGetInfo(note, _NOTE_ID, &id);
                    ids[t].push_back(id);
                }
                NSFNoteClose(note);
            }
            NSFDbClose(h);
        });
    for (auto& th : threads) th.join();
    std::set<NOTEID> all;
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(ids[t].size(), static_cast<size_t>(kNotes));
        for (int i = 0; i < kNotes; ++i) {
            all.insert(ids[t][i]);
            NOTEHANDLE note;
            ASSERT_EQ(NSFNoteOpen(db, ids[t][i], 0, &note), NOERROR);
            EXPECT_EQ(Text(note, "Subject"), std::to_string(t) + "/" + std::to_string(i));
            NSFNoteClose(note);
        }
    }
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kNotes));
}

}  // namespace
}  // namespace tolvo::test
