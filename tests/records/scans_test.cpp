// Whole-item scans and attachment removal: file bytes and text collected in
// one buffer with their clean-up, the file-resource export, content kinds, the
// rendering census, item copies, and attachments leaving the note.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <vadav/attach.h>
#include <vadav/env.h>

#include "records/chunkproc.h"
#include "records/scans.h"
#include "chunk/chunk.h"
#include "item/rtitem.h"
#include "records_fixture.h"
#include "rich_text_soundness.h"

using namespace tolvo::test;
namespace fs = std::filesystem;

namespace {

std::string Text(const char* buffer, DWORD size) { return std::string(buffer, size); }

}  // namespace

class Scans : public RecordsTest {
protected:
    void SetUp() override {
        RecordsTest::SetUp();
        fs::create_directories(data.file("tmp"));
        OSSetEnvironmentVariable("$RavikTempDirectory", data.file("tmp").c_str());
        ASSERT_EQ(session->Start(), 0);
        OpenNote();
    }
    void TearDown() override {
        free(buffer);
        RecordsTest::TearDown();
    }
    // A file resource: its header announcing `announced` bytes, then the
    // segments, in items of at most `limit` bytes.
    void FileData(DWORD announced, const std::vector<std::string>& segments, size_t limit = 49022) {
        RichText rt;
        CDFILEHEADER header{};
        header.nFileExtLen = 3;
        header.FileDataSize = announced;
        header.SegCount = DWORD(segments.size());
        rt.record(SIG_CD_FILEHEADER, _CDFILEHEADER, &header, sizeof header, "css");
        for (const std::string& s : segments) {
            CDFILESEGMENT segment{};
            segment.DataSize = WORD(s.size());
            segment.SegSize = WORD(s.size() + (s.size() & 1));
            rt.record(SIG_CD_FILESEGMENT, _CDFILESEGMENT, &segment, sizeof segment, s);
        }
        ASSERT_EQ(rt.appendTo(note, "$FileData", limit), 0);
    }
    STATUS Retrieve(const char* name, DWORD fileMode, DWORD blanks = 0, DWORD strip = 0,
                    DWORD paragraphs = 0) {
        return RetrieveAllText(note, name, &buffer, &size, paragraphs, fileMode, blanks, strip);
    }
    // Attaches a file of that stored name.
    void Attach(const std::string& name) {
        std::string path = data.file("tmp/attach-source");
        std::ofstream(path) << "bytes of " << name;
        ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, path.c_str(), name.c_str(), 0), 0);
    }
    bool Attached(const char* name) { return FindAttachmentItem(note, name, nullptr, nullptr) == 0; }

    char* buffer = nullptr;
    DWORD size = 0;
};

TEST_F(Scans, FileDataOverItemsComesBackAsOneText) {
    const std::string a(300, 'a'), b(200, 'b');
    FileData(500, {a, b}, 400);
    ASSERT_EQ(Values("$FileData").size(), 2u);
    ASSERT_EQ(Retrieve("$FileData", 1), 0);
    EXPECT_EQ(size, 500u);
    EXPECT_EQ(Text(buffer, size), a + b);
    EXPECT_EQ(buffer[size], '\0');

    // Segments holding more than announced are cut at the announced count.
    NSFItemDelete(note, "$FileData", 9);
    FileData(4, {"abcdefgh"});
    ASSERT_EQ(Retrieve("$FileData", 1), 0);
    EXPECT_EQ(Text(buffer, size), "abcd");
    EXPECT_TRUE(log.contains("beyond its 4 announced bytes"));
}

