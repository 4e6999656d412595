/* The CSS rule records: construction, destruction, tests, selectors and the
 * insertion into the store's others list. */
#include "render/cssrules.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <atomic>
#include <initializer_list>
#include <new>

namespace {

std::atomic<unsigned long long> last_stamp{0};

char kEmptyName[] = "";

char* CopyText(const char* text) { return text ? strdup(text) : nullptr; }

void FreeTests(_attribmatch* test) {
    while (test) {
        _attribmatch* next = test->next;
        free(test->name);
        free(test->value);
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
    if (name != kEmptyName) free(name);
    FreeTests(attribs);
    FreeTests(pseudos);
}

BOOL _selector::AddAttribMatch(const char* attributeName, const char* attributeValue, WORD testKind) {
    if (Empty(attributeName) || testKind < CSS_MATCH_EXISTS || testKind > CSS_MATCH_AFTER) return FALSE;
    if ((testKind == CSS_MATCH_WORD || testKind == CSS_MATCH_PREFIX) && Empty(attributeValue)) return FALSE;
    _attribmatch* test = new (std::nothrow) _attribmatch{};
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
    : selector(nullptr), props(nullptr), stylestr(nullptr), pabid(0), fontid(0), color(0), next(nullptr) {}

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
    _selector* compound = new (std::nothrow) _selector(element, relation);
    if (!compound) return FALSE;
    if (!Empty(element) && compound->name[0] == '\0') { /* the name could not be copied */
        delete compound;
        return FALSE;
    }
    if (!Empty(className) && !compound->AddAttribMatch("class", className, CSS_MATCH_WORD) &&
        Empty(element)) {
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
    for (_CSSRules** list : {&ids, &classes, &others}) {
        while (*list) {
            _CSSRules* rule = *list;
            *list = rule->next;
            rule->next = nullptr;
            delete rule;
        }
    }
}

void _CSSSRuleHeader::AddRuleToOther(_CSSRules* rule) {
    if (!rule || !rule->selector) return;
    Changed();
    rule->next = nullptr;
    _CSSRules* first = others;
    if (!first) {
        others = rule;
        return;
    }
    const char* key = SubjectName(rule);
    if (!*key) { /* unnamed: right after the first entry */
        rule->next = first->next;
        first->next = rule;
        return;
    }
    const char* firstKey = SubjectName(first);
    int order = strcasecmp(key, firstKey);
    if (!*firstKey || order < 0) {
        rule->next = first;
        others = rule;
        return;
    }
    if (order == 0) {
        rule->next = first->next;
        first->next = rule;
        return;
    }
    _CSSRules* previous = first;
    while (previous->next) {
        const char* laterKey = SubjectName(previous->next);
        if (!*laterKey || strcasecmp(laterKey, key) >= 0) break;
        previous = previous->next;
    }
    rule->next = previous->next;
    previous->next = rule;
}
