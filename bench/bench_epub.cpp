// A collection of 1,000 documents of 16 KB rich text each, as one EPUB 3
// book (documents/s) and as an HTML archive of one page per document
// (pages/s), and books of 62, 248 and 992 of them for the growth exponent.
// bench/compare_epub_converter.sh sets a common converter beside the book's
// figure on the same pages.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <vadav/database.h>
#include <vadav/env.h>
#include <vadav/item.h>
#include <vadav/note.h>

#include "bench_datadir.h"
#include "bench_fit.h"
#include "collection/collection.h"
#include "export/export.h"
#include "filter/filter.h"
#include "fixture_richtext.h"
#include "session/ids.h"
#include "session/session.h"

namespace {

// Times BuildCollectionEPub and ExportToHTML over one set of documents that is written once and
// shared. The first call of Data::Get() makes the documents and keeps their UNIDs; each benchmark
// then checks ok(), starts a session, fills a collection through Fill and exports it. Data has to
// come first because its BenchDataDir initialises the library and creates books.nsf. The sessions
// are locals, so they are gone before the static Data shuts that library down at exit.
constexpr int kDocuments = 1000;
constexpr size_t kBodyBytes = 16 * 1024;

/* One data directory with the documents, made on first use and removed at exit. */
class Data {
public:
    static Data& Get() {
        static Data data;
        return data;
    }
    bool ok() const { return ok_; }
    const std::vector<std::string>& unids() const { return unids_; }
    const std::string& out() const { return out_; }

private:
    // A step that fails leaves ok_ false. As the object is static the set-up is not tried again,
    // and each benchmark skips.
    Data() {
        if (!dir_.ok()) return;
        /* BENCH_EPUB_PAGES names a folder that keeps the archive's pages */
        const char* keep = getenv("BENCH_EPUB_PAGES");
        keep_ = keep && *keep;
        // The process number in the name keeps runs at the same time from sharing, and at exit
        // removing, one folder.
        out_ = keep_ ? std::string(keep)
                     : std::filesystem::temp_directory_path().string() + "/tolvo-bench-epub-" + std::to_string(getpid());
        std::filesystem::create_directories(out_);
        OSSetEnvironmentVariable("$RavikTempDirectory", out_.c_str());
        DBHANDLE db = NULLHANDLE;
        if (NSFDbOpen("books.nsf", &db)) return;
        tolvo::test::RichText body;
        body.pardef().pabref(1);
        const std::string line = "A line of the document's text, long enough to fill a paragraph of its page. ";
        // Each round adds one paragraph of four 76-byte lines, 304 bytes, so the loop ends after
        // 54 paragraphs with 16,416 bytes, the first multiple to reach 16,384.
        for (size_t n = 0; n < kBodyBytes; n += line.size() * 4) body.text(line + line + line + line).para();
        bool made = NSFTransactionBegin(db, 0) == NOERROR;
        for (int i = 0; made && i < kDocuments; ++i) {
            NOTEHANDLE note = NULLHANDLE;
            const std::string subject = "Document " + std::to_string(i);
            char unid[40];
            made = NSFNoteCreate(db, &note) == NOERROR &&
                   NSFItemSetText(note, "Subject", subject.c_str(), MAXWORD) == NOERROR &&
                   body.appendTo(note, "Body") == NOERROR && NSFNoteUpdate(note, 0) == NOERROR &&
                   UNIDStringFromNote(note, unid);
            // Only a document whose steps all succeeded is listed, so entry i belongs to "Document
            // i" and Fill adds them in that order.
            if (made) unids_.push_back(unid);
            if (note) NSFNoteClose(note);
        }
        made = made && NSFTransactionCommit(db, 0) == NOERROR;
        NSFDbClose(db);
        ok_ = made;
    }
    ~Data() {
        std::error_code ignored;
        if (!keep_ && !out_.empty()) std::filesystem::remove_all(out_, ignored);
    }
    // Declared first, so the data directory exists before the constructor's body opens books.nsf,
    // and goes only after ~Data has dealt with out_.
    BenchDataDir dir_{"books.nsf"};
    bool keep_ = false;
    std::vector<std::string> unids_;
    std::string out_;
    bool ok_ = false;
};

/* The first `count` documents (all of them for a negative count). */
void Fill(OrvekCollection& collection, long count = -1) {
    for (const std::string& unid : Data::Get().unids()) {
        // The count is tested before it drops: 2 adds two documents and stops at the third, while
        // -1 moves away from zero and never ends the loop.
        if (count-- == 0) break;
        collection.AddDoc("", "books.nsf", unid.c_str());
    }
}

void CollectionAsEPub(benchmark::State& state) {
    if (!Data::Get().ok()) return state.SkipWithError("no data");
    WireFilter();
    LSXLsiSession session;
    if (session.Start()) return state.SkipWithError("no session");
    size_t bytes = 0;
    for (auto _ : state) {
        // Making and filling the collection is part of the measured time here;
        // CollectionAsHTMLArchive pauses the clock for it.
        OrvekCollection collection(&session);
        Fill(collection);
        std::string book;
        if (BuildCollectionEPub(&collection, "bench.epub", "", 0, nullptr, nullptr, nullptr, &book) || book.empty())
            return state.SkipWithError("no book");
        bytes = book.size();
        /* kept beside the archive's pages: the converter comparison reads its pages */
        const char* keep = getenv("BENCH_EPUB_PAGES");
        if (keep && *keep) {
            if (FILE* out = fopen((Data::Get().out() + "/book.epub").c_str(), "wb")) {
                fwrite(book.data(), 1, book.size(), out);
                fclose(out);
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kDocuments);
    // The size of the last book in units of 1,000,000 bytes, a plain value and not a rate.
    state.counters["book_MB"] = double(bytes) / 1e6;
}
BENCHMARK(CollectionAsEPub)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

/* Books of the first `range(0)` documents (for the growth exponent). */
void DocumentsAsEPub(benchmark::State& state) {
    if (!Data::Get().ok()) return state.SkipWithError("no data");
    WireFilter();
    LSXLsiSession session;
    if (session.Start()) return state.SkipWithError("no session");
    for (auto _ : state) {
        OrvekCollection collection(&session);
        Fill(collection, long(state.range(0)));
        std::string book;
        if (BuildCollectionEPub(&collection, "bench.epub", "", 0, nullptr, nullptr, nullptr, &book) || book.empty())
            return state.SkipWithError("no book");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
// 1000 / 16 is 62 in whole numbers, so the largest size, 62 * 16 = 992, still fits the documents
// made. A single iteration still gives three samples per size, since BenchGrowth asks for three
// repetitions.
BENCHMARK(DocumentsAsEPub)
    ->Apply([](benchmark::internal::Benchmark* b) { BenchGrowth(b, kDocuments / 16); })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void CollectionAsHTMLArchive(benchmark::State& state) {
    if (!Data::Get().ok()) return state.SkipWithError("no data");
    WireFilter();
    // Set before any export; the EPUB benchmarks need no such step, as they call their builder
    // directly.
    CollectionArchiveEngine = RunCollectionArchive;
    LSXLsiSession session;
    if (session.Start()) return state.SkipWithError("no session");
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Each iteration writes to a folder of its own, pages0 to pages2 for three iterations, so
        // none overwrites the pages of another.
        const std::string folder = Data::Get().out() + "/pages" + std::to_string(run++);
        std::filesystem::create_directories(folder);
        std::vector<char> props(COLLECTION_ARCHIVE_PROPERTY_ROOM, '\0');
        OrvekCollection collection(&session);
        Fill(collection);
        state.ResumeTiming();
        // True means success here, whereas BuildCollectionEPub reports failure by a nonzero
        // result.
        if (!collection.ExportToHTML((folder + "/out.html").c_str(), "XHTML", props.data(), 0))
            return state.SkipWithError(("no archive: status " + std::to_string(collection.last_error)).c_str());
    }
    state.SetItemsProcessed(state.iterations() * kDocuments);
}
BENCHMARK(CollectionAsHTMLArchive)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

// Only DocumentsAsEPub shows up in the growth summary: the other two have no size argument, and
// BenchPrintGrowth passes over names with fewer than three sizes.
TOLVO_BENCH_GROWTH_MAIN()
