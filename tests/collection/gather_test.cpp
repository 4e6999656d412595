// Gatherers: one document by UNID or note ID, an open note, an ID table,
// doc-link targets; the fifteenth database; databases the user may not open.
#include <vadav/idtable.h>

#include "base/status.h"
#include "session/dbaccess.h"
#include "collection_fixture.h"

using namespace tolvo::test;

namespace {

class Gather : public CollectionTest {
protected:
    void SetUp() override {
        CollectionTest::SetUp();
        db = Database("gather.nsf");
    }
    // Gives a note a "$Links" item of doc links to the targets.
    static void Links(DBHANDLE db, NOTEID id, const std::vector<NOTELINK>& targets) {
        NOTEHANDLE note = NULLHANDLE;
        ASSERT_EQ(NSFNoteOpen(db, id, 0, &note), 0);
        std::vector<BYTE> value(2 + targets.size() * sizeof(NOTELINK));
        value[0] = (BYTE)targets.size();
        memcpy(value.data() + 2, targets.data(), targets.size() * sizeof(NOTELINK));
        ASSERT_EQ(NSFItemAppend(note, 0, "$Links", 6, TYPE_NOTELINK_LIST, value.data(), (DWORD)value.size()),
                  0);
        ASSERT_EQ(NSFNoteUpdate(note, 0), 0);
        NSFNoteClose(note);
    }
    static NOTELINK LinkTo(DBHANDLE db, NOTEID id) {
        NOTELINK link{};
        link.File = ReplicaOf(db);
        link.Note = UnidOf(db, id);
        return link;
    }
    DBHANDLE db = NULLHANDLE;
};

TEST_F(Gather, OneDocumentByUnidOrNoteId) {
    NOTEID a = Document(db, {{"Form", "A"}});
    NOTEID b = Document(db, {{"Form", "B"}});
    OrvekCollection* c = Collection();
    EXPECT_TRUE(c->AddDoc("", "gather.nsf", UnidText(db, a).c_str()));
    char noteId[40];
    snprintf(noteId, sizeof noteId, "NT%029X", (unsigned)b);  // 31 characters: a note ID
    ASSERT_EQ(strlen(noteId), 31u);
    EXPECT_TRUE(c->AddDoc("", "gather.nsf", noteId));
    EXPECT_EQ(Walk(c), Unids(db, {a, b}));
    EXPECT_FALSE(c->AddDoc("", "gather.nsf", UnidText(db, a).c_str())) << "already there";
    EXPECT_EQ(c->Count, 2u);
    EXPECT_EQ(c->db_handles[0], (DBHANDLE)0) << "the database is closed after the call";
    EXPECT_FALSE(c->AddDoc("", "gather.nsf", "7FFFF0"));
    EXPECT_FALSE(c->AddDoc("", "gather.nsf", std::string(32, 'Z').c_str()));
    EXPECT_FALSE(c->AddDoc("", "missing.nsf", "4"));
    EXPECT_EQ(c->last_error, kNotFound);
    EXPECT_TRUE(log.contains("Failed to open database missing.nsf on Local"));
}

TEST_F(Gather, OpenNotes) {
    OrvekCollection* c = Collection();
    EXPECT_FALSE(c->AddDocBackend(NULLHANDLE));
    EXPECT_EQ(c->last_error, 20024);
    EXPECT_EQ(c->error_class, 20024);
    NOTEID id = Document(db, {{"Form", "A"}});
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(db, id, 0, &note), 0);
    EXPECT_TRUE(c->AddDocBackend(note));
    EXPECT_FALSE(c->AddDocBackend(note));
    NSFNoteClose(note);
    EXPECT_EQ(c->db_handles[0], (DBHANDLE)0) << "the caller's handle stays the caller's";
    EXPECT_EQ(Walk(c), Unids(db, {id}));
}

TEST_F(Gather, IdTables) {
    NOTEID a = Document(db, {{"Form", "A"}});
    NOTEID b = Document(db, {{"Form", "B"}});
    DHANDLE table = NULLHANDLE;
    ASSERT_EQ(IDCreateTable(4, &table), 0);
    IDInsert(table, a, nullptr);
    IDInsert(table, b, nullptr);
    OrvekCollection* c = Collection();
    EXPECT_EQ(c->AddIDTable(db, table), 2u);
    EXPECT_EQ(c->AddIDTable(db, table), 0u);
    EXPECT_NE(c->db_handles[0], (DBHANDLE)0) << "kept for the entries";
    EXPECT_NE(c->db_handles[0], db) << "a handle of the collection's own";
    EXPECT_EQ(c->AddIDTable(db, NULLHANDLE), 0u);
    EXPECT_EQ(c->AddIDTable(NULLHANDLE, table), 0u);
    IDDestroyTable(table);
    EXPECT_EQ(Walk(c), Unids(db, {a, b}));
}

TEST_F(Gather, FormulaOnTheCallersDatabase) {
    NOTEID a = Document(db, {{"Form", "A"}});
    OrvekCollection* c = Collection();
    EXPECT_EQ(c->AddByFormulaInternal(db, "", ""), 1u);
    EXPECT_EQ(c->db_handles[0], db);
    c->db_handles[0] = NULLHANDLE;  // the fixture closes it
    EXPECT_EQ(Walk(c), Unids(db, {a}));
}

