/* A rich-text item written to a file: a file resource as the file it
 * holds, the item's CD records as a raw ".cd" file, or through an export
 * filter that vadav.ini names (which this platform does not run). */
#include <string.h>
#include <strings.h>

#include <string>

#include "attach/files.h"
#include "attach/filters.h"
#include "base/status.h"
#include "export/export.h"
#include "item/rtitem.h"
#include "records/scans.h"
#include "session/session.h"

namespace {

bool EndsInCD(const char* text) {
    const char* dot = text ? strrchr(text, '.') : nullptr;
    return dot && strcasecmp(dot, ".cd") == 0;
}

/* A relative name lies in the session's temporary directory. */
std::string Absolute(const char* path) {
    if (!path || !*path) return std::string();
    if (path[0] == '/') return path;
    return std::string(temp_directory[0] ? temp_directory : "/tmp/") + path;
}

WORD Failed(OrvekRTItem* item, STATUS status) { return item->error_detail ? item->error_detail : (WORD)status; }

}  // namespace

WORD ExportItemToFile(OrvekRTItem* item, const char* fileName, const char* type) {
    if (!item) return kBadArgument;
    const std::string path = Absolute(fileName);
    if (!path.empty() && item->field_name && strcasecmp(item->field_name, "$FileData") == 0)
        return (WORD)ExportFileResource(item->note_handle, path.c_str());
    item->error_detail = 0;
    char library[FILTER_FIELD_SIZE] = "", entry[FILTER_FIELD_SIZE] = "";
    int found = 0;
    if (type && *type) found = DetermineImportExportDLL(item->session, type, library, entry, 0, 1);
    if (!found && fileName && *fileName) found = DetermineImportExportDLL(item->session, fileName, library, entry, 0, 0);
    if (found) {
        const std::string intermediate = Absolute(item->import_export_file ? item->import_export_file : "default.cd");
        const STATUS status = CopyRTItemToFile(item, intermediate.c_str());
        if (status) return Failed(item, status);
        /* the filter's failure is the caller's answer, not a success */
        return (WORD)ExportFile(item->session, path.c_str(), library, entry, intermediate.c_str(), nullptr);
    }
    if (EndsInCD(type && *type ? type : fileName)) {
        if (path.empty()) return kBadArgument;
        const STATUS status = CopyRTItemToFile(item, path.c_str());
        return status ? Failed(item, status) : (WORD)kOK;
    }
    return kOK;
}
