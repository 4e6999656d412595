// The in-process DSAPI driver: loads a filter library, raises its events for
// each request in the server's order and answers what the filter leaves alone.
// Used by the HTTP server, the request tool and the tests.
#ifndef TOLVO_HOST_DRIVER_H
#define TOLVO_HOST_DRIVER_H

#include "host_credentials.h"
#include "host_http.h"

#include <vadav/dsapi.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tolvo::host {

// One loaded filter library. FilterInit runs in Load, TerminateFilter once in
// Terminate (or the destructor); HttpFilterProc may be called on any thread.
class FilterLibrary {
public:
    static std::unique_ptr<FilterLibrary> Load(const std::string& path, std::string* error);
    ~FilterLibrary();
    FilterLibrary(const FilterLibrary&) = delete;
    FilterLibrary& operator=(const FilterLibrary&) = delete;

    DWORD EventMask() const { return eventMask_; }
    const std::string& Description() const { return description_; }
    const std::string& Path() const { return path_; }
    DWORD Call(FILTER_CONTEXT* context, DWORD eventType, void* eventData) const;
    // Calls TerminateFilter the first time only.
    void Terminate();
    // A further entry point of the library by name; null when it has none.
    void* Symbol(const char* name) const;

private:
    FilterLibrary() = default;
    void* handle_ = nullptr;
    std::string path_;
    std::string description_;
    DWORD eventMask_ = 0;
    DSAPI_HTTP_FILTER_PROC proc_ = nullptr;
    DSAPI_TERMINATE_FILTER terminate_ = nullptr;
    std::once_flag terminated_;
};

// The directory database's check (VadavAuthenticateUser).
Authenticator DirectoryAuthenticator();

struct DriverOptions {
    std::string htmlDirectory;  // static files; empty: none
    std::string realm = "Korbane Tolvo on Videda";
    size_t maxResponseBytes = 512u << 20;
    size_t maxRequestMemory = 256u << 20;   // per-request AllocMem total
    Authenticator authenticate;             // null: every credential is refused
    bool debug = false;                     // "DBG" log lines for each event raised
    unsigned credentialCacheSeconds = 300;  // TolvoHostCredentialCache; 0: every request is checked
    size_t credentialCacheSize = 1000;
    unsigned loginFailureLimit = 10;          // TolvoHostLoginFailureLimit a minute and address; 0: none
    std::shared_ptr<LoginThrottle> throttle;  // null: failed checks are not limited

    // Defaults for a data directory (its html folder) and the stand-in's
    // vadav.ini (KorbaneTolvoAuthRealm and the two settings above), with the
    // directory database's check behind a cache of its successes and the
    // throttle of failed checks.
    static DriverOptions FromEnvironment(const std::string& dataDirectory);
};

struct RequestRun;

// A file or folder of the html folder that a request's path names, found
// before the request runs: opened when no symbolic link lies on its way, so
// that the run serves what was found. Given to Run for that request alone.
class FoundStaticFile {
public:
    FoundStaticFile() = default;
    ~FoundStaticFile();
    FoundStaticFile(FoundStaticFile&& other) noexcept;
    FoundStaticFile& operator=(FoundStaticFile&& other) noexcept;

private:
    friend class Driver;
    std::string path_;      // the request's path, as asked about
    std::string relative_;  // below the html folder
    int fd_ = -1;           // -1: found by its name alone, resolved again when served
    struct stat st_ {};
};

class Driver {
public:
    // The filter may be null: the host then answers every request itself.
    Driver(FilterLibrary* filter, DriverOptions options);

    // `found`: what FindStaticFile found for this request's path, served
    // when the filter leaves the path as it was.
    HttpResponse Run(const HttpRequest& request, FoundStaticFile* found = nullptr) const;
    // The answer for a request refused on its head alone, before its body is
    // read: Basic credentials the server's check refuses (401, logged and
    // counted as a failed login), too many failed logins (429) or a check
    // that could not be made (500). Nullopt when the request goes on, with
    // the canonical name of accepted credentials in *user.
    std::optional<HttpResponse> Admit(const HttpRequest& head, std::string* user = nullptr) const;

    // What the request's path names in the html folder (by the path alone,
    // without the filter: such a request needs no engine work unless the
    // filter takes it, which it does at once); nullopt when nothing.
    std::optional<FoundStaticFile> FindStaticFile(const std::string& url) const;

    const DriverOptions& Options() const { return options_; }
    // Per-request blocks from AllocMem not yet released (over all drivers).
    static int64_t LiveRequestBlocks();

private:
    friend struct RequestRun;
    HttpResponse ServeStatic(const HttpRequest& request, const std::string& path, FoundStaticFile* found) const;
    // A path with a symbolic link on its way, or one the way without links
    // could not open: resolved part by part.
    HttpResponse ServeStaticSlowly(const HttpRequest& request, const std::string& relative) const;
    HttpResponse Challenge() const;
    // The check of the request's Basic credentials into the run; an answer
    // when the client is refused without one (too many failures).
    std::optional<HttpResponse> CheckCredentials(RequestRun& run, bool* refused) const;

    FilterLibrary* filter_;
    DriverOptions options_;
    // The html folder resolved once (empty when it could not be then: it is
    // resolved for each request instead).
    std::string htmlRoot_;
};

}  // namespace tolvo::host

#endif
