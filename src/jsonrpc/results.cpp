/* The JSON-RPC response writers and the property-string conversions. Every
 * object is formed in a std::string and appended whole to "JSONresult":
 * ids and details are escaped and never cut, whatever their length. */
#include "base/numbers.h"
#include "jsonrpc/results.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <cjson/cJSON.h>

#include <vadav/env.h>
#include <vadav/item.h>
#include <vadav/nls.h>

#include "base/status.h"
#include "session/caches.h"
#include "session/jsonin.h"
#include "session/lmbcs.h"
#include "session/outbuf.h"
#include "session/session.h"

namespace {

struct ErrorRow {
    long code;
    const char* message;
};

// Searched from the top by JSONRPCErrorMessage; a code without a row gets the general text there.
const ErrorRow kErrors[] = {
    {-32700, "Error parsing JSON request"},
    {-32600, "Invalid JSON request object"},
    {-32601, "Request method does not exist or is not available"},
    {-32602, "Invalid parameters for request method"},
    {-32603, "Internal error while fulfilling JSON request"},
    {-32000, "Return value for request is inaccessible"},
    {-32001, "Korbane Session object not available"},
    {-32002, "Korbane Database object not available"},
    {-32003, "Korbane Document object not available"},
    {-32004, "Korbane Collection object not available"},
    {-32005, "Korbane RTItem object not available"},
    {-32006, "Korbane RTChunk object not available"},
    {-32011, "Korbane Session object could not be created"},
    {-32012, "Korbane Database object could not be created"},
    {-32013, "Korbane Document object could not be created"},
    {-32014, "Korbane Collection object could not be created"},
    {-32015, "Korbane RTItem object could not be created"},
    {-32016, "Korbane RTChunk object could not be created"},
    {-32021, "Earlier error prevents fulfillment of JSON request"},
};

/* Source bytes translated at a time: UTF-8 takes at most three bytes for
 * one LMBCS byte, so a portion always fits the conversion's target. */
constexpr size_t kTextPortion = 16384;
/* The longest text stored in a note, and the longest stored as summary. */
constexpr size_t kStoredTextMax = 65342;
constexpr size_t kSummaryTextMax = 16383;

// Adds to the end of what the session holds under CACHE_JSON_RESULT, so the answers of a batch
// follow one another in the order they were written.
void Append(LSXLsiSession* session, const std::string& text) {
    session->CopyToCachedStuff((DWORD)text.size(), CACHE_JSON_RESULT, text.data(), 0);
}

/* Every request with an id member is answered, "id": null too; only a
 * notification (no id member) is not. */
bool WantsResult(const cJSON* id) { return id != nullptr; }

/* The id's text, the item's name in LMBCS, when the value should also be
 * stored in the note; empty when not. */
std::string StoreName(const cJSON* id, DWORD store, NOTEHANDLE note) {
    // The id doubles as the item name, so only a non-empty string id can store a value; a request
    // with a numeric id is answered but leaves the note alone.
    if (!store || !note || !cJSON_IsString(id) || !id->valuestring || !id->valuestring[0]) return std::string();
    return TextToLMBCS(id->valuestring);
}

void StoreNumber(const cJSON* id, DWORD store, NOTEHANDLE note, double value) {
    const std::string name = StoreName(id, store, note);
    if (name.empty()) return;
    NUMBER number = value;
    NSFItemSetNumber(note, name.c_str(), &number);
}

/* The refusal status of the request being run (one engine call at a time:
 * the filter's busy flag). */
thread_local STATUS refused_with = 0;
// Set together with refused_with by JSONRPCRefusal and emptied by JSONRPCTakeRefusal; a second
// refusal before the take replaces the first.
thread_local std::string refused_because;

/* An error object without its trailing ",": the message escaped whole. */
std::string ErrorObject(long code, const std::string& message, const std::string& idForm) {
    // The message comes in raw and is escaped here, but idForm is inserted as it stands and must
    // already be JSON, as JSONRPCIdForm returns it.
    std::string out = "{\"jsonrpc\":\"2.0\",\"error\": {\"code\": " + std::to_string(code) + ", \"message\": \"";
    AppendJSONEscaped(out, message);
    return out + "\"}, \"id\": " + idForm + "}";
}

// The value must be finished JSON, quotes included. The trailing comma lets the next answer follow
// directly.
void AppendResult(LSXLsiSession* session, const cJSON* id, const std::string& value) {
    Append(session, "{\"jsonrpc\": \"2.0\", \"result\": " + value + ", \"id\": " + JSONRPCIdForm(id) + "},");
}

/* LMBCS text as escaped UTF-8: translated a whole character at a time in
 * portions, so no character is split between two translations. */
void AppendTextAsUTF8(LSXLsiSession* session, std::string& out, const char* text, size_t length) {
    // Room for three bytes per source byte: 3 * 16384 + 16 = 49168, which still fits the WORD that
    // carries the size to the conversion. A larger portion must keep within that limit too.
    std::string portion(3 * kTextPortion + 16, '\0');
    size_t at = 0;
    while (at < length) {
        size_t take = length - at < kTextPortion ? length - at : kTextPortion;
        if (at + take < length) {
            /* Back to the last whole character of the portion. */
            WORD chars = 0, bytes = 0;
            // The portion may end inside a character, so its last counted character is left for
            // the next round. If 16384 bytes end with the first byte of a two-byte character, take
            // drops to 16383 and the next portion starts at that byte. When the counting fails or
            // finds a single character, take stays as it was, so the loop still moves forward.
            if (NLS_string_chars((const BYTE*)text + at, (WORD)take, &chars, nullptr) == NLS_SUCCESS && chars > 1 &&
                NLS_string_bytes((const BYTE*)text + at, (WORD)(chars - 1), &bytes, nullptr) == NLS_SUCCESS &&
                bytes > 0 && bytes <= take)
                take = bytes;
        }
        // The copy gives the portion a NUL at its end, which the text itself does not have there.
        std::string source(text + at, take);
        WORD written = ConvertFromLMBCS(session, source.c_str(), (WORD)take, portion.data(), (WORD)portion.size(),
                                        NLS_CS_UTF8, 0);
        AppendJSONEscaped(out, std::string_view(portion.data(), written));
        at += take;
    }
}

}  // namespace

