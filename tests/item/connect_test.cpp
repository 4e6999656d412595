// Connecting items: the note given as text, by UNID, the blank item written
// byte for byte, Create's replace rule, the design connects' name lookup, the
// file-resource item, the backend connects, and every connect starting afresh.
#include <cstdio>
#include <cstring>
#include <string>

#include <vadav/design.h>

#include "item_fixture.h"
#include "records/records.h"

using namespace tolvo::test;

namespace {

class Connecting : public ItemTest {
protected:
    NOTEID DesignNote(const char* title, const char* flags, WORD noteClass = NOTE_CLASS_FORM) {
        NOTEHANDLE note = NULLHANDLE;
        EXPECT_EQ(NSFNoteCreate(db, &note), 0);
        NSFNoteSetInfo(note, _NOTE_CLASS, &noteClass);
        NSFItemSetText(note, "$TITLE", title, MAXWORD);
        NSFItemSetText(note, "$Flags", flags, MAXWORD);
        EXPECT_EQ(NSFNoteUpdate(note, 0), 0);
        NOTEID id = 0;
        NSFNoteGetInfo(note, _NOTE_ID, &id);
        NSFNoteClose(note);
        return id;
    }
};

// The blank item: a paragraph definition with its margin words, a reference
// to it and an empty text in the default font.
Bytes BlankItem() {
    Bytes b = {0x01, 0x00, 0x82, 0xFF, 82,   0, 1, 0,    0,    0, 0, 0,    0,
               0,    0,    0,    0xA0, 0x05, 0, 0, 0xA0, 0x05, 0, 0, 0xD0, 0x02};
    b.resize(b.size() + 38, 0);                                             // tab stops 2 to 20
    for (uint8_t x : {0x00, 0x01, 0, 0, 0, 0, 0x94, 0x04}) b.push_back(x);  // flags, tab types, flags 2
    for (uint8_t x : {0xA0, 0x05, 0, 0, 0xA0, 0x05, 0, 0, 0, 0, 100, 0}) b.push_back(x);  // margin words
    for (uint8_t x : {0x83, 4, 1, 0, 0x85, 0xFF, 8, 0, 1, 0, 0, 10}) b.push_back(x);      // reference, text
    return b;
}

TEST_F(Connecting, NoteTextsReachOneNoteID) {
    NOTEID id = 0;
    SavedNote(&id);
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08lX", (unsigned long)id);
    const struct {
        std::string text;
        STATUS status;
    } cases[] = {
        {std::string("NT") + hex, 0},
        {hex, 0},
        {std::string("NX00000000") + hex, 0},             // 18 characters beginning with N
        {std::string("NT0000000") + hex, kItemNotFound},  // 17 characters
        {std::string("0000000000000000000") + hex, kItemNotFound},
        {"N", kItemNotFound},
    };
    for (const auto& c : cases) {
        auto item = NewItem();
        EXPECT_EQ(item->Connect("", kDatabase, c.text.c_str(), "Subject", 0, nullptr), c.status) << c.text;
        if (c.status == 0) {
            EXPECT_EQ(item->note_id, id) << c.text;
        }
    }
}

TEST_F(Connecting, UnidTextRoundTrips) {
    UNIVERSALNOTEID unid{};
    NOTEID id = 0;
    SavedNote(&id, &unid);
    char text[33];
    std::snprintf(text, sizeof text, "%08lX%08lX%08lX%08lX", (unsigned long)unid.File.Innards[1],
                  (unsigned long)unid.File.Innards[0], (unsigned long)unid.Note.Innards[1],
                  (unsigned long)unid.Note.Innards[0]);
    auto item = NewItem();
    ASSERT_EQ(item->Connect("", kDatabase, text, "Body", 1, nullptr), 0);
    EXPECT_EQ(item->note_id, id);
    EXPECT_EQ(item->Connect("", kDatabase, static_cast<const UNIVERSALNOTEID*>(nullptr), "Body", 1, nullptr),
              kNotFound);
    EXPECT_EQ(item->field_name, nullptr);
}

TEST_F(Connecting, MissingItemIsCreatedOnlyWhenAsked) {
    NOTEID id = 0;
    SavedNote(&id);
    auto item = NewItem();
    ASSERT_EQ(item->Connect("", kDatabase, id, "Body", 0, nullptr), 0);
    EXPECT_EQ(item->is_connected, 0);
    ASSERT_EQ(item->Connect("", kDatabase, id, "Body", 1, nullptr), 0);
    EXPECT_EQ(item->is_connected, 1);
    EXPECT_EQ(ItemValues(item->note_handle, "Body"), std::vector<Bytes>{BlankItem()});

    // Create keeps an existing item unless told to replace it.
    RichText rt;
    rt.text("kept");
    NSFItemDelete(item->note_handle, "Body", 4);
    ASSERT_EQ(rt.appendTo(item->note_handle, "Body"), 0);
    ASSERT_EQ(item->note_handle != NULLHANDLE, true);
    ASSERT_EQ(NSFNoteUpdate(item->note_handle, 0), 0);
    auto second = NewItem();
    ASSERT_EQ(second->Create("", kDatabase, id, "Body", 0, nullptr), 0);
    EXPECT_EQ(ItemValues(second->note_handle, "Body"), std::vector<Bytes>{rt.value()});
    ASSERT_EQ(second->Create("", kDatabase, id, "Body", 1, nullptr), 0);
    EXPECT_EQ(second->is_connected, 1);
    EXPECT_EQ(ItemValues(second->note_handle, "Body"), std::vector<Bytes>{BlankItem()});
}

TEST_F(Connecting, BadNamesSetTheDetailAndEachConnectStartsAfresh) {
    NOTEID id = 0;
    SavedNote(&id);
    auto item = NewItem();
    EXPECT_EQ(item->Connect("", "", id, "Body", 1, nullptr), kNotFound);  // no database path
    EXPECT_EQ(item->error_detail, kClassBadText);
    std::string longName(257, 'x');
    EXPECT_EQ(item->Connect("", kDatabase, id, longName.c_str(), 1, nullptr), kBadArgument);
    EXPECT_EQ(item->field_name, nullptr);
    EXPECT_EQ(item->note_handle, NULLHANDLE);  // opened, then closed again
    // The next connect clears the detail and binds.
    EXPECT_EQ(item->Connect("", kDatabase, id, "Body", 1, nullptr), 0);
    EXPECT_EQ(item->error_detail, 0);
    EXPECT_EQ(item->is_connected, 1);

    // A second connect closes the note the first opened, detaching a borrower.
    auto borrower = NewItem();
    ASSERT_EQ(borrower->ConnectBackend(item->note_handle, "Body", 0), 0);
    NOTEHANDLE first = item->note_handle;
    ASSERT_EQ(item->Connect("", kDatabase, id, "Subject", 0, nullptr), 0);
    EXPECT_NE(NSFItemInfo(first, "Body", 4, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(borrower->note_handle, NULLHANDLE);
    EXPECT_EQ(borrower->is_connected, 0);
}

TEST_F(Connecting, BackendConnectsConvertTextAndLeaveMimeAlone) {
    NOTEHANDLE note = SavedNote();
    auto item = NewItem();
    // A text item becomes rich text (what it holds is the chunk tests' business).
    EXPECT_EQ(item->ConnectBackend(note, "Subject", 0), 0);
    EXPECT_EQ(item->is_connected, 1);
    EXPECT_EQ(GetFieldDatatype(note, "Subject"), TYPE_COMPOSITE);
    // A damaged MIME part is refused and stays as it was.
    ASSERT_EQ(NSFItemAppend(note, 0, "Mime", 4, TYPE_MIME_PART, "xx", 2), 0);
    EXPECT_EQ(item->ConnectBackend(note, "Mime", 0), kRecordDamaged);
    EXPECT_EQ(item->is_connected, 0);
    EXPECT_EQ(ItemValues(note, "Mime").size(), 1u);
    EXPECT_EQ(GetFieldDatatype(note, "Mime"), TYPE_MIME_PART);
    // As a MIME part item it binds.
    EXPECT_EQ(item->ConnectMimeBackend(note, "Mime", 0, nullptr), 0);
    EXPECT_EQ(item->is_connected, 1);
    EXPECT_EQ(item->GetContainerType(), 3);
    // A missing item with the create flag: the blank item, the note kept open
    // by its owner (the test).
    EXPECT_EQ(item->ConnectBackend(note, "Body", 1), 0);
    EXPECT_EQ(ItemValues(note, "Body"), std::vector<Bytes>{BlankItem()});
    EXPECT_EQ(item->internal->borrowed_handles, 1u);
    item.reset();
    EXPECT_EQ(NSFItemInfo(note, "Body", 4, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(Connecting, XPageNamesGetTheirExtension) {
    DesignNote("home.xsp", "gK");
    DesignNote(".xsp.xsp", "gK");
    for (const char* name : {"home", "HOME.XSP", ".xsp"}) {
        auto item = NewItem();
        EXPECT_EQ(item->ConnectXPage("", kDatabase, name, nullptr), 0) << name;
        EXPECT_EQ(item->is_connected, 1) << name;
        EXPECT_EQ(item->internal->is_design_element, 1u);
        EXPECT_STREQ(item->field_name, "$FileData");
    }
    auto item = NewItem();
    EXPECT_EQ(item->ConnectXPage("", kDatabase, "away", nullptr), kNotFound);
    EXPECT_EQ(item->last_status, kNotFound);
    EXPECT_EQ(item->ConnectFormBody("", kDatabase, "x", nullptr, "-U-W", ""), kClassBadText);
}

TEST_F(Connecting, FileResourceInSegments) {
    NOTEHANDLE note = SavedNote();
    auto item = NewItem();
    ASSERT_EQ(item->ConnectBackend(note, "$FileData", 1), 0);
    std::string data(20481, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = char('a' + i % 26);
    ASSERT_EQ(Written(*item,
                      item->CreateFileResourceRichTextItemFromBuffer("txt", data.data(), (DWORD)data.size())),
              0);
    std::vector<Bytes> values = ItemValues(note, "$FileData");
    ASSERT_EQ(values.size(), 1u);
    const Bytes& v = values[0];
    EXPECT_EQ(Word(&v[0]), TYPE_COMPOSITE);
    EXPECT_EQ(Word(&v[2]), SIG_CD_FILEHEADER);
    EXPECT_EQ(Dword(&v[4]), 24u + 3 + 1);
    EXPECT_EQ(Word(&v[8]), 3);         // extension length
    EXPECT_EQ(Dword(&v[10]), 20481u);  // data size
    EXPECT_EQ(Dword(&v[14]), 3u);      // segments
    EXPECT_EQ(Str(v, 26, 4), std::string("txt\0", 4));
    size_t at = 30;
    for (WORD size : {10240, 10240, 1}) {
        EXPECT_EQ(Word(&v[at]), SIG_CD_FILESEGMENT);
        EXPECT_EQ(Dword(&v[at + 2]), 18u + size);
        EXPECT_EQ(Word(&v[at + 6]), size);
        EXPECT_EQ(Word(&v[at + 8]), size + (size & 1));
        at += 18 + size + (size & 1);
    }
    EXPECT_EQ(at, v.size());
    EXPECT_EQ(v[at - 1], 0);  // the odd last segment's pad byte
    EXPECT_EQ(NSFItemGetLong(note, "$FileSize", 0), 20481);

    // Data beyond the one value block is refused and nothing changes.
    std::string big(7 * 10240, 'x');
    EXPECT_EQ(
        Written(*item, item->CreateFileResourceRichTextItemFromBuffer("txt", big.data(), (DWORD)big.size())),
        kBadArgument);
    EXPECT_EQ(ItemValues(note, "$FileData"), values);
    EXPECT_EQ(NSFItemGetLong(note, "$FileSize", 0), 20481);
}

}  // namespace
