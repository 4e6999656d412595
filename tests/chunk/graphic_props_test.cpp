// A chunk's graphic and attachment properties read through the engine, the
// move of a graphic's image records into a CD storage attachment and back,
// bitmaps turned into GIF images, and display sizes reset from the image.
#include <cstdio>
#include <cstring>
#include <fstream>

#include <vadav/attach.h>
#include <vadav/paths.h>
#include <vadav/env.h>

#include "attach/md5.h"
#include "base/bytes.h"
#include "edits_fixture.h"
#include "records/records.h"
#include "temp_data.h"

using namespace tolvo::test;

namespace {

// A JPEG's first bytes with its frame size (SOF0), then filler.
Bytes Jpeg(size_t size, WORD width, WORD height) {
    Bytes data(size, 0x55);
    const BYTE head[] = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, BYTE(height >> 8), BYTE(height),
                         BYTE(width >> 8), BYTE(width)};
    std::memcpy(data.data(), head, sizeof head);
    return data;
}

Bytes Gif(size_t size, WORD width, WORD height) {
    Bytes data(size, 0x11);
    std::memcpy(data.data(), "GIF89a", 6);
    data[6] = BYTE(width);
    data[7] = BYTE(width >> 8);
    data[8] = BYTE(height);
    data[9] = BYTE(height >> 8);
    return data;
}

CDGRAPHIC Graphic(WORD width, WORD height, WORD resize, BYTE flags = 0, BYTE version = CDGRAPHIC_VERSION3) {
    CDGRAPHIC g{};
    g.DestSize.width = width;
    g.DestSize.height = height;
    g.fResize = resize;
    g.Version = version;
    g.bFlags = flags;
    return g;
}

RichText& AddGraphic(RichText& rt, const CDGRAPHIC& g) { return rt.record(SIG_CD_GRAPHIC, _CDGRAPHIC, &g, sizeof g); }

// A resource record naming the image resource `name` (by a formula when flagged).
RichText& ImageResource(RichText& rt, const std::string& name, DWORD flags = 0) {
    CDRESOURCE r{};
    r.Flags = flags;
    r.Type = 3;
    r.ResourceClass = CDRESOURCE_CLASS_IMAGE;
    r.Length1 = WORD(name.size());
    return rt.record(SIG_CD_HREF, _CDRESOURCE, &r, sizeof r, std::string(8, '\0') + name);
}

struct Answer {
    WORD status;
    std::string name;     // the name buffer
    std::string message;  // the message buffer
    DWORD number;
};

}  // namespace

class GraphicProps : public ChunkEditTest {
protected:
    // One getter over the chunk, its slots emptied first as the property getter does.
    Answer Get(WORD operation, const char* definition = "Everything", DWORD a1 = 0) {
        session->work_text[0] = session->message_buffer[0] = '\0';
        session->internal->number_result = 0;
        auto chunk = Chunk(definition);
        const WORD status = chunk->AlterRichText(operation, a1, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        return {status, session->work_text, session->message_buffer, session->internal->number_result};
    }
    void Attach(const std::string& name, const std::string& content) {
        char directory[MAXPATH];
        OSGetDataDirectory(directory);
        const std::string path = std::string(directory) + "/attach-source.bin";
        std::ofstream(path, std::ios::binary) << content;
        ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, path.c_str(), name.c_str(), 0), 0);
    }
    bool HasAttachment(const char* name) { return FindAttachmentItem(note, name, nullptr, nullptr) == 0; }
};

