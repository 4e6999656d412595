// VidedaScript compilation of design notes: nothing is compiled here, so the
// call checks its handles and answers the status a test may have set.
#include <atomic>

#include <vadav/note.h>

namespace {
std::atomic<STATUS> gCompileStatus{NOERROR};
}

STATUS NSFNoteLSCompile(DBHANDLE db, NOTEHANDLE note, DWORD) {
    if (!db || !note) return ERR_INVALID_HANDLE;
    DBHANDLE owner = NULLHANDLE;
    NSFNoteGetInfo(note, _NOTE_DB, &owner);
    if (owner != db) return ERR_INVALID_HANDLE;
    return gCompileStatus.load();
}

void VadavFailLSCompile(STATUS status) { gCompileStatus.store(status); }
