// The page preparation of a rendering: the preparation scan with its
// paragraph classes over bodies of many paragraphs and lists, and the
// list-nesting margins of every item of a long nested list (records per
// second).
#include <benchmark/benchmark.h>

#include <string.h>

#include <memory>

#include "bench_session.h"
#include "fixture_chain.h"
#include "fixture_richtext.h"
#include "render/page.h"

namespace {

using tolvo::test::FxChain;
using tolvo::test::PabDef;
using tolvo::test::RichText;

/* items list paragraphs at three indents between ordinary ones, with ten
 * paragraph definitions. */
RichText Body(int items) {
    RichText rt;
    for (WORD id = 1; id <= 10; id++) {
        WORD flags = id <= 3 ? 0x0400 : id <= 5 ? 0x1000 : 0;
        rt.pardef({.id = id, .leftMargin = WORD(1440 + 360 * (id % 4)), .firstLineLeftMargin = 1440, .flags = flags});
    }
    for (int i = 0; i < items; i++) {
        WORD id = WORD(i % 25 == 0 ? 6 + i % 5 : 1 + i % 3);
        rt.pabref(id).text("An item of the list with some words").para();
    }
    return rt;
}

xml_properties_info* Context(const char* options) {
    LSXLsiSession* session = BenchSession();
    xml_properties_info* ctx = NewXMLProperties(session);
    PreprocessXMLProperties(session, ctx, 0, 0, "HTML", options, (WORD)strlen(options), 0, nullptr);
    BindPageBuffer(ctx, 0);
    ctx->event_chunk_size = 0;
    return ctx;
}

/* The preparation scan over the body once per iteration (records per second). */
void RunPreparationScan(benchmark::State& state, const RichText& body, const char* options) {
    FxChain chain(body);
    xml_properties_info* ctx = Context(options);
    for (auto _ : state) {
        ResetXMLProperties(BenchSession(), ctx);
        ctx->session = BenchSession();
        BindPageBuffer(ctx, 0);
        ctx->current_record = chain.first();
        ctx->last_record = chain.last();
        benchmark::DoNotOptimize(WritePreparationScan(ctx));
    }
    state.counters["Records"] =
        benchmark::Counter(double(chain.size()) * double(state.iterations()), benchmark::Counter::kIsRate);
    ReleaseXMLProperties(BenchSession(), ctx);
}

void BM_PreparationScan(benchmark::State& state) {
    RunPreparationScan(state, Body((int)state.range(0)), "MoveStylesInline=No");
}
BENCHMARK(BM_PreparationScan)->Arg(1000)->Arg(10000)->Arg(50000);

/* A definition before every paragraph (a body never merged), hide-when
 * formulas respected: each definition looks for its formula reference. */
void BM_PreparationScanDefinitionEach(benchmark::State& state) {
    RichText rt;
    for (int i = 0; i < state.range(0); i++) {
        WORD id = WORD(1 + i % 60000);
        rt.pardef({.id = id, .leftMargin = WORD(1440 + 360 * (i % 4)), .firstLineLeftMargin = 1440});
        rt.pabref(id).text("A paragraph with a definition of its own").para();
    }
    RunPreparationScan(state, rt, "MoveStylesInline=No RespectHiddenFormulas=Yes");
}
BENCHMARK(BM_PreparationScanDefinitionEach)->Arg(1000)->Arg(10000);

void BM_ListNesting(benchmark::State& state) {
    FxChain chain(Body((int)state.range(0)));
    xml_properties_info* ctx = Context("");
    for (auto _ : state) {
        ReleaseSharedPabdefs(ctx);
        for (size_t i = 0; i < chain.size(); i++) {
            record_storage* r = chain.at(i);
            if (r->record_type != SIG_CD_PABREFERENCE) continue;
            ctx->out.cursor[2] = 0;
            ctx->page_buffer[0] = '\0';
            benchmark::DoNotOptimize(HandleSpecialListNesting(ctx, r, nullptr));
        }
    }
    state.counters["Records"] =
        benchmark::Counter(double(chain.size()) * double(state.iterations()), benchmark::Counter::kIsRate);
    ReleaseXMLProperties(BenchSession(), ctx);
}
BENCHMARK(BM_ListNesting)->Arg(1000)->Arg(10000)->Arg(50000);

}  // namespace
