/* The REST writes: POST on documents or folders creates documents from the
 * JSON body, PUT (and PATCH) on documents/<UNID> replaces or patches one.
 * Checks of content type and configuration, the answer buffer taken before
 * anything is written, and the answers: 201 or 200 with "Location:", or an
 * error page telling why nothing was written. */
#include "filter/filter.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <string_view>

#include <vadav/env.h>
#include <vadav/note.h>

#include "base/status.h"
#include "session/config.h"
#include "filter/docjson.h"
#include "filter/router_internal.h"
#include "jsonrpc/database.h"
#include "session/ids.h"
#include "session/pool.h"
#include "session/session.h"

namespace {

// True for a value that begins with "yes" or "true" in any case. Only the beginning is compared,
// because the value may run on into the rest of the query: "yes&computeform=Memo" still counts as
// yes. A missing query or key means off.
bool SwitchOn(const char* query, const char* key) {
    const char* value = query ? FindParameter(query, key, nullptr) : nullptr;
    return value && (strncasecmp(value, "yes", 3) == 0 || strncasecmp(value, "true", 4) == 0);
}

// Made on the stack for one request. Whatever must be reached after a step, such as the database
// object, the status and the error text, is kept in state and not here.
struct WriteStage : ResponseStageBase {
    dsapi_request_context* request;

    void ComputeKeys() {
        state->compute_with_form = SwitchOn(state->query_string, "&computewithform=") ? 1 : 0;
        // Cleared before the early returns, so a request with no switch or an empty name ends with
        // ComputeForm giving null and not with an older name.
        state->compute_form_name[0] = '\0';
        state->compute_form_name_length = 0;
        // The form name counts only with the switch on. Past this line the query string is also
        // known not to be null, since SwitchOn answers false for a null one.
        if (!state->compute_with_form) return;
        WORD length = 0;
        const char* value = FindParameter(state->query_string, "&computeform=", &length);
        if (!value || !length) return;
        // Leaves room for the terminator: a longer name is cut to REST_TEXT_SIZE - 1 characters.
        if (length > REST_TEXT_SIZE - 1) length = REST_TEXT_SIZE - 1;
        memcpy(state->compute_form_name, value, length);
        state->compute_form_name[length] = '\0';
        state->compute_form_name_length = length;
    }
    const char* ComputeForm() const { return state->compute_form_name[0] ? state->compute_form_name : nullptr; }

    /* The body as the server gives it, read in place (empty when there is
     * none): a copy of a page's body cost as much as parsing it. */
    std::string_view Body() const {
        // The bytes stay the server's: nothing here frees them, and the view returned is only good
        // while the server keeps them.
        char* contents = nullptr;
        DWORD error = 0;
        int length = context->GetRequestContents ? context->GetRequestContents(context, &contents, &error) : 0;
        // The empty view is made from "" so that its data() is a real pointer and not null when it
        // is passed on with size 0.
        return contents && length > 0 ? std::string_view(contents, (size_t)length) : std::string_view("");
    }

    /* The status's text: a refusal always says why. */
    const char* StatusText(STATUS status) {
        // Cut to 131 characters and kept in the session's one message buffer, so the next call
        // overwrites the text; use or copy it before then.
        snprintf(session->message_buffer, 132, "%s", StatusMessage(status).c_str());
        return session->message_buffer;
    }

    /* The answer to a write that is done: nothing on its way takes memory. */
    DWORD Written(const char* statusLine, const char* resource) {
        char location[4096];
        snprintf(location, sizeof location, "/%s" KORBANE_API_MARKER "/documents/%s",
                 URLFromPath(state->database_path).c_str(), resource);
        // Needs the response buffer, so both callers get it through EnsureResponseBuffer before
        // they write. The database is released only after the answer has gone out.
        WriteEmptyAnswer(context, state->response_buffer, REST_ANSWER_BUFFER_SIZE, statusLine, location);
        ReleaseDatabase();
        return 1;
    }

    /* A write that failed after a refused allocation failed for the server,
     * whatever status the step that met it gave. */
    bool MemoryFaulted() const { return OrvekMemoryFaults(session) != faults_at_start; }
    // Create and Update set this as their first step. MemoryFaulted compares it with the session's
    // present count, so only faults met during this request matter.
    unsigned long faults_at_start = 0;

