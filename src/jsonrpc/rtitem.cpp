/* The rich-text item ("rti") class of JSON-RPC. */
#include "jsonrpc/engine.h"
#include "jsonrpc/results.h"

long JSONDispatchORTItemMethod(OrvekDatabase*, DWORD, WORD, const cJSON*, const cJSON*, DWORD) {
    return kRpcMethodNotFound;
}
