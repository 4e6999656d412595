/* ID tables: sets of note IDs in memory handles, scanned in ascending order.
 * A table is an ordinary memory handle: IDDestroyTable and OSMemFree both
 * release it. Layout (the stand-in's own): DWORD signature, DWORD entry
 * count, DWORD scan position, DWORD reserved, then the sorted note IDs. */
#ifndef VADAV_IDTABLE_H
#define VADAV_IDTABLE_H

#include <vadav/types.h>

VADAV_BEGIN

#define IDTABLE_SIGNATURE 0x42544449UL /* "IDTB" */
#define ERR_IDTABLE_INVALID 0x0A20     /* not an ID table */

STATUS IDCreateTable(DWORD alignment, DHANDLE* rethTable);
STATUS IDDestroyTable(DHANDLE hTable);
STATUS IDInsert(DHANDLE hTable, NOTEID id, BOOL* retfInserted);
STATUS IDDelete(DHANDLE hTable, NOTEID id, BOOL* retfDeleted);
STATUS IDDeleteAll(DHANDLE hTable);
/* fFirst: from the lowest ID; otherwise the one after the last returned.
 * FALSE at the end (or for a bad handle). */
BOOL IDScan(DHANDLE hTable, BOOL fFirst, NOTEID* retID);
DWORD IDEntries(DHANDLE hTable);
BOOL IDIsPresent(DHANDLE hTable, NOTEID id);
STATUS IDTableCopy(DHANDLE hTable, DHANDLE* rethCopy);

VADAV_END

#endif
