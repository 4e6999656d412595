// The record sink: nodes and their bytes, paragraph ids, dropped and merged
// records, obsoleted definitions, table nesting and structure errors, margin
// fitting, output-item splitting, the import diversion and a save round trip.
#include <cstring>

#include "sink_fixture.h"

using namespace tolvo::test;

// Puts a definition, a reference and an 11-byte text whose ids are 0, then checks the nodes for
// what the sink adds: ids, running numbers, ownership flag and the pad byte after an odd length.
TEST_F(SinkTest, StoresEvenPaddedCopiesWithNumbersAndIds) {
    item->auto_merge_text = 1;
    Bytes def = PabDefRecord(0, 1440), ref = PabRef(0), text = HostText("abc");
    PutAll({def, ref, text});
    // The caller's records are left as they were.
    EXPECT_EQ(Word(&def[4]), 0);
    EXPECT_EQ(Word(&ref[2]), 0);

    std::vector<record_storage*> out = Out();
    ASSERT_EQ(out.size(), 3u);
    // The expected definition differs from the input in its id alone. With no id used so far, the
    // 0 at offset 4 becomes 1, and the reference with id 0 that follows takes that last id, 1.
    Bytes def1 = def;
    PutWord(def1, 4, 1);
    EXPECT_EQ(Data(out[0]), def1);
    EXPECT_EQ(Data(out[1]), PabRef(1));
    EXPECT_EQ(Data(out[2]), text);
    EXPECT_EQ(out[2]->record_length, 11u);
    EXPECT_EQ(out[2]->data[11], 0);  // pad byte
    for (DWORD i = 0; i < 3; ++i) {
        EXPECT_EQ(out[i]->sequence, i + 1);
        EXPECT_EQ(out[i]->flags, RECORD_OWNS_DATA);
    }
    EXPECT_EQ(output()->last_node, out[2]);
    EXPECT_EQ(out[2]->prev, out[1]);
    EXPECT_EQ(item->auto_merge_text, 0u);
    EXPECT_EQ(ctx->previous_record_type, SIG_CD_TEXT);
    EXPECT_EQ(ctx->last_pabid, 1);

    // Changed marks while the session asks for them.
    shared().carry_changed_mark = 1;
    // The mark comes from session state, not from the record, so it touches what is stored from
    // here on. TearDown sets it back to 0.
    ASSERT_EQ(Put(Para()), 0);
    EXPECT_EQ(Out().back()->flags, RECORD_OWNS_DATA | RECORD_CHANGED);
}

// Rules for the id a record leaves with. A definition takes the pending id first, then its own,
// then last + 1: pending 9 beats an incoming 7, and an incoming 0 after 4 gives 5. A reference
// takes the pending id, then the pending reference id, then its own, then the last id, or 1 when
// there is none.
TEST_F(SinkTest, ParagraphIdsGiven) {
    struct Case {
        WORD signature, pending, pending_reference, last, incoming;
        // What must remain afterwards. A reference clears both pending ids even though it uses one
        // of them (6 wins, 3 is discarded) and leaves a non-zero last id alone. A definition
        // leaves the pending reference id standing, as the row with 3 shows.
        WORD expected, last_after, pending_after, pending_reference_after;
    } cases[] = {
        {SIG_CD_PABDEFINITION, 0, 0, 4, 0, 5, 5, 0, 0}, {SIG_CD_PABDEFINITION, 9, 0, 4, 7, 9, 9, 0, 0},
        {SIG_CD_PABDEFINITION, 0, 0, 4, 7, 7, 7, 0, 0}, {SIG_CD_PABDEFINITION, 0, 3, 4, 0, 5, 5, 0, 3},
        {SIG_CD_PABREFERENCE, 0, 0, 0, 0, 1, 1, 0, 0},  {SIG_CD_PABREFERENCE, 0, 0, 4, 0, 4, 4, 0, 0},
        {SIG_CD_PABREFERENCE, 6, 3, 4, 2, 6, 4, 0, 0},  {SIG_CD_PABREFERENCE, 0, 3, 4, 2, 3, 4, 0, 0},
        {SIG_CD_PABREFERENCE, 0, 0, 4, 2, 2, 4, 0, 0},
    };
    for (const Case& c : cases) {
        // All three inputs are set for each case, since the record before has changed them.
        ctx->pending_pabid = c.pending;
        ctx->pending_reference_pabid = c.pending_reference;
        ctx->last_pabid = c.last;
        ASSERT_EQ(Put(Para()), 0);  // keeps references from merging
        Bytes r = c.signature == SIG_CD_PABDEFINITION ? PabDefRecord(c.incoming) : PabRef(c.incoming);
        ASSERT_EQ(Put(r), 0);
        // The id sits at offset 4 of a definition, behind a signature word and a length word, and
        // at offset 2 of a reference, whose header is two bytes.
        WORD got = Word(reinterpret_cast<uint8_t*>(Out().back()->data) +
                        (c.signature == SIG_CD_PABDEFINITION ? 4 : 2));
        SCOPED_TRACE(testing::Message() << std::hex << c.signature << " incoming " << c.incoming);
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(ctx->last_pabid, c.last_after);
        EXPECT_EQ(ctx->pending_pabid, c.pending_after);
        EXPECT_EQ(ctx->pending_reference_pabid, c.pending_reference_after);
    }
}

