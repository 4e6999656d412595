// Character sets and calendars: 1 MB of mixed Latin-1 and CJK text through
// ConvertToLMBCS (UTF-8 into LMBCS) and ConvertFromLMBCS (back), in portions
// of at most 16 KB cut on whole characters; and ExportICS of a meeting
// notice with ten attendees (five in the directory) into a buffer.
#include <cstdlib>
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include <vadav/database.h>
#include <vadav/item.h>
#include <vadav/names.h>
#include <vadav/nls.h>
#include <vadav/note.h>

#include "bench_session.h"
#include "export/export.h"
#include "filter/filter.h"
#include "item/rtitem.h"
#include "session/lmbcs.h"

namespace {

// Utf8Portions stops at the first word that reaches this total, so the text runs past 1,048,576
// bytes by at most 11, one less than its longest word.
constexpr size_t kTextBytes = 1u << 20;
// Small enough that the output may grow to almost four times the input and still fit the 65,535
// bytes of the target buffers, whose size is passed as a WORD.
constexpr size_t kPortion = 16384;

/* The text in portions of at most kPortion bytes, each ending on a whole UTF-8 character. */
std::vector<std::string> Utf8Portions() {
    // A hex escape swallows every hex digit after it, so a word edited to have a letter from a to
    // f straight after an escape would no longer hold the same bytes.
    const std::string words[] = {"caf\xC3\xA9 ", "na\xC3\xAFve ", "\xC3\xA0 la ", "\xE4\xB8\xAD\xE6\x96\x87 ",
                                 "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E ", "plain words ", "\xC3\x9F\xC3\xB8 "};
    std::vector<std::string> portions(1);
    size_t total = 0;
    for (size_t i = 0; total < kTextBytes; i++) {
        // The term i * 7 vanishes modulo 7, which leaves (i / 5) % 7: each word comes five times
        // in a row. For i = 12 that is 12 / 5 = 2, the third word; at i = 35 the first comes round
        // again.
        const std::string& w = words[(i * 7 + i / 5) % 7];
        // The cut falls before a word that would not fit, never inside one, so no character is
        // split and every portion but the last holds 16,373 to 16,384 bytes.
        if (portions.back().size() + w.size() > kPortion) portions.emplace_back();
        portions.back() += w;
        total += w.size();
    }
    return portions;
}

std::vector<std::string> LmbcsPortions(const std::vector<std::string>& utf8) {
    std::vector<std::string> out;
    std::vector<char> target(0xFFFF);
    for (const std::string& p : utf8) {
        // 0xFFFF is more than a portion holds, so the input has to end at the terminating NUL that
        // c_str() supplies. The result is the count of bytes written, which sets the length of the
        // copy kept.
        const WORD n = ConvertToLMBCS(nullptr, p.c_str(), 0xFFFF, target.data(), WORD(target.size()), NLS_CS_UTF8);
        out.emplace_back(target.data(), n);
    }
    return out;
}

void BM_ConvertToLMBCS(benchmark::State& state) {
    BenchSession();
    const std::vector<std::string> portions = Utf8Portions();
    std::vector<char> target(0xFFFF);
    size_t bytes = 0;
    for (const std::string& p : portions) bytes += p.size();
    for (auto _ : state)
        for (const std::string& p : portions)
            benchmark::DoNotOptimize(
                ConvertToLMBCS(nullptr, p.c_str(), 0xFFFF, target.data(), WORD(target.size()), NLS_CS_UTF8));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_ConvertToLMBCS)->Unit(benchmark::kMillisecond);

// The input is converted to LMBCS before the loop, so only the way back is timed. The byte rate
// counts LMBCS input, whereas BM_ConvertToLMBCS counts UTF-8 input; the two rates have different
// bases.
void BM_ConvertFromLMBCS(benchmark::State& state) {
    BenchSession();
    const std::vector<std::string> portions = LmbcsPortions(Utf8Portions());
    std::vector<char> target(0xFFFF);
    size_t bytes = 0;
    for (const std::string& p : portions) bytes += p.size();
    for (auto _ : state)
        for (const std::string& p : portions)
            benchmark::DoNotOptimize(ConvertFromLMBCS(BenchSession(), p.c_str(), WORD(p.size()), target.data(),
                                                      WORD(target.size()), NLS_CS_UTF8, 0));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_ConvertFromLMBCS)->Unit(benchmark::kMillisecond);

// The notice to export, with its database, directory entries and connected item. Any failed step
// that is checked here aborts the program, since no figure would mean anything without the notice.
struct MeetingWorld {
    DBHANDLE db = NULLHANDLE;
    NOTEHANDLE note = NULLHANDLE;
    std::unique_ptr<OrvekRTItem> item;
    MeetingWorld() {
        LSXLsiSession* session = BenchSession();
        if (WireFilter()) std::abort(); /* a service left out */
        if (VadavDbCreate("calendar-bench.nsf", "Calendar", nullptr, ACL_LEVEL_MANAGER) ||
            NSFDbOpen("calendar-bench.nsf", &db) || NSFNoteCreate(db, &note))
            abort();
        NSFItemSetText(note, "Form", "Notice", MAXWORD);
        NSFItemSetText(note, "Subject", "Quarterly planning; all hands", MAXWORD);
        NSFItemSetText(note, "Location", "Room 4, north wing", MAXWORD);
        NSFItemSetText(note, "StartTimeZone", "Z=5$DO=1$DL=3 2 1 11 1 1$ZN=Eastern", MAXWORD);
        NSFItemSetText(note, "Chair", "CN=Person 0/O=Acme", MAXWORD);
        // Persons 1 to 9 are the required attendees; with Person 0 in the Chair item that makes
        // ten people.
        for (int i = 1; i < 10; i++) {
            const std::string name = "CN=Person " + std::to_string(i) + "/O=Acme";
            NSFItemAppendTextList(note, "RequiredAttendees", name.c_str(), MAXWORD, TRUE);
        }
        // Only the even numbers 0, 2, 4, 6 and 8 get a directory entry with an address, under the
        // abbreviated name (Person 2/Acme), while the note holds the canonical one (CN=Person
        // 2/O=Acme).
        for (int i = 0; i < 10; i += 2) {
            const std::string name = "Person " + std::to_string(i) + "/Acme";
            const std::string address = "person" + std::to_string(i) + "@acme.example";
            VadavDirectorySetUser(name.c_str(), nullptr, address.c_str(), nullptr);
        }
        item = std::make_unique<OrvekRTItem>(session);
        if (item->ConnectBackend(note, "Body", 1)) abort();
    }
};

void BM_ExportICSNotice(benchmark::State& state) {
    // Static because the library may call this function several times to settle the iteration
    // count, and the database and directory entries are to be made just once.
    static MeetingWorld world;
    std::vector<char> buffer(65000);
    for (auto _ : state) {
        // Passed by address, so it is set afresh for each export and no value left by the last one
        // carries over.
        DWORD header = 1;
        const WORD status = ExportICS(world.item.get(), buffer.data(), DWORD(buffer.size()), nullptr, ICS_KIND_EVENT,
                                      nullptr, &header, 0, nullptr, 1, nullptr);
        if (status && status != 1028) state.SkipWithError("the export failed");
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_ExportICSNotice)->Unit(benchmark::kMicrosecond);

}  // namespace
