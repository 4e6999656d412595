// A small DSAPI filter for the host's tests. What it does is chosen by the URL
// (paths below /t/); it records the events it sees in per-request memory and
// counts FilterInit/TerminateFilter calls (also into $TOLVO_TESTFILTER_LOG).
#include <vadav/dsapi.h>
#include <vadav/env.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

std::atomic<int> gInitCalls{0};
std::atomic<int> gTerminateCalls{0};
// Number of requests now inside the /t/slow sleep. It is atomic, as the other counters are,
// because requests may run on several threads at once.
std::atomic<int> gActive{0};
DWORD gMask = 0;

// Lives in the request's own memory, so what one event stores a later event of the same request
// can read. The events list has room for 25 codes: 4 characters for the first and 5 for each one
// after it, 124 in all.
struct Private {
    char events[128];  // "0002 2000 ..." in the order seen
    char headerReport[1024];
};

// Opens and closes the file for each line, so a line is on file as soon as the call returns, and
// append mode keeps the lines of earlier loads. Without the variable it does nothing.
void AppendLog(const char* what) {
    const char* path = getenv("TOLVO_TESTFILTER_LOG");
    if (!path || !*path) return;
    if (FILE* f = fopen(path, "a")) {
        fprintf(f, "%s\n", what);
        fclose(f);
    }
}

// Value of a query key ("" when absent).
std::string Query(const char* url, const char* key) {
    // Keys are compared only at the start of a pair and with their "=", so "n" does not match
    // "name=". For "/t/headers?name=Host&sizes=4,10" and "sizes", the pair at 0 fails, the scan
    // moves to 10 and returns "4,10". Values are not percent-decoded.
    const char* q = strchr(url, '?');
    if (!q) return "";
    std::string query(q + 1), k = std::string(key) + "=";
    size_t pos = 0;
    while (pos < query.size()) {
        size_t amp = query.find('&', pos);
        if (amp == std::string::npos) amp = query.size();
        if (query.compare(pos, k.size(), k) == 0) return query.substr(pos + k.size(), amp - pos - k.size());
        pos = amp + 1;
    }
    return "";
}

// The prefix must end at a path or query boundary: "/t/user" matches "/t/user?x=1" and "/t/user/a"
// but not "/t/users".
bool Is(const char* url, const char* path) {
    size_t n = strlen(path);
    return strncmp(url, path, n) == 0 && (url[n] == '\0' || url[n] == '?' || url[n] == '/');
}

void Write(FILTER_CONTEXT* c, const std::string& text) {
    DWORD err = 0;
    c->WriteClient(c, text.data(), DWORD(text.size()), 0, &err);
}

// A whole 200 response, written in small portions on purpose.
void Respond(FILTER_CONTEXT* c, const std::string& body, size_t portion = 7) {
    // The status line is split over two writes, so a host that took each write as a whole line
    // would fail here.
    Write(c, "HTTP/1.1 200");
    Write(c, " OK\r\n");
    Write(c, "Content-Type: text/plain\r\n");
    Write(c, "X-Test-Filter: yes\r\n");
    Write(c, "Content-Length: " + std::to_string(body.size()) + "\r\n");
    Write(c, "\r\n");
    // A body of 16 bytes goes out as 7, 7 and 2; an empty one ends with the headers. The portion
    // must not be 0, or the loop would never advance.
    for (size_t i = 0; i < body.size(); i += portion) Write(c, body.substr(i, portion));
}

// The first event of a request allocates the block and later events find it in privateContext.
// Returns null when the allocation fails, and Event then declines.
Private* GetPrivate(FILTER_CONTEXT* c) {
    if (!c->privateContext) {
        DWORD err = 0;
        c->privateContext = c->AllocMem(c, sizeof(Private), 0, &err);
    }
    return static_cast<Private*>(c->privateContext);
}

// Gives "" when the request cannot be read; no /t/ path matches that, so Event ends up declining
// the request.
std::string UrlOf(FILTER_CONTEXT* c) {
    FILTER_REQUEST request{};
    DWORD err = 0;
    if (!c->GetRequest(c, &request, &err) || !request.url) return "";
    return request.url;
}

