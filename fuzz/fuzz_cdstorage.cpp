// Fuzz target: arbitrary bytes as a CD storage object, fed to the fragment
// reader in fragments of random sizes (the first byte seeds them), each in an
// allocation of its own size so that a read past a fragment shows. Records
// read go through the record sink into a fresh output.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "records/chunkproc.h"
#include "fuzz_session.h"
#include "item/rtitem.h"
#include "records/sink.h"
#include "records/transforms.h"

namespace {

struct FuzzWorld {
    LSXLsiSession* session = FuzzSession();
    OrvekRTItem* item = new OrvekRTItem(session);
    chunkproc_info* state = new chunkproc_info();

    FuzzWorld() {
        state->session = session;
        state->generation.output.session = session;
        state->generation.output.item_name = "Body";
        state->generation.item = item;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzWorld world;
    if (size < 1) return 0;
    uint32_t seed = data[0] * 2654435761u + 1;
    ++data;
    --size;

    if (CreateBodyItem(&world.state->generation)) return 0;
    auto reader = std::make_unique<cdstorage_reader>();
    reader->state = world.state;
    size_t at = 0;
    while (at < size) {
        seed = seed * 1103515245u + 12345u;
        size_t step = 1 + (seed >> 16) % 97;
        if (step > size - at) step = size - at;
        uint8_t* fragment = static_cast<uint8_t*>(std::malloc(step));
        std::memcpy(fragment, data + at, step);
        STATUS status = ConvertCDStorageToCDRecords_Fragment(fragment, (DWORD)step, reader.get());
        std::free(fragment);
        if (status) break;
        at += step;
    }
    ReleaseCDStorageReader(reader.get());

    cd_generation_context* g = &world.state->generation;
    CleanupBodyItems(g, 0);
    DeleteBodyContext(world.session, world.item->internal->output_body);
    world.item->internal->output_body = nullptr;
    *g = cd_generation_context{};
    g->output.session = world.session;
    g->output.item_name = "Body";
    g->item = world.item;
    return 0;
}
