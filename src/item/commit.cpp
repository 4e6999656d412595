/* The item's side of writing: chunks made from definitions, the commit of a
 * cached record chain, the save of the note (design elements unsigned and
 * compiled first), the backend copies, CopyItem and the change digest. */
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <vadav/env.h>
#include <vadav/item.h>
#include <vadav/note.h>

#include "base/heap.h"
#include "base/status.h"
#include "item/item_internal.h"
#include "item/services.h"
#include "records/copies.h"
#include "records/records.h"
#include "records/sink.h"
#include "session/dbaccess.h"
#include "session/design.h"
#include "session/session.h"

namespace {

/* Posts the text of a status, as the save does for a failed compile or update. */
void PostStatusText(LSXLsiSession* session, STATUS status) {
    if (!session) return;
    OSLoadString(NULLHANDLE, ERR(status), session->message_buffer, 1024);
    OrvekPostMessage(session->message_buffer);
}

}  // namespace

OrvekRTChunk* OrvekRTItem::DefineChunk(const char* definition) {
    if (!is_connected) return nullptr;
    return ItemChunks().define(session, this, definition);
}

WORD OrvekRTItem::Commit() {
    if (!internal || !internal->loaded_body) return kOK;
    if (!note_handle || !field_name) return kBadArgument;
    /* The chain goes in before the items it replaces go: a failed save takes
     * out what it wrote and leaves the item and the cached chain as they were. */
    std::vector<BLOCKID> old = ItemsNamed(note_handle, field_name);
    /* A reprinted HTML part may attach its overflow before a later part fails. */
    std::vector<BLOCKID> old_files = ItemsNamed(note_handle, "$FILE");
    internal->loaded_body->note_handle = note_handle;
    internal->loaded_body->item_name = field_name;
    STATUS status = SaveBodyItems(internal->loaded_body, this);
    if (status) {
        DeleteItemsAddedSince(note_handle, field_name, old);
        DeleteItemsAddedSince(note_handle, "$FILE", old_files);
        return status;
    }
    status = DeleteItems(note_handle, old);
    if (status) return status;
    DeleteBodyContext(session, internal->loaded_body);
    internal->loaded_body = nullptr;
    return kOK;
}

WORD OrvekRTItem::Save() {
    if (!note_handle) return kBadArgument;
    if (internal && internal->loaded_body && cache_records) {
        STATUS status = Commit();
        if (status) return status;
    }
    if (internal && internal->is_design_element) {
        NSFNoteUnsign(note_handle);
        STATUS compiled = NSFNoteLSCompile(db_handle, note_handle, 0);
        if (compiled) PostStatusText(session, compiled);
    }
    /* The requesting user as author, when the request asks for it. */
    if (STATUS stamped = AppendKorbaneAuthorsItem(session, note_handle)) {
        PostStatusText(session, stamped);
        return stamped;
    }
    STATUS status = NSFNoteUpdate(note_handle, UPDATE_FORCE);
    if (status) {
        PostStatusText(session, status);
        return status;
    }
    NSFNoteGetInfo(note_handle, _NOTE_ID, &note_id);
    if (internal && internal->is_design_element) RefreshDesignCollection(db_handle);
    return kOK;
}

WORD OrvekRTItem::Save(int allowDefects) {
    /* The switch holds for this save only: left on, every later request
     * would skip the sink's structure checks. */
    if (!session || !session->internal) return Save();
    DWORD& allowed = session->internal->sink.allow_defects;
    const DWORD previous = allowed;
    allowed = (DWORD)allowDefects;
    WORD status = Save();
    allowed = previous;
    return status;
}

/* A copy that changed nothing counts as done. */
constexpr WORD kNoChange = 1298;

/* Source and target share their note: fonts and attachments stay. */
static bool SameNote(const rtitem_fields* a, const rtitem_fields* b) {
    return a->db_handle == b->db_handle && a->note_handle == b->note_handle;
}