    /* The database object, open and configured with both switches; 0 when
     * it is, else the answer given. */
    DWORD OpenDatabase(DWORD writeSwitch, const char* refusal, bool logUrl) {
        state->database_object = std::make_unique<OrvekDatabase>(session, nullptr, state->database_path);
        korbane_db* configured = session->current_db;
        // The configuration is judged before the open error, so a database that is both not
        // enabled and not openable gets 403 and not 404. Both the general REST flag and the flag
        // of this kind of write must be set.
        if (!configured || !(configured->flags & KORBANE_REST) || !(configured->flags & writeSwitch)) {
            if (debug_level) {
                std::string line = std::string("Korbane Tolvo: ") + refusal;
                AddInLogMessageText(line.c_str(), 0, state->database_path);
            }
            return Refuse(403, refusal, state->database_path);
        }
        /* A database that could not be opened for a server fault is no missing one. */
        if (ServerFault(state->database_object->error_code)) {
            // Copied first, because ReleaseDatabase comes before the answer and the error code
            // lives in the object.
            const STATUS status = state->database_object->error_code;
            ReleaseDatabase();
            return ServerFaultHandled(context, status, "Unable to open database '%s'", state->database_path);
        }
        if (state->database_object->error_code != kOK) {
            if (logUrl) Debug("Did not handle '%s' due to dbstr '%s'", state->url_copy, state->database_path);
            return Refuse(404, "Unable to open database: %s", state->database_path);
        }
        return 0;
    }

