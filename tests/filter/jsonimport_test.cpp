// The JSON import of the scripting methods: members as items (unchanged
// values skipped, nested objects dotted, arrays as text lists, new items
// allowed or not), documents created under "ChildOf=", documents updated by
// "@unid", and one open note updated.
#include "filter_fixture.h"
#include "temp_data.h"
#include "tolvo_setup.h"

#include "base/status.h"
#include "filter/docjson.h"
#include "session/ids.h"
#include "session/session.h"

#include <vadav/database.h>
#include <vadav/item.h>
#include <vadav/note.h>
#include <vadav/search.h>

#include <cjson/cJSON.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using tolvo::test::UnidText;

namespace {

// Each test gets a fresh database and session, puts notes into it, runs one of the JSON import
// calls and reads the items back as text. The tests go from single members, through whole texts
// that create or update several documents, to one note that is already open. Results are checked
// on the open note or on notes opened again by UNID, and created documents are counted by a search
// that calls back once per match with the counter as its parameter.
STATUS CountDocs(void* param, SEARCH_MATCH* match, void*) {
    if (match->NoteClass & NOTE_CLASS_DOCUMENT) ++*static_cast<int*>(param);
    return NOERROR;
}

class JsonImportTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(VadavDbCreate("imp.nsf", "Import", nullptr, ACL_LEVEL_EDITOR), NOERROR);
        ASSERT_EQ(NSFDbOpen("imp.nsf", &db_), NOERROR);
        session_ = std::make_unique<LSXLsiSession>();
    }
    void TearDown() override {
        // The session goes before the database handle is closed; the data directory, a member of
        // the fixture, outlives both.
        session_.reset();
        NSFDbClose(db_);
    }
    std::string AddNote(const char* status) {
        NOTEHANDLE note = NULLHANDLE;
        EXPECT_EQ(NSFNoteCreate(db_, &note), NOERROR);
        // These three items are the starting state the tests rely on: "Status" is what most
        // updates change, "Body" begins as plain text, and "Form" is never named in the JSON.
        NSFItemSetText(note, "Form", "Ticket", MAXWORD);
        NSFItemSetText(note, "Status", status, MAXWORD);
        NSFItemSetText(note, "Body", "text", MAXWORD);
        return UnidText(tolvo::test::SaveNote(note));
    }
    NOTEHANDLE Open(const std::string& unidText) {
        UNID unid{};
        UNIDFromUNIDString(&unid, unidText.c_str(), 0, 0, 0);
        NOTEHANDLE note = NULLHANDLE;
        EXPECT_EQ(NSFNoteOpenByUNID(db_, &unid, 0, &note), NOERROR);
        // The caller owns the handle and has to close it.
        return note;
    }
    std::string Text(NOTEHANDLE note, const char* name) {
        char text[512] = {0};
        // List entries are joined with a comma, so a list of three reads as "true,2,2.5". The
        // zeroed buffer makes an item without text read as "".
        NSFItemConvertToText(note, name, text, sizeof text, ',');
        return text;
    }
    int Documents() {
        int n = 0;
        NSFSearch(db_, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, CountDocs, &n, nullptr);
        return n;
    }

    tolvo::test::TempDataDir data_;
    DBHANDLE db_ = NULLHANDLE;
    std::unique_ptr<LSXLsiSession> session_;
};

TEST_F(JsonImportTest, MembersAsItems) {
    NOTEHANDLE note = Open(AddNote("Open"));
    cJSON* root = cJSON_Parse(
        R"({"Status":"Open","Address":{"City":"Oslo","Zip":"0150"},"Tags":[true,2,2.5],"Empty":[],"Count":4})");
    ASSERT_NE(root, nullptr);
    // Each row names a member, whether writing it must report a change, and the item to read
    // afterwards. "Status" already holds "Open" and the empty array adds nothing, so both must
    // report no change.
    const struct {
        const char* member;
        bool changes;
        const char* item;
        const char* text;
    } cases[] = {
        {"Status", false, "Status", "Open"},
        {"Address", true, "Address.City", "Oslo"},
        {"Tags", true, "Tags", "true,2,2.5"},
        {"Empty", false, "Empty", ""},
        {"Count", true, "Count", "4"},
    };
    for (const auto& c : cases) {
        // Reset for every member, so that a change reported for one row can't hide a missing one
        // in the next.
        DWORD changed = 0;
        EXPECT_EQ(UpdateItemFromJSON(session_.get(), note, cJSON_GetObjectItem(root, c.member), 1, 1, &changed), 0)
            << c.member;
        EXPECT_EQ(changed != 0, c.changes) << c.member;
        EXPECT_EQ(Text(note, c.item), c.text) << c.member;
    }
    // One nested object gives one item per member: "Address" was written once in the loop and left
    // both "Address.City" and "Address.Zip".
    EXPECT_EQ(Text(note, "Address.Zip"), "0150");
    // Writing the same number again changes nothing.
    DWORD again = 0;
    UpdateItemFromJSON(session_.get(), note, cJSON_GetObjectItem(root, "Count"), 1, 1, &again);
    EXPECT_EQ(again, 0u);
    // New items refused: that member only.
    cJSON* more = cJSON_Parse(R"({"New":"x","Status":"Closed"})");
    DWORD changed = 0;
    // The 0 after the member refuses new items, where the loop passed 1. "New" fails with
    // kNotFound, while "Status" passes under the same setting because the note already has it.
    EXPECT_EQ(UpdateItemFromJSON(session_.get(), note, cJSON_GetObjectItem(more, "New"), 0, 1, &changed), kNotFound);
    EXPECT_EQ(UpdateItemFromJSON(session_.get(), note, cJSON_GetObjectItem(more, "Status"), 0, 1, &changed), 0);
    EXPECT_EQ(Text(note, "Status"), "Closed");
    EXPECT_FALSE(NSFItemIsPresent(note, "New", 3));
    cJSON_Delete(more);
    // A rich member is imported as HTML into a rich-text item.
    cJSON* rich = cJSON_Parse(R"({"Body":{"type":"html","content":"<p>Rich <b>text</b></p>"}})");
    DWORD richChanged = 0;
    EXPECT_EQ(UpdateItemFromJSON(session_.get(), note, cJSON_GetObjectItem(rich, "Body"), 1, 1, &richChanged), 0);
    EXPECT_EQ(richChanged, 1u);
    WORD type = 0;
    // "Body" was plain text until now, so the composite type shows that the item was replaced and
    // not just given new text.
    NSFItemInfo(note, "Body", 4, nullptr, &type, nullptr, nullptr);
    EXPECT_EQ(type, TYPE_COMPOSITE);
    // The tags must be gone from the text while the words on both sides of the bold tag stay
    // together.
    EXPECT_NE(Text(note, "Body").find("Rich text"), std::string::npos) << Text(note, "Body");
    cJSON_Delete(rich);
    // The members passed above point into this tree, so it is freed only after the last of them
    // has been used.
    cJSON_Delete(root);
    NSFNoteClose(note);
}

