/* The render property string and query options of the REST rendering
 * routes: query keys, headers and vadav.ini turned into options (each added
 * whole or not at all), the export item list, and the paging of collections. */
#include "filter/filter.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include <vadav/env.h>

#include "filter/router_internal.h"
#include "session/ids.h"
#include "session/lmbcs.h"
#include "session/pool.h"
#include "session/props.h"
#include "session/session.h"

namespace {

// For FindBoundedParameter this bounds the key and its value together; for "&items=" in
// ComposeRenderProperties it bounds the still encoded value alone.
constexpr size_t kBoundedMax = 2000;

/* Characters of a value up to the next '&' or the end. */
size_t ValueLength(const char* value) {
    const char* amp = strchr(value, '&');
    return amp ? (size_t)(amp - value) : strlen(value);
}

// A prefix test that ignores case, because the values it gets point into the query string and run
// on past their own '&'. So "yes&page=2" counts as yes, and so does "yesterday".
bool StartsWith(const char* value, const char* word) { return strncasecmp(value, word, strlen(word)) == 0; }
bool YesValue(const char* v) { return v && (StartsWith(v, "yes") || StartsWith(v, "true")); }

/* A count or a position of the query, held to max: 65536 is many, not 0
 * (which would give the default of 20). A negative value counts nothing and
 * reads as 0, so its key keeps the default: read unsigned, start=-1 skipped
 * four billion documents and count=-5 took them all. */
unsigned long QueryNumber(const char* value, unsigned long max) {
    const char* p = value;
    while (*p == ' ' || *p == '\t') ++p;
    // strtoul takes a minus sign itself and wraps the result, so the sign must be seen before it
    // runs.
    if (*p == '-') return 0;
    // Reading stops at the first character that is no digit, so the next '&' ends the number. Text
    // without digits gives 0, and an overflow gives the largest value, which the next line holds
    // to max.
    const unsigned long n = strtoul(p, nullptr, 10);
    return n > max ? max : n;
}

// The cast loses nothing because the number is already held to 65535: 70000 gives 65535, where a
// bare cast would give 4464.
WORD Number16(const char* value) { return (WORD)QueryNumber(value, 0xFFFF); }

/* A query key's value and its length to the next '&' (FindParameter). */
const char* Key(const rest_request_state* state, const char* key, WORD* length) {
    *length = 0;
    return state->query_string ? FindParameter(state->query_string, key, length) : nullptr;
}

// The item list that the route itself names, used when neither the query nor its limits supply
// one. snprintf cuts it to the room of item_list.
void DefaultItemList(rest_request_state* state) {
    char* list = state->item_list;
    const size_t room = sizeof state->item_list;
    switch (state->request_kind) {
    case REST_KIND_RTITEM:
        snprintf(list, room, "%s", state->item_name);
        break;
    case REST_KIND_CHUNK:
        snprintf(list, room, "%s[%s]", state->item_name, state->chunk_definition);
        break;
    // The property needs a marker between it and the chunk definition; '$' is put in unless the
    // property brings its own. Item Body, chunk a and property b give Body[a$b], while #b gives
    // Body[a#b].
    case REST_KIND_CHUNK_PROPERTY: {
        const char first = state->chunk_property[0];
        snprintf(list, room, "%s[%s%s%s]", state->item_name, state->chunk_definition,
                 first == '#' || first == '$' ? "" : "$", state->chunk_property);
        break;
    }
    // The other kinds get an empty list.
    default:
        list[0] = '\0';
    }
}

void ImageAndScriptOptions(rest_request_state* state) {
    const char* query = state->query_string;
    char option[64];
    if (const char* v = FindBoundedParameter(query, "&dataimgs=")) {
        // "max" gives 0 here, which is why the word is tested before the number.
        long number = strtol(v, nullptr, 10);
        if (strncasecmp(v, "max", 3) == 0) AppendRenderProperty(state, " DataImages='max' ");
        else if (number > 256) {
            snprintf(option, sizeof option, " DataImages='%ld' ", number);
            AppendRenderProperty(state, option);
        } else {
            AppendRenderProperty(state, " DataImages=no ");
        }
    }
    // Once the key has a value, one of the two options is added: whatever is not yes or true means
    // whole.
    if (const char* v = FindBoundedParameter(query, "&fragment="))
        AppendRenderProperty(state, YesValue(v) ? " Generation='fragment' " : " Generation='whole' ");
    // Unlike fragment, an unknown word adds no option here.
    if (const char* v = FindBoundedParameter(query, "&active=")) {
        if (StartsWith(v, "true") || StartsWith(v, "yes")) AppendRenderProperty(state, " UseJavaScript='Yes' ");
        else if (StartsWith(v, "false") || StartsWith(v, "no")) AppendRenderProperty(state, " UseJavaScript='No' ");
        else if (StartsWith(v, "pseudo")) AppendRenderProperty(state, " UseJavaScript='Pseudo' ");
    }
}

// Puts the batch's match text into batch_id, the field that ApplyLateQueryOptions fills with the
// view key for a view. Without the key, batch_id keeps what it held.
void BatchMatch(rest_request_state* state) {
    const char* v = FindBoundedParameter(state->query_string, "&match=");
    if (!v) return;
    /* decoded first, so that quotes written as %27 or %22 enclose it too */
    std::string value = TextFromURL(v, ValueLength(v), std::string::npos);
    // An empty value passes this test without harm, since value[0] is then the end null. 'abc',
    // five characters with its quotes, becomes abc; a bare pair of quotes is too short and stays
    // as it is.
    if ((value[0] == '\'' || value[0] == '"') && value.size() > 2) value = value.substr(1, value.size() - 2);
    /* A match value the batch id cannot hold whole matches nothing. */
    if (value.size() >= sizeof state->batch_id) {
        if (debug_level) AddInLogMessageText("Korbane Tolvo: Match value too long (%d characters)", 0, (int)value.size());
        state->batch_id[0] = '\0';
        return;
    }
    SessionCopyText(state->batch_id, sizeof state->batch_id, value.c_str());
}

// Decides whether the paging and repeat keys are read at all. CollectionPaging and
// RepeatChunkValue both ask here, so they agree on which exports count.
bool RepeatedCollection(const rest_request_state* state) {
    const DWORD kind = state->result_kind;
    const bool collection = state->request_kind == REST_KIND_VIEW || state->request_kind == REST_KIND_BATCH;
    return collection && (kind == RESULT_KIND_JSON || kind == RESULT_KIND_CSV || kind == RESULT_KIND_XML);
}

/* The "&bychunk=" value of 1 to 32 characters, read only for a view's
 * documents or a batch exported as JSON, CSV or XML; null otherwise. */
const char* RepeatChunkValue(const rest_request_state* state, WORD* length) {
    if (!RepeatedCollection(state)) return nullptr;
    const char* v = Key(state, "&bychunk=", length);
    return v && *length >= 1 && *length <= 32 ? v : nullptr;
}

/* Whether a name (LMBCS) holds the character '=', not merely the byte,
 * which a character's LMBCS form may hold. */
bool HoldsEquals(const std::string& lmbcs) { return TextFromLMBCS(lmbcs).find('=') != std::string::npos; }

/* The quote that encloses a repeat chunk name: one whose byte the name does
 * not hold, so that no quote in it ends the value. 0 when the name cannot be
 * carried: it holds every quote, or an '=' (keys are found inside quoted
 * values too, so "x SkipInitial=9" would set an option of its own). */
char RepeatChunkQuote(const std::string& chunk) {
    if (HoldsEquals(chunk)) return 0;
    // The first quote that is free wins: a name with an apostrophe gets the double quote, and one
    // that holds both gets the bar.
    for (const char* quote = "'\"|~"; *quote; ++quote)
        if (chunk.find(*quote) == std::string::npos) return *quote;
    return 0;
}

/* The "&additems=" value when it is merged into the item list (it and the
 * list within 2000 characters), with its length to the next '&'. */
const char* AddItemsValue(const LSXLsiSession* session, const rest_request_state* state, WORD* length) {
    const char* add = Key(state, "&additems=", length);
    const size_t listLength = strlen(state->item_list);
    const size_t headerLength = session->items_list ? strlen(session->items_list) : 0;
    // The sum is checked first because the subtraction is unsigned and would wrap to a huge room.
    // With 1500 characters in the list and 400 in items_list, the added value may have up to 99.
    // The lengths count the value as written in the query, before decoding. The answer depends on
    // both lists as they stand, so it can change once ApplyLateQueryOptions has merged them.
    return add && listLength + headerLength <= 1999 && *length < 2000 - listLength - headerLength ? add : nullptr;
}

// Sets how many documents are taken and how many are skipped; ComposeRenderProperties writes both
// out as options afterwards. It counts on the defaults set there, since keys that are missing
// leave their fields untouched.
void CollectionPaging(rest_request_state* state) {
    const DWORD kind = state->result_kind;
    // Other answers take a fixed 20 documents, and the paging keys of the query are not read.
    if (!RepeatedCollection(state)) {
        state->max_to_include = 20;
        state->page_size = 20;
        AppendRenderProperty(state, " IncludeUnid='Yes' ");
        return;
    }
    char option[96];
    WORD length = 0;
    const char* v = nullptr;
    // A chunk value of valid length shuts out "&byitem=", even when no quote can carry the name
    // and no option is added.
    if (const char* name = RepeatChunkValue(state, &length)) {
        /* One that cannot be carried is refused before the export. */
        bool nul = false;
        const std::string chunk = TextFromURL(name, length, std::string::npos, false, &nul);
        if (const char quote = nul ? 0 : RepeatChunkQuote(chunk)) {
            const std::string repeat = " IncludeUNID='yes' RepeatBy='Chunk' RepeatChunk=" + std::string(1, quote) +
                                       chunk + std::string(1, quote) + " ";
            AppendRenderProperty(state, repeat.c_str());
        }
    } else if ((v = Key(state, "&byitem=", &length)) && length >= 1 && length <= 32) {
        // Held to 1 to 15: 0, -3 and a word without digits become 1, and 40 becomes 15.
        WORD items = Number16(v);
        if (items == 0) items = 1;
        if (items > 15) items = 15;
        snprintf(option, sizeof option, " RepeatBy='Item' RepeatItems='%d' ", items);
        AppendRenderProperty(state, option);
        // CSV gets no repeat information from this branch; it has to ask for it with
        // "&repeatpos=true".
        if (kind == RESULT_KIND_JSON || kind == RESULT_KIND_XML) AppendRenderProperty(state, " IncludeRepeatInfo='yes' ");
    }
    if (kind == RESULT_KIND_CSV && (v = Key(state, "&repeatpos=", &length)) && length > 3 && StartsWith(v, "true"))
        AppendRenderProperty(state, " IncludeRepeatInfo='yes' ");

    // The size alone turns paging on, so pagesize=50 without a page gives the first 50 documents.
    if ((v = Key(state, "&pagesize=", &length)) && length >= 1 && length <= 32) {
        state->paging = 1;
        state->page_size = Number16(v);
    }
    state->page_number = 0;
    if ((v = Key(state, "&page=", &length))) {
        WORD page = Number16(v);
        // The query counts pages from 1, page_number from 0. A page of 1 does not turn paging on,
        // so start and count still work beside it; page=3 alone does, and with the default size of
        // 20 it skips 40.
        if (page > 1) {
            state->paging = 1;
            state->page_number = page - 1u;
        }
    }
    // Paging wins over "&start=" and "&count=", which are not read then. pagesize=50 and page=3
    // give 50 documents after skipping 100.
    if (state->paging) {
        state->max_to_include = state->page_size;
        // The largest product, 65535 times 65534, still fits 32 unsigned bits, which is why the
        // cast comes before the multiplication.
        state->skip_initial = (DWORD)state->page_size * state->page_number;
        return;
    }
    if ((v = Key(state, "&start=", &length)) && length >= 1 && length <= 32) {
        const unsigned long start = QueryNumber(v, 0xFFFFFFFFul);
        // The start position counts from 1: 21 skips 20 documents, and both 0 and 1 skip none.
        state->skip_initial = start >= 2 ? (DWORD)(start - 1) : 0;
    }
    // A count that reads as 0 is replaced by 20 in ComposeRenderProperties.
    if ((v = Key(state, "&count=", &length)) && length >= 1) state->max_to_include = Number16(v);
}

void Metadata(rest_request_state* state) {
    WORD length = 0;
    const char* v = Key(state, "&metadata=", &length);
    // A missing, empty or overlong value adds no option, unlike an unknown word of up to 10
    // characters, which still asks for the UNID below.
    if (!v || length < 1 || length > 10) return;
    // The value may be a shortened form of the word, so "f" is false and "n" is none. The length
    // check keeps a longer value such as "falsey" from matching. The three words differ in their
    // first letter, so their order does not matter.
    auto word = [v, length](const char* w) { return length <= strlen(w) && strncasecmp(v, w, length) == 0; };
    if (word("false")) {
        AppendRenderProperty(state, " VidedaMetadata='No' IncludeUnid='No' ");
    } else if (word("none")) {
        // The options are those of "false"; only the metadata_none flag tells the two apart.
        AppendRenderProperty(state, " VidedaMetadata='No' IncludeUnid='No' ");
        state->metadata_none = 1;
    } else if (word("true")) {
        AppendRenderProperty(state, " VidedaMetadata='Yes' IncludeUnid='Yes' ");
    } else {
        AppendRenderProperty(state, " IncludeUnid='Yes' ");
    }
}

}  // namespace

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    // Setting this bit turns A to F into a to f, so one range check serves both cases. Digits have
    // been dealt with before it.
    c = char(c | 0x20);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

}  // namespace

