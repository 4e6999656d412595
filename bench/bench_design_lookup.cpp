// A form found by name in databases of 2,000, 8,000 and 32,000 notes, half of
// them documents and half deletion stubs: the look-up goes through the design
// notes only, so its time stays flat as documents and stubs pile up.
#include <benchmark/benchmark.h>

#include <stdio.h>

#include <map>
#include <string>

#include <vadav/database.h>
#include <vadav/design.h>
#include <vadav/item.h>
#include <vadav/note.h>

#include "bench_datadir.h"
#include "bench_fit.h"

namespace {

/* One data directory with a database for each size, each made on first use. */
class Data {
public:
    static Data& Get() {
        static Data data;
        return data;
    }
    // The database of `notes` notes, or "" when it could not be made.
    std::string Database(int notes) {
        auto it = made_.find(notes);
        if (it != made_.end()) return it->second;
        std::string name = "lookup" + std::to_string(notes) + ".nsf";
        if (!dir_.ok() || !Make(name, notes)) name.clear();
        return made_[notes] = name;
    }

private:
    static bool Make(const std::string& name, int notes) {
        if (VadavDbCreate(name.c_str(), "Grüße € 東京 😀", nullptr, ACL_LEVEL_MANAGER)) return false;
        DBHANDLE db = NULLHANDLE;
        if (NSFDbOpen(name.c_str(), &db)) return false;
        bool ok = true;
        for (int i = 0; ok && i < notes; ++i) {
            NOTEHANDLE note = NULLHANDLE;
            ok = NSFNoteCreate(db, &note) == NOERROR;
            if (ok && i == notes / 2) {  // the form, amid the documents
                WORD cls = NOTE_CLASS_FORM;
                NSFNoteSetInfo(note, _NOTE_CLASS, &cls);
                ok = NSFItemSetText(note, "$TITLE", "Grüße|greeting", MAXWORD) == NOERROR;
            } else if (ok) {
                ok = NSFItemSetText(note, "Subject", "東京 😀", MAXWORD) == NOERROR;
            }
            ok = ok && NSFNoteUpdate(note, 0) == NOERROR;
            NOTEID id = 0;
            if (note) {
                NSFNoteGetInfo(note, _NOTE_ID, &id);
                NSFNoteClose(note);
            }
            if (ok && i % 2 && i != notes / 2) ok = NSFNoteDelete(db, id, 0) == NOERROR;  // a stub
        }
        NSFDbClose(db);
        return ok;
    }
    BenchDataDir dir_;
    std::map<int, std::string> made_;
};

void FindFormByName(benchmark::State& state) {
    const std::string name = Data::Get().Database(int(state.range(0)));
    DBHANDLE db = NULLHANDLE;
    if (name.empty() || NSFDbOpen(name.c_str(), &db)) return state.SkipWithError("no data");
    for (auto _ : state) {
        NOTEID id = 0;
        if (NIFFindDesignNote(db, "greeting", NOTE_CLASS_FORM, &id) || !id) {
            state.SkipWithError("form not found");
            break;
        }
    }
    NSFDbClose(db);
}
BENCHMARK(FindFormByName)->Apply([](benchmark::internal::Benchmark* b) { BenchGrowth(b, 2000); })
    ->Unit(benchmark::kMicrosecond);

}  // namespace

TOLVO_BENCH_GROWTH_MAIN()
