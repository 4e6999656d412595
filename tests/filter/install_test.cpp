// Design elements brought over from a resource database by the tag in their
// comment, and the process name within the caller's buffer.
#include "filter_fixture.h"
#include "temp_data.h"

#include <vadav/database.h>
#include <vadav/design.h>
#include <vadav/formula.h>
#include <vadav/item.h>
#include <vadav/note.h>

#include <gtest/gtest.h>

#include <string.h>

#include <string>

// Forms are put into a resource database and a target database, UpdateDesignElementsInDB is run
// between them, and each form's "Marker" text then tells which database its current version came
// from. The calls build on each other: the run without the replace switch has to come before the
// run with it, since both work on the same target. A separate test gives GetNameOfProcess a short
// and a long size for one buffer and looks at the bytes around the end.
extern "C" DWORD UpdateDesignElementsInDB(DBHANDLE target, NOTEHANDLE logNote, const char* path, DWORD replace);
extern "C" DWORD GetNameOfProcess(char* buffer, WORD size);

namespace {

// A form whose "$Comment" holds exactly these bytes, and a "Marker" item.
void AddForm(DBHANDLE db, const char* title, const std::string& comment, const char* marker) {
    VADAV_FORM_FIELD field{"Subject", TYPE_TEXT, 0x0002, nullptr, nullptr, nullptr, nullptr};
    NOTEID id = 0;
    ASSERT_EQ(VadavCreateForm(db, title, &field, 1, "", &id), NOERROR);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(db, id, 0, &note), NOERROR);
    if (!comment.empty()) {
        // The length is passed because the comment may contain a zero byte, where a C string would
        // end.
        ASSERT_EQ(NSFItemAppend(note, ITEM_SUMMARY, "$Comment", 8, TYPE_TEXT, comment.data(), comment.size()), NOERROR);
    }
    NSFItemSetText(note, "Marker", marker, MAXWORD);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NSFNoteClose(note);
}

std::string Marker(DBHANDLE db, const char* title) {
    NOTEID id = 0;
    // Failures come back as bracketed words no form uses as its marker, so a form that was not
    // copied can't be mistaken for one with the wrong content.
    if (NIFFindDesignNote(db, title, NOTE_CLASS_FORM, &id) != NOERROR) return "(none)";
    NOTEHANDLE note = NULLHANDLE;
    if (NSFNoteOpen(db, id, 0, &note) != NOERROR) return "(unopened)";
    char text[64] = {0};
    NSFItemGetText(note, "Marker", text, sizeof text);
    NSFNoteClose(note);
    return text;
}

TEST(InstallTest, TaggedElementsAreCopied) {
    tolvo::test::TempDataDir data;
    ASSERT_EQ(VadavDbCreate("resource.nsf", "Resource", nullptr, ACL_LEVEL_MANAGER), NOERROR);
    ASSERT_EQ(VadavDbCreate("target.nsf", "Target", nullptr, ACL_LEVEL_MANAGER), NOERROR);
    DBHANDLE resource = NULLHANDLE, target = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("resource.nsf", &resource), NOERROR);
    ASSERT_EQ(NSFDbOpen("target.nsf", &target), NOERROR);
    // The count of 18 leaves out the terminator, so forms that need a zero byte after the tag
    // append it themselves.
    const std::string tag("Korbane AutoUpdate", 18);
    AddForm(resource, "Tagged|tg", tag + std::string(1, '\0') + "more", "from resource");
    AddForm(resource, "Untagged", tag, "from resource");  // the 18 characters alone
    // Lower case on purpose: this form must still count as tagged, which shows only in the run
    // with replace.
    AddForm(resource, "Existing", std::string("korbane autoupdate") + std::string(1, '\0'), "from resource");
    AddForm(target, "Existing", "", "own");
    NOTEHANDLE logNote = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(target, &logNote), NOERROR);

    EXPECT_EQ(UpdateDesignElementsInDB(target, logNote, "resource.nsf", 0), 1u);
    EXPECT_EQ(Marker(target, "Tagged"), "from resource");
    EXPECT_EQ(Marker(target, "Untagged"), "(none)");
    EXPECT_EQ(Marker(target, "Existing"), "own");  // kept without the replace switch

    EXPECT_EQ(UpdateDesignElementsInDB(target, logNote, "resource.nsf", 1), 1u);
    EXPECT_EQ(Marker(target, "Existing"), "from resource");

    EXPECT_EQ(UpdateDesignElementsInDB(target, logNote, nullptr, 0), 0u);
    EXPECT_EQ(UpdateDesignElementsInDB(target, logNote, "missing.nsf", 0), 0u);
    EXPECT_EQ(UpdateDesignElementsInDB(target, NULLHANDLE, "resource.nsf", 0), 0u);
    NSFNoteClose(logNote);
    NSFDbClose(target);
    NSFDbClose(resource);
}

TEST(InstallTest, ProcessNameStaysWithinTheBuffer) {
    char buffer[64];
    memset(buffer, 'x', sizeof buffer);
    // Size 5 leaves room for four characters and the zero at buffer[4], so buffer[5] must keep its
    // 'x'. The running process needs a name of at least four characters.
    ASSERT_EQ(GetNameOfProcess(buffer, 5), 1u);
    EXPECT_EQ(strlen(buffer), 4u);
    EXPECT_EQ(buffer[5], 'x');
    ASSERT_EQ(GetNameOfProcess(buffer, sizeof buffer), 1u);
    EXPECT_STRNE(buffer, "");
    // Even with 64 bytes offered, the name is expected to stop at 39 characters.
    EXPECT_LE(strlen(buffer), 39u);
}

}  // namespace
