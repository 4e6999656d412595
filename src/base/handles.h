/* Scoped owners of platform resources: an open database, note, collection,
 * memory block, ID table, full-text search or formula computation closes (or frees) in its
 * destructor, so every way out of a function gives it back once. Where the
 * order of closing matters, or its status does, call Close() explicitly. */
#ifndef TOLVO_BASE_HANDLES_H
#define TOLVO_BASE_HANDLES_H

#include <vadav/database.h>
#include <vadav/formula.h>
#include <vadav/idtable.h>
#include <vadav/memory.h>
#include <vadav/note.h>
#include <vadav/search.h>
#include <vadav/types.h>
#include <vadav/view.h>

#include "base/status.h"

template <typename Handle, STATUS (*CloseFn)(Handle)>
class ScopedHandle {
public:
    ScopedHandle() = default;
    explicit ScopedHandle(Handle handle) : handle_(handle) {}
    ~ScopedHandle() { Close(); }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.Release()) {}
    ScopedHandle& operator=(ScopedHandle&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }

    Handle get() const { return handle_; }
    explicit operator bool() const { return handle_ != NULLHANDLE; }
    /* For calls that return the handle through a pointer; closes a held one first. */
    Handle* Out() {
        Close();
        return &handle_;
    }
    /* Gives the handle up to a new owner. */
    Handle Release() {
        Handle handle = handle_;
        handle_ = NULLHANDLE;
        return handle;
    }
    void Reset(Handle handle = NULLHANDLE) {
        Close();
        handle_ = handle;
    }
    /* Closes now; the status of the close (kOK when nothing was held). */
    STATUS Close() {
        Handle handle = Release();
        return handle != NULLHANDLE ? CloseFn(handle) : kOK;
    }

private:
    Handle handle_ = NULLHANDLE;
};

using ScopedDatabase = ScopedHandle<DBHANDLE, NSFDbClose>;
using ScopedNote = ScopedHandle<NOTEHANDLE, NSFNoteClose>;
using ScopedCollection = ScopedHandle<HCOLLECTION, NIFCloseCollection>;
using ScopedMemory = ScopedHandle<DHANDLE, OSMemFree>;
using ScopedIdTable = ScopedHandle<DHANDLE, IDDestroyTable>;
using ScopedSearch = ScopedHandle<DHANDLE, FTCloseSearch>;
using ScopedCompute = ScopedHandle<HCOMPUTE, NSFComputeStop>;

/* A memory block locked for the scope: unlocked (not freed) on the way out. */
class LockedBlock {
public:
    LockedBlock() = default;
    explicit LockedBlock(DHANDLE handle) : handle_(handle), data_(handle ? OSLockObject(handle) : nullptr) {
        if (!data_ || OSMemGetSize(handle, &size_) != kOK) size_ = 0;
        if (!data_) handle_ = NULLHANDLE;
    }
    ~LockedBlock() { Unlock(); }
    LockedBlock(const LockedBlock&) = delete;
    LockedBlock& operator=(const LockedBlock&) = delete;

    template <typename T = char>
    T* as() const {
        return static_cast<T*>(data_);
    }
    void* get() const { return data_; }
    /* The block's size in bytes (0 when nothing is locked). */
    DWORD size() const { return size_; }
    explicit operator bool() const { return data_ != nullptr; }
    void Unlock() {
        if (handle_) OSUnlockObject(handle_);
        handle_ = NULLHANDLE;
        data_ = nullptr;
        size_ = 0;
    }

private:
    DHANDLE handle_ = NULLHANDLE;
    void* data_ = nullptr;
    DWORD size_ = 0;
};

/* An item value (BLOCKID) locked for the scope: OSUnlockBlock on the way out. */
class LockedValue {
public:
    LockedValue() = default;
    explicit LockedValue(BLOCKID block) : block_(block), data_(OSLockBlock(block)) {}
    ~LockedValue() { Unlock(); }
    LockedValue(const LockedValue&) = delete;
    LockedValue& operator=(const LockedValue&) = delete;

    template <typename T = char>
    T* as() const {
        return static_cast<T*>(data_);
    }
    explicit operator bool() const { return data_ != nullptr; }
    void Unlock() {
        if (data_) OSUnlockBlock(block_);
        data_ = nullptr;
    }

private:
    BLOCKID block_{};
    void* data_ = nullptr;
};

#endif
