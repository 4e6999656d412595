// Attachments, image records and image resources streamed as text: base64
// line layouts by mode, compressed and defective objects giving the same
// text, raw text lines, caches written to files, and the escaping writers.
#include <dirent.h>

#include <vadav/item.h>
#include <vadav/memory.h>

#include "records_fixture.h"
#include "session/caches.h"

namespace tolvo::test {
namespace {

// Streams attachments, image records and image resources as base64 or raw text and compares the
// results across their destinations. The helpers reduce a memory buffer, a FILE or a named session
// cache to one string, so the same text can be expected from each. Known line lengths fix the
// layout of each mode, and later tests use a plain stream as the reference for the other sources.
// The last tests export caches to files, including streams that refuse writes.
std::string Bytes(size_t n) {
    std::string s(n, '\0');
    // 7 is odd, so the pattern runs through all 256 byte values before it repeats.
    for (size_t i = 0; i < n; ++i) s[i] = char(i * 7 + 3);
    return s;
}

class StreamsTest : public RecordsTest {
protected:
    // Allows for 1 MiB of content plus the terminating zero. Comparing the returned count with
    // strlen also shows that the text is terminated. It isn't meant for missing attachments, whose
    // status of 1028 would be taken for a length.
    std::string ToBuffer(const char* name, WORD mode) {
        std::string out(Base64AttachmentStreamLength(1 << 20, mode) + 1, '\0');
        DWORD n =
            GenerateBase64StreamFromAttachment(session.get(), note, out.data(), name, nullptr, nullptr, mode);
        EXPECT_EQ(n, strlen(out.c_str()));
        out.resize(n);
        return out;
    }
    std::string ToFile(const char* name, WORD mode) {
        FILE* f = tmpfile();
        GenerateBase64StreamFromAttachment(session.get(), note, nullptr, name, nullptr, f, mode);
        return ReadBack(f);
    }
    // The cache keeps the text of earlier calls, so the length before the call marks where the new
    // text starts.
    std::string ToCache(const char* name, WORD mode) {
        const DWORD before = session->LengthOfCachedStuff("B64");
        DWORD n = GenerateBase64StreamFromAttachmentToCache(session.get(), note, "B64", name, nullptr, mode);
        EXPECT_EQ(session->LengthOfCachedStuff("B64") - before, n);
        return Cache("B64").substr(before);
    }
    // Joins the blocks of that name in order, taking the used bytes of each, since one text may
    // span several blocks.
    std::string Cache(const char* name) {
        std::string text;
        for (cachedstuff_info* s = session->GetNextCache(name, nullptr); s;
             s = session->GetNextCache(name, s))
            text.append(s->data, s->used);
        return text;
    }
    // Rewinds, because the position is at the end after writing, and closes the file; the caller
    // must not use it again.
    static std::string ReadBack(FILE* f) {
        std::string text;
        rewind(f);
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        fclose(f);
        return text;
    }
    // A "$FILE" item whose FILEOBJECT says compressed, with a declared size.
    void AttachCompressed(const char* name, const std::string& content, DWORD declared) {
        // Stores the content unpacked while the FILEOBJECT claims compression. The declared size
        // thus decides alone how the reader treats it: 50000 for 40000 stored bytes looks
        // compressed, 40000 doesn't.
        DWORD rrv = 0;
        ASSERT_EQ(NSFDbAllocObject(db, DWORD(content.size()), 1, 0, &rrv), 0);
        DHANDLE block = NULLHANDLE;
        ASSERT_EQ(OSMemAlloc(0x8000, DWORD(content.size()), &block), 0);
        std::memcpy(OSLockObject(block), content.data(), content.size());
        OSUnlockObject(block);
        ASSERT_EQ(NSFDbWriteObject(db, rrv, block, 0, DWORD(content.size())), 0);
        OSMemFree(block);
        FILEOBJECT object{};
        object.Header.RRV = rrv;
        object.FileNameLength = WORD(strlen(name));
        object.CompressionType = 1;
        object.FileSize = declared;
        // The item value is the type word, the FILEOBJECT in canonical form and the file name
        // without a terminator.
        const DWORD length = 2 + ODSLength(_FILEOBJECT) + object.FileNameLength;
        DHANDLE value = NULLHANDLE;
        ASSERT_EQ(OSMemAlloc(0x8000, length, &value), 0);
        char* p = static_cast<char*>(OSLockObject(value));
        p[0] = char(TYPE_OBJECT & 0xFF);
        p[1] = char(TYPE_OBJECT >> 8);
        void* at = p + 2;
        ODSWriteMemory(&at, _FILEOBJECT, &object, 1);
        // ODSWriteMemory has moved the pointer past the structure, to where the name belongs.
        std::memcpy(at, name, object.FileNameLength);
        OSUnlockObject(value);
        ASSERT_EQ(NSFItemAppendObject(note, 7, "$FILE", 5, BLOCKID{value, 0}, length, TRUE), 0);
    }
    // Counts names starting with Q, which leaves out the .keep file from SetUp. A folder that
    // can't be opened counts as 0.
    size_t TemporaryFiles() {
        size_t n = 0;
        if (DIR* d = opendir(dir.file("tmp").c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] == 'Q') ++n;
            closedir(d);
        }
        return n;
    }
};

// A line takes 57 bytes, which give 76 characters; with CR and LF that makes 78. The 58th byte
// starts a second line of 4 characters, two of them padding, plus its line end: 6 more.
TEST_F(StreamsTest, AttachmentLinesByMode) {
    Attach("57.bin", Bytes(57));
    Attach("58.bin", Bytes(58));
    Attach("51.bin", Bytes(51));
    Attach("big.bin", Bytes(5000));
    std::string one = ToBuffer("57.bin", 0);
    ASSERT_EQ(one.size(), 78u);
    EXPECT_EQ(one.substr(76), "\r\n");
    std::string two = ToBuffer("58.bin", 0);
    ASSERT_EQ(two.size(), 78u + 6u);
    EXPECT_EQ(two.substr(0, 76), one.substr(0, 76));
    EXPECT_EQ(two.substr(78, 2 + 2), two.substr(78, 2) + "==");
    EXPECT_EQ(two.substr(82), "\r\n");
    // Mode 1 differs from mode 0 just in ending the line with a bare LF.
    EXPECT_EQ(ToBuffer("57.bin", 1), one.substr(0, 76) + "\n");
    // Mode 2: every line a folded continuation line of at most 68 characters.
    EXPECT_EQ(ToBuffer("51.bin", 2).size(), 70u);
    EXPECT_EQ(ToBuffer("51.bin", 2)[0], ' ');
    const std::string folded = ToBuffer("big.bin", 2);
    for (size_t at = 0; at < folded.size();) {
        const size_t end = folded.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        EXPECT_EQ(folded[at], ' ');
        // The leading space isn't counted, hence the 1 taken off.
        EXPECT_LE(end - at - 1, 68u);
        at = end + 1;
    }
    // Mode 3: the line end JSON-escaped.
    const std::string json = ToBuffer("57.bin", 3);
    // The line end is four visible characters here, a backslash and a letter twice, so no real CR
    // may appear.
    EXPECT_EQ(json.substr(json.size() - 4), "\\r\\n");
    EXPECT_EQ(json.find('\r'), std::string::npos);
    // A FILE and a cache get the same text in every mode.
    for (WORD mode : {0, 1, 2, 3}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(ToFile("big.bin", mode), ToBuffer("big.bin", mode));
        EXPECT_EQ(ToCache("big.bin", mode), ToBuffer("big.bin", mode));
    }
    char out[8];
    // The status comes back through the same DWORD that otherwise carries the length, so callers
    // have to know that the attachment exists.
    EXPECT_EQ(GenerateBase64StreamFromAttachment(session.get(), note, out, "none", nullptr, nullptr, 0),
              1028u);
    EXPECT_EQ(GenerateBase64StreamFromAttachmentToCache(session.get(), note, "B64", "none", nullptr, 0),
              1028u);
}

TEST_F(StreamsTest, CompressedAndDefectiveObjectsGiveTheSameText) {
    const std::string content = Bytes(40000);
    Attach("plain.bin", content);
    AttachCompressed("packed.bin", content, 50000);  // larger than stored: extracted
    AttachCompressed("defect.bin", content, 40000);  // not larger: through a temporary file
    // Has to exist before the first stream, or the messages of the defective object would be
    // missed.
    LogCapture log;
    for (WORD mode : {0, 1, 2, 3}) {
        SCOPED_TRACE(mode);
        const std::string expected = ToBuffer("plain.bin", mode);
        EXPECT_EQ(ToBuffer("packed.bin", mode), expected);
        EXPECT_EQ(ToBuffer("defect.bin", mode), expected);
        EXPECT_EQ(ToFile("defect.bin", mode), expected);
    }
    EXPECT_TRUE(log.contains("Defect detected! Attachment with incorrect compression size."));
    EXPECT_TRUE(log.contains("Defect corrected! Attachment compression size fixed."));
    // The defective object has been streamed eight times by now, twice in each of four modes.
    EXPECT_EQ(TemporaryFiles(), 0u);  // removed every time
}

TEST_F(StreamsTest, ImageRecordsIntoCachesAndBuffers) {
    // The cut after 100 bytes is a multiple of neither 57 nor 3, so the encoder has to carry bytes
    // from one segment into the next, both within a line and within a group of four characters.
    // The 228 bytes fill four lines exactly.
    ImageChain chain(57 * 4, {std::string(100, 'a'), std::string(57 * 4 - 100, 'b')});
    const std::string image = std::string(100, 'a') + std::string(57 * 4 - 100, 'b');
    const DWORD n = GenerateBase64StreamFromCDRecordsToCache(session.get(), "Img", chain.header(), 0, 1);
    const std::string cached = Cache("Img");
    EXPECT_EQ(n, cached.size());
    EXPECT_EQ(n, 4u * 78u);
    EXPECT_EQ(cached.substr(cached.size() - 2), "\r\n");  // ends with its last full line
    std::string expected(400, '\0');
    expected.resize(GenerateBase64StreamFromBuffer(session.get(), expected.data(),
                                                   reinterpret_cast<const BYTE*>(image.data()),
                                                   DWORD(image.size()), nullptr, 0, 1));
    EXPECT_EQ(cached, expected);
    std::string out(400, '\0');
    out.resize(GenerateBase64StreamFromCDRecords(session.get(), out.data(), chain.header(), nullptr, 0, 1));
    EXPECT_EQ(out, expected);
    // A chain that does not start with an image header writes nothing.
    EXPECT_EQ(GenerateBase64StreamFromCDRecords(session.get(), out.data(), chain.at(1), nullptr, 0, 1), 0u);
}

TEST_F(StreamsTest, ImageResourcesAsBase64) {
    // An image of '/' bytes: mode 3 escapes nearly every character.
    const std::string image(3000, '\xFF');
    std::vector<std::string> data;
    for (size_t at = 0; at < image.size(); at += 1000) data.push_back(image.substr(at, 1000));
    ImageChain images(uint32_t(image.size()), data);
    std::string graphicBytes(32, '\0');
    record_storage graphic{};
    graphic.record_type = SIG_CD_GRAPHIC;
    graphic.record_length = 32;
    graphic.data = graphicBytes.data();
    graphic.next = images.header();
    // The chain is linked both ways, so the header must point back to the graphic record placed
    // before it.
    images.header()->prev = &graphic;
    // The image header's fields where the resource writer reads them.
    ASSERT_EQ(GenerateImageResourceFromCDRecords("Slashes", &graphic, db, TRUE), 0);

    for (WORD mode : {0, 2, 3}) {
        SCOPED_TRACE(mode);
        // Neither start value can be a right answer, so the checks below show that both were
        // really written.
        DWORD length = 12345, own = 9;
        char* text = GenerateBase64StreamFromImageResource(session.get(), db, "Slashes", nullptr, &length,
                                                           &own, "pre:", mode, 1);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(own, 0u);
        EXPECT_EQ(std::string(text, 4), "pre:");
        // The length leaves out the prefix, although the returned pointer starts with it.
        EXPECT_EQ(strlen(text + 4), length);
        std::string expected(20000, '\0');
        expected.resize(GenerateBase64StreamFromBuffer(session.get(), expected.data(),
                                                       reinterpret_cast<const BYTE*>(image.data()),
                                                       DWORD(image.size()), nullptr, mode, 1));
        EXPECT_EQ(std::string(text + 4), expected);
        // The text has to go back together with the ownership value received with it.
        FreeImageResourceStream(session.get(), text, own);
    }
    // 3000 bytes give 4000 characters, which take 53 lines of up to 76, each with a CR and LF:
    // 4106 in total. An unknown resource has length 0.
    EXPECT_EQ(Base64StreamLengthFromImageResource(session.get(), db, "Slashes", 0, 1), 4000u + 53u * 2u);
    EXPECT_EQ(Base64StreamLengthFromImageResource(session.get(), db, "Unknown", 0, 1), 0u);
    DWORD length = 77;
    EXPECT_EQ(GenerateBase64StreamFromImageResource(session.get(), db, "Unknown", nullptr, &length, nullptr,
                                                    "", 0, 1),
              nullptr);
    // On failure the caller's length stays as it was; the null pointer is the sign to test.
    EXPECT_EQ(length, 77u);
}

TEST_F(StreamsTest, RawTextAndCachesToFiles) {
    Attach("lines.txt", "a\r\nb");
    FILE* f = tmpfile();
    // The name matches without regard to case, and CR LF in the attachment comes out as a bare LF.
    ASSERT_EQ(ExportStreamFromAttachment(note, "LINES.txt", nullptr, f), 0);
    EXPECT_EQ(ReadBack(f), "a\nb");
    ASSERT_EQ(ExportStreamFromAttachmentToCache(session.get(), note, "lines.txt", nullptr), 0);
    EXPECT_EQ(Cache(CACHE_ACTONTEXT), "a\nb");
    // Without a FILE the answer is 0 even though the attachment is missing; with one, the same
    // name gives 1028.
    EXPECT_EQ(ExportStreamFromAttachment(note, "none", nullptr, nullptr), 0);
    f = tmpfile();
    EXPECT_EQ(ExportStreamFromAttachment(note, "none", nullptr, f), 1028);
    fclose(f);

    Attach("raw.bin", "RAW\r\nX");
    Attach("b64.bin", Bytes(60));
    // Fills one cache with three kinds of entry. On export the text is written with its CRs
    // removed, the first name is replaced by that attachment's raw text, and the second by its
    // base64 in the mode 1 layout, with bare LF line ends.
    session->CopyToCachedStuff(4, "Out", "x\r\ny", CACHE_KIND_TEXT);
    session->CreateCachedStuff(64, "Out");
    session->CopyToCachedStuff(7, "Out", "raw.bin", CACHE_KIND_ENTRY1);
    session->CopyToCachedStuff(7, "Out", "b64.bin", CACHE_KIND_ENTRY2);
    f = tmpfile();
    ASSERT_EQ(ExportFromCache(session.get(), note, f, "Out"), 0);
    std::string b64(200, '\0');
    b64.resize(
        GenerateBase64StreamFromAttachment(session.get(), note, b64.data(), "b64.bin", nullptr, nullptr, 1));
    EXPECT_EQ(ReadBack(f), "x\nyRAW\nX" + b64);

    // A short write answers 257.
    FILE* full = fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    // Without a buffer the device refuses the write at once; otherwise the failure might not show
    // until fclose, after the status was returned.
    setvbuf(full, nullptr, _IONBF, 0);
    EXPECT_EQ(ExportFromCache(session.get(), note, full, "Out"), 257);
    fclose(full);
}

TEST_F(StreamsTest, EscapingWritersAndTheCacheCallback) {
    XMLifyBufferToCache(session.get(), "<a href=\"x\">&'", "any");
    EXPECT_EQ(Cache(CACHE_ACTONTEXT), "&lt;a href=&quot;x&quot;&gt;&amp;&apos;");
    // Emptied between the calls, because each writer appends to the same cache.
    session->CleanUpCachedStuff(CACHE_ACTONTEXT);
    JSONifyBufferToCache(session.get(), "a\"/\\\n\r\t\x01", "any");
    EXPECT_EQ(Cache(CACHE_ACTONTEXT), "a\\\"\\/\\\\\\n\\r\\t\\u0001") << "every control escaped";
    session->CleanUpCachedStuff(CACHE_ACTONTEXT);
    // An empty third argument suppresses the output although there is text, and an empty text adds
    // nothing either.
    JSONifyBufferToCache(session.get(), "text", "");
    XMLifyBufferToCache(session.get(), "", "any");
    EXPECT_EQ(Cache(CACHE_ACTONTEXT), "");
    // Long texts arrive whole across the blocks.
    const std::string longText(1500, '<');
    XMLifyBufferToCache(session.get(), longText.c_str(), "any");
    EXPECT_EQ(Cache(CACHE_ACTONTEXT).size(), 1500u * 4);

    cache_write_context context{session.get(), "Got", 0, 0};
    // The size and the count are multiplied, 2 * 3 = 6 bytes, and the result reports how many were
    // taken. Without a session it is 0, so nothing was stored.
    EXPECT_EQ(WriteMemoryCallbackToCache("abcdef", 2, 3, &context), 6u);
    EXPECT_EQ(context.total, 6u);
    EXPECT_EQ(Cache("Got"), "abcdef");
    cache_write_context none{nullptr, "Got", 0, 0};
    EXPECT_EQ(WriteMemoryCallbackToCache("abc", 1, 3, &none), 0u);
}

}  // namespace
}  // namespace tolvo::test

