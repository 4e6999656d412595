// Reused database connections: a closed handle leaves its connection open for
// the next, which sees every committed change and gets its own access; a file
// replaced under the same path is never read through an old connection; the
// change counter; private files; and a writer killed mid-flight loses no
// acknowledged change.
#include "store_fixture.h"
#include "../../platform/src/store_internal.h"

#include <vadav/names.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>

using tolvo::test::OpenAs;
using tolvo::test::StoreTest;

namespace {

bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

std::string Title(const char* path) {
    DBHANDLE h = NULLHANDLE;
    if (NSFDbOpen(path, &h) != NOERROR) return "<no open>";
    char info[NSF_INFO_SIZE] = {}, title[NSF_INFO_SIZE] = {};
    NSFDbInfoGet(h, info);
    NSFDbInfoParse(info, INFOPARSE_TITLE, title, sizeof title);
    NSFDbClose(h);
    return title;
}

using StorePoolTest = StoreTest;

TEST_F(StorePoolTest, AClosedHandleLeavesItsConnectionForTheNext) {
    // The WAL file lives as long as a connection is open on the database.
    NSFDbClose(db);
    db = NULLHANDLE;
    EXPECT_TRUE(Exists(dir.file("test.nsf-wal")));
    VadavDbCloseIdle(0);
    EXPECT_FALSE(Exists(dir.file("test.nsf-wal")));

    // Each handle has its own access, whatever connection it got.
    DBHANDLE server = NULLHANDLE, user = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("test.nsf", &server), NOERROR);
    ASSERT_EQ(VadavAclSetEntry(server, "Reader Person", ACL_LEVEL_READER, 0, nullptr), NOERROR);
    NSFDbClose(server);
    ASSERT_EQ(OpenAs("Reader Person", &user), NOERROR);
    WORD level = 0, flags = 0;
    NSFDbAccessGet(user, &level, &flags);
    EXPECT_EQ(level, ACL_LEVEL_READER);
    NSFDbClose(user);
    EXPECT_EQ(OpenAs("Nobody Else", &user), ERR_NOACCESS);  // -Default- is No Access
    ASSERT_EQ(NSFDbOpen("test.nsf", &server), NOERROR);
    NSFDbAccessGet(server, &level, &flags);
    EXPECT_EQ(level, ACL_LEVEL_MANAGER);
    NSFDbClose(server);
}

// A stop after the pool's connections have gone idle and closed (the change
// watch, which never folds the log, still open) leaves no log behind either.
TEST_F(StorePoolTest, AStopAfterTheConnectionsWentIdleLeavesNoLog) {
    NSFDbClose(db);
    db = NULLHANDLE;
    DWORD counter = 0;
    ASSERT_EQ(VadavDbChangeCounter("test.nsf", &counter), NOERROR);
    sleep(1);
    VadavDbCloseIdle(1);  // the pool's connection, idle a second, closes; the watch stays
    EXPECT_TRUE(Exists(dir.file("test.nsf-wal")));
    VadavDbCloseIdle(0);
    EXPECT_FALSE(Exists(dir.file("test.nsf-wal")));
    ASSERT_EQ(NSFDbOpen("test.nsf", &db), NOERROR);  // the file reads as before
}

