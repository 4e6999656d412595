// Start-up of the stand-in (data directory) and vadav.ini: a plain key=value
// file in the data directory, keys compared without regard to case.
#include <vadav/env.h>
#include <vadav/inicheck.h>

#include "core_internal.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <strings.h>
#include <unordered_map>
#include <vector>

namespace {

vadav::core::SpinThenSleepMutex gEnvMutex;
std::string gDataDir;  // guarded by gEnvMutex
bool gInitialised = false;
bool gTerminated = false;  // after VadavTerm: no data directory until VadavInit

// vadav.ini as last read: the lines in file order, kept whole so a rewrite
// preserves comments, and the file's identity to notice outside edits.
struct IniCache {
    std::vector<std::string> lines;
    std::unordered_map<std::string, size_t> keys;  // lower-case key -> its first line
    bool loaded = false;
    struct timespec mtime {};
    off_t size = -1;
    ino_t inode = 0;
};
IniCache gIni;

// Edits of vadav.ini are noticed through inotify: a watch on the data
// directory (the file made, replaced or removed) and one on the file itself
// (written in place). The kernel queues an event before the writing call
// returns, so a check after an edit sees it. The watch is drained only by
// the first lookup after a VadavIniCheck (once per request at most): other
// lookups read the kept copy without a system call, and a request that
// looks nothing up (a static file's) makes none. Without a watch (inotify
// missing, its queue overflowed, or the directory itself moved away) the
// check compares the file's identity.
struct IniWatch {
    enum class Seen { kNothing, kEdit, kUnknown };
    int fd = -1;
    int directory = -1;  // the directory's watch descriptor
    int file = -1;       // the file's, while it exists

    void Close() {
        if (fd >= 0) close(fd);
        fd = directory = file = -1;
    }
    void Open(const std::string& dir) {
        Close();
        if (dir.empty()) return;
        fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd < 0) return;
        directory = inotify_add_watch(fd, dir.c_str(),
                                      IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                          IN_MOVE_SELF | IN_ONLYDIR);
        if (directory < 0) Close();
    }
    // Watches the file as it now is (a replaced file is a new inode; a
    // missing one is seen made through the directory's watch).
    void Follow(const std::string& path) {
        if (fd >= 0) file = inotify_add_watch(fd, path.c_str(), IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE);
    }
    Seen Drain() {
        if (fd < 0) return Seen::kUnknown;
        Seen seen = Seen::kNothing;
        alignas(struct inotify_event) char buffer[4096];
        for (;;) {
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t at = 0; at + (ssize_t)sizeof(struct inotify_event) <= n;) {
                const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
                if ((event->mask & IN_Q_OVERFLOW) || (event->wd == directory && (event->mask & IN_IGNORED))) {
                    Close();
                    return Seen::kUnknown;
                }
                const bool ours = event->wd == directory ? event->len && strcmp(event->name, "vadav.ini") == 0
                                                         : event->wd == file;
                if (ours) seen = Seen::kEdit;
                at += (ssize_t)sizeof(struct inotify_event) + event->len;
            }
        }
        return seen;
    }
};
IniWatch gWatch;
// Set by VadavIniCheck, taken by the next lookup, which drains the watch.
std::atomic<bool> gCheckDue{false};

std::string IniPath() { return gDataDir.empty() ? std::string() : gDataDir + "/vadav.ini"; }

// The data directory itself, made (0700) when missing; a folder that would
// hold it and is missing too is not made: a mistyped path creates no tree.
STATUS MakeDataDirectory(const std::string& path) {
    if (path.empty()) return ERR_BAD_PATH;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? NOERROR : ERR_BAD_PATH;
    if (mkdir(path.c_str(), 0700) == 0) return NOERROR;
    if (errno == ENOENT) return ERR_DATA_PARENT;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? NOERROR : ERR_BAD_PATH;
}

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
    return s.substr(b, e - b);
}

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

