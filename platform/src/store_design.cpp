// Design lookup: a design note by the name or an alias of its $TITLE within a
// note class, filtered by a design-flag pattern matched against $Flags.
#include "store_internal.h"

#include <vadav/design.h>

#include <cstring>

namespace vadav::store {
namespace {

// Finds a design note by walking the live notes of one class in note ID order and returning the
// first that passes every test. The three lookup entry points differ only in the pattern and
// private switch they hand to Find. For each candidate, Find compares the stored title, then the
// flags, and loads the whole note for an access check only when that is needed. Trimming strips
// spaces alone, so tabs still count in a comparison.
std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) return std::string();
    size_t b = s.find_last_not_of(' ');
    return s.substr(a, b - a + 1);
}

// First item of the name as text values (a text gives one value).
std::vector<std::string> StoredTexts(sqlite3* sql, NOTEID id, const char* name) {
    // The lowest ord wins when a note repeats the item. A missing item and a failed step both give
    // an empty list.
    Stmt s(
        sql,
        "SELECT type, value FROM items WHERE noteid = ?1 AND name = ?2 COLLATE NOCASE ORDER BY ord LIMIT 1");
    s.bind(1, id).bind(2, std::string(name));
    if (s.step() != SQLITE_ROW) return {};
    auto v = s.blob(1);
    return TextValues(static_cast<WORD>(s.col(0)), v.data(), v.size());
}

bool TitleMatches(const std::vector<std::string>& titles, const std::string& name) {
    std::string want = Trim(name);
    for (const auto& title : titles) {
        // The whole title is tried before its parts, so a name that itself contains a bar can
        // match.
        if (EqualNoCase(Trim(title), want)) return true;
        size_t start = 0;
        // The <= lets an empty last part be tested: for "A|" the parts are "A" and "", after which
        // start is 3 and the loop ends.
        while (start <= title.size()) {
            size_t bar = title.find('|', start);
            if (bar == std::string::npos) bar = title.size();
            if (EqualNoCase(Trim(title.substr(start, bar - start)), want)) return true;
            start = bar + 1;
        }
    }
    return false;
}

STATUS Find(DBHANDLE handle, const char* name, WORD noteClass, const char* pattern, bool privateNotes,
            NOTEID* retNoteID) {
    if (!name || !retNoteID) return ERR_BAD_PARAM;
    *retNoteID = 0;
    auto lock = StoreLock();
    auto db = FindDatabase(handle);
    if (!db) return ERR_INVALID_HANDLE;
    // A directory handle has a null sql, so it must be turned away before any statement is made.
    if (db->directory) return ERR_NOT_SUPPORTED;
    // A class word matches with or without its default bit: two values, so
    // the class index is used and the deletion stubs (which pile up with
    // every deleted document) are not read on each lookup.
    const WORD wanted = WORD((noteClass & NOTE_CLASS_ALL & ~NOTE_CLASS_PRIVATE) |
                             (privateNotes ? NOTE_CLASS_PRIVATE : 0));
    Stmt s(db->sql, "SELECT noteid FROM notes WHERE deleted = 0 AND class IN (?1, ?2) ORDER BY noteid");
    s.bind(1, wanted).bind(2, wanted | NOTE_CLASS_DEFAULT);
    std::vector<NOTEID> candidates;
    while (s.step() == SQLITE_ROW) candidates.push_back(static_cast<NOTEID>(s.col(0)));
    for (NOTEID id : candidates) {
        if (!TitleMatches(StoredTexts(db->sql, id, "$TITLE"), name)) continue;
        if (pattern) {
            auto flags = StoredTexts(db->sql, id, "$Flags");
            // A note without $Flags is tested as having no flags: "+A" rejects it, "-A" accepts
            // it.
            if (!VadavDesignFlagsMatch(flags.empty() ? "" : flags[0].c_str(), pattern)) continue;
        }
        // Server handles skip the load for ordinary lookups, but a private lookup checks reading
        // rights for them too.
        if (privateNotes || !db->access.server) {
            Note note;
            note.db = db;
            const STATUS loaded = LoadNote(*db, id, &note);
            if (loaded == ERR_MEMORY) return loaded;  // not knowing is no "not found"
            if (loaded != NOERROR || !CanRead(*db, note)) continue;
        }
        *retNoteID = id;
        return NOERROR;
    }
    return ERR_NOT_FOUND;
}

}  // namespace
}  // namespace vadav::store

using namespace vadav::store;

extern "C" {

// Each sign starts a group, and all groups must hold: + needs one of its letters, - none, * every
// one. With "(+AB-C", flags "B" pass and "BC" fail.
BOOL VadavDesignFlagsMatch(const char* flags, const char* pattern) {
    if (!pattern) return TRUE;
    std::string f = flags ? flags : "";
    const char* p = pattern;
    if (*p == '(') ++p;
    // Letters ahead of the first sign are all required.
    char mode = '*';
    std::string set;
    auto holds = [&]() {
        // An empty group holds, so a leading sign or an empty pattern rejects nothing.
        if (set.empty()) return true;
        switch (mode) {
            case '+':
                for (char c : set)
                    if (f.find(c) != std::string::npos) return true;
                return false;
            case '-':
                for (char c : set)
                    if (f.find(c) != std::string::npos) return false;
                return true;
            default:
                for (char c : set)
                    if (f.find(c) == std::string::npos) return false;
                return true;
        }
    };
    for (; *p; ++p) {
        if (*p == '+' || *p == '-' || *p == '*') {
            if (!holds()) return FALSE;
            mode = *p;
            set.clear();
        } else {
            set += *p;
        }
    }
    // The last group has no sign after it to trigger its test.
    return holds() ? TRUE : FALSE;
}

STATUS NIFFindDesignNote(DBHANDLE db, const char* name, WORD noteClass, NOTEID* retNoteID) {
    return Find(db, name, noteClass, nullptr, false, retNoteID);
}

STATUS NIFFindDesignNoteExt(DBHANDLE db, const char* name, WORD noteClass, const char* flagsPattern,
                            NOTEID* retNoteID, DWORD /*options*/) {
    return Find(db, name, noteClass, flagsPattern, false, retNoteID);
}

STATUS NIFFindPrivateDesignNote(DBHANDLE db, const char* name, WORD noteClass, NOTEID* retNoteID) {
    return Find(db, name, noteClass, nullptr, true, retNoteID);
}

}  // extern "C"
