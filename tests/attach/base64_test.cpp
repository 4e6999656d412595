// Base64: encoder line layouts and lengths, the cache encoder, the tolerant
// decoder, encoded words and the image segment readers.
#include <cstdio>
#include <string>
#include <vector>

#include "attach/base64.h"
#include "attach/md5.h"
#include "attach_fixture.h"

namespace tolvo::test {
namespace {

std::vector<BYTE> Bytes(size_t n) {
    std::vector<BYTE> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = BYTE(i * 37 + 11);
    return v;
}

std::string Encode(const std::vector<BYTE>& data, WORD mode, int breaks) {
    std::string out(data.size() * 4 + 64, '\0');
    DWORD n = GenerateBase64StreamFromBuffer(nullptr, out.data(), data.data(), DWORD(data.size()), nullptr,
                                             mode, breaks);
    EXPECT_EQ(n, std::strlen(out.c_str()));
    out.resize(n);
    return out;
}

std::vector<BYTE> Decode(const std::string& text) {
    std::vector<BYTE> out(text.size() / 4 * 3 + 3);
    out.resize(B64ToBinaryL(text.data(), out.data(), DWORD(text.size())));
    return out;
}

TEST(Base64, SmallGroupsAndPadding) {
    struct Case {
        std::string in;
        WORD mode;
        int breaks;
        std::string out;
    } cases[] = {
        {"M", 0, 0, "TQ=="},
        {"Ma", 0, 0, "TWE="},
        {"Man", 0, 0, "TWFu"},
        {"M", 0, 1, "TQ==\r\n"},
        {"Ma", 1, 1, "TWE=\n"},
        {"Man", 2, 1, "TWFu\n"},
        {"\xff\xff\xff", 3, 1, "\\/\\/\\/\\/\\r\\n"},
        {"\xff\xff\xff", 3, 0, "\\/\\/\\/\\/"},
    };
    for (const Case& c : cases) {
        std::vector<BYTE> data(c.in.begin(), c.in.end());
        EXPECT_EQ(Encode(data, c.mode, c.breaks), c.out) << c.in << " mode " << c.mode;
    }
}

TEST(Base64, LineLayouts) {
    struct Case {
        size_t n;
        WORD mode;
        int breaks;
        size_t length;
        const char* lastEnd;  // what the text ends with
    } cases[] = {
        {57, 0, 1, 78, "\r\n"},  {58, 0, 1, 84, "==\r\n"}, {58, 1, 1, 82, "==\n"},
        {54, 2, 1, 74, "\n "},   {55, 2, 1, 79, "=\n"},    {114, 0, 1, 156, "\r\n"},
        {1000, 0, 0, 1336, "="}, {1000, 1, 0, 1336, "="},  {1000, 2, 0, 1336, "="},
    };
    for (const Case& c : cases) {
        std::string text = Encode(Bytes(c.n), c.mode, c.breaks);
        EXPECT_EQ(text.size(), c.length) << c.n << " mode " << c.mode;
        EXPECT_TRUE(text.ends_with(c.lastEnd)) << c.n << " mode " << c.mode;
        if (!c.breaks) {
            EXPECT_EQ(text.find_first_of("\r\n "), std::string::npos);
        }
    }
    // No line longer than the layout's length, never an empty line.
    std::string text = Encode(Bytes(500), 0, 1);
    for (size_t at = 0, end; at < text.size(); at = end + 2) {
        end = text.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        EXPECT_GT(end - at, 0u);
        EXPECT_LE(end - at, 76u);
    }
}

TEST(Base64, LengthFunctions) {
    EXPECT_EQ(Base64StreamLengthFromLength(57, 0, 1), 78u);
    EXPECT_EQ(Base64StreamLengthFromLength(58, 0, 1), 84u);
    EXPECT_EQ(Base64StreamLengthFromLength(58, 1, 1), 82u);
    EXPECT_EQ(Base64StreamLengthFromLength(0, 0, 1), 0u);
    EXPECT_EQ(Base64StreamLengthFromLength(10, 0, 0), 16u);
    EXPECT_EQ(Base64StreamLengthFromBuffer(nullptr, 10, 0, 1), 0u);
    // Exact for modes 0 and 1, whatever the size.
    for (size_t n : {1u, 56u, 57u, 58u, 171u, 1000u}) {
        for (WORD mode : {0, 1}) {
            for (int breaks : {0, 1}) {
                auto data = Bytes(n);
                EXPECT_EQ(Base64StreamLengthFromBuffer(data.data(), DWORD(n), mode, breaks),
                          Encode(data, mode, breaks).size());
            }
        }
    }
}

TEST(Base64, FileTakesPrecedenceOverBuffer) {
    FILE* file = tmpfile();
    ASSERT_NE(file, nullptr);
    char out[16] = "untouched";
    auto data = Bytes(3);
    EXPECT_EQ(GenerateBase64StreamFromBuffer(nullptr, out, data.data(), 3, file, 0, 1), 0u);
    EXPECT_STREQ(out, "untouched");
    EXPECT_EQ(ftell(file), 6);
    fclose(file);
    EXPECT_EQ(GenerateBase64StreamFromBuffer(nullptr, nullptr, data.data(), 3, nullptr, 0, 1), 0u);
    EXPECT_EQ(GenerateBase64StreamFromBuffer(nullptr, out, nullptr, 3, nullptr, 0, 1), 0u);
}

TEST(Base64, RoundTripsInEveryLayout) {
    for (size_t n = 1; n < 200; n += 7)
        for (WORD mode : {0, 1, 2})
            for (int breaks : {0, 1}) {
                auto data = Bytes(n);
                EXPECT_EQ(Decode(Encode(data, mode, breaks)), data) << n << " mode " << mode;
            }
}

TEST(Base64, DecoderIsTolerant) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"  TWFu\r\nTQ==", "ManM"},  // blanks, line end and padding skipped
        {"TQ", "M"},                 // no padding
        {"!!!TWFu", "Man"},          // leading junk
        {"TW\x80"
         "Fu",
         "Man"},  // high bytes ignored
        {"", ""},
        {"====", ""},
    };
    for (const Case& c : cases) {
        auto bytes = Decode(c.in);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.out) << c.in;
    }
    // Characters after padding are still decoded.
    auto bytes = Decode("TQ==TWE=");
    ASSERT_EQ(bytes.size(), 3u);
    EXPECT_EQ(bytes[0], 'M');
    // Only length bytes are read.
    BYTE out[8];
    EXPECT_EQ(B64ToBinaryL("TWFuTWFu", out, 4), 3u);
}

