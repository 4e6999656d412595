/* ID tables (layout in idtable.h): a sorted array of note IDs behind a
 * small header in a memory handle, with a scan position for IDScan. */
#include "core_internal.h"

#include <vadav/idtable.h>
#include <vadav/memory.h>

#include <algorithm>
#include <cstring>

namespace {

struct Header {
    DWORD signature;
    DWORD count;
    DWORD scan;
    DWORD reserved;
};

/* Locks a table; null when the handle is not one. */
Header* Lock(DHANDLE h) {
    DWORD size = 0;
    if (h == NULLHANDLE || OSMemGetSize(h, &size) || size < sizeof(Header)) return nullptr;
    Header* hd = static_cast<Header*>(OSLockObject(h));
    if (!hd) return nullptr;
    if (hd->signature != IDTABLE_SIGNATURE || sizeof(Header) + (size_t)hd->count * sizeof(NOTEID) > size) {
        OSUnlockObject(h);
        return nullptr;
    }
    return hd;
}

NOTEID* Ids(Header* hd) { return reinterpret_cast<NOTEID*>(hd + 1); }

}  // namespace

extern "C" {

STATUS IDCreateTable(DWORD alignment, DHANDLE* rethTable) {
    (void)alignment;
    if (!rethTable) return ERR_BAD_PARAM;
    *rethTable = NULLHANDLE;
    const Header empty{IDTABLE_SIGNATURE, 0, 0, 0};
    return vadav::core::CopyToNewHandle(&empty, sizeof empty, rethTable);
}

STATUS IDDestroyTable(DHANDLE hTable) {
    Header* hd = Lock(hTable);
    if (!hd) return ERR_IDTABLE_INVALID;
    hd->signature = 0;
    OSUnlockObject(hTable);
    return OSMemFree(hTable);
}

STATUS IDInsert(DHANDLE hTable, NOTEID id, BOOL* retfInserted) {
    if (retfInserted) *retfInserted = FALSE;
    Header* hd = Lock(hTable);
    if (!hd) return ERR_IDTABLE_INVALID;
    NOTEID* ids = Ids(hd);
    NOTEID* at = std::lower_bound(ids, ids + hd->count, id);
    if (at != ids + hd->count && *at == id) {
        OSUnlockObject(hTable);
        return 0;
    }
    size_t index = (size_t)(at - ids);
    DWORD count = hd->count;
    OSUnlockObject(hTable);
    if (count >= 0x0FFFFFFF) return ERR_LIST_FULL;
    STATUS st = OSMemRealloc(hTable, (DWORD)(sizeof(Header) + (count + 1) * sizeof(NOTEID)));
    if (st) return st;
    hd = Lock(hTable);
    if (!hd) return ERR_IDTABLE_INVALID;
    ids = Ids(hd);
    std::memmove(ids + index + 1, ids + index, (count - index) * sizeof(NOTEID));
    ids[index] = id;
    hd->count = count + 1;
    OSUnlockObject(hTable);
    if (retfInserted) *retfInserted = TRUE;
    return 0;
}

STATUS IDDelete(DHANDLE hTable, NOTEID id, BOOL* retfDeleted) {
    if (retfDeleted) *retfDeleted = FALSE;
    Header* hd = Lock(hTable);
    if (!hd) return ERR_IDTABLE_INVALID;
    NOTEID* ids = Ids(hd);
    NOTEID* at = std::lower_bound(ids, ids + hd->count, id);
    if (at != ids + hd->count && *at == id) {
        size_t index = (size_t)(at - ids);
        std::memmove(ids + index, ids + index + 1, (hd->count - index - 1) * sizeof(NOTEID));
        --hd->count;
        if (hd->scan > index) --hd->scan;
        if (retfDeleted) *retfDeleted = TRUE;
    }
    OSUnlockObject(hTable);
    return 0;
}

STATUS IDDeleteAll(DHANDLE hTable) {
    Header* hd = Lock(hTable);
    if (!hd) return ERR_IDTABLE_INVALID;
    hd->count = 0;
    hd->scan = 0;
    OSUnlockObject(hTable);
    return 0;
}

BOOL IDScan(DHANDLE hTable, BOOL fFirst, NOTEID* retID) {
    Header* hd = Lock(hTable);
    if (!hd) return FALSE;
    if (fFirst) hd->scan = 0;
    BOOL found = FALSE;
    if (hd->scan < hd->count) {
        if (retID) *retID = Ids(hd)[hd->scan];
        ++hd->scan;
        found = TRUE;
    }
    OSUnlockObject(hTable);
    return found;
}

DWORD IDEntries(DHANDLE hTable) {
    Header* hd = Lock(hTable);
    if (!hd) return 0;
    DWORD n = hd->count;
    OSUnlockObject(hTable);
    return n;
}

BOOL IDIsPresent(DHANDLE hTable, NOTEID id) {
    Header* hd = Lock(hTable);
    if (!hd) return FALSE;
    NOTEID* ids = Ids(hd);
    bool found = std::binary_search(ids, ids + hd->count, id);
    OSUnlockObject(hTable);
    return found ? TRUE : FALSE;
}

STATUS IDTableCopy(DHANDLE hTable, DHANDLE* rethCopy) {
    if (!rethCopy) return ERR_BAD_PARAM;
    *rethCopy = NULLHANDLE;
    Header* hd = Lock(hTable);
    if (!hd) return ERR_IDTABLE_INVALID;
    size_t size = sizeof(Header) + (size_t)hd->count * sizeof(NOTEID);
    DHANDLE h = NULLHANDLE;
    STATUS st = OSMemAlloc(BLK_MEM_ALLOC, (DWORD)size, &h);
    if (!st) {
        void* p = OSLockObject(h);
        if (p) {
            std::memcpy(p, hd, size);
            static_cast<Header*>(p)->scan = 0;
            OSUnlockObject(h);
            *rethCopy = h;
        } else {
            OSMemFree(h);
            st = ERR_MEMORY;
        }
    }
    OSUnlockObject(hTable);
    return st;
}

}  // extern "C"
