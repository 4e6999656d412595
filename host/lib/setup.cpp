// Host settings from vadav.ini, the filter library's default path, and the
// first-start layout of a data directory (samples/, the administrator and
// the configuration database enabling the databases laid out).
#include "host_setup.h"

#include <vadav/env.h>
#include <vadav/names.h>

#include "config_admin.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace tolvo::host {

namespace {

// The sample databases name the same user in their access entries, as a literal of their own. A
// change here has to be made there too, or the administrator loses manager access to them.
const char kAdministrator[] = "Administrator";
const char kAdministratorShortName[] = "admin";

// A password of 20 letters and digits from the kernel's random source.
bool GeneratePassword(std::string* out) {
    // Leaves out I, O, l, 0 and 1, which are easily confused when the password is copied by hand.
    static const char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    // Without the terminating zero there are 24 + 25 + 8 = 57 characters.
    const size_t n = sizeof kAlphabet - 1;
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    out->clear();
    // Counts accepted characters, not bytes read, because a rejected byte adds nothing and another
    // is drawn.
    while (out->size() < 20) {
        unsigned char b;
        // On a failed read the output may hold part of a password, so callers must not use it
        // after false.
        if (read(fd, &b, 1) != 1) {
            close(fd);
            return false;
        }
        // 256 % 57 is 28, so bytes from 228 up are rejected. The 228 values left map to each of
        // the 57 characters exactly four times.
        if (b < 256 - 256 % n) out->push_back(kAlphabet[b % n]);  // no modulo bias
    }
    close(fd);
    return true;
}

const char kConfigurationDatabase[] = "tolvoconfig.nsf";

// Runs one config-* command; the messages of a failed one go to the log.
bool ConfigCommand(const std::vector<std::string>& args) {
    char* text = nullptr;
    size_t size = 0;
    FILE* messages = open_memstream(&text, &size);
    if (!messages) return false;
    // Normal output and errors share one stream, so the text keeps them in the order they were
    // written.
    int rc = tolvo::config::RunCommand(args, messages, messages);
    // Closing the stream completes the buffer and its pointer, so the text is read only after
    // this. The buffer then belongs to this function and is freed once copied.
    fclose(messages);
    std::string line(text ? text : "");
    free(text);
    while (!line.empty() && line.back() == '\n') line.pop_back();
    if (rc != 0 && !line.empty()) AddInLogMessageText("HTTP: Configuration database: %s", 0, line.c_str());
    return rc == 0;
}

// The configuration database of a new data directory: every database laid
// out there (the directory database aside) is enabled for REST and JSON-RPC,
// discoverable, with all its forms and views, and vadav.ini names it.
void CreateConfiguration(const fs::path& data) {
    // An existing configuration is left untouched, so databases added to the directory later are
    // not enabled by this function.
    std::error_code ec;
    if (fs::exists(data / kConfigurationDatabase, ec)) return;
    // The second command needs the database made by the first and is skipped if that fails.
    // ConfigCommand has already logged the reason.
    if (!ConfigCommand({"config-create", kConfigurationDatabase}) ||
        !ConfigCommand({"config-server", kConfigurationDatabase, "*"}))
        return;
    std::vector<std::string> databases;
    // The error-code forms keep an unreadable folder from throwing. The walk then ends, and the
    // databases found up to that point are still enabled.
    for (auto it = fs::recursive_directory_iterator(data, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // The extension is compared exactly, so a file ending in ".NSF" is passed over.
        if (!it->is_regular_file(ec) || it->path().extension() != ".nsf") continue;
        // The path is relative to the data directory with forward slashes, for example
        // "sales/orders.nsf", so the comparisons below match only files directly in that
        // directory.
        std::string relative = fs::relative(it->path(), data, ec).generic_string();
        if (ec || relative == DIRECTORY_DATABASE || relative == kConfigurationDatabase) continue;
        databases.push_back(relative);
    }
    // Directory iteration has no defined order; sorting makes the commands run in the same order
    // on each system.
    std::sort(databases.begin(), databases.end());
    // The result is not tested, so one database that cannot be enabled does not keep the others
    // from being tried.
    for (const std::string& path : databases)
        ConfigCommand({"config-db",
                       kConfigurationDatabase,
                       "*",
                       path,
                       "--enable",
                       "REST,RPC",
                       "--discoverable",
                       "yes",
                       "--forms",
                       "all",
                       "--views",
                       "all",
                       "--design",
                       "all",
                       "--create",
                       "yes",
                       "--update",
                       "yes",
                       "--delete",
                       "yes"});
    // A name already set in vadav.ini is kept; only a missing or empty one is filled in.
    char current[MAXENVVALUE] = {};
    if (!OSGetEnvironmentString("KorbaneConfigurationDB", current, sizeof current) || !current[0])
        OSSetEnvironmentVariable("KorbaneConfigurationDB", kConfigurationDatabase);
    AddInLogMessageText("HTTP: Created the configuration database %s enabling %zu database(s)", 0,
                        kConfigurationDatabase, databases.size());
}

// A new data directory's own temporary folder, the owner's alone, named in
// vadav.ini: otherwise the files written for requests would go to /tmp/,
// which every local user shares (and which the output checks then allow).
void CreateTemporaryFolder(const fs::path& data) {
    char current[MAXENVVALUE] = {};
    if (OSGetEnvironmentString("$RavikTempDirectory", current, sizeof current) && current[0]) return;
    std::error_code ec;
    // The stored path must not depend on the working directory of a later start: "./data" used
    // from /srv becomes "/srv/data/tmp".
    const fs::path folder = fs::absolute(data / "tmp", ec).lexically_normal();
    if (ec) return;
    struct stat info {};
    // An existing folder is accepted only if it is a real directory owned by the effective user
    // and can be set to mode 0700. lstat does not follow links, so a symbolic link named tmp is
    // refused. The chmod stands last so that it touches only a folder that passed the other tests.
    if (mkdir(folder.c_str(), 0700) != 0 &&
        (errno != EEXIST || lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
         info.st_uid != geteuid() || chmod(folder.c_str(), 0700) != 0)) {
        AddInLogMessageText("HTTP: Cannot make the temporary folder %s (%s); vadav.ini names none", 0,
                            folder.c_str(), strerror(errno));
        return;
    }
    // Written only once the folder is known to be usable, so vadav.ini does not name one that was
    // refused.
    OSSetEnvironmentVariable("$RavikTempDirectory", folder.c_str());
    AddInLogMessageText("HTTP: Temporary files go to %s", 0, folder.c_str());
}

}  // namespace

// A missing or empty setting gives the fallback silently; one without a leading number, such as
// "abc", or below the minimum gives it with a log message. With a minimum of 1, "0" is refused.
long IniSetting(const char* name, long fallback, long minimum) {
    char value[MAXENVVALUE] = {};
    if (!OSGetEnvironmentString(name, value, sizeof value) || !value[0]) return fallback;
    char* end = nullptr;
    long v = strtol(value, &end, 10);
    if (end == value || v < minimum) {
        AddInLogMessageText("HTTP: vadav.ini %s=%s is not a number of at least %ld; using %ld", 0, name,
                            value, minimum, fallback);
        return fallback;
    }
    return v;
}

// Each member's present value serves as the fallback, so a setting absent from vadav.ini leaves it
// unchanged. Whatever the caller assigns after this call overrides the file.
void HostSettings::ApplyEnvironment() {
    char value[MAXENVVALUE] = {};
    if (OSGetEnvironmentString("TolvoHostFilter", value, sizeof value) && value[0]) {
        filterPath = value;
        filterExplicit = true;
    }
    threads = unsigned(IniSetting("TolvoHostThreads", threads));
    maxBodyBytes = size_t(IniSetting("TolvoHostMaxBodySize", long(maxBodyBytes)));
    // The minimum is 0 here, so zero is a valid setting and not replaced by the fallback.
    maxBodyMemory = size_t(IniSetting("TolvoHostMaxBodyMemory", long(maxBodyMemory), 0));
    maxHeaderBytes = size_t(IniSetting("TolvoHostMaxHeaderSize", long(maxHeaderBytes)));
    maxHeaderCount = size_t(IniSetting("TolvoHostMaxHeaderCount", long(maxHeaderCount)));
    maxConnections = unsigned(IniSetting("TolvoHostMaxConnections", maxConnections));
    maxConnectionsPerAddress =
        unsigned(IniSetting("TolvoHostMaxConnectionsPerAddress", maxConnectionsPerAddress));
    headTimeoutSeconds = unsigned(IniSetting("TolvoHostHeaderTimeout", headTimeoutSeconds));
    idleTimeoutSeconds = unsigned(IniSetting("TolvoHostIdleTimeout", idleTimeoutSeconds));
}

// A directory given by the caller wins over VADAV_DATA. An empty variable counts as unset, and the
// last resort depends on the working directory.
std::string ChooseDataDirectory(const std::string& given) {
    if (!given.empty()) return given;
    const char* env = getenv("VADAV_DATA");
    return env && *env ? env : "./data";
}

// Returns an empty string on success and otherwise a text for the user. If the library has no text
// for the status, the zeroed buffer stays empty and the number is shown, as in "status 259".
std::string UseDataDirectory(const std::string& directory) {
    const STATUS status = VadavInit(directory.c_str());
    if (status == NOERROR) return std::string();
    char text[256] = {};
    OSLoadString(NULLHANDLE, status, text, sizeof text);
    return text[0] ? text : "status " + std::to_string(status);
}

// Reads the link the Linux kernel keeps to the running program, so the result does not depend on
// the working directory or on how the program was called. It is empty if the link cannot be read.
std::string ProgramDirectory() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

// For a program in /opt/build/host this gives /opt/build/src/libkorbanetolvo.so. weakly_canonical
// accepts a path that does not exist, so the result is no proof that the library is there. The
// bare name returned without a program directory leaves the search to the dynamic loader.
std::string DefaultFilterPath() {
    std::string dir = ProgramDirectory();
    if (dir.empty()) return "libkorbanetolvo.so";
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::path(dir) / ".." / "src" / "libkorbanetolvo.so", ec);
    return ec ? dir + "/../src/libkorbanetolvo.so" : p.string();
}

