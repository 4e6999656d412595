// Fuzz target: the randomised chunk test with the fuzzer's bytes for its
// random numbers: a shipped sample memo, a chunk definition and one editing
// operation, then the item's brackets and tables must balance as before and
// an operation that answers a status other than 0 must have left the
// records as they were. Input: the bytes the choices read, two at a time
// (0 once they run out).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <vadav/note.h>
#include <vadav/search.h>
#include <vadav/view.h>

#include "../tests/chunk/random_ops.h"
#include "filter/samples.h"
#include "fuzz_session.h"
#include "item/rtitem.h"
#include "records/records.h"

namespace {

using namespace tolvo::test::random_ops;

constexpr unsigned kMostTableCells = 1024;

/* The fuzzer's bytes as the generator the choices call. */
struct ByteSource {
    const uint8_t* at;
    const uint8_t* end;
    unsigned operator()() {
        unsigned n = 0;
        for (int i = 0; i < 2; ++i) n = n << 8 | (at < end ? *at++ : 0u);
        return n;
    }
};

struct World {
    LSXLsiSession* session = FuzzSession();
    DBHANDLE db = FuzzDatabase("chunkrandom.nsf");
    std::vector<NOTEID> memos;
    std::vector<std::pair<const char*, Operation<ByteSource>>> operations = Operations<ByteSource>();

    World() {
        for (NOTEID found : FuzzSampleMemos(db)) {
            NOTEHANDLE n = NULLHANDLE;
            if (NSFNoteOpen(db, found, 0, &n)) continue;
            if (NSFItemIsPresent(n, "Body", 4) && GetFieldDatatype(n, "Body") == TYPE_COMPOSITE) memos.push_back(found);
            NSFNoteClose(n);
        }
        if (memos.empty()) std::abort();
    }

    /* The signatures of the held note's Body records. */
    std::vector<WORD> Signatures(NOTEHANDLE note) {
        std::vector<WORD> out;
        OrvekRTItem reader(session);
        if (reader.ConnectBackend(note, "Body", 0) == 0) {
            body_context* loaded = StoreItemsAndRecords(&reader, 0, 1, nullptr, 0, 0, NULLHANDLE, nullptr);
            for (record_storage* n = loaded ? loaded->first_node : nullptr; n; n = n->next)
                out.push_back(n->record_type);
            DeleteBodyContext(session, loaded);
        }
        return out;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World w;
    if (size > 64) return 0;
    ByteSource rng{data, data + size};
    const NOTEID memo = w.memos[rng() % w.memos.size()];
    const std::string definition = RandomDefinition(rng);
    const auto& operation = w.operations[rng() % w.operations.size()];
    if (strcmp(operation.first, "appendTable") == 0) {
        /* A new table writes the same records for each cell: past a thousand
         * cells it reaches nothing a smaller one does not, and takes long.
         * Its two sizes are the next two numbers, in either order. */
        ByteSource peek = rng;
        const unsigned first = peek(), second = peek();
        if (first % 301 * (second % 71) > kMostTableCells || second % 301 * (first % 71) > kMostTableCells) return 0;
    }
    NOTEHANDLE note = NULLHANDLE;
    if (NSFNoteOpen(w.db, memo, 0, &note)) std::abort();
    {
        OrvekRTItem item(w.session);
        if (item.ConnectBackend(note, "Body", 0)) std::abort();
        const std::vector<WORD> before = w.Signatures(note);
        if (std::unique_ptr<OrvekRTChunk> chunk{item.DefineChunk(definition.c_str())}) {
            const WORD status = operation.second(chunk.get(), rng);
            const std::vector<WORD> after = w.Signatures(note);
            if (after.empty() || !(BalanceOf(after) == BalanceOf(before))) {
                fprintf(stderr, "%s on \"%s\" of note %u: %s became %s\n", operation.first, definition.c_str(),
                        unsigned(memo), Describe(BalanceOf(before)).c_str(), Describe(BalanceOf(after)).c_str());
                std::abort();
            }
            if (status && after != before) {
                fprintf(stderr, "%s on \"%s\" of note %u answered %u and changed the records\n", operation.first,
                        definition.c_str(), unsigned(memo), unsigned(status));
                std::abort();
            }
        }
    }
    NSFNoteClose(note);
    return 0;
}
