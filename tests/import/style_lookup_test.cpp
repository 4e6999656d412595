// Style value lookup: precedence of the style attribute and the rule lists,
// section containers, and the shorthand expansion.
#include <strings.h>

#include <algorithm>
#include <string>
#include <vector>

#include "css_fixture.h"

namespace tolvo::test {
namespace {

using StyleLookupTest = CssTest;

TEST_F(StyleLookupTest, SourcesInOrder) {
    ASSERT_EQ(Parse("<div class=o><p id=all class='x second' style='color: red'>t</p>"
                    "<p id=all2 class='aa second'>t</p><p class='aa second'>u</p><p id=b>v</p><h2>w</h2></div>"),
              0);
    Load("#all { color: blue } #all2 { color: blue } .second { color: green; margin: 1px } p { color: black; "
         "font-size: 9pt } #a {font-size: 1pt} #c {font-size: 2pt} #b {font-size: 3pt}");
    Node* all = ById("all");
    EXPECT_EQ(Value(all, "color"), "red");               // inline first
    EXPECT_EQ(Value(ById("all2"), "color"), "blue");     // then id rules (the value ends before "}")
    Node* classOnly = ById("all2")->next;
    EXPECT_EQ(Value(classOnly, "color"), "green");       // then classes, by the second word too
    EXPECT_EQ(Value(classOnly, "font-size"), "9pt");     // then element rules
    EXPECT_EQ(Value(ById("b"), "font-size"), "3pt");     // id b past a, before c
    EXPECT_EQ(Value(all, "color", false), "red");
    EXPECT_EQ(Value(ById("all2"), "color", false), "<none>");
    // A text node answers from its element's rules, not its style attribute.
    EXPECT_EQ(Value(all->content, "color"), "blue");
    EXPECT_EQ(Value(all->content, "color", false), "<none>");
    // Inherited values are not looked up; nor an empty name.
    EXPECT_EQ(Value(ById("all")->parent, "color"), "<none>");
    EXPECT_EQ(Value(all, ""), "<none>");
    // The second store answers when the first has nothing.
    ctx.css_rules_2 = new _CSSSRuleHeader();
    _CSSSRuleHeader* saved = ctx.css_rules;
    ctx.css_rules = ctx.css_rules_2;
    Load("h2 { color: teal }");
    ctx.css_rules = saved;
    Node* h2 = FindTagRecursively(ctx.root, "h2", nullptr, nullptr, nullptr);
    EXPECT_EQ(Value(h2, "color"), "teal");
}

// Many rules of every list against many elements: each answer is the first
// rule a walk of the lists finds (ids of the element's id, classes of its
// words up to the greatest, then element and unnamed rules), as the lookups
// walked before they were indexed.
TEST_F(StyleLookupTest, FirstMatchAmongManyRulesAsTheWalkFinds) {
    std::string html = "<div id=top>";
    const char* tags[] = {"p", "div", "span", "em", "b"};
    /* From e60 on, one class word: of a rule, of none, or of another case. */
    for (unsigned n = 0; n < 80; n++) {
        const std::string cls = n >= 60 ? (n % 3 == 0 ? "c" + std::to_string(n % 11)
                                           : n % 3 == 1 ? "none" + std::to_string(n)
                                                        : "C" + std::to_string(n % 7))
                                         : "c" + std::to_string(n % 7) + " c" + std::to_string((n * 3) % 11) +
                                               (n % 4 ? "" : " c" + std::to_string(n % 7));
        html += std::string("<") + tags[n % 5] + " id=e" + std::to_string(n) + (n % 6 ? " data-i=x" : "") +
                " class='" + cls + "'>t</" + tags[n % 5] + ">";
    }
    html += "</div>";
    ASSERT_EQ(Parse(html), 0);
    std::string sheet;
    const char* names[] = {"p", "DIV", "span", "Em", "b", "div"};
    for (unsigned n = 0; n < 240; n++) {
        std::string selector;
        switch (n % 6) {
            case 0: selector = "#e" + std::to_string((n * 7) % 60); break;
            case 1: selector = ".c" + std::to_string(n % 11); break;
            case 2: selector = std::string(names[n % 6]) + ".c" + std::to_string(n % 7); break;
            case 3: selector = names[(n / 6) % 6]; break;
            case 4: selector = "div " + std::string(names[n % 5]); break;
            default: selector = ".c" + std::to_string(n % 7) + ".c" + std::to_string((n / 7) % 11); break;
        }
        sheet += selector + " { color: v" + std::to_string(n) + " }\n";
    }
    Load(sheet);
    const _CSSSRuleHeader* store = ctx.css_rules;
    ASSERT_NE(store, nullptr);
    auto words = [](const char* text) {
        std::vector<std::string> out;
        std::string word;
        for (const char* p = text ? text : "";; p++) {
            if (*p == ' ' || !*p) {
                if (!word.empty()) out.push_back(word);
                word.clear();
                if (!*p) break;
            } else {
                word += *p;
            }
        }
        return out;
    };
    auto key = [](const _CSSRules* r) {
        const _attribmatch* t = r->selector ? r->selector->attribs : nullptr;
        return std::string(t && t->value ? t->value : "");
    };
    unsigned checked = 0;
    for (unsigned n = 0; n < 80; n++) {
        Node* element = ById(("e" + std::to_string(n)).c_str());
        ASSERT_NE(element, nullptr);
        const _CSSRules* first = nullptr;
        const char* id = FindAttrValuePtr(element, "id");
        for (const _CSSRules* r = store->ids; r && !first; r = r->next)
            if (key(r) == id && MatchCSSRules(r, element, FALSE, TRUE, 0)) first = r;
        const std::vector<std::string> classes = words(FindAttrValuePtr(element, "class"));
        std::string greatest;
        for (const std::string& w : classes) greatest = std::max(greatest, w);
        for (const _CSSRules* r = store->classes; r && !first && key(r) <= greatest; r = r->next)
            if (std::find(classes.begin(), classes.end(), key(r)) != classes.end() &&
                MatchCSSRules(r, element, TRUE, FALSE, 0))
                first = r;
        for (const _CSSRules* r = store->others; r && !first;) {
            const char* name = r->selector->name ? r->selector->name : "";
            if (*name && strcasecmp(name, element->element) > 0) {
                while (r && r->selector->name && *r->selector->name) r = r->next;
                continue;
            }
            if ((!*name || strcasecmp(name, element->element) == 0) && MatchCSSRules(r, element, FALSE, TRUE, 0))
                first = r;
            r = r->next;
        }
        std::string expected = "<none>";
        if (first) {
            // The first block's value: a repeated selector's blocks are joined
            // with the first one closed by ";".
            expected = first->stylestr;
            expected = expected.substr(expected.find(':') + 2);
            expected = expected.substr(0, expected.find(';'));
            ++checked;
        }
        std::string got = Value(element, "color");
        while (!got.empty() && got.back() == ' ') got.pop_back();
        while (!expected.empty() && expected.back() == ' ') expected.pop_back();
        EXPECT_EQ(got, expected) << "e" << n;
    }
    EXPECT_GT(checked, 40u);
}

TEST_F(StyleLookupTest, AnswersFollowTheStoreAndTheTree) {
    ASSERT_EQ(Parse("<div class=o><p id=p1 style='text-indent: 2px'><span id=s>t</span></p></div>"), 0);
    Load("p { color: black }");
    Node* p1 = ById("p1");
    Node* span = ById("s");
    auto may = [&](Node* n, const char* name) { return StyleMayBeFound(n, name, ctx.css_rules, nullptr) != 0; };
    EXPECT_EQ(Value(span, "color"), "<none>");
    EXPECT_EQ(Value(p1, "color"), "black");
    // Declared above: never ruled out (names that are not may share a bit).
    for (const char* name : {"color", "COLOR", "text-indent"}) EXPECT_TRUE(may(span, name)) << name;
    EXPECT_FALSE(may(span, ""));
    // Rules loaded later are seen by nodes already looked up.
    EXPECT_EQ(Value(span, "font-size"), "<none>");
    Load("div.o { margin: 1px } #s { font-size: 3pt } .late { color: teal }");
    EXPECT_TRUE(may(span, "margin-left"));
    EXPECT_TRUE(may(span, "font-size"));
    EXPECT_EQ(Value(span, "font-size"), "3pt");
    EXPECT_EQ(Value(p1->parent, "margin-left"), "1px");
    // So is a class given to a node after its first lookup.
    EXPECT_EQ(Value(p1, "color"), "black");
    AddClass(p1, "late");
    EXPECT_EQ(Value(p1, "color"), "teal");
    // A declared name that starts a family's name may answer for the family.
    ASSERT_EQ(Parse("<div style='b: 1px'><p id=q>x</p></div>"), 0);
    EXPECT_TRUE(may(ById("q"), "border-top-width"));
    // Nothing declared anywhere: every name is ruled out.
    ASSERT_EQ(Parse("<div><p id=r>x</p></div>"), 0);
    for (const char* name : {"color", "margin-top", "border-top-width", "font-size"})
        EXPECT_FALSE(may(ById("r"), name)) << name;
}

TEST_F(StyleLookupTest, AnswersAlikeInAnyOrderOfQuestions) {
    // A node asked first, one under a parent already asked, and one whose
    // nearest answered ancestor is further up all see every declaration above.
    const char* orders[][3] = {{"u", "i", "b"}, {"i", "u", "b"}, {"b", "u", "i"}, {"s", "u", "b"}};
    for (const auto& order : orders) {
        ASSERT_EQ(Parse("<div style='color: red'><section id=s><p style='margin-top: 1px'><b id=b><i id=i>"
                        "<u id=u>x</u></i></b></p></section></div>"),
                  0);
        for (const char* id : order) {
            Node* n = ById(id);
            EXPECT_TRUE(StyleMayBeFound(n, "color", nullptr, nullptr)) << order[0] << " " << id;
            if (strcmp(id, "s") != 0) {
                EXPECT_TRUE(StyleMayBeFound(n, "margin-top", nullptr, nullptr)) << order[0] << " " << id;
            }
            EXPECT_FALSE(StyleMayBeFound(n, "font-size", nullptr, nullptr)) << order[0] << " " << id;
            // A text node below the node answers as it does.
            if (n->content && n->content->type == TextNode) {
                EXPECT_EQ(StyleNamesAbove(n->content, nullptr, nullptr), StyleNamesAbove(n, nullptr, nullptr)) << id;
            }
        }
    }
    // A long chain of nodes without attributes, asked from its far end.
    std::string page = "<div style='color: red'>";
    for (int i = 0; i < 80; ++i) page += "<span>";
    page += "<b id=deep>x</b>";
    ASSERT_EQ(Parse(page.c_str()), 0);
    Node* text = ById("deep")->content;
    bool under_div = true;
    for (Node* n = text; n; n = n->parent) {
        EXPECT_EQ(StyleMayBeFound(n, "color", nullptr, nullptr) != 0, under_div) << (n->element ? n->element : "");
        EXPECT_FALSE(StyleMayBeFound(n, "font-size", nullptr, nullptr));
        if (n->element && strcmp(n->element, "div") == 0) under_div = false;
    }
}

TEST_F(StyleLookupTest, ShorthandsAndInts) {
    ASSERT_EQ(Parse("<p id=z style='z-index: 12px; left: auto'>x</p>"), 0);
    Node* z = ById("z");
    EXPECT_EQ(FindStyleInt(z, "z-index", nullptr, nullptr, 7), 12u);
    EXPECT_EQ(FindStyleInt(z, "top", nullptr, nullptr, 7), 7u);
    EXPECT_EQ(FindStyleInt(z, "left", nullptr, nullptr, 7), 0u);
    EXPECT_EQ(FindStyleInt(nullptr, "left", nullptr, nullptr, 7), 0u);

    const struct {
        const char* declarations;
        const char* name;
        const char* value;
    } cases[] = {
        {"border: 1px solid #ff0000", "border-top-color", "#ff0000"},
        {"border: 1px solid #ff0000", "border-left-width", "1px"},
        {"border: 1px solid #ff0000", "border-left-style", "solid"},
        {"border: thin solid red", "border-left-width", "solid"},
        {"border: 2px solid rgb(1, 2, 3)", "border-top-color", "rgb(1, 2, 3)"},
        {"border-top: 2px dotted", "border-top-width", "2px"},
        {"border-top: 2px dotted", "border-top-color", "2px dotted"},
        {"border-top: solid", "border-top-width", "solid"},
        {"border-top: thick solid #123456", "border-top-width", "thick"},
        {"border-width: 1px 2px", "border-left-width", "2px"},
        {"border-width: 1px 2px", "border-bottom-width", "1px"},
        {"border-style: dashed", "border-right-style", "dashed"},
        {"border: 1px solid blue", "border-width", "1px"},
        {"border: none", "border-width", "none"},
        {"border: solid 3px", "border-width", "3px"},
        {"border: 1px solid blue", "border-style", "solid"},
        {"border: 1px solid blue", "border-color", "blue"},  // a colour by name
        {"border: 1px solid thick", "border-color", ""},
        {"border: 1px solid #00f", "border-color", "#00f"},
        {"border: 1px solid", "border-color", "<none>"},
        {"border-width: 4px", "border-top", "4px"},
        {"border-top-style: groove", "border-x", "groove"},
        {"margin: 1em 2em 3em", "margin-left", "2em"},
        {"margin: 1em 2em 3em", "margin-bottom", "3em"},
        {"margin: 1em 2em 3em", "margin-foo", "0in"},
        {"padding: 5px", "padding-right", "5px"},
        {"background: rgb(1, 2, 3)", "background-color", "rgb(1,2,3)"},
        {"background: url(a.gif) no-repeat", "background-image", "url(a.gif)"},
        {"background: url(a.gif) no-repeat", "background-repeat", "no-repeat"},
        {"background: url(a.gif) no-repeat", "background-color", ""},
        {"background: #fff url(b.png) repeat-x top left", "background-position", "top"},
        {"background: #fff url(b.png)", "background-color", "#fff"},
        {"background: red", "background-other", ""},
        {"color: red", "colour-x", "<none>"},
    };
    for (const auto& c : cases) {
        StyleProp* list = CreateProps(static_cast<StyleProp*>(nullptr), c.declarations);
        DWORD allocated = 9;
        const char* v = FindStyleValueInternal(list, c.name, &allocated);
        EXPECT_EQ(v ? std::string(v) : "<none>", c.value) << c.declarations << " / " << c.name;
        FreeStyleValue(v, allocated);
        // Without a flag pointer only exact names answer.
        EXPECT_EQ(FindStyleValueInternal(list, c.name, nullptr), nullptr) << c.name;
        FreeStyleProps(list);
    }
}

TEST_F(StyleLookupTest, ShorthandsWithoutAFlag) {
    ASSERT_EQ(Parse("<p id=p style='margin: 1px 2px'>x</p>"), 0);
    Load("p { padding: 3px 4px }");
    Node* p = ById("p");
    // Rules expand for a caller without flag (the value then belongs to the rule).
    const char* left = FindStyleValue(p, "padding-left", nullptr, ctx.css_rules, nullptr);
    ASSERT_NE(left, nullptr);
    EXPECT_STREQ(left, "4px");
    EXPECT_STREQ(FindStyleValue(p, "padding-left", nullptr, ctx.css_rules, nullptr), "4px");
    // The style attribute does not.
    EXPECT_EQ(FindStyleValue(p, "margin-left", nullptr, ctx.css_rules, nullptr), nullptr);
    EXPECT_EQ(Value(p, "margin-left"), "2px");
}

TEST_F(StyleLookupTest, SectionContainers) {
    ASSERT_EQ(Parse("<div id=s class=RTSection style='color: blue'><div class=other>a</div>"
                    "<div id=c class=sctnc style='color: red'>b</div><p class=x>c</p></div>"),
              0);
    Node* container = ById("c");
    Node* section = ById("s");
    DWORD allocated = 0;
    ASSERT_TRUE(IsSectionContainerDiv(container));
    EXPECT_EQ(Value(container, "color"), "<none>");
    const char* v = FindStyleValueInSectionContainer(container, "color", &allocated);
    EXPECT_STREQ(v, "red");
    FreeStyleValue(v, allocated);
    v = FindStyleValueInSectionContainer(section, "color", &allocated);
    EXPECT_STREQ(v, "red");
    FreeStyleValue(v, allocated);
    EXPECT_EQ(FindStyleValueInSectionContainer(section->content, "color", &allocated), nullptr);
}

}  // namespace
}  // namespace tolvo::test
