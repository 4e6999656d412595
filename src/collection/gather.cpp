/* Gatherers: documents of a view, a formula, a full-text query, one
 * document, an open note, an ID table, and the targets of doc links, added
 * to a collection with the database bookkeeping and the limits. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <new>

#include <vadav/database.h>
#include <vadav/env.h>
#include <vadav/idtable.h>
#include <vadav/item.h>
#include <vadav/note.h>
#include <vadav/paths.h>

#include "base/heap.h"
#include "base/bytes.h"
#include "base/handles.h"
#include "base/status.h"
#include "collection/collection.h"
#include "collection/collection_internal.h"
#include "session/dbaccess.h"
#include "session/ids.h"
#include "session/props.h"

namespace {

// Adds documents to a collection from several sources, and in most cases returns how many entries
// were gained. SelectFrom carries the shared path for views, formulas and full-text queries: it
// checks the counts, opens and registers the database, then hands over to
// ViewSelectionToCollection. The other gatherers build a NOTELINK themselves and construct an
// entry from it. They share Count, MaxToAdd, MaxDocs, SkipInitial and the slot arrays behind
// current_slot. A database must be registered before entries refer to it, and its handle stays in
// a slot only when something was added.
constexpr const char* kAllDocuments = "SELECT @All";

bool Empty(const char* text) { return !text || !text[0]; }

// The text must not be null. The copy includes the terminator, is released with delete[], and can
// be null when memory runs out.
char* CopyText(const char* text) {
    size_t n = strlen(text);
    char* copy = new (kCounted) char[n + 1];
    if (copy) memcpy(copy, text, n + 1);
    return copy;
}

/* Reads hexadecimal digits up to the first other character. */
DWORD Hex(const char* text) {
    // Each digit shifts the value four bits: "1A2" goes 1, 26, 418. Null or a text without leading
    // hex digits gives 0, and beyond eight digits the highest ones are shifted out.
    DWORD value = 0;
    for (; text && *text; ++text) {
        char c = *text;
        int digit = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
        if (digit < 0) break;
        value = value << 4 | (DWORD)digit;
    }
    return value;
}

/* A count of documents: decimal digits only, at most 4294967295. */
bool ReadCount(const char* text, DWORD* out) {
    // Wider than the result, so the limit test after each digit sees the true value: "4294967296"
    // is refused instead of wrapping to 0.
    unsigned long long value = 0;
    if (!*text) return false;
    for (; *text; ++text) {
        if (*text < '0' || *text > '9') return false;
        value = value * 10 + unsigned(*text - '0');
        if (value > COLLECTION_NO_LIMIT) return false;
    }
    *out = (DWORD)value;
    return true;
}

/* The count a property gives; true, and *out unchanged, when the property
 * is absent or empty; false for a value that is not a count. */
bool CountProperty(const char* properties, const char* key, DWORD* out) {
    char value[PROPERTY_MAX_VALUE + 1] = {0};
    // The empty value is caught here because ReadCount refuses empty text, while an empty property
    // counts as not given.
    if (!properties || !ExtractProperty(properties, key, value) || !value[0]) return true;
    return ReadCount(value, out);
}

/* Whether "MaxToAdd=" (and with skip "SkipInitial=") is absent, empty or a
 * whole number of documents; otherwise the collection's last error is
 * kBadArgument and the gatherer adds nothing. Read as a number, "abc" would
 * add nothing and "-3" skip everything. */
bool CountsReadable(const char* properties, bool skip, WORD* lastError) {
    // The numbers are thrown away: this is a test before anything is opened or changed. The
    // callers read the properties again afterwards and may then ignore the result.
    DWORD ignored = 0;
    if (CountProperty(properties, "MaxToAdd=", &ignored) &&
        (!skip || CountProperty(properties, "SkipInitial=", &ignored)))
        return true;
    *lastError = kBadArgument;
    return false;
}

