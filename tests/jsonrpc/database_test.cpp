// The database object: opening only configured databases on this server,
// switching its current document by UNID, and closing notes.
#include "../filter/tolvo_setup.h"
#include "temp_data.h"

#include "base/status.h"
#include "session/config.h"
#include "jsonrpc/database.h"
#include "session/session.h"

#include <vadav/agent.h>
#include <vadav/design.h>
#include <vadav/view.h>

#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>

using tolvo::test::ConfigWriter;
using tolvo::test::MakeDatabase;

namespace {

// The fixture gives each test two configured databases, of which only sales/Plans.nsf still exists
// on disk, and two saved notes in it whose UNIDs are kept in first_ and second_. The objects under
// test take a raw pointer to session_, and as locals of a test body they are destroyed before the
// fixture's members.
class DatabaseObjectTest : public ::testing::Test {
protected:
    // The order matters: the databases are made first, the inner scope then destroys the
    // ConfigWriter before korbane.nsf is loaded, and gone.nsf is deleted only after the load. That
    // leaves an entry that is configured but cannot be opened.
    void SetUp() override {
        MakeDatabase("sales/Plans.nsf", "Plans");
        MakeDatabase("sales/gone.nsf", "Gone");
        {
            ConfigWriter config;
            UNID server = config.Server("*");
            config.Database(server, {{"DBPath", "sales/Plans.nsf"}, {"TolvoEnabled", "REST"}});
            config.Database(server, {{"DBPath", "sales/gone.nsf"}, {"TolvoEnabled", "REST"}});
        }
        session_ = std::make_unique<LSXLsiSession>();
        ASSERT_EQ(LoadKorbaneConfiguration(session_.get(), "korbane.nsf"), NOERROR);
        // Configured, but its file goes away after the load.
        ASSERT_EQ(remove(data_.file("sales/gone.nsf").c_str()), 0);
        first_ = AddNote("sales/Plans.nsf", "first");
        second_ = AddNote("sales/Plans.nsf", "second");
    }

    // Saves a note holding just a Subject and returns its UNID. The checks are EXPECT and not
    // ASSERT because gtest's ASSERT macros return without a value and so do not compile in a
    // function that returns one; after a failure the remaining calls still run.
    UNID AddNote(const char* path, const char* subject) {
        DBHANDLE db = NULLHANDLE;
        EXPECT_EQ(NSFDbOpen(path, &db), NOERROR);
        NOTEHANDLE note = NULLHANDLE;
        EXPECT_EQ(NSFNoteCreate(db, &note), NOERROR);
        NSFItemSetText(note, "Subject", subject, WORD(strlen(subject)));
        EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        ORIGINATORID oid{};
        NSFNoteGetInfo(note, _NOTE_OID, &oid);
        NSFNoteClose(note);
        NSFDbClose(db);
        UNID unid;
        // An originator ID begins with the same bytes as a UNID, so copying sizeof unid bytes
        // keeps the identity and leaves out the sequence data behind it.
        memcpy(&unid, &oid, sizeof unid);
        return unid;
    }

    // The buffer holds 63 characters and a terminator, so the test subjects must stay shorter than
    // that to compare equal.
    static std::string Subject(NOTEHANDLE note) {
        char text[64] = {0};
        NSFItemGetText(note, "Subject", text, sizeof text);
        return text;
    }

