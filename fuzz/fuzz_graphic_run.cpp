// Fuzz target: arbitrary bytes as the records of a rich-text item (one
// value, canonical form), loaded into a chain whose every picture run is
// checked and repaired by ProcessGraphicStream; the chain is then walked
// end to end and its records written through the record sink. First byte:
// bit 0 repair (else check), bits 1-2 the report level.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "records/chunkproc.h"
#include "fuzz_session.h"
#include "item/rtitem.h"
#include "records/sink.h"
#include "records/transforms.h"

namespace {

struct FuzzWorld {
    LSXLsiSession* session = FuzzSession();
    OrvekRTItem* item = new OrvekRTItem(session);
};

bool StartsRun(const record_storage* n) {
    if (n->record_type == SIG_CD_GRAPHIC) return true;
    return n->record_type == SIG_CD_BEGIN && n->record_length >= 6 && (BYTE)n->data[4] == SIG_CD_GRAPHIC &&
           n->data[5] == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzWorld world;
    if (size < 1) return 0;
    const uint8_t options = data[0];
    // The value in an allocation of its own size, so that a read past it shows.
    const size_t total = size + 1;
    uint8_t* value = static_cast<uint8_t*>(std::malloc(total));
    value[0] = 0x01;
    value[1] = 0x00;
    std::memcpy(value + 2, data + 1, size - 1);
    body_value values[] = {{reinterpret_cast<const char*>(value), (DWORD)total}};

    body_context* chain = NewBodyContext(world.session);
    auto* state = new chunkproc_info();
    state->session = world.session;
    state->chain = chain;
    state->operation = (options & 1) ? GRAPHIC_OP_REPAIR : GRAPHIC_OP_CHECK;
    state->modifies = options & 1;
    state->operand1 = (options >> 1) & 3;
    state->generation.output.session = world.session;
    state->generation.output.item_name = "Body";
    state->generation.item = world.item;
    if (chain && !CreateBodyItem(&state->generation)) {
        chain->item_name = "Body";
        StoreBodyRecordsFromValues(world.item, 0, 0, 0, values, 1, chain);
        for (record_storage* n = chain->first_node; n; n = n->next) {
            if (state->skip_through && n->sequence <= state->skip_through) continue;
            state->skip_through = 0;
            state->current_node = n;
            if (StartsRun(n)) ProcessGraphicStream(n->data, n->record_type, n->record_length, state);
            if (n->sequence <= state->skip_through) continue;
            if (state->modifies) CopyCDUpdated(n->data, n->record_type, n->record_length, &state->generation);
        }
        // The chain stays whole: linked both ways, its ends where they were.
        record_storage* last = nullptr;
        for (record_storage* n = chain->first_node; n; n = n->next) {
            if (n->prev != last) std::abort();
            last = n;
        }
    }
    CleanupBodyItems(&state->generation, 0);
    DeleteBodyContext(world.session, world.item->internal->output_body);
    world.item->internal->output_body = nullptr;
    if (chain) DeleteBodyContext(world.session, chain);
    delete state;
    std::free(value);
    world.session->internal->number_result = 0;
    return 0;
}
