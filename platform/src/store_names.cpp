// Names and access: the directory database "names.nsf" (person and group
// documents), names lists for opening databases as a user, password hashing
// (crypt(3), salted and slow) and user authentication.
#include "store_internal.h"

#include "core_internal.h"

#include <vadav/memory.h>

#include <crypt.h>

#include <cstring>

namespace vadav::store {
namespace {

struct Person {
    NOTEID id = 0;
    std::vector<std::string> fullNames;
    std::string shortName;
    std::string internetAddress;
    std::string passwordHash;
};

struct Group {
    std::string name;
    std::vector<std::string> members;
};

struct Directory {
    std::vector<Person> people;
    std::vector<Group> groups;
};

std::string FirstText(const Note& note, const char* name) {
    for (const auto& it : note.items)
        if (!it.deleted && EqualNoCase(it.name, name)) {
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
    static std::string cachedFile;
    static DWORD cachedAt = 0;
    static std::shared_ptr<const Directory> cached;
    std::string file;
    DWORD counter = 0;
    PathFacts facts;
    bool known = ResolvePath(DIRECTORY_DATABASE, nullptr, &file, nullptr, &facts) == NOERROR &&
                 (facts.known ? facts.found && CommitCounter(file, facts.identity, &counter) == NOERROR
                              : VadavDbChangeCounter(DIRECTORY_DATABASE, &counter) == NOERROR);
    if (known && cached && file == cachedFile && counter == cachedAt) {
        *dir = cached;
        return NOERROR;
    }
    auto fresh = std::make_shared<Directory>();
    if (STATUS st = ReadDirectory(fresh.get())) return st;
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
    if (st == ERR_NOT_FOUND) return NOERROR;
    if (st) return st;
    std::vector<std::pair<NOTEID, std::string>> docs;
    {
        Stmt s(
            db->sql,
            "SELECT i.noteid, lower(CAST(i.value AS TEXT)) FROM items i JOIN notes n ON n.noteid = i.noteid "
            "WHERE n.deleted = 0 AND i.name = 'Form' COLLATE NOCASE AND i.type = ?1 ORDER BY i.noteid");
        s.bind(1, TYPE_TEXT);
        int rc;
        while ((rc = s.step()) == SQLITE_ROW) docs.emplace_back(static_cast<NOTEID>(s.col(0)), s.text(1));
        if (rc != SQLITE_DONE) return ERR_FILE_IO;
    }
    for (const auto& [id, form] : docs) {
        if (form != "person" && form != "group") continue;
        Note note;
        note.db = db;
        st = LoadNote(*db, id, &note);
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
            if (!p.fullNames.empty()) dir->people.push_back(std::move(p));
        } else {
            Group g;
            g.name = FirstText(note, "ListName");
            g.members = Texts(note, "Members");
            if (!g.name.empty()) dir->groups.push_back(std::move(g));
        }
    }
    return NOERROR;
}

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
        out += (i == 0 ? "CN=" : i + 1 == parts.size() ? "O=" : "OU=") + parts[i];
    }
    return out;
}

std::string Abbreviated(const std::string& name) { return AbbreviateName(name, false); }

void AddUnique(std::vector<std::string>* names, const std::string& name) {
    if (name.empty()) return;
    for (const auto& n : *names)
        if (EqualNoCase(n, name)) return;
    names->push_back(name);
}

