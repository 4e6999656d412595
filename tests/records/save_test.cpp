// Saving body items: packing a chain into composite items, round trips
// through the note, long records, MIME parts, and number lists.
#include <cstring>

#include "records_fixture.h"

using namespace tolvo::test;

namespace {

// A long-form record (canonical header) of the given total length.
Bytes LongRecord(WORD signature, DWORD length, uint8_t fill = 'y') {
    Bytes r(length, fill);
    r[0] = (uint8_t)signature;
    r[1] = 0;
    std::memcpy(&r[2], &length, 4);
    return r;
}

}  // namespace

class Saving : public RecordsTest {
protected:
    void SetUp() override {
        RecordsTest::SetUp();
        OpenNote();
    }

    // Loads the values given, saves the chain under "Out", returns the values.
    std::vector<Bytes> RoundTrip(const std::vector<Bytes>& values, STATUS* save_status = nullptr) {
        EXPECT_EQ(LoadValues(values), 0);
        context->note_handle = note;
        context->item_name = "Out";
        STATUS status = Save(context);
        if (save_status)
            *save_status = status;
        else
            EXPECT_EQ(status, 0);
        return Values("Out");
    }
};

TEST_F(Saving, EmptyChainWritesNothing) {
    context = NewBodyContext(session.get());
    context->note_handle = note;
    context->item_name = "Out";
    EXPECT_EQ(Save(context), 0);
    EXPECT_TRUE(Values("Out").empty());
    EXPECT_EQ(Save(nullptr), 0);
}

TEST_F(Saving, RecordsOf30000And20000BytesGoIntoTwoItems) {
    Bytes a = WordRecord(SIG_CD_TEXT, 30000), b = WordRecord(SIG_CD_TEXT, 20000);
    std::vector<Bytes> saved = RoundTrip({Composite({a, b})});
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0], Composite({a}));
    EXPECT_EQ(saved[1], Composite({b}));
}

TEST_F(Saving, SmallRecordsFillAnItemUpTo49022Bytes) {
    // 1,000-byte records: 49 fit (49,000), the 50th starts the next item.
    std::vector<Bytes> records(60, WordRecord(SIG_CD_TEXT, 1000));
    Bytes value = {0x01, 0x00};
    for (const Bytes& r : records) value.insert(value.end(), r.begin(), r.end());
    std::vector<Bytes> saved = RoundTrip({value});
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0].size(), 2u + 49000u);
    EXPECT_EQ(saved[1].size(), 2u + 11000u);
}

TEST_F(Saving, NoBlockForPackingWritesNothing) {
    RichText rt;
    rt.text("abc").para();
    ASSERT_EQ(LoadValues({rt.value()}), 0);
    context->note_handle = note;
    context->item_name = "Out";
    VadavFailAllocationAfter(1);
    STATUS status = Save(context);
    VadavFailAllocationAfter(0);
    EXPECT_NE(status, 0);
    EXPECT_TRUE(Values("Out").empty());
}

TEST_F(Saving, OddRecordIsFollowedByAZeroByte) {
    Bytes odd = WordRecord(SIG_CD_TEXT, 11, 'z');
    std::vector<Bytes> saved = RoundTrip({Composite({odd, {0x81, 0x02}})});
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0], Composite({odd, {0x81, 0x02}}));
    EXPECT_EQ(saved[0][2 + 11], 0);
}

TEST_F(Saving, OneTwoByteRecordIsStillSaved) {
    std::vector<Bytes> saved = RoundTrip({Composite({{0x81, 0x02}})});
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0], Composite({{0x81, 0x02}}));
}

