// Reading CSS text into the store, splitting declarations, and linked sheets
// from files below the base folder and from the zip archive being imported.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "attach/zip.h"
#include "css_fixture.h"
#include "render/context.h"

namespace tolvo::test {
namespace {

// A chain as written, left part first: "div p", "#main", "p:before".
std::string Chain(const _selector* s) {
    std::string own = s->name;
    for (const _attribmatch* t = s->attribs; t; t = t->next)
        own += (t->kind == CSS_MATCH_EQUALS ? "#" : ".") + std::string(t->value ? t->value : "");
    if (s->pseudos) own += ":before";
    if (s->relation != CSS_RELATION_PARENT) own += "?";
    return s->next ? Chain(s->next) + " " + own : own;
}

std::string Dump(const _CSSSRuleHeader* store) {
    if (!store) return "<no store>";
    std::string out;
    for (const _CSSRules* list : {store->ids, store->classes, store->others})
        for (const _CSSRules* r = list; r; r = r->next)
            out += (out.empty() ? "" : " | ") + Chain(r->selector) + "{" + (r->stylestr ? r->stylestr : "<none>") + "}";
    return out;
}

using CssParseTest = CssTest;

TEST_F(CssParseTest, SelectorFormsAndSkips) {
    const struct {
        const char* sheet;
        const char* rules;
    } cases[] = {
        {"h1, h2 { color: red }", "h1{ color: red } | h2{ color: red }"},
        {"p{color:red}", "p{color:red}"},
        {"p { color: red; } p { color: blue; }", "p{ color: red;   color: blue; }"},
        {"div p { }", "div p{ }"},
        {"#main p { }", "#main p{ }"},
        {".note{ } #main{ }", "#main{ } | .note{ }"},
        {"a:hover { } a:link { } p:after { } ul > li { } * { } [title] { } h1 {x}", "h1{x}"},
        // names hold "-" and "_" as CSS names do
        {".my-class { a } #main_menu p { b } ul.toc-numbered-mark {c}",
         ".my-class{ a } | ul.toc-numbered-mark{c} | #main_menu p{ b }"},
        {"h1, a:hover {x} h2 {y}", "h1{x} | h2{y}"},
        {"p:before { }", "p:before{ }"},
        {"@media print { p { color: red } } h1 { color: blue }", "h1{ color: blue }"},
        {"@import url(x.css); h2 {a}", "h2{a}"},
        // a sheet hidden from old browsers is read as a browser reads it
        {"<!-- p { color: red } -->", "p{ color: red }"},
        {"<![CDATA[ p {a} ]]> h1 {b}", "h1{b} | p{a}"},
        {"<!-- --> p {a}", "p{a}"},
        {"/* p { color: red } */ h1 {a}", "h1{a}"},
        {"p.a.b {x}", "p .b{x}"},
        {"P.Note {x}", "P.Note{x}"},
        {"div\n\tp {x}", "div p{x}"},
        {"p {unterminated", ""},
        {"{ stray } p {a}", "p{a}"},
        {"/* open comment p {a}", ""},
        {"p, p, p {a}", "p{a; a; a}"},
        {"h1, h2, h1 {x} h2 {y}", "h1{x; x} | h2{x; y}"},
        {"h1, a:hover, h2, h1 {x}", "h1{x; x} | h2{x}"},
    };
    for (const auto& c : cases) {
        delete ctx.css_rules;
        ctx.css_rules = nullptr;
        Load(c.sheet);
        EXPECT_EQ(Dump(ctx.css_rules), c.rules) << c.sheet;
    }
    // Merged blocks answer with the first value.
    ASSERT_EQ(Parse("<p id=m>x</p>"), 0);
    Load("p { color: red; } p { color: blue; }");
    EXPECT_EQ(Value(ById("m"), "color"), "red");
    // The element name of P.Note stays on the compound.
    delete ctx.css_rules;
    ctx.css_rules = nullptr;
    Load("P.Note {x}");
    EXPECT_STREQ(ctx.css_rules->classes->selector->name, "P");
}

// A selector given in two blocks keeps the declarations of both, also when
// the first block ends without ";".
TEST_F(CssParseTest, RepeatedSelectorsKeepEveryDeclaration) {
    ASSERT_EQ(Parse("<p class=e id=t>x</p><p id=u>y</p>"), 0);
    Load(".e{font-size:18pt}\n.e{color:#0000ff}\np { color: red; } p { margin-top: 0 }");
    EXPECT_EQ(Value(ById("t"), "font-size"), "18pt");
    EXPECT_EQ(Value(ById("t"), "color"), "#0000ff");
    EXPECT_EQ(Value(ById("u"), "color"), "red");
    EXPECT_EQ(Value(ById("u"), "margin-top"), "0");
}

TEST_F(CssParseTest, LongTextsAndBounds) {
    // A block above 4096 bytes gives a rule without text; a long name is cut.
    std::string big = "p {" + std::string(5000, 'x') + "} h1 {a}";
    Load(big);
    EXPECT_EQ(Dump(ctx.css_rules), "h1{a} | p{<none>}");
    delete ctx.css_rules;
    ctx.css_rules = nullptr;
    Load("." + std::string(300, 'n') + " {a}");
    ASSERT_NE(ctx.css_rules->classes, nullptr);
    EXPECT_EQ(strlen(ctx.css_rules->classes->selector->attribs->value), size_t(CSS_IDENT_SIZE - 1));
    // An item too long to take apart is dropped; the next is read.
    delete ctx.css_rules;
    ctx.css_rules = nullptr;
    Load(std::string(5000, 'd') + " p {a} h2 {b}");
    EXPECT_EQ(Dump(ctx.css_rules), "h2{b}");

    // A sheet longer than 65535 bytes is read to its end.
    delete ctx.css_rules;
    ctx.css_rules = nullptr;
    std::string sheet;
    for (int i = 0; sheet.size() < 70000; i++) sheet += ".c" + std::to_string(i) + " { color: blue }\n";
    sheet += "p.z {color:red}";
    Load(sheet);
    ASSERT_EQ(Parse("<p id=t class=z>x</p>"), 0);
    Load(sheet);
    EXPECT_EQ(Value(ById("t"), "color"), "red");

    // A list that repeats one selector appends the block once for each, in
    // whole copies, until the text would reach 65535 bytes (5957 copies of
    // "color:red", each closed by "; ").
    for (int copies : {3000, 7000}) {
        delete ctx.css_rules;
        ctx.css_rules = nullptr;
        std::string list;
        for (int i = 0; i < copies; i++) list += "p,";
        Load(list + "p {color:red}");
        ASSERT_NE(ctx.css_rules->others, nullptr);
        std::string expected = "color:red";
        for (int i = 1; i <= copies && expected.size() + 11 < 65535; i++) expected += "; color:red";
        EXPECT_EQ(ctx.css_rules->others->stylestr, expected) << copies;
        EXPECT_EQ(ctx.css_rules->others->next, nullptr);
    }

    // An empty sheet still makes the store; without both contexts nothing happens.
    delete ctx.css_rules;
    ctx.css_rules = nullptr;
    EXPECT_EQ(ParseAndLoadCSS(&ctx, nullptr, "", 0), 0);
    EXPECT_NE(ctx.css_rules, nullptr);
    EXPECT_EQ(ParseAndLoadCSS(nullptr, nullptr, "p {a}", 5), 0);
}

TEST_F(CssParseTest, RenderContextStore) {
    xml_properties_info* render = new xml_properties_info();
    EXPECT_EQ(ParseAndLoadCSS(nullptr, render, "p {a}", 5), 0);
    EXPECT_EQ(Dump(render->css_rules), "p{a}");
    EXPECT_EQ(LoadRenderStyleSheet(render, "p {b} h1 {c}", 12), 0);
    EXPECT_EQ(Dump(render->css_rules), "h1{c} | p{a; b}");
    EXPECT_EQ(LoadRenderStyleSheet(nullptr, "p {b}", 5), kBadArgument);
    delete render->css_rules;
    delete render;
}

TEST_F(CssParseTest, Declarations) {
    const struct {
        const char* text;
        const char* entries;
    } cases[] = {
        {"color : red ; font-family: 'a;b'", "[color=red][font-family='a;b']"},
        {"color: red; color: blue", "[color=red]"},
        {"Color: red", "[Color=red]"},
        {"b: 1; a: 2", "[a=2][b=1]"},
        {"x: \"it's;here\"; y: z", "[x=\"it's;here\"][y=z]"},
        {"x: 'open; y: z", "[x='open; y: z]"},
        {"novalue; a: b", "[novalue; a=b]"},
        {"a:", "[a=]"},
        {"   ", ""},
        {"\tname\t:\tv", "[name=v]"},
    };
    for (const auto& c : cases) {
        StyleProp* list = CreateProps(static_cast<StyleProp*>(nullptr), c.text);
        std::string out;
        for (StyleProp* p = list; p; p = p->next) out += std::string("[") + p->name + "=" + p->value + "]";
        EXPECT_EQ(out, c.entries) << c.text;
        FreeStyleProps(list);
    }
}

class CssSheetTest : public CssTest {
protected:
    void SetUp() override {
        CssTest::SetUp();
        folder = data.path() + "/sheets/";
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "site.css") << "p {\n\tcolor:\tred; /* gone */\n}\n h1 { color: blue }";
        std::snprintf(ctx.base_path, sizeof ctx.base_path, "%s", folder.c_str());
    }
    STATUS Link(const char* attributes) {
        std::string html = std::string("<html><head><link ") + attributes + "></head><body><p>x</p></body></html>";
        EXPECT_EQ(Parse(html), 0);
        std::snprintf(ctx.base_path, sizeof ctx.base_path, "%s", folder.c_str());
        Node* link = FindTagRecursively(ctx.root, "link", nullptr, nullptr, nullptr);
        EXPECT_NE(link, nullptr);
        return ImportHTMLStylesheet(nullptr, &ctx, link, nullptr);
    }
    std::string folder;
};

TEST_F(CssSheetTest, FilesBelowTheBaseFolder) {
    EXPECT_EQ(Link("rel=stylesheet href=site.css"), 0);
    EXPECT_EQ(Dump(ctx.css_rules), "h1{ color: blue } | p{ color: red; }");

    std::ofstream(data.path() + "/outside.css") << "p {color: green}";
    const struct {
        const char* attributes;
        STATUS status;
    } cases[] = {
        {"rel='alternate stylesheet' href=site.css", 0},
        {"rel=stylesheet", kUnusable},
        {"rel=stylesheet href=http://example.com/a.css", kUnusable},
        {"rel=stylesheet href=HTTPS://example.com/a.css", kUnusable},
        {"rel=stylesheet href=../outside.css", kUnusable},
        {"rel=stylesheet href=../../etc/passwd", kUnusable},
        {"rel=stylesheet href=/etc/passwd", kUnusable},
        {"rel=stylesheet href='..\\outside.css'", kUnusable},
        {"rel=stylesheet href=missing.css", kUnusable},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Link(c.attributes), c.status) << c.attributes;
        EXPECT_EQ(Dump(ctx.css_rules), "<no store>") << c.attributes;
    }
    // A link out of the folder is refused however it is reached.
    std::filesystem::create_symlink(data.path() + "/outside.css", folder + "link.css");
    EXPECT_EQ(Link("rel=stylesheet href=link.css"), kUnusable);
    // The editors' relative forms lose their leading steps.
    std::filesystem::create_directories(folder + "css");
    std::ofstream(folder + "css/ed.css") << "h3 {e}";
    EXPECT_EQ(Link("rel=stylesheet href=../css/ed.css"), kUnusable);
    ASSERT_EQ(Parse("<link rel=stylesheet href=../css/ed.css><p>x</p>"), 0);
    std::snprintf(ctx.base_path, sizeof ctx.base_path, "%s", folder.c_str());
    ctx.import_flags = IMPORT_FLAG_CKEDITOR;
    Node* edited = FindTagRecursively(ctx.root, "link", nullptr, nullptr, nullptr);
    EXPECT_EQ(ImportHTMLStylesheet(nullptr, &ctx, edited, nullptr), 0);
    EXPECT_EQ(Dump(ctx.css_rules), "h3{e}");
    // Without a base path nothing is read.
    ASSERT_EQ(Parse("<link rel=stylesheet href=site.css><p>x</p>"), 0);
    Node* link = FindTagRecursively(ctx.root, "link", nullptr, nullptr, nullptr);
    EXPECT_EQ(ImportHTMLStylesheet(nullptr, &ctx, link, nullptr), kUnusable);
}

