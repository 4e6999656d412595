/* The HTTP filter's public header: the DSAPI front door (request context,
 * busy flag, the process-wide values of the filter), the response writers
 * and the REST router's entry and per-request state. */
#ifndef TOLVO_FILTER_FILTER_H
#define TOLVO_FILTER_FILTER_H

#include <vadav/dsapi.h>
#include <vadav/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "jsonrpc/database.h"

class LSXLsiSession;
struct korbane_view;

#define KORBANE_PRODUCT_TITLE "Korbane Tolvo"
#define KORBANE_VERSION "4.6.3"
#define KORBANE_API_MARKER "/api/tolvo"
#define KORBANE_RESULT_CACHE "KorbaneResult"

/* Sizes of the fixed text fields; each holds one character less. */
#define REQ_URL_SIZE 256
#define REQ_PROPERTIES_SIZE 256
#define REQ_KEY_VALUE_SIZE 64
#define REQ_CONTENT_TYPE_SIZE 132
#define REQ_ACCEPT_SIZE 64
#define REQ_JSON_FORMAT_SIZE 64
#define REQ_FORM_SIZE 132
#define REQ_ITEMS_LIST_MAX 32703u
#define REQ_USER_NAME_MAX 131u

/* The filter's private context of one request, in the server's per-request
 * memory (zero-filled). Filled by the parsed-request and authenticate
 * events outside the busy flag; read by the router under it. */
struct dsapi_request_context {
    LSXLsiSession* session;
    char url[REQ_URL_SIZE];
    DWORD method;
    DWORD patch;
    DWORD patch_method; /* the method was PATCH: a partial update whatever "X-Patch" says */
    char properties[REQ_PROPERTIES_SIZE];
    char key_value[REQ_KEY_VALUE_SIZE];
    char content_type[REQ_CONTENT_TYPE_SIZE];
    char accept[REQ_ACCEPT_SIZE];
    char json_format[REQ_JSON_FORMAT_SIZE];
    char form[REQ_FORM_SIZE];
    char* items_list; /* per-request memory, null when absent */
    DWORD flags;
};

/* Result kinds of a REST answer (they pick the Content-type header). */
#define RESULT_KIND_HTML 0x0100u
#define RESULT_KIND_XHTML 0x0200u
#define RESULT_KIND_EPUB 0x0400u
#define RESULT_KIND_MULTIPART 0x0800u
#define RESULT_KIND_MULTIPART2 0x1000u
#define RESULT_KIND_JSON 0x2000u
#define RESULT_KIND_CSV 0x4000u
#define RESULT_KIND_XML 0x8000u

/* Process-wide state of the filter. Slot 0 of gSessions holds the one
 * session; it is created and deleted only by the holder of the busy flag. */
extern std::atomic<LSXLsiSession*> gSessions[3];
extern std::atomic<int> mutex_locked;
extern const char gProgramName[14];
extern char server_id_info[100];
extern char charset_to_use[16];
extern WORD csid_to_use;

/* Busy flag: one atomic test-and-set; waits 50 ms at a time, at most 150
 * times. False when it is still held after the last wait (the caller
 * answers 503 rather than sharing the session with the holder). */
bool TakeBusyFlag();
void ReleaseBusyFlag();
/* `work` under the busy flag; the answer is 503 when the flag stays held
 * past the last wait. While it waits, the filter's queue runner may run the
 * work for it, in arrival order (see ReleaseBusyFlag); either way the work's
 * result is returned, and what it threw is thrown here. */
DWORD RunUnderBusyFlag(FILTER_CONTEXT* context, const std::function<DWORD()>& work);

/* DSAPI entry points (exported with C linkage) and the event handlers. */
extern "C" {
DWORD FilterInit(FILTER_INIT* init);
DWORD HttpFilterProc(FILTER_CONTEXT* context, DWORD eventType, void* eventData);
DWORD TerminateFilter(DWORD reserved);
int MainEntryPoint(void);
}
DWORD HandleParsedRequest(FILTER_CONTEXT* context, FILTER_PARSED_REQUEST* record);
DWORD Authenticate(FILTER_CONTEXT* context, FILTER_AUTHENTICATE* record);
DWORD HandleTranslateRequest(FILTER_CONTEXT* context, FILTER_TRANSLATE_REQUEST* record);
DWORD ProcessRequest(FILTER_CONTEXT* context, FILTER_PROCESS_REQUEST* record);
dsapi_request_context* CreatePrivateContext(FILTER_CONTEXT* context);

