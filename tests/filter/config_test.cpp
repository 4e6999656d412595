// The configuration database: built with the admin tool's commands, loaded
// into the session in view order with its switches, the lookups by path,
// replica ID, name and UNID, skipped entries and the load's log lines.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include <vadav/database.h>
#include <vadav/design.h>
#include <vadav/item.h>
#include <vadav/inicheck.h>
#include <vadav/names.h>
#include <vadav/note.h>
#include <vadav/paths.h>

#include "config_admin.h"
#include "../session/session_fixture.h"
#include "session/config.h"
#include "paths.h"

namespace {

// Each case builds database files, writes configuration documents with the admin commands, loads
// them into the session and then reads the list at `session->configuration`. `SetUp` calls
// `Make()` before each case, and the cases rely on the inherited `session`, `log` and `data` from
// then on. The raw note calls are used where a case needs content that the commands do not write.
class ConfigTest : public tolvo::test::SessionTest {
protected:
    void SetUp() override { Make(); }

    // Runs the command inside the test process and hands back its status. The cases expect 0 for
    // success, 1 when the databases do not allow the command, 2 for wrong usage and -1 for a word
    // that is no command.
    int Admin(std::vector<std::string> args) { return tolvo::config::RunCommand(args, stdout, stderr); }

    // The title is made from the path, so a loaded entry can be checked for the title of its own
    // database. A failed ASSERT here leaves only this helper; the calling test goes on.
    void CreateDb(const char* path, const DBID* replica = nullptr) {
        ASSERT_EQ(VadavDbCreate(path, (std::string("Title of ") + path).c_str(), replica, ACL_LEVEL_MANAGER),
                  NOERROR);
    }

    // Stores a design note and returns its note ID, with the UNID through `unid`. The checks are
    // EXPECT because gtest's ASSERT macros can only be used in a function that returns void.
    NOTEID CreateDesign(const char* path, const char* title, WORD noteClass, UNID* unid) {
        DBHANDLE db = NULLHANDLE;
        EXPECT_EQ(NSFDbOpen(path, &db), NOERROR);
        NOTEHANDLE note = NULLHANDLE;
        EXPECT_EQ(NSFNoteCreate(db, &note), NOERROR);
        // The class has to be on the note before the update, since it decides whether the note is
        // stored as a form or a view.
        NSFNoteSetInfo(note, _NOTE_CLASS, &noteClass);
        NSFItemSetText(note, "$TITLE", title, MAXWORD);
        NSFItemSetText(note, "$Flags", "", MAXWORD);
        EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        NOTEID id = 0;
        // The UNID is the `File` and `Note` parts of the originator ID; the rest of that structure
        // is left out, as it tells revisions of a note apart, not notes.
        ORIGINATORID oid;
        NSFNoteGetInfo(note, _NOTE_ID, &id);
        NSFNoteGetInfo(note, _NOTE_OID, &oid);
        *unid = UNID{oid.File, oid.Note};
        NSFNoteClose(note);
        NSFDbClose(db);
        return id;
    }

    // A wildcard server with two databases (created in reverse order of the
    // view) and a form and a view under the first.
    void BuildStandard() {
        CreateDb("b.nsf");
        CreateDb("apps/sales.nsf", &salesReplica);
        ASSERT_EQ(Admin({"config-create", "config.nsf"}), 0);
        ASSERT_EQ(Admin({"config-server", "config.nsf", "*"}), 0);
        // "rest" in lower case must load as `KORBANE_REST`, just like the "REST" given for the
        // other database.
        ASSERT_EQ(Admin({"config-db", "config.nsf", "*", "b.nsf", "--enable", "rest"}), 0);
        // The path is typed with a backslash although the file was created with a slash. The
        // loaded entry is expected to read "apps/sales.nsf".
        ASSERT_EQ(Admin({"config-db",
                         "config.nsf",
                         "*",
                         "apps\\sales.nsf",
                         "--enable",
                         "REST,RPC",
                         "--discoverable",
                         "yes",
                         "--forms",
                         "all",
                         "--views",
                         "listed",
                         "--design",
                         "all",
                         "--create",
                         "yes",
                         "--update",
                         "yes",
                         "--delete",
                         "yes",
                         "--system-fields",
                         "yes",
                         "--power",
                         "Node,Python"}),
                  0);
        // The agent names QO and QS are plain texts: no such agents are created, and the load is
        // expected to carry the names over as they are.
        ASSERT_EQ(
            Admin({"config-form", "config.nsf", "*", "apps\\sales.nsf", "Order", "--enable", "RPC",
                   "--create", "yes", "--caller-agents", "yes", "--query-open", "QO", "--query-save", "QS"}),
            0);
        ASSERT_EQ(Admin({"config-view", "config.nsf", "*", "apps\\sales.nsf", "By Date", "--enable", "REST",
                         "--power", "python"}),
                  0);
    }

