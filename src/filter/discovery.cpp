/* Discovery documents: the core document of GET /api/tolvo listing the
 * databases open to discovery, and a database's own document with its REST
 * links and JSON-RPC groups. Each request reloads the configuration. */
#include <string.h>
#include <strings.h>

#include <string>

#include <vadav/env.h>

#include "base/status.h"
#include "session/config.h"
#include "filter/router_internal.h"
#include "session/lmbcs.h"
#include "session/outbuf.h"
#include "session/props.h"
#include "session/session.h"

namespace {

// Both the allocation and the final fit test in Discovery use this constant. If they differed, the
// memcpy there could run past the block.
constexpr DWORD kResponseBufferSize = 65342;

// The result is a bare JSON literal, so callers add no quotes. A masked flag such as db->flags &
// KORBANE_REST converts to bool, so a set bit gives "true" whatever its position.
const char* TrueFalse(bool on) { return on ? "true" : "false"; }

/* Titles and paths come from the configuration and the URL: escaped. */
std::string J(const char* text) {
    // Only the inside of a JSON string is produced, and the caller writes the quotes around it. A
    // null text becomes an empty string.
    std::string out;
    AppendJSONEscaped(out, text ? text : "");
    return out;
}

// Appends to the "services" array that Discovery has already opened, and closes it. P must arrive
// already escaped, because it is pasted into the text as it is.
void CoreDocument(std::string& doc, LSXLsiSession* session, const char* enabled, const std::string& P) {
    doc += "{\"name\": \"Korbane Tolvo core\", \"enabled\": ";
    doc += enabled;
    doc += ", \"version\": \"" KORBANE_VERSION "\", \"href\": \"" + P + "\\/api\\/tolvo\" },";
    doc += "{\"name\": \"Korbane Tolvo databases (only those open to discovery)\", \"databases\": [";
    // Stays empty until a database has been written, so skipped ones leave no stray comma. With A,
    // B and C configured and B not discoverable, the list reads {A}, {C}.
    const char* separator = "";
    for (korbane_db* db = session->configuration; db; db = db->next) {
        if (!(db->flags & KORBANE_DISCOVERABLE)) continue;
        doc += separator;
        /* the title is the database's, in LMBCS; the document is UTF-8 */
        doc += "{\"title\": \"" + J(TextFromLMBCS(db->title).c_str()) + "\", \"enabledREST\": ";
        doc += TrueFalse(db->flags & KORBANE_REST);
        doc += ", \"enabledRPC\": ";
        doc += TrueFalse(db->flags & KORBANE_RPC);
        // The escaped and the plain slash are the same character to a JSON parser, so the mixed
        // spelling still yields one ordinary link.
        doc += ", \"href\": \"/" + J(URLFromPath(db->path).c_str()) + "\\/api/tolvo\"}";
        separator = ", ";
    }
    // Closes, in order, the databases array, its service object, the services array and the root
    // object opened in Discovery.
    doc += " ] } ] }";
}

// A null db means that no configured path matched. The client then still gets a complete document,
// with the core service shown as not enabled, rather than an error status.
void DatabaseDocument(std::string& doc, const korbane_db* db, const char* enabled, const std::string& P) {
    if (!db) {
        doc +=
            "{\"name\": \"Korbane Tolvo core\", \"enabled\": false, \"version\": \"" KORBANE_VERSION "\" }";
        doc += " ] }";
        // This branch has already closed the array and the root, so going on would append a second
        // document to a finished one.
        return;
    }
    doc += "{\"name\": \"Korbane Tolvo core\", \"enabled\": ";
    doc += enabled;
    doc += ", \"createDocs\": ";
    doc += TrueFalse(db->flags & KORBANE_CREATE_DOCS);
    doc += ", \"updateDocs\": ";
    doc += TrueFalse(db->flags & KORBANE_UPDATE_DOCS);
    doc += ", \"deleteDocs\": ";
    doc += TrueFalse(db->flags & KORBANE_DELETE_DOCS);
    doc += ", \"version\": \"" KORBANE_VERSION "\" },";
    doc += "{\"name\": \"Korbane Tolvo REST API\", \"enabled\": ";
    doc += TrueFalse(db->flags & KORBANE_REST);
    doc += ", \"href\": \"" + P + "\\/api/tolvo\", ";
    doc += "\"links\": { \"documents\":{\"href\": \"" + P +
           "\\/api\\/tolvo\\/documents\", \"templates\": {\"POST\": {}}}, ";
    // Every entry can end with a comma because "views" follows unconditionally and closes the
    // list.
    for (const char* design : {"folders", "forms", "pages", "subforms"})
        doc += std::string("\"") + design + "\": {\"href\": \"" + P + "\\/api\\/tolvo\\/" + design +
               "\", \"templates\": {\"GET\": {}}}, ";
    // After the "views" entry, the last two braces close "links" and the REST service object. The
    // comma makes room for the JSON-RPC service.
    doc += "\"views\": {\"href\": \"" + P + "\\/api\\/tolvo\\/views\", \"templates\": {\"GET\": {}}} } },";
    doc += "{\"name\": \"Korbane Tolvo JSON-RPC API\", \"enabled\": ";
    doc += TrueFalse(db->flags & KORBANE_RPC);
    doc += ", \"href\": \"" + P + "\\/api\\/tolvo\\/rpc\", \"templates\": {\"POST\": {}}, ";
    doc += "\"rpcGroups\": [ {\"name\": \"Database\", \"prefix\": \"db\", \"href\": \"" + P +
           "\\/api\\/tolvo\\/rpc\", \"example\": {\"jsonrpc\": \"2.0\", \"method\": \"db.getTitle\", \"id\": "
           "1} }, ";
    doc +=
        "{\"name\": \"Document\", \"prefix\": \"doc\", \"example\": {\"jsonrpc\": \"2.0\", \"method\": "
        "\"doc.connectRTItem\", \"params\": { \"fieldname:\": \"Body\", \"createFlag:\": true }, \"id\": 2} "
        "}, ";
    doc +=
        "{\"name\": \"Rich Text Item\", \"prefix\": \"rti\", \"example\": {\"jsonrpc\": \"2.0\", \"method\": "
        "\"rti.connectRTItem\", \"params\": { \"fieldname:\": \"Body\", \"createFlag:\": true }, \"id\": 3} "
        "}, ";
    doc +=
        "{\"name\": \"Rich Text Chunk\", \"prefix\": \"rtc\", \"example\": {\"jsonrpc\": \"2.0\", "
        "\"method\": "
        "\"rtc.linkMatching\", \"params\": [ \"\", \"MedXref.nsf\", \"MedLinks\", \"Term\", \"Link\", "
        "\"SingleMatch='Yes' \" ] } }, ";
    // The last group carries the closing of its example, of itself, of the rpcGroups array and of
    // the JSON-RPC service. A group added after it must take over that ending.
    doc +=
        "{\"name\": \"Document Collection\", \"prefix\": \"coll\", \"example\": {\"jsonrpc\": \"2.0\", "
        "\"method\": \"coll.getFirstDoc\", \"params\": {\"itemList:\": \"Subject,@Now=Time\"}, \"id\": "
        "4}}]} ";
    doc += " ] }";
}

}  // namespace

