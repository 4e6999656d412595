/* Three small services of the render loop: the margins of nested lists, the
 * one kept copy of each paragraph-style text, and the named paragraph styles
 * of the rendered records loaded as CSS rules. */
#include <stdio.h>
#include <strings.h>

#include <algorithm>
#include <new>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/heap.h"
#include "base/bytes.h"
#include "session/colours.h"
#include "render/page.h"
#include "session/pool.h"
#include "session/props.h"

namespace {

constexpr size_t kPabId = 4, kLeftMargin = 14, kFirstLine = 18, kFlags = 62, kFlags2 = 68;
constexpr size_t kLeftOffset = 72, kFirstOffset = 76;
constexpr WORD kListFlags = 0x0400 | 0x1000;
constexpr WORD kDisc = 0x0002, kCircle = 0x2000, kLeftAsOffset = 0x0004, kFirstAsOffset = 0x0010;

ByteView Bytes(const record_storage* r) { return ByteView(r->data, r->record_length); }

/* What list nesting learns of a chain while it is rendered: its definitions
 * by PABID in chain order, and for each reference measured the indent of
 * the list paragraph it nests in (-1: none). Long lists thus cost a look
 * back to the previous sibling, not to the start of the chain. */
struct list_nesting_cache {
    const record_storage* head = nullptr;
    const record_storage* last = nullptr; /* the reference measured last */
    std::unordered_map<WORD, std::vector<const record_storage*>> definitions;
    std::unordered_map<const record_storage*, int> parents;
};

/* What the page's style services keep for one rendering: the list nesting
 * cache, and the kept paragraph-style texts by their text (a page has
 * hundreds, each asked for by every definition that writes it). */
struct page_style_state {
    list_nesting_cache* lists = nullptr;
    std::unordered_map<std::string_view, const char*> texts;
    bool texts_whole = true; /* false once a text could not be indexed: then searched */
    ~page_style_state() { delete lists; }
};

page_style_state* StyleState(xml_properties_info* ctx) {
    auto* state = static_cast<page_style_state*>(ctx->loop.page_styles);
    if (!state) ctx->loop.page_styles = state = new (kCounted) page_style_state();
    return state;
}

/* The cache of the record's chain: one the walk back from the record meets a
 * measured reference of, or the chain's head, else a new one. The chain is
 * rendered forwards, so the reference measured last is mostly the one met;
 * only paragraph references are looked up (what else is measured is met at
 * the head). */
list_nesting_cache* Cache(xml_properties_info* ctx, const record_storage* record) {
    page_style_state* state = StyleState(ctx);
    if (!state) return nullptr;
    list_nesting_cache* cache = state->lists;
    const record_storage* head = record;
    for (; head->prev; head = head->prev)
        if (cache && (head == cache->last ||
                      (head->record_type == SIG_CD_PABREFERENCE && cache->parents.count(head))))
            return cache;
    if (cache && cache->head == head) return cache;
    delete cache;
    cache = new (kCounted) list_nesting_cache();
    state->lists = cache;
    if (!cache) return nullptr;
    cache->head = head;
    for (const record_storage* r = head; r; r = r->next)
        if (r->record_type == SIG_CD_PABDEFINITION) cache->definitions[Bytes(r).U16Or(kPabId, 0)].push_back(r);
    return cache;
}

/* The nearest definition before record with the id. */
const record_storage* DefinitionBefore(list_nesting_cache* cache, const record_storage* record, WORD pabid) {
    if (!cache) {
        for (const record_storage* r = record->prev; r; r = r->prev)
            if (r->record_type == SIG_CD_PABDEFINITION && Bytes(r).U16Or(kPabId, 0) == pabid) return r;
        return nullptr;
    }
    auto found = cache->definitions.find(pabid);
    if (found == cache->definitions.end()) return nullptr;
    const std::vector<const record_storage*>& list = found->second;
    auto after = std::lower_bound(list.begin(), list.end(), record->sequence,
                                  [](const record_storage* d, DWORD sequence) { return d->sequence < sequence; });
    return after == list.begin() ? nullptr : *(after - 1);
}

/* The definition a reference names, when it is a list paragraph. */
const record_storage* ListDefinition(list_nesting_cache* cache, const record_storage* reference) {
    WORD pabid = Bytes(reference).U16Or(2, 0);
    const record_storage* definition = DefinitionBefore(cache, reference, pabid);
    if (!definition || !(Bytes(definition).U16Or(kFlags, 0) & kListFlags)) return nullptr;
    return definition;
}

int Indent(const record_storage* definition) {
    ByteView v = Bytes(definition);
    return (v.U16Or(kFlags2, 0) & kLeftAsOffset) ? v.U16Or(kLeftOffset, 0) : v.U16Or(kLeftMargin, 0);
}

/* How far the definition's first line hangs left of its other lines, in
 * twips (0: it does not): the room of a list item's marker. */
int Hanging(const record_storage* definition) {
    ByteView v = Bytes(definition);
    const bool offsets = v.U16Or(kFlags2, 0) & kFirstAsOffset;
    const int first = offsets ? v.U16Or(kFirstOffset, 0) : v.U16Or(kFirstLine, 0);
    const int left = offsets ? v.U16Or(kLeftOffset, 0) : v.U16Or(kLeftMargin, 0);
    return left > first ? left - first : 0;
}

}  // namespace

