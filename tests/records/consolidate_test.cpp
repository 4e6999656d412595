// Merging of paragraph definitions that look alike: which definitions are
// used, which merge by the rendering and the compact rules, how references
// are pointed at the definition kept, and what the render lists hold after.
#include <cstring>

#include <vadav/memory.h>

#include "base/bytes.h"
#include "records/chunkproc.h"
#include "records/transforms.h"
#include "records_fixture.h"
#include "session/pool.h"

using namespace tolvo::test;

namespace {

// The renderer's lists as the hook reaches them; a test's render context.
struct FakeRenderLists {
    // The array comes from the session's pool and is given back by ForgetLists. The nodes it
    // points at belong to the chain.
    record_storage** nodes = nullptr;
    WORD node_count = 0, node_capacity = 0;
    // Parallel arrays: from[i] is replaced by to[i], for the first pairs entries.
    WORD* from = nullptr;
    WORD* to = nullptr;
    WORD pairs = 0;
    // Fixed arrays within the structure, so ForgetLists has nothing to free for them.
    WORD hide[512] = {};
    DWORD results[512] = {};
    WORD hide_count = 0;
    DWORD respect = 0;
};

// The view receives the addresses of the pointers and counts, so a run writes its results straight
// into the fixture's lists. The respect value is copied, and must therefore be set before the view
// is made.
void FakeLists(FakeRenderLists* f, pab_render_lists* lists) {
    lists->nodes = &f->nodes;
    lists->node_count = &f->node_count;
    lists->node_capacity = &f->node_capacity;
    lists->map_from = &f->from;
    lists->map_to = &f->to;
    lists->map_count = &f->pairs;
    lists->hide_ids = f->hide;
    lists->hide_results = f->results;
    lists->hide_count = &f->hide_count;
    lists->respect_hidden_formulas = f->respect;
}

CDSTYLENAME StyleName(WORD pabid) {
    CDSTYLENAME s{};
    s.PABID = pabid;
    std::strcpy(s.StyleName, "Heading");
    return s;
}

// The two ids are read back further down as words at offsets 2 and 4 of the record.
CDPABFORMREF FormRef(WORD source, WORD dest) {
    CDPABFORMREF r{};
    r.SourcePABID = source;
    r.DestPABID = dest;
    return r;
}

}  // namespace

class Consolidate : public RecordsTest {
protected:
    void SetUp() override {
        RecordsTest::SetUp();
        info = std::make_unique<chunkproc_info>();
        info->session = session.get();
        info->generation.item = item.get();
    }
    void TearDown() override {
        // Giving the lists back needs the session, so it comes before the base class tears down.
        ForgetLists();
        RecordsTest::TearDown();
    }
    // Tests may call this before TearDown does, so the pointers are cleared to keep the second
    // call from freeing them again. The counts are left as they were, so Map() has no meaning
    // until the next run.
    void ForgetLists() {
        ORVEK_FREE(session.get(), lists.nodes);
        ORVEK_FREE(session.get(), lists.from);
        ORVEK_FREE(session.get(), lists.to);
        lists.nodes = nullptr;
        lists.from = lists.to = nullptr;
    }
    // An ASSERT in a helper leaves just the helper, so a test continues after a failed load. A
    // test that loads twice deletes its earlier context first.
    void Load(const RichText& rt) {
        ASSERT_EQ(LoadValues(rt.values()), 0);
        info->chain = context;
    }
    // The view is new for each call but the lists behind it persist, so a second run meets the
    // list and map of the first.
    STATUS Run() {
        pab_render_lists view{};
        FakeLists(&lists, &view);
        return ConsolidateParagraphForXML(info.get(), &view);
    }

    // The PABIDs of the chain's references, in order.
    std::vector<WORD> References() const {
        std::vector<WORD> ids;
        // The PABID of a reference follows its two-byte signature, while a definition has it at
        // offset 4.
        for (record_storage* n : Nodes())
            if (n->record_type == SIG_CD_PABREFERENCE) ids.push_back(LoadU16(n->data + 2));
        return ids;
    }
    std::vector<std::pair<WORD, WORD>> Map() const {
        std::vector<std::pair<WORD, WORD>> map;
        for (WORD i = 0; i < lists.pairs; ++i) map.push_back({lists.from[i], lists.to[i]});
        return map;
    }

