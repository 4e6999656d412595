// "tolvo-admin richtext" on a stored note: where a chunk lies, one operation
// run on it and saved, the records listed; bad definitions and operations.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include <vadav/design.h>
#include <vadav/search.h>
#include <vadav/view.h>

#include "child_process.h"
#include "filter/samples.h"
#include "host_setup.h"
#include "item_fixture.h"
#include "paths.h"
#include "sample_data.h"

namespace tolvo::test {
namespace {

class AdminRichText : public ChunkItemTest {
protected:
    void SetUp() override {
        if (AdminExe().empty()) GTEST_SKIP() << "tolvo-admin is not built";
        ChunkItemTest::SetUp();
    }
    // The tool's output and exit status for these words after "richtext".
    std::pair<std::string, int> Run(std::vector<std::string> words) {
        std::vector<std::string> args{AdminExe(), "--data",   data.path(), "richtext",
                                      kDatabase,  NoteText(), "Body"};
        args.insert(args.end(), words.begin(), words.end());
        ChildProcess tool(args);
        std::string out = tool.Read();
        return {out, tool.Wait()};
    }
    std::string NoteText() const {
        char text[16];
        std::snprintf(text, sizeof text, "%X", unsigned(id));
        return text;
    }
    // The shipped samples written into the test database; the memo of that
    // subject becomes the note the tool works on.
    void UseSample(const std::string& wanted) {
        VADAV_VIEW_COLUMN column{"Subject", "Subject", nullptr, VCF1_M_Sort, 40};
        NOTEID view = 0;
        ASSERT_EQ(VadavCreateView(db, "Memos|memos", "SELECT Form = \"Memo\"", &column, 1, 0, "", &view), 0);
        ASSERT_EQ(TolvoWriteRichTextSamples(db), 0);
        auto collect = [](void* param, SEARCH_MATCH* match, void*) -> STATUS {
            static_cast<std::vector<NOTEID>*>(param)->push_back(match->ID.NoteID);
            return 0;
        };
        std::vector<NOTEID> ids;
        ASSERT_EQ(NSFSearch(db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, collect, &ids, nullptr), 0);
        for (NOTEID found : ids) {
            NOTEHANDLE n = NULLHANDLE;
            if (NSFNoteOpen(db, found, 0, &n)) continue;
            char subject[64] = {0};
            NSFItemGetText(n, "Subject", subject, sizeof subject);
            NSFNoteClose(n);
            if (subject == wanted) id = found;
        }
        ASSERT_NE(id, 0u);
    }
};

TEST_F(AdminRichText, ShowsRunsSavesAndLists) {
    RichText rt;
    rt.pardef().pabref(1).text("intro");          // 1-3
    rt.tableBegin().cell().text("a").tableEnd();  // 4-7
    rt.para().pabref(1).text("end");              // 8-10
    Bind(rt);
    item.reset();
    NSFNoteClose(note);
    note = NULLHANDLE;

    auto shown = Run({"table 1"});
    EXPECT_EQ(shown.second, 0);
    EXPECT_EQ(shown.first, "definition=Table 1 exists=1 first=4 last=7\n");
    EXPECT_EQ(Run({"Everything anything"}).first, "definition=Everything exists=1 first=1 last=10\n");
    EXPECT_EQ(Run({"Row 1"}).second, 2);  // a bad definition
    EXPECT_EQ(Run({"Table 1", "--op"}).second, 2);

    auto ran = Run({"Table 1", "--op", "2361", "--a2", "3", "--s1", "abc", "--save", "--records"});
    EXPECT_EQ(ran.second, 0);
    std::istringstream lines(ran.first);
    std::string line;
    std::getline(lines, line);
    std::getline(lines, line);
    EXPECT_EQ(line, "status=0");
    std::getline(lines, line);
    EXPECT_EQ(line, "number=0 last=0 pabid=0 text= message= name=");
    std::vector<std::string> records;
    while (std::getline(lines, line)) records.push_back(line);
    ASSERT_EQ(records.size(), 11u);
    EXPECT_EQ(records[0], "1 FF82 " + std::to_string(72));  // the paragraph definition first
    EXPECT_EQ(records[7], "8 FF85 11");                     // "abc" right after the table's end
    // Saved: a new run finds the text.
    EXPECT_EQ(Run({"Text 'abc' 1"}).first, "definition=Text \"abc\" 1 exists=1 first=8 last=8\n");
    // Without --save nothing is stored.
    Run({"Table 1", "--op", "2361", "--a2", "3", "--s1", "xyz"});
    EXPECT_EQ(Run({"Text 'xyz' 1"}).first, "definition=Text \"xyz\" 1 exists=0 first=0 last=0\n");
    EXPECT_EQ(Run({"Table 1", "--op", "3000"}).first,
              "definition=Table 1 exists=1 first=4 last=7\nstatus=257\nnumber=0 last=0 pabid=0 text= message= name=\n");
    // An operation on a chunk the item does not hold is refused: a status,
    // exit 1, nothing saved.
    const std::string listed = Run({"Table 1", "--records"}).first;
    for (const char* missing : {"Table 99", "Text 'nowhere' 1"}) {
        SCOPED_TRACE(missing);
        auto refused = Run({missing, "--op", "2361", "--s1", "Grüße", "--save"});
        EXPECT_EQ(refused.second, 1) << refused.first;
        EXPECT_NE(refused.first.find("exists=0"), std::string::npos) << refused.first;
        EXPECT_NE(refused.first.find("\nstatus=1028\n"), std::string::npos) << refused.first;
        EXPECT_EQ(Run({"Table 1", "--records"}).first, listed);
    }
}

TEST_F(AdminRichText, ReplaceSavedAndFoundAgain) {
    Bind(RichText().pardef().pabref(1).text("intro word end"));
    item.reset();
    NSFNoteClose(note);
    note = NULLHANDLE;

    auto replaced = Run({"Everything", "--replace", "word", "FrontsRep", "--save"});
    EXPECT_EQ(replaced.second, 0) << replaced.first;
    EXPECT_NE(replaced.first.find("\nstatus=0\n"), std::string::npos) << replaced.first;
    EXPECT_NE(Run({"Text 'FrontsRep' 1"}).first.find("exists=1"), std::string::npos);
    EXPECT_NE(Run({"Text 'word' 1"}).first.find("exists=0"), std::string::npos);
    // Without --save nothing is stored; without its second text it is a usage error.
    EXPECT_EQ(Run({"Everything", "--replace", "FrontsRep", "other"}).second, 0);
    EXPECT_NE(Run({"Text 'FrontsRep' 1"}).first.find("exists=1"), std::string::npos);
    EXPECT_EQ(Run({"Everything", "--replace", "FrontsRep"}).second, 2);
}

TEST_F(AdminRichText, TablesPageBreaksAndAnchorsThroughTheTool) {
    RichText rt;
    rt.pardef().pabref(1).text("intro");
    rt.tableBegin().cell().text("a").tableEnd();
    rt.para().pabref(1).text("end");
    Bind(rt);
    item.reset();
    NSFNoteClose(note);
    note = NULLHANDLE;

    EXPECT_EQ(Run({"Table 2"}).first, "definition=Table 2 exists=0 first=0 last=0\n");
    EXPECT_EQ(Run({"Everything", "--op", "2359", "--a1", "2", "--a2", "2", "--save"}).second, 0);
    EXPECT_NE(Run({"Table 2"}).first.find("exists=1"), std::string::npos);

    EXPECT_NE(Run({"PageBreak 1"}).first.find("exists=0"), std::string::npos);
    EXPECT_EQ(Run({"Everything", "--op", "2409", "--save"}).second, 0);
    EXPECT_NE(Run({"PageBreak 1"}).first.find("exists=1"), std::string::npos);

    EXPECT_EQ(Run({"Table 1", "--op", "2351", "--a2", "3", "--s1", "top", "--insert", "--save"}).second, 0);
    auto first = [](const std::string& shown) {
        size_t at = shown.find("first=");
        return at == std::string::npos ? -1 : std::atoi(shown.c_str() + at + 6);
    };
    const int anchor = first(Run({"Anchor 1"}).first), table = first(Run({"Table 1"}).first);
    EXPECT_GT(anchor, 0);
    EXPECT_LT(anchor, table);
}

// A section made around the first paragraph lists its hotspot begin and its bar.
TEST_F(AdminRichText, SectionThroughTheTool) {
    RichText rt;
    rt.pardef().pabref(1).text("intro");
    rt.para().pabref(1).text("end");
    Bind(rt);
    item.reset();
    NSFNoteClose(note);
    note = NULLHANDLE;

    auto ran = Run({"Paragraph 1", "--op", "2404", "--s1", "Title", "--save", "--records"});
    EXPECT_EQ(ran.second, 0);
    EXPECT_NE(ran.first.find("status=0\n"), std::string::npos);
    EXPECT_NE(ran.first.find(" FFAD 16\n"), std::string::npos) << ran.first;
    EXPECT_NE(ran.first.find(" FFAC 21\n"), std::string::npos) << ran.first;  // "Title" and its zero
    EXPECT_NE(Run({"Section 1"}).first.find("exists=1"), std::string::npos);
}

// HTML given to the import operation reaches the parser in UTF-8: its text
// beyond ASCII comes back as typed.
TEST_F(AdminRichText, HTMLThroughTheToolKeepsItsText) {
    RichText rt;
    rt.pardef().pabref(1).text("intro");
    Bind(rt);
    item.reset();
    NSFNoteClose(note);
    note = NULLHANDLE;
    const std::string text = "Grüße € 東京 😀";
    auto ran = Run({"--op", "2448", "--a1", "3", "--s1", "<p>" + text + "</p>", "--save"});
    EXPECT_EQ(ran.second, 0) << ran.first;
    EXPECT_NE(Run({"--get", "Text"}).first.find(text), std::string::npos);
}

}  // namespace
}  // namespace tolvo::test

