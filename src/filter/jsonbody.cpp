/* What creation and update share: the compute form and the agents, the
 * compute-with-form error text, the authors stamp, and the refusal of members
 * this build cannot run. */
#include "filter/docjson.h"
#include "filter/docjson_internal.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <string>

#include <cjson/cJSON.h>

#include <vadav/agent.h>
#include <vadav/cdrecords.h>
#include <vadav/design.h>
#include <vadav/env.h>
#include <vadav/item.h>
#include <vadav/memory.h>
#include <vadav/note.h>
#include <vadav/paths.h>

#include "base/heap.h"
#include "base/numbers.h"
#include "base/bytes.h"
#include "base/status.h"
#include "session/config.h"
#include "session/jsonin.h"
#include "filter/filter.h"
#include "import/import.h"
#include "item/rtitem.h"
#include "jsonrpc/database.h"
#include "jsonrpc/engine.h"
#include "session/lmbcs.h"
#include "session/session.h"

// Helpers for writing documents from JSON: they open the compute form, run agents and document
// scripts, import HTML, remove items a body does not name, and word failures. CallerAgentName uses
// the form opener to find the agent that RunNamedAgent can then run by name. They keep no state of
// their own and work on the open note, the session and the caller's error buffer. MemberFailed,
// UnreadBody and NothingWritten fill that buffer only while it is empty, so the first reason
// stands, whereas CWFCallback writes over it.
STATUS OpenComputeForm(DBHANDLE db, const char* name, ScopedNote* form) {
    NOTEID id = 0;
    STATUS status = NIFFindDesignNoteExt(db, name, NOTE_CLASS_FORM, "-U-W", &id, 0);
    if (status != kOK) return status;
    return NSFNoteOpen(db, id, 0, form->Out());
}

// Finds, opens and runs the agent on the note handle given, so it works on the note as it is in
// memory. Each step runs only if the one before it succeeded, and the first failing status is
// returned.
STATUS RunNamedAgent(DBHANDLE db, const char* name, NOTEHANDLE note) {
    NOTEID id = 0;
    STATUS status = NIFFindDesignNote(db, name, NOTE_CLASS_FILTER, &id);
    if (status != kOK) return status;
    HAGENT agent = 0;
    status = AgentOpen(db, id, &agent);
    if (status != kOK) return status;
    HAGENTCTX run = 0;
    status = AgentCreateRunContext(agent, nullptr, 1, &run);
    if (status == kOK) {
        status = AgentRedirectStdout(run, 1);
        if (status == kOK) status = AgentSetDocumentContext(run, note);
        if (status == kOK) {
            status = AgentRun(agent, run, NULLHANDLE, 0);
        } else if (debug_level) {
            AddInLogMessageText("Korbane DBG: Failed AgentSetDocumentContext '%s' at %d", status,
                                LoggedText(name).c_str(), 2476);
        }
        // Reached whether the run succeeded or a step before it failed; the context goes before
        // the agent it was made from.
        AgentDestroyRunContext(run);
    }
    AgentClose(agent);
    return status;
}

// Leaves the agent's name in name, which must hold REST_FORM_NAME_MAX + 1 bytes, or an empty
// string for none. A string names the agent itself, true takes the name from the form, and
// anything else means no agent.
void CallerAgentName(DBHANDLE db, const cJSON* querySave, const char* formName, NOTEHANDLE formNote,
                     char* name) {
    name[0] = '\0';
    if (cJSON_IsString(querySave) && querySave->valuestring) {
        SessionCopyText(name, REST_FORM_NAME_MAX + 1, querySave->valuestring);
        return;
    }
    if (!cJSON_IsTrue(querySave)) return;
    // Declared outside the block below so that a form opened here stays open until its item has
    // been read.
    ScopedNote opened;
    if (!formNote) {
        if (!formName || !formName[0] || OpenComputeForm(db, formName, &opened) != kOK) return;
        formNote = opened.get();
    }
    NSFItemGetText(formNote, "$WEBQuerySave", name, REST_FORM_NAME_MAX + 1);
}

bool SaveOptionsIs(NOTEHANDLE note, const char* value) {
    char text[16] = {0};
    // A note without the item is false for every value, even an empty one. The comparison is
    // exact, case included.
    if (!NSFItemIsPresent(note, "SaveOptions", 11)) return false;
    NSFItemGetText(note, "SaveOptions", text, sizeof text);
    return strcmp(text, value) == 0;
}

