// The collection export repeating one document by the chunks of its Body,
// a Body of 50, 200 and 800 paragraphs (for the growth exponent): by every
// paragraph ("Paragraph *") and by a range that names a chunk for every
// number ("Paragraph 1-*", which ends with the paragraphs the Body holds).
// Only the Subject is written, so the time is the repeat's own.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string.h>

#include <string>

#include <vadav/database.h>
#include <vadav/item.h>
#include <vadav/note.h>

#include "bench_fit.h"
#include "bench_rtnote.h"
#include "collection/collection.h"
#include "collection/export.h"

namespace {

size_t g_records = 0; /* "target" members seen, counted across portions */
std::string g_tail;

WORD CountRecords(OrvekCollection*, char* text, WORD length) {
    std::string seen = g_tail + std::string(text, length);
    for (size_t at = seen.find("\"target\""); at != std::string::npos; at = seen.find("\"target\"", at + 1))
        g_records++;
    g_tail = seen.size() > 7 ? seen.substr(seen.size() - 7) : seen;
    return 0;
}

BenchRichTextNote& Data() {
    static BenchRichTextNote data("repeat.nsf", [](tolvo::test::RichText& rt) { rt.pardef().pabref(1); });
    return data;
}

void RepeatByChunk(benchmark::State& state, const char* chunk) {
    BenchRichTextNote& data = Data();
    BenchScratchNote note(data.database());
    if (!data.ok() || !note.get()) return state.SkipWithError("no note");
    const int paragraphs = int(state.range(0));
    tolvo::test::RichText rt;
    rt.pardef().pabref(1);
    for (int i = 0; i < paragraphs; ++i) rt.para().pabref(1).text("Paragraph text of some thirty.");
    if (rt.appendTo(note.get(), "Body") || NSFItemSetText(note.get(), "Subject", "Repeated", MAXWORD) ||
        NSFNoteUpdate(note.get(), 0))
        return state.SkipWithError("cannot write the note");
    CollectionExportEngine = ExportCollection;
    OrvekCollection collection(data.session());
    if (!collection.AddDocBackend(note.get())) return state.SkipWithError("cannot add the note");
    const std::string options = std::string("RepeatBy=Chunk RepeatChunk='") + chunk + "' OutputToEvent=Yes";
    for (auto _ : state) {
        g_records = 0;
        g_tail.clear();
        collection.last_error = 0;
        collection.GenerateJSON("HTML", "Subject", "", options.c_str(), WORD(options.size()), nullptr, nullptr,
                                CountRecords);
        if (collection.last_error) return state.SkipWithError("export failed");
        /* the Body's records open with a paragraph of their own */
        if (g_records != size_t(paragraphs) + 1) return state.SkipWithError("not one record per paragraph");
    }
    state.counters["records/s"] =
        benchmark::Counter(double(paragraphs), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_RepeatEveryParagraph(benchmark::State& state) { RepeatByChunk(state, "Paragraph *"); }
void BM_RepeatParagraphRange(benchmark::State& state) { RepeatByChunk(state, "Paragraph 1-*"); }

BENCHMARK(BM_RepeatEveryParagraph)
    ->Apply([](benchmark::internal::Benchmark* b) { BenchGrowth(b, 50); })
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepeatParagraphRange)
    ->Apply([](benchmark::internal::Benchmark* b) { BenchGrowth(b, 50); })
    ->Unit(benchmark::kMillisecond);

}  // namespace

TOLVO_BENCH_GROWTH_MAIN()
