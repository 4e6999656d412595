/* Compound text: rich text assembled into an item of a note. The stand-in
 * gathers text paragraphs (one font each, the default paragraph style) and
 * writes them as the item's CD records when the context is closed, but
 * cannot render a note through its form as the server's own renderer does:
 * CompoundTextAddRenderedNote answers ERR_NOT_SUPPORTED (3596) and adds
 * nothing. */
#ifndef VADAV_COMPOUND_H
#define VADAV_COMPOUND_H

#include <vadav/cdrecords.h>
#include <vadav/types.h>

VADAV_BEGIN

/* A context that writes into the item of the note; ERR_BAD_PARAM without a
 * note or item name, ERR_MEMORY without memory. */
STATUS CompoundTextCreate(NOTEHANDLE note, const char* itemName, DHANDLE* retContext);
/* Text added to the current paragraph; each line delimiter in it (null or
 * empty: none) starts a new paragraph. style and flags are not read; info
 * is the caller's character-set table, not read (the text is LMBCS).
 * ERR_INVALID_HANDLE for an unknown context, ERR_BAD_PARAM without text. */
STATUS CompoundTextAddTextExt(DHANDLE context, DWORD style, FONTID font, const char* text, DWORD length,
                              const char* lineDelimiter, DWORD flags, void* info);
/* A new paragraph holding the text (length 0: an empty paragraph). */
STATUS CompoundTextAddParagraphExt(DHANDLE context, DWORD style, FONTID font, const char* text, DWORD length,
                                   void* info);
/* ERR_NOT_SUPPORTED: native rendering is not reproduced by the stand-in. */
STATUS CompoundTextAddRenderedNote(DHANDLE context, NOTEHANDLE note, NOTEHANDLE form, DWORD flags);
/* Ends the context: what was added is appended to the note as one
 * composite item value (nothing added: nothing written); the outputs are
 * emptied (the stand-in writes no buffer or file). The item's status, or
 * ERR_INVALID_HANDLE; the context is gone either way. */
STATUS CompoundTextClose(DHANDLE context, DHANDLE* retBuffer, DWORD* retSize, char* retFile, WORD fileSize);
void CompoundTextDiscard(DHANDLE context);

VADAV_END

#endif
