/* Text replacement and highlighting fronts, the regular-expression family,
 * and the JSON fronts that hand a parsed description to the JSON writers. */
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include <string>
#include <string_view>

#include <cjson/cJSON.h>

#include <vadav/env.h>
#include <vadav/nls.h>

#include "base/status.h"
#include "chunk/fronts.h"
#include "chunk/services.h"
#include "item/rtitem.h"
#include "session/jsonin.h"
#include "session/outbuf.h"
#include "session/props.h"
#include "session/session.h"

namespace {

constexpr WORD kHighlightChunk = 2372, kHighlightText = 2373, kReplaceText = 2392;
constexpr DWORD kScopeText = 1, kScopeNonText = 2, kScopeFormula = 4, kScopeHideWhen = 8, kScopeUrl = 16,
                kScopeEverything = 31;

bool ItemUsable(const OrvekRTChunk* chunk) { return chunk->item && chunk->item->internal && chunk->internal; }

/* Parses the JSON text as every JSON from outside is read (a string holding
 * a NUL is refused, not cut there); null (the parse error logged) when it
 * does not parse. */
cJSON* ParseLogged(const char* json, const char** errorAt) {
    *errorAt = nullptr;
    if (cJSON* root = ParseJSONIn(json, strlen(json))) return root;
    *errorAt = JSONInErrorPlace(json);
    AddInLogMessageText("JSON parse error '%s' in %s", kBadArgument, *errorAt, json);
    return nullptr;
}

/* Length of the UTF-8 sequence a lead byte starts (1 for others). */
size_t SequenceLength(unsigned char lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

}  // namespace

/* The words count in any case: "Everything" or "text" as a client writes
 * them would otherwise give no scope and replace nothing. */
DWORD OrvekRTChunk::ReplaceScope(const char* filter) {
    if (!filter || !*filter) return kScopeText;
    DWORD scope = 0;
    if (stristr(filter, "EVERYTHING")) return kScopeEverything;
    if (stristr(filter, "NONTEXT")) scope |= kScopeNonText;
    if (stristr(filter, "FORMULA")) scope |= kScopeFormula;
    if (stristr(filter, "HIDEWHEN")) scope |= kScopeHideWhen;
    if (stristr(filter, "URL")) scope |= kScopeUrl;
    if (const char* text = stristr(filter, "TEXT"))
        if (text == filter || (text[-1] != 'N' && text[-1] != 'n')) scope |= kScopeText;
    return scope;
}

WORD OrvekRTChunk::ReplaceText(const char* target, WORD targetLength, const char* replaceWith, WORD replaceLength,
                               const char* includeFilter) {
    if (!target || !replaceWith) return kClassBadArgument;
    status = 0;
    return AlterRichText(kReplaceText, replaceLength, targetLength, ReplaceScope(includeFilter), 0, replaceWith,
                         target, nullptr, nullptr);
}

WORD OrvekRTChunk::ReplaceTextWithJSON(const char* json, const char* properties, const char* includeFilter) {
    if (!ItemUsable(this)) return kBadArgument;
    if (!json || !*json) return kClassBadArgument;
    const DWORD scope = ReplaceScope(includeFilter);
    status = 0;
    const char* errorAt = nullptr;
    cJSON* root = ParseLogged(json, &errorAt);
    if (!root) return JSONInStatus(json, strlen(json));
    WORD result = JSONWriters().replace_text(this, root, properties, WORD(scope));
    cJSON_Delete(root);
    return result;
}

WORD OrvekRTChunk::HighlightText(const char* text, WORD textLength) {
    if (!text) return kClassBadArgument;
    WORD bytes = 0;
    const size_t whole = strlen(text);
    const WORD wholeBytes = WORD(whole > 0xFFFF ? 0xFFFF : whole);
    NLS_PINFO charset = static_cast<NLS_PINFO>(session->internal->charset_info);
    /* A count past the text's own characters takes the whole text (never a
     * byte past its end). */
    WORD characters = 0;
    if (textLength && NLS_string_chars(reinterpret_cast<const BYTE*>(text), wholeBytes, &characters, charset) ==
                          NLS_SUCCESS &&
        textLength > characters)
        textLength = characters;
    if (textLength == 0)
        bytes = wholeBytes;
    else if (NLS_string_bytes(reinterpret_cast<const BYTE*>(text), textLength, &bytes, charset) != NLS_SUCCESS)
        bytes = wholeBytes;
    status = 0;
    return AlterRichText(kHighlightText, 0, bytes, 0, 0, nullptr, text, nullptr, nullptr);
}

WORD OrvekRTChunk::Highlight(int includeNonText) {
    status = 0;
    return AlterRichText(kHighlightChunk, DWORD(includeNonText), 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
}

WORD OrvekRTChunk::RegexLink(const char*, const char*, const char*) { return 0; }
WORD OrvekRTChunk::RegexHighlight(const char*, const char*, const char*) { return 0; }
const char* OrvekRTChunk::RegexKeywords(const char*, const char*, const char*) { return session->scratch; }
WORD OrvekRTChunk::RegexPopup(const char*, const char*, const char*) { return 0; }
WORD OrvekRTChunk::RegexReplace(const char*, const char*, const char*) { return 0; }

char* OrvekRTChunk::AppendFieldsWithJSON(const char* json, const char* properties, const char* column1,
                                         const char* column2) {
    if (!json || !*json || !ItemUsable(this)) return nullptr;
    const char* errorAt = nullptr;
    if (cJSON* root = ParseLogged(json, &errorAt)) {
        char* result = JSONWriters().append_fields(this, root, properties, column1, column2);
        cJSON_Delete(root);
        return result;
    }
    /* {"@parser":{"@error":"..."}}: the text at the error, escaped and cut on
     * a whole character so that the object with its NUL fits the scratch text. */
    static const char kOpen[] = "{\"@parser\":{\"@error\":\"", kClose[] = "\"}}";
    const size_t room = SESSION_WORK_TEXT_SIZE - 1 - (sizeof kOpen - 1) - (sizeof kClose - 1);
    std::string escaped;
    const std::string_view at = errorAt ? std::string_view(errorAt) : std::string_view();
    for (size_t i = 0; i < at.size();) {
        const size_t n = std::min(SequenceLength((unsigned char)at[i]), at.size() - i);
        std::string portion;
        AppendJSONEscaped(portion, at.substr(i, n));
        if (escaped.size() + portion.size() > room) break;
        escaped += portion;
        i += n;
    }
    std::string object = std::string(kOpen) + escaped + kClose;
    snprintf(session->work_text, SESSION_WORK_TEXT_SIZE, "%s", object.c_str());
    char* copy = static_cast<char*>(session->OrvekAllocPtr(__LINE__, __FILE__, DWORD(object.size() + 1), FALSE));
    if (copy) memcpy(copy, object.c_str(), object.size() + 1);
    return copy;
}
