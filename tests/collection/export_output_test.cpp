// Whole exports of small collections: headers, document openings, typed
// values and trailers in each JSON flavour, XML, RSS and CSV, and real
// parsers accepting what was written (cJSON in-process; xmllint and
// python's csv when present, skipped with a message when not).
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cjson/cJSON.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <vadav/item.h>
#include <vadav/nls.h>
#include <vadav/search.h>

#include "base/status.h"
#include "collection/collection.h"
#include "collection/export.h"
#include "filter/samples.h"
#include "collection_fixture.h"
#include "json_strict.h"
#include "session/lmbcs.h"

namespace tolvo::test {
namespace {

class ExportOutput : public CollectionTest {
protected:
    void SetUp() override {
        CollectionTest::SetUp();
        db = Database("export.nsf");
        first = Document(db, {{"Form", "Memo"}, {"Subject", "He said \"hi\""}, {"Tags", ""}});
        second = Document(db, {{"Form", "Memo"}, {"Subject", "a,b\r\nc"}});
        third = Document(db, {{"Form", "Memo"}, {"Subject", std::string("ctl\x0b\x1f]]>", 8)}});
        SetNumber(first, "Price", 12);
        SetNumber(second, "Price", 0);
        SetNumber(third, "Price", 11);
        SetList(first, "Tags", {"red", "green", "blue"});
    }

    void SetNumber(NOTEID id, const char* name, double value) {
        NOTEHANDLE note = NULLHANDLE;
        ASSERT_EQ(NSFNoteOpen(db, id, 0, &note), 0);
        // Not a summary item: the Videda flavour annotates it.
        NSFItemDelete(note, name, (WORD)strlen(name));
        NSFItemAppend(note, 0, name, (WORD)strlen(name), TYPE_NUMBER, &value, sizeof value);
        NSFNoteUpdate(note, 0);
        NSFNoteClose(note);
    }
    void SetList(NOTEID id, const char* name, std::initializer_list<const char*> entries) {
        NOTEHANDLE note = NULLHANDLE;
        ASSERT_EQ(NSFNoteOpen(db, id, 0, &note), 0);
        NSFItemDelete(note, name, (WORD)strlen(name));
        for (const char* e : entries) NSFItemAppendTextList(note, name, e, (WORD)strlen(e), TRUE);
        NSFNoteUpdate(note, 0);
        NSFNoteClose(note);
    }

    // The collection of the three documents in order.
    OrvekCollection* Three() {
        OrvekCollection* c = Collection();
        for (NOTEID id : {first, second, third}) EXPECT_TRUE(c->AddDoc("", "export.nsf", UnidText(db, id).c_str()));
        return c;
    }

    std::string Export(WORD format, const char* items, const std::string& options) {
        OrvekCollection* c = Three();
        std::unique_ptr<char[]> out;
        if (format == EXPORT_FORMAT_JSON)
            out.reset(c->GenerateJSON(items, options.c_str(), (WORD)options.size(), ""));
        else if (format == EXPORT_FORMAT_XML)
            out.reset(c->GenerateXML(items, options.c_str(), (WORD)options.size(), ""));
        else
            out.reset(c->GenerateCSV(items, options.c_str(), (WORD)options.size(), ""));
        EXPECT_TRUE(out) << "no buffer";
        EXPECT_EQ(c->last_error, 0) << options;
        return out ? std::string(out.get()) : std::string();
    }

    // The text through a shell command on its stdin; -1 when the tool is missing.
    static int Pipe(const std::string& text, const std::string& command) {
        char path[] = "/tmp/tolvo-export-XXXXXX";
        int fd = mkstemp(path);
        if (fd < 0) return -2;
        FILE* f = fdopen(fd, "wb");
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
        int rc = system((command + " < " + path + " > /dev/null 2>&1").c_str());
        remove(path);
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -3;
    }
    static bool Have(const char* tool) {
        return system((std::string("command -v ") + tool + " > /dev/null 2>&1").c_str()) == 0;
    }

    DBHANDLE db = NULLHANDLE;
    NOTEID first = 0, second = 0, third = 0;
};

const char kItems[] = "Subject,Price,Tags";

TEST_F(ExportOutput, PlainJSONHasRootDocumentsAndCount) {
    std::string json = Export(EXPORT_FORMAT_JSON, kItems, "");
    EXPECT_EQ(json.rfind("{\"korbane-results\": {\n \"documents\":[", 0), 0u) << json;
    EXPECT_NE(json.find("],\n \"Count\":3\n}}"), std::string::npos) << json;
    EXPECT_NE(json.find("\"Subject\":\"He said &quot;hi&quot;\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"Price\":12"), std::string::npos) << json;
    EXPECT_NE(json.find("\"Tags\":[\"red\",\"green\",\"blue\"]"), std::string::npos) << json;
    std::string all = Export(EXPORT_FORMAT_JSON, "", "");
    EXPECT_NE(all.find("\"Subject\":\"He said &quot;hi&quot;\""), std::string::npos) << all;
    cJSON* whole = ParseJSONStrictly(all);
    EXPECT_NE(whole, nullptr) << all;
    cJSON_Delete(whole);
    cJSON* root = ParseJSONStrictly(json);
    ASSERT_NE(root, nullptr) << json;
    cJSON* inner = cJSON_GetObjectItem(root, "korbane-results");
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(inner, "documents")), 3);
    EXPECT_EQ(cJSON_GetObjectItem(inner, "Count")->valueint, 3);
    cJSON_Delete(root);
}

TEST_F(ExportOutput, EveryFlavourParses) {
    struct Case {
        const char* options;
        const char* start;
        const char* end;
    } cases[] = {
        {"", "{\"korbane-results\"", "}}"},
        {"JSONFormat=Cloudant", "{\"docs\":[", "] }"},
        {"JSONFormat=Videda Single=No", "[\n", "]"},
        {"JSONFormat=Videda", "{", "}"},
        {"JSONFormat=MongoDB IncludeParentUNID=Yes", "[\n", "]"},
        {"JSONFormat=Salesforce", "[\n", "]"},
        {"JSONFormat=Watson", "[\n", "]"},
        {"PrettyPrint=Yes ObjectName=orders", "{\"orders\"", "}}"},
    };
    for (const Case& c : cases) {
        std::string json = Export(EXPORT_FORMAT_JSON, kItems, c.options);
        SCOPED_TRACE(c.options);
        EXPECT_EQ(json.rfind(c.start, 0), 0u) << json;
        ASSERT_GE(json.size(), strlen(c.end));
        EXPECT_EQ(json.substr(json.size() - strlen(c.end)), c.end) << json;
        cJSON* root = ParseJSONStrictly(json);
        EXPECT_NE(root, nullptr) << json;
        cJSON_Delete(root);
        // The same flavour with item repetition.
        const std::string repeated = Export(EXPORT_FORMAT_JSON, kItems, std::string(c.options) + " RepeatBy=Item");
        cJSON* again = ParseJSONStrictly(repeated);
        EXPECT_NE(again, nullptr) << repeated;
        cJSON_Delete(again);
    }
}

