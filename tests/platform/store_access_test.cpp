// Names and access: the directory, names lists, password checks, the access
// control list enforced on handles opened as a user, and design lookup.
#include "store_fixture.h"

#include <vadav/attach.h>
#include <vadav/design.h>
#include <vadav/names.h>

#include <map>

namespace tolvo::test {
namespace {

constexpr STATUS kOk = NOERROR;
constexpr STATUS kNo = ERR_NOACCESS;

class StoreAccess : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        for (const char* user :
             {"Dep", "Reader", "Author", "AuthorNoCreate", "Editor", "EditorNoDelete", "Boss", "Nobody"}) {
            // Only Boss logs in: hashing is slow on purpose.
            std::string full = std::string(user) + "/T", password = "pw-" + std::string(user);
            ASSERT_EQ(
                VadavDirectorySetUser(full.c_str(), Lower(user).c_str(), (Lower(user) + "@t.example").c_str(),
                                      full == "Boss/T" ? password.c_str() : nullptr),
                NOERROR);
        }
        ASSERT_EQ(VadavDirectorySetGroup("Managers", "Boss/T"), NOERROR);
        ASSERT_EQ(VadavDirectorySetGroup("Everyone", "Managers, CN=Editor/O=T"), NOERROR);
        struct Entry {
            const char* name;
            WORD level;
            WORD flags;
            const char* roles;
        } acl[] = {
            {"CN=Dep/O=T", ACL_LEVEL_DEPOSITOR, 0, nullptr},
            {"Reader/T", ACL_LEVEL_READER, 0, nullptr},
            {"CN=Author/O=T", ACL_LEVEL_AUTHOR, ACL_FLAG_CREATE_DOCUMENTS | ACL_FLAG_DELETE_DOCUMENTS,
             nullptr},
            {"CN=AuthorNoCreate/O=T", ACL_LEVEL_AUTHOR, 0, nullptr},
            {"CN=Editor/O=T", ACL_LEVEL_EDITOR, ACL_FLAG_DELETE_DOCUMENTS, "[Secret]"},
            {"CN=EditorNoDelete/O=T", ACL_LEVEL_EDITOR, 0, nullptr},
            {"Managers", ACL_LEVEL_MANAGER, ACL_FLAG_DELETE_DOCUMENTS, nullptr},
            {"Anonymous", ACL_LEVEL_READER, 0, nullptr},
        };
        for (auto& e : acl)
            ASSERT_EQ(VadavAclSetEntry(db, e.name, e.level, e.flags, e.roles), NOERROR) << e.name;
    }

