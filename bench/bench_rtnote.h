// Benchmarks of the chunk engine: a data directory with one database, a
// note whose "Body" holds what a rich-text builder made, and a session; an
// operation run on a chunk of that Body once per iteration.
#ifndef TOLVO_BENCH_RTNOTE_H
#define TOLVO_BENCH_RTNOTE_H

#include <cstdlib>
#include <benchmark/benchmark.h>

#include <functional>
#include <memory>

#include <vadav/database.h>
#include <vadav/note.h>

#include "bench_datadir.h"
#include "chunk/chunk.h"
#include "filter/filter.h"
#include "fixture_richtext.h"
#include "item/rtitem.h"
#include "session/session.h"

class BenchRichTextNote {
public:
    BenchRichTextNote(const char* database, const std::function<void(tolvo::test::RichText&)>& build)
        : database_(database), dir_(database) {
        if (!dir_.ok()) return;
        if (WireFilter()) std::abort(); /* a service left out */
        if (NSFDbOpen(database, &db_) || NSFNoteCreate(db_, &note_)) return;
        tolvo::test::RichText rt;
        build(rt);
        records_ = rt.size();
        for (const auto& r : rt.records()) bytes_ += r.host.size();
        if (rt.appendTo(note_, "Body")) return;
        session_ = std::make_unique<LSXLsiSession>();
        ok_ = true;
    }
    ~BenchRichTextNote() {
        session_.reset();
        if (note_) NSFNoteClose(note_);
        if (db_) NSFDbClose(db_);
    }
    BenchRichTextNote(const BenchRichTextNote&) = delete;
    BenchRichTextNote& operator=(const BenchRichTextNote&) = delete;

    bool ok() const { return ok_; }
    const char* database() const { return database_; }
    NOTEHANDLE note() const { return note_; }
    size_t records() const { return records_; }
    size_t bytes() const { return bytes_; }
    LSXLsiSession* session() { return session_.get(); }

private:
    const char* database_;
    BenchDataDir dir_;
    DBHANDLE db_ = NULLHANDLE;
    NOTEHANDLE note_ = NULLHANDLE;
    size_t records_ = 0;
    size_t bytes_ = 0;
    std::unique_ptr<LSXLsiSession> session_;
    bool ok_ = false;
};

/* `step` once per iteration on the chunk `definition` of `note`'s Body;
 * false when the item cannot be connected (the state says so). */
inline bool RunOnChunk(benchmark::State& state, LSXLsiSession* session, NOTEHANDLE note,
                       const char* definition, const std::function<WORD(OrvekRTChunk*)>& step) {
    OrvekRTItem item(session);
    if (item.ConnectBackend(note, "Body", 0)) {
        state.SkipWithError("cannot connect the item");
        return false;
    }
    std::unique_ptr<OrvekRTChunk> chunk(item.DefineChunk(definition));
    for (auto _ : state)
        if (step(chunk.get())) state.SkipWithError("the operation failed");
    return true;
}

/* One operation over the whole note per iteration: records/s and bytes/s. */
inline void RunChunkOperation(benchmark::State& state, BenchRichTextNote& data, const char* definition,
                              WORD operation, DWORD a1, const char* s1 = nullptr) {
    if (!data.ok()) {
        state.SkipWithError("the benchmark's note could not be made");
        return;
    }
    const bool ran = RunOnChunk(state, data.session(), data.note(), definition, [&](OrvekRTChunk* chunk) {
        return chunk->AlterRichText(operation, a1, 0, 0, 0, s1, nullptr, nullptr, nullptr);
    });
    if (!ran) return;
    state.counters["records/s"] =
        benchmark::Counter(double(data.records()), benchmark::Counter::kIsIterationInvariantRate);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.bytes()));
}

/* A new note in the database, closed with the database at the end of the scope. */
class BenchScratchNote {
public:
    explicit BenchScratchNote(const char* database) {
        if (NSFDbOpen(database, &db_) || NSFNoteCreate(db_, &note_)) note_ = NULLHANDLE;
    }
    ~BenchScratchNote() {
        if (note_) NSFNoteClose(note_);
        if (db_) NSFDbClose(db_);
    }
    BenchScratchNote(const BenchScratchNote&) = delete;
    BenchScratchNote& operator=(const BenchScratchNote&) = delete;
    DBHANDLE db() const { return db_; }
    NOTEHANDLE get() const { return note_; }

private:
    DBHANDLE db_ = NULLHANDLE;
    NOTEHANDLE note_ = NULLHANDLE;
};

#endif
