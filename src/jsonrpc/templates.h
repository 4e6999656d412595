/* Text templates in rich text filled from JSON: every placeholder of a
 * simple member ("{{name}}" by default) replaced by the member's value. */
#ifndef TOLVO_JSONRPC_TEMPLATES_H
#define TOLVO_JSONRPC_TEMPLATES_H

#include <vadav/types.h>

#include <string>
#include <vector>

class OrvekRTChunk;
struct cJSON;

struct template_replacement {
    std::string placeholder; /* start delimiter, name, end delimiter */
    std::string replacement; /* LMBCS */
};

/* The replacements the values of a JSON source give: the object "ChildOf="
 * names (an array standing for its first element), its members with a
 * name not beginning with "@", a value that is neither array nor object,
 * and no delimiter in the name. "StartDelim="/"EndDelim=" (default "{{" and
 * "}}"), "TrueString="/"FalseString=". 0; 257 without a source, 271
 * (kUnusableJSON) when it holds no such object. */
WORD TemplateReplacements(const cJSON* root, const char* properties, std::vector<template_replacement>* out);

/* Runs each replacement of the source over the chunk (the replace-text
 * operation, within the scope bits: text 1, non-text 2, formulas 4,
 * hide-when 8, URLs 16). A replacement the engine refuses leaves its
 * placeholder. 0, 257 without a chunk of an item, or what
 * TemplateReplacements refuses with. */
WORD ReplaceTextWithJSONInternal(OrvekRTChunk* chunk, const cJSON* root, const char* properties, WORD scope);

#endif
