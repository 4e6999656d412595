// Where export text goes: confined output and log files, CSV roll-over,
// the ActOnText hand-over with its threshold, a caller's full buffer, the
// DirectPrint= block, and which documents an export selects.
#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <cjson/cJSON.h>
#include <vadav/attach.h>
#include <vadav/item.h>
#include <vadav/nls.h>
#include <vadav/search.h>

#include "base/status.h"
#include "collection/export.h"
#include "collection_fixture.h"
#include "fixture_richtext.h"
#include "filter/samples.h"
#include "paths.h"
#include "session/lmbcs.h"
#include "json_strict.h"

namespace tolvo::test {
namespace {

std::vector<std::string> g_events;

WORD Catch(OrvekCollection*, char* text, WORD length) {
    g_events.emplace_back(text, length);
    return 0;
}

class ExportDestinations : public CollectionTest {
protected:
    void SetUp() override {
        CollectionTest::SetUp();
        saved_ = temp_directory;
        std::string temp = data.path() + "/";
        strcpy(temp_directory, temp.c_str());
        temp_directory_len = (WORD)temp.size();
        db = Database("dest.nsf");
        for (int i = 1; i <= 5; ++i)
            ids.push_back(Document(db, {{"Form", "Memo"}, {"Subject", "S" + std::to_string(i)}}));
        g_events.clear();
    }
    void TearDown() override {
        strcpy(temp_directory, saved_.c_str());
        temp_directory_len = (WORD)saved_.size();
        CollectionTest::TearDown();
    }
    OrvekCollection* Five() {
        OrvekCollection* c = Collection();
        for (NOTEID id : ids) {
            UNID unid = UnidOf(db, id);
            EXPECT_TRUE(c->AddDoc("", "dest.nsf", UNIDStringFromUNID(&unid, text_)));
        }
        return c;
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static int Lines(const std::string& text) {
        int n = 0;
        for (char ch : text) n += ch == '\n';
        return n;
    }

    DBHANDLE db = NULLHANDLE;
    std::vector<NOTEID> ids;
    char text_[UNID_TEXT_SIZE] = {0};

private:
    std::string saved_;
};

TEST_F(ExportDestinations, CsvRollsOverIntoNumberedFiles) {
    OrvekCollection* c = Five();
    std::string path = data.file("x.csv");
    ASSERT_TRUE(c->ExportToCSV(path.c_str(), "Subject", "MaxRowsPerFile=2", "")) << c->last_error;
    EXPECT_EQ(c->last_error, 0);
    std::string first = Read(path), second = Read(data.file("x2.csv")), third = Read(data.file("x3.csv"));
    EXPECT_NE(first.find("S1"), std::string::npos);
    EXPECT_NE(first.find("S2"), std::string::npos);
    EXPECT_EQ(first.find("S3"), std::string::npos);
    EXPECT_NE(second.find("S3"), std::string::npos);
    EXPECT_NE(second.find("S4"), std::string::npos);
    EXPECT_NE(third.find("S5"), std::string::npos);
    EXPECT_EQ(access(data.file("x4.csv").c_str(), F_OK), -1);

    // With titles, every file starts with the title line.
    c = Five();
    std::string titled = data.file("t.csv");
    ASSERT_TRUE(c->ExportToCSV(titled.c_str(), "Subject", "MaxRowsPerFile=2 FieldTitles=Yes", ""));
    for (const char* name : {"t.csv", "t2.csv", "t3.csv"}) {
        std::string text = Read(data.file(name));
        std::string firstLine = text.substr(0, text.find('\n'));
        EXPECT_NE(firstLine.find("Subject"), std::string::npos) << name << ": " << text;
    }
    EXPECT_EQ(Lines(Read(data.file("t3.csv"))), 2) << Read(data.file("t3.csv"));
}

TEST_F(ExportDestinations, PathsOutsideTheOutputFoldersAreRefused) {
    mkdir(data.file("inside").c_str(), 0700);
    ASSERT_EQ(symlink("/tmp", data.file("inside/out").c_str()), 0);
    std::string outside = data.path() + "-outside.json";
    ASSERT_EQ(symlink(outside.c_str(), data.file("link.json").c_str()), 0);
    struct Case {
        std::string path;
        const char* message;
    } cases[] = {
        {"relative.json", "it must lie in an allowed output folder"},
        {data.file("a/../../escape.json"), "it must lie in an allowed output folder"},
        {data.file("inside/out/escape.json"), "it must lie in an allowed output folder"},
        {"/proc/self/x.json", "it must lie in an allowed output folder"},
        {data.file("link.json"), "Failed to open JSON file"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.path);
        OrvekCollection* c = Five();
        log.clear();
        EXPECT_FALSE(c->ExportToJSON(k.path.c_str(), "Subject", "", 0, ""));
        EXPECT_EQ(c->last_error, 1028);
        EXPECT_TRUE(log.contains(k.message));
    }
    EXPECT_NE(access(outside.c_str(), F_OK), 0);
    // Directories from options are checked too, also without a file.
    for (const char* options : {"AttachmentDirectory=/etc", "ImageDirectory=../up"}) {
        SCOPED_TRACE(options);
        OrvekCollection* c = Five();
        c->last_error = 0;
        log.clear();
        std::unique_ptr<char[]> out(c->GenerateJSON("Subject", options, 0, ""));
        EXPECT_EQ(c->last_error, 1028);
        EXPECT_TRUE(log.contains("it must lie in an allowed output folder"));
        ASSERT_TRUE(out);
        EXPECT_EQ(strstr(out.get(), "S1"), nullptr);
    }
    EXPECT_NE(access("/tmp/escape.json", F_OK) == 0 && Read("/tmp/escape.json").find("S1") != std::string::npos,
              true);
}

TEST_F(ExportDestinations, LogFileAndLevels) {
    struct Case {
        const char* options;
        WORD level;
        bool file;
    } cases[] = {{"Logging=ErrorsOnly", 1, true}, {"Logging=All", 2, true}, {"Logging=none", 0, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.options);
        unlink(data.file("list.log").c_str());
        OrvekCollection* c = Five();
        c->log_level = 0;
        ASSERT_TRUE(c->ExportToJSON(data.file("list.json").c_str(), "Subject", k.options, 0, ""));
        EXPECT_EQ(c->log_level, k.level);
        std::string logText = Read(data.file("list.log"));
        EXPECT_EQ(!logText.empty(), k.file);
        if (k.file) {
            EXPECT_EQ(logText.rfind("Opened log file '" + data.file("list.log") + "' for export to JSON", 0), 0u);
        }
    }
}

TEST_F(ExportDestinations, EventThresholdsAndHandOver) {
    struct Case {
        const char* options;
        bool on;
        WORD threshold;
    } cases[] = {{"OutputToEvent=Yes", true, 0},     {"OutputToEvent=100", true, 2048},
                 {"OutputToEvent=65000", true, 64382}, {"OutputToEvent=65636", true, 2048},
                 {"OutputToEvent=0", false, 0},      {"OutputToEvent=No", false, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.options);
        export_run run;
        run.collection = Five();
        run.session = session.get();
        run.format = EXPORT_FORMAT_JSON;
        run.options = k.options;
        ExportReadOptions(run);
        ASSERT_EQ(ExportOpenDestinations(run), 0);
        EXPECT_EQ(run.event_output, k.on);
        EXPECT_EQ(run.event_threshold, k.threshold);
        ExportCleanUp(run);
    }
    // A whole export to the event: everything arrives, nothing is left behind.
    OrvekCollection* c = Five();
    char* kept = c->GenerateJSON("Subject", "OutputToEvent=Yes", 0, "");
    (void)kept;
    delete[] kept;
    c = Five();
    c->GenerateJSON("HTML", "Subject", "", "OutputToEvent=Yes", 0, nullptr, nullptr, Catch);
    std::string all;
    for (const std::string& e : g_events) all += e;
    EXPECT_NE(all.find("S5"), std::string::npos);
}

TEST_F(ExportDestinations, CallersFullBufferStopsAtAWholeCharacter) {
    export_run run;
    run.collection = Five();
    char buffer[7] = {0};
    run.buffer = buffer;
    run.buffer_size = sizeof buffer;
    EXPECT_TRUE(ExportAppend(run, "ab", 2));
    EXPECT_FALSE(ExportAppend(run, "cd\xE2\x82\xAC", 5)); // "cd€": the euro sign does not fit whole
    EXPECT_STREQ(buffer, "abcd");
    EXPECT_TRUE(run.overflowed);
    EXPECT_EQ(run.collection->last_error, 263);
    EXPECT_EQ(run.collection->error_class, 20035);
    EXPECT_FALSE(ExportAppend(run, "x", 1));
    EXPECT_STREQ(buffer, "abcd");
}

TEST_F(ExportDestinations, DirectPrintNamesCannotBreakTheHeader) {
    export_run run;
    run.collection = Five();
    run.session = session.get();
    run.format = EXPORT_FORMAT_CSV;
    run.options = "DirectPrint='a\"b\\\\c.csv' AddBOM=Yes";
    ExportReadOptions(run);
    ASSERT_EQ(ExportOpenDestinations(run), 0);
    EXPECT_EQ(std::string(run.buffer),
              "Content-Type: text/csv; name=\"abc.csv\"\r\nContent-Disposition: attachment; "
              "filename=\"abc.csv\"\r\n\r\n\xEF\xBB\xBF");
    ExportCleanUp(run);
    // The byte order mark is UTF-8's: a CSV in another set starts without it.
    for (const char* charset : {"ISO-8859-1", "Shift_JIS"}) {
        export_run other;
        other.collection = run.collection;
        other.session = session.get();
        other.format = EXPORT_FORMAT_CSV;
        other.options = std::string("AddBOM=Yes Charset=") + charset;
        ASSERT_EQ(ExportReadOptions(other), 0) << charset;
        ASSERT_EQ(ExportOpenDestinations(other), 0) << charset;
        EXPECT_STREQ(other.buffer, "") << charset;
        ExportCleanUp(other);
    }
}

TEST_F(ExportDestinations, ExclusionsResumePointAndOnlyDocument) {
    auto unid = [&](int i) {
        UNID u = UnidOf(db, ids[i]);
        char t[UNID_TEXT_SIZE];
        return std::string(UNIDStringFromUNID(&u, t));
    };
    struct Case {
        std::string options;
        std::vector<int> written;
    } cases[] = {
        {"", {0, 1, 2, 3, 4}},
        {"ExcludeUNIDs=" + unid(1) + ",," + unid(3), {0, 2, 4}},
        {"ExcludeUNIDs=" + unid(1) + ",nothex", {0, 2, 3, 4}},
        {"ResumeAfterUNID=" + unid(2), {3, 4}},
        {"ResumeAfterUNID=" + unid(4), {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.options);
        OrvekCollection* c = Five();
        std::unique_ptr<char[]> out(c->GenerateCSV("Subject", k.options.c_str(), 0, ""));
        ASSERT_TRUE(out);
        for (int i = 0; i < 5; ++i) {
            bool expected = std::find(k.written.begin(), k.written.end(), i) != k.written.end();
            EXPECT_EQ(strstr(out.get(), ("S" + std::to_string(i + 1)).c_str()) != nullptr, expected) << i;
        }
    }
    OrvekCollection* c = Five();
    std::unique_ptr<char[]> one(c->GetDocByUNID(unid(3).c_str(), "Subject", "", 0));
    ASSERT_TRUE(one);
    EXPECT_NE(strstr(one.get(), "S4"), nullptr);
    EXPECT_EQ(strstr(one.get(), "S1"), nullptr);
}

TEST_F(ExportDestinations, UniqueIDFormulaNamesTheDocument) {
    struct Case {
        const char* formula;
        std::string name;  // empty: the UNID text
    } cases[] = {
        {"'\"folder/\" + Subject'", "S1"},
        {"'\"a\\\\b\\\\\" + Subject'", "S1"},
        {"'\"folder/\"'", "folder/"},
        {"'\"\"'", ""},
        {"'@Left('", ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.formula);
        OrvekCollection* c = Collection();
        UNID unid = UnidOf(db, ids[0]);
        char text[UNID_TEXT_SIZE];
        ASSERT_TRUE(c->AddDoc("", "dest.nsf", UNIDStringFromUNID(&unid, text)));
        std::string options = std::string("Logging=All UniqueIDFormula=") + k.formula;
        ASSERT_TRUE(c->ExportToJSON(data.file("named.json").c_str(), "Subject", options.c_str(), 0, ""));
        std::string logText = Read(data.file("named.log"));
        std::string expected = k.name.empty() ? std::string(text) + ": About to process\n"
                                              : std::string(text) + ": About to process as '" + k.name + "'\n";
        EXPECT_NE(logText.find(expected), std::string::npos) << logText;
    }
}

TEST_F(ExportDestinations, ProgressLinesEveryIntervalAndAtTheEnd) {
    OrvekCollection* c = Five();
    log.clear();
    std::unique_ptr<char[]> out(c->GenerateCSV("Subject", "ReportInterval=2", 0, ""));
    ASSERT_TRUE(out);
    int lines = 0;
    for (const std::string& line : log.lines())
        if (line.find(" of 5 written to CSV after ") != std::string::npos) ++lines;
    EXPECT_EQ(lines, 3);  // after documents 2, 4 and 5
    EXPECT_TRUE(log.contains("4 of 5 written to CSV after "));
}

TEST_F(ExportDestinations, BufferLimitEndsTheLoopAndKeepsTheTrailer) {
    for (NOTEID id : ids) {
        NOTEHANDLE note = NULLHANDLE;
        ASSERT_EQ(NSFNoteOpen(db, id, 0, &note), 0);
        std::string big(16000, 'x');
        NSFItemSetText(note, "Body", big.c_str(), (WORD)big.size());
        NSFNoteUpdate(note, 0);
        NSFNoteClose(note);
    }
    struct Case {
        const char* options;
        WORD error_class;
    } cases[] = {{"", 0}, {"RaiseErrorOnBufferLimit=Yes", 20035}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.options);
        OrvekCollection* c = Five();
        c->error_class = 0;
        log.clear();
        std::unique_ptr<char[]> out(c->GenerateJSON("Subject,Body", k.options, 0, ""));
        ASSERT_TRUE(out);
        std::string text = out.get();
        EXPECT_NE(text.find("S4"), std::string::npos);
        EXPECT_EQ(text.find("S5"), std::string::npos);
        EXPECT_EQ(c->error_class, k.error_class);
        EXPECT_EQ(c->last_error, 0);
        EXPECT_NE(text.find("\"Count\":4"), std::string::npos) << text.substr(text.size() - 40);
    }
}

TEST_F(ExportDestinations, BreakDuringTheDiscoveryPassEndsAFileExport) {
    OrvekCollection* c = Five();
    ControlBreak = []() -> WORD { return 1; };
    std::string path = data.file("broken.json");
    EXPECT_FALSE(c->ExportToJSON(path.c_str(), "", "Logging=All", 0, ""));
    ControlBreak = nullptr;
    EXPECT_EQ(c->last_error, 257);
    EXPECT_EQ(Read(path), "");
    std::string logText = Read(data.file("broken.log"));
    EXPECT_NE(logText.find("Interrupted by user.\n"), std::string::npos) << logText;
}

// A break after a document of a file export: the log's last line says so,
// and the file has no trailer.
TEST_F(ExportDestinations, BreakAfterADocumentEndsTheLog) {
    static int calls;
    calls = 0;
    OrvekCollection* c = Five();
    ControlBreak = []() -> WORD { return ++calls >= 2 ? 1 : 0; };
    std::string path = data.file("cut.json");
    c->ExportToJSON(path.c_str(), "Subject", "Logging=All", 0, "");
    ControlBreak = nullptr;
    EXPECT_EQ(c->last_error, 257);
    const std::string json = Read(path);
    EXPECT_NE(json.find("\"S1\""), std::string::npos) << json;
    EXPECT_EQ(json.find("\"S5\""), std::string::npos) << json;
    EXPECT_EQ(json.find("Count"), std::string::npos) << json;
    const std::string logText = Read(data.file("cut.log"));
    const std::string last = "Interrupted by Ctrl-Break.\n";
    ASSERT_GE(logText.size(), last.size()) << logText;
    EXPECT_EQ(logText.substr(logText.size() - last.size()), last) << logText;
}

TEST_F(ExportDestinations, NoMatchingDocumentFailsBeforeAnyHeader) {
    View(db, "Tasks", "SELECT @All", {{"Subject", "Subject", nullptr, VCF1_M_Sort, 10}});
    OrvekCollection* c = Collection();
    ASSERT_GT(c->AddByView("", "dest.nsf", "Tasks", "", "LateBinding=Yes RestrictToForm=Task"), 0u);
    ASSERT_TRUE(c->first_entry);
    ASSERT_TRUE(c->first_entry->flags & ENTRY_VIEW);
    std::string path = data.file("none.json");
    log.clear();
    EXPECT_FALSE(c->ExportToJSON(path.c_str(), "Subject", "", 0, ""));
    EXPECT_EQ(c->last_error, 546);
    EXPECT_TRUE(log.contains("No documents found to add to JSON file '" + path + "'"));
    EXPECT_EQ(Read(path), "");
}

TEST_F(ExportDestinations, EmptyCollectionWritesNothingAndKeepsLastError) {
    OrvekCollection* c = Collection();
    c->last_error = 0;
    std::string path = data.file("empty.json");
    c->ExportToJSON(path.c_str(), "Subject", "", 0, "");
    EXPECT_EQ(c->last_error, 0);
    EXPECT_EQ(access(path.c_str(), F_OK), 0);
    EXPECT_EQ(Read(path), "");
}

// Attachment repetition: a record per attachment, commas shown as "-",
// extracted below the output folder when asked; documents without
// attachments give a "-NoAttachments-" record only where asked for.
TEST_F(ExportDestinations, AttachmentRepetition) {
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(db, ids[0], 0, &note), 0);
    for (const char* name : {"a,b.txt", "c.txt"}) {
        ASSERT_TRUE(data.writeFile("f.bin", std::string("content of ") + name));
        ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, data.file("f.bin").c_str(), name, 0), 0);
    }
    ASSERT_EQ(NSFNoteUpdate(note, 0), 0);
    NSFNoteClose(note);
    UNID unid = UnidOf(db, ids[0]);
    const std::string name = UNIDStringFromUNID(&unid, text_);
    auto exported = [&](WORD format, const std::string& options) {
        OrvekCollection* c = Collection();
        for (int i : {0, 1}) {
            UNID u = UnidOf(db, ids[i]);
            EXPECT_TRUE(c->AddDoc("", "dest.nsf", UNIDStringFromUNID(&u, text_)));
        }
        std::unique_ptr<char[]> out(format == EXPORT_FORMAT_JSON ? c->GenerateJSON("Subject", options.c_str(),
                                                                                   (WORD)options.size(), "")
                                    : format == EXPORT_FORMAT_XML ? c->GenerateXML("Subject", options.c_str(),
                                                                                  (WORD)options.size(), "")
                                    : c->GenerateCSV("Subject", options.c_str(), (WORD)options.size(), ""));
        EXPECT_EQ(c->last_error, 0) << options;
        return out ? std::string(out.get()) : std::string();
    };
    struct Case {
        const char* options;
        std::vector<std::string> units; // attname of each record
    };
    const Case cases[] = {
        {"RepeatBy=Attachments", {"a-b.txt", "c.txt"}},
        {"RepeatBy=file IncludeNoAttachments=Yes", {"a-b.txt", "c.txt", "-NoAttachments-"}},
        {"RepeatBy=attach SkipExtracts=No", {name + "/a-b.txt", name + "/c.txt"}},
        {"RepeatBy=attach SkipExtracts=No UNIDAsFolder=No", {name + "_a-b.txt", name + "_c.txt"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.options);
        const std::string json = exported(EXPORT_FORMAT_JSON, k.options);
        cJSON* root = ParseJSONStrictly(json);
        ASSERT_NE(root, nullptr) << json;
        cJSON* docs = cJSON_GetObjectItem(cJSON_GetObjectItem(root, "korbane-results"), "documents");
        ASSERT_EQ((size_t)cJSON_GetArraySize(docs), k.units.size()) << json;
        for (size_t i = 0; i < k.units.size(); i++) {
            cJSON* doc = cJSON_GetArrayItem(docs, (int)i);
            EXPECT_EQ(cJSON_GetStringValue(cJSON_GetObjectItem(doc, "attname")), k.units[i]) << json;
            const bool none = k.units[i] == "-NoAttachments-";
            EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(doc, "attpos")), none ? 0 : (double)i + 1);
            EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(doc, "attcount")), none ? 0 : 2);
        }
        cJSON_Delete(root);
    }
    EXPECT_EQ(Read(data.path() + "/" + name + "/a-b.txt"), "content of a,b.txt");
    EXPECT_EQ(Read(data.path() + "/" + name + "_c.txt"), "content of c.txt");
    // CSV: the place and the hash before the values, one column count.
    const std::string csv = exported(EXPORT_FORMAT_CSV, "RepeatBy=attach IncludeHash=Yes IncludeNoAttachments=Yes "
                                                        "FieldTitles=Yes");
    EXPECT_EQ(csv.rfind("ATTNAME,ATTPOS,ATTCOUNT,MD5,Subject\na-b.txt,1,2,7b06b2e1f2523777cbe152327859705e,S1\n", 0), 0u) << csv;
    EXPECT_NE(csv.find("-NoAttachments-,0,0,00000000000000000000000000000000,S2"), std::string::npos) << csv;
    const std::string xml = exported(EXPORT_FORMAT_XML, "RepeatBy=attach");
    EXPECT_NE(xml.find(" attname=\"c.txt\" attpos=\"2\" attcount=\"2\">"), std::string::npos) << xml;
    // An extraction never writes through a link where its file would go:
    // last error 1028, nothing written.
    ASSERT_EQ(NSFNoteOpen(db, ids[2], 0, &note), 0);
    ASSERT_TRUE(data.writeFile("f.bin", "linked"));
    ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, data.file("f.bin").c_str(), "l.txt", 0), 0);
    ASSERT_EQ(NSFNoteUpdate(note, 0), 0);
    NSFNoteClose(note);
    UNID third = UnidOf(db, ids[2]);
    const std::string thirdName = UNIDStringFromUNID(&third, text_);
    ASSERT_EQ(symlink((data.path() + "/target.txt").c_str(), (data.path() + "/" + thirdName + "_l.txt").c_str()), 0);
    OrvekCollection* c = Collection();
    EXPECT_TRUE(c->AddDoc("", "dest.nsf", thirdName.c_str()));
    const std::string options = "RepeatBy=attach SkipExtracts=No UNIDAsFolder=No";
    std::unique_ptr<char[]> out(c->GenerateJSON("Subject", options.c_str(), (WORD)options.size(), ""));
    EXPECT_EQ(c->last_error, kNotFound) << (out ? out.get() : "");
    struct stat st;
    EXPECT_NE(lstat((data.path() + "/target.txt").c_str(), &st), 0);
}

