// Canonical and host record forms: the signature table against the platform's
// ODS layouts, round trips of built records, length limits, records carried
// unchanged, long and byte headers, paragraph extensions and resource data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>

#include <vadav/cdrecords.h>

#include "fixture_richtext.h"
#include "item/canonical.h"
#include "session/session.h"
#include "temp_data.h"

using namespace tolvo::test;

namespace {

class CanonicalTest : public ::testing::Test {
protected:
    void SetUp() override {
        session = std::make_unique<LSXLsiSession>();
        scratch.session = session.get();
    }
    // Runs before the members are destroyed, so the session that the scratch points to still
    // exists when the buffers are released.
    void TearDown() override { ReleaseRecordFormScratch(&scratch); }

    // Passes the length in and takes the converted length back through the same variable. The
    // result is copied out at once because the next conversion on this scratch writes over the
    // buffer. A refused record comes back empty and so compares unequal to any real one.
    Bytes ToHost(const Bytes& canonical, WORD sig) {
        DWORD len = DWORD(canonical.size());
        char* out = ConvertFromCanonicalData(
            &scratch, reinterpret_cast<char*>(const_cast<uint8_t*>(canonical.data())), sig, &len);
        return out ? Bytes(out, out + len) : Bytes{};
    }
    // The opposite direction, with the same rules for length, copying and refusal.
    Bytes ToCanonical(const Bytes& host, WORD sig) {
        DWORD len = DWORD(host.size());
        char* out = ConvertToCanonicalData(
            &scratch, reinterpret_cast<char*>(const_cast<uint8_t*>(host.data())), sig, &len);
        return out ? Bytes(out, out + len) : Bytes{};
    }

