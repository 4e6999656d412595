// The admin tool's commands, run through VadavAdminMain with captured output.
#include "store_fixture.h"

#include <vadav/names.h>
#include <vadav/nls.h>

#include <cstdio>

namespace tolvo::test {
namespace {

struct AdminRun {
    int rc;
    std::string out, err;
};

class StoreAdmin : public ::testing::Test {
protected:
    AdminRun Admin(std::vector<std::string> args, const std::string& input = "") {
        args.insert(args.begin(), {"tolvo-admin", "--data", dir.path()});
        std::vector<const char*> argv;
        for (auto& a : args) argv.push_back(a.c_str());
        std::string in = input;
        FILE* fin = fmemopen(in.empty() ? nullptr : in.data(), in.empty() ? 1 : in.size(), "r");
        char *outBuf = nullptr, *errBuf = nullptr;
        size_t outLen = 0, errLen = 0;
        FILE* fout = open_memstream(&outBuf, &outLen);
        FILE* ferr = open_memstream(&errBuf, &errLen);
        AdminRun r;
        r.rc = VadavAdminMain(static_cast<int>(argv.size()), argv.data(), fin, fout, ferr);
        fclose(fin);
        fclose(fout);
        fclose(ferr);
        r.out.assign(outBuf, outLen);
        r.err.assign(errBuf, errLen);
        free(outBuf);
        free(errBuf);
        return r;
    }
    // A command of a table: its exit code, and the text expected in its
    // standard output (its error output when it fails).
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int rc;
        std::string output;
    };
    void Expect(const Case& c) {
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        AdminRun r = Admin(c.args, c.input);
        EXPECT_EQ(r.rc, c.rc) << r.err;
        const std::string& text = c.rc == 0 ? r.out : r.err;
        EXPECT_NE(text.find(c.output), std::string::npos) << text;
    }
    TempDataDir dir;
};

// The access level (and flags) a user's names list opens the database with;
// 0xFFFF when it does not open.
WORD AccessOf(const char* path, const std::string& user, WORD* flags = nullptr) {
    DHANDLE names = NULLHANDLE;
    if (NSFBuildNamesList(user.c_str(), 0, &names) != NOERROR) return 0xFFFF;
    DBHANDLE h = NULLHANDLE;
    const STATUS st = NSFDbOpenExtended(path, 0, names, nullptr, &h, nullptr, nullptr);
    OSMemFree(names);
    if (st != NOERROR) return 0xFFFF;
    WORD level = 0, got = 0;
    NSFDbAccessGet(h, &level, &got);
    NSFDbClose(h);
    if (flags) *flags = got;
    return level;
}

TEST_F(StoreAdmin, CommandsAndTheirExitCodes) {
    const Case cases[] = {
        {{"create", "apps/crm.nsf", "--title", "CRM", "--replica", "0123456789ABCDEF", "--default", "reader"},
         "",
         0,
         "created apps/crm.nsf"},
        {{"create", "apps/crm.nsf"}, "", 1, "already exists"},
        {{"create", "../evil.nsf"}, "", 1, "Invalid file name or path"},
        {{"create", "/tmp/evil.nsf"}, "", 1, "Invalid file name or path"},
        {{"create", "x.nsf", "--replica", "12"}, "", 2, "16 hexadecimal digits"},
        {{"acl-set", "apps/crm.nsf", "Sales", "editor", "--delete", "--roles", "[Admin]"}, "", 0, ""},
        {{"acl-set", "apps/crm.nsf", "Sales", "boss"}, "", 2, "unknown access level"},
        {{"acl", "apps/crm.nsf"}, "", 0, "Sales                          editor    delete roles=[Admin]"},
        {{"acl-remove", "apps/crm.nsf", "Nobody"}, "", 1, "not found"},
        {{"user-add", "Jane Roe/Acme", "--short", "jroe", "--internet", "jane@acme.example"},
         "s3cret\n",
         0,
         "user Jane Roe/Acme saved"},
        {{"user-add", "No Pass/Acme"}, "", 2, "password"},
        {{"group-set", "Sales", "Jane Roe/Acme"}, "", 0, "group Sales saved"},
        {{"server-set", "Mail/Acme", "mail.acme.example"}, "", 0, "server Mail/Acme saved"},
        {{"server-set", "Mail/Acme"}, "", 2, "HOSTDOMAIN"},
        {{"list", "apps/crm.nsf"}, "", 0, "$TITLE=CRM"},
        {{"dump", "apps/crm.nsf", "100"}, "", 0, "$TITLE                   type 0500"},
        {{"dump", "apps/crm.nsf", "7FF0"}, "", 1, "not found"},
        {{"frobnicate"}, "", 2, "unknown command"},
        {{"create"}, "", 2, "create needs one PATH"},
        {{"create"}, "", 2, "tolvo-admin COMMAND --help explains one"},
    };
    for (const Case& c : cases) Expect(c);
    char canonical[MAXUSERNAME];
    EXPECT_EQ(VadavAuthenticateUser("jroe", "s3cret", canonical, sizeof canonical), NOERROR);
    EXPECT_STREQ(canonical, "CN=Jane Roe/O=Acme");
    DBHANDLE h;
    ASSERT_EQ(NSFDbOpen("apps/crm.nsf", &h), NOERROR);
    DBID replica;
    NSFDbIDGet(h, &replica);
    EXPECT_EQ(replica.Innards[1], 0x01234567u);
    EXPECT_EQ(replica.Innards[0], 0x89ABCDEFu);
    NSFDbClose(h);
    WORD flags = 0;
    EXPECT_EQ(AccessOf("apps/crm.nsf", "jane@acme.example", &flags), ACL_LEVEL_EDITOR);  // through the group Sales
    EXPECT_EQ(flags, ACL_FLAG_DELETE_DOCUMENTS);
}

std::string Lmbcs(const std::string& utf8) {
    std::string out(utf8.size() * 3 + 1, '\0');
    out.resize(OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, utf8.data(), static_cast<WORD>(utf8.size()), out.data(),
                           static_cast<WORD>(out.size())));
    return out;
}

