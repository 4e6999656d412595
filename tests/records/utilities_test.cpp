// Record utilities: font ids, paragraph-definition search, item type test,
// doclinks across link tables, pass-through HTML rewrites, check values.
#include <cstring>
#include <vector>

#include "base/bytes.h"
#include "records/chunkproc.h"
#include "chunk/chunk.h"
#include "item/rtitem.h"
#include "records_fixture.h"
#include "rich_text_soundness.h"
#include "session/lmbcs.h"

using namespace tolvo::test;

namespace {

// Valid for text records alone: a record_length under 8 would make the subtraction wrap or go
// negative.
std::string Text(const record_storage* node) { return std::string(node->data + 8, node->record_length - 8); }

}  // namespace

TEST(FontIds, EveryTableSignatureReadsBackWhatWasWritten) {
    struct Case {
        WORD signature;
        // Byte position of the font id in a record with this signature. The largest, 48, ends at
        // byte 52 and so fits the 64-byte buffer below.
        DWORD offset;
    } cases[] = {
        {0xFF85, 4},  {0xFF8F, 4},  {0xFFC3, 4},  {0xFFE4, 4}, {0xFF76, 8},
        {0xFFAC, 8},  {0xFFED, 8},  {0xFFAB, 12}, {184, 12},   {186, 12},
        {0xFFEA, 16}, {0xFF8A, 20}, {0xFF8E, 40}, {166, 48},   {0xFF5C, 48},
    };
    for (const Case& c : cases) {
        char record[64] = {};
        UpdateRecordWithFontIDIn(c.signature, record, sizeof record, 0x0A000102);
        EXPECT_EQ(RecordWithFontIDIn(c.signature, record, sizeof record), 0x0A000102u) << c.signature;
        EXPECT_EQ(LoadU32(record + c.offset), 0x0A000102u) << c.signature;
        // A record that ends before the field reads 0 and is left alone.
        EXPECT_EQ(RecordWithFontIDIn(c.signature, record, c.offset + 3), 0u);
        // The length limit is exact: for offset 4, a length of 7 is too short and 8 is enough,
        // since the id takes four bytes.
        EXPECT_EQ(RecordWithFontIDIn(c.signature, record, c.offset + 4), 0x0A000102u);
        UpdateRecordWithFontIDIn(c.signature, record, c.offset + 3, 0x01);
        EXPECT_EQ(LoadU32(record + c.offset), 0x0A000102u) << c.signature;
    }
    char record[64];
    std::memset(record, 0x5A, sizeof(record));
    // 0x81 stands for a signature outside the table. The update must leave all 64 bytes alone, and
    // the read must give 0 and not whatever lies at some default offset.
    UpdateRecordWithFontIDIn(0x81, record, sizeof record, 1);
    for (char ch : record) EXPECT_EQ(ch, 0x5A);
    EXPECT_EQ(RecordWithFontIDIn(0x81, record, sizeof record), 0u);
}

TEST(FontIds, AFortyEightByteRecordIsNotReadPastItsEnd) {
    // These two signatures keep the FONTID at byte 48, just behind a 48-byte
    // record. The record has an allocation of its own size, so a read or write
    // past it is an AddressSanitizer error.
    for (WORD signature : {WORD(166), WORD(0xFF5C)}) {
        std::vector<char> record(48, 0x5A);
        EXPECT_EQ(RecordWithFontIDIn(signature, record.data(), (DWORD)record.size()), 0u) << signature;
        UpdateRecordWithFontIDIn(signature, record.data(), (DWORD)record.size(), 0x0A000102);
        EXPECT_EQ(record, std::vector<char>(48, 0x5A)) << signature;
    }
    // A null record reads 0 even when the length given with it would be large enough.
    EXPECT_EQ(RecordWithFontIDIn(0xFF85, nullptr, 64), 0u);
}

class RecordUtilities : public RecordsTest {};

// An engine state whose item holds the loaded chain for the length of a test.
struct EngineState {
    // The item only borrows the chain: the fixture's context still holds it. The destructor clears
    // loaded_body so that the item is not left pointing at a chain it was merely lent.
    EngineState(OrvekRTItem* item, body_context* chain)
        : item(item), info(std::make_unique<chunkproc_info>()) {
        info->generation.item = item;
        item->internal->loaded_body = chain;
    }
    ~EngineState() { item->internal->loaded_body = nullptr; }
    OrvekRTItem* item;
    std::unique_ptr<chunkproc_info> info;
};