// Works in two stages, each guarded by its own file, so a later start repeats only what is
// missing. It returns false with *error set if the password, the directory database or the copying
// fails; trouble with the sample and configuration databases is only logged. VadavDirectorySetUser
// gets no path, so UseDataDirectory must have run before.
bool PrepareDataDirectory(const HostSettings& settings, std::ostream& out, std::string* error) {
    const fs::path data(settings.dataDirectory);
    std::error_code ec;

    // The directory database first: a start that fails later still finds the
    // administrator next time, and a missing vadav.ini is laid out again.
    if (!fs::exists(data / DIRECTORY_DATABASE, ec)) {
        std::string password;
        const char* given = getenv("TOLVO_ADMIN_PASSWORD");
        bool generated = !(given && *given);
        if (!generated) {
            password = given;
        } else if (!GeneratePassword(&password)) {
            *error = "cannot generate a password (/dev/urandom)";
            return false;
        }
        STATUS status =
            VadavDirectorySetUser(kAdministrator, kAdministratorShortName, nullptr, password.c_str());
        if (status != NOERROR) {
            char text[256] = {};
            OSLoadString(NULLHANDLE, status, text, sizeof text);
            *error = std::string("cannot create the directory database: ") +
                     (text[0] ? text : std::to_string(status));
            return false;
        }
        AddInLogMessageText("HTTP: Created the directory database with the user %s", 0, kAdministrator);
        out << "Created the directory database in " << data.string() << " with the user \"" << kAdministrator
            << "\" (short name \"" << kAdministratorShortName << "\").\n";
        if (generated)
            out << "Its password, shown only this once: " << password << "\n"
                << "(set TOLVO_ADMIN_PASSWORD before the first start to choose it)\n";
        else
            out << "Its password is the one given in TOLVO_ADMIN_PASSWORD.\n";
        // The generated password goes to this stream and not to the log, so it is pushed out
        // before a later step can fail.
        out.flush();
    }

    if (!fs::exists(data / "vadav.ini", ec)) {
        // A data directory laid out here is the owner's alone, also when it
        // was there already (made empty by hand, with the umask's mode).
        struct stat info {};
        // Changes the mode only if this user owns the directory and group or others have some
        // access: 0755 becomes 0700, while 0700 is left alone.
        if (stat(data.c_str(), &info) == 0 && info.st_uid == geteuid() && (info.st_mode & 077) &&
            chmod(data.c_str(), 0700) != 0)
            AddInLogMessageText("HTTP: Cannot make the data directory %s private (%s)", 0, data.c_str(),
                                strerror(errno));
        // Still a successful start, but without the temporary folder, sample databases and
        // configuration. If vadav.ini is still missing at the next start, this stage is tried
        // again.
        if (settings.samplesDirectory.empty() || !fs::is_directory(settings.samplesDirectory, ec)) {
            AddInLogMessageText("HTTP: No samples folder at '%s'; the data directory stays as it is", 0,
                                settings.samplesDirectory.c_str());
            return true;
        }
        // Files already there are kept; the copies are private to the owner
        // (vadav.ini among them), whatever the samples' modes.
        std::vector<fs::path> copies;
        // The list is made before copying, because afterwards new files could not be told from
        // those already there, whose modes must stay as they are.
        for (auto it = fs::recursive_directory_iterator(settings.samplesDirectory, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            fs::path target = data / fs::relative(it->path(), settings.samplesDirectory, ec);
            // symlink_status looks at the link itself, so a dangling link also counts as present.
            if (!fs::exists(fs::symlink_status(target, ec))) copies.push_back(target);
        }
        fs::copy(settings.samplesDirectory, data,
                 fs::copy_options::recursive | fs::copy_options::skip_existing, ec);
        if (ec) {
            *error =
                "cannot copy " + settings.samplesDirectory + " to " + data.string() + ": " + ec.message();
            return false;
        }
        for (const fs::path& copy : copies)
            fs::permissions(copy,
                            fs::is_directory(copy, ec) ? fs::perms::owner_all
                                                       : fs::perms::owner_read | fs::perms::owner_write,
                            ec);
        AddInLogMessageText("HTTP: Laid out the data directory %s from %s", 0, data.string().c_str(),
                            settings.samplesDirectory.c_str());
        // Follows the copy because it records its folder in vadav.ini, which the copy has to lay
        // out first.
        CreateTemporaryFolder(data);
        CreateSampleDatabases(data.string(),
                              settings.filterPath.empty() ? DefaultFilterPath() : settings.filterPath);
        // Comes last because it searches the directory for databases, and the samples created just
        // above are to be enabled too.
        CreateConfiguration(data);
    }
    return true;
}

}  // namespace tolvo::host