/* A note ID text: two characters ("NT") passed over when it begins with N. */
DWORD NoteIdFromText(const char* text) { return Hex(text[0] == 'N' || text[0] == 'n' ? text + 2 : text); }

// Takes ten 32-bit values, 40 bytes, in stored order: the database, the view, then the note. The
// result means something only while reader.ok() holds, so the caller tests that before using the
// link.
NOTELINK ReadNotelink(ByteReader& reader) {
    NOTELINK link{};
    link.File.Innards[0] = reader.U32();
    link.File.Innards[1] = reader.U32();
    link.View.File.Innards[0] = reader.U32();
    link.View.File.Innards[1] = reader.U32();
    link.View.Note.Innards[0] = reader.U32();
    link.View.Note.Innards[1] = reader.U32();
    link.Note.File.Innards[0] = reader.U32();
    link.Note.File.Innards[1] = reader.U32();
    link.Note.Note.Innards[0] = reader.U32();
    link.Note.Note.Innards[1] = reader.U32();
    return link;
}

}  // namespace

// "ID:NT00000A2" gives 0xA2, that is 162. A bare "ID:" is no thread key, and *noteId is written
// only on success.
bool ParseThreadKey(const char* key, DWORD* noteId) {
    if (!key || strlen(key) <= 3 || strncasecmp(key, "ID:", 3) != 0) return false;
    *noteId = NoteIdFromText(key + 3);
    return true;
}

// Sees to it that the database has a slot, and stores its server and file name there when the slot
// has no path yet. False means no slot could be had, and the callers then add nothing.
bool OrvekCollection::RegisterDatabase(DBHANDLE db) {
    DBID replica{};
    NSFDbIDGet(db, &replica);
    if (GetAvailableDatabase(&replica, 0)) return true;
    if (!MakeDatabaseAvailable(&replica)) return false;
    /* A replica already listed keeps its slot and its names; it is not
     * made the current slot. */
    WORD slot = 0;
    // Stops on the matching slot or on the last one, so slot remains a valid index into the arrays
    // even when no replica matches.
    while (slot + 1 < slot_count && slot + 1 < COLLECTION_SLOTS && memcmp(&replica_ids[slot], &replica, sizeof replica))
        ++slot;
    if (db_paths[slot]) return true;
    char canonical[MAXPATH + 1] = {0}, server[MAXPATH + 1] = {0}, file[MAXPATH + 1] = {0};
    // Failing to read the path is no failure of the registration: the slot then simply stays
    // without names and the method still returns true.
    if (NSFDbPathGet(db, canonical, nullptr) == kOK &&
        OSPathNetParse(canonical, nullptr, server, file) == kOK) {
        delete[] server_names[slot]; /* a name kept when its path could not be */
        server_names[slot] = CopyText(server);
        db_paths[slot] = CopyText(file);
    }
    return true;
}

// Reads MaxToAdd= and trims it to the room left under MaxDocs. With 80 entries, a MaxDocs of 100
// and MaxToAdd=50, it becomes 20 and a message says so. Without the property, the previous
// MaxToAdd stays in force.
void OrvekCollection::ApplyMaxToAdd(const char* properties) {
    char value[PROPERTY_MAX_VALUE + 1] = {0};
    if (!ExtractProperty(properties, "MaxToAdd=", value) || !value[0]) return;
    if (!ReadCount(value, &MaxToAdd)) return;
    // An empty collection needs no trimming here. The sum is taken in 64 bits because Count +
    // MaxToAdd below is a DWORD addition and would wrap.
    if (!Count || (unsigned long long)MaxToAdd + Count > COLLECTION_NO_LIMIT) return;
    // Without a session the message reuses the value buffer; its text has already been read into
    // MaxToAdd.
    char* message = session ? session->message_buffer : value;
    size_t size = session ? sizeof session->message_buffer : sizeof value;
    if (Count < MaxDocs) {
        if (Count + MaxToAdd < MaxDocs) return;
        MaxToAdd = MaxDocs - Count;
        snprintf(message, size, "Adjusting MaxToAdd to %lu due to your MaxDocs limit of %lu",
                 (unsigned long)MaxToAdd, (unsigned long)MaxDocs);
    } else {
        snprintf(message, size, "Collection already has %lu documents set in MaxDocs property",
                 (unsigned long)MaxDocs);
    }
    OrvekPostMessage(message);
    AddInLogMessageText("%s", 0, message);
}

