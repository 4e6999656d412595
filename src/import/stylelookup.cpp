/* Style value lookup: a node's style attribute first, then the first
 * matching rule of the store (id, class, other rules), with the border,
 * margin, padding and background shorthands expanded by fixed rules. Each
 * node memoises its matching rules and the names its ancestry declares. */
#include <ctype.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/heap.h"
#include "base/sanitizer.h"
#include "import/css.h"
#include "import/queries.h"
#include "import/styleprops.h"
#include "session/colours.h"

namespace {

const size_t kNameUsed = 119;

bool Empty(const char* text) { return !text || !*text; }
bool Begins(const char* text, const char* prefix) { return strncasecmp(text, prefix, strlen(prefix)) == 0; }

/* A copy the caller frees (flag 1). */
const char* Copy(const std::string& text, size_t limit, DWORD* allocated) {
    std::string cut = text.substr(0, limit);
    char* copy = strdup(cut.c_str());
    if (allocated) *allocated = copy ? 1 : 0;
    return copy;
}

/* A text of the list itself (flag 0). */
const char* Held(const char* text, DWORD* allocated) {
    if (allocated) *allocated = 0;
    return text;
}

std::vector<std::string> Words(const char* value, size_t most) {
    std::vector<std::string> words;
    for (const char* p = value; *p && words.size() < most;) {
        while (*p == ' ') p++;
        if (!*p) break;
        const char* end = strchr(p, ' ');
        size_t n = end ? size_t(end - p) : strlen(p);
        words.emplace_back(p, n);
        p += n;
    }
    return words;
}

/* The box rule: four side words (top, right, bottom, left); false when the
 * value has no word. */
bool Box(const char* value, std::string side[4]) {
    std::vector<std::string> w = Words(value, 4);
    if (w.empty()) return false;
    side[0] = w[0];
    side[1] = w.size() > 1 ? w[1] : w[0];
    side[2] = w.size() > 2 ? w[2] : w[0];
    side[3] = w.size() > 3 ? w[3] : side[1];
    return true;
}

/* The side a property prefix names (border-top, margin-left, ...), or -1. */
int SideOf(const std::string& prefix) {
    static const char* const kSides[] = {"top", "right", "bottom", "left"};
    size_t dash = prefix.rfind('-');
    if (dash == std::string::npos) return -1;
    for (int i = 0; i < 4; i++)
        if (strcasecmp(prefix.c_str() + dash + 1, kSides[i]) == 0) return i;
    return -1;
}

/* The side word by the box rule (15 characters), an empty text for no side,
 * none without a word. */
const char* SideWord(const char* value, int side, DWORD* allocated) {
    std::string words[4];
    if (side < 0) return Copy("", 15, allocated);
    if (!Box(value, words)) return nullptr;
    return Copy(words[side], 15, allocated);
}

bool NumberWord(const std::string& w) { return !w.empty() && isdigit((unsigned char)w[0]); }
bool ColourWord(const std::string& w) { return !w.empty() && (w[0] == '#' || Begins(w.c_str(), "rgb")); }
bool EndsWith(const std::string& w, const char* tail) {
    size_t n = strlen(tail);
    return w.size() >= n && strcasecmp(w.c_str() + w.size() - n, tail) == 0;
}
bool Contains(const std::string& w, const char* part) { return strcasestr(w.c_str(), part) != nullptr; }
bool PositionWord(const std::string& w) {
    for (const char* p : {"center", "top", "left", "right", "bottom"})
        if (Begins(w.c_str(), p)) return true;
    return false;
}
std::string CutAtBlank(const char* from, size_t limit) {
    const char* end = strchr(from, ' ');
    std::string out = end ? std::string(from, size_t(end - from)) : std::string(from);
    return out.substr(0, limit);
}

template <typename Entry>
Entry* Named(Entry* list, const char* name) {
    for (Entry* e = list; e; e = e->next)
        if (e->name && strcasecmp(e->name, name) == 0) return e;
    return nullptr;
}

/* border-SIDE-PART and the like: two or more dashes. */
template <typename Entry>
const char* SidePart(Entry* list, const std::string& p, DWORD* allocated) {
    size_t dash = p.rfind('-');
    std::string s = p.substr(dash + 1), b = p.substr(0, dash);
    if (!Begins(b.c_str(), "border")) return nullptr;
    bool exact = true;
    Entry* e = Named(list, b.c_str());
    if (!e) {
        exact = false;
        for (Entry* f = list; f && !e; f = f->next)
            if (!Empty(f->name) && strncasecmp(b.c_str(), f->name, strlen(f->name)) == 0) e = f;
    }
    if (e) {
        const char* v = e->value ? e->value : "";
        const char* blank1 = strchr(v, ' ');
        const char* blank2 = blank1 ? strchr(blank1 + 1, ' ') : nullptr;
        if (strcasecmp(s.c_str(), "style") == 0) {
            if (!blank1) return nullptr;
            std::string word = blank2 ? std::string(blank1 + 1, size_t(blank2 - blank1 - 1)) : std::string(blank1 + 1);
            return Copy(word, 31, allocated);
        }
        if (strcasecmp(s.c_str(), "color") == 0) {
            if (!blank2) return Held(v, allocated);
            for (const char* c = blank2; *c; c++) {
                if (isdigit((unsigned char)*c) && c[-1] != '#') return Copy(CutAtBlank(c, 31), 31, allocated);
                if (*c == '#') return Copy(CutAtBlank(c, 7), 7, allocated);
                if (Begins(c, "rgb")) {
                    const char* close = strchr(c, ')');
                    return Copy(close ? std::string(c, size_t(close - c + 1)) : std::string(c), 31, allocated);
                }
            }
            return exact ? Held(v, allocated) : SideWord(v, SideOf(b), allocated);
        }
        if (strcasecmp(s.c_str(), "width") == 0) {
            if (!blank1) return Held(v, allocated);
            for (const char* c = v; *c; c++) {
                if (isdigit((unsigned char)*c) && (c == v || c[-1] != '#')) return Copy(CutAtBlank(c, 31), 31, allocated);
                if (*c == '#' || Begins(c, "rgb")) {
                    const char* skip = strchr(c, *c == '#' ? ' ' : ')');
                    if (!skip) break;
                    c = skip;
                }
            }
            if (!exact) return SideWord(v, SideOf(b), allocated);
            for (const char* word : {"thick", "thin", "medium"})
                if (strcasestr(v, word)) return Copy(word, 31, allocated);
            return nullptr;
        }
        return nullptr;
    }
    const char* general = strcasecmp(s.c_str(), "width") == 0   ? "border-width"
                          : strcasecmp(s.c_str(), "style") == 0 ? "border-style"
                          : strcasecmp(s.c_str(), "color") == 0 ? "border-color"
                                                                : nullptr;
    Entry* g = general ? Named(list, general) : nullptr;
    if (!g) return nullptr;
    return SideWord(g->value ? g->value : "", SideOf(b), allocated);
}

/* border-PART (one dash). */
template <typename Entry>
const char* BorderPart(Entry* list, const std::string& p, DWORD* allocated) {
    std::string s = p.substr(p.find('-') + 1);
    Entry* e = nullptr;
    for (Entry* f = list; f && !e; f = f->next)
        if (f->name && (strcasecmp(f->name, "border") == 0 || strcasecmp(f->name, "border-width") == 0)) e = f;
    bool width = strcasecmp(s.c_str(), "width") == 0, style = strcasecmp(s.c_str(), "style") == 0,
         color = strcasecmp(s.c_str(), "color") == 0;
    if (!e) {
        if (width || style || color) return nullptr;
        for (const char* side : {"top", "right", "bottom", "left"})
            for (const char* part : {"-width", "-style", "-color", ""}) {
                std::string name = std::string("border-") + side + part;
                if (Entry* f = Named(list, name.c_str())) return Held(f->value, allocated);
            }
        for (const char* name : {"border-width", "border-style", "border-color", "border"})
            if (Entry* f = Named(list, name)) return Held(f->value, allocated);
        return nullptr;
    }
    const char* v = e->value ? e->value : "";
    if (strcasecmp(e->name, "border-width") == 0) return SideWord(v, SideOf(p), allocated);
    std::vector<std::string> w = Words(v, 2);
    std::string w1 = w.size() > 0 ? w[0] : "", w2 = w.size() > 1 ? w[1] : "";
    bool hasR = false;
    std::string r;
    if (w.size() > 1) {
        const char* at = v;
        for (int word = 0; word < 2; word++) {
            while (*at == ' ') at++;
            while (*at && *at != ' ') at++;
        }
        while (*at == ' ') at++;
        if (*at) {
            hasR = true;
            r = at;
        }
    }
    auto sized = [](const std::string& x) {
        return NumberWord(x) && (isdigit((unsigned char)x.back()) || Contains(x, "px") || Contains(x, "pt") ||
                                 Contains(x, "in") || Contains(x, "em"));
    };
    auto plain = [](const std::string& x) { return !NumberWord(x) && !ColourWord(x); };
    bool w1None = strcasecmp(w1.c_str(), "none") == 0;
    if (width) {
        if (NumberWord(w1)) return Copy(w1, 31, allocated);
        if (w1None) return Copy("none", 31, allocated);
        if (!w2.empty() && sized(w2)) return Copy(w2, 31, allocated);
        if (!hasR) return Copy("1px", 31, allocated);
        if (sized(r)) return Copy(r, 31, allocated);
        return Copy("", 31, allocated);
    }
    if (style) {
        if (w2.empty()) return nullptr;
        if (plain(w2)) return Copy(w2, 31, allocated);
        if (w1None) return Copy("none", 31, allocated);
        if (plain(w1)) return Copy(w1, 31, allocated);
        if (hasR && plain(r)) return Copy(r, 31, allocated);
        return Copy("", 31, allocated);
    }
    if (color) {
        if (!hasR) return nullptr;
        if (ColourWord(r)) return Copy(r, 31, allocated);
        /* A colour by name ("3px solid red") is a colour too. */
        if (!NumberWord(r) && r.find(' ') == std::string::npos &&
            ParseColorString(r.c_str(), nullptr, nullptr, nullptr) == 0)
            return Copy(r, 31, allocated);
        if (w1None) return Copy("", 31, allocated);
        if (ColourWord(w2)) return Copy(w2, 31, allocated);
        if (ColourWord(w1)) return Copy(w1, 31, allocated);
        if (r.size() >= 3 && (EndsWith(r, "pt") || EndsWith(r, "px"))) return Copy(w2, 31, allocated);
        return Copy("", 31, allocated);
    }
    return nullptr;
}

template <typename Entry>
const char* BackgroundPart(Entry* list, const std::string& p, DWORD* allocated) {
    Entry* e = Named(list, "background");
    if (!e) return nullptr;
    std::vector<std::string> w = Words(e->value ? e->value : "", 4);
    if (w.empty()) w.emplace_back();
    std::string w1 = w[0], w2 = w.size() > 1 ? w[1] : w1, w3 = w.size() > 2 ? w[2] : w1,
                w4 = w.size() > 3 ? w[3] : w2;
    std::string s = p.substr(p.find('-') + 1), out;
    if (strcasecmp(s.c_str(), "position") == 0) {
        for (const std::string* x : {&w2, &w3, &w4})
            if (PositionWord(*x)) out += (out.empty() ? "" : " ") + *x;
    } else if (strcasecmp(s.c_str(), "repeat") == 0) {
        for (const std::string* x : {&w2, &w3, &w4})
            if (Contains(*x, "repeat")) {
                out = *x;
                break;
            }
    } else if (strcasecmp(s.c_str(), "image") == 0) {
        for (const std::string* x : {&w1, &w2, &w3})
            if (Begins(x->c_str(), "url")) {
                out = *x;
                break;
            }
    } else if (strcasecmp(s.c_str(), "color") == 0) {
        if (!Begins(w1.c_str(), "url")) {
            out = Begins(w1.c_str(), "rgb(") && !w1.empty() && w1.back() == ',' ? w1 + w2 + w3 : w1;
        } else if (!Contains(w2, "repeat") && !PositionWord(w2)) {
            out = w2;
        }
    }
    return Copy(out, 131, allocated);
}

template <typename Entry>
const char* Lookup(Entry* list, const char* name, DWORD* allocated) {
    if (allocated) *allocated = 0;
    if (Empty(name) || !list) return nullptr;
    /* A value the list holds stays the list's (it lives as long as the node or rule). */
    if (Entry* e = Named(list, name)) return allocated && !e->value ? Copy("", std::string::npos, allocated) : e->value;
    if (!allocated || !strchr(name, '-')) return nullptr;
    /* Only the shorthand families expand; any other name ends here, uncopied. */
    if (!Begins(name, "border") && !Begins(name, "margin") && !Begins(name, "padding") &&
        !Begins(name, "background"))
        return nullptr;
    std::string p = std::string(name).substr(0, kNameUsed);
    size_t dashes = 0;
    for (char c : p) dashes += c == '-';
    if (dashes >= 2) return SidePart(list, p, allocated);
    if (dashes == 0) return nullptr;
    if (Begins(p.c_str(), "border")) return BorderPart(list, p, allocated);
    bool margin = Begins(p.c_str(), "margin");
    if (margin || Begins(p.c_str(), "padding")) {
        Entry* e = Named(list, margin ? "margin" : "padding");
        if (!e) return nullptr;
        int side = SideOf(p);
        if (side < 0) return Copy("0in", 15, allocated);
        return SideWord(e->value ? e->value : "", side, allocated);
    }
    if (Begins(p.c_str(), "background")) return BackgroundPart(list, p, allocated);
    return nullptr;
}

/* One store's rules that match an element, in the order the lookup tries
 * them, and the states of the store and trees they were matched against. */
struct matched_rules {
    const _CSSSRuleHeader* store = nullptr;
    unsigned long long stamp = 0;
    unsigned long long tree = 0;
    std::vector<_CSSRules*> rules;
};

}  // namespace

