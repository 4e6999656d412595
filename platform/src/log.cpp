// The server log (<data directory>/log.txt, rotated by size, and standard
// error), the test hook that sees every line, and the add-in idle and
// termination calls.
#include <vadav/env.h>

#include "core_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>

namespace {

constexpr long kDefaultMaxSize = 10L << 20;  // vadav.ini TolvoLogMaxSize
constexpr int kKeptFiles = 3;                // log.1.txt (newest) .. log.3.txt

// The open log file. Lines are appended with one write(2) each on an
// O_APPEND descriptor, so writers share the lock and never wait for each
// other; opening, switching data directory and rotating take it alone.
std::shared_mutex gFileLock;
int gFd = -1;                // guarded by gFileLock
std::string gFileDirectory;  // the data directory gFd belongs to
long gMaxSize = 0;           // 0: never rotate
std::atomic<long long> gSize{0};

// Lines of VadavLogBuffered that wait for one write with the others, and
// the data directory they belong to.
constexpr size_t kPendingMax = 64u << 10;
std::mutex gPendingLock;
std::string gPending;           // guarded by gPendingLock
std::string gPendingDirectory;  // guarded by gPendingLock
std::atomic<bool> gHasPending{false};

std::mutex gHookLock;
VadavLogHook gHook = nullptr;  // guarded by gHookLock
void* gHookContext = nullptr;
std::atomic<bool> gHasHook{false};
std::atomic<bool> gToStderr{true};
std::atomic<bool> gTerminate{false};
// The texts of a loaded library's own statuses (VadavSetStatusTexts).
std::atomic<VadavStatusTextLookup> gStatusTexts{nullptr};

// localtime_r takes the C library's time-zone lock: format once a second.
const char* Timestamp() {
    thread_local time_t cachedSecond = -1;
    thread_local char cached[40];
    time_t now = time(nullptr);
    if (now != cachedSecond) {
        struct tm local {};
        localtime_r(&now, &local);
        strftime(cached, sizeof cached, "%m/%d/%Y %I:%M:%S %p", &local);
        cachedSecond = now;
    }
    return cached;
}

std::string LogPath(const std::string& dir, int generation) {
    return generation ? dir + "/log." + std::to_string(generation) + ".txt" : dir + "/log.txt";
}

// Caller holds gFileLock alone.
void OpenFile(const std::string& dir) {
    if (gFd >= 0) close(gFd);
    gFd = -1;
    gFileDirectory = dir;
    if (dir.empty()) return;
    gFd = open(LogPath(dir, 0).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    struct stat st {};
    gSize = gFd >= 0 && fstat(gFd, &st) == 0 ? st.st_size : 0;
    char value[MAXENVVALUE] = {};
    bool set = OSGetEnvironmentString("TolvoLogMaxSize", value, sizeof value) && value[0];
    long max = set ? OSGetEnvironmentLong("TolvoLogMaxSize") : kDefaultMaxSize;
    gMaxSize = max > 0 ? max : 0;
}

// log.txt becomes log.1.txt, log.1.txt log.2.txt, ...; the oldest goes.
// Caller holds gFileLock alone.
void Rotate() {
    const std::string& dir = gFileDirectory;
    for (int g = kKeptFiles; g > 0; --g) rename(LogPath(dir, g - 1).c_str(), LogPath(dir, g).c_str());
    OpenFile(dir);
}

void WriteAll(int fd, const std::string& line) {
    size_t done = 0;
    while (done < line.size()) {
        ssize_t n = write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += size_t(n);
    }
}

void WriteToFile(const std::string& dir, const std::string& line) {
    bool rotate = false;
    {
        std::shared_lock<std::shared_mutex> shared(gFileLock);
        if (gFileDirectory == dir && (gFd >= 0 || dir.empty())) {
            if (gFd < 0) return;
            WriteAll(gFd, line);
            long long size = gSize += (long long)line.size();
            if (gMaxSize <= 0 || size <= gMaxSize) return;
            rotate = true;
        }
    }
    std::unique_lock<std::shared_mutex> alone(gFileLock);
    if (rotate) {
        // Another writer may have rotated meanwhile.
        if (gFileDirectory == dir && gMaxSize > 0 && gSize > gMaxSize) Rotate();
        return;
    }
    if (gFileDirectory != dir || gFd < 0) OpenFile(dir);
    if (gFd >= 0) {
        WriteAll(gFd, line);
        gSize += (long long)line.size();
    }
}

// Writes the lines that wait; the caller holds gPendingLock.
void FlushPendingLocked() {
    if (gPending.empty()) return;
    WriteToFile(gPendingDirectory, gPending);
    if (gToStderr.load(std::memory_order_relaxed)) WriteAll(STDERR_FILENO, gPending);
    gPending.clear();  // its room is kept for the next lines
    gHasPending = false;
}

std::string Format(const char* format, va_list args) {
    std::string text;
    if (!format) return text;
    char small[512];
    va_list copy;
    va_copy(copy, args);
    const int n = vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n <= 0) return text;
    if (size_t(n) < sizeof small) return std::string(small, size_t(n));
    text.resize(static_cast<size_t>(n) + 1);
    vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(n));
    return text;
}

