// Loading rich text: header decoding, records into host-form nodes with their
// payloads, damaged records, several items, and items that are not rich text.
#include <cstring>

#include "records_fixture.h"

using namespace tolvo::test;

// The second header byte picks the form, as the cases show: 0xFF means a 16-bit length follows,
// 0x00 a 32-bit length, and another value is the length itself. The byte form returns just the low
// byte as signature, while the word form returns the whole word, 0xFF85.
TEST(GetBodyRecord, DecodesTheThreeHeaderForms) {
    // The length rows straddle two limits. A length up to 65405 (0xFF7D) passes as it is, even
    // above 64894; from 65406 (0xFF7E) on, it is cut down to 64894, so a word-form 65535 comes
    // back as 64894 too.
    struct Case {
        Bytes header;
        STATUS status;
        DWORD length;
        WORD signature;
    } cases[] = {
        {{0x81, 0x02}, 0, 2, 0x81},                                         // byte form
        {{0xA3, 0x0E}, 0, 0x0E, 0xA3},                                      // byte form, length 14
        {{0x85, 0xFF, 0x0B, 0x00}, 0, 11, 0xFF85},                          // word form
        {{0x99, 0x00, 0x20, 0x00, 0x00, 0x00}, 0, 32, 0x0099},              // long form
        {{0x99, 0x00, 0x00, 0x00, 0x00, 0x00}, kItemNotFound, 0, 0},        // zero length
        {{0x00, 0x00, 0x08, 0x00, 0x00, 0x00}, kItemNotFound, 0, 0},        // zero signature
        {{0x7C, 0x00, 0x7E, 0xFD, 0x00, 0x00}, 0, 64894, 0x007C},           // at the cut length
        {{0x7C, 0x00, 0x7F, 0xFD, 0x00, 0x00}, 0, 64895, 0x007C},           // passes unchanged
        {{0x7C, 0x00, 0x7D, 0xFF, 0x00, 0x00}, 0, 65405, 0x007C},           // largest uncut
        {{0x7C, 0x00, 0x7E, 0xFF, 0x00, 0x00}, kRecordCut, 64894, 0x007C},  // cut
        {{0x85, 0xFF, 0xFF, 0xFF}, kRecordCut, 64894, 0xFF85},              // word form, cut
    };
    LogCapture log;
    for (const Case& c : cases) {
        DWORD length = 0;
        WORD signature = 0;
        Bytes header = c.header;
        // GetBodyRecord gets no size, and a long-form header takes six bytes, so the two- and
        // four-byte cases are padded with zeros to keep its reads inside the vector.
        header.resize(8, 0);
        STATUS status = GetBodyRecord(reinterpret_cast<const char*>(header.data()), &length, &signature);
        EXPECT_EQ(status, c.status) << "header " << (int)c.header[0] << "," << (int)c.header[1];
        // A cut record still reports its signature and the reduced length, so both are checked for
        // kRecordCut as well; they are left unchecked for kItemNotFound.
        if (status != kItemNotFound) {
            EXPECT_EQ(length, c.length);
            EXPECT_EQ(signature, c.signature);
        }
    }
    // Type 124 is 0x7C, the signature of the long-form row that is cut.
    EXPECT_TRUE(log.contains("Truncating record of type 124 greater than 64K in size to 64894 bytes"));

    // A header that does not fit in what is left is never read.
    DWORD length = 0;
    WORD signature = 0;
    const char lsig[4] = {(char)0x99, 0x00, 0x20, 0x00};
    // The array really ends after four of the six bytes this long form needs, so reading the
    // length would run past it. With one byte left not even the signature word fits.
    EXPECT_EQ(GetBodyRecordIn(lsig, 4, &length, &signature), kItemNotFound);
    EXPECT_EQ(GetBodyRecordIn(lsig, 1, &length, &signature), kItemNotFound);
}

