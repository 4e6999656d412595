/* The strict JSON reader: a grammar check ahead of the parser, which is
 * lenient where JSON is not, and the one conversion of document member
 * names into the stored form. */
#include "session/jsonin.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "base/status.h"
#include "session/lmbcs.h"

namespace {

/* RFC 8259: one value, white space around it; numbers without leading zeros,
 * a bare '.' or exponent; strings of UTF-8 without raw control characters,
 * with only the escapes JSON names and whole surrogate pairs, and without
 * the NUL character, escaped or not. */
class Grammar {
public:
    /* A number's text: where it starts and how long it is. */
    struct Span {
        const char* start;
        size_t length;
    };

    /* numbers, when given, receives every number's text in text order. */
    Grammar(const char* text, size_t length, std::vector<Span>* numbers = nullptr)
        : p_(text), end_(text + length), numbers_(numbers) {}

    /* Takes an escaped NUL as JSON does, noting that it came. */
    void AllowNul() { allow_nul_ = true; }
    bool SawNul() const { return saw_nul_; }
    /* Whether the first NUL stood in a member name rather than a value. */
    bool NulInName() const { return nul_in_name_; }

    /* Where the NULs of a request stood: the root's, or with an array root
     * each element's, with the NULs of its own members' names and values
     * in text order. */
    struct Request {
        bool held = false;
        bool name_first = false;  // its first NUL stood in a member name
        std::vector<bool> names, values;
    };
    const std::vector<Request>& Requests() const { return requests_; }
    /* Notes the requests' NULs (only the JSON-RPC reading needs them). */
    void TrackRequests() { track_ = true; }
    /* Whether the reading stopped where the nesting went past the limit. */
    bool TooDeep() const { return too_deep_; }
    /* Where the reading stopped: after Valid() failed, the first byte that
     * does not fit (the text's end when the text stops too soon). */
    const char* Place() const { return p_; }

    bool Valid() {
        Blank();
        array_root_ = More() && *p_ == '[';
        if (track_ && !array_root_) requests_.emplace_back();
        if (!Value(0)) return false;
        Blank();
        return p_ == end_;
    }

private:
    bool More() const { return p_ < end_; }
    unsigned char Peek() const { return (unsigned char)*p_; }

