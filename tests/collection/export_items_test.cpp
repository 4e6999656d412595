// Export item lists: entry forms, output names per format, type letters,
// chunk options, duplicate keys and the error texts the user sees.
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "collection/export.h"
#include "session/caches.h"
#include "session/lmbcs.h"
#include "session/session.h"

namespace {

// Turns comma-separated item lists into parsed records and checks what each entry yields. Parse
// empties the fixture's context, runs the parser on a live session and returns its status. The
// tests then read the records through Item and count or, after a refusal, the message through
// Result. That message lives in the session's cache, which Parse does not clear, so a test that
// expects a second error cleans the cache first. The last test needs no fixture and calls the name
// normaliser directly.
class ExportItemList : public ::testing::Test {
protected:
    void SetUp() override {
        // The session must exist first, because the context is created from its pointer.
        session = std::make_unique<LSXLsiSession>();
        context = NewExportItemContext(session.get(), EXPORT_FORMAT_JSON);
        ASSERT_NE(context, nullptr);
    }
    void TearDown() override {
        // The context goes while its session still exists, the reverse of the order in SetUp.
        FreeExportItemContext(context);
        session.reset();
    }
    // Parses into the main group; the status.
    WORD Parse(const char* list, WORD format = EXPORT_FORMAT_JSON) {
        // The old contents must be released before the group is overwritten, since the overwrite
        // drops the pointers to them. This lets one test parse many lists.
        DeallocateCtxItemsContents(context);
        context->main = export_item_group{};
        count = 0;
        // system_fields is passed on without being reset, so a test that checks it must zero it
        // first.
        return ParseIterItemDefinitions(session.get(), format, list, &count, context->main.items,
                                        &context->system_fields);
    }
    const ITER_ITEM& Item(int i) { return context->main.items[i]; }
    // An absent text becomes "(null)", so it can be compared like any other. Building a
    // std::string from a null pointer would be undefined.
    static std::string Text(const char* t) { return t ? t : "(null)"; }
    std::string Result() {
        // The length is asked for first and sizes the buffer for the copy. With nothing cached it
        // should be 0 and the result an empty string.
        DWORD length = session->LengthOfCachedStuff(CACHE_KORBANE_RESULT);
        std::string out(length, '\0');
        session->CopyFromCachedStuff(length, CACHE_KORBANE_RESULT, &out[0]);
        return out;
    }

    std::unique_ptr<LSXLsiSession> session;
    ConvertContext13* context = nullptr;
    WORD count = 0;
};

TEST_F(ExportItemList, EntriesGiveSourcesAndOutputNames) {
    // "(null)" stands for an entry without its own output name. A generated source name counts
    // places in the list, not formulas: @Sum is the only formula of its list but the second entry,
    // hence Formula2. In XML an unusable first letter becomes M ("1st" gives "Mst"), while the
    // JSON case puts "_" before "for".
    struct Case {
        const char* list;
        WORD format;
        std::vector<std::pair<std::string, std::string>> records; // source, output name
    } cases[] = {
        {"Subject,Body", EXPORT_FORMAT_CSV, {{"Subject", "(null)"}, {"Body", "(null)"}}},
        {"Subject, Body", EXPORT_FORMAT_CSV, {{"Subject", "(null)"}, {"Body", "(null)"}}},
        {"Subject=Title", EXPORT_FORMAT_JSON, {{"Subject", "Title"}}},
        {"@Created", EXPORT_FORMAT_JSON, {{"Formula1", "(null)"}}},
        {"Subject,@Sum(1;2)=Total", EXPORT_FORMAT_JSON, {{"Subject", "(null)"}, {"Formula2", "Total"}}},
        {"#DBName=Database", EXPORT_FORMAT_CSV, {{"#DBName", "Database"}}},
        {"xmlData", EXPORT_FORMAT_XML, {{"xmlData", "MmlData"}}},
        {"1st", EXPORT_FORMAT_XML, {{"1st", "Mst"}}},
        {"A=for", EXPORT_FORMAT_JSON, {{"A", "_for"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        ASSERT_EQ(Parse(c.list, c.format), 0) << Result();
        // This must be an ASSERT: the loop below indexes records up to the expected number and
        // would otherwise read entries the parser did not fill.
        ASSERT_EQ(count, c.records.size());
        for (size_t i = 0; i < c.records.size(); ++i) {
            EXPECT_EQ(Text(Item(i).source), c.records[i].first);
            EXPECT_EQ(Text(Item(i).output_name), c.records[i].second);
            EXPECT_TRUE(Item(i).flags & ITEM_LISTED);
        }
    }
}

TEST_F(ExportItemList, FormulasAreCompiledOrKeptForChunks) {
    ASSERT_EQ(Parse("@Created,@ChunkStr(Text)"), 0);
    ASSERT_EQ(count, 2);
    // An ordinary formula gets a compiled handle. The chunk formula keeps handle 0 and its text as
    // the source, so its generated name moves to the output name.
    EXPECT_NE(Item(0).formula, 0u);
    EXPECT_EQ(Item(1).formula, 0u);
    EXPECT_EQ(Text(Item(1).source), "@ChunkStr(Text)");
    EXPECT_EQ(Text(Item(1).output_name), "Formula2");
    EXPECT_TRUE(Item(1).flags & ITEM_CHUNK_FORMULA);
    // An entry with "/" and no "=" is a formula (division).
    ASSERT_EQ(Parse("Person/Name"), 0);
    EXPECT_EQ(Text(Item(0).source), "Formula1");
}

TEST_F(ExportItemList, SyntaxErrorsNamePositionAndGiveHttp400) {
    // Counted from 1, position 8 is the blank after "Subject" in the first list and the "=" in the
    // second, and position 6 is the "=" in the third. A blank is accepted after a comma but not
    // before one.
    struct Case {
        const char* list;
        const char* text;
    } cases[] = {
        {"Subject ,Body", "Syntax error in item list at position 8 - invalid character in identifier 'Subject ' "
                          "while parsing:\n\nSubject ,Body"},
        {"Subject= Title", "position 8"},
        {"Total=@Sum(A;B)", "position 6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        // Text and status are both reset for each case. A 400 left by the case before would let
        // the status check pass without this parse having set it.
        session->CleanUpCachedStuff(CACHE_KORBANE_RESULT);
        session->result_status = 0;
        EXPECT_EQ(Parse(c.list), 257);
        EXPECT_NE(Result().find(c.text), std::string::npos) << Result();
        EXPECT_EQ(session->result_status, 400);
    }
}

TEST_F(ExportItemList, JsonKeysMayNotRepeatUnlessInOneObject) {
    EXPECT_EQ(Parse("A=x, B=x"), 257);
    EXPECT_EQ(Result(), "Identifer 'x' may not be used twice in item list.");
    // After "=", "Person/First" means object and key, whereas the same form without "=" is a
    // division formula.
    ASSERT_EQ(Parse("First=Person/First, Age=Person/Age"), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(Text(Item(0).object_name), "Person");
    EXPECT_EQ(Text(Item(1).object_name), "Person");
    EXPECT_EQ(Text(Item(1).source), "Age"); // the output name equals the source
    // Objects of other names, and members of one object apart, are fine;
    // one member of one object twice is not (it would be written twice).
    EXPECT_EQ(Parse("FirstName=Person/Name,Company=Firm/Name"), 0);
    EXPECT_EQ(Parse("First=Person/First,City,Age=Person/Age"), 0);
    session->CleanUpCachedStuff(CACHE_KORBANE_RESULT);
    // Object and key are compared without regard to case, and the message quotes the second
    // spelling, the one that was refused.
    EXPECT_EQ(Parse("First=Person/Name,Company=person/name"), 257);
    EXPECT_EQ(Result(), "Identifer 'person/name' may not be used twice in item list.");
    // An object's name is made a valid name like the output name.
    ASSERT_EQ(Parse("A=P\"e r{x}/B"), 0);
    EXPECT_EQ(Text(Item(0).object_name), "P_e_r");
    // Of "B/1st/C" the object is the part just before the last slash, "1st", which XML naming
    // turns into "Mst".
    ASSERT_EQ(Parse("A=B/1st/C", EXPORT_FORMAT_XML), 0);
    EXPECT_EQ(Text(Item(0).object_name), "Mst");
    // A CSV column or an XML element named twice is refused as a JSON key
    // is; the templates do not check names.
    for (WORD format : {EXPORT_FORMAT_CSV, EXPORT_FORMAT_XML}) {
        session->CleanUpCachedStuff(CACHE_KORBANE_RESULT);
        EXPECT_EQ(Parse("Subject,Form,subject", format), 257) << format;
        EXPECT_EQ(Result(), "Identifer 'subject' may not be used twice in item list.") << format;
    }
    EXPECT_EQ(Parse("A=x, B=x", EXPORT_FORMAT_PLAIN_TEMPLATE), 0);
}

TEST_F(ExportItemList, TypeLettersSetFlagsLengthsAndBounds) {
    // Bounds given in the wrong order are swapped, so {N5;1} is 1 to 5, and a single number sets
    // the minimum alone. A length of 70000 is cut to EXPORT_MAX_LENGTH. Letters depend on those
    // before them: P sets ITEM_STORE_ONLY in {PC} but adds nothing after H in {HP}.
    struct Case {
        const char* list;
        DWORD flags;
        DWORD length;
        double minimum, maximum;
    } cases[] = {
        {"Price{N0;100}", ITEM_NUMBER, 0, 0, 100},
        {"Price{N5;1}", ITEM_NUMBER, 0, 1, 5},
        {"Price{N5}", ITEM_NUMBER, 0, 5, EXPORT_NO_MAXIMUM},
        {"Subject{S70000}", ITEM_LETTER_S | ITEM_TRIMMED, EXPORT_MAX_LENGTH, EXPORT_NO_MINIMUM, EXPORT_NO_MAXIMUM},
        {"Subject{T20}", ITEM_TRIMMED, 20, EXPORT_NO_MINIMUM, EXPORT_NO_MAXIMUM},
        {"Flag{BA}", ITEM_BOOLEAN | ITEM_ARRAY, 0, EXPORT_NO_MINIMUM, EXPORT_NO_MAXIMUM},
        {"Body{HP}", ITEM_LETTER_H, 0, EXPORT_NO_MINIMUM, EXPORT_NO_MAXIMUM},
        {"Body{PC}", ITEM_STORE_ONLY | ITEM_CDATA, 0, EXPORT_NO_MINIMUM, EXPORT_NO_MAXIMUM},
        {"Body{XORM}", ITEM_LETTER_X | ITEM_OBJECT | ITEM_LETTER_R, 0, EXPORT_NO_MINIMUM, EXPORT_NO_MAXIMUM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        ASSERT_EQ(Parse(c.list), 0);
        // The whole flag word is compared, so an extra flag fails as surely as a missing one.
        // ITEM_LISTED is added here because each case carries it.
        EXPECT_EQ(Item(0).flags, c.flags | ITEM_LISTED);
        EXPECT_EQ(Item(0).length, c.length);
        EXPECT_DOUBLE_EQ(Item(0).minimum, c.minimum);
        EXPECT_DOUBLE_EQ(Item(0).maximum, c.maximum);
    }
}

TEST_F(ExportItemList, ChunkOptionsSelectorsAndMarkers) {
    // Inside the brackets, the text before "$" is the chunk definition and the text after it the
    // selector.
    ASSERT_EQ(Parse("Body[Everything$Text]"), 0);
    EXPECT_EQ(Text(Item(0).source), "Body");
    EXPECT_EQ(Text(Item(0).chunk_definition), "Everything");
    EXPECT_EQ(Text(Item(0).selector), "Text");
    EXPECT_EQ(Item(0).selector_kind, 4);
    EXPECT_EQ(Item(0).flags, ITEM_CHUNK_DEFINITION | ITEM_RICH_TEXT | ITEM_TYPE_KNOWN | ITEM_HAS_SELECTOR |
                                 ITEM_LISTED);

    // A colon ends the chunk definition and starts the default text.
    ASSERT_EQ(Parse("Body[Table 1:none]"), 0);
    EXPECT_EQ(Text(Item(0).chunk_definition), "Table 1");
    EXPECT_EQ(Text(Item(0).default_text), "none");

    // The first selector loses its "%", which is kept as a flag instead. Those after ";" are
    // stored with their sign, so "$" and "%" can still be told apart.
    ASSERT_EQ(Parse("Body[Sel%Zork;%a;$b]"), 0);
    EXPECT_EQ(Text(Item(0).selector), "Zork");
    EXPECT_EQ(Text(Item(0).parameters[0]), "%a");
    EXPECT_EQ(Text(Item(0).parameters[1]), "$b");
    EXPECT_TRUE(Item(0).flags & ITEM_OBJECT);
    EXPECT_TRUE(Item(0).flags & ITEM_SELECTOR_PERCENT);
    // "%" before an exact target type name is the type selector.
    ASSERT_EQ(Parse("Body[Sel%Table]"), 0);
    // Masking both flags and expecting one shows that the type selector is set and also that the
    // ordinary selector flag is not.
    EXPECT_EQ(Item(0).flags & (ITEM_SELECTOR_TYPE | ITEM_HAS_SELECTOR), ITEM_SELECTOR_TYPE);

    session->CleanUpCachedStuff(CACHE_KORBANE_RESULT);
    // Each entry after ";" must start with its own sign, so a bare "x" refuses the list.
    EXPECT_EQ(Parse("Body[Sel%Text;x]"), 257);
    EXPECT_NE(Result().find("expected '$' or '%' but found 'x'"), std::string::npos) << Result();

    // A lower-case tag name of a rich-text entry is capitalised.
    ASSERT_EQ(Parse("body[Everything]"), 0);
    EXPECT_EQ(Text(Item(0).output_name), "Body");
}

TEST_F(ExportItemList, LimitsAndControlCharacters) {
    std::string list;
    // The list has 1001 entries and a trailing comma. Parsing still succeeds but stops at 1000, so
    // index 999 holds "I999" and "I1000" is dropped.
    for (int i = 0; i < 1001; ++i) list += "I" + std::to_string(i) + ",";
    ASSERT_EQ(Parse(list.c_str(), EXPORT_FORMAT_CSV), 0);
    EXPECT_EQ(count, 1000);
    EXPECT_EQ(Text(Item(999).source), "I999");

    // Control characters are dropped before parsing; letters beyond ASCII
    // are names' letters (the list and its names are LMBCS).
    ASSERT_EQ(Parse(TextToLMBCS("Sub\tject,\xC3\xA9" "Body,\x7F" "Ma\xC3\x9F=Gr\xC3\xB6\xC3\x9F" "e").c_str()), 0);
    EXPECT_EQ(Text(Item(0).source), "Subject");
    EXPECT_EQ(TextFromLMBCS(Text(Item(1).source)), "\xC3\xA9" "Body");
    EXPECT_EQ(TextFromLMBCS(Text(Item(2).source)), "Ma\xC3\x9F");
    EXPECT_EQ(TextFromLMBCS(Text(Item(2).output_name)), "Gr\xC3\xB6\xC3\x9F" "e");

    // An empty list and a null one give the same status, which differs from the 257 of a syntax
    // error.
    EXPECT_EQ(Parse(""), 1028);
    EXPECT_EQ(Parse(nullptr), 1028);
    context->system_fields = 0;
    ASSERT_EQ(Parse("$Revisions"), 0);
    EXPECT_EQ(context->system_fields, 1);
}

}  // namespace

namespace {

// Output names beyond ASCII keep the letters every XML parser takes in a
// name, in every format; signs and emoji become "_".
TEST(ExportOutputNames, LettersBeyondASCIIStay) {
    // A sign that may not start an XML name becomes "M" in first place ("×x" gives "Mx") and "_"
    // further on. Replacement goes by character, not byte: the blank and the four-byte emoji after
    // "東京" give two underscores. The middle dot stays inside a name, and the stray byte 0xFF
    // becomes "_".
    const struct {
        WORD format;
        const char* in;
        const char* out;
    } cases[] = {
        {EXPORT_FORMAT_JSON, "Stra\xC3\x9F" "e", "Stra\xC3\x9F" "e"},
        {EXPORT_FORMAT_XML, "Stra\xC3\x9F" "e", "Stra\xC3\x9F" "e"},
        {EXPORT_FORMAT_CSV, "Stra\xC3\x9F" "e", "Stra\xC3\x9F" "e"},
        // "€" and an emoji are name characters to some parsers only (expat refuses them).
        {EXPORT_FORMAT_XML, "\xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80", "\xE6\x9D\xB1\xE4\xBA\xAC__"},
        {EXPORT_FORMAT_XML, "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC", "Gr\xC3\xBC\xC3\x9F" "e__"},
        {EXPORT_FORMAT_XML, "\xCE\xA9mega \xE2\x82\xAC", "\xCE\xA9mega__"},
        {EXPORT_FORMAT_XML, "\xC3\x97x", "Mx"},
        {EXPORT_FORMAT_JSON, "a\xC3\x97x", "a_x"},
        {EXPORT_FORMAT_XML, "a\xC2\xB7" "b", "a\xC2\xB7" "b"},
        {EXPORT_FORMAT_XML, "a\xFF" "b", "a_b"},
    };
    for (const auto& c : cases) {
        std::string out;
        NormaliseOutputName(c.format, c.in, out, nullptr);
        EXPECT_EQ(out, c.out) << c.in << " in format " << c.format;
    }
}

}  // namespace
