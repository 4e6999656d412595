/* The chunk class's dispatcher; its handlers are not in this build yet. */
#include "jsonrpc/rtchunk.h"

#include "jsonrpc/results.h"

long JSONDispatchORTChunkMethod(OrvekDatabase*, DWORD, WORD, const cJSON*, const cJSON*, DWORD, const char*) {
    return kRpcMethodNotFound;
}