// Takes over the handle: afterwards it belongs to the slot or is closed, so the caller must have
// released it and must not use it again. It is kept only if entries were added since start and the
// slot has no handle yet.
void OrvekCollection::KeepOrClose(DBHANDLE db, DWORD start, WORD slot) {
    if (Count > start && slot < COLLECTION_SLOTS && !db_handles[slot])
        db_handles[slot] = db;
    else
        NSFDbClose(db);
}

// With viewOptions the limits are read from the properties here; without it the caller has applied
// them already. A failure to open goes into last_error. Other selection errors than lack of memory
// are not recorded, and entries added before the error stay and are counted in the result.
DWORD OrvekCollection::SelectFrom(const char* server, const char* database, const char* properties,
                                  bool viewOptions, const char* selection, const char* key,
                                  const DWORD* threadNoteId, int fullText) {
    if (!CountsReadable(properties, viewOptions, &last_error)) return 0;
    ScopedDatabase db;
    STATUS status = OpenDB(session, server, database, db.Out());
    if (status) {
        last_error = status;
        return 0;
    }
    if (!RegisterDatabase(db.get())) return 0;
    // Slot and count are noted before the selection runs, since KeepOrClose needs both as they
    // were at the start.
    WORD slot = current_slot;
    DWORD start = Count;
    if (viewOptions) {
        ApplyMaxToAdd(properties);
        CountProperty(properties, "SkipInitial=", &SkipInitial);
    }
    /* A selection cut short for want of memory must not pass for a whole one. */
    if (ERR(ViewSelectionToCollection(session, this, db.get(), selection, key, threadNoteId, fullText,
                                      properties)) == kNoMemory)
        last_error = kNoMemory;
    // Release ends the scope's ownership, so that the handle is not closed a second time when db
    // goes out of scope.
    KeepOrClose(db.Release(), start, slot);
    return Count - start;
}

// The view text chooses the engine: "FT:budget" runs the full-text query "budget", while a bare
// "FT:" is taken as a view name. Otherwise the key decides between a thread, the rows of a key and
// the whole view.
DWORD OrvekCollection::AddByView(const char* server, const char* database, const char* view, const char* key,
                                 const char* properties) {
    if (Empty(database) || Empty(view)) return 0;
    if (strlen(view) > 3 && strncasecmp(view, "FT:", 3) == 0)
        return SelectFrom(server, database, properties, true, view + 3, key, nullptr, 1);
    DWORD threadNoteId = 0;
    // "<Thread>" is the marker ViewToCollection looks for; it takes effect only together with the
    // note ID passed beside it.
    if (!Empty(key) && ParseThreadKey(key, &threadNoteId))
        return SelectFrom(server, database, properties, true, view, "<Thread>", &threadNoteId, 0);
    return SelectFrom(server, database, properties, true, view, Empty(key) ? nullptr : key, nullptr, 0);
}

DWORD OrvekCollection::AddByFormula(const char* server, const char* database, const char* formula,
                                    const char* properties) {
    if (Empty(database)) return 0;
    if (Empty(formula)) formula = kAllDocuments;
    /* A REST batch pages as a view does: its "&start=" arrives as SkipInitial=. */
    if (!CountsReadable(properties, true, &last_error)) return 0;
    // The limits are set here and SelectFrom is called with viewOptions false, so they are not
    // applied, nor their messages posted, twice.
    ApplyMaxToAdd(properties);
    CountProperty(properties, "SkipInitial=", &SkipInitial);
    return SelectFrom(server, database, properties, false, formula, nullptr, nullptr, 0);
}

