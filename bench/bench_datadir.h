// A benchmark's data directory: a fresh folder under $TMPDIR (or /tmp), with
// one empty database when one is named, the stand-in pointed at it and quiet
// on standard error;
// forgotten and removed with all its files at the end.
#ifndef TOLVO_BENCH_DATADIR_H
#define TOLVO_BENCH_DATADIR_H

#include <stdlib.h>

#include <filesystem>
#include <string>

#include <vadav/database.h>
#include <vadav/env.h>

class BenchDataDir {
public:
    explicit BenchDataDir(const char* database = nullptr) {
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tolvo-bench-XXXXXX";
        if (!mkdtemp(pattern.data())) return;
        path_ = pattern;
        VadavLogToStderr(FALSE);
        ok_ = !VadavInit(path_.c_str()) &&
              (!database || !VadavDbCreate(database, "bench", nullptr, ACL_LEVEL_MANAGER));
    }
    ~BenchDataDir() {
        if (path_.empty()) return;
        VadavTerm();
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    BenchDataDir(const BenchDataDir&) = delete;
    BenchDataDir& operator=(const BenchDataDir&) = delete;
    bool ok() const { return ok_; }

private:
    std::string path_;
    bool ok_ = false;
};

#endif
