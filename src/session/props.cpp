/* Property-string parsing: key search, value extraction, the marked-pair
 * index, the typed readers and the in-place editors of Key=value texts. */
#include "session/props.h"

#include <string.h>

namespace {

// The tests compare byte values, so they do not depend on the C locale; bytes above 127 count as
// neither letter nor digit.
bool IsAsciiLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsQuote(unsigned char c) { return c == '\'' || c == '"' || c == '|' || c == '~'; }
unsigned char FoldCase(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// The caller must know that both sides can be read this far: a NUL in one side ends the compare
// only as a mismatch.
bool EqualNoCase(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (FoldCase((unsigned char)a[i]) != FoldCase((unsigned char)b[i])) return false;
    return true;
}

// The lengths must agree too, so "YES" equals "Yes" but "Yes1" does not.
bool EqualsNoCase(const char* a, const char* b) {
    size_t n = strlen(a);
    return n == strlen(b) && EqualNoCase(a, b, n);
}

// hit must point into text: hit[-1] is read once hit is known not to be the first byte. For the
// key "Width=", "MaxWidth=5" is refused because of the 'x', while "Max_Width=5" passes because '_'
// is neither letter nor digit.
bool KeyStartsAt(const char* text, const char* hit, bool refuseQuotes) {
    if (hit == text) return true;
    unsigned char before = (unsigned char)hit[-1];
    return !IsAsciiLetter(before) && !IsAsciiDigit(before) && !(refuseQuotes && IsQuote(before));
}

/* The plain key search: an occurrence preceded by a letter or digit (and, for
 * the readers, a quote character) belongs to a longer key and is passed over.
 * from is where the search starts; the text start decides "at the start".
 * The key is not empty. */
const char* FindKey(const char* text, const char* from, const char* key, size_t keyLength, bool refuseQuotes) {
    // An empty key would wrap this to a huge value; the callers return before that.
    const size_t last = keyLength - 1;
    const unsigned char sought = (unsigned char)key[last];
    // strchr below compares exact bytes, so a key that ends in a letter needs the case-folding
    // search. A final blank goes the same way, being frequent in these texts.
    if (IsAsciiLetter(sought) || sought == ' ') {
        const char* hit = stristr(from, key);
        while (hit && !KeyStartsAt(text, hit, refuseQuotes)) hit = stristr(hit + 1, key);
        return hit;
    }
    /* A key ends with its equals sign, which a text holds once a pair where
     * it holds a letter many times: the sign is looked for alone and the key
     * compared before it. The places come in the text's order and the key's
     * length is fixed, so they are the key's occurrences in order. */
    for (const char* at = strchr(from, (char)sought); at; at = strchr(at + 1, (char)sought)) {
        // A whole key does not fit between from and this sign, and comparing would read before
        // from. With "Width=", last is 5, so a sign at offset 3 is skipped.
        if ((size_t)(at - from) < last) continue;
        const char* hit = at - last;
        // The test gets text, not from, so a search resumed in the middle still looks at the byte
        // before the hit.
        if (EqualNoCase(hit, key, last) && KeyStartsAt(text, hit, refuseQuotes)) return hit;
    }
    return nullptr;
}

/* Locates the value that starts at v (the byte right after the key). */
void LocateValue(const char* v, const char** start, size_t* length) {
    // The result points into the text and is not terminated. "'a b' X=1" gives the three bytes a
    // b, "5 X=1" gives the single byte 5.
    unsigned char c = (unsigned char)*v;
    if (IsQuote(c)) {
        // Covers both an empty quoted value and an opening quote that is the last byte of the
        // text.
        if (v[1] == (char)c || v[1] == '\0') {
            *start = v + 1;
            *length = 0;
            return;
        }
        // Without a closing quote the value runs to the end of the text.
        const char* close = strchr(v + 1, c);
        *start = v + 1;
        *length = close ? (size_t)(close - (v + 1)) : strlen(v + 1);
        return;
    }
    // Blanks after the equals sign are not skipped: "Width= 5" has an empty value.
    if (c == ' ' || c == '\0') {
        *start = v;
        *length = 0;
        return;
    }
    // Only a blank ends an unquoted value here; a tab or line feed stays part of it.
    const char* blank = strchr(v, ' ');
    *start = v;
    *length = blank ? (size_t)(blank - v) : strlen(v);
}

// A value that is too long is cut without notice and still returns 1. With maxLength 10, a 12-byte
// value leaves ten bytes and the terminator at dest[10], hence the extra byte dest must have.
BOOL CopyValue(const char* v, char* dest, size_t maxLength) {
    const char* start;
    size_t length;
    LocateValue(v, &start, &length);
    if (length > maxLength) length = maxLength;
    memcpy(dest, start, length);
    dest[length] = '\0';
    return 1;
}

// Returns the address just past the key inside the indexed text, where the value starts. The first
// matching entry wins, so of duplicate keys the earliest counts.
const char* FindMarkedKey(const char* const* keys, const WORD* keyLengths, WORD count, const char* key) {
    if (!keys || !keyLengths || !key || count == 0 || !*key) return nullptr;
    size_t keyLength = strlen(key);
    for (WORD i = 0; i < count; i++)
        if (keys[i] && keyLengths[i] == keyLength && EqualNoCase(keys[i], key, keyLength))
            return keys[i] + keyLength;
    return nullptr;
}

/* Reading with the typed readers' limits: 1 when a non-empty value was read. */
bool ReadPlain(const char* props, const char* key, char* scratch, WORD limit) {
    // scratch is looked at only after a successful extraction, because a missing key leaves the
    // buffer unwritten. An empty value is reported like a missing key.
    return scratch && ExtractProperty_s(props, key, scratch, limit) && scratch[0];
}

bool ReadMarked(const char* const* keys, const WORD* keyLengths, WORD count, const char* key, char* scratch,
                WORD limit) {
    return scratch && ExtractMarkedProperty_s(keys, keyLengths, count, key, scratch, limit) && scratch[0];
}

// Only the word opposite to the default changes the result: with def 1 "No" gives 0 and "maybe"
// stays 1, with def 0 only "Yes" gives 1. value is not read when present is false, so it may be
// null then.
BOOL RuleB(bool present, const char* value, BOOL def) {
    if (!present) return def;
    if (def) return EqualsNoCase(value, "No") ? 0 : def;
    return EqualsNoCase(value, "Yes") ? 1 : 0;
}

// Unknown words leave the flags alone. With bit 2, "Yes" turns 5 into 7 and "No" turns 7 into 5.
DWORD RuleF(bool present, const char* value, DWORD bit, DWORD current) {
    if (!present) return current;
    if (EqualsNoCase(value, "Yes")) return current | bit;
    if (EqualsNoCase(value, "No")) return current & ~bit;
    return current;
}

/* Rules W and D once a value was found (D also comes here for an empty one). */
DWORD RuleYesNo(const char* value, DWORD bit, DWORD current, const char* yesText, const char* noText) {
    if (EqualsNoCase(value, yesText ? yesText : "Yes")) return current | bit;
    // Without a noText every value other than the yes text clears the bit, an empty one included;
    // with a noText, a value that is neither leaves the flags as they are.
    if (noText && !EqualsNoCase(value, noText)) return current;
    return current & ~bit;
}

/* Rule N: atol-like reading, reduced to the low bits, then clamped unsigned. */
DWORD ParseLowBits(const char* value) {
    const char* p = value;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) p++;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    // Unsigned arithmetic wraps in a defined way, so the low 32 bits stay right however many
    // digits follow: "4294967297" yields 1. A text without digits yields 0.
    uint64_t n = 0;
    while (IsAsciiDigit((unsigned char)*p)) n = n * 10 + (uint64_t)(*p++ - '0');
    // Two's complement negation: "-1" becomes 0xFFFFFFFF, which the unsigned clamp then takes to
    // the maximum.
    if (negative) n = ~n + 1;
    return (DWORD)n;
}

// Both bounds are inclusive. The maximum is tested first, so it wins for values at or above it
// even if the minimum is larger.
DWORD Clamp(DWORD n, DWORD minimum, DWORD maximum) {
    if (n >= maximum) return maximum;
    if (n <= minimum) return minimum;
    return n;
}

const char kWhite[] = " \t\n\v\f\r";
// Same set as kWhite, but false for NUL, so loops that skip white space stop at the end of the
// text.
bool IsWhite(unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }

}  // namespace

