/* The library is tested as FilterInit leaves it: wired once before any test
 * (the REST stages, the session's hooks for configuration, collections and views). */
#include <gtest/gtest.h>

#include "filter/filter.h"

namespace {

class WiredFilter : public testing::Environment {
public:
    void SetUp() override { WireFilter(); }
};

testing::Environment* const kWiredFilter = testing::AddGlobalTestEnvironment(new WiredFilter);

}  // namespace
