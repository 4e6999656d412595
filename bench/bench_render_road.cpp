// The render road against the renderer and against libcmark, on the same
// imported pages (see bench_imported.h) of 64 KiB, 1 MiB and 8 MiB, posted once
// through REST as a document's "html" Body. BM_Road times in each iteration,
// one after the other, the first two; BM_Cmark the third:
//   in process  the Body rendered as HTML through GenerateHTML, with the
//               options the REST road gives it;
//   REST        the same Body through a REST GET, the host's driver and the
//               loaded filter (the answer's buffer given back as the host
//               gives it back once sent);
//   libcmark    Markdown of the same shape (headings, emphasis, links, nested
//               lists) turned into as much HTML as the renderer writes: the
//               whole (parsed, written, freed), and apart the writing of the
//               parsed document alone, the renderer's own share of the work
//               (its input is the stored item, not text to parse).
// CPU seconds of the whole process. The allocator keeps the memory given back
// to it (trim and mapping thresholds raised at start): otherwise each of
// libcmark's runs returned its tens of megabytes of nodes to the kernel and
// took them again page by page, which made its rate a matter of the heap's
// state (three to five times slower, more so the larger the page) while the
// renderer's pool keeps its blocks. After the runs the program prints, per
// size, the ratio REST / in process, the HTML bytes per CPU second of the
// renderer and of libcmark and their ratios, and the growth exponents.
#include "bench_filter.h"
#include "bench_fit.h"
#include "bench_imported.h"

#include <cmark.h>
#include <malloc.h>

#include <cinttypes>
#include <ctime>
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

size_t& PortionBytes() {
    static size_t bytes = 0;
    return bytes;
}

WORD CountPortion(OrvekRTChunk*, const char*, WORD length) {
    PortionBytes() += length;
    return 0;
}

/* The options the REST road renders an item with (for a document that
 * shows no system fields, titled by its form for want of a subject), the
 * output handed over in portions. */
std::string RestOptions() {
    char options[256];
    snprintf(options, sizeof options,
             "Korbane=yes  CSSBorders='Yes' charset='%s' CSID=%ld  OutputToEvent='16000' OutputAllToEvent='Yes'  "
             "SystemFields='no'  Title='Memo' ",
             charset_to_use, (long)csid_to_use);
    return options;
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

double CpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

/* Per size: the HTML bytes each writes, and each repetition's CPU seconds
 * per rendering. */
struct Road {
    size_t html = 0, rest = 0, cmark = 0;
    std::vector<double> inProcess, overRest, byCmark, cmarkWriting;
};
std::map<size_t, Road>& Roads() {
    static std::map<size_t, Road> roads;
    return roads;
}

/* One iteration renders the page in process and GETs it over REST, each
 * timed on its own and in turns first: the two share the machine's load of
 * the moment, which on a shared machine moves more than their difference,
 * and neither always finds the memory the other left. */
void BM_Road(benchmark::State& state) {
    const size_t size = size_t(state.range(0));
    RoadWorld& world = World();
    const RoadWorld::Page* page = world.Posted(size);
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
        const std::string options = RestOptions();
        auto render = [&] {
            PortionBytes() = 0;
            char* rest = item.default_chunk->GenerateHTML(nullptr, "HTML", options.c_str(), 0, nullptr, nullptr,
                                                          CountPortion, nullptr, nullptr);
            if (rest) {
                PortionBytes() += strlen(rest);
                OrvekDeallocatePtr(&session, __LINE__, "bench_render_road.cpp", rest);
            }
            return PortionBytes();
        };
        tolvo::host::HttpRequest request;
        request.url = page->url;
        if (item.ConnectBackend(note, "Body", 0) || !item.default_chunk) {
            state.SkipWithError("cannot connect the item");
        } else {
            Road& road = Roads()[size];
            road.html = render();
            double in = 0, rest = 0;
            bool restFirst = false;
            for (auto _ : state) {
                const double t0 = CpuSeconds();
                if (!restFirst) render();
                const double t1 = CpuSeconds();
                tolvo::host::HttpResponse r = world.driver->Run(request);
                const double t2 = CpuSeconds();
                if (restFirst) render();
                const double t3 = CpuSeconds();
                if (r.status != 200) {
                    state.SkipWithError("GET failed");
                    break;
                }
                road.rest = r.body.size();
                tolvo::host::KeepAnswerBuffer(std::move(r.body));
                in += restFirst ? t3 - t2 : t1 - t0;
                rest += t2 - t1;
                restFirst = !restFirst;
            }
            const double n = double(state.iterations());
            road.inProcess.push_back(in / n);
            road.overRest.push_back(rest / n);
            state.counters["in_ms"] = in / n * 1e3;
            state.counters["REST_ms"] = rest / n * 1e3;
        }
    }
    NSFNoteClose(note);
    NSFDbClose(db);
}
/* Fixed iterations: a run whose count the library sought would also record
 * its trial runs. */
void RoadAt(benchmark::internal::Benchmark* b, int64_t size, int64_t iterations) {
    b->Arg(size)->Iterations(iterations)->Repetitions(3)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
}
/* libcmark writing as much HTML as the renderer wrote for the page, in a
 * loop of its own: its nodes then reuse its own freed memory. */