// A connection kept idle holds no page cache: a large write filled it, and
// the pool would keep it so for as long as the connection waits.
TEST_F(StorePoolTest, AnIdleConnectionKeepsNoPageCache) {
    NSFDbClose(db);
    db = NULLHANDLE;
    VadavDbCloseIdle(0);
    const std::string file = dir.file("test.nsf");
    vadav::store::FileIdentity id{};
    sqlite3* sql = nullptr;
    ASSERT_EQ(vadav::store::OpenConnection(file, false, &sql, &id), NOERROR);
    ASSERT_EQ(sqlite3_exec(sql, "CREATE TABLE pad(x); INSERT INTO pad VALUES(randomblob(1000000));", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    int used = 0, highest = 0;
    sqlite3_db_status(sql, SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0);
    EXPECT_GT(used, 500000);
    vadav::store::ReleaseConnection(file, id, sql);

    sqlite3* again = nullptr;
    ASSERT_EQ(vadav::store::OpenConnection(file, false, &again, &id), NOERROR);
    EXPECT_EQ(again, sql);  // the same connection, from the pool
    sqlite3_db_status(again, SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0);
    EXPECT_LT(used, 100000);
    sqlite3_stmt* count = nullptr;  // and it reads what was written
    ASSERT_EQ(sqlite3_prepare_v2(again, "SELECT length(x) FROM pad", -1, &count, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(count, 0), 1000000);
    sqlite3_finalize(count);
    vadav::store::ReleaseConnection(file, id, again);
}

TEST_F(StorePoolTest, EveryHandleSeesWhatAnotherCommitted) {
    DBHANDLE other = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("test.nsf", &other), NOERROR);
    NOTEID first = SaveDoc(db, {{"Subject", "one"}});
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(other, first, 0, &note), NOERROR);
    EXPECT_EQ(Text(note, "Subject"), "one");
    NSFNoteClose(note);
    NSFDbClose(other);
    // The connection `other` left behind serves the next open.
    NOTEID second = SaveDoc(db, {{"Subject", "two"}});
    ASSERT_EQ(NSFDbOpen("test.nsf", &other), NOERROR);
    ASSERT_EQ(NSFNoteOpen(other, second, 0, &note), NOERROR);
    EXPECT_EQ(Text(note, "Subject"), "two");
    NSFNoteClose(note);
    NSFDbClose(other);
}

TEST_F(StorePoolTest, AFileReplacedUnderItsPathIsReadAfresh) {
    ASSERT_EQ(VadavDbCreate("second.nsf", "Second", nullptr, ACL_LEVEL_NOACCESS), NOERROR);
    ASSERT_EQ(VadavDbCreate("first.nsf", "First", nullptr, ACL_LEVEL_NOACCESS), NOERROR);
    VadavDbCloseIdle(0);                     // a copy is taken of a file at rest
    ASSERT_EQ(Title("first.nsf"), "First");  // leaves an idle connection on first.nsf
    ASSERT_EQ(rename(dir.file("second.nsf").c_str(), dir.file("first.nsf").c_str()), 0);
    EXPECT_EQ(Title("first.nsf"), "Second");
    DBHANDLE h = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("first.nsf", &h), NOERROR);
    EXPECT_NE(SaveDoc(h, {{"Subject", "after the swap"}}), 0u);
    NSFDbClose(h);
    VadavDbCloseIdle(0);
    EXPECT_EQ(Title("first.nsf"), "Second");
}

TEST_F(StorePoolTest, ChangeCounterMovesOnEveryCommitAndReplacement) {
    ASSERT_EQ(VadavDirectorySetUser("Jane Doe", "jane", nullptr, "pw one"), NOERROR);
    DWORD a = 0, b = 0, c = 0, d = 0;
    ASSERT_EQ(VadavDbChangeCounter("names.nsf", &a), NOERROR);
    char name[MAXUSERNAME];
    ASSERT_EQ(VadavAuthenticateUser("jane", "pw one", name, sizeof name), NOERROR);  // reads only
    ASSERT_EQ(VadavDbChangeCounter("names.nsf", &b), NOERROR);
    EXPECT_EQ(a, b);
    ASSERT_EQ(VadavDirectorySetUser("Jane Doe", "jane", nullptr, "pw two"), NOERROR);
    ASSERT_EQ(VadavDbChangeCounter("names.nsf", &c), NOERROR);
    EXPECT_NE(b, c);
    ASSERT_EQ(VadavDbCreate("other.nsf", "x", nullptr, ACL_LEVEL_NOACCESS), NOERROR);
    VadavDbCloseIdle(0);
    ASSERT_EQ(rename(dir.file("other.nsf").c_str(), dir.file("names.nsf").c_str()), 0);
    ASSERT_EQ(VadavDbChangeCounter("names.nsf", &d), NOERROR);
    EXPECT_NE(c, d);
    EXPECT_EQ(VadavDbChangeCounter("missing.nsf", &d), ERR_NOT_FOUND);
    EXPECT_EQ(VadavDbChangeCounter("../outside.nsf", &d), ERR_BAD_PATH);
}

TEST_F(StorePoolTest, DatabasesAndFoldersArePrivateToTheOwner) {
    ASSERT_EQ(VadavDbCreate("apps/sales/orders.nsf", "Orders", nullptr, ACL_LEVEL_NOACCESS), NOERROR);
    const struct {
        const char* path;
        unsigned mode;
    } cases[] = {{"test.nsf", 0600},
                 {"test.nsf-wal", 0600},
                 {"apps", 0700},
                 {"apps/sales", 0700},
                 {"apps/sales/orders.nsf", 0600}};
    for (const auto& k : cases) {
        struct stat st {};
        ASSERT_EQ(stat(dir.file(k.path).c_str(), &st), 0) << k.path;
        EXPECT_EQ(st.st_mode & 0777, k.mode) << k.path;
    }
}

