/* CSS rule records: the rule store with its three sorted lists (id, class
 * and other rules), rules with their selector chains, and attribute tests.
 * The renderer fills a store with one rule per named paragraph style; the
 * HTML import fills one from style sheets. */
#ifndef TOLVO_RENDER_CSSRULES_H
#define TOLVO_RENDER_CSSRULES_H

#include <vadav/cdrecords.h>
#include <vadav/types.h>

#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

/* Test kinds: 1 [name], 2 [name=value] (and #id), 3 [name~=value] (and
 * .class), 4 [name|=value], 5 :before, 6 :after. */
#define CSS_MATCH_EXISTS 1
#define CSS_MATCH_EQUALS 2
#define CSS_MATCH_WORD 3
#define CSS_MATCH_PREFIX 4
#define CSS_MATCH_BEFORE 5
#define CSS_MATCH_AFTER 6

/* Relation of a compound to its left part: bit 1 on the parent, bit 2 on
 * any ancestor. */
#define CSS_RELATION_PARENT 1
#define CSS_RELATION_ANCESTOR 2

struct _attribmatch {
    char* name;
    char* value; /* null for kinds 1, 5 and 6 */
    WORD kind;
    _attribmatch* next;
};

/* One compound selector. name is the shared empty text when the compound
 * names no element. Its left part (next) belongs to the rule. */
struct _selector {
    _selector(const char* elementName, WORD relation);
    ~_selector();
    _selector(const _selector&) = delete;
    _selector& operator=(const _selector&) = delete;

    /* Adds a test in front of its list: 1, or 0 for an absent or empty name,
     * kind 3 or 4 with an empty value, a kind other than 1 to 6, or want of
     * memory (the compound then unchanged). */
    BOOL AddAttribMatch(const char* attributeName, const char* attributeValue, WORD testKind);

    char* name;
    DWORD relation;
    _attribmatch* attribs;
    _attribmatch* pseudos;
    _selector* next;
};

/* One parsed declaration of a rule (built by the style lookups). */
struct _cssprop {
    char* name;
    char* value;
    _cssprop* next;
};

struct _CSSRules {
    _CSSRules();
    ~_CSSRules();
    _CSSRules(const _CSSRules&) = delete;
    _CSSRules& operator=(const _CSSRules&) = delete;

    /* Puts a compound of the element (and a class test when the class is
     * given) in front of the selector chain. Nothing when both are absent
     * or empty; 0 then, or when the compound cannot be made. */
    BOOL AddSelector(const char* element, const char* className, WORD relation);

    _selector* selector; /* the subject; its left parts hang from it */
    _cssprop* props;
    char* stylestr;
    /* The text's length up to its first zero and the bytes its block holds,
     * so that appends to one rule grow it in steps rather than copy it
     * whole each time. */
    DWORD stylestr_length;
    DWORD stylestr_room;
    WORD pabid;
    FONTID fontid;
    DWORD color;
    _CSSRules* next;
};

/* Where each key's rules begin and end in a sorted id or class list, so
 * that filing and finding a rule by its key do not walk the whole list (a
 * large sheet would otherwise cost the square of its rules). */
struct css_key_runs {
    std::map<std::string, std::pair<_CSSRules*, _CSSRules*>> runs;
};

/* The other rules' indexes: the last rule of each name (lower case) in the
 * list's first run, from the first rule up to the first unnamed one, where
 * filing inserts named rules; and the rules by the form of their chain, for
 * finding a repeated selector (rules of repeated tests are left out, as
 * they equal no chain of distinct tests). */
struct css_other_index {
    bool usable = true; /* false once memory ran out: the list is walked */
    std::map<std::string, _CSSRules*> first_run;
    std::unordered_map<std::string, std::vector<_CSSRules*>> by_form;
    /* For each element name (lower case), the rules a walk of the list for
     * that element visits, in list order; valid for one stamp of the store. */
    unsigned long long candidates_stamp = 0;
    std::unordered_map<std::string, std::vector<_CSSRules*>> candidates;
};

/* An element name in lower case (ASCII letters only, as strcasecmp folds). */
std::string CSSLowerName(const char* text);

/* The form of a selector chain: per compound its relation, element name in
 * lower case and the sorted set of its attribute tests (pseudo tests left
 * out). Chains that compare equal (MatchExactly) with distinct tests have
 * equal forms. `distinct` is false when a compound repeats a test. */
std::string SelectorForm(const _selector* chain, bool* distinct);

struct _CSSSRuleHeader {
    _CSSSRuleHeader();
    ~_CSSSRuleHeader();
    _CSSSRuleHeader(const _CSSSRuleHeader&) = delete;
    _CSSSRuleHeader& operator=(const _CSSSRuleHeader&) = delete;

    /* Inserts into the others list: runs of named rules, each ascending by
     * element name (ignoring case), unnamed rules between the runs. A rule
     * without selector is ignored (and stays the caller's). */
    void AddRuleToOther(_CSSRules* rule);
    /* Unlinks and deletes every rule of the three lists. */
    void DeleteAllRules();
    /* A new stamp: what was matched against the lists before is stale. */
    void Changed();

    _CSSRules* ids;
    _CSSRules* classes;
    _CSSRules* others;
    /* Kept by the id and class filing; empty when a list was not filed
     * through it (then the list is walked). */
    css_key_runs id_runs;
    css_key_runs class_runs;
    css_other_index other_index;
    /* Unique among all stores and all their states (a new store or a change
     * to the lists takes the next one). */
    unsigned long long stamp;
};

#endif
