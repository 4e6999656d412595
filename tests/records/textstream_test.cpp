// Text runs written again through the record sink: font changes with their
// filter, highlights and replacements cut around the matches, the font
// probes, the language span, and what is copied or withheld.
#include <cstring>
#include <string>

#include "base/bytes.h"
#include "records/fonts.h"
#include "records/transforms.h"
#include "sink_fixture.h"

using namespace tolvo::test;

namespace {

// Skips the four header bytes and the four-byte font id. A record under 8 bytes would start the
// string past its end, so the caller checks for SIG_CD_TEXT first.
std::string TextOf(const Bytes& r) { return std::string(r.begin() + 8, r.end()); }
FONTID FontOf(const Bytes& r) { return Dword(r.data() + 4); }

// Only the low byte of the signature is stored. The second byte repeats the size of the whole
// record, 8, so both must change together if the record grows.
Bytes LanguageRecord(WORD signature) {
    Bytes r(8, 0);
    r[0] = BYTE(signature);
    r[1] = 8;
    r[4] = 7;  // the language-property id
    return r;
}

}  // namespace

// Each case loads a chain, fills the operands in info, calls Run once and compares the output
// records with the source nodes.
class TextStream : public SinkTest {
protected:
    // Points info at the first node of the new chain but leaves modifies, the operands and the
    // font settings as the last case set them. A failed ASSERT here returns from Load alone, not
    // from the calling test.
    void Load(const RichText& rt) {
        ASSERT_EQ(LoadValues({rt.value()}), 0);
        info->chain = context;
        info->current_node = context->first_node;
        info->generation.item = item.get();
    }
    // The handler gets no record of its own (null and zeros), so everything it works on comes from
    // info.
    STATUS Run(WORD operation) {
        info->operation = operation;
        return ProcessTextStream(nullptr, 0, 0, info.get());
    }
    void Fonts(const char* override, const char* filter) {
        ASSERT_EQ(ParseFontString(override, filter, item.get(), info->font_override, info->font_override_apply), 0);
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const Bytes& r : OutBytes())
            if (Sig(r) == SIG_CD_TEXT) texts.push_back(TextOf(r));
        return texts;
    }
    // Copies the source records byte for byte, so a plain copy-through can be compared directly
    // with OutBytes().
    std::vector<Bytes> Chain() const {
        std::vector<Bytes> all;
        for (record_storage* n : Nodes()) all.push_back(Data(n));
        return all;
    }
    DWORD LastSequence() const { return Nodes().back()->sequence; }
    // A new chain (and output) for the next case of a table.
    void Reload(const RichText& rt) {
        // Once the old chain is deleted, info still points into it until Load sets the new
        // pointers, so no Run may come between the two.
        if (context) DeleteBodyContext(session.get(), context);
        context = nullptr;
        FreshOutput();
        Load(rt);
    }
};

TEST_F(TextStream, ADoubleReplacementGivesFourTextRecordsInTheirOwnDress) {
    RichText rt;
    rt.begin(SIG_CD_TEXT).text("xxabyyab", Font(FONT_FACE_ROMAN, 12)).color(0, 0, 255).end(SIG_CD_TEXT);
    Load(rt);
    // The nodes are begin, text, colour, end, so index 2 is the colour record. It is copied before
    // the run to compare with each colour record written.
    const Bytes colour = Data(Nodes()[2]);
    info->modifies = 1;
    info->text_operand1 = "Q";
    info->text_operand2 = "ab";
    ASSERT_EQ(Run(TEXT_OP_REPLACE_TEXT), 0);

    // The matches in "xxabyyab" lie at offsets 2 and 6. That leaves "xx" and "yy" between them and
    // nothing after the last one, so no empty fifth text record may appear.
    EXPECT_EQ(Texts(), (std::vector<std::string>{"xx", "Q", "yy", "Q"}));
    std::vector<WORD> frame = {SIG_CD_BEGIN, SIG_CD_TEXT, SIG_CD_COLOR, SIG_CD_END};
    std::vector<WORD> expected;
    // Each of the four pieces needs its own begin, colour and end, which makes 16 records from the
    // 4 that were loaded.
    for (int i = 0; i < 4; ++i) expected.insert(expected.end(), frame.begin(), frame.end());
    EXPECT_EQ(Sigs(), expected);
    for (const Bytes& r : OutBytes()) {
        if (Sig(r) == SIG_CD_TEXT) {
            EXPECT_EQ(FontOf(r), Font(FONT_FACE_ROMAN, 12));
        } else if (Sig(r) == SIG_CD_COLOR) {
            EXPECT_EQ(r, colour);
        }
    }
    EXPECT_STREQ(session->message_buffer, "ab");
    EXPECT_EQ(info->skip_through, LastSequence());
    EXPECT_EQ(item->modified, 1);
    // The item keeps the first 8 bytes of the source text record, which are its header and font
    // id, without the text.
    EXPECT_EQ(std::memcmp(item->internal->saved_text_font, Data(Nodes()[1]).data(), 8), 0);
}

