// Notes of the store: the note handle table, loading a note whole, writing it
// in one transaction (NSFNoteUpdate), deletion stubs, note information, and
// the access checks on reading, writing and deleting.
#include "store_internal.h"

#include <vadav/idtable.h>
#include <vadav/memory.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

namespace vadav::store {

namespace {

std::map<NOTEHANDLE, std::shared_ptr<Note>>& NoteTable() {
    static std::map<NOTEHANDLE, std::shared_ptr<Note>> t;
    return t;
}

NOTEHANDLE gNextNoteHandle = 0x60000001;

NOTEHANDLE RegisterNote(std::shared_ptr<Note> note) {
    auto& t = NoteTable();
    for (;;) {
        NOTEHANDLE h = gNextNoteHandle++;
        if (gNextNoteHandle >= 0x7FFFFFFF) gNextNoteHandle = 0x60000001;
        if (t.find(h) == t.end()) {
            note->handle = h;
            t[h] = std::move(note);
            return h;
        }
    }
}

bool IsDocument(WORD noteClass) { return (noteClass & NOTE_CLASS_DOCUMENT) != 0; }

std::vector<std::string> ValuesOfFlag(const Note& note, WORD flag) {
    std::vector<std::string> out;
    for (const auto& it : note.items) {
        if (it.deleted || !(it.flags & flag)) continue;
        for (auto& v : ItemTextValues(it))
            if (!v.empty()) out.push_back(v);
    }
    return out;
}

bool NamedAsAuthor(const Access& access, const Note& stored) {
    return NamesMatchAny(access, ValuesOfFlag(stored, ITEM_READWRITERS));
}

// Whether the handle's identity may write this note (stored: the version in
// the database, null for a new note).
STATUS CheckWrite(const Database& db, const Note& note, const Note* stored) {
    const Access& a = db.access;
    if (a.server) return NOERROR;
    WORD cls = note.noteClass & NOTE_CLASS_ALL;
    if (cls & NOTE_CLASS_ACL) return a.level >= ACL_LEVEL_MANAGER ? NOERROR : ERR_NOACCESS;
    if (!IsDocument(cls) && !(cls & NOTE_CLASS_PRIVATE))
        return a.level >= ACL_LEVEL_DESIGNER ? NOERROR : ERR_NOACCESS;
    if (!stored) {
        if (a.level >= ACL_LEVEL_EDITOR || a.level == ACL_LEVEL_DEPOSITOR) return NOERROR;
        if (a.level == ACL_LEVEL_AUTHOR && (a.flags & ACL_FLAG_CREATE_DOCUMENTS)) return NOERROR;
        return ERR_NOACCESS;
    }
    if (!CanRead(db, *stored)) return ERR_NOACCESS;
    if (a.level >= ACL_LEVEL_EDITOR) return NOERROR;
    if (a.level == ACL_LEVEL_AUTHOR && NamedAsAuthor(a, *stored)) return NOERROR;
    return ERR_NOACCESS;
}

STATUS CheckDelete(const Database& db, const Note& stored) {
    const Access& a = db.access;
    if (a.server) return NOERROR;
    WORD cls = stored.noteClass & NOTE_CLASS_ALL;
    if (!IsDocument(cls) && !(cls & NOTE_CLASS_PRIVATE))
        return a.level >= ACL_LEVEL_DESIGNER ? NOERROR : ERR_NOACCESS;
    if (!(a.flags & ACL_FLAG_DELETE_DOCUMENTS) || !CanRead(db, stored)) return ERR_NOACCESS;
    if (a.level >= ACL_LEVEL_EDITOR) return NOERROR;
    if (a.level == ACL_LEVEL_AUTHOR && NamedAsAuthor(a, stored)) return NOERROR;
    return ERR_NOACCESS;
}

// A notes row (noteid, unid, class, privileges, flags, sequence, seqtime,
// modified, added, deleted) the statement stepped to, into the note.
bool RowInto(Stmt& s, Note* note, bool* deleted) {
    if (s.step() != SQLITE_ROW) return false;
    // A blob column of the expected size copied in place, else left as it was.
    auto copy = [&s](int column, void* to, int size) {
        const void* p = sqlite3_column_blob(s.raw(), column);
        if (p && sqlite3_column_bytes(s.raw(), column) == size) memcpy(to, p, static_cast<size_t>(size));
    };
    note->id = static_cast<NOTEID>(s.col(0));
    copy(1, &note->oid, 16);
    note->noteClass = static_cast<WORD>(s.col(2));
    note->privileges = static_cast<WORD>(s.col(3));
    note->flags = static_cast<WORD>(s.col(4));
    note->oid.Sequence = static_cast<DWORD>(s.col(5));
    copy(6, &note->oid.SequenceTime, 8);
    copy(7, &note->modified, 8);
    copy(8, &note->added, 8);
    note->accessed = note->modified;
    *deleted = s.col(9) != 0;
    return true;
}

// The item and value-block lists of notes let go, kept with their room for
// the next notes read or made on the same thread: a walk over many notes
// reads and drops one per document, and would otherwise allocate both lists
// anew each time; a made note takes its item list from here too, so that
// making and dropping notes neither allocates nor piles up lists. Bounded;
// nothing is kept once the thread's spares are gone.
// The memory of notes read and let go (each with its shared count) is kept
// the same way, for one size: the notes read from the store.
struct SpareLists {
    std::vector<std::vector<Item>> items;
    std::vector<std::vector<DHANDLE>> blocks;
    std::vector<void*> memory;
    size_t memorySize = 0;
    ~SpareLists() {
        gone = true;
        for (void* p : memory) ::operator delete(p);
    }
    static thread_local bool gone;
};
thread_local bool SpareLists::gone = false;
constexpr size_t kSpareLists = 512;

SpareLists* Spares() {
    static thread_local SpareLists spares;
    return SpareLists::gone ? nullptr : &spares;
}

template <typename T>
void TakeSpare(std::vector<T>& list, std::vector<std::vector<T>>& spares) {
    if (list.capacity() || spares.empty()) return;
    list = std::move(spares.back());
    spares.pop_back();
}

template <typename T>
void KeepSpare(std::vector<T>& list, std::vector<std::vector<T>>& spares) noexcept {
    if (!list.capacity() || spares.size() >= kSpareLists) return;
    list.clear();
    try {
        spares.push_back(std::move(list));
    } catch (const std::bad_alloc&) {
    }
}

// Allocates the notes read from the store (with their shared counts) from
// the thread's spare memory when it has some.
template <typename T>
struct NoteAllocator {
    using value_type = T;
    NoteAllocator() = default;
    template <typename U>
    NoteAllocator(const NoteAllocator<U>&) noexcept {}
    T* allocate(size_t n) {
        SpareLists* spares = Spares();
        if (n == 1 && spares && spares->memorySize == sizeof(T) && !spares->memory.empty()) {
            void* p = spares->memory.back();
            spares->memory.pop_back();
            return static_cast<T*>(p);
        }
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) noexcept {
        SpareLists* spares = Spares();
        if (n == 1 && spares && (spares->memorySize == 0 || spares->memorySize == sizeof(T)) &&
            spares->memory.size() < kSpareLists) {
            try {
                spares->memory.push_back(p);
                spares->memorySize = sizeof(T);
                return;
            } catch (const std::bad_alloc&) {
            }
        }
        ::operator delete(p);
    }
    template <typename U>
    bool operator==(const NoteAllocator<U>&) const noexcept {
        return true;
    }
};

std::shared_ptr<Note> MakeNote() { return std::allocate_shared<Note>(NoteAllocator<Note>()); }

// The items of one note as read from the store, appended in order with the
// values of small ones gathered into shared blocks (one allocation for a
// note's small items instead of one each). A BLOCKID's offset is a WORD, so a
// block holds values starting below 64 KiB; a larger value gets its own block.
class ItemGather {
public:
    // The buffers are the thread's own, kept from one note to the next (a
    // gather inside another, which nothing does, would use its own).
    explicit ItemGather(Note& note) : note_(note) {
        static thread_local Buffers kept;
        buffers_ = kept.inUse ? &own_ : &kept;
        buffers_->inUse = true;
        buffers_->pending.clear();
        buffers_->bytes.assign(kLead, 0);
    }
    ~ItemGather() { buffers_->inUse = false; }
    ItemGather(const ItemGather&) = delete;
    ItemGather& operator=(const ItemGather&) = delete;