// Decodes in place, which works because three characters become one and out never passes p. A '+'
// stays a '+', unlike in TextFromURL.
void PathFromURL(char* path) {
    if (!path) return;
    char* out = path;
    for (const char* p = path; *p; ++p) {
        // The second digit is read only when the first is a hex digit, and so not the end null; a
        // '%' at the end of the path never leads past it.
        const int high = p[0] == '%' ? HexDigit(p[1]) : -1;
        const int low = high >= 0 ? HexDigit(p[2]) : -1;
        // %00 stays as written, since a decoded null would end the path early. A broken escape is
        // also copied as it is.
        if (low < 0 || (high == 0 && low == 0)) {
            *out++ = *p;
            continue;
        }
        *out++ = char(high * 16 + low);
        p += 2;
    }
    *out = '\0';
}

// The reverse of PathFromURL: '%' itself becomes %25, so decoding gives the same path back.
// Slashes stay, so the path keeps its segments. A null path gives an empty string.
std::string URLFromPath(const char* path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Bytes are read unsigned because isalnum takes no negative values and the shift below indexes
    // the hex table.
    for (const unsigned char* p = (const unsigned char*)(path ? path : ""); *p; ++p) {
        if (isalnum(*p) && *p < 0x80) out += char(*p);
        else if (strchr("-._~/", *p)) out += char(*p);
        else out.append({'%', kHex[*p >> 4], kHex[*p & 15]});
    }
    return out;
}

