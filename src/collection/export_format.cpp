/* The item table of an export: the item list and the linked item list
 * parsed into the item context, or, without a list, the items of the first
 * exported note. Repeat modes other than one unit per document answer a
 * status until they are built. */
#include <string.h>
#include <strings.h>

#include <vadav/env.h>
#include <vadav/item.h>

#include "base/status.h"
#include "collection/export_writer.h"
#include "session/props.h"

namespace {

/* RepeatBy= names a repeat mode (substrings, any case). */
bool AsksForRepeats(const export_run& run) {
    std::string value;
    if (!ExportOption(run, "RepeatBy", value, 255) || value.empty()) return false;
    for (const char* mode : {"Chunk", "Item", "Response", "attach", "file"})
        if (stristr(value.c_str(), mode)) return true;
    return false;
}

}  // namespace

STATUS ExportPrepareItems(export_run& run) {
    if (AsksForRepeats(run)) {
        if (run.collection) run.collection->last_error = kNotSupported;
        AddInLogMessageText("Korbane Tolvo: RepeatBy= exports are not available yet", 0);
        return kNotSupported;
    }
    if (!run.items) run.items = NewExportItemContext(run.session, run.format);
    if (!run.items) return kNoMemory;
    std::string value;
    if (ExportOption(run, "AllItems", value)) run.all_items = strcasecmp(value.c_str(), "Yes") == 0;
    if (!run.item_list.empty()) {
        STATUS status = ParseIterItemDefinitions(run.session, run.format, run.item_list.c_str(),
                                                 &run.items->main.count, run.items->main.items,
                                                 &run.items->system_fields);
        if (status != kOK) {
            if (run.collection) run.collection->last_error = status;
            return status;
        }
    }
    if (!run.linked_item_list.empty()) {
        STATUS status = ParseIterItemDefinitions(run.session, run.format, run.linked_item_list.c_str(),
                                                 &run.items->link.count, run.items->link.items, nullptr);
        if (status != kOK) {
            if (run.collection) run.collection->last_error = status;
            return status;
        }
    }
    return kOK;
}

/* Without an item list the first exported note lends its items. */
void ExportItemsFromNote(export_run& run, NOTEHANDLE note) {
    if (!run.items || !run.item_list.empty() || run.items->main.count || !note) return;
    NSFItemScan(note, ListOfFieldsRoutine, run.items);
}

/* Format documents ("Fmt", field definitions, templates) are not read yet:
 * an export that names one answers kNotSupported and writes nothing. */
STATUS ExportReadFormatDocument(export_run& run) {
    if (!run.format_document) return kOK;
    if (run.collection) run.collection->last_error = kNotSupported;
    AddInLogMessageText("Korbane Tolvo: exports through a format document are not available yet", 0);
    return kNotSupported;
}
