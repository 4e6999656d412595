/* The collection ("coll") class of JSON-RPC. */
#include "jsonrpc/engine.h"
#include "jsonrpc/results.h"

long JSONDispatchOCollectionMethod(OrvekDatabase*, DWORD, WORD, const cJSON*, const cJSON*, DWORD) {
    return kRpcMethodNotFound;
}
