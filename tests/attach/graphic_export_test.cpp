// Images taken out of rich text: the image run found before the first text,
// written to files and buffers byte for byte, image resources made and read
// back, and old bitmaps converted to GIF through the platform's converter.
#include <sys/stat.h>
#include <unistd.h>

#include <deque>

#include <vadav/design.h>
#include <vadav/item.h>

#include "item/rtitem.h"
#include "records_fixture.h"
#include "session/design.h"

namespace tolvo::test {
namespace {

// A chain of host-form records.
class Chain {
public:
    // Appends one record and links it both ways. For signatures below 0x100, apart from the three
    // excepted, it writes the signature over bytes 0-1 and, from 8 bytes up, the length over bytes
    // 4-7: Graphic() passes 32 zeros and gets 32 at offset 4. Other records keep their bytes as
    // passed, so their caller must fill in the header.
    Chain& Add(uint16_t signature, std::string bytes) {
        if (bytes.size() >= 2 && signature < 0x100 && signature != 82 && signature != SIG_CD_PARAGRAPH &&
            signature != SIG_CD_PABREFERENCE) {
            std::memcpy(bytes.data(), &signature, 2);
            uint32_t length = uint32_t(bytes.size());
            if (bytes.size() >= 8) std::memcpy(bytes.data() + 4, &length, 4);
        }
        // The bytes must reach their final place before the node takes a pointer to them; the
        // parameter itself ends with the call.
        data_.push_back(std::move(bytes));
        nodes_.emplace_back();
        record_storage& n = nodes_.back();
        n.record_type = signature;
        n.record_length = uint32_t(data_.back().size());
        n.data = data_.back().data();
        if (nodes_.size() > 1) {
            nodes_[nodes_.size() - 2].next = &n;
            n.prev = &nodes_[nodes_.size() - 2];
        }
        return *this;
    }
    Chain& Graphic() { return Add(SIG_CD_GRAPHIC, std::string(32, '\0')); }
    // Fills type at offset 8, width at 10, height at 12 and image size at 16. The segment count at
    // offset 20 stays 0, so the readers tested with these chains cannot depend on it.
    Chain& Header(uint16_t type, uint32_t size, uint16_t width = 0, uint16_t height = 0) {
        std::string h(32, '\0');
        std::memcpy(h.data() + 8, &type, 2);
        std::memcpy(h.data() + 10, &width, 2);
        std::memcpy(h.data() + 12, &height, 2);
        std::memcpy(h.data() + 16, &size, 4);
        return Add(SIG_CD_IMAGEHEADER, h);
    }
    // The data starts at byte 12 and its unpadded size is stored at 8. An odd record gets one zero
    // more: 7 data bytes make 19, padded to 20, while the stored size stays 7, which keeps the
    // padding out of the image.
    Chain& Segment(const std::string& data) {
        std::string s(12, '\0');
        uint16_t size = uint16_t(data.size());
        std::memcpy(s.data() + 8, &size, 2);
        s += data;
        if (s.size() & 1) s.push_back('\0');
        return Add(SIG_CD_IMAGESEGMENT, s);
    }
    // Cuts the image into segments of 10240 bytes with a shorter last one: 25000 bytes give 10240,
    // 10240 and 4520. An empty image gives a header alone.
    Chain& Image(const std::string& image, uint16_t width = 0, uint16_t height = 0) {
        Header(1, uint32_t(image.size()), width, height);
        for (size_t at = 0; at < image.size(); at += 10240) Segment(image.substr(at, 10240));
        return *this;
    }
    record_storage* first() { return &nodes_.front(); }

private:
    // Deques, because adding at the end leaves existing elements where they are; a vector could
    // move them and break the data, next and prev pointers. Copying a Chain would copy those
    // pointers too, still aimed at the source.
    std::deque<std::string> data_;
    std::deque<record_storage> nodes_;
};

// The bytes repeat every 251 positions. As 10240 is no multiple of 251, a lost, repeated or
// swapped full segment shifts the pattern and the comparison fails. Zeros occur too, so a copy
// that stops at a terminator shows up.
std::string Pattern(size_t n, int seed = 1) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char((i * 31 + seed) % 251);
    return s;
}

class GraphicExportTest : public RecordsTest {
protected:
    std::string Out(const std::string& name) { return dir.file("tmp/" + name); }
};

TEST_F(GraphicExportTest, RunsAreFoundBeforeTheFirstText) {
    const std::string image = Pattern(25000);
    Chain plain;
    plain.Graphic().Image(image);
    ASSERT_EQ(GenerateGraphicFileFromCDRecords(nullptr, Out("a.gif").c_str(), plain.first()), 0);
    EXPECT_EQ(dir.readFile("tmp/a.gif"), image);

    Chain afterText;
    // One record ahead of the graphic is enough to end the search, even though a complete image
    // follows; the writer then returns 1028 and creates no file.
    afterText.Add(0xFF85, std::string(8, '\0')).Graphic().Image(image);
    EXPECT_EQ(FindImageRun(afterText.first()), nullptr);
    EXPECT_EQ(GenerateGraphicFileFromCDRecords(nullptr, Out("b.gif").c_str(), afterText.first()), 1028);
    EXPECT_NE(access(Out("b.gif").c_str(), F_OK), 0);

    // A PNG run, header, extension and segments, byte for byte.
    Chain png;
    std::string ext(20, '\0');
    // Add leaves signature 82 untouched, so the signature and the length of 20 are set here, one
    // byte each.
    ext[0] = 82;
    ext[1] = 20;
    // The header gives a size of 0, so the 10247 bytes expected below come from the segments,
    // 10240 and 7.
    png.Graphic().Header(4, 0).Add(82, ext).Segment(image.substr(0, 10240)).Segment(image.substr(10240, 7));
    ASSERT_EQ(GenerateGraphicFileFromCDRecords(nullptr, Out("c.png").c_str(), png.first()), 0);
    EXPECT_EQ(dir.readFile("tmp/c.png"), image.substr(0, 10247));
    // One byte more than the image: the copy puts a zero behind the last image byte, so a caller
    // must provide the expected size plus one. The x filling shows that this zero was written.
    std::string buffer(10248, 'x');
    EXPECT_EQ(GenerateGraphicBinaryFromCDRecords(png.first(), reinterpret_cast<BYTE*>(buffer.data()), 10247),
              10247u);
    EXPECT_EQ(buffer, image.substr(0, 10247) + '\0');

    // Refused paths: nothing is created.
    for (const std::string& path : {dir.file("x.gif"), Out("../y.gif"), std::string("/etc/z.gif")}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(GenerateGraphicFileFromCDRecords(nullptr, path.c_str(), plain.first()), 1028);
    }
    EXPECT_NE(access(dir.file("x.gif").c_str(), F_OK), 0);
    // This writer reports a refused path as 0xFFFF, not as the 1028 of the record writers.
    EXPECT_EQ(GenerateGraphicFileFromData(dir.file("x.gif").c_str(), "abc", 3), 0xFFFF);
    ASSERT_EQ(GenerateGraphicFileFromData(Out("d.bin").c_str(), "abc", 3), 0);
    EXPECT_EQ(dir.readFile("tmp/d.bin"), "abc");
}

TEST_F(GraphicExportTest, BinaryCopyMatchesTheExpectedSizeOrClears) {
    const std::string image = Pattern(20000);
    Chain chain;
    chain.Graphic().Image(image);
    // The image has 20000 bytes, so these are one too few and one too many; a size that differs
    // either way gives 0.
    for (DWORD expected : {DWORD(19999), DWORD(20001)}) {
        SCOPED_TRACE(expected);
        // Room for the larger expected size, 20001, and a closing zero.
        std::string buffer(20002, 'x');
        EXPECT_EQ(GenerateGraphicBinaryFromCDRecords(chain.first(), reinterpret_cast<BYTE*>(buffer.data()),
                                                     expected),
                  0u);
        // The first byte that is not zero must be an untouched x, so no image byte may remain in
        // front of the filling. If everything was cleared, both searches find nothing and agree.
        EXPECT_EQ(buffer.find_first_not_of('\0'), buffer.find('x'));  // what was copied is cleared
    }
    std::string buffer(20001, 'x');
    EXPECT_EQ(
        GenerateGraphicBinaryFromCDRecords(chain.first(), reinterpret_cast<BYTE*>(buffer.data()), 20000),
        20000u);
    EXPECT_EQ(buffer, image + '\0');
    EXPECT_EQ(GenerateGraphicBinaryFromCDRecords(chain.first(), nullptr, 20000), 0u);
}

TEST_F(GraphicExportTest, ImageResourcesAreMadeAndReadBack) {
    // 60,000 image bytes: six segments, two "$ImageData" items.
    const std::string image = Gif(120, 90, 60000);
    Chain chain;
    // Five full segments take 51200 bytes and the sixth the remaining 8800.
    chain.Graphic().Image(image, 120, 90);
    // The display size of the run's graphic is not the resource's.
    const uint16_t dest = 33;
    // Changes the graphic record after it was added, through the chain's own storage. The width
    // read back later must be the header's 120 and not this 33.
    std::memcpy(chain.first()->data + 8, &dest, 2);
    ASSERT_EQ(GenerateImageResourceFromCDRecords("Logo", chain.first(), db, TRUE), 0);

    NOTEID id = 0;
    ASSERT_EQ(NIFFindDesignNoteExt(db, "Logo", NOTE_CLASS_FORM, "+i", &id, 0), 0);
    NOTEHANDLE resource = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(db, id, 0, &resource), 0);
    std::vector<DWORD> lengths;
    BLOCKID item, value;
    WORD type = 0;
    DWORD length = 0;
    STATUS status = NSFItemInfo(resource, "$ImageData", 10, &item, &type, &value, &length);
    // Each step continues from the item found before, and the first status other than 0 ends the
    // walk.
    while (status == 0) {
        EXPECT_EQ(type, TYPE_COMPOSITE);
        lengths.push_back(length);
        status = NSFItemInfoNext(resource, item, "$ImageData", 10, &item, &type, &value, &length);
    }
    NSFNoteClose(resource);
    ASSERT_EQ(lengths.size(), 2u);
    // A full segment record has 10252 bytes: four make 41008 and fit, five make 51260 and do not,
    // so six segments need a second item. The 2 is for the type word in front of the value.
    for (DWORD l : lengths) EXPECT_LE(l, 2u + 49022u);

