/* The JSON-RPC routes at the three levels of a database's REST path (the
 * database, one document, one rich-text item of a document): the query keys,
 * content type and Accept checks, the database's RPC switch and the objects
 * of the level; then the body runs through the JSON-RPC engine and its
 * answer is written as JSON, errors included. */
#include "filter/filter.h"

#include <string.h>
#include <strings.h>

#include <string>

#include <cjson/cJSON.h>

#include "base/status.h"
#include "session/config.h"
#include "filter/docjson.h"
#include "filter/router_internal.h"
#include "item/rtitem.h"
#include "jsonrpc/database.h"
#include "jsonrpc/engine.h"
#include "jsonrpc/members.h"
#include "jsonrpc/results.h"
#include "session/props.h"
#include "session/jsonin.h"
#include "session/session.h"

namespace {

enum RpcLevel { kDatabaseLevel, kDocumentLevel, kItemLevel };

bool Starts(const char* value, const char* word) { return value && strncasecmp(value, word, strlen(word)) == 0; }

struct RpcStage : ResponseStageBase {
    dsapi_request_context* request;
    RpcLevel level;

    DWORD Run();
};

DWORD RpcStage::Run() {
    const char* save = FindParameter(state->query_string, "&save=", nullptr);
    state->save_flag = Starts(save, "no") || Starts(save, "false") ? 0 : 1;
    const char* store = FindParameter(state->query_string, "&storereturns=", nullptr);
    state->store_returns = Starts(store, "yes") || Starts(store, "true") ? 1 : 0;

    if (!JSONBodyTypeAccepted(request->content_type)) return Refuse(415, "Content type invalid");
    if (session->accept[0] && !stristr(session->accept, "application/json") && !stristr(session->accept, "*/*"))
        return Refuse(406,
                      "Remote procedure calls must accept JSON rsponse. Invalid format specified in Accept header '%s'",
                      session->accept);
    if (level == kItemLevel) SessionCopyText(state->item_name, sizeof state->item_name, state->path_segments[4]);

    state->database_object = std::make_unique<OrvekDatabase>(session, nullptr, state->database_path);
    korbane_db* configured = session->current_db;
    if (!configured || !(configured->flags & KORBANE_RPC)) {
        Debug("Korbane Tolvo: DB '%s' not enabled for Remote Procedure Calls", state->database_path);
        return Refuse(403, "Database '%s' not enabled for Remote Procedure Calls", state->database_path);
    }
    OrvekDatabase* db = state->database_object.get();
    if (db->error_code != kOK) {
        if (level != kDatabaseLevel) Debug("Did not handle '%s' due to dbstr '%s'", state->url_copy, state->database_path);
        return Refuse(404, "Unable to open database: %s", state->database_path);
    }
    if (level != kDatabaseLevel) {
        state->status = db->OpenNote(&state->document_unid);
        if (state->status != kOK) {
            Debug("Did not handle '%s' due to UNID '%s'", state->url_copy, state->unid_text);
            return Refuse(404, "Unable to open document with invalid UNID: %s", state->unid_text);
        }
    }
    if (level == kItemLevel) {
        OrvekDocument* document = db->current_document;
        if (document->ConnectRTItem(state->item_name, 1) != 0 || !document->item || !document->item->is_connected) {
            Debug("Did not handle '%s' due to failed memory in rich text connect", state->url_copy);
            return Refuse(400, "Unable to connect to rich text in document with UNID '%s'", state->unid_text);
        }
    }
    /* The body is parsed within its length and depth; one that does not
     * parse is the engine's parse error. */
    char* contents = nullptr;
    DWORD error = 0;
    int length = context->GetRequestContents ? context->GetRequestContents(context, &contents, &error) : 0;
    cJSON* parsed = contents && length > 0 ? ParseJSONIn(contents, (size_t)length) : nullptr;
    /* A well-formed body refused (a NUL in a text, too deep) goes to the
     * engine as text, which tells the caller why (it holds no raw NUL byte). */
    std::string refused;
    if (!parsed && contents && length > 0 && JSONInRefusal(contents, (size_t)length))
        refused.assign(contents, (size_t)length);
    const WORD defaultClass = level == kDocumentLevel ? kRpcDocument : kRpcDatabase;
    ParseAndExecuteJSONRPC(session, db, defaultClass, refused.empty() ? nullptr : refused.c_str(), parsed,
                           (int)state->save_flag, state->store_returns);
    cJSON_Delete(parsed);

    /* A document or item left in error (its save refused, say) fails the
     * whole answer with 500: each request's result becomes an error object
     * that says so, read by a JSON-RPC client as any other. */
    OrvekDocument* document = db->current_document;
    const bool documentFailed = level == kDocumentLevel && document && document->error_code != 0;
    const bool itemFailed = level == kItemLevel && document && document->item && document->item->last_status != 0;
    if (documentFailed || itemFailed) {
        const WORD failure = documentFailed ? document->error_code : document->item->last_status;
        state->status = failure;
        if (documentFailed)
            Debug("Did not handle '%s' due to failure in document update", state->url_copy);
        else
            Debug("Did not handle '%s' due to failed rich text connect", state->url_copy);
        const std::string detail =
            std::string("JSON-RPC error in '") + state->unid_text + "': " + JSONRPCStatusText(failure);
        JSONRPCFailAnswer(session, detail.c_str());
    }
    state->result_kind = RESULT_KIND_JSON;
    SessionCopyText(state->format_name, sizeof state->format_name, "JSON");
    SessionCopyText(state->result_file_name, sizeof state->result_file_name, "result.json");
    WriteClientKorbaneResult(context, nullptr, RESULT_KIND_JSON, "result.json", true);
    ReleaseDatabase();
    return DSAPI_REQUEST_HANDLED;
}

DWORD RunLevel(FILTER_CONTEXT* context, rest_request_state* state, RpcLevel level) {
    dsapi_request_context* request = static_cast<dsapi_request_context*>(context->privateContext);
    RpcStage stage{{context, request->session, state}, request, level};
    DWORD code = stage.Run();
    if (code == REST_STAGE_DECLINED) stage.ReleaseDatabase();
    return code;
}

}  // namespace

DWORD RESTRpcDatabaseStage(FILTER_CONTEXT* context, rest_request_state* state) {
    return RunLevel(context, state, kDatabaseLevel);
}
DWORD RESTRpcDocumentStage(FILTER_CONTEXT* context, rest_request_state* state) {
    return RunLevel(context, state, kDocumentLevel);
}
DWORD RESTRpcItemStage(FILTER_CONTEXT* context, rest_request_state* state) {
    return RunLevel(context, state, kItemLevel);
}
