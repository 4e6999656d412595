// libFuzzer target: the formula compiler and evaluator. Any input must end in
// a status or a value, within seconds; a compiled formula must decompile to
// its source.
#include <vadav/formula.h>
#include <vadav/memory.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_session.h"

namespace {
// Every evaluation has a budget of work, so no input may take longer than this.
constexpr int kTimeoutSeconds = 5;
}  // namespace

// The per-input limit holds whatever the command line asks for: a longer or
// missing -timeout is followed by this target's own (the last flag counts).
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    bool longer = true;  // no -timeout, or 0 (none), or more seconds
    for (int i = 1; i < *argc; ++i)
        if (strncmp((*argv)[i], "-timeout=", 9) == 0) {
            int seconds = atoi((*argv)[i] + 9);
            longer = seconds <= 0 || seconds > kTimeoutSeconds;
        }
    if (longer) {
        static std::string flag = "-timeout=" + std::to_string(kTimeoutSeconds);
        static std::vector<char*> args;
        args.assign(*argv, *argv + *argc);
        args.push_back(flag.data());
        args.push_back(nullptr);
        *argv = args.data();
        ++*argc;
    }
    FuzzDataDirectory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;  // long inputs add nothing but time
    const char* text = reinterpret_cast<const char*>(data);
    FORMULAHANDLE formula = NULLHANDLE;
    WORD length = 0;
    STATUS error = 0;
    WORD line = 0, column = 0, offset = 0, errLength = 0;
    STATUS st = NSFFormulaCompile(nullptr, 0, text, (WORD)size, &formula, &length, &error, &line, &column,
                                  &offset, &errLength);
    if (st) {
        if (formula != NULLHANDLE || offset > size) abort();
        return 0;
    }
    const void* compiled = OSLockObject(formula);
    DHANDLE source = NULLHANDLE;
    WORD sourceLength = 0;
    if (NSFFormulaDecompile(compiled, FALSE, &source, &sourceLength) || sourceLength != size) abort();
    if (size && std::memcmp(OSLockObject(source), data, size) != 0) abort();
    OSUnlockObject(source);
    OSMemFree(source);
    HCOMPUTE compute = 0;
    if (NSFComputeStart(0, compiled, &compute) == 0) {
        DHANDLE result = NULLHANDLE;
        WORD resultLength = 0;
        if (NSFComputeEvaluate(compute, NULLHANDLE, &result, &resultLength, nullptr, nullptr, nullptr) == 0) {
            if (resultLength < 2) abort();
            OSMemFree(result);
        }
        NSFComputeStop(compute);
    }
    OSUnlockObject(formula);
    OSMemFree(formula);
    return 0;
}
