// Checkpoints of the databases' logs away from the writing request: the
// commit of a large note that leaves a log long only notes its file, and the
// checkpointer, a thread of the store, folds the log into the file on a
// connection of its own while the request answers.
#include "store_internal.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <thread>

namespace vadav::store {

namespace {

// SQLite's own mark for its automatic checkpoint, in frames (pages) of the log.
constexpr int kCheckpointFrames = 1000;
// A commit that finds the log this long checkpoints it itself, as SQLite
// would: a writer that outruns the checkpointer cannot grow it without end.
constexpr int kLogBound = 8192;
// A note whose items take this much writes about kCheckpointFrames pages.
constexpr size_t kLargeNoteBytes = size_t{kCheckpointFrames} * 4096;

// Set while the thread commits a large note (LargeCommit).
thread_local bool tLargeCommit = false;

struct DueFile {
    std::string file;
    FileIdentity identity;  // as the commit found it: a file replaced since is left alone
};

// Never destroyed (the thread may outlive static destructors' turn); a child
// of fork() starts from a new one, as the thread is not in the child.
struct Checkpointer {
    std::mutex lock;
    std::condition_variable wake;  // work due, or stop
    std::condition_variable ended;  // a checkpoint ended
    std::vector<DueFile> due;       // each file once, oldest first
    std::string running;            // the file being checkpointed
    sqlite3* runningSql = nullptr;  // its connection, to interrupt at a stop
    bool stopping = false;
    std::thread thread;
};
Checkpointer* gCheckpointer = nullptr;

void ForgetInChild() { gCheckpointer = new Checkpointer; }

Checkpointer& The() {
    static Checkpointer* first = [] {
        gCheckpointer = new Checkpointer;
        pthread_atfork(nullptr, nullptr, ForgetInChild);
        return gCheckpointer;
    }();
    (void)first;
    return *gCheckpointer;
}

// A PASSIVE checkpoint: it copies what no reader still needs and never waits
// for one. With the store's synchronous level, it syncs as the writer's own
// would (the log before copying, the file after).
void Checkpoint(Checkpointer& c, const DueFile& due) {
    sqlite3* sql = nullptr;
    if (sqlite3_open_v2(due.file.c_str(), &sql, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr) !=
        SQLITE_OK) {
        sqlite3_close_v2(sql);
        return;
    }
    FileIdentity now{};
    if (IdentityOf(due.file, &now) && now == due.identity && Exec(sql, SynchronousPragma())) {
        bool go;
        {
            std::lock_guard<std::mutex> hold(c.lock);
            go = !c.stopping;
            if (go) c.runningSql = sql;
        }
        if (go) sqlite3_wal_checkpoint_v2(sql, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        std::lock_guard<std::mutex> hold(c.lock);
        c.runningSql = nullptr;
    }
    CloseConnection(due.file, due.identity, sql);
}

void Run(Checkpointer* c) {
    std::unique_lock<std::mutex> hold(c->lock);
    for (;;) {
        c->wake.wait(hold, [c] { return c->stopping || !c->due.empty(); });
        // What is left goes with the last connection's close.
        if (c->stopping) return;
        DueFile next = std::move(c->due.front());
        c->due.erase(c->due.begin());
        c->running = next.file;
        hold.unlock();
        Checkpoint(*c, next);
        hold.lock();
        c->running.clear();
        c->ended.notify_all();
    }
}

void StopAtExit() { StopCheckpointer(); }

// Notes the file for the checkpointer, starting it when it is not running;
// false when that cannot be done.
bool NoteDue(const char* file) {
    DueFile due{file, {}};
    if (!IdentityOf(due.file, &due.identity)) return false;
    Checkpointer& c = The();
    std::lock_guard<std::mutex> hold(c.lock);
    if (c.stopping) return false;
    if (!c.thread.joinable()) {
        static const bool stoppedAtExit = atexit(StopAtExit) == 0;
        (void)stoppedAtExit;
        c.thread = std::thread(Run, &c);
    }
    auto same = [&](const DueFile& d) { return d.file == due.file; };
    if (std::none_of(c.due.begin(), c.due.end(), same)) c.due.push_back(std::move(due));
    c.wake.notify_one();
    return true;
}

// The connection's log hook, called after each of its commits with the
// frames the log holds.
int LogHook(void*, sqlite3* sql, const char* schema, int frames) {
    if (frames < kCheckpointFrames) return SQLITE_OK;
    bool noted = false;
    if (tLargeCommit && frames < kLogBound) {
        try {
            const char* file = sqlite3_db_filename(sql, schema);
            noted = file && *file && NoteDue(file);
        } catch (...) {  // no thread or no memory: the commit does it
        }
    }
    if (!noted) sqlite3_wal_checkpoint_v2(sql, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return SQLITE_OK;
}

}  // namespace

void CheckpointInBackground(sqlite3* sql) { sqlite3_wal_hook(sql, LogHook, nullptr); }

LargeCommit::LargeCommit(size_t bytes) : previous_(tLargeCommit) { tLargeCommit = bytes >= kLargeNoteBytes; }
LargeCommit::~LargeCommit() { tLargeCommit = previous_; }

void ForgetCheckpoints(const std::string& file) {
    Checkpointer& c = The();
    std::unique_lock<std::mutex> hold(c.lock);
    std::erase_if(c.due, [&](const DueFile& d) { return d.file == file; });
    c.ended.wait(hold, [&] { return c.running != file; });
}

void StopCheckpointer() {
    Checkpointer& c = The();
    std::thread stopped;
    {
        std::lock_guard<std::mutex> hold(c.lock);
        if (!c.thread.joinable()) return;
        c.stopping = true;
        if (c.runningSql) sqlite3_interrupt(c.runningSql);
        c.wake.notify_one();
        stopped = std::move(c.thread);
    }
    stopped.join();
    std::lock_guard<std::mutex> hold(c.lock);
    c.due.clear();
    c.stopping = false;
}

}  // namespace vadav::store
