/* The session's memory pool: size classes, reuse of free blocks, trimming,
 * the leak log at session end, and the stand-alone second registry. */
#include "session/pool.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <new>
#include <unordered_map>
#include <vector>

#include <vadav/env.h>
#include <vadav/memory.h>

#include "base/heap.h"
#include "base/status.h"
#include "session/props.h"
#include "session/session.h"

/* What the list's scans look for, kept beside the list: every block by its
 * data address, and the free small blocks of each size in list order (the
 * newest first among equal sizes). A give-back and a request then find their
 * block without passing the blocks in use, and find the one the scan would. */
/* Free blocks of one size, oldest first (the list's order backwards). */
struct orvek_free_set {
    // Kept sorted by ascending serial, which is what lets erase search by halves. A block's serial
    // must therefore be set before it goes in and must not change while it is here.
    std::vector<orvek_allocation*> blocks;
    static bool Older(const orvek_allocation* a, const orvek_allocation* b) { return a->serial < b->serial; }
    void insert(orvek_allocation* b) {
        /* Most often the newest: no search then. */
        if (blocks.empty() || Older(blocks.back(), b))
            blocks.push_back(b);
        else
            blocks.insert(std::upper_bound(blocks.begin(), blocks.end(), b, Older), b);
    }
    // The newest block is dropped without a search. For others lower_bound lands on the first
    // block whose serial is not below b's, and the pointer comparison makes the call a no-op when
    // b is not in the set.
    void erase(orvek_allocation* b) {
        if (!blocks.empty() && blocks.back() == b) {
            blocks.pop_back();
            return;
        }
        auto at = std::lower_bound(blocks.begin(), blocks.end(), b, Older);
        if (at != blocks.end() && *at == b) blocks.erase(at);
    }
    bool empty() const { return blocks.empty(); }
    size_t size() const { return blocks.size(); }
    // Both ends need a non-empty set; the callers test empty() first.
    orvek_allocation* newest() const { return blocks.back(); }
    orvek_allocation* oldest() const { return blocks.front(); }
};

// An aid beside pool_list, which stays the authority: the pool works without it, more slowly.
// Blocks point back into it through free_set, so it may be deleted only after those pointers are
// cleared or the blocks are gone.
struct orvek_pool_index {
    // Holds just the blocks whose data is set. A block that was unlocked on release has no address
    // and so no entry.
    std::unordered_map<const void*, orvek_allocation*> by_data;
    /* By size; a size once seen keeps its (maybe empty) set, so that a block
     * can hold on to its own. */
    std::map<DWORD, orvek_free_set> free_small;
};