namespace tolvo::test {
namespace {

TEST_F(AdminRichText, FilesFromTheImportFolderThroughTheTool) {
    RichText rt;
    rt.pardef().pabref(1).text("intro");
    Bind(rt);
    item.reset();
    NSFNoteClose(note);
    note = NULLHANDLE;
    std::string gif = "GIF89a";
    gif += std::string("\x20\x00\x10\x00", 4) + std::string(40, '\x01');
    ASSERT_TRUE(data.writeFile("import/pic.gif", gif));
    ASSERT_TRUE(data.writeFile("import/notes.txt", "first\nsecond"));
    ASSERT_TRUE(data.writeFile("outside.txt", "secret"));

    auto records = [](const std::string& out) {
        std::vector<std::string> signatures;
        std::istringstream lines(out);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            std::string seq, sig;
            if (words >> seq >> sig && seq.find('=') == std::string::npos) signatures.push_back(sig);
        }
        return signatures;
    };
    auto count = [](const std::vector<std::string>& v, const char* s) { return std::count(v.begin(), v.end(), s); };

    auto graphic = Run({"Everything", "--op", "2352", "--s1", "pic.gif", "--save", "--records"});
    EXPECT_EQ(graphic.second, 0);
    EXPECT_NE(graphic.first.find("status=0"), std::string::npos);
    const auto withGraphic = records(graphic.first);
    EXPECT_EQ(count(withGraphic, "0099"), 1);  // CDGRAPHIC
    EXPECT_EQ(count(withGraphic, "007D"), 1);  // image header
    EXPECT_EQ(count(withGraphic, "007C"), 1);  // one segment

