// Link matching over one rich-text item of about 1 MB of text: one matching
// pass (operation 2386) against 10,000 keywords that share their first
// letter with words of the text but match none, so every text record is
// scanned and written again; beside it the identity rewrite of the same item
// (operation 4), as the chunk walk bench times it.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string.h>

#include <memory>

#include <vadav/database.h>
#include <vadav/list.h>
#include <vadav/memory.h>
#include <vadav/note.h>

#include "bench_rtnote.h"
#include "session/linkmatch.h"
#include "session/pool.h"
#include "session/session.h"

namespace {

constexpr int kParagraphs = 32000;
constexpr int kKeywords = 10000;

/* The note and the session's keyword tables, made on first use. */
class Data {
public:
    static Data& Get() {
        static Data data;
        return data;
    }
    bool ok() const { return ok_; }
    BenchRichTextNote& note() { return note_; }

private:
    Data() { ok_ = note_.ok() && Keywords(); }

    /* The session's keyword tables: "Pword0000" to "Pword9999", in lists of at most 64 KB. */
    bool Keywords() {
        LSXLsiSession* session = note_.session();
        auto* lm = new link_matching_info(session);
        session->internal->link_matcher = lm;
        lm->buffer1 = static_cast<char*>(ORVEK_ALLOC(session, LINK_MATCHING_MAX_KEYWORDS, TRUE));
        lm->buffer2 = static_cast<char*>(ORVEK_ALLOC(session, kKeywords * sizeof(DWORD), TRUE));
        if (!lm->buffer1 || !lm->buffer2 ||
            OSMemAlloc(BLK_MEM_ALLOC, LINK_MATCHING_ID_BLOCK, &lm->further_handle))
            return false;
        lm->note_ids = static_cast<NOTEID*>(OSLockObject(lm->further_handle));
        int list = 0;
        if (ListAllocate(0, 0, FALSE, &lm->handles[0], nullptr, nullptr)) return false;
        WORD entries = 0;
        for (int i = 0; i < kKeywords; ++i) {
            char word[16];
            snprintf(word, sizeof word, "Pword%04d", i);
            WORD size = 0;
            while (ListAddEntry(lm->handles[list], FALSE, &size, entries, word, WORD(strlen(word)))) {
                if (++list >= LINK_MATCHING_HANDLES ||
                    ListAllocate(0, 0, FALSE, &lm->handles[list], nullptr, nullptr))
                    return false;
                entries = 0;
            }
            ++entries;
            lm->buffer1[i] = 'p';
            lm->note_ids[i] = 0;
        }
        lm->keyword_count = kKeywords;
        lm->shortest_keyword = 9;
        lm->match_kind = 1;
        return true;
    }

    BenchRichTextNote note_{"match.nsf", [](tolvo::test::RichText& rt) {
                                rt.pardef().pabref(1);
                                for (int i = 0; i < kParagraphs; ++i)
                                    rt.para().pabref(1).text("Paragraph text of some thirty.");
                            }};
    bool ok_ = false;
};

void Run(benchmark::State& state, WORD operation, DWORD a1) {
    Data& data = Data::Get();
    if (!data.ok()) {
        state.SkipWithError("no data directory or keyword tables");
        return;
    }
    RunChunkOperation(state, data.note(), "Everything", operation, a1);
}

void BM_LinkMatchingPass(benchmark::State& state) { Run(state, 2386, 2386); }
void BM_IdentityRewrite(benchmark::State& state) { Run(state, 4, 0); }

}  // namespace

BENCHMARK(BM_LinkMatchingPass)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_IdentityRewrite)->Unit(benchmark::kMillisecond)->Iterations(1);
