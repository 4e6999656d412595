// Attachment files of a note: made from buffers and caches, found by their
// stored name, copied under a free name, removed, chained for the item, and
// the file helpers (directories, CD files, text files) with their paths
// confined to the allowed folders.
#include <sys/stat.h>
#include <unistd.h>

#include <vadav/item.h>

#include "item/rtitem.h"
#include "records_fixture.h"
#include "session/caches.h"
#include "temp_data.h"

namespace tolvo::test {
namespace {

// Checks the attachment calls and file helpers by what they return and by what is then on the note
// or on disk. A test puts attachments on the fixture's note, runs the call under test, and reads
// the result back through a lookup, an extraction or dir.readFile. Attachments stay on the note
// between steps, so a removal changes what later lines find and the order of statements matters.
// Buffers, chain nodes and extra notes obtained along the way are released by the test itself.
class FilesTest : public RecordsTest {
protected:
    // Lists the attachments by removing them: an empty name with 1 as last argument takes the
    // first one off the note and writes its name back, until the call returns 0. Nothing it listed
    // is left on the note, so call it last.
    std::vector<std::string> Names(NOTEHANDLE n) {
        std::vector<std::string> names;
        char name[256];
        for (;;) {
            // The previous round left a name here; without the reset the next call would ask for
            // that removed attachment instead of the first one left.
            name[0] = '\0';
            if (!RemoveAttachmentByInternal(n, name, 1)) break;
            names.push_back(name);
        }
        return names;
    }
};

TEST_F(FilesTest, AttachmentsFromBuffersAreFoundWithoutRegardToCase) {
    Attach("report.pdf", "PDF bytes");
    Attach("empty_1", "");
    char name[256] = "Report.PDF";
    EXPECT_EQ(FileAttachmentExistsFromInternal(note, name, 0, 0), 1);
    EXPECT_EQ(FileAttachmentExistsFromInternal(note, name, 0, 1), 1);  // as UTF-8 too
    char stored[256];
    ASSERT_EQ(ExternalFileNameFromInternal(note, "REPORT.pdf", 0, stored), 0);
    EXPECT_STREQ(stored, "report.pdf");
    // A length of 0 takes the whole string, while 6 stops after six characters; no attachment has
    // that shorter name, so the result is the not-found 546 and not a prefix match.
    EXPECT_EQ(ExternalFileNameFromInternal(note, "report.pdfx", 6, stored), 546);  // "report" alone
    EXPECT_EQ(ExternalFileNameFromInternal(note, nullptr, 0, stored), 257);

    DWORD size = 0;
    TIMEDATE created{}, modified{};
    EXPECT_EQ(FileTimeDatesSizeFromInternal(note, "report.pdf", &created, &modified, &size), 0);
    EXPECT_EQ(size, 9u);
    EXPECT_NE(created.Innards[0] | created.Innards[1], 0u);
    EXPECT_EQ(FileTimeDatesSizeFromInternal(note, "none", nullptr, nullptr, &size), 546);
    EXPECT_EQ(FileSizeFromInternal(db, note, "empty_1", &size, 0), 0);
    EXPECT_EQ(size, 0u);  // a 0-byte attachment
    // Starts at 9 so that the 0 expected below must have been written by the call.
    WORD compression = 9;
    EXPECT_EQ(FileCompressionFromInternal(db, note, "report.pdf", &compression), 0);
    EXPECT_EQ(compression, 0);
    char first[256];
    EXPECT_EQ(GetFirstFileAttachmentName(note, first), 0);
    EXPECT_STREQ(first, "report.pdf");

    char* buffer = nullptr;
    ASSERT_EQ(ExtractFileToBuffer(note, "REPORT.PDF", &buffer, &size, 0), 0);
    EXPECT_EQ(std::string(buffer, size), "PDF bytes");
    delete[] buffer;
    // The pointer still holds the freed address here, so the null check that follows shows that a
    // failed extraction resets it.
    EXPECT_EQ(ExtractFileToBuffer(note, "none", &buffer, &size, 0), 546);
    EXPECT_EQ(buffer, nullptr);

    // "empty_1" ends in a digit: empty; only report.pdf counts.
    EXPECT_EQ(NonSystemAttachmentsExist(db, note), 1);
    EXPECT_EQ(RemoveEmptyAttachments(note, 1), 0);
    EXPECT_EQ(ExternalFileNameFromInternal(note, "empty_1", 0, stored), 546);

    NOTEHANDLE bare = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db, &bare), 0);
    EXPECT_EQ(GetFirstFileAttachmentName(bare, first), 546);
    EXPECT_EQ(NonSystemAttachmentsExist(db, bare), 0);
    // A made-up non-null address, so the null expected below must come from the call, which treats
    // a note without attachments as success with an empty chain.
    attachment_chain_node* chain = reinterpret_cast<attachment_chain_node*>(1);
    EXPECT_EQ(CreateAttachmentChain(session.get(), bare, 171, &chain, 1), 0);
    EXPECT_EQ(chain, nullptr);
    NSFNoteClose(bare);
}