TEST_F(ExportOutput, MetadataKeysByFlavour) {
    std::string mongo = Export(EXPORT_FORMAT_JSON, kItems, "JSONFormat=MongoDB IncludeParentUNID=Yes");
    EXPECT_NE(mongo.find("\"_id\":\"" + UnidText(db, first) + "\""), std::string::npos) << mongo;
    EXPECT_NE(mongo.find("\"_id_parent\":\"00000000000000000000000000000000\""), std::string::npos) << mongo;
    std::string videda = Export(EXPORT_FORMAT_JSON, kItems, "JSONFormat=Videda Single=No");
    EXPECT_NE(videda.find("\"@unid\":\""), std::string::npos) << videda;
    EXPECT_NE(videda.find("\"@authors\":\""), std::string::npos) << videda;
    EXPECT_EQ(videda.find("\"@readers\""), std::string::npos) << videda;
    // A number item that is not a summary item carries its type.
    EXPECT_NE(videda.find("\"Price\":{\"summary\":false,\"type\":\"number\", \"content\":12}"), std::string::npos)
        << videda;
}

// The members that options add to each document's opening.
TEST_F(ExportOutput, OpeningMembersFromOptions) {
    SetList(first, "$SFDC", {"0015000000abc"});
    const std::string unid = UnidText(db, first);
    struct Case {
        const char* options;
        std::string member;
    } cases[] = {
        {"JSONFormat=Salesforce", "{\"Id\":\"0015000000abc\", \"VadavUNID__c\":\"" + unid + "\""},
        {"JSONFormat=Videda Single=No HREFBase=/db.nsf/api/documents/",
         "{\"@href\":\"\\/db.nsf\\/api\\/documents\\/" + unid + "\", \"@unid\""},
        {"IncludeLink=htm LinkURLDirectory=/docs/", "\"LINKPATH\":\"\\/docs\\/" + unid + ".htm\""},
        {"Cloudant=Yes Videda=Yes", "{\"_id\":\"" + unid + "\""},
        {"PrettyPrint=Yes", "{\n    \"UNID\":\"" + unid + "\","},
    };
    for (const Case& c : cases) {
        const std::string json = Export(EXPORT_FORMAT_JSON, kItems, c.options);
        EXPECT_NE(json.find(c.member), std::string::npos) << c.options << "\n" << json;
        cJSON* root = ParseJSONStrictly(json);
        EXPECT_NE(root, nullptr) << json;
        cJSON_Delete(root);
    }
}

// The RSS guid and the Salesforce "Id" keep at most 63 bytes of the item's
// text: a longer text of characters of several bytes each is cut after a
// whole character, so what is written is still that text's start.
TEST_F(ExportOutput, IdentifiersCutOnWholeCharacters) {
    std::string utf8;
    for (int i = 0; i < 12; ++i) utf8 += "\xE6\x9D\xB1\xE4\xBA\xAC\xF0\x9F\x98\x80"; /* 東京😀 */
    const std::string stored = TextToLMBCS(utf8);
    ASSERT_GT(stored.size(), 63u);
    SetList(first, "$SFDC", {stored.c_str()});
    SetList(first, "Link", {stored.c_str()});
    struct Case {
        WORD format;
        const char* options;
        const char* before;
        const char* after;
    } cases[] = {
        {EXPORT_FORMAT_JSON, "JSONFormat=Salesforce", "{\"Id\":\"", "\""},
        {EXPORT_FORMAT_XML, "XMLFormat=RSS Permalink=Link", "<guid isPermaLink=\"true\">", "</guid>"},
    };
    for (const Case& c : cases) {
        const std::string out = Export(c.format, kItems, c.options);
        const size_t start = out.find(c.before);
        ASSERT_NE(start, std::string::npos) << c.options << "\n" << out;
        const size_t from = start + strlen(c.before);
        const std::string value = out.substr(from, out.find(c.after, from) - from);
        EXPECT_FALSE(value.empty()) << c.options;
        EXPECT_EQ(utf8.compare(0, value.size(), value), 0) << c.options << ": " << value;
        EXPECT_LE(TextToLMBCS(value).size(), 63u) << c.options << ": " << value;
        EXPECT_GT(TextToLMBCS(value).size(), 63u - 8u) << c.options << ": " << value;
    }
}

// Videda type annotations follow the item flags: a summary text item with
// no other flag gets none, a names text item its type word and no summary
// member, a non-summary text item the summary member. (A readers item would
// hide the document from the test's user.)
TEST_F(ExportOutput, VidedaAnnotationsFollowItemFlags) {
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(db, first, 0, &note), 0);
    auto text = [&](const char* name, WORD flags, const char* value) {
        NSFItemDelete(note, name, (WORD)strlen(name));
        NSFItemAppend(note, flags, name, (WORD)strlen(name), TYPE_TEXT, value, (DWORD)strlen(value));
    };
    text("Plain", ITEM_SUMMARY, "p");
    text("Who", ITEM_SUMMARY | ITEM_NAMES, "CN=Ann");
    text("Note", 0, "n");
    NSFNoteUpdate(note, 0);
    NSFNoteClose(note);
    const std::string json = Export(EXPORT_FORMAT_JSON, "Plain,Who,Note", "JSONFormat=Videda Single=No");
    EXPECT_NE(json.find("\"Plain\":\"p\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"Who\":{\"type\":\"names\", \"content\":\"CN=Ann\"}"), std::string::npos) << json;
    EXPECT_NE(json.find("\"Note\":{\"summary\":false,\"type\":\"\", \"content\":\"n\"}"), std::string::npos)
        << json;
    cJSON* root = ParseJSONStrictly(json);
    EXPECT_NE(root, nullptr) << json;
    cJSON_Delete(root);
}

