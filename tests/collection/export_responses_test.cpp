// Response repetition: one record per response of each document (those whose
// form RestrictRelatedToForm= names), the linked items read from the record's
// response, and a document without responses written once; every format
// parses.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cjson/cJSON.h>

#include <memory>
#include <string>
#include <vector>

#include "base/status.h"
#include "collection/collection.h"
#include "collection/export.h"
#include "collection_fixture.h"
#include "json_strict.h"

namespace tolvo::test {
namespace {

// Checks that an export writes one record per response of a document and reads the linked items
// from that response. SetUp stores one topic with three responses and one topic with none, and
// keeps their ids in the fixture. Export puts just the two topics into a new collection, runs it
// with the given format and options, and returns the text. The tests then turn that text into
// pairs with Records, search it, or send it to an outside parser through Pipe.
class ExportResponses : public CollectionTest {
protected:
    void SetUp() override {
        CollectionTest::SetUp();
        db = Database("responses.nsf");
        topic = Document(db, {{"Form", "Topic"}, {"Subject", "Topic one"}});
        const std::string parent = UnidText(db, topic);
        Document(db, {{"Form", "Reply"}, {"Subject", "First reply"}}, parent.c_str());
        Document(db, {{"Form", "Note"}, {"Subject", "A <note>"}}, parent.c_str());
        Document(db, {{"Form", "Reply"}, {"Subject", "Second reply"}}, parent.c_str());
        // Stored without a parent and without responses, so every case expects exactly one record
        // for it, with an empty Answer.
        alone = Document(db, {{"Form", "Topic"}, {"Subject", "Topic two"}});
    }

    // The two topics exported with the response's Subject as "Answer".
    std::string Export(WORD format, const std::string& options) {
        OrvekCollection* c = Collection();
        for (NOTEID id : {topic, alone}) EXPECT_TRUE(c->AddDoc("", "responses.nsf", UnidText(db, id).c_str()));
        // Zero-filled, so the result is an empty string if nothing is written. The return copies
        // the text up to its first zero byte before the buffer goes away.
        std::vector<char> out(65406, '\0');
        // The first "Subject" is read from the topic itself; "Subject=Answer" is the linked item,
        // read from the record's response and written under the title Answer.
        c->SaveAsIterInternal(nullptr, "HTML", "Subject", "Subject=Answer", format, options.c_str(),
                              (WORD)options.size(), out.data(), 0, nullptr, nullptr);
        EXPECT_EQ(c->last_error, 0) << options;
        return out.data();
    }

    // The JSON documents' (Subject, Answer) pairs.
    static std::vector<std::pair<std::string, std::string>> Records(const std::string& json) {
        std::vector<std::pair<std::string, std::string>> out;
        cJSON* root = ParseJSONStrictly(json);
        EXPECT_NE(root, nullptr) << json;
        // EXPECT_NE lets the function go on, so text that does not parse has to leave here; the
        // empty list then fails the caller's comparison too.
        if (!root) return out;
        cJSON* docs = cJSON_GetObjectItem(cJSON_GetObjectItem(root, "korbane-results"), "documents");
        cJSON* doc = nullptr;
        cJSON_ArrayForEach(doc, docs) {
            const char* subject = cJSON_GetStringValue(cJSON_GetObjectItem(doc, "Subject"));
            const char* answer = cJSON_GetStringValue(cJSON_GetObjectItem(doc, "Answer"));
            // A missing or non-string value becomes "?", which keeps it apart from the empty
            // Answer expected where there is no response.
            out.push_back({subject ? subject : "?", answer ? answer : "?"});
        }
        cJSON_Delete(root);
        return out;
    }

    // Returns 0 only if the command itself exits with 0, and -1 if it could not be started. The
    // command's own output is dropped.
    static int Pipe(const std::string& text, const std::string& command) {
        FILE* pipe = popen((command + " > /dev/null 2>&1").c_str(), "w");
        if (!pipe) return -1;
        fwrite(text.data(), 1, text.size(), pipe);
        return pclose(pipe);
    }
    static bool Have(const char* tool) {
        return system((std::string("command -v ") + tool + " > /dev/null 2>&1").c_str()) == 0;
    }

    DBHANDLE db = NULLHANDLE;
    NOTEID topic = 0, alone = 0;
};

using Pairs = std::vector<std::pair<std::string, std::string>>;


// A restriction that no response meets ('Memo') gives the topic one record with an empty Answer,
// as if it had no responses.
TEST_F(ExportResponses, OneRecordPerResponseTaken) {
    const struct {
        std::string options;
        Pairs records;
    } cases[] = {
        {"RepeatBy=Response",
         {{"Topic one", "First reply"}, {"Topic one", "A &lt;note&gt;"}, {"Topic one", "Second reply"},
          {"Topic two", ""}}},
        {"RepeatBy=Responses RestrictRelatedToForm='Reply'",
         {{"Topic one", "First reply"}, {"Topic one", "Second reply"}, {"Topic two", ""}}},
        {"IncludeRelated=Responses RestrictRelatedToForm='Note,Memo'", {{"Topic one", "A &lt;note&gt;"}, {"Topic two", ""}}},
        {"RepeatBy=Response RestrictRelatedToForm='Memo'", {{"Topic one", ""}, {"Topic two", ""}}},
        // Without responses there is no response to read the linked items from.
        {"", {{"Topic one", ""}, {"Topic two", ""}}},
    };
    for (const auto& c : cases) {
        const std::string json = Export(EXPORT_FORMAT_JSON, c.options);
        EXPECT_EQ(Records(json), c.records) << c.options << "\n" << json;
        // Parsed again because Records has already freed its own tree.
        cJSON* root = ParseJSONStrictly(json);
        ASSERT_NE(root, nullptr) << json;
        // The trailer counts documents, not their records.
        cJSON* count = cJSON_GetObjectItem(cJSON_GetObjectItem(root, "korbane-results"), "Count");
        // The first case writes four records and still expects 2; -1 stands for a missing Count.
        EXPECT_EQ(count ? count->valueint : -1, 2) << json;
        cJSON_Delete(root);
    }
}

TEST_F(ExportResponses, CSVAndXMLParse) {
    const std::string csv = Export(EXPORT_FORMAT_CSV, "RepeatBy=Response FieldTitles=Yes");
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(csv.rfind("Subject,Answer\n", 0), 0u) << csv;
    EXPECT_NE(csv.find("Topic one,First reply"), std::string::npos) << csv;
    EXPECT_NE(csv.find("Topic two,"), std::string::npos) << csv;
    const std::string xml = Export(EXPORT_FORMAT_XML, "RepeatBy=Response");
    EXPECT_NE(xml.find("<Answer>Second reply</Answer>"), std::string::npos) << xml;
    // The text checks above run without the tools; only the parser checks are skipped.
    if (!Have("python3") || !Have("xmllint")) GTEST_SKIP() << "python3 or xmllint missing: outputs not parsed";
    // Five rows are the header, three for the first topic's responses and one for the second
    // topic; the set of row lengths must be just 2.
    EXPECT_EQ(Pipe(csv, "python3 -c 'import csv,sys; rows=list(csv.reader(sys.stdin, strict=True)); "
                        "sys.exit(0 if len(rows)==5 and {len(r) for r in rows}=={2} else 1)'"),
              0)
        << csv;
    EXPECT_EQ(Pipe(xml, "xmllint --noout -"), 0) << xml;
}

}  // namespace
}  // namespace tolvo::test
