// Fuzz target: arbitrary text as the JSON field list of AppendFieldsWithJSON
// on a fresh rich-text item. Input: a layout byte (0 one after another, 1
// across, 2 down), then the JSON text. Text that is not JSON must leave the
// item as it was and answer a parser error that is itself JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <cjson/cJSON.h>

#include <vadav/database.h>
#include <vadav/item.h>
#include <vadav/note.h>

#include "filter/filter.h"
#include "fuzz_session.h"
#include "item/rtitem.h"
#include "session/pool.h"

namespace {

struct FuzzWorld {
    LSXLsiSession* session = FuzzSession();
    DBHANDLE db = NULLHANDLE;

    FuzzWorld() {
        if (WireFilter()) std::abort();
        db = FuzzDatabase("itemsjson.nsf");
    }
};

DWORD BodySize(NOTEHANDLE note) {
    DWORD size = 0;
    NSFItemInfo(note, "Body", 4, nullptr, nullptr, nullptr, &size);
    return size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzWorld world;
    if (size < 1 || size > 16384) return 0;
    const char* layouts[] = {"AsTable=No", "AsTable=Horizontal", "AsTable=Vertical"};
    const char* layout = layouts[data[0] % 3];
    const std::string json(reinterpret_cast<const char*>(data) + 1, size - 1);

    NOTEHANDLE note = NULLHANDLE;
    if (NSFNoteCreate(world.db, &note)) return 0;
    {
        OrvekRTItem item(world.session);
        item.auto_save = 0;
        if (item.ConnectBackend(note, "Body", 1) == 0) {
            const DWORD before = BodySize(note);
            char* answer = item.AppendFieldsWithJSON(json.c_str(), layout, "Arial 10pt", nullptr);
            if (answer) {
                cJSON* parsed = cJSON_Parse(answer);
                if (!parsed || !cJSON_IsObject(cJSON_GetObjectItem(parsed, "@parser"))) std::abort();
                cJSON_Delete(parsed);
                if (BodySize(note) != before) std::abort();
                ORVEK_FREE(world.session, answer);
            }
        }
    }
    NSFNoteClose(note);
    return 0;
}
