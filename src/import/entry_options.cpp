/* The import options the entry points read from their property string: base
 * and heading fonts, the resource prefix and database, the round-trip
 * switches and the editor group, which differs between the three entries. */
#include <stdio.h>
#include <stdlib.h>
#include <strings.h>

#include <cstring>
#include <string>

#include <vadav/cdrecords.h>
#include <vadav/database.h>
#include <vadav/env.h>

#include "import/entry.h"
#include "records/chunkproc.h"
#include "records/fonts.h"
#include "records/rtitem_fields.h"
#include "session/dbaccess.h"
#include "session/lmbcs.h"
#include "session/pool.h"
#include "session/props.h"
#include "session/session.h"

namespace {

const BYTE kHeadingSizes[6] = {20, 16, 12, 10, 9, 7};
const BYTE kHTMLSizes[7] = {8, 10, 12, 14, 18, 24, 32};

/* The value of key into value (size bytes); false when absent. */
bool Option(const char* options, const char* key, char* value, size_t size) {
    value[0] = 0;
    return options && ExtractProperty_s(options, key, value, (WORD)(size - 1));
}

DBHANDLE ItemDatabase(chunkproc_info* state) {
    rtitem_fields* item = state ? ItemFields(state->generation.item) : nullptr;
    return item ? item->db_handle : NULLHANDLE;
}

void SetFonts(HTMLImportContext* context, chunkproc_info* state, const char* options) {
    char value[PROPERTY_MAX_VALUE + 1];
    BYTE base = 10;
    if (Option(options, "BasePtSize=", value, sizeof value)) {
        base = (BYTE)atoi(value);
        if (base == 0) base = 10;
        else if (base <= 7) base = 8;
        else if (base > 16) base = 16;
    }
    context->base_point_size = base;
    const FONTID font = FONTID_MAKE(FONT_FACE_SWISS, 0, 0, base);
    rtitem_fields* item = state ? ItemFields(state->generation.item) : nullptr;
    if (item && item->internal) {
        std::memcpy(item->internal->text_template + 4, &font, 4);
    }
    context->font_stack[0] = FONTID_MAKE(FONT_FACE_SWISS, 0, 0, 10);
    context->color_stack[0] = 0;
    for (int n = 0; n < 7; ++n) {
        char key[32];
        snprintf(key, sizeof key, "Size%d=", n + 1);
        context->html_sizes[n] = Option(options, key, value, sizeof value) ? (BYTE)atoi(value) : kHTMLSizes[n];
    }
    for (int n = 0; n < 6; ++n) {
        context->heading_fonts[n] = FONTID_MAKE(FONT_FACE_ROMAN, ISBOLD, 0, kHeadingSizes[n]);
        char key[32];
        snprintf(key, sizeof key, "H%dFmt=", n + 1);
        if (!state || !Option(options, key, value, sizeof value) || !value[0]) continue;
        std::memset(state->font_override, 0, sizeof state->font_override);
        std::memset(state->font_override_apply, 0, sizeof state->font_override_apply);
        ParseFontString(value, nullptr, state->generation.item, state->font_override, state->font_override_apply);
        ApplyFontOverride(&context->heading_fonts[n], nullptr, nullptr, &state->font_override[0],
                          &state->font_override_apply[0]);
    }
}

/* The resource database named "/path" opened as the requesting user; a
 * database that does not open leaves the option unset and the item's own
 * database in its place. The open status. */
STATUS SetResourceDatabase(HTMLImportContext* context, chunkproc_info* state, const char* options, bool* usable) {
    LSXLsiSession* session = context->session;
    char value[PROPERTY_MAX_VALUE + 1];
    const bool named = Option(options, "DBResource=", value, sizeof value) && value[0];
    char view[PROPERTY_MAX_VALUE + 1];
    const bool has_view = Option(options, "ImageView=", view, sizeof view);
    context->resource_db_handle = ItemDatabase(state);
    *usable = true;
    if (named) {
        context->resource_db = ORVEK_COPY(session, value, 0);
        if (!context->resource_db) return kNoMemory;
        DBHANDLE db = NULLHANDLE;
        // The option is LMBCS; a database's location is the file system's text.
        if (OpenDB(session, nullptr, TextFromLMBCS(value + 1).c_str(), &db) || !db) {
            AddInLogMessageText(
                "HTML import: resource database %s cannot be opened; images are looked up in the "
                "item's database",
                0, LoggedText(value).c_str());
            ORVEK_FREE(session, context->resource_db);
            context->resource_db = nullptr;
            *usable = false;
        } else {
            context->resource_db_handle = db;
            context->resource_db_opened = 1;
        }
        DBREPLICAINFO info{};
        if (context->resource_db_handle && NSFDbReplicaInfoGet(context->resource_db_handle, &info) == 0)
            snprintf(context->replica_text, sizeof context->replica_text, "ReplicaID=%08lX%08lX",
                     (unsigned long)info.ID.Innards[1], (unsigned long)info.ID.Innards[0]);
        if (has_view)
            SessionCopyText(context->image_view, sizeof context->image_view, view);
        else
            {
            std::string named = std::string(value) + "/$VQIV";
            SessionCopyText(context->image_view, sizeof context->image_view, named.c_str());
        }
    } else {
        SessionCopyText(context->image_view, sizeof context->image_view, has_view ? view : "$VQIV");
    }
    return kOK;
}

void SetSwitches(HTMLImportContext* context, const char* options) {
    char scratch[PROPERTY_MAX_VALUE + 1];
    if (options) {
        context->import_flags =
            ExtractPropertyDWFlagsBOOL(options, "SupportRoundtrip=", scratch, IMPORT_FLAG_ROUNDTRIP, context->import_flags);
        context->import_flags = ExtractPropertyDWFlagsBOOL(options, "PreserveImageVadav=", scratch,
                                                           IMPORT_FLAG_PRESERVE_IMAGES, context->import_flags);
    }
}

void SetAllowZeroSize(HTMLImportContext* context, const char* options) {
    char value[16];
    if (Option(options, "AllowZeroSize=", value, sizeof value) && strcasecmp(value, "Yes") == 0)
        context->allow_zero_size = 1;
}

/* "Yes" on, "NO" off, anything else kept. */
void YesNo(const char* options, const char* key, DWORD* target) {
    char value[16];
    if (!Option(options, key, value, sizeof value)) return;
    if (strcasecmp(value, "Yes") == 0) *target = 1;
    else if (strcasecmp(value, "No") == 0) *target = 0;
}

void CopyBasePath(HTMLImportContext* context, const char* path) {
    SessionCopyText(context->base_path, sizeof context->base_path, path);
    for (char* c = context->base_path; *c; ++c)
        if (*c == '\\') *c = '/';
}

/* An editor name turns editor mode on with both resolve switches; for the
 * CKeditor family without a prefix option the prefix names the editor. */
STATUS ApplyEditor(HTMLImportContext* context, const char* editor, const char* options) {
    if (!editor) return kOK;
    context->editor_mode = 1;
    context->resolve_local_resources = 1;
    context->resolve_doclinks = 1;
    char value[PROPERTY_MAX_VALUE + 1];
    if ((strcasecmp(editor, "CKeditor") == 0 || strcasecmp(editor, "FCKeditor") == 0) &&
        !Option(options, "LocalResourcePrefix=", value, sizeof value)) {
        LSXLsiSession* session = context->session;
        const size_t size = std::strlen(editor) + 3;
        char* prefix = static_cast<char*>(ORVEK_ALLOC(session, size, TRUE));
        if (!prefix) return kNoMemory;
        snprintf(prefix, size, "/%s/", editor);
        ORVEK_FREE(session, context->resource_prefix);
        context->resource_prefix = prefix;
    }
    return kOK;
}

void SetIcon(HTMLImportContext* context, const char* options) {
    char value[PROPERTY_MAX_VALUE + 1];
    if (Option(options, "IconFont=", value, sizeof value) && value[0])
        SessionCopyText(context->icon_font, sizeof context->icon_font, value);
    else
        OSGetEnvironmentString("KorbaneIconFont", context->icon_font, sizeof context->icon_font - 1);
    long size = 12;
    char env[8] = "";
    if (Option(options, "IconPtSize=", value, sizeof value) && value[0])
        size = atol(value);
    else if (OSGetEnvironmentString("KorbaneIconPtSize", env, 3) && env[0])
        size = atol(env);
    if (size == 0) size = 12;
    else if (size > 72) size = 72;
    else if (size < 8) size = 8;
    context->icon_point_size = (DWORD)size;
}

/* The rows from the editor name down for the Inline and body entries. */
STATUS ReadEditorGroup(HTMLImportContext* context, const char* options, chunkproc_info* state, ImportEntry entry) {
    char value[PROPERTY_MAX_VALUE + 1];
    const bool has = Option(options, "VornquillEditor=", value, sizeof value);
    const char* editor = nullptr;
    if (std::strcmp(value, "yes") == 0) editor = "CKEditor";
    else if (entry == ImportEntry::kInline && (!has || !value[0])) editor = "CKEditor";
    else if (has && value[0]) editor = value;
    STATUS status = ApplyEditor(context, editor, options);
    if (status) return status;
    char path[PROPERTY_MAX_VALUE + 1];
    if (Option(options, "BasePathname=", path, sizeof path) && path[0]) {
        CopyBasePath(context, path);
        std::memcpy(context->link_base, context->base_path, sizeof context->link_base);
    } else if (entry == ImportEntry::kInline) {
        char canonical[MAXPATH] = "";
        DBHANDLE db = ItemDatabase(state);
        if (!db || NSFDbPathGet(db, canonical, nullptr)) canonical[0] = 0;
        CopyBasePath(context, canonical);
    }
    YesNo(options, "ResolveLocalResources=", &context->resolve_local_resources);
    YesNo(options, "ResolveDoclinks=", &context->resolve_doclinks);
    context->auto_attach_files = !Option(options, "AutoAttachFiles=", value, sizeof value) || strcasecmp(value, "Yes") == 0;
    if (entry == ImportEntry::kInline) {
        Option(options, "BlankAltString=", value, sizeof value);
        context->blank_alt_text = ORVEK_COPY(context->session, value[0] ? value : "*", 0);
        if (!context->blank_alt_text) return kNoMemory;
    }
    return kOK;
}

/* The file import's group: "Korbane=" names the editor (Yes by default). */
STATUS ReadFileEditorGroup(HTMLImportContext* context, const char* options) {
    char scratch[PROPERTY_MAX_VALUE + 1];
    if (options && !ExtractPropertyBOOL(options, "Korbane=", scratch, TRUE)) return kOK;
    STATUS status = ApplyEditor(context, "CKEditor", options);
    if (status) return status;
    context->import_flags |= IMPORT_FLAG_CKEDITOR;
    SetIcon(context, options);
    return kOK;
}

}  // namespace