namespace {

/* Trimming thresholds: free memory the pool may keep. */
constexpr DWORD kLargeFreeLimit = 1962180;
constexpr DWORD kFreeCountLimit = 1500;
constexpr DWORD kFreeBytesLimit = 3270300;

// The address matters as much as the content: constant blocks hand out this very byte, and
// OrvekDeallocatePtr recognises it and leaves it alone. Nobody may write through it.
const char kEmptyText[1] = {0};
const char kConstantTag[] = "*CONSTANT";

_internal_SESS* Internal(LSXLsiSession* session) { return session ? session->internal : nullptr; }

// The empty tag is the one mark of a free block; there is no separate flag. Allocate therefore
// makes sure that a block in use has a non-empty tag.
bool IsFree(const orvek_allocation* block) { return block->tag[0] == '\0'; }

orvek_pool_index* IndexOf(const orvek_allocation* block) {
    _internal_SESS* in = block->session ? block->session->internal : nullptr;
    return in ? in->pool_index : nullptr;
}

// Works from what was recorded at indexing time (indexed_free, indexed_data), not from the block's
// present tag and data, which may have moved on since. The entry is erased only if it still names
// this block, because another block may have been entered under the same address.
void Unindex(orvek_pool_index* index, orvek_allocation* block) {
    if (block->indexed_free) {
        if (block->free_set) block->free_set->erase(block);
        block->indexed_free = false;
    }
    if (block->indexed_data) {
        auto found = index->by_data.find(block->indexed_data);
        if (found != index->by_data.end() && found->second == block) index->by_data.erase(found);
        block->indexed_data = nullptr;
    }
}

/* Brings the index in line with the block's state (free or not, its data). */
void Reindex(orvek_allocation* block) {
    // Must run after each change of tag or data. Without an index there is nothing to do, and
    // constant blocks stay out because they are never looked up. The containers may throw
    // bad_alloc here, so callers go through Track or BuildIndex, which catch it.
    orvek_pool_index* index = IndexOf(block);
    if (!index || block->kind == ORVEK_KIND_CONSTANT) return;
    // Blocks of size 0 (their memory was refused) are never offered for reuse, and those above the
    // small limit are found by OrvekAllocateLarge's own walk of the list.
    const bool free = IsFree(block) && block->size && block->size <= ORVEK_MAX_SMALL_BLOCK;
    if (free != block->indexed_free) {
        // Looked up once per block and then kept: nodes of a std::map do not move when others are
        // added, and a block in the index keeps its size, so the pointer stays good as long as the
        // index lives.
        if (!block->free_set) block->free_set = &index->free_small[block->size];
        if (free)
            block->free_set->insert(block);
        else
            block->free_set->erase(block);
        // Set after the insert succeeded, so if the insert throws the flag does not claim a
        // membership that never came about.
        block->indexed_free = free;
    }
    if (block->data != block->indexed_data) {
        if (block->indexed_data) {
            auto found = index->by_data.find(block->indexed_data);
            if (found != index->by_data.end() && found->second == block) index->by_data.erase(found);
        }
        if (block->data) index->by_data[block->data] = block;
        block->indexed_data = block->data;
    }
}

/* The index given up (the heap refused it room): the list is scanned again
 * until the next block made builds it anew. */
void DropIndex(_internal_SESS* in) {
    if (!in || !in->pool_index) return;
    // The marks are cleared while the index still exists. A free_set left behind would point into
    // deleted memory, and a stale indexed_free would keep the block out of the next index.
    for (orvek_allocation* b = in->pool_list; b; b = b->next) {
        b->indexed_free = false;
        b->indexed_data = nullptr;
        b->free_set = nullptr;
    }
    delete in->pool_index;
    in->pool_index = nullptr;
}

// Running out of memory for the index must not fail the allocation or release in progress, so the
// whole index is dropped instead and the pool carries on by scanning.
void Track(orvek_allocation* block) {
    try {
        Reindex(block);
    } catch (const std::bad_alloc&) {
        DropIndex(Internal(block->session));
    }
}

void BuildIndex(_internal_SESS* in) {
    // Stored in the session before the loop because Reindex finds the index through the block's
    // session. If it cannot be made, the pool simply stays without one, and the next InsertBlock
    // tries again.
    in->pool_index = new (std::nothrow) orvek_pool_index;
    if (!in->pool_index) return;
    try {
        for (orvek_allocation* b = in->pool_list; b; b = b->next) Reindex(b);
    } catch (const std::bad_alloc&) {
        DropIndex(in);
    }
}

const char* ProductName(LSXLsiSession* session) { return session ? session->product_name : ""; }

/* Inserts in front of the first block not larger than this one, so that
 * among equal sizes the newest comes first. */
void InsertBlock(LSXLsiSession* session, orvek_allocation* block) {
    // Keeps the list ordered from largest to smallest. With 512, 256, 256 standing, a new 256 goes
    // directly behind the 512. The scans depend on this order to stop at the first block that is
    // too small.
    _internal_SESS* in = Internal(session);
    if (!in) return;
    orvek_allocation** link = &in->pool_list;
    while (*link && (*link)->size > block->size) link = &(*link)->next;
    block->next = *link;
    *link = block;
    // Numbers blocks in order of creation and has to come before the indexing below, since the
    // free sets sort by it. BuildIndex walks the whole list and so picks up this block too, as it
    // is already linked.
    block->serial = ++in->pool_made;
    if (in->pool_index)
        Track(block);
    else
        BuildIndex(in);
}

// Takes the block off the list and nothing else: it stays allocated and indexed. A block that is
// not on the list is left as it is.
void UnlinkBlock(LSXLsiSession* session, orvek_allocation* block) {
    _internal_SESS* in = Internal(session);
    if (!in) return;
    for (orvek_allocation** link = &in->pool_list; *link; link = &(*link)->next) {
        if (*link == block) {
            *link = block->next;
            block->next = nullptr;
            return;
        }
    }
}

// The destructor leaves the index but does not touch the list, so the unlinking has to come first
// or the list would keep a dangling pointer.
void DestroyBlock(LSXLsiSession* session, orvek_allocation* block) {
    UnlinkBlock(session, block);
    delete block;
}

void LogAllocationError(LSXLsiSession* session, WORD line, const char* file) {
    if (_internal_SESS* in = Internal(session)) ++in->memory_faults;
    AddInLogMessageText("Ravik: Memory allocation error at %d in %s", kNoMemory, (int)line, file ? file : "");
    OrvekPostMessage("Ravik: Memory allocation error");
}

/* Hands out a block; a lockable block that cannot be locked goes back free. */
orvek_allocation* HandOut(LSXLsiSession* session, orvek_allocation* block, WORD line, const char* file,
                          BOOL zero) {
    // Allocate has already tagged the block as in use when the lock fails, so Deallocate is needed
    // to make it free again; otherwise it would sit in the pool unusable and show up as a leak.
    if (!block->Allocate(session, line, file, zero) && block->kind != ORVEK_KIND_CONSTANT) {
        block->Deallocate(session);
        LogAllocationError(session, line, file);
        return nullptr;
    }
    return block;
}

}  // namespace

unsigned long OrvekMemoryFaults(LSXLsiSession* session) {
    const _internal_SESS* in = Internal(session);
    // The heap's refusals are one shared counter, not kept per session, so the sum can grow
    // through work done outside this session.
    return (in ? in->memory_faults : 0) + tolvo::gHeapRefusals;
}

