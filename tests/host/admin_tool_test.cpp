// tolvo-admin as a new user meets it: its help, a mistyped data directory,
// the status texts it prints, and a relative file to import.
#include "child_process.h"
#include "paths.h"
#include "sample_data.h"
#include "temp_data.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace {

using tolvo::test::AdminExe;
using tolvo::test::ChildProcess;
using tolvo::test::TempDataDir;

// What the tool prints (standard output and error together), and its exit status.
struct Said {
    std::string said;
    int status = -1;
};

Said Admin(std::vector<std::string> args) {
    args.insert(args.begin(), AdminExe());
    ChildProcess child(args, true);
    Said r;
    if (!child.started()) return r;
    r.said = child.Read();
    r.status = child.Wait();
    return r;
}

// --help lists every command; each command's --help (and "help COMMAND")
// says what it does, its operands and an example, and exits 0; a call
// without a command or with an unknown one is a usage error.
TEST(AdminTool, HelpForTheToolAndEveryCommand) {
    const Said list = Admin({"--help"});
    ASSERT_EQ(list.status, 0) << list.said;
    std::vector<std::string> commands;
    const std::regex line("^  ([a-z][a-z-]+) ");
    for (size_t at = 0; at < list.said.size();) {
        const size_t end = list.said.find('\n', at);
        const std::string text = list.said.substr(at, end - at);
        std::smatch m;
        if (std::regex_search(text, m, line)) commands.push_back(m[1]);
        at = end == std::string::npos ? list.said.size() : end + 1;
    }
    for (const char* expected : {"create", "acl-set", "user-add", "list", "design", "richtext", "export",
                                 "import-mime", "config-db", "config-list"})
        EXPECT_NE(std::find(commands.begin(), commands.end(), expected), commands.end()) << expected;
    for (const std::string& command : commands) {
        for (const std::vector<std::string>& asked :
             {std::vector<std::string>{command, "--help"}, std::vector<std::string>{"help", command}}) {
            const Said help = Admin(asked);
            EXPECT_EQ(help.status, 0) << command << ": " << help.said;
            EXPECT_NE(help.said.find("usage: tolvo-admin"), std::string::npos) << command;
            EXPECT_NE(help.said.find(command), std::string::npos) << command;
            EXPECT_TRUE(help.said.find("Example") != std::string::npos || help.said.find("example") != std::string::npos)
                << command << ": " << help.said;
        }
    }
    EXPECT_EQ(Admin({"--data", "/nonexistent", "create", "--help"}).status, 0);  // help touches no data
    EXPECT_EQ(Admin({}).status, 2);
    const Said unknown = Admin({"crate", "x.nsf"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.said.find("no command crate"), std::string::npos) << unknown.said;
}

// A --data whose parent folder is missing is refused with the path and
// creates nothing; one whose parent exists is made, the owner's alone.
TEST(AdminTool, DataDirectoryIsMadeOnlyInAFolderThatExists) {
    TempDataDir base;
    const std::string typo = base.file("dtaa/sub/data");
    const Said refused = Admin({"--data", typo, "create", "x.nsf"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.said.find(typo), std::string::npos) << refused.said;
    EXPECT_NE(refused.said.find("does not exist"), std::string::npos) << refused.said;
    EXPECT_FALSE(std::filesystem::exists(base.file("dtaa")));
    for (const char* command : {"config-list", "list"}) {
        EXPECT_EQ(Admin({"--data", typo, command, "x.nsf"}).status, 1) << command;
        EXPECT_FALSE(std::filesystem::exists(base.file("dtaa"))) << command;
    }

    const std::string fresh = base.file("fresh");
    const Said made = Admin({"--data", fresh, "create", "x.nsf"});
    EXPECT_EQ(made.status, 0) << made.said;
    struct stat st{};
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Every status the tool prints has its text: an operation the chunk engine
// does not know answers the engine's status 257 with what it means.
TEST(AdminTool, EngineStatusesHaveTheirText) {
    TempDataDir data;
    std::string error;
    ASSERT_TRUE(tolvo::test::LayOutSampleData(data, &error)) << error;
    const Said listed = Admin({"--data", data.path(), "list", "richtext.nsf"});
    std::smatch m;
    ASSERT_TRUE(std::regex_search(listed.said, m, std::regex("class 0001  ([0-9A-F]{32})"))) << listed.said;
    const Said op = Admin({"--data", data.path(), "richtext", "richtext.nsf", m[1], "Body", "--op", "9999"});
    EXPECT_EQ(op.status, 1) << op.said;
    EXPECT_NE(op.said.find("operation 9999: "), std::string::npos) << op.said;
    EXPECT_EQ(op.said.find("no text"), std::string::npos) << op.said;
    EXPECT_NE(op.said.find("(257)"), std::string::npos) << op.said;
}

// A relative FILE of import-mime is read from the data directory's import
// folder, wherever the tool runs; one that is not there says where it looked
// and makes no note.
TEST(AdminTool, ImportMimeReadsARelativeFileFromTheImportFolder) {
    TempDataDir data;
    std::string error;
    ASSERT_TRUE(tolvo::test::LayOutSampleData(data, &error)) << error;
    ASSERT_TRUE(data.writeFile("import/Grüße.eml",
                               "From: Ann <ann@example.org>\r\nTo: Bob <bob@example.org>\r\n"
                               "Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\r\nMIME-Version: 1.0\r\n"
                               "Content-Type: text/plain; charset=UTF-8\r\n\r\nGr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC\r\n"));
    const Said before = Admin({"--data", data.path(), "list", "richtext.nsf"});
    const Said missing = Admin({"--data", data.path(), "import-mime", "richtext.nsf", "new", "nosuch.eml"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.said.find(std::filesystem::canonical(data.path()).string() + "/import/nosuch.eml"),
              std::string::npos)
        << missing.said;
    EXPECT_EQ(Admin({"--data", data.path(), "list", "richtext.nsf"}).said, before.said);
    EXPECT_EQ(Admin({"--data", data.path(), "import-mime", "richtext.nsf", "new", "../vadav.ini"}).status, 1);

    const Said imported = Admin({"--data", data.path(), "import-mime", "richtext.nsf", "new", "Grüße.eml"});
    EXPECT_EQ(imported.status, 0) << imported.said;
    EXPECT_NE(imported.said.find("imported Grüße.eml into "), std::string::npos) << imported.said;
    EXPECT_NE(Admin({"--data", data.path(), "list", "richtext.nsf"}).said.find("Subject=Grüße"), std::string::npos);
}

// design prints the names it made, and those it refused, as they were
// written in the file (UTF-8), not in the store's LMBCS.
TEST(AdminTool, DesignSaysNamesAsTheFileWroteThem) {
    TempDataDir data;
    ASSERT_EQ(Admin({"--data", data.path(), "create", "d.nsf"}).status, 0);
    ASSERT_TRUE(data.writeFile("design.json",
                               R"({"forms":[{"name":"Grüße €","fields":[{"name":"Subject"}]}],)"
                               R"("views":[{"name":"Übersicht 東京","selection":"SELECT @All",)"
                               R"("columns":[{"title":"Subject","item":"Subject"}]}],)"
                               R"("agents":[{"name":"Ärger 😀","formula":"FIELD Seen := 1"}]})"));
    const Said made = Admin({"--data", data.path(), "design", "d.nsf", data.file("design.json")});
    EXPECT_EQ(made.status, 0) << made.said;
    for (const char* line : {"form Grüße €\n", "view Übersicht 東京\n", "agent Ärger 😀\n"})
        EXPECT_NE(made.said.find(line), std::string::npos) << made.said;
    ASSERT_TRUE(data.writeFile("bad.json", R"({"views":[{"name":"Größe","columns":[{"item":"A","sort":"höher"}]}]})"));
    const Said refused = Admin({"--data", data.path(), "design", "d.nsf", data.file("bad.json")});
    EXPECT_EQ(refused.status, 1) << refused.said;
    EXPECT_NE(refused.said.find("view 'Größe': unknown sort höher"), std::string::npos) << refused.said;
}

// A switch word misspelt is refused (it was stored, and "RESTX" enabled REST).
TEST(AdminTool, UnknownSwitchWordsAreRefused) {
    TempDataDir data;
    std::string error;
    ASSERT_TRUE(tolvo::test::LayOutSampleData(data, &error)) << error;
    const Said bogus =
        Admin({"--data", data.path(), "config-db", "tolvoconfig.nsf", "*", "demo.nsf", "--enable", "RESTX,bogus"});
    EXPECT_EQ(bogus.status, 2) << bogus.said;
    EXPECT_NE(bogus.said.find("not 'RESTX'"), std::string::npos) << bogus.said;
    const Said listed = Admin({"--data", data.path(), "config-list", "tolvoconfig.nsf"});
    EXPECT_EQ(listed.said.find("RESTX"), std::string::npos) << listed.said;
}

}  // namespace