// An empty pattern gives null, unlike strstr. Empty text gives null too, which ends callers' loops
// that resume at hit + 1 on the terminator.
const char* stristr(const char* text, const char* pattern) {
    if (!text || !*text || !pattern || !*pattern) return nullptr;
    /* Scans for the first byte in either case, then compares the rest; a
     * mismatch at the text's terminator ends the compare, so no length is needed. */
    const unsigned char lower = FoldCase((unsigned char)pattern[0]);
    const unsigned char upper = IsAsciiLetter(lower) ? (unsigned char)(lower - ('a' - 'A')) : lower;
    const char* rest = pattern + 1;
    /* The C library's search finds the candidates many bytes at a time. */
    const char starts[3] = {(char)lower, (char)upper, 0};
    for (const char* at = text; *at; at++) {
        // Pattern bytes without a second case need only the single-byte search.
        at = lower == upper ? strchr(at, (char)lower) : strpbrk(at, starts);
        if (!at) return nullptr;
        size_t i = 0;
        while (rest[i] && FoldCase((unsigned char)at[1 + i]) == FoldCase((unsigned char)rest[i])) i++;
        if (!rest[i]) return at;
        if (!at[1 + i]) return nullptr; /* the text ran out: no later start fits */
    }
    return nullptr;
}

