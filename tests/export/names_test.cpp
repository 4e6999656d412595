// Directory look-ups of mail users: names answered with their addresses in
// UTF-8, the session's translation table and Bcc list with their bounds,
// headers and the first flag, groups expanded (and stopped inside
// themselves), every entry of a name field, the server's host domain, and
// the name helpers.
#include <vadav/names.h>

#include "export_fixture.h"

namespace tolvo::test {
namespace {

class Lookup : public ExportTest {
protected:
    void SetUp() override {
        ExportTest::SetUp();
        ASSERT_EQ(VadavDirectorySetUser("Ann Berg/Acme", "ann", "ann@acme.example", nullptr), NOERROR);
        ASSERT_EQ(VadavDirectorySetUser("Zoe Ek/Acme", nullptr, Lmbcs("zo\xC3\xAB@acme.example").c_str(), nullptr),
                  NOERROR);
        ASSERT_EQ(VadavDirectorySetUser("Bo Lind/Acme", nullptr, nullptr, nullptr), NOERROR);
        // upper-case letters beyond ASCII: the look-up lowers them as the directory's keys do
        ASSERT_EQ(VadavDirectorySetUser(Lmbcs("\xC3\x89lodie \xC3\x9Cnal/Acme").c_str(), nullptr, "elodie@acme.example",
                                        nullptr),
                  NOERROR);
        ASSERT_EQ(VadavDirectorySetUser(Lmbcs("\xC5\x81ukasz W\xC4\x85s/Acme").c_str(), nullptr, "lukasz@acme.example",
                                        nullptr),
                  NOERROR);
        ASSERT_EQ(VadavDirectorySetGroup("Sales", "x@acme.example, y@acme.example, z@acme.example"), NOERROR);
        ASSERT_EQ(VadavDirectorySetGroup("Loop", "Loop, w@acme.example"), NOERROR);
    }

