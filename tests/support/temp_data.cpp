// Temporary data directories and log capture for the tests.
#include "temp_data.h"

#include <vadav/env.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tolvo::test {

TempDataDir::TempDataDir() {
    const char* tmp = getenv("TMPDIR");
    std::string base = (tmp && *tmp) ? tmp : "/tmp";
    std::string pattern = base + "/tolvo-test-XXXXXX";
    // mkdtemp writes the generated name over the X's, so it gets a writable, null-terminated copy
    // of the pattern.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
        ADD_FAILURE() << "mkdtemp failed for " << pattern;
        // path_ stays empty here, which tells the destructor that there is no directory to remove
        // and no VadavInit to undo.
        return;
    }
    path_ = buf.data();
    STATUS s = VadavInit(path_.c_str());
    if (s != NOERROR) ADD_FAILURE() << "VadavInit(" << path_ << ") gave status " << s;
}

TempDataDir::~TempDataDir() {
    if (path_.empty()) return;
    // Ends what VadavInit began before the directory it was pointed at is deleted.
    VadavTerm();
    // With an error_code, remove_all reports a failed delete through it instead of throwing a
    // filesystem error out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string TempDataDir::file(const std::string& relative) const { return path_ + "/" + relative; }

bool TempDataDir::writeFile(const std::string& relative, const std::string& content) const {
    std::filesystem::path p(file(relative));
    std::error_code ec;
    // The error is not tested here: without its folder the file cannot be opened, and the stream's
    // state then gives false.
    std::filesystem::create_directories(p.parent_path(), ec);
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
    return static_cast<bool>(out);
}

std::string TempDataDir::readFile(const std::string& relative) const {
    std::ifstream in(file(relative), std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

LogCapture::LogCapture(bool quiet) : quiet_(quiet) {
    if (quiet_) VadavLogToStderr(FALSE);
    VadavSetLogHook(&LogCapture::Hook, this);
}

LogCapture::~LogCapture() {
    VadavSetLogHook(nullptr, nullptr);
    if (quiet_) VadavLogToStderr(TRUE);
}

// Static, so that it fits a plain function pointer; the capture itself comes back as the context
// the constructor registered.
void LogCapture::Hook(const char* line, void* context) {
    auto* self = static_cast<LogCapture*>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->lines_.emplace_back(line ? line : "");
}

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The copy is made while the lock is held, so lines logged later do not touch the caller's
    // list.
    return lines_;
}

bool LogCapture::contains(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& l : lines_)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}

}  // namespace tolvo::test
