// A whole HTML import (parse, walks and flush into a rich-text item) against
// libtidy parsing alone, in MB/s, on the same generated pages of 1 to 16 MiB.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include <vadav/database.h>
#include <vadav/item.h>
#include <vadav/note.h>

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

DBHANDLE Database() {
    static DBHANDLE db = [] {
        BenchSession();
        WireFilter();
        DBHANDLE handle = NULLHANDLE;
        if (VadavDbCreate("bench_import.nsf", "Bench", nullptr, ACL_LEVEL_MANAGER) ||
            NSFDbOpen("bench_import.nsf", &handle))
            abort();
        return handle;
    }();
    return db;
}

void BM_Import(benchmark::State& state) {
    const std::string& page = Page((int)state.range(0));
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

void BM_TidyAlone(benchmark::State& state) {
    BenchTidyAlone(state, Page((int)state.range(0)));
}

BENCHMARK(BM_Import)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TidyAlone)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace
