/* The item is tested as FilterInit leaves the library: the session's list of
 * live items reaches the item class through the wiring. */
#include <gtest/gtest.h>

#include "filter/filter.h"

namespace {

class WiredFilter : public testing::Environment {
public:
    void SetUp() override { WireFilter(); }
};

testing::Environment* const kWiredFilter = testing::AddGlobalTestEnvironment(new WiredFilter);

}  // namespace
