/* The CSS reader: a forgiving scanner that files element, .class, #id and
 * :before selectors (chains and lists) with their raw declaration blocks,
 * skipping comments, at-rules and selectors it does not understand; and the
 * split of declaration text into name-sorted entries. */
#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <new>

#include "base/heap.h"
#include "base/status.h"
#include "import/css.h"
#include "import/import.h"
#include "import/styleprops.h"
#include "render/context.h"

namespace {

bool IsLetter(char c) { return isalpha((unsigned char)c) != 0; }
/* A name's characters after its first: CSS names hold "-" and "_" too
 * (".toc-entry", "#main_menu"). */
bool IsNameCharacter(char c) { return isalnum((unsigned char)c) != 0 || c == '-' || c == '_'; }

bool StartsBefore(const char* text, DWORD pos, DWORD length) {
    return length - pos >= 7 && strncasecmp(text + pos, ":before", 7) == 0;
}

/* The position of the first of the characters at or after pos, or length. */
DWORD FindAny(const char* text, DWORD pos, DWORD length, const char* set) {
    while (pos < length && !(text[pos] && strchr(set, text[pos]))) pos++;
    return pos;
}

/* 1 when every character of the item is one the reader understands. */
DWORD FirstBadCharacter(const char* text, DWORD start, DWORD end) {
    for (DWORD p = start; p < end; p++) {
        char c = text[p];
        if (IsNameCharacter(c) || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '.' || c == '#') continue;
        if (c == ':' && StartsBefore(text, p, end)) continue;
        return p;
    }
    return end;
}

void FreeChain(_selector* chain) {
    while (chain) {
        _selector* left = chain->next;
        delete chain;
        chain = left;
    }
}

/* One compound of an item: [element][#id | .class][:before]. */
struct compound_parts {
    char name[CSS_IDENT_SIZE];
    char id[CSS_IDENT_SIZE];
    char cls[CSS_IDENT_SIZE];
    bool before;
};

DWORD ReadCompound(const char* item, DWORD pos, DWORD length, compound_parts* parts) {
    parts->name[0] = parts->id[0] = parts->cls[0] = '\0';
    parts->before = false;
    pos = GetCSSIdent(item, pos, length, parts->name, CSS_IDENT_SIZE);
    if (pos < length && (item[pos] == '#' || item[pos] == '.')) {
        char* target = item[pos] == '#' ? parts->id : parts->cls;
        DWORD after = GetCSSIdent(item, pos + 1, length, target, CSS_IDENT_SIZE);
        if (after < length && (item[after] == '#' || item[after] == '.')) {
            target[0] = '\0'; /* not taken: that mark starts the next compound */
            return after;
        }
        pos = after > pos + 1 ? after : pos + 1;
    }
    if (pos < length && item[pos] == ':') {
        char pseudo[CSS_IDENT_SIZE];
        DWORD after = GetCSSIdent(item, pos + 1, length, pseudo, sizeof pseudo);
        parts->before = strcasecmp(pseudo, "before") == 0;
        pos = after > pos + 1 ? after : pos + 1;
    }
    return pos;
}

/* The selector chain of an accepted item (its subject first), or null. */
_selector* BuildChain(const char* item, DWORD length) {
    _selector* chain = nullptr;
    DWORD pos = 0;
    while (pos < length) {
        while (pos < length && strchr(" \t\n\r", item[pos])) pos++;
        if (pos >= length) break;
        compound_parts parts;
        DWORD after = ReadCompound(item, pos, length, &parts);
        pos = after > pos ? after : pos + 1;
        if (!parts.name[0] && !parts.id[0] && !parts.cls[0]) continue;
        _selector* compound = new (kCounted) _selector(parts.name, CSS_RELATION_PARENT);
        /* A compound, name or test that could not be kept (a refused
         * allocation, counted) drops the item: without it the rule would
         * match more than it says. */
        if (!compound) {
            FreeChain(chain);
            return nullptr;
        }
        bool whole = !parts.name[0] || compound->name[0];
        if (whole && parts.id[0])
            whole = compound->AddAttribMatch("id", parts.id, CSS_MATCH_EQUALS);
        else if (whole && parts.cls[0])
            whole = compound->AddAttribMatch("class", parts.cls, CSS_MATCH_WORD);
        if (whole && parts.before) whole = compound->AddAttribMatch("before", nullptr, CSS_MATCH_BEFORE);
        compound->next = chain;
        chain = compound;
        if (!whole) {
            FreeChain(chain);
            return nullptr;
        }
    }
    return chain;
}

/* The block after a selector list's items: its "{" and "}" (length when
 * missing), found once for all the items before it. */
struct block_bounds {
    DWORD open = 0;
    DWORD close = 0;
    bool found = false;
};

/* Files one accepted item with the block found after it. Returns the
 * position after the block's "}" (length when the block is incomplete). */
DWORD LoadItem(_CSSSRuleHeader* store, const char* text, DWORD start, DWORD end, DWORD length,
               block_bounds& bounds) {
    /* The first "{" at or after end: one found from an earlier item is it
     * while end has not passed it. */
    if (!bounds.found || end > bounds.open) {
        bounds.open = FindAny(text, end, length, "{");
        bounds.close = bounds.open < length ? FindAny(text, bounds.open + 1, length, "}") : length;
        bounds.found = true;
    }
    const DWORD open = bounds.open;
    const DWORD close = bounds.close;
    if (close >= length) return length;
    DWORD itemLength = end - start;
    if (itemLength >= CSS_ITEM_SIZE) return close + 1; /* too long to take apart: dropped */
    char item[CSS_ITEM_SIZE];
    memcpy(item, text + start, itemLength);
    item[itemLength] = '\0';
    _selector* chain = BuildChain(item, itemLength);
    if (!chain) return close + 1;
    const char* block = text + open + 1;
    DWORD blockLength = close - open - 1;
    if (_CSSRules* existing = FindMatchingCSSRule(store, chain, FALSE)) {
        AppendStylestr(existing, block, blockLength);
        FreeChain(chain);
        return close + 1;
    }
    _CSSRules* rule = new (kCounted) _CSSRules();
    if (!rule) {
        FreeChain(chain);
        return close + 1;
    }
    rule->selector = chain;
    AddStylestr(rule, block, blockLength);
    AddRule(store, rule);
    return close + 1;
}

/* A selector list from pos; the position where reading goes on. */
DWORD ReadSelectorList(_CSSSRuleHeader* store, const char* text, DWORD pos, DWORD length) {
    block_bounds bounds;
    while (pos < length) {
        pos = BypassCSSWhitespace(text, pos, length);
        DWORD end = FindAny(text, pos, length, ",{");
        DWORD bad = FirstBadCharacter(text, pos, end);
        if (bad < end) {
            DWORD stop = FindAny(text, bad, length, ",{}");
            if (stop >= length) return length;
            if (text[stop] == ',') {
                pos = stop + 1;
                continue;
            }
            if (text[stop] == '}') return stop;
            DWORD close = FindAny(text, stop + 1, length, "}");
            return close < length ? close + 1 : length;
        }
        DWORD after = LoadItem(store, text, pos, end, length, bounds);
        if (end >= length || text[end] == '{') return after;
        pos = end + 1;
    }
    return pos;
}

_CSSSRuleHeader** StoreSlot(_HTMLImportContext* context, xml_properties_info* render) {
    if (context) return &context->css_rules;
    return render ? &render->css_rules : nullptr;
}

/* A node's entries live in malloc'd blocks (FreeStyleProps), a rule's in
 * C++ ones (the rule's destructor). */
void NewEntry(StyleProp** out) { *out = static_cast<StyleProp*>(calloc(1, sizeof(StyleProp))); }
void NewEntry(_cssprop** out) { *out = new (kCounted) _cssprop{}; }
void DropEntry(StyleProp* entry) { free(entry); }
void DropEntry(_cssprop* entry) { delete entry; }

/* Inserts name=value in byte order of the name unless the name is held. */
template <typename Entry>
Entry* InsertEntry(Entry* list, const char* name, size_t nameLength, const char* value, size_t valueLength) {
    Entry** slot = &list;
    while (*slot) {
        int order = strncmp((*slot)->name, name, nameLength);
        if (order == 0 && (*slot)->name[nameLength] == '\0') return list; /* the first value wins */
        if (order > 0) break;
        slot = &(*slot)->next;
    }
    Entry* entry = nullptr;
    NewEntry(&entry);
    if (!entry) return list;
    entry->name = strndup(name, nameLength);
    entry->value = strndup(value, valueLength);
    if (!entry->name || !entry->value) {
        free(entry->name);
        free(entry->value);
        DropEntry(entry);
        return list;
    }
    entry->next = *slot;
    *slot = entry;
    return list;
}

template <typename Entry>
Entry* SplitDeclarations(Entry* list, const char* text) {
    if (!text) return list;
    const char* p = text;
    for (;;) {
        while (*p == ' ' || *p == '\n' || *p == '\t') p++;
        const char* colon = strchr(p, ':');
        if (!*p || !colon) break;
        const char* name = p;
        size_t nameLength = size_t(colon - p);
        while (nameLength > 1 && strchr(" \t\n", name[nameLength - 1])) nameLength--;
        p = colon + 1;
        while (*p == ' ' || *p == '\n' || *p == '\t') p++;
        const char* value = p;
        char quote = 0;
        while (*p && (quote || *p != ';')) {
            if (quote && *p == quote)
                quote = 0;
            else if (!quote && (*p == '\'' || *p == '"'))
                quote = *p;
            p++;
        }
        /* The blanks before ";" or "}" are no part of the value: "center" and
         * "100%" are compared as they are written without them. */
        size_t valueLength = size_t(p - value);
        while (valueLength && strchr(" \t\n\r", value[valueLength - 1])) valueLength--;
        if (nameLength && !strchr(" \t\n", name[0])) list = InsertEntry(list, name, nameLength, value, valueLength);
        if (*p != ';') break;
        p++;
    }
    return list;
}

}  // namespace

