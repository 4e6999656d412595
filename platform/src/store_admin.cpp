// The admin tool's commands (tolvo-admin): create databases, manage access
// control lists, add directory users and groups, list notes and dump items.
// Everything runs as the server; paths stay inside the data directory. Texts
// are typed and shown in UTF-8 and stored in LMBCS.
#include "store_internal.h"

#include <vadav/env.h>
#include <vadav/memory.h>
#include <vadav/nls.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

namespace vadav::store {
namespace {

const char* const kLevels[] = {"noaccess", "depositor", "reader", "author", "editor", "designer", "manager"};

struct Io {
    FILE* in;
    FILE* out;
    FILE* err;
};

int Fail(const Io& io, STATUS st, const char* what) {
    char text[256];
    if (!OSLoadString(NULLHANDLE, st, text, sizeof text))
        snprintf(text, sizeof text, "no text for this status");
    fprintf(io.err, "tolvo-admin: %s: %s (%u)\n", what, text, unsigned(st));
    return 1;
}

/* A database that did not open: a file that is not there is said so, not
 * blamed on an index. */
int FailOpen(const Io& io, STATUS st, const std::string& path) {
    std::string rel, full;
    bool directory = false;
    PathFacts facts;
    if (st == ERR_NOT_FOUND && ResolvePath(path.c_str(), &rel, &full, &directory, &facts) == NOERROR && !directory &&
        facts.known && !facts.found) {
        fprintf(io.err, "tolvo-admin: no database %s: file not found\n", path.c_str());
        return 1;
    }
    return Fail(io, st, path.c_str());
}

int Usage(const Io& io, const char* message) {
    if (message) fprintf(io.err, "tolvo-admin: %s\n", message);
    fputs("tolvo-admin --help lists the commands; tolvo-admin COMMAND --help explains one\n", io.err);
    return 2;
}

bool ParseLevel(const std::string& text, WORD* level) {
    for (WORD i = 0; i < 7; ++i)
        if (EqualNoCase(text, kLevels[i])) {
            *level = i;
            return true;
        }
    return false;
}

// Positional arguments and --options (those in `flags` take no value).
struct Args {
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;
};

bool Split(const std::vector<std::string>& in, const std::vector<std::string>& valued,
           const std::vector<std::string>& flags, Args* out, std::string* error) {
    for (size_t i = 0; i < in.size(); ++i) {
        const std::string& a = in[i];
        if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
            std::string name = a.substr(2);
            if (std::find(flags.begin(), flags.end(), name) != flags.end()) {
                out->options[name].assign(1, '1');
            } else if (std::find(valued.begin(), valued.end(), name) != valued.end()) {
                if (i + 1 >= in.size()) {
                    *error = "option --" + name + " needs a value";
                    return false;
                }
                out->options[name] = in[++i];
            } else {
                *error = "unknown option " + a;
                return false;
            }
        } else {
            out->positional.push_back(a);
        }
    }
    return true;
}

std::string UnidText(const ORIGINATORID& oid) {
    char buf[40];
    snprintf(buf, sizeof buf, "%08X%08X%08X%08X", oid.File.Innards[1], oid.File.Innards[0],
             oid.Note.Innards[1], oid.Note.Innards[0]);
    return buf;
}

bool ParseHex(const std::string& text, DWORD* value) {
    if (text.empty() || text.size() > 8) return false;
    char* end = nullptr;
    unsigned long v = strtoul(text.c_str(), &end, 16);
    if (*end) return false;
    *value = static_cast<DWORD>(v);
    return true;
}

// Text for the terminal (UTF-8) from the command line and back into the
// stored form, LMBCS: converted once, here.
std::string Translated(WORD mode, const std::string& s) {
    if (s.empty()) return s;
    const WORD in = static_cast<WORD>(std::min<size_t>(s.size(), 0x5000));
    std::string out(3u * in + 16, '\0');
    const WORD n = OSTranslate(mode, s.data(), in, out.data(), static_cast<WORD>(out.size()));
    out.resize(n);
    return out;
}

// A stored (LMBCS) text as UTF-8 on one line: control characters as '.',
// at most max characters, the last one whole.
std::string Printable(const std::string& lmbcs, size_t max) {
    const std::string s = Translated(OS_TRANSLATE_LMBCS_TO_NATIVE, lmbcs);
    std::string out;
    size_t characters = 0, i = 0;
    for (; i < s.size() && characters < max; ++characters) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        if (i + n > s.size()) n = s.size() - i;
        if (c < 0x20 || c == 0x7F)
            out += '.';
        else
            out.append(s, i, n);
        i += n;
    }
    if (i < s.size()) out += "...";
    return out;
}

