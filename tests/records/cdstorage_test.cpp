// Graphic runs moved into CD storage objects and read back: the object's
// layout and segments, the records written in the run's place, the names
// chosen, and the reader fed in fragments of every size.
#include <cstring>
#include <string>

#include <vadav/attach.h>

#include "base/bytes.h"
#include "records/transforms.h"
#include "sink_fixture.h"

using namespace tolvo::test;

namespace {

STATUS Collect(const BYTE* bytes, DWORD length, void* context) {
    static_cast<Bytes*>(context)->insert(static_cast<Bytes*>(context)->end(), bytes, bytes + length);
    return 0;
}

}  // namespace

class CDStorage : public SinkTest {
protected:
    void SetUp() override {
        SinkTest::SetUp();
        OpenNote();
        unsound_on_purpose = true;  // the objects' storage links stay in the output chain
        item->db_handle = db;
    }
    void Load(const RichText& rt) {
        ASSERT_EQ(LoadValues(rt.values()), 0);
        info->chain = context;
        info->generation.item = item.get();
    }
    STATUS Store() { return ConvertCDRecordsToCDStorage(info.get(), Nodes().front(), Nodes().back()); }
    // The stored object of the attachment of that name (empty when none).
    Bytes Object(const char* name) {
        BLOCKID item{};
        Bytes bytes;
        if (FindAttachmentItem(note, name, &item, nullptr) == 0) {
            EXPECT_EQ(NSFNoteExtractWithCallback(note, item, nullptr, 0, Collect, &bytes), 0);
        }
        return bytes;
    }
    std::vector<Bytes> Chain() const {
        std::vector<Bytes> all;
        for (record_storage* n : Nodes()) all.push_back(Data(n));
        return all;
    }
    // Feeds bytes to a reader in fragments of `step` bytes; the reader's status.
    STATUS Feed(const Bytes& object, size_t step, bool* whole = nullptr) {
        auto reader = std::make_unique<cdstorage_reader>();
        reader->state = info.get();
        STATUS status = 0;
        for (size_t at = 0; at < object.size() && !status; at += step)
            status = ConvertCDStorageToCDRecords_Fragment(object.data() + at,
                                                          DWORD(std::min(step, object.size() - at)), reader.get());
        if (whole)
            *whole = reader->pending_length == 0 && reader->segment == reader->segment_count &&
                     reader->segment_left == 0;
        ReleaseCDStorageReader(reader.get());
        return status;
    }
    static RichText Image(size_t dataSize) {
        RichText rt;
        rt.begin(SIG_CD_GRAPHIC).graphic(100, 50).imageHeader(CDIMAGETYPE_GIF, 100, 50);
        rt.imageSegment(Bytes(dataSize, 0x47)).end(SIG_CD_GRAPHIC);
        return rt;
    }
};

TEST_F(CDStorage, ARunMovesIntoOneSegmentAndReadsBackRecordForRecord) {
    Load(Image(301));  // an odd record length: padded in the object
    const std::vector<Bytes> run = Chain();
    ASSERT_EQ(Store(), 0);

    EXPECT_EQ(Sigs(), (std::vector<WORD>{SIG_CD_BEGIN, SIG_CD_GRAPHIC, SIG_CD_STORAGELINK,
                                         SIG_CD_BITMAPHEADER, SIG_CD_END}));
    Bytes link = First(SIG_CD_STORAGELINK);
    EXPECT_EQ(Word(link.data() + 2), sizeof(CDSTORAGELINK) + 7);
    EXPECT_EQ(link.size(), sizeof(CDSTORAGELINK) + 8);
    EXPECT_EQ(std::string(link.begin() + sizeof(CDSTORAGELINK), link.begin() + sizeof(CDSTORAGELINK) + 7),
              "Graphic");
    Bytes bitmap = First(SIG_CD_BITMAPHEADER);
    EXPECT_EQ(Word(bitmap.data() + 24), 100);
    EXPECT_EQ(Word(bitmap.data() + 26), 50);

    Bytes object = Object("Graphic");
    size_t stored = 0;
    for (const Bytes& r : run) stored += r.size() + (r.size() & 1);
    ASSERT_GE(object.size(), 6u);
    EXPECT_EQ(Word(object.data()), 1);
    EXPECT_EQ(Word(object.data() + 2), 2 + stored);
    EXPECT_EQ(Word(object.data() + 4), 1);
    EXPECT_EQ(object.size(), 4 + 2 + stored);

    FreshOutput();
    ASSERT_EQ(ConvertCDStorageToCDRecords(info.get(), "GRAPHIC", nullptr, 0), 0);
    EXPECT_EQ(OutBytes(), run);
    EXPECT_EQ(FindAttachmentItem(note, "Graphic", nullptr, nullptr), kNotFound);  // detached
}