// Groups the tests that hand raw item values to LoadValues, with no note opened; afterwards they
// inspect the context it leaves in the fixture.
class Loading : public RecordsTest {};

TEST_F(Loading, BuilderStreamLoadsAsHostRecords) {
    RichText rt;
    // The texts give records of both odd and even length: eight bytes come before the characters,
    // so "Hello" makes 13 bytes and the comparison below also covers records that need a pad byte.
    rt.pardef({.id = 1})
        .pabref(1)
        .text("Hello", Font(FONT_FACE_ROMAN, 12, ISBOLD))
        .para()
        .tableBegin({.pretable = true, .rows = 2, .columns = 2})
        .cell()
        .text("a")
        .cell()
        .text("b")
        .row()
        .cell()
        .text("c")
        .cell()
        .text("d")
        .tableEnd()
        .text("odd");
    ASSERT_EQ(LoadValues({rt.value()}), 0);
    std::vector<record_storage*> nodes = Nodes();
    std::vector<Bytes> host = rt.hostRecords();
    // Asserted before the loop because the loop indexes the builder's records and host bytes by
    // node position.
    ASSERT_EQ(nodes.size(), host.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
        // Sequence numbers start at 1, so node 0 carries 1, and the item's first_record and
        // last_record below use the same numbering.
        EXPECT_EQ(nodes[i]->sequence, i + 1);
        EXPECT_EQ(nodes[i]->record_type, rt.records()[i].signature) << i;
        EXPECT_EQ(Data(nodes[i]), host[i]) << "record " << i;
        EXPECT_TRUE(nodes[i]->flags & RECORD_OWNS_DATA);
    }
    ASSERT_NE(context->first_body_item, nullptr);
    EXPECT_EQ(context->first_body_item->first_record, 1u);
    EXPECT_EQ(context->first_body_item->last_record, (DWORD)nodes.size());
    EXPECT_EQ(context->data_type, TYPE_COMPOSITE);
    // Once loading is over, data_ stands at the start of the buffer and not behind the last record
    // read.
    EXPECT_EQ(context->data_, context->buffer_start);

    // Table begin counts rows and columns; cells point at their table and pre-table.
    record_storage* table = nullptr;
    record_storage* pretable = nullptr;
    int cells = 0;
    for (record_storage* n : nodes) {
        // The pre-table and table begin come before the cells in the chain, so both pointers are
        // set by the time the first cell is compared. This works for a single table; a second one
        // would overwrite them.
        if (n->record_type == SIG_CD_PRETABLEBEGIN) pretable = n;
        if (n->record_type == SIG_CD_TABLEBEGIN) table = n;
        if (n->record_type == SIG_CD_TABLECELL) {
            ++cells;
            auto* cell = static_cast<cell_payload*>(n->payload);
            ASSERT_NE(cell, nullptr);
            EXPECT_EQ(cell->table_begin, table);
            EXPECT_EQ(cell->pre_table, pretable);
        }
    }
    EXPECT_EQ(cells, 4);
    ASSERT_NE(table, nullptr);
    auto* size = static_cast<table_payload*>(table->payload);
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(size->rows, 2);
    EXPECT_EQ(size->columns, 2);
}

