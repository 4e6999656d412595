// The DSAPI driver: the filter library's load and unload, the callbacks of the
// filter context, and the run of one request through the filter's events.
#include "host_driver.h"
#include "host_elements.h"
#include "host_setup.h"
#include "host_text.h"

#include <vadav/env.h>
#include <vadav/inicheck.h>
#include <vadav/names.h>

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <utility>

namespace tolvo::host {

namespace {

constexpr DWORD kKnownEvents = DSAPI_EVENT_PARSED_REQUEST | DSAPI_EVENT_AUTHENTICATE |
                               DSAPI_EVENT_TRANSLATE_REQUEST | DSAPI_EVENT_PROCESS_REQUEST;
constexpr size_t kMinPathBuffer = 1024;
constexpr off_t kMaxStaticFile = 64 << 20;
// FILTER_PROCESS_REQUEST.userAccepted before the filter sets it (0: refused, 1: taken).
constexpr DWORD kUserNotJudged = 0xFFFFFFFF;

std::atomic<int64_t> gLiveBlocks{0};

void SetError(DWORD* errID, DWORD value) {
    if (errID) *errID = value;
}

}  // namespace

// ---- the filter library ----

std::unique_ptr<FilterLibrary> FilterLibrary::Load(const std::string& path, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = "filter library " + path + ": " + why;
        return nullptr;
    };
    std::unique_ptr<FilterLibrary> lib(new FilterLibrary);
    lib->path_ = path;
    dlerror();
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* err = dlerror();
        std::string why = err ? err : "cannot be loaded";
        if (why.rfind(path + ": ", 0) == 0) why.erase(0, path.size() + 2);
        return fail(why);
    }
    auto init = reinterpret_cast<DSAPI_FILTER_INIT>(dlsym(handle, "FilterInit"));
    auto proc = reinterpret_cast<DSAPI_HTTP_FILTER_PROC>(dlsym(handle, "HttpFilterProc"));
    auto term = reinterpret_cast<DSAPI_TERMINATE_FILTER>(dlsym(handle, "TerminateFilter"));
    if (!init || !proc) {
        dlclose(handle);
        return fail(!init ? "no FilterInit entry point" : "no HttpFilterProc entry point");
    }
    FILTER_INIT record{};
    record.serverVersion = DSAPI_INTERFACE_VERSION;
    DWORD rc = init(&record);
    record.description[sizeof record.description - 1] = '\0';
    if (rc != DSAPI_EVENT_HANDLED) {
        dlclose(handle);
        return fail("FilterInit failed (returned " + std::to_string(rc) + ")");
    }
    lib->handle_ = handle;
    lib->proc_ = proc;
    lib->terminate_ = term;
    if (record.interfaceVersion != DSAPI_INTERFACE_VERSION) {
        std::string why = "written for interface version " + std::to_string(record.interfaceVersion) +
                          ", the host speaks " + std::to_string(DSAPI_INTERFACE_VERSION);
        lib.reset();  // TerminateFilter, then unload
        return fail(why);
    }
    if (!term) AddInLogMessageText("HTTP: Filter %s has no TerminateFilter entry point", 0, path.c_str());
    if (record.eventMask & ~kKnownEvents)
        AddInLogMessageText("HTTP: Filter %s registered events 0x%04X the host does not raise", 0,
                            path.c_str(), unsigned(record.eventMask & ~kKnownEvents));
    lib->eventMask_ = record.eventMask & kKnownEvents;
    lib->description_ = record.description;
    return lib;
}

FilterLibrary::~FilterLibrary() {
    Terminate();
    if (handle_) dlclose(handle_);
}

DWORD FilterLibrary::Call(FILTER_CONTEXT* context, DWORD eventType, void* eventData) const {
    return proc_(context, eventType, eventData);
}

void* FilterLibrary::Symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

