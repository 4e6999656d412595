/* Compound text: rich text assembled into an item of a note. The stand-in
 * makes and ends contexts, but cannot render a note through its form as the
 * server's own renderer does: CompoundTextAddRenderedNote answers
 * ERR_NOT_SUPPORTED (3596) and adds nothing. */
#ifndef VADAV_COMPOUND_H
#define VADAV_COMPOUND_H

#include <vadav/types.h>

VADAV_BEGIN

/* A context that writes into the item of the note; ERR_BAD_PARAM without a
 * note or item name, ERR_MEMORY without memory. */
STATUS CompoundTextCreate(NOTEHANDLE note, const char* itemName, DHANDLE* retContext);
/* ERR_NOT_SUPPORTED: native rendering is not reproduced by the stand-in. */
STATUS CompoundTextAddRenderedNote(DHANDLE context, NOTEHANDLE note, NOTEHANDLE form, DWORD flags);
/* Ends the context (nothing was added, so nothing is written). */
STATUS CompoundTextClose(DHANDLE context, DHANDLE* retBuffer, DWORD* retSize, char* retFile, WORD fileSize);
void CompoundTextDiscard(DHANDLE context);

VADAV_END

#endif
