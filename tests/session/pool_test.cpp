// The session pool: size classes, reuse of free blocks, trimming, the leak
// log, foreign pointers and allocation failures.
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "base/heap.h"
#include "session/pool.h"
#include "session/props.h"
#include "session_fixture.h"

namespace tolvo::test {
namespace {

using PoolTest = SessionTest;

// These tests drive a session's memory pool and check how a request size becomes a block size,
// when a freed block is handed out again, and what is counted and logged. Most make a session,
// allocate and free through the Orvek calls, then inspect the returned descriptors, the session's
// pool_list or the captured log. A new session already holds one large free block, so tests that
// need fresh blocks or exact counts first take it or include it in their sums. Settings read from
// the environment must be in place before Make, and resetting the session ends it, which is when
// blocks still in use are logged. The last test covers a separate registry with its own context,
// list and ordering.
TEST_F(PoolTest, RequestsGetTheBlockOfTheirSizeClass) {
    struct Case {
        DWORD request;
        DWORD block;
    } cases[] = {
        {2, 32},        {32, 32},       {33, 128},      {129, 256},     {256, 256},
        {257, 512},     {4096, 4096},   {4097, 6144},   {16384, 16384}, {16385, 32768},
        {32769, 49152}, {49152, 49152}, {49153, 65406}, {65406, 65406}, {70000, 65406},
    };
    LSXLsiSession* s = Make();
    TakePrimedBlock();
    for (const Case& c : cases) {
        // Blocks stay in use, so every request makes a fresh block of its class.
        orvek_allocation* b = OrvekAllocate(s, 10, "pool_test.cpp", c.request, 0);
        ASSERT_NE(b, nullptr) << c.request;
        EXPECT_EQ(b->size, c.block) << c.request;
        EXPECT_EQ(OrvekSizeClass(c.request), c.block) << c.request;
    }
    // The large allocator is not bound by the 65406-byte ceiling that caps the last two table
    // rows. Both results are multiples of 16384: 65407 rounds up to 4 x 16384 = 65536, and 100000
    // rounds up to 7 x 16384 = 114688.
    orvek_allocation* large = OrvekAllocateLarge(s, 11, "pool_test.cpp", 65407, 0);
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(large->size, 65536u);
    EXPECT_EQ(large->kind, ORVEK_KIND_ARRAY);
    orvek_allocation* larger = OrvekAllocateLarge(s, 12, "pool_test.cpp", 100000, 0);
    ASSERT_NE(larger, nullptr);
    EXPECT_EQ(larger->size, 114688u);
}

// Every one-byte request in a session gets the same descriptor, and only its use count grows. The
// shared data is an empty string, so a holder must not write to it.
TEST_F(PoolTest, OneByteRequestsShareTheConstantBlock) {
    LSXLsiSession* s = Make();
    orvek_allocation* a = OrvekAllocate(s, 10, "pool_test.cpp", 1, 0);
    orvek_allocation* b = OrvekAllocate(s, 11, "pool_test.cpp", 1, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->kind, ORVEK_KIND_CONSTANT);
    EXPECT_STREQ(a->tag, "*CONSTANT");
    EXPECT_STREQ(static_cast<char*>(a->data), "");
    EXPECT_EQ(a->use_count, 2u);
    DWORD inUse = BlocksInUse();
    // Freeing the shared block must neither lower the in-use count nor be taken for a foreign
    // pointer, because the other holder still points at it.
    OrvekDeallocatePtr(s, 12, "pool_test.cpp", a->data);
    EXPECT_EQ(BlocksInUse(), inUse);
    EXPECT_FALSE(log.contains("attempted to deallocate"));
}

TEST_F(PoolTest, FileTagsKeepNineCharacters) {
    // For a longer name the ending goes first. If nine or more characters remain, the last nine
    // are the tag: "averyverylongname" has 17, which leaves "ylongname". "lsxsessi" has only
    // eight, so the dot stays as the ninth.
    struct Case {
        const char* file;
        const char* tag;
    } cases[] = {
        {"lsxsessi.cpp", "lsxsessi."},  // ending dropped, first nine kept
        {"pool.cpp", "pool.cpp"},       // short names are kept whole
        {"rtproc4.c", "rtproc4.c"},     {"averyverylongname.cpp", "ylongname"},
        {"KorbaneResult", "aneResult"},  // cache names tag their segments
        {"ActOnText", "ActOnText"},
    };
    for (const Case& c : cases) {
        // Nine characters and the terminator fill this buffer exactly.
        char tag[10];
        OrvekMakeFileTag(c.file, tag);
        EXPECT_STREQ(tag, c.tag) << c.file;
    }
}

// Walks through the reuse rules one at a time. Each step keeps its result in use, so that later
// steps cannot be served by a block left over from an earlier one.
TEST_F(PoolTest, FreeBlocksAreReusedByClassAndLooseFit) {
    LSXLsiSession* s = Make();
    TakePrimedBlock();

    // Exact class match: the same block again, used twice.
    orvek_allocation* b512 = OrvekAllocate(s, 10, "pool_test.cpp", 400, 0);
    ASSERT_NE(b512, nullptr);
    OrvekDeallocate(s, b512);
    // An empty tag is what marks a block as free. The descriptor itself stays in the list, which
    // is why it can still be read after the deallocation.
    EXPECT_EQ(b512->tag[0], '\0');
    EXPECT_EQ(b512->line, 0);
    // Both 400 and 300 round up to class 512, so the freed block matches exactly although the
    // request is smaller.
    orvek_allocation* again = OrvekAllocate(s, 11, "pool_test.cpp", 300, 0);
    EXPECT_EQ(again, b512);
    EXPECT_EQ(again->use_count, 2u);
    EXPECT_EQ(again->line, 11);

    // 600 bytes (class 1024) takes a free 2048-byte block: half of it fits.
    orvek_allocation* b2048 = OrvekAllocate(s, 12, "pool_test.cpp", 2000, 0);
    OrvekDeallocate(s, b2048);
    EXPECT_EQ(OrvekAllocate(s, 13, "pool_test.cpp", 600, 0), b2048);

    // ...but not a free 4096-byte block while few free blocks were seen.
    orvek_allocation* b4096 = OrvekAllocate(s, 14, "pool_test.cpp", 4000, 0);
    OrvekDeallocate(s, b4096);
    orvek_allocation* fresh = OrvekAllocate(s, 15, "pool_test.cpp", 600, 0);
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, b4096);
    EXPECT_EQ(fresh->size, 1024u);

