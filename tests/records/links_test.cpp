// The link builders: popups, URL links, doclinks from staged data and from
// note ids, pass-through text; each record as the sink stores it.
#include <cstring>
#include <string>

#include <vadav/database.h>
#include <vadav/idtable.h>
#include <vadav/note.h>
#include <vadav/view.h>

#include "records/links.h"
#include "sink_fixture.h"

using namespace tolvo::test;

namespace {

// Builds an expected record from its head, a text and pad zeros. The length word is part of the
// head and written by hand, so a wrong length cannot hide behind a computed one. A tail with NULs
// inside needs a string_view of explicit length.
Bytes Rec(std::initializer_list<uint8_t> head, std::string_view tail = {}, size_t pad = 0) {
    Bytes r(head);
    r.insert(r.end(), tail.begin(), tail.end());
    r.insert(r.end(), pad, 0);
    return r;
}
// The enclosed signature is written low byte first: Begin(0xFFAD) is DD 06 00 00 AD FF. The
// matching End is given 0xAE, the signature of the closing record, so the two brackets do not
// carry the same value.
Bytes Begin(WORD sig) { return {0xDD, 6, 0, 0, (uint8_t)sig, (uint8_t)(sig >> 8)}; }
Bytes End(WORD sig) { return {0xDE, 6, 0, 0, (uint8_t)sig, (uint8_t)(sig >> 8)}; }
Bytes operator+(Bytes r, std::string_view tail) {
    r.insert(r.end(), tail.begin(), tail.end());
    return r;
}

class Links : public SinkTest {
protected:
    void SetUp() override {
        SinkTest::SetUp();
        // The builders leave the link's parts here and some tests read them back, so every case
        // starts from empty values.
        session->doclinks.to = doclink_replacement{};
    }
    // A fresh output for the next case of a table.
    void Fresh() {
        TearDown();
        SetUp();
    }
};

// A UNID text's word: eight hex digits, or as many leading digits as
// there are (read as strtoul reads them).
TEST(HexWordTest, EightDigitsAndShorterTexts) {
    // Reading stops after eight digits, which is how one long UNID text can be read piece by
    // piece. A space or a letter beyond f ends it sooner, a leading space or 0x is passed over,
    // and a text without digits gives 0, the same as a real zero.
    const struct {
        const char* digits;
        DWORD value;
    } cases[] = {{"0123abCD", 0x0123ABCD}, {"FFFFFFFF", 0xFFFFFFFF}, {"89ABCDEF0011", 0x89ABCDEF},
                 {"12", 0x12},             {"12 45678", 0x12},       {"12g45678", 0x12},
                 {"0x1F", 0x1F},           {" 1f", 0x1F},            {"", 0},
                 {"zz", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.digits);
        EXPECT_EQ(HexWord(c.digits), c.value);
    }
}

// The flags start at 0x4. HIGHLIGHT and None each add 0x8, mouseover adds 0x100000 and changes the
// type from 1 to 22, so the second case gives 0x10000C. An unknown style leaves the default.
TEST_F(Links, PopupTypeAndFlagsFromProperties) {
    struct Case {
        const char* props;
        WORD type;
        DWORD flags;
    } cases[] = {
        {"", 1, 0x4},
        {"Hotspot=mouseover Style=HIGHLIGHT", 22, 0x10000C},
        {"Style=None", 1, 0xC},
        {"Hotspot=Click Style=Other", 1, 0x4},
    };
    for (const Case& c : cases) {
        Fresh();
        ASSERT_EQ(GeneratePopupBeginFromReference("see", "Hi", c.props, info.get(), 1), 0) << c.props;
        std::vector<Bytes> out = OutBytes();
        ASSERT_EQ(out.size(), 2u) << c.props;
        // The bracket names 0xFFAD although the record inside it is 0xFFA9.
        EXPECT_EQ(out[0], Begin(0xFFAD));
        // 16 + "Hi" + NUL = 19, passed as 20
        EXPECT_EQ(out[1], Rec({0xA9, 0xFF, 19, 0, (uint8_t)c.type, 0, 0, 0, (uint8_t)c.flags,
                               (uint8_t)(c.flags >> 8), (uint8_t)(c.flags >> 16), 0, 3, 0, 0, 0},
                              std::string_view("Hi\0", 3), 1))
            << c.props;
    }
}

TEST_F(Links, PopupWritesTextAndEnd) {
    item->SetPropertyText("PopUpFont", "14", 0);
    ASSERT_EQ(GeneratePopupFromReference("see", "Tip", nullptr, info.get()), 0);
    std::vector<Bytes> out = OutBytes();
    ASSERT_EQ(out.size(), 5u);
    // 16 + "Tip" + NUL = 20, so no pad byte is added.
    EXPECT_EQ(out[1].size(), 20u);  // even already
    // The last byte of the head is the point size from PopUpFont. The length 8 + 3 = 11 is odd and
    // stays so: text records take no pad byte.
    EXPECT_EQ(out[2], Rec({0x85, 0xFF, 11, 0, 1, 0, 0, 14}, "see"));
    EXPECT_EQ(out[3], (Bytes{0xAE, 2}));
    EXPECT_EQ(out[4], End(0xAE));
}

TEST_F(Links, UrlLinkRecords) {
    session->operation_properties = "Target=_blank";
    // A length of 2 cuts the text to "Go"; a length of 0 for the URL means up to its NUL.
    ASSERT_EQ(GenerateURLFromReference("Go there", 2, "http://ab", 0, info.get()), 0);
    std::vector<Bytes> out = OutBytes();
    ASSERT_EQ(out.size(), 11u);
    EXPECT_EQ(out[0], Begin(0xFFAD));
    EXPECT_EQ(out[1], Rec({0x7E, 0xFF, 16, 0, 32, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0}));
    // odd URL: 28 + 9 = 37, one pad byte
    Bytes href = Rec({0xF6, 0xFF, 37, 0, 0, 0, 0, 0, 1, 0, 0, 0, 9, 0}, "", 14);
    href.insert(href.end(), {'h', 't', 't', 'p', ':', '/', '/', 'a', 'b', 0});
    EXPECT_EQ(out[2], href);
    // The data is 9 characters and a NUL, 10 bytes, and takes 12 in the record. This length word,
    // 16 + 12 = 28, includes the filling.
    EXPECT_EQ(out[3], Rec({0xAD, 0xFF, 28, 0, 11, 0, 0, 0, 0x08, 0x10, 0, 0, 10, 0, 0, 0},
                          std::string_view("http://ab\0\0\0", 12)));
    // the default font "BLUE +UNDERLINE" carries an RGB colour: a coloured text bracket
    EXPECT_EQ(out[4], Begin(0xFF85));
    EXPECT_EQ(Sig(out[5]), SIG_CD_TEXT);
    EXPECT_EQ(std::string(out[5].begin() + 8, out[5].end()), "Go");
    EXPECT_EQ(Sig(out[6]), SIG_CD_COLOR);
    EXPECT_EQ(out[7], End(0xFF85));
    // 12 + "_blank" + NUL = 19, passed as 20; the length at 4 is 6, without the NUL.
    EXPECT_EQ(out[8], Rec({0xF2, 0xFF, 19, 0, 6, 0, 0, 0, 0, 0, 0, 0}, std::string_view("_blank\0", 7), 1));
    EXPECT_EQ(out[9], (Bytes{0xAE, 2}));
    EXPECT_EQ(out[10], End(0xAE));
}

TEST_F(Links, UrlFontWithRgbWritesColourBracket) {
    item->SetPropertyText("URLFont", "#FF0000", 0);
    ASSERT_EQ(GenerateURLBeginFromReference("x", 0, "u", 0, info.get(), 0), 0);
    // The link is left open: the one 0xDE ends the coloured text's bracket, and 0xAE with its
    // outer end is up to a later call.
    std::vector<WORD> expected = {0xDD, 0xFF7E, 0xFFF6, 0xFFAD, 0xDD, 0xFF85, 0xD2, 0xDE};
    EXPECT_EQ(Sigs(), expected);
    EXPECT_EQ(OutBytes()[6][4], 0xFF);  // red
}

TEST_F(Links, UrlHtmlAttributes) {
    // A font without a colour writes the text with no bracket of its own, which puts the attribute
    // record at index 5.
    item->SetPropertyText("URLFont", "12", 0);
    session->operation_properties = "HTMLClass=ext HTMLTitle=abc";
    ASSERT_EQ(GenerateURLBeginFromReference("x", 0, "u", 0, info.get(), 0), 0);
    std::vector<Bytes> out = OutBytes();
    ASSERT_EQ(out.size(), 6u);
    // 26 bytes of head, then class and title with no separator: 26 + 3 + 3 = 32. The two 3s in the
    // head are what separates them.
    EXPECT_EQ(out[5], Rec({0x7A, 0xFF, 32, 0, 0, 0, 3, 0, 0, 0, 3, 0}, "", 14) + "extabc");
}

// One staged link and its outcome; where status is an error, sigs is empty, because a refused link
// must leave no half-written bracket.
struct StagedCase {
    const char* name;
    WORD kind;
    const char* target;
    const char* view;
    const char* note;
    const char* text;
    STATUS status;
    std::vector<WORD> sigs;
};

TEST_F(Links, StagedLinkKinds) {
    const char* rep = "0123456789ABCDEF";
    const char* unid = "00000001000000020000000300000004";
    std::vector<WORD> hotspot = {0xDD, 0xFF7E, 0xFFF6, 0xFFA9, 0xDD, 0xFF92, 0xDE, 0xFF85, 0xAE, 0xDE};
    std::vector<WORD> plain = {0xDD, 0xFF92, 0xDE, 0xAE, 0xDE};
    // A target with a dot is taken as a URL, which needs a text to show. Any other target has to
    // be a replica id of 16 digits, so "0123" is refused. Kind 3 makes a hotspot around the text,
    // kind 0 a plain doclink, and kind 1 leaves the closing records out.
    std::vector<StagedCase> cases = {
        {"no target", 3, "", nullptr, nullptr, "t", kNotFound, {}},
        {"null target", 3, nullptr, nullptr, nullptr, "t", kNotFound, {}},
        {"dot with text is a URL",
         3,
         "www.x.org",
         nullptr,
         nullptr,
         "t",
         0,
         {0xDD, 0xFF7E, 0xFFF6, 0xFFAD, 0xDD, 0xFF85, 0xD2, 0xDE, 0xAE, 0xDE}},
        {"dot without text", 3, "www.x.org", nullptr, nullptr, nullptr, kBadArgument, {}},
        {"short replica", 3, "0123", nullptr, nullptr, "t", kBadArgument, {}},
        {"doclink hotspot", 3, rep, unid, unid, "t", 0, hotspot},
        {"plain doclink", 0, rep, unid, nullptr, "t", 0, plain},
        {"kind 1 has no end", 1, rep, nullptr, nullptr, "t", 0, {0xDD, 0xFF92, 0xDE}},
    };
    for (const StagedCase& c : cases) {
        Fresh();
        // Staged after Fresh; comment, hint and anchor are null here and must be accepted as
        // missing.
        chunkData.link = {c.kind, c.target, c.view, c.note, nullptr, nullptr, nullptr};
        EXPECT_EQ(GenerateLinkFromEventData(c.text, 0, info.get(), 0), c.status) << c.name;
        EXPECT_EQ(Sigs(), c.sigs) << c.name;
    }
}

TEST_F(Links, StagedDoclinkBytes) {
    chunkData.link = {3,
                      "0123456789ABCDEF",
                      "00000001000000020000000300000004",
                      "0000000A0000000B0000000C0000000D",
                      "Cm",
                      "*none* server",
                      "top"};
    ASSERT_EQ(GenerateLinkBeginFromEventData("t", 0, info.get(), 0, 0), 0);
    EXPECT_EQ(std::string(session->doclinks.to.to_doclink, 3), "YYY");
    NOTELINK link{};
    // In each pair the first eight digits of the text go to Innards[1] and the last eight to
    // Innards[0], the reverse of reading order.
    link.File.Innards[1] = 0x01234567;
    link.File.Innards[0] = 0x89ABCDEF;
    link.View.File.Innards[1] = 1;
    link.View.File.Innards[0] = 2;
    link.View.Note.Innards[1] = 3;
    link.View.Note.Innards[0] = 4;
    link.Note.File.Innards[1] = 0xA;
    link.Note.File.Innards[0] = 0xB;
    link.Note.Note.Innards[1] = 0xC;
    link.Note.Note.Innards[0] = 0xD;
    std::string_view raw(reinterpret_cast<const char*>(&link), sizeof link);
    std::vector<Bytes> out = OutBytes();
    ASSERT_EQ(out.size(), 8u);
    // hint "*NONE*..." is dropped: comment 2 + hint 0 + anchor 3 + 68 = 73
    Bytes href = Rec({0xF6, 0xFF, 73, 0, 2, 0, 0, 0, 2, 0, 1, 0, 3, 0, 0, 0, 2, 0}, "", 10);
    href.insert(href.end(), {'C', 'm'});
    href.insert(href.end(), raw.begin(), raw.end());
    href.insert(href.end(), {'t', 'o', 'p', 0});
    EXPECT_EQ(out[2], href);
    EXPECT_EQ(out[3],
              Rec({0xA9, 0xFF, 19, 0, 11, 0, 0, 0, 8, 0, 0, 0, 3, 0, 0, 0}, std::string_view("Cm\0", 3), 1));
    // 44 + "Cm\0" + "\0" + "top\0" = 52
    Bytes exported = Rec({0x92, 0xFF, 52, 0});
    exported.insert(exported.end(), raw.begin(), raw.end());
    exported.insert(exported.end(), {'C', 'm', 0, 0, 't', 'o', 'p', 0});
    EXPECT_EQ(out[5], exported);
}

TEST_F(Links, AnchorOnlyWithNoteUnidAndDefaults) {
    // The view id has the wrong length and the text is null, yet a link of kind 0 is still
    // written. The empty comment is replaced by the default text.
    chunkData.link = {0, "0123456789ABCDEF", "short", "00000001000000020000000300000004", "", nullptr, "top"};
    ASSERT_EQ(GenerateLinkBeginFromEventData(nullptr, 0, info.get(), 0, 0), 0);
    std::vector<Bytes> out = OutBytes();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(std::string(session->doclinks.to.to_popup), "Click here to view...");
    EXPECT_EQ(std::string(session->doclinks.to.to_anchor), "");
    EXPECT_EQ(out[1].size(), 44u + 22 + 1 + 1);  // comment + NUL, empty hint's NUL, no anchor
    // The default text has 21 characters, 22 with its NUL, and the empty hint adds one more: 44 +
    // 23 = 67. The 68th byte is padding and not counted.
    EXPECT_EQ(Word(out[1].data() + 2), 44 + 23);
}

TEST_F(Links, PassthruTextOpensOneBracket) {
    ASSERT_EQ(GeneratePassthruText("<b>", 0, info.get()), 0);
    // The 0xFFCC record is written by the first call alone; the second finds the pass-through open
    // and adds just its text. The length of 4 leaves out the "x".
    ASSERT_EQ(GeneratePassthruText("</b>x", 4, info.get()), 0);
    std::vector<Bytes> out = OutBytes();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], (Bytes{0xCC, 0xFF, 8, 0, 0, 0, 0, 0}));
    EXPECT_EQ(out[1], Rec({0x85, 0xFF, 11, 0, 1, 0, 0, 10}, "<b>"));
    EXPECT_EQ(out[2], Rec({0x85, 0xFF, 12, 0, 1, 0, 0, 10}, "</b>"));
}