/* Responses. Each writes one whole answer through the client-write callback
 * and returns 1 (the request is handled). The message of an error page is a
 * constant of the filter with at most one "%s", which takes the argument
 * escaped for HTML; request text never serves as a format. */
DWORD HTTPErrorCodeHandled(FILTER_CONTEXT* context, WORD status, const char* message, const char* argument,
                           DWORD flag);
/* The same page for a refused method: a 405 carries "Allow:" with the
 * methods the route accepts (comma-separated; null or "" for none). */
DWORD HTTPMethodErrorHandled(FILTER_CONTEXT* context, WORD status, const char* message, const char* argument,
                             const char* allowed);
DWORD DSAPIrrorCodeHandled(FILTER_CONTEXT* context, DWORD errorWord, const char* label);
/* Answers such a fault with 500 KORBANE_REQUEST_FAILED, after a log line of
 * what failed (a constant with at most one "%s" for the argument) and the
 * status's text. */
DWORD ServerFaultHandled(FILTER_CONTEXT* context, STATUS status, const char* what, const char* argument);
#define KORBANE_REQUEST_FAILED "Korbane Tolvo could not complete the request - check Videda log for details."
DWORD HTTPOptionsResponse(FILTER_CONTEXT* context, const char* allowed);
extern "C" DWORD HTTPAuthRequested(FILTER_CONTEXT* context);
/* Sends the session's "KorbaneResult" cache with a header block chosen from
 * the session's result status and the kind, then deletes the cache. An
 * error status sends the cache as an HTML page, escaped, unless jsonErrors:
 * the JSON-RPC routes' error answers are JSON objects and go out as they are.
 * A CSV answer is labelled with csvCharset, the set its export wrote (UTF-8
 * when null). */
void WriteClientKorbaneResult(FILTER_CONTEXT* context, const char* header, DWORD kind, const char* name,
                              bool jsonErrors = false, const char* csvCharset = nullptr);
/* Appends a portion of the answer (length 0: up to its NUL) to the session's
 * "KorbaneResult" cache; false when not all of it could be kept. */
bool RenderActOnTextCommon(FILTER_CONTEXT* context, const char* text, WORD length);
/* The chunks' output callback: appends to the "KorbaneResult" cache of the
 * chunk's session (the one the request holds); 0, or 263 when not all of it
 * could be kept. */
class OrvekRTChunk;
WORD RenderActOnText(OrvekRTChunk* chunk, const char* text, WORD length);
/* The value of a query key given as "&key="; its length (to the next '&',
 * 65535 at most) in *length when asked. Null when absent. */
const char* FindParameter(const char* query, const char* key, WORD* length);
/* The "Server:" and "Date:" lines (with CR LF) every answer carries. */
void AppendServerAndDate(std::string& out);
/* The same lines written into a buffer, without the heap; the length written. */
size_t FormatServerAndDate(char* out, size_t room);
/* Writes an answer without a body (the status line, "Server:", "Date:", an
 * optional "Location:") from the buffer given, without the heap: the answer
 * to a write that is done cannot fail for want of memory. Returns 1. */
DWORD WriteEmptyAnswer(FILTER_CONTEXT* context, char* buffer, size_t room, const char* statusLine,
                       const char* location);

/* The REST router. */
#define REST_SEGMENTS 10
#define REST_TEXT_SIZE 132

enum rest_request_kind : WORD {
    REST_KIND_NONE = 0,
    REST_KIND_DOCUMENT = 1,
    REST_KIND_RTITEM = 2,
    REST_KIND_VIEW = 4,
    REST_KIND_BATCH = 5,
    REST_KIND_CHUNK = 6,
    REST_KIND_CHUNK_PROPERTY = 7,
    REST_KIND_ITEM_LIST = 8,
    REST_KIND_FOLDERS = 10,
    REST_KIND_VIEWS = 11,
    REST_KIND_FORMS = 12,
    REST_KIND_PAGES = 13,
    REST_KIND_SUBFORMS = 14,
};

struct resource_class_info {
    WORD identifier;
    const char* singular;
    const char* plural;
    WORD design_code;
};
extern const resource_class_info resource_class_table[9];