TEST_F(SinkTest, DroppedAndMergedRecords) {
    // Empty texts: only the first of a run; after a text with text it stays.
    PutAll({HostText(""), HostText(""), HostText("a"), HostText(""), HostText("")});
    // Of the five texts the first empty one, "a" and the empty one after "a" stay; the second and
    // the fifth follow an empty text and are dropped.
    EXPECT_EQ(Out().size(), 3u);
    // Two references in a row: one node with the second's id as it arrived.
    PutAll({PabRef(3), PabRef(5)});
    ASSERT_EQ(Out().size(), 4u);
    EXPECT_EQ(Data(Out().back()), PabRef(5));
    // 0xFF68 while the item suppresses it.
    Bytes ff68 = WordRecord(0xFF68, 10);
    item->internal->drop_ff68_records = 1;
    ASSERT_EQ(Put(ff68), 0);
    EXPECT_EQ(Out().size(), 4u);
    item->internal->drop_ff68_records = 0;
    ASSERT_EQ(Put(ff68), 0);
    EXPECT_EQ(Out().size(), 5u);
    // Image-data mode keeps no text or paragraph records.
    item->internal->is_image_resource = 1;
    PutAll({PabDefRecord(1), PabRef(1), HostText("x"), WordRecord(SIG_CD_TEXTEFFECT, 12),
            Bracket(SIG_CD_BEGIN, SIG_CD_TEXT), Bracket(SIG_CD_END, SIG_CD_TEXT)});
    EXPECT_EQ(Out().size(), 5u);
    // A bracket is judged by the signature it names: the pair around SIG_CD_TEXT above was
    // dropped, while one naming 0x99 is stored even in this mode.
    ASSERT_EQ(Put(Bracket(SIG_CD_BEGIN, 0x99)), 0);
    EXPECT_EQ(Out().size(), 6u);
}

// An empty text inside a BEGIN/END pair is noted on the item, and text_state stays 1 until END
// moves it to 3 and closes the bracket.
TEST_F(SinkTest, EmptyTextInBracketMarksTheItem) {
    PutAll({Bracket(SIG_CD_BEGIN, SIG_CD_TEXT), HostText("")});
    EXPECT_EQ(item->internal->empty_text_written, 1u);
    EXPECT_EQ(ctx->text_state, 1);
    PutAll({Bracket(SIG_CD_END, SIG_CD_TEXT)});
    EXPECT_EQ(ctx->text_state, 3);
    EXPECT_EQ(ctx->in_text_bracket, 0);
}

// Definitions 7 and 8 wait on the session's list. The first reference to 7 pulls its definition
// out in front of itself, so three records put make four nodes; the second reference finds nothing
// left to bring back.
TEST_F(SinkTest, ObsoletedDefinitionComesBackBeforeItsReferenceOnce) {
    Bytes old7 = PabDefRecord(7, 720), old8 = PabDefRecord(8, 2880);
    ASSERT_EQ(SaveObsoletedPAB(session.get(), &shared().obsoleted_pabs, old7.data(), old7.size()), 0);
    ASSERT_EQ(SaveObsoletedPAB(session.get(), &shared().obsoleted_pabs, old8.data(), old8.size()), 0);
    char* buffer_before = ctx->output.write_position;

    PutAll({PabRef(7), Para(), PabRef(7)});
    std::vector<Bytes> out = OutBytes();
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0], old7);
    EXPECT_EQ(out[1], PabRef(7));
    EXPECT_EQ(out[3], PabRef(7));
    // The write position moves by one definition although three records were put: what is counted
    // here is the definition the sink added by itself.
    EXPECT_EQ(ctx->output.write_position - buffer_before, (long)PABDEF_TEMPLATE_SIZE);
    ASSERT_EQ(shared().obsoleted_pabs.count, 1);

    // A definition of that id passing first takes it off the list.
    PutAll({PabDefRecord(8), PabRef(8)});
    EXPECT_EQ(shared().obsoleted_pabs.count, 0);
    // Two nodes more, the new definition 8 and its reference. The old one with margin 2880 must
    // not appear as well, or id 8 would be defined twice.
    EXPECT_EQ(Out().size(), 6u);
}

