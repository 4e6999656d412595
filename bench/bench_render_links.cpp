// Links in rendered rich text: a body of 1,000 URL hotspots and one of 1,000
// version-4 doclink hotspots rendered by the record loop with the hotspot
// renderer into the output event (renderings per second).
#include <benchmark/benchmark.h>

#include <string.h>

#include <string>

#include "bench_session.h"
#include "fixture_chain.h"
#include "fixture_richtext.h"
#include "render/hotspot.h"
#include "render/loop.h"

namespace {

using tolvo::test::FxChain;
using tolvo::test::RichText;

// Drives the record loop directly on chains of records in memory, with no database or note. Each
// benchmark builds its body before the timed loop, and Render runs it through one reused context
// whose output goes to a sink that drops it. Each URL holds an ampersand and a space, such as
// "id=7&a=b c" for i = 7.
RichText UrlLinks(int count) {
    RichText rt;
    for (int i = 0; i < count; i++) {
        const std::string url = "http://example.com/page?id=" + std::to_string(i) + "&a=b c";
        rt.hotspotBegin(HOTSPOTREC_TYPE_HOTLINK, 0x1000, url, SIG_CD_V4HOTSPOTBEGIN)
            .text("link text")
            .hotspotEnd(SIG_CD_V4HOTSPOTEND)
            .text(" between ");
    }
    return rt;
}

RichText Doclinks(int count) {
    RichText rt;
    for (int i = 0; i < count; i++)
        rt.hotspotBegin(HOTSPOTREC_TYPE_HOTLINK, 0x1, {}, SIG_CD_V4HOTSPOTBEGIN)
            .link2(0)
            .target("_blank")
            .text("document")
            .hotspotEnd(SIG_CD_V4HOTSPOTEND)
            .text(" between ");
    return rt;
}

STATUS Sink(void*, char*, WORD) { return 0; }

void Render(benchmark::State& state, const RichText& rt) {
    // The hook is set outside the context, so it has to be in place before the first
    // ProcessXMLRecords call but needs no renewal per iteration.
    RenderObjectHooks().hotspot = RenderXMLHotspot;
    FxChain chain(rt);
    LSXLsiSession* session = BenchSession();
    const char* options = "OutputToEvent=4000";
    xml_properties_info* ctx = NewXMLProperties(session);
    for (auto _ : state) {
        // The reset comes before all the assignments below, which fill the context again for each
        // rendering. This setup is therefore part of the measured time.
        ResetXMLProperties(session, ctx);
        ctx->session = session;
        PreprocessXMLProperties(session, ctx, 0, 0, "HTML", options, (WORD)strlen(options), 0, nullptr);
        BindPageBuffer(ctx, 0);
        ctx->chunk_view.act_on_text = Sink;
        ctx->base_font = FONTID_MAKE(1, 0, 0, 10);
        // Both ends of the chain are set each time, so every iteration renders the whole body from
        // its first record.
        ctx->current_record = chain.first();
        ctx->last_record = chain.last();
        benchmark::DoNotOptimize(ProcessXMLRecords(ctx, 0, 0, 0, 0));
    }
    // Read after the loop, when the count is final: 500 iterations in 2 seconds give 250 per
    // second.
    state.counters["Renderings"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    ReleaseXMLProperties(session, ctx);
}

void BM_UrlHotspots(benchmark::State& state) { Render(state, UrlLinks(1000)); }
BENCHMARK(BM_UrlHotspots);

void BM_DoclinkHotspots(benchmark::State& state) { Render(state, Doclinks(1000)); }
BENCHMARK(BM_DoclinkHotspots);

}  // namespace