TEST_F(RecordUtilities, DefaultParagraphDefinitionWithoutDefinitions) {
    RichText rt;
    rt.text("x").para();
    ASSERT_EQ(LoadValues({rt.value()}), 0);
    EngineState state(item.get(), context);
    // 4095 with mode 2 asks for the highest definition. The chain has none, so the built-in
    // default is returned with status 0, and a caller cannot tell from the status that nothing was
    // found.
    ASSERT_EQ(RetrievePABDEF(4095, 2, state.info.get()), 0);
    const auto* pab = reinterpret_cast<const CDPABDEFINITION*>(state.info->retrieved_pabdef);
    EXPECT_EQ(pab->Header.Signature, SIG_CD_PABDEFINITION);
    EXPECT_EQ(pab->Header.Length, sizeof(CDPABDEFINITION));  // host form, like the template
    EXPECT_EQ(pab->PABID, 0);
    EXPECT_EQ(pab->LeftMargin, 1440);
    EXPECT_EQ(pab->RightMargin, 0);
    EXPECT_EQ(pab->FirstLineLeftMargin, 1440);
    // The default counts no tabs, yet its first Tab slot holds 720; both values belong to the
    // template.
    EXPECT_EQ(pab->Tabs, 0);
    EXPECT_EQ(pab->Tab[0], 720);
}

TEST_F(RecordUtilities, ParagraphDefinitionSearchByMode) {
    RichText rt;
    // The ids run 3, 7, 5, so the highest is neither the first nor the last. A search that simply
    // took either end of the chain would fail below.
    rt.pardef({.id = 3, .leftMargin = 100})
        .pabref(3)
        .text("a")
        .pardef({.id = 7, .leftMargin = 700})
        .pabref(7)
        .text("b")
        .pardef({.id = 5, .leftMargin = 500})
        .pabref(5)
        .text("c");
    ASSERT_EQ(LoadValues({rt.value()}), 0);
    std::vector<record_storage*> nodes = Nodes();
    EngineState state(item.get(), context);
    chunkproc_info* info = state.info.get();
    auto pab = [&] { return reinterpret_cast<const CDPABDEFINITION*>(info->retrieved_pabdef); };

    SetLastPABID(info);
    EXPECT_EQ(info->highest_pabid, 7);
    // A value above all the ids in the chain shows that SetLastPABID raises the field and does not
    // just assign the 7 it finds.
    info->highest_pabid = 9;
    SetLastPABID(info);
    EXPECT_EQ(info->highest_pabid, 9);  // never lowered

    ASSERT_EQ(RetrievePABDEF(4095, 2, info), 0);  // highest definition
    EXPECT_EQ(pab()->PABID, 7);
    EXPECT_EQ(pab()->LeftMargin, 700);

    info->current_node = nodes[7];                        // the text "c"
    // Definitions sit at nodes 0, 3 and 6. Searching back from node 7 therefore meets id 5 first,
    // and from node 4 it meets id 7, although 7 is the higher id in both cases.
    ASSERT_EQ(RetrievePABDEF(4095, 1 + 4 + 8, info), 0);  // nearest before it
    EXPECT_EQ(pab()->PABID, 5);
    info->current_node = nodes[4];  // the reference to 7
    ASSERT_EQ(RetrievePABDEF(4095, 1 + 4 + 8, info), 0);
    EXPECT_EQ(pab()->PABID, 7);

    ASSERT_EQ(RetrievePABDEF(3, 2, info), 0);  // one PABID wanted
    EXPECT_EQ(pab()->LeftMargin, 100);
    // No definition has id 4. The call still returns 0, and the previous result, id 3 with margin
    // 100, must give way to the default and not remain in the buffer.
    ASSERT_EQ(RetrievePABDEF(4, 3, info), 0);  // absent: the default stays
    EXPECT_EQ(pab()->PABID, 0);
    EXPECT_EQ(pab()->LeftMargin, 1440);
}

TEST_F(RecordUtilities, ItemTypeTest) {
    OpenNote();
    // A fresh note must hold no composite item, or the later check would pass without the appended
    // Body.
    EXPECT_FALSE(IncludesFieldOfType(note, TYPE_COMPOSITE));
    RichText rt;
    rt.text("x");
    AppendValue("Body", rt.value());
    ASSERT_EQ(NSFItemSetText(note, "Subject", "s", 1), 0);
    EXPECT_TRUE(IncludesFieldOfType(note, TYPE_COMPOSITE));
    EXPECT_TRUE(IncludesFieldOfType(note, TYPE_TEXT));
    EXPECT_FALSE(IncludesFieldOfType(note, TYPE_TIME));
    // A note handle of 0 gives false and not an error.
    EXPECT_FALSE(IncludesFieldOfType(0, TYPE_TEXT));
}

