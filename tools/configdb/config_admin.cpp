// The configuration database of Korbane Tolvo, built and edited through the
// stand-in's C API: its design and the admin tool's config-* commands.
#include "config_admin.h"

#include <vadav/database.h>
#include <vadav/design.h>
#include <vadav/env.h>
#include <vadav/formula.h>
#include <vadav/item.h>
#include <vadav/memory.h>
#include <vadav/note.h>
#include <vadav/paths.h>
#include <vadav/view.h>

#include <errno.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/status.h"

namespace tolvo::config {

// Documents: Form "Server" (ServerName) at the top; "Database" (DBPath)
// responses of a server; "Form" (FormName) and "View" (ViewName) responses
// of a database.
static constexpr const char* kViewName = "Servers";
// Passed together with kViewName by ReadEntries and by the check in RunCommand, so both look the
// view up on the same terms. Change it in this one place.
static constexpr const char* kViewPattern = "-G40n^";

// Gives an item's value as text, a list joined with ',', which is the form SetList takes apart
// again. The buffer starts zeroed, so an item that yields nothing reads as "". Callers use that to
// treat missing and empty alike.
static std::string ItemText(NOTEHANDLE note, const char* item) {
    char buffer[1024] = {0};
    NSFItemConvertToText(note, item, buffer, sizeof buffer, ',');
    return buffer;
}

// Compares without regard to ASCII case. Server names, paths, form and view names and the words of
// options go through it, so "Mail.nsf" and "mail.nsf" count as the same entry.
static bool SameName(const std::string& a, const std::string& b) {
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Lets paths typed with either separator match: "mail\a.nsf" and "mail/a.nsf" become equal. Find
// applies it to both sides of the comparison; the stored value is not changed.
static std::string SlashPath(std::string path) {
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

// Reads the view's rows in view order, with the indent level of each: 0 for a server, 1 for a
// database, 2 for a form or view. Find relies on this order, in which responses follow their
// parent. The list is emptied first, so after a failure it does not hold rows from an earlier
// call.
STATUS ReadEntries(DBHANDLE db, std::vector<Entry>* entries) {
    entries->clear();
    NOTEID viewId = 0;
    STATUS st = NIFFindDesignNoteExt(db, kViewName, NOTE_CLASS_VIEW, kViewPattern, &viewId, 0);
    if (st) return st;
    HCOLLECTION coll = NULLHANDLE;
    st = NIFOpenCollection(db, db, viewId, 0, NULLHANDLE, &coll, nullptr, nullptr, nullptr, nullptr);
    if (st) return st;
    // All zeros is the position before the first row; moving on by one from there makes the read
    // begin with the first row.
    COLLECTIONPOSITION pos;
    memset(&pos, 0, sizeof pos);
    DHANDLE buffer = NULLHANDLE;
    WORD length = 0;
    DWORD returned = 0;
    WORD signal = 0;
    // The two mask bits fix the layout decoded below: each row is a 4-byte note ID followed by a
    // 2-byte indent level, 6 bytes in all. Another mask bit would change the row size.
    st = NIFReadEntries(coll, &pos, NAVIGATE_NEXT, 1, NAVIGATE_NEXT, 10000,
                        READ_MASK_NOTEID | READ_MASK_INDENTLEVELS, &buffer, &length, nullptr, &returned,
                        &signal);
    if (!st && buffer) {
        const BYTE* p = static_cast<const BYTE*>(OSLockObject(buffer));
        // Stops at whichever ends first, the number of rows reported or the bytes present. With 4
        // rows reported but a length of 20, the fourth row would need 24 bytes, so three are
        // taken.
        for (DWORD i = 0; p && i < returned && (i + 1) * 6 <= length; ++i) {
            Entry e;
            // Copied with memcpy because rows are 6 bytes apart and so not aligned for a 4-byte
            // read; the second one starts at offset 6.
            memcpy(&e.id, p + 6 * i, 4);
            memcpy(&e.level, p + 6 * i + 4, 2);
            entries->push_back(e);
        }
        OSUnlockObject(buffer);
        OSMemFree(buffer);
    }
    NIFCloseCollection(coll);
    return st;
}

// Creates the database with reader as its default access, then opens it again by path to add the
// view the other commands depend on. A null or empty title gets the default one. If adding the
// view fails, the database file stays behind and the status is returned.
STATUS CreateDatabase(const char* path, const char* title) {
    STATUS st = VadavDbCreate(path, title && *title ? title : "Korbane Tolvo configuration", nullptr,
                              ACL_LEVEL_READER);
    if (st) return st;
    DBHANDLE db = NULLHANDLE;
    st = NSFDbOpen(path, &db);
    if (st) return st;
    // One sorted column serves all four kinds of document: each is written with just one of these
    // name items, so the sum is that name, and siblings are sorted by it.
    VADAV_VIEW_COLUMN column = {"Name", "$Name", "ServerName + DBPath + FormName + ViewName", VCF1_M_Sort,
                                30};
    NOTEID viewId = 0;
    st = VadavCreateView(db, kViewName, "", &column, 1, 0, "", &viewId);
    NSFDbClose(db);
    return st;
}

// Walks the rows once and fills in the IDs it meets; what is not there stays 0 and the status is
// still NOERROR, so callers test the IDs. Take the rows A, x, B, y, M, with x under A and y under
// B. Looking for M under B and y passes over A and x, notes B, then y, then M.
STATUS Find(DBHANDLE db, const std::string& server, const std::string& dbPath, const char* kind,
            const std::string& name, Found* found) {
    std::vector<Entry> entries;
    STATUS st = ReadEntries(db, &entries);
    if (st) return st;
    *found = Found();
    bool inServer = false, inDb = false;
    for (const Entry& e : entries) {
        if (e.level == 0) {
            // A new server row after the wanted one means its responses are all behind us, so the
            // rest of the view need not be read. The test for a further database row below works
            // the same way.
            if (found->server) break;
            inServer = false;
        }
        if (e.level == 1 && found->database) break;
        if (e.level > 2) continue;
        NOTEHANDLE note = NULLHANDLE;
        // A document that cannot be opened is passed over, so one unreadable entry does not make
        // the whole search fail.
        if (NSFNoteOpen(db, e.id, 0, &note)) continue;
        if (e.level == 0 && SameName(ItemText(note, "ServerName"), server)) {
            found->server = e.id;
            inServer = true;
        } else if (e.level == 1 && inServer) {
            // An empty path matches no database, which is how config-server asks for the server
            // alone.
            inDb = !dbPath.empty() && SameName(SlashPath(ItemText(note, "DBPath")), SlashPath(dbPath));
            if (inDb) found->database = e.id;
        } else if (e.level == 2 && inDb && kind && !found->element) {
            // "Form" gives the item FormName and "View" gives ViewName. A view document has no
            // FormName, reads as "" and so cannot match a form's name.
            std::string item = std::string(kind) + "Name";
            if (SameName(ItemText(note, item.c_str()), name)) found->element = e.id;
        }
        NSFNoteClose(note);
    }
    return NOERROR;
}

// The "$REF" that makes a note a response of parent.
static STATUS AppendParent(NOTEHANDLE note, const UNID& parent) {
    // The value is a list: a 2-byte count, low byte first and here 1, followed by the parent's
    // 16-byte UNID, 18 bytes together. The item is a summary item because views build their
    // response levels from summary data.
    BYTE ref[2 + sizeof(UNID)] = {1, 0};
    memcpy(ref + 2, &parent, sizeof parent);
    return NSFItemAppend(note, ITEM_SUMMARY, "$REF", 4, TYPE_NOTEREF_LIST, ref, sizeof ref);
}

// Writes one document with the given text items, as a response when parent is given. After a first
// failure the remaining steps are skipped, but the note is closed in either case. unid is filled
// in only when the document was saved.
STATUS WriteEntry(DBHANDLE db, const EntryItems& items, const UNID* parent, UNID* unid) {
    NOTEHANDLE note = NULLHANDLE;
    STATUS st = NSFNoteCreate(db, &note);
    if (st) return st;
    for (const auto& [name, value] : items)
        if (!st) st = NSFItemSetText(note, name, value, (WORD)strlen(value));
    if (!st && parent) st = AppendParent(note, *parent);
    if (!st) st = NSFNoteUpdate(note, 0);
    ORIGINATORID oid{};
    if (!st && unid) {
        // The UNID is the File and Note parts of the originator ID; its sequence parts are left
        // out because they change with each save.
        NSFNoteGetInfo(note, _NOTE_OID, &oid);
        *unid = UNID{oid.File, oid.Note};
    }
    NSFNoteClose(note);
    return st;
}

// Opens the document to change, or a new one (a response of parent when given).
static STATUS OpenOrCreate(DBHANDLE db, NOTEID id, NOTEID parent, const char* form, NOTEHANDLE* note) {
    // An existing document is opened as it is, its Form and parent left alone. On success the
    // caller holds the note and has to update and close it; until the update nothing is stored.
    if (id) return NSFNoteOpen(db, id, 0, note);
    STATUS st = NSFNoteCreate(db, note);
    if (st) return st;
    NSFItemSetText(*note, "Form", form, MAXWORD);
    if (parent) {
        ORIGINATORID oid;
        // A caller knows the parent by note ID, but "$REF" holds a UNID, so it is looked up first.
        // If that fails, the new note is closed again and nothing has been saved.
        st = NSFDbGetNoteInfo(db, parent, &oid, nullptr, nullptr);
        if (st) {
            NSFNoteClose(*note);
            return st;
        }
        st = AppendParent(*note, UNID{oid.File, oid.Note});
    }
    return st;
}

// A text list from "a,b,c" ("none" or "": an empty text).
static STATUS SetList(NOTEHANDLE note, const char* item, const std::string& value) {
    // The old item is removed first so that the new list replaces it instead of adding to it. On a
    // new document there is nothing to remove, and the result is not looked at.
    NSFItemDelete(note, item, (WORD)strlen(item));
    std::vector<std::string> parts;
    size_t start = 0;
    // "REST,,RPC" gives REST and RPC, the empty part between the commas being dropped. The <=
    // allows one more pass after a trailing comma, where the start equals the length and the part
    // is empty.
    while (start <= value.size()) {
        size_t comma = value.find(',', start);
        std::string part =
            value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!part.empty() && !SameName(part, "none")) parts.push_back(part);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    // Nothing left, as with "none", still writes the item, with an empty text, so an earlier value
    // does not survive.
    if (parts.empty()) return NSFItemSetText(note, item, "", 0);
    STATUS st = NSFItemCreateTextList(note, item, parts[0].c_str(), (WORD)parts[0].size());
    for (size_t i = 1; !st && i < parts.size(); ++i)
        st = NSFItemAppendTextList(note, item, parts[i].c_str(), (WORD)parts[i].size(), TRUE);
    return st;
}

// One switch option: its item and the values written for yes and no
// (yesValue null: the option's value is written as a list of the words
// `words` names, "none" for none).
struct Switch {
    const char* option;
    const char* item;
    const char* yesValue;
    const char* noValue;
    // Tested with & against the kind of the document: 7 fits all three, 3 a database or form, 1 a
    // database alone.
    unsigned kinds;  // 1 database, 2 form, 4 view
    // Read when yesValue is null, so a row without a yesValue has to name its words here.
    const char* words = nullptr;
};
// ApplySwitches looks options up here and ListEntries prints the items in this order, so a new row
// is both accepted and listed without further code.
const Switch kSwitches[] = {
    {"enable", "TolvoEnabled", nullptr, nullptr, 7, "REST,RPC"},
    {"power", "PowerEnabled", nullptr, nullptr, 7, "Node,Python"},
    {"discoverable", "Discoverable", "Discoverable", "", 1},
    {"forms", "FormsAllowed", "All", "Listed", 1},
    {"views", "ViewsAllowed", "All", "Listed", 1},
    {"design", "DesignAllowed", "All", "None", 1},
    {"create", "CreateDocs", "CreateDocs", "", 3},
    {"update", "UpdateDocs", "UpdateDocs", "", 3},
    {"delete", "DeleteDocs", "DeleteDocs", "", 3},
    {"system-fields", "SystemFieldsAllowed", "SystemFields", "", 3},
    {"caller-agents", "CallerAgents", "CallerAgentsAllowed", "", 2},
};

// The same words work for each yes-or-no switch: "--create all" writes the same value as "--create
// yes". Case does not matter.
static bool Yes(const std::string& v) {
    return SameName(v, "yes") || SameName(v, "all") || SameName(v, "true");
}
// "listed" and "none" are accepted because some switches store such a word for no. What is written
// is the row's noValue, not the word typed: "--forms no" and "--forms none" both store Listed.
static bool No(const std::string& v) {
    return SameName(v, "no") || SameName(v, "listed") || SameName(v, "none") || SameName(v, "false");
}

// Writes the options given; false with a message for an unknown or misplaced one.
static bool ApplySwitches(NOTEHANDLE note, unsigned kind, const std::map<std::string, std::string>& options,
                          std::string* error) {
    // The options come in order of name, not as typed, and the first bad one ends the loop.
    // Earlier ones are then already set on the open note, so after false the caller must close it
    // without updating it.
    for (const auto& [name, value] : options) {
        // These two take an agent's name instead of yes or no, which is why they are handled
        // before the table is searched.
        if (name == "query-open" || name == "query-save") {
            if (kind != 2) {
                *error = "--" + name + " applies to forms only";
                return false;
            }
            NSFItemSetText(note, name == "query-open" ? "QueryOpenAgent" : "QuerySaveAgent", value.c_str(),
                           MAXWORD);
            continue;
        }
        const Switch* s = nullptr;
        for (const Switch& candidate : kSwitches)
            if (name == candidate.option) s = &candidate;
        if (!s) {
            *error = "unknown option --" + name;
            return false;
        }
        // For a form the kind is 2: --create has 3, and 3 & 2 is not 0, so it applies; --forms has
        // 1, and 1 & 2 is 0, so it is refused.
        if (!(s->kinds & kind)) {
            *error = "--" + name + " does not apply here";
            return false;
        }
        if (!s->yesValue) {
            /* A misspelt word would be stored and read as no switch, or as
             * another that it contains ("RESTX"): refused by name. */
            const std::string words = std::string(s->words) + ",none";
            // Checks each word between commas before anything is written. "REST,RPC" passes;
            // "REST," fails on the empty word after the comma, and so does an empty value.
            for (size_t start = 0; start <= value.size();) {
                size_t comma = value.find(',', start);
                const std::string word = value.substr(start, comma == std::string::npos ? comma : comma - start);
                bool known = false;
                for (size_t at = 0; at <= words.size() && !known;) {
                    size_t next = words.find(',', at);
                    known = SameName(word, words.substr(at, next == std::string::npos ? next : next - at));
                    // Starting one past the end stops the inner loop after the last allowed word;
                    // the outer loop uses the same step for the value.
                    at = next == std::string::npos ? words.size() + 1 : next + 1;
                }
                if (!known) {
                    *error = "--" + name + " takes " + s->words + " or none (separated by ','), not '" + word + "'";
                    return false;
                }
                start = comma == std::string::npos ? value.size() + 1 : comma + 1;
            }
            SetList(note, s->item, value);
        } else if (Yes(value)) {
            NSFItemSetText(note, s->item, s->yesValue, MAXWORD);
        } else if (No(value)) {
            NSFItemSetText(note, s->item, s->noValue, MAXWORD);
        } else {
            *error = "--" + name + " takes yes or no, not '" + value + "'";
            return false;
        }
    }
    return true;
}

// Prints the tree with two spaces of indent per level. If the view cannot be read it prints
// nothing, and a document that cannot be opened is left out.
static void ListEntries(DBHANDLE db, FILE* out) {
    std::vector<Entry> entries;
    if (ReadEntries(db, &entries)) return;
    for (const Entry& e : entries) {
        NOTEHANDLE note = NULLHANDLE;
        if (NSFNoteOpen(db, e.id, 0, &note)) continue;
        std::string indent(2 * e.level, ' ');
        if (e.level == 0) {
            fprintf(out, "%sserver %s\n", indent.c_str(), ItemText(note, "ServerName").c_str());
        } else {
            // Forms and views share a level, so the presence of FormName tells them apart; the 8
            // is the length of that name.
            std::string kind = e.level == 1                            ? "database"
                               : NSFItemIsPresent(note, "FormName", 8) ? "form"
                                                                       : "view";
            std::string name = ItemText(note, e.level == 1     ? "DBPath"
                                              : kind == "form" ? "FormName"
                                                               : "ViewName");
            fprintf(out, "%s%s %s", indent.c_str(), kind.c_str(), name.c_str());
            for (const Switch& s : kSwitches) {
                std::string v = ItemText(note, s.item);
                // Empty values are left out. A switch turned off with "" therefore disappears from
                // the line, while one whose no is a word, such as Listed, still shows.
                if (!v.empty()) fprintf(out, "  %s=%s", s.item, v.c_str());
            }
            for (const char* agent : {"QueryOpenAgent", "QuerySaveAgent"}) {
                std::string v = ItemText(note, agent);
                if (!v.empty()) fprintf(out, "  %s=%s", agent, v.c_str());
            }
            fputc('\n', out);
        }
        NSFNoteClose(note);
    }
}

// Looks for a text in three places in turn: the library's own strings, the engine's and the
// formula statuses, and then falls back to a fixed phrase. The number is printed in every case. It
// returns 1 so that a caller can report and leave with one statement.
int Report(FILE* err, STATUS st, const std::string& what) {
    char text[256] = {0};
    if (!OSLoadString(NULLHANDLE, st, text, sizeof text)) {
        const char* engine = EngineStatusText(st);
        const char* formula = engine ? engine : FormulaStatusText(st);
        snprintf(text, sizeof text, "%s", formula ? formula : "a status that has no text here");
    }
    fprintf(err, "tolvo-admin: %s: %s (%u)\n", what.c_str(), text, unsigned(st));
    return 1;
}

// For "srv!!mail/a.nsf" the part after the marks, mail/a.nsf, is looked for under the data
// directory; a path starting with "/" is used as it is. Only a file that does not exist gets the
// special message; other causes go on to Report with the status.
int ReportOpen(FILE* err, STATUS st, const std::string& path, const std::string& what) {
    /* "server!!path" names a file of this server; the status alone would
     * blame an index for a file that is not there */
    std::string file = path.substr(path.find("!!") == std::string::npos ? 0 : path.find("!!") + 2);
    char data[MAXPATH + 1] = "";
    OSGetDataDirectory(data);
    if (!file.empty() && file[0] != '/') file = std::string(data) + "/" + file;
    struct stat sb;
    if (!file.empty() && lstat(file.c_str(), &sb) != 0 && errno == ENOENT) {
        fprintf(err, "tolvo-admin: no database %s: file not found\n", path.c_str());
        return 1;
    }
    return Report(err, st, what);
}

static int Fail(FILE* err, const std::string& message) {
    fprintf(err, "tolvo-admin: %s\n", message.c_str());
    return 1;
}

// Exit code 2 marks a mistake in the command line, as against the 1 of Fail and Report for a
// request that was understood but could not be done. An empty message prints just the hint.
static int Usage(FILE* err, const std::string& message) {
    if (!message.empty()) fprintf(err, "tolvo-admin: %s\n", message.c_str());
    fputs("tolvo-admin COMMAND --help explains a command, its operands and switches\n", err);
    return 2;
}

// Returns -1 for a command that is not a config- one, so the caller can hand it on; other results
// are exit codes. The words are first split into positional ones and options. config-create runs
// before a database is opened, and the remaining commands share the opening and the check for the
// view.
int RunCommand(const std::vector<std::string>& args, FILE* out, FILE* err) {
    if (args.empty() || args[0].compare(0, 7, "config-") != 0) return -1;
    const std::string& command = args[0];
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i].size() > 2 && args[i].compare(0, 2, "--") == 0) {
            std::string name = args[i].substr(2);
            // The one option without a value. Treated like the others it would swallow the next
            // word, so "--ini PATH" would lose its path.
            if (name == "ini") {
                options[name] = "yes";
                continue;
            }
            if (i + 1 >= args.size()) return Usage(err, "option --" + name + " needs a value");
            // The next word is taken whatever it looks like, and a repeated option keeps its last
            // value. Unknown names are not caught here but in ApplySwitches.
            options[name] = args[++i];
        } else {
            positional.push_back(args[i]);
        }
    }
    // The words a command takes, by name: a missing one is named, and an extra
    // one that reads like the value of --enable or --power is pointed at it.
    auto need = [&](std::vector<std::string> names) {
        // Gives 0 when the count fits and otherwise prints the reason and gives 2, which the
        // callers return. "config-form c.nsf srv" says that it takes PATH SERVER DBPATH NAME and
        // that DBPATH NAME are missing.
        if (positional.size() == names.size()) return 0;
        std::string all;
        for (const std::string& name : names) all += " " + name;
        std::string said = command + " takes" + all;
        if (positional.size() < names.size()) {
            said += ": ";
            for (size_t i = positional.size(); i < names.size(); ++i)
                said += names[i] + (i + 1 < names.size() ? " " : "");
            return Usage(err, said + (names.size() - positional.size() > 1 ? " are" : " is") + " missing");
        }
        const std::string& extra = positional[names.size()];
        said += "; \"" + extra + "\" is one word too many";
        // Searches inside the word, so "REST,RPC" typed without its option is recognised and the
        // message suggests --enable REST,RPC.
        const char* option = strcasestr(extra.c_str(), "Node") || strcasestr(extra.c_str(), "Python") ? "--power"
                             : strcasestr(extra.c_str(), "REST") || strcasestr(extra.c_str(), "RPC") ||
                                     strcasecmp(extra.c_str(), "none") == 0
                                 ? "--enable"
                                 : nullptr;
        if (option) said += std::string(" (switches are options: ") + option + " " + extra + ")";
        return Usage(err, said);
    };