// Works on a handle the caller already has open. Unlike SelectFrom it never closes that handle; it
// only stores it in the slot when entries were added and the slot is free.
DWORD OrvekCollection::AddByFormulaInternal(DBHANDLE database, const char* formula, const char* properties) {
    if (!database) return 0;
    if (Empty(formula)) formula = kAllDocuments;
    if (!CountsReadable(properties, false, &last_error)) return 0;
    ApplyMaxToAdd(properties);
    if (!RegisterDatabase(database)) return 0;
    WORD slot = current_slot;
    DWORD start = Count;
    if (ERR(ViewSelectionToCollection(session, this, database, formula, nullptr, nullptr, 0, properties)) ==
        kNoMemory)
        last_error = kNoMemory;
    /* The caller's handle becomes the collection's only when it is kept. */
    if (Count > start && !db_handles[slot]) db_handles[slot] = database;
    return Count - start;
}

DWORD OrvekCollection::AddByFTSearch(const char* server, const char* database, const char* query,
                                     const char* properties) {
    if (Empty(database) || Empty(query)) return 0;
    if (!CountsReadable(properties, false, &last_error)) return 0;
    ApplyMaxToAdd(properties);
    return SelectFrom(server, database, properties, false, query, nullptr, nullptr, 1);
}

// Takes a UNID of 32 characters or a note ID. TRUE means a new entry: a document already in the
// collection gives FALSE, as does a failure. The database handle is not passed to the slot and
// lives only as long as db.
BOOL OrvekCollection::AddDoc(const char* server, const char* database, const char* document) {
    if (Empty(database) || !document) return FALSE;
    ScopedDatabase db;
    STATUS status = OpenDB(session, server, database, db.Out());
    if (status) {
        last_error = status;
        AddInLogMessageText("Failed to open database %s on %s", status, database,
                            Empty(server) ? "Local" : server);
        return FALSE;
    }
    if (!RegisterDatabase(db.get())) return FALSE;
    NOTELINK link{};
    NSFDbIDGet(db.get(), &link.File);
    if (strlen(document) == 32) {
        if (!UNIDFromUNIDString(&link.Note, document, 0, 0, 1)) return FALSE;
    } else {
        // An entry is identified by UNID, so a note ID has to be resolved by opening the note and
        // reading its originator ID.
        ScopedNote note;
        if (NSFNoteOpen(db.get(), NoteIdFromText(document), 0, note.Out()) != kOK) return FALSE;
        ORIGINATORID oid{};
        NSFNoteGetInfo(note.get(), _NOTE_OID, &oid);
        link.Note.File = oid.File;
        link.Note.Note = oid.Note;
    }
    if (ExistsInCollection(&link.Note)) return FALSE;
    // The pointer is only tested, not stored: the constructor receives the collection, and the
    // counting and list walking in these methods rely on it to hook the entry in.
    orvek_collection* entry = new (kCounted) orvek_collection(this, &link, 0);
    return entry ? TRUE : FALSE;
}

BOOL OrvekCollection::AddDocBackend(NOTEHANDLE note) {
    if (!note) {
        last_error = kClassNoObject;
        error_class = kClassNoObject;
        return FALSE;
    }
    DBHANDLE db = NULLHANDLE;
    // The handle is the one the note was opened with, so it is neither closed nor placed in a slot
    // here.
    NSFNoteGetInfo(note, _NOTE_DB, &db);
    if (!db || !RegisterDatabase(db)) return FALSE;
    NOTELINK link{};
    NSFDbIDGet(db, &link.File);
    ORIGINATORID oid{};
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    link.Note.File = oid.File;
    link.Note.Note = oid.Note;
    if (ExistsInCollection(&link.Note)) return FALSE;
    orvek_collection* entry = new (kCounted) orvek_collection(this, &link, 0);
    return entry ? TRUE : FALSE;
}

