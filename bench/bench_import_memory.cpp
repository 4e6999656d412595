// Peak memory of one HTML import: for each page size, a fresh child process
// builds a page shaped like the ones users import (bench_imported.h), imports
// it once into a new note's rich-text item and prints how far its resident
// set rose above where it stood before the import (the high-water mark, reset
// just before), in MB and in MB per MB of HTML in. The items' bytes are
// hashed (FNV-1a over every item's name, type and value) so that a change in
// the import's memory can be shown to leave the stored bytes as they were.
//   bench_import_memory [MiB ...]        (default 1 8)
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <vadav/database.h>
#include <vadav/item.h>
#include <vadav/note.h>

#include "bench_imported.h"
#include "bench_session.h"
#include "chunk/chunk.h"
#include "filter/filter.h"
#include "item/rtitem.h"

namespace {

/* A field of /proc/self/status in kB. */
long StatusKB(const char* field) {
    FILE* f = fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long value = -1;
    const size_t n = strlen(field);
    while (fgets(line, sizeof line, f))
        if (!strncmp(line, field, n) && line[n] == ':') {
            value = strtol(line + n + 1, nullptr, 10);
            break;
        }
    fclose(f);
    return value;
}

STATUS HashItem(WORD, WORD flags, char* name, WORD nameLength, void* value, DWORD valueLength, void* context) {
    auto* h = (uint64_t*)context;
    auto mix = [h](const void* p, size_t n) {
        for (size_t i = 0; i < n; ++i) *h = (*h ^ ((const unsigned char*)p)[i]) * 1099511628211ull;
    };
    mix(name, nameLength);
    mix(&flags, sizeof flags);
    mix(value, valueLength);
    return 0;
}

/* One import of a `mib` MiB page in this process; prints its line. */
int Measure(int mib) {
    const std::string& page = BenchImportedPage((size_t)mib << 20);
    BenchSession();
    if (WireFilter()) std::abort(); /* a service left out */
    DBHANDLE db = NULLHANDLE;
    NOTEHANDLE note = NULLHANDLE;
    if (VadavDbCreate("bench_memory.nsf", "Bench", nullptr, ACL_LEVEL_MANAGER) || NSFDbOpen("bench_memory.nsf", &db) ||
        NSFNoteCreate(db, &note))
        return fprintf(stderr, "no database\n"), 1;
    FILE* clear = fopen("/proc/self/clear_refs", "w");
    if (!clear || fputs("5", clear) < 0 || fclose(clear)) return fprintf(stderr, "cannot reset the peak\n"), 1;
    const long before = StatusKB("VmRSS");
    STATUS status;
    {
        OrvekRTItem item(BenchSession());
        item.auto_save = 0;
        if (item.ConnectBackend(note, "Body", 1) || !item.default_chunk) return fprintf(stderr, "no item\n"), 1;
        status = item.default_chunk->AlterRichText(2448, 3, 0, 0, 0, page.c_str(), "", nullptr, nullptr);
    }
    const long peak = StatusKB("VmHWM");
    if (status) return fprintf(stderr, "the import failed: %u\n", (unsigned)status), 1;
    uint64_t hash = 1469598103934665603ull;
    NSFItemScan(note, HashItem, &hash);
    const double in = (double)page.size() / 1e6, rise = (double)(peak - before) * 1024 / 1e6;
    printf("%6d %10.2f %12.1f %12.1f %12.1f   %016llx\n", mib, in, before * 1024 / 1e6, rise, rise / in,
           (unsigned long long)hash);
    fflush(stdout);
    NSFNoteClose(note);
    NSFDbClose(db);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(atoi(argv[i]));
    if (sizes.empty()) sizes = {1, 8};
    printf("%6s %10s %12s %12s %12s   %s\n", "MiB", "MB in", "RSS before", "peak rise", "MB per MB", "items' hash");
    fflush(stdout);
    int failed = 0;
    if (sizes.size() == 1 && sizes[0] > 0) return Measure(sizes[0]);  // in this process, for a heap profiler
    for (int mib : sizes) {
        if (mib <= 0) return fprintf(stderr, "usage: bench_import_memory [MiB ...]\n"), 2;
        const pid_t child = fork();
        if (child == 0) _exit(Measure(mib));
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status)) failed = 1;
    }
    return failed;
}
