/* Attachment repetition of an export: one record per "$FILE" attachment of
 * the document, named by its file name or, with SkipExtracts=No, by where
 * it was extracted (below the output folder, through the one path check),
 * commas shown as "-"; then one per rich-text field written to a file of its
 * own (with SkipAttachmentOnlyFields=Yes, not for a field that holds only
 * attachments); a "-NoAttachments-" record where asked for. */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <vadav/attach.h>
#include <vadav/cdrecords.h>
#include <vadav/env.h>
#include <vadav/item.h>

#include "attach/files.h"
#include "attach/md5.h"
#include "base/handles.h"
#include "base/status.h"
#include "collection/export_writer.h"
#include "session/lmbcs.h"
#include "session/outbuf.h"
#include "session/outpaths.h"

namespace {

constexpr DWORD kFileObjectSize = 36; /* FILEOBJECT as stored; the name follows */
const char kNoHash[] = "00000000000000000000000000000000";

struct attachment {
    BLOCKID item;
    std::string name;
};

std::vector<attachment> Attachments(NOTEHANDLE note) {
    std::vector<attachment> out;
    BLOCKID item{}, value{};
    DWORD length = 0;
    STATUS status = NSFItemInfo(note, "$FILE", 5, &item, nullptr, &value, &length);
    while (status == kOK && out.size() < 65535) {
        LockedValue locked(value);
        if (locked && length >= sizeof(WORD) + kFileObjectSize) {
            const char* base = locked.as<char>();
            void* at = const_cast<char*>(base + sizeof(WORD));
            FILEOBJECT object{};
            ODSReadMemory(&at, _FILEOBJECT, &object, 1);
            const char* name = static_cast<const char*>(at);
            const DWORD room = length - DWORD(name - base);
            out.push_back({item, std::string(name, object.FileNameLength <= room ? object.FileNameLength : room)});
        }
        BLOCKID previous = item;
        status = NSFItemInfoNext(note, previous, "$FILE", 5, &item, nullptr, &value, &length);
    }
    return out;
}

std::string Dashes(std::string text) {
    for (char& c : text)
        if (c == ',') c = '-';
    return text;
}

/* Extracts the attachment below the output folder; the unit name, or a
 * status with nothing written. A file name that would leave its folder is
 * refused like any other path. */
STATUS Extract(export_run& run, export_writer& writer, const attachment& a, std::string& unit) {
    const std::string name = Dashes(TextFromLMBCS(a.name));
    if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
        name == "." || name == "..")
        return kNotFound;
    const std::string relative = run.export_name + (run.unid_folders ? "/" : "_") + name;
    char resolved[EXPORT_PATH_SIZE];
    if (run.unid_folders) {
        const std::string folder = run.output_directory + run.export_name;
        if (ConfineOutputPath(folder.c_str(), resolved, sizeof resolved)) return kNotFound;
        if (mkdir(resolved, 0700) != 0 && errno != EEXIST) return kFileIO;
    }
    const std::string path = run.output_directory + relative;
    STATUS status = ExtractItemToConfinedFile(writer.note, a.item, path.c_str());
    if (status == kBadPath) return kNotFound;
    if (status) return status;
    unit = relative;
    return kOK;
}

/* The record's attachment: CSV columns before the metadata, XML attributes,
 * a JSON member after the opening ones. */
void WritePlace(export_run& run, export_writer& writer, const std::string& unit, int position, int count,
                const std::string& hash, bool afterOpening) {
    std::string out;
    if (IsCSV(run)) {
        if (afterOpening) return;
        const char sep = run.separator.empty() ? ',' : run.separator[0];
        if (writer.repeat_info) {
            AppendExportCSVText(out, unit, sep, false);
            out += run.separator + std::to_string(position) + run.separator + std::to_string(count) + run.separator;
        }
        if (writer.include_hash) out += hash + run.separator;
    } else if (IsJSON(run)) {
        if (!afterOpening || !writer.repeat_info) return;
        if (writer.member_pending) out += ",";
        out += writer.indent + "\"attname\":\"";
        for (const char* key : {"attname", "attpos", "attcount"}) ExportClaimKey(writer, key);
        AppendJSONEscaped(out, unit);
        out += "\", \"attpos\":" + std::to_string(position) + ", \"attcount\":" + std::to_string(count);
        writer.member_pending = true;
    }
    Put(run, out);
}

