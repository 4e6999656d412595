/* The dependency scan of XPage source: the script libraries, file resources,
 * forms, views, image resources and custom controls an XPage names, listed
 * against its database or, when an XPage is copied, overwritten in the
 * destination from the source when the options ask for it. */
#ifndef TOLVO_IMPORT_DEPSCAN_H
#define TOLVO_IMPORT_DEPSCAN_H

#include <string>
#include <vector>

#include "import/import.h"

/* Longest dependency name kept, without its NUL. */
#define XSP_NAME_MAX 255

/* One scan: the parse, the databases (destination 0 in list mode) and the
 * ids of the copy, the overwrite switch and, when set, every report line
 * composed (posted or not). */
struct xsp_scan {
    HTMLImportContext context;
    DBHANDLE source;
    DBHANDLE destination;
    DWORD overwrite;
    DBID* destination_dbid;
    DBID* source_replica;
    DBID* destination_replica;
    std::vector<std::string>* reports;
};

/* Copy mode when destination is given (then both replica ids are needed);
 * its caller, the item's design copy, has not landed yet.
 * 0; 257 without the replica ids or after XML errors; 263 without memory;
 * else the loader's status (259 nothing to read). */
STATUS FindDependenciesInXSPInline(LSXLsiSession* session, DBHANDLE source, DBHANDLE destination,
                                   DBID* destination_dbid, DBID* source_replica, DBID* destination_replica,
                                   const char* xsp, DWORD length, const char* options);
/* List mode over an .xsp file that passes the read-side path check. */
STATUS FindDependenciesInXSPFile(LSXLsiSession* session, DBHANDLE source, const char* path, const char* options);

/* The scan of a prepared context over the text (or, with path, the file):
 * options read, parse, walk; as the entry points answer. */
STATUS RunXSPScan(xsp_scan* scan, const char* xsp, DWORD length, const char* path, const char* options);

/* Walks the parsed tree and frees it: 2 after XML errors, 1 after
 * warnings, else the context's status. */
WORD ProcessParsedXSP(xsp_scan* scan);
void RecurseOnParsedXSP(xsp_scan* scan, Node* node, WORD level);

/* True when the database has an XPage of that name; its NoteID through
 * note_id when given. */
bool XPageExists(LSXLsiSession* session, DBHANDLE database, const char* name, NOTEID* note_id);

#endif