    void Blank() {
        while (More() && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    }

    bool Take(char c) {
        if (!More() || *p_ != c) return false;
        ++p_;
        return true;
    }

    bool Word(const char* word) {
        const size_t n = strlen(word);
        if ((size_t)(end_ - p_) < n || memcmp(p_, word, n) != 0) return false;
        p_ += n;
        return true;
    }

    bool Value(int depth) {
        if (!More()) return false;
        switch (*p_) {
        case '{': return Container(depth + 1, '}', true);
        case '[': return Container(depth + 1, ']', false);
        case '"': return String();
        case 't': return Word("true");
        case 'f': return Word("false");
        case 'n': return Word("null");
        default: return Number();
        }
    }

    /* An object (members: a name, ':' and a value each) or an array. */
    bool Container(int depth, char close, bool members) {
        if (depth > JSON_IN_MAX_DEPTH) {
            too_deep_ = true;
            return false;
        }
        ++p_;
        Blank();
        if (Take(close)) return true;
        /* The members of a request: of the root, or of an array root's element. */
        const bool request = track_ && members && depth == (array_root_ ? 2 : 1);
        const bool element = track_ && array_root_ && depth == 1;
        for (;;) {
            Blank();
            const size_t before = nuls_;
            if (members) {
                in_name_ = true;
                const bool name = String();
                in_name_ = false;
                if (!name) return false;
                Blank();
                if (!Take(':')) return false;
                Blank();
            }
            const size_t named = nuls_;
            if (element) requests_.emplace_back();
            if (!Value(depth)) return false;
            if (request) {
                requests_.back().names.push_back(named > before);
                requests_.back().values.push_back(nuls_ > named);
            }
            Blank();
            if (Take(close)) return true;
            if (!Take(',')) return false;
        }
    }

    bool Digits() {
        const char* start = p_;
        while (More() && *p_ >= '0' && *p_ <= '9') ++p_;
        return p_ > start;
    }

    bool Number() {
        const char* start = p_;
        if (!NumberBody()) return false;
        if (numbers_) numbers_->push_back({start, (size_t)(p_ - start)});
        return true;
    }

    bool NumberBody() {
        Take('-');
        if (Take('0')) {
            if (More() && *p_ >= '0' && *p_ <= '9') return false;
        } else if (!Digits()) {
            return false;
        }
        if (Take('.') && !Digits()) return false;
        if (More() && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (!Take('+')) Take('-');
            if (!Digits()) return false;
        }
        return true;
    }

    /* Four hexadecimal digits after "\u": their value, -1 when they are not. */
    long Hex4() {
        if (end_ - p_ < 4) return -1;
        long v = 0;
        for (int i = 0; i < 4; ++i, ++p_) {
            const char c = *p_;
            v <<= 4;
            if (c >= '0' && c <= '9') v |= c - '0';
            else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
            else return -1;
        }
        return v;
    }

    bool Escape() {
        if (!More()) return false;
        const char c = *p_++;
        if (strchr("\"\\/bfnrt", c) && c) return true;
        if (c != 'u') return false;
        const long unit = Hex4();
        if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
        /* The parser's strings end at a NUL: the text after one would be
         * dropped without a word, so a string may not hold one. */
        if (unit == 0) {
            if (!saw_nul_) nul_in_name_ = in_name_;
            saw_nul_ = true;
            if (!requests_.empty() && !requests_.back().held) {
                requests_.back().held = true;
                requests_.back().name_first = in_name_;
            }
            ++nuls_;
            return allow_nul_;
        }
        if (unit < 0xD800 || unit > 0xDBFF) return true;
        /* A high surrogate stands only before a low one. */
        if (!Take('\\') || !Take('u')) return false;
        const long low = Hex4();
        return low >= 0xDC00 && low <= 0xDFFF;
    }

    /* One UTF-8 character of two to four bytes, the shortest form only. */
    bool Character() {
        const unsigned char lead = Peek();
        int follow = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) follow = 1;
        else if (lead == 0xE0) follow = 2, low = 0xA0;
        else if (lead >= 0xE1 && lead <= 0xEC) follow = 2;
        else if (lead == 0xED) follow = 2, high = 0x9F;
        else if (lead >= 0xEE && lead <= 0xEF) follow = 2;
        else if (lead == 0xF0) follow = 3, low = 0x90;
        else if (lead >= 0xF1 && lead <= 0xF3) follow = 3;
        else if (lead == 0xF4) follow = 3, high = 0x8F;
        else return false;
        ++p_;
        for (int i = 0; i < follow; ++i, ++p_) {
            if (!More()) return false;
            const unsigned char c = Peek();
            if (c < (i == 0 ? low : 0x80) || c > (i == 0 ? high : 0xBF)) return false;
        }
        return true;
    }

    bool String() {
        if (!Take('"')) return false;
        while (More()) {
            const unsigned char c = Peek();
            if (c == '"') {
                ++p_;
                return true;
            }
            if (c < 0x20) return false;
            if (c == '\\') {
                ++p_;
                if (!Escape()) return false;
            } else if (c < 0x80) {
                ++p_;
            } else if (!Character()) {
                return false;
            }
        }
        return false;
    }

