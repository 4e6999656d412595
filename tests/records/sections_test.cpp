// The records that open a section, built through the record sink: the title
// font and bar colour a caller (the HTML import) gives, an unreadable border
// colour, the record order, and nothing at all when the paragraph string is
// refused.
#include <cstring>

#include "records/services.h"
#include "sink_fixture.h"

namespace tolvo::test {
namespace {

int applied = 0;

/* Stands in for the chunk engine's paragraph strings: marks the definition. */
STATUS MarkDefinition(OrvekRTItem*, const char* text, BYTE* definition) {
    ++applied;
    return std::strstr(text, "Justify='Left'") ? (definition[offsetof(CDPABDEFINITION, JustifyMode)] = 0, 0)
                                               : kBadArgument;
}

class SectionBeginTest : public SinkTest {
protected:
    void SetUp() override {
        SinkTest::SetUp();
        saved_ = BuilderEngine();
        SetBuilderEngine({MarkDefinition, saved_.append_records});
        PrepareParagraphTemplates(ctx);
        info->text_operand1 = "Title";
        applied = 0;
    }
    void TearDown() override {
        SetBuilderEngine(saved_);
        session->operation_properties = nullptr;
        SinkTest::TearDown();
    }
    builder_engine_service saved_{};
};

TEST_F(SectionBeginTest, RecordsInOrderWithTheTitleFontAndBarColour) {
    const DWORD font = FONTID_MAKE(FONT_FACE_ROMAN, ISBOLD, 0, 14);
    ASSERT_EQ(GenerateSectionBegin(info.get(), &font, 0x00332211), 0);
    EXPECT_EQ(applied, 1);
    const WORD B = SIG_CD_BEGIN, T = SIG_CD_TEXT;
    // Without a current record no text follows the body's reference.
    EXPECT_EQ(Sigs(), (std::vector<WORD>{SIG_CD_PARAGRAPH, SIG_CD_PABDEFINITION, SIG_CD_PABREFERENCE, T, B,
                                         SIG_CD_V4HOTSPOTBEGIN, B, SIG_CD_BAR, SIG_CD_COLOR, SIG_CD_END, T,
                                         SIG_CD_PARAGRAPH, SIG_CD_PABREFERENCE}));
    const Bytes bar = First(SIG_CD_BAR);
    ASSERT_GE(bar.size(), 14u);
    EXPECT_EQ(Dword(bar.data() + offsetof(CDBAR, FontID)), font);
    const Bytes colour = First(SIG_CD_COLOR);
    EXPECT_EQ(colour[4], 0x11);
    EXPECT_EQ(colour[5], 0x22);
    EXPECT_EQ(colour[6], 0x33);
    // The body's text is plain face 1, 10 points again.
    const std::vector<Bytes> all = OutBytes();
    EXPECT_EQ(Dword(all[10].data() + 4), FONTID_MAKE(FONT_FACE_SWISS, 0, 0, 10));
}

TEST_F(SectionBeginTest, UnreadableBorderColourGivesTheDefault) {
    session->operation_properties = "BorderColor=notacolour";
    const DWORD font = FONTID_MAKE(FONT_FACE_SWISS, 0, 0, 12);
    ASSERT_EQ(GenerateSectionBegin(info.get(), &font, 0x00665544), 0);
    const Bytes colour = First(SIG_CD_COLOR);
    ASSERT_EQ(colour.size(), 8u);
    EXPECT_EQ(colour[4], 0x44);
    EXPECT_EQ(colour[5], 0x55);
    EXPECT_EQ(colour[6], 0x66);
}

TEST_F(SectionBeginTest, ARefusedParagraphStringWritesNothing) {
    SetBuilderEngine({[](OrvekRTItem*, const char*, BYTE*) -> STATUS { return kValueTooBig; },
                      saved_.append_records});
    EXPECT_EQ(GenerateSectionBegin(info.get(), nullptr, 0), kValueTooBig);
    EXPECT_TRUE(Sigs().empty());
}

}  // namespace
}  // namespace tolvo::test