STATUS HandleSpecialListNesting(xml_properties_info* ctx, record_storage* reference, const char* style) {
    const bool padding = !style || !strstr(style, "padding-left");
    const bool margin = !style || !strstr(style, "margin-left");
    if (!padding && !margin) return 0;
    if (!reference) return kNotFound;
    list_nesting_cache* cache = Cache(ctx, reference);
    const record_storage* definition = ListDefinition(cache, reference);
    if (!definition) return kNotFound;
    ByteView v = Bytes(definition);
    WORD flags2 = v.U16Or(kFlags2, 0);

    char* at = WritePos(ctx);
    bool opened = false;
    if (!*at) {
        PageAppend(ctx, " style=\"");
        opened = true;
    } else {
        if (!strcasecmp(at, "<ul style=\"")) {
            const char* typed = (flags2 & kCircle) ? "<ul type=\"circle\" style=\""
                                : (flags2 & kDisc) ? "<ul type=\"disc\" style=\""
                                                   : nullptr;
            if (typed) PageAppendBytes(ctx, typed, strlen(typed)); /* over the opener */
        }
        PageMoveToEnd(ctx);
    }
    PageAppend(ctx, "margin-top:0;margin-bottom:0;");

    int indent = Indent(definition);
    int parent = -1;
    for (const record_storage* r = reference->prev; r; r = r->prev) {
        if (r->record_type != SIG_CD_PABREFERENCE) continue;
        const record_storage* earlier = ListDefinition(cache, r);
        if (!earlier) break;
        int earlierIndent = Indent(earlier);
        if (earlierIndent < indent) {
            parent = earlierIndent;
            break;
        }
        /* A sibling at the same indent nests where this one does. */
        if (cache && earlierIndent == indent) {
            auto known = cache->parents.find(r);
            if (known != cache->parents.end()) {
                parent = known->second;
                break;
            }
        }
    }
    if (cache) {
        cache->parents[reference] = parent;
        cache->last = reference;
    }
    bool nested = parent >= 0;
    int offset = nested ? indent - parent : v.U16Or(kLeftOffset, 0);

    float inches = 0.0f, hanging = 0.0f;
    if (margin) {
        WORD firstLine = v.U16Or(kFirstLine, 0), firstOffset = v.U16Or(kFirstOffset, 0);
        if ((!nested && !ctx->table_level && !ctx->layer_level) || (firstLine == firstOffset && firstOffset >= 1440))
            inches = offset >= 1800 ? (float)(offset - 1440) / 1440.0f : 0.25f;
        else
            inches = offset > 359 ? (float)offset / 1440.0f : 0.25f;
        /* The hanging part moves from the margin into the padding, where the
         * marker sits: the items' text keeps its place. */
        if (padding) hanging = std::min((float)Hanging(definition) / 1440.0f, inches);
    }
    char text[OUTBUF_HUNDREDTHS_SIZE];
    if (padding) {
        HundredthsDigits(hanging, text);
        PageAppendAll(ctx, "padding-left: ", text, "in; ");
    }
    if (margin) {
        HundredthsDigits(inches - hanging, text);
        PageAppendAll(ctx, "margin-left: ", text, "in; ");
    }
    if (opened) PageAppend(ctx, "\"");
    return 0;
}

