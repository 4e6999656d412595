// Fields appended from JSON: labels and values as paragraphs, the two table
// layouts, items, cuts, and real fields on a form body.
#include "../filter/tolvo_setup.h"
#include "temp_data.h"

#include "chunk/chunk.h"
#include "item/rtitem.h"
#include "jsonrpc/designelements.h"
#include "jsonrpc/fieldsjson.h"
#include "records/records.h"
#include "session/session.h"

#include <vadav/cdrecords.h>
#include <vadav/database.h>
#include <vadav/design.h>
#include <vadav/item.h>
#include <vadav/note.h>

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>
#include <vector>

using tolvo::test::MakeDatabase;

namespace {

// One entry stands for one record of the body, whatever its type. Text and font are filled in for
// text records; for others they stay "" and 0, and the signature alone is of use.
struct TextRun {
    WORD signature;
    std::string text;
    FONTID font;
};

// The tests append fields to a rich text item, commit it, and then read the records back through a
// second item object. They thus check what reached the note and not what the writing object holds
// in memory.
class FieldsJSONTest : public ::testing::Test {
protected:
    void SetUp() override {
        MakeDatabase("f.nsf", "Fields");
        DBHANDLE db = NULLHANDLE;
        // Both the default and the anonymous entry get designer access, since one of the tests
        // creates a form, which editor access would not allow.
        ASSERT_EQ(NSFDbOpen("f.nsf", &db), NOERROR);
        for (const char* name : {ACL_DEFAULT_ENTRY, "Anonymous"})
            ASSERT_EQ(VadavAclSetEntry(db, name, ACL_LEVEL_DESIGNER, 0, nullptr), NOERROR);
        ASSERT_EQ(NSFNoteCreate(db, &note_), NOERROR);
        NSFItemSetText(note_, "Subject", "Plans", MAXWORD);
        NSFItemSetText(note_, "From", "Ann", MAXWORD);
        db_ = db;
    }
    // The note is closed before the database it belongs to. The checks are needed because a failed
    // assertion in SetUp can leave a handle unset.
    void TearDown() override {
        if (note_) NSFNoteClose(note_);
        if (db_) NSFDbClose(db_);
    }

    // Appends to a new document Body; its records afterwards.
    std::vector<TextRun> Append(const char* json, const char* properties, const char* col1 = nullptr,
                            const char* col2 = nullptr) {
        OrvekRTItem item(&session_);
        EXPECT_EQ(item.ConnectBackend(note_, "Body", 1), 0);
        return AppendTo(&item, json, properties, col1, col2, "Body", note_);
    }

    std::vector<TextRun> AppendTo(OrvekRTItem* item, const char* json, const char* properties, const char* col1,
                              const char* col2, const char* itemName, NOTEHANDLE note) {
        // The order matters: the chunk is released before the item is committed, and the commit
        // comes before the note is read again. The parsed JSON stays with this function and can be
        // freed as soon as the append returns, while a null result means that no error text came
        // back.
        std::unique_ptr<OrvekRTChunk> chunk(item->DefineChunk("Everything"));
        EXPECT_NE(chunk, nullptr);
        cJSON* root = cJSON_Parse(json);
        EXPECT_EQ(AppendFieldsWithJSONInternal(chunk.get(), root, properties, col1, col2), nullptr);
        cJSON_Delete(root);
        chunk.reset();
        EXPECT_EQ(item->Commit(), 0);
        std::vector<TextRun> out = ReadRuns(note, itemName);
        item->CleanupTraces();
        return out;
    }

    std::vector<TextRun> ReadRuns(NOTEHANDLE note, const char* itemName) {
        std::vector<TextRun> out;
        OrvekRTItem reader(&session_);
        if (reader.ConnectBackend(note, itemName, 0) == 0) {
            body_context* loaded = StoreItemsAndRecords(&reader, 0, 1, nullptr, 0, 0, NULLHANDLE, nullptr);
            for (record_storage* n = loaded ? loaded->first_node : nullptr; n; n = n->next) {
                TextRun r{n->record_type, "", 0};
                // A text record starts with 8 bytes: 4 for signature and length, then 4 for the
                // font id. The text is what follows, so a 13-byte record holds 5 characters. The
                // length check keeps the subtraction from going below zero.
                if (n->record_type == SIG_CD_TEXT && n->record_length >= 8) {
                    r.text.assign((const char*)n->data + 8, n->record_length - 8);
                    memcpy(&r.font, n->data + 4, sizeof r.font);
                }
                out.push_back(r);
            }
            // The loaded records are freed here, which is why the loop copies text and font
            // instead of keeping pointers to them.
            DeleteBodyContext(&session_, loaded);
        }
        reader.CleanupTraces();
        return out;
    }