// Text of each note's "Seq" item, read with SQLite itself after an integrity check.
std::set<std::string> StoredSequence(const std::string& file, std::string* integrity) {
    std::set<std::string> out;
    sqlite3* sql = nullptr;
    if (sqlite3_open_v2(file.c_str(), &sql, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(sql, "PRAGMA integrity_check", -1, &s, nullptr);
        if (sqlite3_step(s) == SQLITE_ROW)
            *integrity = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        sqlite3_finalize(s);
        sqlite3_prepare_v2(sql, "SELECT CAST(value AS TEXT) FROM items WHERE name = 'Seq'", -1, &s, nullptr);
        while (sqlite3_step(s) == SQLITE_ROW)
            out.insert(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
        sqlite3_finalize(s);
    }
    sqlite3_close(sql);
    return out;
}

TEST_F(StorePoolTest, AWriterKilledMidFlightLosesNoAcknowledgedChange) {
    NSFDbClose(db);
    db = NULLHANDLE;
    VadavDbCloseIdle(0);  // the child must not inherit open connections
    int acks[2];
    ASSERT_EQ(pipe(acks), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(acks[0]);
        DBHANDLE h = NULLHANDLE;
        if (NSFDbOpen("test.nsf", &h) != NOERROR) _exit(1);
        for (unsigned i = 0;; ++i) {
            NOTEHANDLE note = NULLHANDLE;
            if (NSFNoteCreate(h, &note) != NOERROR) _exit(1);
            std::string seq = "seq" + std::to_string(i);
            NSFItemSetText(note, "Seq", seq.c_str(), MAXWORD);
            NSFItemSetText(note, "Body", std::string(2000, 'b').c_str(), MAXWORD);
            if (NSFNoteUpdate(note, 0) != NOERROR) _exit(1);
            NSFNoteClose(note);
            // Acknowledged: the update returned.
            if (write(acks[1], &i, sizeof i) != sizeof i) _exit(1);
        }
    }
    close(acks[1]);
    std::set<std::string> acknowledged;
    unsigned i = 0;
    while (acknowledged.size() < 60 && read(acks[0], &i, sizeof i) == sizeof i)
        acknowledged.insert("seq" + std::to_string(i));
    kill(child, SIGKILL);
    while (read(acks[0], &i, sizeof i) == sizeof i) acknowledged.insert("seq" + std::to_string(i));
    close(acks[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own";
    ASSERT_GE(acknowledged.size(), 60u);

    std::string integrity;
    std::set<std::string> stored = StoredSequence(dir.file("test.nsf"), &integrity);
    EXPECT_EQ(integrity, "ok");
    for (const auto& seq : acknowledged) EXPECT_TRUE(stored.count(seq)) << seq << " was acknowledged";
    // And the store opens it again as usual.
    ASSERT_EQ(NSFDbOpen("test.nsf", &db), NOERROR);
}

}  // namespace

namespace {

// Runs one statement on the file through a connection of its own, as
// another process would.
void CommitElsewhere(const std::string& file, const std::string& statement) {
    sqlite3* sql = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &sql), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(sql, statement.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(sql);
    EXPECT_GT(sqlite3_changes(sql), 0) << statement;
    sqlite3_close(sql);
}

std::string SubjectOf(const char* path, NOTEID id, STATUS* status = nullptr) {
    DBHANDLE h = NULLHANDLE;
    if (NSFDbOpen(path, &h) != NOERROR) return "<no open>";
    NOTEHANDLE note = NULLHANDLE;
    STATUS st = NSFNoteOpen(h, id, 0, &note);
    if (status) *status = st;
    char text[256] = {};
    WORD n = st ? 0 : NSFItemConvertToText(note, "Subject", text, sizeof text, ',');
    std::string subject(text, n);
    if (note) NSFNoteClose(note);
    NSFDbClose(h);
    return subject;
}

}  // namespace

// Notes, note ids and the access list are read once and kept; every commit,
// here or by another process, and a file replaced under its path show at once.
TEST_F(StorePoolTest, KeptNotesAndAccessFollowEveryCommit) {
    NOTEID id = SaveDoc(db, {{"Subject", "one"}});
    EXPECT_EQ(SubjectOf("test.nsf", id), "one");
    EXPECT_EQ(SubjectOf("test.nsf", id), "one");
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(db, id, 0, &note), NOERROR);
    ASSERT_EQ(NSFItemSetText(note, "Subject", "two", 3), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NSFNoteClose(note);
    EXPECT_EQ(SubjectOf("test.nsf", id), "two") << "a save through the store";
    CommitElsewhere(dir.file("test.nsf"), "UPDATE notes SET deleted = 1 WHERE noteid = " + std::to_string(id));
    STATUS st = NOERROR;
    SubjectOf("test.nsf", id, &st);
    EXPECT_EQ(st, ERR_NOTE_DELETED) << "a deletion committed by another process";

    // Access taken away elsewhere is refused on the next open.
    ASSERT_EQ(VadavAclSetEntry(db, "Reader Person", ACL_LEVEL_READER, 0, nullptr), NOERROR);
    DBHANDLE user = NULLHANDLE;
    ASSERT_EQ(OpenAs("Reader Person", &user), NOERROR);
    NSFDbClose(user);
    ASSERT_EQ(OpenAs("Reader Person", &user), NOERROR);
    NSFDbClose(user);
    CommitElsewhere(dir.file("test.nsf"), "UPDATE acl SET level = 0 WHERE name LIKE '%Reader Person%'");
    EXPECT_EQ(OpenAs("Reader Person", &user), ERR_NOACCESS);

    // Two new files number their first notes alike: the note read from the
    // replaced file must not be served for the new one.
    ASSERT_EQ(VadavDbCreate("first.nsf", "First", nullptr, ACL_LEVEL_NOACCESS), NOERROR);
    ASSERT_EQ(VadavDbCreate("second.nsf", "Second", nullptr, ACL_LEVEL_NOACCESS), NOERROR);
    DBHANDLE h = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("first.nsf", &h), NOERROR);
    NOTEID a = SaveDoc(h, {{"Subject", "first"}});
    NSFDbClose(h);
    ASSERT_EQ(NSFDbOpen("second.nsf", &h), NOERROR);
    NOTEID b = SaveDoc(h, {{"Subject", "second"}});
    NSFDbClose(h);
    ASSERT_EQ(a, b);
    EXPECT_EQ(SubjectOf("first.nsf", a), "first");
    VadavDbCloseIdle(0);
    ASSERT_EQ(rename(dir.file("second.nsf").c_str(), dir.file("first.nsf").c_str()), 0);
    EXPECT_EQ(SubjectOf("first.nsf", a), "second");
}

namespace {

long long SizeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// Saves a document whose one item takes `bytes` (a commit of bytes / 4 KiB
// frames of the log or more).
NOTEID SaveLarge(DBHANDLE h, size_t bytes, char fill) {
    const std::string value(bytes, fill);
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NSFNoteCreate(h, &note), NOERROR);
    EXPECT_EQ(NSFItemAppend(note, 0, "Body", 4, TYPE_TEXT, value.data(), static_cast<DWORD>(value.size())), NOERROR);
    EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    NSFNoteClose(note);
    return id;
}

}  // namespace

// A commit that leaves the log long has it folded into the file by the
// checkpointer while the handle stays open; the log never grows past its
// bound however fast large commits come; closing everything stops the
// checkpointer, and no log is left behind.
TEST_F(StorePoolTest, LargeCommitsAreCheckpointedAwayFromTheWriter) {
    const std::string file = dir.file("test.nsf"), log = file + "-wal";
    constexpr size_t kValue = 5 << 20;  // about 1,300 frames
    SaveLarge(db, kValue, 'a');
    for (int i = 0; i < 3000 && SizeOf(file) < static_cast<long long>(kValue); ++i) usleep(20000);
    EXPECT_GE(SizeOf(file), static_cast<long long>(kValue)) << "the log was not checkpointed";

    // 8,192 frames a log at most, then one commit's own (frames of 4 KiB and a header each).
    const long long bound = (8192LL + 2 * kValue / 4096) * (4096 + 24);
    NOTEID last = 0;
    for (int i = 0; i < 8; ++i) {
        last = SaveLarge(db, kValue, char('b' + i));
        EXPECT_LE(SizeOf(log), bound) << "commit " << i;
    }
    NSFDbClose(db);
    db = NULLHANDLE;
    VadavDbCloseIdle(0);
    EXPECT_FALSE(Exists(log));

    ASSERT_EQ(NSFDbOpen("test.nsf", &db), NOERROR);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(db, last, 0, &note), NOERROR);
    BLOCKID item{}, value{};
    WORD type = 0;
    DWORD length = 0;
    ASSERT_EQ(NSFItemInfo(note, "Body", 4, &item, &type, &value, &length), NOERROR);
    EXPECT_EQ(length, kValue + 2);
    EXPECT_EQ(tolvo::test::ValueBytes(value, length).back(), BYTE('b' + 7));
    NSFNoteClose(note);
}
