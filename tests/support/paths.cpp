#include "paths.h"

#include <cstdlib>

namespace tolvo::test {

std::string SourceDir() { return TOLVO_SOURCE_DIR; }
std::string BinaryDir() {
    const char* dir = getenv("TOLVO_BINARY_DIR");
    return dir && *dir ? dir : TOLVO_BINARY_DIR;
}
std::string FilterLibrary() { return TOLVO_FILTER_LIBRARY; }
std::string TestFilter() { return TOLVO_TEST_FILTER; }
std::string HostExe() { return TOLVO_HOST_EXE; }
std::string ReqExe() { return TOLVO_REQ_EXE; }
std::string AdminExe() { return TOLVO_ADMIN_EXE; }

}  // namespace tolvo::test