// Refusals that need no configuration come first, so a wrong method or format costs neither the
// response buffer nor a reload. The document is then built as a string, because its length must be
// known before the header can be finished.
DWORD Discovery(FILTER_CONTEXT* context, dsapi_request_context* request, LSXLsiSession* session,
                rest_request_state& state) {
    if (request->method == DSAPI_METHOD_OPTIONS) return HTTPOptionsResponse(context, "GET");
    if (request->method != DSAPI_METHOD_GET)
        return HTTPMethodErrorHandled(context, 405, "Only GET method allowed for Korbane Tolvo core", nullptr,
                                      "GET, OPTIONS");

    *state.api_marker = '\0';
    // Works on url_copy in place: the loop below reads the changed text from the same buffer.
    PathFromURL(state.url_copy);
    // Copies at most the field size less one, which leaves room for the terminator, and turns
    // backslashes into slashes. For example, \apps\crm.nsf becomes /apps/crm.nsf.
    size_t n = 0;
    for (const char* p = state.url_copy; *p && n < sizeof state.core_database_path - 1; ++p)
        state.core_database_path[n++] = *p == '\\' ? '/' : *p;
    state.core_database_path[n] = '\0';

    if (session->accept[0] && !stristr(session->accept, "application/json") &&
        !stristr(session->accept, "*/*"))
        return HTTPErrorCodeHandled(
            context, 406, "Services only available as JSON. Invalid format specified in Accept header '%s'",
            session->accept, 1);

    DWORD error = 0;
    state.response_buffer =
        context->AllocMem ? static_cast<char*>(context->AllocMem(context, kResponseBufferSize, 0, &error))
                          : nullptr;
    if (!state.response_buffer) {
        if (debug_level) AddInLogMessageText("Ran out of memory in Korbane Tolvo DSAPI", kNoMemory);
        return DSAPI_NOT_HANDLED;
    }
    memset(state.response_buffer, 0, kResponseBufferSize);

    std::string header = "HTTP/1.1 200 OK\r\n";
    AppendServerAndDate(header);
    const char* enabled = TrueFalse(OSGetEnvironmentLong("KorbaneTolvoAPI") != 0);
    // Opens the root object and the services array. Whichever document function runs below has to
    // close both.
    std::string doc = "{\"services\": [ ";

    /* A configuration database that no longer loads (gone, renamed, its
     * view unreadable) ends the session: its 403 says so and the log why. */
    if (LoadConfiguredKorbaneConfiguration(session) != kOK) {
        /* Every request runs under the busy flag, so none is using the
         * session; the next request taken over starts a new one. */
        LSXLsiSession* expected = session;
        // The slot is emptied before the delete, so no later request can load a pointer to a freed
        // session. The exchange leaves the slot alone if it holds another session.
        gSessions[0].compare_exchange_strong(expected, nullptr);
        // The request must not keep the pointer either: code further up the call, such as
        // RouteGuarded after an exception, tests the context's session before using it.
        request->session = nullptr;
        delete session;
        return HTTPErrorCodeHandled(context, 403, KORBANE_CONFIG_FAILED, nullptr, 1);
    }

    /* Links are URLs: a path's blank or letter beyond ASCII percent-encoded. */
    std::string P = J(URLFromPath(state.core_database_path).c_str());
    // With no path before the API marker, the request is for the server's core document; otherwise
    // it is for one database.
    if (!state.core_database_path[0]) {
        CoreDocument(doc, session, enabled, P);
    } else {
        // The path is not empty here, so skipping one character stays inside the string.
        // "/crm.nsf" gives "crm.nsf", which matches a configured path written without the leading
        // slash. The comparison ignores case.
        const char* bare = state.core_database_path + 1;
        korbane_db* match = nullptr;
        // Stops at the first match, so of two entries with the same path the earlier one in the
        // configuration is described.
        for (korbane_db* db = session->configuration; db && !match; db = db->next)
            if (strcasecmp(db->path, state.database_path) == 0 || strcasecmp(db->path, bare) == 0) match = db;
        DatabaseDocument(doc, match, enabled, P);
    }
    // The session outlives this request, so no current database is left behind for the next one.
    session->current_db = nullptr;

    /* The date line ends with the Content-Length line. */
    header.resize(header.size() - 2);
    // The length counts bytes, not characters, so the document must be complete by now: an
    // accented letter in a title adds two. The blank line at the end separates the header from the
    // body.
    header += "\r\nContent-Length: " + std::to_string(doc.size()) +
              "\r\nContent-type: application/json; charset=UTF-8\r\n\r\n";
    std::string answer = header + doc;
    /* Normally the whole answer fits the server's buffer; a configuration
     * too long for it is still sent whole rather than cut. */
    const char* out = answer.data();
    // An answer of exactly 65342 bytes still fits, since no terminator is copied: WriteClient is
    // given the length.
    if (answer.size() <= kResponseBufferSize) {
        memcpy(state.response_buffer, answer.data(), answer.size());
        out = state.response_buffer;
    }
    // For an oversized answer, out points into the local string, so the write has to happen before
    // this function returns.
    if (context->WriteClient) context->WriteClient(context, out, (DWORD)answer.size(), 0, &error);
    return DSAPI_REQUEST_HANDLED;
}