    const char* p_;
    const char* end_;
    std::vector<Span>* numbers_;
    bool allow_nul_ = false;
    bool saw_nul_ = false;
    bool in_name_ = false;
    bool nul_in_name_ = false;
    bool track_ = false;
    bool array_root_ = false;
    size_t nuls_ = 0;
    std::vector<Request> requests_;
    bool too_deep_ = false;
};

/* A JSON number's value as sign, significant digits and exponent
 * ("-123e-2" for -1.23), so that two texts of one value compare equal. */
std::string DecimalValue(const char* text, size_t length) {
    const char* p = text;
    const char* end = text + length;
    const bool negative = p < end && *p == '-';
    if (negative) ++p;
    std::string digits;
    long long point = -1;
    for (; p < end && *p != 'e' && *p != 'E'; ++p) {
        if (*p == '.')
            point = (long long)digits.size();
        else
            digits += *p;
    }
    if (point < 0) point = (long long)digits.size();
    const long long exponent = p < end ? strtoll(std::string(p + 1, end).c_str(), nullptr, 10) : 0;
    size_t lead = 0;
    while (lead < digits.size() && digits[lead] == '0') ++lead;
    digits.erase(0, lead);
    point -= (long long)lead;
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    if (digits.empty()) return "0";
    return (negative ? "-" : "") + digits + "e" + std::to_string(point + exponent);
}

/* Whether the double holds the value the text wrote. */
bool DoubleHolds(double value, const char* text, size_t length) {
    char shortest[64];
    for (int digits = 15; digits <= 17; ++digits) {
        snprintf(shortest, sizeof shortest, "%.*g", digits, value);
        if (strtod(shortest, nullptr) == value) break;
    }
    if (!(value - value == 0)) return false; /* an infinity: the text was beyond the range */
    return DecimalValue(shortest, strlen(shortest)) == DecimalValue(text, length);
}

/* Walks the tree in text order beside the numbers' texts, keeping the text
 * of each number its double does not hold. False when memory ran out. */
bool KeepNumberTexts(cJSON* node, const std::vector<Grammar::Span>& numbers, size_t* next) {
    for (cJSON* n = node; n; n = n->next) {
        if (cJSON_IsNumber(n) && *next < numbers.size()) {
            const Grammar::Span& span = numbers[(*next)++];
            if (!DoubleHolds(n->valuedouble, span.start, span.length)) {
                char* copy = static_cast<char*>(cJSON_malloc(span.length + 1));
                if (!copy) return false;
                memcpy(copy, span.start, span.length);
                copy[span.length] = '\0';
                n->valuestring = copy; /* freed with the node */
            }
        }
        if (n->child && !KeepNumberTexts(n->child, numbers, next)) return false;
    }
    return true;
}

/* A name that LMBCS writes otherwise: a byte beyond ASCII or a control byte. */
bool NeedsConversion(const char* name) {
    for (const unsigned char* p = (const unsigned char*)name; *p; ++p)
        if (*p < 0x20 || *p >= 0x80) return true;
    return false;
}

/* Every member name under node in LMBCS; false when memory ran out. */
bool NamesToLMBCS(cJSON* node) {
    for (cJSON* n = node; n; n = n->next) {
        if (n->string && !(n->type & cJSON_StringIsConst) && NeedsConversion(n->string)) {
            const std::string stored = TextToLMBCS(n->string);
            char* copy = static_cast<char*>(cJSON_malloc(stored.size() + 1));
            if (!copy) return false;
            memcpy(copy, stored.c_str(), stored.size() + 1);
            cJSON_free(n->string);
            n->string = copy;
        }
        if (n->child && !NamesToLMBCS(n->child)) return false;
    }
    return true;
}

}  // namespace

namespace {

// The tree of a text the strict reading took, its numbers kept as written.
cJSON* ParseKeepingNumbers(const char* text, size_t length, const std::vector<Grammar::Span>& numbers) {
    const char* end = nullptr;
    cJSON* root = cJSON_ParseWithLengthOpts(text, length, &end, 0);
    size_t next = 0;
    if (root && !KeepNumberTexts(root, numbers, &next)) {
        cJSON_Delete(root);
        throw std::bad_alloc();
    }
    return root;
}

}  // namespace