DWORD GetCSSIdent(const char* text, DWORD pos, DWORD length, char* buffer, DWORD size) {
    if (buffer && size) buffer[0] = '\0';
    if (!text || pos >= length || !IsLetter(text[pos])) return pos;
    DWORD n = 0;
    while (pos < length && IsNameCharacter(text[pos])) {
        if (buffer && n + 1 < size) buffer[n++] = text[pos];
        pos++;
    }
    if (buffer && size) buffer[n] = '\0';
    return pos;
}

DWORD BypassCSSWhitespace(const char* text, DWORD pos, DWORD length) {
    while (text && pos < length && (text[pos] == ' ' || text[pos] == '\n')) pos++;
    return pos;
}

DWORD ByPassCSSStatement(const char* text, DWORD pos, DWORD length) {
    if (!text) return length;
    for (DWORD p = pos + 1; p < length; p++) {
        if (text[p] == ';') return p + 1;
        if (text[p] == '{') {
            DWORD close = FindAny(text, p + 1, length, "}");
            return close < length ? close + 1 : length;
        }
    }
    return length;
}

STATUS ParseAndLoadCSS(_HTMLImportContext* context, xml_properties_info* render, const char* text, DWORD length) {
    _CSSSRuleHeader** slot = StoreSlot(context, render);
    if (!slot) return kOK;
    if (!*slot) *slot = new (kCounted) _CSSSRuleHeader();
    if (!*slot) return kNoMemory;
    _CSSSRuleHeader* store = *slot;
    if (!text) return kOK;
    DWORD pos = 0;
    while (pos < length) {
        pos = BypassCSSWhitespace(text, pos, length);
        if (pos >= length) break;
        char c = text[pos];
        char next = pos + 1 < length ? text[pos + 1] : '\0';
        if (c == '<' && length - pos >= 4 && strncmp(text + pos, "<!--", 4) == 0) {
            /* The markers that hide a sheet from old browsers: what they
             * wrap is read, as a browser reads it. */
            pos += 4;
        } else if (c == '<' && length - pos >= 9 && strncmp(text + pos, "<![CDATA[", 9) == 0) {
            pos += 9;
        } else if (c == ']' && length - pos >= 3 && strncmp(text + pos, "]]>", 3) == 0) {
            pos += 3;
        } else if (c == '<' && next == '!') {
            DWORD p = pos + 2;
            while (p < length && !(text[p] == '>' && text[p - 1] == '-')) p++;
            pos = p < length ? p + 1 : length;
        } else if (c == '/' && next == '*') {
            DWORD p = pos + 2;
            while (p + 1 < length && !(text[p] == '*' && text[p + 1] == '/')) p++;
            pos = p + 1 < length ? p + 2 : length;
        } else if (c == '@') {
            char keyword[CSS_IDENT_SIZE];
            DWORD after = GetCSSIdent(text, pos + 1, length, keyword, sizeof keyword);
            pos = ByPassCSSStatement(text, after > pos + 1 ? after - 1 : pos, length);
        } else if (c == '{') {
            DWORD p = pos + 1;
            while (p < length && text[p] != '}' && text[p] != '>') p++;
            pos = p < length && text[p] == '>' ? p + 1 : p;
        } else if (IsLetter(c) || c == '#' || c == '.' || c == ':' || c == '[' || c == ']') {
            DWORD after = ReadSelectorList(store, text, pos, length);
            pos = after > pos ? after : pos + 1;
        } else {
            pos++;
        }
    }
    return kOK;
}

