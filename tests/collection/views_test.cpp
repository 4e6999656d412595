// View columns read back as descriptors and as export item lists, and views
// saved from definitions (their items byte by byte, then read as views).
#include <string>
#include <tuple>
#include <vector>

#include <vadav/design.h>
#include <vadav/formula.h>
#include <vadav/memory.h>

#include "base/status.h"
#include "session/design.h"
#include "session/lmbcs.h"
#include "collection_fixture.h"

using namespace tolvo::test;

namespace {

// Starts with an empty database; each test makes the views it needs. The two helpers read a view
// both ways, as the export item list and as a chain of column descriptors, so that a test can
// compare what each of them leaves out.
class Views : public CollectionTest {
protected:
    void SetUp() override {
        CollectionTest::SetUp();
        db = Database("views.nsf");
    }
    std::string ItemList(const char* view, int skip = 0, int size = 2040) {
        // Filled with 'x' so that a buffer the function leaves untouched can't pass for an empty
        // list.
        std::vector<char> buffer(size, 'x');
        GenerateItemListFromFromView(session.get(), db, view, buffer.data(), size, skip);
        return buffer.data();
    }
    std::vector<std::string> ColumnNames(const char* view) {
        BYTE viewData[16];
        std::vector<std::string> names;
        report_column* list = GetColumnDataFromView(session.get(), db, view, viewData, 0);
        for (report_column* c = list; c; c = c->next) names.push_back(c->item_name);
        // The chain belongs to the caller. The names are copied into strings first, because the
        // descriptors are gone after this call.
        CleanupReportColumns(session.get(), list);
        return names;
    }
    DBHANDLE db = NULLHANDLE;
};

TEST_F(Views, ItemListFromColumns) {
    View(db, "Report", "SELECT @All",
         {{"Due Date (UTC)", "DueDate", "@Text(DueDate)", VCF1_M_Sort, 10},
          {"", "Calc", "x := 1; x", 0, 10},
          {"", "Icon", "1", VCF1_M_Icon, 2},
          {"", "$5", "@Text(3)", 0, 10},
          {"Reply", "Reply", "\"r\"", VCF1_M_Response, 10},
          {"City", "City", nullptr, 0, 12}});
    // A column with a formula gives formula=name. The name comes from the title, where spaces
    // become underscores and brackets are dropped, or else from the item name; "$5" is replaced by
    // Column3. A formula with several statements is wrapped in @Do. The icon and response columns
    // are left out, and City, without a formula, stands alone.
    EXPECT_EQ(ItemList("Report"), "@Text(DueDate)=Due_Date_UTC,@Do(x := 1; x)=Calc,@Text(3)=Column3,City");
    // With skip set to 1 the @Do column is left out. The name Column3 does not change, so it
    // doesn't depend on which entries are written.
    EXPECT_EQ(ItemList("Report", 1), "@Text(DueDate)=Due_Date_UTC,@Text(3)=Column3,City");
    EXPECT_EQ(ItemList("Report", 0, 31), "") << "a buffer under 32 bytes stays empty";
    EXPECT_EQ(ItemList("Missing"), "");

    BYTE viewData[16];
    // Filled with 0xAA so that the zero expected in the last byte must have been written by the
    // call.
    memset(viewData, 0xAA, sizeof viewData);
    report_column* list = GetColumnDataFromView(session.get(), db, "Report", viewData, 1);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(viewData[15], 0) << "cleared once the format is found";
    EXPECT_STREQ(list->title, "Due Date (UTC)");
    EXPECT_STREQ(list->formula, "@Text(DueDate)");
    // The column was made with a width of 10, which the descriptor gives as 40.
    EXPECT_EQ(list->display_width, 40);
    EXPECT_EQ(list->font_id, 0x0A000001u);
    CleanupReportColumns(session.get(), list);
    // Icon and response columns are missing here too, but "$5" keeps its stored name: Column3 is
    // made for the item list only.
    EXPECT_EQ(ColumnNames("Report"), (std::vector<std::string>{"DueDate", "Calc", "$5", "City"}));
}

// Names beyond ASCII keep their letters (stored as LMBCS, whose bytes for
// them may look like ASCII ones) where every XML parser takes them in a
// name: "×" and "€" are no letters.
TEST_F(Views, ItemListKeepsLettersBeyondASCII) {
    // The literals are split before "e" because a hex escape takes every hex digit that follows,
    // and "\x9Fe" would be read as one escape.
    const std::string title = TextToLMBCS("Gr\xC3\xB6\xC3\x9F" "e \xC3\x97 \xE2\x82\xAC \xE6\x9D\xB1\xE4\xBA\xAC");
    const std::string formula = TextToLMBCS("@Text(Gr\xC3\xB6\xC3\x9F" "e)");
    const std::string item = TextToLMBCS("Ma\xC3\x9F");
    const std::string plain = TextToLMBCS("Stra\xC3\x9F" "e");
    View(db, "Names", "SELECT @All",
         {{title.c_str(), "G", formula.c_str(), VCF1_M_Sort, 10},
          {"", item.c_str(), "@Text(1)", 0, 10},
          {"", plain.c_str(), nullptr, 0, 10}});
    // The list comes back as LMBCS and is converted before comparing. Between the two words of the
    // title stand three spaces, which become the three underscores, while the two signs vanish
    // without a trace.
    EXPECT_EQ(TextFromLMBCS(ItemList("Names")),
              "@Text(Gr\xC3\xB6\xC3\x9F" "e)=Gr\xC3\xB6\xC3\x9F" "e___\xE6\x9D\xB1\xE4\xBA\xAC,"
              "@Text(1)=Ma\xC3\x9F,Stra\xC3\x9F" "e");
}

TEST_F(Views, SemicolonNamesAreTriedWithCommas) {
    View(db, "Sales,Orders", "SELECT @All", {{"Customer", "Customer", nullptr, VCF1_M_Sort, 10}});
    EXPECT_EQ(ItemList("Sales;Orders"), "Customer");
    // Only the semicolon is replaced: "Sales,Returns" names no view either, so the list stays
    // empty.
    EXPECT_EQ(ItemList("Sales;Returns"), "");
}

TEST_F(Views, ListEndsAtTheLastWholeEntry) {
    std::vector<std::string> formulas;
    std::vector<VADAV_VIEW_COLUMN> columns;
    for (int i = 0; i < 30; ++i)
        formulas.push_back("@Text(\"" + std::string(90, (char)('a' + i % 26)) + "\")");
    // A second loop, so that no pointer into a string is taken while the vector of formulas is
    // still growing.
    for (int i = 0; i < 30; ++i) columns.push_back({"", nullptr, formulas[i].c_str(), 0, 10});
    ASSERT_EQ(VadavCreateView(db, "Wide", "SELECT @All", columns.data(), 30, 0, "", nullptr), 0);
    // Thirty formulas of 99 characters come to 2970 even without their names: too much for the
    // default buffer of 2040 bytes, but not for this one.
    std::string full = ItemList("Wide", 0, 65406);
    std::string cut = ItemList("Wide");
    ASSERT_GT(full.size(), 2039u);
    ASSERT_LE(cut.size(), 2039u);
    ASSERT_FALSE(cut.empty());
    EXPECT_EQ(full.compare(0, cut.size(), cut), 0);
    // In the full list a comma must follow where the short one ends, so the cut falls between two
    // entries.
    EXPECT_EQ(full[cut.size()], ',') << "cut inside an entry";
    // An entry is the formula's 99 characters with "=" and a short name, so 110 covers one. Less
    // than that may be left unused in the buffer.
    EXPECT_GT(cut.size() + 110, 2039u) << "a further entry would have fitted";
}

TEST_F(Views, DamagedFormatGivesNoColumns) {
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db, &note), 0);
    // The note is put together by hand, class included, so that it can carry a format that does
    // not match its own column count.
    WORD viewClass = NOTE_CLASS_VIEW;
    NSFNoteSetInfo(note, _NOTE_CLASS, &viewClass);
    NSFItemSetText(note, "$TITLE", "Damaged", MAXWORD);
    // A table format claiming three columns, with none behind it.
    BYTE format[] = {1, 0, 3, 0, 0, 0, 0, 0, 0, 0};
    NSFItemAppend(note, ITEM_SUMMARY, "$ViewFormat", 11, TYPE_VIEW_FORMAT, format, sizeof format);
    ASSERT_EQ(NSFNoteUpdate(note, 0), 0);
    NSFNoteClose(note);
    EXPECT_TRUE(ColumnNames("Damaged").empty());
    EXPECT_EQ(ItemList("Damaged"), "");
}

