// Stored objects and attachments: objects written and read in portions, files
// attached, extracted to files and through callbacks, detached (the object
// goes with the saved note), and notes copied between databases with them.
#include "store_fixture.h"

#include <vadav/attach.h>
#include <vadav/nls.h>

#include <sqlite3.h>

namespace tolvo::test {
namespace {

using StoreObjects = StoreTest;

// Steps of 7 through 26 letters visit the whole alphabet before repeating (a, h, o, v, c ...), so
// the text has a period of 26. A portion size of 16384 leaves 4 over when divided by 26, so byte
// 16384 is 'c' where byte 0 is 'a': portions that are swapped or written at the wrong offset
// change the result.
std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7) % 26);
    return s;
}

// Copies the bytes into a newly allocated memory block and returns it unlocked. The caller owns
// the handle and frees it with OSMemFree, also after the block has been passed to
// NSFDbWriteObject.
DHANDLE Block(const std::string& bytes) {
    DHANDLE h = NULLHANDLE;
    EXPECT_EQ(OSMemAlloc(BLK_MEM_ALLOC, static_cast<DWORD>(bytes.size()), &h), NOERROR);
    memcpy(OSLockObject(h), bytes.data(), bytes.size());
    OSUnlockObject(h);
    return h;
}

// Copies one range of an object into a string and frees the block the call returned. On failure
// the result is empty and the error is left in st, so tests of refused reads look at st and ignore
// the string.
std::string Read(DBHANDLE db, DWORD rrv, DWORD offset, DWORD length, STATUS* st) {
    DHANDLE h = NULLHANDLE;
    *st = NSFDbReadObject(db, rrv, offset, length, &h);
    if (*st) return std::string();
    DWORD size = 0;
    // The length comes from the returned block, not from the request, so a caller can pass
    // 0xFFFFFFFF to get everything from the offset to the end.
    OSMemGetSize(h, &size);
    std::string out(static_cast<const char*>(OSLockObject(h)), size);
    OSUnlockObject(h);
    OSMemFree(h);
    return out;
}