TEST_F(Links, BadInputWritesNothing) {
    // More than the 65535 bytes a record's WORD length can express, so the builders have to refuse
    // it and not let the length wrap.
    std::string huge(70000, 'p');
    EXPECT_EQ(GeneratePopupFromReference("t", huge.c_str(), "", info.get()), kBadArgument);
    EXPECT_EQ(GenerateURLFromReference("t", 0, huge.c_str(), 0, info.get()), kBadArgument);
    EXPECT_EQ(GenerateURLFromReference("t", 0, nullptr, 0, info.get()), kBadArgument);
    EXPECT_EQ(GeneratePassthruText("x", 0, nullptr), kBadArgument);
    chunkData.link = {3, "0123456789ABCDEF", nullptr, nullptr, huge.c_str(), nullptr, nullptr};
    EXPECT_EQ(GenerateLinkFromEventData("t", 0, info.get(), 0), kBadArgument);
    EXPECT_TRUE(OutBytes().empty());
}

// Adds a saved note and the ids of a matched database and view, which the builder combines into
// the link it writes.
class NoteLinks : public Links {
protected:
    void SetUp() override {
        Links::SetUp();
        OpenNote();
        // The note is saved first, because its id and originator id are then looked up in the
        // database.
        ASSERT_EQ(NSFNoteUpdate(note, 0), 0);
        NSFNoteGetInfo(note, _NOTE_ID, &noteID);
        ASSERT_EQ(NSFDbGetNoteInfo(db, noteID, &oid, nullptr, nullptr), 0);
        session->internal->match_database = db;
        // Two different marks, so a replica id written in the view's place, or the other way
        // round, shows up in the compared bytes.
        session->internal->match_replica_info.ID.Innards[0] = 0x11;
        session->internal->match_view_oid.File.Innards[0] = 0x22;
    }
    // The link the builder should make: database and view from the session's match data, the note
    // part from the id read in SetUp.
    NOTELINK Expected() const {
        NOTELINK link{};
        link.File = session->internal->match_replica_info.ID;
        link.View.File = session->internal->match_view_oid.File;
        link.View.Note = session->internal->match_view_oid.Note;
        link.Note.File = oid.File;
        link.Note.Note = oid.Note;
        return link;
    }
    NOTEID noteID = 0;
    ORIGINATORID oid{};
};

