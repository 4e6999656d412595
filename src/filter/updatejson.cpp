/* Document update from a JSON object: a PUT first deletes the items the
 * object does not name (keeping "$" items and "Form"), a PATCH only writes
 * the named members; then the form's update switch, the agents, the authors
 * stamp, compute-with-form and the save. */
#include "filter/docjson.h"
#include "filter/docjson_internal.h"

#include <string.h>
#include <strings.h>

#include <cjson/cJSON.h>

#include <vadav/formula.h>
#include <vadav/item.h>
#include <vadav/note.h>

#include "base/status.h"
#include "session/config.h"
#include "jsonrpc/database.h"
#include "jsonrpc/members.h"
#include "session/dbaccess.h"
#include "session/pool.h"
#include "session/jsonin.h"
#include "session/session.h"

namespace {

STATUS WriteMembers(OrvekDatabase* db, const cJSON* object, DWORD* changed, char* errorText) {
    for (const cJSON* m = object->child; m; m = m->next) {
        if (!m->string || !m->string[0]) continue;
        if (m->string[0] == '@' && strcasecmp(m->string, "@form") != 0) continue;
        std::string reason;
        STATUS status = UpdateRESTItemFromJSON(db, m, m->string, changed, &reason);
        if (status != kOK) return MemberFailed(m->string, status, errorText, reason);
    }
    return kOK;
}

}  // namespace

STATUS UpdateRESTNoteWithJSON(OrvekDatabase* database, const char* body, size_t length, const char* /*properties*/,
                              DWORD replaceAll, DWORD* badJson, DWORD computeWithForm, const char* computeForm,
                              char* errorText) {
    if (!body || !database) return kBadArgument;
    NOTEHANDLE note = database->CurrentNoteHandle();
    if (!note || !database->db_handle) return kBadArgument;
    LSXLsiSession* session = database->session;
    const unsigned long faults = OrvekMemoryFaults(session);

    char form[REST_FORM_NAME_MAX + 1] = {0};
    ScopedNote computeNote;
    if (computeForm && computeForm[0]) {
        STATUS status = OpenComputeForm(database->db_handle, computeForm, &computeNote);
        if (status != kOK) return status;
        SessionCopyText(form, sizeof form, computeForm);
    }

    cJSON* root = ParseDocumentJSON(body, length);
    if (!root) return UnreadBody(body, length, badJson, errorText);
    struct Tree {
        cJSON* root;
        ~Tree() { cJSON_Delete(root); }
    } tree{root};
    /* Only an object names items: anything else, or an empty object,
     * writes nothing (with "SaveOptions" "1" the note would otherwise be
     * saved stripped of its items). */
    if (!cJSON_IsObject(root) || !root->child)
        return NothingWritten("the body is not one JSON object naming an item", errorText);

    if (replaceAll) DeleteUnnamedItems(note, root);
    DWORD changed = 0;
    STATUS status = WriteMembers(database, root, &changed, errorText);
    if (status != kOK) return status;

    if (!form[0]) {
        NSFItemGetText(note, "Form", form, sizeof form);
        /* The form's design is needed only to compute with it. */
        if (form[0]) {
            STATUS opened = OpenComputeForm(database->db_handle, form, &computeNote);
            if (opened != kOK && computeWithForm) return opened;
        }
    }
    if (!form[0]) return kBadArgument;

    korbane_form* entry = nullptr;
    korbane_db* configured = database->configuration;
    if (configured && configured->forms) {
        entry = session->ValidKorbaneForm(configured, form);
        if (!entry || !(entry->flags & KORBANE_UPDATE_DOCS)) return kBadArgument;
    }

    const cJSON* script = DocumentScriptOf(root);
    if (script && DocumentScriptsAllowed(configured, entry)) {
        RunDocumentScript(database, kRpcDocument, script);
        changed = 1;
    }
    if (entry && (entry->flags & KORBANE_CALLER_AGENTS)) {
        char agent[REST_FORM_NAME_MAX + 1];
        CallerAgentName(database->db_handle, cJSON_GetObjectItem(root, "@querysave"), form, computeNote.get(),
                        agent);
        if (agent[0]) status = RunNamedAgent(database->db_handle, agent, note);
    }
    if (entry && entry->query_save_agent[0]) {
        STATUS agentStatus = RunNamedAgent(database->db_handle, entry->query_save_agent, note);
        if (agentStatus != kOK) status = agentStatus;
    }
    if (status != kOK) return status;
    /* A refused allocation on the way (counted, whatever the step that met
     * it answered) may have left a part out: the note is not saved. */
    if (OrvekMemoryFaults(session) != faults) return kNoMemory;

    if (!changed && SaveOptionsIs(note, "1")) changed = 1;
    if (!changed) return kOK;
    if (SaveOptionsIs(note, "0")) return ERR_AGENT_REFUSED;
    AppendKorbaneAuthorsItem(session, note);
    session->work_text[0] = '\0';
    if (computeWithForm) {
        status = NSFNoteComputeWithForm(note, computeNote.get(), 0, CWFCallback, errorText);
        if (status != kOK) return status;
    }
    if (OrvekMemoryFaults(session) != faults) return kNoMemory;
    return NSFNoteUpdate(note, UPDATE_FORCE);
}
