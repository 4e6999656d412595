// Named text caches: segmenting, whole entries, copying out with a skip,
// trailing replacement, renaming, clean-up and allocation failures.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "session_fixture.h"

namespace tolvo::test {
namespace {

using CacheTest = SessionTest;

// Fills text with a repeating run of 23 letters. As 23 divides neither segment size met here
// (65406 and 16351), bytes that are lost, repeated or put in the wrong segment shift the letters
// and show up when the text is compared.
std::string Pattern(size_t n) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 23);
    return s;
}

// Walks one cache in list order: GetNextCache takes null for the first segment and the segment
// last returned for the one after it. The result holds the used bytes per segment, so a test can
// see where the text was split and not just its total.
std::vector<DWORD> SegmentUse(LSXLsiSession* s, const char* name) {
    std::vector<DWORD> used;
    for (cachedstuff_info* seg = s->GetNextCache(name, nullptr); seg; seg = s->GetNextCache(name, seg))
        used.push_back(seg->used);
    return used;
}

// Reads a cache back through the two public calls: the length sizes the buffer, and the count
// copied trims it. If the two disagree the string comes out shorter or padded differently, and the
// comparison with the expected text fails.
std::string Content(LSXLsiSession* s, const char* name) {
    std::string out(s->LengthOfCachedStuff(name), '\0');
    out.resize(s->CopyFromCachedStuff(static_cast<DWORD>(out.size()), name, out.data()));
    return out;
}

// The segment size depends on the name: 16351 bytes for ActOnText, 65406 for the other names here.
// 40000 bytes of ActOnText thus split into 16351 + 16351 + 7298. The split must not depend on the
// portions: with portions of 150, 436 of them fill 65400 bytes, and the next puts 6 bytes in the
// first segment and 144 in the second.
TEST_F(CacheTest, AppendsFillSegmentsOfTheCacheSize) {
    struct Case {
        const char* name;
        size_t length;
        size_t portion;  // appended in portions of this size
        std::vector<DWORD> segments;
    } cases[] = {
        {"KorbaneResult", 100000, 100000, {65406, 34594}}, {"KorbaneResult", 100000, 150, {65406, 34594}},
        {"ActOnText", 40000, 40000, {16351, 16351, 7298}}, {"ActOnText", 16351, 16351, {16351}},
        {"JSONresult", 65407, 65407, {65406, 1}},
    };
    LSXLsiSession* s = Make();
    for (const Case& c : cases) {
        std::string text = Pattern(c.length);
        for (size_t at = 0; at < c.length; at += c.portion) {
            // The last portion may be shorter: 100000 bytes in portions of 150 end with one of
            // 100.
            DWORD n = static_cast<DWORD>(std::min(c.portion, c.length - at));
            ASSERT_EQ(s->CopyToCachedStuff(n, c.name, text.data() + at, 0), n);
        }
        EXPECT_EQ(SegmentUse(s, c.name), c.segments) << c.name << " " << c.portion;
        EXPECT_EQ(s->LengthOfCachedStuff(c.name), c.length);
        EXPECT_TRUE(Content(s, c.name) == text);
        // Names repeat from case to case in one session, so the cache has to go before the next
        // case or its text would be appended to this one's.
        s->CleanUpCachedStuff(c.name);
        EXPECT_FALSE(s->CachedStuffExists(c.name));
    }
    EXPECT_EQ(BlocksInUse(), 0u);
}

// Ten turns of 7000 bytes push both caches over a segment boundary while their segments lie mixed
// in one list. An append must find the open segment of its own name, not just the last one in the
// list.
TEST_F(CacheTest, CachesOfDifferentNamesInterleave) {
    LSXLsiSession* s = Make();
    std::string a = Pattern(70000), b(70000, 'Z');
    for (size_t at = 0; at < 70000; at += 7000) {
        s->CopyToCachedStuff(7000, "A", a.data() + at, 0);
        s->CopyToCachedStuff(7000, "B", b.data() + at, 0);
    }
    EXPECT_TRUE(Content(s, "A") == a);
    EXPECT_TRUE(Content(s, "B") == b);
    EXPECT_EQ(s->LengthOfCachedStuff("a"), 0u);  // names are case-sensitive
}

