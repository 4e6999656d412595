// libFuzzer target for chunk definitions: the input is a definition; when it
// parses, its canonical text parses again to the same canonical text.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "chunk/chunkdef.h"

namespace {

std::string Canonical(const chunkdef_info* chain) {
    char text[CHUNKDEF_CANONICAL_SIZE];
    if (CalculateDefinitionText(chain, text, sizeof text) < 0) __builtin_trap();  // parsed chains fit
    return text;
}

void CheckDefinition(const std::string& text) {
    DWORD simple = 0;
    chunkdef_info* chain = ParseDefinition(nullptr, 0, nullptr, text.c_str(), &simple);
    if (!chain) return;
    std::string canonical = Canonical(chain);
    DWORD again_simple = 0;
    chunkdef_info* again = ParseDefinition(nullptr, 0, nullptr, canonical.c_str(), &again_simple);
    if (!again || Canonical(again) != canonical || again_simple != simple) __builtin_trap();
    CleanUpChunkDef(again);
    CleanUpChunkDef(chain);
    chain = ParseHTMLDefinition(nullptr, 0, nullptr, text.c_str(), &simple);
    CleanUpChunkDef(chain);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    CheckDefinition(text.c_str());  // stops at an embedded NUL, as callers' texts do
    return 0;
}