// Items that name one object ("Name=Object/Key") go into one JSON object
// (XML element) of that name, opened at the first of them, members apart
// included; an empty object is still a member.
TEST_F(ExportOutput, ItemObjects) {
    struct Case {
        const char* items;
        const char* options;
        const char* json;  // the first document's members after its UNID
    } cases[] = {
        {"Subject=Doc/Title,Price=Doc/Cost", "", "\"Doc\": {\"Title\":\"He said &quot;hi&quot;\",\"Cost\":12}}"},
        {"Subject=Doc/Title,Tags,Price=Doc/Cost", "",
         "\"Doc\": {\"Title\":\"He said &quot;hi&quot;\",\"Cost\":12},\"Tags\":[\"red\",\"green\",\"blue\"]}"},
        {"Subject=A/X,Price=B/X", "", "\"A\": {\"X\":\"He said &quot;hi&quot;\"}, \"B\": {\"X\":12}}"},
        {"Subject=A/X{P},Price", "", "\"A\": {},\"Price\":12}"},
        {"Subject=A/X,Price=A/Y", "PrettyPrint=Yes", "\"A\": {\n    \"X\":\"He said &quot;hi&quot;\",\n    \"Y\":12}"},
    };
    const std::string unid = UnidText(db, first);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.items);
        const std::string json = Export(EXPORT_FORMAT_JSON, c.items, c.options);
        const std::string opening = std::string(*c.options ? "\n    " : "") + "\"UNID\":\"" + unid + "\", ";
        EXPECT_NE(json.find(opening + c.json), std::string::npos) << json;
        std::string duplicate;
        cJSON* root = ParseJSONStrictly(json, &duplicate);
        EXPECT_NE(root, nullptr) << duplicate << "\n" << json;
        cJSON_Delete(root);
    }
    const std::string xml = Export(EXPORT_FORMAT_XML, "Subject=Doc/Title,Tags,Price=Doc/Cost", "");
    EXPECT_NE(xml.find("<Doc><Title>He said &quot;hi&quot;</Title>\n<Cost>12</Cost>\n</Doc><Tags>red</Tags>"),
              std::string::npos)
        << xml;
    if (Have("xmllint")) {
        EXPECT_EQ(Pipe(xml, "xmllint --noout -"), 0) << xml;
    }
}

// A member whose key the document's object holds already (a member the
// export writes itself, an item of the linked list) is left out, so that no
// key is written twice.
TEST_F(ExportOutput, NoKeyTwiceInADocument) {
    const std::string unid = UnidText(db, first);
    const std::string json = Export(EXPORT_FORMAT_JSON, "Subject=UNID,Price", "");
    EXPECT_NE(json.find("{\"UNID\":\"" + unid + "\",\"Price\":12}"), std::string::npos) << json;
    std::string duplicate;
    cJSON* root = ParseJSONStrictly(json, &duplicate);
    EXPECT_NE(root, nullptr) << duplicate << "\n" << json;
    cJSON_Delete(root);
}

