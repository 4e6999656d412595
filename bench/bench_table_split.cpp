// The import of one table of more rows than one rich-text table holds, which
// becomes consecutive tables of at most 255 rows: 1,000, 4,000 and 16,000
// rows of three cells. After the runs it prints the time per row at each size
// and the exponent k of time ~ rows^k (a split that walked the rows left
// again for each table it makes would show k near 2).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <vadav/database.h>
#include <vadav/note.h>

#include "bench_fit.h"
#include "bench_session.h"
#include "chunk/chunk.h"
#include "filter/filter.h"
#include "item/rtitem.h"

namespace {

const std::string& TallTable(int rows) {
    static std::map<int, std::string> pages;
    std::string& page = pages[rows];
    if (!page.empty()) return page;
    page = "<html><body><table border=\"1\">\n";
    for (int r = 0; r < rows; ++r)
        page += "<tr><td>Zeile " + std::to_string(r) + "</td><td>Gr&uuml;&szlig;e</td><td>" + std::to_string(r * 7) +
                " &euro;</td></tr>\n";
    page += "</table></body></html>\n";
    return page;
}

DBHANDLE Database() {
    static DBHANDLE db = [] {
        BenchSession();
        WireFilter();
        DBHANDLE handle = NULLHANDLE;
        if (VadavDbCreate("bench_table_split.nsf", "Bench", nullptr, ACL_LEVEL_MANAGER) ||
            NSFDbOpen("bench_table_split.nsf", &handle))
            abort();
        return handle;
    }();
    return db;
}

void BM_ImportTallTable(benchmark::State& state) {
    const std::string& page = TallTable((int)state.range(0));
    DBHANDLE db = Database();
    for (auto _ : state) {
        NOTEHANDLE note = NULLHANDLE;
        if (NSFNoteCreate(db, &note)) state.SkipWithError("no note");
        {
            OrvekRTItem item(BenchSession());
            item.auto_save = 0;
            if (item.ConnectBackend(note, "Body", 1) || !item.default_chunk) state.SkipWithError("no item");
            if (item.default_chunk->AlterRichText(2448, 3, 0, 0, 0, page.c_str(), "", nullptr, nullptr))
                state.SkipWithError("the import failed");
        }
        NSFNoteClose(note);
    }
}
BENCHMARK(BM_ImportTallTable)->Arg(1000)->Arg(4000)->Arg(16000)->MinTime(2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    BenchKeeper keeper;
    benchmark::RunSpecifiedBenchmarks(&keeper);
    std::vector<double> sizes, times;
    std::printf("\n%8s %14s\n", "rows", "us per row");
    for (int rows : {1000, 4000, 16000}) {
        const auto found = keeper.seconds.find("BM_ImportTallTable/" + std::to_string(rows));
        if (found == keeper.seconds.end()) continue;
        std::printf("%8d %14.2f\n", rows, found->second * 1e6 / rows);
        sizes.push_back(rows);
        times.push_back(found->second);
    }
    if (sizes.size() >= 2) std::printf("k %.3f\n", BenchExponent(sizes, times));
    benchmark::Shutdown();
    return 0;
}