    // Small classes never take a larger block.
    orvek_allocation* b256 = OrvekAllocate(s, 16, "pool_test.cpp", 200, 0);
    OrvekDeallocate(s, b256);
    orvek_allocation* small = OrvekAllocate(s, 17, "pool_test.cpp", 100, 0);
    EXPECT_NE(small, b256);
    EXPECT_EQ(small->size, 128u);
}

// The block the list's scan from its head picks (the newest free block of
// the class, else the last loose fit among the larger free ones), as the
// request gets it, in a crowded pool of many sizes in use and free.
TEST_F(PoolTest, RequestsTakeTheBlockTheListScanPicks) {
    LSXLsiSession* s = Make();
    // A plain model of the pool's choice, against which the real allocator is compared. The walk
    // can stop at the first block smaller than the class because the list runs from largest to
    // smallest.
    auto scan = [&](DWORD cls) -> orvek_allocation* {
        // Counts only the free blocks passed, since the looser rules depend on how many of those
        // the search has met, not on the length of the list.
        unsigned seen = 0;
        orvek_allocation* candidate = nullptr;
        for (orvek_allocation* b = s->internal->pool_list; b && b->size >= cls; b = b->next) {
            if (b->tag[0] || b->size > ORVEK_MAX_SMALL_BLOCK) continue;
            ++seen;
            if (b->size == cls) return b;
            // For class 1024 this admits blocks up to about 2048 bytes at once, 4096 after more
            // than 200 free blocks and 8192 after more than 1000. The candidate is overwritten on
            // each hit, so the last one, the closest in size, wins.
            if (cls > 512 && (b->size / 2 <= cls || (seen > 200 && b->size / 4 <= cls) ||
                              (seen > 1000 && b->size / 8 <= cls)))
                candidate = b;
        }
        return candidate;
    };
    // The first three sizes land in classes of at most 512, which accept exact matches only. From
    // 700 on, a request may also take a loose fit.
    const DWORD sizes[] = {20, 100, 300, 700, 1500, 3000, 5000, 9000, 20000};
    std::vector<void*> held;
    // A fixed seed repeats the same sequence of requests in each run, so a failing round number
    // can be reproduced.
    unsigned state = 12345;
    // Unsigned arithmetic wraps without undefined behaviour. The low bits of such a generator
    // repeat after short periods, so eight of them are shifted out before the remainder is taken.
    auto next = [&] { return state = state * 1103515245u + 12345u, (state >> 8) % 1000; };
    for (int round = 0; round < 3000; ++round) {
        // About 45 rounds in 100 free a block and the rest allocate, so the pool gains roughly one
        // held block every ten rounds while free ones of many sizes build up. The empty check
        // comes first because the index below is taken modulo the number held.
        if (!held.empty() && next() < 450) {
            const size_t at = next() % held.size();
            OrvekDeallocatePtr(s, 20, "pool_test.cpp", held[at]);
            held.erase(held.begin() + long(at));
            continue;
        }
        const DWORD size = sizes[next() % 9];
        // The model has to look before the allocation, which itself changes the tags and perhaps
        // the list.
        orvek_allocation* expected = scan(OrvekSizeClass(size));
        orvek_allocation* got = OrvekAllocate(s, 21, "pool_test.cpp", size, 0);
        ASSERT_NE(got, nullptr);
        // A null prediction means that no free block fits and a new one is made, so there is no
        // address to compare.
        if (expected) {
            EXPECT_EQ(got, expected) << "round " << round << ", " << size << " bytes";
        }
        held.push_back(got->data);
    }
    for (void* p : held) OrvekDeallocatePtr(s, 22, "pool_test.cpp", p);
    EXPECT_FALSE(log.contains("attempted to deallocate"));
}

// The search for a free block stops at the first one that is too small, so a block inserted out of
// order could hide usable ones behind it. Sizes are requested in mixed order to exercise insertion
// at different places.
TEST_F(PoolTest, ListIsOrderedLargestFirst) {
    LSXLsiSession* s = Make();
    for (DWORD size : {100u, 5000u, 40u, 600u, 20000u, 5000u})
        ASSERT_NE(OrvekAllocate(s, 10, "pool_test.cpp", size, 0), nullptr);
    DWORD previous = 0xFFFFFFFF;
    for (orvek_allocation* b = s->internal->pool_list; b; b = b->next) {
        // Equal neighbours are allowed: the two 5000-byte requests both stay in use and share a
        // class.
        EXPECT_LE(b->size, previous);
        previous = b->size;
    }
}

TEST_F(PoolTest, ZeroedAllocationsAreCleared) {
    LSXLsiSession* s = Make();
    char* p = static_cast<char*>(OrvekAllocatePtr(s, 10, "pool_test.cpp", 100, 0));
    ASSERT_NE(p, nullptr);
    // A 100-byte request owns a 128-byte block, so filling all 128 stays inside it. The later
    // check covers the same range, which shows that the whole block is cleared and not just the
    // requested part.
    memset(p, 'x', 128);
    OrvekDeallocatePtr(s, 11, "pool_test.cpp", p);
    char* q = static_cast<char*>(OrvekAllocatePtr(s, 12, "pool_test.cpp", 100, 1));
    // Without the same block coming back, zeros could simply be those of fresh memory and would
    // prove nothing.
    ASSERT_EQ(q, p);
    for (int i = 0; i < 128; ++i) ASSERT_EQ(q[i], 0) << i;
}

// A length of 0 means the whole string, and a terminator is always added. An empty text therefore
// needs one byte and lands in the shared constant block, while "hello" needs six and gets a
// 32-byte block.
TEST_F(PoolTest, CopiesAreTerminated) {
    struct Case {
        const char* text;
        DWORD length;
        const char* expected;
        DWORD blockSize;  // 1 = the constant block
    } cases[] = {
        {"hello", 0, "hello", 32},
        {"hello", 3, "hel", 32},
        {"", 0, "", 1},
    };
    LSXLsiSession* s = Make();
    for (const Case& c : cases) {
        char* copy = OrvekAllocatePtrAndCopy(s, 10, "pool_test.cpp", c.text, c.length);
        ASSERT_NE(copy, nullptr) << c.text;
        EXPECT_STREQ(copy, c.expected);
        DWORD size = 0;
        for (orvek_allocation* b = s->internal->pool_list; b; b = b->next)
            if (b->data == copy) size = b->size;
        // Runs after the list walk so that the constant block is reported as 1 whatever the walk
        // found.
        if (s->internal->constant_block && copy == s->internal->constant_block->data) size = 1;
        EXPECT_EQ(size, c.blockSize) << c.text;
    }
    EXPECT_EQ(OrvekAllocatePtrAndCopy(s, 10, "pool_test.cpp", nullptr, 0), nullptr);
    EXPECT_EQ(OrvekAllocatePtrAndCopy(nullptr, 10, "pool_test.cpp", "x", 0), nullptr);
}

TEST_F(PoolTest, PropertyValuesAreCopiedIntoThePool) {
    LSXLsiSession* s = Make();
    const char* props = "Charset='utf-8' Empty= Width=12";
    char* v = OrvekAllocatePtrExtractProperty(s, 10, "pool_test.cpp", props, "Charset=");
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v, "utf-8");
    // An empty value gives null just like the missing key below, so a caller cannot tell the two
    // apart from the result.
    EXPECT_EQ(OrvekAllocatePtrExtractProperty(s, 10, "pool_test.cpp", props, "Empty="), nullptr);
    EXPECT_EQ(OrvekAllocatePtrExtractProperty(s, 10, "pool_test.cpp", props, "Height="), nullptr);