// Keeps the leading part of an item name up to the first ASCII character other than a letter, a
// digit, '-', '$' or '_': "Total (net)" gives "Total". A name that starts with such a character
// gives an empty string.
std::string AddressableItemName(std::string_view lmbcs) {
    const std::string text = TextFromLMBCS(lmbcs);
    size_t end = 0;
    while (end < text.size()) {
        const unsigned char c = (unsigned char)text[end];
        // Bytes from 0x80 up pass, so a cut falls at an ASCII character and not inside a longer
        // one.
        if (c < 0x80 && !isalnum(c) && c != '-' && c != '$' && c != '_') break;
        ++end;
    }
    return TextToLMBCS(std::string_view(text).substr(0, end));
}

// Decodes a value and converts it to LMBCS, at most room bytes long; npos means no limit. A
// decoded null stays in the result, where a caller using c_str() would lose the rest, so heldNul
// reports it.
std::string TextFromURL(const char* text, size_t length, size_t room, bool backslash, bool* heldNul) {
    const auto hex = HexDigit;
    std::string bytes;
    if (heldNul) *heldNul = false;
    for (size_t i = 0; i < length && text[i]; ++i) {
        // An escape counts only when both digits lie within length, so "ab%4" at the end of a
        // value stays as written and no digit is taken from beyond it.
        const bool escaped = text[i] == '%' && i + 2 < length && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0;
        if (!escaped) {
            bytes += text[i] == '+' ? ' ' : text[i];
            continue;
        }
        const char c = char(hex(text[i + 1]) * 16 + hex(text[i + 2]));
        if (c == '\0' && heldNul) *heldNul = true;
        // Only escaped slashes are turned into backslashes; a plain '/' took the branch above.
        bytes += backslash && (c == '/' || c == '\\') ? '\\' : c;
        i += 2;
    }
    std::string lmbcs = TextToLMBCS(bytes);
    // The cut comes after conversion, because room counts LMBCS bytes, and it drops a character
    // that would not fit whole.
    if (lmbcs.size() > room) lmbcs.resize(LMBCSWholeCharacters(lmbcs, room));
    return lmbcs;
}

