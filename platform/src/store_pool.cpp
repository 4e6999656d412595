// SQLite connections of the store: opened with the store's settings, handed
// back when a database handle closes and kept (bounded, for a while) for the
// next open of the same file, and the change counters that tell a cache when
// a database was written by any connection of any process.
#include "store_internal.h"

#include <vadav/env.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <utility>
#include <strings.h>

namespace vadav::store {

namespace {

using Clock = std::chrono::steady_clock;

// Opening a file costs more than the request that wants it (WAL and
// shared-memory files made and removed each time), so closed handles leave
// their connection here. A connection holds no state of its own between
// handles: access, notes and objects live in the Database around it.
constexpr size_t kIdlePerFile = 8;
constexpr size_t kIdleTotal = 64;
constexpr auto kIdleLifetime = std::chrono::seconds(60);
// Reads go through a mapping of the file up to this size.
constexpr const char* kMappedSize = "PRAGMA mmap_size=268435456;";

struct IdleConnection {
    std::string file;
    FileIdentity identity;
    sqlite3* sql;
    Clock::time_point since;
};

// The pool's state is never destroyed: handles may still close while the
// process exits, after static destructors ran. Idle connections are closed
// at exit (CloseIdleAtExit) or earlier by VadavDbCloseIdle.
struct Pool {
    std::mutex lock;
    std::vector<IdleConnection> idle;  // oldest first
    // Prepared statements kept per connection (idle ones).
    std::mutex statementLock;
    // Looked up by the statement's text without making a string of it.
    std::map<sqlite3*, std::map<std::string, std::vector<sqlite3_stmt*>, std::less<>>> statements;
};
Pool& ThePool() {
    static Pool* pool = new Pool;
    return *pool;
}

// Prepared statements kept per connection: parsing costs more than running
// most of the store's statements. At most kStatementsPerText idle copies of
// one text and kTextsPerConnection texts a connection.
constexpr size_t kStatementsPerText = 4;
constexpr size_t kTextsPerConnection = 96;

// Finalizes the kept statements of a connection, then closes it.
void CloseSql(sqlite3* sql) {
    std::vector<sqlite3_stmt*> kept;
    {
        Pool& pool = ThePool();
        std::lock_guard<std::mutex> lock(pool.statementLock);
        auto it = pool.statements.find(sql);
        if (it != pool.statements.end()) {
            for (auto& [text, list] : it->second) kept.insert(kept.end(), list.begin(), list.end());
            pool.statements.erase(it);
        }
    }
    for (sqlite3_stmt* stmt : kept) sqlite3_finalize(stmt);
    sqlite3_close_v2(sql);
}

void CloseAll(const std::vector<IdleConnection>& connections) {
    for (const auto& c : connections) CloseConnection(c.file, c.identity, c.sql);
}

// Takes the connections to close out of the pool (caller holds its lock):
// those idle for `lifetime` or longer, those on `file` (when not empty),
// and the oldest past the bounds.
std::vector<IdleConnection> TakeExpired(Clock::duration lifetime, const std::string& file = "") {
    std::vector<IdleConnection> out;
    auto& idle = ThePool().idle;
    auto now = Clock::now();
    std::map<std::string, size_t> perFile;
    for (const auto& c : idle) ++perFile[c.file];
    size_t total = idle.size();
    for (auto it = idle.begin(); it != idle.end();) {
        if (now - it->since >= lifetime || it->file == file || total > kIdleTotal ||
            perFile[it->file] > kIdlePerFile) {
            --total;
            --perFile[it->file];
            out.push_back(std::move(*it));
            it = idle.erase(it);
        } else {
            ++it;
        }
    }
    return out;
}

// A connection left idle on this very file, or null. Idle ones on a file
// replaced since (same path, another inode) are closed.
sqlite3* TakeIdle(const std::string& file, const FileIdentity& identity) {
    std::vector<IdleConnection> stale;
    sqlite3* found = nullptr;
    {
        Pool& pool = ThePool();
        std::lock_guard<std::mutex> lock(pool.lock);
        stale = TakeExpired(kIdleLifetime);
        for (auto it = pool.idle.end(); it != pool.idle.begin();) {
            --it;
            if (it->file != file) continue;
            if (!(it->identity == identity)) {
                stale.push_back(std::move(*it));
                it = pool.idle.erase(it);
            } else if (!found) {
                found = it->sql;
                it = pool.idle.erase(it);
            }
        }
    }
    CloseAll(stale);
    return found;
}

// The WAL-index header, the first 96 bytes of the index (SQLite's
// documented format: two copies of a header whose change counter and frame
// count move with every commit, by any process). Reading it takes no lock.
using WalIndexHeader = std::array<char, 96>;

struct ChangeWatch {
    sqlite3* sql = nullptr;  // keeps the WAL index in place; asks data_version without one
    // The index's first region as the watch's own connection maps it (the
    // VFS's xShmMap): read without a system call, and without a descriptor
    // of ours on the -shm file, whose close would drop SQLite's locks on
    // it. Null until mapped; then data_version is asked every time.
    const volatile unsigned char* mapped = nullptr;
    WalIndexHeader header{};
    FileIdentity identity;
    sqlite3_int64 version = -1;
    DWORD counter = 0;

