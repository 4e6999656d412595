/* The chunk code is tested as FilterInit leaves the library: wired once
 * before any test (the digests the engine reaches through the session). */
#include <gtest/gtest.h>

#include "filter/filter.h"

namespace {

class WiredFilter : public testing::Environment {
public:
    void SetUp() override { WireFilter(); }
};

testing::Environment* const kWiredFilter = testing::AddGlobalTestEnvironment(new WiredFilter);

}  // namespace
