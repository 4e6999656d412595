// The chunk object over a stored item: its life beside the item, definitions
// changed by zooming and stepping, the probes behind Exists and the record
// numbers, and the event texts.
#include "item_fixture.h"

namespace tolvo::test {
namespace {

// intro, three tables (one row each), a paragraph 'Dear' at the end.
RichText ThreeTables() {
    RichText rt;
    rt.pardef().pabref(1).text("intro");               // 1-3
    rt.tableBegin().cell().text("a").tableEnd();       // 4-7
    rt.para().pabref(1).text("mid");                   // 8-10
    rt.tableBegin().cell().text("b").tableEnd();       // 11-14
    rt.tableBegin().cell().text("c").tableEnd();       // 15-18
    rt.para().pabref(1).text("Dear").text(" reader");  // 19-22
    return rt;
}

TEST_F(ChunkItemTest, ChunksLiveAndDieWithTheirItem) {
    Bind(ThreeTables());
    OrvekRTChunk* kept = item->default_chunk;
    EXPECT_STREQ(kept->definition, "Everything");
    EXPECT_EQ(kept->AccentSensitive, 1);
    EXPECT_EQ(kept->CaseSensitive + kept->TextWildcards + kept->SetImpliedProperties, 0);
    EXPECT_EQ(kept->append_at_end, DWORD(CHUNK_APPEND));
    // A definition that does not parse leaves no chunk behind.
    OrvekRTChunk* head = session->rtchunk_list;
    EXPECT_EQ(item->DefineChunk("Row 1"), nullptr);
    EXPECT_EQ(session->rtchunk_list, head);

    OrvekRTChunk* extra = item->DefineChunk("Table 1");
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(session->rtchunk_list, extra);
    // Losing the note empties the default chunk and ends the others.
    item->CleanupTraces();
    EXPECT_EQ(item->default_chunk, kept);
    EXPECT_EQ(kept->item, nullptr);
    EXPECT_EQ(kept->definition, nullptr);
    EXPECT_EQ(session->rtchunk_list, kept);
    // Bound again to an item of a note, the same chunk selects everything of it.
    OrvekRTItem holder(session.get());
    ASSERT_EQ(holder.ConnectBackend(note, "Body", 0), 0);
    item->ConnectBackendInternal(&holder, "Body");
    EXPECT_EQ(item->is_connected, 1);
    EXPECT_EQ(item->default_chunk, kept);
    EXPECT_EQ(kept->item, item.get());
    EXPECT_STREQ(kept->definition, "Everything");
    // Deleting the item's default chunk leaves the item without one.
    delete kept;
    EXPECT_EQ(item->default_chunk, nullptr);
    OrvekRTChunk* last = item->DefineChunk("Table 2");
    ASSERT_NE(last, nullptr);
    item.reset();
    EXPECT_EQ(session->rtchunk_list, holder.default_chunk);
}

// Bound again while still attached, the default chunk drops whatever it was
// zoomed or redefined to: one plain "Everything" clause over the whole item.
TEST_F(ChunkItemTest, BindingAgainCoversTheWholeItem) {
    const struct {
        const char* zoom;        // zoomed into, or null
        const char* definition;  // redefined to, or null
    } cases[] = {
        {"Table 2", nullptr},
        {"Table 1; Row 1", nullptr},
        {nullptr, "Table 3"},
        {nullptr, "Everything"},
    };
    Bind(ThreeTables());
    OrvekRTItem holder(session.get());
    ASSERT_EQ(holder.ConnectBackend(note, "Body", 0), 0);
    for (const auto& c : cases) {
        OrvekRTChunk* chunk = item->default_chunk;
        ASSERT_NE(chunk, nullptr);
        if (c.zoom) {
            ASSERT_TRUE(chunk->ZoomIn(c.zoom)) << c.zoom;
        }
        if (c.definition) {
            ASSERT_EQ(chunk->DefineChunk(nullptr, c.definition), chunk) << c.definition;
        }
        const std::string was = chunk->definition ? chunk->definition : "";
        item->ConnectBackendInternal(&holder, "Body");
        ASSERT_EQ(item->default_chunk, chunk) << was;
        EXPECT_STREQ(chunk->definition, "Everything") << was;
        EXPECT_EQ(chunk->target_type, TARGETTYPE_EVERYTHING) << was;
        ASSERT_NE(chunk->Levels(), nullptr) << was;
        EXPECT_EQ(chunk->Levels()->next, nullptr) << was;
        EXPECT_EQ(chunk->GetCount("Table"), 3) << was;
    }
}

TEST_F(ChunkItemTest, ProbesAnswerThroughTheSession) {
    Bind(ThreeTables());
    _internal_SESS* in = session->internal;
    auto table = Chunk("Table 2");
    EXPECT_TRUE(table->Exists());
    EXPECT_EQ(table->status, 0);
    table->AlterRichText(1, 2321, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(in->number_result, 11u);
    EXPECT_EQ(in->last_record_result, 14u);
    table->AlterRichText(1, 2316, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(in->number_result, 11u);
    auto missing = Chunk("Table 4");
    EXPECT_FALSE(missing->Exists());
}

TEST_F(ChunkItemTest, ZoomAndSubChunks) {
    Bind(ThreeTables());
    auto chunk = Chunk("Table 1");
    EXPECT_TRUE(chunk->ZoomIn("Row 2"));
    EXPECT_STREQ(chunk->definition, "Table 1; Row 2");
    EXPECT_TRUE(chunk->ZoomIn("Column 3"));
    EXPECT_STREQ(chunk->definition, "Table 1; Row 2; Column 3");
    EXPECT_EQ(chunk->target_type, TARGETTYPE_COLUMN);
    EXPECT_FALSE(chunk->ZoomIn("Nonsense"));
    EXPECT_STREQ(chunk->definition, "Table 1; Row 2; Column 3");
    chunk->ZoomOut();
    EXPECT_STREQ(chunk->definition, "Table 1");
    EXPECT_EQ(chunk->unzoomed_definition, nullptr);

    auto paragraph = Chunk("Paragraph 'Dear' 1");
    std::unique_ptr<OrvekRTChunk> text(paragraph->DefineSubChunk("Text 1"));
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text->definition, "Paragraph 1; Text 1");
    EXPECT_STREQ(paragraph->definition, "Paragraph \"Dear\" 1");
    EXPECT_EQ(paragraph->DefineSubChunk("Nonsense"), nullptr);
    std::unique_ptr<OrvekRTChunk> row(Chunk("Table 1")->DefineSubChunk("Row 2"));
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->definition, "Table 1; Row 2");
}

TEST_F(ChunkItemTest, SteppingOverOccurrences) {
    Bind(ThreeTables());
    auto range = Chunk("Table 2-3");
    EXPECT_TRUE(range->GetNextTarget());  // the third table is there
    EXPECT_STREQ(range->definition, "Table 3-4");

    auto one = Chunk("Table 1");
    EXPECT_TRUE(one->GetNextTarget());
    EXPECT_STREQ(one->definition, "Table 2");
    EXPECT_TRUE(one->GetPreviousTarget());
    EXPECT_STREQ(one->definition, "Table 1");
    EXPECT_FALSE(one->GetPreviousTarget());
    EXPECT_STREQ(one->definition, "Table 0");
    EXPECT_TRUE(one->GetLastTarget());
    EXPECT_STREQ(one->definition, "Table 3");
    auto all = Chunk("Table *");
    EXPECT_FALSE(all->GetNextTarget());
    EXPECT_STREQ(all->definition, "Table *");

    // Without tables the last target is none. (The item ends its chunks.)
    for (auto* owned : {&range, &one, &all}) owned->release();
    item.reset();
    NSFNoteClose(note);
    note = NULLHANDLE;
    RichText plain;
    plain.pardef().pabref(1).text("no tables");
    Bind(plain);
    auto none = Chunk("Table 1");
    EXPECT_FALSE(none->GetLastTarget());
    EXPECT_STREQ(none->definition, "Table 0");
}

// What lies before, outside or up to the end of a table is there also
// when the table is not: the last target is the last table itself, and no
// walk goes past the item's records, however large the numbers given.
TEST_F(ChunkItemTest, LastTargetEndsWhateverTheDefinition) {
    Bind(ThreeTables());
    const struct {
        const char* definition;
        bool found;
        const char* last;
    } cases[] = {
        {"Before Table 1", true, "Before Table 3"},
        {"Outside Table 2", true, "Outside Table 3"},
        {"End Table 1", true, "Ends With Table 3"},
        {"Before Graphic 1", false, "Before Graphic 0"},
        {"Table 4000000000", true, "Table 3"},
        {"Table 4294967295", true, "Table 3"},
        {"Table 9,1", true, "Table 11,3"},  // the ranges move as one
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.definition);
        auto chunk = Chunk(c.definition);
        ASSERT_NE(chunk, nullptr);
        EXPECT_EQ(chunk->GetLastTarget() != 0, c.found);
        EXPECT_STREQ(chunk->definition, c.last);
    }
}

TEST_F(ChunkItemTest, FindNeedsOnePlace) {
    Bind(ThreeTables());
    auto many = Chunk("Table 1,2");
    EXPECT_EQ(many->FindTextChunk(0, "a", 1, "EXACT", ""), 0u);
    EXPECT_EQ(many->status, kClassBadArgument);
    auto inside = Chunk("Inside Table 1");
    EXPECT_EQ(inside->FindNamedChunk(0, "Text", "a", 1, "EXACT", nullptr), 0u);
    EXPECT_EQ(inside->status, kClassBadArgument);
}

TEST_F(ChunkItemTest, EventTexts) {
    Bind(ThreeTables());
    OrvekRTChunk* chunk = item->default_chunk;
    chunk->SetEventRetString(2, "abcdef", 3);
    EXPECT_STREQ(chunk->event_strings[1], "abc");
    chunk->SetEventRetString(7, "x", 1);
    chunk->SetEventRetString(0, "x", 1);
    EXPECT_EQ(chunk->event_strings[0], nullptr);
    chunk->CleanupEventRetString(2);
    EXPECT_EQ(chunk->event_strings[1], nullptr);
    EXPECT_EQ(chunk->RaiseActOnText("t", 1), 0);  // without a callback: nothing
}

}  // namespace
}  // namespace tolvo::test