TEST_F(RecordUtilities, LinkIdsCountOnAcrossLinkItems) {
    OpenNote();
    auto links = [](std::initializer_list<DWORD> seeds) {
        // Item layout: the type word 07 00, a count word with its low byte first, then the links
        // one after another. The count is written into one byte, so a list must stay under 256
        // links.
        Bytes v = {0x07, 0x00, (uint8_t)seeds.size(), 0};
        for (DWORD s : seeds) {
            NOTELINK link = MakeNoteLink(s);
            const uint8_t* p = reinterpret_cast<const uint8_t*>(&link);
            v.insert(v.end(), p, p + sizeof(link));
        }
        return v;
    };
    AppendValue("$Links", links({10, 11, 12}));
    AppendValue("$Links", links({20, 21}));
    AppendValue("$FormLinks", links({30}));

    NOTELINK got{};
    // The first $Links item holds ids 0 to 2 and the second 3 and 4, so id 4 is the second entry
    // of the second item, seed 21. The last two arguments choose $Links and $FormLinks.
    ASSERT_EQ(GetNotelinkUsingLinkID(note, &got, 4, 1, 0), 0);
    NOTELINK want = MakeNoteLink(21);
    EXPECT_EQ(std::memcmp(&got, &want, sizeof(got)), 0);
    ASSERT_EQ(GetNotelinkUsingLinkID(note, &got, 0, 1, 0), 0);
    want = MakeNoteLink(10);
    EXPECT_EQ(std::memcmp(&got, &want, sizeof(got)), 0);

    // Five links give ids 0 to 4, so 5 is the first id past the end.
    EXPECT_EQ(GetNotelinkUsingLinkID(note, &got, 5, 1, 0), kItemNotFound);
    // $FormLinks count from 0 again once $Links have no such entry.
    ASSERT_EQ(GetNotelinkUsingLinkID(note, &got, 0, 0, 1), 0);
    want = MakeNoteLink(30);
    EXPECT_EQ(std::memcmp(&got, &want, sizeof(got)), 0);
    EXPECT_EQ(GetNotelinkUsingLinkID(note, &got, 7, 1, 1), kItemNotFound);
    // With neither table chosen there is nothing to search, which is a bad argument and not a
    // missing item. The same holds for a null note or output pointer.
    EXPECT_EQ(GetNotelinkUsingLinkID(note, &got, 0, 0, 0), kBadArgument);
    EXPECT_EQ(GetNotelinkUsingLinkID(0, &got, 0, 1, 0), kBadArgument);
    EXPECT_EQ(GetNotelinkUsingLinkID(note, nullptr, 0, 1, 0), kBadArgument);

    // A count larger than what the item holds is not read past.
    Bytes damaged = links({40});
    damaged[2] = 200;
    AppendValue("$Links", damaged);
    // The damaged item comes third, so its one real link has id 5. Id 6 lies within the claimed
    // count of 200 but beyond the bytes of the item, and must be refused.
    ASSERT_EQ(GetNotelinkUsingLinkID(note, &got, 5, 1, 0), 0);
    EXPECT_EQ(GetNotelinkUsingLinkID(note, &got, 6, 1, 0), kItemNotFound);
}