const char* JSONRPCErrorMessage(long code) {
    for (const ErrorRow& row : kErrors)
        if (row.code == code) return row.message;
    return "Unknown internal error while fulfilling JSON request";
}

// Every code but the two named gives 500, a parse error and invalid parameters among them.
WORD JSONRPCErrorStatus(long code) {
    if (code == kRpcMethodNotFound) return 404;
    if (code == kRpcInvalidRequest) return 400;
    return 500;
}

// Returns finished JSON for any node, so writers can insert it unescaped. A missing id, an object
// or an array becomes null. Booleans are echoed although cJSONRPC_IsRPCRequest refuses them as
// ids.
std::string JSONRPCIdForm(const cJSON* id) {
    if (!id) return "null";
    if (cJSON_IsString(id) && id->valuestring) {
        std::string out = "\"";
        AppendJSONEscaped(out, id->valuestring);
        return out + "\"";
    }
    if (cJSON_IsFalse(id)) return "false";
    if (cJSON_IsTrue(id)) return "true";
    if (cJSON_IsNumber(id)) {
        /* An id beyond what a double holds (above 2^53, say) is echoed in
         * the digits it was sent with. */
        if (const char* sent = JSONInNumberText(id)) return sent;
        /* Else the shortest text that reads back as the same number: an id
         * above 2^31 or with a fraction comes back as it was sent. */
        if (!isfinite(id->valuedouble)) return "null";
        char number[64];
        // Seventeen significant digits are enough to restore any double, and fewer are tried first
        // for a shorter text: 0.1 passes at 15 as "0.1", while the sum of 0.1 and 0.2 needs 17 and
        // gives 0.30000000000000004.
        for (int digits = 15; digits <= 17; ++digits) {
            snprintf(number, sizeof number, "%.*g", digits, id->valuedouble);
            if (strtod(number, nullptr) == id->valuedouble) break;
        }
        return number;
    }
    return "null";
}

