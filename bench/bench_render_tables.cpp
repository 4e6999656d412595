// Table rendering through GenerateHTML: a Body holding one table of rows x 8
// cells with text in every cell, the output sent piece by piece to a counting
// ActOnText callback. HtmlBytes is the HTML written per second, Cells the
// cells rendered per second (its inverse is the time per cell).
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include <vadav/database.h>
#include <vadav/note.h>

#include "bench_datadir.h"
#include "chunk/chunk.h"
#include "filter/filter.h"
#include "fixture_richtext.h"
#include "item/rtitem.h"
#include "session/pool.h"
#include "session/session.h"

namespace {

using tolvo::test::RichText;

size_t html_bytes = 0;

WORD CountPiece(OrvekRTChunk*, const char*, WORD length) {
    html_bytes += length;
    return 0;
}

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

class Data {
public:
    static Data& Get() {
        static Data data;
        return data;
    }
    bool ok() const { return ok_; }
    LSXLsiSession* session() { return session_.get(); }
    NOTEHANDLE Note(int rows) {
        auto found = notes_.find(rows);
        if (found != notes_.end()) return found->second;
        NOTEHANDLE note = NULLHANDLE;
        if (NSFNoteCreate(db_, &note)) return NULLHANDLE;
        if (TableBody(rows, 8).appendTo(note, "Body")) return NULLHANDLE;
        notes_[rows] = note;
        return note;
    }

private:
    Data() {
        if (!dir_.ok()) return;
        WireFilter();
        if (NSFDbOpen("tables.nsf", &db_)) return;
        session_ = std::make_unique<LSXLsiSession>();
        ok_ = true;
    }
    ~Data() {
        session_.reset();
        for (auto& [rows, note] : notes_) NSFNoteClose(note);
        if (db_) NSFDbClose(db_);
    }
    BenchDataDir dir_{"tables.nsf"};
    DBHANDLE db_ = NULLHANDLE;
    std::map<int, NOTEHANDLE> notes_;
    std::unique_ptr<LSXLsiSession> session_;
    bool ok_ = false;
};

void BM_RenderTable(benchmark::State& state) {
    Data& data = Data::Get();
    const int rows = int(state.range(0));
    NOTEHANDLE note = data.ok() ? data.Note(rows) : NULLHANDLE;
    if (!note) {
        state.SkipWithError("no data");
        return;
    }
    OrvekRTItem item(data.session());
    if (item.ConnectBackend(note, "Body", 0) || !item.default_chunk) {
        state.SkipWithError("cannot connect the item");
        return;
    }
    size_t html = 0;
    for (auto _ : state) {
        html_bytes = 0;
        char* rest = item.default_chunk->GenerateHTML(nullptr, "HTML", "OutputToEvent=Yes", 0, nullptr, nullptr,
                                                      CountPiece, nullptr, nullptr);
        if (rest) {
            html_bytes += strlen(rest);
            OrvekDeallocatePtr(data.session(), __LINE__, "bench_render_tables.cpp", rest);
        }
        html = html_bytes;
    }
    state.counters["HtmlBytes"] =
        benchmark::Counter(double(html), benchmark::Counter::kIsIterationInvariantRate, benchmark::Counter::kIs1024);
    state.counters["Cells"] = benchmark::Counter(double(rows) * 8, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RenderTable)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace
