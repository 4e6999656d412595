// Rich text copied between items: records and note links, the attachments
// and OLE objects carried between notes, the old items and the attachments
// they name replaced only once the copy is saved, and a failed copy that
// leaves the target note as it was.
#include <dirent.h>

#include <cstring>
#include <string>

#include <vadav/attach.h>
#include <vadav/memory.h>

#include "base/bytes.h"
#include "records/copies.h"
#include "records_fixture.h"
#include "rich_text_soundness.h"

using namespace tolvo::test;

namespace {

// A file may arrive in several pieces, so the bytes are appended. Returning 0 asks for the next
// piece.
STATUS Collect(const BYTE* bytes, DWORD length, void* context) {
    static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(bytes), length);
    return 0;
}

// The copy starts at the record's signature, so offsets used in the tests count from there and not
// from behind the header.
STATUS CollectRecord(char* record, WORD signature, DWORD length, void* context) {
    auto* out = static_cast<std::vector<std::pair<WORD, Bytes>>*>(context);
    out->push_back({signature, Bytes(record, record + length)});
    return 0;
}

// Files the copies left in the temporary directory.
int CopyLeftovers() {
    int count = 0;
    // The name is built from pointer and length, so it need not end in a NUL. A directory that
    // cannot be opened counts as holding no leftovers.
    if (DIR* dir = opendir(std::string(temp_directory, temp_directory_len).c_str())) {
        while (dirent* e = readdir(dir)) count += std::strncmp(e->d_name, "tolvo-copy-", 11) == 0;
        closedir(dir);
    }
    return count;
}

// Hotspot data carries the file name with its closing NUL, so "a.pdf" takes 6 bytes.
std::string FileName(const std::string& name) { return name + std::string(1, '\0'); }

}  // namespace

class Copies : public RecordsTest {
protected:
    void SetUp() override {
        RecordsTest::SetUp();
        OpenNote();  // the source
        ASSERT_EQ(NSFNoteCreate(db, &target), 0);
        Checked(&target);
    }
    void TearDown() override {
        // The check runs while both notes are still open.
        ExpectWrittenSound();
        // An ASSERT leaves a test at once, so a failure still set is switched off before anything
        // is released.
        VadavFailAllocationAfter(0);
        // The items were made with the session and bound to the notes, so they go before either.
        items.clear();
        if (target) NSFNoteClose(target);
        RecordsTest::TearDown();
    }
    // The vector owns the item and the caller gets a plain pointer. It stays valid when the vector
    // grows, which lets a test bind two items in one call.
    OrvekRTItem* Bound(NOTEHANDLE on, const char* name) {
        items.push_back(std::make_unique<OrvekRTItem>(session.get()));
        EXPECT_EQ(items.back()->ConnectBackend(on, name, 0), 0);
        return items.back().get();
    }
    // The same upload file is overwritten for each attachment. The name given to the note is
    // separate from it.
    void Attach(NOTEHANDLE on, const std::string& name, const std::string& content) {
        ASSERT_TRUE(data.writeFile("upload.bin", content));
        ASSERT_EQ(NSFNoteAttachFile(on, "$FILE", 5, data.file("upload.bin").c_str(), name.c_str(), 0), 0);
    }
    // A missing attachment gives an empty string, the same as an empty file would.
    static std::string Attachment(NOTEHANDLE on, const char* name) {
        BLOCKID item{};
        std::string bytes;
        if (FindAttachmentItem(on, name, &item, nullptr) == 0) NSFNoteExtractWithCallback(on, item, nullptr, 0, Collect, &bytes);
        return bytes;
    }
    static int Count(NOTEHANDLE on, const char* name) { return int(NoteItemsNamed(on, name).size()); }
    static std::vector<std::pair<WORD, Bytes>> Stored(NOTEHANDLE on, const char* name) {
        std::vector<std::pair<WORD, Bytes>> records;
        // A long rich text may be spread over several items of one name. Their records are joined
        // here in item order.
        for (const Bytes& v : ItemValues(on, name)) EnumCompositeMemory(v.data(), DWORD(v.size()), CollectRecord, &records);
        return records;
    }
    static std::vector<WORD> Sigs(NOTEHANDLE on, const char* name) {
        std::vector<WORD> s;
        for (const auto& r : Stored(on, name)) s.push_back(r.first);
        return s;
    }
    // Source Body: text, a hotspot on an attached file, text.
    void SourceWithFile(const char* file) {
        RichText rt;
        rt.text("see ").hotspotBegin(4, 0, FileName(file)).text(file).hotspotEnd().text(" end");
        ASSERT_EQ(rt.appendTo(note, "Body"), 0);
        // The content includes the file's name, so a test can tell which file arrived.
        Attach(note, file, std::string("bytes of ") + file);
    }
    NOTEHANDLE target = NULLHANDLE;
    std::vector<std::unique_ptr<OrvekRTItem>> items;
};

