// Fuzz target: a chunk's properties by name and its counts of targets on a
// fixed stored item (paragraphs, a table, a hotspot, an anchor). Input: a
// mode byte, then a first and a second text separated by a zero byte. Mode 0
// sets from the first text as a property string, 1 counts the targets of the
// type the first text names, 2 sets the property the first text names to the
// second, 3 reads it (the second text narrowing the chunk). A setter that
// answers 0 must leave the item's values as they were; the item must load
// again afterwards.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <vadav/database.h>
#include <vadav/item.h>
#include <vadav/memory.h>
#include <vadav/note.h>

#include "chunk/chunk.h"
#include "filter/filter.h"
#include "fuzz_chunk.h"
#include "fuzz_session.h"
#include "item/rtitem.h"
#include "records/records.h"

namespace {

struct FuzzWorld {
    LSXLsiSession* session = FuzzSession();
    DBHANDLE db = NULLHANDLE;
    NOTEID id = 0;

    FuzzWorld() {
        if (WireFilter()) std::abort();
        db = FuzzDatabase("chunkprops.nsf");
        id = FuzzRichItem(session, db, [this](OrvekRTChunk* all) {
            all->AppendText("intro words", 11, nullptr);
            all->AlterRichText(2351, 0, 3, 0, 0, "top", nullptr, nullptr, nullptr);
            all->AlterRichText(2359, 2, 2, 0, 0, nullptr, nullptr, nullptr, nullptr);
            session->internal->staged_hotspot_type = 1;
            all->AlterRichText(2423, 0, 0, 0, 3, "", "pop", nullptr, nullptr);
            all->AppendText("closing words", 13, nullptr);
        });
    }
};

/* The item's records load again from the note. */
bool Reloads(LSXLsiSession* session, NOTEHANDLE note) {
    OrvekRTItem reader(session);
    if (reader.ConnectBackend(note, "Body", 0)) return false;
    body_context* loaded = StoreItemsAndRecords(&reader, 0, 1, nullptr, 0, 0, NULLHANDLE, nullptr);
    const bool whole = loaded && !loaded->load_status;
    DeleteBodyContext(session, loaded);
    reader.CleanupTraces();
    return whole;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzWorld world;
    if (size < 2) return 0;
    const int mode = data[0] % 4;
    const uint8_t* at = data + 1;
    const uint8_t* end = data + size;
    const std::string first = FuzzPart(at, end), second = FuzzPart(at, end);

    NOTEHANDLE note = NULLHANDLE;
    if (NSFNoteOpen(world.db, world.id, 0, &note)) return 0;
    const FuzzValues before = FuzzBodyValues(note);
    {
        OrvekRTItem item(world.session);
        item.auto_save = 0;
        if (item.ConnectBackend(note, "Body", 0) == 0) {
            std::unique_ptr<OrvekRTChunk> chunk(item.DefineChunk("Everything"));
            if (chunk) {
                // Each text in an allocation of its own size, so that a read past it shows.
                std::unique_ptr<char[]> s1(new char[first.size() + 1]), s2(new char[second.size() + 1]);
                std::memcpy(s1.get(), first.c_str(), first.size() + 1);
                std::memcpy(s2.get(), second.c_str(), second.size() + 1);
                BOOL set = 1;
                switch (mode) {
                    case 0:
                        set = chunk->SetPropertyText(s1.get(), nullptr, 0);
                        break;
                    case 1:
                        chunk->GetCount(s1.get());
                        if (std::strcmp(chunk->definition, "Everything") != 0) std::abort();
                        break;
                    case 2:
                        set = chunk->SetPropertyText(s1.get(), s2.get(), WORD(second.size()));
                        break;
                    default: {
                        char out[64];
                        const WORD n = chunk->GetPropertyText(s1.get(), out, sizeof out, s2.get());
                        if (n >= sizeof out || std::strlen(out) >= sizeof out) std::abort();
                        chunk->GetPropertyNumber(s1.get(), s2.get());
                        break;
                    }
                }
                if (!set && FuzzBodyValues(note) != before) std::abort();
                if (mode == 1 || mode == 3) {
                    if (FuzzBodyValues(note) != before) std::abort();
                }
            }
        }
    }
    if (!Reloads(world.session, note)) std::abort();
    world.session->scratch_length = 0;
    NSFNoteClose(note);
    return 0;
}
