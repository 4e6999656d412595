// Images held by other notes: a profile image by UNID and the images an
// image view selects. Their notes and profiles are deleted only once the
// import is written, and "PreserveImageVadav=Yes" keeps them.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <vadav/attach.h>
#include <vadav/database.h>
#include <vadav/view.h>

#include "attach/base64.h"
#include "walk_fixture.h"

namespace tolvo::test {
namespace {

// SetUp decodes this into a file on disk because NSFNoteAttachFile takes a path and not bytes.
const char kGif[] = "R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7";

class HTMLNoteImageTest : public WalkItemTest {
protected:
    void SetUp() override {
        WalkItemTest::SetUp();
        // The process id in the name keeps test processes that run side by side from overwriting
        // or unlinking each other's file.
        gif = "/tmp/tolvo_note_image_" + std::to_string(getpid()) + ".gif";
        // B64ToBinaryL is given no capacity. 64 bytes hold the decoded form of at most 84
        // characters (21 groups of four, 63 bytes), so a longer kGif needs a larger buffer.
        BYTE bytes[64];
        const DWORD n = B64ToBinaryL(kGif, bytes, (DWORD)strlen(kGif));
        FILE* f = fopen(gif.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(bytes, 1, n, f);
        fclose(f);
        char canonical[MAXPATH] = "";
        ASSERT_EQ(NSFDbPathGet(db, canonical, nullptr), 0);
        // The tests build their img URLs from the path the database reports for itself, so that
        // the import resolves them to this database.
        path = canonical;
    }
    void TearDown() override {
        unlink(gif.c_str());
        WalkItemTest::TearDown();
    }
    // A saved note with the items and, when attach is set, "a.gif" attached.
    NOTEID NewNote(std::initializer_list<std::pair<const char*, const char*>> items, bool attach,
                   std::string* unid = nullptr) {
        NOTEHANDLE n = NULLHANDLE;
        EXPECT_EQ(NSFNoteCreate(db, &n), 0);
        for (const auto& item : items) NSFItemSetText(n, item.first, item.second, MAXWORD);
        if (attach) {
            EXPECT_EQ(NSFNoteAttachFile(n, "$FILE", 5, gif.c_str(), "a.gif", 0), 0);
        }
        // The note is saved before its id is read, because the id is what Exists later opens it
        // by.
        EXPECT_EQ(NSFNoteUpdate(n, 0), 0);
        NOTEID noteId = 0;
        NSFNoteGetInfo(n, _NOTE_ID, &noteId);
        if (unid) {
            ORIGINATORID oid;
            NSFNoteGetInfo(n, _NOTE_OID, &oid);
            // The UNID as a URL spells it: 32 hexadecimal digits, the file half before the note
            // half and the high word of each first. With the terminator that is 33 characters, so
            // 40 are enough.
            char text[40];
            snprintf(text, sizeof text, "%08X%08X%08X%08X", (unsigned)oid.File.Innards[1],
                     (unsigned)oid.File.Innards[0], (unsigned)oid.Note.Innards[1], (unsigned)oid.Note.Innards[0]);
            *unid = text;
        }
        NSFNoteClose(n);
        return noteId;
    }
    bool Exists(NOTEID noteId) {
        NOTEHANDLE n = NULLHANDLE;
        // Any error from the open counts as "gone", so an open that fails for another reason also
        // reads as a deleted note.
        if (NSFNoteOpen(db, noteId, 0, &n)) return false;
        NSFNoteClose(n);
        return true;
    }
    std::string gif, path;
};

TEST_F(HTMLNoteImageTest, ImageViewNotesAreDeletedUnlessPreserved) {
    NOTEID view = 0;
    const VADAV_VIEW_COLUMN key = {"Key", "Key", nullptr, VCF1_M_Sort, 10};
    ASSERT_EQ(VadavCreateView(db, "Pics", "SELECT Form = \"Img\"", &key, 1, 0, "", &view), 0);
    struct Case {
        const char* options;
        bool kept;
    } cases[] = {{"ImageView=Pics", false}, {"ImageView=Pics PreserveImageVadav=Yes", true}};
    // The order of the cases matters. Each one makes its own note under the key k1 in the one
    // shared view; the first note is deleted by its import, so the second case finds only its own.
    // The other way round, the preserved note would stay in the view beside the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        Rebind();
        const NOTEID image = NewNote({{"Form", "Img"}, {"Key", "k1"}}, true);
        ASSERT_EQ(ImportStatus("<p>x<img src='/" + path + "/Pics/k1/$File/a.gif'> y</p>", c.options), 0);
        records = AfterFirst(Records());
        const Rec* header = Find(SIG_CD_IMAGEHEADER);
        ASSERT_NE(header, nullptr);
        EXPECT_EQ(W(*header, 8), 1);  // GIF
        EXPECT_EQ(Exists(image), c.kept);
    }
}

// The profile's name carries the length of the key before the key itself: "abcd" gives 004abcd.
// The second profile, 003abc, holds a mere prefix of the key and has to survive, so matching must
// compare the whole key. The image note named by its UNID stays too; only the profile goes.
TEST_F(HTMLNoteImageTest, ProfileNamedByAWholeAttachKeyGoesOnceWritten) {
    std::string unid;
    const NOTEID image = NewNote({{"Form", "Img"}, {"AttachKey", "abcd"}}, true, &unid);
    const NOTEID profile = NewNote({{"$Name", "$profile_004abcd_"}}, false);
    const NOTEID shorter = NewNote({{"$Name", "$profile_003abc_"}}, false);
    ASSERT_EQ(ImportStatus("<p>x<img src='/" + path + "/0/" + unid + "/$File/a.gif'> y</p>"), 0);
    records = AfterFirst(Records());
    EXPECT_NE(Find(SIG_CD_IMAGEHEADER), nullptr);
    EXPECT_FALSE(Exists(profile));
    EXPECT_TRUE(Exists(shorter));
    EXPECT_TRUE(Exists(image));
}

}  // namespace
}  // namespace tolvo::test
