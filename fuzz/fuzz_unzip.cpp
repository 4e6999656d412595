// Fuzz target: arbitrary bytes as a zip archive loaded into a zip store:
// open, list, look up every entry by path and extract it into memory.
// The unpacking caps are lowered so that declared sizes stay cheap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <vadav/env.h>

#include "attach/zip.h"
#include "fuzz_session.h"
#include "session/session.h"

namespace {

struct FuzzWorld {
    LSXLsiSession* session = FuzzSession();

    FuzzWorld() {
        zip_max_entry_bytes = 1u << 20;
        zip_max_unpacked_bytes = 4u << 20;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzWorld world;
    if (size == 0 || size > 0xFFFFFFFFu) return 0;
    zipstorage store(world.session);
    if (ReadZipFileFromBuffer(&store, data, uint32_t(size)) != 0 || OrvekStartUnzip(&store) != 0) return 0;
    store.items = OrvekCreateZipItemStorage(&store, 0);
    for (zip_item_storage* e = store.items; e; e = e->next) {
        std::string path = std::string("./x/") + e->name;
        OrvekFindMatchingZipItem(&store, path.data(), 0);
        OrvekUnzipFile(&store, e, 0, FALSE);
        OrvekUnzipFile(&store, e, 0, TRUE);
    }
    OrvekStopUnzip(&store);
    return 0;
}
