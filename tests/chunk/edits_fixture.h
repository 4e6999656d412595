// Helpers for the engine's editing operations on a bound item: run one
// operation on a chunk, and find what it added between the records that stayed.
#ifndef TOLVO_TESTS_CHUNK_EDITS_FIXTURE_H
#define TOLVO_TESTS_CHUNK_EDITS_FIXTURE_H

#include "item_fixture.h"

namespace tolvo::test {

// The records an operation added: after = before[0, at) + added + before[at, end).
struct Inserted {
    bool pure = false;  // the rest is byte-identical
    size_t at = 0;
    std::vector<Rec> added;
};

inline Inserted Diff(const std::vector<Rec>& before, const std::vector<Rec>& after) {
    Inserted r;
    if (after.size() < before.size()) return r;
    size_t p = 0;
    while (p < before.size() && before[p].host == after[p].host) ++p;
    size_t q = 0;
    while (q < before.size() - p && before[before.size() - 1 - q].host == after[after.size() - 1 - q].host)
        ++q;
    r.pure = p + q == before.size();
    r.at = p;
    r.added.assign(after.begin() + long(p), after.end() - long(q));
    // The leftmost of the places the same records could have gone.
    while (r.at > 0 && !r.added.empty() && r.added.back().host == before[r.at - 1].host) {
        r.added.insert(r.added.begin(), r.added.back());
        r.added.pop_back();
        --r.at;
    }
    return r;
}

inline WORD PabidOf(const Rec& r) {  // of a definition or reference
    return r.signature == SIG_CD_PABDEFINITION ? Word(r.host.data() + 4) : Word(r.host.data() + 2);
}
inline WORD FlagsOf(const Rec& r) { return Word(r.host.data() + offsetof(CDPABDEFINITION, Flags)); }

// A CDKEYWORD in host form: options as (text, selected), flags.
inline Bytes KeywordRecord(const std::vector<std::pair<std::string, bool>>& options, WORD flags) {
    const size_t k = options.size();
    Bytes b(14 + 3 * k, 0);
    auto word = [&](size_t at, WORD v) {
        b[at] = BYTE(v);
        b[at + 1] = BYTE(v >> 8);
    };
    word(0, SIG_CD_KEYWORD);
    b[7] = 10;  // 10 point
    word(8, WORD(k));
    word(10, flags);
    for (size_t i = 0; i < k; ++i) {
        b[12 + i] = options[i].second ? '1' : '0';
        word(14 + k + 2 * i, WORD(options[i].first.size()));
        b.insert(b.end(), options[i].first.begin(), options[i].first.end());
    }
    word(2, WORD(b.size()));
    return b;
}

class ChunkEditTest : public ChunkItemTest {
protected:
    // The operation on a chunk of the definition, inserting (append 0) or appending.
    WORD Run(const char* definition, WORD operation, DWORD append, DWORD a1 = 0, DWORD a2 = 0,
             const char* s1 = nullptr, const char* s2 = nullptr, DWORD a3 = 0, DWORD a4 = 0) {
        auto chunk = Chunk(definition);
        if (!chunk) return 0xFFFF;
        chunk->append_at_end = append;
        return chunk->AlterRichText(operation, a1, a2, a3, a4, s1, s2, nullptr, nullptr);
    }
    // The wiki tests' reference: a view "Pages" of the Form "Page" notes,
    // holding "Home Page".
    void AddHomePage() {
        VADAV_VIEW_COLUMN column{"Subject", "Subject", nullptr, VCF1_M_Sort, 10};
        ASSERT_EQ(VadavCreateView(db, "Pages", "SELECT Form = \"Page\"", &column, 1, 0, "", nullptr), 0);
        NOTEHANDLE page = NULLHANDLE;
        ASSERT_EQ(NSFNoteCreate(db, &page), 0);
        NSFItemSetText(page, "Form", "Page", MAXWORD);
        NSFItemSetText(page, "Subject", "Home Page", MAXWORD);
        ASSERT_EQ(NSFNoteUpdate(page, 0), 0);
        NSFNoteClose(page);
    }
    // A compiled formula in the session's result text, or none.
    void Formula(const char* text) {
        session->scratch_length = 0;
        if (!text || !*text) return;
        std::vector<BYTE> compiled;
        ASSERT_EQ(CompileFormula(text, WORD(strlen(text)), &compiled), 0);
        memcpy(session->scratch, compiled.data(), compiled.size());
        session->scratch_length = WORD(compiled.size());
    }
    static int Count(const std::vector<Rec>& records, WORD signature) {
        int n = 0;
        for (const Rec& r : records) n += r.signature == signature;
        return n;
    }
};

}  // namespace tolvo::test

#endif
