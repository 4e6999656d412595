// Views over a store database: selection, sorted and categorised columns,
// responses under their parents, summary values, finding by key, the
// design collection, and reading in portions.
#include <vadav/database.h>
#include <vadav/formula.h>
#include <vadav/idtable.h>
#include <vadav/item.h>
#include <vadav/memory.h>
#include <vadav/names.h>
#include <vadav/note.h>
#include <vadav/view.h>

#include "temp_data.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Gives each test a fresh database, views.nsf, opened through a plain NSFDbOpen handle, with
// helpers that fill it and read it back. A test usually saves documents with AddDoc, makes a view
// with CreateSampleView or its own columns, opens that view as a collection and compares its rows
// with ReadAll or with buffers it unpacks itself. The tests close their collections themselves;
// the fixture closes only the database.
class ViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // ReopenedViewShowsEveryChange later opens this database under user names for which no
        // access entry is added, so it counts on the Manager level given here.
        ASSERT_EQ(VadavDbCreate("views.nsf", "Views", nullptr, ACL_LEVEL_MANAGER), 0);
        ASSERT_EQ(NSFDbOpen("views.nsf", &db_), 0);
    }
    void TearDown() override {
        // SetUp may have stopped before the open succeeded, which leaves the handle null.
        if (db_) NSFDbClose(db_);
    }

    /* Saves a document; parent (a UNID) makes it a response. */
    NOTEID AddDoc(const char* form, const char* category, const char* subject, double amount,
                  const UNID* parent = nullptr, UNID* retUnid = nullptr) {
        NOTEHANDLE note = NULLHANDLE;
        EXPECT_EQ(NSFNoteCreate(db_, &note), 0);
        NSFItemSetText(note, "Form", form, (WORD)std::strlen(form));
        // A null category leaves the item out altogether, as the replies and the flat view's
        // documents need; an empty string would store an empty item instead.
        if (category) NSFItemSetText(note, "Category", category, (WORD)std::strlen(category));
        NSFItemSetText(note, "Subject", subject, (WORD)std::strlen(subject));
        NSFItemSetNumber(note, "Amount", &amount);
        if (parent) {
            // The item value is a list: a little-endian count word of 1, then the parent's UNID.
            // The copy below therefore starts at byte 2.
            BYTE ref[2 + sizeof(UNID)] = {1, 0};
            std::memcpy(ref + 2, parent, sizeof(UNID));
            EXPECT_EQ(NSFItemAppend(note, ITEM_SUMMARY, "$REF", 4, TYPE_NOTEREF_LIST, ref, sizeof ref), 0);
        }
        EXPECT_EQ(NSFNoteUpdate(note, 0), 0);
        // The id is asked for after the update, once the note has been stored, and before the
        // close ends the use of its handle.
        NOTEID id = 0;
        NSFNoteGetInfo(note, _NOTE_ID, &id);
        if (retUnid) {
            // The originator id carries the UNID in its File and Note parts. Copying those two
            // gives what a reply passes as its parent.
            ORIGINATORID oid;
            NSFNoteGetInfo(note, _NOTE_OID, &oid);
            retUnid->File = oid.File;
            retUnid->Note = oid.Note;
        }
        NSFNoteClose(note);
        return id;
    }

    // Builds the view that several tests share: categorised by Category, then sorted by Subject,
    // with a computed column that takes no part in the sorting. Column formulas left null show the
    // item named in the column. Replies have another Form, so only the @IsResponseDoc half of the
    // selection brings them in; a document with Form "Other" and no parent is left out.
    NOTEID CreateSampleView() {
        VADAV_VIEW_COLUMN cols[] = {
            {"Category", "Category", nullptr, VCF1_M_Sort | VCF1_M_SortCategorize, 10},
            {"Subject", "Subject", nullptr, VCF1_M_Sort, 20},
            {"Double", "Double", "Amount * 2", 0, 8},
        };
        NOTEID id = 0;
        EXPECT_EQ(VadavCreateView(db_, "By Category|bycat", "SELECT Form = \"Doc\" | @IsResponseDoc", cols, 3,
                                  0, "", &id),
                  0);
        return id;
    }

    // One row as ReadAll unpacks it. The indent is the depth among responses, not among
    // categories: a document directly under a category still has 0.
    struct Row {
        NOTEID id;
        WORD indent;
    };
    // Reads the view from its first row in one call and returns the rows in view order. The signal
    // flags are not looked at, so use it only on views small enough to fit one buffer;
    // FlatViewAndReadingInPortions shows the loop for larger ones.
    std::vector<Row> ReadAll(HCOLLECTION c) {
        COLLECTIONPOSITION pos{};
        // Level 0 with a first tumbler of 1 is the position "1", the first top-level row.
        // Navigating to the current entry with a skip of 0 includes that row in the result.
        pos.Tumbler[0] = 1;
        DHANDLE buf = NULLHANDLE;
        DWORD n = 0;
        WORD signal = 0;
        EXPECT_EQ(
            NIFReadEntries(c, &pos, NAVIGATE_CURRENT, 0, NAVIGATE_NEXT, 0xFFFFFFFF,
                           READ_MASK_NOTEID | READ_MASK_INDENTLEVELS, &buf, nullptr, nullptr, &n, &signal),
            0);
        std::vector<Row> rows;
        // With no buffer there is nothing to lock or free, and the view counts as empty.
        if (!buf) return rows;
        const BYTE* p = static_cast<const BYTE*>(OSLockObject(buf));
        for (DWORD i = 0; i < n; ++i) {
            Row r;
            // Entries are packed, 4 bytes of note id and 2 of indent, so the second starts at byte
            // 6, where a 4-byte value is not aligned. Hence the copies rather than a cast to a
            // struct.
            std::memcpy(&r.id, p + 6 * i, 4);
            std::memcpy(&r.indent, p + 6 * i + 4, 2);
            rows.push_back(r);
        }
        OSUnlockObject(buf);
        OSMemFree(buf);
        return rows;
    }

    tolvo::test::TempDataDir dir_;
    // TearDown closes this handle before the members are destroyed, so the database is no longer
    // open through it when dir_ goes.
    DBHANDLE db_ = NULLHANDLE;
};

