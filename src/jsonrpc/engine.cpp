/* The JSON-RPC engine: parsing, batch framing, the request loop with its
 * member lookup and object checks, the closing of the answer and the save
 * at the end. */
#include "jsonrpc/engine.h"

#include <stdint.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <unordered_map>
#include <vector>

#include <cjson/cJSON.h>

#include <vadav/env.h>
#include <vadav/item.h>
#include <vadav/note.h>

#include "chunk/chunk.h"
#include "item/rtitem.h"
#include "jsonrpc/database.h"
#include "jsonrpc/members.h"
#include "jsonrpc/params.h"
#include "jsonrpc/results.h"
#include "jsonrpc/rtchunk.h"
#include "session/caches.h"
#include "session/jsonin.h"
#include "session/session.h"

namespace {

/* The longest member name looked up; longer members are cut (and so are
 * not found). */
constexpr size_t kMemberMax = 63;

bool StartsWith(const char* text, size_t length, const char* word) {
    const size_t n = strlen(word);
    return length >= n && strncasecmp(text, word, n) == 0;
}

/* The class a method's prefix selects, or the default. */
WORD ClassOfPrefix(const char* prefix, size_t length, WORD defaultClass) {
    if (StartsWith(prefix, length, "rti") || StartsWith(prefix, length, "rtf")) return kRpcItem;
    if (StartsWith(prefix, length, "rtc")) return kRpcChunk;
    if (StartsWith(prefix, length, "coll")) return kRpcCollection;
    if (StartsWith(prefix, length, "doc")) return kRpcDocument;
    if ((length == 2 && strncasecmp(prefix, "db", 2) == 0) || StartsWith(prefix, length, "datab"))
        return kRpcDatabase;
    return defaultClass;
}

/* Set-up of the default class: the document's item and chunk for classes
 * 2, 3 and 8. False when the objects cannot be had. */
bool PrepareObjects(OrvekDatabase* database, WORD* defaultClass) {
    switch (*defaultClass) {
        case kRpcItem:
        case kRpcChunk:
        case kRpcDocument: {
            OrvekDocument* document = database->current_document;
            if (!document) return false;
            if (!document->item && document->chunk && document->chunk->item) {
                document->item = document->chunk->item;
            } else if (!(document->item && document->item->is_connected)) {
                if (document->ConnectRTItem("Body", 1) != 0 || !document->item || !document->item->is_connected)
                    return false;
            }
            if (!document->chunk && (document->DefineRTChunk("Everything") != 0 || !document->chunk))
                document->chunk = document->item->default_chunk;
            return true;
        }
        case kRpcCollection:
            return database->collection != nullptr;
        case kRpcDatabase:
            return true;
        default:
            *defaultClass = kRpcDatabase;
            return true;
    }
}

/* The code when the class's object is missing, or 0 when all are there. */
long MissingObject(OrvekDatabase* database, WORD objectClass) {
    OrvekDocument* document = database->current_document;
    switch (objectClass) {
        case kRpcChunk:
            if (!document || !document->chunk) return kRpcNoChunk;
            if (!document->item) return kRpcNoItem;
            return 0;
        case kRpcItem:
            if (!document || !document->item) return kRpcNoItem;
            if (!document->chunk) return kRpcNoChunk;
            return 0;
        case kRpcDocument:
            return document && document->note_handle ? 0L : (long)kRpcNoDocument;
        case kRpcCollection:
            return database->collection ? 0L : (long)kRpcNoCollection;
        case kRpcDatabase:
            return database->db_handle ? 0L : (long)kRpcNoDatabase;
        default:
            return kRpcInternalError;
    }
}

long Dispatch(OrvekDatabase* database, WORD objectClass, DWORD memberId, WORD kind, const cJSON* params,
              const cJSON* id, DWORD store, const char* subDefinition) {
    switch (objectClass) {
        case kRpcDatabase:
            return JSONDispatchODatabaseMethod(database, memberId, kind, params, id, store);
        case kRpcDocument:
            return JSONDispatchODocumentMethod(database, memberId, kind, params, id, store);
        case kRpcItem:
            return JSONDispatchORTItemMethod(database, memberId, kind, params, id, store);
        case kRpcChunk:
            return JSONDispatchORTChunkMethod(database, memberId, kind, params, id, store, subDefinition);
        case kRpcCollection:
            return JSONDispatchOCollectionMethod(database, memberId, kind, params, id, store);
        default:
            return kRpcMethodNotFound;
    }
}

/* Removes the trailing "," of the answer (a single response), or replaces
 * it by "]" (a batch; "]" is appended when there is none). Acts on the last
 * segment that holds text, whichever that is; a lone "[" stays. */
void CloseAnswer(LSXLsiSession* session, bool batch) {
    cachedstuff_info* last = nullptr;
    DWORD total = 0;
    for (cachedstuff_info* s = session->GetNextCache(CACHE_JSON_RESULT, nullptr); s;
         s = session->GetNextCache(CACHE_JSON_RESULT, s)) {
        total += s->used;
        if (s->used && s->data) last = s;
    }
    const bool trailingComma = last && last->data[last->used - 1] == ',';
    if (!batch) {
        if (trailingComma) last->data[--last->used] = '\0';
        return;
    }
    if (total <= 1) return; /* nothing but the "[" */
    if (trailingComma)
        last->data[last->used - 1] = ']';
    else
        session->CopyToCachedStuff(1, CACHE_JSON_RESULT, "]", 0);
}

/* A digest (FNV-1a) of the note's items (names, flags, values) and its
 * class and flags: requests that only read leave it as it was. */
struct NoteDigest {
    uint64_t value = 1469598103934665603ull;
    void Add(const void* data, size_t length) {
        const BYTE* p = static_cast<const BYTE*>(data);
        for (size_t i = 0; i < length; ++i) value = (value ^ p[i]) * 1099511628211ull;
    }
};

STATUS DigestItem(WORD, WORD flags, char* name, WORD nameLength, void* value, DWORD valueLength, void* context) {
    auto* digest = static_cast<NoteDigest*>(context);
    digest->Add(&flags, sizeof flags);
    digest->Add(&nameLength, sizeof nameLength);
    digest->Add(name, nameLength);
    digest->Add(&valueLength, sizeof valueLength);
    if (value) digest->Add(value, valueLength);
    return 0;
}

uint64_t NoteFingerprint(NOTEHANDLE note) {
    NoteDigest digest;
    WORD noteClass = 0, flags = 0;
    NSFNoteGetInfo(note, _NOTE_CLASS, &noteClass);
    NSFNoteGetInfo(note, _NOTE_FLAGS, &flags);
    digest.Add(&noteClass, sizeof noteClass);
    digest.Add(&flags, sizeof flags);
    NSFItemScan(note, DigestItem, &digest);
    return digest.value;
}

/* The current document's note as the requests found it. */
struct NoteState {
    bool taken = false;
    NOTEHANDLE note = NULLHANDLE;
    uint64_t digest = 0;
    void Take(const OrvekDatabase* database) {
        const OrvekDocument* document = database->current_document;
        taken = true;
        note = document ? document->note_handle : NULLHANDLE;
        if (note) digest = NoteFingerprint(note);
    }
    /* Whether a request changed the note (when none ran, none did). */
    bool Changed(NOTEHANDLE now) const {
        return taken && now && (now != note || NoteFingerprint(now) != digest);
    }
};

/* The save at the end: the changed item, or else the note when a request
 * changed it (requests that only read write nothing). A save refused or
 * failed leaves its status in the document's error word and the item's
 * last status, which the caller reports. */
void SaveAtEnd(OrvekDatabase* database, const NoteState& before) {
    OrvekDocument* document = database->current_document;
    if (!document) return;
    OrvekRTItem* item = document->item;
    STATUS status = 0;
    if (item && item->is_connected && item->modified)
        status = item->Save(1);
    else if (before.Changed(document->note_handle))
        status = NSFNoteUpdate(document->note_handle, UPDATE_FORCE);
    if (!status) return;
    document->error_code = (WORD)ERR(status);
    if (item) item->last_status = (WORD)ERR(status);
}

/* A member that runs an export may leave the export's own REST answer (an
 * item list's syntax error and its 400) behind; the answer here is the
 * JSON-RPC envelope alone, so that text goes to the log instead. */
void DropRestAnswer(LSXLsiSession* session, const char* member, decltype(session->result_status) status) {
    if (!session->CachedStuffExists(CACHE_KORBANE_RESULT)) return;
    char said[256] = "";
    const DWORD length = session->CopyFromCachedStuff(sizeof said - 1, CACHE_KORBANE_RESULT, said);
    said[length < sizeof said ? length : sizeof said - 1] = 0;
    AddInLogMessageText("Korbane Tolvo: %s: %s", 0, member, said);
    session->CleanUpCachedStuff(CACHE_KORBANE_RESULT);
    session->result_status = status;
}

}  // namespace

