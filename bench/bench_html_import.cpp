// A whole HTML import (parse, walks and flush into a rich-text item) against
// libtidy parsing alone, in MB/s, on the same generated pages of 1 to 16 MiB,
// on a table-heavy page (hundreds of 10 x 10 tables nested 3 levels), on
// pages shaped like imported ones, on one row of thousands of cells and on
// paragraphs of many attributes, each of these at three sizes a factor 4
// apart with the growth exponent of each.
// After the runs it prints both rates per size, their ratio (import time over
// libtidy's time) and the exponent k of time ~ size^k fitted over the sizes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <vadav/database.h>
#include <vadav/item.h>
#include <vadav/note.h>

#include "bench_fit.h"
#include "bench_imported.h"
#include "bench_pages.h"
#include "bench_session.h"
#include "chunk/chunk.h"
#include "filter/filter.h"
#include "item/rtitem.h"

namespace {

/* One part of the page: headings, paragraphs with inline markup, a list
 * and line breaks. */
std::string Block(int n) {
    return "<h2>Part " + std::to_string(n) +
           "</h2>\n<p class=\"note\">Paragraph with <b>bold</b>, <i>italic</i>, <span style=\"color:#336699\">"
           "colour</span> and <font face=\"Arial\" size=\"4\">font</font> text,<br>caf&eacute; &amp; "
           "cr&egrave;me.</p>\n<ul><li>first item</li><li>second item</li></ul><pre>a\nb</pre>\n";
}

/* Parts of at least `mib` MiB. */
const std::string& Page(int mib) {
    return BenchPage(mib,
                     "<html><head><title>Bench</title><style>p.note{font-size:14px}</style></head><body>\n", Block);
}

/* A 10 x 10 table whose first cell holds the next level's table. */
std::string Table(int n, int levels) {
    std::string out = "<table border=\"1\">";
    for (int r = 0; r < 10; ++r) {
        out += "<tr>";
        for (int c = 0; c < 10; ++c) {
            out += "<td>t" + std::to_string(n) + " r" + std::to_string(r) + " c" + std::to_string(c);
            if (r == 0 && c == 0 && levels > 1) out += Table(n, levels - 1);
            out += "</td>";
        }
        out += "</tr>";
    }
    return out + "</table>\n";
}

/* The page of an argument, built on its first use. */
template <typename Build>
const std::string& Kept(std::map<int, std::string>& pages, int argument, Build build) {
    std::string& page = pages[argument];
    if (page.empty()) page = build(argument);
    return page;
}

/* `hundreds` x 100 tables (groups of three nested levels, the last group
 * filled up with a single table). */
const std::string& TablePage(int hundreds) {
    static std::map<int, std::string> pages;
    return Kept(pages, hundreds, [](int n100) {
        std::string page = "<html><head><title>Tables</title></head><body>\n";
        const int tables = n100 * 100;
        for (int n = 0; n * 3 < tables; ++n) page += Table(n, tables - n * 3 >= 3 ? 3 : tables - n * 3);
        return page + "</body></html>\n";
    });
}

/* One row of `cells` cells (split by the import into tables of 64 columns). */
const std::string& WideRowPage(int cells) {
    static std::map<int, std::string> pages;
    return Kept(pages, cells, [](int count) {
        std::string page = "<html><body><table><tr>";
        for (int c = 0; c < count; ++c) page += "<td>c" + std::to_string(c) + "</td>";
        return page + "</tr></table></body></html>\n";
    });
}

/* `attributes` attributes on paragraphs of 64 each. */
const std::string& AttributePage(int attributes) {
    static std::map<int, std::string> pages;
    return Kept(pages, attributes, [](int count) {
        std::string page = "<html><body>";
        for (int a = 0; a < count; a += 64) {
            page += "<p";
            for (int k = a; k < a + 64 && k < count; ++k) page += " data-a" + std::to_string(k) + "=\"v\"";
            page += ">text</p>\n";
        }
        return page + "</body></html>\n";
    });
}

DBHANDLE Database() {
    static DBHANDLE db = [] {
        BenchSession();
        if (WireFilter()) std::abort(); /* a service left out */
        DBHANDLE handle = NULLHANDLE;
        if (VadavDbCreate("bench_import.nsf", "Bench", nullptr, ACL_LEVEL_MANAGER) ||
            NSFDbOpen("bench_import.nsf", &handle))
            abort();
        return handle;
    }();
    return db;
}

void ImportPage(benchmark::State& state, const std::string& page) {
    DBHANDLE db = Database();
    for (auto _ : state) {
        NOTEHANDLE note = NULLHANDLE;
        if (NSFNoteCreate(db, &note)) state.SkipWithError("no note");
        {
            OrvekRTItem item(BenchSession());
            item.auto_save = 0;
            if (item.ConnectBackend(note, "Body", 1) || !item.default_chunk) state.SkipWithError("no item");
            STATUS status = item.default_chunk->AlterRichText(2448, 3, 0, 0, 0, page.c_str(), "", nullptr, nullptr);
            if (status) state.SkipWithError("the import failed");
        }
        NSFNoteClose(note);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)page.size());
}

void BM_Import(benchmark::State& state) { ImportPage(state, Page((int)state.range(0))); }

