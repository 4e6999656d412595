// Memory handles: a process-wide table mapping 32-bit handles to blocks on
// the C heap, for OSMemAlloc/OSLockObject and the OSMemory* family alike.
#include <vadav/memory.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace {

// Larger requests are refused as out of memory rather than tried.
constexpr DWORD kMaxBlockSize = 0x40000000;  // 1 GiB

struct Block {
    void* data = nullptr;
    DWORD handle = NULLHANDLE;  // NULLHANDLE: the slot is free
    DWORD size = 0;
    DWORD locks = 0;
    WORD type = 0;
};

// The live blocks by handle, in open addressing: no node to allocate per
// block, and most look-ups take one probe. A handle is mixed before it picks
// its slot, so that runs of consecutive handles (which is how they are
// handed out) never pile up into one long cluster of probes.
class BlockTable {
public:
    Block* find(DWORD handle) {
        if (handle == NULLHANDLE || slots_.empty()) return nullptr;
        for (size_t i = Home(handle);; i = (i + 1) & mask_) {
            if (slots_[i].handle == handle) return &slots_[i];
            if (slots_[i].handle == NULLHANDLE) return nullptr;
        }
    }
    // A new slot for a handle that is not in the table; null without memory.
    Block* insert(DWORD handle) {
        if ((used_ + 1) * 2 > slots_.size() && !Resize(slots_.empty() ? kMinSlots : slots_.size() * 2))
            return nullptr;
        size_t i = Home(handle);
        while (slots_[i].handle != NULLHANDLE) i = (i + 1) & mask_;
        slots_[i].handle = handle;
        ++used_;
        return &slots_[i];
    }
    // Frees the slot; the blocks after it that probed past it move back, so
    // that no look-up stops short of them.
    void erase(Block* block) {
        size_t i = static_cast<size_t>(block - slots_.data());
        for (size_t j = (i + 1) & mask_; slots_[j].handle != NULLHANDLE; j = (j + 1) & mask_) {
            const size_t home = Home(slots_[j].handle);
            const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
            if (stays) continue;
            slots_[i] = slots_[j];
            i = j;
        }
        slots_[i] = Block{};
        --used_;
        // The table shrinks again after a burst of live blocks.
        if (slots_.size() > kMinSlots && used_ * 8 < slots_.size()) Resize(slots_.size() / 2);
    }
    size_t size() const { return used_; }

private:
    static constexpr size_t kMinSlots = 1024;

    size_t Home(DWORD handle) const {
        return static_cast<size_t>((static_cast<uint64_t>(handle) * 0x9E3779B97F4A7C15ull) >> shift_);
    }
    bool Resize(size_t count) {
        std::vector<Block> old;
        try {
            old.assign(count, Block{});
        } catch (const std::bad_alloc&) {
            return false;
        }
        old.swap(slots_);
        mask_ = count - 1;
        shift_ = 64;
        for (size_t n = count; n > 1; n >>= 1) --shift_;
        for (const Block& b : old) {
            if (b.handle == NULLHANDLE) continue;
            size_t i = Home(b.handle);
            while (slots_[i].handle != NULLHANDLE) i = (i + 1) & mask_;
            slots_[i] = b;
        }
        return true;
    }

    std::vector<Block> slots_;
    size_t mask_ = 0;
    unsigned shift_ = 64;
    size_t used_ = 0;
};

std::mutex gMemMutex;
BlockTable gBlocks;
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
        if (h != NULLHANDLE && !gBlocks.find(h)) return h;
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
    Block* block = gBlocks.insert(h);
    if (!block) {
        free(data);
        return ERR_MEMORY;
    }
    block->data = data;
    block->size = size;
    block->type = type;
    *retHandle = h;
    return NOERROR;
}

STATUS Free(DWORD handle) {
    void* data = nullptr;
    {
        std::lock_guard<std::mutex> lock(gMemMutex);
        Block* block = gBlocks.find(handle);
        if (!block) return ERR_INVALID_HANDLE;
        data = block->data;
        gBlocks.erase(block);
    }
    free(data);
    return NOERROR;
}

void* Lock(DWORD handle) {
    std::lock_guard<std::mutex> lock(gMemMutex);
    Block* block = gBlocks.find(handle);
    if (!block) return nullptr;
    ++block->locks;
    return block->data;
}

BOOL Unlock(DWORD handle) {
    std::lock_guard<std::mutex> lock(gMemMutex);
    Block* block = gBlocks.find(handle);
    if (!block || block->locks == 0) return FALSE;
    --block->locks;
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
    Block* block = gBlocks.find(handle);
    if (!block) return ERR_INVALID_HANDLE;
    *retSize = block->size;
    return NOERROR;
}

STATUS OSMemRealloc(DHANDLE handle, DWORD newSize) {
    if (newSize > kMaxBlockSize) return ERR_MEMORY;
    std::lock_guard<std::mutex> lock(gMemMutex);
    Block* block = gBlocks.find(handle);
    if (!block) return ERR_INVALID_HANDLE;
    Block& b = *block;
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
    Block* b = gBlocks.find(block.pool);
    if (!b || block.block >= b->size) return nullptr;
    ++b->locks;
    return static_cast<char*>(b->data) + block.block;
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
