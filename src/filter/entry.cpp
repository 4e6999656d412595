/* The DSAPI front door: FilterInit, HttpFilterProc and TerminateFilter, the
 * handlers of the four request events, the per-request context, the one
 * session's creation and the busy flag that serialises work on it. */
#include "filter/filter.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstddef>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include <vadav/env.h>

#include "base/heap.h"
#include "base/status.h"
#include "session/config.h"
#include "session/ids.h"
#include "session/lmbcs.h"
#include "session/pool.h"
#include "session/props.h"
#include "session/session.h"

std::atomic<LSXLsiSession*> gSessions[3];
std::atomic<int> mutex_locked{0};
const char gProgramName[14] = KORBANE_PRODUCT_TITLE;
char server_id_info[100];
char charset_to_use[16] = "iso-8859-1";
WORD csid_to_use = CSID_ISO_8859_1;

namespace {

constexpr int kBusyWaits = 150;
constexpr DWORD kBusyWaitMs = 50;
const char kBusyMessage[] = "Korbane Tolvo is busy - please try again later.";

/* Releases the busy flag taken just before it, on every way out. */
struct BusyFlagHeld {
    ~BusyFlagHeld() { ReleaseBusyFlag(); }
};

void CopyCut(char* destination, size_t size, const char* text) { SessionCopyText(destination, size, text); }

bool TakesOver(const char* url) {
    return url && stristr(url, KORBANE_API_MARKER) && OSGetEnvironmentLong("KorbaneTolvoAPI") == 1;
}

/* One header into a field of size bytes (size - 1 characters kept). An
 * absent header leaves the field empty. Returns the error word. */
DWORD ReadHeader(DSAPI_GET_HEADER get, FILTER_CONTEXT* context, const char* name, char* field, DWORD size) {
    field[0] = '\0';
    if (!get) return 0;
    DWORD error = 0;
    int n = get(context, name, field, size, &error);
    if (n < 1)
        field[0] = '\0';
    else if ((DWORD)n < size)
        field[n] = '\0'; /* the value ends at its length, whatever the field held before */
    field[size - 1] = '\0';
    return error;
}

bool Acceptable(DWORD error) { return error == 0 || error == DSAPI_ERR_BUFFER_TOO_SMALL; }

DWORD ReadPatch(DSAPI_GET_HEADER get, FILTER_CONTEXT* context, dsapi_request_context* request) {
    char value[16];
    request->patch = request->patch_method ? 1 : 0;
    DWORD error = ReadHeader(get, context, "X-Patch", value, 15);
    if (value[0] && strchr("YyTt", value[0])) request->patch = 1;
    return error;
}

/* The first request creates the session and loads the configuration, under
 * the busy flag (CreateSession takes it; CreateSessionHeld is for its
 * holder), so that concurrent first requests make one session and no request
 * can be using a session while it is replaced. Returns 0 to go on, or the
 * DSAPI code that ends the event. */
DWORD CreateSessionHeld(FILTER_CONTEXT* context, dsapi_request_context* request) {
    LSXLsiSession* existing = gSessions[0].load();
    if (existing) {
        request->session = existing;
        return 0;
    }
    LSXLsiSession* session = new (kCounted) LSXLsiSession();
    if (!session || !session->internal) {
        delete session;
        AddInLogMessageText("%s: Processing disabled because of memory restrictions.", 0, "Korbane");
        return DSAPI_NOT_HANDLED;
    }
    session->Start();
    debug_level = CheckDebugLevel(session);

    if (LoadConfiguredKorbaneConfiguration(session) != kOK) {
        delete session;
        request->session = nullptr;
        return HTTPErrorCodeHandled(context, 403, KORBANE_CONFIG_FAILED, nullptr, 1);
    }
    if (!session->config_name[0])
        AddInLogMessageText("Korbane Tolvo: Configuration database not defined.", 0);
    gSessions[0].store(session);
    request->session = session;
    return 0;
}

DWORD CreateSession(FILTER_CONTEXT* context, dsapi_request_context* request) {
    if (!TakeBusyFlag()) return HTTPErrorCodeHandled(context, 503, kBusyMessage, nullptr, 1);
    BusyFlagHeld release;
    return CreateSessionHeld(context, request);
}

}  // namespace

