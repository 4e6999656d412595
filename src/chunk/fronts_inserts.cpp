/* The simple inserting and appending fronts: paragraphs, tabs, new lines,
 * page breaks and anchors. */
#include <string.h>

#include <vadav/formula.h>
#include <vadav/memory.h>

#include "base/handles.h"
#include "base/status.h"
#include "chunk/fronts.h"
#include "session/session.h"

namespace {

// Operation codes for AlterRichText. What its number and text arguments carry depends on the code:
// tabs and new lines put the count in the first number, an anchor puts its text length in the
// second.
constexpr WORD kAnchor = 2351, kNewLines = 2354, kTabs = 2360, kPageBreak = 2409, kParagraph = 2417;

}  // namespace

// Compiles into a block allocated by the API, then copies the result into the caller's buffer. The
// reported length stays 0 on every failure, and out is written only when the whole compiled
// formula fits.
STATUS CompileFormulaInto(const char* text, WORD length, char* out, size_t room, WORD* compiledLength) {
    *compiledLength = 0;
    ScopedMemory compiled;
    WORD size = 0;
    STATUS error = 0;
    if (STATUS status = NSFFormulaCompile(nullptr, 0, text, length, compiled.Out(), &size, &error, nullptr,
                                          nullptr, nullptr, nullptr))
        return status;
    // Checked before the copy, so a formula is never cut short: with a room of 256, a size of 256
    // is copied and 257 returns kNoRoom.
    if (size > room) return kNoRoom;
    // Declared after compiled and therefore destroyed before it, so the lock ends before the
    // handle's owner goes.
    LockedBlock body(compiled.get());
    if (!body) return kNoMemory;
    memcpy(out, body.get(), size);
    *compiledLength = size;
    return kOK;
}

// Shared body of the append and insert paragraph fronts. Style and font are passed as arguments,
// but the compiled hide formula reaches the engine through the session's scratch buffer and its
// length.
static BOOL AppendParagraphInternal(OrvekRTChunk* chunk, const char* style, const char* font,
                                    const char* hideFormula, WORD hideFormulaLength, DWORD append) {
    LSXLsiSession* session = chunk->session;
    // Emptied first, so that code left by an earlier operation is not taken for this paragraph's
    // hide formula.
    session->scratch_length = 0;
    session->scratch[0] = 0;
    chunk->status = 0;
    AppendScope scope(chunk, append);
    // Both the text and a nonzero length are needed; otherwise the paragraph is written with an
    // empty code buffer.
    if (hideFormula && hideFormulaLength) {
        WORD length = 0;
        // Any compile failure, including a result too large for the buffer, is reported as
        // kBadArgument. The paragraph is not written, and scratch_length is still 0 from the reset
        // above.
        if (CompileFormulaInto(hideFormula, hideFormulaLength, session->scratch, SESSION_SCRATCH_SIZE, &length)) {
            chunk->status = kBadArgument;
            return FALSE;
        }
        session->scratch_length = length;
    }
    chunk->AlterRichText(kParagraph, 0, 0, 0, 0, style, font, nullptr, nullptr);
    /* The code buffer is left empty for the next operation. */
    session->scratch_length = 0;
    // The WORD returned by AlterRichText is not used; success is read from the chunk's status,
    // which was cleared at the start.
    return chunk->status == 0;
}

BOOL OrvekRTChunk::AppendParagraph(const char* style, const char* font, const char* hideFormula,
                                   WORD hideFormulaLength) {
    return AppendParagraphInternal(this, style, font, hideFormula, hideFormulaLength, CHUNK_APPEND);
}

BOOL OrvekRTChunk::InsertParagraph(const char* style, const char* font, const char* hideFormula,
                                   WORD hideFormulaLength) {
    return AppendParagraphInternal(this, style, font, hideFormula, hideFormulaLength, CHUNK_INSERT);
}

// Common path of the tab, new line, page break and anchor fronts: clear the status, set the append
// mode for the scope, run one operation. Only two numbers and one text vary; the other arguments
// stay zero or null.
static WORD RunInsert(OrvekRTChunk* chunk, DWORD append, WORD operation, DWORD a1, DWORD a2, const char* s1) {
    chunk->status = 0;
    AppendScope scope(chunk, append);
    return chunk->AlterRichText(operation, a1, a2, 0, 0, s1, nullptr, nullptr, nullptr);
}

// The count goes on unchanged; a count of 0 is not filtered out here and still runs the operation.
WORD OrvekRTChunk::AppendTabs(WORD count) { return RunInsert(this, CHUNK_APPEND, kTabs, count, 0, nullptr); }
WORD OrvekRTChunk::InsertTabs(WORD count) { return RunInsert(this, CHUNK_INSERT, kTabs, count, 0, nullptr); }

WORD OrvekRTChunk::AppendNewLines(WORD count, int newParagraph) {
    // The int is converted to an unsigned DWORD, so any nonzero value stays nonzero: -1 arrives as
    // 0xFFFFFFFF.
    return RunInsert(this, CHUNK_APPEND, kNewLines, count, DWORD(newParagraph), nullptr);
}
WORD OrvekRTChunk::InsertNewLines(WORD count, int newParagraph) {
    return RunInsert(this, CHUNK_INSERT, kNewLines, count, DWORD(newParagraph), nullptr);
}

WORD OrvekRTChunk::AppendPageBreak() { return RunInsert(this, CHUNK_APPEND, kPageBreak, 0, 0, nullptr); }
WORD OrvekRTChunk::InsertPageBreak() { return RunInsert(this, CHUNK_INSERT, kPageBreak, 0, 0, nullptr); }

// The length travels beside the text as the second number; both are passed on as given.
WORD OrvekRTChunk::AppendAnchor(const char* text, WORD length) {
    return RunInsert(this, CHUNK_APPEND, kAnchor, 0, length, text);
}
WORD OrvekRTChunk::InsertAnchor(const char* text, WORD length) {
    return RunInsert(this, CHUNK_INSERT, kAnchor, 0, length, text);
}