const char* FindSharedPabdef(xml_properties_info* ctx, const char* text) {
    if (!text) return "";
    render_loop_state& loop = ctx->loop;
    page_style_state* state = StyleState(ctx);
    if (state && state->texts_whole) {
        auto found = state->texts.find(text);
        if (found != state->texts.end()) return found->second;
    } else {
        for (WORD i = 0; i < loop.shared_pab_count && i < RENDER_SHARED_PAB_TEXTS; i++)
            if (loop.shared_pab_texts[i] && !strcmp(loop.shared_pab_texts[i], text))
                return loop.shared_pab_texts[i];
    }
    if (loop.shared_pab_count >= RENDER_SHARED_PAB_TEXTS) return "";
    char* copy = ORVEK_COPY(ctx->session, text, 0);
    if (!copy) return "";
    loop.shared_pab_texts[loop.shared_pab_count++] = copy;
    if (state && state->texts_whole) {
        try {
            state->texts.emplace(copy, copy);
        } catch (const std::bad_alloc&) {
            state->texts_whole = false;
        }
    }
    return copy;
}

void ReleaseSharedPabdefs(xml_properties_info* ctx) {
    render_loop_state& loop = ctx->loop;
    for (WORD i = 0; i < loop.shared_pab_count && i < RENDER_SHARED_PAB_TEXTS; i++) {
        if (loop.shared_pab_texts[i]) ORVEK_FREE(ctx->session, loop.shared_pab_texts[i]);
        loop.shared_pab_texts[i] = nullptr;
    }
    loop.shared_pab_count = 0;
    delete static_cast<page_style_state*>(loop.page_styles);
    loop.page_styles = nullptr;
}

STATUS PreLoadCSSFromXMLStream(xml_properties_info* ctx) {
    for (record_storage* r = ctx->current_record; r; r = r->next) {
        if (r->record_type != SIG_CD_STYLENAME) continue;
        ByteView v = Bytes(r);
        char name[64] = {0};
        for (size_t i = 0; i < 38 && v.Has(10 + i, 1) && v.data()[10 + i]; i++)
            name[i] = (char)v.data()[10 + i];
        if (!name[0] || name[0] == '[') continue;
        _CSSRules* rule = new (kCounted) _CSSRules();
        if (!rule) continue;
        char* dot = strchr(name, '.');
        BOOL made;
        if (dot == name) {
            made = rule->AddSelector(nullptr, name + 1, 0);
        } else if (dot) {
            *dot = '\0';
            made = rule->AddSelector(name, dot + 1, 0);
        } else {
            made = rule->AddSelector(name, nullptr, 0);
        }
        if (!made) {
            delete rule;
            continue;
        }
        rule->pabid = v.U16Or(8, 0);
        if (v.U8Or(4, 0) & 0x01) {
            rule->fontid = v.U32Or(48, 0);
            BYTE colour = (BYTE)(rule->fontid >> 16);
            rule->color = colour > 239 ? 0 : RGB_TABLE[colour];
        }
        if (!ctx->css_rules) ctx->css_rules = new (kCounted) _CSSSRuleHeader();
        if (!ctx->css_rules) {
            delete rule;
            return 0;
        }
        ctx->css_rules->AddRuleToOther(rule);
    }
    return 0;
}