namespace tolvo::test {
namespace {

// A FILE whose first write fails and whose later writes are kept.
struct FlakyFile {
    int writes = 0;
    std::string kept;
    static ssize_t Write(void* cookie, const char* data, size_t size) {
        auto* f = static_cast<FlakyFile*>(cookie);
        // For a cookie stream, 0 from the write function means an error, so the first write is
        // lost and later ones are kept.
        if (f->writes++ == 0) return 0;
        f->kept.append(data, size);
        return ssize_t(size);
    }
};

TEST_F(StreamsTest, AShortWriteLeavesLaterSegmentsWritten) {
    Attach("raw.bin", "R\r\nS");
    session->CopyToCachedStuff(3, "Flaky", "one", CACHE_KIND_TEXT);
    // Starts a new block, so that "one" and "two" are written separately and the failure hits just
    // the first.
    session->CreateCachedStuff(64, "Flaky");
    session->CopyToCachedStuff(3, "Flaky", "two", CACHE_KIND_TEXT);
    session->CreateCachedStuff(64, "Flaky");
    session->CopyToCachedStuff(7, "Flaky", "raw.bin", CACHE_KIND_ENTRY1);
    FlakyFile flaky;
    cookie_io_functions_t io{nullptr, FlakyFile::Write, nullptr, nullptr};
    FILE* f = fopencookie(&flaky, "w", io);
    ASSERT_NE(f, nullptr);
    // Unbuffered, so each write of the export reaches FlakyFile on its own; buffering would merge
    // them into one.
    setvbuf(f, nullptr, _IONBF, 0);
    // The failure of "one" doesn't stop the export: "two" and the attachment's text still follow.
    // The result must nevertheless stay 257 and not be replaced by the success of the last step.
    EXPECT_EQ(ExportFromCache(session.get(), note, f, "Flaky"), 257);  // the raw copy that worked keeps it
    fclose(f);
    EXPECT_EQ(flaky.kept, "twoR\nS");
}

}  // namespace
}  // namespace tolvo::test
