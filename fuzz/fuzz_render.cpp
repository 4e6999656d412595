// Fuzz target: arbitrary bytes loaded as the stored value of a rich-text Body
// and rendered by the record loop as HTML, XHTML or plain text into the
// output event. No crash, nothing written past the page, and the tag stack
// empty when the rendering ends.
// Input: one option byte, then the value's canonical records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "filter/filter.h"
#include "fuzz_session.h"
#include "item/rtitem.h"
#include "records/records.h"
#include "render/hotspot.h"
#include "render/loop.h"
#include "render/render.h"

namespace {

const char* const kOptions[] = {
    "OutputToEvent=4000",
    "OutputToEvent=4000 MoveStylesInline=No",
    "OutputToEvent=4000 StandardFontTags=Yes UsePTags=Yes",
    "OutputToEvent=4000 SectionsInCSS=Yes BrundLinksSections=No RespectHiddenFormulas=Yes",
    "OutputToEvent=4000 BrundLinks=Yes ForceParagraphs=No",
};
constexpr size_t kOptionCount = sizeof kOptions / sizeof kOptions[0];
const char* const kFormats[] = {"HTML", "XHTML", "Text"};

STATUS Portion(void*, char* text, WORD length) {
    if (length && !text) __builtin_trap();
    return 0;
}

struct FuzzWorld {
    FuzzWorld() {
        if (WireFilter()) std::abort();
    } /* every object renderer: tables, hotspots, links, pictures, ... */
    LSXLsiSession* session = FuzzSession();
    OrvekRTItem* item = new OrvekRTItem(session);
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzWorld world;
    if (size < 2 || size > 100000) return 0;
    const uint8_t pick = data[0];
    std::vector<char> value(size + 1);
    value[0] = 0x01; /* TYPE_COMPOSITE */
    value[1] = 0x00;
    std::memcpy(value.data() + 2, data + 1, size - 1);
    body_value stored{value.data(), (DWORD)(size + 1)};

    body_context* body = NewBodyContext(world.session);
    if (!body) return 0;
    body->item_name = "Body";
    StoreBodyRecordsFromValues(world.item, 0, 0, 0, &stored, 1, body);
    record_storage* last = body->first_node;
    while (last && last->next) last = last->next;

    xml_properties_info* ctx = NewXMLProperties(world.session);
    if (ctx) {
        const char* options = kOptions[pick % kOptionCount];
        PreprocessXMLProperties(world.session, ctx, 0, 0, kFormats[(pick >> 4) % 3], options,
                                (WORD)std::strlen(options), 0, nullptr);
        BindPageBuffer(ctx, 0);
        ctx->item = world.item;
        ctx->chunk_view.act_on_text = Portion;
        ctx->base_font = FONTID_MAKE(1, 0, 0, 10);
        ctx->current_record = body->first_node;
        ctx->last_record = last;
        STATUS status = ProcessXMLStream(ctx, 0, 0, 0);
        if (ctx->out.cursor[2] >= ctx->page_buffer_size) __builtin_trap();
        if (!status && ctx->tag_stack) __builtin_trap();
        ReleaseXMLProperties(world.session, ctx);
    }
    DeleteBodyContext(world.session, body);
    return 0;
}
