/* The JSON-RPC request helpers over cJSON. */
#include "base/numbers.h"
#include "jsonrpc/params.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <cjson/cJSON.h>

#include <string>

#include "session/lmbcs.h"

namespace {

// A missing params node, or one that is an array, gives null here, so the readers below fall back
// to their "missing" value. The lookup ignores the case of the name.
const cJSON* Member(const cJSON* params, const char* name) {
    if (!cJSON_IsObject(params) || !name) return nullptr;
    return cJSON_GetObjectItem(params, name);
}

/* A number from a number or a numeric text; false otherwise. */
bool NumberOf(const cJSON* value, double* out) {
    if (cJSON_IsNumber(value)) {
        *out = value->valuedouble;
        return true;
    }
    // Booleans need their own branch, because cJSON keeps them in the node's type and not in
    // valuedouble.
    if (cJSON_IsBool(value)) {
        *out = cJSON_IsTrue(value) ? 1.0 : 0.0;
        return true;
    }
    if (cJSON_IsString(value) && value->valuestring && value->valuestring[0]) {
        char* end = nullptr;
        // The whole text must be a number: "12" gives 12, while "12abc" leaves end at the "a" and
        // is refused. Empty text is excluded above, since strtod would stop at once on its NUL and
        // pass it off as 0. The finite check turns away "inf", "nan" and "1e999".
        double d = strtod(value->valuestring, &end);
        if (end && *end == '\0' && isfinite(d)) {
            *out = d;
            return true;
        }
    }
    return false;
}

/* Members whose strings reach the handler as sent (see params.h). */
bool AsSent(const char* name) {
    static const char* const kAsSent[] = {"source", "jsondef", "script", "pathname", "filename", "filePath", "server"};
    // Case is ignored here as it is in Member, so both treat a name alike however a handler spells
    // it.
    for (const char* sent : kAsSent)
        if (strcasecmp(name, sent) == 0) return true;
    return false;
}

// Converting a double outside the target's range to an integer is undefined in C++, so the integer
// readers pass through here before their casts.
double Clamp(double d, double low, double high) {
    if (!(d >= low)) return low; /* NaN too */
    return d > high ? high : d;
}

}  // namespace

// Only the request's direct members are counted; repeats inside "params" are not looked at. The
// result points at a literal of the table, so it outlives the request. With several names
// repeated, the first in table order is returned.
const char* cJSONRPC_MemberGivenTwice(const cJSON* request) {
    if (!cJSON_IsObject(request)) return nullptr;
    static const char* const kRead[] = {"jsonrpc", "method", "params", "id", "subdef"};
    for (const char* name : kRead) {
        int seen = 0;
        for (const cJSON* member = request->child; member; member = member->next)
            if (member->string && strcmp(member->string, name) == 0 && ++seen > 1) return name;
    }
    return nullptr;
}

// Repeats are refused before the lookups, which would otherwise quietly take the first of two
// equal names. A batch array is no request itself, so its elements have to be passed one at a
// time.
bool cJSONRPC_IsRPCRequest(const cJSON* request) {
    if (!cJSON_IsObject(request) || cJSONRPC_MemberGivenTwice(request)) return false;
    const cJSON* version = cJSON_GetObjectItemCaseSensitive(request, "jsonrpc");
    if (!cJSON_IsString(version) || !version->valuestring || strcmp(version->valuestring, "2.0") != 0) return false;
    const cJSON* method = cJSON_GetObjectItemCaseSensitive(request, "method");
    if (!cJSON_IsString(method) || !method->valuestring) return false;
    const cJSON* params = cJSON_GetObjectItemCaseSensitive(request, "params");
    if (params && !cJSON_IsObject(params) && !cJSON_IsArray(params)) return false;
    /* An id is a string, a number or null; an object or array is none. */
    const cJSON* id = cJSON_GetObjectItemCaseSensitive(request, "id");
    return !id || cJSON_IsString(id) || cJSON_IsNumber(id) || cJSON_IsNull(id);
}