    // Given to apps/sales.nsf when it is created, so that the loaded replica ID and the lookup by
    // replica ID can be compared with a known value.
    DBID salesReplica{{0x11111111, 0x22222222}};
};

TEST_F(ConfigTest, LoadsInViewOrderWithSwitches) {
    BuildStandard();
    ASSERT_EQ(LoadKorbaneConfiguration(session.get(), "config.nsf"), NOERROR);
    // Head of a list linked by `next`; each entry has its own `forms` and `views`.
    korbane_db* db = session->configuration;
    ASSERT_NE(db, nullptr);
    // The view sorts by name: apps/sales.nsf before b.nsf, whatever the creation order.
    EXPECT_STREQ(db->path, "apps/sales.nsf");
    EXPECT_STREQ(db->title, "Title of apps/sales.nsf");
    // Compared as a whole, so a bit too many fails as well as one missing. "REST,RPC" gives two
    // bits, "Node,Python" two more, and `--forms all` sets `KORBANE_ALL_FORMS`, while `--views
    // listed` adds none.
    EXPECT_EQ(db->flags, KORBANE_REST | KORBANE_RPC | KORBANE_DISCOVERABLE | KORBANE_NODE | KORBANE_PYTHON |
                             KORBANE_ALL_FORMS | KORBANE_DESIGN | KORBANE_CREATE_DOCS | KORBANE_UPDATE_DOCS |
                             KORBANE_DELETE_DOCS | KORBANE_SYSTEM_FIELDS);
    EXPECT_EQ(memcmp(&db->replica_id, &salesReplica, sizeof salesReplica), 0);
    ASSERT_NE(db->forms, nullptr);
    EXPECT_STREQ(db->forms->name, "Order");
    // The form has its own switches: REST, which the database has, is not inherited here.
    EXPECT_EQ(db->forms->flags, (DWORD)(KORBANE_RPC | KORBANE_CREATE_DOCS | KORBANE_CALLER_AGENTS));
    EXPECT_STREQ(db->forms->query_open_agent, "QO");
    EXPECT_STREQ(db->forms->query_save_agent, "QS");
    ASSERT_NE(db->views, nullptr);
    EXPECT_STREQ(db->views->name, "By Date");
    EXPECT_EQ(db->views->flags, KORBANE_REST | KORBANE_PYTHON);
    ASSERT_NE(db->next, nullptr);
    EXPECT_STREQ(db->next->path, "b.nsf");
    // Only its own switch: nothing of the entry before it spills over.
    EXPECT_EQ(db->next->flags, KORBANE_REST);
    EXPECT_EQ(db->next->next, nullptr);
}

TEST_F(ConfigTest, Lookups) {
    BuildStandard();
    UNID formUnid, viewUnid;
    // The title carries an alias after the bar, while the configuration says just "Order"; the two
    // must still be matched. Both design notes are made before the load. The load test above has
    // none, and its form and view are listed all the same.
    CreateDesign("apps/sales.nsf", "Order|ord", NOTE_CLASS_FORM, &formUnid);
    CreateDesign("apps/sales.nsf", "By Date", NOTE_CLASS_VIEW, &viewUnid);
    ASSERT_EQ(LoadKorbaneConfiguration(session.get(), "config.nsf"), NOERROR);
    LSXLsiSession* s = session.get();

    // Paths match whatever their case, and the lookups return the list entry itself, not a copy,
    // so the checks below can compare pointers.
    korbane_db* sales = s->ValidKorbaneDB("APPS/SALES.NSF");
    ASSERT_NE(sales, nullptr);
    EXPECT_EQ(s->ValidKorbaneDB("apps\\sales.nsf"), nullptr);  // callers pass '/' paths
    EXPECT_EQ(s->ValidKorbaneDB(""), nullptr);
    // The cast picks the overload for paths; a bare `nullptr` would not say which one is meant.
    EXPECT_EQ(s->ValidKorbaneDB((const char*)nullptr), nullptr);
    EXPECT_EQ(s->ValidKorbaneDB("c.nsf"), nullptr);
    EXPECT_EQ(s->ValidKorbaneDB(salesReplica), sales);
    DBID other{{1, 2}};
    EXPECT_EQ(s->ValidKorbaneDB(other), nullptr);
    // This handle is opened by the test, not by the load, and must still lead to the same entry.
    // It is closed only after the lookup, which needs it open.
    DBHANDLE handle = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("apps/sales.nsf", &handle), NOERROR);
    EXPECT_EQ(s->ValidKorbaneDB(handle), sales);
    NSFDbClose(handle);
    // The cast picks the overload for handles, as `NULLHANDLE` is only a constant.
    EXPECT_EQ(s->ValidKorbaneDB((DBHANDLE)NULLHANDLE), nullptr);