// Sizes, unit and ratio: a resized graphic answers from its DestSize (twips,
// or pixels when flagged), one never resized from its image records.
TEST_F(GraphicProps, SizesUnitsAndRatio) {
    struct Case {
        const char* what;
        CDGRAPHIC graphic;
        int image;  // 0 JPEG header 640 x 480, 1 bitmap header 200 x 100, 2 GIF data only
        WORD operation;
        const char* expected;
    } cases[] = {
        {"inches", Graphic(2880, 2160, 1), 0, 29, "1.500"},
        {"pixels of twips", Graphic(2880, 2160, 1), 0, 92, "144"},
        {"width inches", Graphic(2880, 2160, 1), 0, 31, "2.000"},
        {"width pixels", Graphic(2880, 2160, 1), 0, 93, "192"},
        {"22 twips", Graphic(22, 22, 1), 0, 92, "1"},
        {"unit inches", Graphic(2880, 2160, 1), 0, 53, "inches"},
        {"unit abbreviated", Graphic(2880, 2160, 1), 0, 94, "in"},
        {"pixel DestSize", Graphic(300, 150, 1, 0x01), 0, 29, "150"},
        {"pixel DestSize px", Graphic(300, 150, 1, 0x01), 0, 92, "150"},
        {"pixel DestSize unit", Graphic(300, 150, 1, 0x01), 0, 53, "pixels"},
        {"never resized", Graphic(2880, 2160, 0), 0, 29, "480"},
        {"never resized width", Graphic(2880, 2160, 0), 0, 93, "640"},
        {"never resized unit", Graphic(2880, 2160, 0), 0, 94, "px"},
        {"ratio from header", Graphic(2880, 2160, 1), 0, 52, "1.3333"},
        {"bitmap height", Graphic(0, 0, 0), 1, 29, "100"},
        {"bitmap ratio", Graphic(0, 0, 0), 1, 52, "2.0000"},
        {"size from image data", Graphic(0, 0, 0), 2, 29, "50"},
        {"ratio from image data", Graphic(0, 0, 0), 2, 52, "2.0000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RichText rt;
        rt.pardef().pabref(1).text("before");
        AddGraphic(rt, c.graphic);
        if (c.image == 0) rt.imageHeader(CDIMAGETYPE_JPEG, 640, 480, 100, 1).imageSegment(Jpeg(100, 640, 480));
        if (c.image == 1) rt.bitmapHeader(200, 100);
        if (c.image == 2) rt.imageHeader(CDIMAGETYPE_GIF, 0, 0, 20, 1).imageSegment(Gif(20, 100, 50));
        rt.para().text("after");
        Bind(rt);
        const Answer a = Get(c.operation, "Graphic 1");
        EXPECT_EQ(a.status, 0);
        EXPECT_EQ(a.name, c.expected);
        item.reset();
        NSFNoteClose(note);
        note = NULLHANDLE;
    }
}

// Length, format, extension and storage kind by the kind of image.
TEST_F(GraphicProps, LengthFormatAndStorageByImageKind) {
    struct Case {
        const char* what;
        int kind;
        DWORD length;
        const char* format;
        const char* extension;
        const char* storage;
    } cases[] = {
        {"three-segment JPEG", 0, 3000, "JPEG", "jpg", "Inline"},
        {"GIF", 1, 20, "GIF", "gif", "Inline"},
        {"image resource", 2, 0, "GIF Image Resource", "gif", "Image Resource"},
        {"image resource by formula", 3, 0, "JPEG Image Resource (formula)", "jpg", "Image Resource (formula)"},
        {"bitmap", 4, 8, "Vadav Bitmap", "bmp", "Inline"},
        {"storage link", 5, 0, "Vadav Bitmap", "bmp", "Storage Link Attachment"},
        {"URL storage link", 6, 0, "URL reference", "", "Storage Link URL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RichText rt;
        rt.pardef().pabref(1).text("before");
        rt.graphic();
        switch (c.kind) {
            case 0:
                rt.imageHeader(CDIMAGETYPE_JPEG, 640, 480, 3000, 3);
                for (int i = 0; i < 3; ++i) rt.imageSegment(Jpeg(1000, 640, 480));
                break;
            case 1:
                rt.imageHeader(CDIMAGETYPE_GIF, 100, 50, 20, 1).imageSegment(Gif(20, 100, 50));
                break;
            case 2:
                ImageResource(rt.imageHeader(CDIMAGETYPE_GIF, 100, 50, 0, 0), "logo.gif");
                break;
            case 3:
                ImageResource(rt.imageHeader(CDIMAGETYPE_JPEG, 100, 50, 0, 0), "@Pick", CDRESOURCE_FLAGS_FORMULA);
                break;
            case 4:
                rt.bitmap();
                break;
            case 5:
                rt.storageLink("Graphic").bitmapHeader(640, 480);
                break;
            case 6:
                rt.storageLink("http://example.test/a.gif", 4);
                break;
        }
        rt.para().text("after");
        Bind(rt);
        EXPECT_EQ(Get(86).number, c.length);
        EXPECT_EQ(Get(50).message, c.format);
        EXPECT_EQ(Get(90).message, c.extension);
        EXPECT_EQ(Get(67).message, c.storage);
        item.reset();
        NSFNoteClose(note);
        note = NULLHANDLE;
    }
}

// The format and extension of a stored picture by the one table a page's
// address and a book's entry take their names from.
TEST_F(GraphicProps, FormatByTheImageType) {
    const Bytes pngHeader = {0x52, 20, 4, 0, 10, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const struct {
        WORD type;
        bool pngHeader;
        const char* format;
        const char* extension;
    } rows[] = {{1, false, "GIF", "gif"}, {2, false, "JPEG", "jpg"}, {3, false, "PNG", "png"},
                {4, false, "PNG", "png"},  {7, false, "JPEG", "jpg"}, {7, true, "PNG", "png"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.type) + (r.pngHeader ? " with a PNG header" : ""));
        RichText rt;
        rt.pardef().pabref(1).text("vorher");
        rt.graphic().imageHeader(r.type, 4, 3, 10, 1);
        if (r.pngHeader) rt.raw(0x52, pngHeader);
        rt.imageSegment(Gif(10, 4, 3));
        rt.para().text("nachher");
        Bind(rt);
        EXPECT_EQ(Get(50).message, r.format);
        EXPECT_EQ(Get(90).message, r.extension);
        item.reset();
        NSFNoteClose(note);
        note = NULLHANDLE;
    }
}

// The offset: where the picture lies in the stored item, or the image
// resource's name; the alternate text, not read past the graphic's end.
TEST_F(GraphicProps, OffsetAndAlternateText) {
    RichText rt;
    rt.pardef().pabref(1).text("before");
    rt.begin(SIG_CD_GRAPHIC).graphic().imageHeader(CDIMAGETYPE_GIF, 100, 50, 20, 1).imageSegment(Gif(20, 100, 50));
    rt.end(SIG_CD_GRAPHIC).altText("later text");
    Bind(rt);
    // The value's type word, then every record up to the graphic's end.
    size_t offset = 2;
    for (const FxRecord& r : rt.records()) {
        offset += r.canonical.size() + (r.canonical.size() & 1);
        if (r.signature == SIG_CD_GRAPHIC) break;
    }
    char expected[32];
    std::snprintf(expected, sizeof expected, "0.%zx", offset);
    EXPECT_EQ(Get(51).message, expected);
    EXPECT_EQ(Get(91).name, "");

    RichText named;
    named.pardef().pabref(1).text("x");
    ImageResource(named.graphic().imageHeader(CDIMAGETYPE_GIF, 10, 10, 0, 0), "logo.gif");
    named.altText("A logo");
    item.reset();
    NSFNoteClose(note);
    note = NULLHANDLE;
    Bind(named);
    EXPECT_EQ(Get(51).message, "logo.gif");
    EXPECT_EQ(Get(91).name, "A logo");
}

// File sizes sum over the chunk's file hotspots; a missing attachment ends
// the count with 0. Digests of an attachment and of inline image data.
TEST_F(GraphicProps, FileSizesAndDigests) {
    RichText rt;
    rt.pardef().pabref(1);
    rt.hotspotBegin(4, 0, std::string("ATT1\0One.txt\0", 13), SIG_CD_V4HOTSPOTBEGIN).text("one").hotspotEnd(SIG_CD_V4HOTSPOTEND);
    rt.hotspotBegin(4, 0, std::string("ATT2\0Two.txt\0", 13), SIG_CD_V4HOTSPOTBEGIN).text("two").hotspotEnd(SIG_CD_V4HOTSPOTEND);
    const Bytes gif = Gif(20, 100, 50);
    rt.graphic().imageHeader(CDIMAGETYPE_GIF, 100, 50, 20, 1).imageSegment(gif);
    Bind(rt);
    Attach("ATT2", "second file");
    EXPECT_EQ(Get(66, "Everything", 2629).name, "0");  // the first is missing: 0, the second not counted
    Attach("ATT1", "first");
    EXPECT_EQ(Get(66, "Everything", 2629).name, "16");
    EXPECT_EQ(Get(66, "Everything", 2629).message, "ATT2");
    // Under the attached-from names none is found: the count stops at the first.
    const Answer original = Get(66, "Everything", 2621);
    EXPECT_EQ(original.message, "One.txt");
    EXPECT_EQ(original.name, "0");

    char digest[MD5_DIGEST_TEXT_SIZE];
    ASSERT_EQ(MD5HashFromBuffer("first", 5, digest), 0);
    EXPECT_EQ(Get(79).message, digest);
    ASSERT_EQ(MD5HashFromBuffer(gif.data(), DWORD(gif.size()), digest), 0);
    EXPECT_EQ(Get(78).message, digest);
    EXPECT_EQ(Get(78).status, 0);
}

// Storage: inline records into a "Graphic" attachment (the first free
// numbered name when taken, its image data's digest unchanged) and back,
// byte for byte; a storage change that
// fails leaves the item and the note's attachments as they were.
TEST_F(GraphicProps, StorageRoundTrip) {
    RichText rt;
    rt.pardef().pabref(1).text("before");
    rt.begin(SIG_CD_GRAPHIC).graphic().imageHeader(CDIMAGETYPE_JPEG, 640, 480, 3000, 3);
    for (int i = 0; i < 3; ++i) rt.imageSegment(Jpeg(1000, 640, 480));
    rt.end(SIG_CD_GRAPHIC).para().text("after");
    Bind(rt);
    Attach("Graphic", "taken");
    const std::vector<Rec> inlineRecords = Records();
    const std::string inlineDigest = Get(78, "Graphic 1").message;
    ASSERT_EQ(inlineDigest.size(), 32u);

    // Anything but the two words changes nothing; inline on inline neither.
    EXPECT_EQ(Run("Graphic 1", 68, 0, 2630, 0, "elsewhere"), 0);
    EXPECT_EQ(Run("Graphic 1", 68, 0, 2367, 0, "inline"), 0);
    EXPECT_EQ(Signatures(Records()), Signatures(inlineRecords));

    ASSERT_EQ(Run("Graphic 1", 68, 0, 2630, 7, "STORAGE"), 0);
    const std::vector<Rec> stored = Records();
    EXPECT_EQ(Signatures(stored), (std::vector<WORD>{SIG_CD_PABDEFINITION, SIG_CD_PABREFERENCE, SIG_CD_TEXT,
                                                     SIG_CD_BEGIN, SIG_CD_GRAPHIC, SIG_CD_STORAGELINK,
                                                     SIG_CD_BITMAPHEADER, SIG_CD_END, SIG_CD_PARAGRAPH,
                                                     SIG_CD_TEXT}));
    EXPECT_EQ(std::string(stored[5].host.begin() + 24, stored[5].host.end()).substr(0, 8), "Graphic0");
    EXPECT_EQ(Word(stored[6].host.data() + 24), 640);
    EXPECT_EQ(Word(stored[6].host.data() + 26), 480);
    EXPECT_TRUE(HasAttachment("Graphic0"));
    EXPECT_EQ(Get(67, "Graphic 1").message, "Storage Link Attachment");
    EXPECT_EQ(Get(29, "Graphic 1").name, "480");
    // The stored object holds the same image data: the same digest.
    EXPECT_EQ(Get(78, "Graphic 1").message, inlineDigest);

    ASSERT_EQ(Run("Graphic 1", 68, 0, 2367, 0, "Inline"), 0);
    const std::vector<Rec> back = Records();
    ASSERT_EQ(back.size(), inlineRecords.size());
    for (size_t i = 0; i < back.size(); ++i) EXPECT_EQ(back[i].host, inlineRecords[i].host) << i;
    EXPECT_FALSE(HasAttachment("Graphic0"));
    EXPECT_TRUE(HasAttachment("Graphic"));

    // Two storage links, the second naming no attachment: nothing changes,
    // and the first's attachment stays in the note.
    ASSERT_EQ(Run("Graphic 1", 68, 0, 2630, 7, "storage"), 0);
    item.reset();
    RichText links;
    links.pardef().pabref(1).graphic().storageLink("Graphic0").bitmapHeader(640, 480);
    links.para().graphic().storageLink("Missing").bitmapHeader(10, 10);
    NOTEHANDLE kept = note;
    ASSERT_EQ(links.appendTo(kept, "Links"), 0);
    item = std::make_unique<OrvekRTItem>(session.get());
    ASSERT_EQ(item->ConnectBackend(kept, "Links", 0), 0);
    const std::vector<Rec> linked = Records(false, "Links");
    EXPECT_EQ(Run("Everything", 68, 0, 2367, 0, "inline"), kNotFound);
    EXPECT_EQ(Signatures(Records(false, "Links")), Signatures(linked));
    EXPECT_TRUE(HasAttachment("Graphic0"));
}

// Display sizes reset from the image: the image's pixel size, or one given
// dimension with the other following the image's aspect ratio.
TEST_F(GraphicProps, ResetDimensions) {
    struct Case {
        const char* what;
        CDGRAPHIC graphic;
        int image;  // 0 JPEG 640 x 480, 1 bitmap 200 x 100, 2 text
        WORD width, height, resize;
        BYTE version, flags;
    } cases[] = {
        {"no size given", Graphic(0, 0, 1), 0, 640, 480, 1, 2, 0x01},
        {"height in twips", Graphic(0, 1440, 1, 0, 1), 1, 192, 96, 1, 2, 0x01},
        {"width in pixels", Graphic(320, 0, 1, 0x01, 2), 0, 320, 240, 1, 2, 0x01},
        {"no image after", Graphic(500, 400, 1, 0, 1), 2, 500, 400, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RichText rt;
        rt.pardef().pabref(1);
        AddGraphic(rt, c.graphic);
        if (c.image == 0) rt.imageHeader(CDIMAGETYPE_JPEG, 640, 480, 100, 1).imageSegment(Jpeg(100, 640, 480));
        if (c.image == 1) rt.bitmapHeader(200, 100);
        rt.text("after");
        Bind(rt);
        ASSERT_EQ(Run("Everything", 2827, 0, 0), 0);
        const std::vector<Rec> after = Records();
        ASSERT_EQ(after[2].signature, SIG_CD_GRAPHIC);
        const BYTE* g = after[2].host.data();
        EXPECT_EQ(Word(g + 8), c.width);
        EXPECT_EQ(Word(g + 10), c.height);
        EXPECT_EQ(Word(g + 24), c.resize);
        EXPECT_EQ(g[26], c.version);
        EXPECT_EQ(g[27], c.flags);
        item.reset();
        NSFNoteClose(note);
        note = NULLHANDLE;
    }
}

// Bitmaps become GIF image records; the size record of a storage link stays.
TEST_F(GraphicProps, BitmapsBecomeGifs) {
    RichText rt;
    rt.pardef().pabref(1).text("before");
    rt.graphic().bitmap();
    rt.para().graphic().storageLink("Graphic").bitmapHeader(640, 480);
    Bind(rt);
    ASSERT_EQ(Run("Everything", 2807, 0, 0, 0, ""), 0);
    const std::vector<Rec> after = Records();
    EXPECT_EQ(Signatures(after), (std::vector<WORD>{SIG_CD_PABDEFINITION, SIG_CD_PABREFERENCE, SIG_CD_TEXT,
                                                    SIG_CD_GRAPHIC, SIG_CD_IMAGEHEADER, SIG_CD_IMAGESEGMENT,
                                                    SIG_CD_PARAGRAPH, SIG_CD_GRAPHIC, SIG_CD_STORAGELINK,
                                                    SIG_CD_BITMAPHEADER}));
    EXPECT_EQ(Word(after[4].host.data() + 8), CDIMAGETYPE_GIF);
    EXPECT_EQ(Word(after[4].host.data() + 10), 4);
    EXPECT_EQ(std::string(after[5].host.begin() + 12, after[5].host.begin() + 18), "GIF89a");

    // A bitmap the converter cannot read stays, with a log line.
    LogCapture log;
    RichText broken;
    broken.pardef().pabref(1).graphic().bitmapHeader(4, 2);
    item.reset();
    NSFNoteClose(note);
    note = NULLHANDLE;
    Bind(broken);
    const std::vector<Rec> before = Records();
    EXPECT_EQ(Run("Everything", 2807, 0, 0, 0, ""), 0);
    EXPECT_EQ(Signatures(Records()), Signatures(before));
    EXPECT_TRUE(log.contains("Unable to convert bitmap graphic"));
}
