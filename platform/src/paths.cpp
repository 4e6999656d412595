// Data and program directories, network paths ("server!!path") and the
// server's own name.
#include <vadav/paths.h>

#include <vadav/env.h>

#include "core_internal.h"

#include <unistd.h>

#include <cstring>
#include <string>

namespace {

constexpr size_t kMaxUserName = 256;  // MAXUSERNAME

}  // namespace

extern "C" {

WORD OSGetDataDirectory(char* retPath) {
    if (!retPath) return 0;
    return static_cast<WORD>(vadav::core::CopyOut(vadav::core::DataDirectory(), retPath, MAXPATH));
}

WORD OSGetExecutableDirectory(char* retPath) {
    if (!retPath) return 0;
    retPath[0] = '\0';
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return 0;
    std::string path(buf, static_cast<size_t>(n));
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return 0;
    path.resize(slash == 0 ? 1 : slash);
    if (path.size() >= MAXPATH) return 0;
    return static_cast<WORD>(vadav::core::CopyOut(path, retPath, MAXPATH));
}

STATUS OSPathNetConstruct(const char* /*portName*/, const char* serverName, const char* fileName,
                          char* retPath) {
    if (!retPath) return ERR_BAD_PARAM;
    retPath[0] = '\0';
    if (!fileName) return ERR_BAD_PARAM;
    std::string path =
        (serverName && *serverName) ? std::string(serverName) + NETPATH_SEPARATOR + fileName : fileName;
    if (path.size() >= MAXPATH) return ERR_BAD_PATH;
    vadav::core::CopyOut(path, retPath, MAXPATH);
    return NOERROR;
}

STATUS OSPathNetParse(const char* pathName, char* retPortName, char* retServerName, char* retFileName) {
    if (retPortName) retPortName[0] = '\0';
    if (retServerName) retServerName[0] = '\0';
    if (retFileName) retFileName[0] = '\0';
    if (!pathName) return ERR_BAD_PARAM;
    std::string path = pathName;
    std::string server, file = path;
    size_t sep = path.find(NETPATH_SEPARATOR);
    if (sep != std::string::npos) {
        server = path.substr(0, sep);
        file = path.substr(sep + 2);
    }
    if (server.size() >= MAXPATH || file.size() >= MAXPATH) return ERR_BAD_PATH;
    if (retServerName) vadav::core::CopyOut(server, retServerName, MAXPATH);
    if (retFileName) vadav::core::CopyOut(file, retFileName, MAXPATH);
    return NOERROR;
}

STATUS SECKFMGetUserName(char* retUserName) {
    if (!retUserName) return ERR_BAD_PARAM;
    char name[MAXENVVALUE];
    std::string value = SERVER_DEFAULT_NAME;
    if (OSGetEnvironmentString("ServerName", name, sizeof name) && name[0]) value = name;
    vadav::core::CopyOut(value, retUserName, kMaxUserName);
    return NOERROR;
}

}  // extern "C"
