/* The REST router: the path grammar below "/api/tolvo", the check of the
 * configured database, the resource collections with their methods, the
 * identifiers and sub-resource routes below them, and the hand-over to the
 * stages that serve a route. */
#include "filter/filter.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <vadav/design.h>
#include <vadav/database.h>
#include <vadav/env.h>

#include "base/status.h"
#include "session/config.h"
#include "filter/router_internal.h"
#include "jsonrpc/database.h"
#include "session/ids.h"
#include "session/lmbcs.h"
#include "session/props.h"
#include "session/session.h"

// Row n carries n as its first value, and the CLASS_ constants below are these row numbers:
// CLASS_FORMS is 6 and row 6 is "form", "forms". Keep both in step when a class is added or moved.
const resource_class_info resource_class_table[9] = {
    {0, "Undefined", "Undefined", 0}, {1, "document", "documents", 0}, {2, "rtitem", "rtitems", 8},
    {3, "rtchunk", "rtchunks", 0},    {4, "folder", "folders", 10},    {5, "view", "views", 11},
    {6, "form", "forms", 12},         {7, "page", "pages", 13},        {8, "subform", "subforms", 14},
};

// Static storage starts out as null pointers, so a slot stays null until a stage is entered in it.
// HandOver tests for that before each call.
rest_stage_proc rest_stages[REST_STAGE_COUNT];

namespace {

enum : WORD {
    CLASS_DOCUMENTS = 1,
    CLASS_RTITEMS = 2,
    CLASS_FOLDERS = 4,
    CLASS_VIEWS = 5,
    CLASS_FORMS = 6,
    CLASS_PAGES = 7,
    CLASS_SUBFORMS = 8,
};

/* One request's router: the filter context, the request context and the
 * state record, with the small helpers every route uses. */
struct Router {
    // The context, request and session are borrowed. The router owns only what its state record
    // holds, above all the database object.
    FILTER_CONTEXT* context;
    dsapi_request_context* request;
    LSXLsiSession* session;
    DWORD method;
    // Value-initialised, so path segments the URL does not fill stay null, and the routes test for
    // exactly that. The segment, database path and query pointers point into url_copy inside this
    // same record, so a copied record would still refer to the original's text.
    rest_request_state state{};

    char* Segment(int i) const { return state.path_segments[i]; }

    /* Debug log lines carry request text only as arguments. */
    template <class... Args>
    void Debug(const char* format, Args... args) const {
        if (debug_level) AddInLogMessageText(format, state.status, args...);
    }

    // Resetting an empty pointer does nothing, so this may run several times in one request.
    void ReleaseDatabase() { state.database_object.reset(); }

    // The database object is gone before the page is written, so argument must not point into it.
    // The first "%s" in message is replaced by the argument, XML-escaped.
    DWORD Refuse(WORD status, const char* message, const char* argument = nullptr) {
        ReleaseDatabase();
        return HTTPErrorCodeHandled(context, status, message, argument, 1);
    }
    /* 405 with the methods the route accepts. */
    DWORD RefuseMethod(const char* message, const char* allowed) {
        // No argument is passed on, so a "%s" in message would reach the client as it stands.
        ReleaseDatabase();
        return HTTPMethodErrorHandled(context, 405, message, nullptr, allowed);
    }

