/* Text a writer puts into a FILE, taken back from memory: the stream and
 * its buffer are closed and freed on every way out, an exception included. */
#ifndef TOLVO_BASE_MEMSTREAM_H
#define TOLVO_BASE_MEMSTREAM_H

#include <stdio.h>
#include <stdlib.h>

#include <string>

class captured_text {
public:
    captured_text() : file_(open_memstream(&data_, &size_)) {}
    ~captured_text() {
        if (file_) fclose(file_);
        free(data_);
    }
    captured_text(const captured_text&) = delete;
    captured_text& operator=(const captured_text&) = delete;
    /* Null when no stream could be made. */
    FILE* file() const { return file_; }
    /* What was written so far. */
    std::string text() {
        if (file_) fflush(file_);
        return std::string(data_ ? data_ : "", size_);
    }

private:
    char* data_ = nullptr;
    size_t size_ = 0;
    FILE* file_;
};

#endif