TEST_F(Saving, BuilderBodyRoundTripsByteForByte) {
    RichText rt;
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
        .urlLink("http://example.com/x")
        .anchor("here")
        .htmlBegin()
        .text("<b>")
        .htmlEnd()
        .image(1, 2, 2, Bytes(30000, 7))
        .linkExport2(MakeNoteLink(3), "comment");
    for (int i = 0; i < 200; ++i) rt.text(std::string(300, (char)('a' + i % 26))).para();
    std::vector<Bytes> values = rt.values();
    ASSERT_GT(values.size(), 1u);
    for (const Bytes& v : values) AppendValue("Body", v);

    context = StoreItemsAndRecords(item.get(), 0, 1, nullptr, 0, 0, 0, nullptr);
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(Nodes().size(), rt.size());
    context->item_name = "Copy";
    ASSERT_EQ(Save(context), 0);
    EXPECT_EQ(Values("Copy"), Values("Body"));
    EXPECT_EQ(Values("Copy"), values);
}

TEST_F(Saving, LongRecordsSurviveALoadAndSave) {
    // Records the converter refuses (64,383 bytes and more) up to the largest uncut.
    for (DWORD length : {64382u, 64383u, 65000u, 65405u}) {
        SCOPED_TRACE(length);
        Bytes text = WordRecord(SIG_CD_TEXT, length);
        Bytes segment = LongRecord(SIG_CD_IMAGESEGMENT, length);
        segment[6] = 0x10;  // DataSize
        Bytes value = Composite({WordRecord(SIG_CD_TEXT, 20), text});
        Bytes value2 = Composite({segment});
        if (context) DeleteBodyContext(session.get(), context);
        context = nullptr;
        NSFItemDelete(note, "Out", 3);
        std::vector<Bytes> saved = RoundTrip({value, value2});
        ASSERT_EQ(saved.size(), 3u);
        EXPECT_EQ(saved[0], Composite({WordRecord(SIG_CD_TEXT, 20)}));
        EXPECT_EQ(saved[1], Composite({text}));
        EXPECT_EQ(saved[2], value2);
        // In the chain the long-form record carries its host length at offset 4.
        record_storage* node = Nodes()[2];
        DWORD host_length = 0;
        std::memcpy(&host_length, node->data + 4, 4);
        EXPECT_EQ(host_length, node->record_length);
    }
}

TEST_F(Saving, MimePartsGoBackUnchangedWithoutAParsedTree) {
    // Type word, canonical MIME_PART (20 bytes), boundary, headers, body.
    auto part = [](const std::string& headers, const std::string& body) {
        Bytes v = {0x19, 0x00};
        Bytes mime(20, 0);
        WORD count = (WORD)(headers.size() + body.size());
        WORD hl = (WORD)headers.size();
        mime[0] = 2;
        std::memcpy(&mime[8], &count, 2);
        std::memcpy(&mime[12], &hl, 2);
        v.insert(v.end(), mime.begin(), mime.end());
        v.insert(v.end(), headers.begin(), headers.end());
        v.insert(v.end(), body.begin(), body.end());
        return v;
    };
    Bytes plain = part("Content-Type: text/plain\r\n", "hello");
    Bytes html = part("Content-Type: TEXT/HTML; charset=utf-8\r\n", "<p>x</p>");
    item->internal->container_type = 3;
    std::vector<Bytes> saved = RoundTrip({plain, html});
    EXPECT_EQ(saved, (std::vector<Bytes>{plain, html}));

    // With a parsed tree but no printer wired in, refused before writing.
    int tree = 0;
    context->html_root = &tree;
    context->item_name = "Out2";
    EXPECT_EQ(Save(context), kNotSupported);
    EXPECT_TRUE(Values("Out2").empty());
    context->html_root = nullptr;

    // A part that cannot be appended ends the save with its status, even
    // when a later part could still be written.
    context->item_name = "Out3";
    VadavFailAllocationAfter(1);
    STATUS failed = Save(context);
    VadavFailAllocationAfter(0);
    EXPECT_EQ(failed, kNoMemory);
    EXPECT_TRUE(Values("Out3").empty());
}

class NumberLists : public Saving {
protected:
    std::vector<double> List(const char* name) {
        std::vector<Bytes> values = Values(name);
        if (values.size() != 1) return {};
        const Bytes& v = values[0];
        EXPECT_EQ(Word(v.data()), TYPE_NUMBER_RANGE);
        WORD count = Word(v.data() + 2);
        EXPECT_EQ(Word(v.data() + 4), 0);
        std::vector<double> list(count);
        std::memcpy(list.data(), v.data() + 6, count * sizeof(double));
        return list;
    }
};

