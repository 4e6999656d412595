/* Repeat modes of an export: the related settings and RepeatBy= read into
 * the writer; item repetition, where the values of the first RepeatItems=
 * items (split at ";") give one record each, the other items repeated in
 * every record; and response repetition, one record per response. Chunk and
 * attachment repetition live beside it. */
#include <string.h>
#include <strings.h>

#include <vadav/env.h>
#include <vadav/idtable.h>
#include <vadav/item.h>
#include <vadav/note.h>

#include "base/status.h"
#include "collection/export_writer.h"
#include "session/props.h"

namespace {

// Decides how many records a document gives and writes them. ExportReadRepeatMode first puts the
// mode, filters and flags into the writer; WriteRepeatedDocument or WriteResponseRepeatedDocument
// then runs opening, items and end once per record and counts each in rows_written. The writer
// carries the current unit meanwhile, as repeat_values with current_repeat or as the related
// handle, so these are set before a record and reset when the document is done. An error from the
// items stops further records.
std::vector<std::string> SplitValues(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    // For "a;;b" the portions end at 1, 2 and 4: "a" is kept, the empty one skipped, "b" kept, and
    // start becomes 5, past the size.
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) out.push_back(text.substr(start, end - start)); /* empty portions are skipped */
        start = end + 1;
    }
    return out;
}

// A value other than Yes or No changes nothing. The modes call this last, so that the option
// overrides their own default.
void ReadRepeatInfo(export_run& run, export_writer& writer) {
    std::string info;
    if (ExportOption(run, "IncludeRepeatInfo", info, 10)) {
        if (strcasecmp(info.c_str(), "Yes") == 0) writer.repeat_info = true;
        if (strcasecmp(info.c_str(), "No") == 0) writer.repeat_info = false;
    }
}

/* IterType (or IncludeRelated=) switches the related settings on; naming
 * responses, it repeats them. IterForm (or RestrictRelatedToForm=) is the
 * form filter of the responses. */
void ReadRelatedSettings(export_run& run, export_writer& writer) {
    char text[65] = "";
    // The format document's item comes first; the option is read only when that gives no text.
    if (run.format_document) NSFItemGetText(run.format_document, "IterType", text, sizeof text);
    std::string related = text;
    if (related.empty()) ExportOption(run, "IncludeRelated", related, 64);
    if (related.empty()) return;
    writer.repeat_at_least_once = true;
    if (stristr(related.c_str(), "Response")) {
        run.responses_wanted = true;
        writer.repeat = export_repeat::response;
    }
    text[0] = '\0';
    if (run.format_document) NSFItemGetText(run.format_document, "IterForm", text, sizeof text);
    writer.related_forms = text;
    if (writer.related_forms.empty()) ExportOption(run, "RestrictRelatedToForm", writer.related_forms, 131);
}

}  // namespace

// The related settings are read first, so RepeatBy= can override their mode, and without it they
// stand. Its value is searched for each word in turn and the first hit wins: one naming both Item
// and Response repeats by item. A value with no known word keeps the related settings.
STATUS ExportReadRepeatMode(export_run& run, export_writer& writer) {
    ReadRelatedSettings(run, writer);
    std::string value;
    if (!ExportOption(run, "RepeatBy", value, 255) || value.empty()) return kOK;
    /* Read again after any mode: RepeatBy= may come with its own filter. */
    std::string forms;
    if (ExportOption(run, "RestrictRelatedToForm", forms, 131)) writer.related_forms = forms;
    if (stristr(value.c_str(), "Chunk")) {
        /* Without RepeatChunk= the documents are written whole, yet with
         * their repeat information on. */
        writer.repeat_info = true;
        std::string chunk;
        if (ExportOption(run, "RepeatChunk", chunk, 127) && !chunk.empty()) {
            writer.repeat = export_repeat::chunk;
            writer.repeat_chunk = chunk;
            std::string body;
            writer.repeat_field = ExportOption(run, "RepeatBody", body, 63) && !body.empty() ? body : "Body";
            ExportOption(run, "RepeatChunkSelection", writer.chunk_selection, 255);
        }
        ReadRepeatInfo(run, writer);
        return kOK;
    }
    if (stristr(value.c_str(), "Item")) {
        std::string count;
        long n = ExportOption(run, "RepeatItems", count, 10) ? atol(count.c_str()) : 0;
        writer.repeat = export_repeat::item;
        // Held between 1 and 20: a missing, zero or negative count gives 1, and 50 gives 20.
        writer.repeat_items = (WORD)(n > 0 ? (n > 20 ? 20 : n) : 1);
        writer.repeat_at_least_once = ExportOptionBool(run, "RepeatAtLeastOnce", false);
        ReadRepeatInfo(run, writer);
        return kOK;
    }
    if (stristr(value.c_str(), "Response")) {
        run.responses_wanted = true;
        writer.repeat = export_repeat::response;
        writer.repeat_at_least_once = ExportOptionBool(run, "RepeatAtLeastOnce", false);
        writer.include_hash = ExportOptionBool(run, "IncludeHash", false);
        ReadRepeatInfo(run, writer);
        return kOK;
    }
    if (stristr(value.c_str(), "attach") || stristr(value.c_str(), "file")) {
        writer.repeat = export_repeat::attachment;
        writer.repeat_info = true;
        std::string empty;
        if (ExportOption(run, "IncludeNoAttachments", empty, 10)) {
            if (strcasecmp(empty.c_str(), "Yes") == 0) writer.empty_attachment_row = true;
            if (strcasecmp(empty.c_str(), "No") == 0) writer.empty_attachment_row = false;
        }
        writer.include_hash = ExportOptionBool(run, "IncludeHash", false);
        ReadRepeatInfo(run, writer);
        return kOK;
    }
    return kOK;
}

