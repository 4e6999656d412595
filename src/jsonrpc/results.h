/* JSON-RPC response objects: results of every type, null results and error
 * objects, each appended with a trailing "," to the session's "JSONresult"
 * cache, which the engine frames. A result can also be stored in the note
 * worked on, as an item named after a string id. */
#ifndef TOLVO_JSONRPC_RESULTS_H
#define TOLVO_JSONRPC_RESULTS_H

#include <vadav/types.h>

#include <string>

class LSXLsiSession;
struct cJSON;

/* The fixed error codes of the JSON-RPC answers. */
enum JSONRPCErrorCode : long {
    kRpcParseError = -32700,
    kRpcInvalidRequest = -32600,
    kRpcMethodNotFound = -32601,
    kRpcInvalidParams = -32602,
    kRpcInternalError = -32603,
    kRpcReturnInaccessible = -32000,
    kRpcNoSession = -32001,
    kRpcNoDatabase = -32002,
    kRpcNoDocument = -32003,
    kRpcNoCollection = -32004,
    kRpcNoItem = -32005,
    kRpcNoChunk = -32006,
    kRpcSessionNotCreated = -32011,
    kRpcDatabaseNotCreated = -32012,
    kRpcDocumentNotCreated = -32013,
    kRpcCollectionNotCreated = -32014,
    kRpcItemNotCreated = -32015,
    kRpcChunkNotCreated = -32016,
    kRpcEarlierError = -32021,
};

/* The message of a code ("Unknown internal error ..." for codes not listed). */
const char* JSONRPCErrorMessage(long code);
/* The HTTP status an error object leaves: 404, 400 or 500. */
WORD JSONRPCErrorStatus(long code);

/* The id's JSON form: null (none, JSON null, arrays, objects), a string
 * escaped, true/false, or a number as the request gave it (its value
 * printed back whole, fraction and size kept), so a client can match it. */
std::string JSONRPCIdForm(const cJSON* id);
/* The same, terminated, at destination (which holds size bytes); an id that
 * would not fit is written as null. Returns destination. */
char* JSONRPCEmitIdStr(char* destination, size_t size, const cJSON* id);

/* Value writers: nothing when the id is none or JSON null. With store set,
 * a note and a non-empty string id, the value is also stored in the note
 * under the id's text. Text is taken as LMBCS, written as escaped UTF-8. */
void SetResultAsTEXT(LSXLsiSession* session, const cJSON* id, const char* text, DWORD store, NOTEHANDLE note);
/* The same for text already in UTF-8 (what the export engine writes): put
 * out as it is, escaped; stored in the note converted to LMBCS. */
void SetResultAsUTF8(LSXLsiSession* session, const cJSON* id, const char* text, DWORD store, NOTEHANDLE note);
void SetResultAsLONG(LSXLsiSession* session, const cJSON* id, long value, DWORD store, NOTEHANDLE note);
void SetResultAsSWORD(LSXLsiSession* session, const cJSON* id, WORD value, DWORD store, NOTEHANDLE note);
void SetResultAsDWORD(LSXLsiSession* session, const cJSON* id, DWORD value, DWORD store, NOTEHANDLE note);
void SetResultAsWORD(LSXLsiSession* session, const cJSON* id, WORD value, DWORD store, NOTEHANDLE note);
void SetResultAsBOOL(LSXLsiSession* session, const cJSON* id, int value, DWORD store, NOTEHANDLE note);
void SetResultAsDOUBLE(LSXLsiSession* session, const cJSON* id, double value, DWORD store, NOTEHANDLE note);
/* Always writes (the caller asks only for a request with an id). */
void AddNullJSONRPCResult(LSXLsiSession* session, const cJSON* id);
/* Always writes, also without an id; a non-empty detail follows the message
 * after ": ". Sets the session's result status. */
void AddJSONRPCErrorResult(LSXLsiSession* session, long code, const cJSON* id, const char* detail);

/* A handler's refusal that carries a status (a save or an update the
 * store refused): the engine's error object for the request names the
 * status's text after the member and, when given, the reason. Returns the
 * code to answer with: kRpcInvalidParams for a path the caller chose
 * outside the folders it may use (kBadPath) or a JSON source that does not
 * parse (kUnreadableJSON) or cannot be used (kUnusableJSON), whichever
 * method it came through;
 * kRpcInternalError for every other status. */
long JSONRPCRefusal(STATUS status, const char* reason = nullptr);
/* The status of the refusal the last handler left, cleared once taken;
 * 0 for none. reason, when given, receives what the handler said was wrong
 * ("" when nothing). */
STATUS JSONRPCTakeRefusal(std::string* reason = nullptr);
/* A status as text for an error object ("status N" when it has none). */
std::string JSONRPCStatusText(STATUS status);
/* The answer in "KorbaneResult" once what the requests did failed after
 * they ran (their document not saved): every result object becomes the
 * error object -32603 with the detail, under its own id; errors stay. An
 * answer left without any error object (notifications only) becomes that
 * error object with the id null. The HTTP status becomes 500. */
void JSONRPCFailAnswer(LSXLsiSession* session, const char* detail);

/* Blank-separated Name=Value pairs as a flat JSON object in output (capacity
 * bytes): values quoted, yes/no as true/false. Returns output. */
char* PropertiesToJSON(const char* properties, char* output, WORD capacity);
/* A JSON object (or an array whose first element is one) as a property
 * string in output: Name='value' pairs each followed by a blank, strings
 * converted to LMBCS. Null for no input, text that does not parse, a root
 * without members, or capacity below 3. */
char* JSONToProperties(LSXLsiSession* session, const char* jsonText, char* output, WORD capacity);

/* The properties an output method renders with: the given ones (none: "")
 * followed by " OutputToEvent='yes' OutputAllToEvent='yes' ", unless they
 * already name "OutputToEvent=". Handed over whole (length 0), so output
 * never stops at a buffer's size. */
std::string OutputToEventProperties(const char* properties);

#endif