    // Read back through the item: the file holds the image; its size is the header's.
    ASSERT_EQ(GenerateGraphicFileFromImageResource(session.get(), nullptr, "files.nsf", "Logo",
                                                   Out("logo.gif").c_str()),
              0);
    EXPECT_EQ(dir.readFile("tmp/logo.gif"), image);
    EXPECT_EQ(GenerateGraphicFileFromImageResource(session.get(), nullptr, "files.nsf", "None",
                                                   Out("none.gif").c_str()),
              1028);
    WORD w = 0, h = 7;
    ReadImageResourceSize(session.get(), db, id, &w, &h);
    EXPECT_EQ(w, 120);
    EXPECT_EQ(h, 7);  // only the sides still 0
    // The design lookup finds the note that is measured.
    w = h = 0;
    NOTEID found = 0;
    // The lookup ignores the "?Open" behind the name and gives the same note as the direct design
    // search.
    EXPECT_EQ(ImageResourceExists(session.get(), db, "Logo?Open", &found), 1);
    EXPECT_EQ(found, id);
    ReadImageResourceSize(session.get(), db, found, &w, &h);
    EXPECT_EQ(w, 120);
    EXPECT_EQ(h, 90);

    // Replace off: nothing changes. A failed write keeps the old resource.
    Chain other;
    other.Graphic().Image(Gif(5, 5, 100));
    // Returns 0 although a resource of this name exists and stays, so success does not tell the
    // caller that the new image was stored.
    EXPECT_EQ(GenerateImageResourceFromCDRecords("Logo", other.first(), db, FALSE), 0);
    VadavFailStoreWriteAfter(1);
    EXPECT_NE(GenerateImageResourceFromCDRecords("Logo", other.first(), db, TRUE), 0);
    // Turns the forced failure off again; left on, it could break the later replacement, which
    // must succeed.
    VadavFailStoreWriteAfter(0);
    ASSERT_EQ(GenerateGraphicFileFromImageResource(session.get(), nullptr, "files.nsf", "Logo",
                                                   Out("kept.gif").c_str()),
              0);
    EXPECT_EQ(dir.readFile("tmp/kept.gif"), image);
    ASSERT_EQ(GenerateImageResourceFromCDRecords("Logo", other.first(), db, TRUE), 0);
    ASSERT_EQ(GenerateGraphicFileFromImageResource(session.get(), nullptr, "files.nsf", "Logo",
                                                   Out("new.gif").c_str()),
              0);
    EXPECT_EQ(dir.readFile("tmp/new.gif"), Gif(5, 5, 100));