// Finds a value that has at least one character, and returns a pointer into the query that is not
// ended at the next '&'. The key must carry its leading '&', which keeps "&match=" from being
// found inside "rematch=".
const char* FindBoundedParameter(const char* query, const char* key) {
    if (!query || !key || key[0] != '&') return nullptr;
    const size_t n = strlen(key);
    // The first key of a query has no '&' before it, so it is compared without one. Here d leaves
    // that '&' out: "match=a" has 7 characters, as many as "&match=", and passes, while "match="
    // fails and the search goes on.
    if (strncasecmp(query, key + 1, n - 1) == 0) {
        const char* amp = strchr(query, '&');
        size_t d = amp ? (size_t)(amp - query) : strlen(query);
        if (d >= n && d <= kBoundedMax) return query + n - 1;
    }
    const char* p = stristr(query, key);
    if (!p) return nullptr;
    const char* amp = strchr(p + 1, '&');
    if (amp) {
        size_t d = (size_t)(amp - p);
        // This distance counts the '&', so one character more is needed than for the first key.
        // Only the first hit is judged: if it is empty or too long, a later one is not tried.
        return d >= n + 1 && d <= kBoundedMax ? p + n : nullptr;
    }
    size_t rest = strlen(p);
    return rest > n && rest <= kBoundedMax ? p + n : nullptr;
}