TEST_F(Loading, TextPayloadsAndEnvelopesByOption) {
    RichText rt;
    // This makes five records: begin, text, color, end and paragraph. The text is therefore node 1
    // in the first load, and node 0 once the envelope is stripped.
    rt.begin(SIG_CD_TEXT).text("abc").color(1, 2, 3).end(SIG_CD_TEXT).para();
    ASSERT_EQ(LoadValues({rt.value()}, /*text_payloads=*/1), 0);
    std::vector<record_storage*> nodes = Nodes();
    ASSERT_EQ(nodes.size(), 5u);
    auto* text = static_cast<text_payload*>(nodes[1]->payload);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text->text, text->length), "abc");
    // The payload points into the node's own data, just after the eight-byte fixed part, so this
    // text lives only as long as the node's data does.
    EXPECT_EQ(text->text, nodes[1]->data + 8);

    // The old context is deleted before the next load replaces it, and the pointer is cleared so
    // that no stale address stays in the fixture.
    DeleteBodyContext(session.get(), context);
    context = nullptr;
    ASSERT_EQ(LoadValues({rt.value()}, 0, 0, /*strip=*/1), 0);
    nodes = Nodes();
    // Stripping drops the begin and end records and also the color record between them, which
    // leaves the text and the paragraph.
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0]->record_type, SIG_CD_TEXT);
    EXPECT_EQ(nodes[0]->payload, nullptr);
    EXPECT_EQ(nodes[1]->record_type, SIG_CD_PARAGRAPH);
    // Sequence numbers count the nodes kept, not the records stored: the paragraph is the fifth
    // stored record but gets number 2.
    EXPECT_EQ(nodes[1]->sequence, 2u);
}

// Record numbers run on across items, 1 to 3 and then 4 to 5, while item numbers start at 0. Code
// that maps a sequence number to its item relies on these ranges having no gap or overlap.
TEST_F(Loading, TwoItemsNumberTheirRecordsOn) {
    RichText a, b;
    a.text("one").para().text("two");
    b.text("three").para();
    ASSERT_EQ(LoadValues({a.value(), b.value()}), 0);
    ASSERT_EQ(Nodes().size(), 5u);
    body_item* first = context->first_body_item;
    ASSERT_NE(first, nullptr);
    body_item* second = first->next;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->item_number, 0);
    EXPECT_EQ(second->item_number, 1);
    EXPECT_EQ(first->first_record, 1u);
    EXPECT_EQ(first->last_record, 3u);
    EXPECT_EQ(second->first_record, 4u);
    EXPECT_EQ(second->last_record, 5u);
    // The size is that of the whole value, including the two-byte type word in front of the
    // records.
    EXPECT_EQ(second->size, b.value().size());
}

TEST_F(Loading, DamagedRecordsEndOnlyTheirItem) {
    // Loaded last, to show that the three damaged items before it do not stop the load.
    RichText good;
    good.text("later").para();
    // Item 1: a record, then one whose length runs past the value.
    Bytes corrupt = Composite({WordRecord(SIG_CD_TEXT, 12), {0x85, 0xFF, 0x00, 0x10, 'a', 'b'}});
    // Item 2: a word-form record shorter than its header.
    Bytes invalid = Composite({{0x85, 0xFF, 0x02, 0x00}, WordRecord(SIG_CD_TEXT, 10)});
    // Item 3: a long-form header cut off by the end of the value.
    Bytes cutHeader = Composite({WordRecord(SIG_CD_TEXT, 10), {0x99, 0x00, 0x20}});
    // The status stays 0 although three items are damaged; the damage shows in the log alone.
    ASSERT_EQ(LoadValues({corrupt, invalid, cutHeader, good.value()}), 0);
    // The number in the message is how many records have been loaded so far over all items, not a
    // position in the item. Item 2 fails on its very first record and still says #1, because item
    // 1 gave one node; item 3 says #2 after adding its own.
    EXPECT_TRUE(log.contains("Korbane: Corrupt rich text record #1 of length 4096 in NoteID=0"));
    EXPECT_TRUE(log.contains("Korbane: Invalid rich text record #1 of length 2 in NoteID=0"));
    EXPECT_TRUE(log.contains("Korbane: Corrupt rich text record #2 of length 4 in NoteID=0"));
    std::vector<record_storage*> nodes = Nodes();
    // Items 1 and 3 give one node each before their damage and the last item gives two. Item 2
    // gives none: the intact text after its bad record is dropped with the rest of the item.
    ASSERT_EQ(nodes.size(), 4u);
    EXPECT_EQ(nodes[2]->record_type, SIG_CD_TEXT);
    EXPECT_EQ(std::string(nodes[2]->data + 8, 5), "later");
    // The good item is still number 3, so a damaged item keeps its entry in the item list even
    // when none of its records was loaded.
    EXPECT_EQ(context->first_body_item->next->next->next->item_number, 3);
}