    const char* keys[PROPERTY_MARK_CAPACITY];
    WORD lengths[PROPERTY_MARK_CAPACITY];
    // The marked reader is given only these arrays and not the text, so props has to stay alive
    // while they are used.
    WORD count = MarkPropertyPairs(props, keys, lengths, PROPERTY_MARK_CAPACITY);
    char* w = OrvekAllocatePtrExtractMarkedProperty(s, 10, "pool_test.cpp", keys, lengths, count, "Width=");
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w, "12");
}

TEST_F(PoolTest, ForeignPointersAreLoggedWithTheirNeighbour) {
    LSXLsiSession* s = Make();
    char* p = static_cast<char*>(OrvekAllocatePtr(s, 77, "neighbour.cpp", 300, 0));
    ASSERT_NE(p, nullptr);
    DWORD inUse = BlocksInUse();
    // Ten bytes into a live block is not an address the pool handed out. The pool still finds the
    // block nearby and names it in the log with its size of 512, the class of the 300-byte
    // request.
    OrvekDeallocatePtr(s, 88, "caller.cpp", p + 10);
    EXPECT_TRUE(log.contains(
        "At line 88 in file caller.cpp, attempted to deallocate a pointer not allocated through system."));
    EXPECT_TRUE(
        log.contains(") Might be related to item of size 512 allocated at line 77 in file neighbour"));
    EXPECT_EQ(BlocksInUse(), inUse);  // nothing was freed
}