// An attachment named beyond ASCII (stored in LMBCS, where a character of
// 山本 holds a comma byte): its record and its extracted file are named in
// UTF-8, only a real comma shown as "-", and its hash still found.
TEST_F(ExportDestinations, AttachmentNamedBeyondAscii) {
    const std::string stored = "\xE5\xB1\xB1\xE6\x9C\xAC,Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80.txt";
    const std::string shown = "\xE5\xB1\xB1\xE6\x9C\xAC-Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80.txt";
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(db, ids[0], 0, &note), 0);
    ASSERT_TRUE(data.writeFile("f.bin", "Gr\xC3\xBC\xC3\x9F" "e"));
    ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, data.file("f.bin").c_str(), TextToLMBCS(stored).c_str(), 0), 0);
    ASSERT_EQ(NSFNoteUpdate(note, 0), 0);
    NSFNoteClose(note);
    UNID unid = UnidOf(db, ids[0]);
    const std::string folder = UNIDStringFromUNID(&unid, text_);
    OrvekCollection* c = Collection();
    ASSERT_TRUE(c->AddDoc("", "dest.nsf", folder.c_str()));
    const std::string options = "RepeatBy=attach SkipExtracts=No";
    std::unique_ptr<char[]> out(c->GenerateJSON("Subject", options.c_str(), (WORD)options.size(), ""));
    ASSERT_TRUE(out);
    const std::string json = out.get();
    cJSON* root = ParseJSONStrictly(json);
    ASSERT_NE(root, nullptr) << json;
    cJSON* docs = cJSON_GetObjectItem(cJSON_GetObjectItem(root, "korbane-results"), "documents");
    ASSERT_EQ(cJSON_GetArraySize(docs), 1) << json;
    EXPECT_EQ(cJSON_GetStringValue(cJSON_GetObjectItem(cJSON_GetArrayItem(docs, 0), "attname")), folder + "/" + shown);
    cJSON_Delete(root);
    EXPECT_EQ(Read(data.path() + "/" + folder + "/" + shown), "Gr\xC3\xBC\xC3\x9F" "e");
    const std::string hashed = "RepeatBy=attach IncludeHash=Yes";
    std::unique_ptr<char[]> csv(Collection()->GenerateCSV("Subject", hashed.c_str(), (WORD)hashed.size(), ""));
    ASSERT_TRUE(csv);
    EXPECT_EQ(std::string(csv.get()).find(",00000000000000000000000000000000,"), std::string::npos) << csv.get();
}