STATUS LoadRenderStyleSheet(xml_properties_info* render, const char* text, DWORD length) {
    return render ? ParseAndLoadCSS(nullptr, render, text, length) : kBadArgument;
}

StyleProp* CreateProps(StyleProp* list, const char* text) { return SplitDeclarations(list, text); }
_cssprop* CreateProps(_cssprop* list, const char* text) { return SplitDeclarations(list, text); }
_cssprop* AddRuleProp(_cssprop* list, const char* name, const char* value) {
    if (!name || !*name || !value) return list;
    return InsertEntry(list, name, strlen(name), value, strlen(value));
}
void FreeRuleProps(_cssprop* list) {
    while (list) {
        _cssprop* next = list->next;
        free(list->name);
        free(list->value);
        delete list;
        list = next;
    }
}

std::string CssUrlAddress(const char* open, const char** close) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
    const char* p = open;
    while (blank(*p)) ++p;
    const char quote = *p == '"' || *p == '\'' ? *p++ : 0;
    const char* start = p;
    const char* end = p;
    if (quote) {
        while (*end && *end != quote) ++end;
        p = *end ? end + 1 : end;
    } else {
        while (*end && *end != ')') ++end;
        p = end;
        while (end > start && blank(end[-1])) --end;
    }
    while (*p && *p != ')') ++p;
    if (close) *close = *p ? p + 1 : p;
    return std::string(start, (size_t)(end - start));
}
