/* Databases of the stand-in: one SQLite file per database under the data
 * directory; opening as the server or as a user, database information,
 * replica ids, special notes, objects and the access control list. */
#ifndef VADAV_DATABASE_H
#define VADAV_DATABASE_H

#include <vadav/types.h>

#include <stdio.h>

VADAV_BEGIN

#define NSF_INFO_SIZE 128
#define INFOPARSE_TITLE 0
#define INFOPARSE_CATEGORIES 1
#define INFOPARSE_CLASS 2
#define INFOPARSE_DESIGN_CLASS 3

/* NSFDbModeGet */
#define DB_LOADED 1
#define DB_DIRECTORY 2

/* NSFDbGetSpecialNoteID: SPECIAL_ID_NOTE plus a note class, e.g. 0x8004 the
 * default form, 0x8010 the icon note. */
#define SPECIAL_ID_NOTE 0x8000

typedef struct {
    TIMEDATE ID; /* the replica id */
    WORD Flags;
    WORD CutoffInterval;
    TIMEDATE Cutoff;
} DBREPLICAINFO;

/* Access levels and rights of the access control list. */
#define ACL_LEVEL_NOACCESS 0
#define ACL_LEVEL_DEPOSITOR 1
#define ACL_LEVEL_READER 2
#define ACL_LEVEL_AUTHOR 3
#define ACL_LEVEL_EDITOR 4
#define ACL_LEVEL_DESIGNER 5
#define ACL_LEVEL_MANAGER 6
#define ACL_FLAG_CREATE_DOCUMENTS 0x0001 /* authors: may create (editors and up always may) */
#define ACL_FLAG_DELETE_DOCUMENTS 0x0002 /* may delete documents they may change */
#define ACL_DEFAULT_ENTRY "-Default-"
#define ACL_ANONYMOUS_ENTRY "Anonymous"

/* Paths are relative to the data directory ('/' or '\'); absolute paths and
 * ".." are refused (ERR_BAD_PATH). "" or the data directory's own path opens
 * the directory (for NSFDbLocateByReplicaID). Opened as the server: full access. */
STATUS NSFDbOpen(const char* path, DBHANDLE* retHandle);
/* Opened as the user of a names list (NSFBuildNamesList): the access control
 * list applies; ERR_NOACCESS when the user has No Access. Times may be null. */
STATUS NSFDbOpenExtended(const char* path, WORD options, DHANDLE namesList, TIMEDATE* modifiedTime,
                         DBHANDLE* retHandle, TIMEDATE* retDataModified, TIMEDATE* retNonDataModified);
/* A second handle with the same identity. */
STATUS NSFDbReopen(DBHANDLE handle, DBHANDLE* retHandle);
STATUS NSFDbClose(DBHANDLE handle);
/* One transaction over several writes of a handle: from Begin, the note
 * updates and deletions made through the handle (notes created on it
 * included) are stored only when Commit succeeds, and Rollback (or a closed
 * handle) drops them all. A failed write inside still fails alone, leaving
 * the others to the commit or rollback. One transaction per handle at a
 * time: Begin on a handle in one, or Commit without one, is ERR_BAD_PARAM.
 * Flags are reserved (0). */
STATUS NSFTransactionBegin(DBHANDLE handle, DWORD flags);
STATUS NSFTransactionCommit(DBHANDLE handle, DWORD flags);
STATUS NSFTransactionRollback(DBHANDLE handle);
/* Canonical path: relative to the data directory; expanded: the file on disk.
 * Either buffer may be null; each holds MAXPATH bytes. */
STATUS NSFDbPathGet(DBHANDLE handle, char* retCanonicalPath, char* retExpandedPath);
/* The information buffer (NSF_INFO_SIZE bytes): title, then "\n" categories,
 * "\n" class and "\n" design class. */
STATUS NSFDbInfoGet(DBHANDLE handle, char* retBuffer);
STATUS NSFDbInfoSet(DBHANDLE handle, const char* buffer);
void NSFDbInfoParse(const char* info, WORD what, char* buffer, WORD length);
void NSFDbInfoModify(char* info, WORD what, const char* value);
/* In this stand-in the database id is the replica id. */
STATUS NSFDbIDGet(DBHANDLE handle, DBID* retDbID);
STATUS NSFDbReplicaInfoGet(DBHANDLE handle, DBREPLICAINFO* retInfo);
/* Searches the directory handle's folder (and below) for a database with
 * that replica id; the path relative to the data directory. 1028 when none. */
STATUS NSFDbLocateByReplicaID(DBHANDLE directory, const DBID* replicaID, char* retPath, WORD pathLength);
STATUS NSFDbModeGet(DBHANDLE handle, WORD* retMode);
STATUS NSFDbGetSpecialNoteID(DBHANDLE handle, WORD index, NOTEID* retNoteID);
STATUS NSFDbGenerateOID(DBHANDLE handle, ORIGINATORID* retOID);
/* The access of the handle's identity. */
STATUS NSFDbAccessGet(DBHANDLE handle, WORD* retLevel, WORD* retFlags);