TEST_F(PoolTest, TrimmingKeepsOrReleasesFreeBlocks) {
    // Free blocks are released when their total passes 1,962,180 bytes (30 x 65406), when there
    // are more than 1500 of them, or when the caller asks for all. Each row crosses at most one of
    // these limits.
    struct Case {
        int blocks;
        DWORD size;
        BOOL all;
        bool released;
    } cases[] = {
        {20, 65406, 0, false},                     // 1,308,120 free bytes: kept
        {31, 65406, 0, true},                      // 2,027,586 free bytes: above 1,962,180
        {1501, 32, 0, true},                       // more than 1500 free blocks (with the primed one)
        {1400, 32, 0, false},  {3, 512, 1, true},  // all on request
    };
    for (const Case& c : cases) {
        LSXLsiSession* s = Make();
        std::vector<void*> ptrs;
        for (int i = 0; i < c.blocks; ++i) {
            ptrs.push_back(OrvekAllocatePtr(s, 10, "pool_test.cpp", c.size, 0));
            ASSERT_NE(ptrs.back(), nullptr);
        }
        // One block in use must survive each trim, which the in-use count of 1 confirms
        // afterwards.
        void* kept = OrvekAllocatePtr(s, 11, "pool_test.cpp", 100, 0);  // stays in use
        for (void* p : ptrs) OrvekDeallocatePtr(s, 12, "pool_test.cpp", p);
        DWORD before = FreeBlocks();
        OrvekFreeUpExcess(s, c.all, 0);
        EXPECT_EQ(FreeBlocks(), c.released ? 0u : before) << c.blocks << "x" << c.size;
        EXPECT_EQ(BlocksInUse(), 1u);
        OrvekDeallocatePtr(s, 13, "pool_test.cpp", kept);
        // Ends the session so that no free blocks carry over into the counts of the next row.
        session.reset();
    }
}