/* A definition of named columns (null: no name) with their Flags1. */
struct Definition {
    // Owns what the view structures point to: texts keeps the strings, columns the descriptors,
    // and view the pointers to both. A definition must therefore outlive each SaveView that reads
    // it.
    view_definition view{};
    std::vector<view_column_definition> columns;
    std::vector<std::string> texts;

    Definition(const char* title, const char* selection,
               std::initializer_list<std::tuple<const char*, const char*, const char*, WORD>> list) {
        // Text() hands out pointers into this vector, so it must never reallocate. The title and
        // the selection take two places and each column at most three.
        texts.reserve(2 + 3 * list.size());
        view.title = Text(title);
        view.selection = Text(selection);
        view.table_format.Header.Version = VIEW_FORMAT_VERSION;
        view.table_format2.Length = VIEW_TABLE_FORMAT2_SIZE;
        columns.resize(list.size());
        size_t i = 0;
        for (const auto& [columnTitle, name, formula, flags] : list) {
            view_column_definition& c = columns[i++];
            c.title = Text(columnTitle);
            // Allocated with strdup, not taken from texts, because SaveView fills in a missing
            // name itself and the destructor frees them all alike.
            c.item_name = name ? strdup(name) : nullptr;
            c.formula = Text(formula);
            c.format.Signature = VIEW_COLUMN_FORMAT_SIGNATURE;
            c.format.Flags1 = flags;
            c.format.TitleSize = (WORD)strlen(columnTitle);
            // Only tells that there is a formula. The size that gets saved is that of the compiled
            // formula.
            c.format.FormulaSize = formula ? 1 : 0;
            c.format.DisplayWidth = 10;
        }
        // Linked after the vector has its final size, so that the addresses hold. Writing k + 1 <
        // size() keeps an empty list from wrapping below zero.
        for (size_t k = 0; k + 1 < columns.size(); ++k) columns[k].next = &columns[k + 1];
        view.first_column = columns.empty() ? nullptr : &columns[0];
    }
    ~Definition() {
        for (auto& c : columns) free(c.item_name);
    }
    char* Text(const char* text) {
        // A null text stays null, which is how a column without a formula is told from one whose
        // formula is empty.
        if (!text) return nullptr;
        texts.push_back(text);
        return texts.back().data();
    }
};