/* The router's working state for one request; nothing outlives the call. */
struct rest_request_state {
    char url_copy[256];
    char* query_string;
    char* api_marker;
    char* path_segments[REST_SEGMENTS];
    char* database_path;
    char core_database_path[256];
    WORD resource_class;
    WORD request_kind;
    UNIVERSALNOTEID document_unid;
    char unid_text[48];
    DWORD id_is_unid;
    char view_name[REST_TEXT_SIZE];
    korbane_view* view_entry;
    char item_name[REST_TEXT_SIZE];
    char batch_id[128];
    char chunk_definition[REST_TEXT_SIZE];
    char chunk_property[REST_TEXT_SIZE];
    std::unique_ptr<OrvekDatabase> database_object; /* released before the call returns */
    DWORD result_kind;
    char format_name[16];
    char result_file_name[64];
    char render_properties[1024];
    WORD status;
    DWORD save_flag;
    DWORD store_returns;
    DWORD compute_with_form;
    char compute_form_name[REST_TEXT_SIZE];
    WORD compute_form_name_length;
    char error_text[256];
    char* response_buffer;
    /* Export item list and collection paging (the query options). */
    char item_list[2048];
    DWORD paging;
    WORD page_size;
    DWORD page_number;
    WORD max_to_include;
    DWORD skip_initial;
    DWORD metadata_none;
    DWORD system_fields_allowed;
};

DWORD ProcessRESTRequest(FILTER_CONTEXT* context, FILTER_PROCESS_REQUEST* record);

/* The one wiring entry (FilterInit, tolvo-admin, tests, benches and fuzz
 * targets all call it before they use the library): the REST stages below
 * and every service of the floors set, then checked. The name of the first
 * service left incomplete (the start must stop), or null. leaveOut names a
 * service not to set, for the test of the check. */
const char* WireFilter(const char* leaveOut = nullptr);
/* The services' names in the wiring's order; null past the last. */
const char* WiredServiceName(size_t index);
/* What FilterInit does, with the wiring's leaveOut: 2 once the library is
 * wired and set up, 0 (logged with the service's name) when it is not. */
DWORD StartFilter(FILTER_INIT* init, const char* leaveOut);
/* The MIME conversion (item/services.h): the item's MIME body made its rich
 * text; 0, or the failing status with the note as it was. */
STATUS ConvertMimeBodyToRichText(OrvekRTItem* item, const char* itemName, const char* properties);
/* Its other entries: the MIME body's files to disk, its attachments kept
 * in step, and another item's HTML imported. */
STATUS WriteMimeBodyFiles(OrvekRTItem* item, const char* directory, int* changed);
STATUS SynchronizeMimeAttachments(OrvekRTItem* item, WORD csid, int* changed);
STATUS ConvertHTMLItemToRichText(OrvekRTItem* item, const char* htmlItemName, const char* properties);

/* The renderer's style sheets (render/services.h): the named file resource
 * of the item's database into the context's CSS rules (see stylesheets.cpp);
 * 0 or a status. */
struct xml_properties_info;
STATUS LoadStyleSheetResource(xml_properties_info* ctx, const char* name);

/* The stages the path grammar hands an accepted request to. A stage writes
 * the answer and returns the DSAPI code; the router releases the database
 * object afterwards. A stage not yet filled in is answered as an unknown
 * route (400 "Invalid resource collection '%s'"). */
enum rest_stage {
    REST_STAGE_CREATE,       /* POST on documents or folders */
    REST_STAGE_UPDATE,       /* PUT (and PATCH) of a document */
    REST_STAGE_RPC_DATABASE, /* /rpc below a database */
    REST_STAGE_RPC_DOCUMENT, /* /documents/id/rpc */
    REST_STAGE_RPC_ITEM,     /* /documents/id/rtitems/item/rpc */
    REST_STAGE_RESPONSE,     /* rendering, lists and deletion, from format negotiation on */
    REST_STAGE_COUNT
};
typedef DWORD (*rest_stage_proc)(FILTER_CONTEXT* context, rest_request_state* state);
extern rest_stage_proc rest_stages[REST_STAGE_COUNT];
/* What a stage returns, having written nothing, for a target it does not
 * serve yet: the router answers it as an unknown route. */
#define REST_STAGE_DECLINED 0xFFFFFFFFu

#endif