char* JSONRPCEmitIdStr(char* destination, size_t size, const cJSON* id) {
    if (!destination || size == 0) return destination;
    std::string form = JSONRPCIdForm(id);
    // A form that does not fit is replaced whole, since a cut id could be broken JSON or match
    // another request. "null" takes five bytes with its NUL; a smaller buffer gets empty text.
    if (form.size() >= size) form = size > 4 ? "null" : "";
    memcpy(destination, form.c_str(), form.size() + 1);
    return destination;
}

// Takes LMBCS text: the note gets those bytes as they are, the answer gets them translated to
// UTF-8. Null text is answered as "" and stores nothing, whereas empty text is stored as an empty
// item. Without an id nothing happens at all, as there would be no item name either.
void SetResultAsTEXT(LSXLsiSession* session, const cJSON* id, const char* text, DWORD store, NOTEHANDLE note) {
    if (!session || !WantsResult(id)) return;
    const size_t length = text ? strlen(text) : 0;
    if (const std::string name = text ? StoreName(id, store, note) : std::string(); !name.empty()) {
        // The limit applies to the stored copy; the answer below is built from the full length. A
        // stored text of up to 16383 bytes is marked as summary, a longer one is not.
        const size_t kept = length < kStoredTextMax ? length : kStoredTextMax;
        NSFItemDelete(note, name.c_str(), (WORD)name.size());
        NSFItemSetTextSummary(note, name.c_str(), text, (WORD)kept, kept <= kSummaryTextMax);
    }
    std::string value = "\"";
    if (length) AppendTextAsUTF8(session, value, text, length);
    value += '"';
    AppendResult(session, id, value);
}

// The counterpart of SetResultAsTEXT for text already in UTF-8: the answer needs escaping alone,
// and the conversion to LMBCS is done just for the stored copy.
void SetResultAsUTF8(LSXLsiSession* session, const cJSON* id, const char* text, DWORD store, NOTEHANDLE note) {
    if (!session || !WantsResult(id)) return;
    if (const std::string name = text ? StoreName(id, store, note) : std::string(); !name.empty()) {
        // One byte more than the longest stored text, 65343 in all, which still fits the WORD
        // passed as the buffer's size.
        std::string stored(kStoredTextMax + 1, '\0');
        const WORD kept = ConvertToLMBCS(session, text, 0xFFFF, stored.data(), (WORD)stored.size(), NLS_CS_UTF8);
        NSFItemDelete(note, name.c_str(), (WORD)name.size());
        NSFItemSetTextSummary(note, name.c_str(), stored.data(), kept, kept <= kSummaryTextMax);
    }
    std::string value = "\"";
    if (text) AppendJSONEscaped(value, text);
    value += '"';
    AppendResult(session, id, value);
}

// The note holds numbers as doubles, so the stored copy is converted while the answer prints the
// integer itself.
void SetResultAsLONG(LSXLsiSession* session, const cJSON* id, long value, DWORD store, NOTEHANDLE note) {
    if (!session || !WantsResult(id)) return;
    StoreNumber(id, store, note, (double)value);
    AppendResult(session, id, std::to_string(value));
}

void SetResultAsSWORD(LSXLsiSession* session, const cJSON* id, WORD value, DWORD store, NOTEHANDLE note) {
    // The cast through short restores the sign: 65535 is answered as -1 here and as 65535 by
    // SetResultAsWORD.
    SetResultAsLONG(session, id, (long)(short)value, store, note);
}

void SetResultAsDWORD(LSXLsiSession* session, const cJSON* id, DWORD value, DWORD store, NOTEHANDLE note) {
    if (!session || !WantsResult(id)) return;
    StoreNumber(id, store, note, (double)value);
    // Printed as unsigned, so 4294967295 does not come out as -1.
    AppendResult(session, id, std::to_string((unsigned long)value));
}

