// Attachments of a note as digests and zip entries: found by name without
// regard to case, read whole, and added to or loaded as archives.
#include <vadav/attach.h>
#include <vadav/database.h>
#include <vadav/item.h>
#include <vadav/note.h>

#include "attach/md5.h"
#include "attach/zip.h"
#include "attach_fixture.h"

namespace tolvo::test {
namespace {

class AttachmentTest : public AttachTest {
protected:
    void SetUp() override {
        ASSERT_EQ(VadavDbCreate("attach.nsf", "Attach", nullptr, 6), NOERROR);
        ASSERT_EQ(NSFDbOpen("attach.nsf", &db), NOERROR);
        ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
    }
    void TearDown() override {
        NSFNoteClose(note);
        NSFDbClose(db);
    }
    void Attach(const std::string& name, const std::string& content) {
        ASSERT_TRUE(dir.writeFile("in/" + name, content));
        ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, dir.file("in/" + name).c_str(), name.c_str(), 0),
                  NOERROR);
    }

    DBHANDLE db = NULLHANDLE;
    NOTEHANDLE note = NULLHANDLE;
};

TEST_F(AttachmentTest, DigestOfAnAttachment) {
    std::string content(70000, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = char(i * 7 % 253);
    Attach("other.txt", "x");
    Attach("Report.bin", content);
    char expected[MD5_DIGEST_TEXT_SIZE], digest[MD5_DIGEST_TEXT_SIZE];
    ASSERT_EQ(MD5HashFromBuffer(content.data(), DWORD(content.size()), expected), 0);
    ASSERT_EQ(MD5HashFromAttachment(note, digest, "report.BIN", nullptr), 0);
    EXPECT_STREQ(digest, expected);
    EXPECT_EQ(MD5HashFromAttachment(note, digest, "report", nullptr), 1028);  // full length only
    EXPECT_EQ(MD5HashFromAttachment(note, digest, nullptr, nullptr), 257);
}

TEST_F(AttachmentTest, DigestOfACDStorageObject) {
    // One group: its opening word and one image segment of 60000 bytes.
    std::string data(60000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = char(i % 241);
    std::string segment("\x7C\x00", 2);
    uint32_t length = 10 + uint32_t(data.size());
    segment.append(reinterpret_cast<const char*>(&length), 4);
    segment += std::string("\x60\xEA\x60\xEA", 4) + data;  // data and segment size 60000
    uint16_t groupLength = uint16_t(2 + segment.size());
    std::string stream("\x01\x00", 2);
    stream.append(reinterpret_cast<const char*>(&groupLength), 2);
    stream += std::string("\x01\x00", 2) + segment;
    Attach("image.cds", stream);
    char expected[MD5_DIGEST_TEXT_SIZE], digest[MD5_DIGEST_TEXT_SIZE];
    ASSERT_EQ(MD5HashFromBuffer(data.data(), DWORD(data.size()), expected), 0);
    ASSERT_EQ(MD5HashFromCDStorage(note, digest, "IMAGE.cds"), 0);
    EXPECT_STREQ(digest, expected);
    EXPECT_EQ(MD5HashFromCDStorage(note, digest, "none.cds"), 1028);
}

TEST_F(AttachmentTest, AttachmentsIntoAndOutOfArchives) {
    Attach("notes.txt", "some notes");
    auto store = std::make_unique<zipstorage>(session.get());
    ASSERT_EQ(OrvekStartZip(store.get(), 0, nullptr), 0);
    EXPECT_EQ(ExtractFileToZip(note, "NOTES.TXT", "", store.get(), FALSE), 0);
    EXPECT_EQ(ExtractFileToZip(note, "notes.txt", "copy.txt", store.get(), TRUE), 0);
    EXPECT_EQ(ExtractFileToZip(note, "missing.txt", nullptr, store.get(), FALSE), 1028);
    EXPECT_EQ(NSFItemInfo(note, "$FILE", 5, nullptr, nullptr, nullptr, nullptr), ERR_ITEM_NOT_FOUND);
    ASSERT_EQ(OrvekStopZip(store.get()), 0);

    // The archive itself, attached and loaded back.
    ASSERT_TRUE(dir.writeFile("in/pack.zip", std::string(store->buffer, store->data_length)));
    ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, dir.file("in/pack.zip").c_str(), "pack.zip", 0), NOERROR);
    auto reader = std::make_unique<zipstorage>(session.get());
    EXPECT_EQ(ReadZipFileFromAttachment(reader.get(), note, "nothing.zip"), 1028);
    ASSERT_EQ(ReadZipFileFromAttachment(reader.get(), note, "pack.zip"), 0);
    ASSERT_EQ(OrvekStartUnzip(reader.get()), 0);
    reader->items = OrvekCreateZipItemStorage(reader.get(), 0);
    ASSERT_NE(reader->items, nullptr);
    EXPECT_STREQ(reader->items->name, "NOTES.TXT");
    ASSERT_NE(reader->items->next, nullptr);
    EXPECT_STREQ(reader->items->next->name, "copy.txt");
    ASSERT_EQ(OrvekUnzipFile(reader.get(), reader->items->next, 0, FALSE), 0);
    EXPECT_STREQ(reader->items->next->data, "some notes");
}

}  // namespace
}  // namespace tolvo::test