TEST_F(ExportOutput, XMLAndRSSParse) {
    std::string xml = Export(EXPORT_FORMAT_XML, kItems, "");
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<korbane-results>\n<documents>\n", 0), 0u)
        << xml;
    EXPECT_NE(xml.find("</documents>\n</korbane-results>\n"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<Tags>red</Tags>\n<Tags>green</Tags>"), std::string::npos) << xml;
    std::string rss = Export(EXPORT_FORMAT_XML, kItems, "XMLFormat=RSS");
    EXPECT_NE(rss.find("<rss xmlns:content="), std::string::npos) << rss;
    EXPECT_NE(rss.find("<guid isPermaLink=\"false\">" + UnidText(db, first) + "</guid>"), std::string::npos) << rss;
    std::string tagged = Export(EXPORT_FORMAT_XML, "Subject", "ObjectName=2024-Sales_Report! GroupTag=g DocTag=d");
    EXPECT_NE(tagged.find("<SalesReport>\n<g>\n<d>"), std::string::npos) << tagged;
    // Without an item list the first note lends its items, whatever their names.
    {
        NOTEHANDLE note = NULLHANDLE;
        ASSERT_EQ(NSFNoteOpen(db, first, 0, &note), 0);
        for (const char* name : {"1st", "a:b", "xmlish", "x y"}) NSFItemSetText(note, name, "v", 1);
        NSFNoteUpdate(note, 0);
        NSFNoteClose(note);
    }
    std::string all = Export(EXPORT_FORMAT_XML, "", "");
    EXPECT_NE(all.find("<Subject>He said &quot;hi&quot;</Subject>"), std::string::npos) << all;
    EXPECT_NE(all.find("<a_b>v</a_b>"), std::string::npos) << all;
    if (!Have("xmllint")) GTEST_SKIP() << "xmllint is not installed (libxml2-utils): XML not checked by a parser";
    for (const std::string& text : {xml, rss, tagged, all}) EXPECT_EQ(Pipe(text, "xmllint --noout -"), 0) << text;
}

// RSS 2.0 requires the channel's title, link and description: GroupExtra=
// puts them inside the channel, ObjectExtra= before it; python's parser reads them.
// Options are LMBCS, as the engine takes every text.
TEST_F(ExportOutput, RSSChannelFromGroupExtra) {
    const std::string options = TextToLMBCS(
        "XMLFormat=RSS GroupExtra=|<title>Gr\xC3\xBC\xC3\x9F" "e</title><link>http://x.example/</link>"
        "<description>All memos</description>\n| ObjectExtra=~<!-- feed -->\n~");
    std::string rss = Export(EXPORT_FORMAT_XML, kItems, options);
    EXPECT_NE(rss.find("<channel>\n<title>Gr\xC3\xBC\xC3\x9F" "e</title>"), std::string::npos) << rss;
    EXPECT_NE(rss.find("version=\"2.0\">\n<!-- feed -->\n<channel>"), std::string::npos) << rss;
    if (!Have("python3")) GTEST_SKIP() << "python3 is not installed: RSS not read by a parser";
    const char* check =
        "python3 -c 'import sys,xml.etree.ElementTree as E; c=E.fromstring(sys.stdin.buffer.read()).find(\"channel\"); "
        "sys.exit(0 if c.findtext(\"title\")==\"Gr\\u00fc\\u00dfe\" and c.findtext(\"link\") and "
        "c.findtext(\"description\") and len(c.findall(\"item\"))==3 else 1)'";
    EXPECT_EQ(Pipe(rss, check), 0) << rss;
}

TEST_F(ExportOutput, CSVRowsKeepTheirColumns) {
    std::string csv = Export(EXPORT_FORMAT_CSV, kItems, "FieldTitles=Yes");
    EXPECT_EQ(csv.rfind("Subject,Price,Tags\n", 0), 0u) << csv;
    EXPECT_NE(csv.find("\"a,b\r\nc\""), std::string::npos) << csv;
    // In the chosen character set: "é" is one byte in ISO-8859-1.
    char cafe[16] = {0};
    OSTranslate(OS_TRANSLATE_UTF8_TO_LMBCS, "caf\xC3\xA9", 5, cafe, sizeof cafe - 1);
    SetList(first, "Tags", {cafe});
    std::string latin = Export(EXPORT_FORMAT_CSV, "Tags", "Charset=ISO-8859-1");
    EXPECT_EQ(latin.substr(0, 5), "caf\xE9\n") << latin;
    // Without an item list the titles come from the first note too.
    std::string all = Export(EXPORT_FORMAT_CSV, "", "FieldTitles=Yes");
    EXPECT_EQ(all.rfind("Form,Price,Subject,Tags\n", 0), 0u) << all;
    if (!Have("python3")) GTEST_SKIP() << "python3 is not installed: CSV not checked by a parser";
    const char* check =
        "python3 -c 'import csv,sys; rows=list(csv.reader(sys.stdin, strict=True)); "
        "n={len(r) for r in rows}; sys.exit(0 if len(rows)==4 and n=={3} else 1)'";
    EXPECT_EQ(Pipe(csv, check), 0) << csv;
}

// Computed items and special names: the formula's result by its own type.
TEST_F(ExportOutput, ComputedItemsAndSpecialNames) {
    std::string json = Export(EXPORT_FORMAT_JSON, "@Sum(Price;Price)=Twice,@UpperCase(Subject)=Shout,#DBName,#Responses", "");
    EXPECT_NE(json.find("\"Twice\":24"), std::string::npos) << json;
    EXPECT_NE(json.find("\"Shout\":\"HE SAID &quot;HI&quot;\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"$DBName\":\"export.nsf\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"$Responses\":\"-1\""), std::string::npos) << json;
    cJSON* root = ParseJSONStrictly(json);
    EXPECT_NE(root, nullptr) << json;
    cJSON_Delete(root);
}

// A store-only item writes nothing; a later formula of the same document
// reads its value from the storage item.
TEST_F(ExportOutput, StoreOnlyItemsFeedLaterFormulas) {
    std::string json = Export(EXPORT_FORMAT_JSON, "Subject{P},@Text($$Subject)=Copy", "");
    EXPECT_EQ(json.find("\"Subject\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"Copy\":\"He said &quot;hi&quot;\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"Copy\":\"a,b<br />c\""), std::string::npos) << json;
    cJSON* root = ParseJSONStrictly(json);
    EXPECT_NE(root, nullptr) << json;
    cJSON_Delete(root);
}

// A store-only item the note does not have writes nothing and leaves the
// separator owed by the item before it to the item after it.
TEST_F(ExportOutput, MissingStoreOnlyItemKeepsTheSeparator) {
    for (const char* items : {"Subject,Absent{P},Price", "Absent{P},Subject,Price", "Subject,Price,Absent{P}"}) {
        std::string json = Export(EXPORT_FORMAT_JSON, items, "");
        cJSON* root = ParseJSONStrictly(json);
        EXPECT_NE(root, nullptr) << items << "\n" << json;
        cJSON_Delete(root);
        EXPECT_EQ(json.find("Absent"), std::string::npos) << json;
        std::string csv = Export(EXPORT_FORMAT_CSV, items, "");
        EXPECT_NE(csv.find("\"a,b\r\nc\",0\n"), std::string::npos) << items << "\n" << csv;
    }
}

// Numbers outside an item's bounds are clamped and the log says so; the log
// ends with the completion line.
TEST_F(ExportOutput, BoundsClampAndLog) {
    // Files may be written in the temporary directory: the test's data directory here.
    const std::string saved = temp_directory, temp = data.path() + "/";
    strcpy(temp_directory, temp.c_str());
    temp_directory_len = (WORD)temp.size();
    OrvekCollection* c = Three();
    const std::string path = data.file("bounds.json");
    const BOOL exported = c->ExportToJSON(path.c_str(), "Price{N1;10}", "Logging=All", 0, "");
    strcpy(temp_directory, saved.c_str());
    temp_directory_len = (WORD)saved.size();
    ASSERT_TRUE(exported) << c->last_error;
    auto read = [](const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const std::string json = read(path), logText = read(data.file("bounds.log"));
    EXPECT_NE(json.find("\"Price\":10}"), std::string::npos) << json;  // 12 above the maximum
    EXPECT_NE(json.find("\"Price\":1}"), std::string::npos) << json;   // 0 below the minimum
    EXPECT_NE(logText.find("field 'Price' value of 0.000000 below minimum of 1.000000. Adjusted.\n"), std::string::npos)
        << logText;
    EXPECT_NE(logText.find("field 'Price' value of 12.000000 above maximum of 10.000000. Adjusted.\n"),
              std::string::npos)
        << logText;
    EXPECT_NE(logText.find(UnidText(db, first) + " ("), std::string::npos) << logText;
    EXPECT_NE(logText.find("\nCompleted processing"), std::string::npos) << logText;
}

// A format document chooses the format ("Fmt") and the fields.
TEST_F(ExportOutput, FormatDocumentChoosesFormatAndFields) {
    NOTEID id = Document(db, {{"Form", "Format"}, {"Fmt", "XML"}, {"Main1Name", "Subject"}, {"Main2Name", "Kind"},
                              {"Main2Type", "Literal"}, {"Main2Formula", "memo"}});
    NOTEHANDLE format = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(db, id, 0, &format), 0);
    const std::string options = "DirectHandle=" + std::to_string((unsigned long)format);
    // A handle the caller did not register for the export is not taken: the
    // option text can come from a request.
    OrvekCollection* stranger = Three();
    std::unique_ptr<char[]> out(stranger->GenerateJSON("", options.c_str(), (WORD)options.size(), ""));
    ASSERT_TRUE(out);
    EXPECT_EQ(std::string(out.get()).find("<Subject>"), std::string::npos) << out.get();
    RegisterExportFormatDocument(format);
    OrvekCollection* c = Three();
    // Asked for JSON; the format document makes it XML.
    out.reset(c->GenerateJSON("", options.c_str(), (WORD)options.size(), ""));
    ASSERT_TRUE(out);
    const std::string xml = out.get();
    EXPECT_EQ(c->last_error, 0);
    EXPECT_NE(xml.find("<Subject>He said &quot;hi&quot;</Subject>\n<Kind>memo</Kind>"), std::string::npos) << xml;
    if (Have("xmllint")) {
        EXPECT_EQ(Pipe(xml, "xmllint --noout -"), 0) << xml;
    }
    // HTML templates shape only the Watson flavour's answer units: any other
    // export keeps the format it was asked for.
    NSFItemSetText(format, "Fmt", "HTML", 4);
    OrvekCollection* d = Three();
    out.reset(d->GenerateJSON("", options.c_str(), (WORD)options.size(), ""));
    EXPECT_EQ(d->last_error, 0);
    ASSERT_TRUE(out);
    EXPECT_EQ(std::string(out.get()).rfind("{\"korbane-results\"", 0), 0u) << out.get();
    UnregisterExportFormatDocument(format);
    NSFNoteClose(format);
}

// Item repetition: one record per value of the repeated items, the other
// items in every record; the settings are bounded.
TEST_F(ExportOutput, ItemRepetition) {
    SetList(second, "Tags", {"x"});
    std::string json = Export(EXPORT_FORMAT_JSON, "Tags,Subject", "RepeatBy=Items RepeatItems=1");
    EXPECT_EQ(json.rfind("{\"korbane-results\": {\n \"items\":[", 0), 0u) << json;
    // Three records for the first document's three tags, one for the second; none for the third.
    for (const char* tag : {"red", "green", "blue", "x"})
        EXPECT_NE(json.find(std::string("\"Tags\":\"") + tag + "\""), std::string::npos) << tag << json;
    EXPECT_EQ(json.find(UnidText(db, third)), std::string::npos) << json;
    cJSON* root = ParseJSONStrictly(json);
    ASSERT_NE(root, nullptr) << json;
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(cJSON_GetObjectItem(root, "korbane-results"), "items")), 4);
    cJSON_Delete(root);
    // RepeatItems=50 is bounded by the two items: the subjects repeat too.
    std::string both = Export(EXPORT_FORMAT_JSON, "Tags,Subject", "RepeatBy=Items RepeatItems=50");
    EXPECT_NE(both.find("\"Tags\":\"green\",\"Subject\":\"\""), std::string::npos) << both;
    cJSON* parsed = ParseJSONStrictly(both);
    EXPECT_NE(parsed, nullptr) << both;
    cJSON_Delete(parsed);
    // At least once: the third document gives one record with an empty value.
    std::string once = Export(EXPORT_FORMAT_JSON, "Tags,Subject", "RepeatBy=Item RepeatItems=1 RepeatAtLeastOnce=Yes");
    EXPECT_NE(once.find(UnidText(db, third)), std::string::npos) << once;
    std::string xml = Export(EXPORT_FORMAT_XML, "Tags,Subject", "RepeatBy=Item");
    EXPECT_NE(xml.find("<iterations>\n<iteration>\n<Tags>red</Tags>"), std::string::npos) << xml;
    if (Have("xmllint")) {
        EXPECT_EQ(Pipe(xml, "xmllint --noout -"), 0) << xml;
    }
    // With the repeat information: the position as an attribute or a column.
    std::string positions = Export(EXPORT_FORMAT_XML, "Tags,Subject", "RepeatBy=Item IncludeRepeatInfo=Yes");
    EXPECT_NE(positions.find("<Tags itempos=\"2\">green</Tags>"), std::string::npos) << positions;
    std::string rows = Export(EXPORT_FORMAT_CSV, "Tags,Subject", "RepeatBy=Item IncludeRepeatInfo=Yes FieldTitles=Yes");
    EXPECT_EQ(rows.rfind("ITEMPOS,Tags,Subject\n1,red,He said &quot;hi&quot;\n2,green,He said &quot;hi&quot;\n", 0),
              0u)
        << rows;
    // Documents without the repeat field give no chunk records.
    std::string none = Export(EXPORT_FORMAT_JSON, "Subject", "RepeatBy=Chunk RepeatChunk='Table *'");
    EXPECT_EQ(none.find("\"Subject\""), std::string::npos) << none;
    cJSON* unrepeated = ParseJSONStrictly(none);
    EXPECT_NE(unrepeated, nullptr) << none;
    cJSON_Delete(unrepeated);
}

