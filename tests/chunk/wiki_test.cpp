// Wiki links: a text record that is one link "((target|label))" becomes a
// doclink to the page's document, a URL link or a file hotspot; everything
// else stays as it was. Highlighted text: the occurrences in the highlight font.
#include <vadav/env.h>
#include <vadav/view.h>

#include "edits_fixture.h"
#include "session/lmbcs.h"

namespace tolvo::test {
namespace {

class WikiTest : public ChunkEditTest {
protected:
    void SetUp() override {
        ChunkEditTest::SetUp();
        AddHomePage();
        _internal_SESS* in = session->internal;
        in->match_database = db;
        NSFDbReplicaInfoGet(db, &in->match_replica_info);
        OSSetEnvironmentVariable("KorbaneWikiSearchHost", "search.example");
    }
    void TearDown() override {
        session->internal->match_database = NULLHANDLE;
        OSSetEnvironmentVariable("KorbaneWikiSearchHost", "");
        ChunkEditTest::TearDown();
    }

    WORD Wiki(const char* text, const char* tag = nullptr) {
        if (item) {
            item.reset();
            NSFNoteClose(note);
            note = NULLHANDLE;
        }
        Bind(RichText().pardef().pabref(1).text(text));
        return item->default_chunk->AlterRichText(2816, 2816, 0, 0, 0, "Pages", tag, nullptr, nullptr);
    }

