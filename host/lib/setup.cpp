// Host settings from vadav.ini, the filter library's default path, and the
// first-start layout of a data directory (samples/ and the administrator).
#include "host_setup.h"

#include <vadav/env.h>
#include <vadav/names.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace tolvo::host {

namespace {

long IniLong(const char* name, long fallback) {
    char value[MAXENVVALUE] = {};
    if (!OSGetEnvironmentString(name, value, sizeof value) || !value[0]) return fallback;
    char* end = nullptr;
    long v = strtol(value, &end, 10);
    if (end == value || v <= 0) {
        AddInLogMessageText("HTTP: vadav.ini %s=%s is not a positive number; using %ld", 0, name, value, fallback);
        return fallback;
    }
    return v;
}

// A password of 20 letters and digits from the kernel's random source.
bool GeneratePassword(std::string* out) {
    static const char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    const size_t n = sizeof kAlphabet - 1;
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    out->clear();
    while (out->size() < 20) {
        unsigned char b;
        if (read(fd, &b, 1) != 1) {
            close(fd);
            return false;
        }
        if (b < 256 - 256 % n) out->push_back(kAlphabet[b % n]);  // no modulo bias
    }
    close(fd);
    return true;
}

std::string FindAdminTool() {
    std::string dir = ProgramDirectory();
    for (const char* rel : {"/tolvo-admin", "/../tools/tolvo-admin"}) {
        std::string p = dir + rel;
        if (!dir.empty() && access(p.c_str(), X_OK) == 0) return p;
    }
    return "";
}

// Runs tolvo-admin with the arguments; the password travels in the child's
// environment, never on its command line.
bool RunAdminTool(const std::vector<std::string>& args, const std::string& password, std::string* error) {
    std::string tool = FindAdminTool();
    if (tool.empty()) {
        *error = "tolvo-admin not found next to " + ProgramDirectory();
        return false;
    }
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (strncmp(*e, "TOLVO_ADMIN_PASSWORD=", 21) != 0) env.emplace_back(*e);
    env.push_back("TOLVO_ADMIN_PASSWORD=" + password);
    std::vector<char*> argv{tool.data()}, envp;
    std::vector<std::string> argsCopy = args;
    for (auto& a : argsCopy) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv.data(), envp.data());
    if (rc != 0) {
        *error = "cannot run " + tool + ": " + strerror(rc);
        return false;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *error = tool + " failed (" + args[0] + ")";
        return false;
    }
    return true;
}

}  // namespace

void HostSettings::ApplyEnvironment() {
    char value[MAXENVVALUE] = {};
    if (OSGetEnvironmentString("TolvoHostFilter", value, sizeof value) && value[0]) {
        filterPath = value;
        filterExplicit = true;
    }
    threads = unsigned(IniLong("TolvoHostThreads", threads));
    maxBodyBytes = size_t(IniLong("TolvoHostMaxBodySize", long(maxBodyBytes)));
    maxHeaderBytes = size_t(IniLong("TolvoHostMaxHeaderSize", long(maxHeaderBytes)));
    maxConnections = unsigned(IniLong("TolvoHostMaxConnections", maxConnections));
    idleTimeoutSeconds = unsigned(IniLong("TolvoHostIdleTimeout", idleTimeoutSeconds));
}

std::string ChooseDataDirectory(const std::string& given) {
    if (!given.empty()) return given;
    const char* env = getenv("VADAV_DATA");
    return env && *env ? env : "./data";
}

std::string ProgramDirectory() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

std::string DefaultFilterPath() {
    std::string dir = ProgramDirectory();
    if (dir.empty()) return "libkorbanetolvo.so";
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::path(dir) / ".." / "src" / "libkorbanetolvo.so", ec);
    return ec ? dir + "/../src/libkorbanetolvo.so" : p.string();
}

bool PrepareDataDirectory(const HostSettings& settings, std::ostream& out, std::string* error) {
    const fs::path data(settings.dataDirectory);
    std::error_code ec;
    bool hasIni = fs::exists(data / "vadav.ini", ec);
    bool hasDirectory = fs::exists(data / DIRECTORY_DATABASE, ec);
    if (hasIni || hasDirectory) return true;

    fs::create_directories(data, ec);
    if (!settings.samplesDirectory.empty() && fs::is_directory(settings.samplesDirectory, ec)) {
        // Files already there are kept.
        fs::copy(settings.samplesDirectory, data, fs::copy_options::recursive | fs::copy_options::skip_existing,
                 ec);
        if (ec) {
            *error = "cannot copy " + settings.samplesDirectory + " to " + data.string() + ": " + ec.message();
            return false;
        }
    } else {
        AddInLogMessageText("HTTP: No samples folder at '%s'; the data directory starts empty", 0,
                            settings.samplesDirectory.c_str());
    }

    std::string password;
    const char* given = getenv("TOLVO_ADMIN_PASSWORD");
    bool generated = !(given && *given);
    if (!generated) {
        password = given;
    } else if (!GeneratePassword(&password)) {
        *error = "cannot generate a password (/dev/urandom)";
        return false;
    }
    if (!RunAdminTool({"--data", data.string(), "init-directory", "--admin", "Administrator"}, password, error))
        return false;
    AddInLogMessageText("HTTP: Created the directory database with the user Administrator", 0);
    out << "Created the data directory " << data.string() << " with the user \"Administrator\".\n";
    if (generated)
        out << "Its password, shown only this once: " << password << "\n"
            << "(set TOLVO_ADMIN_PASSWORD before the first start to choose it)\n";
    else
        out << "Its password is the one given in TOLVO_ADMIN_PASSWORD.\n";
    out.flush();
    return true;
}

}  // namespace tolvo::host
