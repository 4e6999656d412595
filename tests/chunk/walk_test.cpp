// The record walk and target matching over fixture chains: which records a
// definition selects, read back through the reading operations (the first
// and last record of operation 1, text bytes of operation 82).
#include <filesystem>
#include <string>

#include <vadav/cdrecords.h>

#include "walk_fixture.h"

namespace tolvo::test {
namespace {

constexpr WORD kProbe = 1, kTextLen = 82;
constexpr DWORD kExists = 2315, kFirst = 2316, kLast = 2321;

// intro, three tables (the second with a table nested in its second cell),
// text between them; record numbers in the comments.
RichText Tables() {
    RichText rt;
    rt.pardef().pabref(1).text("intro");                     // 1-3
    rt.tableBegin().cell().text("a").tableEnd();             // 4-7
    rt.para().pabref(1).text("mid");                         // 8-10
    rt.tableBegin().cell().text("b").cell();                 // 11-14
    rt.tableBegin().cell().text("n").tableEnd();             // 15-18 nested
    rt.text("c").tableEnd();                                 // 19-20
    rt.para().pabref(1).text("after");                       // 21-23
    rt.tableBegin().cell().text("third").tableEnd().para();  // 24-28
    return rt;
}

TEST_F(WalkTest, TablesByOccurrence) {
    const RichText rt = Tables();
    struct {
        const char* definition;
        DWORD first, last;
    } const cases[] = {
        {"Table 2", 11, 20},                              // the nested table's end does not close it
        {"Inside Table 2", 13, 19},                       // entered at the first non-member, its end left out
        {"Table 1", 4, 7},          {"Table 3", 15, 18},  // tables count in walk order, nested ones too
        {"Table 4", 24, 27},        {"Table *", 4, 27},  {"Table 5", 0, 0}, {"Before Paragraph 1", 0, 0},
        {"Everything", 1, 28},
    };
    for (const auto& c : cases) {
        WalkResult r = Walk(rt, c.definition, kProbe, kLast);
        EXPECT_EQ(r.status, 0) << c.definition;
        EXPECT_EQ(r.first, c.first) << c.definition;
        EXPECT_EQ(r.last, c.last) << c.definition;
    }
}

TEST_F(WalkTest, ProbesOfExistenceStopEarly) {
    const RichText rt = Tables();
    WalkResult exists = Walk(rt, "Table 2", kProbe, kExists);
    EXPECT_EQ(exists.first, 11u);
    EXPECT_EQ(exists.last, 0u);
    EXPECT_EQ(exists.chunk_status, kNoChange);
    WalkResult missing = Walk(rt, "Table 9", kProbe, kExists);
    EXPECT_EQ(missing.first, 0u);
    EXPECT_EQ(missing.chunk_status, 0);
    WalkResult first = Walk(rt, "Table *", kProbe, kFirst);
    EXPECT_EQ(first.first, 4u);
    EXPECT_EQ(first.last, 0u);
    FxChain chain(rt);
    WalkResult range = Walk(chain, "Table 2", 2419);
    ASSERT_NE(range.render_first, nullptr);
    EXPECT_EQ(range.render_first->sequence, 11u);
    EXPECT_EQ(range.render_last->sequence, 20u);
}

// Five rows of two cells; the text of row r, column c is 2^(2(r-1)+c-1)
// characters long, so the text bytes of a walk name its cells. A table is
// nested in the first cell (its two rows 1,024 and 2,048 characters).
RichText Rows() {
    RichText rt;
    rt.pardef().pabref(1).text("x").tableBegin();
    for (int r = 0; r < 5; ++r) {
        if (r) rt.row();
        for (int c = 0; c < 2; ++c) {
            rt.cell().text(std::string(size_t(1) << (2 * r + c), 'a'));
            if (r == 0 && c == 0)
                rt.tableBegin()
                    .cell()
                    .text(std::string(1024, 'n'))
                    .row()
                    .cell()
                    .text(std::string(2048, 'n'))
                    .tableEnd();
        }
    }
    rt.tableEnd().para().text("y");
    return rt;
}

TEST_F(WalkTest, RowsAndColumns) {
    const RichText rt = Rows();
    struct {
        const char* definition;
        DWORD bytes;
    } const cases[] = {
        {"Table 1; Row 2", 4 + 8},  // the nested table's second row is not row 2
        {"Table 1; Row 1", 1 + 1024 + 2048 + 2},
        {"Table 1; Row 2-3,5", 4 + 8 + 16 + 32 + 256 + 512},
        {"Table 1; Row 3-1", 16 + 32},
        {"Table 1; Row 2; Column 2", 8},
        {"Table 1; Row *; Column 2", 2 + 8 + 32 + 128 + 512},
        {"Table 1; Row *; Column 1", 1 + 1024 + 2048 + 4 + 16 + 64 + 256},
        {"Table 1; Column 1", 1 + 1024 + 2048},  // simple: its first chunk, one cell
        {"Table 1; Row 6", 0},
    };
    for (const auto& c : cases) {
        WalkResult r = Walk(rt, c.definition, kTextLen);
        EXPECT_EQ(r.status, 0) << c.definition;
        EXPECT_EQ(session->internal->number_result, c.bytes) << c.definition;
    }
}

TEST_F(WalkTest, TextQualifiers) {
    RichText rt;
    rt.pardef().pabref(1).text("ABC").para().text("xxABCxx").para().text("bc").para().text("zabc");
    struct {
        const char* definition;
        DWORD bytes;
    } const cases[] = {
        {"Text 'abc' *", 3},
        {"Text SUBSTR 'abc' *", 3 + 7 + 4},
        {"Text ENDS 'abc' *", 3 + 4},
        {"Text STARTS 'xx' *", 7},
        {"Text 'abc' 2", 0},
        {"Text *", 3 + 7 + 2 + 4},
        {"Text 3", 2},
        {"Paragraph 'bc' *", 2},
        {"Paragraph Starts 'xx' 1", 7},
    };
    for (const auto& c : cases) {
        Walk(rt, c.definition, kTextLen);
        EXPECT_EQ(session->internal->number_result, c.bytes) << c.definition;
    }
}

TEST_F(WalkTest, HotspotKindsAndFlags) {
    RichText rt;
    rt.pardef().pabref(1).text("p");
    rt.hotspotBegin(HOTSPOTREC_TYPE_POPUP, 0x40000).text("computed").hotspotEnd();  // 8
    rt.hotspotBegin(HOTSPOTREC_TYPE_POPUP, 0).text("pop").hotspotEnd();             // 3
    rt.hotspotBegin(HOTSPOTREC_TYPE_HOTREGION, 0x10).text("action!").hotspotEnd();  // 7
    rt.hotspotBegin(HOTSPOTREC_TYPE_HOTREGION, 0).text("region").hotspotEnd();      // 6
    struct {
        const char* definition;
        DWORD bytes;
    } const cases[] = {
        {"Popup *", 3},  {"ComputedText *", 8}, {"ActionHotspot *", 7}, {"Hotspot *", 8 + 3 + 7 + 6},
        {"Button *", 0},
    };
    for (const auto& c : cases) {
        Walk(rt, c.definition, kTextLen);
        EXPECT_EQ(session->internal->number_result, c.bytes) << c.definition;
    }
}

TEST_F(WalkTest, PreTableCountedOnce) {
    RichText rt;
    rt.pardef().pabref(1).text("x");
    CDPRETABLEBEGIN pre{};
    pre.Rows = 1;
    pre.Columns = 1;
    rt.begin(SIG_CD_PRETABLEBEGIN, 1).record(SIG_CD_PRETABLEBEGIN, _CDPRETABLEBEGIN, &pre, sizeof pre);
    rt.end(SIG_CD_PRETABLEBEGIN, 1);
    rt.tableBegin().cell().text("one").tableEnd().para();
    rt.tableBegin().cell().text("four").tableEnd();
    Walk(rt, "Table 1", kTextLen);
    EXPECT_EQ(session->internal->number_result, 3u);
    Walk(rt, "Table 2", kTextLen);
    EXPECT_EQ(session->internal->number_result, 4u);
    Walk(rt, "Table 3", kTextLen);
    EXPECT_EQ(session->internal->number_result, 0u);
}

// Tables whose table-start record is bracketed around the whole table (the
// bracket's END follows the table end), one nested in the other.
RichText BracketedTables() {
    RichText rt;
    rt.pardef().pabref(1).text("intro");                               // 1-3
    rt.tableBegin({.pretable = true}).cell().text("a").cell();         // 4-9
    rt.tableBegin({.pretable = true}).cell().text("n").tableEnd();     // 10-16 nested
    rt.text("b").tableEnd();                                           // 17-19
    rt.para().pabref(1).text("after");                                 // 20-22
    rt.tableBegin({.pretable = true}).cell().text("last").tableEnd();  // 23-29
    rt.para().pabref(1).text("end");                                   // 30-32
    return rt;
}

TEST_F(WalkTest, BracketedTableEndsWithItsBracket) {
    const RichText rt = BracketedTables();
    struct {
        const char* definition;
        DWORD first, last;
    } const cases[] = {
        {"Table 1", 4, 19},   // the nested table's bracket does not close it
        {"Table 2", 10, 16},  // nested
        {"Table 3", 23, 29},
        {"Table 4", 0, 0},
    };
    for (const auto& c : cases) {
        WalkResult r = Walk(rt, c.definition, kProbe, kLast);
        EXPECT_EQ(r.status, 0) << c.definition;
        EXPECT_EQ(r.first, c.first) << c.definition;
        EXPECT_EQ(r.last, c.last) << c.definition;
    }
    // Only the text inside the table: a, n and b.
    WalkResult inside = Walk(rt, "Table 1", kTextLen);
    EXPECT_EQ(inside.status, 0);
    EXPECT_EQ(session->internal->number_result, 3u);
}

TEST_F(WalkTest, LastBeginStartsNothing) {
    RichText rt;
    rt.pardef().pabref(1).text("a").begin(SIG_CD_TEXT);
    WalkResult r = Walk(rt, "Text 2", kProbe, kLast);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.first, 0u);
}

TEST_F(WalkTest, ParagraphsAroundALargeParagraph) {
    RichText rt;
    rt.pardef().pabref(1).text("aaa");  // paragraph 1
    rt.para().largeParagraph(1).pabref(1).text("bbbbb").para().pabref(1).text("cc").largeParagraph(2);  // 2
    rt.para().pabref(1).text("d");                                                                      // 3
    struct {
        const char* definition;
        DWORD bytes;
    } const cases[] = {
        {"Paragraph 1", 3},
        {"Paragraph 2", 5 + 2},
        {"Paragraph 3", 1},
        {"Paragraph *", 3 + 5 + 2 + 1},
        {"Paragraph 2-3", 5 + 2 + 1},
        {"Before Paragraph 3", 3 + 5 + 2},
        {"After Paragraph 1", 5 + 2 + 1},
    };
    for (const auto& c : cases) {
        Walk(rt, c.definition, kTextLen);
        EXPECT_EQ(session->internal->number_result, c.bytes) << c.definition;
    }
}

TEST_F(WalkTest, TextStatistics) {
    RichText words;
    words.pardef().pabref(1).text("ab,cd 12").para().text("\xe9\xe8\xe0");
    Walk(words, "Paragraph 1", 77, 3);
    EXPECT_EQ(session->internal->number_result, 3u);
    Walk(words, "Paragraph 2", 77, 3);
    EXPECT_EQ(session->internal->number_result, 0u);
    Walk(words, "Everything", 77, 1);
    EXPECT_EQ(session->internal->number_result, 8u + 3u);
    Walk(words, "Paragraph 1", 77, 2);
    EXPECT_EQ(session->internal->number_result, 8u);
    Walk(words, "Paragraph 1", 77, 4);
    EXPECT_EQ(session->internal->number_result, 0u);
    FxChain chain(words);
    DWORD all = 0;
    for (record_storage* n = chain.first(); n; n = n->next) all += n->record_length;
    Walk(chain, "Everything", 83);
    EXPECT_EQ(session->internal->number_result, all);
}

TEST_F(WalkTest, ContentProbes) {
    RichText empty;
    empty.pardef().pabref(1).text("").para().pabref(1).text("");
    RichText plain;
    plain.pardef().pabref(1).text("plain ").text("words").para().text("more");
    RichText bold = plain;
    bold.text("bold", Font(FONT_FACE_SWISS, 10, ISBOLD));
    RichText bullets;
    bullets.pardef({.flags = PABFLAG_BULLET}).pabref(1).text("item");
    RichText attachment;
    attachment.pardef().pabref(1).text("");
    attachment.hotspotBegin(HOTSPOTREC_TYPE_FILE, 0, "report.pdf").text("report.pdf").hotspotEnd();
    RichText attachmentAndText = attachment;
    attachmentAndText.text("see above");
    struct {
        const char* name;
        const RichText& rt;
        WORD operation;
        WORD found;
    } const cases[] = {
        {"empty paragraphs hold nothing", empty, 2304, 0},
        {"empty paragraphs hold no text", empty, 2305, 0},
        {"text is something", plain, 2304, 1},
        {"text is text", plain, 2305, 1},
        {"plain text is not complex", plain, 2644, 0},
        {"one bold word is complex", bold, 2644, 1},
        {"a bullet list is complex", bullets, 2644, 1},
        {"empty paragraphs: no content", empty, 2647, 0},
        {"an attachment alone", attachment, 2647, 0},
        {"an attachment and text", attachmentAndText, 2647, 1},
    };
    for (const auto& c : cases) {
        WalkResult r = Walk(c.rt, "Everything", c.operation);
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(r.probes, c.found) << c.name;
    }
}

TEST_F(WalkTest, RichTextDigestIgnoresParagraphNumbers) {
    RichText one, seven, other;
    one.pardef({.id = 1}).pabref(1).text("same").para().pabref(1).text("text");
    seven.pardef({.id = 7}).pabref(7).text("same").para().pabref(7).text("text");
    other.pardef({.id = 1}).pabref(1).text("same").para().pabref(1).text("TEXT");
    ASSERT_NE(SessionHooks().digest_begin, nullptr);
    Walk(one, "Everything", 81);
    std::string a = digest;
    Walk(seven, "Everything", 81);
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(std::string(digest), a);
    Walk(other, "Everything", 81);
    EXPECT_NE(std::string(digest), a);
    Walk(one, "Everything", 80);
    std::string text = digest;
    Walk(other, "Everything", 80);
    EXPECT_NE(std::string(digest), text);
    EXPECT_EQ(text, "8a51263b577832413d21ec058b723f48");  // the texts alone: "sametext"
}

TEST_F(WalkTest, GraphicExport) {
    struct {
        const char* requested;
        const char* itemFile;
        WORD signature, type;
        const char* name;
    } const names[] = {
        {"photo", nullptr, SIG_CD_IMAGEHEADER, 2, "photo.jpg"},
        {"photo.PNG", nullptr, SIG_CD_IMAGEHEADER, 2, "photo.PNG"},
        {"", "body.cd", SIG_CD_IMAGEHEADER, 1, "body.gif"},
        {nullptr, "Body.CD.x", SIG_CD_IMAGEHEADER, 9, "Body.png"},
        {"pic.jpg", nullptr, SIG_CD_BITMAPHEADER, 0, "pic.jpg.gif"},
        {"pic.Gif", nullptr, SIG_CD_BITMAPHEADER, 0, "pic.Gif"},
    };
    for (const auto& n : names) {
        char out[64];
        GraphicExportName(n.requested, n.itemFile, n.signature, n.type, out, sizeof out);
        EXPECT_STREQ(out, n.name);
    }

    RichText rt;
    rt.pardef().pabref(1).text("x").image(2, 10, 10, Bytes(40, 7)).image(1, 5, 5, Bytes(20, 3));
    s1 = "photo";
    // The wired image writer puts the first image's bytes into the export folder.
    EXPECT_EQ(Walk(rt, "Graphic 1", 2367).status, 0);
    EXPECT_STREQ(session->message_buffer, "photo.jpg");
    EXPECT_EQ(data.readFile("export/photo.jpg"), std::string(40, '\x07'));
    // A second export of the name finds the file there and leaves it.
    rt.pardef().pabref(1).text("y").image(2, 10, 10, Bytes(40, 9));
    EXPECT_EQ(Walk(rt, "Graphic 3", 2367).status, kBadPath);
    EXPECT_STREQ(session->message_buffer, "");
    EXPECT_EQ(data.readFile("export/photo.jpg"), std::string(40, '\x07'));

    static std::string written;
    SessionHooks().write_graphic_file = [](OrvekRTItem*, const char* path, record_storage* header) -> STATUS {
        written = path;
        return header && header->record_type == SIG_CD_IMAGEHEADER ? 0 : kBadArgument;
    };
    s1 = "second";
    EXPECT_EQ(Walk(rt, "Graphic *", 2367).status, 0);
    EXPECT_STREQ(session->message_buffer, "second.jpg");  // the first image only
    EXPECT_EQ(written, std::filesystem::canonical(data.file("export")).string() + "/second.jpg");
    s1 = "../photo";
    EXPECT_EQ(Walk(rt, "Graphic 1", 2367).status, kBadPath);
    EXPECT_STREQ(session->message_buffer, "");
    SessionHooks().write_graphic_file = nullptr;
}

}  // namespace
}  // namespace tolvo::test
