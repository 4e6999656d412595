// Rich-text repair through the chunk's Fixup work and the engine: keyword
// fields and check lists as text, hotspots and text brackets put back in
// order, broken table records removed and counted, well-formed rich text
// left as it is, and the sink's relaxation never outliving the work.
#include <cstdio>
#include <cstring>
#include <functional>

#include <vadav/search.h>
#include <vadav/view.h>

#include "chunk/repair.h"
#include "edits_fixture.h"
#include "filter/samples.h"
#include "records/sink.h"

namespace tolvo::test {
namespace {

// kListFlag goes into a definition's first flags word, the other two into its second. A list
// paragraph carries kListFlag together with one of the two, which says whether its mark comes out
// as "[ ] " or "[x] ".
constexpr WORD kListFlag = 0x0400, kUnchecked = 0x2000, kChecked = 0x0002;

// Sets just the flags and the control type; the value initialisation leaves the other fields zero,
// so two controls of one kind and flags have identical bytes.
Bytes ControlHost(WORD kind, DWORD flags) {
    CDEMBEDDEDCTL c{};
    c.Flags = flags;
    c.CtlType = kind;
    Bytes host(sizeof c);
    std::memcpy(host.data(), &c, sizeof c);
    return host;
}

class RepairTest : public ChunkEditTest {
protected:
    // The status is copied out because the chunk dies on return. When no chunk can be defined the
    // result is 0xFFFFFFFF, which matches none of the expected repair counts, and status_ keeps
    // its earlier value, so the result has to be checked along with it.
    DWORD Fixup(DWORD mode, const char* options = nullptr) {
        auto chunk = Chunk("Everything");
        if (!chunk) return 0xFFFFFFFF;
        const DWORD result = FixupRichText(chunk.get(), mode, options);
        status_ = chunk->status;
        return result;
    }
    RichText& Control(RichText& rt, WORD kind, DWORD flags = 0) {
        const Bytes host = ControlHost(kind, flags);
        return rt.record(SIG_CD_EMBEDDEDCTL, _CDEMBEDDEDCTL, host.data(), host.size());
    }
    // Copies whole records, so comparing two results with == compares every byte, where Shape
    // compares the order and kind of records only.
    static std::vector<Bytes> Hosts(const std::vector<Rec>& records) {
        std::vector<Bytes> out;
        for (const Rec& r : records) out.push_back(r.host);
        return out;
    }
    // Each run is closed by a bar, so the split into runs is part of what is compared: "a" and "b"
    // as two runs give "a|b|", as one run "ab|".
    static std::string Texts(const std::vector<Rec>& records) {
        std::string out;
        for (const Rec& r : records)
            if (r.signature == SIG_CD_TEXT) out += r.text() + "|";
        return out;
    }
    // Signatures, with a BEGIN or END shown as B or E and what it brackets.
    static std::vector<std::string> Shape(const std::vector<Rec>& records) {
        std::vector<std::string> out;
        // The longest name is a letter and four hex digits, five characters and the terminator.
        char name[16];
        // The bracketed signature is the word at offset 4 of a BEGIN or END. A BEGIN around a
        // table start, itself FFFB, therefore reads "BFFFB", and its END reads "EFFFB".
        for (const Rec& r : records) {
            if (r.signature == SIG_CD_BEGIN || r.signature == SIG_CD_END)
                std::snprintf(name, sizeof name, "%c%04X", r.signature == SIG_CD_BEGIN ? 'B' : 'E',
                              Word(r.host.data() + 4));
            else
                std::snprintf(name, sizeof name, "%04X", r.signature);
            out.push_back(name);
        }
        return out;
    }
    STATUS status_ = 0;
};

TEST_F(RepairTest, CheckListsBecomePlainParagraphsWithTheirMark) {
    // One ordinary paragraph, then an unchecked and a checked one. It is a function because every
    // case binds a fresh note, and a repair in one case must not feed the next.
    auto list = [] {
        RichText rt;
        rt.pardef({.id = 1}).pabref(1).text("intro").para();
        rt.pardef({.id = 2, .flags = kListFlag, .flags2 = kUnchecked}).pabref(2).text("buy milk").para();
        rt.pardef({.id = 3, .flags = kListFlag, .flags2 = kChecked}).pabref(3).text("call home");
        return rt;
    };
    struct Case {
        const char* options;
        WORD flags;  // of the unchecked paragraph's definition afterwards
        WORD flags2;
    };
    // The option decides only whether the list flags are cleared. The marks are expected as text
    // in all three cases, and giving no option has the same result as "No".
    const Case cases[] = {{"EliminateCheckmarkList=Yes", 0, 0},
                          {"EliminateCheckmarkList=No", kListFlag, kUnchecked},
                          {nullptr, kListFlag, kUnchecked}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options ? c.options : "none");
        Bind(list());
        EXPECT_EQ(Fixup(FIXUP_KEYWORDS_AS_TEXT, c.options), 0u);
        EXPECT_EQ(status_, 0);
        const std::vector<Rec> after = Records();
        // The mark is a run of its own before the paragraph's text, so "buy milk" becomes "[ ]
        // |buy milk|", while "intro", which has no list flag, gets none.
        EXPECT_EQ(Texts(after), "intro|[ ] |buy milk|[x] |call home|");
        // Definition 2 belongs to the unchecked paragraph. With "Yes" both of its flag words must
        // drop to 0; otherwise they must still hold 0x0400 and 0x2000.
        for (const Rec& r : after)
            if (r.signature == SIG_CD_PABDEFINITION && PabidOf(r) == 2) {
                EXPECT_EQ(FlagsOf(r), c.flags);
                EXPECT_EQ(Word(r.host.data() + offsetof(CDPABDEFINITION, Flags2)), c.flags2);
            }
        // The item works on the note's handle, so it goes first. Clearing the handle keeps a
        // closed note from staying in the fixture when the next case binds its own.
        item.reset();
        NSFNoteClose(note);
        note = NULLHANDLE;
    }
    EXPECT_EQ(session->internal->sink.allow_defects, 0u);
}

TEST_F(RepairTest, KeywordFieldsBecomeTheirOptionsAsText) {
    RichText rt;
    rt.pardef().pabref(1).text("Colour: ");
    rt.raw(SIG_CD_KEYWORD, KeywordRecord({{"Red", true}, {"Blue", false}}, 0x0002));
    // A keyword control: only its chosen options, in the hotspot's place.
    rt.para().hotspotBegin(28, 0, {}, SIG_CD_V4HOTSPOTBEGIN);
    // Small is not chosen and Large is, so the whole hotspot shrinks to the run "Large ". The
    // control record and the run "ignored" inside it disappear.
    rt.raw(SIG_CD_KEYWORD, KeywordRecord({{"Small", false}, {"Large", true}}, 0));
    Control(rt, 1).text("ignored").hotspotEnd(SIG_CD_V4HOTSPOTEND);
    // A control without a keyword field: its text stays, the hotspot goes.
    rt.para().hotspotBegin(35, 0, {}, SIG_CD_V4HOTSPOTBEGIN).text("typed").hotspotEnd(SIG_CD_V4HOTSPOTEND);
    // Another hotspot is kept as it is.
    rt.para().hotspotBegin(11, 0x1000, "http://host/", SIG_CD_V4HOTSPOTBEGIN).text("web");
    rt.hotspotEnd(SIG_CD_V4HOTSPOTEND).text("end");
    Bind(rt);
    EXPECT_EQ(Fixup(FIXUP_KEYWORDS_AS_TEXT), 0u);
    EXPECT_EQ(status_, 0);
    const std::vector<Rec> after = Records();
    // The plain keyword field lists both options with their marks and two spaces after each, in
    // one run. The keyword control gives its chosen option without a mark and with one space.
    EXPECT_EQ(Texts(after), "Colour: |[x] Red  [ ] Blue  |Large |typed|web|end|");
    EXPECT_EQ(Count(after, SIG_CD_KEYWORD), 0);
    EXPECT_EQ(Count(after, SIG_CD_EMBEDDEDCTL), 0);
    // Three hotspot pairs went in, of types 28, 35 and 11. One begin and one end must be left,
    // those around "web"; counting both shows that no half of a removed pair stays behind.
    EXPECT_EQ(Count(after, SIG_CD_V4HOTSPOTBEGIN), 1);
    EXPECT_EQ(Count(after, SIG_CD_V4HOTSPOTEND), 1);
    EXPECT_EQ(session->internal->sink.allow_defects, 0u);
}

TEST_F(RepairTest, TablesLoseWhatBreaksThem) {
    // Returns the signature with the structure, so the same layout can be written as an outer or a
    // nested cell. Both spans are 1, which leaves the row and column as the only thing a case can
    // get wrong.
    auto cell = [](BYTE row, BYTE column, WORD signature = SIG_CD_TABLECELL) {
        CDTABLECELL c{};
        c.Row = row;
        c.Column = column;
        c.RowSpan = c.ColumnSpan = 1;
        return std::make_pair(signature, c);
    };
    auto put = [](RichText& rt, std::pair<WORD, CDTABLECELL> c) {
        rt.record(c.first, _CDTABLECELL, &c.second, sizeof c.second);
    };
    auto begin = [](RichText& rt, WORD signature = SIG_CD_TABLEBEGIN) {
        CDTABLEBEGIN t{};
        rt.record(signature, _CDTABLEBEGIN, &t, sizeof t);
    };
    auto end = [](RichText& rt, WORD signature = SIG_CD_TABLEEND) {
        CDTABLEEND e{};
        rt.record(signature, _CDTABLEEND, &e, sizeof e);
    };
    // The header is written by hand: the signature with its low byte first, then the record's
    // total size. The remaining bytes stay zero, since the cases look only at where the record
    // stands.
    auto extension = [](RichText& rt) {
        Bytes host(48, 0);
        host[0] = BYTE(SIG_CD_TABLEDATAEXTENSION & 0xFF);
        host[1] = BYTE(SIG_CD_TABLEDATAEXTENSION >> 8);
        host[2] = 48;
        rt.record(SIG_CD_TABLEDATAEXTENSION, 857, host.data(), host.size());
    };
    auto border = [](RichText& rt) {
        Bytes host(60, 0);
        host[0] = BYTE(SIG_CD_BORDERINFO & 0xFF);
        host[1] = BYTE(SIG_CD_BORDERINFO >> 8);
        host[2] = 60;
        rt.record(SIG_CD_BORDERINFO, 646, host.data(), host.size());
    };
    auto pretable = [](RichText& rt) {
        CDPRETABLEBEGIN p{};
        p.Rows = p.Columns = 1;
        rt.record(SIG_CD_PRETABLEBEGIN, _CDPRETABLEBEGIN, &p, sizeof p);
    };
    struct Case {
        const char* name;
        std::function<void(RichText&)> build;
        // Counts repairs, not removed records: a table begin dropped with its end is 1, and so is
        // an extension dropped with the border record after it.
        DWORD repairs;
        std::vector<std::string> shape;  // of what follows the first paragraph
    };
    const Case cases[] = {
        {"well-formed, nested and bracketed tables stay",
         [&](RichText& rt) {
             rt.begin(SIG_CD_PRETABLEBEGIN, 1);
             pretable(rt);
             // Here the extension belongs: it follows the table start inside the bracket. The same
             // record after a table begin is treated as a break in a later case.
             extension(rt);
             rt.end(SIG_CD_PRETABLEBEGIN, 1);
             begin(rt);
             put(rt, cell(0, 0));
             rt.text("a");
             begin(rt, SIG_CD_NESTEDTABLEBEGIN);
             put(rt, cell(0, 0, SIG_CD_NESTEDTABLECELL));
             rt.text("n");
             end(rt, SIG_CD_NESTEDTABLEEND);
             put(rt, cell(0, 1));
             rt.text("b");
             end(rt);
         },
         0,
         {"BFFFB", "FFFB", "FF5C", "EFFFB", "00A3", "00A4", "FF85", "00CF", "00D0", "FF85", "00D1", "00A4",
          "FF85", "00A5", "FF85"}},
        {"a start bracket closed after its table stays",
         [&](RichText& rt) { rt.tableBegin({.pretable = true}).cell().text("a").tableEnd(); },
         0, {"BFFFB", "FFFB", "00A3", "00A4", "FF85", "00A5", "EFFFB", "FF85"}},
        {"a table begin followed by its end goes with it",
         [&](RichText& rt) {
             // No cell comes between them, so both records go as one repair and just the closing
             // "z" is left.
             begin(rt);
             end(rt);
         },
         1, {"FF85"}},
        {"a table start followed by a paragraph goes up to it",
         [&](RichText& rt) {
             // The removal runs from the table start up to the paragraph record and takes the text
             // "x" with it. The paragraph (0081) itself stays.
             pretable(rt);
             rt.text("x").para();
         },
         1, {"0081", "FF85"}},
        {"an extension after the table begin goes with its border records",
         [&](RichText& rt) {
             begin(rt);
             extension(rt);
             border(rt);
             put(rt, cell(0, 0));
             rt.text("a");
             end(rt);
         },
         1, {"00A3", "00A4", "FF85", "00A5", "FF85"}},
        {"a cell outside a table and an end that closes none",
         [&](RichText& rt) {
             // Two separate repairs, the cell and the end. The text "a" between them is no part of
             // the damage and stays, which gives the first of the two FF85.
             put(rt, cell(0, 0));
             rt.text("a");
             end(rt);
         },
         2, {"FF85", "FF85"}},
        {"a first cell not at row 0, column 0",
         [&](RichText& rt) {
             // Dropping the cell at row 1, column 2 makes the one at 0, 0 the table's first, so a
             // single repair is enough and the table survives.
             begin(rt);
             put(rt, cell(1, 2));
             put(rt, cell(0, 0));
             rt.text("a");
             end(rt);
         },
         1, {"00A3", "00A4", "FF85", "00A5", "FF85"}},
        {"a nested cell in the outer table",
         [&](RichText& rt) {
             // The nested signature has no nested table around it, so that cell goes and its text
             // "a" falls to the outer cell at 0, 0.
             begin(rt);
             put(rt, cell(0, 0));
             put(rt, cell(0, 1, SIG_CD_NESTEDTABLECELL));
             rt.text("a");
             end(rt);
         },
         1, {"00A3", "00A4", "FF85", "00A5", "FF85"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RichText rt;
        // Each case is built between this fixed paragraph and a closing "z", so a repair that took
        // too much would show at either end.
        rt.pardef().pabref(1).text("t").para();
        c.build(rt);
        rt.text("z");
        Bind(rt);
        const size_t head = 4;  // definition, reference, text, paragraph
        EXPECT_EQ(Fixup(0), c.repairs);
        EXPECT_EQ(status_, 0);
        const std::vector<Rec> after = Records();
        // Guards the iterator arithmetic below, which would run past the end if a repair had eaten
        // into the first paragraph.
        ASSERT_GE(after.size(), head);
        const std::vector<Rec> rest(after.begin() + long(head), after.end());
        // A shape ending in FF85 is taken to include the closing "z" already. A case whose own
        // last record is text must therefore list FF85 twice, as the cell outside a table does.
        std::vector<std::string> expected = c.shape;
        if (expected.back() != "FF85") expected.push_back("FF85");
        EXPECT_EQ(Shape(rest), expected);
        EXPECT_EQ(session->internal->sink.allow_defects, 0u);
        item.reset();
        NSFNoteClose(note);
        note = NULLHANDLE;
    }
}

TEST_F(RepairTest, HotspotsAndTextBracketsNestAgain) {
    struct Case {
        const char* name;
        std::function<void(RichText&)> build;
        WORD mode;
        std::vector<std::string> shape;
    };
    const Case cases[] = {
        {"a text bracket opened before a hotspot opens inside it",
         [](RichText& rt) {
             // The text bracket opens before the hotspot's bracket but closes inside it, so the
             // two overlap. Its BEGIN moves behind the hotspot begin, and "BFF85", "FF85", "EFF85"
             // then lie wholly within the hotspot.
             rt.begin(SIG_CD_TEXT).begin(SIG_CD_V4HOTSPOTBEGIN);
             rt.hotspotBegin(11, 0x1000, "http://h/", SIG_CD_V4HOTSPOTBEGIN).text("x").end(SIG_CD_TEXT);
             rt.hotspotEnd(SIG_CD_V4HOTSPOTEND).end(SIG_CD_V4HOTSPOTEND);
         },
         12, {"BFFAD", "FFAD", "BFF85", "FF85", "EFF85", "00AE", "E00AE"}},
        {"a document link inside a URL link whose end was lost",
         [](RichText& rt) {
             // The missing hotspot end (00AE) is put in just before the document link (FF91), so
             // the link no longer lies inside the hotspot.
             rt.hotspotBegin(11, 0x1000, "http://h/", SIG_CD_V4HOTSPOTBEGIN).text("web").link2(0);
         },
         12, {"FFAD", "FF85", "00AE", "FF91"}},
        {"a closed URL link leaves the document link alone",
         [](RichText& rt) {
             // The same shape as in the case before, but here the end was already in the input: no
             // second one may be added before the document link.
             rt.hotspotBegin(11, 0x1000, "http://h/", SIG_CD_V4HOTSPOTBEGIN).text("web");
             rt.hotspotEnd(SIG_CD_V4HOTSPOTEND).link2(0);
         },
         12, {"FFAD", "FF85", "00AE", "FF91"}},
        {"mode 13: a second hotspot end goes",
         [](RichText& rt) {
             // One begin and two ends: the first end closes the hotspot, the second has nothing to
             // close and goes, and the text "x" between them stays.
             rt.hotspotBegin(11, 0x1000, "http://h/", SIG_CD_V4HOTSPOTBEGIN).text("web");
             rt.hotspotEnd(SIG_CD_V4HOTSPOTEND).text("x").hotspotEnd(SIG_CD_V4HOTSPOTEND);
         },
         13, {"FFAD", "FF85", "00AE", "FF85"}},
        {"mode 12: a second hotspot end with no section bar before goes",
         [](RichText& rt) {
             rt.hotspotBegin(11, 0x1000, "http://h/", SIG_CD_V4HOTSPOTBEGIN).text("web");
             rt.hotspotEnd(SIG_CD_V4HOTSPOTEND).text("x").hotspotEnd(SIG_CD_V4HOTSPOTEND);
         },
         12, {"FFAD", "FF85", "00AE", "FF85"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RichText rt;
        rt.pardef().pabref(1);
        c.build(rt);
        rt.text("z");
        Bind(rt);
        // Reset for each case, so the zero expected after the run comes from this run and not from
        // an earlier one.
        session->internal->number_result = 0;
        // These cases run operation 2828 directly and not through FixupRichText, so the test
        // itself has to switch the sink's relaxation on before the call and off after it.
        session->internal->sink.allow_defects = 1;
        EXPECT_EQ(Run("Everything", 2828, 1, c.mode), 0);
        session->internal->sink.allow_defects = 0;
        EXPECT_EQ(session->internal->number_result, 0u);
        const std::vector<Rec> after = Records();
        ASSERT_GE(after.size(), 2u);
        std::vector<std::string> expected = c.shape;
        expected.push_back("FF85");
        // The first two records are the definition and the reference written before the case, so
        // the shape starts after them.
        EXPECT_EQ(Shape(std::vector<Rec>(after.begin() + 2, after.end())), expected);
        item.reset();
        NSFNoteClose(note);
        note = NULLHANDLE;
    }
}

TEST_F(RepairTest, Mode13AloneAndLinkModeThroughTheirOperations) {
    RichText rt;
    // Holds two things a repair could touch, a list paragraph and a hotspot end without a begin,
    // so that leaving the item alone can be told from having nothing to do.
    rt.pardef({.id = 2, .flags = kListFlag, .flags2 = kUnchecked}).pabref(2).text("item");
    rt.hotspotEnd(SIG_CD_V4HOTSPOTEND).text("z");
    Bind(rt);
    const std::vector<Rec> before = Records();
    EXPECT_EQ(Fixup(FIXUP_HOTSPOT_NESTING_PLAIN), 0u);
    EXPECT_EQ(status_, 0);
    // Asked for by itself through FixupRichText, this mode changes no byte: the stray end and the
    // list flags are both still there.
    EXPECT_EQ(Hosts(Records()), Hosts(before));
    // Mode 10 rewrites links only: nothing here to rewrite.
    EXPECT_EQ(Fixup(FIXUP_SELF_CONTAINED_LINKS), 0u);
    EXPECT_EQ(Texts(Records()), Texts(before));
    EXPECT_EQ(Count(Records(), SIG_CD_V4HOTSPOTEND), 1);
    // The work itself clears the check-list flags.
    EXPECT_EQ(Run("Everything", 2828, 1, FIXUP_HOTSPOT_NESTING_PLAIN), 0);
    for (const Rec& r : Records()) {
        if (r.signature == SIG_CD_PABDEFINITION) {
            EXPECT_EQ(FlagsOf(r), 0);
        }
    }
}

TEST_F(RepairTest, TheRelaxationEndsWhenTheWorkFails) {
    Bind(RichText().pardef().pabref(1).text("x"));
    auto chunk = Chunk("Everything");
    ASSERT_EQ(NSFItemDelete(note, "Body", 4), 0);  // the item is gone from its note
    // The failure shows in the chunk's status alone. The returned count is 0, just as for an item
    // that needed no repair, so a caller has to read the status as well.
    EXPECT_EQ(FixupRichText(chunk.get(), 0, nullptr), 0u);
    EXPECT_NE(chunk->status, 0);
    EXPECT_EQ(session->internal->sink.allow_defects, 0u);
}

// Every sample written by the builders is well-formed: the table and
// nesting repairs leave it as it is.
class RepairSamples : public RepairTest {};

TEST_F(RepairSamples, WellFormedSamplesStayAsTheyAre) {
    VADAV_VIEW_COLUMN column{"Subject", "Subject", nullptr, VCF1_M_Sort, 40};
    ASSERT_EQ(VadavCreateView(db, "Memos|memos", "SELECT Form = \"Memo\"", &column, 1, 0, "", nullptr), 0);
    ASSERT_EQ(TolvoWriteRichTextSamples(db), 0);
    std::vector<NOTEID> ids;
    // Captures nothing, so it can be handed over as a plain function pointer; the list travels
    // through the first parameter.
    auto collect = [](void* param, SEARCH_MATCH* match, void*) -> STATUS {
        static_cast<std::vector<NOTEID>*>(param)->push_back(match->ID.NoteID);
        return 0;
    };
    ASSERT_EQ(NSFSearch(db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, collect, &ids, nullptr), 0);
    int checked = 0;
    for (NOTEID found : ids) {
        ASSERT_EQ(NSFNoteOpen(db, found, 0, &note), 0);
        char subject[256] = {0};
        NSFItemGetText(note, "Subject", subject, sizeof subject);
        WORD type = 0;
        // Notes without a rich-text Body have nothing to repair. They are closed here because the
        // continue skips the close at the end of the loop.
        if (NSFItemInfo(note, "Body", 4, nullptr, &type, nullptr, nullptr) || type != TYPE_COMPOSITE) {
            NSFNoteClose(note);
            note = NULLHANDLE;
            continue;
        }
        SCOPED_TRACE(subject);
        id = found;
        const std::vector<Rec> before = Records();
        // Both modes run on the same open note and are compared with the records read before the
        // first, so a change made by mode 0 would also fail the check for mode 12.
        for (DWORD mode : {0u, 12u}) {
            item = std::make_unique<OrvekRTItem>(session.get());
            ASSERT_EQ(item->ConnectBackend(note, "Body", 0), 0);
            auto chunk = Chunk("Everything");
            EXPECT_EQ(FixupRichText(chunk.get(), mode, nullptr), 0u) << mode;
            EXPECT_EQ(chunk->status, 0) << mode;
            // Released from the inside out: the chunk before its item, and the item before the
            // note is closed.
            chunk.reset();
            item.reset();
            EXPECT_EQ(Signatures(Records()), Signatures(before)) << mode;
        }
        ++checked;
        NSFNoteClose(note);
        note = NULLHANDLE;
    }
    // Skipped notes do not fail the loop, so without this the test would pass even if no sample
    // had a rich-text Body.
    EXPECT_GE(checked, 5);
}

}  // namespace
}  // namespace tolvo::test
