/* Between the document JSON reader's files: the compute form, the agents
 * that may refuse a save, "SaveOptions", rich text from HTML members, and
 * the documents' scripts. */
#ifndef TOLVO_FILTER_DOCJSON_INTERNAL_H
#define TOLVO_FILTER_DOCJSON_INTERNAL_H

#include <vadav/types.h>

#include "base/handles.h"
#include "filter/docjson.h"

struct korbane_form;
struct korbane_db;
class OrvekDatabase;
class LSXLsiSession;

#define REST_FORM_NAME_MAX 131

/* Finds the form (class form, "-U-W") and opens it into *form. */
STATUS OpenComputeForm(DBHANDLE db, const char* name, ScopedNote* form);
/* Runs the named agent (class filter) with note as its document; a name
 * that is not found gives the lookup's status. */
STATUS RunNamedAgent(DBHANDLE db, const char* name, NOTEHANDLE note);
/* The agent "@querysave" names: a string, or true for the "$WEBQuerySave"
 * of the form (opened by name when formNote is null). Empty when none. */
void CallerAgentName(DBHANDLE db, const cJSON* querySave, const char* formName, NOTEHANDLE formNote,
                     char* name /* REST_FORM_NAME_MAX + 1 */);
/* "SaveOptions" of the note holds exactly value. */
bool SaveOptionsIs(NOTEHANDLE note, const char* value);
/* A described member whose "type" asks for rich text. */
bool IsRichMember(const cJSON* member);
/* The member "script" of a value object, when it has content (not null,
 * not an empty text); null otherwise. */
const cJSON* ScriptOf(const cJSON* member);
/* The same for a document object's "@script". */
const cJSON* DocumentScriptOf(const cJSON* object);
/* Runs a document's script ("@script", or a rich member's "script") through
 * the JSON-RPC engine with the given default class, without saving and with
 * results stored in the document. The script's answer is dropped and the
 * session's result status and "KorbaneResult" are left as they were. */
void RunDocumentScript(OrvekDatabase* database, WORD defaultClass, const cJSON* script);
/* "@script" may run: the database, and the form's entry when there is one,
 * enable JSON-RPC. */
bool DocumentScriptsAllowed(const korbane_db* configured, const korbane_form* entry);

/* Deletes every item that is not "$…", "Form" or a member of the object. */
void DeleteUnnamedItems(NOTEHANDLE note, const cJSON* object);
/* HTML members are imported with the text taken as UTF-8. */
#define kHTMLMemberOptions "Charset='utf8'"
/* The item name on note replaced by rich text imported from html: a new
 * item object, the HTML appended to its default chunk, committed. The
 * first failing step's status; the note is not saved here. */
STATUS ImportHTMLItem(LSXLsiSession* session, NOTEHANDLE note, const char* name, const char* html);

/* A number as text: the shortest that reads back as the same number. */
std::string NumberText(double number);

/* A member that could not be written: its name (LMBCS) and the reason, else
 * the status's text, in errorText (when it holds no reason yet); returns the
 * status. */
STATUS MemberFailed(const char* member, STATUS status, char* errorText, const std::string& reason = "");
/* A body that wrote no item: the text of kNotFound and the reason in
 * errorText (when it holds no reason yet); returns kNotFound. */
STATUS NothingWritten(const char* reason, char* errorText);
/* A body the strict reader refused: the bad-JSON flag, or, for well-formed
 * JSON whose text holds a NUL, the reason in errorText; kBadArgument. */
STATUS UnreadBody(const char* body, size_t length, DWORD* badJson, char* errorText);

#endif
