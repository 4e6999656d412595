/* The renderer is tested as FilterInit leaves the library: wired once
 * before any test (the session's clean-up of a kept render context, the
 * collection's side of the output stage). */
#include <gtest/gtest.h>

#include "filter/filter.h"

namespace {

class WiredFilter : public testing::Environment {
public:
    void SetUp() override { WireFilter(); }
};

testing::Environment* const kWiredFilter = testing::AddGlobalTestEnvironment(new WiredFilter);

}  // namespace
