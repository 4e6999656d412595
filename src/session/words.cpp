/* Word tests, inline CSS declarations and comma lists over caller-owned text. */
#include "session/words.h"

#include <string.h>

#include "session/props.h"

namespace {

bool IsLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

/* The CSS name found as a declaration name: not inside a longer name. */
const char* FindCSSName(const char* style, const char* name) {
    if (!style || !*style || !name || !*name) return nullptr;
    const char* hit = stristr(style, name);
    while (hit && hit != style) {
        unsigned char before = (unsigned char)hit[-1];
        if (!IsLetter(before) && !IsDigit(before) && before != '-') break;
        hit = stristr(hit + 1, name);
    }
    if (!hit) return nullptr;
    const char* p = hit + strlen(name);
    while (*p == ' ') p++;
    return *p == ':' ? p + 1 : nullptr;
}

}  // namespace

const char* ExtractFlag(const char* text, const char* word) {
    if (!text || !*text || !word || !*word) return nullptr;
    size_t length = strlen(word);
    for (const char* hit = stristr(text, word); hit; hit = stristr(hit + 1, word)) {
        unsigned char before = hit == text ? 0 : (unsigned char)hit[-1];
        unsigned char after = (unsigned char)hit[length];
        bool startOk = hit == text || !(IsLetter(before) || IsDigit(before) || before == '_');
        bool endOk = after == 0 || !(IsLetter(after) || IsDigit(after));
        if (startOk && endOk) return hit;
    }
    return nullptr;
}

const char* CheckAlphaStart(const char* text, const char* word) {
    const char* hit = stristr(text, word);
    if (!hit) return nullptr;
    if (hit != text && IsLetter((unsigned char)hit[-1])) return nullptr;
    return hit;
}

const char* CheckAlphaToken(const char* text, const char* word) {
    const char* hit = stristr(text, word);
    if (!hit) return nullptr;
    if (IsLetter((unsigned char)hit[strlen(word)])) return nullptr;
    if (hit != text && IsLetter((unsigned char)hit[-1])) return nullptr;
    return hit;
}

BOOL CSSPropertyExists(const char* style, const char* name) { return FindCSSName(style, name) ? 1 : 0; }

BOOL ExtractCSSProperty(const char* style, const char* name, char* dest, size_t destSize) {
    if (!dest || destSize == 0) return 0;
    const char* value = FindCSSName(style, name);
    if (!value) return 0;
    size_t length = strcspn(value, ";");
    if (length > destSize - 1) length = destSize - 1;
    memcpy(dest, value, length);
    dest[length] = '\0';
    return 1;
}

WORD NthElementInCommaDelimitedList(const char* list, WORD length, WORD n, char* dest) {
    if (!list || length == 0 || !dest) return 0;
    /* The count includes a comma at the byte itself: element n starts at the
     * n-th comma, and a list that opens with a comma has no element 0. */
    WORD i = 0;
    WORD commas = 0;
    for (; i < length; i++) {
        if (list[i] == ',') commas++;
        if (commas == n) break;
    }
    if (i >= length) return 0;
    if (list[i] == ',') i++;
    WORD copied = 0;
    while (i < length && list[i] != ',' && copied < COMMA_ELEMENT_SIZE - 1) dest[copied++] = list[i++];
    dest[copied] = '\0';
    return copied;
}

WORD ElementsInCommaDelimitedList(const char* list, WORD length) {
    if (!list || length == 0) return 0;
    WORD count = 1;
    for (WORD i = 0; i < length; i++)
        if (list[i] == ',') count++;
    return count;
}

BOOL ElementExistsInCommaDelimitedList(const char* list, WORD length, const char* word, WORD wordLength) {
    if (!list || !word || wordLength > length) return 0;
    for (size_t start = 0; start + wordLength <= length;) {
        if (memcmp(list + start, word, wordLength) == 0 &&
            (start + wordLength == length || list[start + wordLength] == ','))
            return 1;
        const char* comma = static_cast<const char*>(memchr(list + start, ',', length - start));
        if (!comma) break;
        start = (size_t)(comma - list) + 1;
    }
    return 0;
}