namespace {

/* Waiters queue for the flag first come, first served: each waits on its own
 * condition and only the head of the queue may take the flag, so a release
 * wakes exactly the next one at once. The waits still run in 50 ms slices,
 * which keeps the retry count, its log lines and the 7.5 s limit.
 *
 * A waiter may leave its work with the queue. A holder that lets go while
 * works are queued hands the flag to the runner, a thread of the filter's
 * own, which runs them one after another in arrival order and lets go when
 * none is left. Handing the flag to each sleeping waiter in turn would cost
 * a wake-up per request during which nothing runs; running the next work
 * at once keeps the flag busy, one request at a time as before. The holder
 * returns its own answer at once: no request thread runs another's work,
 * so a short request never waits for a long one queued behind it. */
struct BusyWaiter {
    std::condition_variable wake;
    const std::function<DWORD()>* work = nullptr; /* null: takes the flag itself */
    bool running = false;                         /* the runner took the work */
    bool done = false;
    DWORD result = 0;
    std::exception_ptr failure; /* what the work threw, thrown again on its own thread */
};
std::mutex gBusyQueueLock;
std::list<BusyWaiter*> gBusyQueue; /* guarded by gBusyQueueLock */

struct QueueRunner {
    std::condition_variable wake;
    std::thread thread;
    bool handed = false;   /* the flag is held for the runner: run the queue */
    bool stopping = false;
    ~QueueRunner() { Stop(); }
    void Stop();
};
QueueRunner gRunner; /* its fields guarded by gBusyQueueLock */

/* Without a runner, the holder runs a turn of this many itself: its own
 * answer is not held back for long. */
constexpr size_t kServedByHolder = 16;

bool WorkQueued() { return !gBusyQueue.empty() && gBusyQueue.front()->work; }

/* Runs queued works while the flag is held for them, each outside the
 * queue's lock; stops at a waiter that takes the flag itself, after `most`
 * works, or when none is left. */
void RunQueuedWorks(std::unique_lock<std::mutex>& lock, size_t most) {
    for (size_t served = 0; served < most && WorkQueued(); ++served) {
        BusyWaiter* next = gBusyQueue.front();
        gBusyQueue.pop_front();
        next->running = true;
        lock.unlock();
        DWORD result = 0;
        std::exception_ptr failure;
        try {
            result = (*next->work)();
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        next->result = result;
        next->failure = failure;
        next->done = true;
        /* Under the lock: the waiter cannot see `done` and leave (taking
         * its condition with it) before this returns. */
        next->wake.notify_one();
    }
}

/* Clears the flag and wakes the next in line. */
void LetGo() {
    mutex_locked.store(0, std::memory_order_release);
    if (!gBusyQueue.empty()) gBusyQueue.front()->wake.notify_one();
}

void RunnerLoop() {
    std::unique_lock<std::mutex> lock(gBusyQueueLock);
    for (;;) {
        gRunner.wake.wait(lock, [] { return gRunner.handed || gRunner.stopping; });
        if (gRunner.handed) {
            RunQueuedWorks(lock, SIZE_MAX);
            gRunner.handed = false;
            LetGo();
        }
        if (gRunner.stopping) return;
    }
}

/* Starts the runner the first time it is needed; false when no thread can be
 * started (the holder then runs a bounded turn of the queue itself). */
bool RunnerReady() {
    if (gRunner.stopping) return false;
    if (gRunner.thread.joinable()) return true;
    try {
        gRunner.thread = std::thread(RunnerLoop);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

void QueueRunner::Stop() {
    std::unique_lock<std::mutex> lock(gBusyQueueLock);
    if (!thread.joinable()) return;
    stopping = true;
    wake.notify_one();
    std::thread ending = std::move(thread);
    lock.unlock();
    ending.join();
    lock.lock();
    stopping = false;
}

enum class Entry { kTaken, kServed, kGaveUp };

/* Waits for the flag. With work, the runner may run it meanwhile: kServed,
 * with the work's result (what the work threw is thrown here). */
Entry EnterBusyFlag(const std::function<DWORD()>* work, DWORD* result) {
    std::unique_lock<std::mutex> lock(gBusyQueueLock);
    if (gBusyQueue.empty() && mutex_locked.exchange(1, std::memory_order_acquire) == 0) return Entry::kTaken;
    BusyWaiter self;
    self.work = work;
    auto place = gBusyQueue.insert(gBusyQueue.end(), &self);
    auto mayTake = [&] {
        return !self.running && gBusyQueue.front() == &self &&
               mutex_locked.load(std::memory_order_relaxed) == 0;
    };
    const auto start = std::chrono::steady_clock::now();
    int counter = 0;
    for (;;) {
        if (self.running) {
            /* Taken out of the queue and running: only its end is awaited. */
            self.wake.wait(lock, [&] { return self.done; });
            if (self.failure) std::rethrow_exception(self.failure);
            if (result) *result = self.result;
            return Entry::kServed;
        }
        if (mayTake()) {
            mutex_locked.store(1, std::memory_order_relaxed);
            gBusyQueue.erase(place);
            return Entry::kTaken; /* the queue lock's release orders this like the exchange above */
        }
        if (counter >= kBusyWaits) {
            gBusyQueue.erase(place);
            /* The next in line may find the flag free now that this one leaves. */
            if (!gBusyQueue.empty()) gBusyQueue.front()->wake.notify_one();
            lock.unlock();
            /* The holder is still at work: sharing the session with it would
             * corrupt it, so this request gives up instead of taking over. */
            AddInLogMessageText("Korbane Tolvo: Still busy after #%d retries; the request is answered 503", 0,
                                counter + 1);
            return Entry::kGaveUp;
        }
        ++counter;
        if (debug_level) {
            lock.unlock();
            AddInLogMessageText("DBG Waiting on mutex lock, retry #%d", 0, counter);
            lock.lock();
        }
        self.wake.wait_until(lock, start + std::chrono::milliseconds(kBusyWaitMs) * counter,
                             [&] { return self.running || mayTake(); });
    }
}

}  // namespace

DWORD RunUnderBusyFlag(FILTER_CONTEXT* context, const std::function<DWORD()>& work) {
    DWORD result = 0;
    switch (EnterBusyFlag(&work, &result)) {
        case Entry::kGaveUp:
            return HTTPErrorCodeHandled(context, 503, kBusyMessage, nullptr, 1);
        case Entry::kServed:
            return result;
        case Entry::kTaken:
            break;
    }
    BusyFlagHeld release;
    return work();
}

bool TakeBusyFlag() { return EnterBusyFlag(nullptr, nullptr) == Entry::kTaken; }

void ReleaseBusyFlag() {
    std::unique_lock<std::mutex> lock(gBusyQueueLock);
    if (WorkQueued()) {
        if (RunnerReady()) {
            gRunner.handed = true; /* the flag stays held, now for the runner */
            gRunner.wake.notify_one();
            return;
        }
        RunQueuedWorks(lock, kServedByHolder);
    }
    LetGo();
}

DWORD StartFilter(FILTER_INIT* init, const char* leaveOut) {
    if (!init) return DSAPI_EVENT_HANDLED;
    if (const char* missing = WireFilter(leaveOut)) {
        AddInLogMessageText("Korbane Tolvo: The %s service is not wired; the filter does not start.", 0, missing);
        return DSAPI_NOT_HANDLED;
    }
    init->interfaceVersion = DSAPI_INTERFACE_VERSION;
    init->eventMask = DSAPI_EVENT_PARSED_REQUEST | DSAPI_EVENT_TRANSLATE_REQUEST |
                      DSAPI_EVENT_PROCESS_REQUEST | DSAPI_EVENT_AUTHENTICATE;
    CopyCut(init->description, sizeof init->description, KORBANE_PRODUCT_TITLE);

    char charset[sizeof charset_to_use] = {0};
    OSGetEnvironmentString("KorbaneCharset", charset, sizeof charset);
    CopyCut(charset_to_use, sizeof charset_to_use, charset[0] ? charset : "iso-8859-1");
    csid_to_use = CSIDFromString(charset_to_use, CSID_ISO_8859_1);

    char service[91] = {0};
    char build[MAXENVVALUE] = {0};
    OSGetEnvironmentString("ServiceName", service, sizeof service);
    OSGetEnvironmentString("FaultRecovery_Build", build, sizeof build);
    std::string id;
    bool fromService = service[0] != '\0';
    if (fromService) {
        id = service;
        size_t paren = id.find('(');
        if (paren != std::string::npos)
            id.resize(paren);
        else
            id += ' ';
    } else {
        id = "    Videda ";
    }
    id += build;
    if (id.size() > sizeof server_id_info - 1) id.resize(sizeof server_id_info - 1);
    if (!fromService) {
        const bool olderRelease =
            id.find("9.0.") != std::string::npos || id.find("8.5.") != std::string::npos;
        id.replace(0, 3, olderRelease ? "TRV" : "KMX");
    }
    CopyCut(server_id_info, sizeof server_id_info, id.c_str());
    return DSAPI_EVENT_HANDLED;
}

extern "C" DWORD FilterInit(FILTER_INIT* init) { return StartFilter(init, nullptr); }

extern "C" DWORD TerminateFilter(DWORD /*reserved*/) {
    gRunner.Stop();
    for (auto& slot : gSessions) delete slot.exchange(nullptr);
    return DSAPI_EVENT_HANDLED;
}

extern "C" DWORD HttpFilterProc(FILTER_CONTEXT* context, DWORD eventType, void* eventData) {
    /* Nothing may unwind into the server. */
    try {
        switch (eventType) {
            case DSAPI_EVENT_PARSED_REQUEST:
                return HandleParsedRequest(context, static_cast<FILTER_PARSED_REQUEST*>(eventData));
            case DSAPI_EVENT_AUTHENTICATE:
                return Authenticate(context, static_cast<FILTER_AUTHENTICATE*>(eventData));
            case DSAPI_EVENT_TRANSLATE_REQUEST:
                return HandleTranslateRequest(context, static_cast<FILTER_TRANSLATE_REQUEST*>(eventData));
            case DSAPI_EVENT_PROCESS_REQUEST:
                return ProcessRequest(context, static_cast<FILTER_PROCESS_REQUEST*>(eventData));
            default:
                return DSAPI_NOT_HANDLED;
        }
    } catch (const std::exception& e) {
        AddInLogMessageText("Korbane Tolvo: Request failed in event 0x%04X: %s", 0, (unsigned)eventType,
                            e.what());
    } catch (...) {
        AddInLogMessageText("Korbane Tolvo: Request failed in event 0x%04X", 0, (unsigned)eventType);
    }
    /* A request this filter took over is answered as failed, not left to the
     * server (which would answer it as not found). */
    if (context && context->privateContext) {
        try {
            return HTTPErrorCodeHandled(context, 500, KORBANE_REQUEST_FAILED, nullptr, 1);
        } catch (...) {
        }
    }
    return DSAPI_NOT_HANDLED;
}

dsapi_request_context* CreatePrivateContext(FILTER_CONTEXT* context) {
    if (!context || !context->AllocMem) return nullptr;
    DWORD error = 0;
    void* block = context->AllocMem(context, sizeof(dsapi_request_context), 0, &error);
    if (!block) return nullptr;
    memset(block, 0, sizeof(dsapi_request_context));
    return static_cast<dsapi_request_context*>(block);
}

DWORD HandleParsedRequest(FILTER_CONTEXT* context, FILTER_PARSED_REQUEST* record) {
    if (!context || !record || !context->GetRequest) return DSAPI_NOT_HANDLED;
    FILTER_REQUEST request{};
    DWORD error = 0;
    if (!context->GetRequest(context, &request, &error) || !request.url) return DSAPI_NOT_HANDLED;
    if (!TakesOver(request.url)) return DSAPI_NOT_HANDLED;

    dsapi_request_context* ctx = CreatePrivateContext(context);
    if (!ctx) return DSAPI_NOT_HANDLED;
    context->privateContext = ctx;
    ctx->session = gSessions[0].load();
    if (!ctx->session) {
        DWORD rc = CreateSession(context, ctx);
        if (rc != 0 || !ctx->session) return rc;
    }

    ctx->method = record->method > DSAPI_METHOD_BAD ? DSAPI_METHOD_PUT : record->method;
    /* A client that sends PATCH asks for a partial update: the items it does
     * not name must stay, so PATCH patches as "X-Patch: Yes" does. */
    ctx->patch_method = record->method == DSAPI_METHOD_PATCH ? 1 : 0;
    static const struct {
        const char* header;
        size_t offset;
        DWORD size;
        const char* label;
    } kHeaders[] = {
        {"Accept", offsetof(dsapi_request_context, accept), REQ_ACCEPT_SIZE, "Accept header"},
        {"X-JSON-Format", offsetof(dsapi_request_context, json_format), REQ_JSON_FORMAT_SIZE,
         "X-JSON-Format header"},
        {"X-Key-Value", offsetof(dsapi_request_context, key_value), REQ_KEY_VALUE_SIZE, "X-Key-Value header"},
    };
    for (const auto& h : kHeaders) {
        error =
            ReadHeader(record->GetHeader, context, h.header, reinterpret_cast<char*>(ctx) + h.offset, h.size);
        if (!Acceptable(error)) return DSAPIrrorCodeHandled(context, error, h.label);
    }
    error = ReadPatch(record->GetHeader, context, ctx);
    if (!Acceptable(error)) return DSAPIrrorCodeHandled(context, error, "X-Patch header");
    return DSAPI_EVENT_HANDLED;
}

DWORD Authenticate(FILTER_CONTEXT* context, FILTER_AUTHENTICATE* record) {
    dsapi_request_context* ctx =
        context ? static_cast<dsapi_request_context*>(context->privateContext) : nullptr;
    if (!record || !ctx || !ctx->session) return DSAPI_NOT_HANDLED;
    DSAPI_GET_HEADER get = record->GetHeader;

    /* One error word for the group; the first real error is the one kept. */
    DWORD shared = 0;
    auto note = [&shared](DWORD error) {
        if (!Acceptable(error) && Acceptable(shared)) shared = error;
    };
    note(ReadHeader(get, context, "Accept", ctx->accept, REQ_ACCEPT_SIZE));
    note(ReadHeader(get, context, "X-JSON-Format", ctx->json_format, REQ_JSON_FORMAT_SIZE));
    /* Header texts come in as UTF-8; the form and the item list name notes
     * and items, which the engine knows in LMBCS: converted here once, then
     * cut on a whole character to their fields. */
    {
        char sent[4 * REQ_FORM_SIZE];
        note(ReadHeader(get, context, "X-Videda-Form", sent, sizeof sent));
        const std::string form = TextToLMBCS(sent);
        const size_t n = LMBCSWholeCharacters(form, REQ_FORM_SIZE - 1);
        memcpy(ctx->form, form.data(), n);
        ctx->form[n] = '\0';
    }

    ctx->items_list = nullptr;
    /* Not zero-filled: the header is read on every request, and ReadHeader
     * ends the value itself. */
    std::unique_ptr<char[]> items(new char[REQ_ITEMS_LIST_MAX + 1]);
    note(ReadHeader(get, context, "X-Items-List", items.get(), REQ_ITEMS_LIST_MAX + 1));
    if (items[0] && context->AllocMem) {
        const std::string list = TextToLMBCS(items.get());
        const size_t n = LMBCSWholeCharacters(list, REQ_ITEMS_LIST_MAX);
        DWORD error = 0;
        char* copy = static_cast<char*>(context->AllocMem(context, (DWORD)(n + 1), 0, &error));
        if (copy) {
            memcpy(copy, list.data(), n);
            copy[n] = '\0';
            ctx->items_list = copy;
        }
    }

    char flags[8];
    note(ReadHeader(get, context, "X-Tolvo-Flags", flags, sizeof flags));
    ctx->flags = flags[0] ? (DWORD)strtoul(flags, nullptr, 10) : 0;
    note(ReadHeader(get, context, "X-Tolvo-Properties", ctx->properties, REQ_PROPERTIES_SIZE));
    /* Option texts come in as UTF-8; a property string is LMBCS in the engine. */
    const std::string sent = ctx->properties;
    ConvertToLMBCS(nullptr, sent.c_str(), 0xFFFF, ctx->properties, REQ_PROPERTIES_SIZE, NLS_CS_UTF8);
    note(ReadPatch(get, context, ctx));
    if (!Acceptable(shared)) return DSAPIrrorCodeHandled(context, shared, "X-Patch header");

    ReadHeader(get, context, "Content-Type", ctx->content_type, REQ_CONTENT_TYPE_SIZE);

    if ((record->foundInCache || record->preAuthenticated) && record->authType == DSAPI_AUTH_NONE)
        record->authType = DSAPI_AUTH_BASIC;
    return DSAPI_NOT_HANDLED;
}

DWORD HandleTranslateRequest(FILTER_CONTEXT* context, FILTER_TRANSLATE_REQUEST* record) {
    if (!record || !record->url) return DSAPI_NOT_HANDLED;
    if (stristr(record->url, ".nsf/api/data") && OSGetEnvironmentLong("KorbaneTolvoDisableDAS") == 1)
        return HTTPErrorCodeHandled(context, 500, "DSAPI - Videda Access Services API disabled in VADAV.INI",
                                    nullptr, 1);
    if (!TakesOver(record->url) || !record->pathBuffer || record->bufferSize == 0) return DSAPI_NOT_HANDLED;
    /* The path buffer may not be terminated where the server thinks it is. */
    char* path = record->pathBuffer;
    if (!memchr(path, '\0', record->bufferSize)) return DSAPI_NOT_HANDLED;
    char* nsf = stristr(path, ".nsf/");
    if (!nsf) return DSAPI_NOT_HANDLED;
    nsf[4] = '\0';
    return DSAPI_EVENT_HANDLED;
}

namespace {

/* The holder of the busy flag hands the request's values to the session and
 * runs the router. */
DWORD RunRouter(FILTER_CONTEXT* context, FILTER_PROCESS_REQUEST* record, dsapi_request_context* ctx,
                const char* userName) {
    /* The session may have been replaced since the parsed-request event (a
     * failed configuration reload ends it); only the current one is used. */
    LSXLsiSession* session = gSessions[0].load();
    ctx->session = session;
    if (!session) {  /* ended since (after a failed request): a new one */
        if (DWORD answered = CreateSessionHeld(context, ctx)) return answered;
        session = ctx->session;
        if (!session) return DSAPI_NOT_HANDLED;
    }
    CopyCut(session->user_name, sizeof session->user_name, userName);
    CopyCut(session->accept, sizeof session->accept, ctx->accept);
    CopyCut(session->json_format, sizeof session->json_format, ctx->json_format);
    CopyCut(session->form, sizeof session->form, ctx->form);
    session->request_flags = ctx->flags;
    if (session->items_list) {
        ORVEK_FREE(session, session->items_list);
        session->items_list = nullptr;
    }
    if (ctx->items_list && ctx->items_list[0])
        session->items_list = ORVEK_COPY(session, ctx->items_list, strlen(ctx->items_list));

    return ProcessRESTRequest(context, record);
}

}  // namespace

namespace {

/* The router, never unwinding: the work may run on another request's thread
 * (served in turn under the busy flag), where an exception would end the
 * process. A request that fails so, before its answer is written, gets the
 * server-error answer. What the unwinding left in use (pool blocks, memory
 * handles, live items and collections, caches that point into them) goes
 * with the session: it is ended here, under the busy flag, so that no
 * request is using it, and the next request taken over starts a new one. */
void EndFailedSession(dsapi_request_context* ctx) noexcept {
    LSXLsiSession* session = ctx->session;
    ctx->session = nullptr;
    if (!session) return;
    LSXLsiSession* expected = session;
    if (gSessions[0].compare_exchange_strong(expected, nullptr)) delete session;
}

DWORD RouteGuarded(FILTER_CONTEXT* context, FILTER_PROCESS_REQUEST* record, dsapi_request_context* ctx,
                   const char* userName) {
    /* The exception's own text goes with it at the end of its handler: kept
     * here, without an allocation, for the log line below. */
    char what[256] = "unknown fault";
    try {
        return RunRouter(context, record, ctx, userName);
    } catch (const std::bad_alloc&) {
        snprintf(what, sizeof what, "%s", "memory");
    } catch (const std::exception& e) {
        snprintf(what, sizeof what, "%s", e.what());
    } catch (...) {
    }
    try {
        AddInLogMessageText("Korbane Tolvo: Request '%s' failed: %s", 0, ctx->url, what);
        if (ctx->session) ctx->session->CleanUpCachedStuff(KORBANE_RESULT_CACHE);
        const DWORD answered = HTTPErrorCodeHandled(context, 500, KORBANE_REQUEST_FAILED, nullptr, 1);
        EndFailedSession(ctx);
        return answered;
    } catch (...) {
        EndFailedSession(ctx);
        return DSAPI_NOT_HANDLED;
    }
}

}  // namespace

DWORD ProcessRequest(FILTER_CONTEXT* context, FILTER_PROCESS_REQUEST* record) {
    dsapi_request_context* ctx =
        context ? static_cast<dsapi_request_context*>(context->privateContext) : nullptr;
    if (!record || !ctx) return DSAPI_NOT_HANDLED;
    if (!record->url || !stristr(record->url, KORBANE_API_MARKER)) return DSAPI_NOT_HANDLED;
    ctx->url[0] = '\0';
    if (!ctx->session) return DSAPI_NOT_HANDLED;

    FILTER_AUTHENTICATED_USER user{};
    user.fieldFlags = DSAPI_USER_CANONICAL_NAME;
    DWORD error = 0;
    bool refused =
        !context->ServerSupport ||
        !context->ServerSupport(context, DSAPI_SUPPORT_AUTHENTICATED_USER, &user, nullptr, 0, &error) ||
        error != 0 || !user.canonicalName;
    if (!refused && OSGetEnvironmentLong("KorbaneDSAPIAllowAnonymous") == 0)
        refused = strcasecmp(user.canonicalName, DSAPI_ANONYMOUS_NAME) == 0;
    if (refused) {
        record->userAccepted = 0;
        return DSAPI_NOT_HANDLED;
    }
    record->userAccepted = 1;
    char userName[REQ_USER_NAME_MAX + 1];
    CopyCut(userName, sizeof userName, user.canonicalName);
    CopyCut(ctx->url, sizeof ctx->url, record->url);
    if (!stristr(ctx->url, KORBANE_API_MARKER)) {
        AddInLogMessageText("Korbane Tolvo: /api/tolvo not found in %s", 0, ctx->url);
        return DSAPI_NOT_HANDLED;
    }
    /* A URL cut to fit would lose its query keys (a format, a page) and be
     * answered as another request. */
    if (strlen(record->url) >= sizeof ctx->url)
        return HTTPErrorCodeHandled(context, 400, "Request URL longer than %s characters", "255", 1);

    return RunUnderBusyFlag(context, [&]() -> DWORD { return RouteGuarded(context, record, ctx, userName); });
}