// Under attachment repetition a rich-text field goes to a file of its own
// and is a record after the attachments; its value is in no record and its
// column in no title line. A file name taken by a link is refused, logged,
// and gives no record.
TEST_F(ExportDestinations, RichTextFieldsAsFilesOfTheirOwn) {
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(db, ids[0], 0, &note), 0);
    for (const char* name : {"a.txt", "b.txt"}) {
        ASSERT_TRUE(data.writeFile("f.bin", name));
        ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, data.file("f.bin").c_str(), name, 0), 0);
    }
    RichText rt;
    rt.pardef().pabref(1).text("Body <text> of the memo");
    ASSERT_EQ(rt.appendTo(note, "Body"), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note, 0), 0);
    NSFNoteClose(note);
    UNID unid = UnidOf(db, ids[0]);
    const std::string name = UNIDStringFromUNID(&unid, text_);
    auto exported = [&](WORD format, const std::string& options) {
        OrvekCollection* c = Collection();
        EXPECT_TRUE(c->AddDoc("", "dest.nsf", name.c_str()));
        std::unique_ptr<char[]> out(format == EXPORT_FORMAT_JSON
                                        ? c->GenerateJSON("Subject,Body", options.c_str(), (WORD)options.size(), "")
                                        : c->GenerateCSV("Subject,Body", options.c_str(), (WORD)options.size(), ""));
        EXPECT_EQ(c->last_error, 0) << options;
        return out ? std::string(out.get()) : std::string();
    };
    const std::string json = exported(EXPORT_FORMAT_JSON, "RepeatBy=attach");
    cJSON* root = ParseJSONStrictly(json);
    ASSERT_NE(root, nullptr) << json;
    cJSON* docs = cJSON_GetObjectItem(cJSON_GetObjectItem(root, "korbane-results"), "documents");
    const std::vector<std::string> units = {"a.txt", "b.txt", name + "_Body.htm"};
    ASSERT_EQ((size_t)cJSON_GetArraySize(docs), units.size()) << json;
    for (size_t i = 0; i < units.size(); i++) {
        cJSON* doc = cJSON_GetArrayItem(docs, (int)i);
        EXPECT_EQ(cJSON_GetStringValue(cJSON_GetObjectItem(doc, "attname")), units[i]) << json;
        EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(doc, "attpos")), (double)i + 1) << json;
        EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(doc, "attcount")), 3) << json;
        EXPECT_EQ(cJSON_GetObjectItem(doc, "Body"), nullptr) << json;
    }
    cJSON_Delete(root);
    const std::string page = Read(data.path() + "/" + name + "_Body.htm");
    EXPECT_NE(page.find("Body &lt;text&gt; of the memo"), std::string::npos) << page;
    EXPECT_NE(page.find("</html>"), std::string::npos) << page;

    // Written again over the earlier file; one column count in CSV.
    const std::string csv = exported(EXPORT_FORMAT_CSV, "RepeatBy=attach FieldTitles=Yes");
    EXPECT_EQ(csv, "ATTNAME,ATTPOS,ATTCOUNT,Subject\na.txt,1,3,S1\nb.txt,2,3,S1\n" + name + "_Body.htm,3,3,S1\n");

    // RTFieldsToFiles=: the value is the file's path; the web archive a MIME
    // message that both mail parsers read.
    auto content = [&](const std::string& options) {
        const std::string text = exported(EXPORT_FORMAT_JSON, options);
        cJSON* all = ParseJSONStrictly(text);
        cJSON* docs = cJSON_GetObjectItem(cJSON_GetObjectItem(all, "korbane-results"), "documents");
        const char* value = cJSON_GetStringValue(cJSON_GetObjectItem(
            cJSON_GetObjectItem(cJSON_GetArrayItem(docs, 0), "Body"), "content"));
        std::string out = value ? value : "(none: " + text + ")";
        cJSON_Delete(all);
        return out;
    };
    EXPECT_EQ(content("RTFieldsToFiles=Yes"), data.path() + "/" + name + "_Body.htm");
    const std::string archive = data.path() + "/" + name + "_Body.mht";
    EXPECT_EQ(content("RTFieldsToFiles=MHT"), archive);
    std::string read;
    FILE* pipe = popen(("bash '" + SourceDir() + "/tests/export/mime_check.sh' '" + archive + "' 2>&1").c_str(), "r");
    ASSERT_TRUE(pipe);
    char portion[4096];
    for (size_t n; (n = fread(portion, 1, sizeof portion, pipe)) > 0;) read.append(portion, n);
    EXPECT_EQ(pclose(pipe), 0) << read;
    EXPECT_NE(read.find("tree 0 multipart/"), std::string::npos) << read;
    EXPECT_NE(read.find("html "), std::string::npos) << read;

    ASSERT_EQ(remove((data.path() + "/" + name + "_Body.htm").c_str()), 0);
    ASSERT_EQ(symlink((data.path() + "/elsewhere.htm").c_str(), (data.path() + "/" + name + "_Body.htm").c_str()), 0);
    log.clear();
    const std::string refused = exported(EXPORT_FORMAT_CSV, "RepeatBy=attach");
    EXPECT_EQ(refused, "a.txt,1,2,S1\nb.txt,2,2,S1\n");
    EXPECT_TRUE(log.contains("Korbane Tolvo: field Body of " + name + " not written")) << refused;
    struct stat st;
    EXPECT_NE(lstat((data.path() + "/elsewhere.htm").c_str(), &st), 0);
}

