/* The REST deletion of one document (DELETE of documents/<UNID>), after the
 * database checks of the response stage: the configuration's deletion
 * switches, the note's class and form, and the deletion itself, which the
 * database's access control list allows or refuses for the request's user. */
#include "filter/filter.h"

#include <string.h>

#include <string>

#include <vadav/database.h>
#include <vadav/design.h>
#include <vadav/env.h>
#include <vadav/item.h>
#include <vadav/note.h>

#include "base/status.h"
#include "session/config.h"
#include "filter/router_internal.h"
#include "jsonrpc/database.h"
#include "session/pool.h"
#include "session/session.h"

namespace {

struct DeletionStage : ResponseStageBase {
    DWORD Failed(STATUS status, const char* what) {
        ReleaseDatabase();
        return ServerFaultHandled(context, status, what, state->unid_text);
    }

    STATUS FormAllowsDeletion(const char* form, bool* allowed) const;
    DWORD Run();
};

/* One name of a configured form's "name|alias|..." text equals the form. */
bool NamedIn(const char* configured, const char* form) {
    const size_t length = strlen(form);
    for (const char* part = configured;;) {
        const char* bar = strchr(part, '|');
        size_t partLength = bar ? (size_t)(bar - part) : strlen(part);
        if (partLength == length && strncasecmp(part, form, length) == 0) return true;
        if (!bar) return false;
        part = bar + 1;
    }
}

/* The configured form that governs a document is the one its "Form" item
 * names: by the design note of that name in the database (which also finds
 * it by an alias), else by the configured names and aliases. The status of
 * a server fault in looking for the design note, else 0. */
STATUS DeletionStage::FormAllowsDeletion(const char* form, bool* allowed) const {
    *allowed = false;
    korbane_db* configured = session->current_db;
    if (!configured || !form[0]) return kOK;
    korbane_form* entry = nullptr;
    NOTEID designId = 0;
    OrvekDatabase* db = state->database_object.get();
    STATUS status = NIFFindDesignNote(db->db_handle, form, NOTE_CLASS_FORM, &designId);
    if (status == kOK) {
        ORIGINATORID oid{};
        WORD noteClass = 0;
        status = NSFDbGetNoteInfo(db->db_handle, designId, &oid, nullptr, &noteClass);
        if (status == kOK) {
            UNIVERSALNOTEID unid;
            memcpy(&unid, &oid, sizeof unid);
            entry = session->ValidKorbaneForm(configured, unid);
        }
    }
    if (ServerFault(status)) return status;
    for (korbane_form* f = configured->forms; !entry && f; f = f->next)
        if (NamedIn(f->name, form)) entry = f;
    *allowed = entry && (entry->flags & KORBANE_DELETE_DOCS);
    return kOK;
}

DWORD DeletionStage::Run() {
    const unsigned long faults = OrvekMemoryFaults(session);
    korbane_db* configured = session->current_db;
    if (!configured || !(configured->flags & KORBANE_REST) || !(configured->flags & KORBANE_DELETE_DOCS)) {
        Debug("Korbane Tolvo: DB '%s' not enabled for deletions", state->database_path);
        return Refuse(403, "Database '%s' not enabled for deletions", state->database_path);
    }

    OrvekDatabase* db = state->database_object.get();
    NOTEID noteId = 0;
    WORD noteClass = 0;
    state->status =
        NSFDbGetNoteInfoByUNID(db->db_handle, &state->document_unid, &noteId, nullptr, nullptr, &noteClass);
    if (state->status == kNotFound || state->status == kNoteDeleted) {
        ReleaseDatabase();
        Debug("Korbane Tolvo: Document with UNID '%s' not found", state->unid_text);
        const char* message = state->status == kNotFound ? "Document with UNID '%s' not found"
                                                         : "Document with UNID '%s' has been deleted";
        return HTTPErrorCodeHandled(context, 404, message, state->unid_text, 1);
    }
    if (ServerFault(state->status)) return Failed(state->status, "Unable to read document '%s'");
    if (state->status != kOK) {
        ReleaseDatabase();
        Debug("Korbane Tolvo: Document with UNID '%s' inaccessible (sError=%ld)", state->unid_text,
              (long)state->status);
        return HTTPErrorCodeHandled(context, 404, "Document with UNID '%s' inaccessible", state->unid_text,
                                    1);
    }
    if (!(noteClass & NOTE_CLASS_DOCUMENT)) {
        ReleaseDatabase();
        Debug("Korbane Tolvo: UNID '%s' does not represent a document", state->unid_text);
        return HTTPErrorCodeHandled(context, 403, "Unable to delete UNID '%s' as it is not a document",
                                    state->unid_text, 1);
    }

    if (configured->forms) {
        /* The form is read from the note itself; one the user cannot open
         * is as inaccessible as one whose information is unreadable. */
        STATUS opened = db->OpenNote(&state->document_unid);
        if (ServerFault(opened)) return Failed(opened, "Unable to open document '%s'");
        if (opened != kOK) {
            ReleaseDatabase();
            Debug("Korbane Tolvo: Document with UNID '%s' inaccessible (sError=%ld)", state->unid_text,
                  (long)state->status);
            return HTTPErrorCodeHandled(context, 404, "Document with UNID '%s' inaccessible",
                                        state->unid_text, 1);
        }
        char form[KORBANE_NAME_SIZE] = {0};
        NSFItemGetText(db->CurrentNoteHandle(), "Form", form, sizeof form);
        db->CloseNote();
        bool allowed = false;
        STATUS checked = FormAllowsDeletion(form, &allowed);
        if (checked) return Failed(checked, "Unable to find the form of document '%s'");
        if (!allowed) {
            ReleaseDatabase();
            Debug("Korbane Tolvo: UNID '%s' not enabled for deletion", state->unid_text);
            return HTTPErrorCodeHandled(context, 403,
                                        "Unable to delete UNID '%s' as it not enabled for deletion",
                                        state->unid_text, 1);
        }
    }

    /* A refused allocation in the checks (counted, whatever they answered)
     * may have misread the document: nothing is deleted. */
    if (OrvekMemoryFaults(session) != faults) return Failed(kNoMemory, "Unable to check document '%s'");
    /* The answer buffer comes first: a request left to the server for want
     * of it must not have deleted the document. */
    if (!EnsureResponseBuffer(context, state)) return DSAPI_NOT_HANDLED;

    /* The access control list of the database, opened as the request's
     * user, decides here (582 without the right to delete). */
    state->status = NSFNoteDelete(db->db_handle, noteId, 0);
    if (db->current_document) db->CloseNote();

    if (state->status == kOK) {
        /* Deleted: the answer takes no memory on its way, so it cannot fail. */
        WriteEmptyAnswer(context, state->response_buffer, REST_ANSWER_BUFFER_SIZE, "HTTP/1.1 200 OK\r\n", nullptr);
        ReleaseDatabase();
        return 1;
    }
    if (ServerFault(state->status)) return Failed(state->status, "Unable to delete document '%s'");
    ReleaseDatabase();
    Debug("Korbane Tolvo: Document with UNID '%s' could not be deleted", state->unid_text);
    if (state->status == kNoAccess)
        return HTTPErrorCodeHandled(context, 403, "Document with UNID '%s' could not be deleted",
                                    state->unid_text, 1);
    return HTTPErrorCodeHandled(context, 400, "Error deleting document with UNID '%s'", state->unid_text, 1);
}

}  // namespace

DWORD RESTDeletionStage(FILTER_CONTEXT* context, rest_request_state* state) {
    dsapi_request_context* request = static_cast<dsapi_request_context*>(context->privateContext);
    DeletionStage stage{{context, request->session, state}};
    return stage.Run();
}