// Chunk repetition over the sample memo with three tables, one holding a
// fourth: one record per table, named in the record, the body rendered as
// that table only.
TEST_F(ExportOutput, ChunkRepetition) {
    DBHANDLE rt = Database("richtext.nsf");
    View(rt, "Memos|memos", "SELECT Form = \"Memo\"", {{"Subject", "Subject", nullptr, VCF1_M_Sort, 40}});
    ASSERT_EQ(TolvoWriteRichTextSamples(rt), 0);
    std::vector<NOTEID> ids;
    auto collect = [](void* param, SEARCH_MATCH* match, void*) -> STATUS {
        static_cast<std::vector<NOTEID>*>(param)->push_back(match->ID.NoteID);
        return 0;
    };
    ASSERT_EQ(NSFSearch(rt, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, collect, &ids, nullptr), 0);
    std::erase_if(ids, [&](NOTEID id) {
        NOTEHANDLE note = NULLHANDLE;
        if (NSFNoteOpen(rt, id, 0, &note)) return true;
        char subject[128] = "";
        NSFItemGetText(note, "Subject", subject, sizeof subject);
        NSFNoteClose(note);
        return strcmp(subject, "Sample: tables and forms") != 0;
    });
    ASSERT_EQ(ids.size(), 1u);
    auto exported = [&](WORD format, const std::string& options) {
        OrvekCollection* c = Collection();
        EXPECT_TRUE(c->AddDoc("", "richtext.nsf", UnidText(rt, ids[0]).c_str()));
        std::unique_ptr<char[]> out;
        if (format == EXPORT_FORMAT_JSON)
            out.reset(c->GenerateJSON("Subject,Body", options.c_str(), (WORD)options.size(), ""));
        else if (format == EXPORT_FORMAT_XML)
            out.reset(c->GenerateXML("Subject,Body", options.c_str(), (WORD)options.size(), ""));
        else
            out.reset(c->GenerateCSV("Subject,Body", options.c_str(), (WORD)options.size(), ""));
        EXPECT_EQ(c->last_error, 0) << options;
        return out ? std::string(out.get()) : std::string();
    };
    struct Case {
        const char* options;
        std::vector<std::string> targets;
    };
    const Case cases[] = {
        {"RepeatBy=Chunk RepeatChunk='Table *'", {"Table 1", "Table 2", "Table 3", "Table 4"}},
        {"RepeatBy=chunks RepeatChunk=Table", {"Table 1", "Table 2", "Table 3", "Table 4"}},
        {"RepeatBy=Chunk RepeatChunk='Table *' RepeatBody=Missing", {}},
        {"RepeatBy=Chunk RepeatChunk='Table *' RepeatChunkSelection='@False'", {}},
        // A name that already holds its number ("Table 1 2" is still table 1)
        // names one chunk: one record, not one per number up to the limit.
        {"RepeatBy=Chunk RepeatChunk='Table 1'", {"Table 1 1"}},
        {"RepeatBy=Chunk RepeatChunk='Table 3'", {"Table 3 1"}},
        {"RepeatBy=Chunk RepeatChunk='Paragraph 1'", {"Paragraph 1 1"}},
        {"RepeatBy=Chunk RepeatChunk='Table 9'", {}},
        // A name holding a range names a chunk for every number ("Table 1-9"
        // still holds tables 1 to 4): the units end with the field's tables,
        // and a number that names the same chunk again ("Table 2-1" and
        // "Table 2-2" are table 2) gives no second record.
        {"RepeatBy=Chunk RepeatChunk='Table 1-*'", {"Table 1-1", "Table 1-2", "Table 1-3", "Table 1-4"}},
        {"RepeatBy=Chunk RepeatChunk='Table 2-*'", {"Table 2-1", "Table 2-3", "Table 2-4"}},
        {"RepeatBy=Chunk RepeatChunk='Table *-3'", {"Table 1-3", "Table 2-3", "Table 3-3", "Table 4-3"}},
        {"RepeatBy=Chunk RepeatChunk='Table 1,*'", {"Table 1,1", "Table 1,2", "Table 1,3", "Table 1,4"}},
        {"RepeatBy=Chunk RepeatChunk='Table 1; Row 1-*'", {"Table 1; Row 1-1", "Table 1; Row 1-2"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.options);
        const std::string json = exported(EXPORT_FORMAT_JSON, k.options);
        cJSON* root = ParseJSONStrictly(json);
        ASSERT_NE(root, nullptr) << json.substr(0, 2000);
        cJSON* docs = cJSON_GetObjectItem(cJSON_GetObjectItem(root, "korbane-results"), "documents");
        ASSERT_TRUE(cJSON_IsArray(docs)) << json.substr(0, 2000);
        ASSERT_EQ((size_t)cJSON_GetArraySize(docs), k.targets.size()) << json.substr(0, 2000);
        // The trailer counts the chunk records, not the documents.
        EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(cJSON_GetObjectItem(root, "korbane-results"), "Count")),
                  (double)k.targets.size());
        std::vector<std::string> bodies;
        for (size_t i = 0; i < k.targets.size(); i++) {
            cJSON* doc = cJSON_GetArrayItem(docs, (int)i);
            cJSON* def = cJSON_GetObjectItem(doc, "chunkdef");
            ASSERT_NE(def, nullptr) << json.substr(0, 2000);
            EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(def, "rtfield")), "Body");
            EXPECT_EQ(cJSON_GetStringValue(cJSON_GetObjectItem(def, "target")), k.targets[i]);
            cJSON* body = cJSON_GetObjectItem(cJSON_GetObjectItem(doc, "Body"), "content");
            ASSERT_TRUE(cJSON_IsString(body)) << json.substr(0, 2000);
            bodies.push_back(cJSON_GetStringValue(body));
        }
        if (bodies.size() == 4) {
            EXPECT_NE(bodies[3].find("Inner cell"), std::string::npos) << bodies[3];
            EXPECT_NE(bodies[0], bodies[1]);
            EXPECT_EQ(bodies[0].find("The end of the tables."), std::string::npos) << "a table, not the whole body";
        }
        cJSON_Delete(root);
    }
    const std::string xml = exported(EXPORT_FORMAT_XML, "RepeatBy=Chunk RepeatChunk='Table *'");
    EXPECT_NE(xml.find(" chunkrtfield=\"Body\" chunktarget=\"Table 2\">"), std::string::npos) << xml.substr(0, 2000);
    const std::string csv = exported(EXPORT_FORMAT_CSV, "RepeatBy=Chunk RepeatChunk='Table *' FieldTitles=Yes");
    EXPECT_EQ(csv.rfind("RTFIELD,CHUNKTARGET,Subject,Body\nBody,Table 1,", 0), 0u) << csv.substr(0, 2000);
    // Repeat information off: the records only.
    const std::string bare = exported(EXPORT_FORMAT_XML, "RepeatBy=Chunk RepeatChunk='Table *' IncludeRepeatInfo=No");
    EXPECT_EQ(bare.find("chunktarget"), std::string::npos);
    // A name that is not ASCII (the options hold it in LMBCS; "Tables..."
    // reads as Table) reaches every format as UTF-8, not as its LMBCS bytes.
    {
        const std::string name = "Tables_\xC3\x9C" "bersicht_\xE6\x9D\xB1\xE4\xBA\xAC\xE2\x82\xAC";
        const std::string options = TextToLMBCS("RepeatBy=Chunk RepeatChunk='" + name + " *'");
        const std::string json = exported(EXPORT_FORMAT_JSON, options);
        cJSON* root = ParseJSONStrictly(json);
        ASSERT_NE(root, nullptr) << json.substr(0, 2000);
        cJSON* docs = cJSON_GetObjectItem(cJSON_GetObjectItem(root, "korbane-results"), "documents");
        ASSERT_EQ(cJSON_GetArraySize(docs), 4) << json.substr(0, 2000);
        EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(
                         cJSON_GetObjectItem(cJSON_GetArrayItem(docs, 1), "chunkdef"), "target")),
                     (name + " 2").c_str());
        cJSON_Delete(root);
        const std::string xml = exported(EXPORT_FORMAT_XML, options);
        EXPECT_NE(xml.find(" chunktarget=\"" + name + " 3\">"), std::string::npos) << xml.substr(0, 2000);
        const std::string csv = exported(EXPORT_FORMAT_CSV, options + " FieldTitles=Yes");
        EXPECT_NE(csv.find("\nBody," + name + " 4,"), std::string::npos) << csv.substr(0, 2000);
    }
    if (!Have("python3")) GTEST_SKIP() << "python3 is not installed: CSV not checked by a parser";
    EXPECT_EQ(Pipe(csv, "python3 -c 'import csv,sys; rows=list(csv.reader(sys.stdin, strict=True)); "
                        "sys.exit(0 if len(rows)==5 and {len(r) for r in rows}=={4} else 1)'"),
              0)
        << csv.substr(0, 2000);
    if (!Have("xmllint")) GTEST_SKIP() << "xmllint is not installed (libxml2-utils): XML not checked by a parser";
    EXPECT_EQ(Pipe(xml, "xmllint --noout -"), 0) << xml.substr(0, 2000);
}

