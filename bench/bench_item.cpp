// The rich-text item over the sample memos: writing the five memos through the
// item, the sink and the builders; loading the long memo's Body (over 49,022
// bytes, in several items) and saving the chain again; parsing one paragraph
// string.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <vadav/database.h>
#include <vadav/design.h>
#include <vadav/env.h>
#include <vadav/item.h>
#include <vadav/note.h>
#include <vadav/search.h>
#include <vadav/view.h>

#include "bench_datadir.h"
#include "filter/samples.h"
#include "item/rtitem.h"
#include "records/records.h"
#include "session/session.h"

namespace {

/* A database ready for the samples: the view they link to, nothing else. */
bool NewSampleDatabase(const std::string& path, DBHANDLE* db) {
    // The open is tried only after the create has succeeded. If the view cannot be made, the
    // result is false but the handle is already open, and closing it is left to the caller.
    if (VadavDbCreate(path.c_str(), "Rich Text", nullptr, ACL_LEVEL_MANAGER) || NSFDbOpen(path.c_str(), db))
        return false;
    VADAV_VIEW_COLUMN column{"Subject", "Subject", nullptr, VCF1_M_Sort, 40};
    return VadavCreateView(*db, "Memos|memos", "SELECT Form = \"Memo\"", &column, 1, 0, "", nullptr) ==
           NOERROR;
}

/* One data directory with a sample database, made on first use and removed at exit. */
class Data {
public:
    // The static is built on the first call only, so a failed set-up is not tried again: ok()
    // stays false and each benchmark using it skips.
    static Data& Get() {
        static Data data;
        return data;
    }
    bool ok() const { return ok_; }
    DBHANDLE db() const { return db_; }
    NOTEID long_memo() const { return long_memo_; }
    std::string NextPath() { return "bench" + std::to_string(++databases_) + ".nsf"; }

private:
    Data() {
        if (!dir_.ok() || !NewSampleDatabase("richtext.nsf", &db_) || TolvoWriteRichTextSamples(db_)) return;
        // Captures nothing so that it can serve as a plain callback; the object arrives through
        // param, the this handed to NSFSearch below.
        auto find = [](void* param, SEARCH_MATCH* match, void*) -> STATUS {
            Data* data = static_cast<Data*>(param);
            NOTEHANDLE note = NULLHANDLE;
            // A note that does not open is passed over: NOERROR lets the search go on to the next
            // match.
            if (NSFNoteOpen(data->db_, match->ID.NoteID, 0, &note)) return NOERROR;
            char subject[64] = {0};
            NSFItemGetText(note, "Subject", subject, sizeof subject);
            if (std::string(subject) == "Sample: A long memo") data->long_memo_ = match->ID.NoteID;
            NSFNoteClose(note);
            return NOERROR;
        };
        // The search may succeed without meeting the long memo, so a nonzero note ID is required
        // as well.
        ok_ = NSFSearch(db_, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, find, this, nullptr) ==
                  NOERROR &&
              long_memo_;
    }
    ~Data() {
        // The destructor's body runs before the members are destroyed, so the database is closed
        // while dir_ still exists.
        if (db_) NSFDbClose(db_);
    }
    BenchDataDir dir_;
    DBHANDLE db_ = NULLHANDLE;
    NOTEID long_memo_ = 0;
    int databases_ = 0;
    bool ok_ = false;
};

void WriteSamples(benchmark::State& state) {
    Data& data = Data::Get();
    if (!data.ok()) return state.SkipWithError("no sample database");
    for (auto _ : state) {
        // Every pass writes into a new database, so samples never pile up; making and closing it
        // stay outside the timing.
        state.PauseTiming();
        DBHANDLE db = NULLHANDLE;
        bool ready = NewSampleDatabase(data.NextPath(), &db);
        state.ResumeTiming();
        if (!ready || TolvoWriteRichTextSamples(db)) state.SkipWithError("writing the samples failed");
        state.PauseTiming();
        if (db) NSFDbClose(db);
        state.ResumeTiming();
    }
}
BENCHMARK(WriteSamples)->Unit(benchmark::kMillisecond);

void LoadAndSaveLongBody(benchmark::State& state) {
    Data& data = Data::Get();
    if (!data.ok()) return state.SkipWithError("no sample database");
    LSXLsiSession session;
    NOTEHANDLE note = NULLHANDLE;
    if (NSFNoteOpen(data.db(), data.long_memo(), 0, &note)) return state.SkipWithError("no long memo");
    size_t records = 0;
    for (auto _ : state) {
        OrvekRTItem item(&session);
        if (item.ConnectBackend(note, "Body", 0)) {
            state.SkipWithError("connect failed");
            break;
        }
        body_context* loaded = StoreItemsAndRecords(&item, 0, 1, nullptr, 0, 0, 0, nullptr);
        if (!loaded) {
            state.SkipWithError("load failed");
            break;
        }
        // Set back on every pass, so the counter shows the records of one load and not their sum
        // over the passes.
        records = 0;
        for (record_storage* n = loaded->first_node; n; n = n->next) ++records;
        // Saving under another name leaves Body as it was, so every pass loads the same chain.
        loaded->item_name = "Copy";
        // The status is kept until the context is freed and the copies are deleted, so a failed
        // save goes through the same clean-up.
        STATUS status = SaveBodyItems(loaded, &item);
        DeleteBodyContext(&session, loaded);
        state.PauseTiming();
        // Repeats until the call stops returning NOERROR, so that no item of a chain saved as
        // several is left for the next pass; 4 is the length of the name.
        while (NSFItemDelete(note, "Copy", 4) == NOERROR) {
        }
        state.ResumeTiming();
        if (status) {
            state.SkipWithError("save failed");
            break;
        }
    }
    state.counters["records"] = (double)records;
    NSFNoteClose(note);
}
BENCHMARK(LoadAndSaveLongBody)->Unit(benchmark::kMicrosecond);

void ParseParagraph(benchmark::State& state) {
    LSXLsiSession session;
    OrvekRTItem item(&session);
    // Mixes upper and lower case and puts a comma, a semicolon and a space between the four tab
    // stops.
    const char* text =
        "LEFTMARGIN=1.5 LEFTMARGINFIRST=2 Justify=center Above=double InterLine=single "
        "Tabs='L1, R2.5;C3 D4'";
    for (auto _ : state) {
        // The definitions, masks and shifts start from zero on each pass, so nothing parsed
        // earlier carries over.
        _CDPABDEFEXT pab[2]{};
        WORD add = 0, remove = 0, add2 = 0, remove2 = 0, add3 = 0, remove3 = 0;
        DWORD listAdd[2] = {0, 0}, listRemove[2] = {0, 0};
        int shifts[4] = {0, 0, 0, 0};
        int selector[2][PARAGRAPH_GROUPS];
        WORD status = item.ParseParagraphString(text, nullptr, pab, &add, &remove, &add2, &remove2, &add3,
                                                &remove3, listAdd, listRemove, &shifts[0], &shifts[1],
                                                &shifts[2], &shifts[3], selector);
        benchmark::DoNotOptimize(status);
        benchmark::DoNotOptimize(pab);
    }
}
BENCHMARK(ParseParagraph);

}  // namespace