void BM_Cmark(benchmark::State& state) {
    const auto road = Roads().find(size_t(state.range(0)));
    if (road == Roads().end() || !road->second.html) return state.SkipWithError("no rendering to match");
    const std::string& markdown = MarkdownFor(road->second.html);
    double mark = 0, writing = 0;
    for (auto _ : state) {
        // What cmark_markdown_to_html does, with the writing timed apart.
        const double t0 = CpuSeconds();
        cmark_node* document = cmark_parse_document(markdown.data(), markdown.size(), CMARK_OPT_DEFAULT);
        const double t1 = CpuSeconds();
        char* out = cmark_render_html(document, CMARK_OPT_DEFAULT);
        const double t2 = CpuSeconds();
        cmark_node_free(document);
        mark += CpuSeconds() - t0;
        writing += t2 - t1;
        road->second.cmark = std::strlen(out);
        std::free(out);
    }
    const double n = double(state.iterations());
    road->second.byCmark.push_back(mark / n);
    road->second.cmarkWriting.push_back(writing / n);
    state.counters["cmark_ms"] = mark / n * 1e3;
    state.counters["writing_ms"] = writing / n * 1e3;
}
BENCHMARK(BM_Road)->Apply([](benchmark::internal::Benchmark* b) { RoadAt(b, 64 << 10, 100); });
BENCHMARK(BM_Cmark)->Apply([](benchmark::internal::Benchmark* b) { RoadAt(b, 64 << 10, 100); });
BENCHMARK(BM_Road)->Apply([](benchmark::internal::Benchmark* b) { RoadAt(b, 1 << 20, 12); });
BENCHMARK(BM_Cmark)->Apply([](benchmark::internal::Benchmark* b) { RoadAt(b, 1 << 20, 12); });
BENCHMARK(BM_Road)->Apply([](benchmark::internal::Benchmark* b) { RoadAt(b, 8 << 20, 3); });
BENCHMARK(BM_Cmark)->Apply([](benchmark::internal::Benchmark* b) { RoadAt(b, 8 << 20, 3); });

void PrintGrowth(const char* name, std::vector<double> Road::*times) {
    std::vector<double> sizes;
    for (const auto& [size, road] : Roads()) sizes.push_back(double(size));
    if (sizes.size() < 3) return;
    const size_t repetitions = Roads().empty() ? 0 : (Roads().begin()->second.*times).size();
    std::vector<double> ks;
    for (size_t r = 0; r < repetitions; ++r) {
        std::vector<double> each;
        for (const auto& [size, road] : Roads())
            if (r < (road.*times).size()) each.push_back((road.*times)[r]);
        if (each.size() == sizes.size()) ks.push_back(BenchExponent(sizes, each));
    }
    if (ks.empty()) return;
    std::printf("%-12s k", name);
    for (double k : ks) std::printf(" %.3f", k);
    const double k = BenchMedian(ks);
    std::printf("  median k %.3f %s\n", k, k <= 1.15 ? "(ok)" : "(ABOVE 1.15)");
}

void PrintSummary() {
    std::printf("\nThe render road, CPU seconds per rendering (median of three); goals: REST / in process <= 1.3, "
                "in process / libcmark per HTML byte >= 2 (in/cmark: libcmark parsing and writing; in/write: its "
                "writing alone)\n");
    std::printf("%9s %11s %10s %10s %8s %11s %10s %9s %10s %9s %9s %9s\n", "page KiB", "HTML bytes", "in proc s",
                "REST s", "REST/in", "cmark HTML", "cmark s", "in MB/s", "cmark MB/s", "in/cmark", "write MB/s",
                "in/write");
    for (const auto& [size, road] : Roads()) {
        const double in = BenchMedian(road.inProcess), rest = BenchMedian(road.overRest),
                     mark = BenchMedian(road.byCmark), writing = BenchMedian(road.cmarkWriting);
        if (!road.html || !in || !rest || !mark || !writing || !road.cmark) continue;
        const double inRate = double(road.html) / 1e6 / in, markRate = double(road.cmark) / 1e6 / mark,
                     writeRate = double(road.cmark) / 1e6 / writing;
        std::printf("%9zu %11zu %10.4f %10.4f %8.2f %11zu %10.4f %9.1f %10.1f %9.2f %10.1f %9.2f\n", size >> 10,
                    road.html, in, rest, rest / in, road.cmark, mark, inRate, markRate, inRate / markRate, writeRate,
                    inRate / writeRate);
        if (road.rest != road.html)
            std::printf("  (the REST body is %zu bytes, the rendering in process %zu)\n", road.rest, road.html);
    }
    std::printf("\nGrowth: k of CPU time ~ page size^k, each repetition and their median\n");
    PrintGrowth("in process", &Road::inProcess);
    PrintGrowth("REST", &Road::overRest);
    PrintGrowth("libcmark", &Road::byCmark);
    PrintGrowth("cmark write", &Road::cmarkWriting);
}

}  // namespace

int main(int argc, char** argv) {
    // Freed memory stays with the allocator (see above); the mapping threshold at its ceiling.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    PrintSummary();
    benchmark::Shutdown();
    return 0;
}
