// A chunk made into a section: the opening records in front of it, styled by
// the operation's properties, and the hotspot closed after it.
#include "edits_fixture.h"
#include "records/services.h"

namespace tolvo::test {
namespace {

// Runs the section operation on the text "body" of a three-paragraph document and checks the
// records it writes. MakeSection binds a fresh Doc, takes a snapshot of the records, runs the
// operation with the property string set on the session, and returns the difference that the tests
// look into. The first test fixes the order of the records around the text; the next two follow
// the properties and the title into the bar. Note and item are fixture state, so a test that makes
// several sections calls Rebind between them. The last test swaps an engine function to force a
// failure.
constexpr WORD kSection = 2404;
constexpr WORD kBorderKind = 98;

// The three paragraphs share PABID 7, so 7 is the highest id in the item and a new paragraph
// definition gets 8.
RichText Doc() {
    RichText rt;
    rt.pardef({.id = 7}).pabref(7).text("intro");
    rt.para().pabref(7).text("body");
    rt.para().pabref(7).text("after");
    return rt;
}

class SectionTest : public ChunkEditTest {
protected:
    // The session holds a bare pointer to the caller's string, so it is dropped before the base
    // class takes its own state down.
    void TearDown() override {
        session->operation_properties = nullptr;
        ChunkEditTest::TearDown();
    }
    Inserted MakeSection(const char* props, const char* title) {
        Bind(Doc());
        const std::vector<Rec> before = Records();
        session->operation_properties = props;
        // EXPECT lets the function run on after a failed operation, so the property pointer is
        // still cleared and a difference still returned.
        EXPECT_EQ(Run("Text 'body'", kSection, 0, 0, 0, title), 0);
        session->operation_properties = nullptr;
        return Diff(before, Records());
    }
    // Releases the item before closing the note it was bound to, and clears the handle so the next
    // MakeSection can bind a new document.
    void Rebind() {
        item.reset();
        NSFNoteClose(note);
        note = NULLHANDLE;
    }
    // The result points into the vector passed in, which must outlive it; null means no record has
    // that signature.
    static const Rec* First(const std::vector<Rec>& records, WORD signature) {
        for (const Rec& r : records)
            if (r.signature == signature) return &r;
        return nullptr;
    }
};

TEST_F(SectionTest, OpensBeforeTheChunkAndClosesAfterIt) {
    const Inserted d = MakeSection(nullptr, "Title");
    const WORD B = SIG_CD_BEGIN, E = SIG_CD_END, T = SIG_CD_TEXT, P = SIG_CD_PARAGRAPH,
               R = SIG_CD_PABREFERENCE;
    EXPECT_EQ(Signatures(d.added), (std::vector<WORD>{T,
                                                      P,
                                                      SIG_CD_PABDEFINITION,
                                                      R,
                                                      T,
                                                      B,
                                                      SIG_CD_V4HOTSPOTBEGIN,
                                                      B,
                                                      SIG_CD_BAR,
                                                      SIG_CD_COLOR,
                                                      E,
                                                      T,
                                                      P,
                                                      R,  // the section's first paragraph
                                                      T,  // "body"
                                                      SIG_CD_V4HOTSPOTEND,
                                                      E,
                                                      P,
                                                      R,
                                                      T}));
    // The signature comparison above does not stop the test when it fails, so the size is asserted
    // before fixed positions up to 18 are read.
    ASSERT_EQ(d.added.size(), 20u);
    // The section's paragraph: a new PABID above the item's highest, left-justified, shifted left.
    const Rec& def = d.added[2];
    EXPECT_EQ(PabidOf(def), 8);
    EXPECT_EQ(Word(def.host.data() + offsetof(CDPABDEFINITION, JustifyMode)), 0);
    // One inch of 1440 twips less a quarter inch of 360 gives 1080.
    EXPECT_EQ(Word(def.host.data() + offsetof(CDPABDEFINITION, LeftMargin)), 1440 - 360);
    EXPECT_EQ(PabidOf(d.added[3]), 8);
    EXPECT_EQ(PabidOf(d.added[13]), 8);
    EXPECT_EQ(PabidOf(d.added[18]), 7);  // back in the paragraph in force after the section
    const Bytes& hotspot = d.added[6].host;
    ASSERT_EQ(hotspot.size(), 16u);
    EXPECT_EQ(Word(hotspot.data() + offsetof(CDHOTSPOTBEGIN, Type)), 12);
    EXPECT_EQ(Dword(hotspot.data() + offsetof(CDHOTSPOTBEGIN, Flags)), 8u);
    EXPECT_EQ(d.added[14].text(), "body");
}

TEST_F(SectionTest, BarFlagsAndBorderKindFollowTheProperties) {
    struct Case {
        const char* props;
        DWORD flags;
        // An unknown style gives the same 0x14000000 as no properties, while '#9' and diagtab both
        // bring a kind record with value 2. The settings without a style add low bits to that
        // default: the three in the last row add 0x1101 together.
        int kind;  // the border kind record's value, -1 none
    } cases[] = {
        {nullptr, 0x14000000, -1},
        {"BorderStyle='#9'", 0x74000002, 2},
        {"BorderStyle='#1'", 0x14008002, -1},
        {"BorderStyle=PostReply", 0x74008010, 19},
        {"BorderStyle=diagtab", 0x74000000, 2},
        {"BorderStyle=Twofold", 0x54000000, -1},
        {"BorderStyle=Box", 0x04000000, -1},
        {"BorderStyle=Unknown", 0x14000000, -1},
        {"ExpandPrinting=Auto-Expand Expanded=Yes", 0x14000082, -1},
        {"ExpandReading=auto-collapse EditorsOnly=yes BorderInvisible=Yes", 0x14001101, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.props ? c.props : "(none)");
        const Inserted d = MakeSection(c.props, "T");
        const Rec* bar = First(d.added, SIG_CD_BAR);
        ASSERT_NE(bar, nullptr);
        // The record starts with a two-byte signature and a length word, so the flags begin at
        // byte 4.
        EXPECT_EQ(Dword(bar->host.data() + 4), c.flags);
        const Rec* kind = First(d.added, kBorderKind);
        if (c.kind < 0) {
            EXPECT_EQ(kind, nullptr);
        } else {
            ASSERT_NE(kind, nullptr);
            // The value sits in the last four of the 16 bytes, so the size is checked before the
            // read at 12.
            ASSERT_EQ(kind->host.size(), 16u);
            EXPECT_EQ(Dword(kind->host.data() + 12), DWORD(c.kind));
        }
        Rebind();
    }
}

TEST_F(SectionTest, TitleAndColourOfTheBar) {
    // The length word counts the title's terminating zero; the record is stored at even length.
    struct Case {
        const char* title;
        WORD length_word;
    } cases[] = {{"Abc", 19}, {"Ab", 18}, {"", 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const Inserted d = MakeSection("BorderColor=#102030", c.title);
        const Rec* bar = First(d.added, SIG_CD_BAR);
        ASSERT_NE(bar, nullptr);
        // The expected length is 16 plus the title's length: 0, 2 and 3 characters give 16, 18 and
        // 19. The title starts at byte 14 and is read up to its zero.
        ASSERT_EQ(bar->host.size(), c.length_word);
        EXPECT_EQ(Word(bar->host.data() + 2), c.length_word);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bar->host.data()) + 14), c.title);
        const Rec* colour = First(d.added, SIG_CD_COLOR);
        ASSERT_NE(colour, nullptr);
        // The colour #102030 is stored as separate red, green and blue bytes behind the four-byte
        // header.
        EXPECT_EQ(colour->host[4], 0x10);
        EXPECT_EQ(colour->host[5], 0x20);
        EXPECT_EQ(colour->host[6], 0x30);
        Rebind();
    }
}

// A paragraph string the engine refuses writes nothing: the item stays as it was.
TEST_F(SectionTest, ARefusedParagraphStringLeavesTheItemUnchanged) {
    Bind(Doc());
    const std::vector<Bytes> values = ItemValues(note, "Body");
    const builder_engine_service saved = BuilderEngine();
    // Just the paragraph function is replaced; record appending keeps the saved one, so the
    // refusal is the sole change to the engine.
    SetBuilderEngine({[](OrvekRTItem*, const char*, BYTE*) -> STATUS { return kValueTooBig; }, saved.append_records});
    EXPECT_EQ(Run("Text 'body'", kSection, 0, 0, 0, "Title"), kValueTooBig);
    // Put back before the item is compared. The EXPECT above does not return early, so the saved
    // engine comes back even when the status is wrong.
    SetBuilderEngine(saved);
    EXPECT_EQ(ItemValues(note, "Body"), values);
}

}  // namespace
}  // namespace tolvo::test
