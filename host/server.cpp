// tolvo-host: the HTTP server (a front door that frames the requests, and
// libmicrohttpd daemons run by its threads) that loads the filter library and
// runs every request through the DSAPI driver, holding up against slow,
// ambiguous and abusive clients.
// tolvo-host [--data DIR] [--port N] [--bind ADDR] [--filter PATH] ...
#include "host_driver.h"
#include "host_front.h"
#include "host_memory.h"
#include "host_setup.h"
#include "host_text.h"
#include "host_watch.h"

#include <vadav/database.h>
#include <vadav/env.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <signal.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace tolvo::host;
using Phase = ConnectionWatch::Phase;

namespace {

// What the orderly stop after the wait for running requests may take.
constexpr int kShutdownOrderlySeconds = 3;

// What the allocator's arenas may hold free after a request.
constexpr size_t kKeptFree = size_t(8) << 20;


// How far an engine thread's arena is made writable at start, untouched: the
// allocator's largest step (its own mappings' threshold may not go past 32 MB).
constexpr size_t kArenaReach = size_t(31) << 20;

// The allocator's heaps of a thread's arena: each a mapping of this size,
// aligned to it. An import of a 4 MB page reaches into the second.
constexpr size_t kHeapSpan = size_t(64) << 20;
constexpr size_t kReachHeaps = 3;
// What each heap after the first keeps for good: more than a full heap has
// left at its top (the thread's start leaves tens of KB of blocks before
// the first reach), so that it comes from the new heap; less than a huge
// page, so that the allocator's word after it, written before the heap is
// marked for huge pages, lies within the heap's first one (a page written
// there makes the system fault that huge page 4 KB at a time).
constexpr size_t kHeapKept = (size_t(2) << 20) - 4096;
// What of the reach is written once at start and given back.
constexpr size_t kStartTouch = size_t(96) << 20;

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Whether the calling thread's arena is its own (not the main one, which
// shares the program's data segment); set by HugePagesForThreadArena.
thread_local bool arena_is_own = false;

// The process's resident bytes, 0 when unknown. Read without the C
// library's buffered files, which allocate.
size_t ResidentBytes() {
    const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[128];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return 0;
    text[n] = 0;
    unsigned long size = 0, resident = 0;
    if (sscanf(text, "%lu %lu", &size, &resident) != 2) return 0;
    return size_t(resident) * size_t(sysconf(_SC_PAGESIZE));
}

// The size the host settles at between requests (see TrimMark).
TrimMark trim_mark(kKeptFree);

// The heaps of the arena WarmThreadArena grew; set before requests start,
// read only after.
uintptr_t reach_heaps[kReachHeaps] = {};
size_t reach_heap_count = 0;
#endif

// Marks the heaps added at start for huge pages for the time of a large
// request, and unmarks them after: a marked part left with a few live pages
// in a 2 MB span is filled to a whole huge page by the kernel's background
// collapse, so that an idle host marked for good grew by tens of MB a
// minute.
void HugePagesForReach(bool large) {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    for (size_t i = 0; i < reach_heap_count; ++i)
        madvise(reinterpret_cast<void*>(reach_heaps[i]), kHeapSpan, large ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
#else
    (void)large;
#endif
}

// After a request the allocator may keep what the engine freed (an import's
// tree and records, a long page's portions) in its arenas: once the process
// holds a few MB more than it settled at after the last request that ran
// alone (TrimMark), the free memory goes back to the system, so that a
// long-running server does not stay at the size of its largest request.
// The allocator's own count of free memory is no guide: the reaches grown at
// start (WarmThreadArena) count as free without being resident. Asking costs
// a read of the process's status, and giving back a walk of the arenas'
// bins, small beside a request that reaches the engine. alone: no other
// request runs or waits for the engine.
// Under a sanitizer the allocator is the sanitizer's: the C library's arenas
// are not in use, and walking them from several threads at once crashes.
void GiveBackFreeMemory(bool alone) {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    const size_t now = ResidentBytes();
    if (!now || !trim_mark.ShouldTrim(now)) return;
    malloc_trim(0);
    trim_mark.Trimmed(ResidentBytes(), alone);
#else
    (void)alone;
#endif
}

// Lets the calling thread's allocator arena be backed by huge pages where it
// can. A thread's arena is one reserved mapping whose used part grows in
// place; the host gives its free pages back after large requests, and the
// next one faults them in again, a fault a page (see WarmThreadArena). Where
// the used part spans whole huge pages, one fault brings 2 MB. Only a hint:
// without transparent huge pages nothing changes, and a trim still gives the
// memory back.
void HugePagesForThreadArena() {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    void* probe = malloc(64);
    if (!probe) return;
    const uintptr_t at = reinterpret_cast<uintptr_t>(probe);
    free(probe);
    FILE* maps = fopen("/proc/self/maps", "re");
    if (!maps) return;
    // The mapping holding the probe, and the reserved one right after it.
    uintptr_t start = 0, end = 0;
    bool main_heap = false;
    char line[512];
    while (fgets(line, sizeof line, maps)) {
        unsigned long low = 0, high = 0;
        char perms[5] = {};
        if (sscanf(line, "%lx-%lx %4s", &low, &high, perms) != 3) continue;
        if (!end) {
            if (at >= low && at < high) {
                start = low;
                end = high;
                main_heap = strstr(line, "[heap]") != nullptr;
            }
        } else {
            if (low == end && perms[0] == '-' && perms[1] == '-') end = high;
            break;
        }
    }
    fclose(maps);
    // The main arena shares the program's data segment: left alone.
    arena_is_own = end && !main_heap;
    if (arena_is_own) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#endif
}

// Lets the whole huge pages within a large buffer (a mapping of its own, see
// kOwnMappingFrom) be faulted in 2 MB at a time: a body of a few MB is
// otherwise a fault every 4 KB. The mapping starts on the buffer's first
// page. The allocator has written its header already, and a huge page
// already holding a page is faulted in 4 KB at a time: that one is made a
// huge page at once (MADV_COLLAPSE, copying the header). Only hints.
void HugePagesFor(const void* buffer, size_t size) {
    if (size < kOwnMappingFrom) return;
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t start = reinterpret_cast<uintptr_t>(buffer) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(buffer) + size + page - 1) & ~(page - 1);
    madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    constexpr int kCollapse = 25;  // MADV_COLLAPSE (Linux 6.1), which the C library may not name; refused before
    if (start % kHugePage == 0 && end - start >= kHugePage) madvise(reinterpret_cast<void*>(start), kHugePage, kCollapse);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// What the allocator puts between two blocks of its arena (a block's size
// word and alignment); allowing for more leaves a little unused.
constexpr size_t kBlockOverhead = 32;
// A block larger than any free one at start: it comes from the arena's top.
constexpr size_t kProbe = size_t(64) << 10;
#endif

// Grows the calling thread's allocator arena by what an import of a page of
// a few hundred KB takes, and leaves it free: the pages are the thread's from
// then on, so that its first import does not pay a fault for each (tens of
// microseconds each on some virtual machines) where later ones reuse them.
// Stays below kKeptFree, so that nothing gives it straight back.
void WarmThreadArena() {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // First the arena is grown far, over several of the allocator's heaps,
    // touching a page of each block: the allocator makes a heap writable a
    // few pages at a time as it grows, and a fault in a part that ends short
    // of a whole huge page takes a small page, so that a first large import
    // faulted its memory in 4 KB at a time, and a heap it started after the
    // first was not marked for huge pages at all. Each heap is marked, and
    // keeps a small block for good: a heap that empties whole is unmapped,
    // and the next import would start it anew. Freed, the rest goes back at
    // once but stays writable, so the pages touched below and by later
    // requests come 2 MB a fault. The first kStartTouch is written before it
    // is given back: on some virtual machines memory a process writes for
    // the first time costs many times what memory it gave back a moment ago
    // costs, and the first import then takes pages the process has had.
    // After that the heaps take huge pages only while a large request runs
    // (HugePagesForReach). Requests have not started: nothing else allocates
    // a block this large.
    if (!arena_is_own) return;
    mallopt(M_MMAP_THRESHOLD, int(kArenaReach + (size_t(1) << 20)));
    std::vector<void*> reach;
    std::vector<uintptr_t> heaps;
    reach.reserve(3 * kReachHeaps);
    heaps.reserve(kReachHeaps + 1);
    // Notes the heap of a block; true when it is one not seen before.
    const auto heap_of = [&heaps](void* block) {
        const uintptr_t heap = reinterpret_cast<uintptr_t>(block) & ~(kHeapSpan - 1);
        if (std::find(heaps.begin(), heaps.end(), heap) != heaps.end()) return false;
        heaps.push_back(heap);
        madvise(reinterpret_cast<void*>(heap), kHeapSpan, MADV_HUGEPAGE);
        return true;
    };
    size_t touch = kStartTouch;
    const auto grow = [&reach, &heap_of, &touch](size_t size) {
        void* block = malloc(size);
        if (!block) return false;
        static_cast<volatile char*>(block)[0] = 0;  // kept: a store the compiler may not drop
        reach.push_back(block);
        heap_of(block);
        const size_t part = std::min(touch, size);
        for (size_t at = 0; at < part; at += 4096) static_cast<volatile char*>(block)[at] = 0;
        touch -= part;
        return true;
    };
    // The first heap's first huge page holds the thread's early blocks,
    // faulted in 4 KB at a time before the heap was marked: the rest of it
    // is held for good, untouched, so that no request's blocks land there
    // (a 4 MB import faulted 2 MB there a page at a time).
    size_t held = 0;
    if (void* probe = malloc(kProbe)) {
        const uintptr_t at = reinterpret_cast<uintptr_t>(probe);
        const uintptr_t until = (at + kHugePage - 1) & ~(kHugePage - 1);
        held = kProbe;
        if (until - at >= 2 * kProbe) {
            void* rest = malloc(until - at - kProbe - 2 * kBlockOverhead);
            const uintptr_t rest_at = reinterpret_cast<uintptr_t>(rest);
            if (rest_at > at && rest_at <= at + kProbe + kBlockOverhead)
                held = until - at;
            else
                free(rest);
        }
    }
    // The first heap: two reaches fill it but for less than kHeapKept.
    bool grown = grow(kArenaReach) && grow(kArenaReach - held);
    while (grown && heaps.size() < kReachHeaps) {
        // Larger than what any full heap has left: the start of a new one.
        void* kept = malloc(kHeapKept);
        if (!kept) break;
        static_cast<volatile char*>(kept)[0] = 0;
        if (!heap_of(kept)) {
            reach.push_back(kept);  // not where it was meant to go: given back below
            break;
        }
        grown = grow(kArenaReach) && grow(kHeapSpan - kArenaReach - kHeapKept - (size_t(1) << 20));
    }
    for (auto it = reach.rbegin(); it != reach.rend(); ++it) free(*it);
    mallopt(M_MMAP_THRESHOLD, int(kOwnMappingFrom));
    malloc_trim(0);
    constexpr size_t kBlock = size_t(64) << 10;
    constexpr size_t kBlocks = kKeptFree / 4 * 3 / kBlock;
    std::vector<void*> blocks;
    blocks.reserve(kBlocks);
    for (size_t i = 0; i < kBlocks; ++i) {
        void* block = malloc(kBlock);
        if (!block) break;
        // A store per page, which the compiler may not drop for the free after.
        for (size_t at = 0; at < kBlock; at += 4096) static_cast<volatile char*>(block)[at] = 0;
        blocks.push_back(block);
    }
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) free(*it);
    for (size_t i = 0; i < heaps.size() && reach_heap_count < kReachHeaps; ++i) reach_heaps[reach_heap_count++] = heaps[i];
    HugePagesForReach(false);
    trim_mark.Start(ResidentBytes());
#endif
}

// The threads that run requests which may need the filter's engine (the
// busy flag, a rendering): the front thread that took such a request goes on
// serving its other connections meanwhile (a static file, above all, does not
// wait behind a long rendering), and resumes the request's connection when
// its answer is ready. The thread that went idle last takes the next job:
// each thread keeps an allocator arena and the engine's spare blocks, so
// requests one after another stay on one thread's memory instead of going
// round all of them and leaving each at the size of the largest it ran.
class EngineWorkers {
public:
    // quiet: whether the rest of the host holds no request's memory (bodies
    // being read count, and a trim made then would take them for the size the
    // host settles at).
    EngineWorkers(unsigned count, std::function<bool()> quiet) : count_(count), quiet_(std::move(quiet)) {
        idle_.reserve(count);  // so that going idle never allocates
        for (unsigned i = 0; i < count; ++i)
            threads_.emplace_back([this] {
                HugePagesForThreadArena();
                Work();
            });
        // The thread that runs this goes idle last and so takes the first
        // request: the requests start once every thread is idle.
        if (!count) return;
        Post(WarmThreadArena);
        std::unique_lock<std::mutex> lock(mutex_);
        settled_.wait(lock, [this, count] { return jobs_.empty() && idle_.size() == count; });
    }
    ~EngineWorkers() { Stop(); }
    EngineWorkers(const EngineWorkers&) = delete;
    EngineWorkers& operator=(const EngineWorkers&) = delete;