TEST_F(Copies, BetweenNotesTheRecordsAndTheirAttachmentsGoOver) {
    SourceWithFile("a.pdf");
    RichText old;
    // The copy has to replace this text: were it appended to, the signatures below would not match
    // the source.
    old.text("old body");
    ASSERT_EQ(old.appendTo(target, "Body"), 0);
    OrvekRTItem* from = Bound(note, "Body");
    OrvekRTItem* to = Bound(target, "Body");
    // The third argument is 0 for a copy between two notes and 1 within one note.
    ASSERT_EQ(CopyRTItem(from, to, 0, 0), 0);
    EXPECT_EQ(Sigs(target, "Body"), Sigs(note, "Body"));
    // Asked for in capitals although it was attached in small letters: the lookup ignores case.
    EXPECT_EQ(Attachment(target, "A.PDF"), "bytes of a.pdf");
    EXPECT_EQ(CopyLeftovers(), 0);
    EXPECT_EQ(to->internal->output_body, nullptr);
    EXPECT_SOUND_NOTE(target);
}

// A cell whose background picture is a file of the note (a mail's kept
// picture) takes the file along; a name of an image resource, which the
// note holds no file of, carries nothing; two cells of one picture, one file.
TEST_F(Copies, CellBackgroundPicturesGoWithTheirCells) {
    // Builds a record of 36 fixed bytes followed by the name without a NUL. For "bg_x.png" the
    // length byte is 36 + 8 = 44 and the name length 8. Just the low byte of the length is set, so
    // a name must stay below 220 characters.
    auto background = [](const std::string& name) {
        Bytes r(36, 0);
        r[0] = 0x78;
        r[1] = 0xFF;
        r[2] = BYTE(36 + name.size());
        r[8] = 3;    // named element
        r[10] = 19;  // image
        r[12] = BYTE(name.size());
        r.insert(r.end(), name.begin(), name.end());
        return r;
    };
    RichText rt;
    rt.tableBegin().cell().raw(0xFF78, background("bg_x.png")).text("a").cell().raw(0xFF78, background("bg_x.png"));
    rt.text("b").cell().raw(0xFF78, background("resource.gif")).text("c").tableEnd();
    ASSERT_EQ(rt.appendTo(note, "Body"), 0);
    Attach(note, "bg_x.png", "picture bytes");
    RichText old;
    old.text("old body");
    ASSERT_EQ(old.appendTo(target, "Body"), 0);
    ASSERT_EQ(CopyRTItem(Bound(note, "Body"), Bound(target, "Body"), 0, 0), 0);
    EXPECT_EQ(Attachment(target, "bg_x.png"), "picture bytes");
    // One file for two cells of the same name, and none for resource.gif.
    EXPECT_EQ(Count(target, "$FILE"), 1);
    EXPECT_SOUND_NOTE(target);
}

TEST_F(Copies, WithinOneNoteNoAttachmentIsCopied) {
    SourceWithFile("a.pdf");
    OrvekRTItem* from = Bound(note, "Body");
    OrvekRTItem* to = Bound(note, "Copy");
    ASSERT_EQ(CopyRTItem(from, to, 1, 0), 0);
    EXPECT_EQ(Sigs(note, "Copy"), Sigs(note, "Body"));
    EXPECT_EQ(Count(note, "$FILE"), 1);
    EXPECT_SOUND_NOTE(note);  // both items name the one file
}