DWORD OrvekCollection::AddIDTable(DBHANDLE database, DHANDLE idTable) {
    if (!database) return 0;
    ScopedDatabase db;
    // A handle of its own, so that KeepOrClose can keep or close it without touching the caller's.
    if (NSFDbReopen(database, db.Out()) != kOK) return 0;
    if (!RegisterDatabase(db.get())) return 0;
    WORD slot = current_slot;
    DWORD start = Count;
    if (!idTable) return 0;
    NOTELINK link{};
    NSFDbIDGet(db.get(), &link.File);
    NOTEID id = 0;
    for (BOOL more = IDScan(idTable, TRUE, &id); more; more = IDScan(idTable, FALSE, &id)) {
        // The first limit counts this call's additions only, the second the whole collection:
        // starting at 10 entries with MaxToAdd 5, the scan ends at 15 or earlier at MaxDocs.
        if (Count - start >= MaxToAdd || Count >= MaxDocs) break;
        /* A note that does not open (gone, or hidden from the user) is
         * passed by; the rest of the table still counts. */
        ScopedNote note;
        if (NSFNoteOpen(db.get(), id, 0, note.Out()) != kOK) continue;
        ORIGINATORID oid{};
        NSFNoteGetInfo(note.get(), _NOTE_OID, &oid);
        note.Close();
        link.Note.File = oid.File;
        link.Note.Note = oid.Note;
        // Duplicates use up nothing of MaxToAdd, as Count does not move.
        if (ExistsInCollection(&link.Note)) continue;
        if (!new (kCounted) orvek_collection(this, &link, 0)) break;
    }
    KeepOrClose(db.Release(), start, slot);
    return Count - start;
}

// Follows the "$Links" item of each entry and adds the targets. The parameter is not used, so
// MaxToAdd applies as it was last set.
DWORD OrvekCollection::AddLinked(const char*) {
    if (Count >= MaxDocs || !first_entry) return 0;
    DWORD start = Count;
    auto stop = [&] { return Count >= MaxDocs || Count - start >= MaxToAdd; };
    /* Entries appended on the way are visited too: links are followed on. */
    for (orvek_collection* entry = first_entry; entry && !stop(); entry = entry->next) {
        // The document can be read only through an open handle in its database's slot; entries
        // without one are passed over.
        if (!GetAvailableDatabase(&entry->link.File, 1) || !db_handles[current_slot]) continue;
        ScopedNote note;
        if (NSFNoteOpenByUNID(db_handles[current_slot], &entry->link.Note, 0, note.Out()) != kOK) continue;
        BLOCKID value{};
        DWORD length = 0;
        if (NSFItemInfo(note.get(), "$Links", 6, nullptr, nullptr, &value, &length) != kOK) continue;
        // Declared after note, so the value is unlocked before the note closes.
        LockedValue locked(value);
        if (!locked) continue;
        ByteReader reader(locked.as<BYTE>(), length);
        reader.Skip(2); /* the data type word */
        WORD links = reader.U16();
        // The count comes from the item itself; reader.ok() ends the loop when the data is shorter
        // than the count claims.
        for (WORD i = 0; i < links && reader.ok() && !stop(); ++i) {
            NOTELINK target = ReadNotelink(reader);
            if (!reader.ok()) break;
            // The two calls below can move current_slot to the target's database, so the slot of
            // the visited document is put back after them.
            WORD visiting = current_slot;
            if (!MakeDatabaseAvailable(&target.File)) continue;
            bool open = GetAvailableDatabase(&target.File, 1) && db_handles[current_slot];
            current_slot = visiting;
            // The test for a known entry also ends circles: if A links to B and B back to A, the
            // second A is not appended and the walk runs out.
            if (!open || FindEntry(target.File, target.Note)) continue;
            orvek_collection* added = new (kCounted) orvek_collection(this, &target, 1);
            // An entry without flags counts as failed and is deleted. The break leaves this
            // document's links only; the outer loop goes on with the next entry.
            if (!added || !added->flags) {
                delete added;
                break;
            }
            added->annotation->linked_from = entry;
        }
    }
    return Count - start;
}
