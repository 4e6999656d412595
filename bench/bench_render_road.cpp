// The render road against the renderer and against libcmark, on the same
// imported pages (see bench_imported.h) of 64 KiB, 1 MiB and 8 MiB, posted once
// through REST as a document's "html" Body:
//   BM_InProcess  the Body rendered as HTML through GenerateHTML, in process,
//                 with the options the REST road gives it;
//   BM_Rest       the same Body through a REST GET, the host's driver and the
//                 loaded filter (the answer's buffer given back as the host
//                 gives it back once sent);
//   BM_Cmark      libcmark turning Markdown of the same shape (headings,
//                 emphasis, links, nested lists) into as much HTML as the
//                 renderer writes for the page.
// CPU seconds of the whole process. After the runs the program prints, per
// size, the ratio REST / in process, the HTML bytes per CPU second of the
// renderer and of libcmark and their ratio, and the growth exponents.
#include "bench_filter.h"
#include "bench_fit.h"
#include "bench_imported.h"

#include <cmark.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "chunk/chunk.h"
#include "host_driver.h"
#include "host_http.h"
#include "item/rtitem.h"
#include "session/pool.h"
#include "session/session.h"

namespace {

/* One data directory and loaded filter for all runs; each page posted once. */
struct RoadWorld : BenchFilterWorld {
    RoadWorld()
        : BenchFilterWorld({{"TolvoEnabled", "REST"}, {"CreateDocs", "CreateDocs"}},
                           [](NOTEHANDLE note) { NSFItemSetText(note, "Form", "Memo", MAXWORD); }) {}

    struct Page {
        std::string url;  // the Body as HTML
        UNID unid{};
        size_t html = 0;  // bytes the renderer writes
    };
    std::map<size_t, Page> pages;

