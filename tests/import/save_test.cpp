// Saving a MIME item whose HTML part was parsed: the item's commit prints the
// tree back into the part (or into an attached file when it outgrows the
// part), and a failure leaves the note as it was.
#include <sys/stat.h>

#include <cstring>

#include <vadav/attach.h>
#include <vadav/database.h>
#include <vadav/item.h>
#include <vadav/note.h>

#include "fixture_richtext.h"
#include "import_fixture.h"
#include "item/rtitem.h"
#include "records/records.h"

using namespace tolvo::test;

namespace tolvo::test {
std::unique_ptr<OrvekRTItem> MakeTestItem(LSXLsiSession* session, const char* name);
}

namespace {

// Type word, canonical MIME_PART, headers, body.
Bytes MimePart(const std::string& headers, const std::string& body, DWORD flags = 2) {
    // The type word 0x0019 goes first in its stored byte order, so every offset inside the 20-byte
    // structure is 2 higher in the returned value: the count at 8 is read back at 10.
    Bytes v = {0x19, 0x00};
    Bytes mime(20, 0);
    // The count covers headers and body together. With the 40 bytes of kHtmlHeaders and
    // "<p>old</p>" it is 50, the header length is 40 and the whole value takes 22 + 50 = 72 bytes.
    // Both are WORDs, so the two texts must stay below 65536 bytes together. The boundary length
    // at offset 10 stays zero.
    WORD count = (WORD)(headers.size() + body.size());
    WORD headers_length = (WORD)headers.size();
    mime[0] = 2;
    std::memcpy(&mime[2], &flags, 4);
    std::memcpy(&mime[8], &count, 2);
    std::memcpy(&mime[12], &headers_length, 2);
    v.insert(v.end(), mime.begin(), mime.end());
    v.insert(v.end(), headers.begin(), headers.end());
    v.insert(v.end(), body.begin(), body.end());
    return v;
}

// Copied rather than cast, as the offset need not be aligned. The caller must keep at + 2 within
// the value.
WORD WordAt(const Bytes& v, size_t at) {
    WORD w = 0;
    std::memcpy(&w, &v[at], 2);
    return w;
}

DWORD FlagsOf(const Bytes& v) {
    DWORD d = 0;
    std::memcpy(&d, &v[4], 4);
    return d;
}

// The body of a stored part (value with its type word).
std::string BodyOf(const Bytes& v) {
    // The end comes from the count and not from the value's size, so a padding byte after the body
    // is left out. For 40 header bytes and a count of 50 the body is bytes 62 to 71.
    WORD count = WordAt(v, 2 + 8), headers = WordAt(v, 2 + 12), boundary = WordAt(v, 2 + 10);
    size_t start = 22 + boundary + headers;
    return std::string(v.begin() + start, v.begin() + 22 + count);
}

const char kHtmlHeaders[] = "Content-Type: TEXT/HTML; charset=utf-8\r\n";

}  // namespace

// Runs a whole save against a real note in a fresh database. Commit() sets up the same parts
// twice, in the note and in the item's cached body, so that a test can compare what the note holds
// afterwards with what went in.
class MimeSave : public ImportTest {
protected:
    void SetUp() override {
        ImportTest::SetUp();
        // Kept before the next line overwrites the global, since TearDown puts it back. Pointing
        // it at the test's data directory lets a test look there for a leftover spill file.
        saved_temp_ = temp_directory;
        SessionCopyText(temp_directory, sizeof temp_directory, (data.path() + "/").c_str());
        ASSERT_EQ(VadavDbCreate("mime.nsf", "Mime", nullptr, 6), 0);
        ASSERT_EQ(NSFDbOpen("mime.nsf", &db_), 0);
        ASSERT_EQ(NSFNoteCreate(db_, &note_), 0);
        item_ = MakeTestItem(session.get(), "Body");
        item_->note_handle = note_;
        item_->internal->container_type = 3;
    }
    void TearDown() override {
        // The item holds the note's handle and the note belongs to the database, so they go in
        // that order. The handles are tested because TearDown also runs when an ASSERT ended SetUp
        // early.
        item_.reset();
        if (note_) NSFNoteClose(note_);
        if (db_) NSFDbClose(db_);
        SessionCopyText(temp_directory, sizeof temp_directory, saved_temp_.c_str());
        ImportTest::TearDown();
    }
    // Stores the parts as the note's "Body", loads them as the item's cached
    // body with the parsed HTML attached, and commits.
    STATUS Commit(const std::vector<Bytes>& parts, const std::string& html, const char* options = "") {
        // The note takes the type as an argument, so the type word is skipped here; the cached
        // body below gets the values with it.
        for (const Bytes& p : parts)
            EXPECT_EQ(NSFItemAppend(note_, 0, "Body", 4, TYPE_MIME_PART, p.data() + 2, p.size() - 2), 0);
        // Must come before the body is filled in, as it makes the lexer and root that are attached
        // there. EXPECT is used because ASSERT cannot return from a function with a result.
        EXPECT_EQ(Parse(html, options), 0);
        std::vector<body_value> values;
        for (const Bytes& v : parts) values.push_back({reinterpret_cast<const char*>(v.data()), (DWORD)v.size()});
        body_context* body = NewBodyContext(session.get());
        body->item_name = "Body";
        EXPECT_EQ(StoreBodyRecordsFromValues(item_.get(), 0, 0, 0, values.data(), (WORD)values.size(), body), 0);
        body->html_document = ctx.lexer;
        body->html_root = ctx.root;
        body->html_printer = ReprintParsedHTML;
        item_->internal->loaded_body = body;
        // The status is returned unchecked so that a test can also expect a failure.
        return item_->Commit();
    }