// Appends go to the list's last segment without a walk: the list's end must
// stay true when the last segment, or a whole cache, is given back.
TEST_F(CacheTest, AppendsAfterTheListsEndIsGivenBack) {
    // A takes two segments, 65406 and 4594 bytes, and B one behind them, so B's segment is the
    // list's end when it is given back.
    LSXLsiSession* s = Make();
    std::string a = Pattern(70000), b(20000, 'Z');
    s->CopyToCachedStuff(70000, "A", a.data(), 0);
    s->CopyToCachedStuff(10000, "B", b.data(), 0);
    // The last segment given back alone: B goes on in a new one after A's.
    s->CleanUpPartialCachedStuff(s->GetNextCache("B", nullptr));
    s->CopyToCachedStuff(10000, "B", b.data() + 10000, 0);
    EXPECT_EQ(SegmentUse(s, "B"), std::vector<DWORD>{10000});
    // A's segments are full or before B's: A grows in its open segment.
    s->CopyToCachedStuff(100, "A", a.data(), 0);
    EXPECT_EQ(SegmentUse(s, "A"), (std::vector<DWORD>{65406, 4694}));
    // The cache at the list's end given back whole, then appended to again.
    s->CleanUpCachedStuff("B");
    // A's second segment holds 4694 bytes and has room for 60712 more; the remaining 4594 of these
    // 65306 bytes need a new segment at the list's end, where B's was.
    s->CopyToCachedStuff(65306, "A", a.data(), 0);
    EXPECT_EQ(SegmentUse(s, "A"), (std::vector<DWORD>{65406, 65406, 4594}));
    // Six bytes, since the two letters outside ASCII take two bytes each in UTF-8.
    s->CopyToCachedStuff(6, "B", "Grüß", 0);
    EXPECT_EQ(Content(s, "B"), "Grüß");
    s->CleanUpCachedStuff(nullptr);
    s->CopyToCachedStuff(3, "C", "abc", 0);
    EXPECT_EQ(Content(s, "C"), "abc");
    // With a single segment in the list, its head and its end must be the same record. Once
    // everything is given back the end must be null too, or the next append would write through a
    // freed record.
    EXPECT_EQ(s->internal->cache_list, s->internal->cache_last);
    s->CleanUpCachedStuff(nullptr);
    EXPECT_EQ(s->internal->cache_last, nullptr);
    EXPECT_EQ(BlocksInUse(), 0u);
}

// An entry kind stores its data as one segment of its own. The open segment before it is closed
// although it holds only 5 bytes, and the entry is closed as well, so later text starts a third
// segment and the order of the content is kept.
TEST_F(CacheTest, WholeEntryClosesTheOpenSegment) {
    LSXLsiSession* s = Make();
    s->CopyToCachedStuff(5, "Mime", "start", 0);
    EXPECT_EQ(s->CopyToCachedStuff(10, "Mime", "0123456789", CACHE_KIND_ENTRY1), 10u);
    s->CopyToCachedStuff(3, "Mime", "end", 0);
    // The entry uses 11 bytes for 10 characters because its ending zero is stored and counted; the
    // length of the whole cache is therefore 5 + 11 + 3 = 19.
    std::vector<DWORD> expected = {5, 11, 3};
    EXPECT_EQ(SegmentUse(s, "Mime"), expected);
    cachedstuff_info* first = s->GetNextCache("Mime", nullptr);
    cachedstuff_info* entry = s->GetNextCache("Mime", first);
    EXPECT_EQ(first->closed, 1u);
    EXPECT_EQ(entry->closed, 1u);
    EXPECT_EQ(entry->kind, CACHE_KIND_ENTRY1);
    EXPECT_EQ(entry->capacity, 11u);
    EXPECT_STREQ(entry->data, "0123456789");
    EXPECT_EQ(s->LengthOfCachedStuff("Mime"), 19u);
}