TEST_F(CDStorage, ARunPastTheSegmentLimitTakesASecondSegment) {
    RichText rt;
    rt.imageSegment(Bytes(40000 - 12, 1)).imageSegment(Bytes(30000 - 12, 2));
    Load(rt);
    ASSERT_EQ(Nodes()[0]->record_length, 40000u);
    const std::vector<Bytes> run = Chain();
    ASSERT_EQ(Store(), 0);
    Bytes object = Object("Graphic");
    ASSERT_GE(object.size(), 6u);
    EXPECT_EQ(Word(object.data()), 2);
    EXPECT_EQ(Word(object.data() + 2), 2 + 40000);
    EXPECT_EQ(Word(object.data() + 4), 2 + 30000);
    FreshOutput();
    for (size_t step : {size_t(1000), size_t(7), object.size()}) {
        SCOPED_TRACE(step);
        bool whole = false;
        ASSERT_EQ(Feed(object, step, &whole), 0);
        EXPECT_TRUE(whole);
        EXPECT_EQ(OutBytes(), run);
        FreshOutput();
    }
}

TEST_F(CDStorage, NamesTakenAreSkipped) {
    Load(Image(10));
    for (const char* expected : {"Graphic", "Graphic0", "Graphic1"}) {
        FreshOutput();
        ASSERT_EQ(Store(), 0);
        Bytes link = First(SIG_CD_STORAGELINK);
        EXPECT_EQ(std::string(link.begin() + sizeof(CDSTORAGELINK),
                              link.begin() + sizeof(CDSTORAGELINK) + Word(link.data() + 2) - sizeof(CDSTORAGELINK)),
                  expected);
        EXPECT_FALSE(Object(expected).empty());
    }
}

TEST_F(CDStorage, EveryFragmentBoundaryYieldsEachRecordOnce) {
    // Byte, word and long headers, odd and even lengths.
    RichText rt;
    rt.para().text("odd").begin(SIG_CD_GRAPHIC).graphic(3, 4).imageSegment(Bytes(9, 5)).end(SIG_CD_GRAPHIC);
    Load(rt);
    const std::vector<Bytes> run = Chain();
    ASSERT_EQ(Store(), 0);
    const Bytes object = Object("Graphic");
    for (size_t step = 1; step <= object.size(); ++step) {
        SCOPED_TRACE(step);
        FreshOutput();
        bool whole = false;
        ASSERT_EQ(Feed(object, step, &whole), 0);
        EXPECT_TRUE(whole);
        EXPECT_EQ(OutBytes(), run);
    }
}

TEST_F(CDStorage, BadObjectsAndMissingOnesWriteNothing) {
    Load(Image(10));
    EXPECT_EQ(ConvertCDStorageToCDRecords(info.get(), "Graphic", nullptr, 0), kNotFound);
    EXPECT_TRUE(OutBytes().empty());

    // Segment counts of 0 and over 1,000; a record longer than its segment.
    EXPECT_EQ(Feed({0, 0, 1, 0}, 1), kBadArgument);
    Bytes many = {0xE9, 0x03};  // 1001
    EXPECT_EQ(Feed(many, 2), kBadArgument);
    Bytes overlong = {1, 0, 6, 0, 1, 0, 0x81, 9};
    EXPECT_EQ(Feed(overlong, 3), kBadArgument);
    // A cut object is read as far as it goes and reported.
    Bytes cut = {1, 0, 10, 0, 1, 0, 0x81, 2};
    bool whole = true;
    EXPECT_EQ(Feed(cut, 1, &whole), 0);
    EXPECT_FALSE(whole);

    // A canonical long header (length right after the signature) reads too.
    Bytes canonical = {1, 0, 8, 0, 1, 0, 0x99, 0, 6, 0, 0, 0};
    FreshOutput();
    EXPECT_EQ(Feed(canonical, 5), 0);
    ASSERT_EQ(OutBytes().size(), 1u);
    EXPECT_EQ(OutBytes()[0].size(), 6u);
}

TEST_F(CDStorage, AFailedObjectWriteLeavesTheNoteAsItWas) {
    Load(Image(10));
    item->db_handle = NULLHANDLE;  // no database to hold the object
    EXPECT_NE(Store(), 0);
    EXPECT_EQ(FindAttachmentItem(note, "Graphic", nullptr, nullptr), kNotFound);
}
