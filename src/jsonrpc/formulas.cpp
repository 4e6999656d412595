/* ComputeValueToFormulaString: compile, start a computation, evaluate once
 * against the note and copy the result's value into the session's scratch. */
#include "jsonrpc/formulas.h"

#include <string.h>

#include <vadav/formula.h>
#include <vadav/memory.h>

#include "base/handles.h"
#include "base/status.h"
#include "session/session.h"

// Each call replaces what the session's scratch held, so a caller must use the value before
// evaluating another formula.
STATUS ComputeValueToFormulaString(LSXLsiSession* session, NOTEHANDLE note, const char* formula,
                                   WORD formulaLength, WORD* type) {
    if (!session || !note || !formula) return kBadArgument;
    // Cleared ahead of every later step, so a failed compile or evaluation cannot leave an earlier
    // value's length behind.
    session->scratch_length = 0;

    ScopedMemory compiled;
    WORD compiledLength = 0;
    STATUS compileError = 0;
    WORD line = 0, column = 0, offset = 0, length = 0;
    STATUS status = NSFFormulaCompile(nullptr, 0, formula, formulaLength, compiled.Out(), &compiledLength,
                                      &compileError, &line, &column, &offset, &length);
    if (status != kOK) return status;

    ScopedCompute compute;
    {
        // The inner block ends the lock's scope before compiled.Close() below.
        LockedBlock code(compiled.get());
        if (!code) return kNoMemory;
        status = NSFComputeStart(COMPUTE_NOFLAGS, code.get(), compute.Out());
    }
    compiled.Close();
    if (status != kOK) return status;

    ScopedMemory result;
    WORD resultLength = 0;
    status = NSFComputeEvaluate(compute.get(), note, result.Out(), &resultLength, nullptr, nullptr, nullptr);
    if (status != kOK) return status;
    LockedBlock value(result.get());
    // The result starts with a two-byte type word; a shorter one would make the unsigned
    // subtraction below wrap.
    if (!value || resultLength < 2) return kBadArgument;
    const BYTE* bytes = value.as<BYTE>();
    // Low byte first: bytes 0x01, 0x05 give 0x0501. Set even when the value then proves too big.
    if (type) *type = (WORD)(bytes[0] | (bytes[1] << 8));
    DWORD valueLength = (DWORD)resultLength - 2;
    // A value of exactly SESSION_SCRATCH_SIZE bytes is refused too. No terminator is written, so
    // scratch_length alone marks the end.
    if (valueLength >= SESSION_SCRATCH_SIZE) return kValueTooBig;
    memcpy(session->scratch, bytes + 2, valueLength);
    session->scratch_length = (WORD)valueLength;
    return kOK;
}
