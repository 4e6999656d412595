// Text replacement in a chunk: the text and, as the scope asks, popups, URL
// links, table labels and formulas; results that would not fit refused.
#include <vadav/formula.h>

#include "edits_fixture.h"

namespace tolvo::test {
namespace {

constexpr WORD kReplace = 2392;

class ReplaceTest : public ChunkEditTest {
protected:
    // Text, a popup, a URL link, a table label and a hide-when formula, each holding "cat".
    void Fixture(const std::string& popup = "cat popup") {
        std::vector<BYTE> hide;
        // 15 is the length of the source text, the quotes included. The compiled form, not the
        // text, goes into the hide-when record.
        ASSERT_EQ(CompileFormula("Subject = \"cat\"", 15, &hide), 0);
        RichText rt;
        rt.pardef({.id = 1}).pabHide(1, std::string_view(reinterpret_cast<const char*>(hide.data()), hide.size()));
        rt.pabref(1).text("cat here");
        // The order matters: the popup is the first V4 hotspot and the URL link the second, and
        // the tests pick them by that position, 0 and 1.
        rt.hotspotBegin(1, 0, popup, SIG_CD_V4HOTSPOTBEGIN).text("popup text").hotspotEnd(SIG_CD_V4HOTSPOTEND);
        rt.hotspotBegin(11, 0x1000, "http://cat/", SIG_CD_V4HOTSPOTBEGIN).text("link");
        rt.hotspotEnd(SIG_CD_V4HOTSPOTEND);
        rt.tableBegin().cell().tableLabel("cat label").text("cell").tableEnd();
        Bind(rt);
    }
    // The word at offset 12 gives the data's length and the data starts at offset 16. Taking that
    // many bytes, and not the rest of the record, leaves out anything after the data.
    static std::string Data(const Rec& r) {  // a hotspot's data
        const WORD n = Word(r.host.data() + 12);
        return std::string(reinterpret_cast<const char*>(r.host.data()) + 16, n);
    }
    // nth counts from 0 and goes down only on a matching signature, since the && stops before it
    // otherwise. The result points into the vector, so it must not be used once that is
    // reassigned.
    static const Rec* Find(const std::vector<Rec>& records, WORD signature, int nth = 0) {
        for (const Rec& r : records)
            if (r.signature == signature && nth-- == 0) return &r;
        return nullptr;
    }
    std::string Hide(const std::vector<Rec>& records) {
        const Rec* r = Find(records, SIG_CD_PABHIDE);
        if (!r) return "";
        std::string compiled(r->host.begin() + 14, r->host.end());
        DHANDLE text = NULLHANDLE;
        WORD length = 0;
        if (NSFFormulaDecompile(compiled.data(), FALSE, &text, &length)) return "";
        std::string out(static_cast<const char*>(OSLockObject(text)), length);
        OSUnlockObject(text);
        OSMemFree(text);
        return out;
    }
};

TEST_F(ReplaceTest, TheScopeSaysWhereTheTextIsReplaced) {
    struct Case {
        DWORD scope;
        const char* text;
        const char* popup;
        const char* url;
        const char* label;
        bool hide;
    };
    // The scope is a set of bits: 1 reaches the text, 2 the popup and the table label, 8 the
    // formula and 16 the URL. 31 sets all of these, and bit 4 as well.
    const Case cases[] = {
        {31, "dog here", "dog popup", "http://dog/", "dog label", true},
        {2, "cat here", "dog popup", "http://cat/", "dog label", false},
        {1, "dog here", "cat popup", "http://cat/", "cat label", false},
        {16, "cat here", "cat popup", "http://dog/", "cat label", false},
        {8, "cat here", "cat popup", "http://cat/", "cat label", true},
    };
    for (const Case& c : cases) {
        if (item) {
            item.reset();
            NSFNoteClose(note);
            note = NULLHANDLE;
        }
        Fixture();
        // The replacement comes before the text searched for, in the two lengths as in the two
        // strings: "dog" replaces "cat".
        ASSERT_EQ(Run("Everything", kReplace, 0, 3, 3, "dog", "cat", c.scope), 0) << c.scope;
        const std::vector<Rec> after = Records();
        // The runs are joined before the search, so the check does not depend on how the
        // replacement splits the text.
        std::string all;
        for (const Rec& r : after) all += r.text();
        EXPECT_NE(all.find(c.text), std::string::npos) << c.scope << " " << all;
        EXPECT_EQ(Data(*Find(after, SIG_CD_V4HOTSPOTBEGIN, 0)), c.popup) << c.scope;
        EXPECT_EQ(Data(*Find(after, SIG_CD_V4HOTSPOTBEGIN, 1)), c.url) << c.scope;
        const Rec* label = Find(after, SIG_CD_TABLELABEL);
        ASSERT_NE(label, nullptr);
        EXPECT_STREQ(reinterpret_cast<const char*>(label->host.data()) + 4, c.label) << c.scope;
        EXPECT_EQ(Hide(after).find("dog") != std::string::npos, c.hide) << Hide(after);
    }
}

TEST_F(ReplaceTest, ALongerPopupIsRebuiltAndALabelCutAt127) {
    Fixture();
    const std::string longer(200, 'x');
    // Scope 2 reaches both the popup and the label. Each "cat" turns into 200 characters, so both
    // would become 206 long: the popup takes them all, the label is cut to 127.
    ASSERT_EQ(Run("Everything", kReplace, 0, WORD(longer.size()), 3, longer.c_str(), "cat", 2), 0);
    const std::vector<Rec> after = Records();
    const Rec* popup = Find(after, SIG_CD_V4HOTSPOTBEGIN);
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(Data(*popup), longer + " popup");
    EXPECT_EQ(popup->host.size() % 2, 0u);
    const Rec* label = Find(after, SIG_CD_TABLELABEL);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(strlen(reinterpret_cast<const char*>(label->host.data()) + 4), 127u);
}

TEST_F(ReplaceTest, AResultPastTheScratchEndsTheCallAndAFormulaThatNoLongerCompilesIsKept) {
    Fixture();
    const std::vector<Rec> before = Records();
    const std::string huge(4000, 'y');
    // One "a" in "cat popup" would take it from 9 to 4008 characters. The call ends with kNoRoom,
    // and the records must afterwards be the same byte for byte.
    EXPECT_EQ(Run("Everything", kReplace, 0, WORD(huge.size()), 1, huge.c_str(), "a", 2), kNoRoom);
    std::vector<Rec> after = Records();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].host, before[i].host);

    // The formula would become Subject = ""(", which does not compile. The call still succeeds,
    // and the old formula stays in place.
    ASSERT_EQ(Run("Everything", kReplace, 0, 2, 3, "\"(", "cat", 8), 0);
    after = Records();
    EXPECT_EQ(Hide(after), Hide(before));
}

TEST_F(ReplaceTest, SearchLeavesTheLastOccurrence) {
    Bind(RichText().pardef().pabref(1).text("a cat, a Cow").para().pabref(1).text("c?t"));
    // Emptied first, so that text left by an earlier call cannot pass for the result.
    session->message_buffer[0] = '\0';
    auto chunk = Chunk("Everything");
    chunk->TextWildcards = 1;
    // The question mark stands for one character and case is ignored, so "c?w" finds "Cow". The
    // buffer holds the text as the document spells it, not the pattern.
    ASSERT_EQ(chunk->AlterRichText(2398, 0, 3, 0, 0, nullptr, "c?w", nullptr, nullptr), 0);
    EXPECT_STREQ(session->message_buffer, "Cow");
}

}  // namespace
}  // namespace tolvo::test
