// The world of a fuzz target that needs the engine: a temporary data directory
// (removed at exit), a quiet log and one session, made once per process.
#ifndef TOLVO_FUZZ_SESSION_H
#define TOLVO_FUZZ_SESSION_H

#include <cstdlib>
#include <filesystem>
#include <string>

#include <vadav/env.h>

#include "session/session.h"

inline LSXLsiSession* FuzzSession() {
    static std::string data_directory;
    static LSXLsiSession* session = [] {
        char directory[] = "/tmp/tolvo-fuzz-XXXXXX";
        if (!mkdtemp(directory)) std::abort();
        data_directory = directory;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(data_directory, ignored);
        });
        VadavInit(directory);
        VadavLogToStderr(FALSE);
        return new LSXLsiSession();
    }();
    return session;
}

#endif
