/* The database's JSON data operations as JSON-RPC methods of the "db"
 * class: documents added, views made, values calculated and documents
 * updated from JSON sources. */
#ifndef TOLVO_JSONRPC_JSONDATA_H
#define TOLVO_JSONRPC_JSONDATA_H

#include <vadav/types.h>

class OrvekDatabase;
struct cJSON;

long OrvekDatabase_addDocsWithJSON(OrvekDatabase* database, const cJSON* params, const cJSON* id, DWORD store);
long OrvekDatabase_addViewWithJSON(OrvekDatabase* database, const cJSON* params, const cJSON* id, DWORD store);
long OrvekDatabase_calculateFromJSON(OrvekDatabase* database, const cJSON* params, const cJSON* id, DWORD store);
long OrvekDatabase_updateWithJSON(OrvekDatabase* database, const cJSON* params, const cJSON* id, DWORD store);

#endif
