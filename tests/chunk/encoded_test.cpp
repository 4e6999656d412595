// A chunk's image or attachment handed out through the engine: base64 or
// raw in the result text within its maximum, an image's segments as one zip
// entry, and each file attachment as an entry under a folder.
#include <cstring>
#include <fstream>

#include <vadav/attach.h>
#include <vadav/paths.h>

#include "attach/base64.h"
#include "attach/streams.h"
#include "attach/zip.h"
#include "edits_fixture.h"
#include "session/lmbcs.h"

using namespace tolvo::test;

namespace {

Bytes Jpeg(size_t size) {
    Bytes data(size);
    for (size_t i = 0; i < size; ++i) data[i] = BYTE(i * 7 + 3);
    const BYTE head[] = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x20, 0x00, 0x40};
    std::memcpy(data.data(), head, sizeof head);
    return data;
}

// A JPEG in segments of at most 1,000 bytes after a text.
RichText Picture(const Bytes& data) {
    RichText rt;
    rt.pardef().pabref(1).text("before");
    const DWORD segments = DWORD((data.size() + 999) / 1000);
    rt.graphic().imageHeader(CDIMAGETYPE_JPEG, 64, 32, DWORD(data.size()), segments);
    for (size_t at = 0; at < data.size(); at += 1000)
        rt.imageSegment(Bytes(data.begin() + long(at), data.begin() + long(std::min(data.size(), at + 1000))));
    return rt;
}

std::string Decoded(const std::string& text) {
    std::string out(text.size(), '\0');
    out.resize(B64ToBinaryL(text.data(), reinterpret_cast<BYTE*>(out.data()), DWORD(text.size())));
    return out;
}

}  // namespace

class EncodedValues : public ChunkEditTest {
protected:
    // Operation 2825 with the maximum, the object (0 graphic, 1 attachment)
    // and the encoding; the result text.
    std::string Encoded(DWORD maximum, DWORD object, DWORD encoding) {
        session->scratch_length = 0;
        EXPECT_EQ(Run("Everything", 2825, 0, maximum, object, nullptr, nullptr, encoding), 0);
        return std::string(session->scratch, session->scratch_length);
    }
    void Attach(const std::string& name, const std::string& content) {
        char directory[MAXPATH];
        OSGetDataDirectory(directory);
        const std::string path = std::string(directory) + "/encoded-source.bin";
        std::ofstream(path, std::ios::binary) << content;
        ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, path.c_str(), name.c_str(), 0), 0);
    }
    std::unique_ptr<zipstorage> NewZip() {
        auto zip = std::make_unique<zipstorage>(session.get());
        EXPECT_EQ(OrvekStartZip(zip.get(), 0, nullptr), 0);
        return zip;
    }
    // The entries of a finished store: name and data.
    std::vector<std::pair<std::string, std::string>> Entries(zipstorage* written) {
        EXPECT_EQ(OrvekStopZip(written), 0);
        zipstorage reader(session.get());
        std::vector<std::pair<std::string, std::string>> out;
        if (ReadZipFileFromBuffer(&reader, written->buffer, written->data_length) != 0 ||
            OrvekStartUnzip(&reader) != 0)
            return out;
        reader.items = OrvekCreateZipItemStorage(&reader, 0);
        for (zip_item_storage* e = reader.items; e; e = e->next) {
            EXPECT_EQ(OrvekUnzipFile(&reader, e, 0, FALSE), 0) << e->name;
            out.push_back({e->name, std::string(e->data ? e->data : "", e->size1)});
        }
        return out;
    }
};

