// Random chunk definitions crossed with random editing operations on the
// shipped sample memos, with a fixed seed: after each operation the item's
// records still balance (brackets, tables), and an operation that answers a
// status other than 0 has left the records as they were. TOLVO_RANDOM_CASES
// runs more cases (the test command runs the default).
#include <cstdlib>
#include <functional>
#include <map>
#include <random>

#include <vadav/search.h>
#include <vadav/view.h>

#include "filter/samples.h"
#include "item_fixture.h"
#include "random_ops.h"

namespace tolvo::test {
namespace {

using namespace random_ops;

constexpr unsigned kSeed = 20261217, kDefaultCases = 20000;

class RandomChunkOps : public ChunkItemTest {
protected:
    std::vector<NOTEID> WriteSamples() {
        VADAV_VIEW_COLUMN column{"Subject", "Subject", nullptr, VCF1_M_Sort, 40};
        NOTEID view = 0;
        EXPECT_EQ(VadavCreateView(db, "Memos|memos", "SELECT Form = \"Memo\"", &column, 1, 0, "", &view), 0);
        EXPECT_EQ(TolvoWriteRichTextSamples(db), 0);
        auto collect = [](void* param, SEARCH_MATCH* match, void*) -> STATUS {
            static_cast<std::vector<NOTEID>*>(param)->push_back(match->ID.NoteID);
            return 0;
        };
        std::vector<NOTEID> all, memos;
        EXPECT_EQ(NSFSearch(db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, collect, &all, nullptr), 0);
        for (NOTEID found : all) {
            NOTEHANDLE n = NULLHANDLE;
            if (NSFNoteOpen(db, found, 0, &n)) continue;
            if (NSFItemIsPresent(n, "Body", 4) && GetFieldDatatype(n, "Body") == TYPE_COMPOSITE) memos.push_back(found);
            NSFNoteClose(n);
        }
        return memos;
    }
};

TEST_F(RandomChunkOps, ItemsStaySoundAndRefusalsChangeNothing) {
    const std::vector<NOTEID> memos = WriteSamples();
    ASSERT_GE(memos.size(), 5u);
    const auto operations = Operations<std::mt19937>();
    const char* more = getenv("TOLVO_RANDOM_CASES");
    const unsigned cases = more && atoi(more) > 0 ? unsigned(atoi(more)) : kDefaultCases;
    std::mt19937 rng(kSeed);
    for (unsigned n = 0; n < cases; ++n) {
        const NOTEID memo = memos[rng() % memos.size()];
        const std::string definition = RandomDefinition(rng);
        const auto& operation = operations[rng() % operations.size()];
        SCOPED_TRACE(testing::Message() << "case " << n << ": " << operation.first << " on \"" << definition
                                        << "\" of note " << memo);
        ASSERT_EQ(NSFNoteOpen(db, memo, 0, &note), 0);
        id = memo;
        item = std::make_unique<OrvekRTItem>(session.get());
        ASSERT_EQ(item->ConnectBackend(note, "Body", 0), 0);
        const std::vector<Rec> before = Records();
        const Balance balance = BalanceOf(Signatures(before));
        if (OrvekRTChunk* chunk = item->DefineChunk(definition.c_str())) {
            std::unique_ptr<OrvekRTChunk> held(chunk);
            const WORD status = operation.second(chunk, rng);
            const std::vector<Rec> after = Records();
            ASSERT_FALSE(after.empty());
            const Balance now = BalanceOf(Signatures(after));
            EXPECT_TRUE(now == balance) << Describe(balance) << " became " << Describe(now);
            if (status) {
                EXPECT_EQ(Signatures(after), Signatures(before)) << "status " << status;
            }
        }
        item.reset();
        NSFNoteClose(note);
        note = NULLHANDLE;
        if (HasFatalFailure() || testing::Test::HasFailure()) break;
    }
}

/* A level entered inside a section's, hotspot's or layer's bracket ends
 * where that ends, and a text run opened with its own bracket ends with it:
 * removing either leaves every bracket whole; a bracketed doclink goes with
 * its END, and the last row of a table that opened with its own bracket
 * leaves the table's end. */
TEST_F(RandomChunkOps, SubLevelEndsWithItsOuterLevel) {
    const std::vector<NOTEID> memos = WriteSamples();
    ASSERT_GE(memos.size(), 5u);
    const char* const definitions[] = {"Hotspot 1; Paragraph 1", "Hotspot 1; Paragraph 2", "Section 1; Paragraph 1",
                                       "Hotspot 1; Paragraph 99", "Hotspot 1; Text 1", "URLLink 1; Text 1",
                                       "Paragraph 3", "Graphic 1", "Doclink 1", "Table 2; Row 2"};
    for (NOTEID memo : memos)
        for (const char* definition : definitions) {
            SCOPED_TRACE(testing::Message() << "remove on \"" << definition << "\" of note " << memo);
            ASSERT_EQ(NSFNoteOpen(db, memo, 0, &note), 0);
            id = memo;
            item = std::make_unique<OrvekRTItem>(session.get());
            ASSERT_EQ(item->ConnectBackend(note, "Body", 0), 0);
            const Balance balance = BalanceOf(Signatures(Records()));
            if (std::unique_ptr<OrvekRTChunk> chunk{item->DefineChunk(definition)}) {
                chunk->Remove();
                const Balance now = BalanceOf(Signatures(Records()));
                EXPECT_TRUE(now == balance) << Describe(balance) << " became " << Describe(now);
            }
            item.reset();
            NSFNoteClose(note);
            note = NULLHANDLE;
        }
}

}  // namespace
}  // namespace tolvo::test