    // Declared before the session, so it is destroyed after it.
    TempDataDir dir;
    std::unique_ptr<LSXLsiSession> session;
    record_form_scratch scratch{};
};

TEST_F(CanonicalTest, TableAgreesWithThePlatformLayouts) {
    // The counter is a DWORD because a WORD would wrap from 0xFFFF to 0 and the loop would not
    // end.
    for (DWORD s = 0; s <= 0xFFFF; ++s) {
        const record_form_info* info = FindRecordForm(WORD(s));
        // Skips signatures without an entry and entries without a fixed host length, which have
        // nothing to compare. 0x0052 is left out here and checked below against plain numbers.
        if (!info || info->host_length == 0 || info->signature == 0x0052) continue;
        EXPECT_EQ(ODSHostLength(info->ods_type), info->host_length) << std::hex << s;
        EXPECT_GT(ODSLength(info->ods_type), 0) << std::hex << s;
    }
    // The host form is the longer one, 48 bytes against 43, since its fields are aligned. The
    // second argument is the answer for a signature with no fixed length of its own in that form:
    // 77 comes straight back for 0xFF50, and for the host form of a metafile.
    EXPECT_EQ(CanonicalLength(SIG_CD_HEADER, 0), 43);
    EXPECT_EQ(NonCanonicalLength(SIG_CD_HEADER, 0), 48);
    EXPECT_EQ(CanonicalLength(0x0052, 0), 20);
    EXPECT_EQ(NonCanonicalLength(0x0052, 0), 20);
    EXPECT_EQ(NonCanonicalLength(SIG_CD_METAFILE, 77), 77);
    EXPECT_EQ(CanonicalLength(SIG_CD_METAFILE, 77), ODSLength(_CDMETAFILE));
    EXPECT_EQ(CanonicalLength(0xFF50, 77), 77);
    EXPECT_EQ(NonCanonicalLength(0xFF50, 77), 77);
    // The saver's single look-up answers as the two it stands for.
    for (DWORD s = 0; s <= 0xFFFF; ++s) {
        // Starts as the opposite of the right answer, so a look-up that forgets to set it fails
        // the second check.
        bool same = !SameInBothForms(WORD(s));
        EXPECT_EQ(HostFixedLength(WORD(s), 77, &same), NonCanonicalLength(WORD(s), 77)) << std::hex << s;
        EXPECT_EQ(same, SameInBothForms(WORD(s))) << std::hex << s;
    }
}

// The fixture keeps every built record in both forms. Each direction is compared with the stored
// form and not with the other's output, so two errors that cancel out would still show.
TEST_F(CanonicalTest, BuiltRecordsRoundTrip) {
    RichText rt;
    NOTELINK link = MakeNoteLink(100);
    rt.pardef({.id = 3, .extension = 20})
        .pabref(3)
        .text("Hello", Font(FONT_FACE_ROMAN, 12, ISBOLD))
        .para()
        .tableBegin({.pretable = true, .rows = 1, .columns = 2, .name = "grid"})
        .cell()
        .text("a")
        .cell()
        .text("b")
        .tableEnd()
        .hotspotBegin(HOTSPOTREC_TYPE_POPUP, 0x8, "popup text")
        .hotspotEnd()
        .linkExport2(link, "comment", "hint", "anchor")
        .urlLink("http://example.com/")
        .idName("id1", "cls", "", "title", "", "name")
        .color(1, 2, 3)
        .image(CDIMAGETYPE_GIF, 30, 20, Bytes(25, 7))
        .bitmapHeader(4, 5);
    for (const FxRecord& r : rt.records()) {
        EXPECT_EQ(ToHost(r.canonical, r.signature), r.host) << std::hex << r.signature;
        EXPECT_EQ(ToCanonical(r.host, r.signature), r.canonical) << std::hex << r.signature;
    }
}

// 64382 bytes is the longest record converted. One byte more gives null and leaves the length
// variable as it was.
TEST_F(CanonicalTest, LengthLimit) {
    // A text record (same fixed length in both forms) at the limit and one past it.
    for (DWORD len : {64382u, 64383u}) {
        Bytes rec(len, 'x');
        WORD sig = SIG_CD_TEXT;
        // Signature 0xFF85 in little-endian order. The 0xFF says that a length word follows: 64382
        // is 0xFB7E, stored as 7E FB.
        std::memcpy(rec.data(), "\x85\xFF", 2);
        rec[2] = BYTE(len);
        rec[3] = BYTE(len >> 8);
        // One variable for each direction, since a successful call writes its result length there.
        DWORD l1 = len, l2 = len;
        char* host = ConvertFromCanonicalData(&scratch, reinterpret_cast<char*>(rec.data()), sig, &l1);
        char* canon = ConvertToCanonicalData(&scratch, reinterpret_cast<char*>(rec.data()), sig, &l2);
        if (len == 64382) {
            ASSERT_NE(host, nullptr);
            ASSERT_NE(canon, nullptr);
            EXPECT_EQ(l2, len);
            // Only the second result is compared, because both calls answer with the same buffer
            // and the first text has been written over by then.
            EXPECT_EQ(std::memcmp(canon, rec.data(), len), 0);
        } else {
            EXPECT_EQ(host, nullptr);
            EXPECT_EQ(canon, nullptr);
            EXPECT_EQ(l1, len);
            EXPECT_EQ(l2, len);
        }
    }
    // A conversion without a length pointer or without a scratch is refused with null.
    Bytes rec{0x83, 4, 1, 0};
    EXPECT_EQ(ConvertFromCanonicalData(&scratch, reinterpret_cast<char*>(rec.data()), 0x83, nullptr),
              nullptr);
    DWORD len = 4;
    EXPECT_EQ(ConvertFromCanonicalData(nullptr, reinterpret_cast<char*>(rec.data()), 0x83, &len), nullptr);
}

// One record for each wider header: 0xFF in the second byte is followed by a length word, 0 by a
// length dword. The lengths stored are the true ones, 9, 11 and 6. With no fixed layout to convert
// by, or none for the host form, the bytes must come back as they went in.
TEST_F(CanonicalTest, UnknownSignaturePassesThroughUnchanged) {
    const Bytes wordForm{0x50, 0xFF, 9, 0, 1, 2, 3, 4, 5};
    const Bytes longForm{0x13, 0x00, 11, 0, 0, 0, 9, 8, 7, 6, 5};
    const Bytes metafile{0x87, 0xFF, 6, 0, 0xAA, 0xBB};
    for (const auto& [rec, sig] : {std::pair{wordForm, WORD(0xFF50)}, std::pair{longForm, WORD(0x0013)},
                                   std::pair{metafile, WORD(SIG_CD_METAFILE)}}) {
        EXPECT_EQ(ToHost(rec, sig), rec);
        EXPECT_EQ(ToCanonical(rec, sig), rec);
    }
}

TEST_F(CanonicalTest, LongHeaderRecordGrowsAndShrinks) {
    // A file header with its 3-byte extension text (canonical 24 + 4).
    CDFILEHEADER f{};
    // The text counts 3 bytes, but 4 are appended: the NUL fills it up to an even length. The
    // string_view needs its explicit 4 to keep that NUL.
    f.nFileExtLen = 3;
    f.FileDataSize = 12345;
    f.SegCount = 2;
    RichText rt;
    rt.record(SIG_CD_FILEHEADER, _CDFILEHEADER, &f, sizeof f, std::string_view("gif\0", 4));
    const Bytes canonical = rt.records()[0].canonical;
    ASSERT_EQ(canonical.size(), 28u);

    Bytes host = ToHost(canonical, SIG_CD_FILEHEADER);
    ASSERT_EQ(host.size(), 32u);
    // The header's length has to be rewritten along with the size. The host form gains two bytes
    // after the signature and two after the extension length, so 24 + 4 becomes 28 + 4, and the
    // data size stands at byte 12.
    EXPECT_EQ(Dword(host.data() + 4), 32u);
    EXPECT_EQ(Dword(host.data() + 12), 12345u);
    EXPECT_EQ(std::memcmp(host.data() + 28, "gif", 4), 0);

    Bytes back = ToCanonical(host, SIG_CD_FILEHEADER);
    EXPECT_EQ(back, canonical);
}

TEST_F(CanonicalTest, ByteHeaderRecordsKeepTheirBody) {
    // These have the same layout in both forms, so the conversion must not touch a byte.
    for (WORD sig : {WORD(SIG_CD_TABLEEND), WORD(SIG_CD_NESTEDTABLEEND)}) {
        const Bytes rec{BYTE(sig), 8, 1, 2, 3, 4, 5, 6};
        EXPECT_EQ(ToHost(rec, sig), rec);
        EXPECT_EQ(ToCanonical(rec, sig), rec);
    }
    // A style name grows by its alignment: the length byte follows.
    Bytes canon(44 + 4, 0);
    canon[0] = 0xA6;
    canon[1] = BYTE(canon.size());
    canon[2] = 0x11;  // Flags
    canon[6] = 9;     // PABID
    canon[44] = 2;    // the word behind the fixed part, then 2 bytes
    canon[46] = 'x';
    // The fields move by different amounts: the flags go from 2 to 4 and the id from 6 to 8, but
    // the tail goes from 44 to 48. The record grows from 48 to 52 bytes, and the length byte at 1
    // must say so.
    Bytes host = ToHost(canon, SIG_CD_STYLENAME);
    ASSERT_EQ(host.size(), 52u);
    EXPECT_EQ(host[1], 52);
    EXPECT_EQ(host[4], 0x11);
    EXPECT_EQ(host[8], 9);
    EXPECT_EQ(host[48], 2);
    EXPECT_EQ(host[50], 'x');
    EXPECT_EQ(ToCanonical(host, SIG_CD_STYLENAME), canon);
}

TEST_F(CanonicalTest, ParagraphDefinitionExtensions) {
    // The definition may end without an extension or after part of one. The host form is 2 bytes
    // longer than the canonical one whatever the extension's length.
    for (int ext : {0, 12, 16, 20}) {
        PabDef def;
        def.id = 4;
        def.extension = ext;
        // Six words fill the first 12 bytes, then two dwords of 4 bytes each end at 16 and 20. In
        // the host record they stand at 72 + 12 = 84 and 72 + 16 = 88, and are read below only if
        // the extension reaches that far.
        def.ext = {1, 2, 3, 4, 5, 6, 0x01020304, 0x0A0B0C0D};
        RichText rt;
        rt.pardef(def);
        const FxRecord& r = rt.records()[0];
        ASSERT_EQ(r.canonical.size(), size_t(70 + ext));
        Bytes host = ToHost(r.canonical, SIG_CD_PABDEFINITION);
        ASSERT_EQ(host.size(), size_t(72 + ext)) << ext;
        EXPECT_EQ(Word(host.data() + 2), 72 + ext);
        EXPECT_EQ(host, r.host) << ext;
        if (ext >= 16) {
            EXPECT_EQ(Dword(host.data() + 84), 0x01020304u);
        }
        if (ext == 20) {
            EXPECT_EQ(Dword(host.data() + 88), 0x0A0B0C0Du);
        }
        EXPECT_EQ(ToCanonical(host, SIG_CD_PABDEFINITION), r.canonical) << ext;
    }
}

// Builds a resource record: 28 fixed bytes, then server hint, file hint, typed data and main data
// in that order. The typed part has no length field. Lengths are written as single bytes, so the
// whole record must stay below 256.
Bytes Resource(DWORD flags, WORD type, const Bytes& serverHint, const Bytes& fileHint, const Bytes& typed,
               const Bytes& main) {
    Bytes rec(28, 0);
    rec[0] = 0xF6;
    rec[1] = 0xFF;
    std::memcpy(rec.data() + 4, &flags, 4);
    rec[8] = BYTE(type);
    rec[12] = BYTE(main.size());
    rec[14] = BYTE(serverHint.size());
    rec[16] = BYTE(fileHint.size());
    for (const Bytes* part : {&serverHint, &fileHint, &typed, &main})
        rec.insert(rec.end(), part->begin(), part->end());
    // Set last, when all the parts are in place and the size is final.
    rec[2] = BYTE(rec.size());
    return rec;
}

TEST_F(CanonicalTest, ResourceRecordsCarryHintsLinksAndData) {
    NOTELINK link = MakeNoteLink(7);
    Bytes linkBytes(reinterpret_cast<uint8_t*>(&link), reinterpret_cast<uint8_t*>(&link) + sizeof link);
    const Bytes cases[] = {
        Resource(0, CDRESOURCE_TYPE_NOTELINK, {'s', 'v'}, {'f'}, {3, 0}, {'a', 'n'}),
        Resource(CDRESOURCE_FLAGS_NOTELINKINLINE, CDRESOURCE_TYPE_NOTELINK, {}, {'f', 'h'}, linkBytes, {'x'}),
        Resource(0, CDRESOURCE_TYPE_URL, {}, {}, {}, {'h', 't', 't', 'p'}),
        Resource(0, CDRESOURCE_TYPE_NAMEDELEMENT, {'s'}, {}, {1, 2, 3, 4, 5, 6, 7, 8}, {'n', 'm'}),
        Resource(0, 9, {}, {}, {}, {1, 2, 3}),
        // Hint lengths that overrun the record are not followed past its end.
        Resource(0, CDRESOURCE_TYPE_URL, {}, {}, {}, {}),
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        Bytes rec = cases[i];
        // Only the last case is damaged: it claims a 200-byte server hint in a record of 28 bytes
        // and must still come back unchanged.
        if (i + 1 == std::size(cases)) rec[14] = 200;
        EXPECT_EQ(ToHost(rec, SIG_CD_HREF), rec) << i;
        EXPECT_EQ(ToCanonical(rec, SIG_CD_HREF), rec) << i;
    }
}

// The fixed part of a text record is 8 bytes and this one has 6. It is refused with its length
// left alone, and the log names the damage.
TEST_F(CanonicalTest, ShortRecordIsRefusedAndReported) {
    LogCapture log;
    Bytes rec{0x85, 0xFF, 6, 0, 1, 2};  // a text record without its font id
    DWORD len = 6;
    EXPECT_EQ(ConvertFromCanonicalData(&scratch, reinterpret_cast<char*>(rec.data()), SIG_CD_TEXT, &len),
              nullptr);
    EXPECT_EQ(len, 6u);
    EXPECT_TRUE(log.contains("Damaged rich text record"));
}

// Equal pointers show that a result lives only until the next conversion on the same scratch:
// after the second call the buffer holds the paragraph definition and the text is gone.
TEST_F(CanonicalTest, ConversionsShareOneBufferAndLeaveTheInputAlone) {
    RichText rt;
    rt.text("one").pardef();
    Bytes text = rt.records()[0].canonical;
    Bytes pab = rt.records()[1].canonical;
    const Bytes pabBefore = pab;
    DWORD l1 = DWORD(text.size()), l2 = DWORD(pab.size());
    char* first = ConvertFromCanonicalData(&scratch, reinterpret_cast<char*>(text.data()), SIG_CD_TEXT, &l1);
    char* second =
        ConvertFromCanonicalData(&scratch, reinterpret_cast<char*>(pab.data()), SIG_CD_PABDEFINITION, &l2);
    EXPECT_EQ(first, second);
    EXPECT_EQ(Word(reinterpret_cast<uint8_t*>(second)), SIG_CD_PABDEFINITION);
    EXPECT_EQ(pab, pabBefore);

    DWORD l3 = l2;
    // Copied out first, because converting back writes into the very buffer that holds this
    // record.
    Bytes host(second, second + l2);
    char* third =
        ConvertToCanonicalData(&scratch, reinterpret_cast<char*>(host.data()), SIG_CD_PABDEFINITION, &l3);
    EXPECT_EQ(third, first);
    EXPECT_NE(scratch.record_copy_buffer, nullptr);
}

TEST_F(CanonicalTest, ArbitraryBytesNeverReadPastTheRecord) {
    // Every signature of the table, every length around its fixed parts, both
    // directions, over noise; the sanitizer build checks the reads.
    LogCapture log;
    // A fixed seed makes the noise the same in every run, so a failure can be repeated.
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    for (DWORD s = 0; s <= 0xFFFF; ++s) {
        const record_form_info* info = FindRecordForm(WORD(s));
        if (!info) continue;
        // The longer of the two fixed parts, so with 48 bytes more both directions see records cut
        // short, exact and with a tail.
        WORD longest = std::max(NonCanonicalLength(WORD(s), 0), CanonicalLength(WORD(s), 0));
        for (DWORD len = 0; len <= DWORD(longest) + 48; ++len) {
            for (bool toHost : {true, false}) {
                // Allocated at exactly the record's length, so one byte read too far leaves the
                // block and the sanitizer can catch it.
                std::vector<char> rec(len);
                for (char& c : rec) c = char(next() >> 24);
                // For signatures with a zero high byte, the second byte of the record picks the
                // header: 0 stands for a dword length, 8 is itself the length. Plain noise would
                // seldom hit the 0.
                if (len >= 2 && (s & 0xFF00) == 0) rec[1] = char(next() & 1 ? 0 : 8);
                DWORD l = len;
                char* out = toHost ? ConvertFromCanonicalData(&scratch, rec.data(), WORD(s), &l)
                                   : ConvertToCanonicalData(&scratch, rec.data(), WORD(s), &l);
                if (out) {
                    EXPECT_LT(l, RECORD_SCRATCH_SIZE);
                }
            }
        }
    }
}

// The scratch is all zero, with no session, and must still get its buffer. A graphic grows from 28
// to 32 bytes. Releasing sets the pointer back to null, so nothing is left pointing at freed
// memory.
TEST(CanonicalScratch, WorksWithoutASession) {
    record_form_scratch scratch{};
    RichText rt;
    rt.graphic(10, 20, true);
    Bytes canon = rt.records()[0].canonical;
    DWORD len = DWORD(canon.size());
    char* host =
        ConvertFromCanonicalData(&scratch, reinterpret_cast<char*>(canon.data()), SIG_CD_GRAPHIC, &len);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(len, 32u);
    EXPECT_EQ(NonCanonicalLength(SIG_CD_GRAPHIC, 0), 32);
    EXPECT_EQ(CanonicalLength(SIG_CD_GRAPHIC, 0), 28);
    ReleaseRecordFormScratch(&scratch);
    EXPECT_EQ(scratch.record_conversion_buffer, nullptr);
}

}  // namespace
