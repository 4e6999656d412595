// Fuzz target: a chunk defined from the definition grammar on a rich-text
// sample memo (tables, pictures, attachments, hotspots, sections, mail), then
// a few members of the chunk class with fuzzed parameters, as one JSON-RPC
// batch through the in-process driver and the loaded filter. No crash, an
// answer that is JSON, and no hang: a request that does not end shows as
// the fuzzer's timeout.
// Input: a memo byte, a level-count byte and three bytes per level
// (relation, target, occurrences), then calls separated by zero-byte pairs:
// two bytes pick the member (each property's get and set, then the
// methods), the rest are parameters as the JSON-RPC target reads them.
#include "fuzz_filter.h"

#include <string>

#include <cjson/cJSON.h>

#include "jsonrpc/members.h"

namespace {

FuzzFilterWorld& TheWorld() { return TheFuzzFilterWorld({{"TolvoEnabled", "REST,RPC"}}, true); }

const char* const kRelations[] = {"", "Inside ", "Outside ", "Before ", "After ", "Start ", "End ", "Everything"};
const char* const kTargets[] = {
    "Table",      "Row",          "Column",       "Paragraph",     "Text",        "Graphic",       "Hotspot",
    "Doclink",    "File",         "Section",      "Button",        "Anchor",      "URLLink",       "ImageMap",
    "Layer",      "HR",           "Field",        "Record",        "StylizedText", "NonBlankText", "BulletList",
    "NumberList", "PreTableParagraph", "PreSectionParagraph", "PassthruHTML", "OleObject", "Popup", "TextParagraph",
};
const char* const kOccurrences[] = {"1",   "2",  "3",     "*",          "0",         "1-2",       "2,4",
                                    "9",   "40", "1-999", "4000000000", "4294967295", "3,1",      "1,2,3,4"};
const char* const kQualifiers[] = {"", "", "", " 'Sample'", " STARTS 'T'", " SUBSTR 'e'", " FONT 'Bold'"};

/* The parameter names of the chunk's handlers; a parameter's first byte
 * picks one, 0 the property's own name. */
const char* const kParamNames[] = {
    nullptr,        "definition",   "targetType",  "properties",   "text",         "pathname",    "mode",
    "rowCount",     "columnCount",  "count",       "fontSpecs",    "value",        "tagname",     "borderEdge",
    "sortBy",       "row",          "target",      "replaceWith",  "formatOverride", "subDef",    "propertyName",
    "hideFormula",  "paragraphStyle", "anchorText", "hyperlinkText", "popupText",  "col1",        "col2",
    "rowToCopy",    "newParagraph", "jsondef",     "title",        "name",         "top",         "left",
    "height",       "width",        "numericSort", "reverseSort",  "skipTitle",    "includeNonText", "forceSetFlag",
    "pattern",      "regularExpression", "replacementPattern", "htmltype", "resourceName", "fieldname",
};

template <size_t N>
const char* Pick(const char* const (&list)[N], uint8_t byte) {
    return list[byte % N];
}

/* The definition of the levels' bytes: one to three clauses. */
std::string Definition(const uint8_t*& at, const uint8_t* end) {
    if (at >= end) return "Everything";
    const int levels = 1 + *at++ % 3;
    std::string text;
    for (int i = 0; i < levels && end - at >= 3; ++i, at += 3) {
        const char* relation = Pick(kRelations, at[0]);
        if (i) text += "; ";
        text += relation;
        if (strcmp(relation, "Everything") == 0) continue;
        text += Pick(kTargets, at[1]);
        text += Pick(kQualifiers, uint8_t(at[0] >> 4));
        text += ' ';
        text += Pick(kOccurrences, at[2]);
    }
    return text.empty() ? "Everything" : text;
}

cJSON* Params(const uint8_t* data, size_t size, const char* ownName) {
    cJSON* params = cJSON_CreateObject();
    for (size_t at = 0; at < size;) {
        size_t end = at;
        while (end < size && data[end] != 0) ++end;
        if (end > at) {
            const uint8_t pick = data[at];
            const char* name = Pick(kParamNames, pick & 0x3F);
            if (!name) name = ownName ? ownName : "value";
            const std::string value(reinterpret_cast<const char*>(data + at + 1), end - at - 1);
            switch (pick >> 6) {
                case 0:
                    cJSON_AddStringToObject(params, name, value.c_str());
                    break;
                case 1:
                    cJSON_AddNumberToObject(params, name, strtod(value.c_str(), nullptr));
                    break;
                case 2:
                    cJSON_AddBoolToObject(params, name, !value.empty() && (value[0] & 1));
                    break;
                default:
                    cJSON_AddNullToObject(params, name);
                    break;
            }
        }
        at = end + 1;
    }
    return params;
}

/* One call of the chunk class from its bytes; null when they name none. */
cJSON* Call(const uint8_t* data, size_t size, int id) {
    const rpc_member_tables* tables = JSONRPCTablesOf(kRpcChunk);
    if (!tables || size < 2) return nullptr;
    const size_t rows = 2 * tables->property_count + tables->method_count;
    const size_t row = size_t(data[0] | data[1] << 8) % rows;
    std::string method = "rtc.";
    const char* ownName = nullptr;
    if (row < 2 * tables->property_count) {
        ownName = tables->properties[row / 2].name;
        if (!ownName) return nullptr;
        method += (row & 1 ? "set" : "get") + std::string(ownName);
    } else {
        const char* name = tables->methods[row - 2 * tables->property_count].name;
        if (!name) return nullptr;
        method += name;
    }
    cJSON* call = cJSON_CreateObject();
    cJSON_AddStringToObject(call, "jsonrpc", "2.0");
    cJSON_AddStringToObject(call, "method", method.c_str());
    cJSON_AddItemToObject(call, "params", Params(data + 2, size - 2, ownName));
    cJSON_AddNumberToObject(call, "id", id);
    return call;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzFilterWorld& w = TheWorld();
    if (size < 2 || size > 4096 || w.memos.empty()) return 0;
    const std::string& memo = w.memos[data[0] % w.memos.size()];
    const uint8_t* at = data + 1;
    const uint8_t* end = data + size;
    cJSON* batch = cJSON_CreateArray();
    cJSON* define = cJSON_CreateObject();
    cJSON_AddStringToObject(define, "jsonrpc", "2.0");
    cJSON_AddStringToObject(define, "method", "doc.defineRTChunk");
    cJSON_AddItemToObject(define, "params", cJSON_CreateObject());
    cJSON_AddStringToObject(cJSON_GetObjectItem(define, "params"), "definition", Definition(at, end).c_str());
    cJSON_AddNumberToObject(define, "id", 1);
    cJSON_AddItemToArray(batch, define);
    /* The calls, each ended by two zero bytes. */
    for (int id = 2; at < end && id <= 5; ++id) {
        const uint8_t* stop = at;
        while (stop + 1 < end && !(stop[0] == 0 && stop[1] == 0)) ++stop;
        if (stop + 1 >= end) stop = end;
        if (cJSON* call = Call(at, size_t(stop - at), id)) cJSON_AddItemToArray(batch, call);
        at = stop + (stop < end ? 2 : 0);
    }
    char* text = cJSON_PrintUnformatted(batch);
    cJSON_Delete(batch);
    tolvo::host::HttpRequest request;
    request.method = "POST";
    request.url = "/richtext.nsf/api/tolvo/documents/" + memo + "/rpc?save=no";
    request.body = text ? text : "[]";
    cJSON_free(text);
    request.headers.push_back({"Content-Type", "application/json"});
    tolvo::host::HttpResponse r = w.driver->Run(request);
    if (r.status != 200 && r.status != 400 && r.status != 404 && r.status != 500) std::abort();
    const std::string* type = r.Header("Content-Type");
    if (!r.body.empty() && (r.status == 200 || (type && type->find("json") != std::string::npos))) {
        cJSON* parsed = cJSON_ParseWithLengthOpts(r.body.c_str(), r.body.size() + 1, nullptr, 1);
        if (!parsed) std::abort();
        cJSON_Delete(parsed);
    }
    return 0;
}