char* stristr(char* text, const char* pattern) {
    return const_cast<char*>(stristr(static_cast<const char*>(text), pattern));
}

BOOL ExtractProperty_s(const char* props, const char* key, char* dest, WORD maxLength) {
    if (!props || !*props || !key || !*key || !dest) return 0;
    const size_t keyLength = strlen(key);
    const char* hit = FindKey(props, props, key, keyLength, true);
    if (!hit) return 0;
    return CopyValue(hit + keyLength, dest, maxLength);
}

BOOL ExtractProperty(const char* props, const char* key, char* dest) {
    // dest must hold 4096 bytes.
    return ExtractProperty_s(props, key, dest, PROPERTY_MAX_VALUE);
}

// The variable name is ignored; only the property text is consulted.
BOOL ExtractEnvironmentVarOrProperty(const char* props, const char*, const char* key, char* dest) {
    return ExtractProperty(props, key, dest);
}

// For "Width=10 Title='a b' Dup" the index gets "Width=" and "Title=", both with length 6; "Dup"
// has no equals sign and is dropped.
WORD MarkPropertyPairs(const char* props, const char** keys, WORD* keyLengths, WORD capacity) {
    if (!props || !*props || !keys || !keyLengths || capacity == 0) return 0;
    WORD count = 0;
    const char* p = props;
    while (*p) {
        if (!IsAsciiLetter((unsigned char)*p)) {
            p++;
            continue;
        }
        const char* run = p;
        while (IsAsciiLetter((unsigned char)*p) || IsAsciiDigit((unsigned char)*p)) p++;
        // p now stands on a byte that is neither letter nor digit, so the next round steps over it
        // and the scan moves on.
        if (*p != '=') continue;
        size_t length = (size_t)(p - run) + 1;
        keys[count] = run;
        // Capping keeps a huge length from wrapping to a small one that could match a short key.
        keyLengths[count] = length > 0xFFFF ? 0xFFFF : (WORD)length;
        if (++count == capacity) return capacity;
        p++;
        unsigned char c = (unsigned char)*p;
        // Skipping to the closing quote keeps Key=value text inside a quoted value out of the
        // index.
        if (IsQuote(c)) {
            const char* close = strchr(p + 1, c);
            // With no closing quote the rest of the text is value; the pair itself is already
            // counted.
            if (!close) break;
            p = close + 1;
        } else {
            // Tabs and line ends also stop an unquoted value here. For an empty value p is already
            // at the blank, and the scan resumes right behind it.
            const char* end = strpbrk(p, " \t\r\n");
            if (!end) break;
            p = end + 1;
        }
    }
    return count;
}

