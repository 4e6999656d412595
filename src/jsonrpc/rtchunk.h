/* The rich-text chunk ("rtc") class of JSON-RPC. */
#ifndef TOLVO_JSONRPC_RTCHUNK_H
#define TOLVO_JSONRPC_RTCHUNK_H

#include <vadav/types.h>

class OrvekDatabase;
struct cJSON;

/* Runs a chunk member on the document's chunk, or, with a non-empty
 * subDefinition, on a sub-chunk defined for this request only. 1 result
 * written, 0 no result, else an error code. */
long JSONDispatchORTChunkMethod(OrvekDatabase* database, DWORD memberId, WORD kind, const cJSON* params,
                                const cJSON* id, DWORD store, const char* subDefinition);

#endif