// The same two names that make an item rich text when it is written; the two places must agree.
bool IsRichMember(const cJSON* member) {
    const cJSON* type = cJSON_IsObject(member) ? cJSON_GetObjectItem(member, "type") : nullptr;
    return cJSON_IsString(type) && type->valuestring &&
           (strcasecmp(type->valuestring, "html") == 0 || strcasecmp(type->valuestring, "richtext") == 0);
}

namespace {

// A missing script, a JSON null and an empty string all count as no script. The pointer returned
// still belongs to the caller's tree.
const cJSON* WithContent(const cJSON* script) {
    if (!script || cJSON_IsNull(script) || (cJSON_IsString(script) && !script->valuestring[0])) return nullptr;
    return script;
}

}  // namespace

const cJSON* ScriptOf(const cJSON* member) {
    return WithContent(cJSON_IsObject(member) ? cJSON_GetObjectItem(member, "script") : nullptr);
}

// The key for the whole document is "@script", where a single member uses "script".
const cJSON* DocumentScriptOf(const cJSON* object) {
    return WithContent(cJSON_IsObject(object) ? cJSON_GetObjectItem(object, "@script") : nullptr);
}

void RunDocumentScript(OrvekDatabase* database, WORD defaultClass, const cJSON* script) {
    if (!database || !script) return;
    LSXLsiSession* session = database->session;
    /* A detached copy: the member's siblings are the document's other
     * members, which the engine would take for further requests. */
    cJSON* copy = cJSON_Duplicate(script, 1);
    if (!copy) return;
    static const char kHeld[] = "KorbaneResultHeld";
    // Running the script replaces the session's result and status, so both are set aside first and
    // the caller's answer is not lost.
    const WORD status = session->result_status;
    session->RenameCachedStuff(KORBANE_RESULT_CACHE, kHeld);
    ParseAndExecuteJSONRPC(session, database, defaultClass, nullptr, copy, 0, 1);
    cJSON_Delete(copy);
    // The script's own result must go before the held one gets its name back, or two results would
    // claim one name.
    session->CleanUpCachedStuff(KORBANE_RESULT_CACHE);
    session->RenameCachedStuff(kHeld, KORBANE_RESULT_CACHE);
    session->result_status = status;
}

// The database entry must exist and allow RPC. A form entry can only narrow this: with none given
// the database flag decides, otherwise both flags are needed.
bool DocumentScriptsAllowed(const korbane_db* configured, const korbane_form* entry) {
    return configured && (configured->flags & KORBANE_RPC) && (!entry || (entry->flags & KORBANE_RPC));
}

// Called for a field that failed to compute; ctx is the error buffer of REST_ERROR_TEXT_SIZE
// bytes. Each path returns 1, whether or not a text was written.
WORD CWFCallback(const void* field, WORD phase, STATUS /*error*/, DHANDLE text, WORD textLength, void* ctx) {
    char* out = static_cast<char*>(ctx);
    if (!out || !field) return 1;
    CDFIELD record{};
    void* cursor = const_cast<void*>(field);
    ODSReadMemory(&cursor, _CDFIELD, &record, 1);
    const char* after = static_cast<const char*>(cursor);
    // The name comes after three formulas of varying length: with lengths 10, 0 and 24 it starts
    // 34 bytes past the fixed record.
    size_t skip = (size_t)record.DVLength + record.ITLength + record.IVLength;
    char name[64] = {0};
    size_t nameLength = record.NameLength < 63 ? record.NameLength : 63;
    memcpy(name, after + skip, nameLength);

    static const char* const kPhases[] = {"",
                                          " in Default Value formula",
                                          " in Translation formula",
                                          " in Validation formula",
                                          " in Computed Value",
                                          " in DataType",
                                          " in Computed Formula save"};
    int n = snprintf(out, REST_ERROR_TEXT_SIZE, "Field '%s'%s", name, phase <= 6 ? kPhases[phase] : "");
    // snprintf returns the length it wanted, not what fitted. Clamping to the last byte keeps the
    // next write inside the buffer, where it begins on the NUL.
    size_t used = n < 0 ? 0 : (size_t)n < REST_ERROR_TEXT_SIZE ? (size_t)n : REST_ERROR_TEXT_SIZE - 1;
    if (!text) {
        snprintf(out + used, REST_ERROR_TEXT_SIZE - used, ". ");
        return 1;
    }
    LockedBlock message(text);
    const char* bytes = message ? message.as<char>() : "";
    size_t length = message ? (textLength < message.size() ? textLength : message.size()) : 0;
    // Moves past every separator, so only the last piece is kept: "Error", a line break and "Enter
    // a value" give "Enter a value".
    size_t start = 0;
    for (size_t i = 0; i < length; ++i)
        if (bytes[i] == '\0' || bytes[i] == '\n' || bytes[i] == '\r' || bytes[i] == '\f') start = i + 1;
    std::string last(bytes + start, length - start);
    snprintf(out + used, REST_ERROR_TEXT_SIZE - used, ": %s", last.c_str());
    return 1;
}

