// MD5: the RFC 1321 test suite through every interface, the padding
// boundaries, and digests of CD image data.
#include <algorithm>
#include <string>
#include <vector>

#include "attach/md5.h"
#include "attach_fixture.h"

namespace tolvo::test {
namespace {

// Checks MD5 digests against known texts, first for plain messages and then for image data inside
// CD records. The plain vectors go through the one-call interface and through prepare, partial and
// finalize with several portion sizes. Record chains test which declared size limits the hashed
// bytes. The second half builds canonical CD streams by hand and feeds them in fragments, where
// the digest must not depend on the cuts and a malformed stream must stop with 257.
struct Vector {
    std::string message;
    const char* digest;
};

// The order matters: the image data test takes row 6, the 80 digits, by its index. The rows of 55
// to 65 letters surround the padding limit: 55 bytes plus the 0x80 byte and the 8-byte length fill
// one 64-byte block exactly, while 56 need a second block.
const Vector kVectors[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890"
     "123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
    {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
    {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
    {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
    {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
    {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
};

// Feeds the message in pieces of the given size, with a shorter last one. An empty message skips
// the loop, so prepare and finalize alone must give the digest of nothing. The portion must not be
// 0, or the loop would not advance. EXPECT is used because ASSERT can't return from a function
// with a result.
std::string Incremental(const std::string& message, size_t portion) {
    MD5HashState state;
    EXPECT_EQ(MD5HashPrepare(&state), 0);
    for (size_t at = 0; at < message.size(); at += portion)
        EXPECT_EQ(
            MD5HashProcessPartial(&state, message.data() + at, DWORD(std::min(portion, message.size() - at))),
            0);
    char digest[MD5_DIGEST_TEXT_SIZE];
    EXPECT_EQ(MD5HashFinalize(&state, digest), 0);
    return digest;
}

TEST(Md5, TestSuiteThroughEveryInterface) {
    for (const Vector& v : kVectors) {
        char digest[MD5_DIGEST_TEXT_SIZE];
        // The one-call interface refuses a length of 0 with 257, though the incremental one
        // accepts an empty message.
        if (v.message.empty()) {
            EXPECT_EQ(MD5HashFromBuffer(v.message.data(), 0, digest), 257);
        } else {
            ASSERT_EQ(MD5HashFromBuffer(v.message.data(), DWORD(v.message.size()), digest), 0);
            EXPECT_STREQ(digest, v.digest) << v.message;
        }
        // 64 matches the block size, 1 and 7 leave partly filled blocks between calls, and 100
        // exceeds the longest vector, so it passes each message whole.
        for (size_t portion : {1u, 7u, 64u, 100u})
            EXPECT_EQ(Incremental(v.message, portion), v.digest) << v.message << " by " << portion;
    }
}

TEST(Md5, NullArguments) {
    char digest[MD5_DIGEST_TEXT_SIZE];
    EXPECT_EQ(MD5HashPrepare(nullptr), 257);
    EXPECT_EQ(MD5HashFromBuffer(nullptr, 3, digest), 257);
    EXPECT_EQ(MD5HashFromBuffer("abc", 3, nullptr), 257);
    EXPECT_EQ(MD5HashFromCDRecords(nullptr, digest), 257);
}

TEST(Md5, ImageDataOfRecords) {
    char digest[MD5_DIGEST_TEXT_SIZE];
    // The empty image: the digest of the empty message.
    ImageChain empty(0, {"zz"});
    ASSERT_EQ(MD5HashFromCDRecords(empty.header(), digest), 0);
    EXPECT_STREQ(digest, "d41d8cd98f00b204e9800998ecf8427e");

    // Segments holding more than the size: only the size is hashed.
    std::string message = kVectors[6].message;  // 80 bytes across segments
    // The pieces hold 30, 45 and 8 bytes, 83 together, against a declared size of 80; hashing has
    // to stop inside the last segment, before "XYZ".
    ImageChain split(80, {message.substr(0, 30), message.substr(30, 45), message.substr(75) + "XYZ"});
    ASSERT_EQ(MD5HashFromCDRecords(split.header(), digest), 0);
    EXPECT_STREQ(digest, kVectors[6].digest);

    // The extension's size wins over the header's.
    ImageChain extended(5, {"abc"}, true, 3);
    ASSERT_EQ(MD5HashFromCDRecords(extended.header(), digest), 0);
    EXPECT_STREQ(digest, "900150983cd24fb0d6963f7d28e17f72");

    // A header without a following segment.
    ImageChain bare(3, {});
    // Three bytes are declared but none follow, which is an error and not a digest of nothing.
    EXPECT_EQ(MD5HashFromCDRecords(bare.header(), digest), 257);
}

}  // namespace
}  // namespace tolvo::test

namespace tolvo::test {
namespace {

// Writes the low byte first, as the canonical format does, and drops anything above 16 bits.
// Segment data and whole groups must therefore stay below 65536 bytes for their length words to be
// right.
void Put16(std::string& s, unsigned v) { s += char(v & 0xFF), s += char(v >> 8 & 0xFF); }

// A canonical image segment (LSIG) carrying data of even length.
std::string Segment(const std::string& data) {
    std::string r;
    Put16(r, 0x007C);
    // The length counts its own header: 2 bytes of signature, 4 of length and two words of 2.
    uint32_t length = 10 + uint32_t(data.size());
    for (int i = 0; i < 4; ++i) r += char(length >> (8 * i) & 0xFF);
    Put16(r, unsigned(data.size()));
    Put16(r, unsigned(data.size()));
    return r + data;
}

// A CD storage stream of groups of records; each group gets its opening word.
std::string Stream(const std::vector<std::vector<std::string>>& groups) {
    std::string header, body;
    // The count and the group sizes come first and the bodies after them, so they are collected
    // apart and joined at the end. Two groups give a header of 2 + 2 * 2 = 6 bytes. Each size
    // includes the group's opening word.
    Put16(header, unsigned(groups.size()));
    for (const auto& records : groups) {
        std::string group("\x01\x00", 2);
        for (const std::string& r : records) group += r;
        Put16(header, unsigned(group.size()));
        body += group;
    }
    return header + body;
}

std::string FeedInPortions(const std::string& stream, size_t portion, STATUS* status) {
    MD5HashState state;
    MD5HashPrepare(&state);
    // The feed starts at the group count and sizes, so the state is marked as still waiting for
    // that header before the first fragment.
    state.headerPending = 1;
    *status = 0;
    for (size_t at = 0; at < stream.size() && *status == 0; at += portion)
        *status = MD5HashFromCDStorage_Fragment(reinterpret_cast<const BYTE*>(stream.data()) + at,
                                                DWORD(std::min(portion, stream.size() - at)), &state);
    char digest[MD5_DIGEST_TEXT_SIZE] = "";
    MD5HashFinalize(&state, digest);  // releases the parse buffers either way
    return *status == 0 ? digest : "";
}

TEST(Md5CDStorage, RecordsCutAnywhereAreHashedOnce) {
    // The three segments are spread over two groups with other records between them. Just their
    // data may reach the digest, so it must equal that of a + b + c.
    std::string a(1000, 'a'), b(30000, 'b'), c(2, 'c');
    const std::string text = std::string("\x85\xFF\x08\x00xy\x00\x00", 8);  // a WSIG record
    // For this kind of record the high byte of the signature word is the length, 4 here; the one
    // above has 0xFF there and a separate length word.
    const std::string bsig = std::string("\x20\x04zz", 4);                  // a BSIG record
    std::string stream = Stream({{Segment(a), text, Segment(b)}, {bsig, Segment(c)}});
    char expected[MD5_DIGEST_TEXT_SIZE];
    std::string all = a + b + c;
    ASSERT_EQ(MD5HashFromBuffer(all.data(), DWORD(all.size()), expected), 0);
    // Portions of 1 split signature and length words in the middle, 1001 cuts within segments, and
    // 100000 passes the stream in one call.
    for (size_t portion : {1u, 2u, 3u, 5u, 7u, 64u, 1001u, 100000u}) {
        STATUS status;
        EXPECT_EQ(FeedInPortions(stream, portion, &status), expected) << "portions of " << portion;
        EXPECT_EQ(status, 0);
    }
}

TEST(Md5CDStorage, BadStreamsStopWithAStatus) {
    // The first two streams end after the count word, so the refusal must come from the count
    // itself; E9 03 is 1001, low byte first. In the third, a record claims a length of 1 although
    // its signature and length take 6 bytes.
    struct Case {
        std::string stream;
        const char* what;
    } cases[] = {
        {std::string("\x00\x00", 2), "no groups"},
        {std::string("\xE9\x03", 2), "1001 groups"},
        {Stream({{std::string("\x7C\x00\x01\x00\x00\x00", 6)}}), "record shorter than its header"},
    };
    for (const Case& c : cases) {
        STATUS status;
        FeedInPortions(c.stream, 1, &status);
        EXPECT_EQ(status, 257) << c.what;
    }
}

}  // namespace
}  // namespace tolvo::test