void BM_TidyAlone(benchmark::State& state) {
    BenchTidyAlone(state, Page((int)state.range(0)));
}

/* The table page: its argument is hundreds of tables. */
void BM_ImportTables(benchmark::State& state) { ImportPage(state, TablePage((int)state.range(0))); }

void BM_TidyAloneTables(benchmark::State& state) { BenchTidyAlone(state, TablePage((int)state.range(0))); }

/* Pages shaped like the ones users import (a small table every third part),
 * its argument in KiB. */
void BM_ImportImported(benchmark::State& state) {
    ImportPage(state, BenchImportedPage(size_t(state.range(0)) << 10));
}

void BM_TidyAloneImported(benchmark::State& state) {
    BenchTidyAlone(state, BenchImportedPage(size_t(state.range(0)) << 10));
}

void BM_ImportWideRow(benchmark::State& state) { ImportPage(state, WideRowPage((int)state.range(0))); }

void BM_ImportAttributes(benchmark::State& state) { ImportPage(state, AttributePage((int)state.range(0))); }

/* Both sides are timed after a warm-up: the first passes of a size in the
 * process fault in fresh pages, which a serving process has long done, and
 * the import (run once per size) would pay it where libtidy (run many times)
 * averages it away. A large page needs two passes before its memory is
 * settled (the arenas' large chunks taken back, the heap grown to its
 * size), and at least three seconds of runs keep one slow pass from making
 * a size's rate. */
void PageRuns(benchmark::internal::Benchmark* runs) {
    runs->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->MinWarmUpTime(2)->MinTime(3)->Unit(benchmark::kMillisecond);
}
/* Three sizes a factor 4 apart, three times each (for the growth exponent). */
void GrowthRuns(benchmark::internal::Benchmark* runs, int64_t smallest) {
    BenchGrowth(runs, smallest);
    runs->MinWarmUpTime(1)->MinTime(1)->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_Import)->Apply(PageRuns);
BENCHMARK(BM_TidyAlone)->Apply(PageRuns);
BENCHMARK(BM_ImportTables)->Apply([](benchmark::internal::Benchmark* b) { GrowthRuns(b, 1); });
BENCHMARK(BM_TidyAloneTables)->Apply([](benchmark::internal::Benchmark* b) { GrowthRuns(b, 1); });
BENCHMARK(BM_ImportImported)->Apply([](benchmark::internal::Benchmark* b) { GrowthRuns(b, 512); });
BENCHMARK(BM_TidyAloneImported)->Apply([](benchmark::internal::Benchmark* b) { GrowthRuns(b, 512); });
BENCHMARK(BM_ImportWideRow)->Apply([](benchmark::internal::Benchmark* b) { GrowthRuns(b, 4096); });
BENCHMARK(BM_ImportAttributes)->Apply([](benchmark::internal::Benchmark* b) { GrowthRuns(b, 4096); });

/* Both rates per page size, their ratio and each side's exponent. */
void PrintSummary(const BenchKeeper& keeper) {
    std::vector<double> sizes, imports, tidies;
    double worst = 0;
    std::printf("\nImport against libtidy parsing alone (goal: ratio <= 1.5, k <= 1.1)\n");
    std::printf("%6s %14s %14s %8s\n", "MiB", "import MB/s", "libtidy MB/s", "ratio");
    for (int mib : {1, 2, 4, 8, 16}) {
        const auto import = keeper.seconds.find("BM_Import/" + std::to_string(mib));
        const auto tidy = keeper.seconds.find("BM_TidyAlone/" + std::to_string(mib));
        if (import == keeper.seconds.end() || tidy == keeper.seconds.end()) continue;
        const double bytes = (double)Page(mib).size();
        const double ratio = import->second / tidy->second;
        if (ratio > worst) worst = ratio;
        std::printf("%6d %14.2f %14.2f %8.2f\n", mib, bytes / 1e6 / import->second, bytes / 1e6 / tidy->second,
                    ratio);
        sizes.push_back(bytes);
        imports.push_back(import->second);
        tidies.push_back(tidy->second);
    }
    if (sizes.size() >= 2)
        std::printf("worst ratio %.2f; k import %.3f, k libtidy %.3f\n", worst, BenchExponent(sizes, imports),
                    BenchExponent(sizes, tidies));
    std::printf("\nImported-shape pages (a small table every third part) against libtidy alone\n");
    std::printf("%6s %14s %14s %8s\n", "KiB", "import MB/s", "libtidy MB/s", "ratio");
    for (int kib : {512, 2048, 8192}) {
        const auto import = keeper.growth.find("BM_ImportImported");
        const auto tidy = keeper.growth.find("BM_TidyAloneImported");
        if (import == keeper.growth.end() || tidy == keeper.growth.end() || !import->second.count(kib) ||
            !tidy->second.count(kib))
            continue;
        const double bytes = (double)BenchImportedPage(size_t(kib) << 10).size();
        const double i = BenchMedian(import->second.at(kib)), t = BenchMedian(tidy->second.at(kib));
        std::printf("%6d %14.2f %14.2f %8.2f\n", kib, bytes / 1e6 / i, bytes / 1e6 / t, i / t);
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