    // Control narrows by one URL level at a time: Route, DatabaseRoute, Identifier, SubResources,
    // Chunk. Each returns the code of the answer it gave; only ViewByName uses 0 to say that
    // nothing has been answered and routing goes on.
    DWORD Route();
    DWORD DatabaseRoute();
    DWORD Identifier();
    DWORD ViewByName();
    DWORD SubResources();
    DWORD Chunk();
    void ItemName();
    DWORD HandOver(rest_stage stage);
};

/* A stage this build does not serve yet answers as an unknown route would:
 * nothing half-done, nothing pretended. */
DWORD Router::HandOver(rest_stage stage) {
    // A stage that declines must not have written anything to the client, because the 400 page
    // below follows as the answer.
    if (rest_stages[stage]) {
        DWORD code = rest_stages[stage](context, &state);
        if (code != REST_STAGE_DECLINED) return code;
    }
    const char* collection = Segment(1) ? Segment(1) : "";
    Debug("Korbane Tolvo: Invalid resource collection '%s' in '%s'", collection, request->url);
    return Refuse(400, "Invalid resource collection '%s'", collection);
}

// Sets the defaults, makes a private copy of the URL and finds the API marker in it. Whatever
// stands before the marker is the database path, what follows it is the resource path. Returning
// DSAPI_NOT_HANDLED leaves the request to the server.
DWORD Router::Route() {
    // Holds for routes that name no chunk; Chunk overwrites it with segment 6.
    SessionCopyText(state.chunk_definition, sizeof state.chunk_definition, "Everything");
    state.save_flag = 1;
    /* The output defaults the response stages start from. */
    state.result_kind = RESULT_KIND_JSON;
    SessionCopyText(state.format_name, sizeof state.format_name, "JSON");
    SessionCopyText(state.result_file_name, sizeof state.result_file_name, "result.json");

    FILTER_REQUEST req{};
    DWORD error = 0;
    // Only the success of the call and the presence of a URL count here; the text that is parsed
    // comes from request->url.
    if (!context->GetRequest || !context->GetRequest(context, &req, &error) || !req.url)
        return DSAPI_NOT_HANDLED;

    // Parsing writes terminators into the text, so it works on a copy and request->url stays whole
    // for the log lines.
    SessionCopyText(state.url_copy, sizeof state.url_copy, request->url);
    if (char* question = strchr(state.url_copy, '?')) {
        *question = '\0';
        state.query_string = question + 1;
    }
    // The query has been cut off by now, so a marker that stands only in the query is not found
    // here, although the test in ProcessRESTRequest, which reads the whole URL, let it pass. The
    // search ignores case.
    state.api_marker = stristr(state.url_copy, KORBANE_API_MARKER);
    if (!state.api_marker) {
        AddInLogMessageText("Korbane Tolvo: /api/tolvo NOT found in %s", 0, state.url_copy);
        return DSAPI_NOT_HANDLED;
    }
    char* path = state.url_copy;
    while (*path == '/') ++path;
    state.database_path = state.path_segments[0] = path;

    // Equal lengths mean that the path ends with the marker: no resource is named, and the
    // discovery answer is given.
    if (strlen(state.api_marker) == strlen(KORBANE_API_MARKER))
        return Discovery(context, request, session, state);
    return DatabaseRoute();
}

// Ends the database path at the marker, checks that database against the configuration, splits the
// rest into segments and picks the route by collection and method. The cut has to come before the
// decoding, so that only the database part is decoded and the segments behind it keep their place.
DWORD Router::DatabaseRoute() {
    *state.api_marker = '\0';
    /* "my%20db.nsf" names the file "my db.nsf" (a blank, a quote, a letter
     * beyond ASCII reach their database only decoded). */
    PathFromURL(state.database_path);
    // The path is longer than the marker here, so stepping over one more character lands at worst
    // on the terminator, which gives an empty segment 1.
    state.path_segments[1] = state.api_marker + strlen(KORBANE_API_MARKER) + 1;

    korbane_db* db = session->ValidKorbaneDB(state.database_path);
    session->current_db = db;
    // Either flag lets the database through at this point. Looking up a view by name asks for the
    // REST flag again.
    if (!db || !(db->flags & (KORBANE_REST | KORBANE_RPC))) {
        // A refused database must not stay behind as the session's current one.
        session->current_db = nullptr;
        Debug("Korbane Tolvo: DB '%s' not enabled for REST or RPC calls", state.database_path);
        return Refuse(403, "Database '%s' not enabled for REST or RPC calls", state.database_path);
    }

    // Splits in place: "documents/<unid>/rtitems/Body" becomes segments 1 to 4, "documents", the
    // UNID, "rtitems" and "Body". The search for the next slash starts one character into a
    // segment, which is in bounds because neither segment 1 nor a later one is empty here.
    if (Segment(1)[0]) {
        for (int i = 2; i < REST_SEGMENTS; ++i) {
            char* slash = strchr(Segment(i - 1) + 1, '/');
            if (!slash || slash[1] == '\0') break;
            *slash = '\0';
            state.path_segments[i] = slash + 1;
            if (i == REST_SEGMENTS - 1) break; /* the last segment keeps the rest */
        }
    }

    const char* collection = Segment(1);
    auto is = [collection](const char* name) { return strcasecmp(collection, name) == 0; };
    // For folders, views, pages, forms and subforms the method is settled before segment 2 is
    // looked at: apart from a POST to folders, only GET gets past this chain. Documents go on with
    // whatever method came in.
    if (is("folders")) {
        state.resource_class = CLASS_FOLDERS;
        if (method == DSAPI_METHOD_POST) return HandOver(REST_STAGE_CREATE);
        if (method != DSAPI_METHOD_GET) return RefuseMethod("Only GET and POST methods allowed for folders", "GET, POST, OPTIONS");
        state.request_kind = REST_KIND_FOLDERS;
    } else if (is("views")) {
        state.resource_class = CLASS_VIEWS;
        if (method != DSAPI_METHOD_GET) return RefuseMethod("Only GET method allowed for views", "GET, OPTIONS");
        state.request_kind = REST_KIND_VIEWS;
    } else if (is("pages")) {
        state.resource_class = CLASS_PAGES;
        if (method != DSAPI_METHOD_GET) return RefuseMethod("Only GET method allowed for pages", "GET, OPTIONS");
        state.request_kind = REST_KIND_PAGES;
    } else if (is("forms")) {
        state.resource_class = CLASS_FORMS;
        if (method != DSAPI_METHOD_GET) return RefuseMethod("Only GET method allowed for forms", "GET, OPTIONS");
        state.request_kind = REST_KIND_FORMS;
    } else if (is("subforms")) {
        state.resource_class = CLASS_SUBFORMS;
        if (method != DSAPI_METHOD_GET) return RefuseMethod("Only GET method allowed for subforms", "GET, OPTIONS");
        state.request_kind = REST_KIND_SUBFORMS;
    } else if (is("rpc")) {
        // The empty list makes the 405 carry an "Allow:" header that names no method.
        if (Segment(2)) return RefuseMethod("Unrecognized modifier for JSON-RPC", "");
        return HandOver(REST_STAGE_RPC_DATABASE);
    } else if (is("documents")) {
        state.resource_class = CLASS_DOCUMENTS;
    } else {
        Debug("Korbane Tolvo: Invalid resource collection '%s' in '%s'", collection, request->url);
        // Happens when the path stops right after the marker's slash, as in "db.nsf/api/tolvo/".
        if (!collection[0]) return Refuse(400, "Missing resource collection");
        return Refuse(400, "Invalid resource collection '%s'", collection);
    }

    if (Segment(2)) return Identifier();
    // Only documents can still arrive with POST; the other collections have returned above.
    if (method == DSAPI_METHOD_POST) return HandOver(REST_STAGE_CREATE);
    if (method == DSAPI_METHOD_OPTIONS) return HTTPOptionsResponse(context, "POST");
    if (state.resource_class == CLASS_DOCUMENTS) {
        Debug("Korbane Tolvo: Required document UNID is missing in %s with method=%ld", request->url,
              (long)method);
        return RefuseMethod("Only POST allowed on document collection. Add document UNID for other methods.",
                            "POST, OPTIONS");
    }
    // What is left is a GET of a whole collection, with request_kind set in the chain above.
    return HandOver(REST_STAGE_RESPONSE);
}

// Reads segment 2 as a batch id, a UNID or a view name, in that order, then sends deeper paths to
// SubResources and the rest to a stage.
DWORD Router::Identifier() {
    char* id = Segment(2);
    // With a third segment a POST goes on, since the rpc routes lie below an identifier.
    if (method == DSAPI_METHOD_POST && !Segment(3)) {
        Debug("Korbane Tolvo: No document UNID should be specified in POST: %s", request->url);
        return Refuse(400, "No document UNID should be specified in POST");
    }
    // Tested first, so the prefix wins in whichever collection it appears. "batch-42" leaves "42"
    // in batch_id, and id_is_unid is 0 because no document is named.
    bool batch = strncasecmp(id, "batch-", 6) == 0;
    if (batch) {
        SessionCopyText(state.item_name, sizeof state.item_name, "$KorbaneBatch");
        SessionCopyText(state.batch_id, sizeof state.batch_id, id + 6);
        state.request_kind = REST_KIND_BATCH;
        state.id_is_unid = 0;
    } else {
        // Exactly 32 hex digits count as a UNID. A view or folder whose name has that form is
        // therefore read as a UNID, not looked up by name.
        if (strlen(id) == 32 && IsHexText(id, 32)) {
            SessionCopyText(state.unid_text, sizeof state.unid_text, id);
            UNIDFromUNIDString(&state.document_unid, id, 0, 0, 0);
            state.id_is_unid = 1;
        } else if (state.resource_class == CLASS_FOLDERS || state.resource_class == CLASS_VIEWS) {
            // Nonzero means that the client already has its error page, so nothing more may be
            // written. This rests on the error writers returning 1.
            DWORD answered = ViewByName();
            if (answered) return answered;
        } else {
            Debug("Korbane Tolvo: Invalid UNID '%s' in %s", id, request->url);
            return Refuse(400, "Invalid document UNID '%s'", id);
        }
        // Forms and subforms change nothing here and keep the request_kind set by DatabaseRoute.
        if (state.resource_class == CLASS_FOLDERS || state.resource_class == CLASS_VIEWS) {
            state.request_kind = REST_KIND_VIEW;
        } else if (state.resource_class == CLASS_PAGES) {
            Debug("Korbane Tolvo: Rendering pages not yet implements in %s", request->url);
            return Refuse(501, "Rendering pages not yet implemented");
        }
    }

    if (state.resource_class == CLASS_DOCUMENTS && Segment(3) && strcasecmp(Segment(3), "rtitems") != 0 &&
        strcasecmp(Segment(3), "rpc") != 0) {
        Debug("Korbane Tolvo: Invalid resource collection '%s' in %s", Segment(3), request->url);
        return Refuse(400, "Invalid resource collection: '%s'", Segment(3));
    }
    if (Segment(3)) return SubResources();

    if (state.resource_class == CLASS_DOCUMENTS && method == DSAPI_METHOD_PUT)
        return HandOver(REST_STAGE_UPDATE);
    if (method == DSAPI_METHOD_OPTIONS)
        return HTTPOptionsResponse(context, state.resource_class == CLASS_DOCUMENTS && state.id_is_unid
                                                ? "GET,DELETE,PUT,PATCH,OPTIONS"
                                                : "GET,OPTIONS");
    if (state.resource_class != CLASS_DOCUMENTS) return HandOver(REST_STAGE_RESPONSE);
    // Returns before the lines below would replace the batch kind with the document kind.
    if (state.request_kind == REST_KIND_BATCH) return HandOver(REST_STAGE_RESPONSE);
    state.resource_class = CLASS_DOCUMENTS;
    state.request_kind = REST_KIND_DOCUMENT;
    // GET, DELETE and PATCH of a document are not told apart here; all of them reach this stage.
    return HandOver(REST_STAGE_RESPONSE);
}

/* Segment 2 below views or folders names a view: returns 0 when it is open
 * to REST (the UNID fields then hold its UNID), else the answer given. */
DWORD Router::ViewByName() {
    // An object that is already open is reused. The session then takes over the configuration this
    // object holds, and the flag test below reads that one.
    if (!state.database_object) {
        state.database_object = std::make_unique<OrvekDatabase>(session, nullptr, state.database_path);
        session->current_db = state.database_object->configuration;
    }
    korbane_db* db = session->current_db;
    if (!db || !(db->flags & KORBANE_REST)) {
        Debug("Korbane Tolvo: DB '%s' not enabled for REST API", state.database_path);
        return Refuse(403, "Database '%s' not enabled for REST API", state.database_path);
    }

    const std::string name = TextFromURL(Segment(2), strlen(Segment(2)), REST_TEXT_SIZE - 1, true);
    SessionCopyText(state.view_name, sizeof state.view_name, name.c_str());
    // The lookup needs the LMBCS name, while the error page is sent as UTF-8, hence a second form
    // for messages.
    const std::string shown = TextFromLMBCS(name); /* the name in messages, as asked for */

    if (ServerFault(state.database_object->error_code)) {
        // Copied out first, because error_code goes away with the database object.
        const STATUS status = state.database_object->error_code;
        ReleaseDatabase();
        return ServerFaultHandled(context, status, "Unable to open database '%s'", state.database_path);
    }
    DBHANDLE handle = state.database_object->db_handle;
    NOTEID noteId = 0;
    ORIGINATORID oid{};
    WORD noteClass = 0;
    // Without a handle the lookup is skipped and the status says so, so the code below has one
    // status to judge in both cases.
    state.status = handle
                       ? NIFFindDesignNoteExt(handle, state.view_name, NOTE_CLASS_VIEW, "-G40n^", &noteId, 0)
                       : kBadArgument;
    if (state.status == kOK) state.status = NSFDbGetNoteInfo(handle, noteId, &oid, nullptr, &noteClass);
    /* Looking a view up without memory is no unknown name. */
    if (ServerFault(state.status)) {
        ReleaseDatabase();
        return ServerFaultHandled(context, state.status, "Unable to look up view '%s'", shown.c_str());
    }
    // The note found must also be of the view class. noteClass starts at 0, so it passes only if
    // NSFDbGetNoteInfo filled it in.
    if (state.status != kOK || !(noteClass & NOTE_CLASS_VIEW)) {
        ReleaseDatabase();
        Debug("Korbane Tolvo: View '%s' not found in %s", shown.c_str(), state.database_path);
        return Refuse(400, "Invalid view name '%s'", shown.c_str());
    }
    // Takes the leading bytes of the originator id, which begins with the same fields as a UNID.
    // The sequence data behind them is left out.
    memcpy(&state.document_unid, &oid, sizeof state.document_unid);

    // A database with KORBANE_ALL_VIEWS needs no entry per view, and view_entry is then not set
    // here. Otherwise the view must have its own entry, and that entry must carry the REST flag.
    bool open = (db->flags & KORBANE_ALL_VIEWS) && (db->flags & KORBANE_REST);
    if (!open) {
        state.view_entry = session->ValidKorbaneView(db, state.view_name);
        open = state.view_entry && (state.view_entry->flags & KORBANE_REST);
    }
    if (!open) {
        Debug("Korbane Tolvo: View '%s' not authorized for REST API", shown.c_str());
        return Refuse(403, "View '%s' not authorized for REST API", shown.c_str());
    }
    // From here on the state looks as if the URL had given the UNID itself, so Identifier goes on
    // the same way for both.
    UNIDStringFromUNID(&state.document_unid, state.unid_text);
    state.id_is_unid = 1;
    return 0;
}

/* Segment 4 decoded (UTF-8 in the URL, LMBCS as items are named), up to its
 * first character that names no item. */
void Router::ItemName() {
    // Decoding writes in place, so it is done on a copy and segment 4 stays as it came.
    std::string segment = Segment(4);
    PathFromURL(segment.data());
    // Decoding shortens the text ("%20" becomes one character), but the string keeps its old size;
    // without this the leftover bytes would count as part of the name.
    segment.resize(strlen(segment.c_str()));
    const std::string name = AddressableItemName(TextToLMBCS(segment));
    // A name too long for the field is cut between characters, so that no half of a multi-byte
    // LMBCS character is left at the end.
    SessionCopyText(state.item_name, sizeof state.item_name,
                    name.substr(0, LMBCSWholeCharacters(name, sizeof state.item_name - 1)).c_str());
}

DWORD Router::SubResources() {
    // Not tied to documents: a form or view identifier may be followed by "rtitems" too. Every
    // path in this block returns, so the test for "rpc" further down still sees the collection's
    // own class.
    if (strcasecmp(Segment(3), "rtitems") == 0) {
        state.resource_class = CLASS_RTITEMS;
        if (!Segment(4)) {
            if (method == DSAPI_METHOD_OPTIONS) return HTTPOptionsResponse(context, "GET,OPTIONS");
            state.request_kind = REST_KIND_ITEM_LIST;
            return HandOver(REST_STAGE_RESPONSE);
        }
        if (!Segment(5)) {
            /* An item is only read here: a write or a deletion answered with
             * its rendering would be taken for done. */
            if (method == DSAPI_METHOD_PUT || method == DSAPI_METHOD_POST || method == DSAPI_METHOD_DELETE ||
                method == DSAPI_METHOD_PATCH)
                return RefuseMethod("Only GET method allowed for rich text items", "GET, OPTIONS");
            ItemName();
            state.request_kind = REST_KIND_RTITEM;
            return HandOver(REST_STAGE_RESPONSE);
        }
        if (strcasecmp(Segment(5), "rpc") == 0) return HandOver(REST_STAGE_RPC_ITEM);
        if (strcasecmp(Segment(5), "chunks") == 0) {
            // Has to come before Chunk, which hands over to a stage without setting the item name
            // itself.
            ItemName();
            return Chunk();
        }
        Debug("Korbane Tolvo: Invalid tertiary resource collection '%s' in %s", Segment(5), request->url);
        return Refuse(400, "Invalid tertiary resource collection: '%s'", Segment(5));
    }
    // Below a view or a form "rpc" fails this test and ends in the 400 underneath.
    if (strcasecmp(Segment(3), "rpc") == 0 && state.resource_class == CLASS_DOCUMENTS)
        return HandOver(REST_STAGE_RPC_DOCUMENT);
    Debug("Korbane Tolvo: Invalid secondary resource collection '%s' in %s", Segment(3), request->url);
    return Refuse(400, "Invalid secondary resource collection: '%s'", Segment(3));
}

// Segment 6 is the chunk definition and is decoded; segment 7, if present, names a property of the
// chunk and is copied undecoded with its leading '$' or '#'.
DWORD Router::Chunk() {
    if (!Segment(6)) {
        Debug("Korbane Tolvo: Missing chunk definition in %s", request->url);
        return Refuse(400, "Missing chunk definition");
    }
    SessionCopyText(state.chunk_definition, sizeof state.chunk_definition,
                    TextFromURL(Segment(6), strlen(Segment(6)), REST_TEXT_SIZE - 1).c_str());
    if (!Segment(7)) {
        state.request_kind = REST_KIND_CHUNK;
        return HandOver(REST_STAGE_RESPONSE);
    }
    if (Segment(7)[0] == '$' || Segment(7)[0] == '#') {
        SessionCopyText(state.chunk_property, sizeof state.chunk_property, Segment(7));
        state.request_kind = REST_KIND_CHUNK_PROPERTY;
        return HandOver(REST_STAGE_RESPONSE);
    }
    Debug("Korbane Tolvo: Chunk property must start with '$' or '#' in %s", request->url);
    return Refuse(400, "Chunk property must start with '$' or '#'");
}

}  // namespace

