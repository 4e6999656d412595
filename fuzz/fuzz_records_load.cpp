// Fuzz target: arbitrary bytes as the stored values of a rich-text item, fed
// to the record loader; each loaded record must convert back to a canonical
// form that loads as the same record; then the pass-through rewrites run.
// Input: one option byte, then values as [u16 length][bytes] portions.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <vadav/env.h>

#include "item/rtitem.h"
#include "records/records.h"
#include "fuzz_session.h"
#include "session/session.h"

namespace {

struct FuzzWorld {
    LSXLsiSession* session = FuzzSession();
    OrvekRTItem* item = new OrvekRTItem(session);

    FuzzWorld() { item->note_id = 0x1234; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzWorld world;
    if (size < 1) return 0;
    const uint8_t options = data[0];
    const bool force_composite = (options & 0x10) == 0;
    world.item->internal->container_type = (options & 0x20) ? 3 : 0;

    // Each value in an allocation of its own size, so that a read past it shows.
    std::vector<uint8_t*> owned;
    std::vector<body_value> values;
    size_t at = 1;
    while (at < size && values.size() < 8) {
        size_t length = size - at;
        if (length >= 2) {
            size_t declared = (size_t)data[at] | ((size_t)data[at + 1] << 8);
            at += 2;
            length = size - at;
            if (declared < length) length = declared;
        } else {
            at += length;
            length = 0;
        }
        size_t total = length + (force_composite ? 2 : 0);
        uint8_t* value = static_cast<uint8_t*>(std::malloc(total ? total : 1));
        if (force_composite) {
            value[0] = 0x01;
            value[1] = 0x00;
        }
        std::memcpy(value + (force_composite ? 2 : 0), data + at, length);
        at += length;
        owned.push_back(value);
        values.push_back({reinterpret_cast<const char*>(value), (DWORD)total});
    }

    body_context* context = NewBodyContext(world.session);
    if (context) {
        context->item_name = "Body";
        StoreBodyRecordsFromValues(world.item, options & 1, options & 2, options & 4, values.data(),
                                   (WORD)values.size(), context);
        DWORD last = 0;
        for (record_storage* node = context->first_node; node; node = node->next) {
            if (node->sequence <= last) std::abort();
            last = node->sequence;
            if (node->record_length && !node->data) std::abort();
            // What a save writes must load back as the same host record.
            if (node->data && node->record_length < 64383) {
                DWORD length = node->record_length;
                char* canonical = world.item->ConvertToCanonicalData(node->data, node->record_type, &length);
                if (canonical) {
                    std::vector<char> saved(canonical, canonical + length);
                    DWORD back = length;
                    char* host = world.item->ConvertFromCanonicalData(saved.data(), node->record_type, &back);
                    if (!host || back != node->record_length || std::memcmp(host, node->data, back) != 0)
                        std::abort();
                }
            }
        }
        if (options & 8)
            EncodePassthruHTML(context, world.session, "{{", "}}");
        else
            MarkDelimitedHTML(world.session, context, nullptr, nullptr);
        DeleteBodyContext(world.session, context);
    }
    for (uint8_t* value : owned) std::free(value);
    return 0;
}