TEST_F(NumberLists, AppendsByTheRules) {
    LSXLsiSession* s = session.get();
    for (double d : {1.0, 2.0, 3.0}) ASSERT_EQ(OrvekItemAppendNumberList(s, note, "N", d, 0), 0);
    ASSERT_EQ(OrvekItemAppendNumberList(s, note, "N", 5, 0), 0);
    EXPECT_EQ(List("N"), (std::vector<double>{1, 2, 3, 5}));
    EXPECT_EQ(OrvekItemAppendNumberList(s, note, "N", 2, 0), 0);
    EXPECT_EQ(List("N"), (std::vector<double>{1, 2, 3, 5}));
    EXPECT_EQ(OrvekItemAppendNumberList(s, note, "N", 2, 1), 0);
    EXPECT_EQ(List("N"), (std::vector<double>{1, 2, 3, 5, 2}));

    NUMBER seven = 7;
    ASSERT_EQ(NSFItemSetNumber(note, "Single", &seven), 0);
    ASSERT_EQ(OrvekItemAppendNumberList(s, note, "Single", 8, 0), 0);
    EXPECT_EQ(List("Single"), (std::vector<double>{7, 8}));

    ASSERT_EQ(NSFItemSetText(note, "Text", "abc", 3), 0);
    ASSERT_EQ(OrvekItemAppendNumberList(s, note, "Text", 4, 0), 0);
    EXPECT_EQ(List("Text"), (std::vector<double>{4}));

    EXPECT_EQ(OrvekItemAppendNumberList(s, 0, "N", 1, 0), kInvalidHandle);
    EXPECT_EQ(OrvekItemAppendNumberList(s, note, nullptr, 1, 0), kItemNotFound);
}

TEST_F(NumberLists, AnAppendThatFailsKeepsTheOldList) {
    LSXLsiSession* s = session.get();
    NUMBER seven = 7;
    ASSERT_EQ(NSFItemSetText(note, "Text", "abc", 3), 0);
    // Fail each allocation in turn: the value is either added or the item
    // stays as it was.
    for (DWORD n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        NSFItemDelete(note, "N", 1);
        for (double d : {1.0, 2.0}) ASSERT_EQ(OrvekItemAppendNumberList(s, note, "N", d, 0), 0);
        ASSERT_EQ(NSFItemSetNumber(note, "Single", &seven), 0);
        for (const char* name : {"N", "Single", "Text"}) {
            std::vector<Bytes> before = Values(name);
            VadavFailAllocationAfter(n);
            STATUS status = OrvekItemAppendNumberList(s, note, name, 9, 0);
            VadavFailAllocationAfter(0);
            if (status)
                EXPECT_EQ(Values(name), before) << name;
            else
                EXPECT_EQ(List(name).back(), 9) << name;
        }
        ASSERT_EQ(NSFItemSetText(note, "Text", "abc", 3), 0);
    }
}

TEST_F(NumberLists, FullListReturns1095AndChangesNothing) {
    // 8,166 entries is the most a list may hold before one more is refused.
    Bytes value = {0x01, 0x03};
    WORD count = 8166;
    value.push_back((uint8_t)count);
    value.push_back((uint8_t)(count >> 8));
    value.push_back(0);
    value.push_back(0);
    for (WORD i = 0; i < count; ++i) {
        double d = i;
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&d);
        value.insert(value.end(), p, p + 8);
    }
    AppendValue("Full", value);
    ASSERT_EQ(OrvekItemAppendNumberList(session.get(), note, "Full", 99999, 1), 0);
    EXPECT_EQ(List("Full").size(), 8167u);
    Bytes before = Values("Full")[0];
    EXPECT_EQ(OrvekItemAppendNumberList(session.get(), note, "Full", 100000, 1), kListFull);
    EXPECT_EQ(Values("Full")[0], before);
}