TEST_F(Copies, DoclinksAreResolvedOrLeftOut) {
    // Two words stored low byte first, the second a count of 1, stand ahead of the link. That link
    // has index 0, which the first doclink below names. Index 7 has no entry.
    Bytes links = {0x07, 0x00, 1, 0};
    NOTELINK link = MakeNoteLink(42);
    links.insert(links.end(), reinterpret_cast<const uint8_t*>(&link), reinterpret_cast<const uint8_t*>(&link + 1));
    AppendValue("$Links", links);
    RichText rt;
    rt.text("a").link2(0, "ab").text("b").link2(7, "gone").text("c");  // "ab" and two NULs: 5 bytes
    ASSERT_EQ(rt.appendTo(note, "Body"), 0);
    ASSERT_EQ(CopyRTItem(Bound(note, "Body"), Bound(target, "Body"), 0, 0), 0);
    std::vector<std::pair<WORD, Bytes>> copied = Stored(target, "Body");
    // Five records went in: three texts, the resolved link and the unresolved one.
    ASSERT_EQ(copied.size(), 4u);  // the unresolved doclink vanished
    EXPECT_EQ(copied[1].first, SIG_CD_LINKEXPORT2);
    const Bytes& exported = copied[1].second;
    // The 6-byte head of the link record gives way to one of 44 bytes and the 5 string bytes stay,
    // which makes 49. The link itself sits at offset 4.
    EXPECT_EQ(Word(exported.data() + 2), 6 + 5 - 6 + 44);  // an odd length word
    ASSERT_GE(exported.size(), 44u + 5);
    EXPECT_EQ(std::memcmp(exported.data() + 4, &link, sizeof link), 0);
    EXPECT_EQ(std::string(exported.begin() + 44, exported.begin() + 46), "ab");
    // The odd record is padded in the stored value, while its length word remains 49.
    for (const Bytes& v : ItemValues(target, "Body")) EXPECT_EQ(v.size() % 2, 0u);
}

TEST_F(Copies, AFailedCopyLeavesTheTargetItsItemsAndAttachments) {
    SourceWithFile("new.txt");
    RichText old;
    old.text("old body, long enough to name its attachment: ").hotspotBegin(4, 0, FileName("old.txt"));
    old.text("old.txt").hotspotEnd().text(std::string(80, '.'));
    ASSERT_EQ(old.appendTo(target, "Body"), 0);
    Attach(target, "old.txt", "old bytes");
    const std::vector<Bytes> before = ItemValues(target, "Body");
    OrvekRTItem* from = Bound(note, "Body");
    OrvekRTItem* to = Bound(target, "Body");
    STATUS status = 0;
    DWORD n = 1;
    // Moves the failure one allocation further in each round until the copy gets through. The same
    // two items serve all rounds, so a failed copy must also leave them fit for the next try. The
    // bound of 400 ends the loop should no copy succeed.
    for (; n < 400; ++n) {
        VadavFailAllocationAfter(n);
        status = CopyRTItem(from, to, 0, 0);
        VadavFailAllocationAfter(0);
        if (!status) break;
        SCOPED_TRACE(n);
        ASSERT_EQ(ItemValues(target, "Body"), before);
        ASSERT_EQ(Attachment(target, "old.txt"), "old bytes");
        ASSERT_EQ(Count(target, "$FILE"), 1);
        // The half-built output must be gone as well, or the next round would continue from it.
        ASSERT_EQ(to->internal->output_body, nullptr);
    }
    ASSERT_EQ(status, 0) << n;
    // The copy failed at least once, so the checks in the loop did run.
    EXPECT_GT(n, 1u);
    EXPECT_EQ(Sigs(target, "Body"), Sigs(note, "Body"));
    EXPECT_EQ(Attachment(target, "new.txt"), "bytes of new.txt");
    EXPECT_EQ(Attachment(target, "old.txt"), "");  // the old text named it
    EXPECT_EQ(CopyLeftovers(), 0);
}