// Items naming a chunk of the tables memo: a part rendered, the whole item
// as plain text, counts, and properties per target. Chunk properties read
// empty (texts) and 0 (numbers) until the chunk engine names them.
TEST_F(ExportOutput, ChunkSelectionsAndProperties) {
    DBHANDLE rt = Database("richtext.nsf");
    View(rt, "Memos|memos", "SELECT Form = \"Memo\"", {{"Subject", "Subject", nullptr, VCF1_M_Sort, 40}});
    ASSERT_EQ(TolvoWriteRichTextSamples(rt), 0);
    std::vector<NOTEID> ids;
    auto collect = [](void* param, SEARCH_MATCH* match, void*) -> STATUS {
        static_cast<std::vector<NOTEID>*>(param)->push_back(match->ID.NoteID);
        return 0;
    };
    ASSERT_EQ(NSFSearch(rt, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, collect, &ids, nullptr), 0);
    std::erase_if(ids, [&](NOTEID id) {
        NOTEHANDLE note = NULLHANDLE;
        if (NSFNoteOpen(rt, id, 0, &note)) return true;
        char subject[128] = "";
        NSFItemGetText(note, "Subject", subject, sizeof subject);
        NSFNoteClose(note);
        return strcmp(subject, "Sample: tables and forms") != 0;
    });
    ASSERT_EQ(ids.size(), 1u);
    auto exported = [&](WORD format, const char* items) {
        OrvekCollection* c = Collection();
        EXPECT_TRUE(c->AddDoc("", "richtext.nsf", UnidText(rt, ids[0]).c_str()));
        std::unique_ptr<char[]> out(format == EXPORT_FORMAT_JSON ? c->GenerateJSON(items, "", 0, "")
                                                                 : c->GenerateXML(items, "", 0, ""));
        EXPECT_EQ(c->last_error, 0) << items;
        return out ? std::string(out.get()) : std::string();
    };
    struct Case {
        const char* items;
        const char* value; // the Body value as cJSON prints it unformatted
    };
    const Case cases[] = {
        {"Body[#Table]", "4"},
        {"Body[Table 9#Table]", "0"},
        {"Body[$Convertible]{B}", "true"},
        {"Body[%Convertible]", "1"},
        {"Body[Table 1$Caption]{O}", "{\"Table_1\":\"\",\"Table_2\":\"\",\"Table_3\":\"\",\"Table_4\":\"\"}"},
        {"Body[Table 1%Rows;$Caption]{A}",
         "[{\"Caption\":\"\",\"Rows\":0},{\"Caption\":\"\",\"Rows\":0},{\"Caption\":\"\",\"Rows\":0},"
         "{\"Caption\":\"\",\"Rows\":0}]"},
        {"Body[Table 1%Rows;%Columns]{O}",
         "{\"Table_1\":{\"Columns\":0,\"Rows\":0},\"Table_2\":{\"Columns\":0,\"Rows\":0},"
         "\"Table_3\":{\"Columns\":0,\"Rows\":0},\"Table_4\":{\"Columns\":0,\"Rows\":0}}"},
        {"Body[%Rows;$Caption]{A}", "[{\"Caption\":\"\",\"Rows\":0}]"},
        {"Body[Table 9$Caption]{O}", "\"\""},
        // Properties the chunk answers: per target.
        {"Body[Table 1%Exists]{O}", "{\"Table_1\":1,\"Table_2\":1,\"Table_3\":1,\"Table_4\":1}"},
        {"Body[Table 1$Definition]{O}",
         "{\"Table_1\":\"Table 1\",\"Table_2\":\"Table 2\",\"Table_3\":\"Table 3\",\"Table_4\":\"Table 4\"}"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.items);
        const std::string json = exported(EXPORT_FORMAT_JSON, k.items);
        cJSON* root = ParseJSONStrictly(json);
        ASSERT_NE(root, nullptr) << json.substr(0, 2000);
        cJSON* doc = cJSON_GetArrayItem(cJSON_GetObjectItem(cJSON_GetObjectItem(root, "korbane-results"), "documents"), 0);
        char* printed = cJSON_PrintUnformatted(cJSON_GetObjectItem(doc, "Body"));
        EXPECT_STREQ(printed, k.value) << json.substr(0, 2000);
        cJSON_free(printed);
        cJSON_Delete(root);
        const std::string xml = exported(EXPORT_FORMAT_XML, k.items);
        if (Have("xmllint")) {
            EXPECT_EQ(Pipe(xml, "xmllint --noout -"), 0) << xml.substr(0, 2000);
        }
    }
    // Store-only: a count kept as a number under "$$name.selector", a
    // rendering as text under "$$name"; neither is written.
    const std::string stored =
        exported(EXPORT_FORMAT_JSON, "Body[#Table]{P},@Text($$Body.Table*2)=Twice,Body[Table 2]{P}=Part,"
                                     "@Text(@Length($$Part)>20)=Kept");
    EXPECT_NE(stored.find("\"Twice\":\"8\""), std::string::npos) << stored.substr(0, 2000);
    EXPECT_NE(stored.find("\"Kept\":\"1\""), std::string::npos) << stored.substr(0, 2000);
    EXPECT_EQ(stored.find("\"Part\""), std::string::npos) << stored.substr(0, 2000);
    // A chunk of the item is rendered alone; "Plain Text" in any case gives
    // the whole item as plain text.
    const std::string part = exported(EXPORT_FORMAT_JSON, "Body[Table 2]");
    EXPECT_NE(part.find("Rendering of chunk 'Table 2'"), std::string::npos) << part.substr(0, 2000);
    EXPECT_EQ(part.find("The end of the tables."), std::string::npos);
    for (const char* items : {"Body[Plain Text]", "Body[plain TEXT]"}) {
        SCOPED_TRACE(items);
        const std::string plain = exported(EXPORT_FORMAT_JSON, items);
        cJSON* root = ParseJSONStrictly(plain);
        ASSERT_NE(root, nullptr) << plain.substr(0, 2000);
        cJSON* doc = cJSON_GetArrayItem(cJSON_GetObjectItem(cJSON_GetObjectItem(root, "korbane-results"), "documents"), 0);
        const char* body = cJSON_GetStringValue(cJSON_GetObjectItem(doc, "Body"));
        ASSERT_NE(body, nullptr) << plain.substr(0, 2000);
        EXPECT_NE(strstr(body, "The end of the tables."), nullptr) << body;
        EXPECT_EQ(strstr(body, "<table"), nullptr) << body;
        cJSON_Delete(root);
    }
    const std::string xml = exported(EXPORT_FORMAT_XML, "Body[Table 1%Rows;$Caption]{A}");
    EXPECT_NE(xml.find("<Body><Table_1><Caption></Caption><Rows>0</Rows></Table_1><Table_2>"), std::string::npos)
        << xml.substr(0, 2000);
}