std::string Repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// Names, roles, addresses and members typed in UTF-8 are stored as the store
// keeps every text (LMBCS): a login and a names list find them, and the
// access list shows them in UTF-8 again. A name's limit counts stored bytes.
TEST_F(StoreAdmin, NamesTypedBeyondAsciiAreStoredAsLmbcs) {
    const std::string full = "J\xC3\xBCrgen Gro\xC3\x9F/Tolvo";            // Jürgen Groß/Tolvo
    const std::string canonical = "CN=J\xC3\xBCrgen Gro\xC3\x9F/O=Tolvo";  // CN=Jürgen Groß/O=Tolvo
    const std::string shortName = "j\xC3\xBCrgen";
    const std::string address = "j\xC3\xBCrgen@t\xC3\xB6lvo.example";
    const std::string group = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80";
    const std::string role = "[Pr\xC3\xBC" "fer \xF0\x9F\x98\x80]";
    const std::string umlauts = Repeated("\xC3\xBC", 200);   // 400 bytes typed, 200 stored
    const std::string ideographs = Repeated("\xE6\x9D\xB1", 86);  // 258 bytes typed and stored
    const Case cases[] = {
        {{"create", "people.nsf", "--default", "noaccess"}, "", 0, "created people.nsf"},
        {{"user-add", full, "--short", shortName, "--internet", address}, "geheim \xE2\x82\xAC\n", 0,
         "user " + full + " saved"},
        {{"group-set", group, canonical + ", Someone Else"}, "", 0, "group " + group + " saved"},
        {{"server-set", "Mail/T\xC3\xB6lvo", "mail.t\xC3\xB6lvo.example"}, "", 0, "saved"},
        {{"acl-set", "people.nsf", canonical, "editor", "--roles", role}, "", 0, ""},
        {{"acl-set", "people.nsf", group, "reader"}, "", 0, ""},
        {{"acl-set", "people.nsf", umlauts, "reader"}, "", 0, ""},
        {{"acl", "people.nsf"}, "", 0, canonical + std::string(9, ' ') + "editor    roles=" + role + "\n"},
        {{"acl", "people.nsf"}, "", 0, group + std::string(19, ' ') + "reader   \n"},
        {{"acl", "people.nsf"}, "", 0, umlauts + " reader"},
        {{"acl-remove", "people.nsf", umlauts}, "", 0, ""},
        {{"acl-set", "people.nsf", ideographs, "reader"}, "", 1, "a name is at most 255 bytes as stored"},
        {{"user-add", ideographs, "--no-password"}, "", 1, "a name is at most 255 bytes as stored"},
        {{"acl-set", "people.nsf", "J\xFCrgen", "reader"}, "", 2, "\"J?rgen\" is not UTF-8 text"},
    };
    for (const Case& c : cases) Expect(c);
    EXPECT_EQ(Admin({"acl", "people.nsf"}).out.find(umlauts), std::string::npos);  // removed

    char name[MAXUSERNAME];
    for (const std::string& user : {canonical, shortName, address}) {
        SCOPED_TRACE(user);
        EXPECT_EQ(VadavAuthenticateUser(Lmbcs(user).c_str(), "geheim \xE2\x82\xAC", name, sizeof name), NOERROR);
        EXPECT_EQ(name, Lmbcs(canonical));
        EXPECT_EQ(VadavAuthenticateUser(user.c_str(), "geheim \xE2\x82\xAC", name, sizeof name), ERR_NOACCESS);
        EXPECT_EQ(AccessOf("people.nsf", Lmbcs(user)), ACL_LEVEL_EDITOR);
    }
    // The group holds him by his stored name: its entry gives him Reader.
    ASSERT_EQ(Admin({"acl-remove", "people.nsf", canonical}).rc, 0);
    EXPECT_EQ(AccessOf("people.nsf", Lmbcs(shortName)), ACL_LEVEL_READER);
}

}  // namespace
}  // namespace tolvo::test