// Unlike a header with an impossible length, a record that is merely too short for its type still
// tells where the next one starts. It is logged and left out, and the text after it becomes the
// first node.
TEST_F(Loading, RecordShorterThanItsFixedPartIsSkipped) {
    // A table begin (fixed part 14 canonical bytes) of 6 bytes.
    Bytes shortTable = {0xA3, 0x06, 0, 0, 0, 0};
    ASSERT_EQ(LoadValues({Composite({shortTable, WordRecord(SIG_CD_TEXT, 9)})}), 0);
    EXPECT_TRUE(log.contains("Invalid rich text record #0 of length 6"));
    std::vector<record_storage*> nodes = Nodes();
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0]->record_type, SIG_CD_TEXT);
    EXPECT_EQ(nodes[0]->record_length, 9u);
}

TEST_F(Loading, OverlongRecordIsCutAndEndsTheLoad) {
    Bytes before = WordRecord(SIG_CD_TEXT, 11);
    // 65406 is the smallest length that is cut. The log gives the type as 65413, which is 0xFF85,
    // the word-form signature.
    Bytes huge = WordRecord(SIG_CD_TEXT, 65406);
    Bytes value = Composite({before, huge});
    RichText later;
    later.text("never");
    EXPECT_EQ(LoadValues({value, later.value()}), kRecordCut);
    EXPECT_TRUE(log.contains("Truncating record of type 65413 greater than 64K in size to 64894 bytes"));
    std::vector<record_storage*> nodes = Nodes();
    // The cut record gets no node, while the one before it stays in the chain. The second item is
    // not even entered, so the item list ends after the first.
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0]->record_length, 11u);
    EXPECT_EQ(context->first_body_item->next, nullptr);
}

TEST_F(Loading, ZeroHeaderEndsTheLoadInTheFirstItemOnly) {
    // Six zero bytes read as a long form with signature 0 and length 0, which the header decoder
    // answers with kItemNotFound.
    Bytes zeroTail = Composite({WordRecord(SIG_CD_TEXT, 10), {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}});
    RichText later;
    later.text("x");
    EXPECT_EQ(LoadValues({zeroTail, later.value()}), kItemNotFound);
    EXPECT_EQ(Nodes().size(), 1u);

    DeleteBodyContext(session.get(), context);
    context = nullptr;
    // With the same value in second place the status is 0 and the third item still loads: one text
    // from each of the three items makes three nodes.
    EXPECT_EQ(LoadValues({later.value(), zeroTail, later.value()}), 0);
    EXPECT_EQ(Nodes().size(), 3u);
}

TEST_F(Loading, CellOutsideATableBecomesAPlainCell) {
    RichText rt;
    rt.tableBegin().cell().text("x").tableEnd();
    // Keep only the nested-signature cell record: a cell with no table around it.
    Bytes cell = rt.records()[1].canonical;
    // Just the low signature byte is replaced. The length byte and the cell's fields stay valid,
    // so the loader sees a well-formed record whose one oddity is its missing table.
    cell[0] = (uint8_t)SIG_CD_NESTEDTABLECELL;
    ASSERT_EQ(LoadValues({Composite({cell})}), 0);
    std::vector<record_storage*> nodes = Nodes();
    ASSERT_EQ(nodes.size(), 1u);
    // The nested signature is turned into the plain one, and with no table begin to point at the
    // node has no payload. Code that follows cell payloads must expect null here.
    EXPECT_EQ(nodes[0]->record_type, SIG_CD_TABLECELL);
    EXPECT_EQ(nodes[0]->payload, nullptr);
}

