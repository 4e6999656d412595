// Copies of other rich text into an item through the engine: another note's
// item and another chunk (with paragraph ids renumbered, fonts remapped and
// doclinks made self-contained), rows of the item's own table, sorted rows,
// design-element bodies, CD files, and a form rendered with a document's values.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "chunk/append.h"
#include "chunk/engine.h"
#include "edits_fixture.h"
#include "records/builders.h"
#include "records/copies.h"
#include "records/fields.h"
#include "rich_text_soundness.h"
#include "records/sink.h"
#include <vadav/attach.h>
#include <vadav/paths.h>

namespace tolvo::test {
namespace {

// Each test builds a source, stages or names it in the shared session state, binds a fresh target
// item, snapshots its records, runs one engine operation and compares the records afterwards.
// AppendTest supplies the helpers for this: source notes, staging, and reduction of record lists
// to ids or texts. RenderedFormTest builds on it but calls AppendChunk directly with a hand-made
// state and reads the generated records before they reach the item. Staged values live in the
// session's internal data, so they must be set before the call that reads them. Where a loop binds
// several targets, the item is released before its note is closed.
constexpr WORD kCopyItemOp = 2357, kCopyChunkOp = 2356, kRowOp = 2355, kSortOp = 2396, kImportOp = 2352;

// The face starts zeroed and the copy stops one byte short of the buffer, so the name stays
// terminated even when it has to be cut.
CDFACE Face(BYTE id, const char* name) {
    CDFACE face{};
    face.Face = id;
    std::strncpy(face.Name, name, sizeof face.Name - 1);
    return face;
}

// Adds source notes and record filters to the chunk editing fixture. The target lives in the
// base's note and item, while sources are separate notes whose handles go into the base's list.
class AppendTest : public ChunkEditTest {
protected:
    void TearDown() override {
        // The row tests put string literals into these session slots. They are cleared first so
        // that the base teardown does not meet pointers nobody allocated.
        for (int i = 0; i < TABLE_COLUMN_SLOTS; ++i) session->internal->table.table_column_properties[i] = nullptr;
        ChunkEditTest::TearDown();
    }
    // A saved note whose item of that name holds rt; the fixture closes it.
    NOTEHANDLE Source(const RichText& rt, const char* name = "Body") {
        NOTEHANDLE source = NULLHANDLE;
        EXPECT_EQ(NSFNoteCreate(db, &source), 0);
        NSFItemSetText(source, "Form", "Memo", MAXWORD);
        EXPECT_EQ(rt.appendTo(source, name), 0);
        // Saving gives the note an id in the database, which a copy by note id needs. Items that a
        // test appends after this call are only in the open note, and the copy sees them because
        // it is handed this same handle.
        EXPECT_EQ(NSFNoteUpdate(source, 0), 0);
        notes.push_back(source);
        return source;
    }
    // Stages the source where the item copy looks for it. The empty append name matters: a name
    // left there would win over the text operand of the next run.
    void UseSource(NOTEHANDLE source) {
        session->internal->append_source_db = db;
        session->internal->append_source_note = source;
        session->internal->append_name[0] = 0;
    }
    // The records after the target's own ones (appended at the end).
    std::vector<Rec> Added(const std::vector<Rec>& before) {
        // Skips as many records as there were before and does not compare them, so this suits only
        // copies that go to the end. Tests that write into the middle use Diff instead.
        const std::vector<Rec> after = Records();
        // An item that did not grow gives an empty list, which also keeps the iterator arithmetic
        // within the vector.
        return after.size() > before.size() ? std::vector<Rec>(after.begin() + long(before.size()), after.end())
                                            : std::vector<Rec>{};
    }
    // Works for definitions and references alike and keeps order and repeats, so a paragraph that
    // is referred to twice shows up twice, as in 6, 7, 6.
    static std::vector<WORD> Ids(const std::vector<Rec>& records, WORD signature) {
        std::vector<WORD> ids;
        for (const Rec& r : records)
            if (r.signature == signature) ids.push_back(PabidOf(r));
        return ids;
    }
    // One entry per text record, not per paragraph: two runs in different fonts give two strings
    // even when they stand side by side.
    static std::vector<std::string> Texts(const std::vector<Rec>& records) {
        std::vector<std::string> texts;
        for (const Rec& r : records)
            if (r.signature == SIG_CD_TEXT) texts.push_back(r.text());
        return texts;
    }
};

// Target: one paragraph under PABID 5 (default margins).
RichText Target() {
    RichText rt;
    // Id 5 is the highest one here, which is why tests with this target pass 5 as the id to count
    // from: a copied 1 then becomes 6.
    rt.pardef({.id = 5}).pabref(5).text("target");
    return rt;
}

// The new id is the operand 5 plus the source's own id, not the next free number. In the second
// case the first definition takes the target's 5, yet the second still becomes 5 + 2 = 7.
TEST_F(AppendTest, ItemOfAnotherNoteTakesNewParagraphIdsUnlessATargetDefinitionEqualsIt) {
    const struct {
        const char* what;
        PabDef first, second;
        std::vector<WORD> defs, refs;
    } cases[] = {
        {"both new", {.id = 1, .leftMargin = 100}, {.id = 2, .leftMargin = 200}, {6, 7}, {6, 7}},
        {"first equals the target's", {.id = 1}, {.id = 2, .leftMargin = 200}, {5, 7}, {5, 7}},
        {"a hidden paragraph never matches", {.id = 1, .flags = 0x0800}, {.id = 2, .leftMargin = 200}, {6, 7},
         {6, 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RichText source;
        // The last paragraph goes back to id 1 without defining it again, so its reference can
        // only come out right through the map built from the first definition.
        source.pardef(c.first).pabref(1).text("one").para().pardef(c.second).pabref(2).text("two").para().pabref(
            1).text("three");
        UseSource(Source(source));
        Bind(Target());
        // The snapshot must follow Bind, since each pass gets a new target and Added counts from
        // that target's own records.
        const std::vector<Rec> before = Records();
        ASSERT_EQ(Run("Everything", kCopyItemOp, 1, 5), 0);
        const std::vector<Rec> added = Added(before);
        // An equal definition is still written with the copy, under the target's id: the second
        // case expects 5 among the added definitions, not only among the references.
        EXPECT_EQ(Ids(added, SIG_CD_PABDEFINITION), c.defs);
        EXPECT_EQ(Ids(added, SIG_CD_PABREFERENCE), (std::vector<WORD>{c.refs[0], c.refs[1], c.refs[0]}));
        EXPECT_EQ(Texts(added), (std::vector<std::string>{"one", "two", "three"}));
        // The item is connected to this note, so it goes first. The handle is cleared after
        // closing so that the fixture does not keep a closed one when the next pass binds another
        // target.
        item.reset();
        NSFNoteClose(note);
        note = NULLHANDLE;
    }
}

// Text under a definition of its own must not run on in the target's last paragraph, so a
// paragraph record separates them. Plain text simply continues that paragraph.
TEST_F(AppendTest, ItemCopyStartsWithAParagraphOnlyWhenTheSourceStartsWithADefinition) {
    const struct {
        bool startsWithDefinition;
        WORD first;
    } cases[] = {{true, SIG_CD_PARAGRAPH}, {false, SIG_CD_TEXT}};
    for (const auto& c : cases) {
        RichText source;
        // Only the opening records differ between the two cases; the text is the same, so the
        // first added record alone tells them apart.
        if (c.startsWithDefinition) source.pardef({.id = 1, .leftMargin = 100}).pabref(1);
        source.text("copied");
        UseSource(Source(source));
        Bind(Target());
        const std::vector<Rec> before = Records();
        ASSERT_EQ(Run("Everything", kCopyItemOp, 1, 5), 0);
        const std::vector<Rec> added = Added(before);
        ASSERT_FALSE(added.empty());
        EXPECT_EQ(added.front().signature, c.first);
        EXPECT_EQ(Texts(added).back(), "copied");
        item.reset();
        NSFNoteClose(note);
        note = NULLHANDLE;
    }
}

// Walks through the order in which the item name is chosen: the staged append name, then the text
// operand, then Body when both are empty.
TEST_F(AppendTest, ItemCopyReadsBodyUnlessAnotherItemIsNamed) {
    NOTEHANDLE source = Source(RichText().text("from body"));
    // This second item is added after the note was saved and is found all the same, because the
    // copy reads the open note.
    ASSERT_EQ(RichText().text("from other").appendTo(source, "Other"), 0);
    UseSource(source);
    Bind(Target());
    std::vector<Rec> before = Records();
    ASSERT_EQ(Run("Everything", kCopyItemOp, 1), 0);
    EXPECT_EQ(Texts(Added(before)), std::vector<std::string>{"from body"});

    // The target has grown by the first copy, so the snapshot is taken again; otherwise Added
    // would return both copies.
    before = Records();
    ASSERT_EQ(Run("Everything", kCopyItemOp, 1, 0, 0, "Other"), 0);
    EXPECT_EQ(Texts(Added(before)), std::vector<std::string>{"from other"});

    // The append name a method chose comes before the text operand.
    SessionCopyText(session->internal->append_name, APPEND_NAME_SIZE, "Body");
    before = Records();
    ASSERT_EQ(Run("Everything", kCopyItemOp, 1, 0, 0, "Other"), 0);
    EXPECT_EQ(Texts(Added(before)), std::vector<std::string>{"from body"});
}

// The third argument of Run picks the side: 1 appends and 0 inserts before the target. Added would
// cut off the wrong end here, so the whole item is read.
TEST_F(AppendTest, InsertedItemGoesBeforeTheTarget) {
    UseSource(Source(RichText().text("inserted")));
    Bind(Target());
    ASSERT_EQ(Run("Everything", kCopyItemOp, 0), 0);
    const std::vector<std::string> texts = Texts(Records());
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "inserted");
    EXPECT_EQ(texts[1], "target");
}

// A target definition equal to a copied one is taken only when it stands
// before the copy: one after it would be referred to before it is defined.
TEST_F(AppendTest, CopyTakesOnlyAnEqualDefinitionStandingBeforeIt) {
    const struct {
        const char* what;
        DWORD append;
        // Inserting gives 6 + 1 = 7, a new id, because the target's equal definition 6 would come
        // later. Appending can reuse 6, which by then is already defined.
        WORD copiedId;
    } cases[] = {{"inserted before the target's definitions", 0, 7}, {"appended after them", 1, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UseSource(Source(RichText().pardef({.id = 1, .leftMargin = 200}).pabref(1).text("copied")));
        // The second definition has the same margin as the source's, while the first keeps the
        // defaults, so only id 6 can be taken as equal.
        Bind(RichText(Target()).para().pardef({.id = 6, .leftMargin = 200}).pabref(6).text("second"));
        // The id to count from is 6 here, the highest of this target, so a lifted id cannot fall
        // on 5 or 6.
        ASSERT_EQ(Run("Everything", kCopyItemOp, c.append, 6), 0);
        const std::vector<Rec> after = Records();
        const int copied = FindText(after, "copied");
        // The position must be at least 1, since the next check reads the record just before the
        // copied text.
        ASSERT_GE(copied, 1);
        ASSERT_EQ(after[copied - 1].signature, SIG_CD_PABREFERENCE);
        EXPECT_EQ(PabidOf(after[copied - 1]), c.copiedId);
        bool defined = false;
        // Looks only at records before the copied text; a definition further down does not count,
        // even with the right id.
        for (int i = 0; i < copied; ++i)
            defined |= after[i].signature == SIG_CD_PABDEFINITION && PabidOf(after[i]) == c.copiedId;
        EXPECT_TRUE(defined) << "the copied text refers to a definition that comes after it";
        EXPECT_SOUND_RICH_TEXT(note, "Body");
        item.reset();
        NSFNoteClose(note);
        note = NULLHANDLE;
    }
}

TEST_F(AppendTest, MapHoldsAHundredDefinitionsAndLaterOnesKeepTheirIds) {
    RichText source;
    // Margins from 10 to 1010 make the definitions differ from one another, so none can be merged
    // and each one needs its own place in the map.
    for (WORD id = 1; id <= 101; ++id)
        source.pardef({.id = id, .leftMargin = WORD(id * 10)}).pabref(id).text("p").para();
    UseSource(Source(source));
    Bind(Target());
    const std::vector<Rec> before = Records();
    ASSERT_EQ(Run("Everything", kCopyItemOp, 1, 5), 0);
    const std::vector<WORD> defs = Ids(Added(before), SIG_CD_PABDEFINITION);
    ASSERT_EQ(defs.size(), 101u);
    // Ids rise by the operand while there is room: 5 + 1 = 6 for the first definition and 5 + 100
    // = 105 for the hundredth.
    EXPECT_EQ(defs[0], 6);
    EXPECT_EQ(defs[99], 105);
    EXPECT_EQ(defs[100], 101);  // the map is full: not renumbered
}

// With nothing defined yet, the copy writes a definition itself. It carries the id the source
// refers to, 4, and is not raised by the operand 5.
TEST_F(AppendTest, SourceOpeningWithAReferenceGetsTheEnginesDefinitionFirst) {
    unsound_on_purpose = true;  // the source refers to a paragraph it never defines
    UseSource(Source(RichText().pabref(4).text("referenced")));
    Bind(Target());
    const std::vector<Rec> before = Records();
    ASSERT_EQ(Run("Everything", kCopyItemOp, 1, 5), 0);
    const std::vector<Rec> added = Added(before);
    EXPECT_EQ(Signatures(added),
              (std::vector<WORD>{SIG_CD_PARAGRAPH, SIG_CD_PABDEFINITION, SIG_CD_PABREFERENCE, SIG_CD_TEXT}));
    EXPECT_EQ(Ids(added, SIG_CD_PABDEFINITION), std::vector<WORD>{4});
    // Stops the test before the next line indexes the second record, as the comparison above
    // reports a wrong list but lets the test go on.
    ASSERT_EQ(added.size(), 4u);
    // 1440 twips are one inch, the left margin of the definition the engine supplies.
    EXPECT_EQ(Word(added[1].host.data() + offsetof(CDPABDEFINITION, LeftMargin)), 1440);
}

TEST_F(AppendTest, ReferenceWithoutADefinitionBeforeItGetsOneWritten) {
    // The source's definition comes after its first reference: the copy
    // writes the definition in front of that reference under its new id.
    unsound_on_purpose = true;  // the source refers to a paragraph before it defines it
    RichText source;
    // The leading text keeps the source from opening with a reference, which is the separate case
    // of the test before this one. The definition of 3 stands last, after its reference.
    source.text("lead").para().pabref(3).text("x").para().pardef({.id = 3, .leftMargin = 300});
    UseSource(Source(source));
    Bind(Target());
    const std::vector<Rec> before = Records();
    ASSERT_EQ(Run("Everything", kCopyItemOp, 1, 5), 0);
    const std::vector<Rec> added = Added(before);
    const std::vector<WORD> sigs = Signatures(added);
    // lead, para, (no definition: the reference's one comes later), x ...
    EXPECT_EQ(Ids(added, SIG_CD_PABREFERENCE), std::vector<WORD>{3});
    // Exactly one definition comes out, raised to 5 + 3 = 8, while the reference keeps 3. Ids
    // compares each kind on its own and says nothing about the order between them.
    EXPECT_EQ(Ids(added, SIG_CD_PABDEFINITION), std::vector<WORD>{8});
    (void)sigs;
}

// The source is thirty bare text records, so record number n holds the text "t" plus n and the
// copied range can be read off the texts.
TEST_F(AppendTest, ChunkCopyTakesTheProbedRange) {
    RichText source;
    for (int i = 1; i <= 30; ++i) source.text("t" + std::to_string(i));
    NOTEHANDLE other = Source(source);
    // A second item is needed because the operation takes its source as a chunk. It must stay
    // alive through the call, which is handed its default chunk.
    auto otherItem = NewItem();
    ASSERT_EQ(otherItem->ConnectBackend(other, "Body", 0), 0);
    Bind(Target());
    const std::vector<Rec> before = Records();
    // Stands in for a probe that found records 10 to 20. Both ends belong to the range, so eleven
    // texts are expected.
    session->internal->number_result = 10;
    session->internal->last_record_result = 20;
    auto chunk = Chunk("Everything");
    ASSERT_EQ(chunk->AlterRichText(kCopyChunkOp, 0, 0, 0, 0, nullptr, nullptr, nullptr, otherItem->default_chunk),
              0);
    std::vector<std::string> expected;
    for (int i = 10; i <= 20; ++i) expected.push_back("t" + std::to_string(i));
    EXPECT_EQ(Texts(Added(before)), expected);
}

// Here the source is named by database, note id, item and target string instead of being staged in
// the session.
TEST_F(AppendTest, AppendRTChunkCopiesTheOtherChunkWithItsParagraphs) {
    RichText source;
    source.pardef({.id = 1, .leftMargin = 100}).pabref(1).text("first").para().text("second");
    NOTEHANDLE other = Source(source);
    NOTEID otherId = 0;
    // The id exists because Source has already saved the note.
    NSFNoteGetInfo(other, _NOTE_ID, &otherId);
    Bind(Target());
    const std::vector<Rec> before = Records();
    auto chunk = Chunk("Everything");
    ASSERT_EQ(chunk->AppendRTChunk(nullptr, kDatabase, otherId, "Body", "Everything", 0), 0);
    const std::vector<Rec> added = Added(before);
    EXPECT_EQ(Texts(added), (std::vector<std::string>{"first", "second"}));
    ASSERT_FALSE(Ids(added, SIG_CD_PABDEFINITION).empty());
    // The exact new id is left open; it only has to lie above 5, which the target already uses.
    EXPECT_GT(Ids(added, SIG_CD_PABDEFINITION).front(), 5);
}

// A link2 record holds only an index into its own note's $Links item, which means nothing in the
// target. The copy must therefore carry the whole link in the record.
TEST_F(AppendTest, DoclinkOfAnotherNoteBecomesSelfContained) {
    RichText source;
    source.text("see ").link2(1, "comment").text(" there");
    NOTEHANDLE other = Source(source);
    const NOTELINK first = MakeNoteLink(1), second = MakeNoteLink(2);
    // The list is a count word followed by the links. The vector starts zeroed, so writing 2 into
    // the low byte is enough to set the count.
    std::vector<BYTE> links(2 + 2 * sizeof(NOTELINK));
    links[0] = 2;
    memcpy(links.data() + 2, &first, sizeof first);
    memcpy(links.data() + 2 + sizeof first, &second, sizeof second);
    // Appended to the open source note after it was saved; the copy reads the list through that
    // handle.
    ASSERT_EQ(NSFItemAppend(other, 0, "$Links", 6, TYPE_NOTELINK_LIST, links.data(), DWORD(links.size())), 0);
    UseSource(other);
    Bind(Target());
    const std::vector<Rec> before = Records();
    ASSERT_EQ(Run("Everything", kCopyItemOp, 1), 0);
    const std::vector<Rec> added = Added(before);
    int inline_links = 0;
    for (const Rec& r : added) {
        EXPECT_NE(r.signature, SIG_CD_LINK2);
        if (r.signature != SIG_CD_LINKEXPORT2) continue;
        ++inline_links;
        // Makes sure the whole fixed part is there before the link after the four-byte header is
        // compared.
        ASSERT_GE(r.host.size(), sizeof(CDLINKEXPORT2));
        EXPECT_EQ(memcmp(r.host.data() + 4, &second, sizeof second), 0);  // entry 1
        // Rich text records are laid out on even lengths, and the comment and other strings after
        // the fixed part could make this one odd.
        EXPECT_EQ(r.host.size() % 2, 0u);
    }
    EXPECT_EQ(inline_links, 1);

    // A link the table does not hold is left out; the rest is copied.
    RichText dangling;
    // This source has no $Links item at all, so index 9 cannot be resolved. The run still succeeds
    // and only the link record goes missing.
    dangling.link2(9).text("after the link");
    UseSource(Source(dangling));
    const std::vector<Rec> kept = Records();
    ASSERT_EQ(Run("Everything", kCopyItemOp, 1), 0);
    const std::vector<Rec> more = Added(kept);
    EXPECT_EQ(Count(more, SIG_CD_LINK2) + Count(more, SIG_CD_LINKEXPORT2), 0);
    EXPECT_EQ(Texts(more), std::vector<std::string>{"after the link"});
}

// Margins are measured from the page, not from the cell, so a definition that moves into a column
// needs that column's edges. Columns are 2880 wide here and the spacing of 100 is taken off on
// both sides.
TEST_F(AppendTest, DefinitionsCopiedIntoTableCellsTakeTheCellsEdges) {
    const WORD spacing = 100;
    const struct {
        const char* what;
        PabDef def;
        WORD left, firstLine, right;  // what the copy holds
    } cases[] = {
        {"outside the table: as it was", {.id = 1, .leftMargin = 1440, .rightMargin = 0, .firstLineLeftMargin = 720},
         1440, 720, 0},
        {"first cell", {.id = 2, .leftMargin = 1440, .rightMargin = 0, .firstLineLeftMargin = 720}, spacing, spacing,
         2880 - spacing},
        {"second cell, a bulleted list 480 in", {.id = 3, .leftMargin = 50, .rightMargin = 9000, .flags = 0x0400},
         2880 + spacing + 480, 2880 + spacing + 480, 5760 - spacing},
        {"second cell, a list 480 in", {.id = 4, .leftMargin = 50, .rightMargin = 9000, .flags = 0x1000},
         2880 + spacing + 480, 2880 + spacing + 480, 5760 - spacing},
    };
    RichText source;
    // The definitions carry ids 1 to 4 in the order of the cases. They are copied in that order,
    // so the checks below can pair them by index.
    source.pardef(cases[0].def).pabref(1).text("before");
    // First cell: left and first line both become 0 + 100 = 100 and the right edge 2880 - 100 =
    // 2780, whatever margins the definition had.
    source.tableBegin({.v4HSpace = spacing}).cell().pardef(cases[1].def).pabref(2).text("a");
    // Second cell: a list starts at 2880 + 100 + 480 = 3460 and ends at 5760 - 100 = 5660, so its
    // own margins of 50 and 9000 do not survive.
    source.cell().pardef(cases[2].def).pabref(3).text("b").para().pardef(cases[3].def).pabref(4).text("c");
    source.tableEnd().para().text("after");
    UseSource(Source(source));
    // The target has no definition of its own, so no copied one can be taken as equal to it.
    Bind(RichText().text("target"));
    const std::vector<Rec> before = Records();
    ASSERT_EQ(Run("Everything", kCopyItemOp, 1), 0);
    std::vector<Rec> definitions;
    for (const Rec& r : Added(before))
        if (r.signature == SIG_CD_PABDEFINITION) definitions.push_back(r);
    // Must hold before the loop, which indexes the definitions by case number.
    ASSERT_EQ(definitions.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        const BYTE* d = definitions[i].host.data();
        EXPECT_EQ(Word(d + offsetof(CDPABDEFINITION, LeftMargin)), cases[i].left);
        EXPECT_EQ(Word(d + offsetof(CDPABDEFINITION, FirstLineLeftMargin)), cases[i].firstLine);
        EXPECT_EQ(Word(d + offsetof(CDPABDEFINITION, RightMargin)), cases[i].right);
    }
}

TEST_F(AppendTest, FacesTheMergedFontTableRenumbersAreRemappedButStandardFacesNever) {
    // The target knows "A" as 5 and "B" as 6; the source knows "B" as 7.
    NOTEHANDLE other = Source(RichText().text("b", Font(7)).text("std", Font(FONT_FACE_TYPEWRITER)));
    RichText theirFonts;
    theirFonts.fontTable({Face(5, "C"), Face(7, "B")});
    ASSERT_EQ(theirFonts.appendTo(other, "$Fonts"), 0);
    UseSource(other);
    Bind(Target());
    RichText ourFonts;
    ourFonts.fontTable({Face(5, "A"), Face(6, "B")});
    ASSERT_EQ(ourFonts.appendTo(note, "$Fonts"), 0);
    // The font table was added to the target after Bind had connected the item. A new item is
    // connected so that the copy works with the table in place.
    item = std::make_unique<OrvekRTItem>(session.get());
    ASSERT_EQ(item->ConnectBackend(note, "Body", 0), 0);
    const std::vector<Rec> before = Records();
    ASSERT_EQ(Run("Everything", kCopyItemOp, 1), 0);
    std::vector<BYTE> faces;
    for (const Rec& r : Added(before))
        if (r.signature == SIG_CD_TEXT) faces.push_back(r.host[4]);
    EXPECT_EQ(faces, (std::vector<BYTE>{6, FONT_FACE_TYPEWRITER}));
    EXPECT_EQ(session->internal->remap_count, 0);  // switched off after the copy
}

// A 2 x 2 table: cells a, b / c, d.
RichText Grid(BYTE secondRowSpan = 1) {
    RichText rt;
    // The intro and closing paragraphs show that a row operation leaves the text around the table
    // alone.
    rt.pardef({.id = 5}).pabref(5).text("intro");
    // The span goes on "b", the second cell of the first row. With a span of 2 that cell also
    // covers the place of "d", which is then left out below.
    rt.tableBegin().cell().text("a").cell({.rowSpan = secondRowSpan}).text("b").row().cell().text("c");
    if (secondRowSpan == 1) rt.cell().text("d");
    rt.tableEnd().para().pabref(5).text("after");
    return rt;
}

// The probed row serves as the pattern for the new one, and each column's property string supplies
// the text of its cell.
TEST_F(AppendTest, RowCopyGivesEachCellItsColumnsText) {
    const struct {
        const char* second; // column 1's property string
        std::vector<std::string> texts;
    } cases[] = {
        {"Total", {"x", "Total"}},                     // no '=': the whole string is the text
        {"Text='y' RowHeight='2'", {"x", "y"}},        // a row height only from column 0
        {nullptr, {"x", ""}},                          // no string: an empty run
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second ? c.second : "none");
        Bind(Grid());
        // 0.5 inch is 720 twips. The second case also gives column 1 a height of 2, which would be
        // 2880, so a height taken from the wrong column would show.
        session->internal->table.table_column_properties[0] = "Text='x' RowHeight='0.5'";
        session->internal->table.table_column_properties[1] = c.second;
        auto probe = Chunk("Table 1; Row 1");
        // Operation 1 leaves the record range of Row 1 in the session, and the row copy reads it
        // from there. It has to run after Bind and directly before the copy.
        ASSERT_EQ(probe->AlterRichText(1, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), 0);
        ASSERT_NE(session->internal->number_result, 0u);
        const std::vector<Rec> before = Records();
        ASSERT_EQ(Run("Table 1", kRowOp, 1), 0);
        const std::vector<Rec> after = Records();
        // The row lands in front of the table's end, not at the end of the item, so Diff finds the
        // added stretch and its position.
        const Inserted d = Diff(before, after);
        EXPECT_TRUE(d.pure);
        EXPECT_EQ(Count(d.added, SIG_CD_TABLECELL), 2);
        EXPECT_EQ(Texts(d.added), c.texts);
        std::vector<WORD> heights;
        for (const Rec& r : d.added)
            if (r.signature == SIG_CD_TABLEROWHEIGHT) heights.push_back(Word(r.host.data() + 2));
        EXPECT_EQ(heights, std::vector<WORD>{720});  // twips, column 0 only
        // The new row is the table's last.
        ASSERT_LT(d.at + d.added.size(), after.size());
        EXPECT_EQ(after[d.at + d.added.size()].signature, SIG_CD_TABLEEND);
        // The probe chunk was made from the item, so it is released before the item and the note.
        probe.reset();
        item.reset();
        NSFNoteClose(note);
        note = NULLHANDLE;
    }
}

// The last argument of Run asks for the row as it stands, so the property string set here must
// have no effect.
TEST_F(AppendTest, WholeRowCopyKeepsTheRowsOwnContents) {
    Bind(Grid());
    session->internal->table.table_column_properties[0] = "Text='ignored'";
    auto probe = Chunk("Table 1; Row 2");
    ASSERT_EQ(probe->AlterRichText(1, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), 0);
    const std::vector<Rec> before = Records();
    ASSERT_EQ(Run("Table 1", kRowOp, 1, 0, 0, nullptr, nullptr, 1), 0);
    const std::vector<Rec> after = Records();
    EXPECT_TRUE(Diff(before, after).pure);
    // Four cells of the grid plus the two of the copied row.
    EXPECT_EQ(Count(after, SIG_CD_TABLECELL), 6);
    // The second "c", "d" pair stands before "after", so the copy became the last row inside the
    // table.
    EXPECT_EQ(Texts(after), (std::vector<std::string>{"intro", "a", "b", "c", "d", "c", "d", "after"}));
}

TEST_F(AppendTest, RowCopyWithoutAProbedRowCopiesNothing) {
    Bind(Grid());
    // Zero in both fields means that no probe has found a row. The copy must then report not found
    // instead of taking record 0 as a range.
    session->internal->number_result = session->internal->last_record_result = 0;
    const std::vector<Rec> kept = Records(true);
    EXPECT_EQ(Run("Table 1", kRowOp, 1), kNotFound);
    EXPECT_EQ(Records(true).size(), kept.size());
}

// A copy of Row 1 would repeat a cell that reaches down into Row 2, so the operation is refused
// before it writes.
TEST_F(AppendTest, RowWithACellSpanningRowsIsRefused) {
    Bind(Grid(2));
    auto probe = Chunk("Table 1; Row 1");
    ASSERT_EQ(probe->AlterRichText(1, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), 0);
    const std::vector<Rec> kept = Records(true);
    // Run does not hand back its chunk, and this test needs one to read the error detail from, so
    // the call is made directly.
    auto chunk = Chunk("Table 1");
    chunk->append_at_end = 1;
    EXPECT_EQ(chunk->AlterRichText(kRowOp, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), kBadArgument);
    EXPECT_EQ(chunk->error_detail, 20017);
    const std::vector<Rec> now = Records(true);
    ASSERT_EQ(now.size(), kept.size());
    // Equal counts alone would miss a changed record, so the bytes of each one are compared too.
    for (size_t i = 0; i < now.size(); ++i) EXPECT_EQ(now[i].host, kept[i].host);
}

TEST_F(AppendTest, SortedRowsComeBackInTheOrderOfTheirKeys) {
    // Three paragraphs as three targets; the rows' ranges are their records.
    RichText rt;
    // The records are definition, reference, "c", paragraph, reference, "a", paragraph, reference,
    // "b", so the texts are records 3, 6 and 9.
    rt.pardef({.id = 5}).pabref(5).text("c").para().pabref(5).text("a").para().pabref(5).text("b");
    Bind(rt);
    auto chunk = Chunk("Paragraph *");
    ASSERT_NE(chunk, nullptr);
    // The rows a sort's first pass would leave: records of each paragraph.
    const std::vector<Rec> loaded = Records();
    std::vector<std::pair<DWORD, DWORD>> ranges;
    // Record numbers start at 1 and the vector at 0, hence the added one. First and last are the
    // same because each row covers a single text record.
    for (size_t i = 0; i < loaded.size(); ++i)
        if (loaded[i].signature == SIG_CD_TEXT) ranges.push_back({DWORD(i + 1), DWORD(i + 1)});
    ASSERT_EQ(ranges.size(), 3u);
    const char* keys[] = {"c", "a", "b"};
    // The array and its keys come from the session's allocator because they are handed to the
    // chunk; the test does not free them.
    auto* rows = static_cast<sort_entry*>(session->OrvekAllocPtr(__LINE__, __FILE__, 3 * sizeof(sort_entry), 1));
    for (int i = 0; i < 3; ++i) {
        rows[i].first_record = ranges[i].first;
        rows[i].last_record = ranges[i].second;
        rows[i].sort_key = static_cast<char*>(session->OrvekAllocPtr(__LINE__, __FILE__, 2, 1));
        rows[i].sort_key[0] = keys[i][0];
        // The length counts the single letter, not the two bytes allocated for it.
        rows[i].key_length = 1;
    }
    chunk->internal->sort_rows = rows;
    // Must equal the number of entries in the array, as it is the only sign of where the array
    // ends.
    chunk->internal->sort_count = 3;
    ASSERT_EQ(chunk->AlterRichText(kSortOp, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(Texts(Records()), (std::vector<std::string>{"a", "b", "c"}));
}

// The operation picks the kind of element and the text operand its title. The flags differ from
// case to case, so each operation is paired with an element of its own kind.
TEST_F(AppendTest, DesignElementBodiesAreCopiedByName) {
    const struct {
        WORD operation;
        const char* flags;
        const char* title;
    } cases[] = {{2358, "U", "Footer"}, {2808, "", "Layout"}, {2809, "W", "Welcome"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        NOTEHANDLE element = NULLHANDLE;
        ASSERT_EQ(NSFNoteCreate(db, &element), 0);
        // The call takes the class by address, so it needs a variable instead of the constant.
        WORD formClass = NOTE_CLASS_FORM;
        NSFNoteSetInfo(element, _NOTE_CLASS, &formClass);
        NSFItemSetText(element, "$TITLE", c.title, MAXWORD);
        NSFItemSetText(element, "$Flags", c.flags, MAXWORD);
        ASSERT_EQ(RichText().pardef({.id = 1, .leftMargin = 50}).pabref(1).text(c.title).appendTo(element, "$Body"),
                  0);
        // The element is looked up in the database by title, so it has to be saved with its title,
        // flags and body before the copy runs.
        ASSERT_EQ(NSFNoteUpdate(element, 0), 0);
        notes.push_back(element);
        Bind(Target());
        const std::vector<Rec> before = Records();
        ASSERT_EQ(Run("Everything", c.operation, 1, 5, 0, c.title), 0);
        const std::vector<Rec> added = Added(before);
        ASSERT_FALSE(added.empty());
        EXPECT_EQ(added.front().signature, SIG_CD_PARAGRAPH);
        EXPECT_EQ(Texts(added), std::vector<std::string>{c.title});
        // The element's definition 1 is raised by the operand 5, just as in a copy from a note's
        // item.
        EXPECT_EQ(Ids(added, SIG_CD_PABDEFINITION), std::vector<WORD>{6});

        // A name no element has: the open's status, nothing written.
        auto chunk = Chunk("Everything");
        const std::vector<Rec> kept = Records(true);
        // The same base id as in the successful run goes in, so the missing title is the only
        // cause of the failure.
        EXPECT_NE(chunk->AlterRichText(c.operation, 5, 0, 0, 0, "Missing", nullptr, nullptr, nullptr), 0);
        EXPECT_NE(chunk->error_detail, 0);
        EXPECT_EQ(Records(true).size(), kept.size());
        // The chunk belongs to the item, so it goes first, then the item, then the note.
        chunk.reset();
        item.reset();
        NSFNoteClose(note);
        note = NULLHANDLE;
    }
}

TEST_F(AppendTest, CDFileParagraphIdsGoAboveTheStagedIdAndItsFacesAreTranslated) {
    char directory[MAXPATH];
    OSGetDataDirectory(directory);
    const std::string folder = std::string(directory) + "/import";
    // The result is not checked, since the folder may already exist from an earlier run.
    mkdir(folder.c_str(), 0700);
    RichText cd;
    // The file brings its own font table, in which 5 means "Narrow". The target uses 5 for "A", so
    // copying the number unchanged would show the text in the wrong font.
    cd.fontTable({Face(5, "Narrow")}).pardef({.id = 1, .leftMargin = 90}).pabref(1).text("from cd", Font(5)).text(
        "std", Font(FONT_FACE_ROMAN));
    const Bytes bytes = cd.value();
    // The stream is a temporary that closes at the end of the statement, so the bytes are on disk
    // before the import opens the file.
    std::ofstream(folder + "/part.cd", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                               std::streamsize(bytes.size()));
    Bind(Target());
    RichText ourFonts;
    ourFonts.fontTable({Face(5, "A")});
    ASSERT_EQ(ourFonts.appendTo(note, "$Fonts"), 0);
    // As in the font test above, the item is connected again so that it works with the note's font
    // table.
    item = std::make_unique<OrvekRTItem>(session.get());
    ASSERT_EQ(item->ConnectBackend(note, "Body", 0), 0);
    // With no id staged, the file's paragraph 1 comes out as 126, well clear of the target's 5.
    // The reset keeps an earlier import from shifting the expected number.
    session->internal->staged_import_pabid = 0;
    const std::vector<Rec> before = Records();
    ASSERT_EQ(Run("Everything", kImportOp, 1, 0, 0, "part.cd", ""), 0);
    const std::vector<Rec> added = Added(before);
    EXPECT_EQ(Ids(added, SIG_CD_PABDEFINITION), std::vector<WORD>{126});
    EXPECT_EQ(Ids(added, SIG_CD_PABREFERENCE), std::vector<WORD>{126});
    // The file's font table is used for translating faces and must not end up among the text
    // records.
    EXPECT_EQ(Count(added, SIG_CD_FONTTABLE), 0);
    std::vector<BYTE> faces;
    for (const Rec& r : added)
        if (r.signature == SIG_CD_TEXT) faces.push_back(r.host[4]);
    ASSERT_EQ(faces.size(), 2u);
    EXPECT_EQ(faces[0], 6);  // "Narrow" is face 6 of the item: 5 is taken
    EXPECT_EQ(faces[1], FONT_FACE_ROMAN);

    // A file that is not there: its status, error detail 20029, item unchanged.
    const std::vector<Rec> kept = Records(true);
    auto chunk = Chunk("Everything");
    EXPECT_NE(chunk->AlterRichText(kImportOp, 0, 0, 0, 0, "gone.cd", "", nullptr, nullptr), 0);
    EXPECT_EQ(chunk->error_detail, 20029);
    EXPECT_EQ(Records(true).size(), kept.size());
}

}  // namespace
}  // namespace tolvo::test

namespace tolvo::test {
namespace {

// Run through Direct instead of Run in the tests below.
constexpr WORD kRenderedForm = 2829;

// The document value a field computes to, while the field values are not built.
STATUS FakeFieldValue(LSXLsiSession* session, chunkproc_info*, NOTEHANDLE, record_storage*, void*, record_storage*,
                      DWORD) {
    // Two aliases separated by a comma, with the length given beside them because no terminator is
    // written. They select the first and third choice of the default list.
    std::memcpy(session->scratch, "r,b", 3);
    session->scratch_length = 3;
    return 0;
}

// Renders a form with the values of a document staged as the source. The function that computes
// field values can be swapped, so the marking of choices can be tested apart from the computing.
class RenderedFormTest : public AppendTest {
protected:
    void TearDown() override {
        // The function pointer outlives the test, so a fake left in it would also supply the
        // values in later tests.
        append_field_value = ComputeFieldValueToFormulaString;
        AppendTest::TearDown();
    }
    // A form "Memo" whose $Body is rt, and a document of that form as the source.
    void FormAndDocument(const RichText& rt, const char* name = "Memo", const char* colour = nullptr) {
        NOTEHANDLE form = NULLHANDLE;
        ASSERT_EQ(NSFNoteCreate(db, &form), 0);
        WORD formClass = NOTE_CLASS_FORM;
        NSFNoteSetInfo(form, _NOTE_CLASS, &formClass);
        // The document's Form item below carries the same name, and that is how the rendering gets
        // from the document to its form.
        NSFItemSetText(form, "$TITLE", name, MAXWORD);
        NSFItemSetText(form, "$Flags", "", MAXWORD);
        ASSERT_EQ(rt.appendTo(form, "$Body"), 0);
        ASSERT_EQ(NSFNoteUpdate(form, 0), 0);
        notes.push_back(form);
        NOTEHANDLE document = Source(RichText().text("doc"));
        // Source has written "Memo" into this item, so it is replaced with the name the test asked
        // for. This and the colour are set in the open note only.
        NSFItemSetText(document, "Form", name, MAXWORD);
        if (colour) NSFItemSetText(document, "Color", colour, MAXWORD);
        UseSource(document);
    }
    // AppendChunk for an operation the engine's table does not run, with the
    // state the engine prepares; the records it wrote.
    std::vector<Rec> Direct(WORD operation, STATUS* result) {
        // The chunk is declared before the state that points to it, so the state is destroyed
        // first.
        auto chunk = Chunk("Everything");
        auto s = std::make_unique<chunkproc_info>();
        s->session = session.get();
        s->chunk = chunk.get();
        s->operation = operation;
        s->modifies = 1;
        chunk->internal->build.item = item.get();
        s->chunk_data = &chunk->internal->build;
        // A paragraph record in its smallest form: the signature and a length of 2, which is just
        // the header itself.
        s->paragraph_template[0] = BYTE(SIG_CD_PARAGRAPH);
        s->paragraph_template[1] = 2;
        cd_generation_context* g = &s->generation;
        g->output.session = session.get();
        g->output.note_handle = note;
        g->output.item_name = "Body";
        g->item = item.get();
        PrepareParagraphTemplates(g);
        std::vector<Rec> out;
        // The status is left untouched on this path. Callers start it at 0xFFFF, so a body that
        // could not be created fails their check for 0 instead of passing as an empty result.
        if (CreateBodyItem(g)) return out;
        *result = AppendChunk(chunk.get(), s.get(), 0);
        // The records are copied out of the generated body, because the body is deleted a few
        // lines further down.
        for (record_storage* n = item->internal->output_body->first_node; n; n = n->next)
            out.push_back({n->record_type, Bytes(n->data, n->data + n->record_length)});
        CleanupBodyItems(g, 0);
        DeleteBodyContext(session.get(), item->internal->output_body);
        // Without this the item would keep a pointer to the deleted body when it is released.
        item->internal->output_body = nullptr;
        return out;
    }
};

// Builds a form with a label, one keyword field and a closing text. Each choice is written as
// label and alias with a bar between them, and the document's value is matched against the alias.
RichText KeywordField(bool afterBar, const std::string& list = TextList({"Red|r", "Green|g", "Blue|b"})) {
    CDFIELD f{};
    f.Flags = 0x0200;
    f.DataType = TYPE_TEXT;
    f.FontID = Font();
    // The length of "Color". The name and the stored choices follow the fixed part without a
    // separator, so these two lengths are all that divides them.
    f.NameLength = 5;
    f.TextValueLength = WORD(list.size());
    CDEXTFIELD e{};
    RichText rt;
    rt.pardef({.id = 1}).pabref(1).text("Colour: ");
    // An empty bar right in front of the field is the only difference between the two variants.
    if (afterBar) rt.begin(SIG_CD_BAR).end(SIG_CD_BAR);
    rt.begin(SIG_CD_FIELD).record(SIG_CD_EXT_FIELD, _CDEXTFIELD, &e, sizeof e);
    rt.record(SIG_CD_FIELD, _CDFIELD, &f, sizeof f, "Color" + list).end(SIG_CD_FIELD);
    rt.para().text("end");
    return rt;
}

// The marks are one character per choice, in list order. The value "r,b" hits Red and Blue but not
// Green, which gives "101".
TEST_F(RenderedFormTest, KeywordFieldBecomesAListWithTheDocumentsChoicesMarked) {
    append_field_value = FakeFieldValue;
    FormAndDocument(KeywordField(false));
    Bind(Target());
    STATUS status = 0xFFFF;
    const std::vector<Rec> out = Direct(kRenderedForm, &status);
    ASSERT_EQ(status, 0);
    int lists = 0;
    for (const Rec& r : out) {
        if (r.signature != SIG_CD_KEYWORD) continue;
        ++lists;
        // The marks follow the fixed part, so three more bytes must be there before they are read.
        ASSERT_GE(r.host.size(), sizeof(CDKEYWORD) + 3);
        EXPECT_EQ(Word(r.host.data() + offsetof(CDKEYWORD, Keywords)), 3);
        EXPECT_EQ(std::string(r.host.begin() + sizeof(CDKEYWORD), r.host.begin() + sizeof(CDKEYWORD) + 3), "101");
    }
    EXPECT_EQ(lists, 1);
    EXPECT_EQ(Count(out, SIG_CD_FIELD), 1);  // the field itself is copied after its list
}

TEST_F(RenderedFormTest, FieldAfterASectionBarIsPassedOver) {
    append_field_value = FakeFieldValue;
    FormAndDocument(KeywordField(true));
    Bind(Target());
    STATUS status = 0xFFFF;
    const std::vector<Rec> out = Direct(kRenderedForm, &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(Count(out, SIG_CD_KEYWORD), 0);
    EXPECT_EQ(Count(out, SIG_CD_FIELD), 0);
    // Only the field and its list are dropped; the text on both sides of it is still rendered.
    EXPECT_EQ(Texts(out), (std::vector<std::string>{"Colour: ", "end"}));
}

// Uses the real value function instead of the fake. The document's Color item holds "g", which is
// the second alias, so the marks are "010".
TEST_F(RenderedFormTest, FieldValuesComeFromTheDocument) {
    FormAndDocument(KeywordField(false), "Memo", "g");
    Bind(Target());
    STATUS status = 0xFFFF;
    const std::vector<Rec> out = Direct(kRenderedForm, &status);
    ASSERT_EQ(status, 0);
    int lists = 0;
    for (const Rec& r : out) {
        if (r.signature != SIG_CD_KEYWORD) continue;
        ++lists;
        ASSERT_GE(r.host.size(), sizeof(CDKEYWORD) + 3);
        EXPECT_EQ(std::string(r.host.begin() + sizeof(CDKEYWORD), r.host.begin() + sizeof(CDKEYWORD) + 3), "010");
    }
    EXPECT_EQ(lists, 1);
}

}  // namespace
}  // namespace tolvo::test

namespace tolvo::test {
namespace {

// The resource is a form-class note found by its title, with the image in $ImageData. The
// properties given to the operation override the size stored there.
TEST_F(AppendTest, ImageMadeInLineCopiesTheResourcesRecordsSizedByTheProperties) {
    NOTEHANDLE resource = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db, &resource), 0);
    WORD formClass = NOTE_CLASS_FORM;
    NSFNoteSetInfo(resource, _NOTE_CLASS, &formClass);
    NSFItemSetText(resource, "$TITLE", "logo.gif", MAXWORD);
    NSFItemSetText(resource, "$Flags", "i", MAXWORD);
    const Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0};
    RichText image;
    // The stored size is 10 by 10, so the 200 and 100 checked below can only come from the
    // property string.
    image.graphic(10, 10).imageHeader(CDIMAGETYPE_GIF, 10, 10, DWORD(gif.size())).imageSegment(gif);
    ASSERT_EQ(image.appendTo(resource, "$ImageData"), 0);
    ASSERT_EQ(NSFNoteUpdate(resource, 0), 0);
    notes.push_back(resource);
    Bind(Target());
    const std::vector<Rec> before = Records();
    ASSERT_EQ(Run("Everything", 2424, 1, 3, 19, "logo.gif", "MakeInLine=Yes ImageWidth='200' ImageHeight='100' WrapText='wrap'"),
              0);
    const std::vector<Rec> added = Added(before);
    EXPECT_EQ(Count(added, SIG_CD_HREF), 0);  // no reference: the image itself
    // The image data arrives in one segment, as it was stored.
    EXPECT_EQ(Count(added, SIG_CD_IMAGESEGMENT), 1);
    ASSERT_EQ(Count(added, SIG_CD_GRAPHIC), 1);
    ASSERT_EQ(Count(added, SIG_CD_IMAGEHEADER), 1);
    for (const Rec& r : added) {
        if (r.signature == SIG_CD_GRAPHIC) {
            EXPECT_EQ(r.host[offsetof(CDGRAPHIC, Version)], 1);
            EXPECT_TRUE(r.host[offsetof(CDGRAPHIC, bFlags)] & 0x02);
        }
        if (r.signature == SIG_CD_IMAGEHEADER) {
            EXPECT_EQ(Word(r.host.data() + offsetof(CDIMAGEHEADER, Width)), 200);
            EXPECT_EQ(Word(r.host.data() + offsetof(CDIMAGEHEADER, Height)), 100);
        }
    }
}

}  // namespace
}  // namespace tolvo::test

namespace tolvo::test {
namespace {

// The copy ends inside the section, with more text following it. The closing reference puts what
// follows back under a paragraph definition.
TEST_F(AppendTest, CopyIntoASectionEndsWithTheEnginesParagraphReference) {
    UseSource(Source(RichText().text("copied")));
    RichText rt;
    rt.pardef({.id = 5}).pabref(5).text("intro");
    rt.hotspotBegin(12, 0, {}, SIG_CD_V4HOTSPOTBEGIN).text("title").hotspotEnd(SIG_CD_V4HOTSPOTEND);
    rt.para().pabref(5).text("after");
    Bind(rt);
    const std::vector<Rec> before = Records();
    auto chunk = Chunk("Section 1");
    ASSERT_EQ(chunk->target_type, TARGETTYPE_SECTION);
    chunk->append_at_end = 1;
    ASSERT_EQ(chunk->AlterRichText(kCopyItemOp, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), 0);
    // The added records lie in the middle of the item, so they are found with Diff, not by
    // counting from the end.
    const Inserted d = Diff(before, Records());
    EXPECT_TRUE(d.pure);
    // Makes sure there is a last record to look at, and that something stands before the
    // reference.
    ASSERT_GE(d.added.size(), 2u);
    EXPECT_EQ(Texts(d.added), std::vector<std::string>{"copied"});
    EXPECT_EQ(d.added.back().signature, SIG_CD_PABREFERENCE);
}

}  // namespace
}  // namespace tolvo::test

namespace tolvo::test {
namespace {

// Reads the names straight from the record bytes. The strings after the fixed part have no
// terminators, so each position follows from the lengths before it.
std::vector<std::string> FieldNames(const std::vector<Rec>& records) {
    std::vector<std::string> names;
    for (const Rec& r : records) {
        if (r.signature != SIG_CD_FIELD || r.host.size() < sizeof(CDFIELD)) continue;
        // The default value, input translation and input validation formulas come before the name,
        // so their three lengths are added to reach it.
        const size_t at = sizeof(CDFIELD) + Word(r.host.data() + offsetof(CDFIELD, DVLength)) +
                          Word(r.host.data() + offsetof(CDFIELD, ITLength)) +
                          Word(r.host.data() + offsetof(CDFIELD, IVLength));
        const size_t length = Word(r.host.data() + offsetof(CDFIELD, NameLength));
        // A name that would run past the end of its record is left out, so a damaged record shows
        // up as a missing name in the size check.
        if (at + length <= r.host.size()) names.emplace_back(r.host.begin() + long(at), r.host.begin() + long(at + length));
    }
    return names;
}

// The first copy can keep "Amount", since the target has no field yet. The second meets that field
// and gets another name, unless the last argument asks for a raw copy.
TEST_F(AppendTest, FieldCopiedTwiceGetsAFreeNameUnlessCopiedRaw) {
    const struct {
        DWORD raw;
        bool same;
    } cases[] = {{0, false}, {1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        RichText source;
        source.text("Amount: ").field("Amount", TYPE_NUMBER).text(" end");
        UseSource(Source(source));
        Bind(Target());
        ASSERT_EQ(Run("Everything", kCopyItemOp, 1, 0, 0, nullptr, nullptr, 0, c.raw), 0);
        ASSERT_EQ(Run("Everything", kCopyItemOp, 1, 0, 0, nullptr, nullptr, 0, c.raw), 0);
        const std::vector<std::string> names = FieldNames(Records());
        ASSERT_EQ(names.size(), 2u);
        EXPECT_EQ(names[0], "Amount");
        EXPECT_EQ(names[0] == names[1], c.same) << names[1];
        item.reset();
        NSFNoteClose(note);
        note = NULLHANDLE;
    }
}

}  // namespace
}  // namespace tolvo::test

namespace tolvo::test {
namespace {

TEST_F(AppendTest, AttachedFileAHotspotNamesIsCopiedIntoTheTargetNote) {
    // Starting the session sets the temporary directory, which the next line checks and the search
    // for leftovers at the end depends on.
    session->Start();
    ASSERT_NE(temp_directory[0], 0);
    char directory[MAXPATH];
    OSGetDataDirectory(directory);
    const std::string file = std::string(directory) + "/report-source.txt";
    std::ofstream(file) << "quarterly numbers";
    RichText source;
    // The hotspot names the file in capitals while it is attached in lower case, so the lookup has
    // to ignore case.
    source.text("see ").hotspotBegin(4, 0, "REPORT.TXT", SIG_CD_HOTSPOTBEGIN).text("report").hotspotEnd();
    NOTEHANDLE other = Source(source);
    // The attachment is written into the note before it is saved again, so the copy finds both the
    // item and its contents.
    ASSERT_EQ(NSFNoteAttachFile(other, "$FILE", 5, file.c_str(), "report.txt", 0), 0);
    ASSERT_EQ(NSFNoteUpdate(other, 0), 0);
    UseSource(other);
    Bind(Target());
    ASSERT_EQ(Run("Everything", kCopyItemOp, 1), 0);
    BLOCKID attached{};
    // A status of 0 means the target note itself now has the attachment, not just a hotspot that
    // names it.
    EXPECT_EQ(FindAttachmentItem(note, "report.txt", &attached, nullptr), 0);
    // No temporary copy is left behind.
    for (const auto& entry : std::filesystem::directory_iterator(temp_directory))
        EXPECT_EQ(entry.path().filename().string().rfind("tolvo-copy-", 0), std::string::npos);
}

}  // namespace
}  // namespace tolvo::test

namespace tolvo::test {
namespace {

// The description of an OLE object stored in the source's "$OLEOBJINFO".
struct OleObject {
    // The same name stands in the OLE record, on the attachment and in the information record, and
    // it ties the three together.
    const char* name;
    std::string description;  // none: the object has no information item
};

// The information item decides whether an object's file travels with the text. The last case lets
// the second object fail after the first was carried, to show that the first is removed again.
TEST_F(AppendTest, OLEObjectsTheSourceDescribesAreCarriedAndAFailureTakesThemBack) {
    session->Start();
    char directory[MAXPATH];
    OSGetDataDirectory(directory);
    const std::string file = std::string(directory) + "/ole-source.bin";
    std::ofstream(file) << "ole bytes";
    // 65480 still fits the 16-bit length field, so the record itself is well formed and the
    // failure comes only when the names are added to it.
    const std::string tooLong(65480, 'd');  // with the object and item names past what an information item holds
    const struct {
        const char* what;
        std::vector<OleObject> objects;
        bool fails;
        std::vector<std::string> carried;  // with their descriptions
    } cases[] = {
        {"described", {{"EXT1", "A drawing"}}, false, {"A drawing"}},
        {"not described: stays behind", {{"EXT1", ""}}, false, {}},
        {"two described", {{"EXT1", "One"}, {"EXT2", "Two"}}, false, {"One", "Two"}},
        {"the second fails: the first is taken back", {{"EXT1", "One"}, {"EXT2", tooLong}}, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RichText source;
        for (const OleObject& o : c.objects) {
            CDOLEBEGIN ole{};
            ole.AttachNameLength = WORD(strlen(o.name));
            CDOLEEND end{};
            // Each object adds a text, a begin and an end record. The begin record holds only the
            // name, while the file is attached to the note further down.
            source.text("object ").record(SIG_CD_OLEBEGIN, _CDOLEBEGIN, &ole, sizeof ole, o.name);
            source.record(SIG_CD_OLEEND, _CDOLEEND, &end, sizeof end);
        }
        NOTEHANDLE other = Source(source);
        for (const OleObject& o : c.objects) {
            ASSERT_EQ(NSFNoteAttachOLE2Object(other, file.c_str(), o.name, FALSE, "", "Body", nullptr, 0, FALSE,
                                              FALSE, 0),
                      0);
            // The file is attached by now but gets no description, which is the case where the
            // records are copied and the object stays behind.
            if (o.description.empty()) continue;
            CDOLEOBJ_INFO info{};
            info.FileObjNameLength = WORD(strlen(o.name));
            info.DescriptionNameLength = WORD(o.description.size());
            // A value other than zero, so the check further down can tell a carried record from a
            // blank one.
            info.DisplayFormat = 3;
            RichText infoRecord;
            // The names follow the fixed part in the order of their lengths: first the object's
            // file name, then the description.
            infoRecord.record(SIG_CD_OLEOBJINFO, _CDOLEOBJ_INFO, &info, sizeof info, o.name + o.description);
            const Bytes& canonical = infoRecord.records()[0].canonical;
            ASSERT_EQ(NSFItemAppend(other, 0, "$OLEOBJINFO", 11, TYPE_COMPOSITE, canonical.data(), canonical.size()),
                      0);
        }
        UseSource(other);
        Bind(Target());
        // Taken before the run so that the failing case can show the text was not extended either.
        const std::vector<Rec> kept = Records();
        const STATUS status = Run("Everything", kCopyItemOp, 1);
        if (c.fails) {
            EXPECT_NE(status, 0);
            EXPECT_EQ(Records().size(), kept.size());
        } else {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(Count(Records(), SIG_CD_OLEBEGIN), int(c.objects.size()));  // the records go in any case
        }
        std::vector<std::string> carried;
        // Reads back what the target note really holds: one information item per carried object,
        // with the description after the object's name.
        for (const Bytes& v : ItemValues(note, "$OLEOBJINFO")) {
            ASSERT_GE(v.size(), 2u + sizeof(CDOLEOBJ_INFO));
            CDOLEOBJ_INFO info{};
            // The value begins with a two-byte type word. The rest is copied into a local
            // structure because it need not be aligned for direct access.
            memcpy(&info, v.data() + 2, sizeof info);
            EXPECT_EQ(info.DisplayFormat, 3);
            ASSERT_GE(v.size(), 2u + sizeof info + info.FileObjNameLength + info.DescriptionNameLength);
            const long at = long(2 + sizeof info + info.FileObjNameLength);
            // At most 16 characters are kept, so an overlong description that was carried by
            // mistake would not flood the failure message.
            carried.emplace_back(v.begin() + at, v.begin() + at + std::min<long>(info.DescriptionNameLength, 16));
        }
        EXPECT_EQ(carried, c.carried);
        // Each carried description must have its attached file, and a failed run must leave none:
        // the last case expects 0.
        EXPECT_EQ(int(NoteItemsNamed(note, "$FILE").size()), int(c.carried.size()));
        for (const auto& entry : std::filesystem::directory_iterator(temp_directory))
            EXPECT_EQ(entry.path().filename().string().rfind("tolvo-copy-", 0), std::string::npos);
        item.reset();
        NSFNoteClose(note);
        note = NULLHANDLE;
    }
}

}  // namespace
}  // namespace tolvo::test

namespace tolvo::test {
namespace {

// No source is staged and this operation does not choose one, so success with an empty result is
// expected instead of an error.
TEST_F(RenderedFormTest, OperationThatNamesNoSourceAppendsNothing) {
    Bind(Target());
    STATUS status = 0xFFFF;
    EXPECT_TRUE(Direct(2361, &status).empty());
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace tolvo::test

namespace tolvo::test {
namespace {

// Keywords from a formula: the stored list has no entries, the compiled formula follows its count.
std::string FormulaChoices(const char* formula) {
    std::vector<BYTE> compiled;
    // An empty result marks a formula that did not compile. The caller can tell it apart because a
    // good result has at least the two count bytes.
    if (CompileFormula(formula, WORD(strlen(formula)), &compiled)) return {};
    std::string choices(2, '\0');
    choices.append(compiled.begin(), compiled.end());
    return choices;
}

// Covers lists whose entries are known only after a formula has run. A formula that cannot be
// evaluated costs the field its list but does not stop the rendering, so the status stays 0.
TEST_F(RenderedFormTest, KeywordsAFormulaGivesAreMarkedTooAndAFormulaThatFailsWritesNoList) {
    append_field_value = FakeFieldValue;
    const struct {
        const char* what;
        std::string choices;
        int lists;
        std::string marks;
    } cases[] = {
        {"a text list", FormulaChoices("\"Red|r\":\"Green|g\":\"Blue|b\""), 1, "101"},
        {"a single text: the document's value", FormulaChoices("\"anything\""), 1, "1"},
        {"no formula", std::string(2, '\0') + "\x01\x02", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.choices.empty());
        // The case name doubles as the form name. Forms of earlier passes are still in the
        // database, and a shared name could lead the document to one of those.
        FormAndDocument(KeywordField(false, c.choices), c.what);
        Bind(Target());
        STATUS status = 0xFFFF;
        const std::vector<Rec> out = Direct(kRenderedForm, &status);
        ASSERT_EQ(status, 0);
        ASSERT_EQ(Count(out, SIG_CD_KEYWORD), c.lists);
        for (const Rec& r : out) {
            if (r.signature != SIG_CD_KEYWORD) continue;
            // The number of marks differs between the cases, so it is read from the record and
            // used to find where the marks end.
            const WORD count = Word(r.host.data() + offsetof(CDKEYWORD, Keywords));
            ASSERT_GE(r.host.size(), sizeof(CDKEYWORD) + count);
            EXPECT_EQ(std::string(r.host.begin() + sizeof(CDKEYWORD), r.host.begin() + long(sizeof(CDKEYWORD) + count)),
                      c.marks);
        }
        item.reset();
        NSFNoteClose(note);
        note = NULLHANDLE;
    }
}

}  // namespace
}  // namespace tolvo::test
