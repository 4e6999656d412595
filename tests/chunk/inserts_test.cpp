// What the start and stop of a chunk write: the insertion form in front of
// the target, the append form after it, and the records of each operation.
#include "edits_fixture.h"
#include "attach/files.h"
#include "records/fields.h"

namespace tolvo::test {
namespace {

// The tests bind a small document, snapshot its records, run one operation through a chunk and
// compare the records afterwards. The difference gives the records added and the index in the
// snapshot where they went in, so most checks come down to an expected index and a list of
// signatures. Binding overwrites the fixture's note handle, so a test that loops over cases has to
// let go of the item and close the note before it binds again. The later builder tests also keep a
// chunk whose staged data has to stay alive while the operation runs.
constexpr WORD kAnchor = 2351, kNewLines = 2354, kTabs = 2360, kPageBreak = 2409, kNewParagraph = 2417;

// intro, a one-cell table, after; the highest PABID is 7.
RichText Doc() {
    // Paragraph 7 is both defined and in force on either side of the table. Tests that expect a
    // new paragraph id of 8, or a return to 7 after the insert, rely on this.
    RichText rt;
    rt.pardef({.id = 7}).pabref(7).text("intro");
    rt.tableBegin().cell().text("cell").tableEnd();
    rt.para().pabref(7).text("after");
    return rt;
}

// Gives the first match, or the record count when there is none, so a missing signature yields an
// index past the end instead of a false hit at 0.
size_t IndexOf(const std::vector<Rec>& records, WORD signature) {
    for (size_t i = 0; i < records.size(); ++i)
        if (records[i].signature == signature) return i;
    return records.size();
}

struct InsertCase {
    WORD operation;
    DWORD a1, a2;
    const char* s1;
    WORD marker;  // a record the operation writes
};
// For the anchor the second number is the length of its text, 4 for "here".
const InsertCase kInserts[] = {
    {kNewParagraph, 0, 0, nullptr, SIG_CD_PABDEFINITION},
    {kPageBreak, 0, 0, nullptr, SIG_CD_PABDEFINITION},
    {kNewLines, 3, 0, nullptr, SIG_CD_TEXT},
    {kTabs, 2, 0, nullptr, SIG_CD_TEXT},
    {kAnchor, 0, 4, "here", SIG_CD_ANCHOR},
};

TEST_F(ChunkEditTest, InsertGoesBeforeTheTargetAndAppendAfterIt) {
    for (const InsertCase& c : kInserts) {
        SCOPED_TRACE(c.operation);
        for (DWORD append : {0u, 1u}) {
            SCOPED_TRACE(append);
            Bind(Doc());
            const std::vector<Rec> before = Records();
            ASSERT_EQ(Run("Table 1", c.operation, append, c.a1, c.a2, c.s1), 0);
            const Inserted d = Diff(before, Records());
            EXPECT_TRUE(d.pure);
            EXPECT_GT(Count(d.added, c.marker), 0);
            // Inserting puts the new records at the index the table's begin had, which pushes the
            // table back. Appending puts them at the index just past the table's end record.
            const size_t expected =
                append ? IndexOf(before, SIG_CD_TABLEEND) + 1 : IndexOf(before, SIG_CD_TABLEBEGIN);
            EXPECT_EQ(d.at, expected);
            // The item goes before the note it is bound to, the same order as in TearDown.
            // Clearing the handle keeps TearDown from closing the last note a second time.
            item.reset();
            NSFNoteClose(note);
            note = NULLHANDLE;
        }
    }
}

TEST_F(ChunkEditTest, TabsAndLineBreaksAreCappedAt32) {
    Bind(Doc());
    const std::vector<Rec> before = Records();
    ASSERT_EQ(Run("Table 1", kTabs, 1, 40), 0);
    const Inserted d = Diff(before, Records());
    // The search compares a record's whole text, so this finds a run of exactly 32 tabs; 40 tabs
    // in one record would not match.
    const int text = FindText(d.added, std::string(32, '\t'));
    EXPECT_GE(text, 0);

    // Here 2 is the number of line breaks and the 1 after it asks for the paragraph break.
    ASSERT_EQ(Run("Table 1", kNewLines, 0, 2, 1), 0);  // with a paragraph break after
    // The snapshot still dates from before the tabs, so this difference is measured across both
    // edits. That is why the breaks are looked up by text and not expected at a fixed index.
    const Inserted lines = Diff(before, Records());
    // A line break is stored as a zero byte inside the text record, so two breaks are a text of
    // two zero bytes.
    const int breaks = FindText(lines.added, std::string(2, '\0'));
    ASSERT_GE(breaks, 0);
    // Guards the two reads below, which look at the records right after the breaks.
    ASSERT_LT(size_t(breaks) + 2, lines.added.size());
    EXPECT_EQ(lines.added[breaks + 1].signature, SIG_CD_PARAGRAPH);
    EXPECT_EQ(lines.added[breaks + 2].signature, SIG_CD_PABREFERENCE);
}

TEST_F(ChunkEditTest, PageBreakWritesItsParagraphUnderANewId) {
    Bind(Doc());
    const std::vector<Rec> before = Records();
    ASSERT_EQ(Run("Table 1", kPageBreak, 1), 0);
    const Inserted d = Diff(before, Records());
    // The range copied below takes the first five signatures, so fewer records would run past the
    // end.
    ASSERT_GE(d.added.size(), 5u);
    const std::vector<WORD> expected = {SIG_CD_PARAGRAPH, SIG_CD_PABDEFINITION, SIG_CD_PABREFERENCE,
                                        SIG_CD_TEXT, SIG_CD_PARAGRAPH};
    const std::vector<WORD> signatures = Signatures(d.added);
    EXPECT_EQ(std::vector<WORD>(signatures.begin(), signatures.begin() + 5), expected);
    const Rec& def = d.added[1];
    EXPECT_EQ(def.host.size(), 72u);
    EXPECT_EQ(FlagsOf(def), 0x0101);
    EXPECT_EQ(PabidOf(def), 8);  // above the item's highest
    EXPECT_EQ(PabidOf(d.added[2]), 8);
    // A text record's characters start at byte 8, so a size of 8 means an empty text: the new
    // paragraph holds no characters.
    EXPECT_EQ(d.added[3].host.size(), 8u);
    // What follows is back in the paragraph in force, without the break.
    ASSERT_EQ(d.added.size(), 6u);
    EXPECT_EQ(PabidOf(d.added[5]), 7);
}

TEST_F(ChunkEditTest, NewParagraphTakesTheChangeAndTheFormula) {
    Bind(Doc());
    const std::vector<Rec> before = Records();
    // The formula reaches the operation through the session and not as an argument. The scratch
    // length is set back to 0 after the run so that it does not linger there.
    Formula("1 = 1");
    ASSERT_EQ(Run("Table 1", kNewParagraph, 1, 0, 0, "Justify=center LEFTMARGIN=2"), 0);
    session->scratch_length = 0;
    const Inserted d = Diff(before, Records());
    EXPECT_TRUE(d.pure);
    // Only five records are added, with no reference back to paragraph 7, since the document's own
    // paragraph record and reference to 7 follow the table anyway.
    EXPECT_EQ(Signatures(d.added), (std::vector<WORD>{SIG_CD_PARAGRAPH, SIG_CD_PABDEFINITION, SIG_CD_PABHIDE,
                                                      SIG_CD_PABREFERENCE, SIG_CD_TEXT}));
    const Rec& def = d.added[1];
    EXPECT_EQ(PabidOf(def), 8);
    EXPECT_EQ(Word(def.host.data() + offsetof(CDPABDEFINITION, JustifyMode)), 3);
    // Margins are stored in twips, 1440 to the inch: 2 * 1440 = 2880.
    EXPECT_EQ(Word(def.host.data() + offsetof(CDPABDEFINITION, LeftMargin)), 2880);
    EXPECT_TRUE(FlagsOf(def) & PABFLAG_HIDE_IF);
    EXPECT_EQ(Word(d.added[2].host.data() + 4), 8);  // the hide formula's paragraph
    EXPECT_EQ(PabidOf(d.added[3]), 8);
}

TEST_F(ChunkEditTest, NewParagraphAtTheItemsFirstRecord) {
    Bind(Doc());
    const std::vector<Rec> before = Records();
    ASSERT_EQ(Run("Everything", kNewParagraph, 0), 0);
    const Inserted d = Diff(before, Records());
    EXPECT_EQ(d.at, 0u);
    // With nothing ahead of the target there is no paragraph to end, so the paragraph record comes
    // last and separates the new text from the old first record. In the append form it comes
    // first.
    EXPECT_EQ(Signatures(d.added),
              (std::vector<WORD>{SIG_CD_PABDEFINITION, SIG_CD_PABREFERENCE, SIG_CD_TEXT, SIG_CD_PARAGRAPH}));
}

TEST_F(ChunkEditTest, AnchorInsertedAtATableLiesBeforeIt) {
    Bind(Doc());
    const std::vector<Rec> before = Records();
    ASSERT_EQ(Run("Table 1", kAnchor, 0, 0, 200, "top"), 0);  // a length beyond the text is cut to it
    const Inserted d = Diff(before, Records());
    ASSERT_EQ(Signatures(d.added), (std::vector<WORD>{SIG_CD_ANCHOR, SIG_CD_TEXT}));
    const Bytes& a = d.added[0].host;
    // The stored length is 3, that of "top", and not the 200 passed in. The text itself is read
    // from byte 12.
    EXPECT_EQ(Word(a.data() + 4), 3);
    EXPECT_EQ(std::string(a.begin() + 12, a.begin() + 15), "top");
    EXPECT_EQ(d.at, IndexOf(before, SIG_CD_TABLEBEGIN));
}

}  // namespace
}  // namespace tolvo::test