TEST_F(Loading, GraphicPayloadLocatesTheImageData) {
    RichText rt;
    rt.text("pic").graphic(10, 10).imageHeader(1, 10, 10, 4).imageSegment({1, 2, 3, 4});
    ASSERT_EQ(LoadValues({rt.value()}), 0);
    record_storage* graphic = Nodes()[1];
    ASSERT_EQ(graphic->record_type, SIG_CD_GRAPHIC);
    auto* where = static_cast<graphic_payload*>(graphic->payload);
    ASSERT_NE(where, nullptr);
    // The stored position of the image header (the records' stored lengths,
    // not the chain's host lengths): where the server reads the picture.
    DWORD expected = 2;
    // Starts at 2 for the type word and adds each record rounded up to even: the text "pic" takes
    // 11 bytes and counts as 12, the graphic takes 32, so the image header is expected at 46.
    for (int i = 0; i < 2; ++i)
        expected += (DWORD)(rt.records()[i].canonical.size() + (rt.records()[i].canonical.size() & 1));
    EXPECT_EQ(where->offset, expected);
    const Bytes value = rt.value();
    // Both bytes of the signature word are read below, so the second index must lie inside the
    // value too.
    ASSERT_LT(expected + 1, value.size());
    EXPECT_EQ(value[expected] | value[expected + 1] << 8, SIG_CD_IMAGEHEADER);
    EXPECT_EQ(where->item_number, 0);

    // A graphic that ends its item points into the next item.
    RichText alone;
    alone.graphic(5, 5);
    DeleteBodyContext(session.get(), context);
    context = nullptr;
    ASSERT_EQ(LoadValues({alone.value()}), 0);
    where = static_cast<graphic_payload*>(Nodes()[0]->payload);
    ASSERT_NE(where, nullptr);
    // The item number is one past the single item loaded, so it need not name an item that exists.
    // The offset is the end of the graphic's own value, the type word plus a 32-byte record.
    EXPECT_EQ(where->item_number, 1);
    EXPECT_EQ(where->offset, 2u + 32u);
}

TEST_F(Loading, ValuesTooShortForATypeWordHoldNoRecords) {
    item->internal->container_type = 3;
    // The values have two, one and zero bytes: a type word with nothing after it, half a type
    // word, and nothing at all. Each must load without an error.
    ASSERT_EQ(LoadValues({{0x19, 0x00}, {0x19}, {}}), 0);
    EXPECT_EQ(Nodes().size(), 0u);
    ASSERT_NE(context->first_body_item, nullptr);
    // A value too short for its type word still gets an item entry with its true size.
    EXPECT_EQ(context->first_body_item->next->size, 1u);
    // The container type is put back before the second load, which repeats the check with values
    // that start with the composite type byte.
    item->internal->container_type = 0;
    DeleteBodyContext(session.get(), context);
    context = nullptr;
    ASSERT_EQ(LoadValues({{0x01, 0x00}, {0x01}}), 0);
    EXPECT_EQ(Nodes().size(), 0u);
}

TEST_F(Loading, OddLastRecordWithoutPadEndsCleanly) {
    Bytes value = {0x01, 0x00};
    Bytes odd = WordRecord(SIG_CD_TEXT, 11);
    value.insert(value.end(), odd.begin(), odd.end());  // no pad byte at the very end
    // The value is 13 bytes, and rounding the 11-byte record up to even would put the next
    // position at 14, past the end. That has to count as the end of the item, not as a damaged
    // record.
    ASSERT_EQ(LoadValues({value}), 0);
    ASSERT_EQ(Nodes().size(), 1u);
    EXPECT_EQ(Nodes()[0]->data[11], 0);  // terminating zero after an odd record
}

