/* Scoped platform handles: given back exactly once on every way out, handed
 * on by Release, closed early by Close with the close's status. */
#include <gtest/gtest.h>

#include <vadav/memory.h>

#include "base/handles.h"

namespace {

DHANDLE NewBlock() {
    DHANDLE handle = NULLHANDLE;
    EXPECT_EQ(OSMemAlloc(0, 16, &handle), NOERROR);
    return handle;
}

TEST(ScopedHandle, FreesOnceOnTheWayOutAndNotAfterRelease) {
    DHANDLE freed = NewBlock();
    { ScopedMemory block(freed); }
    EXPECT_EQ(OSMemFree(freed), kInvalidHandle);  // already given back

    DHANDLE kept = NewBlock();
    {
        ScopedMemory block(kept);
        EXPECT_EQ(block.Release(), kept);
    }
    EXPECT_EQ(OSMemFree(kept), NOERROR);

    ScopedMemory early(NewBlock());
    EXPECT_EQ(early.Close(), kOK);
    EXPECT_FALSE(early);
    EXPECT_EQ(early.Close(), kOK);  // nothing held: nothing closed
}

TEST(ScopedHandle, MovesAndOutReplaceTheHeldHandle) {
    DHANDLE first = NewBlock();
    ScopedMemory a(first);
    ScopedMemory b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), first);
    EXPECT_EQ(OSMemAlloc(0, 8, b.Out()), NOERROR);  // the first block is freed by Out
    EXPECT_NE(b.get(), NULLHANDLE);
    EXPECT_EQ(OSMemFree(first), kInvalidHandle);
}

TEST(LockedBlock, UnlocksButDoesNotFree) {
    ScopedMemory block(NewBlock());
    {
        LockedBlock locked(block.get());
        ASSERT_TRUE(locked);
        EXPECT_EQ(locked.size(), 16u);
        locked.as<char>()[0] = 'x';
    }
    EXPECT_FALSE(OSUnlockObject(block.get()));  // no lock left
    LockedBlock again(block.get());
    EXPECT_EQ(again.as<char>()[0], 'x');
    LockedBlock none(NULLHANDLE);
    EXPECT_FALSE(none);
}

TEST(LockedValue, UnlocksTheItemValueOnTheWayOut) {
    /* A value's BLOCKID names a pool handle and an offset in it. */
    ScopedMemory pool(NewBlock());
    BLOCKID block{};
    block.pool = pool.get();
    block.block = 2;
    {
        LockedValue value(block);
        ASSERT_TRUE(value);
        EXPECT_EQ(value.as<char>(), static_cast<char*>(OSLockObject(pool.get())) + 2);
        OSUnlockObject(pool.get());
    }
    EXPECT_FALSE(OSUnlockObject(pool.get()));  // the scoped lock was given back
    LockedValue none(BLOCKID{});
    EXPECT_FALSE(none);
}

}  // namespace
