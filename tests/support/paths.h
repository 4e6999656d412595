// Where the tests find the clone and the built programs. The paths are compiled
// into paths.cpp alone, so that every other test source is the same in any
// clone and the compiler cache serves it.
#ifndef TOLVO_TEST_PATHS_H
#define TOLVO_TEST_PATHS_H

#include <string>

namespace tolvo::test {

std::string SourceDir();      // the clone's root
std::string BinaryDir();      // the build tree ($TOLVO_BINARY_DIR wins, as ctest sets it)
std::string FilterLibrary();  // the filter library (libkorbanetolvo)
std::string TestFilter();     // the test-only filter the host tests load
std::string HostExe();        // tolvo-host
std::string ReqExe();         // tolvo-req
std::string AdminExe();       // tolvo-admin

}  // namespace tolvo::test

#endif