STATUS WriteUnit(export_run& run, export_writer& writer, const std::string& unit, int position, int count,
                 const std::string& hash) {
    writer.unit_attributes.clear();
    if (IsXML(run) && writer.repeat_info) {
        writer.unit_attributes = " attname=\"";
        AppendXMLText10(writer.unit_attributes, unit);
        writer.unit_attributes +=
            "\" attpos=\"" + std::to_string(position) + "\" attcount=\"" + std::to_string(count) + "\"";
    }
    writer.member_pending = false;
    WritePlace(run, writer, unit, position, count, hash, false);
    WriteDocumentOpening(run, writer);
    writer.unit_attributes.clear();
    if (IsJSON(run)) {
        writer.member_pending = !writer.first_member;
        WritePlace(run, writer, unit, position, count, hash, true);
    }
    STATUS status = WriteDocumentItems(run, writer);
    WriteDocumentEnd(run, writer);
    run.rows_written++;
    return status;
}


/* The rich-text fields of the main group written to files of their own;
 * the unit names of those written. A field that fails is logged and left. */
std::vector<std::string> FieldFiles(export_run& run, export_writer& writer) {
    std::vector<std::string> units;
    if (!run.items) return units;
    const export_item_group& group = run.items->main;
    const bool skipAttachmentOnly = ExportOptionBool(run, "SkipAttachmentOnlyFields", false);
    for (WORD i = 0; i < group.count; i++) {
        const ITER_ITEM& item = group.items[i];
        if (!(item.flags & ITEM_RICH_TEXT) || (item.flags & ITEM_STORE_ONLY)) continue;
        if (skipAttachmentOnly && !ExportFieldHoldsMoreThanAttachments(run, writer, item)) continue;
        std::string unit;
        STATUS status = ExportFieldFile(run, writer, item, run.output_directory, unit);
        if (status == kOK)
            units.push_back(unit);
        else if (status != kItemNotFound)
            AddInLogMessageText(
                "Korbane Tolvo: field %s of %s not written to '%s': the path is refused or cannot "
                "be written; choose an output folder the server may write to",
                status, LoggedText(item.source).c_str(), writer.unid_text.c_str(),
                (run.output_directory + unit).c_str());
    }
    return units;
}

}  // namespace

STATUS WriteAttachmentRepeatedDocument(export_run& run, export_writer& writer) {
    const std::vector<attachment> files = Attachments(writer.note);
    const std::vector<std::string> fields = FieldFiles(run, writer);
    if (files.empty() && fields.empty()) {
        if (!writer.empty_attachment_row) return kOK;
        return WriteUnit(run, writer, "-NoAttachments-", 0, 0, kNoHash);
    }
    const int count = (int)(files.size() + fields.size());
    STATUS status = kOK;
    writer.unit_count = (DWORD)count;
    for (int i = 0; i < (int)files.size() && status == kOK; i++) {
        // Stored in LMBCS; the record names it, and its file is named, in UTF-8.
        std::string unit = Dashes(TextFromLMBCS(files[i].name));
        if (!run.skip_extracts) {
            status = Extract(run, writer, files[i], unit);
            if (status) {
                if (run.collection) run.collection->last_error = status;
                AddInLogMessageText(
                    "Korbane Tolvo: attachment '%s' of %s not extracted: the path is refused or "
                    "cannot be written; choose an output folder the server may write to",
                    status, unit.c_str(), writer.unid_text.c_str());
                break;
            }
        }
        std::string hash = kNoHash;
        if (writer.include_hash && IsCSV(run)) {
            char digest[64] = "";
            if (MD5HashFromAttachment(writer.note, digest, files[i].name.c_str(), nullptr) == kOK && digest[0])
                hash.assign(digest, strnlen(digest, 32));
        }
        status = WriteUnit(run, writer, unit, i + 1, count, hash);
    }
    for (size_t i = 0; i < fields.size() && status == kOK; i++)
        status = WriteUnit(run, writer, fields[i], (int)(files.size() + i + 1), count, kNoHash);
    return status;
}
