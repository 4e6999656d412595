// The world of a fuzz target: a temporary data directory (removed at exit), a
// quiet log and, for those that need the engine, one session.
#ifndef TOLVO_FUZZ_SESSION_H
#define TOLVO_FUZZ_SESSION_H

#include <cstdlib>
#include <filesystem>
#include <string>

#include <vadav/env.h>
#include <vadav/formula.h>

#include "session/session.h"

/* A temporary data directory (removed at exit), a quiet log, no sync per
 * commit and a small formula budget, set up once per process: what the
 * stand-in writes stays out of the working tree. */
inline void FuzzDataDirectory() {
    static std::string data_directory;  // made before the clean-up below is registered
    static bool ready = [] {
        char directory[] = "/tmp/tolvo-fuzz-XXXXXX";
        if (!mkdtemp(directory)) std::abort();
        data_directory = directory;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(data_directory, ignored);
        });
        VadavInit(directory);
        VadavLogToStderr(FALSE);
        // Inputs per second count more here than durability or the full
        // formula budget: no sync per commit, and a formula that would run
        // long ends early.
        OSSetEnvironmentVariable("TolvoStoreSynchronous", "NORMAL");
        VadavSetFormulaWorkBudget(100000);
        return true;
    }();
    (void)ready;
}

inline LSXLsiSession* FuzzSession() {
    static LSXLsiSession* session = [] {
        FuzzDataDirectory();
        return new LSXLsiSession();
    }();
    return session;
}

#endif
