// Fuzz target: arbitrary bytes as the stored "$ViewFormat" of a view, read as
// column descriptors, as an export item list and by the stand-in's view
// reader. Nothing may be read past the value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <vadav/database.h>
#include <vadav/item.h>
#include <vadav/note.h>
#include <vadav/view.h>

#include "collection/collection.h"
#include "fuzz_session.h"

namespace {

struct FuzzWorld {
    LSXLsiSession* session = FuzzSession();
    DBHANDLE db = NULLHANDLE;
    NOTEID view = 0;

    FuzzWorld() {
        db = FuzzDatabase("fuzz.nsf");
        NOTEHANDLE note = NULLHANDLE;
        if (NSFNoteCreate(db, &note)) std::abort();
        WORD viewClass = NOTE_CLASS_VIEW;
        NSFNoteSetInfo(note, _NOTE_CLASS, &viewClass);
        NSFItemSetText(note, "$TITLE", "F", MAXWORD);
        if (NSFNoteUpdate(note, 0)) std::abort();
        NSFNoteGetInfo(note, _NOTE_ID, &view);
        NSFNoteClose(note);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzWorld world;
    if (size > 60000) return 0;
    NOTEHANDLE note = NULLHANDLE;
    if (NSFNoteOpen(world.db, world.view, 0, &note)) return 0;
    NSFItemDelete(note, "$ViewFormat", 11);
    // The value in an allocation of its own size, so that a read past it shows.
    std::vector<uint8_t> value(data, data + size);
    NSFItemAppend(note, ITEM_SUMMARY, "$ViewFormat", 11, TYPE_VIEW_FORMAT, value.data(), (DWORD)value.size());
    STATUS saved = NSFNoteUpdate(note, 0);
    NSFNoteClose(note);
    if (saved) return 0;

    uint8_t viewData[16];
    report_column* columns = GetColumnDataFromView(world.session, world.db, "F", viewData, 1);
    CleanupReportColumns(world.session, columns);
    char list[2040];
    GenerateItemListFromFromView(world.session, world.db, "F", list, sizeof list, size & 1);
    HCOLLECTION collection = NULLHANDLE;
    if (NIFOpenCollection(world.db, world.db, world.view, 0, NULLHANDLE, &collection, nullptr, nullptr,
                          nullptr, nullptr) == NOERROR)
        NIFCloseCollection(collection);
    return 0;
}
