// The configuration database of Korbane Tolvo as the tools build it: its
// design (the view "Servers" over server, database, form and view documents)
// and the config-* commands, shared by tolvo-admin, the host's first-start
// set-up and the tests through the small library tolvoconfigdb.
#ifndef TOLVO_TOOLS_CONFIG_ADMIN_H
#define TOLVO_TOOLS_CONFIG_ADMIN_H

#include <vadav/types.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace tolvo::config {

// One entry of the view "Servers" with its indentation level.
struct Entry {
    NOTEID id;
    WORD level;
};

// The view's entries in order, with their indentation levels.
STATUS ReadEntries(DBHANDLE db, std::vector<Entry>* entries);

// Creates the configuration database: the view "Servers" (responses under
// their parents) and an access control list under which the filter's start-up
// check (made as the anonymous session user) can open it.
STATUS CreateDatabase(const char* path, const char* title);

// The text items of one entry, name and value.
using EntryItems = std::vector<std::pair<const char*, const char*>>;

// Writes a new entry of text items, a response to `parent` when one is
// given; its UNID goes to *unid when asked for.
STATUS WriteEntry(DBHANDLE db, const EntryItems& items, const UNID* parent, UNID* unid);

struct Found {
    NOTEID server = 0, database = 0, element = 0;
};

// Finds the server document (exact name), the database under it (path, '\'
// and case ignored) and the form or view under that (kind "Form"/"View").
STATUS Find(DBHANDLE db, const std::string& server, const std::string& dbPath, const char* kind,
            const std::string& name, Found* found);

// Writes "tolvo-admin: WHAT: <status text> (<status>)" to err; returns 1.
// Every tolvo-admin command reports a failed status this way.
int Report(FILE* err, STATUS st, const std::string& what);

// The same for a database that did not open: "tolvo-admin: no database
// PATH: file not found" when no file is at PATH (in the data directory, or
// absolute), else Report's line for WHAT. Returns 1.
int ReportOpen(FILE* err, STATUS st, const std::string& path, const std::string& what);

// Runs one config-* command (args without the program name and --data).
// Returns -1 when the command is not a config-* command, else the exit code
// (0 done, 1 failed, 2 usage error).
int RunCommand(const std::vector<std::string>& args, FILE* out, FILE* err);

}  // namespace tolvo::config

#endif
