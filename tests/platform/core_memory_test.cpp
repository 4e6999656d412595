// Memory handles of the stand-in: allocation, locking, sizes, blocks within
// handles, bad handles and the failure hook.
#include <vadav/memory.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

TEST(CoreMemory, AllocLockWriteFree) {
    // Counts are compared with this starting value, not with zero, so handles held elsewhere in
    // the process do not disturb the test.
    DWORD before = VadavLiveHandleCount();
    DHANDLE h = NULLHANDLE;
    ASSERT_EQ(OSMemAlloc(BLK_MEM_ALLOC, 100, &h), NOERROR);
    EXPECT_NE(h, NULLHANDLE);
    EXPECT_EQ(VadavLiveHandleCount(), before + 1);
    auto* p = static_cast<char*>(OSLockObject(h));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[99], 0) << "fresh blocks are zero-filled";
    strcpy(p, "hello");
    EXPECT_TRUE(OSUnlockObject(h));
    DWORD size = 0;
    EXPECT_EQ(OSMemGetSize(h, &size), NOERROR);
    EXPECT_EQ(size, 100u);

    ASSERT_EQ(OSMemRealloc(h, 4000), NOERROR);
    // The pointer is taken again after the resize, since the block may have moved. The old bytes
    // are kept and the added ones, up to index 3999, are zero.
    p = static_cast<char*>(OSLockObject(h));
    EXPECT_STREQ(p, "hello");
    EXPECT_EQ(p[3999], 0);
    // Even a smaller size is refused while the lock is held, because p must stay valid until the
    // unlock.
    EXPECT_EQ(OSMemRealloc(h, 10), ERR_HANDLE_LOCKED) << "a locked block must not move";
    OSUnlockObject(h);
    EXPECT_EQ(OSMemFree(h), NOERROR);
    EXPECT_EQ(VadavLiveHandleCount(), before);
}

TEST(CoreMemory, BadHandlesGiveStatusNotCrash) {
    DHANDLE h = NULLHANDLE;
    ASSERT_EQ(OSMemAlloc(BLK_MEM_ALLOC, 8, &h), NOERROR);
    ASSERT_EQ(OSMemFree(h), NOERROR);
    // Not zero, so that the first pass shows a failed size call setting it to 0.
    DWORD size = 7;
    // Four kinds of bad handle: one already freed, the null handle, and two numbers that were not
    // handed out here.
    for (DHANDLE bad : {h, NULLHANDLE, DHANDLE(12345), DHANDLE(0xFFFFFFFF)}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(OSMemFree(bad), ERR_INVALID_HANDLE);
        EXPECT_EQ(OSLockObject(bad), nullptr);
        EXPECT_FALSE(OSUnlockObject(bad));
        EXPECT_EQ(OSMemGetSize(bad, &size), ERR_INVALID_HANDLE);
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(OSMemRealloc(bad, 10), ERR_INVALID_HANDLE);
        EXPECT_EQ(OSMemoryLock(bad), nullptr);
        EXPECT_EQ(OSMemoryGetSize(bad), 0u);
        OSMemoryFree(bad);
        EXPECT_EQ(OSLockBlock(BLOCKID{bad, 0}), nullptr);
    }
    EXPECT_EQ(OSMemAlloc(BLK_MEM_ALLOC, 8, nullptr), ERR_BAD_PARAM);
    // The handle is stale as well, but the missing result pointer is what gets reported.
    EXPECT_EQ(OSMemGetSize(h, nullptr), ERR_BAD_PARAM);
    // The variable still holds the freed handle; a failed allocation must overwrite it with the
    // null handle so that the caller cannot go on using it.
    EXPECT_EQ(OSMemAlloc(BLK_MEM_ALLOC, 0x7FFFFFFF, &h), ERR_MEMORY);
    EXPECT_EQ(h, NULLHANDLE);
}

// Locks are counted: two locks take two unlocks, and the third unlock is refused just like the one
// made before any lock.
TEST(CoreMemory, UnlockWithoutLockIsRefused) {
    MEMHANDLE h = NULLHANDLE;
    ASSERT_EQ(OSMemoryAllocate(BLK_MEM_ALLOC, 16, &h), NOERROR);
    EXPECT_EQ(OSMemoryGetSize(h), 16u);
    EXPECT_FALSE(OSMemoryUnlock(h));
    EXPECT_NE(OSMemoryLock(h), nullptr);
    EXPECT_NE(OSMemoryLock(h), nullptr);
    EXPECT_TRUE(OSMemoryUnlock(h));
    EXPECT_TRUE(OSMemoryUnlock(h));
    EXPECT_FALSE(OSMemoryUnlock(h));
    OSMemoryFree(h);
    EXPECT_EQ(OSMemoryLock(h), nullptr);
}

TEST(CoreMemory, BlockIdPointsInsideItsPool) {
    DHANDLE h = NULLHANDLE;
    ASSERT_EQ(OSMemAlloc(BLK_MEM_ALLOC, 64, &h), NOERROR);
    auto* base = static_cast<char*>(OSLockObject(h));
    base[10] = 'x';
    OSUnlockObject(h);
    BLOCKID b{h, 10};
    auto* p = static_cast<char*>(OSLockBlock(b));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*p, 'x');
    OSUnlockBlock(b);
    // Offsets run from 0 to 63 in a block of 64 bytes, so 64 is the first one outside.
    EXPECT_EQ(OSLockBlock(BLOCKID{h, 64}), nullptr) << "offset past the end";
    // As this comes after the refused offset too, it also shows that a failed block lock leaves no
    // lock behind.
    EXPECT_FALSE(OSUnlockObject(h)) << "the block lock was released";
    OSMemFree(h);
}

TEST(CoreMemory, NthAllocationFails) {
    DWORD before = VadavLiveHandleCount();
    // With n at most 4 and five allocations a round, at least one allocation follows the failing
    // one and shows that the hook fires once.
    for (DWORD n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        VadavFailAllocationAfter(n);
        std::vector<DHANDLE> got;
        STATUS failedAt = 0;
        for (DWORD i = 1; i <= 5; ++i) {
            DHANDLE h = NULLHANDLE;
            // Odd turns use one allocation call and even turns the other, so both must count down
            // the same hook: for n = 2 it is OSMemoryAllocate that fails, for n = 3 OSMemAlloc.
            STATUS s = (i % 2) ? OSMemAlloc(BLK_MEM_ALLOC, 32, &h) : OSMemoryAllocate(BLK_MEM_ALLOC, 32, &h);
            if (s == ERR_MEMORY) {
                EXPECT_EQ(h, NULLHANDLE);
                EXPECT_EQ(failedAt, 0) << "only one allocation fails";
                failedAt = static_cast<STATUS>(i);
            } else {
                ASSERT_EQ(s, NOERROR);
                got.push_back(h);
            }
        }
        EXPECT_EQ(failedAt, n);
        for (DHANDLE h : got) OSMemFree(h);
    }
    // Growing a block counts as an allocation; shrinking does not.
    DHANDLE h = NULLHANDLE;
    ASSERT_EQ(OSMemAlloc(BLK_MEM_ALLOC, 32, &h), NOERROR);
    VadavFailAllocationAfter(1);
    // Shrinking from 32 to 16 bytes must not use up the countdown of one, which leaves the failure
    // for the grow on the next line.
    EXPECT_EQ(OSMemRealloc(h, 16), NOERROR);
    EXPECT_EQ(OSMemRealloc(h, 64), ERR_MEMORY);
    DWORD size = 0;
    OSMemGetSize(h, &size);
    EXPECT_EQ(size, 16u) << "a failed grow leaves the block as it was";
    // Zero switches the hook off, so that no later allocation in the process can fail because of
    // this test.
    VadavFailAllocationAfter(0);
    OSMemFree(h);
    EXPECT_EQ(VadavLiveHandleCount(), before);
}

// Thousands of live blocks, freed out of order in several rounds while new
// ones come: each keeps its own bytes, and freed handles stay invalid (the
// table grows and shrinks again on the way).
TEST(CoreMemory, ManyLiveBlocksStayFindable) {
    const DWORD before = VadavLiveHandleCount();
    std::vector<DHANDLE> live;
    std::vector<DHANDLE> freed;
    // Each block stores its own handle, which gives it contents no other live block has. An ASSERT
    // inside these lambdas leaves only the lambda; the test itself goes on.
    auto allocate = [&](size_t n) {
        for (size_t i = 0; i < n; ++i) {
            DHANDLE h = NULLHANDLE;
            ASSERT_EQ(OSMemAlloc(BLK_MEM_ALLOC, sizeof(DHANDLE), &h), NOERROR);
            auto* p = static_cast<DHANDLE*>(OSLockObject(h));
            ASSERT_NE(p, nullptr);
            *p = h;
            OSUnlockObject(h);
            live.push_back(h);
        }
    };
    auto check = [&] {
        for (DHANDLE h : live) {
            auto* p = static_cast<DHANDLE*>(OSLockObject(h));
            ASSERT_NE(p, nullptr) << h;
            EXPECT_EQ(*p, h);
            OSUnlockObject(h);
        }
        // Freed handles are tried again after new blocks have come, so a number given back must
        // not be handed out a second time during the test.
        for (DHANDLE h : freed) EXPECT_EQ(OSLockObject(h), nullptr) << h;
        EXPECT_EQ(VadavLiveHandleCount(), before + live.size());
    };
    // Frees every step-th block from offset on.
    auto release = [&](size_t step, size_t offset) {
        std::vector<DHANDLE> kept;
        for (size_t i = 0; i < live.size(); ++i) {
            // With step 3 and offset 1 this frees indexes 1, 4, 7 and so on: 2000 of the 6000
            // blocks, leaving 4000. After 2500 more, step 2 halves the 6500 to 3250.
            if (i % step == offset) {
                ASSERT_EQ(OSMemFree(live[i]), NOERROR);
                freed.push_back(live[i]);
            } else {
                kept.push_back(live[i]);
            }
        }
        live.swap(kept);
    };
    allocate(6000);
    check();
    release(3, 1);
    check();
    allocate(2500);
    release(2, 0);
    check();
    while (!live.empty()) {
        ASSERT_EQ(OSMemFree(live.back()), NOERROR);
        freed.push_back(live.back());
        live.pop_back();
        // From 3250 blocks down, the full check runs at 3000, 1500 and 0 left; checking after each
        // free would walk both lists thousands of times.
        if (live.size() % 1500 == 0) check();
    }
    allocate(10);
    check();
    release(1, 0);
    check();
}

TEST(CoreMemory, ThreadsShareTheTable) {
    DWORD before = VadavLiveHandleCount();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 500; ++i) {
                DHANDLE h = NULLHANDLE;
                // A failed allocation is passed over, because this test judges only the table's
                // count after the join, which must be back where it began.
                if (OSMemAlloc(BLK_MEM_ALLOC, 24, &h) != NOERROR) continue;
                auto* p = static_cast<int*>(OSLockObject(h));
                if (p) *p = i;
                OSUnlockObject(h);
                OSMemFree(h);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(VadavLiveHandleCount(), before);
}

}  // namespace
