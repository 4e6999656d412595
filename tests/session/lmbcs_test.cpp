// Text into LMBCS from a character set named by its CSID: lengths counted in
// characters of the source, the target always terminated within its size,
// the byte copy when the character set is unknown.
#include "temp_data.h"

#include "session/lmbcs.h"

#include <vadav/nls.h>

#include <gtest/gtest.h>

#include <string.h>

#include <string>

namespace {

TEST(LmbcsTest, ConvertsWithinTheTarget) {
    tolvo::test::TempDataDir data;
    const std::string accented = "caf\xC3\xA9 na\xC3\xAFve \xC3\xA0";  // 12 characters, 15 bytes
    const struct {
        std::string source;
        WORD length;
        WORD size;
        WORD csid;
        size_t expectLength;  // bytes written, the NUL after them
        bool sameBytes;       // the result equals the source's first expectLength bytes
    } cases[] = {
        {"hello", 0xFFFF, 1, NLS_CS_UTF8, 0, true},
        {"hello", 0xFFFF, 64, NLS_CS_UTF8, 5, true},
        {"hello", 3, 64, NLS_CS_UTF8, 3, true},
        {"hello world", 0xFFFF, 6, NLS_CS_UTF8, 5, true},
        {"unknown set", 0xFFFF, 8, 0x7777, 7, true},
        {"", 0xFFFF, 8, NLS_CS_UTF8, 0, true},
    };
    for (const auto& c : cases) {
        char target[64];
        memset(target, 'x', sizeof target);
        WORD n = ConvertToLMBCS(nullptr, c.source.c_str(), c.length, target, c.size, c.csid);
        EXPECT_EQ(n, c.expectLength) << c.source << " " << c.size;
        EXPECT_EQ(target[n], '\0') << c.source;
        if (c.sameBytes) {
            EXPECT_EQ(std::string(target, n), c.source.substr(0, n)) << c.source;
        }
    }
    // The length counts characters: ten of them are the first twelve bytes.
    for (WORD characters : {WORD(10), WORD(12)}) {
        char target[64];
        WORD n = ConvertToLMBCS(nullptr, accented.c_str(), characters, target, sizeof target, NLS_CS_UTF8);
        char back[64] = {0};
        OSTranslate(OS_TRANSLATE_LMBCS_TO_UTF8, target, n, back, sizeof back);
        EXPECT_EQ(std::string(back), accented.substr(0, characters == 10 ? 12 : 15)) << characters;
    }
}

}  // namespace
