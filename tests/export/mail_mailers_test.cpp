// Mail as other mailers write it: small messages the standard library's
// email package wrote (tests/export/mail/, made once by make_fixtures.py),
// read into notes by "tolvo-admin import-mime" and written out again by the
// exports, every output read by two mail parsers (mime_check.sh).
#include <filesystem>
#include <set>
#include <sstream>

#include "admin_fixture.h"
#include "mime_fixture.h"

namespace tolvo::test {
namespace {

std::string Fixture(const std::string& stem) { return SourceDir() + "/tests/export/mail/" + stem + ".eml"; }

// The lines of a parsers' reading that begin with the word.
std::set<std::string> Lines(const std::string& read, const std::string& word) {
    std::set<std::string> kept;
    std::istringstream lines(read);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(word + " ", 0) == 0) kept.insert(line);
    return kept;
}

class OtherMailers : public ::testing::Test {
protected:
    void SetUp() override {
        unids = Samples(data);
        std::filesystem::create_directories(data.file("import"));
    }

    // The fixture read into a new note of richtext.nsf: its UNID.
    std::string Import(const std::string& stem) {
        std::filesystem::copy_file(Fixture(stem), data.file("import/" + stem + ".eml"),
                                   std::filesystem::copy_options::overwrite_existing);
        std::string printed;
        EXPECT_EQ(Admin({"--data", data.path(), "import-mime", "richtext.nsf", "new", stem + ".eml"}, &printed), 0)
            << printed;
        const size_t into = printed.find(" into ");
        return into == std::string::npos ? "" : printed.substr(into + 6, 32);
    }

    // "tolvo-admin export" of the note's Body as `kind` (mime, parts, html,
    // epub) into tmp/<name>: the exit status; what it printed in *printed.
    int Export(const std::string& unid, const std::string& kind, const std::string& name, std::string* printed,
               std::vector<std::string> more = {}) {
        std::vector<std::string> args = {"--data", data.path(), "export", "richtext.nsf", unid, "Body",
                                         "--" + kind, data.file("tmp/" + name)};
        args.insert(args.end(), more.begin(), more.end());
        return Admin(args, printed, true);
    }

    TempDataDir data;
    LogCapture log;
    std::map<std::string, std::string> unids;
};

// A plain-text message with attachments keeps them in the message made of
// its rich text, and a part sent as binary keeps its bytes (bare line feeds
// included) there and in its stored parts written out again.
TEST_F(OtherMailers, PlainMessagesKeepTheirAttachmentsByteForByte) {
    for (const char* stem : {"plain_pdf", "binary"}) {
        SCOPED_TRACE(stem);
        const std::set<std::string> sent = Lines(Mail(Fixture(stem)), "attachment");
        ASSERT_EQ(sent.size(), 1u);
        const std::string unid = Import(stem);
        for (const char* kind : {"mime", "parts"}) {
            SCOPED_TRACE(kind);
            std::string printed;
            const std::string name = std::string(stem) + "." + kind + ".eml";
            ASSERT_EQ(Export(unid, kind, name, &printed), 0) << printed;
            EXPECT_EQ(Lines(Mail(data.file("tmp/" + name)), "attachment"), sent);
        }
    }
}

}  // namespace
}  // namespace tolvo::test