// Each round lets the allocation failure strike at a later point, until a load gets through
// untouched. Whatever the point, the result must be 0 or kNoMemory, and the block count must
// return to where it was.
TEST_F(Loading, EveryFailedAllocationGives263AndLeavesNoBlockInUse) {
    RichText a, b;
    for (int i = 0; i < 20; ++i) a.text("abcdef").para();
    b.graphic(1, 1).text("x");
    std::vector<Bytes> values = {a.value(), b.value()};
    bool completed = false;
    int failures = 0;
    for (DWORD n = 1; n <= 40 && !completed; ++n) {
        SCOPED_TRACE(n);
        // A fresh session, so that the pool has no free block to hand out instead.
        item.reset();
        session = std::make_unique<LSXLsiSession>();
        item = MakeTestItem(session.get(), "Body");
        // Counted with a fresh item in place and before failures are switched on; the count at the
        // end of the round is taken in the same state.
        DWORD before = BlocksInUse();
        VadavFailAllocationAfter(n);
        context = NewBodyContext(session.get());
        STATUS status = context ? LoadValues(values) : (STATUS)kNoMemory;
        // Switched off before the checks and the cleanup, so that the new item made below cannot
        // fail.
        VadavFailAllocationAfter(0);
        EXPECT_TRUE(status == 0 || status == kNoMemory) << status;
        // Status 0 alone does not end the loop: all 42 records, 40 from the first item and 2 from
        // the second, must be there. The status is tested first, so the nodes are walked only
        // after a successful load.
        completed = status == 0 && Nodes().size() == a.size() + b.size();
        failures += status == kNoMemory;
        if (context) DeleteBodyContext(session.get(), context);
        context = nullptr;
        // The item is replaced by a new one, so that blocks it may have gained during the load do
        // not spoil the comparison.
        item.reset();
        item = MakeTestItem(session.get(), "Body");
        EXPECT_EQ(BlocksInUse(), before);
    }
    EXPECT_TRUE(completed);
    // Guards against a loop that proves nothing: at least one round must really have run out of
    // memory.
    EXPECT_GT(failures, 0);
}

// Groups the tests that open a note and read its stored items, through StoreItemsAndRecords or
// WalkBodyItems.
class LoadingFromNote : public RecordsTest {};

TEST_F(LoadingFromNote, MissingItemGivesAnEmptyContext) {
    OpenNote();
    // Note 0 and a null name make the call use the item's own note and name. Nothing is stored
    // there yet, and that gives an empty context, not a null one.
    context = StoreItemsAndRecords(item.get(), 0, 1, nullptr, 0, 0, 0, nullptr);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->first_node, nullptr);
    EXPECT_EQ(context->first_body_item, nullptr);
}

TEST_F(LoadingFromNote, TextItemBecomesOneTextRecord) {
    OpenNote();
    ASSERT_EQ(NSFItemSetText(note, "Plain", "abc", 3), 0);
    // The template is a word-form text record of just its eight-byte fixed part. Loading copies
    // it, raises the length from 8 to 8 + 3 = 11 and appends the characters; the last four
    // template bytes are carried over unchanged.
    const BYTE tmpl[8] = {0x85, 0xFF, 0x08, 0x00, 0x01, 0x00, 0x00, 0x0A};
    std::memcpy(item->internal->text_template, tmpl, 8);
    context = StoreItemsAndRecords(item.get(), 0, 1, nullptr, 0, 0, note, "Plain");
    ASSERT_NE(context, nullptr);
    std::vector<record_storage*> nodes = Nodes();
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0]->record_type, SIG_CD_TEXT);
    EXPECT_EQ(nodes[0]->record_length, 11u);
    EXPECT_EQ(Data(nodes[0]), (Bytes{0x85, 0xFF, 0x0B, 0x00, 0x01, 0x00, 0x00, 0x0A, 'a', 'b', 'c'}));
    ASSERT_NE(context->first_body_item, nullptr);
    // The size is that of the built record; no type word is counted, unlike for a rich text value.
    EXPECT_EQ(context->first_body_item->size, 11u);
    EXPECT_EQ(context->first_body_item->next, nullptr);
}