// Looser than cJSONRPC_IsRPCRequest: the version and the types of params and id are not checked.
// The outputs point into the request's tree and are valid only as long as it is.
bool cJSONRPC_MethodWithParams(const cJSON* request, const char** method, const cJSON** params, const cJSON** id) {
    if (method) *method = nullptr;
    if (params) *params = nullptr;
    if (id) *id = nullptr;
    if (!cJSON_IsObject(request)) return false;
    /* A member given twice is none: which one was meant cannot be told. */
    const char* twice = cJSONRPC_MemberGivenTwice(request);
    auto once = [&](const char* name) {
        return twice && strcmp(twice, name) == 0 ? nullptr : cJSON_GetObjectItemCaseSensitive(request, name);
    };
    const cJSON* m = once("method");
    // Filled in before the method is checked, so a caller that gets false can still answer with
    // the id.
    if (id) *id = once("id");
    if (params) *params = once("params");
    if (!cJSON_IsString(m) || !m->valuestring) return false;
    if (method) *method = m->valuestring;
    return true;
}

// Each branch allocates with strdup, which is why the text must be released with free. The session
// and the note are not used.
char* AllocateParamAsText(LSXLsiSession*, NOTEHANDLE, const cJSON* params, const char* name, WORD* length) {
    if (length) *length = 0;
    const cJSON* value = Member(params, name);
    char* text = nullptr;
    if (cJSON_IsString(value) && value->valuestring) {
        text = AsSent(name) ? strdup(value->valuestring) : strdup(TextToLMBCS(value->valuestring).c_str());
    } else if (cJSON_IsNumber(value)) {
        // Whole numbers below 1e15 are printed as integers, so 3.0 becomes "3"; 2.5 and 1e15 go to
        // RoundTripNumber.
        char number[64];
        /* The range comes first: a double beyond it has no long long to compare with. */
        if (fabs(value->valuedouble) < 1e15 && value->valuedouble == (double)(long long)value->valuedouble)
            snprintf(number, sizeof number, "%lld", (long long)value->valuedouble);
        else
            RoundTripNumber(value->valuedouble, number);
        text = strdup(number);
    } else if (cJSON_IsBool(value)) {
        text = strdup(cJSON_IsTrue(value) ? "true" : "false");
    }
    if (text && length) {
        size_t n = strlen(text);
        *length = n > 0xFFFF ? 0xFFFF : (WORD)n;
    }
    return text;
}

void DeallocateParamAsText(char** text) {
    if (!text) return;
    free(*text);
    *text = nullptr;
}

// The words are tried first and everything else goes through NumberOf: "0" gives 0, 0.5 gives 1,
// and "on" gives missing.
int GetParamAsBOOL(LSXLsiSession*, NOTEHANDLE, const cJSON* params, const char* name, int missing) {
    const cJSON* value = Member(params, name);
    if (cJSON_IsString(value) && value->valuestring) {
        const char* t = value->valuestring;
        if (strcasecmp(t, "true") == 0 || strcasecmp(t, "yes") == 0) return 1;
        if (strcasecmp(t, "false") == 0 || strcasecmp(t, "no") == 0) return 0;
    }
    double d = 0;
    if (!NumberOf(value, &d)) return missing;
    return d != 0 ? 1 : 0;
}

WORD GetParamAsWORD(LSXLsiSession*, NOTEHANDLE, const cJSON* params, const char* name, WORD missing) {
    double d = 0;
    if (!NumberOf(Member(params, name), &d)) return missing;
    // Out-of-range values go to the nearest limit and fractions are dropped: 70000 gives 65535, -3
    // gives 0, 2.9 gives 2.
    return (WORD)Clamp(d, 0, 65535);
}

DWORD GetParamAsDWORD(LSXLsiSession*, NOTEHANDLE, const cJSON* params, const char* name, DWORD missing) {
    double d = 0;
    if (!NumberOf(Member(params, name), &d)) return missing;
    return (DWORD)Clamp(d, 0, 4294967295.0);
}

double GetParamAsNUMBER(LSXLsiSession*, NOTEHANDLE, const cJSON* params, const char* name, double missing) {
    double d = 0;
    if (!NumberOf(Member(params, name), &d)) return missing;
    return d;
}
