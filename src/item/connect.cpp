/* Connecting the item: by server, path and UNID, NoteID or note text; to a
 * note the caller keeps (the backend connects); to the body item of a design
 * element; rebinding after a rewrite. Every connect starts afresh: it clears
 * the detail code and gives up the note it held (closing one it opened). */
#include <strings.h>

#include <cstring>
#include <string>

#include <vadav/database.h>
#include <vadav/env.h>
#include <vadav/item.h>
#include <vadav/note.h>

#include "base/handles.h"
#include "base/status.h"
#include "item/item_internal.h"
#include "item/services.h"
#include "records/records.h"
#include "session/dbaccess.h"
#include "session/lmbcs.h"
#include "session/pool.h"
#include "session/services.h"
#include "session/session.h"

namespace {

const char kEverything[] = "Everything";
/* Text taken from an item of another type when it becomes rich text, at most. */
constexpr WORD kConvertedTextMax = 64830;

/* A name of 1 to 256 bytes as an owned copy; anything else gives null. */
char* CopyName(LSXLsiSession* session, const char* text) {
    size_t length = text ? std::strlen(text) : 0;
    if (length == 0 || length > RTITEM_NAME_MAX) return nullptr;
    return ORVEK_COPY(session, text, length);
}

void Replace(LSXLsiSession* session, char*& field, char* value) {
    if (field) ORVEK_FREE(session, field);
    field = value;
}

bool EndsWithXsp(const std::string& name) {
    return name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".xsp") == 0;
}

}  // namespace

/* ---- Names and handles ---- */

void OrvekRTItem::TakeNames(const char* serverName, const char* path, const char* itemName) {
    Replace(session, server, CopyName(session, serverName));
    Replace(session, file_path, CopyName(session, path));
    if (!file_path) error_detail = kClassBadText;
    Replace(session, field_name, CopyName(session, itemName));
    if (!field_name) error_detail = kClassBadText;
}

WORD OrvekRTItem::CommonResult() const {
    if (last_status) return last_status;
    return error_detail ? kBadArgument : kOK;
}

/* Gives up the note (and, unless kept, the database) the item holds: one it
 * opened itself is closed, after every item borrowing it has been detached;
 * a borrowed one is only let go. Its loaded and output records go with it. */
void OrvekRTItem::DropNote(bool keepDatabase) {
    bool own = internal && !internal->borrowed_handles;
    if (note_handle && own) DetachBorrowers();
    if (note_handle && own) NSFNoteClose(note_handle);
    note_handle = NULLHANDLE;
    if (!keepDatabase) {
        if (db_handle && own) NSFDbClose(db_handle);
        db_handle = NULLHANDLE;
    }
    if (internal) {
        DeleteBodyContext(session, internal->loaded_body);
        internal->loaded_body = nullptr;
        DeleteBodyContext(session, internal->output_body);
        internal->output_body = nullptr;
        if (!keepDatabase) internal->borrowed_handles = 0;
    }
    is_connected = 0;
}

void OrvekRTItem::TakeBackendNote(NOTEHANDLE note, const char* itemName) {
    error_detail = 0;
    last_status = 0;
    DropNote(false);
    note_handle = note;
    NSFNoteGetInfo(note, _NOTE_DB, &db_handle);
    NSFNoteGetInfo(note, _NOTE_ID, &note_id);
    Replace(session, server, nullptr);
    char canonical[MAXPATH] = {0};
    if (!db_handle || NSFDbPathGet(db_handle, canonical, nullptr) != kOK) canonical[0] = 0;
    Replace(session, file_path, canonical[0] ? CopyName(session, canonical) : nullptr);
    Replace(session, field_name, CopyName(session, itemName));
    /* A name that could not be kept for want of memory is no bad name. */
    const size_t nameLength = itemName ? std::strlen(itemName) : 0;
    if ((canonical[0] && std::strlen(canonical) <= RTITEM_NAME_MAX && !file_path) ||
        (nameLength && nameLength <= RTITEM_NAME_MAX && !field_name))
        last_status = kNoMemory;
    else if (!field_name)
        error_detail = kClassBadText;
}

