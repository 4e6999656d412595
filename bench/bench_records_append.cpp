// Copies of rich text and paragraph definitions merged before a rendering:
// MB/s of appending another note's item of 1 MB with 500 paragraph
// definitions, renumbered past the target's; the time of one merge over a
// chain of 2,048 used definitions (each with a reference and a text), when
// all render alike and when no two do (the pairing's worst case).
#include <cstdlib>
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include <vadav/item.h>
#include <vadav/note.h>

#include "base/bytes.h"
#include "bench_datadir.h"
#include "chunk/chunk.h"
#include "filter/filter.h"
#include "records/chunkproc.h"
#include "fixture_richtext.h"
#include "item/rtitem.h"
#include "records/transforms.h"
#include "render/render.h"
#include "session/session.h"

namespace {

/* A chain of host records in one array: definition, reference, text per paragraph. */
struct Chain {
    std::vector<record_storage> nodes;
    std::vector<std::vector<char>> data;
    body_context body{};

    void Add(WORD signature, std::vector<char> bytes) {
        data.push_back(std::move(bytes));
        nodes.emplace_back();
        record_storage& n = nodes.back();
        n.record_type = signature;
        n.record_length = DWORD(data.back().size());
        n.data = data.back().data();
    }
    void Link() {
        for (size_t i = 0; i < nodes.size(); ++i) {
            nodes[i].sequence = DWORD(i + 1);
            nodes[i].next = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
            nodes[i].prev = i ? &nodes[i - 1] : nullptr;
        }
        body.first_node = nodes.data();
    }
    ~Chain() {
        for (record_storage& n : nodes) n.data = nullptr;
    }
};

std::unique_ptr<Chain> Paragraphs(WORD count, bool distinct) {
    auto chain = std::make_unique<Chain>();
    chain->nodes.reserve(count * 3u);
    for (WORD id = 1; id <= count; ++id) {
        std::vector<char> def(PABDEF_TEMPLATE_SIZE, 0);
        StoreU16(def.data(), SIG_CD_PABDEFINITION);
        StoreU16(def.data() + 2, PABDEF_TEMPLATE_SIZE);
        StoreU16(def.data() + 4, id);
        StoreU16(def.data() + 14, distinct ? id : 1440);  // left margin
        chain->Add(SIG_CD_PABDEFINITION, def);
        std::vector<char> ref = {char(SIG_CD_PABREFERENCE), 4, char(id), char(id >> 8)};
        chain->Add(SIG_CD_PABREFERENCE, ref);
        std::vector<char> text(12, 'x');
        StoreU16(text.data(), SIG_CD_TEXT);
        StoreU16(text.data() + 2, 12);
        chain->Add(SIG_CD_TEXT, text);
    }
    chain->Link();
    return chain;
}

void ConsolidateParagraphs(benchmark::State& state) {
    BenchDataDir dir;
    auto session = std::make_unique<LSXLsiSession>();
    session->Start();
    xml_properties_info* ctx = NewXMLProperties(session.get());
    auto engine = std::make_unique<chunkproc_info>();
    engine->session = session.get();
    std::unique_ptr<Chain> chain = Paragraphs(2048, state.range(0) != 0);
    engine->chain = &chain->body;
    std::vector<record_storage*> references;
    for (record_storage& n : chain->nodes)
        if (n.record_type == SIG_CD_PABREFERENCE) references.push_back(&n);
    for (auto _ : state) {
        /* Each merge finds the references as they were loaded. */
        WORD id = 0;
        for (record_storage* n : references) StoreU16(n->data + 2, ++id);
        pab_render_lists lists{};
        RenderPabLists(ctx, &lists);
        if (ConsolidateParagraphForXML(engine.get(), &lists)) state.SkipWithError("merge failed");
        benchmark::DoNotOptimize(ctx->pabid_map_count);
    }
    state.counters["pairs"] = ctx->pabid_map_count;
    ReleaseXMLProperties(session.get(), ctx);
}
BENCHMARK(ConsolidateParagraphs)->Arg(0)->Arg(1)->ArgName("distinct")->Unit(benchmark::kMicrosecond);

/* The source: 500 definitions, each followed by paragraphs of text, about
 * 1 MB of records; the target: one paragraph under PABID 5. */
void AppendChunkItem(benchmark::State& state) {
    BenchDataDir dir("append.nsf");
    DBHANDLE db = NULLHANDLE;
    NOTEHANDLE source = NULLHANDLE, target = NULLHANDLE;
    if (!dir.ok() || NSFDbOpen("append.nsf", &db) || NSFNoteCreate(db, &source) || NSFNoteCreate(db, &target)) {
        state.SkipWithError("no database");
        return;
    }
    if (WireFilter()) std::abort(); /* a service left out */
    tolvo::test::RichText rt;
    size_t bytes = 0;
    const std::string line(100, 'x');
    for (WORD id = 1; id <= 500; ++id) {
        rt.pardef({.id = id, .leftMargin = WORD(id * 4)}).pabref(id);
        for (int i = 0; i < 20; ++i) rt.text(line).para();
    }
    for (const auto& r : rt.records()) bytes += r.canonical.size();
    tolvo::test::RichText small;
    small.pardef({.id = 5}).pabref(5).text("target");
    if (rt.appendTo(source, "Body") || NSFNoteUpdate(source, 0)) {
        state.SkipWithError("no source");
        return;
    }
    auto session = std::make_unique<LSXLsiSession>();
    session->internal->append_source_db = db;
    session->internal->append_source_note = source;
    for (auto _ : state) {
        state.PauseTiming();
        NSFItemDelete(target, "Body", 4);
        small.appendTo(target, "Body");
        auto item = std::make_unique<OrvekRTItem>(session.get());
        item->ConnectBackend(target, "Body", 0);
        std::unique_ptr<OrvekRTChunk> chunk(item->DefineChunk("Everything"));
        state.ResumeTiming();
        if (chunk->AlterRichText(2357, 5, 0, 0, 0, nullptr, nullptr, nullptr, nullptr))
            state.SkipWithError("the copy failed");
        state.PauseTiming();
        chunk.reset();
        item.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    session.reset();
    NSFNoteClose(source);
    NSFNoteClose(target);
    NSFDbClose(db);
}
BENCHMARK(AppendChunkItem)->Unit(benchmark::kMillisecond);

}  // namespace
