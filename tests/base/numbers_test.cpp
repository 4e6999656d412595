#include "base/numbers.h"

#include <gtest/gtest.h>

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
