// Exports read back: a collection of many documents with non-ASCII texts and
// item names, numbers of every size and lists is exported as JSON, XML and
// CSV, and each export is read by the strict parser of its format (python's
// json refusing a key twice, xml.etree, csv with every row as long as the
// header), every value compared with the stored one (readback.py).
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <cjson/cJSON.h>

#include <fstream>
#include <string>
#include <vector>

#include <vadav/item.h>
#include <vadav/note.h>

#include "base/numbers.h"
#include "collection/collection.h"
#include "collection/export.h"
#include "collection_fixture.h"
#include "fixture_richtext.h"
#include "paths.h"
#include "session/lmbcs.h"

namespace tolvo::test {
namespace {

const char kName[] = "Stra\xC3\x9F" "e";  // an item name beyond ASCII: "Straße"
const double kAmounts[] = {12345.67, 1234567, 0.1, -2.5e-7, 1e300, 9007199254740991.0, 3, 1e21};

class ExportReadback : public CollectionTest {
protected:
    void SetUp() override {
        CollectionTest::SetUp();
        // Export files may go below the temporary directory only.
        saved_ = temp_directory;
        const std::string temp = data.path() + "/";
        strcpy(temp_directory, temp.c_str());
        temp_directory_len = (WORD)temp.size();
    }
    // count documents; each one's values also into the expected records.
    void Fill(int count) {
        db = Database("readback.nsf");
        expected = cJSON_CreateArray();
        const std::string name = TextToLMBCS(kName);
        for (int i = 0; i < count; ++i) {
            const std::string n = std::to_string(i);
            const std::string subject = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80 <" +
                                        n + "> & \"q\", " + n;
            const std::string word = "Wert " + n;
            const double amount = kAmounts[i % (sizeof kAmounts / sizeof kAmounts[0])];
            const double amounts[] = {1234567, 2.5, i + 0.25};
            const std::string tags[] = {"\xC3\x84rger", "\xCE\xA9mega", "\xE6\x9D\xB1\xE4\xBA\xAC " + n};
            NOTEHANDLE note = NULLHANDLE;
            ASSERT_EQ(NSFNoteCreate(db, &note), 0);
            const std::string stored = TextToLMBCS(subject);
            NSFItemSetText(note, "Form", "Memo", 4);
            NSFItemSetText(note, "Subject", stored.c_str(), (WORD)stored.size());
            NSFItemSetText(note, name.c_str(), word.c_str(), (WORD)word.size());
            NSFItemSetNumber(note, "Amount", &amount);
            BYTE range[4 + sizeof amounts] = {3, 0, 0, 0};
            memcpy(range + 4, amounts, sizeof amounts);
            NSFItemAppend(note, ITEM_SUMMARY, "Amounts", 7, TYPE_NUMBER_RANGE, range, sizeof range);
            for (const std::string& tag : tags) {
                const std::string t = TextToLMBCS(tag);
                NSFItemAppendTextList(note, "Tags", t.c_str(), (WORD)t.size(), TRUE);
            }
            ASSERT_EQ(NSFNoteUpdate(note, 0), 0);
            NOTEID id = 0;
            NSFNoteGetInfo(note, _NOTE_ID, &id);
            NSFNoteClose(note);
            ids.push_back(id);

            cJSON* record = cJSON_CreateObject();
            cJSON_AddStringToObject(record, "@unid", UnidText(db, id).c_str());
            cJSON_AddStringToObject(record, "Subject", subject.c_str());
            cJSON_AddStringToObject(record, kName, word.c_str());
            // cJSON prints 17 digits at most 15 places exact: the numbers as written exact.
            cJSON_AddRawToObject(record, "Amount", RoundTripNumber(amount).c_str());
            cJSON* numbers = cJSON_AddArrayToObject(record, "Amounts");
            for (double a : amounts) cJSON_AddItemToArray(numbers, cJSON_CreateRaw(RoundTripNumber(a).c_str()));
            cJSON* list = cJSON_AddArrayToObject(record, "Tags");
            for (const std::string& tag : tags) cJSON_AddItemToArray(list, cJSON_CreateString(tag.c_str()));
            cJSON_AddItemToArray(expected, record);
        }
    }
    void TearDown() override {
        cJSON_Delete(expected);
        strcpy(temp_directory, saved_.c_str());
        temp_directory_len = (WORD)saved_.size();
        CollectionTest::TearDown();
    }

    OrvekCollection* All() {
        OrvekCollection* c = Collection();
        for (NOTEID id : ids) EXPECT_TRUE(c->AddDoc("", "readback.nsf", UnidText(db, id).c_str()));
        return c;
    }

    // readback.py's verdict on the export at path ("" when equal).
    std::string Check(const char* format, const std::string& path, const std::string& names = "") {
        const std::string stored = data.file("expected.json");
        {
            char* text = cJSON_PrintUnformatted(expected);
            std::ofstream(stored, std::ios::binary) << text;
            cJSON_free(text);
        }
        const std::string report = data.file("report.txt");
        const std::string command = "python3 " + SourceDir() + "/tests/collection/readback.py " + format + " " +
                                    path + " " + stored + (names.empty() ? "" : " '" + names + "'") + " > " + report + " 2>&1";
        const int rc = system(command.c_str());
        std::ifstream in(report);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return rc == 0 ? "" : text.empty() ? "readback.py failed" : text;
    }
    static bool HavePython() { return system("command -v python3 > /dev/null 2>&1") == 0; }

    DBHANDLE db = NULLHANDLE;
    std::vector<NOTEID> ids;
    cJSON* expected = nullptr;
    std::string saved_;
};

TEST_F(ExportReadback, EveryFormatReadsBackWhatWasStored) {
    if (!HavePython()) GTEST_SKIP() << "python3 is not installed: exports not read back";
    Fill(3000);
    const std::string listed = TextToLMBCS(std::string("Subject,") + kName + ",Amount,Amounts,Tags");
    // Listed items, and every item of the notes (named after the first one's).
    const struct {
        const char* format;
        const char* options;
        bool all;
    } cases[] = {{"json", "", false}, {"xml", "", false}, {"csv", "FieldTitles=Yes", false},
                 {"json", "", true},  {"xml", "", true},  {"csv", "FieldTitles=Yes", true}};
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.format) + (k.all ? " of every item" : " of listed items"));
        const std::string items = k.all ? "" : listed;
        const std::string path = data.file(std::string("all.") + k.format);
        OrvekCollection* c = All();
        BOOL done = FALSE;
        if (!strcmp(k.format, "json"))
            done = c->ExportToJSON(path.c_str(), items.c_str(), k.options, (WORD)strlen(k.options), "");
        else if (!strcmp(k.format, "xml"))
            done = c->ExportToXML(path.c_str(), items.c_str(), k.options, (WORD)strlen(k.options), "");
        else
            done = c->ExportToCSV(path.c_str(), items.c_str(), k.options, "");
        ASSERT_TRUE(done) << c->last_error;
        EXPECT_EQ(Check(k.format, path), "");
    }
}

}  // namespace
}  // namespace tolvo::test

namespace tolvo::test {
namespace {

// A formula that does not compile writes nothing: no title either, so every
// row keeps the header's fields, wherever in the list it stands.
TEST_F(ExportReadback, FormulasThatDoNotCompileLeaveNoColumn) {
    if (!HavePython()) GTEST_SKIP() << "python3 is not installed: exports not read back";
    Fill(3);
    for (const char* items : {"@Nonsense(1),Subject,Amount,@Text(2)=Two,Amounts,@Nonsense(3)",
                              "Subject,@Text(1),@Text(2),@Text(3),@Text(4),@Text(5),@Nonsense(6),Amount,Tags"}) {
        SCOPED_TRACE(items);
        const std::string path = data.file("formulas.csv");
        OrvekCollection* c = All();
        ASSERT_TRUE(c->ExportToCSV(path.c_str(), items, "FieldTitles=Yes", ""));
        EXPECT_EQ(Check("csv", path, "Subject,Amount"), "");
    }
}

}  // namespace
}  // namespace tolvo::test

namespace tolvo::test {
namespace {

// Rich text past the CSV field limit is cut at a whole character outside any
// tag or character reference, the cut logged with its document and item; with
// RaiseErrorOnFieldSizeLimit=Yes the export ends as refused.
TEST_F(ExportReadback, RichTextCutAtTheFieldLimitOutsideMarkup) {
    if (!HavePython()) GTEST_SKIP() << "python3 is not installed: exports not read back";
    db = Database("readback.nsf");
    RichText body;
    body.pardef();
    const std::string line = TextToLMBCS("Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80 & <x> ");
    for (int i = 0; i < 700; ++i)
        body.para().text(line + std::to_string(i), Font(FONT_FACE_SWISS, 10, i % 2 ? ISBOLD : 0, (BYTE)(i % 7)));
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db, &note), 0);
    NSFItemSetText(note, "Form", "Memo", 4);
    ASSERT_EQ(body.appendTo(note, "Body"), 0);
    ASSERT_EQ(NSFNoteUpdate(note, 0), 0);
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    NSFNoteClose(note);
    ids.push_back(id);
    const std::string unid = UnidText(db, id);
    for (const char* options : {"", "RaiseErrorOnFieldSizeLimit=Yes"}) {
        SCOPED_TRACE(options);
        log.clear();
        const std::string path = data.file("cut.csv");
        OrvekCollection* c = All();
        c->ExportToCSV(path.c_str(), "Body", options, "");
        EXPECT_TRUE(log.contains("CSV field 'Body' of document " + unid + " cut at")) << unid;
        const std::string check = "python3 -c \"import csv,sys; f=list(csv.reader(open(sys.argv[1],encoding='utf-8',"
                                  "newline=''),strict=True))[0][0]; b=f.encode(); "
                                  "sys.exit(0 if 32000<len(b)<=32666 and f.rfind('<')<f.rfind('>') and "
                                  "f.rfind('&')<f.rfind(';') else 1)\" " + path;
        EXPECT_EQ(system(check.c_str()), 0) << "the field is cut inside markup or not cut";
        if (*options) {
            EXPECT_EQ(c->error_class, EXPORT_FIELD_CUT_CLASS);
            EXPECT_NE(c->last_error, 0);
        }
    }
}

}  // namespace
}  // namespace tolvo::test

namespace tolvo::test {
namespace {

// XML with letter C: every entry of a text list in an element and CDATA
// section of its own, texts as stored, "]]>" in a text kept whole.
TEST_F(ExportReadback, CDATAListEntriesStayApart) {
    if (!HavePython()) GTEST_SKIP() << "python3 is not installed: exports not read back";
    Fill(20);
    const std::string items = TextToLMBCS(std::string("Subject{C},") + kName + ",Amount,Amounts,Tags{C}");
    for (const char* options : {"", "SeparateListEntries=Yes"}) {
        SCOPED_TRACE(options);
        const std::string path = data.file("cdata.xml");
        OrvekCollection* c = All();
        ASSERT_TRUE(c->ExportToXML(path.c_str(), items.c_str(), options, (WORD)strlen(options), ""));
        EXPECT_EQ(Check("xml", path), "");
        std::ifstream in(path);
        const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(xml.find("<Tags><![CDATA[\xC3\x84rger]]></Tags>\n<Tags><![CDATA[\xCE\xA9mega]]></Tags>"),
                  std::string::npos)
            << xml.substr(0, 2000);
    }
}

}  // namespace
}  // namespace tolvo::test

namespace tolvo::test {
namespace {

// The texts of options that the output carries as given (URL and link bases,
// link directory and extension, markup to insert, the header block's file
// name) come in LMBCS like every option and leave in the output's UTF-8:
// they were written as the LMBCS bytes, which no parser reads.
TEST_F(ExportReadback, OptionTextsBeyondASCIIReadBack) {
    if (!HavePython()) GTEST_SKIP() << "python3 is not installed: exports not read back";
    Fill(3);
    const std::string items = "Subject,Amount";
    const struct {
        const char* format;
        const char* options;
        std::vector<std::string> texts;
    } cases[] = {
        {"json", "JSONFormat=Videda HREFBase='/Gr\xC3\xBC\xC3\x9F" "e/' IncludeLink='h\xC3\xBCm' LinkURLDirectory='/\xE2\x82\xAC \xE6\x9D\xB1/'",
         {"/Gr\xC3\xBC\xC3\x9F" "e/", "/\xE2\x82\xAC \xE6\x9D\xB1/", ".h\xC3\xBCm"}},
        {"xml", "IncludeLink=htm LinkURLDirectory='/\xE2\x82\xAC \xE6\x9D\xB1/' DocExtra='<e>Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80</e>'",
         {"/\xE2\x82\xAC \xE6\x9D\xB1/", "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80"}},
        {"xml", "XMLFormat=RSS PermalinkBase='http://x/\xC3\xBC/' GroupExtra='<title>Gr\xC3\xBC\xC3\x9F" "e</title>"
                "<link>http://x/</link><description>\xE2\x82\xAC</description>' ObjectArgs='a=\"\xE6\x9D\xB1\"'",
         {"http://x/\xC3\xBC/", "Gr\xC3\xBC\xC3\x9F" "e", "\xE2\x82\xAC", "\xE6\x9D\xB1"}},
        {"xml", "ObjectExtra='<about>\xE6\x9D\xB1\xE4\xBA\xAC</about>'", {"\xE6\x9D\xB1\xE4\xBA\xAC"}},
        {"csv", "FieldTitles=Yes IncludeLink=htm LinkURLDirectory='/Gr\xC3\xBC\xC3\x9F" "e, \xE2\x82\xAC/'",
         {"/Gr\xC3\xBC\xC3\x9F" "e, \xE2\x82\xAC/"}},
        // The header block's file name, read by a mail parser.
        {"mime", "FieldTitles=Yes DirectPrint='Gr\xC3\xBC\xC3\x9F" "e \xE6\x9D\xB1.csv'",
         {"Gr\xC3\xBC\xC3\x9F" "e \xE6\x9D\xB1.csv", "Subject,Amount"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.options);
        const std::string options = TextToLMBCS(k.options);
        const std::string path = data.file(std::string("texts.") + k.format);
        OrvekCollection* c = All();
        BOOL done = FALSE;
        if (!strcmp(k.format, "json"))
            done = c->ExportToJSON(path.c_str(), items.c_str(), options.c_str(), (WORD)options.size(), "");
        else if (!strcmp(k.format, "xml"))
            done = c->ExportToXML(path.c_str(), items.c_str(), options.c_str(), (WORD)options.size(), "");
        else
            done = c->ExportToCSV(path.c_str(), items.c_str(), options.c_str(), "");
        ASSERT_TRUE(done) << c->last_error;
        std::string command = "python3 " + SourceDir() + "/tests/collection/parsed_texts.py " + k.format + " " + path;
        for (const std::string& t : k.texts) command += " '" + t + "'";
        EXPECT_EQ(system(command.c_str()), 0) << command;
    }
}

}  // namespace
}  // namespace tolvo::test
