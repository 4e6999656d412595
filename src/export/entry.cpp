/* The item's iCalendar entry points and the default text callback of its
 * text exports. */
#include <string.h>

#include <string>

#include <vadav/env.h>

#include "base/status.h"
#include "export/export.h"
#include "export/export_internal.h"
#include "item/rtitem.h"
#include "records/records.h"
#include "session/caches.h"
#include "session/lmbcs.h"
#include "session/session.h"

namespace {

constexpr size_t kFormMax = 62;

}  // namespace

// Stores the text in the session's CACHE_ACTONTEXT cache. It answers 0 in every case, also when
// there is no session or no text to keep.
WORD ActOnGenerateMIMEForRTItem(OrvekRTChunk* chunk, const char* text, WORD length) {
    if (chunk && chunk->session && text && length)
        chunk->session->CopyToCachedStuff(length, CACHE_ACTONTEXT, text, 0);
    return 0;
}

// Returns kOK at once where there is nothing to convert, so callers can ask for any item; only a
// field stored as TYPE_MIME_PART is connected anew. BuildItemEPub goes through it too.
STATUS ReachStoredMime(OrvekRTItem* item) {
    if (!item || !item->internal || !item->note_handle || !item->field_name) return kOK;
    if (item->internal->container_type == 3) return kOK;
    if (GetFieldDatatype(item->note_handle, item->field_name) != TYPE_MIME_PART) return kOK;
    item->ConnectBackendInternal(item, item->field_name);
    if (item->last_status) return item->last_status;
    // Connecting may report no error and still leave the item unconnected; kUnusable stops the
    // export then instead of going on without a body.
    if (!item->is_connected) {
        AddInLogMessageText("%s: the MIME body %s could not be read as rich text", 0,
                            item->session->product_name, LoggedText(item->field_name).c_str());
        return kUnusable;
    }
    return kOK;
}

void SaveAsICSInternal(OrvekRTItem* item, const char* fileName, const char*, const char* properties,
                       WORD propertiesLength, const char*, WORD, DWORD, int defaultName, OrvekCollection*,
                       ActOnTextCallback, ChunkQueryLinkDataCallback, const ORIGINATORID*, WORD, FILE* file,
                       DWORD* headerFlag, timezone_ics_info* zones, DWORD endFlag) {
    if (!item || !item->session || !item->internal) return;
    // The name is only tested; the output goes to file. GenerateICSForRTItem passes an empty name
    // and no default, so through it the item's field name must be set, else the result is
    // kItemNotFound.
    const char* name = fileName && *fileName ? fileName : defaultName ? "export.mht" : item->field_name;
    if (!name || !*name) {
        item->last_status = kItemNotFound;
        item->error_detail = kClassExport;
        return;
    }
    debug_level = CheckDebugLevel(item->session);
    if (const STATUS reached = ReachStoredMime(item)) {
        item->last_status = (WORD)reached;
        item->error_detail = kClassExport;
        return;
    }
    char form[kFormMax + 1] = "";
    DWORD isDefault = 0;
    item->GetFormName(form, sizeof form, &isDefault);
    // The records are loaded once and kept on the item, so a later export finds them.
    if (!item->internal->loaded_body)
        item->internal->loaded_body = StoreItemsAndRecords(item, 0, item->internal->client_preference, nullptr, 0, 0,
                                                           NULLHANDLE, nullptr);
    std::string options;
    // A length of 0 means the string is NUL-terminated; otherwise reading stops at the length or
    // at an earlier NUL, whichever comes first.
    if (properties) options.assign(properties, propertiesLength ? strnlen(properties, propertiesLength) : strlen(properties));
    ExportICS(item, nullptr, 0, file, ICSKindOfForm(form), options.c_str(), headerFlag, 1, zones, endFlag, nullptr);
}

// A missing actOnText is replaced by the default callback above.
void GenerateICSForRTItem(OrvekRTItem* item, const char* unused, const char* properties, WORD propertiesLength,
                          const char* second, WORD secondLength, ActOnTextCallback actOnText,
                          ChunkQueryLinkDataCallback queryLinkData, FILE* file, DWORD* headerFlag,
                          timezone_ics_info* zones, DWORD endFlag) {
    SaveAsICSInternal(item, "", unused, properties, propertiesLength, second, secondLength, 0, 0, nullptr,
                      actOnText ? actOnText : ActOnGenerateMIMEForRTItem, queryLinkData, nullptr, 0, file, headerFlag,
                      zones, endFlag);
}
