/* Collection entries: one document, or the rows of an open view read one at
 * a time while the list is walked. */
#include <stdio.h>
#include <string.h>

#include <new>

#include <vadav/memory.h>
#include <vadav/view.h>

#include "base/heap.h"
#include "base/bytes.h"
#include "base/handles.h"
#include "base/status.h"
#include "collection/collection.h"
#include "collection/collection_internal.h"

namespace {

/* Rows from `position` on, as far as the span and the limit go (0: no
 * bound), counted in note IDs only. */
DWORD CountRows(HCOLLECTION view, COLLECTIONPOSITION position, DWORD span, DWORD limit) {
    // The smaller nonzero bound wins: span 50 with limit 20 counts at most 20 rows, and so does
    // span 0 with limit 20.
    DWORD bound = span ? span : COLLECTION_NO_LIMIT;
    if (limit && limit < bound) bound = limit;
    DWORD count = 0;
    bool first = true;
    while (count < bound) {
        DWORD returned = 0;
        WORD signal = 0;
        /* Each further read begins after the row the last one ended on. */
        STATUS status = NIFReadEntries(view, &position, first ? NAVIGATE_CURRENT : NAVIGATE_NEXT,
                                       first ? 0 : 1, NAVIGATE_NEXT, bound - count, READ_MASK_NOTEID, nullptr,
                                       nullptr, nullptr, &returned, &signal);
        first = false;
        if (status) break;
        count += returned;
        // An empty read ends the count even when more is signalled, otherwise the loop could run
        // forever. A failed read above keeps the rows counted so far.
        if (!(signal & SIGNAL_MORE_TO_DO) || !returned) break;
    }
    return count < bound ? count : bound;
}

}  // namespace

// Append comes last, so an entry that lacks an argument or memory never joins the owner's list.
orvek_collection::orvek_collection(OrvekCollection* owner, const NOTELINK* noteLink, int annotate)
    : collection(owner) {
    if (!owner || !noteLink) return;
    if (annotate) {
        annotation = new (kCounted) entry_annotation{};
        if (!annotation) return;
    }
    flags = annotate ? (ENTRY_DOCUMENT | ENTRY_ANNOTATED) : ENTRY_DOCUMENT;
    link = *noteLink;
    document_count = 1;
    owner->Append(this, 1);
}

// The entry takes over the view collection once its read state holds the handle, and the
// destructor closes it.
orvek_collection::orvek_collection(OrvekCollection* owner, HCOLLECTION viewCollection, const char* key,
                                   const DWORD* threadNoteId, const NOTELINK* noteLink, const char* form,
                                   const COLLECTIONPOSITION* start, DWORD span)
    : collection(owner) {
    if (!owner || !viewCollection || !noteLink) return;
    view = new (kCounted) view_read_state{};
    if (!view) return;
    flags = ENTRY_VIEW;
    view->collection = viewCollection;
    view->thread_note_id = threadNoteId ? *threadNoteId : 0;
    if (key && key[0]) SessionCopyText(view->key, sizeof view->key, key);
    if (form && form[0]) SessionCopyText(view->form, sizeof view->form, form);
    // The owner's "no limit" value becomes 0, which CountRows and Step both take as unbounded.
    view->limit = owner->MaxToAdd == COLLECTION_NO_LIMIT ? 0 : owner->MaxToAdd;
    view->start = start ? *start : FirstRowPosition();
    view->span = span;
    view->position = view->start;

    // Category rows are counted as well, so this can exceed the number of documents a walk
    // returns.
    document_count = CountRows(viewCollection, view->start, span, view->limit);
    if (owner->session) {
        char* message = owner->session->message_buffer;
        const char* tail = view->form[0]  ? ", though not all may match form"
                           : view->key[0] ? ", though not all may match key"
                                          : "";
        // This entry is not appended yet, so its rows are added by hand: 100 present and 25 new
        // are reported as 125.
        snprintf(message, SESSION_MESSAGE_SIZE, "Collection now has %lu entries%s",
                 (unsigned long)(owner->Count + document_count), tail);
        OrvekPostMessage(message);
    }
    view->position = view->start;
    link = *noteLink;
    owner->Append(this, document_count);
}

