// The store's insides, shared by the store_*.cpp sources and by the views,
// formulas and search code built on it: handle tables, loaded notes, the
// SQLite schema and the access checks. Not part of the public C API.
//
// Locking: every store structure is guarded by one process-wide recursive
// mutex. Take StoreLock() for as long as you use a Database or Note pointer
// or a connection. Callbacks into caller code run with the lock held (same
// thread may re-enter; other threads wait).
//
// Schema of one database file (SQLite, WAL):
//   info(id=1, title, info, replica BLOB(8), created BLOB(8), next_noteid, roles)
//   notes(noteid PK, unid BLOB(16) UNIQUE, class, privileges, flags, sequence,
//         seqtime BLOB(8), modified BLOB(8), added BLOB(8), deleted 0/1)
//   items(noteid, ord, name, flags, type, value BLOB, objref) PK(noteid, ord):
//         value is the item's value WITHOUT its type word; `type` holds it;
//         objref is the object RRV of a TYPE_OBJECT value, else NULL
//   objects(rrv PK, class, privileges, data BLOB)
//   acl(name PK NOCASE, level, flags, roles)   roles: "[A],[B]"
// A deletion stub is a notes row with deleted = 1 and no items.
// TIMEDATE/UNID blobs are the structures' bytes (little-endian host).
// info.roles is reserved (roles live with the ACL entries).
//
// Typical use by a view or search builder:
//   auto lock = StoreLock();
//   auto db = FindDatabase(hDb);                  // null: bad handle
//   Stmt s(db->sql, "SELECT noteid FROM notes WHERE deleted = 0 AND class = ?1");
//   s.bind(1, NOTE_CLASS_DOCUMENT);
//   while (s.step() == SQLITE_ROW) {
//       Note note; note.db = db;
//       if (LoadNote(*db, (NOTEID)s.col(0), &note) || !CanRead(*db, note)) continue;
//       ... note.items (skip it.deleted), ItemBytes(it), ItemTextValues(it) ...
//   }
// A Note built this way has no handle (FindItem/BLOCKIDs do not apply);
// its item values are freed with it. To keep an index in step with the
// notes, register a NoteWriteObserver: it runs inside the writing
// transaction, so the index and the note commit or roll back together.
#ifndef VADAV_STORE_INTERNAL_H
#define VADAV_STORE_INTERNAL_H