// Rounds up in steps that widen with the size, so that nearby requests can share blocks: 20 gives
// 32, 33 gives 128, 300 gives 512, 5000 gives 6144 and 20000 gives 32768. Everything above 49152
// gets the small maximum, so a size beyond that maximum has to go through OrvekAllocateLarge.
DWORD OrvekSizeClass(DWORD size) {
    if (size <= 1) return size;
    if (size <= 32) return 32;
    if (size <= 256) return (size + 127) / 128 * 128;
    if (size <= 4096) return (size + 511) / 512 * 512;
    if (size <= 16384) return (size + 2047) / 2048 * 2048;
    if (size <= 49152) return (size + 16383) / 16384 * 16384;
    return ORVEK_MAX_SMALL_BLOCK;
}

// Example: "src/session/pool.cpp" has 20 characters, the dot four from the end brings n to 16, and
// the nine before it give "sion/pool". "session.cpp" drops to n = 7, too short for that, and gives
// its first nine, "session.c". All ten bytes are zeroed first and at most nine copied, so the tag
// is terminated.
void OrvekMakeFileTag(const char* file, char tag[10]) {
    memset(tag, 0, 10);
    if (!file) return;
    size_t full = strlen(file);
    size_t n = full;
    if (n > 9) {
        if (file[n - 4] == '.') n -= 4;
    } else if (n >= 2 && file[n - 2] == '.') {
        n -= 2;
    }
    /* The tag keeps nine characters: the last nine before the ending when the
     * name is long enough, else the name's first nine (ending included). */
    const char* start = n > 9 ? file + (n - 9) : file;
    // Counts the characters really left in the name, so a short one such as "a.c" copies three
    // bytes and the copy does not run past its end.
    size_t avail = full - (size_t)(start - file);
    memcpy(tag, start, avail < 9 ? avail : 9);
}

/* ---- the block object ---- */

orvek_allocation::orvek_allocation(LSXLsiSession* s)
    : size(1),
      use_count(0),
      line(0),
      kind(ORVEK_KIND_CONSTANT),
      tag{},
      small(1),
      session(s),
      handle(0),
      data(const_cast<char*>(kEmptyText)),
      next(nullptr) {
    // The nine characters and the terminator fill ten bytes. The block is not put on pool_list, so
    // trimming, the counts and the leak log pass it by, and OrvekDeallocateAndFreeAll deletes it
    // separately.
    memcpy(tag, kConstantTag, sizeof kConstantTag);
}

orvek_allocation::orvek_allocation(LSXLsiSession* s, DWORD requested)
    : size(requested + (requested & 1)),
      use_count(0),
      line(0),
      kind(ORVEK_KIND_MEMORY),
      tag{},
      small(0),
      session(s),
      handle(0),
      data(nullptr),
      next(nullptr) {
    // The size is rounded up to an even number (33 becomes 34) before it is compared. No data
    // address exists yet: Allocate locks the handle when the block is handed out.
    small = size < ORVEK_MAX_SMALL_BLOCK + 1 ? 1 : 0;
    _internal_SESS* in = Internal(s);
    STATUS status;
    // The memory model is read once and remembered in kind, since the two handle types need
    // different calls to lock, unlock and free.
    if (in && in->old_memory_model) {
        kind = ORVEK_KIND_HANDLE;
        DHANDLE h = 0;
        status = OSMemAlloc(BLK_MEM_ALLOC, size, &h);
        if (status == kOK)
            handle = h;
        else
            AddInLogMessageText("%s: Unable to allocate %lu bytes of memory.", status, ProductName(s),
                                (unsigned long)size);
    } else {
        kind = ORVEK_KIND_MEMORY;
        MEMHANDLE h = 0;
        status = OSMemoryAllocate(BLK_MEM_ALLOC, size, &h);
        if (status == kOK)
            handle = h;
        else
            AddInLogMessageText("%s: Unable to allocate %lu bytes of memory", status, ProductName(s),
                                (unsigned long)size);
    }
    if (status != kOK || handle == 0) {
        OrvekPostMessage("Ravik: Memory allocation error");
        // A constructor cannot return a status, so size 0 is how OrvekAllocate learns of the
        // failure. The block is still linked below, which is why it must be removed with
        // DestroyBlock rather than a plain delete.
        size = 0;
    }
    // Comes last because the position in the list depends on the final size.
    InsertBlock(s, this);
}

// The unnamed BOOL merely selects this overload. The size is taken as given, the caller having
// rounded it. Such a block has its address from the start and keeps it while free, as there is
// nothing to lock.
orvek_allocation::orvek_allocation(LSXLsiSession* s, DWORD requested, BOOL)
    : size(requested),
      use_count(0),
      line(0),
      kind(ORVEK_KIND_ARRAY),
      tag{},
      small(0),
      session(s),
      handle(0),
      data(nullptr),
      next(nullptr) {
    data = new (std::nothrow) char[size];
    if (!data) {
        AddInLogMessageText("%s: Unable to successfully allocate %lu bytes of memory", kNoMemory,
                            ProductName(s), (unsigned long)size);
        OrvekPostMessage("Ravik: Memory allocation error");
        size = 0;
    }
    InsertBlock(s, this);
}

