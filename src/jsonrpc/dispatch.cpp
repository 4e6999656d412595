/* The "db" and "doc" classes of JSON-RPC: their dispatchers and handlers,
 * each reading its parameters by name and calling one operation of the
 * database or document object. */
#include <string.h>

#include <cjson/cJSON.h>

#include <vadav/env.h>

#include "jsonrpc/database.h"
#include "jsonrpc/engine.h"
#include "jsonrpc/jsondata.h"
#include "jsonrpc/members.h"
#include "jsonrpc/params.h"
#include "jsonrpc/results.h"
#include "session/session.h"

namespace {

/* The scratch's capacity as the getters and parameter readers use it. */
constexpr WORD kScratchText = 65341;

template <class Object>
long Getter(Object* object, const char* name, NOTEHANDLE note, const cJSON* id, DWORD store) {
    LSXLsiSession* session = object->session;
    session->scratch_length = kScratchText;
    session->scratch_length = object->GetPropertyText(name, session->scratch, kScratchText);
    SetResultAsTEXT(session, id, session->scratch, store, note);
    return 1;
}

/* Every property of the database and document objects is read-only: a set
 * changes nothing and is refused as the item's and chunk's read-only
 * properties are, not answered with a null result. */
template <class Object>
long Setter(Object* object, const char* name, NOTEHANDLE note, const cJSON* params) {
    ParamText value(object->session, note, params, name);
    if (!value) return kRpcInvalidParams;
    object->SetPropertyText(name, value.get(), 0);
    return kRpcInvalidRequest;
}

template <class Object>
long Property(Object* object, const char* name, WORD kind, NOTEHANDLE note, const cJSON* params, const cJSON* id,
              DWORD store) {
    if (kind == kRpcGet) return Getter(object, name, note, id, store);
    if (kind == kRpcSet) return Setter(object, name, note, params);
    return kRpcInvalidRequest;
}

/* A document method that answers a status word. With refusedIsError a
 * status other than 0 (a folder the user may not change or that does not
 * exist) is the request's error, with the status's text. */
template <class Call>
long StatusMethod(OrvekDocument* document, const cJSON* params, const cJSON* id, DWORD store, const char* name,
                  bool refusedIsError, Call call) {
    if (!params) return kRpcInvalidParams;
    if (!document) return kRpcNoDocument;
    ParamText text(document->session, document->note_handle, params, name);
    if (!text) return kRpcInvalidParams;
    WORD status = call(text.get());
    if (status != 0 && refusedIsError) return JSONRPCRefusal(status);
    SetResultAsDWORD(document->session, id, status, store, document->note_handle);
    return 1;
}

long RunAgent(OrvekDocument* document, const cJSON* params, const cJSON* id, DWORD store) {
    if (!params) return kRpcInvalidParams;
    if (!document) return kRpcNoDocument;
    LSXLsiSession* session = document->session;
    ParamText agent(session, document->note_handle, params, "agent");
    if (!agent) return kRpcInvalidParams;
    ParamText properties(session, document->note_handle, params, "properties");
    session->scratch[0] = '\0';
    session->scratch_length = 0;
    /* An agent not found, refused or failing is the request's error, with
     * the status's text; only a run answers with the agent's output. */
    WORD status = document->RunAgent(agent.get(), properties.get());
    if (status != 0) return JSONRPCRefusal(status);
    SetResultAsTEXT(session, id, session->scratch, store, document->note_handle);
    return 1;
}

}  // namespace

long JSONDispatchODatabaseMethod(OrvekDatabase* database, DWORD memberId, WORD kind, const cJSON* params,
                                 const cJSON* id, DWORD store) {
    if (!database) return kRpcNoDatabase;
    const NOTEHANDLE note = database->CurrentNoteHandle();
    switch (memberId) {
        case 2901:
            return Property(database, "DefaultForm", kind, note, params, id, store);
        case 2902:
            return Property(database, "FilePath", kind, note, params, id, store);
        case 2903:
            return Property(database, "Server", kind, note, params, id, store);
        case 2904:
            return Property(database, "Title", kind, note, params, id, store);
        case 2922:
            return OrvekDatabase_addDocsWithJSON(database, params, id, store);
        case 2923:
            return OrvekDatabase_addViewWithJSON(database, params, id, store);
        case 2924:
            return OrvekDatabase_calculateFromJSON(database, params, id, store);
        case 2925:
            return OrvekDatabase_updateWithJSON(database, params, id, store);
        default:
            return kRpcInvalidRequest;
    }
}

long JSONDispatchODocumentMethod(OrvekDatabase* database, DWORD memberId, WORD kind, const cJSON* params,
                                 const cJSON* id, DWORD store) {
    OrvekDocument* document = database ? database->current_document : nullptr;
    const NOTEHANDLE note = document ? document->note_handle : NULLHANDLE;
    switch (memberId) {
        case 2951:
        case 2952:
            if (!document) return kRpcNoDocument;
            return Property(document, memberId == 2951 ? "Authors" : "Readers", kind, note, params, id, store);
        case 2972:
            return StatusMethod(document, params, id, store, "folder", true,
                                [document](const char* folder) { return document->AddToFolder(folder); });
        case 2976:
            return StatusMethod(document, params, id, store, "folder", true,
                                [document](const char* folder) { return document->RemoveFromFolder(folder); });
        case 2974:
            return StatusMethod(document, params, id, store, "definition", false,
                                [document](const char* definition) { return document->DefineRTChunk(definition); });
        case 2973:
            return StatusMethod(document, params, id, store, "fieldname", false, [document, params](const char* name) {
                int create = GetParamAsBOOL(document->session, document->note_handle, params, "createFlag", 0);
                return document->ConnectRTItem(name, create);
            });
        case 2975:
            return RunAgent(document, params, id, store);
        default:
            return kRpcInvalidRequest;
    }
}
