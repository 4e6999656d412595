/* The session's memory pool: tagged blocks in size classes, kept on one
 * size-ordered list and reused after they are given back. Blocks still in
 * use when the session ends are logged with their file tag and line. */
#ifndef TOLVO_SESSION_POOL_H
#define TOLVO_SESSION_POOL_H

#include <vadav/types.h>

#include <stdint.h>

class LSXLsiSession;

/* Largest block of the small path; larger requests go through the large path. */
#define ORVEK_MAX_SMALL_BLOCK 65406u
/* Large blocks are whole multiples of this. */
#define ORVEK_LARGE_GRANULE 16384u

/* Where a block's memory comes from. */
enum : WORD {
    ORVEK_KIND_HEAP = 0,    /* malloc/free */
    ORVEK_KIND_HANDLE = 1,  /* OSMemAlloc handle, locked with OSLockObject */
    ORVEK_KIND_MEMORY = 2,  /* OSMemoryAllocate, locked with OSMemoryLock */
    ORVEK_KIND_ARRAY = 3,   /* new[] (the large path) */
    ORVEK_KIND_CONSTANT = 4 /* the shared one-byte block */
};

struct orvek_free_set;

/* One pool block. A block never changes size; an empty tag means it is free. */
struct orvek_allocation {
    DWORD size;      /* usable bytes, always even (1 for the constant block) */
    DWORD use_count; /* times handed out */
    WORD line;       /* line of the current allocation, 0 when free */
    WORD kind;       /* ORVEK_KIND_* */
    char tag[10];    /* nine characters of the allocating file name */
    DWORD small;     /* 1 when size is below 65407 */
    LSXLsiSession* session;
    DWORD handle; /* Vadav handle for kinds 1 and 2 */
    void* data;   /* usable memory; kinds 1 and 2: locked address or null */
    orvek_allocation* next;
    /* Where the pool's index holds the block: the order in which blocks were
     * made, whether it is among the free ones, under which data address. */
    uint64_t serial = 0;
    bool indexed_free = false;
    const void* indexed_data = nullptr;
    orvek_free_set* free_set = nullptr; /* the index's free blocks of its size, once known */

    explicit orvek_allocation(LSXLsiSession* session);                /* the constant block */
    orvek_allocation(LSXLsiSession* session, DWORD size);             /* small path, inserted */
    orvek_allocation(LSXLsiSession* session, DWORD size, BOOL large); /* large path, inserted */
    ~orvek_allocation();
    orvek_allocation(const orvek_allocation&) = delete;
    orvek_allocation& operator=(const orvek_allocation&) = delete;

    void* Allocate(LSXLsiSession* session, WORD line, const char* file, BOOL zero);
    void Deallocate(LSXLsiSession* session);
};

/* Size class of a small request (1 for the constant block, 0 for 0). */
DWORD OrvekSizeClass(DWORD size);
/* The nine-character tag the pool keeps for a file name (buffer of 10). */
void OrvekMakeFileTag(const char* file, char tag[10]);

orvek_allocation* OrvekAllocate(LSXLsiSession* session, WORD line, const char* file, DWORD size, BOOL zero);
orvek_allocation* OrvekAllocateLarge(LSXLsiSession* session, WORD line, const char* file, DWORD size,
                                     BOOL zero);
void* OrvekAllocatePtr(LSXLsiSession* session, WORD line, const char* file, DWORD size, BOOL zero);
/* length 0 copies the whole text; the copy is NUL-terminated. */
char* OrvekAllocatePtrAndCopy(LSXLsiSession* session, WORD line, const char* file, const char* text,
                              DWORD length);
char* OrvekAllocatePtrExtractProperty(LSXLsiSession* session, WORD line, const char* file,
                                      const char* properties, const char* key);
char* OrvekAllocatePtrExtractMarkedProperty(LSXLsiSession* session, WORD line, const char* file,
                                            const char* const* keys, const WORD* keyLengths, WORD count,
                                            const char* key);
void OrvekDeallocatePtr(LSXLsiSession* session, WORD line, const char* file, const void* pointer);
void OrvekDeallocate(LSXLsiSession* session, orvek_allocation* block);
void OrvekDeallocateAndFreeAll(LSXLsiSession* session, BOOL onlyIfNamed);
void OrvekFreeUpExcess(LSXLsiSession* session, BOOL all, DWORD threshold);
/* Any pointer may be null; returns the bytes of the blocks in use. */
DWORD OrvekCheckAllocated(LSXLsiSession* session, DWORD* blocks, DWORD* bytes, DWORD* namedBlocks,
                          DWORD* namedBytes);
void OrvekLogNamedAllocated(LSXLsiSession* session);
/* Allocations refused so far, the pool's and the heap's counted forms
 * (base/heap.h): a request that sees the number change gives no normal answer. */
unsigned long OrvekMemoryFaults(LSXLsiSession* session);

/* The file name part of a path, for allocation tags. */
constexpr const char* OrvekBaseName(const char* path) {
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/') base = p + 1;
    return base;
}

/* Tags. A block carries the source line and file name of its allocation;
 * the leak log at session end and the log of a bad free print them. The
 * macros below tag with the caller's own __LINE__ and file. A few call sites
 * pass fixed line tags instead, named where they are used (session.cpp,
 * caches.cpp), so that their log lines do not move with the source. */

/* Allocation with the caller's file and line as tag. */
#define ORVEK_ALLOC(session, size, zero) \
    OrvekAllocatePtr((session), (WORD)__LINE__, OrvekBaseName(__FILE__), (DWORD)(size), (zero))
#define ORVEK_COPY(session, text, length) \
    OrvekAllocatePtrAndCopy((session), (WORD)__LINE__, OrvekBaseName(__FILE__), (text), (DWORD)(length))
#define ORVEK_FREE(session, pointer) \
    OrvekDeallocatePtr((session), (WORD)__LINE__, OrvekBaseName(__FILE__), (pointer))

/* Second allocation registry: stand-alone, of the same design; records in
 * ascending size order, memory from OSMemoryAllocate. */
struct orvek_vq_allocation {
    DWORD size;
    DWORD use_count;
    WORD line;
    char tag[10];
    DWORD handle;
    void* data;
    orvek_vq_allocation* next;
};

struct orvek_vq_context {
    LSXLsiSession* session;
    WORD debug_level;
    orvek_vq_allocation* head;
};

orvek_vq_allocation* OrvekVQAllocate(orvek_vq_context* context, WORD line, const char* file, DWORD size);
orvek_vq_allocation* CreateOrvekVQAllocation(orvek_vq_context* context, DWORD size);
void OrvekVQDeallocate(orvek_vq_context* context, orvek_vq_allocation* record);
void OrvekVQDeallocatePtr(orvek_vq_context* context, const void* pointer);
void RemoveOrvekVQAllocation(orvek_vq_context* context, orvek_vq_allocation* record);
void OrvekVQDeallocateAndFreeAll(orvek_vq_context* context);
void OrvekVQCheckAllocated(orvek_vq_context* context);

#endif