TEST_F(PoolTest, BlocksStillInUseAreLoggedAtSessionEnd) {
    // Taken before the session exists, so that the final comparison also covers the handles of the
    // session itself.
    DWORD baseline = VadavLiveHandleCount();
    LSXLsiSession* s = Make();
    ASSERT_NE(OrvekAllocatePtr(s, 321, "leaky.cpp", 40, 0), nullptr);
    void* freed = OrvekAllocatePtr(s, 322, "tidy.cpp", 40, 0);
    OrvekDeallocatePtr(s, 323, "tidy.cpp", freed);
    EXPECT_GT(VadavLiveHandleCount(), baseline);
    session.reset();
    EXPECT_TRUE(log.contains(
        "OrvekDeallocate all: Freeing item of size 128 allocated at line 321 in file leaky.cpp"));
    EXPECT_FALSE(log.contains("tidy.cpp"));
    EXPECT_EQ(VadavLiveHandleCount(), baseline);
}

TEST_F(PoolTest, ReleasedBlocksAreUnlockedWhenMemoryIsReleased) {
    // The setting has to be in place before Make, after which the session shows it as keep_locked
    // 0.
    OSSetEnvironmentInt("VornquillReleaseMemory", 1);
    LSXLsiSession* s = Make();
    EXPECT_EQ(s->internal->keep_locked, 0u);
    orvek_allocation* b = OrvekAllocate(s, 10, "pool_test.cpp", 64, 0);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(b->data, nullptr);
    OrvekDeallocate(s, b);
    // A free block keeps its descriptor but has no address in this mode, so data pointers kept
    // from before the release must not be used again.
    EXPECT_EQ(b->data, nullptr);
    EXPECT_EQ(OrvekAllocate(s, 11, "pool_test.cpp", 64, 0), b);
    EXPECT_NE(b->data, nullptr);  // locked again when handed out
}

