// Directory look-ups: names found in "$Users" (people by any of their names,
// groups by list name) and "($ServersLookup)", the answer's items read back
// through the locate functions, absent items and entries refused, and the
// count of look-ups the tests of the callers use.
#include "store_fixture.h"

namespace tolvo::test {
namespace {

// The packed form of a list of texts (each ended by its NUL).
std::string Packed(const std::vector<std::string>& texts) {
    std::string out;
    // append returns the string itself, so the NUL lands right after each text: {"zek"} packs to
    // four bytes, and an empty list to none.
    for (const auto& t : texts) out.append(t).push_back('\0');
    return out;
}

// What a look-up answered: for each name, for each match, each item's
// entries joined by "|" ("-" for an absent item).
std::vector<std::vector<std::string>> Lookup(const char* space, const std::vector<std::string>& names,
                                             const std::vector<std::string>& items, STATUS* status = nullptr) {
    std::vector<std::vector<std::string>> out;
    // Named locals keep both buffers alive for the whole call. The packed form has no end mark of
    // its own, so the counts are passed beside it.
    const std::string packedNames = Packed(names), packedItems = Packed(items);
    DHANDLE h = NULLHANDLE;
    STATUS st = NAMELookup2(nullptr, NAME_LOOKUP_ALL, 1, space, WORD(names.size()), packedNames.data(),
                            WORD(items.size()), packedItems.data(), &h);
    if (status) *status = st;
    // A failed look-up gives an empty outer list, while a name without a match still gives an
    // empty inner one. Callers tell the two apart by size.
    if (st) return out;
    void* lookup = OSLockObject(h);
    WORD matches = 0;
    for (void* name = NAMELocateNextName2(lookup, nullptr, &matches); name;
         name = NAMELocateNextName2(lookup, name, &matches)) {
        std::vector<std::string> found;
        WORD counted = 0;
        for (void* match = NAMELocateNextMatch2(lookup, name, nullptr); match;
             match = NAMELocateNextMatch2(lookup, name, match)) {
            ++counted;
            std::string row;
            for (WORD i = 0; i < items.size(); ++i) {
                if (i) row += " ";
                // Reads are cut to the buffer, so entries compared through this helper must stay
                // under 64 characters.
                char text[64];
                WORD member = 0;
                std::string entries;
                while (NAMEGetTextItem2(match, i, member, text, sizeof text) == NOERROR)
                    entries += (member++ ? "|" : "") + std::string(text);
                // member is still 0 only if the very first read failed, so an entry with empty
                // text is not shown as "-".
                row += member ? entries : "-";
            }
            found.push_back(row);
        }
        // The count reported with the name must agree with the matches walked. EXPECT lets the
        // function go on to unlock and free the block.
        EXPECT_EQ(counted, matches);
        out.push_back(found);
    }
    OSUnlockObject(h);
    OSMemFree(h);
    return out;
}

class StoreLookup : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running on a half-filled directory.
    void SetUp() override {
        ASSERT_EQ(VadavDirectorySetUser("Zoe Ek/Acme", "zek", "zoe@acme.example", "pw"), NOERROR);
        // A person with a full name only, for the rows whose other items are absent.
        ASSERT_EQ(VadavDirectorySetUser("Bo Lind/Acme", nullptr, nullptr, nullptr), NOERROR);
        // The one comma-separated text is read back as two Members entries, without the blank
        // after the comma.
        ASSERT_EQ(VadavDirectorySetGroup("Sales", "Zoe Ek/Acme, ann@partner.example"), NOERROR);
        ASSERT_EQ(VadavDirectorySetServer("Mail/Acme", "mail.acme.example"), NOERROR);
    }
    TempDataDir dir;
};

TEST_F(StoreLookup, NamesInTheirNameSpaces) {
    // The order here fixes the columns of every expected row. HTTPPassword stays "-" even for Zoe,
    // who was given a password.
    const std::vector<std::string> items = {"Form", "InternetAddress", "Members", "$Revisions", "HTTPPassword"};
    const struct {
        const char* space;
        std::string name;
        std::vector<std::string> matches;
    } cases[] = {
        {"$Users", "cn=zoe ek/o=acme", {"Person zoe@acme.example - - -"}},
        {"$Users", "Zoe Ek/Acme", {"Person zoe@acme.example - - -"}},
        {"$Users", "ZEK", {"Person zoe@acme.example - - -"}},
        {"$Users", "zoe ek", {"Person zoe@acme.example - - -"}},
        {"$Users", "zoe@acme.example", {"Person zoe@acme.example - - -"}},
        {"$Users", "CN=Bo Lind/O=Acme", {"Person - - - -"}},
        {"$Users", "sales", {"Group - Zoe Ek/Acme|ann@partner.example - -"}},
        {"$Users", "Nobody/Acme", {}},
        {"$Users", "Mail/Acme", {}},
        {"($ServersLookup)", "cn=mail/o=acme", {"Server - - - -"}},
        {"Other", "Zoe Ek/Acme", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " in " + c.space);
        auto answer = Lookup(c.space, {c.name}, items);
        // Fatal, because a failed look-up returns an empty list and answer[0] would then be out of
        // range.
        ASSERT_EQ(answer.size(), 1u);
        EXPECT_EQ(answer[0], c.matches);
    }
    // Several names in one look-up, in the order asked; the server's domain.
    auto two = Lookup("$Users", {"Nobody", "zek"}, {"Form"});
    // The unmatched first name keeps its place as an empty list, so answers line up with the names
    // asked.
    EXPECT_EQ(two, (std::vector<std::vector<std::string>>{{}, {"Person"}}));
    EXPECT_EQ(Lookup("($ServersLookup)", {"Mail/Acme"}, {"SMTPFullHostDomain"})[0],
              std::vector<std::string>{"mail.acme.example"});
}

TEST_F(StoreLookup, ReadsAreBoundedAndCounted) {
    // Compared as a difference, so look-ups made earlier do not matter.
    const DWORD before = VadavDirectoryLookupCount();
    const std::string names = Packed({"zek"}), items = Packed({"InternetAddress"});
    DHANDLE h = NULLHANDLE;
    ASSERT_EQ(NAMELookup2(nullptr, 0, 1, "$Users", 1, names.data(), 1, items.data(), &h), NOERROR);
    EXPECT_EQ(VadavDirectoryLookupCount(), before + 1);
    void* lookup = OSLockObject(h);
    void* name = NAMELocateNextName2(lookup, nullptr, nullptr);
    void* match = NAMELocateNextMatch2(lookup, name, nullptr);
    ASSERT_NE(match, nullptr);
    char small[5];
    // Five bytes hold four characters and the NUL. The cut is not reported: the status is still
    // NOERROR.
    EXPECT_EQ(NAMEGetTextItem2(match, 0, 0, small, sizeof small), NOERROR);
    EXPECT_STREQ(small, "zoe@");  // cut to the buffer
    // One address means member 1 is past the end; below, one item asked for means item 1 is too.
    EXPECT_EQ(NAMEGetTextItem2(match, 0, 1, small, sizeof small), ERR_ITEM_NOT_FOUND);
    EXPECT_EQ(NAMEGetTextItem2(match, 1, 0, small, sizeof small), ERR_ITEM_NOT_FOUND);
    EXPECT_EQ(NAMELocateNextMatch2(lookup, name, match), nullptr);
    EXPECT_EQ(NAMELocateNextName2(lookup, name, nullptr), nullptr);
    OSUnlockObject(h);
    OSMemFree(h);
    // Refused for naming zero name spaces; the next call is refused for a null name list with a
    // count of 1.
    EXPECT_EQ(NAMELookup2(nullptr, 0, 0, "", 1, names.data(), 1, items.data(), &h), ERR_BAD_PARAM);
    EXPECT_EQ(NAMELookup2(nullptr, 0, 1, "$Users", 1, nullptr, 1, items.data(), &h), ERR_BAD_PARAM);
}

}  // namespace
}  // namespace tolvo::test
