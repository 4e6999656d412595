/* Notes of a view or selection formula into an ID table. */
#include "session/selection.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <string>

#include <vadav/database.h>
#include <vadav/design.h>
#include <vadav/env.h>
#include <vadav/formula.h>
#include <vadav/idtable.h>
#include <vadav/search.h>

#include "base/heap.h"
#include "base/status.h"
#include "session/session.h"

namespace {

// Turns a view name or a SELECT formula into an ID table of note IDs. ViewSelection picks the
// source: a keyed call reuses the view collection open in the session, a formula goes through
// CompileSelection and NSFSearch with AddIDUnique as callback, and other text is opened as a view
// and cached. View rows are then read in batches from the position that a key lookup or
// LocateThread gives. With keepOrder the IDs also go into the session's sorted_IdList. The table
// stays in a local holder until success, so a failure hands the caller no table.
constexpr WORD kStatusTextSize = 200;
// The fields arrive in each row in this order, and LocateThread must read them back the same way:
// 16 bytes of UNID, then a WORD, a DWORD and a WORD.
constexpr DWORD kThreadRowMask =
    READ_MASK_NOTEUNID | READ_MASK_NOTECLASS | READ_MASK_INDEXDESCENDANTS | READ_MASK_INDENTLEVELS;

// Text longer than message_buffer is cut. Arguments must not point into message_buffer, since it
// is written while they are read.
__attribute__((format(printf, 2, 3))) void Post(LSXLsiSession* session, const char* format, ...) {
    if (!session) return;
    va_list args;
    va_start(args, format);
    vsnprintf(session->message_buffer, sizeof session->message_buffer, format, args);
    va_end(args);
    OrvekPostMessage(session->message_buffer);
}

}  // namespace

void PostFormulaFailure(LSXLsiSession* session, STATUS status, const char* selection) {
    if (!session) return;
    // Zeroed so that the message still has a terminated string if no status text is loaded.
    char text[kStatusTextSize + 1] = {0};
    OSLoadString(NULLHANDLE, status, text, sizeof text);
    snprintf(session->message_buffer, sizeof session->message_buffer, "%s: %s with formula '%s'",
             session->product_name, text, selection);
    OrvekPostMessage(session->message_buffer);
}

// The four reads follow the byte order of the row, File before Note, so they cannot be swapped.
// Damage is not checked here; the caller asks reader.ok() after its last read.
UNID ReadEntryUnid(ByteReader& reader) {
    UNID unid{};
    unid.File.Innards[0] = reader.U32();
    unid.File.Innards[1] = reader.U32();
    unid.Note.Innards[0] = reader.U32();
    unid.Note.Innards[1] = reader.U32();
    return unid;
}

STATUS CompileSelection(LSXLsiSession* session, const char* selection, ScopedMemory* formula) {
    if (strncasecmp(selection, "SELECT @All", 11) == 0) return kOK;
    // The text SELECT Form = "A" is compiled as SELECT Form = "A"; "".
    std::string text = std::string(selection) + "; \"\"";
    STATUS status = kValueTooBig;
    // The compiler takes the length as a WORD, so a longer text would lose its upper bits in the
    // cast. The four added characters count too, which leaves 65531 for the selection itself.
    if (text.size() <= 0xFFFF) {
        WORD length = 0;
        STATUS error = 0;
        status = NSFFormulaCompile(nullptr, 0, text.data(), (WORD)text.size(), formula->Out(), &length,
                                   &error, nullptr, nullptr, nullptr, nullptr);
    }
    if (status)
        Post(session, "%s: Selection formula '%s' does not compile", session ? session->product_name : "",
             selection);
    return status;
}

// Both tests are needed because a view's name may itself begin with "Select ": "Select Customers"
// has neither sign and is looked up as a view. Null is no formula.
bool IsSelectionFormula(const char* selection) {
    return selection && strncasecmp(selection, "SELECT ", 7) == 0 &&
           (strchr(selection, '@') || strchr(selection, '='));
}