BOOL ExtractMarkedProperty_s(const char* const* keys, const WORD* keyLengths, WORD count, const char* key,
                             char* dest, WORD maxLength) {
    if (!dest) return 0;
    const char* value = FindMarkedKey(keys, keyLengths, count, key);
    if (!value) return 0;
    return CopyValue(value, dest, maxLength);
}

BOOL ExtractMarkedProperty(const char* const* keys, const WORD* keyLengths, WORD count, const char* key,
                           char* dest) {
    return ExtractMarkedProperty_s(keys, keyLengths, count, key, dest, PROPERTY_MAX_VALUE);
}

WORD ValidateProperties(const char*, DWORD, void*) { return 0; }

// The cut at 10 bytes cannot produce a false match, as "Yes" and "No" are shorter.
BOOL ExtractPropertyBOOL(const char* props, const char* key, char* scratch, BOOL def) {
    return RuleB(ReadPlain(props, key, scratch, 10), scratch, def);
}

DWORD ExtractPropertyDWFlagsBOOL(const char* props, const char* key, char* scratch, DWORD bit,
                                 DWORD current) {
    return RuleF(ReadPlain(props, key, scratch, 10), scratch, bit, current);
}

WORD ExtractPropertyWFlagsBOOL(const char* props, const char* key, char* scratch, WORD bit, WORD current) {
    return (WORD)RuleF(ReadPlain(props, key, scratch, 4095), scratch, bit, current);
}

WORD ExtractPropertyWFlags(const char* props, const char* key, char* scratch, WORD bit, WORD current,
                           const char* yesText, const char* noText) {
    if (!ReadPlain(props, key, scratch, 4095)) return current;
    return (WORD)RuleYesNo(scratch, bit, current, yesText, noText);
}

DWORD ExtractPropertyDWFlags(const char* props, const char* key, char* scratch, DWORD bit, DWORD current,
                             const char* yesText, const char* noText) {
    // Unlike the WORD version, this one lets an empty value through to the rule: with no noText,
    // "Key=" clears the bit.
    if (!scratch || !ExtractProperty_s(props, key, scratch, 4095)) return current;
    return RuleYesNo(scratch, bit, current, yesText, noText);
}

DWORD ExtractPropertyDWORD(const char* props, const char* key, char* scratch, DWORD minimum, DWORD maximum,
                           DWORD def) {
    // Twenty characters hold the longest unsigned 64-bit decimal number; digits beyond that are
    // cut off before parsing.
    if (!ReadPlain(props, key, scratch, 20)) return def;
    return Clamp(ParseLowBits(scratch), minimum, maximum);
}

WORD ExtractPropertyWORD(const char* props, const char* key, char* scratch, WORD minimum, WORD maximum,
                         WORD def) {
    if (!ReadPlain(props, key, scratch, 10)) return def;
    // The number is reduced to 16 bits before the clamp, so "65537" is clamped as 1, not as a
    // value above the maximum.
    return (WORD)Clamp((WORD)ParseLowBits(scratch), minimum, maximum);
}

BOOL ExtractMarkedPropertyBOOL(const char* const* keys, const WORD* keyLengths, WORD count, const char* key,
                               char* scratch, BOOL def) {
    return RuleB(ReadMarked(keys, keyLengths, count, key, scratch, 10), scratch, def);
}

DWORD ExtractMarkedPropertyDWFlagsBOOL(const char* const* keys, const WORD* keyLengths, WORD count,
                                       const char* key, char* scratch, DWORD bit, DWORD current) {
    return RuleF(ReadMarked(keys, keyLengths, count, key, scratch, 10), scratch, bit, current);
}

