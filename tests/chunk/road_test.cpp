// The engine's road through the item: a chunk's operation rewrites the item's
// records, which are committed to the note and read back.
#include <vadav/memory.h>

#include "item_fixture.h"

namespace tolvo::test {
namespace {

constexpr WORD kIdentity = 4, kTidy = 49, kAppendText = 2361;

// intro, a table of three one-cell rows, mid, a second table, after.
RichText TwoTables() {
    RichText rt;
    rt.pardef().pabref(1).text("intro");
    rt.tableBegin().cell().text("r1").row().cell().text("r2").row().cell().text("r3").tableEnd();
    rt.para().pabref(1).text("mid");
    rt.tableBegin().cell().text("b").tableEnd();
    rt.para().pabref(1).text("after");
    return rt;
}

// The records of the values, one after the other (type words left out).
Bytes Stream(const std::vector<Bytes>& values) {
    Bytes out;
    for (const Bytes& v : values) out.insert(out.end(), v.begin() + 2, v.end());
    return out;
}

size_t IndexOf(const std::vector<Rec>& records, WORD signature, int occurrence) {
    for (size_t i = 0; i < records.size(); ++i)
        if (records[i].signature == signature && --occurrence == 0) return i;
    return records.size();
}

TEST_F(ChunkItemTest, IdentityRewriteKeepsTheItemByteForByte) {
    // Several body items, so the rewrite crosses item boundaries.
    RichText rt = TwoTables();
    for (int i = 0; i < 40; ++i) rt.para().pabref(1).text(std::string(200, char('a' + i % 26)));
    Bind(rt, 2000);
    const std::vector<Bytes> before = ItemValues(note, "Body");
    ASSERT_GT(before.size(), 2u);
    auto chunk = Chunk("Table 2");
    EXPECT_EQ(chunk->AlterRichText(kIdentity, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(chunk->status, 0);
    ASSERT_EQ(item->Save(), 0);
    // The records are the same bytes; how they are split into items is the writer's.
    EXPECT_EQ(Stream(StoredValues(id, "Body")), Stream(before));
}

TEST_F(ChunkItemTest, AppendedTextLandsAfterTheChunk) {
    Bind(TwoTables());
    const std::vector<Rec> before = Records();
    auto chunk = Chunk("Table 2");
    ASSERT_EQ(chunk->AppendText("abc", 3, nullptr), 0);
    ASSERT_EQ(item->Save(), 0);
    const std::vector<Rec> after = Records(true);
    const size_t end = IndexOf(before, SIG_CD_TABLEEND, 2);
    ASSERT_LT(end + 1, after.size());
    // Everything up to the table's end unchanged; the text, then the rest.
    for (size_t i = 0; i <= end; ++i) EXPECT_EQ(after[i].host, before[i].host) << i;
    const int text = FindText(after, "abc");
    ASSERT_GT(text, int(end));
    for (int i = int(end) + 1; i < text; ++i)  // what the sink writes after a table's end
        EXPECT_TRUE(after[i].signature == SIG_CD_PARAGRAPH || after[i].signature == SIG_CD_PABREFERENCE ||
                    after[i].signature == SIG_CD_PABDEFINITION)
            << std::hex << after[i].signature;
    EXPECT_GE(FindText(after, "after"), text);
    EXPECT_EQ(after.back().text(), before.back().text());
}

TEST_F(ChunkItemTest, InsertedTextGoesBeforeTheChunk) {
    Bind(TwoTables());
    auto chunk = Chunk("Table 2");
    ASSERT_EQ(chunk->InsertText("xyz", 3, nullptr), 0);
    EXPECT_EQ(chunk->append_at_end, DWORD(CHUNK_APPEND));
    const std::vector<Rec> after = Records();
    const size_t table = IndexOf(after, SIG_CD_TABLEBEGIN, 2);
    const int text = FindText(after, "xyz");
    EXPECT_GT(text, FindText(after, "mid"));
    ASSERT_LT(size_t(text) + 1, table);
    // The text ends its own paragraph before the table starts.
    EXPECT_EQ(after[text + 1].signature, SIG_CD_PARAGRAPH);
    EXPECT_EQ(after[table - 1].signature, SIG_CD_PABREFERENCE);
}

TEST_F(ChunkItemTest, SubDefinitionNarrowsOneCall) {
    Bind(TwoTables());
    auto chunk = Chunk("Table 1");
    EXPECT_EQ(chunk->AlterRichText(kAppendText, 0, 3, 0, 0, "abc", nullptr, "Row 2", nullptr), 0);
    EXPECT_STREQ(chunk->definition, "Table 1");
    const std::vector<Rec> after = Records();
    const int r2 = FindText(after, "r2"), abc = FindText(after, "abc"), r3 = FindText(after, "r3");
    ASSERT_GE(r2, 0);
    EXPECT_GT(abc, r2);
    EXPECT_LT(abc, r3);

    // A sub-definition that does not parse runs nothing (the whole table is not hit).
    const std::vector<Bytes> values = ItemValues(note, "Body");
    EXPECT_EQ(chunk->AlterRichText(kAppendText, 0, 3, 0, 0, "xyz", nullptr, "Nonsense 2", nullptr),
              kNotFound);
    EXPECT_EQ(ItemValues(note, "Body"), values);
    EXPECT_STREQ(chunk->definition, "Table 1");
}

TEST_F(ChunkItemTest, TidyingRemovesEmptyTextAndEmptyPassThrough) {
    RichText rt;
    rt.pardef().pabref(1).text("").text("a").text("b").text("");
    rt.htmlBegin().htmlEnd().text("c").htmlBegin().text("<b>").htmlEnd();
    Bind(rt);
    EXPECT_EQ(item->default_chunk->AlterRichText(kTidy, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), 0);
    const std::vector<Rec> after = Records();
    std::vector<std::string> texts;
    int html = 0;
    for (const Rec& r : after) {
        if (r.signature == SIG_CD_TEXT) texts.push_back(r.text());
        html += r.signature == SIG_CD_HTMLBEGIN || r.signature == SIG_CD_HTMLEND;
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"a", "b", "c", "<b>"}));
    EXPECT_EQ(html, 2);  // the pair with content stays
}

TEST_F(ChunkItemTest, AutoSaveUpdatesTheStoredNote) {
    Bind(TwoTables());
    const std::vector<Rec> stored = Records(true);
    auto chunk = Chunk("Table 2");
    item->auto_save = 0;
    ASSERT_EQ(chunk->AppendText("one", 3, nullptr), 0);
    EXPECT_EQ(FindText(Records(true), "one"), -1);
    EXPECT_EQ(Records(true).size(), stored.size());
    item->auto_save = 1;
    ASSERT_EQ(chunk->AppendText("two", 3, nullptr), 0);
    const std::vector<Rec> now = Records(true);
    EXPECT_GE(FindText(now, "one"), 0);
    EXPECT_GE(FindText(now, "two"), 0);
}

TEST_F(ChunkItemTest, ReadingOperationsWriteNothing) {
    Bind(TwoTables());
    const std::vector<Bytes> values = ItemValues(note, "Body");
    auto chunk = Chunk("Everything");
    EXPECT_EQ(chunk->AlterRichText(83, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(chunk->status, 0);  // "no change" is a success to the caller
    EXPECT_GT(session->internal->number_result, 0u);
    EXPECT_EQ(ItemValues(note, "Body"), values);
}

TEST_F(ChunkItemTest, TextItemBecomesOneParagraph) {
    ASSERT_EQ(NSFNoteCreate(db, &note), 0);
    NSFItemSetText(note, "Subject", "A note", MAXWORD);
    item = std::make_unique<OrvekRTItem>(session.get());
    ASSERT_EQ(item->ConnectBackend(note, "Subject", 0), 0);
    EXPECT_EQ(GetFieldDatatype(note, "Subject"), TYPE_COMPOSITE);
    const std::vector<Rec> records = Records(false, "Subject");
    std::vector<std::string> texts;
    int paragraphs = 0;
    for (const Rec& r : records) {
        if (r.signature == SIG_CD_TEXT) texts.push_back(r.text());
        paragraphs += r.signature == SIG_CD_PARAGRAPH;
    }
    EXPECT_EQ(texts, std::vector<std::string>{"A note"});
    EXPECT_EQ(paragraphs, 0);
    ASSERT_NE(item->default_chunk, nullptr);
    EXPECT_STREQ(item->default_chunk->definition, "Everything");
}

TEST_F(ChunkItemTest, FaultsLeaveTheItemAsItWas) {
    Bind(TwoTables());
    {
        auto chunk = Chunk("Table 1");
        const std::vector<Bytes> first = ItemValues(note, "Body");
        // Codes that are no operations of the engine, and a chunk without levels.
        for (WORD code : {WORD(3), WORD(2829), WORD(3000)})
            EXPECT_EQ(chunk->AlterRichText(code, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr),
                      kBadArgument)
                << code;
        OrvekRTChunk bare(session.get(), item.get());
        EXPECT_EQ(bare.AlterRichText(kIdentity, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr),
                  kBadArgument);
        EXPECT_EQ(ItemValues(note, "Body"), first);
    }
    // An item missing from its note: its lookup status, no note update.
    NOTEHANDLE other = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db, &other), 0);
    OrvekRTItem missing(session.get());
    ASSERT_EQ(missing.ConnectBackend(other, "Body", 1), 0);
    std::unique_ptr<OrvekRTChunk> lost(missing.DefineChunk("Everything"));
    ASSERT_NE(lost, nullptr);
    ASSERT_EQ(NSFItemDelete(other, "Body", 4), 0);
    missing.auto_save = 1;
    EXPECT_EQ(lost->AppendText("x", 1, nullptr), kItemNotFound);
    EXPECT_FALSE(NSFItemIsPresent(other, "Body", 4));
    lost.reset();
    missing.CleanupTraces();
    // A MIME part item has no records to rewrite until it is converted.
    ASSERT_EQ(NSFItemAppend(other, 0, "Mime", 4, TYPE_MIME_PART, "xx", 2), 0);
    OrvekRTItem mime(session.get());
    ASSERT_EQ(mime.ConnectMimeBackend(other, "Mime", 0, nullptr), 0);
    ASSERT_NE(mime.default_chunk, nullptr);
    EXPECT_EQ(mime.default_chunk->AppendText("x", 1, nullptr), kNotSupported);
    EXPECT_EQ(GetFieldDatatype(other, "Mime"), TYPE_MIME_PART);
    EXPECT_EQ(ItemValues(other, "Mime").size(), 1u);
    mime.CleanupTraces();
    NSFNoteClose(other);

    // A record of a signature below 82 in a rewrite: 257, logged, nothing written.
    RichText damaged = TwoTables();
    damaged.raw(0x10, Bytes{0x10, 4, 0, 0});
    item.reset();
    NSFNoteClose(note);
    note = NULLHANDLE;
    Bind(damaged);
    const std::vector<Bytes> values = ItemValues(note, "Body");
    auto table = Chunk("Table 1");
    log.clear();
    EXPECT_EQ(table->AlterRichText(kIdentity, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), kBadArgument);
    EXPECT_TRUE(log.contains("Invalid RT record type of 16"));
    EXPECT_TRUE(log.contains("Error in note "));
    EXPECT_EQ(ItemValues(note, "Body"), values);
    // A read-only walk passes it.
    EXPECT_EQ(table->AlterRichText(83, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(ChunkItemTest, FailedAllocationsLeaveTheItemAsItWas) {
    // Among them loads cut short: a rewrite of the part loaded would lose the rest.
    RichText rt = TwoTables();
    for (int i = 0; i < 20; ++i) rt.para().pabref(1).text(std::string(300, 'x'));
    Bind(rt, 2000);
    const std::vector<Bytes> values = ItemValues(note, "Body");
    auto chunk = Chunk("Table 2");
    int failures = 0;
    for (DWORD n = 1; n < 400; ++n) {
        VadavFailAllocationAfter(n);
        WORD status = chunk->AppendText("abc", 3, nullptr);
        VadavFailAllocationAfter(0);
        if (!status) break;
        ++failures;
        ASSERT_EQ(ItemValues(note, "Body"), values) << n;
    }
    EXPECT_GT(failures, 0);
    EXPECT_GE(FindText(Records(), "abc"), 0);
}

// The graphic export (2367) through the engine: without a name the file is
// named after the item's own file (ImportExportFile, cut before ".cd") with
// the image's extension; a name of the image's type is used as it is.
TEST_F(ChunkItemTest, GraphicExportNamedAfterTheItemFile) {
    RichText rt;
    rt.pardef().pabref(1).text("x").image(2, 10, 10, Bytes(40, 7));
    Bind(rt);
    auto chunk = Chunk("Graphic 1");
    const struct {
        const char* itemFile;  // null: the default
        const char* requested;
        const char* written;
    } cases[] = {
        {nullptr, nullptr, "default.jpg"},
        {"memo.cd", "", "memo.jpg"},
        {"memo.cd", "photo.JPG", "photo.JPG"},
    };
    for (const auto& c : cases) {
        if (c.itemFile) {
            ASSERT_EQ(item->SetPropertyText("ImportExportFile", c.itemFile, WORD(strlen(c.itemFile))), 1);
        }
        EXPECT_EQ(chunk->AlterRichText(2367, 0, 0, 0, 0, c.requested, nullptr, nullptr, nullptr), 0)
            << c.written;
        EXPECT_STREQ(session->message_buffer, c.written);
        EXPECT_EQ(data.readFile(std::string("export/") + c.written), std::string(40, '\x07')) << c.written;
    }
}

}  // namespace
}  // namespace tolvo::test