// The graphic within the maximum: base64 (4,000 characters for 3,000 bytes,
// under the default 4,096), broken into lines, or raw; nothing past it.
TEST_F(EncodedValues, GraphicWithinTheMaximum) {
    const Bytes small = Jpeg(3000);
    const std::string raw(small.begin(), small.end());
    Bind(Picture(small));
    const std::string plain = Encoded(4096, 0, 0);
    EXPECT_EQ(plain.size(), 4000u);
    EXPECT_EQ(Decoded(plain), raw);
    const std::string lines = Encoded(65341, 0, 1);
    EXPECT_EQ(lines.size(), Base64StreamLengthFromLength(3000, 4, 1));
    EXPECT_NE(lines.find('\n'), std::string::npos);
    EXPECT_EQ(Encoded(4096, 0, 2), raw);
    EXPECT_EQ(Encoded(3000, 0, 2), "");  // not above the size: base64, which is longer still
    EXPECT_EQ(Encoded(4000, 0, 0), "");

    item.reset();
    NSFNoteClose(note);
    note = NULLHANDLE;
    Bind(Picture(Jpeg(3100)));
    EXPECT_EQ(Encoded(4096, 0, 0), "");  // 4,136 characters
    EXPECT_EQ(Encoded(65341, 0, 0).size(), 4136u);
}

// The method's bounds: 0 asks for 4,096, more than 65,341 for 65,341, an
// unknown encoding for base64; a maximum below 128 answers null at once.
TEST_F(EncodedValues, MethodBoundsItsArguments) {
    Bind(Picture(Jpeg(3100)));  // 4,136 characters of base64
    auto chunk = Chunk("Everything");
    EXPECT_EQ(chunk->GetEncodedValue(0, 0, 0), nullptr);
    const char* encoded = chunk->GetEncodedValue(65535, 0, 3);
    ASSERT_NE(encoded, nullptr);
    EXPECT_EQ(strlen(encoded), 4136u);
    EXPECT_EQ(session->scratch_length, 4136u);
    session->scratch_length = 5;
    EXPECT_EQ(chunk->GetEncodedValue(100, 0, 0), nullptr);
    EXPECT_EQ(session->scratch_length, 0);  // cleared, the engine not run
    EXPECT_EQ(chunk->GetEncodedValue(65535, 1, 0), nullptr);  // no attachment
}

// The first attachment hotspot's file, within the maximum; a file whose
// encoding would not fit is not encoded at all.
TEST_F(EncodedValues, AttachmentWithinTheMaximum) {
    RichText rt;
    rt.pardef().pabref(1);
    rt.hotspotBegin(4, 0, std::string("ATTA\0Report.pdf\0", 16), SIG_CD_V4HOTSPOTBEGIN).text("report");
    rt.hotspotEnd(SIG_CD_V4HOTSPOTEND);
    Bind(rt);
    const std::string content(3000, 'r');
    Attach("ATTA", content);
    const std::string text = Encoded(65341, 1, 0);
    EXPECT_EQ(text.size(), Base64AttachmentStreamLength(3000, 0));
    std::string joined;
    for (char c : text)
        if (c != '\r' && c != '\n') joined += c;
    EXPECT_EQ(Decoded(joined), content);
    EXPECT_EQ(Encoded(1000, 1, 0), "");

    // A file far larger than the result text: nothing is written.
    item.reset();
    RichText big;
    big.pardef().pabref(1).hotspotBegin(4, 0, std::string("BIG\0big.bin\0", 12), SIG_CD_V4HOTSPOTBEGIN);
    big.text("big").hotspotEnd(SIG_CD_V4HOTSPOTEND);
    NSFNoteClose(note);
    note = NULLHANDLE;
    Bind(big);
    Attach("BIG", std::string(200000, 'b'));
    session->scratch[0] = 'x';
    EXPECT_EQ(Encoded(65341, 1, 0), "");
}

