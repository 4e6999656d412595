// HTML parsed into the import's own tree (the inline loader with its passes)
// against libtidy alone (tidyParseBuffer), in MB/s, on the same generated
// pages of 1 to 16 MiB. --write-inputs=DIR writes the pages as files
// (html_1.html ...) for bench/html_vs_tidy.sh and exits.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <vadav/env.h>

#include "import/import.h"
#include "import/parser.h"
#include "bench_pages.h"
#include "bench_session.h"
#include "session/session.h"

namespace {

LSXLsiSession* Session() {
    return BenchSession();
}

/* One part of a page of mixed content: paragraphs with inline markup and
 * entities, lists, tables, spans. */
std::string Block(int n) {
    return "<p class=\"MsoNormal\" style=\"margin-left:12pt\">Paragraph " + std::to_string(n) +
           " with <b>bold</b>, <i>italic</i> and <font face=\"Arial\" color=\"#336699\">font</font> text, "
           "caf&eacute;&nbsp;&amp;&nbsp;cr&egrave;me &copy; 2026.</p>\n"
           "<ul><li>first item</li><li>second <a href=\"http://example.com/" +
           std::to_string(n) + "\">link</a></li></ul>\n"
           "<table border=\"1\" cellpadding=\"2\"><tbody><tr><td>cell one<br></td><td rowspan=\"2\">two</td></tr>"
           "<tr><td><span class=\"x\">three</span> <span class=\"x\">four</span></td></tr></tbody></table>\n";
}

/* Parts of at least `mib` MiB. */
const std::string& Page(int mib) {
    return BenchPage(mib,
                     "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\n<html><head><title>Bench"
                     "</title><style>p{margin:0}</style></head><body>\n",
                     Block);
}

void BM_OwnTree(benchmark::State& state) {
    const std::string& page = Page((int)state.range(0));
    LSXLsiSession* session = Session();
    for (auto _ : state) {
        HTMLImportContext context{};
        context.session = session;
        STATUS status = LoadAndParseHTMLInline(page.data(), (DWORD)page.size(), "", 1, &context, nullptr);
        if (status) state.SkipWithError("the loader failed");
        benchmark::DoNotOptimize(context.root);
        FreeNode(context.root);
        FreeLexer(context.lexer);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)page.size());
}

void BM_TidyAlone(benchmark::State& state) {
    BenchTidyAlone(state, Page((int)state.range(0)));
}

BENCHMARK(BM_OwnTree)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TidyAlone)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--write-inputs=", 15) != 0) continue;
        std::string directory = argv[i] + 15;
        for (int mib : {1, 2, 4, 8, 16}) {
            std::string path = directory + "/html_" + std::to_string(mib) + ".html";
            FILE* file = std::fopen(path.c_str(), "wb");
            if (!file) return 1;
            const std::string& page = Page(mib);
            bool written = std::fwrite(page.data(), 1, page.size(), file) == page.size();
            if (std::fclose(file) != 0 || !written) return 1;
        }
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