TEST(Base64, EncodedWord) {
    char out[128];
    EXPECT_STREQ(EncodeStringToBuffer(nullptr, "Man", out, 0, 1, 0), "=?UTF-8?B?TWFu?=");
    EXPECT_STREQ(EncodeStringToBuffer(nullptr, "Man", out, 99, 1, 0), "Man");
    EXPECT_STREQ(EncodeStringToBuffer(nullptr, "Man", out, 0, 0, 0), "Man");
    EXPECT_STREQ(EncodeStringToBuffer(nullptr, "", out, 0, 1, 0),
                 "=?UTF-8?B?"
                 "?=");
    EXPECT_STREQ(EncodeStringToBuffer(nullptr, nullptr, out, 0, 1, 0), "");
    EXPECT_EQ(EncodeStringToBuffer(nullptr, "x", nullptr, 0, 1, 0), nullptr);
}

class Base64Cache : public AttachTest {};

TEST_F(Base64Cache, MatchesTheBufferEncoder) {
    // 100000 bytes pass the scratch buffer's flush point several times.
    for (size_t n : {1u, 2u, 57u, 58u, 100000u})
        for (WORD mode : {0, 1})
            for (int breaks : {0, 1}) {
                auto data = Bytes(n);
                session->CleanUpCachedStuff("b64");
                DWORD appended = GenerateBase64StreamFromBufferToCache(session.get(), data.data(), DWORD(n),
                                                                       "b64", mode, breaks);
                std::string cached(session->LengthOfCachedStuff("b64"), '\0');
                session->CopyFromCachedStuff(DWORD(cached.size()), "b64", cached.data());
                EXPECT_EQ(appended, cached.size());
                EXPECT_EQ(cached, Encode(data, mode, breaks)) << n << " mode " << mode;
            }
    EXPECT_EQ(GenerateBase64StreamFromBufferToCache(session.get(), nullptr, 3, "b64", 0, 1), 0u);
}

