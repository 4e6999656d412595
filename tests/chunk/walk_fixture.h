// A walk over a fixture's record chain with a chunk of a given definition:
// one reading operation, its answers read from the session.
#ifndef TOLVO_TESTS_CHUNK_WALK_FIXTURE_H
#define TOLVO_TESTS_CHUNK_WALK_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>

#include "attach/md5.h"
#include "chunk/engine.h"
#include "fixture_chain.h"
#include "session/session.h"
#include "temp_data.h"

namespace tolvo::test {

struct WalkResult {
    STATUS status = 0;
    DWORD first = 0;  // number_result
    DWORD last = 0;   // last_record_result
    WORD probes = 0;  // probe counter
    WORD chunk_status = 0;
    record_storage* render_first = nullptr;
    record_storage* render_last = nullptr;
};

class WalkTest : public ::testing::Test {
protected:
    void SetUp() override { session = std::make_unique<LSXLsiSession>(); }
    void TearDown() override { session.reset(); }

    // Walks the chain of rt with the definition and operation; null levels
    // when the definition does not parse (the test then fails).
    WalkResult Walk(const RichText& rt, const char* definition, WORD operation, DWORD a1 = 0) {
        FxChain chain(rt);
        return Walk(chain, definition, operation, a1);
    }
    WalkResult Walk(FxChain& chain, const char* definition, WORD operation, DWORD a1 = 0) {
        OrvekRTChunk chunk(session.get(), nullptr);
        DWORD simple = 0;
        chunk.internal->levels = ParseDefinition(session.get(), 0, nullptr, definition, &simple);
        EXPECT_NE(chunk.internal->levels, nullptr) << definition;
        chunk.internal->simple = simple;
        auto state = std::make_unique<chunkproc_info>();
        state->session = session.get();
        state->chunk = &chunk;
        state->operation = operation;
        state->operand1 = a1;
        state->text_operand1 = s1;
        state->pabdefs = NewPabdefIndex();
        _internal_SESS* in = session->internal;
        in->number_result = in->last_record_result = 0;
        in->probe_counter = 0;
        if (operation == 2644) {
            state->font_override[0] = {};
            state->font_override[0].face = 1;
        }
        if (operation == 80 || operation == 81) state->md5_state = MD5DigestBegin();
        PrepareWalkLevels(state.get(), chunk.internal->levels, nullptr);
        const BYTE empty[CDTEXT_RECORD_SIZE] = {0x85, 0xFF, 8, 0, 1, 0, 0, 10};
        WalkResult r;
        r.status = WalkChunk(state.get(), chain.first(), empty);
        r.first = in->number_result;
        r.last = in->last_record_result;
        r.probes = in->probe_counter;
        r.chunk_status = chunk.status;
        r.render_first = state->render_chain;
        r.render_last = state->render_last;
        if (state->md5_state) {
            digest[0] = 0;
            MD5DigestFinish(state->md5_state, digest);
        }
        DeletePabdefIndex(state->pabdefs);
        return r;
    }

    TempDataDir data;
    std::unique_ptr<LSXLsiSession> session;
    const char* s1 = nullptr;  // the first text operand of the walks
    char digest[40] = {};
};

}  // namespace tolvo::test

#endif
