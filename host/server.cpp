// tolvo-host: the HTTP server (libmicrohttpd, thread pool) that loads the
// filter library and runs every request through the DSAPI driver.
// tolvo-host [--data DIR] [--port N] [--bind ADDR] [--filter PATH] ...
#include "host_driver.h"
#include "host_setup.h"

#include <vadav/env.h>

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <signal.h>
#include <strings.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <thread>

using namespace tolvo::host;

namespace {

struct Server {
    HostSettings settings;
    std::unique_ptr<FilterLibrary> filter;
    std::unique_ptr<Driver> driver;
    std::atomic<int> active{0};  // requests begun and not yet completed
    std::atomic<bool> stopping{false};
};

// One request on a connection, from the first line to the completed callback.
struct Exchange {
    HttpRequest request;
    bool started = false;
    bool tooLarge = false;
    std::chrono::steady_clock::time_point begun = std::chrono::steady_clock::now();
};

void Usage() {
    fprintf(stderr,
            "usage: tolvo-host [--data DIR] [--port N] [--bind ADDRESS] [--filter PATH]\n"
            "                  [--samples DIR] [--threads N] [--max-body BYTES] [--debug]\n"
            "  --data     data directory (default $VADAV_DATA, else ./data)\n"
            "  --port     TCP port (default 8080; 0 picks a free one)\n"
            "  --bind     IPv4 address to listen on (default 127.0.0.1)\n"
            "  --filter   filter library (default vadav.ini TolvoHostFilter, else the built one)\n");
}

std::string Printable(const std::string& text) {
    std::string out = text.substr(0, 500);
    for (char& c : out)
        if ((unsigned char)c < 0x20 || c == 0x7F || c == '"') c = '?';
    return out;
}

void LogFromMhd(void*, const char* format, va_list args) {
    char line[512];
    vsnprintf(line, sizeof line, format, args);
    size_t n = strlen(line);
    while (n && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
    AddInLogMessageText("HTTP: %s", 0, line);
}

// Called with the raw request target before anything else; its result becomes
// the request's context, so the driver sees the URL as the client sent it.
void* BeginRequest(void* cls, const char* uri, struct MHD_Connection*) {
    auto* server = static_cast<Server*>(cls);
    auto* ex = new (std::nothrow) Exchange;
    if (ex) {
        ex->request.url = uri ? uri : "/";
        server->active++;
    }
    return ex;
}

void EndRequest(void* cls, struct MHD_Connection*, void** context, enum MHD_RequestTerminationCode) {
    auto* server = static_cast<Server*>(cls);
    auto* ex = static_cast<Exchange*>(*context);
    if (ex) {
        delete ex;
        server->active--;
    }
    *context = nullptr;
}

enum MHD_Result CollectHeader(void* cls, enum MHD_ValueKind, const char* key, const char* value) {
    auto* headers = static_cast<HeaderList*>(cls);
    headers->emplace_back(key ? key : "", value ? value : "");
    return MHD_YES;
}

enum MHD_Result Queue(Server* server, struct MHD_Connection* connection, const HttpResponse& r,
                      Exchange* ex) {
    struct MHD_Response* response = MHD_create_response_from_buffer(
        r.body.size(), const_cast<char*>(r.body.data()), MHD_RESPMEM_MUST_COPY);
    if (!response) return MHD_NO;
    for (const auto& [name, value] : r.headers)
        if (MHD_add_response_header(response, name.c_str(), value.c_str()) != MHD_YES)
            AddInLogMessageText("HTTP: Header '%s' of the response to %s dropped", 0, Printable(name).c_str(),
                                Printable(ex->request.url).c_str());
    // While stopping, clients are told not to send more on this connection.
    if (server->stopping.load()) MHD_add_response_header(response, "Connection", "close");
    enum MHD_Result rc = MHD_queue_response(connection, unsigned(r.status), response);
    MHD_destroy_response(response);

    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - ex->begun);
    AddInLogMessageText("HTTP: %s %s \"%s %s %s\" %d %zu %lldms", 0,
                        ex->request.remoteAddress.empty() ? "-" : ex->request.remoteAddress.c_str(),
                        Printable(r.user.empty() ? "Anonymous" : r.user).c_str(),
                        Printable(ex->request.method).c_str(), Printable(ex->request.url).c_str(),
                        ex->request.httpVersion.c_str(), r.status, r.body.size(), (long long)ms.count());
    return rc;
}

enum MHD_Result Handle(void* cls, struct MHD_Connection* connection, const char*, const char* method,
                       const char* version, const char* uploadData, size_t* uploadDataSize, void** context) {
    auto* server = static_cast<Server*>(cls);
    auto* ex = static_cast<Exchange*>(*context);
    if (!ex) return MHD_NO;  // no memory for the request

    if (!ex->started) {
        ex->started = true;
        ex->request.method = method ? method : "";
        ex->request.httpVersion = version ? version : "HTTP/1.1";
        MHD_get_connection_values(connection, MHD_HEADER_KIND, CollectHeader, &ex->request.headers);
        const union MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        if (info && info->client_addr && info->client_addr->sa_family == AF_INET) {
            char text[INET_ADDRSTRLEN] = {};
            auto* in = reinterpret_cast<const sockaddr_in*>(info->client_addr);
            if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) ex->request.remoteAddress = text;
        }
        if (const std::string* length = ex->request.Header("Content-Length")) {
            unsigned long long n = strtoull(length->c_str(), nullptr, 10);
            if (n > server->settings.maxBodyBytes) {
                ex->tooLarge = true;
                return Queue(server, connection, HostPage(413, "The request body is too large."), ex);
            }
        }
        return MHD_YES;
    }
    if (*uploadDataSize) {
        if (!ex->tooLarge && *uploadDataSize <= server->settings.maxBodyBytes - ex->request.body.size())
            ex->request.body.append(uploadData, *uploadDataSize);
        else
            ex->tooLarge = true;  // read on, keep nothing
        *uploadDataSize = 0;
        return MHD_YES;
    }
    if (ex->tooLarge) return Queue(server, connection, HostPage(413, "The request body is too large."), ex);
    HttpResponse r;
    try {
        r = server->driver->Run(ex->request);
    } catch (const std::exception& e) {
        AddInLogMessageText("HTTP: Request %s failed: %s", 0, Printable(ex->request.url).c_str(), e.what());
        r = HostPage(500, "The server could not complete the request.");
    }
    return Queue(server, connection, r, ex);
}

