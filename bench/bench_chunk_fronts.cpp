// The chunk's fronts over large items: every property of the chunk's table
// read by name on a small item (reads/s), ReplaceText over an item of
// more than 100,000 records (MB/s of the item), keyword matching of 1,000
// keywords of a reference view over an item of about 1 MB (keywords/s), and
// beside them the reading walk of "Everything" over the first item in the
// same run, the engine's own pace to compare the fronts with.
// REPLACE_DUMP=<file> first writes, for comparing builds, the Body an item of
// mixed paragraphs (Grüße € 東京 😀, words at their starts and ends, the
// pattern twice in a row) gets from each of a table of replacements: case,
// accent and whole-word switches, wildcards, the same-length replacement,
// highlighting, a pattern of a multi-byte character.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <memory>
#include <string>

#include <vadav/database.h>
#include <vadav/item.h>
#include <vadav/note.h>
#include <vadav/view.h>

#include "bench_datadir.h"
#include "bench_fit.h"
#include "chunk/chunk.h"
#include "filter/filter.h"
#include "fixture_richtext.h"
#include "item/rtitem.h"
#include "session/lmbcs.h"
#include "session/session.h"

namespace {

// Measures chunk calls on notes of one scratch database. The Data singleton builds the database,
// the notes and the keyword view on first use, and sets ok_ only when all of it worked. Each
// benchmark then binds an OrvekRTItem to the Body of one note, takes its "Everything" chunk
// through Bind() and repeats one call on it. They share Data's session and notes, so the setup
// stays outside the timed loops. Data also runs the optional dump, and a failed dump leaves the
// data unusable for the benchmarks.
constexpr const char* kDatabase = "fronts.nsf";
// 34,000 times three gives 102,000 records, just over the 100,000 the large item is meant to
// exceed. It should stay divisible by 16, see the registration of BM_ReplaceText.
constexpr int kParagraphs = 34000;  // three records each
constexpr int kKeywords = 1000;
// A lower bound: the text is written in whole paragraphs until it reaches this size.
constexpr size_t kMatchBytes = 1u << 20;

class Data {
public:
    static Data& Get() {
        static Data data;
        return data;
    }
    bool ok() const { return ok_; }
    NOTEHANDLE big() const { return big_; }
    /* A note of `paragraphs` paragraphs like the big one, made on first use
     * (the big one for its own count); its records and bytes beside it. */
    NOTEHANDLE Sized(int paragraphs, size_t* records, size_t* bytes) {
        // The big note already has this shape, so the largest size of the growth run reuses it
        // instead of building a second one.
        if (paragraphs == kParagraphs) {
            *records = records_;
            *bytes = bytes_;
            return big_;
        }
        // The lookup creates an empty entry for a new count, and its null note is the sign that
        // the item is still to be built. Later calls with the same count return the kept note,
        // which the destructor closes.
        sized& kept = sized_[paragraphs];
        if (!kept.note) {
            tolvo::test::RichText rt;
            rt.pardef().pabref(1);
            for (int i = 0; i < paragraphs; ++i) rt.para().pabref(1).text("Paragraph text of some thirty.");
            kept.records = rt.size();
            for (const auto& r : rt.records()) kept.bytes += r.host.size();
            if (NSFNoteCreate(db_, &kept.note) || rt.appendTo(kept.note, "Body")) return NULLHANDLE;
        }
        *records = kept.records;
        *bytes = kept.bytes;
        return kept.note;
    }
    NOTEHANDLE text() const { return text_; }
    NOTEHANDLE small() const { return small_; }
    size_t records() const { return records_; }
    size_t bytes() const { return bytes_; }
    LSXLsiSession* session() { return session_.get(); }

private:
    // Each early return leaves ok_ false and the handles not yet made null, which the destructor
    // and Bind() both rely on.
    Data() {
        if (!dir_.ok()) return;
        WireFilter();
        if (NSFDbOpen(kDatabase, &db_) || NSFNoteCreate(db_, &big_) || NSFNoteCreate(db_, &text_) ||
            NSFNoteCreate(db_, &small_))
            return;
        // The small item has text before and after a table of two rows with two cells each, so the
        // property reads have both paragraphs and a table to look at.
        tolvo::test::RichText small;
        small.pardef().pabref(1).text("A short paragraph before the table.");
        small.tableBegin().cell().text("one").cell().text("two").row().cell().text("three").cell().text(
            "four");
        small.tableEnd();
        small.para().pabref(1).text("And one after it.");
        if (small.appendTo(small_, "Body")) return;
        tolvo::test::RichText rt;
        rt.pardef().pabref(1);
        // The searched word "thirty" occurs once in each paragraph, so replacing it in this item
        // means 34,000 matches.
        for (int i = 0; i < kParagraphs; ++i) rt.para().pabref(1).text("Paragraph text of some thirty.");
        records_ = rt.size();
        for (const auto& r : rt.records()) bytes_ += r.host.size();
        if (rt.appendTo(big_, "Body")) return;

        // The reference documents, keywords kw0000 to kw0999, and a text that names them.
        VADAV_VIEW_COLUMN column{"Key", "Key", nullptr, VCF1_M_Sort, 10};
        if (VadavCreateView(db_, "Keywords", "SELECT Form = \"Keyword\"", &column, 1, 0, "", nullptr)) return;
        for (int i = 0; i < kKeywords; ++i) {
            NOTEHANDLE doc = NULLHANDLE;
            if (NSFNoteCreate(db_, &doc)) return;
            char key[16];
            snprintf(key, sizeof key, "kw%04d", i);
            NSFItemSetText(doc, "Form", "Keyword", MAXWORD);
            NSFItemSetText(doc, "Key", key, MAXWORD);
            STATUS status = NSFNoteUpdate(doc, 0);
            // Closed before the status is looked at, so a failed update does not leave the
            // document open.
            NSFNoteClose(doc);
            if (status) return;
        }
        tolvo::test::RichText words;
        words.pardef().pabref(1);
        std::string line;
        size_t written = 0;
        // Only a flushed line raises the count, so the loop can end only right after a flush and
        // no partial line is lost. Each piece has 27 characters, so a line is flushed at 15 pieces
        // or 405 characters, and 2,590 such paragraphs make 1,048,950 bytes.
        for (int i = 0; written < kMatchBytes; ++i) {
            char key[32];
            // 7 and 2,000 have no common factor, so 2,000 steps name every number from 0 to 1999
            // once, in scattered order. Half of them are keywords of the view; the rest, such as
            // kw1001 at i = 143, look alike but have no document.
            snprintf(key, sizeof key, "text kw%04d and more words ", (i * 7) % (kKeywords * 2));
            line += key;
            if (line.size() > 400) {
                words.para().pabref(1).text(line);
                written += line.size();
                line.clear();
            }
        }
        if (words.appendTo(text_, "Body")) return;
        // The dump binds its items to this session, so it has to exist before the call.
        session_ = std::make_unique<LSXLsiSession>();
        ok_ = Dump();
    }

    /* The Body after each replacement of the table, one after the other, in
     * the file REPLACE_DUMP names (nothing without it). */
    bool Dump() {
        const char* file = getenv("REPLACE_DUMP");
        // No dump asked for counts as success, or ordinary runs would find no usable data.
        if (!file || !*file) return true;
        const char* texts[] = {"Grüße € 東京 😀 and thirty THIRTY Thirty thírty.",
                               "thirtythirty thirty-one, athirty", "Paragraph text of some thirty.",
                               "東京 東京東京 Grüße grüsse GRÜSSE"};
        struct replace_case {
            const char* target;
            // Not used by the highlighting case, which passes on only the target.
            const char* with;
            WORD operation;  // 2392 replace, 2399 same length, 2373 highlight
            WORD caseSensitive, accentSensitive, wholeWord, wildcards;
        } const cases[] = {
            {"thirty", "TEXT", 2392, 0, 0, 0, 0},    {"thirty", "TEXT", 2392, 1, 0, 0, 0},
            {"thirty", "Grüße", 2392, 0, 1, 0, 0},   {"thirty", "x", 2392, 0, 0, 1, 0},
            {"th?rty", "€", 2392, 0, 0, 0, 1},       {"th*ty", "—", 2392, 0, 0, 0, 1},
            {"thirty", "ab", 2399, 0, 0, 0, 0},      {"Grüße", "Gruss", 2392, 0, 0, 0, 0},
            {"東京", "Tōkyō", 2392, 0, 0, 0, 0},     {"東京", "", 2373, 0, 0, 0, 0},
            {"thirtythirty", "y", 2392, 0, 0, 0, 0}, {"😀", "smile", 2392, 0, 0, 0, 0},
            {"grüsse", "Grüße", 2392, 0, 0, 0, 0},   {"t", "T", 2392, 1, 0, 0, 0},
        };
        FILE* out = fopen(file, "wb");
        if (!out) return false;
        bool ok = true;
        // Each case gets a fresh note with the same text, so no replacement sees the result of an
        // earlier one and a difference between two dumps points to a single case.
        for (const replace_case& c : cases) {
            NOTEHANDLE note = NULLHANDLE;
            if (NSFNoteCreate(db_, &note)) return false;
            tolvo::test::RichText rt;
            rt.pardef().pabref(1);
            // Forty paragraphs take the four texts in turn, ten times each, converted from the
            // UTF-8 of the source to LMBCS.
            for (int i = 0; i < 40; ++i) rt.para().pabref(1).text(TextToLMBCS(texts[i % 4]));
            {
                // The inner block ends the life of the chunk and the item before the note's values
                // are read and the note is closed.
                OrvekRTItem item(session_.get());
                ok = !rt.appendTo(note, "Body") && !item.ConnectBackend(note, "Body", 0);
                std::unique_ptr<OrvekRTChunk> chunk(ok ? item.DefineChunk("Everything") : nullptr);
                if (chunk) {
                    chunk->CaseSensitive = c.caseSensitive;
                    chunk->AccentSensitive = c.accentSensitive;
                    chunk->SearchWordBoundaries = c.wholeWord;
                    chunk->TextWildcards = c.wildcards;
                    // Converted first because the lengths passed below count LMBCS bytes, which
                    // differ from the UTF-8 lengths for text such as "東京".
                    const std::string target = TextToLMBCS(c.target), with = TextToLMBCS(c.with);
                    ok = !(c.operation == 2373
                               ? chunk->HighlightText(target.c_str(), 0)
                               : chunk->AlterRichText(c.operation, WORD(with.size()), WORD(target.size()), 1,
                                                      0, with.c_str(), target.c_str(), nullptr, nullptr)) &&
                         !item.Save();
                }
            }
            if (ok)
                for (const tolvo::test::Bytes& value : tolvo::test::ItemValues(note, "Body"))
                    fwrite(value.data(), 1, value.size(), out);
            NSFNoteClose(note);
            if (!ok) break;
        }
        fclose(out);
        return ok;
    }
    // Teardown runs against the order of creation: the session, then the notes, then the database
    // that holds them. The data directory goes last, as a member destroyed after this body.
    ~Data() {
        session_.reset();
        for (auto& [count, kept] : sized_)
            if (kept.note) NSFNoteClose(kept.note);
        if (big_) NSFNoteClose(big_);
        if (text_) NSFNoteClose(text_);
        if (small_) NSFNoteClose(small_);
        if (db_) NSFDbClose(db_);
    }

