// Fixture of the record-loop tests: a fixture stream rendered by the record
// loop as a top-level call without the page preparation (no head, no
// paragraph classes), with the used paragraph definitions and indent list
// (list definitions only) filled from the stream as the preparation leaves
// them.
#ifndef TOLVO_TESTS_RENDER_LOOP_FIXTURE_H
#define TOLVO_TESTS_RENDER_LOOP_FIXTURE_H

#include "render/loop.h"
#include "render/render_internal.h"
#include "render_fixture.h"
#include "session/pool.h"

namespace tolvo::test {

class LoopTest : public RenderTest {
protected:
    // Binds the stream to ctx: range, definitions, indent list, the start
    // state of a top-level call. The chain lives with the fixture.
    FxChain& Bind(xml_properties_info* ctx, const RichText& rt) {
        chains.push_back(std::make_unique<FxChain>(rt));
        FxChain& chain = *chains.back();
        ctx->current_record = chain.first();
        ctx->last_record = chain.last();
        WORD n = 0;
        for (size_t i = 0; i < chain.size(); i++)
            if (chain.at(i)->record_type == SIG_CD_PABDEFINITION) n++;
        if (n) {
            ctx->pab_nodes = (record_storage**)OrvekAllocatePtr(session.get(), __LINE__, "loop_fixture.h",
                                                                 DWORD(n * sizeof(record_storage*)), TRUE);
            ctx->pab_node_capacity = n;
        }
        for (size_t i = 0; i < chain.size(); i++) {
            record_storage* r = chain.at(i);
            if (r->record_type != SIG_CD_PABDEFINITION) continue;
            ctx->pab_nodes[ctx->pab_node_count++] = r;
            WORD flags = 0;
            memcpy(&flags, r->data + 62, 2);
            if (flags & (PABFLAG_BULLET | PABFLAG_NUMBEREDLIST)) AddToIndentList(ctx, r);
        }
        ctx->loop.at_cell_start = 1;
        ctx->current_font = ctx->base_font; /* as the page head leaves it */
        return chain;
    }

    // The page after the loop and the end of the stream; status in *status.
    std::string Loop(xml_properties_info* ctx, const RichText& rt, STATUS* status = nullptr) {
        Bind(ctx, rt);
        STATUS s = ProcessXMLRecords(ctx, 0, 0, 0, 0);
        if (status)
            *status = s;
        else
            EXPECT_EQ(s, 0);
        return Page(ctx);
    }
};

// The page without the font spans of the text runs.
inline std::string Plain(std::string page) {
    for (size_t at; (at = page.find("<span")) != std::string::npos;) page.erase(at, page.find('>', at) - at + 1);
    for (size_t at; (at = page.find("</span>")) != std::string::npos;) page.erase(at, 7);
    return page;
}

// The number of times needle occurs in text.
inline size_t Count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) n++;
    return n;
}

}  // namespace tolvo::test

#endif
