// Renderings through GenerateHTML of a Body of 1,000 doclinks and of a 1 MB
// GIF inlined as a data URI (DataImages=Max), the output counted by an
// ActOnText callback. Renderings/s and the picture's megabytes per second.
#include <cstdlib>
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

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

using tolvo::test::Bytes;
using tolvo::test::RichText;

// Builds two notes once per process, one full of doclinks and one holding a large picture, and
// times whole renderings of each Body. Both benchmarks go through Render, which takes the notes
// and their session from the shared Data object, binds the Body once and then repeats GenerateHTML
// alone. The output goes to a callback that drops it, so no cost of storing the HTML enters the
// timing.
WORD Discard(OrvekRTChunk*, const char*, WORD) { return 0; }

RichText Doclinks() {
    NOTELINK link{};
    link.File.Innards[0] = 0x89ABCDEF;
    link.View.File.Innards[0] = 1;
    link.Note.File.Innards[0] = 2;
    RichText rt;
    rt.pardef({.id = 1}).pabref(1);
    for (int i = 0; i < 1000; i++) {
        // Odd links carry "Part Two" and even ones an empty string, so both forms are rendered,
        // 500 times each.
        rt.text("see ").linkExport2(link, "the report", "CN=Srv/O=Org", i % 2 ? "Part Two" : "");
        // A new paragraph follows every tenth link (i = 9, 19, ... 999).
        if (i % 10 == 9) rt.para().pabref(1);
    }
    return rt;
}

RichText Picture() {
    // Only the six signature bytes are GIF data; the rest is filler that gives the picture its
    // 1,048,576 bytes.
    Bytes gif(1 << 20, 0x5A);
    memcpy(gif.data(), "GIF89a", 6);
    RichText rt;
    rt.begin(SIG_CD_GRAPHIC).image(1, 640, 480, gif).end(SIG_CD_GRAPHIC).text("after");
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
    NOTEHANDLE links = NULLHANDLE, picture = NULLHANDLE;

private:
    Data() {
        if (!dir_.ok()) return;
        if (WireFilter()) std::abort(); /* a service left out */
        if (NSFDbOpen("render.nsf", &db_)) return;
        session_ = std::make_unique<LSXLsiSession>();
        if (NSFNoteCreate(db_, &links) || Doclinks().appendTo(links, "Body")) return;
        // If this step fails, ok_ stays false and the doclink benchmark is skipped too, although
        // its note exists.
        if (NSFNoteCreate(db_, &picture) || Picture().appendTo(picture, "Body", 0xFFFFFFF)) return;
        ok_ = true;
    }
    // The session goes first, then the notes, then their database. dir_ is destroyed after this
    // body has run, so the database is closed by then. Handles may be null when the constructor
    // returned early.
    ~Data() {
        session_.reset();
        if (links) NSFNoteClose(links);
        if (picture) NSFNoteClose(picture);
        if (db_) NSFDbClose(db_);
    }
    BenchDataDir dir_{"render.nsf"};
    DBHANDLE db_ = NULLHANDLE;
    std::unique_ptr<LSXLsiSession> session_;
    bool ok_ = false;
};

void Render(benchmark::State& state, NOTEHANDLE note, const char* options) {
    Data& data = Data::Get();
    if (!data.ok() || !note) {
        state.SkipWithError("no data");
        return;
    }
    OrvekRTItem item(data.session());
    if (item.ConnectBackend(note, "Body", 0) || !item.default_chunk) {
        state.SkipWithError("cannot connect the item");
        return;
    }
    for (auto _ : state) {
        char* rest = item.default_chunk->GenerateHTML(nullptr, "HTML", options, 0, nullptr, nullptr, Discard,
                                                      nullptr, nullptr);
        // Text that GenerateHTML returns instead of passing to the callback belongs to the caller;
        // without this, memory would grow with each iteration.
        if (rest) OrvekDeallocatePtr(data.session(), __LINE__, "bench_render_links.cpp", rest);
    }
    state.counters["Renderings"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ThousandDoclinks(benchmark::State& state) { Render(state, Data::Get().links, "OutputToEvent=Yes"); }
BENCHMARK(BM_ThousandDoclinks)->Unit(benchmark::kMillisecond);

void BM_PictureAsDataUri(benchmark::State& state) {
    Render(state, Data::Get().picture, "OutputToEvent=Yes DataImages=Max");
    // Counts the picture's own bytes, not the length of the HTML written.
    state.counters["PictureBytes"] = benchmark::Counter(
        double(1 << 20), benchmark::Counter::kIsIterationInvariantRate, benchmark::Counter::kIs1024);
}
BENCHMARK(BM_PictureAsDataUri)->Unit(benchmark::kMillisecond);

}  // namespace