// The request takes effect when a reference arrives: the nodes already in the chain are marked,
// the reference itself is not.
TEST_F(SinkTest, MarkChainAtReference) {
    PutAll({Para(), HostText("a")});
    ctx->mark_chain_at_reference = 1;
    ASSERT_EQ(Put(PabRef(1)), 0);
    std::vector<record_storage*> out = Out();
    EXPECT_TRUE(out[0]->flags & RECORD_MARKED);
    EXPECT_TRUE(out[1]->flags & RECORD_MARKED);
    EXPECT_FALSE(out[2]->flags & RECORD_MARKED);
}

// Depth is capped at 9, so the tenth begin is stored without a level of its own. The outer table
// uses 0xA3 and 0xA4, the nested ones 0xCF and 0xD0.
TEST_F(SinkTest, TenNestedTablesShareTheNinthDepth) {
    for (int i = 1; i <= 10; ++i) {
        ASSERT_EQ(Put(TableBeginRecord(0, i == 1 ? 0xA3 : 0xCF)), 0);
        EXPECT_EQ(ctx->table_depth, i < 9 ? i : 9);
        ASSERT_EQ(Put(CellRecord(0, 0, 0, 2880, 0, 0, 0, 1, i == 1 ? 0xA4 : 0xD0)), 0);
    }
    // One end lowers the depth from 9 to 8 although ten tables were opened, because the tenth
    // shares the ninth's level.
    ASSERT_EQ(Put(TableEndRecord(0xD1)), 0);
    EXPECT_EQ(ctx->table_depth, 8);
}

// Runs each bad sequence twice. By default the offending record is refused with a detail code and
// leaves no node; with defects allowed the same record is stored like any other.
TEST_F(SinkTest, StructureErrors) {
    struct Case {
        const char* name;
        std::vector<Bytes> before;
        // Put after the records in `before`, which must be acceptable by themselves. The pair of
        // types 4 and 10 shows that both count as file hotspots, so one may not open inside the
        // other.
        Bytes record;
    } cases[] = {
        {"end right after begin", {TableBeginRecord()}, TableEndRecord()},
        {"text right after begin", {TableBeginRecord()}, HostText("a")},
        {"end outside a table", {}, TableEndRecord()},
        {"cell outside a table", {}, CellRecord(0, 0, 0, 2880)},
        {"layout in a table", {TableBeginRecord(), CellRecord(0, 0, 0, 2880)}, WordRecord(SIG_CD_LAYOUT, 20)},
        {"file hotspot in a file hotspot", {HotspotBegin(4)}, HotspotBegin(10)},
        {"V4 file hotspot in a V4 one",
         {HotspotBegin(4, SIG_CD_V4HOTSPOTBEGIN)},
         HotspotBegin(4, SIG_CD_V4HOTSPOTBEGIN)},
    };
    for (bool defects : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (defects ? " (defects allowed)" : ""));
            // Gives each case a new context, so an open table or hotspot cannot leak into the next
            // one. The calls stay paired: the framework's own SetUp comes before the first
            // TearDown here, and its TearDown follows the last SetUp.
            TearDown();
            SetUp();
            for (const Bytes& r : c.before) ASSERT_EQ(Put(r), 0);
            size_t before = Out().size();
            // Has to come after SetUp, which resets the flag to 0, and after the lead-in records,
            // which are put under the strict rules.
            session->internal->sink.allow_defects = defects;
            STATUS status = Put(c.record);
            if (defects) {
                EXPECT_EQ(status, 0);
                EXPECT_EQ(Out().size(), before + 1);
            } else {
                EXPECT_EQ(status, kBrokenStructure);
                EXPECT_EQ(ctx->error_detail, SINK_STRUCTURE_DETAIL);
                EXPECT_EQ(Out().size(), before);
            }
        }
    }
}

