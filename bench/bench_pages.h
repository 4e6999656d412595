// Generated HTML pages for the import and parse benchmarks (a head, one
// block repeated to the size asked, a tail; each made once), and libtidy's
// own parse of a page as the yardstick.
#ifndef TOLVO_BENCH_PAGES_H
#define TOLVO_BENCH_PAGES_H

#include <benchmark/benchmark.h>
#include <tidy/tidy.h>
#include <tidy/tidybuffio.h>

#include <map>
#include <string>
#include <utility>

/* `head`, then `block(n)` for n = 0, 1, ... until the page holds at least
 * `mib` MiB, then the closing tags; kept for the next call. */
inline const std::string& BenchPage(int mib, const char* head, std::string (*block)(int n)) {
    static std::map<std::pair<std::string (*)(int), int>, std::string> pages;
    std::string& page = pages[{block, mib}];
    if (!page.empty()) return page;
    const size_t size = (size_t)mib << 20;
    page = head;
    for (int n = 0; page.size() < size; ++n) page += block(n);
    page += "</body></html>\n";
    return page;
}

/* libtidy parsing the page alone, once per iteration (bytes per second). */
inline void BenchTidyAlone(benchmark::State& state, const std::string& page) {
    for (auto _ : state) {
        TidyDoc doc = tidyCreate();
        TidyBuffer errors;
        tidyBufInit(&errors);
        tidySetErrorBuffer(doc, &errors);
        tidyOptSetBool(doc, TidyQuiet, yes);
        tidySetInCharEncoding(doc, "utf8");
        int result = tidyParseString(doc, page.c_str());
        benchmark::DoNotOptimize(result);
        tidyBufFree(&errors);
        tidyRelease(doc);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)page.size());
}

#endif
