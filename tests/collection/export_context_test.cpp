// The export item context: field definitions of a format document, the item
// scan of a sample note, rich-text marks of listed items, and the release
// of what the records own.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include <vadav/item.h>
#include <vadav/note.h>

#include "collection/export.h"
#include "collection_fixture.h"

namespace tolvo::test {
namespace {

class ExportContext : public CollectionTest {
protected:
    void SetUp() override {
        CollectionTest::SetUp();
        db = Database("context.nsf");
        ASSERT_EQ(NSFNoteCreate(db, &note), 0);
        context = NewExportItemContext(session.get(), EXPORT_FORMAT_JSON);
        ASSERT_NE(context, nullptr);
    }
    void TearDown() override {
        FreeExportItemContext(context);
        if (note) NSFNoteClose(note);
        CollectionTest::TearDown();
    }
    void Text(const std::string& name, const std::string& value) {
        NSFItemSetText(note, name.c_str(), value.c_str(), (WORD)value.size());
    }
    void RichText(const char* name) {
        BYTE record[8] = {0x01, 0xFF, 8, 0, 0, 0, 0, 0};
        NSFItemAppend(note, 0, name, (WORD)strlen(name), TYPE_COMPOSITE, record, sizeof record);
    }
    static std::string S(const char* t) { return t ? t : "(null)"; }

