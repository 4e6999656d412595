/* Template filling: the placeholders and values of a JSON object, each run
 * through the chunk's replace-text operation. */
#include "base/numbers.h"
#include "jsonrpc/templates.h"

#include <stdio.h>
#include <string.h>

#include <cjson/cJSON.h>

#include <vadav/nls.h>

#include "base/status.h"
#include "chunk/chunk.h"
#include "item/rtitem.h"
#include "session/lmbcs.h"
#include "session/props.h"

namespace {

/* The replace-text operation of the chunk engine. */
constexpr WORD kReplaceText = 2392;
constexpr size_t kNameMax = 99;

// Reads one property, or gives the fallback when there are no properties, the key is not found or
// its value is empty. A delimiter is therefore never empty; an empty one would be found in every
// name and make TemplateReplacements skip all members.
std::string Property(const char* properties, const char* key, WORD maxLength, const char* fallback) {
    std::string value(maxLength + 1u, '\0');
    if (!properties || !ExtractProperty_s(properties, key, value.data(), maxLength) || !value[0]) return fallback;
    // Cuts the buffer down to the text: for "StartDelim=[[" from 16 characters to 2. Otherwise the
    // trailing zeros would become part of each placeholder.
    value.resize(strlen(value.c_str()));
    return value;
}

/* The object that holds the values. */
const cJSON* ValueObject(const cJSON* root, const char* properties) {
    // With "ChildOf=a.b" and [{"a":{"b":[{"x":1}]}}], the walk enters the first element, then a,
    // then b, and the last array step yields {"x":1}.
    const cJSON* node = root;
    char path[256] = {0};
    if (properties && ExtractProperty_s(properties, "ChildOf=", path, sizeof path - 1)) {
        for (char* segment = strtok(path, "./\\"); segment; segment = strtok(nullptr, "./\\")) {
            if (cJSON_IsArray(node) && cJSON_IsObject(node->child)) node = node->child;
            // A segment that names no member leaves the node where it is, and the next segment is
            // tried from there.
            const cJSON* next = cJSON_IsObject(node) ? cJSON_GetObjectItem(node, segment) : nullptr;
            if (next) node = next;
        }
        while (cJSON_IsArray(node) && cJSON_IsArray(node->child)) node = node->child;
    }
    // An empty array has no child, so the node becomes null and the result is nullptr.
    if (cJSON_IsArray(node)) node = node->child;
    return cJSON_IsObject(node) ? node : nullptr;
}

}  // namespace

WORD TemplateReplacements(const cJSON* root, const char* properties, std::vector<template_replacement>* out) {
    if (!root || !out) return kBadArgument;
    const cJSON* values =
        (cJSON_IsArray(root) || cJSON_IsObject(root)) && root->child ? ValueObject(root, properties) : nullptr;
    // An empty root object also ends here, since it has no child; an empty object reached through
    // "ChildOf=" instead gives 0 and no replacements.
    if (!values) return kUnusableJSON;
    const std::string start = Property(properties, "StartDelim=", 15, "{{");
    const std::string end = Property(properties, "EndDelim=", 15, "}}");
    const std::string yes = Property(properties, "TrueString=", 131, "true");
    const std::string no = Property(properties, "FalseString=", 131, "false");
    for (const cJSON* m = values->child; m; m = m->next) {
        // A JSON null passes this test and matches no branch below, so, like an empty string, it
        // replaces its placeholder with empty text.
        if (!m->string || !m->string[0] || m->string[0] == '@' || cJSON_IsArray(m) || cJSON_IsObject(m)) continue;
        /* The name as the text holds it, in LMBCS; the placeholder takes its
         * first characters, whole. */
        const std::string name = TextToLMBCS(m->string);
        if (name.find(start) != std::string::npos || name.find(end) != std::string::npos) continue;
        char first[kNameMax * 6 + 1];
        const WORD firstLength =
            ConvertToLMBCS(nullptr, m->string, WORD(kNameMax), first, sizeof first, NLS_CS_UTF8);
        template_replacement r;
        r.placeholder = start + std::string(first, firstLength) + end;
        if (cJSON_IsTrue(m)) {
            r.replacement = yes;
        } else if (cJSON_IsFalse(m)) {
            r.replacement = no;
        } else if (cJSON_IsNumber(m)) {
            // 5 equals its integer form and is written "5"; 2.5 has the integer form 2 and goes
            // through RoundTripNumber, as does a value beyond the range of int.
            char number[64];
            if ((double)m->valueint == m->valuedouble)
                snprintf(number, sizeof number, "%ld", (long)m->valueint);
            else
                RoundTripNumber(m->valuedouble, number);
            r.replacement = number;
        } else if (cJSON_IsString(m) && m->valuestring && m->valuestring[0]) {
            /* The whole value: a placeholder never stands for a cut one. */
            r.replacement = TextToLMBCS(m->valuestring);
        }
        // Entries are appended in member order, and what the vector already held stays.
        out->push_back(std::move(r));
    }
    return 0;
}

WORD ReplaceTextWithJSONInternal(OrvekRTChunk* chunk, const cJSON* root, const char* properties, WORD scope) {
    if (!chunk || !chunk->item || !chunk->item->internal) return kBadArgument;
    std::vector<template_replacement> replacements;
    // All replacements are built before the first is run, so an unusable source leaves the chunk
    // unaltered.
    if (WORD status = TemplateReplacements(root, properties, &replacements)) return status;
    // The lengths go in the same order as the texts, replacement before placeholder; the
    // operation's own status is not looked at, and the loop goes on.
    for (const template_replacement& r : replacements)
        chunk->AlterRichText(kReplaceText, (DWORD)r.replacement.size(), (DWORD)r.placeholder.size(), scope, 0,
                             r.replacement.c_str(), r.placeholder.c_str(), nullptr, nullptr);
    return 0;
}
