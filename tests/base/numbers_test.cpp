#include "base/numbers.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <cmath>
#include <limits>

#include <vadav/types.h>

TEST(Saturate, HoldsOutsideValuesToTheRange) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(Saturate<int>(1.6e19), std::numeric_limits<int>::max());
    EXPECT_EQ(Saturate<int>(-1.6e19), std::numeric_limits<int>::min());
    EXPECT_EQ(Saturate<int>(nan), 0);
    EXPECT_EQ(Saturate<int>(-inf), std::numeric_limits<int>::min());
    EXPECT_EQ(Saturate<long>(9.3e18), std::numeric_limits<long>::max());
    EXPECT_EQ(Saturate<WORD>(-3.0), 0);
    EXPECT_EQ(Saturate<WORD>(70000.0), 65535);
    EXPECT_EQ(Saturate<int>(-2.9), -2);  // within range it cuts toward zero
    EXPECT_EQ(Saturate<WORD>(1439.99), 1439);
}

// Every number reads back as the double it was written from, in the
// shortest text that does so; whole numbers in plain digits.
TEST(RoundTripNumber, ReadsBackExact) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {12345.67, "12345.67"},
        {1234567, "1234567"},
        {1000000, "1000000"},
        {-0.5, "-0.5"},
        {0, "0"},
        {0.1, "0.1"},
        {1.0 / 3, "0.3333333333333333"},
        {123456789012345.0, "123456789012345"},
        {9007199254740993.0, "9007199254740992"},
        {1e300, "1e+300"},
        {-2.5e-7, "-2.5e-07"},
        {5e-324, "5e-324"},
    };
    for (const auto& c : cases) {
        char text[ROUND_TRIP_NUMBER_SIZE];
        char* end = RoundTripNumber(c.value, text);
        EXPECT_STREQ(text, c.text) << c.value;
        EXPECT_EQ(end, text + strlen(text));
        EXPECT_EQ(strtod(text, nullptr), c.value) << text;
        EXPECT_EQ(RoundTripNumber(c.value), c.text);
    }
    EXPECT_EQ(RoundTripNumber(-0.0), "-0");
    EXPECT_EQ(RoundTripNumber(std::numeric_limits<double>::infinity()), "inf");
    EXPECT_EQ(RoundTripNumber(std::numeric_limits<double>::quiet_NaN()), "nan");
}
