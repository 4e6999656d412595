// Fuzz target: a JSON export of a scratch collection of one document with
// arbitrary item-list and option strings and arbitrary stored item values.
// Input: three texts separated by NUL bytes: the item list, the options,
// then stored values ("A" a text, "B" a text list split at ";", "C" a
// number from the next 8 bytes). A whole export must parse as JSON, with
// no key twice in one object.
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <vadav/database.h>
#include <vadav/item.h>
#include <vadav/note.h>

#include "collection/collection.h"
#include "filter/filter.h"
#include "fuzz_session.h"
#include "json_strict.h"

namespace {

/* One note of the scratch database holds each input's values in turn: a
 * note made and removed per input left a deletion stub behind each time
 * and cost a second commit. The database is held open only while an input
 * writes the note: closed, its connection waits in the store's pool and the
 * export takes that same one, which then has nothing to read again (a
 * connection that another one wrote past drops and remaps its view of the
 * file). */
const char* const kNames[] = {"Subject", "Body", "Price", "Tags", "$Readers"};

struct FuzzWorld {
    LSXLsiSession* session = FuzzSession();
    NOTEID id = 0;
    FuzzWorld() {
        if (WireFilter()) std::abort();
        DBHANDLE db = FuzzDatabase("export.nsf");
        NOTEHANDLE note = NULLHANDLE;
        if (NSFNoteCreate(db, &note)) std::abort();
        NSFItemSetText(note, "Form", "Memo", 4);
        if (NSFNoteUpdate(note, 0)) std::abort();
        NSFNoteGetInfo(note, _NOTE_ID, &id);
        NSFNoteClose(note);
        NSFDbClose(db);
    }
};

std::string Take(const uint8_t*& data, size_t& size) {
    const void* end = memchr(data, 0, size);
    const size_t n = end ? (size_t)((const uint8_t*)end - data) : size;
    std::string text((const char*)data, n);
    data += n < size ? n + 1 : n;
    size -= n < size ? n + 1 : n;
    return text;
}

void StoreValues(NOTEHANDLE note, const std::string& values) {
    /* What the last input stored goes first. */
    for (const char* name : kNames) NSFItemDelete(note, name, (WORD)strlen(name));
    size_t at = 0;
    for (int i = 0; at < values.size() && i < 8; i++) {
        const char kind = values[at++];
        const char* name = kNames[i % 5];
        size_t end = values.find('\x01', at);
        if (end == std::string::npos) end = values.size();
        const std::string text = values.substr(at, end - at);
        at = end + 1;
        if (kind == 'C' && text.size() >= 8) {
            double number;
            memcpy(&number, text.data(), sizeof number);
            NSFItemDelete(note, name, (WORD)strlen(name));
            NSFItemAppend(note, 0, name, (WORD)strlen(name), TYPE_NUMBER, &number, sizeof number);
        } else if (kind == 'B') {
            NSFItemDelete(note, name, (WORD)strlen(name));
            size_t start = 0;
            while (start <= text.size()) {
                size_t semi = text.find(';', start);
                if (semi == std::string::npos) semi = text.size();
                NSFItemAppendTextList(note, name, text.data() + start, (WORD)(semi - start), TRUE);
                start = semi + 1;
            }
        } else {
            NSFItemSetText(note, name, text.data(), (WORD)text.size());
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzWorld world;
    if (size > 4096) return 0;
    const std::string items = Take(data, size);
    const std::string options = Take(data, size);
    const std::string values((const char*)data, size);
    if (options.size() > 1000) return 0;

    DBHANDLE db = NULLHANDLE;
    if (NSFDbOpen("export.nsf", &db)) std::abort();
    NOTEHANDLE note = NULLHANDLE;
    if (NSFNoteOpen(db, world.id, 0, &note)) std::abort();
    StoreValues(note, values);
    const bool stored = NSFNoteUpdate(note, 0) == NOERROR;
    NSFNoteClose(note);
    NSFDbClose(db);
    if (!stored) return 0;
    const NOTEID id = world.id;

    {
        OrvekCollection collection(world.session);
        char noteId[16];
        snprintf(noteId, sizeof noteId, "%X", (unsigned)id);
        collection.AddDoc("", "export.nsf", noteId);
        std::unique_ptr<char[]> out(
            collection.GenerateJSON(items.c_str(), options.c_str(), (WORD)options.size(), ""));
        /* A whole export (no error, not cut at the buffer's end) parses. */
        if (out && collection.last_error == 0 && collection.error_class == 0 && out[0] &&
            strlen(out.get()) < 65000) {
            /* ...and holds no key twice in one object. */
            cJSON* root = tolvo::test::ParseJSONStrictly(out.get());
            if (!root) std::abort();
            cJSON_Delete(root);
        }
    }
    return 0;
}