TEST_F(LoadingFromNote, RichTextItemsOfTheName) {
    OpenNote();
    RichText a, b;
    a.text("first").para();
    b.text("second");
    AppendValue("Body", a.value());
    AppendValue("Body", b.value());
    context = StoreItemsAndRecords(item.get(), 0, 1, nullptr, 0, 0, 0, nullptr);
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(Nodes().size(), 3u);
    EXPECT_EQ(std::string(Nodes()[2]->data + 8, 6), "second");
    EXPECT_EQ(context->first_body_item->next->first_record, 3u);
    EXPECT_EQ(GetFieldDatatype(note, "Body"), TYPE_COMPOSITE);
    EXPECT_EQ(GetFieldDatatype(note, "Missing"), 0);
    EXPECT_EQ(GetFieldDatatype(0, "Body"), 0);
    // Arguments that name nothing.
    EXPECT_EQ(StoreItemsAndRecords(item.get(), 0, 1, nullptr, 0, 0, note, ""), nullptr);
    EXPECT_EQ(StoreItemsAndRecords(nullptr, 0, 1, nullptr, 0, 0, note, "Body"), nullptr);
}

TEST_F(Loading, EntityTextForMultiByteCharacters) {
    // The literal below is split before "b" because a hex escape takes every hex digit that
    // follows, and "b" is one. The explicit length is 1 + 3 + 1 = 5.
    RichText rt;
    // LMBCS: "a", the euro sign as a Unicode group character, "b"; then plain text.
    rt.text(std::string("a\x14\x20\xAC"
                        "b",
                        5))
        .text("plain");
    ASSERT_EQ(LoadValues({rt.value()}, 0, /*entity=*/1), 0);
    std::vector<record_storage*> nodes = Nodes();
    ASSERT_EQ(nodes.size(), 2u);
    auto* text = static_cast<text_payload*>(nodes[0]->payload);
    ASSERT_NE(text, nullptr);
    // The bytes 0x20 0xAC after the lead byte form 0x20AC, which is 8364 in decimal. The result is
    // longer than the source, so the payload owns a buffer of its own instead of pointing into the
    // record.
    EXPECT_EQ(std::string(text->text, text->length), "a&#8364;b");
    EXPECT_EQ(text->text[text->length], 0);
    EXPECT_TRUE(nodes[0]->flags & RECORD_PAYLOAD_OWNS_TEXT);
    EXPECT_EQ(nodes[1]->payload, nullptr);  // nothing multi-byte: no payload

    // References that would pass the payload's 16-bit length end the text
    // before them, on a whole reference.
    std::string euros;
    // 20,000 characters of three bytes make 60,000 bytes, still under the record limit, but as
    // seven-character references they would need 140,000, far more than 16 bits can count.
    for (int i = 0; i < 20000; ++i) euros += std::string("\x14\x20\xAC", 3);
    RichText many;
    many.text(euros);
    DeleteBodyContext(session.get(), context);
    context = nullptr;
    ASSERT_EQ(LoadValues({many.value()}, 0, 1), 0);
    ASSERT_EQ(Nodes().size(), 1u);
    text = static_cast<text_payload*>(Nodes()[0]->payload);
    ASSERT_NE(text, nullptr);
    // A length that had wrapped around would differ from the real string length.
    EXPECT_EQ(text->length, std::strlen(text->text));
    // 9362 references take 65534 characters and one more would not fit, so a text of 65528 or less
    // would have stopped too early.
    EXPECT_GT(text->length, 65535u - 7u);
    EXPECT_EQ(std::string(text->text + text->length - 7, 7), "&#8364;");

    // A lead byte cut off by the end of its record is copied, never read past.
    RichText cut;
    // The lead byte needs two more bytes, but the record ends right after it.
    cut.text(std::string("x\x14", 2));
    DeleteBodyContext(session.get(), context);
    context = nullptr;
    ASSERT_EQ(LoadValues({cut.value()}, 0, 1), 0);
}

