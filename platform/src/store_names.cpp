// Names and access: the directory database "names.nsf" (person and group
// documents), names lists for opening databases as a user, password hashing
// (crypt(3), salted and slow) and user authentication.
#include "store_internal.h"

#include "core_internal.h"

#include <vadav/memory.h>

#include <crypt.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace vadav::store {
namespace {

struct Person {
    NOTEID id = 0;
    // ReadDirectory keeps only people with at least one name, so code that holds a Person may use
    // the first entry without a test. That first entry serves as the user's canonical name.
    std::vector<std::string> fullNames;
    std::string shortName;
    std::string internetAddress;
    std::string passwordHash;
};

struct Group {
    std::string name;
    std::string internetAddress;
    std::vector<std::string> members;
};

struct Server {
    std::string name;
    std::string hostDomain;
};

// One reading of the directory. It is shared as const once built, and pointers to its entries are
// good only while the shared pointer to it is held.
struct Directory {
    std::vector<Person> people;
    std::vector<Group> groups;
    std::vector<Server> servers;
};

std::string FirstText(const Note& note, const char* name) {
    for (const auto& it : note.items)
        if (!it.deleted && EqualNoCase(it.name, name)) {
            // The first live item of the name settles the answer: if it has no values the result
            // is empty, and later items of that name are not tried.
            auto v = ItemTextValues(it);
            return v.empty() ? std::string() : v[0];
        }
    return std::string();
}

// The comma-separated entries of a text, blanks around each dropped; empty
// entries are left out.
std::vector<std::string> SplitComma(const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    // The comparison includes the end of the text, so the part after the last comma is taken too.
    // " Ann , ,Bob" gives "Ann" and "Bob": the middle part is only a blank and is dropped, as is
    // the empty part after a trailing comma.
    while (start <= s.size()) {
        size_t comma = s.find(',', start);
        if (comma == std::string::npos) comma = s.size();
        std::string part = s.substr(start, comma - start);
        size_t a = part.find_first_not_of(' '), b = part.find_last_not_of(' ');
        if (a != std::string::npos) out.push_back(part.substr(a, b - a + 1));
        start = comma + 1;
    }
    return out;
}

std::vector<std::string> Texts(const Note& note, const char* name) {
    std::vector<std::string> out;
    for (const auto& it : note.items)
        if (!it.deleted && EqualNoCase(it.name, name))
            // Entries may themselves hold comma-separated names.
            for (auto& v : ItemTextValues(it))
                for (auto& part : SplitComma(v)) out.push_back(std::move(part));
    return out;
}

STATUS ReadDirectory(Directory* dir);

// Every person and group document of the directory (none when there is no
// directory), read again only when names.nsf changed: each request's names
// list needs it. A document that cannot be read fails the whole read: a person
// or group left out would change who the user is and what he may do. Callers
// hold the store lock.
/* The directory as its last commit left it, shared until that changes: every
 * request builds a names list from it. Called with the store lock held. */
STATUS LoadDirectory(std::shared_ptr<const Directory>* dir) {
    // These three belong together and are guarded only by the store lock, which is why the caller
    // must hold it.
    static std::string cachedFile;
    static DWORD cachedAt = 0;
    static std::shared_ptr<const Directory> cached;
    std::string file;
    DWORD counter = 0;
    PathFacts facts;
    // The change counter is read either from the facts that the path look-up already has or,
    // without them, through VadavDbChangeCounter. If neither gives a counter, for instance because
    // there is no directory, the cache is neither used nor filled.
    bool known = ResolvePath(DIRECTORY_DATABASE, nullptr, &file, nullptr, &facts) == NOERROR &&
                 (facts.known ? facts.found && CommitCounter(file, facts.identity, &counter) == NOERROR
                              : VadavDbChangeCounter(DIRECTORY_DATABASE, &counter) == NOERROR);
    // The path is compared as well as the counter, because two different files may have reached
    // the same count.
    if (known && cached && file == cachedFile && counter == cachedAt) {
        *dir = cached;
        return NOERROR;
    }
    // A new object is filled instead of changing the cached one, since earlier callers may still
    // be reading that through their own shared pointer.
    auto fresh = std::make_shared<Directory>();
    if (STATUS st = ReadDirectory(fresh.get())) return st;
    // The counter was fetched before the documents were read. A change made in between leaves an
    // older count with the cache, so the next call sees a difference and reads again.
    if (known) {
        cachedFile = file;
        cachedAt = counter;
        cached = fresh;
    }
    *dir = std::move(fresh);
    return NOERROR;
}

STATUS ReadDirectory(Directory* dir) {
    std::shared_ptr<Database> db;
    STATUS st = OpenInternal(DIRECTORY_DATABASE, &db);
    // A missing directory is a normal state: it yields no people, groups or servers, and the call
    // succeeds.
    if (st == ERR_NOT_FOUND) return NOERROR;
    if (st) return st;
    // The ids and forms are collected first, and the query is finished at the end of the block,
    // before LoadNote goes to the same database.
    std::vector<std::pair<NOTEID, std::string>> docs;
    {
        Stmt s(
            db->sql,
            "SELECT i.noteid, lower(CAST(i.value AS TEXT)) FROM items i JOIN notes n ON n.noteid = i.noteid "
            "WHERE n.deleted = 0 AND i.name = 'Form' COLLATE NOCASE AND i.type = ?1 ORDER BY i.noteid");
        s.bind(1, TYPE_TEXT);
        int rc;
        while ((rc = s.step()) == SQLITE_ROW) docs.emplace_back(static_cast<NOTEID>(s.col(0)), s.text(1));
        // A query that breaks off must not pass for a short directory, so anything but a regular
        // end is an error.
        if (rc != SQLITE_DONE) return ERR_FILE_IO;
    }
    for (const auto& [id, form] : docs) {
        if (form != "person" && form != "group" && form != "server") continue;
        Note note;
        note.db = db;
        st = LoadNote(*db, id, &note);
        // A document deleted since the query ran is simply no longer part of the directory. Other
        // load errors end the read.
        if (st == ERR_NOT_FOUND || st == ERR_NOTE_DELETED) continue;
        if (st) return st;
        if (form == "person") {
            Person p;
            p.id = id;
            for (const auto& it : note.items)
                if (!it.deleted && EqualNoCase(it.name, "FullName")) p.fullNames = ItemTextValues(it);
            p.shortName = FirstText(note, "ShortName");
            p.internetAddress = FirstText(note, "InternetAddress");
            p.passwordHash = FirstText(note, "HTTPPassword");
            // A person without a full name is left out. NSFBuildNamesList and
            // VadavAuthenticateUser read the first name without testing and rely on this.
            if (!p.fullNames.empty()) dir->people.push_back(std::move(p));
        } else if (form == "group") {
            Group g;
            g.name = FirstText(note, "ListName");
            g.internetAddress = FirstText(note, "InternetAddress");
            g.members = Texts(note, "Members");
            if (!g.name.empty()) dir->groups.push_back(std::move(g));
        } else {
            Server v;
            v.name = FirstText(note, "ServerName");
            v.hostDomain = FirstText(note, "SMTPFullHostDomain");
            if (!v.name.empty()) dir->servers.push_back(std::move(v));
        }
    }
    return NOERROR;
}

// Full names are tried across all people before any short name or internet address. A user name
// that is one person's short name and another's full name therefore gives the second person,
// whatever the order of the documents.
const Person* FindPerson(const Directory& dir, const std::string& user) {
    std::string key = NameKey(user);
    for (const auto& p : dir.people)
        for (const auto& n : p.fullNames)
            if (NameKey(n) == key) return &p;
    for (const auto& p : dir.people)
        if ((!p.shortName.empty() && EqualNoCase(p.shortName, user)) ||
            (!p.internetAddress.empty() && EqualNoCase(p.internetAddress, user)))
            return &p;
    return nullptr;
}

std::string Canonical(const std::string& name) {
    // A name with "=" counts as canonical already, and one without "/" has no parts to label. Both
    // come back unchanged, so applying this twice does no harm.
    if (name.find('=') != std::string::npos || name.find('/') == std::string::npos) return name;
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= name.size()) {
        size_t slash = name.find('/', start);
        if (slash == std::string::npos) slash = name.size();
        parts.push_back(name.substr(start, slash - start));
        start = slash + 1;
    }
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '/';
        // The first part becomes the common name, the last the organization, and those between
        // become units: "Ann/Sales/Org" turns into "CN=Ann/OU=Sales/O=Org". There are at least two
        // parts here, so first and last never coincide.
        out += (i == 0 ? "CN=" : i + 1 == parts.size() ? "O=" : "OU=") + parts[i];
    }
    return out;
}