namespace {

/* The requests that hold a NUL, by their node: each is refused on its own,
 * the others running. */
using NulRequests = std::unordered_map<const cJSON*, const JSONInRequest*>;

const JSONInRequest* HoldingNul(const NulRequests* requests, const cJSON* node) {
    if (!requests) return nullptr;
    const auto found = requests->find(node);
    return found == requests->end() ? nullptr : found->second;
}

/* ProcessJSONRPCScriptMethod; with fingerprint, the digest of the current
 * document's note once the set-up connected its item (a "Body" it created
 * is no change a request made), before any request runs. */
long RunRequests(LSXLsiSession* session, OrvekDatabase* database, WORD defaultClass, const cJSON* request,
                 DWORD storeReturns, NoteState* before, const NulRequests* requests = nullptr) {
    if (!session || !request || !database) {
        AddJSONRPCErrorResult(session, kRpcInternalError, nullptr, nullptr);
        return kRpcInternalError;
    }
    /* Every database a member opens by its path passes the router's check. */
    struct RpcDatabasesOnly {
        LSXLsiSession* session;
        DWORD before;
        explicit RpcDatabasesOnly(LSXLsiSession* s) : session(s), before(s->rpc_databases_only) {
            s->rpc_databases_only = 1;
        }
        ~RpcDatabasesOnly() { session->rpc_databases_only = before; }
    } gate(session);
    if (!PrepareObjects(database, &defaultClass)) {
        AddJSONRPCErrorResult(session, kRpcInternalError, nullptr, nullptr);
        return kRpcInternalError;
    }
    if (before) before->Take(database);
    const cJSON* node = nullptr;
    if (cJSON_IsArray(request) && cJSON_IsObject(request->child))
        node = request->child;
    else if (cJSON_IsObject(request) && request->child && request->child->string)
        node = request;
    if (!node) {
        AddJSONRPCErrorResult(session, kRpcInternalError, nullptr, nullptr);
        return kRpcInternalError;
    }

    bool errorSeen = false;
    long code = 0;
    for (; node; node = node->next) {
        code = 0;
        const char* method = nullptr;
        const cJSON* params = nullptr;
        const cJSON* id = nullptr;
        if (const JSONInRequest* held = HoldingNul(requests, node)) {
            code = kRpcInvalidRequest;
            AddJSONRPCErrorResult(session, code, held->id, held->refusal);
            errorSeen = true;
            continue;
        }
        if (!cJSONRPC_IsRPCRequest(node) || !cJSONRPC_MethodWithParams(node, &method, &params, &id)) {
            cJSONRPC_MethodWithParams(node, &method, &params, &id);
            code = kRpcInvalidRequest;
        }
        if (code == kRpcInvalidRequest) {
            std::string detail = method ? method : "";
            if (const char* twice = cJSONRPC_MemberGivenTwice(node))
                detail = std::string("The member '") + twice +
                         "' is given more than once, so the request is ambiguous; nothing of it was run "
                         "(give each member once)";
            AddJSONRPCErrorResult(session, code, id, detail.c_str());
            errorSeen = true;
            continue;
        }
        if (errorSeen) {
            code = kRpcEarlierError;
            if (id) AddJSONRPCErrorResult(session, code, id, method);
            continue;
        }

        /* Prefix and member, within the work buffer; a method text that
         * does not fit is no member of any class. */
        WORD objectClass = defaultClass;
        const char* subDefinition = nullptr;
        char member[kMemberMax + 1] = {0};
        const size_t methodLength = strlen(method);
        bool found = false;
        DWORD memberId = 0;
        WORD kind = kRpcMethod;
        if (methodLength < SESSION_WORK_TEXT_SIZE) {
            memcpy(session->work_text, method, methodLength + 1);
            const char* text = session->work_text;
            const char* dot = strchr(text, '.');
            const char* name = text;
            if (dot) {
                objectClass = ClassOfPrefix(text, (size_t)(dot - text), defaultClass);
                name = dot + 1;
                if (objectClass == kRpcChunk) {
                    const cJSON* sub = cJSON_GetObjectItemCaseSensitive(node, "subdef");
                    if (cJSON_IsString(sub) && sub->valuestring && sub->valuestring[0])
                        subDefinition = sub->valuestring;
                }
            }
            SessionCopyText(member, sizeof member, name);
            memberId = JSONRPCFindMember(objectClass, member, &kind);
            found = memberId != 0;
        } else {
            SessionCopyText(member, sizeof member, method);
        }

        if (!found) {
            code = kRpcMethodNotFound;
        } else if (long missing = MissingObject(database, objectClass)) {
            code = missing;
        } else {
            const bool answered = session->CachedStuffExists(CACHE_KORBANE_RESULT);
            const auto status = session->result_status;
            JSONRPCTakeRefusal();
            code = Dispatch(database, objectClass, memberId, kind, params, id, storeReturns, subDefinition);
            if (!answered) DropRestAnswer(session, member, status);
        }
        if (code != 0 && code != 1) {
            std::string detail = member;
            std::string reason;
            if (const STATUS refused = JSONRPCTakeRefusal(&reason)) {
                detail += ": " + JSONRPCStatusText(refused);
                if (!reason.empty()) detail += ": " + reason;
            }
            AddJSONRPCErrorResult(session, code, id, detail.c_str());
            errorSeen = true;
        } else if (code == 0 && id) {
            AddNullJSONRPCResult(session, id);
        }
    }
    return code;
}

}  // namespace

