// Memory handles: a process-wide table mapping 32-bit handles to blocks on
// the C heap, for OSMemAlloc/OSLockObject and the OSMemory* family alike.
#include <vadav/memory.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace {

// Larger requests are refused as out of memory rather than tried.
constexpr DWORD kMaxBlockSize = 0x40000000;  // 1 GiB

struct Block {
    void* data = nullptr;
    DWORD size = 0;
    DWORD locks = 0;
    WORD type = 0;
};

std::mutex gMemMutex;
std::unordered_map<DWORD, Block> gBlocks;
// Handles count up and are not reused until the counter wraps, so a freed
// handle stays invalid instead of naming somebody else's block.
DWORD gNextHandle = 0x00010001;
DWORD gFailCountdown = 0;  // 0: off; 1: the next allocation fails

// Caller holds gMemMutex. True when this allocation is the one to fail.
bool ConsumeFailure() {
    if (gFailCountdown == 0) return false;
    return --gFailCountdown == 0;
}

DWORD NewHandleLocked() {
    for (;;) {
        DWORD h = gNextHandle++;
        if (gNextHandle == 0) gNextHandle = 1;
        if (h != NULLHANDLE && gBlocks.find(h) == gBlocks.end()) return h;
    }
}

STATUS Allocate(WORD type, DWORD size, DWORD* retHandle) {
    if (!retHandle) return ERR_BAD_PARAM;
    *retHandle = NULLHANDLE;
    if (size > kMaxBlockSize) return ERR_MEMORY;
    std::lock_guard<std::mutex> lock(gMemMutex);
    if (ConsumeFailure()) return ERR_MEMORY;
    // Zero-filled: the caller's bytes are never stale data from an earlier block.
    void* data = calloc(1, size ? size : 1);
    if (!data) return ERR_MEMORY;
    DWORD h = NewHandleLocked();
    gBlocks[h] = Block{data, size, 0, type};
    *retHandle = h;
    return NOERROR;
}

STATUS Free(DWORD handle) {
    void* data = nullptr;
    {
        std::lock_guard<std::mutex> lock(gMemMutex);
        auto it = gBlocks.find(handle);
        if (it == gBlocks.end()) return ERR_INVALID_HANDLE;
        data = it->second.data;
        gBlocks.erase(it);
    }
    free(data);
    return NOERROR;
}

void* Lock(DWORD handle) {
    std::lock_guard<std::mutex> lock(gMemMutex);
    auto it = gBlocks.find(handle);
    if (it == gBlocks.end()) return nullptr;
    ++it->second.locks;
    return it->second.data;
}

BOOL Unlock(DWORD handle) {
    std::lock_guard<std::mutex> lock(gMemMutex);
    auto it = gBlocks.find(handle);
    if (it == gBlocks.end() || it->second.locks == 0) return FALSE;
    --it->second.locks;
    return TRUE;
}

}  // namespace

extern "C" {

STATUS OSMemAlloc(WORD blockType, DWORD size, DHANDLE* retHandle) {
    return Allocate(blockType, size, retHandle);
}

STATUS OSMemFree(DHANDLE handle) { return Free(handle); }

STATUS OSMemGetSize(DHANDLE handle, DWORD* retSize) {
    if (!retSize) return ERR_BAD_PARAM;
    *retSize = 0;
    std::lock_guard<std::mutex> lock(gMemMutex);
    auto it = gBlocks.find(handle);
    if (it == gBlocks.end()) return ERR_INVALID_HANDLE;
    *retSize = it->second.size;
    return NOERROR;
}

STATUS OSMemRealloc(DHANDLE handle, DWORD newSize) {
    if (newSize > kMaxBlockSize) return ERR_MEMORY;
    std::lock_guard<std::mutex> lock(gMemMutex);
    auto it = gBlocks.find(handle);
    if (it == gBlocks.end()) return ERR_INVALID_HANDLE;
    Block& b = it->second;
    // Moving a locked block would leave the holder of the lock with a dangling pointer.
    if (b.locks != 0) return ERR_HANDLE_LOCKED;
    if (newSize > b.size && ConsumeFailure()) return ERR_MEMORY;
    void* data = realloc(b.data, newSize ? newSize : 1);
    if (!data) return ERR_MEMORY;
    if (newSize > b.size) memset(static_cast<char*>(data) + b.size, 0, newSize - b.size);
    b.data = data;
    b.size = newSize;
    return NOERROR;
}

void* OSLockObject(DHANDLE handle) { return Lock(handle); }

BOOL OSUnlockObject(DHANDLE handle) { return Unlock(handle); }

void* OSLockBlock(BLOCKID block) {
    std::lock_guard<std::mutex> lock(gMemMutex);
    auto it = gBlocks.find(block.pool);
    if (it == gBlocks.end() || block.block >= it->second.size) return nullptr;
    ++it->second.locks;
    return static_cast<char*>(it->second.data) + block.block;
}

void OSUnlockBlock(BLOCKID block) { Unlock(block.pool); }

STATUS OSMemoryAllocate(DWORD type, DWORD size, MEMHANDLE* retHandle) {
    return Allocate(static_cast<WORD>(type), size, retHandle);
}

void* OSMemoryLock(MEMHANDLE handle) { return Lock(handle); }

BOOL OSMemoryUnlock(MEMHANDLE handle) { return Unlock(handle); }

void OSMemoryFree(MEMHANDLE handle) { Free(handle); }

DWORD OSMemoryGetSize(MEMHANDLE handle) {
    DWORD size = 0;
    OSMemGetSize(handle, &size);
    return size;
}

void VadavFailAllocationAfter(DWORD n) {
    std::lock_guard<std::mutex> lock(gMemMutex);
    gFailCountdown = n;
}

DWORD VadavLiveHandleCount(void) {
    std::lock_guard<std::mutex> lock(gMemMutex);
    return static_cast<DWORD>(gBlocks.size());
}

}  // extern "C"