    void Close() {
        mapped = nullptr;  // unmapped by the connection's close
        if (sql) CloseSql(sql);
        sql = nullptr;
    }
    void Map() {
        sqlite3_file* file = nullptr;
        if (!sql || sqlite3_file_control(sql, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
            !file->pMethods || file->pMethods->iVersion < 2 || !file->pMethods->xShmMap)
            return;
        void volatile* region = nullptr;
        if (file->pMethods->xShmMap(file, 0, 32768, 0, &region) == SQLITE_OK && region)
            mapped = static_cast<const volatile unsigned char*>(region);
    }
    bool ReadHeader(WalIndexHeader* out) const {
        if (!mapped) return false;
        // A copy torn by a commit differs from the last one: one more change
        // counted, never one missed.
        // The first word by an acquire load, the rest after it (a load, not
        // a fence, which the thread sanitizer cannot follow).
        const uint32_t first = __atomic_load_n(reinterpret_cast<const volatile uint32_t*>(mapped), __ATOMIC_ACQUIRE);
        std::memcpy(out->data(), &first, sizeof first);
        for (size_t i = sizeof first; i < out->size(); ++i) (*out)[i] = char(mapped[i]);
        return true;
    }
};

struct Watches {
    std::mutex lock;
    std::map<std::string, ChangeWatch> byFile;
    DWORD lastCounter = 0;  // counters never repeat, even for a new watch
};
Watches& TheWatches() {
    static Watches* watches = new Watches;  // never destroyed, as the pool
    return *watches;
}

void CloseIdleAtExit() { VadavDbCloseIdle(0); }

// A log left by a watch that closed last (the pool's connections had gone
// idle and closed before it): a connection of ours that opens the log and
// closes last folds it into the file and removes it. Another process's open
// connection keeps it, as it should; a file replaced since is left alone.
void FoldLeftLog(const std::string& file, const FileIdentity& identity) {
    struct stat st {};
    if (stat((file + "-wal").c_str(), &st) != 0) return;
    sqlite3* sql = nullptr;
    if (sqlite3_open_v2(file.c_str(), &sql, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(sql);
        return;
    }
    Exec(sql, "PRAGMA user_version;");  // a read opens the log
    CloseConnection(file, identity, sql);
}

}  // namespace

bool IdentityOf(const std::string& file, FileIdentity* identity) {
    struct stat st {};
    if (stat(file.c_str(), &st) != 0) return false;
    identity->device = st.st_dev;
    identity->inode = st.st_ino;
    return true;
}

void CloseConnection(const std::string& file, const FileIdentity& identity, sqlite3* sql) {
    FileIdentity now{};
    if (!IdentityOf(file, &now) || !(now == identity))
        sqlite3_db_config(sql, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    CloseSql(sql);
}

// vadav.ini TolvoStoreSynchronous: FULL (the default) syncs the log on each
// commit, so an acknowledged change survives a power loss; NORMAL syncs only
// at checkpoints and may lose the last commits then.
const char* SynchronousPragma() {
    char value[MAXENVVALUE] = {};
    OSGetEnvironmentString("TolvoStoreSynchronous", value, sizeof value);
    return strcasecmp(value, "NORMAL") == 0 ? "PRAGMA synchronous=NORMAL;" : "PRAGMA synchronous=FULL;";
}

STATUS OpenConnection(const std::string& file, bool create, sqlite3** ret, FileIdentity* identity,
                      const FileIdentity* known) {
    *ret = nullptr;
    FileIdentity id{};
    sqlite3* sql = nullptr;
    if (!create && known) {
        id = *known;
        sql = TakeIdle(file, id);
    } else if (!create && IdentityOf(file, &id)) {
        sql = TakeIdle(file, id);
    }
    if (!sql) {
        int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW;
        if (create) flags |= SQLITE_OPEN_CREATE;
        if (sqlite3_open_v2(file.c_str(), &sql, flags, nullptr) != SQLITE_OK) {
            if (sql) sqlite3_close_v2(sql);
            return create ? ERR_FILE_IO : ERR_NOT_FOUND;
        }
        sqlite3_busy_timeout(sql, 10000);
        sqlite3_extended_result_codes(sql, 1);
        if (!create) {
            // A file that is not one of ours is no database.
            bool ours;
            {
                Stmt check(sql, "SELECT count(*) FROM info");
                ours = check.ok() && check.step() == SQLITE_ROW && check.col(0) == 1;
            }
            if (!ours) {
                CloseSql(sql);
                return ERR_NOT_FOUND;
            }
        }
        // The synchronous level as vadav.ini has it now; a connection kept
        // for reuse keeps its own (a restart applies a change to all).
        if (!Exec(sql, "PRAGMA journal_mode=WAL;") || !Exec(sql, SynchronousPragma()) ||
            !Exec(sql, kMappedSize)) {
            CloseSql(sql);
            return ERR_FILE_IO;
        }
        CheckpointInBackground(sql);
        IdentityOf(file, &id);
    }
    *ret = sql;
    if (identity) *identity = id;
    return NOERROR;
}

void ReleaseConnection(const std::string& file, const FileIdentity& identity, sqlite3* sql) {
    if (!sql) return;
    // Only a connection at rest goes back: no transaction open, no statement
    // left running (either would hold a snapshot of old data).
    bool running = false;
    for (sqlite3_stmt* s = sqlite3_next_stmt(sql, nullptr); s; s = sqlite3_next_stmt(sql, s))
        running = running || sqlite3_stmt_busy(s);
    if (!sqlite3_get_autocommit(sql) || running || identity.inode == 0) {
        CloseConnection(file, identity, sql);
        return;
    }
    static const bool closedAtExit = atexit(CloseIdleAtExit) == 0;
    (void)closedAtExit;
    // An idle connection holds no memory for the file: a large write fills
    // its page cache (2 MB) and touches pages of its mapping, and kept for
    // reuse it would hold both as long as the pool keeps it. The mapping is
    // made again by the next read.
    sqlite3_db_release_memory(sql);
    if (!Exec(sql, "PRAGMA mmap_size=0;") || !Exec(sql, kMappedSize)) {
        CloseConnection(file, identity, sql);
        return;
    }
    std::vector<IdleConnection> expired;
    {
        Pool& pool = ThePool();
        std::lock_guard<std::mutex> lock(pool.lock);
        pool.idle.push_back({file, identity, sql, Clock::now()});
        expired = TakeExpired(kIdleLifetime);
    }
    CloseAll(expired);
}

sqlite3_stmt* TakeStatement(sqlite3* sql, const char* text) {
    {
        Pool& pool = ThePool();
        std::lock_guard<std::mutex> lock(pool.statementLock);
        auto conn = pool.statements.find(sql);
        if (conn != pool.statements.end()) {
            auto it = conn->second.find(text);
            if (it != conn->second.end() && !it->second.empty()) {
                sqlite3_stmt* stmt = it->second.back();
                it->second.pop_back();
                return stmt;
            }
        }
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(sql, text, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return nullptr;
    }
    return stmt;
}

void GiveBackStatement(sqlite3_stmt* stmt) {
    if (!stmt) return;
    // Reset first: a stepped statement holds its read snapshot until then.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    {
        Pool& pool = ThePool();
        std::lock_guard<std::mutex> lock(pool.statementLock);
        auto& texts = pool.statements[sqlite3_db_handle(stmt)];
        const char* text = sqlite3_sql(stmt);
        auto it = texts.find(text);
        if (it == texts.end() && texts.size() < kTextsPerConnection) it = texts.emplace(text, 0).first;
        if (it != texts.end() && it->second.size() < kStatementsPerText) {
            it->second.push_back(stmt);
            return;
        }
    }
    sqlite3_finalize(stmt);
}

void DropIdleConnections(const std::string& file) {
    // A checkpoint of the file is waited for, and the watch goes first: it
    // never checkpoints, so the last connection to close must be a pool one,
    // which folds the log into the file and removes it. A log left behind
    // would be replayed onto a file made later under the same path. A new
    // watch also starts a new counter, so nothing kept for the old file is
    // taken for the new one.
    ForgetCheckpoints(file);
    {
        Watches& watches = TheWatches();
        std::lock_guard<std::mutex> lock(watches.lock);
        auto it = watches.byFile.find(file);
        if (it != watches.byFile.end()) {
            it->second.Close();
            watches.byFile.erase(it);
        }
    }
    ForgetKeptNotes(file);
    std::vector<IdleConnection> dropped;
    {
        std::lock_guard<std::mutex> lock(ThePool().lock);
        dropped = TakeExpired(kIdleLifetime, file);
    }
    CloseAll(dropped);
}

}  // namespace vadav::store

using namespace vadav::store;

extern "C" {

void VadavDbCloseIdle(DWORD idleSeconds) {
    std::vector<std::pair<std::string, FileIdentity>> watched;
    if (idleSeconds == 0) {
        // The checkpointer and the watches first, as in DropIdleConnections:
        // the pool's connections then close last and leave no log behind.
        StopCheckpointer();
        Watches& watches = TheWatches();
        std::lock_guard<std::mutex> lock(watches.lock);
        for (auto& [file, watch] : watches.byFile) {
            if (watch.sql) {
                try {
                    watched.push_back({file, watch.identity});
                } catch (const std::bad_alloc&) {  // that log stays to the next open
                }
            }
            watch.Close();
        }
        watches.byFile.clear();
    }
    std::vector<IdleConnection> expired;
    {
        std::lock_guard<std::mutex> lock(ThePool().lock);
        expired = TakeExpired(std::chrono::seconds(idleSeconds));
    }
    CloseAll(expired);
    for (const auto& [file, identity] : watched) FoldLeftLog(file, identity);
}

STATUS VadavDbChangeCounter(const char* path, DWORD* retCounter) {
    if (!path || !retCounter) return ERR_BAD_PARAM;
    *retCounter = 0;
    std::string rel, full;
    bool isDir = false;
    PathFacts facts;
    STATUS st = ResolvePath(path, &rel, &full, &isDir, &facts);
    if (st) return st;
    if (isDir) return ERR_NOT_FOUND;
    FileIdentity id = facts.identity;
    if (facts.known ? !facts.found : !IdentityOf(full, &id)) return ERR_NOT_FOUND;
    return CommitCounter(full, id, retCounter);
}

}  // extern "C"

namespace vadav::store {

STATUS CommitCounter(const std::string& full, const FileIdentity& id, DWORD* retCounter) {
    *retCounter = 0;
    Watches& watches = TheWatches();
    std::lock_guard<std::mutex> lock(watches.lock);
    ChangeWatch& watch = watches.byFile[full];
    if (watch.sql && watch.identity == id) {
        WalIndexHeader now;
        if (watch.ReadHeader(&now)) {
            if (now != watch.header) {
                watch.header = now;
                watch.counter = ++watches.lastCounter;
            }
            *retCounter = watch.counter;
            return NOERROR;
        }
    } else {
        // A new or replaced file counts as a change.
        watch.Close();
        watch.version = -1;
        watch.counter = ++watches.lastCounter;
        if (sqlite3_open_v2(full.c_str(), &watch.sql, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW,
                            nullptr) != SQLITE_OK) {
            sqlite3_close_v2(watch.sql);
            watch.sql = nullptr;
            return ERR_NOT_FOUND;
        }
        sqlite3_busy_timeout(watch.sql, 10000);
        // It only reads: its close must never checkpoint or remove the log.
        sqlite3_db_config(watch.sql, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        watch.identity = id;
    }
    // data_version moves when another connection, here or in another
    // process, has committed to the file since this one last asked. Asked
    // once, it also opens the WAL index, read from then on.
    Stmt s(watch.sql, "PRAGMA data_version");
    if (s.step() != SQLITE_ROW) return ERR_FILE_IO;
    sqlite3_int64 version = s.col(0);
    if (version != watch.version) {
        if (watch.version != -1) watch.counter = ++watches.lastCounter;
        watch.version = version;
    }
    if (!watch.mapped) {
        watch.Map();
        watch.ReadHeader(&watch.header);
    }
    *retCounter = watch.counter;
    return NOERROR;
}

}  // namespace vadav::store