STATUS ReadImportOptions(HTMLImportContext* context, chunkproc_info* state, const char* options, ImportEntry entry) {
    if (context->paragraph_id == 0) context->paragraph_id = 1;
    context->base_paragraph_id = context->paragraph_id;
    SetFonts(context, state, options);
    char value[PROPERTY_MAX_VALUE + 1];
    const char* prefix = Option(options, "LocalResourcePrefix=", value, sizeof value) && value[0] ? value : "/images/";
    context->resource_prefix = ORVEK_COPY(context->session, prefix, 0);
    if (!context->resource_prefix) return kNoMemory;
    bool usable = true;
    if (SetResourceDatabase(context, state, options, &usable)) return kNoMemory;
    if (entry == ImportEntry::kInline) {
        context->resolve_doclinks = 1;
        context->import_flags |= IMPORT_FLAG_ROUNDTRIP;
    }
    SetSwitches(context, options);
    SetAllowZeroSize(context, options);
    STATUS status = kOK;
    if (entry == ImportEntry::kInline && usable) {
        status = ReadEditorGroup(context, options, state, entry);
    } else if (entry == ImportEntry::kFile) {
        if (Option(options, "ResolveDoclinks=", value, sizeof value) && strcasecmp(value, "Yes") == 0)
            context->resolve_doclinks = 1;
        if (usable) status = ReadFileEditorGroup(context, options);
        char scratch[8];
        context->auto_attach_files = !Option(options, "AutoAttachFiles=", scratch, sizeof scratch) ||
                                     strcasecmp(scratch, "Yes") == 0;
    }
    return status;
}

STATUS ReadBodyEditorGroup(HTMLImportContext* context, chunkproc_info* state, const char* options) {
    SetAllowZeroSize(context, options);
    return ReadEditorGroup(context, options, state, ImportEntry::kBody);
}

void ReleaseImportOptions(HTMLImportContext* context) {
    LSXLsiSession* session = context->session;
    ORVEK_FREE(session, context->resource_prefix);
    context->resource_prefix = nullptr;
    if (context->resource_db) {
        ORVEK_FREE(session, context->resource_db);
        context->resource_db = nullptr;
    }
    context->replica_text[0] = 0;
    if (context->resource_db_opened) NSFDbClose(context->resource_db_handle);
    context->resource_db_opened = 0;
    context->resource_db_handle = NULLHANDLE;
    ORVEK_FREE(session, context->blank_alt_text);
    context->blank_alt_text = nullptr;
}