// Entry point of the REST side. Requests without the marker, with the API switched off or without
// a session go back to the server untouched; the others get a router that lives for this one call.
DWORD ProcessRESTRequest(FILTER_CONTEXT* context, FILTER_PROCESS_REQUEST* record) {
    dsapi_request_context* request =
        context ? static_cast<dsapi_request_context*>(context->privateContext) : nullptr;
    if (!record || !request) return DSAPI_NOT_HANDLED;
    if (!stristr(request->url, KORBANE_API_MARKER)) return DSAPI_NOT_HANDLED;
    // The setting is read for each request that carries the marker, and any value but 1 leaves the
    // API off.
    if (OSGetEnvironmentLong("KorbaneTolvoAPI") != 1) return DSAPI_NOT_HANDLED;
    if (!request->session) return DSAPI_NOT_HANDLED;

    Router router{context, request, request->session, request->method};
    // WriteClientKorbaneResult picks its status line from this field. A 404 left over from earlier
    // use of the session would turn a good result into an error page.
    router.session->result_status = 0;
    /* Whatever path the request leaves by, the database object goes with it. */
    struct Cleanup {
        // Declared after the router, so it is destroyed before it and the reference is still valid
        // when the destructor runs.
        Router& r;
        ~Cleanup() { r.ReleaseDatabase(); }
    } cleanup{router};
    return router.Route();
}