    Chain wrong;
    wrong.Image(image);  // no CDGRAPHIC first
    EXPECT_EQ(GenerateImageResourceFromCDRecords("Other", wrong.first(), db, TRUE), 1028);
}

// A 4 x 2 bitmap of 8 bits per pixel with a four-colour table.
Chain Bitmap(OrvekRTItem*, bool colourTable = true) {
    // The records are linked by address. Returning the chain by value keeps them valid, since a
    // moved deque hands over its elements in place.
    Chain c;
    std::string header(sizeof(CDBITMAPHEADER), '\0');
    CDBITMAPHEADER b{};
    b.Width = 4;
    b.Height = 2;
    b.BitsPerPixel = 8;
    b.SamplesPerPixel = 1;
    b.BitsPerSample = 8;
    b.SegmentCount = 1;
    b.ColorCount = 4;
    std::memcpy(header.data(), &b, sizeof b);
    c.Add(SIG_CD_BITMAPHEADER, header);
    // Eight bytes of record header, then three bytes for each of the four colours: red, green,
    // blue and white. The explicit length is needed because the literal contains zeros.
    std::string colours(8, '\0');
    colours += std::string("\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF\xFF\xFF\xFF", 12);
    if (colourTable) c.Add(SIG_CD_COLORTABLE, colours);
    // The fixed part is 20 bytes, with the line count at 16 and the data size at 18. The pixels
    // follow as one colour index a byte: 0 1 2 3 in the first line, 3 2 1 0 in the second.
    std::string segment(20, '\0');
    uint16_t lines = 2, size = 8;
    std::memcpy(segment.data() + 16, &lines, 2);
    std::memcpy(segment.data() + 18, &size, 2);
    segment += std::string("\x00\x01\x02\x03\x03\x02\x01\x00", 8);
    c.Add(SIG_CD_BITMAPSEGMENT, segment);
    return c;
}