TEST_F(NoteLinks, HotspotWithProperties) {
    info->text_operand2 = "Page";
    // Placeholders are filled from the operation: $1 becomes the link's text and $3 the second
    // operand, so the title is "Text" and the class "WikiLinkPage", 12 characters. The null
    // comment is replaced by the text.
    ASSERT_EQ(GenerateHyperlinksFromNoteID("Text", nullptr, noteID,
                                           "Anchor=a1 ID=i Class=WikiLink$3 Title=$1 Name=n", info.get()),
              0);
    std::vector<WORD> sigs = {0xDD, 0xFF7E, 0xFFF6, 0xFFAD, 0xFF92, 0xFF85, 0xFF7A, 0xAE, 0xDE};
    ASSERT_EQ(Sigs(), sigs);
    std::vector<Bytes> out = OutBytes();
    NOTELINK link = Expected();
    std::string_view raw(reinterpret_cast<const char*>(&link), sizeof link);
    // 44 + "Text" and NUL, 5, + the empty hint's NUL, 1, + "a1" and NUL, 3, = 53; one pad byte
    // follows.
    Bytes exported = Rec({0x92, 0xFF, 53, 0});
    exported.insert(exported.end(), raw.begin(), raw.end());
    exported.insert(exported.end(), {'T', 'e', 'x', 't', 0, 0, 'a', '1', 0, 0});
    EXPECT_EQ(out[4], exported);
    EXPECT_EQ(Word(out[2].data() + 12), 2);  // anchor
    EXPECT_EQ(Word(out[2].data() + 16), 4);  // comment = text
    EXPECT_EQ(out[6],
              Rec({0x7A, 0xFF, 44, 0, 1, 0, 12, 0, 0, 0, 4, 0, 0, 0, 1, 0}, "", 10) + "iWikiLinkPageTextn");
}