    EXPECT_EQ(s->ValidKorbaneForm(sales, "order"), sales->forms);
    EXPECT_EQ(s->ValidKorbaneForm(sales, "Invoice"), nullptr);
    // A name far longer than the configured one must simply find nothing.
    EXPECT_EQ(s->ValidKorbaneForm(sales, std::string(132, 'O').c_str()), nullptr);
    EXPECT_EQ(s->ValidKorbaneForm(nullptr, "Order"), nullptr);
    EXPECT_EQ(s->ValidKorbaneView(sales, "BY DATE"), sales->views);
    EXPECT_EQ(s->ValidKorbaneView(sales, ""), nullptr);

    // The UNIDs of the configured forms and views are those of their design notes.
    EXPECT_EQ(s->ValidKorbaneForm(sales, formUnid), sales->forms);
    EXPECT_EQ(s->ValidKorbaneView(sales, viewUnid), sales->views);
    // Forms and views are looked up separately: the UNID of a configured view is not found among
    // the forms.
    EXPECT_EQ(s->ValidKorbaneForm(sales, viewUnid), nullptr);
    UNID zero{};
    EXPECT_EQ(s->ValidKorbaneForm(s->ValidKorbaneDB("b.nsf"), zero), nullptr);
}

TEST_F(ConfigTest, ExactServerWinsOverWildcard) {
    CreateDb("one.nsf");
    CreateDb("two.nsf");
    ASSERT_EQ(Admin({"config-create", "config.nsf"}), 0);
    // Filled with the name this process runs under, which makes the second server entry below the
    // exact match.
    char server[MAXUSERNAME] = {0};
    SECKFMGetUserName(server);
    // The cast gives the elements of the braced list one type; with a plain `char` array among the
    // literals, it could not be deduced.
    for (const char* name : {"*", (const char*)server, "*other", "CN=Elsewhere/O=Local"})
        ASSERT_EQ(Admin({"config-server", "config.nsf", name}), 0);
    // Path and switches together show which server entry was used: two.nsf means the exact one,
    // one.nsf with REST means "*" or the foreign server, and one.nsf with RPC means "*other".
    ASSERT_EQ(Admin({"config-db", "config.nsf", "*", "one.nsf", "--enable", "REST"}), 0);
    ASSERT_EQ(Admin({"config-db", "config.nsf", "*other", "one.nsf", "--enable", "RPC"}), 0);
    ASSERT_EQ(Admin({"config-db", "config.nsf", server, "two.nsf", "--enable", "REST"}), 0);
    ASSERT_EQ(Admin({"config-db", "config.nsf", "CN=Elsewhere/O=Local", "one.nsf", "--enable", "REST"}), 0);

    ASSERT_EQ(LoadKorbaneConfiguration(session.get(), "config.nsf"), NOERROR);
    ASSERT_NE(session->configuration, nullptr);
    EXPECT_STREQ(session->configuration->path, "two.nsf");
    // The wildcard entries are passed over entirely; their databases are not added to those of the
    // exact entry.
    EXPECT_EQ(session->configuration->next, nullptr);

    // Without an exact entry the last wildcard entry in the view is used.
    OSSetEnvironmentVariable("ServerName", "CN=Nobody/O=Local");
    // Now "*" and "*other" are left, and "*other" comes later in the view. It is used although the
    // server name does not end in "other": the text behind the star is not compared.
    ASSERT_EQ(LoadKorbaneConfiguration(session.get(), "config.nsf"), NOERROR);
    ASSERT_NE(session->configuration, nullptr);
    EXPECT_STREQ(session->configuration->path, "one.nsf");
    EXPECT_EQ(session->configuration->flags, KORBANE_RPC);
}