// Follows one small view through reading, summary values, descendants, searching by name and by
// key, and closing. The saving order differs from the view order, and upper and lower case are
// mixed, so the rows come out right only if the view sorts, and does so without regard to case.
TEST_F(ViewTest, CategoriesSortingResponsesAndIndentation) {
    NOTEID a = AddDoc("Doc", "Beta", "apple", 1);
    NOTEID b = AddDoc("Doc", "alpha", "Zebra", 2);
    UNID cUnid, r1Unid;
    NOTEID c = AddDoc("Doc", "alpha", "mango", 3, nullptr, &cUnid);
    NOTEID r1 = AddDoc("Reply", nullptr, "re: mango", 0, &cUnid, &r1Unid);
    NOTEID r2 = AddDoc("Reply", nullptr, "re: re", 0, &r1Unid);
    AddDoc("Other", "alpha", "not selected", 9);
    NOTEID e = AddDoc("Doc", "Beta", "banana", 5);
    NOTEID viewId = CreateSampleView();

    HCOLLECTION coll = 0;
    UNID viewUnid{};
    ASSERT_EQ(NIFOpenCollection(db_, db_, viewId, 0, NULLHANDLE, &coll, nullptr, &viewUnid, nullptr, nullptr),
              0);
    std::vector<Row> rows = ReadAll(coll);
    const NOTEID cat = NOTEID_CATEGORY;
    // "alpha" comes before "Beta" and "mango" before "Zebra", which a plain byte comparison would
    // reverse. The reply to the reply sits two levels in, directly after its parent, and the
    // "Other" document is missing, which makes eight rows.
    std::vector<std::pair<NOTEID, WORD>> expected = {{cat, 0}, {c, 0},   {r1, 1}, {r2, 2},
                                                     {b, 0},   {cat, 0}, {a, 0},  {e, 0}};
    ASSERT_EQ(rows.size(), expected.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].id, expected[i].first) << i;
        EXPECT_EQ(rows[i].indent, expected[i].second) << i;
    }

    // Summary of C's entry, second one of the view: reached by skipping one.
    COLLECTIONPOSITION pos{};
    pos.Tumbler[0] = 1;
    DHANDLE buf = NULLHANDLE;
    DWORD n = 0;
    // From position 1 the skip goes one row on, to 1.1, and a single entry is read. The position
    // is left on the entry read, which the checks on Level and Tumbler confirm: Level 1 means two
    // tumblers are in use.
    ASSERT_EQ(NIFReadEntries(coll, &pos, NAVIGATE_NEXT, 1, NAVIGATE_NEXT, 1,
                             READ_MASK_NOTEID | READ_MASK_NOTECLASS | READ_MASK_SUMMARY, &buf, nullptr,
                             nullptr, &n, nullptr),
              0);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(pos.Level, 1);
    EXPECT_EQ(pos.Tumbler[0], 1u);
    EXPECT_EQ(pos.Tumbler[1], 1u);
    const BYTE* p = static_cast<const BYTE*>(OSLockObject(buf));
    // The summary follows the parts asked for before it: 4 bytes of note id and 2 of note class.
    const void* summary = p + 6;
    WORD length = 0;
    std::memcpy(&length, summary, 2);
    DWORD bufferSize = 0;
    OSMemGetSize(buf, &bufferSize);
    EXPECT_EQ(length, bufferSize - 6);  // the summary's first word is its length
    const void* value = nullptr;
    WORD valueLength = 0, type = 0;
    ASSERT_TRUE(NSFLocateSummaryValue(summary, "Subject", &value, &valueLength, &type));
    EXPECT_EQ(type, TYPE_TEXT);
    EXPECT_EQ(std::string(static_cast<const char*>(value), valueLength), "mango");
    ASSERT_TRUE(NSFLocateSummaryValue(summary, "Double", &value, &valueLength, &type));
    EXPECT_EQ(type, TYPE_NUMBER);
    double d = 0;
    std::memcpy(&d, value, 8);
    // C was saved with Amount 3, and the column computes Amount * 2.
    EXPECT_EQ(d, 6);
    OSUnlockObject(buf);
    OSMemFree(buf);

    // The responses of C by all-descendants navigation from C's row.
    NIFLocateNote(coll, &pos, c);
    ASSERT_EQ(NIFReadEntries(coll, &pos, NAVIGATE_NEXT, 1, NAVIGATE_ALL_DESCENDANTS, 0xFFFFFFFF,
                             READ_MASK_NOTEID, &buf, nullptr, nullptr, &n, nullptr),
              0);
    ASSERT_EQ(n, 2u);
    const NOTEID* ids = static_cast<const NOTEID*>(OSLockObject(buf));
    EXPECT_EQ(ids[0], r1);
    EXPECT_EQ(ids[1], r2);
    OSUnlockObject(buf);
    OSMemFree(buf);

    // By name, without regard to case: the category row and its rows.
    DWORD matches = 0;
    ASSERT_EQ(NIFFindByName(coll, "ALPHA", FIND_CASE_INSENSITIVE, &pos, &matches), 0);
    EXPECT_EQ(pos.Tumbler[0], 1u);
    EXPECT_EQ(pos.Level, 0);
    // The count takes in the category row and everything beneath it: C, R1, R2 and B.
    EXPECT_EQ(matches, 5u);
    // Without the flag the case has to agree, and the category is stored as "alpha".
    EXPECT_EQ(NIFFindByName(coll, "ALPHA", 0, &pos, &matches), ERR_NOT_FOUND);
    EXPECT_EQ(NIFFindByName(coll, "gamma", FIND_CASE_INSENSITIVE, &pos, &matches), ERR_NOT_FOUND);

    // Typed keys: category and subject.
    // ITEM_TABLE with two ITEMs (no names) and two text values.
    std::vector<BYTE> k2 = {0, 0, 2, 0, 0, 0, 7, 0, 0, 0, 7, 0};
    for (const char* t : {"alpha", "Zebra"}) {
        // The two bytes form the type word 0x0500, text, with the low byte first. Both keys have
        // exactly five letters, which the fixed lengths above and the t + 5 rely on.
        k2.push_back(0x00);
        k2.push_back(0x05);
        k2.insert(k2.end(), t, t + 5);
    }
    // The table is 12 + 2 * 7 = 26 bytes long, so the low byte of the length word is enough. A
    // longer key with a total above 255 would need the high byte too.
    k2[0] = (BYTE)k2.size();
    ASSERT_EQ(NIFFindByKey(coll, k2.data(), 0, &pos, &matches), 0);
    EXPECT_EQ(matches, 1u);
    // The replies lie one level deeper, under C, so they do not count among the rows directly
    // under the category.
    EXPECT_EQ(pos.Tumbler[1], 2u);  // B, second under alpha

    // Category rows: zero UNID, no document class.
    pos = COLLECTIONPOSITION{};
    pos.Tumbler[0] = 2;
    ASSERT_EQ(NIFReadEntries(coll, &pos, 0, 0, NAVIGATE_NEXT, 1, READ_MASK_NOTEUNID | READ_MASK_NOTECLASS,
                             &buf, nullptr, nullptr, &n, nullptr),
              0);
    p = static_cast<const BYTE*>(OSLockObject(buf));
    // A UNID of 16 bytes and a class word of 2 make the 18 bytes compared.
    EXPECT_EQ(std::vector<BYTE>(p, p + 18), std::vector<BYTE>(18, 0));
    OSUnlockObject(buf);
    OSMemFree(buf);

    ASSERT_EQ(NIFCloseCollection(coll), 0);
    // The first close ends the handle, so a second one is refused with a status.
    EXPECT_EQ(NIFCloseCollection(coll), ERR_COLLECTION_INVALID);
}

