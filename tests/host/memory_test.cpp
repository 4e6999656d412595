// When the host gives memory back after a request (TrimMark), and the room
// it reserves for a large request body (BodyCapacity).
#include <host_memory.h>

#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t MB = size_t(1) << 20;

// One request's end: the resident size, whether others still run, what a
// trim leaves, and whether the host should give memory back.
struct Step {
    size_t now;
    bool alone;
    size_t after;  // what giving back leaves, when it does
    bool trims;
};

struct Case {
    const char* name;
    size_t start;
    std::vector<Step> steps;
};

TEST(TrimMark, GivesBackOnlyPastTheSizeBetweenRequests) {
    const Case cases[] = {
        // A cache that fills: the mark climbs to the 40 MB the host uses, a
        // quarter of the kept 8 MB a trim, and then further requests that
        // leave a few MB free do not trim again.
        {"live set grows",
         20 * MB,
         {{45 * MB, true, 40 * MB, true},  // mark 22
          {46 * MB, true, 40 * MB, true},  // 24
          {46 * MB, true, 40 * MB, true},  // 26
          {46 * MB, true, 40 * MB, true},  // 28
          {46 * MB, true, 40 * MB, true},  // 30
          {46 * MB, true, 40 * MB, true},  // 32
          {46 * MB, true, 40 * MB, true},  // 34
          {46 * MB, true, 40 * MB, true},  // 36
          {45 * MB, true, 40 * MB, true},  // 38
          {45 * MB, true, 0, false},
          {46 * MB, true, 0, false}}},
        // A burst: a trim while others still hold their bodies leaves the
        // mark where it was, so that what they free after goes back too.
        {"burst",
         20 * MB,
         {{90 * MB, false, 70 * MB, true},
          {60 * MB, false, 30 * MB, true},
          {27 * MB, true, 0, false},
          {28 * MB, true, 0, false}}},
        // A large answer still held when its request trims: the next small
        // request finds it freed and gives it back.
        {"large answer",
         29 * MB,
         {{110 * MB, true, 83 * MB, true}, {83 * MB, true, 30 * MB, true}, {31 * MB, true, 0, false}}},
        // Memory given back some other way lowers the mark.
        {"falls",
         30 * MB,
         {{22 * MB, true, 0, false}, {31 * MB, true, 21 * MB, true}, {28 * MB, true, 0, false}}},
        // After a large import the mark follows down what is left.
        {"large import",
         25 * MB,
         {{300 * MB, true, 26 * MB, true}, {40 * MB, true, 25 * MB, true}, {30 * MB, true, 0, false}}},
    };
    for (const Case& c : cases) {
        tolvo::host::TrimMark mark(8 * MB);
        mark.Start(c.start);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            const bool trims = mark.ShouldTrim(s.now);
            EXPECT_EQ(trims, s.trims) << c.name << " step " << i << " mark " << mark.Mark() / MB;
            if (trims) mark.Trimmed(s.after, s.alone);
        }
    }
}

// A large body's buffer is a mapping of its own made of whole huge pages
// from its first page on, so that none of it is faulted in 4 KB at a time:
// a 4 MB body's mapping used to start a little past a huge-page boundary,
// and the MB or two before the next one took a fault per page. Small
// bodies get what they declare.
TEST(BodyCapacity, LargeBodiesFillWholeHugePages) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator maps blocks its own way";
#else
    using tolvo::host::BodyCapacity;
    using tolvo::host::kHugePage;
    using tolvo::host::kOwnMappingFrom;
    for (size_t size : {size_t(0), size_t(100), kOwnMappingFrom - 1}) EXPECT_EQ(BodyCapacity(size), size) << size;
    EXPECT_EQ(BodyCapacity(SIZE_MAX), SIZE_MAX);
    mallopt(M_MMAP_THRESHOLD, int(kOwnMappingFrom));  // as the host sets it
    const long page = sysconf(_SC_PAGESIZE);
    bool thp = false;
    if (FILE* f = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "re")) {
        char mode[128] = {};
        thp = std::fgets(mode, sizeof mode, f) && !std::strstr(mode, "[never]");
        std::fclose(f);
    }
    for (size_t size : {kOwnMappingFrom, size_t(4404019), 4 * MB - 64, 4 * MB - 63, 4 * MB, 9 * MB + 1}) {
        const size_t capacity = BodyCapacity(size);
        EXPECT_GE(capacity, size);
        EXPECT_LT(capacity, size + kHugePage);
        std::string body;
        body.reserve(capacity);
        const uintptr_t at = reinterpret_cast<uintptr_t>(body.data());
        // The allocator's mapping: its header, the block and the NUL in whole pages.
        const uintptr_t start = at & ~uintptr_t(page - 1);
        const size_t mapped = (at - start + capacity + 1 + size_t(page) - 1) & ~size_t(page - 1);
        EXPECT_EQ(at - start, 2 * sizeof(size_t)) << size << ": not the start of a mapping of its own";
        EXPECT_EQ(mapped % kHugePage, 0u) << size << ": " << mapped;
        // Which the system places on a huge-page boundary where it has them.
        if (thp) {
            EXPECT_EQ(start % kHugePage, 0u) << size;
        }
    }
#endif
}

}  // namespace
