// The one image header reader: sizes of GIF, JPEG, PNG and BMP headers, and
// the refusals of headers that are short, lie about their sizes or declare a
// side of 0 or above 65,535.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "session/image_headers.h"

namespace tolvo::test {
namespace {

// Builds small image headers in memory and runs them through ReadImageHeaderSize, comparing
// status, width and height. The Le and Be helpers set the byte order, little-endian for GIF and
// BMP and big-endian for JPEG and PNG. Each builder can also take bad values, so a refusal can be
// provoked by one wrong field or by cutting the bytes short.
std::string Le16(uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; }
std::string Le32(uint32_t v) { return Le16(uint16_t(v)) + Le16(uint16_t(v >> 16)); }
std::string Be16(uint16_t v) { return std::string{char(v >> 8), char(v & 0xFF)}; }
std::string Be32(uint32_t v) { return Be16(uint16_t(v >> 16)) + Be16(uint16_t(v)); }

// The size ends at byte 10, after six bytes of signature, so the case cut to 9 bytes loses half of
// the height.
std::string Gif(uint16_t w, uint16_t h) { return "GIF89a" + Le16(w) + Le16(h) + std::string(4, '\0'); }
// An APP0 segment stands before the frame, so the reader has to step over it. Its length of 16
// counts the two length bytes, hence 14 filler bytes. In the frame, height comes before width.
std::string Jpeg(uint8_t frame, uint16_t w, uint16_t h) {
    return std::string("\xFF\xD8\xFF\xE0", 4) + Be16(16) + std::string(14, 'j') + "\xFF" + char(frame) +
           Be16(17) + "\x08" + Be16(h) + Be16(w) + std::string(20, '\0');
}
// The height ends at byte 24 (8 + 4 + 4 + 4 + 4), so 23 bytes are one too few.
std::string Png(uint32_t w, uint32_t h, uint32_t ihdr = 13) {
    return std::string("\x89PNG\r\n\x1a\n", 8) + Be32(ihdr) + "IHDR" + Be32(w) + Be32(h) +
           std::string(9, '\0');
}
// The headers take 54 bytes, 14 for the file and 40 for the info part. A fileSize of 0 stands for
// the true length, which is patched in at offset 2.
std::string Bmp(int32_t w, int32_t h, uint32_t fileSize = 0, uint32_t pixels = 54, uint32_t info = 40) {
    std::string b = "BM" + Le32(fileSize) + Le32(0) + Le32(pixels) + Le32(info) + Le32(uint32_t(w)) +
                    Le32(uint32_t(h)) + std::string(28, '\0');
    if (!fileSize) b.replace(2, 4, Le32(uint32_t(b.size())));
    return b;
}

TEST(ImageHeaders, SizesAndRefusals) {
    struct {
        const char* what;
        WORD kind;
        // In "segment past end" a valid frame follows the bad segment, so searching ahead for any
        // frame marker would wrongly succeed.
        std::string bytes;
        // 257 marks bytes that cannot be read as the given kind, 1028 a side that is out of range.
        // A negative BMP height is allowed, and -16 is reported as 16.
        STATUS status;
        WORD width, height;
    } const cases[] = {
        {"gif", IMAGE_KIND_GIF, Gif(400, 300), 0, 400, 300},
        {"gif short", IMAGE_KIND_GIF, Gif(400, 300).substr(0, 9), 257, 0, 0},
        {"gif zero", IMAGE_KIND_GIF, Gif(0, 300), 1028, 0, 0},
        {"jpeg sof0", IMAGE_KIND_JPEG, Jpeg(0xC0, 640, 480), 0, 640, 480},
        {"jpeg sof2", IMAGE_KIND_JPEG, Jpeg(0xC2, 64, 48), 0, 64, 48},
        {"jpeg sof5", IMAGE_KIND_JPEG, Jpeg(0xC5, 64, 48), 257, 0, 0},
        {"jpeg segment past end", IMAGE_KIND_JPEG,
         std::string("\xFF\xD8\xFF\xE0\xFF\xF0", 6) + std::string(30, 'x') + Jpeg(0xC0, 1, 1), 257, 0, 0},
        {"jpeg height 0", IMAGE_KIND_JPEG, Jpeg(0xC0, 64, 0), 1028, 0, 0},
        {"png", IMAGE_KIND_PNG, Png(300, 200), 0, 300, 200},
        {"png ihdr 12", IMAGE_KIND_PNG, Png(300, 200, 12), 257, 0, 0},
        {"png too wide", IMAGE_KIND_PNG, Png(65536, 2), 1028, 0, 0},
        {"png widest", IMAGE_KIND_PNG, Png(65535, 2), 0, 65535, 2},
        {"png short", IMAGE_KIND_PNG, Png(3, 2).substr(0, 23), 257, 0, 0},
        {"bmp", IMAGE_KIND_BMP, Bmp(32, 16), 0, 32, 16},
        {"bmp top-down", IMAGE_KIND_BMP, Bmp(32, -16), 0, 32, 16},
        {"bmp file size past data", IMAGE_KIND_BMP, Bmp(32, 16, 4000), 257, 0, 0},
        {"bmp pixels past file", IMAGE_KIND_BMP, Bmp(32, 16, 0, 5000), 257, 0, 0},
        {"bmp info header too big", IMAGE_KIND_BMP, Bmp(32, 16, 0, 54, 400), 257, 0, 0},
        {"bmp negative width", IMAGE_KIND_BMP, Bmp(-32, 16), 1028, 0, 0},
        {"bmp huge", IMAGE_KIND_BMP, Bmp(70000, 16), 1028, 0, 0},
        {"unknown kind", 9, Gif(1, 1), 257, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WORD w = 0, h = 0;
        // An exact copy, so that a read past the bytes is the sanitizer's to see.
        std::unique_ptr<BYTE[]> exact(new BYTE[c.bytes.size()]);
        std::memcpy(exact.get(), c.bytes.data(), c.bytes.size());
        EXPECT_EQ(ReadImageHeaderSize(c.kind, exact.get(), DWORD(c.bytes.size()), &w, &h), c.status);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
    }
    WORD w = 0, h = 0;
    EXPECT_EQ(ReadImageHeaderSize(IMAGE_KIND_GIF, nullptr, 10, &w, &h), 257);
    EXPECT_EQ(FindJPEGFrameMarker(nullptr, 100), 0u);
}

}  // namespace
}  // namespace tolvo::test