TEST_F(JsonImportTest, CreateUnderChildOfAndUpdateByUnid) {
    DWORD count = 0, bad = 0;
    const int before = Documents();
    // "ChildOf=data.items" leads through two nested objects to the array. Of its four elements the
    // last has an "@unid" and is not created, so both the count and the growth in documents are 3.
    EXPECT_EQ(CreateAllWithJSON(session_.get(), db_, 4,
                                R"({"data":{"items":[{"Subject":"a"},{"Subject":"b"},{"Subject":"c"},{"@unid":"x"}]}})",
                                nullptr, "ChildOf=data.items Form=Ticket", &count, &bad),
              0);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(Documents(), before + 3);
    // The text "{}" is valid JSON, so the refusal here comes from the 5 passed in place of 4. The
    // next call has the accepted 4 but a text that breaks off.
    EXPECT_EQ(CreateAllWithJSON(session_.get(), db_, 5, "{}", nullptr, "", &count, &bad), kBadArgument);
    EXPECT_EQ(CreateAllWithJSON(session_.get(), db_, 4, R"({"a":)", nullptr, "", &count, &bad), kBadArgument);
    EXPECT_EQ(bad, 1u);

    const std::string first = AddNote("One"), third = AddNote("Three");
    // The middle element's "@unid" is no UNID, yet the call must return 0 and still update the
    // elements on either side of it.
    const std::string json = R"([{"@unid":")" + first + R"(","Status":"1"},{"@unid":"nope","Status":"2"},)" +
                             R"({"Status":"ignored","@unid":")" + third + R"(","Extra":"3"}])";
    bad = 0;
    EXPECT_EQ(UpdateAllWithJSON(session_.get(), db_, 3, json.c_str(), nullptr, "", &bad), 0);
    // Opened only after the update, so the items read are the stored ones.
    NOTEHANDLE a = Open(first), c = Open(third);
    EXPECT_EQ(Text(a, "Status"), "1");
    EXPECT_EQ(Text(c, "Status"), "Three");  // members before "@unid" are not written
    EXPECT_EQ(Text(c, "Extra"), "3");
    NSFNoteClose(a);
    NSFNoteClose(c);
}

TEST_F(JsonImportTest, UpdateOneNote) {
    const std::string unid = AddNote("Open");
    NOTEHANDLE note = Open(unid);
    DWORD bad = 0;
    // Elements that name other notes only: nothing is written.
    const std::string others = R"([{"@unid":"0123456789ABCDEF0123456789ABCDEF","Status":"X"}])";
    // The 1 before the last argument asks for all items to be replaced. As no element matches this
    // note, its items must survive even so.
    EXPECT_EQ(UpdateNoteWithJSON(session_.get(), nullptr, db_, note, 4, others.c_str(), "", 1, &bad), kNotFound);
    EXPECT_EQ(Text(note, "Status"), "Open");
    EXPECT_TRUE(NSFItemIsPresent(note, "Body", 4));

    // Replace all keeps "Body" named in another case, and drops "Status".
    EXPECT_EQ(UpdateNoteWithJSON(session_.get(), nullptr, db_, note, 4, R"({"Body":"x","body":"y"})", "", 1, &bad), 0);
    EXPECT_TRUE(NSFItemIsPresent(note, "Body", 4));
    EXPECT_FALSE(NSFItemIsPresent(note, "Status", 6));
    EXPECT_EQ(Text(note, "Form"), "Ticket");
    NSFNoteClose(note);
    // The test never saves the note itself, so finding "y" after closing and reopening it shows
    // that the call stored the note.
    NOTEHANDLE stored = Open(unid);
    EXPECT_EQ(Text(stored, "Body"), "y");
    NSFNoteClose(stored);
}

}  // namespace