// The break hook, looked at after each document, ends the export there:
// last error 257, no trailer.
TEST_F(ExportOutput, BreakEndsTheExportWithoutTrailer) {
    static int calls;
    calls = 0;
    ControlBreak = []() -> WORD { return ++calls >= 2 ? 1 : 0; };
    OrvekCollection* c = Three();
    std::unique_ptr<char[]> out(c->GenerateJSON(kItems, "", 0, ""));
    ControlBreak = nullptr;
    ASSERT_TRUE(out);
    const std::string json = out.get();
    EXPECT_EQ(c->last_error, 257);
    EXPECT_EQ(json.find("Count"), std::string::npos) << json;
    EXPECT_NE(json.find(UnidText(db, second)), std::string::npos) << json;
    EXPECT_EQ(json.find(UnidText(db, third)), std::string::npos) << json;
}

// A rich-text field longer than a CSV field may be is cut at 32666
// characters; with RaiseErrorOnFieldSizeLimit=Yes the export ends after that
// document (last error 257, error class 20034).
TEST_F(ExportOutput, CSVFieldLimitOfRichText) {
    DBHANDLE rt = Database("richtext.nsf");
    View(rt, "Memos|memos", "SELECT Form = \"Memo\"", {{"Subject", "Subject", nullptr, VCF1_M_Sort, 40}});
    ASSERT_EQ(TolvoWriteRichTextSamples(rt), 0);
    std::vector<NOTEID> ids;
    auto collect = [](void* param, SEARCH_MATCH* match, void*) -> STATUS {
        static_cast<std::vector<NOTEID>*>(param)->push_back(match->ID.NoteID);
        return 0;
    };
    ASSERT_EQ(NSFSearch(rt, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, collect, &ids, nullptr), 0);
    for (const char* options : {"", "RaiseErrorOnFieldSizeLimit=Yes"}) {
        SCOPED_TRACE(options);
        OrvekCollection* c = Collection();
        for (NOTEID id : ids) c->AddDoc("", "richtext.nsf", UnidText(rt, id).c_str());
        static std::string* sink;
        std::string text;
        sink = &text;
        c->SetActOnText([](OrvekCollection*, char* portion, WORD length) -> WORD {
            sink->append(portion, length);
            return 0;
        });
        const std::string all = std::string(options) + " OutputToEvent=Yes";
        c->GenerateCSV("", "Body", "", all.c_str(), (WORD)all.size(), nullptr, nullptr, c->ActOnText);
        size_t longest = 0, start = 0;
        for (size_t quote = text.find('"'); quote != std::string::npos; quote = text.find('"', start)) {
            size_t end = quote + 1;
            while (end < text.size() && !(text[end] == '"' && (end + 1 >= text.size() || text[end + 1] != '"')))
                end += text[end] == '"' ? 2 : 1;
            longest = std::max(longest, end - quote - 1);
            start = end + 1;
        }
        EXPECT_LE(longest, 2u * 32666) << "a field holds at most 32666 characters, quotes doubled";
        if (*options) {
            EXPECT_EQ(c->last_error, 257);
            EXPECT_EQ(c->error_class, 20034);
        } else {
            EXPECT_EQ(c->last_error, 0);
            EXPECT_EQ(c->error_class, 0);
        }
    }
}