/* ---- By UNID, NoteID or note text ---- */

WORD OrvekRTItem::OpenAndBind(const char* serverName, const char* path, const UNIVERSALNOTEID* unid,
                              NOTEID noteID, const char* itemName, int flag, bool create) {
    error_detail = 0;
    last_status = 0;
    DropNote(false);
    TakeNames(serverName, path, itemName);
    if (internal) internal->container_type = 0;

    STATUS status;
    DBHANDLE db = NULLHANDLE;
    NOTEHANDLE note = NULLHANDLE;
    if (unid) {
        status = OpenNoteByUNID(session, server, file_path ? file_path : "", *unid, &db, &note, 0,
                                auto_decrypt, &attachment_key);
        if (status == kOK) NSFNoteGetInfo(note, _NOTE_ID, &note_id);
    } else {
        note_id = noteID;
        status = OpenNote(session, server, file_path ? file_path : "", noteID, nullptr, nullptr, nullptr, &db,
                          &note, 0, auto_decrypt, &attachment_key);
    }
    db_handle = db;
    note_handle = note;
    last_status = status;
    is_connected = 0;
    if (status) return CommonResult();
    if (!field_name) {
        NSFNoteClose(note_handle);
        note_handle = NULLHANDLE;
        return CommonResult();
    }

    bool exists = ItemExists(note_handle, field_name);
    if (create) {
        if (flag || !exists) CreateBlankRichTextItem();
        if (ItemExists(note_handle, field_name)) {
            is_connected = 1;
            InitialFontTable();
        }
    } else if (exists || (flag && CreateBlankRichTextItem() == kOK)) {
        is_connected = 1;
        last_status = InitialFontTable();
    }
    return CommonResult();
}

WORD OrvekRTItem::Connect(const char* serverName, const char* path, const UNIVERSALNOTEID* unid,
                          const char* itemName, int createFlag, const char*) {
    if (!unid) {
        ReleaseNames();
        return kNotFound;
    }
    return OpenAndBind(serverName, path, unid, 0, itemName, createFlag, false);
}

WORD OrvekRTItem::Connect(const char* serverName, const char* path, NOTEID noteID, const char* itemName,
                          int createFlag, const char*) {
    return OpenAndBind(serverName, path, nullptr, noteID, itemName, createFlag, false);
}

WORD OrvekRTItem::Connect(const char* serverName, const char* path, const char* note, const char* itemName,
                          int createFlag, const char* properties) {
    return ByNoteText(
        note,
        [&](const UNIVERSALNOTEID* unid) {
            return Connect(serverName, path, unid, itemName, createFlag, properties);
        },
        [&](NOTEID id) { return Connect(serverName, path, id, itemName, createFlag, properties); });
}

WORD OrvekRTItem::Create(const char* serverName, const char* path, const UNIVERSALNOTEID* unid,
                         const char* itemName, int replace, const char*) {
    if (!unid) {
        ReleaseNames();
        return kNotFound;
    }
    return OpenAndBind(serverName, path, unid, 0, itemName, replace, true);
}

WORD OrvekRTItem::Create(const char* serverName, const char* path, NOTEID noteID, const char* itemName,
                         int replace, const char*) {
    return OpenAndBind(serverName, path, nullptr, noteID, itemName, replace, true);
}

WORD OrvekRTItem::Create(const char* serverName, const char* path, const char* note, const char* itemName,
                         int replace) {
    return ByNoteText(
        note,
        [&](const UNIVERSALNOTEID* unid) {
            return Create(serverName, path, unid, itemName, replace, nullptr);
        },
        [&](NOTEID id) { return Create(serverName, path, id, itemName, replace, nullptr); });
}