// The objects stored in a database file, counted by SQLite itself.
int ObjectRows(const std::string& file) {
    // The count goes through a separate read-only connection, so it shows what has reached the
    // file and not what a database handle still holds in memory. A failed open or query gives -1,
    // which cannot be mistaken for an empty table.
    sqlite3* sql = nullptr;
    int rows = -1;
    if (sqlite3_open_v2(file.c_str(), &sql, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(sql, "SELECT count(*) FROM objects", -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW)
            rows = sqlite3_column_int(s, 0);
        // Finalizing a null statement does nothing, so this also holds when the prepare failed.
        sqlite3_finalize(s);
    }
    sqlite3_close(sql);
    return rows;
}

// The first $FILE item of a note.
BLOCKID FileItem(NOTEHANDLE note, std::string* name = nullptr, DWORD* rrv = nullptr) {
    // Both start zeroed, so a failed lookup reports through EXPECT_EQ and hands back a zero
    // BLOCKID.
    BLOCKID item{}, value{};
    DWORD length = 0;
    EXPECT_EQ(NSFItemInfo(note, "$FILE", 5, &item, nullptr, &value, &length), NOERROR);
    auto bytes = ValueBytes(value, length);
    // The value starts with a 2-byte type word, then a 36-byte header, then the file name, which
    // therefore begins at byte 38. A shorter value leaves name and rrv as the caller set them.
    if (bytes.size() >= 2 + 36) {
        WORD nameLength;
        // Within the header the object's number is the 4 bytes at offset 2 and the name length the
        // 2 bytes at offset 6. They are copied out with memcpy because a byte buffer gives no
        // alignment guarantee for a WORD or DWORD.
        memcpy(&nameLength, bytes.data() + 2 + 6, 2);
        if (name) *name = std::string(bytes.begin() + 2 + 36, bytes.begin() + 2 + 36 + nameLength);
        if (rrv) memcpy(rrv, bytes.data() + 2 + 2, 4);
    }
    return item;
}

// Takes one object through its whole life: allocated at a fixed size, filled piece by piece, read
// whole and in part, refused at its bounds, then freed.
TEST_F(StoreObjects, ObjectsAreWrittenAndReadInPortions) {
    DWORD rrv = 0;
    ASSERT_EQ(NSFDbAllocObject(db, 40000, NOTE_CLASS_DOCUMENT, 0, &rrv), NOERROR);
    std::string data = Pattern(40000);
    for (DWORD off = 0; off < data.size(); off += 16384) {
        // The last portion is cut to what remains: 40000 bytes go out as 16384, 16384 and 7232.
        DWORD n = std::min<DWORD>(16384, static_cast<DWORD>(data.size()) - off);
        DHANDLE h = Block(data.substr(off, n));
        EXPECT_EQ(NSFDbWriteObject(db, rrv, h, off, n), NOERROR);
        OSMemFree(h);
    }
    DWORD size = 0;
    EXPECT_EQ(NSFDbGetObjectSize(db, rrv, 0, &size, nullptr, nullptr), NOERROR);
    EXPECT_EQ(size, 40000u);
    STATUS st;
    EXPECT_EQ(Read(db, rrv, 0, 0xFFFFFFFF, &st), data);
    // Offset 39990 plus 10 ends exactly at 40000, the last range that is still accepted.
    EXPECT_EQ(Read(db, rrv, 39990, 10, &st), data.substr(39990));
    // Writes and reads past the allocated size are refused.
    DHANDLE h = Block("0123456789");
    // 39995 plus 10 ends at 40005, five bytes past the object, and the write is refused whole
    // instead of being shortened.
    EXPECT_EQ(NSFDbWriteObject(db, rrv, h, 39995, 10), ERR_BAD_PARAM);
    EXPECT_EQ(NSFDbWriteObject(db, rrv, h, 0, 11), ERR_BAD_PARAM);  // longer than the block
    OSMemFree(h);
    Read(db, rrv, 39995, 10, &st);
    EXPECT_EQ(st, ERR_BAD_PARAM);
    EXPECT_EQ(NSFDbFreeObject(db, rrv), NOERROR);
    // After the free the number is unknown to reading and to a second free alike; both answer
    // ERR_NOT_FOUND.
    Read(db, rrv, 0, 1, &st);
    EXPECT_EQ(st, ERR_NOT_FOUND);
    EXPECT_EQ(NSFDbFreeObject(db, rrv), ERR_NOT_FOUND);
}

// Saves a note with an attachment, reopens it so that the item comes from storage, extracts the
// content in two ways and finally detaches it. The object's number is read before the detach,
// because afterwards there is no item left to take it from.
TEST_F(StoreObjects, AttachExtractAndDetach) {
    std::string content = Pattern(50000);
    ASSERT_TRUE(dir.writeFile("in/report.bin", content));
    NOTEHANDLE note;
    ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
    // The name given differs from the name on disk, so the later check for "report.pdf" proves
    // that the argument wins over the path.
    ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, dir.file("in/report.bin").c_str(), "report.pdf", 0x0900),
              NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NOTEID id;
    // The ID is read after the update, since a new note gets its ID by being saved.
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    NSFNoteClose(note);

    ASSERT_EQ(NSFNoteOpen(db, id, 0, &note), NOERROR);
    std::string name;
    DWORD rrv = 0;
    BLOCKID item = FileItem(note, &name, &rrv);
    EXPECT_EQ(name, "report.pdf");
    WORD flags = 0;
    NSFItemQuery(note, item, nullptr, 0, nullptr, &flags, nullptr, nullptr, nullptr);
    EXPECT_EQ(flags & ITEM_SUMMARY, ITEM_SUMMARY);

    ASSERT_EQ(NSFNoteExtractFile(note, item, dir.file("out.bin").c_str(), nullptr), NOERROR);
    EXPECT_EQ(dir.readFile("out.bin"), content);
    struct Collect {
        std::string bytes;
        int portions = 0;
        // Zero means run to the end: portions is incremented before the comparison, so it is at
        // least 1 and cannot equal 0.
        int stopAfter = 0;
    } all, stop;
    stop.stopAfter = 1;
    // A lambda without captures converts to the plain function pointer the call takes, so its
    // state travels through ctx.
    auto cb = [](const BYTE* bytes, DWORD length, void* ctx) -> STATUS {
        auto* c = static_cast<Collect*>(ctx);
        c->bytes.append(reinterpret_cast<const char*>(bytes), length);
        return ++c->portions == c->stopAfter ? STATUS(4242) : STATUS(NOERROR);
    };
    EXPECT_EQ(NSFNoteExtractWithCallback(note, item, nullptr, 0, cb, &all), NOERROR);
    EXPECT_EQ(all.bytes, content);
    EXPECT_GT(all.portions, 1);
    // A status other than NOERROR from the callback ends the extraction and comes back unchanged;
    // the count of 1 below shows that no further portion was delivered.
    EXPECT_EQ(NSFNoteExtractWithCallback(note, item, nullptr, 0, cb, &stop), 4242);
    EXPECT_EQ(stop.portions, 1);

    // Detaching: the object stays until the note is saved without the item.
    ASSERT_EQ(NSFNoteDetachFile(note, item), NOERROR);
    // The item leaves the open note at once, while the object can still be looked up by number
    // until the update below.
    EXPECT_EQ(NSFItemInfo(note, "$FILE", 5, nullptr, nullptr, nullptr, nullptr), ERR_ITEM_NOT_FOUND);
    DWORD size = 0;
    EXPECT_EQ(NSFDbGetObjectSize(db, rrv, 0, &size, nullptr, nullptr), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    EXPECT_EQ(NSFDbGetObjectSize(db, rrv, 0, &size, nullptr, nullptr), ERR_NOT_FOUND);
    NSFNoteClose(note);
    // The file still exists here, so the error comes from the closed note handle.
    EXPECT_EQ(NSFNoteAttachFile(note, "$FILE", 5, dir.file("in/report.bin").c_str(), nullptr, 0),
              ERR_INVALID_HANDLE);
}

// Attaches one file under several names and compares the stored name byte for byte in LMBCS. Both
// the given and the expected name are translated from UTF-8 by the same route, so a difference can
// come only from how the name was cut.
TEST_F(StoreObjects, LmbcsNamesAreCutOnlyAtSeparators) {
    // LMBCS writes "ソ" and "表" with a "\\" as their last byte, "ḯ" (U+1E2F)
    // with a "/": the name keeps them; a separator of its own cuts it.
    const struct {
        const char* original;
        const char* kept;
    } cases[] = {
        {"ソ.txt", "ソ.txt"},
        {"表ḯ.pdf", "表ḯ.pdf"},
        {"in/表.txt", "表.txt"},
        {"C:\\mail\\ḯ.txt", "ḯ.txt"},
    };
    ASSERT_TRUE(dir.writeFile("in/named.bin", "named"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.original);
        char lmbcs[64] = "", kept[64] = "";
        // Going in, n and k hold the room in the buffers, 63 bytes, which leaves one for a
        // terminator; coming out they hold the translated length.
        WORD n = sizeof lmbcs - 1, k = sizeof kept - 1;
        NLS_PINFO utf8 = nullptr;
        ASSERT_EQ(NLS_load_charset(NLS_CS_UTF8, &utf8), NLS_SUCCESS);
        ASSERT_EQ(NLS_translate(reinterpret_cast<const BYTE*>(c.original), NLS_NULLTERM,
                                reinterpret_cast<BYTE*>(lmbcs), &n, NLS_TARGETISLMBCS, utf8),
                  NLS_SUCCESS);
        ASSERT_EQ(NLS_translate(reinterpret_cast<const BYTE*>(c.kept), NLS_NULLTERM, reinterpret_cast<BYTE*>(kept),
                                &k, NLS_TARGETISLMBCS, utf8),
                  NLS_SUCCESS);
        NLS_unload_charset(utf8);
        NOTEHANDLE note;
        ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
        // NLS_translate reports a length, while the attach call takes a terminated string; the
        // temporary std::string supplies the terminator and lives until the call returns.
        ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, dir.file("in/named.bin").c_str(), std::string(lmbcs, n).c_str(), 0),
                  NOERROR);
        std::string name;
        DWORD rrv = 0;
        FileItem(note, &name, &rrv);
        EXPECT_EQ(name, std::string(kept, k));
        NSFNoteClose(note);
    }
}