// Keeps one collection open while notes are saved and deleted. Each document has a category of its
// own, so every change moves the row count by two.
TEST_F(ViewTest, UpdateSeesNewAndDeletedNotes) {
    NOTEID a = AddDoc("Doc", "x", "one", 1);
    NOTEID viewId = CreateSampleView();
    HCOLLECTION coll = 0;
    ASSERT_EQ(NIFOpenCollection(db_, db_, viewId, 0, NULLHANDLE, &coll, nullptr, nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(ReadAll(coll).size(), 2u);
    NOTEID b = AddDoc("Doc", "y", "two", 2);
    EXPECT_EQ(ReadAll(coll).size(), 4u);  // the index keeps up with saves
    ASSERT_EQ(NIFUpdateCollection(coll), 0);
    EXPECT_EQ(ReadAll(coll).size(), 4u);
    // No NIFUpdateCollection follows the deletion: the next read has to show it by itself. The
    // category "x" loses its last document and goes with it, leaving "y" and B.
    ASSERT_EQ(NSFNoteDelete(db_, a, 0), 0);
    auto rows = ReadAll(coll);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].id, b);
    NIFCloseCollection(coll);
}

// A reopened view is not built again while nothing changed, yet it shows
// every change: one made here, one another process committed to the file,
// and what another user may read.
TEST_F(ViewTest, ReopenedViewShowsEveryChange) {
    NOTEID viewId = CreateSampleView();
    AddDoc("Doc", "x", "one", 1);
    // Opens, counts and closes the collection anew on each call, so every count below comes from a
    // reopened view. The handle passed in serves as both view and data database and decides whose
    // rights apply.
    auto open = [&](DBHANDLE h) {
        HCOLLECTION coll = 0;
        EXPECT_EQ(NIFOpenCollection(h, h, viewId, 0, NULLHANDLE, &coll, nullptr, nullptr, nullptr, nullptr), 0);
        size_t n = ReadAll(coll).size();
        NIFCloseCollection(coll);
        return n;
    };
    NOTEID b = AddDoc("Doc", "y", "two", 2);
    EXPECT_EQ(open(db_), 4u);
    // The repeated open has to give the same four rows: two categories with one document each.
    EXPECT_EQ(open(db_), 4u);

    // Another process deleting a document leaves only the file changed.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((dir_.path() + "/views.nsf").c_str(), &raw), SQLITE_OK);
    // Marks the note deleted straight in the table, so no store call of this process takes part in
    // the change.
    std::string sql = "UPDATE notes SET deleted = 1 WHERE noteid = " + std::to_string(b);
    EXPECT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
    // Document B and its category "y" are both gone.
    EXPECT_EQ(open(db_), 2u) << "a commit by another connection";
    AddDoc("Doc", "y", "three", 3);
    EXPECT_EQ(open(db_), 4u) << "a save through the store";

    // A document only one user may read is listed for that user alone.
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db_, &note), 0);
    NSFItemSetText(note, "Form", "Doc", 3);
    NSFItemSetText(note, "Category", "z", 1);
    NSFItemSetText(note, "Subject", "secret", 6);
    const char reader[] = "CN=Reader/O=T";
    // ITEM_READERS makes the item restrict who may read the note. The length leaves out the
    // terminating zero, which must not become part of the name.
    ASSERT_EQ(NSFItemAppend(note, ITEM_SUMMARY | ITEM_READERS, "Readers", 7, TYPE_TEXT, reader,
                            sizeof reader - 1),
              0);
    ASSERT_EQ(NSFNoteUpdate(note, 0), 0);
    NSFNoteClose(note);
    EXPECT_EQ(open(db_), 6u) << "the server reads everything";
    // The permitted user comes before and after the other one. Rows kept from one user's open and
    // served to the next would give a wrong count in one direction or the other.
    for (const char* user : {"CN=Reader/O=T", "CN=Other/O=T", "CN=Reader/O=T"}) {
        DHANDLE names = NULLHANDLE;
        ASSERT_EQ(NSFBuildNamesList(user, 0, &names), 0);
        DBHANDLE h = NULLHANDLE;
        ASSERT_EQ(NSFDbOpenExtended("views.nsf", 0, names, nullptr, &h, nullptr, nullptr), 0);
        // The list is freed before the handle is used, so the reads below have to work without it.
        OSMemFree(names);
        // strcmp gives 0 only for the user who is not listed. That user gets 4 rows: the hidden
        // document is missing and so is its category "z", which would give it away.
        EXPECT_EQ(open(h), std::strcmp(user, "CN=Other/O=T") ? 6u : 4u) << user;
        NSFDbClose(h);
    }
}