void FilterLibrary::Terminate() {
    std::call_once(terminated_, [this] {
        if (terminate_) terminate_(0);
    });
}

// ---- authentication ----

Authenticator DirectoryAuthenticator() {
    return [](const std::string& user, const std::string& password, std::string* canonical) {
        char name[MAXUSERNAME] = {};
        STATUS st = VadavAuthenticateUser(user.c_str(), password.c_str(), name, sizeof name);
        if (st == ERR_NOACCESS) return CredentialCheck::Refused;
        if (st) {
            AddInLogMessageText("HTTP: Credentials could not be checked against the directory", st);
            return CredentialCheck::Failed;
        }
        if (canonical) *canonical = name;
        return name[0] ? CredentialCheck::Accepted : CredentialCheck::Refused;
    };
}

DriverOptions DriverOptions::FromEnvironment(const std::string& dataDirectory) {
    DriverOptions o;
    if (!dataDirectory.empty()) o.htmlDirectory = dataDirectory + "/html";
    char realm[MAXENVVALUE] = {};
    if (OSGetEnvironmentString("KorbaneTolvoAuthRealm", realm, sizeof realm) && realm[0]) o.realm = realm;
    o.credentialCacheSeconds = unsigned(IniSetting("TolvoHostCredentialCache", o.credentialCacheSeconds, 0));
    o.loginFailureLimit = unsigned(IniSetting("TolvoHostLoginFailureLimit", o.loginFailureLimit, 0));
    o.authenticate =
        CachingAuthenticator(DirectoryAuthenticator(), DirectoryDatabaseVersion(),
                             std::chrono::seconds(o.credentialCacheSeconds), o.credentialCacheSize);
    if (o.loginFailureLimit)
        o.throttle = std::make_shared<LoginThrottle>(o.loginFailureLimit, std::chrono::seconds(60));
    return o;
}

namespace {

const char kNotFound[] = "The requested URL was not found on this server.";

// An open file's descriptor, closed on every way out.
struct OpenFile {
    int fd = -1;
    OpenFile() = default;
    explicit OpenFile(int descriptor) : fd(descriptor) {}
    ~OpenFile() { Close(); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    void Close() {
        if (fd >= 0) close(fd);
        fd = -1;
    }
};

/* `path` (below the folder `at`, or whole with AT_FDCWD) opened to read,
 * when no part of the way is a symbolic link: such a path is its own
 * resolved form. -1 with errno otherwise: ELOOP at a link, ENOSYS without
 * openat2. Not blocking, so a FIFO is opened and then refused as not a file. */
int OpenWithoutLinks(int at, const char* path) {
    static std::atomic<bool> unsupported{false};
    if (unsupported.load(std::memory_order_relaxed)) {
        errno = ENOSYS;
        return -1;
    }
    struct open_how how {};
    how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    how.resolve = RESOLVE_NO_SYMLINKS;
    const long fd = syscall(SYS_openat2, at, path, &how, sizeof how);
    if (fd < 0 && errno == ENOSYS) unsupported.store(true, std::memory_order_relaxed);
    return int(fd);
}

// What the way to a file met: not there (404), a link or anything else the
// resolution part by part must judge, or the file itself.
enum class Opened { kMissing, kResolveSlowly, kOpen };

Opened Judge(int fd) {
    if (fd >= 0) return Opened::kOpen;
    return errno == ENOENT || errno == ENOTDIR ? Opened::kMissing : Opened::kResolveSlowly;
}

// The answer for a file found that is not served (not a plain file, the
// method, its size); nullopt when it is read.
std::optional<HttpResponse> RefuseStatic(const HttpRequest& request, const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return HostPage(404, kNotFound);
    if (request.method != "GET" && request.method != "HEAD") {
        HttpResponse r = HostPage(405, "The method is not allowed for this URL.");
        r.headers.emplace_back("Allow", "GET, HEAD");
        return r;
    }
    if (st.st_size > kMaxStaticFile) return HostPage(500, "The file is too large to be served.");
    return std::nullopt;
}

// Read straight into the answer's body, as long as the file is now.
HttpResponse ReadStatic(int fd, const struct stat& st, std::string_view name) {
    HttpResponse r;
    r.body.resize(size_t(st.st_size));
    size_t got = 0;
    while (got < r.body.size()) {
        const ssize_t n = read(fd, r.body.data() + got, r.body.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return HostPage(500, "The file could not be read.");
        if (n == 0) break;  // a file cut shorter meanwhile
        got += size_t(n);
    }
    r.body.resize(got);
    r.status = 200;
    r.reason = ReasonPhrase(200);
    r.headers.emplace_back("Content-Type", ContentTypeFor(name));
    return r;
}

}  // namespace

FoundStaticFile::~FoundStaticFile() {
    if (fd_ >= 0) close(fd_);
}

FoundStaticFile::FoundStaticFile(FoundStaticFile&& other) noexcept
    : path_(std::move(other.path_)), relative_(std::move(other.relative_)), fd_(other.fd_), st_(other.st_) {
    other.fd_ = -1;
}

FoundStaticFile& FoundStaticFile::operator=(FoundStaticFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        path_ = std::move(other.path_);
        relative_ = std::move(other.relative_);
        fd_ = other.fd_;
        st_ = other.st_;
        other.fd_ = -1;
    }
    return *this;
}

// ---- one request ----

// Everything the callbacks of one request reach through FILTER_CONTEXT.serverContext.
struct RequestRun {
    FILTER_CONTEXT context{};
    const Driver& driver;
    const HttpRequest& request;
    FILTER_REQUEST requestRecord{};
    std::string canonicalName = DSAPI_ANONYMOUS_NAME;
    std::string webName;
    DWORD authType = DSAPI_AUTH_NONE;
    std::vector<void*> blocks;
    size_t allocated = 0;
    ResponseParser writer;
    bool responseDone = false;