// Two refused attachments come first on the same note, so the lookup after them shows that a
// failure adds no item. The empty file then succeeds and its item is found.
TEST_F(StoreObjects, OnlyARegularFileIsAttached) {
    ASSERT_TRUE(dir.writeFile("in/empty.bin", ""));
    NOTEHANDLE note;
    ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
    // A directory opens but cannot be read as a file; a missing path does not open.
    EXPECT_EQ(NSFNoteAttachFile(note, "$FILE", 5, dir.file("in").c_str(), nullptr, 0), ERR_FILE_IO);
    EXPECT_EQ(NSFNoteAttachFile(note, "$FILE", 5, dir.file("in/none.bin").c_str(), nullptr, 0), ERR_FILE_IO);
    EXPECT_EQ(NSFItemInfo(note, "$FILE", 5, nullptr, nullptr, nullptr, nullptr), ERR_ITEM_NOT_FOUND);
    // An empty file is attached with no bytes.
    ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, dir.file("in/empty.bin").c_str(), nullptr, 0), NOERROR);
    EXPECT_EQ(NSFItemInfo(note, "$FILE", 5, nullptr, nullptr, nullptr, nullptr), NOERROR);
    NSFNoteClose(note);
}

// Attaches the same file as two objects, the first with an information item and the second
// without, then checks the item's bytes, extraction by name and deletion.
TEST_F(StoreObjects, OleObjectsAttachWithTheirInformationAndExtractByName) {
    ASSERT_TRUE(dir.writeFile("in/ole.bin", "ole object bytes"));
    NOTEHANDLE note;
    ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
    GUID cls{};
    cls.Data1 = 0xCAFE;
    ASSERT_EQ(NSFNoteAttachOLE2Object(note, dir.file("in/ole.bin").c_str(), "EXT1", TRUE, "Sheet", "Body", &cls, 2,
                                      FALSE, TRUE, 0),
              NOERROR);
    ASSERT_EQ(NSFNoteAttachOLE2Object(note, dir.file("in/ole.bin").c_str(), "EXT2", FALSE, "", "Body", nullptr, 0,
                                      FALSE, FALSE, 0),
              NOERROR);
    // One information item, for the object that asked for it: the record, then name, description, field.
    BLOCKID info{}, value{};
    DWORD length = 0;
    ASSERT_EQ(NSFItemInfo(note, "$OLEOBJINFO", 11, &info, nullptr, &value, &length), NOERROR);
    std::string bytes(static_cast<const char*>(OSLockBlock(value)), length);
    OSUnlockBlock(value);
    // The sum is the type word, the 48-byte record, "EXT1", "Sheet" and "Body": 2 + 48 + 4 + 5 + 4
    // = 63. The strings follow each other without terminators, as the next check shows.
    ASSERT_EQ(bytes.size(), 2u + 48 + 4 + 5 + 4);
    EXPECT_EQ(bytes.substr(2 + 48), "EXT1SheetBody");
    DWORD flags = 0;
    // The flags sit at offset 32 of the record, which is byte 34 of the value once the type word
    // is counted.
    memcpy(&flags, bytes.data() + 2 + 32, 4);
    EXPECT_EQ(flags, 0x4u);
    EXPECT_EQ(NSFItemInfoNext(note, info, "$OLEOBJINFO", 11, nullptr, nullptr, nullptr, nullptr), ERR_ITEM_NOT_FOUND);

    // The object was attached as "EXT2", so finding it as "ext2" shows that the name is matched
    // without regard to case.
    ASSERT_EQ(NSFNoteExtractOLE2Object(note, "ext2", dir.file("out.bin").c_str(), nullptr, TRUE, 0), NOERROR);
    EXPECT_EQ(dir.readFile("out.bin"), "ole object bytes");
    EXPECT_EQ(NSFNoteExtractOLE2Object(note, "EXT3", dir.file("out.bin").c_str(), nullptr, TRUE, 0),
              ERR_ITEM_NOT_FOUND);
    ASSERT_EQ(NSFNoteDeleteOLE2Object(note, "EXT1", TRUE, 0, 0), NOERROR);
    // EXT1 had the sole information item, so deleting that object leaves none, although EXT2 is
    // still attached.
    EXPECT_EQ(NSFItemInfo(note, "$OLEOBJINFO", 11, nullptr, nullptr, nullptr, nullptr), ERR_ITEM_NOT_FOUND);
    NSFNoteClose(note);
}