TEST_F(TextStream, TheSameLengthReplacementFillsAShortReplacementWithBlanks) {
    RichText rt;
    rt.text("xabcx");
    Load(rt);
    info->modifies = 1;
    info->text_operand1 = "Z";
    info->text_operand2 = "abc";
    // "Z" replaces three characters and so gets two blanks, which keeps the run at 5 characters.
    // TEXT_OP_REPLACE_TEXT does not pad: there "Q" stands alone for "ab".
    ASSERT_EQ(Run(OP_USER_REPLACE_TEXT), 0);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"x", "Z  ", "x"}));
}

TEST_F(TextStream, HighlightSplitsAroundMatchesAndIgnoresTheFilter) {
    RichText rt;
    rt.text("say hello, hello", Font(FONT_FACE_SWISS, 10));
    Load(rt);
    Fonts("+Bold", "serif");  // the filter would reject the run's font
    info->modifies = 1;
    info->text_operand2 = "hello";
    info->operand2 = 5;
    ASSERT_EQ(Run(TEXT_OP_HIGHLIGHT_TEXT), 0);
    // The 16 characters split into 4, 5, 2 and 5, and joined again they give the source text. Only
    // the matched pieces may take the bold font; the text between them keeps the plain one.
    EXPECT_EQ(Texts(), (std::vector<std::string>{"say ", "hello", ", ", "hello"}));
    std::vector<Bytes> out = OutBytes();
    EXPECT_EQ(FontOf(out[0]), Font(FONT_FACE_SWISS, 10));
    EXPECT_EQ(FontOf(out[1]), Font(FONT_FACE_SWISS, 10, ISBOLD));
    EXPECT_EQ(FontOf(out[2]), Font(FONT_FACE_SWISS, 10));
}

TEST_F(TextStream, ARunWithoutTheSearchTextIsWrittenAgainWhateverTheCopyThrough) {
    RichText rt;
    rt.text("nothing here").para();
    Load(rt);
    const Bytes original = Data(Nodes()[0]);
    info->text_operand2 = "absent";
    ASSERT_EQ(Run(TEXT_OP_HIGHLIGHT_TEXT), 0);  // modifies off
    ASSERT_EQ(OutBytes().size(), 1u);
    EXPECT_EQ(OutBytes()[0], original);
    // The run ends at the text record, so the paragraph after it stays outside skip_through and is
    // not written here.
    EXPECT_EQ(info->skip_through, Nodes()[0]->sequence);
    EXPECT_EQ(item->modified, 0);
}

TEST_F(TextStream, AFontTheFilterRejectsIsCopiedOnlyByARewrite) {
    RichText rt;
    rt.begin(SIG_CD_TEXT).text("keep", Font(FONT_FACE_SWISS, 10)).color(1, 2, 3).end(SIG_CD_TEXT).para();
    // A Swiss face does not pass "monospace", so the font stays as it is either way; modifies
    // alone decides whether the whole bracket is copied or withheld.
    for (DWORD copyThrough : {1u, 0u}) {
        SCOPED_TRACE(copyThrough);
        Reload(rt);
        Fonts("serif", "monospace");
        info->modifies = copyThrough;
        ASSERT_EQ(Run(TEXT_OP_CHANGE_FONT), 0);
        std::vector<Bytes> chain = Chain();
        chain.pop_back();  // the paragraph is no part of the run
        EXPECT_EQ(OutBytes(), copyThrough ? chain : std::vector<Bytes>{});
        // The run counts as handled up to its end record even when nothing was written. Otherwise
        // its remaining records would still be ahead of the caller.
        EXPECT_EQ(info->skip_through, Nodes()[3]->sequence);
    }
}

// A face fits into the font id of the text record. A shadow needs an effect record ahead of the
// text, and a colour needs a record after it, with a begin and end pair around both.
TEST_F(TextStream, FontChangesAddAnEffectRecordOrAColourBracketWhenTheNewFontNeedsThem) {
    struct Case {
        const char* font;
        std::vector<WORD> sigs;
    } cases[] = {
        {"serif", {SIG_CD_TEXT}},
        {"+Shadow", {SIG_CD_TEXTEFFECT, SIG_CD_TEXT}},
        {"#FF0000", {SIG_CD_BEGIN, SIG_CD_TEXT, SIG_CD_COLOR, SIG_CD_END}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.font);
        RichText rt;
        rt.text("abc");
        Reload(rt);
        Fonts(c.font, "");
        info->modifies = 1;
        ASSERT_EQ(Run(TEXT_OP_CHANGE_FONT), 0);
        EXPECT_EQ(Sigs(), c.sigs);
        EXPECT_EQ(Texts(), std::vector<std::string>{"abc"});
        Bytes text = First(SIG_CD_TEXT);
        // First gives empty bytes for a record that is absent, so these checks apply just to the
        // rows that expect one; the signature list above proves that it is there.
        if (!First(SIG_CD_TEXTEFFECT).empty()) {
            EXPECT_EQ(FontOf(First(SIG_CD_TEXTEFFECT)), FontOf(text));
        }
        if (!First(SIG_CD_COLOR).empty()) {
            Bytes colour = First(SIG_CD_COLOR);
            ASSERT_EQ(colour.size(), 8u);
            EXPECT_EQ(colour[4], 0xFF);  // red
            EXPECT_EQ(colour[5], 0);
        }
        EXPECT_EQ(item->modified, 1);
    }
}

TEST_F(TextStream, AnEffectRecordGovernsTheRunAndTakesTheNewFont) {
    RichText rt;
    rt.textEffect(Font(FONT_FACE_TYPEWRITER, 9, ISSHADOW), "").text("t", Font(FONT_FACE_SWISS, 10));
    Load(rt);
    Fonts("14", "monospace");  // only the effect's face passes the filter
    info->modifies = 1;
    ASSERT_EQ(Run(TEXT_OP_CHANGE_FONT), 0);
    EXPECT_EQ(Sigs(), (std::vector<WORD>{SIG_CD_TEXTEFFECT, SIG_CD_TEXT}));
    // "14" changes the size alone: 9 becomes 14, while the typewriter face and the shadow stay.
    // The text record takes the same id, so its own Swiss 10 is lost.
    EXPECT_EQ(FontOf(First(SIG_CD_TEXTEFFECT)), Font(FONT_FACE_TYPEWRITER, 14, ISSHADOW));
    EXPECT_EQ(FontOf(First(SIG_CD_TEXT)), Font(FONT_FACE_TYPEWRITER, 14, ISSHADOW));
}

TEST_F(TextStream, TheLanguageSpanIsDroppedOnlyWhenTheTagIsCleared) {
    RichText rt;
    rt.begin(SIG_CD_TEXT)
        .raw(SIG_CD_LANGUAGE_BEGIN, LanguageRecord(SIG_CD_LANGUAGE_BEGIN))
        .text("bonjour")
        .raw(SIG_CD_LANGUAGE_END, LanguageRecord(SIG_CD_LANGUAGE_END))
        .end(SIG_CD_TEXT);
    Load(rt);
    info->modifies = 1;
    // With no text_operand1 set, the operation clears the tag: both language records go and the
    // outer pair stays.
    ASSERT_EQ(Run(TEXT_OP_LANGUAGE_TAG), 0);
    EXPECT_EQ(Sigs(), (std::vector<WORD>{SIG_CD_BEGIN, SIG_CD_TEXT, SIG_CD_END}));
    EXPECT_EQ(info->skip_through, LastSequence());

    // A font change keeps the span around the text it writes.
    FreshOutput();
    Fonts("serif", "");
    ASSERT_EQ(Run(TEXT_OP_CHANGE_FONT), 0);
    // The outer begin and end are not written this time, because a new face needs no colour
    // bracket. The same loaded chain serves all three runs, so only the output is renewed.
    EXPECT_EQ(Sigs(), (std::vector<WORD>{SIG_CD_LANGUAGE_BEGIN, SIG_CD_TEXT, SIG_CD_LANGUAGE_END}));

    // A tag to set is not this handler's: the run is only copied.
    FreshOutput();
    info->text_operand1 = "fr";
    ASSERT_EQ(Run(TEXT_OP_LANGUAGE_TAG), 0);
    EXPECT_EQ(OutBytes(), Chain());
}

TEST_F(TextStream, ProbesAnswerAndWriteNothing) {
    RichText rt;
    rt.begin(SIG_CD_TEXT).text("x", Font(FONT_FACE_ROMAN, 12, ISBOLD)).color(255, 0, 0).end(SIG_CD_TEXT);
    Load(rt);
    Fonts("", "serif");
    // The buffer starts as "0" so that the "1" below must come from the probe.
    std::strcpy(session->message_buffer, "0");
    ASSERT_EQ(Run(TEXT_OP_FONT_IN_USE), 0);
    EXPECT_STREQ(session->message_buffer, "1");
    EXPECT_EQ(info->done_once, 1u);

    // Cleared again, so that the 1 checked after the second probe is its own and not left from the
    // first.
    info->done_once = 0;
    info->operand1 = FONT_PROPERTY_POINT_SIZE;
    ASSERT_EQ(Run(TEXT_OP_FONT_PROPERTY), 0);
    EXPECT_STREQ(session->work_text, "12pt");
    EXPECT_EQ(info->done_once, 1u);
    EXPECT_TRUE(OutBytes().empty());
    EXPECT_EQ(info->skip_through, LastSequence());

    Fonts("", "monospace");
    std::strcpy(session->message_buffer, "0");
    info->done_once = 0;
    ASSERT_EQ(Run(TEXT_OP_FONT_IN_USE), 0);
    // Roman does not pass "monospace": the answer stays "0" and done_once stays 0, which leaves
    // later runs free to answer.
    EXPECT_STREQ(session->message_buffer, "0");
    EXPECT_EQ(info->done_once, 0u);
}

TEST_F(TextStream, ARunWithoutTextOrWithoutANodeWritesNothing) {
    RichText rt;
    rt.textEffect(Font(), "").para().text("later");
    Load(rt);
    info->modifies = 1;
    // The paragraph ends the run before any text is met. The handler must report this and not
    // reach on to "later", which belongs to another run.
    EXPECT_EQ(Run(TEXT_OP_CHANGE_FONT), kBadArgument);
    EXPECT_TRUE(OutBytes().empty());
    info->current_node = nullptr;
    // A value other than 0 shows that the handler resets skip_through itself when there is no
    // current node.
    info->skip_through = 9;
    EXPECT_EQ(Run(TEXT_OP_CHANGE_FONT), 0);
    EXPECT_EQ(info->skip_through, 0u);
}
