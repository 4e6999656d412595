// The item's font table: faces read from "$Fonts", new faces added once under
// their usual spelling, the RTF font table, the merges that fill the session's
// face remapping, damaged and unwritable tables, and the style mappings.
#include <cstring>
#include <string>

#include "item_fixture.h"
#include "records/records.h"
#include "rich_text_soundness.h"
#include "session/lmbcs.h"

using namespace tolvo::test;

namespace {

// Builds one zeroed face record for a test's "$Fonts" table. The family defaults to 0, so a test
// sets it only where the RTF output depends on it.
CDFACE Face(BYTE id, const char* name, BYTE family = 0) {
    CDFACE face{};
    face.Face = id;
    face.Family = family;
    // The copy stops one byte short of the array, so the last byte keeps the zero from the
    // initialiser and a longer name is cut but still terminated.
    std::strncpy(face.Name, name, sizeof face.Name - 1);
    return face;
}

class FontTable : public ItemTest {
protected:
    // A note from SavedNote holds only a form and a subject, so the create flag 1 is what gives it
    // a "Body" to bind to. The item borrows the note, which the fixture closes after its soundness
    // check.
    std::unique_ptr<OrvekRTItem> Bound(NOTEHANDLE note) {
        auto item = NewItem();
        EXPECT_EQ(item->ConnectBackend(note, "Body", 1), 0);
        return item;
    }
    // Returns void because ASSERT_EQ needs it. A failed assertion leaves this helper only, and the
    // calling test goes on.
    void AddFonts(NOTEHANDLE note, const std::vector<CDFACE>& faces) {
        RichText fonts;
        fonts.fontTable(faces);
        ASSERT_EQ(fonts.appendTo(note, "$Fonts"), 0);
    }
    // Gives the added faces as one comma-separated string in table order. The 115 characters cut
    // off include the comma after the last standard face, so the result starts with a name; a list
    // no longer than that gives an empty string.
    std::string Faces(OrvekRTItem* item) {
        char list[4096];
        item->ListFontFaces(list, sizeof list);
        std::string all = list;
        return all.size() > 115 ? all.substr(115) : "";  // after the 8 standard faces
    }
};

// The rows run in order against one item, so each expected list builds on the rows before it.
// "arial" finds id 5 again under the first spelling, generic names answer a standard id and add
// nothing, quotes are stripped, and a line break ends the name.
TEST_F(FontTable, DefineFontAddsEachFaceOnce) {
    NOTEHANDLE note = SavedNote();
    auto item = Bound(note);
    EXPECT_EQ(NewItem()->DefineFont("Arial"), 0);  // not connected
    const struct {
        const char* name;
        BYTE id;
        const char* faces;
    } cases[] = {
        {"Arial", 5, "Arial"},
        {"arial", 5, "Arial"},
        {"sans-serif", FONT_FACE_SWISS, "Arial"},
        {"serif", FONT_FACE_ROMAN, "Arial"},
        {"monospace", FONT_FACE_TYPEWRITER, "Arial"},
        {"'Times New Roman'", 6, "Arial,Times New Roman"},
        {"symbol", 7, "Arial,Times New Roman,Symbol"},
        {"Fancy\nName", 8, "Arial,Times New Roman,Symbol,Fancy"},
        {"", 0, "Arial,Times New Roman,Symbol,Fancy"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(item->DefineFont(c.name), c.id) << c.name;
        EXPECT_EQ(Faces(item.get()), c.faces) << c.name;
    }
    // Four faces were added one by one, yet the note still holds a single "$Fonts" value.
    EXPECT_EQ(ItemValues(note, "$Fonts").size(), 1u);
    char name[MAXFACESIZE];
    // Id 4 is a standard face that the note's table does not hold, 7 was added above, and 99
    // belongs to no face.
    ASSERT_TRUE(item->FindFaceByID(4, name));
    EXPECT_STREQ(name, "Default Monospace");
    ASSERT_TRUE(item->FindFaceByID(7, name));
    EXPECT_STREQ(name, "Symbol");
    EXPECT_FALSE(item->FindFaceByID(99, name));
}

// Faces named in other scripts keep their characters whole: the name is
// cleaned character by character and cut to 31 bytes on a whole character.
TEST_F(FontTable, FaceNamesKeepTheirCharactersWhole) {
    NOTEHANDLE note = SavedNote();
    auto item = Bound(note);
    const struct {
        const char* name;
        const char* face;
    } cases[] = {
        {"ＭＳ ゴシック", "ＭＳ ゴシック"},
        {"'Noto Sans 東京'", "Noto Sans 東京"},
        {"Grüße, Straße", "Grüße Straße"},
        {"Emoji 😀 Face", "Emoji 😀 Face"},
        // Eleven characters of three LMBCS bytes each: ten fit in 31 bytes.
        {"東東東東東東東東東東京", "東東東東東東東東東東"},
    };
    // The first face added to a note without "$Fonts" gets id 5. Each row adds exactly one face,
    // so the expected id rises by one per row.
    BYTE id = 5;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = TextToLMBCS(c.name);
        EXPECT_EQ(item->DefineFont(name.c_str()), id);
        char face[MAXFACESIZE] = {};
        ASSERT_TRUE(item->FindFaceByID(id, face));
        EXPECT_EQ(TextFromLMBCS(face), c.face);
        EXPECT_LE(std::strlen(face), size_t(MAXFACESIZE - 1));
        // The lookup has to match the name as stored, not as given: the last row passes 33 bytes
        // while the table holds 30, and the third row's comma is gone from its face.
        EXPECT_EQ(item->DefineFont(name.c_str()), id) << "found again by the same name";
        ++id;
    }
    EXPECT_SOUND_RICH_TEXT(note, "$Fonts");
}

// The ids are deliberately out of order. The new one is 9 + 1 = 10, not the gap at 6 and not 8,
// which counting the faces or following the last one would give. The list keeps the stored order,
// not the id order.
TEST_F(FontTable, NewIdFollowsTheHighest) {
    NOTEHANDLE note = SavedNote();
    AddFonts(note, {Face(5, "A"), Face(9, "B"), Face(7, "C")});
    auto item = Bound(note);
    EXPECT_EQ(Faces(item.get()), "A,B,C");
    EXPECT_EQ(item->DefineFont("D"), 10);
}

TEST_F(FontTable, RtfFontTable) {
    NOTEHANDLE note = SavedNote();
    AddFonts(note, {Face(5, "Arial", 0x20), Face(6, "Wingdings", 0x50)});
    auto item = Bound(note);
    char rtf[1024];
    WORD wingdings = 0;
    // The last argument receives the id under which Wingdings is listed: 6 here, 5 for the second
    // note, and 3 when the table has none and an entry is supplied.
    ASSERT_TRUE(item->ListFontFacesAsRTF(rtf, sizeof rtf, &wingdings));
    EXPECT_EQ(wingdings, 6);
    EXPECT_STREQ(rtf,
                 "{\\fonttbl{\\f0\\froman Tms Rmn;}{\\f1\\fswiss Helv;}{\\f2\\fmodern Courier;}"
                 "{\\f5\\fswiss \\fcharset0 \nArial;}{\\f6\\fnil\\fcharset2 \nWingdings;}}");
    // Wingdings as the ninth entry is \f5; without it a \f3 entry stands in.
    NOTEHANDLE other = SavedNote();
    // The lower-case name is still recognised: it is written as "Wingdings" with charset 2, as
    // above, although its family is 0 here and 0x50 there.
    AddFonts(other, {Face(5, "wingdings")});
    auto second = Bound(other);
    ASSERT_TRUE(second->ListFontFacesAsRTF(rtf, sizeof rtf, &wingdings));
    EXPECT_EQ(wingdings, 5);
    EXPECT_EQ(std::string(rtf).find("\\f3"), std::string::npos);
    EXPECT_NE(std::string(rtf).find("{\\f5\\fnil\\fcharset2 \nWingdings;}"), std::string::npos);
    NOTEHANDLE plain = SavedNote();
    auto third = Bound(plain);
    ASSERT_TRUE(third->ListFontFacesAsRTF(rtf, sizeof rtf, &wingdings));
    EXPECT_EQ(wingdings, 3);
    EXPECT_NE(std::string(rtf).find("{\\f3\\fnil\\fcharset2 \nWingdings;}"), std::string::npos);
    // Nine characters and the terminator fill the 10 bytes. A cut list still counts as success,
    // and the id pointer may be null.
    ASSERT_TRUE(third->ListFontFacesAsRTF(rtf, 10, nullptr));  // cut to the buffer
    EXPECT_EQ(std::strlen(rtf), 9u);
}

TEST_F(FontTable, MergesRemapFaceIds) {
    NOTEHANDLE note = SavedNote();
    AddFonts(note, {Face(5, "Arial"), Face(6, "Georgia")});
    auto item = Bound(note);
    std::vector<Bytes> before = ItemValues(note, "$Fonts");

    // Every face known under another id: the remapping only.
    NOTEHANDLE source = SavedNote();
    AddFonts(source, {Face(5, "georgia"), Face(6, "ARIAL")});
    ASSERT_EQ(item->MergeFontTables(source), 0);
    // The remapping belongs to the session, not to the item, so the same arrays are read after
    // merges into different items. Each merge replaces what the one before left there.
    _internal_SESS* s = session->internal;
    EXPECT_EQ(s->remap_count, 2);
    // Entry i maps remap_from[i] to remap_to[i], and case is ignored: the source's "georgia" is 5
    // and the note's "Georgia" is 6, so 5 becomes 6, while "ARIAL" goes from 6 to 5.
    EXPECT_EQ(s->remap_from[0], 5);
    EXPECT_EQ(s->remap_to[0], 6);
    EXPECT_EQ(s->remap_to[1], 5);
    EXPECT_EQ(ItemValues(note, "$Fonts"), before);

    // A new face is appended under a new id.
    RichText table;
    table.fontTable({Face(5, "Arial"), Face(9, "Verdana")});
    const Bytes& record = table.records()[0].canonical;
    ASSERT_EQ(item->MergeWithCDFONTTABLE(reinterpret_cast<const char*>(record.data()), SIG_CD_FONTTABLE,
                                         (DWORD)record.size()),
              0);
    // Arial takes an entry although its id stays 5. Verdana comes in as 9 but gets 7, one above
    // the note's highest id.
    EXPECT_EQ(s->remap_count, 2);
    EXPECT_EQ(s->remap_to[1], 7);
    EXPECT_EQ(Faces(item.get()), "Arial,Georgia,Verdana");
    EXPECT_EQ(ItemValues(note, "$Fonts").size(), 1u);

    // A note without "$Fonts" takes the other one whole, and its item names
    // the faces by it (the copied records keep their ids).
    NOTEHANDLE empty = SavedNote();
    auto third = Bound(empty);
    ASSERT_EQ(third->MergeFontTables(source), 0);
    EXPECT_EQ(ItemValues(empty, "$Fonts"), ItemValues(source, "$Fonts"));
    // Copied records need no remapping, and the two entries of the previous merge must not linger,
    // or ids would be changed wrongly.
    EXPECT_EQ(s->remap_count, 0);
    EXPECT_EQ(Faces(third.get()), "georgia,ARIAL");
    char name[MAXFACESIZE] = "";
    ASSERT_TRUE(third->FindFaceByID(6, name));
    EXPECT_STREQ(name, "ARIAL");

    // The same names in the same places under other ids: still remapped.
    NOTEHANDLE shifted = SavedNote();
    AddFonts(shifted, {Face(6, "Georgia"), Face(7, "Arial")});
    ASSERT_EQ(third->MergeFontTables(shifted), 0);
    EXPECT_EQ(s->remap_count, 2);
    // Georgia goes from 6 to 5 and Arial from 7 to 6. Comparing only names and positions would
    // take the two tables for equal and miss this.
    EXPECT_EQ(s->remap_to[0], 5);
    EXPECT_EQ(s->remap_to[1], 6);
    EXPECT_EQ(Faces(third.get()), "georgia,ARIAL");
}

TEST_F(FontTable, DamagedAndForeignTables) {
    NOTEHANDLE note = SavedNote();
    // A count of faces running past the value.
    Bytes value = {0x01, 0x00, 0x8B, 0xFF, 6 + 34, 0, 3, 0};
    // The record's length leaves room for one face of 34 bytes, while its count says 3.
    value.resize(value.size() + 34, 'a');
    // The first two bytes are the item's type word, which the call takes separately. ItemValues
    // returns it in front again, so the check below compares against the whole value.
    ASSERT_EQ(NSFItemAppend(note, 0, "$Fonts", 6, TYPE_COMPOSITE, value.data() + 2, value.size() - 2), 0);
    auto item = NewItem();
    // A damaged table does not stop the item from binding. InitialFontTable reports it, and only
    // the 8 standard faces are known.
    EXPECT_EQ(item->ConnectBackend(note, "Body", 1), 0);
    EXPECT_EQ(item->InitialFontTable(), kBadArgument);
    EXPECT_EQ(item->internal->font_face_count, 8);
    EXPECT_EQ(item->DefineFont("Arial"), 0);  // nothing added to a damaged table
    EXPECT_EQ(ItemValues(note, "$Fonts"), std::vector<Bytes>{value});
    EXPECT_EQ(item->RecordFontFaces(nullptr, 0), 0);

    // "$Fonts" of another type.
    NOTEHANDLE text = SavedNote();
    NSFItemSetText(text, "$Fonts", "Arial", MAXWORD);
    auto second = NewItem();
    second->ConnectBackend(text, "Body", 1);
    EXPECT_EQ(second->InitialFontTable(), kBadArgument);
    // Unlike the damaged table, a "$Fonts" of another type does not keep a face from being added.
    EXPECT_EQ(second->DefineFont("Arial"), 5);
    EXPECT_EQ(second->MergeFontTables(note), kBadArgument);
}

// Makes an allocation fail at successive points until DefineFont answers 0, then checks that
// neither the stored table nor the item's own list took the new face.
TEST_F(FontTable, FailedWriteKeepsTheTable) {
    NOTEHANDLE note = SavedNote();
    AddFonts(note, {Face(5, "Arial")});
    auto item = Bound(note);
    std::vector<Bytes> before = ItemValues(note, "$Fonts");
    bool refused = false;
    for (DWORD n = 1; n <= 3 && !refused; ++n) {
        VadavFailAllocationAfter(n);
        BYTE id = item->DefineFont("Tahoma");
        // Switched off before the checks, which read the note themselves and must not meet the
        // failure.
        VadavFailAllocationAfter(0);
        if (id == 0) {
            refused = true;
            EXPECT_EQ(ItemValues(note, "$Fonts"), before);
            EXPECT_EQ(Faces(item.get()), "Arial");
        }
    }
    // Without this the test would pass even if no attempt was refused and the checks in the loop
    // never ran.
    EXPECT_TRUE(refused);
}

// Style mappings need no connected item. The last argument picks one of two lists, and internal
// mappings go into list 1. Overlong names are cut: 200 characters of style to 127, 40 of face to
// 31.
TEST_F(FontTable, StyleMappings) {
    auto item = NewItem();
    EXPECT_STREQ(item->CreateInternalStyleMapping("s1", "Arial", 0x0A000005), "Arial");
    std::string longStyle(200, 's');
    item->CreateInternalStyleMapping(longStyle.c_str(), std::string(40, 'f').c_str(), 0x0A000006);
    style_mapping_node* node = item->GetStyleMappingByFontID(0x0A000006, 1);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(std::strlen(node->style_name), 127u);
    EXPECT_EQ(std::strlen(node->face), 31u);
    EXPECT_EQ(node->kind, STYLE_MAPPING_INTERNAL);
    EXPECT_EQ(item->GetStyleMappingByFontID(0x0A000006, 0), nullptr);  // the first list is empty
    EXPECT_STREQ(item->GetStyleMappingByFontID(0x0A000005, 1)->style_name, "s1");
    item->ClearStyleMappings(1);
    EXPECT_EQ(item->GetStyleMappingByFontID(0x0A000005, 1), nullptr);
}

}  // namespace