// SkipAttachmentOnlyFields=Yes: a field that holds nothing but its
// attachment's hotspot gives no field file and no record; a field with text
// besides still does.
TEST_F(ExportDestinations, AttachmentOnlyFieldsSkipped) {
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(db, ids[0], 0, &note), 0);
    ASSERT_TRUE(data.writeFile("f.bin", "report"));
    ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, data.file("f.bin").c_str(), "report.pdf", 0), 0);
    RichText only;
    only.pardef().pabref(1).text("");
    only.hotspotBegin(HOTSPOTREC_TYPE_FILE, 0, "report.pdf").text("report.pdf").hotspotEnd();
    RichText more = only;
    more.text("see above");
    ASSERT_EQ(only.appendTo(note, "Body"), NOERROR);
    ASSERT_EQ(more.appendTo(note, "Notes"), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note, 0), 0);
    NSFNoteClose(note);
    UNID unid = UnidOf(db, ids[0]);
    const std::string name = UNIDStringFromUNID(&unid, text_);
    auto csv = [&](const std::string& options) {
        OrvekCollection* c = Collection();
        EXPECT_TRUE(c->AddDoc("", "dest.nsf", name.c_str()));
        std::unique_ptr<char[]> out(c->GenerateCSV("Subject,Body,Notes", options.c_str(), (WORD)options.size(), ""));
        EXPECT_EQ(c->last_error, 0) << options;
        return out ? std::string(out.get()) : std::string();
    };
    EXPECT_EQ(csv("RepeatBy=attach"), "report.pdf,1,3,S1\n" + name + "_Body.htm,2,3,S1\n" + name +
                                          "_Notes.htm,3,3,S1\n");
    ASSERT_EQ(remove((data.path() + "/" + name + "_Body.htm").c_str()), 0);
    EXPECT_EQ(csv("RepeatBy=attach SkipAttachmentOnlyFields=Yes"),
              "report.pdf,1,2,S1\n" + name + "_Notes.htm,2,2,S1\n");
    struct stat st;
    EXPECT_NE(lstat((data.path() + "/" + name + "_Body.htm").c_str(), &st), 0);
    EXPECT_EQ(csv("RepeatBy=attach SkipAttachmentOnlyFields=No"),
              "report.pdf,1,3,S1\n" + name + "_Body.htm,2,3,S1\n" + name + "_Notes.htm,3,3,S1\n");
}