TEST_F(SinkTest, CellOutsideTableIsLoggedWithTheUnid) {
    OpenNote();
    // The context needs the note's handle here, since the message must carry the id of that note.
    ctx->output.note_handle = note;
    ORIGINATORID oid{};
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    char unid[40];
    // Innards[1] goes before Innards[0] in both halves, which gives the usual 32-digit form; with
    // the terminator it fits the 40 bytes. The casts match %lX whatever type DWORD is.
    std::snprintf(unid, sizeof unid, "%08lX%08lX%08lX%08lX", (unsigned long)oid.File.Innards[1],
                  (unsigned long)oid.File.Innards[0], (unsigned long)oid.Note.Innards[1],
                  (unsigned long)oid.Note.Innards[0]);
    EXPECT_EQ(Put(CellRecord(0, 0, 0, 2880)), kBrokenStructure);
    EXPECT_TRUE(
        log.contains(std::string(": Table cell outside of table. UNID ") + unid + ".  Operation failed!"));
}

// Follows a table through its cells: row numbers are counted by the sink rather than taken from
// the record, and paragraph margins are pulled inside the cell they stand in.
TEST_F(SinkTest, CellsNumberRowsAndFitParagraphMargins) {
    // Slot 1 is the depth of an outermost table. cell_pabid and column_pabs use the same index,
    // column_pabs with the column as its second one.
    ctx->fit_cell_margins[1] = 1;
    PutAll({TableBeginRecord(100), CellRecord(5, 0, 1000, 3000), PabDefRecord(0, 0, 9000, 0), PabRef(0)});
    EXPECT_EQ(ctx->cell_pabid[1], 1);
    ASSERT_EQ(Put(CellRecord(5, 1, 4000, 6000, 0x04)), 0);
    // A new cell starts without a paragraph of its own, so the id noted for the previous cell is
    // cleared.
    EXPECT_EQ(ctx->cell_pabid[1], 0);
    std::vector<record_storage*> out = Out();
    const uint8_t* cell = reinterpret_cast<uint8_t*>(out[1]->data);
    EXPECT_EQ(cell[2], 0);  // first cell of the table is row 0
    const uint8_t* def = reinterpret_cast<uint8_t*>(out[2]->data);
    // The cell runs from 1000 to 3000 and the table's spacing is 100, so the left margin becomes
    // 1000 + 100 = 1100 and the right one 3000 - 100 = 2900 instead of 9000. The first-line margin
    // of 0 is raised to 1100 too.
    EXPECT_EQ(Word(def + 14), 1100);
    EXPECT_EQ(Word(def + 16), 2900);
    EXPECT_EQ(Word(def + 18), 1100);
    EXPECT_EQ(Word(def + 62), 0x0184);
    // The column's first paragraph is kept with margins fitted.
    EXPECT_EQ(Word(&ctx->column_pabs[1][0][4]), 1);
    EXPECT_EQ(Word(&ctx->column_pabs[1][0][14]), 1100);
    // Column 1 already has its entry before any definition was put in that cell: 4000 + 100 =
    // 4100.
    EXPECT_EQ(Word(&ctx->column_pabs[1][1][14]), 4100);  // from the second cell
    // A covered cell's paragraph keeps its margins.
    ASSERT_EQ(Put(PabDefRecord(0, 50, 100, 50)), 0);
    def = reinterpret_cast<uint8_t*>(Out().back()->data);
    EXPECT_EQ(Word(def + 14), 50);
    EXPECT_EQ(Word(def + 16), 100);
    // Next row: column 0 raises the row counter.
    ASSERT_EQ(Put(CellRecord(9, 0, 1000, 3000)), 0);
    // The record says row 9, but the output says 1: the first cell was numbered 0, and the return
    // to column 0 adds one.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(Out().back()->data)[2], 1);
    ASSERT_EQ(Put(TableEndRecord()), 0);
    EXPECT_EQ(ctx->table_depth, 0);
    EXPECT_EQ(ctx->table_just_ended, 1u);
    // The end of the table empties the kept paragraphs, so a later table at this depth does not
    // inherit their margins.
    EXPECT_EQ(Word(&ctx->column_pabs[1][0][14]), 0);
}

