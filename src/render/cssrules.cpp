/* The CSS rule records: construction, destruction, tests, selectors and the
 * insertion into the store's others list. */
#include "render/cssrules.h"
#include "base/heap.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <initializer_list>
#include <new>

namespace {

std::atomic<unsigned long long> last_stamp{0};

char kEmptyName[] = "";

/* A selector's names and values, released with delete[]: a copy that the
 * heap refuses is counted, so the request that needed it is answered as
 * failed rather than with a broader rule. */
char* CopyText(const char* text) {
    if (!text) return nullptr;
    const size_t size = strlen(text) + 1;
    char* copy = new (kCounted) char[size];
    if (copy) memcpy(copy, text, size);
    return copy;
}

void FreeTests(_attribmatch* test) {
    while (test) {
        _attribmatch* next = test->next;
        delete[] test->name;
        delete[] test->value;
        delete test;
        test = next;
    }
}

bool Empty(const char* text) { return !text || !*text; }

/* The element name of a rule's subject, "" when it names none. */
const char* SubjectName(const _CSSRules* rule) {
    return rule->selector && rule->selector->name ? rule->selector->name : "";
}

}  // namespace

_selector::_selector(const char* elementName, WORD relation)
    : name(kEmptyName), relation(relation), attribs(nullptr), pseudos(nullptr), next(nullptr) {
    if (!Empty(elementName)) {
        char* copy = CopyText(elementName);
        if (copy) name = copy;
    }
}

_selector::~_selector() {
    if (name != kEmptyName) delete[] name;
    FreeTests(attribs);
    FreeTests(pseudos);
}

BOOL _selector::AddAttribMatch(const char* attributeName, const char* attributeValue, WORD testKind) {
    if (Empty(attributeName) || testKind < CSS_MATCH_EXISTS || testKind > CSS_MATCH_AFTER) return FALSE;
    if ((testKind == CSS_MATCH_WORD || testKind == CSS_MATCH_PREFIX) && Empty(attributeValue)) return FALSE;
    _attribmatch* test = new (kCounted) _attribmatch{};
    if (!test) return FALSE;
    test->kind = testKind;
    test->name = CopyText(attributeName);
    bool keepsValue = testKind >= CSS_MATCH_EQUALS && testKind <= CSS_MATCH_PREFIX;
    if (keepsValue) test->value = CopyText(attributeValue ? attributeValue : "");
    if (!test->name || (keepsValue && !test->value)) {
        FreeTests(test);
        return FALSE;
    }
    _attribmatch** list = testKind >= CSS_MATCH_BEFORE ? &pseudos : &attribs;
    test->next = *list;
    *list = test;
    return TRUE;
}

_CSSRules::_CSSRules()
    : selector(nullptr),
      props(nullptr),
      stylestr(nullptr),
      stylestr_length(0),
      stylestr_room(0),
      pabid(0),
      fontid(0),
      color(0),
      next(nullptr) {}

_CSSRules::~_CSSRules() {
    while (selector) {
        _selector* left = selector->next;
        delete selector;
        selector = left;
    }
    while (props) {
        _cssprop* following = props->next;
        free(props->name);
        free(props->value);
        delete props;
        props = following;
    }
    free(stylestr);
}

BOOL _CSSRules::AddSelector(const char* element, const char* className, WORD relation) {
    if (Empty(element) && Empty(className)) return FALSE;
    _selector* compound = new (kCounted) _selector(element, relation);
    if (!compound) return FALSE;
    if (!Empty(element) && compound->name[0] == '\0') { /* the name could not be copied */
        delete compound;
        return FALSE;
    }
    /* Without its class test the rule would match more than it says. */
    if (!Empty(className) && !compound->AddAttribMatch("class", className, CSS_MATCH_WORD)) {
        delete compound;
        return FALSE;
    }
    compound->next = selector;
    selector = compound;
    return TRUE;
}

_CSSSRuleHeader::_CSSSRuleHeader() : ids(nullptr), classes(nullptr), others(nullptr), stamp(0) { Changed(); }

_CSSSRuleHeader::~_CSSSRuleHeader() { DeleteAllRules(); }

void _CSSSRuleHeader::Changed() { stamp = ++last_stamp; }

void _CSSSRuleHeader::DeleteAllRules() {
    Changed();
    id_runs.runs.clear();
    class_runs.runs.clear();
    other_index.first_run.clear();
    other_index.by_form.clear();
    other_index.usable = true;
    other_index.candidates.clear();
    for (_CSSRules** list : {&ids, &classes, &others}) {
        while (*list) {
            _CSSRules* rule = *list;
            *list = rule->next;
            rule->next = nullptr;
            delete rule;
        }
    }
}

