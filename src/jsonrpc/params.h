/* Taking a JSON-RPC request apart: recognising it, and reading the handlers'
 * parameters by name from its "params" object (never by position). */
#ifndef TOLVO_JSONRPC_PARAMS_H
#define TOLVO_JSONRPC_PARAMS_H

#include <vadav/types.h>

class LSXLsiSession;
struct cJSON;

/* The first member of a request that the server reads ("jsonrpc", "method",
 * "params", "id", "subdef") and the object gives more than once, by the
 * exact name; null when there is none. */
const char* cJSONRPC_MemberGivenTwice(const cJSON* request);
/* A request object: "jsonrpc" exactly "2.0", "method" a string, "params"
 * absent, an object or an array, and none of those members nor "id" and
 * "subdef" given twice (the request would be ambiguous). */
bool cJSONRPC_IsRPCRequest(const cJSON* request);
/* The method text, the params node (none when absent) and the id node (none
 * for a notification); a member given twice gives none. False when the
 * request has no method text. */
bool cJSONRPC_MethodWithParams(const cJSON* request, const char** method, const cJSON** params, const cJSON** id);

/* A parameter as a new NUL-terminated text (numbers and booleans in their
 * JSON form), its length in *length when asked (65535 for a text of that
 * many bytes or more); null when params is not an object or holds no member
 * of that name (names match without regard to case), or the member is null,
 * an array or an object. A string is converted from the JSON's UTF-8 into
 * LMBCS, the engine's own, except the members that are not the engine's
 * text: a JSON text that a parser reads and converts member by member
 * ("source", "jsondef", "script") and a file or database location, which
 * the file system takes in UTF-8 ("pathname", "filename", "filePath",
 * "server"); those come as sent. Release with DeallocateParamAsText. */
char* AllocateParamAsText(LSXLsiSession* session, NOTEHANDLE note, const cJSON* params, const char* name,
                          WORD* length);
/* Releases the text and sets the pointer to null (which may already be). */
void DeallocateParamAsText(char** text);
/* Parameters as values; missing (or of an unusable type) gives missing.
 * Booleans from true/false, numbers (non-zero) or the texts "true"/"yes"/"1";
 * numbers from numbers or numeric texts, clamped to the type. */
int GetParamAsBOOL(LSXLsiSession* session, NOTEHANDLE note, const cJSON* params, const char* name, int missing);
WORD GetParamAsWORD(LSXLsiSession* session, NOTEHANDLE note, const cJSON* params, const char* name, WORD missing);
DWORD GetParamAsDWORD(LSXLsiSession* session, NOTEHANDLE note, const cJSON* params, const char* name,
                      DWORD missing);
double GetParamAsNUMBER(LSXLsiSession* session, NOTEHANDLE note, const cJSON* params, const char* name,
                        double missing);

/* A parameter text released when it goes out of scope. */
class ParamText {
public:
    ParamText(LSXLsiSession* session, NOTEHANDLE note, const cJSON* params, const char* name,
              WORD* length = nullptr)
        : text_(AllocateParamAsText(session, note, params, name, length)) {}
    ~ParamText() { DeallocateParamAsText(&text_); }
    ParamText(const ParamText&) = delete;
    ParamText& operator=(const ParamText&) = delete;
    const char* get() const { return text_; }
    explicit operator bool() const { return text_ != nullptr; }

private:
    char* text_;
};

#endif