// A typed text in the form the store keeps (LMBCS); false, said on standard
// error, when it is not UTF-8 or too long for any stored text.
bool StoredText(const Io& io, const std::string& typed, std::string* lmbcs) {
    if (typed.size() > 0x5000) {
        fprintf(io.err, "tolvo-admin: a text of %zu bytes is too long\n", typed.size());
        return false;
    }
    *lmbcs = Translated(OS_TRANSLATE_NATIVE_TO_LMBCS, typed);
    // Bytes that are not UTF-8 come out as a substitute: a name nobody typed.
    if (Translated(OS_TRANSLATE_LMBCS_TO_NATIVE, *lmbcs) != typed) {
        std::string shown = typed.substr(0, 80);
        for (char& c : shown)
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
        fprintf(io.err, "tolvo-admin: \"%s\" is not UTF-8 text\n", shown.c_str());
        return false;
    }
    return true;
}

// A refusal of a name: the store keeps names of at most MAXUSERNAME - 1
// bytes as stored, which a name beyond ASCII reaches sooner than its
// UTF-8 length shows.
int FailName(const Io& io, STATUS st, const std::string& typed) {
    if (st != ERR_VALUE_TOO_BIG) return Fail(io, st, typed.c_str());
    fprintf(io.err, "tolvo-admin: %s: a name is at most %d bytes as stored (LMBCS)\n", typed.c_str(),
            MAXUSERNAME - 1);
    return 1;
}

class DbGuard {
public:
    explicit DbGuard(DBHANDLE h) : h_(h) {}
    ~DbGuard() {
        if (h_) NSFDbClose(h_);
    }

private:
    DBHANDLE h_;
};

int Create(const Io& io, const Args& a) {
    if (a.positional.size() != 1) return Usage(io, "create needs one PATH");
    WORD level = ACL_LEVEL_NOACCESS;
    auto it = a.options.find("default");
    if (it != a.options.end() && !ParseLevel(it->second, &level)) return Usage(io, "unknown access level");
    DBID replica{};
    const DBID* replicaArg = nullptr;
    it = a.options.find("replica");
    if (it != a.options.end()) {
        const std::string& r = it->second;
        if (r.size() != 16 || !ParseHex(r.substr(0, 8), &replica.Innards[1]) ||
            !ParseHex(r.substr(8), &replica.Innards[0]))
            return Usage(io, "a replica id is 16 hexadecimal digits");
        replicaArg = &replica;
    }
    it = a.options.find("title");
    std::string title = it != a.options.end() ? Translated(OS_TRANSLATE_NATIVE_TO_LMBCS, it->second) : std::string();
    STATUS st = VadavDbCreate(a.positional[0].c_str(), title.c_str(), replicaArg, level);
    if (st) return Fail(io, st, a.positional[0].c_str());
    fprintf(io.out, "created %s\n", a.positional[0].c_str());
    return 0;
}

void PrintAclEntry(const char* name, WORD level, WORD flags, const char* roles, void* context) {
    FILE* out = static_cast<FILE*>(context);
    std::string shown = Printable(name, MAXUSERNAME);
    size_t characters = 0;
    for (char c : shown) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    if (characters < 30) shown.append(30 - characters, ' ');  // a column of characters, not bytes
    fprintf(out, "%s %-9s%s%s%s%s\n", shown.c_str(), level < 7 ? kLevels[level] : "?",
            (flags & ACL_FLAG_CREATE_DOCUMENTS) ? " create" : "",
            (flags & ACL_FLAG_DELETE_DOCUMENTS) ? " delete" : "", *roles ? " roles=" : "",
            Printable(roles, 4096).c_str());
}

