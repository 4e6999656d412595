// CSS lengths to pixels, lengths with units, and image-map coordinate blocks.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "session/csslength.h"
#include "session_fixture.h"

namespace {

TEST(CalculatedPXSize, Table) {
    struct Case {
        const char* text;
        WORD expected;
    } cases[] = {
        {"thin", 2}, {"medium", 4}, {"THICK", 6}, {"1in", 96},    {"0.5in", 48}, {"72pt", 96}, {"12pt", 16},
        {"1em", 14}, {"2em", 28},   {"2cm", 75},  {"2.54cm", 95}, {"10mm", 37},  {"10px", 10}, {"10PX", 7},
        {"15", 15},  {"1.5", 1},    {"0", 7},     {"", 7},        {"abc", 7},
    };
    for (const Case& c : cases) EXPECT_EQ(CalculatedPXSize(c.text, 7), c.expected) << c.text;
}

TEST(ParseLengthValue, Table) {
    struct Case {
        const char* text;
        DWORD keepUnit;
        WORD flags;
        double value;
        BYTE unit;
    } cases[] = {
        {"12px", 0, 0, 12, LENGTH_UNIT_PIXELS},
        {"50%", 0, 0, 50, LENGTH_UNIT_PERCENT},
        {"2in", 0, 0, 2880, LENGTH_UNIT_TWIPS},
        {"3", 0, 0, 3, LENGTH_UNIT_PIXELS},
        {"1.5em", 0, 0, 1.5, LENGTH_UNIT_EM},
        {"2ex", 0, 0, 2, LENGTH_UNIT_EX},
        {"4ch", 0, 0, 4, LENGTH_UNIT_CH},
        {"auto", 0, LENGTH_FLAG_AUTO, -1, 9},  // value and unit untouched
        {"inherit", 0, LENGTH_FLAG_INHERIT, -1, 9},
        {"auto", 1, LENGTH_FLAG_AUTO, 0, LENGTH_UNIT_NONE},
        {"5", 1, 0, 5, 9},  // keepUnit: the unit stays
    };
    for (const Case& c : cases) {
        length_value_info v{0, -1, 9};
        ParseLengthValue(&v, c.text, c.keepUnit);
        EXPECT_EQ(v.flags, c.flags) << c.text;
        EXPECT_DOUBLE_EQ(v.value, c.value) << c.text;
        EXPECT_EQ(v.unit, c.unit) << c.text;
    }
}

class CoordsTest : public tolvo::test::SessionTest {
protected:
    void SetUp() override { Make(); }
    std::vector<LONG> Rect(const char* props, const char* coords) {
        BYTE out[COORDS_MAX_BLOCK];
        EXPECT_EQ(ParseCoords(session.get(), props, coords, out), 16);
        std::vector<LONG> v(4);
        memcpy(v.data(), out, 16);
        return v;
    }
    // Count and points of a polygon block.
    std::vector<LONG> Poly(const char* props, const char* coords, WORD* length) {
        BYTE out[COORDS_MAX_BLOCK];
        *length = ParseCoords(session.get(), props, coords, out);
        std::vector<LONG> v;
        if (*length == 0) return v;
        WORD n;
        memcpy(&n, out, 2);
        v.push_back(n);
        for (WORD i = 0; i < 2 * n; ++i) {
            LONG x;
            memcpy(&x, out + 2 + 4 * i, 4);
            v.push_back(x);
        }
        return v;
    }
};

TEST_F(CoordsTest, Rectangles) {
    EXPECT_EQ(Rect("shape=rect", "10,20,110,70"), (std::vector<LONG>{10, 20, 110, 70}));
    EXPECT_EQ(Rect("shape=rect", "10,20,110"), (std::vector<LONG>{0, 0, 20, 20}));
    EXPECT_EQ(Rect("left=50 top=40 width=0", nullptr), (std::vector<LONG>{50, 40, 70, 60}));
    EXPECT_EQ(Rect("left=5 top=6 width=30 height=40", nullptr), (std::vector<LONG>{5, 6, 35, 46}));
    EXPECT_EQ(Rect("left=50 right=10", nullptr), (std::vector<LONG>{-10, 0, 10, 20}));
    EXPECT_EQ(Rect(nullptr, nullptr), (std::vector<LONG>{0, 0, 20, 20}));
}

TEST_F(CoordsTest, Circles) {
    EXPECT_EQ(Rect("Shape=circle", "100,100,25"), (std::vector<LONG>{75, 125, 125, 75}));
    EXPECT_EQ(Rect("Shape=circle", "100,100"), (std::vector<LONG>{0, 0, 20, 20}));
    // Without a coordinate text a circle is read as a rectangle from the properties.
    EXPECT_EQ(Rect("Shape=circle left=1 top=2", nullptr), (std::vector<LONG>{1, 2, 20, 20}));
}

TEST_F(CoordsTest, Polygons) {
    WORD length = 0;
    EXPECT_EQ(Poly("shape=poly", "0,0,10,0,10,10,0,0", &length), (std::vector<LONG>{3, 0, 0, 10, 0, 10, 10}));
    EXPECT_EQ(length, 26);
    EXPECT_EQ(Poly("shape=POLY NumPoints=2 x1=5 y1=6", nullptr, &length), (std::vector<LONG>{2, 5, 6, 0, 0}));
    EXPECT_EQ(length, 18);
    EXPECT_EQ(Poly("shape=poly", "7", &length), std::vector<LONG>{});
    EXPECT_EQ(length, 0);
    EXPECT_EQ(Poly("shape=poly NumPoints=101", nullptr, &length), std::vector<LONG>{});
    EXPECT_EQ(Poly("shape=poly", "", &length), std::vector<LONG>{});
    // Large 16-bit values are widened without sign.
    EXPECT_EQ(Poly("poly", "65535,1,2,3", &length), (std::vector<LONG>{2, 65535, 1, 2, 3}));
}

TEST_F(CoordsTest, AtMostOneHundredPoints) {
    std::string coords;
    for (int i = 0; i < 150; ++i) coords += std::to_string(i) + "," + std::to_string(i + 1) + ",";
    WORD length = 0;
    std::vector<LONG> v = Poly("poly", coords.c_str(), &length);
    EXPECT_EQ(length, COORDS_MAX_BLOCK);
    EXPECT_EQ(v[0], 100);
}

}  // namespace