TEST_F(Scans, CommentsAndWhitespaceAreCleanedUp) {
    struct Case {
        const char* text;
        DWORD strip, blanks;
        std::string expected;
    };
    const Case cases[] = {
        {"a/*x*/b", 1, 0, "ab"}, {"a/*x*//*y*/b", 1, 0, "ab"}, {"/*/ a */b", 1, 0, "b"},
        {"a/*b", 1, 0, "a/*b"},  {"a /*x*/  ", 1, 0, "a"},     {"a\r\nb\t", 0, 1, "a  b"},
        {" ", 0, 1, " "},        {"a/*x*/b", 0, 0, "a/*x*/b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        NSFItemDelete(note, "Body", 4);
        RichText rt;
        rt.text(c.text);
        ASSERT_EQ(rt.appendTo(note, "Body"), 0);
        ASSERT_EQ(Retrieve("Body", 0, c.blanks, c.strip), 0);
        EXPECT_EQ(Text(buffer, size), c.expected);
        EXPECT_EQ(strlen(buffer), size);
    }
    // Paragraph blanks: one per paragraph record.
    NSFItemDelete(note, "Body", 4);
    RichText rt;
    rt.text("a").para().text("b");
    ASSERT_EQ(rt.appendTo(note, "Body"), 0);
    ASSERT_EQ(Retrieve("Body", 0, 0, 0, 1), 0);
    EXPECT_EQ(Text(buffer, size), "a b");
}

TEST_F(Scans, NothingChangesWithoutARichTextItem) {
    buffer = static_cast<char*>(malloc(4));
    memcpy(buffer, "old", 4);
    size = 4;
    char* before = buffer;
    EXPECT_EQ(Retrieve("Missing", 0), 0);
    AppendValue("Plain", {TYPE_TEXT & 0xFF, TYPE_TEXT >> 8, 'a', 'b'});
    EXPECT_EQ(Retrieve("Plain", 0), kBadArgument);
    EXPECT_EQ(buffer, before);
    EXPECT_EQ(size, 4u);
    EXPECT_STREQ(buffer, "old");
    EXPECT_EQ(RetrieveAllText(note, "Body", nullptr, &size, 0, 0, 0, 0), kNoMemory);
}

TEST_F(Scans, AFileResourceIsExportedInsideTheOutputFolders) {
    FileData(6, {"abc", "def"}, 40);
    const std::string path = data.file("tmp/Grüße €.css");
    ASSERT_EQ(ExportFileResource(note, path.c_str()), 0);
    std::ifstream in(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "abcdef");

    // A file already there (another user's, or an earlier export) is kept.
    const std::string older = data.file("tmp/style.css");
    std::ofstream(older) << "an older and longer export";
    EXPECT_EQ(ExportFileResource(note, older.c_str()), kFileIO);
    std::ifstream kept(older);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "an older and longer export");

    EXPECT_EQ(ExportFileResource(note, data.file("elsewhere.css").c_str()), kBadPath);
    EXPECT_FALSE(fs::exists(data.file("elsewhere.css")));
    EXPECT_EQ(ExportFileResource(note, ""), kBadArgument);
}

TEST_F(Scans, ContentKindsAreFoundByTheirDigits) {
    struct Case {
        const char* kinds;
        WORD hotspotType;  // 0: the record below instead
        DWORD flags;
        const char* expected;  // null: not found
    };
    const Case cases[] = {
        {"+", 3, 0, "Button"},
        {"+", 2, 0, "Action Hotspot"},
        {"+", 7, 0, nullptr},
        {"*", 13, 0, "Section"},
        {"7", 1, 0, "Popup"},
        {"7", 22, 0, "Popup"},
        {"8", 1, 0x00040000, "Computed Text"},
        {"7", 1, 0x00040000, nullptr},
        {"29", 3, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kinds) + " " + std::to_string(c.hotspotType));
        NSFItemDelete(note, "Body", 4);
        RichText rt;
        rt.text("x").hotspotBegin(c.hotspotType, c.flags).hotspotEnd();
        ASSERT_EQ(rt.appendTo(note, "Body"), 0);
        char name[32] = "";
        EXPECT_EQ(IncludesForbiddenContent(item.get(), c.kinds, name), c.expected ? 1 : 0);
        EXPECT_STREQ(name, c.expected ? c.expected : "");
    }
    NSFItemDelete(note, "Body", 4);
    RichText rt;
    rt.tableBegin({.pretable = true, .rows = 1, .columns = 1}).cell().text("t").tableEnd();
    ASSERT_EQ(rt.appendTo(note, "Body"), 0);
    EXPECT_EQ(IncludesForbiddenContent(item.get(), "29", nullptr), 0);  // viewer type 0
    EXPECT_EQ(IncludesForbiddenContent(item.get(), "", nullptr), kBadArgument);

    unsound_on_purpose = true;  // a value of the name that is not rich text
    AppendValue("Body", {TYPE_TEXT & 0xFF, TYPE_TEXT >> 8, 'a'});
    EXPECT_EQ(IncludesForbiddenContent(item.get(), "*", nullptr), 0);
    EXPECT_EQ(item->error_detail, 20026);
}

