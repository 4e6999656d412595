// Whole renderings through GenerateHTML of Bodies of about 256 KB, 1 MB and
// 2 MB of records: paragraphs in several fonts, bulleted and numbered lists
// and small tables (passed whole until the table renderer lands), the output
// sent piece by piece to a counting ActOnText callback. RecordBytes and
// HtmlBytes are the bytes of records in and of HTML out per second.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>

#include <vadav/database.h>
#include <vadav/env.h>
#include <vadav/note.h>

#include "bench_datadir.h"
#include "chunk/chunk.h"
#include "filter/filter.h"
#include "fixture_richtext.h"
#include "item/rtitem.h"
#include "session/pool.h"
#include "session/session.h"

namespace {

using tolvo::test::Font;
using tolvo::test::PabDef;
using tolvo::test::RichText;

size_t html_bytes = 0;

WORD CountPiece(OrvekRTChunk*, const char*, WORD length) {
    html_bytes += length;
    return 0;
}

/* A Body of at least `target` bytes of records. */
RichText MixedBody(size_t target, size_t* bytes) {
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
    *bytes = total;
    return rt;
}

/* One database with a note per size, made on first use and removed at exit. */
class Data {
public:
    static Data& Get() {
        static Data data;
        return data;
    }
    bool ok() const { return ok_; }
    LSXLsiSession* session() { return session_.get(); }
    NOTEHANDLE Note(size_t target, size_t* bytes) {
        auto found = notes_.find(target);
        if (found != notes_.end()) {
            *bytes = found->second.second;
            return found->second.first;
        }
        NOTEHANDLE note = NULLHANDLE;
        if (NSFNoteCreate(db_, &note)) return NULLHANDLE;
        RichText rt = MixedBody(target, bytes);
        if (rt.appendTo(note, "Body")) return NULLHANDLE;
        notes_[target] = {note, *bytes};
        return note;
    }

private:
    Data() {
        if (!dir_.ok()) return;
        WireFilter();
        if (NSFDbOpen("render.nsf", &db_)) return;
        session_ = std::make_unique<LSXLsiSession>();
        ok_ = true;
    }
    ~Data() {
        session_.reset();
        for (auto& [size, note] : notes_) NSFNoteClose(note.first);
        if (db_) NSFDbClose(db_);
    }

    BenchDataDir dir_{"render.nsf"};
    DBHANDLE db_ = NULLHANDLE;
    std::map<size_t, std::pair<NOTEHANDLE, size_t>> notes_;
    std::unique_ptr<LSXLsiSession> session_;
    bool ok_ = false;
};

void BM_GenerateHTML(benchmark::State& state) {
    Data& data = Data::Get();
    size_t bytes = 0;
    NOTEHANDLE note = data.ok() ? data.Note(size_t(state.range(0)), &bytes) : NULLHANDLE;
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
            OrvekDeallocatePtr(data.session(), __LINE__, "bench_render.cpp", rest);
        }
        html = html_bytes;
    }
    state.counters["RecordBytes"] =
        benchmark::Counter(double(bytes), benchmark::Counter::kIsIterationInvariantRate, benchmark::Counter::kIs1024);
    state.counters["HtmlBytes"] =
        benchmark::Counter(double(html), benchmark::Counter::kIsIterationInvariantRate, benchmark::Counter::kIs1024);
}
BENCHMARK(BM_GenerateHTML)->Arg(256 << 10)->Arg(1 << 20)->Arg(2 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
