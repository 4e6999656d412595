// The collection export over a view of 100,000 documents with five columns,
// written as JSON into a counting ActOnText: documents/s and MB/s; and
// exports of one document each: exports/s; and the first 6,250, 25,000 and
// 100,000 documents of the view, for the growth exponent. EXPORT_DUMP=<file> also writes
// the first whole export's JSON there (to compare outputs by hash).
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string>

#include <vadav/database.h>
#include <vadav/item.h>
#include <vadav/note.h>
#include <vadav/view.h>

#include "bench_datadir.h"
#include "bench_fit.h"
#include "collection/collection.h"
#include "collection/export.h"

namespace {

constexpr int kDocuments = 100000;
size_t g_bytes = 0;
FILE* g_dump = nullptr; /* while the first export is written */

WORD Count(OrvekCollection*, char* text, WORD length) {
    g_bytes += length;
    if (g_dump) fwrite(text, 1, length, g_dump);
    return 0;
}

/* One JSON export of the collection's five columns; false when it failed. */
bool ExportAsJSON(OrvekCollection& collection) {
    collection.last_error = 0;
    collection.GenerateJSON("HTML", "Number,Name,City,Amount,Note", "", "OutputToEvent=Yes", 0, nullptr, nullptr,
                            Count);
    return collection.last_error == 0;
}

/* One data directory with the view, made on first use and removed at exit. */
class Data {
public:
    static Data& Get() {
        static Data data;
        return data;
    }
    bool ok() const { return ok_; }

private:
    Data() {
        if (!dir_.ok()) return;
        DBHANDLE db = NULLHANDLE;
        if (NSFDbOpen("export.nsf", &db)) return;
        VADAV_VIEW_COLUMN columns[] = {{"Number", "Number", nullptr, VCF1_M_Sort, 10},
                                       {"Name", "Name", nullptr, 0, 20},
                                       {"City", "City", nullptr, 0, 20},
                                       {"Amount", "Amount", nullptr, 0, 10},
                                       {"Note", "Note", nullptr, 0, 30}};
        bool made = VadavCreateView(db, "All", "", columns, 5, 0, "", nullptr) == NOERROR;
        // Saved in transactions of 10,000 documents (a file sync per batch).
        for (int i = 0; made && i < kDocuments; ++i) {
            if (i % 10000 == 0) made = (i == 0 || NSFTransactionCommit(db, 0) == NOERROR) &&
                                       NSFTransactionBegin(db, 0) == NOERROR;
            NOTEHANDLE note = NULLHANDLE;
            char number[16], amount[16];
            snprintf(number, sizeof number, "%06d", i);
            snprintf(amount, sizeof amount, "%d.%02d", i % 1000, i % 100);
            made = NSFNoteCreate(db, &note) == NOERROR && NSFItemSetText(note, "Number", number, MAXWORD) == NOERROR &&
                   NSFItemSetText(note, "Name", "Ann \"the\" Tester", MAXWORD) == NOERROR &&
                   NSFItemSetText(note, "City", "Zürich", MAXWORD) == NOERROR &&
                   NSFItemSetText(note, "Amount", amount, MAXWORD) == NOERROR &&
                   NSFItemSetText(note, "Note", "line one\nline two </script>", MAXWORD) == NOERROR &&
                   NSFNoteUpdate(note, 0) == NOERROR;
            if (note) NSFNoteClose(note);
        }
        made = made && NSFTransactionCommit(db, 0) == NOERROR;
        NSFDbClose(db);
        ok_ = made;
    }
    BenchDataDir dir_{"export.nsf"};
    bool ok_ = false;
};

void ExportViewAsJSON(benchmark::State& state) {
    if (!Data::Get().ok()) return state.SkipWithError("no data");
    CollectionExportEngine = ExportCollection;
    LSXLsiSession session;
    OrvekCollection collection(&session);
    if (collection.AddByView("", "export.nsf", "All", nullptr, "") != kDocuments) return state.SkipWithError("short");
    g_bytes = 0;
    const char* dump = getenv("EXPORT_DUMP");
    g_dump = dump && *dump ? fopen(dump, "wb") : nullptr;
    for (auto _ : state) {
        const bool ok = ExportAsJSON(collection);
        if (g_dump) fclose(g_dump);
        g_dump = nullptr;
        if (!ok) return state.SkipWithError("export failed");
        if (collection.EntriesProcessed != kDocuments) return state.SkipWithError("short export");
    }
    state.SetItemsProcessed(state.iterations() * kDocuments);
    state.SetBytesProcessed((int64_t)g_bytes);
}
BENCHMARK(ExportViewAsJSON)->Unit(benchmark::kMillisecond)->Iterations(3);

/* The first `range(0)` documents of the view exported (for the growth
 * exponent: the cost of an export per document stays the same). */
void ExportDocumentsAsJSON(benchmark::State& state) {
    if (!Data::Get().ok()) return state.SkipWithError("no data");
    CollectionExportEngine = ExportCollection;
    LSXLsiSession session;
    OrvekCollection collection(&session);
    const long documents = long(state.range(0));
    const std::string most = "MaxToAdd=" + std::to_string(documents);
    if (collection.AddByView("", "export.nsf", "All", nullptr, most.c_str()) != documents)
        return state.SkipWithError("short");
    g_bytes = 0;
    for (auto _ : state)
        if (!ExportAsJSON(collection)) return state.SkipWithError("export failed");
    state.SetItemsProcessed(state.iterations() * documents);
}
BENCHMARK(ExportDocumentsAsJSON)
    ->Apply([](benchmark::internal::Benchmark* b) { BenchGrowth(b, kDocuments / 16); })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

/* Exports of one document each, as a request for one document makes: what
 * an export costs beside its documents (set-up, item context, clean-up). */
void ExportOneDocumentAsJSON(benchmark::State& state) {
    if (!Data::Get().ok()) return state.SkipWithError("no data");
    CollectionExportEngine = ExportCollection;
    LSXLsiSession session;
    OrvekCollection collection(&session);
    if (collection.AddByView("", "export.nsf", "All", nullptr, "MaxToAdd=1") != 1) return state.SkipWithError("short");
    g_bytes = 0;
    for (auto _ : state)
        if (!ExportAsJSON(collection)) return state.SkipWithError("export failed");
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed((int64_t)g_bytes);
}
BENCHMARK(ExportOneDocumentAsJSON)->Unit(benchmark::kMicrosecond);

}  // namespace

TOLVO_BENCH_GROWTH_MAIN()