WORD ExtractMarkedPropertyWFlags(const char* const* keys, const WORD* keyLengths, WORD count, const char* key,
                                 char* scratch, WORD bit, WORD current, const char* yesText,
                                 const char* noText) {
    // Values are cut at 60 bytes, so a longer yesText or noText can never match.
    if (!ReadMarked(keys, keyLengths, count, key, scratch, 60)) return current;
    return (WORD)RuleYesNo(scratch, bit, current, yesText, noText);
}

DWORD ExtractMarkedPropertyDWFlags(const char* const* keys, const WORD* keyLengths, WORD count,
                                   const char* key, char* scratch, DWORD bit, DWORD current,
                                   const char* yesText, const char* noText) {
    // An empty value reaches the rule here, as in the plain DWORD flag reader.
    if (!scratch || !ExtractMarkedProperty_s(keys, keyLengths, count, key, scratch, 60)) return current;
    return RuleYesNo(scratch, bit, current, yesText, noText);
}

DWORD ExtractMarkedPropertyDWORD(const char* const* keys, const WORD* keyLengths, WORD count, const char* key,
                                 char* scratch, DWORD minimum, DWORD maximum, DWORD def) {
    if (!ReadMarked(keys, keyLengths, count, key, scratch, 20)) return def;
    return Clamp(ParseLowBits(scratch), minimum, maximum);
}

WORD ExtractMarkedPropertyWORD(const char* const* keys, const WORD* keyLengths, WORD count, const char* key,
                               char* scratch, WORD minimum, WORD maximum, WORD def) {
    if (!ReadMarked(keys, keyLengths, count, key, scratch, 10)) return def;
    return (WORD)Clamp((WORD)ParseLowBits(scratch), minimum, maximum);
}

BOOL EliminateProperty(char* props, const char* key) {
    if (!props || !*props || !key || !*key) return 0;
    size_t keyLength = strlen(key);
    // Here a key directly after a quote character is accepted, unlike in the readers. Only the
    // first occurrence is handled.
    char* hit = const_cast<char*>(FindKey(props, props, key, keyLength, false));
    if (!hit) return 0;
    char* v = hit + keyLength;
    unsigned char c = (unsigned char)*v;
    if (IsQuote(c)) {
        char* close = c && v[1] ? strchr(v + 1, c) : nullptr;
        // A quoted pair is overwritten with blanks up to its closing quote, so the text behind it
        // does not move.
        memset(hit, ' ', close ? (size_t)(close - hit) + 1 : keyLength);
    } else if (c == ' ' || c == '\0') {
        memset(hit, ' ', keyLength);
    } else {
        char* blank = strchr(v, ' ');
        if (blank) {
            // An unquoted pair is closed up with its blank. Removing "B=" from "A=1 B=2 C=3" has
            // removed 4 and rest 3, and leaves "A=1 C=3".
            size_t removed = (size_t)(blank - hit) + 1;
            size_t rest = strlen(blank + 1);
            // The ranges can overlap, so memmove is needed; rest + 1 takes the terminator along.
            // The memset after it clears the leftover old tail.
            memmove(hit, blank + 1, rest + 1);
            memset(hit + rest + 1, 0, removed - 1);
        } else {
            *hit = '\0';
        }
    }
    // The trim covers the whole text's end, including blanks that were there before the call.
    size_t length = strlen(props);
    while (length > 0 && (props[length - 1] == ' ' || props[length - 1] == '\n')) props[--length] = '\0';
    return 1;
}

char* SemiExtractProperty(char* props, const char* key, char* saved) {
    // Stands in for a null saved, so that the code below can store without testing.
    char dummy;
    if (!saved) saved = &dummy;
    *saved = 0;
    if (!props || !*props || !key || !*key) return nullptr;
    char* hit = stristr(props, key);
    if (!hit) return nullptr;
    char* v = hit + strlen(key);
    unsigned char c = (unsigned char)*v;
    if (IsQuote(c)) {
        char* close = strchr(v + 1, c);
        // With no closing quote nothing is written and *saved stays 0: the value already ends with
        // the text.
        if (close) {
            *saved = (char)c;
            *close = '\0';
        }
        return v + 1;
    }
    *saved = ' ';
    char* blank = strchr(v, ' ');
    if (!blank) return nullptr;
    *blank = '\0';
    // For "W=10 H=5" and "W=" the caller gets "10" with *saved a blank. Until that byte is put
    // back, the text ends after this value for every other reader.
    return v;
}