// Works in two passes: the first reads bare note IDs and counts the rows before the thread's
// document, the second skips that many rows from the top and reads one full row. The position is
// left on that row, where ViewSelection starts reading.
STATUS LocateThread(HCOLLECTION view, NOTEID threadNoteId, COLLECTIONPOSITION* position, UNID* unid,
                    WORD* noteClass, DWORD* descendants, WORD* indent) {
    /* The thread's row: its index among all rows, then the row itself. */
    COLLECTIONPOSITION scan = FirstRowPosition();
    // Zero-based count of rows passed. A document in the third row gives 2, and two steps from row
    // one reach it.
    DWORD index = 0;
    bool found = false, firstRead = true;
    WORD signal = SIGNAL_MORE_TO_DO;
    while (!found && (signal & SIGNAL_MORE_TO_DO)) {
        // Declared before the lock on it, so that it is destroyed after the lock at the end of
        // each pass.
        ScopedMemory buffer;
        DWORD returned = 0;
        signal = 0;
        // The first call starts on the current row with no skip, so row one is included. Later
        // calls step one row on, past the last one already returned.
        STATUS status = NIFReadEntries(view, &scan, firstRead ? NAVIGATE_CURRENT : NAVIGATE_NEXT,
                                       firstRead ? 0 : 1, NAVIGATE_NEXT, COLLECTION_NO_LIMIT,
                                       READ_MASK_NOTEID, buffer.Out(), nullptr, nullptr, &returned, &signal);
        firstRead = false;
        if (status) return status;
        // An empty batch ends the search even if the signal promises more, or the loop might not
        // end.
        if (!returned || !buffer) break;
        LockedBlock rows(buffer.get());
        ByteReader reader(rows.get(), rows.size());
        for (DWORD i = 0; i < returned && !found; ++i) {
            NOTEID id = reader.U32();
            if (!reader.ok()) return kRecordDamaged;
            // Category rows cannot match, but they still raise the index, because the second pass
            // steps over them as well.
            if (!(id & NOTEID_CATEGORY) && id == threadNoteId)
                found = true;
            else
                ++index;
        }
    }
    if (!found) return kNotFound;
    *position = FirstRowPosition();
    ScopedMemory buffer;
    DWORD returned = 0;
    STATUS status = NIFReadEntries(view, position, NAVIGATE_NEXT, index, NAVIGATE_NEXT, 1, kThreadRowMask,
                                   buffer.Out(), nullptr, nullptr, &returned, nullptr);
    if (status) return status;
    if (!returned || !buffer) return kNotFound;
    LockedBlock row(buffer.get());
    ByteReader reader(row.get(), row.size());
    *unid = ReadEntryUnid(reader);
    *noteClass = reader.U16();
    *descendants = reader.U32();
    *indent = reader.U16();
    // The outputs are filled before this check, so they mean something only when kOK comes back.
    return reader.ok() ? kOK : kRecordDamaged;
}

/* ---- into an ID table ---- */

STATUS AddIDUnique(void* idTable, SEARCH_MATCH* match, void*) {
    // A note that does not match returns kOK, since any other status would end the search.
    if (!idTable || !match || !(match->SERetFlags & SE_FMATCH)) return kOK;
    return IDInsert(*static_cast<DHANDLE*>(idTable), match->ID.NoteID, nullptr);
}

namespace {

/* A new ordered list in the session, the previous one released. */
bool NewSortedIdList(LSXLsiSession* session) {
    // The release also zeroes the count, so filling starts at index 0. Callers must have checked
    // that session->internal exists.
    session->ReleaseSortedIdList();
    session->internal->sorted_IdList = new (kCounted) NOTEID[SORTED_IDLIST_MAX];
    return session->internal->sorted_IdList != nullptr;
}

STATUS FormulaToTable(LSXLsiSession* session, DBHANDLE db, const char* selection, ScopedIdTable* table,
                      int keepOrder) {
    ScopedMemory formula;
    STATUS status = CompileSelection(session, selection, &formula);
    if (status) return status;
    // The callback gets the address of this copy, while the table holder keeps ownership.
    DHANDLE handle = table->get();
    status =
        NSFSearch(db, formula.get(), nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, AddIDUnique, &handle, nullptr);
    // This status counts as a normal end of the search, and the IDs gathered so far are kept.
    if (status == kStopAdding) status = kOK;
    if (status) {
        PostFormulaFailure(session, status, selection);
        return status;
    }
    if (keepOrder) {
        if (!NewSortedIdList(session)) return kNoMemory;
        _internal_SESS* in = session->internal;
        NOTEID id = 0;
        // The list takes the order of the table scan, not the order in which the search met the
        // notes. The table may hold more IDs than the list has room for.
        for (BOOL more = IDScan(handle, TRUE, &id); more && in->sorted_IdList_count < SORTED_IDLIST_MAX;
             more = IDScan(handle, FALSE, &id))
            in->sorted_IdList[in->sorted_IdList_count++] = id;
    }
    return kOK;
}

}  // namespace