TEST_F(Scans, TheCensusAddsUpOverCalls) {
    RichText rt;
    CDBORDERINFO border{};
    border.InnerWidthTop = 2;
    border.BorderStyle = 3;
    rt.record(SIG_CD_BORDERINFO, _CDBORDERINFO, &border, sizeof border);  // outside a bracket: nothing
    rt.begin(SIG_CD_GRAPHIC)
        .record(SIG_CD_BORDERINFO, _CDBORDERINFO, &border, sizeof border)
        .end(SIG_CD_GRAPHIC);
    rt.record(SIG_CD_BORDERINFO, _CDBORDERINFO, &border, sizeof border);  // the END closed the bracket
    rt.link2(0).hotspotBegin(3).hotspotEnd().hotspotBegin(1, 0x00040000).hotspotEnd();
    rt.pardef({.id = 2, .flags = 0x8800, .flags2 = 0x0002}).horizontalRule();
    ASSERT_EQ(rt.appendTo(note, "$Body"), 0);
    ASSERT_EQ(rt.appendTo(note, "Other"), 0);  // every rich-text item counts

    DWORD counters[LIKELY_IMPROVEMENT_COUNTERS] = {};
    ASSERT_EQ(LikelyImprovementWithRendering(note, nullptr, counters), 0);
    ASSERT_EQ(LikelyImprovementWithRendering(note, "....N..N", counters), 0);
    DWORD expected[LIKELY_IMPROVEMENT_COUNTERS] = {};
    expected[0] = 4;  // the doclink
    expected[3] = 4;  // the rule
    expected[4] = 1;  // "$Body", once: switched off the second time
    expected[6] = 4;  // the button
    expected[7] = 0;
    expected[8] = 4;   // inner width inside the graphic
    expected[9] = 4;   // border style 3
    expected[16] = 4;  // computed text
    expected[17] = 4;
    expected[19] = 4;
    expected[20] = 4;
    for (int k = 0; k < LIKELY_IMPROVEMENT_COUNTERS; ++k)
        EXPECT_EQ(counters[k], expected[k]) << "counter " << k;
    EXPECT_EQ(LikelyImprovementWithRendering(0, nullptr, counters), kBadArgument);

    // A note's census added up: the kinds found, or each once.
    DWORD counts[LIKELY_IMPROVEMENT_COUNTERS] = {};
    EXPECT_TRUE(RenderingImproved(note, nullptr, counts, 0));
    EXPECT_TRUE(RenderingImproved(note, nullptr, counts, 1));
    EXPECT_EQ(counts[0], 3u);  // two doclinks, then one found
    EXPECT_EQ(counts[4], 2u);
    EXPECT_EQ(counts[1], 0u);
    EXPECT_FALSE(RenderingImproved(note, "NNNNNNNNNNNNNNNNNNNNNNNNN", counts, 0));
    EXPECT_FALSE(RenderingImproved(0, nullptr, counts, 0));
}

TEST_F(Scans, ItemsAreCopiedUnderANewName) {
    NOTEHANDLE other = 0;
    ASSERT_EQ(NSFNoteCreate(db, &other), 0);
    RichText rt;
    rt.text(std::string(300, 'x'));
    ASSERT_EQ(rt.appendTo(note, "Body", 200), 0);
    ASSERT_EQ(RichText().text("old").appendTo(other, "Copy"), 0);

    ASSERT_EQ(CopyItemToNote(note, other, "Body", "Copy"), 0);
    EXPECT_EQ(ItemValues(other, "Copy"), Values("Body"));
    ASSERT_EQ(CopyItemToNote(note, other, "Missing", "Copy"), 0);  // no source item: unchanged
    EXPECT_EQ(ItemValues(other, "Copy"), Values("Body"));

    const std::vector<Bytes> before = Values("Body");
    ASSERT_EQ(CopyItemToNote(note, note, "Body", nullptr), 0);  // onto itself: kept
    EXPECT_EQ(Values("Body"), before);
    NSFNoteClose(other);
}