TEST_F(ConfigTest, SwitchTexts) {
    CreateDb("s.nsf");
    ASSERT_EQ(Admin({"config-create", "config.nsf"}), 0);
    ASSERT_EQ(Admin({"config-server", "config.nsf", "*"}), 0);
    ASSERT_EQ(Admin({"config-db", "config.nsf", "*", "s.nsf"}), 0);
    // Each case stores one item directly, because the admin command refuses unknown words and so
    // could not write values such as "RESTX,bogus". The word that switches an item on differs:
    // `Discoverable` and `DeleteDocs` take their own name in any case, while `SystemFieldsAllowed`
    // does not.
    struct Case {
        const char* item;
        const char* value;
        WORD flags;
    } cases[] = {
        {"TolvoEnabled", "REST,RPC", KORBANE_REST | KORBANE_RPC},
        {"TolvoEnabled", "rest", KORBANE_REST},
        {"TolvoEnabled", "", 0},
        // Whole words only: a word that holds "REST" enables nothing.
        {"TolvoEnabled", "RESTX,bogus", 0},
        {"TolvoEnabled", "NoREST", 0},
        {"TolvoEnabled", "rpc; Rest", KORBANE_REST | KORBANE_RPC},
        {"FormsAllowed", "aLL", KORBANE_ALL_FORMS},
        {"FormsAllowed", "All of them", 0},
        {"Discoverable", "discoverable", KORBANE_DISCOVERABLE},
        {"SystemFieldsAllowed", "SystemFieldsAllowed", 0},
        {"DeleteDocs", "DELETEDOCS", KORBANE_DELETE_DOCS},
    };
    tolvo::config::Found found;
    DBHANDLE config = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("config.nsf", &config), NOERROR);
    // With no form or view asked for, the search ends at the database document, whose note ID
    // comes back in `found.database`.
    ASSERT_EQ(tolvo::config::Find(config, "*", "s.nsf", nullptr, "", &found), NOERROR);
    ASSERT_NE(found.database, 0u);
    for (const Case& c : cases) {
        NOTEHANDLE note = NULLHANDLE;
        ASSERT_EQ(NSFNoteOpen(config, found.database, 0, &note), NOERROR);
        // Clears all five items, so that a case sees only the one it sets. The results are not
        // checked, because after the first case most of these items are already gone.
        for (const char* item :
             {"TolvoEnabled", "FormsAllowed", "Discoverable", "SystemFieldsAllowed", "DeleteDocs"})
            NSFItemDelete(note, item, (WORD)strlen(item));
        NSFItemSetText(note, c.item, c.value, MAXWORD);
        // The load reads the stored note, so the change must be written before it.
        ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        NSFNoteClose(note);
        ASSERT_EQ(LoadKorbaneConfiguration(session.get(), "config.nsf"), NOERROR);
        ASSERT_NE(session->configuration, nullptr);
        // The item and value are added to the message, since a failing line number alone would not
        // tell which case it was.
        EXPECT_EQ(session->configuration->flags, c.flags) << c.item << "=" << c.value;
    }
    NSFDbClose(config);
}

TEST_F(ConfigTest, FormDocumentWithBothNamesIsAForm) {
    BuildStandard();
    DBHANDLE config = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("config.nsf", &config), NOERROR);
    tolvo::config::Found found;
    // Here `found.element` is the note of the form document, a document of its own next to that of
    // the database.
    ASSERT_EQ(tolvo::config::Find(config, "*", "apps/sales.nsf", "Form", "Order", &found), NOERROR);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(config, found.element, 0, &note), NOERROR);
    // The document now has both a form name and a view name. The form name must win, and "Also a
    // view" must not turn up among the views.
    NSFItemSetText(note, "ViewName", "Also a view", MAXWORD);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NSFNoteClose(note);
    NSFDbClose(config);
    ASSERT_EQ(LoadKorbaneConfiguration(session.get(), "config.nsf"), NOERROR);
    korbane_db* sales = session->ValidKorbaneDB("apps/sales.nsf");
    ASSERT_NE(sales, nullptr);
    EXPECT_NE(session->ValidKorbaneForm(sales, "Order"), nullptr);
    EXPECT_EQ(session->ValidKorbaneView(sales, "Also a view"), nullptr);
}