TEST_F(RecordUtilities, MarkDelimitedHtmlBracketsTheRegion) {
    RichText rt;
    rt.text("[<").text("b").text(">]").text("after").text("[<").text("open");
    ASSERT_EQ(LoadValues({rt.value()}, /*text_payloads=*/1), 0);
    // Null for both markers selects the defaults, "[<" and ">]".
    ASSERT_EQ(MarkDelimitedHTML(session.get(), context, nullptr, nullptr), 0);
    std::vector<record_storage*> nodes = Nodes();
    std::vector<WORD> types;
    for (record_storage* n : nodes) types.push_back(n->record_type);
    // Six text records become ten: each region gains a begin and an end record. The second region
    // has no closing mark, so its end record is put at the end of the chain.
    EXPECT_EQ(types,
              (std::vector<WORD>{SIG_CD_HTMLBEGIN, SIG_CD_TEXT, SIG_CD_TEXT, SIG_CD_TEXT, SIG_CD_HTMLEND,
                                 SIG_CD_TEXT, SIG_CD_HTMLBEGIN, SIG_CD_TEXT, SIG_CD_TEXT, SIG_CD_HTMLEND}));
    // The first begin record goes in ahead of the old first node, so the head of the chain has to
    // move with it.
    EXPECT_EQ(context->first_node, nodes[0]);
    // The square bracket gives way to the comment but the "<" stays, because it is the first
    // character of the tag that follows. The closing mark keeps its ">" for the same reason.
    EXPECT_EQ(Text(nodes[1]), "<!--DelimitedStart--><");
    EXPECT_EQ(Text(nodes[3]), "><!--DelimitedEnd-->");
    EXPECT_EQ(nodes[1]->payload, nullptr);  // the old text payload went with the old data
    WORD word;
    std::memcpy(&word, nodes[1]->data + 2, 2);
    // The text has grown, so the length word inside the record must be rewritten together with
    // record_length.
    EXPECT_EQ(word, nodes[1]->record_length);
    EXPECT_EQ(Data(nodes[0]), (Bytes{0xCC, 0xFF, 0x08, 0x00, 0, 0, 0, 0}));

    // A marker of 56 characters is refused as a bad argument.
    std::string longMarker(56, 'm');
    EXPECT_EQ(MarkDelimitedHTML(session.get(), context, longMarker.c_str(), nullptr), kBadArgument);
}

