// The world of a fuzz target that drives whole requests: a scratch database
// with one kept document, a configuration that enables it, and the loaded
// filter behind the in-process driver (the host's own road, sockets aside).
#ifndef TOLVO_FUZZ_FILTER_H
#define TOLVO_FUZZ_FILTER_H

#include "fuzz_session.h"

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <vadav/database.h>
#include <vadav/design.h>
#include <vadav/item.h>
#include <vadav/note.h>
#include <vadav/view.h>

#include "config_admin.h"
#include "filter/filter.h"
#include "host_driver.h"

using FuzzItems = tolvo::config::EntryItems;

struct FuzzFilterWorld {
    std::unique_ptr<tolvo::host::FilterLibrary> filter;
    std::unique_ptr<tolvo::host::Driver> driver;
    std::string unid;  // the kept document of "scratch.nsf"
};

/* Set up once per process; `database` holds the configuration entry's items
 * beside "DBPath", which say what the scratch database allows. */
inline FuzzFilterWorld& TheFuzzFilterWorld(const FuzzItems& database) {
    static FuzzFilterWorld* world = [&database] {
        FuzzDataDirectory();
        auto* w = new FuzzFilterWorld;
        VadavDbCreate("scratch.nsf", "scratch", nullptr, ACL_LEVEL_EDITOR);
        DBHANDLE db = NULLHANDLE;
        NSFDbOpen("scratch.nsf", &db);
        VadavAclSetEntry(db, ACL_ANONYMOUS_ENTRY, ACL_LEVEL_EDITOR, 0, nullptr);
        UNID doc{};
        tolvo::config::WriteEntry(db, {{"Form", "Contact"}, {"Subject", "Kept"}, {"Body", "Text"}}, nullptr,
                                  &doc);
        NSFDbClose(db);
        char text[40];
        snprintf(text, sizeof text, "%08X%08X%08X%08X", doc.File.Innards[1], doc.File.Innards[0],
                 doc.Note.Innards[1], doc.Note.Innards[0]);
        w->unid = text;

        tolvo::config::CreateDatabase("korbane.nsf", "Korbane configuration");
        DBHANDLE config = NULLHANDLE;
        NSFDbOpen("korbane.nsf", &config);
        UNID server{};
        tolvo::config::WriteEntry(config, {{"ServerName", "*"}}, nullptr, &server);
        FuzzItems entry{{"DBPath", "scratch.nsf"}};
        entry.insert(entry.end(), database.begin(), database.end());
        tolvo::config::WriteEntry(config, entry, &server, nullptr);
        NSFDbClose(config);
        OSSetEnvironmentVariable("KorbaneConfigurationDB", "korbane.nsf");
        OSSetEnvironmentVariable("KorbaneTolvoAPI", "1");
        OSSetEnvironmentVariable("KorbaneDSAPIAllowAnonymous", "1");

        Dl_info info{};
        if (!dladdr(reinterpret_cast<void*>(&ProcessRESTRequest), &info) || !info.dli_fname) std::abort();
        std::string error;
        w->filter = tolvo::host::FilterLibrary::Load(info.dli_fname, &error);
        if (!w->filter) std::abort();
        w->driver = std::make_unique<tolvo::host::Driver>(w->filter.get(), tolvo::host::DriverOptions{});
        return w;
    }();
    return *world;
}

#endif