    static std::string Lower(std::string s) {
        for (auto& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        return s;
    }

    // A document whose author item names Author, optionally with reader items.
    NOTEID Doc(const std::vector<std::string>& readers) {
        NOTEHANDLE note;
        EXPECT_EQ(NSFNoteCreate(db, &note), NOERROR);
        NSFItemSetText(note, "Form", "Doc", MAXWORD);
        const char* author = "CN=Author/O=T";
        std::vector<BYTE> list(2 + 2);
        WORD one = 1, len = static_cast<WORD>(strlen(author));
        memcpy(list.data(), &one, 2);
        memcpy(list.data() + 2, &len, 2);
        list.insert(list.end(), author, author + len);
        NSFItemAppend(note, ITEM_SUMMARY | ITEM_NAMES | ITEM_READWRITERS, "DocAuthors", 10, TYPE_TEXT_LIST,
                      list.data(), static_cast<DWORD>(list.size()));
        for (auto& r : readers)
            NSFItemAppend(note, ITEM_SUMMARY | ITEM_NAMES | ITEM_READERS, "DocReaders", 10, TYPE_TEXT,
                          r.data(), static_cast<DWORD>(r.size()));
        EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        NOTEID id;
        NSFNoteGetInfo(note, _NOTE_ID, &id);
        NSFNoteClose(note);
        return id;
    }

    static STATUS Read(DBHANDLE h, NOTEID id) {
        NOTEHANDLE note;
        STATUS st = NSFNoteOpen(h, id, 0, &note);
        if (!st) NSFNoteClose(note);
        return st;
    }

    static STATUS Create(DBHANDLE h) {
        NOTEHANDLE note;
        STATUS st = NSFNoteCreate(h, &note);
        if (st) return st;
        NSFItemSetText(note, "Form", "Doc", MAXWORD);
        st = NSFNoteUpdate(note, 0);
        NSFNoteClose(note);
        return st;
    }

    static STATUS Update(DBHANDLE h, NOTEID id) {
        NOTEHANDLE note;
        STATUS st = NSFNoteOpen(h, id, 0, &note);
        if (st) return st;
        NSFItemSetText(note, "Subject", "changed", MAXWORD);
        st = NSFNoteUpdate(note, 0);
        NSFNoteClose(note);
        return st;
    }
};

TEST_F(StoreAccess, UsersTimesLevelsTimesOperations) {
    NOTEID plain = Doc({});
    NOTEID hidden = Doc({"CN=Reader/O=T", "[Secret]"});
    struct Row {
        const char* user;
        STATUS open, read, readHidden, create, updateAsAuthor, remove;
    } table[] = {
        {"CN=Dep/O=T", kOk, kNo, kNo, kOk, kNo, kNo},
        {"reader", kOk, kOk, kOk, kNo, kNo, kNo},         // short name
        {"CN=Author/O=T", kOk, kOk, kOk, kOk, kOk, kOk},  // author items also let read
        {"AuthorNoCreate/T", kOk, kOk, kNo, kNo, kNo, kNo},
        {"editor@t.example", kOk, kOk, kOk, kOk, kOk, kOk},  // role [Secret]
        {"CN=EditorNoDelete/O=T", kOk, kOk, kNo, kOk, kOk, kNo},
        {"CN=Boss/O=T", kOk, kOk, kNo, kOk, kOk, kOk},  // Manager through the group
        {"CN=Nobody/O=T", kNo, kNo, kNo, kNo, kNo, kNo},
        {"Stranger", kNo, kNo, kNo, kNo, kNo, kNo},  // not in the directory: -Default-
        {"Anonymous", kOk, kOk, kNo, kNo, kNo, kNo},
        {"", kOk, kOk, kNo, kNo, kNo, kNo},  // no name is Anonymous, never the server
    };
    for (auto& row : table) {
        SCOPED_TRACE(row.user);
        DBHANDLE h = NULLHANDLE;
        STATUS open = OpenAs(row.user, &h);
        EXPECT_EQ(open, row.open);
        if (open) {
            EXPECT_EQ(h, NULLHANDLE);
            continue;
        }
        EXPECT_EQ(Read(h, plain), row.read);
        EXPECT_EQ(Read(h, hidden), row.readHidden);
        EXPECT_EQ(NSFDbGetNoteInfo(h, hidden, nullptr, nullptr, nullptr), row.readHidden);
        EXPECT_EQ(Create(h), row.create);
        EXPECT_EQ(Update(h, plain), row.updateAsAuthor);
        NOTEID victim = Doc({});
        EXPECT_EQ(NSFNoteDelete(h, victim, 0), row.remove);
        EXPECT_EQ(NSFDbGetNoteInfo(db, victim, nullptr, nullptr, nullptr),
                  row.remove ? kOk : ERR_NOTE_DELETED);
        NSFDbClose(h);
    }
    // The server identity reads everything.
    EXPECT_EQ(Read(db, hidden), kOk);
}

TEST_F(StoreAccess, ReaderItemsHideAttachmentObjectsToo) {
    ASSERT_TRUE(dir.writeFile("secret.txt", "secret bytes"));
    NOTEID id = Doc({"CN=Reader/O=T"});
    NOTEHANDLE note;
    ASSERT_EQ(NSFNoteOpen(db, id, 0, &note), kOk);
    ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, dir.file("secret.txt").c_str(), nullptr, 0), kOk);
    ASSERT_EQ(NSFNoteUpdate(note, 0), kOk);
    BLOCKID value;
    DWORD length = 0, rrv = 0;
    ASSERT_EQ(NSFItemInfo(note, "$FILE", 5, nullptr, nullptr, &value, &length), kOk);
    memcpy(&rrv, ValueBytes(value, length).data() + 4, 4);
    NSFNoteClose(note);
    for (auto [user, expected] : {std::pair{"CN=Reader/O=T", kOk}, std::pair{"CN=EditorNoDelete/O=T", kNo}}) {
        SCOPED_TRACE(user);
        DBHANDLE h;
        ASSERT_EQ(OpenAs(user, &h), kOk);
        DHANDLE data = NULLHANDLE;
        DWORD size = 0;
        EXPECT_EQ(NSFDbReadObject(h, rrv, 0, 0xFFFFFFFF, &data), expected);
        EXPECT_EQ(NSFDbGetObjectSize(h, rrv, 0, &size, nullptr, nullptr), expected);
        EXPECT_EQ(NSFDbFreeObject(h, rrv), kNo);  // only the handle that wrote it, or the server
        if (data) OSMemFree(data);
        NSFDbClose(h);
    }
}