    // False when the job could not be queued (no memory).
    bool Post(std::function<void()> job) noexcept {
        try {
            std::lock_guard<std::mutex> lock(mutex_);
            jobs_.push_back(std::move(job));
            WakeOne();
        } catch (...) {
            return false;
        }
        return true;
    }
    // Runs what is queued, then ends the threads.
    void Stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            while (!idle_.empty()) WakeOne();
        }
        for (std::thread& t : threads_)
            if (t.joinable()) t.join();
    }

private:
    struct Idle {
        std::condition_variable wake;
        bool woken = false;
    };

    // With mutex_ held: the thread that waited least.
    void WakeOne() {
        if (idle_.empty()) return;
        Idle* last = idle_.back();
        idle_.pop_back();
        last->woken = true;
        last->wake.notify_one();
    }

    void Work() {
        Idle self;
        for (;;) {
            std::function<void()> job;
            bool alone = false;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                while (jobs_.empty() && !stopping_) {
                    self.woken = false;
                    idle_.push_back(&self);
                    settled_.notify_all();
                    self.wake.wait(lock, [&self] { return self.woken; });
                }
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                alone = jobs_.empty() && idle_.size() + 1 == count_;
            }
            alone = alone && quiet_();
            GiveBackFreeMemory(alone);
        }
    }

    const size_t count_;
    const std::function<bool()> quiet_;
    std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;
    std::vector<Idle*> idle_;  // most recently idle last
    bool stopping_ = false;
    std::condition_variable settled_;  // a thread went idle
    std::vector<std::thread> threads_;
};

