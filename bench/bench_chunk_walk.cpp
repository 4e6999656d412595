// The chunk engine over one rich-text item of more than 100,000 records in
// several body items: a reading walk of "Everything" (operation 83), the
// probe of every table, the rewrite of the whole item (operation 4) with
// its commit, and a paragraph change of the whole item; and a table of
// 10,000 rows sorted by a column (the row keys, then the sort step); a
// picture's base64 beside the rewrite of its item; a form of 200 fields
// rendered with a document's values (operation 88).
#include <benchmark/benchmark.h>

#include <stdio.h>

#include <vadav/database.h>
#include <vadav/env.h>
#include <vadav/cdrecords.h>
#include <vadav/item.h>
#include <vadav/note.h>

#include "bench_fit.h"
#include "bench_rtnote.h"

namespace {

constexpr int kParagraphs = 30000;
constexpr int kTableEvery = 15;

/* One database with the note, made on first use and removed at exit. */
BenchRichTextNote& Data() {
    static BenchRichTextNote data("walk.nsf", [](tolvo::test::RichText& rt) {
        rt.pardef().pabref(1);
        for (int i = 0; i < kParagraphs; ++i) {
            rt.para().pabref(1).text("Paragraph text of some thirty.");
            if (i % kTableEvery == 0)
                rt.tableBegin().cell().text("a").cell().text("b").row().cell().text("c").tableEnd();
        }
    });
    return data;
}

void Run(benchmark::State& state, const char* definition, WORD operation, DWORD a1,
         const char* s1 = nullptr) {
    RunChunkOperation(state, Data(), definition, operation, a1, s1);
}

void BM_ReadEverything(benchmark::State& state) { Run(state, "Everything", 83, 0); }
void BM_ProbeEveryTable(benchmark::State& state) { Run(state, "Table *", 1, 2321); }
void BM_RewriteAndCommit(benchmark::State& state) { Run(state, "Everything", 4, 0); }
void BM_ChangeParagraph(benchmark::State& state) { Run(state, "Everything", 2364, 0, "Justify=center"); }

/* A note with one table of rows of two cells (the argument), keys in reverse order. */
void BM_SortTableRows(benchmark::State& state) {
    BenchRichTextNote& data = Data();
    BenchScratchNote note("walk.nsf");
    if (!data.ok() || !note.get()) return state.SkipWithError("no note");
    const int rows = int(state.range(0));
    tolvo::test::RichText rt;
    rt.pardef().pabref(1).tableBegin();
    for (int i = 0; i < rows; ++i) {
        if (i) rt.row();
        char key[16];
        snprintf(key, sizeof key, "%05d", rows - i);
        rt.cell().text(key).cell().text("value");
    }
    rt.tableEnd();
    if (rt.appendTo(note.get(), "Body")) return state.SkipWithError("cannot write the table");
    const bool ran = RunOnChunk(state, data.session(), note.get(), "Table 1; Row *", [](OrvekRTChunk* chunk) {
        WORD status = chunk->AlterRichText(11, 0, 0, 0, 0, nullptr, "TEXT", nullptr, nullptr);
        return status ? status : chunk->AlterRichText(2396, 0, 0, 0, 0, "", nullptr, nullptr, nullptr);
    });
    if (ran)
        state.counters["rows/s"] = benchmark::Counter(double(rows), benchmark::Counter::kIsIterationInvariantRate);
}

/* A note of paragraphs (the argument) whose texts sort in reverse, sorted by
 * their text as a caller's Sort of "Paragraph *" does. */
void BM_SortParagraphs(benchmark::State& state) {
    BenchRichTextNote& data = Data();
    BenchScratchNote note("walk.nsf");
    if (!data.ok() || !note.get()) return state.SkipWithError("no note");
    const int paragraphs = int(state.range(0));
    tolvo::test::RichText rt;
    rt.pardef().pabref(1);
    for (int i = 0; i < paragraphs; ++i) {
        char key[48];
        snprintf(key, sizeof key, "%05d Grüße € 東京", paragraphs - i);
        if (i) rt.para().pabref(1);
        rt.text(key);
    }
    if (rt.appendTo(note.get(), "Body")) return state.SkipWithError("cannot write the paragraphs");
    const bool ran = RunOnChunk(state, data.session(), note.get(), "Paragraph *",
                                [](OrvekRTChunk* chunk) { return chunk->Sort("TEXT", 0, 0); });
    if (ran)
        state.counters["paragraphs/s"] =
            benchmark::Counter(double(paragraphs), benchmark::Counter::kIsIterationInvariantRate);
}

/* A note with one JPEG of 45,000 bytes: its base64 (60,000 characters, under
 * the result text's maximum of 65,341) through operation 2825, beside the
 * rewrite of the same item (operation 4), in one run. */
constexpr DWORD kJpegBytes = 45000;

void GraphicNote(benchmark::State& state, WORD operation, DWORD a1) {
    BenchRichTextNote& data = Data();
    BenchScratchNote note("walk.nsf");
    if (!data.ok() || !note.get()) return state.SkipWithError("no note");
    tolvo::test::Bytes jpeg(kJpegBytes);
    for (DWORD i = 0; i < kJpegBytes; ++i) jpeg[i] = BYTE(i * 31 + 7);
    jpeg[0] = 0xFF;
    jpeg[1] = 0xD8;
    tolvo::test::RichText rt;
    rt.pardef().pabref(1).text("A picture").para().image(CDIMAGETYPE_JPEG, 640, 480, jpeg);
    if (rt.appendTo(note.get(), "Body")) return state.SkipWithError("cannot write the picture");
    LSXLsiSession* session = data.session();
    const bool ran = RunOnChunk(state, session, note.get(), "Everything", [&](OrvekRTChunk* chunk) {
        const WORD status = chunk->AlterRichText(operation, a1, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        return status ? status : WORD(operation == 2825 && session->scratch_length != 60000);
    });
    if (ran) state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kJpegBytes));
}