    auto text = Run({"Everything", "--op", "2352", "--s1", "notes.txt", "--s2", "Orvek.txt", "--save", "--records"});
    EXPECT_NE(text.first.find("status=0"), std::string::npos);
    EXPECT_EQ(Run({"Text 'second' 1"}).first.find("exists=1") != std::string::npos, true);

    // Outside the folder: refused, the item as it was.
    const auto before = records(Run({"Everything", "--records"}).first);
    for (const char* path : {"../outside.txt", "/etc/passwd"}) {
        SCOPED_TRACE(path);
        auto refused = Run({"Everything", "--op", "2352", "--s1", path, "--s2", "Orvek.txt", "--save", "--records"});
        EXPECT_EQ(refused.first.find("status=0"), std::string::npos);
        EXPECT_EQ(records(refused.first), before);
    }
}

// The engine's answers on the result line: a merge saved, refused over the
// merged cells with the records as they were, and a cell's borders read.
TEST_F(AdminRichText, MergeAndBordersOfTheSampleTable) {
    UseSample("Sample: A table");
    const std::vector<std::string> merge{"Table 1", "--op", "2405", "--a1", "1", "--a2", "1",
                                         "--a3", "2", "--a4", "2", "--save"};
    EXPECT_NE(Run(merge).first.find("\nstatus=0\n"), std::string::npos);
    const std::string listed = Run({"Everything", "--records"}).first;
    EXPECT_NE(Run(merge).first.find("\nstatus=257\n"), std::string::npos);
    EXPECT_EQ(Run({"Everything", "--records"}).first, listed);
    EXPECT_NE(Run({"Table 1", "--op", "2407", "--a1", "0"}).first.find(" text=1,1,1,1 "), std::string::npos);
}

// An operation that reads what its front prepares is refused with the way to
// its front and changes nothing; the help lists it so, and the colour's own
// way (--set CellColor) colours the cells.
TEST_F(AdminRichText, OperationsThatNeedTheirFrontAreRefused) {
    UseSample("Sample: A table");
    const std::string listed = Run({"Everything", "--records"}).first;
    ChildProcess help({AdminExe(), "richtext", "--help"});
    const std::string text = help.Read();
    EXPECT_EQ(help.Wait(), 0);
    const struct {
        const char* code;
        const char* way;
    } fronts[] = {{"2396", "rtc.sortByRow"}, {"2394", "--set CellColor"}, {"2386", "rtc.linkMatching"},
                  {"2816", "no member"}};
    for (const auto& f : fronts) {
        SCOPED_TRACE(f.code);
        ChildProcess tool({AdminExe(), "--data", data.path(), "richtext", kDatabase, NoteText(), "Body", "Table 1",
                           "--op", f.code, "--s1", "Grüße", "--save"},
                          true);
        const std::string said = tool.Read();
        EXPECT_EQ(tool.Wait(), 2);
        EXPECT_NE(said.find(std::string("operation ") + f.code + ": "), std::string::npos) << said;
        EXPECT_NE(said.find(f.way), std::string::npos) << said;
        EXPECT_NE(text.find(std::string("    ") + f.code + "  "), std::string::npos) << text;
    }
    EXPECT_EQ(Run({"Everything", "--records"}).first, listed);

    const auto coloured = Run({"Table 1", "--set", "CellColor", "#E0F0FF", "--save"});
    EXPECT_EQ(coloured.first.find("message="), std::string::npos) << coloured.first;
    EXPECT_NE(coloured.first.find("\nresult=1\n"), std::string::npos) << coloured.first;
    EXPECT_NE(Run({"Table 1", "--get", "CellColor"}).first.find("\nCellColor=#e0f0ff\n"), std::string::npos);
}

// The MIME sample's body connects as rich text through the tool: its
// paragraphs are there to find.
TEST_F(AdminRichText, TheMimeSampleConnectsAsRichText) {
    UseSample("Sample: MIME mail");
    const auto shown = Run({"Paragraph 1"});
    EXPECT_EQ(shown.second, 0) << shown.first;
    EXPECT_EQ(shown.first.rfind("definition=Paragraph 1 exists=1 ", 0), 0u) << shown.first;
}

// Text replaced in a sample's paragraph and a field removed from the form
// sample, both saved and read back through the tool.
TEST_F(AdminRichText, ReplaceTextAndRemoveFieldsOfTheSamples) {
    UseSample("Sample: A layout region and fields");
    auto textOf = [](const std::string& out) {
        const size_t at = out.find(" text=");
        return at == std::string::npos ? std::string() : out.substr(at + 6, out.find(" message=") - at - 6);
    };
    const std::string before = textOf(Run({"Paragraph 1", "--op", "9"}).first);
    const std::string word = before.substr(0, before.find(' '));
    ASSERT_FALSE(word.empty()) << before;
    EXPECT_NE(Run({"Paragraph 1", "--op", "2392", "--s1", "Replaced", "--s2", word, "--a3", "1", "--save"})
                  .first.find("\nstatus=0\n"),
              std::string::npos);
    EXPECT_EQ(textOf(Run({"Paragraph 1", "--op", "9"}).first).substr(0, 8), "Replaced");

    auto fields = [&] {
        std::istringstream lines(Run({"Everything", "--records"}).first);
        std::string line;
        int n = 0;
        while (std::getline(lines, line)) n += line.find(" FF8A ") != std::string::npos;
        return n;
    };
    const int count = fields();
    EXPECT_NE(Run({"Everything", "--op", "2430", "--s1", "Subject", "--save"}).first.find("\nstatus=0\n"),
              std::string::npos);
    EXPECT_EQ(fields(), count - 1);
    // Subject is gone (a second removal finds nothing), Answer was kept (its removal takes one more).
    Run({"Everything", "--op", "2430", "--s1", "Subject", "--save"});
    EXPECT_EQ(fields(), count - 1);
    Run({"Everything", "--op", "2430", "--s1", "answer", "--save"});
    EXPECT_EQ(fields(), count - 2);
}

// The sample picture's properties through the tool: never resized, its
// height comes from its image header.
TEST_F(AdminRichText, GraphicPropertiesOfTheSamplePicture) {
    UseSample("Sample: Button, image, layer and rule");
    const auto height = Run({"Graphic 1", "--op", "92"});
    EXPECT_EQ(height.second, 0) << height.first;
    EXPECT_NE(height.first.find(" name=32\n"), std::string::npos) << height.first;
    EXPECT_NE(Run({"Graphic 1", "--op", "50"}).first.find(" message=GIF "), std::string::npos);
}

// A new data directory as its user meets it: the tool works on the shipped
// sample as the server itself unless --user names someone, exits 1 with the
// status and its text when the operation or the save fails (nothing saved),
// and its help's examples run.
TEST(AdminRichTextSamples, NewDataDirectory) {
    if (AdminExe().empty()) GTEST_SKIP() << "tolvo-admin is not built";
    TempDataDir data;
    LogCapture log;
    std::string error;
    ASSERT_TRUE(LayOutSampleData(data, &error)) << error;

    // The UNID of the memo "Sample: A table".
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("richtext.nsf", &db), NOERROR);
    std::vector<ORIGINATORID> memos;
    auto collect = [](void* param, SEARCH_MATCH* match, void*) -> STATUS {
        static_cast<std::vector<ORIGINATORID>*>(param)->push_back(match->OriginatorID);
        return 0;
    };
    ASSERT_EQ(NSFSearch(db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, collect, &memos, nullptr),
              NOERROR);
    std::string unid;
    for (const ORIGINATORID& oid : memos) {
        UNID id{oid.File, oid.Note};
        NOTEHANDLE memo = NULLHANDLE;
        ASSERT_EQ(NSFNoteOpenByUNID(db, &id, 0, &memo), NOERROR);
        char subject[64] = "";
        NSFItemGetText(memo, "Subject", subject, sizeof subject);
        NSFNoteClose(memo);
        if (std::string(subject) != "Sample: A table") continue;
        char text[33];
        std::snprintf(text, sizeof text, "%08X%08X%08X%08X", oid.File.Innards[1], oid.File.Innards[0],
                      oid.Note.Innards[1], oid.Note.Innards[0]);
        unid = text;
    }
    NSFDbClose(db);
    ASSERT_EQ(unid.size(), 32u);