struct Server {
    HostSettings settings;
    std::unique_ptr<FilterLibrary> filter;
    std::unique_ptr<Driver> driver;
    std::unique_ptr<ConnectionWatch> watch;
    std::unique_ptr<FrontDoor> front;
    std::unique_ptr<EngineWorkers> workers;
    std::vector<struct MHD_Daemon*> daemons;  // daemon i is run by the front's thread i
    std::atomic<bool> stopping{false};
    std::atomic<size_t> inFilter{0};  // requests the filter is running now
    std::atomic<size_t> bodyBytes{0};  // request body bytes buffered over all connections

    // Takes n more bytes of the body budget; false (nothing taken) past it.
    bool Reserve(size_t n) {
        size_t now = bodyBytes.load();
        do {
            if (n > settings.maxBodyMemory || now > settings.maxBodyMemory - n) return false;
        } while (!bodyBytes.compare_exchange_weak(now, now + n));
        return true;
    }
};

// A connection as the library holds it: its watch record, its link to the
// front door and how many requests it has begun.
struct Peer {
    ConnectionWatch::Connection* watched = nullptr;
    std::shared_ptr<FrontLink> link;
    unsigned requests = 0;

    // What the front refused in place of the current request, or null.
    const Refusal* Refused() const {
        return link && requests && link->refuseAt.load(std::memory_order_acquire) == requests ? &link->refusal
                                                                                                : nullptr;
    }
};

// One request on a connection, from the first line to the completed callback.
struct Exchange {
    HttpRequest request;
    Peer* peer = nullptr;
    ConnectionWatch::Connection* watched = nullptr;
    bool started = false;
    bool refused = false;   // answered from the head; the body is not read
    int discarding = 0;     // a chunked body past the size limit (413) or the budget (503): read on, keep nothing
    size_t reserved = 0;    // of the server's body budget
    std::string user;       // whose credentials were accepted before the body, for the access log
    bool posted = false;    // handed to the engine's threads, its connection suspended
    bool answered = false;  // their answer is in `answer`
    HttpResponse answer;
    std::chrono::steady_clock::time_point begun = std::chrono::steady_clock::now();

    // The body's memory goes back to the system and its share to the budget.
    void ReleaseBody(Server* server) {
        std::string().swap(request.body);
        server->bodyBytes -= reserved;
        reserved = 0;
    }
};

void Usage() {
    fprintf(stderr,
            "usage: tolvo-host [--data DIR] [--port N] [--bind ADDRESS] [--filter PATH]\n"
            "                  [--samples DIR] [--threads N] [--max-body BYTES] [--debug]\n"
            "  --data     data directory (default $VADAV_DATA, else ./data)\n"
            "  --port     TCP port (default 8080; 0 picks a free one)\n"
            "  --bind     IPv4 address to listen on (default 127.0.0.1)\n"
            "  --filter   filter library (default vadav.ini TolvoHostFilter, else the built one)\n");
}