/* ---- Notes the caller keeps ---- */

WORD OrvekRTItem::ConnectBackend(NOTEHANDLE note, const char* itemName, int createFlag) {
    TakeBackendNote(note, itemName);
    if (!internal) return kNoMemory;
    internal->container_type = 0;
    internal->borrowed_handles = 1;
    is_connected = 0;
    bool bound = false;
    if (field_name && ItemExists(note_handle, field_name)) {
        WORD type = GetFieldDatatype(note_handle, field_name);
        if (type == TYPE_COMPOSITE) {
            bound = true;
        } else if (type == TYPE_MIME_PART) {
            if (CheckDebugLevel(session) > 1)
                AddInLogMessageText(
                    "Vornquill ConvertFromMIMEBackend by ConnectBackend converted %s [line %d]", 0,
                    LoggedText(field_name).c_str(), 6230);
            const WORD converted = ConvertFromMIMEBackend(note_id, field_name, "", 0, "", 0);
            if (converted) {
                last_status = converted;
                return last_status;
            }
            if (!ConvertedToRichText()) return kOK;
            bound = true;
        } else {
            ConnectBackendInternal(this, field_name);
            return last_status;
        }
    } else if (field_name && createFlag && CreateBlankRichTextItem() == kOK) {
        bound = true;
    }
    if (bound) {
        is_connected = 1;
        InitialFontTable();
    }
    if (last_status) return last_status;
    if (error_detail) return kBadArgument;
    if (!default_chunk) default_chunk = DefineChunk(kEverything);
    return kOK;
}

WORD OrvekRTItem::CreateBackend(NOTEHANDLE note, const char* itemName, int replace) {
    TakeBackendNote(note, itemName);
    if (!internal) return kNoMemory;
    internal->container_type = 0;
    internal->borrowed_handles = 1;
    is_connected = 0;
    if (field_name) {
        if (replace || !ItemExists(note_handle, field_name)) {
            const STATUS made = CreateBlankRichTextItem();
            if (ERR(made) == kNoMemory) last_status = made;
        }
        if (ItemExists(note_handle, field_name)) {
            is_connected = 1;
            InitialFontTable();
        }
    }
    if (last_status) return last_status;
    if (error_detail) return kBadArgument;
    if (!default_chunk) default_chunk = DefineChunk(kEverything);
    return kOK;
}

WORD OrvekRTItem::ConnectMimeBackend(NOTEHANDLE note, const char* itemName, int, const char*) {
    TakeBackendNote(note, itemName);
    if (!internal) return kNoMemory;
    internal->container_type = 3;
    internal->borrowed_handles = 1;
    is_connected = 0;
    if (field_name && ItemExists(note_handle, field_name)) {
        WORD type = GetFieldDatatype(note_handle, field_name);
        if (type == TYPE_MIME_PART) {
            is_connected = 1;
            InitialFontTable();
        } else {
            PostAndLog("Cannot connect to item of type %ld.  Not MIME!", (long)type);
        }
    }
    if (last_status) return last_status;
    if (error_detail) return kBadArgument;
    if (!default_chunk) default_chunk = DefineChunk(kEverything);
    return kOK;
}

void OrvekRTItem::ConnectBackendInternal(OrvekRTItem* source, const char* itemName) {
    ConnectBackendInternalExt(source, itemName, 0);
}

