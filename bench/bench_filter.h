// Benchmarks of whole requests: the configuration database that enables
// "bench.nsf" and the path of the filter library this program is linked
// with, which the host's driver loads.
#ifndef TOLVO_BENCH_FILTER_H
#define TOLVO_BENCH_FILTER_H

#include <dlfcn.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include <vadav/database.h>
#include <vadav/design.h>
#include <vadav/env.h>
#include <vadav/item.h>
#include <vadav/note.h>
#include <vadav/view.h>

#include "filter/filter.h"

using BenchItems = std::vector<std::pair<const char*, const char*>>;

// One entry of the configuration database (a server, or a database below it).
inline UNID BenchAddEntry(DBHANDLE config, const BenchItems& items, const UNID* parent) {
    NOTEHANDLE note = NULLHANDLE;
    NSFNoteCreate(config, &note);
    for (const auto& [name, value] : items) NSFItemSetText(note, name, value, WORD(strlen(value)));
    if (parent) {
        BYTE ref[2 + sizeof(UNID)] = {1, 0};
        memcpy(ref + 2, parent, sizeof(UNID));
        NSFItemAppend(note, 0, "$REF", 4, TYPE_NOTEREF_LIST, ref, sizeof ref);
    }
    NSFNoteUpdate(note, 0);
    ORIGINATORID oid{};
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    NSFNoteClose(note);
    UNID unid;
    memcpy(&unid, &oid, sizeof unid);
    return unid;
}

/* `database`: the items of bench.nsf's entry beside "DBPath", saying what it allows. */
inline void WriteBenchConfiguration(const BenchItems& database) {
    VadavDbCreate("korbane.nsf", "Korbane configuration", nullptr, ACL_LEVEL_READER);
    DBHANDLE config = NULLHANDLE;
    if (NSFDbOpen("korbane.nsf", &config)) return;
    VADAV_VIEW_COLUMN column{"Name", "ServerName", nullptr, 0, 20};
    NOTEID id = 0;
    VadavCreateView(config, "Servers", "SELECT @All", &column, 1, 0, "", &id);
    UNID server = BenchAddEntry(config, {{"ServerName", "*"}}, nullptr);
    BenchItems entry{{"DBPath", "bench.nsf"}};
    entry.insert(entry.end(), database.begin(), database.end());
    BenchAddEntry(config, entry, &server);
    NSFDbClose(config);
    OSSetEnvironmentVariable("KorbaneConfigurationDB", "korbane.nsf");
}

inline std::string FilterLibraryPath() {
    Dl_info info{};
    return dladdr(reinterpret_cast<void*>(&ProcessRESTRequest), &info) && info.dli_fname ? info.dli_fname
                                                                                         : "";
}

#endif