// Resets the paging fields, chooses the item list and writes the query's options. The count and
// skip options come last because CollectionPaging settles their numbers.
void ComposeRenderProperties(dsapi_request_context* /*request*/, LSXLsiSession* session,
                             rest_request_state* state) {
    state->paging = 0;
    state->page_size = 20;
    state->page_number = 1;
    state->max_to_include = 0;
    state->skip_initial = 0;
    state->metadata_none = 0;
    state->item_list[0] = '\0';

    if (session->items_list) AppendRenderProperty(state, " ShowAllItems=Yes ");
    if (!state->query_string) {
        DefaultItemList(state);
    } else {
        ImageAndScriptOptions(state);
        WORD length = 0;
        const char* items = Key(state, "&items=", &length);
        // An items_list in the session goes before "&items=". That also keeps ShowAllItems from
        // being added twice here.
        if (!session->items_list && items && length >= 1 && length <= kBoundedMax) {
            SessionCopyText(state->item_list, sizeof state->item_list,
                            TextFromURL(items, length, sizeof state->item_list - 1).c_str());
            AppendRenderProperty(state, " ShowAllItems=Yes ");
        } else {
            DefaultItemList(state);
        }
        if (state->request_kind == REST_KIND_BATCH) BatchMatch(state);
    }
    CollectionPaging(state);
    Metadata(state);

    char option[64];
    // Zero stands for a count that was missing or read as 0, such as count=-5.
    if (state->max_to_include == 0) state->max_to_include = 20;
    if (state->skip_initial) {
        snprintf(option, sizeof option, " SkipInitial=%ld ", (long)state->skip_initial);
        AppendRenderProperty(state, option);
    }
    snprintf(option, sizeof option, " MaxToInclude=%ld ", (long)state->max_to_include);
    AppendRenderProperty(state, option);
}