TEST_F(Copies, ASourceItemThatIsNotRichTextChangesNothing) {
    RichText old;
    old.text("kept");
    ASSERT_EQ(old.appendTo(target, "Body"), 0);
    const std::vector<Bytes> before = ItemValues(target, "Body");
    items.push_back(std::make_unique<OrvekRTItem>(session.get()));
    OrvekRTItem* from = items.back().get();
    from->ConnectBackend(note, "Body", 0);  // named while the note has no Body yet
    // Body becomes a plain text item after the source was bound to the name, so the copy itself
    // has to notice the type. MAXWORD says that the string ends with a NUL.
    ASSERT_EQ(NSFItemSetText(note, "Body", "plain", MAXWORD), 0);
    EXPECT_EQ(CopyRTItem(from, Bound(target, "Body"), 0, 0), kBadArgument);
    // The detail is read from the source item, the one at fault.
    EXPECT_EQ(from->error_detail, 20026);
    EXPECT_EQ(ItemValues(target, "Body"), before);
}

TEST_F(Copies, OleObjectsGoOverWithTheirInformation) {
    const std::string object = "EXT12345";
    RichText rt;
    CDOLEBEGIN ole{};
    // The object's name follows the fixed part of the record, so its length of 8 has to be stored
    // ahead of it.
    ole.AttachNameLength = WORD(object.size());
    CDOLEEND end{};
    rt.record(SIG_CD_OLEBEGIN, _CDOLEBEGIN, &ole, sizeof ole, object);
    rt.record(SIG_CD_OLEEND, _CDOLEEND, &end, sizeof end);
    rt.text("object");
    ASSERT_EQ(rt.appendTo(note, "Body"), 0);
    ASSERT_TRUE(data.writeFile("ole.bin", "ole bytes"));
    GUID cls{};
    cls.Data1 = 0x12345678;
    ASSERT_EQ(NSFNoteAttachOLE2Object(note, data.file("ole.bin").c_str(), object.c_str(), TRUE, "A drawing", "Body",
                                      &cls, 3, TRUE, FALSE, 0),
              0);
    ASSERT_EQ(CopyRTItem(Bound(note, "Body"), Bound(target, "Body"), 0, 0), 0);
    EXPECT_EQ(Attachment(target, object.c_str()), "ole bytes");
    std::vector<Bytes> info = ItemValues(target, "$OLEOBJINFO");
    ASSERT_EQ(info.size(), 1u);
    const Bytes& v = info[0];
    // A type word of 2 bytes, a fixed part of 48, the 8 characters of the object name and the 9 of
    // the description: at least 67 bytes, with the description starting at 58.
    ASSERT_GE(v.size(), 2u + 48 + object.size() + 9);
    EXPECT_EQ(Word(v.data() + 2 + 30), 3);   // display format
    EXPECT_EQ(LoadU32(v.data() + 2 + 32), 1u);  // scripted
    EXPECT_EQ(LoadU32(v.data() + 2 + 12), 0x12345678u);
    EXPECT_EQ(std::string(v.begin() + 2 + 48 + long(object.size()), v.begin() + 2 + 48 + long(object.size()) + 9),
              "A drawing");
    EXPECT_EQ(CopyLeftovers(), 0);
}

TEST_F(Copies, FontsAreMergedOnlyBetweenNotes) {
    CDFACE face{};
    face.Face = 5;
    std::strcpy(face.Name, "Arial");
    RichText fonts;
    fonts.fontTable({face});
    ASSERT_EQ(fonts.appendTo(note, "$Fonts"), 0);
    RichText rt;
    rt.text("x");
    ASSERT_EQ(rt.appendTo(note, "Body"), 0);
    // The notes do differ, so this shows that the argument decides about the fonts and not a
    // comparison of the notes.
    ASSERT_EQ(CopyRTItem(Bound(note, "Body"), Bound(target, "Body"), 1, 0), 0);  // told it is one note
    EXPECT_TRUE(ItemValues(target, "$Fonts").empty());
    // The second copy replaces the Body of the first. The target had no fonts to merge with, so
    // its table comes out equal to the source's.
    ASSERT_EQ(CopyRTItem(Bound(note, "Body"), Bound(target, "Body"), 0, 0), 0);
    EXPECT_EQ(ItemValues(target, "$Fonts"), ItemValues(note, "$Fonts"));
    EXPECT_EQ(Sigs(target, "Body"), Sigs(note, "Body"));
}
