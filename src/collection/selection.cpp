/* Selection engines: a full-text query, a selection formula or a view (all
 * rows, the rows of a key, a response thread) turned into collection
 * entries. (Into an ID table: session/selection.h.) */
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
#include <vadav/item.h>
#include <vadav/note.h>

#include "base/heap.h"
#include "base/bytes.h"
#include "base/handles.h"
#include "base/status.h"
#include "collection/collection.h"
#include "collection/collection_internal.h"
#include "session/ids.h"
#include "session/lmbcs.h"
#include "session/props.h"
#include "session/selection.h"

namespace {

// Turns a selection into collection entries. ViewSelectionToCollection fills one
// collection_add_context and picks the engine: full text, formula or view. Each engine puts a UNID
// into the context's link or passes a note ID, and AddIDToCollection applies limits, skipping and
// the duplicate test before it makes the entry. kStopAdding is the signal by which it ends an
// engine's scan once a limit is reached. Late binding goes another way: it makes a single entry
// that takes over the open view.
constexpr DWORD kDocumentRowMask = READ_MASK_NOTEUNID | READ_MASK_NOTECLASS | READ_MASK_INDENTLEVELS;

struct HiddenName {
    const char* name;
    const char* hidden;
};
// Consulted only after the plain lookup has failed, so a view that really bears one of these names
// wins.
constexpr HiddenName kHiddenViews[] = {
    {"All Documents", "($All)"}, {"Inbox", "($InBox)"},   {"To Do", "($ToDo)"},
    {"Sent", "($Sent)"},         {"Drafts", "($Drafts)"}, {"Trash", "($Trash)"},
};

/* The view's design note, by UNID text, name or alias, or the hidden name of
 * a standard view; a design the selection may not use is refused. */
STATUS FindView(DBHANDLE db, const char* selection, NOTEID* viewId) {
    const char* name = selection ? selection : "";
    // Starts as not found, so that a text which is no UNID falls through to the lookup by name.
    STATUS status = kNotFound;
    UNID unid{};
    if (strlen(name) == 32 && IsHexText(name, 32) && UNIDFromUNIDString(&unid, name, 0, 0, 0))
        status = NSFDbGetNoteInfoByUNID(db, &unid, viewId, nullptr, nullptr, nullptr);
    if (ERR(status) == kNoMemory) return status;  // not knowing is no "not found"
    if (status) {
        status = NIFFindDesignNoteExt(db, name, NOTE_CLASS_VIEW, SELECTION_VIEW_PATTERN, viewId, 0);
        if (ERR(status) == kNoMemory) return status;
        if (status) AddInLogMessageText("Failed to find '%s' view", status, LoggedText(name).c_str());
    }
    if (status) {
        for (const HiddenName& h : kHiddenViews) {
            // Letter case is ignored: "inbox" leads to "($InBox)".
            if (strcasecmp(name, h.name) != 0) continue;
            status = NIFFindDesignNoteExt(db, h.hidden, NOTE_CLASS_VIEW, SELECTION_VIEW_PATTERN, viewId, 0);
            break;
        }
    }
    if (!status) {
        ScopedNote note;
        // The design note must also open, and its status replaces the lookup's: a view that is
        // found but cannot be opened is reported as a failure.
        status = NSFNoteOpen(db, *viewId, 0, note.Out());
        if (!status) {
            char flags[16] = {0};
            NSFItemGetText(note.get(), "$Flags", flags, sizeof flags);
            if (strchr(flags, 'G') || strchr(flags, '^')) status = kDesignRefused;
        }
    }
    if (status)
        AddInLogMessageText("Korbane Tolvo: Failed to find '%s' view", status, LoggedText(name).c_str());
    return status;
}

}  // namespace

/* ---- into a collection ---- */