// Reads a view too large for one buffer by repeating the call from where the last one stopped, and
// checks that no row is lost, repeated or out of order at a boundary.
TEST_F(ViewTest, FlatViewAndReadingInPortions) {
    std::string big(900, 'x');
    // Counting from 1000 keeps every suffix at four digits, so text order agrees with number
    // order. Each subject is 904 bytes long.
    for (int i = 0; i < 150; ++i) AddDoc("Doc", nullptr, (big + std::to_string(1000 + i)).c_str(), i);
    VADAV_VIEW_COLUMN cols[] = {{"Subject", "Subject", nullptr, VCF1_M_Sort | VCF1_M_SortDescending, 20}};
    NOTEID viewId = 0;
    ASSERT_EQ(VadavCreateView(db_, "All", "", cols, 1, VIEW_TABLE_FLAG_FLATINDEX, "", &viewId), 0);
    HCOLLECTION coll = 0;
    ASSERT_EQ(NIFOpenCollection(db_, db_, viewId, 0, NULLHANDLE, &coll, nullptr, nullptr, nullptr, nullptr),
              0);
    COLLECTIONPOSITION pos{};
    pos.Tumbler[0] = 1;
    DWORD total = 0, reads = 0;
    // The first read must include the row at position 1. Later ones skip 1, because the position
    // then rests on the last row already returned.
    WORD skip = 0;
    // "~" sorts after "x", so the first subject passes the comparison.
    std::string previous = "~";
    while (true) {
        DHANDLE buf = NULLHANDLE;
        DWORD n = 0;
        WORD signal = 0;
        ASSERT_EQ(NIFReadEntries(coll, &pos, NAVIGATE_NEXT, skip, NAVIGATE_NEXT, 0xFFFFFFFF,
                                 READ_MASK_NOTEID | READ_MASK_SUMMARY, &buf, nullptr, nullptr, &n, &signal),
                  0);
        ++reads;
        const BYTE* p = static_cast<const BYTE*>(OSLockObject(buf));
        size_t off = 0;
        for (DWORD i = 0; i < n; ++i) {
            const void* value = nullptr;
            WORD len = 0, type = 0;
            // The summary starts behind the 4-byte note id of the current entry.
            ASSERT_TRUE(NSFLocateSummaryValue(p + off + 4, "Subject", &value, &len, &type));
            std::string s(static_cast<const char*>(value), len);
            // The comparison is strict, so a row returned twice, in two portions, fails as well.
            EXPECT_LT(s, previous);  // descending
            previous = s;
            WORD slen = 0;
            std::memcpy(&slen, p + off + 4, 2);
            // Entries vary in size. The summary's own length word gives the step to the next: 4
            // bytes of id plus the summary.
            off += 4 + slen;
        }
        OSUnlockObject(buf);
        OSMemFree(buf);
        total += n;
        skip = 1;
        // The flag is set while rows remain after a full buffer; without it this portion was the
        // last.
        if (!(signal & SIGNAL_MORE_TO_DO)) break;
    }
    EXPECT_EQ(total, 150u);
    // The subjects alone come to 150 * 904 = 135,600 bytes, more than two buffers of 64 KiB
    // (131,072 bytes) can hold.
    EXPECT_GE(reads, 3u);
    NIFCloseCollection(coll);
}