TEST_F(GraphicExportTest, BitmapsBecomeGIFs) {
    OrvekRTItem item(session.get());
    Chain bitmap = Bitmap(&item);
    ASSERT_EQ(GenerateGIFFileFromBitmapRecords(&item, Out("bmp.gif").c_str(), bitmap.first()), 0);
    const std::string gif = dir.readFile("tmp/bmp.gif");
    // A GIF starts with 13 bytes of signature and screen description. The 768 are a table of 256
    // colours at three bytes each, full size although the bitmap has four.
    ASSERT_GT(gif.size(), 13u + 768u);
    EXPECT_EQ(gif.substr(0, 6), "GIF89a");
    EXPECT_EQ(gif[6], 4);
    EXPECT_EQ(gif[8], 2);
    EXPECT_EQ(gif.back(), ';');
    EXPECT_EQ(gif.substr(13, 6), std::string("\xFF\x00\x00\x00\xFF\x00", 6));  // the colour table

    // Into records: header and segments of the GIF.
    state->generation.item = &item;
    ASSERT_EQ(GenerateGIFRecordsFromBitmapRecords(state.get(), bitmap.first()), 0);
    ASSERT_EQ(Signatures(), (std::vector<uint16_t>{SIG_CD_IMAGEHEADER, SIG_CD_IMAGESEGMENT}));
    EXPECT_EQ(records[0].U16(8), 1);
    EXPECT_EQ(records[0].U16(10), 4);
    EXPECT_EQ(records[0].U32(16), gif.size());
    // Cut to the size of the GIF, because a segment record may end in a padding byte.
    EXPECT_EQ(records[1].bytes.substr(12, gif.size()), gif);

    // After a storage link, or not a bitmap header: 1028.
    Chain linked;
    linked.Add(SIG_CD_STORAGELINK, std::string(12, '\0'));
    Chain rest = Bitmap(&item);
    // Joined by hand in both directions. The converter is given the bitmap header as its start, so
    // it can learn of the storage link only through prev.
    linked.first()->next = rest.first();
    rest.first()->prev = linked.first();
    EXPECT_EQ(GenerateGIFFileFromBitmapRecords(&item, Out("no.gif").c_str(), rest.first()), 1028);
    EXPECT_EQ(GenerateGIFFileFromBitmapRecords(&item, Out("no.gif").c_str(), nullptr), 1028);
    // Without a colour table the palette is black.
    Chain bare = Bitmap(&item, false);
    ASSERT_EQ(GenerateGIFFileFromBitmapRecords(&item, Out("bare.gif").c_str(), bare.first()), 0);
    EXPECT_EQ(dir.readFile("tmp/bare.gif").substr(13, 3), std::string(3, '\0'));
    // A bitmap goes the same way from the file writer.
    ASSERT_EQ(GenerateGraphicFileFromCDRecords(&item, Out("run.gif").c_str(), bitmap.first()), 0);
    EXPECT_EQ(dir.readFile("tmp/run.gif"), gif);
}