namespace tolvo::test {
namespace {

// The builders' appends through a chunk, each set up as its front would.
struct BuilderCase {
    const char* name;
    WORD operation;
    DWORD a1, a2, a3, a4;
    const char* s1;
    const char* s2;
    bool prefix;  // at the item's first record a paragraph and an empty text come first
};
// Tests below pick the table, field and link cases by their index (0, 2 and 7), so new cases
// belong at the end, or those indexes must change too.
const BuilderCase kBuilders[] = {
    {"table", 2359, 2, 2, 0, 0, nullptr, nullptr, true},
    {"table without hiding", 2443, 1, 1, 0, 0, nullptr, nullptr, true},
    {"field", 2411, 0, 0, 0, 0, "Fld", "", true},
    {"hotspot", 2423, 0, 0, 0, 3, "", "see", false},
    {"resource", 2424, 3, 19, 0, 0, "logo.gif", "", true},
    {"storage link", 2438, 2, 0, 0, 0, "http://example.com/a.gif", "", true},
    {"layer", 2442, 1, 0, 0, 0, "", "1;1;2;2", true},
    {"link", 2353, 4, 0, 0, 0, "site", nullptr, false},
};

class BuilderAppendTest : public ChunkEditTest {
protected:
    // The chunk was defined by the item, so it is released before the base class drops the item
    // and closes the note. Left to the member's destructor it would outlive both.
    void TearDown() override {
        chunk_.reset();
        ChunkEditTest::TearDown();
    }
    // The chunk staged as the case's front leaves it.
    OrvekRTChunk* Staged(const BuilderCase& c, const char* definition) {
        chunk_ = Chunk(definition);
        rtchunk_build_data& build = chunk_->internal->build;
        session->internal->staged_hotspot_type = 1;
        build.link.link_kind = LINK_KIND_URL;
        build.link.link_target = "http://example.com/";
        // The field builder reads records prepared in advance. The build data holds bare pointers
        // into buffers_, which is a member so that the memory outlasts this call, and assign
        // zeroes the buffers again for each run.
        if (c.operation == 2411) {
            for (int i = 0; i < FIELD_RECORD_SLOTS; ++i) {
                buffers_[i].assign(FIELD_RECORD_SIZE, 0);
                build.field_records[i] = buffers_[i].data();
            }
            EXPECT_EQ(SetupFieldData(1, session.get(), "Fld", "Text", "Editable", nullptr, 0, nullptr, 0,
                                     nullptr, 0, nullptr, nullptr, 0, nullptr, "", 0, 0, &build),
                      0);
        }
        return chunk_.get();
    }
    // Sets the append flag on the chunk directly, and clears the scratch length so that no formula
    // is carried into the case. The chunk stays in chunk_ until the next staging, Rebind or
    // TearDown.
    WORD RunCase(const BuilderCase& c, const char* definition, DWORD append) {
        OrvekRTChunk* chunk = Staged(c, definition);
        chunk->append_at_end = append;
        session->scratch_length = 0;
        return chunk->AlterRichText(c.operation, c.a1, c.a2, c.a3, c.a4, c.s1, c.s2, nullptr, nullptr);
    }
    // Gives the next run an untouched document, so that records added by one case cannot shift the
    // indexes expected in another. The release order is chunk, item, note.
    void Rebind() {
        chunk_.reset();
        item.reset();
        NSFNoteClose(note);
        note = NULLHANDLE;
        Bind(Doc());
    }
    std::unique_ptr<OrvekRTChunk> chunk_;
    std::vector<BYTE> buffers_[FIELD_RECORD_SLOTS];
};

TEST_F(BuilderAppendTest, EachBuilderInsertsBeforeAndAppendsAfterTheTarget) {
    for (const BuilderCase& c : kBuilders) {
        SCOPED_TRACE(c.name);
        for (DWORD append : {0u, 1u}) {
            SCOPED_TRACE(append);
            Rebind();
            const std::vector<Rec> before = Records();
            ASSERT_EQ(RunCase(c, "Table 1", append), 0);
            // The records below are read from the note as stored in the database, so without this
            // save they would still be the old ones.
            ASSERT_EQ(item->Save(), 0);
            const Inserted d = Diff(before, Records(true));
            EXPECT_TRUE(d.pure);
            EXPECT_FALSE(d.added.empty());
            const size_t expected =
                append ? IndexOf(before, SIG_CD_TABLEEND) + 1 : IndexOf(before, SIG_CD_TABLEBEGIN);
            EXPECT_EQ(d.at, expected);
        }
        // At the item's first record.
        Rebind();
        // This part reads the note in memory, so it needs no save.
        const std::vector<Rec> before = Records();
        ASSERT_EQ(RunCase(c, "Everything", 0), 0);
        const Inserted d = Diff(before, Records());
        EXPECT_EQ(d.at, 0u);
        ASSERT_GE(d.added.size(), 2u);
        // The prefix is a paragraph record followed by a text record of 8 bytes, which is one
        // without characters. The hotspot and the plain link are the cases expected to start
        // without it.
        const bool prefixed = d.added[0].signature == SIG_CD_PARAGRAPH &&
                              d.added[1].signature == SIG_CD_TEXT && d.added[1].host.size() == 8;
        EXPECT_EQ(prefixed, c.prefix);
    }
}

TEST_F(BuilderAppendTest, AppendedTableIsTheNextTable) {
    Rebind();
    ASSERT_EQ(RunCase(kBuilders[0], "Everything", 1), 0);
    auto second = Chunk("Table 2");
    EXPECT_TRUE(second->Exists());
    const std::vector<Rec> after = Records();
    EXPECT_EQ(Count(after, SIG_CD_TABLEBEGIN), 2);
    // One cell comes from the document's own table and four from the appended one of 2 by 2.
    EXPECT_EQ(Count(after, SIG_CD_TABLECELL), 1 + 4);
}

TEST_F(BuilderAppendTest, AppendedFieldIsRegistered) {
    Rebind();
    ASSERT_EQ(RunCase(kBuilders[2], "Everything", 1), 0);
    char fields[256] = {};
    // Adding the field has to leave three traces: its name in the note's $Fields list, an item of
    // that name, and one field record in the body.
    EXPECT_GT(NSFItemGetText(note, "$Fields", fields, sizeof fields), 0);
    EXPECT_NE(strstr(fields, "Fld"), nullptr);
    EXPECT_EQ(NSFItemInfo(note, "Fld", 3, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(Count(Records(), SIG_CD_FIELD), 1);
}

TEST_F(BuilderAppendTest, LinkOpenedAtTheStartIsClosedAtTheStop) {
    Rebind();
    const std::vector<Rec> before = Records();
    // A copy of the link case with another operation code, so the shared table stays as it is for
    // other tests.
    BuilderCase link = kBuilders[7];
    link.operation = 2387;
    ASSERT_EQ(RunCase(link, "Table 1", 1), 0);
    const std::vector<Rec> after = Records();
    // The table's old index serves as a lower bound: whatever is written ahead of the table can
    // only move the cell's text further back.
    const size_t begin = IndexOf(before, SIG_CD_TABLEBEGIN);
    // The table's records stay whole between the link's begin and its 0xAE end.
    const int inner = FindText(after, "cell");
    ASSERT_GT(inner, int(begin));
    bool opened = false, closed = false;
    // The loop asks only that a hotspot begin lies somewhere before the cell's text and a hotspot
    // end somewhere after it, not that they touch the table.
    for (int i = 0; i < int(after.size()); ++i) {
        if (i < inner && after[i].signature == SIG_CD_V4HOTSPOTBEGIN) opened = true;
        if (i > inner && after[i].signature == SIG_CD_V4HOTSPOTEND) closed = true;
    }
    EXPECT_TRUE(opened);
    EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace tolvo::test

namespace tolvo::test {
namespace {

TEST_F(ChunkEditTest, ImportsAreConfinedAndFailWithTheirWarning) {
    Bind(Doc());
    // The raw item values are kept, not just signatures, so a changed byte in any record would
    // show. As no case may alter the body, one bound note serves for them all.
    const std::vector<Bytes> values = ItemValues(note, "Body");
    struct Case {
        WORD operation;
        DWORD a1;
        const char* file;
        const char* format;
        WORD status;
        WORD warning;
    } cases[] = {
        {2352, 0, "notes.txt", "Orvek.txt", kUnusable, 20029},  // no such file in the import folder
        {2352, 0, "../notes.txt", "Orvek.txt", kBadPath, 0},
        {2352, 0, "/etc/passwd", "Orvek.txt", kBadPath, 0},
        {2448, 1, "../page.htm", "", kBadPath, 0},
        {2448, 3, "<table><tr><td><table><tr><td><table><tr><td><table><tr><td><table><tr><td><table><tr><td><table><tr><td><table><tr><td><table><tr><td><table><tr><td>x", "", kTablesTooDeep, kTablesTooDeep},  // tables nested ten deep
        {2448, 2, "", "", 0, 0},  // nothing to import
        {2812, 0, "/tmp/report.pdf", "", kBadPath, 0},
        {2812, 0, "report.pdf", "", kFileIO, 0},  // no such file to attach
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.operation) + " " + c.file);
        // A new chunk for each case, so the detail code checked below cannot be left over from the
        // case before.
        auto chunk = Chunk("Table 1");
        EXPECT_EQ(chunk->AlterRichText(c.operation, c.a1, 0, 0, 0, c.file, c.format, nullptr, nullptr),
                  c.status);
        EXPECT_EQ(chunk->error_detail, c.warning);
        EXPECT_EQ(ItemValues(note, "Body"), values);
    }
}

}  // namespace
}  // namespace tolvo::test

namespace tolvo::test {
namespace {

TEST_F(ChunkEditTest, TextLengthsBeyondTheTextAreCutToIt) {
    Bind(Doc());
    // The length given is 50 for a text of 3 characters. The search matches a record's whole text,
    // so bytes copied from beyond "abc" would make it fail.
    ASSERT_EQ(Run("Table 1", 2361, 1, 0, 50, "abc"), 0);
    EXPECT_GE(FindText(Records(), "abc"), 0);
}

}  // namespace
}  // namespace tolvo::test

namespace tolvo::test {
namespace {

TEST_F(ChunkEditTest, AttachedFilesTakeAFreeName) {
    Bind(Doc());
    // The file is written under the import folder, while the operation names it relative to that
    // folder.
    ASSERT_TRUE(data.writeFile("import/report.pdf", "PDF"));
    ASSERT_EQ(Run("Table 1", 2812, 1, 0, 0, "report.pdf"), 0);
    ASSERT_EQ(Run("Table 1", 2812, 1, 0, 0, "report.pdf"), 0);  // the name is taken now
    char stored[256];
    // The first attachment keeps its own name, and the second is stored as Att0 with the extension
    // kept. Both lookups must succeed, which shows that the second did not replace the first.
    EXPECT_EQ(ExternalFileNameFromInternal(note, "report.pdf", 0, stored), 0);
    EXPECT_EQ(ExternalFileNameFromInternal(note, "Att0.pdf", 0, stored), 0);
}

}  // namespace
}  // namespace tolvo::test