void OrvekRTItem::ConnectBackendInternalExt(OrvekRTItem* source, const char* itemName, WORD mode) {
    last_status = 0;
    if (mode != 0 && mode != 3) {
        is_connected = 0;
        last_status = kBadArgument;
        return;
    }
    NOTEHANDLE note = source ? source->note_handle : NULLHANDLE;
    if (!note || !internal) {
        is_connected = 0;
        last_status = kUnusable;
        return;
    }
    /* Rebinding within the note the item holds keeps it (and whose it is). */
    DWORD borrowed = 1;
    if (source == this) {
        borrowed = internal->borrowed_handles;
    } else {
        DropNote(false);
        note_handle = note;
    }
    NSFNoteGetInfo(note, _NOTE_DB, &db_handle);
    NSFNoteGetInfo(note, _NOTE_ID, &note_id);
    Replace(session, server, nullptr);
    char canonical[MAXPATH] = {0};
    if (!db_handle || NSFDbPathGet(db_handle, canonical, nullptr) != kOK) canonical[0] = 0;
    Replace(session, file_path, canonical[0] ? CopyName(session, canonical) : nullptr);
    if (!field_name || !itemName || std::strcmp(field_name, itemName) != 0) {
        char* name = CopyName(session, itemName);
        Replace(session, field_name, name);
        if (!name) error_detail = kClassBadText;
    }
    const char* name = field_name ? field_name : "";
    internal->is_image_resource = 0;
    if (strncasecmp(name, "$Body", 5) == 0) {
        internal->is_design_element = 1;
    } else if (strcasecmp(name, "$ImageData") == 0) {
        internal->is_design_element = 1;
        internal->is_image_resource = 1;
    } else {
        internal->is_design_element = 0;
    }
    internal->container_type = mode;
    internal->borrowed_handles = borrowed;
    is_connected = 0;
    if (!field_name || !ItemExists(note_handle, field_name)) return;

    WORD type = GetFieldDatatype(note_handle, field_name);
    std::string taken; /* the value of an item of another type, as text */
    if ((type == TYPE_COMPOSITE && mode == 0) || (type == TYPE_MIME_PART && mode == 3)) {
        is_connected = 1;
    } else if (type == TYPE_MIME_PART) {
        if (CheckDebugLevel(session) > 1)
            AddInLogMessageText(
                "Vornquill ConvertFromMIMEBackend by ConnectBackendInternal converted %s [line %d]", 0,
                LoggedText(field_name).c_str(), 6635);
        const WORD converted = ConvertFromMIMEBackend(note_id, field_name, "", 0, "", 0);
        if (converted)
            last_status = converted;
        else if (ConvertedToRichText())
            is_connected = 1;
    } else {
        /* Another type becomes rich text holding its value as text. */
        WORD length = NSFItemConvertToText(note_handle, field_name, session->scratch, kConvertedTextMax, ',');
        taken.assign(session->scratch, length < kConvertedTextMax ? length : kConvertedTextMax);
        STATUS deleted = NSFItemDelete(note_handle, field_name, WORD(std::strlen(field_name)));
        if (!deleted && CreateBlankRichTextItem() == kOK && ItemExists(note_handle, field_name)) {
            is_connected = 1;
        } else {
            PostAndLog("Cannot connect to item of type %ld.  Not rich text", (long)type);
            last_status = deleted ? ERR(deleted) : kUnusable;
        }
    }
    if (is_connected && mode == 0) {
        InitialFontTable();
        ResetDefaultChunk();
        if (!taken.empty() && default_chunk) {
            WORD status = ItemChunks().append_text(default_chunk, taken.data(), WORD(taken.size()));
            if (status) last_status = status;
        }
    }
}

/* ---- MIME bodies ---- */

WORD OrvekRTItem::ConvertFromMIMEBackend(DWORD, const char* itemName, const char* properties, WORD, const char*,
                                         WORD) {
    const char* name = itemName && *itemName ? itemName : field_name;
    if (!name || !note_handle) return kBadArgument;
    return WORD(ERR(MimeConversion().to_rich_text(this, name, properties ? properties : "")));
}

WORD OrvekRTItem::ConvertCIDToDisk(const char* directory, int* changed) {
    if (changed) *changed = 0;
    return WORD(ERR(MimeConversion().files_to_disk(this, directory, changed)));
}