    FakeRenderLists lists;
    std::unique_ptr<chunkproc_info> info;
};

TEST_F(Consolidate, EqualDefinitionsShareTheFirstOnesId) {
    RichText rt;
    rt.pardef({.id = 5}).pabref(5).text("a");
    rt.pardef({.id = 9}).pabref(9).text("b");
    rt.pardef({.id = 12}).pabref(12).text("c");
    // The style names 12 and the form reference names 9 and 12. All three ids merge into 5, so
    // these records must be rewritten along with the paragraph references.
    CDSTYLENAME style = StyleName(12);
    CDPABFORMREF formRef = FormRef(9, 12);
    rt.record(SIG_CD_STYLENAME, _CDSTYLENAME, &style, sizeof style);
    rt.record(SIG_CD_PABFORMREF, _CDPABFORMREF, &formRef, sizeof formRef);
    Load(rt);
    // Copies of the bytes, since the pointers alone would not show a change made in place.
    std::vector<Bytes> definitionsBefore;
    for (record_storage* n : Nodes())
        if (n->record_type == SIG_CD_PABDEFINITION) definitionsBefore.push_back(Data(n));

    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(References(), (std::vector<WORD>{5, 5, 5}));
    // The definition kept is in the map too, pointing at itself.
    EXPECT_EQ(Map(), (std::vector<std::pair<WORD, WORD>>{{5, 5}, {9, 5}, {12, 5}}));
    // Merged definitions stay listed: the third entry still carries its own id 12.
    ASSERT_EQ(lists.node_count, 3);
    EXPECT_EQ(lists.node_capacity, PAB_LIST_MAX);
    EXPECT_EQ(LoadU16(lists.nodes[2]->data + 4), 12);
    for (record_storage* n : Nodes()) {
        if (n->record_type == SIG_CD_STYLENAME) {
            EXPECT_EQ(LoadU16(n->data + offsetof(CDSTYLENAME, PABID)), 5);
        }
        if (n->record_type == SIG_CD_PABFORMREF) {
            EXPECT_EQ(LoadU16(n->data + 2), 5);
            EXPECT_EQ(LoadU16(n->data + 4), 5);
        }
    }
    // The definitions themselves stay as they were.
    std::vector<Bytes> definitionsAfter;
    for (record_storage* n : Nodes())
        if (n->record_type == SIG_CD_PABDEFINITION) definitionsAfter.push_back(Data(n));
    EXPECT_EQ(definitionsAfter, definitionsBefore);
}

TEST_F(Consolidate, HideFormulasKeepDefinitionsApartAndEveryHideRecordIsRead) {
    // 9 has a hide-when formula (in two records in a row), 12 one at the
    // chain's very end: neither merges; 14 merges into 5.
    RichText rt;
    rt.pardef({.id = 5}).pabref(5).text("a");
    rt.pardef({.id = 9}).pabHide(9, "x").pabHide(9, "y").pabref(9).text("b");
    rt.pardef({.id = 12}).pabref(12).text("c");
    // The formula for 12 comes after the last text. The hide records must be read to the end of
    // the chain before 12 is compared, or it would merge into 5 as 14 does.
    rt.pardef({.id = 14}).pabref(14).text("d").pabHide(12, "z");
    Load(rt);
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(References(), (std::vector<WORD>{5, 9, 12, 5}));
    EXPECT_EQ(lists.hide_count, 0);  // the hide list serves the merge only
    for (record_storage* n : Nodes())
        if (n->record_type == SIG_CD_PABHIDE) {
            // No hide record may end up on 5, which would hide paragraphs that had no formula.
            EXPECT_NE(LoadU16(n->data + 4), 5);
        }
}

