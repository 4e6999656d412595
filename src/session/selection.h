/* Notes selected in a database into an ID table: a view's rows (all, the
 * rows of a key, a response thread) or the documents a selection formula
 * finds; the view kept open in the session for the next keyed selection and
 * the ordered list kept there too. With the helpers the collection's own
 * selections share. */
#ifndef TOLVO_SESSION_SELECTION_H
#define TOLVO_SESSION_SELECTION_H

#include <vadav/search.h>
#include <vadav/types.h>
#include <vadav/view.h>

#include "base/bytes.h"
#include "base/handles.h"

class LSXLsiSession;

/* The design flags a selection's view is found by. */
#define SELECTION_VIEW_PATTERN "-G40n^"
/* No limit: of a view's rows read, and of a collection's MaxToAdd and MaxDocs. */
#define COLLECTION_NO_LIMIT 4294967295UL
/* Most note IDs of the session's ordered list. */
#define SORTED_IDLIST_MAX 16350

/* The position of a view's first row. */
inline COLLECTIONPOSITION FirstRowPosition() {
    COLLECTIONPOSITION position{};
    position.Tumbler[0] = 1;
    return position;
}

/* A selection text is a formula when it begins with "SELECT " (any case)
 * and holds "@" or "=". */
bool IsSelectionFormula(const char* selection);
/* Compiles a selection formula as its text followed by `; ""`, or gives no
 * formula for "SELECT @All"; a formula that does not compile is posted. */
STATUS CompileSelection(LSXLsiSession* session, const char* selection, ScopedMemory* formula);
/* Posts "<title>: <status text> with formula '<selection>'". */
void PostFormulaFailure(LSXLsiSession* session, STATUS status, const char* selection);
/* A UNID as a view entry's summary holds it. */
UNID ReadEntryUnid(ByteReader& reader);

/* The row of a thread's document: its position, UNID, note class, number of
 * descendants and indent level. 1028 when the note has no row. */
STATUS LocateThread(HCOLLECTION view, NOTEID threadNoteId, COLLECTIONPOSITION* position, UNID* unid,
                    WORD* noteClass, DWORD* descendants, WORD* indent);

/* The notes of a view or formula into a new ID table the caller owns; with
 * keepOrder also into the session's ordered list (at most 16350 IDs). */
STATUS ViewSelection(LSXLsiSession* session, DBHANDLE database, const char* selection, const char* key,
                     DWORD* threadNoteId, DHANDLE* idTable, int keepOrder);
/* NSFSearch's action adding each match to the ID table. */
STATUS AddIDUnique(void* idTable, SEARCH_MATCH* match, void* summary);

#endif