    RequestRun(const Driver& d, const HttpRequest& r)
        : driver(d), request(r), writer(d.options_.maxResponseBytes) {
        context.contextSize = sizeof(FILTER_CONTEXT);
        context.serverContext = this;
        context.GetRequest = GetRequest;
        context.GetRequestContents = GetRequestContents;
        context.WriteClient = WriteClient;
        context.AllocMem = AllocMem;
        context.ServerSupport = ServerSupport;
        requestRecord.method = MethodCode(r.method);
        requestRecord.url = r.url.c_str();
        requestRecord.httpVersion = r.httpVersion.c_str();
        requestRecord.contentLength = r.body.size() > 0xFFFFFFFFu ? 0xFFFFFFFFu : DWORD(r.body.size());
    }
    ~RequestRun() {
        for (void* b : blocks) free(b);
        gLiveBlocks -= int64_t(blocks.size());
    }
    RequestRun(const RequestRun&) = delete;
    RequestRun& operator=(const RequestRun&) = delete;

    static RequestRun* From(FILTER_CONTEXT* c) {
        return c && c->serverContext ? static_cast<RequestRun*>(c->serverContext) : nullptr;
    }

    static int GetRequest(FILTER_CONTEXT* c, FILTER_REQUEST* out, DWORD* errID) {
        RequestRun* run = From(c);
        if (!run || !out) {
            SetError(errID, DSAPI_ERR_INVALID_ARGUMENT);
            return FALSE;
        }
        *out = run->requestRecord;
        SetError(errID, 0);
        return TRUE;
    }

    static int GetRequestContents(FILTER_CONTEXT* c, char** contents, DWORD* errID) {
        RequestRun* run = From(c);
        if (!run || !contents) {
            SetError(errID, DSAPI_ERR_INVALID_ARGUMENT);
            return 0;
        }
        // The filter reads the request's own body: a copy of a large one
        // cost as much as the filter's parse of it.
        *contents = const_cast<char*>(run->request.body.data());
        SetError(errID, 0);
        return run->request.body.size() > INT_MAX ? INT_MAX : int(run->request.body.size());
    }