TEST_F(StoreAccess, AuthorsChangeOnlyWhatNamesThemAndDesignNeedsDesigner) {
    NOTEID mine = Doc({});
    NOTEID other = SaveDoc(db, {{"Subject", "not yours"}});
    DBHANDLE h;
    ASSERT_EQ(OpenAs("CN=Author/O=T", &h), kOk);
    EXPECT_EQ(Update(h, mine), kOk);
    EXPECT_EQ(Update(h, other), kNo);
    // Removing the author item from a note does not grant the change.
    NOTEHANDLE note;
    ASSERT_EQ(NSFNoteOpen(h, other, 0, &note), kOk);
    EXPECT_EQ(NSFNoteUpdate(note, 0), kNo);
    NSFNoteClose(note);
    ASSERT_EQ(NSFNoteCreate(h, &note), kOk);
    WORD cls = NOTE_CLASS_FORM;
    NSFNoteSetInfo(note, _NOTE_CLASS, &cls);
    EXPECT_EQ(NSFNoteUpdate(note, 0), kNo);
    NSFNoteClose(note);
    EXPECT_EQ(VadavAclSetEntry(h, "CN=Author/O=T", ACL_LEVEL_MANAGER, 0, nullptr), kNo);
    WORD level = 0;
    EXPECT_EQ(NSFDbAccessGet(h, &level, nullptr), kOk);
    EXPECT_EQ(level, ACL_LEVEL_AUTHOR);
    NSFDbClose(h);
}