// Opens the list of design notes, which has no view note behind it, and checks that it holds the
// form and the view but not the document.
TEST_F(ViewTest, DesignCollectionListsFormsAndViews) {
    NOTEHANDLE form = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db_, &form), 0);
    // The class is set before the update so that the note is stored as a form.
    WORD cls = NOTE_CLASS_FORM;
    NSFNoteSetInfo(form, _NOTE_CLASS, &cls);
    NSFItemSetTextSummary(form, "$TITLE", "Memo|MemoAlias", 14, TRUE);
    // An empty item is still an item: the lookup further down must find "$Flags" even though its
    // value has no bytes.
    NSFItemSetTextSummary(form, "$Flags", "", 0, TRUE);
    ASSERT_EQ(NSFNoteUpdate(form, 0), 0);
    NSFNoteClose(form);
    NOTEID viewId = CreateSampleView();
    AddDoc("Doc", "x", "not design", 1);

    HCOLLECTION coll = 0;
    // The special bit combined with a note class stands in place of a note id and asks for the
    // design collection.
    ASSERT_EQ(NIFOpenCollection(db_, db_, NOTE_ID_SPECIAL | NOTE_CLASS_DESIGN, 0, NULLHANDLE, &coll, nullptr,
                                nullptr, nullptr, nullptr),
              0);
    COLLECTIONPOSITION pos{};
    pos.Tumbler[0] = 1;
    DHANDLE buf = NULLHANDLE;
    DWORD n = 0;
    ASSERT_EQ(NIFReadEntries(coll, &pos, 0, 0, NAVIGATE_NEXT, 0xFFFFFFFF,
                             READ_MASK_NOTEID | READ_MASK_NOTECLASS | READ_MASK_SUMMARY, &buf, nullptr,
                             nullptr, &n, nullptr),
              0);
    ASSERT_EQ(n, 2u);
    const BYTE* p = static_cast<const BYTE*>(OSLockObject(buf));
    std::vector<std::string> titles;
    std::vector<WORD> classes;
    size_t off = 0;
    for (DWORD i = 0; i < n; ++i) {
        WORD noteClass = 0, len = 0;
        // Each entry is a 4-byte id, a 2-byte class and the summary, so the class is at offset 4
        // and the summary at 6.
        std::memcpy(&noteClass, p + off + 4, 2);
        const void* value = nullptr;
        WORD vlen = 0, type = 0;
        ASSERT_TRUE(NSFLocateSummaryValue(p + off + 6, "$TITLE", &value, &vlen, &type));
        titles.emplace_back(static_cast<const char*>(value), vlen);
        classes.push_back(noteClass);
        EXPECT_TRUE(NSFLocateSummaryValue(p + off + 6, "$Flags", &value, &vlen, &type));
        std::memcpy(&len, p + off + 6, 2);
        off += 6 + len;
    }
    OSUnlockObject(buf);
    OSMemFree(buf);
    // The view comes first although the form was saved before it, as the order of the titles
    // requires.
    EXPECT_EQ(titles, (std::vector<std::string>{"By Category|bycat", "Memo|MemoAlias"}));
    EXPECT_EQ(classes, (std::vector<WORD>{NOTE_CLASS_VIEW, NOTE_CLASS_FORM}));
    (void)viewId;
    NIFCloseCollection(coll);
}

// A view note built item by item as the filter writes one from JSON: table
// flags 0x001A, column formulas only in "$Formula", second formats behind.
TEST_F(ViewTest, ReadsViewsWrittenItemByItem) {
    // Saved as "b" then "a", so that the sort column has something to do; the third document has a
    // Form the selection refuses.
    AddDoc("Person", nullptr, "b", 2);
    AddDoc("Person", nullptr, "a", 1);
    AddDoc("Other", nullptr, "c", 3);
    FORMULAHANDLE sel = NULLHANDLE, col = NULLHANDLE;
    std::string selText = "SELECT Form = \"Person\"";
    ASSERT_EQ(NSFFormulaCompile(nullptr, 0, selText.data(), (WORD)selText.size(), &sel, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr),
              0);
    ASSERT_EQ(NSFFormulaCompile("Subject", 7, "Subject", 7, &col, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr),
              0);
    // The selection formula also has to carry the column: its summary item is added, then the
    // compiled column formula is merged in. Both steps change sel, so its size is read only
    // afterwards.
    ASSERT_EQ(NSFFormulaSummaryItem(sel, "Subject", 7), 0);
    ASSERT_EQ(NSFFormulaMerge(col, sel), 0);
    WORD selSize = 0;
    NSFFormulaGetSize(sel, &selSize);

    std::vector<BYTE> vf = {1, 0, 1, 0, 0, 0, 0x1A, 0, 0, 0};  // table format: one column, flags 0x001A
    std::vector<BYTE> column(32, 0);
    column[0] = 0x56;
    column[1] = 0x43;
    column[2] = VCF1_M_Sort;
    // The item name and the title follow the column format without separators or terminators, so
    // these sizes alone split "SubjectName" into "Subject" (7) and "Name" (4).
    column[4] = 7;  // ItemNameSize
    column[6] = 4;  // TitleSize
    vf.insert(vf.end(), column.begin(), column.end());
    for (char ch : std::string("SubjectName")) vf.push_back((BYTE)ch);
    vf.insert(vf.end(), 40 + 20, 0);  // second table and column formats: not read

    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db_, &note), 0);
    WORD cls = NOTE_CLASS_VIEW;
    NSFNoteSetInfo(note, _NOTE_CLASS, &cls);
    NSFItemSetText(note, "$TITLE", "People", 6);
    // The lock taken in the argument list is released on the next line, once the bytes have been
    // appended.
    ASSERT_EQ(NSFItemAppend(note, ITEM_SUMMARY, "$Formula", 8, TYPE_FORMULA, OSLockObject(sel), selSize), 0);
    OSUnlockObject(sel);
    ASSERT_EQ(
        NSFItemAppend(note, ITEM_SUMMARY, "$ViewFormat", 11, TYPE_VIEW_FORMAT, vf.data(), (DWORD)vf.size()),
        0);
    ASSERT_EQ(NSFNoteUpdate(note, 0), 0);
    NOTEID viewId = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &viewId);
    NSFNoteClose(note);
    OSMemFree(sel);
    OSMemFree(col);

    HCOLLECTION coll = 0;
    ASSERT_EQ(NIFOpenCollection(db_, db_, viewId, 0, NULLHANDLE, &coll, nullptr, nullptr, nullptr, nullptr),
              0);
    COLLECTIONPOSITION pos{};
    pos.Tumbler[0] = 1;
    DHANDLE buf = NULLHANDLE;
    DWORD n = 0;
    ASSERT_EQ(NIFReadEntries(coll, &pos, 0, 0, NAVIGATE_NEXT, 10, READ_MASK_SUMMARYVALUES, &buf, nullptr,
                             nullptr, &n, nullptr),
              0);
    ASSERT_EQ(n, 2u);
    const BYTE* p = static_cast<const BYTE*>(OSLockObject(buf));
    // ITEM_VALUE_TABLE: Length, Items (1), one length, the value (type word + "a").
    WORD len = 0, items = 0, vlen = 0, type = 0;
    // The three words before the value take 6 bytes and the type word 2 more, so the text is at
    // byte 8. Its value length is 3: the type word and one letter.
    std::memcpy(&len, p, 2);
    std::memcpy(&items, p + 2, 2);
    std::memcpy(&vlen, p + 4, 2);
    std::memcpy(&type, p + 6, 2);
    EXPECT_EQ(items, 1);
    EXPECT_EQ(vlen, 3);
    EXPECT_EQ(type, TYPE_TEXT);
    EXPECT_EQ(p[8], 'a');
    // The second entry starts len bytes into the buffer and has the same layout.
    EXPECT_EQ(p[len + 8], 'b');
    OSUnlockObject(buf);
    OSMemFree(buf);
    NIFCloseCollection(coll);
}

