// Script taken out of a mail's HTML: a page of paragraphs, links, pictures
// and planted script, and two hostile ones (text elements opened within one
// another, and text elements each holding a comment that never ends), at
// three sizes a factor 4 apart (KiB): the cost must grow with the text alone.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_fit.h"
#include "import/scriptfree.h"

namespace {

std::string Repeated(const std::string& portion, size_t kib) {
    std::string text;
    while (text.size() < (kib << 10)) text += portion;
    return text;
}

void Clean(benchmark::State& state, const std::string& html) {
    for (auto _ : state) benchmark::DoNotOptimize(WithoutScripts(html));
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)html.size());
}

void BM_CleanMailPage(benchmark::State& state) {
    Clean(state, Repeated("<p style=\"color: #336699\" onclick=\"steal()\">Grüße € 東京 😀 <a href=\"http://example.com/"
                          "a\">link</a> <a href=\"javascript:steal()\">x</a></p><!-- a note --><img src=\"cid:a@b\" "
                          "alt=\"dot\" onerror=\"steal()\"><script>steal()</script>\n",
                          (size_t)state.range(0)));
}
BENCHMARK(BM_CleanMailPage)->Apply([](benchmark::internal::Benchmark* b) { BenchGrowth(b, 64); })
    ->Unit(benchmark::kMillisecond);

void BM_CleanNestedTextElements(benchmark::State& state) {
    Clean(state, Repeated("<title>", (size_t)state.range(0)) + "</title>");
}
BENCHMARK(BM_CleanNestedTextElements)->Apply([](benchmark::internal::Benchmark* b) { BenchGrowth(b, 64); })
    ->Unit(benchmark::kMillisecond);

void BM_CleanOpenComments(benchmark::State& state) {
    Clean(state, Repeated("<style><!-- -- </style>", (size_t)state.range(0)));
}
BENCHMARK(BM_CleanOpenComments)->Apply([](benchmark::internal::Benchmark* b) { BenchGrowth(b, 64); })
    ->Unit(benchmark::kMillisecond);

}  // namespace

TOLVO_BENCH_GROWTH_MAIN()