    // Members are destroyed in reverse order, so the session goes before the temporary data
    // directory it was loaded from.
    tolvo::test::TempDataDir data_;
    std::unique_ptr<LSXLsiSession> session_;
    UNID first_{}, second_{};
};

// Being configured and being open are checked apart. An unconfigured path gives neither a
// configuration nor a handle, and error 257; a configured path whose file cannot be opened keeps
// its configuration but has a null handle and the status of the failed open. The upper-case row
// shows this: the configuration lookup ignores case while the file name on disk does not.
TEST_F(DatabaseObjectTest, OpensOnlyConfiguredDatabases) {
    const struct {
        const char* server;
        const char* path;
        bool opened;
        bool configured;
        WORD error;  // 0xFFFF: any non-zero Vadav status
    } cases[] = {
        {nullptr, "sales/Plans.nsf", true, true, 0},
        {nullptr, "SALES/PLANS.NSF", false, true, 0xFFFF},           // configured; the file name is not
        {"CN=Elsewhere/O=Other", "sales/Plans.nsf", true, true, 0},  // always this server's copy
        {nullptr, "sales\\Plans.nsf", false, false, 257},
        {nullptr, "sales/other.nsf", false, false, 257},
        {nullptr, "", false, false, 257},
        {nullptr, nullptr, false, false, 257},
        {nullptr, "sales/gone.nsf", false, true, 0xFFFF},
    };
    for (const auto& c : cases) {
        OrvekDatabase db(session_.get(), const_cast<char*>(c.server), c.path);
        EXPECT_EQ(db.db_handle != NULLHANDLE, c.opened) << (c.path ? c.path : "(null)");
        EXPECT_EQ(db.configuration != nullptr, c.configured) << (c.path ? c.path : "(null)");
        // Both 0xFFFF rows carry a path, so c.path is streamed without the null fallback that the
        // other messages need.
        if (c.error == 0xFFFF)
            EXPECT_NE(db.error_code, 0) << c.path;
        else
            EXPECT_EQ(db.error_code, c.error) << (c.path ? c.path : "(null)");
        // Must hold for the failed rows too: asking for the current note needs neither an open
        // database nor a document.
        EXPECT_EQ(db.CurrentNoteHandle(), NULLHANDLE);
    }
    OrvekDatabase db(session_.get(), nullptr, "sales/Plans.nsf");
    EXPECT_STREQ(db.file_path, "sales/Plans.nsf");
    // A null server name is kept as an empty string, so readers of server_name need no null check.
    EXPECT_STREQ(db.server_name, "");
    // The temporary string is gone after this statement, so server_name has to be the object's own
    // copy. Of the 200 characters given, 131 are kept.
    OrvekDatabase named(session_.get(), std::string(200, 's').c_str(), "sales/Plans.nsf");
    EXPECT_EQ(strlen(named.server_name), 131u);
}

TEST_F(DatabaseObjectTest, OpenNoteSwitchesTheCurrentDocument) {
    OrvekDatabase db(session_.get(), nullptr, "sales/Plans.nsf");
    ASSERT_EQ(db.error_code, 0);
    EXPECT_EQ(db.OpenNote(&first_), 0);
    // Kept to show below that the next OpenNote reuses this object: a pointer to the document
    // outlives a switch, while the note handle taken from it does not.
    OrvekDocument* document = db.current_document;
    ASSERT_NE(document, nullptr);
    ASSERT_NE(db.CurrentNoteHandle(), NULLHANDLE);
    EXPECT_EQ(Subject(db.CurrentNoteHandle()), "first");

    EXPECT_EQ(db.OpenNote(&second_), 0);
    EXPECT_EQ(db.current_document, document);  // one document object, now on the second note
    EXPECT_EQ(Subject(db.CurrentNoteHandle()), "second");

    UNID missing = first_;
    // Flipping bits in the first note's UNID gives a well-formed ID that no note here has.
    missing.Note.Innards[0] ^= 0xFFFF;
    // A failed open does not fall back to the second note, which was open until now. The document
    // object stays, its handle is null, and its error_code repeats the returned status; the
    // OpenNote after it shows that the object can still be used.
    WORD status = db.OpenNote(&missing);
    EXPECT_NE(status, 0);
    EXPECT_EQ(status, db.current_document->error_code);
    EXPECT_EQ(db.CurrentNoteHandle(), NULLHANDLE);  // still current, without a note
    EXPECT_EQ(db.OpenNote(&first_), 0);

    EXPECT_EQ(db.CloseNote(), 0);
    EXPECT_EQ(db.current_document, nullptr);
    EXPECT_EQ(db.CurrentNoteHandle(), NULLHANDLE);
    // Closing with nothing open counts as success, so callers may close twice.
    EXPECT_EQ(db.CloseNote(), 0);
    // The destructor closes a note still open.
    EXPECT_EQ(db.OpenNote(&second_), 0);
}

TEST_F(DatabaseObjectTest, NotesOfADatabaseThatIsNotOpen) {
    OrvekDatabase db(session_.get(), nullptr, "sales/other.nsf");
    // The UNID is a real one, but from another database; 257 comes from this object having no open
    // database.
    EXPECT_EQ(db.OpenNote(&first_), 257);
    EXPECT_EQ(db.CurrentNoteHandle(), NULLHANDLE);
    OrvekDatabase open(session_.get(), nullptr, "sales/Plans.nsf");
    // A null UNID gets the same 257 although this database is open, so the code alone does not
    // tell the two causes apart.
    EXPECT_EQ(open.OpenNote(nullptr), 257);
}

TEST_F(DatabaseObjectTest, DocumentAroundAnOpenNote) {
    OrvekDatabase db(session_.get(), nullptr, "sales/Plans.nsf");
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpenByUNID(db.db_handle, &second_, 0, &note), NOERROR);
    // Here the document is built from a handle opened by the test, without OpenNote. It has to
    // read the UNID from the note itself, since that is what lets it reopen the note after
    // CloseNote has cleared the handle.
    OrvekDocument document(session_.get(), &db, note);
    EXPECT_EQ(document.error_code, 0);
    EXPECT_EQ(memcmp(&document.unid, &second_, sizeof(UNID)), 0);
    document.CloseNote();
    EXPECT_EQ(document.note_handle, NULLHANDLE);
    EXPECT_EQ(document.OpenNote(), 0);  // reopened by its UNID
    EXPECT_EQ(Subject(document.note_handle), "second");

