// Link matching over one rich-text item: one matching pass (operation 2386)
// against 10,000 keywords that share their first letter with words of the
// text but match none, so every text record is scanned and written again;
// over items of 2,000, 8,000 and 32,000 paragraphs (the largest about 1 MB),
// with the growth exponent printed after the runs; beside it the identity
// rewrite of the largest item (operation 4), as the chunk walk bench times it.
//
// LINK_MATCHING_DUMP=<file> first writes, for comparing builds, the Body an
// item gets from one pass whose keywords do occur and overlap (substrings,
// every tenth keyword a prefix of nine others, Grüße € 東京 around them).
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <memory>
#include <string>

#include <vadav/database.h>
#include <vadav/list.h>
#include <vadav/memory.h>
#include <vadav/note.h>

#include "bench_fit.h"
#include "bench_rtnote.h"
#include "session/linkmatch.h"
#include "session/pool.h"
#include "session/session.h"

namespace {

constexpr int kLargest = 32000;
constexpr int kKeywords = 10000;

void Paragraphs(tolvo::test::RichText& rt, int count, bool occurring) {
    rt.pardef().pabref(1);
    char text[128];
    for (int i = 0; i < count; ++i) {
        if (occurring)
            snprintf(text, sizeof text, "Grüße € 東京, Pword%04d and pword%03dx, some thirty.", (i * 7) % kKeywords,
                     (i * 3) % 1000);
        else
            snprintf(text, sizeof text, "Paragraph text of some thirty.");
        rt.para().pabref(1).text(text);
    }
}

/* The session's keyword tables: "Pword0000" to "Pword9999" (or, where they
 * are to occur, every tenth of them three digits long), in lists of at most
 * 64 KB. */
bool Keywords(LSXLsiSession* session, bool occurring) {
    delete session->internal->link_matcher;
    auto* lm = new link_matching_info(session);
    session->internal->link_matcher = lm;
    lm->buffer1 = static_cast<char*>(ORVEK_ALLOC(session, LINK_MATCHING_MAX_KEYWORDS, TRUE));
    lm->buffer2 = static_cast<char*>(ORVEK_ALLOC(session, kKeywords * sizeof(DWORD), TRUE));
    if (!lm->buffer1 || !lm->buffer2 || OSMemAlloc(BLK_MEM_ALLOC, LINK_MATCHING_ID_BLOCK, &lm->further_handle))
        return false;
    lm->note_ids = static_cast<NOTEID*>(OSLockObject(lm->further_handle));
    int list = 0;
    if (ListAllocate(0, 0, FALSE, &lm->handles[0], nullptr, nullptr)) return false;
    WORD entries = 0;
    for (int i = 0; i < kKeywords; ++i) {
        char word[16];
        if (occurring && i % 10 == 0)
            snprintf(word, sizeof word, "Pword%03d", i / 10);
        else
            snprintf(word, sizeof word, "Pword%04d", i);
        WORD size = 0;
        while (ListAddEntry(lm->handles[list], FALSE, &size, entries, word, WORD(strlen(word)))) {
            if (++list >= LINK_MATCHING_HANDLES || ListAllocate(0, 0, FALSE, &lm->handles[list], nullptr, nullptr))
                return false;
            entries = 0;
        }
        ++entries;
        lm->buffer1[i] = 'p';
        lm->note_ids[i] = 0;
    }
    lm->keyword_count = kKeywords;
    lm->shortest_keyword = occurring ? 8 : 9;
    lm->match_kind = occurring ? 4 : 1;
    return true;
}

/* The notes, one per size, and the session's keyword tables, made on first use. */
class Data {
public:
    static Data& Get() {
        static Data data;
        return data;
    }
    bool ok() const { return ok_; }
    BenchRichTextNote& largest() { return note_; }
    NOTEHANDLE Note(int paragraphs) {
        if (paragraphs == kLargest) return note_.note();
        auto& kept = smaller_[paragraphs];
        if (!kept) {
            kept = std::make_unique<BenchScratchNote>(note_.database());
            tolvo::test::RichText rt;
            Paragraphs(rt, paragraphs, false);
            if (!kept->get() || rt.appendTo(kept->get(), "Body")) return NULLHANDLE;
        }
        return kept->get();
    }

private:
    Data() {
        ok_ = note_.ok() && Dump() && Keywords(note_.session(), false);
    }

    /* The Body of an item whose keywords occur, after one pass, in the file
     * LINK_MATCHING_DUMP names (nothing without it). */
    bool Dump() {
        const char* file = getenv("LINK_MATCHING_DUMP");
        if (!file || !*file) return true;
        BenchScratchNote scratch(note_.database());
        tolvo::test::RichText rt;
        Paragraphs(rt, 4000, true);
        if (!scratch.get() || rt.appendTo(scratch.get(), "Body") || !Keywords(note_.session(), true)) return false;
        {
            OrvekRTItem item(note_.session());
            if (item.ConnectBackend(scratch.get(), "Body", 0)) return false;
            std::unique_ptr<OrvekRTChunk> chunk(item.DefineChunk("Everything"));
            if (chunk->AlterRichText(2386, 2386, 0, 0, 0, nullptr, nullptr, nullptr, nullptr) || item.Save())
                return false;
        }
        FILE* out = fopen(file, "wb");
        if (!out) return false;
        for (const tolvo::test::Bytes& value : tolvo::test::ItemValues(scratch.get(), "Body"))
            fwrite(value.data(), 1, value.size(), out);
        fclose(out);
        return true;
    }

    BenchRichTextNote note_{"match.nsf", [](tolvo::test::RichText& rt) { Paragraphs(rt, kLargest, false); }};
    std::map<int, std::unique_ptr<BenchScratchNote>> smaller_;
    bool ok_ = false;
};

void BM_LinkMatchingPass(benchmark::State& state) {
    Data& data = Data::Get();
    const NOTEHANDLE note = data.ok() ? data.Note(int(state.range(0))) : NULLHANDLE;
    if (!note) {
        state.SkipWithError("no data directory, note or keyword tables");
        return;
    }
    RunOnChunk(state, data.largest().session(), note, "Everything", [](OrvekRTChunk* chunk) {
        return chunk->AlterRichText(2386, 2386, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    });
    state.counters["records/s"] =
        benchmark::Counter(double(state.range(0)) * 2, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_IdentityRewrite(benchmark::State& state) {
    Data& data = Data::Get();
    if (!data.ok()) {
        state.SkipWithError("no data directory or keyword tables");
        return;
    }
    RunChunkOperation(state, data.largest(), "Everything", 4, 0);
}

}  // namespace

BENCHMARK(BM_LinkMatchingPass)->Apply([](benchmark::internal::Benchmark* b) { BenchGrowth(b, kLargest / 16); })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_IdentityRewrite)->Unit(benchmark::kMillisecond)->Iterations(1);

TOLVO_BENCH_GROWTH_MAIN()