namespace {

/* A key of the alike table, built in room kept from key to key. */
struct alike_key {
    std::string room;
    size_t used = 0;
    /* Throws std::bad_alloc. */
    char* Take(size_t n) {
        if (room.size() - used < n) Grow(n);
        char* at = room.data() + used;
        used += n;
        return at;
    }
    __attribute__((noinline)) void Grow(size_t n) { room.resize(std::max(room.size() * 2, used + n + 64)); }
    std::string_view View() const { return {room.data(), used}; }
};

/* A key's hash, a word at a time (keys are a few dozen bytes). */
struct alike_key_hash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const noexcept {
        const uint64_t k = 0x9E3779B97F4A7C15ull;
        uint64_t h = key.size() * k;
        size_t at = 0;
        for (; at + 8 <= key.size(); at += 8) {
            uint64_t w;
            memcpy(&w, key.data() + at, sizeof w);
            h = (h ^ w) * k;
            h ^= h >> 29;
        }
        uint64_t w = 0;
        memcpy(&w, key.data() + at, key.size() - at);
        h = (h ^ w) * k;
        return size_t(h ^ (h >> 32));
    }
};

}  // namespace

/* What the lookups learnt of one node: whether its style attribute was read
 * (and when), and the matching rules of the last two stores asked. */
