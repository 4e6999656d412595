/* Notes of the stand-in: opened whole into memory, changed there, and written
 * in one transaction by NSFNoteUpdate; deletion stubs; note information. */
#ifndef VADAV_NOTE_H
#define VADAV_NOTE_H

#include <vadav/types.h>

VADAV_BEGIN

/* NSFNoteGetInfo / NSFNoteSetInfo */
#define _NOTE_DB 0
#define _NOTE_ID 1
#define _NOTE_OID 2
#define _NOTE_CLASS 3
#define _NOTE_MODIFIED 4
#define _NOTE_PRIVILEGES 5
#define _NOTE_FLAGS 7
#define _NOTE_ACCESSED 8
#define _NOTE_ADDED_TO_FILE 13
/* DHANDLE: the ID table of the note's responses (notes whose "$REF" names
 * it), kept with the note when it was opened with OPEN_RESPONSE_ID_TABLE;
 * 0 otherwise. The note owns it. */
#define _NOTE_RESPONSES 16

/* Open flags (accepted; the store holds values in canonical form, MIME raw). */
#define OPEN_SUMMARY 0x0001
#define OPEN_EXPAND 0x0004
#define OPEN_NOOBJECTS 0x0008
#define OPEN_SHARE 0x0020
#define OPEN_CANONICAL 0x0040
#define OPEN_MARK_READ 0x0100
#define OPEN_ABSTRACT 0x0200
#define OPEN_RESPONSE_ID_TABLE 0x1000
#define OPEN_RAW_RFC822_TEXT 0x01000000
#define OPEN_RAW_MIME_PART 0x02000000
#define OPEN_RAW_MIME (OPEN_RAW_RFC822_TEXT | OPEN_RAW_MIME_PART)

/* Update flags. */
#define UPDATE_FORCE 0x0001
#define UPDATE_NAME_KEY_WARNING 0x0002
#define UPDATE_NOCOMMIT 0x0004
#define UPDATE_NOREVISION 0x0100
#define UPDATE_NOSTUB 0x0200

typedef struct {
    BYTE Data[32];
} ENCRYPTION_KEY;

STATUS NSFNoteCreate(DBHANDLE db, NOTEHANDLE* retNote);
STATUS NSFNoteOpen(DBHANDLE db, NOTEID noteID, WORD flags, NOTEHANDLE* retNote);
STATUS NSFNoteOpenExt(DBHANDLE db, NOTEID noteID, DWORD flags, NOTEHANDLE* retNote);
STATUS NSFNoteOpenByUNID(DBHANDLE db, const UNID* unid, WORD flags, NOTEHANDLE* retNote);
STATUS NSFNoteClose(NOTEHANDLE note);
/* Writes the note in one transaction: a new note gets its NoteID and UNID;
 * the sequence number grows, times are set. A failure leaves the stored
 * note as it was. ERR_NOACCESS when the handle's identity may not write it. */
STATUS NSFNoteUpdate(NOTEHANDLE note, WORD flags);
/* Leaves a deletion stub; frees the note's objects. ERR_NOACCESS (582) without
 * the right to delete. */
STATUS NSFNoteDelete(DBHANDLE db, NOTEID noteID, WORD flags);
void NSFNoteGetInfo(NOTEHANDLE note, WORD what, void* retValue);
void NSFNoteSetInfo(NOTEHANDLE note, WORD what, const void* value);
/* An in-memory copy, not yet stored (NoteID 0 after NSFNoteSetInfo of a new OID). */
STATUS NSFNoteCopy(NOTEHANDLE note, NOTEHANDLE* retCopy);

/* Notes are never signed or sealed by this stand-in. */
STATUS NSFNoteSign(NOTEHANDLE note);
STATUS NSFNoteUnsign(NOTEHANDLE note);
BOOL NSFNoteIsSignedOrSealed(NOTEHANDLE note, BOOL* retSigned, BOOL* retSealed);
STATUS NSFNoteDecrypt(NOTEHANDLE note, WORD flags, ENCRYPTION_KEY* retKey);

/* VidedaScript is never compiled by this stand-in: for an open note of an open
 * database the call succeeds and changes nothing; ERR_INVALID_HANDLE for a bad
 * handle. */
STATUS NSFNoteLSCompile(DBHANDLE db, NOTEHANDLE note, DWORD flags);
/* Test hook: NSFNoteLSCompile answers this status from now on (after its
 * handle checks); NOERROR turns it off. */
void VadavFailLSCompile(STATUS status);

/* Deletes the profile document ("$Name" "$profile_" + 3-digit length + name
 * + "_" + user, lower case) of that name and user (user may be null). */
STATUS NSFProfileDelete(DBHANDLE db, const char* profileName, WORD profileNameLength, const char* userName,
                        WORD userNameLength);

VADAV_END

#endif
