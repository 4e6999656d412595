/* Database slots of a collection: one per replica ID, opened as the
 * request's user when an entry of that database is read, with the form
 * notes documents are rendered with. */
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <new>

#include <vadav/database.h>
#include <vadav/item.h>
#include <vadav/note.h>
#include <vadav/paths.h>

#include "base/heap.h"
#include "base/handles.h"
#include "base/status.h"
#include "collection/collection.h"
#include "session/colours.h"
#include "session/dbaccess.h"
#include "session/design.h"
#include "session/ids.h"

namespace {

// White stands for a form without a colour of its own; kColourSize holds '#', six digits and the
// terminator.
constexpr const char* kWhite = "#ffffff";
constexpr size_t kColourSize = 8;
// Room for a 32-bit note ID in decimal: ten digits at most, plus the terminator.
constexpr size_t kBackgroundSize = 12;

// The caller owns the copy and frees it with delete[]. Null comes back when the allocation yields
// null, so the result must be tested; the text itself must not be null.
char* CopyText(const char* text) {
    size_t n = strlen(text);
    char* copy = new (kCounted) char[n + 1];
    if (copy) memcpy(copy, text, n + 1);
    return copy;
}

// Replica IDs are compared byte for byte, as opaque values with no order between them.
bool SameReplica(const DBID& a, const DBID& b) { return memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

// Enters the replica ID in the slot table without opening anything; GetAvailableDatabase or
// OpenAllDatabases does that later. A known ID answers TRUE and leaves current_slot alone, while a
// new one becomes the current slot. FALSE means a null ID or a full table.
BOOL OrvekCollection::MakeDatabaseAvailable(const DBID* replicaId) {
    if (!replicaId) return FALSE;
    for (WORD slot = 0; slot < slot_count && slot < COLLECTION_SLOTS; ++slot)
        if (SameReplica(replica_ids[slot], *replicaId)) return TRUE;
    if (slot_count + 1 > COLLECTION_MAX_DATABASES) return FALSE;
    WORD slot = slot_count;
    // The slot's handle and names are set to null before slot_count makes it visible to the loops,
    // since OpenSlot reads a non-null path as one it can build on.
    replica_ids[slot] = *replicaId;
    db_handles[slot] = NULLHANDLE;
    server_names[slot] = nullptr;
    db_paths[slot] = nullptr;
    current_slot = slot;
    ++slot_count;
    return TRUE;
}

// Finds the database's path from the names kept in the slot or, lacking these, by a search for the
// replica ID. False means that no path was found. True does not promise an open database: when
// OpenDB refuses, the handle stays null, so callers test db_handles themselves.
bool OrvekCollection::OpenSlot(WORD slot) {
    char path[MAXPATH + 1] = {0};
    if (db_paths[slot] && db_paths[slot][0]) {
        if (OSPathNetConstruct(nullptr, server_names[slot], db_paths[slot], path) != kOK) return false;
    } else if (FindFilepathFromReplica(session, &replica_ids[slot], path) != kOK) {
        return false;
    }
    /* As the request's user: a replica ID or a doc link never opens what
     * the user may not read. */
    DBHANDLE db = NULLHANDLE;
    if (OpenDB(session, "", path, &db) != kOK) return true;
    db_handles[slot] = db;
    // The server and file names found by the search are kept, so that opening the slot again after
    // CloseAllDatabases builds the path directly and needs no second search.
    if (!db_paths[slot]) {
        char server[MAXPATH + 1] = {0}, file[MAXPATH + 1] = {0};
        if (OSPathNetParse(path, nullptr, server, file) == kOK) {
            delete[] server_names[slot]; /* a name kept when its path could not be */
            server_names[slot] = CopyText(server);
            db_paths[slot] = CopyText(file);
        }
    }
    return true;
}

// Makes the slot of a replica ID current and, if asked, opens it on first use. TRUE says that the
// ID has a slot, not that its database is open: callers go on to test db_handles[current_slot]. An
// unknown or null ID sets current_slot back to 0, so the slot current before the call is lost.
BOOL OrvekCollection::GetAvailableDatabase(const DBID* replicaId, int open) {
    WORD slot = 0;
    while (replicaId && slot < slot_count && slot < COLLECTION_SLOTS &&
           !SameReplica(replica_ids[slot], *replicaId))
        ++slot;
    if (!replicaId || slot >= slot_count || slot >= COLLECTION_SLOTS) {
        current_slot = 0;
        return FALSE;
    }
    if (!db_handles[slot] && open && session) OpenSlot(slot);
    current_slot = slot;
    return TRUE;
}

// Stops at the first slot whose path cannot be found, leaving later ones unopened. A slot whose
// path is found but whose database does not open is passed over.
void OrvekCollection::OpenAllDatabases() {
    for (WORD slot = 0; slot < slot_count && slot < COLLECTION_SLOTS; ++slot)
        if (!db_handles[slot] && (!session || !OpenSlot(slot))) return;
}

// The head is unlinked before its node is freed, so the list stays whole throughout and ends
// empty. The cache owns the form notes and closes them here.
void OrvekCollection::FreeFormCache(WORD slot) {
    while (formcache_info* node = form_caches[slot]) {
        form_caches[slot] = node->next;
        delete[] node->form_name;
        if (node->note) NSFNoteClose(node->note);
        delete node;
    }
}

// Form notes are closed before the database they were opened from. Replica IDs, names and
// slot_count stay, so the slots can be opened again on demand.
void OrvekCollection::CloseAllDatabases() {
    for (WORD slot = 0; slot < slot_count && slot < COLLECTION_SLOTS; ++slot) {
        FreeFormCache(slot);
        if (db_handles[slot]) NSFDbClose(db_handles[slot]);
        db_handles[slot] = NULLHANDLE;
    }
    current_slot = 0;
}

// Gives the calling thread handles of its own, with the originals parked in saved_handles until
// CloseAllDatabasesInThread puts them back. Calls must come in pairs: a second reopening would
// overwrite the parked originals. A database that cannot be reopened has a null handle meanwhile.
void OrvekCollection::ReopenAllDatabasesInThread() {
    for (WORD slot = 0; slot < slot_count && slot < COLLECTION_SLOTS; ++slot) {
        saved_handles[slot] = db_handles[slot];
        if (!db_handles[slot]) continue;
        DBHANDLE reopened = NULLHANDLE;
        db_handles[slot] = NSFDbReopen(saved_handles[slot], &reopened) == kOK ? reopened : NULLHANDLE;
    }
    handed_over_ = true;
}

void OrvekCollection::CloseAllDatabasesInThread() {
    /* Without the reopening first there is nothing to hand back: the
     * collection's own handles stay as they are. */
    if (!handed_over_) return;
    handed_over_ = false;
    for (WORD slot = 0; slot < slot_count && slot < COLLECTION_SLOTS; ++slot) {
        // A slot that was null at the reopening but has been opened since has no saved handle: its
        // handle is closed and the slot returns to null.
        if (!saved_handles[slot] && !db_handles[slot]) continue;
        if (db_handles[slot]) NSFDbClose(db_handles[slot]);
        db_handles[slot] = saved_handles[slot];
        saved_handles[slot] = NULLHANDLE;
    }
}

namespace {

/* The node's form note opened, its colour taken; the note ID cleared when
 * the note does not open. */
void OpenFormNote(DBHANDLE db, formcache_info* node) {
    if (NSFNoteOpen(db, node->form_note_id, 0, &node->note) != kOK) {
        node->note = NULLHANDLE;
        node->form_note_id = 0;
        return;
    }
    // White goes in first, as the value that stands if the next call writes none.
    SessionCopyText(node->colour, sizeof node->colour, kWhite);
    GetBackgroundFormColor(node->note, node->colour);
}

}  // namespace

// Looks the form up in the current slot's cache and, on a miss, in the database, and appends a
// node for it. The returned note belongs to the cache, so the caller must not close it;
// FreeFormCache does.
NOTEHANDLE OrvekCollection::RenderFormHandle(const char* formName, const char* suffix, char* colour,
                                             char* background) {
    if (colour) SessionCopyText(colour, kColourSize, kWhite);
    if (current_slot >= COLLECTION_MAX_DATABASES || !db_handles[current_slot]) return NULLHANDLE;
    if (!formName) formName = "";
    if (!formName[0] && (!render_with_form || !render_with_form[0])) return NULLHANDLE;
    DBHANDLE db = db_handles[current_slot];

    formcache_info** link = &form_caches[current_slot];
    for (; *link; link = &(*link)->next) {
        formcache_info* node = *link;
        if (strcasecmp(node->form_name, formName) != 0) continue;
        // A form that was not found is cached too: its form_note_id is 0, so later calls return a
        // null note without another search.
        if (node->form_note_id && !node->note) OpenFormNote(db, node);
        if (colour) SessionCopyText(colour, kColourSize, node->colour);
        return node->note;
    }
    formcache_info* node = new (kCounted) formcache_info{};
    if (!node) return NULLHANDLE;
    // The name is copied before the node is linked, so no node with a null name reaches the
    // strcasecmp above.
    node->form_name = CopyText(formName);
    if (!node->form_name) {
        delete node;
        return NULLHANDLE;
    }
    *link = node;

    char name[2 * MAXPATH] = {0};
    bool byName = true;
    if (!render_with_form || !render_with_form[0]) {
        // With no render_with_form, form "Memo" and suffix "-HTML" look for "Memo-HTML".
        snprintf(name, sizeof name, "%s%s", formName, suffix ? suffix : "");
    } else if (strchr(render_with_form, '*')) {
        // Each '*' is replaced by the document's form name: "Print*" with form "Memo" gives
        // "PrintMemo". Both loops leave a byte for the terminator, so a long result is cut.
        size_t at = 0;
        for (const char* p = render_with_form; *p && at + 1 < sizeof name; ++p) {
            if (*p != '*') {
                name[at++] = *p;
                continue;
            }
            for (const char* f = formName; *f && at + 1 < sizeof name; ++f) name[at++] = *f;
        }
        name[at] = '\0';
    } else {
        UNID unid{};
        // A UNID names the form note itself. The note is opened just to learn its note ID, and
        // byName turns off the search by name, so a UNID that does not open has no fallback.
        if (UNIDFromUNIDString(&unid, render_with_form, 0, 0, 0)) {
            byName = false;
            ScopedNote note;
            if (NSFNoteOpenByUNID(db, &unid, 0, note.Out()) == kOK)
                NSFNoteGetInfo(note.get(), _NOTE_ID, &node->form_note_id);
        } else {
            SessionCopyText(name, sizeof name, render_with_form);
        }
    }
    if (byName) {
        NOTEID id = 0;
        // The composed name is tried first, then the document's own form: where "Memo-HTML" does
        // not exist, "Memo" serves.
        if (FormExists(session, db, name, &id) || FormExists(session, db, formName, &id))
            node->form_note_id = id;
    }
    if (node->form_note_id) {
        OpenFormNote(db, node);
        if (node->note && background &&
            (NSFItemIsPresent(node->note, "$BackgroundR5", 13) ||
             NSFItemIsPresent(node->note, "$Background", 11)))
            snprintf(background, kBackgroundSize, "%ld", (long)node->form_note_id);
    }
    if (colour) SessionCopyText(colour, kColourSize, node->colour);
    return node->note;
}