// The key of a line, or empty for section headers, comments and lines
// without "=", which never match.
std::string KeyOf(const std::string& l) {
    if (l.empty() || l[0] == ';' || l[0] == '#' || l[0] == '[') return std::string();
    size_t eq = l.find('=');
    if (eq == std::string::npos) return std::string();
    return Lower(Trim(l.substr(0, eq)));
}

void ReadIni(IniWatch::Seen seen);

// Re-reads vadav.ini when it changed on disk since the last read. Caller holds gEnvMutex.
void RefreshIni() {
    const IniWatch::Seen seen = gWatch.Drain();
    if (gIni.loaded && seen == IniWatch::Seen::kNothing) return;
    ReadIni(seen);
}

// Reads vadav.ini unless the check found no change (`seen`: kEdit always reads).
// Caller holds gEnvMutex.
void ReadIni(IniWatch::Seen seen) {
    // Watched before it is read: an edit while reading leaves an event.
    if (!gDataDir.empty()) gWatch.Follow(IniPath());
    struct stat st {};
    if (gDataDir.empty() || stat(IniPath().c_str(), &st) != 0) {
        gIni = IniCache{};
        gIni.loaded = true;
        return;
    }
    // An edit the watch saw is read even when size and time stayed the same.
    if (gIni.loaded && seen == IniWatch::Seen::kUnknown && gIni.size == st.st_size && gIni.inode == st.st_ino &&
        gIni.mtime.tv_sec == st.st_mtim.tv_sec && gIni.mtime.tv_nsec == st.st_mtim.tv_nsec)
        return;
    IniCache fresh;
    std::ifstream in(IniPath(), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string key = KeyOf(line);
        if (!key.empty()) fresh.keys.emplace(std::move(key), fresh.lines.size());
        fresh.lines.push_back(line);
    }
    fresh.loaded = true;
    fresh.mtime = st.st_mtim;
    fresh.size = st.st_size;
    fresh.inode = st.st_ino;
    gIni = std::move(fresh);
}

// The kept copy, read first when there is none (the process's first lookup,
// or one after a write). Caller holds gEnvMutex.
void LoadIni() {
    if (!gIni.loaded) ReadIni(IniWatch::Seen::kEdit);
}

// Index of the line holding `name`, or -1.
long FindKey(const char* name) {
    auto found = gIni.keys.find(Lower(name));
    return found == gIni.keys.end() ? -1 : static_cast<long>(found->second);
}

bool ValidName(const char* name) {
    if (!name || !*name) return false;
    for (const char* p = name; *p; ++p)
        if (*p == '=' || *p == '\n' || *p == '\r') return false;
    return true;
}

// Writes the lines to a temporary file and renames it over vadav.ini, so a
// failed write leaves the old file whole. Caller holds gEnvMutex.
bool WriteIni(const std::vector<std::string>& lines) {
    if (gDataDir.empty()) return false;
    std::string tmp = IniPath() + ".tmp";
    // Private to the owner, as every file of the data directory.
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) fchmod(fd, 0600);  // a left-over file keeps its mode otherwise
    FILE* f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!f) {
        if (fd >= 0) close(fd);
        return false;
    }
    bool ok = true;
    for (const auto& l : lines) {
        if (fwrite(l.data(), 1, l.size(), f) != l.size() || fputc('\n', f) == EOF) ok = false;
    }
    if (fclose(f) != 0) ok = false;
    if (!ok || rename(tmp.c_str(), IniPath().c_str()) != 0) {
        remove(tmp.c_str());
        return false;
    }
    gIni.loaded = false;  // re-read (and re-stat) on next access
    return true;
}

void EnsureInitLocked() {
    if (gInitialised || gTerminated) return;
    const char* env = getenv("VADAV_DATA");
    gDataDir = (env && *env) ? env : "./data";
    while (gDataDir.size() > 1 && gDataDir.back() == '/') gDataDir.pop_back();
    MakeDataDirectory(gDataDir);
    if (char* real = realpath(gDataDir.c_str(), nullptr)) {
        gDataDir = real;
        free(real);
    }
    if (gDataDir.size() >= MAXPATH) gDataDir.clear();  // unusable: behave as without one
    gIni = IniCache{};
    gWatch.Open(gDataDir);
    gInitialised = true;
}

}  // namespace