// The skip counts bytes of the whole cache, not of a segment: 1000 bytes from 65000 are the last
// 406 of the first segment and the first 594 of the second. A skip at or past the end copies
// nothing, and near the end only the rest comes back, as 150000 - 128684 = 21316.
TEST_F(CacheTest, CopyOutSkipsAndStopsAtTheMaximum) {
    struct Case {
        DWORD maximum;
        DWORD skip;
        DWORD expectedLength;
    } cases[] = {
        {64342, 64342, 64342},                        // the response writer's second portion
        {64342, 128684, 21316},                       // its last portion
        {64342, 0, 64342},      {1000, 65000, 1000},  // across a segment boundary
        {200000, 0, 150000},    {10, 150000, 0},     {10, 200000, 0},
    };
    LSXLsiSession* s = Make();
    std::string text = Pattern(150000);
    ASSERT_EQ(s->CopyToCachedStuff(150000, "KorbaneResult", text.data(), 0), 150000u);
    for (const Case& c : cases) {
        // One byte more than the maximum, so that out[n] can be checked even when the copy fills
        // the whole maximum.
        std::vector<char> out(c.maximum + 1, '#');
        DWORD n = s->CopyFromCachedStuff(c.maximum, "KorbaneResult", out.data(), c.skip);
        ASSERT_EQ(n, c.expectedLength) << c.maximum << "/" << c.skip;
        // The skip is held to the text's length because substr throws when its start lies past the
        // end, as it would for 200000.
        EXPECT_TRUE(std::string(out.data(), n) == text.substr(std::min<size_t>(c.skip, 150000), n));
        EXPECT_EQ(out[n], '#');  // nothing written past what was copied
    }
    char dest[4];
    EXPECT_EQ(s->CopyFromCachedStuff(0, "KorbaneResult", dest), 0u);
    EXPECT_EQ(s->CopyFromCachedStuff(4, "KorbaneResult", nullptr), 0u);
    EXPECT_EQ(s->CopyFromCachedStuff(4, "Missing", dest), 0u);
}

