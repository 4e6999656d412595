/* Images held as attachments of notes: a profile image named by UNID, an
 * attachment of the note being written, and images found through an image
 * view. The notes and profiles such images leave behind are deleted only
 * once the import's records are written, with the databases the import
 * opened as the requesting user. */
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include <vadav/env.h>
#include <vadav/idtable.h>
#include <vadav/item.h>
#include <vadav/note.h>

#include "attach/files.h"
#include "attach/graphics.h"
#include "base/handles.h"
#include "import/images.h"
#include "records/chunkproc.h"
#include "records/rtitem_fields.h"
#include "session/pool.h"
#include "session/props.h"
#include "session/selection.h"
#include "session/session.h"

namespace {

/* A profile name read whole (an item that fills this is not trusted). */
const WORD kProfileNameSize = 256;

// Finds the part anywhere in the text and ignores case, so ".gif" is also found in
// "a.gif?OpenElement".
bool Has(const std::string& text, const char* part) { return stristr(text.c_str(), part) != nullptr; }

void Trace(const char* line, STATUS status = 0) {
    if (debug_level.load() >= 3) AddInLogMessageText("%s", status, line);
}

// ".jp" covers both ".jpg" and ".jpeg". PNG is left out here; the rule for the note's own
// attachments adds ".png" itself.
bool ImageName(const std::string& src) { return Has(src, ".gif") || Has(src, ".jp"); }

/* Offset of the first match ignoring case, npos when none. */
size_t Find(const std::string& text, const char* part) {
    const char* at = stristr(text.c_str(), part);
    return at ? size_t(at - text.c_str()) : std::string::npos;
}

/* 32 hexadecimal characters as a UNID (file part, then note part; the
 * second word of each first). False when they are not all hexadecimal. */
bool ReadUNID(const char* text, UNID* unid) {
    // Reads 32 characters without checking the length, so the caller must know they are there.
    // ResolveNoteImage does, by requiring "$File" 36 characters after "/0/".
    DWORD words[4];
    for (int i = 0; i < 4; ++i) {
        char part[9];
        std::memcpy(part, text + i * 8, 8);
        part[8] = 0;
        char* end = nullptr;
        words[i] = (DWORD)strtoul(part, &end, 16);
        // strtoul stops at the first character it can't use, so anything left before the
        // terminator fails the whole UNID.
        if (!end || *end) return false;
    }
    // Filled only after all four parts were read, so a failed call leaves the UNID untouched. Text
    // starting "0123456789ABCDEF" gives File.Innards[1] = 0x01234567 and File.Innards[0] =
    // 0x89ABCDEF.
    unid->File.Innards[1] = words[0];
    unid->File.Innards[0] = words[1];
    unid->Note.Innards[1] = words[2];
    unid->Note.Innards[0] = words[3];
    return true;
}

// Puts the entry at the head of the context's list, so deletions run in the reverse order of
// queueing. A nonzero id means a note; id 0 means a profile, which is then found by name. The list
// owns the entries until DropImageDeletions frees them.
void Queue(HTMLImportContext* context, DBHANDLE db, NOTEID id, const char* profile) {
    image_deletion* d = new image_deletion{db, id, profile ? profile : "", context->image_deletions};
    context->image_deletions = d;
}

/* Form C: an attachment of a note as a graphic. */
STATUS EmitAttachment(chunkproc_info* state, const image_element& image, DBHANDLE db, NOTEHANDLE note,
                      const char* name, WORD type) {
    Trace("Resolved to generate inline");
    Trace("About to GenerateCDRecordsFromGraphicFile");
    const char* alignment = image.alignment.empty() ? nullptr : image.alignment.c_str();
    return GenerateCDRecordsFromGraphicAttachment(db, note, name, type, state, image.width, image.height, image.alt,
                                                  alignment, image.hspace, image.vspace, image.border_text);
}

// The error goes back through ResolveNoteImage with handled still true, so no later rule tries the
// image.
STATUS NameTooLong(const image_element& image) {
    AddInLogMessageText("HTML import: the attachment name of image '%.200s' does not fit; the image is left out",
                        kNotFound, image.src.c_str());
    return kNotFound;
}

/* Rule 17: the first attachment of a note named by UNID; the profile its
 * "AttachKey" names goes once the records are written. */
STATUS ProfileImage(chunkproc_info* state, HTMLImportContext* context, const image_element& image, size_t unidAt) {
    rtitem_fields* item = ItemFields(state->generation.item);
    DBHANDLE db = item ? item->db_handle : NULLHANDLE;
    UNID unid;
    // Without a database or a readable UNID nothing is written, yet the image counts as handled.
    if (!db || !ReadUNID(image.src.c_str() + unidAt, &unid)) return kOK;
    Trace("Resolved as unid");
    NOTEHANDLE handle = NULLHANDLE;
    if (NSFNoteOpenByUNID(db, &unid, 0, &handle)) {
        Trace("Resolved as unid but unable to open");
        return kOK;
    }
    ScopedNote note(handle);
    std::vector<char> name(IMAGE_ATTACHMENT_NAME_SIZE, 0);
    STATUS status = kOK;
    // The buffer starts zeroed, so no particular attachment is asked for. The name is read back
    // from it afterwards, both to write the graphic and to tell GIF (1) from JPEG (2).
    if (FileAttachmentExistsFromInternal(note.get(), name.data(), 1, 0))
        status = EmitAttachment(state, image, db, note.get(), name.data(), Has(name.data(), ".gif") ? 1 : 2);
    char key[kProfileNameSize] = "";
    const WORD length = NSFItemGetText(note.get(), "AttachKey", key, sizeof key);
    if (length && debug_level.load() >= 1) AddInLogMessageText("Recognized as profile note", 0);
    // A text that fills the buffer may have been cut, and a cut name could match another profile.
    // A length of 254 is accepted; 255 is refused and the profile stays.
    if (length + 1 >= kProfileNameSize) {
        AddInLogMessageText("HTML import: the AttachKey of image '%.200s' is too long; its profile is kept", 0,
                            image.src.c_str());
    } else if (length && !status) {
        // Queued only when no error came from writing the graphic, so a failed image keeps its
        // profile. Id 0 makes RunImageDeletions delete by name.
        Queue(context, db, 0, key);
    }
    return status;
}

/* Rule 18: an attachment of the note being written. */
STATUS RelativeAttachment(chunkproc_info* state, const image_element& image) {
    rtitem_fields* item = ItemFields(state->generation.item);
    if (!item || !item->note_handle) return kOK;
    // The caller has matched "$File/" at the start or after "./", so Find succeeds here. For
    // "./$File/a.gif" the position is 2 + 6 = 8 and the wanted name is "a.gif".
    const size_t at = Find(image.src, "$File/") + 6;
    const std::string wanted = image.src.substr(at);
    // A name as long as the buffer is refused too, because the terminating zero needs the last
    // byte.
    if (wanted.size() >= IMAGE_ATTACHMENT_NAME_SIZE) return NameTooLong(image);
    std::vector<char> name(IMAGE_ATTACHMENT_NAME_SIZE, 0);
    std::memcpy(name.data(), wanted.data(), wanted.size());
    if (!FileAttachmentExistsFromInternal(item->note_handle, name.data(), 1, 0)) return kOK;
    const WORD type = Has(wanted, ".gif") ? 1 : Has(wanted, ".png") ? 3 : 2;
    return EmitAttachment(state, image, item->db_handle, item->note_handle, name.data(), type);
}

/* Rules 19 and 20: the first note of the image view's selection by the key
 * that stands between the view's name and "$File". */
STATUS ViewImage(chunkproc_info* state, HTMLImportContext* context, const image_element& image, DBHANDLE db,
                 const char* view, bool named) {
    const size_t viewAt = Find(image.src, context->image_view);
    const size_t fileAt = Find(image.src, "$File");
    // Skips the view's name and the separator after it. With view "imgs" and
    // "/app/imgs/KEY1/$File/a.gif", viewAt is 5, keyAt 10 and fileAt 15, so the key has 15 - 1 -
    // 10 = 4 characters, "KEY1".
    const size_t keyAt = viewAt + strlen(context->image_view) + 1;
    // Besides catching a missing "$File", this keeps the unsigned length fileAt - 1 - keyAt from
    // wrapping below zero.
    if (!db || fileAt == std::string::npos || fileAt < keyAt + 1) {
        AddInLogMessageText("HTML import: image '%.200s' names no key before $File; left out", kBadArgument,
                            image.src.c_str());
        return kBadArgument;
    }
    std::string key = image.src.substr(keyAt, fileAt - 1 - keyAt);
    if (key.size() > 31) key.resize(31);
    DHANDLE table = NULLHANDLE;
    STATUS status = ViewSelection(context->session, db, view, key.c_str(), nullptr, &table, 0);
    ScopedIdTable ids(table);
    // Comes before the status check so that the collection is closed after a failed selection as
    // well.
    context->session->CloseViewCollection();
    if (status) {
        Trace("Resolved as note id but error", status);
        return status;
    }
    Trace("Resolved as note id");
    NOTEID id = 0;
    if (!table || !IDScan(table, TRUE, &id)) {
        Trace("Resolved as note id but no note id");
        return kOK;
    }
    NOTEHANDLE handle = NULLHANDLE;
    // Unlike the profile rule, a note that can't be opened is returned as an error.
    if ((status = NSFNoteOpen(db, id, 0, &handle))) return status;
    ScopedNote note(handle);
    std::vector<char> name(IMAGE_ATTACHMENT_NAME_SIZE, 0);
    // With named set, the attachment must be the one after "$File/". Otherwise, or when no
    // "$File/" is there, the buffer stays zeroed as in the profile rule.
    if (named) {
        const size_t after = Find(image.src, "$File/");
        const std::string wanted = after == std::string::npos ? "" : image.src.substr(after + 6);
        if (wanted.size() >= IMAGE_ATTACHMENT_NAME_SIZE) return NameTooLong(image);
        std::memcpy(name.data(), wanted.data(), wanted.size());
    }
    if (!FileAttachmentExistsFromInternal(note.get(), name.data(), 1, 0)) return kOK;
    status = EmitAttachment(state, image, db, note.get(), name.data(), Has(name.data(), ".gif") ? 1 : 2);
    // The note is queued only once its graphic was written, and not when the import is told to
    // preserve images.
    if (!status && !(context->import_flags & IMPORT_FLAG_PRESERVE_IMAGES)) Queue(context, db, id, nullptr);
    return status;
}

}  // namespace

