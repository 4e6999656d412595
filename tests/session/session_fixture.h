// Test fixture of the session tests: a temporary data directory, a log
// capture and one session built after vadav.ini has been written.
#ifndef TOLVO_TESTS_SESSION_FIXTURE_H
#define TOLVO_TESTS_SESSION_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <vadav/env.h>
#include <vadav/memory.h>

#include "session/session.h"
#include "temp_data.h"

namespace tolvo::test {

class SessionTest : public ::testing::Test {
protected:
    void TearDown() override {
        VadavFailAllocationAfter(0);
        session.reset();
    }

    // Builds the session (vadav.ini values must be set before).
    LSXLsiSession* Make() {
        session = std::make_unique<LSXLsiSession>();
        return session.get();
    }

    // Takes the pool's primed free block out of the way, so that a test
    // starts with no free block at all.
    void* TakePrimedBlock() {
        void* p = OrvekAllocatePtr(session.get(), 1, "fixture.cpp", ORVEK_MAX_SMALL_BLOCK, 0);
        EXPECT_NE(p, nullptr);
        return p;
    }

    DWORD BlocksInUse() {
        DWORD named = 0;
        OrvekCheckAllocated(session.get(), nullptr, nullptr, &named, nullptr);
        return named;
    }

    DWORD FreeBlocks() {
        DWORD all = 0, named = 0;
        OrvekCheckAllocated(session.get(), &all, nullptr, &named, nullptr);
        return all - named;
    }

    TempDataDir data;
    LogCapture log;
    std::unique_ptr<LSXLsiSession> session;
};

}  // namespace tolvo::test

#endif