TEST_F(SinkTest, RowBordersConsolidated) {
    // A cell's top border takes the width of the bottom border above it in the same column. Cells
    // with flag 0x02 carry their widths in the word at offset 12, four bits a side; the others use
    // the byte at offset 10, two bits a side.
    ctx->consolidate_row_borders = 1;
    // Row 0: Border byte with bottom 2; v42 cell with bottom nibble 3.
    PutAll({TableBeginRecord(), CellRecord(0, 0, 0, 1440, 0, 0x80),
            CellRecord(0, 1, 1440, 2880, 0x02, 0, 0x3000),
            // Row 1: tops differ from the bottoms above.
            CellRecord(1, 0, 0, 1440, 0, 0x11 | 0x0C), CellRecord(1, 1, 1440, 2880, 0x02, 0, 0x0125)});
    std::vector<record_storage*> out = Out();
    // Worked through: 0x11 | 0x0C has top 1, right 3 and left 1. The bottom 2 above (0x80)
    // replaces the top and the right is cleared, which leaves 0x21.
    EXPECT_EQ((uint8_t)out[3]->data[10], 0x21);  // top 2, left 1; right 3 becomes 0
    // In the word form 0x0125 has top nibble 1; the 3 from 0x3000 above replaces it. The lower
    // nibbles 2 and 5 stay, unlike the right border in the byte form.
    EXPECT_EQ(Word(reinterpret_cast<uint8_t*>(out[4]->data) + 12), 0x0325);
}

TEST_F(SinkTest, OutputItemSplitsAtTheReserve) {
    // 64,382 - 16,384 = 47,998 bytes fit; one more opens the next item.
    ASSERT_EQ(Put(WordRecord(SIG_CD_TEXT, 47998)), 0);
    EXPECT_EQ(output()->first_body_item->next, nullptr);
    ASSERT_EQ(Put(WordRecord(SIG_CD_TEXT, 47999)), 0);
    body_item* second = output()->first_body_item->next;
    ASSERT_NE(second, nullptr);
    // An output item is a range of record numbers over one shared chain: record 1 closes the first
    // item and record 2 opens the second, while both nodes stay in the same list.
    EXPECT_EQ(output()->first_body_item->last_record, 1u);
    EXPECT_EQ(second->first_record, 2u);
    EXPECT_EQ(Out().size(), 2u);
    // Records beyond the scratch copy are refused.
    Bytes huge(65407, 0);
    // Called directly because Put would read the signature from the bytes, which are all zero
    // here.
    EXPECT_EQ(CopyCDUpdated(huge.data(), 0xFF99, (DWORD)huge.size(), ctx), kBadArgument);
}

TEST_F(SinkTest, RefusesWithoutItemAndDivertsToTheImportList) {
    ctx->item = nullptr;
    EXPECT_EQ(Put(Para()), kBadArgument);
    ctx->item = item.get();

    struct Target {
        std::vector<Bytes> got;
    } target;
    // Once a list target is set, records go to the callback and make no nodes. The target pointer
    // comes back to the callback as its last argument.
    ctx->record_list_target = &target;
    ctx->record_list_sink = [](char* record, WORD, DWORD length, void* t) -> STATUS {
        static_cast<Target*>(t)->got.emplace_back(record, record + length);
        return 0;
    };
    // At depth 0 a table end would normally be refused, so its acceptance shows that the check is
    // skipped.
    ctx->table_depth = 0;
    ASSERT_EQ(Put(TableEndRecord()), 0);  // no structure check either
    ASSERT_EQ(Put(PabRef(0)), 0);
    // The reference still has id 0: diverted records are not numbered either.
    EXPECT_EQ(target.got, (std::vector<Bytes>{TableEndRecord(), PabRef(0)}));
    EXPECT_TRUE(Out().empty());
}