// Merges added items into the list that ComposeRenderProperties has made, so it has to run after
// it, and then fills the chunk definition or the view key.
void ApplyLateQueryOptions(dsapi_request_context* request, LSXLsiSession* session, rest_request_state* state) {
    WORD length = 0;
    if (const char* add = AddItemsValue(session, state, &length)) {
        std::string list = state->item_list;
        if (session->items_list) {
            list += session->items_list;
            ORVEK_FREE(session, session->items_list);
            // The list now lives on in the merged text. Clearing the pointer keeps it from being
            // freed or merged again.
            session->items_list = nullptr;
        }
        // The comma goes in only between two parts: A,B and C give A,B,C, while an empty list or
        // an empty addition gets none.
        if (!list.empty() && length) list += ',';
        list += TextFromURL(add, length, sizeof state->item_list - 1);
        SessionCopyText(state->item_list, sizeof state->item_list, list.c_str());
        AppendRenderProperty(state, " ShowAllItems=Yes ");
    }
    if ((state->request_kind == REST_KIND_DOCUMENT || state->request_kind == REST_KIND_RTITEM) &&
        YesValue(Key(state, "&classicpassthru=", &length)))
        AppendRenderProperty(state, " MarkDelimitedHTML=Yes ");
    if (state->request_kind == REST_KIND_RTITEM) {
        if (const char* chunk = Key(state, "&chunk=", &length))
            SessionCopyText(state->chunk_definition, sizeof state->chunk_definition,
                            TextFromURL(chunk, length, 63).c_str());
    }
    if (state->request_kind == REST_KIND_VIEW) {
        // Cleared first, so a view without a key does not keep an earlier text.
        state->batch_id[0] = '\0';
        /* The header holds UTF-8, the query its percent-encoded form. */
        std::string key;
        // The key from the request wins over "&key=" and is not percent-decoded, so a '%' or '+'
        // in it stays.
        if (request && request->key_value[0]) {
            key = TextToLMBCS(request->key_value);
            if (key.size() > 63) key.resize(LMBCSWholeCharacters(key, 63));
        } else if (const char* value = Key(state, "&key=", &length)) {
            key = TextFromURL(value, length, 63);
        }
        SessionCopyText(state->batch_id, sizeof state->batch_id, key.c_str());
    }
}

