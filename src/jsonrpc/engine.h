/* The JSON-RPC 2.0 engine: one request or a batch, as text or as a parsed
 * tree, run against a database object and the document, item and chunk it
 * reaches. The answer is left in the session's "KorbaneResult" cache and the
 * HTTP status in its result status. */
#ifndef TOLVO_JSONRPC_ENGINE_H
#define TOLVO_JSONRPC_ENGINE_H

#include <vadav/types.h>

class LSXLsiSession;
class OrvekDatabase;
struct cJSON;

/* Runs the requests of parsedRequest, or, when none is given, of
 * requestText parsed here (a null text does not parse: -32700). A given tree
 * stays the caller's. With saveAtEnd the current document's changed item, or
 * else its note when the requests changed it, is saved once all requests
 * ran; a refused or failed save leaves its status in the document's error
 * word and its item's last status (JSONRPCFailAnswer reports it). */
void ParseAndExecuteJSONRPC(LSXLsiSession* session, OrvekDatabase* database, WORD defaultClass,
                            const char* requestText, const cJSON* parsedRequest, int saveAtEnd, DWORD storeReturns);
/* Prepares the objects of the default class and runs every request from
 * request on (its following siblings too). The code of the last request, or
 * -32603 when the set-up failed. */
long ProcessJSONRPCScriptMethod(LSXLsiSession* session, OrvekDatabase* database, WORD defaultClass,
                                const cJSON* request, DWORD storeReturns);

/* Class dispatchers: 1 result written, 0 no result (a null result follows
 * for a request with an id), else an error code. */
long JSONDispatchODatabaseMethod(OrvekDatabase* database, DWORD memberId, WORD kind, const cJSON* params,
                                 const cJSON* id, DWORD store);
long JSONDispatchODocumentMethod(OrvekDatabase* database, DWORD memberId, WORD kind, const cJSON* params,
                                 const cJSON* id, DWORD store);
/* The rich-text item ("rti") and collection ("coll") classes. */
long JSONDispatchORTItemMethod(OrvekDatabase* database, DWORD memberId, WORD kind, const cJSON* params,
                               const cJSON* id, DWORD store);
long JSONDispatchOCollectionMethod(OrvekDatabase* database, DWORD memberId, WORD kind, const cJSON* params,
                                   const cJSON* id, DWORD store);

#endif
