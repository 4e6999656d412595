// Test support: a fresh temporary data directory for the stand-in, and a
// capture of the server log lines written while a test runs.
#ifndef TOLVO_TEST_TEMP_DATA_H
#define TOLVO_TEST_TEMP_DATA_H

#include <mutex>
#include <string>
#include <vector>

namespace tolvo::test {

// Creates a directory under $TMPDIR (or /tmp), points the stand-in at it with
// VadavInit, and removes it with all its contents on destruction.
class TempDataDir {
public:
    TempDataDir();
    ~TempDataDir();
    TempDataDir(const TempDataDir&) = delete;
    TempDataDir& operator=(const TempDataDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + relative
    std::string file(const std::string& relative) const;
    // Writes a file below the directory (creating folders); true on success.
    bool writeFile(const std::string& relative, const std::string& content) const;
    // The whole content of a file below the directory ("" when missing).
    std::string readFile(const std::string& relative) const;

private:
    std::string path_;
};

// Collects the log lines (without timestamp) while it lives; also switches the
// copy to standard error off and back on. One capture at a time.
class LogCapture {
public:
    explicit LogCapture(bool quiet = true);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;
    // True when some line contains the text.
    bool contains(const std::string& text) const;
    void clear();

private:
    static void Hook(const char* line, void* context);
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    bool quiet_;
};

}  // namespace tolvo::test

#endif