// Names the first query text that cannot be used, or returns an empty string when there is none.
// It picks the values under the same conditions as the methods that apply them, and since those
// depend on the item lists, it belongs before ApplyLateQueryOptions changes them.
std::string UnusableTextOption(const dsapi_request_context* request, const LSXLsiSession* session,
                               const rest_request_state* state) {
    const WORD kind = state->request_kind;
    const bool html = state->result_kind == RESULT_KIND_HTML || state->result_kind == RESULT_KIND_XHTML;
    /* Each text of the query, where the route reads it. */
    WORD items = 0, add = 0, chunk = 0, key = 0, repeat = 0;
    const char* itemsValue = Key(state, "&items=", &items);
    // The same conditions as in ComposeRenderProperties, so an "&items=" that is ignored there is
    // not refused here.
    if (session->items_list || items < 1 || items > kBoundedMax) itemsValue = nullptr;
    const char* match = kind == REST_KIND_BATCH ? FindBoundedParameter(state->query_string, "&match=") : nullptr;
    const struct {
        const char* name;
        const char* value;
        size_t length;
        bool quoted;  // carried in a quoted option value
    } options[] = {
        {"Item list", itemsValue, items, false},
        {"Item list", AddItemsValue(session, state, &add), add, false},
        {"Match value", match, match ? ValueLength(match) : 0, false},
        {"Repeat chunk", RepeatChunkValue(state, &repeat), repeat, true},
        {"Chunk definition", kind == REST_KIND_RTITEM && html ? Key(state, "&chunk=", &chunk) : nullptr, chunk, false},
        {"View key", kind == REST_KIND_VIEW && !(request && request->key_value[0]) ? Key(state, "&key=", &key) : nullptr,
         key, false},
    };
    for (const auto& option : options) {
        if (!option.value) continue;
        bool nul = false;
        // Decoded without a limit, so that a null beyond the room of the target field is found as
        // well.
        const std::string text = TextFromURL(option.value, option.length, std::string::npos, false, &nul);
        const char* held = nullptr;
        if (nul) held = "a NUL character (%00)";
        else if (option.quoted && !RepeatChunkQuote(text))
            held = HoldsEquals(text) ? "an equals sign (=)" : "every quote character (' \" | ~)";
        if (held) return std::string(option.name) + " may not hold " + held;
    }
    return std::string();
}

// Adds the character set and output options, with the vadav.ini value ahead of them. Item lists
// and resource classes 4 to 8 get none of these.
void AppendOutputOptions(rest_request_state* state) {
    if (state->request_kind == REST_KIND_ITEM_LIST || (state->resource_class >= 4 && state->resource_class <= 8))
        return;
    /* The CSV answer says UTF-8 (a CSV field has no character references),
     * so its export writes UTF-8 whatever set the pages use. */
    const bool csv = state->result_kind == RESULT_KIND_CSV;
    char option[256];
    // The charset name and the CSID number switch together, so both describe the same set.
    snprintf(option, sizeof option,
             " CSSBorders='Yes' charset='%s' CSID=%ld  OutputToEvent='16000' OutputAllToEvent='Yes' ",
             csv ? "UTF-8" : charset_to_use, csv ? (long)CSID_UTF8 : (long)csid_to_use);
    const char* format = state->result_kind == RESULT_KIND_CSV   ? " FieldTitles='Yes' "
                         : state->result_kind == RESULT_KIND_XML ? " UseCData='yes' "
                                                                 : "";
    /* The vadav.ini value gets the room the fixed options leave. */
    size_t reserved = strlen(state->render_properties) + strlen(option) + strlen(format) + 1;
    // When the fixed options leave no room, the ini value is left out whole; the unsigned
    // subtraction below would wrap otherwise.
    if (reserved < sizeof state->render_properties) {
        char ini[sizeof state->render_properties] = {0};
        OSGetEnvironmentString("KorbaneDSAPIProperties", ini, (WORD)(sizeof state->render_properties - reserved + 1));
        if (ini[0]) AppendRenderProperty(state, ini);
    }
    AppendRenderProperty(state, option);
    if (format[0]) AppendRenderProperty(state, format);
}
