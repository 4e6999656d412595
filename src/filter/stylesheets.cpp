/* The renderer's "UseStyleSheet=": the named file resource of the chunk's
 * database read as text and loaded into the render context's CSS rules,
 * written first to "ExportStylesheet=" when that names a path. The portions
 * live on three floors (item, record scans, import), so the filter joins them. */
#include <stdlib.h>

#include <vadav/database.h>
#include <vadav/env.h>
#include <vadav/note.h>

#include "filter/filter.h"
#include "import/import.h"
#include "item/rtitem.h"
#include "records/rtitem_fields.h"
#include "records/scans.h"
#include "render/context.h"
#include "session/lmbcs.h"
#include "session/props.h"
#include "session/session.h"

STATUS LoadStyleSheetResource(xml_properties_info* ctx, const char* name) {
    if (!ctx || !name || !*name || !ctx->item) return kBadArgument;
    rtitem_fields* owner = ItemFields(ctx->item);
    if (!owner || !owner->session) return kBadArgument;
    // The item's database by its path; an item bound to an open note knows
    // only the note, and the note its database.
    char path[MAXPATH] = "";
    if (owner->file_path && *owner->file_path) {
        SessionCopyText(path, sizeof path, owner->file_path);
    } else {
        DBHANDLE db = owner->db_handle;
        if (!db && owner->note_handle) NSFNoteGetInfo(owner->note_handle, _NOTE_DB, &db);
        char expanded[MAXPATH] = "";
        if (!db || NSFDbPathGet(db, path, expanded) != kOK) return kNotFound;
    }
    OrvekRTItem resource(owner->session);
    WORD status = resource.ConnectFileResource(owner->server, path, name, nullptr);
    NOTEHANDLE note = ItemFields(&resource)->note_handle;
    if (status || !note) {
        AddInLogMessageText("Korbane Tolvo: style sheet '%s' not found (%d)", 0, LoggedText(name).c_str(),
                            (int)status);
        return status ? status : kNotFound;
    }
    char* text = nullptr;
    DWORD size = 0;
    status = RetrieveAllText(note, "$FileData", &text, &size, 0, 1, 0, 0);
    if (!status && text && size) {
        char exportPath[MAXPATH] = "";
        if (ctx->option_text && ExtractProperty_s(ctx->option_text, "ExportStylesheet=", exportPath,
                                                  sizeof exportPath - 1) &&
            exportPath[0])
            ExportFileResource(note, exportPath);
        status = LoadRenderStyleSheet(ctx, text, size);
    }
    free(text);
    return status;
}
