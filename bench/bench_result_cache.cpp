// The result cache as a rendered answer fills it: many small appends of
// HTML (a paragraph's worth each) to "KorbaneResult" among another cache's
// segments, then read out in the filter's portions of 64342 bytes and given
// back. Sizes 1 / 4 / 16 MiB of answer; then the read out alone, at 16 / 64
// / 256 MiB (beyond the processor caches), where a walk from the list's head
// for each portion would show as growth above 1. Prints the growth exponents.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_fit.h"
#include "bench_session.h"
#include "filter/filter.h"
#include "session/caches.h"

namespace {

void BM_AppendResult(benchmark::State& state) {
    LSXLsiSession* session = BenchSession();
    const size_t total = size_t(state.range(0)) << 20;
    const std::string portion = "<p style=\"margin-left: 1em\">Gr\xC3\xBC\xC3\x9F" "e, a paragraph of the answer "
                              "with <b>some</b> markup.</p>\r\n";
    std::string out(64342, '\0');
    for (auto _ : state) {
        session->CopyToCachedStuff(5, CACHE_ACTONTEXT, "other", 0);
        for (size_t done = 0; done < total; done += portion.size())
            session->CopyToCachedStuff(DWORD(portion.size()), KORBANE_RESULT_CACHE, portion.data(), 0);
        const DWORD length = session->LengthOfCachedStuff(KORBANE_RESULT_CACHE);
        for (DWORD sent = 0; sent < length;)
            sent += session->CopyFromCachedStuff(DWORD(out.size()), KORBANE_RESULT_CACHE, out.data(), sent);
        session->CleanUpCachedStuff(KORBANE_RESULT_CACHE);
        session->CleanUpCachedStuff(CACHE_ACTONTEXT);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(total));
}
BENCHMARK(BM_AppendResult)->Apply([](benchmark::internal::Benchmark* b) { BenchGrowth(b, 1); })
    ->Unit(benchmark::kMillisecond);

void BM_ReadResultInPortions(benchmark::State& state) {
    LSXLsiSession* session = BenchSession();
    const size_t total = size_t(state.range(0)) << 20;
    session->CopyToCachedStuff(5, CACHE_ACTONTEXT, "other", 0);
    const std::string chunk(1 << 16, 'x');
    for (size_t done = 0; done < total; done += chunk.size())
        session->CopyToCachedStuff(DWORD(chunk.size()), KORBANE_RESULT_CACHE, chunk.data(), 0);
    const DWORD length = session->LengthOfCachedStuff(KORBANE_RESULT_CACHE);
    std::string out(64342, '\0');
    for (auto _ : state) {
        for (DWORD sent = 0; sent < length;) {
            const DWORD got = session->CopyFromCachedStuff(DWORD(out.size()), KORBANE_RESULT_CACHE, out.data(), sent);
            if (got == 0) break;
            sent += got;
        }
        benchmark::DoNotOptimize(out.data());
    }
    session->CleanUpCachedStuff(KORBANE_RESULT_CACHE);
    session->CleanUpCachedStuff(CACHE_ACTONTEXT);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(total));
}
BENCHMARK(BM_ReadResultInPortions)->Apply([](benchmark::internal::Benchmark* b) { BenchGrowth(b, 16); })
    ->Unit(benchmark::kMillisecond);

}  // namespace

TOLVO_BENCH_GROWTH_MAIN()