STATUS AddIDToCollection(collection_add_context* context, NOTEID noteId, WORD indentLevel) {
    OrvekCollection* c = context->collection;
    // Can wrap when the collection has shrunk below its starting count: 8 - 10 gives 4294967294.
    // The first test of the next line stops the scan in that case.
    DWORD added = c->Count - context->start_count;
    if (context->start_count > c->Count || added >= c->MaxToAdd || c->Count >= c->MaxDocs) return kStopAdding;
    // Compares the whole collection, not this call's additions, and answers kOK: the scan runs on
    // to its end without adding, where MaxToAdd and MaxDocs stop it.
    if (context->include_limit && c->Count >= context->include_limit) return kOK;
    // With noteId 0 the UNID is already in the link. The note is then opened only if skipping or
    // the include limit is in use, which saves an open per document in the plain case.
    if (noteId || context->skip || context->include_limit) {
        /* The note must open: what the user cannot read is passed by. */
        ScopedNote note;
        STATUS status = noteId ? NSFNoteOpen(context->database, noteId, 0, note.Out())
                               : NSFNoteOpenByUNID(context->database, &context->link.Note, 0, note.Out());
        if (ERR(status) == kNoMemory) return status;  // unknown is not unreadable
        // Passed over before the skip count is touched, so unreadable documents do not use it up:
        // with a skip of 2, the first two readable ones are left out.
        if (status) return kOK;
        if (noteId) {
            ORIGINATORID oid{};
            NSFNoteGetInfo(note.get(), _NOTE_OID, &oid);
            context->link.Note.File = oid.File;
            context->link.Note.Note = oid.Note;
        }
        note.Close();
        ++c->EntriesProcessed;
        if (context->skip) {
            --context->skip;
            return kOK;
        }
    }
    // A duplicate is no error; the scan just goes on.
    if (context->allow_duplicates || !c->ExistsInCollection(&context->link.Note)) {
        orvek_collection* entry = new (kCounted) orvek_collection(c, &context->link, 0);
        if (!entry) return kNoMemory;
        entry->indent_level = indentLevel;
    }
    // The interval is tested first because 0, meaning no reports, would divide by zero in the next
    // test.
    if (context->report_interval && c->Count % context->report_interval == 0 && c->session) {
        snprintf(c->session->message_buffer, sizeof c->session->message_buffer,
                 "Collection now has %lu entries", (unsigned long)c->Count);
        OrvekPostMessage(c->session->message_buffer);
    }
    if (ControlBreak && ControlBreak()) {
        OrvekPostMessage("RAVIK: Interrupted by user!");
        // An error and not kStopAdding, so that an interruption is not turned into success by the
        // engines. Entries already added stay.
        return kBadArgument;
    }
    return kOK;
}

// The callback NSFSearch runs for each match. Answering kOK lets the search continue, and any
// other status ends it and comes back as the search's result. The match already carries the UNID,
// so note ID 0 is passed on.
STATUS AddIDUniqueToCollection(void* context, SEARCH_MATCH* match, void*) {
    if (!context || !match || !(match->SERetFlags & SE_FMATCH)) return kOK;
    collection_add_context* add = static_cast<collection_add_context*>(context);
    add->link.Note.File = match->OriginatorID.File;
    add->link.Note.Note = match->OriginatorID.Note;
    return AddIDToCollection(add, 0, 0);
}