// Tries the rules in order and reports through handled whether one took the image. A handled image
// may still return kOK with nothing written; only when handled is false does the caller go on to
// its later rules.
STATUS ResolveNoteImage(chunkproc_info* state, HTMLImportContext* context, image_element& image, bool* handled) {
    const std::string& src = image.src;
    const bool hasFile = Has(src, "$File");
    const size_t zero = src.find("/0/");
    const size_t file = Find(src, "$File");
    const char* base = context->base_path;
    *handled = true;
    // The 36 is "/0/" (3), the UNID (32) and one separator. In "/app/0/" + UNID + "/$File/x.gif"
    // the "/0/" is at 4 and "$File" at 40.
    if (hasFile && zero != std::string::npos && file == zero + 36 && ImageName(src) && base[0] && Has(src, base)) {
        Trace("Resolved as local profile image");
        return ProfileImage(state, context, image, zero + 3);
    }
    if ((src.compare(0, 6, "$File/") == 0 || src.compare(0, 8, "./$File/") == 0) &&
        (ImageName(src) || Has(src, ".png")))
        return RelativeAttachment(state, image);
    const char* view = context->image_view;
    if (view[0] && hasFile && Has(src, view) && ImageName(src)) {
        const char* db = context->resource_db;
        // The resource database is tried before the base path. Its notes are looked up in "$VQIV",
        // though the key is still cut out after the configured view's name.
        if (db && db[0] && Has(src, db)) {
            Trace("Resolved as local db resource image");
            return ViewImage(state, context, image, context->resource_db_handle, "$VQIV", false);
        }
        if (base[0] && Has(src, base)) {
            Trace("Resolved as local image");
            rtitem_fields* item = ItemFields(state->generation.item);
            return ViewImage(state, context, image, item ? item->db_handle : NULLHANDLE, view, true);
        }
    }
    *handled = false;
    return kOK;
}

// A failed deletion is logged and the rest still run. The list is emptied at the end, so a second
// call deletes nothing more.
void RunImageDeletions(HTMLImportContext* context) {
    for (image_deletion* d = context->image_deletions; d; d = d->next) {
        STATUS status = d->note_id ? NSFNoteDelete(d->db, d->note_id, UPDATE_NOSTUB)
                                   : NSFProfileDelete(d->db, d->profile.c_str(), (WORD)d->profile.size(), nullptr, 0);
        if (status)
            AddInLogMessageText("HTML import: an image note or profile could not be deleted", status);
    }
    DropImageDeletions(context);
}

// Forgets the queued deletions without carrying them out. The head moves on before its entry is
// freed, and the list ends up null, so an empty list or a repeated call does no harm.
void DropImageDeletions(HTMLImportContext* context) {
    while (image_deletion* d = context->image_deletions) {
        context->image_deletions = d->next;
        delete d;
    }
}