WORD OrvekRTItem::SynchronizeAttachments(DWORD, WORD csid, int* changed) {
    if (changed) *changed = 0;
    return WORD(ERR(MimeConversion().synchronize_attachments(this, csid, changed)));
}

WORD OrvekRTItem::ConvertFromHTMLBackend(DWORD, const char* htmlItemName, const char* properties,
                                         WORD propertiesLength, const char* localResourcePrefix, WORD prefixLength) {
    /* The prefix joins the properties in single quotes. */
    std::string options;
    const std::string prefix = localResourcePrefix ? std::string(localResourcePrefix, strnlen(localResourcePrefix,
                                                                                            prefixLength))
                                                   : std::string();
    if (properties && propertiesLength)
        options.assign(properties, strnlen(properties, propertiesLength));
    else if (properties)
        options = properties;
    if (!prefix.empty()) {
        if (!options.empty()) options += ' ';
        options += "LocalResourcePrefix='" + prefix + "'";
    }
    return WORD(ERR(MimeConversion().from_html_item(this, htmlItemName, options.c_str())));
}

/* After a conversion that answered 0: whether the item is rich text now
 * (posted and logged when it is not). */
bool OrvekRTItem::ConvertedToRichText() {
    const WORD type = GetFieldDatatype(note_handle, field_name);
    if (type == TYPE_COMPOSITE) return true;
    ORIGINATORID oid{};
    NSFNoteGetInfo(note_handle, _NOTE_OID, &oid);
    PostAndLog("Cannot connect to item of type %ld in note %08lX%08lX%08lX%08lX.  Not rich text!", (long)type,
               (unsigned long)oid.File.Innards[1], (unsigned long)oid.File.Innards[0],
               (unsigned long)oid.Note.Innards[1], (unsigned long)oid.Note.Innards[0]);
    is_connected = 0;
    return false;
}

void OrvekRTItem::ResetDefaultChunk() {
    if (!default_chunk) default_chunk = DefineChunk(kEverything);
    if (default_chunk) ItemChunks().reset_everything(default_chunk, this);
}

void OrvekRTItem::ReconnectBackendInternal() {
    if (default_chunk) SessionObjects().chunks.destroy(default_chunk);
    default_chunk = nullptr;
    is_connected = 0;
    if (!field_name || !note_handle) return;
    if (!ItemExists(note_handle, field_name)) CreateBlankRichTextItem();
    if (ItemExists(note_handle, field_name)) {
        is_connected = 1;
        InitialFontTable();
        ResetDefaultChunk();
    }
}

/* ---- Design elements ---- */

WORD OrvekRTItem::ConnectFormBody(const char* serverName, const char* path, const char* designName,
                                  const char* clonedName, const char* designFlags, const char* itemName) {
    error_detail = 0;
    last_status = 0;
    DropNote(false);
    Replace(session, server, serverName && *serverName ? ORVEK_COPY(session, serverName, 0) : nullptr);
    Replace(session, file_path, path && *path ? ORVEK_COPY(session, path, 0) : nullptr);
    if (internal) internal->is_design_element = 1;
    return ConnectDesign(false, designName, clonedName, designFlags, itemName);
}

WORD OrvekRTItem::ConnectFormBodyInDB(DBHANDLE, const char* designName, const char* clonedName,
                                      const char* designFlags, const char* itemName) {
    error_detail = 0;
    last_status = 0;
    DropNote(true);
    if (internal) internal->is_design_element = 1;
    return ConnectDesign(true, designName, clonedName, designFlags, itemName);
}

/* The shared steps: the item name, the open (in the item's database, or in
 * one opened by server and path), the blank item when missing, the binding. */
