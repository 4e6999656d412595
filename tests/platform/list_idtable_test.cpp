// Text lists and ID tables in memory handles: entries, order, limits and
// bad handles.
#include <vadav/idtable.h>
#include <vadav/list.h>
#include <vadav/memory.h>

#include <gtest/gtest.h>

#include <string>

namespace {

std::string EntryText(DHANDLE h, BOOL prefix, WORD i) {
    void* p = OSLockObject(h);
    char* text = nullptr;
    WORD len = 0;
    std::string s = ListGetText(p, prefix, i, &text, &len) ? "<error>" : std::string(text, len);
    OSUnlockObject(h);
    return s;
}

TEST(TextList, AddInsertRemoveAndRead) {
    for (BOOL prefix : {FALSE, TRUE}) {
        DWORD live = VadavLiveHandleCount();
        DHANDLE h = NULLHANDLE;
        void* p = nullptr;
        WORD size = 0;
        ASSERT_EQ(ListAllocate(0, 0, prefix, &h, &p, &size), 0);
        ASSERT_NE(p, nullptr);
        OSUnlockObject(h);
        EXPECT_EQ(size, prefix ? 4 : 2);
        ASSERT_EQ(ListAddEntry(h, prefix, &size, 0, "beta", 4), 0);
        ASSERT_EQ(ListAddEntry(h, prefix, &size, 0, "alpha", 5), 0);
        ASSERT_EQ(ListAddEntry(h, prefix, &size, 2, "", 0), 0);
        EXPECT_EQ(ListAddEntry(h, prefix, &size, 9, "x", 1), ERR_BAD_PARAM);
        EXPECT_EQ(size, (prefix ? 2 : 0) + 2 + 6 + 9);
        void* locked = OSLockObject(h);
        EXPECT_EQ(ListGetNumEntries(locked, prefix), 3);
        EXPECT_EQ(ListGetSize(locked, prefix), size);
        if (prefix) {
            EXPECT_EQ(*static_cast<WORD*>(locked), TYPE_TEXT_LIST);
        }
        char* text = nullptr;
        WORD len = 0;
        EXPECT_EQ(ListGetText(locked, prefix, 3, &text, &len), ERR_BAD_PARAM);
        OSUnlockObject(h);
        EXPECT_EQ(EntryText(h, prefix, 0), "alpha");
        EXPECT_EQ(EntryText(h, prefix, 1), "beta");
        EXPECT_EQ(EntryText(h, prefix, 2), "");
        ASSERT_EQ(ListRemoveEntry(h, prefix, &size, 0), 0);
        EXPECT_EQ(EntryText(h, prefix, 0), "beta");
        ASSERT_EQ(ListRemoveAllEntries(h, prefix, &size), 0);
        EXPECT_EQ(size, prefix ? 4 : 2);
        OSMemFree(h);
        EXPECT_EQ(VadavLiveHandleCount(), live);
    }
}

TEST(TextList, ReportsFullAtTheSizeLimit) {
    DHANDLE h = NULLHANDLE;
    WORD size = 0;
    ASSERT_EQ(ListAllocate(0, 0, FALSE, &h, nullptr, &size), 0);
    std::string chunk(1000, 'k');
    int added = 0;
    STATUS st = 0;
    while ((st = ListAddEntry(h, FALSE, &size, (WORD)added, chunk.data(), (WORD)chunk.size())) == 0) ++added;
    EXPECT_EQ(st, ERR_LIST_FULL);
    EXPECT_EQ(added, 65);  // 65 x 1002 bytes + 2 fit in 65535
    EXPECT_LE(size, MAXLISTSIZE);
    EXPECT_EQ(EntryText(h, FALSE, 64), chunk);  // the list is intact after the refusal
    OSMemFree(h);
    EXPECT_EQ(ListAddEntry(h, FALSE, &size, 0, "a", 1), ERR_INVALID_HANDLE);
}

TEST(IDTable, InsertScanDeleteAndCopy) {
    DWORD live = VadavLiveHandleCount();
    DHANDLE t = NULLHANDLE;
    ASSERT_EQ(IDCreateTable(4, &t), 0);
    BOOL inserted = FALSE;
    for (NOTEID id : {0x20u, 0x8u, 0x14u, 0x8u}) ASSERT_EQ(IDInsert(t, id, &inserted), 0);
    EXPECT_FALSE(inserted);  // the second 0x8
    EXPECT_EQ(IDEntries(t), 3u);
    EXPECT_TRUE(IDIsPresent(t, 0x14));
    EXPECT_FALSE(IDIsPresent(t, 0x18));
    std::vector<NOTEID> seen;
    NOTEID id = 0;
    for (BOOL first = TRUE; IDScan(t, first, &id); first = FALSE) seen.push_back(id);
    EXPECT_EQ(seen, (std::vector<NOTEID>{0x8, 0x14, 0x20}));

    BOOL deleted = FALSE;
    ASSERT_EQ(IDDelete(t, 0x14, &deleted), 0);
    EXPECT_TRUE(deleted);
    ASSERT_EQ(IDDelete(t, 0x14, &deleted), 0);
    EXPECT_FALSE(deleted);
    DHANDLE copy = NULLHANDLE;
    ASSERT_EQ(IDTableCopy(t, &copy), 0);
    EXPECT_EQ(IDEntries(copy), 2u);
    ASSERT_EQ(IDDeleteAll(t), 0);
    EXPECT_EQ(IDEntries(t), 0u);
    EXPECT_FALSE(IDScan(t, TRUE, &id));
    EXPECT_EQ(IDEntries(copy), 2u);
    EXPECT_EQ(IDDestroyTable(t), 0);
    EXPECT_EQ(OSMemFree(copy), 0);  // a table is an ordinary handle
    EXPECT_EQ(VadavLiveHandleCount(), live);
}

TEST(IDTable, BadHandlesAreStatuses) {
    NOTEID id = 0;
    EXPECT_EQ(IDInsert(0, 4, nullptr), ERR_IDTABLE_INVALID);
    EXPECT_EQ(IDEntries(0), 0u);
    EXPECT_FALSE(IDScan(0x7777, TRUE, &id));
    DHANDLE plain = NULLHANDLE;
    ASSERT_EQ(OSMemAlloc(BLK_MEM_ALLOC, 64, &plain), 0);
    EXPECT_EQ(IDInsert(plain, 4, nullptr), ERR_IDTABLE_INVALID);  // a handle that is no table
    EXPECT_EQ(IDDestroyTable(plain), ERR_IDTABLE_INVALID);
    OSMemFree(plain);
    DHANDLE t = NULLHANDLE;
    ASSERT_EQ(IDCreateTable(0, &t), 0);
    IDDestroyTable(t);
    EXPECT_EQ(IDInsert(t, 4, nullptr), ERR_IDTABLE_INVALID);  // destroyed
}

TEST(IDTable, ManyIdsStaySorted) {
    DHANDLE t = NULLHANDLE;
    ASSERT_EQ(IDCreateTable(0, &t), 0);
    for (NOTEID i = 0; i < 20000; ++i) ASSERT_EQ(IDInsert(t, ((i * 7919u) % 20000u) * 4 + 4, nullptr), 0);
    EXPECT_EQ(IDEntries(t), 20000u);
    NOTEID prev = 0, id = 0;
    DWORD n = 0;
    for (BOOL first = TRUE; IDScan(t, first, &id); first = FALSE, ++n) {
        ASSERT_GT(id, prev);
        prev = id;
    }
    EXPECT_EQ(n, 20000u);
    IDDestroyTable(t);
}

}  // namespace
