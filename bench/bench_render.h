// The rendering benchmarks' world: one database of notes whose Bodies are
// made on first use, and whole renderings through GenerateHTML with the
// output sent bit by bit to a callback that counts its bytes.
#ifndef TOLVO_BENCH_RENDER_H
#define TOLVO_BENCH_RENDER_H

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <vadav/database.h>
#include <vadav/note.h>

#include "bench_datadir.h"
#include "chunk/chunk.h"
#include "filter/filter.h"
#include "fixture_richtext.h"
#include "item/rtitem.h"
#include "session/pool.h"
#include "session/session.h"

/* One database with a note per key, each made on first use; all closed and
 * removed at exit. */
class BenchNotes {
public:
    explicit BenchNotes(const char* database) : dir_(database) {
        if (!dir_.ok()) return;
        if (WireFilter()) std::abort(); /* a service left out */
        if (NSFDbOpen(database, &db_)) return;
        session_ = std::make_unique<LSXLsiSession>();
        ok_ = true;
    }
    ~BenchNotes() {
        session_.reset();
        for (auto& [key, note] : notes_) NSFNoteClose(note.first);
        if (db_) NSFDbClose(db_);
    }
    BenchNotes(const BenchNotes&) = delete;
    BenchNotes& operator=(const BenchNotes&) = delete;

    bool ok() const { return ok_; }
    LSXLsiSession* session() { return session_.get(); }
    // The note of the key with `make`'s Body; `bytes` (when given) the
    // host bytes of its records.
    NOTEHANDLE Note(size_t key, const std::function<tolvo::test::RichText()>& make, size_t* bytes = nullptr) {
        auto found = notes_.find(key);
        if (found == notes_.end()) {
            NOTEHANDLE note = NULLHANDLE;
            if (!ok_ || NSFNoteCreate(db_, &note)) return NULLHANDLE;
            const tolvo::test::RichText rt = make();
            if (rt.appendTo(note, "Body")) {
                NSFNoteClose(note);
                return NULLHANDLE;
            }
            size_t total = 0;
            for (const auto& r : rt.records()) total += r.host.size();
            found = notes_.emplace(key, std::make_pair(note, total)).first;
        }
        if (bytes) *bytes = found->second.second;
        return found->second.first;
    }
    // The note of the key whose Body is `html` imported (made on first use);
    // `bytes` the HTML's size.
    NOTEHANDLE Imported(size_t key, const std::string& html, size_t* bytes = nullptr) {
        auto found = notes_.find(key);
        if (found == notes_.end()) {
            NOTEHANDLE note = NULLHANDLE;
            if (!ok_ || NSFNoteCreate(db_, &note)) return NULLHANDLE;
            bool done = false;
            {
                OrvekRTItem item(session_.get());
                done = !item.ConnectBackend(note, "Body", 1) && item.default_chunk &&
                       !item.default_chunk->AlterRichText(2448, 3, 0, 0, 0, html.c_str(), "", nullptr, nullptr) &&
                       !item.Save();
            }
            if (!done) {
                NSFNoteClose(note);
                return NULLHANDLE;
            }
            found = notes_.emplace(key, std::make_pair(note, html.size())).first;
        }
        if (bytes) *bytes = found->second.second;
        return found->second.first;
    }

private:
    BenchDataDir dir_;
    DBHANDLE db_ = NULLHANDLE;
    std::map<size_t, std::pair<NOTEHANDLE, size_t>> notes_;
    std::unique_ptr<LSXLsiSession> session_;
    bool ok_ = false;
};

inline size_t& BenchHtmlBytes() {
    static size_t bytes = 0;
    return bytes;
}

/* With RENDER_DUMP=<prefix> set, each rendering's HTML is kept and the last
 * one written to <prefix><argument>.html, to compare the output of two
 * builds; RENDER_OPTIONS replaces the options the pages are rendered with. */
inline std::string*& BenchDumpText() {
    static std::string* text = nullptr;
    return text;
}

inline WORD BenchCountPortion(OrvekRTChunk*, const char* portion, WORD length) {
    BenchHtmlBytes() += length;
    if (BenchDumpText()) BenchDumpText()->append(portion, length);
    return 0;
}

/* Renders the note's Body once per iteration; the HTML bytes of the last
 * rendering, or 0 with the benchmark skipped when the item cannot be bound. */
inline size_t BenchRenderBody(benchmark::State& state, LSXLsiSession* session, NOTEHANDLE note) {
    if (!note) {
        state.SkipWithError("no data");
        return 0;
    }
    OrvekRTItem item(session);
    if (item.ConnectBackend(note, "Body", 0) || !item.default_chunk) {
        state.SkipWithError("cannot connect the item");
        return 0;
    }
    const char* dump = std::getenv("RENDER_DUMP");
    const char* options = std::getenv("RENDER_OPTIONS");
    std::string text;
    BenchDumpText() = dump ? &text : nullptr;
    size_t html = 0;
    for (auto _ : state) {
        BenchHtmlBytes() = 0;
        text.clear();
        char* rest = item.default_chunk->GenerateHTML(nullptr, "HTML", options ? options : "OutputToEvent=Yes", 0,
                                                      nullptr, nullptr, BenchCountPortion, nullptr, nullptr);
        if (rest) {
            BenchHtmlBytes() += strlen(rest);
            if (dump) text += rest;
            OrvekDeallocatePtr(session, __LINE__, "bench_render.h", rest);
        }
        html = BenchHtmlBytes();
    }
    BenchDumpText() = nullptr;
    if (dump) {
        const std::string path = std::string(dump) + std::to_string(state.range(0)) + ".html";
        if (FILE* f = std::fopen(path.c_str(), "wb")) {
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
        }
    }
    return html;
}

#endif