    // With neither a database nor a note the constructor still completes and reports 257 in
    // error_code.
    OrvekDocument orphan(session_.get(), nullptr, NOTEHANDLE(0));
    EXPECT_EQ(orphan.error_code, 257);
}

// Authors and Readers are the document's only properties: read-only texts it
// answers empty, whatever the note holds; numbers are none.
TEST_F(DatabaseObjectTest, DocumentPropertiesAreReadOnlyAndEmpty) {
    OrvekDatabase db(session_.get(), nullptr, "sales/Plans.nsf");
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpenByUNID(db.db_handle, &second_, 0, &note), NOERROR);
    // MAXWORD as the length tells the call to take the text up to its terminator. The item is set
    // so that the empty answers below cannot come from a note without authors.
    NSFItemSetText(note, "$Authors", "CN=Ann/O=Org", MAXWORD);
    OrvekDocument document(session_.get(), &db, note);
    for (const char* name : {"Authors", "readers", "Subject", ""}) {
        // The buffer starts with old text, so an empty result proves that GetPropertyText writes
        // the terminator even when it returns 0.
        char buffer[32] = "stale";
        EXPECT_EQ(document.GetPropertyText(name, buffer, sizeof buffer), 0) << name;
        EXPECT_STREQ(buffer, "") << name;
    }
    EXPECT_EQ(document.SetPropertyText("Authors", "CN=Eve/O=Org", 0), 0);
    EXPECT_EQ(Subject(document.note_handle), "second") << "nothing changes";
    EXPECT_EQ(document.GetPropertyNumber("Authors"), 0.0);
    EXPECT_EQ(document.SetPropertyNumber("Readers", 1.0), 0);
}

}  // namespace

namespace {

// The document's rich-text item and chunk: connected once per name, the
// item's own "Everything" chunk shared (and deleted once, with the item),
// other chunks the document's own.
TEST_F(DatabaseObjectTest, DocumentConnectsItemsAndDefinesChunks) {
    OrvekDatabase db(session_.get(), nullptr, "sales/Plans.nsf");
    ASSERT_EQ(db.OpenNote(&first_), 0);
    OrvekDocument* doc = db.current_document;
    ASSERT_NE(doc, nullptr);

    // A null name stands for the "Everything" chunk: asking for "everything" further down gives
    // back this same pointer.
    EXPECT_EQ(doc->DefineRTChunk(nullptr), 0);  // "Body" connected (created) first
    ASSERT_NE(doc->item, nullptr);
    OrvekRTItem* body = doc->item;
    OrvekRTChunk* everything = doc->chunk;
    ASSERT_NE(everything, nullptr);
    // Item names are compared without regard to case, so "BODY" finds the connected "Body" and
    // neither pointer changes.
    EXPECT_EQ(doc->ConnectRTItem("BODY", 1), 0);
    EXPECT_EQ(doc->item, body);  // the same name keeps the item
    EXPECT_EQ(doc->chunk, everything);

    EXPECT_EQ(doc->DefineRTChunk("Paragraph 1"), 0);
    EXPECT_NE(doc->chunk, nullptr);
    EXPECT_NE(doc->chunk, everything);
    EXPECT_EQ(doc->DefineRTChunk("everything"), 0);
    EXPECT_EQ(doc->chunk, everything);

    EXPECT_EQ(doc->ConnectRTItem("Notes", 1), 0);
    EXPECT_NE(doc->item, nullptr);
    // An empty name disconnects: both item and chunk become null, so pointers taken earlier must
    // not be used after it.
    EXPECT_EQ(doc->ConnectRTItem("", 0), 0);
    EXPECT_EQ(doc->item, nullptr);
    EXPECT_EQ(doc->chunk, nullptr);
    EXPECT_NE(doc->ConnectRTItem("Missing", 0), 0);  // not created without the flag
    EXPECT_EQ(doc->item, nullptr);
    // The item is null again at this point, and defining a chunk still succeeds, as it did at the
    // start of the test.
    EXPECT_EQ(doc->DefineRTChunk("Paragraph 1"), 0);  // deleted with the database object
}

}  // namespace