    // One look-up into a buffer of `size` bytes: the answer, status in *status.
    std::string Ask(const char* name, DWORD expand, DWORD bare, DWORD namesOnly, WORD* status,
                    const char* header = nullptr, DWORD* first = nullptr, FILE* file = nullptr, WORD size = 132,
                    DWORD listing = 0) {
        std::vector<char> out(size + 8, '#');
        *status = LookupItemForUser(session.get(), nullptr, "$Users", name, "InternetAddress", out.data(), size,
                                    expand, bare, namesOnly, listing, header, nullptr, 0, first, file);
        EXPECT_EQ(out[size], '#') << "written past the output";
        return std::string(out.data(), strnlen(out.data(), size));
    }
};

TEST_F(Lookup, NamesAnswered) {
    const struct {
        const char* name;
        DWORD bare, namesOnly;
        const char* answer;
        WORD status;
    } cases[] = {
        {"CN=Ann Berg/O=Acme", 1, 0, "ann@acme.example", 0},
        {"CN=Zoe Ek/O=Acme", 1, 0, "zo\xC3\xAB@acme.example", 0},  // converted to UTF-8
        {"CN=Ann Berg/O=Acme", 1, 1, "ann", 0},                    // names only: the address's local part
        {"ann", 0, 0, " ann@acme.example", 0},
        {"CN=Bo Lind/O=Acme", 1, 0, "CN=Bo Lind/O=Acme", 0},  // no address: the name as given stays
        {"CN=Nobody/O=Acme", 1, 0, "CN=Nobody/O=Acme", 1028},
        {"someone@else.example", 1, 0, "someone@else.example", 1028},
        {"CN=\xC3\x89lodie \xC3\x9Cnal/O=Acme", 1, 0, "elodie@acme.example", 0},
        {"CN=\xC5\x81ukasz W\xC4\x85s/O=Acme", 1, 0, "lukasz@acme.example", 0},
        {"\xC5\x81UKASZ W\xC4\x84S/Acme", 1, 0, "lukasz@acme.example", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WORD status = 0;
        EXPECT_EQ(Ask(Lmbcs(c.name).c_str(), 0, c.bare, c.namesOnly, &status), c.answer);
        EXPECT_EQ(status, c.status);
    }
    // The name and 15 more bytes must fit: 257, nothing written.
    WORD status = 0;
    EXPECT_EQ(Ask("CN=Ann Berg/O=Acme", 0, 1, 0, &status, nullptr, nullptr, nullptr, 30), "");
    EXPECT_EQ(status, 257);
}

TEST_F(Lookup, TranslationTableAndBccList) {
    std::vector<char> space(NAMESPACE_AREA_OFFSET + NAMESPACE_AREA_SIZE, '\0');
    session->SetQXNameSpace(space.data());
    WORD status = 0;
    // A given name the answer strips: the pair is kept and the stripped text goes to Bcc.
    EXPECT_EQ(Ask("Ann <Ann Berg/Acme>", 0, 1, 0, &status, nullptr, nullptr, nullptr, 132, 1), "ann@acme.example");
    EXPECT_EQ(status, 0);
    EXPECT_STREQ(space.data() + NAMESPACE_AREA_OFFSET, ",Ann Berg/Acme");
    EXPECT_EQ(Ask("Ann Berg/Acme", 0, 1, 0, &status), "ann@acme.example");
    EXPECT_EQ(session->internal->name_space_count, 2);
    // A name the table holds is answered from it, without a search.
    const DWORD searches = VadavDirectoryLookupCount();
    EXPECT_EQ(Ask("CN=Ann Berg/O=Acme", 0, 1, 0, &status), "ann@acme.example");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(VadavDirectoryLookupCount(), searches);
    EXPECT_STREQ(space.data() + NAMESPACE_AREA_OFFSET, ",Ann Berg/Acme");

    // A pair longer than a table entry is not kept; a Bcc text past the list's end is left out.
    const std::string longName(70, 'l');
    ASSERT_EQ(VadavDirectorySetUser(longName.c_str(), nullptr, "long@acme.example", nullptr), NOERROR);
    memset(space.data() + NAMESPACE_AREA_OFFSET, 'b', NAMESPACE_AREA_SIZE - 8);
    space[NAMESPACE_AREA_OFFSET + NAMESPACE_AREA_SIZE - 8] = '\0';
    const std::string given = "L <" + longName + ">";
    EXPECT_EQ(Ask(given.c_str(), 0, 1, 0, &status, nullptr, nullptr, nullptr, 132, 1), "long@acme.example");
    EXPECT_EQ(session->internal->name_space_count, 2);
    EXPECT_EQ(strlen(space.data() + NAMESPACE_AREA_OFFSET), NAMESPACE_AREA_SIZE - 8);
    session->UnsetQXNameSpace();
}

TEST_F(Lookup, HeadersGroupsAndTheirEnd) {
    WORD status = 0;
    DWORD first = 0;
    EXPECT_EQ(Ask("CN=Ann Berg/O=Acme", 0, 0, 0, &status, "To", &first), "To: ann@acme.example");
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(Ask("CN=Zoe Ek/O=Acme", 0, 0, 0, &status, "To", &first), ",zo\xC3\xAB@acme.example");
    // Nothing found under a first flag not yet set: the output is emptied.
    first = 0;
    EXPECT_EQ(Ask("CN=Bo Lind/O=Acme", 0, 0, 0, &status, "To", &first), "");

    // A group of three expanded into a file: three answers, 725.
    FILE* file = tmpfile();
    ASSERT_NE(file, nullptr);
    first = 0;
    EXPECT_EQ(Ask("Sales", 1, 0, 0, &status, "To", &first, file), "");
    EXPECT_EQ(status, 725);
    EXPECT_EQ(ReadFile(file), "To: x@acme.example,y@acme.example,z@acme.example");
    fclose(file);
    // A group that holds itself is not expanded again, and says so.
    first = 0;
    EXPECT_EQ(Ask("Loop", 1, 0, 0, &status, "To", &first), "To: w@acme.example");
    EXPECT_EQ(status, 725);
    EXPECT_TRUE(log.contains("The group Loop was not expanded: it is a member of itself"));
    EXPECT_EQ(Ask("Nobody", 1, 1, 0, &status), "Nobody");
    EXPECT_EQ(status, 1028);
}

TEST_F(Lookup, EveryEntryOfAField) {
    OrvekRTItem* item = Note({List("SendTo", {"CN=Ann Berg/O=Acme", "x@y.example", "CN=Nobody/O=Acme@Domain", ""})});
    char out[256];
    DWORD first = 0;
    const WORD length = LookupItemForMultipleUsersInField(session.get(), nullptr, "$Users", item->note_handle, "SendTo",
                                                          "InternetAddress", out, sizeof out, 1, 0, 0, 0, 0, "To",
                                                          nullptr, &first);
    EXPECT_STREQ(out, "To: ann@acme.example,x@y.example,CN=Nobody/O=Acme@Domain");
    EXPECT_EQ(length, strlen(out));
}

TEST_F(Lookup, ServerHostDomain) {
    char domain[64];
    EXPECT_EQ(GetServerHostName(domain, sizeof domain), 0);  // no server named
    OSSetEnvironmentVariable("ServerName", "Mail/Acme");
    EXPECT_EQ(GetServerHostName(domain, sizeof domain), 1028);
    ASSERT_EQ(VadavDirectorySetServer("Mail/Acme", "mail.acme.example"), NOERROR);
    EXPECT_EQ(GetServerHostName(domain, sizeof domain), 1);
    EXPECT_STREQ(domain, "mail.acme.example");
    EXPECT_EQ(GetServerHostName(domain, 5), 1);
    EXPECT_STREQ(domain, "mail");
    EXPECT_STREQ(SessionInternetDomain(session.get()), "mail.acme.example");
    OSSetEnvironmentVariable("KitType", "1");  // a mail kit names its server apart
    EXPECT_EQ(GetServerHostName(domain, sizeof domain), 0);
    OSSetEnvironmentVariable("KitType", "0");
}

TEST(NameHelpers, StripCompressAbbreviate) {
    tolvo::test::TempDataDir data;
    const struct {
        const char* text;
        const char* phrase;
        int namesOnly;
        const char* result;
        int rewritten;
    } strips[] = {
        {"\"Doe; John\" <jd@x.example>", nullptr, 0, "jd@x.example", 1},
        {"\"Doe; John\" <jd@x.example>", nullptr, 1, "Doe  John", 1},
        {"jd@x.example", nullptr, 0, "jd@x.example", 0},
        {"jd@x.example", nullptr, 1, "jd", 1},
        {"<jd@x.example>", "John Doe", 0, "\"John Doe\" <jd@x.example>", 1},
        {"\"a<b\" <c@d.example>", nullptr, 0, "c@d.example", 1},
        {"", nullptr, 1, "", 0},
    };
    for (const auto& s : strips) {
        char text[256];
        strcpy(text, s.text);
        EXPECT_EQ(StripToAddress(text, s.phrase, s.namesOnly), s.rewritten) << s.text;
        EXPECT_STREQ(text, s.result) << s.text;
    }
    char group[] = "Sales Team (EMEA)";
    EXPECT_STREQ(CompressGroupName(group), "Sales_Team_EMEA");
    EXPECT_EQ(CompressGroupName(nullptr), nullptr);
    char name[64] = "CN=Ann Berg/OU=Sales/O=Acme";
    char out[8];
    EXPECT_EQ(AbbreviateName(name, out, sizeof out), 7);
    EXPECT_STREQ(out, "Ann Ber");
    EXPECT_EQ(CommonName(name, nullptr, sizeof name), 8);
    EXPECT_STREQ(name, "Ann Berg");
}

}  // namespace
}  // namespace tolvo::test
