/* The item table of an export: the item list and the linked item list
 * parsed into the item context, the format document's field definitions
 * and templates, or, without either, the items of the first exported note. */
#include <string.h>
#include <strings.h>

#include <vadav/env.h>
#include <vadav/item.h>

#include "base/status.h"
#include "collection/export_writer.h"
#include "session/props.h"

namespace {

}  // namespace

/* At most one iteration per main and linked item; none without items. */
static void ClampRepeatItems(export_run& run, export_writer& writer) {
    const WORD items = (WORD)(run.items->main.count + run.items->link.count);
    if (writer.repeat_items > items) writer.repeat_items = items;
}

STATUS ExportPrepareItems(export_run& run) {
    export_writer* writer = Writer(run);
    if (!writer) return kNoMemory;
    STATUS repeat = ExportReadRepeatMode(run, *writer);
    if (repeat != kOK) return repeat;
    if (!run.items) run.items = NewExportItemContext(run.session, run.format);
    if (!run.items) return kNoMemory;
    std::string value;
    if (ExportOption(run, "AllItems", value)) run.all_items = strcasecmp(value.c_str(), "Yes") == 0;
    if (run.format_document) {
        /* Field definitions 1 to 19 of each group; their statuses end nothing. */
        ConvertContext13& items = *run.items;
        ParseIterFieldDefinitions(run.session, run.format_document, "Main", 1, 20, run.format, &items.main.count,
                                  items.main.items);
        ParseIterFieldDefinitions(run.session, run.format_document, "Prnt", 1, 20, run.format, &items.parent.count,
                                  items.parent.items);
        ParseIterFieldDefinitions(run.session, run.format_document, "Resp", 1, 20, run.format,
                                  &items.response.count, items.response.items);
        ParseIterFieldDefinitions(run.session, run.format_document, "Link", 1, 20, run.format, &items.link.count,
                                  items.link.items);
        ExportReadTemplates(run, *writer);
        ClampRepeatItems(run, *writer);
        return kOK;
    }
    if (run.item_list == "*") run.item_list.clear(); /* all items, as without a list */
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
    ClampRepeatItems(run, *writer);
    return kOK;
}

/* Without an item list the first exported note lends its items. */
void ExportItemsFromNote(export_run& run, NOTEHANDLE note) {
    if (!run.items || !run.item_list.empty() || run.items->main.count || !note) return;
    ExportLookupStatus(run, NSFItemScan(note, ListOfFieldsRoutine, run.items));
}

/* The format document's "Fmt" text sets the format bits; the HTML and
 * plain-text template bits shape the answer units of the Watson flavour. */
STATUS ExportReadFormatDocument(export_run& run) {
    if (!run.format_document) return kOK;
    char fmt[64] = "";
    NSFItemGetText(run.format_document, "Fmt", fmt, sizeof fmt);
    if (!*fmt) return kOK;
    if (strncasecmp(fmt, "JSON", 4) == 0)
        run.format = EXPORT_FORMAT_JSON;
    else if (strncasecmp(fmt, "XML", 3) == 0)
        run.format = EXPORT_FORMAT_XML;
    else if (strncasecmp(fmt, "CSV", 3) == 0)
        run.format = EXPORT_FORMAT_CSV;
    const bool with = stristr(fmt, "with") != nullptr;
    if (stristr(fmt, "HTML") && !with) {
        run.format |= EXPORT_FORMAT_HTML_TEMPLATE;
    } else if (stristr(fmt, "plain")) {
        if (!with) run.format |= EXPORT_FORMAT_PLAIN_TEMPLATE;
        run.plain_text = true;
    }
    return kOK;
}