TEST_F(Scans, AFileHotspotRemovesItsAttachment) {
    unsound_on_purpose = true;  // the removal takes the files and leaves the item as it was
    Attach("A.PDF");
    Attach("b.pdf");
    RichText rt;
    rt.text(std::string(200, 'x')).hotspotBegin(HOTSPOTREC_TYPE_FILE, 0, std::string("a.pdf\0a.pdf", 11));
    rt.hotspotEnd().hotspotBegin(HOTSPOTREC_TYPE_HOTLINK, 0, "http://x").hotspotEnd();
    rt.hotspotBegin(HOTSPOTREC_TYPE_FILE, 0, std::string("b.pdf\0b.pdf", 11)).hotspotEnd();
    ASSERT_EQ(rt.appendTo(note, "Body"), 0);
    const std::vector<Bytes> body = Values("Body");
    ASSERT_EQ(RemoveAttachmentsFromItem(item.get()), 0);
    EXPECT_FALSE(Attached("A.PDF"));
    EXPECT_FALSE(Attached("b.pdf"));  // a link between does not end the removal
    EXPECT_EQ(Values("Body"), body);
}

// A chunk removed through its front takes the files its hotspots name out of
// the note, and only those; a file that a hotspot outside the chunk names as
// well stays. The saved item is sound and names no file that is gone.
TEST_F(Scans, ARemovedChunkTakesItsFilesWithIt) {
    for (const char* name : {"plan.pdf", "Grüße.txt", "shared.txt"}) Attach(name);
    auto file = [](RichText& rt, const std::string& name) -> RichText& {
        // Bracketed as the engine writes it: the END names the hotspot's end record.
        return rt.begin(SIG_CD_V4HOTSPOTBEGIN)
            .hotspotBegin(HOTSPOTREC_TYPE_FILE, 0, name + '\0' + name)
            .text(name)
            .hotspotEnd()
            .end(SIG_CD_V4HOTSPOTEND);
    };
    struct Case {
        const char* definition;
        std::vector<const char*> kept, gone;
    } cases[] = {
        {"File 2", {"plan.pdf", "shared.txt"}, {"Grüße.txt"}},
        {"File 1", {"Grüße.txt", "shared.txt"}, {"plan.pdf"}},
        {"File 3", {"plan.pdf", "Grüße.txt", "shared.txt"}, {}},  // named by file 4 as well
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.definition);
        NSFItemDelete(note, "Body", 4);
        for (const char* name : {"plan.pdf", "Grüße.txt", "shared.txt"})
            if (!Attached(name)) Attach(name);
        RichText rt;
        rt.pardef({.id = 1}).pabref(1).hotspotBegin(HOTSPOTREC_TYPE_HOTLINK, 0, "http://x").text("a link").hotspotEnd();
        file(rt, "plan.pdf").para().pabref(1).text("second ");
        file(rt, "Grüße.txt").para().pabref(1);
        file(rt, "shared.txt").para().pabref(1);
        file(rt, "shared.txt");
        ASSERT_EQ(rt.appendTo(note, "Body"), 0);
        OrvekRTItem body(session.get());
        ASSERT_EQ(body.ConnectBackend(note, "Body", 0), 0);
        std::unique_ptr<OrvekRTChunk> chunk(body.DefineChunk(c.definition));
        ASSERT_NE(chunk, nullptr);
        EXPECT_EQ(chunk->Remove(), 0);
        for (const char* name : c.kept) EXPECT_TRUE(Attached(name)) << name;
        for (const char* name : c.gone) EXPECT_FALSE(Attached(name)) << name;
        EXPECT_SOUND_NOTE(note);
    }
}

TEST_F(Scans, RemovalKeepsWhatItMustNotTouch) {
    unsound_on_purpose = true;  // hotspots without files, and a value that is not rich text
    Attach("a.pdf");
    // A first item under 121 bytes: nothing, whatever follows.
    RichText small, big;
    small.text("x");
    big.text(std::string(200, 'x'))
        .hotspotBegin(HOTSPOTREC_TYPE_FILE, 0, std::string("a.pdf\0", 6))
        .hotspotEnd();
    ASSERT_EQ(small.appendTo(note, "Body"), 0);
    ASSERT_EQ(big.appendTo(note, "Body"), 0);
    ASSERT_EQ(RemoveAttachmentsFromItem(item.get()), 0);
    EXPECT_TRUE(Attached("a.pdf"));

    // An item of the name that is not rich text: refused, nothing removed.
    NSFItemDelete(note, "Body", 4);
    ASSERT_EQ(big.appendTo(note, "Body"), 0);
    AppendValue("Body", {TYPE_TEXT & 0xFF, TYPE_TEXT >> 8, 'a'});
    EXPECT_EQ(RemoveAttachmentsFromItem(item.get()), kBadArgument);
    EXPECT_EQ(item->error_detail, 20026);
    EXPECT_TRUE(Attached("a.pdf"));
}

TEST_F(Scans, AChunkRemovesOnlyInItsRange) {
    unsound_on_purpose = true;  // the removal takes the files and leaves the item as it was
    Attach("one.txt");
    Attach("two.txt");
    RichText rt;  // records 1-2 name one.txt, 3-4 two.txt
    rt.hotspotBegin(HOTSPOTREC_TYPE_FILE, 0, std::string("one.txt\0", 8)).hotspotEnd();
    rt.hotspotBegin(HOTSPOTREC_TYPE_FILE, 0, std::string("two.txt\0", 8)).hotspotEnd().text("after");
    ASSERT_EQ(rt.appendTo(note, "Body"), 0);
    auto state = std::make_unique<chunkproc_info>();
    state->generation.item = item.get();
    state->range_start = 3;
    state->range_end = 4;
    ASSERT_EQ(RemoveAttachmentsFromChunk(reinterpret_cast<OrvekRTChunk*>(state.get()), state.get()), 0);
    EXPECT_TRUE(Attached("one.txt"));
    EXPECT_FALSE(Attached("two.txt"));
    EXPECT_EQ(state->record_counter, 5u);  // counted to the end
}

TEST_F(Scans, AnOLEObjectLeavesWithItsInformation) {
    unsound_on_purpose = true;  // the removal takes the object and leaves the item as it was
    Attach("EXT12345");
    CDOLEBEGIN ole{};
    ole.AttachNameLength = 8;
    RichText rt;
    rt.text(std::string(200, 'x')).record(SIG_CD_OLEBEGIN, _CDOLEBEGIN, &ole, sizeof ole, "EXT12345");
    ASSERT_EQ(rt.appendTo(note, "Body"), 0);
    CDOLEOBJ_INFO info{};
    info.FileObjNameLength = 8;
    RichText infoRecord;
    infoRecord.record(SIG_CD_OLEOBJINFO, _CDOLEOBJ_INFO, &info, sizeof info, "EXT12345");
    Bytes value = {TYPE_COMPOSITE & 0xFF, TYPE_COMPOSITE >> 8};
    value.insert(value.end(), infoRecord.records()[0].canonical.begin(),
                 infoRecord.records()[0].canonical.end());
    AppendValue("$OLEOBJINFO", value);

    ASSERT_EQ(RemoveAttachmentsFromItem(item.get()), 0);
    EXPECT_FALSE(Attached("EXT12345"));
    EXPECT_TRUE(Values("$OLEOBJINFO").empty());
}