bool ParseNumber(const char* text, unsigned long long max, unsigned long long* out) {
    char* end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(text, &end, 10);
    if (!*text || *end || errno || v > max) return false;
    *out = v;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> opts;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--debug") {
            opts[a] = "1";
        } else if (a == "-h" || a == "--help") {
            Usage();
            return 0;
        } else if ((a == "--data" || a == "--port" || a == "--bind" || a == "--filter" || a == "--samples" ||
                    a == "--threads" || a == "--max-body") &&
                   i + 1 < argc) {
            opts[a] = argv[++i];
        } else {
            fprintf(stderr, "tolvo-host: unknown or incomplete option '%s'\n", argv[i]);
            Usage();
            return 2;
        }
    }

    Server server;
    HostSettings& s = server.settings;
    s.dataDirectory = ChooseDataDirectory(opts.count("--data") ? opts["--data"] : "");
    if (VadavInit(s.dataDirectory.c_str()) != NOERROR) {
        fprintf(stderr, "tolvo-host: cannot use the data directory '%s'\n", s.dataDirectory.c_str());
        return 1;
    }
    s.samplesDirectory = opts.count("--samples") ? opts["--samples"] : TOLVO_SAMPLES_DIR;
    // A first start writes the rich-text samples with the filter to be loaded.
    if (opts.count("--filter")) s.filterPath = opts["--filter"];
    std::string error;
    if (!PrepareDataDirectory(s, std::cout, &error)) {
        fprintf(stderr, "tolvo-host: first start failed: %s\n", error.c_str());
        return 1;
    }
    s.ApplyEnvironment();
    unsigned long long n = 0;
    if (opts.count("--port")) {
        if (!ParseNumber(opts["--port"].c_str(), 65535, &n))
            return fprintf(stderr, "tolvo-host: bad --port\n"), 2;
        s.port = int(n);
    }
    if (opts.count("--threads")) {
        if (!ParseNumber(opts["--threads"].c_str(), 1024, &n) || !n)
            return fprintf(stderr, "tolvo-host: bad --threads\n"), 2;
        s.threads = unsigned(n);
    }
    if (opts.count("--max-body")) {
        if (!ParseNumber(opts["--max-body"].c_str(), 1ull << 32, &n))
            return fprintf(stderr, "tolvo-host: bad --max-body\n"), 2;
        s.maxBodyBytes = size_t(n);
    }
    if (opts.count("--bind")) s.bindAddress = opts["--bind"];
    if (opts.count("--filter")) {
        s.filterPath = opts["--filter"];
        s.filterExplicit = true;
    }
    if (s.filterPath.empty()) s.filterPath = DefaultFilterPath();
    s.debug = opts.count("--debug") > 0;

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(s.port));
    if (inet_pton(AF_INET, s.bindAddress.c_str(), &address.sin_addr) != 1) {
        fprintf(stderr, "tolvo-host: bad --bind address '%s'\n", s.bindAddress.c_str());
        return 2;
    }

    server.filter = FilterLibrary::Load(s.filterPath, &error);
    if (!server.filter) {
        if (s.filterExplicit) {
            AddInLogMessageText("HTTP: %s", 0, error.c_str());
            return 1;
        }
        AddInLogMessageText("HTTP: %s; serving without a filter", 0, error.c_str());
    } else {
        AddInLogMessageText("HTTP: Filter '%s' loaded from %s (events 0x%04X)", 0,
                            server.filter->Description().c_str(), s.filterPath.c_str(),
                            unsigned(server.filter->EventMask()));
    }
    DriverOptions options = DriverOptions::FromEnvironment(s.dataDirectory);
    options.debug = s.debug;
    server.driver = std::make_unique<Driver>(server.filter.get(), options);

    // Signals are taken by sigwait below; the server's threads inherit the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    struct MHD_Daemon* daemon = MHD_start_daemon(
        MHD_USE_AUTO_INTERNAL_THREAD | MHD_USE_ITC | MHD_USE_ERROR_LOG, 0, nullptr, nullptr, Handle, &server,
        MHD_OPTION_EXTERNAL_LOGGER, LogFromMhd, nullptr, MHD_OPTION_SOCK_ADDR,
        reinterpret_cast<sockaddr*>(&address), MHD_OPTION_THREAD_POOL_SIZE, (unsigned)s.threads,
        MHD_OPTION_CONNECTION_LIMIT, (unsigned)s.maxConnections, MHD_OPTION_CONNECTION_TIMEOUT,
        (unsigned)s.idleTimeoutSeconds, MHD_OPTION_CONNECTION_MEMORY_LIMIT, (size_t)s.maxHeaderBytes,
        MHD_OPTION_URI_LOG_CALLBACK, BeginRequest, &server, MHD_OPTION_NOTIFY_COMPLETED, EndRequest, &server,
        MHD_OPTION_END);
    if (!daemon) {
        AddInLogMessageText("HTTP: Cannot listen on %s:%d", 0, s.bindAddress.c_str(), s.port);
        server.driver.reset();
        server.filter.reset();
        return 1;
    }
    const union MHD_DaemonInfo* info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT);
    int port = info ? int(info->port) : s.port;
    AddInLogMessageText("HTTP: Korbane Tolvo host listening on http://%s:%d/", 0, s.bindAddress.c_str(),
                        port);
    printf("Listening on http://%s:%d/\n", s.bindAddress.c_str(), port);
    fflush(stdout);

    int signalNumber = 0;
    while (sigwait(&stopSignals, &signalNumber) != 0) {
    }
    AddInLogMessageText("HTTP: %s received; finishing running requests", 0, strsignal(signalNumber));

    // Stop accepting, let running requests end (within a bound), then close.
    server.stopping = true;
    MHD_quiesce_daemon(daemon);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(s.shutdownWaitSeconds);
    while (server.active.load() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (server.active.load() > 0)
        AddInLogMessageText("HTTP: %d requests still running after %us; closing them", 0,
                            server.active.load(), s.shutdownWaitSeconds);
    MHD_stop_daemon(daemon);
    server.driver.reset();
    if (server.filter) server.filter->Terminate();
    server.filter.reset();
    AddInLogMessageText("HTTP: Server stopped", 0);
    VadavTerm();
    return 0;
}