#include <vadav/database.h>
#include <vadav/item.h>
#include <vadav/names.h>
#include <vadav/note.h>

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vadav::store {

std::unique_lock<std::recursive_mutex> StoreLock();

// ---- Access ------------------------------------------------------------
// Who a database handle acts for. The server identity (plain NSFDbOpen)
// has full access and sees every note.
struct Access {
    bool server = true;
    WORD level = ACL_LEVEL_MANAGER;
    WORD flags = ACL_FLAG_CREATE_DOCUMENTS | ACL_FLAG_DELETE_DOCUMENTS;
    std::vector<std::string> names;  // names list + roles, for reader/author items
};

// ---- Connections ---------------------------------------------------------
// The file a connection was opened on (device and inode), to tell a file
// replaced under the same path.
struct FileIdentity {
    unsigned long long device = 0;
    unsigned long long inode = 0;
};
inline bool operator==(const FileIdentity& a, const FileIdentity& b) {
    return a.device == b.device && a.inode == b.inode;
}
// What the file's path names now; false when there is nothing there.
bool IdentityOf(const std::string& file, FileIdentity* identity);

// Opens a connection on a database file (`create`: a new file) in WAL mode
// with vadav.ini's TolvoStoreSynchronous level, reusing an idle connection on
// the same file when there is one. ERR_NOT_FOUND when the file is no database
// of the store.
// `known`: the file's identity as the caller just found it (saves a stat).
STATUS OpenConnection(const std::string& file, bool create, sqlite3** ret, FileIdentity* identity,
                      const FileIdentity* known = nullptr);
// The commit counter of an open file (see VadavDbChangeCounter), without
// resolving its path again.
STATUS CommitCounter(const std::string& full, const FileIdentity& id, DWORD* retCounter);
// Hands a connection back when its handle closes: kept for the next open of
// the file (bounded in number and time) or closed.
void ReleaseConnection(const std::string& file, const FileIdentity& identity, sqlite3* sql);
// Closes the idle connections on a file, before the store removes it.
void DropIdleConnections(const std::string& file);
// Closes a connection; one on a file that its path no longer names leaves the
// log alone (closing the last connection checkpoints and removes the log by
// its name, which is then another file's).
void CloseConnection(const std::string& file, const FileIdentity& identity, sqlite3* sql);
// vadav.ini's TolvoStoreSynchronous level as a PRAGMA statement.
const char* SynchronousPragma();

// ---- Checkpoints ----------------------------------------------------------
// A connection's commits that leave its log at 1,000 frames or more fold the
// log into the file (a PASSIVE checkpoint), as SQLite's own would; the commit
// of a large note (LargeCommit) has the checkpointer thread do it on its own
// connection instead, after the commit returns (past 8,192 frames, or when no
// thread can be had, the commit does it itself).
void CheckpointInBackground(sqlite3* sql);
// While one lives, the thread's commits are of a note whose items take
// `bytes`: 4 MB or more (about 1,000 pages of the log) makes them large.
class LargeCommit {
public:
    explicit LargeCommit(size_t bytes);
    ~LargeCommit();
    LargeCommit(const LargeCommit&) = delete;
    LargeCommit& operator=(const LargeCommit&) = delete;

private:
    bool previous_;
};
// Drops the file's waiting checkpoint and waits for a running one to end
// (before the file is removed).
void ForgetCheckpoints(const std::string& file);
// Stops the checkpointer, cutting a running checkpoint short (what is left
// goes with the last connection's close); a later commit starts it again.
void StopCheckpointer();
// A prepared statement of the connection for the text, reused when one is
// kept (null when it does not compile); given back reset, it is kept for the
// next (Stmt does both).
sqlite3_stmt* TakeStatement(sqlite3* sql, const char* text);
void GiveBackStatement(sqlite3_stmt* stmt);

// ---- Databases -----------------------------------------------------------
struct Database {
    DBHANDLE handle = NULLHANDLE;
    bool directory = false;  // a handle on a folder of the data directory
    std::string relPath;     // relative to the data directory, '/' separated
    std::string fullPath;    // the file (or folder) on disk
    sqlite3* sql = nullptr;  // own connection; null for a directory handle
    FileIdentity identity;   // of the file sql was opened on
    Access access;
    std::vector<DWORD> allocatedObjects;  // objects this handle may write and free
    // The replica ID, read once: it is written only when the file is made.
    bool replicaKnown = false;
    TIMEDATE replica{};
    ~Database();
};

// The database of a handle, or null (bad, closed or foreign handle).
std::shared_ptr<Database> FindDatabase(DBHANDLE handle);

// Resolves a database path inside the data directory: no absolute path
// (except the data directory itself), no "..", '\' taken as '/'; a
// "server!!" prefix is dropped. Returns 0 or ERR_BAD_PATH.
// `facts`, when given, tells what the walk saw of the path itself, so that
// callers need not stat it again: `known` is false when a link was on the way
// (callers then look for themselves) and `found` false when nothing is there.
struct PathFacts {
    bool known = false;
    bool found = false;
    bool regular = false;  // a regular file, not a link
    FileIdentity identity;
};
STATUS ResolvePath(const char* path, std::string* relPath, std::string* fullPath, bool* isDirectory,
                   PathFacts* facts = nullptr);

// Opens a database file as the server (full access) without a handle, for
// the stand-in's own look-ups (the directory database).
STATUS OpenInternal(const std::string& relPath, std::shared_ptr<Database>* ret);

// ---- Notes ----------------------------------------------------------------
struct Item {
    WORD serial = 0;  // BLOCKID.block of the item (pool = note handle)
    std::string name;
    WORD flags = 0;
    WORD type = 0;
    DHANDLE value = NULLHANDLE;  // memory handle: type word + value bytes (at offset)
    WORD offset = 0;             // in value: non-zero in one of the note's readValues blocks
    DWORD length = 0;            // type word included
    bool deleted = false;
};
// The value of an item as a BLOCKID (type word first).
inline BLOCKID ValueBlock(const Item& item) { return BLOCKID{item.value, item.offset}; }

struct Note {
    NOTEHANDLE handle = NULLHANDLE;
    std::shared_ptr<Database> db;
    NOTEID id = 0;
    ORIGINATORID oid{};
    WORD noteClass = NOTE_CLASS_DOCUMENT;
    WORD privileges = 0;
    WORD flags = 0;
    TIMEDATE modified{};
    TIMEDATE accessed{};
    TIMEDATE added{};
    std::vector<Item> items;  // in order; deleted ones stay until close
    WORD nextSerial = 1;
    std::vector<DHANDLE> deferredFree;  // values still locked when dropped
    std::vector<DHANDLE> readValues;    // blocks shared by the values of items read from the store
    DHANDLE responses = NULLHANDLE;     // ID table of OPEN_RESPONSE_ID_TABLE
    ~Note();
};

std::shared_ptr<Note> FindNote(NOTEHANDLE handle);

// The live item of a BLOCKID (pool = note handle, block = serial), or null.
Item* FindItem(Note& note, BLOCKID item);

// Loads a stored note whole (no access check). 1028 when absent, 549 for a stub.
STATUS LoadNote(Database& db, NOTEID id, Note* note);

// A note as a commit left it: its row and its items' stored values.
struct NoteImage {
    struct StoredItem {
        WORD flags = 0;
        std::string name;
        WORD type = 0;
        std::vector<BYTE> value;
    };
    ORIGINATORID oid{};
    WORD noteClass = 0;
    WORD privileges = 0;
    WORD flags = 0;
    TIMEDATE modified{};
    TIMEDATE added{};
    bool deleted = false;
    std::vector<StoredItem> items;
    size_t bytes = 0;
};
// The commit counter of a database file as it stands (any connection, any
// process); false when it cannot be read or the connection has a
// transaction open, and then nothing read may be kept.
bool StampForKeeping(const Database& db, DWORD* stamp);
// A kept note still valid for the stamp, or null.
std::shared_ptr<const NoteImage> KeptNote(const Database& db, NOTEID id, DWORD stamp);
// Keeps a note read under the stamp (small notes, bounded per file).
void KeepNote(const Database& db, NOTEID id, DWORD stamp, std::shared_ptr<const NoteImage> image);
// The note id of a UNID kept under the stamp; false when not kept.
bool KeptNoteId(const Database& db, const UNID& unid, DWORD stamp, NOTEID* id);
// Keeps a UNID's note id beside the notes kept under the same stamp.
void KeepNoteId(const Database& db, const UNID& unid, DWORD stamp, NOTEID id);
// Drops a file's kept notes (the file is removed or replaced).
void ForgetKeptNotes(const std::string& fullPath);

// The value bytes of an item without its type word (copy).
std::vector<BYTE> ItemBytes(const Item& item);

// Appends an item with a value (without its type word). Counts against the
// write-failure hook.
STATUS AppendItem(Note& note, WORD flags, const std::string& name, WORD type, const void* value, DWORD length,
                  BLOCKID* retItem = nullptr);

// Visibility and rights of the handle's identity on a note.
bool CanRead(const Database& db, const Note& note);
// Reader/author items of a loaded note, for checks on stored versions.
bool NamesMatchAny(const Access& access, const std::vector<std::string>& values);
std::vector<std::string> ItemTextValues(const Item& item);
// The entries of a TYPE_TEXT (one) or TYPE_TEXT_LIST value without its type
// word; the list ends at an entry that runs past the value. Other types: none.
std::vector<std::string> TextValues(WORD type, const BYTE* value, size_t length);

// ---- Objects ----------------------------------------------------------
// The object RRV of a $FILE item (0 when the value is not a file object).
DWORD ObjectRRV(const Item& item);
// Reads a whole object, one kept for a note not yet saved included.
// ERR_NOT_FOUND when there is none.
STATUS ReadObject(Database& db, DWORD rrv, std::vector<BYTE>* data);
// A new object is kept in memory with the handle that made it, under a
// number no stored object has, and written only when a note naming it is
// saved: a note made or changed and never saved (a reader's conversion of
// what it shows) leaves the file as it was.
STATUS KeepNewObject(Database& db, std::vector<BYTE> data, WORD noteClass, WORD privileges, DWORD* rrv);
// Writes the kept objects the note's items name, in the caller's
// transaction: each one's stored number in *renumbered (kept number first).
STATUS StoreKeptObjects(Database& db, const Note& note, std::map<DWORD, DWORD>* renumbered);
// Once that transaction committed: the note's items and later calls with the
// kept numbers take the stored ones.
void SettleKeptObjects(Note& note, const std::map<DWORD, DWORD>& renumbered);
// The kept objects, not yet written, that the note's items name.
std::vector<DWORD> UnsavedObjectsOf(const Note& note);
// Drops a kept object that no open note names any more.
void DropKeptObject(DWORD rrv);
// Drops the objects a handle kept (it is closed).
void ForgetKeptObjects(const Database& db);
// Sets the RRV of an object item's value (the item's own bytes).
void SetObjectRRV(Item& item, DWORD rrv);

// ---- Hooks for views and search --------------------------------------
// Called inside the update transaction after a note's rows are written
// (deleted = true for a deletion), on the database's connection. A non-zero
// status rolls the update back and is returned by NSFNoteUpdate/NSFNoteDelete.
using NoteWriteObserver = std::function<STATUS(Database& db, NOTEID id, const Note* note, bool deleted)>;
void AddNoteWriteObserver(NoteWriteObserver observer);

// Counts one write against the failure hook; true when this one must fail.
bool WriteShouldFail();
// Runs the observers (store code calls this inside its transactions).
STATUS NotifyObservers(Database& db, NOTEID id, const Note* note, bool deleted);

// ---- Helpers -------------------------------------------------------------
void NowTimeDate(TIMEDATE* td);
void RandomTimeDate(TIMEDATE* td);
// The abbreviated, lower-case form of a name for comparisons:
// "CN=John Doe/O=Acme" and "john doe/acme" both give "john doe/acme".
std::string NameKey(const std::string& name);
// A name without its component labels ("CN=", "OU=", "O=", ...); with
// trimParts, blanks around each component go too.
std::string AbbreviateName(const std::string& name, bool trimParts);
// LMBCS text in lower case, every letter by the Unicode rule OSTranslate
// lowers by; EqualNoCase compares by the same rule.
std::string Lower(const std::string& s);
bool EqualNoCase(const std::string& a, const std::string& b);
// Runs a statement without results; false on error.
bool Exec(sqlite3* sql, const char* statement);

// A prepared statement that finalizes itself.
class Stmt {
public:
    Stmt(sqlite3* sql, const char* text);
    ~Stmt();
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    bool ok() const { return stmt_ != nullptr; }
    Stmt& bind(int i, sqlite3_int64 v);
    Stmt& bind(int i, const std::string& v);
    Stmt& bindBlob(int i, const void* p, int n);
    // Binds the bytes without a copy: they must stay as they are until the
    // statement is reset.
    Stmt& bindBlobInPlace(int i, const void* p, int n);
    Stmt& bindNull(int i);
    int step();  // SQLITE_ROW, SQLITE_DONE or an error
    bool done() { return step() == SQLITE_DONE; }
    sqlite3_int64 col(int i) const;
    std::string text(int i) const;
    std::vector<BYTE> blob(int i) const;
    void reset();
    sqlite3_stmt* raw() const { return stmt_; }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

// Reads by several statements that must see one state of the file (a note
// and its items): a read transaction, unless one is open already.
class ReadSnapshot {
public:
    explicit ReadSnapshot(sqlite3* sql);
    ~ReadSnapshot();
    ReadSnapshot(const ReadSnapshot&) = delete;
    ReadSnapshot& operator=(const ReadSnapshot&) = delete;

private:
    sqlite3* sql_ = nullptr;  // set when this one began the transaction
};

// A read hold: one read transaction over many reads of a connection (see
// VadavDbHoldReads), begun only on a connection outside any transaction.
// Whatever writes on the connection (Exec, a writing Stmt, Transaction, the
// NSFTransaction calls) and its handle's close end it first.
bool HoldReads(sqlite3* sql);
void EndReadHold(sqlite3* sql);
// The number of the connection's current read hold; 0 when it holds none.
uint64_t ReadHoldNumber(sqlite3* sql);
// Drops the note NSFDbGetNoteInfo read ahead under the connection's hold.
void ForgetHeldNote(sqlite3* sql);

// A transaction on a connection: BEGIN IMMEDIATE now, ROLLBACK unless
// commit() succeeded. Inside a transaction the caller holds open
// (NSFTransactionBegin) it is a savepoint of that one: its rollback undoes
// its own writes only, and its commit leaves them to the outer one.
class Transaction {
public:
    explicit Transaction(sqlite3* sql);
    ~Transaction();
    bool ok() const { return ok_; }
    bool commit();

private:
    sqlite3* sql_;
    bool ok_ = false;
    bool done_ = false;
    bool nested_ = false;
};

}  // namespace vadav::store

#endif
