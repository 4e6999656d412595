// Collections over a view of 100,000 documents: gathered eagerly, gathered
// lazily and walked to the end, and selected into an ID table in view order.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string>

#include <vadav/database.h>
#include <vadav/design.h>
#include <vadav/env.h>
#include <vadav/idtable.h>
#include <vadav/item.h>
#include <vadav/note.h>
#include <vadav/view.h>

#include "bench_datadir.h"
#include "collection/collection.h"
#include "session/selection.h"

namespace {

// Compares ways to go through one large view, with the bare opening of the view's collection as
// the base line. Data fills the database once and closes it again; each benchmark asks Data for it
// first, so any of them can run alone, and then reaches it by file name. Those that gather
// documents use a session of their own and check that all of them arrived, so a short result is
// reported as an error rather than as a fast time.
constexpr int kDocuments = 100000;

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
        if (NSFDbOpen("bench.nsf", &db)) return;
        VADAV_VIEW_COLUMN column{"Number", "Number", nullptr, VCF1_M_Sort, 10};
        bool made = VadavCreateView(db, "All", "", &column, 1, 0, "", nullptr) == NOERROR;
        // The first failure clears made and ends the loop, so ok_ is set only for a complete set
        // of documents.
        for (int i = 0; made && i < kDocuments; ++i) {
            NOTEHANDLE note = NULLHANDLE;
            char number[16];
            // The keys are text, so the zeros make text order agree with number order: 000009
            // comes before 000010, while a plain 10 would sort before 9.
            snprintf(number, sizeof number, "%06d", i);
            made = NSFNoteCreate(db, &note) == NOERROR &&
                   NSFItemSetText(note, "Number", number, MAXWORD) == NOERROR &&
                   NSFNoteUpdate(note, 0) == NOERROR;
            // Outside the chain above, so a note whose item or update failed is closed as well.
            if (note) NSFNoteClose(note);
        }
        NSFDbClose(db);
        ok_ = made;
    }
    // Lives as long as the static Data, so the file is there for all benchmarks.
    BenchDataDir dir_{"bench.nsf"};
    bool ok_ = false;
};

void AddByViewEager(benchmark::State& state) {
    if (!Data::Get().ok()) return state.SkipWithError("no data");
    LSXLsiSession session;
    for (auto _ : state) {
        // A new collection for each pass, so none starts with documents already gathered; its
        // destruction is part of the time.
        OrvekCollection collection(&session);
        DWORD added = collection.AddByView("", "bench.nsf", "All", nullptr, "");
        if (added != kDocuments) return state.SkipWithError("short");
    }
    state.SetItemsProcessed(state.iterations() * kDocuments);
}
BENCHMARK(AddByViewEager)->Unit(benchmark::kMillisecond);

void AddByViewLateBindingWalked(benchmark::State& state) {
    if (!Data::Get().ok()) return state.SkipWithError("no data");
    LSXLsiSession session;
    for (auto _ : state) {
        OrvekCollection collection(&session);
        collection.AddByView("", "bench.nsf", "All", nullptr, "LateBinding=Yes");
        int rows = 0;
        // The first step passes 1 and the later ones 0 as first argument. Without a first entry
        // the walk is empty, and the row check below reports it.
        for (orvek_collection* e = collection.first_entry ? collection.first_entry->GetNext(1, 1) : nullptr;
             e; e = e->GetNext(0, 1))
            ++rows;
        if (rows != kDocuments) return state.SkipWithError("short");
    }
    state.SetItemsProcessed(state.iterations() * kDocuments);
}
BENCHMARK(AddByViewLateBindingWalked)->Unit(benchmark::kMillisecond);

void ViewSelectionKeepOrder(benchmark::State& state) {
    if (!Data::Get().ok()) return state.SkipWithError("no data");
    LSXLsiSession session;
    DBHANDLE db = NULLHANDLE;
    if (NSFDbOpen("bench.nsf", &db)) return state.SkipWithError("no database");
    for (auto _ : state) {
        DHANDLE table = NULLHANDLE;
        if (ViewSelection(&session, db, "All", nullptr, nullptr, &table, 1))
            return state.SkipWithError("failed");
        // The selection hands the table to the caller, who has to destroy it in each pass.
        IDDestroyTable(table);
    }
    NSFDbClose(db);
    // The rate is based on SORTED_IDLIST_MAX entries a pass, not on kDocuments, so compare it with
    // the others by time rather than by items.
    state.SetItemsProcessed(state.iterations() * SORTED_IDLIST_MAX);
}
BENCHMARK(ViewSelectionKeepOrder)->Unit(benchmark::kMillisecond);

/* The stand-in building the view's index: what the three above share. */
void OpenViewOnly(benchmark::State& state) {
    if (!Data::Get().ok()) return state.SkipWithError("no data");
    DBHANDLE db = NULLHANDLE;
    NOTEID view = 0;
    // Finding the view's note ID happens once, before the loop, so only opening and closing the
    // collection is timed.
    if (NSFDbOpen("bench.nsf", &db) || NIFFindDesignNoteExt(db, "All", NOTE_CLASS_VIEW, "-G40n^", &view, 0))
        return state.SkipWithError("no view");
    for (auto _ : state) {
        HCOLLECTION collection = NULLHANDLE;
        if (NIFOpenCollection(db, db, view, 0, NULLHANDLE, &collection, nullptr, nullptr, nullptr, nullptr))
            return state.SkipWithError("failed");
        NIFCloseCollection(collection);
    }
    NSFDbClose(db);
    state.SetItemsProcessed(state.iterations() * kDocuments);
}
BENCHMARK(OpenViewOnly)->Unit(benchmark::kMillisecond);

}  // namespace
