// The item object: its defaults, the detaching of items that borrow a note
// whose owner goes, the style texts' shared defaults, the attachment chain and
// the operations with fixed results.
#include <cstring>
#include <memory>
#include <string>

#include "item_fixture.h"

using namespace tolvo::test;

namespace {

// The helper below builds the pair that the lifetime tests need: the owner opens the note itself
// by its ID, while the borrower is only handed the owner's handle.
class RTItem : public ItemTest {
protected:
    /* An item that opened a saved note and one that borrows its note. */
    void OwnerAndBorrower(std::unique_ptr<OrvekRTItem>* owner, std::unique_ptr<OrvekRTItem>* borrower) {
        NOTEID id = 0;
        SavedNote(&id);
        *owner = NewItem();
        ASSERT_EQ((*owner)->Connect("", kDatabase, id, "Body", 1, nullptr), 0);
        *borrower = NewItem();
        // A failed ASSERT leaves only this helper, not the test that called it. Callers therefore
        // wrap the call in ASSERT_NO_FATAL_FAILURE, or they would go on with unconnected items.
        ASSERT_EQ((*borrower)->ConnectBackend((*owner)->note_handle, "Body", 0), 0);
    }
};

TEST_F(RTItem, NewItemDefaults) {
    auto item = NewItem();
    const struct {
        const char* name;
        double value;
    } numbers[] = {{"IsConnected", 0}, {"CacheLinkMatching", 1}, {"ImportNativeImages", 1},
                   {"AutoDecrypt", 1}, {"SuppressMessages", 1},  {"DefaultTableWidth", 6},
                   {"AutoSave", 0},    {"CacheRecords", 0},      {"Modified", 0},
                   {"PermanentPen", 0}};
    for (const auto& n : numbers) EXPECT_EQ(item->GetPropertyNumber(n.name), n.value) << n.name;
    char text[256];
    EXPECT_EQ(item->GetPropertyText("ClientPreference", text, 255), 5);
    EXPECT_STREQ(text, "Vadav");
    // Both constructor arguments are evaluated before the string is built, so the call has already
    // filled the buffer when the constructor reads it. The returned length then bounds the copy.
    EXPECT_EQ(std::string(text, item->GetPropertyText("HyperlinkFont", text, 255)), "BLUE +UNDERLINE");
    EXPECT_EQ(std::string(text, item->GetPropertyText("ActionHotspotFont", text, 255)),
              "DARKGREEN +UNDERLINE");
    EXPECT_EQ(std::string(text, item->GetPropertyText("ImportExportFile", text, 255)), "default.cd");
    ASSERT_TRUE(item->ListFontFaces(text, sizeof text));
    EXPECT_STREQ(text,
                 "Default Serif,Default Sans Serif,Default MultiLingual,Default Monospace,"
                 "Default User Interface,COURIER,Roman,Swiss");
    // The default text header: CDTEXT, face 1, 10 point.
    const BYTE header[8] = {0x85, 0xFF, 8, 0, 1, 0, 0, 10};
    EXPECT_EQ(std::memcmp(item->internal->text_template, header, 8), 0);
    EXPECT_EQ(item->internal->drop_ff68_records, 1u);
    // A new item is entered in its session's list, and as the only item here it is at the head.
    EXPECT_EQ(session->rtitem_list, item.get());
}

TEST_F(RTItem, OwnerGoingDetachesItsBorrowers) {
    std::unique_ptr<OrvekRTItem> owner, borrower;
    ASSERT_NO_FATAL_FAILURE(OwnerAndBorrower(&owner, &borrower));
    ASSERT_EQ(borrower->is_connected, 1);
    // The handle is copied because the owner is about to be destroyed and the borrower's own copy
    // is cleared with it. Without this, nothing would be left to test the closed note with.
    NOTEHANDLE note = owner->note_handle;

    // Destroying the owner must reach the borrower too. Otherwise the borrower would keep handles
    // to a closed note and database and use or close them later.
    owner.reset();
    EXPECT_EQ(borrower->is_connected, 0);
    EXPECT_EQ(borrower->note_handle, NULLHANDLE);
    EXPECT_EQ(borrower->db_handle, NULLHANDLE);
    EXPECT_EQ(borrower->field_name, nullptr);
    EXPECT_EQ(borrower->file_path, nullptr);
    EXPECT_NE(NSFItemInfo(note, "Body", 4, nullptr, nullptr, nullptr, nullptr), 0);  // closed
    borrower.reset();  // closes nothing a second time
}

TEST_F(RTItem, BorrowerGoingLeavesNoteAndDatabaseOpen) {
    std::unique_ptr<OrvekRTItem> owner, borrower;
    ASSERT_NO_FATAL_FAILURE(OwnerAndBorrower(&owner, &borrower));
    borrower.reset();
    EXPECT_EQ(owner->is_connected, 1);
    // The note still answers, so the borrower did not close a handle it does not own.
    EXPECT_EQ(NSFItemInfo(owner->note_handle, "Body", 4, nullptr, nullptr, nullptr, nullptr), 0);
    NOTEHANDLE other = NULLHANDLE;
    // Opening the note again through the owner's database handle shows that the database is open
    // as well. The second handle belongs to the test, which has to close it.
    EXPECT_EQ(NSFNoteOpen(owner->db_handle, owner->note_id, 0, &other), 0);
    NSFNoteClose(other);
}

TEST_F(RTItem, StyleTextBackToItsDefaultIsTheSharedText) {
    auto item = NewItem();
    // The block count is taken after the item exists, so later differences come from the style
    // texts alone.
    DWORD before = BlocksInUse();
    ASSERT_EQ(item->SetPropertyText("HyperlinkFont", "Red +Bold", 0), 1);
    // Pointers are compared because a field holds either the shared constant or its own allocated
    // copy. Only a copy may be freed.
    EXPECT_NE(item->hyperlink_font, ConstBlueUnderline);
    EXPECT_STREQ(item->hyperlink_font, "Red +Bold");
    EXPECT_EQ(BlocksInUse(), before + 1);
    ASSERT_EQ(item->SetPropertyText("hyperlinkfont", "blue +underline", 0), 1);
    // Text equal to the default in any case switches the field back to the shared constant and
    // releases the copy, so the count returns to its starting value.
    EXPECT_EQ(item->hyperlink_font, ConstBlueUnderline);
    EXPECT_EQ(BlocksInUse(), before);
    // The same text again keeps the field; a length cuts the value.
    ASSERT_EQ(item->SetPropertyText("URLFont", "GREEN +BOLD", 5), 1);
    const char* owned = item->url_font;
    EXPECT_STREQ(owned, "GREEN");
    ASSERT_EQ(item->SetPropertyText("URLFont", "green", 0), 1);
    // The comparison ignores case, so "green" counts as unchanged. The field keeps the same block
    // and its earlier spelling, "GREEN".
    EXPECT_EQ(item->url_font, owned);
}

TEST_F(RTItem, AttachmentChainRemoval) {
    auto item = NewItem();
    auto add = [&](const char* shortName, const char* fileName) {
        // The braces zero the node, so its next pointer is null and the walk below ends there.
        // Once linked, the node belongs to the chain.
        auto* node = new attachment_chain_node{};
        std::strcpy(node->short_name, shortName);
        // A node can be found by either name, so the helper sets both.
        std::strcpy(node->file_name, fileName);
        attachment_chain_node** link = &item->internal->attachment_chain;
        while (*link) link = &(*link)->next;
        *link = node;
    };
    add("a.txt", "first.txt");
    // The empty short name is deliberate: it would match the empty argument below if empty names
    // were compared.
    add("", "second.txt");
    add("c.txt", "third.txt");
    auto names = [&] {
        std::string out;
        for (auto* n = item->internal->attachment_chain; n; n = n->next)
            out += std::string(n->file_name) + ";";
        return out;
    };
    item->internal->RemoveFromAttachmentChain("nothing");
    item->internal->RemoveFromAttachmentChain("");  // an empty name never matches
    EXPECT_EQ(names(), "first.txt;second.txt;third.txt;");
    // Removes a middle node by its file name, so the first node must be linked to the third. The
    // next removal uses a short name and takes the head, which moves the start of the chain.
    item->internal->RemoveFromAttachmentChain("second.txt");
    EXPECT_EQ(names(), "first.txt;third.txt;");
    item->internal->RemoveFromAttachmentChain("a.txt");
    EXPECT_EQ(names(), "third.txt;");
    item->internal->CleanUpAttachmentChain();
    EXPECT_EQ(item->internal->attachment_chain, nullptr);
}

TEST_F(RTItem, FixedResults) {
    auto item = NewItem();
    // These operations give the same answer whatever they are passed, so the arguments are
    // arbitrary. Callers can rely on the null script and the zero results.
    EXPECT_STREQ(item->SuggestOutputFormat("x", "y", "z"), "html");
    EXPECT_EQ(item->JSONScript("s", 1, "p"), nullptr);
    EXPECT_EQ(item->MapFontTable(nullptr, 0, 0, nullptr), 0);
    EXPECT_EQ(Written(*item, item->CreateFileResourceRichTextItem("txt", "x")), 0);
    EXPECT_EQ(item->ReplaceTextInFileResource("a", "b"), 0);
    EXPECT_EQ(item->GetContainerType(), 0);
}

}  // namespace