namespace {

STATUS FullTextToCollection(collection_add_context* context, const char* query) {
    ScopedSearch search;
    STATUS status = FTOpenSearch(search.Out());
    if (status) return status;
    // FTSearch wants the address of a handle, so it gets a copy while search keeps the one to be
    // closed.
    DHANDLE searchHandle = search.get();
    ScopedIdTable results;
    DWORD found = 0;
    status = FTSearch(context->database, &searchHandle, NULLHANDLE, query, FT_SEARCH_RET_IDTABLE, 0,
                      NULLHANDLE, &found, nullptr, results.Out());
    if (!status && results) {
        NOTEID id = 0;
        // An ID table is walked in note ID order, so the entries do not come in order of
        // relevance. A status other than 0 ends the walk.
        for (BOOL more = IDScan(results.get(), TRUE, &id); more && !status;
             more = IDScan(results.get(), FALSE, &id))
            status = AddIDToCollection(context, id, 0);
    }
    // A reached limit is a normal end for the caller.
    return status == kStopAdding ? kOK : status;
}

STATUS FormulaToCollection(LSXLsiSession* session, collection_add_context* context, const char* selection) {
    ScopedMemory formula;
    STATUS status = CompileSelection(session, selection, &formula);
    if (status) return status;
    // Without a starting time the search covers all documents, not only those changed since some
    // moment.
    status = NSFSearch(context->database, formula.get(), nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
                       AddIDUniqueToCollection, context, nullptr);
    formula.Close();
    if (status == kStopAdding) return kOK;
    if (status) PostFormulaFailure(session, status, selection);
    return status;
}

/* Rows of document entries read from `position` on (the first read starts
 * there, each further one after the row the last ended on), at most
 * rowCount, each document handed to AddIDToCollection. */
STATUS RowsToCollection(collection_add_context* context, HCOLLECTION view, COLLECTIONPOSITION position,
                        bool skipFirst, DWORD rowCount) {
    // When the row at position has been dealt with already, even the first read must step past it.
    bool firstRead = !skipFirst;
    DWORD remaining = rowCount;
    WORD signal = SIGNAL_MORE_TO_DO;
    while (remaining && (signal & SIGNAL_MORE_TO_DO)) {
        ScopedMemory buffer;
        DWORD returned = 0;
        signal = 0;
        // The position is left on the last row returned. Later reads therefore move on by one row
        // first; without that, each batch would begin by repeating the last row of the one before.
        STATUS status = NIFReadEntries(view, &position, firstRead ? NAVIGATE_CURRENT : NAVIGATE_NEXT,
                                       firstRead ? 0 : 1, NAVIGATE_NEXT, remaining, kDocumentRowMask,
                                       buffer.Out(), nullptr, nullptr, &returned, &signal);
        firstRead = false;
        if (status) return status;
        // An empty answer ends the loop even if the signal promised more; otherwise it could go on
        // without progress.
        if (!returned || !buffer) break;
        LockedBlock rows(buffer.get());
        ByteReader reader(rows.get(), rows.size());
        for (DWORD i = 0; i < returned; ++i) {
            // The fields lie in the buffer as kDocumentRowMask asks for them: UNID, class, indent
            // levels. A change of the mask has to be matched here.
            UNID unid = ReadEntryUnid(reader);
            WORD noteClass = reader.U16();
            WORD indent = reader.U16();
            if (!reader.ok()) return kRecordDamaged;
            context->link.Note = unid;
            // Categories and other rows are passed over only after all their fields were read, so
            // the reader stands at the next row.
            if (!(noteClass & NOTE_CLASS_DOCUMENT)) continue;
            status = AddIDToCollection(context, 0, indent);
            if (status) return status;
        }
        // Passed-over rows count too, as rowCount is in rows: of 300, a first batch of 120 leaves
        // 180. The comparison keeps the subtraction from wrapping.
        remaining = returned < remaining ? remaining - returned : 0;
    }
    return kOK;
}

// Finds the starting row and the number of rows first, then either makes one late-bound entry or
// reads the rows. The three cases are a thread, a key and the whole view; the thread marker
// without a note ID is looked up as an ordinary key.
STATUS ViewToCollection(collection_add_context* context, const char* selection, const char* key,
                        const DWORD* threadNoteId, const char* properties) {
    OrvekCollection* collection = context->collection;
    NOTEID viewId = 0;
    STATUS status = FindView(context->database, selection, &viewId);
    if (status) return status;
    ScopedCollection view;
    status = NIFOpenCollection(context->database, context->database, viewId, 0, NULLHANDLE, view.Out(),
                               nullptr, nullptr, nullptr, nullptr);
    if (status) return status;

    bool thread = key && strcasecmp(key, "<Thread>") == 0 && threadNoteId;
    bool keyed = !thread && key && key[0];
    COLLECTIONPOSITION start = FirstRowPosition();
    DWORD span = 0;
    UNID threadUnid{};
    WORD threadClass = 0, threadIndent = 0;
    if (thread) {
        DWORD descendants = 0;
        status = LocateThread(view.get(), *threadNoteId, &start, &threadUnid, &threadClass, &descendants,
                              &threadIndent);
        // The thread's own row plus its descendants.
        span = descendants + 1;
    } else if (keyed) {
        status = NIFFindByName(view.get(), key, FIND_CASE_INSENSITIVE, &start, &span);
    }
    /* A key or thread without a row selects nothing. */
    if (ERR(status) == kNotFound) return kOK;
    if (status) return status;

    char scratch[PROPERTY_SCRATCH_SIZE];
    if (ExtractPropertyBOOL(properties, "LateBinding=", scratch, FALSE)) {
        collection->EntriesProcessed = 0;
        // NIFReadEntries moves the position it is given; the entry must receive start unmoved.
        COLLECTIONPOSITION first = start;
        ScopedMemory buffer;
        DWORD returned = 0;
        status = NIFReadEntries(view.get(), &first, NAVIGATE_CURRENT, 0, NAVIGATE_NEXT, 1, READ_MASK_NOTEUNID,
                                buffer.Out(), nullptr, nullptr, &returned, nullptr);
        if (status) return status;
        if (!returned || !buffer) return kNotFound;
        LockedBlock row(buffer.get());
        ByteReader reader(row.get(), row.size());
        context->link.Note = ReadEntryUnid(reader);
        if (!reader.ok()) return kRecordDamaged;
        char form[64] = {0};
        // One less than the buffer leaves room for the terminator.
        ExtractProperty_s(properties, "RestrictToForm=", form, sizeof form - 1);
        // The entry gets the view, key, start and span, and no further row is read here; the first
        // row's UNID gives it a document to stand on.
        orvek_collection* entry = new (kCounted) orvek_collection(
            collection, view.get(), key, thread ? threadNoteId : nullptr, &context->link, form, &start, span);
        if (!entry) return kNoMemory;
        if (!entry->flags) {
            delete entry;
            return kNoMemory;
        }
        // From here on the view belongs to the entry. Without the release it would be closed at
        // the end of this scope while the entry still uses it.
        view.Release(); /* the entry closes it */
        return kOK;
    }

    // Without a key the number of rows is not known, so the loop is bounded by the end of the view
    // or the collection's limits.
    if (!thread)
        return RowsToCollection(context, view.get(), start, false, keyed ? span : COLLECTION_NO_LIMIT);
    /* The thread's own document, then the rows below it: they follow it in
     * the view, as many as it has descendants. */
    if (threadClass & NOTE_CLASS_DOCUMENT) {
        context->link.Note = threadUnid;
        status = AddIDToCollection(context, 0, threadIndent);
        if (status) return status;
    }
    // With 4 descendants span is 5, and 4 rows are read after the thread's own.
    return RowsToCollection(context, view.get(), start, true, span - 1);
}

}  // namespace

// A full-text query comes first, then a formula, and whatever is left is taken as a view. An empty
// selection is never run as a query, even with fullText set.
STATUS ViewSelectionToCollection(LSXLsiSession* session, OrvekCollection* collection, DBHANDLE database,
                                 const char* selection, const char* key, const DWORD* threadNoteId,
                                 int fullText, const char* properties) {
    if (!collection || !database) return kBadArgument;
    // Zeroed, so allow_duplicates stays off: selections made through here add a document once.
    collection_add_context context{};
    context.collection = collection;
    context.database = database;
    // The database part of the link is set once for the whole run; the engines replace only the
    // note part.
    NSFDbIDGet(database, &context.link.File);
    context.start_count = collection->Count;
    char scratch[PROPERTY_SCRATCH_SIZE];
    context.include_limit = ExtractPropertyDWORD(properties, "MaxToInclude=", scratch, 0, 99999, 0);
    // A copy that is counted down, so SkipInitial itself keeps its value.
    context.skip = collection->SkipInitial;
    context.report_interval =
        ExtractPropertyDWORD(properties, "ReportInterval=", scratch, 0, COLLECTION_NO_LIMIT, 0);
    collection->EntriesProcessed = 0;

    if (fullText && selection && selection[0]) return FullTextToCollection(&context, selection);
    if (IsSelectionFormula(selection)) return FormulaToCollection(session, &context, selection);
    return ViewToCollection(&context, selection, key, threadNoteId, properties);
}

