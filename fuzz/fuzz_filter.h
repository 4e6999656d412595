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
#include <vadav/search.h>
#include <vadav/view.h>

#include "config_admin.h"
#include "filter/filter.h"
#include "filter/samples.h"
#include "host_driver.h"

using FuzzItems = tolvo::config::EntryItems;

struct FuzzFilterWorld {
    std::unique_ptr<tolvo::host::FilterLibrary> filter;
    std::unique_ptr<tolvo::host::Driver> driver;
    std::string unid;  // the kept document of "scratch.nsf"
    std::string memo;  // a sample memo of "richtext.nsf", when it was laid out
    std::vector<std::string> memos;  // all of them, in the order of their notes
};

/* The rich-text sample database "richtext.nsf" (its "Memos" view and sample
 * memos, anonymous editors); the UNID of its table memo, or "" on failure;
 * every memo's UNID into *all when given. */
inline std::string FuzzRichTextSamples(std::vector<std::string>* all = nullptr) {
    if (VadavDbCreate("richtext.nsf", "Korbane Tolvo Rich Text", nullptr, ACL_LEVEL_EDITOR)) return "";
    DBHANDLE db = NULLHANDLE;
    if (NSFDbOpen("richtext.nsf", &db)) return "";
    VadavAclSetEntry(db, ACL_ANONYMOUS_ENTRY, ACL_LEVEL_EDITOR, 0, nullptr);
    VADAV_VIEW_COLUMN column{"Subject", "Subject", nullptr, VCF1_M_Sort, 40};
    NOTEID view = 0;
    struct Found {
        DBHANDLE db;
        std::string memo;
        std::vector<std::string> all;
    } found{db, "", {}};
    auto table = [](void* param, SEARCH_MATCH* match, void*) -> STATUS {
        auto* f = static_cast<Found*>(param);
        NOTEHANDLE note = NULLHANDLE;
        if (NSFNoteOpen(f->db, match->ID.NoteID, 0, &note)) return 0;
        char subject[64] = "";
        NSFItemGetText(note, "Subject", subject, sizeof subject);
        NSFNoteClose(note);
        char text[40];
        snprintf(text, sizeof text, "%08X%08X%08X%08X", match->OriginatorID.File.Innards[1],
                 match->OriginatorID.File.Innards[0], match->OriginatorID.Note.Innards[1],
                 match->OriginatorID.Note.Innards[0]);
        f->all.push_back(text);
        if (strcmp(subject, "Sample: A table") == 0) f->memo = text;
        return 0;
    };
    if (VadavCreateView(db, "Memos|memos", "SELECT Form = \"Memo\"", &column, 1, 0, "", &view) == 0 &&
        TolvoWriteRichTextSamples(db) == 0)
        NSFSearch(db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, table, &found, nullptr);
    const std::string memo = found.memo;
    if (all) *all = found.all;
    NSFDbClose(db);
    return memo;
}

/* Set up once per process; `database` holds the configuration entry's items
 * beside "DBPath", which say what the scratch database allows (and, with
 * richText, the rich-text samples' database). */
inline FuzzFilterWorld& TheFuzzFilterWorld(const FuzzItems& database, bool richText = false) {
    static FuzzFilterWorld* world = [&database, richText] {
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
        if (richText) {
            /* Written through the loaded filter's wiring, and configured
             * before the first request reads the configuration. */
            w->memo = FuzzRichTextSamples(&w->memos);
            if (w->memo.empty()) std::abort();
            FuzzItems samples{{"DBPath", "richtext.nsf"}};
            samples.insert(samples.end(), database.begin(), database.end());
            NSFDbOpen("korbane.nsf", &config);
            tolvo::config::WriteEntry(config, samples, &server, nullptr);
            NSFDbClose(config);
        }
        return w;
    }();
    return *world;
}

#endif
