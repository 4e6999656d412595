// When the host gives memory back after a request (TrimMark).
#include <host_memory.h>

#include <gtest/gtest.h>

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

}  // namespace