TEST_F(Consolidate, OnlyDefinitionsReferencedAfterThemselvesTakePart) {
    // 7 is referenced only before its definition, and a second definition of
    // 5 comes after 5's last reference: neither is listed.
    RichText rt;
    rt.pabref(7).text("x");
    rt.pardef({.id = 5}).pabref(5).text("a");
    rt.pardef({.id = 7}).text("b");
    rt.pardef({.id = 6}).pabref(6).text("c");
    // The margin of 99 tells this later definition from the first one of 5.
    rt.pardef({.id = 5, .leftMargin = 99});
    Load(rt);
    ASSERT_EQ(Run(), 0);
    // The reference to 7 keeps its id, while the one to 6 moves to 5.
    EXPECT_EQ(References(), (std::vector<WORD>{7, 5, 5}));
    ASSERT_EQ(lists.node_count, 2);
    EXPECT_EQ(LoadU16(lists.nodes[0]->data + 4), 5);
    // Offset 14 holds the left margin. A value of 99 here would mean that the second definition
    // had replaced the first in the list.
    EXPECT_EQ(LoadU16(lists.nodes[0]->data + 14), 1440);  // the first definition of 5
    EXPECT_EQ(Map(), (std::vector<std::pair<WORD, WORD>>{{5, 5}, {6, 5}}));
}

TEST_F(Consolidate, OneUsedDefinitionLeavesNoList) {
    RichText rt;
    // Two references but a single definition, so there is nothing to compare it with and both list
    // and map stay null.
    rt.pardef({.id = 5}).pabref(5).text("a").pabref(5).text("b").pabHide(5, "x");
    Load(rt);
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(lists.nodes, nullptr);
    EXPECT_EQ(lists.node_count, 0);
    EXPECT_EQ(lists.from, nullptr);
    EXPECT_EQ(lists.hide_count, 0);
}

TEST_F(Consolidate, AChainOfOneDefinitionGivesAnEarlierListBackAndTakesNone) {
    RichText two;
    two.pardef({.id = 5}).pabref(5).pardef({.id = 6}).pabref(6);
    Load(two);
    // Unused pool blocks go back to the platform first, so that the count holds what is in use and
    // not what the pool happens to keep.
    OrvekFreeUpExcess(session.get(), TRUE, 0);
    const DWORD before = BlocksInUse();
    ASSERT_EQ(Run(), 0);
    ASSERT_NE(lists.nodes, nullptr);
    ASSERT_NE(lists.from, nullptr);

    // The list still points at nodes of this chain. The next run has to give the array back
    // without following those pointers.
    DeleteBodyContext(session.get(), context);
    context = nullptr;
    RichText one;
    one.pardef({.id = 5}).pabref(5).text("a").pabHide(5, "x");
    Load(one);
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(lists.nodes, nullptr);
    EXPECT_EQ(lists.node_count, 0);
    EXPECT_EQ(lists.from, nullptr);
    EXPECT_EQ(lists.to, nullptr);
    EXPECT_EQ(lists.pairs, 0);
    EXPECT_EQ(lists.hide_count, 0);
    EXPECT_EQ(References(), (std::vector<WORD>{5}));
    OrvekFreeUpExcess(session.get(), TRUE, 0);
    // Less is allowed because the second chain is shorter than the first. More would mean that the
    // old list or map was kept.
    EXPECT_LE(BlocksInUse(), before);
}

TEST_F(Consolidate, WithoutListsNothingChanges) {
    RichText rt;
    rt.pardef({.id = 5}).pabref(5).pardef({.id = 9}).pabref(9);
    Load(rt);
    // Called directly because Run() passes a view in any case. The two definitions would merge, so
    // unchanged references show that the call stopped before touching the chain.
    EXPECT_EQ(ConsolidateParagraphForXML(info.get(), nullptr), kBadArgument);
    EXPECT_EQ(References(), (std::vector<WORD>{5, 9}));
}

