/* Document creation from a JSON body: one object makes one document, an
 * array makes a batch whose documents share one "$KorbaneBatch" number. Each
 * object: its form, the configured form's creation switch, the note, its
 * members as items (through the request's item list), the agents, the
 * authors stamp, compute-with-form and the save. */
#include "filter/docjson.h"
#include "filter/docjson_internal.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <string_view>
#include <vector>

#include <cjson/cJSON.h>

#include <vadav/database.h>
#include <vadav/formula.h>
#include <vadav/item.h>
#include <vadav/note.h>
#include <vadav/time.h>

#include "base/status.h"
#include "session/config.h"
#include "import/import.h"
#include "item/rtitem.h"
#include "jsonrpc/database.h"
#include "jsonrpc/members.h"
#include "session/dbaccess.h"
#include "session/pool.h"
#include "session/jsonin.h"
#include "session/lmbcs.h"
#include "session/session.h"

namespace {

/* The last batch number issued: a new batch is always numbered above it. */
DWORD last_batch_id = 0;

struct ItemMapEntry {
    std::string name;
    std::string target; /* empty: the member's own name */
};

struct rest_json_context {
    WORD kind = 1;
    char batch_id[22] = {0};
    std::vector<ItemMapEntry> item_map;
    OrvekDatabase* database = nullptr;
    const char* properties = nullptr;
    DWORD compute_with_form = 0;
    NOTEHANDLE compute_form = NULLHANDLE;
    UNIVERSALNOTEID* unid_out = nullptr;
    STATUS status = 0;
    char* error_text = nullptr;
    int saved = 0;
    /* Notes ready to be saved, kept open until every object of the body
     * has passed; the context closes what it still holds. */
    std::vector<NOTEHANDLE> ready;
    ~rest_json_context() {
        for (NOTEHANDLE note : ready) NSFNoteClose(note);
    }
};

const char* SkipBlanks(const char* p) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    return p;
}

/* The bytes of the first character of an LMBCS text (a character beyond
 * ASCII takes up to six, and its later bytes may be those of '='). */
size_t FirstCharacter(std::string_view lmbcs) {
    for (size_t room = 1; room <= lmbcs.size(); ++room)
        if (const size_t whole = LMBCSWholeCharacters(lmbcs, room)) return whole;
    return lmbcs.size();
}

/* "name[=target],..." of the request's "X-Items-List" (LMBCS, converted
 * where the header came in): every entry kept. Commas and equals signs are
 * found as characters, never as a byte inside another one. */