    // Declared first, so it is constructed before the constructor body opens the database and
    // destroyed after all other members.
    BenchDataDir dir_{kDatabase};
    DBHANDLE db_ = NULLHANDLE;
    NOTEHANDLE big_ = NULLHANDLE, text_ = NULLHANDLE, small_ = NULLHANDLE;
    size_t records_ = 0, bytes_ = 0;
    struct sized {
        NOTEHANDLE note = NULLHANDLE;
        size_t records = 0, bytes = 0;
    };
    // Keyed by the number of paragraphs; the big note is not in here, so no handle is closed
    // twice.
    std::map<int, sized> sized_;
    std::unique_ptr<LSXLsiSession> session_;
    bool ok_ = false;
};

/* The item of the note bound, with its "Everything" chunk; false (skipped) otherwise. */
bool Bind(benchmark::State& state, NOTEHANDLE note, OrvekRTItem* item, std::unique_ptr<OrvekRTChunk>* chunk) {
    if (!Data::Get().ok() || item->ConnectBackend(note, "Body", 0)) {
        state.SkipWithError("no data");
        return false;
    }
    // The caller owns the chunk that DefineChunk returns, hence the unique_ptr. Callers declare
    // the item before the chunk, so the chunk is destroyed first.
    chunk->reset(item->DefineChunk("Everything"));
    return *chunk != nullptr;
}

void BM_PropertyReads(benchmark::State& state) {
    Data& data = Data::Get();
    OrvekRTItem item(data.session());
    std::unique_ptr<OrvekRTChunk> chunk;
    if (!Bind(state, data.small(), &item, &chunk)) return;
    // The table ends at a row without a name; counting it once keeps that walk out of the timing.
    size_t rows = 0;
    while (rtchunk_prop_table[rows].name) ++rows;
    char text[256];
    for (auto _ : state)
        for (size_t i = 0; i < rows; ++i)
            benchmark::DoNotOptimize(chunk->GetPropertyText(rtchunk_prop_table[i].name, text, sizeof text));
    state.counters["rows"] = double(rows);
    // The benchmark library multiplies the value by the iterations and divides by the time: with
    // 100 rows, 10 passes in one second show as 1,000 reads/s.
    state.counters["reads/s"] =
        benchmark::Counter(double(rows), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ReadEverything(benchmark::State& state) {
    Data& data = Data::Get();
    OrvekRTItem item(data.session());
    std::unique_ptr<OrvekRTChunk> chunk;
    if (!Bind(state, data.big(), &item, &chunk)) return;
    for (auto _ : state)
        if (chunk->AlterRichText(83, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr))
            state.SkipWithError("failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.bytes()));
    state.counters["records"] = double(data.records());
}

/* The argument is the item's paragraphs (three records each). */
void BM_ReplaceText(benchmark::State& state) {
    Data& data = Data::Get();
    size_t records = 0, bytes = 0;
    const NOTEHANDLE note = data.ok() ? data.Sized(int(state.range(0)), &records, &bytes) : NULLHANDLE;
    OrvekRTItem item(data.session());
    std::unique_ptr<OrvekRTChunk> chunk;
    if (!note || !Bind(state, note, &item, &chunk)) return;
    // The word is replaced by itself, so every pass finds the same matches in an item of the same
    // text. With a different replacement, only the first pass would have work to do.
    for (auto _ : state)
        if (chunk->ReplaceText("thirty", 6, "thirty", 6, "TEXT")) state.SkipWithError("failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    state.counters["records"] = double(records);
}

void BM_KeywordMatching(benchmark::State& state) {
    Data& data = Data::Get();
    OrvekRTItem item(data.session());
    std::unique_ptr<OrvekRTChunk> chunk;
    if (!Bind(state, data.text(), &item, &chunk)) return;
    // Unlike the status calls above, a result of zero is the failure here.
    for (auto _ : state)
        if (!chunk->KeywordMatching("", kDatabase, "Keywords", "Key", "", "MinLength=3"))
            state.SkipWithError("failed");
    // Counts the view's keywords once per pass, not their matches: the text names each of them
    // about 19 times.
    state.counters["keywords/s"] =
        benchmark::Counter(double(kKeywords), benchmark::Counter::kIsIterationInvariantRate);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kMatchBytes));
}

}  // namespace

BENCHMARK(BM_PropertyReads)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadEverything)->Unit(benchmark::kMillisecond);
// BenchGrowth starts from 2,125 paragraphs and goes up by fours, to 8,500 and 34,000; the last
// equals kParagraphs and so lands on the big note.
BENCHMARK(BM_ReplaceText)
    ->Apply([](benchmark::internal::Benchmark* b) { BenchGrowth(b, kParagraphs / 16); })
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeywordMatching)->Unit(benchmark::kMillisecond);

TOLVO_BENCH_GROWTH_MAIN()