    // The text of the item with a hotspot's text in brackets, and the
    // properties (CDIDNAME texts) of the links written.
    std::string Linked() {
        std::string out;
        for (const Rec& r : Records()) {
            if (r.signature == SIG_CD_TEXT) out += r.text();
            if (r.signature == SIG_CD_V4HOTSPOTBEGIN || r.signature == SIG_CD_HOTSPOTBEGIN) out += "[";
            if (r.signature == SIG_CD_V4HOTSPOTEND || r.signature == SIG_CD_HOTSPOTEND) out += "]";
        }
        return out;
    }
    std::string AllBytes() {
        std::string out;
        for (const Rec& r : Records()) out.append(r.host.begin(), r.host.end());
        return out;
    }
};

TEST_F(WikiTest, ALinkRecordBecomesTheLinkItNames) {
    struct Case {
        const char* text;
        const char* tag;
        const char* linked;
        const char* contains; // in the records written, or null
    };
    const Case cases[] = {
        {"((Home Page))", nullptr, "[Home Page]", "WikiLink"},
        {"((Home Page|start here))", nullptr, "[start here]", "Home Page"},
        {"((Home Page#Contact us))", nullptr, "[Home Page]", "Contact_us"},
        {"((Missing Page))", nullptr, "((Missing Page))", nullptr},
        {"((http://host/p))", nullptr, "[host/p]", "http://host/p"},
        {"((mailto:a@b.example|write))", nullptr, "[write]", "mailto:a@b.example"},
        {"((google:rich text))", nullptr, "[rich text]", "https://search.example/search?q=rich%20text"},
        {"((google:a&b=\"c\"))", nullptr, "[a&b=\"c\"]", "q=a%26b%3D%22c%22"},
        {"((attach:c:\\docs\\report.pdf))", nullptr, "((attach:c:\\docs\\report.pdf))", nullptr},
        {"see ((Home Page))", nullptr, "see ((Home Page))", nullptr},
        {"((Home Page)) now", nullptr, "((Home Page)) now", nullptr},
        {"((wiki:Home Page))", "WIKI", "[Home Page]", "WikiLink"},
        {"((Home Page))", "wiki", "((Home Page))", nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Wiki(c.text, c.tag), 0) << c.text;
        EXPECT_EQ(Linked(), c.linked) << c.text;
        if (c.contains) {
            EXPECT_NE(AllBytes().find(c.contains), std::string::npos) << c.text;
        }
    }
}

// A page named beyond ASCII is found by its name as the view keeps it, and
// the link's text and anchor keep every character (an emoji's LMBCS bytes
// hold an '=' that is no property key, other characters those of '#' and '|').
TEST_F(WikiTest, APageNamedBeyondAsciiIsLinked) {
    const std::string name = TextToLMBCS("Grüße € 東京 😀");
    // In LMBCS "⍼" and "⌣" hold the bytes of '#' and '|'.
    const std::string marks = TextToLMBCS("⍼ Grüße ⌣");
    for (const std::string& subject : {name, marks}) {
        NOTEHANDLE page = NULLHANDLE;
        ASSERT_EQ(NSFNoteCreate(db, &page), 0);
        NSFItemSetText(page, "Form", "Page", MAXWORD);
        NSFItemSetText(page, "Subject", subject.c_str(), MAXWORD);
        ASSERT_EQ(NSFNoteUpdate(page, 0), 0);
        NSFNoteClose(page);
    }
    const struct {
        std::string text, linked, contains;
    } cases[] = {
        {"((" + name + "))", "[" + name + "]", "WikiLink"},
        {"((" + name + "|" + TextToLMBCS("東京") + "))", "[" + TextToLMBCS("東京") + "]", name},
        {"((" + name + "#" + TextToLMBCS("Über uns") + "))", "[" + name + "]", TextToLMBCS("Über_uns")},
        {"((" + TextToLMBCS("Grüße") + "))", "((" + TextToLMBCS("Grüße") + "))", ""},
        {"((" + marks + "))", "[" + marks + "]", marks},
        {"((" + marks + "#" + TextToLMBCS("Über uns") + "|" + TextToLMBCS("⍼") + "))", "[" + TextToLMBCS("⍼") + "]",
         TextToLMBCS("Über_uns")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Wiki(c.text.c_str()), 0) << TextFromLMBCS(c.text);
        EXPECT_EQ(Linked(), c.linked) << TextFromLMBCS(c.text);
        if (!c.contains.empty()) {
            EXPECT_NE(AllBytes().find(c.contains), std::string::npos) << TextFromLMBCS(c.text);
        }
    }
}

TEST_F(WikiTest, TheDelimitersComeFromTheProperties) {
    session->operation_properties = "WikiDelimiters=[[]]";
    EXPECT_EQ(Wiki("[[Home Page]]"), 0);
    EXPECT_EQ(Linked(), "[Home Page]");
    EXPECT_EQ(Wiki("((Home Page))"), 0);
    EXPECT_EQ(Linked(), "((Home Page))");
    session->operation_properties = nullptr;
}

TEST_F(WikiTest, AQuoteInTheTargetNeverAddsAPropertyKey) {
    // A quote is held by a delimiter the title does not hold; a key inside stays text.
    struct Case {
        const char* target;
        bool linked;
    };
    const Case cases[] = {{"It's Page", true}, {"It's' Style='color:red", false}, {"Say \"hi\" 'now'", true}};
    for (const Case& c : cases) {
        NOTEHANDLE page = NULLHANDLE;
        ASSERT_EQ(NSFNoteCreate(db, &page), 0);
        NSFItemSetText(page, "Form", "Page", MAXWORD);
        NSFItemSetText(page, "Subject", c.target, MAXWORD);
        ASSERT_EQ(NSFNoteUpdate(page, 0), 0);
        NSFNoteClose(page);
        const std::string text = std::string("((") + c.target + "))";
        EXPECT_EQ(Wiki(text.c_str()), 0);
        EXPECT_EQ(Linked(), c.linked ? std::string("[") + c.target + "]" : text);
        for (const Rec& r : Records())
            if (r.signature == SIG_CD_IDNAME) {
                EXPECT_EQ(Word(r.host.data() + 8), 0) << c.target;                // Style
                EXPECT_EQ(Word(r.host.data() + 10), strlen(c.target)) << c.target;  // Title
            }
    }
}

TEST_F(WikiTest, HighlightTextWritesTheOccurrencesInTheHighlightFont) {
    Bind(RichText().pardef().pabref(1).text("one two one"));
    ASSERT_EQ(item->default_chunk->AlterRichText(2373, 0, 3, 0, 0, nullptr, "one", nullptr, nullptr), 0);
    const std::vector<Rec> after = Records();
    int highlighted = 0;
    for (const Rec& r : after)
        if (r.signature == SIG_CD_TEXT && r.text() == "one") {
            EXPECT_NE(Dword(r.host.data() + 4), Font());
            ++highlighted;
        }
    EXPECT_EQ(highlighted, 2);
    EXPECT_GE(FindText(after, " two "), 0);
}

}  // namespace
}  // namespace tolvo::test