struct node_style_cache {
    bool style_read = false;
    unsigned long long style_tree = 0;
    /* The style attribute's declarations, split on first lookup; they go
     * with the memo (a later lookup splits them again), so that a large
     * page holds only those of the nodes the walk is in. */
    StyleProp* props = nullptr;
    matched_rules stores[2];
    /* The names the node and its ancestors declare (DeclaredBits), for
     * one pair of stores in one state of the stores, their texts and trees. */
    bool names_known = false;
    const _CSSSRuleHeader* names_first = nullptr;
    const _CSSSRuleHeader* names_second = nullptr;
    unsigned long long names_stamps[4] = {0, 0, 0, 0};
    unsigned long long names_above = 0;
    /* The font of the node's texts (runs.cpp), made on first use. */
    text_font_memo* text_font = nullptr;
    /* The node's place among the tree's alike nodes (AlikeId): its id in
     * the table of its top node, for one pair of stores in one state. */
    bool alike_known = false;
    const _CSSSRuleHeader* alike_first = nullptr;
    const _CSSSRuleHeader* alike_second = nullptr;
    unsigned long long alike_stamps[4] = {0, 0, 0, 0};
    struct alike_table* alike_in = nullptr;
    unsigned long long alike_generation = 0;
    size_t alike_id = 0;
    /* The table, held by the top node of a tree. */
    struct alike_table* alike_owned = nullptr;
    node_style_cache() = default;
    node_style_cache(const node_style_cache&) = delete;
    node_style_cache& operator=(const node_style_cache&) = delete;
    ~node_style_cache();
    void ForgetAlike();
};

/* Nodes that every style lookup of theirs and of their ancestors answers
 * alike: the same names, attributes, declarations and matching rules all
 * the way up. Each kind gets an id, and one font memo that the texts of all
 * its nodes share. */
struct alike_table {
    std::unordered_map<std::string, size_t, alike_key_hash, std::equal_to<>> ids;
    std::vector<text_font_memo*> fonts; /* by id, made on first use */
    alike_key key;                      /* the key being built, its room kept */
    /* The ids of plain elements (PlainElement) by their parent's id, tag
     * row and kind, as the keys found them in this generation: such a key
     * says no more, so it is neither built nor hashed again. */
    struct plain_id {
        unsigned long long generation = 0;
        size_t parent_id = 0;
        const tag_row* tag = nullptr;
        DWORD type = 0;
        size_t id = 0;
    };
    plain_id plain[64];
    plain_id& PlainSlot(size_t parent_id, const tag_row* tag) {
        const uint64_t mix = (parent_id * 0x9E3779B97F4A7C15ull) ^ reinterpret_cast<uintptr_t>(tag);
        return plain[(mix * 0xff51afd7ed558ccdull) >> 58];
    }
    /* The state the ids hold for; each new state is a new generation. */
    const _CSSSRuleHeader* first = nullptr;
    const _CSSSRuleHeader* second = nullptr;
    unsigned long long stamps[4] = {0, 0, 0, 0};
    unsigned long long generation = 0;
    /* The memos whose ids are in it, and whether the top node's memo still
     * holds it: the walk may let the top's memo go before those below, so
     * the last of them frees it. */
    size_t users = 0;
    bool held = true;
    ~alike_table() {
        for (text_font_memo* memo : fonts) DeleteTextFontMemo(memo);
    }
};

void node_style_cache::ForgetAlike() {
    alike_known = false;
    if (alike_table* table = alike_in) {
        alike_in = nullptr;
        if (--table->users == 0 && !table->held) delete table;
    }
    if (alike_table* table = alike_owned) {
        alike_owned = nullptr;
        table->held = false;
        if (table->users == 0) delete table;
    }
}

node_style_cache::~node_style_cache() {
    FreeStyleProps(props);
    DeleteTextFontMemo(text_font);
    ForgetAlike();
}