// Makes the attach call run out of memory, then saves the note anyway. The save matters: objects
// are written together with their note, so an object left over from the failed call would show up
// in the file at that point.
TEST_F(StoreObjects, AttachmentThatCannotBeAddedLeavesNoObject) {
    ASSERT_TRUE(dir.writeFile("a.txt", "attached text"));
    // Once with the note's database handle open, once with it closed: the
    // note keeps its database either way.
    for (bool closeHandle : {false, true}) {
        SCOPED_TRACE(closeHandle ? "handle closed" : "handle open");
        DBHANDLE h = NULLHANDLE;
        // The note is made on a second handle to the same database, so closing that handle leaves
        // the fixture's db open for the next pass.
        ASSERT_EQ(NSFDbReopen(db, &h), NOERROR);
        NOTEHANDLE note;
        ASSERT_EQ(NSFNoteCreate(h, &note), NOERROR);
        if (closeHandle) NSFDbClose(h);
        VadavFailAllocationAfter(1);  // the item's value
        EXPECT_EQ(NSFNoteAttachFile(note, "$FILE", 5, dir.file("a.txt").c_str(), nullptr, 0), ERR_MEMORY);
        // Zero switches the failure off before the update, whose own allocations must succeed.
        VadavFailAllocationAfter(0);
        EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        NSFNoteClose(note);
        // In the other pass the handle was already closed before the attach.
        if (!closeHandle) NSFDbClose(h);
        EXPECT_EQ(ObjectRows(dir.file("test.nsf")), 0);
    }
}

