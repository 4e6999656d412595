// A corpus of mail as other mailers write it, made at test time by
// tests/export/mail/make_corpus.py: each message read into a note by
// "tolvo-admin import-mime", written out again as its stored parts and as
// the message made of its rich text, and shown as a page through REST.
// Every message file is read by both mail parsers (mime_check.sh): no part,
// name, type, character set or byte of the stored parts may change, and the
// message made of rich text keeps every attachment and picture.
#include <strings.h>

#include <array>
#include <filesystem>
#include <set>
#include <sstream>

#include "admin_fixture.h"
#include "child_process.h"
#include "mime_fixture.h"

namespace tolvo::test {
namespace {

constexpr int kSlices = 4;

// The lines of a reading that begin with one of the words, in order.
std::string Kept(const std::string& read, std::initializer_list<const char*> words) {
    std::string kept;
    std::istringstream lines(read);
    for (std::string line; std::getline(lines, line);)
        for (const char* word : words)
            if (line.rfind(std::string(word) + " ", 0) == 0) kept += line + "\n";
    return kept;
}

// A single-part body is written as the only alternative of a
// multipart/alternative wrapper: the part's own tree without it.
std::string Unwrapped(const std::string& kept) {
    static const std::string wrapper = "tree 0 multipart/alternative\ntree 1 ";
    if (kept.rfind(wrapper, 0) != 0) return kept;
    const size_t end = kept.find('\n', wrapper.size());
    if (end == std::string::npos || kept.find("tree ", end) != std::string::npos) return kept;
    return "tree 0 " + kept.substr(wrapper.size());
}

// "TYPE MD5" of every attachment and inline part of a reading.
std::multiset<std::string> Carried(const std::string& read) {
    std::multiset<std::string> carried;
    std::istringstream lines(read);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("attachment ", 0) != 0 && line.rfind("inline ", 0) != 0) continue;
        const size_t md5 = line.rfind(' ');
        const size_t type = line.rfind(' ', md5 - 1);
        carried.insert(line.substr(type + 1));
    }
    return carried;
}

// A reading as the message made of rich text gives it: a file named
// ".txt" is written as text/plain, whatever type it was sent with.
std::string TypedByName(const std::string& read) {
    std::string typed;
    std::istringstream lines(read);
    for (std::string line; std::getline(lines, line);) {
        const size_t md5 = line.rfind(' ');
        const size_t type = md5 == std::string::npos ? md5 : line.rfind(' ', md5 - 1);
        if (line.rfind("attachment ", 0) == 0 && type != std::string::npos && type > 15 &&
            strcasecmp(line.substr(type - 4, 4).c_str(), ".txt") == 0)
            line = line.substr(0, type) + " text/plain" + line.substr(md5);
        typed += line + "\n";
    }
    return typed;
}

// A message made of the one sent: every attachment by its name, every picture
// and file by its bytes (each once), and nothing its page names left out.
void ExpectCarriesWhatWasSent(const std::string& readSent, const std::string& readOut, const std::string& outText) {
    const std::string sentAsMade = TypedByName(readSent);
    for (const std::string& line : Lines(sentAsMade, "attachment"))
        EXPECT_NE(readOut.find(line + "\n"), std::string::npos) << line << "\n" << readOut;
    std::multiset<std::string> carried = Carried(readOut);
    for (const std::string& one : Carried(sentAsMade)) {
        const auto found = carried.find(one);
        EXPECT_NE(found, carried.end()) << one << "\n" << readOut;
        if (found != carried.end()) carried.erase(found);
    }
    EXPECT_EQ(UncarriedIn(readOut, outText), std::vector<std::string>{});
}

