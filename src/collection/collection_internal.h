/* Helpers shared by the collection's own files (not for other folders). */
#ifndef TOLVO_COLLECTION_COLLECTION_INTERNAL_H
#define TOLVO_COLLECTION_COLLECTION_INTERNAL_H

#include <vadav/types.h>
#include <vadav/view.h>

#include "session/selection.h"


/* A view key "ID:" followed by a hexadecimal note ID (optionally "NT"
 * first): true with the note ID; any other key false. */
bool ParseThreadKey(const char* key, DWORD* noteId);

#endif
