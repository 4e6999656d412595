/* Helpers shared by the collection's own files (not for other folders). */
#ifndef TOLVO_COLLECTION_COLLECTION_INTERNAL_H
#define TOLVO_COLLECTION_COLLECTION_INTERNAL_H

#include <vadav/types.h>
#include <vadav/view.h>

/* The position of a view's first row. */
inline COLLECTIONPOSITION FirstRowPosition() {
    COLLECTIONPOSITION position{};
    position.Tumbler[0] = 1;
    return position;
}

/* A selection text is a formula when it begins with "SELECT " (any case)
 * and holds "@" or "=". */
bool IsSelectionFormula(const char* selection);

/* The row of a thread's document: its position, UNID, note class, number of
 * descendants and indent level. 1028 when the note has no row. */
STATUS LocateThread(HCOLLECTION view, NOTEID threadNoteId, COLLECTIONPOSITION* position, UNID* unid,
                    WORD* noteClass, DWORD* descendants, WORD* indent);

/* A view key "ID:" followed by a hexadecimal note ID (optionally "NT"
 * first): true with the note ID; any other key false. */
bool ParseThreadKey(const char* key, DWORD* noteId);

#endif
