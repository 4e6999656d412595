// The JSON-RPC road in process, through the host's driver and the loaded
// filter: db.getTitle and doc.getAuthors one call a request (calls/s), a
// batch of 100 db.getTitle (requests/s within the batch), a batch of 100
// rtc.getText each on its own paragraph's sub-chunk (calls/s), and
// rti.getJSON of every item of a small document (calls/s).
#include "bench_datadir.h"
#include "bench_fit.h"

#include <dlfcn.h>
#include <string.h>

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

namespace {

// The benchmarks build their own world before the timed loop, so its set-up is not in the figures
// and no note is shared between them.
struct RpcBench : BenchFilterWorld {
    RpcBench()
        : BenchFilterWorld({{"TolvoEnabled", "REST,RPC"}}, [](NOTEHANDLE note) {
              // MAXWORD as the length tells the call to take the text up to its terminating null.
              NSFItemSetText(note, "Form", "Memo", MAXWORD);
              NSFItemSetText(note, "Subject", "Bench", MAXWORD);
          }) {}
};

// Builds the request once per benchmark; the loops then run the same constant object again and
// again, so composing the JSON is not timed.
tolvo::host::HttpRequest Call(const std::string& url, const std::string& body) {
    tolvo::host::HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.body = body;
    request.headers.push_back({"Content-Type", "application/json"});
    return request;
}

void BM_GetTitle(benchmark::State& state) {
    RpcBench bench;
    if (!bench.ok) return state.SkipWithError("set-up failed");
    const auto request =
        Call("/bench.nsf/api/tolvo/rpc", R"({"jsonrpc":"2.0","method":"db.getTitle","id":1})");
    for (auto _ : state) {
        tolvo::host::HttpResponse r = bench.driver->Run(request);
        // Returning leaves the loop before the counter is set, so a failed call reports no rate.
        if (r.status != 200) return state.SkipWithError("call failed");
    }
    // The library divides a kIsRate counter by the measured time, CPU time unless told otherwise:
    // 2000 iterations in 0.5 s show as 4000 calls/s.
    state.counters["calls/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GetTitle)->Unit(benchmark::kMicrosecond);

void BM_GetAuthors(benchmark::State& state) {
    RpcBench bench;
    if (!bench.ok) return state.SkipWithError("set-up failed");
    // Saving on: every call also updates the note, as the route does.
    const auto request = Call("/bench.nsf/api/tolvo/documents/" + bench.unid + "/rpc",
                              R"({"jsonrpc":"2.0","method":"doc.getAuthors","id":1})");
    for (auto _ : state) {
        tolvo::host::HttpResponse r = bench.driver->Run(request);
        if (r.status != 200) return state.SkipWithError("call failed");
    }
    state.counters["calls/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GetAuthors)->Unit(benchmark::kMicrosecond);

void BM_BatchOfHundred(benchmark::State& state) {
    RpcBench bench;
    if (!bench.ok) return state.SkipWithError("set-up failed");
    std::string body = "[";
    // The comma goes before every call but the first, which keeps the array valid JSON: i = 0 adds
    // an object with id 0, i = 1 a comma and the object with id 1. Wrapping the separator in
    // std::string makes the + signs join strings, not pointers.
    for (int i = 0; i < 100; ++i)
        body += std::string(i ? "," : "") + R"({"jsonrpc":"2.0","method":"db.getTitle","id":)" +
                std::to_string(i) + "}";
    body += "]";
    const auto request = Call("/bench.nsf/api/tolvo/rpc", body);
    for (auto _ : state) {
        tolvo::host::HttpResponse r = bench.driver->Run(request);
        if (r.status != 200) return state.SkipWithError("batch failed");
    }
    // One iteration answers 100 calls, so the count is scaled before it becomes a rate: 50
    // iterations in 0.1 s are 50,000 requests/s.
    state.counters["requests/s"] =
        benchmark::Counter((double)state.iterations() * 100, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BatchOfHundred)->Unit(benchmark::kMicrosecond);

/* A batch of `range(0)` db.getTitle calls (for the growth exponent). */
void BM_Batch(benchmark::State& state) {
    RpcBench bench;
    if (!bench.ok) return state.SkipWithError("set-up failed");
    // The batch size comes from the registration below and also scales the counter, so rates of
    // different sizes can be compared.
    const int calls = int(state.range(0));
    std::string body = "[";
    for (int i = 0; i < calls; ++i)
        body += std::string(i ? "," : "") + R"({"jsonrpc":"2.0","method":"db.getTitle","id":)" +
                std::to_string(i) + "}";
    body += "]";
    const auto request = Call("/bench.nsf/api/tolvo/rpc", body);
    for (auto _ : state) {
        tolvo::host::HttpResponse r = bench.driver->Run(request);
        if (r.status != 200) return state.SkipWithError("batch failed");
    }
    state.counters["requests/s"] = benchmark::Counter((double)state.iterations() * calls, benchmark::Counter::kIsRate);
}
// Starts at 25 calls and grows by a factor of 4, so the sizes are 25, 100 and 400; the middle one
// matches BM_BatchOfHundred.
BENCHMARK(BM_Batch)->Apply([](benchmark::internal::Benchmark* b) { BenchGrowth(b, 25); })->Unit(benchmark::kMicrosecond);

/* Each call reads one paragraph of a 100-paragraph Body (after the first,
 * empty one) through a "subdef" sub-chunk, made and destroyed within the call. */
void BM_ChunkTextWithSubdefs(benchmark::State& state) {
    BenchFilterWorld bench({{"TolvoEnabled", "REST,RPC"}}, [](NOTEHANDLE note) {
        NSFItemSetText(note, "Form", "Memo", MAXWORD);
        tolvo::test::RichText rt;
        // One paragraph definition, number 1, is shared by all the paragraphs that follow.
        rt.pardef().pabref(1);
        for (int i = 0; i < 100; ++i) rt.para().pabref(1).text("Paragraph " + std::to_string(i + 1) + " of the memo.");
        rt.appendTo(note, "Body");
    });
    if (!bench.ok) return state.SkipWithError("set-up failed");
    std::string body = "[";
    // The number in subdef is i + 2 because paragraphs count from 1 and the first is the empty
    // one: id 0 asks for Paragraph 2, which reads "Paragraph 1 of the memo.", and id 99 asks for
    // Paragraph 101, which reads "Paragraph 100 of the memo."
    for (int i = 0; i < 100; ++i)
        body += std::string(i ? "," : "") + R"({"jsonrpc":"2.0","method":"rtc.getText","id":)" + std::to_string(i) +
                R"(,"subdef":"Paragraph )" + std::to_string(i + 2) + "\"}";
    body += "]";
    const auto request = Call("/bench.nsf/api/tolvo/documents/" + bench.unid + "/rpc?save=no", body);
    tolvo::host::HttpResponse first = bench.driver->Run(request);
    // Looks for the last paragraph's text, which would be missing if the subdef numbers were one
    // too low. It is done once before the timing, so the loop only has to compare the status.
    if (first.status != 200 || first.body.find("Paragraph 100 of the memo.") == std::string::npos)
        return state.SkipWithError("batch failed");
    for (auto _ : state) {
        tolvo::host::HttpResponse r = bench.driver->Run(request);
        if (r.status != 200) return state.SkipWithError("batch failed");
    }
    state.counters["calls/s"] = benchmark::Counter((double)state.iterations() * 100, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ChunkTextWithSubdefs)->Unit(benchmark::kMicrosecond);

// Sends a single call with itemList "*", so the cost grows with the items of the note; here the
// set-up gives it just a Form and a Subject.
void BM_ItemGetJSONAll(benchmark::State& state) {
    RpcBench bench;
    if (!bench.ok) return state.SkipWithError("set-up failed");
    // Not saved: the call's own cost, the note rendered as JSON through a
    // one-document collection.
    const auto request = Call("/bench.nsf/api/tolvo/documents/" + bench.unid + "/rpc?save=no",
                              R"({"jsonrpc":"2.0","method":"rti.getJSON","params":{"itemList":"*"},"id":1})");
    tolvo::host::HttpResponse first = bench.driver->Run(request);
    // "Bench" is the Subject written by RpcBench, so finding it shows that the answer carries the
    // note's items and not just a status of 200.
    if (first.status != 200 || first.body.find("Bench") == std::string::npos)
        return state.SkipWithError("no JSON of the document");
    for (auto _ : state) {
        tolvo::host::HttpResponse r = bench.driver->Run(request);
        if (r.status != 200) return state.SkipWithError("call failed");
    }
    state.counters["calls/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ItemGetJSONAll)->Unit(benchmark::kMicrosecond);

}  // namespace

// Stands outside the unnamed namespace because the program's main must be a global function.
TOLVO_BENCH_GROWTH_MAIN()
