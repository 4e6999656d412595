// Structure stripped from a chunk with its content kept: form fields by
// name, hotspots, links and sections.
#include "edits_fixture.h"

namespace tolvo::test {
namespace {

// Builds small documents of fields, hotspots, links and sections, runs one operation over the
// chunk "Everything", and reads the item back to see which structures are left. Rebind swaps in a
// fresh document for each table row, since the operations change the stored item. Fields and Texts
// reduce the records to names and joined text, so a case can show that a structure went while its
// content stayed. The later tests turn to operation 2416, which rebuilds fields, and check that a
// field's events are reported and that HTML attributes around it survive.
class StripTest : public ChunkEditTest {
protected:
    // The first call finds no item and goes straight to binding; later calls release the item
    // before closing its note.
    void Rebind(const RichText& rt) {
        if (item) {
            item.reset();
            NSFNoteClose(note);
            note = NULLHANDLE;
        }
        Bind(rt);
    }
    // Names of the fields left.
    std::vector<std::string> Fields() {
        std::vector<std::string> out;
        for (const Rec& r : Records())
            if (r.signature == SIG_CD_FIELD) {
                const BYTE* p = r.host.data();
                // Three variable parts, with their lengths at 24, 26 and 30, lie between the 40
                // fixed bytes and the name. With all three empty the name starts at byte 40. Its
                // own length is the word at 32, so no terminating zero is relied on.
                const size_t at = 40u + Word(p + 24) + Word(p + 26) + Word(p + 30);
                out.emplace_back(reinterpret_cast<const char*>(p) + at, Word(p + 32));
            }
        return out;
    }
    // Runs are joined without a separator, so "before " and " middle " meet with two spaces.
    // Fields add nothing, which is why one expected text serves whether they stay or go.
    std::string Texts() {
        std::string out;
        for (const Rec& r : Records()) out += r.text();
        return out;
    }
};

using Names = std::vector<std::string>;

TEST_F(StripTest, RemoveFieldsTakesTheFieldsWhoseWholeNameMatches) {
    struct Case {
        const char* pattern;
        Names left;
    };
    // Matching ignores case and covers the whole name: "subject" takes Subject but leaves
    // SubjectLine, and "Subj" takes neither. Wildcards widen it, so "Subj*" takes both and
    // "?nswer" takes Answer. A null pattern takes every field.
    const Case cases[] = {
        {nullptr, {}},
        {"subject", {"SubjectLine", "Answer"}},
        {"Subj", {"Subject", "SubjectLine", "Answer"}},
        {"Subj*", {"Answer"}},
        {"?nswer", {"Subject", "SubjectLine"}},
    };
    for (const Case& c : cases) {
        RichText rt;
        rt.pardef().pabref(1).text("before ").field("Subject").text(" middle ").field("SubjectLine");
        rt.field("Answer").text(" after");
        Rebind(rt);
        ASSERT_EQ(Run("Everything", 2430, 0, 0, 0, c.pattern), 0);
        EXPECT_EQ(Fields(), c.left) << (c.pattern ? c.pattern : "(all)");
        EXPECT_EQ(Texts(), "before  middle  after");
    }
}

TEST_F(StripTest, HotspotsLinksAndSectionsGoAndTheirTextStays) {
    NOTELINK link{};
    link.Note.File.Innards[0] = 7;
    struct Case {
        WORD operation;
        DWORD excludeUrls;
        int hotspots;  // begins left
        int links;     // CDLINKEXPORT2 left
        int bars;
    };
    // The document starts with four hotspots (URL, popup, section, nested section), one doclink
    // and one bar. Operation 2389 clears them all, 2390 the links and 2391 the sections. With
    // excludeUrls set, 2390 still takes the doclink but leaves the URL hotspot, so four remain.
    const Case cases[] = {
        {2389, 0, 0, 0, 0},
        {2390, 0, 3, 0, 1},  // the popup and both sections stay, the URL link and the doclink go
        {2390, 1, 4, 0, 1},  // the URL link stays too
        {2391, 0, 2, 1, 0},  // both sections go, the links stay
    };
    for (const Case& c : cases) {
        RichText rt;
        rt.pardef().pabref(1).text("a ");
        rt.begin(SIG_CD_LINKEXPORT2).linkExport2(link, "doc").end(SIG_CD_LINKEXPORT2).text(" b ");
        rt.hotspotBegin(11, 0x1000, "http://host/", SIG_CD_V4HOTSPOTBEGIN).text("url").hotspotEnd(SIG_CD_V4HOTSPOTEND);
        rt.hotspotBegin(1, 0, "popup", SIG_CD_V4HOTSPOTBEGIN).text("pop").hotspotEnd(SIG_CD_V4HOTSPOTEND);
        rt.hotspotBegin(12, 0, "", SIG_CD_V4HOTSPOTBEGIN);
        // The temporary vector of header bytes lives until the end of this statement, long enough
        // for the call that reads it.
        rt.record(SIG_CD_BAR, _CDBAR, std::vector<BYTE>(12, 0).data(), 12, "Title");
        rt.para().pabref(1).text("inside");
        rt.hotspotBegin(13, 0, "", SIG_CD_V4HOTSPOTBEGIN).text("nested").hotspotEnd(SIG_CD_V4HOTSPOTEND);
        rt.hotspotEnd(SIG_CD_V4HOTSPOTEND).text(" end");
        Rebind(rt);
        ASSERT_EQ(Run("Everything", c.operation, 0, c.excludeUrls), 0) << c.operation;
        const std::vector<Rec> after = Records();
        EXPECT_EQ(Count(after, SIG_CD_V4HOTSPOTBEGIN), c.hotspots) << c.operation << " " << c.excludeUrls;
        EXPECT_EQ(Count(after, SIG_CD_V4HOTSPOTEND), c.hotspots) << c.operation << " " << c.excludeUrls;
        EXPECT_EQ(Count(after, SIG_CD_LINKEXPORT2), c.links) << c.operation;
        EXPECT_EQ(Count(after, SIG_CD_BAR), c.bars) << c.operation;
        // The doclink sits in its own begin/end bracket, so removing it without both bracket
        // records would unbalance these counts.
        EXPECT_EQ(Count(after, SIG_CD_BEGIN), Count(after, SIG_CD_END)) << c.operation;
        // The popup's data, the link's "doc" and the bar's title are not text records, so they are
        // absent here even where their structure stays.
        EXPECT_EQ(Texts(), "a  b urlpopinsidenested end") << c.operation;
    }
}

// The hotspot is opened but never closed, so operation 2390 has no matching end to remove with it.
// The begin record is kept and the text after it is not lost.
TEST_F(StripTest, ALinkBeginWithoutItsEndIsCopied) {
    RichText rt;
    rt.pardef().pabref(1).text("a ");
    rt.hotspotBegin(11, 0, "", SIG_CD_V4HOTSPOTBEGIN).text("dangling");
    Bind(rt);
    ASSERT_EQ(Run("Everything", 2390, 0), 0);
    const std::vector<Rec> after = Records();
    EXPECT_EQ(Count(after, SIG_CD_V4HOTSPOTBEGIN), 1);
    EXPECT_EQ(Texts(), "a dangling");
}

}  // namespace
}  // namespace tolvo::test