    static int WriteClient(FILTER_CONTEXT* c, const char* buffer, DWORD length, DWORD, DWORD* errID) {
        RequestRun* run = From(c);
        if (!run || (!buffer && length)) {
            SetError(errID, DSAPI_ERR_INVALID_ARGUMENT);
            return FALSE;
        }
        if (run->responseDone) {
            SetError(errID, DSAPI_ERR_ALREADY_OWNED);
            return FALSE;
        }
        try {
            if (!run->writer.Append(buffer, length)) {
                SetError(errID, DSAPI_ERR_MEMORY);
                return FALSE;
            }
        } catch (const std::bad_alloc&) {
            SetError(errID, DSAPI_ERR_MEMORY);
            return FALSE;
        }
        SetError(errID, 0);
        return TRUE;
    }

    static void* AllocMem(FILTER_CONTEXT* c, DWORD size, DWORD, DWORD* errID) {
        RequestRun* run = From(c);
        if (!run) {
            SetError(errID, DSAPI_ERR_INVALID_ARGUMENT);
            return nullptr;
        }
        size_t want = size ? size : 1;
        if (want > run->driver.options_.maxRequestMemory - run->allocated) {
            SetError(errID, DSAPI_ERR_MEMORY);
            return nullptr;
        }
        void* block = nullptr;
        try {
            run->blocks.reserve(run->blocks.size() + 1);
            block = calloc(1, want);
        } catch (const std::bad_alloc&) {
        }
        if (!block) {
            SetError(errID, DSAPI_ERR_MEMORY);
            return nullptr;
        }
        run->blocks.push_back(block);
        run->allocated += want;
        ++gLiveBlocks;
        SetError(errID, 0);
        return block;
    }

    static int ServerSupport(FILTER_CONTEXT* c, DWORD function, void* data1, void*, DWORD, DWORD* errID) {
        RequestRun* run = From(c);
        if (!run || function != DSAPI_SUPPORT_AUTHENTICATED_USER || !data1) {
            SetError(errID, DSAPI_ERR_INVALID_ARGUMENT);
            return FALSE;
        }
        auto* user = static_cast<FILTER_AUTHENTICATED_USER*>(data1);
        user->authType = run->authType;
        user->canonicalName = run->canonicalName.c_str();
        user->webName = run->webName.c_str();
        SetError(errID, 0);
        return TRUE;
    }

    static int GetHeader(FILTER_CONTEXT* c, const char* name, char* buffer, DWORD bufferSize, DWORD* errID) {
        RequestRun* run = From(c);
        if (!run || !name || !buffer || bufferSize == 0) {
            SetError(errID, DSAPI_ERR_INVALID_ARGUMENT);
            return 0;
        }
        const std::string* value = run->request.Header(name);
        if (!value) {
            buffer[0] = '\0';
            SetError(errID, 0);
            return 0;
        }
        size_t room = bufferSize - 1;
        size_t n = value->size() < room ? value->size() : room;
        memcpy(buffer, value->data(), n);
        buffer[n] = '\0';
        SetError(errID, value->size() > room ? DSAPI_ERR_BUFFER_TOO_SMALL : 0);
        return value->size() > INT_MAX ? INT_MAX : int(value->size());
    }

    // The filter said it wrote the whole response: check it and hand it on.
    HttpResponse FinishFilterResponse() {
        responseDone = true;
        std::string why;
        auto response = writer.Finish(request.method == "HEAD", &why);
        if (!response) {
            AddInLogMessageText("HTTP: Filter response to %s %s refused (%s); answered 500", 0,
                                request.method.c_str(), Printable(MaskSecretQuery(request.url)).c_str(), why.c_str());
            return HostPage(500, "The server could not complete the request.");
        }
        return std::move(*response);
    }

