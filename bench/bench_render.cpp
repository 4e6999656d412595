// Whole renderings through GenerateHTML of Bodies of about 256 KB, 1 MB and
// 2 MB of records: paragraphs in several fonts, bulleted and numbered lists
// and small tables (passed whole until the table renderer lands), the output
// sent bit by bit to a counting ActOnText callback. RecordBytes and
// HtmlBytes are the bytes of records in and of HTML out per second.
// BM_RenderImported renders imported pages of 64 KiB to 8 MiB of HTML (see
// bench_imported.h); after the runs the program prints their HTML rates and
// the exponent k of time ~ HTML size^k.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include <vadav/env.h>

#include "bench_fit.h"
#include "bench_imported.h"
#include "bench_render.h"

namespace {

using tolvo::test::Font;
using tolvo::test::PabDef;
using tolvo::test::RichText;

/* A Body of at least `target` bytes of records. */
RichText MixedBody(size_t target) {
    RichText rt;
    PabDef plain, bullet, numbered, centred;
    plain.id = 1;
    bullet.id = 2;
    bullet.flags = PABFLAG_BULLET;
    numbered.id = 3;
    numbered.flags = PABFLAG_NUMBEREDLIST;
    numbered.firstLineLeftMargin = numbered.leftMargin = 2880;
    centred.id = 4;
    centred.justify = 3;
    rt.pardef(plain).pardef(bullet).pardef(numbered).pardef(centred).pabref(1);
    size_t total = 0, counted = 0;
    for (int i = 0; total < target; ++i) {
        rt.para().pabref(4).text("A centred heading", Font(FONT_FACE_ROMAN, 14, ISBOLD));
        rt.para().pabref(1).text("Plain text with a ").text("bold", Font(FONT_FACE_SWISS, 10, ISBOLD));
        rt.text(" word, an italic ", Font(FONT_FACE_SWISS, 10, ISITALIC, 2)).text("and <markup> & \"quotes\".");
        rt.para().pabref(2).text("First bullet").para().pabref(2).text("Second bullet");
        rt.para().pabref(3).text("Nested step").para().pabref(1).text("After the list.");
        if (i % 4 == 0) rt.tableBegin().cell().text("a").cell().text("b").row().cell().text("c").tableEnd();
        for (; counted < rt.records().size(); ++counted) total += rt.records()[counted].host.size();
    }
    return rt;
}

void BM_GenerateHTML(benchmark::State& state) {
    static BenchNotes notes("render.nsf");
    const size_t target = size_t(state.range(0));
    size_t bytes = 0;
    NOTEHANDLE note = notes.Note(target, [target] { return MixedBody(target); }, &bytes);
    const size_t html = BenchRenderBody(state, notes.session(), note);
    state.counters["RecordBytes"] =
        benchmark::Counter(double(bytes), benchmark::Counter::kIsIterationInvariantRate, benchmark::Counter::kIs1024);
    state.counters["HtmlBytes"] =
        benchmark::Counter(double(html), benchmark::Counter::kIsIterationInvariantRate, benchmark::Counter::kIs1024);
}
BENCHMARK(BM_GenerateHTML)->Arg(256 << 10)->Arg(1 << 20)->Arg(4 << 20)->Repetitions(3)->Unit(benchmark::kMillisecond);

/* The HTML bytes of each imported page's last rendering, by page size. */
std::map<size_t, size_t>& ImportedHtml() {
    static std::map<size_t, size_t> bytes;
    return bytes;
}

void BM_RenderImported(benchmark::State& state) {
    static BenchNotes notes("imported.nsf");
    const size_t size = size_t(state.range(0));
    NOTEHANDLE note = notes.Imported(size, BenchImportedPage(size));
    const size_t html = BenchRenderBody(state, notes.session(), note);
    ImportedHtml()[size] = html;
    state.counters["HtmlBytes"] =
        benchmark::Counter(double(html), benchmark::Counter::kIsIterationInvariantRate, benchmark::Counter::kIs1024);
}
BENCHMARK(BM_RenderImported)
    ->Arg(64 << 10)
    ->Arg(256 << 10)
    ->Arg(1 << 20)
    ->Arg(4 << 20)
    ->Arg(8 << 20)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

/* The imported pages' HTML rates and k. */
void PrintSummary(const BenchKeeper& keeper) {
    std::vector<double> sizes, times;
    std::printf("\nImported pages rendered (goal: k <= 1.1)\n%10s %12s %12s\n", "page KiB", "HTML KiB", "HTML MB/s");
    for (const auto& [page, html] : ImportedHtml()) {
        const auto run = keeper.seconds.find("BM_RenderImported/" + std::to_string(page));
        if (run == keeper.seconds.end() || !html) continue;
        std::printf("%10zu %12zu %12.1f\n", page >> 10, html >> 10, (double)html / 1e6 / run->second);
        sizes.push_back((double)html);
        times.push_back(run->second);
    }
    if (sizes.size() >= 2) std::printf("k %.3f\n", BenchExponent(sizes, times));
    BenchPrintGrowth(keeper);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    BenchKeeper keeper;
    benchmark::RunSpecifiedBenchmarks(&keeper);
    PrintSummary(keeper);
    benchmark::Shutdown();
    return 0;
}