// Puts the same records once as ready-made nodes and once as plain bytes. The output must be
// equal, and stored records must reuse the node handed in instead of a copy.
TEST_F(SinkTest, HandedNodesAreKeptOrFreedAndStoreTheSameBytes) {
    // A node as the import's record list makes it: the record in its own
    // block, room rounded up to even.
    auto owned = [](const Bytes& r) {
        const DWORD room = DWORD(r.size() + (r.size() & 1));
        // The data lies directly behind the node in one block. That layout is what lets the sink
        // keep the node; the `apart` case below has its data in a second block.
        record_storage* node = NewRecordNode(room);
        node->data = reinterpret_cast<char*>(node + 1);
        std::memset(node->data, 0, room);
        std::memcpy(node->data, r.data(), r.size());
        node->record_type = Sig(r);
        node->record_length = DWORD(r.size());
        node->flags = RECORD_OWNS_DATA;
        return node;
    };
    // The node belongs to the sink from this call on, whatever the status, so the test must not
    // read or free it afterwards. The length passed is rounded up to even.
    auto hand = [this](record_storage* node) {
        return CopyCDUpdatedNode(node, node->record_length + (node->record_length & 1), ctx);
    };
    // Seven records give five nodes: the second empty text is dropped and the last reference
    // merges into the one before it.
    const std::vector<Bytes> records = {PabDefRecord(0, 1440), PabRef(0), HostText("abc"), HostText(""),
                                        HostText(""), PabRef(0), PabRef(0)};
    std::vector<record_storage*> handed;
    for (const Bytes& r : records) {
        handed.push_back(owned(r));
        ASSERT_EQ(hand(handed.back()), 0);
    }
    const std::vector<Bytes> got = OutBytes();
    const std::vector<record_storage*> kept = Out();
    // The same records through the copying sink: the same bytes; the nodes
    // of stored records are the handed ones (dropped and merged ones freed).
    FreshOutput();
    // Without these resets the second pass would continue from the first: the definition with id 0
    // would get 2 instead of 1, and the bytes would differ.
    ctx->last_pabid = 0;
    ctx->text_state = 0;
    ctx->previous_record_type = 0;
    for (const Bytes& r : records) {
        Bytes padded = r;
        // Matches the even length `hand` passes, 12 for the 11-byte text.
        if (padded.size() & 1) padded.push_back(0);
        ASSERT_EQ(Put(padded), 0);
    }
    EXPECT_EQ(got, OutBytes());
    ASSERT_EQ(kept.size(), 5u);
    // Compared as addresses and not read, since FreshOutput has taken down the output they
    // belonged to. Index 4 is handed[5] because handed[4] was the dropped empty text.
    EXPECT_EQ(kept[0], handed[0]);
    EXPECT_EQ(kept[2], handed[2]);
    EXPECT_EQ(kept[4], handed[5]);

    // A node whose record lies elsewhere is copied and freed; a refused one freed.
    record_storage* apart = NewRecordNode(0);
    apart->data = NewRecordData(2);
    std::memcpy(apart->data, Para().data(), 2);
    apart->record_type = SIG_CD_PARAGRAPH;
    apart->record_length = 2;
    apart->flags = RECORD_OWNS_DATA;
    ASSERT_EQ(hand(apart), 0);
    EXPECT_EQ(Data(Out().back()), Para());
    EXPECT_EQ(hand(owned(Bytes(65407, 0))), kBadArgument);  // longer than the scratch
}

TEST_F(SinkTest, BodyBuiltThroughTheSinkSavesAndLoadsTheSame) {
    OpenNote();
    RichText rt;
    // Ids 1 and 2 are given outright so that the sink keeps them. With no doubled references or
    // empty texts to merge or drop, the output can be compared record by record with the input.
    rt.pardef({.id = 1, .tabs = {720, 1440}, .extension = 20})
        .pabref(1)
        .text("Heading", Font(FONT_FACE_SWISS, 14, ISBOLD))
        .para()
        .pardef({.id = 2, .leftMargin = 2880})
        .pabref(2)
        .begin(SIG_CD_TEXT)
        .text("red")
        .color(255, 0, 0)
        .end(SIG_CD_TEXT)
        .hotspotBegin(1, 0, "http://example.com")
        .text("link")
        .hotspotEnd()
        .para()
        .tableBegin({.pretable = true, .rows = 1, .columns = 2, .name = "t"})
        .cell()
        .text("a")
        .cell()
        .text("b")
        .tableEnd()
        .image(1, 2, 2, Bytes(30000, 7));
    for (const FxRecord& r : rt.records())
        ASSERT_EQ(CopyCDUpdated(r.host.data(), r.signature, (DWORD)r.host.size(), ctx), 0)
            << std::hex << r.signature;
    // Completes the body item still open since SetUp before the output is saved.
    ASSERT_EQ(StoreBodyItem(ctx), 0);
    std::vector<Bytes> built = OutBytes();
    ASSERT_EQ(built.size(), rt.records().size());
    for (size_t i = 0; i < built.size(); ++i) EXPECT_EQ(built[i], rt.records()[i].host) << "record " << i;

    // SetUp gave the output no note and named the item "Body"; the save needs the open note, and a
    // name of its own to read the values back from.
    output()->note_handle = note;
    output()->item_name = "Out";
    ASSERT_EQ(Save(output()), 0);
    std::vector<Bytes> values = Values("Out");
    ASSERT_FALSE(values.empty());
    ASSERT_EQ(LoadValues(values), 0);
    std::vector<record_storage*> loaded = Nodes();
    ASSERT_EQ(loaded.size(), built.size());
    for (size_t i = 0; i < built.size(); ++i) EXPECT_EQ(Data(loaded[i]), built[i]) << "record " << i;
}

