// The wiki front: its argument checks, markup of missing pages made into
// action hotspots that compose the page, a second run giving the same item,
// and the options that keep markup as text. The item is saved and read back.
#include <vadav/database.h>
#include <vadav/formula.h>
#include <vadav/memory.h>
#include <vadav/view.h>

#include "edits_fixture.h"
#include "session/lmbcs.h"

namespace tolvo::test {
namespace {

constexpr WORD kBadValue = 20017;

class FrontWikiTest : public ChunkEditTest {
protected:
    void SetUp() override {
        ChunkEditTest::SetUp();
        AddHomePage();
    }
    void Rebind(const char* text) {
        item.reset();
        if (note) NSFNoteClose(note);
        note = NULLHANDLE;
        Bind(RichText().pardef().pabref(1).text(text));
    }
    WORD Wiki(const char* properties = nullptr, const char* server = "") {
        const WORD result =
            item->default_chunk->WikiMatching(server, kDatabase, "Pages", "Subject", nullptr, properties);
        EXPECT_EQ(NSFNoteUpdate(note, 0), 0);
        return result;
    }
    // The stored item's texts, hotspots in brackets.
    std::string Stored() {
        std::string out;
        for (const Rec& r : Records(true)) {
            if (r.signature == SIG_CD_TEXT) out += r.text();
            if (r.signature == SIG_CD_V4HOTSPOTBEGIN || r.signature == SIG_CD_HOTSPOTBEGIN) out += "[";
            if (r.signature == SIG_CD_V4HOTSPOTEND || r.signature == SIG_CD_HOTSPOTEND) out += "]";
        }
        return out;
    }
    // The source of the first action hotspot's formula in the stored item.
    std::string HotspotFormula() {
        for (const Rec& r : Records(true)) {
            if (r.signature != SIG_CD_V4HOTSPOTBEGIN || r.host.size() < 16) continue;
            EXPECT_EQ(Word(r.host.data() + 4), 2);  // an action hot region
            const WORD n = Word(r.host.data() + 12);
            if (size_t(16) + n > r.host.size()) return "";
            Bytes code(r.host.begin() + 16, r.host.begin() + 16 + n);
            DHANDLE text = NULLHANDLE;
            WORD length = 0;
            if (NSFFormulaDecompile(code.data(), FALSE, &text, &length)) return "";
            std::string out(static_cast<const char*>(OSLockObject(text)), length);
            OSUnlockObject(text);
            OSMemFree(text);
            return out;
        }
        return "";
    }
    std::vector<Bytes> StoredBytes() {
        std::vector<Bytes> out;
        for (const Rec& r : Records(true)) out.push_back(r.host);
        return out;
    }
};

TEST_F(FrontWikiTest, ArgumentsAreCheckedBeforeAnythingIsOpened) {
    Rebind("((Main Page))");
    const std::vector<Bytes> before = ItemValues(note, "Body");
    auto chunk = Chunk("Everything");
    struct Case {
        const char* path;
        const char* view;
        const char* field;
        WORD expected;
    } cases[] = {
        {nullptr, "Pages", "Subject", kBadValue}, {"", "Pages", "Subject", kBadValue},
        {kDatabase, nullptr, "Subject", kBadValue}, {kDatabase, "", "Subject", kBadValue},
        {kDatabase, "Pages", nullptr, kBadValue}, {kDatabase, "Pages", "", kBadValue},
    };
    for (const Case& c : cases) EXPECT_EQ(chunk->WikiMatching("", c.path, c.view, c.field, nullptr, nullptr), c.expected);
    // A database or view that is not there: its status, nothing changed.
    EXPECT_NE(chunk->WikiMatching("", "missing.nsf", "Pages", "Subject", nullptr, nullptr), 0);
    EXPECT_NE(chunk->WikiMatching("", kDatabase, "NoSuchView", "Subject", nullptr, nullptr), 0);
    // The reference database is opened as the session's user.
    ASSERT_EQ(VadavAclSetEntry(db, "Kept Out", ACL_LEVEL_NOACCESS, 0, nullptr), 0);
    SessionCopyText(session->user_name, sizeof session->user_name, "Kept Out");
    EXPECT_EQ(chunk->WikiMatching("", kDatabase, "Pages", "Subject", nullptr, nullptr), ERR_NOACCESS);
    SessionCopyText(session->user_name, sizeof session->user_name, "");
    EXPECT_EQ(session->internal->match_database, DBHANDLE(NULLHANDLE));
    EXPECT_EQ(ItemValues(note, "Body"), before);
}

TEST_F(FrontWikiTest, AnAtServerComposesInTheCurrentDatabase) {
    Rebind("((Main Page))");
    ASSERT_EQ(Wiki("Form=Page", "@DbName"), 0);
    EXPECT_EQ(Stored(), "[Main Page]");
    const std::string formula = HotspotFormula();
    EXPECT_NE(formula.find("@DbName"), std::string::npos) << formula;
    EXPECT_NE(formula.find("\"Page\""), std::string::npos) << formula;
    EXPECT_EQ(formula.find(kDatabase), std::string::npos) << formula;
}

TEST_F(FrontWikiTest, AMissingPageBecomesAHotspotComposingIt) {
    struct Case {
        const char* text;
        const char* stored;  // after the run, saved and read back
        const char* title;   // the hotspot's HTML title
        const char* insert;  // the page title the formula inserts
    } cases[] = {
        {"((Main Page))", "[Main Page]", "Main Page", "\"Main Page\""},
        {"((Main Page#Top|start))", "[start]", "Main Page#Top", "\"Main Page\""},
        {"((Say \"hi\"))", "[Say \"hi\"]", "Say \"hi\"", "hi"},  // quotes stay text inside the formula
        {"((Home Page))", "[Home Page]", nullptr, nullptr},         // there: the engine's doclink
        {"((Main Page)) ((Main Page))", "[Main Page] [Main Page]", "Main Page", "\"Main Page\""},
        {"((東京))", "[東京]", "東京", "\"東京\""},
        // Text beyond ASCII: an emoji's LMBCS bytes hold an '=' that is no
        // character of the title.
        {"((a 😀 b))", "[a 😀 b]", "a 😀 b", "\"a 😀 b\""},
        {"((Grüße € 東京 😀#Ö|Köln))", "[Köln]", "Grüße € 東京 😀#Ö", "\"Grüße € 東京 😀\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Rebind(TextToLMBCS(c.text).c_str());
        ASSERT_EQ(Wiki(), 0);
        EXPECT_EQ(TextFromLMBCS(Stored()), c.stored);
        if (!c.title) continue;
        auto hotspot = Chunk("ActionHotspot 1");
        ASSERT_TRUE(hotspot->Exists());
        EXPECT_STREQ(hotspot->GetHTMLValue("CLASS", nullptr), "WikiLink");
        EXPECT_EQ(TextFromLMBCS(hotspot->GetHTMLValue("TITLE", nullptr)), c.title);
        const std::string formula = HotspotFormula();
        EXPECT_NE(formula.find("Compose"), std::string::npos) << formula;
        EXPECT_NE(formula.find("\"Memo\""), std::string::npos) << formula;  // the note's own form
        EXPECT_NE(formula.find("\"Subject\""), std::string::npos) << formula;
        EXPECT_NE(TextFromLMBCS(formula).find(c.insert), std::string::npos) << TextFromLMBCS(formula);
    }
}

TEST_F(FrontWikiTest, ASecondRunGivesTheSameItem) {
    for (const char* text :
         {"see ((Main Page)) and ((Home Page)) too", "((Main Page#Top|start))", "((http://host/p|the host))"}) {
        SCOPED_TRACE(text);
        Rebind(text);
        ASSERT_EQ(Wiki(), 0);
        const std::vector<Bytes> first = StoredBytes();
        ASSERT_EQ(Wiki(), 0);
        EXPECT_EQ(StoredBytes(), first);
    }
}

TEST_F(FrontWikiTest, OptionsThatKeepMarkupAsText) {
    struct Case {
        const char* properties;
        const char* stored;
    } cases[] = {
        {"OneWayOnly=yes", "((Main Page))"},
        {"ResolveTags=no", "((Main Page))"},
        {"Tag=wiki", "((Main Page))"},  // untagged markup is left to untagged runs
        {"WikiDelimiters=[[]]", "((Main Page))"},
        {"WikiDelimiters=[[]]]", "[Main Page]"},  // five characters: the default ones
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.properties);
        Rebind("((Main Page))");
        ASSERT_EQ(Wiki(c.properties), 0);
        EXPECT_EQ(Stored(), c.stored);
    }
    Rebind("[[wiki:Main Page]]");
    ASSERT_EQ(Wiki("Tag=wiki: WikiDelimiters=[[]]"), 0);
    EXPECT_EQ(Stored(), "[Main Page]");
    auto hotspot = Chunk("ActionHotspot 1");
    EXPECT_STREQ(hotspot->GetHTMLValue("CLASS", nullptr), "WikiLinkwiki");
}

}  // namespace
}  // namespace tolvo::test
