/* Paths confined to a folder of the data directory: the text is checked
 * first, then the folder the file would go to is resolved on disk, so a
 * symbolic link cannot lead out of it. */
#include "session/confine.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include <vadav/paths.h>

#include "base/status.h"

namespace {

bool HasParentPart(const std::string& path) {
    size_t at = 0;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        if (path.compare(at, slash - at, "..") == 0 && slash - at == 2) return true;
        at = slash + 1;
    }
    return false;
}

bool MakeFolders(const std::string& path) {
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/') continue;
        std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

bool Inside(const std::string& resolved, const std::string& base) {
    return resolved == base || (resolved.size() > base.size() &&
                                resolved.compare(0, base.size(), base) == 0 && resolved[base.size()] == '/');
}

}  // namespace

STATUS ConfinedPath(const char* folder, const char* requested, char* out, size_t size) {
    if (out && size) out[0] = '\0';
    if (!out || !size || !folder || !requested || !*requested) return kBadPath;
    std::string name(requested);
    if (name[0] == '/' || name.find('\\') != std::string::npos || HasParentPart(name)) return kBadPath;
    char data[MAXPATH] = {};
    if (!OSGetDataDirectory(data)) return kBadPath;
    std::string base = std::string(data) + "/" + folder;
    if (!MakeFolders(base)) return kBadPath;
    char resolvedBase[PATH_MAX];
    if (!realpath(base.c_str(), resolvedBase)) return kBadPath;

    /* Each folder on the way is checked before the next is made or entered. */
    std::string path = resolvedBase;
    size_t at = 0;
    for (size_t slash; (slash = name.find('/', at)) != std::string::npos; at = slash + 1) {
        if (slash == at) continue;
        path += "/" + name.substr(at, slash - at);
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 && mkdir(path.c_str(), 0700) != 0) return kBadPath;
        char resolved[PATH_MAX];
        if (!realpath(path.c_str(), resolved) || !Inside(resolved, resolvedBase)) return kBadPath;
        if (stat(resolved, &st) != 0 || !S_ISDIR(st.st_mode)) return kBadPath;
        path = resolved;
    }
    if (at >= name.size()) return kBadPath; /* a folder, not a file */
    path += "/" + name.substr(at);
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return kBadPath;
    if (path.size() >= size) return kBadPath;
    memcpy(out, path.c_str(), path.size() + 1);
    return kOK;
}
