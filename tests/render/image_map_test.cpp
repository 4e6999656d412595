// Image maps: the map element before the picture with its generated or
// stored name matching the usemap, area shapes, and stored link, alt and
// target texts made safe.
#include <gtest/gtest.h>

#include "loop_fixture.h"
#include "render/images.h"
#include "render/links.h"

namespace tolvo::test {
namespace {

class ImageMaps : public LoopTest {
protected:
    static std::string Coords(std::initializer_list<int32_t> values) {
        std::string out;
        for (int32_t v : values) out.append((const char*)&v, 4);
        return out;
    }
    static void Area(RichText& rt, WORD shape, const std::string& coords) {
        CDAREAELEMENT a{};
        a.Shape = shape;
        rt.record(SIG_CD_AREAELEMENT, _CDAREAELEMENT, &a, sizeof a, coords);
    }
    static void Map(RichText& rt, const std::string& name = {}) {
        CDMAPELEMENT m{};
        m.MapNameLength = (WORD)name.size();
        rt.record(SIG_CD_MAPELEMENT, _CDMAPELEMENT, &m, sizeof m, name);
    }
    // A picture with its map after it: a hostile rectangle, a circle whose
    // link is a script address, a polygon, and a default area without link.
    static RichText Picture(const std::string& name = {}) {
        RichText rt;
        rt.begin(SIG_CD_GRAPHIC).image(1, 40, 30, Bytes(16, 0x47)).end(SIG_CD_GRAPHIC);
        rt.begin(SIG_CD_MAPELEMENT);
        Map(rt, name);
        rt.begin(SIG_CD_AREAELEMENT);
        Area(rt, 1, Coords({1, 2, 3, 4}));
        rt.urlLink("x\" onmouseover=\"y").altText("<b>").target("main\" x=\"");
        rt.end(SIG_CD_AREAELEMENT).begin(SIG_CD_AREAELEMENT);
        Area(rt, 2, Coords({10, 20, 30, 40}));
        rt.urlLink(" JavaScript:alert(1)").target("_bogus").end(SIG_CD_AREAELEMENT).begin(SIG_CD_AREAELEMENT);
        std::string poly;
        const WORD three = 3;
        poly.append((const char*)&three, 2);
        poly += Coords({0, 0, 5, 0, 5, 5});
        Area(rt, 3, poly);
        rt.end(SIG_CD_AREAELEMENT).begin(SIG_CD_AREAELEMENT);
        Area(rt, 4, "");
        rt.end(SIG_CD_AREAELEMENT).end(SIG_CD_MAPELEMENT).text("after");
        return rt;
    }
};

TEST_F(ImageMaps, AreasAndSafeTexts) {
    xml_properties_info* ctx = Make("", "HTML");
    const std::string page = Plain(Loop(ctx, Picture()));
    const std::vector<std::string> expected = {
        "<area style=\"cursor:pointer;\" shape=\"rect\" coords=\"1,2,3,4\" href=\"x%22%20onmouseover=%22y\" "
        "alt=\"&lt;b&gt;\" target=\"main&quot; x=&quot;\">",
        "shape=\"circle\" coords=\"20,30,10\">",
        "shape=\"poly\" coords=\"0,0,5,0,5,5\">",
        "shape=\"default\">",
        "</map><img",
        "after",
    };
    for (const std::string& e : expected) EXPECT_NE(page.find(e), std::string::npos) << e << "\n" << page;
    EXPECT_EQ(page.find("_bogus"), std::string::npos) << page;
    EXPECT_EQ(page.find("Script:"), std::string::npos) << page;
    EXPECT_EQ(Count(page, "<map "), 1u) << page;
}

TEST_F(ImageMaps, NamesMatchTheUsemap) {
    // Generated: m, the replica ID (second word first), the item, the map's sequence number.
    xml_properties_info* ctx = Make("", "HTML");
    RichText rt = Picture();
    FxChain& chain = Bind(ctx, rt);
    ASSERT_EQ(ProcessXMLRecords(ctx, 0, 0, 0, 0), 0);
    const std::string page = Page(ctx);
    const record_storage* map = nullptr;
    for (size_t i = 0; i < chain.size(); i++)
        if (chain.at(i)->record_type == SIG_CD_MAPELEMENT) map = chain.at(i);
    ASSERT_NE(map, nullptr);
    const TIMEDATE replica = RenderedReplicaID(ctx);
    char name[96];
    snprintf(name, sizeof name, "m%08X%08X-Body-%u", (unsigned)replica.Innards[1],
             (unsigned)replica.Innards[0], (unsigned)map->sequence);
    EXPECT_NE(page.find(std::string("<map name=\"") + name + "\" id=\"" + name + "\">"), std::string::npos)
        << page;
    EXPECT_NE(page.find(std::string("usemap=\"#") + name + "\""), std::string::npos) << page;
    // A stored name serves both, escaped.
    const std::string named = Plain(Loop(Make("", "XHTML"), Picture("a\"b")));
    EXPECT_NE(named.find("<map name=\"a&quot;b\" id=\"a&quot;b\">"), std::string::npos) << named;
    EXPECT_NE(named.find("usemap=\"#a&quot;b\""), std::string::npos) << named;
    EXPECT_NE(named.find("shape=\"default\" />"), std::string::npos) << named;
}

}  // namespace
}  // namespace tolvo::test