cJSON* ParseJSONIn(const char* text, size_t length) {
    std::vector<Grammar::Span> numbers;
    if (!text || !Grammar(text, length, &numbers).Valid()) return nullptr;
    return ParseKeepingNumbers(text, length, numbers);
}

const char kJSONInDepthRefusal[] =
    "Arrays and objects nest deeper than " JSON_IN_TEXT(JSON_IN_MAX_DEPTH) " levels; nothing was written "
    "(nest them less deep)";

const char kJSONInEndRefusal[] = "The JSON text ends before its value is complete; nothing was written";

const char kJSONInNulRefusal[] =
    "A text value holds the NUL character (\\u0000), which a stored text cannot hold; nothing was written "
    "(send the text without it)";

const char kJSONInNulNameRefusal[] =
    "A member name holds the NUL character (\\u0000), which a stored name cannot hold; nothing was written "
    "(send the name without it)";

const char* JSONInRefusal(const char* text, size_t length) {
    if (!text) return nullptr;
    Grammar grammar(text, length);
    grammar.AllowNul();
    if (grammar.Valid()) {
        if (!grammar.SawNul()) return nullptr;
        return grammar.NulInName() ? kJSONInNulNameRefusal : kJSONInNulRefusal;
    }
    if (grammar.TooDeep()) return kJSONInDepthRefusal;
    return nullptr;
}

STATUS JSONInStatus(const char* text, size_t length) {
    return JSONInRefusal(text, length) ? kUnusableJSON : kUnreadableJSON;
}

const char* JSONInErrorPlace(const char* text) {
    if (!text) return nullptr;
    if (const char* refused = JSONInRefusal(text, strlen(text))) return refused;
    /* The strict reading's own stop: the lenient parser's pointer runs one
     * past a bad member name ("{x" stopped at its end, saying nothing). */
    Grammar grammar(text, strlen(text));
    if (grammar.Valid()) return text;
    return *grammar.Place() ? grammar.Place() : kJSONInEndRefusal;
}

cJSON* ParseJSONInRequests(const char* text, size_t length, std::vector<JSONInRequest>* requests) {
    requests->clear();
    std::vector<Grammar::Span> numbers;
    if (!text) return nullptr;
    Grammar grammar(text, length, &numbers);
    grammar.AllowNul();
    grammar.TrackRequests();
    if (!grammar.Valid()) return nullptr;
    cJSON* root = ParseKeepingNumbers(text, length, numbers);
    if (!root) return nullptr;
    const std::vector<Grammar::Request>& found = grammar.Requests();
    const cJSON* node = cJSON_IsArray(root) ? root->child : root;
    for (size_t i = 0; node && i < found.size(); ++i, node = node->next) {
        JSONInRequest request{node, nullptr, nullptr};
        if (found[i].held) request.refusal = found[i].name_first ? kJSONInNulNameRefusal : kJSONInNulRefusal;
        /* The id is read as the engine reads it, the first member of that
         * name, unless a NUL stood in it or in any member name (a name cut
         * at its NUL may read as "id"). */
        bool readable = cJSON_IsObject(node);
        size_t member = 0;
        for (const cJSON* m = readable ? node->child : nullptr; m; m = m->next, ++member) {
            if (member < found[i].names.size() && found[i].names[member]) readable = false;
            if (!request.id && m->string && strcmp(m->string, "id") == 0) {
                request.id = m;
                if (member < found[i].values.size() && found[i].values[member]) readable = false;
            }
        }
        if (!readable) request.id = nullptr;
        requests->push_back(request);
    }
    return root;
}

const char* JSONInNumberText(const cJSON* node) {
    return cJSON_IsNumber(node) ? node->valuestring : nullptr;
}

cJSON* ParseDocumentJSON(const char* text, size_t length) {
    cJSON* root = ParseJSONIn(text, length);
    if (root && !NamesToLMBCS(root)) {
        cJSON_Delete(root);
        throw std::bad_alloc();
    }
    return root;
}