namespace {

// Agents run on the open note: their output lines end in "<br>"; with
// QuerySave='yes' a "SaveOptions" of "0" (and only that value) is removed
// before the agent sees the note. Folders take the note in and let it go.
TEST_F(DatabaseObjectTest, DocumentRunsAgentsAndChangesFolders) {
    {
        DBHANDLE db = NULLHANDLE;
        ASSERT_EQ(NSFDbOpen("sales/Plans.nsf", &db), NOERROR);
        NOTEID id = 0;
        ASSERT_EQ(VadavCreateAgent(db, "Lines", "\"a\" : \"b\"", &id), NOERROR);
        // The formula answers "gone" when SaveOptions is empty or absent, which makes the removal
        // of the item visible in the agent's output.
        ASSERT_EQ(VadavCreateAgent(db, "Options", "@If(SaveOptions = \"\"; \"gone\"; SaveOptions)", &id), NOERROR);
        VADAV_VIEW_COLUMN column{"Subject", "Subject", nullptr, 0, 20};
        ASSERT_EQ(VadavCreateView(db, "Box", "SELECT @All", &column, 1, 0, "F", &id), NOERROR);
        // Changing a folder writes its design note.
        ASSERT_EQ(VadavAclSetEntry(db, ACL_DEFAULT_ENTRY, ACL_LEVEL_DESIGNER, 0, nullptr), NOERROR);
        ASSERT_EQ(VadavAclSetEntry(db, ACL_ANONYMOUS_ENTRY, ACL_LEVEL_DESIGNER, 0, nullptr), NOERROR);
        NSFDbClose(db);
    }
    OrvekDatabase db(session_.get(), nullptr, "sales/Plans.nsf");
    ASSERT_EQ(db.OpenNote(&first_), 0);
    OrvekDocument* doc = db.current_document;

    EXPECT_EQ(doc->RunAgent("Lines", nullptr), 0);
    // A list result gives one line per element: "a" : "b" becomes "a<br>b<br>". Each run replaces
    // the text in the session's scratch buffer, so it has to be read before the next run.
    EXPECT_STREQ(session_->scratch, "a<br>b<br>");
    EXPECT_EQ(doc->RunAgent("", nullptr), kNotFound);
    EXPECT_NE(doc->RunAgent("NoSuchAgent", nullptr), 0);

    const struct {
        const char* saveOptions;
        const char* properties;
        const char* output;
    } cases[] = {
        {"0", "QuerySave='yes'", "gone<br>"},
        {"0", "QuerySave='no'", "0<br>"},
        {"1", "QuerySave='YES'", "1<br>"},
    };
    for (const auto& c : cases) {
        // Set anew for each row because the first run removes the item. With "0" and
        // QuerySave='yes' the formula finds nothing and prints "gone<br>"; with 'no' it still sees
        // "0"; a "1" stays despite the property.
        NSFItemSetText(doc->note_handle, "SaveOptions", c.saveOptions, MAXWORD);
        EXPECT_EQ(doc->RunAgent("Options", c.properties), 0) << c.properties;
        EXPECT_STREQ(session_->scratch, c.output) << c.saveOptions << " " << c.properties;
    }

    // The last row left "1" in the item. It is deleted, 11 being the length of its name, so that
    // the note is saved without it.
    NSFItemDelete(doc->note_handle, "SaveOptions", 11);
    EXPECT_EQ(NSFNoteUpdate(doc->note_handle, 0), NOERROR);
    EXPECT_EQ(doc->AddToFolder("Box"), 0);
    EXPECT_EQ(doc->AddToFolder("NoSuchFolder"), kNotFound);
    EXPECT_EQ(doc->AddToFolder(""), kNotFound);
    NOTEID folder = 0;
    ASSERT_EQ(NIFFindDesignNote(db.db_handle, "Box", NOTE_CLASS_VIEW, &folder), NOERROR);
    DWORD count = 0;
    ASSERT_EQ(FolderDocCount(db.db_handle, NULLHANDLE, folder, 0, &count), NOERROR);
    // The database holds two notes and the folder's formula is SELECT @All, yet the count is 1:
    // only the note that was added is in it.
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(doc->RemoveFromFolder("Box"), 0);
    ASSERT_EQ(FolderDocCount(db.db_handle, NULLHANDLE, folder, 0, &count), NOERROR);
    EXPECT_EQ(count, 0u);
}

}  // namespace