orvek_allocation::~orvek_allocation() {
    // Done first, while kind, data and the session are still intact. It reads the session's
    // internals, so blocks must be deleted before the session they belong to.
    if (orvek_pool_index* index = IndexOf(this)) Unindex(index, this);
    switch (kind) {
        case ORVEK_KIND_HEAP:
            free(data);
            break;
        case ORVEK_KIND_HANDLE:
            if (handle) {
                // A non-null data means the lock is still held, which is also possible for a free
                // block when the session keeps blocks locked. The lock is given back before the
                // handle is freed.
                if (data) OSUnlockObject(handle);
                OSMemFree(handle);
            }
            break;
        case ORVEK_KIND_MEMORY:
            if (handle) {
                if (data) OSMemoryUnlock(handle);
                OSMemoryFree(handle);
            }
            break;
        case ORVEK_KIND_ARRAY:
            delete[] static_cast<char*>(data);
            break;
        default:
            break;
    }
    handle = 0;
    data = nullptr;
}

void* orvek_allocation::Allocate(LSXLsiSession* s, WORD l, const char* file, BOOL zero) {
    session = s;
    line = l;
    memset(tag, 0, sizeof tag);
    OrvekMakeFileTag(file, tag);
    if (kind != ORVEK_KIND_CONSTANT && tag[0] == '\0') tag[0] = '?'; /* an empty tag would read as free */
    if (kind == ORVEK_KIND_CONSTANT) memcpy(tag, kConstantTag, sizeof kConstantTag);
    // Counts how often the block has been handed out. It is a usage figure, not a reference count,
    // and Deallocate does not lower it.
    ++use_count;
    if (kind == ORVEK_KIND_HANDLE || kind == ORVEK_KIND_MEMORY) {
        // A block kept locked since its last use already has its address and is not locked a
        // second time. If locking fails, data stays null and the null return tells HandOut.
        if (handle && !data) data = kind == ORVEK_KIND_HANDLE ? OSLockObject(handle) : OSMemoryLock(handle);
    }
    // Clears the whole block, not just the bytes asked for: a zeroed request for 33 bytes clears
    // 128. Without zero a reused block may still hold its former content.
    if (zero && data && kind != ORVEK_KIND_CONSTANT) memset(data, 0, size);
    // Comes after both tag and data have changed, so one pass takes the block out of its free set
    // and enters its address.
    Track(this);
    return data;
}

// Returns the block to the pool, not to the system: the memory stays allocated until trimming or
// the session's end. The shared constant block has no free state and is skipped.
void orvek_allocation::Deallocate(LSXLsiSession* s) {
    if (kind == ORVEK_KIND_CONSTANT) return;
    line = 0;
    memset(tag, 0, sizeof tag);
    _internal_SESS* in = Internal(s ? s : session);
    // With keep_locked the address survives the release, so the next Allocate can skip the lock.
    // Otherwise data is cleared with the unlock, since the address no longer counts as valid.
    if (in && !in->keep_locked && data) {
        if (kind == ORVEK_KIND_HANDLE) {
            OSUnlockObject(handle);
            data = nullptr;
        } else if (kind == ORVEK_KIND_MEMORY) {
            OSMemoryUnlock(handle);
            data = nullptr;
        }
    }
    Track(this);
}

/* ---- allocation and release ---- */