TEST_F(GraphicExportTest, GIFRecordsAreCutIntoSegments) {
    // 10240 bytes fill one segment, a record of 12 + 10240 = 10252. One byte more opens a second
    // with a single data byte: 12 + 1 = 13, padded to 14.
    struct {
        size_t size;
        size_t segments;
        uint32_t lastLength;
    } const cases[] = {{10240, 1, 10252}, {10241, 2, 14}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        records.clear();
        const std::string gif = Gif(3, 4, c.size);
        ASSERT_EQ(
            WriteGIFRecords(&state->generation, reinterpret_cast<const BYTE*>(gif.data()), DWORD(gif.size())),
            0);
        ASSERT_EQ(records.size(), 1 + c.segments);
        // Offset 20 of the image header holds the number of segments that follow it.
        EXPECT_EQ(records[0].U32(20), c.segments);
        EXPECT_EQ(records.back().U32(4), c.lastLength);
    }
    EXPECT_EQ(WriteGIFToFile(const_cast<char*>("/etc/x.gif"), reinterpret_cast<const BYTE*>("GIF"), 3, 0),
              1028);
}

}  // namespace
}  // namespace tolvo::test

namespace tolvo::test {
namespace {

TEST_F(GraphicExportTest, ResourcesAndArchivesThroughZipStores) {
    const std::string image = Gif(9, 9, 15000);
    Chain chain;
    chain.Graphic().Image(image, 9, 9);
    ASSERT_EQ(GenerateImageResourceFromCDRecords("Zipped", chain.first(), db, TRUE), 0);

    auto store = std::make_unique<zipstorage>(session.get());
    // The store is started, filled, stopped and then saved, in this order; the reader below
    // likewise loads the attachment before it starts to unzip.
    ASSERT_EQ(OrvekStartZip(store.get(), 0, nullptr), 0);
    ASSERT_EQ(OrvekAddImageResourceToZipFile(session.get(), store.get(), "img/zipped.gif", nullptr,
                                             "files.nsf", "Zipped"),
              0);
    // A resource that is not found gives 1028 but leaves the store usable: the archive is still
    // closed and saved below.
    EXPECT_EQ(OrvekAddImageResourceToZipFile(session.get(), store.get(), "img/none.gif", nullptr, "files.nsf",
                                             "None"),
              1028);
    EXPECT_EQ(
        OrvekAddFileResourceToZipFile(session.get(), store.get(), "f.bin", nullptr, "files.nsf", "None"),
        1028);
    ASSERT_EQ(OrvekStopZip(store.get()), 0);
    ASSERT_EQ(SaveZipFileToAttachment(store.get(), db, note, "archive.zip"), 0);
    EXPECT_EQ(SaveZipFileToAttachment(store.get(), db, note, nullptr), 257);

    auto reader = std::make_unique<zipstorage>(session.get());
    ASSERT_EQ(ReadZipFileFromAttachment(reader.get(), note, "ARCHIVE.zip"), 0);
    ASSERT_EQ(OrvekStartUnzip(reader.get()), 0);
    reader->items = OrvekCreateZipItemStorage(reader.get(), 0);
    ASSERT_NE(reader->items, nullptr);
    EXPECT_STREQ(reader->items->name, "img/zipped.gif");
    // Creating the item list gives the entry's name; the content is compared after this call, with
    // size1 as its length.
    ASSERT_EQ(OrvekUnzipFile(reader.get(), reader->items, 0, FALSE), 0);
    EXPECT_EQ(std::string(reader->items->data, reader->items->size1), image);
    // One entry in all, so the two failed additions left no empty entries behind.
    EXPECT_EQ(reader->items->next, nullptr);
}

}  // namespace
}  // namespace tolvo::test