    if (command == "config-create") {
        if (int rc = need({"PATH"})) return rc;
        STATUS st = CreateDatabase(positional[0].c_str(),
                                   options.count("title") ? options["title"].c_str() : nullptr);
        if (st) return Report(err, st, positional[0]);
        // Done after the creation succeeded, so the setting does not come to name a database that
        // could not be created.
        if (options.count("ini")) OSSetEnvironmentVariable("KorbaneConfigurationDB", positional[0].c_str());
        fprintf(out, "Created the configuration database %s\n", positional[0].c_str());
        return 0;
    }
    if (positional.empty()) return Usage(err, command + " needs the configuration database's PATH");
    DBHANDLE db = NULLHANDLE;
    STATUS st = NSFDbOpen(positional[0].c_str(), &db);
    if (st) return ReportOpen(err, st, positional[0], positional[0]);
    // Closes the database on each return below, of which there are many. Notes opened further down
    // are closed by hand before that.
    struct Closer {
        DBHANDLE h;
        ~Closer() { NSFDbClose(h); }
    } closer{db};
    NOTEID viewId = 0;
    // Without this check the commands that write could add documents to some unrelated database
    // given by mistake.
    if (NIFFindDesignNoteExt(db, kViewName, NOTE_CLASS_VIEW, kViewPattern, &viewId, 0))
        return Fail(err, positional[0] + " has no view \"Servers\" (not a configuration database)");

