// Collection entries: a view read while the list is walked, beside document
// entries; limits, restarts, keys and threads; the release of everything a
// collection opened.
#include <vadav/memory.h>

#include "base/status.h"
#include "collection_fixture.h"

using namespace tolvo::test;

namespace {

class Entries : public CollectionTest {
protected:
    void SetUp() override {
        CollectionTest::SetUp();
        db = Database("entries.nsf");
        View(db, "Numbers", "SELECT Form = \"N\"", {{"Number", "Number", nullptr, VCF1_M_Sort, 10}});
    }
    // Documents "N" numbered 000 to count - 1 (sorted as the view sorts them).
    std::vector<NOTEID> Numbers(int count) {
        std::vector<NOTEID> ids;
        for (int i = 0; i < count; ++i) {
            char number[16];
            snprintf(number, sizeof number, "%03d", i);
            ids.push_back(Document(db, {{"Form", "N"}, {"Number", number}}));
        }
        return ids;
    }
    DBHANDLE db = NULLHANDLE;
};

TEST_F(Entries, ViewEntryThenDocumentEntryInOrder) {
    std::vector<NOTEID> ids = Numbers(3);
    NOTEID other = Document(db, {{"Form", "Other"}});
    OrvekCollection* c = Collection();
    EXPECT_EQ(c->AddByView("", "entries.nsf", "Numbers", nullptr, "LateBinding=Yes"), 3u);
    ASSERT_TRUE(c->AddDoc("", "entries.nsf", UnidText(db, other).c_str()));
    EXPECT_EQ(c->Count, 4u);
    std::vector<std::string> expected = Unids(db, {ids[0], ids[1], ids[2], other});
    EXPECT_EQ(Walk(c), expected);
    EXPECT_EQ(Walk(c), expected) << "a second walk starts again at the first row";
    EXPECT_EQ(c->first_entry->Annotate(), 0);
    EXPECT_EQ(c->first_entry->flags, ENTRY_VIEW);
    EXPECT_EQ(c->first_entry->next->Annotate(), 1);
    entry_annotation* record = c->first_entry->next->annotation;
    EXPECT_EQ(c->first_entry->next->Annotate(), 1);
    EXPECT_EQ(c->first_entry->next->annotation, record);
}

TEST_F(Entries, MaxToAddLimitsAViewEntry) {
    Numbers(100);
    OrvekCollection* c = Collection();
    EXPECT_EQ(c->AddByView("", "entries.nsf", "Numbers", nullptr, "LateBinding=Yes MaxToAdd=5"), 5u);
    EXPECT_EQ(c->Count, 5u);
    EXPECT_EQ(c->first_entry->document_count, 5u);
    EXPECT_EQ(Walk(c).size(), 5u);
    EXPECT_EQ(Walk(c).size(), 5u);
}

TEST_F(Entries, ViewThatLostItsRowsDeliversNothing) {
    std::vector<NOTEID> ids = Numbers(2);
    NOTEID other = Document(db, {{"Form", "Other"}});
    OrvekCollection* c = Collection();
    c->AddByView("", "entries.nsf", "Numbers", nullptr, "LateBinding=Yes");
    c->AddDoc("", "entries.nsf", UnidText(db, other).c_str());
    for (NOTEID id : ids) ASSERT_EQ(NSFNoteDelete(db, id, 0), 0);
    EXPECT_EQ(Walk(c), Unids(db, {other}));
}

TEST_F(Entries, KeyedViewEntryStaysOnItsRows) {
    std::vector<NOTEID> ids = Numbers(6);
    OrvekCollection* c = Collection();
    EXPECT_EQ(c->AddByView("", "entries.nsf", "Numbers", "003", "LateBinding=Yes"), 1u);
    EXPECT_EQ(Walk(c), Unids(db, {ids[3]}));
    EXPECT_EQ(Walk(c), Unids(db, {ids[3]}));
    EXPECT_EQ(c->AddByView("", "entries.nsf", "Numbers", "nothing", "LateBinding=Yes"), 0u);
    EXPECT_EQ(c->Count, 1u);
}

TEST_F(Entries, ThreadViewEntryDeliversTheThreadOnly) {
    NOTEID before = Document(db, {{"Form", "N"}, {"Number", "1"}});
    NOTEID main = Document(db, {{"Form", "N"}, {"Number", "2"}});
    std::string mainUnid = UnidText(db, main);
    NOTEID reply = Document(db, {{"Form", "N"}, {"Number", "3"}}, mainUnid.c_str());
    NOTEID nested = Document(db, {{"Form", "N"}, {"Number", "4"}}, UnidText(db, reply).c_str());
    NOTEID after = Document(db, {{"Form", "N"}, {"Number", "5"}});
    (void)before;
    (void)after;
    OrvekCollection* c = Collection();
    char key[32];
    snprintf(key, sizeof key, "ID:NT%08X", (unsigned)main);
    EXPECT_EQ(c->AddByView("", "entries.nsf", "Numbers", key, "LateBinding=Yes"), 3u);
    std::vector<std::string> thread = Unids(db, {main, reply, nested});
    EXPECT_EQ(Walk(c), thread);
    EXPECT_EQ(Walk(c), thread) << "a later walk starts at the thread again";
}

TEST_F(Entries, CategoryRowsPassedOverOnRequest) {
    View(db, "ByKind", "SELECT Form = \"K\"",
         {{"Kind", "Kind", nullptr, VCF1_M_Sort | VCF1_M_SortCategorize, 10},
          {"Name", "Name", nullptr, 0, 10}});
    NOTEID a = Document(db, {{"Form", "K"}, {"Kind", "a"}, {"Name", "1"}});
    NOTEID b = Document(db, {{"Form", "K"}, {"Kind", "b"}, {"Name", "2"}});
    OrvekCollection* c = Collection();
    EXPECT_EQ(c->AddByView("", "entries.nsf", "ByKind", nullptr, "LateBinding=Yes"), 4u);
    EXPECT_EQ(Walk(c, 0), Unids(db, {a, b}));
    EXPECT_EQ(Walk(c, 1).size(), 4u) << "every row, categories included";
}

TEST_F(Entries, DestructionReleasesViewsAndDatabases) {
    Numbers(3);
    DBHANDLE second = Database("second.nsf");
    NOTEID doc = Document(second, {{"Form", "N"}});
    DWORD handlesBefore = VadavLiveHandleCount();
    OrvekCollection* c = Collection();
    c->AddByView("", "entries.nsf", "Numbers", nullptr, "LateBinding=Yes");
    c->AddByView("", "entries.nsf", "Numbers", "001", "LateBinding=Yes");
    c->AddByFormula("", "second.nsf", "", "");
    ASSERT_EQ(c->slot_count, 2);
    EXPECT_EQ(c->AddDoc("", "second.nsf", UnidText(second, doc).c_str()), FALSE);
    Walk(c);
    c->OpenAllDatabases();
    std::vector<HCOLLECTION> views = {c->first_entry->view->collection,
                                      c->first_entry->next->view->collection};
    std::vector<DBHANDLE> slots = {c->db_handles[0], c->db_handles[1]};
    for (DBHANDLE h : slots) ASSERT_NE(h, (DBHANDLE)0);
    collection.reset();
    for (HCOLLECTION h : views) EXPECT_EQ(NIFCloseCollection(h), ERR_COLLECTION_INVALID);
    for (DBHANDLE h : slots) EXPECT_NE(NSFDbClose(h), 0) << "slot database left open";
    EXPECT_EQ(VadavLiveHandleCount(), handlesBefore);
}

TEST_F(Entries, EntriesWithoutCollectionStayOutside) {
    NOTELINK link{};
    orvek_collection loose(nullptr, &link, 1);
    EXPECT_EQ(loose.flags, 0);
    EXPECT_EQ(loose.annotation, nullptr);
    OrvekCollection* c = Collection();
    orvek_collection noView(c, (HCOLLECTION)0, nullptr, nullptr, &link, nullptr);
    EXPECT_EQ(noView.flags, 0);
    EXPECT_EQ(c->Count, 0u);
    EXPECT_EQ(c->first_entry, nullptr);
}

}  // namespace
