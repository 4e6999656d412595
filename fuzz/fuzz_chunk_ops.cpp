// Fuzz target: one editing or answering operation of a chunk on a fixed
// stored item (paragraphs, a table, pass-through HTML, a hotspot). Input: an
// operation index, the append flag (bit 0; bit 1 passes the second text, bit
// 2 makes it the operation's properties), four operands of two bytes each,
// then two texts and a chunk definition separated by zero bytes. A call that fails
// must leave the item's values as they were.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <vadav/database.h>
#include <vadav/item.h>
#include <vadav/list.h>
#include <vadav/memory.h>
#include <vadav/note.h>

#include "chunk/chunk.h"
#include "filter/filter.h"
#include "fuzz_chunk.h"
#include "fuzz_session.h"
#include "item/rtitem.h"
#include "session/linkmatch.h"
#include "session/pool.h"

namespace {

const WORD kOperations[] = {25,   36,   42,   47,   48,   54,   69,   2330, 2351, 2353,
                            2354, 2359, 2360, 2364, 2387, 2388, 2409, 2417, 2423, 2424,
                            2438, 2442, 2443, 2601, 2602, 2603, 2615, 2,    2366, 2404,
                            2422, 2437, 2447, 7,    8,    9,    10,   11,   12,   13,
                            14,   15,   16,   17,   18,   20,   21,   22,   23,   24,   26,
                            27,   33,   38,   39,   41,   43,   44,   87,   95,   2393, 2397,
                            2405, 2406, 2407, 2413, 2414, 2421, 2436, 2373, 2386, 2389, 2390,
                            2391, 2392, 2398, 2399, 2416, 2430, 2816, 2362, 2385, 2828};
constexpr DWORD kCollectionSize = 65406;
/* A new table writes its cells one by one, the same records for each: past
 * a thousand cells (255 columns in four rows already fill more than one
 * stored value) a table reaches nothing that a smaller one does not, while a
 * 255 by 255 table took half a second and the corpus filled with them. */
constexpr WORD kTable = 2359, kTableWithoutHiding = 2443;
constexpr DWORD kMostTableCells = 1024;

struct FuzzWorld {
    LSXLsiSession* session = FuzzSession();
    DBHANDLE db = NULLHANDLE;
    NOTEID id = 0;

    FuzzWorld() {
        if (WireFilter()) std::abort();
        db = FuzzDatabase("chunkops.nsf");
        id = FuzzRichItem(session, db, [this](OrvekRTChunk* all) {
            all->AppendText("intro", 5, nullptr);
            all->AlterRichText(2359, 2, 2, 0, 0, nullptr, nullptr, nullptr, nullptr);
            all->AlterRichText(2417, 0, 0, 0, 0, "Justify=center", nullptr, nullptr, nullptr);
            all->AppendText("closing words", 13, nullptr);
            all->AlterRichText(48, 1, 0, 0, 0, nullptr, nullptr, "Text 'closing words'", nullptr);
            session->internal->staged_hotspot_type = 1;
            all->AlterRichText(2423, 0, 0, 0, 3, "", "pop", nullptr, nullptr);
            all->AlterRichText(2409, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
            all->AppendText("last", 4, nullptr);
        });
        KeywordTable();
    }

    /* Link matching's keyword table in the session: words of the item, each
     * naming the item's own note. */
    void KeywordTable() {
        const char* const words[] = {"intro", "closing", "last", "pop", "words"};
        auto* lm = new link_matching_info(session);
        lm->buffer1 = static_cast<char*>(ORVEK_ALLOC(session, LINK_MATCHING_MAX_KEYWORDS, TRUE));
        lm->buffer2 = static_cast<char*>(ORVEK_ALLOC(session, 8 * sizeof(DWORD), TRUE));
        if (!lm->buffer1 || !lm->buffer2 || ListAllocate(0, 0, FALSE, &lm->handles[0], nullptr, nullptr) ||
            OSMemAlloc(BLK_MEM_ALLOC, LINK_MATCHING_ID_BLOCK, &lm->further_handle))
            std::abort();
        lm->note_ids = static_cast<NOTEID*>(OSLockObject(lm->further_handle));
        for (const char* w : words) {
            WORD size = 0;
            if (ListAddEntry(lm->handles[0], FALSE, &size, lm->keyword_count, w, WORD(std::strlen(w))))
                std::abort();
            lm->buffer1[lm->keyword_count] = w[0];
            lm->note_ids[lm->keyword_count++] = id;
        }
        lm->shortest_keyword = 3;
        lm->match_kind = 1;
        session->internal->link_matcher = lm;
        session->internal->match_database = db;
        NSFDbReplicaInfoGet(db, &session->internal->match_replica_info);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzWorld world;
    if (size < 10) return 0;
    const WORD operation = kOperations[data[0] % (sizeof kOperations / sizeof kOperations[0])];
    const DWORD append = data[1] & 1;
    DWORD operands[4];
    for (int i = 0; i < 4; ++i) operands[i] = DWORD(data[2 + 2 * i] | (data[3 + 2 * i] << 8));
    // The repair's modes with work of their own lie at 11 to 13; any other repairs tables.
    if (operation == 2828) operands[0] %= 16;
    if ((operation == kTable || operation == kTableWithoutHiding) && operands[0] <= 255 && operands[1] <= 255 &&
        operands[0] * operands[1] > kMostTableCells)
        return 0;
    const uint8_t* at = data + 10;
    const uint8_t* end = data + size;
    const std::string text1 = FuzzPart(at, end), text2 = FuzzPart(at, end), definition = FuzzPart(at, end);

    NOTEHANDLE note = NULLHANDLE;
    if (NSFNoteOpen(world.db, world.id, 0, &note)) return 0;
    const FuzzValues before = FuzzBodyValues(note);
    {
        OrvekRTItem item(world.session);
        item.auto_save = 0;
        if (item.ConnectBackend(note, "Body", 0) == 0) {
            std::unique_ptr<OrvekRTChunk> chunk(
                item.DefineChunk(definition.empty() ? "Everything" : definition.c_str()));
            if (chunk) {
                chunk->append_at_end = append;
                world.session->scratch_length = WORD(text2.size() < 64 ? text2.size() : 64);
                std::memcpy(world.session->scratch, text2.data(), world.session->scratch_length);
                // Each text in an allocation of its own size, so that a read past it shows.
                // Link matching's second text is the caller's collection buffer.
                const size_t room = operation == 2386 ? kCollectionSize : text2.size() + 1;
                std::unique_ptr<char[]> s1(new char[text1.size() + 1]), s2(new char[room]());
                std::memcpy(s1.get(), text1.c_str(), text1.size() + 1);
                std::memcpy(s2.get(), text2.c_str(), text2.size() + 1 < room ? text2.size() + 1 : room);
                s2[room - 1] = '\0';
                if (link_matching_info* lm = world.session->internal->link_matcher)
                    std::memset(lm->buffer2, 0, 8 * sizeof(DWORD));
                // The section's bar reads the operation's properties.
                world.session->operation_properties = (data[1] & 4) ? s2.get() : nullptr;
                const WORD status =
                    chunk->AlterRichText(operation, operands[0], operands[1], operands[2], operands[3],
                                         s1.get(), (data[1] & 2) ? s2.get() : nullptr, nullptr, nullptr);
                world.session->operation_properties = nullptr;
                if (status && FuzzBodyValues(note) != before) std::abort();
            }
        }
    }
    world.session->scratch_length = 0;
    NSFNoteClose(note);
    return 0;
}