class SavedViews : public Views {
protected:
    // Saves into a new note and returns the status unchecked, so that tests of refused definitions
    // can use it too. The checks use EXPECT because an ASSERT can't be used in a function that
    // returns a value.
    STATUS Save(Definition& d, NOTEID* id = nullptr) {
        NOTEHANDLE note = NULLHANDLE;
        EXPECT_EQ(NSFNoteCreate(db, &note), 0);
        STATUS status = SaveView(db, note, nullptr, &d.view);
        // Read only after SaveView, since the ID of a new note is known once it has been written.
        if (id) NSFNoteGetInfo(note, _NOTE_ID, id);
        NSFNoteClose(note);
        return status;
    }
    std::vector<BYTE> ItemBytes(NOTEID id, const char* name) {
        NOTEHANDLE note = NULLHANDLE;
        EXPECT_EQ(NSFNoteOpen(db, id, 0, &note), 0);
        BLOCKID value{};
        DWORD length = 0;
        std::vector<BYTE> bytes;
        if (NSFItemInfo(note, name, (WORD)strlen(name), nullptr, nullptr, &value, &length) == 0) {
            const BYTE* p = static_cast<const BYTE*>(OSLockBlock(value));
            // The item value starts with its two-byte type, which length includes; only the bytes
            // behind it are returned. An item that isn't there gives an empty vector.
            bytes.assign(p + 2, p + length);
            OSUnlockBlock(value);
        }
        NSFNoteClose(note);
        return bytes;
    }
};

