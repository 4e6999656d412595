// VidedaScript compilation of a note: nothing compiles here; the handles are
// checked and the test hook's status is answered.
#include "store_fixture.h"

namespace tolvo::test {
namespace {

using NoteScript = StoreTest;

TEST_F(NoteScript, CompileChecksHandlesAndAnswersTheHookStatus) {
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
    EXPECT_EQ(NSFNoteLSCompile(db, note, 0), NOERROR);
    EXPECT_EQ(NSFNoteLSCompile(NULLHANDLE, note, 0), ERR_INVALID_HANDLE);
    EXPECT_EQ(NSFNoteLSCompile(db, NULLHANDLE, 0), ERR_INVALID_HANDLE);
    EXPECT_EQ(NSFNoteLSCompile(db, note + 999, 0), ERR_INVALID_HANDLE);

    VadavFailLSCompile(ERR_NOT_SUPPORTED);
    EXPECT_EQ(NSFNoteLSCompile(db, note, 0), ERR_NOT_SUPPORTED);
    VadavFailLSCompile(NOERROR);
    EXPECT_EQ(NSFNoteLSCompile(db, note, 0), NOERROR);
    NSFNoteClose(note);
}

}  // namespace
}  // namespace tolvo::test
