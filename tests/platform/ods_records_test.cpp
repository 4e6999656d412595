// ODS structures and record enumeration: canonical and host sizes, field
// placement in both forms, header decoding, and the three enumerators over
// sound and damaged record streams.
#include <vadav/cdrecords.h>
#include <vadav/memory.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <fstream>

#include "fixture_richtext.h"
#include "temp_data.h"

using namespace tolvo::test;

namespace {

struct SizeCase {
    WORD type;
    WORD canonical;
    size_t host;
};

TEST(OdsLayout, CanonicalAndHostSizes) {
    const SizeCase cases[] = {
        {_WORD, 2, 2},
        {_DWORD, 4, 4},
        {_NOTELINK, 40, sizeof(NOTELINK)},
        {_CDHEADER, 43, sizeof(CDHEADER)},
        {_CDPABDEFINITION, 70, sizeof(CDPABDEFINITION)},
        {_CDPABREFERENCE, 4, sizeof(CDPABREFERENCE)},
        {_CDTEXT, 8, sizeof(CDTEXT)},
        {_CDFIELD, 36, sizeof(CDFIELD)},
        {_CDFILEHEADER, 24, sizeof(CDFILEHEADER)},
        {_CDFILESEGMENT, 18, sizeof(CDFILESEGMENT)},
        {_CDGRAPHIC, 28, sizeof(CDGRAPHIC)},
        {_CDIMAGEHEADER, 28, sizeof(CDIMAGEHEADER)},
        {_CDIMAGESEGMENT, 10, sizeof(CDIMAGESEGMENT)},
        {_CDBITMAPHEADER, 38, sizeof(CDBITMAPHEADER)},
        {_CDHOTSPOTBEGIN, 12, sizeof(CDHOTSPOTBEGIN)},
        {_CDTABLEBEGIN, 14, sizeof(CDTABLEBEGIN)},
        {_CDTABLECELL, 18, sizeof(CDTABLECELL)},
        {_CDTABLEEND, 8, sizeof(CDTABLEEND)},
        {_CDPRETABLEBEGIN, 44, sizeof(CDPRETABLEBEGIN)},
        {_CDBEGINRECORD, 6, sizeof(CDBEGINRECORD)},
        {_CDLINKEXPORT2, 44, sizeof(CDLINKEXPORT2)},
        {_CDRESOURCE, 28, sizeof(CDRESOURCE)},
        {_CDIDNAME, 26, sizeof(CDIDNAME)},
        {_CDCAPTION, 28, sizeof(CDCAPTION)},
        {_CDSTYLENAME, 44, sizeof(CDSTYLENAME)},
        {_CDBORDERINFO, 58, sizeof(CDBORDERINFO)},
        {_CDPLACEHOLDER, 62, sizeof(CDPLACEHOLDER)},
        {_CDDOCUMENT, 24, sizeof(CDDOCUMENT)},
        {_CDFONTTABLE, 6, sizeof(CDFONTTABLE)},
        {_CDFACE, 34, sizeof(CDFACE)},
        {_MIME_PART, 20, sizeof(MIME_PART)},
        {_FILEOBJECT, 36, sizeof(FILEOBJECT)},
        {_COLLATE_DESCRIPTOR, 7, sizeof(COLLATE_DESCRIPTOR)},
        {_CDCOLOR, 8, sizeof(CDCOLOR)},
        {_CDTABLELABEL, 140, sizeof(CDTABLELABEL)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ODSLength(c.type), c.canonical) << "type " << c.type;
        EXPECT_EQ(ODSHostLength(c.type), c.host) << "type " << c.type;
    }
    // Layer, positioning and box size records (ODS 808-810).
    EXPECT_EQ(ODSHostLength(809), sizeof(CDPOSITIONING));
    EXPECT_EQ(ODSLength(809), 72);
    EXPECT_EQ(ODSHostLength(810), sizeof(CDBOXSIZE));
    EXPECT_EQ(ODSLength(810), 96);
    EXPECT_EQ(ODSHostLength(808), sizeof(CDLAYER));
    EXPECT_EQ(ODSLength(4242), 0);
    EXPECT_EQ(ODSHostLength(4242), 0);
}

TEST(OdsLayout, EveryStructureMatchesItsHostLayout) {
    const std::pair<WORD, size_t> cases[] = {
        {_CDKEYWORD, sizeof(CDKEYWORD)},
        {_CDLINK2, sizeof(CDLINK2)},
        {_CDPARAGRAPH, sizeof(CDPARAGRAPH)},
        {_CDBITMAPSEGMENT, sizeof(CDBITMAPSEGMENT)},
        {_CDCOLORTABLE, sizeof(CDCOLORTABLE)},
        {_CDPATTERNTABLE, sizeof(CDPATTERNTABLE)},
        {_CDPMMETAHEADER, sizeof(CDPMMETAHEADER)},
        {_CDWINMETAHEADER, sizeof(CDWINMETAHEADER)},
        {_CDMACMETAHEADER, sizeof(CDMACMETAHEADER)},
        {_CDCGMMETA, sizeof(CDCGMMETA)},
        {_CDWINMETASEG, sizeof(CDWINMETASEG)},
        {_CDDDEBEGIN, sizeof(CDDDEBEGIN)},
        {_CDDDEEND, sizeof(CDDDEEND)},
        {_CDOLEBEGIN, sizeof(CDOLEBEGIN)},
        {_CDOLEEND, sizeof(CDOLEEND)},
        {_CDHOTSPOTEND, sizeof(CDHOTSPOTEND)},
        {_CDBUTTON, sizeof(CDBUTTON)},
        {_CDBAR, sizeof(CDBAR)},
        {_CDACTION, sizeof(CDACTION)},
        {_CDEXTFIELD, sizeof(CDEXTFIELD)},
        {_CDLAYOUT, sizeof(CDLAYOUT)},
        {_CDDOCAUTOLAUNCH, sizeof(CDDOCAUTOLAUNCH)},
        {_CDPABHIDE, sizeof(CDPABHIDE)},
        {_CDPABFORMREF, sizeof(CDPABFORMREF)},
        {_CDACTIONBAR, sizeof(CDACTIONBAR)},
        {_CDOLEOBJ_INFO, sizeof(CDOLEOBJ_INFO)},
        {_CDLSOBJECT, sizeof(CDLSOBJECT)},
        {_CDHTMLHEADER, sizeof(CDHTMLHEADER)},
        {_CDHTMLSEGMENT, sizeof(CDHTMLSEGMENT)},
        {_CDTEXTEFFECT, sizeof(CDTEXTEFFECT)},
        {_CDSTORAGELINK, sizeof(CDSTORAGELINK)},
        {_CDANCHOR, sizeof(CDANCHOR)},
        {_CDHORIZONTALRULE, sizeof(CDHORIZONTALRULE)},
        {_CDALTTEXT, sizeof(CDALTTEXT)},
        {_CDHTMLBEGIN, sizeof(CDHTMLBEGIN)},
        {_CDHTMLEND, sizeof(CDHTMLEND)},
        {_CDHTMLFORMULA, sizeof(CDHTMLFORMULA)},
        {_CDENDRECORD, sizeof(CDENDRECORD)},
        {_CDVERTICALALIGN, sizeof(CDVERTICALALIGN)},
        {_CDFLOAT, sizeof(CDFLOAT)},
        {_CDTIMERINFO, sizeof(CDTIMERINFO)},
        {_CDTABLEROWHEIGHT, sizeof(CDTABLEROWHEIGHT)},
        {_CDTRANSITION, sizeof(CDTRANSITION)},
        {_CDEMBEDDEDVIEW, sizeof(CDEMBEDDEDVIEW)},
        {_CDREGIONBEGIN, sizeof(CDREGIONBEGIN)},
        {_CDREGIONEND, sizeof(CDREGIONEND)},
        {_CDCELLBACKGROUNDDATA, sizeof(CDCELLBACKGROUNDDATA)},
        {_CDTARGET, sizeof(CDTARGET)},
        {_CDMAPELEMENT, sizeof(CDMAPELEMENT)},
        {_CDAREAELEMENT, sizeof(CDAREAELEMENT)},
        {_CDEMBEDDEDCTL, sizeof(CDEMBEDDEDCTL)},
        {_CDEVENT, sizeof(CDEVENT)},
        {_CDBLOBPART, sizeof(CDBLOBPART)},
        {_CDFIELDHINT, sizeof(CDFIELDHINT)},
        {_CDEMBEDDEDEDITCTL, sizeof(CDEMBEDDEDEDITCTL)},
        {_CDTABLEDATAEXTENSION, sizeof(CDTABLEDATAEXTENSION)},
        {_CDLARGEPARAGRAPH, sizeof(CDLARGEPARAGRAPH)},
        {_COLLATION, sizeof(COLLATION)},
        {808, sizeof(CDLAYER)},
        {822, sizeof(CDBACKGROUNDPROPERTIES)},
    };
    for (const auto& [type, size] : cases) EXPECT_EQ(ODSHostLength(type), size) << "type " << type;
}

TEST(OdsLayout, HeaderRecordFieldsInBothForms) {
    CDHEADER h{};
    h.Header.Signature = SIG_CD_HEADER;
    h.Header.Length = 50;
    h.FontPitchAndFamily = 0x20;
    std::strcpy(h.FontName, "Arial");
    h.Font = FONTID_MAKE(5, ISBOLD, 2, 12);
    h.HeadLength = 7;

    uint8_t canon[64] = {};
    void* out = canon;
    ASSERT_EQ(ODSWriteMemory(&out, _CDHEADER, &h, 1), NOERROR);
    EXPECT_EQ(static_cast<uint8_t*>(out) - canon, 43);
    EXPECT_EQ(Word(canon), SIG_CD_HEADER);
    EXPECT_EQ(Word(canon + 2), 50);
    EXPECT_EQ(canon[4], 0x20);
    EXPECT_STREQ(reinterpret_cast<char*>(canon + 5), "Arial");
    EXPECT_EQ(Dword(canon + 37), h.Font);
    EXPECT_EQ(Word(canon + 41), 7);

    CDHEADER back;
    std::memset(&back, 0xEE, sizeof back);
    void* in = canon;
    ASSERT_EQ(ODSReadMemory(&in, _CDHEADER, &back, 1), NOERROR);
    EXPECT_EQ(static_cast<uint8_t*>(in) - canon, 43);
    EXPECT_EQ(std::memcmp(&back, &h, sizeof h), 0) << "padding must come back zeroed";
}

TEST(OdsLayout, LongHeaderLengthMovesBetweenForms) {
    CDFILEHEADER f{};
    f.Header.Signature = SIG_CD_FILEHEADER;
    f.Header.Length = 0x01020304;
    f.nFileExtLen = 3;
    f.FileDataSize = 0xA0B0C0D0;
    f.SegCount = 2;
    uint8_t canon[24];
    void* out = canon;
    ODSWriteMemory(&out, _CDFILEHEADER, &f, 1);
    EXPECT_EQ(Word(canon), SIG_CD_FILEHEADER);
    EXPECT_EQ(Dword(canon + 2), 0x01020304u);
    EXPECT_EQ(Word(canon + 6), 3);
    EXPECT_EQ(Dword(canon + 8), 0xA0B0C0D0u);
    EXPECT_EQ(Dword(canon + 12), 2u);
}

TEST(OdsLayout, DoublesOfPositioningAreAlignedInHostForm) {
    CDPOSITIONING p{};
    p.Scheme = 1;
    p.ZIndex = 7;
    p.Top.Length = 1.5;
    p.Top.Units = 3;
    p.BrowserRightOffset = -2.25;
    uint8_t canon[72];
    void* out = canon;
    ODSWriteMemory(&out, 809, &p, 1);
    double top, right;
    std::memcpy(&top, canon + 8 + 2, 8);  // LENGTH_VALUE: Flags, then Length
    std::memcpy(&right, canon + 64, 8);
    EXPECT_EQ(top, 1.5);
    EXPECT_EQ(canon[8 + 10], 3);
    EXPECT_EQ(right, -2.25);
    EXPECT_EQ(offsetof(CDPOSITIONING, BrowserRightOffset), 112u);
}

TEST(OdsLayout, IterationsAdvanceAndBadArgumentsChangeNothing) {
    const uint8_t words[] = {1, 0, 2, 0, 3, 0, 4, 0};
    WORD got[4] = {};
    void* in = const_cast<uint8_t*>(words);
    ASSERT_EQ(ODSReadMemory(&in, _WORD, got, 3), NOERROR);
    EXPECT_EQ(static_cast<const uint8_t*>(in), words + 6);
    EXPECT_EQ(got[2], 3);
    EXPECT_EQ(got[3], 0);

    void* before = in;
    EXPECT_EQ(ODSReadMemory(&in, 4242, got, 1), ERR_ODS_TYPE);
    EXPECT_EQ(in, before);
    EXPECT_EQ(ODSReadMemory(nullptr, _WORD, got, 1), ERR_ODS_TYPE);
    EXPECT_EQ(ODSWriteMemory(&in, _WORD, nullptr, 1), ERR_ODS_TYPE);
}

struct HeaderCase {
    Bytes bytes;
    STATUS status;
    WORD signature;
    DWORD length;
    WORD headerSize;
};

TEST(RecordHeader, DecodesTheThreeFormsAndRefusesDamage) {
    const HeaderCase cases[] = {
        {{0x83, 0x04, 1, 0}, NOERROR, 0x0083, 4, 2},
        {{0x85, 0xFF, 0x0B, 0x00}, NOERROR, 0xFF85, 11, 4},
        {{0x99, 0x00, 0x1C, 0, 0, 0}, NOERROR, 0x0099, 28, 6},
        {{0x99, 0x00, 0x1C, 0}, ERR_CD_DAMAGED, 0, 0, 0},     // long header cut
        {{0x85, 0xFF, 0x0B}, ERR_CD_DAMAGED, 0, 0, 0},        // word header cut
        {{0x85, 0xFF, 0x02, 0x00}, ERR_CD_DAMAGED, 0, 0, 0},  // length below header
        {{0x99, 0x00, 0x03, 0, 0, 0}, ERR_CD_DAMAGED, 0, 0, 0},
        {{0x83, 0x01}, ERR_CD_DAMAGED, 0, 0, 0},
        {{0x83}, ERR_CD_DAMAGED, 0, 0, 0},
    };
    for (const auto& c : cases) {
        WORD sig = 0, size = 0;
        DWORD len = 0;
        STATUS st = ODSReadRecordHeader(c.bytes.data(), DWORD(c.bytes.size()), &sig, &len, &size);
        EXPECT_EQ(st, c.status) << "case of " << c.bytes.size() << " bytes, first " << int(c.bytes[0]);
        if (st == NOERROR) {
            EXPECT_EQ(sig, c.signature);
            EXPECT_EQ(len, c.length);
            EXPECT_EQ(size, c.headerSize);
        }
    }
}

struct Seen {
    std::vector<WORD> signatures;
    std::vector<Bytes> records;
    int stopAt = -1;
};

STATUS Collect(char* record, WORD sig, DWORD length, void* context) {
    auto* seen = static_cast<Seen*>(context);
    if (int(seen->signatures.size()) == seen->stopAt) return 4711;
    seen->signatures.push_back(sig);
    seen->records.emplace_back(reinterpret_cast<uint8_t*>(record),
                               reinterpret_cast<uint8_t*>(record) + length);
    return NOERROR;
}

RichText Sample() {
    RichText rt;
    rt.pardef().pabref(1).text("odd").text("even").para().graphic(10, 20).imageSegment({1, 2, 3});
    return rt;
}

void ExpectSameRecords(const Seen& seen, const RichText& rt) {
    ASSERT_EQ(seen.records.size(), rt.size());
    for (size_t i = 0; i < rt.size(); ++i) {
        EXPECT_EQ(seen.signatures[i], rt.records()[i].signature) << i;
        EXPECT_EQ(seen.records[i], rt.records()[i].canonical) << i;
    }
}

TEST(EnumComposite, MemoryWalkHandsOverEveryRecordInCanonicalForm) {
    RichText rt = Sample();
    Bytes value = rt.value();
    Seen seen;
    ASSERT_EQ(EnumCompositeMemory(value.data(), DWORD(value.size()), Collect, &seen), NOERROR);
    ExpectSameRecords(seen, rt);

    Bytes stream = rt.stream();  // without the type word
    Seen again;
    ASSERT_EQ(EnumCompositeMemory(stream.data(), DWORD(stream.size()), Collect, &again), NOERROR);
    ExpectSameRecords(again, rt);
}

TEST(EnumComposite, WalkerStatusStopsTheWalk) {
    Bytes value = Sample().value();
    Seen seen;
    seen.stopAt = 2;
    EXPECT_EQ(EnumCompositeMemory(value.data(), DWORD(value.size()), Collect, &seen), 4711);
    EXPECT_EQ(seen.records.size(), 2u);
}

TEST(EnumComposite, DamagedRecordEndsTheWalkWithoutReadingPastTheValue) {
    TempDataDir dir;
    RichText rt;
    rt.pabref(1).text("abc");
    Bytes value = rt.value();
    // A text record that claims 200 bytes where 10 remain.
    Bytes bad = CanonicalHeader(SIG_CD_TEXT, 200);
    bad.resize(10, 'x');
    value.insert(value.end(), bad.begin(), bad.end());
    LogCapture log;
    Seen seen;
    EXPECT_EQ(EnumCompositeMemory(value.data(), DWORD(value.size()), Collect, &seen), ERR_CD_DAMAGED);
    EXPECT_EQ(seen.records.size(), 2u);
    EXPECT_TRUE(log.contains("Damaged CD record"));

    // A trailing single byte is not a record.
    Bytes tail = rt.value();
    tail.push_back(0x85);
    Seen seen2;
    EXPECT_EQ(EnumCompositeMemory(tail.data(), DWORD(tail.size()), Collect, &seen2), NOERROR);
    EXPECT_EQ(seen2.records.size(), 2u);
}

TEST(EnumComposite, BufferWalkChecksTheBlock) {
    TempDataDir dir;
    RichText rt = Sample();
    Bytes value = rt.value();
    DHANDLE h = NULLHANDLE;
    ASSERT_EQ(OSMemAlloc(BLK_MEM_ALLOC, DWORD(value.size() + 4), &h), NOERROR);
    std::memcpy(static_cast<char*>(OSLockObject(h)) + 4, value.data(), value.size());
    OSUnlockObject(h);

    Seen seen;
    BLOCKID block{h, 4};
    ASSERT_EQ(EnumCompositeBuffer(block, DWORD(value.size()), Collect, &seen), NOERROR);
    ExpectSameRecords(seen, rt);

    Seen none;
    EXPECT_EQ(EnumCompositeBuffer(block, DWORD(value.size() + 1), Collect, &none), ERR_ODS_TYPE);
    EXPECT_EQ(EnumCompositeBuffer(BLOCKID{0, 0}, 2, Collect, &none), ERR_ODS_TYPE);
    EXPECT_EQ(EnumCompositeBuffer(block, DWORD(value.size()), nullptr, &none), ERR_ODS_TYPE);
    BYTE* text = static_cast<BYTE*>(OSLockObject(h)) + 4;
    text[0] = BYTE(TYPE_TEXT);
    text[1] = BYTE(TYPE_TEXT >> 8);
    OSUnlockObject(h);
    EXPECT_EQ(EnumCompositeBuffer(block, DWORD(value.size()), Collect, &none), ERR_ODS_TYPE);
    EXPECT_TRUE(none.records.empty());
    OSMemFree(h);
}

TEST(EnumComposite, FileWalk) {
    TempDataDir dir;
    RichText rt = Sample();
    Bytes value = rt.value();
    ASSERT_TRUE(dir.writeFile("body.cd", std::string(value.begin(), value.end())));
    Seen seen;
    ASSERT_EQ(EnumCompositeFile(dir.file("body.cd").c_str(), Collect, &seen), NOERROR);
    ExpectSameRecords(seen, rt);
    EXPECT_EQ(EnumCompositeFile(dir.file("missing.cd").c_str(), Collect, &seen), ERR_NOT_FOUND);
    EXPECT_EQ(EnumCompositeFile(nullptr, Collect, &seen), ERR_ODS_TYPE);
}

}  // namespace
