/* The rich-text chunk ("rtc") class of JSON-RPC: the dispatcher, and what
 * its handler files share. Every handler takes one RtcCall, reads its
 * parameters by name, calls one operation of the chunk and either writes a
 * result (1), writes none (0: a request with an id then gets a null result)
 * or answers an error code. Texts a handler reads are ParamText holders, so
 * they are released on every way out. */
#ifndef TOLVO_JSONRPC_RTCHUNK_H
#define TOLVO_JSONRPC_RTCHUNK_H

#include <vadav/types.h>

#include <string>

#include "jsonrpc/params.h"

class LSXLsiSession;
class OrvekDatabase;
class OrvekRTChunk;
struct cJSON;

/* Runs a chunk member on the document's chunk, or, with a non-empty
 * subDefinition, on a sub-chunk defined for this request only (destroyed
 * before it returns; one that does not parse answers -32600 and no handler
 * runs). 1 result written, 0 no result, else an error code. */
long JSONDispatchORTChunkMethod(OrvekDatabase* database, DWORD memberId, WORD kind, const cJSON* params,
                                const cJSON* id, DWORD store, const char* subDefinition);

/* One request as a handler sees it. */
struct RtcCall {
    OrvekRTChunk* chunk;    /* the effective chunk: the request's sub-chunk, else the document's */
    DWORD memberId;         /* of rtchunk_gproperties or rtchunk_gmethods */
    WORD kind;              /* JSONRPCMemberKind */
    const cJSON* params;    /* none when the request has no "params" */
    const cJSON* id;        /* none for a notification */
    DWORD store;            /* the result writers' store flag */
    LSXLsiSession* session; /* the chunk's (none without a chunk) */
    NOTEHANDLE note;        /* the note of the chunk's item (0 without one) */
};

/* Fills the session and note of a call from its chunk. */
RtcCall MakeRtcCall(OrvekRTChunk* chunk, DWORD memberId, WORD kind, const cJSON* params, const cJSON* id,
                    DWORD store);

/* A text parameter of the call, released when it goes out of scope; its
 * length in *length when asked. */
inline ParamText RtcText(const RtcCall& call, const char* name, WORD* length = nullptr) {
    return ParamText(call.session, call.note, call.params, name, length);
}

/* The answer to work the chunk refused with that status (nothing done): a
 * value it could not use is an invalid parameter (-32602), anything else an
 * internal error (-32603); the error object names the status's text. */
long RtcRefused(WORD status);

/* The handler files. Each answers kRpcMethodNotFound for a member id it
 * does not handle; the dispatcher answers those -32600 (a member of the
 * class without a handler). */
long JSONRunRTChunkProperty(RtcCall& call);   /* the properties' getters and setters */
long JSONRunRTChunkStructure(RtcCall& call);  /* navigation, value and structure methods */
long JSONRunRTChunkMatching(RtcCall& call);   /* matching and regular-expression methods */
long JSONRunRTChunkEditMember(RtcCall& call); /* insertion, rendering, reading and changing methods */

/* ---- Output methods ---- */
/* The ActOnText callback an output method installs on the chunk for its
 * rendering: each portion is appended to the session's "ActOnText" cache.
 * Always 0. */
WORD ActOnTextORTChunk(OrvekRTChunk* chunk, const char* text, WORD length);
/* The output method's answer: what the "ActOnText" cache gathered, then
 * ownText when given, never cut. Both are the renderer's UTF-8 (character
 * set 171) already: answer them with SetResultAsUTF8, translated no further
 * (a second translation encoded accented text twice). */
std::string GatheredActOnText(LSXLsiSession* session, const char* ownText);

#endif