bool SameHash(const char* a, const char* b) {
    size_t la = strlen(a), lb = strlen(b);
    unsigned diff = static_cast<unsigned>(la ^ lb);
    for (size_t i = 0; i < la && i < lb; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Opens the directory database as the server, creating it when missing.
STATUS OpenDirectoryForWrite(DBHANDLE* h) {
    STATUS st = NSFDbOpen(DIRECTORY_DATABASE, h);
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
    NSFItemDelete(note, item, static_cast<WORD>(strlen(item)));
    STATUS st = NOERROR;
    for (const auto& v : values) {
        if (v.size() > 0xFFFE) return ERR_VALUE_TOO_BIG;
        st = NSFItemAppendTextList(note, item, v.c_str(), static_cast<WORD>(v.size()), FALSE);
        if (st) return st;
    }
    if (values.empty()) st = NSFItemCreateTextList(note, item, "", 0);
    return st;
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
    if (anonymous) {
        names.push_back(ACL_ANONYMOUS_ENTRY);
    } else if (const Person* p = FindPerson(dir, user)) {
        const std::string& canonical = p->fullNames[0];
        AddUnique(&names, canonical);
        AddUnique(&names, Abbreviated(canonical));
        for (const auto& n : p->fullNames) AddUnique(&names, n);
    } else {
        AddUnique(&names, Canonical(user));
        AddUnique(&names, Abbreviated(user));
    }
    size_t userNames = names.size();
    if (!anonymous) {
        // Groups, nested ones included: repeat until nothing new joins.
        for (bool grew = true; grew;) {
            grew = false;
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
    size_t size = sizeof(NAMES_LIST);
    for (const auto& n : names) size += n.size() + 1;
    if (size > 0xFFFF || names.size() > 0xFFFF) return ERR_VALUE_TOO_BIG;
    DHANDLE h = NULLHANDLE;
    STATUS st = OSMemAlloc(BLK_MEM_ALLOC, static_cast<DWORD>(size), &h);
    if (st) return st;
    char* p = static_cast<char*>(OSLockObject(h));
    if (!p) {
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
    OSUnlockObject(h);
    *retNamesList = h;
    return NOERROR;
}

STATUS VadavHashPassword(const char* password, char* retHash, WORD bufferLength) {
    if (!password || !retHash || bufferLength == 0) return ERR_BAD_PARAM;
    retHash[0] = '\0';
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    if (!crypt_gensalt_rn("$y$", 0, nullptr, 0, salt, sizeof salt) &&
        !crypt_gensalt_rn("$6$", 0, nullptr, 0, salt, sizeof salt))
        return ERR_NOT_SUPPORTED;
    struct crypt_data data;
    memset(&data, 0, sizeof data);
    const char* hash = crypt_rn(password, salt, &data, sizeof data);
    if (!hash || hash[0] == '*') return ERR_NOT_SUPPORTED;
    if (strlen(hash) >= bufferLength) return ERR_BUFFER_TOO_SMALL;
    strcpy(retHash, hash);
    return NOERROR;
}

STATUS VadavAuthenticateUser(const char* user, const char* password, char* retCanonicalName,
                             WORD bufferLength) {
    if (!user || !password || !retCanonicalName || bufferLength == 0) return ERR_BAD_PARAM;
    retCanonicalName[0] = '\0';
    std::string hash, canonical;
    {
        auto lock = StoreLock();
        std::shared_ptr<const Directory> loaded;
        // The directory unread says nothing about the password: the caller
        // gets the failure, not a refusal.
        if (STATUS st = LoadDirectory(&loaded)) return st;
        const Directory& dir = *loaded;
        const Person* p = *user ? FindPerson(dir, user) : nullptr;
        if (p) {
            hash = p->passwordHash;
            canonical = p->fullNames[0];
        }
    }
    struct crypt_data data;
    memset(&data, 0, sizeof data);
    if (hash.empty() || hash[0] != '$') {
        // Hash anyway so an unknown user takes as long as a known one.
        char dummy[CRYPT_OUTPUT_SIZE];
        VadavHashPassword(password, dummy, sizeof dummy);
        return ERR_NOACCESS;
    }
    const char* computed = crypt_rn(password, hash.c_str(), &data, sizeof data);
    if (!computed || computed[0] == '*' || !SameHash(computed, hash.c_str())) return ERR_NOACCESS;
    if (canonical.size() >= bufferLength) return ERR_BUFFER_TOO_SMALL;
    vadav::core::CopyOut(canonical, retCanonicalName, bufferLength);
    return NOERROR;
}

STATUS VadavDirectorySetUser(const char* fullName, const char* shortName, const char* internetAddress,
                             const char* password) {
    if (!fullName || !*fullName) return ERR_BAD_PARAM;
    char hash[CRYPT_OUTPUT_SIZE];
    if (password) {
        if (!*password) return ERR_BAD_PARAM;
        STATUS st = VadavHashPassword(password, hash, sizeof hash);
        if (st) return st;
    }
    auto lock = StoreLock();
    DBHANDLE h = NULLHANDLE;
    STATUS st = OpenDirectoryForWrite(&h);
    if (st) return st;
    std::string canonical = Canonical(fullName);
    NOTEID id = 0;
    NOTEHANDLE note = NULLHANDLE;
    st = FindDocument(h, "Person", "FullName", canonical, &id);
    if (!st) st = id ? NSFNoteOpen(h, id, 0, &note) : NSFNoteCreate(h, &note);
    if (!st) st = NSFItemSetText(note, "Form", "Person", MAXWORD);
    if (!st) {
        std::vector<std::string> names{canonical};
        if (Abbreviated(canonical) != canonical) names.push_back(Abbreviated(canonical));
        st = SetList(note, "FullName", names);
    }
    if (!st && shortName) st = NSFItemSetText(note, "ShortName", shortName, MAXWORD);
    if (!st && internetAddress) st = NSFItemSetText(note, "InternetAddress", internetAddress, MAXWORD);
    if (!st && password) st = NSFItemSetTextSummary(note, "HTTPPassword", hash, MAXWORD, FALSE);
    if (!st) st = NSFNoteUpdate(note, UPDATE_FORCE);
    if (note) NSFNoteClose(note);
    NSFDbClose(h);
    return st;
}

STATUS VadavDirectorySetGroup(const char* groupName, const char* members) {
    if (!groupName || !*groupName) return ERR_BAD_PARAM;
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
    if (!st) st = SetList(note, "Members", SplitComma(members ? members : ""));
    if (!st) st = NSFNoteUpdate(note, UPDATE_FORCE);
    if (note) NSFNoteClose(note);
    NSFDbClose(h);
    return st;
}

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
