// The world of a fuzz target: a temporary data directory (removed at exit), a
// quiet log and, for those that need the engine, one session.
#ifndef TOLVO_FUZZ_SESSION_H
#define TOLVO_FUZZ_SESSION_H

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <vadav/database.h>
#include <vadav/env.h>
#include <vadav/formula.h>
#include <vadav/item.h>
#include <vadav/memory.h>
#include <vadav/search.h>
#include <vadav/view.h>

#include "filter/samples.h"

#include "filter/filter.h"
#include "session/session.h"

/* A temporary data directory (removed at exit), a quiet log, no sync per
 * commit and a small formula budget, set up once per process: what the
 * stand-in writes stays out of the working tree. */
inline void FuzzDataDirectory() {
    static std::string data_directory;  // made before the clean-up below is registered
    static bool ready = [] {
        char directory[] = "/tmp/tolvo-fuzz-XXXXXX";
        if (!mkdtemp(directory)) std::abort();
        data_directory = directory;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(data_directory, ignored);
        });
        VadavInit(directory);
        VadavLogToStderr(FALSE);
        // Inputs per second count more here than durability or the full
        // formula budget: no sync per commit, and a formula that would run
        // long ends early.
        OSSetEnvironmentVariable("TolvoStoreSynchronous", "NORMAL");
        VadavSetFormulaWorkBudget(100000);
        return true;
    }();
    (void)ready;
}

inline LSXLsiSession* FuzzSession() {
    static LSXLsiSession* session = [] {
        FuzzDataDirectory();
        if (WireFilter()) std::abort();  // the engine's services, as the filter's start sets them
        return new LSXLsiSession();
    }();
    return session;
}

/* A new database of the data directory, opened (the target stops when it
 * cannot be made). */
inline DBHANDLE FuzzDatabase(const char* path) {
    FuzzDataDirectory();
    DBHANDLE db = NULLHANDLE;
    if (VadavDbCreate(path, "Fuzz", nullptr, ACL_LEVEL_MANAGER) || NSFDbOpen(path, &db)) std::abort();
    return db;
}

/* The shipped rich-text sample memos written into the database, with their
 * view: the ids of its documents (the target stops when they cannot be made). */
inline std::vector<NOTEID> FuzzSampleMemos(DBHANDLE db) {
    VADAV_VIEW_COLUMN column{"Subject", "Subject", nullptr, VCF1_M_Sort, 40};
    NOTEID view = 0;
    if (VadavCreateView(db, "Memos|memos", "SELECT Form = \"Memo\"", &column, 1, 0, "", &view) ||
        TolvoWriteRichTextSamples(db))
        std::abort();
    auto collect = [](void* param, SEARCH_MATCH* match, void*) -> STATUS {
        static_cast<std::vector<NOTEID>*>(param)->push_back(match->ID.NoteID);
        return 0;
    };
    std::vector<NOTEID> all;
    if (NSFSearch(db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, collect, &all, nullptr) || all.empty())
        std::abort();
    return all;
}

/* The values of a note's "Body" items, to tell whether a call changed them. */
using FuzzValues = std::vector<std::vector<uint8_t>>;

inline FuzzValues FuzzBodyValues(NOTEHANDLE note) {
    FuzzValues values;
    BLOCKID item{}, value{};
    WORD type = 0;
    DWORD size = 0;
    STATUS status = NSFItemInfo(note, "Body", 4, &item, &type, &value, &size);
    while (status == NOERROR || ERR(status) == ERR_ITEM_NEXT_WARNING) {
        const uint8_t* bytes = static_cast<const uint8_t*>(OSLockBlock(value));
        if (bytes) {
            values.emplace_back(bytes, bytes + size);
            OSUnlockBlock(value);
        }
        BLOCKID previous = item;
        status = NSFItemInfoNext(note, previous, "Body", 4, &item, &type, &value, &size);
    }
    return values;
}

#endif
