/* The database's JSON data operations. */
#include "jsonrpc/jsondata.h"

#include "jsonrpc/engine.h"
#include "jsonrpc/members.h"

long OrvekDatabase_addDocsWithJSON(OrvekDatabase* database, const cJSON* params, const cJSON* id, DWORD store) {
    return JSONDispatchNotBuilt(database, kRpcDatabase, 2922, kRpcMethod, params, id, store, nullptr);
}
long OrvekDatabase_addViewWithJSON(OrvekDatabase* database, const cJSON* params, const cJSON* id, DWORD store) {
    return JSONDispatchNotBuilt(database, kRpcDatabase, 2923, kRpcMethod, params, id, store, nullptr);
}
long OrvekDatabase_calculateFromJSON(OrvekDatabase* database, const cJSON* params, const cJSON* id, DWORD store) {
    return JSONDispatchNotBuilt(database, kRpcDatabase, 2924, kRpcMethod, params, id, store, nullptr);
}
long OrvekDatabase_updateWithJSON(OrvekDatabase* database, const cJSON* params, const cJSON* id, DWORD store) {
    return JSONDispatchNotBuilt(database, kRpcDatabase, 2925, kRpcMethod, params, id, store, nullptr);
}
