// The server log (<data directory>/log.txt and standard error), the test hook
// that sees every line, and the add-in idle and termination calls.
#include <vadav/env.h>

#include "core_internal.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

namespace {

std::mutex gLogMutex;
VadavLogHook gHook = nullptr;  // guarded by gLogMutex
void* gHookContext = nullptr;
bool gToStderr = true;
std::atomic<bool> gTerminate{false};

std::string Timestamp() {
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    char buf[40];
    strftime(buf, sizeof buf, "%m/%d/%Y %I:%M:%S %p", &local);
    return buf;
}

}  // namespace

extern "C" {

void AddInLogMessageText(const char* format, DWORD status, ...) {
    std::string text;
    if (format) {
        va_list args;
        va_start(args, status);
        va_list copy;
        va_copy(copy, args);
        int n = vsnprintf(nullptr, 0, format, copy);
        va_end(copy);
        if (n > 0) {
            text.resize(static_cast<size_t>(n) + 1);
            vsnprintf(text.data(), text.size(), format, args);
            text.resize(static_cast<size_t>(n));
        }
        va_end(args);
    }
    // The server ends a line with the text of the status it was handed.
    if (ERR(status) != NOERROR) {
        const char* st = vadav::core::StatusText(ERR(status));
        std::string statusText = st ? st : "Unknown error (status " + std::to_string(ERR(status)) + ")";
        text += text.empty() ? statusText : ": " + statusText;
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();

    std::string line = Timestamp() + "  " + text + "\n";
    std::string dir = vadav::core::DataDirectory();
    std::lock_guard<std::mutex> lock(gLogMutex);
    if (!dir.empty()) {
        if (FILE* f = fopen((dir + "/log.txt").c_str(), "ab")) {
            fwrite(line.data(), 1, line.size(), f);
            fclose(f);
        }
    }
    if (gToStderr) {
        fwrite(line.data(), 1, line.size(), stderr);
        fflush(stderr);
    }
    if (gHook) gHook(text.c_str(), gHookContext);
}

void VadavSetLogHook(VadavLogHook hook, void* context) {
    std::lock_guard<std::mutex> lock(gLogMutex);
    gHook = hook;
    gHookContext = hook ? context : nullptr;
}

void VadavLogToStderr(BOOL on) {
    std::lock_guard<std::mutex> lock(gLogMutex);
    gToStderr = on != FALSE;
}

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
