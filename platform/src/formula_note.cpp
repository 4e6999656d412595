/* Formulas on store notes: items read and written through the note's loaded
 * items, note facts (UNID, times, database) for the document @functions. */
#include "formula_note.h"

#include "store_internal.h"

#include <vadav/env.h>
#include <vadav/formula.h>
#include <vadav/item.h>
#include <vadav/memory.h>

#include <cstring>

namespace vadav::formula {

namespace {

// Deleted items can stay in the list, so they are skipped here and the first live match in list
// order wins. The pointer refers into note.items, so use it only while that list stays unchanged;
// the handle-based callers below do so under the store lock.
const store::Item* FindLive(const store::Note& note, const std::string& name) {
    for (const auto& it : note.items)
        if (!it.deleted && NamesEqual(it.name, name)) return &it;
    return nullptr;
}

// An item's value as formulas see it: one that cannot be read, or has no
// values, is the empty text.
bool ReadLive(const store::Note& note, const std::string& name, Value& out) {
    // False means only that no live item has this name. An item that exists but fails to convert
    // still gives true with empty text, so callers can tell a missing item from an unreadable one.
    const store::Item* item = FindLive(note, name);
    if (!item) return false;
    std::vector<BYTE> bytes = store::ItemBytes(*item);
    if (!ValueFromItem(item->type, bytes.data(), bytes.size(), out) || out.size() == 0) out = Value::Text("");
    return true;
}

UNID NoteUnid(const store::Note& note) {
    UNID unid;
    unid.File = note.oid.File;
    unid.Note = note.oid.Note;
    return unid;
}

// The note half of the UNID is the creation time; the time it was added
// stands in when that half is empty.
TIMEDATE NoteCreated(const store::Note& note) {
    // Both Innards words must be zero for the note half to count as empty; one nonzero word is
    // enough to keep it.
    TIMEDATE created = note.oid.Note;
    if (created.Innards[0] == 0 && created.Innards[1] == 0) created = note.added;
    return created;
}

}  // namespace

bool LoadedNoteDocument::ReadItem(const std::string& name, Value& out) { return ReadLive(note_, name, out); }

bool LoadedNoteDocument::HasItem(const std::string& name) { return FindLive(note_, name) != nullptr; }

// A loaded note is read-only to formulas: both changes are refused, whatever the name or value.
STATUS LoadedNoteDocument::WriteItem(const std::string&, const Value&) { return ERR_NOT_SUPPORTED; }
STATUS LoadedNoteDocument::RemoveItem(const std::string&) { return ERR_NOT_SUPPORTED; }
NOTEID LoadedNoteDocument::NoteId() { return note_.id; }

bool LoadedNoteDocument::Unid(UNID* out) {
    *out = NoteUnid(note_);
    return true;
}

bool LoadedNoteDocument::Created(TIMEDATE* out) {
    *out = NoteCreated(note_);
    return true;
}

bool LoadedNoteDocument::Modified(TIMEDATE* out) {
    *out = note_.modified;
    return true;
}

std::string LoadedNoteDocument::DbPath() { return note_.db ? note_.db->relPath : std::string(); }

bool NoteExists(NOTEHANDLE note) {
    auto lock = store::StoreLock();
    return note != NULLHANDLE && store::FindNote(note) != nullptr;
}

// The handle is looked up again on each call, and the lock is held until the value has been read
// out of the note. A handle that no longer resolves reads as a missing item.
bool NoteDocument::ReadItem(const std::string& name, Value& out) {
    auto lock = store::StoreLock();
    auto note = store::FindNote(note_);
    return note && ReadLive(*note, name, out);
}

bool NoteDocument::HasItem(const std::string& name) {
    auto lock = store::StoreLock();
    auto note = store::FindNote(note_);
    return note && FindLive(*note, name) != nullptr;
}

// Replaces the item by deleting it and then appending the new value. The checks and the conversion
// come first, so a value that cannot be stored leaves the old item untouched.
STATUS NoteDocument::WriteItem(const std::string& name, const Value& v) {
    // The name length is passed on as a WORD, so 0x10000 would be cut to 0.
    if (name.size() > 0xFFFF) return ERR_FORMULA_BAD_ARGUMENT;
    std::vector<BYTE> bytes = ValueToItem(v);
    if (bytes.size() < 2 || v.IsError()) return ERR_FORMULA_DATATYPE;
    // The converted bytes start with the type, low byte first: 0x00 0x05 gives 0x0500. Only what
    // follows those two bytes is passed as the item's data.
    WORD type = (WORD)(bytes[0] | (bytes[1] << 8));
    // Not finding the item is fine, since the name may be new to the note; any other error stops
    // before the append.
    STATUS st = NSFItemDelete(note_, name.c_str(), (WORD)name.size());
    if (st && ERR(st) != ERR_ITEM_NOT_FOUND) return st;
    return NSFItemAppend(note_, ITEM_SUMMARY, name.c_str(), (WORD)name.size(), type, bytes.data() + 2,
                         (DWORD)(bytes.size() - 2));
}

STATUS NoteDocument::RemoveItem(const std::string& name) {
    STATUS st = NSFItemDelete(note_, name.c_str(), (WORD)name.size());
    // Removing an item that is not there counts as success.
    return ERR(st) == ERR_ITEM_NOT_FOUND ? 0 : st;
}

NOTEID NoteDocument::NoteId() {
    auto lock = store::StoreLock();
    auto note = store::FindNote(note_);
    // 0 comes back both for a handle that does not resolve and for a note whose id is still 0;
    // IsNew is true only for the latter.
    return note ? note->id : 0;
}

bool NoteDocument::Unid(UNID* out) {
    auto lock = store::StoreLock();
    auto note = store::FindNote(note_);
    if (!note) return false;
    *out = NoteUnid(*note);
    return true;
}

bool NoteDocument::Created(TIMEDATE* out) {
    auto lock = store::StoreLock();
    auto note = store::FindNote(note_);
    if (!note) return false;
    *out = NoteCreated(*note);
    return true;
}

bool NoteDocument::Modified(TIMEDATE* out) {
    auto lock = store::StoreLock();
    auto note = store::FindNote(note_);
    if (!note) return false;
    *out = note->modified;
    // A note with no modified time reports the current time, unlike LoadedNoteDocument, which
    // returns the stored value as it is.
    if (out->Innards[0] == 0 && out->Innards[1] == 0) *out = NowTime();
    return true;
}

bool NoteDocument::IsNew() {
    auto lock = store::StoreLock();
    auto note = store::FindNote(note_);
    return note && note->id == 0;
}

std::string NoteDocument::DbPath() {
    auto lock = store::StoreLock();
    auto note = store::FindNote(note_);
    return note && note->db ? note->db->relPath : std::string();
}

std::string NoteDocument::DbTitle() {
    DBHANDLE db = NULLHANDLE;
    {
        // The inner block limits the lock to the lookup. Only the database handle is carried out
        // of it, so the note is not touched once the lock is released.
        auto lock = store::StoreLock();
        auto note = store::FindNote(note_);
        if (!note || !note->db) return "";
        db = note->db->handle;
    }
    char info[NSF_INFO_SIZE] = {0};
    if (db == NULLHANDLE || NSFDbInfoGet(db, info)) return "";
    char title[NSF_INFO_SIZE] = {0};
    NSFDbInfoParse(info, INFOPARSE_TITLE, title, sizeof title);
    return title;
}

std::string UserNameForNote(NOTEHANDLE noteHandle) {
    {
        auto lock = store::StoreLock();
        auto note = noteHandle ? store::FindNote(noteHandle) : nullptr;
        // The first access name is used only when the database's access is not marked as server;
        // otherwise the name comes from the ServerName setting, or is empty if that is unset.
        if (note && note->db && !note->db->access.server && !note->db->access.names.empty())
            return note->db->access.names[0];
    }
    char name[MAXENVVALUE] = {0};
    if (OSGetEnvironmentString("ServerName", name, sizeof name) && name[0]) return name;
    return "";
}

}  // namespace vadav::formula