    STATUS add(WORD flags, const char* name, size_t nameLength, WORD type, const void* value, size_t length) {
        if (length > kSmall) {
            STATUS st = flush();
            return st ? st
                      : AppendItem(note_, flags, std::string(name ? name : "", name ? nameLength : 0), type, value,
                                   static_cast<DWORD>(length));
        }
        std::vector<BYTE>& bytes = buffers_->bytes;
        size_t at = (bytes.size() + 7) & ~size_t{7};  // 8-aligned like a block of its own
        if (at > 0xFFFF) {
            STATUS st = flush();
            if (st) return st;
            at = bytes.size();
        }
        bytes.resize(at + 2 + length);
        memcpy(bytes.data() + at, &type, 2);
        if (length) memcpy(bytes.data() + at + 2, value, length);
        Item& item = buffers_->pending.emplace_back();
        item.name.assign(name ? name : "", name ? nameLength : 0);
        item.flags = flags;
        item.type = type;
        item.offset = static_cast<WORD>(at);
        item.length = static_cast<DWORD>(length + 2);
        return NOERROR;
    }
    // Appends what is gathered to the note.
    STATUS flush() {
        std::vector<Item>& pending = buffers_->pending;
        std::vector<BYTE>& bytes = buffers_->bytes;
        if (pending.empty()) return NOERROR;
        if (note_.items.size() + pending.size() >= 0xFFFF || size_t{note_.nextSerial} + pending.size() > 0xFFFF)
            return ERR_LIST_FULL;
        if (SpareLists* spares = Spares()) {
            TakeSpare(note_.readValues, spares->blocks);
            TakeSpare(note_.items, spares->items);
        }
        note_.readValues.reserve(note_.readValues.size() + 1);
        note_.items.reserve(note_.items.size() + pending.size());
        DHANDLE h = NULLHANDLE;
        STATUS st = OSMemAlloc(BLK_MEM_ALLOC, static_cast<DWORD>(bytes.size()), &h);
        if (st) return st;
        BYTE* p = static_cast<BYTE*>(OSLockObject(h));
        if (!p) {
            OSMemFree(h);
            return ERR_MEMORY;
        }
        memcpy(p, bytes.data(), bytes.size());
        OSUnlockObject(h);
        note_.readValues.push_back(h);
        for (Item& item : pending) {
            item.serial = note_.nextSerial;
            note_.nextSerial = static_cast<WORD>(note_.nextSerial + 1);
            item.value = h;
            note_.items.push_back(std::move(item));
        }
        pending.clear();
        bytes.assign(kLead, 0);
        return NOERROR;
    }

private:
    static constexpr size_t kSmall = 0x4000;  // larger values get a block each
    // No value at offset 0: such a BLOCKID is never taken for a block of its own.
    static constexpr size_t kLead = 8;
    struct Buffers {
        std::vector<Item> pending;
        std::vector<BYTE> bytes;
        bool inUse = false;
    };
    Note& note_;
    Buffers own_;
    Buffers* buffers_;
};

#define NOTE_ROW_COLUMNS "SELECT noteid, unid, class, privileges, flags, sequence, seqtime, modified, added, deleted "

bool NoteRow(sqlite3* sql, NOTEID id, Note* note, bool* deleted) {
    Stmt s(sql, NOTE_ROW_COLUMNS "FROM notes WHERE noteid = ?1");
    s.bind(1, id);
    return RowInto(s, note, deleted);
}

bool NoteRowByUnid(sqlite3* sql, const UNID& unid, Note* note, bool* deleted) {
    Stmt s(sql, NOTE_ROW_COLUMNS "FROM notes WHERE unid = ?1");
    s.bindBlob(1, &unid, sizeof unid);
    return RowInto(s, note, deleted);
}

bool NoteIdByUnid(sqlite3* sql, const UNID& unid, NOTEID* id) {
    Stmt s(sql, "SELECT noteid FROM notes WHERE unid = ?1");
    s.bindBlob(1, &unid, sizeof unid);
    if (s.step() != SQLITE_ROW) return false;
    *id = static_cast<NOTEID>(s.col(0));
    return true;
}

/* NoteIdByUnid through the kept ids of the file's last commit. */
bool NoteIdOfUnid(const Database& db, const UNID& unid, NOTEID* id) {
    DWORD stamp = 0;
    const bool keep = StampForKeeping(db, &stamp);
    if (keep && KeptNoteId(db, unid, stamp, id)) return true;
    if (!NoteIdByUnid(db.sql, unid, id)) return false;
    if (keep) KeepNoteId(db, unid, stamp, *id);
    return true;
}

std::set<DWORD> StoredObjectRefs(sqlite3* sql, NOTEID id) {
    std::set<DWORD> out;
    Stmt s(sql, "SELECT objref FROM items WHERE noteid = ?1 AND objref IS NOT NULL");
    s.bind(1, id);
    while (s.step() == SQLITE_ROW) out.insert(static_cast<DWORD>(s.col(0)));
    return out;
}

// Frees objects that no stored note refers to any more.
bool FreeOrphans(sqlite3* sql, const std::set<DWORD>& candidates) {
    for (DWORD rrv : candidates) {
        Stmt used(sql, "SELECT 1 FROM items WHERE objref = ?1 LIMIT 1");
        used.bind(1, rrv);
        int rc = used.step();
        if (rc == SQLITE_ROW) continue;
        if (rc != SQLITE_DONE) return false;
        Stmt del(sql, "DELETE FROM objects WHERE rrv = ?1");
        if (!del.bind(1, rrv).done()) return false;
    }
    return true;
}

// The note NSFDbGetNoteInfo last read whole under a read hold: the open that
// usually follows on the same connection and hold takes it instead of
// reading the note a second time (nothing can change it while the hold lasts).
struct HeldNote {
    sqlite3* sql = nullptr;
    uint64_t hold = 0;
    std::shared_ptr<Note> note;
};
std::mutex gHeldNoteLock;
HeldNote gHeldNote;

void KeepHeldNote(sqlite3* sql, uint64_t hold, std::shared_ptr<Note> note) {
    std::shared_ptr<Note> dropped;
    std::lock_guard<std::mutex> lock(gHeldNoteLock);
    dropped = std::move(gHeldNote.note);
    gHeldNote = {sql, hold, std::move(note)};
}

std::shared_ptr<Note> TakeHeldNote(sqlite3* sql, NOTEID id) {
    const uint64_t hold = ReadHoldNumber(sql);
    std::shared_ptr<Note> taken;
    std::lock_guard<std::mutex> lock(gHeldNoteLock);
    if (!gHeldNote.note) return nullptr;
    if (hold && gHeldNote.sql == sql && gHeldNote.hold == hold && gHeldNote.note->id == id)
        taken = std::move(gHeldNote.note);
    gHeldNote = {};
    return taken;
}

// Notes read ahead under a read hold. A caller that walks the notes in the
// order they were made (a view sorted by creation, say) asks for them by UNID
// one at a time; once its asks are seen to climb, the notes that follow are
// read in one pass over the notes and items tables (no probe by UNID and no
// query per note) and handed out as they are asked for. The batch grows
// while it is used and stops when it is not, so other orders pay nothing.
constexpr size_t kReadAheadFirst = 16;
constexpr size_t kReadAheadMost = 256;
constexpr size_t kReadAheadBytes = 4u << 20;  // item values of one batch
constexpr NOTEID kReadAheadGap = 64;          // an ask this close above the last one climbs

struct ReadAheadNote {
    std::shared_ptr<Note> note;
    bool deleted = false;
};

struct ReadAhead {
    sqlite3* sql = nullptr;
    uint64_t hold = 0;
    std::vector<ReadAheadNote> notes;  // in note-id order; taken ones left null
    size_t next = 0;                   // where the next ask most likely is
    size_t used = 0;                   // of the batch
    NOTEID lastAsked = 0;
    unsigned climbs = 0;  // asks in a row each a little above the one before
    size_t size = 0;      // of the next batch; 0: none
};
ReadAhead gReadAhead;  // under gHeldNoteLock

/* A note of the connection's read-ahead under this hold, by UNID: moved out. */
bool TakeReadAhead(sqlite3* sql, uint64_t hold, const UNID& unid, ReadAheadNote* taken) {
    std::lock_guard<std::mutex> lock(gHeldNoteLock);
    ReadAhead& ra = gReadAhead;
    if (ra.sql != sql || ra.hold != hold || ra.notes.empty()) return false;
    const size_t n = ra.notes.size();
    for (size_t k = 0; k < n; ++k) {
        const size_t i = (ra.next + k) % n;
        ReadAheadNote& entry = ra.notes[i];
        if (!entry.note || memcmp(&entry.note->oid.File, &unid.File, sizeof unid.File) != 0 ||
            memcmp(&entry.note->oid.Note, &unid.Note, sizeof unid.Note) != 0)
            continue;
        ra.lastAsked = entry.note->id;
        *taken = std::move(entry);
        entry = {};
        ra.next = i + 1;
        ++ra.used;
        return true;
    }
    return false;
}

/* The stored rows of up to `count` notes after `after` (note-id order) with
 * their items, within the byte budget; false when the read failed. */
bool ReadNotesAfter(Database& db, NOTEID after, size_t count, std::vector<ReadAheadNote>* out) {
    Stmt rows(db.sql, NOTE_ROW_COLUMNS "FROM notes WHERE noteid > ?1 ORDER BY noteid LIMIT ?2");
    rows.bind(1, after).bind(2, static_cast<sqlite3_int64>(count));
    for (;;) {
        ReadAheadNote entry;
        entry.note = MakeNote();
        if (!RowInto(rows, entry.note.get(), &entry.deleted)) break;
        if ((entry.note->id & NOTE_ID_SPECIAL) == NOTE_ID_SPECIAL) break;
        out->push_back(std::move(entry));
    }
    if (out->empty()) return true;
    Stmt items(db.sql,
               "SELECT noteid, name, flags, type, value FROM items WHERE noteid > ?1 AND noteid <= ?2"
               " ORDER BY noteid, ord");
    items.bind(1, after).bind(2, out->back().note->id);
    size_t at = 0, bytes = 0;
    std::unique_ptr<ItemGather> gather;
    int rc;
    while ((rc = items.step()) == SQLITE_ROW) {
        const NOTEID id = static_cast<NOTEID>(items.col(0));
        if (at < out->size() && (*out)[at].note->id < id) {
            if (gather && gather->flush()) return false;
            gather.reset();
            while (at < out->size() && (*out)[at].note->id < id) ++at;
        }
        if (at == out->size() || (*out)[at].note->id != id) continue;
        if (!gather) gather = std::make_unique<ItemGather>(*(*out)[at].note);
        const char* name = reinterpret_cast<const char*>(sqlite3_column_text(items.raw(), 1));
        const int nameLength = sqlite3_column_bytes(items.raw(), 1);
        const void* v = sqlite3_column_blob(items.raw(), 4);
        const int n = sqlite3_column_bytes(items.raw(), 4);
        bytes += static_cast<size_t>(nameLength) + static_cast<size_t>(n);
        if (bytes > kReadAheadBytes) {
            out->resize(at);  // this note's items are not all read: it is read when asked for
            return true;
        }
        if (gather->add(static_cast<WORD>(items.col(2)), name, static_cast<size_t>(nameLength),
                        static_cast<WORD>(items.col(3)), v, v && n > 0 ? static_cast<size_t>(n) : 0))
            return false;
    }
    return rc == SQLITE_DONE && (!gather || gather->flush() == NOERROR);
}

/* A note read on its own under a hold (not from the read-ahead): whether to
 * read the ones after it ahead, and the batch when so. */
void ReadAheadAfter(Database& db, uint64_t hold, NOTEID id) {
    std::vector<ReadAheadNote> dropped;
    size_t size = 0;
    {
        std::lock_guard<std::mutex> lock(gHeldNoteLock);
        ReadAhead& ra = gReadAhead;
        if (ra.sql != db.sql) {
            dropped = std::move(ra.notes);
            ra = {};
            ra.sql = db.sql;
        }
        if (ra.hold == hold && !ra.notes.empty()) {
            // The last batch did not hold this one: grow it when it served, else shrink it.
            if (ra.used * 2 >= ra.notes.size())
                ra.size = std::min(ra.size * 2, kReadAheadMost);
            else
                ra.size = ra.size / 4 < kReadAheadFirst ? 0 : ra.size / 4;
        }
        if (dropped.empty()) dropped = std::move(ra.notes);
        ra.notes.clear();
        ra.hold = hold;
        ra.next = ra.used = 0;
        const bool climbs = ra.lastAsked && id > ra.lastAsked && id - ra.lastAsked <= kReadAheadGap;
        ra.climbs = climbs ? ra.climbs + 1 : 0;
        ra.lastAsked = id;
        if (ra.size == 0 && ra.climbs >= 2) ra.size = kReadAheadFirst;
        size = ra.size;
    }
    dropped.clear();
    if (size == 0) return;
    std::vector<ReadAheadNote> batch;
    try {
        if (!ReadNotesAfter(db, id, size, &batch)) return;  // read when asked for instead
    } catch (const std::bad_alloc&) {
        return;
    }
    std::lock_guard<std::mutex> lock(gHeldNoteLock);
    if (gReadAhead.sql == db.sql && gReadAhead.hold == hold) std::swap(gReadAhead.notes, batch);
}

STATUS OpenStored(DBHANDLE dbHandle, NOTEID id, NOTEHANDLE* retNote) {
    if (!retNote) return ERR_BAD_PARAM;
    *retNote = NULLHANDLE;
    auto db = FindDatabase(dbHandle);
    if (!db) return ERR_INVALID_HANDLE;
    if (db->directory) return ERR_NOT_SUPPORTED;
    auto note = TakeHeldNote(db->sql, id);
    if (note) {
        note->db = db;
    } else {
        note = MakeNote();
        note->db = db;
        STATUS st = LoadNote(*db, id, note.get());
        if (st) return st;
    }
    if (!CanRead(*db, *note)) return ERR_NOACCESS;
    *retNote = RegisterNote(std::move(note));
    return NOERROR;
}

/* The notes whose "$REF" names this one (deleted ones left out), as the
 * note's response table. */
STATUS ResponseTable(Note& note) {
    Database& db = *note.db;
    if (!db.sql) return ERR_NOT_SUPPORTED;
    DHANDLE table = NULLHANDLE;
    STATUS st = IDCreateTable(sizeof(NOTEID), &table);
    if (st) return st;
    Stmt s(db.sql,
           "SELECT DISTINCT i.noteid FROM items i JOIN notes n ON n.noteid = i.noteid"
           " WHERE i.name = '$REF' COLLATE NOCASE AND n.deleted = 0 AND instr(i.value, ?1) > 0");
    s.bindBlob(1, &note.oid, sizeof(UNID));
    int rc = s.ok() ? SQLITE_ROW : SQLITE_ERROR;
    while (st == NOERROR && rc == SQLITE_ROW && (rc = s.step()) == SQLITE_ROW) {
        BOOL inserted = FALSE;
        st = IDInsert(table, static_cast<NOTEID>(s.col(0)), &inserted);
    }
    if (st == NOERROR && rc != SQLITE_DONE) st = ERR_FILE_IO;
    if (st) {
        IDDestroyTable(table);
        return st;
    }
    note.responses = table;
    return NOERROR;
}

}  // namespace

Note::~Note() {
    for (auto& it : items)
        if (it.value && it.offset == 0) OSMemFree(it.value);  // a block of its own
    for (auto h : readValues) OSMemFree(h);
    for (auto h : deferredFree) OSMemFree(h);
    if (responses) OSMemFree(responses);
    if (SpareLists* spares = Spares()) {
        KeepSpare(items, spares->items);
        KeepSpare(readValues, spares->blocks);
    }
}

std::shared_ptr<Note> FindNote(NOTEHANDLE handle) {
    auto& t = NoteTable();
    auto it = t.find(handle);
    return it == t.end() ? nullptr : it->second;
}

Item* FindItem(Note& note, BLOCKID item) {
    if (item.pool != note.handle) return nullptr;
    for (auto& it : note.items)
        if (it.serial == item.block && !it.deleted) return &it;
    return nullptr;
}

std::vector<BYTE> ItemBytes(const Item& item) {
    std::vector<BYTE> out;
    if (!item.value || item.length < 2) return out;
    const BYTE* p = static_cast<const BYTE*>(OSLockBlock(ValueBlock(item)));
    if (!p) return out;
    out.assign(p + 2, p + item.length);
    OSUnlockBlock(ValueBlock(item));
    return out;
}

STATUS AppendItem(Note& note, WORD flags, const std::string& name, WORD type, const void* value, DWORD length,
                  BLOCKID* retItem) {
    if (name.size() > 0xFFFF || length > 0xFFFFFFF0u - 2) return ERR_VALUE_TOO_BIG;
    if (length && !value) return ERR_BAD_PARAM;
    // Item numbers are handed out in turn and never reused while the note is
    // open (deleted items keep theirs), so a BLOCKID of a deleted item cannot
    // come to name another one: 65,535 of them, then the note is full.
    if (note.items.size() >= 0xFFFF || note.nextSerial == 0) return ERR_LIST_FULL;
    DHANDLE h = NULLHANDLE;
    STATUS st = OSMemAlloc(BLK_MEM_ALLOC, length + 2, &h);
    if (st) return st;
    BYTE* p = static_cast<BYTE*>(OSLockObject(h));
    if (!p) {
        OSMemFree(h);
        return ERR_MEMORY;
    }
    memcpy(p, &type, 2);
    if (length) memcpy(p + 2, value, length);
    OSUnlockObject(h);
    WORD serial = note.nextSerial;
    note.nextSerial = static_cast<WORD>(serial + 1);  // 0 after the last one
    Item item;
    item.serial = serial;
    item.name = name;
    item.flags = flags;
    item.type = type;
    item.value = h;
    item.length = length + 2;
    if (!note.items.capacity())
        if (SpareLists* spares = Spares()) TakeSpare(note.items, spares->items);
    note.items.push_back(std::move(item));
    if (retItem) *retItem = BLOCKID{note.handle, serial};
    return NOERROR;
}

namespace {

STATUS NoteFromImage(const NoteImage& image, NOTEID id, Note* note) {
    note->id = id;
    note->oid = image.oid;
    note->noteClass = image.noteClass;
    note->privileges = image.privileges;
    note->flags = image.flags;
    note->modified = image.modified;
    note->accessed = image.modified;
    note->added = image.added;
    if (image.deleted) return ERR_NOTE_DELETED;
    ItemGather gather(*note);
    for (const auto& item : image.items) {
        STATUS st =
            gather.add(item.flags, item.name.data(), item.name.size(), item.type, item.value.data(), item.value.size());
        if (st) return st;
    }
    return gather.flush();
}

/* Reads the note's row and items as one commit left them. */
STATUS ReadImage(Database& db, NOTEID id, NoteImage* image) {
    ReadSnapshot snapshot(db.sql);
    Note row;
    if (!NoteRow(db.sql, id, &row, &image->deleted)) return ERR_NOT_FOUND;
    image->oid = row.oid;
    image->noteClass = row.noteClass;
    image->privileges = row.privileges;
    image->flags = row.flags;
    image->modified = row.modified;
    image->added = row.added;
    image->bytes = sizeof *image;
    if (image->deleted) return NOERROR;
    Stmt s(db.sql, "SELECT name, flags, type, value FROM items WHERE noteid = ?1 ORDER BY ord");
    s.bind(1, id);
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) {
        NoteImage::StoredItem item;
        item.name = s.text(0);
        item.flags = static_cast<WORD>(s.col(1));
        item.type = static_cast<WORD>(s.col(2));
        const BYTE* v = static_cast<const BYTE*>(sqlite3_column_blob(s.raw(), 3));
        int n = sqlite3_column_bytes(s.raw(), 3);
        if (v && n > 0) item.value.assign(v, v + n);
        image->bytes += sizeof item + item.name.size() + item.value.size();
        image->items.push_back(std::move(item));
    }
    return rc == SQLITE_DONE ? NOERROR : ERR_FILE_IO;
}

/* Reads the note's row and items straight into the note (nothing kept). */
STATUS ReadItems(Database& db, NOTEID id, Note* note);

STATUS ReadNote(Database& db, NOTEID id, Note* note) {
    ReadSnapshot snapshot(db.sql);
    bool deleted = false;
    if (!NoteRow(db.sql, id, note, &deleted)) return ERR_NOT_FOUND;
    if (deleted) return ERR_NOTE_DELETED;
    return ReadItems(db, id, note);
}

/* The note's items, in order, appended to it (inside the caller's snapshot). */
STATUS ReadItems(Database& db, NOTEID id, Note* note) {
    Stmt s(db.sql, "SELECT name, flags, type, value FROM items WHERE noteid = ?1 ORDER BY ord");
    s.bind(1, id);
    int rc;
    ItemGather gather(*note);
    while ((rc = s.step()) == SQLITE_ROW) {
        const char* name = reinterpret_cast<const char*>(sqlite3_column_text(s.raw(), 0));
        const void* v = sqlite3_column_blob(s.raw(), 3);
        const int n = sqlite3_column_bytes(s.raw(), 3);
        STATUS st = gather.add(static_cast<WORD>(s.col(1)), name, static_cast<size_t>(sqlite3_column_bytes(s.raw(), 0)),
                               static_cast<WORD>(s.col(2)), v, v && n > 0 ? static_cast<size_t>(n) : 0);
        if (st) return st;
    }
    return rc == SQLITE_DONE ? gather.flush() : ERR_FILE_IO;
}

/* The note's row and only its reader and author items, for an access check. */
STATUS ReadAccessItems(Database& db, NOTEID id, Note* note) {
    if ((id & NOTE_ID_SPECIAL) == NOTE_ID_SPECIAL) return ERR_NOT_FOUND;
    try {
        ReadSnapshot snapshot(db.sql);
        bool deleted = false;
        if (!NoteRow(db.sql, id, note, &deleted)) return ERR_NOT_FOUND;
        if (deleted) return ERR_NOTE_DELETED;
        Stmt s(db.sql, "SELECT name, flags, type, value FROM items WHERE noteid = ?1 AND (flags & ?2) != 0 ORDER BY ord");
        s.bind(1, id).bind(2, ITEM_READERS | ITEM_READWRITERS);
        int rc;
        while ((rc = s.step()) == SQLITE_ROW) {
            const void* v = sqlite3_column_blob(s.raw(), 3);
            int n = sqlite3_column_bytes(s.raw(), 3);
            STATUS st = AppendItem(*note, static_cast<WORD>(s.col(1)), s.text(0), static_cast<WORD>(s.col(2)), v,
                                   v && n > 0 ? static_cast<DWORD>(n) : 0);
            if (st) return st;
        }
        return rc == SQLITE_DONE ? NOERROR : ERR_FILE_IO;
    } catch (const std::bad_alloc&) {
        return ERR_MEMORY;
    }
}

}  // namespace

void ForgetHeldNote(sqlite3* sql) {
    std::shared_ptr<Note> dropped;
    std::vector<ReadAheadNote> droppedAhead;
    std::lock_guard<std::mutex> lock(gHeldNoteLock);
    if (gHeldNote.sql == sql) {
        dropped = std::move(gHeldNote.note);
        gHeldNote = {};
    }
    if (gReadAhead.sql == sql) {
        droppedAhead = std::move(gReadAhead.notes);
        gReadAhead.notes.clear();
        gReadAhead.hold = 0;
    }
}

STATUS LoadNote(Database& db, NOTEID id, Note* note) {
    if ((id & NOTE_ID_SPECIAL) == NOTE_ID_SPECIAL) return ERR_NOT_FOUND;
    DWORD stamp = 0;
    const bool keep = StampForKeeping(db, &stamp);
    // Nothing can be kept (a transaction or read hold is open): no image.
    if (!keep) {
        try {
            return ReadNote(db, id, note);
        } catch (const std::bad_alloc&) {
            return ERR_MEMORY;
        }
    }
    std::shared_ptr<const NoteImage> image = KeptNote(db, id, stamp);
    try {
        if (!image) {
            auto read = std::make_shared<NoteImage>();
            STATUS st = ReadImage(db, id, read.get());
            if (st) return st;
            if (keep) KeepNote(db, id, stamp, read);
            image = std::move(read);
        }
    } catch (const std::bad_alloc&) {
        return ERR_MEMORY;
    }
    return NoteFromImage(*image, id, note);
}

std::vector<std::string> TextValues(WORD type, const BYTE* value, size_t length) {
    std::vector<std::string> out;
    if (type == TYPE_TEXT) {
        const char* text = reinterpret_cast<const char*>(value);
        out.emplace_back(text, text + length);
    } else if (type == TYPE_TEXT_LIST && length >= 2) {
        WORD count;
        memcpy(&count, value, 2);
        size_t pos = 2 + static_cast<size_t>(count) * 2;
        for (WORD i = 0; i < count && 2u + i * 2u + 2u <= length; ++i) {
            WORD len;
            memcpy(&len, value + 2 + i * 2, 2);
            if (pos + len > length) break;
            out.emplace_back(reinterpret_cast<const char*>(value + pos), len);
            pos += len;
        }
    }
    return out;
}

std::vector<std::string> ItemTextValues(const Item& item) {
    // Read where the value lies: no copy of its bytes first.
    if (!item.value || item.length < 2) return {};
    const BYTE* p = static_cast<const BYTE*>(OSLockBlock(ValueBlock(item)));
    if (!p) return {};
    std::vector<std::string> values;
    try {
        values = TextValues(item.type, p + 2, item.length - 2);
    } catch (...) {
        OSUnlockBlock(ValueBlock(item));
        throw;
    }
    OSUnlockBlock(ValueBlock(item));
    return values;
}

bool NamesMatchAny(const Access& access, const std::vector<std::string>& values) {
    for (const auto& v : values) {
        std::string key = NameKey(v);
        for (const auto& n : access.names)
            if (NameKey(n) == key) return true;
    }
    return false;
}

bool CanRead(const Database& db, const Note& note) {
    const Access& a = db.access;
    if (a.server) return true;
    WORD cls = note.noteClass & NOTE_CLASS_ALL;
    if (!IsDocument(cls) && !(cls & NOTE_CLASS_PRIVATE)) return a.level >= ACL_LEVEL_DEPOSITOR;
    if (a.level < ACL_LEVEL_READER) return false;
    auto readers = ValuesOfFlag(note, ITEM_READERS);
    if (readers.empty()) return true;
    return NamesMatchAny(a, readers) || NamedAsAuthor(a, note);
}

DWORD ObjectRRV(const Item& item) {
    if (item.type != TYPE_OBJECT || item.length < 2 + 6) return 0;
    const BYTE* p = static_cast<const BYTE*>(OSLockBlock(ValueBlock(item)));
    if (!p) return 0;
    DWORD rrv;
    memcpy(&rrv, p + 2 + 2, 4);  // type word, then ObjectType, then RRV
    OSUnlockBlock(ValueBlock(item));
    return rrv;
}

void SetObjectRRV(Item& item, DWORD rrv) {
    if (item.type != TYPE_OBJECT || item.length < 2 + 6) return;
    BYTE* p = static_cast<BYTE*>(OSLockBlock(ValueBlock(item)));
    if (!p) return;
    memcpy(p + 2 + 2, &rrv, 4);
    OSUnlockBlock(ValueBlock(item));
}

// Writes a note's rows in an open transaction: the notes row, then its items
// (each counted by the failure hook; objects kept for the note under the
// numbers `renumbered` gives), then frees objects it no longer uses.
STATUS WriteNoteRows(Database& db, Note& note, NOTEID id, const ORIGINATORID& oid, const TIMEDATE& modified,
                     const TIMEDATE& added, const std::map<DWORD, DWORD>& renumbered) {
    sqlite3* sql = db.sql;
    std::set<DWORD> oldRefs = StoredObjectRefs(sql, id);
    Stmt row(sql,
             "INSERT INTO notes(noteid, unid, class, privileges, flags, sequence, seqtime, modified, added, "
             "deleted) "
             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 0) ON CONFLICT(noteid) DO UPDATE SET unid = "
             "excluded.unid, "
             "class = excluded.class, privileges = excluded.privileges, flags = excluded.flags, "
             "sequence = excluded.sequence, seqtime = excluded.seqtime, modified = excluded.modified, "
             "added = excluded.added, deleted = 0");
    row.bind(1, id)
        .bindBlob(2, &oid, 16)
        .bind(3, note.noteClass)
        .bind(4, note.privileges)
        .bind(5, note.flags);
    row.bind(6, oid.Sequence)
        .bindBlob(7, &oid.SequenceTime, 8)
        .bindBlob(8, &modified, 8)
        .bindBlob(9, &added, 8);
    if (!row.done()) return ERR_FILE_IO;
    Stmt clear(sql, "DELETE FROM items WHERE noteid = ?1");
    if (!clear.bind(1, id).done()) return ERR_FILE_IO;
    Stmt ins(sql,
             "INSERT INTO items(noteid, ord, name, flags, type, value, objref) VALUES (?1, ?2, ?3, ?4, ?5, "
             "?6, ?7)");
    if (!ins.ok()) return ERR_FILE_IO;
    sqlite3_int64 ord = 0;
    for (const auto& it : note.items) {
        if (it.deleted) continue;
        if (WriteShouldFail()) return ERR_FILE_IO;
        DWORD rrv = ObjectRRV(it);
        const auto stored = rrv ? renumbered.find(rrv) : renumbered.end();
        // The value is bound where it lies, locked until the row is written:
        // no copy of a large item's bytes. An object renumbered by this
        // update is written from a copy with its stored number.
        const BYTE* locked = it.value && it.length >= 2 ? static_cast<const BYTE*>(OSLockBlock(ValueBlock(it))) : nullptr;
        if (!locked && it.length != 2) return ERR_MEMORY;
        std::vector<BYTE> renumberedBytes;
        const BYTE* bytes = locked ? locked + 2 : nullptr;
        if (locked && stored != renumbered.end()) {
            rrv = stored->second;
            renumberedBytes.assign(bytes, bytes + (it.length - 2));
            memcpy(renumberedBytes.data() + 2, &rrv, 4);
            bytes = renumberedBytes.data();
        }
        ins.reset();
        ins.bind(1, id).bind(2, ord++).bind(3, it.name).bind(4, it.flags).bind(5, it.type);
        ins.bindBlobInPlace(6, bytes, static_cast<int>(it.length - 2));
        if (rrv)
            ins.bind(7, rrv);
        else
            ins.bindNull(7);
        const bool written = ins.done();
        ins.reset();
        if (locked) OSUnlockBlock(ValueBlock(it));
        if (!written) return ERR_FILE_IO;
    }
    return FreeOrphans(sql, oldRefs) ? NOERROR : ERR_FILE_IO;
}

// The next NoteID of a database (in an open transaction).
STATUS NextNoteID(sqlite3* sql, NOTEID* id) {
    Stmt get(sql, "SELECT next_noteid FROM info WHERE id = 1");
    if (get.step() != SQLITE_ROW) return ERR_FILE_IO;
    sqlite3_int64 next = get.col(0);
    if (next <= 0 || next >= 0x7FFFFFF0) return ERR_LIST_FULL;
    Stmt set(sql, "UPDATE info SET next_noteid = ?1 WHERE id = 1");
    if (!set.bind(1, next + 4).done()) return ERR_FILE_IO;
    *id = static_cast<NOTEID>(next);
    return NOERROR;
}

}  // namespace vadav::store

using namespace vadav::store;

extern "C" {

STATUS NSFNoteCreate(DBHANDLE dbHandle, NOTEHANDLE* retNote) {
    if (!retNote) return ERR_BAD_PARAM;
    *retNote = NULLHANDLE;
    auto lock = StoreLock();
    auto db = FindDatabase(dbHandle);
    if (!db) return ERR_INVALID_HANDLE;
    if (db->directory) return ERR_NOT_SUPPORTED;
    auto note = std::make_shared<Note>();
    note->db = db;
    *retNote = RegisterNote(std::move(note));
    return NOERROR;
}

STATUS NSFNoteOpen(DBHANDLE db, NOTEID noteID, WORD /*flags*/, NOTEHANDLE* retNote) {
    auto lock = StoreLock();
    return OpenStored(db, noteID, retNote);
}

STATUS NSFNoteOpenExt(DBHANDLE db, NOTEID noteID, DWORD flags, NOTEHANDLE* retNote) {
    auto lock = StoreLock();
    STATUS st = OpenStored(db, noteID, retNote);
    if (st || !(flags & OPEN_RESPONSE_ID_TABLE)) return st;
    auto note = FindNote(*retNote);
    st = note ? ResponseTable(*note) : ERR_INVALID_HANDLE;
    if (st) {
        NoteTable().erase(*retNote);
        *retNote = NULLHANDLE;
    }
    return st;
}

STATUS NSFNoteOpenByUNID(DBHANDLE dbHandle, const UNID* unid, WORD /*flags*/, NOTEHANDLE* retNote) {
    if (!retNote || !unid) return ERR_BAD_PARAM;
    *retNote = NULLHANDLE;
    auto lock = StoreLock();
    auto db = FindDatabase(dbHandle);
    if (!db) return ERR_INVALID_HANDLE;
    if (db->directory) return ERR_NOT_SUPPORTED;
    NOTEID id;
    if (!NoteIdOfUnid(*db, *unid, &id)) return ERR_NOT_FOUND;
    return OpenStored(dbHandle, id, retNote);
}

STATUS NSFNoteClose(NOTEHANDLE handle) {
    auto lock = StoreLock();
    auto& t = NoteTable();
    auto it = t.find(handle);
    if (it == t.end()) return ERR_INVALID_HANDLE;
    std::shared_ptr<Note> closed = std::move(it->second);
    t.erase(it);
    // Objects kept for this note alone go with it, never written.
    std::vector<DWORD> kept = UnsavedObjectsOf(*closed);
    for (auto other = t.begin(); !kept.empty() && other != t.end(); ++other) {
        if (other->second->db->fullPath != closed->db->fullPath) continue;
        for (const Item& item : other->second->items)
            std::erase(kept, ObjectRRV(item));
    }
    for (DWORD rrv : kept) DropKeptObject(rrv);
    return NOERROR;
}

STATUS NSFNoteUpdate(NOTEHANDLE handle, WORD /*flags*/) {
    auto lock = StoreLock();
    auto note = FindNote(handle);
    if (!note) return ERR_INVALID_HANDLE;
    Database& db = *note->db;
    if (db.directory || !db.sql) return ERR_NOT_SUPPORTED;

    ORIGINATORID oid = note->oid;
    bool noUnid = oid.File.Innards[0] == 0 && oid.File.Innards[1] == 0 && oid.Note.Innards[0] == 0 &&
                  oid.Note.Innards[1] == 0;
    NOTEID id = note->id;
    if (id == 0 && !noUnid)
        NoteIdByUnid(db.sql, UNID{oid.File, oid.Note}, &id);  // a note saved again under its UNID
    if ((id & NOTE_ID_SPECIAL) == NOTE_ID_SPECIAL) return ERR_BAD_PARAM;

    Transaction tx(db.sql);
    if (!tx.ok()) return ERR_FILE_IO;
    Note stored;
    bool haveStored = false;
    if (id != 0) {
        stored.db = note->db;
        STATUS st = LoadNote(db, id, &stored);
        // A note saved under the UNID of a deletion stub takes the stub's place.
        bool revives = st == ERR_NOTE_DELETED && note->id == 0;
        if (st && !revives) return st;  // a NoteID that names no stored note is not made up
        haveStored = st == NOERROR;
    }
    STATUS st = CheckWrite(db, *note, haveStored ? &stored : nullptr);
    if (st) return st;
    if (WriteShouldFail()) return ERR_FILE_IO;

    TIMEDATE now;
    NowTimeDate(&now);
    if (noUnid) {
        RandomTimeDate(&oid.File);
        oid.Note = now;
    }
    oid.Sequence = (haveStored ? stored.oid.Sequence : oid.Sequence) + 1;
    oid.SequenceTime = now;
    TIMEDATE added = haveStored ? stored.added : now;
    if (id == 0) {
        st = NextNoteID(db.sql, &id);
        if (st) return st;
    }
    std::map<DWORD, DWORD> renumbered;
    st = StoreKeptObjects(db, *note, &renumbered);
    if (st) return st;
    st = WriteNoteRows(db, *note, id, oid, now, added, renumbered);
    if (st) return st;
    // Observers see the note as it is now stored.
    Note* n = note.get();
    NOTEID oldId = n->id;
    ORIGINATORID oldOid = n->oid;
    n->id = id;
    n->oid = oid;
    st = NotifyObservers(db, id, n, false);
    size_t bytes = 0;
    for (const auto& it : n->items)
        if (!it.deleted) bytes += it.length;
    LargeCommit large(bytes);
    if (st || !tx.commit()) {
        n->id = oldId;
        n->oid = oldOid;
        return st ? st : ERR_FILE_IO;
    }
    n->modified = now;
    n->accessed = now;
    n->added = added;
    SettleKeptObjects(*n, renumbered);
    return NOERROR;
}

STATUS NSFNoteDelete(DBHANDLE dbHandle, NOTEID noteID, WORD /*flags*/) {
    auto lock = StoreLock();
    auto db = FindDatabase(dbHandle);
    if (!db) return ERR_INVALID_HANDLE;
    if (db->directory) return ERR_NOT_SUPPORTED;
    Transaction tx(db->sql);
    if (!tx.ok()) return ERR_FILE_IO;
    Note stored;
    stored.db = db;
    STATUS st = LoadNote(*db, noteID, &stored);
    if (st) return st;
    st = CheckDelete(*db, stored);
    if (st) return st;
    if (WriteShouldFail()) return ERR_FILE_IO;
    std::set<DWORD> refs = StoredObjectRefs(db->sql, noteID);
    TIMEDATE now;
    NowTimeDate(&now);
    Stmt items(db->sql, "DELETE FROM items WHERE noteid = ?1");
    Stmt stub(db->sql,
              "UPDATE notes SET deleted = 1, sequence = sequence + 1, seqtime = ?2, modified = ?2 WHERE "
              "noteid = ?1");
    if (!items.bind(1, noteID).done() || !stub.bind(1, noteID).bindBlob(2, &now, 8).done())
        return ERR_FILE_IO;
    if (!FreeOrphans(db->sql, refs)) return ERR_FILE_IO;
    st = NotifyObservers(*db, noteID, nullptr, true);
    if (st) return st;
    return tx.commit() ? NOERROR : ERR_FILE_IO;
}

void NSFNoteGetInfo(NOTEHANDLE handle, WORD what, void* retValue) {
    if (!retValue) return;
    auto lock = StoreLock();
    auto note = FindNote(handle);
    if (!note) return;
    switch (what) {
        case _NOTE_DB:
            *static_cast<DBHANDLE*>(retValue) = note->db->handle;
            break;
        case _NOTE_ID:
            *static_cast<NOTEID*>(retValue) = note->id;
            break;
        case _NOTE_OID:
            *static_cast<ORIGINATORID*>(retValue) = note->oid;
            break;
        case _NOTE_CLASS:
            *static_cast<WORD*>(retValue) = note->noteClass;
            break;
        case _NOTE_MODIFIED:
            *static_cast<TIMEDATE*>(retValue) = note->modified;
            break;
        case _NOTE_PRIVILEGES:
            *static_cast<WORD*>(retValue) = note->privileges;
            break;
        case _NOTE_FLAGS:
            *static_cast<WORD*>(retValue) = note->flags;
            break;
        case _NOTE_ACCESSED:
            *static_cast<TIMEDATE*>(retValue) = note->accessed;
            break;
        case _NOTE_ADDED_TO_FILE:
            *static_cast<TIMEDATE*>(retValue) = note->added;
            break;
        case _NOTE_RESPONSES:
            *static_cast<DHANDLE*>(retValue) = note->responses;
            break;
        default:
            break;
    }
}

void NSFNoteSetInfo(NOTEHANDLE handle, WORD what, const void* value) {
    auto lock = StoreLock();
    auto note = FindNote(handle);
    if (!note) return;
    switch (what) {
        case _NOTE_DB: {
            // Moves the in-memory note to another database (saved there as new).
            if (!value) return;
            auto db = FindDatabase(*static_cast<const DBHANDLE*>(value));
            if (db && !db->directory && db != note->db) {
                note->db = db;
                note->id = 0;
            }
            break;
        }
        case _NOTE_ID:
            note->id = value ? *static_cast<const NOTEID*>(value) : 0;
            break;
        case _NOTE_OID:
            if (value) note->oid = *static_cast<const ORIGINATORID*>(value);
            break;
        case _NOTE_CLASS:
            if (value) note->noteClass = *static_cast<const WORD*>(value);
            break;
        case _NOTE_MODIFIED:
            if (value) note->modified = *static_cast<const TIMEDATE*>(value);
            break;
        case _NOTE_PRIVILEGES:
            if (value) note->privileges = *static_cast<const WORD*>(value);
            break;
        case _NOTE_FLAGS:
            if (value) note->flags = *static_cast<const WORD*>(value);
            break;
        default:
            break;
    }
}

STATUS NSFNoteCopy(NOTEHANDLE handle, NOTEHANDLE* retCopy) {
    if (!retCopy) return ERR_BAD_PARAM;
    *retCopy = NULLHANDLE;
    auto lock = StoreLock();
    auto note = FindNote(handle);
    if (!note) return ERR_INVALID_HANDLE;
    auto copy = std::make_shared<Note>();
    copy->db = note->db;
    copy->id = note->id;
    copy->oid = note->oid;
    copy->noteClass = note->noteClass;
    copy->privileges = note->privileges;
    copy->flags = note->flags;
    copy->modified = note->modified;
    copy->accessed = note->accessed;
    copy->added = note->added;
    NOTEHANDLE h = RegisterNote(copy);
    for (const auto& it : note->items) {
        if (it.deleted) continue;
        auto bytes = ItemBytes(it);
        STATUS st =
            AppendItem(*copy, it.flags, it.name, it.type, bytes.data(), static_cast<DWORD>(bytes.size()));
        if (st) {
            NSFNoteClose(h);
            return st;
        }
    }
    *retCopy = h;
    return NOERROR;
}

STATUS NSFNoteSign(NOTEHANDLE handle) {
    auto lock = StoreLock();
    return FindNote(handle) ? NOERROR : ERR_INVALID_HANDLE;
}

STATUS NSFNoteUnsign(NOTEHANDLE handle) {
    auto lock = StoreLock();
    auto note = FindNote(handle);
    if (!note) return ERR_INVALID_HANDLE;
    for (auto& it : note->items)
        if (!it.deleted && it.type == TYPE_SIGNATURE) it.deleted = true;
    return NOERROR;
}

BOOL NSFNoteIsSignedOrSealed(NOTEHANDLE handle, BOOL* retSigned, BOOL* retSealed) {
    auto lock = StoreLock();
    auto note = FindNote(handle);
    BOOL isSigned = FALSE;
    if (note)
        for (auto& it : note->items)
            if (!it.deleted && it.type == TYPE_SIGNATURE) isSigned = TRUE;
    if (retSigned) *retSigned = isSigned;
    if (retSealed) *retSealed = FALSE;
    return isSigned;
}

STATUS NSFNoteDecrypt(NOTEHANDLE handle, WORD /*flags*/, ENCRYPTION_KEY* retKey) {
    if (retKey) memset(retKey, 0, sizeof *retKey);
    auto lock = StoreLock();
    return FindNote(handle) ? NOERROR : ERR_INVALID_HANDLE;
}

STATUS NSFProfileDelete(DBHANDLE dbHandle, const char* profileName, WORD profileNameLength,
                        const char* userName, WORD userNameLength) {
    if (!profileName) return ERR_BAD_PARAM;
    auto lock = StoreLock();
    auto db = FindDatabase(dbHandle);
    if (!db) return ERR_INVALID_HANDLE;
    if (db->directory) return ERR_NOT_SUPPORTED;
    std::string name(profileName, strnlen(profileName, profileNameLength));
    std::string user = userName ? std::string(userName, strnlen(userName, userNameLength)) : std::string();
    char len[8];
    snprintf(len, sizeof len, "%03u", static_cast<unsigned>(name.size() % 1000));
    std::string key = Lower("$profile_" + std::string(len) + name + "_" + user);
    std::vector<NOTEID> ids;
    {
        Stmt s(db->sql,
               "SELECT i.noteid FROM items i JOIN notes n ON n.noteid = i.noteid WHERE n.deleted = 0 AND "
               "i.name = '$Name' COLLATE NOCASE AND i.type = ?1 AND lower(CAST(i.value AS TEXT)) = ?2");
        s.bind(1, TYPE_TEXT).bind(2, key);
        while (s.step() == SQLITE_ROW) ids.push_back(static_cast<NOTEID>(s.col(0)));
    }
    if (ids.empty()) return ERR_NOT_FOUND;
    for (NOTEID id : ids) {
        STATUS st = NSFNoteDelete(dbHandle, id, UPDATE_FORCE);
        if (st) return st;
    }
    return NOERROR;
}

STATUS NSFDbGetNoteInfo(DBHANDLE dbHandle, NOTEID noteID, ORIGINATORID* retOID, TIMEDATE* retModified,
                        WORD* retClass) {
    auto lock = StoreLock();
    auto db = FindDatabase(dbHandle);
    if (!db) return ERR_INVALID_HANDLE;
    if (db->directory) return ERR_NOT_SUPPORTED;
    Note note;
    note.db = db;
    if (db->access.server) {
        bool deleted = false;
        if ((noteID & NOTE_ID_SPECIAL) == NOTE_ID_SPECIAL || !NoteRow(db->sql, noteID, &note, &deleted))
            return ERR_NOT_FOUND;
        if (deleted) return ERR_NOTE_DELETED;
    } else {
        // Reader and author items decide: the note is read whole when it can
        // be kept or held for the open that usually follows, else only those
        // items.
        DWORD stamp = 0;
        const uint64_t hold = ReadHoldNumber(db->sql);
        if (hold) {
            auto whole = MakeNote();
            STATUS st = LoadNote(*db, noteID, whole.get());
            if (st) return st;
            if (!CanRead(*db, *whole)) return ERR_NOACCESS;
            note.oid = whole->oid;
            note.modified = whole->modified;
            note.noteClass = whole->noteClass;
            KeepHeldNote(db->sql, hold, std::move(whole));
        } else {
            STATUS st = StampForKeeping(*db, &stamp) ? LoadNote(*db, noteID, &note) : ReadAccessItems(*db, noteID, &note);
            if (st) return st;
            if (!CanRead(*db, note)) return ERR_NOACCESS;
        }
    }
    if (retOID) *retOID = note.oid;
    if (retModified) *retModified = note.modified;
    if (retClass) *retClass = note.noteClass;
    return NOERROR;
}

STATUS NSFDbGetNoteInfoByUNID(DBHANDLE dbHandle, const UNID* unid, NOTEID* retNoteID, ORIGINATORID* retOID,
                              TIMEDATE* retModified, WORD* retClass) {
    if (!unid) return ERR_BAD_PARAM;
    auto lock = StoreLock();
    auto db = FindDatabase(dbHandle);
    if (!db) return ERR_INVALID_HANDLE;
    if (db->directory) return ERR_NOT_SUPPORTED;
    const uint64_t hold = ReadHoldNumber(db->sql);
    if (hold) {
        // Row and items in two reads, held whole for the open that follows.
        ReadAheadNote ahead;
        std::shared_ptr<Note> whole;
        if (TakeReadAhead(db->sql, hold, *unid, &ahead)) {
            if (ahead.deleted) return ERR_NOTE_DELETED;
            whole = std::move(ahead.note);
        } else {
            whole = MakeNote();
            bool deleted = false;
            try {
                if (!NoteRowByUnid(db->sql, *unid, whole.get(), &deleted) ||
                    (whole->id & NOTE_ID_SPECIAL) == NOTE_ID_SPECIAL)
                    return ERR_NOT_FOUND;
                if (!deleted) {
                    STATUS st = ReadItems(*db, whole->id, whole.get());
                    if (st) return st;
                }
            } catch (const std::bad_alloc&) {
                return ERR_MEMORY;
            }
            ReadAheadAfter(*db, hold, whole->id);
            if (deleted) return ERR_NOTE_DELETED;
        }
        if (!CanRead(*db, *whole)) return ERR_NOACCESS;
        if (retNoteID) *retNoteID = whole->id;
        if (retOID) *retOID = whole->oid;
        if (retModified) *retModified = whole->modified;
        if (retClass) *retClass = whole->noteClass;
        KeepHeldNote(db->sql, hold, std::move(whole));
        return NOERROR;
    }
    NOTEID id;
    if (!NoteIdOfUnid(*db, *unid, &id)) return ERR_NOT_FOUND;
    STATUS st = NSFDbGetNoteInfo(dbHandle, id, retOID, retModified, retClass);
    if (st == NOERROR && retNoteID) *retNoteID = id;
    return st;
}

}  // extern "C"