long ProcessJSONRPCScriptMethod(LSXLsiSession* session, OrvekDatabase* database, WORD defaultClass,
                                const cJSON* request, DWORD storeReturns) {
    return RunRequests(session, database, defaultClass, request, storeReturns, nullptr);
}

void ParseAndExecuteJSONRPC(LSXLsiSession* session, OrvekDatabase* database, WORD defaultClass,
                            const char* requestText, const cJSON* parsedRequest, int saveAtEnd, DWORD storeReturns) {
    if (!session || !database) {
        AddInLogMessageText("DBG Korbane Tolvo: Failed when reached %d in %s", 0, 3879, "orvekjson");
        return;
    }
    session->result_status = 200;
    session->CleanUpCachedStuff(CACHE_JSON_RESULT);
    NoteState before;
    bool batch = false;
    cJSON* parsedHere = nullptr;
    const cJSON* root = parsedRequest;
    if (!root) root = parsedHere = requestText ? ParseJSONIn(requestText, strlen(requestText)) : nullptr;
    const char* refused = !root && requestText ? JSONInRefusal(requestText, strlen(requestText)) : nullptr;
    /* A request holding a NUL is refused on its own, with its id when that
     * can be read; the other requests of its batch run. */
    std::vector<JSONInRequest> requests;
    if (refused == kJSONInNulRefusal || refused == kJSONInNulNameRefusal) {
        root = parsedHere = ParseJSONInRequests(requestText, strlen(requestText), &requests);
        if (root) refused = nullptr;
    }
    NulRequests holding;
    for (const JSONInRequest& request : requests)
        if (request.refusal) holding.emplace(request.node, &request);
    if (refused) {
        /* Well-formed, so no parse error: a request that cannot be taken
         * (too deep a nesting), none of it run. */
        AddJSONRPCErrorResult(session, kRpcInvalidRequest, nullptr, refused);
    } else if (!root) {
        AddJSONRPCErrorResult(session, kRpcParseError, nullptr, nullptr);
    } else {
        const cJSON* node = nullptr;
        if (cJSON_IsArray(root)) {
            if (root->child) {
                session->CopyToCachedStuff(1, CACHE_JSON_RESULT, "[", 0);
                batch = true;
            }
            node = root->child;
        } else if (cJSON_IsObject(root)) {
            node = root;
        }
        if (!node || !node->child) {
            AddJSONRPCErrorResult(session, kRpcInvalidRequest, nullptr, nullptr);
        } else {
            if (node->next && !batch) {
                session->CopyToCachedStuff(1, CACHE_JSON_RESULT, "[", 0);
                batch = true;
            }
            while (node && !cJSON_IsObject(node)) {
                const JSONInRequest* held = HoldingNul(&holding, node);
                AddJSONRPCErrorResult(session, kRpcInvalidRequest, nullptr, held ? held->refusal : nullptr);
                node = node->next;
            }
            if (node)
                RunRequests(session, database, defaultClass, node, storeReturns, saveAtEnd ? &before : nullptr,
                            &holding);
        }
    }
    cJSON_Delete(parsedHere);
    CloseAnswer(session, batch);
    session->RenameCachedStuff(CACHE_JSON_RESULT, CACHE_KORBANE_RESULT);
    session->CleanUpCachedStuff(CACHE_JSON_RESULT);
    if (saveAtEnd) SaveAtEnd(database, before);
}