// A database that does not open is skipped with its forms and views, also
// as the last entry (the load still succeeds).
TEST_F(ConfigTest, BadDatabasePathsAreSkipped) {
    BuildStandard();
    CreateDb("zz.nsf");
    // The entry has to be written while the file is there, as `config-db` refuses a database it
    // cannot find. That is why the file is removed only afterwards.
    ASSERT_EQ(Admin({"config-db", "config.nsf", "*", "zz.nsf", "--enable", "REST"}), 0);
    ASSERT_EQ(Admin({"config-view", "config.nsf", "*", "zz.nsf", "All", "--enable", "REST"}), 0);
    std::filesystem::remove(data.file("zz.nsf"));
    ASSERT_EQ(LoadKorbaneConfiguration(session.get(), "config.nsf"), NOERROR);
    // zz.nsf sorts last, so the load meets the failure at the very end, with a view still to be
    // skipped behind it.
    EXPECT_EQ(session->ValidKorbaneDB("zz.nsf"), nullptr);
    EXPECT_NE(session->ValidKorbaneDB("b.nsf"), nullptr);

    // In the middle: the databases after it are loaded.
    std::filesystem::remove(data.file("apps/sales.nsf"));
    // Two of the three databases are missing now, the first and the last in the view; the one
    // between them must become the head of the list.
    ASSERT_EQ(LoadKorbaneConfiguration(session.get(), "config.nsf"), NOERROR);
    ASSERT_NE(session->configuration, nullptr);
    EXPECT_STREQ(session->configuration->path, "b.nsf");
    EXPECT_EQ(session->configuration->next, nullptr);
}

// What happens to the old list depends on how far a load gets. If the database or its view is not
// found, the list stays; once the view is found, a collection that fails to open or a server
// without an entry leaves it empty.
TEST_F(ConfigTest, FailuresKeepOrEmptyTheConfigurationAndLog) {
    BuildStandard();
    ASSERT_EQ(LoadKorbaneConfiguration(session.get(), "config.nsf"), NOERROR);
    // Kept to compare pointers: an equal pointer later shows that the old list was left in place.
    korbane_db* before = session->configuration;
    ASSERT_NE(before, nullptr);

    // Not openable (a name mistyped): a failure said by name; the configuration unchanged.
    log.clear();
    EXPECT_NE(LoadKorbaneConfiguration(session.get(), "absent.nsf"), NOERROR);
    EXPECT_TRUE(log.contains("Configuration database 'absent.nsf' (vadav.ini KorbaneConfigurationDB) cannot be opened"));
    EXPECT_EQ(session->configuration, before);
    // An empty name or a null session is no error; there is just nothing to load. The next
    // comparison with `before` also covers these two calls.
    EXPECT_EQ(LoadKorbaneConfiguration(session.get(), ""), NOERROR);
    EXPECT_EQ(LoadKorbaneConfiguration(nullptr, "config.nsf"), NOERROR);

    // No "Servers" view: the status, a log line, the configuration unchanged.
    CreateDb("noview.nsf");
    log.clear();
    EXPECT_NE(LoadKorbaneConfiguration(session.get(), "noview.nsf"), NOERROR);
    EXPECT_TRUE(log.contains("Failed to find 'Servers' view in Korbane Configuration database 'noview.nsf'"));
    EXPECT_EQ(session->configuration, before);

    // A view design that cannot be read: the collection does not open; emptied.
    DBHANDLE config = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("config.nsf", &config), NOERROR);
    NOTEID viewId = 0;
    ASSERT_EQ(NIFFindDesignNoteExt(config, "Servers", NOTE_CLASS_VIEW, "-G40n^", &viewId, 0), NOERROR);
    NOTEHANDLE view = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(config, viewId, 0, &view), NOERROR);
    // The good item goes first; otherwise the note would hold two items of this name and a reader
    // could still find the good one. 11 is the length of "$ViewFormat".
    NSFItemDelete(view, "$ViewFormat", 11);
    BYTE junk[3] = {9, 9, 9};
    NSFItemAppend(view, 0, "$ViewFormat", 11, TYPE_VIEW_FORMAT, junk, sizeof junk);
    ASSERT_EQ(NSFNoteUpdate(view, 0), NOERROR);
    NSFNoteClose(view);
    NSFDbClose(config);
    // Emptied so that the message looked for can only come from the load that follows.
    log.clear();
    EXPECT_NE(LoadKorbaneConfiguration(session.get(), "config.nsf"), NOERROR);
    EXPECT_TRUE(log.contains("Failed to open collection in Korbane Configuration database 'config.nsf'"));
    EXPECT_EQ(session->configuration, nullptr);

    // No entry for this server: emptied.
    ASSERT_EQ(Admin({"config-create", "other.nsf"}), 0);
    ASSERT_EQ(Admin({"config-server", "other.nsf", "CN=Elsewhere/O=Local"}), 0);
    // A server without an entry is a valid state, so the load reports success with an empty list.
    EXPECT_EQ(LoadKorbaneConfiguration(session.get(), "other.nsf"), NOERROR);
    EXPECT_EQ(session->configuration, nullptr);
}

