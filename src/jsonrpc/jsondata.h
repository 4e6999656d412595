/* The database's JSON data operations as JSON-RPC methods of the "db"
 * class: documents added, views made, values calculated and documents
 * updated from JSON sources. */
#ifndef TOLVO_JSONRPC_JSONDATA_H
#define TOLVO_JSONRPC_JSONDATA_H

#include <vadav/types.h>

#include "base/status.h"

class LSXLsiSession;
class OrvekDatabase;
struct cJSON;

/* The kinds of JSON source a source-type text names. Whatever the kind, the
 * source argument is the JSON text itself: never a file or an address. */
enum JSONSourceKind : WORD {
    kSourceNone = 0,
    kSourceFile = 1,
    kSourceURL = 2,
    kSourceInline = 3,
    kSourceBodyContext = 4,
};
/* Classifies a source-type text (any case): absent or empty FILE, "URL",
 * "FILE", "BodyContext", a text beginning with "IN" INLINE, "NONE". False
 * for any other text. */
bool ClassifyJSONSource(const char* sourceType, JSONSourceKind* kind);
/* A JSON-RPC refusal of a source-type text that names no kind: its status
 * (1028), and which texts are known. */
long RefuseJSONSourceType();
/* A data method's refusal of its JSON source with the status its worker
 * left: kUnusableJSON says why (a text holding a NUL, too deep a nesting,
 * else not the shape the method takes, which shape tells); any other
 * status as JSONRPCRefusal. */
long RefuseJSONSource(STATUS status, const char* source, const char* shape);

/* Statistics over the numbers of a JSON source: the root object, or the
 * elements of a root array whose first element is an object; with an item
 * name (LMBCS, as the engine's names are) the member of that name of each
 * element. "SkipInvalid=Yes" passes over values that are not numbers. The
 * count, or 1028 for an unknown source type (nothing touched); 0 with
 * *refused set (when given) to kUnreadableJSON for a source that does not
 * parse, kUnusableJSON for one that cannot be used (a NUL in a text, a root
 * that is no object nor an array of them); out-arguments may be null. */
DWORD CalculateFromJSON(const char* sourceType, const char* source, const char* item, double* sum,
                        double* average, double* maximum, double* minimum, const char* properties,
                        STATUS* refused = nullptr);

/* "Package=": keeps the session's zip store when it holds that file, else
 * replaces it by the named file (read only from the allowed folders: a path
 * outside them is refused with a log line, leaves an empty store and answers
 * 1028); no "Package=" discards the store. 0 unless refused. */
STATUS SettleZipPackage(LSXLsiSession* session, const char* properties);

/* Creates a document for every object of the JSON source (or of the node
 * "ChildOf=" names) that has members; "Form=" for those without a form.
 * The number created; 0 with error_code kUnreadableJSON for a source that
 * does not parse, kUnusableJSON for one that cannot be used (a NUL in a
 * text, a node that is no object nor array). */
DWORD AddDocsWithJSON(OrvekDatabase* database, const char* sourceType, const char* source, const char* properties);
/* Updates the documents the objects of the JSON source name by "@unid"
 * (a database object without its database reopens it when configured, on
 * this server only: a server name is refused with 257);
 * every member is written, wherever "@unid" stands ("AllowNewItems=No":
 * only items the note has). A named document that cannot be opened fails
 * the call before anything is written. 0, 1028 for an unknown source type,
 * kUnreadableJSON for a source that does not parse, kUnusableJSON for one
 * that cannot be used (a NUL in a text, a node that is no object nor
 * array), else the open's or the last failing status; also left in
 * error_code. */
WORD UpdateWithJSON(OrvekDatabase* database, const char* sourceType, const char* source, const char* properties);

/* The session's forms of the two operations: the database opened by path
 * as the request's user for the one call, on this server only (another
 * server name is refused with 257 before anything is opened). The status
 * or count as the database object's forms give it; the status also in the
 * session's last_error (the open's status when it fails). */
WORD UpdateWithJSON(LSXLsiSession* session, const char* server, const char* path, const char* sourceType,
                    const char* source, const char* properties);
DWORD AddDocsWithJSON(LSXLsiSession* session, const char* server, const char* path, const char* sourceType,
                      const char* source, const char* properties);

/* A member name made into a label of at most 63 characters: a lowercase
 * first letter raised (capitalize, unless the second is uppercase), a
 * first character that is no letter or digit dropped, "_" and "$" blanks,
 * a blank before an uppercase letter that follows a lowercase one, and a
 * final "  c" removed ("firstName" "First Name", "Account__c" "Account").
 * The length written. */
WORD JSONNameToLabel(const char* name, bool capitalize, char* out, WORD size);

/* Makes a view named viewName from the sample document of a parsed JSON
 * source read by ParseDocumentJSON, member names LMBCS (the node
 * "ChildOf=" names, an array standing for its first object): a column per
 * member with a name not beginning with "@" whose
 * value is no object and not null, showing the item of that name; "Key="
 * (default the first column) sorted, categorised with "Cats=" above 0;
 * "Form=" the selection; "TitleFont="/"ColumnFont="/"Font=". A view of that
 * name already there: logged, nothing changed, 0. A sample without one
 * member that makes a column: kNoViewColumns, no note made. Else the save's
 * status. */
constexpr WORD kNoViewColumns = kUnusable;
WORD AddViewWithJSONInternal(LSXLsiSession* session, DBHANDLE database, const char* viewName, const cJSON* root,
                             const char* properties);
/* The front ends: true when the view was made or was there. False for an
 * unknown source type (1028 in error_code), an empty source, no open
 * database (6411), the kinds URL and NONE or a source that does not parse
 * (257), or the worker's failure (its status). The session form opens the
 * database by path (".nsf", this server only) for the call; its status goes
 * to the session's last_error. */
bool AddViewWithJSON(OrvekDatabase* database, const char* viewName, const char* sourceType, const char* source,
                     const char* properties);
bool AddViewWithJSON(LSXLsiSession* session, const char* server, const char* path, const char* viewName,
                     const char* sourceType, const char* source, const char* properties);

long OrvekDatabase_addDocsWithJSON(OrvekDatabase* database, const cJSON* params, const cJSON* id, DWORD store);
long OrvekDatabase_addViewWithJSON(OrvekDatabase* database, const cJSON* params, const cJSON* id, DWORD store);
long OrvekDatabase_calculateFromJSON(OrvekDatabase* database, const cJSON* params, const cJSON* id, DWORD store);
long OrvekDatabase_updateWithJSON(OrvekDatabase* database, const cJSON* params, const cJSON* id, DWORD store);

#endif