WORD OrvekRTItem::CopyBackend(NOTEHANDLE target, const char* itemName, int replace) {
    if (!target || !itemName || !*itemName) return kNotFound;
    /* A target item that stays as it is needs no copy. */
    if (!replace && ItemExists(target, itemName)) return kOK;
    auto* copy = new (kCounted) OrvekRTItem(session);
    if (!copy) return kBadArgument;
    /* The target's own items stay until the copy is saved over them: only a
     * missing item is created blank first. */
    WORD status = copy->CreateBackend(target, itemName, 0);
    if (status == kOK) {
        const bool same = SameNote(this, copy);
        status = CopyRTItem(this, copy, same, 0);
        if (status == kNoChange) status = kOK;
        if (status == kOK) {
            copy->modified = 1;
            if (copy->auto_save || (same && auto_save)) status = NSFNoteUpdate(target, UPDATE_FORCE);
        }
    }
    delete copy;
    return status;
}

WORD OrvekRTItem::CopyFromBackend(NOTEHANDLE source, const char* itemName, int) {
    if (!source || !itemName || !*itemName) return kNotFound;
    if (!note_handle || !field_name) return kBadArgument;
    auto* from = new (kCounted) OrvekRTItem(session);
    if (!from) return kBadArgument;
    WORD status = from->ConnectBackend(source, itemName, 0);
    if (status == kOK && !from->is_connected) status = kBadArgument;
    if (status == kOK) {
        /* One copy straight into this item; its items go once it is saved. */
        status = CopyRTItem(from, this, SameNote(this, from), 0);
        if (status == kNoChange) status = kOK;
    } else {
        status = kBadArgument;
    }
    delete from;
    return status;
}

/* The copy forms check their texts and reopen a note of the item's own
 * server and database; the names given take no further part. */
WORD OrvekRTItem::ReopenNote(const char* path, const char* itemName, const UNIVERSALNOTEID* unid,
                             NOTEID noteID) {
    error_detail = 0;
    if (!path || !*path || !itemName || !*itemName) return kClassBadText;
    if (internal) internal->container_type = 0;
    std::string currentServer = server ? server : "";
    std::string currentPath = file_path ? file_path : "";
    DropNote(false);
    DBHANDLE db = NULLHANDLE;
    NOTEHANDLE note = NULLHANDLE;
    if (unid) {
        last_status = OpenNoteByUNID(session, currentServer.c_str(), currentPath.c_str(), *unid, &db, &note,
                                     0, auto_decrypt, &attachment_key);
        if (last_status == kOK) NSFNoteGetInfo(note, _NOTE_ID, &note_id);
    } else {
        note_id = noteID;
        last_status = OpenNote(session, currentServer.c_str(), currentPath.c_str(), noteID, nullptr, nullptr,
                               nullptr, &db, &note, 0, auto_decrypt, &attachment_key);
    }
    db_handle = db;
    note_handle = note;
    is_connected = 0;
    return CommonResult();
}

WORD OrvekRTItem::CopyItem(const char*, const char* path, NOTEID noteID, const char* itemName, int) {
    return ReopenNote(path, itemName, nullptr, noteID);
}

WORD OrvekRTItem::CopyItem(const char*, const char* path, const UNIVERSALNOTEID* unid, const char* itemName,
                           int) {
    if (!unid) {
        error_detail = 0;
        ReleaseNames();
        return kNotFound;
    }
    return ReopenNote(path, itemName, unid, 0);
}

WORD OrvekRTItem::CopyItem(const char* serverName, const char* path, const char* note, const char* itemName,
                           int flag) {
    return ByNoteText(
        note, [&](const UNIVERSALNOTEID* unid) { return CopyItem(serverName, path, unid, itemName, flag); },
        [&](NOTEID id) { return CopyItem(serverName, path, id, itemName, flag); });
}

WORD OrvekRTItem::CalculateRTItemCRC(char* out, WORD lengthDigits, WORD sumDigits) {
    if (!out) return kBadArgument;
    if (!is_connected || !note_handle || !field_name) {
        out[0] = 0;
        return kOK;
    }
    return CalculateCRC(note_handle, field_name, out, lengthDigits, sumDigits);
}