TEST_F(PoolTest, OldMemoryModelUsesHandles) {
    OSSetEnvironmentInt("VornquillOldMemoryModel", 1);
    LSXLsiSession* s = Make();
    orvek_allocation* b = OrvekAllocate(s, 10, "pool_test.cpp", 64, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->kind, ORVEK_KIND_HANDLE);
    EXPECT_NE(b->handle, 0u);
    EXPECT_NE(b->data, nullptr);
}

// Runs under both memory models, because a refusal must leave the counts as they were in either
// one.
TEST_F(PoolTest, FailedAllocationsReturnNullAndLeaveNoBlock) {
    for (const char* model : {"0", "1"}) {
        OSSetEnvironmentVariable("VornquillOldMemoryModel", model);
        LSXLsiSession* s = Make();
        TakePrimedBlock();
        DWORD inUse = BlocksInUse();
        DWORD all = 0;
        OrvekCheckAllocated(s, &all, nullptr, nullptr, nullptr);
        VadavFailAllocationAfter(1);
        EXPECT_EQ(OrvekAllocatePtr(s, 55, "failing.cpp", 100, 0), nullptr);
        DWORD allAfter = 0;
        OrvekCheckAllocated(s, &allAfter, nullptr, nullptr, nullptr);
        // The total covers free blocks too, so a descriptor left in the list without memory would
        // show up here even if it were not marked as in use.
        EXPECT_EQ(allAfter, all) << model;
        EXPECT_EQ(BlocksInUse(), inUse);
        EXPECT_TRUE(log.contains("Ravik: Memory allocation error at 55 in failing.cpp"));
        EXPECT_TRUE(log.contains("Korbane: Unable to allocate 128 bytes of memory"));
        // The next allocation works again.
        EXPECT_NE(OrvekAllocatePtr(s, 56, "failing.cpp", 100, 0), nullptr);
        session.reset();
        // Without this the second model could pass on messages logged by the first. It follows the
        // reset because ending the session logs the block still held.
        log.clear();
    }
}

// A refused allocation fails the request that met it: the pool's are the
// session's, the heap's the thread's, so a request on another thread that
// met one leaves this one's count alone.
TEST_F(PoolTest, FaultsCountForTheSessionAndTheThreadThatMetThem) {
    LSXLsiSession* s = Make();
    // With a session the result is that session's refusals plus those of the calling thread; with
    // null it is the thread's alone.
    const unsigned long here = OrvekMemoryFaults(s);
    unsigned long there = 0, thereAfter = 0;
    std::thread other([&] {
        there = OrvekMemoryFaults(nullptr);
        tolvo::CountHeapRefusal();
        thereAfter = OrvekMemoryFaults(nullptr);
    });
    // The two counters are plain variables written by the other thread, so they may be read only
    // after the join.
    other.join();
    EXPECT_EQ(thereAfter, there + 1);
    EXPECT_EQ(OrvekMemoryFaults(s), here);

    VadavFailAllocationAfter(1);
    EXPECT_EQ(OrvekAllocatePtr(s, 57, "failing.cpp", 100, 0), nullptr);
    EXPECT_EQ(OrvekMemoryFaults(s), here + 1);
    tolvo::CountHeapRefusal();
    // One pool refusal and one heap refusal on this thread add up to two.
    EXPECT_EQ(OrvekMemoryFaults(s), here + 2);
}

// A missing session, a missing file name and a size of 0 all give null. Freeing null is ignored
// without a log entry.
TEST_F(PoolTest, BadArgumentsGetNull) {
    LSXLsiSession* s = Make();
    EXPECT_EQ(OrvekAllocate(nullptr, 1, "x.cpp", 10, 0), nullptr);
    EXPECT_EQ(OrvekAllocate(s, 1, nullptr, 10, 0), nullptr);
    EXPECT_EQ(OrvekAllocate(s, 1, "x.cpp", 0, 0), nullptr);
    EXPECT_EQ(OrvekAllocateLarge(s, 1, nullptr, 100000, 0), nullptr);
    OrvekDeallocatePtr(s, 1, "x.cpp", nullptr);
    OrvekDeallocate(s, nullptr);
    EXPECT_FALSE(log.contains("attempted to deallocate"));
}

