// JSON read as a strict client reads it: cJSON keeps every member of an
// object, so a key written twice (which most parsers take as the last one,
// losing the first) is found by walking the tree. Header only, for the tests
// and the fuzz targets alike.
#ifndef TOLVO_TESTS_JSON_STRICT_H
#define TOLVO_TESTS_JSON_STRICT_H

#include <cjson/cJSON.h>

#include <string.h>

#include <string>
#include <vector>

namespace tolvo::test {

// The path of the first key that an object holds twice ("a/b/key"), or ""
// when every object's keys are distinct.
inline std::string DuplicateJSONKey(const cJSON* node, const std::string& path = "") {
    for (const cJSON* child = node ? node->child : nullptr; child; child = child->next) {
        if (cJSON_IsObject(node) && child->string)
            for (const cJSON* earlier = node->child; earlier != child; earlier = earlier->next)
                if (earlier->string && strcmp(earlier->string, child->string) == 0)
                    return path + child->string;
        const std::string inner =
            DuplicateJSONKey(child, path + (child->string ? child->string : std::string("[]")) + "/");
        if (!inner.empty()) return inner;
    }
    return "";
}

// The text parsed whole (up to its end or a NUL), or null when it is no JSON,
// has more after the value, or holds a key twice
// (named in *duplicate when given). The caller deletes the tree.
inline cJSON* ParseJSONStrictly(const std::string& text, std::string* duplicate = nullptr) {
    cJSON* root = cJSON_ParseWithOpts(text.c_str(), nullptr, 1);
    const std::string key = root ? DuplicateJSONKey(root) : std::string();
    if (duplicate) *duplicate = key;
    if (!key.empty()) {
        cJSON_Delete(root);
        return nullptr;
    }
    return root;
}

// A JSON-RPC batch's text, ids 1 to n; each call is "method" or
// "method params" (params as JSON text).
inline std::string JSONRPCBatchBody(const std::vector<std::string>& calls) {
    std::string body = "[";
    for (size_t i = 0; i < calls.size(); ++i) {
        const size_t blank = calls[i].find(' ');
        body += (i ? "," : "") + std::string(R"({"jsonrpc":"2.0","id":)") + std::to_string(i + 1) +
                R"(,"method":")" + calls[i].substr(0, blank) + "\"";
        if (blank != std::string::npos) body += R"(,"params":)" + calls[i].substr(blank + 1);
        body += "}";
    }
    return body + "]";
}

}  // namespace tolvo::test

#endif
