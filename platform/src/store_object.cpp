// Stored objects (attachment bytes and other objects named by an RRV) and the
// attachment calls over them: "$FILE" items whose FILEOBJECT points at an
// object; and the copy of a note with its objects between databases.
#include "store_internal.h"

#include <vadav/attach.h>
#include <vadav/memory.h>
#include <vadav/nls.h>
#include <vadav/time.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

namespace vadav::store {
namespace {

// FILEOBJECT in canonical form (after the item's type word), 36 bytes.
constexpr size_t kFoObjectType = 0;
// Bytes 2 to 5, so the number is not aligned for a DWORD; the code here moves these fields with
// memcpy rather than through a cast pointer.
constexpr size_t kFoRRV = 2;
constexpr size_t kFoNameLength = 6;
constexpr size_t kFoFileSize = 16;
constexpr size_t kFoCreated = 20;
constexpr size_t kFoModified = 28;
constexpr size_t kFileObjectSize = 36;
// The information record of an OLE object ("$OLEOBJINFO", canonical, after
// the type word): the object's name length at 4, the name after 48 bytes.
constexpr size_t kOleInfoNameLength = 4;
constexpr size_t kOleInfoSize = 48;
// One byte short of 1 GiB. It also fits in an int, so the casts for SQLite's blob calls cannot
// turn a length or offset within it negative.
constexpr DWORD kMaxObject = 0x3FFFFFFF;
// The largest piece an extract callback gets at once: 40000 bytes arrive as 16384, 16384 and 7232.
constexpr DWORD kPortion = 16384;

// Objects made and not yet written (see KeepNewObject). Their numbers start
// far above any the file gives out and are not reused in the process, so a
// number names one object whichever handle asks. Once a saved note took one,
// only its stored number is kept, for callers still holding the first.
constexpr DWORD kFirstKept = 0xC0000000;

struct KeptObject {
    Database* owner = nullptr;  // the handle that made it; it goes with it
    // Lookup compares this path, not the handle, so a second handle on the same file resolves the
    // number too; owner then decides whether that handle may use the bytes through the calls by
    // RRV.
    std::string file;
    std::vector<BYTE> data;
    WORD noteClass = 0;
    WORD privileges = 0;
    // Zero while the bytes exist only in data. Once set, data is empty and readers must go to this
    // row of the objects table.
    DWORD stored = 0;
};

// Under its own lock, taken only briefly: a handle's last owner may let it
// go outside the store lock.
std::mutex gKeptLock;
std::map<DWORD, KeptObject> gKept;
DWORD gNextKept = kFirstKept;

// The kept object of a number on the handle's file, or null. Call under gKeptLock.
KeptObject* FindKept(const Database& db, DWORD rrv) {
    // Ordinary row numbers lie below the kept range and are answered without a map lookup.
    if (rrv < kFirstKept) return nullptr;
    auto it = gKept.find(rrv);
    return it == gKept.end() || it->second.file != db.fullPath ? nullptr : &it->second;
}

// The number an object is stored under: a kept object's once it was written.
DWORD StoredNumber(const Database& db, DWORD rrv) {
    // Takes gKeptLock itself, and a std::mutex cannot be locked twice by one thread, so callers
    // must have left their own locked block first. A number that is unknown or not yet written
    // comes back unchanged.
    std::lock_guard<std::mutex> lock(gKeptLock);
    const KeptObject* kept = FindKept(db, rrv);
    return kept && kept->stored ? kept->stored : rrv;
}

// Objects are written and freed directly only by the server or by the handle
// that allocated them; users change stored attachments through their notes.
bool MayWriteObject(const Database& db, DWORD rrv) {
    // The list holds stored numbers, added by SettleKeptObjects, so a caller must pass the number
    // through StoredNumber first; a first number such as 0xC0000005 would not be found here.
    if (db.access.server) return true;
    return std::find(db.allocatedObjects.begin(), db.allocatedObjects.end(), rrv) !=
           db.allocatedObjects.end();
}

// Reading an object needs a readable note that refers to it (reader items
// hide attachments too), unless the handle wrote the object itself.
bool MayReadObject(const std::shared_ptr<Database>& db, DWORD rrv) {
    // The checks that need no query come first; loading notes is the costly last resort.
    if (db->access.server || MayWriteObject(*db, rrv)) return true;
    if (db->access.level < ACL_LEVEL_READER) return false;
    std::vector<NOTEID> ids;
    {
        // The ids are collected first, so this statement is finished before LoadNote runs on the
        // same connection.
        Stmt s(db->sql, "SELECT DISTINCT noteid FROM items WHERE objref = ?1");
        s.bind(1, rrv);
        while (s.step() == SQLITE_ROW) ids.push_back(static_cast<NOTEID>(s.col(0)));
    }
    for (NOTEID id : ids) {
        Note note;
        note.db = db;
        // One readable note is enough. A note that fails to load counts as unreadable and the
        // search goes on.
        if (LoadNote(*db, id, &note) == NOERROR && CanRead(*db, note)) return true;
    }
    // Also the answer for an object no item refers to: it stays closed to everyone but the server
    // and the handle that wrote it.
    return false;
}

// Asking for length(data) gives the size without fetching the bytes. Each out pointer may be null
// when the caller does not need that value.
STATUS ObjectSize(Database& db, DWORD rrv, DWORD* size, WORD* cls, WORD* privileges) {
    Stmt s(db.sql, "SELECT length(data), class, privileges FROM objects WHERE rrv = ?1");
    s.bind(1, rrv);
    if (s.step() != SQLITE_ROW) return ERR_NOT_FOUND;
    if (size) *size = static_cast<DWORD>(s.col(0));
    if (cls) *cls = static_cast<WORD>(s.col(1));
    if (privileges) *privileges = static_cast<WORD>(s.col(2));
    return NOERROR;
}

// Returns null exactly when *st holds an error, so callers test the pointer and pass the status
// on. They hold the store lock around this and for as long as they use the database.
std::shared_ptr<Database> UsableDb(DBHANDLE handle, STATUS* st) {
    auto db = FindDatabase(handle);
    *st = !db ? ERR_INVALID_HANDLE : db->directory ? ERR_NOT_SUPPORTED : NOERROR;
    return *st ? nullptr : db;
}

// The file object of an attachment item: its RRV and FileSize.
STATUS AttachmentOf(Note& note, BLOCKID item, Item** retItem, DWORD* rrv, DWORD* fileSize) {
    Item* it = FindItem(note, item);
    if (!it) return ERR_ITEM_NOT_FOUND;
    // The item's length counts its type word, so the least is 2 + 36 = 38 bytes; the offsets below
    // apply to the bytes after that word.
    if (it->type != TYPE_OBJECT || it->length < 2 + kFileObjectSize) return ERR_BAD_PARAM;
    auto v = ItemBytes(*it);
    WORD objectType;
    memcpy(&objectType, v.data() + kFoObjectType, 2);
    memcpy(rrv, v.data() + kFoRRV, 4);
    memcpy(fileSize, v.data() + kFoFileSize, 4);
    if (retItem) *retItem = it;
    return NOERROR;
}

// The attachment's bytes: FileSize of them, or fewer when the object is shorter.
STATUS AttachmentBytes(Note& note, BLOCKID item, std::vector<BYTE>* data) {
    // ReadObject checks no access, so this test is what keeps an unreadable note's attachments
    // from being extracted.
    if (!CanRead(*note.db, note)) return ERR_NOACCESS;
    DWORD rrv = 0, fileSize = 0;
    STATUS st = AttachmentOf(note, item, nullptr, &rrv, &fileSize);
    if (st) return st;
    st = ReadObject(*note.db, rrv, data);
    if (st) return st;
    // The item's FileSize can only shorten the result: a 100 byte object gives 80 bytes for a
    // FileSize of 80, and 100 for a FileSize of 120.
    if (data->size() > fileSize) data->resize(fileSize);
    return NOERROR;
}

/* A new handle holding `length` bytes from `offset` of an object of `size`
 * bytes (length 0xFFFFFFFF: to its end), filled by `fill` (true: done);
 * ERR_BAD_PARAM for a range past the end, nothing allocated then. */
template <class Fill>
STATUS ReadRange(DWORD size, DWORD offset, DWORD length, DHANDLE* retBuffer, Fill fill) {
    // Comes before the subtraction below, which would wrap for an offset past the end. An offset
    // equal to size is allowed and gives an empty range.
    if (offset > size) return ERR_BAD_PARAM;
    if (length == 0xFFFFFFFF) length = size - offset;
    // Added in 64 bits: offset 16 with length 0xFFFFFFF8 would wrap to 8 in a DWORD and pass.
    if (static_cast<uint64_t>(offset) + length > size) return ERR_BAD_PARAM;
    DHANDLE h = NULLHANDLE;
    if (STATUS st = OSMemAlloc(BLK_MEM_ALLOC, length, &h)) return st;
    void* p = OSLockObject(h);
    // The status of fill decides the outcome; the buffer is unlocked either way before it is freed
    // or handed out.
    const STATUS st = p ? fill(p, length) : ERR_MEMORY;
    if (p) OSUnlockObject(h);
    // On failure the buffer is freed and *retBuffer is left as it was. On success the handle
    // belongs to the caller, who has to free it.
    if (st) {
        OSMemFree(h);
        return st;
    }
    *retBuffer = h;
    return NOERROR;
}

}  // namespace

// Resolves both kinds of number: a kept object not yet written is copied from memory, and a
// written one is redirected to its row. Access is the caller's business, and gKeptLock must not be
// held on entry.
STATUS ReadObject(Database& db, DWORD rrv, std::vector<BYTE>* data) {
    {
        std::lock_guard<std::mutex> lock(gKeptLock);
        if (const KeptObject* kept = FindKept(db, rrv)) {
            if (!kept->stored) {
                *data = kept->data;
                return NOERROR;
            }
            // With 0xC0000005 stored as 12, the query below reads row 12. The lock is released
            // before it runs.
            rrv = kept->stored;
        }
    }
    Stmt s(db.sql, "SELECT data FROM objects WHERE rrv = ?1");
    s.bind(1, rrv);
    int rc = s.step();
    // A missing row and a failed read are told apart: only the first is ERR_NOT_FOUND.
    if (rc == SQLITE_DONE) return ERR_NOT_FOUND;
    if (rc != SQLITE_ROW) return ERR_FILE_IO;
    *data = s.blob(0);
    return NOERROR;
}

// Puts the bytes in memory only; the objects table is untouched until a note naming the number is
// saved through StoreKeptObjects and SettleKeptObjects. Data is taken by value so that callers can
// move a large buffer in without a copy.
STATUS KeepNewObject(Database& db, std::vector<BYTE> data, WORD noteClass, WORD privileges, DWORD* rrv) {
    if (data.size() > kMaxObject) return ERR_VALUE_TOO_BIG;
    std::lock_guard<std::mutex> lock(gKeptLock);
    while (gKept.count(gNextKept)) gNextKept = gNextKept == 0xFFFFFFFF ? kFirstKept : gNextKept + 1;
    *rrv = gNextKept;
    // Steps past the number just given, and from 0xFFFFFFFF back to the start of the kept range,
    // never into the range of table rows.
    gNextKept = gNextKept == 0xFFFFFFFF ? kFirstKept : gNextKept + 1;
    KeptObject& kept = gKept[*rrv];
    // A plain pointer that keeps nothing alive. ForgetKeptObjects has to run before the Database
    // is destroyed, because SettleKeptObjects writes through this pointer.
    kept.owner = &db;
    kept.file = db.fullPath;
    kept.data = std::move(data);
    kept.noteClass = noteClass;
    kept.privileges = privileges;
    return NOERROR;
}

// First half of saving a note's new objects: inserts the rows and reports first number to row
// number, but changes neither the note nor gKept. If the save fails later, the bytes are still in
// memory for another try. SettleKeptObjects does the rest and discards those bytes, so it belongs
// after the rows are certain to stay.
STATUS StoreKeptObjects(Database& db, const Note& note, std::map<DWORD, DWORD>* renumbered) {
    renumbered->clear();
    for (const Item& it : note.items) {
        // The object of a detached attachment gets no row.
        if (it.deleted) continue;
        const DWORD rrv = ObjectRRV(it);
        // Two items naming the same object share one row; without the count test the second would
        // insert the bytes again.
        if (rrv < kFirstKept || renumbered->count(rrv)) continue;
        std::lock_guard<std::mutex> lock(gKeptLock);
        const KeptObject* kept = FindKept(db, rrv);
        if (!kept) continue;
        // An earlier save already wrote this object, so the note is pointed at the existing row.
        if (kept->stored) {
            (*renumbered)[rrv] = kept->stored;
            continue;
        }
        // SQLite chooses the row number, which is read back right after the insert; another insert
        // on this connection in between would change the answer.
        Stmt s(db.sql, "INSERT INTO objects(class, privileges, data) VALUES (?1, ?2, ?3)");
        s.bind(1, kept->noteClass).bind(2, kept->privileges);
        s.bindBlob(3, kept->data.data(), static_cast<int>(kept->data.size()));
        if (!s.done()) return ERR_FILE_IO;
        (*renumbered)[rrv] = static_cast<DWORD>(sqlite3_last_insert_rowid(db.sql));
    }
    return NOERROR;
}

// Second half of the save: moves the note's items to the row numbers, then turns each kept entry
// into a mere translation from first to stored number. The entry itself stays, since StoredNumber
// and ReadObject still look it up for callers holding the first number.
void SettleKeptObjects(Note& note, const std::map<DWORD, DWORD>& renumbered) {
    if (renumbered.empty()) return;
    // Deleted items are renumbered as well if they name one of these objects.
    for (Item& it : note.items) {
        auto found = renumbered.find(ObjectRRV(it));
        if (found != renumbered.end()) SetObjectRRV(it, found->second);
    }
    std::lock_guard<std::mutex> lock(gKeptLock);
    for (const auto& [kept, stored] : renumbered) {
        auto it = gKept.find(kept);
        // An entry already settled keeps its row number, and the owner does not get the same
        // number in its list twice.
        if (it == gKept.end() || it->second.stored) continue;
        it->second.stored = stored;
        // Swapping with an empty vector gives the memory back; clear() would keep the capacity for
        // as long as the entry lives.
        std::vector<BYTE>().swap(it->second.data);
        // The handle that made it may still write it, as it could before.
        it->second.owner->allocatedObjects.push_back(stored);
    }
}

// Lists each object once that exists only in memory. Deleted items count here, unlike in
// StoreKeptObjects, because detaching an attachment does not remove its object from gKept.
std::vector<DWORD> UnsavedObjectsOf(const Note& note) {
    std::vector<DWORD> out;
    for (const Item& it : note.items) {
        const DWORD rrv = ObjectRRV(it);
        if (rrv < kFirstKept || std::find(out.begin(), out.end(), rrv) != out.end()) continue;
        std::lock_guard<std::mutex> lock(gKeptLock);
        // Without a database there is no file to match the number against, so nothing is listed
        // for such a note.
        const KeptObject* kept = note.db ? FindKept(*note.db, rrv) : nullptr;
        if (kept && !kept->stored) out.push_back(rrv);
    }
    return out;
}

void DropKeptObject(DWORD rrv) {
    // It has to be declared before the guard: locals are destroyed in reverse order, so the mutex
    // is released first and a large buffer is not freed under it.
    std::vector<BYTE> dropped;  // freed outside the lock
    std::lock_guard<std::mutex> lock(gKeptLock);
    auto it = gKept.find(rrv);
    // A stored entry is left alone, as its number must go on leading to the row.
    if (it == gKept.end() || it->second.stored) return;
    dropped.swap(it->second.data);
    gKept.erase(it);
}

// Removes both the unwritten objects of this handle and its translations; entries made by other
// handles on the same file stay. Entries are matched by address, so this must run while the
// Database still exists, before another can be placed there.
void ForgetKeptObjects(const Database& db) {
    std::lock_guard<std::mutex> lock(gKeptLock);
    for (auto it = gKept.begin(); it != gKept.end();)
        it = it->second.owner == &db ? gKept.erase(it) : std::next(it);
}

}  // namespace vadav::store

using namespace vadav::store;

extern "C" {

// Gives an object of fixed size filled with zeros, held in memory. The number returned is a first
// number: it works in the calls below at once, and still does after a save has given the object a
// row.
STATUS NSFDbAllocObject(DBHANDLE handle, DWORD size, WORD noteClass, WORD privileges, DWORD* retRRV) {
    if (!retRRV) return ERR_BAD_PARAM;
    *retRRV = 0;
    // Tested before the buffer is made, so an oversized request costs no allocation.
    if (size > kMaxObject) return ERR_VALUE_TOO_BIG;
    auto lock = StoreLock();
    STATUS st;
    auto db = UsableDb(handle, &st);
    if (!db) return st;
    if (!db->access.server && db->access.level < ACL_LEVEL_DEPOSITOR) return ERR_NOACCESS;
    std::vector<BYTE> data;
    // A size within the limit can still be more than memory allows; that becomes a status here
    // instead of an exception leaving a C function.
    try {
        data.resize(size);
    } catch (const std::bad_alloc&) {
        return ERR_MEMORY;
    }
    return KeepNewObject(*db, std::move(data), noteClass, privileges, retRRV);
}

// Overwrites part of an object, in memory while it is unwritten and in its row afterwards. Neither
// way can make it longer: for 100 bytes, offset 90 with length 20 ends at 110 and is refused.
STATUS NSFDbWriteObject(DBHANDLE handle, DWORD rrv, DHANDLE buffer, DWORD offset, DWORD length) {
    auto lock = StoreLock();
    STATUS st;
    auto db = UsableDb(handle, &st);
    if (!db) return st;
    DWORD size = 0, bufferSize = 0;
    {
        // The guard covers the lookup and the copy, since the pointer from FindKept is good only
        // while the entry cannot be erased. Its block must end before StoredNumber locks the same
        // mutex.
        std::lock_guard<std::mutex> kept(gKeptLock);
        if (KeptObject* object = FindKept(*db, rrv); object && !object->stored) {
            // Another handle on the same file finds the object but may not touch it before it is
            // stored, unless it has server access.
            if (object->owner != db.get() && !db->access.server) return ERR_NOACCESS;
            if (static_cast<uint64_t>(offset) + length > object->data.size()) return ERR_BAD_PARAM;
            // Writing nothing succeeds without looking at the buffer, so its handle need not be
            // valid then.
            if (length == 0) return NOERROR;
            if (OSMemGetSize(buffer, &bufferSize) != NOERROR) return ERR_INVALID_HANDLE;
            if (bufferSize < length) return ERR_BAD_PARAM;
            const void* p = OSLockObject(buffer);
            if (!p) return ERR_INVALID_HANDLE;
            memcpy(object->data.data() + offset, p, length);
            OSUnlockObject(buffer);
            return NOERROR;
        }
    }
    // Must precede the access test, which knows only stored numbers.
    rrv = StoredNumber(*db, rrv);
    if (!MayWriteObject(*db, rrv)) return ERR_NOACCESS;
    st = ObjectSize(*db, rrv, &size, nullptr, nullptr);
    if (st) return st;
    if (static_cast<uint64_t>(offset) + length > size) return ERR_BAD_PARAM;
    if (length == 0) return NOERROR;
    if (OSMemGetSize(buffer, &bufferSize) != NOERROR) return ERR_INVALID_HANDLE;
    if (bufferSize < length) return ERR_BAD_PARAM;
    const void* p = OSLockObject(buffer);
    if (!p) return ERR_INVALID_HANDLE;
    sqlite3_blob* blob = nullptr;
    // Opened for writing (the 1), this changes the bytes in place without loading the whole
    // object. Such a write cannot resize the value, which is why the range was checked against the
    // stored size.
    int rc = sqlite3_blob_open(db->sql, "main", "objects", "data", rrv, 1, &blob);
    if (rc == SQLITE_OK) rc = sqlite3_blob_write(blob, p, static_cast<int>(length), static_cast<int>(offset));
    // SQLite accepts a null handle here, so a failed open takes the same path and the buffer still
    // gets unlocked.
    sqlite3_blob_close(blob);
    OSUnlockObject(buffer);
    return rc == SQLITE_OK ? NOERROR : ERR_FILE_IO;
}

STATUS NSFDbReadObject(DBHANDLE handle, DWORD rrv, DWORD offset, DWORD length, DHANDLE* retBuffer) {
    if (!retBuffer) return ERR_BAD_PARAM;
    *retBuffer = NULLHANDLE;
    auto lock = StoreLock();
    STATUS st;
    auto db = UsableDb(handle, &st);
    if (!db) return st;
    {
        // Held until the bytes are in the new buffer, so the object cannot be erased or
        // overwritten halfway through the copy.
        std::lock_guard<std::mutex> kept(gKeptLock);
        if (const KeptObject* object = FindKept(*db, rrv); object && !object->stored) {
            if (object->owner != db.get() && !db->access.server) return ERR_NOACCESS;
            return vadav::store::ReadRange(static_cast<DWORD>(object->data.size()), offset, length, retBuffer,
                             [&](void* p, DWORD n) -> STATUS {
                                 if (n) memcpy(p, object->data.data() + offset, n);
                                 return NOERROR;
                             });
        }
    }
    rrv = StoredNumber(*db, rrv);
    DWORD size = 0;
    st = ObjectSize(*db, rrv, &size, nullptr, nullptr);
    if (st) return st;
    if (!MayReadObject(db, rrv)) return ERR_NOACCESS;
    return vadav::store::ReadRange(size, offset, length, retBuffer, [&](void* p, DWORD n) -> STATUS {
        // Only the wanted range is read, straight into the caller's buffer; a small piece of a
        // large object does not load the rest.
        sqlite3_blob* blob = nullptr;
        int rc = sqlite3_blob_open(db->sql, "main", "objects", "data", rrv, 0, &blob);
        if (rc == SQLITE_OK && n) rc = sqlite3_blob_read(blob, p, static_cast<int>(n), static_cast<int>(offset));
        sqlite3_blob_close(blob);
        return rc == SQLITE_OK ? NOERROR : rc == SQLITE_NOMEM ? ERR_MEMORY : ERR_FILE_IO;
    });
}

STATUS NSFDbFreeObject(DBHANDLE handle, DWORD rrv) {
    auto lock = StoreLock();
    STATUS st;
    auto db = UsableDb(handle, &st);
    if (!db) return st;
    {
        std::lock_guard<std::mutex> kept(gKeptLock);
        if (const KeptObject* object = FindKept(*db, rrv); object && !object->stored) {
            if (object->owner != db.get() && !db->access.server) return ERR_NOACCESS;
            // The object pointer is dead after this, so nothing may use it before the return.
            gKept.erase(rrv);
            return NOERROR;
        }
    }
    rrv = StoredNumber(*db, rrv);
    if (!MayWriteObject(*db, rrv)) return ERR_NOACCESS;
    Stmt s(db->sql, "DELETE FROM objects WHERE rrv = ?1");
    if (!s.bind(1, rrv).done()) return ERR_FILE_IO;
    // A delete that matches no row is no error to SQLite; the count of changed rows shows whether
    // the object existed.
    return sqlite3_changes(db->sql) ? NOERROR : ERR_NOT_FOUND;
}

STATUS NSFDbGetObjectSize(DBHANDLE handle, DWORD rrv, WORD /*objectType*/, DWORD* retSize, WORD* retClass,
                          WORD* retPrivileges) {
    auto lock = StoreLock();
    STATUS st;
    auto db = UsableDb(handle, &st);
    if (!db) return st;
    {
        std::lock_guard<std::mutex> kept(gKeptLock);
        if (const KeptObject* object = FindKept(*db, rrv); object && !object->stored) {
            if (object->owner != db.get() && !db->access.server) return ERR_NOACCESS;
            if (retSize) *retSize = static_cast<DWORD>(object->data.size());
            if (retClass) *retClass = object->noteClass;
            if (retPrivileges) *retPrivileges = object->privileges;
            return NOERROR;
        }
    }
    // Callers still holding the number from before the save get the stored row's values.
    rrv = StoredNumber(*db, rrv);
    st = ObjectSize(*db, rrv, retSize, retClass, retPrivileges);
    if (st == NOERROR && !MayReadObject(db, rrv)) return ERR_NOACCESS;
    return st;
}

/* The place of the last "/" or "\\" of an LMBCS name that is a character of
 * its own, not the second or third byte of a longer one (LMBCS 0x14 0x5C
 * 0x0F is one character, U+5C0F); npos when none. */
static size_t LastSeparator(const std::string& name) {
    // Walks whole characters from the start, because a byte search from the end cannot tell a
    // separator from a trailing byte. For "a/" followed by 0x14 0x5C 0x0F the answer is 1; a byte
    // search would stop at 3, inside the last character.
    size_t last = std::string::npos;
    for (size_t i = 0; i < name.size();) {
        WORD n = 0;
        // Bytes that cannot be measured count as one character, so each pass moves on and the loop
        // ends.
        if (NLS_string_bytes(reinterpret_cast<const BYTE*>(name.c_str() + i), 1, &n, nullptr) != NLS_SUCCESS || !n)
            n = 1;
        if (n == 1 && (name[i] == '/' || name[i] == '\\')) last = i;
        i += n;
    }
    return last;
}

STATUS NSFNoteAttachFile(NOTEHANDLE handle, const char* itemName, WORD itemNameLength, const char* pathName,
                         const char* originalPathName, WORD /*encoding*/) {
    if (!itemName || !itemNameLength || !pathName) return ERR_BAD_PARAM;
    auto lock = StoreLock();
    auto note = FindNote(handle);
    if (!note) return ERR_INVALID_HANDLE;
    /* Only a regular file is attached: a directory or a device opens but
     * cannot be read as one. */
    const int fd = open(pathName, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return ERR_FILE_IO;
    std::vector<BYTE> data;
    STATUS readStatus = NOERROR;
    struct stat info;
    // Asked of the open descriptor and not of the path, so the type and size belong to the very
    // file being read.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        readStatus = ERR_FILE_IO;
    } else if (static_cast<unsigned long long>(info.st_size) > kMaxObject) {
        readStatus = ERR_VALUE_TOO_BIG;
    } else {
        data.resize(static_cast<size_t>(info.st_size));
        size_t got = 0;
        // One read may return less than asked, and one interrupted by a signal is repeated. An end
        // of file before the expected size leaves got short, which is reported below.
        while (got < data.size()) {
            const ssize_t n = read(fd, data.data() + got, data.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        if (got != data.size()) readStatus = ERR_FILE_IO; /* changed while read */
    }
    close(fd);
    if (readStatus) return readStatus;
    std::string name = originalPathName && *originalPathName ? originalPathName : pathName;
    // The caller's name is LMBCS and needs the character walk; the system path is searched by
    // bytes. "C:\docs\a.txt" becomes "a.txt", while a name that ends in its separator is kept
    // whole.
    const size_t slash = originalPathName && *originalPathName ? LastSeparator(name) : name.find_last_of("/\\");
    if (slash != std::string::npos && slash + 1 < name.size()) name = name.substr(slash + 1);
    // The type word, the 36 byte record and the name must together fit a 16-bit length, which
    // leaves 65497 bytes for the name.
    if (name.size() > 0xFFFF - kFileObjectSize - 2) return ERR_VALUE_TOO_BIG;
    Database& db = *note->db;
    if (!db.access.server && db.access.level < ACL_LEVEL_DEPOSITOR) return ERR_NOACCESS;
    DWORD rrv = 0;
    // Taken before the bytes are moved into the kept object, after which data no longer has their
    // size.
    const DWORD fileSize = static_cast<DWORD>(data.size());
    STATUS st = KeepNewObject(db, std::move(data), NOTE_CLASS_DOCUMENT, 0, &rrv);
    if (st) return st;
    // Starts as zeros, so the object type and the bytes from 8 to 15, which are not set below, are
    // stored as 0.
    std::vector<BYTE> value(kFileObjectSize + name.size(), 0);
    WORD nameLength = static_cast<WORD>(name.size());
    TIMEDATE now;
    OSCurrentTIMEDATE(&now);
    // This is the first number; SettleKeptObjects replaces it in the item when the note is saved.
    memcpy(value.data() + kFoRRV, &rrv, 4);
    memcpy(value.data() + kFoNameLength, &nameLength, 2);
    memcpy(value.data() + kFoFileSize, &fileSize, 4);
    memcpy(value.data() + kFoCreated, &now, 8);
    memcpy(value.data() + kFoModified, &now, 8);
    memcpy(value.data() + kFileObjectSize, name.data(), name.size());
    // The item name need not end in a zero: it is cut at the given length or at an earlier zero.
    st = AppendItem(*note, ITEM_SIGN | ITEM_SEAL | ITEM_SUMMARY,
                    std::string(itemName, strnlen(itemName, itemNameLength)), TYPE_OBJECT, value.data(),
                    static_cast<DWORD>(value.size()));
    // With no item naming it, the object would otherwise stay in memory until its handle goes.
    if (st) DropKeptObject(rrv);
    return st;
}

STATUS NSFNoteExtractWithCallback(NOTEHANDLE handle, BLOCKID item, ENCRYPTION_KEY* /*key*/, WORD /*flags*/,
                                  NOTEEXTRACTCALLBACK callback, void* context) {
    if (!callback) return ERR_BAD_PARAM;
    auto lock = StoreLock();
    auto note = FindNote(handle);
    if (!note) return ERR_INVALID_HANDLE;
    std::vector<BYTE> data;
    STATUS st = AttachmentBytes(*note, item, &data);
    if (st) return st;
    // An empty attachment succeeds without a single call. The callback runs with the store lock
    // held.
    for (size_t pos = 0; pos < data.size(); pos += kPortion) {
        DWORD n = static_cast<DWORD>(std::min<size_t>(kPortion, data.size() - pos));
        // A status other than zero from the callback ends the extraction and is returned as it is.
        st = callback(data.data() + pos, n, context);
        if (st) return st;
    }
    return NOERROR;
}

STATUS NSFNoteExtractFileExt(NOTEHANDLE handle, BLOCKID item, const char* fileName, ENCRYPTION_KEY* /*key*/,
                             DWORD /*flags*/) {
    if (!fileName || !*fileName) return ERR_BAD_PARAM;
    auto lock = StoreLock();
    auto note = FindNote(handle);
    if (!note) return ERR_INVALID_HANDLE;
    std::vector<BYTE> data;
    // The bytes are fetched before the file is opened, because opening truncates it; a failed read
    // leaves an existing file as it was.
    STATUS st = AttachmentBytes(*note, item, &data);
    if (st) return st;
    /* A symbolic link at the name is never followed; a new file is the
     * owner's alone. */
    const int fd = open(fileName, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return ERR_FILE_IO;
    struct stat info;
    // O_NONBLOCK keeps the open from waiting on a pipe nobody reads; anything but a regular file
    // is then turned down here with nothing written.
    bool written = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    for (size_t at = 0; written && at < data.size();) {
        const ssize_t n = write(fd, data.data() + at, data.size() - at);
        if (n < 0 && errno == EINTR) continue;
        // A write that accepts no bytes counts as failed, otherwise the loop could repeat forever.
        written = n > 0;
        if (written) at += size_t(n);
    }
    // Some file systems report a failed write only on close, so its result counts too.
    if (close(fd) != 0) written = false;
    return written ? NOERROR : ERR_FILE_IO;
}

STATUS NSFNoteExtractFile(NOTEHANDLE handle, BLOCKID item, const char* fileName, ENCRYPTION_KEY* key) {
    return NSFNoteExtractFileExt(handle, item, fileName, key, 0);
}

STATUS NSFNoteDetachFile(NOTEHANDLE handle, BLOCKID item) {
    auto lock = StoreLock();
    auto note = FindNote(handle);
    if (!note) return ERR_INVALID_HANDLE;
    Item* it = nullptr;
    DWORD rrv = 0, size = 0;
    STATUS st = AttachmentOf(*note, item, &it, &rrv, &size);
    if (st) return st;
    it->deleted = true;  // the object goes when the note is saved without it
    return NOERROR;
}

STATUS NSFDbCopyNote(DBHANDLE source, DBID* /*sourceDbID*/, DBID* /*sourceReplicaID*/, NOTEID noteID,
                     DBHANDLE target, DBID* /*targetDbID*/, DBID* /*targetReplicaID*/, NOTEID* retNoteID,
                     WORD* retClass) {
    auto lock = StoreLock();
    STATUS st;
    auto from = UsableDb(source, &st);
    if (!from) return st;
    auto to = UsableDb(target, &st);
    if (!to) return st;
    NOTEHANDLE src = NULLHANDLE, dst = NULLHANDLE;
    st = NSFNoteOpen(source, noteID, 0, &src);
    if (st) return st;
    // A failure is not returned at once, since the source note is already open: the steps below
    // are skipped while st is set, and control still reaches the closing calls.
    st = NSFNoteCreate(target, &dst);
    auto s = FindNote(src);
    auto d = dst ? FindNote(dst) : nullptr;
    for (size_t i = 0; st == NOERROR && i < s->items.size(); ++i) {
        const Item& it = s->items[i];
        if (it.deleted) continue;
        auto bytes = ItemBytes(it);
        // The object is copied only between different database handles. With the same handle on
        // both sides the new item names the same object as the old one.
        DWORD rrv = ObjectRRV(it);
        if (rrv && bytes.size() >= kFileObjectSize && from != to) {
            // Objects belong to their database: the copy gets its own, written
            // with it (and dropped with it when it is not).
            std::vector<BYTE> data;
            DWORD newRRV = 0;
            st = ReadObject(*from, rrv, &data);
            if (!st) st = KeepNewObject(*to, std::move(data), NOTE_CLASS_DOCUMENT, 0, &newRRV);
            // Leaves only the loop, so both notes are still closed at the end.
            if (st) break;
            memcpy(bytes.data() + kFoRRV, &newRRV, 4);
        }
        st = AppendItem(*d, it.flags, it.name, it.type, bytes.data(), static_cast<DWORD>(bytes.size()));
    }
    if (st == NOERROR) {
        d->oid = s->oid;
        d->noteClass = s->noteClass;
        d->privileges = s->privileges;
        d->flags = s->flags;
        if (d->oid.Sequence) --d->oid.Sequence;  // the update counts it up again
        st = NSFNoteUpdate(dst, UPDATE_FORCE);
    }
    if (st == NOERROR) {
        // Read before the new note is closed below.
        if (retNoteID) *retNoteID = d->id;
        if (retClass) *retClass = d->noteClass;
    }
    if (dst) NSFNoteClose(dst);
    NSFNoteClose(src);
    return st;
}

STATUS NSFNoteDeleteOLE2Object(NOTEHANDLE handle, const char* objectName, BOOL removeInfo, DWORD /*reserved1*/,
                               DWORD /*reserved2*/) {
    if (!objectName || !*objectName) return ERR_BAD_PARAM;
    auto lock = StoreLock();
    auto note = FindNote(handle);
    if (!note) return ERR_INVALID_HANDLE;
    const std::string name(objectName);
    bool found = false;
    // Goes through all items and marks each match, so several attachments of the same name are
    // removed together.
    for (Item& it : note->items) {
        if (it.deleted) continue;
        auto v = ItemBytes(it);
        if (EqualNoCase(it.name, "$FILE") && it.type == TYPE_OBJECT && v.size() >= kFileObjectSize) {
            WORD length;
            memcpy(&length, v.data() + kFoNameLength, 2);
            // The stated name length is checked against the bytes present: a 40 byte value has
            // room for 4, so a length of 10 is passed over. The subtraction cannot wrap because
            // the size was tested first.
            if (v.size() - kFileObjectSize >= length &&
                EqualNoCase(std::string(v.begin() + kFileObjectSize, v.begin() + kFileObjectSize + length), name)) {
                it.deleted = true;
                found = true;
            }
        } else if (removeInfo && EqualNoCase(it.name, "$OLEOBJINFO") && v.size() >= kOleInfoSize) {
            // Information records are matched by exact case, while attachment names above are
            // compared without regard to it.
            WORD length;
            memcpy(&length, v.data() + kOleInfoNameLength, 2);
            if (v.size() - kOleInfoSize >= length &&
                std::string(v.begin() + kOleInfoSize, v.begin() + kOleInfoSize + length) == name)
                it.deleted = true;
        }
    }
    // Only an attachment counts as found; removing just an information record still ends in
    // ERR_ITEM_NOT_FOUND.
    return found ? NOERROR : ERR_ITEM_NOT_FOUND;
}

STATUS NSFNoteExtractOLE2Object(NOTEHANDLE handle, const char* objectName, const char* pathName,
                                ENCRYPTION_KEY* key, BOOL /*overwrite*/, DWORD /*flags*/) {
    if (!objectName || !*objectName || !pathName || !*pathName) return ERR_BAD_PARAM;
    // Starts as zeros, and a pool still zero after the search means there was no match.
    BLOCKID found{};
    {
        // The lock covers only the search. The item is remembered by note handle and serial rather
        // than by pointer, and NSFNoteExtractFile takes the lock and looks it up afresh.
        auto lock = StoreLock();
        auto note = FindNote(handle);
        if (!note) return ERR_INVALID_HANDLE;
        const std::string name(objectName);
        for (const Item& it : note->items) {
            if (it.deleted || !EqualNoCase(it.name, "$FILE") || it.type != TYPE_OBJECT) continue;
            auto v = ItemBytes(it);
            if (v.size() < kFileObjectSize) continue;
            WORD length;
            memcpy(&length, v.data() + kFoNameLength, 2);
            if (v.size() - kFileObjectSize >= length &&
                EqualNoCase(std::string(v.begin() + kFileObjectSize, v.begin() + kFileObjectSize + length), name)) {
                found = BLOCKID{note->handle, it.serial};
                break;
            }
        }
        if (!found.pool) return ERR_ITEM_NOT_FOUND;
    }
    return NSFNoteExtractFile(handle, found, pathName, key);
}

STATUS NSFNoteAttachOLE2Object(NOTEHANDLE handle, const char* pathName, const char* objectName, BOOL createInfo,
                               const char* description, const char* fieldName, const GUID* objectClass,
                               WORD displayFormat, BOOL scripted, BOOL control, DWORD /*reserved*/) {
    if (!objectName || !*objectName || !pathName) return ERR_BAD_PARAM;
    const std::string name(objectName), text(description ? description : ""), field(fieldName ? fieldName : "");
    // Checked before anything is attached, so texts too long for the record do not leave an
    // attachment behind. With the 48 byte header and the type word, 65485 bytes remain for all
    // three.
    if (name.size() + text.size() + field.size() > 0xFFFF - kOleInfoSize - 2) return ERR_VALUE_TOO_BIG;
    STATUS st = NSFNoteAttachFile(handle, "$FILE", 5, pathName, objectName, 0);
    if (st || !createInfo) return st;
    std::vector<BYTE> value(kOleInfoSize, 0);
    auto put16 = [&](size_t at, WORD v) { memcpy(value.data() + at, &v, 2); };
    put16(0, SIG_CD_OLEOBJINFO);
    // The record's length covers the header and the three texts but not the item's type word:
    // texts of 8, 5 and 4 bytes give 65.
    put16(2, static_cast<WORD>(kOleInfoSize + name.size() + text.size() + field.size()));
    put16(kOleInfoNameLength, static_cast<WORD>(name.size()));
    put16(6, static_cast<WORD>(text.size()));
    put16(8, static_cast<WORD>(field.size()));
    // Without a class these 16 bytes stay zero.
    if (objectClass) memcpy(value.data() + 12, objectClass, 16);
    put16(30, displayFormat);
    // The two bits combine: a scripted control gives 0x5.
    DWORD flags = (scripted ? 0x1 : 0) | (control ? 0x4 : 0);
    memcpy(value.data() + 32, &flags, 4);
    // The texts follow the header in this order with no terminators; the lengths at 4, 6 and 8
    // alone tell where each one ends.
    value.insert(value.end(), name.begin(), name.end());
    value.insert(value.end(), text.begin(), text.end());
    value.insert(value.end(), field.begin(), field.end());
    auto lock = StoreLock();
    // Looked up again, because the lock was not held since the attachment was added and the note
    // may have been closed meanwhile.
    auto note = FindNote(handle);
    if (!note) return ERR_INVALID_HANDLE;
    return AppendItem(*note, 0, "$OLEOBJINFO", TYPE_COMPOSITE, value.data(), static_cast<DWORD>(value.size()));
}

}  // extern "C"