    std::string saved_temp_;
    DBHANDLE db_ = 0;
    NOTEHANDLE note_ = 0;
    std::unique_ptr<OrvekRTItem> item_;
};

TEST_F(MimeSave, HtmlPartIsPrintedFromTheTreeAndOtherPartsStay) {
    Bytes plain = MimePart("Content-Type: text/plain\r\n", "hello");
    // Flagged as if its body lay in an object. The flags checked after the save are plain 2, so a
    // body printed into the part must drop that flag.
    Bytes html = MimePart(kHtmlHeaders, "<p>old</p>", 2 | MIME_PART_BODY_IN_DBOBJECT);
    const char* header_block = "<div>From: A</div>";
    // Text waiting in the session's scratch buffer is expected right after the body tag, and the
    // save must use it up, leaving the length at zero.
    std::strcpy(session->scratch, header_block);
    session->scratch_length = (WORD)std::strlen(header_block);
    ASSERT_EQ(Commit({plain, html}, "<html><body><p>caf\xC3\xA9 &amp; <b>tea</b></p></body></html>"), 0);

    std::vector<Bytes> saved = ItemValues(note_, "Body");
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0], plain);
    const Bytes& part = saved[1];
    std::string body = BodyOf(part);
    EXPECT_NE(body.find("<body><div>From: A</div><p>caf\xC3\xA9 &amp; <b>tea</b></p></body>"), std::string::npos)
        << body;
    // The count leaves out the byte that may be added to make the value's size even.
    EXPECT_EQ(WordAt(part, 2 + 8), (WORD)(body.size() + std::strlen(kHtmlHeaders)));
    EXPECT_EQ(std::string(part.begin() + 22, part.begin() + 22 + std::strlen(kHtmlHeaders)), kHtmlHeaders);
    EXPECT_EQ(FlagsOf(part), 2u);
    EXPECT_EQ(part.size() % 2, 0u);
    EXPECT_EQ(session->scratch_length, 0);
    EXPECT_TRUE(ItemValues(note_, "$FILE").empty());
}

TEST_F(MimeSave, LatinOneDocumentIsPrintedInLatinOne) {
    Bytes html = MimePart(kHtmlHeaders, "x");
    std::string page = "<html><body><p>caf\xE9 \xE2\x82\xAC</p></body></html>";
    ASSERT_EQ(Commit({html}, page, "CharEncoding=latin1"), 0);
    std::vector<Bytes> saved = ItemValues(note_, "Body");
    ASSERT_EQ(saved.size(), 1u);
    // 0xE9 stays one byte; the euro sign (read as three Latin-1 bytes) too.
    EXPECT_NE(BodyOf(saved[0]).find("<p>caf\xE9 \xE2\x82\xAC</p>"), std::string::npos) << BodyOf(saved[0]);
    // The settings outlive this test, so the encoding is set to UTF-8 for whichever parse comes
    // next.
    html_settings.char_encoding = ENC_UTF8;
}

TEST_F(MimeSave, LongMarkupGoesIntoAnAttachedFile) {
    // More than 65535 bytes, the most a part's WORD count can express, so the markup cannot stay
    // in the part.
    std::string text(70000, 'a');
    Bytes html = MimePart(kHtmlHeaders, "<p>old</p>");
    ASSERT_EQ(Commit({html}, "<html><body><p>" + text + "</p></body></html>"), 0);
    std::vector<Bytes> saved = ItemValues(note_, "Body");
    ASSERT_EQ(saved.size(), 1u);
    // The part now carries the attachment's name as its body, and the two added flags tell a
    // reader to look there.
    EXPECT_EQ(BodyOf(saved[0]), "$MIME_PART");
    EXPECT_EQ(FlagsOf(saved[0]), 2u | MIME_PART_BODY_IN_DBOBJECT | MIME_PART_SHARED_DBOBJECT);
    EXPECT_EQ(ItemValues(note_, "$FILE").size(), 1u);
    struct stat info;
    EXPECT_NE(stat(data.file("$MIME_PART").c_str(), &info), 0);  // the spill file is gone

    BLOCKID file{};
    ASSERT_EQ(NSFItemInfo(note_, "$FILE", 5, &file, nullptr, nullptr, nullptr), 0);
    // Extracting the attachment shows that the whole text arrived, not just that an item named
    // $FILE exists.
    ASSERT_EQ(NSFNoteExtractFile(note_, file, data.file("back.html").c_str(), nullptr), 0);
    std::string back = data.readFile("back.html");
    EXPECT_NE(back.find("<p>" + text + "</p></body>"), std::string::npos);
}

TEST_F(MimeSave, FailureLeavesTheNoteAsItWas) {
    // The first part spills and is attached; the second's headers run past
    // its end, so the save fails after the attachment.
    std::string text(70000, 'a');
    Bytes first = MimePart(kHtmlHeaders, "<p>one</p>");
    Bytes second = MimePart(kHtmlHeaders, "<p>two</p>");
    WORD too_long = 4000;
    // The part really has 40 header bytes and a count of 50; a header length of 4000 breaks it
    // without changing its size.
    std::memcpy(&second[2 + 12], &too_long, 2);
    STATUS status = Commit({first, second}, "<html><body><p>" + text + "</p></body></html>");
    EXPECT_EQ(status, kBrokenStructure);
    // Compared byte for byte, the broken header length included; the attachment already made for
    // the first part must be gone too.
    EXPECT_EQ(ItemValues(note_, "Body"), (std::vector<Bytes>{first, second}));
    EXPECT_TRUE(ItemValues(note_, "$FILE").empty());
}
