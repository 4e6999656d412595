// Commit and save: a cached chain replaces the item; a failed write keeps the
// chain and the stored note; design elements are unsigned and compiled first
// (a failed compile still saves); the defects switch holds for one save; the
// backend copies write the item's rich text into another item.
#include <cstring>
#include <string>

#include <vadav/attach.h>

#include "base/bytes.h"
#include "item_fixture.h"
#include "rich_text_soundness.h"
#include "records/records.h"
#include "records/sink.h"

using namespace tolvo::test;

namespace {

class Committing : public ItemTest {
protected:
    // A note with a Body of two paragraphs, stored; connected into a new item.
    std::unique_ptr<OrvekRTItem> Connected(NOTEID* id) {
        // The order matters: Connect finds the note by its id in the database, so the Body has to
        // be appended and the note updated before. The id goes back to the caller, who reads the
        // stored note through it.
        NOTEHANDLE note = SavedNote(id);
        RichText rt;
        rt.pardef({.id = 1}).pabref(1).text("first").para().text("second");
        EXPECT_EQ(rt.appendTo(note, "Body"), 0);
        EXPECT_EQ(NSFNoteUpdate(note, 0), 0);
        auto item = NewItem();
        EXPECT_EQ(item->Connect("", kDatabase, *id, "Body", 0, nullptr), 0);
        return item;
    }
    // Loads the item's chain into its cache and changes the last text.
    void CacheChanged(OrvekRTItem* item, const char* text) {
        // Replaces the last record's data as an edit would, leaving the item itself untouched, so
        // that a following save has something to write.
        item->cache_records = 1;
        item->internal->loaded_body = StoreItemsAndRecords(item, 0, 1, nullptr, 0, 0, 0, nullptr);
        ASSERT_NE(item->internal->loaded_body, nullptr);
        record_storage* last = item->internal->loaded_body->last_node;
        ASSERT_EQ(last->record_type, SIG_CD_TEXT);
        char* data = NewRecordData((DWORD)(8 + std::strlen(text)));
        // Keeps the header and the font id of the old record, 8 bytes in all. They must be copied
        // before the old data is freed.
        std::memcpy(data, last->data, 8);
        std::memcpy(data + 8, text, std::strlen(text));
        StoreU16(data + 2, (WORD)(8 + std::strlen(text)));
        FreeNodeData(last);
        last->data = data;
        // The length stands twice, in the record's own header and in the node, and both must match
        // the new data.
        last->record_length = (DWORD)(8 + std::strlen(text));
    }
    // Walks the records of the last value from byte 2, behind the item's type word. Records start
    // at even offsets: "changed" makes 8 + 7 = 15 bytes, so the next would start 16 further on.
    static std::string LastText(const std::vector<Bytes>& values) {
        const Bytes& v = values.back();
        // the last record is the changed CDTEXT at the end of the value
        size_t at = 2;
        size_t last = 0;
        while (at + 4 <= v.size()) {
            WORD length = v[1 + at] == 0xFF ? Word(&v[at + 2]) : v[at + 1];
            // A zero length would never move the walk forward.
            if (!length) break;
            last = at;
            at += length + (length & 1);
        }
        WORD length = Word(&v[last + 2]);
        return Str(v, last + 8, length - 8);
    }
};

TEST_F(Committing, CachedChangedChainReplacesTheItem) {
    NOTEID id = 0;
    auto item = Connected(&id);
    CacheChanged(item.get(), "changed");
    ASSERT_EQ(Written(*item, item->Save()), 0);
    // A successful save gives up the cached chain, so the second commit below finds nothing to
    // write.
    EXPECT_EQ(item->internal->loaded_body, nullptr);
    std::vector<Bytes> stored = StoredValues(id, "Body");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(LastText(stored), "changed");
    EXPECT_SOUND_RICH_TEXT(item->note_handle, "Body");
    // Without a cached chain, Commit changes nothing.
    EXPECT_EQ(Written(*item, item->Commit()), 0);
    EXPECT_EQ(StoredValues(id, "Body"), stored);
}

TEST_F(Committing, FailedCommitKeepsTheChainAndTheStoredNote) {
    NOTEID id = 0;
    auto item = Connected(&id);
    std::vector<Bytes> before = StoredValues(id, "Body");
    CacheChanged(item.get(), "lost?");
    // The failure is switched off again before the checks, which allocate memory themselves. The
    // status is held in a variable for that reason.
    VadavFailAllocationAfter(1);  // the save's value block
    STATUS status = item->Save();
    VadavFailAllocationAfter(0);
    EXPECT_EQ(status, kNoMemory);
    EXPECT_NE(item->internal->loaded_body, nullptr);  // kept for another try
    // Neither the open note nor the stored one may have changed. The chain is still there, so the
    // same save works once memory is back.
    EXPECT_EQ(ItemValues(item->note_handle, "Body"), before);
    EXPECT_EQ(StoredValues(id, "Body"), before);
    ASSERT_EQ(Written(*item, item->Save()), 0);
    EXPECT_EQ(LastText(StoredValues(id, "Body")), "lost?");
    EXPECT_SOUND_NOTE(item->note_handle);
}

TEST_F(Committing, FailedUpdateLeavesTheStoredNote) {
    NOTEID id = 0;
    auto item = Connected(&id);
    std::vector<Bytes> before = StoredValues(id, "Body");
    // Gives the save an item that the stored note lacks, so a half-done update would show.
    ASSERT_EQ(item->SetPropertyText("WindowTitle", "\"Title\"", 0), 1);
    VadavFailStoreWriteAfter(1);
    EXPECT_NE(Written(*item, item->Save()), 0);
    VadavFailStoreWriteAfter(0);
    NOTEHANDLE stored = NULLHANDLE;
    // The note is opened afresh by its id, because the item's own handle would show the unsaved
    // title.
    ASSERT_EQ(NSFNoteOpen(db, id, 0, &stored), 0);
    EXPECT_FALSE(NSFItemIsPresent(stored, "$WindowTitle", 12));
    NSFNoteClose(stored);
    EXPECT_EQ(StoredValues(id, "Body"), before);
}

TEST_F(Committing, DesignElementsAreUnsignedAndCompiledDocumentsNot) {
    // Both kinds get a signature and the same failing compile. The save succeeds for both, but
    // only the design element loses its signature.
    for (bool design : {true, false}) {
        NOTEID id = 0;
        auto item = Connected(&id);
        ASSERT_EQ(NSFItemAppend(item->note_handle, 0, "$Signature", 10, TYPE_SIGNATURE, "sig", 3), 0);
        item->internal->is_design_element = design;
        VadavFailLSCompile(kNotSupported);  // a failed compile does not stop the save
        EXPECT_EQ(Written(*item, item->Save()), 0) << design;
        VadavFailLSCompile(kOK);
        EXPECT_EQ(NSFItemIsPresent(item->note_handle, "$Signature", 10), !design) << design;
    }
}

// The argument turns the switch on for this call, and the save has to put the session's earlier
// value back, here 0.
TEST_F(Committing, SaveWithDefectsHoldsForThatSaveOnly) {
    NOTEID id = 0;
    auto item = Connected(&id);
    session->internal->sink.allow_defects = 0;
    ASSERT_EQ(Written(*item, item->Save(1)), 0);
    EXPECT_EQ(session->internal->sink.allow_defects, 0u);
}

TEST_F(Committing, CopiesCheckTheirArgumentsAndCopyIntoTheTarget) {
    NOTEID id = 0;
    auto item = Connected(&id);
    NOTEHANDLE target = SavedNote();
    // A null note handle and an empty item name both give kNotFound.
    EXPECT_EQ(Written(*item, item->CopyBackend(NULLHANDLE, "Body", 1)), kNotFound);
    EXPECT_EQ(Written(*item, item->CopyBackend(target, "", 1)), kNotFound);
    // Exists, not replaced: nothing to copy.
    EXPECT_EQ(Written(*item, item->CopyBackend(target, "Subject", 0)), 0);
    // The target has no Body yet, so it is written even though replacing is not asked for.
    EXPECT_EQ(Written(*item, item->CopyBackend(target, "Body", 0)), 0);
    EXPECT_TRUE(NSFItemIsPresent(target, "Body", 4));
    // The text item read as rich text.
    EXPECT_EQ(Written(*item, item->CopyFromBackend(target, "Subject", 0)), 0);
    EXPECT_EQ(Written(*item, item->CopyFromBackend(NULLHANDLE, "Subject", 0)), kNotFound);
}

TEST_F(Committing, CopiesWriteTheItemsRichTextIntoTheOtherItem) {
    NOTEID id = 0;
    auto item = Connected(&id);
    const std::vector<Bytes> source = ItemValues(item->note_handle, "Body");
    NOTEHANDLE target = SavedNote();
    // An item of another type under the same name. The copy must remove it and not add its own
    // value beside it.
    ASSERT_EQ(NSFItemSetText(target, "Body", "plain text first", MAXWORD), 0);
    ASSERT_EQ(Written(*item, item->CopyBackend(target, "Body", 1)), 0);  // replaced
    EXPECT_EQ(ItemValues(target, "Body"), source);

    // Into this item from another note's item; a copy of the same item stays the same.
    auto other = NewItem();
    NOTEHANDLE held = SavedNote();
    ASSERT_EQ(other->CreateBackend(held, "Copy", 1), 0);
    ASSERT_EQ(Written(*other, other->CopyFromBackend(target, "Body", 0)), 0);
    EXPECT_EQ(ItemValues(held, "Copy"), source);
    // Source and target are the same item here, so its content must not be lost when the old item
    // is replaced.
    EXPECT_EQ(Written(*item, item->CopyBackend(item->note_handle, "Body", 1)), 0);
    EXPECT_EQ(ItemValues(item->note_handle, "Body"), source);
    for (NOTEHANDLE written : {target, held, item->note_handle}) EXPECT_SOUND_NOTE(written);
}

// The hotspot in the text names an attached file. Replacing the item by its own copy removes the
// old value, but the attachment must still be found in the note afterwards.
TEST_F(Committing, ACopyIntoItsOwnItemKeepsTheAttachmentsItNames) {
    NOTEHANDLE note = SavedNote();
    RichText rt;
    rt.text("see ").hotspotBegin(4, 0, std::string("a.pdf") + '\0').text("a.pdf").hotspotEnd();
    rt.text(std::string(120, '.'));
    ASSERT_EQ(rt.appendTo(note, "Body"), 0);
    ASSERT_TRUE(data.writeFile("a.pdf", "pdf bytes"));
    ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, data.file("a.pdf").c_str(), "a.pdf", 0), 0);
    auto item = NewItem();
    ASSERT_EQ(item->ConnectBackend(note, "Body", 0), 0);
    ASSERT_EQ(Written(*item, item->CopyBackend(note, "Body", 1)), 0);
    EXPECT_EQ(ItemValues(note, "Body"), rt.values());
    EXPECT_EQ(FindAttachmentItem(note, "a.pdf", nullptr, nullptr), 0);
    EXPECT_SOUND_NOTE(note);
}

