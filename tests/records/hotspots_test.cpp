// GenerateHotspot: the record sequence of each hotspot kind, and the bytes of
// buttons, placeholders, embedded elements and time-zone texts.
#include <cstring>
#include <string>

#include "records/hotspots.h"
#include "sink_fixture.h"

using namespace tolvo::test;

namespace {

// Reads four bytes with the low byte first: 08 44 00 00 gives 0x4408. The top byte is cast before
// its shift because a byte is promoted to a signed int, and a value from 0x80 up would reach the
// sign bit. The four bytes from at must lie inside the record.
DWORD Dword(const Bytes& r, size_t at) {
    return r[at] | r[at + 1] << 8 | r[at + 2] << 16 | (DWORD)r[at + 3] << 24;
}

// Drives the hotspot builder through Make, which stages the data in the session and then calls it;
// the tests read back what reached the sink. Builders called directly take their data from Result
// instead, or from the empty text SetUp leaves.
class Hotspots : public SinkTest {
protected:
    void SetUp() override {
        SinkTest::SetUp();
        Result("");
    }
    // The hotspot's data, as the caller leaves it in the session's result text.
    void Result(const char* data) {
        // The data is stored without its terminating NUL, so its end is known from scratch_length
        // alone; the two must change together.
        session->scratch_length = (WORD)strlen(data);
        memcpy(session->scratch, data, session->scratch_length);
    }
    // Gives the next table case an empty output, so Sigs() and First() cannot pick up a record of
    // the case before. SetUp is virtual, so a derived fixture's own preparation runs again too,
    // and anything staged earlier has to be staged after this call.
    void Fresh() {
        TearDown();
        SetUp();
    }
    // Stages the data on every call, so a call without data clears what an earlier one left. A
    // null text goes in with length 0, since strlen may not be given a null pointer.
    STATUS Make(WORD type, DWORD flags, const char* text, const char* props, const char* data = "") {
        Result(data);
        return GenerateHotspot(type, flags, text, text ? (WORD)strlen(text) : 0, props, 0, info.get());
    }
};

// Compares whole sequences, so a missing, extra or misplaced record fails the case. In the closed
// hotspots 0xFFA9 is ended by 0xAA and 0xFFAD by 0xAE. LeaveHotspotUnfinished=Yes drops that end
// record, and type 28 on its own writes neither hotspot nor bracket.
TEST_F(Hotspots, RecordSequences) {
    struct Case {
        const char* name;
        WORD type;
        DWORD flags;
        const char* text;
        const char* props;
        std::vector<WORD> sigs;
    } cases[] = {
        {"text popup", 1, 0, "see", "", {0xDD, 0xFFA9, 0xFF85, 0xAA, 0xDE}},
        {"popup left open", 1, 0, "see", "LeaveHotspotUnfinished=Yes", {0xDD, 0xFFA9, 0xFF85}},
        {"popup left open with target",
         22,
         0,
         "see",
         "LeaveHotspotUnfinished=Yes Target=f",
         {0xDD, 0xFFA9, 0xFF85, 0xDE}},
        {"formula popup", 1, 0x10, "see", "", {0xDD, 0xFFA9, 0xFF85, 0xAA, 0xDE}},
        {"action hotspot", 2, 0x10, "go", "", {0xDD, 0xFFAD, 0xFF85, 0xAE, 0xDE}},
        {"formula button", 3, 0x10, "Press", "", {0xDD, 0xFFA9, 0xFFAB, 0xAA, 0xDE}},
        {"javascript",
         2,
         0x200000,
         "js",
         "CommonJavaScript=Yes",
         {0xDD, 0xFFAD, 0xFFF9, 0xFFDC, 0xFF66, 0xFF65, 0xFF85, 0xAE, 0xDE}},
        {"embedded view",
         19,
         0,
         nullptr,
         "Target=right",
         {0xDD, 0xFF71, 0xFFAD, 0xFFF2, 0xFFEA, 0xFFED, 0xAE, 0xDE}},
        {"editor",
         34,
         0,
         "txt",
         "UNID=00000001000000020000000300000004",
         {0xDD, 0xFF71, 0xFFAD, 0xFFEA, 0xFFFF, 0xAE, 0xDE}},
        {"time zone", 35, 0x8, "Z=5", "", {0xDD, 0xFFAD, 0xFF85, 0xFFEA, 0xFFF7, 0xAE, 0xDE}},
        {"control", 28, 0, nullptr, "", {0xFFEA}},
        {"html attributes", 2, 0x10, "go", "HotspotHTMLID=h", {0xDD, 0xFFAD, 0xFF85, 0xFF7A, 0xAE, 0xDE}},
        {"html word alone", 11, 0, nullptr, "HotspotHTML", {0xDD, 0xDE}},
        {"link with target only", 11, 0, nullptr, "Target=x", {0xDD, 0xDE}},
    };
    for (const Case& c : cases) {
        Fresh();
        // All cases get the same data, so differences between the sequences come from type, flags,
        // text and properties alone.
        EXPECT_EQ(Make(c.type, c.flags, c.text, c.props, "@Command"), 0) << c.name;
        EXPECT_EQ(Sigs(), c.sigs) << c.name;
    }
}

TEST_F(Hotspots, BeginRecordBytes) {
    ASSERT_EQ(Make(1, 0, "see", "AddBorder=Yes", "Tip"), 0);
    // The length word is 16 + 3 = 19 and the data length 3, both without a NUL; the last zero is
    // the pad byte that makes the stored record even.
    Bytes begin = {0xA9, 0xFF, 19, 0, 1, 0, 0, 0, 0x04, 0, 0, 0, 3, 0, 0, 0, 'T', 'i', 'p', 0};
    EXPECT_EQ(First(0xFFA9), begin);

    Fresh();
    ASSERT_EQ(Make(19, 0, nullptr, "", "All"), 0);
    // resource: named view element, 8 zero bytes of replica id, the name
    Bytes resource(36, 0);
    resource[0] = 0x71, resource[1] = 0xFF, resource[2] = 39, resource[8] = 3, resource[10] = 2,
    resource[12] = 3;
    // The length word 39 is the 36 bytes before the name plus its 3 letters. The zero behind them
    // is stored but not counted, which makes 40 bytes.
    resource.insert(resource.end(), {'A', 'l', 'l', 0});
    EXPECT_EQ(First(0xFF71), resource);
    // Here the NUL does count: the data length is 4 for "All" and the record length 16 + 4 = 20,
    // unlike the 0xFFA9 record above, which leaves its last byte out.
    Bytes v4 = {0xAD, 0xFF, 20, 0, 19, 0, 0, 0, 8, 0, 0, 0, 4, 0, 0, 0, 'A', 'l', 'l', 0};
    EXPECT_EQ(First(0xFFAD), v4);
    Fresh();
    ASSERT_EQ(Make(19, 0, nullptr, "", "Ab"), 0);
    // A name of even length shows that the size is more than the length word rounded up: 36 + 2 =
    // 38 is announced, yet 40 bytes are stored. That fits room for a NUL, 39, and then a pad byte.
    EXPECT_EQ(First(0xFF71).size(), 40u);
    EXPECT_EQ(Word(&First(0xFF71)[2]), 38);
    EXPECT_EQ(First(0xFF71)[38], 0);
    EXPECT_EQ(First(0xFFED), (Bytes{0xED, 0xFF, 32, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                    0,    0,    0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// Widths are inches times 1440, kept between 360 and 32760: 0.1 gives 144 and is raised to 360, 30
// gives 43200 and is cut to 32760. ButtonWidth wins over Width when both are given, and 2880
// stands in when neither is.
TEST_F(Hotspots, ButtonWidthAndFit) {
    struct Case {
        const char* props;
        WORD width;
        WORD flags;
    } cases[] = {
        {"ButtonWrap=Yes", 2880, 0},
        {"ButtonWidth=0.1 ButtonWrap=Yes", 360, 0},
        {"Width=30 ButtonWrap=yes", 32760, 0},
        {"ButtonWidth=1 Width=3 ButtonWrap=No ButtonFit=Minimum", 1440, 0x0402},
        {"ButtonFit=fixed ButtonWrap=YES", 2880, 0x0200},
        {"ButtonFit=Max ButtonWrap=YES", 2880, 0},
    };
    for (const auto& c : cases) {
        Fresh();
        ASSERT_EQ(Make(3, 0x10, "Press", c.props), 0) << c.props;
        Bytes button = First(0xFFAB);
        ASSERT_EQ(button.size(), 22u) << c.props;
        // 16 bytes of head and the 5 letters of "Press" make 21; the 22nd byte is padding and
        // stays out of the length word.
        EXPECT_EQ(Word(&button[2]), 21) << c.props;
        EXPECT_EQ(Word(&button[4]), c.flags) << c.props;
        EXPECT_EQ(Word(&button[6]), c.width) << c.props;
        EXPECT_EQ(std::string(button.begin() + 16, button.begin() + 21), "Press");
    }
}

// The limits depend on the keys used. Width and Height are in inches and end between 360 and
// 32760, so 0.1 gives 360 and 30 gives 32760. CtlWidth and CtlHeight are not multiplied by 1440:
// 50 is raised to 120 and 20000 cut to 14400. TextCtl=Yes adds 2 to the flags, 0x4408 becoming
// 0x440A.
TEST_F(Hotspots, PlaceholderSizes) {
    struct Case {
        WORD type;
        const char* props;
        WORD width, height;
        DWORD flags;
    } cases[] = {
        {19, "", 5040, 2880, 0x4408},
        {28, "", 1440, 360, 0x4408},
        {28, "CtlWidth=50 CtlHeight=20000 TextCtl=Yes", 120, 14400, 0x440A},
        {34, "Width=0.1 Height=30 Scrollbars=yes", 360, 32760, 0x4400},
    };
    for (const auto& c : cases) {
        Fresh();
        ASSERT_EQ(Make(c.type, 0, nullptr, c.props), 0) << c.props;
        Bytes p = First(0xFFEA);
        ASSERT_EQ(p.size(), 64u);
        EXPECT_EQ(Word(&p[4]), c.type);
        EXPECT_EQ(Dword(p, 8), c.flags) << c.props;
        EXPECT_EQ(Word(&p[12]), c.width) << c.props;
        EXPECT_EQ(Word(&p[14]), c.height) << c.props;
        EXPECT_EQ(Dword(p, 16), Dword(p, 28));  // sub-fonts follow the font
        EXPECT_EQ(Bytes(p.begin() + 38, p.begin() + 43), (Bytes{5, 0, 255, 255, 255}));
    }
}

// The sign is turned round, so Z=-5 shows as GMT+05:00 and a zone without a sign as GMT minus.
// Text from "$" on is ignored. In a four-digit zone the minutes come first: 0530 is minutes 05 and
// hours 30. Without xTimeZoneCtl=Yes the text is shown as it came.
TEST_F(Hotspots, TimeZoneText) {
    struct Case {
        const char* text;
        const char* props;
        const char* shown;
    } cases[] = {
        {"Z=-5", "xTimeZoneCtl=Yes", "GMT+05:00"},
        {"Z=5$x", "xTimeZoneCtl=Yes", "GMT-05:00"},
        {"Z=+10", "xTimeZoneCtl=Yes", "GMT-10:00"},
        {"Z=0530", "xTimeZoneCtl=Yes", "GMT-30:05"},
        {"Z=5", "", "Z=5"},
    };
    for (const auto& c : cases) {
        Fresh();
        ASSERT_EQ(Make(35, 0x8, c.text, c.props), 0) << c.text;
        Bytes text = First(0xFF85);
        // Text records are stored at their exact length, even an odd one, so everything behind the
        // 8-byte head can be compared without removing a pad byte.
        EXPECT_EQ(std::string(text.begin() + 8, text.end()), c.shown) << c.text;
        Bytes p = First(0xFFEA);
        // Type 35 is asked for, but the placeholder carries type 28, the one the plain control
        // case uses.
        EXPECT_EQ(Word(&p[4]), 28);
        EXPECT_EQ(Bytes(p.begin() + 38, p.begin() + 50), (Bytes{9, 0, 255, 255, 255, 0, 1, 0, 0, 0, 0, 0}));
        EXPECT_EQ(Word(&First(0xFFF7)[16]), 6);
    }
}

TEST_F(Hotspots, EditorNoteLinkAndText) {
    // The UNID has the required 32 digits and is read; the REPID has 3 and must not make the call
    // fail.
    ASSERT_EQ(Make(34, 0, "hello", "UNID=0000000A0000000B0000000C0000000D REPID=bad HideActionBar=No"), 0);
    Bytes resource = First(0xFF71);
    ASSERT_EQ(resource.size(), 68u);
    EXPECT_EQ(Dword(resource, 4), 2u);
    EXPECT_EQ(Dword(resource, 28), 0u);  // a REPID of another length gives zeros
    // The two halves of an id are stored in reverse order: of 0000000A0000000B the second eight
    // digits, 0xB, come first at 52 and 0xA follows at 56.
    EXPECT_EQ(Dword(resource, 52), 0xBu);
    EXPECT_EQ(Dword(resource, 56), 0xAu);
    Bytes editor = First(0xFFFF);
    // 64 bytes of head and the 5 letters of "hello" make 69, padded to 70.
    ASSERT_EQ(editor.size(), 70u);
    EXPECT_EQ(Dword(editor, 4), 0x5u);
    EXPECT_EQ(Word(&editor[8]), 5);
    EXPECT_EQ(std::string(editor.begin() + 64, editor.begin() + 69), "hello");
}

TEST_F(Hotspots, BadInput) {
    EXPECT_EQ(GenerateHotspot(1, 0, "x", 1, "", 0, nullptr), kBadArgument);
    ctx->item = nullptr;
    EXPECT_EQ(GenerateHotspot(1, 0, "x", 1, "", 0, info.get()), kBadArgument);
    // The item is put back before the output is read and the fixture torn down.
    ctx->item = item.get();
    EXPECT_TRUE(OutBytes().empty());
}

}  // namespace

namespace {

// Stands in for the records already in the item: the image hotspot builder looks from
// info->current_node for a map to join, and these tests put one there or leave it out.
class ImageMaps : public Hotspots {
protected:
    // A chain over the records given; returns its first node.
    record_storage* Chain(std::initializer_list<Bytes> records) {
        store_.assign(records.begin(), records.end());
        // The nodes are created at their final number before a pointer is taken, because growing
        // the vector would move them and break the next links. They point into store_ as well, so
        // a chain lasts until the next Chain call. The list needs at least one record, as the
        // first node is returned.
        nodes_.assign(store_.size(), record_storage());
        for (size_t i = 0; i < store_.size(); ++i) {
            nodes_[i].record_type = Sig(store_[i]);
            nodes_[i].record_length = (DWORD)store_[i].size();
            nodes_[i].data = reinterpret_cast<char*>(store_[i].data());
            nodes_[i].next = i + 1 < store_.size() ? &nodes_[i + 1] : nullptr;
        }
        return &nodes_[0];
    }
    // The four numbers start at 1, so a map holding one rectangle has 2 in the rect field and 1 in
    // the others.
    static Bytes MapElement(WORD def, WORD rect, WORD circle, WORD poly) {
        Bytes r(36, 0);
        PutWord(r, 0, 0xFFF4);
        PutWord(r, 2, 36);
        PutWord(r, 10, def);
        PutWord(r, 12, rect);
        PutWord(r, 14, circle);
        PutWord(r, 16, poly);
        return r;
    }
    std::vector<Bytes> store_;
    std::vector<record_storage> nodes_;
};

TEST_F(ImageMaps, FirstAreaOpensMap) {
    info->current_node = Chain({Para()});
    ASSERT_EQ(
        GenerateImageHotspot("rect", "1,2,3,4", "http://x", "a1", "_top", 1, 1, "TabIndex=3", 0, info.get()),
        0);
    // The outer pair of brackets belongs to the map, the inner pair to the area; both are closed
    // because the chain holds no map.
    std::vector<WORD> sigs = {0xDD, 0xFFF4, 0xDD, 0xFFF5, 0xFF7A, 0xFFF6, 0xFFF2, 0xDE, 0xDE};
    ASSERT_EQ(Sigs(), sigs);
    std::vector<Bytes> out = OutBytes();
    EXPECT_EQ(out[0], (Bytes{0xDD, 6, 1, 0, 0xF4, 0xFF}));
    EXPECT_EQ(out[1], MapElement(1, 2, 1, 1));
    Bytes area = out[3];
    EXPECT_GT(area.size(), 32u);
    EXPECT_EQ(Word(&area[8]), 1);
    EXPECT_EQ(Word(&area[10]), 3);
    EXPECT_EQ(out[4], (Bytes{0x7A, 0xFF, 28, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0,   0,
                             0,    0,    0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 'a', '1'}));
    EXPECT_EQ(Word(&out[5][12]), 8);
    EXPECT_EQ(out[8], (Bytes{0xDE, 6, 1, 0, 0xF4, 0xFF}));
}

TEST_F(ImageMaps, ExistingMaps) {
    // after the map's own CDEND: the map exists and closes itself
    info->current_node = Chain({{0xDE, 6, 1, 0, 0xF4, 0xFF}});
    ASSERT_EQ(GenerateImageHotspot("default", nullptr, nullptr, nullptr, nullptr, 1, 1, "", 0, info.get()),
              0);
    EXPECT_EQ(Sigs(), (std::vector<WORD>{0xDD, 0xFFF5, 0xDE}));
    EXPECT_EQ(OutBytes()[1].size(), 32u);

    // ahead of a map: its records are copied with the circle count raised
    Fresh();
    info->current_node =
        Chain({Para(), {0xDD, 6, 1, 0, 0xF4, 0xFF}, MapElement(1, 1, 2, 1), {0xDE, 6, 1, 0, 0xF4, 0xFF}});
    // Staged after Fresh, whose SetUp empties the result text.
    Result("@Command([Open])");
    session->internal->staged_hotspot_kind = 1;
    ASSERT_EQ(GenerateImageHotspot("Circle", "5,5,2", nullptr, nullptr, nullptr, 1, 1, "CommonJavaScript=Yes",
                                   0, info.get()),
              0);
    // The one 0xDE closes the area. The map's bracket is left open here, its end record being
    // still ahead in the chain. "Circle" also shows that the shape is matched without regard to
    // case.
    EXPECT_EQ(Sigs(), (std::vector<WORD>{0xDD, 0xFFF4, 0xDD, 0xFFF5, 0xFFF9, 0xFF66, 0xDE}));
    std::vector<Bytes> out = OutBytes();
    EXPECT_EQ(out[1], MapElement(1, 1, 3, 1));
    // "@Command([Open])" has 16 characters and starts right behind the 32-byte head.
    EXPECT_EQ(Dword(out[4], 12), 16u);
    EXPECT_EQ(std::string(out[4].begin() + 32, out[4].end()), "@Command([Open])");

    Fresh();
    info->current_node = nullptr;
    // With no records to search the builder cannot tell where the map belongs, so it refuses
    // before writing.
    EXPECT_EQ(GenerateImageHotspot("rect", "1,2,3,4", nullptr, nullptr, nullptr, 1, 1, "", 0, info.get()),
              kNotFound);
    EXPECT_TRUE(OutBytes().empty());
}

}  // namespace

namespace {

class FileHotspots : public Hotspots {
protected:
    // The note is opened after the base set-up has made info, since the file is attached to the
    // note named there.
    void SetUp() override {
        Hotspots::SetUp();
        info->note_handle = OpenNote();
    }
};

TEST_F(FileHotspots, AttachedFileWithIcon) {
    ASSERT_TRUE(data.writeFile("in/report.txt", "hello"));
    std::string path = data.path() + "/in/report.txt";
    unsound_on_purpose = true;  // the hotspot naming the file stays in the output chain
    ASSERT_EQ(GenerateFileHotspot(path.c_str(), "rep.txt", nullptr, 0, "UseText=Done", info.get()), 0);
    EXPECT_TRUE(NSFItemIsPresent(note, "$FILE", 5));
    std::vector<WORD> sigs = {0xDD, 0xFFA9, 0x99, 0x7D, 0x7C, 0xFF85, 0xFF85, 0xAA, 0xDE};
    ASSERT_EQ(Sigs(), sigs);
    std::vector<Bytes> out = OutBytes();
    Bytes begin = {0xA9, 0xFF, 35, 0, 4, 0, 0, 0, 8, 0, 0, 0, 19, 0, 0, 0};
    // The explicit 19 keeps the NULs inside the view: "rep.txt" and "report.txt" with one NUL each
    // are 8 + 11 bytes. The record length is thus 16 + 19 = 35, with a pad byte behind it.
    for (char c : std::string_view("rep.txt\0report.txt\0", 19)) begin.push_back((uint8_t)c);
    begin.push_back(0);
    EXPECT_EQ(out[1], begin);
    EXPECT_EQ(out[2].size(), 32u);
    EXPECT_EQ(out[2][26], 2);
    EXPECT_EQ(Dword(out[3], 4), 32u);
    EXPECT_EQ(Word(&out[3][8]), 1);
    EXPECT_EQ(Word(&out[3][10]), 23);
    EXPECT_EQ(Word(&out[3][12]), 32);
    EXPECT_EQ(Dword(out[3], 16), 180u);
    EXPECT_EQ(Dword(out[3], 20), 1u);
    // 12 bytes of head and the 180 bytes of image data that the 0x7D record announces, all in one
    // segment.
    ASSERT_EQ(out[4].size(), 192u);
    EXPECT_EQ(std::string(out[4].begin() + 12, out[4].begin() + 18), "GIF89a");
    EXPECT_EQ(std::string(out[5].begin() + 8, out[5].end()), " - report.txt");
    EXPECT_EQ(std::string(out[6].begin() + 8, out[6].end()), "Done");
}

TEST_F(FileHotspots, AlreadyAttachedIsNotAttachedAgain) {
    // The path does not exist, so success shows that AlreadyAttached=yes keeps the builder from
    // reading the file. Neither an icon nor a text record follows the begin record.
    ASSERT_EQ(GenerateFileHotspot("/nowhere/x.pdf", "x.pdf", "Shown", 0,
                                  "AlreadyAttached=yes UseGraphic=", info.get()),
              0);
    EXPECT_FALSE(NSFItemIsPresent(note, "$FILE", 5));
    EXPECT_EQ(Sigs(), (std::vector<WORD>{0xDD, 0xFFA9, 0xAA, 0xDE}));
}

TEST_F(FileHotspots, AttachFailureWritesNothing) {
    // The status is whatever the failed attachment gives, so it is only required not to be 0. The
    // empty output shows that attaching comes before the first record is written.
    EXPECT_NE(GenerateFileHotspot("/nowhere/x.pdf", "x.pdf", nullptr, 0, "", info.get()), 0);
    EXPECT_TRUE(OutBytes().empty());
    EXPECT_EQ(GenerateFileHotspot(nullptr, "x", nullptr, 0, "", info.get()), kBadArgument);
}

}  // namespace