// Objects made for a note are written with it: a note that is never saved
// (a reader's conversion of what it only shows) leaves the file as it was,
// while the object reads and extracts as if stored; once saved, the number
// given first still reaches it.
TEST_F(StoreObjects, ObjectsOfANoteNeverSavedNeverReachTheFile) {
    const std::string content = "Grüße € 東京 😀 " + Pattern(20000);
    ASSERT_TRUE(dir.writeFile("in/grüße.txt", content));
    const NOTEID stored = SaveDoc(db, {{"Subject", "kept"}});
    ASSERT_EQ(VadavAclSetEntry(db, "Rita Reader", ACL_LEVEL_READER, 0, nullptr), NOERROR);
    DBHANDLE reader = NULLHANDLE;
    ASSERT_EQ(OpenAs("Rita Reader", &reader), NOERROR);
    const std::string file = dir.file("test.nsf");
    const int before = ObjectRows(file);
    for (bool fresh : {true, false}) {
        SCOPED_TRACE(fresh ? "new note" : "stored note");
        NOTEHANDLE note = NULLHANDLE;
        ASSERT_EQ(fresh ? NSFNoteCreate(reader, &note) : NSFNoteOpen(reader, stored, 0, &note), NOERROR);
        ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, dir.file("in/grüße.txt").c_str(), "grüße.txt", 0),
                  NOERROR);
        DWORD rrv = 0, made = 0, size = 0;
        FileItem(note, nullptr, &rrv);
        ASSERT_EQ(NSFNoteExtractFile(note, FileItem(note), dir.file("out.txt").c_str(), nullptr), NOERROR);
        EXPECT_EQ(dir.readFile("out.txt"), content);
        EXPECT_EQ(NSFDbGetObjectSize(reader, rrv, 0, &size, nullptr, nullptr), NOERROR);
        // The size counts UTF-8 bytes, not characters, as content.size() does.
        EXPECT_EQ(size, content.size());
        // This object is allocated directly and belongs to no note, so the loop covers both kinds:
        // one tied to a note and one tied just to the handle.
        ASSERT_EQ(NSFDbAllocObject(reader, 10, NOTE_CLASS_DOCUMENT, 0, &made), NOERROR);
        DHANDLE h = Block("0123456789");
        EXPECT_EQ(NSFDbWriteObject(reader, made, h, 0, 10), NOERROR);
        OSMemFree(h);
        STATUS st;
        EXPECT_EQ(Read(reader, made, 2, 3, &st), "234");
        // Another handle's objects stay its own.
        DBHANDLE other = NULLHANDLE;
        // The second handle is opened under the same name, so the refusal shows that unsaved
        // objects belong to a handle and not to a user.
        ASSERT_EQ(OpenAs("Rita Reader", &other), NOERROR);
        Read(other, rrv, 0, 1, &st);
        EXPECT_EQ(st, ERR_NOACCESS);
        NSFDbClose(other);
        EXPECT_EQ(NSFDbFreeObject(reader, made), NOERROR);
        EXPECT_EQ(NSFDbGetObjectSize(reader, made, 0, &size, nullptr, nullptr), ERR_NOT_FOUND);
        // The refused save leaves the object pending; closing the note is what drops it, so the
        // lookup by number has to come after the close.
        EXPECT_EQ(NSFNoteUpdate(note, 0), ERR_NOACCESS);
        NSFNoteClose(note);
        EXPECT_EQ(NSFDbGetObjectSize(reader, rrv, 0, &size, nullptr, nullptr), ERR_NOT_FOUND);
        EXPECT_EQ(ObjectRows(file), before);
    }
    NSFDbClose(reader);

    // Saved, the object is written once; the first number still reaches it.
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
    DWORD made = 0;
    // Left pending while the note is saved, so the count of before + 1 below shows that the update
    // writes the note's own object and not this one.
    ASSERT_EQ(NSFDbAllocObject(db, 4, NOTE_CLASS_DOCUMENT, 0, &made), NOERROR);
    ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, dir.file("in/grüße.txt").c_str(), nullptr, 0), NOERROR);
    DWORD first = 0, saved = 0;
    FileItem(note, nullptr, &first);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    EXPECT_EQ(ObjectRows(file), before + 1);
    FileItem(note, nullptr, &saved);
    // Saving gives the object a new number and rewrites the item to carry it. Code that kept the
    // first number can go on using it through this handle, as the two reads show.
    EXPECT_NE(saved, first);
    STATUS st;
    EXPECT_EQ(Read(db, first, 0, 0xFFFFFFFF, &st), content);
    EXPECT_EQ(Read(db, saved, 0, 0xFFFFFFFF, &st), content);
    EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);  // saved again, written once
    EXPECT_EQ(ObjectRows(file), before + 1);
    NSFNoteClose(note);
    // An object made and attached to no note never reaches the file.
    EXPECT_EQ(NSFDbFreeObject(db, made), NOERROR);
    EXPECT_EQ(ObjectRows(file), before + 1);
}

