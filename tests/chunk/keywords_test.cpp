// A keyword field's options as text, and replacement texts from a pattern
// and the offsets of a match.
#include "chunk/engine.h"
#include "edits_fixture.h"
#include "paths.h"

#include <dlfcn.h>

namespace tolvo::test {
namespace {

// Sink for the records the engine writes: target is the vector that Text hands over as
// record_list_target. Only text records are kept, without their 8 leading bytes. The string is
// built from two pointers, so NUL bytes inside the text survive; length must be at least 8.
STATUS Collect(char* record, WORD signature, DWORD length, void* target) {
    if (signature == SIG_CD_TEXT)
        static_cast<std::vector<std::string>*>(target)->emplace_back(record + 8, record + length);
    return 0;
}

class KeywordTest : public ChunkEditTest {
protected:
    // The text written for the keyword record, with the record before it.
    std::vector<std::string> Text(const Bytes& keyword, WORD before, WORD selection = 0, STATUS* status = nullptr) {
        RichText rt;
        rt.pardef().pabref(1).text("x");
        // The item is bound on the first call and reused by later calls in the same test. The
        // keyword record is not read from it; it comes from the hand-made list below.
        if (!item) Bind(rt);
        auto s = std::make_unique<chunkproc_info>();
        std::vector<std::string> texts;
        s->session = session.get();
        s->generation.output.session = session.get();
        s->generation.item = item.get();
        s->generation.record_list_target = &texts;
        s->generation.record_list_sink = Collect;
        record_storage prev, node;
        // The preceding record matters through its type, so its 16 bytes of data stay zero.
        Bytes previous(16, 0);
        prev.record_type = before;
        prev.data = reinterpret_cast<char*>(previous.data());
        prev.record_length = DWORD(previous.size());
        node.record_type = SIG_CD_KEYWORD;
        node.data = const_cast<char*>(reinterpret_cast<const char*>(keyword.data()));
        node.record_length = DWORD(keyword.size());
        node.prev = &prev;
        prev.next = &node;
        const STATUS got = ReplaceKeywordWithText(s.get(), &node, 0, selection);
        if (status) *status = got;
        // The bytes belong to previous and to the caller's keyword, so both records are unlinked
        // and emptied before they go out of scope.
        node.prev = prev.next = nullptr;
        node.data = prev.data = nullptr;
        return texts;
    }
};

TEST_F(KeywordTest, OptionsAsText) {
    const Bytes colours = KeywordRecord({{"Red|r", true}, {"Blue | b", false}}, 0x0001);
    // The length is spelled out because a NUL separates the options: 9 + 1 + 10 = 20 bytes. The
    // part from the bar on is dropped, and so is the blank before it, as "Blue | b" shows.
    EXPECT_EQ(Text(colours, SIG_CD_PABREFERENCE), (std::vector<std::string>{std::string("(x) Red  \0( ) Blue  ", 20)}));
    const Bytes boxes = KeywordRecord({{"One", true}, {"Two", true}, {"Three", false}}, 0x0002);
    EXPECT_EQ(Text(boxes, SIG_CD_PABREFERENCE), (std::vector<std::string>{"[x] One  [x] Two  [ ] Three  "}));
    // After a V4 hotspot begin: only the selected options, each with one blank.
    const Bytes oneColumn = KeywordRecord({{"One", true}, {"Two", true}, {"Three", false}}, 0);
    EXPECT_EQ(Text(oneColumn, SIG_CD_V4HOTSPOTBEGIN), (std::vector<std::string>{std::string("One \0Two ", 9)}));
    EXPECT_TRUE(Text(oneColumn, SIG_CD_V4HOTSPOTBEGIN, 3).empty());
    // A text that would pass the result text writes nothing.
    const Bytes huge = KeywordRecord({{std::string(40000, 'a'), true}, {std::string(30000, 'b'), true}}, 0);
    STATUS status = 0;
    EXPECT_TRUE(Text(huge, SIG_CD_PABREFERENCE, 0, &status).empty());
    EXPECT_EQ(status, kNoRoom);
}

TEST(RegexPattern, GroupsReplaced) {
    const char* subject = "key=value";
    // Pairs of start and end: the whole match 0-9, group 1 "key" 0-3, group 2 "value" 4-9.
    const DWORD offsets[] = {0, 9, 0, 3, 4, 9};
    struct Case {
        const char* pattern;
        int groups;
        const char* expected;
    } cases[] = {
        {"<$1>", 1, "<key>"},   {"$2", 1, "$2"},     {"\\$1", 2, "\\$1"}, {"end$", 2, "end$"},
        {"", 2, "key=value"},   {"$2-$1", 2, "value-key"}, {"$34", 40, "$34"},
    };
    // A group at or above the count stays literal, as do an escaped dollar and one at the end, and
    // an empty pattern gives the whole match. For "$34" the count says 40 while offsets holds
    // three pairs, so no pair may be read for it.
    for (const Case& c : cases) {
        char out[64];
        EXPECT_EQ(GenerateBufferFromRegexPattern(out, sizeof out, subject, 9, offsets, c.groups, c.pattern),
                  strlen(c.expected));
        EXPECT_STREQ(out, c.expected) << c.pattern;
    }
    // Never past the size given; offsets outside the subject give nothing.
    char small[8];
    // The fill makes a write past the stated size visible: size 4 leaves three characters and the
    // terminator, so small[4] must still be '#'.
    memset(small, '#', sizeof small);
    EXPECT_EQ(GenerateBufferFromRegexPattern(small, 4, subject, 9, offsets, 2, "<$2>"), 3u);
    EXPECT_STREQ(small, "<va");
    EXPECT_EQ(small[4], '#');
    const DWORD outside[] = {0, 9, 5, 500};
    char out[16];
    GenerateBufferFromRegexPattern(out, sizeof out, subject, 9, outside, 1, "[$1]");
    EXPECT_STREQ(out, "[]");
}

// The entry points outside callers take from the library by their C names.
TEST(RegexPattern, ExportedWithCLinkage) {
    void* library = dlopen(FilterLibrary().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    using Pattern = WORD (*)(char*, const char*, WORD, WORD, const DWORD*, int, const char*);
    using Lookup = const void* (*)(const char*);
    // dlsym checks no types, so the alias must match the exported function. Its parameters differ
    // from the call above: no output size, and two WORDs between the subject and the offsets.
    auto pattern = reinterpret_cast<Pattern>(dlsym(library, "GenerateBufferFromRegexPattern"));
    auto item = reinterpret_cast<Lookup>(dlsym(library, "LookupItemProperty"));
    auto chunk = reinterpret_cast<Lookup>(dlsym(library, "LookupChunkProperty"));
    ASSERT_TRUE(pattern && item && chunk);
    const char* subject = "Grüße=東京";  // 7 + 1 + 6 bytes
    // Offsets count bytes, not characters: the seven bytes of group 1 end at 7, the separator is
    // byte 7, and group 2 runs from 8 to 14.
    const DWORD offsets[] = {0, 14, 0, 7, 8, 14};
    char out[64];
    EXPECT_EQ(pattern(out, subject, 0, 0, offsets, 2, "$2 → $1"), strlen("東京 → Grüße"));
    EXPECT_STREQ(out, "東京 → Grüße");
    EXPECT_NE(item("AutoMergeText"), nullptr);
    EXPECT_NE(chunk("text"), nullptr);
    EXPECT_EQ(chunk("NoSuchProperty"), nullptr);
    dlclose(library);
}

}  // namespace
}  // namespace tolvo::test
