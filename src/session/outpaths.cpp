/* Confinement of output paths to the allowed output folders, and exclusive
 * creation of files there. */
#include "session/outpaths.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <vadav/env.h>
#include <vadav/paths.h>

#include "base/status.h"
#include "session/session.h"

namespace {

/* The real path of an existing directory, or "" when it cannot be had. */
std::string RealDirectory(const std::string& path) {
    if (path.empty()) return std::string();
    char buffer[PATH_MAX];
    if (!realpath(path.c_str(), buffer)) return std::string();
    return buffer;
}

// Collects the real paths of the temp folder and of the folders in the setting. A folder that does
// not resolve is left out, so the list can be empty, and ConfineBelow then refuses every path.
std::vector<std::string> AllowedRoots() {
    std::vector<std::string> roots;
    std::string temp = RealDirectory(temp_directory);
    if (!temp.empty()) roots.push_back(temp);

    char setting[MAXENVVALUE + 1] = {0};
    if (!OSGetEnvironmentString(OUTPUT_DIRECTORIES_SETTING, setting, sizeof setting)) return roots;
    char data[MAXPATH + 1] = {0};
    OSGetDataDirectory(data);
    char* rest = nullptr;
    for (char* part = strtok_r(setting, ";", &rest); part; part = strtok_r(nullptr, ";", &rest)) {
        while (*part == ' ') part++;
        std::string folder(part);
        while (!folder.empty() && folder.back() == ' ') folder.pop_back();
        if (folder.empty()) continue;
        if (folder[0] != '/') {
            // A relative entry hangs below the data folder; with no data folder known it has no
            // base and is passed over.
            if (!data[0]) continue;
            folder = std::string(data) + "/" + folder;
        }
        // Roots must be real paths, because Inside compares them as text with what realpath
        // returned for the file.
        std::string real = RealDirectory(folder);
        if (!real.empty()) roots.push_back(real);
    }
    return roots;
}

// Text comparison of two real paths. The byte after the root must be a slash or the end:
// "/srv/out" takes "/srv/out/a" but not "/srv/output".
bool Inside(const std::string& path, const std::string& root) {
    // "/" already ends in its slash, so the test of the next byte would fail for "/etc".
    if (root == "/") return true;
    return path.compare(0, root.size(), root) == 0 &&
           (path.size() == root.size() || path[root.size()] == '/');
}

// Makes each level from the top down: "/a/b" gives mkdir of "/a", then of "/a/b". Levels that
// exist are accepted, and those made before a failure stay.
bool MakeFolders(const std::string& path) {
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/') continue;
        if (mkdir(path.substr(0, at).c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

/* The one check: path resolves below one of roots. */
STATUS ConfineBelow(const char* path, const std::vector<std::string>& roots, char* resolved, size_t size) {
    // Emptied first, so every refusal below leaves the caller an empty string.
    if (resolved && size) resolved[0] = '\0';
    if (!path || path[0] != '/' || strnlen(path, PATH_MAX) >= PATH_MAX) return kBadPath;

    /* Segments of the path; "." and empty ones drop out, ".." refuses it. */
    std::vector<std::string> segments;
    for (const char* p = path; *p;) {
        while (*p == '/') p++;
        const char* end = strchr(p, '/');
        size_t n = end ? size_t(end - p) : strlen(p);
        std::string segment(p, n);
        // Behind a symlink the parent is not the one the text suggests, so ".." is refused rather
        // than worked out.
        if (segment == "..") return kBadPath;
        if (!segment.empty() && segment != ".") segments.push_back(segment);
        p += n;
    }

    /* The longest part that exists is resolved with its symlinks; what
     * follows does not exist yet, so it holds none. */
    std::string result;
    size_t existing = segments.size();
    // Drops one segment from the end until the rest resolves. For "/tmp/a/new/f.txt" where only
    // "/tmp/a" exists, four and three segments fail, two succeed, and "new" and "f.txt" are
    // appended below.
    for (;; existing--) {
        std::string prefix = "/";
        for (size_t i = 0; i < existing; i++) prefix += (i ? "/" : "") + segments[i];
        char buffer[PATH_MAX];
        if (realpath(prefix.c_str(), buffer)) {
            result = buffer;
            break;
        }
        // Only ENOENT allows a shorter try. After any other error, such as a denied folder, the
        // real path stays unknown and the path is refused.
        if (errno != ENOENT || existing == 0) return kBadPath;
    }
    for (size_t i = existing; i < segments.size(); i++) {
        if (result.empty() || result.back() != '/') result += '/';
        result += segments[i];
    }
    if (result.size() >= PATH_MAX) return kBadPath;

    // The resolved path is tested, not the given one, so a link inside a root that leads outside
    // all of them is refused.
    bool allowed = false;
    for (const std::string& root : roots)
        if (Inside(result, root)) allowed = true;
    if (!allowed) return kBadPath;
    // A null buffer asks for the verdict alone.
    if (resolved) {
        if (result.size() >= size) return kBadPath;
        memcpy(resolved, result.c_str(), result.size() + 1);
    }
    return kOK;
}

}  // namespace

STATUS ConfineOutputPath(const char* path, char* resolved, size_t size) {
    return ConfineBelow(path, AllowedRoots(), resolved, size);
}

// Reading is allowed wherever writing is, and in the import folder as well.
STATUS ConfineInputPath(const char* path, char* resolved, size_t size) {
    std::vector<std::string> roots = AllowedRoots();
    char data[MAXPATH + 1] = {0};
    if (OSGetDataDirectory(data)) {
        /* The import folder, also before it is made: a file there is then
         * simply not found. */
        std::string import = RealDirectory(std::string(data) + "/" + IMPORT_FOLDER);
        // Built on the real data path, since a root spelled through a link would not match in
        // Inside.
        if (import.empty() && !RealDirectory(data).empty()) import = RealDirectory(data) + "/" + IMPORT_FOLDER;
        if (!import.empty()) roots.push_back(import);
    }
    return ConfineBelow(path, roots, resolved, size);
}

// Judges the text alone, without touching the file system. Returns the reason for refusal, or null
// when the name is acceptable.
const char* ConfinedNameRefusal(const char* requested) {
    if (!requested || !*requested) return "the name is empty";
    const std::string name(requested);
    if (name[0] == '/') return "the name is absolute";
    if (name.back() == '/') return "the name ends in \"/\"";
    if (name.find('\\') != std::string::npos) return "the name holds a backslash";
    // Unsigned, so that bytes of 0x80 and above do not turn negative and count as control
    // characters.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F) return "the name holds a control character";
    int folders = 0;
    for (size_t at = 0; at <= name.size();) {
        size_t end = name.find('/', at);
        if (end == std::string::npos) end = name.size();
        const std::string part = name.substr(at, end - at);
        if (part == "..") return "the name climbs out with \"..\"";
        // Only parts followed by a slash count as folders: "a/./b//c.txt" has two.
        if (end < name.size() && !part.empty() && part != ".") folders++;
        at = end + 1;
    }
    static_assert(CONFINED_NAME_FOLDERS == 8, "the refusal names the number");
    if (folders > CONFINED_NAME_FOLDERS) return "the name leads through more than 8 folders";
    return nullptr;
}

STATUS ConfinedPath(const char* folder, const char* requested, char* out, size_t size, bool makeFolders) {
    if (out && size) out[0] = '\0';
    // Unlike in ConfineBelow, the out buffer is required here.
    if (!out || !size || !folder || ConfinedNameRefusal(requested)) return kBadPath;
    const std::string name(requested);
    char data[MAXPATH + 1] = {0};
    if (!OSGetDataDirectory(data)) return kBadPath;
    const std::string base = std::string(data) + "/" + folder;
    if (makeFolders && !MakeFolders(base)) return kBadPath;
    /* A folder not made yet holds nothing: the name is confined below where
     * it would be. */
    std::string root = RealDirectory(base);
    if (root.empty() && !makeFolders) {
        const std::string real = RealDirectory(data);
        if (!real.empty()) root = real + "/" + folder;
    }
    if (root.empty()) return kBadPath;
    char resolved[PATH_MAX];
    if (ConfineBelow((root + "/" + name).c_str(), {root}, resolved, sizeof resolved)) return kBadPath;
    /* The folders on the way did not exist, so they hold no link: made inside
     * for a file about to be written, never for one to be read. */
    const std::string file(resolved);
    // A name such as "." resolves to the folder itself and names no file.
    if (file == root || (makeFolders && !MakeFolders(file.substr(0, file.rfind('/'))))) return kBadPath;
    struct stat st;
    // A link whose target is missing does not resolve in realpath, so its name can come through as
    // a new one; lstat sees the link itself.
    if (lstat(resolved, &st) == 0 && S_ISLNK(st.st_mode)) return kBadPath;
    if (file.size() >= size) return kBadPath;
    memcpy(out, file.c_str(), file.size() + 1);
    return kOK;
}

// The path must be absolute, as ConfineBelow demands, and the folder must already exist.
STATUS ConfineReadPath(const char* folder, const char* path, char* resolved, size_t size) {
    if (resolved && size) resolved[0] = '\0';
    if (!folder || folder[0] != '/' || !path || strchr(path, '\\')) return kBadPath;
    const std::string root = RealDirectory(folder);
    if (root.empty()) return kBadPath;
    return ConfineBelow(path, {root}, resolved, size);
}

namespace {

/* The folder (an absolute path whose parts are real folders), opened one
 * level at a time with no link followed; -1 when a part is not a folder. */
int OpenFolderWithoutLinks(const std::string& folder) {
    // O_PATH yields a handle that serves only as the base for the next openat. For "/" the loop
    // does not run and this handle is returned; the caller closes it.
    int fd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (size_t at = 1; fd >= 0 && at < folder.size();) {
        size_t end = folder.find('/', at);
        if (end == std::string::npos) end = folder.size();
        const std::string part = folder.substr(at, end - at);
        at = end + 1;
        if (part.empty()) continue;
        // O_NOFOLLOW guards only the last part of a path, hence one part per call. Each starts
        // from the held folder, so a level already passed cannot be swapped by renaming.
        const int next = openat(fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(fd);
        fd = next;
        struct stat st;
        if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode))) {
            close(fd);
            // Set after close, which may change errno; CreateResolvedFile tells a refusal from an
            // I/O error by it.
            errno = ENOTDIR;
            fd = -1;
        }
    }
    return fd;
}

FILE* Refused(const char* path, STATUS* status) {
    AddInLogMessageText("Refused to write '%.512s': a link or a file that is not this user's stands at its name or on its way",
                        kBadPath, path);
    *status = kBadPath;
    return nullptr;
}

}  // namespace

FILE* CreateConfinedFile(const char* path, STATUS* status, int how) {
    STATUS ignored;
    if (!status) status = &ignored;
    char resolved[PATH_MAX];
    *status = ConfineOutputPath(path, resolved, sizeof resolved);
    if (*status) return nullptr;
    return CreateResolvedFile(resolved, status, how);
}

// Expects a path that is already confined, as it checks no roots itself. The caller closes the
// returned stream; null comes with a status.
FILE* CreateResolvedFile(const char* resolved, STATUS* status, int how) {
    STATUS ignored;
    if (!status) status = &ignored;
    const char* path = resolved;
    if (!resolved || resolved[0] != '/') return *status = kBadPath, nullptr;
    const std::string full(resolved);
    const size_t slash = full.rfind('/');
    const std::string name = full.substr(slash + 1);
    if (name.empty()) return *status = kBadPath, nullptr;
    const int folder = OpenFolderWithoutLinks(slash ? full.substr(0, slash) : "/");
    if (folder < 0) {
        if (errno == ENOTDIR || errno == ELOOP) return Refused(path, status);
        *status = kFileIO;
        return nullptr;
    }
    /* No O_TRUNC: what stands at the name is looked at before anything of
     * it changes. O_NONBLOCK keeps a planted pipe from holding the call. */
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC |
                      (how == kCreateNew ? O_EXCL : 0) | (how == kCreateAppend ? O_APPEND : 0);
    const int fd = openat(folder, name.c_str(), flags, 0600);
    // Saved before close can overwrite it.
    const int openError = errno;
    close(folder);
    if (fd < 0) {
        // ELOOP is a link at the name, ENXIO a pipe without a reader, EISDIR a folder.
        if (openError == ELOOP || openError == ENXIO || openError == EISDIR) return Refused(path, status);
        *status = kFileIO;
        return nullptr;
    }
    struct stat st;
    // A second hard link would mean the same content is also reachable under another name, so only
    // a count of one is accepted.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) {
        close(fd);
        return Refused(path, status);
    }
    // The mode given to openat applies only to a file it creates; one that already stood there is
    // narrowed here.
    if ((st.st_mode & 07777) != 0600 && fchmod(fd, 0600) != 0) {
        close(fd);
        *status = kFileIO;
        return nullptr;
    }
    // Emptied only after the checks above, so a refused file keeps its content. The "w" of fdopen
    // does not truncate.
    if (how == kCreateReplace && st.st_size && ftruncate(fd, 0) != 0) {
        close(fd);
        *status = kFileIO;
        return nullptr;
    }
    FILE* file = fdopen(fd, how == kCreateAppend ? "a" : "w");
    if (!file) {
        // Without a stream nothing else owns the descriptor; otherwise fclose closes it.
        close(fd);
        *status = kFileIO;
    }
    return file;
}