TEST_F(ConfigTest, CleanupReturnsEveryBlock) {
    // Taken before the set-up, so blocks that the admin commands fail to give back would show up
    // too.
    DWORD baseline = BlocksInUse();
    BuildStandard();
    ASSERT_EQ(LoadKorbaneConfiguration(session.get(), "config.nsf"), NOERROR);
    EXPECT_EQ(BlocksInUse(), baseline + 4);  // two databases, a form and a view
    ASSERT_EQ(LoadKorbaneConfiguration(session.get(), "config.nsf"), NOERROR);
    EXPECT_EQ(BlocksInUse(), baseline + 4);  // a reload replaces the lists
    CleanupKorbaneConfiguration(session.get());
    EXPECT_EQ(session->configuration, nullptr);
    EXPECT_EQ(BlocksInUse(), baseline);
    // Cleaning up an empty configuration, or no session at all, must do nothing and return.
    CleanupKorbaneConfiguration(session.get());
    CleanupKorbaneConfiguration(nullptr);
}

TEST_F(ConfigTest, AdminCommandErrors) {
    CreateDb("s.nsf");
    ASSERT_EQ(Admin({"config-create", "config.nsf"}), 0);
    EXPECT_EQ(Admin({"config-create", "config.nsf"}), 1);            // exists
    // A database entry belongs to a server entry, so the server has to be added first.
    EXPECT_EQ(Admin({"config-db", "config.nsf", "*", "s.nsf"}), 1);  // no server yet
    ASSERT_EQ(Admin({"config-server", "config.nsf", "*"}), 0);
    EXPECT_EQ(Admin({"config-db", "config.nsf", "*", "missing.nsf"}), 1);
    EXPECT_EQ(Admin({"config-db", "config.nsf", "*", "s.nsf", "--bogus", "1"}), 2);
    // `--caller-agents` is an option of `config-form`; for a database it is wrong usage.
    EXPECT_EQ(Admin({"config-db", "config.nsf", "*", "s.nsf", "--caller-agents", "yes"}), 2);
    EXPECT_EQ(Admin({"config-db", "config.nsf", "*", "s.nsf", "--create", "maybe"}), 2);
    // s.nsf exists as a file, but it has no entry under "*" yet, and a form can only be added to
    // one.
    EXPECT_EQ(Admin({"config-form", "config.nsf", "*", "s.nsf", "F"}), 1);  // database not configured
    EXPECT_EQ(Admin({"config-list", "s.nsf"}), 1);                          // not a configuration database
    EXPECT_EQ(Admin({"not-config"}), -1);
    // A usage error names the missing word, or the word too many and the option it belongs to.
    const struct {
        std::vector<std::string> args;
        const char* said;
    } usages[] = {
        {{"config-db", "config.nsf", "*"}, "config-db takes PATH SERVER DBPATH: DBPATH is missing\n"},
        {{"config-form", "config.nsf"}, "config-form takes PATH SERVER DBPATH NAME: SERVER DBPATH NAME are missing\n"},
        {{"config-db", "config.nsf", "*", "s.nsf", "REST,RPC"},
         "\"REST,RPC\" is one word too many (switches are options: --enable REST,RPC)\n"},
        {{"config-view", "config.nsf", "*", "s.nsf", "Übersicht", "Node"}, "(switches are options: --power Node)\n"},
        {{"config-db", "config.nsf", "*", "s.nsf", "Grüße"}, "; \"Grüße\" is one word too many\n"},
        // A switch word misspelt is named, not stored (where "RESTX" read as REST).
        {{"config-db", "config.nsf", "*", "s.nsf", "--enable", "RESTX,bogus"},
         "--enable takes REST,RPC or none (separated by ','), not 'RESTX'\n"},
        {{"config-db", "config.nsf", "*", "s.nsf", "--power", "Node,Pyhton"},
         "--power takes Node,Python or none (separated by ','), not 'Pyhton'\n"},
    };
    for (const auto& u : usages) {
        char* text = nullptr;
        size_t size = 0;
        // Collects the command's messages in memory; the stream allocates the buffer and sets
        // `text` and `size`.
        FILE* err = open_memstream(&text, &size);
        ASSERT_NE(err, nullptr);
        EXPECT_EQ(tolvo::config::RunCommand(u.args, stdout, err), 2);
        // The buffer and its size are only up to date after a flush or close, so the stream is
        // closed before they are read. The buffer outlives it and is freed below.
        fclose(err);
        EXPECT_NE(std::string(text, size).find(u.said), std::string::npos) << text;
        free(text);
    }

    // A change keeps what it does not name.
    ASSERT_EQ(Admin({"config-db", "config.nsf", "*", "s.nsf", "--enable", "REST", "--create", "yes"}), 0);
    // Replaces REST by RPC, because `--enable` states the whole set, and leaves `--create` as it
    // was. The same document is changed, so the list still has one entry.
    ASSERT_EQ(Admin({"config-db", "config.nsf", "*", "s.nsf", "--enable", "RPC"}), 0);
    ASSERT_EQ(LoadKorbaneConfiguration(session.get(), "config.nsf"), NOERROR);
    ASSERT_NE(session->configuration, nullptr);
    EXPECT_EQ(session->configuration->flags, KORBANE_RPC | KORBANE_CREATE_DOCS);
    EXPECT_EQ(session->configuration->next, nullptr);
}