namespace vadav::core {

std::string DataDirectory() {
    std::lock_guard<vadav::core::SpinThenSleepMutex> lock(gEnvMutex);
    EnsureInitLocked();
    return gDataDir;
}

bool IsDataDirectory(const std::string& directory) {
    std::lock_guard<vadav::core::SpinThenSleepMutex> lock(gEnvMutex);
    EnsureInitLocked();
    return gDataDir == directory;
}

size_t CopyOut(const std::string& text, char* buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return n;
}

}  // namespace vadav::core

extern "C" {

STATUS VadavInit(const char* dataDirectory) {
    std::string dir;
    if (dataDirectory && *dataDirectory) {
        dir = dataDirectory;
    } else {
        const char* env = getenv("VADAV_DATA");
        dir = (env && *env) ? env : "./data";
    }
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (dir.size() >= MAXPATH) return ERR_BAD_PATH;
    if (STATUS made = MakeDataDirectory(dir)) return made;
    // Absolute, so that a later change of working directory cannot move it.
    if (char* real = realpath(dir.c_str(), nullptr)) {
        dir = real;
        free(real);
    }
    if (dir.size() >= MAXPATH) return ERR_BAD_PATH;
    std::lock_guard<vadav::core::SpinThenSleepMutex> lock(gEnvMutex);
    gDataDir = dir;
    gIni = IniCache{};
    gWatch.Open(gDataDir);
    gInitialised = true;
    gTerminated = false;
    return NOERROR;
}

void VadavTerm(void) {
    VadavLogFlush();  // before the data directory, which names the log, goes
    std::lock_guard<vadav::core::SpinThenSleepMutex> lock(gEnvMutex);
    gIni = IniCache{};
    gWatch.Close();
    gDataDir.clear();
    gInitialised = false;
    gTerminated = true;
}

BOOL OSGetEnvironmentString(const char* name, char* retValue, WORD bufferLength) {
    if (retValue && bufferLength) retValue[0] = '\0';
    if (!ValidName(name)) return FALSE;
    std::lock_guard<vadav::core::SpinThenSleepMutex> lock(gEnvMutex);
    EnsureInitLocked();
    LoadIni();
    if (gCheckDue.load() && gCheckDue.exchange(false)) RefreshIni();
    long i = FindKey(name);
    if (i < 0) return FALSE;
    const std::string& l = gIni.lines[static_cast<size_t>(i)];
    vadav::core::CopyOut(Trim(l.substr(l.find('=') + 1)), retValue, bufferLength);
    return TRUE;
}

long OSGetEnvironmentLong(const char* name) {
    char value[MAXENVVALUE];
    if (!OSGetEnvironmentString(name, value, sizeof value)) return 0;
    return strtol(value, nullptr, 10);
}

void OSSetEnvironmentVariable(const char* name, const char* value) {
    if (!ValidName(name)) return;
    std::string v = value ? value : "";
    // One line per key: a value cannot carry a line break.
    for (char& c : v)
        if (c == '\n' || c == '\r') c = ' ';
    std::lock_guard<vadav::core::SpinThenSleepMutex> lock(gEnvMutex);
    EnsureInitLocked();
    RefreshIni();
    std::vector<std::string> lines = gIni.lines;
    long i = FindKey(name);
    if (i >= 0) {
        const std::string& l = lines[static_cast<size_t>(i)];
        lines[static_cast<size_t>(i)] = Trim(l.substr(0, l.find('='))) + "=" + v;
    } else {
        lines.push_back(std::string(name) + "=" + v);
    }
    WriteIni(lines);
}

void VadavIniCheck(void) {
    if (!gCheckDue.load()) gCheckDue.store(true);
}

void OSSetEnvironmentInt(const char* name, int value) {
    OSSetEnvironmentVariable(name, std::to_string(value).c_str());
}

}  // extern "C"