    // The host answers itself: whatever the filter wrote does not go out.
    void DiscardFilterOutput(const char* why) {
        if (!writer.Empty())
            AddInLogMessageText("HTTP: Filter wrote %zu bytes to %s %s but %s; not sent", 0, writer.Size(),
                                request.method.c_str(), Printable(MaskSecretQuery(request.url)).c_str(), why);
    }

    // A URL or a name for a log line: control characters shown as '?', long
    // ones cut before a whole character.
    static std::string Printable(const std::string& text) {
        size_t cut = std::min<size_t>(text.size(), 300);
        while (cut < text.size() && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        std::string out = text.substr(0, cut);
        for (char& ch : out)
            if ((unsigned char)ch < 0x20 || ch == 0x7F) ch = '?';
        return out;
    }
};

Driver::Driver(FilterLibrary* filter, DriverOptions options)
    : filter_(filter), options_(std::move(options)) {
    char root[PATH_MAX];
    if (!options_.htmlDirectory.empty() && realpath(options_.htmlDirectory.c_str(), root)) htmlRoot_ = root;
}

int64_t Driver::LiveRequestBlocks() { return gLiveBlocks.load(); }

HttpResponse Driver::Challenge() const {
    HttpResponse r = HostPage(401, "Authorization required.");
    r.headers.emplace_back("WWW-Authenticate", "Basic realm=" + QuoteRealm(options_.realm));
    return r;
}

std::optional<HttpResponse> Driver::CheckCredentials(RequestRun& run, bool* refused) const {
    *refused = false;
    const std::string* authorization = run.request.Header("Authorization");
    if (!authorization) return std::nullopt;
    const std::string& address = run.request.remoteAddress;
    // Past its limit of failures a client gets no check at all, not even
    // from the cache: guesses cost it nothing then, and the server neither.
    if (unsigned wait = options_.throttle ? options_.throttle->RetryAfter(address) : 0) {
        HttpResponse r = HostPage(429, "Too many failed logins; try again later.");
        r.headers.emplace_back("Retry-After", std::to_string(wait));
        return r;
    }
    auto credentials = DecodeBasicCredentials(*authorization);
    // The name comes in UTF-8 and is checked, cached and handed on as the
    // directory holds names, in LMBCS; one that is not UTF-8 names nobody.
    std::optional<std::string> user;
    if (credentials) {
        std::string stored = ToLmbcs(credentials->first);  // the name is never empty
        if (!stored.empty()) user = std::move(stored);
    }
    std::string canonical;
    CredentialCheck check = CredentialCheck::Refused;
    if (user && options_.authenticate) check = options_.authenticate(*user, credentials->second, &canonical);
    if (check == CredentialCheck::Failed) return HostPage(500, "The credentials could not be checked.");
    if (check == CredentialCheck::Accepted) {
        run.canonicalName = canonical;
        run.webName = *user;
        run.authType = DSAPI_AUTH_BASIC;
        return std::nullopt;
    }
    *refused = true;
    if (credentials) run.webName = user ? *user : AsciiOnly(credentials->first);
    if (options_.throttle && options_.throttle->Failed(address))
        AddInLogMessageText("HTTP: %u failed logins from %s; its logins are refused for a minute", 0,
                            options_.loginFailureLimit, address.empty() ? "-" : address.c_str());
    return std::nullopt;
}

std::optional<HttpResponse> Driver::Admit(const HttpRequest& head, std::string* user) const {
    if (!head.Header("Authorization")) return std::nullopt;
    RequestRun run(*this, head);
    bool refused = false;
    if (auto answer = CheckCredentials(run, &refused)) return answer;
    if (!refused) {
        if (user) *user = run.canonicalName;
        return std::nullopt;
    }
    AddInLogMessageText("HTTP: Authentication failed for user '%s' from %s", 0,
                        RequestRun::Printable(LoggedName(run.webName)).c_str(),
                        head.remoteAddress.empty() ? "-" : head.remoteAddress.c_str());
    HttpResponse r = Challenge();
    r.user = DSAPI_ANONYMOUS_NAME;
    return r;
}

HttpResponse Driver::Run(const HttpRequest& request, FoundStaticFile* found) const {
    // Settings are read from a kept copy; an outside edit of vadav.ini is
    // taken up by the request's first lookup.
    VadavIniCheck();
    RequestRun run(*this, request);

    // The server checks credentials before the authenticate event, so the
    // filter sees the outcome; a refusal is answered after the event. A check
    // that could not be made is the server's failure, not the client's.
    bool badCredentials = false;
    if (auto answer = CheckCredentials(run, &badCredentials)) return *answer;

    DWORD mask = filter_ ? filter_->EventMask() : 0;
    std::optional<HttpResponse> answered;
    auto raise = [&](DWORD event, void* record) {
        if (!(mask & event)) return false;
        DWORD rc = filter_->Call(&run.context, event, record);
        if (options_.debug)
            AddInLogMessageText("DBG HTTP: Event 0x%04X of %s %s returned %u", 0, unsigned(event),
                                request.method.c_str(), RequestRun::Printable(MaskSecretQuery(request.url)).c_str(),
                                unsigned(rc));
        if (rc == DSAPI_REQUEST_HANDLED) {
            answered = run.FinishFilterResponse();
            return true;
        }
        if (rc != DSAPI_NOT_HANDLED && rc != DSAPI_EVENT_HANDLED)
            AddInLogMessageText("HTTP: Filter returned %u for event 0x%04X; taken as not handled", 0,
                                unsigned(rc), unsigned(event));
        return false;
    };
    auto finish = [&](HttpResponse r) {
        r.user = run.canonicalName;
        return r;
    };

    FILTER_PARSED_REQUEST parsed{};
    parsed.method = run.requestRecord.method;
    parsed.GetHeader = RequestRun::GetHeader;
    if (raise(DSAPI_EVENT_PARSED_REQUEST, &parsed)) return finish(std::move(*answered));

    FILTER_AUTHENTICATE auth{};
    auth.userName = run.webName.c_str();
    auth.preAuthenticated = run.authType != DSAPI_AUTH_NONE;
    auth.authType = run.authType;
    auth.GetHeader = RequestRun::GetHeader;
    if (raise(DSAPI_EVENT_AUTHENTICATE, &auth)) return finish(std::move(*answered));
    if (badCredentials) {
        run.DiscardFilterOutput("the credentials were refused");
        AddInLogMessageText("HTTP: Authentication failed for user '%s' from %s", 0,
                            RequestRun::Printable(LoggedName(run.webName)).c_str(),
                            request.remoteAddress.empty() ? "-" : request.remoteAddress.c_str());
        run.canonicalName = DSAPI_ANONYMOUS_NAME;
        return finish(Challenge());
    }

    // The path, zero-filled to the buffer's end; on the stack unless long.
    const size_t pathLength = std::min(request.url.find('?'), request.url.size());
    char shortPath[kMinPathBuffer];
    std::vector<char> longPath;
    char* pathBuffer = shortPath;
    size_t bufferSize = sizeof shortPath;
    if (pathLength + 1 > bufferSize) {
        longPath.resize(pathLength + 1);
        pathBuffer = longPath.data();
        bufferSize = longPath.size();
    }
    memcpy(pathBuffer, request.url.data(), pathLength);
    memset(pathBuffer + pathLength, 0, bufferSize - pathLength);
    FILTER_TRANSLATE_REQUEST translate{};
    translate.url = request.url.c_str();
    translate.pathBuffer = pathBuffer;
    translate.bufferSize = DWORD(bufferSize);
    if (raise(DSAPI_EVENT_TRANSLATE_REQUEST, &translate)) return finish(std::move(*answered));
    pathBuffer[bufferSize - 1] = '\0';  // whatever the filter did to it

    FILTER_PROCESS_REQUEST process{};
    process.url = request.url.c_str();
    process.translatedPath = pathBuffer;
    process.method = run.requestRecord.method;
    process.userAccepted = kUserNotJudged;
    if (raise(DSAPI_EVENT_PROCESS_REQUEST, &process)) return finish(std::move(*answered));
    // The filter refused an anonymous user: the server asks for credentials
    // rather than answering 404, so a browser or `curl --anyauth` logs in.
    if (process.userAccepted == 0 && run.authType == DSAPI_AUTH_NONE) {
        run.DiscardFilterOutput("refused the anonymous user");
        return finish(Challenge());
    }

    run.DiscardFilterOutput("did not handle the request");
    // What the filter's pages link to on this server, as the same user.
    if (auto element = ParseElementAddress(request.url)) {
        ElementUser user{run.canonicalName, run.authType == DSAPI_AUTH_NONE};
        // a MIME body reads as the rich text the filter's pages show of it
        using MimeReaderFunction = STATUS (*)(NOTEHANDLE, const char*);
        auto reader = filter_ ? reinterpret_cast<MimeReaderFunction>(filter_->Symbol("TolvoReadMimeBodyAsRichText"))
                              : nullptr;
        MimeReader readMime;
        if (reader)
            readMime = [reader](NOTEHANDLE note, const std::string& item) {
                return reader(note, item.c_str()) == NOERROR;
            };
        HttpResponse r = ServeElement(
            *element, request, user, options_.htmlDirectory,
            [&](const std::string& url) {
                HttpRequest page = request;
                page.method = "GET";
                page.url = url;
                page.body.clear();
                // The document as a page is HTML whatever the browser accepts
                // (its usual Accept names XML before HTML).
                std::erase_if(page.headers, [](const auto& h) { return strcasecmp(h.first.c_str(), "Accept") == 0; });
                page.headers.emplace_back("Accept", "text/html");
                return Run(page);
            },
            readMime);
        return finish(r.status == 401 ? Challenge() : std::move(r));
    }
    return finish(ServeStatic(request, pathBuffer, found));
}

namespace {

/* The path `relative` names below `from` (a resolved folder inside `root`,
 * or the root itself), resolved, and its status: each part is looked at with
 * lstat, so a path without symbolic links is its own resolved form and lies
 * inside the root; a path through a link is resolved whole (realpath) and
 * must still lie inside the root. False when it does not exist or leaves. */
bool ResolveBelow(const std::string& from, const std::string& relative, std::string* resolved, struct stat* st,
                  const std::string& root) {
    std::string path = from;
    bool linked = false;
    if (relative.empty() && stat(path.c_str(), st) != 0) return false;
    for (size_t at = 0; at < relative.size();) {
        size_t slash = relative.find('/', at);
        if (slash == std::string::npos) slash = relative.size();
        path += '/';
        path.append(relative, at, slash - at);
        if (lstat(path.c_str(), st) != 0) return false;
        if (S_ISLNK(st->st_mode)) {
            linked = true;
            break;
        }
        at = slash + 1;
    }
    if (linked) {
        char real[PATH_MAX];
        const std::string whole = from + "/" + relative;
        if (!realpath(whole.c_str(), real)) return false;
        const size_t n = root.size();
        if (!(root == real || (strncmp(real, root.c_str(), n) == 0 && real[n] == '/'))) return false;
        if (stat(real, st) != 0) return false;
        path = real;
    }
    *resolved = std::move(path);
    return true;
}

bool ResolveBelow(const std::string& root, const std::string& relative, std::string* resolved, struct stat* st) {
    return ResolveBelow(root, relative, resolved, st, root);
}

}  // namespace

std::optional<FoundStaticFile> Driver::FindStaticFile(const std::string& url) const {
    if (options_.htmlDirectory.empty()) return std::nullopt;
    const std::string_view path = std::string_view(url).substr(0, url.find('?'));
    auto relative = SafeRelativePath(path);
    if (!relative) return std::nullopt;
    FoundStaticFile found;
    found.path_ = path;
    if (!htmlRoot_.empty()) {
        const std::string whole = relative->empty() ? htmlRoot_ : htmlRoot_ + "/" + *relative;
        OpenFile file(OpenWithoutLinks(AT_FDCWD, whole.c_str()));
        switch (Judge(file.fd)) {
            case Opened::kMissing:
                return std::nullopt;
            case Opened::kOpen:
                if (fstat(file.fd, &found.st_) != 0) break;
                found.relative_ = std::move(*relative);
                std::swap(found.fd_, file.fd);
                return found;
            case Opened::kResolveSlowly:
                break;
        }
    }
    struct stat st {};
    const std::string& root = htmlRoot_.empty() ? options_.htmlDirectory : htmlRoot_;
    if (stat((root + "/" + *relative).c_str(), &st) != 0) return std::nullopt;
    return found;
}

HttpResponse Driver::ServeStatic(const HttpRequest& request, const std::string& path, FoundStaticFile* found) const {
    if (options_.htmlDirectory.empty()) return HostPage(404, kNotFound);
    // Without a file opened for this very path, the path is looked at part
    // by part (a missing file, the usual case then, costs one lstat; an open
    // would cost more).
    if (!found || found->fd_ < 0 || found->path_ != path) {
        auto relative = SafeRelativePath(path);
        if (!relative) return HostPage(404, kNotFound);
        return ServeStaticSlowly(request, *relative);
    }
    const std::string& relative = found->relative_;
    OpenFile file;
    std::swap(file.fd, found->fd_);
    struct stat st = found->st_;
    const bool folder = S_ISDIR(st.st_mode);
    if (folder) {
        OpenFile index(OpenWithoutLinks(file.fd, "index.html"));
        switch (Judge(index.fd)) {
            case Opened::kMissing:
                return HostPage(404, kNotFound);
            case Opened::kResolveSlowly:
                return ServeStaticSlowly(request, relative);
            case Opened::kOpen:
                break;
        }
        if (fstat(index.fd, &st) != 0) return ServeStaticSlowly(request, relative);
        std::swap(file.fd, index.fd);
    }
    if (auto refused = RefuseStatic(request, st)) return std::move(*refused);
    return ReadStatic(file.fd, st, folder ? std::string_view("index.html") : std::string_view(relative));
}

// The path resolved part by part below the html folder, a link's target
// whole; then the file opened by its resolved name.
HttpResponse Driver::ServeStaticSlowly(const HttpRequest& request, const std::string& relative) const {
    char base[PATH_MAX];
    if (htmlRoot_.empty() && !realpath(options_.htmlDirectory.c_str(), base)) return HostPage(404, kNotFound);
    const std::string baseText = htmlRoot_.empty() ? std::string(base) : std::string();
    const std::string& root = htmlRoot_.empty() ? baseText : htmlRoot_;
    std::string resolved;
    struct stat st {};
    if (!ResolveBelow(root, relative, &resolved, &st)) return HostPage(404, kNotFound);
    if (S_ISDIR(st.st_mode) && !ResolveBelow(resolved, "index.html", &resolved, &st, root))
        return HostPage(404, kNotFound);
    if (auto refused = RefuseStatic(request, st)) return std::move(*refused);
    OpenFile file(open(resolved.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat opened {};
    if (file.fd < 0 || fstat(file.fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_size > kMaxStaticFile)
        return HostPage(500, "The file could not be read.");
    return ReadStatic(file.fd, opened, resolved);
}

}  // namespace tolvo::host