namespace {

// Collects what the record callback is given. A stop_after of 0 lets the walk run to its end.
struct Seen {
    std::vector<WORD> signatures;
    std::vector<DWORD> lengths;
    size_t stop_after = 0;
};

STATUS CountRecord(char* record, WORD signature, DWORD length, void* context) {
    auto* seen = static_cast<Seen*>(context);
    EXPECT_NE(record, nullptr);
    seen->signatures.push_back(signature);
    seen->lengths.push_back(length);
    // The record is stored before the count is compared, so the one that triggers the stop is
    // included. A non-zero status ends the walk, and WalkBodyItems returns it unchanged.
    return seen->stop_after && seen->signatures.size() == seen->stop_after ? 1234 : 0;
}

}  // namespace

TEST_F(LoadingFromNote, ItemLoopHandsOverCanonicalRecordsOfEveryItem) {
    OpenNote();
    RichText a, b;
    // "odd" gives an 11-byte record, so the walk has to step over a pad byte to find the graphic.
    a.text("odd").graphic(1, 1);
    b.para();
    AppendValue("Body", a.value());
    AppendValue("Body", b.value());
    Seen seen;
    ASSERT_EQ(WalkBodyItems(session.get(), note, "Body", CountRecord, &seen), 0);
    EXPECT_EQ(seen.signatures, (std::vector<WORD>{SIG_CD_TEXT, SIG_CD_GRAPHIC, SIG_CD_PARAGRAPH}));
    EXPECT_EQ(seen.lengths[1], (DWORD)a.records()[1].canonical.size());

    Seen stopped;
    stopped.stop_after = 2;
    EXPECT_EQ(WalkBodyItems(session.get(), note, "Body", CountRecord, &stopped), 1234);
    // The stop falls on the last record of the first item, and the second item must not be visited
    // after it.
    EXPECT_EQ(stopped.signatures.size(), 2u);
    Seen none;
    // A name with no items is not an error: the status is 0 and the callback never runs.
    EXPECT_EQ(WalkBodyItems(session.get(), note, "Missing", CountRecord, &none), 0);
    EXPECT_TRUE(none.signatures.empty());
}

TEST_F(Loading, LongRunsOfTinyRecordsAndDeepTables) {
    // Three items of 30,000 two-byte paragraph records each.
    Bytes tiny = {0x01, 0x00};
    for (int i = 0; i < 30000; ++i) {
        tiny.push_back(0x81);
        tiny.push_back(0x02);
    }
    ASSERT_EQ(LoadValues({tiny, tiny, tiny}), 0);
    std::vector<record_storage*> nodes = Nodes();
    ASSERT_EQ(nodes.size(), 90000u);
    // 90,000 does not fit in 16 bits, so this fails if sequence numbers are ever narrowed to a
    // WORD.
    EXPECT_EQ(nodes.back()->sequence, 90000u);
    EXPECT_EQ(context->first_body_item->next->next->first_record, 60001u);

    // Tables nested past the ten tracked levels, each with a cell.
    RichText rt;
    // Each round adds a table begin and then a cell inside it, so node 0 is the outermost table
    // and node 1 its cell.
    for (int i = 0; i < 14; ++i) rt.tableBegin().cell();
    for (int i = 0; i < 14; ++i) rt.tableEnd();
    rt.raw(SIG_CD_TABLECELL, rt.records()[1].canonical);  // after every table: none around it
    DeleteBodyContext(session.get(), context);
    context = nullptr;
    ASSERT_EQ(LoadValues({rt.value()}), 0);
    nodes = Nodes();
    // Going deeper than the tracked levels must not lose a record, and the outermost cell must
    // still point at its own table.
    ASSERT_EQ(nodes.size(), rt.size());
    EXPECT_NE(nodes[1]->payload, nullptr);
    EXPECT_EQ(static_cast<cell_payload*>(nodes[1]->payload)->table_begin, nodes[0]);
    EXPECT_EQ(nodes.back()->record_type, SIG_CD_TABLECELL);
}
