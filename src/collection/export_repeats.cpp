/* Repeat modes of an export: RepeatBy= read into the writer, and item
 * repetition, where the values of the first RepeatItems= items (split at
 * ";") give one record each, the other items repeated in every record.
 * Chunk and attachment repetition live beside it; response repeats answer
 * kNotSupported. */
#include <string.h>
#include <strings.h>

#include <vadav/env.h>

#include "base/status.h"
#include "collection/export_writer.h"
#include "session/props.h"

namespace {

std::vector<std::string> SplitValues(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) out.push_back(text.substr(start, end - start)); /* empty pieces are skipped */
        start = end + 1;
    }
    return out;
}

STATUS NotYet(export_run& run, const char* mode) {
    if (run.collection) run.collection->last_error = kNotSupported;
    AddInLogMessageText("Korbane Tolvo: RepeatBy=%s exports are not available yet", 0, mode);
    return kNotSupported;
}

void ReadRepeatInfo(export_run& run, export_writer& writer) {
    std::string info;
    if (ExportOption(run, "IncludeRepeatInfo", info, 10)) {
        if (strcasecmp(info.c_str(), "Yes") == 0) writer.repeat_info = true;
        if (strcasecmp(info.c_str(), "No") == 0) writer.repeat_info = false;
    }
}

}  // namespace

STATUS ExportReadRepeatMode(export_run& run, export_writer& writer) {
    std::string value;
    if (!ExportOption(run, "RepeatBy", value, 255) || value.empty()) return kOK;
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
        writer.repeat_items = (WORD)(n > 0 ? (n > 20 ? 20 : n) : 1);
        writer.repeat_at_least_once = ExportOptionBool(run, "RepeatAtLeastOnce", false);
        ReadRepeatInfo(run, writer);
        return kOK;
    }
    if (stristr(value.c_str(), "Response")) return NotYet(run, "Response");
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
        if (writer.repeat_values[i].empty() && writer.repeat_at_least_once) writer.repeat_values[i].push_back("");
        if (writer.repeat_values[i].size() > count) count = writer.repeat_values[i].size();
    }
    STATUS status = kOK;
    for (writer.current_repeat = 0; writer.current_repeat < count && status == kOK; writer.current_repeat++) {
        writer.member_pending = false;
        WriteDocumentOpening(run, writer);
        if (IsJSON(run)) writer.member_pending = !writer.first_member;
        status = WriteDocumentItems(run, writer);
        WriteDocumentEnd(run, writer);
        run.rows_written++;
    }
    writer.repeat_values.clear();
    writer.current_repeat = 0;
    return status;
}