void DeleteUnnamedItems(NOTEHANDLE note, const cJSON* object) {
    BLOCKID item{};
    STATUS status = NSFItemInfo(note, nullptr, 0, &item, nullptr, nullptr, nullptr);
    while (status == kOK || status == kItemNextWarning) {
        BLOCKID next{};
        // The next item is looked up before this one may be deleted, since a deleted item can no
        // longer lead to it.
        STATUS nextStatus = NSFItemInfoNext(note, item, nullptr, 0, &next, nullptr, nullptr, nullptr);
        char name[REST_FORM_NAME_MAX + 1] = {0};
        WORD nameLength = 0;
        NSFItemQuery(note, item, name, sizeof name, &nameLength, nullptr, nullptr, nullptr, nullptr);
        if (nameLength < sizeof name) name[nameLength] = '\0';
        // Items starting with "$", the Form item and items the body names are kept. The lookup
        // ignores case, so "subject" keeps Subject.
        if (name[0] && name[0] != '$' && strcasecmp(name, "Form") != 0 && !cJSON_GetObjectItem(object, name))
            NSFItemDeleteByBLOCKID(note, item);
        item = next;
        status = nextStatus;
    }
}

STATUS ImportHTMLItem(LSXLsiSession* session, NOTEHANDLE note, const char* name, const char* html) {
    if (!session || !note || !name || !html) return kBadArgument;
    OrvekRTItem* item = new (kCounted) OrvekRTItem(session);
    if (!item) return kNoMemory;
    STATUS status = item->CreateBackend(note, name, 1);
    if (status == kOK) {
        ItemFields(item)->evaluation_note = NULLHANDLE;
        status = AppendHTML(item, html, kHTMLMemberOptions);
    }
    // Committed only after the whole HTML was taken in; after a failure the object is deleted
    // without a commit and the status tells the caller.
    if (status == kOK) status = item->Commit();
    delete item;
    return status;
}

std::string NumberText(double number) { return RoundTripNumber(number); }

// Hands the status back unchanged, so a caller can return this call directly. A reason given wins
// over the status's general message, as in "Member 'Due' could not be written: an empty list is no
// number".
STATUS MemberFailed(const char* member, STATUS status, char* errorText, const std::string& reason) {
    if (!errorText || errorText[0]) return status;
    std::string name = TextFromLMBCS(member ? member : "");
    if (name.size() > 64) name.resize(64);
    const std::string why = ": " + (!reason.empty() ? reason : StatusMessage(status));
    snprintf(errorText, REST_ERROR_TEXT_SIZE, "Member '%s' could not be written%s", name.c_str(), why.c_str());
    return status;
}

STATUS UnreadBody(const char* body, size_t length, DWORD* badJson, char* errorText) {
    /* Well-formed JSON is not called badly formed: the text says what the
     * store cannot take. */
    if (const char* refused = errorText && !errorText[0] ? JSONInRefusal(body, length) : nullptr) {
        // Passed through "%s" so that a percent sign in the text is not read as a format. *badJson
        // stays untouched on this path.
        snprintf(errorText, REST_ERROR_TEXT_SIZE, "%s", refused);
        return kBadArgument;
    }
    if (badJson) *badJson = 1;
    return kBadArgument;
}

// Returns kNotFound in each case. The reason is worded to follow "as" in the sentence built below.
STATUS NothingWritten(const char* reason, char* errorText) {
    if (!errorText || errorText[0]) return kNotFound;
    char text[132] = {0};
    OSLoadString(NULLHANDLE, kNotFound, text, sizeof text);
    snprintf(errorText, REST_ERROR_TEXT_SIZE, "%s: no item was written, as %s", text, reason);
    return kNotFound;
}