TEST_F(NoteLinks, PlainHotspot) {
    ASSERT_EQ(GenerateHyperlinksFromNoteID("T", "C", noteID, nullptr, info.get()), 0);
    // Without properties the link is written bare, with no bracket and no attribute records.
    EXPECT_EQ(Sigs(), (std::vector<WORD>{0xFFAD, 0xFF92, 0xFF85, 0xAE}));
    EXPECT_NE(GenerateHyperlinksFromNoteID("T", "C", 0x7FFF0, nullptr, info.get()), 0);
}

// A link for every document of the view's key; the view the selection kept
// open is closed again, so no later keyed selection reads it.
TEST_F(NoteLinks, FromViewSelection) {
    // The column is sorted because a view is searched by key through its sorted columns.
    VADAV_VIEW_COLUMN column{"Name", "Name", nullptr, VCF1_M_Sort, 10};
    ASSERT_EQ(VadavCreateView(db, "Contacts", "SELECT Form = \"Contact\"", &column, 1, 0, "", nullptr), 0);
    NSFItemSetText(note, "Form", "Contact", MAXWORD);
    // A name outside ASCII, so the stored text and the key given below have to meet in the same
    // encoding.
    NSFItemSetText(note, "Name", "Grüße", MAXWORD);
    ASSERT_EQ(NSFNoteUpdate(note, 0), 0);
    ASSERT_EQ(GenerateHyperlinksFromReference("Contacts", "Grüße", nullptr, info.get()), 0);
    EXPECT_EQ(Sigs(), (std::vector<WORD>{0xFFAD, 0xFF92, 0xFF85, 0xAE}));
    EXPECT_EQ(session->internal->view_collection, (HCOLLECTION)0) << "the selection's view stays open";

    // A key no document has writes nothing.
    const size_t before = OutBytes().size();
    // Finding no document is not an error: the status is 0 and the output keeps its size.
    ASSERT_EQ(GenerateHyperlinksFromReference("Contacts", "東京", nullptr, info.get()), 0);
    EXPECT_EQ(OutBytes().size(), before);
}

}  // namespace