STATUS ViewSelection(LSXLsiSession* session, DBHANDLE database, const char* selection, const char* key,
                     DWORD* threadNoteId, DHANDLE* idTable, int keepOrder) {
    if (!idTable) return kBadArgument;
    *idTable = NULLHANDLE;
    if (!session || !session->internal || !database) return kBadArgument;
    _internal_SESS* in = session->internal;
    ScopedIdTable table;
    // Made before the source is known, so that a selection without hits still returns a table, an
    // empty one.
    STATUS status = IDCreateTable(4, table.Out());
    if (status) return status;

    bool haveKey = key && key[0];
    // With a key and an open collection, the selection text is not looked at. A caller that wants
    // another view must first call CloseViewCollection.
    if (!(haveKey && in->view_collection)) {
        if (IsSelectionFormula(selection)) {
            status = FormulaToTable(session, database, selection, &table, keepOrder);
            if (!status) *idTable = table.Release();
            return status;
        }
        NOTEID viewId = 0;
        const char* name = selection ? selection : "";
        status = NIFFindDesignNoteExt(database, name, NOTE_CLASS_VIEW, SELECTION_VIEW_PATTERN, &viewId, 0);
        if (status) {
            Post(session, "%s: View '%s' not found", session->product_name, name);
            return status;
        }
        // Held locally until the open succeeds, so a failure leaves the previously cached view in
        // place.
        ScopedCollection opened;
        status = NIFOpenCollection(database, database, viewId, 0, NULLHANDLE, opened.Out(), nullptr, nullptr,
                                   nullptr, nullptr);
        if (status) return status;
        /* Kept for the next keyed selection; one cached view at a time. */
        session->CloseViewCollection();
        in->view_collection = opened.Release();
    }
    HCOLLECTION view = in->view_collection;

    COLLECTIONPOSITION position = FirstRowPosition();
    DWORD rowCount = COLLECTION_NO_LIMIT;
    if (haveKey && strcasecmp(key, "<Thread>") == 0 && threadNoteId) {
        UNID unid{};
        WORD noteClass = 0, indent = 0;
        DWORD descendants = 0;
        status = LocateThread(view, *threadNoteId, &position, &unid, &noteClass, &descendants, &indent);
        // The document's own row comes on top of its descendants: 4 replies make 5 rows.
        rowCount = descendants + 1;
    } else if (haveKey) {
        status = NIFFindByName(view, key, FIND_CASE_INSENSITIVE, &position, &rowCount);
    }
    // A key or thread without rows is no error: the caller gets an empty table and kOK.
    if (ERR(status) == kNotFound) {
        *idTable = table.Release();
        return kOK;
    }
    if (status) return status;

    bool firstRead = true, firstBuffer = true;
    DWORD remaining = rowCount;
    WORD signal = SIGNAL_MORE_TO_DO;
    auto full = [&] { return keepOrder && in->sorted_IdList_count >= SORTED_IDLIST_MAX; };
    while (remaining && (signal & SIGNAL_MORE_TO_DO) && !full()) {
        ScopedMemory buffer;
        DWORD returned = 0;
        signal = 0;
        status = NIFReadEntries(view, &position, firstRead ? NAVIGATE_CURRENT : NAVIGATE_NEXT,
                                firstRead ? 0 : 1, NAVIGATE_NEXT, remaining, READ_MASK_NOTEID, buffer.Out(),
                                nullptr, nullptr, &returned, &signal);
        firstRead = false;
        if (status) return status;
        if (!returned || !buffer) break;
        // Done for the first batch alone, since later batches append to the same list.
        if (firstBuffer) {
            if (keepOrder && !NewSortedIdList(session)) return kNoMemory;
            in->sorted_IdList_count = 0;
            firstBuffer = false;
        }
        LockedBlock rows(buffer.get());
        ByteReader reader(rows.get(), rows.size());
        // Reaching the list's limit ends the whole reading, so the table stops growing too,
        // whereas FormulaToTable cuts just the list.
        for (DWORD i = 0; i < returned && !full(); ++i) {
            NOTEID id = reader.U32();
            if (!reader.ok()) status = kRecordDamaged;
            // Category rows carry no note to insert, yet they are part of the returned count taken
            // off remaining.
            if (!status && (id & NOTEID_CATEGORY)) continue;
            if (!status) status = IDInsert(table.get(), id, nullptr);
            if (status) {
                // Drops the half-filled list, so that it cannot pass for a complete selection.
                if (keepOrder) session->ReleaseSortedIdList();
                return status;
            }
            if (keepOrder) in->sorted_IdList[in->sorted_IdList_count++] = id;
        }
        // Guards the unsigned subtraction: 5 remaining less 3 returned leaves 2, and a batch as
        // large as the rest gives 0 instead of wrapping.
        remaining = returned < remaining ? remaining - returned : 0;
    }
    *idTable = table.Release();
    return kOK;
}