TEST_F(Committing, ACopyWhoseUpdateFailsLeavesTheStoredNote) {
    NOTEID id = 0;
    auto item = Connected(&id);
    item->auto_save = 1;  // a copy into its own note updates it
    ASSERT_EQ(NSFItemSetText(item->note_handle, "Other", "before", MAXWORD), 0);
    // Stores the first text of "Other", since the comparison reads the stored note and not the
    // open one.
    ASSERT_EQ(NSFNoteUpdate(item->note_handle, 0), 0);
    const std::vector<Bytes> before = StoredValues(id, "Other");
    VadavFailStoreWriteAfter(1);
    EXPECT_NE(Written(*item, item->CopyBackend(item->note_handle, "Other", 1)), 0);
    VadavFailStoreWriteAfter(0);
    EXPECT_EQ(StoredValues(id, "Other"), before);
    // The same copy works once the store can be written again, so the failed one left nothing in
    // its way.
    EXPECT_EQ(Written(*item, item->CopyBackend(item->note_handle, "Other", 1)), 0);
    EXPECT_EQ(StoredValues(id, "Other"), StoredValues(id, "Body"));
}

TEST_F(Committing, DigestOfTheItem) {
    NOTEID id = 0;
    auto item = Connected(&id);
    char digits[32];
    ASSERT_EQ(item->CalculateRTItemCRC(digits, 6, 0), 0);
    char expected[7];
    // The expected digest is the size of the item's value as six digits with leading zeros: 150
    // bytes would read 000150. The array has one place more for the closing NUL.
    std::snprintf(expected, sizeof expected, "%06zu", ItemValues(item->note_handle, "Body")[0].size());
    EXPECT_STREQ(digits, expected);
    auto unbound = NewItem();
    // Filled beforehand to show that an unbound item clears the text and does not just leave it
    // alone.
    std::strcpy(digits, "x");
    EXPECT_EQ(unbound->CalculateRTItemCRC(digits, 6, 0), 0);
    EXPECT_STREQ(digits, "");
}

TEST_F(Committing, CopyItemReopensANoteInTheItemsDatabase) {
    NOTEID id = 0, other = 0;
    auto item = Connected(&id);
    SavedNote(&other);
    EXPECT_EQ(Written(*item, item->CopyItem("", kDatabase, other, "", 0)), kClassBadText);
    EXPECT_EQ(Written(*item, item->CopyItem("", kDatabase, other, "Body", 0)), 0);
    EXPECT_EQ(item->note_id, other);
    // The item now names the other note but is not connected to it. An id given as a text of 17
    // digits is answered with kItemNotFound.
    EXPECT_EQ(item->is_connected, 0);
    EXPECT_EQ(Written(*item, item->CopyItem("", kDatabase, "12345678901234567", "Body", 0)), kItemNotFound);
}

}  // namespace

namespace {

// A save made for a request that asks for it stamps the requesting user as
// author; without the request's flag nothing is added.
TEST_F(Committing, SaveStampsTheRequestingUserWhenAsked) {
    for (DWORD flags : {0u, 1u}) {
        NOTEID id = 0;
        auto item = Connected(&id);
        session->request_flags = flags;
        // Set in both rounds, so the flag alone makes the difference.
        SessionCopyText(session->user_name, sizeof session->user_name, "CN=Writer/O=Test");
        ASSERT_EQ(Written(*item, item->Save()), 0);
        NOTEHANDLE note = NULLHANDLE;
        ASSERT_EQ(NSFNoteOpen(db, id, 0, &note), 0);
        char first[64] = {0};
        WORD entries = NSFItemGetTextListEntries(note, "KorbaneAuthors");
        NSFItemGetTextListEntry(note, "KorbaneAuthors", 0, first, sizeof first);
        NSFNoteClose(note);
        if (flags) {
            EXPECT_GE(entries, 1) << flags;
            EXPECT_STREQ(first, "CN=Writer/O=Test");
        } else {
            EXPECT_EQ(entries, 0) << flags;
        }
    }
    // The last round leaves the flag on, so it is taken off the session again.
    session->request_flags = 0;
}

}  // namespace