TEST(ImageSegments, ByteBlocksCrossSegments) {
    std::string first(10240, 'a'), second(100, 'b');
    for (size_t i = 0; i < first.size(); ++i) first[i] = char('a' + i % 26);
    ImageChain chain(10340, {first, second});
    record_storage* cursor = chain.at(1);
    DWORD position = 0;
    BYTE scratch[57];
    BYTE* block = nullptr;
    EXPECT_EQ(GetNextImageByteBlock(57, &cursor, &position, &block, scratch), 10203);
    EXPECT_EQ(block, reinterpret_cast<BYTE*>(chain.at(1)->data + 12));
    EXPECT_EQ(GetNextImageByteBlock(57, &cursor, &position, &block, scratch), 57);
    EXPECT_EQ(block, scratch);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(scratch), 37), first.substr(10203));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(scratch) + 37, 20), second.substr(0, 20));
    EXPECT_EQ(cursor, chain.at(2));
}

TEST(ImageSegments, SixtyFourByteBlocksAndSingleBytes) {
    ImageChain chain(70, {"0123456789", std::string(60, 'x')});
    record_storage* cursor = chain.at(1);
    DWORD position = 0;
    BYTE block[64];
    EXPECT_EQ(GetNextImage64ByteBlock(&cursor, &position, block), 64);
    EXPECT_EQ(block[0], '0');
    EXPECT_EQ(block[10], 'x');
    EXPECT_EQ(GetNextImage64ByteBlock(&cursor, &position, block), 6);
    EXPECT_EQ(block[6], 0);  // zero-filled after the data
    EXPECT_EQ(GetNextImage64ByteBlock(&cursor, &position, block), 0);

    cursor = chain.at(1);
    position = 0;
    EXPECT_EQ(GetNextImageChar(&cursor, &position), '0');
    position = 22;  // past the first segment's data: moves on
    EXPECT_EQ(GetNextImageChar(&cursor, &position), 'x');
    EXPECT_EQ(cursor, chain.at(2));
    record_storage* none = nullptr;
    EXPECT_EQ(GetNextImageChar(&none, &position), 0);
}

TEST(ImageSegments, LengthFromRecords) {
    ImageChain plain(58, {std::string(58, 'q')});
    EXPECT_EQ(Base64StreamLengthFromCDRecords(plain.header(), 0, 1), 84u);
    ImageChain extended(999, {std::string(57, 'q')}, true, 57);
    EXPECT_EQ(Base64StreamLengthFromCDRecords(extended.header(), 0, 1), 78u);
    EXPECT_EQ(Base64StreamLengthFromCDRecords(plain.at(1), 0, 1), 0u);
    EXPECT_EQ(Base64StreamLengthFromCDRecords(nullptr, 0, 1), 0u);
}

TEST(ImageSegments, HeadersTooShortForTheirSizeGiveNoImage) {
    // The size field lies at 16 in the header and at 4 in the extension.
    ImageChain header(58, {std::string(58, 'q')});
    header.header()->record_length = 19;
    EXPECT_EQ(Base64StreamLengthFromCDRecords(header.header(), 0, 1), 0u);
    char digest[MD5_DIGEST_TEXT_SIZE];
    EXPECT_EQ(MD5HashFromCDRecords(header.header(), digest), 257);

    ImageChain extension(999, {std::string(57, 'q')}, true, 57);
    extension.at(1)->record_length = 7;
    EXPECT_EQ(Base64StreamLengthFromCDRecords(extension.header(), 0, 1), 0u);
    extension.at(1)->record_length = 8;
    EXPECT_EQ(Base64StreamLengthFromCDRecords(extension.header(), 0, 1), 78u);
}

}  // namespace
}  // namespace tolvo::test