int Acl(const Io& io, const std::string& command, const Args& a) {
    size_t want = command == "acl" ? 1 : command == "acl-remove" ? 2 : 3;
    if (a.positional.size() != want) return Usage(io, "wrong number of arguments");
    DBHANDLE h = NULLHANDLE;
    STATUS st = NSFDbOpen(a.positional[0].c_str(), &h);
    if (st) return FailOpen(io, st, a.positional[0]);
    DbGuard guard(h);
    if (command == "acl") {
        st = VadavAclEnum(h, PrintAclEntry, io.out);
        return st ? Fail(io, st, command.c_str()) : 0;
    }
    std::string name;
    if (!StoredText(io, a.positional[1], &name)) return 2;
    if (command == "acl-remove") {
        st = VadavAclDeleteEntry(h, name.c_str());
    } else {
        WORD level;
        if (!ParseLevel(a.positional[2], &level)) return Usage(io, "unknown access level");
        WORD flags = (a.options.count("create") ? ACL_FLAG_CREATE_DOCUMENTS : 0) |
                     (a.options.count("delete") ? ACL_FLAG_DELETE_DOCUMENTS : 0);
        auto typedRoles = a.options.find("roles");
        std::string roles;
        if (typedRoles != a.options.end() && !StoredText(io, typedRoles->second, &roles)) return 2;
        st = VadavAclSetEntry(h, name.c_str(), level, flags, typedRoles != a.options.end() ? roles.c_str() : nullptr);
        if (st == ERR_VALUE_TOO_BIG) return FailName(io, st, a.positional[1]);
    }
    return st ? Fail(io, st, command.c_str()) : 0;
}

int UserAdd(const Io& io, const Args& a) {
    if (a.positional.size() != 1) return Usage(io, "user-add needs one FULLNAME");
    std::string password;
    bool none = a.options.count("no-password") != 0;
    if (!none) {
        char line[1024];
        if (!io.in || !fgets(line, sizeof line, io.in)) return Usage(io, "no password on standard input");
        password = line;
        while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) password.pop_back();
        memset(line, 0, sizeof line);
        if (password.empty()) return Usage(io, "empty password");
    }
    // The names as the directory keeps them; the password as typed (only
    // its hash is kept, and a login's password is checked as the client sends it).
    std::string fullName, shortName, internet;
    auto stored = [&](const char* option, std::string* out) {
        auto it = a.options.find(option);
        return it == a.options.end() || StoredText(io, it->second, out);
    };
    if (!StoredText(io, a.positional[0], &fullName) || !stored("short", &shortName) || !stored("internet", &internet)) {
        std::fill(password.begin(), password.end(), '\0');
        return 2;
    }
    auto given = [&](const char* option, const std::string& value) {
        return a.options.count(option) ? value.c_str() : nullptr;
    };
    STATUS st = VadavDirectorySetUser(fullName.c_str(), given("short", shortName), given("internet", internet),
                                      none ? nullptr : password.c_str());
    std::fill(password.begin(), password.end(), '\0');
    if (st) return FailName(io, st, a.positional[0]);
    fprintf(io.out, "user %s saved\n", a.positional[0].c_str());
    return 0;
}

int GroupSet(const Io& io, const Args& a) {
    if (a.positional.size() != 2) return Usage(io, "group-set needs NAME and MEMBERS");
    std::string name, members;
    if (!StoredText(io, a.positional[0], &name) || !StoredText(io, a.positional[1], &members)) return 2;
    STATUS st = VadavDirectorySetGroup(name.c_str(), members.c_str());
    if (st) return FailName(io, st, a.positional[0]);
    fprintf(io.out, "group %s saved\n", a.positional[0].c_str());
    return 0;
}

int ServerSet(const Io& io, const Args& a) {
    if (a.positional.size() != 2) return Usage(io, "server-set needs NAME and HOSTDOMAIN");
    std::string name, hostDomain;
    if (!StoredText(io, a.positional[0], &name) || !StoredText(io, a.positional[1], &hostDomain)) return 2;
    STATUS st = VadavDirectorySetServer(name.c_str(), hostDomain.c_str());
    if (st) return FailName(io, st, a.positional[0]);
    fprintf(io.out, "server %s saved\n", a.positional[0].c_str());
    return 0;
}

int List(const Io& io, const Args& a) {
    if (a.positional.size() != 1) return Usage(io, "list needs one PATH");
    DBHANDLE h = NULLHANDLE;
    STATUS st = NSFDbOpen(a.positional[0].c_str(), &h);
    if (st) return FailOpen(io, st, a.positional[0]);
    DbGuard guard(h);
    auto db = FindDatabase(h);
    if (!db || db->directory) return Fail(io, ERR_NOT_SUPPORTED, a.positional[0].c_str());
    std::vector<std::pair<NOTEID, bool>> ids;
    {
        Stmt s(db->sql, "SELECT noteid, deleted FROM notes ORDER BY noteid");
        while (s.step() == SQLITE_ROW) ids.emplace_back(static_cast<NOTEID>(s.col(0)), s.col(1) != 0);
    }
    for (auto [id, deleted] : ids) {
        Note note;
        note.db = db;
        if (deleted) {
            fprintf(io.out, "%08X  (deletion stub)\n", id);
            continue;
        }
        if (LoadNote(*db, id, &note) != NOERROR) continue;
        std::string title;
        for (const char* name : {"$TITLE", "Subject", "Form"}) {
            for (const auto& it : note.items)
                if (!it.deleted && EqualNoCase(it.name, name)) {
                    auto v = ItemTextValues(it);
                    if (!v.empty()) title = std::string(name) + "=" + v[0];
                    break;
                }
            if (!title.empty()) break;
        }
        fprintf(io.out, "%08X  class %04X  %s  %s\n", id, note.noteClass, UnidText(note.oid).c_str(),
                Printable(title, 80).c_str());
    }
    return 0;
}

