// Positioned divisions imported as layers: which divisions become layers, the
// z-index, position and box the layer records carry, and class and id texts.
#include <cstring>
#include <string>

#include "record_dump.h"
#include "walk_fixture.h"

namespace tolvo::test {
namespace {

class HTMLLayerTest : public WalkItemTest {
protected:
    // A length of the positioning record: its value follows an 8-byte head.
    static double Double(const Rec& r, size_t at) {
        double value = 0;
        if (r.host.size() >= at + 8) std::memcpy(&value, r.host.data() + at, 8);
        return value;
    }
};

TEST_F(HTMLLayerTest, WhichDivisionsAreLayers) {
    struct Case {
        std::string html;
        bool layer;
        DWORD z_index;
        double top, left;
    } cases[] = {
        {"<div style='position:absolute; left:10px; top:20px'>x</div>", true, 0, 20, 10},
        // the test reads the inline style alone
        {"<style>.l { position:absolute; left:5px }</style><div class='l'>x</div>", false, 0, 0, 0},
        {"<div style='z-index:999'>x</div>", false, 0, 0, 0},
        {"<div style='z-index:5'>x</div>", true, 5, 0, 0},
        {"<div style='z-index:auto'>x</div>", true, 0, 0, 0},
        // a div in the flow of the page, shifted or not, is no layer
        {"<div style='position:relative; left:10px'>x</div>", false, 0, 0, 0},
        {"<div style='position: static'>x</div>", false, 0, 0, 0},
        {"<div style='position:relative; z-index:3'>x</div>", true, 3, 0, 0},
        // hidden: an ordinary container, its content in the flow
        {"<div style='position:absolute; visibility:hidden'>x</div>", false, 0, 0, 0},
        {"<style>.h { visibility:hidden }</style><div class='h' style='left:1px'>x</div>", false, 0, 0, 0},
        // a rule gives the properties of a layer the inline style made
        {"<style>.p { top:7px }</style><div class='p' style='z-index:2'>x</div>", true, 2, 7, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.html);
        Rebind();
        Import(c.html);
        ASSERT_NE(Text("x"), nullptr);
        const Rec* position = Find(0x6B);
        EXPECT_EQ(position != nullptr, c.layer);
        if (!position || !c.layer) continue;
        EXPECT_EQ(D(*position, 4), c.z_index);
        EXPECT_EQ(Double(*position, 16), c.top);
        EXPECT_EQ(Double(*position, 40), c.left);
        // the layer's records, its anchor paragraph, then its content
        EXPECT_EQ(SignatureDump(records), c.html.find("class") == std::string::npos
                                              ? "DD 6C 6B 6A 81 FF82 83 empty DE text"
                                              : "DD 6C FF7A 6B 6A 81 FF82 83 empty DE text");
    }
}

TEST_F(HTMLLayerTest, ClassAndIdTextsKeepTheirQuotes) {
    struct Case {
        const char* html;
        std::string held;
    } cases[] = {
        {"<div style='top:1px' class='plain' id='one'>x</div>", "plain"},
        {"<div style='top:1px' class=\"it's\">x</div>", "it's"},
        {"<div style='top:1px' class='say \"it&#39;s\"'>x</div>", "say \"it's\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.html);
        Rebind();
        Import(c.html);
        const Rec* names = Find(0xFF7A);
        ASSERT_NE(names, nullptr);
        EXPECT_TRUE(RecordHolds(*names, c.held));
    }
}

TEST_F(HTMLLayerTest, OverlongTextsAreLeftOut) {
    // The property text has room for 2,047 characters: a class that does not
    // fit is left out, the position that does is kept.
    Import("<div style='top:3px' class='" + std::string(3000, 'c') + "' id='kept'>x</div>");
    const Rec* position = Find(0x6B);
    ASSERT_NE(position, nullptr);
    EXPECT_EQ(Double(*position, 16), 3.0);
    const Rec* names = Find(0xFF7A);
    ASSERT_NE(names, nullptr);
    EXPECT_TRUE(RecordHolds(*names, "kept"));
    EXPECT_FALSE(RecordHolds(*names, "cccc"));
}

}  // namespace
}  // namespace tolvo::test