std::string Abbreviated(const std::string& name) { return AbbreviateName(name, false); }

void AddUnique(std::vector<std::string>* names, const std::string& name) {
    if (name.empty()) return;
    // Names that differ only in case count as one; the spelling and the place of the first are
    // kept.
    for (const auto& n : *names)
        if (EqualNoCase(n, name)) return;
    names->push_back(name);
}

// Compares without stopping at the first difference, so the time taken does not show how many
// leading characters agree. Differing lengths already set a bit in the result, so a hash that is
// only the beginning of the other does not match.
bool SameHash(const char* a, const char* b) {
    size_t la = strlen(a), lb = strlen(b);
    unsigned diff = static_cast<unsigned>(la ^ lb);
    for (size_t i = 0; i < la && i < lb; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Opens the directory database as the server, creating it when missing.
STATUS OpenDirectoryForWrite(DBHANDLE* h) {
    STATUS st = NSFDbOpen(DIRECTORY_DATABASE, h);
    // Only a missing file leads to a new directory. Any other error is returned, so an existing
    // database that fails to open is not replaced.
    if (st == ERR_NOT_FOUND) {
        st = VadavDbCreate(DIRECTORY_DATABASE, "Directory", nullptr, ACL_LEVEL_NOACCESS);
        if (!st) st = NSFDbOpen(DIRECTORY_DATABASE, h);
    }
    return st;
}

// The NoteID of the document of that form whose key item names `name` (0
// when none does); a document that cannot be read is a failure, not a miss,
// so that a second document for the same name is never made.
STATUS FindDocument(DBHANDLE h, const char* form, const char* keyItem, const std::string& name,
                    NOTEID* found) {
    *found = 0;
    auto db = FindDatabase(h);
    if (!db) return ERR_INVALID_HANDLE;
    std::vector<NOTEID> ids;
    {
        Stmt s(db->sql,
               "SELECT i.noteid FROM items i JOIN notes n ON n.noteid = i.noteid WHERE n.deleted = 0 AND "
               "i.name = 'Form' COLLATE NOCASE AND i.type = ?1 AND lower(CAST(i.value AS TEXT)) = ?2");
        // The form is lowercased on both sides, so the stored "Person" matches whatever case it
        // was written in.
        s.bind(1, TYPE_TEXT).bind(2, Lower(form));
        int rc;
        while ((rc = s.step()) == SQLITE_ROW) ids.push_back(static_cast<NOTEID>(s.col(0)));
        if (rc != SQLITE_DONE) return ERR_FILE_IO;
    }
    for (NOTEID id : ids) {
        Note note;
        note.db = db;
        STATUS st = LoadNote(*db, id, &note);
        if (st == ERR_NOT_FOUND || st == ERR_NOTE_DELETED) continue;
        if (st) return st;
        for (const auto& it : note.items)
            if (!it.deleted && EqualNoCase(it.name, keyItem))
                for (auto& v : ItemTextValues(it))
                    if (NameKey(v) == NameKey(name)) {
                        *found = id;
                        return NOERROR;
                    }
    }
    return NOERROR;
}

STATUS SetList(NOTEHANDLE note, const char* item, const std::vector<std::string>& values) {
    // The old list is removed first, as appending would only extend it. The result is ignored
    // because a new document has no such item yet.
    NSFItemDelete(note, item, static_cast<WORD>(strlen(item)));
    STATUS st = NOERROR;
    for (const auto& v : values) {
        // The largest length accepted is one below MAXWORD: MAXWORD itself would tell
        // NSFItemAppendTextList to measure the text by its terminator.
        if (v.size() > 0xFFFE) return ERR_VALUE_TOO_BIG;
        // Duplicates are not allowed here, so a value given twice is stored once.
        st = NSFItemAppendTextList(note, item, v.c_str(), static_cast<WORD>(v.size()), FALSE);
        if (st) return st;
    }
    // Without values the item is still written, holding one empty entry, so that the document
    // keeps the item.
    if (values.empty()) st = NSFItemCreateTextList(note, item, "", 0);
    return st;
}

// ---- Look-ups ----

std::atomic<DWORD> gLookups{0};

// One document that a look-up found.
struct Match {
    // FindMatches sets exactly one of the three pointers, and ItemOf chooses its fields by which
    // one it is. They point into the Directory, so its shared pointer must outlive the match.
    const Person* person = nullptr;
    const Group* group = nullptr;
    const Server* server = nullptr;
};

// The texts of a packed list (each ended by its NUL); false when a text is missing.
bool Unpack(const char* packed, WORD count, std::vector<std::string>* out) {
    if (count && !packed) return false;
    // The count decides how many texts are read, and the list has no end mark of its own. With a
    // count of 3, "a", "bc" and an empty text are read from the bytes a, NUL, b, c, NUL, NUL.
    for (WORD i = 0; i < count; ++i) {
        const size_t n = strnlen(packed, 0xFFFF);
        // A text with no terminator within 65535 bytes is refused, which also bounds how far a
        // single text is searched.
        if (n == 0xFFFF) return false;
        out->emplace_back(packed, n);
        packed += n + 1;
    }
    return true;
}

void FindMatches(const Directory& dir, const std::string& space, const std::string& name,
                 std::vector<Match>* out) {
    const std::string key = NameKey(name);
    // Two name spaces are known, one for people and groups and one for servers. Asking for another
    // is no error and adds no matches.
    if (EqualNoCase(space, "$Users")) {
        for (const auto& p : dir.people) {
            bool hit = (!p.shortName.empty() && EqualNoCase(p.shortName, name)) ||
                       (!p.internetAddress.empty() && EqualNoCase(p.internetAddress, name));
            for (const auto& n : p.fullNames) {
                const std::string abbreviated = Abbreviated(n);
                // The part before the first "/" is compared too, so "Ann Lee" finds "Ann Lee/Org".
                // Several people may share it, in which case each becomes a match of its own.
                hit = hit || NameKey(n) == key || EqualNoCase(abbreviated.substr(0, abbreviated.find('/')), name);
            }
            // Added after the loop over the names, so a person who matches in several ways appears
            // once for each name space searched.
            if (hit) out->push_back({&p, nullptr, nullptr});
        }
        for (const auto& g : dir.groups)
            if (EqualNoCase(g.name, name) || NameKey(g.name) == key) out->push_back({nullptr, &g, nullptr});
    } else if (EqualNoCase(space, "($ServersLookup)")) {
        for (const auto& v : dir.servers)
            if (NameKey(v.name) == key) out->push_back({nullptr, nullptr, &v});
    }
}

// The item's values for a match; false when the match has no such item.
bool ItemOf(const Match& m, const std::string& item, std::vector<std::string>* values) {
    auto one = [&](const std::string& v) {
        // An empty field is reported as missing, so callers cannot tell it from an item that the
        // document never had.
        if (v.empty()) return false;
        values->push_back(v);
        return true;
    };
    if (EqualNoCase(item, "Form"))
        return one(m.person ? "Person" : m.group ? "Group" : "Server");
    if (m.person) {
        if (EqualNoCase(item, "InternetAddress")) return one(m.person->internetAddress);
        if (EqualNoCase(item, "ShortName")) return one(m.person->shortName);
        if (EqualNoCase(item, "FullName")) {
            *values = m.person->fullNames;
            return !values->empty();
        }
    } else if (m.group) {
        if (EqualNoCase(item, "InternetAddress")) return one(m.group->internetAddress);
        if (EqualNoCase(item, "ListName")) return one(m.group->name);
        // A group's member list counts as present even when it is empty, unlike the single-value
        // items. NAMELookup2 then writes a text list with 0 entries.
        if (EqualNoCase(item, "Members")) {
            *values = m.group->members;
            return true;
        }
    } else if (m.server) {
        if (EqualNoCase(item, "ServerName")) return one(m.server->name);
        if (EqualNoCase(item, "SMTPFullHostDomain")) return one(m.server->hostDomain);
    }
    return false;
}

template <class T>
void Append(std::vector<BYTE>* out, const T& part) {
    // Copies the bytes of the object as they lie in memory, so T must be a plain structure without
    // pointers or owned memory.
    const BYTE* p = reinterpret_cast<const BYTE*>(&part);
    out->insert(out->end(), p, p + sizeof part);
}

// Sets the Length of the part that starts at `at` to the bytes up to the end.
void CloseLength(std::vector<BYTE>* out, size_t at) {
    // Works because each part starts with its DWORD length. A part is first appended with length
    // 0, then its contents, and this fills in the total. The place is given as an offset since a
    // pointer would not survive the growth of the vector.
    const DWORD length = static_cast<DWORD>(out->size() - at);
    memcpy(out->data() + at, &length, sizeof length);
}

// A part header of type T at p, when the `end` leaves room for it and for
// the Length it gives; false otherwise.
template <class T>
bool ReadPart(const BYTE* p, const BYTE* end, T* part) {
    if (!p || p > end || static_cast<size_t>(end - p) < sizeof(T)) return false;
    memcpy(part, p, sizeof(T));
    // A part must be at least as long as its own header. Otherwise a length of 0 would keep the
    // walks below on the same part for ever.
    return part->Length >= sizeof(T) && part->Length <= static_cast<size_t>(end - p);
}

const BYTE* LookupEnd(const void* lookup) {
    NAME_LOOKUP_HEADER header;
    // The end comes from the length stored in the block itself, so the pointer must be the start
    // of a result made by NAMELookup2.
    memcpy(&header, lookup, sizeof header);
    return static_cast<const BYTE*>(lookup) + header.Length;
}

}  // namespace
}  // namespace vadav::store