    // A text record holding a single zero byte stands for a line break and is shown as "\n", so
    // the expected lists can be read as paragraphs. Empty runs are dropped and do not count as a
    // difference.
    static std::vector<std::string> Texts(const std::vector<TextRun>& runs) {
        std::vector<std::string> texts;
        for (const TextRun& r : runs)
            if (r.signature == SIG_CD_TEXT && !r.text.empty()) texts.push_back(r.text == std::string(1, '\0') ? "\n" : r.text);
        return texts;
    }
    static int Count(const std::vector<TextRun>& runs, WORD signature) {
        int n = 0;
        for (const TextRun& r : runs) n += r.signature == signature;
        return n;
    }
    // The pointer leads into the caller's vector and is good until that vector is changed or
    // assigned anew. Null means that no run has exactly this text, so the tests assert on it
    // before following it.
    static const TextRun* Find(const std::vector<TextRun>& runs, const std::string& text) {
        for (const TextRun& r : runs)
            if (r.text == text) return &r;
        return nullptr;
    }

    tolvo::test::TempDataDir data_;
    LSXLsiSession session_;
    DBHANDLE db_ = NULLHANDLE;
    NOTEHANDLE note_ = NULLHANDLE;
};

const char* kRecord = R"({"firstName":"Ann","age":42,"member":true,"@unid":"x","address":{},"score":2.5})";

TEST_F(FieldsJSONTest, ParagraphsOnADocument) {
    // Labels come from the member names: firstName becomes "First Name: ", and a boolean gets a
    // question mark instead of the colon. Members starting with "@" and an empty object give
    // nothing. An array of strings names items of the note, and a missing item still gets its
    // label. A nested object is shown through a member other than "type", here "Inner (city): ".
    const struct {
        const char* json;
        const char* properties;
        std::vector<std::string> texts;
    } cases[] = {
        {kRecord, "", {"First Name: ", "Ann", "\n", "Age: ", "42", "\n", "Member? ", "True", "\n", "Score: ", "2.5", "\n"}},
        {R"(["Subject","From","Missing"])", nullptr, {"Subject: ", "Plans", "\n", "From: ", "Ann", "\n", "Missing: ", "\n"}},
        {R"([{"FieldName":"Subject","Text":"About"},{"Text":"no name"},7])", "", {"About: ", "Plans", "\n"}},
        {R"({"data":[{"name":"Bo","inner":{"type":"x","city":"Rome"}}]})", "ChildOf=data AsObjectArray=Yes",
         {"Name: ", "Bo", "\n", "Inner (city): ", "Rome", "\n"}},
        // An array of records without "AsObjectArray=": field definitions, none named.
        {R"({"data":[{"name":"Bo"}]})", "ChildOf=data", {}},
    };
    for (const auto& c : cases) {
        // The item is removed before each case because the append adds to what is there. In the
        // first round there is nothing to delete yet, so the status is ignored.
        NSFItemDelete(note_, "Body", 4);
        EXPECT_EQ(Texts(Append(c.json, c.properties)), c.texts) << c.json;
    }
    // Labels and values in "Plain 10pt" unless a font is given.
    NSFItemDelete(note_, "Body", 4);
    // TitleFont applies to the label alone: "A: " must be bold, and the value after it must not
    // take over the bold.
    std::vector<TextRun> runs = Append(R"({"a":"b"})", "TitleFont='Bold 12pt'");
    ASSERT_NE(Find(runs, "A: "), nullptr);
    EXPECT_TRUE(FONTID_ATTRIB(Find(runs, "A: ")->font) & ISBOLD);
    EXPECT_FALSE(FONTID_ATTRIB(Find(runs, "b")->font) & ISBOLD);
    // Cuts: a label at 63 characters, a value at 131 bytes.
    NSFItemDelete(note_, "Body", 4);
    // The 70-letter name is cut to 63 characters, the capital N and 62 more, and the colon and
    // blank are added after the cut. The 200-byte value ends after 131 bytes.
    const std::string longJson = "{\"" + std::string(70, 'n') + "\":\"" + std::string(200, 'v') + "\"}";
    EXPECT_EQ(Texts(Append(longJson.c_str(), "")),
              (std::vector<std::string>{"N" + std::string(62, 'n') + ": ", std::string(131, 'v'), "\n"}));
    // Nothing for a root without members.
    for (const char* empty : {"{}", "[]", "\"text\"", "3"}) {
        NSFItemDelete(note_, "Body", 4);
        EXPECT_TRUE(Texts(Append(empty, "")).empty()) << empty;
    }
    EXPECT_EQ(AppendFieldsWithJSONInternal(nullptr, nullptr, nullptr, nullptr, nullptr), nullptr);
}

TEST_F(FieldsJSONTest, Tables) {
    // Vertical: one row per field, labels bold, values not.
    std::vector<TextRun> runs = Append(R"({"firstName":"Ann","age":42,"member":true})", "AsTable=Yes");
    // Three fields make three rows of two cells. In a table the label loses its trailing blank,
    // and no line breaks follow the values.
    EXPECT_EQ(Count(runs, SIG_CD_TABLECELL), 6);
    EXPECT_EQ(Texts(runs), (std::vector<std::string>{"First Name:", "Ann", "Age:", "42", "Member?", "True"}));
    ASSERT_NE(Find(runs, "Age:"), nullptr);
    EXPECT_TRUE(FONTID_ATTRIB(Find(runs, "Age:")->font) & ISBOLD);
    EXPECT_FALSE(FONTID_ATTRIB(Find(runs, "42")->font) & ISBOLD);

    // Horizontal with records: labels in row 1, one row per record.
    NSFItemDelete(note_, "Body", 4);
    runs = Append(R"([{"n":"a","v":1},{"n":"b","v":2},{"n":"c","v":true}])", "AsTable=Horizontal AsObjectArray=Yes");
    // One row of labels and three records with two columns each make 4 x 2 = 8 cells.
    EXPECT_EQ(Count(runs, SIG_CD_TABLECELL), 8);
    EXPECT_EQ(Texts(runs), (std::vector<std::string>{"N", "V", "a", "1", "b", "2", "c", "True"}));

    // Items: titles in row 1, a value the record lacks left empty.
    NSFItemDelete(note_, "Body", 4);
    runs = Append(R"({"name":"Ann","city":"Rome"})", "AsTable=horizontal Items='name=Full_Name!, ,age'");
    // The blank entry in the list is skipped, leaving two columns and two rows. An entry may carry
    // its own title, in which "_" and "!" are shown as blanks. The city is not listed and so does
    // not appear, while age has a title but no value, so its cell is there without text.
    EXPECT_EQ(Count(runs, SIG_CD_TABLECELL), 4);
    EXPECT_EQ(Texts(runs), (std::vector<std::string>{"Full Name ", "age", "Ann"}));

    // A table of no fields is not made.
    NSFItemDelete(note_, "Body", 4);
    runs = Append(R"({"@unid":"x"})", "AsTable=Yes");
    EXPECT_EQ(Count(runs, SIG_CD_TABLECELL), 0);
}

TEST_F(FieldsJSONTest, FieldsOnAFormBody) {
    // The same append behaves differently on a form body: the members become real fields, and the
    // record's values are not written as text.
    std::unique_ptr<OrvekRTItem> form(CreateForm(&session_, "", "f.nsf", "Person", nullptr));
    ASSERT_NE(form, nullptr);
    std::unique_ptr<OrvekRTChunk> chunk(form->DefineChunk("Everything"));
    ASSERT_NE(chunk, nullptr);
    cJSON* root = cJSON_Parse(R"({"firstName":"Ann","age":42,"member":true})");
    AppendFieldsWithJSONInternal(chunk.get(), root, "", nullptr, nullptr);
    cJSON_Delete(root);
    chunk.reset();
    ASSERT_EQ(form->Save(), 0);
    // Three fields with their labels; the form lists them.
    NOTEID id = 0;
    // The form is looked up by name and opened anew, so the checks see the saved design note and
    // not the object that wrote it.
    ASSERT_EQ(NIFFindDesignNote(db_, "Person", NOTE_CLASS_FORM, &id), NOERROR);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(db_, id, 0, &note), NOERROR);
    char fields[256] = {0};
    NSFItemConvertToText(note, "$Fields", fields, sizeof fields, ';');
    EXPECT_STREQ(fields, "firstName;age;member");
    const std::vector<TextRun> runs = ReadRuns(note, "$Body");
    EXPECT_EQ(Count(runs, SIG_CD_FIELD), 3);
    // Labels and line breaks remain, but "Ann", "42" and "True" are missing, because a field
    // record stands where a document would show the value.
    EXPECT_EQ(Texts(runs), (std::vector<std::string>{"First Name: ", "\n", "Age: ", "\n", "Member? ", "\n"}));
    NSFNoteClose(note);
}

}  // namespace
