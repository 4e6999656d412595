// The CSS rule store: filing order of the three lists, merging repeated
// selectors, and matching selectors against parsed nodes.
#include <cctype>
#include <string>
#include <vector>

#include "css_fixture.h"

namespace tolvo::test {
namespace {

// A rule of one compound: element name, then an optional id or class test.
_CSSRules* Rule(const char* element, const char* id = nullptr, const char* cls = nullptr) {
    auto* rule = new _CSSRules();
    rule->selector = new _selector(element, CSS_RELATION_PARENT);
    if (id) rule->selector->AddAttribMatch("id", id, CSS_MATCH_EQUALS);
    if (cls) rule->selector->AddAttribMatch("class", cls, CSS_MATCH_WORD);
    return rule;
}

std::string Key(const _CSSRules* rule) {
    const _selector* s = rule->selector;
    std::string out = s->name;
    if (s->attribs && s->attribs->value) out += (s->attribs->kind == CSS_MATCH_EQUALS ? "#" : ".") + std::string(s->attribs->value);
    if (out.empty()) out = "*";
    if (rule->stylestr) out += std::string("=") + rule->stylestr;
    return out;
}

std::string List(const _CSSRules* rule) {
    std::string out;
    for (; rule; rule = rule->next) out += (out.empty() ? "" : " ") + Key(rule);
    return out;
}

TEST(CssStore, ListsKeepTheirOrder) {
    _CSSSRuleHeader store;
    for (const char* id : {"b", "a", "c"}) AddRule(&store, Rule("", id));
    for (const char* cls : {"b", "a", "c"}) AddRule(&store, Rule("", nullptr, cls));
    for (const char* element : {"p", "div", "table"}) AddRule(&store, Rule(element));
    EXPECT_EQ(List(store.ids), "#a #b #c");
    EXPECT_EQ(List(store.classes), ".a .b .c");
    EXPECT_EQ(List(store.others), "div p table");

    // An unnamed rule lands after the first entry; named rules land in the first run.
    _CSSSRuleHeader runs;
    AddRule(&runs, Rule("p"));
    AddRule(&runs, Rule("div"));
    _CSSRules* unnamed = new _CSSRules();
    unnamed->selector = new _selector(nullptr, CSS_RELATION_PARENT);
    unnamed->selector->AddAttribMatch("title", nullptr, CSS_MATCH_EXISTS);
    AddRule(&runs, unnamed);
    EXPECT_EQ(List(runs.others), "div * p");
    AddRule(&runs, Rule("em"));
    AddRule(&runs, Rule("b"));
    EXPECT_EQ(List(runs.others), "b div em * p");
}

TEST(CssStore, EqualKeysAndMerging) {
    _CSSSRuleHeader store;
    for (const char* id : {"a", "c"}) AddRule(&store, Rule("", id));
    _CSSRules* secondA = Rule("", "a");
    AddStylestr(secondA, "x", 1);
    AddRule(&store, secondA);
    _CSSRules* secondC = Rule("", "c");
    AddStylestr(secondC, "y", 1);
    AddRule(&store, secondC);
    EXPECT_EQ(List(store.ids), "#a #a=x #c=y #c");

    for (const char* cls : {"a", "b", "note"}) AddRule(&store, Rule("", nullptr, cls));
    _selector* byId = new _selector(nullptr, CSS_RELATION_PARENT);
    byId->AddAttribMatch("id", "c", CSS_MATCH_EQUALS);
    EXPECT_EQ(FindMatchingCSSRule(&store, byId, FALSE), secondC);  // past the smaller ids
    byId->AddAttribMatch("before", nullptr, CSS_MATCH_BEFORE);
    EXPECT_EQ(FindMatchingCSSRule(&store, byId, FALSE), nullptr);
    EXPECT_EQ(FindMatchingCSSRule(&store, byId, TRUE), secondC);
    delete byId;
    _selector* byClass = new _selector(nullptr, CSS_RELATION_PARENT);
    byClass->AddAttribMatch("class", "note", CSS_MATCH_WORD);
    ASSERT_NE(FindMatchingCSSRule(&store, byClass, FALSE), nullptr);
    EXPECT_EQ(Key(FindMatchingCSSRule(&store, byClass, FALSE)), ".note");
    delete byClass;

    // Texts: replaced, appended after a blank (the text before closed by ";"
    // when it ends without one, so that its last value ends there), and
    // refused above 4096 bytes.
    _CSSRules rule;
    AddStylestr(&rule, "color:red", 9);
    AppendStylestr(&rule, "color:blue", 10);
    EXPECT_STREQ(rule.stylestr, "color:red; color:blue");
    _CSSRules closed;
    AddStylestr(&closed, "color:red; ", 11);
    AppendStylestr(&closed, "color:blue", 10);
    EXPECT_STREQ(closed.stylestr, "color:red;  color:blue");
    std::string big(4097, 'x');
    AppendStylestr(&rule, big.c_str(), (DWORD)big.size());
    AddStylestr(&rule, big.c_str(), (DWORD)big.size());
    EXPECT_STREQ(rule.stylestr, "color:red; color:blue");
    // A text holds up to its first zero byte: what follows it is not kept by
    // an append, whether the text was set or appended.
    AddStylestr(&rule, "a\0b", 3);
    AppendStylestr(&rule, "c", 1);
    EXPECT_STREQ(rule.stylestr, "a; c");
    AppendStylestr(&rule, "d\0e", 3);
    AppendStylestr(&rule, "f", 1);
    EXPECT_STREQ(rule.stylestr, "a; c; d; f");
    // Many appends, each kept whole, up to the limit.
    _CSSRules grown;
    std::string expected;
    for (int i = 0; i < 20000; i++) {
        const std::string portion = "w" + std::to_string(i % 10);
        AppendStylestr(&grown, portion.c_str(), (DWORD)portion.size());
        if (expected.size() + 2 + portion.size() < 65535 || expected.empty())
            expected += (expected.empty() ? "" : "; ") + portion;
    }
    EXPECT_EQ(grown.stylestr, expected);
    EXPECT_LT(expected.size(), 65535u);
}

// Filing many rules keeps the order the list walk gives: byte order, a key
// equal to the first rule's right after it, any other equal key in front of
// its rules. The model below files by walking, as the store once did.
TEST(CssStore, ManyKeysFileAndFindAsTheWalkDoes) {
    std::vector<std::string> model;
    auto fileByWalk = [&model](const std::string& key) {
        if (model.empty() || key < model[0]) return model.insert(model.begin(), key), void();
        if (key == model[0]) return model.insert(model.begin() + 1, key), void();
        size_t at = 1;
        while (at < model.size() && model[at] < key) at++;
        model.insert(model.begin() + long(at), key);
    };
    _CSSSRuleHeader store;
    std::vector<_CSSRules*> filed;
    for (unsigned n = 0; n < 600; n++) {
        std::string key = "k" + std::to_string((n * 7919u) % 211u);  // repeats, scattered
        if (n % 50 == 0) key = "a0";                                // the smallest key again
        _CSSRules* rule = Rule("", nullptr, key.c_str());
        AddStylestr(rule, std::to_string(n).c_str(), (DWORD)std::to_string(n).size());
        AddRule(&store, rule);
        fileByWalk(key);
        filed.push_back(rule);
    }
    std::string expected;
    for (const std::string& key : model) expected += (expected.empty() ? "." : " .") + key;
    std::string got;
    for (const _CSSRules* r = store.classes; r; r = r->next)
        got += (got.empty() ? "." : " .") + std::string(r->selector->attribs->value);
    EXPECT_EQ(got, expected);

    // Each key finds the first of its rules in list order; an unknown key none.
    for (const char* key : {"a0", "k0", "k17", "k210", "k99"}) {
        _selector chain(nullptr, CSS_RELATION_PARENT);
        chain.AddAttribMatch("class", key, CSS_MATCH_WORD);
        const _CSSRules* first = nullptr;
        for (const _CSSRules* r = store.classes; r && !first; r = r->next)
            if (std::string(r->selector->attribs->value) == key) first = r;
        EXPECT_EQ(FindMatchingCSSRule(&store, &chain, FALSE), first) << key;
    }
    _selector unknown(nullptr, CSS_RELATION_PARENT);
    unknown.AddAttribMatch("class", "k211", CSS_MATCH_WORD);
    EXPECT_EQ(FindMatchingCSSRule(&store, &unknown, FALSE), nullptr);
    store.DeleteAllRules();
    AddRule(&store, Rule("", nullptr, "z"));  // filing starts afresh
    EXPECT_EQ(List(store.classes), ".z");
}

// Element and unnamed rules: filed in the order the list walk gives (runs
// ascending by name ignoring case, an unnamed rule right after the first,
// which ends the run the walk passes), and a chain finds the first equal
// rule in the list, as walking the whole list does.
TEST(CssStore, OtherRulesFileAndFindAsTheWalkDoes) {
    std::vector<std::string> model;  // subject names, "" for unnamed
    auto lower = [](std::string t) {
        for (char& c : t) c = char(tolower((unsigned char)c));
        return t;
    };
    auto fileByWalk = [&](const std::string& key) {
        if (model.empty()) return model.push_back(key);
        if (key.empty()) return model.insert(model.begin() + 1, key), void();
        const std::string first = lower(model[0]), k = lower(key);
        if (first.empty() || k < first) return model.insert(model.begin(), key), void();
        if (k == first) return model.insert(model.begin() + 1, key), void();
        size_t at = 1;
        while (at < model.size() && !model[at].empty() && lower(model[at]) < k) at++;
        model.insert(model.begin() + long(at), key);
    };
    const char* names[] = {"p", "DIV", "span", "a", "Td", "em", "div", "b"};
    _CSSSRuleHeader store;
    std::vector<_selector*> chains;
    for (unsigned n = 0; n < 400; n++) {
        std::string name = n % 37 == 5 ? "" : names[(n * 5u) % 8u];
        auto* rule = new _CSSRules();
        rule->selector = new _selector(name.c_str(), CSS_RELATION_ANCESTOR);
        const std::string value = std::to_string(n % 23);
        rule->selector->AddAttribMatch("title", value.c_str(), CSS_MATCH_EQUALS);
        if (n % 3 == 0) rule->selector->AddAttribMatch("lang", "en", CSS_MATCH_PREFIX);
        if (n % 11 == 0) rule->selector->AddAttribMatch("title", value.c_str(), CSS_MATCH_EQUALS);  // repeated
        if (n % 7 == 0) rule->selector->next = new _selector(names[n % 8], CSS_RELATION_PARENT);
        AddRule(&store, rule);  // equal chains filed twice on purpose
        fileByWalk(name);
        chains.push_back(rule->selector);
    }
    std::vector<std::string> got;
    for (const _CSSRules* r = store.others; r; r = r->next) got.push_back(r->selector->name);
    EXPECT_EQ(got, model);

    for (const _selector* chain : chains) {
        if (!chain->name[0]) continue;
        _CSSRules* first = nullptr;
        for (_CSSRules* r = store.others; r && !first; r = r->next)
            if (MatchExactly(chain, r->selector, FALSE)) first = r;
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(FindMatchingCSSRule(&store, chain, FALSE), first);
    }
    _selector absent("p", CSS_RELATION_ANCESTOR);
    absent.AddAttribMatch("title", "99", CSS_MATCH_EQUALS);
    EXPECT_EQ(FindMatchingCSSRule(&store, &absent, FALSE), nullptr);
    _selector otherCase("SPAN", CSS_RELATION_ANCESTOR);  // names compare ignoring case
    otherCase.AddAttribMatch("title", "2", CSS_MATCH_EQUALS);
    _CSSRules* expected = nullptr;
    for (_CSSRules* r = store.others; r && !expected; r = r->next)
        if (MatchExactly(&otherCase, r->selector, FALSE)) expected = r;
    EXPECT_EQ(FindMatchingCSSRule(&store, &otherCase, FALSE), expected);
}

// A store whose indexes are lost on the way (as when memory runs out) files
// and finds as one that kept them: key runs and the first run are rebuilt
// from the lists, and without the element rules' index the lists are walked.
TEST(CssStore, LostIndexesFileAndFindTheSame) {
    _CSSSRuleHeader kept, lost;
    const char* names[] = {"p", "DIV", "span", "a", "div", ""};
    std::vector<_selector*> chains;
    for (unsigned n = 0; n < 300; n++) {
        if (n == 100) {
            lost.class_runs.runs.clear();
            lost.id_runs.runs.clear();
            lost.other_index.first_run.clear();
        }
        if (n == 200) {
            lost.other_index.usable = false;
            lost.other_index.first_run.clear();
            lost.other_index.by_form.clear();
        }
        const std::string key = "k" + std::to_string((n * 7919u) % 37u);
        for (_CSSSRuleHeader* store : {&kept, &lost}) {
            AddRule(store, Rule("", n % 2 ? key.c_str() : nullptr, n % 2 ? nullptr : key.c_str()));
            auto* rule = new _CSSRules();
            rule->selector = new _selector(names[n % 6], CSS_RELATION_ANCESTOR);
            rule->selector->AddAttribMatch("title", key.c_str(), CSS_MATCH_EQUALS);
            AddRule(store, rule);
            if (store == &kept) chains.push_back(rule->selector);
        }
    }
    EXPECT_EQ(List(lost.ids), List(kept.ids));
    EXPECT_EQ(List(lost.classes), List(kept.classes));
    EXPECT_EQ(List(lost.others), List(kept.others));
    auto position = [](const _CSSRules* list, const _CSSRules* rule) {
        int at = 0;
        for (; list && list != rule; list = list->next) at++;
        return rule ? at : -1;
    };
    for (const _selector* chain : chains) {
        if (!chain->name[0]) continue;
        EXPECT_EQ(position(lost.others, FindMatchingCSSRule(&lost, chain, FALSE)),
                  position(kept.others, FindMatchingCSSRule(&kept, chain, FALSE)));
    }
    for (const char* key : {"k0", "k5", "k36"}) {
        _selector byClass(nullptr, CSS_RELATION_PARENT);
        byClass.AddAttribMatch("class", key, CSS_MATCH_WORD);
        EXPECT_EQ(position(lost.classes, FindMatchingCSSRule(&lost, &byClass, FALSE)),
                  position(kept.classes, FindMatchingCSSRule(&kept, &byClass, FALSE)))
            << key;
    }
}

TEST(CssStore, DestructorFreesEveryList) {
    auto* store = new _CSSSRuleHeader();
    AddRule(store, Rule("", "i"));
    AddRule(store, Rule("", nullptr, "c"));
    AddRule(store, Rule("p"));
    ASSERT_TRUE(store->ids && store->classes && store->others);
    delete store;  // the sanitizer build reports what is left
}

using CssMatchTest = CssTest;

TEST_F(CssMatchTest, ClassWordsAndIds) {
    ASSERT_EQ(Parse("<p id=a class=note>x</p><p id=b class='x note'>x</p><p id=c class='notebook note'>x</p>"
                    "<p id=d class=notebook>x</p><p id=e class=Note>x</p><p id=f class>x</p><p id=main>x</p>"),
              0);
    _selector note(nullptr, CSS_RELATION_PARENT);
    note.AddAttribMatch("class", "note", CSS_MATCH_WORD);
    const struct {
        const char* id;
        BOOL matches;
    } cases[] = {{"a", TRUE}, {"b", TRUE}, {"c", TRUE}, {"d", FALSE}, {"e", FALSE}, {"f", FALSE}};
    for (const auto& c : cases) {
        ASSERT_NE(ById(c.id), nullptr) << c.id;
        EXPECT_EQ(MatchSelector(&note, ById(c.id), FALSE, FALSE, 0), c.matches) << c.id;
    }
    EXPECT_FALSE(MatchSelector(&note, ById("a"), FALSE, TRUE, 0));  // class tests excluded

    _selector main(nullptr, CSS_RELATION_PARENT);
    main.AddAttribMatch("id", "Main", CSS_MATCH_EQUALS);
    EXPECT_TRUE(MatchSelector(&main, ById("main"), FALSE, FALSE, 0));
    EXPECT_FALSE(MatchSelector(&main, ById("main"), TRUE, FALSE, 0));

    _selector lang("p", CSS_RELATION_PARENT);
    lang.AddAttribMatch("class", "note", CSS_MATCH_PREFIX);
    EXPECT_FALSE(MatchSelector(&lang, ById("d"), FALSE, FALSE, 0));  // notebook is not note-...
    EXPECT_TRUE(MatchSelector(&lang, ById("e"), FALSE, FALSE, 0));
}

TEST_F(CssMatchTest, ChainsPseudosAndNodeKinds) {
    ASSERT_EQ(Parse("<div class=o><p id=direct>a</p><table><tr><td><p id=deep>b</p></td></tr></table></div>"
                    "<!-- c -->"),
              0);
    ASSERT_EQ(ParseAndLoadCSS(&ctx, nullptr, "div p {x} p:before {y}", 22), 0);
    ASSERT_NE(ctx.css_rules, nullptr);
    _CSSRules* divP = ctx.css_rules->others;
    ASSERT_NE(divP, nullptr);
    EXPECT_STREQ(divP->selector->name, "p");
    ASSERT_NE(divP->selector->next, nullptr);
    EXPECT_STREQ(divP->selector->next->name, "div");
    _CSSRules* before = divP->next;
    ASSERT_NE(before, nullptr);
    EXPECT_TRUE(MatchCSSRules(divP, ById("direct"), FALSE, FALSE, 0));
    EXPECT_FALSE(MatchCSSRules(divP, ById("deep"), FALSE, FALSE, 0));
    EXPECT_FALSE(MatchCSSRules(before, ById("direct"), FALSE, FALSE, 0));
    EXPECT_TRUE(MatchCSSRules(before, ById("direct"), FALSE, FALSE, 1));
    // The ancestor relation looks further up.
    divP->selector->relation = CSS_RELATION_ANCESTOR;
    EXPECT_TRUE(MatchCSSRules(divP, ById("deep"), FALSE, FALSE, 0));

    _CSSRules bare;
    Node* text = ById("direct")->content;
    ASSERT_EQ(text->type, TextNode);
    EXPECT_FALSE(MatchCSSRules(&bare, text, FALSE, FALSE, 0));
    Node* comment = FindBody(ctx.root) ? FindBody(ctx.root)->last : nullptr;
    while (comment && comment->type != CommentTag) comment = comment->prev;
    ASSERT_NE(comment, nullptr);
    EXPECT_FALSE(MatchCSSRules(&bare, comment, FALSE, FALSE, 0));
    EXPECT_TRUE(MatchCSSRules(&bare, ById("deep"), FALSE, FALSE, 0));
}

}  // namespace
}  // namespace tolvo::test