TEST_F(Scans, AttachmentsGoByTheEndOfTheirNames) {
    unsound_on_purpose = true;  // attachments alone
    for (const char* name : {"report.txt", "2021-report.txt", "notes.doc", "OLD-REPORT.TXT"}) Attach(name);
    ASSERT_EQ(RemoveAttachmentByLastPart(note, "report.txt"), 0);
    EXPECT_TRUE(Attached("report.txt"));
    EXPECT_FALSE(Attached("2021-report.txt"));
    EXPECT_FALSE(Attached("OLD-REPORT.TXT"));
    EXPECT_TRUE(Attached("notes.doc"));
    EXPECT_EQ(RemoveAttachmentByLastPart(note, ""), kNotFound);

    Attach("x.log");
    Attach("y.log");  // the last two: the scan starts again after the last
    ASSERT_EQ(RemoveAttachmentByLastPart(note, ".log"), 0);
    EXPECT_FALSE(Attached("x.log"));
    EXPECT_FALSE(Attached("y.log"));
}

// ---- Position queries ----

namespace {

// The 1-based ordinal of the nth record of that signature.
WORD Ordinal(const RichText& rt, WORD signature, int nth = 1) {
    for (size_t i = 0; i < rt.size(); ++i)
        if (rt.records()[i].signature == signature && --nth == 0) return WORD(i + 1);
    return 0;
}

}  // namespace

class Positions : public Scans {
protected:
    void SetUp() override {
        Scans::SetUp();
        state = std::make_unique<chunkproc_info>();
        state->generation.item = item.get();
    }
    WORD Next(DWORD mode, DWORD first, DWORD second) { return FindNextTarget(item.get(), mode, first, second); }
    std::unique_ptr<chunkproc_info> state;
};

TEST_F(Positions, TheCellWhoseSpanCoversTheTarget) {
    RichText rt;
    rt.tableBegin().cell().text("a").cell({.row = 1, .column = 1, .rowSpan = 2}).text("b");
    rt.row().cell({.row = 1, .column = 0}).text("c").tableEnd();
    ASSERT_EQ(rt.appendTo(note, "Body"), 0);

    // A cell spanning two rows covers itself.
    ASSERT_EQ(RetrieveTargetCell(Ordinal(rt, SIG_CD_TABLECELL, 2), state.get()), 0);
    EXPECT_EQ(state->target_row, 2u);
    EXPECT_EQ(state->covering_row, 2u);
    EXPECT_EQ(state->covering_column, 2u);
    // A cell no later cell covers: none, the walk stops at the table's end.
    ASSERT_EQ(RetrieveTargetCell(Ordinal(rt, SIG_CD_TABLECELL, 3), state.get()), 0);
    EXPECT_EQ(state->target_row, 2u);
    EXPECT_EQ(state->target_column, 1u);
    EXPECT_EQ(state->covering_row, 0u);
    EXPECT_EQ(state->record_counter, Ordinal(rt, SIG_CD_TABLEEND));

    unsound_on_purpose = true;  // a value of the name that is not rich text
    AppendValue("Body", {TYPE_TEXT & 0xFF, TYPE_TEXT >> 8, 'a'});
    EXPECT_EQ(RetrieveTargetCell(Ordinal(rt, SIG_CD_TABLEEND) + 1, state.get()), kBadArgument);
    EXPECT_EQ(state->generation.error_detail, 20026);
}

TEST_F(Positions, NextTargetsByOrdinalAcrossItems) {
    RichText rt;
    rt.text("");  // 1: an empty text is no target
    for (int i = 2; i <= 19; ++i) rt.para();
    rt.horizontalRule();                                    // 20
    rt.field("F", TYPE_COMPOSITE).field("G", TYPE_NUMBER);  // 21, 22
    ASSERT_EQ(rt.appendTo(note, "Body", 40), 0);
    ASSERT_GT(Values("Body").size(), 1u);

    EXPECT_EQ(Next(1, 0, 0), 27);  // the rule, found in a later item
    EXPECT_EQ(session->internal->number_result, 20u);
    EXPECT_EQ(Next(1, 10, 20), 0);  // 11-19 examined
    EXPECT_EQ(Next(1, 10, 0), 27);
    EXPECT_EQ(Next(0, 0, 20), 46);  // from 21: rich-text field
    EXPECT_EQ(Next(0, 0, 21), 19);  // a field of another type
    EXPECT_EQ(Next(0, 0, 22), 0);
    EXPECT_EQ(session->internal->number_result, 22u);  // the records walked
}
