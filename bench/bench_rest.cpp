// The REST road in process, through the host's driver and the loaded filter:
// GET of a 16 KB rich-text item as HTML (requests/s), GET of imported pages
// of 512 KiB, 2 MiB and 8 MiB of HTML (see bench_imported.h; posted as an
// "html" member in the set-up) as whole requests (CPU and page faults per
// GET), the import of those pages through a POST, each with its growth
// exponent, and POST of a document of ten members (documents/s).
#include "bench_datadir.h"
#include "bench_fit.h"
#include "bench_imported.h"

#include <dlfcn.h>
#include <string.h>
#include <sys/resource.h>

#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include <vadav/database.h>
#include <vadav/env.h>
#include <vadav/item.h>
#include <vadav/note.h>
#include <vadav/design.h>
#include <vadav/view.h>

#include "bench_filter.h"
#include "filter/filter.h"
#include "fixture_richtext.h"
#include "host_driver.h"
#include "host_http.h"

namespace {

struct RestBench : BenchFilterWorld {
    RestBench()
        : BenchFilterWorld(
              {{"TolvoEnabled", "REST"}, {"CreateDocs", "CreateDocs"}, {"UpdateDocs", "UpdateDocs"}},
              [](NOTEHANDLE note) {
                  NSFItemSetText(note, "Form", "Memo", MAXWORD);
                  tolvo::test::RichText rt;
                  for (int i = 0; i < 160; ++i)
                      rt.pardef().pabref(1).text(
                          "Paragraph of about one hundred characters, rendered as HTML by the REST road. " +
                          std::to_string(i));
                  rt.appendTo(note, "Body", 49022);
              }) {}
};

void BM_GetItemAsHTML(benchmark::State& state) {
    RestBench bench;
    if (!bench.ok) return state.SkipWithError("set-up failed");
    tolvo::host::HttpRequest request;
    request.url = "/bench.nsf/api/tolvo/documents/" + bench.unid + "/rtitems/Body?format=html";
    size_t bytes = 0;
    for (auto _ : state) {
        tolvo::host::HttpResponse r = bench.driver->Run(request);
        if (r.status != 200) return state.SkipWithError("GET failed");
        bytes = r.body.size();
    }
    state.counters["requests/s"] =
        benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
    state.counters["page_bytes"] = (double)bytes;
}
BENCHMARK(BM_GetItemAsHTML)->Unit(benchmark::kMicrosecond);

/* The page as a JSON string. */
std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

/* The POST of a page shaped like imported ones as a new document's "html" Body. */
tolvo::host::HttpRequest PostOfPage(size_t bytes) {
    tolvo::host::HttpRequest post;
    post.method = "POST";
    post.url = "/bench.nsf/api/tolvo/documents";
    post.headers.push_back({"Content-Type", "application/json"});
    post.body = R"({"Form":"Memo","Body":{"type":"html","content":)" + JsonString(BenchImportedPage(bytes)) + "}}";
    return post;
}

long MinorFaults() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

/* The page imported once, then read as HTML, the answer's buffer given back
 * as the host gives it back once sent: CPU per GET and page faults per GET. */
void BM_GetImportedPageAsHTML(benchmark::State& state) {
    RestBench bench;
    if (!bench.ok) return state.SkipWithError("set-up failed");
    tolvo::host::HttpResponse created = bench.driver->Run(PostOfPage(size_t(state.range(0))));
    const std::string* location = created.Header("Location");
    if (created.status != 201 || !location) return state.SkipWithError("POST failed");
    tolvo::host::HttpRequest request;
    request.url = location->substr(location->find("/bench.nsf/")) + "/rtitems/Body?format=html";
    size_t bytes = 0;
    const long faults = MinorFaults();
    for (auto _ : state) {
        tolvo::host::HttpResponse r = bench.driver->Run(request);
        if (r.status != 200) return state.SkipWithError("GET failed");
        bytes = r.body.size();
        tolvo::host::KeepAnswerBuffer(std::move(r.body));
    }
    state.counters["faults_per_GET"] = double(MinorFaults() - faults) / double(state.iterations());
    state.counters["HtmlBytes"] = benchmark::Counter(
        double(bytes), benchmark::Counter::kIsIterationInvariantRate, benchmark::Counter::kIs1024);
    state.counters["page_bytes"] = (double)bytes;
}
BENCHMARK(BM_GetImportedPageAsHTML)
    ->Apply([](benchmark::internal::Benchmark* b) { BenchGrowth(b, 512 << 10); })
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

/* The page imported through a POST (a new document each time). */
void BM_PostImportedPage(benchmark::State& state) {
    RestBench bench;
    if (!bench.ok) return state.SkipWithError("set-up failed");
    const tolvo::host::HttpRequest post = PostOfPage(size_t(state.range(0)));
    for (auto _ : state) {
        tolvo::host::HttpResponse created = bench.driver->Run(post);
        if (created.status != 201) return state.SkipWithError("POST failed");
    }
    state.SetBytesProcessed(state.iterations() * int64_t(BenchImportedPage(size_t(state.range(0))).size()));
}
BENCHMARK(BM_PostImportedPage)
    ->Apply([](benchmark::internal::Benchmark* b) { BenchGrowth(b, 512 << 10); })
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_PostTenMembers(benchmark::State& state) {
    RestBench bench;
    if (!bench.ok) return state.SkipWithError("set-up failed");
    tolvo::host::HttpRequest request;
    request.method = "POST";
    request.url = "/bench.nsf/api/tolvo/documents";
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = R"({"Form":"Contact","LastName":"Quux","FirstName":"Ada","Tags":["a","b","c"],"Count":3,)"
                   R"("City":"Oslo","Due":{"type":"date","content":"2024-03-05"},"Scores":[1,2.5,3],)"
                   R"("Readers":{"type":"readers","content":["CN=A/O=B"]},"Note":"ten members"})";
    for (auto _ : state) {
        tolvo::host::HttpResponse r = bench.driver->Run(request);
        if (r.status != 201) return state.SkipWithError("POST failed");
    }
    state.counters["documents/s"] =
        benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PostTenMembers)->Unit(benchmark::kMicrosecond);

}  // namespace

TOLVO_BENCH_GROWTH_MAIN()