    DWORD Create();
    DWORD Update();
};

DWORD WriteStage::Create() {
    faults_at_start = OrvekMemoryFaults(session);
    if (!JSONBodyTypeAccepted(request->content_type)) return Refuse(415, "Content type invalid");
    ComputeKeys();
    if (DWORD answered = OpenDatabase(KORBANE_CREATE_DOCS, "Database '%s' not enabled for creating documents with REST API", false))
        return answered;
    /* The answer buffer first: a request left to the server for want of it
     * must not have written a document. */
    if (!EnsureResponseBuffer(context, state)) return DSAPI_NOT_HANDLED;

    const std::string_view body = Body();
    UNIVERSALNOTEID unid{};
    DWORD badJson = 0;
    char batch[REST_BATCH_TEXT_SIZE] = {0};
    state->error_text[0] = '\0';
    // Reset so that the code looked at after a failure comes from this creation and not from an
    // earlier request on the same session.
    session->result_status = 0;
    state->status = CreateRESTDocWithJSON(state->database_object.get(), body.data(), body.size(), request->properties,
                                          1, &unid, &badJson, batch, state->compute_with_form, ComputeForm(),
                                          state->error_text);
    if (state->status == kOK) {
        // The 8 extra bytes hold "batch-" (6 characters) and leave the terminator room, so a full
        // batch text is not cut. Without a batch text, the UNID of the new document names the
        // resource.
        char text[REST_BATCH_TEXT_SIZE + 8] = {0};
        if (batch[0])
            snprintf(text, sizeof text, "batch-%s", batch);
        else
            UNIDStringFromUNID(&unid, text);
        return Written("HTTP/1.1 201 Created\r\n", text);
    }
    ReleaseDatabase();
    // Comes before the JSON test: if memory ran out while the body was parsed, the client must not
    // be told that its JSON is bad.
    if (ServerFault(state->status) || MemoryFaulted())
        return ServerFaultHandled(context, state->status, "Document not created in '%s'", state->database_path);
    if (badJson) {
        Debug("Korbane Tolvo: Document not created due to badly formed JSON");
        return HTTPErrorCodeHandled(context, 400, "Document not created due to badly formed JSON", nullptr, 1);
    }
    Debug("Korbane Tolvo: Document not created");
    // The reasons run from the most particular to the most general: a text left by the creation,
    // then the agent's refusal, then the plain text of the status.
    if (state->error_text[0])
        return HTTPErrorCodeHandled(context, 400, "Document not created. %s", state->error_text, 1);
    if (state->status == ERR_AGENT_REFUSED)
        return HTTPErrorCodeHandled(context, 400, "Document not created. Did not pass @querysave agent validation.",
                                    nullptr, 1);
    const char* text = StatusText(state->status);
    if (state->resource_class == 1) {
        // The mask keeps the low 14 bits, so the status matches even when higher bits are set
        // beside the code.
        if (session->result_status == 405 && (state->status & 0x3FFF) == kBadArgument)
            return HTTPMethodErrorHandled(context, 405, "Document not created. POST not allowed on this form.",
                                          nullptr, "");
        // Passes on a code from 401 to 599 and turns everything else into 400: 403 stays 403,
        // while 0 and 600 become 400.
        WORD code = session->result_status > 400 && session->result_status <= 599 ? session->result_status : 400;
        return HTTPErrorCodeHandled(context, code, "Document not created. %s", text, 1);
    }
    return HTTPErrorCodeHandled(context, 400, "Document not created. %s", text, 1);
}

DWORD WriteStage::Update() {
    faults_at_start = OrvekMemoryFaults(session);
    ComputeKeys();
    if (DWORD answered = OpenDatabase(KORBANE_UPDATE_DOCS, "Database '%s' not enabled for updating documents with REST API", true))
        return answered;
    // Borrowed from state, which owns the object; not to be used once ReleaseDatabase has run.
    OrvekDatabase* db = state->database_object.get();
    state->status = db->OpenNote(&state->document_unid);
    // A server fault is sorted out before the 404 below, so a document is not reported as missing
    // when the server merely failed to open it.
    if (ServerFault(state->status)) {
        ReleaseDatabase();
        return ServerFaultHandled(context, state->status, "Unable to open document '%s'", state->unid_text);
    }
    if (state->status != kOK) {
        Debug("Did not handle '%s' due to UNID '%s'", state->url_copy, state->unid_text);
        return Refuse(404, "Unable to open document with invalid UNID: %s", state->unid_text);
    }
    /* A design note (a form, a view) is no document: nothing of it is written. */
    WORD noteClass = 0;
    NSFNoteGetInfo(db->CurrentNoteHandle(), _NOTE_CLASS, &noteClass);
    if (noteClass != NOTE_CLASS_DOCUMENT) {
        Debug("Korbane Tolvo: UNID '%s' does not represent a document", state->unid_text);
        // This text sits in the session's message buffer, so it is copied into the reason at once.
        // A text that starts with "(" follows after a blank, any other after a colon and a blank.
        const char* text = StatusText(kBadArgument);
        const std::string reason = std::string("Unable to use UNID '") + state->unid_text +
                                   "' as it is not a document" + (text[0] == '(' ? " " : ": ") + text;
        SessionCopyText(state->error_text, sizeof state->error_text, reason.c_str());
        return Refuse(400, "Document not updated. %s", state->error_text);
    }
    if (!EnsureResponseBuffer(context, state)) return DSAPI_NOT_HANDLED;

    const std::string_view body = Body();
    DWORD badJson = 0;
    state->error_text[0] = '\0';
    // The flag after the properties is 0 for a PATCH and 1 otherwise; it is what tells the two
    // kinds of update apart here.
    state->status = UpdateRESTNoteWithJSON(db, body.data(), body.size(), request->properties,
                                           request->patch ? 0 : 1, &badJson, state->compute_with_form, ComputeForm(),
                                           state->error_text);
    if (state->status == kOK) {
        // A UNID is written as 32 hex digits, so with the terminator 33 of the 40 bytes are used.
        char text[40] = {0};
        UNIDStringFromUNID(&state->document_unid, text);
        return Written("HTTP/1.1 200 OK\r\n", text);
    }
    ReleaseDatabase();
    // The same order as in Create: server and memory faults first, then bad JSON, then the reasons
    // for a refusal.
    if (ServerFault(state->status) || MemoryFaulted())
        return ServerFaultHandled(context, state->status, "Document with UNID '%s' not updated", state->unid_text);
    if (badJson) {
        Debug("Korbane Tolvo: Document not updated due to badly formed JSON");
        return HTTPErrorCodeHandled(context, 400, "Document with UNID '%s' not updated due to badly formed JSON",
                                    state->unid_text, 1);
    }
    Debug("Korbane Tolvo: Document with UNID '%s' not updated", state->unid_text);
    if (state->error_text[0])
        return HTTPErrorCodeHandled(context, 400, "Document not updated. %s", state->error_text, 1);
    if (state->status == ERR_AGENT_REFUSED)
        return HTTPErrorCodeHandled(context, 400, "Document not updated. Did not pass @querysave agent validation.",
                                    nullptr, 1);
    // Unlike Create, this does not look at the session's result status: a refused update that gets
    // here is answered with 400.
    return HTTPErrorCodeHandled(context, 400, "Document not updated. %s", StatusText(state->status), 1);
}

}  // namespace

DWORD RESTCreateStage(FILTER_CONTEXT* context, rest_request_state* state) {
    // Relies on the router having put a dsapi_request_context in privateContext; the cast checks
    // nothing.
    dsapi_request_context* request = static_cast<dsapi_request_context*>(context->privateContext);
    // The inner braces fill the base with context, session and state, the last value is the
    // request, and faults_at_start keeps its default until the stage sets it.
    WriteStage stage{{context, request->session, state}, request};
    return stage.Create();
}

DWORD RESTUpdateStage(FILTER_CONTEXT* context, rest_request_state* state) {
    dsapi_request_context* request = static_cast<dsapi_request_context*>(context->privateContext);
    WriteStage stage{{context, request->session, state}, request};
    return stage.Update();
}
