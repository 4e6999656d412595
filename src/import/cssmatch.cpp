/* The rule store's filing (sorted id and class lists, others through the
 * render records), declaration texts, exact selector comparison for merging
 * repeated selectors, and matching a selector chain against a tree node. */
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <atomic>
#include <iterator>
#include <new>

#include "import/css.h"

namespace {

/* Shared by all threads, as the stores' stamps are: a change on one thread
 * only makes the memos of the others look again (a thread always sees its
 * own changes), and a shared counter is read without a thread-local lookup. */
std::atomic<unsigned long long> rule_text_changes{0};

bool Empty(const char* text) { return !text || !*text; }

/* The first attribute test of the rule's subject when it is of the kind on
 * the attribute name with a value; else null. */
const _attribmatch* KeyTest(const _CSSRules* rule, WORD kind, const char* attribute) {
    if (!rule || !rule->selector) return nullptr;
    const _attribmatch* test = rule->selector->attribs;
    if (!test || test->kind != kind || !test->name || strcasecmp(test->name, attribute) != 0) return nullptr;
    return Empty(test->value) ? nullptr : test;
}

const char* Key(const _CSSRules* rule, WORD kind, const char* attribute) {
    const _attribmatch* test = KeyTest(rule, kind, attribute);
    return test ? test->value : "";
}

/* The key of a rule filed in the id or class list: its first test's value. */
const char* ListKey(const _CSSRules* rule) {
    const _attribmatch* test = rule->selector ? rule->selector->attribs : nullptr;
    return test && test->value ? test->value : "";
}

/* The runs of a sorted list as it stands, when they are not known. */
void IndexRuns(_CSSRules* list, css_key_runs& index) {
    index.runs.clear();
    for (_CSSRules* rule = list; rule; rule = rule->next) {
        auto [at, added] = index.runs.try_emplace(ListKey(rule), rule, rule);
        if (!added) at->second.second = rule;
    }
}

/* Sorted insertion by the key, byte order, walking the list: an equal first
 * key goes after it, any other equal key before the rules of that key. */
void InsertByWalk(_CSSRules** list, _CSSRules* rule, const char* key) {
    _CSSRules* first = *list;
    int order = first ? strcmp(key, ListKey(first)) : -1;
    if (order < 0) {
        rule->next = first;
        *list = rule;
        return;
    }
    if (order == 0) {
        rule->next = first->next;
        first->next = rule;
        return;
    }
    _CSSRules* previous = first;
    while (previous->next && strcmp(ListKey(previous->next), key) < 0) previous = previous->next;
    rule->next = previous->next;
    previous->next = rule;
}

/* The same insertion through the key runs. The rule is linked only once
 * the runs hold it, so a failed allocation leaves the list as it was. */
void InsertIndexed(_CSSRules** list, css_key_runs& index, _CSSRules* rule, const char* key) {
    _CSSRules* first = *list;
    if (!first) {
        index.runs.clear();
        index.runs.try_emplace(key, rule, rule);
        *list = rule;
        return;
    }
    if (index.runs.empty()) IndexRuns(first, index);
    auto at = index.runs.lower_bound(key);  /* the first run of this key or a greater one */
    const bool same = at != index.runs.end() && at->first == key;
    if (at == index.runs.begin()) {
        if (same) { /* the key of the list's first rule */
            if (at->second.second == first) at->second.second = rule;
            rule->next = first->next;
            first->next = rule;
            return;
        }
        index.runs.emplace_hint(at, key, std::make_pair(rule, rule));
        rule->next = first;
        *list = rule;
        return;
    }
    _CSSRules* previous = std::prev(at)->second.second; /* the last rule of a smaller key */
    if (same)
        at->second.first = rule;
    else
        index.runs.emplace_hint(at, key, std::make_pair(rule, rule));
    rule->next = previous->next;
    previous->next = rule;
}

void InsertSorted(_CSSRules** list, css_key_runs& index, _CSSRules* rule, WORD kind, const char* attribute) {
    const char* key = Key(rule, kind, attribute);
    rule->next = nullptr;
    try {
        InsertIndexed(list, index, rule, key);
        return;
    } catch (const std::bad_alloc&) {
        index.runs.clear(); /* rebuilt by a later filing; walked meanwhile */
    }
    InsertByWalk(list, rule, key);
}

/* The other rules of the chain's form (an empty list when none has it); null
 * when the forms cannot answer: repeated tests, an index given up, or no
 * memory for the form (then the list is walked). */
const std::vector<_CSSRules*>* FormBucket(const _CSSSRuleHeader* store, const _selector* chain) {
    static const std::vector<_CSSRules*> kNone;
    if (!store->other_index.usable) return nullptr;
    try {
        bool distinct = true;
        const std::string form = SelectorForm(chain, &distinct);
        if (!distinct) return nullptr;
        auto bucket = store->other_index.by_form.find(form);
        return bucket == store->other_index.by_form.end() ? &kNone : &bucket->second;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

bool SameText(const char* a, const char* b) {
    if (!a || !b) return a == b;
    return strcmp(a, b) == 0;
}

/* Every test of a has a partner in b of the same kind, name and value. */
bool SameTests(const _attribmatch* a, const _attribmatch* b) {
    size_t countA = 0, countB = 0;
    for (const _attribmatch* t = a; t; t = t->next) countA++;
    for (const _attribmatch* t = b; t; t = t->next) countB++;
    if (countA != countB) return false;
    for (const _attribmatch* t = a; t; t = t->next) {
        bool partner = false;
        for (const _attribmatch* u = b; u && !partner; u = u->next)
            partner = t->kind == u->kind && SameText(t->name, u->name) && SameText(t->value, u->value);
        if (!partner) return false;
    }
    return true;
}

/* The first attribute of that name (ignoring case), or null. */
const AttVal* Attribute(const Node* node, const char* name) {
    for (const AttVal* a = node->attributes; a; a = a->next)
        if (a->attribute && strcasecmp(a->attribute, name) == 0) return a;
    return nullptr;
}

/* value is one of the blank-separated words of text, byte for byte. */
bool HasWord(const char* text, const char* value) {
    size_t n = strlen(value);
    for (const char* p = text; *p;) {
        while (*p == ' ') p++;
        const char* end = strchr(p, ' ');
        size_t length = end ? size_t(end - p) : strlen(p);
        if (length == n && length && memcmp(p, value, n) == 0) return true;
        p += length;
    }
    return false;
}

bool TestHolds(const _attribmatch* test, const Node* node) {
    const AttVal* a = Attribute(node, test->name);
    if (!a) return false;
    if (test->kind == CSS_MATCH_EXISTS) return true;
    if (!a->value || !test->value) return false;
    switch (test->kind) {
        case CSS_MATCH_EQUALS:
            return strcasecmp(a->value, test->value) == 0;
        case CSS_MATCH_WORD:
            return HasWord(a->value, test->value);
        case CSS_MATCH_PREFIX: {
            size_t n = strlen(test->value);
            return strcasecmp(a->value, test->value) == 0 ||
                   (strncasecmp(a->value, test->value, n) == 0 && a->value[n] == '-');
        }
        default:
            return false;
    }
}

}  // namespace

const std::pair<_CSSRules*, _CSSRules*>* FindKeyRun(const css_key_runs& index, const char* key) {
    static const std::pair<_CSSRules*, _CSSRules*> kNone{nullptr, nullptr};
    try {
        auto run = index.runs.find(key);
        return run == index.runs.end() ? &kNone : &run->second;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

unsigned long long RuleTextChanges() { return rule_text_changes.load(std::memory_order_relaxed); }

void AddStylestr(_CSSRules* rule, const char* text, DWORD length) {
    if (!rule || !text || length == 0 || length > CSS_STYLESTR_LIMIT) return;
    rule_text_changes.fetch_add(1, std::memory_order_relaxed);
    char* copy = static_cast<char*>(malloc(length + 1));
    if (!copy) return;
    memcpy(copy, text, length);
    copy[length] = '\0';
    free(rule->stylestr);
    rule->stylestr = copy;
    rule->stylestr_length = (DWORD)strlen(copy);
    rule->stylestr_room = length + 1;
}

void AppendStylestr(_CSSRules* rule, const char* text, DWORD length) {
    if (!rule || !text || length == 0 || length > CSS_STYLESTR_LIMIT) return;
    rule_text_changes.fetch_add(1, std::memory_order_relaxed);
    if (!rule->stylestr) {
        AddStylestr(rule, text, length);
        return;
    }
    const DWORD old = rule->stylestr_length;
    /* A block that ends without ";" is closed with one, so that its last
     * declaration does not take the next block's first as part of its value. */
    DWORD last = old;
    while (last > 0 && (rule->stylestr[last - 1] == ' ' || rule->stylestr[last - 1] == '\t' ||
                        rule->stylestr[last - 1] == '\n' || rule->stylestr[last - 1] == '\r'))
        --last;
    const DWORD close = last > 0 && rule->stylestr[last - 1] != ';' ? 1 : 0;
    /* Texts are 16-bit counts where they are stored: a longer one stays as it was. */
    if (old + close + 1 + length >= 65535) return;
    const DWORD need = old + close + 1 + length + 1;
    if (need > rule->stylestr_room) {
        /* A selector list that repeats one selector appends its block once
         * for each: the block grows by half again, so that is not the
         * square of the list's length. */
        DWORD room = rule->stylestr_room + rule->stylestr_room / 2;
        if (room < need) room = need;
        if (room > 65535) room = 65535;
        char* grown = static_cast<char*>(malloc(room));
        if (!grown) return;
        memcpy(grown, rule->stylestr, old);
        free(rule->stylestr);
        rule->stylestr = grown;
        rule->stylestr_room = room;
    }
    char* joined = rule->stylestr;
    if (close) joined[old] = ';';
    joined[old + close] = ' ';
    memcpy(joined + old + close + 1, text, length);
    joined[old + close + 1 + length] = '\0';
    rule->stylestr_length = old + close + 1 + (DWORD)strnlen(text, length);
}

void AddRule(_CSSSRuleHeader* store, _CSSRules* rule) {
    if (!store || !rule || !rule->selector) return;
    store->Changed();
    if (KeyTest(rule, CSS_MATCH_EQUALS, "id"))
        InsertSorted(&store->ids, store->id_runs, rule, CSS_MATCH_EQUALS, "id");
    else if (KeyTest(rule, CSS_MATCH_WORD, "class"))
        InsertSorted(&store->classes, store->class_runs, rule, CSS_MATCH_WORD, "class");
    else
        store->AddRuleToOther(rule);
}

void AddRuleToIDs(_CSSSRuleHeader* store, _CSSRules* rule) {
    if (!store || !rule || !rule->selector) return;
    store->Changed();
    if (KeyTest(rule, CSS_MATCH_EQUALS, "id"))
        InsertSorted(&store->ids, store->id_runs, rule, CSS_MATCH_EQUALS, "id");
    else
        store->AddRuleToOther(rule);
}

void AddRuleToClasses(_CSSSRuleHeader* store, _CSSRules* rule) {
    if (!store || !rule || !rule->selector) return;
    store->Changed();
    if (KeyTest(rule, CSS_MATCH_WORD, "class"))
        InsertSorted(&store->classes, store->class_runs, rule, CSS_MATCH_WORD, "class");
    else
        store->AddRuleToOther(rule);
}

BOOL MatchExactly(const _selector* a, const _selector* b, BOOL ignorePseudo) {
    while (a) {
        if (!b || a->relation != b->relation) return FALSE;
        if (strcasecmp(a->name ? a->name : "", b->name ? b->name : "") != 0) return FALSE;
        if (!a->next != !b->next) return FALSE;
        if (!SameTests(a->attribs, b->attribs)) return FALSE;
        if (!ignorePseudo && !SameTests(a->pseudos, b->pseudos)) return FALSE;
        a = a->next;
        b = b->next;
    }
    return b ? FALSE : TRUE;
}

_CSSRules* FindMatchingCSSRule(const _CSSSRuleHeader* store, const _selector* chain, BOOL ignorePseudo) {
    if (!store || !chain) return nullptr;
    const _attribmatch* test = chain->attribs;
    WORD kind = 0;
    _CSSRules* list = nullptr;
    if (test && test->kind == CSS_MATCH_EQUALS && test->name && strcasecmp(test->name, "id") == 0) {
        kind = CSS_MATCH_EQUALS;
        list = store->ids;
    } else if (test && test->kind == CSS_MATCH_WORD && test->name && strcasecmp(test->name, "class") == 0) {
        kind = CSS_MATCH_WORD;
        list = store->classes;
    }
    if (kind) {
        const char* key = test->value ? test->value : "";
        const bool single = !test->next;
        const css_key_runs& index = kind == CSS_MATCH_EQUALS ? store->id_runs : store->class_runs;
        if (single && list && !index.runs.empty()) {
            /* A subject of one test equals only a subject of one test with
             * the same key: the rules of that key's run. */
            const std::pair<_CSSRules*, _CSSRules*>* run = FindKeyRun(index, key);
            if (run) {
                for (_CSSRules* rule = run->first; rule; rule = rule->next) {
                    if (MatchExactly(chain, rule->selector, ignorePseudo)) return rule;
                    if (rule == run->second) break;
                }
                return nullptr;
            }
        }
        for (_CSSRules* rule = list; rule; rule = rule->next) {
            int order = strcmp(ListKey(rule), key);
            /* Subjects of one test each are equal only with equal keys. */
            bool comparable = order == 0 || !single || !rule->selector || rule->selector->attribs->next;
            if (comparable && MatchExactly(chain, rule->selector, ignorePseudo)) return rule;
            if (order > 0) return nullptr;
        }
        return nullptr;
    }
    if (Empty(chain->name)) return nullptr;
    if (const std::vector<_CSSRules*>* bucket = FormBucket(store, chain)) {
        /* Only rules of the same form can be equal; of several, the first in
         * the list. */
        _CSSRules* found = nullptr;
        size_t count = 0;
        for (_CSSRules* rule : *bucket)
            if (MatchExactly(chain, rule->selector, ignorePseudo) && !count++) found = rule;
        if (count < 2) return found;
    }
    for (_CSSRules* rule = store->others; rule; rule = rule->next)
        if (MatchExactly(chain, rule->selector, ignorePseudo)) return rule;
    return nullptr;
}

BOOL MatchCSSRules(const _CSSRules* rule, Node* node, BOOL excludeId, BOOL excludeClass, WORD pseudo) {
    if (!rule || !IsElement(node) || Empty(node->element)) return FALSE;
    if (!rule->selector) return TRUE;
    return MatchSelector(rule->selector, node, excludeId, excludeClass, pseudo);
}

BOOL MatchSelector(const _selector* compound, Node* node, BOOL excludeId, BOOL excludeClass, WORD pseudo) {
    /* Walks up the left parts; the ancestor relation recurses, bounded by
     * the tree's depth. */
    if (!compound) return TRUE;
    if (!node) return FALSE;
    if (pseudo ? !compound->pseudos : compound->pseudos != nullptr) return FALSE;
    bool named = !Empty(compound->name);
    if (named && (Empty(node->element) || strcasecmp(node->element, compound->name) != 0)) return FALSE;
    for (const _attribmatch* test = compound->attribs; test; test = test->next) {
        if (excludeClass && test->name && strcasecmp(test->name, "class") == 0) return FALSE;
        if (excludeId && test->name && strcasecmp(test->name, "id") == 0) return FALSE;
        if (!TestHolds(test, node)) return FALSE;
    }
    if (!named && !compound->attribs) return FALSE;
    if (!compound->next) return TRUE;
    if (compound->relation & CSS_RELATION_PARENT) {
        Node* parent = node->parent;
        if (!IsElement(parent)) return FALSE;
        return MatchSelector(compound->next, parent, excludeId, excludeClass, pseudo);
    }
    if (compound->relation & CSS_RELATION_ANCESTOR) {
        for (Node* above = node->parent; IsElement(above); above = above->parent)
            if (MatchSelector(compound->next, above, excludeId, excludeClass, pseudo)) return TRUE;
        return FALSE;
    }
    return TRUE;
}