TEST_F(StoreAccess, NamesListsAndPasswords) {
    DHANDLE names;
    ASSERT_EQ(NSFBuildNamesList("boss", 0, &names), NOERROR);
    const char* p = static_cast<const char*>(OSLockObject(names));
    NAMES_LIST header;
    memcpy(&header, p, sizeof header);
    std::vector<std::string> got;
    const char* s = p + sizeof header;
    for (WORD i = 0; i < header.NumNames; ++i) {
        got.emplace_back(s);
        s += got.back().size() + 1;
    }
    OSUnlockObject(names);
    OSMemFree(names);
    // Nested groups come in: Everyone holds Managers, which holds Boss.
    EXPECT_EQ(got, (std::vector<std::string>{"CN=Boss/O=T", "Boss/T", "Managers", "Everyone", "*"}));
    EXPECT_EQ(header.UserNames, 2);

    char canonical[MAXUSERNAME];
    for (const char* user : {"Boss/T", "CN=Boss/O=T", "boss", "BOSS@t.example"}) {
        SCOPED_TRACE(user);
        EXPECT_EQ(VadavAuthenticateUser(user, "pw-Boss", canonical, sizeof canonical), NOERROR);
        EXPECT_STREQ(canonical, "CN=Boss/O=T");
    }
    EXPECT_EQ(VadavAuthenticateUser("boss", "pw-boss", canonical, sizeof canonical), ERR_NOACCESS);
    EXPECT_EQ(VadavAuthenticateUser("boss", "", canonical, sizeof canonical), ERR_NOACCESS);
    EXPECT_EQ(VadavAuthenticateUser("ghost", "pw-Boss", canonical, sizeof canonical), ERR_NOACCESS);
    EXPECT_EQ(VadavAuthenticateUser("", "", canonical, sizeof canonical), ERR_NOACCESS);
    EXPECT_EQ(VadavAuthenticateUser("boss", "pw-Boss", canonical, 4), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(VadavAuthenticateUser(nullptr, "x", canonical, sizeof canonical), ERR_BAD_PARAM);

    // The directory keeps a salted hash, never the password.
    std::string onDisk = dir.readFile("names.nsf") + dir.readFile("names.nsf-wal");
    EXPECT_NE(onDisk.find("HTTPPassword"), std::string::npos);
    EXPECT_EQ(onDisk.find("pw-Boss"), std::string::npos);
    char hash1[256], hash2[256];
    EXPECT_EQ(VadavHashPassword("same", hash1, sizeof hash1), NOERROR);
    EXPECT_EQ(VadavHashPassword("same", hash2, sizeof hash2), NOERROR);
    EXPECT_STRNE(hash1, hash2);
    EXPECT_EQ(hash1[0], '$');
    EXPECT_EQ(std::string(hash1).find("same"), std::string::npos);
    // Changing a password replaces the hash.
    ASSERT_EQ(VadavDirectorySetUser("Boss/T", nullptr, nullptr, "new secret"), NOERROR);
    EXPECT_EQ(VadavAuthenticateUser("boss", "pw-Boss", canonical, sizeof canonical), ERR_NOACCESS);
    EXPECT_EQ(VadavAuthenticateUser("boss", "new secret", canonical, sizeof canonical), NOERROR);
}

// A directory document that cannot be read (here: memory runs out while it
// loads) fails the names list and the password check: never a list without
// the user's groups, never a refusal of the right password.
TEST_F(StoreAccess, DirectoryReadFailuresAreFailures) {
    auto namesOf = [](DHANDLE h) {
        const char* p = static_cast<const char*>(OSLockObject(h));
        NAMES_LIST header;
        memcpy(&header, p, sizeof header);
        std::vector<std::string> got;
        for (const char* s = p + sizeof header; got.size() < header.NumNames; s += got.back().size() + 1)
            got.emplace_back(s);
        OSUnlockObject(h);
        OSMemFree(h);
        return got;
    };
    const std::vector<std::string> full{"CN=Boss/O=T", "Boss/T", "Managers", "Everyone", "*"};
    for (DWORD n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        DHANDLE names = NULLHANDLE;
        VadavFailAllocationAfter(n);
        STATUS st = NSFBuildNamesList("boss", 0, &names);
        VadavFailAllocationAfter(0);
        if (st == NOERROR) {
            EXPECT_EQ(namesOf(names), full);
            break;
        }
        EXPECT_EQ(st, ERR_MEMORY);
        EXPECT_EQ(names, NULLHANDLE);
    }
    char canonical[MAXUSERNAME];
    /* A changed directory is read again, so the check needs memory once more. */
    ASSERT_EQ(VadavDirectorySetUser("Other Person", "other", nullptr, "pw-Other"), NOERROR);
    VadavFailAllocationAfter(1);
    EXPECT_EQ(VadavAuthenticateUser("boss", "pw-Boss", canonical, sizeof canonical), ERR_MEMORY);
    VadavFailAllocationAfter(0);
}

TEST(StoreNames, CanonicalAndAbbreviatedForms) {
    struct Case {
        const char* in;
        const char* canonical;
        const char* abbreviated;
    } cases[] = {
        {"John Doe/Sales/Acme", "CN=John Doe/OU=Sales/O=Acme", "John Doe/Sales/Acme"},
        {"CN=John Doe/OU=Sales/O=Acme", "CN=John Doe/OU=Sales/O=Acme", "John Doe/Sales/Acme"},
        {"Jane/Acme", "CN=Jane/O=Acme", "Jane/Acme"},
        {"Anonymous", "Anonymous", "Anonymous"},
    };
    for (auto& c : cases) {
        char out[64];
        WORD len = 0;
        EXPECT_EQ(DNCanonicalize(0, nullptr, c.in, out, sizeof out, &len), NOERROR);
        EXPECT_STREQ(out, c.canonical);
        EXPECT_EQ(len, strlen(c.canonical));
        EXPECT_EQ(DNAbbreviate(0, nullptr, c.in, out, sizeof out, &len), NOERROR);
        EXPECT_STREQ(out, c.abbreviated);
    }
    char small[5];
    EXPECT_EQ(DNAbbreviate(0, nullptr, "CN=John Doe/O=Acme", small, sizeof small, nullptr), NOERROR);
    EXPECT_STREQ(small, "John");
    EXPECT_EQ(DNAbbreviate(0, nullptr, nullptr, small, sizeof small, nullptr), ERR_BAD_PARAM);
}

TEST_F(StoreAccess, DesignLookupByNameAliasClassAndFlagPattern) {
    struct Design {
        const char* title;
        WORD cls;
        const char* flags;
    } designs[] = {
        {"Main|main_alias", NOTE_CLASS_FORM, ""},
        {"Sub", NOTE_CLASS_FORM, "CUA3"},
        {"Pg", NOTE_CLASS_FORM, "C34WQ"},
        {"logo.png", NOTE_CLASS_FORM, "34CiQ"},
        {"site.css", NOTE_CLASS_FORM, "D34C=Q"},
        {"readme.txt", NOTE_CLASS_FORM, "345CgQ"},
        {"cc", NOTE_CLASS_FORM, "g;"},
        {"home.xsp", NOTE_CLASS_FORM, "gK"},
        {"th", NOTE_CLASS_FORM, "~Cg"},
        {"All | ($All)", NOTE_CLASS_VIEW, ""},
        {"Fold", NOTE_CLASS_VIEW, "F"},
        {"Fld", NOTE_CLASS_FIELD, ""},
        {"lib", NOTE_CLASS_FILTER, "s"},
        {"sjs", NOTE_CLASS_FILTER, "h"},
        {"cjs", NOTE_CLASS_FILTER, "."},
        {"Grüße € 東京 😀", NOTE_CLASS_FORM | NOTE_CLASS_DEFAULT, ""},
        {"Mine", NOTE_CLASS_VIEW | NOTE_CLASS_PRIVATE, ""},
    };
    std::map<std::string, NOTEID> ids;
    for (auto& d : designs) {
        NOTEHANDLE note;
        ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
        NSFNoteSetInfo(note, _NOTE_CLASS, &d.cls);
        NSFItemSetText(note, "$TITLE", d.title, MAXWORD);
        NSFItemSetText(note, "$Flags", d.flags, MAXWORD);
        ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        NSFNoteGetInfo(note, _NOTE_ID, &ids[d.title]);
        NSFNoteClose(note);
    }
    struct Lookup {
        const char* name;
        WORD cls;
        const char* pattern;
        const char* expected;  // title found, or null
    } lookups[] = {
        {"main_alias", NOTE_CLASS_FORM, "-FQMUGXWy#i:|@0nK;g~%z^", "Main|main_alias"},
        {"MAIN", NOTE_CLASS_FORM, "-U-W", "Main|main_alias"},
        {"Sub", NOTE_CLASS_FORM, "-U-W", nullptr},
        {"Sub", NOTE_CLASS_FORM, "+U", "Sub"},
        {"Sub", NOTE_CLASS_FORM, "(+U-40n*", "Sub"},
        {"Pg", NOTE_CLASS_FORM, "(+-*W", "Pg"},
        {"Pg", NOTE_CLASS_FORM, "-FQMUGXWy#i:|@0nK;g~%z^", nullptr},
        {"logo.png", NOTE_CLASS_FORM, "+i", "logo.png"},
        {"site.css", NOTE_CLASS_FORM, "(+g=-/*", "site.css"},
        {"site.css", NOTE_CLASS_FORM, "+=", "site.css"},
        {"readme.txt", NOTE_CLASS_FORM, "(+g=-/*", "readme.txt"},
        {"readme.txt", NOTE_CLASS_FORM, "+g-K[];`,", "readme.txt"},
        {"cc", NOTE_CLASS_FORM, "+g-K[];`,", nullptr},
        {"cc", NOTE_CLASS_FORM, "*g;", "cc"},
        {"home.xsp", NOTE_CLASS_FORM, "*gK", "home.xsp"},
        {"th", NOTE_CLASS_FORM, "*~Cg", "th"},
        {"($All)", NOTE_CLASS_VIEW, "-G40n^", "All | ($All)"},
        {"Fold", NOTE_CLASS_VIEW, "(+-04n*F", "Fold"},
        {"All", NOTE_CLASS_VIEW, "(+-04n*F", nullptr},
        {"Fld", NOTE_CLASS_FIELD, "*", "Fld"},
        {"Fld", NOTE_CLASS_FORM, "*", nullptr},
        {"lib", NOTE_CLASS_FILTER, "(+s-jh.*", "lib"},
        {"sjs", NOTE_CLASS_FILTER, "+h", "sjs"},
        {"sjs", NOTE_CLASS_FILTER, "(+s-jh.*", nullptr},
        {"cjs", NOTE_CLASS_FILTER, "+.", "cjs"},
        {"nothing", NOTE_CLASS_FORM, "*", nullptr},
        {"grüße € 東京 😀", NOTE_CLASS_FORM, "*", "Grüße € 東京 😀"},  // the default form
        {"Mine", NOTE_CLASS_VIEW, "*", nullptr},                        // private
    };
    for (auto& l : lookups) {
        SCOPED_TRACE(std::string(l.name) + " " + l.pattern);
        NOTEID id = 0;
        STATUS st = NIFFindDesignNoteExt(db, l.name, l.cls, l.pattern, &id, 0);
        if (l.expected) {
            EXPECT_EQ(st, NOERROR);
            EXPECT_EQ(id, ids[l.expected]);
        } else {
            EXPECT_EQ(st, ERR_NOT_FOUND);
        }
    }
    NOTEID id = 0;
    EXPECT_EQ(NIFFindDesignNote(db, "fld", NOTE_CLASS_FIELD, &id), NOERROR);
    EXPECT_EQ(id, ids["Fld"]);
    EXPECT_EQ(NIFFindPrivateDesignNote(db, "All", NOTE_CLASS_VIEW, &id), ERR_NOT_FOUND);
    EXPECT_EQ(NIFFindPrivateDesignNote(db, "Mine", NOTE_CLASS_VIEW, &id), NOERROR);
    EXPECT_EQ(id, ids["Mine"]);
    // A deleted design note is not found any more.
    ASSERT_EQ(NSFNoteDelete(db, ids["Fld"], 0), NOERROR);
    EXPECT_EQ(NIFFindDesignNote(db, "Fld", NOTE_CLASS_FIELD, &id), ERR_NOT_FOUND);
}

// A read hold reads a note ahead for the open that follows its info call:
// the reader items still decide, for the look-up by UNID and for the open.
TEST_F(StoreAccess, ReadHoldKeepsReaderItems) {
    const NOTEID id = Doc({"CN=Reader/O=T"});
    ORIGINATORID oid{};
    ASSERT_EQ(NSFDbGetNoteInfo(db, id, &oid, nullptr, nullptr), kOk);
    const UNID unid{oid.File, oid.Note};
    for (auto [user, expected] : {std::pair{"CN=Reader/O=T", kOk}, std::pair{"CN=EditorNoDelete/O=T", kNo}}) {
        SCOPED_TRACE(user);
        DBHANDLE h;
        ASSERT_EQ(OpenAs(user, &h), kOk);
        ASSERT_EQ(VadavDbHoldReads(h, TRUE), kOk);
        NOTEID found = 0;
        EXPECT_EQ(NSFDbGetNoteInfoByUNID(h, &unid, &found, nullptr, nullptr, nullptr), expected);
        NOTEHANDLE note = NULLHANDLE;
        EXPECT_EQ(NSFNoteOpen(h, id, 0, &note), expected);
        if (note) NSFNoteClose(note);
        EXPECT_EQ(NSFDbGetNoteInfo(h, id, nullptr, nullptr, nullptr), expected);
        EXPECT_EQ(VadavDbHoldReads(h, FALSE), kOk);
        NSFDbClose(h);
    }
}

// Reader items decide for every note of a walk in note order under a hold,
// the notes read ahead included.
TEST_F(StoreAccess, ReadHoldWalkKeepsReaderItems) {
    std::vector<std::pair<UNID, bool>> notes;  // and whether Reader may read it
    for (int i = 0; i < 40; ++i) {
        const bool hidden = i % 7 == 3;
        const NOTEID id = hidden ? Doc({"CN=Editor/O=T"}) : Doc({});
        ORIGINATORID oid{};
        ASSERT_EQ(NSFDbGetNoteInfo(db, id, &oid, nullptr, nullptr), kOk);
        notes.push_back({UNID{oid.File, oid.Note}, !hidden});
    }
    DBHANDLE h;
    ASSERT_EQ(OpenAs("CN=Reader/O=T", &h), kOk);
    ASSERT_EQ(VadavDbHoldReads(h, TRUE), kOk);
    for (size_t i = 0; i < notes.size(); ++i) {
        SCOPED_TRACE(i);
        NOTEID found = 0;
        const STATUS st = NSFDbGetNoteInfoByUNID(h, &notes[i].first, &found, nullptr, nullptr, nullptr);
        EXPECT_EQ(st, notes[i].second ? kOk : kNo);
        NOTEHANDLE note = NULLHANDLE;
        if (st == kOk) {
            EXPECT_EQ(NSFNoteOpen(h, found, 0, &note), kOk);
        }
        if (note) NSFNoteClose(note);
    }
    EXPECT_EQ(VadavDbHoldReads(h, FALSE), kOk);
    NSFDbClose(h);
}

}  // namespace
}  // namespace tolvo::test
