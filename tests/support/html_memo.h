// The JSON body of a new memo whose Body is HTML (the REST "html" member),
// as the tests that import pages over REST post it. Header only: the tests
// that use it link cJSON themselves.
#ifndef TOLVO_TEST_HTML_MEMO_H
#define TOLVO_TEST_HTML_MEMO_H

#include <cjson/cJSON.h>

#include <string>

namespace tolvo::test {

inline std::string HtmlMemoJSON(const std::string& subject, const std::string& html) {
    cJSON* doc = cJSON_CreateObject();
    cJSON_AddStringToObject(doc, "Form", "Memo");
    cJSON_AddStringToObject(doc, "Subject", subject.c_str());
    cJSON* body = cJSON_AddObjectToObject(doc, "Body");
    cJSON_AddStringToObject(body, "type", "html");
    cJSON_AddStringToObject(body, "content", html.c_str());
    char* json = cJSON_PrintUnformatted(doc);
    const std::string text = json ? json : "";
    cJSON_free(json);
    cJSON_Delete(doc);
    return text;
}

}  // namespace tolvo::test

#endif