WORD OrvekRTItem::ConnectDesign(bool inDatabase, const char* designName, const char* clonedName,
                                const char* designFlags, const char* itemName) {
    if (!itemName || !*itemName) return kClassBadText;
    char* name = CopyName(session, itemName);
    if (!name) {
        error_detail = kClassBadText;
        return kClassBadText;
    }
    Replace(session, field_name, name);
    if (!internal) return kNoMemory;
    internal->is_image_resource = strcasecmp(field_name, "$ImageData") == 0 ? 1 : 0;
    internal->container_type = 0;
    const char* cloned = clonedName && *clonedName ? clonedName : nullptr;
    STATUS status;
    NOTEHANDLE note = NULLHANDLE;
    if (inDatabase) {
        status = OpenNoteInDB(session, db_handle, note_id, designName, designFlags, cloned, &note, 0,
                              auto_decrypt, &attachment_key);
    } else {
        DBHANDLE db = NULLHANDLE;
        status = OpenNote(session, server, file_path ? file_path : "", note_id, designName, designFlags,
                          cloned, &db, &note, 0, auto_decrypt, &attachment_key);
        db_handle = db;
    }
    if (status) {
        last_status = status;
        return status;
    }
    note_handle = note;
    NSFNoteGetInfo(note_handle, _NOTE_ID, &note_id);
    is_connected = 0;
    if (!ItemExists(note_handle, field_name)) CreateBlankRichTextItem();
    if (!ItemExists(note_handle, field_name)) return kOK;
    is_connected = 1;
    return InitialFontTable();
}

WORD OrvekRTItem::ConnectForm(const char* s, const char* p, const char* name, const char* cloned) {
    return ConnectFormBody(s, p, name, cloned, "-U-W", "$Body");
}
WORD OrvekRTItem::ConnectFormBody(const char* s, const char* p, const char* name, const char* cloned) {
    return ConnectFormBody(s, p, name, cloned, "-U-W", "$Body");
}
WORD OrvekRTItem::ConnectSubform(const char* s, const char* p, const char* name, const char* cloned) {
    return ConnectFormBody(s, p, name, cloned, "+U", "$Body");
}
WORD OrvekRTItem::ConnectSubformBody(const char* s, const char* p, const char* name, const char* cloned) {
    return ConnectFormBody(s, p, name, cloned, "+U", "$Body");
}
WORD OrvekRTItem::ConnectPage(const char* s, const char* p, const char* name, const char* cloned) {
    return ConnectFormBody(s, p, name, cloned, "(+-*W", "$Body");
}
WORD OrvekRTItem::ConnectPageBody(const char* s, const char* p, const char* name, const char* cloned) {
    return ConnectFormBody(s, p, name, cloned, "(+-*W", "$Body");
}
WORD OrvekRTItem::ConnectFrameSet(const char* s, const char* p, const char* name, const char* cloned) {
    return ConnectFormBody(s, p, name, cloned, "(+-*#", "$FrameSet");
}
WORD OrvekRTItem::ConnectSharedField(const char* s, const char* p, const char* name, const char* cloned) {
    return ConnectFormBody(s, p, name, cloned, "*", "$Body");
}
WORD OrvekRTItem::ConnectImageResource(const char* s, const char* p, const char* name, const char* cloned) {
    return ConnectFormBody(s, p, name, cloned, "+i", "$ImageData");
}
WORD OrvekRTItem::ConnectFileResource(const char* s, const char* p, const char* name, const char* cloned) {
    return ConnectFormBody(s, p, name, cloned, "(+g=-/*", "$FileData");
}
WORD OrvekRTItem::ConnectXPage(const char* s, const char* p, const char* name, const char* cloned) {
    std::string designName = name ? name : "";
    if (!EndsWithXsp(designName)) designName += ".xsp";
    return ConnectFormBody(s, p, designName.c_str(), cloned, "*gK", "$FileData");
}
WORD OrvekRTItem::ConnectCustomControl(const char* s, const char* p, const char* name, const char* cloned) {
    std::string designName = name ? name : "";
    if (!EndsWithXsp(designName)) designName += ".xsp";
    return ConnectFormBody(s, p, designName.c_str(), cloned, "*g;", "$FileData");
}