orvek_allocation* OrvekAllocate(LSXLsiSession* session, WORD line, const char* file, DWORD size, BOOL zero) {
    _internal_SESS* in = Internal(session);
    if (!in || !file || size == 0) return nullptr;

    // One byte is what an empty string needs, so all such requests share one block holding just
    // the terminator. Allocate is not called for it, hence the use count raised by hand; zero has
    // no meaning here, and the byte must not be written to.
    if (size == 1) {
        if (!in->constant_block) {
            in->constant_block = new (std::nothrow) orvek_allocation(session);
            if (!in->constant_block) {
                LogAllocationError(session, line, file);
                return nullptr;
            }
        }
        ++in->constant_block->use_count;
        return in->constant_block;
    }

    DWORD cls = OrvekSizeClass(size);
    /* The scan of the list from its head, over the index: the newest free
     * block of the class is the match; else, counting the free small blocks
     * larger than the class from the largest down, the last one that fits
     * loosely (loose fits only for the larger classes, looser ones only in a
     * crowded pool), which is the oldest of its size. */
    DWORD seen = 0;
    orvek_allocation* match = nullptr;
    orvek_allocation* candidate = nullptr;
    WORD scanned = 0;
    if (!in->pool_index) {
        /* Without the index: the scan itself. */
        for (orvek_allocation* b = in->pool_list; b; b = b->next) {
            // A block linked to itself would keep the loop from ending, so the list is cut at that
            // point.
            if (b->next == b) b->next = nullptr;
            // Sizes fall along the list, so from here on nothing can fit.
            if (b->size < cls) break;
            if (!IsFree(b) || b->size > ORVEK_MAX_SMALL_BLOCK) continue;
            if (scanned < 0xFFFF) ++scanned;
            if (b->size == cls) {
                match = b;
                break;
            }
            // For a class of 1024 a free 2048 block is accepted at once, one of 4096 after more
            // than 200 free blocks have been counted and one of 8192 after more than 1000. Classes
            // up to 512 take exact matches only. Later hits replace earlier ones, so the smallest
            // acceptable size wins.
            if (cls > 512 && (b->size / 2 <= cls || (scanned > 200 && b->size / 4 <= cls) ||
                              (scanned > 1000 && b->size / 8 <= cls)))
                candidate = b;
        }
        seen = scanned;
    } else if (orvek_pool_index* index = in->pool_index) {
        auto exact = index->free_small.find(cls);
        if (exact != index->free_small.end() && !exact->second.empty()) {
            match = exact->second.newest();
        } else {
            // Runs from the largest size down, as the list does, and stops before the class
            // itself, whose set has just been found empty or absent.
            for (auto sized = index->free_small.rbegin(); sized != index->free_small.rend() && sized->first > cls;
                 ++sized) {
                if (sized->second.empty()) continue;
                // Added before the test because the scan reaches the last block of a size with all
                // its fellows already counted. That last block is the oldest, so testing the full
                // count gives the same candidate.
                seen += DWORD(sized->second.size());
                const DWORD b = sized->first;
                if (cls > 512 && (b / 2 <= cls || (seen > 200 && b / 4 <= cls) || (seen > 1000 && b / 8 <= cls)))
                    candidate = sized->second.oldest();
            }
        }
    }
    if (!match) match = candidate;
    if (match) return HandOut(session, match, line, file, zero);

    // More than 100 free blocks were passed over and none fitted, so the pool is full of sizes
    // this request cannot use. All free blocks are released before another one is made.
    if (seen > 100 && cls >= 128) OrvekFreeUpExcess(session, TRUE, 0);

    orvek_allocation* block = new (std::nothrow) orvek_allocation(session, cls);
    if (!block) {
        LogAllocationError(session, line, file);
        return nullptr;
    }
    // The object exists but its memory was refused. It already stands in the list and has to be
    // taken out again.
    if (block->size == 0) {
        DestroyBlock(session, block);
        LogAllocationError(session, line, file);
        return nullptr;
    }
    return HandOut(session, block, line, file, zero);
}

orvek_allocation* OrvekAllocateLarge(LSXLsiSession* session, WORD line, const char* file, DWORD size,
                                     BOOL zero) {
    _internal_SESS* in = Internal(session);
    if (!in || !file || size == 0) return nullptr;
    if (size <= ORVEK_MAX_SMALL_BLOCK) return OrvekAllocate(session, line, file, size, zero);

    // Rounding up to the next granule would wrap around in a DWORD and yield a tiny block, so
    // sizes this close to the limit are refused.
    if (size > 0xFFFFFFFFu - ORVEK_LARGE_GRANULE) {
        LogAllocationError(session, line, file);
        return nullptr;
    }
    DWORD rounded = (size + ORVEK_LARGE_GRANULE - 1) / ORVEK_LARGE_GRANULE * ORVEK_LARGE_GRANULE;
    orvek_allocation* match = nullptr;
    orvek_allocation* candidate = nullptr;
    // The largest blocks lead the list, so the walk ends before it reaches the small ones: rounded
    // is itself above the small maximum.
    for (orvek_allocation* b = in->pool_list; b; b = b->next) {
        if (b->next == b) b->next = nullptr;
        if (b->size < rounded) break;
        if (!IsFree(b)) continue;
        if (b->size == rounded) {
            match = b;
            break;
        }
        // A free block up to about twice the size will do. The last hit stands, which is the
        // smallest such size and the oldest block of it.
        if (b->size / 2 <= rounded) candidate = b;
    }
    if (!match) match = candidate;
    if (match) return HandOut(session, match, line, file, zero);

    orvek_allocation* block = new (std::nothrow) orvek_allocation(session, rounded, TRUE);
    if (!block) {
        LogAllocationError(session, line, file);
        return nullptr;
    }
    if (block->size == 0) {
        DestroyBlock(session, block);
        LogAllocationError(session, line, file);
        return nullptr;
    }
    return HandOut(session, block, line, file, zero);
}

// The caller sees only the address, so the block is given back through OrvekDeallocatePtr, which
// finds it again by that address.
void* OrvekAllocatePtr(LSXLsiSession* session, WORD line, const char* file, DWORD size, BOOL zero) {
    orvek_allocation* block = OrvekAllocateLarge(session, line, file, size, zero);
    return block ? block->data : nullptr;
}