    /* The page of `size` posted (once); null when the POST fails. */
    const Page* Posted(size_t size) {
        auto found = pages.find(size);
        if (found != pages.end()) return &found->second;
        if (!ok) return nullptr;
        tolvo::host::HttpRequest post;
        post.method = "POST";
        post.url = "/bench.nsf/api/tolvo/documents";
        post.headers.push_back({"Content-Type", "application/json"});
        std::string content = "\"";
        for (char c : BenchImportedPage(size)) {
            if (c == '"' || c == '\\') content += '\\';
            if (c == '\n') {
                content += "\\n";
                continue;
            }
            content += c;
        }
        post.body = R"({"Form":"Memo","Body":{"type":"html","content":)" + content + "\"}}";
        tolvo::host::HttpResponse created = driver->Run(post);
        const std::string* location = created.Header("Location");
        if (created.status != 201 || !location) return nullptr;
        const size_t at = location->find("/bench.nsf/");
        const size_t slash = location->rfind('/');
        const std::string hex = location->substr(slash + 1);
        if (at == std::string::npos || hex.size() != 32) return nullptr;
        Page page;
        page.url = location->substr(at) + "/rtitems/Body?format=html";
        DWORD parts[4];
        for (int i = 0; i < 4; ++i) parts[i] = (DWORD)std::strtoul(hex.substr(size_t(i) * 8, 8).c_str(), nullptr, 16);
        page.unid.File.Innards[1] = parts[0];
        page.unid.File.Innards[0] = parts[1];
        page.unid.Note.Innards[1] = parts[2];
        page.unid.Note.Innards[0] = parts[3];
        return &pages.emplace(size, page).first->second;
    }
};

RoadWorld& World() {
    static RoadWorld world;
    return world;
}

size_t& PieceBytes() {
    static size_t bytes = 0;
    return bytes;
}

WORD CountPiece(OrvekRTChunk*, const char*, WORD length) {
    PieceBytes() += length;
    return 0;
}

/* The options the REST road renders an item with (for a document that
 * shows no system fields), the output handed over in pieces. */
std::string RestOptions() {
    char options[256];
    snprintf(options, sizeof options,
             "Korbane=yes  CSSBorders='Yes' charset='%s' CSID=%ld  OutputToEvent='16000' OutputAllToEvent='Yes'  "
             "SystemFields='no' ",
             charset_to_use, (long)csid_to_use);
    return options;
}

void BM_InProcess(benchmark::State& state) {
    const size_t size = size_t(state.range(0));
    RoadWorld& world = World();
    RoadWorld::Page* page = const_cast<RoadWorld::Page*>(world.Posted(size));
    if (!page) return state.SkipWithError("POST failed");
    DBHANDLE db = NULLHANDLE;
    NOTEHANDLE note = NULLHANDLE;
    if (NSFDbOpen("bench.nsf", &db) || NSFNoteOpenByUNID(db, &page->unid, 0, &note)) {
        if (db) NSFDbClose(db);
        return state.SkipWithError("cannot open the posted document");
    }
    {
        LSXLsiSession session;
        OrvekRTItem item(&session);
        if (item.ConnectBackend(note, "Body", 0) || !item.default_chunk) {
            state.SkipWithError("cannot connect the item");
        } else {
            const std::string options = RestOptions();
            for (auto _ : state) {
                PieceBytes() = 0;
                char* rest = item.default_chunk->GenerateHTML(nullptr, "HTML", options.c_str(), 0, nullptr, nullptr,
                                                              CountPiece, nullptr, nullptr);
                if (rest) {
                    PieceBytes() += strlen(rest);
                    OrvekDeallocatePtr(&session, __LINE__, "bench_render_road.cpp", rest);
                }
            }
            page->html = PieceBytes();
            state.counters["HtmlBytes"] = benchmark::Counter(
                double(page->html), benchmark::Counter::kIsIterationInvariantRate, benchmark::Counter::kIs1024);
        }
    }
    NSFNoteClose(note);
    NSFDbClose(db);
}

std::map<size_t, size_t>& RestBodies() {
    static std::map<size_t, size_t> bytes;
    return bytes;
}

void BM_Rest(benchmark::State& state) {
    const size_t size = size_t(state.range(0));
    RoadWorld& world = World();
    const RoadWorld::Page* page = world.Posted(size);
    if (!page) return state.SkipWithError("POST failed");
    tolvo::host::HttpRequest request;
    request.url = page->url;
    size_t bytes = 0;
    for (auto _ : state) {
        tolvo::host::HttpResponse r = world.driver->Run(request);
        if (r.status != 200) return state.SkipWithError("GET failed");
        bytes = r.body.size();
        tolvo::host::KeepAnswerBuffer(std::move(r.body));
    }
    RestBodies()[size] = bytes;
    state.counters["HtmlBytes"] = benchmark::Counter(double(bytes), benchmark::Counter::kIsIterationInvariantRate,
                                                     benchmark::Counter::kIs1024);
}

/* Markdown of the imported pages' shape, part `n`. */
std::string MarkdownPart(int n) {
    const std::string k = std::to_string(n);
    std::string out = "### Section " + k + "\n\nParagraph " + k +
                      " with **bold**, *italic* and <span>coloured</span> text &amp; a [link](http://example.com/" +
                      k + ").\n\nA plain paragraph of ordinary running text between the styled ones, long enough "
                          "to wrap on a screen.\n\nAnother styled paragraph, caf&eacute; cr&egrave;me.\n\n"
                          "- first item\n- second item\n  1. nested step\n  2. next step\n\n";
    if (n % 3 == 0) out += "> Name " + k + " | Value | Note\n> a | " + k + " | text in a cell\n\n";
    return out;
}

/* Markdown whose HTML is about `html` bytes (kept by size). */
const std::string& MarkdownFor(size_t html) {
    static std::map<size_t, std::string> texts;
    std::string& text = texts[html];
    if (!text.empty()) return text;
    // The HTML of a run of parts, scaled to the size asked.
    std::string sample;
    for (int n = 0; n < 300; ++n) sample += MarkdownPart(n);
    char* out = cmark_markdown_to_html(sample.data(), sample.size(), CMARK_OPT_DEFAULT);
    const double perPart = double(std::strlen(out)) / 300;
    std::free(out);
    const int parts = int(double(html) / perPart + 0.5);
    for (int n = 0; n < parts; ++n) text += MarkdownPart(n);
    return text;
}

std::map<size_t, size_t>& CmarkBytes() {
    static std::map<size_t, size_t> bytes;
    return bytes;
}

void BM_Cmark(benchmark::State& state) {
    const size_t size = size_t(state.range(0));
    const RoadWorld::Page* page = World().Posted(size);
    if (!page || !page->html) return state.SkipWithError("no rendering in process to match");
    const std::string& text = MarkdownFor(page->html);
    size_t bytes = 0;
    for (auto _ : state) {
        char* out = cmark_markdown_to_html(text.data(), text.size(), CMARK_OPT_DEFAULT);
        bytes = std::strlen(out);
        std::free(out);
    }
    CmarkBytes()[size] = bytes;
    state.counters["HtmlBytes"] = benchmark::Counter(double(bytes), benchmark::Counter::kIsIterationInvariantRate,
                                                     benchmark::Counter::kIs1024);
}

void Sizes(benchmark::internal::Benchmark* b) {
    b->Arg(64 << 10)->Arg(1 << 20)->Arg(8 << 20)->Repetitions(3)->MeasureProcessCPUTime()->Unit(
        benchmark::kMillisecond);
}
BENCHMARK(BM_InProcess)->Apply(Sizes);
BENCHMARK(BM_Rest)->Apply(Sizes);
BENCHMARK(BM_Cmark)->Apply(Sizes);

/* The median CPU seconds of the runs of `name` at `size` (0 when none). */
double Median(const BenchKeeper& keeper, const std::string& name, size_t size) {
    const auto runs = keeper.growth.find(name);
    if (runs == keeper.growth.end()) return 0;
    const auto times = runs->second.find(double(size));
    return times == runs->second.end() ? 0 : BenchMedian(times->second);
}

void PrintSummary(const BenchKeeper& keeper) {
    std::printf("\nThe render road, CPU seconds (median of three); goals: REST / in process <= 1.3, "
                "in process / libcmark per HTML byte >= 2\n");
    std::printf("%9s %11s %10s %10s %8s %11s %10s %9s %9s %9s\n", "page KiB", "HTML bytes", "in proc s", "REST s",
                "REST/in", "cmark HTML", "cmark s", "in MB/s", "cmark MB/s", "in/cmark");
    for (size_t size : {size_t(64) << 10, size_t(1) << 20, size_t(8) << 20}) {
        const auto page = World().pages.find(size);
        const size_t html = page == World().pages.end() ? 0 : page->second.html;
        const size_t cmark = CmarkBytes()[size];
        const double in = Median(keeper, "BM_InProcess", size), rest = Median(keeper, "BM_Rest", size),
                     mark = Median(keeper, "BM_Cmark", size);
        if (!html || !in || !rest || !mark || !cmark) continue;
        const double inRate = double(html) / 1e6 / in, markRate = double(cmark) / 1e6 / mark;
        std::printf("%9zu %11zu %10.4f %10.4f %8.2f %11zu %10.4f %9.1f %9.1f %9.2f\n", size >> 10, html, in, rest,
                    rest / in, cmark, mark, inRate, markRate, inRate / markRate);
        if (RestBodies()[size] != html)
            std::printf("  (the REST body is %zu bytes, the rendering in process %zu)\n", RestBodies()[size], html);
    }
    BenchPrintGrowth(keeper);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    BenchKeeper keeper;
    benchmark::RunSpecifiedBenchmarks(&keeper);
    PrintSummary(keeper);
    benchmark::Shutdown();
    return 0;
}