// The tool itself, as a user runs it: the database enabled on the command line loads.
TEST_F(ConfigTest, AdminToolBinary) {
    std::string tool = tolvo::test::BinaryDir() + "/tools/tolvo-admin";
    // The tool is a separate build target, so its absence skips the case instead of failing it.
    if (!std::filesystem::exists(tool)) GTEST_SKIP() << "tolvo-admin not built";
    CreateDb("s.nsf");
    // The commands pass through a shell: the quotes keep a data path with spaces in one piece and
    // stop "*" from being expanded to file names.
    std::string prefix = tool + " --data '" + data.path() + "' ";
    for (const char* command : {"config-create cfg.nsf --ini", "config-server cfg.nsf '*'",
                                "config-db cfg.nsf '*' s.nsf --enable REST,RPC", "config-list cfg.nsf"})
        ASSERT_EQ(system((prefix + command + " >/dev/null").c_str()), 0) << command;
    VadavIniCheck();  // the tool edited vadav.ini from outside: taken up as at a request's start
    char name[MAXENVVALUE] = {0};
    // `--ini` on `config-create` is what wrote this setting. The load below uses the name read
    // from it, so the whole way from the command line to the session is covered.
    ASSERT_TRUE(OSGetEnvironmentString("KorbaneConfigurationDB", name, sizeof name));
    EXPECT_STREQ(name, "cfg.nsf");
    ASSERT_EQ(LoadKorbaneConfiguration(session.get(), name), NOERROR);
    ASSERT_NE(session->configuration, nullptr);
    EXPECT_EQ(session->configuration->flags, KORBANE_REST | KORBANE_RPC);
}

}  // namespace
