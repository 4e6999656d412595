/* Memory handles: 32-bit handles over blocks, as the server's allocator gives
 * them. A bad or freed handle is a status (or a null pointer), never a crash. */
#ifndef VADAV_MEMORY_H
#define VADAV_MEMORY_H

#include <vadav/types.h>

VADAV_BEGIN

#define BLK_MEM_ALLOC 0x8000 /* the block type the filter allocates with */
#define MEM_SHARE 0x8000

/* Blocks are zero-filled; up to 1 GiB (more: ERR_MEMORY). Locks are counted:
 * OSUnlockObject without a lock gives FALSE. A block may be freed while
 * locked. OSMemRealloc keeps the contents, zero-fills growth and refuses a
 * locked block (ERR_HANDLE_LOCKED). Bad handles: ERR_INVALID_HANDLE or null. */
STATUS OSMemAlloc(WORD blockType, DWORD size, DHANDLE* retHandle);
STATUS OSMemFree(DHANDLE handle);
STATUS OSMemGetSize(DHANDLE handle, DWORD* retSize);
STATUS OSMemRealloc(DHANDLE handle, DWORD newSize);
void* OSLockObject(DHANDLE handle);
BOOL OSUnlockObject(DHANDLE handle);
/* The value of an item's BLOCKID: points at its type word (pool handle +
 * offset); null when the handle is bad or the offset past its end. */
void* OSLockBlock(BLOCKID block);
void OSUnlockBlock(BLOCKID block);

/* The same table under the other family's names. */
STATUS OSMemoryAllocate(DWORD type, DWORD size, MEMHANDLE* retHandle);
void* OSMemoryLock(MEMHANDLE handle);
BOOL OSMemoryUnlock(MEMHANDLE handle);
void OSMemoryFree(MEMHANDLE handle);
DWORD OSMemoryGetSize(MEMHANDLE handle);

/* Test hook: make the Nth allocation from now fail with ERR_MEMORY, once
 * (0 turns it off). OSMemAlloc, OSMemoryAllocate and growing OSMemRealloc count. */
void VadavFailAllocationAfter(DWORD n);
/* Number of live handles (tests check for leaks with it). */
DWORD VadavLiveHandleCount(void);

VADAV_END

#endif