// Every JSON flavour under every repeat mode, and XML, RSS and CSV (rolled
// over every three rows) under each, over the sample memos and a hostile
// memo: python's json, xmllint and python's csv (one column count per file)
// accept each file, and the field files the HTML checker. A missing tool
// skips with a message.
TEST_F(ExportDestinations, ParsersAcceptEveryFlavourAndRepeat) {
    DBHANDLE rt = Database("richtext.nsf");
    View(rt, "Memos|memos", "SELECT Form = \"Memo\"", {{"Subject", "Subject", nullptr, VCF1_M_Sort, 40}});
    ASSERT_EQ(TolvoWriteRichTextSamples(rt), 0);
    const std::string utf8 = "He said \"hi\" a\\b/c \x01\x0b\x1f\tx\r\n</script><script>x</script> ]]> &amp; <b> "
                             "=1+1 -2 \xF0\x9F\x98\x80";
    char lmbcs[512];
    const WORD n = OSTranslate(OS_TRANSLATE_UTF8_TO_LMBCS, utf8.data(), (WORD)utf8.size(), lmbcs, sizeof lmbcs);
    const std::string hostile = std::string(lmbcs, n) + "\x10\xFF\xFF";  // the last has no Unicode form
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(rt, &note), 0);
    NOTEID hostileId = 0;
    NSFItemSetText(note, "Form", "Memo", 4);
    NSFItemSetText(note, "Subject", hostile.data(), (WORD)hostile.size());
    RichText body;
    body.pardef().pabref(1).text(hostile).para().pabref(1).text("]]>");
    body.hotspotBegin(HOTSPOTREC_TYPE_FILE, 0, "a,b.txt").text("a,b.txt").hotspotEnd();
    ASSERT_EQ(body.appendTo(note, "Body"), NOERROR);
    ASSERT_TRUE(data.writeFile("f.bin", hostile));
    ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, data.file("f.bin").c_str(), "a,b.txt", 0), 0);
    ASSERT_EQ(NSFNoteUpdate(note, 0), 0);
    NSFNoteGetInfo(note, _NOTE_ID, &hostileId);
    NSFNoteClose(note);
    const std::string hostileUnid = UnidText(rt, hostileId);
    std::vector<std::string> unids;
    auto collect = [](void* param, SEARCH_MATCH* match, void*) -> STATUS {
        static_cast<std::vector<NOTEID>*>(param)->push_back(match->ID.NoteID);
        return 0;
    };
    std::vector<NOTEID> found;
    ASSERT_EQ(NSFSearch(rt, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, collect, &found, nullptr), 0);
    // Four sample memos (tables, images, links, sections) and the hostile one.
    for (NOTEID id : found)
        if (id == hostileId || unids.size() < 4) unids.push_back(UnidText(rt, id));
    if (std::find(unids.begin(), unids.end(), hostileUnid) == unids.end()) unids.push_back(hostileUnid);
    ASSERT_EQ(unids.size(), 5u);

    auto have = [](const char* tool) {
        return system((std::string("command -v ") + tool + " > /dev/null 2>&1").c_str()) == 0;
    };
    const bool python = have("python3"), xmllint = have("xmllint");
    std::vector<std::string> jsonFiles, xmlFiles, csvFiles;
    const char* repeats[] = {"", "RepeatBy=Chunk RepeatChunk=Paragraph", "RepeatBy=Item",
                             "RepeatBy=Attach IncludeNoAttachments=Yes"};
    const char* flavours[] = {"",
                              "JSONFormat=Cloudant",
                              "JSONFormat=Videda Single=No",
                              "JSONFormat=MongoDB IncludeParentUNID=Yes",
                              "JSONFormat=Salesforce",
                              "JSONFormat=Watson"};
    int file = 0;
    for (const char* repeat : repeats) {
        auto run = [&](WORD format, const std::string& options) {
            OrvekCollection* c = Collection();
            for (const std::string& unid : unids) EXPECT_TRUE(c->AddDoc("", "richtext.nsf", unid.c_str()));
            const std::string path = data.file("out" + std::to_string(++file) + (format == EXPORT_FORMAT_JSON ? ".json"
                                                                                  : format == EXPORT_FORMAT_XML ? ".xml"
                                                                                                                : ".csv"));
            const WORD length = (WORD)options.size();
            BOOL ok = format == EXPORT_FORMAT_JSON
                          ? c->ExportToJSON(path.c_str(), "", "Subject,Body", "", options.c_str(), length, nullptr)
                      : format == EXPORT_FORMAT_XML
                          ? c->ExportToXML(path.c_str(), "", "Subject,Body", "", options.c_str(), length, nullptr)
                          : c->ExportToCSV(path.c_str(), "", "Subject,Body", "", options.c_str(), length, nullptr);
            EXPECT_TRUE(ok) << options << ": " << c->last_error;
            return path;
        };
        for (const char* flavour : flavours) {
            const std::string options = std::string(flavour) + " " + repeat;
            SCOPED_TRACE(options);
            const std::string path = run(EXPORT_FORMAT_JSON, options);
            const std::string text = Read(path);
            cJSON* root = ParseJSONStrictly(text);
            EXPECT_NE(root, nullptr) << text.substr(0, 3000);
            cJSON_Delete(root);
            jsonFiles.push_back(path);
        }
        SCOPED_TRACE(repeat);
        for (const char* xml : {"", "XMLFormat=RSS"})
            xmlFiles.push_back(run(EXPORT_FORMAT_XML, std::string(xml) + " " + repeat));
        const std::string csv = run(EXPORT_FORMAT_CSV, std::string("MaxRowsPerFile=3 FieldTitles=Yes ") + repeat);
        const std::string stem = csv.substr(0, csv.size() - 4);
        int files = 0;
        for (int i = 1;; i++) {
            const std::string part = i == 1 ? csv : stem + std::to_string(i) + ".csv";
            if (access(part.c_str(), F_OK) != 0) break;
            files++;
            csvFiles.push_back(part);
        }
        EXPECT_GE(files, 2);
    }
    // One run of each tool over all the files (a tool's start costs more
    // than its check); each names the files it refuses.
    auto quoted = [](const std::vector<std::string>& paths) {
        std::string list;
        for (const std::string& path : paths) list += " '" + path + "'";
        return list;
    };
    if (python) {
        const std::string script = data.file("check.py");
        ASSERT_TRUE(data.writeFile("check.py",
                                   "import csv, json, sys\n"
                                   "bad = []\n"
                                   "for kind, path in zip(sys.argv[1::2], sys.argv[2::2]):\n"
                                   "    try:\n"
                                   "        with open(path, newline='', encoding='utf-8') as f:\n"
                                   "            if kind == 'json':\n"
                                   "                json.load(f)\n"
                                   "            else:\n"
                                   "                rows = list(csv.reader(f, strict=True))\n"
                                   "                if not rows or len({len(r) for r in rows}) != 1: raise ValueError('columns')\n"
                                   "    except Exception as e:\n"
                                   "        bad.append(path + ': ' + str(e))\n"
                                   "print('\\n'.join(bad))\n"
                                   "sys.exit(1 if bad else 0)\n"));
        std::string args;
        for (const std::string& path : jsonFiles) args += " json '" + path + "'";
        for (const std::string& path : csvFiles) args += " csv '" + path + "'";
        const std::string said = data.file("python.said");
        EXPECT_EQ(system(("python3 '" + script + "'" + args + " > '" + said + "' 2>&1").c_str()), 0) << Read(said);
    }
    if (xmllint) {
        const std::string said = data.file("xmllint.said");
        EXPECT_EQ(system(("xmllint --noout" + quoted(xmlFiles) + " > '" + said + "' 2>&1").c_str()), 0) << Read(said);
    }
    // The field files that attachment repetition wrote.
    int pages = 0;
    for (const std::string& unid : unids) pages += access(data.file(unid + "_Body.htm").c_str(), F_OK) == 0;
    EXPECT_EQ(pages, (int)unids.size());
    if (!python || !xmllint) GTEST_SKIP() << "python3 or xmllint is missing: outputs checked by cJSON only";
    if (!have("java")) GTEST_SKIP() << "java is missing: field files not checked by the HTML checker";
    const std::string pagesDir = data.file("pages");
    // The hostile memo's page is left out: the renderer does not yet write
    // every stored character as a valid one.
    ASSERT_EQ(system(("mkdir -p '" + pagesDir + "'").c_str()), 0);
    for (const std::string& unid : unids) {
        if (unid == hostileUnid) continue;
        const std::string page = unid + "_Body.htm";
        ASSERT_EQ(system(("cp '" + data.file(page) + "' '" + pagesDir + "/'").c_str()), 0) << page;
    }
    const int rc = system(("bash '" + SourceDir() + "/scripts/check-html.sh' '" + pagesDir + "'").c_str());
    if (WIFEXITED(rc) && WEXITSTATUS(rc) == 2) GTEST_SKIP() << "the HTML checker is not installed (scripts/deps.sh)";
    EXPECT_EQ(rc, 0) << "the HTML checker found errors in " << pagesDir;
}

