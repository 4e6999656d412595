// A test of the router's response stage through the in-process host: a fresh
// data directory, the REST switches on, the stage installed (and restored
// afterwards) and the filter library loaded in a driver.
#ifndef TOLVO_TESTS_FILTER_STAGE_FIXTURE_H
#define TOLVO_TESTS_FILTER_STAGE_FIXTURE_H

#include "host_driver.h"
#include "temp_data.h"

#include "filter/filter.h"
#include "filter/router_internal.h"

#include <vadav/env.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include "paths.h"

namespace tolvo::test {

class ResponseStageTest : public ::testing::Test {
protected:
    // Call first in SetUp, before the databases are laid out.
    void InstallResponseStage() {
        saved_ = rest_stages[REST_STAGE_RESPONSE];
        rest_stages[REST_STAGE_RESPONSE] = RESTResponseStage;
        OSSetEnvironmentVariable("KorbaneTolvoAPI", "1");
        OSSetEnvironmentVariable("KorbaneDSAPIAllowAnonymous", "1");
        OSSetEnvironmentVariable("KorbaneDebug", "1");
    }
    // Call last in SetUp, once the databases and configuration are there.
    void LoadFilter(const tolvo::host::DriverOptions& options = {}) {
        std::string error;
        filter_ = tolvo::host::FilterLibrary::Load(tolvo::test::FilterLibrary(), &error);
        ASSERT_TRUE(filter_) << error;
        driver_ = std::make_unique<tolvo::host::Driver>(filter_.get(), options);
    }
    void TearDown() override {
        driver_.reset();
        filter_.reset();
        rest_stages[REST_STAGE_RESPONSE] = saved_;
    }

    rest_stage_proc saved_ = nullptr;
    TempDataDir data_;
    LogCapture log_;
    std::unique_ptr<tolvo::host::FilterLibrary> filter_;
    std::unique_ptr<tolvo::host::Driver> driver_;
    std::map<std::string, std::map<std::string, std::string>> unids_;  // database → name → UNID text
};

// The reason line of an error page ("(no error page)" when there is none).
inline std::string ErrorText(const tolvo::host::HttpResponse& r) {
    size_t at = r.body.find("<p>Error: ");
    if (at == std::string::npos) return "(no error page)";
    at += 10;
    return r.body.substr(at, r.body.find("</p>", at) - at);
}

}  // namespace tolvo::test

#endif
