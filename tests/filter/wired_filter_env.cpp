/* The library is tested as FilterInit leaves it: wired once before any test
 * (the REST stages and every service of the floors), the wiring checked. */
#include <gtest/gtest.h>

#include "filter/filter.h"

namespace {

class WiredFilter : public testing::Environment {
public:
    void SetUp() override { ASSERT_EQ(WireFilter(), nullptr); }
};

testing::Environment* const kWiredFilter = testing::AddGlobalTestEnvironment(new WiredFilter);

}  // namespace