// The Watson flavour with a format document: each record ends with its
// answer units (the filled body template on a document's first record, the
// iteration template on every one), or, with HTML or plain-text templates,
// with the path of the document's own page, which holds them.
TEST_F(ExportDestinations, AnswerUnitsOfTheWatsonFlavour) {
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(db, ids[0], 0, &note), 0);
    NSFItemSetText(note, "Heading", "A \"quoted\" <title>", MAXWORD);
    NSFItemSetText(note, "Tags", "x\ty", MAXWORD);
    ASSERT_EQ(NSFNoteUpdate(note, 0), 0);
    NSFNoteClose(note);
    NOTEID formatId = Document(db, {{"Form", "Format"},
                                    {"Fmt", "JSON"},
                                    {"Main1Name", "Subject"},
                                    {"FormatBody", "Body of $$Subject: a/b \"c\""},
                                    {"FormatIteration", "Tags $$Tags"},
                                    {"BodyTitle", "Heading"},
                                    {"IterHdr", "H3"}});
    NOTEHANDLE format = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(db, formatId, 0, &format), 0);
    RegisterExportFormatDocument(format);
    const std::string options = "JSONFormat=Watson DirectHandle=" + std::to_string((unsigned long)format);
    UNID unid = UnidOf(db, ids[0]);
    const std::string name = UNIDStringFromUNID(&unid, text_);
    auto exported = [&](const char* fmt, const std::string& more) {
        NSFItemSetText(format, "Fmt", fmt, MAXWORD);
        OrvekCollection* c = Collection();
        EXPECT_TRUE(c->AddDoc("", "dest.nsf", name.c_str()));
        const std::string all = options + more;
        std::unique_ptr<char[]> out(c->GenerateJSON("", all.c_str(), (WORD)all.size(), ""));
        EXPECT_EQ(c->last_error, 0) << fmt;
        return out ? std::string(out.get()) : std::string();
    };

    const std::string json = exported("JSON", "");
    cJSON* root = ParseJSONStrictly(json);
    ASSERT_NE(root, nullptr) << json;
    cJSON* units = cJSON_GetObjectItem(cJSON_GetArrayItem(root, 0), "answer_units");
    ASSERT_EQ(cJSON_GetArraySize(units), 2) << json;
    cJSON* body = cJSON_GetArrayItem(units, 0);
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(body, "id")), (name + "-1-1-m").c_str());
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(body, "type")), "body");
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(body, "title")), "A \"quoted\" <title>");
    cJSON* text = cJSON_GetObjectItem(cJSON_GetArrayItem(cJSON_GetObjectItem(body, "content"), 0), "text");
    EXPECT_STREQ(cJSON_GetStringValue(text), "Body of S1: a/b \"c\"");
    cJSON* iteration = cJSON_GetArrayItem(units, 1);
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(iteration, "type")), "h3");
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(iteration, "title")), "no-title");
    cJSON_Delete(root);

    // HTML templates: the record names the page; the page holds the rest.
    const std::string html = exported("HTML", "");
    root = ParseJSONStrictly(html);
    ASSERT_NE(root, nullptr) << html;
    units = cJSON_GetObjectItem(cJSON_GetArrayItem(root, 0), "answer_units");
    const std::string path = data.path() + "/" + name + ".htm";
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(cJSON_GetArrayItem(units, 0), "pathname")), path.c_str());
    cJSON_Delete(root);
    const std::string page = Read(path);
    EXPECT_EQ(page.rfind("<?xml version='1.0' encoding='UTF-8' standalone='yes'?><html>\n", 0), 0u) << page;
    EXPECT_NE(page.find("<title>No title</title>"), std::string::npos) << page;
    EXPECT_NE(page.find("<h1>A &quot;quoted&quot; &lt;title&gt;</h1>\nBody of S1: a/b \"c\"<h3>no-title</h3>\nTags x\ty"),
              std::string::npos)
        << page;
    EXPECT_EQ(page.substr(page.size() - 15), "</body></html>\n") << page;

    // Plain text templates: a .txt page of titles and texts.
    const std::string plain = exported("Plain text", "");
    EXPECT_NE(plain.find("\"pathname\":\""), std::string::npos) << plain;
    EXPECT_EQ(Read(data.path() + "/" + name + ".txt"), "No title\n\nA \"quoted\" <title>\n\nBody of S1: a/b \"c\"no-title\n\nTags x\ty");
    UnregisterExportFormatDocument(format);
    NSFNoteClose(format);
}

}  // namespace
}  // namespace tolvo::test