TEST_F(SavedViews, ItemsOfADefinition) {
    Definition d("Orders|orders", "SELECT Form = \"Order\"",
                 {{"Customer", "Customer", nullptr, 0},
                  {"Total", nullptr, "@Text(Qty * 2)", VCF1_M_Sort | VCF1_M_SortCategorize},
                  {"Note", "Note", nullptr, 0}});
    NOTEID id = 0;
    ASSERT_EQ(Save(d, &id), 0);
    // The sorted column came without a name and gets one from its position, the second. The name
    // is written back into the definition, where the destructor frees it.
    EXPECT_STREQ(d.columns[1].item_name, "Item2");

    std::vector<BYTE> collation = ItemBytes(id, "$Collation");
    std::vector<BYTE> expected = {18, 0, 1, 0, 0, 'D', 0x08, 'f', 7, 0, 0, 5, 0, 'I', 't', 'e', 'm', '2'};
    // Only the sorted column appears in the collation; the two unsorted ones leave no trace.
    EXPECT_EQ(collation, expected);

    std::vector<BYTE> formula = ItemBytes(id, "$Formula");
    ASSERT_EQ(NSFFormulaPartCount(formula.data()), 3);
    const char* name = nullptr;
    WORD nameLength = 0;
    const void* part = nullptr;
    // The formula item holds more than the selection: part 1 carries the generated column name
    // together with that column's compiled formula.
    ASSERT_EQ(NSFFormulaGetPart(formula.data(), 1, &name, &nameLength, &part), 0);
    EXPECT_EQ(std::string(name, nameLength), "Item2");
    EXPECT_NE(part, nullptr);

    // The title was "Orders|orders": the view is found by the part after the bar here and by the
    // part before it below.
    EXPECT_EQ(ColumnNames("orders"), (std::vector<std::string>{"Customer", "Item2", "Note"}));
    BYTE viewData[16];
    report_column* list = GetColumnDataFromView(session.get(), db, "Orders", viewData, 1);
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list->next, nullptr);
    EXPECT_STREQ(list->next->formula, "@Text(Qty * 2)");
    CleanupReportColumns(session.get(), list);
    // Names, then titles, then the compiled formula, whose size the column format gives.
    DHANDLE compiled = NULLHANDLE;
    WORD compiledLength = 0;
    STATUS error = 0;
    // Compiled again only to learn its length, so that the sizes below do not depend on a fixed
    // number; the result is freed at once.
    ASSERT_EQ(NSFFormulaCompile("Item2", 5, "@Text(Qty * 2)", 14, &compiled, &compiledLength, &error, nullptr,
                                nullptr, nullptr, nullptr),
              0);
    OSMemFree(compiled);
    std::vector<BYTE> format = ItemBytes(id, "$ViewFormat");
    // Names and titles share one sum because they are equally long: Customer 8, Item2 and Total 5,
    // Note 4, which makes 17 * 2 = 34. Everything but the formula comes to 10 + 96 + 34 + 40 + 60
    // = 240 bytes.
    EXPECT_EQ(format.size(), 10u + 3 * 32 + (8 + 5 + 4) * 2 + compiledLength + 40 + 3 * 20);
    // The second column's entry starts at byte 42, behind the 10 leading bytes and one entry of
    // 32. Its sizes are read with the low byte first.
    size_t second = 10 + 32;
    EXPECT_EQ(format[2], 3) << "columns";
    EXPECT_EQ(format[second + 4] | format[second + 5] << 8, 5) << "item name size";
    EXPECT_EQ(format[second + 8] | format[second + 9] << 8, compiledLength) << "formula size";
}

