// Attribute records read back as property text, and formula results as text.
#include <functional>

#include <vadav/formula.h>
#include <vadav/item.h>

#include "records/attrtext.h"
#include "session/colours.h"
#include "records/fields.h"
#include "records_fixture.h"

namespace tolvo::test {
namespace {

// A host-form record of `size` bytes with its signature and length words.
struct RecordBytes {
    explicit RecordBytes(WORD signature, size_t size) : bytes(size, 0) {
        Put16(0, signature);
        Put16(2, WORD(size));
    }
    void Put16(size_t at, WORD v) {
        bytes[at] = BYTE(v);
        bytes[at + 1] = BYTE(v >> 8);
    }
    void Put32(size_t at, DWORD v) {
        Put16(at, WORD(v));
        Put16(at + 2, WORD(v >> 16));
    }
    void Text(size_t at, const std::string& t) {
        if (bytes.size() < at + t.size()) bytes.resize(at + t.size());
        memcpy(bytes.data() + at, t.data(), t.size());
        Put16(2, WORD(bytes.size()));
    }
    const char* data() const { return reinterpret_cast<const char*>(bytes.data()); }
    DWORD length() const { return DWORD(bytes.size()); }
    Bytes bytes;
};

struct Node {
    explicit Node(const RecordBytes& r, WORD signature) : rec(r) {
        node.record_type = signature;
        node.record_length = rec.length();
        node.data = const_cast<char*>(rec.data());
    }
    ~Node() { node.data = nullptr; }
    RecordBytes rec;
    record_storage node;
};

RecordBytes IdName(const std::vector<std::string>& texts) {
    RecordBytes r(SIG_CD_IDNAME, 26);
    std::string all;
    for (size_t i = 0; i < texts.size(); ++i) {
        r.Put16(4 + 2 * i, WORD(texts[i].size()));
        all += texts[i];
    }
    r.Text(26, all);
    return r;
}

TEST(AttributeText, TableRecordsShareTheirDoneFlags) {
    RecordBytes pre(SIG_CD_PRETABLEBEGIN, 48);
    pre.Put32(4, 0x1 | 0x40);  // automatic width, same as the window
    RecordBytes begin(SIG_CD_TABLEBEGIN, 14);
    begin.Put16(12, 0x0001);
    char text[512] = "";
    DWORD done[ATTR_DONE_FLAGS] = {};
    CalculateTableAttributesPRETABLEString(pre.data(), SIG_CD_PRETABLEBEGIN, pre.length(), text, sizeof text,
                                           ATTR_ALL_TABLE, done, FALSE);
    CalculateTableAttributesTABLEBEGINString(begin.data(), SIG_CD_TABLEBEGIN, begin.length(), text, sizeof text,
                                             ATTR_ALL_TABLE, done, FALSE);
    const std::string t = text;
    EXPECT_NE(t.find("TableWidth=FIT_TO_WINDOW "), std::string::npos) << t;
    EXPECT_EQ(t.find("TableWidth="), t.rfind("TableWidth=")) << t;
    EXPECT_EQ(t.find("RowDisplay="), t.rfind("RowDisplay=")) << t;
    EXPECT_NE(t.find("TableColorStyle=NONE "), std::string::npos) << t;
    EXPECT_EQ(t.find("BorderEffects"), std::string::npos) << t;  // only singly without a shadow
}

TEST(AttributeText, KeysOfOneRecord) {
    struct Case {
        const char* name;
        std::function<void(char*, size_t)> read;
        const char* expected;
    };
    RecordBytes solid(SIG_CD_TABLEBEGIN, 14);
    solid.Put16(12, 0x6F80);
    RecordBytes rule(SIG_CD_HORIZONTALRULE, 16);
    rule.Put32(4, 0x4);
    rule.Put16(8, 100);
    rule.Put16(10, 1440);
    RecordBytes narrow(SIG_CD_HORIZONTALRULE, 16);
    narrow.Put16(8, 1440);
    Node fit(rule, SIG_CD_HORIZONTALRULE), plain(narrow, SIG_CD_HORIZONTALRULE);
    RecordBytes area(SIG_CD_AREAELEMENT, 12);
    area.Put16(8, 2);
    area.Put16(10, 3);
    Node areaNode(area, SIG_CD_AREAELEMENT);
    RecordBytes timer(SIG_CD_TIMERINFO, 16);
    timer.Put32(4, 500);
    auto caption = [](const std::string& t) {
        RecordBytes r(SIG_CD_CAPTION, 32);
        r.Put16(4, WORD(t.size()));
        r.Text(32, t);
        return r;
    };
    RecordBytes quotes = caption("it's \"x\""), all3 = caption("a'b\"c|d");
    RecordBytes id = IdName({"t1", "", "color:red"});
    RecordBytes pre(SIG_CD_PRETABLEBEGIN, 48);
    pre.Put32(4, 0x4);
    pre.Put32(32, RGB_VALUE(255, 0, 0));
    pre.Put32(28, RGB_VALUE(1, 2, 3));
    pre.bytes[20] = 2;
    DWORD none[ATTR_DONE_FLAGS] = {};
    Case cases[] = {
        {"solid", [&](char* t, size_t n) {
             CalculateTableAttributesTABLEBEGINString(solid.data(), SIG_CD_TABLEBEGIN, solid.length(), t, n, 6,
                                                      nullptr, FALSE);
         },
         "TableColorStyle=Solid "},
        {"fit rule", [&](char* t, size_t n) { CalculateHRuleAttributesString(&fit.node, t, n, 12, nullptr); },
         "FitToWindow='Yes' Width='100%' Height='1.0' "},
        {"rule width", [&](char* t, size_t n) { CalculateHRuleAttributesString(&plain.node, t, n, 10, nullptr); },
         "Width='1.0' "},
        {"colour alone", [&](char* t, size_t n) { CalculateHRuleAttributesString(&plain.node, t, n, 8, nullptr); },
         "Color='none' "},
        {"colour under all",
         [&](char* t, size_t n) { CalculateHRuleAttributesString(&plain.node, t, n, 12, none); },
         "Width='1.0' Height='0.0' "},
        {"area", [&](char* t, size_t n) { CalculateAreaElementAttributesString(&areaNode.node, t, n, 8); },
         "Shape=circle TabIndex=3 "},
        {"quotes", [&](char* t, size_t n) {
             CalculateGraphicAttributesCAPTIONString(quotes.data(), SIG_CD_CAPTION, quotes.length(), t, n, 17,
                                                     nullptr);
         },
         "Caption=|it's \"x\"| "},
        {"all three", [&](char* t, size_t n) {
             CalculateGraphicAttributesCAPTIONString(all3.data(), SIG_CD_CAPTION, all3.length(), t, n, 1, nullptr);
         },
         "Caption=~a'b\"c|d~ "},
        {"empty class alone", [&](char* t, size_t n) {
             CalculateAttributesIDNAMEString(id.data(), SIG_CD_IDNAME, id.length(), t, n, 20, "Table", 19, 29,
                                             nullptr, FALSE);
         },
         "TableHTMLClass='' "},
        {"identity under all", [&](char* t, size_t n) {
             DWORD done[ATTR_DONE_FLAGS] = {};
             CalculateAttributesIDNAMEString(id.data(), SIG_CD_IDNAME, id.length(), t, n, 29, "Table", 19, 29, done,
                                             FALSE);
         },
         "TableHTMLId='t1' TableHTMLStyle='color:red' "},
        {"timer value", [&](char* t, size_t n) {
             CalculateTableAttributesTIMERINFOString(timer.data(), SIG_CD_TIMERINFO, timer.length(), t, n, 2,
                                                     nullptr, TRUE);
         },
         "500"},
        {"pretable colours", [&](char* t, size_t n) {
             DWORD done[ATTR_DONE_FLAGS] = {};
             CalculateTableAttributesPRETABLEString(pre.data(), SIG_CD_PRETABLEBEGIN, pre.length(), t, n, 29, done,
                                                    FALSE);
         },
         "TableWidth=FIXED RowDisplay=ANIMATED Transition=CONTINUALLY TableBodyColor=rgb(1,2,3) "
         "TableColor=#ff0000 BorderEffects=DROP_SHADOW "},
        {"wrong signature", [&](char* t, size_t n) {
             CalculateTableAttributesTIMERINFOString(timer.data(), SIG_CD_TABLEBEGIN, timer.length(), t, n, 29,
                                                     nullptr, FALSE);
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char text[256] = "";
        c.read(text, sizeof text);
        EXPECT_STREQ(text, c.expected);
    }
}

// A text never goes past its size, and a short record gives nothing.
TEST(AttributeText, BoundedByTheTextAndTheRecord) {
    RecordBytes id = IdName({std::string(300, 'x')});
    char text[40];
    memset(text, '#', sizeof text);
    strcpy(text, "A=1 ");
    CalculateAttributesIDNAMEString(id.data(), SIG_CD_IDNAME, id.length(), text, 32, 29, "Table", 19, 29, nullptr,
                                    FALSE);
    EXPECT_EQ(strlen(text), 31u);
    EXPECT_EQ(text[32], '#');
    EXPECT_EQ(std::string(text, 4), "A=1 ");
    // Lengths that claim more than the record holds are cut to it.
    RecordBytes lying = IdName({"abc"});
    lying.Put16(4, 500);
    char whole[64] = "";
    CalculateAttributesIDNAMEString(lying.data(), SIG_CD_IDNAME, lying.length(), whole, sizeof whole, 19, "Table",
                                    19, 29, nullptr, FALSE);
    EXPECT_STREQ(whole, "TableHTMLId='abc' ");
    RecordBytes shortPre(SIG_CD_PRETABLEBEGIN, 20);
    char none[64] = "";
    CalculateTableAttributesPRETABLEString(shortPre.data(), SIG_CD_PRETABLEBEGIN, shortPre.length(), none,
                                           sizeof none, 29, nullptr, FALSE);
    EXPECT_STREQ(none, "");
}

class ComputedValue : public RecordsTest {
protected:
    void SetUp() override {
        RecordsTest::SetUp();
        OpenNote();
    }
    WORD Compute(const char* formula, char* buffer, WORD size, BOOL append = FALSE, BOOL separator = FALSE,
                 const char* itemName = nullptr, WORD* type = nullptr) {
        return CopyComputedValueToBuffer2(session.get(), note, formula, WORD(strlen(formula)), 0, type, buffer, size,
                                          append, 0, FALSE, 0, separator, itemName);
    }
};

TEST_F(ComputedValue, ResultsAsText) {
    struct Case {
        const char* formula;
        BOOL separator;
        WORD type;
        const char* expected;
    } cases[] = {
        {"\"a\":\"b\"", FALSE, TYPE_TEXT_LIST, "a;b"},
        {"\"a\":\"b\"", TRUE, TYPE_TEXT_LIST, "a];[b"},
        {"1:2.5", FALSE, TYPE_NUMBER_RANGE, "1,2.5"},
        {"6*7", FALSE, TYPE_NUMBER, "42"},
        /* numbers read back exact: "%g" wrote 12345.7 and 1.23457e+06 */
        {"12345.67", FALSE, TYPE_NUMBER, "12345.67"},
        {"1234567", FALSE, TYPE_NUMBER, "1234567"},
        {"0.1", FALSE, TYPE_NUMBER, "0.1"},
        {"1e21", FALSE, TYPE_NUMBER, "1e+21"},
        {"1e-7", FALSE, TYPE_NUMBER, "1e-07"},
        {"12345.67:1234567:0.1", FALSE, TYPE_NUMBER_RANGE, "12345.67,1234567,0.1"},
        {"\"plain\"", FALSE, TYPE_TEXT, "plain"},
        {"@Date(2024;3;5):@Date(2024;3;6)", FALSE, TYPE_TIME_RANGE, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.formula);
        char buffer[128] = "old";
        WORD type = 0;
        ASSERT_EQ(Compute(c.formula, buffer, sizeof buffer, FALSE, c.separator, nullptr, &type), 0);
        EXPECT_EQ(type, c.type);
        if (c.expected) {
            EXPECT_STREQ(buffer, c.expected);
        } else {
            EXPECT_NE(strchr(buffer, ';'), nullptr) << buffer;
        }
    }
    char appended[32] = "x=";
    ASSERT_EQ(Compute("\"y\"", appended, sizeof appended, TRUE), 0);
    EXPECT_STREQ(appended, "x=y");
}

TEST_F(ComputedValue, RefusalsAndRoom) {
    char buffer[8];
    memset(buffer, '#', sizeof buffer);
    strcpy(buffer, "ab");
    // Does not fit: ends at the write position (the append point), nothing past it.
    EXPECT_EQ(Compute("\"abcdef\"", buffer, 6, TRUE), kNoRoom);
    EXPECT_STREQ(buffer, "ab");
    EXPECT_EQ(buffer[6], '#');
    EXPECT_EQ(Compute("\"abcdef\"", buffer, 6), kNoRoom);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(CopyComputedValueToBuffer(session.get(), NULLHANDLE, "1", 1, 0, nullptr, buffer, 6, FALSE, 0, FALSE),
              kNotFound);
    EXPECT_EQ(CopyComputedValueToBuffer(session.get(), note, nullptr, 0, 0, nullptr, buffer, 6, FALSE, 0, FALSE),
              kNotFound);
    EXPECT_NE(Compute("1 +", buffer, sizeof buffer), 0);  // the compiler's status
    // A number list whose text is longer than its value stops at the room left.
    char list[40];
    memset(list, '#', sizeof list);
    ASSERT_EQ(Compute("1.5e-300:1.5e-300:1.5e-300:1.5e-300", list, 37), 0);
    EXPECT_STREQ(list, "1.5e-300,1.5e-300,1.5e-300");
    EXPECT_EQ(list[37], '#');
}

TEST_F(ComputedValue, StoresTheResultInAnItem) {
    char buffer[64];
    ASSERT_EQ(Compute("\"kept\"", buffer, sizeof buffer, FALSE, FALSE, "Out"), 0);
    char stored[16] = "";
    NSFItemGetText(note, "Out", stored, sizeof stored);
    EXPECT_STREQ(stored, "kept");
    ASSERT_EQ(Compute("3:4", buffer, sizeof buffer, FALSE, FALSE, "Numbers"), 0);
    EXPECT_STREQ(buffer, "3,4");
    EXPECT_EQ(NSFItemIsPresent(note, "Numbers", 7), TRUE);
}

}  // namespace
}  // namespace tolvo::test
