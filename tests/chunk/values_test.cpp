// Values of a chunk read and written: text runs, fonts, paragraph IDs and
// style names, and one property of the objects inside it.
#include <optional>

#include "edits_fixture.h"

namespace tolvo::test {
namespace {

// Operation numbers, given as the second argument of Run. Of the three groups, kSetText and the
// last group change the item; the others read a value into one of the session's result fields.
constexpr WORD kGetText = 9, kSetText = 10, kTextFont = 13, kPabid = 26, kStyleName = 27, kDirection = 95;
constexpr WORD kSectionTitle = 7, kFileName = 12, kLinkData = 15, kAnchorText = 16, kHotspotBorder = 18,
               kButtonText = 22, kCellColour = 38, kRowLabel = 41, kTargetFrame = 43, kResourceName = 87;
constexpr WORD kSetSection = 8, kSetAnchor = 17, kSetFormula = 21, kSetButton = 23, kSetTarget = 44;

// Writes the low byte first whatever the machine's own byte order: 720, which is 0x02D0, becomes
// D0 02. It overwrites and does not grow the vector, so both bytes must already exist.
void PutWord(Bytes& b, size_t at, WORD v) {
    b[at] = BYTE(v);
    b[at + 1] = BYTE(v >> 8);
}
// A record whose host and canonical forms agree: signature word, length
// word, the rest given.
Bytes Plain(WORD signature, Bytes rest) {
    // The four header bytes are reserved first and filled last, since the length word counts the
    // whole record, header included. Bar("One") gives 4 + 8 + 3 + 1 = 16. No padding is added, so
    // a record can have an odd length.
    Bytes b(4, 0);
    b.insert(b.end(), rest.begin(), rest.end());
    PutWord(b, 0, signature);
    PutWord(b, 2, WORD(b.size()));
    return b;
}
// The title starts at byte 12, after the header and eight zero bytes, and ends in a zero.
// PropertiesWritten relies on both when it reads a bar's title as a C string.
Bytes Bar(const std::string& title) {
    Bytes rest(8, 0);
    rest.insert(rest.end(), title.begin(), title.end());
    rest.push_back(0);
    return Plain(SIG_CD_BAR, rest);
}
// The text starts at byte 16 and has no terminating zero, so where it ends follows only from the
// record's length: Button("Go", 1440) is 18 bytes long.
Bytes Button(const std::string& text, WORD width) {
    Bytes rest(12, 0);
    PutWord(rest, 0, 0x0004);  // Flags
    PutWord(rest, 2, width);
    rest.insert(rest.end(), text.begin(), text.end());
    return Plain(SIG_CD_BUTTON, rest);
}
// The size byte is the fourth after the header, byte 7 of the record, and the text follows from
// byte 8 without a terminating zero.
Bytes Bidi(const std::string& text) {
    Bytes rest(4, 0);
    rest[3] = 10;  // 10 point
    rest.insert(rest.end(), text.begin(), text.end());
    return Plain(SIG_CD_BIDI_TEXT, rest);
}
// Empty runs are kept as empty strings, so a test can tell a run that was emptied from one that
// was removed. Bidirectional text has another signature and is not collected.
std::vector<std::string> Texts(const std::vector<Rec>& records) {
    std::vector<std::string> out;
    for (const Rec& r : records)
        if (r.signature == SIG_CD_TEXT) out.push_back(r.text());
    return out;
}
// Built from the stored length, so the result needs no terminating zero and may contain zero
// bytes.
std::string Scratch(LSXLsiSession* session) { return std::string(session->scratch, session->scratch_length); }

class ChunkValueTest : public ChunkEditTest {
protected:
    // Empties the places where reads leave their results, so that a value from an earlier Run
    // cannot pass for the next one's. A zero in the first byte is enough for the strings; scratch
    // is read by length and needs that reset too.
    void Clear() {
        session->scratch[0] = 0;
        session->scratch_length = 0;
        session->message_buffer[0] = 0;
        session->work_text[0] = 0;
    }
    // Lets a test start over on a fresh note. The item is released before its note is closed, and
    // the handle is nulled so that it no longer names the closed note when Bind runs.
    void Rebind(const RichText& rt) {
        item.reset();
        if (note) NSFNoteClose(note);
        note = NULLHANDLE;
        Bind(rt);
    }
};

// Without the all flag only the first run is returned. With it, the separator goes between runs,
// not paragraphs: "one" and "two" share a paragraph and still come out as "one|two".
TEST_F(ChunkValueTest, TextOfTheFirstRunOrOfAll) {
    RichText rt;
    rt.pardef().pabref(1).text("one").text("two").para().pabref(1).text("three");
    Bind(rt);
    const std::vector<Bytes> values = ItemValues(note, "Body");
    struct Case {
        DWORD all;
        const char* separator;
        const char* expected;
    } cases[] = {{0, nullptr, "one"}, {1, nullptr, "onetwothree"}, {1, "|", "one|two|three"}};
    for (const Case& c : cases) {
        Clear();
        ASSERT_EQ(Run("Everything", kGetText, 0, 0, c.all, c.separator), 0);
        EXPECT_EQ(Scratch(session.get()), c.expected);
    }
    // A read must leave the item's stored bytes exactly as they were.
    EXPECT_EQ(ItemValues(note, "Body"), values);
}

TEST_F(ChunkValueTest, SetTextMakesOneRun) {
    RichText rt;
    rt.pardef().pabref(1).text("").text("old").text("er").para().pabref(1).text("tail");
    Bind(rt);
    // The 3 is the length of "new". In paragraph 1 the empty run stays, while "old" and "er" give
    // way to a single run; "tail" belongs to paragraph 2, outside the chunk, and is untouched.
    ASSERT_EQ(Run("Paragraph 1", kSetText, 0, 0, 3, "new"), 0);
    EXPECT_EQ(Texts(Records()), (std::vector<std::string>{"", "new", "tail"}));

    // A font that names a colour brackets the new run.
    RichText plain;
    plain.pardef().pabref(1).text("old");
    Rebind(plain);
    ASSERT_EQ(Run("Everything", kSetText, 0, 0, 3, "new", "RED"), 0);
    const std::vector<Rec> after = Records();
    std::vector<WORD> kinds;
    // Paragraph records are left out, so the comparison shows just the run and what was put around
    // it: the colour record comes after the text but before the bracket's end.
    for (const Rec& r : after)
        if (r.signature != SIG_CD_PABDEFINITION && r.signature != SIG_CD_PABREFERENCE &&
            r.signature != SIG_CD_PARAGRAPH)
            kinds.push_back(r.signature);
    EXPECT_EQ(kinds, (std::vector<WORD>{SIG_CD_BEGIN, SIG_CD_TEXT, SIG_CD_COLOR, SIG_CD_END}));
}

TEST_F(ChunkValueTest, FontDirectionParagraphAndStyle) {
    CDSTYLENAME style{};
    // The same ID 7 appears in the style record, the paragraph definition and the reference, which
    // ties the style name to the paragraph.
    style.PABID = 7;
    strcpy(style.StyleName, "Heading");
    RichText rt;
    rt.pardef({.id = 7}).record(SIG_CD_STYLENAME, 188, &style, sizeof style).pabref(7);
    rt.raw(SIG_CD_BIDI_TEXT, Bidi("shalom")).text("x", Font(FONT_FACE_SWISS, 12));
    Bind(rt);
    Clear();
    ASSERT_EQ(Run("Everything", kDirection, 0), 0);
    EXPECT_STREQ(session->work_text, "rtl");
    // Set to 0 beforehand, so the 7 can only come from this Run.
    session->internal->pabid_result = 0;
    ASSERT_EQ(Run("Record 2", kPabid, 0), 0);  // the style name opens the chunk
    EXPECT_EQ(session->internal->pabid_result, 7);
    ASSERT_EQ(Run("Everything", kStyleName, 0), 0);
    EXPECT_STREQ(session->message_buffer, "Heading");
    Clear();
    // The target picks the 12 point run "x" and not the bidirectional text before it, whose size
    // is 10 point.
    ASSERT_EQ(Run("Text 'x'", kTextFont, 0, 2328), 0);
    EXPECT_STREQ(session->work_text, "12pt");
}

TEST_F(ChunkValueTest, ObjectPropertiesFromTheFirstSuitableRecord) {
    NOTELINK link{};
    // Distinct values show the order in which an ID is printed: Innards[1] comes before
    // Innards[0], each as eight hex digits, giving 01020304 and then 0A0B0C0D. In the note's ID
    // only one of the four parts is set, so 24 zeros follow ABCDEF01.
    link.File.Innards[0] = 0x0A0B0C0D;
    link.File.Innards[1] = 0x01020304;
    link.Note.File.Innards[1] = 0xABCDEF01;
    RichText rt;
    rt.pardef().pabref(1).text("intro").raw(SIG_CD_BAR, Bar("Part one"));
    // The explicit length 8 makes the terminating zero part of the hotspot's data; the expected
    // file name comes back without it.
    rt.hotspotBegin(HOTSPOTREC_TYPE_FILE, 0, std::string_view("att.txt\0", 8)).text("f").hotspotEnd();
    // Two links of the same type: the URL read has to pass over this one, which has flag 0x08, and
    // take the next, which has 0x1000.
    rt.hotspotBegin(HOTSPOTREC_TYPE_HOTLINK, 0x08, "no url").text("u1").hotspotEnd();
    rt.hotspotBegin(HOTSPOTREC_TYPE_HOTLINK, 0x1000, "http://x.test/").text("u2").hotspotEnd();
    rt.linkExport2(link, "popup", "server", "anchor");
    rt.anchor("here").raw(SIG_CD_BUTTON, Button("Press", 720)).target("_blank");
    rt.hotspotBegin(HOTSPOTREC_TYPE_POPUP, 0, "pop", SIG_CD_V4HOTSPOTBEGIN).text("p");
    rt.hotspotEnd(SIG_CD_V4HOTSPOTEND);
    rt.hotspotBegin(HOTSPOTREC_TYPE_SUBFORM, 0, "Sub A", SIG_CD_V4HOTSPOTBEGIN).hotspotEnd(SIG_CD_V4HOTSPOTEND);
    rt.tableBegin().cell().tableLabel("Row A").text("a").tableEnd();
    Bind(rt);
    const std::vector<Bytes> values = ItemValues(note, "Body");
    struct Case {
        WORD operation;
        DWORD property;
        const char* slot;  // m message, w name, s result
        std::string expected;
    } cases[] = {
        {kSectionTitle, 0, "m", "Part one"},
        {kFileName, 2621, "m", "att.txt"},
        {kLinkData, 2341, "w", "http://x.test/"},
        {kLinkData, 2323, "w", "010203040A0B0C0D"},
        {kLinkData, 2322, "w", "ABCDEF01000000000000000000000000"},
        {kLinkData, 2340, "w", "popup"},
        {kLinkData, 2338, "w", "anchor"},
        {kHotspotBorder, 0, "m", "TRUE"},
        {kAnchorText, 0, "s", "here"},
        {kButtonText, 0, "s", "Press"},
        {kTargetFrame, 0, "m", "_blank"},
        {kRowLabel, 0, "m", "Row A"},
        {kResourceName, 2657, "m", "Sub A"},
        {kResourceName, 2656, "m", "pop"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.operation << " " << c.property);
        Clear();
        ASSERT_EQ(Run("Everything", c.operation, 0, c.property), 0);
        // Each case names the one field its operation fills, so a result left in the wrong field
        // fails the comparison, as Clear has emptied all of them.
        const std::string got = *c.slot == 'm'   ? session->message_buffer
                                : *c.slot == 'w' ? session->work_text
                                                 : Scratch(session.get());
        EXPECT_EQ(got, c.expected);
    }
    // The first hotspot without a border.
    Clear();
    // Hotspot 2 is the link with flag 0x08. The same read over everything gave TRUE above, from
    // the file hotspot, whose flags are 0.
    ASSERT_EQ(Run("Hotspot 2", kHotspotBorder, 0), 0);
    EXPECT_STREQ(session->message_buffer, "FALSE");
    // A cell without a colour leaves the staged colour alone.
    session->internal->staged_cell_palette = 1;
    session->internal->staged_cell_color = 0;
    ASSERT_EQ(Run("Table 1", kCellColour, 0), 0);
    EXPECT_EQ(session->internal->staged_cell_palette, 1);
    EXPECT_EQ(session->internal->staged_cell_color, 0u);
    EXPECT_EQ(ItemValues(note, "Body"), values);
}

// The writes differ in reach: the section title goes to both bars, but the anchor name only to the
// first anchor. The number before each text is its length.
TEST_F(ChunkValueTest, PropertiesWritten) {
    RichText rt;
    rt.pardef().pabref(1).raw(SIG_CD_BAR, Bar("One")).text("a").raw(SIG_CD_BAR, Bar("Two")).text("b");
    rt.anchor("first").anchor("second").raw(SIG_CD_BUTTON, Button("Go", 1440));
    Bind(rt);
    ASSERT_EQ(Run("Everything", kSetSection, 0, 0, 7, "Renamed"), 0);
    ASSERT_EQ(Run("Everything", kSetAnchor, 0, 0, 3, "new"), 0);
    ASSERT_EQ(Run("Everything", kSetButton, 0, 0, 4, "Stop"), 0);
    std::vector<std::string> bars, anchors;
    std::optional<Rec> button;
    for (const Rec& r : Records()) {
        const char* p = reinterpret_cast<const char*>(r.host.data());
        // The bar is read up to its terminating zero, whereas the anchor's name takes its length
        // from the word at byte 4.
        if (r.signature == SIG_CD_BAR) bars.push_back(p + 12);
        if (r.signature == SIG_CD_ANCHOR) anchors.emplace_back(p + 12, Word(r.host.data() + 4));
        if (r.signature == SIG_CD_BUTTON) button = r;
    }
    EXPECT_EQ(bars, (std::vector<std::string>{"Renamed", "Renamed"}));
    EXPECT_EQ(anchors, (std::vector<std::string>{"new", "second"}));
    ASSERT_TRUE(button.has_value());
    const Bytes old = Button("Go", 1440);
    // Bytes 4 to 15, flags and width included, must survive the new text. Taking 2 off the old
    // record's end drops "Go", leaving the same twelve bytes to compare.
    EXPECT_EQ(Bytes(button->host.begin() + 4, button->host.begin() + 16), Bytes(old.begin() + 4, old.end() - 2));
    EXPECT_EQ(std::string(button->host.begin() + 16, button->host.begin() + 20), "Stop");
}

TEST_F(ChunkValueTest, ActionFormulaInPlaceOrGrown) {
    // Formula leaves the compiled bytes in the session's scratch, and kSetFormula takes them from
    // there, which is why no text is passed to Run.
    Formula("1");
    // Copied because the next Formula call overwrites scratch.
    const Bytes small(session->scratch, session->scratch + session->scratch_length);
    RichText rt;
    rt.pardef().pabref(1);
    rt.hotspotBegin(HOTSPOTREC_TYPE_BUTTON, 0x10, std::string_view((const char*)small.data(), small.size()));
    rt.text("b").hotspotEnd();
    Bind(rt);
    // Reads the records anew on each call and returns a copy, so sizes taken before and after a
    // Run can be compared.
    auto hotspot = [&]() {
        for (const Rec& r : Records())
            if (r.signature == SIG_CD_HOTSPOTBEGIN) return r;
        return Rec{};
    };
    const size_t before = hotspot().host.size();
    Formula("2");
    ASSERT_EQ(Run("Everything", kSetFormula, 0), 0);
    EXPECT_EQ(hotspot().host.size(), before);  // same length: in place
    Formula("@Uppercase(\"a longer formula\")");
    const WORD n = session->scratch_length;
    ASSERT_EQ(Run("Everything", kSetFormula, 0), 0);
    const Rec grown = hotspot();
    // The hotspot's data length is the word at byte 12 and the data starts at byte 16; both must
    // follow the longer formula.
    EXPECT_EQ(Word(grown.host.data() + 12), n);
    EXPECT_EQ(Bytes(grown.host.begin() + 16, grown.host.begin() + 16 + n),
              Bytes(session->scratch, session->scratch + n));
    // Without a compiled formula nothing changes.
    const std::vector<Bytes> values = ItemValues(note, "Body");
    // A length of 0 stands for no compiled formula, whatever bytes scratch still holds.
    session->scratch_length = 0;
    EXPECT_EQ(Run("Everything", kSetFormula, 0), kBadArgument);
    EXPECT_EQ(ItemValues(note, "Body"), values);
}

TEST_F(ChunkValueTest, TargetFrameAddedOnceBeforeTheEnd) {
    RichText rt;
    rt.pardef().pabref(1).text("a");
    rt.hotspotBegin(HOTSPOTREC_TYPE_HOTLINK, 0x1000, "http://x.test/").text("link").hotspotEnd();
    rt.text("z");
    Bind(rt);
    ASSERT_EQ(Run("Hotspot 1", kSetTarget, 0, 0, 6, "_blank"), 0);
    const std::vector<Rec> after = Records();
    EXPECT_EQ(Count(after, SIG_CD_TARGET), 1);
    // Stops one short of the end so that after[i + 1] exists.
    for (size_t i = 0; i + 1 < after.size(); ++i)
        if (after[i].signature == SIG_CD_TARGET) {
            EXPECT_EQ(after[i + 1].signature, SIG_CD_HOTSPOTEND);
            EXPECT_EQ(std::string(after[i].host.begin() + 12, after[i].host.begin() + 18), "_blank");
        }
    // Set again: the frame is rewritten, none added.
    ASSERT_EQ(Run("Hotspot 1", kSetTarget, 0, 0, 3, "top"), 0);
    EXPECT_EQ(Count(Records(), SIG_CD_TARGET), 1);
}

// A chunk made below the whole item's (a JSON-RPC "subdef") ends at its own
// target's end, not at the whole item's: the frame goes before the link's end.
TEST_F(ChunkValueTest, TargetFrameOfASubChunkOfTheWholeItem) {
    // The paragraph after the link makes the link's end differ from the item's end, so a frame put
    // at the wrong one would show.
    RichText rt;
    rt.pardef().pabref(1).text("a");
    rt.hotspotBegin(HOTSPOTREC_TYPE_HOTLINK, 0x1000, "http://x.test/").text("link").hotspotEnd();
    rt.para().pabref(1).text("z");
    Bind(rt);
    std::unique_ptr<OrvekRTChunk> link{item->default_chunk->DefineSubChunk("Hotspot 1")};
    ASSERT_TRUE(link);
    // Called on the chunk itself, not through Run, so the length 6 is the third argument here.
    ASSERT_EQ(link->AlterRichText(kSetTarget, 0, 6, 0, 0, "_blank", nullptr, nullptr, nullptr), 0);
    const std::vector<Rec> after = Records();
    ASSERT_EQ(Count(after, SIG_CD_TARGET), 1);
    for (size_t i = 0; i + 1 < after.size(); ++i)
        if (after[i].signature == SIG_CD_TARGET) {
            EXPECT_EQ(after[i + 1].signature, SIG_CD_HOTSPOTEND);
        }
}

}  // namespace
}  // namespace tolvo::test
