/* The filter's parts are tested as FilterInit leaves them: wired once before
 * any test (stages, the session's configuration clean-up). */
#include <gtest/gtest.h>

#include "filter/filter.h"

namespace {

class WiredFilter : public testing::Environment {
public:
    void SetUp() override { WireFilter(); }
};

testing::Environment* const kWiredFilter = testing::AddGlobalTestEnvironment(new WiredFilter);

}  // namespace
