// The admin tool's commands, run through VadavAdminMain with captured output.
#include "store_fixture.h"

#include <vadav/names.h>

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
    TempDataDir dir;
};

TEST_F(StoreAdmin, CommandsAndTheirExitCodes) {
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int rc;
        const char* output;  // expected in stdout (or stderr for failures)
    } cases[] = {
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
        {{"create"}, "", 2, "usage:"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        AdminRun r = Admin(c.args, c.input);
        EXPECT_EQ(r.rc, c.rc) << r.err;
        const std::string& text = c.rc == 0 ? r.out : r.err;
        EXPECT_NE(text.find(c.output), std::string::npos) << text;
    }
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
    DHANDLE names;
    ASSERT_EQ(NSFBuildNamesList("jane@acme.example", 0, &names), NOERROR);
    ASSERT_EQ(NSFDbOpenExtended("apps/crm.nsf", 0, names, nullptr, &h, nullptr, nullptr), NOERROR);
    OSMemFree(names);
    WORD level = 0, flags = 0;
    NSFDbAccessGet(h, &level, &flags);
    EXPECT_EQ(level, ACL_LEVEL_EDITOR);  // through the group Sales
    EXPECT_EQ(flags, ACL_FLAG_DELETE_DOCUMENTS);
    NSFDbClose(h);
}

}  // namespace
}  // namespace tolvo::test