using namespace vadav::store;

extern "C" {

STATUS NSFBuildNamesList(const char* userName, DWORD /*flags*/, DHANDLE* retNamesList) {
    if (!retNamesList || !userName) return ERR_BAD_PARAM;
    *retNamesList = NULLHANDLE;
    std::string user(userName, strnlen(userName, MAXUSERNAME));
    // No name is the anonymous user, never the server's own identity.
    if (user.find_first_not_of(' ') == std::string::npos) user = ACL_ANONYMOUS_ENTRY;
    auto lock = StoreLock();
    std::shared_ptr<const Directory> loaded;
    if (STATUS st = LoadDirectory(&loaded)) return st;
    const Directory& dir = *loaded;
    std::vector<std::string> names;
    bool anonymous = EqualNoCase(user, ACL_ANONYMOUS_ENTRY);
    // An anonymous user gets this entry and the closing "*", and can join no group, even if a
    // group lists that name as a member.
    if (anonymous) {
        names.push_back(ACL_ANONYMOUS_ENTRY);
    } else if (const Person* p = FindPerson(dir, user)) {
        // The canonical name comes first, its short form second and the other names after that.
        // AddUnique drops those that repeat an earlier one.
        const std::string& canonical = p->fullNames[0];
        AddUnique(&names, canonical);
        AddUnique(&names, Abbreviated(canonical));
        for (const auto& n : p->fullNames) AddUnique(&names, n);
    } else {
        // A user who is not in the directory still gets a list and can belong to groups that name
        // him in either form.
        AddUnique(&names, Canonical(user));
        AddUnique(&names, Abbreviated(user));
    }
    // Counted before groups and "*" are added, so the header can tell the user's own names from
    // those he has through membership.
    size_t userNames = names.size();
    if (!anonymous) {
        // Groups, nested ones included: repeat until nothing new joins.
        for (bool grew = true; grew;) {
            grew = false;
            // A group already in the list is skipped, so groups that contain each other do not
            // loop. Say Staff holds Sales, Sales holds Ann, and Staff comes first: pass one adds
            // Sales, pass two adds Staff, and pass three finds nothing new and ends.
            for (const auto& g : dir.groups) {
                bool in = false;
                for (const auto& n : names)
                    if (EqualNoCase(n, g.name)) in = true;
                if (in) continue;
                for (const auto& m : g.members)
                    for (size_t i = 0; i < names.size() && !in; ++i)
                        if (NameKey(m) == NameKey(names[i])) in = true;
                if (in) {
                    names.push_back(g.name);
                    grew = true;
                }
            }
        }
    }
    names.push_back("*");
    // The block is the header followed by the names, each with its terminator. Size and count must
    // both stay within 16 bits; a user in too many groups gets an error, not a shortened list.
    size_t size = sizeof(NAMES_LIST);
    for (const auto& n : names) size += n.size() + 1;
    if (size > 0xFFFF || names.size() > 0xFFFF) return ERR_VALUE_TOO_BIG;
    DHANDLE h = NULLHANDLE;
    STATUS st = OSMemAlloc(BLK_MEM_ALLOC, static_cast<DWORD>(size), &h);
    if (st) return st;
    char* p = static_cast<char*>(OSLockObject(h));
    if (!p) {
        // The handle has not been given to the caller yet, so it has to be freed here.
        OSMemFree(h);
        return ERR_MEMORY;
    }
    NAMES_LIST header{};
    header.NumNames = static_cast<WORD>(names.size());
    header.UserNames = static_cast<WORD>(userNames);
    memcpy(p, &header, sizeof header);
    size_t pos = sizeof header;
    for (const auto& n : names) {
        memcpy(p + pos, n.c_str(), n.size() + 1);
        pos += n.size() + 1;
    }
    // The handle is passed out only once the block is complete and unlocked. From then on the
    // caller owns the memory.
    OSUnlockObject(h);
    *retNamesList = h;
    return NOERROR;
}

STATUS VadavHashPassword(const char* password, char* retHash, WORD bufferLength) {
    if (!password || !retHash || bufferLength == 0) return ERR_BAD_PARAM;
    retHash[0] = '\0';
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    // With no random bytes given, the library takes the salt from the system's own source, and a
    // count of 0 selects its default cost. Yescrypt is tried first and SHA-512 is used when the
    // library does not offer it.
    if (!crypt_gensalt_rn("$y$", 0, nullptr, 0, salt, sizeof salt) &&
        !crypt_gensalt_rn("$6$", 0, nullptr, 0, salt, sizeof salt))
        return ERR_NOT_SUPPORTED;
    struct crypt_data data;
    // The library requires its work area to be zeroed before first use.
    memset(&data, 0, sizeof data);
    const char* hash = crypt_rn(password, salt, &data, sizeof data);
    // A failure shows either as a null pointer or as a text that starts with "*", and such a text
    // must never be stored as a hash.
    if (!hash || hash[0] == '*') return ERR_NOT_SUPPORTED;
    // A hash cut to fit could never match again, so a buffer without room for hash and terminator
    // is refused.
    if (strlen(hash) >= bufferLength) return ERR_BUFFER_TOO_SMALL;
    strcpy(retHash, hash);
    return NOERROR;
}

STATUS VadavAuthenticateUser(const char* user, const char* password, char* retCanonicalName,
                             WORD bufferLength) {
    if (!user || !password || !retCanonicalName || bufferLength == 0) return ERR_BAD_PARAM;
    retCanonicalName[0] = '\0';
    // Both values are copied out of the directory so that the lock can be dropped before the slow
    // hash runs. Otherwise each login would hold up the whole store.
    std::string hash, canonical;
    {
        auto lock = StoreLock();
        std::shared_ptr<const Directory> loaded;
        // The directory unread says nothing about the password: the caller
        // gets the failure, not a refusal.
        if (STATUS st = LoadDirectory(&loaded)) return st;
        const Directory& dir = *loaded;
        // An empty user name is not looked up at all and takes the same path as an unknown one.
        const Person* p = *user ? FindPerson(dir, user) : nullptr;
        if (p) {
            hash = p->passwordHash;
            canonical = p->fullNames[0];
        }
    }
    struct crypt_data data;
    memset(&data, 0, sizeof data);
    // Covers the unknown user, the person without a password and a stored value that is not in the
    // "$" format of crypt. All three get the same answer as a wrong password.
    if (hash.empty() || hash[0] != '$') {
        // Hash anyway so an unknown user takes as long as a known one.
        char dummy[CRYPT_OUTPUT_SIZE];
        VadavHashPassword(password, dummy, sizeof dummy);
        return ERR_NOACCESS;
    }
    // The stored hash is passed as the setting: it carries method, cost and salt, so older hashes
    // can still be checked after the default method changes.
    const char* computed = crypt_rn(password, hash.c_str(), &data, sizeof data);
    if (!computed || computed[0] == '*' || !SameHash(computed, hash.c_str())) return ERR_NOACCESS;
    // Tested only once the password has proved right, so a short buffer does not turn a refusal
    // into another error.
    if (canonical.size() >= bufferLength) return ERR_BUFFER_TOO_SMALL;
    vadav::core::CopyOut(canonical, retCanonicalName, bufferLength);
    return NOERROR;
}

STATUS VadavDirectorySetUser(const char* fullName, const char* shortName, const char* internetAddress,
                             const char* password) {
    if (!fullName || !*fullName) return ERR_BAD_PARAM;
    // Names past these lengths could never log in nor be found by a names list.
    const std::string canonical = Canonical(fullName);
    if (canonical.size() >= MAXUSERNAME || (shortName && strlen(shortName) >= MAXUSERNAME)) return ERR_VALUE_TOO_BIG;
    char hash[CRYPT_OUTPUT_SIZE];
    // A null password leaves the stored one as it is, while an empty one is refused. The hash is
    // made before the lock is taken because it is slow on purpose.
    if (password) {
        if (!*password) return ERR_BAD_PARAM;
        STATUS st = VadavHashPassword(password, hash, sizeof hash);
        if (st) return st;
    }
    // Held from the search to the update, so two callers cannot both miss the same name and each
    // create a document. The functions called below take the lock again.
    auto lock = StoreLock();
    DBHANDLE h = NULLHANDLE;
    STATUS st = OpenDirectoryForWrite(&h);
    if (st) return st;
    NOTEID id = 0;
    NOTEHANDLE note = NULLHANDLE;
    st = FindDocument(h, "Person", "FullName", canonical, &id);
    // An id of 0 means that no document has this name yet. From here on each step runs only if
    // those before it succeeded.
    if (!st) st = id ? NSFNoteOpen(h, id, 0, &note) : NSFNoteCreate(h, &note);
    if (!st) st = NSFItemSetText(note, "Form", "Person", MAXWORD);
    if (!st) {
        // The canonical name must stay first, because readers of the directory take the first full
        // name as the user's identity.
        std::vector<std::string> names{canonical};
        if (Abbreviated(canonical) != canonical) names.push_back(Abbreviated(canonical));
        st = SetList(note, "FullName", names);
    }
    // A null argument keeps the stored value on an update; an empty text replaces it.
    if (!st && shortName) st = NSFItemSetText(note, "ShortName", shortName, MAXWORD);
    if (!st && internetAddress) st = NSFItemSetText(note, "InternetAddress", internetAddress, MAXWORD);
    // The hash is the one item written without the summary flag.
    if (!st && password) st = NSFItemSetTextSummary(note, "HTTPPassword", hash, MAXWORD, FALSE);
    // Reached only when every item was set, so a failure above leaves the saved document
    // unchanged. Note and database are closed in either case, the note first.
    if (!st) st = NSFNoteUpdate(note, UPDATE_FORCE);
    if (note) NSFNoteClose(note);
    NSFDbClose(h);
    return st;
}

STATUS VadavDirectorySetGroup(const char* groupName, const char* members) {
    if (!groupName || !*groupName) return ERR_BAD_PARAM;
    // The group name is held to the limit of user names, since it takes its place beside them in a
    // names list.
    if (strlen(groupName) >= MAXUSERNAME) return ERR_VALUE_TOO_BIG;
    auto lock = StoreLock();
    DBHANDLE h = NULLHANDLE;
    STATUS st = OpenDirectoryForWrite(&h);
    if (st) return st;
    NOTEID id = 0;
    NOTEHANDLE note = NULLHANDLE;
    st = FindDocument(h, "Group", "ListName", groupName, &id);
    if (!st) st = id ? NSFNoteOpen(h, id, 0, &note) : NSFNoteCreate(h, &note);
    if (!st) st = NSFItemSetText(note, "Form", "Group", MAXWORD);
    if (!st) st = NSFItemSetText(note, "ListName", groupName, MAXWORD);
    // The given members replace the former ones entirely. Null or an empty text clears the group,
    // leaving one empty entry that SplitComma drops when the directory is next read.
    if (!st) st = SetList(note, "Members", SplitComma(members ? members : ""));
    if (!st) st = NSFNoteUpdate(note, UPDATE_FORCE);
    if (note) NSFNoteClose(note);
    NSFDbClose(h);
    return st;
}

STATUS VadavDirectorySetServer(const char* serverName, const char* hostDomain) {
    if (!serverName || !*serverName || !hostDomain) return ERR_BAD_PARAM;
    const std::string canonical = Canonical(serverName);
    if (canonical.size() >= MAXUSERNAME) return ERR_VALUE_TOO_BIG;
    auto lock = StoreLock();
    DBHANDLE h = NULLHANDLE;
    STATUS st = OpenDirectoryForWrite(&h);
    if (st) return st;
    NOTEID id = 0;
    NOTEHANDLE note = NULLHANDLE;
    // Searched by the canonical form that is also stored, so giving the same server again updates
    // its document.
    st = FindDocument(h, "Server", "ServerName", canonical, &id);
    if (!st) st = id ? NSFNoteOpen(h, id, 0, &note) : NSFNoteCreate(h, &note);
    if (!st) st = NSFItemSetText(note, "Form", "Server", MAXWORD);
    if (!st) st = NSFItemSetText(note, "ServerName", canonical.c_str(), MAXWORD);
    if (!st) st = NSFItemSetText(note, "SMTPFullHostDomain", hostDomain, MAXWORD);
    if (!st) st = NSFNoteUpdate(note, UPDATE_FORCE);
    if (note) NSFNoteClose(note);
    NSFDbClose(h);
    return st;
}

STATUS NAMELookup2(const char* /*serverName*/, DWORD /*flags*/, WORD numNameSpaces, const char* nameSpaces,
                   WORD numNames, const char* names, WORD numItems, const char* items, DHANDLE* retLookup) {
    if (!retLookup) return ERR_BAD_PARAM;
    *retLookup = NULLHANDLE;
    std::vector<std::string> spaces, asked, wanted;
    // At least one name space is required, while zero names or items are allowed and give a result
    // with nothing beneath them.
    if (!numNameSpaces || !Unpack(nameSpaces, numNameSpaces, &spaces) || !Unpack(names, numNames, &asked) ||
        !Unpack(items, numItems, &wanted))
        return ERR_BAD_PARAM;
    // Counts each request with valid parameters, including one that then fails because the
    // directory cannot be read.
    gLookups.fetch_add(1);
    std::vector<BYTE> out;
    {
        auto lock = StoreLock();
        std::shared_ptr<const Directory> loaded;
        if (STATUS st = LoadDirectory(&loaded)) return st;
        // The result is nested: header, then a part for each name, in it a part for each match,
        // and in that a part for each item. Lengths are written as 0 and filled in by CloseLength
        // once the contents are known.
        Append(&out, NAME_LOOKUP_HEADER{0, numNames, numItems});
        for (const auto& name : asked) {
            std::vector<Match> matches;
            // Matches from the name spaces are put together under one name, in the order the
            // spaces were given. A space listed twice gives its matches twice.
            for (const auto& space : spaces) FindMatches(*loaded, space, name, &matches);
            const size_t nameAt = out.size();
            Append(&out, NAME_LOOKUP_NAME{0, static_cast<WORD>(std::min<size_t>(matches.size(), 0xFFFF)), 0});
            // Uses the same limit as the count written above, so the number announced and the
            // parts that follow agree.
            for (size_t m = 0; m < matches.size() && m < 0xFFFF; ++m) {
                const size_t matchAt = out.size();
                Append(&out, NAME_LOOKUP_MATCH{0, numItems, 0});
                for (const auto& item : wanted) {
                    std::vector<std::string> values;
                    const bool present = ItemOf(matches[m], item, &values);
                    const size_t itemAt = out.size();
                    // A type of 0 marks an item that the match lacks. It still gets its part, so
                    // item numbers keep to the order asked for. One value is written as text,
                    // while several, or none at all, are written as a list.
                    const WORD type = !present ? 0 : values.size() == 1 ? TYPE_TEXT : TYPE_TEXT_LIST;
                    const WORD entries = present ? static_cast<WORD>(std::min<size_t>(values.size(), 0xFFFF)) : 0;
                    Append(&out, NAME_LOOKUP_ITEM{0, type, entries});
                    for (WORD e = 0; e < entries; ++e) {
                        // Each entry is a WORD length and its bytes without a terminator: "Ann"
                        // takes 2 + 3 = 5 bytes.
                        const WORD length = static_cast<WORD>(std::min<size_t>(values[e].size(), 0xFFFF));
                        Append(&out, length);
                        out.insert(out.end(), values[e].begin(), values[e].begin() + length);
                    }
                    // Parts are closed from the inside out, each when its last byte has been
                    // added, as the length reaches to the present end of the data.
                    CloseLength(&out, itemAt);
                }
                CloseLength(&out, matchAt);
            }
            CloseLength(&out, nameAt);
        }
        CloseLength(&out, 0);
    }
    DHANDLE h = NULLHANDLE;
    STATUS st = OSMemAlloc(BLK_MEM_ALLOC, static_cast<DWORD>(out.size()), &h);
    if (st) return st;
    void* p = OSLockObject(h);
    if (!p) {
        OSMemFree(h);
        return ERR_MEMORY;
    }
    memcpy(p, out.data(), out.size());
    OSUnlockObject(h);
    *retLookup = h;
    return NOERROR;
}

void* NAMELocateNextName2(void* lookup, void* name, WORD* retNumMatches) {
    if (retNumMatches) *retNumMatches = 0;
    if (!lookup) return nullptr;
    const BYTE* end = LookupEnd(lookup);
    const BYTE* at = static_cast<const BYTE*>(lookup) + sizeof(NAME_LOOKUP_HEADER);
    if (name) {
        NAME_LOOKUP_NAME current;
        if (!ReadPart(static_cast<const BYTE*>(name), end, &current)) return nullptr;
        // The length covers the name's matches too, so one step leads to the next name.
        at = static_cast<const BYTE*>(name) + current.Length;
    }
    NAME_LOOKUP_NAME next;
    // After the last name the position equals the end, where no header fits, and the null result
    // ends the caller's loop.
    if (!ReadPart(at, end, &next)) return nullptr;
    if (retNumMatches) *retNumMatches = next.NumMatches;
    // The result points into the lookup block: it must not be freed, and it holds only while the
    // block stays locked.
    return const_cast<BYTE*>(at);
}

void* NAMELocateNextMatch2(void* lookup, void* name, void* match) {
    if (!lookup || !name) return nullptr;
    NAME_LOOKUP_NAME part;
    if (!ReadPart(static_cast<const BYTE*>(name), LookupEnd(lookup), &part)) return nullptr;
    // The limit is the end of this name's part, not of the whole block, so the walk does not run
    // on into the matches of the next name.
    const BYTE* end = static_cast<const BYTE*>(name) + part.Length;
    const BYTE* at = static_cast<const BYTE*>(name) + sizeof(NAME_LOOKUP_NAME);
    if (match) {
        NAME_LOOKUP_MATCH current;
        if (!ReadPart(static_cast<const BYTE*>(match), end, &current)) return nullptr;
        at = static_cast<const BYTE*>(match) + current.Length;
    }
    NAME_LOOKUP_MATCH next;
    return ReadPart(at, end, &next) ? const_cast<BYTE*>(at) : nullptr;
}

STATUS NAMEGetTextItem2(void* match, WORD itemNumber, WORD member, char* buffer, WORD bufferLength) {
    if (!match || !buffer || !bufferLength) return ERR_BAD_PARAM;
    buffer[0] = '\0';
    NAME_LOOKUP_MATCH part;
    // The header is read without a limit to check against, so the match must be one returned by
    // NAMELocateNextMatch2.
    memcpy(&part, match, sizeof part);
    // Items are addressed by their position in the list that was given to NAMELookup2, counted
    // from 0.
    if (itemNumber >= part.NumItems) return ERR_ITEM_NOT_FOUND;
    const BYTE* end = static_cast<const BYTE*>(match) + part.Length;
    const BYTE* at = static_cast<const BYTE*>(match) + sizeof part;
    NAME_LOOKUP_ITEM item;
    for (WORD i = 0;; ++i) {
        // Items differ in size, so the wanted one is reached only by stepping over those before
        // it.
        if (!ReadPart(at, end, &item)) return ERR_ITEM_NOT_FOUND;
        if (i == itemNumber) break;
        at += item.Length;
    }
    // An item that the document lacks and an entry number past the last give the same error, with
    // the buffer left empty.
    if (!item.Type || member >= item.Entries) return ERR_ITEM_NOT_FOUND;
    const BYTE* itemEnd = at + item.Length;
    at += sizeof item;
    for (WORD e = 0;; ++e) {
        WORD length;
        // Before each read the bytes left in the item are checked, first for the length and then
        // for the text, so a wrong length cannot lead outside the item.
        if (itemEnd - at < static_cast<ptrdiff_t>(sizeof length)) return ERR_ITEM_NOT_FOUND;
        memcpy(&length, at, sizeof length);
        at += sizeof length;
        if (itemEnd - at < length) return ERR_ITEM_NOT_FOUND;
        if (e == member) {
            // A longer entry is cut and still counts as success: 10 bytes in a buffer of 4 give 3
            // bytes and a NUL.
            const size_t n = std::min<size_t>(length, bufferLength - 1u);
            memcpy(buffer, at, n);
            buffer[n] = '\0';
            return NOERROR;
        }
        at += length;
    }
}

DWORD VadavDirectoryLookupCount(void) { return gLookups.load(); }

WORD VadavNameCanonicalize(const char* name, char* retName, WORD bufferLength) {
    if (!name || !retName || !bufferLength) return 0;
    return static_cast<WORD>(vadav::core::CopyOut(Canonical(name), retName, bufferLength));
}

WORD VadavNameAbbreviate(const char* name, char* retName, WORD bufferLength) {
    if (!name || !retName || !bufferLength) return 0;
    return static_cast<WORD>(vadav::core::CopyOut(Abbreviated(name), retName, bufferLength));
}

STATUS DNCanonicalize(DWORD /*flags*/, const char* /*templateName*/, const char* inName, char* outName,
                      WORD outSize, WORD* retLength) {
    // Bad arguments are reported as an error here, whereas VadavNameCanonicalize itself can only
    // return 0 for them.
    if (!inName || !outName || !outSize) return ERR_BAD_PARAM;
    WORD n = VadavNameCanonicalize(inName, outName, outSize);
    if (retLength) *retLength = n;
    return NOERROR;
}

STATUS DNAbbreviate(DWORD /*flags*/, const char* /*templateName*/, const char* inName, char* outName,
                    WORD outSize, WORD* retLength) {
    if (!inName || !outName || !outSize) return ERR_BAD_PARAM;
    WORD n = VadavNameAbbreviate(inName, outName, outSize);
    if (retLength) *retLength = n;
    return NOERROR;
}

}  // extern "C"