STATUS WriteRepeatedDocument(export_run& run, export_writer& writer) {
    export_item_group& group = run.items->main;
    const WORD repeated = writer.repeat_items < group.count ? writer.repeat_items : group.count;
    writer.repeat_values.assign(repeated, {});
    size_t count = 0;
    for (WORD i = 0; i < repeated; i++) {
        std::string text;
        if (ExportItemRawText(run, writer, group.items[i], text)) writer.repeat_values[i] = SplitValues(text);
        // The empty value gives a document without values one record; without it count can stay 0
        // and nothing is written.
        if (writer.repeat_values[i].empty() && writer.repeat_at_least_once) writer.repeat_values[i].push_back("");
        // The longest list sets the number of records: "a;b;c" beside "x;y" gives three.
        if (writer.repeat_values[i].size() > count) count = writer.repeat_values[i].size();
    }
    STATUS status = kOK;
    writer.unit_count = (DWORD)count;
    for (writer.current_repeat = 0; writer.current_repeat < count && status == kOK; writer.current_repeat++) {
        writer.member_pending = false;
        WriteDocumentOpening(run, writer);
        if (IsJSON(run)) writer.member_pending = !writer.first_member;
        status = WriteDocumentItems(run, writer);
        // The end is written and the row counted even when the items failed, so an opened record
        // is closed before the loop stops.
        WriteDocumentEnd(run, writer);
        run.rows_written++;
    }
    writer.repeat_values.clear();
    writer.current_repeat = 0;
    return status;
}

namespace {

constexpr DWORD kMostResponses = 1000;
constexpr DWORD kOpenFlags = 0x02000000;

/* The response opened when it passes the form filter, else 0. */
NOTEHANDLE OpenResponse(NOTEHANDLE main, NOTEID id, const std::string& forms) {
    DBHANDLE db = NULLHANDLE;
    NSFNoteGetInfo(main, _NOTE_DB, &db);
    NOTEHANDLE note = NULLHANDLE;
    if (!db || NSFNoteOpenExt(db, id, kOpenFlags, &note)) return NULLHANDLE;
    if (forms.empty()) return note;
    char form[64] = "";
    NSFItemGetText(note, "Form", form, sizeof form);
    // The response's form name is looked for inside the filter text, so "Order;Invoice" takes
    // Invoice; a response without a form name is turned down.
    if (form[0] && stristr(forms.c_str(), form)) return note;
    NSFNoteClose(note);
    return NULLHANDLE;
}

STATUS WriteResponseUnit(export_run& run, export_writer& writer) {
    writer.member_pending = false;
    WriteDocumentOpening(run, writer);
    if (IsJSON(run)) writer.member_pending = !writer.first_member;
    STATUS status = WriteDocumentItems(run, writer);
    WriteDocumentEnd(run, writer);
    run.rows_written++;
    return status;
}

}  // namespace

STATUS WriteResponseRepeatedDocument(export_run& run, export_writer& writer) {
    DHANDLE table = NULLHANDLE;
    NSFNoteGetInfo(writer.note, _NOTE_RESPONSES, &table);
    DWORD left = table ? IDEntries(table) : 0;
    if (left > kMostResponses) left = kMostResponses;
    STATUS status = kOK;
    DWORD written = 0;
    NOTEID id = 0;
    // left falls for skipped responses as well, so the limit of 1000 counts the ids scanned, not
    // the records written.
    for (BOOL first = TRUE; status == kOK && left && IDScan(table, first, &id); first = FALSE, left--) {
        writer.related = OpenResponse(writer.note, id, writer.related_forms);
        if (!writer.related) continue;
        status = WriteResponseUnit(run, writer);
        NSFNoteClose(writer.related);
        // Reset at once, so that no later record finds a closed handle in the writer.
        writer.related = NULLHANDLE;
        written++;
    }
    /* A document without a response taken is written once, on its own. */
    if (status == kOK && written == 0) status = WriteResponseUnit(run, writer);
    return status;
}
