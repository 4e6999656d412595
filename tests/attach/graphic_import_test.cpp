// Images brought into rich text as CD records: sizes from the image headers,
// segments cut from the bytes present, the wrapping records, refused paths
// and the first failing record.
#include <cstring>

#include "records_fixture.h"

namespace tolvo::test {
namespace {

// Imports GIF, JPEG and PNG bytes as CD records and checks what arrives in the fixture's record
// list. The helpers empty that list, call the file or the buffer entry point and hand back its
// status, so a test looks at one import at a time. Records are then found by signature and read by
// byte offset, which ties these tests to the in-memory layout. One case starts from an attachment
// instead, and the last one writes a CD file and reads it back in canonical form.
constexpr uint16_t kExtension = 82, kVertical = 223, kFloat = 224;

class GraphicImportTest : public RecordsTest {
protected:
    // Runs one import from a path. The list is emptied first, so First() and records.back() can't
    // find a record of an earlier call; pointers got from First() before the call are dead
    // afterwards. A width or height of 0 leaves that side to the image.
    STATUS FromFile(const std::string& path, WORD type, WORD w = 0, WORD h = 0, const char* alt = nullptr,
                    const char* align = nullptr, const char* hs = nullptr, const char* vs = nullptr) {
        records.clear();
        return GenerateCDRecordsFromGraphicFile(path.c_str(), type, state.get(), w, h, alt, align, hs, vs,
                                                nullptr, nullptr);
    }
    // Passes just the generation part of the state, which is why the fixture sets the session
    // there as well as in the state itself.
    STATUS FromBuffer(const std::string& bytes, WORD type, const char* align = nullptr,
                      const char* hs = nullptr, const char* vs = nullptr) {
        records.clear();
        return GenerateCDRecordsFromGraphicBuffer(reinterpret_cast<const BYTE*>(bytes.data()),
                                                  DWORD(bytes.size()), type, &state->generation, 0, 0,
                                                  nullptr, align, hs, vs, nullptr, 0);
    }
};

// A segment holds up to 10240 image bytes behind a 12-byte header, and odd data is padded to an
// even length. With 20481 bytes, two full segments leave 1 byte: its data size is 1, its segment
// size 2 and its record length 12 + 2 = 14.
TEST_F(GraphicImportTest, SegmentsFollowTheBytesPresent) {
    struct {
        size_t size;
        uint32_t segments;
        uint16_t lastData, lastSeg;
        uint32_t lastLength;
    } const cases[] = {
        {20480, 2, 10240, 10240, 10252},
        {20481, 3, 1, 2, 14},
        {10, 1, 10, 10, 22},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        ASSERT_EQ(FromFile(ImportFolderFile("a.gif", Gif(40, 30, c.size)), 1), 0);
        const Rec* header = First(SIG_CD_IMAGEHEADER);
        ASSERT_NE(header, nullptr);
        EXPECT_EQ(header->U16(10), 40);
        EXPECT_EQ(header->U16(12), 30);
        // Offset 16 holds the image size and offset 20 the segment count; for a PNG these move to
        // an extension record.
        EXPECT_EQ(header->U32(16), c.size);
        EXPECT_EQ(header->U32(20), c.segments);
        ASSERT_EQ(records.size(), 2 + c.segments);  // no wrapping without its texts
        const Rec& last = records.back();
        EXPECT_EQ(last.U16(8), c.lastData);
        EXPECT_EQ(last.U16(10), c.lastSeg);
        EXPECT_EQ(last.U32(4), c.lastLength);
        EXPECT_EQ(last.bytes.size(), c.lastLength);
    }
    // The segments carry the file in order.
    std::string file = Gif(40, 30, 20481);
    // An odd size is used on purpose, so that the last segment has a pad byte. Each segment gives
    // just the data size stored at offset 8, from offset 12 on; taking the segment size instead
    // would append the pad byte and break the comparison.
    ASSERT_EQ(FromFile(ImportFolderFile("b.gif", file), 1), 0);
    std::string carried;
    for (const Rec& r : records)
        if (r.signature == SIG_CD_IMAGESEGMENT) carried += r.bytes.substr(12, r.U16(8));
    EXPECT_EQ(carried, file);
}

// Compares how the file and the buffer entry points judge the same bytes. Both give 1028 for a
// side that is 0 or doesn't fit 16 bits: 70000 cut to 16 bits would pass as 4464.
TEST_F(GraphicImportTest, SizesAndRefusals) {
    struct {
        const char* name;
        std::string bytes;
        WORD type;
        // Two expected codes are needed because the entry points differ: the PNG with the wrong
        // IHDR length and the type 7 image give 257 from a file but 0 from a buffer.
        STATUS file, buffer;
        uint16_t width, height;
    } const cases[] = {
        {"p.jpg", Jpeg(0xC2, 640, 480), 2, 0, 0, 640, 480},  // progressive frame measured
        {"q.jpg", Jpeg(0xC5, 640, 480), 2, 257, 257, 0, 0},  // only a SOF5: no size
        {"r.png", Png(300, 200), 3, 0, 0, 300, 200},
        {"s.png", Png(300, 200, 12), 3, 257, 0, 0, 0},   // IHDR must be 13 bytes long
        {"t.png", Png(70000, 20), 3, 1028, 1028, 0, 0},  // a side beyond 65,535
        {"u.gif", Gif(0, 20), 1, 1028, 1028, 0, 0},      // a side of 0
        {"v.bin", Gif(10, 20), 7, 257, 0, 0, 0},         // not an image type
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FromFile(ImportFolderFile(c.name, c.bytes), c.type), c.file);
        if (c.file == 0) {
            EXPECT_EQ(First(SIG_CD_IMAGEHEADER)->U16(10), c.width);
            EXPECT_EQ(First(SIG_CD_IMAGEHEADER)->U16(12), c.height);
        } else {
            EXPECT_TRUE(records.empty());  // refused before the first record
        }
        // Must stay after the checks on the file import, because it empties the list and fills it
        // anew.
        EXPECT_EQ(FromBuffer(c.bytes, c.type), c.buffer);
    }
    // Width and height given replace the image's in the header.
    ASSERT_EQ(FromFile(ImportFolderFile("w.gif", Gif(400, 300)), 1, 200), 0);
    EXPECT_EQ(First(SIG_CD_IMAGEHEADER)->U16(10), 200);
    EXPECT_EQ(First(SIG_CD_IMAGEHEADER)->U16(12), 300);
    EXPECT_EQ(First(SIG_CD_GRAPHIC)->U16(8), 0);  // no display size
    // Too short for the buffer variant.
    EXPECT_EQ(FromBuffer(std::string(9, 'G'), 1), 263);
    EXPECT_TRUE(records.empty());
}

// The PNG is 24 bytes of signature, IHDR header and sides plus a tail of 10300, so 10324 bytes:
// one full segment of 10240 and one of 84. The extension must come between the image header and
// the first segment.
TEST_F(GraphicImportTest, PNGCarriesItsSizeInTheExtension) {
    const std::string png = Png(12, 34, 13, 10300);
    ASSERT_EQ(FromFile(ImportFolderFile("x.png", png), 3), 0);
    EXPECT_EQ(Signatures(), (std::vector<uint16_t>{SIG_CD_GRAPHIC, SIG_CD_IMAGEHEADER, kExtension,
                                                   SIG_CD_IMAGESEGMENT, SIG_CD_IMAGESEGMENT}));
    const Rec* header = First(SIG_CD_IMAGEHEADER);
    EXPECT_EQ(header->U32(16), 0u);  // the extension carries size and count
    const Rec* ext = First(kExtension);
    EXPECT_EQ(ext->bytes.size(), 20u);
    EXPECT_EQ(ext->U16(2), 4);
    EXPECT_EQ(ext->U32(4), png.size());
    EXPECT_EQ(ext->U32(8), 2u);
}

// Alt text is given in each row, so BEGIN and END are expected in each, even for "center", which
// yields no alignment record. Alignment names match in either case; left and right become a float
// record, while the vertical names become a vertical alignment record.
TEST_F(GraphicImportTest, WrappingRecords) {
    const std::string gif = ImportFolderFile("g.gif", Gif(8, 8));
    struct {
        const char* align;
        const char* hspace;
        const char* vspace;
        uint16_t alignSignature;  // 0: none
        uint16_t alignValue;
        // The spacing text starts at offset 26 and the record is padded to an even length.
        // "hspace='5' " has 11 characters, so 26 + 11 = 37 becomes 38; with vspace the text has
        // 21, and 47 becomes 48.
        uint32_t idLength;  // 0: no IDNAME
        bool spans;
    } const cases[] = {
        {"Left", nullptr, nullptr, kFloat, 1, 0, true},
        {"RIGHT", nullptr, nullptr, kFloat, 2, 0, true},
        {"absmiddle", nullptr, nullptr, kVertical, 1, 0, false},
        {"texttop", nullptr, nullptr, kVertical, 2, 0, false},
        {"absbottom", nullptr, nullptr, kVertical, 5, 0, false},
        {"center", nullptr, nullptr, 0, 0, 0, false},
        {nullptr, "5", nullptr, 0, 0, 38, false},
        {nullptr, "5", "7", 0, 0, 48, false},
    };
    for (const auto& c : cases) {
        // Rows without an alignment have an hspace, so one of the two names the row.
        SCOPED_TRACE(c.align ? c.align : c.hspace);
        ASSERT_EQ(FromFile(gif, 1, 0, 0, "alt", c.align, c.hspace, c.vspace), 0);
        EXPECT_EQ(records.front().signature, SIG_CD_BEGIN);
        EXPECT_EQ(records.back().signature, SIG_CD_END);
        // Bit 0x02 of byte 27 goes with the float record: it is expected for left and right and
        // must be clear in the other rows.
        EXPECT_EQ((First(SIG_CD_GRAPHIC)->bytes[27] & 0x02) != 0, c.spans);
        const Rec* alt = First(SIG_CD_ALTTEXT);
        ASSERT_NE(alt, nullptr);
        EXPECT_EQ(alt->bytes.substr(12), "alt");
        EXPECT_EQ(alt->U16(4), 3);
        const Rec* align = c.alignSignature ? First(c.alignSignature) : nullptr;
        if (c.alignSignature) {
            ASSERT_NE(align, nullptr);
            EXPECT_EQ(align->U16(2), c.alignValue);
        } else {
            EXPECT_EQ(First(kFloat), nullptr);
            EXPECT_EQ(First(kVertical), nullptr);
        }
        const Rec* id = First(SIG_CD_IDNAME);
        if (c.idLength) {
            ASSERT_NE(id, nullptr);
            EXPECT_EQ(id->bytes.size(), c.idLength);
            EXPECT_EQ(id->U16(2), c.idLength);
            // The text is compared without the pad byte, which would otherwise be part of the rest
            // of the record. The single hspace keeps its trailing space.
            EXPECT_EQ(id->bytes.substr(26, c.idLength == 38 ? 11 : 21),
                      c.idLength == 38 ? "hspace='5' " : "hspace='5' vspace='7'");
        } else {
            EXPECT_EQ(id, nullptr);
        }
    }
}

// Here the requested 200 goes into the graphic record as the display size, while the image header
// keeps the real 400 x 300. That is the reverse of the import from a file, where the given width
// replaces the header's. The name is looked up without regard to case.
TEST_F(GraphicImportTest, AttachmentGraphicTakesTheDisplaySize) {
    Attach("Logo.gif", Gif(400, 300, 50));
    // This call bypasses FromFile and FromBuffer, so the list has to be emptied by hand.
    records.clear();
    ASSERT_EQ(GenerateCDRecordsFromGraphicAttachment(db, note, "logo.GIF", 1, state.get(), 200, 0, nullptr,
                                                     nullptr, nullptr, nullptr, nullptr),
              0);
    const Rec* graphic = First(SIG_CD_GRAPHIC);
    ASSERT_NE(graphic, nullptr);
    EXPECT_EQ(graphic->U16(8), 200);  // DestSize
    EXPECT_EQ(graphic->U16(10), 0);
    EXPECT_EQ(graphic->U16(24), 1);        // fResize
    EXPECT_EQ(graphic->bytes[27] & 1, 1);  // pixels
    EXPECT_EQ(First(SIG_CD_IMAGEHEADER)->U16(10), 400);
    EXPECT_EQ(First(SIG_CD_IMAGEHEADER)->U16(12), 300);
    EXPECT_EQ(First(SIG_CD_IMAGEHEADER)->U32(16), 50u);
    // An attachment that isn't there gives 1028, the same code as a refused path.
    EXPECT_EQ(GenerateCDRecordsFromGraphicAttachment(db, note, "none.gif", 1, state.get(), 0, 0, nullptr,
                                                     nullptr, nullptr, nullptr, nullptr),
              1028);
}

TEST_F(GraphicImportTest, PathsOutsideTheFoldersAreRefusedBeforeOpening) {
    // The file really exists, so the 1028 for its path can't come from a failed open; a missing
    // file inside the import folder gives 259 instead.
    ASSERT_TRUE(dir.writeFile("secret.gif", Gif(5, 5)));
    const std::string cases[] = {
        dir.file("secret.gif"),            // the data directory itself
        dir.file("import/../secret.gif"),  // a ".." segment
        "import/a.gif",                    // not absolute
        "/etc/passwd",
    };
    for (const std::string& path : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(FromFile(path, 1), 1028);
        EXPECT_TRUE(records.empty());
    }
    // A link inside the import folder that leads out of it.
    ImportFolderFile("x.txt", "");
    ASSERT_EQ(symlink(dir.file("secret.gif").c_str(), dir.file("import/link.gif").c_str()), 0);
    // The link's own path lies inside the folder, so comparing the path text alone would accept
    // it; the refusal has to look at where the link leads.
    EXPECT_EQ(FromFile(dir.file("import/link.gif"), 1), 1028);
    // Missing and empty files.
    EXPECT_EQ(FromFile(dir.file("import/missing.gif"), 1), 259);
    // An empty file counts as success but produces no record, so a status of 0 alone doesn't
    // promise an image.
    EXPECT_EQ(FromFile(ImportFolderFile("empty.gif", ""), 1), 0);
    EXPECT_TRUE(records.empty());
}

TEST_F(GraphicImportTest, TheFirstFailingRecordEndsTheImport) {
    // At 30000 bytes the image needs three segments, so plenty of records would still follow if
    // the import ignored the refusal.
    const std::string gif = ImportFolderFile("f.gif", Gif(8, 8, 30000));
    failAt = 3;  // the first segment
    // The sink's own 1234 must come back unchanged. The two records accepted before it stay in the
    // list, with no END added to close the BEGIN.
    EXPECT_EQ(FromFile(gif, 1, 0, 0, "alt"), 1234);
    EXPECT_EQ(Signatures(), (std::vector<uint16_t>{SIG_CD_BEGIN, SIG_CD_GRAPHIC}));
    failAt = 0;
}

// Builds a template in canonical form, where sizes come from ODSLength and not from sizeof. The
// output keeps the type word and the graphic record, and the image records follow.
TEST_F(GraphicImportTest, CDFileFromATemplate) {
    // Template: type word, CDGRAPHIC, then a bitmap header holding 64 x 48.
    std::string templ("\x01\x00", 2);
    CDGRAPHIC g{};
    g.Header.Signature = SIG_CD_GRAPHIC;
    g.Header.Length = ODSLength(_CDGRAPHIC);
    std::string graphic(ODSLength(_CDGRAPHIC), '\0');
    void* at = graphic.data();
    ODSWriteMemory(&at, _CDGRAPHIC, &g, 1);
    CDBITMAPHEADER b{};
    b.Header.Signature = SIG_CD_BITMAPHEADER;
    b.Header.Length = ODSLength(_CDBITMAPHEADER);
    b.Width = 64;
    b.Height = 48;
    std::string bitmap(ODSLength(_CDBITMAPHEADER), '\0');
    // ODSWriteMemory moves the pointer past what it wrote, so it has to be set to the new buffer
    // before the second record.
    at = bitmap.data();
    ODSWriteMemory(&at, _CDBITMAPHEADER, &b, 1);
    const std::string image = Gif(64, 48, 10241);
    ASSERT_EQ(GenerateCDFileFromGraphicFile(ImportFolderFile("i.gif", image).c_str(),
                                            ImportFolderFile("t.cd", templ + graphic + bitmap).c_str(),
                                            dir.file("tmp/out.cd").c_str(), 1),
              0);
    const std::string out = dir.readFile("tmp/out.cd");
    const size_t head = 2 + graphic.size();
    // After the copied head come an image header of 28 bytes, a full segment of 10 + 10240 and a
    // last one of 10 + 2. The last holds the single byte left of 10241 plus its pad. Segment
    // headers take 10 bytes here, against 12 in memory. There is no room for the template's bitmap
    // header, so it isn't carried over.
    ASSERT_EQ(out.size(), head + 28 + 10 + 10240 + 10 + 2);
    EXPECT_EQ(out[2 + 24], 2);  // the graphic's Version
    CDIMAGEHEADER h{};
    void* from = const_cast<char*>(out.data() + head);
    ODSReadMemory(&from, _CDIMAGEHEADER, &h, 1);
    EXPECT_EQ(h.Width, 64);
    EXPECT_EQ(h.Height, 48);
    EXPECT_EQ(h.ImageDataSize, image.size());
    EXPECT_EQ(h.SegCount, 2u);
    // A missing image in an allowed folder gives 0xFFFF, whereas a refused path gives 1028. The
    // calls from here on reuse the i.gif and t.cd written above.
    EXPECT_EQ(
        GenerateCDFileFromGraphicFile(dir.file("import/none.gif").c_str(), dir.file("import/t.cd").c_str(),
                                      dir.file("tmp/out2.cd").c_str(), 1),
        0xFFFF);
    EXPECT_EQ(GenerateCDFileFromGraphicFile(dir.file("import/i.gif").c_str(), "/etc/passwd",
                                            dir.file("tmp/out3.cd").c_str(), 1),
              1028);
    EXPECT_EQ(GenerateCDFileFromGraphicFile(dir.file("import/i.gif").c_str(), dir.file("import/t.cd").c_str(),
                                            dir.file("out4.cd").c_str(), 1),
              1028);  // outside the output folders
}

}  // namespace
}  // namespace tolvo::test
