// JSON on a rich-text item: its note updated from inline text or a file,
// the session's zip package kept or dropped, the note exported as JSON, and
// fields appended from a JSON list one after another or as a table.
#include "../chunk/item_fixture.h"

#include <sys/stat.h>

#include <cjson/cJSON.h>

#include "session/pool.h"
#include "session/zipstore.h"

namespace tolvo::test {
namespace {

// Reduces the records of the bound rich-text item to counts, field names and texts, which the
// tests then compare as plain values. A test that needs several notes calls Bind for a new one and
// Reset when done with it.
class RTItemJSONTest : public ChunkItemTest {
protected:
    // The buffer starts zeroed, so the result is an empty string if the conversion writes nothing
    // into it.
    std::string Text(const char* name) {
        char text[512] = {0};
        NSFItemConvertToText(note, name, text, sizeof text, ',');
        return text;
    }
    static int Count(const std::vector<Rec>& records, WORD signature) {
        int n = 0;
        for (const Rec& r : records) n += r.signature == signature;
        return n;
    }
    // Collects the names in record order. A field record has a fixed part followed by strings of
    // varying length, so the place of the name must be worked out from the lengths stored in the
    // record itself.
    static std::vector<std::string> FieldNames(const std::vector<Rec>& records) {
        std::vector<std::string> names;
        for (const Rec& r : records) {
            if (r.signature != SIG_CD_FIELD) continue;
            const uint8_t* p = r.host.data();
            // The name comes after the default value, the input translation and the input
            // validation formulas. With lengths of 10, 0 and 4 it starts 14 bytes behind the fixed
            // part; its own length then gives the end, as it has no terminator to look for.
            const size_t at = sizeof(CDFIELD) + Word(p + offsetof(CDFIELD, DVLength)) +
                              Word(p + offsetof(CDFIELD, ITLength)) + Word(p + offsetof(CDFIELD, IVLength));
            names.emplace_back(p + at, p + at + Word(p + offsetof(CDFIELD, NameLength)));
        }
        return names;
    }
    // The first 8 bytes of a text record are its header and font, so a record of that size has no
    // characters and is passed over.
    static std::vector<std::string> Texts(const std::vector<Rec>& records) {
        std::vector<std::string> texts;
        for (const Rec& r : records)
            if (r.signature == SIG_CD_TEXT && r.host.size() > 8) texts.push_back(r.text());
        return texts;
    }
    // The item is let go while its note is still open, and only then is the note closed. Clearing
    // the handle keeps a second call from closing the same note again.
    void Reset() {
        item.reset();
        if (note) NSFNoteClose(note);
        note = NULLHANDLE;
    }
};

// An empty type works like FILE. URL and NONE succeed without touching the note, while an unknown
// type gives kNotFound and also leaves it alone.
TEST_F(RTItemJSONTest, UpdateReadsTheSourceItsTypeNames) {
    ASSERT_EQ(mkdir(data.file("import").c_str(), 0700), 0);
    ASSERT_TRUE(data.writeFile("import/update.json", R"({"Subject":"From a file"})"));
    // The subject column is what the note must hold afterwards: "Memo", set before each call,
    // means that nothing was written.
    struct Case {
        const char* type;
        std::string source;
        WORD status;
        const char* subject;
    } cases[] = {
        {"inline", R"({"Subject":"Inline"})", 0, "Inline"},
        {"BodyContext", R"({"Subject":"Body"})", 0, "Body"},
        {"URL", R"({"Subject":"Never"})", 0, "Memo"},
        {"NONE", R"({"Subject":"Never"})", 0, "Memo"},
        {"Carrier pigeon", R"({"Subject":"Never"})", kNotFound, "Memo"},
        {"FILE", data.file("import/update.json"), 0, "From a file"},
        {"", data.file("import/update.json"), 0, "From a file"},
        // Files outside the folders files are read from are not read.
        {"FILE", "/etc/hostname", kNotFound, "Memo"},
        {"FILE", "update.json", kNotFound, "Memo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.source);
        // Each case gets a fresh note, so a subject written by one case cannot pass for the result
        // of the next.
        Bind(RichText().text("body"));
        NSFItemSetText(note, "Subject", "Memo", MAXWORD);
        EXPECT_EQ(item->UpdateWithJSON(c.type, c.source.c_str(), ""), c.status);
        EXPECT_EQ(Text("Subject"), c.subject);
        EXPECT_EQ(item->last_status, c.status);
        Reset();
    }
}

// Follows one session through three calls: the first opens a store for the package, the second
// with the same path gets the same store back, the third names no package and the session lets go
// of it. The type URL leaves the note alone, so only the package matters here.
TEST_F(RTItemJSONTest, APackageIsReadOnceAndDroppedWithoutIt) {
    ASSERT_EQ(mkdir(data.file("import").c_str(), 0700), 0);
    Bind(RichText().text("body"));
    // The test writes no pack.zip, so the session keeps a store for this path without a file
    // behind it.
    const std::string package = "Package=" + data.file("import/pack.zip");
    EXPECT_EQ(item->UpdateWithJSON("URL", "", package.c_str()), 0);
    zipstorage* first = session->internal->zip_store;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(item->UpdateWithJSON("URL", "", package.c_str()), 0);
    EXPECT_EQ(session->internal->zip_store, first);
    EXPECT_EQ(item->UpdateWithJSON("URL", "", ""), 0);
    EXPECT_EQ(session->internal->zip_store, nullptr);
}

// A package outside the folders files are read from stops the update, also
// when asked for again: the note is left as it was.
TEST_F(RTItemJSONTest, ARefusedPackageChangesNothing) {
    // The second round has a new note but the same session, so a refusal that left something
    // behind in the session would show up as a different result.
    for (int round = 0; round < 2; ++round) {
        Bind(RichText().text("body"));
        NSFItemSetText(note, "Subject", "Memo", MAXWORD);
        // The inline source alone would be valid and would change the subject. That it stays
        // "Memo" shows the package is checked before the source is applied. The path stands in
        // single quotes here, unlike in the test above.
        EXPECT_EQ(item->UpdateWithJSON("INLINE", R"({"Subject":"Changed"})", "Package='/etc/p.zip'"), kNotFound);
        EXPECT_EQ(Text("Subject"), "Memo");
        EXPECT_EQ(item->last_status, kNotFound);
        Reset();
    }
}

// An empty or null list exports only the bound item, so Subject is missing from the JSON; it
// appears when it is named or when "*" asks for every item.
TEST_F(RTItemJSONTest, GetJSONExportsTheItemOrEveryItem) {
    Bind(RichText().text("body text"));
    NSFItemSetText(note, "Subject", "Hello", MAXWORD);
    ASSERT_EQ(NSFNoteUpdate(note, 0), 0);
    struct Case {
        const char* items;
        bool subject;
    } cases[] = {{"", false}, {nullptr, false}, {"*", true}, {"Subject", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.items ? c.items : "null");
        char* json = item->GetJSON(c.items, "");
        ASSERT_NE(json, nullptr);
        cJSON* root = cJSON_Parse(json);
        // A failure here does not end the test, so the text is still freed below; cJSON_Delete
        // accepts a null root.
        EXPECT_NE(root, nullptr) << json;
        EXPECT_EQ(std::string(json).find("\"Subject\"") != std::string::npos, c.subject) << json;
        cJSON_Delete(root);
        // The text belongs to the caller and goes back through the session's own free macro. The
        // parsed tree is a separate copy with its own release.
        ORVEK_FREE(session.get(), json);
    }
}

TEST_F(RTItemJSONTest, TextThatIsNotJSONGivesTheParserErrorAndChangesNothing) {
    Bind(RichText().text("body"));
    const std::vector<Rec> before = Records();
    // The list breaks off after its second element, and the remainder holds a control character
    // and quotes. If these were copied into the answer unescaped, the answer itself would not
    // parse.
    const std::string bad = "[\"a\", \"b\"\n\x01 \"quote\"";
    char* answer = item->AppendFieldsWithJSON(bad.c_str(), "", nullptr, nullptr);
    ASSERT_NE(answer, nullptr);
    cJSON* root = cJSON_Parse(answer);
    ASSERT_NE(root, nullptr) << answer;
    const cJSON* parser = cJSON_GetObjectItem(root, "@parser");
    ASSERT_TRUE(cJSON_IsObject(parser));
    const cJSON* error = cJSON_GetObjectItem(parser, "@error");
    ASSERT_TRUE(cJSON_IsString(error));
    // The rest of the input from where parsing failed, escaped in the answer.
    const std::string rest = error->valuestring;
    // The reported text must be a tail of the input. The input has 19 characters, so a rest of 7
    // is compared with the part from position 12 on, which is "quote" with its quotes. The length
    // check comes first because the subtraction is unsigned and would wrap.
    ASSERT_FALSE(rest.empty());
    ASSERT_LE(rest.size(), bad.size());
    EXPECT_EQ(bad.substr(bad.size() - rest.size()), rest);
    EXPECT_EQ(std::string(answer).find("{\"@parser\":{\"@error\":\""), 0u);
    cJSON_Delete(root);
    ORVEK_FREE(session.get(), answer);
    EXPECT_TRUE(log.contains("JSON parse error"));
    EXPECT_EQ(Records().size(), before.size());
    // Roots that are not a non-empty array append nothing.
    for (const char* json : {"{}", "[]", "\"x\"", "[1, 2]"}) {
        // The list of numbers is a non-empty array, but it has neither a string nor an object to
        // take a field from, so it appends nothing either. The null answer sets these cases apart
        // from a parse error, which returns text.
        EXPECT_EQ(item->AppendFieldsWithJSON(json, "", nullptr, nullptr), nullptr);
        EXPECT_EQ(Records().size(), before.size()) << json;
    }
}

// A plain string serves as field name and label: the label is split before a capital and at an
// underscore, so lastName becomes "last Name: ". An object gives its own label in Text. The object
// without FieldName and the number 7 are passed over, label included.
TEST_F(RTItemJSONTest, FieldsOneAfterAnother) {
    Bind(RichText().text("body"));
    EXPECT_EQ(item->AppendFieldsWithJSON(
                  R"(["lastName", "Company_Name", {"FieldName": "City", "Text": "Town"}, {"Text": "no field"}, 7])",
                  "AsTable=No", nullptr, nullptr),
              nullptr);
    const std::vector<Rec> out = Records();
    EXPECT_EQ(FieldNames(out), (std::vector<std::string>{"lastName", "Company_Name", "City"}));
    EXPECT_EQ(Texts(out), (std::vector<std::string>{"body", "last Name: ", "Company Name: ", "Town: "}));
    EXPECT_EQ(Count(out, SIG_CD_TABLEBEGIN), 0);
}

TEST_F(RTItemJSONTest, FieldsInATable) {
    // The cell count is rows times columns: 2 by 10 gives 20 across, 3 by 2 gives 6 down. The
    // field count is smaller than the number of elements where a name was not placed or not given.
    struct Case {
        const char* layout;
        std::string json;
        int cells, fields;
    } cases[] = {
        // Twelve names across: ten columns of two rows; the last two are not placed.
        {"AsTable=Horizontal",
         R"(["a1","a2","a3","a4","a5","a6","a7","a8","a9","a10","a11","a12"])", 20, 10},
        // Three down: three rows of two columns; an element without a field name keeps its row empty.
        {"AsTable=Vertical", R"(["firstName", {"Text": "none"}, "zip"])", 6, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        Bind(RichText().text("body"));
        EXPECT_EQ(item->AppendFieldsWithJSON(c.json.c_str(), c.layout, "Arial 12pt", nullptr), nullptr);
        const std::vector<Rec> out = Records();
        EXPECT_EQ(Count(out, SIG_CD_TABLEBEGIN), 1);
        EXPECT_EQ(Count(out, SIG_CD_TABLECELL), c.cells);
        EXPECT_EQ(int(FieldNames(out).size()), c.fields);
        Reset();
    }
    // In a table the label stands in a cell of its own and has no colon: "first Name" here, where
    // the fields in a row have "last Name: ".
    Bind(RichText().text("body"));
    item->AppendFieldsWithJSON(R"(["firstName", "zip"])", "AsTable=Vertical", nullptr, nullptr);
    const std::vector<Rec> out = Records();
    EXPECT_EQ(FieldNames(out), (std::vector<std::string>{"firstName", "zip"}));
    EXPECT_EQ(Texts(out), (std::vector<std::string>{"body", "first Name", "zip"}));
}

}  // namespace
}  // namespace tolvo::test
