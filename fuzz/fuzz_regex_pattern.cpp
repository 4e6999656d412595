// libFuzzer target for replacement patterns: the first byte is the output
// size, the second the group count, the next 32 bytes eight match offsets,
// the rest the pattern (the subject is its own bytes). The text is written
// into a buffer of exactly the size given: nothing may go past it, and the
// length returned counts the bytes written (a subject's zero bytes too),
// which a zero ends.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "chunk/engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 34) return 0;
    const size_t outSize = data[0];
    const int groups = data[1] % 40;
    DWORD offsets[2 * 34] = {};
    memcpy(offsets, data + 2, 32);
    for (DWORD& o : offsets) o %= 300;
    const std::string pattern(reinterpret_cast<const char*>(data + 34), size - 34);
    const std::vector<char> subject(pattern.begin(), pattern.end());
    std::vector<char> out(outSize);
    const WORD n = GenerateBufferFromRegexPattern(outSize ? out.data() : nullptr, outSize, subject.data(),
                                                  subject.size(), offsets, groups, pattern.c_str());
    if (outSize && (n >= outSize || out[n] != '\0')) __builtin_trap();
    return 0;
}