// The image's segments as one entry; an image resource's picture writes none.
TEST_F(EncodedValues, ImageIntoAZipEntry) {
    const Bytes data = Jpeg(2500);
    Bind(Picture(data));
    auto zip = NewZip();
    ASSERT_EQ(Run("Everything", 73, 0, 73, 0, "images/pic.jpg", reinterpret_cast<const char*>(zip.get())), 0);
    auto entries = Entries(zip.get());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].first, "images/pic.jpg");
    EXPECT_TRUE(entries[0].second == std::string(data.begin(), data.end()));

    item.reset();
    NSFNoteClose(note);
    note = NULLHANDLE;
    RichText resource;
    resource.pardef().pabref(1).graphic().imageHeader(CDIMAGETYPE_GIF, 10, 10, 0, 0);
    CDRESOURCE r{};
    r.Type = 3;
    r.ResourceClass = CDRESOURCE_CLASS_IMAGE;
    r.Length1 = 8;
    resource.record(SIG_CD_HREF, _CDRESOURCE, &r, sizeof r, std::string(8, '\0') + "logo.gif");
    Bind(resource);
    auto none = NewZip();
    EXPECT_EQ(Run("Everything", 73, 0, 73, 0, "logo.gif", reinterpret_cast<const char*>(none.get())), 0);
    EXPECT_TRUE(Entries(none.get()).empty());
}

// Each file attachment under the folder, its extension from the name it was
// attached from; the last path stays in the message buffer. A name that
// would leave the archive's folder is refused. A rename changes no record.
TEST_F(EncodedValues, AttachmentsIntoZipEntries) {
    RichText rt;
    rt.pardef().pabref(1);
    rt.hotspotBegin(4, 0, std::string("ATT7DXQ2\0Report.PDF\0", 20), SIG_CD_V4HOTSPOTBEGIN).text("r");
    rt.hotspotEnd(SIG_CD_V4HOTSPOTEND);
    rt.hotspotBegin(10, 0, std::string("notes.txt\0Notes.TXT\0", 20), SIG_CD_HOTSPOTBEGIN).text("n");
    rt.hotspotEnd();
    Bind(rt);
    Attach("ATT7DXQ2", "pdf bytes");
    Attach("notes.txt", "some notes");
    struct Case {
        const char* folder;
        const char* first;
        const char* second;
    } cases[] = {
        {"files\\", "files/ATT7DXQ2.PDF", "files/notes.txt"},
        {"files", "files/ATT7DXQ2.PDF", "files/notes.txt"},
        {"", "ATT7DXQ2.PDF", "notes.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        auto zip = NewZip();
        ASSERT_EQ(Run("Everything", 76, 0, 76, 0, c.folder, reinterpret_cast<const char*>(zip.get())), 0);
        EXPECT_STREQ(session->message_buffer, c.second);
        auto entries = Entries(zip.get());
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0], (std::pair<std::string, std::string>{c.first, "pdf bytes"}));
        EXPECT_EQ(entries[1], (std::pair<std::string, std::string>{c.second, "some notes"}));
    }
    // The rename operation changes no record of the chunk.
    const std::vector<Rec> before = Records();
    EXPECT_EQ(Run("Everything", 2815, 0, 1, 0, nullptr, "Renamed.pdf"), 0);
    const std::vector<Rec> after = Records();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].host, before[i].host) << i;

    auto refused = NewZip();
    EXPECT_EQ(Run("Everything", 76, 0, 76, 0, "..\\up", reinterpret_cast<const char*>(refused.get())), kNotFound);
    EXPECT_TRUE(Entries(refused.get()).empty());
}

// Attachments named beyond ASCII: the entry is the stored name in UTF-8, cut
// at its own folder marks and dot only (in LMBCS "表" holds the byte of '\').
TEST_F(EncodedValues, AttachmentsNamedBeyondAsciiHaveTheirEntryNames) {
    const struct {
        std::string stored, shown, entry;
    } cases[] = {
        {"表.pdf", "Grüße 表.PDF", "表.pdf"},
        {"Grüße € 東京 😀", "ソ能.Txt", "Grüße € 東京 😀.Txt"},
        {"dir\\能表.doc", "能表.doc", "能表.doc"},
        {"能表", "", "能表"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AttachmentEntryName(session.get(), TextToLMBCS(c.stored), TextToLMBCS(c.shown)), c.entry)
            << c.stored;
}