// Delimiters typed inside a longer run of text are cut out of it and marked
// as when they stand alone; the words around them keep their font and their
// characters whole.
TEST_F(RecordUtilities, MarkDelimitedHtmlCutsTheDelimitersOutOfLongerText) {
    struct Case {
        std::vector<std::string> texts;
        std::vector<std::string> expected;  // "B"/"E": HTML begin/end records
    } cases[] = {
        {{"Before [<b>bold</b>] after"},
         {"Before ", "B", "<!--DelimitedStart--><", "b>bold</b", "><!--DelimitedEnd-->", "E", " after"}},
        {{"[<i>x</i>]"}, {"B", "<!--DelimitedStart--><", "i>x</i", "><!--DelimitedEnd-->", "E"}},
        {{"a [<b>", "open</b>] z [<u>u</u>] end"},
         {"a ", "B", "<!--DelimitedStart--><", "b>", "open</b", "><!--DelimitedEnd-->", "E", " z ", "B",
          "<!--DelimitedStart--><", "u>u</u", "><!--DelimitedEnd-->", "E", " end"}},
        {{"no end [<b>x"}, {"no end ", "B", "<!--DelimitedStart--><", "b>x", "E"}},
        {{"Grüße [<em>東京</em>] 😀"},
         {"Grüße ", "B", "<!--DelimitedStart--><", "em>東京</em", "><!--DelimitedEnd-->", "E", " 😀"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.texts[0]);
        RichText rt;
        for (const std::string& t : c.texts) rt.text(TextToLMBCS(t), Font(FONT_FACE_ROMAN, 12));
        // Text payloads are loaded as well, so the cut has to deal with records that carry one.
        ASSERT_EQ(LoadValues({rt.value()}, /*text_payloads=*/1), 0);
        ASSERT_EQ(MarkDelimitedHTML(session.get(), context, nullptr, nullptr), 0);
        std::vector<std::string> got;
        for (record_storage* n : Nodes()) {
            if (n->record_type == SIG_CD_HTMLBEGIN) got.push_back("B");
            if (n->record_type == SIG_CD_HTMLEND) got.push_back("E");
            if (n->record_type != SIG_CD_TEXT) continue;
            got.push_back(TextFromLMBCS(Text(n)));
            // Each piece is a record of its own and needs its own length word as well as the font
            // of the run it was cut from.
            EXPECT_EQ(LoadU16(n->data + 2), n->record_length);
            EXPECT_EQ(LoadU32(n->data + 4), Font(FONT_FACE_ROMAN, 12));
        }
        EXPECT_EQ(got, c.expected);
        // Pieces and end records are added at the tail, so last_node must follow them, or a later
        // append would go to the wrong place.
        EXPECT_EQ(context->last_node, Nodes().back());
        DeleteBodyContext(session.get(), context);
        context = nullptr;
    }
    // The later bytes of the one Unicode character "\x14\x5B\x3C" read "[<": no delimiter.
    const std::string inner = "x \x14\x5B\x3C y";
    ASSERT_EQ(LoadValues({RichText().text(inner).value()}, 1), 0);
    ASSERT_EQ(MarkDelimitedHTML(session.get(), context, nullptr, nullptr), 0);
    // The scan has to step by whole LMBCS characters: 0x14 leads a two-byte Unicode value, here 5B
    // 3C. A bytewise search would cut this character in two.
    ASSERT_EQ(Nodes().size(), 1u);
    EXPECT_EQ(Text(Nodes()[0]), inner);
}

// A page rendered with MarkDelimitedHTML=Yes (what "&classicpassthru=yes"
// asks for) passes the delimited text through as HTML; the read leaves the
// stored item as it was, and a later edit stores no marks.
TEST_F(RecordUtilities, MarkedDelimitersPassThroughOnThePageOnly) {
    OpenNote();
    RichText rt;
    rt.pardef({.id = 1}).pabref(1).text("Before [<b>bold</b>] after");
    AppendValue("Body", rt.value());
    ASSERT_EQ(NSFNoteUpdate(note, 0), 0);
    const std::vector<Bytes> stored = Values("Body");
    OrvekRTItem body(session.get());
    ASSERT_EQ(body.ConnectBackend(note, "Body", 0), 0);
    OrvekRTChunk* chunk = body.DefineChunk("Everything");
    ASSERT_NE(chunk, nullptr);
    // The unmarked page comes second on purpose: marks left behind by the first rendering would
    // show up in it.
    for (bool marked : {true, false}) {
        SCOPED_TRACE(marked);
        const std::string props = std::string("Generation=Fragment") + (marked ? " MarkDelimitedHTML=Yes" : "");
        char* html = chunk->GenerateHTML("", "HTML", props.c_str(), 0);
        ASSERT_NE(html, nullptr);
        // The page is copied into a string so that the returned buffer can be released before the
        // checks.
        const std::string page = html;
        OrvekDeallocatePtr(session.get(), __LINE__, "utilities_test.cpp", html);
        EXPECT_EQ(page.find("<!--DelimitedStart--><b>bold</b><!--DelimitedEnd-->") != std::string::npos, marked)
            << page;
        EXPECT_EQ(page.find("[&lt;b&gt;bold&lt;/b&gt;]") != std::string::npos, !marked) << page;
        EXPECT_EQ(Values("Body"), stored);
    }
    // One more marked rendering directly before the edit, so that Save runs while any marks it
    // left behind could still reach the item.
    char* html = chunk->GenerateHTML("", "HTML", "MarkDelimitedHTML=Yes", 0);
    ASSERT_NE(html, nullptr);
    OrvekDeallocatePtr(session.get(), __LINE__, "utilities_test.cpp", html);
    EXPECT_EQ(chunk->AppendText(" more", 5, nullptr), 0);
    EXPECT_EQ(body.Save(), 0);
    EXPECT_SOUND_RICH_TEXT(note, "Body");
    for (const Bytes& value : Values("Body")) {
        const std::string bytes(value.begin(), value.end());
        EXPECT_EQ(bytes.find("Delimited"), std::string::npos);
        // The delimiters must be stored as they were typed, with the text between them unescaped.
        EXPECT_NE(bytes.find("[<b>bold</b>]"), std::string::npos);
    }
}

TEST_F(RecordUtilities, PassthruHtmlBecomesAnEscapedRegion) {
    struct Case {
        std::vector<std::string> texts;
        std::vector<std::string> expected;
    } cases[] = {
        {{"a{{<b>x</b>}}c"}, {"a[&lt;b&gt;x&lt;/b&gt;]c"}},
        {{"a{{x}}c"}, {"a[<!-- -->x]c"}},
        {{"say \"{{<i>&\"}}\""}, {"say \"[&lt;i&gt;&amp;&quot;]\""}},
        {{"a{{", "<p>", "}}b"}, {"a[", "&lt;p&gt;", "]b"}},  // a region across records
        {{"no region"}, {"no region"}},
        {{"{"}, {"{"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.texts[0]);
        RichText rt;
        for (const std::string& t : c.texts) rt.text(t);
        // The chain of the previous row is released here at the start of each pass, so the last
        // one is left in context.
        if (context) DeleteBodyContext(session.get(), context);
        context = nullptr;
        ASSERT_EQ(LoadValues({rt.value()}), 0);
        ASSERT_EQ(EncodePassthruHTML(context, session.get(), "{{", "}}"), 0);
        std::vector<std::string> got;
        for (record_storage* n : Nodes()) got.push_back(Text(n));
        EXPECT_EQ(got, c.expected);
    }
}

TEST_F(RecordUtilities, PassthruInsideHtmlBreaksAndRestoresThePair) {
    RichText rt;
    rt.htmlBegin().text("x{{<y>}}z").htmlEnd();
    ASSERT_EQ(LoadValues({rt.value()}), 0);
    ASSERT_EQ(EncodePassthruHTML(context, session.get(), "{{", "}}"), 0);
    std::vector<WORD> types;
    for (record_storage* n : Nodes()) types.push_back(n->record_type);
    // The pair is closed before the rewritten text and opened again after it. Inside the pair the
    // entities would be passed through as HTML and not treated as ordinary text.
    EXPECT_EQ(types, (std::vector<WORD>{SIG_CD_HTMLBEGIN, SIG_CD_HTMLEND, SIG_CD_TEXT, SIG_CD_HTMLBEGIN,
                                        SIG_CD_HTMLEND}));
    EXPECT_EQ(Text(Nodes()[2]), "x[&lt;y&gt;]z");
    // The flag marks the node as differing from what was loaded.
    EXPECT_TRUE(Nodes()[2]->flags & RECORD_CHANGED);
}

TEST_F(RecordUtilities, PassthruRewriteLongerThanTheScratchIsSplit) {
    RichText rt;
    // Each "<" grows from one byte to four, so the region becomes 120,000 bytes plus two brackets,
    // more than a 16-bit length word can hold.
    rt.text("{{" + std::string(30000, '<') + "}}");
    ASSERT_EQ(LoadValues({rt.value()}), 0);
    ASSERT_EQ(EncodePassthruHTML(context, session.get(), "{{", "}}"), 0);
    std::string all;
    for (record_storage* n : Nodes()) {
        ASSERT_EQ(n->record_type, SIG_CD_TEXT);
        EXPECT_LE(n->record_length, (DWORD)BODY_SAVE_BLOCK);
        all += Text(n);
    }
    EXPECT_GT(Nodes().size(), 1u);
    std::string expected = "[";
    for (int i = 0; i < 30000; ++i) expected += "&lt;";
    expected += "]";
    // Joining the pieces shows that no character is lost or doubled where one record ends and the
    // next begins.
    EXPECT_EQ(all, expected);
}

TEST_F(RecordUtilities, CheckValueDigits) {
    OpenNote();
    unsound_on_purpose = true;  // digits of damaged values as well
    char digits[32];
    EXPECT_EQ(CalculateCRC(note, "Body", digits, 0, 0), 0);
    EXPECT_STREQ(digits, "");
    // A missing item is reported, but the buffer is still filled with the three zeros asked for.
    EXPECT_EQ(CalculateCRC(note, "Body", digits, 3, 0), kItemNotFound);
    EXPECT_STREQ(digits, "000");

    // Two items of 1,000 and 234 bytes (type words included).
    Bytes first(1000, 1), second(234, 2);
    first[0] = second[0] = 0x01;
    first[1] = second[1] = 0x00;
    AppendValue("Body", first);
    AppendValue("Body", second);
    ASSERT_EQ(CalculateCRC(note, "Body", digits, 3, 0), 0);
    // The lengths add up to 1,234, and three digits keep the low end, "234". With six digits
    // below, the same total is padded to "001234".
    EXPECT_STREQ(digits, "234");
    ASSERT_EQ(CalculateCRC(note, "Body", digits, 6, 4), 0);
    // Byte sum: 1 + 998 x 1 + 1 + 232 x 2 = 1464; weighted over the first item only.
    long weighted = 0;
    // The weight starts again at 0 every 128 bytes. Seven full rounds give 7 x 8128 = 56896 and
    // the last 104 bytes 5356; less 1 for the zero byte at index 1, that is 62251. The last four
    // digits are 2251, so the whole result reads "00123414642251".
    for (int i = 0; i < 1000; ++i) weighted += (i % 128) * first[i];
    char expected[32];
    std::snprintf(expected, sizeof expected, "001234%04ld%04ld", 1464L, weighted % 10000);
    EXPECT_STREQ(digits, expected);
}