namespace {

/* Memos the walk has let go of, kept for the next nodes (with their rule
 * vectors' room): the walk holds about as many as the tree is deep, so a
 * few dozen serve a whole page without an allocation per node. None under
 * the address sanitizer, so that a memo used after its node went is seen. */
struct style_cache_pool {
    static const size_t kKept = TOLVO_ADDRESS_SANITIZER ? 0 : 64;
    node_style_cache* kept[kKept ? kKept : 1];
    size_t count = 0;
    ~style_cache_pool() {
        while (count) delete kept[--count];
    }
};
thread_local style_cache_pool cache_pool;

}  // namespace

void FreeNodeStyleCache(node_style_cache* cache) {
    if (!cache) return;
    style_cache_pool& pool = cache_pool;
    if (pool.count == style_cache_pool::kKept) {
        delete cache;
        return;
    }
    for (matched_rules& m : cache->stores) {
        m.store = nullptr;
        m.rules.clear();
    }
    cache->style_read = false;
    FreeStyleProps(cache->props);
    cache->props = nullptr;
    cache->names_known = false;
    if (cache->text_font) ForgetTextFontMemo(cache->text_font);
    cache->ForgetAlike();
    pool.kept[pool.count++] = cache;
}

namespace {

node_style_cache* CacheOf(Node* node) {
    if (node->style_cache) return node->style_cache;
    style_cache_pool& pool = cache_pool;
    node->style_cache = pool.count ? pool.kept[--pool.count] : new (kCounted) node_style_cache();
    return node->style_cache;
}

/* The node's style attribute, split once; tree is TreeChanges(). */
StyleProp* NodeProps(Node* node, unsigned long long tree) {
    if (node->style_cache && node->style_cache->props) return node->style_cache->props;
    if (!node->attributes) return nullptr; /* no style attribute to split */
    node_style_cache* cache = CacheOf(node);
    if (!cache) return nullptr; /* a counted refusal */
    if (cache->style_read && cache->style_tree == tree) return nullptr;
    const char* style = FindAttrValuePtr(node, "style");
    if (!Empty(style)) cache->props = CreateProps(static_cast<StyleProp*>(nullptr), style);
    cache->style_read = true;
    cache->style_tree = tree;
    return cache->props;
}

StyleProp* NodeProps(Node* node) {
    if (node->style_cache && node->style_cache->props) return node->style_cache->props;
    return node->attributes ? NodeProps(node, TreeChanges()) : nullptr;
}

/* A rule's declarations, split on first use; null for a rule without text. */
_cssprop* RuleProps(_CSSRules* rule) {
    if (!rule->stylestr) return nullptr;
    if (!rule->props) rule->props = CreateProps(rule->props, rule->stylestr);
    return rule->props;
}

/* A rule's value. Without the caller's flag an expansion is kept in the
 * rule's list (flag 0), so the caller never holds a copy it cannot free. */
const char* RuleValue(_CSSRules* rule, const char* name, DWORD* allocated) {
    _cssprop* props = RuleProps(rule);
    if (!props) return nullptr;
    DWORD own = 0;
    const char* value = Lookup(props, name, &own);
    if (!value || allocated) {
        if (allocated) *allocated = own;
        return value;
    }
    if (!own) return value;
    rule->props = AddRuleProp(rule->props, name, value);
    free(const_cast<char*>(value));
    _cssprop* entry = Named(rule->props, name);
    return entry ? entry->value : nullptr;
}

bool ClassWord(const char* classes, const char* word) {
    size_t n = strlen(word);
    for (const char* p = classes; *p;) {
        while (*p == ' ') p++;
        const char* end = strchr(p, ' ');
        size_t length = end ? size_t(end - p) : strlen(p);
        if (length == n && n && memcmp(p, word, n) == 0) return true;
        p += length;
    }
    return false;
}

/* A blank-separated word inside a caller's text. */
struct word_span {
    const char* at = "";
    size_t length = 0;
};

/* The greatest word of a list in byte order, without copying it. */
word_span GreatestWord(const char* list) {
    word_span greatest;
    for (const char* p = list; *p;) {
        while (*p == ' ') p++;
        if (!*p) break;
        const char* end = strchr(p, ' ');
        size_t n = end ? size_t(end - p) : strlen(p);
        int order = memcmp(p, greatest.at, n < greatest.length ? n : greatest.length);
        if (order > 0 || (order == 0 && n > greatest.length)) greatest = {p, n};
        p += n;
    }
    return greatest;
}

/* strcmp of a text against a word span. */
int CompareToSpan(const char* text, const word_span& word) {
    int order = strncmp(text, word.at, word.length);
    if (order) return order;
    return text[word.length] ? 1 : 0;
}

const char* RuleKey(const _CSSRules* rule) {
    const _attribmatch* t = rule->selector ? rule->selector->attribs : nullptr;
    return t && t->value ? t->value : "";
}

/* The other rules a walk of the list visits for an element of that name:
 * unnamed rules and rules of the name, in list order; a named run is left
 * once its names pass the element's. */
template <typename Take>
void WalkOtherRules(_CSSSRuleHeader* store, const char* element_name, Take take) {
    for (_CSSRules* rule = store->others; rule;) {
        const char* ruleName = rule->selector && rule->selector->name ? rule->selector->name : "";
        if (*ruleName && strcasecmp(ruleName, element_name) > 0) {
            while (rule && rule->selector && rule->selector->name && *rule->selector->name) rule = rule->next;
            continue;
        }
        if ((!*ruleName || strcasecmp(ruleName, element_name) == 0) && take(rule)) return;
        rule = rule->next;
    }
}

/* The candidates last found for a tag row in a state of a store: a node
 * with a row carries that row's name, so the row stands for the name and
 * the name is neither folded nor hashed again. A store's stamp changes
 * whenever its candidates are cleared. */
struct candidates_memo {
    struct entry {
        const _CSSSRuleHeader* store = nullptr;
        unsigned long long stamp = 0;
        const tag_row* row = nullptr;
        const std::vector<_CSSRules*>* rules = nullptr;
    };
    entry entries[64];
    entry& Slot(const _CSSSRuleHeader* store, const tag_row* row) {
        const uint64_t key = reinterpret_cast<uintptr_t>(row) ^ (reinterpret_cast<uintptr_t>(store) >> 4);
        return entries[(key * 0x9E3779B97F4A7C15ull) >> 58]; /* the top six bits of the mix */
    }
};
thread_local candidates_memo candidates_memo_;

/* Those rules, walked once for each element name and state of the store;
 * null without memory. */
const std::vector<_CSSRules*>* OtherCandidates(_CSSSRuleHeader* store, const char* element_name) {
    css_other_index& index = store->other_index;
    try {
        if (index.candidates_stamp != store->stamp) {
            index.candidates.clear();
            index.candidates_stamp = store->stamp;
        }
        auto [at, added] = index.candidates.try_emplace(CSSLowerName(element_name));
        if (added) {
            std::vector<_CSSRules*>& list = at->second;
            WalkOtherRules(store, element_name, [&list](_CSSRules* rule) {
                list.push_back(rule);
                return false;
            });
        }
        return &at->second;
    } catch (const std::bad_alloc&) {
        index.candidates.clear();
        index.candidates_stamp = 0;
        store->Changed(); /* no memo of any thread keeps a cleared list */
        return nullptr;
    }
}

const std::vector<_CSSRules*>* OtherCandidates(_CSSSRuleHeader* store, const Node* element) {
    const char* element_name = element->element ? element->element : "";
    if (!element->tag || !element->element) return OtherCandidates(store, element_name);
    candidates_memo::entry& e = candidates_memo_.Slot(store, element->tag);
    if (e.store == store && e.stamp == store->stamp && e.row == element->tag && e.rules) return e.rules;
    const std::vector<_CSSRules*>* rules = OtherCandidates(store, element_name);
    if (rules) e = {store, store->stamp, element->tag, rules};
    return rules;
}

/* Calls visit with each rule whose selector matches the element, in the
 * order of the lists (ids, classes, others); stops when visit says so. The
 * id and class lists are entered at the runs of the element's keys (in key
 * order, which is list order) when their runs are known. */
template <typename Visit>
void ForEachMatch(_CSSSRuleHeader* store, Node* element, Visit visit) {
    /* Visits a key's run; false when visit said stop. */
    auto visitRun = [&](const std::pair<_CSSRules*, _CSSRules*>& run, BOOL excludeId, BOOL excludeClass) {
        for (_CSSRules* rule = run.first; rule; rule = rule->next) {
            if (MatchCSSRules(rule, element, excludeId, excludeClass, 0) && visit(rule)) return false;
            if (rule == run.second) break;
        }
        return true;
    };
    if (!store->ids && !store->classes && !store->others) return; /* an empty sheet matches nothing */
    /* A list the store lacks matches nothing: its key is not looked for. */
    const char* id = store->ids ? FindAttrValuePtr(element, "id") : nullptr;
    if (!Empty(id)) {
        const std::pair<_CSSRules*, _CSSRules*>* run =
            store->ids && !store->id_runs.runs.empty() ? FindKeyRun(store->id_runs, id) : nullptr;
        if (run) {
            if (!visitRun(*run, FALSE, TRUE)) return;
        } else {
            for (_CSSRules* rule = store->ids; rule; rule = rule->next) {
                int order = strcmp(RuleKey(rule), id);
                if (order > 0) break;
                if (order == 0 && MatchCSSRules(rule, element, FALSE, TRUE, 0) && visit(rule)) return;
            }
        }
    }
    const char* classes = store->classes ? FindAttrValuePtr(element, "class") : nullptr;
    if (!Empty(classes)) {
        /* The runs of the element's words in byte order, once each; null
         * when they cannot be gathered (then the list is walked). */
        std::vector<const std::pair<_CSSRules*, _CSSRules*>*> runs;
        bool indexed = store->classes && !store->class_runs.runs.empty();
        if (indexed && !strchr(classes, ' ')) {
            /* One word (most class attributes): its run, without a word list. */
            const std::pair<_CSSRules*, _CSSRules*>* run = FindKeyRun(store->class_runs, classes);
            if (run) {
                if (run->first && !visitRun(*run, TRUE, FALSE)) return;
                classes = nullptr;
            } else {
                indexed = false;
            }
        }
        if (indexed && classes) {
            try {
                std::vector<std::string> words;
                for (const char* p = classes; *p;) {
                    while (*p == ' ') p++;
                    const char* end = strchr(p, ' ');
                    const size_t length = end ? size_t(end - p) : strlen(p);
                    if (length) words.emplace_back(p, length);
                    p += length;
                }
                std::sort(words.begin(), words.end());
                words.erase(std::unique(words.begin(), words.end()), words.end());
                for (const std::string& word : words) {
                    const std::pair<_CSSRules*, _CSSRules*>* run = FindKeyRun(store->class_runs, word.c_str());
                    if (!run) {
                        indexed = false;
                        break;
                    }
                    if (run->first) runs.push_back(run);
                }
            } catch (const std::bad_alloc&) {
                indexed = false;
            }
        }
        if (!classes) {
            /* Visited above. */
        } else if (indexed) {
            for (const auto* run : runs)
                if (!visitRun(*run, TRUE, FALSE)) return;
        } else {
            /* The list is sorted: past the greatest of the element's words nothing matches. */
            const word_span greatest = GreatestWord(classes);
            for (_CSSRules* rule = store->classes; rule && CompareToSpan(RuleKey(rule), greatest) <= 0;
                 rule = rule->next)
                if (ClassWord(classes, RuleKey(rule)) && MatchCSSRules(rule, element, TRUE, FALSE, 0) && visit(rule))
                    return;
        }
    }
    const char* element_name = element->element ? element->element : "";
    if (const std::vector<_CSSRules*>* candidates = OtherCandidates(store, element)) {
        for (_CSSRules* rule : *candidates)
            if (MatchCSSRules(rule, element, FALSE, TRUE, 0) && visit(rule)) return;
        return;
    }
    WalkOtherRules(store, element_name,
                   [&](_CSSRules* rule) { return MatchCSSRules(rule, element, FALSE, TRUE, 0) && visit(rule); });
}

/* The element's matching rules of the store, matched once for each state of
 * the store and the trees (tree is TreeChanges()); null without memory. */
const std::vector<_CSSRules*>* MatchedRules(_CSSSRuleHeader* store, Node* element, unsigned long long tree) {
    node_style_cache* cache = CacheOf(element);
    if (!cache) return nullptr;
    matched_rules* slot = nullptr;
    for (matched_rules& m : cache->stores)
        if (m.store == store) slot = &m;
    if (slot && slot->stamp == store->stamp && slot->tree == tree) return &slot->rules;
    if (!slot) slot = cache->stores[0].store ? &cache->stores[1] : &cache->stores[0];
    slot->store = nullptr; /* unusable until it is whole */
    slot->rules.clear();
    try {
        ForEachMatch(store, element, [slot](_CSSRules* rule) {
            slot->rules.push_back(rule);
            return false;
        });
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    slot->store = store;
    slot->stamp = store->stamp;
    slot->tree = tree;
    return &slot->rules;
}

const std::vector<_CSSRules*>* MatchedRules(_CSSSRuleHeader* store, Node* element) {
    return MatchedRules(store, element, TreeChanges());
}

/* The first value of the name among the matching rules that hold text. */
const char* FromStore(_CSSSRuleHeader* store, Node* element, const char* name, DWORD* allocated) {
    if (const std::vector<_CSSRules*>* rules = MatchedRules(store, element)) {
        for (_CSSRules* rule : *rules)
            if (rule->stylestr)
                if (const char* v = RuleValue(rule, name, allocated)) return v;
        return nullptr;
    }
    const char* found = nullptr;
    ForEachMatch(store, element, [&](_CSSRules* rule) {
        if (rule->stylestr) found = RuleValue(rule, name, allocated);
        return found != nullptr;
    });
    return found;
}

/* ---- Which names a node's ancestry may answer. ---- */

/* The bits of the shorthand families, whose lookups may find other names. */
const unsigned long long kFamilyB = 1ull << 61, kFamilyM = 1ull << 62, kFamilyP = 1ull << 63;

unsigned char Fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? (unsigned char)(c + ('a' - 'A')) : c; }

/* A declared name's bits: its own (case folded) and, for a first letter
 * of a family word, that family's. */
unsigned long long DeclaredBits(const char* name) {
    if (!name) return 0;
    /* Length and three letters tell the names apart well enough (a shared
     * bit only costs a lookup). */
    const size_t n = strlen(name);
    const unsigned long long hash = n * 0x9E3779B97F4A7C15ull ^ Fold((unsigned char)name[0]) * 0xC2B2AE3D27D4EB4Full ^
                                    (n ? Fold((unsigned char)name[n / 2]) * 0x165667B19E3779F9ull : 0) ^
                                    (n ? Fold((unsigned char)name[n - 1]) * 0x27D4EB2F165667C5ull : 0);
    unsigned long long bits = 1ull << ((hash >> 20) % 61);
    const unsigned char first = Fold((unsigned char)name[0]);
    if (first == 'b') bits |= kFamilyB;
    if (first == 'm') bits |= kFamilyM;
    if (first == 'p') bits |= kFamilyP;
    return bits;
}

/* The bits any of which a declaration must set for a lookup of name to find
 * it: the name's own, and its family's for a shorthand family name. */
unsigned long long WantedBits(const char* name) {
    unsigned long long bits = DeclaredBits(name) & ~(kFamilyB | kFamilyM | kFamilyP);
    switch (Fold((unsigned char)name[0])) {
        case 'b':
            if (Begins(name, "border") || Begins(name, "background")) bits |= kFamilyB;
            break;
        case 'm':
            if (Begins(name, "margin")) bits |= kFamilyM;
            break;
        case 'p':
            if (Begins(name, "padding")) bits |= kFamilyP;
            break;
    }
    return bits;
}

template <typename Entry>
unsigned long long ListBits(const Entry* list) {
    unsigned long long bits = 0;
    for (const Entry* e = list; e; e = e->next) bits |= DeclaredBits(e->name);
    return bits;
}

/* The names the node itself may answer with: its style attribute and the
 * rules of either store matching it (their declarations split here). */
bool OwnBits(Node* node, _CSSSRuleHeader* first, _CSSSRuleHeader* second, unsigned long long tree,
             unsigned long long* bits) {
    *bits = ListBits(NodeProps(node, tree));
    if (!IsElement(node)) return true;
    for (_CSSSRuleHeader* store : {first, second}) {
        if (!store) continue;
        const std::vector<_CSSRules*>* rules = MatchedRules(store, node, tree);
        if (!rules) return false;
        for (_CSSRules* rule : *rules) *bits |= ListBits(RuleProps(rule));
    }
    return true;
}

/* The cache of a node whose ancestry's names are known for these stores now. */
node_style_cache* KnownNames(Node* node, _CSSSRuleHeader* first, _CSSSRuleHeader* second,
                             const unsigned long long stamps[4]) {
    node_style_cache* cache = node->style_cache;
    if (!cache || !cache->names_known || cache->names_first != first || cache->names_second != second) return nullptr;
    return memcmp(cache->names_stamps, stamps, sizeof cache->names_stamps) == 0 ? cache : nullptr;
}

/* The part of a node's ancestry whose answer is not known yet, nearest
 * first, up to the nearest ancestor whose cache `known` gives (Walk's
 * result, null when there is none). Mostly a node or two: those go without
 * an allocation. Walk throws std::bad_alloc. */
struct unknown_ancestry {
    Node* near[16];
    std::vector<Node*> far;
    size_t length = 0;
    Node* top = nullptr; /* the farthest unknown one */
    Node* At(size_t i) const { return i < 16 ? near[i] : far[i - 16]; }
    template <typename Known>
    node_style_cache* Walk(Node* node, Known known) {
        for (Node* n = node; n; n = n->parent) {
            if (node_style_cache* cache = known(n)) return cache;
            if (length < 16)
                near[length] = n;
            else
                far.push_back(n);
            ++length;
            top = n;
        }
        return nullptr;
    }
};

/* Adds the node's own names to above (its ancestors') and keeps the answer
 * in its memo; false when they cannot be worked out. */
bool LearnNames(Node* node, _CSSSRuleHeader* first, _CSSSRuleHeader* second, const unsigned long long stamps[4],
                unsigned long long* above) {
    unsigned long long own = 0;
    node_style_cache* cache = CacheOf(node);
    if (!cache || !OwnBits(node, first, second, stamps[0], &own)) return false;
    *above |= own;
    cache->names_known = true;
    cache->names_first = first;
    cache->names_second = second;
    memcpy(cache->names_stamps, stamps, sizeof cache->names_stamps);
    cache->names_above = *above;
    return true;
}

/* The names declared by the node or any ancestor, as bits; all bits when
 * that cannot be worked out. */
unsigned long long NamesAbove(Node* node, _CSSSRuleHeader* first, _CSSSRuleHeader* second) {
    /* Without style sheets a node without attributes declares nothing: it
     * answers as its nearest ancestor with some, found in a few steps at
     * less cost than a memo's stamps (a long chain goes on by the memos). */
    if (!first && !second) {
        for (int steps = 0; !node->attributes && !(node->style_cache && node->style_cache->props); ++steps) {
            if (!node->parent) return 0;
            if (steps == 32) break;
            node = node->parent;
        }
    }
    const unsigned long long stamps[4] = {TreeChanges(), RuleTextChanges(), first ? first->stamp : 0,
                                          second ? second->stamp : 0};
    if (node_style_cache* known = KnownNames(node, first, second, stamps)) return known->names_above;
    unsigned long long above = 0;
    /* Mostly a node asked first, under a parent already answered. */
    Node* parent = node->parent;
    node_style_cache* known = parent ? KnownNames(parent, first, second, stamps) : nullptr;
    if (known || !parent) {
        if (known) above = known->names_above;
        return LearnNames(node, first, second, stamps, &above) ? above : ~0ull;
    }
    /* Filled from the top. */
    unknown_ancestry path;
    try {
        /* The node and its parent are known to be unknown. */
        if (node_style_cache* found = path.Walk(
                node, [&](Node* n) { return n == node || n == parent ? nullptr : KnownNames(n, first, second, stamps); }))
            above = found->names_above;
    } catch (const std::bad_alloc&) {
        return ~0ull;
    }
    for (size_t i = path.length; i-- > 0;)
        if (!LearnNames(path.At(i), first, second, stamps, &above)) return ~0ull;
    return above;
}

/* The cache of a node whose alike id is known for these stores now. */
node_style_cache* KnownAlike(Node* node, _CSSSRuleHeader* first, _CSSSRuleHeader* second,
                             const unsigned long long stamps[4]) {
    node_style_cache* cache = node->style_cache;
    if (!cache || !cache->alike_known || cache->alike_first != first || cache->alike_second != second) return nullptr;
    if (memcmp(cache->alike_stamps, stamps, sizeof cache->alike_stamps) != 0) return nullptr;
    return cache->alike_in && cache->alike_in->generation == cache->alike_generation ? cache : nullptr;
}

template <typename T>
void Append(alike_key& key, const T& value) {
    memcpy(key.Take(sizeof value), &value, sizeof value);
}

/* A text and its end; null stays apart from every text. */
void AppendText(alike_key& key, const char* text) {
    if (!text) {
        *key.Take(1) = '\1';
        return;
    }
    const size_t n = strlen(text) + 1;
    char* at = key.Take(n + 1);
    at[0] = '\2';
    memcpy(at + 1, text, n);
}

/* What the lookups read of the node itself, after its parent's id: kind,
 * names, attributes, style declarations and the matching rules of both
 * stores. False without memory. */
bool AlikeKey(Node* node, size_t parent_id, _CSSSRuleHeader* first, _CSSSRuleHeader* second,
              unsigned long long tree, alike_key& key) {
    struct head {
        size_t parent_id;
        const tag_row* tag;
        DWORD type;
    } h;
    memset(&h, 0, sizeof h); /* padding and all, as it is compared */
    h.parent_id = parent_id;
    h.tag = node->tag;
    h.type = node->type;
    key.used = 0;
    Append(key, h);
    /* A node with a tag row carries that row's name: the row in the head tells it. */
    if (!node->tag) AppendText(key, node->element);
    for (const AttVal* a = node->attributes; a; a = a->next) {
        /* No lookup reads an id, nor more of an href than that there is
         * one, but through the rules they match, which follow: elements
         * apart only by those (each heading a link names, each link) are
         * alike. */
        if (a->attribute && strcasecmp(a->attribute, "id") == 0) continue;
        AppendText(key, a->attribute);
        AppendText(key, a->value && a->attribute && strcasecmp(a->attribute, "href") == 0 ? "" : a->value);
    }
    *key.Take(1) = '\3';
    for (const StyleProp* p = NodeProps(node, tree); p; p = p->next) {
        AppendText(key, p->name);
        AppendText(key, p->value);
    }
    *key.Take(1) = '\3';
    if (!IsElement(node)) return true;
    for (_CSSSRuleHeader* store : {first, second}) {
        if (!store) continue;
        const std::vector<_CSSRules*>* rules = MatchedRules(store, node, tree);
        if (!rules) return false;
        Append(key, rules->size());
        for (const _CSSRules* rule : *rules) Append(key, rule);
    }
    return true;
}

/* An element whose key holds only its head (a tagged element without
 * attributes, declarations or matching rules); false without memory. */
bool PlainElement(Node* node, _CSSSRuleHeader* first, _CSSSRuleHeader* second, unsigned long long tree) {
    if (!node->tag || node->attributes || (node->style_cache && node->style_cache->props) || !IsElement(node))
        return false;
    for (_CSSSRuleHeader* store : {first, second}) {
        if (!store) continue;
        const std::vector<_CSSRules*>* rules = MatchedRules(store, node, tree);
        if (!rules || !rules->empty()) return false;
    }
    return true;
}

/* The node's alike id and the table it is in; null when it cannot be
 * worked out. */
alike_table* AlikeId(Node* node, _CSSSRuleHeader* first, _CSSSRuleHeader* second, unsigned long long tree,
                     unsigned long long rule_texts, size_t* id) {
    const unsigned long long stamps[4] = {tree, rule_texts, first ? first->stamp : 0, second ? second->stamp : 0};
    if (node_style_cache* known = KnownAlike(node, first, second, stamps)) {
        *id = known->alike_id;
        return known->alike_in;
    }
    /* Filled from the top. */
    unknown_ancestry path;
    alike_table* table = nullptr;
    size_t above = 0;
    try {
        if (node_style_cache* known =
                path.Walk(node, [&](Node* n) { return KnownAlike(n, first, second, stamps); })) {
            table = known->alike_in;
            above = known->alike_id;
        }
        if (!table) {
            node_style_cache* cache = CacheOf(path.top);
            if (!cache) return nullptr;
            if (!cache->alike_owned) cache->alike_owned = new alike_table();
            table = cache->alike_owned;
            /* Ids of another state of the tree or stores are of no use now. */
            if (table->first != first || table->second != second ||
                memcmp(table->stamps, stamps, sizeof table->stamps) != 0 || !table->generation) {
                for (text_font_memo* memo : table->fonts) DeleteTextFontMemo(memo);
                table->fonts.clear();
                table->ids.clear();
                table->first = first;
                table->second = second;
                memcpy(table->stamps, stamps, sizeof table->stamps);
                ++table->generation;
            }
        }
        for (size_t i = path.length; i-- > 0;) {
            Node* n = path.At(i);
            node_style_cache* cache = CacheOf(n);
            if (!cache) return nullptr;
            const bool plain = PlainElement(n, first, second, stamps[0]);
            alike_table::plain_id* slot = plain ? &table->PlainSlot(above, n->tag) : nullptr;
            if (slot && slot->generation == table->generation && slot->parent_id == above && slot->tag == n->tag &&
                slot->type == n->type) {
                above = slot->id;
            } else {
                if (!AlikeKey(n, above, first, second, stamps[0], table->key)) return nullptr;
                /* Ids start at 1: 0 is the parent of a top node. */
                const std::string_view key = table->key.View();
                const auto found = table->ids.find(key);
                const size_t parent_id = above;
                above = found != table->ids.end() ? found->second
                                                  : table->ids.emplace(key, table->ids.size() + 1).first->second;
                if (slot) *slot = {table->generation, parent_id, n->tag, n->type, above};
            }
            if (cache->alike_in != table) {
                if (cache->alike_in) {
                    /* Its old table stays with the nodes known in it. */
                    alike_table* old = cache->alike_in;
                    cache->alike_in = nullptr;
                    if (--old->users == 0 && !old->held) delete old;
                }
                cache->alike_in = table;
                ++table->users;
            }
            cache->alike_known = true;
            cache->alike_first = first;
            cache->alike_second = second;
            memcpy(cache->alike_stamps, stamps, sizeof cache->alike_stamps);
            cache->alike_generation = table->generation;
            cache->alike_id = above;
        }
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    *id = above;
    return table;
}

}  // namespace

const char* FindStyleValueInternal(StyleProp* list, const char* name, DWORD* allocated) {
    return Lookup(list, name, allocated);
}

const char* FindStyleValueInternal(_cssprop* list, const char* name, DWORD* allocated) {
    return Lookup(list, name, allocated);
}

BOOL StyleMayBeFound(Node* node, const char* name, _CSSSRuleHeader* first, _CSSSRuleHeader* second) {
    if (!node || Empty(name)) return FALSE;
    /* Most nodes of a page without styles declare nothing up to the top:
     * then the name's bits need not be worked out. */
    const unsigned long long above = NamesAbove(node, first, second);
    return above && (above & WantedBits(name)) ? TRUE : FALSE;
}

unsigned long long StyleNamesAbove(Node* node, _CSSSRuleHeader* first, _CSSSRuleHeader* second) {
    return node ? NamesAbove(node, first, second) : 0;
}

unsigned long long StyleNameBits(const char* name) { return Empty(name) ? 0 : WantedBits(name); }

text_font_memo* NodeTextFontMemo(Node* node) {
    node_style_cache* cache = node ? CacheOf(node) : nullptr;
    if (!cache) return nullptr;
    if (!cache->text_font) cache->text_font = NewTextFontMemo();
    return cache->text_font;
}

text_font_memo* AlikeTextFontMemo(Node* node, _CSSSRuleHeader* first, _CSSSRuleHeader* second,
                                  unsigned long long tree, unsigned long long rule_texts) {
    if (!node) return nullptr;
    size_t id = 0;
    alike_table* table = AlikeId(node, first, second, tree, rule_texts, &id);
    if (!table) return nullptr;
    try {
        if (table->fonts.size() < id) table->fonts.resize(id, nullptr);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    text_font_memo*& memo = table->fonts[id - 1];
    if (!memo) memo = NewTextFontMemo();
    return memo;
}

void FreeStyleValue(const char* value, DWORD allocated) {
    if (allocated) free(const_cast<char*>(value));
}

const char* FindStyleValueFromCSSRules(Node* node, const char* name, DWORD* allocated, _CSSSRuleHeader* first,
                                       _CSSSRuleHeader* second) {
    if (allocated) *allocated = 0;
    if (!node || Empty(name)) return nullptr;
    Node* element = node;
    while (element && !IsElement(element)) element = element->parent;
    if (!element) return nullptr;
    const char* value = first ? FromStore(first, element, name, allocated) : nullptr;
    if (!value && second) value = FromStore(second, element, name, allocated);
    return value;
}

const char* FindStyleValue(Node* node, const char* name, DWORD* allocated, _CSSSRuleHeader* first,
                           _CSSSRuleHeader* second) {
    if (allocated) *allocated = 0;
    if (!node || Empty(name) || IsSectionContainerDiv(node)) return nullptr;
    if (const char* value = Lookup(NodeProps(node), name, allocated)) return value;
    if (!first && !second) return nullptr;
    return FindStyleValueFromCSSRules(node, name, allocated, first, second);
}

DWORD FindStyleInt(Node* node, const char* name, _CSSSRuleHeader* first, _CSSSRuleHeader* second, DWORD def) {
    if (!node || Empty(name)) return 0;
    DWORD allocated = 0;
    const char* value = Lookup(NodeProps(node), name, &allocated);
    if (!value && (first || second)) value = FindStyleValueFromCSSRules(node, name, &allocated, first, second);
    if (!value) return def;
    DWORD result = (DWORD)(int)strtol(value, nullptr, 10);
    FreeStyleValue(value, allocated);
    return result;
}

const char* FindStyleValueInSectionContainer(Node* node, const char* name, DWORD* allocated) {
    if (allocated) *allocated = 0;
    if (!node) return nullptr;
    const char* cls = nullptr;
    for (AttVal* a = node->attributes; a; a = a->next)
        if (a->attribute && strcmp(a->attribute, "class") == 0) {
            cls = a->value;
            break;
        }
    if (Empty(cls)) return nullptr;
    Node* container = nullptr;
    if (strncmp(cls, "sctnc", 5) == 0) {
        container = node;
    } else if (strncmp(cls, "RTSection", 9) == 0) {
        for (Node* child = node->last; child; child = child->prev) {
            if (!IsElement(child) || !child->element || strcasecmp(child->element, "div") != 0) continue;
            const char* childClass = FindAttrValuePtr(child, "class");
            if (Empty(childClass)) continue;
            if (strncmp(childClass, "sctnc", 5) == 0) container = child;
            break;
        }
    }
    if (!container) return nullptr;
    return Lookup(NodeProps(container), name, allocated);
}