int Dump(const Io& io, const Args& a) {
    if (a.positional.size() != 2) return Usage(io, "dump needs PATH and NOTEID or UNID");
    DBHANDLE h = NULLHANDLE;
    STATUS st = NSFDbOpen(a.positional[0].c_str(), &h);
    if (st) return FailOpen(io, st, a.positional[0]);
    DbGuard guard(h);
    std::string key = a.positional[1];
    if (key.size() > 2 && (key.compare(0, 2, "0x") == 0 || key.compare(0, 2, "0X") == 0)) key = key.substr(2);
    NOTEHANDLE note = NULLHANDLE;
    if (key.size() == 32) {
        UNID unid;
        if (!ParseHex(key.substr(0, 8), &unid.File.Innards[1]) ||
            !ParseHex(key.substr(8, 8), &unid.File.Innards[0]) ||
            !ParseHex(key.substr(16, 8), &unid.Note.Innards[1]) ||
            !ParseHex(key.substr(24, 8), &unid.Note.Innards[0]))
            return Usage(io, "a UNID is 32 hexadecimal digits");
        st = NSFNoteOpenByUNID(h, &unid, 0, &note);
    } else {
        DWORD id;
        if (!ParseHex(key, &id)) return Usage(io, "a NoteID is hexadecimal");
        st = NSFNoteOpen(h, id, 0, &note);
    }
    if (st) return Fail(io, st, a.positional[1].c_str());
    auto n = FindNote(note);
    fprintf(io.out, "NoteID %08X  class %04X  UNID %s  sequence %u\n", n->id, n->noteClass,
            UnidText(n->oid).c_str(), n->oid.Sequence);
    for (const auto& it : n->items) {
        if (it.deleted) continue;
        auto bytes = ItemBytes(it);
        std::vector<char> text(4096);
        DWORD len = VadavValueToText(it.type, bytes.data(), static_cast<DWORD>(bytes.size()), text.data(),
                                     static_cast<DWORD>(text.size()), ',');
        if (EqualNoCase(it.name, "HTTPPassword"))
            len = static_cast<DWORD>(snprintf(text.data(), text.size(), "(hash)"));
        fprintf(io.out, "%-24s type %04X  flags %04X  %6u bytes  %s\n", Printable(it.name, 64).c_str(),
                it.type, it.flags, static_cast<unsigned>(bytes.size()),
                Printable(std::string(text.data(), len), 200).c_str());
    }
    NSFNoteClose(note);
    return 0;
}

}  // namespace
}  // namespace vadav::store

using namespace vadav::store;

extern "C" int VadavAdminMain(int argc, const char* const* argv, FILE* in, FILE* out, FILE* err) {
    Io io{in, out ? out : stdout, err ? err : stderr};
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
    const char* data = nullptr;
    std::string dataDir;
    if (args.size() >= 2 && args[0] == "--data") {
        dataDir = args[1];
        data = dataDir.c_str();
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty()) return Usage(io, "no command");
    std::string command = args[0];
    args.erase(args.begin());
    Args a;
    std::string error;
    if (!Split(args, {"title", "replica", "default", "roles", "short", "internet"},
               {"create", "delete", "no-password"}, &a, &error))
        return Usage(io, error.c_str());
    if (data) {
        STATUS st = VadavInit(data);
        if (st) return Fail(io, st, data);
    }
    int rc;
    if (command == "create")
        rc = Create(io, a);
    else if (command == "acl" || command == "acl-set" || command == "acl-remove")
        rc = Acl(io, command, a);
    else if (command == "user-add")
        rc = UserAdd(io, a);
    else if (command == "group-set")
        rc = GroupSet(io, a);
    else if (command == "server-set")
        rc = ServerSet(io, a);
    else if (command == "list")
        rc = List(io, a);
    else if (command == "dump")
        rc = Dump(io, a);
    else
        rc = Usage(io, ("unknown command " + command).c_str());
    return rc;
}