TEST_F(SavedViews, UnsortedViewHasNoCollation) {
    Definition d("Plain", "", {{"A", "A", nullptr, 0}, {"B", "B", nullptr, 0}});
    d.view.table_format.Columns = 7;  // the list decides
    NOTEID id = 0;
    ASSERT_EQ(Save(d, &id), 0);
    EXPECT_TRUE(ItemBytes(id, "$Collation").empty());
    EXPECT_EQ(ColumnNames("Plain"), (std::vector<std::string>{"A", "B"}));
}

TEST_F(SavedViews, SavedViewReadsInItsOrder) {
    Definition d("ByName", "SELECT Form = \"P\"", {{"Name", "Name", nullptr, VCF1_M_Sort}});
    ASSERT_EQ(Save(d), 0);
    ASSERT_EQ(RefreshDesignCollection(db), 0);
    NOTEID viewId = 0;
    ASSERT_EQ(NIFFindDesignNoteExt(db, "ByName", NOTE_CLASS_VIEW, "-G40n^", &viewId, 0), 0);
    // Created out of alphabetical order, so that alice, bob, carol can only come from the view's
    // sorting.
    NOTEID c1 = Document(db, {{"Form", "P"}, {"Name", "carol"}});
    NOTEID a = Document(db, {{"Form", "P"}, {"Name", "alice"}});
    NOTEID b = Document(db, {{"Form", "P"}, {"Name", "bob"}});
    OrvekCollection* c = Collection();
    EXPECT_EQ(c->AddByView("", "views.nsf", "ByName", nullptr, ""), 3u);
    EXPECT_EQ(Walk(c), Unids(db, {a, b, c1}));
    EXPECT_EQ(ItemList("ByName"), "Name");
}

TEST_F(SavedViews, CalendarFormatIsNotRead) {
    Definition d("Calendar", "", {{"When", "When", nullptr, VCF1_M_Sort}});
    // With this class SaveView still succeeds; it is the two readers that give no columns for it.
    d.view.table_format.Header.Flags = VIEW_CLASS_CALENDAR;
    ASSERT_EQ(Save(d), 0);
    EXPECT_TRUE(ColumnNames("Calendar").empty());
    EXPECT_EQ(ItemList("Calendar"), "");
}

TEST_F(SavedViews, OversizedFormatIsRefusedWhole) {
    // Each title alone fits the 16-bit TitleSize, but the two together make 80,000 bytes, more
    // than a 16-bit size can express.
    std::string longTitle(40000, 't');
    Definition d("Huge", "", {{longTitle.c_str(), "A", nullptr, 0}, {longTitle.c_str(), "B", nullptr, 0}});
    NOTEID id = 0;
    NOTEHANDLE note = NULLHANDLE;
    // Done without Save(), because the note has to stay open after the refusal for its items to be
    // looked at.
    ASSERT_EQ(NSFNoteCreate(db, &note), 0);
    EXPECT_EQ(SaveView(db, note, nullptr, &d.view), ERR_VIEW_FORMAT);
    // The size is checked before anything is written: even the title, which is fine by itself,
    // must not be left on the note.
    EXPECT_FALSE(NSFItemIsPresent(note, "$TITLE", 6));
    EXPECT_FALSE(NSFItemIsPresent(note, "$Formula", 8));
    NSFNoteClose(note);
    (void)id;
    // A formula that does not compile fails the whole save, and the error reaches the caller.
    Definition bad("Bad", "", {{"A", "A", "@Text(", 0}});
    EXPECT_NE(Save(bad), 0);
}

}  // namespace