/* Information of a stored note; ERR_NOT_FOUND (1028) when absent,
 * ERR_NOTE_DELETED (549) for a deletion stub, ERR_NOACCESS when hidden. */
STATUS NSFDbGetNoteInfo(DBHANDLE handle, NOTEID noteID, ORIGINATORID* retOID, TIMEDATE* retModified,
                        WORD* retClass);
STATUS NSFDbGetNoteInfoByUNID(DBHANDLE handle, const UNID* unid, NOTEID* retNoteID, ORIGINATORID* retOID,
                              TIMEDATE* retModified, WORD* retClass);
/* Copies a stored note (same UNID and sequence) into another database with its
 * objects; an existing note of that UNID there is replaced. Ids may be null. */
STATUS NSFDbCopyNote(DBHANDLE source, DBID* sourceDbID, DBID* sourceReplicaID, NOTEID noteID, DBHANDLE target,
                     DBID* targetDbID, DBID* targetReplicaID, NOTEID* retNoteID, WORD* retClass);

/* Objects (attachment bytes and other stored objects), by RRV. Writes and
 * reads stay inside the allocated size. Read length 0xFFFFFFFF: to the end. */
STATUS NSFDbAllocObject(DBHANDLE handle, DWORD size, WORD noteClass, WORD privileges, DWORD* retRRV);
STATUS NSFDbWriteObject(DBHANDLE handle, DWORD rrv, DHANDLE buffer, DWORD offset, DWORD length);
STATUS NSFDbReadObject(DBHANDLE handle, DWORD rrv, DWORD offset, DWORD length, DHANDLE* retBuffer);
STATUS NSFDbFreeObject(DBHANDLE handle, DWORD rrv);
STATUS NSFDbGetObjectSize(DBHANDLE handle, DWORD rrv, WORD objectType, DWORD* retSize, WORD* retClass,
                          WORD* retPrivileges);

/* ---- Stand-in administration (the admin tool and tests) ---- */

/* Creates a database file with its information, icon note and access control
 * list ("-Default-" and "Anonymous" at defaultLevel). replicaID null: a new one.
 * ERR_ENTRY_EXISTS when the file exists. */
STATUS VadavDbCreate(const char* path, const char* title, const DBID* replicaID, WORD defaultLevel);
/* Sets (adds or replaces) one entry of the access control list; needs Manager
 * access (the server has it). name and roles ("[A],[B]" or null) are LMBCS;
 * a name of MAXUSERNAME bytes or more is refused with ERR_VALUE_TOO_BIG. */
STATUS VadavAclSetEntry(DBHANDLE handle, const char* name, WORD level, WORD flags, const char* roles);
STATUS VadavAclDeleteEntry(DBHANDLE handle, const char* name);
typedef void (*VadavAclEntryCallback)(const char* name, WORD level, WORD flags, const char* roles,
                                      void* context);
STATUS VadavAclEnum(DBHANDLE handle, VadavAclEntryCallback callback, void* context);

/* Closed database handles leave their SQLite connection open for the next
 * open of the same file (at most 8 a file, 64 in all, each for 60 seconds).
 * This closes those idle for idleSeconds or longer; 0 closes all of them and
 * stops the store's checkpointer thread (at shutdown, before VadavTerm). */
void VadavDbCloseIdle(DWORD idleSeconds);
/* A counter that moves on whenever the database's content changes through
 * any connection of any process, or its file is replaced: a cache of what it
 * holds is stale once the counter differs from the one it was built at. */
STATUS VadavDbChangeCounter(const char* path, DWORD* retCounter);

/* Reads of a handle under one read transaction, for a run over many notes:
 * from hold TRUE to hold FALSE (or the handle's close) every read sees the
 * file as the first one found it, and the store takes its file locks once
 * rather than at each note. Anything written through the handle ends the hold
 * first (the write commits as it would without one). Inside a transaction
 * (NSFTransactionBegin) it does nothing. */
STATUS VadavDbHoldReads(DBHANDLE handle, BOOL hold);

/* The admin tool "tolvo-admin" (its main calls this): commands to create
 * databases, set access control entries, add users and groups, list notes
 * and dump a note's items. Passwords are read from the first line of `in`.
 * Returns the exit code: 0 done, 1 failed, 2 usage error. */
int VadavAdminMain(int argc, const char* const* argv, FILE* in, FILE* out, FILE* err);

/* Test hook: the Nth store write from now (a note update, or one item row
 * of it, or a deletion) fails with ERR_FILE_IO and is rolled back; 0 turns it off. */
void VadavFailStoreWriteAfter(DWORD n);

VADAV_END

#endif