BOOL ExtractIterativeProperty_s(const char* props, const char* key, const char* prefix, const char* match,
                                char* dest, WORD maxLength) {
    if (!props || !*props || !key || !*key || !dest) return 0;
    size_t keyLength = strlen(key);
    const char* from = props;
    for (;;) {
        const char* hit = FindKey(props, from, key, keyLength, true);
        if (!hit) return 0;
        const char* start;
        size_t length;
        LocateValue(hit + keyLength, &start, &length);
        // dest is filled before the prefix is tested, so after a return of 0 it can hold the last
        // value that did not match.
        size_t copied = length > maxLength ? maxLength : length;
        memcpy(dest, start, copied);
        dest[copied] = '\0';
        if (!prefix || !*prefix) return 1;
        size_t prefixLength = strlen(prefix);
        // Prefix and match are compared with the value in the text, not with the possibly cut
        // copy. Prefix "Ar" and match "ial" pass over "Font=Times" and accept "Font=Arial".
        if (length >= prefixLength && EqualNoCase(start, prefix, prefixLength)) {
            if (!match || !*match) return 1;
            size_t matchLength = strlen(match);
            // The subtraction cannot wrap, as the value is already known to be at least as long as
            // the prefix.
            if (length - prefixLength >= matchLength && EqualNoCase(start + prefixLength, match, matchLength))
                return 1;
        }
        // Resuming behind the value keeps a key inside it from counting as an occurrence.
        from = start + length;
        if (!*from) return 0;
    }
}

BOOL ExtractIterativeProperty(const char* props, const char* key, const char* prefix, const char* match,
                              char* dest) {
    return ExtractIterativeProperty_s(props, key, prefix, match, dest, PROPERTY_MAX_VALUE);
}

BOOL ExtractColonProperty_s(const char* text, DWORD anchored, const char* key, char* dest, WORD maxLength) {
    if (!text || !key || !*key || !dest) return 0;
    size_t keyLength = strlen(key);
    const char* from = text;
    const char* value;
    for (;;) {
        const char* hit = stristr(from, key);
        if (!hit) return 0;
        const char* after = hit + keyLength;
        if (anchored) {
            // Anchored means that the text starts with the key and the colon follows at once; no
            // later occurrence is tried.
            if (hit != text || *after != ':') return 0;
        } else {
            while (IsWhite((unsigned char)*after)) after++;
            if (*after != ':') {
                // The key is not empty, so from moves forward each round and the loop ends.
                from = after;
                continue;
            }
        }
        // Requires the text searched to be longer than name and colon: "Name:" alone has 5 bytes
        // against 4 + 2 and is refused.
        if (strlen(from) < keyLength + 2) return 0;
        value = after + 1;
        break;
    }
    while (IsWhite((unsigned char)*value)) value++;
    size_t length;
    // Anchored, the value is the whole rest of the text, further colons and trailing white space
    // included.
    if (anchored || !*value) {
        length = strlen(value);
    } else {
        // The search begins at the second byte, so a colon that opens the value does not end it.
        // "Title: My page : x" gives "My page" after the trim.
        const char* colon = strchr(value + 1, ':');
        length = colon ? (size_t)(colon - value) : strlen(value);
        while (length > 0 && strchr(kWhite, value[length - 1])) length--;
    }
    // The limit counts the terminator, unlike in the Key=value readers: maxLength 5 cuts an 8-byte
    // value to 4 bytes. With 0 the caller must provide room for the whole value.
    if (maxLength != 0 && length >= maxLength) length = maxLength - 1;
    memcpy(dest, value, length);
    dest[length] = '\0';
    return 1;
}

BOOL ExtractColonProperty(const char* text, DWORD anchored, const char* key, char* dest) {
    return ExtractColonProperty_s(text, anchored, key, dest, PROPERTY_MAX_VALUE);
}
