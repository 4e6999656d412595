/* Attachments: "$FILE" items (TYPE_OBJECT: FILEOBJECT in canonical form and
 * the file name) whose RRV names a stored object of the database. */
#ifndef VADAV_ATTACH_H
#define VADAV_ATTACH_H

#include <vadav/cdrecords.h>
#include <vadav/note.h>

VADAV_BEGIN

#define EFLAGS_INDOC 0x0001

typedef STATUS (*NOTEEXTRACTCALLBACK)(const BYTE* bytes, DWORD length, void* context);

/* Attaches a file from disk (an absolute or working-directory path: a file
 * the caller wrote) under the stored name (null: the file's own name). The
 * store keeps bytes uncompressed, whatever the encoding asks. */
STATUS NSFNoteAttachFile(NOTEHANDLE note, const char* itemName, WORD itemNameLength, const char* pathName,
                         const char* originalPathName, WORD encoding);
/* Writes the object of a $FILE item to a file. */
STATUS NSFNoteExtractFile(NOTEHANDLE note, BLOCKID item, const char* fileName, ENCRYPTION_KEY* key);
STATUS NSFNoteExtractFileExt(NOTEHANDLE note, BLOCKID item, const char* fileName, ENCRYPTION_KEY* key,
                             DWORD flags);
/* Hands the object's bytes to the callback in portions; a non-zero result stops
 * and is returned. */
STATUS NSFNoteExtractWithCallback(NOTEHANDLE note, BLOCKID item, ENCRYPTION_KEY* key, WORD flags,
                                  NOTEEXTRACTCALLBACK callback, void* context);
/* Removes the $FILE item; its object is freed when the note is updated and
 * no stored note refers to it any more. */
STATUS NSFNoteDetachFile(NOTEHANDLE note, BLOCKID item);

/* OLE objects: each is stored as a "$FILE" attachment of the object's name
 * and described by "$OLEOBJINFO" items (a CDOLEOBJ_INFO record naming the
 * object). Removes the object's attachment and, with removeInfo, its
 * information items (the name compared exactly); ERR_ITEM_NOT_FOUND when the
 * note holds no object of the name. The reserved words are 0. */
STATUS NSFNoteDeleteOLE2Object(NOTEHANDLE note, const char* objectName, BOOL removeInfo, DWORD reserved1,
                               DWORD reserved2);
/* Writes the stored object of the name (compared ignoring case) to a file;
 * ERR_ITEM_NOT_FOUND when the note holds none. overwrite and flags are not
 * read: the file is replaced. */
STATUS NSFNoteExtractOLE2Object(NOTEHANDLE note, const char* objectName, const char* pathName,
                                ENCRYPTION_KEY* key, BOOL overwrite, DWORD flags);
/* Attaches the file as the object of the name and, with createInfo, adds a
 * "$OLEOBJINFO" item (a CDOLEOBJ_INFO record in canonical form, then the
 * object's name, the description and the field name): the class, display
 * format and the flags 0x1 (scripted) and 0x4 (control). */
STATUS NSFNoteAttachOLE2Object(NOTEHANDLE note, const char* pathName, const char* objectName, BOOL createInfo,
                               const char* description, const char* fieldName, const GUID* objectClass,
                               WORD displayFormat, BOOL scripted, BOOL control, DWORD reserved);

VADAV_END

#endif