void BM_EncodeGraphic(benchmark::State& state) { GraphicNote(state, 2825, 65341); }
void BM_RewriteGraphic(benchmark::State& state) { GraphicNote(state, 4, 0); }

/* A form body of 200 text fields, each a label and a bracketed field group,
 * rendered with a document that holds a value for each. */
constexpr int kFormFields = 200;

void BM_RenderFormFields(benchmark::State& state) {
    BenchRichTextNote& data = Data();
    BenchScratchNote scratch("walk.nsf");
    if (!data.ok() || !scratch.get()) return state.SkipWithError("no note");
    const DBHANDLE db = scratch.db();
    const NOTEHANDLE document = scratch.get();
    tolvo::test::RichText form;
    form.pardef().pabref(1);
    for (int i = 0; i < kFormFields; ++i) {
        const std::string name = "Field" + std::to_string(i);
        const std::string value = "Value of field " + std::to_string(i);
        NSFItemSetText(document, name.c_str(), value.c_str(), WORD(value.size()));
        CDFIELD f{};
        f.DataType = TYPE_TEXT;
        f.FontID = tolvo::test::Font();
        f.NameLength = WORD(name.size());
        CDEXTFIELD e{};
        form.para().pabref(1).text(name + ": ");
        form.begin(SIG_CD_FIELD)
            .record(SIG_CD_EXT_FIELD, _CDEXTFIELD, &e, sizeof e)
            .record(SIG_CD_FIELD, _CDFIELD, &f, sizeof f, name)
            .end(SIG_CD_FIELD);
    }
    for (auto _ : state) {
        state.PauseTiming();
        NOTEHANDLE note = NULLHANDLE;
        if (NSFNoteCreate(db, &note) || form.appendTo(note, "Body")) {
            state.SkipWithError("cannot write the form");
            break;
        }
        {
            OrvekRTItem item(data.session());
            if (item.ConnectBackend(note, "Body", 0) || !item.default_chunk) {
                state.SkipWithError("cannot connect the item");
                NSFNoteClose(note);
                break;
            }
            state.ResumeTiming();
            const WORD status = item.default_chunk->AlterRichText(88, 2829, document, 0, 0, nullptr, nullptr,
                                                                  nullptr, nullptr);
            state.PauseTiming();
            if (status) state.SkipWithError("the rendering failed");
        }
        NSFNoteClose(note);
        state.ResumeTiming();
    }
    state.counters["fields/s"] =
        benchmark::Counter(double(kFormFields), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_RenderFormFields)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeGraphic)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RewriteGraphic)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SortTableRows)
    ->Apply([](benchmark::internal::Benchmark* b) { BenchGrowth(b, 625); })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_SortParagraphs)
    ->Apply([](benchmark::internal::Benchmark* b) { BenchGrowth(b, 1000); })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_ReadEverything)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProbeEveryTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RewriteAndCommit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChangeParagraph)->Unit(benchmark::kMillisecond);

}  // namespace

TOLVO_BENCH_GROWTH_MAIN()
