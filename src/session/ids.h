/* Text forms of document UNIDs and database replica IDs, and the mapping
 * between Vadav character-set ids (CSIDs) and character-set names. */
#ifndef TOLVO_SESSION_IDS_H
#define TOLVO_SESSION_IDS_H

#include <stddef.h>

#include <vadav/types.h>

/* 32 hexadecimal digits and the terminator. */
#define UNID_TEXT_SIZE 33
/* 16 hexadecimal digits and the terminator. */
#define DBID_TEXT_SIZE 17

/* UNID text of a UNID in memory (the zero UNID for null), of an open note
 * (zero for handle 0) and of a note by NoteID (zero for handle 0 or a note
 * that is not found). buffer holds UNID_TEXT_SIZE bytes; the result is
 * buffer, or null when buffer is null. */
char* UNIDStringFromUNID(const UNIVERSALNOTEID* unid, char* buffer);
char* UNIDStringFromNote(NOTEHANDLE note, char* buffer);
char* UNIDStringFromNoteID(DBHANDLE db, NOTEID noteId, char* buffer);

/* Readers: 1 when a value was stored, else 0 with *out untouched. The flags
 * accept an empty text (zero id), a text beginning "*NONE*" (zero id) and,
 * for UNIDs, a JSON object with an "@unid" member. */
int UNIDFromUNIDString(UNIVERSALNOTEID* out, const char* text, int acceptEmpty, int acceptNone,
                       int acceptJSON);
int DBIDFromDBIDString(DBID* out, const char* text, int acceptEmpty, int acceptNone);

/* True when the first count characters of text are all hexadecimal digits
 * (a shorter text fails at its terminator). */
bool IsHexText(const char* text, size_t count);

/* Character sets. */
const char* CharsetFromCSID(WORD csid, const char* defaultName);
WORD CSIDFromString(const char* name, WORD defaultCSID);

#define CSID_UTF8 0x00AB
#define CSID_ISO_8859_1 0x0020

#endif
