// libFuzzer target for the property-string parser: the input is a key line
// followed by a property string; every reader and editor runs over it.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "session/props.h"
#include "session/words.h"

namespace {

const char* const kKeys[] = {"Width=", "A=", "Charset=", "OutputAllToEvent=", "Generation=", "T=", "Key="};

void ReadKey(const char* props, const char* key, const char* const* keys, const WORD* lengths, WORD count) {
    char small[9];
    char big[PROPERTY_MAX_VALUE + 1];
    char scratch[PROPERTY_SCRATCH_SIZE];
    ExtractProperty_s(props, key, small, 8);
    ExtractProperty(props, key, big);
    ExtractMarkedProperty_s(keys, lengths, count, key, small, 8);
    ExtractMarkedProperty(keys, lengths, count, key, big);
    ExtractPropertyBOOL(props, key, scratch, 1);
    ExtractPropertyDWFlags(props, key, scratch, 4, 1, nullptr, "off");
    ExtractPropertyWFlags(props, key, scratch, 4, 1, "on", nullptr);
    ExtractPropertyWORD(props, key, scratch, 3, 300, 7);
    ExtractPropertyDWORD(props, key, scratch, 3, 300, 7);
    ExtractMarkedPropertyDWFlagsBOOL(keys, lengths, count, key, scratch, 4, 1);
    ExtractMarkedPropertyWORD(keys, lengths, count, key, scratch, 0, 65535, 7);
    ExtractIterativeProperty_s(props, key, "t", nullptr, small, 8);
    ExtractColonProperty_s(props, 0, key, small, sizeof small);
    ExtractColonProperty_s(props, 1, key, small, sizeof small);

    std::string copy(props);
    char saved = 0;
    char* value = SemiExtractProperty(copy.data(), key, &saved);
    if (value && saved) value[strlen(value)] = saved;
    if (copy != props) __builtin_trap();  // SemiExtractProperty must be undoable
    EliminateProperty(copy.data(), key);

    ExtractFlag(props, key);
    CheckAlphaToken(props, key);
    CSSPropertyExists(props, key);
    std::vector<char> css(strlen(props) + 1);
    ExtractCSSProperty(props, key, css.data(), css.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65535) return 0;  // property strings are shorter than 64 KB
    std::string input(reinterpret_cast<const char*>(data), size);
    std::string own;
    size_t newline = input.find('\n');
    if (newline != std::string::npos && newline <= 32) {
        own = input.substr(0, newline);
        input.erase(0, newline + 1);
    }
    const char* props = input.c_str();  // stops at an embedded NUL, as callers' texts do

    const char* keys[PROPERTY_MARK_CAPACITY];
    WORD lengths[PROPERTY_MARK_CAPACITY];
    WORD count = MarkPropertyPairs(props, keys, lengths, PROPERTY_MARK_CAPACITY);
    for (WORD i = 0; i < count; i++)
        if (keys[i] < props || keys[i] + lengths[i] > props + strlen(props)) __builtin_trap();

    for (const char* key : kKeys) ReadKey(props, key, keys, lengths, count);
    if (!own.empty()) ReadKey(props, own.c_str(), keys, lengths, count);
    for (WORD i = 0; i < count; i++) {
        std::string key(keys[i], lengths[i]);
        ReadKey(props, key.c_str(), keys, lengths, count);
    }
    char element[COMMA_ELEMENT_SIZE];
    WORD length = (WORD)strlen(props);
    for (WORD n = 0; n < 4; n++) NthElementInCommaDelimitedList(props, length, n, element);
    ElementsInCommaDelimitedList(props, length);
    ElementExistsInCommaDelimitedList(props, length, "a", 1);
    return 0;
}
