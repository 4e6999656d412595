// The element identity writer: the IDNAME record's texts as attributes, the
// extra text with the engine's properties removed or auto-quoted, the style
// handed to a caller's buffer, and records whose lengths run past their end.
#include <vadav/memory.h>

#include "render/idname.h"
#include "render_fixture.h"

namespace tolvo::test {
namespace {

using IdName = RenderTest;

struct IdTexts {
    std::string id, cls, style, title, extra, name;
};

// An IDNAME record in host form: header, six lengths, reserved, the texts.
Bytes IdRecord(const IdTexts& t, WORD signature = SIG_CD_IDNAME) {
    Bytes b(IDNAME_TEXTS_OFFSET, 0);
    const std::string* order[] = {&t.id, &t.cls, &t.style, &t.title, &t.extra, &t.name};
    for (int i = 0; i < 6; i++) {
        b[4 + 2 * i] = BYTE(order[i]->size());
        b[5 + 2 * i] = BYTE(order[i]->size() >> 8);
    }
    for (const std::string* s : order) b.insert(b.end(), s->begin(), s->end());
    b[0] = BYTE(signature);
    b[1] = BYTE(signature >> 8);
    b[2] = BYTE(b.size());
    b[3] = BYTE(b.size() >> 8);
    return b;
}

std::string Write(xml_properties_info* ctx, const Bytes& record, char* attributes = nullptr,
                  char* style = nullptr, size_t styleSize = 0, STATUS expected = 0) {
    SetPage(ctx, "<x");
    EXPECT_EQ(CalculateXMLIDName(record.data(), (DWORD)record.size(), ctx, attributes, style, styleSize),
              expected);
    return Page(ctx).substr(2);
}

// A stored text cut inside a multi-byte character loses the cut portion: its
// group byte would take the attribute's closing quote as its own.
TEST_F(IdName, ATextCutInsideACharacterEndsBeforeIt) {
    xml_properties_info* ctx = Make("");
    EXPECT_EQ(Write(ctx, IdRecord({"ab\x14\x20", "", "", "", "", ""})), " id=\"ab\"");
    EXPECT_EQ(Write(ctx, IdRecord({"\x0f", "", "", "x", "", ""})), " title=\"x\"");
}

TEST_F(IdName, AttributesInTheirOrder) {
    struct Case {
        const char* name;
        IdTexts texts;
        const char* options;
        const char* expected;
    };
    const Case cases[] = {
        {"all five, order id name class style title",
         {"i", "c", "color:red", "t", "", "n"},
         "",
         " id=\"i\" name=\"n\" class=\"c\" style=\"color:red\" title=\"t\""},
        {"class only", {"", "c", "", "", "", ""}, "", " class=\"c\""},
        {"all lengths zero", {}, "", ""},
        {"stored texts escaped",
         {"a\"b", "", "", "a' onmouseover='x<b>", "", ""},
         "",
         " id=\"a&quot;b\" title=\"a' onmouseover='x&lt;b&gt;\""},
        {"extra after a blank, engine keys removed",
         {"", "", "", "", "Caption=Totals width=50", ""},
         "",
         " width=50"},
        {"all engine keys removed",
         {"", "", "", "", "RavikDataTable=7 RavikTH=1 RavikTHEAD=1 RavikTBODY=1 RavikTFOOT=1 src=x", ""},
         "",
         ""},
        {"extra beginning with a blank kept", {"", "", "", "", " onclick=go()", ""}, "", " onclick=go()"},
        {"auto-quoted: two values",
         {"", "", "", "", "onclick=go(1) width=50", ""},
         "AutoQuoteHTMLParams=Yes",
         " onclick=\"go(1)\" width=\"50\""},
        {"auto-quoted: quoted values unchanged",
         {"", "", "", "", "a='x y' b=\"z\"", ""},
         "AutoQuoteHTMLParams=Yes",
         " a='x y' b=\"z\""},
        {"auto-quoted: angle bracket in a value",
         {"", "", "", "", "alt=a<b", ""},
         "AutoQuoteHTMLParams=Yes",
         " alt=\"a&lt;b\""},
        {"a NUL ends a text",
         {std::string("a\0b", 3), "", "", "", std::string("x=1\0\"", 5), ""},
         "AutoQuoteHTMLParams=Yes",
         " id=\"a\" x=\"1\""},
        {"auto-quoting keeps engine keys",
         {"", "", "", "", "Caption=x", ""},
         "AutoQuoteHTMLParams=Yes",
         " Caption=\"x\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xml_properties_info* ctx = Make(c.options);
        EXPECT_EQ(Write(ctx, IdRecord(c.texts)), c.expected);
    }
}

TEST_F(IdName, CellRecordReadTheSame) {
    xml_properties_info* ctx = Make("");
    EXPECT_EQ(Write(ctx, IdRecord({"c1", "", "", "", "", ""}, SIG_CD_CELL_IDNAME)), " id=\"c1\"");
}

TEST_F(IdName, CallersAttributeTextAndStyleBuffer) {
    xml_properties_info* ctx = Make("");
    // The caller's text stands for the record's extra text and is edited in place.
    char attributes[] = "src=a.gif Caption=c border=0";
    EXPECT_EQ(Write(ctx, IdRecord({"i", "", "", "", "ignored=1", ""}), attributes), " id=\"i\" border=0");
    EXPECT_STREQ(attributes, "border=0");
    // The style goes to the buffer, never to the page; a buffer too small cuts it.
    char style[64] = "old";
    EXPECT_EQ(Write(ctx, IdRecord({"", "", "a:\"b\"", "", "", ""}), nullptr, style, sizeof style), "");
    EXPECT_STREQ(style, "a:&quot;b&quot;");
    char tiny[4];
    Write(ctx, IdRecord({"", "", "color:red", "", "", ""}), nullptr, tiny, sizeof tiny, 263);
    EXPECT_LT(strlen(tiny), sizeof tiny);
}

TEST_F(IdName, LengthsPastTheRecordAreCut) {
    xml_properties_info* ctx = Make("");
    Bytes record = IdRecord({"abc", "", "", "", "", ""});
    record[4] = 200;  // id length far past the end
    EXPECT_EQ(Write(ctx, record), " id=\"abc\"");
    // The record's length word is cut to what the caller holds, and a size
    // below the header reads nothing.
    Bytes longer = IdRecord({"abcdef", "", "", "", "", ""});
    longer[2] = 250;
    SetPage(ctx, "<x");
    EXPECT_EQ(CalculateXMLIDName(longer.data(), IDNAME_TEXTS_OFFSET + 2, ctx, nullptr, nullptr, 0), 0);
    EXPECT_EQ(Page(ctx), "<x id=\"ab\"");
    SetPage(ctx, "<x");
    EXPECT_EQ(CalculateXMLIDName(longer.data(), 3, ctx, nullptr, nullptr, 0), 0);
    EXPECT_EQ(Page(ctx), "<x");
}

TEST_F(IdName, FailedCopyOfTheExtraText) {
    xml_properties_info* ctx = Make("");
    Bytes record = IdRecord({"i", "", "", "", "width=5", ""});
    VadavFailAllocationAfter(1);
    EXPECT_EQ(Write(ctx, record, nullptr, nullptr, 0, 263), " id=\"i\"");
    VadavFailAllocationAfter(0);
}

TEST_F(IdName, AutoQuoting) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"a=1 b=2", "a=\"1\" b=\"2\""}, {"a=", "a=\"\""},        {"a=x\"y", "a=\"x&quot;y\""},
        {"a=b=c", "a=\"b=c\""},         {"a='open", "a='open'"}, {"stray\"quote", "stray&quot;quote"},
        {"<b>", "&lt;b&gt;"},           {"checked", "checked"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char out[64];
        const size_t n = AutoQuoteAttributes(c.text, strlen(c.text), out, sizeof out);
        EXPECT_EQ(std::string(out, n), c.expected);
        EXPECT_LE(n + 1, AutoQuotedSize(c.text, strlen(c.text)));
    }
    // A result too large is cut before the portion that does not fit, its value closed.
    char small[8];
    const size_t n = AutoQuoteAttributes("a=1 b=22", 8, small, sizeof small);
    EXPECT_EQ(std::string(small, n), "a=\"1\" b");
}

}  // namespace
}  // namespace tolvo::test