// One definition B (PABID 5), then A (PABID 9) differing as each row says:
// merged or not by the rendering rules (hide bits with and without
// RespectHiddenFormulas) and by the compact rules.
TEST_F(Consolidate, EqualityRulesForRenderingAndForSpace) {
    constexpr WORD kLeftOffset = 0x0004, kLeftPercent = 0x0008, kRightOffset = 0x0040, kDefault = 0x0100;
    CDPABDEFINITION_EXT indented = {2880, 0, 1440, 0, 0, 100, 0, 0};
    CDPABDEFINITION_EXT percent = {0, 25, 1440, 0, 0, 100, 0, 0};
    CDPABDEFINITION_EXT right = {1440, 0, 1440, 0, 720, 100, 0, 0};
    struct Case {
        const char* what;
        // b is the definition that comes first in the chain and a the one compared with it. Their
        // ids are set in the loop, so the rows name just what differs from the defaults.
        PabDef b, a;
        // Whether a merges into b by rendering with respect 0, by rendering with respect 1, and by
        // the compact rules. "hidden in print" is true, false, false: the hide bit is ignored
        // until hidden formulas are respected. "default left margin" is true in all three, because
        // a margin of 0 and one of 1440 with the kDefault bit count as equal.
        bool xml, xmlRespecting, space;
    } cases[] = {
        {"same", {}, {}, true, true, true},
        {"justify", {}, {.justify = 1}, false, false, false},
        {"tab count", {}, {.tabs = {720, 1440}}, false, false, false},
        {"both bulleted", {.flags = PABFLAG_BULLET}, {.flags = PABFLAG_BULLET}, false, false, true},
        {"one bulleted", {}, {.flags = PABFLAG_BULLET}, false, false, false},
        {"keep with next", {}, {.flags = PABFLAG_KEEP_WITH_NEXT}, true, true, true},
        {"hidden in print", {}, {.flags = PABFLAG_HIDE_PR}, true, false, false},
        {"hide-when flag", {}, {.flags = PABFLAG_HIDE_IF}, false, false, false},
        {"earlier hide-when flag", {.flags = PABFLAG_HIDE_IF}, {}, false, false, false},
        {"both hide-when flags", {.flags = PABFLAG_HIDE_IF}, {.flags = PABFLAG_HIDE_IF}, false, false, false},
        {"both numbered", {.flags = PABFLAG_NUMBEREDLIST}, {.flags = PABFLAG_NUMBEREDLIST}, false, false, true},
        {"flags2 group", {}, {.flags2 = 0x0002}, false, false, false},
        // a right-to-left paragraph keeps its direction, its neighbours theirs
        {"right to left", {}, {.flags2 = 0x4000}, false, false, false},
        {"left margin", {}, {.leftMargin = 2880}, false, false, true},
        {"default left margin", {.leftMargin = 0}, {.leftMargin = 1440, .flags2 = kDefault}, true, true, true},
        {"right margin", {}, {.rightMargin = 720}, false, false, true},
        {"paginate before", {}, {.flags = PABFLAG_PAGINATE_BEFORE}, false, false, true},
        {"left offsets",
         {.flags2 = kLeftOffset, .extension = 12},
         {.flags2 = kLeftOffset, .extension = 12, .ext = indented},
         false,
         false,
         false},
        {"left offset against percentage",
         {.flags2 = kLeftPercent, .extension = 12, .ext = percent},
         {.flags2 = kLeftOffset, .extension = 12},
         false,
         false,
         false},
        {"right offsets",
         {.flags2 = kRightOffset, .extension = 12},
         {.flags2 = kRightOffset, .extension = 12, .ext = right},
         false,
         false,
         false},
        {"extension unused", {.extension = 12}, {.extension = 12, .ext = right}, true, true, true},
    };
    for (const Case& c : cases) {
        for (int rules = 0; rules < 3; ++rules) {
            PabDef b = c.b, a = c.a;
            b.id = 5;
            a.id = 9;
            RichText rt;
            rt.pardef(b).pabref(5).text("b").pardef(a).pabref(9).text("a");
            // Loading puts a new chain in context, so the one from the previous round is deleted
            // first.
            if (context) DeleteBodyContext(session.get(), context);
            context = nullptr;
            Load(rt);
            bool expected = rules == 0 ? c.xml : rules == 1 ? c.xmlRespecting : c.space;
            // Must precede Run(), which copies the value into the view.
            lists.respect = rules == 1;
            ASSERT_EQ(rules == 2 ? ConsolidateParagraphForSpace(info.get()) : Run(), 0) << c.what;
            // The first reference belongs to b, the second to a: it reads 5 when a was merged and
            // its own 9 when not.
            EXPECT_EQ(References()[1], expected ? 5 : 9) << c.what << " rules " << rules;
        }
    }
}