// Portions copied out one after another go on where the last one ended, and
// each portion is the cache's bytes at its skip whatever changed the list
// between two portions (read against a walk of the segments themselves).
TEST_F(CacheTest, PortionsFollowTheCacheAsItChanges) {
    const char* const name = "KorbaneResult";
    // The changes are applied between two reads. They cover a longer content, a first segment that
    // is gone, segments that join the cache by a change of name, and a cache freed and refilled
    // under the same name.
    const struct {
        const char* change;
        void (*apply)(LSXLsiSession*);
    } cases[] = {
        {"nothing", [](LSXLsiSession*) {}},
        {"an append", [](LSXLsiSession* s) { s->CopyToCachedStuff(5000, "KorbaneResult", Pattern(5000).data(), 0); }},
        {"the first segment given back",
         [](LSXLsiSession* s) { s->CleanUpPartialCachedStuff(s->GetNextCache("KorbaneResult", nullptr)); }},
        {"another cache renamed into it", [](LSXLsiSession* s) { s->RenameCachedStuff("Other", "KorbaneResult"); }},
        {"written anew", [](LSXLsiSession* s) {
             s->CleanUpCachedStuff("KorbaneResult");
             s->CopyToCachedStuff(100000, "KorbaneResult", std::string(100000, 'z').data(), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        LSXLsiSession* s = Make();
        // two segments of the answer, another cache's segment, then the rest
        ASSERT_EQ(s->CopyToCachedStuff(70000, name, Pattern(70000).data(), 0), 70000u);
        ASSERT_EQ(s->CopyToCachedStuff(100, "Other", std::string(100, '!').data(), 0), 100u);
        // Goes first into the 60812 bytes still free in the second segment, then into new segments
        // behind Other's. The content is 210000 bytes long, and Other's segment lies among its
        // segments.
        ASSERT_EQ(s->CopyToCachedStuff(140000, name, Pattern(140000).data(), 0), 140000u);
        // The reference for the portions: it reads the segments directly and does not go through
        // CopyFromCachedStuff, so a reading position kept there cannot falsify both sides of the
        // comparison.
        auto walked = [&] {
            std::string all;
            for (cachedstuff_info* seg = s->GetNextCache(name, nullptr); seg; seg = s->GetNextCache(name, seg))
                all.append(seg->data, seg->used);
            return all;
        };
        std::vector<char> portion(64342);
        // The walk is repeated for every portion because the change in between alters the content.
        // Holding the skip to the content's size makes a skip past the end expect an empty string.
        auto expectPortion = [&](DWORD skip) {
            const std::string all = walked();
            const DWORD n = s->CopyFromCachedStuff(64342, name, portion.data(), skip);
            EXPECT_EQ(std::string(portion.data(), n), all.substr(std::min<size_t>(skip, all.size()), 64342)) << skip;
        };
        // Two portions in sequence bring the reader to 128684 before the change, so that a
        // remembered position would point into a list that is about to be altered.
        expectPortion(0);
        expectPortion(64342);
        c.apply(s);
        // The first skip goes on exactly where the reader stopped, the next two run forward until
        // 257368 is past the end in all cases, then the reader is sent back. 70000 is no multiple
        // of the portion, so it cannot match the end of an earlier read.
        for (DWORD skip : {128684u, 193026u, 257368u, 64342u, 0u, 70000u}) expectPortion(skip);
    }
}

// The old ending is overwritten in place, which is why both texts must have the same length and
// the segment must hold more than the old text. The append flag matters only when the ending does
// not match: "[1,2" gains "]" with it and stays as it is without it. Where the texts themselves do
// not qualify, nothing is appended even with the flag set.
TEST_F(CacheTest, ReplaceTrailingTextOrAppend) {
    struct Case {
        const char* content;
        const char* oldText;
        const char* newText;
        BOOL append;
        const char* expected;
    } cases[] = {
        {"[1,2,", ",", "]", 0, "[1,2]"}, {"[1,2", ",", "]", 1, "[1,2]"},
        {"[1,2", ",", "]", 0, "[1,2"},   {"abc,\n", ",\n", "]\n", 0, "abc]\n"},
        {"ab", "ab", "cd", 1, "ab"},   // the segment must hold more than the text
        {"abc", "c", "xy", 1, "abc"},  // texts of different lengths
        {"abc", "", "", 1, "abc"},
    };
    LSXLsiSession* s = Make();
    for (const Case& c : cases) {
        s->CopyToCachedStuff(static_cast<DWORD>(strlen(c.content)), "R", c.content, 0);
        s->ReplaceTrailingStringCachedStuff("R", c.oldText, c.newText, c.append);
        EXPECT_EQ(Content(s, "R"), c.expected) << c.content << " " << c.oldText;
        s->CleanUpCachedStuff("R");
    }
}

// GetCacheBuffer returns a segment with enough free room for the size asked, or creates one. It
// does not count the bytes as used; the caller moves "used" on, as the test does by hand here.
TEST_F(CacheTest, CacheBufferHasRoomOrIsNew) {
    LSXLsiSession* s = Make();
    EXPECT_EQ(s->GetCacheBuffer(0, "X"), nullptr);
    EXPECT_EQ(s->GetCacheBuffer(10, nullptr), nullptr);

    cachedstuff_info* first = s->GetCacheBuffer(100, "ActOnText");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->capacity, CACHE_ACTONTEXT_SEGMENT_SIZE);
    // Leaves 50 bytes free: too few for the next request of 100, which must get a new segment, but
    // enough for the later one of 40, which still goes to the newer segment.
    first->used = first->capacity - 50;
    cachedstuff_info* second = s->GetCacheBuffer(100, "ActOnText");
    EXPECT_NE(second, first);
    EXPECT_EQ(s->GetCacheBuffer(40, "ActOnText"), second);  // the last one with room
    // More than an ActOnText segment can hold, so the general segment size is taken despite the
    // name.
    EXPECT_EQ(s->GetCacheBuffer(20000, "ActOnText")->capacity, CACHE_SEGMENT_SIZE);
    EXPECT_EQ(s->GetCacheBuffer(100, "Other")->capacity, CACHE_SEGMENT_SIZE);
    // Never less room than asked for.
    cachedstuff_info* big = s->GetCacheBuffer(100000, "Big");
    ASSERT_NE(big, nullptr);
    EXPECT_GE(big->capacity, 100000u);
}

// Renaming moves the content to the new name, and an empty new name leaves the cache where it was.
// Names are cut when stored but not when looked up, so callers have to search with the first 15
// characters.
TEST_F(CacheTest, RenameAndLongNames) {
    LSXLsiSession* s = Make();
    s->CopyToCachedStuff(4, "JSONresult", "[42]", 0);
    s->RenameCachedStuff("JSONresult", "KorbaneResult");
    EXPECT_FALSE(s->CachedStuffExists("JSONresult"));
    EXPECT_EQ(Content(s, "KorbaneResult"), "[42]");
    s->RenameCachedStuff("KorbaneResult", "");  // ignored
    EXPECT_TRUE(s->CachedStuffExists("KorbaneResult"));

    // A name is kept to 15 characters; the long name itself finds nothing.
    std::string text = Pattern(70000);
    EXPECT_EQ(s->CopyToCachedStuff(70000, "ABCDEFGHIJKLMNOPQRST", text.data(), 0), 70000u);
    EXPECT_EQ(s->LengthOfCachedStuff("ABCDEFGHIJKLMNOPQRST"), 0u);
    EXPECT_EQ(s->LengthOfCachedStuff("ABCDEFGHIJKLMNO"), 70000u);
    // The new name is cut to 15 characters as well.
    s->RenameCachedStuff("ABCDEFGHIJKLMNO", "0123456789abcdefghij");
    EXPECT_EQ(s->LengthOfCachedStuff("0123456789abcde"), 70000u);

    // A segment created without a name still gets a readable one, "n/a".
    cachedstuff_info* unnamed = s->CreateCachedStuff(10, nullptr);
    ASSERT_NE(unnamed, nullptr);
    EXPECT_STREQ(unnamed->name, "n/a");
}

TEST_F(CacheTest, CleanUpOneCacheOneSegmentOrAll) {
    LSXLsiSession* s = Make();
    std::string text = Pattern(100000);
    s->CopyToCachedStuff(100000, "A", text.data(), 0);
    s->CopyToCachedStuff(10, "B", text.data(), 0);
    s->CleanUpPartialCachedStuff(s->GetNextCache("A", nullptr));
    EXPECT_EQ(s->LengthOfCachedStuff("A"), 100000u - 65406u);
    // Null means nothing to do here, whereas for CleanUpCachedStuff it means all caches. B still
    // being there below shows the difference.
    s->CleanUpPartialCachedStuff(nullptr);
    s->CleanUpCachedStuff("A");
    EXPECT_FALSE(s->CachedStuffExists("A"));
    EXPECT_TRUE(s->CachedStuffExists("B"));
    s->CleanUpCachedStuff(nullptr);
    EXPECT_EQ(s->internal->cache_list, nullptr);
    EXPECT_EQ(s->LengthOfCachedStuff("B"), 0u);
    EXPECT_EQ(BlocksInUse(), 0u);
    // Freed segments are reused by the next cache.
    DWORD blocks = 0;
    // The block count is taken while no cache is left. C needs two segments, as A did, so an
    // unchanged count afterwards means that no new block had to be allocated for it.
    OrvekCheckAllocated(s, &blocks, nullptr, nullptr, nullptr);
    s->CopyToCachedStuff(100000, "C", text.data(), 0);
    DWORD after = 0;
    OrvekCheckAllocated(s, &after, nullptr, nullptr, nullptr);
    EXPECT_EQ(after, blocks);
}

// A missing name, missing data or a zero length is refused before a segment is made, so the list
// stays empty.
TEST_F(CacheTest, BadArgumentsStoreNothing) {
    LSXLsiSession* s = Make();
    EXPECT_EQ(s->CopyToCachedStuff(3, nullptr, "abc", 0), 0u);
    EXPECT_EQ(s->CopyToCachedStuff(3, "N", nullptr, 0), 0u);
    EXPECT_EQ(s->CopyToCachedStuff(0, "N", "abc", 0), 0u);
    EXPECT_FALSE(s->CachedStuffExists(""));
    EXPECT_FALSE(s->CachedStuffExists(nullptr));
    EXPECT_EQ(s->GetNextCache(nullptr, nullptr), nullptr);
    EXPECT_EQ(s->internal->cache_list, nullptr);
}

// 200000 bytes need four segments, three full ones of 65406 bytes and one of 3782. When an
// allocation fails the append stops and returns what it has stored so far, and that part must stay
// readable and be freed normally.
TEST_F(CacheTest, FailedSegmentAllocationEndsTheAppendWithoutLeaks) {
    // Fail the Nth platform allocation in turn while appending 200,000 bytes.
    std::string text = Pattern(200000);
    for (DWORD n = 1; n <= 4; ++n) {
        LSXLsiSession* s = Make();
        VadavFailAllocationAfter(n);
        DWORD stored = s->CopyToCachedStuff(200000, "KorbaneResult", text.data(), 0);
        // Switched off before the checks, so that the failure can only hit the append.
        VadavFailAllocationAfter(0);
        EXPECT_EQ(stored, s->LengthOfCachedStuff("KorbaneResult")) << n;
        // A failure falls between segments, so what was stored is a whole number of full ones. If
        // the Nth allocation was not reached, all 200000 bytes are there and the rule does not
        // apply.
        if (stored < 200000) {
            EXPECT_EQ(stored % CACHE_SEGMENT_SIZE, 0u) << n;
        }
        EXPECT_TRUE(Content(s, "KorbaneResult") == text.substr(0, stored));
        for (cachedstuff_info* seg = s->internal->cache_list; seg; seg = seg->next)
            EXPECT_NE(seg->data, nullptr);  // no empty records left behind
        s->CleanUpCachedStuff("KorbaneResult");
        EXPECT_EQ(BlocksInUse(), 0u) << n;
        // Freed segments are kept for reuse in a session. The next round starts with a new one, so
        // that its append has to ask the platform for memory again.
        session.reset();
    }
}

// Takes the collection's place in RaiseActOnTextFromCache. It joins the texts raised to it and
// counts the calls, which shows both the order of the segments and that they come one by one.
struct FakeCollection {
    LSXLsiSession* session;
    std::string received;
    int calls = 0;
    void RaiseActOnText(char* text, DWORD length) {
        received.append(text, length);
        ++calls;
    }
};

// 40000 bytes make three segments and so three calls; the empty fourth segment adds none. The flag
// is set once something was raised and stays 0 for an unknown cache. Passing null for it is
// allowed and does not stop the raising, hence the three calls on the second collection.
TEST_F(CacheTest, SegmentsAreRaisedToTheCollection) {
    LSXLsiSession* s = Make();
    std::string text = Pattern(40000);
    s->CopyToCachedStuff(40000, "ActOnText", text.data(), 0);
    s->CreateCachedStuff(100, "ActOnText");  // empty: not raised
    FakeCollection coll{s, {}};
    BOOL raised = 0;
    EXPECT_EQ(RaiseActOnTextFromCache(&coll, "ActOnText", &raised), 0);
    EXPECT_EQ(raised, 1);
    EXPECT_EQ(coll.calls, 3);
    EXPECT_TRUE(coll.received == text);

    FakeCollection none{s, {}};
    raised = 0;
    RaiseActOnTextFromCache(&none, "Missing", &raised);
    EXPECT_EQ(raised, 0);
    RaiseActOnTextFromCache(&none, "ActOnText", nullptr);
    EXPECT_EQ(none.calls, 3);
    EXPECT_EQ(ActOnIterText(nullptr, nullptr, 0), 0);
}

}  // namespace
}  // namespace tolvo::test