// A folder lists the notes added to it, whatever its selection formula says: both this folder and
// the plain view select everything, yet the third document never appears in the folder.
TEST_F(ViewTest, FoldersHoldWhatIsPutThere) {
    NOTEID a = AddDoc("Doc", nullptr, "a", 1);
    NOTEID b = AddDoc("Doc", nullptr, "b", 2);
    AddDoc("Doc", nullptr, "c", 3);
    VADAV_VIEW_COLUMN cols[] = {{"Subject", "Subject", nullptr, VCF1_M_Sort, 10}};
    NOTEID folder = 0, view = 0;
    // The "F" flag makes this a folder; the view below differs only in title and in having no
    // flags.
    ASSERT_EQ(VadavCreateView(db_, "Keep", "SELECT @All", cols, 1, 0, "F", &folder), 0);
    ASSERT_EQ(VadavCreateView(db_, "Plain", "SELECT @All", cols, 1, 0, "", &view), 0);
    DHANDLE table = NULLHANDLE;
    ASSERT_EQ(IDCreateTable(0, &table), 0);
    // B goes in before A, yet the rows below come in Subject order.
    IDInsert(table, b, nullptr);
    IDInsert(table, a, nullptr);
    IDInsert(table, 0x7FFFFFF0, nullptr);  // no such note: ignored
    ASSERT_EQ(FolderDocAdd(db_, 0, folder, table, 0), 0);
    ASSERT_EQ(FolderDocAdd(db_, 0, folder, table, 0), 0);  // twice: still two members
    DWORD count = 0;
    ASSERT_EQ(FolderDocCount(db_, 0, folder, 0, &count), 0);
    EXPECT_EQ(count, 2u);
    HCOLLECTION coll = 0;
    ASSERT_EQ(NIFOpenCollection(db_, db_, folder, 0, NULLHANDLE, &coll, nullptr, nullptr, nullptr, nullptr),
              0);
    auto rows = ReadAll(coll);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id, a);
    EXPECT_EQ(rows[1].id, b);
    // Empties the table for reuse, so that only A is taken out and B stays.
    IDDeleteAll(table);
    IDInsert(table, a, nullptr);
    ASSERT_EQ(FolderDocRemove(db_, 0, folder, table, 0), 0);
    ASSERT_EQ(NIFUpdateCollection(coll), 0);
    rows = ReadAll(coll);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, b);
    NIFCloseCollection(coll);
    EXPECT_EQ(FolderDocAdd(db_, 0, view, table, 0), ERR_NOT_FOUND);  // a view is no folder
    // A null table handle is refused with a status of its own, here on a folder that does exist.
    EXPECT_EQ(FolderDocAdd(db_, 0, folder, 0, 0), ERR_IDTABLE_INVALID);
    IDDestroyTable(table);
}