    // Standard output and error together, and the exit status.
    auto run = [&](std::vector<std::string> words) {
        std::vector<std::string> args{AdminExe(),     "--data", data.path(), "richtext",
                                      "richtext.nsf", unid,     "Body"};
        args.insert(args.end(), words.begin(), words.end());
        ChildProcess tool(args, true);
        std::string out = tool.Read();
        return std::pair<std::string, int>{out, tool.Wait()};
    };
    auto records = [](const std::string& out) {  // the "N SIGNATURE LENGTH" lines
        std::vector<std::string> lines;
        std::istringstream in(out);
        std::string line;
        while (std::getline(in, line))
            if (!line.empty() && line.find('=') == std::string::npos && line.find(':') == std::string::npos)
                lines.push_back(line);
        return lines;
    };
    auto number = [](const std::string& out, const char* key) {
        size_t at = out.find(key);
        return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + std::strlen(key));
    };

    const auto shown = run({"Everything", "--records"});
    ASSERT_EQ(shown.second, 0) << shown.first;
    const auto before = records(shown.first);
    ASSERT_FALSE(before.empty());
    const int last = number(shown.first, "last=");

    // An operation the engine does not know answers 257: exit 1 with its text, nothing saved.
    auto refused = run({"Everything", "--op", "2850", "--s1", "x", "--a2", "1", "--save", "--records"});
    EXPECT_EQ(refused.second, 1);
    EXPECT_NE(refused.first.find("status=257\n"), std::string::npos) << refused.first;
    EXPECT_NE(refused.first.find("operation 2850: "), std::string::npos) << refused.first;
    EXPECT_NE(refused.first.find("(257)"), std::string::npos) << refused.first;
    EXPECT_EQ(records(run({"Everything", "--records"}).first), before);

    // As Anonymous, a reader of the sample: the save is refused, exit 1.
    auto anonymous =
        run({"Everything", "--op", "2361", "--s1", "hello", "--a2", "5", "--save", "--user", "Anonymous"});
    EXPECT_EQ(anonymous.second, 1);
    EXPECT_NE(anonymous.first.find("status=0\n"), std::string::npos) << anonymous.first;
    EXPECT_NE(anonymous.first.find("save: You are not authorized to perform that operation (582)"),
              std::string::npos)
        << anonymous.first;
    EXPECT_EQ(records(run({"Everything", "--records"}).first), before);

    // As the server (the help's second example): saved, the text after the chunk.
    auto appended = run({"Everything", "--op", "2361", "--s1", "hello", "--a2", "5", "--save"});
    EXPECT_EQ(appended.second, 0) << appended.first;
    const auto found = run({"Text 'hello' 1", "--records"});
    const int at = number(found.first, "first=");
    EXPECT_GT(at, last) << found.first;
    const auto after = records(found.first);
    ASSERT_GE(at, 1);
    ASSERT_LE(size_t(at), after.size());
    EXPECT_EQ(after[size_t(at) - 1], std::to_string(at) + " FF85 13");  // "hello" behind its 8-byte header

    // The help's first example, and the help itself.
    EXPECT_NE(run({"Table 1", "--records"}).first.find("exists=1"), std::string::npos);
    ChildProcess help({AdminExe(), "richtext", "--help"});
    const std::string text = help.Read();
    EXPECT_EQ(help.Wait(), 0);
    EXPECT_NE(text.find("--op 2361 --s1 hello --a2 5 --save"), std::string::npos) << text;
    EXPECT_NE(text.find("--a2 is the byte count of --s1"), std::string::npos) << text;
}