TEST_F(CssSheetTest, ZipEntriesInChunks) {
    std::string sheet;
    int generated = 0;
    for (int i = 0; sheet.size() < 5000; i++, generated++)
        sheet += "\r\n.k" + std::to_string(i) + " { color:\tred }" + (i % 7 ? "" : std::string(70, 'w'));
    auto* store = new zipstorage(session.get());
    ASSERT_EQ(OrvekAddToZipItems(store, "css/z.css", sheet.data(), (DWORD)sheet.size()), 0);
    session->internal->zip_store = store;  // the session frees it
    EXPECT_EQ(Link("rel=stylesheet href=css/z.css"), 0);
    int rules = 0;
    for (_CSSRules* r = ctx.css_rules ? ctx.css_rules->classes : nullptr; r; r = r->next) {
        EXPECT_STREQ(r->stylestr, " color: red ");
        rules++;
    }
    EXPECT_EQ(rules, generated);  // every rule whole: the chunks are cut after a "}"
    EXPECT_EQ(Dump(ctx.css_rules).find("<none>"), std::string::npos);
    // Traced blanks show at most 64 characters of the gathered text.
    delete ctx.css_rules;
    ctx.css_rules = nullptr;
    WORD level = debug_level.load();
    debug_level = 3;
    log.clear();
    EXPECT_EQ(Link("rel=stylesheet href=css/z.css"), 0);
    debug_level = level;
    size_t traced = 0;
    for (const std::string& line : log.lines()) {
        size_t at = line.find("Added space at #2 (k=");
        if (at == std::string::npos) continue;
        traced++;
        size_t open = line.find('\'', at);
        ASSERT_NE(open, std::string::npos);
        EXPECT_LE(line.size() - open - 2, 64u) << line;
    }
    EXPECT_GT(traced, 100u);
    // A name the archive lacks reads nothing.
    delete ctx.css_rules;
    ctx.css_rules = nullptr;
    EXPECT_EQ(Link("rel=stylesheet href=none.css"), 0);
    EXPECT_EQ(ctx.css_rules, nullptr);
}

}  // namespace
}  // namespace tolvo::test
