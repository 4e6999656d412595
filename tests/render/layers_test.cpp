// Layers: the div with the style of the positioning, box-size and background
// records, the identity attributes, the content rendered inside, empty
// layers, and layers nested without bound.
#include "loop_fixture.h"
#include "render/controls.h"
#include "session/csslength.h"

namespace tolvo::test {
namespace {

using Layers = LoopTest;

// Writes one length field at the given offset: the flags in two bytes, low byte first, the value
// as a double 8 bytes in and the unit 16 bytes in. The buffer must reach at least 17 bytes past
// the offset. Bytes between these stay as Header zeroed them.
void PutLength(Bytes& b, size_t at, WORD flags, double value, BYTE unit) {
    b[at] = BYTE(flags);
    b[at + 1] = BYTE(flags >> 8);
    memcpy(&b[at + 8], &value, 8);
    b[at + 16] = unit;
}

// Signature and length are stored in one byte each, so a record built this way can be at most 255
// bytes long. The rest is zero, which leaves unset fields empty.
Bytes Header(WORD signature, size_t length) {
    Bytes b(length, 0);
    b[0] = BYTE(signature);
    b[1] = BYTE(length);
    return b;
}

// The cases below show the schemes: 0 is static, 1 and 7 are absolute, 2 is relative and 3 is
// fixed.
Bytes Positioning(BYTE scheme, int32_t z, double topTwips, double leftTwips) {
    Bytes b = Header(SIG_CD_POSITIONING, 120);
    b[2] = scheme;
    memcpy(&b[4], &z, 4);
    PutLength(b, 8, 0, topTwips, LENGTH_UNIT_TWIPS);
    PutLength(b, 32, 0, leftTwips, LENGTH_UNIT_TWIPS);
    return b;
}

// The flags go to the width alone. With LENGTH_FLAG_AUTO the number given for it is ignored and
// the style says auto.
Bytes BoxSize(double width, double height, BYTE unit = LENGTH_UNIT_PIXELS, WORD widthFlags = 0) {
    Bytes b = Header(SIG_CD_BOXSIZE, 168);
    PutLength(b, 8, widthFlags, width, unit);
    PutLength(b, 32, 0, height, unit);
    return b;
}

// With flags 0 the colour counts as not set, and the style has no background-color, whatever the
// three components are.
Bytes Background(BYTE r, BYTE g, BYTE bl, WORD flags = 1) {
    Bytes b = Header(SIG_CD_LAYER_BACKGROUND_COLOR, 8);
    b[2] = BYTE(flags);
    b[4] = r;
    b[5] = g;
    b[6] = bl;
    return b;
}

// Opens a layer and leaves it open. The caller adds the style records and the content, and closes
// it with end(SIG_CD_LAYER).
RichText& LayerStart(RichText& rt) {
    return rt.begin(SIG_CD_LAYER).raw(SIG_CD_LAYER, Header(SIG_CD_LAYER, 20));
}

TEST_F(Layers, StyleFromTheLayerRecords) {
    struct Case {
        const char* name;
        const char* options;
        Bytes positioning;
        Bytes box;
        Bytes background;
        const char* expected;
    };
    // Twips are written as inches, 1440 to the inch: a top of 1440 becomes 1.000000in and a left
    // of 2880 becomes 2.000000in. Pixels, percent and em keep their number and unit.
    const Case cases[] = {
        {"absolute, size, red", "", Positioning(1, 3, 1440, 2880), BoxSize(200, 100), Background(255, 0, 0),
         "<div style=\"position: absolute; top: 1.000000in; left: 2.000000in; z-index: 3; width: 200px; "
         "height: 100px; background-color: rgb(255,0,0); \">"},
        {"scheme 7 is absolute", "", Positioning(7, 0, 0, 0), BoxSize(10, 10, LENGTH_UNIT_PERCENT),
         Background(0, 0, 0, 0),
         "<div style=\"position: absolute; top: 0.000000in; left: 0.000000in; z-index: 0; width: 10%; "
         "height: "
         "10%; \">"},
        {"static, auto width without the editor's size", "", Positioning(0, -2, 0, 0), BoxSize(5, 6, LENGTH_UNIT_EM, LENGTH_FLAG_AUTO),
         Background(1, 2, 3),
         "position: static; top: 0.000000in; left: 0.000000in; z-index: -2; width: auto; height: 6em; "
         "background-color: rgb(1,2,3); "},
        {"curly braces", "UseCurlyBracesInline=Yes", Positioning(3, 1, 0, 0), BoxSize(1, 1),
         Background(0, 0, 0, 0), "<div style=\"{position: fixed; "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xml_properties_info* ctx = Make(c.options, "HTML");
        RichText rt;
        LayerStart(rt).raw(SIG_CD_POSITIONING, c.positioning).raw(SIG_CD_BOXSIZE, c.box);
        rt.raw(SIG_CD_LAYER_BACKGROUND_COLOR, c.background).para().text("inside").end(SIG_CD_LAYER);
        rt.para().text("after");
        std::string page = Plain(Loop(ctx, rt));
        EXPECT_NE(page.find(c.expected), std::string::npos) << page;
        // The search for the closing tag starts at the inner text, so the order checked is inner
        // text, end of the div, then the text after the layer.
        const size_t inside = page.find("inside"), close = page.find("</div>", inside);
        EXPECT_NE(inside, std::string::npos) << page;
        EXPECT_NE(close, std::string::npos) << page;
        EXPECT_GT(page.find("after"), close) << page;
        // The level counts open layers, so it must be back at 0 once the page is done.
        EXPECT_EQ(ctx->layer_level, 0);
    }
}

TEST_F(Layers, IdentityAttributesAndEmptyLayers) {
    xml_properties_info* ctx = Make("", "HTML");
    RichText rt;
    LayerStart(rt).idName("L1", "box", "", "a\"b").raw(SIG_CD_POSITIONING, Positioning(2, 0, 0, 0));
    rt.para().pabref(1).end(SIG_CD_LAYER).para().text("after");
    std::string page = Plain(Loop(ctx, rt));
    EXPECT_NE(page.find("<div id=\"L1\" class=\"box\" title=\"a&quot;b\" style=\"position: relative; "),
              std::string::npos)
        << page;
    // Only paragraph records inside: the div is closed at once and the layer passed.
    EXPECT_NE(page.find("; \"></div>"), std::string::npos) << page;
    EXPECT_NE(page.find("after"), std::string::npos) << page;
    EXPECT_EQ(ctx->layer_level, 0);
}

TEST_F(Layers, DeeplyNestedLayersAreBoundedAndSkipped) {
    xml_properties_info* ctx = Make("", "HTML");
    RichText rt;
    const int depth = 1000;
    for (int i = 0; i < depth; i++) LayerStart(rt).para().text("x");
    for (int i = 0; i < depth; i++) rt.end(SIG_CD_LAYER);
    rt.para().text("after");
    STATUS status = 0;
    std::string page = Plain(Loop(ctx, rt, &status));
    EXPECT_NE(page.find("after"), std::string::npos);
    // Of 1000 layers fewer than 40 may open a div; the exact bound is left to the renderer. The
    // next check makes sure that the skipped layers leave no closing tag without its opening one.
    EXPECT_LT(Count(page, "<div"), 40u);
    EXPECT_EQ(Count(page, "<div"), Count(page, "</div>"));
    EXPECT_EQ(ctx->layer_level, 0);
}

TEST_F(Layers, NotALayer) {
    xml_properties_info* ctx = Make("", "HTML");
    // The begin record carries another signature than a layer's, so the renderer must return 0,
    // write nothing and leave the current record where it was.
    FxChain& chain = Bind(ctx, RichText().begin(SIG_CD_TEXT).para());
    EXPECT_EQ(RenderXMLLayer(ctx, 0, 1), 0);
    EXPECT_EQ(ctx->current_record, chain.first());
    EXPECT_EQ(Page(ctx), "");
    // Having no current record is no error either.
    ctx->current_record = nullptr;
    EXPECT_EQ(RenderXMLLayer(ctx, 0, 1), 0);
}

}  // namespace
}  // namespace tolvo::test
