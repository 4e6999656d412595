// Arbitrary bytes as the body of a JSON-RPC request at the database and
// document rpc routes, through the in-process driver and the loaded filter:
// no crash, only the statuses the engine answers, and every answer of the
// engine is JSON. With bit 1 of the first byte set, the input names instead one
// member of a class's tables and the parameters of a request to it, sent to
// the document or item route of a rich-text sample memo; bit 4 picks the
// chunk's tables, bit 5 adds a "subdef" to the request.
#include "fuzz_filter.h"

#include <string>

#include <cjson/cJSON.h>

#include "jsonrpc/members.h"

namespace {

FuzzFilterWorld& TheWorld() { return TheFuzzFilterWorld({{"TolvoEnabled", "REST,RPC"}}, true); }

/* The parameter names the handlers read; a parameter's first byte picks
 * one, 0 picking the property's own name. */
const char* const kParamNames[] = {
    nullptr,          "server",         "filePath",       "idStr",          "fieldname",  "createFlag",
    "properties",     "handle",         "overwrite_Flag", "font_Name",      "allowMalformed", "text",
    "font",           "fontName",       "name",           "clonedName",     "imageName",  "resourceName",
    "xpageName",      "controlName",    "goal",           "defaultFormat",  "viewname",   "fieldname2",
    "formNameOverride", "sourceType",   "source",         "itemList",       "script",     "saveOnFinish",
    "col1Properties", "col2Properties", "formula",        "searchString",   "viewName",   "key",
    "pathname",       "linkedItemList", "filename",       "html_Type",      "title",      "category",
    "category2",      "unid",
};
/* The parameter names the chunk's editing and reading handlers read. */
const char* const kChunkEditParamNames[] = {
    nullptr,         "rowCount",       "columnCount",     "tableProperties", "col1",           "col2",
    "copyContents",  "rowToCopy",      "text",            "fontSpecs",       "count",          "newParagraph",
    "paragraphStyle", "hideFormula",   "anchorText",      "hyperlinkText",   "repIdOrURL",     "viewUNID",
    "noteUNID",      "popupText",      "serverHint",      "hotspotType",     "value",          "properties",
    "title",         "resourceType",   "resourceName",    "pathname",        "displayFileName", "docTypeOverride",
    "fieldname",     "fieldType",      "defaultFormula",  "choices",         "name",           "top",
    "left",          "height",         "width",           "zindex",          "handle",         "renderWithForm",
    "jsondef",       "col1Properties", "includeNonText",  "targetType",      "propertyName",   "tagname",
    "borderEdge",    "definition",     "htmltype",        "mode",            "formatOverride", "paragraphSpecs",
    "forceSetFlag",  "replicaID",      "matchReplicaID",  "matchPopupText",  "matchAnchorText", "matchFontSpecs",
    "target",        "replaceWith",    "sortBy",          "server",
};
/* Those of the chunk's property, structure and matching handlers. */
const char* const kChunkParamNames[] = {
    nullptr,      "definition",     "mode",        "row",           "skipTitle",    "numericSort",
    "reverseSort", "properties",    "sortBy",      "subDef",        "text",         "fontSpecs",
    "tagname",    "value",          "targetType",  "top",           "bottom",       "left",
    "right",      "jsondef",        "include_Filter", "target",     "replaceWith",  "excludeURLs",
    "fieldSpec",  "title",          "fontColor",   "repIdOrURL",    "viewUNID",     "noteUNID",
    "popupText",  "serverHint",     "anchorText",  "script",        "saveOnFinish", "server",
    "filePath",   "viewName",       "fieldname",   "fieldname2",    "reserved",     "regularExpression",
    "pattern",    "keywordPattern", "urlpattern",  "popupPattern",  "replacementPattern",
};

struct MemberClass {
    WORD objectClass;
    const char* prefix;
    const char* const* paramNames;
    size_t paramNameCount;
};
#define FUZZ_NAMES(list) list, sizeof list / sizeof list[0]
/* The classes fuzzed member by member, with the prefix that selects each;
 * bit 4 of the first byte picks the chunk with the other list of names. */
const MemberClass kMemberClasses[] = {
    {kRpcItem, "rti", FUZZ_NAMES(kParamNames)},
    {kRpcCollection, "coll", FUZZ_NAMES(kParamNames)},
    {kRpcChunk, "rtc", FUZZ_NAMES(kChunkEditParamNames)},
};
const MemberClass kChunkClass = {kRpcChunk, "rtc", FUZZ_NAMES(kChunkParamNames)};
#undef FUZZ_NAMES

/* Sub-definitions a chunk request may carry. */
const char* const kSubdefs[] = {"Table 1", "Paragraph 2", "Table 2; Row 2", "Text 'Alpha'", "", "Nonsense 3",
                                "Table *; Cell 1", "Graphic 1"};



/* The params object: portions separated by 0 bytes, each a name byte (its top
 * two bits choose string, number, boolean or null) and the value's bytes. */
cJSON* FuzzedParams(const uint8_t* data, size_t size, const char* ownName, const MemberClass& cls) {
    cJSON* params = cJSON_CreateObject();
    size_t at = 0;
    while (at < size) {
        size_t end = at;
        while (end < size && data[end] != 0) ++end;
        if (end > at) {
            const uint8_t pick = data[at];
            const char* name = cls.paramNames[(pick & 0x3F) % cls.paramNameCount];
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
                    cJSON_AddBoolToObject(params, name, !value.empty() && value[0] & 1);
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

/* The request body for member mode; "" when the input names nothing. */
std::string MemberRequest(const uint8_t* data, size_t size) {
    if (size < 4) return "";
    const MemberClass& cls =
        data[0] & 16 ? kChunkClass : kMemberClasses[data[1] % (sizeof kMemberClasses / sizeof kMemberClasses[0])];
    const rpc_member_tables* tables = JSONRPCTablesOf(cls.objectClass);
    if (!tables) return "";
    /* Each property twice (get and set), then the methods. */
    const size_t rows = 2 * tables->property_count + tables->method_count;
    const size_t row = (size_t)(data[2] | data[3] << 8) % rows;
    std::string method = std::string(cls.prefix) + ".";
    const char* ownName = nullptr;
    if (row < 2 * tables->property_count) {
        ownName = tables->properties[row / 2].name;
        if (!ownName) return "";
        method += (row & 1 ? "set" : "get") + std::string(ownName);
    } else {
        const char* name = tables->methods[row - 2 * tables->property_count].name;
        if (!name) return "";
        method += name;
    }
    cJSON* request = cJSON_CreateObject();
    cJSON_AddStringToObject(request, "jsonrpc", "2.0");
    cJSON_AddStringToObject(request, "method", method.c_str());
    if (size > 4 || data[0] & 4)
        cJSON_AddItemToObject(request, "params", FuzzedParams(data + 4, size - 4, ownName, cls));
    if (data[0] & 32) cJSON_AddStringToObject(request, "subdef", kSubdefs[data[1] % (sizeof kSubdefs / sizeof kSubdefs[0])]);
    if (!(data[0] & 8)) cJSON_AddNumberToObject(request, "id", 1);
    char* text = cJSON_PrintUnformatted(request);
    std::string out = text ? text : "";
    cJSON_free(text);
    cJSON_Delete(request);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzFilterWorld& w = TheWorld();
    if (size < 1) return 0;
    tolvo::host::HttpRequest request;
    request.method = "POST";
    if (data[0] & 2) {
        request.body = MemberRequest(data, size);
        if (request.body.empty()) return 0;
        request.url = "/richtext.nsf/api/tolvo/documents/" + w.memo + (data[0] & 1 ? "/rtitems/Body" : "") +
                      "/rpc?save=no";
    } else {
        request.url = data[0] & 1 ? "/scratch.nsf/api/tolvo/documents/" + w.unid + "/rpc?save=no"
                                  : std::string("/scratch.nsf/api/tolvo/rpc");
        request.body.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    }
    request.headers.push_back({"Content-Type", "application/json"});
    tolvo::host::HttpResponse r = w.driver->Run(request);
    if (r.status != 200 && r.status != 204 && r.status != 400 && r.status != 404 && r.status != 500)
        std::abort();
    // Every answer of the engine is JSON; the router's own error pages (the
    // item or document left in error after the calls) are pages.
    const std::string* type = r.Header("Content-Type");
    const bool json = r.status == 200 || (type && type->find("json") != std::string::npos);
    if (!r.body.empty() && json) {
        // The string's own terminating zero is counted: a parse that must end
        // at a zero fails on a buffer that stops at the last byte of the text.
        cJSON* parsed = cJSON_ParseWithLengthOpts(r.body.c_str(), r.body.size() + 1, nullptr, 1);
        if (!parsed) std::abort();
        cJSON_Delete(parsed);
    }
    return 0;
}