std::string CSSLowerName(const char* text) {
    std::string out(text ? text : "");
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

namespace {

std::string Lower(const char* text) { return CSSLowerName(text); }

/* A test as text: kind, then name and value each marked as absent or given. */
std::string TestForm(const _attribmatch* test) {
    std::string out(1, char('0' + test->kind % 64));
    for (const char* text : {test->name, test->value}) {
        out += text ? '\x06' : '\x05';
        if (text) out += text;
    }
    return out;
}

}  // namespace

std::string SelectorForm(const _selector* chain, bool* distinct) {
    std::string form;
    std::vector<std::string> tests;
    *distinct = true;
    for (const _selector* c = chain; c; c = c->next) {
        form += std::to_string(c->relation);
        form += '\x01';
        form += Lower(c->name);
        tests.clear();
        for (const _attribmatch* t = c->attribs; t; t = t->next) tests.push_back(TestForm(t));
        std::sort(tests.begin(), tests.end());
        for (size_t i = 0; i < tests.size(); i++) {
            if (i && tests[i] == tests[i - 1]) *distinct = false;
            form += '\x02';
            form += tests[i];
        }
        form += '\x03';
    }
    return form;
}

namespace {

/* The rule a new one goes after (null: in front of the list), walking the
 * list: an unnamed rule right after the first entry; a named one in front,
 * after the first entry of its name, or after the last rule of the first
 * run whose name sorts before it (the run ends at the first unnamed rule). */
_CSSRules* PlaceByWalk(_CSSRules* first, const char* key) {
    if (!*key) return first;
    const char* firstKey = SubjectName(first);
    int order = strcasecmp(key, firstKey);
    if (!*firstKey || order < 0) return nullptr;
    if (order == 0) return first;
    _CSSRules* previous = first;
    while (previous->next && *SubjectName(previous->next) && strcasecmp(SubjectName(previous->next), key) < 0)
        previous = previous->next;
    return previous;
}

/* The same place through the first run's index, kept for the rule; may
 * throw std::bad_alloc, before the caller links anything. */
_CSSRules* PlaceIndexed(std::map<std::string, _CSSRules*>& run, _CSSRules* first, _CSSRules* rule,
                        const char* key) {
    const char* firstKey = SubjectName(first);
    if (*firstKey && run.empty()) /* not known yet: the run as it stands */
        for (_CSSRules* r = first; r && *SubjectName(r); r = r->next) run[Lower(SubjectName(r))] = r;
    if (!*key) { /* after the first entry, which then ends the run */
        std::map<std::string, _CSSRules*> alone;
        if (*firstKey) alone.emplace(Lower(firstKey), first);
        run.swap(alone);
        return first;
    }
    const std::string lower = Lower(key);
    int order = strcasecmp(key, firstKey);
    if (!*firstKey || order < 0) {
        if (*firstKey) {
            run.emplace(lower, rule);
        } else { /* in front of an unnamed entry: a run of its own */
            std::map<std::string, _CSSRules*> alone;
            alone.emplace(lower, rule);
            run.swap(alone);
        }
        return nullptr;
    }
    if (order == 0) {
        auto last = run.find(lower);
        if (last != run.end() && last->second == first) last->second = rule;
        return first;
    }
    /* After the last rule of the run whose name sorts before the key; the
     * first rule's name does, so the run has one unless it lost track. */
    auto at = run.lower_bound(lower);
    if (at == run.begin()) {
        run.clear(); /* rebuilt from the list next time */
        return PlaceByWalk(first, key);
    }
    _CSSRules* previous = std::prev(at)->second;
    if (at == run.end() || at->first != lower) run.emplace_hint(at, lower, rule);
    return previous;
}

}  // namespace

void _CSSSRuleHeader::AddRuleToOther(_CSSRules* rule) {
    if (!rule || !rule->selector) return;
    Changed();
    rule->next = nullptr;
    _CSSRules* first = others;
    const char* key = SubjectName(rule);
    _CSSRules* after = nullptr;
    bool placed = false;
    if (other_index.usable) {
        try {
            bool distinct = true;
            const std::string form = SelectorForm(rule->selector, &distinct);
            if (distinct) other_index.by_form[form].push_back(rule);
            if (first) {
                after = PlaceIndexed(other_index.first_run, first, rule, key);
            } else {
                std::map<std::string, _CSSRules*> alone;
                if (*key) alone.emplace(Lower(key), rule);
                other_index.first_run.swap(alone);
            }
            placed = true;
        } catch (const std::bad_alloc&) {
            /* Without memory for the indexes the store goes on without them. */
            other_index.usable = false;
            other_index.first_run.clear();
            other_index.by_form.clear();
        }
    }
    if (!placed && first) after = PlaceByWalk(first, key);
    if (after) {
        rule->next = after->next;
        after->next = rule;
    } else {
        rule->next = first;
        others = rule;
    }
}
