// Table rendering through GenerateHTML: a Body holding one table of rows x 8
// cells with text in every cell, the output sent bit by bit to a counting
// ActOnText callback. HtmlBytes is the HTML written per second, Cells the
// cells rendered per second (its inverse is the time per cell).
#include <benchmark/benchmark.h>

#include <string>

#include "bench_render.h"

namespace {

using tolvo::test::RichText;

RichText TableBody(int rows, int columns) {
    RichText rt;
    rt.pardef({.id = 1}).pabref(1).text("Before the table").para();
    rt.tableBegin();
    for (int r = 0; r < rows; r++) {
        rt.row();
        for (int c = 0; c < columns; c++)
            rt.cell().pabref(1).text("Cell " + std::to_string(r) + "," + std::to_string(c) + " text");
    }
    rt.tableEnd().pabref(1).text("After the table");
    return rt;
}

void BM_RenderTable(benchmark::State& state) {
    static BenchNotes notes("tables.nsf");
    const int rows = int(state.range(0));
    NOTEHANDLE note = notes.Note(size_t(rows), [rows] { return TableBody(rows, 8); });
    const size_t html = BenchRenderBody(state, notes.session(), note);
    state.counters["HtmlBytes"] =
        benchmark::Counter(double(html), benchmark::Counter::kIsIterationInvariantRate, benchmark::Counter::kIs1024);
    state.counters["Cells"] = benchmark::Counter(double(rows) * 8, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RenderTable)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace
