// Titles, categories and sorting of a collection's entries.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <vadav/nls.h>

#include "collection/collection.h"
#include "collection_fixture.h"
#include "session/lmbcs.h"

namespace tolvo::test {
namespace {

// Checks how a collection gives its entries titles and categories and how it sorts them. Of stores
// documents in the fixture's database and adds them to a new collection in the order given. A test
// then calls SetTitleAndCats or SortCollection, and Titles and Categories read the result by
// walking the collection's linked lists. The expected values therefore cover both the texts and
// the order of the links.
class ExportTitles : public CollectionTest {
protected:
    void SetUp() override {
        CollectionTest::SetUp();
        db = Database("titles.nsf");
    }
    // The entries stand in the order of the list before any sorting, which the unsorted cases rely
    // on. Each call stores new documents in the same database, but the collection holds only those
    // of its own call. An empty list gives an empty collection.
    OrvekCollection* Of(const std::vector<Fields>& documents) {
        OrvekCollection* c = Collection();
        for (const Fields& f : documents) {
            UNID unid = UnidOf(db, Document(db, f));
            char text[UNID_TEXT_SIZE];
            EXPECT_TRUE(c->AddDoc("", "titles.nsf", UNIDStringFromUNID(&unid, text)));
        }
        return c;
    }
    static std::vector<std::string> Titles(OrvekCollection* c) {
        std::vector<std::string> out;
        // "(none)" marks an entry without an annotation, so it cannot be mistaken for one whose
        // title is empty.
        for (orvek_collection* e = c->first_entry; e; e = e->next)
            out.push_back(e->annotation ? e->annotation->title : "(none)");
        return out;
    }
    static std::vector<std::string> Categories(OrvekCollection* c) {
        std::vector<std::string> out;
        // Both category levels are joined with a bar, so "Open|" is a first-level category with an
        // empty second level.
        for (category_info* k = c->first_category; k; k = k->next)
            out.push_back(std::string(k->category1) + "|" + k->category2);
        return out;
    }
    DBHANDLE db = NULLHANDLE;
};

// Without a title formula the titles stay blank, unless AllowBlanks=No asks for a fallback: the
// entry's Subject, or else its position, as in "Document 2" for the second entry, which has no
// Subject.
TEST_F(ExportTitles, TitlesFromItemsFormulasAndFallbacks) {
    struct Case {
        const char* title;
        const char* options;
        std::vector<std::string> titles;
    } cases[] = {
        {nullptr, "", {"", "", ""}},
        {"Subject", "", {"One", "", "Three"}},
        {nullptr, "Title=Subject", {"One", "", "Three"}},
        {"@Left(Subject;2)", "", {"On", "", "Th"}},
        {nullptr, "AllowBlanks=No", {"One", "Document 2", "Three"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.options);
        OrvekCollection* c = Of({{{"Subject", "One"}}, {{"Other", "x"}}, {{"Subject", "Three"}}});
        EXPECT_EQ(c->SetTitleAndCats(k.title, nullptr, nullptr, k.options), 0);
        EXPECT_EQ(Titles(c), k.titles);
        EXPECT_TRUE(Categories(c).empty());
    }
    OrvekCollection* c = Of({});
    // An empty collection gives 1028 instead of 0, although the formula is valid.
    EXPECT_EQ(c->SetTitleAndCats("Subject", nullptr, nullptr, ""), 1028);
    c = Of({{{"Subject", "x"}}});
    // Cleared so that the message found below can come only from the formula that does not
    // compile.
    log.clear();
    EXPECT_NE(c->SetTitleAndCats("@Left(", nullptr, nullptr, ""), 0);
    EXPECT_TRUE(log.contains("RAVIK: Title formula '@Left(' failed to compile."));
}

TEST_F(ExportTitles, LongTitlesAreCutWithoutSplittingAReference) {
    std::string hundred(100, 'a');
    // A cut at 62 characters would fall inside the reference, so all of it is dropped and the 59
    // letters before it remain.
    std::string amp = std::string(59, 'b') + "&cdef";  // the escaped "&amp;" spans characters 60 to 64
    OrvekCollection* c = Of({{{"Subject", hundred}}, {{"Subject", amp}}, {{"Subject", "<b>"}}});
    ASSERT_EQ(c->SetTitleAndCats("Subject", nullptr, nullptr, ""), 0);
    std::vector<std::string> titles = Titles(c);
    EXPECT_EQ(titles[0], std::string(62, 'a'));
    EXPECT_EQ(titles[1], std::string(59, 'b'));
    EXPECT_EQ(titles[2], "&lt;b&gt;");
}

// With Charset= the titles are kept in that set, unescaped, and a cut never
// splits a UTF-8 character.
TEST_F(ExportTitles, TitlesInTheChosenCharacterSet) {
    char cafe[16] = {0};
    // The length counts UTF-8 bytes: three letters, two for the accented one, a space and three
    // for the tag make 9. The last byte of the zeroed buffer is held back as the terminator.
    OSTranslate(OS_TRANSLATE_UTF8_TO_LMBCS, "caf\xC3\xA9 <b>", 9, cafe, sizeof cafe - 1);
    std::string many;
    for (int i = 0; i < 70; i++) many += "\xC3\xA9";
    char lmbcs[200] = {0};
    OSTranslate(OS_TRANSLATE_UTF8_TO_LMBCS, many.data(), (WORD)many.size(), lmbcs, sizeof lmbcs - 1);
    const struct {
        const char* options;
        std::string first;
        std::string second;
    } cases[] = {
        {"Charset=ISO-8859-1", "caf\xE9 <b>", std::string(62, '\xE9')},
        {"Charset=UTF-8", "caf\xC3\xA9 <b>", many.substr(0, 62)},
        {"Charset=XHTML", "caf\x82 &lt;b&gt;", ""}, /* kept as stored, escaped */
    };
    // The limit of 62 counts bytes of the chosen set: 62 accented letters in ISO-8859-1, but 31 in
    // UTF-8 at two bytes each.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.options);
        OrvekCollection* c = Of({{{"Subject", cafe}}, {{"Subject", lmbcs}}});
        ASSERT_EQ(c->SetTitleAndCats("Subject", nullptr, nullptr, k.options), 0);
        std::vector<std::string> titles = Titles(c);
        ASSERT_EQ(titles.size(), 2u);
        EXPECT_EQ(titles[0], k.first);
        // An empty second value means that the title is not checked for this set.
        if (!k.second.empty()) {
            EXPECT_EQ(titles[1], k.second);
        }
    }
    // Characters of several stored bytes each: the 63 bytes read end on a
    // whole character (the sixth emoji would take bytes 61 to 66).
    std::string wide;
    for (int i = 0; i < 12; i++) wide += "\xF0\x9F\x98\x80\xE6\x9D\xB1\xE4\xBA\xAC"; /* 😀東京 */
    OrvekCollection* c = Of({{{"Subject", TextToLMBCS(wide)}}});
    ASSERT_EQ(c->SetTitleAndCats("Subject", nullptr, nullptr, "Charset=UTF-8"), 0);
    // Each group of three characters takes 12 stored bytes and 10 in UTF-8. Five groups fill 60 of
    // the 63 bytes read, which gives 50 bytes of title.
    EXPECT_EQ(Titles(c).at(0), wide.substr(0, 50));
}

// Categories appear in the order first met, and "Open" and "open" stay apart. Here the document
// without a Status adds no category, unlike in SortCollection.
TEST_F(ExportTitles, CategoriesGroupByExactText) {
    OrvekCollection* c = Of({{{"Subject", "a"}, {"Status", "Open"}},
                             {{"Subject", "b"}, {"Status", "Closed"}},
                             {{"Subject", "c"}},
                             {{"Subject", "d"}, {"Status", "open"}},
                             {{"Subject", "e"}, {"Status", "Open"}}});
    ASSERT_EQ(c->SetTitleAndCats("Subject", "Status", nullptr, ""), 0);
    EXPECT_EQ(Categories(c), (std::vector<std::string>{"Open|", "Closed|", "open|"}));
    category_info* open = c->first_category;
    ASSERT_TRUE(open->first_entry && open->last_entry);
    EXPECT_STREQ(open->first_entry->annotation->title, "a");
    EXPECT_STREQ(open->last_entry->annotation->title, "e");
    // The chain within a category links its members directly, passing over the three entries that
    // stand between them in the collection.
    EXPECT_EQ(open->first_entry->annotation->next_in_category, open->last_entry);
}

// By default titles compare as text, so "10" comes before "9". With num, the titles that are not
// numbers come first and the numbers follow by value, 9 before 10.
TEST_F(ExportTitles, SortingByTitleWithKeyOptions) {
    struct Case {
        const char* options;
        std::vector<std::string> order;
    } cases[] = {
        {"", {"10", "9", "a", "B"}},
        {"TitleSort=num", {"a", "B", "9", "10"}},
        {"TitleSort=desc", {"B", "a", "9", "10"}},
        {"TitleSort=case", {"10", "9", "a", "B"}},  // a collation: case decides only between equal letters
        {"Sort=No", {"a", "B", "10", "9"}},
        {"TitleSort=no", {"a", "B", "10", "9"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.options);
        OrvekCollection* c = Of({{{"Subject", "a"}}, {{"Subject", "B"}}, {{"Subject", "10"}}, {{"Subject", "9"}}});
        // SortCollection reports success with 1, whereas SetTitleAndCats does so with 0.
        EXPECT_EQ(c->SortCollection("Subject", nullptr, nullptr, k.options), 1);
        EXPECT_EQ(Titles(c), k.order);
        // Sorting relinks the entries, so the tail pointer has to move to the new last entry and
        // that entry has to end the list.
        ASSERT_TRUE(c->last_entry);
        EXPECT_EQ(c->last_entry->next, nullptr);
        EXPECT_EQ(std::string(c->last_entry->annotation->title), k.order.back());
    }
}

// A document without a category value is kept, in a category of its own
// whose text is empty, as a view keeps it.
TEST_F(ExportTitles, SortingByCategoriesKeepsUncategorisedEntries) {
    OrvekCollection* c = Of({{{"Subject", "z"}, {"Status", "Closed"}},
                             {{"Subject", "y"}, {"Status", "Open"}},
                             {{"Subject", "x"}},
                             {{"Subject", "w"}, {"Status", "Open"}}});
    EXPECT_EQ(c->SortCollection("Subject", "Status", nullptr, "Cat1Sort=desc"), 1);
    EXPECT_EQ(Categories(c), (std::vector<std::string>{"Open|", "Closed|", "|"}));
    // Only the categories run in descending order; inside "Open" the titles still ascend, "w"
    // before "y". The entry without a category comes last because its empty text sorts lowest.
    EXPECT_EQ(Titles(c), (std::vector<std::string>{"w", "y", "z", "x"}));
    EXPECT_EQ(c->Count, 4u);
    EXPECT_EQ(std::string(c->last_entry->annotation->title), "x");
    // The category's own pointers follow the sorted order as well: "y" was stored before "w" but
    // now ends the category.
    EXPECT_EQ(std::string(c->first_category->last_entry->annotation->title), "y");
    OrvekCollection* ascending = Of({{{"Subject", "b"}, {"Status", "Open"}}, {{"Subject", "a"}}});
    EXPECT_EQ(ascending->SortCollection("Subject", "Status", nullptr, ""), 1);
    // In ascending order the empty category comes first, so "a" precedes "b" because of its
    // category and not its title.
    EXPECT_EQ(Titles(ascending), (std::vector<std::string>{"a", "b"}));
}

// Titles beyond ASCII sort as texts (the view's collation), not as the bytes
// they are kept in (entities for markup, or the export's character set).
TEST_F(ExportTitles, SortingComparesTextsNotBytes) {
    // By bytes, both words that start with an accented A would come after "zeta"; the collation
    // places them next to "Alpha".
    const std::vector<std::string> titles = {"\xCE\xA9mega", "Alpha <1>", "\xC3\x84rger", "zeta", "\xC3\xA4rgern"};
    const std::vector<std::string> want = {"Alpha <1>", "\xC3\x84rger", "\xC3\xA4rgern", "zeta", "\xCE\xA9mega"};
    for (const char* options : {"", "Charset=UTF-8", "TitleSort=desc"}) {
        SCOPED_TRACE(options);
        std::vector<Fields> docs;
        for (const std::string& t : titles) docs.push_back({{"Subject", TextToLMBCS(t)}});
        OrvekCollection* c = Of(docs);
        EXPECT_EQ(c->SortCollection("Subject", nullptr, nullptr, options), 1);
        const bool utf8 = strstr(options, "UTF-8") != nullptr, descending = strstr(options, "desc") != nullptr;
        std::vector<std::string> order;
        for (orvek_collection* e = c->first_entry; e; e = e->next) {
            std::string kept = e->annotation->title;
            if (!utf8) {
                // Without Charset=UTF-8 the title is kept escaped and in LMBCS, so both are undone
                // before it is compared with the UTF-8 texts. Each replacement removes one
                // reference, so the loops end.
                for (size_t at = kept.find("&lt;"); at != std::string::npos; at = kept.find("&lt;")) kept.replace(at, 4, "<");
                for (size_t at = kept.find("&gt;"); at != std::string::npos; at = kept.find("&gt;")) kept.replace(at, 4, ">");
                kept = TextFromLMBCS(kept);
            }
            order.push_back(kept);
        }
        std::vector<std::string> expected = want;
        // All five titles differ, so descending order is the exact reverse, with no ties to
        // settle.
        if (descending) std::reverse(expected.begin(), expected.end());
        EXPECT_EQ(order, expected);
    }
}

}  // namespace
}  // namespace tolvo::test
