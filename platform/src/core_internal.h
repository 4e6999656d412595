// Shared state of the stand-in's core services (data directory, vadav.ini,
// status texts) for the other stand-in sources; not part of the public API.
#ifndef VADAV_CORE_INTERNAL_H
#define VADAV_CORE_INTERNAL_H

#include <vadav/memory.h>
#include <vadav/types.h>

#include <pthread.h>

#include <cstring>
#include <string>

namespace vadav::core {

// A mutex that spins a little before it sleeps: for locks held a few
// microseconds by many threads, where a sleep and a wake-up (two system
// calls) cost more than the wait. Usable with std::lock_guard.
class SpinThenSleepMutex {
public:
    SpinThenSleepMutex() {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
        pthread_mutex_init(&mutex_, &attr);
        pthread_mutexattr_destroy(&attr);
    }
    ~SpinThenSleepMutex() { pthread_mutex_destroy(&mutex_); }
    SpinThenSleepMutex(const SpinThenSleepMutex&) = delete;
    SpinThenSleepMutex& operator=(const SpinThenSleepMutex&) = delete;
    void lock() { pthread_mutex_lock(&mutex_); }
    void unlock() { pthread_mutex_unlock(&mutex_); }

private:
    pthread_mutex_t mutex_;
};

// The data directory without a trailing '/' ("" after VadavTerm); initialises
// from $VADAV_DATA or ./data on first use when VadavInit was never called.
std::string DataDirectory();
// Whether `directory` is the data directory (DataDirectory() == directory,
// without the copy).
bool IsDataDirectory(const std::string& directory);

// Copies text into a caller's buffer of size `size` (NUL included), cutting it
// when it does not fit; returns the number of bytes written before the NUL.
size_t CopyOut(const std::string& text, char* buffer, size_t size);

// The fixed text of a status, or null when the table has none.
const char* StatusText(unsigned status);

// A new memory handle holding a copy of `size` bytes (an empty block when
// size is 0); *ret is set only when the copy is made.
inline STATUS CopyToNewHandle(const void* data, size_t size, DHANDLE* ret) {
    DHANDLE h = NULLHANDLE;
    STATUS st = OSMemAlloc(BLK_MEM_ALLOC, (DWORD)size, &h);
    if (st) return st;
    void* p = OSLockObject(h);
    if (!p) {
        OSMemFree(h);
        return ERR_MEMORY;
    }
    if (size) std::memcpy(p, data, size);
    OSUnlockObject(h);
    *ret = h;
    return 0;
}

}  // namespace vadav::core

#endif