namespace tolvo::test {
namespace {

// Byte 2 holds the record's length and must agree with the 32 bytes allocated. The type is cut to
// one byte, which is enough for the 1 and 11 used below.
Bytes Event(WORD type) {  // CDEVENT with a JavaScript action
    Bytes b(32, 0);
    b[0] = 0xF9, b[1] = 0xFF, b[2] = 32;
    b[8] = BYTE(type);
    b[10] = 4;
    return b;
}
// The code follows an 18-byte head and is padded to even length. The record length at byte 2
// counts the padding, the code length at byte 6 does not: "first()" has 7 characters and makes a
// record of 26 bytes. Both lengths are written as single bytes, so this suits short scripts.
Bytes Blob(const std::string& code) {
    Bytes b(18 + code.size() + (code.size() & 1), 0);
    b[0] = 0xDC, b[1] = 0xFF, b[2] = BYTE(b.size());
    b[6] = BYTE(code.size());
    std::copy(code.begin(), code.end(), b.begin() + 18);
    return b;
}

TEST_F(StripTest, AFieldIsRebuiltWithTheLastJavaScriptEventAnswered) {
    RichText rt;
    rt.pardef().pabref(1).text("a ").field("Subject");
    rt.raw(SIG_CD_EVENT, Event(1)).raw(SIG_CD_BLOBPART, Blob("first()"));
    rt.raw(SIG_CD_EVENT, Event(11)).raw(SIG_CD_BLOBPART, Blob("second()"));
    rt.text(" b ").field("Answer").text(" c");
    Bind(rt);
    ASSERT_EQ(Run("Everything", 2416, 0, 0, 0, "subject", ""), 0);
    // Both events belong to Subject, and the answer names the second one: type 11 comes back as
    // OnFocus with its own code, not that of type 1.
    EXPECT_STREQ(session->scratch, "JavaScript:OnFocus:second()");
    EXPECT_EQ(Fields(), (Names{"Subject", "Answer"}));
    EXPECT_EQ(Texts(), "a  b  c");
}

}  // namespace
}  // namespace tolvo::test