// Two notes come to refer to one object without the file being attached twice. Deleting the first
// must keep the object, and deleting the second must free it.
TEST_F(StoreObjects, ObjectsSharedByCopiesOutliveOneNoteAndDeletionFreesThem) {
    ASSERT_TRUE(dir.writeFile("a.txt", "attached text"));
    NOTEHANDLE note, copy;
    ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
    ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, dir.file("a.txt").c_str(), nullptr, 0), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    std::string name;
    DWORD rrv = 0;
    FileItem(note, &name, &rrv);
    // With no name passed to the attach call, the stored name is the last part of the path.
    EXPECT_EQ(name, "a.txt");
    ASSERT_EQ(NSFNoteCopy(note, &copy), NOERROR);
    ORIGINATORID oid;
    // The copy gets an originator ID of its own and a note ID of zero before it is saved, so the
    // update stores a second note instead of writing over the first.
    NSFDbGenerateOID(db, &oid);
    NSFNoteSetInfo(copy, _NOTE_OID, &oid);
    NOTEID zero = 0, first, second;
    NSFNoteSetInfo(copy, _NOTE_ID, &zero);
    ASSERT_EQ(NSFNoteUpdate(copy, 0), NOERROR);
    NSFNoteGetInfo(note, _NOTE_ID, &first);
    NSFNoteGetInfo(copy, _NOTE_ID, &second);
    NSFNoteClose(copy);
    NSFNoteClose(note);

    DWORD size = 0;
    ASSERT_EQ(NSFNoteDelete(db, first, 0), NOERROR);
    EXPECT_EQ(NSFDbGetObjectSize(db, rrv, 0, &size, nullptr, nullptr), NOERROR);  // the copy still uses it
    ASSERT_EQ(NSFNoteDelete(db, second, 0), NOERROR);
    EXPECT_EQ(NSFDbGetObjectSize(db, rrv, 0, &size, nullptr, nullptr), ERR_NOT_FOUND);
}