void SetResultAsWORD(LSXLsiSession* session, const cJSON* id, WORD value, DWORD store, NOTEHANDLE note) {
    SetResultAsDWORD(session, id, (DWORD)value, store, note);
}

void SetResultAsBOOL(LSXLsiSession* session, const cJSON* id, int value, DWORD store, NOTEHANDLE note) {
    if (!session || !WantsResult(id)) return;
    // The note receives the number as given, the answer true or false: a value of 5 is stored as 5
    // and answered as true.
    StoreNumber(id, store, note, (double)value);
    AppendResult(session, id, value ? "true" : "false");
}

void SetResultAsDOUBLE(LSXLsiSession* session, const cJSON* id, double value, DWORD store, NOTEHANDLE note) {
    if (!session || !WantsResult(id)) return;
    StoreNumber(id, store, note, value);
    /* JSON has no form for infinities and NaN. */
    if (!isfinite(value)) {
        AppendResult(session, id, "null");
        return;
    }
    char number[ROUND_TRIP_NUMBER_SIZE];
    RoundTripNumber(value, number);
    AppendResult(session, id, number);
}

// Unlike the SetResult writers this one does not skip notifications: a missing id is written as
// null. A caller that must stay silent for them has to check first.
void AddNullJSONRPCResult(LSXLsiSession* session, const cJSON* id) {
    if (!session) return;
    Append(session, "{\"jsonrpc\":\"2.0\",\"result\": null, \"id\": " + JSONRPCIdForm(id) + "},");
}

// Answers without an id too, as a request that could not be parsed has none to give. The detail is
// raw text, escaped later with the message: -32601 with the detail "Foo" reads "Request method
// does not exist or is not available: Foo".
void AddJSONRPCErrorResult(LSXLsiSession* session, long code, const cJSON* id, const char* detail) {
    if (!session) return;
    std::string message = JSONRPCErrorMessage(code);
    if (detail && *detail) message += std::string(": ") + detail;
    Append(session, ErrorObject(code, message, JSONRPCIdForm(id)) + ",");
    // One status serves the whole session, so in a batch the last error written decides it.
    session->result_status = JSONRPCErrorStatus(code);
}

// Records the refusal for JSONRPCTakeRefusal and returns the error code to answer with. Statuses
// about a bad path or bad JSON count as the caller's parameters, others as internal. Both sides
// are compared through ERR, while the status is kept as it was given.
long JSONRPCRefusal(STATUS status, const char* reason) {
    refused_with = status;
    refused_because = reason ? reason : "";
    const STATUS s = ERR(status);
    return s == ERR(kBadPath) || s == ERR(kUnreadableJSON) || s == ERR(kUnusableJSON) ? kRpcInvalidParams
                                                                                     : kRpcInternalError;
}

STATUS JSONRPCTakeRefusal(std::string* reason) {
    const STATUS status = refused_with;
    refused_with = 0;
    // The swap leaves the caller's former text in refused_because, so the clear below is needed
    // even after it; otherwise that text would pass for the next reason. A second take gives 0 and
    // an empty reason.
    if (reason) reason->swap(refused_because);
    refused_because.clear();
    return status;
}

std::string JSONRPCStatusText(STATUS status) { return StatusMessage(status); }

