// The soundness check the rich-text tests run after their writes: it passes
// what the record fixture writes and names each kind of damage.
#include <gtest/gtest.h>

#include <vadav/cdrecords.h>

#include "fixture_richtext.h"
#include "rich_text_soundness.h"

using namespace tolvo::test;

namespace {

// The hotspot is closed before the BEGIN that encloses it, and paragraph definition 1 comes before
// the reference to it. Swapping either pair would turn this into one of the damaged values tested
// below.
RichText Sound() {
    RichText rt;
    rt.pardef({.id = 1}).pabref(1).text("Grüße").para();
    rt.tableBegin({.pretable = true, .rows = 1, .columns = 2}).cell().text("a").cell().text("b").tableEnd();
    rt.begin(SIG_CD_V4HOTSPOTBEGIN).hotspotBegin(HOTSPOTREC_TYPE_BUTTON, 0, "x", SIG_CD_V4HOTSPOTBEGIN);
    rt.text("in").hotspotEnd(SIG_CD_V4HOTSPOTEND).end(SIG_CD_V4HOTSPOTBEGIN);
    rt.htmlBegin().text("<b>").htmlEnd();
    return rt;
}

}  // namespace

TEST(RichTextSoundness, WhatTheFixtureWritesIsSound) {
    EXPECT_EQ(RichTextValuesFaults({Sound().value()}), "");
    // Split into values, the brackets stay open across them.
    EXPECT_GT(Sound().values(40).size(), 2u);
    EXPECT_EQ(RichTextValuesFaults(Sound().values(40)), "");
}

TEST(RichTextSoundness, EachDamageIsNamed) {
    struct Case {
        const char* what;
        std::vector<Bytes> values;
        const char* fault;
    };
    Bytes cut = Sound().value();
    // The last record still states its old length, so it now reaches three bytes past the end of
    // the value.
    cut.resize(cut.size() - 3);
    Bytes longer = RichText().pardef({.id = 1}).pabref(1).text("abc").value();
    longer.back() = 0xFF;  // a stray byte after the last record
    longer.push_back(0);
    Bytes cell(ODSLength(_CDTABLECELL), 0);
    cell[0] = BYTE(SIG_CD_TABLECELL);
    cell[1] = BYTE(cell.size());
    // The bytes given to raw include the record header: signature 0xFF85 with its low byte first,
    // then a length of 6. An empty text record already takes 8 bytes, so this one is framed
    // correctly yet too short.
    Bytes shortText = RichText().raw(SIG_CD_TEXT, {0x85, 0xFF, 6, 0, 0, 0}).value();
    // In the crossed case the html run opens inside the first cell and is still open when the
    // second cell starts, so that cell is reported as outside its table although the table itself
    // has not ended.
    const Case cases[] = {
        {"cut", {cut}, "runs past the value"},
        {"not rich text", {Bytes{0x00, 0x05, 'a', 'b'}}, "not rich text"},
        {"short text record", {shortText}, "shorter than its fixed"},
        {"table without end", {RichText().tableBegin().cell().text("a").value()}, "never closed"},
        {"cell outside table", {RichText().raw(SIG_CD_TABLECELL, cell).value()},
         "outside its table"},
        {"BEGIN without END", {RichText().begin(SIG_CD_V4HOTSPOTBEGIN).text("x").value()}, "never closed"},
        {"END of another", {RichText().begin(SIG_CD_V4HOTSPOTBEGIN).end(SIG_CD_TEXT).value()}, "closes nothing"},
        {"hotspot end alone", {RichText().text("x").hotspotEnd(SIG_CD_V4HOTSPOTEND).value()}, "closes nothing"},
        {"crossed", {RichText().tableBegin().cell().htmlBegin().cell().htmlEnd().tableEnd().value()},
         "outside its table"},
        {"reference first", {RichText().pabref(2).pardef({.id = 2}).value()}, "before its definition"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string faults = RichTextValuesFaults(c.values);
        EXPECT_NE(faults.find(c.fault), std::string::npos) << faults;
    }
    // Which fault the stray byte gives is left open; the check rules out just the empty string,
    // which means sound.
    EXPECT_NE(RichTextValuesFaults({longer}), "");
}
