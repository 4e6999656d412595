// A new data directory laid out as the host lays one out (the samples, an
// administrator), for the tests that run tolvo-admin on the samples, with
// its "html" and "export" folders named as output folders, as an operator
// names them to export pages and books there.
#ifndef TOLVO_TEST_SAMPLE_DATA_H
#define TOLVO_TEST_SAMPLE_DATA_H

#include <stdlib.h>

#include <sstream>
#include <string>

#include <vadav/env.h>

#include "host_setup.h"
#include "paths.h"
#include "temp_data.h"

namespace tolvo::test {

inline bool LayOutSampleData(const TempDataDir& data, std::string* error) {
    setenv("TOLVO_ADMIN_PASSWORD", "sample pw", 1);
    tolvo::host::HostSettings settings;
    settings.dataDirectory = data.path();
    settings.samplesDirectory = SourceDir() + "/samples";
    settings.filterPath = FilterLibrary();
    std::ostringstream said;
    const bool laid = tolvo::host::PrepareDataDirectory(settings, said, error);
    unsetenv("TOLVO_ADMIN_PASSWORD");
    if (laid) OSSetEnvironmentVariable("KorbaneTolvoOutputDirectories", "html;export");
    return laid;
}

}  // namespace tolvo::test

#endif
