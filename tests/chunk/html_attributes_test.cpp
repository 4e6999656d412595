// HTML attributes of tables, rows and cells set through their identity
// records, and image map areas added to a graphic.
#include "edits_fixture.h"

namespace tolvo::test {
namespace {

constexpr WORD kHtmlValue = 2422, kImageHotspot = 2447;
constexpr DWORD kName = 1, kId = 2, kStyle = 4;
constexpr DWORD kOwnerEither = 0, kOwnerTable = 1, kOwnerCell = 2;

// The text of slot i (0 id ... 5 name) of an identity record.
std::string IdentityText(const Rec& r, int slot) {
    size_t at = 26;
    for (int i = 0; i < slot; ++i) at += Word(r.host.data() + 4 + 2 * i);
    const WORD n = Word(r.host.data() + 4 + 2 * slot);
    return std::string(r.host.begin() + long(at), r.host.begin() + long(at + n));
}

size_t Brackets(const std::vector<Rec>& records, WORD signature, WORD bracketed) {
    size_t n = 0;
    for (const Rec& r : records)
        if (r.signature == signature && Word(r.host.data() + 4) == bracketed) ++n;
    return n;
}

class HtmlAttributeTest : public ChunkEditTest {
protected:
    // A table of two rows of two cells; the first cell carries an identity record.
    void BindTable(bool pretable = false) {
        RichText rt;
        rt.pardef().pabref(1).text("intro");
        rt.tableBegin({.pretable = pretable})
            .cell()
            .idName("c1", "wide", "", "", "", "first", SIG_CD_CELL_IDNAME);
        rt.text("a").cell().text("b").row().cell().text("c").cell().text("d").tableEnd();
        rt.para().pabref(1).text("after");
        Bind(rt);
    }
    std::vector<Rec> Identities(WORD signature) {
        std::vector<Rec> out;
        for (const Rec& r : Records())
            if (r.signature == signature) out.push_back(r);
        return out;
    }
    void Rebind() {
        item.reset();
        NSFNoteClose(note);
        note = NULLHANDLE;
    }
};

TEST_F(HtmlAttributeTest, CellIdentityChangedInPlaceOrRebuilt) {
    struct Case {
        DWORD attribute;
        const char* value;
        int slot;
    } cases[] = {{kId, "C9", 0}, {kId, "a-longer-id", 0}, {kName, "", 5}, {kStyle, "color:red", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        BindTable();
        const size_t count = Records().size();
        ASSERT_EQ(Run("Table 1; Row 1; Column 1", kHtmlValue, 0, c.attribute, kOwnerCell, nullptr, c.value),
                  0);
        const std::vector<Rec> ids = Identities(SIG_CD_CELL_IDNAME);
        ASSERT_EQ(ids.size(), 1u);  // changed, none added at the stop
        EXPECT_EQ(IdentityText(ids[0], c.slot), c.value);
        // The other texts stay.
        if (c.slot != 0) {
            EXPECT_EQ(IdentityText(ids[0], 0), "c1");
        }
        EXPECT_EQ(IdentityText(ids[0], 1), "wide");
        if (c.slot != 5) {
            EXPECT_EQ(IdentityText(ids[0], 5), "first");
        }
        size_t texts = 26;
        for (int i = 0; i < 6; ++i) texts += Word(ids[0].host.data() + 4 + 2 * i);
        // A value of the old length keeps the record's length; another rebuilds it at even length.
        EXPECT_EQ(Word(ids[0].host.data() + 2), strlen(c.value) == 2 ? 37u : (texts + 1) & ~size_t(1));
        EXPECT_EQ(Records().size(), count);
        Rebind();
    }
}

TEST_F(HtmlAttributeTest, CellWithoutIdentityGetsOneAtItsEnd) {
    BindTable();
    const std::vector<Rec> before = Records();
    ASSERT_EQ(Run("Table 1; Row 1; Column 2", kHtmlValue, 0, kStyle, kOwnerCell, nullptr, "width:5em"), 0);
    const Inserted d = Diff(before, Records());
    EXPECT_TRUE(d.pure);
    ASSERT_EQ(Signatures(d.added), (std::vector<WORD>{SIG_CD_CELL_IDNAME}));  // no end record for a cell
    EXPECT_EQ(IdentityText(d.added[0], 2), "width:5em");
    for (int slot : {0, 1, 3, 4, 5}) EXPECT_EQ(IdentityText(d.added[0], slot), "");
    EXPECT_EQ(before[d.at - 1].text(), "b");
}

TEST_F(HtmlAttributeTest, RowGetsAnIdentityAtItsStop) {
    BindTable();
    const std::vector<Rec> before = Records();
    ASSERT_EQ(Run("Table 1; Row 2", kHtmlValue, 0, kId, kOwnerEither, nullptr, "r2"), 0);
    const Inserted d = Diff(before, Records());
    EXPECT_TRUE(d.pure);
    ASSERT_EQ(Signatures(d.added), (std::vector<WORD>{SIG_CD_CELL_IDNAME}));
    EXPECT_EQ(IdentityText(d.added[0], 0), "r2");
    EXPECT_EQ(d.added[0].host.size(), 28u);
    EXPECT_EQ(before[d.at - 1].text(), "d");
}

// A table start without an identity gets one between the start and the
// table's begin, inside the start's bracket (its own, or one made for it),
// where the renderer and the readers find it; once, also with a nested table.
// A table stored without a start gets one, counting its own rows and columns.
TEST_F(HtmlAttributeTest, TableStartGetsAnIdentity) {
    auto position = [](const std::vector<Rec>& records, WORD signature) {
        for (size_t i = 0; i < records.size(); ++i)
            if (records[i].signature == signature) return long(i);
        return -1L;
    };
    enum Start { kAround, kAlone, kNone };  // a stored bracket around the whole table; a bare start; none
    struct Case {
        const char* name;
        Start start;
    } const cases[] = {{"bracket around the table", kAround}, {"bracket made for the start", kAlone},
                       {"start made", kNone}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RichText rt;
        rt.pardef().pabref(1).text("intro");
        if (c.start == kAround) {
            rt.tableBegin({.pretable = true});
        } else {
            CDPRETABLEBEGIN p{};
            if (c.start == kAlone) rt.record(SIG_CD_PRETABLEBEGIN, _CDPRETABLEBEGIN, &p, sizeof p);
            rt.tableBegin();
        }
        rt.cell().text("a").cell().tableBegin({.pretable = true}).cell().text("inner").tableEnd();
        rt.row().cell().text("c").tableEnd();
        rt.para().pabref(1).text("after");
        Bind(rt);
        ASSERT_EQ(Run("Table 1", kHtmlValue, 0, kId, kOwnerTable, nullptr, "grid"), 0);
        const std::vector<Rec> after = Records();
        const std::vector<Rec> ids = Identities(SIG_CD_IDNAME);
        ASSERT_EQ(ids.size(), 1u);  // the nested table gets none
        EXPECT_EQ(IdentityText(ids[0], 0), "grid");
        const long pre = position(after, SIG_CD_PRETABLEBEGIN), id = position(after, SIG_CD_IDNAME),
                   begin = position(after, SIG_CD_TABLEBEGIN);
        EXPECT_LT(pre, id);
        EXPECT_LT(id, begin);
        EXPECT_EQ(after[size_t(pre) - 1].signature, SIG_CD_BEGIN);
        if (c.start == kNone) {
            EXPECT_EQ(after[size_t(pre)].host[offsetof(CDPRETABLEBEGIN, Rows)], 2);
            EXPECT_EQ(after[size_t(pre)].host[offsetof(CDPRETABLEBEGIN, Columns)], 2);
        }
        EXPECT_EQ(Brackets(after, SIG_CD_BEGIN, SIG_CD_PRETABLEBEGIN),
                  Brackets(after, SIG_CD_END, SIG_CD_PRETABLEBEGIN));
        EXPECT_STREQ(Chunk("Table 1")->GetHTMLValue("ID", "Table"), "grid");
        const std::string read = Chunk("Table 1")->GetTargetProperties("Table", "");
        EXPECT_NE(read.find("grid"), std::string::npos) << read;
        // A second value changes the same record.
        ASSERT_EQ(Run("Table 1", kHtmlValue, 0, kStyle, kOwnerTable, nullptr, "width:50%"), 0);
        const std::vector<Rec> twice = Identities(SIG_CD_IDNAME);
        ASSERT_EQ(twice.size(), 1u);
        EXPECT_EQ(IdentityText(twice[0], 0), "grid");
        EXPECT_EQ(IdentityText(twice[0], 2), "width:50%");
        EXPECT_EQ(Records().size(), after.size());
        Rebind();
    }
}

TEST_F(HtmlAttributeTest, ImageMapAfterTheGraphicThenAnAreaInIt) {
    RichText rt;
    rt.pardef().pabref(1).text("intro");
    rt.image(CDIMAGETYPE_GIF, 20, 10, Bytes(40, 7));
    rt.para().pabref(1).text("after");
    Bind(rt);
    const std::vector<Rec> before = Records();
    ASSERT_EQ(Run("Graphic 1", kImageHotspot, 0, 0, 0, "Href='a.htm'", "default"), 0);
    const std::vector<Rec> once = Records();
    const Inserted d = Diff(before, once);
    EXPECT_TRUE(d.pure);
    EXPECT_EQ(Count(d.added, SIG_CD_MAPELEMENT), 1);
    EXPECT_EQ(Count(d.added, SIG_CD_AREAELEMENT), 1);
    // The map follows the image's data.
    ASSERT_GT(d.at, 0u);
    EXPECT_EQ(before[d.at - 1].signature, SIG_CD_IMAGESEGMENT);

    ASSERT_EQ(Run("Graphic 1", kImageHotspot, 0, 0, 0, "", "default"), 0);
    const std::vector<Rec> twice = Records();
    EXPECT_EQ(Count(twice, SIG_CD_MAPELEMENT), 1);  // the area joins the map
    EXPECT_EQ(Count(twice, SIG_CD_AREAELEMENT), 2);
    EXPECT_EQ(Brackets(twice, SIG_CD_BEGIN, SIG_CD_MAPELEMENT), 1u);
    EXPECT_EQ(Brackets(twice, SIG_CD_END, SIG_CD_MAPELEMENT), 1u);
}

// The map element's last region number of each shape (default, rect, circle,
// poly) counts the areas added to the map.
TEST_F(HtmlAttributeTest, AreasAddedToAMapRaiseItsRegionNumbers) {
    RichText rt;
    rt.pardef().pabref(1).text("intro");
    rt.image(CDIMAGETYPE_GIF, 20, 10, Bytes(40, 7));
    rt.para().pabref(1).text("after");
    Bind(rt);
    struct {
        const char* shape;
        std::vector<WORD> regions;
    } const steps[] = {
        {"default", {2, 1, 1, 1}},  // a new map
        {"rect", {2, 2, 1, 1}},     // then areas at the existing map's end
        {"rect", {2, 3, 1, 1}},
        {"circle", {2, 3, 2, 1}},
        {"poly", {2, 3, 2, 2}},
    };
    int areas = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.shape);
        ASSERT_EQ(Run("Graphic 1", kImageHotspot, 0, 0, 0, "", step.shape), 0);
        const std::vector<Rec> after = Records();
        ASSERT_EQ(Count(after, SIG_CD_MAPELEMENT), 1);
        EXPECT_EQ(Count(after, SIG_CD_AREAELEMENT), ++areas);
        for (const Rec& r : after)
            if (r.signature == SIG_CD_MAPELEMENT) {
                std::vector<WORD> regions;
                for (size_t at = offsetof(CDMAPELEMENT, LastDefaultRegionID);
                     at <= offsetof(CDMAPELEMENT, LastPolyRegionID); at += 2)
                    regions.push_back(Word(r.host.data() + at));
                EXPECT_EQ(regions, step.regions);
            }
    }
}

// A chunk that holds the graphic's end record gets the map right after it.
TEST_F(HtmlAttributeTest, ImageMapAfterAGraphicsEndRecord) {
    RichText rt;
    rt.pardef().pabref(1).text("intro");
    rt.begin(SIG_CD_GRAPHIC, 1).graphic(20, 10).imageHeader(CDIMAGETYPE_GIF, 20, 10, 40);
    rt.imageSegment(Bytes(40, 7)).end(SIG_CD_GRAPHIC, 1);
    rt.para().pabref(1).text("after");
    Bind(rt);
    const std::vector<Rec> before = Records();
    ASSERT_EQ(Run("Everything", kImageHotspot, 0, 0, 0, "", "default"), 0);
    const Inserted d = Diff(before, Records());
    EXPECT_TRUE(d.pure);
    EXPECT_EQ(Count(d.added, SIG_CD_AREAELEMENT), 1);
    ASSERT_GT(d.at, 0u);
    EXPECT_EQ(before[d.at - 1].signature, SIG_CD_END);
    EXPECT_EQ(Word(before[d.at - 1].host.data() + 4), SIG_CD_GRAPHIC);
}

}  // namespace
}  // namespace tolvo::test