    if (command == "config-list") {
        if (int rc = need({"PATH"})) return rc;
        ListEntries(db, out);
        return 0;
    }
    if (command == "config-server") {
        if (int rc = need({"PATH", "NAME"})) return rc;
        if (!options.empty()) return Usage(err, "config-server takes no options");
        Found f;
        if ((st = Find(db, positional[1], "", nullptr, "", &f))) return Report(err, st, positional[0]);
        // Adding a server twice is not an error: the second run changes nothing and also ends with
        // 0.
        if (f.server) {
            fprintf(out, "Server %s is already configured\n", positional[1].c_str());
            return 0;
        }
        NOTEHANDLE note = NULLHANDLE;
        if ((st = OpenOrCreate(db, 0, 0, "Server", &note))) return Report(err, st, positional[1]);
        NSFItemSetText(note, "ServerName", positional[1].c_str(), MAXWORD);
        st = NSFNoteUpdate(note, 0);
        NSFNoteClose(note);
        if (st) return Report(err, st, positional[1]);
        fprintf(out, "Added server %s\n", positional[1].c_str());
        return 0;
    }

    unsigned kind = command == "config-db"     ? 1
                    : command == "config-form" ? 2
                    : command == "config-view" ? 4
                                               : 0;
    if (!kind) return Usage(err, "unknown command " + command);
    if (int rc = kind == 1 ? need({"PATH", "SERVER", "DBPATH"}) : need({"PATH", "SERVER", "DBPATH", "NAME"}))
        return rc;
    const std::string& server = positional[1];
    const std::string& dbPath = positional[2];
    // For config-db the path is itself the name, so the length check and the messages below can
    // treat the three kinds alike.
    std::string name = kind == 1 ? dbPath : positional[3];
    if (name.empty() || name.size() > (kind == 1 ? 255u : 131u))
        return Usage(err, "the name is empty or too long");
    const char* elementKind = kind == 2 ? "Form" : kind == 4 ? "View" : nullptr;
    Found f;
    if ((st = Find(db, server, dbPath, elementKind, name, &f))) return Report(err, st, positional[0]);
    if (!f.server) return Fail(err, "no server document \"" + server + "\" (add it with config-server)");
    if (kind == 1 && !f.database) {
        // Opened just to see that it can be, then closed. The test is made for a new entry; the
        // switches of an existing one can be changed while its database is not available.
        DBHANDLE check = NULLHANDLE;
        if ((st = NSFDbOpen(dbPath.c_str(), &check)))
            return ReportOpen(err, st, dbPath, "cannot open database " + dbPath);
        NSFDbClose(check);
    }
    if (kind != 1 && !f.database)
        return Fail(err,
                    "no database document \"" + dbPath + "\" under " + server + " (add it with config-db)");