void CallHook(std::string_view text) {
    if (gHasHook.load()) {
        const std::string line(text);
        std::lock_guard<std::mutex> lock(gHookLock);
        if (gHook) gHook(line.c_str(), gHookContext);
    }
}

}  // namespace

extern "C" {

void AddInLogMessageText(const char* format, DWORD status, ...) {
    va_list args;
    va_start(args, status);
    std::string text = Format(format, args);
    va_end(args);
    // The server ends a line with the text of the status it was handed.
    if (ERR(status) != NOERROR) {
        const char* st = vadav::core::StatusText(ERR(status));
        const VadavStatusTextLookup lookup = gStatusTexts.load();
        if (!st && lookup) st = lookup(status);
        std::string statusText = st ? st : "Unknown error (status " + std::to_string(ERR(status)) + ")";
        text += text.empty() ? statusText : ": " + statusText;
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();

    std::string line = std::string(Timestamp()) + "  " + text + "\n";
    if (gHasPending.load()) {
        // The lines that wait go first, so the log keeps their order.
        std::lock_guard<std::mutex> lock(gPendingLock);
        FlushPendingLocked();
        WriteToFile(vadav::core::DataDirectory(), line);
        if (gToStderr.load(std::memory_order_relaxed)) WriteAll(STDERR_FILENO, line);
    } else {
        WriteToFile(vadav::core::DataDirectory(), line);
        if (gToStderr.load(std::memory_order_relaxed)) WriteAll(STDERR_FILENO, line);
    }
    CallHook(text);
}

void VadavLogBuffered(const char* format, ...) {
    // A line that fits is formatted on the stack: the access log's lines
    // cost no allocation of their own.
    char small[512];
    std::string large;
    std::string_view text;
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int n = format ? vsnprintf(small, sizeof small, format, copy) : 0;
    va_end(copy);
    if (n > 0 && size_t(n) < sizeof small) {
        text = std::string_view(small, size_t(n));
    } else if (n > 0) {
        large = Format(format, args);
        text = large;
    }
    va_end(args);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    {
        std::lock_guard<std::mutex> lock(gPendingLock);
        if (!vadav::core::IsDataDirectory(gPendingDirectory)) {
            FlushPendingLocked();
            gPendingDirectory = vadav::core::DataDirectory();
        }
        gPending.append(Timestamp()).append("  ").append(text).append("\n");
        gHasPending = true;
        if (gPending.size() >= kPendingMax) FlushPendingLocked();
    }
    CallHook(text);
}

void VadavLogFlush(void) {
    if (!gHasPending.load()) return;
    std::lock_guard<std::mutex> lock(gPendingLock);
    FlushPendingLocked();
}

void VadavSetStatusTexts(VadavStatusTextLookup lookup) { gStatusTexts = lookup; }

void VadavSetLogHook(VadavLogHook hook, void* context) {
    std::lock_guard<std::mutex> lock(gHookLock);
    gHook = hook;
    gHookContext = hook ? context : nullptr;
    gHasHook = hook != nullptr;
}

void VadavLogToStderr(BOOL on) { gToStderr = on != FALSE; }

void AddInIdleDelay(DWORD milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

BOOL AddInShouldTerminate(void) { return gTerminate.load() ? TRUE : FALSE; }

void VadavRequestTermination(BOOL on) { gTerminate.store(on != FALSE); }

}  // extern "C"

extern "C" BOOL AddInIdle(void) {
    std::this_thread::yield();
    return AddInShouldTerminate();
}