// The sample memos' rich text, rendered into every format: each output parses.
TEST_F(ExportOutput, RichTextSamplesParseInEveryFormat) {
    DBHANDLE rt = Database("richtext.nsf");
    View(rt, "Memos|memos", "SELECT Form = \"Memo\"", {{"Subject", "Subject", nullptr, VCF1_M_Sort, 40}});
    ASSERT_EQ(TolvoWriteRichTextSamples(rt), 0);
    std::vector<NOTEID> ids;
    auto collect = [](void* param, SEARCH_MATCH* match, void*) -> STATUS {
        static_cast<std::vector<NOTEID>*>(param)->push_back(match->ID.NoteID);
        return 0;
    };
    ASSERT_EQ(NSFSearch(rt, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, collect, &ids, nullptr), 0);
    ASSERT_FALSE(ids.empty());
    auto exported = [&](WORD format, const char* options) {
        OrvekCollection* c = Collection();
        for (NOTEID id : ids) c->AddDoc("", "richtext.nsf", UnidText(rt, id).c_str());
        std::string text;
        const std::string opts = options;
        // Into the ActOnText event: the memos together outgrow one buffer.
        static std::string* sink;
        sink = &text;
        c->SetActOnText([](OrvekCollection*, char* portion, WORD length) -> WORD {
            sink->append(portion, length);
            return 0;
        });
        const std::string all = opts + " OutputToEvent=Yes";
        if (format == EXPORT_FORMAT_JSON)
            c->GenerateJSON("", "Subject,Body", "", all.c_str(), (WORD)all.size(), nullptr, nullptr,
                            c->ActOnText);
        else if (format == EXPORT_FORMAT_XML)
            c->GenerateXML("", "Subject,Body", "", all.c_str(), (WORD)all.size(), nullptr, nullptr, c->ActOnText);
        else
            c->GenerateCSV("", "Subject,Body", "", all.c_str(), (WORD)all.size(), nullptr, nullptr, c->ActOnText);
        EXPECT_EQ(c->last_error, 0) << options;
        return text;
    };
    std::string json = exported(EXPORT_FORMAT_JSON, "");
    EXPECT_NE(json.find("\"Body\":{\"type\":\"html\",\n\"content\":\""), std::string::npos) << json.substr(0, 2000);
    cJSON* root = ParseJSONStrictly(json);
    EXPECT_NE(root, nullptr) << json.substr(0, 2000);
    cJSON_Delete(root);
    std::string xml = exported(EXPORT_FORMAT_XML, "");
    EXPECT_NE(xml.find("<Body><![CDATA["), std::string::npos) << xml.substr(0, 2000);
    // Fields to files of their own with no folder to write to: an empty
    // value, marked as a file in XML, and a log line that says what to do.
    std::string files = exported(EXPORT_FORMAT_XML, "RTFieldsToFiles=Yes");
    EXPECT_NE(files.find("<Body contentDisposition=\"file\"></Body>"), std::string::npos) << files.substr(0, 2000);
    EXPECT_TRUE(log.contains("choose an output folder the server may write to"));
    std::string csv = exported(EXPORT_FORMAT_CSV, "FieldTitles=Yes");
    if (!Have("python3")) GTEST_SKIP() << "python3 is not installed: CSV not checked by a parser";
    const std::string check = "python3 -c 'import csv,sys; rows=list(csv.reader(sys.stdin, strict=True)); "
                              "sys.exit(0 if len(rows)==" + std::to_string(ids.size() + 1) +
                              " and {len(r) for r in rows}=={2} else 1)'";
    EXPECT_EQ(Pipe(csv, check), 0) << csv.substr(0, 2000);
    if (!Have("xmllint")) GTEST_SKIP() << "xmllint is not installed (libxml2-utils): XML not checked by a parser";
    EXPECT_EQ(Pipe(xml, "xmllint --noout -"), 0) << xml.substr(0, 2000);
}

}  // namespace
}  // namespace tolvo::test
