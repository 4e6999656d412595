// How pages look after the round trip: small pages of one shape each
// (colours, headings, direction, lists, tables, rules and pictures, form
// controls) are imported through the host's REST "html" member and rendered
// back; a headless browser computes the style of every element of the page
// and of its rendering (tests/support/browser_pages.mjs). Elements are
// matched by their text, and each shape compares the properties that matter
// to it. What rich text cannot hold is named beside the page, with why.
#include <gtest/gtest.h>
#include <cjson/cJSON.h>
#include <stdlib.h>

#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/sanitizer.h"
#include "html_memo.h"
#include "json_strict.h"
#include "kept_host.h"
#include "paths.h"
#include "temp_data.h"

namespace tolvo::test {
namespace {

const char* const kStyles[] = {"color",           "background-color", "direction",        "text-align",
                               "display",         "list-style-type",  "border-top-width", "border-top-style",
                               "border-top-color", "border-bottom-width", "width",         "height"};

struct Element {
    std::string tag, path, text, type, value;
    std::map<std::string, std::string> style;
};

// One page as the browser showed it.
struct Shown {
    std::string text;
    std::vector<Element> elements;

    const Element* At(const std::string& path) const {
        for (const Element& e : elements)
            if (e.path == path) return &e;
        return nullptr;
    }
    // The element or its nearest ancestor with that tag.
    const Element* Nearest(const Element& e, const char* tag) const {
        for (std::string path = e.path;; path = path.substr(0, path.rfind('/'))) {
            const Element* at = At(path);
            if (at && at->tag == tag) return at;
            if (path.find('/') == std::string::npos) return nullptr;
        }
    }
    // The first element not yet taken whose own text is the text (blanks
    // made one), else the first whose own text holds it as whole words.
    const Element* ByText(const std::string& text, std::vector<bool>& used) const {
        for (int pass = 0; pass < 2; ++pass)
            for (size_t i = 0; i < elements.size(); ++i) {
                const std::string& own = elements[i].text;
                const size_t at = own.find(text);
                const bool whole = at != std::string::npos && (at == 0 || own[at - 1] == ' ') &&
                                   (at + text.size() == own.size() || own[at + text.size()] == ' ');
                if (pass == 0 ? !used[i] && own == text : whole) {
                    used[i] = true;
                    return &elements[i];
                }
            }
        return nullptr;
    }
    std::vector<const Element*> Tagged(const char* tag) const {
        std::vector<const Element*> out;
        for (const Element& e : elements)
            if (e.tag == tag) out.push_back(&e);
        return out;
    }
};

// Blanks, line breaks and no-break spaces made one blank, none at the ends.
std::string Blanks(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool nbsp = (unsigned char)text[i] == 0xC2 && i + 1 < text.size() && (unsigned char)text[i + 1] == 0xA0;
        if (nbsp || std::isspace((unsigned char)text[i])) {
            if (!out.empty() && out.back() != ' ') out += ' ';
            i += nbsp;
        } else {
            out += text[i];
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

double Pixels(const std::string& value) { return atof(value.c_str()); }

// The values compared, as a reader sees them.
std::string Look(const Shown& page, const Element& e, const std::string& property) {
    auto style = [](const Element* x, const char* name) {
        const auto at = x ? x->style.find(name) : std::map<std::string, std::string>::const_iterator();
        return x && at != x->style.end() ? at->second : std::string();
    };
    /* The direction and alignment of the block the text stands in. */
    const Element* block = &e;
    for (std::string path = e.path; style(block, "display") == "inline" && path.find('/') != std::string::npos;) {
        path = path.substr(0, path.rfind('/'));
        if (const Element* up = page.At(path)) block = up;
    }
    if (property == "direction") return style(block, "direction");
    if (property == "text-align") {
        std::string align = style(block, "text-align");
        if (align.rfind("-webkit-", 0) == 0) align = align.substr(8);
        const bool rtl = style(block, "direction") == "rtl";
        if (align == "start" || align == "auto") return rtl ? "right" : "left";
        if (align == "end") return rtl ? "left" : "right";
        return align;
    }
    if (property == "background") {
        const std::string colour = style(&e, "background-color");
        return colour == "rgba(0, 0, 0, 0)" || colour == "transparent" ? "none" : "coloured";
    }
    if (property == "marker") {
        const Element* item = page.Nearest(e, "li");
        if (!item || style(item, "display") != "list-item") return "none";
        return style(item, "list-style-type");
    }
    if (property == "number") {
        const Element* item = page.Nearest(e, "li");
        if (!item) return "-";
        const std::string parent = item->path.substr(0, item->path.rfind('/'));
        const Element* list = page.At(parent);
        if (!list || list->tag != "ol") return "-";
        const int at = atoi(item->path.c_str() + item->path.rfind('[') + 1);
        int number = 0;
        for (const Element& x : page.elements)
            if (x.tag == "li" && x.path.rfind(parent + "/li[", 0) == 0 &&
                x.path.find('/', parent.size() + 1) == std::string::npos &&
                atoi(x.path.c_str() + x.path.rfind('[') + 1) <= at)
                ++number;
        return std::to_string(number);
    }
    if (property == "cell border") {
        const Element* cell = page.Nearest(e, "td");
        return style(cell, "border-top-width") + " " + style(cell, "border-top-color");
    }
    return style(&e, property.c_str());
}

struct LookPage {
    const char* name;
    std::string html;
    std::vector<std::string> properties;  // compared for every text of the page
    bool words;                            // the page's words in the same order
};

// "PICTURE" stands for the address of a picture the test writes (40 by 20 pixels).
std::vector<LookPage> Pages() {
    return {
        // The background of a run is one of rich text's three highlight
        // colours (the nearest, or none): only whether a run has one is compared.
        {"colours",
         "<html><head><style><!--\n.font-blue{font-size:18pt}\n.font-blue{color:#0000ff}\n"
         ".marked { background-color: yellow }\n--></style></head><body><p style='color:#00aa00'>green paragraph</p>"
         "<p>plain words <span style='color:rgb(200,100,0)'>rgb colour</span></p>"
         "<p><span style='color:#abc'>short hex</span></p><p><span style='color:orange'>Grüße orange</span></p>"
         "<h2 style='color:red'>red heading</h2><p class='font-blue'>class blue</p>"
         "<p><span style='background-color:yellow'>yellow back</span></p><p class='marked'>marked 東京</p>"
         "<p><font color='#800000'>font maroon</font></p></body></html>",
         {"color", "background"},
         true},
        {"headings",
         "<html><body><h1 style='color:#8b0000'>dark red heading</h1>"
         "<h3>plain heading <span style='color:#00aa00'>green words</span></h3><p>after headings</p></body></html>",
         {"color"},
         true},
        {"direction",
         "<html><body><p>left first</p><p dir='rtl'>right to left</p><p>left again</p><h3>heading after</h3>"
         "<pre>pre after</pre><p align='center'>centred words</p></body></html>",
         {"direction", "text-align"},
         true},
        // A numbered list begins at one: rich text holds no first number
        // (start=, value=), so those are not among these shapes.
        {"lists",
         "<html><body><ol><li>alpha one<li>alpha two</ol><ol><li>beta one<li>beta two</ol>"
         "<ul style='list-style-type:none'><li>bare one<li>bare two</ul>"
         "<ul><li>disc one<ul><li>circle Grüße</ul></ul>"
         "<ol><li><p>para one</p><p>para two</p></li><li>next item</li></ol><p>after lists</p></body></html>",
         {"marker", "number"},
         true},
        // Cell borders are compared by width and colour: rich text draws them
        // solid (or raised or sunk for the whole table), where a browser draws
        // the cells of a table with a border attribute sunk; and it holds one
        // cell-border colour a table.
        {"tables",
         "<html><head><style>.to-right { text-align: right }</style></head><body><table border='1'>"
         "<caption>The caption</caption><tr><th>head one</th><th class='to-right'>head two</th></tr>"
         "<tr><td>cap cell</td><td class='to-right'>cap other</td></tr></table>"
         "<div align='center'><table border='1'><tr><td>centred by its division</td></tr></table></div>"
         "<table border='1'><tr align='right'><td>right by its row</td></tr></table><table style='border-collapse:collapse'><tr><td style='border:3px solid red'>red border</td>"
         "<td style='border:3px solid red'>red again</td></tr></table>"
         "<table border='1' width='400'><tr><td width='200' height='60'>sized cell</td><td>free cell</td></tr>"
         "</table>"
         "<table border='1'><tr><td>outer cell</td><td><table border='1'><tr><td>inner cell</td></tr></table>"
         "</td></tr></table></body></html>",
         {"text-align", "cell border"},
         true},
        {"rules",
         "<html><body><p>above rules</p><hr width='50%' size='5' color='red'>"
         "<hr style='width:300px;height:3px;background-color:#0000ff'><p>below rules</p>"
         "<p><img src='PICTURE'> and <img src='PICTURE' width='80'></p></body></html>",
         {},
         true},
        // A list box comes back as a text box showing its chosen option; the
        // words of a page with one differ (the browser counts its options).
        {"controls",
         "<html><body><p>Name <input type='text' value='Grüße plain'></p>"
         "<p>Secret <input type='password' value='secret1'></p><p>Hidden <input type='hidden' value='hiddenvalue'></p>"
         "<p>Area <textarea>area words</textarea></p>"
         "<p>Choice <select><option>One</option><option selected>Two</option></select></p></body></html>",
         {},
         false},
    };
}

// A BMP of 40 by 20 pixels, red.
std::string Picture() {
    const int width = 40, height = 20, row = width * 3, size = 54 + row * height;
    std::string b(size, '\0');
    auto put = [&b](int at, unsigned v, int bytes) {
        for (int k = 0; k < bytes; ++k) b[at + k] = char(v >> (8 * k));
    };
    b[0] = 'B';
    b[1] = 'M';
    put(2, size, 4);
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, width, 4);
    put(22, height, 4);
    put(26, 1, 2);
    put(28, 24, 2);
    for (int i = 54; i < size; i += 3) b[i + 2] = char(0xFF);
    return b;
}

class PageLook : public ::testing::Test {
protected:
    void SetUp() override { setenv("TOLVO_ADMIN_PASSWORD", "look pw", 1); }
    void TearDown() override { unsetenv("TOLVO_ADMIN_PASSWORD"); }

    // The page's rendering after an import into a new memo; "" when a step failed.
    std::string RoundTrip(const std::string& html) {
        const std::string created =
            host.Request("POST", "/richtext.nsf/api/tolvo/documents", HtmlMemoJSON("look", html));
        EXPECT_EQ(created.rfind("HTTP/1.1 201", 0), 0u) << created.substr(0, 400);
        const size_t at = created.find("/api/tolvo/documents/");
        if (at == std::string::npos) return "";
        const std::string unid = created.substr(at + 21, 32);
        const std::string page =
            host.Request("GET", "/richtext.nsf/api/tolvo/documents/" + unid + "/rtitems/Body?format=html");
        EXPECT_EQ(page.rfind("HTTP/1.1 200", 0), 0u) << page.substr(0, 400);
        const size_t start = page.find("\r\n\r\n");
        return start == std::string::npos ? "" : page.substr(start + 4);
    }

    // The browser's report of each page, in order.
    std::vector<Shown> Browse(const std::vector<std::string>& files) {
        cJSON* request = cJSON_CreateObject();
        cJSON* pages = cJSON_AddArrayToObject(request, "pages");
        for (const std::string& f : files) cJSON_AddItemToArray(pages, cJSON_CreateString(("file://" + f).c_str()));
        cJSON* styles = cJSON_AddArrayToObject(request, "styles");
        for (const char* s : kStyles) cJSON_AddItemToArray(styles, cJSON_CreateString(s));
        char* text = cJSON_PrintUnformatted(request);
        std::ofstream(data.file("look/request.json"), std::ios::binary) << text;
        cJSON_free(text);
        cJSON_Delete(request);
        const std::string command = "node '" + SourceDir() + "/tests/support/browser_pages.mjs' < '" +
                                    data.file("look/request.json") + "' > '" + data.file("look/report.json") +
                                    "' 2> '" + data.file("look/browser.log") + "'";
        const int status = system(command.c_str());
        EXPECT_EQ(status, 0) << "the browser did not run (scripts/deps.sh installs it):\n"
                             << data.readFile("look/browser.log");
        std::vector<Shown> out;
        cJSON* report = ParseJSONStrictly(data.readFile("look/report.json"));
        const cJSON* page = nullptr;
        cJSON_ArrayForEach(page, report) {
            Shown shown;
            const cJSON* error = cJSON_GetObjectItem(page, "error");
            EXPECT_FALSE(cJSON_IsString(error)) << error->valuestring;
            const cJSON* t = cJSON_GetObjectItem(page, "text");
            shown.text = cJSON_IsString(t) ? t->valuestring : "";
            const cJSON* e = nullptr;
            cJSON_ArrayForEach(e, cJSON_GetObjectItem(page, "styles")) {
                Element element;
                for (auto [name, field] : {std::pair<const char*, std::string*>{"tag", &element.tag},
                                           {"path", &element.path},
                                           {"text", &element.text},
                                           {"type", &element.type},
                                           {"value", &element.value}}) {
                    const cJSON* v = cJSON_GetObjectItem(e, name);
                    if (cJSON_IsString(v)) *field = v->valuestring;
                }
                element.text = Blanks(element.text);
                const cJSON* s = nullptr;
                cJSON_ArrayForEach(s, cJSON_GetObjectItem(e, "style")) {
                    if (cJSON_IsString(s)) element.style[s->string] = s->valuestring;
                }
                shown.elements.push_back(element);
            }
            out.push_back(shown);
        }
        cJSON_Delete(report);
        return out;
    }

    TempDataDir data;
    KeptHost host{data.path(), "admin:look pw"};
};

std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(Blanks(text));
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// The texts and properties of one shape, page against rendering.
void CompareTexts(const LookPage& p, const Shown& page, const Shown& back) {
    std::vector<bool> used(back.elements.size());
    for (const Element& e : page.elements) {
        if (e.text.empty() || e.tag == "option" || e.tag == "textarea") continue;
        SCOPED_TRACE(e.text);
        const Element* b = back.ByText(e.text, used);
        ASSERT_NE(b, nullptr) << "not on the rendered page";
        for (const std::string& property : p.properties)
            EXPECT_EQ(Look(back, *b, property), Look(page, e, property)) << property;
    }
    if (p.words) {
        EXPECT_EQ(Words(back.text), Words(page.text));
    }
}

// Tables: a cell's size as the page gives it (the browser lays the table
// out otherwise: no more than the cell's borders apart), and a nested
// table within its cell.
void CompareTables(const Shown& page, const Shown& back) {
    std::vector<bool> used(back.elements.size()), mine(page.elements.size());
    const Element* sized = back.ByText("sized cell", used);
    const Element* given = page.ByText("sized cell", mine);
    ASSERT_TRUE(sized && given);
    for (const char* side : {"width", "height"})
        EXPECT_NEAR(Pixels(Look(back, *back.Nearest(*sized, "td"), side)), Pixels(Look(page, *given, side)), 3)
            << side;
    const Element* inner = back.ByText("inner cell", used);
    ASSERT_NE(inner, nullptr);
    const Element* innerTable = back.Nearest(*inner, "table");
    ASSERT_NE(innerTable, nullptr);
    const Element* cell = back.Nearest(*innerTable, "td");
    ASSERT_NE(cell, nullptr);
    EXPECT_LE(Pixels(Look(back, *innerTable, "width")), Pixels(Look(back, *cell, "width")) + 2);
}

// Rules and pictures, in order: a rule's width and colour, its height with
// its border (the renderer's rule height is what it draws inside the border,
// a browser's size attribute what it draws with it: 2 pixels apart); a
// picture at its own size unless the page gives one.
void CompareRules(const Shown& page, const Shown& back) {
    const auto rules = page.Tagged("hr"), backRules = back.Tagged("hr");
    ASSERT_EQ(backRules.size(), rules.size());
    for (size_t i = 0; i < rules.size(); ++i) {
        SCOPED_TRACE("rule " + std::to_string(i));
        const Element &a = *rules[i], &b = *backRules[i];
        EXPECT_NEAR(Pixels(Look(back, b, "width")), Pixels(Look(page, a, "width")), 1);
        EXPECT_EQ(Look(back, b, "background-color"), Look(page, a, "background-color"));
        auto outer = [](const Shown& s, const Element& e) {
            return Pixels(Look(s, e, "height")) + Pixels(Look(s, e, "border-top-width")) +
                   Pixels(Look(s, e, "border-bottom-width"));
        };
        EXPECT_NEAR(outer(back, b), outer(page, a), 2);
    }
    const auto pictures = page.Tagged("img"), backPictures = back.Tagged("img");
    ASSERT_EQ(backPictures.size(), pictures.size());
    for (size_t i = 0; i < pictures.size(); ++i)
        for (const char* side : {"width", "height"})
            EXPECT_EQ(Look(back, *backPictures[i], side), Look(page, *pictures[i], side)) << "picture " << i << side;
}

// Controls the page shows, in order: their kind and the value they show.
// A password shows no value; a list box becomes a text box.
void CompareControls(const Shown& page, const Shown& back, const std::string& rendered) {
    std::vector<const Element*> a, b;
    for (const Element& e : page.elements)
        if (!e.type.empty() && Look(page, e, "display") != "none") a.push_back(&e);
    for (const Element& e : back.elements)
        if (!e.type.empty() && Look(back, e, "display") != "none") b.push_back(&e);
    ASSERT_EQ(b.size(), a.size());
    for (size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE(a[i]->type);
        EXPECT_EQ(b[i]->type, a[i]->type == "select-one" ? "text" : a[i]->type);
        EXPECT_EQ(b[i]->value, a[i]->type == "password" ? "" : a[i]->value);
    }
    for (const char* hidden : {"secret1", "hiddenvalue"}) EXPECT_EQ(rendered.find(hidden), std::string::npos) << hidden;
    EXPECT_EQ(back.text.find("area words"), std::string::npos) << "a text area's text shown beside it";
}

TEST_F(PageLook, PagesLookAsTheBrowserShowedThem) {
#if TOLVO_ADDRESS_SANITIZER
    GTEST_SKIP() << "the plain build opens the pages";
#endif
    const std::string folder = data.file("look");
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/picture.bmp", std::ios::binary) << Picture();
    std::vector<LookPage> pages = Pages();
    std::vector<std::string> files, rendered;
    for (LookPage& p : pages) {
        for (size_t at; (at = p.html.find("PICTURE")) != std::string::npos;)
            p.html.replace(at, 7, "file://" + folder + "/picture.bmp");
        const std::string back = RoundTrip(p.html);
        ASSERT_NE(back.find("</html>"), std::string::npos) << p.name;
        rendered.push_back(back);
        files.push_back(folder + "/" + p.name + ".html");
        std::ofstream(files.back(), std::ios::binary) << p.html;
        files.push_back(folder + "/" + p.name + ".back.html");
        std::ofstream(files.back(), std::ios::binary) << back;
    }
    const std::vector<Shown> shown = Browse(files);
    ASSERT_EQ(shown.size(), files.size());
    for (size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(pages[i].name);
        const Shown &page = shown[2 * i], &back = shown[2 * i + 1];
        CompareTexts(pages[i], page, back);
        const std::string name = pages[i].name;
        if (name == "tables") CompareTables(page, back);
        if (name == "rules") CompareRules(page, back);
        if (name == "controls") CompareControls(page, back, rendered[i]);
    }
}

}  // namespace
}  // namespace tolvo::test