std::string Printable(const std::string& text) {
    std::string out = text.substr(0, 500);
    for (char& c : out)
        if ((unsigned char)c < 0x20 || c == 0x7F || c == '"') c = '?';
    return out;
}

// The library's notices about TCP options on a connection: every one of
// them is a socket pair from the front door, where those options never
// apply, so they would fill the log with nothing to act on.
bool SocketPairNotice(const char* line) {
    static const char* const kNotices[] = {"Setting TCP_NODELAY option", "Setting TCP_CORK option",
                                           "Failed to push the data from buffers"};
    for (const char* notice : kNotices)
        if (strncmp(line, notice, strlen(notice)) == 0) return true;
    return false;
}

void LogFromMhd(void*, const char* format, va_list args) {
    char line[512];
    vsnprintf(line, sizeof line, format, args);
    if (SocketPairNotice(line)) return;
    size_t n = strlen(line);
    while (n && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
    AddInLogMessageText("HTTP: %s", 0, line);
}

std::string ClientAddress(struct MHD_Connection* connection) {
    const union MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!info || !info->client_addr || info->client_addr->sa_family != AF_INET) return "";
    char text[INET_ADDRSTRLEN] = {};
    auto* in = reinterpret_cast<const sockaddr_in*>(info->client_addr);
    return inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) ? text : "";
}

// A connection opens or closes: its watch record and front link live as long.
void NotifyConnection(void* cls, struct MHD_Connection* connection, void** socketContext,
                      enum MHD_ConnectionNotificationCode code) {
    auto* server = static_cast<Server*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        const union MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        auto* peer = new (std::nothrow) Peer;
        if (peer && info) {
            peer->watched = server->watch->Open(info->connect_fd, ClientAddress(connection));
            peer->link = server->front->TakeLink(info->connect_fd);
        }
        *socketContext = peer;
    } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
        auto* peer = static_cast<Peer*>(*socketContext);
        if (peer) server->watch->Close(peer->watched);
        delete peer;
        *socketContext = nullptr;
    }
}

// Called with the raw request target before anything else; its result becomes
// the request's context, so the driver sees the URL as the client sent it.
void* BeginRequest(void* cls, const char* uri, struct MHD_Connection* connection) {
    const union MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    auto* peer = info ? static_cast<Peer*>(info->socket_context) : nullptr;
    ConnectionWatch::Connection* watched = peer ? peer->watched : nullptr;
    if (peer) ++peer->requests;
    static_cast<Server*>(cls)->watch->Begin(watched);
    auto* ex = new (std::nothrow) Exchange;
    if (ex) {
        ex->request.url = uri ? uri : "/";
        ex->peer = peer;
        ex->watched = watched;
    }
    return ex;
}

void EndRequest(void* cls, struct MHD_Connection*, void** context, enum MHD_RequestTerminationCode) {
    auto* server = static_cast<Server*>(cls);
    auto* ex = static_cast<Exchange*>(*context);
    if (ex) {
        // The connection waits for its next request from now.
        server->watch->Enter(ex->watched, Phase::Idle);
        ex->ReleaseBody(server);
        delete ex;
    }
    *context = nullptr;
}

enum MHD_Result CollectHeader(void* cls, enum MHD_ValueKind, const char* key, const char* value) {
    auto* headers = static_cast<HeaderList*>(cls);
    headers->emplace_back(key ? key : "", value ? value : "");
    return MHD_YES;
}

// The access log's line of an answer; it waits for one write with the
// others (at most a second, and never behind another log line).
void LogAccess(const HttpRequest& request, const HttpResponse& r, size_t size,
               std::chrono::steady_clock::time_point begun) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun);
    VadavLogBuffered("HTTP: %s %s \"%s %s %s\" %d %zu %lldms",
                        request.remoteAddress.empty() ? "-" : request.remoteAddress.c_str(),
                        Printable(r.user.empty() ? "Anonymous" : LoggedName(r.user)).c_str(), Printable(request.method).c_str(),
                        Printable(MaskSecretQuery(request.url)).c_str(), request.httpVersion.c_str(), r.status, size,
                        (long long)ms.count());
}

// `close`: the connection ends after this answer (its body was not read, or
// the server is stopping).
enum MHD_Result Queue(Server* server, struct MHD_Connection* connection, HttpResponse r, Exchange* ex,
                      bool close = false) {
    // The library takes the body as it is, not a copy: a page may be megabytes.
    const size_t size = r.body.size();
    auto* body = new (std::nothrow) std::string(std::move(r.body));
    if (!body) return MHD_NO;
    struct MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
        size, body->data(),
        [](void* cls) {
            auto* sent = static_cast<std::string*>(cls);
            KeepAnswerBuffer(std::move(*sent));
            delete sent;
        },
        body);
    if (!response) {
        delete body;
        return MHD_NO;
    }
    for (const auto& [name, value] : r.headers)
        if (MHD_add_response_header(response, name.c_str(), value.c_str()) != MHD_YES)
            AddInLogMessageText("HTTP: Header '%s' of the response to %s dropped", 0, Printable(name).c_str(),
                                Printable(MaskSecretQuery(ex->request.url)).c_str());
    if (close || server->stopping.load()) MHD_add_response_header(response, "Connection", "close");
    enum MHD_Result rc = MHD_queue_response(connection, unsigned(r.status), response);
    MHD_destroy_response(response);
    server->watch->Enter(ex->watched, Phase::Send);

    LogAccess(ex->request, r, size, ex->begun);
    return rc;
}

