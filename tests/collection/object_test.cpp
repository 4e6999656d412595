// The collection object: its fresh state, the event raisers, the overflow
// collector, database slots opened as the request's user, and form notes.
#include <string.h>

#include <string>
#include <vector>

#include <vadav/design.h>
#include <vadav/formula.h>

#include "base/status.h"
#include "collection_fixture.h"

using namespace tolvo::test;

namespace {

// Adds no state of its own: the tests take their session, collection and databases from
// CollectionTest, and the class only gives this group its name. Entries are built here by calling
// their constructor directly, handlers are plain functions that record what reaches them, and the
// database slots are looked at through the collection's own fields.
class CollectionObject : public CollectionTest {};

TEST_F(CollectionObject, FreshState) {
    OrvekCollection* c = Collection();
    EXPECT_EQ(c->Count, 0u);
    EXPECT_EQ(c->slot_count, 0);
    // 4294967295 is the largest 32-bit unsigned value, so a fresh collection has in effect no
    // limit on what is added.
    EXPECT_EQ(c->MaxToAdd, 4294967295u);
    EXPECT_EQ(c->MaxDocs, 4294967295u);
    UNID any{{{1, 2}}, {{3, 4}}};
    EXPECT_EQ(c->ExistsInCollection(&any), nullptr);
    NOTELINK link{};
    link.Note = any;
    // The result of new is dropped because the constructor links the entry into the collection by
    // itself; the lookup at the end of the test finds it as first_entry.
    new orvek_collection(c, &link, 0);
    // Access by property name does not reach these fields: with one entry linked Count still reads
    // 0, and setting MaxDocs to 3 returns 0 and leaves the field as it was.
    EXPECT_EQ(c->GetPropertyNumber("Count"), 0);
    EXPECT_EQ(c->SetPropertyNumber("MaxDocs", 3), 0);
    EXPECT_EQ(c->MaxDocs, 4294967295u);
    EXPECT_EQ(c->ExistsInCollection(&any), c->first_entry);
}

TEST_F(CollectionObject, SameUnidInTwoDatabasesFindsTheFirst) {
    OrvekCollection* c = Collection();
    NOTELINK a{}, b{};
    a.File.Innards[0] = 1;
    b.File.Innards[0] = 2;
    // Both links carry the same note ID, 7, and differ only in the file part, 1 against 2, so a
    // search by note alone cannot tell them apart.
    a.Note.Note.Innards[0] = b.Note.Note.Innards[0] = 7;
    orvek_collection* first = new orvek_collection(c, &a, 0);
    new orvek_collection(c, &b, 0);
    EXPECT_EQ(c->ExistsInCollection(&b.Note), first);
    // FindEntry compares the file as well as the note and so reaches the second entry, which was
    // appended behind the first.
    EXPECT_EQ(c->FindEntry(b.File, b.Note), first->next);
    EXPECT_EQ(c->Count, 2u);
}

// The arguments of the last link event. They are copied by value because the handler gets
// pointers, while the test looks at them after the raise has returned.
struct LinkCall {
    int calls = 0;
    WORD kind = 0, replicaLength = 0, length1 = 0, length3 = 0;
    DBID replica{};
    UNID view{}, note{};
};
LinkCall lastLink;

// Reads through replica, view and note without checking them, so the raiser has to hand over real
// structures even when the texts they come from are null.
WORD RecordLink(OrvekCollection*, WORD kind, char*, WORD replicaLength, TIMEDATE* replica, UNID* view,
                UNID* note, char*, WORD length1, char*, WORD, char*, WORD length3) {
    ++lastLink.calls;
    lastLink.kind = kind;
    lastLink.replicaLength = replicaLength;
    lastLink.replica = *replica;
    lastLink.view = *view;
    lastLink.note = *note;
    lastLink.length1 = length1;
    lastLink.length3 = length3;
    return 0;
}

TEST_F(CollectionObject, QueryLinkDataReadsReplicaForms) {
    struct Case {
        const char* text;
        // The first group of hex digits is expected in Innards[1] and the second in Innards[0].
        DWORD high, low;
    } cases[] = {
        {"0123ABCD:4567EF01", 0x0123ABCD, 0x4567EF01},     // the form doclinks carry
        {"0123456789ABCDEF", 0, 0},                        // 16 bare digits
        {"0123456:89ABCDEF", 0x0123456, 0x89ABCDEF},       // 16 characters with a colon
        {"__0123ABCD4567EF01:x", 0x0123ABCD, 0x4567EF01},  // underscore form
        {"0123ABCD-4567EF01", 0, 0},
        {"", 0, 0},
    };
    OrvekCollection* c = Collection();
    c->QueryLinkData = RecordLink;
    for (const Case& k : cases) {
        // Cleared for each case, so that the count of one call and the zero replicas cannot be
        // left over from the case before.
        lastLink = {};
        std::string text = k.text;
        c->RaiseQueryLinkData(nullptr, 0, 3, text.data(), nullptr, nullptr, nullptr, nullptr, nullptr);
        // Malformed text raises the event too: "0123ABCD-4567EF01" arrives as a zero replica with
        // its length, 17, still given.
        EXPECT_EQ(lastLink.calls, 1);
        EXPECT_EQ(lastLink.replica.Innards[1], k.high) << k.text;
        EXPECT_EQ(lastLink.replica.Innards[0], k.low) << k.text;
        EXPECT_EQ(lastLink.replicaLength, text.size());
        EXPECT_EQ(text, k.text) << "the caller's text is not changed";
    }
    // The 32 digits are read in groups of eight: the first, 00000001, lands in File.Innards[1],
    // and the last, 0000000F, in Note.Innards[0] as 15. Text that is no UNID gives zeros.
    char view[] = "0000000100000002000000030000000F", note[] = "not a unid", t1[] = "abc";
    lastLink = {};
    c->RaiseQueryLinkData(nullptr, 0, 2, nullptr, view, note, t1, nullptr, nullptr);
    EXPECT_EQ(lastLink.kind, 2);
    EXPECT_EQ(lastLink.view.File.Innards[1], 1u);
    EXPECT_EQ(lastLink.view.Note.Innards[0], 15u);
    EXPECT_EQ(lastLink.note.File.Innards[0], 0u);
    EXPECT_EQ(lastLink.length1, 3);
    EXPECT_EQ(lastLink.length3, 0);
    // Without a handler the raiser does nothing, so the counter stays at the one call made before.
    c->QueryLinkData = nullptr;
    c->RaiseQueryLinkData(nullptr, 0, 2, nullptr, view, note, t1, nullptr, nullptr);
    EXPECT_EQ(lastLink.calls, 1);
}

// Handlers are plain function pointers and cannot capture a test's locals, so the counters live at
// namespace scope.
int textCalls = 0, resultCalls = 0;
WORD CountText(OrvekCollection*, char*, WORD) { return (WORD)++textCalls; }
WORD CountResult(OrvekCollection*, OrvekRTItem*) { return (WORD)++resultCalls; }

TEST_F(CollectionObject, RaisersCallWhatIsSet) {
    OrvekCollection* c = Collection();
    c->RaiseActOnText(nullptr, 0);
    // The collection's address serves only as a pointer that is not null; CountResult never looks
    // through it. These first two raises come before any handler is set and must pass quietly.
    c->RaiseActOnResult(reinterpret_cast<OrvekRTItem*>(c));
    c->SetActOnText(CountText);
    c->ActOnResult = CountResult;
    c->RaiseActOnText(nullptr, 0);
    // A null item is held back from the handler, whereas the null text just above is passed on:
    // textCalls becomes 1 and resultCalls stays 0.
    c->RaiseActOnResult(nullptr);
    EXPECT_EQ(textCalls, 1);
    EXPECT_EQ(resultCalls, 0);
    c->RaiseActOnResult(reinterpret_cast<OrvekRTItem*>(c));
    EXPECT_EQ(resultCalls, 1);
}

TEST_F(CollectionObject, OverflowCollectorDropsWhatDoesNotFit) {
    OrvekCollection* c = Collection();
    _internal_SESS* in = session->internal;
    // Five characters: a backslash, a quote and abc. In a first portion the leading two are
    // dropped, which leaves abc; later portions are appended as they are.
    char quoted[] = "\\\"abc";
    OverflowActOnText(c, quoted, 5);
    EXPECT_STREQ(in->export_buffer, "abc");
    OverflowActOnText(c, quoted, 5);
    EXPECT_STREQ(in->export_buffer, "abc\\\"abc") << "only a first portion loses its quote";

    // A null position means that nothing has been collected, so the next portion is written from
    // the front of the buffer: its length becomes 40000, not 40008.
    in->overflow_position = nullptr;
    std::string portion(40000, 'x');
    OverflowActOnText(c, portion.data(), 40000);
    EXPECT_EQ(strlen(in->export_buffer), 40000u);
    // 40000 + 40000 would run past the end, so the portion is dropped whole instead of being cut,
    // and the position is moved to offset 65342 as the mark.
    OverflowActOnText(c, portion.data(), 40000);
    EXPECT_EQ(in->overflow_position, in->export_buffer + 65342) << "marked as overflowed";
    EXPECT_EQ(strlen(in->export_buffer), 40000u) << "the second portion is dropped";
    char small[] = "y";
    // Once set, the mark stays, even for a single byte that would fit behind the 40000 already
    // held.
    OverflowActOnText(c, small, 1);
    EXPECT_EQ(in->overflow_position, in->export_buffer + 65342);
    EXPECT_EQ(OverflowActOnText(nullptr, small, 1), 0);
}

TEST_F(CollectionObject, MimeCollectorAppendsToTheCache) {
    OrvekCollection* c = Collection();
    char text[] = "hello";
    ActOnTextGenerateMIMEForCollection(c, text, 5);
    // The length argument decides how much is taken, not the terminator: 5 bytes and then the
    // first 2 make 7.
    ActOnTextGenerateMIMEForCollection(c, text, 2);
    EXPECT_EQ(session->LengthOfCachedStuff("ActOnText"), 7u);
}

TEST_F(CollectionObject, FourteenDatabasesAtMost) {
    OrvekCollection* c = Collection();
    for (DWORD i = 1; i <= 14; ++i) {
        DBID id{{i, 0}};
        EXPECT_TRUE(c->MakeDatabaseAvailable(&id));
        // Each new replica becomes the current one, replica i in slot i - 1, so fourteen of them
        // fill slots 0 to 13.
        EXPECT_EQ(c->current_slot, i - 1);
    }
    DBID known{{3, 0}}, fifteenth{{15, 0}};
    EXPECT_TRUE(c->MakeDatabaseAvailable(&known));
    EXPECT_EQ(c->current_slot, 13) << "a known replica leaves the current slot";
    EXPECT_FALSE(c->MakeDatabaseAvailable(&fifteenth));
    EXPECT_EQ(c->slot_count, 14);
    // Unlike MakeDatabaseAvailable, this call selects the slot it finds: replica 3 was the third
    // one added and sits in slot 2.
    EXPECT_TRUE(c->GetAvailableDatabase(&known, 0));
    EXPECT_EQ(c->current_slot, 2);
    // An unknown replica resets the current slot to 0, which belongs to another database, so the
    // result must be checked before current_slot is used.
    EXPECT_FALSE(c->GetAvailableDatabase(&fifteenth, 1));
    EXPECT_EQ(c->current_slot, 0);
}

TEST_F(CollectionObject, SlotsOpenAsTheUser) {
    DBHANDLE open = Database("open.nsf");
    DBHANDLE closed = Database("closed.nsf", ACL_LEVEL_NOACCESS);
    DBID openId = ReplicaOf(open), closedId = ReplicaOf(closed);
    OrvekCollection* c = Collection();
    ASSERT_TRUE(c->MakeDatabaseAvailable(&openId));
    ASSERT_TRUE(c->MakeDatabaseAvailable(&closedId));
    EXPECT_TRUE(c->GetAvailableDatabase(&openId, 0));
    EXPECT_EQ(c->db_handles[0], (DBHANDLE)0) << "open 0 opens nothing";

    // Found by replica ID, opened as the user, its path kept.
    EXPECT_TRUE(c->GetAvailableDatabase(&openId, 1));
    ASSERT_NE(c->db_handles[0], (DBHANDLE)0);
    ASSERT_NE(c->db_paths[0], nullptr);
    EXPECT_STREQ(c->db_paths[0], "open.nsf");
    WORD level = 0, flags = 0;
    NSFDbAccessGet(c->db_handles[0], &level, &flags);
    EXPECT_EQ(level, ACL_LEVEL_MANAGER);

    // The user may not read it: the slot exists and stays closed.
    EXPECT_TRUE(c->GetAvailableDatabase(&closedId, 1));
    // The call returned true for a database that did not open, so a caller has to look at the
    // handle and not only at the result.
    EXPECT_EQ(c->current_slot, 1);
    EXPECT_EQ(c->db_handles[1], (DBHANDLE)0);

    c->OpenAllDatabases();
    EXPECT_EQ(c->db_handles[1], (DBHANDLE)0);
}

TEST_F(CollectionObject, ClosedSlotsReopenByTheirPath) {
    DBHANDLE first = Database("first.nsf");
    DBID replica = ReplicaOf(first);
    // A second file with the same replica ID: looking up the ID alone could end at either of the
    // two.
    Database("second.nsf", ACL_LEVEL_MANAGER, &replica);
    NOTEID id = Document(first, {{"Form", "Memo"}});
    OrvekCollection* c = Collection();
    char unid[UNID_TEXT_SIZE];
    UNIDStringFromNoteID(first, id, unid);
    ASSERT_TRUE(c->AddDoc("", "second.nsf", unid));
    ASSERT_STREQ(c->db_paths[0], "second.nsf");
    ASSERT_TRUE(c->GetAvailableDatabase(&replica, 1));
    // Closes the handles but keeps the slots and their paths, which the reopening below depends
    // on.
    c->CloseAllDatabases();
    EXPECT_EQ(c->db_handles[0], (DBHANDLE)0);
    EXPECT_EQ(c->slot_count, 1);
    ASSERT_TRUE(c->GetAvailableDatabase(&replica, 1));
    char path[MAXPATH] = {0};
    NSFDbPathGet(c->db_handles[0], path, nullptr);
    EXPECT_STREQ(path, "second.nsf");
}

TEST_F(CollectionObject, SessionDeletesTheCollectionsItLists) {
    DBHANDLE db = Database("listed.nsf");
    Document(db, {{"Form", "A"}});
    // Made without the fixture's Collection(), since the session takes ownership through its list;
    // the test must not delete it as well.
    OrvekCollection* c = new OrvekCollection(session.get());
    session->AddToCOLLList(c);
    ASSERT_EQ(c->AddByFormula("", "listed.nsf", "", ""), 1u);
    // The handle is copied now because the collection is gone once the session is reset. Closing
    // it again must then fail, which shows that it was already closed.
    DBHANDLE slot = c->db_handles[0];
    ASSERT_NE(slot, (DBHANDLE)0);
    session.reset();
    EXPECT_NE(NSFDbClose(slot), 0) << "the collection's database stayed open";
}

TEST_F(CollectionObject, ThreadHandOver) {
    DBHANDLE db = Database("thread.nsf");
    Document(db, {{"Form", "A"}});
    OrvekCollection* c = Collection();
    ASSERT_EQ(c->AddByFormula("", "thread.nsf", "", ""), 1u);
    DBHANDLE own = c->db_handles[0];
    c->CloseAllDatabasesInThread();
    EXPECT_EQ(c->db_handles[0], own) << "nothing to hand back without the reopening";
    // Puts a second handle into the slot and keeps the first aside. The closing call that follows
    // closes the second and puts the first back.
    c->ReopenAllDatabasesInThread();
    DBHANDLE reopened = c->db_handles[0];
    EXPECT_NE(reopened, (DBHANDLE)0);
    EXPECT_NE(reopened, own);
    c->CloseAllDatabasesInThread();
    EXPECT_EQ(c->db_handles[0], own);
    EXPECT_NE(NSFDbClose(reopened), 0) << "the thread's handle is closed";
}

// Renders forms from one database whose slot is already open and current, since RenderFormHandle
// reads the database of the collection's current slot.
class FormNotes : public CollectionTest {
protected:
    void SetUp() override {
        CollectionTest::SetUp();
        db = Database("forms.nsf");
        // Names and order both matter: "PrintMemo" is the one name that "Print*" matches, and the
        // last ID, ids[3], must belong to "Other".
        for (const char* name : {"Memo", "Memo-EPUB", "PrintMemo", "Other"}) {
            VADAV_FORM_FIELD field{"Subject", TYPE_TEXT, 0x0002, nullptr, nullptr, nullptr, "Subject"};
            NOTEID id = 0;
            ASSERT_EQ(VadavCreateForm(db, name, &field, 1, "", &id), 0);
            ids.push_back(id);
        }
        DBID replica = ReplicaOf(db);
        c = Collection();
        ASSERT_TRUE(c->MakeDatabaseAvailable(&replica));
        ASSERT_TRUE(c->GetAvailableDatabase(&replica, 1));
    }
    static std::string Title(NOTEHANDLE note) {
        char title[64] = {0};
        NSFItemGetText(note, "$TITLE", title, sizeof title);
        return title;
    }
    DBHANDLE db = NULLHANDLE;
    std::vector<NOTEID> ids;
    OrvekCollection* c = nullptr;
};

TEST_F(FormNotes, SuffixedFormFirstThenCached) {
    char colour[8] = "x";
    // The name with its suffix is tried first, so "Memo-EPUB" wins over "Memo". No "Other-EPUB"
    // exists, so the later request for "Other" falls back to the plain name.
    NOTEHANDLE memo = c->RenderFormHandle("Memo", "-EPUB", colour, nullptr);
    ASSERT_NE(memo, (NOTEHANDLE)0);
    EXPECT_EQ(Title(memo), "Memo-EPUB");
    EXPECT_STREQ(colour, "#ffffff");
    EXPECT_EQ(c->RenderFormHandle("memo", "-EML", nullptr, nullptr), memo) << "cached, whatever the suffix";
    NOTEHANDLE other = c->RenderFormHandle("Other", "-EPUB", nullptr, nullptr);
    EXPECT_EQ(Title(other), "Other");
    strcpy(colour, "x");
    EXPECT_EQ(c->RenderFormHandle("Missing", "", colour, nullptr), (NOTEHANDLE)0);
    EXPECT_STREQ(colour, "") << "no form note was opened";
}

TEST_F(FormNotes, PatternAndUnidTexts) {
    c->render_with_form = new char[7];
    strcpy(c->render_with_form, "Print*");
    EXPECT_EQ(Title(c->RenderFormHandle("Memo", "-EPUB", nullptr, nullptr)), "PrintMemo");
    // "Memo" has just been rendered and would be answered from the cache. Closing and reopening
    // the databases drops it, so the new render_with_form is looked at.
    c->CloseAllDatabases();
    DBID replica = ReplicaOf(db);
    ASSERT_TRUE(c->GetAvailableDatabase(&replica, 1));
    std::string unid = UnidText(db, ids[3]);
    delete[] c->render_with_form;
    c->render_with_form = new char[unid.size() + 1];
    strcpy(c->render_with_form, unid.c_str());
    // A UNID in render_with_form picks the form whatever name is asked for, even one that no form
    // has.
    EXPECT_EQ(Title(c->RenderFormHandle("Memo", "", nullptr, nullptr)), "Other");
    EXPECT_EQ(Title(c->RenderFormHandle("Anything", "", nullptr, nullptr)), "Other");
}

TEST_F(FormNotes, RefusedWithoutDatabaseOrName) {
    char colour[8] = "";
    EXPECT_EQ(c->RenderFormHandle("", "", colour, nullptr), (NOTEHANDLE)0);
    // Both refusals leave "#ffffff", unlike a form that was looked for and not found, which leaves
    // an empty text.
    EXPECT_STREQ(colour, "#ffffff");
    c->CloseAllDatabases();
    EXPECT_EQ(c->RenderFormHandle("Memo", "", colour, nullptr), (NOTEHANDLE)0);
    EXPECT_STREQ(colour, "#ffffff");
}

}  // namespace