char* OrvekAllocatePtrAndCopy(LSXLsiSession* session, WORD line, const char* file, const char* text,
                              DWORD length) {
    if (!session || !text) return nullptr;
    // A length of 0 means "measure the text". A given length is trusted as it stands: that many
    // bytes are copied and a terminator is added.
    if (length == 0) length = (DWORD)strlen(text);
    // Adding one for the terminator would wrap to 0.
    if (length == 0xFFFFFFFFu) return nullptr;
    char* copy = static_cast<char*>(OrvekAllocatePtr(session, line, file, length + 1, FALSE));
    if (!copy) return nullptr;
    if (length == 0) return copy; /* the constant block's empty text: never written */
    memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

char* OrvekAllocatePtrExtractProperty(LSXLsiSession* session, WORD line, const char* file,
                                      const char* properties, const char* key) {
    if (!session) return nullptr;
    // The session's message buffer serves as scratch space, so what it held before is lost. A
    // missing property and an empty one both give null.
    session->message_buffer[0] = '\0';
    if (!ExtractProperty(properties, key, session->message_buffer) || !session->message_buffer[0])
        return nullptr;
    return OrvekAllocatePtrAndCopy(session, line, file, session->message_buffer, 0);
}

char* OrvekAllocatePtrExtractMarkedProperty(LSXLsiSession* session, WORD line, const char* file,
                                            const char* const* keys, const WORD* keyLengths, WORD count,
                                            const char* key) {
    if (!session) return nullptr;
    session->message_buffer[0] = '\0';
    if (!ExtractMarkedProperty(keys, keyLengths, count, key, session->message_buffer) ||
        !session->message_buffer[0])
        return nullptr;
    return OrvekAllocatePtrAndCopy(session, line, file, session->message_buffer, 0);
}

void OrvekDeallocate(LSXLsiSession* session, orvek_allocation* block) {
    if (!session || !block) return;
    block->Deallocate(session);
}

void OrvekDeallocatePtr(LSXLsiSession* session, WORD line, const char* file, const void* pointer) {
    _internal_SESS* in = Internal(session);
    // The constant block's text is shared by everyone who asked for an empty string, so giving it
    // back does nothing.
    if (!in || !pointer || pointer == kEmptyText) return;
    if (in->pool_index) {
        // When there is an index the list is not searched as well, so an address missing from it
        // counts as foreign.
        auto found = in->pool_index->by_data.find(pointer);
        if (found != in->pool_index->by_data.end()) {
            found->second->Deallocate(session);
            return;
        }
    } else {
        for (orvek_allocation* b = in->pool_list; b; b = b->next) {
            if (b->data == pointer) {
                b->Deallocate(session);
                return;
            }
        }
    }
    AddInLogMessageText(
        "At line %d in file %s, attempted to deallocate a pointer not allocated through system.", 0,
        (int)line, file ? file : "");
    OrvekPostMessage("Attempted to deallocate a pointer not allocated through system.");
    uintptr_t p = reinterpret_cast<uintptr_t>(pointer);
    int number = 0;
    for (orvek_allocation* b = in->pool_list; b; b = b->next) {
        uintptr_t d = reinterpret_cast<uintptr_t>(b->data);
        // Points to blocks that begin below the pointer and end at most 100 bytes before it. A
        // block of 128 bytes at 1000 is named for pointers from 1001 to 1228, which catches
        // pointers into a block or slightly past it. Nothing is released.
        if (b->data && d < p && p - d <= (uintptr_t)b->size + 100)
            AddInLogMessageText("%d) Might be related to item of size %ld allocated at line %d in file %s", 0,
                                ++number, (long)b->size, (int)b->line, b->tag);
    }
}

void OrvekDeallocateAndFreeAll(LSXLsiSession* session, BOOL onlyIfNamed) {
    _internal_SESS* in = Internal(session);
    if (!in) return;
    // With onlyIfNamed a pool without blocks in use is left whole, its free blocks included; a
    // single block in use is enough to have everything freed.
    if (onlyIfNamed) {
        bool inUse = false;
        for (orvek_allocation* b = in->pool_list; b && !inUse; b = b->next) inUse = !IsFree(b);
        if (!inUse) return;
    }
    delete in->constant_block;
    in->constant_block = nullptr;
    while (orvek_allocation* b = in->pool_list) {
        if (!IsFree(b)) {
            snprintf(session->message_buffer, sizeof session->message_buffer,
                     "OrvekDeallocate all: Freeing item of size %ld allocated at line %d in file %s",
                     (long)b->size, (int)b->line, b->tag);
            AddInLogMessageText("%s", 0, session->message_buffer);
        }
        // The head is taken off directly, which spares DestroyBlock's search, and each destructor
        // removes its block from the index.
        in->pool_list = b->next;
        b->next = nullptr;
        delete b;
    }
    // Has to wait until the blocks are gone, since their destructors still reach into it.
    delete in->pool_index;
    in->pool_index = nullptr;
}

void OrvekFreeUpExcess(LSXLsiSession* session, BOOL all, DWORD threshold) {
    _internal_SESS* in = Internal(session);
    if (!in) return;
    DWORD count = 0, sum = 0, largeSum = 0;
    // Adds up the free blocks and stops as soon as one limit is passed, so the totals are then
    // partial; they serve to decide, not to report.
    if (!all) {
        for (orvek_allocation* b = in->pool_list; b; b = b->next) {
            if (!IsFree(b)) continue;
            ++count;
            sum += b->size;
            if (threshold && b->size >= threshold) largeSum += b->size;
            if (largeSum > kLargeFreeLimit || count > kFreeCountLimit || sum > kFreeBytesLimit) break;
        }
        // First tries to get by with releasing large blocks: the walk starts at the largest and
        // ends once the totals are below the limits.
        if (threshold && largeSum > kLargeFreeLimit) {
            orvek_allocation** link = &in->pool_list;
            while (orvek_allocation* b = *link) {
                if (!IsFree(b)) {
                    link = &b->next;
                    continue;
                }
                if (count) --count;
                // The totals are unsigned, so they are held at 0 instead of wrapping round to a
                // huge value.
                sum = sum > b->size ? sum - b->size : 0;
                if (b->size >= threshold) {
                    largeSum = largeSum > b->size ? largeSum - b->size : 0;
                    if (largeSum < kLargeFreeLimit) break;
                }
                if (count < kFreeCountLimit && sum < kFreeBytesLimit) break;
                *link = b->next;
                delete b;
            }
        }
    }
    // Releases all free blocks, either on request or because the totals left after the first pass
    // are still too high. Blocks in use are stepped over and keep their place.
    if (all || count > kFreeCountLimit || sum > kLargeFreeLimit) {
        orvek_allocation** link = &in->pool_list;
        while (orvek_allocation* b = *link) {
            if (IsFree(b)) {
                *link = b->next;
                delete b;
            } else {
                link = &b->next;
            }
        }
    }
}

// Each out pointer may be null. The result is the bytes in use, the same figure as namedBytes. The
// constant block is not counted, as it is not on the list.
DWORD OrvekCheckAllocated(LSXLsiSession* session, DWORD* blocks, DWORD* bytes, DWORD* namedBlocks,
                          DWORD* namedBytes) {
    DWORD nb = 0, by = 0, nnb = 0, nby = 0;
    if (_internal_SESS* in = Internal(session)) {
        for (orvek_allocation* b = in->pool_list; b; b = b->next) {
            ++nb;
            by += b->size;
            if (!IsFree(b)) {
                ++nnb;
                nby += b->size;
            }
        }
    }
    if (blocks) *blocks = nb;
    if (bytes) *bytes = by;
    if (namedBlocks) *namedBlocks = nnb;
    if (namedBytes) *namedBytes = nby;
    return nby;
}

void OrvekLogNamedAllocated(LSXLsiSession* session) {
    _internal_SESS* in = Internal(session);
    if (!in) return;
    long number = 0;
    for (orvek_allocation* b = in->pool_list; b; b = b->next) {
        // Counts free blocks too, so the number logged is the position in the list, not a count of
        // the blocks in use.
        ++number;
        if (!IsFree(b))
            AddInLogMessageText("Named ptr to item (#%ld) of size %ld allocated at line %d in file %s", 0,
                                number, (long)b->size, (int)b->line, b->tag);
    }
}

/* ---- second registry ---- */

namespace {

constexpr DWORD kVQMaxSize = 65366;

void VQUnlink(orvek_vq_context* context, orvek_vq_allocation* record) {
    for (orvek_vq_allocation** link = &context->head; *link; link = &(*link)->next) {
        if (*link == record) {
            *link = record->next;
            record->next = nullptr;
            return;
        }
    }
}

// Keeps the first nine characters, unlike OrvekMakeFileTag: "session/pool.cpp" becomes
// "session/p". strncpy adds no terminator to a longer name; the zeroed tenth byte provides it.
void VQFirstNine(const char* file, char tag[10]) {
    memset(tag, 0, 10);
    if (file) strncpy(tag, file, 9);
}

}  // namespace

orvek_vq_allocation* CreateOrvekVQAllocation(orvek_vq_context* context, DWORD size) {
    if (!context) return nullptr;
    // calloc leaves the tag empty and data null, so a new record starts out free and unlocked.
    auto* record = static_cast<orvek_vq_allocation*>(calloc(1, sizeof(orvek_vq_allocation)));
    if (!record) return nullptr;
    record->size = size + (size & 1);
    MEMHANDLE h = 0;
    if (OSMemoryAllocate(BLK_MEM_ALLOC, record->size, &h) != kOK || !h)
        record->size = 0;
    else
        record->handle = h;
    // This list runs from smallest to largest, the reverse of the pool's, and equal sizes queue
    // behind the older ones. A record whose memory was refused has size 0 and is linked all the
    // same, so the caller must test the size and remove it.
    orvek_vq_allocation** link = &context->head;
    while (*link && (*link)->size <= record->size) link = &(*link)->next;
    record->next = *link;
    *link = record;
    return record;
}

orvek_vq_allocation* OrvekVQAllocate(orvek_vq_context* context, WORD line, const char* file, DWORD size) {
    if (!context || size == 0 || size > kVQMaxSize) return nullptr;
    orvek_vq_allocation* record = nullptr;
    // Since sizes rise along the list, the first free record that is large enough is also the
    // smallest that fits. Unlike in the pool there is no bound on how much larger it may be.
    for (orvek_vq_allocation* r = context->head; r; r = r->next) {
        if (r->tag[0] == '\0' && r->size >= size && r->handle) {
            record = r;
            break;
        }
    }
    if (!record) {
        record = CreateOrvekVQAllocation(context, size);
        if (!record) return nullptr;
        if (record->size == 0) {
            RemoveOrvekVQAllocation(context, record);
            return nullptr;
        }
    }
    record->data = OSMemoryLock(record->handle);
    // The tag has not been set yet, so after a failed lock the record simply stays in the list as
    // free.
    if (!record->data) return nullptr;
    record->line = line;
    VQFirstNine(file, record->tag);
    if (record->tag[0] == '\0') record->tag[0] = '?';
    ++record->use_count;
    return record;
}

// Keeps the handle and the record for reuse; RemoveOrvekVQAllocation is what gives the memory
// back.
void OrvekVQDeallocate(orvek_vq_context* context, orvek_vq_allocation* record) {
    if (!context || !record) return;
    record->line = 0;
    memset(record->tag, 0, sizeof record->tag);
    if (record->data) {
        OSMemoryUnlock(record->handle);
        record->data = nullptr;
    }
}

void OrvekVQDeallocatePtr(orvek_vq_context* context, const void* pointer) {
    if (!context || !pointer) return;
    for (orvek_vq_allocation* r = context->head; r; r = r->next) {
        // Free records have a null data and so cannot match. A pointer that belongs to no record
        // is ignored without a message.
        if (r->data == pointer) {
            OrvekVQDeallocate(context, r);
            return;
        }
    }
}

void RemoveOrvekVQAllocation(orvek_vq_context* context, orvek_vq_allocation* record) {
    if (!context || !record) return;
    if (record->handle) {
        if (record->data) OSMemoryUnlock(record->handle);
        OSMemoryFree(record->handle);
    }
    // Needs the record's next pointer, so the record itself is freed last.
    VQUnlink(context, record);
    free(record);
}

void OrvekVQDeallocateAndFreeAll(orvek_vq_context* context) {
    if (!context) return;
    long usage = 0, blocks = 0;
    // Ends because the removal takes the head off on each turn. The figures are read before it, as
    // the record is gone afterwards.
    while (orvek_vq_allocation* r = context->head) {
        ++blocks;
        usage += (long)r->use_count;
        if (r->tag[0])
            AddInLogMessageText(
                "OrvekVQDeallocate all: Freeing item of size %ld allocated at line %d in file %s", 0,
                (long)r->size, (int)r->line, r->tag);
        RemoveOrvekVQAllocation(context, r);
    }
    // The test for blocks also keeps the average from dividing by zero. Three records used 2, 3
    // and 1 times give 2.00.
    if (context->debug_level >= 3 && blocks)
        AddInLogMessageText("OrvekVQDeallocate all: Total_usage=%ld, total_blocks=%ld, average=%4.2f", 0,
                            usage, blocks, (double)usage / (double)blocks);
}

void OrvekVQCheckAllocated(orvek_vq_context* context) {
    if (!context || !context->session) return;
    long bytes = 0, named = 0, usage = 0, maxUse = 0, maxBytes = 0, blocks = 0, namedBlocks = 0;
    for (orvek_vq_allocation* r = context->head; r; r = r->next) {
        ++blocks;
        bytes += (long)r->size;
        usage += (long)r->use_count;
        // Strictly greater, so among records with equal use the first one, which is also the
        // smallest, supplies the size reported.
        if ((long)r->use_count > maxUse) {
            maxUse = (long)r->use_count;
            maxBytes = (long)r->size;
        }
        if (r->tag[0]) {
            ++namedBlocks;
            named += (long)r->size;
        }
    }
    // The summary is written into the session's message buffer whatever the debug level, replacing
    // what stood there; the level decides only whether it is logged.
    LSXLsiSession* s = context->session;
    snprintf(s->message_buffer, sizeof s->message_buffer,
             "Orvek QX Allocated: Total_bytes=%ld Total_named_bytes=%ld Total_usage=%ld (max=%ld "
             "with %ld bytes), total_blocks=%ld total_named_blocks=%ld, average=%4.2f",
             bytes, named, usage, maxUse, maxBytes, blocks, namedBlocks,
             blocks ? (double)usage / (double)blocks : 0.0);
    if (debug_level >= 3) AddInLogMessageText("%s", 0, s->message_buffer);
}
