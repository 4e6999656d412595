// The one wiring entry: every service a lower floor calls on a higher one is
// set and checked there, and a service left out stops the start with its
// name, never a "not supported" answer later.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "filter/filter.h"
#include "temp_data.h"

namespace {

using tolvo::test::LogCapture;
using tolvo::test::TempDataDir;

TEST(Wiring, AServiceLeftOutStopsTheStartWithItsName) {
    TempDataDir data;
    std::set<std::string> names;
    for (size_t i = 0; const char* name = WiredServiceName(i); ++i) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(names.insert(name).second) << "one row a service";
        EXPECT_STREQ(WireFilter(name), name);

        LogCapture log;
        FILTER_INIT init{};
        EXPECT_EQ(StartFilter(&init, name), DSAPI_NOT_HANDLED);
        EXPECT_TRUE(log.contains(std::string("Korbane Tolvo: The ") + name +
                                 " service is not wired; the filter does not start."));
        EXPECT_EQ(init.eventMask, 0u) << "no event is asked for";
    }
    // The capabilities that cross floors, each under its own name.
    for (const char* name : {"session objects", "chunks of an item", "MIME conversion", "rendering for the engine",
                             "HTML import", "JSON writers", "archive writers", "style sheets", "document JSON"})
        EXPECT_EQ(names.count(name), 1u) << name;

    // Wired whole, the library starts; a name no service has leaves nothing out.
    EXPECT_EQ(WireFilter("Grüße € 東京"), nullptr);
    FILTER_INIT init{};
    EXPECT_EQ(StartFilter(&init, nullptr), DSAPI_EVENT_HANDLED);
    EXPECT_EQ(FilterInit(&init), DSAPI_EVENT_HANDLED);
    EXPECT_EQ(WireFilter(), nullptr);
}

}  // namespace