// Rewrites a finished answer as a failure: each result becomes an internal error under the same
// id, and errors already there keep their code and message. It works on CACHE_KORBANE_RESULT, so
// the answer must be there before the call.
void JSONRPCFailAnswer(LSXLsiSession* session, const char* detail) {
    if (!session) return;
    const DWORD length = session->LengthOfCachedStuff(CACHE_KORBANE_RESULT);
    std::string answer(length, '\0');
    // Cut to the count really copied, so that no padding NULs reach the parser.
    if (length) answer.resize(session->CopyFromCachedStuff(length, CACHE_KORBANE_RESULT, answer.data()));
    std::string failed = JSONRPCErrorMessage(kRpcInternalError);
    if (detail && *detail) failed += std::string(": ") + detail;
    /* The answer is this engine's own: every object has its id, and a
     * result or an error. Read as requests are, so ids keep their digits. */
    cJSON* root = ParseJSONIn(answer.data(), answer.size());
    const bool batch = cJSON_IsArray(root);
    std::string out;
    bool anyError = false;
    // One loop for both shapes: a batch walks its elements, a single answer is visited once.
    for (const cJSON* o = batch ? root->child : root; o; o = batch ? o->next : nullptr) {
        if (!cJSON_IsObject(o)) continue;
        const std::string id = JSONRPCIdForm(cJSON_GetObjectItemCaseSensitive(o, "id"));
        // For a result there is no "error" member, and cJSON's lookups on null give null again, so
        // code and message fail the tests below and the object is replaced. In a batch with a
        // result for id 7 and a -32601 error for id 8, only id 7 changes.
        const cJSON* error = cJSON_GetObjectItemCaseSensitive(o, "error");
        const cJSON* code = cJSON_GetObjectItemCaseSensitive(error, "code");
        const cJSON* message = cJSON_GetObjectItemCaseSensitive(error, "message");
        if (!out.empty()) out += ',';
        if (cJSON_IsNumber(code) && cJSON_IsString(message))
            out += ErrorObject((long)code->valuedouble, message->valuestring, id);
        else
            out += ErrorObject(kRpcInternalError, failed, id);
        anyError = true;
    }
    cJSON_Delete(root);
    // An empty or unreadable answer leaves no id to reuse, so a single error with a null id stands
    // for the whole.
    if (!anyError)
        out = ErrorObject(kRpcInternalError, failed, "null");
    else if (batch)
        out = "[" + out + "]";
    // The old answer must go first, because CopyToCachedStuff adds to what is there.
    session->CleanUpCachedStuff(CACHE_KORBANE_RESULT);
    session->CopyToCachedStuff((DWORD)out.size(), CACHE_KORBANE_RESULT, out.data(), 0);
    session->result_status = JSONRPCErrorStatus(kRpcInternalError);
}

// Turns a list such as Name='x' Flag=yes into {"Name":"x","Flag":true}. Null or empty properties
// give {}. A capacity below 3 cannot hold {} with its NUL, so the output is then left untouched.
char* PropertiesToJSON(const char* properties, char* output, WORD capacity) {
    if (!output || capacity < 3) return output;
    // Pairs are added only up to this size, which leaves room for the NUL. Capacities of 3 to 5
    // give 0, so the loop does not run and {} is written.
    const size_t limit = capacity > 5 ? capacity - 5u : 0u;
    std::string out = "{";
    const char* p = properties ? properties : "";
    auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    while (*p && out.size() < limit) {
        while (*p && !isLetter(*p)) ++p;
        if (!*p) break;
        const char* name = p;
        while (isLetter(*p) || isDigit(*p)) ++p;
        std::string key(name, (size_t)(p - name));
        // A name counts only with "=" directly behind it: in "Foo Bar='1'" Foo is passed over and
        // Bar is kept.
        if (*p != '=') continue;
        ++p;
        // An unquoted value ends at the next blank; a quoted one runs to the same mark again, so
        // it may contain blanks and the other marks. A value with no closing mark takes the rest
        // of the text.
        char end = ' ';
        if (*p == '"' || *p == '\'' || *p == '|' || *p == '~') end = *p++;
        std::string value;
        while (*p && *p != end) value += *p++;
        if (*p) ++p; /* the closing delimiter or the blank */
        std::string pair = "\"" + key + "\":";
        if (strcasecmp(value.c_str(), "yes") == 0) {
            pair += "true,";
        } else if (strcasecmp(value.c_str(), "no") == 0) {
            pair += "false,";
        } else {
            pair += '"';
            for (char c : value) {
                if (c == '"') pair += '\\';
                pair += c;
            }
            pair += "\",";
        }
        // Pairs go in whole or not at all. The first that does not fit ends the conversion, even
        // if a later one would have been short enough.
        if (out.size() + pair.size() > limit) break;
        out += pair;
    }
    // Each pair ends in a comma, and the last one is overwritten by the brace, so closing the
    // object adds no byte.
    if (out.size() > 1)
        out.back() = '}';
    else
        out = "{}";
    memcpy(output, out.c_str(), out.size() + 1);
    return output;
}

