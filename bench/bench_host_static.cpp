// A static file's run through the host's driver, as the host runs it: a fresh
// data directory laid out from the samples, the filter library loaded behind
// the driver with the data directory's settings, and for each request the
// front's `FindStaticFile` then `Run` with what it found: GET of /index.html, of a file with a
// non-ASCII name (html/grüße.html as /gr%C3%BC%C3%9Fe.html) and of a missing
// file (404); and the access log's line as the front writes it. Every request
// is of one fixed size, so there is no growth to fit: CPU per request is the
// figure (the CPU column; three repetitions and their median).
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

#include <vadav/env.h>

#include "bench_filter.h"
#include "host_driver.h"
#include "host_http.h"
#include "host_setup.h"

namespace {

const char kGreeting[] = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80";

/* A data directory laid out as the host's first start lays it out, the
 * filter loaded and the driver made as the host makes them; removed at the
 * end. */
struct HostWorld {
    std::string data;
    std::unique_ptr<tolvo::host::FilterLibrary> filter;
    std::unique_ptr<tolvo::host::Driver> driver;
    bool ok = false;

    HostWorld() {
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tolvo-bench-XXXXXX";
        if (!mkdtemp(pattern.data())) return;
        data = pattern;
        VadavLogToStderr(FALSE);
        if (VadavInit(data.c_str()) != NOERROR) return;
        setenv("TOLVO_ADMIN_PASSWORD", "bench pw", 1);
        tolvo::host::HostSettings settings;
        settings.dataDirectory = data;
        settings.samplesDirectory = TOLVO_SAMPLES_DIR;
        settings.filterPath = FilterLibraryPath();
        std::ostringstream said;
        std::string error;
        const bool laid = tolvo::host::PrepareDataDirectory(settings, said, &error);
        unsetenv("TOLVO_ADMIN_PASSWORD");
        if (!laid) return;
        settings.ApplyEnvironment();
        std::ofstream(data + "/html/gr\xC3\xBC\xC3\x9F" "e.html") << kGreeting;
        filter = tolvo::host::FilterLibrary::Load(settings.filterPath, &error);
        if (!filter) return;
        driver = std::make_unique<tolvo::host::Driver>(filter.get(),
                                                       tolvo::host::DriverOptions::FromEnvironment(data));
        ok = true;
    }
    ~HostWorld() {
        driver.reset();
        filter.reset();
        VadavTerm();
        std::error_code ignored;
        if (!data.empty()) std::filesystem::remove_all(data, ignored);
    }
};

HostWorld& World() {
    static HostWorld world;
    return world;
}

/* What wrk sends. */
tolvo::host::HttpRequest Get(const std::string& url) {
    tolvo::host::HttpRequest request;
    request.url = url;
    request.remoteAddress = "127.0.0.1";
    request.headers.push_back({"Host", "127.0.0.1:8080"});
    return request;
}

void RunStatic(benchmark::State& state, const std::string& url, int status, const std::string& body) {
    HostWorld& world = World();
    if (!world.ok) return state.SkipWithError("set-up failed");
    const tolvo::host::HttpRequest request = Get(url);
    {
        tolvo::host::HttpResponse first = world.driver->Run(request);
        if (first.status != status || (!body.empty() && first.body != body))
            return state.SkipWithError("unexpected answer");
    }
    for (auto _ : state) {
        auto found = world.driver->FindStaticFile(request.url);
        tolvo::host::HttpResponse r = world.driver->Run(request, found ? &*found : nullptr);
        benchmark::DoNotOptimize(r.body.data());
    }
    state.counters["requests/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void BM_StaticIndex(benchmark::State& state) {
    RunStatic(state, "/index.html", 200, World().ok ? FileText(World().data + "/html/index.html") : "");
}
BENCHMARK(BM_StaticIndex)->Unit(benchmark::kMicrosecond)->Repetitions(3);

void BM_StaticNonAscii(benchmark::State& state) {
    RunStatic(state, "/gr%C3%BC%C3%9Fe.html", 200, kGreeting);
}
BENCHMARK(BM_StaticNonAscii)->Unit(benchmark::kMicrosecond)->Repetitions(3);

void BM_StaticMissing(benchmark::State& state) { RunStatic(state, "/missing/gr%C3%BC%C3%9Fe.html", 404, ""); }
BENCHMARK(BM_StaticMissing)->Unit(benchmark::kMicrosecond)->Repetitions(3);

/* The front's access line for such a request (written out about once a
 * second with the others). */
void BM_AccessLine(benchmark::State& state) {
    if (!World().ok) return state.SkipWithError("set-up failed");
    size_t size = 1184;
    for (auto _ : state)
        VadavLogBuffered("HTTP: %s %s \"%s %s %s\" %d %zu %lldms", "127.0.0.1", "Anonymous", "GET",
                         "/gr%C3%BC%C3%9Fe.html", "HTTP/1.1", 200, size, 0LL);
    VadavLogFlush();
}
BENCHMARK(BM_AccessLine)->Unit(benchmark::kMicrosecond)->Repetitions(3);

}  // namespace