// Opening a hotspot saves a paragraph id to return to, one below the last but at least 1: 5 gives
// 4, 3 gives 2, 1 stays 1. Type 2 saves nothing. Which further flag is set depends on the type
// and, for files, on the signature.
TEST_F(SinkTest, HotspotAndLinkState) {
    struct Case {
        WORD signature, type;
        WORD last_pabid;
        DWORD saved, link, popup, file, v4file;
        WORD restore;
    } cases[] = {
        {SIG_CD_HOTSPOTBEGIN, 12, 5, 1, 0, 0, 0, 0, 4}, {SIG_CD_HOTSPOTBEGIN, 1, 1, 1, 0, 1, 0, 0, 1},
        {SIG_CD_HOTSPOTBEGIN, 11, 5, 1, 1, 0, 0, 0, 4}, {SIG_CD_HOTSPOTBEGIN, 22, 5, 1, 0, 1, 0, 0, 4},
        {SIG_CD_HOTSPOTBEGIN, 10, 5, 1, 0, 0, 1, 0, 4}, {SIG_CD_V4HOTSPOTBEGIN, 4, 3, 1, 0, 0, 0, 1, 2},
        {SIG_CD_HOTSPOTBEGIN, 2, 5, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type);
        ctx->last_pabid = c.last_pabid;
        // Cleared by hand so that the type 2 row can show that restore_pabid is left alone.
        ctx->restore_pabid = 0;
        ASSERT_EQ(Put(HotspotBegin(c.type, c.signature)), 0);
        EXPECT_EQ(ctx->hotspot_pabid_saved, c.saved);
        EXPECT_EQ(ctx->restore_pabid, c.restore);
        EXPECT_EQ(ctx->link_seen, c.link);
        EXPECT_EQ(ctx->popup_hotspot_seen, c.popup);
        EXPECT_EQ(ctx->in_file_hotspot, c.file);
        EXPECT_EQ(ctx->in_v4_file_hotspot, c.v4file);
        // The same end record closes both kinds of begin and must clear all five flags; a flag
        // left set would spoil the next row.
        ASSERT_EQ(Put({0xAA, 2}), 0);
        EXPECT_EQ(ctx->hotspot_pabid_saved + ctx->link_seen + ctx->popup_hotspot_seen + ctx->in_file_hotspot +
                      ctx->in_v4_file_hotspot,
                  0u);
    }
    // A resource record naming a URL or a note link counts as a link.
    Bytes resource = WordRecord(0xFF78, 16, 0);
    PutWord(resource, 8, 2);
    ASSERT_EQ(Put(resource), 0);
    // The last end record above left link_seen at 0, so the 1 comes from this record.
    EXPECT_EQ(ctx->link_seen, 1u);
}

TEST_F(SinkTest, TableBeginAccountsAParagraphUnlessOneCameFirst) {
    char* start = ctx->output.write_position;
    PutAll({HostText("a"), TableBeginRecord(), CellRecord(0, 0, 0, 1440), TableEndRecord()});
    EXPECT_EQ(ctx->output.write_position - start, 2);
    // Read low byte first this is 0x81, 0x02, a paragraph record of two bytes, written to the
    // buffer ahead of the table.
    EXPECT_EQ(Word(reinterpret_cast<uint8_t*>(start)), 0x0281);
    PutAll({Para(), TableBeginRecord(), CellRecord(0, 0, 0, 1440), TableEndRecord()});
    // Still 2 from the first table: the paragraph put before the second one makes a further entry
    // unnecessary.
    EXPECT_EQ(ctx->output.write_position - start, 2);
    EXPECT_EQ(Out().size(), 8u);  // no node for the accounted paragraph
}
