// Paragraph definitions rewritten by a chunk: hide formulas, expansion of
// short definitions and paragraph changes, on the whole item and on a part.
#include "edits_fixture.h"

namespace tolvo::test {
namespace {

// Each test builds a small rich text item, binds it, runs one numbered edit on the target that a
// chunk definition names, and then reads the records back to inspect them. Where other paragraphs
// still use a definition, the changed paragraphs are expected to move to a copy under a higher ID.
// An edit covering the whole item keeps the IDs and changes the definition in place. The checks
// therefore follow references first and look up definitions by the IDs found there. An edit that
// takes a hide formula needs Formula called between Bind and Run.
constexpr WORD kHideFormula = 25, kExpand = 69, kChangeParagraph = 2364;

// Three paragraphs sharing definition 3.
RichText ThreeParagraphs() {
    RichText rt;
    // The definition is written once, ahead of its first reference, so an edit of one paragraph
    // cannot alter it without also altering the other two.
    rt.pardef({.id = 3}).pabref(3).text("one");
    rt.para().pabref(3).text("two");
    rt.para().pabref(3).text("three");
    return rt;
}

// IDs come out in record order. With one reference per paragraph, entry 1 belongs to paragraph 2,
// which is why callers check the size before they index.
std::vector<WORD> References(const std::vector<Rec>& records) {
    std::vector<WORD> out;
    for (const Rec& r : records)
        if (r.signature == SIG_CD_PABREFERENCE) out.push_back(PabidOf(r));
    return out;
}
// The scan runs to the end, so the last definition with this ID wins; null means there is none.
// The pointer leads into the caller's vector and is valid only while that vector lives unchanged.
const Rec* Definition(const std::vector<Rec>& records, WORD pabid) {
    const Rec* found = nullptr;
    for (const Rec& r : records)
        if (r.signature == SIG_CD_PABDEFINITION && PabidOf(r) == pabid) found = &r;
    return found;
}
// Read by offset from the raw record bytes. In these tests an untouched definition gives 0,
// Justify=right gives 1 and Justify=center gives 3.
WORD Justify(const Rec& def) { return Word(def.host.data() + offsetof(CDPABDEFINITION, JustifyMode)); }

TEST_F(ChunkEditTest, HideFormulaOnAPartRenumbersOnlyTheChunk) {
    Bind(ThreeParagraphs());
    Formula("@True");
    ASSERT_EQ(Run("Paragraph 2", kHideFormula, 1), 0);
    const std::vector<Rec> after = Records();
    const std::vector<WORD> refs = References(after);
    ASSERT_EQ(refs.size(), 3u);
    EXPECT_EQ(refs[0], 3);
    EXPECT_EQ(refs[2], 3);  // the later paragraph keeps the old definition
    const WORD changed = refs[1];
    EXPECT_GT(changed, 3);
    const Rec* def = Definition(after, changed);
    ASSERT_NE(def, nullptr);
    EXPECT_TRUE(FlagsOf(*def) & PABFLAG_HIDE_IF);
    // The shared definition must stay without the flag, or paragraphs 1 and 3 would be hidden by
    // the formula too.
    EXPECT_FALSE(FlagsOf(*Definition(after, 3)) & PABFLAG_HIDE_IF);
    ASSERT_EQ(Count(after, SIG_CD_PABHIDE), 1);
    for (const Rec& r : after)
        if (r.signature == SIG_CD_PABHIDE) {
            // The paragraph ID follows the four-byte record header, and it ties the formula to the
            // new definition rather than to definition 3.
            EXPECT_EQ(Word(r.host.data() + 4), changed);
            // Fourteen fixed bytes plus the length left in the session's scratch, rounded up to an
            // even size: a length of 5 gives 19 and is stored as 20, while a length of 6 gives 20
            // and stays 20.
            EXPECT_EQ(r.host.size(), (14 + size_t(session->scratch_length) + 1) & ~size_t(1));
        }
}

TEST_F(ChunkEditTest, HideFormulaRefersLaterParagraphsToTheFirst) {
    Bind(ThreeParagraphs());
    Formula("@True");
    ASSERT_EQ(Run("Paragraph 2-3", kHideFormula, 1), 0);
    const std::vector<Rec> after = Records();
    const std::vector<WORD> refs = References(after);
    ASSERT_EQ(refs.size(), 3u);
    ASSERT_EQ(Count(after, SIG_CD_PABFORMREF), 1);
    for (const Rec& r : after)
        if (r.signature == SIG_CD_PABFORMREF) {
            // This record's header is only two bytes long, so the source ID is at offset 2 and the
            // referring ID at offset 4, unlike the hide record, whose single ID is at offset 4.
            EXPECT_EQ(Word(r.host.data() + 2), refs[1]);  // the definition with the formula
            EXPECT_EQ(Word(r.host.data() + 4), refs[2]);
        }
    EXPECT_NE(refs[2], 3);
    // The formula reference alone is not enough: the later paragraph's own definition must carry
    // the flag as well.
    EXPECT_TRUE(FlagsOf(*Definition(after, refs[2])) & PABFLAG_HIDE_IF);
}

TEST_F(ChunkEditTest, EmptyHideFormulaClearsTheFlagAndDropsTheFormula) {
    RichText rt;
    rt.pardef({.id = 3, .flags = PABFLAG_HIDE_IF}).pabHide(3, "formula!").pabref(3).text("one");
    Bind(rt);
    // A null formula asks for removal, so both traces of the old one have to go: the hide record
    // and the flag in the definition.
    Formula(nullptr);
    ASSERT_EQ(Run("Everything", kHideFormula, 1), 0);
    const std::vector<Rec> after = Records();
    EXPECT_EQ(Count(after, SIG_CD_PABHIDE), 0);
    ASSERT_NE(Definition(after, 3), nullptr);
    EXPECT_FALSE(FlagsOf(*Definition(after, 3)) & PABFLAG_HIDE_IF);
    // The chunk covers the only reference to definition 3, so no copy is needed and the ID stays.
    EXPECT_EQ(References(after), std::vector<WORD>{3});
}

TEST_F(ChunkEditTest, HideFormulaStartingInsideAParagraph) {
    RichText rt;
    // Two text records in one paragraph, so a chunk on "b" starts where no paragraph break or
    // reference stands.
    rt.pardef({.id = 3, .leftMargin = 2000}).pabref(3).text("a").text("b");
    Bind(rt);
    const std::vector<Rec> before = Records();
    Formula("@True");
    ASSERT_EQ(Run("Text 'b'", kHideFormula, 1), 0);
    const Inserted d = Diff(before, Records());
    EXPECT_TRUE(d.pure);
    ASSERT_EQ(Signatures(d.added),
              (std::vector<WORD>{SIG_CD_PABDEFINITION, SIG_CD_PABHIDE, SIG_CD_PABREFERENCE, SIG_CD_TEXT}));
    // The new reference takes effect from where it is written, so "a" stays under definition 3 and
    // only what follows uses the copy.
    const WORD id = PabidOf(d.added[0]);
    EXPECT_GT(id, 3);
    EXPECT_TRUE(FlagsOf(d.added[0]) & PABFLAG_HIDE_IF);
    // The paragraph's own look, not a default one.
    EXPECT_EQ(Word(d.added[0].host.data() + offsetof(CDPABDEFINITION, LeftMargin)), 2000);
    EXPECT_EQ(Word(d.added[1].host.data() + 4), id);
    EXPECT_EQ(PabidOf(d.added[2]), id);
}

TEST_F(ChunkEditTest, HideFormulaOnAParagraphWithoutDefinitionWritesAWholeDefaultOne) {
    RichText rt;
    rt.pabref(7).text("a").text("b");  // no definition 7 anywhere
    Bind(rt);
    const std::vector<Rec> before = Records();
    Formula("@True");
    ASSERT_EQ(Run("Text 'b'", kHideFormula, 1), 0);
    ASSERT_EQ(item->Save(), 0);
    const Inserted d = Diff(before, Records(true));
    ASSERT_FALSE(d.added.empty());
    const Rec& def = d.added[0];
    ASSERT_EQ(def.signature, SIG_CD_PABDEFINITION);
    // The whole fixed part, stored and read back: nothing cut from its end.
    ASSERT_EQ(def.host.size(), sizeof(CDPABDEFINITION));
    // The length word in the header must agree with the bytes actually stored, since a reader
    // steps to the next record by it.
    EXPECT_EQ(Word(def.host.data() + 2), sizeof(CDPABDEFINITION));
    EXPECT_TRUE(FlagsOf(def) & PABFLAG_HIDE_IF);
    const BYTE* p = def.host.data();
    // With no definition 7 to copy, the values come from defaults. Measured in twips, 1440 to the
    // inch, they are a left margin of one inch, no right margin and tabs every half inch.
    EXPECT_EQ(Word(p + offsetof(CDPABDEFINITION, LeftMargin)), 1440);
    EXPECT_EQ(Word(p + offsetof(CDPABDEFINITION, RightMargin)), 0);
    EXPECT_EQ(Word(p + offsetof(CDPABDEFINITION, FirstLineLeftMargin)), 1440);
    EXPECT_EQ(Word(p + offsetof(CDPABDEFINITION, Tab)), 720);
    EXPECT_EQ(Word(p + offsetof(CDPABDEFINITION, Flags2)), 0);
}

TEST_F(ChunkEditTest, HideFormulaBeforeATableOrHotspotReplacesTheBreakWrittenBeforeIt) {
    RichText table, hotspot;
    table.pardef({.id = 3}).pabref(3).text("a").para().tableBegin().row().cell().text("x").tableEnd();
    hotspot.pardef({.id = 3}).pabref(3).text("a").para().pabref(3).text("");
    hotspot.hotspotBegin(HOTSPOTREC_TYPE_POPUP, 0, "pop").text("hot").hotspotEnd();
    // In the table case the break after "a" gives way to the new records. In the hotspot case that
    // break stays, and the new records take the place of the reference and text that followed it.
    struct Case {
        const char* definition;
        const RichText& rt;
        WORD start;
        std::vector<WORD> lead;  // what comes before the start record afterwards
    } cases[] = {
        {"Table 1", table, SIG_CD_TABLEBEGIN,
         {SIG_CD_TEXT, SIG_CD_PABDEFINITION, SIG_CD_PABHIDE, SIG_CD_PABREFERENCE, SIG_CD_TEXT}},
        {"Hotspot 1", hotspot, SIG_CD_HOTSPOTBEGIN,
         {SIG_CD_TEXT, SIG_CD_PARAGRAPH, SIG_CD_PABDEFINITION, SIG_CD_PABHIDE, SIG_CD_PABREFERENCE, SIG_CD_TEXT}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.definition);
        Bind(c.rt);
        Formula("@True");
        ASSERT_EQ(Run(c.definition, kHideFormula, 1), 0);
        ASSERT_EQ(item->Save(), 0);
        const std::vector<Rec> after = Records(true);
        size_t at = 0;
        while (at < after.size() && after[at].signature != c.start) ++at;
        // Keeps the subtraction below from reaching before the first record when the start record
        // comes too early.
        ASSERT_GE(at, c.lead.size());
        const std::vector<Rec> lead(after.begin() + long(at - c.lead.size()), after.begin() + long(at));
        EXPECT_EQ(Signatures(lead), c.lead);
        // Finding "a" at the front of the window shows that the listed records are all that stands
        // between the old text and the start record.
        EXPECT_EQ(lead.front().text(), "a");
        // The item is connected to the note, so it is released first. The handle is then cleared
        // so that the next Bind does not begin with a closed note.
        item.reset();
        NSFNoteClose(note);
        note = NULLHANDLE;
    }
}

TEST_F(ChunkEditTest, ExpandPabDefsLengthensShortDefinitionsOnly) {
    RichText rt;
    rt.pardef({.id = 1, .extension = 12}).pabref(1).text("short");
    rt.para().pardef({.id = 2, .extension = 20}).pabref(2).text("long");
    Bind(rt);
    const std::vector<Rec> before = Records();
    // An extension of 12 makes an 84-byte record and one of 20 makes 92, so only the first
    // definition is 8 bytes short.
    ASSERT_EQ(before[0].host.size(), 84u);
    ASSERT_EQ(Run("Everything", kExpand, 1), 0);
    const std::vector<Rec> after = Records();
    const Rec& expanded = *Definition(after, 1);
    ASSERT_EQ(expanded.host.size(), 92u);
    EXPECT_EQ(Word(expanded.host.data() + 2), 92);
    EXPECT_TRUE(Word(expanded.host.data() + offsetof(CDPABDEFINITION, Flags2)) & 0x8000);
    // The added 8 bytes are two double words at offsets 84 and 88, and they must hold these values
    // rather than zeros.
    EXPECT_EQ(Dword(expanded.host.data() + 84), 1u);
    EXPECT_EQ(Dword(expanded.host.data() + 88), 4u);
    // The comparison starts at byte 4 because the header before it holds the length, which changes
    // from 84 to 92.
    EXPECT_TRUE(
        std::equal(before[0].host.begin() + 4, before[0].host.begin() + 68, expanded.host.begin() + 4));
    EXPECT_EQ(Definition(after, 2)->host, Definition(before, 2)->host);
}

TEST_F(ChunkEditTest, ChangeParagraphOnTheWholeItemKeepsEveryId) {
    Bind(ThreeParagraphs());
    ASSERT_EQ(Run("Everything", kChangeParagraph, 1, 0, 0, "Justify=center"), 0);
    const std::vector<Rec> after = Records();
    // All three references lie inside the chunk, so the one definition can change under its own ID
    // and no reference has to be rewritten.
    EXPECT_EQ(References(after), (std::vector<WORD>{3, 3, 3}));
    ASSERT_EQ(Count(after, SIG_CD_PABDEFINITION), 1);
    const Rec& def = *Definition(after, 3);
    EXPECT_EQ(Justify(def), 3);
    EXPECT_EQ(def.host.size(), 92u);  // a short definition is written whole
}

TEST_F(ChunkEditTest, ChangeParagraphOnOneParagraphGivesOnlyItANewId) {
    Bind(ThreeParagraphs());
    const std::vector<Rec> before = Records();
    ASSERT_EQ(Run("Paragraph 2", kChangeParagraph, 1, 0, 0, "Justify=right"), 0);
    const std::vector<Rec> after = Records();
    const std::vector<WORD> refs = References(after);
    ASSERT_EQ(refs.size(), 3u);
    EXPECT_EQ(refs[0], 3);
    EXPECT_EQ(refs[2], 3);
    EXPECT_GT(refs[1], 3);
    EXPECT_EQ(Justify(*Definition(after, refs[1])), 1);
    // Compared byte for byte, because paragraphs 1 and 3 still depend on this definition.
    EXPECT_EQ(Definition(after, 3)->host, Definition(before, 3)->host);
}

TEST_F(ChunkEditTest, ChangeParagraphFilterLeavesOtherParagraphsAlone) {
    Bind(ThreeParagraphs());
    const std::vector<Rec> before = Records();
    // The last argument is a filter on the present look. The paragraph has justification 0, not
    // center, so nothing matches, and the edit still returns 0.
    ASSERT_EQ(Run("Paragraph 2", kChangeParagraph, 1, 0, 0, "Justify=right", "Justify=center"), 0);
    const std::vector<Rec> after = Records();
    for (const Rec& r : after) {
        if (r.signature == SIG_CD_PABDEFINITION) {
            EXPECT_EQ(Justify(r), 0);
        }
    }
}

TEST_F(ChunkEditTest, CellParagraphOnItsColumnsDefinitionGetsACopy) {
    RichText rt;
    rt.pardef({.id = 1}).pabref(1).text("intro");
    // Definition 4 is written in the first row's cell and only referred to in the second, so
    // changing it in place would alter both rows.
    rt.tableBegin()
        .cell()
        .pardef({.id = 4})
        .pabref(4)
        .text("r0")
        .row()
        .cell()
        .pabref(4)
        .text("r1")
        .tableEnd();
    Bind(rt);
    ASSERT_EQ(Run("Table 1; Row 2", kChangeParagraph, 1, 0, 0, "Justify=center"), 0);
    const std::vector<Rec> after = Records();
    const int r1 = FindText(after, "r1");
    // Two records before the text are read next, so an index below 2, including the -1 for a text
    // not found, has to stop the test here.
    ASSERT_GE(r1, 2);
    const Rec& ref = after[r1 - 1];
    ASSERT_EQ(ref.signature, SIG_CD_PABREFERENCE);
    const Rec& def = after[r1 - 2];
    ASSERT_EQ(def.signature, SIG_CD_PABDEFINITION);
    EXPECT_GT(PabidOf(def), 4);
    EXPECT_EQ(PabidOf(ref), PabidOf(def));
    EXPECT_EQ(Justify(def), 3);
    // Entry 0 is the intro's reference, so entry 1 is the one in the first row.
    EXPECT_EQ(References(after)[1], 4);  // row 1 as it was
}

TEST_F(ChunkEditTest, ChangeParagraphWithAFullListChangesUnderTheOldId) {
    RichText rt = ThreeParagraphs();
    rt.para().pardef({.id = 5}).pabref(5).text("four");
    Bind(rt);
    // A reference into the session's own state, so the count checked after Run is the one the edit
    // left behind.
    obsoleted_pab_list& list = session->internal->sink.obsoleted_pabs;
    BYTE filler[PABDEF_TEMPLATE_SIZE] = {0x82, 0xFF, 92, 0, 0x60, 0xEA};
    // Fills every entry before the edit starts. A full list must not make the edit fail: it
    // returns 0 and writes the change under ID 5.
    for (int i = 0; i < OBSOLETED_PABS_MAX; ++i)
        ASSERT_EQ(SaveObsoletedPAB(session.get(), &list, filler, 92), 0);
    ASSERT_EQ(Run("Paragraph 4", kChangeParagraph, 1, 0, 0, "Justify=center"), 0);
    EXPECT_EQ(list.count, 0);  // emptied at the end of the operation
    const std::vector<Rec> after = Records();
    EXPECT_EQ(References(after).back(), 5);
    EXPECT_EQ(Justify(*Definition(after, 5)), 3);
}

TEST_F(ChunkEditTest, ParagraphEditsThatCannotRunLeaveTheItem) {
    RichText rt;
    // 65535 is the highest ID a WORD can hold, so the next one, 65536, cannot be written.
    rt.pardef({.id = 65535}).pabref(65535).text("one").para().pabref(65535).text("two");
    Bind(rt);
    // The stored values are taken once and compared after each refused run. The runs share one
    // item, so a partial change by any of them would show in the comparisons that follow.
    const std::vector<Bytes> values = ItemValues(note, "Body");
    // No paragraph text: the parser's status.
    EXPECT_EQ(Run("Paragraph 2", kChangeParagraph, 1), kNotFound);
    EXPECT_EQ(ItemValues(note, "Body"), values);
    // A new ID past 65,535.
    EXPECT_EQ(Run("Paragraph 2", kChangeParagraph, 1, 0, 0, "Justify=center"), kValueTooBig);
    EXPECT_EQ(ItemValues(note, "Body"), values);
    EXPECT_EQ(Run("Paragraph 2", 2409, 1), kValueTooBig);
    EXPECT_EQ(ItemValues(note, "Body"), values);
}

}  // namespace
}  // namespace tolvo::test
