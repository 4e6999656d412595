// The world of a benchmark: one started session over a temporary data
// directory, removed at exit.
#ifndef TOLVO_BENCH_SESSION_H
#define TOLVO_BENCH_SESSION_H

#include <stdlib.h>

#include <filesystem>
#include <string>

#include <vadav/env.h>

#include "session/session.h"

inline LSXLsiSession* BenchSession() {
    static std::string path;
    static LSXLsiSession* session = [] {
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tolvo-bench-XXXXXX";
        if (!mkdtemp(pattern.data())) abort();
        path = pattern;
        VadavLogToStderr(FALSE);
        VadavInit(path.c_str());
        atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        });
        auto* s = new LSXLsiSession();
        s->Start();
        return s;
    }();
    return session;
}

#endif