TEST_F(Consolidate, TheListHoldsAtMost2048DefinitionsAndAnEarlierListIsGivenBack) {
    RichText rt;
    // All 2100 definitions are alike except for their ids, so nothing but the limit of the list
    // can stop a merge.
    for (WORD id = 1; id <= 2100; ++id) rt.pardef({.id = id}).pabref(id);
    Load(rt);
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(lists.node_count, 2048);
    EXPECT_EQ(lists.pairs, 2048);
    std::vector<WORD> refs = References();
    // Index 2047 is the reference to id 2048, the last one listed, and now points at 1. The next
    // one, to id 2049, keeps its id.
    EXPECT_EQ(refs[2047], 1);
    EXPECT_EQ(refs[2048], 2049);  // past the list: not merged
    // The count includes the list and map of the first call, so an equal count afterwards means
    // they were replaced and not added to.
    DWORD blocks = BlocksInUse();
    ASSERT_EQ(Run(), 0);  // again: the first call's list and map are given back
    EXPECT_EQ(BlocksInUse(), blocks);
}

TEST_F(Consolidate, NoMemoryLeavesNeitherListNorMapAndTheChainUnchanged) {
    RichText rt;
    rt.pardef({.id = 5}).pabref(5).pardef({.id = 9}).pabref(9);
    int failures = 0;
    // Six rounds reach past the allocations a run makes. Rounds in which the failure is not met
    // succeed and must show the full merge.
    for (DWORD n = 1; n <= 6; ++n) {
        // A list left by a successful round would be given back during the next one and upset the
        // block count.
        ForgetLists();
        if (context) DeleteBodyContext(session.get(), context);
        context = nullptr;
        Load(rt);
        OrvekFreeUpExcess(session.get(), TRUE, 0);  // every block comes from the platform
        DWORD blocks = BlocksInUse();
        VadavFailAllocationAfter(n);
        STATUS status = Run();
        VadavFailAllocationAfter(0);
        if (status == 0) {
            EXPECT_EQ(References(), (std::vector<WORD>{5, 5}));
            continue;
        }
        ++failures;
        EXPECT_EQ(status, kNoMemory);
        EXPECT_EQ(lists.nodes, nullptr);
        EXPECT_EQ(lists.from, nullptr);
        EXPECT_EQ(lists.to, nullptr);
        EXPECT_EQ(BlocksInUse(), blocks);
        // All or nothing: a failed run must not leave some references moved and others not.
        EXPECT_EQ(References(), (std::vector<WORD>{5, 9}));
    }
    // Without one real failure the loop would pass and show nothing.
    EXPECT_GT(failures, 0);
}

TEST_F(Consolidate, ForSpaceKeepsNothing) {
    RichText rt;
    rt.pardef({.id = 5, .flags = PABFLAG_NUMBEREDLIST}).pabref(5);
    // Numbered on both sides and with different margins: the rendering rules keep such a pair
    // apart, the compact rules merge it.
    rt.pardef({.id = 9, .leftMargin = 0, .flags = PABFLAG_NUMBEREDLIST}).pabref(9);
    Load(rt);
    DWORD blocks = BlocksInUse();
    ASSERT_EQ(ConsolidateParagraphForSpace(info.get()), 0);
    EXPECT_EQ(References(), (std::vector<WORD>{5, 5}));
    // The call takes no render lists, so whatever it needs while working has to be given back
    // before it returns.
    EXPECT_EQ(BlocksInUse(), blocks);
}
