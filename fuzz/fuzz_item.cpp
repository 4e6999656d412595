// Fuzz target: arbitrary bytes as an item's "$Fonts" value (loaded, listed as
// RTF, grown by a face, merged as a copied table) or as the property strings
// of the paragraph parser and the field, layer and image builders. Input: one
// mode byte, then the bytes, each in an allocation of its own size so that a
// read past them shows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <vadav/database.h>
#include <vadav/item.h>
#include <vadav/note.h>

#include "records/chunkproc.h"
#include "fuzz_session.h"
#include "item/rtitem.h"
#include "records/fields.h"
#include "records/images.h"
#include "records/records.h"
#include "records/sink.h"

namespace {

// Drives rich-text item code with raw bytes, on one of two paths: an odd first byte leads to
// PropertyStrings, an even one to FontTable. Each input gets its own note, closed at the end,
// while the session, database and field record buffers are built once and shared by later inputs.
// Results are not compared with anything, so a fault shows only as a crash or a sanitizer report.
struct FuzzWorld {
    LSXLsiSession* session = FuzzSession();
    DBHANDLE db = NULLHANDLE;
    // The braces still select the count constructor, because a number does not convert implicitly
    // to a vector.
    std::vector<std::vector<BYTE>> fieldRecords{FIELD_RECORD_SLOTS, std::vector<BYTE>(FIELD_RECORD_SIZE)};

    FuzzWorld() {
        db = FuzzDatabase("fuzz.nsf");
    }
};

void FontTable(FuzzWorld& world, NOTEHANDLE note, const uint8_t* bytes, size_t size) {
    // Appended before the item connects, so the value is already in the note when InitialFontTable
    // runs.
    NSFItemAppend(note, 0, "$Fonts", 6, TYPE_COMPOSITE, bytes, (DWORD)size);
    OrvekRTItem item(world.session);
    item.ConnectBackend(note, "Body", 1);
    item.InitialFontTable();
    std::vector<char> rtf(8192);
    WORD wingdings = 0;
    item.ListFontFacesAsRTF(rtf.data(), rtf.size(), &wingdings);
    char name[MAXFACESIZE];
    // Steps of 17 sample 16 ids from 0 to 255, both ends included.
    for (int id = 0; id < 256; id += 17) item.FindFaceByID((BYTE)id, name);
    item.AddToFontTable("Fuzz Face", 0x20);
    // The same bytes come in a second time, now as a table merged into one that already holds the
    // added face.
    item.MergeWithCDFONTTABLE(reinterpret_cast<const char*>(bytes), SIG_CD_FONTTABLE, (DWORD)size);
    item.ListFontFacesAsRTF(rtf.data(), rtf.size(), nullptr);
}

void PropertyStrings(FuzzWorld& world, NOTEHANDLE note, const char* text) {
    OrvekRTItem item(world.session);
    item.ConnectBackend(note, "Body", 1);

    _CDPABDEFEXT pab[2]{};
    WORD masks[6] = {0, 0, 0, 0, 0, 0};
    // Passed as the addresses of elements 0 and 2, which leaves each output two DWORDs of room.
    DWORD lists[4] = {0, 0, 0, 0};
    int shifts[4] = {0, 0, 0, 0};
    int selector[2][PARAGRAPH_GROUPS];
    item.ParseParagraphString(text, text, pab, &masks[0], &masks[1], &masks[2], &masks[3], &masks[4],
                              &masks[5], &lists[0], &lists[2], &shifts[0], &shifts[1], &shifts[2], &shifts[3],
                              selector);

    auto info = std::make_unique<chunkproc_info>();
    rtchunk_build_data chunk{};
    chunk.item = &item;
    for (int i = 0; i < FIELD_RECORD_SLOTS; ++i) {
        // These buffers outlive the input; without clearing, bytes from an earlier run could
        // change this one and make a crash hard to reproduce.
        std::memset(world.fieldRecords[i].data(), 0, world.fieldRecords[i].size());
        chunk.field_records[i] = world.fieldRecords[i].data();
    }
    chunk.event_strings[0] = text;
    chunk.event_count = 1;
    info->session = world.session;
    info->note_handle = note;
    info->chunk_data = &chunk;
    info->paragraph_template[0] = (BYTE)SIG_CD_PARAGRAPH;
    info->paragraph_template[1] = 2;
    info->text_operand2 = text;
    cd_generation_context* c = &info->generation;
    c->output.session = world.session;
    c->output.note_handle = note;
    c->output.item_name = item.field_name;
    c->item = &item;
    PrepareParagraphTemplates(c);
    if (CreateBodyItem(c)) return;
    // The session is shared between inputs, so its scratch length is reset before the builders
    // run.
    world.session->scratch_length = 0;

    // The field is generated only when its setup returns 0; the later setup call takes the text as
    // its first string and generates nothing.
    if (SetupFieldData(1, world.session, "Fuzz", text, text, nullptr, 0, nullptr, 0, nullptr, 0, text, text,
                       0, text, text, 0, 1, &chunk) == 0)
        GenerateField(nullptr, text, 1, "Add", info.get());
    SetupFieldData(0, world.session, text, "Number", "Computed", nullptr, 0, nullptr, 0, nullptr, 0, text,
                   text, 0, nullptr, text, 0, 1, &chunk);
    GenerateLayer(1, info.get(), text, text);
    GenerateResource(3, 19, text, text, 0, info.get(), 0, 0, text, text, text, text, text);
    // Repeats the call with the trailing strings null, to cover absent values as well as present
    // ones.
    GenerateResource(3, 19, text, text, 1, info.get(), 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    GenerateStorageLink(2, text, text, info.get());
    StoreBodyItem(c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzWorld world;
    if (size < 1) return 0;
    NOTEHANDLE note = NULLHANDLE;
    if (NSFNoteCreate(world.db, &note)) return 0;
    size_t length = size - 1;
    if (data[0] & 1) {
        // One byte more than the text, for the terminator: a three-byte input gives length 2 and
        // an allocation of 3.
        char* text = static_cast<char*>(std::malloc(length + 1));
        std::memcpy(text, data + 1, length);
        text[length] = 0;
        PropertyStrings(world, note, text);
        // The item that used the text was local to PropertyStrings and is already destroyed here.
        std::free(text);
    } else {
        // malloc(0) may return null, so an empty value still asks for one byte.
        uint8_t* bytes = static_cast<uint8_t*>(std::malloc(length ? length : 1));
        std::memcpy(bytes, data + 1, length);
        FontTable(world, note, bytes, length);
        std::free(bytes);
    }
    NSFNoteClose(note);
    return 0;
}
