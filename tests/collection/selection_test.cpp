// Selections: formulas, full-text queries and views (standard names, keys,
// threads) into a collection with its limits, and into an ID table with the
// ordered list; the user break.
#include <set>

#include <vadav/env.h>
#include <vadav/formula.h>
#include <vadav/idtable.h>
#include <vadav/search.h>

#include "base/status.h"
#include "collection/collection_internal.h"
#include "collection_fixture.h"

using namespace tolvo::test;

namespace {

// Six documents, of which the view "Tasks" shows the five tasks and not the memo. The owners are
// created in alphabetical order, so tasks[0] to tasks[4] is also the order of the view. The
// expected counts and lists below rest on this, and on Ann owning both a task and the memo.
class Selection : public CollectionTest {
protected:
    void SetUp() override {
        CollectionTest::SetUp();
        db = Database("select.nsf");
        View(db, "Tasks", "SELECT Form = \"Task\"", {{"Owner", "Owner", nullptr, VCF1_M_Sort, 10}});
        for (const char* owner : {"Ann", "Bob", "Cyd", "Dan", "Eve"})
            tasks.push_back(Document(db, {{"Form", "Task"}, {"Owner", owner}, {"Body", "plain task words"}}));
        memo = Document(db, {{"Form", "Memo"}, {"Owner", "Ann"}, {"Body", "a memo about quarterly figures"}});
    }
    // Goes on with the collection the test already has, so repeated calls fill the same one until
    // it is reset. The return value is what this call added, not the collection's total.
    DWORD Gather(const char* view, const char* key, const char* properties) {
        OrvekCollection* c = collection ? collection.get() : Collection();
        return c->AddByView("", "select.nsf", view, key, properties);
    }
    DBHANDLE db = NULLHANDLE;
    std::vector<NOTEID> tasks;
    NOTEID memo = 0;
};

TEST_F(Selection, FormulasAndAllDocuments) {
    OrvekCollection* c = Collection();
    EXPECT_EQ(c->AddByFormula("", "select.nsf", "SELECT Form = \"Memo\"", ""), 1u);
    EXPECT_EQ(Walk(c), Unids(db, {memo}));
    OrvekCollection* all = Collection();
    // An empty formula takes every document: five tasks and the memo.
    EXPECT_EQ(all->AddByFormula("", "select.nsf", "", ""), 6u);
    // "SELECT @All" is not compiled at all: what follows it is never read.
    EXPECT_EQ(Collection()->AddByFormula("", "select.nsf", "SELECT @All ((( not a formula", ""), 6u);
    OrvekCollection* bad = Collection();
    // Called directly to see the status, since AddByFormula gives back only a count.
    EXPECT_EQ(ViewSelectionToCollection(session.get(), bad, db, "SELECT Form = (", nullptr, nullptr, 0, ""),
              ERR_FORMULA_SYNTAX);
    EXPECT_EQ(bad->Count, 0u);
}

TEST_F(Selection, FullTextQuery) {
    ASSERT_EQ(FTIndex(db, 0, nullptr, nullptr), 0);
    OrvekCollection* c = Collection();
    EXPECT_EQ(c->AddByFTSearch("", "select.nsf", "quarterly", ""), 1u);
    EXPECT_EQ(Walk(c), Unids(db, {memo}));
    // The prefix "FT:" turns the view name into a full-text query, and the key is not used:
    // "ignored" matches no owner, yet all five tasks are added.
    EXPECT_EQ(Collection()->AddByView("", "select.nsf", "FT:task", "ignored", ""), 5u);
}

TEST_F(Selection, StandardViewNamesAndRefusedDesigns) {
    View(db, "($InBox)", "SELECT Form = \"Memo\"", {{"Owner", "Owner", nullptr, VCF1_M_Sort, 10}});
    // The standard name "Inbox" leads to the view stored as "($InBox)", which holds just the memo.
    EXPECT_EQ(Gather("Inbox", nullptr, ""), 1u);
    NOTEID hidden = View(db, "Hidden", "SELECT @All", {{"Owner", "Owner", nullptr, VCF1_M_Sort, 10}}, "G");
    OrvekCollection* c = Collection();
    // Naming the view by its UNID does not avoid the refusal: the status is 1173 and nothing is
    // added.
    EXPECT_EQ(ViewSelectionToCollection(session.get(), c, db, UnidText(db, hidden).c_str(), nullptr, nullptr,
                                        0, ""),
              1173);
    EXPECT_EQ(c->Count, 0u);
    EXPECT_EQ(ViewSelectionToCollection(session.get(), c, db, "No such view", nullptr, nullptr, 0, ""),
              kNotFound);
    EXPECT_TRUE(log.contains("Korbane Tolvo: Failed to find 'No such view' view"));
}

TEST_F(Selection, IncludeAndSkipLimits) {
    EXPECT_EQ(Gather("Tasks", nullptr, "MaxToInclude=3"), 3u);
    // The collection already holds three documents, so the same limit of 3 now leaves no room.
    // MaxToInclude is no allowance for each call.
    EXPECT_EQ(collection->AddByView("", "select.nsf", "Tasks", nullptr, "MaxToInclude=3"), 0u)
        << "the limit compares with the collection's count";
    // Without a new collection the three documents already held would be part of the walk below.
    collection.reset();
    // Skipping two of the five rows leaves Cyd, Dan and Eve. The value stays in the SkipInitial
    // field after the call.
    EXPECT_EQ(Gather("Tasks", nullptr, "SkipInitial=2"), 3u);
    EXPECT_EQ(collection->SkipInitial, 2u);
    EXPECT_EQ(collection->EntriesProcessed, 2u) << "the skipped documents are counted";
    EXPECT_EQ(Walk(collection.get()), Unids(db, {tasks[2], tasks[3], tasks[4]}));
}

TEST_F(Selection, KeysMatchWithoutCase) {
    EXPECT_EQ(Gather("Tasks", "bOB", ""), 1u);
    EXPECT_EQ(Walk(collection.get()), Unids(db, {tasks[1]}));
    EXPECT_EQ(Gather("Tasks", "nobody", ""), 0u);
    char key[32];
    snprintf(key, sizeof key, "ID:%X", (unsigned)memo);  // a note without a row in the view
    // The memo exists in the database but has no row in "Tasks", so its thread key finds nothing.
    // The one document still counted is Bob's from the first call.
    EXPECT_EQ(Gather("Tasks", key, ""), 0u);
    EXPECT_EQ(collection->Count, 1u);
}

TEST_F(Selection, ThreadKeys) {
    DWORD id = 0;
    // The prefix is taken in either case, NT is optional and the digits are hexadecimal, so both
    // spellings give 0x946. A prefix without digits, or other text, is no thread key.
    EXPECT_TRUE(ParseThreadKey("ID:NT00000946", &id));
    EXPECT_EQ(id, 0x946u);
    EXPECT_TRUE(ParseThreadKey("id:946", &id));
    EXPECT_EQ(id, 0x946u);
    EXPECT_FALSE(ParseThreadKey("ID:", &id));
    EXPECT_FALSE(ParseThreadKey("Bob", &id));

    std::string parent = UnidText(db, tasks[1]);
    // A response to Bob's task. It is itself a task, so that it has a row in the view and the
    // thread read can reach it.
    NOTEID reply = Document(db, {{"Form", "Task"}, {"Owner", "Zed"}}, parent.c_str());
    char key[32];
    snprintf(key, sizeof key, "ID:NT%08X", (unsigned)tasks[1]);
    EXPECT_EQ(Gather("Tasks", key, ""), 2u);
    EXPECT_EQ(Walk(collection.get()), Unids(db, {tasks[1], reply}));
    snprintf(key, sizeof key, "ID:%X", (unsigned)tasks[4]);  // no responses: the document alone
    // The count covers this call alone; the two documents of the first thread are still in the
    // collection.
    EXPECT_EQ(Gather("Tasks", key, ""), 1u);
}

TEST_F(Selection, MaxToAddAndMaxDocs) {
    OrvekCollection* c = Collection();
    ASSERT_EQ(c->AddByFormula("", "select.nsf", "SELECT Form = \"Memo\"", ""), 1u);
    // The memo already counts towards MaxDocs, so 3 - 1 = 2 documents may still be added, and the
    // requested 10 is lowered to 2. The next call finds the collection full and adds nothing.
    c->MaxDocs = 3;
    EXPECT_EQ(c->AddByView("", "select.nsf", "Tasks", nullptr, "MaxToAdd=10"), 2u);
    EXPECT_EQ(c->MaxToAdd, 2u);
    EXPECT_TRUE(log.contains("Adjusting MaxToAdd to 2 due to your MaxDocs limit of 3"));
    EXPECT_EQ(c->AddByView("", "select.nsf", "Tasks", nullptr, "MaxToAdd=10"), 0u);
    EXPECT_TRUE(log.contains("Collection already has 3 documents set in MaxDocs property"));
    EXPECT_EQ(c->Count, 3u);
}

// A count that is no whole number of documents (read as a number, "abc"
// added nothing and "-3" skipped everything) adds nothing, changes no limit,
// and leaves kBadArgument for the caller to report.
TEST_F(Selection, CountsThatAreNoNumbersAreRefused) {
    // 4294967296 is one more than a DWORD can hold, and "1x" starts with a digit but does not end
    // as a number. All three ways of gathering are covered, since each one takes the properties
    // text.
    const struct {
        const char* gatherer;
        const char* properties;
    } cases[] = {
        {"view", "MaxToAdd=abc"},         {"view", "SkipInitial=-3"},
        {"view", "MaxToAdd=4294967296"},  {"view", "SkipInitial='Grüße € 東京 😀'"},
        {"formula", "MaxToAdd=-1"},       {"search", "MaxToAdd=1x"},
    };
    for (const auto& c : cases) {
        // A new collection for each case, so that the error and the limits checked below cannot
        // come from the case before.
        OrvekCollection* o = Collection();
        const std::string kind = c.gatherer;
        const DWORD added = kind == "view"      ? o->AddByView("", "select.nsf", "Tasks", nullptr, c.properties)
                            : kind == "formula" ? o->AddByFormula("", "select.nsf", "", c.properties)
                                                : o->AddByFTSearch("", "select.nsf", "Bob", c.properties);
        EXPECT_EQ(added, 0u) << c.properties;
        EXPECT_EQ(o->Count, 0u) << c.properties;
        EXPECT_EQ(o->last_error, kBadArgument) << c.properties;
        EXPECT_EQ(o->MaxToAdd, 4294967295u) << c.properties;
        EXPECT_EQ(o->SkipInitial, 0u) << c.properties;
    }
    // Whole numbers within the range are taken.
    Collection();
    // The largest DWORD is still accepted, and skipping four of the five tasks leaves one.
    EXPECT_EQ(Gather("Tasks", nullptr, "MaxToAdd=4294967295 SkipInitial=4"), 1u);
    EXPECT_EQ(collection->last_error, 0);
}

TEST_F(Selection, UserBreakStops) {
    // Static, because a lambda that captures can't become the plain function pointer ControlBreak
    // takes, while a static local is reached without capturing.
    static int calls = 0;
    calls = 0;
    ControlBreak = [] { return (WORD)(++calls == 2); };
    OrvekCollection* c = Collection();
    EXPECT_EQ(ViewSelectionToCollection(session.get(), c, db, "Tasks", nullptr, nullptr, 0, ""),
              kBadArgument);
    // The break came at the second poll, and the two documents gathered by then stay in the
    // collection.
    EXPECT_EQ(c->Count, 2u);
    // The handler reports a break only when the counter is exactly 2, so without this reset the
    // formula run would never be stopped.
    calls = 0;
    EXPECT_EQ(ViewSelectionToCollection(session.get(), Collection(), db, "SELECT Form = \"Task\"", nullptr,
                                        nullptr, 0, ""),
              kBadArgument);
}

TEST_F(Selection, IntoAnIdTable) {
    DHANDLE table = NULLHANDLE;
    // The last argument asks for the ordered list as well: the table tells which notes are
    // selected, and sorted_IdList keeps their order. The caller owns the table and destroys it
    // after each successful call.
    ASSERT_EQ(ViewSelection(session.get(), db, "Tasks", nullptr, nullptr, &table, 1), 0);
    EXPECT_EQ(IDEntries(table), 5u);
    IDDestroyTable(table);
    _internal_SESS* in = session->internal;
    ASSERT_NE(in->sorted_IdList, nullptr);
    ASSERT_EQ(in->sorted_IdList_count, 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(in->sorted_IdList[i], tasks[i]) << "in view order";
    EXPECT_NE(in->view_collection, (HCOLLECTION)0);

    // With a key the kept view is read, whatever view is named.
    ASSERT_EQ(ViewSelection(session.get(), db, "Nothing", "eve", nullptr, &table, 0), 0);
    EXPECT_EQ(IDEntries(table), 1u);
    EXPECT_TRUE(IDIsPresent(table, tasks[4]));
    IDDestroyTable(table);
    // With the kept view gone the name has to be found again, so the same call now fails. The
    // table is set to zero, so there is nothing to destroy.
    session->CloseViewCollection();
    EXPECT_EQ(ViewSelection(session.get(), db, "Nothing", "eve", nullptr, &table, 0), kNotFound);
    EXPECT_EQ(table, (DHANDLE)0);

    // Ann owns a task and the memo. The list is replaced and not extended: its count is 2, not 7.
    ASSERT_EQ(ViewSelection(session.get(), db, "SELECT Owner = \"Ann\"", nullptr, nullptr, &table, 1), 0);
    EXPECT_EQ(IDEntries(table), 2u);
    EXPECT_EQ(in->sorted_IdList_count, 2);
    IDDestroyTable(table);
    ASSERT_EQ(ViewSelection(session.get(), db, "Tasks", "nobody", nullptr, &table, 0), 0);
    EXPECT_EQ(IDEntries(table), 0u) << "a key without rows gives an empty table";
    IDDestroyTable(table);
}

// One large database for the suite: 16,700 documents and a thread of one
// document with 3,300 responses, more than one read of the view returns.
class LargeView : public ::testing::Test {
protected:
    // With the thread's first document this makes 16700 + 1 + 3300 = 20001 rows, enough to fill
    // the ordered list up to SORTED_IDLIST_MAX.
    static constexpr int kPlain = 16700;
    static constexpr int kResponses = 3300;

    static void SetUpTestSuite() {
        data_ = new TempDataDir;
        /* Twenty thousand commits need not each wait for the disk here. */
        OSSetEnvironmentVariable("TolvoStoreSynchronous", "NORMAL");
        DBHANDLE db = NULLHANDLE;
        ASSERT_EQ(VadavDbCreate("large.nsf", "large", nullptr, ACL_LEVEL_MANAGER), 0);
        ASSERT_EQ(NSFDbOpen("large.nsf", &db), 0);
        VADAV_VIEW_COLUMN column{"Number", "Number", nullptr, VCF1_M_Sort, 10};
        ASSERT_EQ(VadavCreateView(db, "All", "", &column, 1, 0, "", nullptr), 0);
        for (int i = 0; i < kPlain; ++i)
            CollectionTest::Document(db, {{"Number", std::to_string(100000 + i)}});
        // The document that starts the thread. Its ID is kept for building the thread keys, and
        // its UNID becomes the parent of each response.
        main_ = CollectionTest::Document(db, {{"Number", "5"}});
        std::string parent = CollectionTest::UnidText(db, main_);
        for (int i = 0; i < kResponses; ++i) {
            NOTEID id = CollectionTest::Document(db, {{"Number", std::to_string(i)}}, parent.c_str());
            thread_.insert(CollectionTest::UnidText(db, id));
        }
        // The first document belongs to its own thread, so 3301 UNIDs are expected and not 3300.
        thread_.insert(parent);
        // Only the building handle is closed here; each test opens its own in SetUp.
        NSFDbClose(db);
    }
    static void TearDownTestSuite() {
        delete data_;
        data_ = nullptr;
    }
    void SetUp() override {
        session = std::make_unique<LSXLsiSession>();
        // The collection opens its databases as the session's user, so the name must be there
        // before anything is gathered.
        SessionCopyText(session->user_name, sizeof session->user_name, "CN=Tester/O=Tolvo");
        ASSERT_EQ(NSFDbOpen("large.nsf", &db), 0);
    }
    void TearDown() override {
        NSFDbClose(db);
        session.reset();
    }

    static inline TempDataDir* data_ = nullptr;
    static inline NOTEID main_ = 0;
    static inline std::set<std::string> thread_;
    std::unique_ptr<LSXLsiSession> session;
    DBHANDLE db = NULLHANDLE;
};

/* One test for both: each test program run builds the large database anew. */
TEST_F(LargeView, OrderedListHoldsAtMostItsSizeAndThreadReadsGoOnAfterTheLastRow) {
    DHANDLE table = NULLHANDLE;
    // Asking for the ordered list limits the table as well: both end at SORTED_IDLIST_MAX,
    // although the view has more rows.
    ASSERT_EQ(ViewSelection(session.get(), db, "All", nullptr, nullptr, &table, 1), 0);
    EXPECT_EQ(session->internal->sorted_IdList_count, SORTED_IDLIST_MAX);
    EXPECT_EQ(IDEntries(table), (DWORD)SORTED_IDLIST_MAX);
    IDDestroyTable(table);
    ASSERT_EQ(ViewSelection(session.get(), db, "All", nullptr, nullptr, &table, 0), 0);
    EXPECT_EQ(IDEntries(table), (DWORD)(kPlain + 1 + kResponses)) << "without the list, every row";
    IDDestroyTable(table);

    // A local object, so it is destroyed before TearDown resets the session it was built on.
    OrvekCollection c(session.get());
    char key[32];
    snprintf(key, sizeof key, "ID:NT%08X", (unsigned)main_);
    EXPECT_EQ(c.AddByView("", "large.nsf", "All", key, ""), (DWORD)(kResponses + 1));
    std::set<std::string> got;
    for (orvek_collection* e = c.first_entry; e; e = e->next) {
        char text[UNID_TEXT_SIZE];
        got.insert(UNIDStringFromUNID(&e->link.Note, text));
    }
    // Compared as sets, since the order is not the point. Together with the count of 3301 above,
    // equal sets also show that no document was added twice.
    EXPECT_EQ(got, thread_);

    DWORD threadId = main_;
    // The other way to name a thread: the key "<Thread>" with the note ID passed by pointer. It
    // must give the same 3301 documents.
    ASSERT_EQ(ViewSelection(session.get(), db, "All", "<Thread>", &threadId, &table, 0), 0);
    EXPECT_EQ(IDEntries(table), (DWORD)(kResponses + 1));
    IDDestroyTable(table);
}

}  // namespace