TEST_F(FilesTest, CopiesTakeAFreeName) {
    NOTEHANDLE target = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db, &target), 0);
    const std::string longName = "a-name-of-twenty-four-b.txt";
    Attach("a.txt", "new content");
    Attach(longName, "long");
    // With a.txt and a_2.txt both taken on the target, the copy below becomes a_3.txt; a_1.txt is
    // free but is not chosen.
    ASSERT_EQ(CreateAttachmentBackendFromBuffer(db, target, "a.txt", "1", 1), 0);
    ASSERT_EQ(CreateAttachmentBackendFromBuffer(db, target, "a_2.txt", "2", 1), 0);
    ASSERT_EQ(CreateAttachmentBackendFromBuffer(db, target, longName.c_str(), "3", 1), 0);

    char newName[ATTACH_COPY_NAME_SIZE];
    ASSERT_EQ(CopyAttachmentBackend(db, note, target, "a.txt", newName), 0);
    EXPECT_STREQ(newName, "a_3.txt");
    char* bytes = nullptr;
    DWORD size = 0;
    ASSERT_EQ(ExtractFileToBuffer(target, "a_3.txt", &bytes, &size, 0), 0);
    EXPECT_EQ(std::string(bytes, size), "new content");
    delete[] bytes;
    ASSERT_EQ(CopyAttachmentBackend(db, note, target, longName.c_str(), newName), 0);
    // The base of this name has 23 characters. It is not extended by a counter but replaced by a
    // short name that carries the 2 and keeps the extension.
    EXPECT_STREQ(newName, "att2.txt");
    EXPECT_EQ(CopyAttachmentBackend(db, note, target, "none.txt", newName), 1028);
    NSFNoteClose(target);
}

TEST_F(FilesTest, RemovalMatchesNumberedCopies) {
    Attach("x_7.pdf", "a");
    Attach("y.doc", "b");
    Attach("z.doc", "c");
    char name[256] = "x.pdf";
    // There is no x.pdf on the note; the call matches x_7.pdf, the same name with a counter. It
    // returns 1 for removed and 0 for nothing removed, not a status where 0 means success.
    EXPECT_EQ(RemoveAttachmentByInternal(note, name, 0), 1);
    char stored[256];
    EXPECT_EQ(ExternalFileNameFromInternal(note, "x_7.pdf", 0, stored), 546);
    strcpy(name, "nothing.pdf");
    EXPECT_EQ(RemoveAttachmentByInternal(note, name, 0), 0);
    name[0] = '\0';
    EXPECT_EQ(RemoveAttachmentByInternal(note, name, 1), 1);  // the first, named back
    EXPECT_STREQ(name, "y.doc");
    EXPECT_EQ(Names(note), (std::vector<std::string>{"z.doc"}));
}

TEST_F(FilesTest, TheChainShowsNamesWithoutCounters) {
    // The short name drops the three-digit counter of scan.003.tif, but keeps the two digits of
    // scan.03.tif and the middle letter of a.b.c. The chain leaves out mime1.htm and
    // logo.icon.gif.
    for (const char* n : {"scan.003.tif", "scan.03.tif", "a.b.c", "mime1.htm", "logo.icon.gif", "plain.txt"})
        Attach(n, "data");
    Attach("data_1", "");
    attachment_chain_node* chain = nullptr;
    ASSERT_EQ(CreateAttachmentChain(session.get(), note, 171, &chain, 1), 0);
    std::vector<std::pair<std::string, std::string>> got;
    for (attachment_chain_node* n = chain; n; n = n->next) {
        got.emplace_back(n->short_name, n->file_name);
        EXPECT_STREQ(n->file_name_converted, n->file_name);
        EXPECT_EQ(n->referenced, 0u);
    }
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"scan.tif", "scan.003.tif"},
                                                                     {"scan.03.tif", "scan.03.tif"},
                                                                     {"a.b.c", "a.b.c"},
                                                                     {"plain.txt", "plain.txt"}}));
    while (chain) {
        // Read before the delete, because the link lies in the node being freed.
        attachment_chain_node* next = chain->next;
        delete chain;
        chain = next;
    }
    char stored[256];
    EXPECT_EQ(ExternalFileNameFromInternal(note, "logo.icon.gif", 0, stored), 0);  // kept on the note
    EXPECT_EQ(ExternalFileNameFromInternal(note, "data_1", 0, stored), 546);       // empty: removed
    EXPECT_EQ(CreateAttachmentChain(session.get(), note, 171, nullptr, 1), 257);
}

TEST_F(FilesTest, AttachmentsFromCachesAreAsLongAsTheirContent) {
    Attach("part.bin", "RAW");
    session->CopyToCachedStuff(6, "Mime", "Head\r\n", CACHE_KIND_TEXT);
    // Nothing of the 64 asked for here shows in the attachment: the expected bytes run from the
    // head straight on to RAW.
    session->CreateCachedStuff(64, "Mime");
    // ENTRY1 inserts the bytes of the named attachment as they are, ENTRY2 inserts them as base64
    // with a line end, so RAW becomes UkFX. The name gone.bin is not on the note; it adds nothing
    // and does not fail the call.
    session->CopyToCachedStuff(8, "Mime", "part.bin", CACHE_KIND_ENTRY1);
    session->CopyToCachedStuff(8, "Mime", "PART.BIN", CACHE_KIND_ENTRY2);
    session->CopyToCachedStuff(8, "Mime", "gone.bin", CACHE_KIND_ENTRY1);
    session->CopyToCachedStuff(4, "Mime", "Tail", CACHE_KIND_TEXT);
    ASSERT_EQ(CreateAttachmentBackendFromCache(session.get(), db, note, note, "mail.eml", "Mime"), 0);
    char* bytes = nullptr;
    DWORD size = 0;
    ASSERT_EQ(ExtractFileToBuffer(note, "mail.eml", &bytes, &size, 0), 0);
    EXPECT_EQ(std::string(bytes, size), "Head\r\nRAWUkFX\r\nTail");  // no trailing zeros
    delete[] bytes;
    EXPECT_EQ(CreateAttachmentBackendFromCache(session.get(), db, note, note, "none.eml", "Nothing"), 546);
}

TEST_F(FilesTest, ExtractionStaysInsideItsFolder) {
    // A stored name that climbs out of the folder lands as its base name inside it.
    ASSERT_EQ(CreateAttachmentBackendFromBuffer(db, note, "../../x", "escaped", 7), 0);
    char path[1024];
    const std::string folder = dir.file("tmp/out/");
    ASSERT_EQ(MakeDirectoryIfNecessary(folder.c_str()), 1);
    ASSERT_EQ(ExtractFirstFileCopyingName(note, folder.c_str(), path), 0);
    EXPECT_EQ(std::string(path), folder + "x");
    EXPECT_EQ(dir.readFile("tmp/out/x"), "escaped");
    // Two levels above tmp/out/ is the fixture's root, so this is where the file would be if the
    // stored name were joined to the folder unchanged.
    EXPECT_NE(access(dir.file("x").c_str(), F_OK), 0);

    Attach("doc.txt", "text");
    EXPECT_EQ(ExtractFileGivenName(note, "doc.txt", dir.file("tmp/doc.txt").c_str()), 0);
    EXPECT_EQ(dir.readFile("tmp/doc.txt"), "text");
    // A place outside tmp, the same place reached through tmp/.., and a relative path are all
    // refused with 1028.
    for (const std::string& target :
         {dir.file("doc.txt"), dir.file("tmp/../doc.txt"), std::string("rel.txt")}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(ExtractFileGivenName(note, "doc.txt", target.c_str()), 1028);
    }
    EXPECT_NE(access(dir.file("doc.txt").c_str(), F_OK), 0);
}

TEST_F(FilesTest, DirectoriesAreMadeLevelByLevel) {
    LogCapture log;
    const std::string deep = dir.file("tmp/out/a/b/c");
    EXPECT_EQ(MakeDirectoryIfNecessary(deep.c_str()), 1);
    struct stat st;
    ASSERT_EQ(stat(deep.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(dir.file("tmp/out/a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(MakeDirectoryIfNecessary(deep.c_str()), 1);  // already there

    // The filler is 257 less the prefix, so the path has exactly 257 characters however long the
    // temporary folder's own name is.
    const std::string tooLong = dir.file("tmp/") + std::string(257 - dir.file("tmp/").size(), 'd');
    ASSERT_EQ(tooLong.size(), 257u);
    EXPECT_EQ(MakeDirectoryIfNecessary(tooLong.c_str()), 0);
    EXPECT_TRUE(log.contains("Failed to create directory '" + tooLong + "' as it exceeded length allowed"));
    EXPECT_EQ(MakeDirectoryIfNecessary(dir.file("outside").c_str()), 0);
    EXPECT_NE(access(dir.file("outside").c_str(), F_OK), 0);
}

TEST_F(FilesTest, TextFilesBecomeParagraphs) {
    // A limit of 4 cuts "abcdef" into portions of three characters, one less than the limit, and
    // each portion counts a paragraph break of its own. A final newline adds a break but no empty
    // text.
    struct {
        const char* text;
        WORD lineLength;
        std::vector<std::string> texts;
        size_t breaks;
    } const cases[] = {
        {"a\nb", 132, {"a", "b"}, 1},
        {"a\nb\n", 132, {"a", "b"}, 2},
        {"a\r\nb", 132, {"a", "b"}, 1},
        {"abcdef", 4, {"abc", "def"}, 2},  // portions of a long line, each a line
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The fixture's record list is shared by the cases; without this the counts would include
        // the records of the case before.
        records.clear();
        ASSERT_EQ(GenerateCDRecordsFromTextFile(ImportFolderFile("t.txt", c.text).c_str(), c.lineLength,
                                                state.get()),
                  0);
        std::vector<std::string> texts;
        size_t breaks = 0;
        for (const Rec& r : records) {
            if (r.signature == SIG_CD_TEXT) texts.push_back(r.bytes.substr(8));
            if (r.signature == SIG_CD_PARAGRAPH) ++breaks;
        }
        EXPECT_EQ(texts, c.texts);
        EXPECT_EQ(breaks, c.breaks);
        // In the cases with one break this is that break, and the reference to its paragraph style
        // follows it directly.
        EXPECT_EQ(records[1].signature, SIG_CD_PARAGRAPH);
        EXPECT_EQ(records[2].signature, SIG_CD_PABREFERENCE);
    }
    EXPECT_EQ(GenerateCDRecordsFromTextFile(dir.file("import/none.txt").c_str(), 132, state.get()), 259);
    // This file exists on a usual system, so 1028 tells a refused folder apart from the 259 of a
    // missing file.
    EXPECT_EQ(GenerateCDRecordsFromTextFile("/etc/passwd", 132, state.get()), 1028);
}

TEST_F(FilesTest, ItemsBecomeCDFiles) {
    OrvekRTItem item(session.get());
    ASSERT_EQ(NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, "\x85\xFF\x06\x00\x01\x02", 6), 0);
    ASSERT_EQ(item.ConnectBackend(note, "Body", 0), 0);
    ASSERT_EQ(CopyRTItemToFile(&item, dir.file("tmp/body.cd").c_str()), 0);
    // The file is the six item bytes behind a two-byte 01 00. The length 8 is given because the
    // bytes contain zeros, where a plain literal would end.
    EXPECT_EQ(dir.readFile("tmp/body.cd"), std::string("\x01\x00\x85\xFF\x06\x00\x01\x02", 8));
    // No file made: the failure, not success.
    EXPECT_EQ(CopyRTItemToFile(&item, dir.file("tmp/no/such/dir/body.cd").c_str()), 3599);
    EXPECT_EQ(CopyRTItemToFile(&item, dir.file("body.cd").c_str()), 1028);
}

}  // namespace
}  // namespace tolvo::test

namespace tolvo::test {
namespace {

TEST_F(FilesTest, FirstAttachmentsAndChainsWithoutNames) {
    Attach("scan.001.jpg", "x");
    Attach("other.txt", "y");
    char name[256] = "";
    // An empty name finds nothing while the third argument is 0; with 1 it means the first
    // attachment, whose name is written back.
    EXPECT_EQ(FileAttachmentExistsFromInternal(note, name, 0, 0), 0);
    EXPECT_EQ(FileAttachmentExistsFromInternal(note, name, 1, 0), 1);
    EXPECT_STREQ(name, "scan.001.jpg");
    attachment_chain_node* chain = nullptr;
    // With 0 as last argument the nodes carry the stored name but an empty short name.
    ASSERT_EQ(CreateAttachmentChain(session.get(), note, 171, &chain, 0), 0);
    ASSERT_NE(chain, nullptr);
    EXPECT_STREQ(chain->short_name, "");
    EXPECT_STREQ(chain->file_name, "scan.001.jpg");
    ASSERT_NE(chain->next, nullptr);
    EXPECT_EQ(chain->next->next, nullptr);
    // The second node goes first, as it is reached through the head.
    delete chain->next;
    delete chain;
}

}  // namespace
}  // namespace tolvo::test