// Reads the header named by ?name= once per buffer size of ?sizes=4,10,...
void ReportHeaders(FILTER_CONTEXT* c, DSAPI_GET_HEADER getHeader, Private* p, const std::string& url) {
    std::string name = Query(url.c_str(), "name"), sizes = Query(url.c_str(), "sizes"), report;
    size_t pos = 0;
    while (pos < sizes.size()) {
        size_t comma = sizes.find(',', pos);
        if (comma == std::string::npos) comma = sizes.size();
        DWORD size = DWORD(strtoul(sizes.substr(pos, comma - pos).c_str(), nullptr, 10));
        pos = comma + 1;
        char buffer[256];
        // Keeps at least one '#' byte behind the part offered to getHeader, so the overrun check
        // below has a byte to look at even for large sizes.
        if (size >= sizeof buffer) size = sizeof buffer - 1;
        memset(buffer, '#', sizeof buffer);
        DWORD err = 0;
        int rc = getHeader(c, name.c_str(), buffer, size, &err);
        // The byte after the buffer must be untouched.
        bool overrun = size < sizeof buffer && buffer[size] != '#';
        // One line per size, as size:result:error:text. For size 0 the text is left out, because
        // the buffer then holds only '#' without a terminator.
        report += std::to_string(size) + ":" + std::to_string(rc) + ":" + std::to_string(err) + ":" +
                  (size ? buffer : "") + (overrun ? ":OVERRUN" : "") + "\n";
    }
    snprintf(p->headerReport, sizeof p->headerReport, "%s", report.c_str());
}

// Records the event first, then lets ?stop= answer early, and only then acts on the path. Anything
// that answers with the list therefore includes the current event.
DWORD Event(FILTER_CONTEXT* c, DWORD event, void* data) {
    Private* p = GetPrivate(c);
    if (!p) return DSAPI_NOT_HANDLED;
    char code[8];
    snprintf(code, sizeof code, "%s%04X", p->events[0] ? " " : "", unsigned(event));
    // The limit is the room left less one for the terminator: after "0002 2000" that is 128 - 9 -
    // 1 = 118. A full list is cut, not overrun.
    strncat(p->events, code, sizeof p->events - strlen(p->events) - 1);
    std::string url = UrlOf(c);

    std::string stopAt = Query(url.c_str(), "stop");
    // The value is read as hex, like the recorded codes: ?stop=2000 makes event 0x2000 answer the
    // request itself.
    if (!stopAt.empty() && strtoul(stopAt.c_str(), nullptr, 16) == event) {
        Respond(c, p->events);
        return DSAPI_REQUEST_HANDLED;
    }

    switch (event) {
        case DSAPI_EVENT_PARSED_REQUEST: {
            auto* rec = static_cast<FILTER_PARSED_REQUEST*>(data);
            // GetHeader comes with this event's record, so the report is made now and kept in
            // Private until the process event sends it.
            if (Is(url.c_str(), "/t/headers")) ReportHeaders(c, rec->GetHeader, p, url);
            if (Is(url.c_str(), "/t/alloc")) {
                int n = atoi(Query(url.c_str(), "n").c_str());
                for (int i = 0; i < n; ++i) {
                    DWORD err = 0;
                    if (char* block = static_cast<char*>(c->AllocMem(c, 1000, 0, &err)))
                        memset(block, 'x', 1000);
                }
            }
            return DSAPI_EVENT_HANDLED;
        }
        case DSAPI_EVENT_AUTHENTICATE:
            return DSAPI_NOT_HANDLED;
        case DSAPI_EVENT_TRANSLATE_REQUEST: {
            auto* rec = static_cast<FILTER_TRANSLATE_REQUEST*>(data);
            // Shortens the path in place: "/srv/a/cutpath/b" becomes "/srv/a". It never grows, so
            // the buffer's size does not matter.
            if (char* cut = strstr(rec->pathBuffer, "/cutpath")) {
                *cut = '\0';
                return DSAPI_EVENT_HANDLED;
            }
            return DSAPI_NOT_HANDLED;
        }
        case DSAPI_EVENT_PROCESS_REQUEST:
            break;
        default:
            return DSAPI_NOT_HANDLED;
    }

    auto* rec = static_cast<FILTER_PROCESS_REQUEST*>(data);
    // Set for every path before the branches; /t/members takes it back when it refuses.
    rec->userAccepted = 1;
    const char* u = url.c_str();
    if (Is(u, "/t/events")) {
        Respond(c, p->events);
    } else if (Is(u, "/t/headers")) {
        Respond(c, p->headerReport);
    } else if (Is(u, "/t/alloc")) {
        Respond(c, "allocated");
    } else if (Is(u, "/t/big")) {
        size_t n = strtoul(Query(u, "n").c_str(), nullptr, 10);
        std::string body(n, '\0');
        // The alphabet repeats every 26 bytes, and the portion of 64342 is no multiple of 26, so
        // the second write starts at 's' and a lost or swapped portion breaks the sequence.
        for (size_t i = 0; i < n; ++i) body[i] = char('a' + i % 26);
        Respond(c, body, 64342);
    } else if (Is(u, "/t/user")) {
        FILTER_AUTHENTICATED_USER user{};
        user.fieldFlags = DSAPI_USER_CANONICAL_NAME;
        DWORD err = 0;
        if (!c->ServerSupport(c, DSAPI_SUPPORT_AUTHENTICATED_USER, &user, nullptr, 0, &err))
            Respond(c, "error " + std::to_string(err));
        else
            Respond(c, std::string(user.canonicalName) + "|" + user.webName + "|" +
                           std::to_string(user.authType));
    } else if (Is(u, "/t/members")) {
        // Refuses the anonymous user, as the real filter does unless it is
        // told to let it through: the server answers then.
        FILTER_AUTHENTICATED_USER user{};
        user.fieldFlags = DSAPI_USER_CANONICAL_NAME;
        DWORD err = 0;
        if (!c->ServerSupport(c, DSAPI_SUPPORT_AUTHENTICATED_USER, &user, nullptr, 0, &err) ||
            strcmp(user.canonicalName, "Anonymous") == 0) {
            rec->userAccepted = 0;
            return DSAPI_NOT_HANDLED;
        }
        Respond(c, "members only");
    } else if (Is(u, "/t/body")) {
        char* contents = nullptr;
        DWORD err = 0;
        int n = c->GetRequestContents(c, &contents, &err);
        FILTER_REQUEST request{};
        c->GetRequest(c, &request, &err);
        Respond(c, std::to_string(request.method) + " " + std::to_string(request.contentLength) + " " +
                       std::string(contents ? contents : "", n > 0 ? size_t(n) : 0));
    } else if (Is(u, "/t/raw")) {
        // The request body is the response, written in portions of ?portion= bytes.
        char* contents = nullptr;
        DWORD err = 0;
        int n = c->GetRequestContents(c, &contents, &err);
        size_t portion = strtoul(Query(u, "portion").c_str(), nullptr, 10);
        // A missing, zero or non-numeric portion becomes 5, since a step of 0 would loop forever.
        // Twelve bytes then go out as 5, 5 and 2.
        if (!portion) portion = 5;
        for (int i = 0; i < n; i += int(portion)) {
            DWORD len = DWORD(std::min<size_t>(portion, size_t(n - i)));
            c->WriteClient(c, contents + i, len, 0, &err);
        }
    } else if (Is(u, "/t/slow")) {
        // Counted only around the sleep, so a TerminateFilter call that comes during it logs a
        // number above 0.
        gActive++;
        std::this_thread::sleep_for(std::chrono::milliseconds(atoi(Query(u, "ms").c_str())));
        gActive--;
        Respond(c, "slow done");
    } else if (Is(u, "/t/thread")) {
        // Requests that answer with the same number ran on the same thread.
        Respond(c, std::to_string(static_cast<long>(gettid())));
    } else if (Is(u, "/t/setting")) {
        char value[MAXENVVALUE];
        Respond(c, OSGetEnvironmentString(Query(u, "name").c_str(), value, sizeof value) ? value : "(none)");
    } else if (Is(u, "/t/handled")) {
        return DSAPI_EVENT_HANDLED;
    } else if (Is(u, "/t/silent")) {
        // claims the request but writes nothing
    } else {
        return DSAPI_NOT_HANDLED;
    }
    return DSAPI_REQUEST_HANDLED;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) DWORD FilterInit(FILTER_INIT* init) {
    gInitCalls++;
    AppendLog("init");
    init->interfaceVersion = DSAPI_INTERFACE_VERSION;
    // A hex mask replaces the default four events; an empty value counts as unset.
    const char* mask = getenv("TOLVO_TESTFILTER_MASK");
    gMask = mask && *mask ? DWORD(strtoul(mask, nullptr, 16))
                          : DSAPI_EVENT_PARSED_REQUEST | DSAPI_EVENT_AUTHENTICATE |
                                DSAPI_EVENT_TRANSLATE_REQUEST | DSAPI_EVENT_PROCESS_REQUEST;
    init->eventMask = gMask;
    snprintf(init->description, sizeof init->description, "Tolvo test filter");
    return DSAPI_EVENT_HANDLED;
}

__attribute__((visibility("default"))) DWORD HttpFilterProc(FILTER_CONTEXT* context, DWORD eventType,
                                                            void* eventData) {
    // The size is compared before other fields are used, so a host built with a different context
    // layout is declined instead of misread.
    if (!context || context->contextSize != sizeof(FILTER_CONTEXT) || !eventData) return DSAPI_NOT_HANDLED;
    return Event(context, eventType, eventData);
}

__attribute__((visibility("default"))) DWORD TerminateFilter(DWORD) {
    gTerminateCalls++;
    char line[64];
    snprintf(line, sizeof line, "terminate active=%d", gActive.load());
    AppendLog(line);
    return DSAPI_EVENT_HANDLED;
}

__attribute__((visibility("default"))) int TestFilterInitCalls(void) { return gInitCalls.load(); }
__attribute__((visibility("default"))) int TestFilterTerminateCalls(void) { return gTerminateCalls.load(); }

}  // extern "C"
