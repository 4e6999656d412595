/* Between the router's files only: the stages that the path grammar hands
 * a request to. */
#ifndef TOLVO_FILTER_ROUTER_INTERNAL_H
#define TOLVO_FILTER_ROUTER_INTERNAL_H

#include <vadav/env.h>

#include <string>
#include <string_view>

#include "filter/filter.h"
#include "session/session.h"

/* The discovery documents of a URL ending in "/api/tolvo" (with the
 * configuration reload); writes the answer and returns the DSAPI code. */
DWORD Discovery(FILTER_CONTEXT* context, dsapi_request_context* request, LSXLsiSession* session,
                rest_request_state& state);

/* Output format of a rendered answer from the session's Accept and
 * "X-JSON-Format" copies or the "&format=" key: sets the result kind, format
 * and file names, and starts the render properties ("Korbane=yes ", the
 * request's "X-Tolvo-Properties", the format options). A "&format=" value
 * also rewrites the session's Accept copy. Never fails: JSON by default. */
void NegotiateRESTFormat(dsapi_request_context* request, LSXLsiSession* session, rest_request_state* state);
/* Appends to the render properties whole, or not at all when it does not
 * fit (false then, with a log line at debug level). */
bool AppendRenderProperty(rest_request_state* state, const char* text);
/* The query options of a rendering route: the "X-Items-List" switch, images,
 * fragment, active content, the item list, the batch match value, repetition
 * and paging of collections, metadata, and "SkipInitial"/"MaxToInclude". */
void ComposeRenderProperties(dsapi_request_context* request, LSXLsiSession* session, rest_request_state* state);
/* The options read after the database checks: "&additems=" (which merges and
 * releases the session's "X-Items-List" copy), "&classicpassthru=", "&chunk="
 * for an item, and the view key. */
void ApplyLateQueryOptions(dsapi_request_context* request, LSXLsiSession* session, rest_request_state* state);
/* Why the first text option of the query that the request's route reads
 * (item lists, a batch's match value, a collection's repeat chunk, an HTML
 * item's chunk, a view's key from the query) cannot be taken, for a 400
 * message: its value holds a NUL (%00), where the text would end (a view
 * key would read as none and select the whole view, a match value as its
 * start), or a repeat chunk name the property string cannot carry. Empty
 * when every one can. */
std::string UnusableTextOption(const dsapi_request_context* request, const LSXLsiSession* session,
                               const rest_request_state* state);
/* vadav.ini KorbaneDSAPIProperties (in the room left) and the options that
 * send all output to the output event, for documents, items, chunks and
 * batches. */
void AppendOutputOptions(rest_request_state* state);
/* The value of a query key (with its '&' and '='), found only when key and
 * value together hold 2000 characters at most and the value at least one;
 * not cut at the next '&'. Null when absent. */
const char* FindBoundedParameter(const char* query, const char* key);
/* A text of the URL as the engine holds it: '+' a blank and each %XX its
 * byte (with backslash, %2F and %5C the backslash of a cascaded view name),
 * the UTF-8 then in LMBCS, cut on a whole character to at most room bytes.
 * heldNul, when given, tells whether a %00 was decoded (the text would end
 * there). */
std::string TextFromURL(const char* text, size_t length, size_t room, bool backslash = false,
                        bool* heldNul = nullptr);
/* A path of the URL as the store names its files: each %XX its byte ('+'
 * stays, as in any path), decoded in place; a %00 is left as it is. */
void PathFromURL(char* path);
/* A path (a database's, as the store names it) as a URL path: every byte
 * but the unreserved characters and '/' written as %XX. */
std::string URLFromPath(const char* path);
/* The part of an item name (LMBCS) that a REST path addresses: up to its
 * first character that is none of the ASCII letters and digits, '-', '$',
 * '_' and the characters beyond ASCII ("Straße" whole, "Body.1" as Body). */
std::string AddressableItemName(std::string_view lmbcs);
/* Whether a request body of this "Content-Type" is read as JSON: exactly
 * "application/json" or "text/plain" (any case), or "application/json" with
 * the one parameter charset=UTF-8 (any case, quoted or not). */
bool JSONBodyTypeAccepted(const char* contentType);
/* 1 for the kinds the lists are written in (JSON, XML, CSV). */
int ListFormatAvailable(DWORD kind);

/* The response stage: the design lists and the rich-text item list of a
 * document, and the DELETE of a document (after the same database checks);
 * other targets are declined (REST_STAGE_DECLINED). */
DWORD RESTResponseStage(FILTER_CONTEXT* context, rest_request_state* state);

/* What a response stage holds for one request, with the helpers every stage
 * uses: debug lines (request text only as arguments) and refusals, which
 * release the database object before the answer goes out. */
struct ResponseStageBase {
    FILTER_CONTEXT* context;
    LSXLsiSession* session;
    rest_request_state* state;

    template <class... Args>
    void Debug(const char* format, Args... args) const {
        if (!debug_level) return;
        if constexpr (sizeof...(args) == 0)
            AddInLogMessageText("%s", state->status, format);
        else
            AddInLogMessageText(format, state->status, args...);
    }
    void ReleaseDatabase() { state->database_object.reset(); }
    DWORD Refuse(WORD status, const char* message, const char* argument = nullptr) {
        ReleaseDatabase();
        return HTTPErrorCodeHandled(context, status, message, argument, 1);
    }
};

/* Size of the answer buffer of the response stages. */
#define REST_ANSWER_BUFFER_SIZE 65342u
/* Gets the zero-filled answer buffer from the server's per-request memory
 * when there is none yet. False when that fails: the database object is
 * released, the failure logged, and the caller leaves the request to the
 * server. */
bool EnsureResponseBuffer(FILTER_CONTEXT* context, rest_request_state* state);

/* The deletion of the document a DELETE names, once the database object is
 * open and enabled; writes the answer and returns the DSAPI code. */
DWORD RESTDeletionStage(FILTER_CONTEXT* context, rest_request_state* state);

/* The rendering of a document, item, chunk, chunk property, view or batch,
 * after the database and document checks: items and chunks as HTML or
 * XHTML through the chunk's HTML generator, every target as JSON, CSV or XML
 * through a collection export; a document as HTML or XHTML through its
 * form, rendered as the item routes render an item. */
DWORD RESTRenderStage(FILTER_CONTEXT* context, rest_request_state* state);
/* The selection of a batch, SELECT item="value" with the value written as a
 * formula string (backslash before '"' and '\'); kValueTooBig, with out
 * empty, when it passes 255 characters or size. */
STATUS BuildBatchFormula(const char* itemName, const char* value, char* out, size_t size);

/* The JSON-RPC routes of the database, a document and a rich-text item: the
 * checks of the request and the objects of the level; without the engine
 * the route is then declined (nothing run). */
DWORD RESTRpcDatabaseStage(FILTER_CONTEXT* context, rest_request_state* state);
DWORD RESTRpcDocumentStage(FILTER_CONTEXT* context, rest_request_state* state);
DWORD RESTRpcItemStage(FILTER_CONTEXT* context, rest_request_state* state);

/* The writes: POST of documents (creation, one or a batch) and PUT or PATCH
 * of one document, from the request's JSON body; each writes its answer. */
DWORD RESTCreateStage(FILTER_CONTEXT* context, rest_request_state* state);
DWORD RESTUpdateStage(FILTER_CONTEXT* context, rest_request_state* state);

#endif