// Properties read, set and counted through the tool on the shipped sample.
TEST_F(AdminRichText, PropertiesAndCountsThroughTheTool) {
    UseSample("Sample: A table");
    auto counted = Run({"Everything", "--count", "Table"});
    EXPECT_EQ(counted.second, 0);
    EXPECT_EQ(counted.first.rfind("definition=Everything exists=1", 0), 0u) << counted.first;
    const size_t at = counted.first.find("\ncount=");
    ASSERT_NE(at, std::string::npos) << counted.first;
    EXPECT_GE(std::atol(counted.first.c_str() + at + 7), 1);
    const struct {
        const char* type;
        const char* printed;
        int exit;
    } counts[] = {
        {"NoSuchType", "\ncount=-1\n", 1}, {"Link", "\ncount=-1\n", 1},  {"Grüße € 東京 😀", "\ncount=-1\n", 1},
        {"URLLink", "\ncount=0\n", 0},     {"Doclink", "\ncount=0\n", 0}, {"Row", "\ncount=-1\n", 1},
    };
    for (const auto& c : counts) {
        auto answer = Run({"Everything", "--count", c.type});
        EXPECT_NE(answer.first.find(c.printed), std::string::npos) << c.type << answer.first;
        EXPECT_EQ(answer.second, c.exit) << c.type;
    }

    auto length = Run({"Everything", "--get", "tEXTlEN"});
    EXPECT_EQ(length.second, 0);
    const size_t got = length.first.find("\ntEXTlEN=");
    ASSERT_NE(got, std::string::npos) << length.first;
    EXPECT_GT(std::atol(length.first.c_str() + got + 9), 0);

    auto refused = Run({"Everything", "--set", "Bytes", "3", "--save"});
    EXPECT_EQ(refused.second, 1);
    EXPECT_NE(refused.first.find("\nresult=0\nmessage="), std::string::npos) << refused.first;
    EXPECT_NE(refused.first.find(": Unable to set read-only property 'Bytes'\n"), std::string::npos);

    // A set that uses the message buffer as its record scratch has no message to print.
    auto coloured = Run({"Table 1; Row 2; Column 2", "--set", "CellColor", "#ff8800", "--save"});
    EXPECT_EQ(coloured.second, 0);
    EXPECT_NE(coloured.first.find("\nresult=1\n"), std::string::npos) << coloured.first;
    EXPECT_EQ(coloured.first.find("message="), std::string::npos) << coloured.first;

    // Text appended without its byte count is appended whole; --get Text
    // reads every run of the chunk, as rtc.getText does.
    const std::string greeting = "Grüße € — ─ ¶ ﬁ 東京 😀";
    EXPECT_EQ(Run({"Everything", "--op", "2361", "--s1", greeting, "--save"}).second, 0);
    const std::string whole = Run({"Everything", "--get", "Text"}).first;
    EXPECT_NE(whole.find("\nText=Three fruit"), std::string::npos) << whole;
    EXPECT_NE(whole.find("Apple"), std::string::npos) << whole;
    EXPECT_NE(whole.find(greeting + "\n"), std::string::npos) << whole;

    auto renamed = Run({"Text 1", "--set", "Text", "Renamed", "--save"});
    EXPECT_NE(renamed.first.find("\nresult=1\n"), std::string::npos) << renamed.first;
    EXPECT_NE(Run({"Text 'Renamed' 1"}).first.find("exists=1"), std::string::npos);
    EXPECT_EQ(Run({"Everything", "--set", "Text"}).second, 2);  // a name without its value
}

}  // namespace
}  // namespace tolvo::test