namespace tolvo::test {
namespace {

// A field as the field builder writes it: bracket, extension, the CDFIELD,
// its HTML attributes, the bracket's end.
void BracketedField(RichText& rt, const char* name, const char* id) {
    // The order matters: the extension comes before the field and the attributes after it, all
    // inside one bracket, so a rebuild can tell the field's own records from its neighbours'.
    CDEXTFIELD extension{};
    rt.begin(SIG_CD_FIELD).record(SIG_CD_EXT_FIELD, _CDEXTFIELD, &extension, sizeof extension);
    rt.field(name).idName(id).end(SIG_CD_FIELD);
}

std::vector<std::string> IdNames(const std::vector<Rec>& records) {
    std::vector<std::string> out;
    for (const Rec& r : records)
        if (r.signature == SIG_CD_IDNAME) {
            // The id's length is the word at 4 and its characters start at byte 26, behind the
            // fixed part.
            const BYTE* p = r.host.data();
            out.emplace_back(reinterpret_cast<const char*>(p) + 26, Word(p + 4));
        }
    return out;
}

TEST_F(StripTest, FieldModificationTakesOnlyTheRebuiltFieldsOwnRecords) {
    struct Case {
        const char* pattern;
        Names ids;  // the HTML attribute records left, in order
        int extensions;
    };
    // The ids "verweis" and "bild" belong to a hotspot and a graphic outside the field brackets. A
    // rebuild that dropped attribute records by signature alone would lose them, even when the
    // pattern is null and both fields are rebuilt.
    const Case cases[] = {
        {"Nothing", {"verweis", "größe", "antwort", "bild"}, 2},  // no field matches: nothing goes
        {"Größe", {"verweis", "größe", "antwort", "bild"}, 2},      // rebuilt with its own attributes
        {nullptr, {"verweis", "größe", "antwort", "bild"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern ? c.pattern : "(every field)");
        RichText rt;
        rt.pardef().pabref(1).text("Grüße ");
        rt.hotspotBegin(11, 0x1000, "http://host/", SIG_CD_V4HOTSPOTBEGIN).idName("verweis").text("€");
        rt.hotspotEnd(SIG_CD_V4HOTSPOTEND);
        rt.para().pabref(1);
        BracketedField(rt, "Größe", "größe");
        rt.text(" 東京 ");
        BracketedField(rt, "Antwort", "antwort");
        rt.graphic(10, 10).idName("bild");
        Rebind(rt);
        const std::vector<Rec> before = Records();
        ASSERT_EQ(Run("Everything", 2416, 0, 0, 0, c.pattern, ""), 0);
        const std::vector<Rec> after = Records();
        EXPECT_EQ(IdNames(after), c.ids);
        EXPECT_EQ(Count(after, SIG_CD_EXT_FIELD), c.extensions);
        EXPECT_EQ(Count(after, SIG_CD_BEGIN), Count(after, SIG_CD_END));
        EXPECT_EQ(Fields(), (Names{"Größe", "Antwort"}));
        // The record count is compared just for the pattern that matches no field; for rebuilt
        // fields the test makes no claim about the total.
        if (c.pattern && std::string(c.pattern) == "Nothing") {
            EXPECT_EQ(after.size(), before.size());
        }
    }
}

}  // namespace
}  // namespace tolvo::test
