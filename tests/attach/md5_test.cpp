// MD5: the RFC 1321 test suite through every interface, the padding
// boundaries, and digests of CD image data.
#include <string>

#include "attach/md5.h"
#include "attach_fixture.h"

namespace tolvo::test {
namespace {

struct Vector {
    std::string message;
    const char* digest;
};

const Vector kVectors[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890"
     "123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
    {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
    {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
    {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
    {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
    {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
};

std::string Incremental(const std::string& message, size_t piece)
{
    MD5HashState state;
    EXPECT_EQ(MD5HashPrepare(&state), 0);
    for (size_t at = 0; at < message.size(); at += piece)
        EXPECT_EQ(MD5HashProcessPartial(&state, message.data() + at,
                                        DWORD(std::min(piece, message.size() - at))),
                  0);
    char digest[MD5_DIGEST_TEXT_SIZE];
    EXPECT_EQ(MD5HashFinalize(&state, digest), 0);
    return digest;
}

TEST(Md5, TestSuiteThroughEveryInterface)
{
    for (const Vector& v : kVectors) {
        char digest[MD5_DIGEST_TEXT_SIZE];
        if (v.message.empty()) {
            EXPECT_EQ(MD5HashFromBuffer(v.message.data(), 0, digest), 257);
        } else {
            ASSERT_EQ(MD5HashFromBuffer(v.message.data(), DWORD(v.message.size()), digest), 0);
            EXPECT_STREQ(digest, v.digest) << v.message;
        }
        for (size_t piece : {1u, 7u, 64u, 100u})
            EXPECT_EQ(Incremental(v.message, piece), v.digest) << v.message << " by " << piece;
    }
}

TEST(Md5, NullArguments)
{
    char digest[MD5_DIGEST_TEXT_SIZE];
    EXPECT_EQ(MD5HashPrepare(nullptr), 257);
    EXPECT_EQ(MD5HashFromBuffer(nullptr, 3, digest), 257);
    EXPECT_EQ(MD5HashFromBuffer("abc", 3, nullptr), 257);
    EXPECT_EQ(MD5HashFromCDRecords(nullptr, digest), 257);
}

TEST(Md5, ImageDataOfRecords)
{
    char digest[MD5_DIGEST_TEXT_SIZE];
    // The empty image: the digest of the empty message.
    ImageChain empty(0, {"zz"});
    ASSERT_EQ(MD5HashFromCDRecords(empty.header(), digest), 0);
    EXPECT_STREQ(digest, "d41d8cd98f00b204e9800998ecf8427e");

    // Segments holding more than the size: only the size is hashed.
    std::string message = kVectors[6].message;  // 80 bytes across segments
    ImageChain split(80, {message.substr(0, 30), message.substr(30, 45), message.substr(75) + "XYZ"});
    ASSERT_EQ(MD5HashFromCDRecords(split.header(), digest), 0);
    EXPECT_STREQ(digest, kVectors[6].digest);

    // The extension's size wins over the header's.
    ImageChain extended(5, {"abc"}, true, 3);
    ASSERT_EQ(MD5HashFromCDRecords(extended.header(), digest), 0);
    EXPECT_STREQ(digest, "900150983cd24fb0d6963f7d28e17f72");

    // A header without a following segment.
    ImageChain bare(3, {});
    EXPECT_EQ(MD5HashFromCDRecords(bare.header(), digest), 257);
}

}  // namespace
}  // namespace tolvo::test