    // 0 here means the document is new, which decides between Added and Changed at the end. A
    // database hangs under its server, a form or view under its database.
    NOTEID existing = kind == 1 ? f.database : f.element;
    NOTEID parent = kind == 1 ? f.server : f.database;
    NOTEHANDLE note = NULLHANDLE;
    if ((st = OpenOrCreate(db, existing, parent, elementKind ? elementKind : "Database", &note)))
        return Report(err, st, name);
    // Written for a new document only. Since the search ignores case, and for a database path the
    // kind of slash, a later command may spell the name differently; the stored spelling stays.
    if (!existing)
        NSFItemSetText(note,
                       kind == 1   ? "DBPath"
                       : kind == 2 ? "FormName"
                                   : "ViewName",
                       name.c_str(), MAXWORD);
    std::string error;
    // The note is closed without an update, so switches already set on it before the bad one are
    // not stored.
    if (!ApplySwitches(note, kind, options, &error)) {
        NSFNoteClose(note);
        return Usage(err, error);
    }
    st = NSFNoteUpdate(note, 0);
    NSFNoteClose(note);
    if (st) return Report(err, st, name);
    fprintf(out, "%s %s %s\n", existing ? "Changed" : "Added",
            kind == 1   ? "database"
            : kind == 2 ? "form"
                        : "view",
            name.c_str());
    return 0;
}

}  // namespace tolvo::config
