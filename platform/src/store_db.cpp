// Databases of the store: handle table, path resolution inside the data
// directory, the SQLite schema, opening as the server or as a user (access
// control list), database information, replica ids and special notes.
#include "store_internal.h"

#include "core_internal.h"

#include <vadav/memory.h>
#include <vadav/nls.h>
#include <vadav/note.h>
#include <vadav/time.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>

namespace fs = std::filesystem;

namespace vadav::store {

namespace {

// The lock is recursive because entry points call each other while they hold it: VadavDbCreate
// takes it and then calls NSFDbOpen, which takes it again on the same thread.
std::recursive_mutex& Mutex() {
    static std::recursive_mutex m;
    return m;
}

// The table owns one reference to each open database. Look it up or change it only under
// StoreLock, since the map has no lock of its own.
std::map<DBHANDLE, std::shared_ptr<Database>>& DbTable() {
    static std::map<DBHANDLE, std::shared_ptr<Database>> t;
    return t;
}

// Handles run from 0x40000001 to 0x5FFFFFFE and then start over, so zero is never given out.
// Register skips numbers that are still in use.
DBHANDLE gNextDbHandle = 0x40000001;
// Zero means no failure is planned; WriteShouldFail counts any other value down to the write that
// has to fail.
DWORD gWriteFailCountdown = 0;

// Observers are called in the order they were added, and there is no way here to remove one.
std::vector<NoteWriteObserver>& Observers() {
    static std::vector<NoteWriteObserver> o;
    return o;
}

// Each statement uses IF NOT EXISTS, so running the schema on a file that already has it changes
// nothing. The check on info.id allows a single row, which the queries below address as id = 1.
// The NOCASE key of acl makes names that differ only in ASCII case one entry, and VadavAclSetEntry
// relies on that conflict to update instead of adding.
const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS info(id INTEGER PRIMARY KEY CHECK (id = 1), title TEXT NOT NULL,"
    " info TEXT NOT NULL, replica BLOB NOT NULL, created BLOB NOT NULL, next_noteid INTEGER NOT NULL,"
    " roles TEXT NOT NULL DEFAULT '');"
    "CREATE TABLE IF NOT EXISTS notes(noteid INTEGER PRIMARY KEY, unid BLOB NOT NULL UNIQUE,"
    " class INTEGER NOT NULL, privileges INTEGER NOT NULL DEFAULT 0, flags INTEGER NOT NULL DEFAULT 0,"
    " sequence INTEGER NOT NULL, seqtime BLOB NOT NULL, modified BLOB NOT NULL, added BLOB NOT NULL,"
    " deleted INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX IF NOT EXISTS notes_class ON notes(class);"
    "CREATE TABLE IF NOT EXISTS items(noteid INTEGER NOT NULL, ord INTEGER NOT NULL, name TEXT NOT NULL,"
    " flags INTEGER NOT NULL, type INTEGER NOT NULL, value BLOB NOT NULL, objref INTEGER,"
    " PRIMARY KEY(noteid, ord));"
    "CREATE INDEX IF NOT EXISTS items_name ON items(name COLLATE NOCASE, noteid);"
    "CREATE INDEX IF NOT EXISTS items_objref ON items(objref) WHERE objref IS NOT NULL;"
    "CREATE TABLE IF NOT EXISTS objects(rrv INTEGER PRIMARY KEY AUTOINCREMENT, class INTEGER NOT NULL,"
    " privileges INTEGER NOT NULL, data BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS acl(name TEXT PRIMARY KEY COLLATE NOCASE, level INTEGER NOT NULL,"
    " flags INTEGER NOT NULL, roles TEXT NOT NULL DEFAULT '');";

// Seeded once, on first use, from two draws of the system's random source mixed with the time. The
// engine is not safe for use by several threads at once; the callers here hold StoreLock.
std::mt19937_64& Random() {
    static std::mt19937_64 r{[] {
        std::random_device d;
        return (static_cast<uint64_t>(d()) << 32) ^ d() ^ static_cast<uint64_t>(time(nullptr));
    }()};
    return r;
}

// mkdir -p with folders only the owner may enter.
bool MakePrivateDirectories(const std::string& path) {
    // An empty path ends the recursion: a relative path without a slash has no parent to make.
    if (path.empty()) return true;
    struct stat st {};
    // A folder that already exists keeps the mode it has, and anything else of that name is a
    // failure.
    if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    size_t slash = path.find_last_of('/');
    // Parents are made first. For "/a/b" the call for "/a" finds its slash at position 0 and goes
    // straight to mkdir, so the root itself is never created.
    if (slash != std::string::npos && slash > 0 && !MakePrivateDirectories(path.substr(0, slash)))
        return false;
    // EEXIST counts as success because another process may make the folder between the stat above
    // and this call.
    return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

// Gives the database a free handle and moves the caller's reference into the table. After the
// numbers have wrapped round, a handle may still belong to a database opened long ago, hence the
// loop until an unused one turns up.
DBHANDLE Register(std::shared_ptr<Database> db) {
    auto& t = DbTable();
    for (;;) {
        DBHANDLE h = gNextDbHandle++;
        if (gNextDbHandle >= 0x5FFFFFFF) gNextDbHandle = 0x40000001;
        if (t.find(h) == t.end()) {
            db->handle = h;
            t[h] = std::move(db);
            return h;
        }
    }
}

}  // namespace

// Drops the labels from a hierarchical name part by part: "CN=Ann/OU=West/O=Org" becomes
// "Ann/West/Org". The slashes are kept, so the number of parts does not change, and an empty name
// gives an empty result.
std::string AbbreviateName(const std::string& name, bool trimParts) {
    std::string out;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        std::string part = name.substr(start, end - start);
        size_t eq = part.find('=');
        // Only a label of at most two characters before the equals sign is removed, such as "O="
        // or "CN=". In "ABC=x" the sign stands at position 3, so that part stays whole.
        if (eq != std::string::npos && eq <= 2) part = part.substr(eq + 1);
        if (trimParts) {
            while (!part.empty() && part.front() == ' ') part.erase(part.begin());
            while (!part.empty() && part.back() == ' ') part.pop_back();
        }
        // The start is 0 only for the first part, so each later part gets its slash, even when the
        // parts before it are empty.
        if (start) out += '/';
        out += part;
        start = end + 1;
    }
    return out;
}

// The form in which names are compared. Both the stored entries and the names asked for go through
// it, so "CN=Ann/O=Org" matches an entry written as "ann/org".
std::string NameKey(const std::string& name) { return Lower(AbbreviateName(name, true)); }

namespace {

// The key is the entry's name as NameKey gives it, not the spelling stored in the table; the roles
// are still the raw comma-separated text, which AddRoles splits.
struct AclEntry {
    std::string key;
    WORD level;
    WORD flags;
    std::string roles;
};

// A failed read is not reported. If not even the first row can be read the list is empty, and
// ComputeAccess then finds no entry and leaves the user without access.
std::vector<AclEntry> ReadAcl(sqlite3* sql) {
    std::vector<AclEntry> out;
    Stmt s(sql, "SELECT name, level, flags, roles FROM acl");
    while (s.ok() && s.step() == SQLITE_ROW)
        out.push_back(
            {NameKey(s.text(0)), static_cast<WORD>(s.col(1)), static_cast<WORD>(s.col(2)), s.text(3)});
    return out;
}

// Appends each role to the names in square brackets, adding them where the text lacks them:
// "Editor, [Admin],," adds "[Editor]" and "[Admin]". Blanks round a role are trimmed and empty
// pieces are dropped.
void AddRoles(const std::string& roles, std::vector<std::string>* names) {
    size_t start = 0;
    while (start < roles.size()) {
        size_t end = roles.find(',', start);
        if (end == std::string::npos) end = roles.size();
        std::string role = roles.substr(start, end - start);
        while (!role.empty() && role.front() == ' ') role.erase(role.begin());
        while (!role.empty() && role.back() == ' ') role.pop_back();
        if (!role.empty()) {
            if (role.front() != '[') role = "[" + role + "]";
            names->push_back(role);
        }
        start = end + 1;
    }
}

// The access control list as the file's last commit left it; kept per file
// while its commit counter stands, since every open reads it.
struct KeptAcl {
    // The path and the stamp alone do not tell a file from another one put in its place, so the
    // device and inode must match too.
    FileIdentity identity;
    DWORD stamp = 0;
    std::vector<AclEntry> acl;
};
// Guards only the map below; it is not held while the list is read from the database.
std::mutex gKeptAclLock;
std::map<std::string, KeptAcl> gKeptAcls;

std::vector<AclEntry> AclOf(const Database& db) {
    DWORD stamp = 0;
    // The stamp is taken before the list is read. If a commit falls between the two, a newer list
    // is kept under an older stamp, and the next open sees another stamp and reads again. The
    // other order could keep an old list as current. When this returns false, the kept lists are
    // neither used nor changed.
    const bool keep = StampForKeeping(db, &stamp);
    if (keep) {
        std::lock_guard<std::mutex> lock(gKeptAclLock);
        auto it = gKeptAcls.find(db.fullPath);
        if (it != gKeptAcls.end() && it->second.stamp == stamp && it->second.identity.device == db.identity.device &&
            it->second.identity.inode == db.identity.inode)
            return it->second.acl;
    }
    auto acl = ReadAcl(db.sql);
    if (keep) {
        std::lock_guard<std::mutex> lock(gKeptAclLock);
        // A plain bound on memory: at 256 files everything is dropped, and each list is read again
        // at that file's next open.
        if (gKeptAcls.size() >= 256) gKeptAcls.clear();
        gKeptAcls[db.fullPath] = KeptAcl{db.identity, stamp, acl};
    }
    return acl;
}

// The user's access from the access control list: an entry for the user's
// own name wins; else the best of the groups; else -Default-. Anonymous
// gets the Anonymous entry, else -Default-.
Access ComputeAccess(const Database& db, const std::vector<std::string>& names, size_t userNames) {
    // Starts from no access, so a path through this function that finds no entry grants nothing.
    // The names are copied first because the roles found below are added behind them.
    Access a;
    a.server = false;
    a.level = ACL_LEVEL_NOACCESS;
    a.flags = 0;
    a.names = names;
    auto acl = AclOf(db);
    // The pointer found refers into the local list, so it is good only until this function
    // returns.
    auto find = [&](const std::string& name) -> const AclEntry* {
        std::string key = NameKey(name);
        for (const auto& e : acl)
            if (e.key == key) return &e;
        return nullptr;
    };
    const AclEntry* chosen = nullptr;
    // An empty list of names is treated like the name Anonymous, and groups are then not looked
    // at.
    bool anonymous = names.empty() || EqualNoCase(names[0], ACL_ANONYMOUS_ENTRY);
    if (anonymous) {
        chosen = find(ACL_ANONYMOUS_ENTRY);
    } else {
        // The first userNames names are forms of the user's own name. They are tried in order and
        // the first match decides alone, even if a group would give a higher level.
        for (size_t i = 0; i < userNames && i < names.size() && !chosen; ++i) chosen = find(names[i]);
        if (!chosen) {
            bool any = false;
            for (size_t i = userNames; i < names.size(); ++i) {
                // Neither "*" nor the default entry counts as a group. Matching either here would
                // set the flag below and cut off the fallback to -Default-.
                if (names[i] == "*") continue;
                const AclEntry* e = find(names[i]);
                if (!e || EqualNoCase(names[i], ACL_DEFAULT_ENTRY)) continue;
                // Groups add up: the highest level, the union of the flags and the roles of every
                // match. Two groups with levels 2 and 4 and flags 1 and 8 give level 4 and flags
                // 9.
                any = true;
                a.level = std::max(a.level, e->level);
                a.flags |= e->flags;
                AddRoles(e->roles, &a.names);
            }
            // One matching group is enough to shut out -Default-, even when that group's level is
            // no access.
            if (any) return a;
        }
    }
    if (!chosen) chosen = find(ACL_DEFAULT_ENTRY);
    if (chosen) {
        a.level = chosen->level;
        a.flags = chosen->flags;
        AddRoles(chosen->roles, &a.names);
    }
    return a;
}

// Unpacks a names list: a header, then NumNames strings one after another, each ended by a zero
// byte. A block shorter than its count yields only the names that fit, and the count of user names
// is cut to the number read.
STATUS ReadNamesList(DHANDLE handle, std::vector<std::string>* names, size_t* userNames) {
    DWORD size = 0;
    if (handle == NULLHANDLE || OSMemGetSize(handle, &size) != NOERROR || size < sizeof(NAMES_LIST))
        return ERR_BAD_PARAM;
    const char* p = static_cast<const char*>(OSLockObject(handle));
    if (!p) return ERR_INVALID_HANDLE;
    NAMES_LIST header;
    // Copied out instead of read through a cast pointer, so the block needs no particular
    // alignment.
    memcpy(&header, p, sizeof header);
    size_t pos = sizeof header;
    for (WORD i = 0; i < header.NumNames && pos < size; ++i) {
        const char* start = p + pos;
        // The search for the zero byte stops at the end of the block. A last name without one is
        // taken up to there, and the position then passes the size and ends the loop.
        size_t len = strnlen(start, size - pos);
        names->emplace_back(start, len);
        pos += len + 1;
    }
    *userNames = std::min<size_t>(header.UserNames, names->size());
    OSUnlockObject(handle);
    return NOERROR;
}

// A null names pointer opens as the server and skips the access check; otherwise the access is
// worked out once, here, and stays with the database object. The caller must hold StoreLock and
// decides whether the result gets a handle.
STATUS OpenDatabase(const char* path, const std::vector<std::string>* names, size_t userNames,
                    std::shared_ptr<Database>* ret) {
    std::string rel, full;
    bool isDir = false;
    PathFacts facts;
    STATUS st = ResolvePath(path, &rel, &full, &isDir, &facts);
    if (st) return st;
    auto db = std::make_shared<Database>();
    db->relPath = rel;
    db->fullPath = full;
    if (isDir) {
        db->directory = true;
        if (names) {  // a user's folder handle only lists; it is never the server
            db->access.server = false;
            db->access.level = ACL_LEVEL_READER;
            db->access.flags = 0;
            db->access.names = *names;
        }
        *ret = db;
        return NOERROR;
    }
    // The facts are unknown when a link lies on the way, so the file is looked at here. With lstat
    // a link as the last step is not a regular file and gives ERR_NOT_FOUND, while a link among
    // the folders is followed.
    if (!facts.known) {
        struct stat sb;
        facts.regular = lstat(full.c_str(), &sb) == 0 && S_ISREG(sb.st_mode);
    }
    if (!facts.regular) return ERR_NOT_FOUND;
    st = OpenConnection(full, false, &db->sql, &db->identity, facts.known ? &facts.identity : nullptr);
    if (st) return st;
    if (names) {
        db->access = ComputeAccess(*db, *names, userNames);
        // Returning here drops the only reference to the database, and its destructor releases the
        // connection.
        if (db->access.level == ACL_LEVEL_NOACCESS) return ERR_NOACCESS;
    }
    *ret = db;
    return NOERROR;
}

// False means that the row could not be read. A replica id stored with an unexpected length is
// returned as all zeros, still with true. Either output may be null.
bool InfoRow(sqlite3* sql, std::string* info, TIMEDATE* replica) {
    Stmt s(sql, "SELECT info, replica FROM info WHERE id = 1");
    if (!s.ok() || s.step() != SQLITE_ROW) return false;
    if (info) *info = s.text(0);
    if (replica) {
        auto b = s.blob(1);
        memset(replica, 0, sizeof *replica);
        if (b.size() == sizeof *replica) memcpy(replica, b.data(), sizeof *replica);
    }
    return true;
}

}  // namespace

// ---- shared helpers --------------------------------------------------------

std::unique_lock<std::recursive_mutex> StoreLock() { return std::unique_lock<std::recursive_mutex>(Mutex()); }

// The order matters: a read hold is an open transaction, so it has to end before the connection is
// released, or the next user of that connection would find itself inside it.
Database::~Database() {
    ForgetKeptObjects(*this);
    EndReadHold(sql);
    ReleaseConnection(fullPath, identity, sql);
}

// Returns a reference of its own, so the database stays alive for the caller even if the handle is
// closed meanwhile. An unknown handle gives null.
std::shared_ptr<Database> FindDatabase(DBHANDLE handle) {
    auto& t = DbTable();
    auto it = t.find(handle);
    return it == t.end() ? nullptr : it->second;
}

void AddNoteWriteObserver(NoteWriteObserver observer) {
    auto lock = StoreLock();
    Observers().push_back(std::move(observer));
}

// The first observer to return an error stops the round: its status goes to the caller and later
// observers are not told. An observer must not add another one, since growing the vector would
// invalidate this loop.
STATUS NotifyObservers(Database& db, NOTEID id, const Note* note, bool deleted) {
    for (auto& o : Observers()) {
        STATUS st = o(db, id, note, deleted);
        if (st) return st;
    }
    return NOERROR;
}

// With the countdown at 3 the first two calls return false and the third returns true. The count
// is then 0, so later calls return false until it is set again.
bool WriteShouldFail() {
    if (gWriteFailCountdown == 0) return false;
    return --gWriteFailCountdown == 0;
}

namespace {

/* Bytes that are the same character in every case rule: LMBCS below 0x80
 * and above the group bytes is ASCII. */
bool PlainAscii(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20 || c >= 0x80) return false;
    return true;
}

}  // namespace

std::string Lower(const std::string& s) {
    // The size limit keeps the buffer's length within a WORD: the longest text allowed, 16383
    // bytes, needs 16383 * 3 + 4 = 49153, below 65535. Lowering may lengthen a text, hence the
    // three bytes for each one.
    if (!PlainAscii(s) && s.size() < 0x4000) {
        /* every letter by its Unicode rule, as OSTranslate lowers text: a
         * key made here matches one the library lowers ("Élodie" "élodie") */
        std::string out(s.size() * 3 + 4, '\0');
        const WORD n = OSTranslate(OS_TRANSLATE_UPPER_TO_LOWER, s.data(), static_cast<WORD>(s.size()), out.data(),
                                   static_cast<WORD>(out.size()));
        if (n > 0) {
            out.resize(n);
            return out;
        }
    }
    // Reached by plain ASCII, by texts of 0x4000 bytes or more and when the translation returns
    // nothing. Only A to Z change here; other bytes stay as they are.
    std::string out = s;
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool EqualNoCase(const std::string& a, const std::string& b) {
    // The lengths are not compared first on this path, because two spellings of the same text may
    // differ in their number of bytes before lowering.
    if (!PlainAscii(a) || !PlainAscii(b)) return Lower(a) == Lower(b);
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

namespace {

// Connections under a read hold (VadavDbHoldReads); the count lets the
// statements of connections without one skip the look-up.
// Each hold has its own number, so what was read under one is never taken
// for another's.
struct Hold {
    sqlite3* sql;
    uint64_t number;
};
std::mutex gHoldLock;
std::vector<Hold> gHeld;
// Mirrors the size of gHeld. It is written under the lock but read without it, as a quick test for
// there being no hold at all.
std::atomic<size_t> gHeldCount{0};
// Increased before use, so the first hold is number 1 and 0 stays free to mean that there is no
// hold.
uint64_t gHoldNumber = 0;

// Removes the entry and tells whether there was one. Only the caller that gets true ends the
// transaction, so a hold is never committed twice.
bool TakeHold(sqlite3* sql) {
    std::lock_guard<std::mutex> lock(gHoldLock);
    auto it = std::find_if(gHeld.begin(), gHeld.end(), [sql](const Hold& h) { return h.sql == sql; });
    if (it == gHeld.end()) return false;
    gHeld.erase(it);
    gHeldCount.store(gHeld.size());
    return true;
}

}  // namespace

// Works only on a connection outside a transaction, so a second hold or a hold inside a write
// transaction is refused. A plain BEGIN takes no snapshot yet; the first read after it fixes what
// the later ones see.
bool HoldReads(sqlite3* sql) {
    if (!sql || !sqlite3_get_autocommit(sql)) return false;
    if (sqlite3_exec(sql, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    std::lock_guard<std::mutex> lock(gHoldLock);
    // Listed only after BEGIN succeeded, so that EndReadHold does not try to commit a transaction
    // that was never opened.
    gHeld.push_back({sql, ++gHoldNumber});
    gHeldCount.store(gHeld.size());
    return true;
}

// Returns 0 for a connection without a hold. A caller that keeps something it has read can compare
// the number to learn whether the same hold still stands.
uint64_t ReadHoldNumber(sqlite3* sql) {
    if (!sql || gHeldCount.load(std::memory_order_relaxed) == 0) return 0;
    std::lock_guard<std::mutex> lock(gHoldLock);
    for (const Hold& h : gHeld)
        if (h.sql == sql) return h.number;
    return 0;
}

// Cheap and harmless to call on a connection without a hold, which is why the write paths call it
// unconditionally. A transaction opened by someone else is left alone, as it is not in the list.
void EndReadHold(sqlite3* sql) {
    if (!sql || gHeldCount.load(std::memory_order_relaxed) == 0 || !TakeHold(sql)) return;
    ForgetHeldNote(sql);
    // If the commit fails the transaction would stay open and later calls would take it for a
    // write transaction, so it is rolled back.
    if (sqlite3_exec(sql, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        sqlite3_exec(sql, "ROLLBACK", nullptr, nullptr, nullptr);
}

// Ends a read hold before running anything: a BEGIN IMMEDIATE inside the hold's own transaction
// would be refused by SQLite.
bool Exec(sqlite3* sql, const char* statement) {
    EndReadHold(sql);
    return sqlite3_exec(sql, statement, nullptr, nullptr, nullptr) == SQLITE_OK;
}

Stmt::Stmt(sqlite3* sql, const char* text) : stmt_(sql ? TakeStatement(sql, text) : nullptr) {
    // A write is never left inside a read hold: it commits as it would without.
    if (stmt_ && gHeldCount.load(std::memory_order_relaxed) && !sqlite3_stmt_readonly(stmt_)) EndReadHold(sql);
}
// The statement goes back instead of being finalized here, so it must not be used through another
// pointer after this object is gone.
Stmt::~Stmt() { GiveBackStatement(stmt_); }
Stmt& Stmt::bind(int i, sqlite3_int64 v) {
    if (stmt_) sqlite3_bind_int64(stmt_, i, v);
    return *this;
}
Stmt& Stmt::bind(int i, const std::string& v) {
    if (stmt_) sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
}
// With a length of 0 an empty string is bound in place of the pointer, because SQLite stores NULL
// for a null pointer and the blob columns are NOT NULL. The bytes are copied, so the caller may
// free them at once.
Stmt& Stmt::bindBlob(int i, const void* p, int n) {
    if (stmt_) sqlite3_bind_blob(stmt_, i, n ? p : "", n, SQLITE_TRANSIENT);
    return *this;
}
// SQLite keeps the pointer and does not copy, which spares large values a copy. The bytes must
// stay unchanged until the statement has run and the parameter is bound anew or cleared.
Stmt& Stmt::bindBlobInPlace(int i, const void* p, int n) {
    if (stmt_) sqlite3_bind_blob(stmt_, i, n ? p : "", n, SQLITE_STATIC);
    return *this;
}
Stmt& Stmt::bindNull(int i) {
    if (stmt_) sqlite3_bind_null(stmt_, i);
    return *this;
}
// A statement that could not be prepared ignores its bindings and reports misuse here, so callers
// may chain the binds and test only the end.
int Stmt::step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_MISUSE; }
sqlite3_int64 Stmt::col(int i) const { return sqlite3_column_int64(stmt_, i); }
// The text is fetched before its length, since the fetch may convert the value and change the byte
// count. The length comes from SQLite, so zero bytes inside the text survive; NULL gives an empty
// string.
std::string Stmt::text(int i) const {
    const unsigned char* t = sqlite3_column_text(stmt_, i);
    return t ? std::string(reinterpret_cast<const char*>(t), sqlite3_column_bytes(stmt_, i)) : std::string();
}
std::vector<BYTE> Stmt::blob(int i) const {
    const BYTE* p = static_cast<const BYTE*>(sqlite3_column_blob(stmt_, i));
    int n = sqlite3_column_bytes(stmt_, i);
    return p ? std::vector<BYTE>(p, p + n) : std::vector<BYTE>();
}
// Resetting alone would keep the old parameters, and one not bound again would silently carry over
// to the next run.
void Stmt::reset() {
    if (stmt_) {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
}

// Does nothing when a transaction or a read hold is already open, as the reads then share that
// one's view. sql_ stays unset in that case, so the destructor ends only what was begun here.
ReadSnapshot::ReadSnapshot(sqlite3* sql) {
    if (!sql || !sqlite3_get_autocommit(sql)) return;
    Stmt begin(sql, "BEGIN");
    if (begin.step() == SQLITE_DONE) sql_ = sql;
}
ReadSnapshot::~ReadSnapshot() {
    if (!sql_) return;
    Stmt end(sql_, "COMMIT");
    if (end.step() != SQLITE_DONE) Exec(sql_, "ROLLBACK");
}

Transaction::Transaction(sqlite3* sql) : sql_(sql) {
    if (!sql) return;
    // The hold must end before the autocommit test. Otherwise the hold's transaction would make
    // this look nested, and the write would become a savepoint that is not on disk until the hold
    // ends.
    EndReadHold(sql);
    nested_ = !sqlite3_get_autocommit(sql);
    // Inside a transaction a savepoint is used, so this write can be undone alone. Outside one,
    // BEGIN IMMEDIATE takes the write lock at the start, so a busy database shows up here and not
    // halfway through the changes.
    ok_ = Exec(sql, nested_ ? "SAVEPOINT vadav_write" : "BEGIN IMMEDIATE");
}
Transaction::~Transaction() {
    // Runs after an early return or a failed commit as well; whatever was not committed is undone
    // here.
    if (!ok_ || done_) return;
    if (nested_) {
        // ROLLBACK TO undoes the changes but leaves the savepoint on the stack, so it is released
        // as well.
        Exec(sql_, "ROLLBACK TO vadav_write");
        Exec(sql_, "RELEASE vadav_write");
    } else {
        Exec(sql_, "ROLLBACK");
    }
}
bool Transaction::commit() {
    if (!ok_ || done_) return false;
    // On failure done_ stays false and the destructor rolls back. For a nested write, success only
    // merges it into the outer transaction, which can still undo it.
    if (!Exec(sql_, nested_ ? "RELEASE vadav_write" : "COMMIT")) return false;
    done_ = true;
    return true;
}

void NowTimeDate(TIMEDATE* td) { OSCurrentTIMEDATE(td); }

// Fills both halves with random bits, the low 32 in the first. The result serves as an identifier
// and does not hold a meaningful time.
void RandomTimeDate(TIMEDATE* td) {
    uint64_t r = Random()();
    td->Innards[0] = static_cast<DWORD>(r);
    td->Innards[1] = static_cast<DWORD>(r >> 32);
}

// Turns a caller's path into one relative to the data directory and a full one: "srv!!mail\a.nsf"
// gives "mail/a.nsf". The path need not exist; only its form and the links on its way are checked.
// Each output pointer may be null, and none is set on a malformed path.
STATUS ResolvePath(const char* path, std::string* relPath, std::string* fullPath, bool* isDirectory,
                   PathFacts* facts) {
    if (!path) return ERR_BAD_PARAM;
    std::string dataDir = core::DataDirectory();
    if (dataDir.empty()) return ERR_BAD_PATH;
    std::string p(path);
    if (p.size() >= MAXPATH) return ERR_BAD_PATH;
    size_t bang = p.find("!!");
    if (bang != std::string::npos) p = p.substr(bang + 2);  // local server only
    std::replace(p.begin(), p.end(), '\\', '/');
    // The data directory's own full path is the one absolute path accepted. It stands for the top
    // folder, as the empty path does.
    if (p == dataDir || p == dataDir + "/") p.clear();
    // Refuses absolute paths and a colon as second character, as in "C:".
    if (!p.empty() && (p[0] == '/' || (p.size() > 1 && p[1] == ':'))) return ERR_BAD_PATH;
    std::string rel;
    size_t start = 0;
    while (start <= p.size()) {
        size_t end = p.find('/', start);
        if (end == std::string::npos) end = p.size();
        std::string part = p.substr(start, end - start);
        // Refused wherever it appears, even where the path would stay inside the data directory,
        // so no parent steps need to be counted.
        if (part == "..") return ERR_BAD_PATH;
        if (part.find('\0') != std::string::npos) return ERR_BAD_PATH;
        // Empty and "." steps are dropped, so "mail//./a.nsf" and "mail/a.nsf" give the same
        // relative path.
        if (!part.empty() && part != ".") {
            if (!rel.empty()) rel += '/';
            rel += part;
        }
        start = end + 1;
    }
    std::string full = rel.empty() ? dataDir : dataDir + "/" + rel;
    // A symbolic link inside the data directory must not lead out of it.
    // The data directory is kept resolved, so only a path with a link on
    // its way needs resolving (one lstat a step otherwise).
    bool dir = rel.empty(), linked = false;
    PathFacts seen;
    seen.known = !rel.empty();
    struct stat sb;
    // Looks at one longer prefix each time. With "/data" as the data directory, "/data/mail/a.nsf"
    // is checked at length 10 ("/data/mail") and at length 16 (the whole path). What is learned at
    // the last step goes into the facts, which saves the caller another lstat.
    for (size_t end = dataDir.size(); !rel.empty() && end < full.size();) {
        end = full.find('/', end + 1);
        if (end == std::string::npos) end = full.size();
        if (lstat(full.substr(0, end).c_str(), &sb) != 0) break;  // the rest does not exist
        linked = S_ISLNK(sb.st_mode);
        if (linked) break;
        dir = end == full.size() && S_ISDIR(sb.st_mode);
        if (end == full.size()) {
            seen.found = true;
            seen.regular = S_ISREG(sb.st_mode);
            seen.identity.device = sb.st_dev;
            seen.identity.inode = sb.st_ino;
        }
    }
    if (facts) {
        *facts = seen;
        // After a link the loop stopped early and the facts are incomplete, so they are marked
        // unknown. A path that does not exist is still known, with found and regular false.
        facts->known = seen.known && !linked;
    }
    if (linked) {
        std::error_code ec;
        fs::path canonicalData = fs::weakly_canonical(dataDir, ec);
        fs::path canonicalFull = fs::weakly_canonical(full, ec);
        if (!ec) {
            std::string d = canonicalData.string(), f = canonicalFull.string();
            // The slash is part of the compared prefix, so "/data2/x" does not pass as lying
            // inside "/data".
            if (f != d && f.compare(0, d.size() + 1, d + "/") != 0) return ERR_BAD_PATH;
        }
        // Here stat follows the link, so a link to a folder counts as a folder.
        dir = stat(full.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
    }
    if (relPath) *relPath = rel;
    if (fullPath) *fullPath = full;
    if (isDirectory) *isDirectory = dir;
    return NOERROR;
}

// Opens as the server without giving out a handle; the database closes when the caller drops its
// reference. A folder is reported as not found.
STATUS OpenInternal(const std::string& relPath, std::shared_ptr<Database>* ret) {
    std::shared_ptr<Database> db;
    STATUS st = OpenDatabase(relPath.c_str(), nullptr, 0, &db);
    if (st) return st;
    if (db->directory) return ERR_NOT_FOUND;
    *ret = db;
    return NOERROR;
}

}  // namespace vadav::store

using namespace vadav::store;

extern "C" {

STATUS NSFTransactionBegin(DBHANDLE handle, DWORD /*flags*/) {
    auto lock = StoreLock();
    auto db = FindDatabase(handle);
    if (!db) return ERR_INVALID_HANDLE;
    // A read hold would make the autocommit test below take the connection for one already in a
    // transaction. Folders have no connection, and the call returns at once for them.
    EndReadHold(db->sql);
    if (db->directory || !db->sql) return ERR_NOT_SUPPORTED;
    // These transactions do not nest. Writes made through the Transaction class inside one become
    // savepoints of it.
    if (!sqlite3_get_autocommit(db->sql)) return ERR_BAD_PARAM;
    return Exec(db->sql, "BEGIN IMMEDIATE") ? NOERROR : ERR_FILE_IO;
}

STATUS NSFTransactionCommit(DBHANDLE handle, DWORD /*flags*/) {
    auto lock = StoreLock();
    auto db = FindDatabase(handle);
    if (!db) return ERR_INVALID_HANDLE;
    EndReadHold(db->sql);
    if (db->directory || !db->sql || sqlite3_get_autocommit(db->sql)) return ERR_BAD_PARAM;
    if (Exec(db->sql, "COMMIT")) return NOERROR;
    // Without this a failed commit would leave the transaction open and the next
    // NSFTransactionBegin on this handle would be refused.
    Exec(db->sql, "ROLLBACK");
    return ERR_FILE_IO;
}

STATUS NSFTransactionRollback(DBHANDLE handle) {
    auto lock = StoreLock();
    auto db = FindDatabase(handle);
    if (!db) return ERR_INVALID_HANDLE;
    EndReadHold(db->sql);
    // Unlike a commit, a rollback with nothing open succeeds, so it can be called during clean-up
    // without knowing how far the work got.
    if (db->directory || !db->sql || sqlite3_get_autocommit(db->sql)) return NOERROR;
    return Exec(db->sql, "ROLLBACK") ? NOERROR : ERR_FILE_IO;
}

STATUS VadavDbHoldReads(DBHANDLE handle, BOOL hold) {
    auto lock = StoreLock();
    auto db = FindDatabase(handle);
    if (!db) return ERR_INVALID_HANDLE;
    if (db->directory || !db->sql) return ERR_NOT_SUPPORTED;
    // Whether the hold was taken is not reported: a connection already held or inside a
    // transaction stays as it is, and the call still succeeds.
    if (!hold) EndReadHold(db->sql);
    else HoldReads(db->sql);
    return NOERROR;
}

void VadavFailStoreWriteAfter(DWORD n) {
    auto lock = StoreLock();
    gWriteFailCountdown = n;
}

STATUS NSFDbOpen(const char* path, DBHANDLE* retHandle) {
    if (!retHandle) return ERR_BAD_PARAM;
    *retHandle = NULLHANDLE;
    auto lock = StoreLock();
    std::shared_ptr<Database> db;
    STATUS st = OpenDatabase(path, nullptr, 0, &db);
    if (st) return st;
    *retHandle = Register(std::move(db));
    return NOERROR;
}

STATUS NSFDbOpenExtended(const char* path, WORD /*options*/, DHANDLE namesList, TIMEDATE* /*modifiedTime*/,
                         DBHANDLE* retHandle, TIMEDATE* retDataModified, TIMEDATE* retNonDataModified) {
    if (!retHandle) return ERR_BAD_PARAM;
    *retHandle = NULLHANDLE;
    std::vector<std::string> names;
    size_t userNames = 0;
    // The names are unpacked before StoreLock is taken, as this touches only the caller's memory
    // block.
    STATUS st = ReadNamesList(namesList, &names, &userNames);
    if (st) return st;
    auto lock = StoreLock();
    std::shared_ptr<Database> db;
    st = OpenDatabase(path, &names, userNames, &db);
    if (st) return st;
    TIMEDATE now;
    NowTimeDate(&now);
    if (retDataModified) *retDataModified = now;
    if (retNonDataModified) *retNonDataModified = now;
    *retHandle = Register(std::move(db));
    return NOERROR;
}

STATUS NSFDbReopen(DBHANDLE handle, DBHANDLE* retHandle) {
    if (!retHandle) return ERR_BAD_PARAM;
    *retHandle = NULLHANDLE;
    auto lock = StoreLock();
    auto old = FindDatabase(handle);
    if (!old) return ERR_INVALID_HANDLE;
    // The new handle gets a connection of its own but the old handle's access as it stands. The
    // access control list is not read again, so a change to it since the first open does not show
    // here.
    auto db = std::make_shared<Database>();
    db->directory = old->directory;
    db->relPath = old->relPath;
    db->fullPath = old->fullPath;
    db->access = old->access;
    if (!db->directory) {
        STATUS st = OpenConnection(db->fullPath, false, &db->sql, &db->identity);
        if (st) return st;
    }
    *retHandle = Register(std::move(db));
    return NOERROR;
}

STATUS NSFDbClose(DBHANDLE handle) {
    auto lock = StoreLock();
    auto& t = DbTable();
    auto it = t.find(handle);
    if (it == t.end()) return ERR_INVALID_HANDLE;
    t.erase(it);  // open notes keep the database alive until they close
    return NOERROR;
}

STATUS NSFDbPathGet(DBHANDLE handle, char* retCanonicalPath, char* retExpandedPath) {
    auto lock = StoreLock();
    auto db = FindDatabase(handle);
    if (!db) return ERR_INVALID_HANDLE;
    if (retCanonicalPath) vadav::core::CopyOut(db->relPath, retCanonicalPath, MAXPATH);
    if (retExpandedPath) vadav::core::CopyOut(db->fullPath, retExpandedPath, MAXPATH);
    return NOERROR;
}

STATUS NSFDbInfoGet(DBHANDLE handle, char* retBuffer) {
    if (!retBuffer) return ERR_BAD_PARAM;
    retBuffer[0] = '\0';
    auto lock = StoreLock();
    auto db = FindDatabase(handle);
    if (!db) return ERR_INVALID_HANDLE;
    if (db->directory) return ERR_NOT_SUPPORTED;
    std::string info;
    if (!InfoRow(db->sql, &info, nullptr)) return ERR_FILE_IO;
    vadav::core::CopyOut(info, retBuffer, NSF_INFO_SIZE);
    return NOERROR;
}

STATUS NSFDbInfoSet(DBHANDLE handle, const char* buffer) {
    if (!buffer) return ERR_BAD_PARAM;
    auto lock = StoreLock();
    auto db = FindDatabase(handle);
    if (!db) return ERR_INVALID_HANDLE;
    if (db->directory) return ERR_NOT_SUPPORTED;
    if (db->access.level < ACL_LEVEL_DESIGNER) return ERR_NOACCESS;
    // Cut to one byte less than the buffer size, so that NSFDbInfoGet can return the whole text
    // with its ending zero.
    std::string info(buffer, strnlen(buffer, NSF_INFO_SIZE - 1));
    char title[NSF_INFO_SIZE];
    // The title column is taken from the same text and written by the same statement, so the two
    // cannot drift apart.
    NSFDbInfoParse(info.c_str(), INFOPARSE_TITLE, title, sizeof title);
    Stmt s(db->sql, "UPDATE info SET info = ?1, title = ?2 WHERE id = 1");
    return s.bind(1, info).bind(2, std::string(title)).done() ? NOERROR : ERR_FILE_IO;
}

// The info text is a list of lines, and the number asked for is the index of one, counted from 0:
// with "Plans\nWork", index 1 gives "Work". A line that is not there gives an empty string.
void NSFDbInfoParse(const char* info, WORD what, char* buffer, WORD length) {
    if (!buffer || length == 0) return;
    buffer[0] = '\0';
    if (!info) return;
    std::string s(info, strnlen(info, NSF_INFO_SIZE));
    size_t start = 0;
    for (WORD i = 0; i < what; ++i) {
        size_t nl = s.find('\n', start);
        if (nl == std::string::npos) return;
        start = nl + 1;
    }
    size_t end = s.find('\n', start);
    vadav::core::CopyOut(s.substr(start, end == std::string::npos ? std::string::npos : end - start), buffer,
                         length);
}

void NSFDbInfoModify(char* info, WORD what, const char* value) {
    // A higher index is ignored, which also bounds the number of empty lines added below.
    if (!info || !value || what > INFOPARSE_DESIGN_CLASS) return;
    std::string s(info, strnlen(info, NSF_INFO_SIZE));
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t nl = s.find('\n', start);
        parts.push_back(s.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    while (parts.size() <= what) parts.emplace_back();
    parts[what] = value;
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '\n';
        out += parts[i];
    }
    // The caller's buffer must hold NSF_INFO_SIZE bytes, whatever the length of the text passed
    // in; a longer result is cut.
    vadav::core::CopyOut(out, info, NSF_INFO_SIZE);
}

STATUS NSFDbIDGet(DBHANDLE handle, DBID* retDbID) {
    DBREPLICAINFO r;
    if (!retDbID) return ERR_BAD_PARAM;
    STATUS st = NSFDbReplicaInfoGet(handle, &r);
    if (st == NOERROR) *retDbID = r.ID;
    return st;
}

STATUS NSFDbReplicaInfoGet(DBHANDLE handle, DBREPLICAINFO* retInfo) {
    if (!retInfo) return ERR_BAD_PARAM;
    memset(retInfo, 0, sizeof *retInfo);
    auto lock = StoreLock();
    auto db = FindDatabase(handle);
    if (!db) return ERR_INVALID_HANDLE;
    if (db->directory) return ERR_NOT_SUPPORTED;
    // Read once for each open database and kept with it, so later calls on the handle need no
    // query.
    if (!db->replicaKnown) {
        if (!InfoRow(db->sql, nullptr, &db->replica)) return ERR_FILE_IO;
        db->replicaKnown = true;
    }
    retInfo->ID = db->replica;
    return NOERROR;
}

STATUS NSFDbLocateByReplicaID(DBHANDLE directory, const DBID* replicaID, char* retPath, WORD pathLength) {
    if (!replicaID || !retPath || pathLength == 0) return ERR_BAD_PARAM;
    retPath[0] = '\0';
    auto lock = StoreLock();
    auto dir = FindDatabase(directory);
    if (!dir) return ERR_INVALID_HANDLE;
    if (!dir->directory) return ERR_BAD_PARAM;
    std::error_code ec;
    std::vector<std::string> found;
    fs::path root(vadav::core::DataDirectory());
    for (auto it = fs::recursive_directory_iterator(dir->fullPath,
                                                    fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Links are passed over, so a database is found only under its real place.
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        std::string name = it->path().filename().string();
        if (name.size() < 4 || !EqualNoCase(name.substr(name.size() - 4), ".nsf")) continue;
        // Paths are made relative to the data directory, not to the folder searched, because
        // OpenInternal resolves them from there.
        found.push_back(fs::relative(it->path(), root, ec).string());
    }
    std::sort(found.begin(), found.end());  // a stable answer when several replicas exist
    for (const auto& rel : found) {
        std::shared_ptr<Database> db;
        // A file that cannot be opened as a database is skipped and does not end the search.
        if (OpenInternal(rel, &db) != NOERROR) continue;
        TIMEDATE replica;
        if (InfoRow(db->sql, nullptr, &replica) && replica.Innards[0] == replicaID->Innards[0] &&
            replica.Innards[1] == replicaID->Innards[1]) {
            // Room for the ending zero is counted: a path of 10 characters needs a length of at
            // least 11. The first match decides, and no shorter path of another replica is tried.
            if (rel.size() >= pathLength) return ERR_BUFFER_TOO_SMALL;
            vadav::core::CopyOut(rel, retPath, pathLength);
            return NOERROR;
        }
    }
    return ERR_NOT_FOUND;
}

STATUS NSFDbModeGet(DBHANDLE handle, WORD* retMode) {
    if (!retMode) return ERR_BAD_PARAM;
    *retMode = 0;
    auto lock = StoreLock();
    auto db = FindDatabase(handle);
    if (!db) return ERR_INVALID_HANDLE;
    *retMode = db->directory ? DB_DIRECTORY : DB_LOADED;
    return NOERROR;
}

STATUS NSFDbGetSpecialNoteID(DBHANDLE handle, WORD index, NOTEID* retNoteID) {
    if (!retNoteID) return ERR_BAD_PARAM;
    *retNoteID = 0;
    auto lock = StoreLock();
    auto db = FindDatabase(handle);
    if (!db) return ERR_INVALID_HANDLE;
    if (db->directory) return ERR_NOT_SUPPORTED;
    if (!(index & SPECIAL_ID_NOTE)) return ERR_BAD_PARAM;
    WORD cls = index & NOTE_CLASS_ALL;
    // The default of a class carries NOTE_CLASS_DEFAULT; the single notes
    // (icon, info, help, ACL, replication formula) are found by class.
    Stmt s(db->sql,
           "SELECT noteid FROM notes WHERE deleted = 0 AND (class = ?1 OR (?2 AND class = ?3)) "
           "ORDER BY class DESC, noteid LIMIT 1");
    bool single = cls == NOTE_CLASS_ICON || cls == NOTE_CLASS_INFO || cls == NOTE_CLASS_HELP ||
                  cls == NOTE_CLASS_ACL || cls == NOTE_CLASS_REPLFORMULA;
    // With the DEFAULT bit the class number is larger, so the descending order prefers a default
    // note to one of the bare class. The bare class is allowed only for the single notes, and
    // among equals the lowest note id wins.
    s.bind(1, cls | NOTE_CLASS_DEFAULT).bind(2, single ? 1 : 0).bind(3, cls);
    if (s.step() != SQLITE_ROW) return ERR_NOT_FOUND;
    *retNoteID = static_cast<NOTEID>(s.col(0));
    return NOERROR;
}

STATUS NSFDbGenerateOID(DBHANDLE handle, ORIGINATORID* retOID) {
    if (!retOID) return ERR_BAD_PARAM;
    memset(retOID, 0, sizeof *retOID);
    auto lock = StoreLock();
    if (!FindDatabase(handle)) return ERR_INVALID_HANDLE;
    // A random half and the current time together make the id. Nothing is written to the database,
    // and sequence 0 marks a note that has not been saved yet; the handle only has to be valid.
    RandomTimeDate(&retOID->File);
    NowTimeDate(&retOID->Note);
    retOID->Sequence = 0;
    retOID->SequenceTime = retOID->Note;
    return NOERROR;
}

STATUS NSFDbAccessGet(DBHANDLE handle, WORD* retLevel, WORD* retFlags) {
    auto lock = StoreLock();
    auto db = FindDatabase(handle);
    if (!db) return ERR_INVALID_HANDLE;
    // The access was worked out when the handle was opened; later changes to the list show only
    // after a new open.
    if (retLevel) *retLevel = db->access.level;
    if (retFlags) *retFlags = db->access.flags;
    return NOERROR;
}

STATUS VadavDbCreate(const char* path, const char* title, const DBID* replicaID, WORD defaultLevel) {
    if (!path || defaultLevel > ACL_LEVEL_MANAGER) return ERR_BAD_PARAM;
    auto lock = StoreLock();
    std::string rel, full;
    bool isDir = false;
    STATUS st = ResolvePath(path, &rel, &full, &isDir);
    if (st) return st;
    if (rel.empty() || isDir) return ERR_BAD_PATH;
    std::error_code ec;
    // The status of the link itself is asked for, so a link that points nowhere also counts as an
    // existing entry.
    if (fs::exists(fs::symlink_status(full, ec))) return ERR_ENTRY_EXISTS;
    if (!MakePrivateDirectories(fs::path(full).parent_path().string())) return ERR_FILE_IO;
    // Only the owner may read a database (the directory holds password
    // hashes); SQLite gives its WAL and shared-memory files the same mode.
    int fd = open(full.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    // O_EXCL makes the creation fail if another process made the file after the check above, and
    // that case gets the same status as the check.
    if (fd < 0) return errno == EEXIST ? ERR_ENTRY_EXISTS : ERR_FILE_IO;
    close(fd);
    sqlite3* sql = nullptr;
    FileIdentity identity;
    st = OpenConnection(full, true, &sql, &identity);
    if (st) {
        fs::remove(full, ec);
        return st;
    }
    TIMEDATE replica, now;
    if (replicaID)
        replica = *replicaID;
    else
        RandomTimeDate(&replica);
    NowTimeDate(&now);
    std::string t = title ? std::string(title, strnlen(title, NSF_INFO_SIZE - 1)) : std::string();
    bool ok = Exec(sql, kSchema);
    if (ok) {
        // The info row and the first access entries are committed together. The block ends before
        // the connection is released, so a transaction that was not committed is rolled back
        // first.
        Transaction tx(sql);
        Stmt info(sql,
                  "INSERT INTO info(id, title, info, replica, created, next_noteid) VALUES (1, ?1, ?1, ?2, "
                  "?3, 256)");
        // The title is bound once and used for both title and info, so a new database's info text
        // consists of its title alone.
        ok = tx.ok() &&
             info.bind(1, t).bindBlob(2, &replica, sizeof replica).bindBlob(3, &now, sizeof now).done();
        // Both entries get the same level at first, so anonymous users start with what everyone
        // else gets by default.
        for (const char* entry : {ACL_DEFAULT_ENTRY, ACL_ANONYMOUS_ENTRY}) {
            Stmt acl(sql, "INSERT INTO acl(name, level, flags, roles) VALUES (?1, ?2, 0, '')");
            ok = ok && acl.bind(1, std::string(entry)).bind(2, defaultLevel).done();
        }
        ok = ok && tx.commit();
    }
    ReleaseConnection(full, identity, sql);
    if (!ok) {
        // The connection released above may be kept idle for reuse, so it is dropped before the
        // file goes; a new file at this path must not meet a connection to the old one.
        DropIdleConnections(full);
        fs::remove(full, ec);
        return ERR_FILE_IO;
    }
    // The icon note carries the title and the database's switches.
    DBHANDLE h = NULLHANDLE;
    NOTEHANDLE note = NULLHANDLE;
    // The icon note goes through the public calls, like any other note, on a handle opened as the
    // server. This works under the lock already held because it is recursive.
    st = NSFDbOpen(rel.c_str(), &h);
    if (!st) st = NSFNoteCreate(h, &note);
    if (!st) {
        WORD cls = NOTE_CLASS_ICON;
        NSFNoteSetInfo(note, _NOTE_CLASS, &cls);
        st = NSFItemSetText(note, "$TITLE", t.c_str(), MAXWORD);
        if (!st) st = NSFItemSetText(note, "$Flags", "", 0);
        if (!st) st = NSFNoteUpdate(note, UPDATE_FORCE);
        NSFNoteClose(note);
    }
    if (h) NSFDbClose(h);
    // A database without its icon note is not left behind. Parent folders made on the way stay.
    if (st) {
        DropIdleConnections(full);
        fs::remove(full, ec);
    }
    return st;
}

STATUS VadavAclSetEntry(DBHANDLE handle, const char* name, WORD level, WORD flags, const char* roles) {
    if (!name || !*name || level > ACL_LEVEL_MANAGER) return ERR_BAD_PARAM;
    if (strlen(name) >= MAXUSERNAME) return ERR_VALUE_TOO_BIG;  // no names list could match it
    auto lock = StoreLock();
    auto db = FindDatabase(handle);
    if (!db) return ERR_INVALID_HANDLE;
    if (db->directory) return ERR_NOT_SUPPORTED;
    if (db->access.level < ACL_LEVEL_MANAGER) return ERR_NOACCESS;
    // An entry with the same name, ASCII case aside, has its level, flags and roles replaced and
    // keeps its stored spelling. Handles already open keep the access they had.
    Stmt s(db->sql,
           "INSERT INTO acl(name, level, flags, roles) VALUES (?1, ?2, ?3, ?4) "
           "ON CONFLICT(name) DO UPDATE SET level = excluded.level, flags = excluded.flags, roles = "
           "excluded.roles");
    s.bind(1, std::string(name)).bind(2, level).bind(3, flags).bind(4, std::string(roles ? roles : ""));
    return s.done() ? NOERROR : ERR_FILE_IO;
}

STATUS VadavAclDeleteEntry(DBHANDLE handle, const char* name) {
    if (!name) return ERR_BAD_PARAM;
    auto lock = StoreLock();
    auto db = FindDatabase(handle);
    if (!db) return ERR_INVALID_HANDLE;
    if (db->directory) return ERR_NOT_SUPPORTED;
    if (db->access.level < ACL_LEVEL_MANAGER) return ERR_NOACCESS;
    Stmt s(db->sql, "DELETE FROM acl WHERE name = ?1");
    if (!s.bind(1, std::string(name)).done()) return ERR_FILE_IO;
    // The delete succeeds even when it matches nothing, so the number of changed rows tells an
    // unknown name from a removed one.
    return sqlite3_changes(db->sql) ? NOERROR : ERR_NOT_FOUND;
}

STATUS VadavAclEnum(DBHANDLE handle, VadavAclEntryCallback callback, void* context) {
    if (!callback) return ERR_BAD_PARAM;
    auto lock = StoreLock();
    auto db = FindDatabase(handle);
    if (!db) return ERR_INVALID_HANDLE;
    if (db->directory) return ERR_NOT_SUPPORTED;
    if (db->access.level < ACL_LEVEL_READER) return ERR_NOACCESS;
    Stmt s(db->sql, "SELECT name, level, flags, roles FROM acl ORDER BY name COLLATE NOCASE");
    // The strings passed are temporaries, so a callback that needs them later must copy them. It
    // runs with StoreLock held and the query still open.
    while (s.step() == SQLITE_ROW)
        callback(s.text(0).c_str(), static_cast<WORD>(s.col(1)), static_cast<WORD>(s.col(2)),
                 s.text(3).c_str(), context);
    return NOERROR;
}

}  // extern "C"