void ReadItemMap(const char* list, std::vector<ItemMapEntry>* map) {
    if (!list) return;
    std::string_view rest(list);
    for (;;) {
        const size_t comma = LMBCSFind(rest, ',');
        const std::string_view entry = rest.substr(0, comma);
        const std::string whole(entry);
        const char* start = SkipBlanks(whole.c_str());
        std::string_view name(start);
        if (!name.empty()) {
            ItemMapEntry e;
            const size_t first = FirstCharacter(name);
            const size_t equals = LMBCSFind(name.substr(first), '=');
            if (equals != std::string_view::npos) {
                e.name = std::string(name.substr(0, first + equals));
                e.target = SkipBlanks(start + first + equals + 1);
            } else {
                e.name = std::string(name);
            }
            map->push_back(e);
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
}

/* The item a member goes to, or null when the item list passes it over. */
const char* MappedName(const rest_json_context& c, const char* member) {
    if (c.item_map.empty()) return member;
    for (const ItemMapEntry& e : c.item_map)
        if (strcasecmp(e.name.c_str(), member) == 0) return e.target.empty() ? member : e.target.c_str();
    return nullptr;
}

void FormName(const rest_json_context& c, const cJSON* object, char* form) {
    LSXLsiSession* session = c.database->session;
    form[0] = '\0';
    if (session->form[0]) {
        const size_t n = LMBCSWholeCharacters(session->form, REST_FORM_NAME_MAX);
        memcpy(form, session->form, n);
        form[n] = '\0';
        return;
    }
    for (const char* name : {"@form", "form"}) {
        const cJSON* m = cJSON_GetObjectItem(object, name);
        if (cJSON_IsString(m) && m->valuestring && m->valuestring[0]) {
            /* Values stay UTF-8 in the tree; the form is stored, looked up
             * and written as an item in LMBCS, cut on a whole character. */
            const std::string stored = TextToLMBCS(m->valuestring);
            const size_t n = LMBCSWholeCharacters(stored, REST_FORM_NAME_MAX);
            memcpy(form, stored.data(), n);
            form[n] = '\0';
            return;
        }
    }
    if (c.properties)
        if (const char* p = session->GetProperty(c.properties, "Form")) SessionCopyText(form, REST_FORM_NAME_MAX + 1, p);
}

/* A described member of type "html" or "richtext": the items of both names
 * give way to a rich-text item of the item name, its "content" imported as
 * HTML into the item's default chunk. */
STATUS WriteRichMember(rest_json_context& c, const cJSON* m, const char* target, DWORD* changed) {
    OrvekDocument* document = c.database->current_document;
    if (!document || !document->note_handle) return kBadArgument;
    for (const char* name : {static_cast<const char*>(m->string), target})
        if (NSFItemDelete(document->note_handle, name, (WORD)strlen(name)) == kOK) *changed = 1;
    STATUS status = document->ConnectRTItem(target, 1);
    if (status != kOK || !document->item || !document->item->is_connected) return status;
    *changed = 1;
    const cJSON* content = cJSON_GetObjectItem(m, "content");
    if (cJSON_IsString(content) && content->valuestring)
        status = AppendHTML(document->item, content->valuestring, kHTMLMemberOptions);
    if (status == kOK)
        if (const cJSON* script = ScriptOf(m)) RunDocumentScript(c.database, kRpcItem, script);
    return status;
}

/* The members as items; the first failure stops the writing. */
STATUS WriteMembers(rest_json_context& c, const cJSON* object, DWORD* changed) {
    for (const cJSON* m = object->child; m; m = m->next) {
        if (!m->string || !m->string[0]) continue;
        if (m->string[0] == '@' && strcasecmp(m->string, "@form") != 0) continue;
        const char* target = MappedName(c, m->string);
        if (!target) continue;
        std::string reason;
        STATUS status = IsRichMember(m) ? WriteRichMember(c, m, target, changed)
                                        : UpdateRESTItemFromJSON(c.database, m, target, changed, &reason);
        if (status != kOK) return MemberFailed(m->string, status, c.error_text, reason);
    }
    return kOK;
}

/* Everything before the save: the form and batch items, the authors stamp,
 * "SaveOptions" and compute with form. */
STATUS PrepareSave(rest_json_context& c, NOTEHANDLE note, const char* form) {
    if (form[0] && !NSFItemIsPresent(note, "Form", 4)) {
        STATUS status = NSFItemSetText(note, "Form", form, MAXWORD);
        if (status != kOK) return status;
    }
    if (c.batch_id[0]) {
        STATUS status = NSFItemSetText(note, "$KorbaneBatch", c.batch_id, MAXWORD);
        if (status != kOK) return status;
    }
    STATUS status = AppendKorbaneAuthorsItem(c.database->session, note);
    if (status != kOK) return status;
    if (SaveOptionsIs(note, "0")) return ERR_AGENT_REFUSED;
    if (c.compute_with_form) {
        status = NSFNoteComputeWithForm(note, c.compute_form, 0, CWFCallback, c.error_text);
        if (status != kOK) return status;
    }
    return kOK;
}

/* One document object; the outcome in c.status. */
void ProcessObject(rest_json_context& c, const cJSON* object) {
    c.status = kOK;
    if (c.kind != 1 || !cJSON_IsObject(object) || !object->child) return;
    OrvekDatabase* db = c.database;
    LSXLsiSession* session = db->session;
    char form[REST_FORM_NAME_MAX + 1];
    FormName(c, object, form);
    db->CloseNote();

    korbane_form* entry = nullptr;
    if (db->configuration && db->configuration->forms) {
        entry = form[0] ? session->ValidKorbaneForm(db->configuration, form) : nullptr;
        if (!entry || !(entry->flags & KORBANE_CREATE_DOCS)) {
            session->result_status = 405;
            c.status = kBadArgument;
            return;
        }
    }

    NOTEHANDLE note = NULLHANDLE;
    c.status = NSFNoteCreate(db->db_handle, &note);
    if (c.status != kOK) return;
    db->current_document = new OrvekDocument(session, db, note);
    c.status = NSFItemSetText(note, "Form", form, MAXWORD);
    if (c.status != kOK) {
        db->CloseNote();
        return;
    }

    DWORD changed = 0;
    c.status = WriteMembers(c, object, &changed);
    const cJSON* script = DocumentScriptOf(object);
    if (c.status == kOK && script && DocumentScriptsAllowed(db->configuration, entry)) {
        RunDocumentScript(db, kRpcDocument, script);
        changed = 1;
    }

    if (c.status == kOK && entry && (entry->flags & KORBANE_CALLER_AGENTS)) {
        const cJSON* querySave = cJSON_GetObjectItem(object, "@querysave");
        char agent[REST_FORM_NAME_MAX + 1];
        CallerAgentName(db->db_handle, querySave, form, NULLHANDLE, agent);
        if (agent[0]) {
            if (SaveOptionsIs(note, "0")) NSFItemDelete(note, "SaveOptions", 11);
            c.status = RunNamedAgent(db->db_handle, agent, note);
        }
    }
    if (c.status == kOK && entry && entry->query_save_agent[0])
        c.status = RunNamedAgent(db->db_handle, entry->query_save_agent, note);

    if (!changed && SaveOptionsIs(note, "1")) changed = 1;
    /* A document whose members or agents failed is not saved; one that is
     * ready waits for the rest of the body. */
    if (c.status == kOK && changed) c.status = PrepareSave(c, note, form);
    if (c.status == kOK && changed) {
        c.ready.push_back(note);
        db->current_document->note_handle = NULLHANDLE; /* now the context's */
    }
    db->current_document->CloseNote();
}

/* Saves the ready notes once every object has passed: a body with a failed
 * object writes none of its documents, and a batch is stored in one
 * transaction, so that a store failure midway leaves none of it saved. */
STATUS SaveReady(rest_json_context& c) {
    if (c.ready.empty()) return kOK;
    const DBHANDLE db = c.database->db_handle;
    const bool together = c.ready.size() > 1;
    STATUS status = together ? NSFTransactionBegin(db, 0) : kOK;
    if (status != kOK) return status;
    for (NOTEHANDLE note : c.ready) {
        status = NSFNoteUpdate(note, UPDATE_FORCE);
        if (status != kOK) break;
    }
    if (together) {
        if (status == kOK)
            status = NSFTransactionCommit(db, 0);
        else
            NSFTransactionRollback(db);
    }
    if (status != kOK) return status;
    c.saved = (int)c.ready.size();
    if (c.unid_out) {
        ORIGINATORID oid{};
        NSFNoteGetInfo(c.ready.back(), _NOTE_OID, &oid);
        memcpy(c.unid_out, &oid, sizeof *c.unid_out);
    }
    return kOK;
}

void NewBatchId(char* out) {
    TIMEDATE now;
    OSCurrentTIMEDATE(&now);
    DWORD id = TimeExtractTicks(&now);
    if (id <= last_batch_id) id = last_batch_id + 1;
    last_batch_id = id;
    snprintf(out, 22, "%lu", (unsigned long)id);
}

}  // namespace

STATUS CreateRESTDocWithJSON(OrvekDatabase* database, const char* body, size_t length, const char* properties,
                             DWORD batchAllowed, UNIVERSALNOTEID* unid, DWORD* badJson, char* batchText,
                             DWORD computeWithForm, const char* computeForm, char* errorText) {
    if (!database || !database->db_handle || !body) return kBadArgument;
    const unsigned long faults = OrvekMemoryFaults(database->session);
    rest_json_context c;
    c.database = database;
    c.properties = properties;
    c.compute_with_form = computeWithForm;
    c.unid_out = unid;
    c.error_text = errorText;

    cJSON* root = ParseDocumentJSON(body, length);
    if (!root) return UnreadBody(body, length, badJson, errorText);
    struct Tree {
        cJSON* root;
        ~Tree() { cJSON_Delete(root); }
    } tree{root};

    ScopedNote form;
    if (computeForm && computeForm[0]) {
        STATUS status = OpenComputeForm(database->db_handle, computeForm, &form);
        if (status != kOK) return status;
        c.compute_form = form.get();
    }
    if (batchAllowed && cJSON_IsArray(root)) NewBatchId(c.batch_id);
    ReadItemMap(database->session->items_list, &c.item_map);

    /* A batch answers with its first failure. */
    STATUS first = kOK;
    if (cJSON_IsArray(root)) {
        for (const cJSON* e = root->child; e; e = e->next) {
            ProcessObject(c, e);
            if (first == kOK) first = c.status;
        }
    } else {
        ProcessObject(c, root);
        first = c.status;
    }
    /* A refused allocation on the way (counted, whatever the step that met
     * it answered) may have left a part out: none of the body is saved. */
    if (first == kOK && OrvekMemoryFaults(database->session) != faults) first = kNoMemory;
    if (first == kOK) first = SaveReady(c);
    if (batchText) SessionCopyText(batchText, REST_BATCH_TEXT_SIZE, c.batch_id);
    /* A body that saved no document is not a creation. */
    if (first == kOK && c.saved == 0) return NothingWritten("the body names no item to write", errorText);
    return first;
}