    DBHANDLE db = NULLHANDLE;
    NOTEHANDLE note = NULLHANDLE;
    ConvertContext13* context = nullptr;
};

TEST_F(ExportContext, FieldDefinitionsEndAtTheFirstMissingName) {
    Text("Main1Name", " Subject ");
    Text("Main1Len", "");
    Text("Main3Name", "Never");
    WORD count = 0;
    ASSERT_EQ(ParseIterFieldDefinitions(session.get(), note, "Main", 1, 20, EXPORT_FORMAT_JSON, &count,
                                        context->main.items),
              0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(S(context->main.items[0].source), "Subject");
    EXPECT_EQ(context->main.items[0].length, (DWORD)EXPORT_MAX_LENGTH);
    EXPECT_TRUE(context->main.items[0].flags & ITEM_LISTED);
}

TEST_F(ExportContext, FieldDefinitionKindsLengthsAndTypes) {
    struct Field {
        const char* name;
        const char* type;
        const char* length;
        const char* formula;
    } fields[] = {
        {"Price", "Integer", "0", ""},          // 1
        {"Note", "Literal", "70000", "Hello"},  // 2
        {"Db", "", "12", "#DBName"},            // 3
        {"Total", "N", "", "@Sum(1;2)"},        // 4
        {"$$Store", "HM", "", "Body[Everything$Text]"},  // 5
        {"Broken", "", "", "@Left("},           // skipped
        {"Last", "Date", "", "Created"},        // 6
    };
    int n = 1;
    for (const Field& f : fields) {
        std::string base = "Main" + std::to_string(n++);
        Text(base + "Name", f.name);
        Text(base + "Type", f.type);
        Text(base + "Len", f.length);
        Text(base + "Formula", f.formula);
    }
    for (; n <= 20; ++n) Text("Main" + std::to_string(n) + "Name", "F" + std::to_string(n));
    WORD count = 0;
    ASSERT_EQ(ParseIterFieldDefinitions(session.get(), note, "Main", 1, 20, EXPORT_FORMAT_JSON, &count,
                                        context->main.items),
              0);
    // Fields 1 to 19: the broken formula is skipped, field 20 is never read.
    ASSERT_EQ(count, 18);
    const ITER_ITEM* r = context->main.items;
    EXPECT_EQ(S(r[0].source), "Price");
    EXPECT_TRUE(r[0].flags & ITEM_NUMBER);
    EXPECT_DOUBLE_EQ(r[0].minimum, 0);
    EXPECT_DOUBLE_EQ(r[0].maximum, EXPORT_NO_MAXIMUM);
    EXPECT_EQ(r[0].length, (DWORD)EXPORT_MAX_LENGTH);
    EXPECT_TRUE(r[1].flags & ITEM_LITERAL);
    EXPECT_EQ(S(r[1].default_text), "Hello");
    EXPECT_EQ(r[1].length, (DWORD)EXPORT_MAX_LENGTH);
    EXPECT_EQ(S(r[2].source), "#DBName");
    EXPECT_EQ(S(r[2].output_name), "Db");
    EXPECT_TRUE(r[2].flags & ITEM_SPECIAL_NAME);
    EXPECT_EQ(r[2].length, 12u);
    EXPECT_NE(r[3].formula, 0u);
    EXPECT_DOUBLE_EQ(r[3].minimum, -9999999.0);
    EXPECT_EQ(S(r[4].source), "Body");
    EXPECT_TRUE(r[4].flags & ITEM_LETTER_H);
    EXPECT_FALSE(r[4].flags & ITEM_STORE_ONLY);  // H and M clear store only
    EXPECT_EQ(S(r[4].chunk_definition), "Everything");
    EXPECT_EQ(S(r[4].selector), "Text");
    EXPECT_TRUE(r[4].flags & ITEM_HAS_SELECTOR);
    EXPECT_EQ(S(r[5].source), "Last");
    EXPECT_EQ(S(r[5].output_name), "Created");
    EXPECT_TRUE(r[5].flags & ITEM_DATE);
    EXPECT_EQ(S(r[17].source), "F19");

    EXPECT_EQ(ParseIterFieldDefinitions(session.get(), note, "TooLongPrefix", 1, 20, EXPORT_FORMAT_JSON, &count,
                                        context->main.items),
              1028);
}

TEST_F(ExportContext, ItemScanListsSortedItemsWithoutSystemFields) {
    Text("Subject", "s");
    RichText("body");
    Text("$Revisions", "r");
    Text("another", "a");
    Text("Subject", "again");
    ASSERT_EQ(NSFItemScan(note, ListOfFieldsRoutine, context), 0);
    ASSERT_EQ(context->main.count, 3);
    EXPECT_EQ(S(context->main.items[0].source), "another");
    EXPECT_EQ(S(context->main.items[1].source), "body");
    EXPECT_EQ(S(context->main.items[1].output_name), "Body");
    EXPECT_EQ(context->main.items[1].flags, ITEM_RICH_TEXT | ITEM_TYPE_KNOWN);
    EXPECT_EQ(S(context->main.items[2].source), "Subject");
    EXPECT_FALSE(context->main.items[2].flags & ITEM_LISTED);

    // XML names are made valid element names.
    ConvertContext13* xml = NewExportItemContext(session.get(), EXPORT_FORMAT_XML);
    xml->system_fields = 1;
    Text("Due Date", "d");
    ASSERT_EQ(NSFItemScan(note, ListOfFieldsRoutine, xml), 0);
    bool sawRevisions = false, sawDue = false;
    for (WORD i = 0; i < xml->main.count; ++i) {
        if (S(xml->main.items[i].source) == "$Revisions") {
            sawRevisions = true;
            EXPECT_EQ(S(xml->main.items[i].output_name), "_Revisions");
        }
        if (S(xml->main.items[i].source) == "Due Date") {
            sawDue = true;
            EXPECT_EQ(S(xml->main.items[i].output_name), "Due-Date");
        }
    }
    EXPECT_TRUE(sawRevisions && sawDue);
    FreeExportItemContext(xml);
}

TEST_F(ExportContext, CheckItemsMarksRichTextAndLeavesMissingItems) {
    RichText("Body");
    WORD count = 0;
    ASSERT_EQ(ParseIterItemDefinitions(session.get(), EXPORT_FORMAT_JSON, "Body,Missing", &count,
                                       context->main.items, nullptr),
              0);
    context->main.count = count;
    EXPECT_EQ(CheckItemsForTypes(note, context), 0);
    EXPECT_EQ(context->main.items[0].flags & (ITEM_RICH_TEXT | ITEM_TYPE_KNOWN), ITEM_RICH_TEXT | ITEM_TYPE_KNOWN);
    EXPECT_EQ(context->main.items[1].flags & (ITEM_RICH_TEXT | ITEM_TYPE_KNOWN), 0u);

    EXPECT_EQ(DeallocateCtxItemsContents(context), 0);
    EXPECT_EQ(context->main.items[0].source, nullptr);
    EXPECT_EQ(context->main.count, 2);
    EXPECT_EQ(DeallocateCtxItemsContents(nullptr), 257);
}

TEST_F(ExportContext, AContextLetGoComesBackEmptyForTheNextExport) {
    // Records in every group: a scan, a parsed list, a list cut short by a
    // syntax error (its records past the count) and field definitions.
    Text("Subject", "s");
    Text("Link1Name", "Title");
    Text("Link1Formula", "@Sum(1;2)");
    ASSERT_EQ(NSFItemScan(note, ListOfFieldsRoutine, context), 0);
    WORD count = 0;
    ASSERT_EQ(ParseIterItemDefinitions(session.get(), EXPORT_FORMAT_JSON, "Subject=Title,@Sum(1;2)=Total", &count,
                                       context->response.items, &context->system_fields),
              0);
    context->response.count = count;
    count = 0;
    EXPECT_EQ(ParseIterItemDefinitions(session.get(), EXPORT_FORMAT_JSON, "A=x, B=x", &count,
                                       context->parent.items, nullptr),
              257);
    ASSERT_EQ(ParseIterFieldDefinitions(session.get(), note, "Link", 1, 20, EXPORT_FORMAT_JSON,
                                        &context->link.count, context->link.items),
              0);
    context->system_fields = 1;
    ASSERT_GT(context->main.count, 0);
    ASSERT_NE(context->parent.items[0].source, nullptr);
    ASSERT_NE(context->link.items[0].formula, 0u);

    ConvertContext13* const old = context;
    FreeExportItemContext(context);
    context = NewExportItemContext(session.get(), EXPORT_FORMAT_XML);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context, old);  // the kept one, not a new mapping
    EXPECT_EQ(context->session, session.get());
    EXPECT_EQ(context->format, EXPORT_FORMAT_XML);
    EXPECT_EQ(context->system_fields, 0);
    static const export_item_group kEmpty{};
    for (const export_item_group* group : {&context->main, &context->parent, &context->response, &context->link})
        EXPECT_EQ(memcmp(group, &kEmpty, sizeof kEmpty), 0);

    // A second context while one is out is another, and empty too.
    ConvertContext13* other = NewExportItemContext(session.get(), EXPORT_FORMAT_JSON);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, context);
    EXPECT_EQ(memcmp(&other->main, &kEmpty, sizeof kEmpty), 0);
    FreeExportItemContext(other);
}

}  // namespace
}  // namespace tolvo::test