// The way back from PropertiesToJSON, for an object or an array whose first element is one;
// further elements are ignored. Null means unreadable JSON or an object without members, and the
// output is then unchanged. If members exist but none can be written, the result is an empty text,
// not null.
char* JSONToProperties(LSXLsiSession* session, const char* jsonText, char* output, WORD capacity) {
    if (!jsonText || !output || capacity < 3) return nullptr;
    cJSON* root = ParseJSONIn(jsonText, strlen(jsonText));
    if (!root) return nullptr;
    const cJSON* object = root;
    if (cJSON_IsArray(object) && cJSON_IsObject(object->child)) object = object->child;
    if (!cJSON_IsObject(object) || !object->child) {
        cJSON_Delete(root);
        return nullptr;
    }
    size_t at = 0;
    output[0] = '\0';
    for (const cJSON* m = object->child; m; m = m->next) {
        if (!m->string || !m->string[0]) continue;
        const size_t nameLength = strlen(m->string);
        // The 16 bytes cover the longest fixed form, ='Yes' with its blank, and keep the room
        // computed below positive: with a name of at least one byte, capacity - at is 18 or more,
        // so room is at least 8. A member skipped here does not stop shorter ones after it.
        if (at + nameLength + 16 >= capacity) continue;
        std::string pair = m->string;
        if (cJSON_IsFalse(m)) {
            pair += "='No' ";
        } else if (cJSON_IsTrue(m)) {
            pair += "='Yes' ";
        } else if (cJSON_IsNull(m)) {
            pair += "='' ";
        } else if (cJSON_IsNumber(m)) {
            char number[64];
            RoundTripNumber(m->valuedouble, number);
            pair += "='" + std::string(number) + "' ";
        } else if (cJSON_IsString(m)) {
            std::string converted;
            if (m->valuestring && m->valuestring[0]) {
                const size_t room = capacity - at - 10;
                converted.assign(room, '\0');
                WORD n = ConvertToLMBCS(session, m->valuestring, 0xFFFF, converted.data(), (WORD)room, NLS_CS_UTF8);
                converted.resize(n);
            }
            // PropertiesToJSON ends a value at its opening mark, so a mark the value contains is
            // passed over for the next in line: it's is written as |it's|, and a value holding
            // both ' and | is put in double quotes.
            char delimiter = '\'';
            if (converted.find('\'') != std::string::npos) delimiter = '|';
            if (delimiter == '|' && converted.find('|') != std::string::npos) delimiter = '"';
            if (delimiter == '"' && converted.find('"') != std::string::npos) delimiter = '~';
            pair += '=';
            pair += delimiter;
            pair += converted;
            pair += delimiter;
            pair += ' ';
        } else {
            // Nested objects and arrays have no form in a property list and are left out.
            continue;
        }
        // The final check counts the name and the marks as well as the value. Being strict, it
        // leaves one byte for the NUL, so the output is a complete list after every pair.
        if (at + pair.size() >= capacity) continue;
        memcpy(output + at, pair.data(), pair.size());
        at += pair.size();
        output[at] = '\0';
    }
    cJSON_Delete(root);
    return output;
}

std::string OutputToEventProperties(const char* properties) {
    std::string out = properties ? properties : "";
    // The blank in front keeps the additions apart from an unquoted last value. A list that
    // already sets OutputToEvent, even to 'no', is returned unchanged; the search is
    // case-sensitive. Null properties give just the two settings.
    if (out.find("OutputToEvent=") == std::string::npos) out += " OutputToEvent='yes' OutputAllToEvent='yes' ";
    return out;
}
