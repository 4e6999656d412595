// Item properties: numbers and switches, texts and read-only rows, names in
// any case, formula items, the page header and footer, the list of rich-text
// fields and the form name.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "item_fixture.h"
#include "session/colours.h"
#include "records/records.h"

using namespace tolvo::test;

namespace {

// Helpers for reading a property as a string and for tying a new item to the Body field of an open
// note.
class Properties : public ItemTest {
protected:
    // The buffer is one byte longer than the length passed, which leaves room for the terminator.
    // The string is built from the returned length, so a wrong length fails the comparison even
    // when the characters are right.
    std::string Text(OrvekRTItem* item, const char* name) {
        char buffer[4097] = {0};
        WORD length = item->GetPropertyText(name, buffer, 4096);
        return std::string(buffer, length);
    }
    std::unique_ptr<OrvekRTItem> Bound(NOTEHANDLE note) {
        auto item = NewItem();
        // EXPECT is used because a fatal ASSERT needs a function that returns void. After a failed
        // connect the caller still receives the item, unconnected.
        EXPECT_EQ(item->ConnectBackend(note, "Body", 1), 0);
        return item;
    }
};

// The one lookup of the table: every row by its name in any case, which
// holds only while the rows stand in ascending order.
TEST(ItemPropertyTable, EveryRowFoundInAnyCase) {
    // The table ends at a row whose name is null. Comparing row addresses, not names, also catches
    // two rows whose names differ only in case.
    for (const rtitem_property* row = rtitem_prop_table; row->name; ++row) {
        std::string upper = row->name;
        // The cast matters because toupper is undefined for negative values, which a plain char
        // may hold.
        for (char& c : upper) c = char(toupper((unsigned char)c));
        EXPECT_EQ(LookupItemProperty(row->name), row) << row->name;
        EXPECT_EQ(LookupItemProperty(upper.c_str()), row) << upper;
    }
    EXPECT_EQ(LookupItemProperty("Nothing"), nullptr);
    EXPECT_EQ(LookupItemProperty(""), nullptr);
    EXPECT_EQ(LookupItemProperty(nullptr), nullptr);
}

TEST_F(Properties, NumbersAndSwitches) {
    auto item = NewItem();
    // The width is set and read in inches but stored in twips: 6.5 * 1440 = 9360.
    item->SetPropertyNumber("DefaultTableWidth", 6.5);
    EXPECT_EQ(item->GetPropertyNumber("DefaultTableWidth"), 6.5);
    EXPECT_EQ(item->default_table_width, 9360);
    const struct {
        double value;
        double stored;
    } switches[] = {{0.5, 0}, {-3, 1}, {1, 1}, {0, 0}, {65536, 0}};
    for (const auto& s : switches) {
        item->SetPropertyNumber("AutoSave", s.value);
        EXPECT_EQ(item->GetPropertyNumber("autosave"), s.stored) << s.value;
    }
    item->SetPropertyNumber("ForceToWindow", 1);
    EXPECT_EQ(item->internal->force_to_window, 1);
    EXPECT_EQ(item->SetPropertyNumber("IsConnected", 1), 0);  // read-only
    EXPECT_EQ(item->is_connected, 0);
    // Reading a text property as a number gives 0, just as an unknown name does, so a zero result
    // does not prove that the property exists.
    EXPECT_EQ(item->GetPropertyNumber("HyperlinkFont"), 0.0);
    EXPECT_EQ(item->GetPropertyNumber("NoSuchThing"), 0.0);
}

TEST_F(Properties, TextsInAnyCaseAndReadOnlyRows) {
    auto item = NewItem();
    EXPECT_EQ(item->SetPropertyText("IsConnected", "1", 0), 0);
    // Reading a numeric property as text gives an empty string.
    EXPECT_EQ(Text(item.get(), "AutoSave"), "");
    EXPECT_EQ(item->SetPropertyText("HyperLinkFont", "Red", 0), 1);
    EXPECT_EQ(Text(item.get(), "hyperlinkfont"), "Red");
    // The preference is matched in any case and read back in its standard spelling. It also sets a
    // global, so the change reaches beyond this item.
    EXPECT_EQ(item->SetPropertyText("ClientPreference", "WEB", 0), 1);
    EXPECT_EQ(Text(item.get(), "ClientPreference"), "Web");
    EXPECT_EQ(global_client_preference, (DWORD)CLIENT_PREFERENCE_WEB);
    // An unknown word still reports success but puts the preference back to its default. "Webx"
    // shows that the whole word must match, not just its beginning.
    EXPECT_EQ(item->SetPropertyText("ClientPreference", "Webx", 0), 1);
    EXPECT_EQ(Text(item.get(), "ClientPreference"), "Vadav");
    EXPECT_EQ(global_client_preference, (DWORD)CLIENT_PREFERENCE_VADAV);
    EXPECT_EQ(item->SetPropertyText("Theme", "x", 0), 0);
    EXPECT_EQ(item->SetPropertyText("HyperlinkFont=Red", nullptr, 0), 1);  // no row takes a property string
    EXPECT_EQ(item->SetPropertyText("HyperlinkFont", nullptr, 0), 0);
    // Cut at the length asked for.
    char small[4];
    // The length excludes the terminator, so a buffer needs one byte more than it: three
    // characters and a zero fill these four bytes.
    EXPECT_EQ(item->GetPropertyText("PopUpFont", small, 3), 3);
    EXPECT_STREQ(small, "Hig");
}

TEST_F(Properties, NoteFactsWhileConnected) {
    NOTEID id = 0;
    NOTEHANDLE note = SavedNote(&id);
    auto item = Bound(note);
    char hex[16];
    // The property gives the note ID in upper-case hex without leading zeros, so the expected text
    // is built the same way.
    std::snprintf(hex, sizeof hex, "%lX", (unsigned long)id);
    EXPECT_EQ(Text(item.get(), "NoteID"), hex);
    EXPECT_EQ(Text(item.get(), "FieldName"), "Body");
    EXPECT_EQ(Text(item.get(), "FilePath"), kDatabase);
    EXPECT_EQ(Text(item.get(), "FormName"), "Memo");
    EXPECT_EQ(Text(item.get(), "FontFaces").substr(0, 14), "Default Serif,");
    char form[64];
    // The starting value 9 shows that the call really writes the flag.
    DWORD isDefault = 9;
    EXPECT_EQ(item->GetFormName(form, sizeof form, &isDefault), 0);
    EXPECT_EQ(isDefault, 0u);
    auto unbound = NewItem();
    EXPECT_EQ(unbound->GetFormName(form, sizeof form, nullptr), kNotConnected);
    EXPECT_EQ(unbound->GetRTFields(form, sizeof form, 0, 0), kNotConnected);
    EXPECT_EQ(item->GetRTFields(nullptr, 0, 0, 0), kClassBadArgument);
}

TEST_F(Properties, RichTextFieldsListedOnce) {
    NOTEHANDLE note = SavedNote();
    RichText body;
    // The three runs of 30000 bytes end up as three items named Body, which the next check
    // confirms. The field list must still name Body once.
    for (int i = 0; i < 3; ++i) body.text(std::string(30000, 'a' + i));
    ASSERT_EQ(body.appendTo(note, "Body"), 0);
    ASSERT_EQ(ItemValues(note, "Body").size(), 3u);
    RichText other;
    other.text("x");
    ASSERT_EQ(other.appendTo(note, "$Other"), 0);
    ASSERT_EQ(other.appendTo(note, "Notes"), 0);
    ASSERT_EQ(NSFItemAppend(note, 0, "Mime", 4, TYPE_MIME_PART, "xx", 2), 0);
    auto item = Bound(note);
    char list[256];
    // With both switches off, the name starting with a dollar sign and the MIME part are left out.
    // With both on, they appear in the order in which the items were appended.
    ASSERT_EQ(item->GetRTFields(list, sizeof list, 0, 0), 0);
    EXPECT_STREQ(list, "Body,Notes");
    ASSERT_EQ(item->GetRTFields(list, sizeof list, 1, 1), 0);
    EXPECT_STREQ(list, "Body,$Other,Notes,Mime");
}

TEST_F(Properties, FormulaItems) {
    NOTEHANDLE note = SavedNote();
    auto item = Bound(note);
    // The property is stored in the item $WindowTitle as a compiled formula, and reading it gives
    // the source text back.
    EXPECT_EQ(item->SetPropertyText("WindowTitle", "Subject + \"!\"", 0), 1);
    EXPECT_EQ(GetFieldDatatype(note, "$WindowTitle"), TYPE_FORMULA);
    EXPECT_EQ(Text(item.get(), "windowtitle"), "Subject + \"!\"");
    // A formula that does not compile leaves the item and sets the detail.
    EXPECT_EQ(Written(*item, item->SetFormulaItem("$WindowTitle", "Subject +", 0 + 9)), kBadArgument);
    EXPECT_EQ(item->error_detail, kClassBadArgument);
    EXPECT_EQ(Text(item.get(), "WindowTitle"), "Subject + \"!\"");
    // An empty formula deletes the item instead of storing an empty one.
    EXPECT_EQ(Written(*item, item->SetFormulaItem("$WindowTitle", "", 0)), 0);
    EXPECT_FALSE(NSFItemIsPresent(note, "$WindowTitle", 12));
    // The starting "x" shows that a refused read empties the buffer as well as returning 0.
    char out[64] = "x";
    EXPECT_EQ(item->GetFormulaItem("Subject", out, sizeof out), 0);  // a text item
    EXPECT_STREQ(out, "");
}

TEST_F(Properties, HeaderAndFooter) {
    NOTEHANDLE note = SavedNote();
    auto item = Bound(note);
    ASSERT_EQ(Written(*item, item->SetFooter("Page 1", nullptr, nullptr)), 0);
    std::vector<Bytes> footer = ItemValues(note, "$Footer");
    ASSERT_EQ(footer.size(), 1u);
    const Bytes& v = footer[0];
    // The value is a 2-byte type word followed by a 50-byte record: 43 fixed bytes, then "Page 1"
    // with its terminator, 7 bytes. Offsets written as 2 + n count from the start of the record.
    ASSERT_EQ(v.size(), 2u + 50);
    EXPECT_EQ(Word(&v[0]), TYPE_COMPOSITE);
    EXPECT_EQ(Word(&v[2]), SIG_CD_HEADER);
    EXPECT_EQ(Word(&v[4]), 50);
    EXPECT_EQ(v[6], 0x20);
    // With no font name given, the default face name is written, including its terminator.
    EXPECT_EQ(Str(v, 7, 19), std::string("Default Sans Serif\0", 19));
    EXPECT_EQ(v[2 + 37], FONT_FACE_SWISS);  // face of the FONTID
    // The stored text length counts the terminator, so six characters give 7.
    EXPECT_EQ(Word(&v[2 + 41]), 7);
    EXPECT_EQ(Str(v, 2 + 43, 7), std::string("Page 1\0", 7));
    // The header replaces the one before; overlong names are refused.
    ASSERT_EQ(Written(*item, item->SetHeader("H", "Bold 12", "Arial")), 0);
    ASSERT_EQ(Written(*item, item->SetHeader("H2", "Bold 12", "Arial")), 0);
    EXPECT_EQ(ItemValues(note, "$Header").size(), 1u);
    EXPECT_EQ(Written(*item, item->SetHeader("x", std::string(31, 's').c_str(), nullptr)), kBadArgument);
    EXPECT_EQ(Written(*item, item->SetFooter("x", nullptr, std::string(31, 'f').c_str())), kBadArgument);
}

TEST_F(Properties, NonStandardFontsAddFaces) {
    NOTEHANDLE note = SavedNote();
    auto item = Bound(note);
    EXPECT_EQ(item->SetPropertyText("NonStandardFonts", "Georgia,,Tahoma", 0), 1);
    // The standard face list is 114 characters long, and the comma that joins the added faces
    // makes 115. The empty entry between the two commas adds no face.
    EXPECT_EQ(Text(item.get(), "FontFaces").substr(115), "Georgia,Tahoma");
}

}  // namespace
