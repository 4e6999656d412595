// Benchmarks of whole requests: a scratch "bench.nsf" with one document,
// the configuration database that enables it, and the filter library this
// program is linked with, loaded behind the host's driver.
#ifndef TOLVO_BENCH_FILTER_H
#define TOLVO_BENCH_FILTER_H

#include <dlfcn.h>
#include <string.h>

#include <stdio.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <vadav/database.h>
#include <vadav/design.h>
#include <vadav/env.h>
#include <vadav/item.h>
#include <vadav/note.h>
#include <vadav/view.h>

#include "bench_datadir.h"
#include "config_admin.h"
#include "filter/filter.h"
#include "host_driver.h"

using BenchItems = tolvo::config::EntryItems;

/* `database`: the items of bench.nsf's entry beside "DBPath", saying what it allows. */
inline void WriteBenchConfiguration(const BenchItems& database) {
    tolvo::config::CreateDatabase("korbane.nsf", "Korbane configuration");
    DBHANDLE config = NULLHANDLE;
    if (NSFDbOpen("korbane.nsf", &config)) return;
    UNID server{};
    tolvo::config::WriteEntry(config, {{"ServerName", "*"}}, nullptr, &server);
    BenchItems entry{{"DBPath", "bench.nsf"}};
    entry.insert(entry.end(), database.begin(), database.end());
    tolvo::config::WriteEntry(config, entry, &server, nullptr);
    NSFDbClose(config);
    OSSetEnvironmentVariable("KorbaneConfigurationDB", "korbane.nsf");
}

inline std::string FilterLibraryPath() {
    Dl_info info{};
    return dladdr(reinterpret_cast<void*>(&ProcessRESTRequest), &info) && info.dli_fname ? info.dli_fname
                                                                                         : "";
}

/* The data directory, bench.nsf with one document that `fill` writes (its
 * UNID in `unid`), the configuration with `database`'s items, and the
 * loaded filter; `ok` when all of it is in place. */
struct BenchFilterWorld {
    BenchDataDir data{"bench.nsf"};
    std::unique_ptr<tolvo::host::FilterLibrary> filter;
    std::unique_ptr<tolvo::host::Driver> driver;
    std::string unid;
    bool ok = false;

    BenchFilterWorld(const BenchItems& database, const std::function<void(NOTEHANDLE)>& fill) {
        if (!data.ok()) return;
        DBHANDLE db = NULLHANDLE;
        if (NSFDbOpen("bench.nsf", &db)) return;
        VadavAclSetEntry(db, ACL_ANONYMOUS_ENTRY, ACL_LEVEL_EDITOR, 0, nullptr);
        NOTEHANDLE note = NULLHANDLE;
        NSFNoteCreate(db, &note);
        fill(note);
        NSFNoteUpdate(note, 0);
        ORIGINATORID oid{};
        NSFNoteGetInfo(note, _NOTE_OID, &oid);
        NSFNoteClose(note);
        NSFDbClose(db);
        char text[40];
        snprintf(text, sizeof text, "%08X%08X%08X%08X", oid.File.Innards[1], oid.File.Innards[0],
                 oid.Note.Innards[1], oid.Note.Innards[0]);
        unid = text;
        WriteBenchConfiguration(database);
        OSSetEnvironmentVariable("KorbaneTolvoAPI", "1");
        OSSetEnvironmentVariable("KorbaneDSAPIAllowAnonymous", "1");
        std::string error;
        filter = tolvo::host::FilterLibrary::Load(FilterLibraryPath(), &error);
        if (!filter) return;
        driver = std::make_unique<tolvo::host::Driver>(filter.get(), tolvo::host::DriverOptions{});
        ok = true;
    }
};

#endif
