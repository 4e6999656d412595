// A property string applied to a target's records: what a graphic has is
// changed where it is, what it lacks is added once at the chunk's stop; the
// frame target of a URL link and the border of a paragraph.
#include "edits_fixture.h"

namespace tolvo::test {
namespace {

constexpr WORD kTargetProperties = 2437;
constexpr DWORD kGraphic = 15, kParagraph = 21, kUrlLink = 31;

class TargetPropertiesTest : public ChunkEditTest {
protected:
    void BindGraphic(bool withAltText) {
        RichText rt;
        rt.pardef().pabref(1).text("intro");
        rt.graphic(20, 10).imageHeader(CDIMAGETYPE_GIF, 20, 10, 40).imageSegment(Bytes(40, 7));
        if (withAltText) rt.altText("old");
        rt.para().pabref(1).text("after");
        Bind(rt);
    }
    static std::vector<const Rec*> All(const std::vector<Rec>& records, WORD signature) {
        std::vector<const Rec*> out;
        for (const Rec& r : records)
            if (r.signature == signature) out.push_back(&r);
        return out;
    }
    static std::string Tail(const Rec& r, size_t from, size_t n) {
        return std::string(r.host.begin() + long(from), r.host.begin() + long(from + n));
    }
};

TEST_F(TargetPropertiesTest, GraphicGetsEachRecordOnce) {
    BindGraphic(false);
    const std::vector<Rec> before = Records();
    ASSERT_EQ(Run("Graphic 1", kTargetProperties, 0, kGraphic, 0,
                  "AltText='A cat' BorderStyle=Solid Caption='Hi' GraphicHTMLID=g1"),
              0);
    const std::vector<Rec> after = Records();
    const auto alt = All(after, SIG_CD_ALTTEXT);
    ASSERT_EQ(alt.size(), 1u);
    EXPECT_EQ(Word(alt[0]->host.data() + 4), 5);
    EXPECT_EQ(Tail(*alt[0], 12, 5), "A cat");
    const auto border = All(after, SIG_CD_BORDERINFO);
    ASSERT_EQ(border.size(), 1u);
    EXPECT_EQ(border[0]->host.size(), 60u);
    const auto caption = All(after, SIG_CD_CAPTION);
    ASSERT_EQ(caption.size(), 1u);
    EXPECT_EQ(Word(caption[0]->host.data() + 4), 2);
    EXPECT_EQ(Tail(*caption[0], 32, 2), "Hi");
    // A new caption starts zeroed in the item's text font.
    EXPECT_EQ(Dword(caption[0]->host.data() + 8), Font());
    EXPECT_EQ(caption[0]->host[6], 0);
    const auto id = All(after, SIG_CD_IDNAME);
    ASSERT_EQ(id.size(), 1u);
    EXPECT_EQ(Tail(*id[0], 26, 2), "g1");
    // The graphic is bracketed, the bracket closed after the new records.
    size_t begins = 0, ends = 0;
    for (const Rec& r : after) {
        begins += r.signature == SIG_CD_BEGIN && Word(r.host.data() + 4) == SIG_CD_GRAPHIC;
        ends += r.signature == SIG_CD_END && Word(r.host.data() + 4) == SIG_CD_GRAPHIC;
    }
    EXPECT_EQ(begins, 1u);
    EXPECT_EQ(ends, 1u);
    EXPECT_EQ(after.size(), before.size() + 6);
}

TEST_F(TargetPropertiesTest, ExistingRecordsChangeInPlace) {
    BindGraphic(true);
    const size_t count = Records().size();
    ASSERT_EQ(Run("Graphic 1", kTargetProperties, 0, kGraphic, 0, "AltText='new text'"), 0);
    const std::vector<Rec> after = Records();
    const auto alt = All(after, SIG_CD_ALTTEXT);
    ASSERT_EQ(alt.size(), 1u);
    EXPECT_EQ(Tail(*alt[0], 12, 8), "new text");
    EXPECT_EQ(after.size(), count + 2);  // only the graphic's bracket

    item.reset();
    NSFNoteClose(note);
    note = NULLHANDLE;
    BindGraphic(false);
    const std::vector<Bytes> values = ItemValues(note, "Body");
    ASSERT_EQ(Run("Graphic 1", kTargetProperties, 0, kGraphic, 0, "nothing"), 0);  // no "=": no bracket
    EXPECT_EQ(ItemValues(note, "Body"), values);
}

// A picture followed by its image map, whose area has a link and its own
// alternate text: the picture's properties never land on the area.
TEST_F(TargetPropertiesTest, ImageMapAreasKeepTheirOwnRecords) {
    RichText rt;
    rt.pardef().pabref(1).text("intro");
    rt.begin(SIG_CD_GRAPHIC).image(1, 40, 30, Bytes(16, 0x47)).end(SIG_CD_GRAPHIC);
    rt.begin(SIG_CD_MAPELEMENT);
    CDMAPELEMENT map{};
    rt.record(SIG_CD_MAPELEMENT, _CDMAPELEMENT, &map, sizeof map, "");
    rt.begin(SIG_CD_AREAELEMENT);
    CDAREAELEMENT area{};
    area.Shape = 1;
    const int32_t coords[4] = {1, 2, 3, 4};
    rt.record(SIG_CD_AREAELEMENT, _CDAREAELEMENT, &area, sizeof area,
              std::string(reinterpret_cast<const char*>(coords), sizeof coords));
    rt.urlLink("http://x.example/door").altText("Door");
    rt.end(SIG_CD_AREAELEMENT).end(SIG_CD_MAPELEMENT);
    rt.para().pabref(1).text("after");
    Bind(rt);
    // Read, the picture has no alternate text of its own yet.
    EXPECT_STREQ(Chunk("Graphic 1")->GetTargetProperties("Graphic", "AltText"), "");
    ASSERT_EQ(Run("Graphic 1", kTargetProperties, 0, kGraphic, 0, "AltText='Grüße 東京' GraphicHTMLID=g1"), 0);
    const std::vector<Rec> after = Records();
    const auto alt = All(after, SIG_CD_ALTTEXT);
    ASSERT_EQ(alt.size(), 2u);
    EXPECT_EQ(Tail(*alt[0], 12, 4), "Door");
    // The picture's own text is added once, in the engine's character set.
    EXPECT_NE(Tail(*alt[1], 12, alt[1]->host.size() - 12).find("Gr"), std::string::npos);
    EXPECT_EQ(All(after, SIG_CD_IDNAME).size(), 1u);
}

TEST_F(TargetPropertiesTest, UrlLinkGetsAFrameTarget) {
    RichText rt;
    rt.pardef().pabref(1).text("intro ");
    rt.hotspotBegin(HOTSPOTREC_TYPE_HOTLINK, 0x1000, "http://x.example/", SIG_CD_V4HOTSPOTBEGIN);
    rt.text("link").hotspotEnd(SIG_CD_V4HOTSPOTEND);
    Bind(rt);
    const std::vector<Rec> before = Records();
    ASSERT_EQ(Run("URLLink 1", kTargetProperties, 0, kUrlLink, 0, "Target=_blank ID=l1"), 0);
    // The target right after the hotspot's begin, the identity record before its end.
    const Inserted d = Diff(before, Records());
    ASSERT_EQ(Signatures(d.added), (std::vector<WORD>{SIG_CD_TARGET, SIG_CD_TEXT, SIG_CD_IDNAME}));
    EXPECT_EQ(before[d.at - 1].signature, SIG_CD_V4HOTSPOTBEGIN);
    EXPECT_EQ(d.added[1].text(), "link");
    EXPECT_EQ(before[d.at + 1].signature, SIG_CD_V4HOTSPOTEND);
    EXPECT_EQ(Tail(d.added[0], 12, 6), "_blank");
    EXPECT_EQ(Tail(d.added[2], 26, 2), "l1");

    // Again: the target is rewritten, the identity record changed, nothing added.
    const size_t count = Records().size();
    ASSERT_EQ(Run("URLLink 1", kTargetProperties, 0, kUrlLink, 0, "Target=_top ID=l2"), 0);
    const std::vector<Rec> again = Records();
    EXPECT_EQ(again.size(), count);
    EXPECT_EQ(Tail(*All(again, SIG_CD_TARGET)[0], 12, 4), "_top");
    EXPECT_EQ(Tail(*All(again, SIG_CD_IDNAME)[0], 26, 2), "l2");
}

TEST_F(TargetPropertiesTest, ParagraphGetsABorderBeforeItsReference) {
    RichText rt;
    rt.pardef().pabref(1).text("one");
    rt.para().pabref(1).text("two");
    Bind(rt);
    const std::vector<Rec> before = Records();
    ASSERT_EQ(Run("Paragraph 2", kTargetProperties, 0, kParagraph, 0, "BorderStyle=Solid"), 0);
    const Inserted d = Diff(before, Records());
    EXPECT_TRUE(d.pure);
    ASSERT_EQ(Signatures(d.added), (std::vector<WORD>{SIG_CD_BORDERINFO}));
    EXPECT_EQ(before[d.at].signature, SIG_CD_PABREFERENCE);
    EXPECT_EQ(before[d.at + 1].text(), "two");
}

TEST_F(TargetPropertiesTest, LayerPositionAndSize) {
    RichText rt;
    rt.pardef().pabref(1).text("intro");
    CDLAYER layer{};
    CDPOSITIONING position{};
    CDBOXSIZE box{};
    rt.begin(SIG_CD_LAYER, 1).record(SIG_CD_LAYER, _CDLAYER, &layer, sizeof layer);
    rt.record(SIG_CD_POSITIONING, _CDPOSITIONING, &position, sizeof position);
    rt.record(SIG_CD_BOXSIZE, _CDBOXSIZE, &box, sizeof box);
    CDRESOURCE image{};
    image.Flags = 0xC;
    image.Type = 3;
    image.ResourceClass = CDRESOURCE_CLASS_IMAGE;
    image.Length1 = 7;
    rt.begin(SIG_CD_BACKGROUNDPROPERTIES, 1);
    rt.record(SIG_CD_HREF, _CDRESOURCE, &image, sizeof image, std::string(8, '\0') + "old.gif");
    rt.end(SIG_CD_BACKGROUNDPROPERTIES, 1);
    rt.text("inside").end(SIG_CD_LAYER, 1);
    rt.para().pabref(1).text("after");
    Bind(rt);
    const size_t count = Records().size();
    ASSERT_EQ(Run("Layer 1", kTargetProperties, 0, 29, 0,
                  "ZIndex=5 Scheme=FIXED Top=1in Width=50% BrowserLeftOffset=2.5 LayerHTMLID=box "
                  "BackgroundImage=sky.png"),
              0);
    const std::vector<Rec> after = Records();
    const auto p = All(after, SIG_CD_POSITIONING);
    ASSERT_EQ(p.size(), 1u);
    CDPOSITIONING got{};
    ASSERT_EQ(p[0]->host.size(), sizeof got);
    memcpy(&got, p[0]->host.data(), sizeof got);
    EXPECT_EQ(got.Scheme, 3);
    EXPECT_EQ(got.ZIndex, 5);
    EXPECT_EQ(got.Top.Length, 1440.0);
    EXPECT_EQ(got.BrowserLeftOffset, 2.5);
    const auto b = All(after, SIG_CD_BOXSIZE);
    ASSERT_EQ(b.size(), 1u);
    CDBOXSIZE size{};
    memcpy(&size, b[0]->host.data(), sizeof size);
    EXPECT_EQ(size.Width.Length, 50.0);
    const auto href = All(after, SIG_CD_HREF);
    ASSERT_EQ(href.size(), 1u);
    EXPECT_EQ(Word(href[0]->host.data() + offsetof(CDRESOURCE, Length1)), 7);
    EXPECT_EQ(Tail(*href[0], sizeof(CDRESOURCE) + 8, 7), "sky.png");
    // The layer had no identity record: one is added at the chunk's stop.
    const auto id = All(after, SIG_CD_IDNAME);
    ASSERT_EQ(id.size(), 1u);
    EXPECT_EQ(Tail(*id[0], 26, 3), "box");
    EXPECT_EQ(after.size(), count + 1);

    // A name of another length rebuilds the record.
    ASSERT_EQ(Run("Layer 1", kTargetProperties, 0, 29, 0, "BackgroundImage=a.gif"), 0);
    const std::vector<Rec> renamed = Records();
    const auto rebuilt = All(renamed, SIG_CD_HREF);
    ASSERT_EQ(rebuilt.size(), 1u);
    EXPECT_EQ(Word(rebuilt[0]->host.data() + offsetof(CDRESOURCE, Length1)), 5);
    EXPECT_EQ(Tail(*rebuilt[0], sizeof(CDRESOURCE) + 8, 5), "a.gif");

    // Read back: the size record gives the layer's Width and Height beside its position.
    const std::string read = Chunk("Layer 1")->GetTargetProperties("Layer", "");
    EXPECT_NE(read.find("Top="), std::string::npos) << read;
    EXPECT_NE(read.find("Width="), std::string::npos) << read;
    EXPECT_NE(read.find("Height="), std::string::npos) << read;
    EXPECT_NE(std::string(Chunk("Layer 1")->GetTargetProperties("Layer", "Width")), "") << read;
}

// A section gets its alternative text and border at the chunk's stop.
TEST_F(TargetPropertiesTest, SectionGetsWhatItLacksOnce) {
    RichText rt;
    rt.pardef().pabref(1).text("intro");
    rt.para().pabref(1).text("body");
    Bind(rt);
    ASSERT_EQ(Run("Text 'body'", 2404, 0, 0, 0, "Title"), 0);
    const size_t count = Records().size();
    ASSERT_EQ(Run("Section 1", kTargetProperties, 0, 4, 0, "AltText=About BorderColor=Red"), 0);
    const std::vector<Rec> after = Records();
    EXPECT_EQ(All(after, SIG_CD_ALTTEXT).size(), 1u);
    EXPECT_EQ(All(after, SIG_CD_BORDERINFO).size(), 1u);
    EXPECT_EQ(after.size(), count + 2);
}

}  // namespace
}  // namespace tolvo::test