TEST_F(PoolTest, CountsAndNamedLog) {
    LSXLsiSession* s = Make();
    void* a = OrvekAllocatePtr(s, 10, "count.cpp", 30, 0);
    void* b = OrvekAllocatePtr(s, 11, "count.cpp", 1000, 0);
    ASSERT_TRUE(a && b);
    DWORD blocks, bytes, named, namedBytes;
    // The return value covers blocks in use only, 32 + 1024 = 1056 bytes, while the bytes output
    // also includes the free primed block and comes to 66462.
    EXPECT_EQ(OrvekCheckAllocated(s, &blocks, &bytes, &named, &namedBytes), 32u + 1024u);
    EXPECT_EQ(blocks, 3u);  // with the primed block
    EXPECT_EQ(bytes, 65406u + 32u + 1024u);
    EXPECT_EQ(named, 2u);
    OrvekLogNamedAllocated(s);
    EXPECT_TRUE(log.contains("of size 1024 allocated at line 11 in file count.cpp"));
    EXPECT_TRUE(log.contains("of size 32 allocated at line 10 in file count.cpp"));
}

TEST_F(PoolTest, MacrosTagWithTheFileName) {
    LSXLsiSession* s = Make();
    char* p = static_cast<char*>(ORVEK_ALLOC(s, 10, 1));
    ASSERT_NE(p, nullptr);
    bool found = false;
    // The descriptor is found by its data address, since the macro returns only the pointer.
    // Without its ending the file name is exactly nine characters long, so the tag holds all of
    // it.
    for (orvek_allocation* b = s->internal->pool_list; b; b = b->next)
        if (b->data == p) found = std::string(b->tag) == "pool_test";
    EXPECT_TRUE(found);
    char* c = ORVEK_COPY(s, "abc", 0);
    EXPECT_STREQ(c, "abc");
    ORVEK_FREE(s, p);
    ORVEK_FREE(s, c);
    EXPECT_EQ(BlocksInUse(), 0u);
}

// This registry keeps sizes close to the request instead of using classes: 300 stays 300 and the
// odd 101 becomes 102. Smaller blocks go first, so the later 102-byte block becomes the head.
TEST_F(PoolTest, SecondRegistryKeepsAscendingOrder) {
    LSXLsiSession* s = Make();
    orvek_vq_context ctx{s, 3, nullptr};
    orvek_vq_allocation* a = OrvekVQAllocate(&ctx, 10, "registry.cpp", 300);
    orvek_vq_allocation* b = OrvekVQAllocate(&ctx, 11, "registry.cpp", 101);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(b->size, 102u);
    EXPECT_EQ(ctx.head, b);
    EXPECT_STREQ(a->tag, "registry.");
    OrvekVQDeallocatePtr(&ctx, a->data);
    EXPECT_EQ(OrvekVQAllocate(&ctx, 12, "again.cpp", 200), a);  // first free one large enough
    EXPECT_EQ(a->use_count, 2u);
    // A request this large is refused with null, and the totals logged below show that it added no
    // block.
    EXPECT_EQ(OrvekVQAllocate(&ctx, 13, "big.cpp", 65367), nullptr);
    OrvekVQCheckAllocated(&ctx);
    // The block still in use is logged with its own size of 300, not the 200 bytes last requested.
    // Three uses, two of the first block and one of the second, over two blocks give the average
    // of 1.50.
    OrvekVQDeallocateAndFreeAll(&ctx);
    EXPECT_EQ(ctx.head, nullptr);
    EXPECT_TRUE(log.contains(
        "OrvekVQDeallocate all: Freeing item of size 300 allocated at line 12 in file again.cpp"));
    EXPECT_TRUE(log.contains("OrvekVQDeallocate all: Total_usage=3, total_blocks=2, average=1.50"));
}

}  // namespace
}  // namespace tolvo::test