// Wrong ids and handles have to come back as status codes, without a crash.
TEST_F(ViewTest, BadArgumentsAreStatuses) {
    HCOLLECTION coll = 0;
    EXPECT_EQ(NIFOpenCollection(db_, db_, 0x1234, 0, NULLHANDLE, &coll, nullptr, nullptr, nullptr, nullptr),
              ERR_NOT_FOUND);
    // The note exists, but a document is no view and is reported like a missing note.
    NOTEID doc = AddDoc("Doc", "x", "y", 1);
    EXPECT_EQ(NIFOpenCollection(db_, db_, doc, 0, NULLHANDLE, &coll, nullptr, nullptr, nullptr, nullptr),
              ERR_NOT_FOUND);
    EXPECT_EQ(
        NIFOpenCollection(0x9999, 0x9999, doc, 0, NULLHANDLE, &coll, nullptr, nullptr, nullptr, nullptr),
        ERR_INVALID_HANDLE);
    COLLECTIONPOSITION pos{};
    // 77 is no open collection. The output pointers are null as well, so the handle has to be
    // refused before any of them is written through.
    EXPECT_EQ(NIFReadEntries(77, &pos, 0, 0, 1, 1, 1, nullptr, nullptr, nullptr, nullptr, nullptr),
              ERR_COLLECTION_INVALID);
    EXPECT_EQ(NIFFindByName(77, "x", 0, &pos, nullptr), ERR_COLLECTION_INVALID);
}

}  // namespace
