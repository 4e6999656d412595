// Fuzz target: HTML imported into a rich-text item. Input: an option byte
// (its bits pick import options), then the HTML bytes. The text goes through
// the chunk engine's HTML operation into a new note's item; the stored
// records are then read back by the record loader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <vadav/database.h>
#include <vadav/item.h>
#include <vadav/note.h>

#include "chunk/chunk.h"
#include "filter/filter.h"
#include "fuzz_session.h"
#include "item/rtitem.h"
#include "records/records.h"

namespace {

const char* const kOptions[] = {"BasePtSize=12", "SupportRoundtrip=No", "StoreMetaData=Yes", "TitleField=Subject",
                                "H1Fmt=+Italic", "VornquillEditor=No", "AllowZeroSize=Yes", "Size3=40"};

struct FuzzWorld {
    LSXLsiSession* session = FuzzSession();
    DBHANDLE db = NULLHANDLE;
    FuzzWorld() {
        if (WireFilter()) std::abort();
        db = FuzzDatabase("htmlimport.nsf");
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzWorld world;
    if (size < 1 || size > (1u << 20)) return 0;
    std::string options;
    for (int bit = 0; bit < 8; ++bit)
        if (data[0] & (1u << bit)) options += std::string(kOptions[bit]) + " ";
    const std::string html(reinterpret_cast<const char*>(data + 1), size - 1);
    NOTEHANDLE note = NULLHANDLE;
    if (NSFNoteCreate(world.db, &note)) return 0;
    NSFItemSetText(note, "Form", "Memo", MAXWORD);
    {
        OrvekRTItem item(world.session);
        item.auto_save = 0;
        if (item.ConnectBackend(note, "Body", 1) == 0 && item.default_chunk)
            item.default_chunk->AlterRichText(2448, 3, 0, 0, 0, html.c_str(), options.c_str(), nullptr, nullptr);
    }
    {
        OrvekRTItem reader(world.session);
        if (reader.ConnectBackend(note, "Body", 0) == 0) {
            body_context* loaded = StoreItemsAndRecords(&reader, 0, 1, nullptr, 0, 0, NULLHANDLE, nullptr);
            DeleteBodyContext(world.session, loaded);
        }
    }
    NSFNoteClose(note);
    return 0;
}