TEST_F(Gather, FifteenthDatabaseAddsNothing) {
    OrvekCollection* c = Collection();
    for (int i = 0; i < 15; ++i) {
        std::string path = "db" + std::to_string(i) + ".nsf";
        DBHANDLE h = Database(path.c_str());
        Document(h, {{"Form", "A"}});
        EXPECT_EQ(c->AddByFormula("", path.c_str(), "", ""), i < 14 ? 1u : 0u) << path;
    }
    EXPECT_EQ(c->slot_count, 14);
    EXPECT_EQ(c->Count, 14u);
}

TEST_F(Gather, DatabasesTheUserMayNotOpen) {
    DBHANDLE closed = Database("closed.nsf", ACL_LEVEL_NOACCESS);
    NOTEID id = Document(closed, {{"Form", "A"}});
    OrvekCollection* c = Collection();
    EXPECT_EQ(c->AddByFormula("", "closed.nsf", "", ""), 0u);
    EXPECT_EQ(c->last_error, kNoAccess);
    EXPECT_EQ(c->slot_count, 0);

    // A doc link into it: the slot is registered, never opened, nothing added.
    NOTEID from = Document(db, {{"Form", "A"}});
    Links(db, from, {LinkTo(closed, id)});
    ASSERT_TRUE(c->AddDoc("", "gather.nsf", UnidText(db, from).c_str()));
    EXPECT_EQ(c->AddLinked(""), 0u);
    EXPECT_EQ(c->slot_count, 2);
    EXPECT_EQ(c->db_handles[1], (DBHANDLE)0);
}

TEST_F(Gather, DocumentsHiddenFromTheUserArePassedBy) {
    View(db, "All", "SELECT @All", {{"Form", "Form", nullptr, VCF1_M_Sort, 10}});
    NOTEID open = Document(db, {{"Form", "A"}});
    NOTEID hidden = Document(db, {{"Form", "B"}});
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(db, hidden, 0, &note), 0);
    const char reader[] = "CN=Someone Else/O=Tolvo";
    ASSERT_EQ(NSFItemAppend(note, ITEM_SUMMARY | ITEM_READERS, "DocReaders", 10, TYPE_TEXT, reader,
                            sizeof reader - 1),
              0);
    ASSERT_EQ(NSFNoteUpdate(note, 0), 0);
    NSFNoteClose(note);

    EXPECT_EQ(Collection()->AddByFormula("", "gather.nsf", "", ""), 1u);
    EXPECT_EQ(Collection()->AddByView("", "gather.nsf", "All", nullptr, ""), 1u);
    char hiddenId[16];
    snprintf(hiddenId, sizeof hiddenId, "%X", (unsigned)hidden);
    EXPECT_FALSE(Collection()->AddDoc("", "gather.nsf", hiddenId)) << "a note ID that does not open";
    DBHANDLE user = NULLHANDLE;
    ASSERT_EQ(OpenDB(session.get(), "", "gather.nsf", &user), 0);
    DHANDLE table = NULLHANDLE;
    ASSERT_EQ(IDCreateTable(4, &table), 0);
    IDInsert(table, hidden, nullptr);
    IDInsert(table, open, nullptr);
    IDInsert(table, 0x7FFF0, nullptr);
    OrvekCollection* c = Collection();
    EXPECT_EQ(c->AddIDTable(user, table), 1u) << "the rest of the table after a note that does not open";
    EXPECT_EQ(Walk(c), Unids(db, {open}));
    IDDestroyTable(table);
    NSFDbClose(user);
}

TEST_F(Gather, LinkedDocumentsOnceEach) {
    DBHANDLE other = Database("other.nsf");
    NOTEID a = Document(db, {{"Form", "A"}});
    NOTEID b = Document(other, {{"Form", "B"}});
    NOTEID c1 = Document(db, {{"Form", "C"}});
    Links(db, a, {LinkTo(other, b)});
    Links(other, b, {LinkTo(db, a), LinkTo(db, c1)});
    Links(db, c1, {LinkTo(db, a), LinkTo(other, b)});
    OrvekCollection* c = Collection();
    ASSERT_TRUE(c->AddDoc("", "gather.nsf", UnidText(db, a).c_str()));
    EXPECT_EQ(c->AddLinked(""), 2u);
    EXPECT_EQ(c->Count, 3u);
    std::vector<std::string> walk = Walk(c);
    EXPECT_EQ(walk, (std::vector<std::string>{UnidText(db, a), UnidText(other, b), UnidText(db, c1)}));
    orvek_collection* second = c->first_entry->next;
    ASSERT_NE(second->annotation, nullptr);
    EXPECT_EQ(second->annotation->linked_from, c->first_entry);
    EXPECT_EQ(second->next->annotation->linked_from, second);
    EXPECT_EQ(c->AddLinked(""), 0u);

    OrvekCollection* limited = Collection();
    limited->AddDoc("", "gather.nsf", UnidText(db, a).c_str());
    limited->MaxDocs = 2;
    EXPECT_EQ(limited->AddLinked(""), 1u);
}

}  // namespace
