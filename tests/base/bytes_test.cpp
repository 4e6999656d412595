/* The byte codec: little-endian fields, reads that fail when the range is
 * short (never reading past it), writes that never pass their buffer. */
#include <gtest/gtest.h>

#include <vector>

#include "base/bytes.h"

namespace {

TEST(ByteView, ReadsLittleEndianFieldsInsideTheRange) {
    const BYTE record[] = {0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0xFF};
    ByteView view(record, sizeof record);
    WORD w = 0;
    DWORD d = 0;
    BYTE b = 0;
    EXPECT_EQ(view.U16(0, &w), kOK);
    EXPECT_EQ(w, 0x1234);
    EXPECT_EQ(view.U32(2, &d), kOK);
    EXPECT_EQ(d, 0x12345678u);
    EXPECT_EQ(view.U8(6, &b), kOK);
    EXPECT_EQ(b, 0xFF);
}

TEST(ByteView, AReadThatDoesNotFitFailsAndLeavesTheOutputAlone) {
    const BYTE record[] = {1, 2, 3, 4, 5};
    ByteView view(record, sizeof record);
    struct Case {
        size_t offset, width;
    } cases[] = {{4, 2}, {2, 4}, {5, 1}, {6, 1}, {SIZE_MAX, 2}, {SIZE_MAX - 1, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << " width " << c.width);
        DWORD d = 0xAAAAAAAA;
        WORD w = 0xAAAA;
        BYTE b = 0xAA;
        STATUS st = c.width == 4   ? view.U32(c.offset, &d)
                    : c.width == 2 ? view.U16(c.offset, &w)
                                   : view.U8(c.offset, &b);
        EXPECT_EQ(st, kRecordDamaged);
        EXPECT_EQ(d, 0xAAAAAAAAu);
        EXPECT_EQ(w, 0xAAAA);
        EXPECT_EQ(b, 0xAA);
    }
    EXPECT_EQ(view.U16Or(4, 7), 7);
    EXPECT_EQ(view.U32Or(1, 9), 0x05040302u);
    EXPECT_EQ(ByteView(nullptr, 100).size(), 0u);
    EXPECT_EQ(view.From(9).size(), 0u);
}

TEST(ByteReader, ReadsInOrderAndStaysFailedAfterAShortRead) {
    const BYTE record[] = {0x85, 0xFF, 0x0A, 0x00, 0x00, 0x00, 'a'};
    ByteReader reader(record, sizeof record);
    EXPECT_EQ(reader.U16(), 0xFF85);
    EXPECT_EQ(reader.U32(), 10u);
    EXPECT_TRUE(reader.ok());
    EXPECT_EQ(reader.remaining(), 1u);
    EXPECT_EQ(reader.U16(), 0);  // one byte left: fails, reads nothing
    EXPECT_FALSE(reader.ok());
    EXPECT_EQ(reader.U8(), 0);  // sticky, even though a byte is there
    EXPECT_EQ(reader.status(), kRecordDamaged);

    ByteReader far(record, sizeof record, 8);
    EXPECT_FALSE(far.ok());
    ByteReader spans(record, sizeof record, 6);
    EXPECT_EQ(spans.Span(1), record + 6);
    EXPECT_EQ(spans.Span(1), nullptr);
}

TEST(ByteWriter, WritesFieldsAndRefusesWhatDoesNotFit) {
    std::vector<BYTE> buffer(7, 0xEE);
    ByteWriter writer(buffer.data(), buffer.size());
    writer.U16(0xFF85);
    writer.U32(0x01020304);
    EXPECT_TRUE(writer.ok());
    writer.U16(0x4142);  // one byte of room: nothing written
    EXPECT_FALSE(writer.ok());
    EXPECT_EQ(writer.status(), kBadArgument);
    EXPECT_EQ(buffer, (std::vector<BYTE>{0x85, 0xFF, 0x04, 0x03, 0x02, 0x01, 0xEE}));

    EXPECT_TRUE(PutU16(buffer.data(), buffer.size(), 5, 0x0102));
    EXPECT_FALSE(PutU16(buffer.data(), buffer.size(), 6, 0x0304));
    EXPECT_FALSE(PutU32(buffer.data(), buffer.size(), SIZE_MAX - 1, 1));
    EXPECT_FALSE(PutU8(buffer.data(), buffer.size(), 7, 1));
    EXPECT_EQ(buffer[5], 0x02);
    EXPECT_EQ(buffer[6], 0x01);
}

}  // namespace