// Copies one note into the same target repeatedly: as a new note, over the existing one, over its
// deletion stub, and with a failing write. The source ID stays the same throughout, and the target
// ID must not change between the copies that succeed.
TEST_F(StoreObjects, CopyNoteBetweenDatabasesCarriesItsObjects) {
    ASSERT_TRUE(dir.writeFile("b.txt", "bytes of b"));
    NOTEHANDLE note;
    ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
    // MAXWORD as the length means that the text ends at its terminator.
    NSFItemSetText(note, "Subject", "travelling", MAXWORD);
    ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, dir.file("b.txt").c_str(), nullptr, 0), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NOTEID id;
    ORIGINATORID oid;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    NSFNoteClose(note);

    ASSERT_EQ(VadavDbCreate("target.nsf", "Target", nullptr, 0), NOERROR);
    DBHANDLE target;
    ASSERT_EQ(NSFDbOpen("target.nsf", &target), NOERROR);
    NOTEID newId = 0;
    WORD cls = 0;
    ASSERT_EQ(NSFDbCopyNote(db, nullptr, nullptr, id, target, nullptr, nullptr, &newId, &cls), NOERROR);
    EXPECT_EQ(cls, NOTE_CLASS_DOCUMENT);
    // The copy keeps the UNID and its attachment is readable in the target.
    UNID unid{oid.File, oid.Note};
    NOTEID byUnid = 0;
    ASSERT_EQ(NSFDbGetNoteInfoByUNID(target, &unid, &byUnid, nullptr, nullptr, nullptr), NOERROR);
    EXPECT_EQ(byUnid, newId);
    ASSERT_EQ(NSFNoteOpen(target, newId, 0, &note), NOERROR);
    EXPECT_EQ(Text(note, "Subject"), "travelling");
    // The item is looked up again in the target's note, so the bytes extracted are those reached
    // through the target database.
    ASSERT_EQ(NSFNoteExtractFile(note, FileItem(note), dir.file("b.out").c_str(), nullptr), NOERROR);
    EXPECT_EQ(dir.readFile("b.out"), "bytes of b");
    NSFNoteClose(note);
    // Copying again replaces the note of that UNID.
    NOTEID again = 0;
    ASSERT_EQ(NSFDbCopyNote(db, nullptr, nullptr, id, target, nullptr, nullptr, &again, nullptr), NOERROR);
    // The target finds its note by UNID and keeps that note's ID, so repeated copies do not pile
    // up as duplicates.
    EXPECT_EQ(again, newId);
    // A copy onto a deletion stub of the same UNID brings the note back.
    ASSERT_EQ(NSFNoteDelete(target, newId, 0), NOERROR);
    ASSERT_EQ(NSFDbCopyNote(db, nullptr, nullptr, id, target, nullptr, nullptr, &again, nullptr), NOERROR);
    EXPECT_EQ(again, newId);
    EXPECT_EQ(NSFDbGetNoteInfo(target, newId, nullptr, nullptr, nullptr), NOERROR);

    // A copy that cannot be saved leaves no object behind in the target.
    const int objects = ObjectRows(dir.file("target.nsf"));
    VadavFailStoreWriteAfter(1);
    EXPECT_EQ(NSFDbCopyNote(db, nullptr, nullptr, id, target, nullptr, nullptr, &again, nullptr),
              ERR_FILE_IO);
    // The failure is switched off before anything else uses the store, so it cannot reach beyond
    // the one copy.
    VadavFailStoreWriteAfter(0);
    EXPECT_EQ(ObjectRows(dir.file("target.nsf")), objects);
    NSFDbClose(target);
}

}  // namespace
}  // namespace tolvo::test
