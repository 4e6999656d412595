// The rich-text samples: every Body written through the item, the sink and
// the builders loads back and saves as the same record stream; the memos,
// the image resource, the fonts, the split Body and the links are there.
#include <cstring>
#include <map>
#include <string>

#include <vadav/design.h>
#include <vadav/formula.h>
#include <vadav/search.h>
#include <vadav/view.h>

#include "filter/samples.h"
#include "item_fixture.h"
#include "records/records.h"
#include "rich_text_soundness.h"

using namespace tolvo::test;

namespace {

// Each test starts on a database that already holds the memo view and the written samples, since
// an assertion failing in SetUp keeps the test body from running. The tests find a memo by subject
// through Memos(), open it by NoteID and push the handle onto the notes list instead of closing it
// themselves.
class Samples : public ItemTest {
protected:
    void SetUp() override {
        ItemTest::SetUp();
        VADAV_VIEW_COLUMN column{"Subject", "Subject", nullptr, VCF1_M_Sort, 40};
        NOTEID view = 0;
        ASSERT_EQ(VadavCreateView(db, "Memos|memos", "SELECT Form = \"Memo\"", &column, 1, 0, "", &view), 0);
        ASSERT_EQ(TolvoWriteRichTextSamples(db), 0);
    }
    // Subject -> NoteID of every document.
    std::map<std::string, NOTEID> Memos() {
        // Two documents with one subject share an entry and the later one wins, so the size counts
        // distinct subjects, not documents.
        std::map<std::string, NOTEID> found;
        // Captures nothing, so it converts to the plain function pointer the search takes; the
        // vector of ids travels through the void pointer instead.
        auto collect = [](void* param, SEARCH_MATCH* match, void*) -> STATUS {
            static_cast<std::vector<NOTEID>*>(param)->push_back(match->ID.NoteID);
            return 0;
        };
        std::vector<NOTEID> ids;
        EXPECT_EQ(NSFSearch(db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, collect, &ids, nullptr),
                  0);
        for (NOTEID id : ids) {
            NOTEHANDLE note = NULLHANDLE;
            // A document that does not open is left out without a failure here; the tests notice
            // it only by a count that is too low or a subject that is missing.
            if (NSFNoteOpen(db, id, 0, &note)) continue;
            char subject[256] = {0};
            NSFItemGetText(note, "Subject", subject, sizeof subject);
            char form[32] = {0};
            NSFItemGetText(note, "Form", form, sizeof form);
            // the MIME samples are mails (Form "Message"), not memos
            if (std::string(form) == "Memo") found[subject] = id;
            NSFNoteClose(note);
        }
        return found;
    }
};

TEST_F(Samples, EveryBodyLoadsAndSavesTheSame) {
    std::map<std::string, NOTEID> memos = Memos();
    // Without this floor the loop below would pass on an empty map, with nothing checked.
    ASSERT_GE(memos.size(), 5u);
    for (const auto& [subject, id] : memos) {
        SCOPED_TRACE(subject);
        // A reverse search that starts at position 0 can match only there, so a result of 0 means
        // the subject begins with the prefix.
        EXPECT_EQ(subject.rfind("Sample: ", 0), 0u);
        NOTEHANDLE note = NULLHANDLE;
        ASSERT_EQ(NSFNoteOpen(db, id, 0, &note), 0);
        notes.push_back(note);
        auto item = NewItem();
        ASSERT_EQ(item->ConnectBackend(note, "Body", 0), 0);
        ASSERT_EQ(item->is_connected, 1);
        body_context* loaded = StoreItemsAndRecords(item.get(), 0, 1, nullptr, 0, 0, 0, nullptr);
        ASSERT_NE(loaded, nullptr);
        ASSERT_NE(loaded->first_node, nullptr);
        // Saved under a second name on the same open note, so the original Body stays beside it to
        // compare with.
        loaded->item_name = "Copy";
        ASSERT_EQ(SaveBodyItems(loaded, item.get()), 0);
        DeleteBodyContext(session.get(), loaded);
        std::vector<Bytes> body = ItemValues(note, "Body");
        // Equal vectors mean the same number of items and the same bytes in each, so a Body split
        // over several items has to be split at the same places again.
        EXPECT_EQ(ItemValues(note, "Copy"), body);
        EXPECT_SOUND_NOTE(note);
        if (subject == "Sample: A long memo") {
            EXPECT_GE(body.size(), 2u);
            size_t total = 0;
            // Two bytes of each value are left out of the sum: values of 30002 and 20002 bytes
            // count as 50000, which is above the 49022 asked for.
            for (const Bytes& v : body) total += v.size() - 2;
            EXPECT_GT(total, 49022u);
        }
    }
}

TEST_F(Samples, ContentAsWritten) {
    std::map<std::string, NOTEID> memos = Memos();
    // operator[] adds a NoteID of 0 for a subject that is not there, so a missing sample shows as
    // a failed open. The handle is returned with the record signatures because some checks read
    // other items of the same note.
    auto records = [&](const char* subject) {
        NOTEHANDLE note = NULLHANDLE;
        EXPECT_EQ(NSFNoteOpen(db, memos[subject], 0, &note), 0);
        notes.push_back(note);
        std::vector<WORD> signatures;
        WalkBodyItems(
            session.get(), note, "Body",
            [](char*, WORD signature, DWORD, void* list) -> STATUS {
                static_cast<std::vector<WORD>*>(list)->push_back(signature);
                return 0;
            },
            &signatures);
        return std::make_pair(note, signatures);
    };
    auto count = [](const std::vector<WORD>& list, WORD signature) {
        return std::count(list.begin(), list.end(), signature);
    };
    auto [fonts, fontRecords] = records("Sample: Fonts and paragraphs");
    EXPECT_EQ(ItemValues(fonts, "$Fonts").size(), 1u);
    EXPECT_EQ(count(fontRecords, SIG_CD_PABDEFINITION), 4);
    EXPECT_GE(count(fontRecords, SIG_CD_COLOR), 3);
    auto [table, tableRecords] = records("Sample: A table");
    EXPECT_EQ(count(tableRecords, SIG_CD_TABLECELL), 9);
    EXPECT_EQ(count(tableRecords, SIG_CD_TABLEEND), 1);
    auto [links, linkRecords] = records("Sample: Links");
    EXPECT_EQ(count(linkRecords, SIG_CD_HREF), 2);
    EXPECT_EQ(count(linkRecords, SIG_CD_LINKEXPORT2), 1);
    auto [objects, objectRecords] = records("Sample: Button, image, layer and rule");
    EXPECT_EQ(count(objectRecords, SIG_CD_BUTTON), 1);
    EXPECT_EQ(count(objectRecords, SIG_CD_IMAGEHEADER), 1);
    EXPECT_EQ(count(objectRecords, SIG_CD_LAYER), 1);
    EXPECT_EQ(count(objectRecords, SIG_CD_HORIZONTALRULE), 1);
    auto [lists, listRecords] = records("Sample: Lists and sections");
    EXPECT_EQ(count(listRecords, SIG_CD_BAR), 1);
    EXPECT_EQ(count(listRecords, SIG_CD_V4HOTSPOTBEGIN), 1);
    EXPECT_GE(count(listRecords, SIG_CD_PABDEFINITION), 7);
    auto [media, mediaRecords] = records("Sample: links, images and attachments");
    EXPECT_EQ(count(mediaRecords, SIG_CD_LINKEXPORT2), 1);
    EXPECT_EQ(count(mediaRecords, SIG_CD_MAPELEMENT), 1);
    EXPECT_EQ(count(mediaRecords, SIG_CD_AREAELEMENT), 2);
    EXPECT_EQ(count(mediaRecords, SIG_CD_IMAGESEGMENT), 2); /* the picture and the file's icon */
    EXPECT_EQ(count(mediaRecords, SIG_CD_HOTSPOTBEGIN), 1); /* the attached file's */
    EXPECT_EQ(ItemValues(media, "$FILE").size(), 1u);
    NOTEID logo = 0;
    ASSERT_EQ(NIFFindDesignNote(db, "logo.gif", NOTE_CLASS_FORM, &logo), 0);
    NOTEHANDLE image = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(db, logo, 0, &image), 0);
    notes.push_back(image);
    std::vector<Bytes> data = ItemValues(image, "$ImageData");
    ASSERT_EQ(data.size(), 1u);
    // The string is built from the byte range, so zero bytes in the data do not end it early, and
    // the search accepts bytes in front of the signature.
    EXPECT_NE(std::string(data[0].begin(), data[0].end()).find("GIF89a"), std::string::npos);
}

}  // namespace