class MailCorpus : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        Samples(data);
        std::filesystem::create_directories(data.file("import"));
        std::string out;
        FILE* make = popen(("python3 '" + SourceDir() + "/tests/export/mail/make_corpus.py' '" +
                            data.file("import") + "'")
                               .c_str(),
                           "r");
        ASSERT_TRUE(make);
        char portion[4096];
        for (size_t n; (n = fread(portion, 1, sizeof portion, make)) > 0;) out.append(portion, n);
        ASSERT_EQ(pclose(make), 0) << out;
        std::istringstream names(out);
        int n = 0;
        for (std::string name; std::getline(names, name); ++n)
            if (n % kSlices == GetParam()) messages.push_back(name);
        ASSERT_GE(n, 60);
    }

    std::string Run(std::vector<std::string> args, int* status) {
        args.insert(args.begin(), {"--data", data.path()});
        std::string printed;
        *status = Admin(args, &printed, true);
        return printed;
    }

    // The file an export of the message writes: an output starting with "."
    // is tmp/<message's stem><output>; another (an item name) is as it is.
    std::string Output(const std::string& name, const std::string& output) {
        return output[0] == '.' ? data.file("tmp/" + name.substr(0, name.size() - 4) + output) : output;
    }

    // The message read into a new note, then each export run in order
    // ({item, option, output}): the note's UNID, "" when the import failed.
    std::string ImportAndExport(const std::string& name,
                                std::initializer_list<std::array<const char*, 3>> exports) {
        int status = 0;
        std::string printed = Run({"import-mime", "richtext.nsf", "new", name}, &status);
        const size_t into = printed.find(" into ");
        EXPECT_EQ(status, 0) << printed;
        if (status || into == std::string::npos) return "";
        const std::string unid = printed.substr(into + 6, 32);
        for (const auto& [item, option, output] : exports) {
            printed = Run({"export", "richtext.nsf", unid, item, option, Output(name, output)}, &status);
            EXPECT_EQ(status, 0) << option << " " << printed;
        }
        return unid;
    }

    TempDataDir data;
    LogCapture log;
    std::vector<std::string> messages;
};

TEST_P(MailCorpus, EveryPartComesBackAsItWent) {
    std::vector<std::string> sent, parts, made;
    std::vector<std::string> unids;
    for (const std::string& name : messages) {
        SCOPED_TRACE(name);
        const std::string unid =
            ImportAndExport(name, {{"Body", "--parts", ".parts.eml"}, {"Body", "--mime", ".made.eml"}});
        ASSERT_EQ(unid.size(), 32u);
        unids.push_back(unid);
        sent.push_back(data.file("import/" + name));
        parts.push_back(Output(name, ".parts.eml"));
        made.push_back(Output(name, ".made.eml"));
    }
    const std::vector<std::string> readSent = MailEach(sent), readParts = MailEach(parts), readMade = MailEach(made);
    for (size_t i = 0; i < messages.size(); ++i) {
        SCOPED_TRACE(messages[i]);
        // the stored parts: the same tree, names, types, bytes and text (the
        // message's own headers are the note's items, not among its parts)
        EXPECT_EQ(Unwrapped(Kept(readParts[i], {"tree", "attachment", "inline", "html"})),
                  Kept(readSent[i], {"tree", "attachment", "inline", "html"}))
            << FileText(parts[i]);
        // the message made of rich text: every attachment by its name, every
        // picture and file by its bytes, and nothing its page names left out
        ExpectCarriesWhatWasSent(readSent[i], readMade[i], FileText(made[i]));
    }
    // the page of each through REST
    for (size_t i = 0; i < messages.size(); ++i) {
        SCOPED_TRACE(messages[i]);
        ChildProcess req({ReqExe(), "--data", data.path(), "--filter", FilterLibrary(), "-u", "admin:sample pw", "GET",
                          "/richtext.nsf/api/tolvo/documents/" + unids[i] + "/rtitems/Body?format=html"});
        ASSERT_TRUE(req.started());
        const std::string answer = req.Read();
        req.Wait();
        EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer.substr(0, 2000);
    }
}

// Each message's rich text stored as native MIME parts under another name
// ("tolvo-admin export --native") and written out as those parts: every
// attachment by its name, every picture and file by its bytes.
TEST_P(MailCorpus, NativeCopiesCarryEveryPart) {
    std::vector<std::string> sent, natives;
    for (const std::string& name : messages) {
        SCOPED_TRACE(name);
        ASSERT_EQ(ImportAndExport(name, {{"Body", "--native", "Copy2"}, {"Copy2", "--parts", ".native.eml"}}).size(),
                  32u);
        sent.push_back(data.file("import/" + name));
        natives.push_back(Output(name, ".native.eml"));
    }
    const std::vector<std::string> readSent = MailEach(sent), readNative = MailEach(natives);
    for (size_t i = 0; i < messages.size(); ++i) {
        SCOPED_TRACE(messages[i]);
        ExpectCarriesWhatWasSent(readSent[i], readNative[i], FileText(natives[i]));
    }
}

INSTANTIATE_TEST_SUITE_P(Slices, MailCorpus, ::testing::Range(0, kSlices));

}  // namespace
}  // namespace tolvo::test