// Leaves next alone: destroying one entry does not free those behind it.
orvek_collection::~orvek_collection() {
    delete annotation;
    annotation = nullptr;
    if (view) {
        if (view->collection) NIFCloseCollection(view->collection);
        delete view;
        view = nullptr;
    }
    flags = 0;
    document_count = 0;
}

// Returns 1 when the entry has an annotation afterwards, keeping an existing one. View entries and
// lack of memory give 0, with the flags unchanged.
int orvek_collection::Annotate() {
    if (!(flags & ENTRY_DOCUMENT)) return 0;
    if (flags & ENTRY_ANNOTATED) return 1;
    annotation = new (kCounted) entry_annotation{};
    if (!annotation) return 0;
    flags = ENTRY_DOCUMENT | ENTRY_ANNOTATED;
    return 1;
}

// A view entry is returned once per row with its link rewritten, so the caller must use the link
// before the next call. For a document followed by a view of two rows, the calls return the
// document, the view entry twice, then null. Entering another entry sets first, which restarts
// that entry's rows.
orvek_collection* orvek_collection::GetNext(int first, int everyRow) {
    orvek_collection* entry = this;
    while (entry) {
        bool moveOn = false;
        orvek_collection* found = entry->Step(first, everyRow, &moveOn);
        if (!moveOn) return found;
        entry = entry->next;
        first = 1;
    }
    return nullptr;
}

orvek_collection* orvek_collection::Step(int first, int everyRow, bool* moveOn) {
    *moveOn = true;
    if (flags & ENTRY_DOCUMENT) {
        *moveOn = !first;
        return first ? this : nullptr;
    }
    if (!(flags & ENTRY_VIEW) || !view) return nullptr;
    view_read_state* s = view;
    /* Every walk begins at the entry's first row, a key's first match or a
     * thread's document, and ends where its rows end. */
    if (first) {
        s->rows_read = 0;
        s->position = s->start;
    }
    auto exhausted = [s] {
        return (s->limit && s->rows_read >= s->limit) || (s->span && s->rows_read >= s->span);
    };
    // Needed only when continuing, as a new walk has just set rows_read to 0.
    if (!first && exhausted()) return nullptr;
    bool firstRead = first != 0;
    STATUS status = kOK;
    for (;;) {
        // Zero marks a row without a document in the test below, so the previous row's value must
        // not linger.
        link.Note.File.Innards[0] = 0;
        ScopedMemory buffer;
        DWORD returned = 0;
        // The first read takes the row at the start position itself; later ones skip 1 to get past
        // the row already returned.
        status = NIFReadEntries(s->collection, &s->position, firstRead ? NAVIGATE_CURRENT : NAVIGATE_NEXT,
                                firstRead ? 0 : 1, NAVIGATE_NEXT, 1, READ_MASK_NOTEUNID, buffer.Out(),
                                nullptr, nullptr, &returned, nullptr);
        firstRead = false;
        // moveOn is still true here, so a read error ends this entry and GetNext goes on with the
        // following one.
        if (status) return nullptr;
        if (returned && buffer) {
            LockedBlock rows(buffer.get());
            ByteReader reader(rows.get(), rows.size());
            UNID unid{};
            unid.File.Innards[0] = reader.U32();
            unid.File.Innards[1] = reader.U32();
            unid.Note.Innards[0] = reader.U32();
            unid.Note.Innards[1] = reader.U32();
            // One test after all four reads catches a short buffer before the link is changed.
            if (!reader.ok()) return nullptr;
            link.Note = unid;
            // Category rows use up the limit too: with limit 3 and rows category, document,
            // document, document, a walk without everyRow returns two documents.
            ++s->rows_read;
        } else {
            status = kNotFound;
        }
        if (everyRow || status || link.Note.File.Innards[0] != 0) break;
        /* A category row: read on, within the entry's rows. */
        if (exhausted()) {
            status = kNotFound;
            break;
        }
    }
    if (status == kNotFound) return nullptr;
    *moveOn = false;
    return this;
}
