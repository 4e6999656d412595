// MIME messages: a 16 KB memo with two attachments written as a message to
// a file, into a text buffer handed to the default callback and as the
// note's own MIME parts (messages/s); those parts written out again as one
// message file, and that message file read into a new note (messages/s);
// and ExtractMimePart decoding 1 MB of quoted-printable HTML held in a file
// object of the note (bytes/s); and memos of 16, 64 and 256 KB written as
// message files, for the growth exponent.
#include <benchmark/benchmark.h>

#include <stdio.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <vadav/attach.h>
#include <vadav/database.h>
#include <vadav/item.h>
#include <vadav/note.h>

#include "bench_fit.h"
#include "bench_session.h"
#include "export/export.h"
#include "export/mime_internal.h"
#include "filter/filter.h"
#include "fixture_richtext.h"
#include "item/rtitem.h"

namespace {

using tolvo::test::RichText;

// The database and the saved memo that the benchmarks share. The constructor needs the session
// first, then the database, then the note; the checked steps abort on failure.
struct MimeWorld {
    DBHANDLE db = NULLHANDLE;
    NOTEHANDLE note = NULLHANDLE;
    std::string directory;
    MimeWorld() {
        LSXLsiSession* session = BenchSession();
        (void)session;
        WireFilter();
        // File names are appended to this directly, so it has to end in a path separator for the
        // files to land inside the directory.
        directory = temp_directory;
        if (VadavDbCreate("mime.nsf", "MIME", nullptr, ACL_LEVEL_MANAGER) || NSFDbOpen("mime.nsf", &db)) abort();
        if (NSFNoteCreate(db, &note)) abort();
        NSFItemSetText(note, "Subject", "A memo of 16 KB", MAXWORD);
        RichText body;
        const std::string sentence = "Sixteen kilobytes of memo text, in paragraphs of plain words. ";
        // The sentence has 62 bytes, so 64 paragraphs of four sentences come to 15,872 bytes, the
        // 16 KB of the subject.
        for (int i = 0; i < 64; i++) body.pardef().pabref(1).text(sentence + sentence + sentence + sentence);
        for (const char* name : {"agenda.txt", "figures.csv"}) {
            const std::string path = directory + "bench-" + name;
            // The stream is a temporary that closes at the end of this statement, so the 4,096
            // bytes are written out before the file is attached on the next line.
            std::ofstream(path, std::ios::binary) << std::string(4096, 'a');
            NSFNoteAttachFile(note, "$FILE", 5, path.c_str(), name, 0);
            // The hotspot data is two NUL-terminated strings, both the name the file was attached
            // under, which ties this place in the text to the attachment. Building it as a
            // std::string keeps the inner NUL.
            body.pardef().pabref(1).hotspotBegin(HOTSPOTREC_TYPE_FILE, 0,
                                                 std::string(name) + '\0' + name + '\0');
            body.text(name).hotspotEnd();
        }
        if (body.appendTo(note, "Body") || NSFNoteUpdate(note, 0)) abort();
    }
};

// Built on the first call and kept until the program ends. The benchmarks call this ahead of their
// loops, so the setup is not timed.
MimeWorld& World() {
    static MimeWorld world;
    return world;
}

void BM_MimeFileRun(benchmark::State& state) {
    MimeWorld& w = World();
    int n = 0;
    for (auto _ : state) {
        // A new item is connected in each iteration, so the time per message includes opening the
        // Body as well as writing the file and removing it.
        OrvekRTItem item(BenchSession());
        item.ConnectBackend(w.note, "Body", 0);
        const std::string path = w.directory + "bench" + std::to_string(n++) + ".eml";
        std::string props(64, '\0');
        ExportToMIME(&item, path.c_str(), nullptr, nullptr, "HTML", props.data(), 0, nullptr, 0, nullptr);
        remove(path.c_str());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MimeFileRun)->Unit(benchmark::kMicrosecond);

/* A memo of `kib` KB of text paragraphs (Grüße € 東京 in each), made once per size. */
NOTEHANDLE SizedMemo(int kib) {
    static std::map<int, NOTEHANDLE> memos;
    // The reference points into the map, so NSFNoteCreate below stores the new handle there
    // directly and the next call for this size returns it. A size not seen before starts as a null
    // handle.
    NOTEHANDLE& note = memos[kib];
    if (note) return note;
    MimeWorld& w = World();
    if (NSFNoteCreate(w.db, &note)) abort();
    NSFItemSetText(note, "Subject", "A memo of many paragraphs", MAXWORD);
    RichText body;
    const std::string sentence = "Paragraphs of plain words, Grüße € 東京, to a memo of many kilobytes. ";
    // The sentence takes 76 bytes in UTF-8, so a paragraph adds 304. For 16 KB the loop runs 54
    // times and writes 16,416 bytes, the first multiple of 304 to reach 16,384.
    for (size_t written = 0; written < size_t(kib) << 10; written += sentence.size() * 4)
        body.pardef().pabref(1).text(sentence + sentence + sentence + sentence);
    if (body.appendTo(note, "Body") || NSFNoteUpdate(note, 0)) abort();
    return note;
}

/* The memo of `range(0)` KB written as a message file (for the growth exponent). */
void BM_MimeFileSized(benchmark::State& state) {
    MimeWorld& w = World();
    const NOTEHANDLE note = SizedMemo(int(state.range(0)));
    int n = 0;
    for (auto _ : state) {
        OrvekRTItem item(BenchSession());
        item.ConnectBackend(note, "Body", 0);
        const std::string path = w.directory + "sized" + std::to_string(n++) + ".eml";
        std::string props(64, '\0');
        ExportToMIME(&item, path.c_str(), nullptr, nullptr, "HTML", props.data(), 0, nullptr, 0, nullptr);
        remove(path.c_str());
    }
    // The rate rests on the nominal size of the memo's text, not on the length of the message
    // file, so it can be compared across sizes.
    state.SetBytesProcessed(state.iterations() * (state.range(0) << 10));
}
// BenchGrowth is given the smallest size, from which the 16, 64 and 256 KB of the fit follow.
BENCHMARK(BM_MimeFileSized)->Apply([](benchmark::internal::Benchmark* b) { BenchGrowth(b, 16); })->Unit(benchmark::kMillisecond);

void BM_MimeTextRun(benchmark::State& state) {
    MimeWorld& w = World();
    std::vector<char> buffer(65536);
    for (auto _ : state) {
        OrvekRTItem item(BenchSession());
        item.ConnectBackend(w.note, "Body", 0);
        // The capacity goes in by address, so it is set back to the full 65,536 bytes before every
        // call.
        DWORD capacity = (DWORD)buffer.size();
        std::string props(64, '\0');
        GenerateMIMEForRTItem(&item, 0, nullptr, nullptr, "HTML", props.data(), 0, nullptr, 0, buffer.data(),
                              &capacity, nullptr, nullptr, nullptr, nullptr);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MimeTextRun)->Unit(benchmark::kMicrosecond);

// Writes the parts into the shared memo itself, under "Parts", while StoredParts keeps its own
// under "Stored", so this run does not replace what BM_MimePartsToFile reads.
void BM_MimeNativeRun(benchmark::State& state) {
    MimeWorld& w = World();
    for (auto _ : state) {
        OrvekRTItem item(BenchSession());
        item.ConnectBackend(w.note, "Body", 0);
        // Each iteration targets the same item name, and this property asks for the parts of the
        // one before to be replaced. The array is writable and filled anew each time.
        char props[96] = "Overwrite=Yes";
        ConvertToMIME(&item, "Parts", nullptr, nullptr, "HTML", props, 0, nullptr, 0, nullptr, 0, nullptr);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MimeNativeRun)->Unit(benchmark::kMicrosecond);

/* The memo's native parts under "Stored", made once. */
NOTEHANDLE StoredParts() {
    MimeWorld& w = World();
    static bool made = false;
    if (!made) {
        OrvekRTItem item(BenchSession());
        item.ConnectBackend(w.note, "Body", 0);
        char props[96] = "Overwrite=Yes";
        ConvertToMIME(&item, "Stored", nullptr, nullptr, "HTML", props, 0, nullptr, 0, nullptr, 0, nullptr);
        // The conversion's outcome is read from the item, and the flag is set only after this
        // test, so a failed conversion can't pass for stored parts.
        if (item.last_status) abort();
        made = true;
    }
    return w.note;
}

void BM_MimePartsToFile(benchmark::State& state) {
    NOTEHANDLE note = StoredParts();
    for (auto _ : state) {
        // A file from tmpfile has no name to clean up and disappears at fclose; creating and
        // dropping it is part of the time measured.
        FILE* file = tmpfile();
        if (!file || ExportMimePartsToFile(BenchSession(), note, "Stored", file, 0)) abort();
        fclose(file);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MimePartsToFile)->Unit(benchmark::kMicrosecond);

void BM_MimeFileImport(benchmark::State& state) {
    MimeWorld& w = World();
    const std::string path = w.directory + "bench-import.mbox";
    {
        OrvekRTItem item(BenchSession());
        item.ConnectBackend(w.note, "Body", 0);
        // A file left by an earlier run goes first, so the import reads this export alone. The
        // block around it ends the item's life before the timing starts.
        remove(path.c_str());
        std::string props(64, '\0');
        ExportToMIME(&item, path.c_str(), nullptr, nullptr, "HTML", props.data(), 0, nullptr, 0, nullptr);
        if (item.last_status) abort();
    }
    for (auto _ : state) {
        NOTEHANDLE note = NULLHANDLE;
        if (NSFNoteCreate(w.db, &note) || ImportMIMEFile(BenchSession(), w.db, note, path.c_str(), 0)) abort();
        // Every import fills a note of its own; closing it here keeps open notes from piling up
        // over the iterations.
        NSFNoteClose(note);
    }
    remove(path.c_str());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MimeFileImport)->Unit(benchmark::kMicrosecond);

// Makes its own note rather than using the shared memo, whose Body is rich text; here Body is a
// MIME part, and the note is closed at the end of each call.
void BM_ExtractMimePartQuotedPrintable(benchmark::State& state) {
    MimeWorld& w = World();
    NOTEHANDLE note = NULLHANDLE;
    if (NSFNoteCreate(w.db, &note)) abort();
    std::string html;
    while (html.size() < (1u << 20)) html += "<p>caf\xC3\xA9 na\xC3\xAFve text of the message body</p>\n";
    // Quoted-printable writes each byte of é and ï as three characters (C3 A9 becomes =C3=A9), so
    // the body is longer than the HTML.
    const std::string body = QuotedPrintableText(html, "\r\n");
    /* a body beyond the part buffer lives in a file object of the note, as the writer stores it */
    const std::string path = w.directory + "bench-qp.txt";
    std::ofstream(path, std::ios::binary) << body;
    if (NSFNoteAttachFile(note, "$FILE", 5, path.c_str(), "qp.txt", 0)) abort();
    const std::string headers = "Content-Type: text/html; charset=\"utf-8\"\r\n"
                                "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
    // The part carries its headers but only the name of its body, which has to match the name
    // given to NSFNoteAttachFile above for the text to be found.
    const std::vector<char> value =
        MimePartValue(MIME_PART_HAS_HEADERS | MIME_PART_BODY_IN_DBOBJECT, MIME_PART_BODY, "", headers, "qp.txt");
    if (NSFItemAppend(note, 0, "Body", 4, TYPE_MIME_PART, value.data(), (DWORD)value.size())) abort();
    for (auto _ : state) {
        unsigned char* buffer = nullptr;
        unsigned int length = 0;
        if (ExtractMimePart(note, "Body", "text/html", 0, &buffer, &length)) abort();
        // ExtractMimePart hands over an array that the caller owns; without this each iteration
        // would leave about 1 MB behind.
        delete[] buffer;
    }
    // Counts the encoded bytes read, not the shorter decoded HTML.
    state.SetBytesProcessed(state.iterations() * (int64_t)body.size());
    NSFNoteClose(note);
}
BENCHMARK(BM_ExtractMimePartQuotedPrintable)->Unit(benchmark::kMillisecond);

}  // namespace

TOLVO_BENCH_GROWTH_MAIN()