// The bodies buffered have reached their budget: the client is asked to come
// back rather than held, and its body is not read.
enum MHD_Result Busy(Server* server, struct MHD_Connection* connection, Exchange* ex) {
    ex->refused = true;
    AddInLogMessageText("HTTP: Request bodies hold %zu bytes, the most allowed; %s asked to retry", 0,
                        server->bodyBytes.load(),
                        ex->request.remoteAddress.empty() ? "-" : ex->request.remoteAddress.c_str());
    HttpResponse r = HostPage(503, "The server is busy; try again shortly.");
    r.headers.emplace_back("Retry-After", "5");
    r.user = ex->user;
    return Queue(server, connection, std::move(r), ex, true);
}

const char* RefusalMessage(int status) {
    switch (status) {
        case 413:
            return "The request body is too large.";
        case 431:
            return "The request header fields are too large.";
        case 505:
            return "The HTTP version is not supported.";
        default:
            return "The request is malformed.";
    }
}

// The front door refused the request (its head, or its body's framing):
// answered once, and the connection ends.
enum MHD_Result AnswerRefusal(Server* server, struct MHD_Connection* connection, const Refusal& refusal,
                              Exchange* ex) {
    ex->refused = true;
    if (!refusal.method.empty() || !refusal.target.empty()) {  // its request line never came here
        ex->request.method = refusal.method;
        ex->request.url = refusal.target;
    }
    AddInLogMessageText("HTTP: Refused a request from %s: %s", 0,
                        ex->request.remoteAddress.empty() ? "-" : ex->request.remoteAddress.c_str(),
                        Printable(refusal.why).c_str());
    ex->ReleaseBody(server);
    return Queue(server, connection, HostPage(refusal.status, RefusalMessage(refusal.status)), ex, true);
}

// The head is complete: refused here, or the body is read next.
enum MHD_Result StartRequest(Server* server, struct MHD_Connection* connection, const char* method,
                             const char* version, Exchange* ex) {
    ex->started = true;
    server->watch->Enter(ex->watched, Phase::Body);
    ex->request.method = method ? method : "";
    ex->request.httpVersion = version ? version : "HTTP/1.1";
    MHD_get_connection_values(connection, MHD_HEADER_KIND, CollectHeader, &ex->request.headers);
    ex->request.remoteAddress = ClientAddress(connection);

    if (const Refusal* refusal = ex->peer ? ex->peer->Refused() : nullptr)
        return AnswerRefusal(server, connection, *refusal, ex);
    auto refuse = [&](int status, const char* message) {
        ex->refused = true;
        return Queue(server, connection, HostPage(status, message), ex, true);
    };
    const union MHD_ConnectionInfo* size =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
    if ((size && size->header_size > server->settings.maxHeaderBytes) ||
        ex->request.headers.size() > server->settings.maxHeaderCount)
        return refuse(431, "The request header fields are too large.");
    if (auto why = AmbiguousRequest(ex->request)) {
        AddInLogMessageText("HTTP: Refused a request from %s: %s", 0,
                            ex->request.remoteAddress.empty() ? "-" : ex->request.remoteAddress.c_str(),
                            why->c_str());
        return refuse(400, "The request is malformed.");
    }
    unsigned long long declared = 0;
    if (const std::string* length = ex->request.Header("Content-Length")) {
        declared = strtoull(length->c_str(), nullptr, 10);
        if (declared > server->settings.maxBodyBytes) return refuse(413, "The request body is too large.");
    }
    // With a body on its way, credentials are checked before a byte of it
    // is read: a refused client costs no memory, and its connection ends
    // with the answer. (Without one the run checks them, keeping the
    // connection.)
    if (declared || ex->request.Header("Transfer-Encoding"))
        if (auto answer = server->driver->Admit(ex->request, &ex->user)) {
            ex->refused = true;
            return Queue(server, connection, std::move(*answer), ex, true);
        }
    if (declared) {
        if (!server->Reserve(size_t(declared))) return Busy(server, connection, ex);
        ex->reserved = size_t(declared);
        ex->request.body.reserve(BodyCapacity(ex->reserved));
        HugePagesFor(ex->request.body.data(), ex->request.body.capacity());
    }
    return MHD_YES;
}

HttpResponse RunRequest(Server* server, const HttpRequest& request, FoundStaticFile* found = nullptr) {
    HttpResponse r;
    ++server->inFilter;
    try {
        r = server->driver->Run(request, found);
    } catch (const std::exception& e) {
        AddInLogMessageText("HTTP: Request %s failed: %s", 0, Printable(MaskSecretQuery(request.url)).c_str(), e.what());
        r = HostPage(500, "The server could not complete the request.");
    }
    --server->inFilter;
    return r;
}

enum MHD_Result Handle(void* cls, struct MHD_Connection* connection, const char*, const char* method,
                       const char* version, const char* uploadData, size_t* uploadDataSize, void** context) {
    auto* server = static_cast<Server*>(cls);
    auto* ex = static_cast<Exchange*>(*context);
    if (!ex) return MHD_NO;  // no memory for the request
    if (!ex->started) return StartRequest(server, connection, method, version, ex);
    if (*uploadDataSize) {
        const size_t n = *uploadDataSize;
        *uploadDataSize = 0;
        if (ex->refused || ex->discarding) return MHD_YES;
        // A chunked body takes its share of the budget as it comes. Past
        // the limit or the budget nothing more is kept; the answer can only
        // go once the body has ended, so the connection's idle time is cut
        // to the head's for a client that never ends it.
        const size_t more = ex->request.body.size() + n > ex->reserved ? ex->request.body.size() + n - ex->reserved : 0;
        const bool tooLarge = n > server->settings.maxBodyBytes - ex->request.body.size();
        if (tooLarge || (more && !server->Reserve(more))) {
            ex->discarding = tooLarge ? 413 : 503;
            ex->ReleaseBody(server);
            MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT,
                                      server->settings.headTimeoutSeconds);
            return MHD_YES;
        }
        ex->reserved += more;
        ex->request.body.append(uploadData, n);
        return MHD_YES;
    }
    if (ex->answered) {  // back from the engine's threads
        ex->ReleaseBody(server);
        return Queue(server, connection, std::move(ex->answer), ex);
    }
    if (ex->refused || ex->posted) return MHD_YES;  // answered already, or on its way
    if (const Refusal* refusal = ex->peer ? ex->peer->Refused() : nullptr)
        return AnswerRefusal(server, connection, *refusal, ex);
    if (ex->discarding == 413) return Queue(server, connection, HostPage(413, "The request body is too large."), ex);
    if (ex->discarding) return Busy(server, connection, ex);
    server->watch->Enter(ex->watched, Phase::Busy);
    // A request for a static file is answered here at once; any other may
    // wait for the filter's busy flag and run its engine.
    std::optional<FoundStaticFile> found;
    if (server->workers && !(found = server->driver->FindStaticFile(ex->request.url))) {
        const union MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_DAEMON);
        const auto at = info ? std::find(server->daemons.begin(), server->daemons.end(), info->daemon)
                             : server->daemons.end();
        const unsigned loop = unsigned(at - server->daemons.begin());
        ex->posted = true;
        MHD_suspend_connection(connection);
        bool handed = false;
        try {
            handed = server->workers->Post([server, ex, connection, loop] {
                const bool large = ex->request.body.size() >= kOwnMappingFrom;
                if (large) HugePagesForReach(true);
                ex->answer = RunRequest(server, ex->request);
                if (large) HugePagesForReach(false);
                // The body is done with: its memory goes before the thread
                // gives free memory back.
                ex->ReleaseBody(server);
                ex->answered = true;
                // The handler is called again on the front's thread, which is
                // woken to run its daemon.
                MHD_resume_connection(connection);
                server->front->WakeLoop(loop);
            });
        } catch (...) {
        }
        if (!handed) {
            // No room to hand it over: run here after all.
            ex->posted = false;
            MHD_resume_connection(connection);
            HttpResponse r = RunRequest(server, ex->request);
            ex->ReleaseBody(server);
            return Queue(server, connection, std::move(r), ex);
        }
        return MHD_YES;
    }
    HttpResponse r = RunRequest(server, ex->request, found ? &*found : nullptr);
    ex->ReleaseBody(server);
    return Queue(server, connection, std::move(r), ex);
}

// The Date header's value, made once a second on each thread.
const std::string& HttpDate() {
    thread_local time_t made = 0;
    thread_local std::string text;
    const time_t now = time(nullptr);
    if (now != made || text.empty()) {
        struct tm tm {};
        char buffer[64];
        gmtime_r(&now, &tm);
        strftime(buffer, sizeof buffer, "%a, %d %b %Y %H:%M:%S GMT", &tm);
        text = buffer;
        made = now;
    }
    return text;
}

// Whether a Connection header of the request holds the token (any case).
bool HasConnectionToken(const HttpRequest& request, std::string_view token) {
    for (const auto& [name, value] : request.headers) {
        if (strcasecmp(name.c_str(), "Connection") != 0) continue;
        for (size_t at = 0; at <= value.size();) {
            size_t comma = value.find(',', at);
            if (comma == std::string::npos) comma = value.size();
            const std::string_view part = Trim(std::string_view(value).substr(at, comma - at));
            if (part.size() == token.size() && strncasecmp(part.data(), token.data(), token.size()) == 0) return true;
            at = comma + 1;
        }
    }
    return false;
}

// A request the front answers itself, the library never seeing it: a file
// of the html folder asked for by GET or HEAD without a body (the filter
// still sees it first, as every request). Its answer is the one the library
// would give, byte for byte but the date: status line, Date, Connection when
// it ends or keeps an HTTP/1.0 connection, the headers, Content-Length.
FrontDoor::Here AnswerStatic(Server* server, HttpRequest& request, std::string* wire) {
    using Here = FrontDoor::Here;
    const auto begun = std::chrono::steady_clock::now();
    if ((request.method != "GET" && request.method != "HEAD") || request.Header("Expect")) return Here::No;
    std::optional<FoundStaticFile> found = server->driver->FindStaticFile(request.url);
    if (!found) return Here::No;
    const bool old = request.httpVersion == "HTTP/1.0";
    const bool keepOld = old && HasConnectionToken(request, "keep-alive");
    const bool close = server->stopping.load() || HasConnectionToken(request, "close") || (old && !keepOld);
    HttpResponse r = RunRequest(server, request, &*found);
    const char* reason = MHD_get_reason_phrase_for(unsigned(r.status));
    wire->append("HTTP/1.1 ").append(std::to_string(r.status)).append(" ").append(*reason ? reason : "Unknown");
    wire->append("\r\nDate: ").append(HttpDate()).append("\r\n");
    if (close)
        wire->append("Connection: close\r\n");
    else if (keepOld)
        wire->append("Connection: Keep-Alive\r\n");
    for (const auto& [name, value] : r.headers) {
        const bool sound = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return IsTokenChar(c); }) &&
                           std::all_of(value.begin(), value.end(), [](char c) { return IsFieldValueChar(c); });
        if (!sound) {
            AddInLogMessageText("HTTP: Header '%s' of the response to %s dropped", 0, Printable(name).c_str(),
                                Printable(MaskSecretQuery(request.url)).c_str());
            continue;
        }
        wire->append(name).append(": ").append(value).append("\r\n");
    }
    if (r.status != 204 && r.status != 304) wire->append("Content-Length: ").append(std::to_string(r.body.size())).append("\r\n");
    wire->append("\r\n");
    if (request.method != "HEAD" && r.status != 204 && r.status != 304) wire->append(r.body);
    LogAccess(request, r, r.body.size(), begun);
    return close ? Here::Close : Here::KeepOpen;
}

bool ParseNumber(const char* text, unsigned long long max, unsigned long long* out) {
    char* end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(text, &end, 10);
    if (!*text || *end || errno || v > max) return false;
    *out = v;
    return true;
}

// Each connection takes four descriptors (the client's, the two ends of its
// pair and the watch's).
void RaiseDescriptorLimit(unsigned connections) {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    rlim_t want = rlim_t(connections) * 4 + 64;
    if (limit.rlim_cur >= want) return;
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? want : std::min(want, limit.rlim_max);
    setrlimit(RLIMIT_NOFILE, &limit);
}

// What a connection's memory must hold for the largest head allowed: its
// bytes, the library's record of each header line (about 48 bytes) and the
// answer's head. Not more: the library clears all of it for every request.
size_t ConnectionMemory(const HostSettings& s) {
    return s.maxHeaderBytes + s.maxHeaderCount * 64 + (16u << 10);
}

// Stops accepting at once, lets running requests and the heads on their way
// (for the grace) end, then closes everything. A request still inside the
// filter at the deadline cannot be stopped (it holds its thread, which the
// orderly stop would wait for), so the process ends without it (status 1);
// and whatever else holds the orderly stop, the process ends soon after.
void Shutdown(Server& server, const std::vector<struct MHD_Daemon*>& daemons, int signalNumber) {
    const HostSettings& s = server.settings;
    server.stopping = true;
    server.front->StopAccepting();  // new connections are refused from now
    server.watch->Stop(std::chrono::seconds(s.shutdownGraceSeconds));
    AddInLogMessageText("HTTP: %s received; not accepting connections, finishing running requests", 0,
                        strsignal(signalNumber));
    auto now = std::chrono::steady_clock::now();
    auto graceEnd = now + std::chrono::seconds(s.shutdownGraceSeconds);
    auto deadline = now + std::chrono::seconds(s.shutdownWaitSeconds);
    std::thread([deadline] {
        std::this_thread::sleep_until(deadline + std::chrono::seconds(kShutdownOrderlySeconds));
        AddInLogMessageText("HTTP: The server did not stop in time; exiting now", 0);
        _exit(1);
    }).detach();
    for (; now < deadline; now = std::chrono::steady_clock::now()) {
        if (server.inFilter == 0 && server.watch->InFlight() == 0 &&
            (now >= graceEnd || server.watch->HeadsOnTheirWay() == 0))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (size_t stuck = server.inFilter) {
        AddInLogMessageText("HTTP: %zu requests still running in the filter after %us; exiting without them", 0,
                            stuck, s.shutdownWaitSeconds);
        _exit(1);
    }
    if (size_t running = server.watch->InFlight())
        AddInLogMessageText("HTTP: %zu requests still running after %us; closing them", 0, running,
                            s.shutdownWaitSeconds);
    // The engine's threads end their requests (their connections resumed);
    // the answers the library wrote last still reach their clients; then the
    // daemons (run by the front's threads) close what is left.
    if (server.workers) server.workers->Stop();
    server.front->Stop(std::chrono::seconds(2));
    for (struct MHD_Daemon* daemon : daemons) MHD_stop_daemon(daemon);
}

void StopDaemons(std::vector<struct MHD_Daemon*>& daemons) {
    for (struct MHD_Daemon* daemon : daemons) MHD_stop_daemon(daemon);
    daemons.clear();
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> opts;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--debug") {
            opts[a];  // present
        } else if (a == "-h" || a == "--help") {
            Usage();
            return 0;
        } else if ((a == "--data" || a == "--port" || a == "--bind" || a == "--filter" || a == "--samples" ||
                    a == "--threads" || a == "--max-body") &&
                   i + 1 < argc) {
            opts[a] = argv[++i];
        } else {
            fprintf(stderr, "tolvo-host: unknown or incomplete option '%s'\n", argv[i]);
            Usage();
            return 2;
        }
    }

    // SIGINT and SIGTERM are taken by sigwait at the end. Blocked before any
    // thread starts (the connection watch, the filter's, the library's), so
    // every thread inherits the mask and none of them can be killed by one.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    Server server;
    HostSettings& s = server.settings;
    s.dataDirectory = ChooseDataDirectory(opts.count("--data") ? opts["--data"] : "");
    if (const std::string why = UseDataDirectory(s.dataDirectory); !why.empty()) {
        fprintf(stderr, "tolvo-host: cannot use the data directory '%s': %s\n", s.dataDirectory.c_str(), why.c_str());
        return 1;
    }
    s.samplesDirectory = opts.count("--samples") ? opts["--samples"] : std::string(TOLVO_SAMPLES_DIR);
    // A first start writes the rich-text samples with the filter to be loaded.
    if (opts.count("--filter")) s.filterPath = opts["--filter"];
    std::string error;
    if (!PrepareDataDirectory(s, std::cout, &error)) {
        fprintf(stderr, "tolvo-host: first start failed: %s\n", error.c_str());
        return 1;
    }
    s.ApplyEnvironment();
    unsigned long long n = 0;
    if (opts.count("--port")) {
        if (!ParseNumber(opts["--port"].c_str(), 65535, &n))
            return fprintf(stderr, "tolvo-host: bad --port\n"), 2;
        s.port = int(n);
    }
    if (opts.count("--threads")) {
        if (!ParseNumber(opts["--threads"].c_str(), 1024, &n) || !n)
            return fprintf(stderr, "tolvo-host: bad --threads\n"), 2;
        s.threads = unsigned(n);
    }
    if (opts.count("--max-body")) {
        if (!ParseNumber(opts["--max-body"].c_str(), 1ull << 32, &n))
            return fprintf(stderr, "tolvo-host: bad --max-body\n"), 2;
        s.maxBodyBytes = size_t(n);
    }
    if (opts.count("--bind")) s.bindAddress = opts["--bind"];
    if (opts.count("--filter")) {
        s.filterPath = opts["--filter"];
        s.filterExplicit = true;
    }
    if (s.filterPath.empty()) s.filterPath = DefaultFilterPath();
    s.debug = opts.count("--debug") > 0;
    if (!s.maxBodyMemory) s.maxBodyMemory = (size_t(s.threads) + 1) * s.maxBodyBytes;
    mallopt(M_MMAP_THRESHOLD, int(kOwnMappingFrom));
    // Free memory at the top of an arena up to what requests may leave (above)
    // stays: the engine threads' pages are reused instead of faulted in again.
    mallopt(M_TRIM_THRESHOLD, int(kKeptFree));

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(s.port));
    if (inet_pton(AF_INET, s.bindAddress.c_str(), &address.sin_addr) != 1) {
        fprintf(stderr, "tolvo-host: bad --bind address '%s'\n", s.bindAddress.c_str());
        return 2;
    }

    server.filter = FilterLibrary::Load(s.filterPath, &error);
    if (!server.filter) {
        if (s.filterExplicit) {
            AddInLogMessageText("HTTP: %s", 0, error.c_str());
            return 1;
        }
        AddInLogMessageText("HTTP: %s; serving without a filter", 0, error.c_str());
    } else {
        AddInLogMessageText("HTTP: Filter '%s' loaded from %s (events 0x%04X)", 0,
                            server.filter->Description().c_str(), s.filterPath.c_str(),
                            unsigned(server.filter->EventMask()));
    }
    DriverOptions options = DriverOptions::FromEnvironment(s.dataDirectory);
    options.debug = s.debug;
    server.driver = std::make_unique<Driver>(server.filter.get(), options);
    server.watch = std::make_unique<ConnectionWatch>(std::chrono::seconds(s.headTimeoutSeconds),
                                                     std::chrono::seconds(s.idleTimeoutSeconds));
    // Idle database connections close after a minute without use; the
    // access log's lines that wait are written.
    server.watch->Start([] {
        VadavDbCloseIdle(60);
        VadavLogFlush();
    });
    RaiseDescriptorLimit(s.maxConnections);

    signal(SIGPIPE, SIG_IGN);

    // The front door accepts and frames; each of its threads also runs a
    // daemon of the library, which takes the connections that thread
    // accepted: a request goes from the client to its answer on one thread.
    std::vector<struct MHD_Daemon*> daemons;
    error.clear();
    FrontDoor::Options frontOptions;
    frontOptions.limits = {s.maxHeaderBytes, s.maxHeaderCount, s.maxBodyBytes};
    frontOptions.maxConnections = s.maxConnections;
    frontOptions.maxConnectionsPerAddress = s.maxConnectionsPerAddress;
    frontOptions.flushTimeout = std::chrono::seconds(s.idleTimeoutSeconds);
    frontOptions.threads = s.threads;
    frontOptions.watch = server.watch.get();
    server.front = std::make_unique<FrontDoor>(frontOptions, [&](unsigned loop, int fd, const sockaddr_in& client) {
        return MHD_add_connection(daemons[loop], fd, reinterpret_cast<const sockaddr*>(&client), sizeof client) ==
               MHD_YES;
    });
    for (unsigned i = 0; i < s.threads; ++i) {
        struct MHD_Daemon* daemon = MHD_start_daemon(
            MHD_USE_EPOLL | MHD_USE_NO_LISTEN_SOCKET | MHD_USE_ERROR_LOG | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr,
            nullptr, Handle, &server, MHD_OPTION_EXTERNAL_LOGGER, LogFromMhd, nullptr, MHD_OPTION_CONNECTION_LIMIT,
            (unsigned)s.maxConnections, MHD_OPTION_CONNECTION_TIMEOUT, (unsigned)s.idleTimeoutSeconds,
            MHD_OPTION_CONNECTION_MEMORY_LIMIT, ConnectionMemory(s), MHD_OPTION_NOTIFY_CONNECTION,
            NotifyConnection, &server, MHD_OPTION_URI_LOG_CALLBACK, BeginRequest, &server,
            MHD_OPTION_NOTIFY_COMPLETED, EndRequest, &server, MHD_OPTION_END);
        if (!daemon) break;
        daemons.push_back(daemon);
    }
    if (daemons.size() != s.threads || !server.front->Listen(address, &error)) {
        AddInLogMessageText("HTTP: Cannot listen on %s:%d%s%s", 0, s.bindAddress.c_str(), s.port,
                            error.empty() ? "" : ": ", error.c_str());
        StopDaemons(daemons);
        server.front.reset();
        server.watch.reset();
        server.driver.reset();
        server.filter.reset();
        return 1;
    }
    for (unsigned i = 0; i < s.threads; ++i) {
        struct MHD_Daemon* daemon = daemons[i];
        const union MHD_DaemonInfo* info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_EPOLL_FD);
        server.front->SetLibrary(i, info ? info->epoll_fd : -1, [daemon]() -> long {
            MHD_run(daemon);
            MHD_UNSIGNED_LONG_LONG ms = 0;
            return MHD_get_timeout(daemon, &ms) == MHD_YES ? long(std::min<MHD_UNSIGNED_LONG_LONG>(ms, 250)) : -1;
        });
    }
    server.daemons = daemons;
    server.front->AnswerHere(
        [&server](HttpRequest& head, std::string* wire) { return AnswerStatic(&server, head, wire); });
    server.workers = std::make_unique<EngineWorkers>(s.threads, [&server] { return server.bodyBytes.load() == 0; });
    server.front->Start();
    int port = server.front->Port();
    AddInLogMessageText("HTTP: Korbane Tolvo host listening on http://%s:%d/", 0, s.bindAddress.c_str(),
                        port);
    printf("Listening on http://%s:%d/\n", s.bindAddress.c_str(), port);
    fflush(stdout);

    int signalNumber = 0;
    while (sigwait(&stopSignals, &signalNumber) != 0) {
    }
    Shutdown(server, daemons, signalNumber);
    server.workers.reset();
    server.front.reset();
    server.watch.reset();
    server.driver.reset();
    if (server.filter) server.filter->Terminate();
    server.filter.reset();
    AddInLogMessageText("HTTP: Server stopped", 0);
    VadavDbCloseIdle(0);
    VadavTerm();
    return 0;
}
