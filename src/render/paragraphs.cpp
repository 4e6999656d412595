/* Tests the render loop and the text and table renderers make on records:
 * nesting signatures, blank paragraph rests, paragraph-definition ids
 * through the context's maps (indexed by PABID once per merge) and hide
 * lists, alignment, HTML font sizes and the list of paragraph definitions
 * with list or indent styles. */
#include <algorithm>
#include <new>
#include <vector>

#include "base/heap.h"
#include "base/bytes.h"
#include "records/transforms.h"
#include "render/render_internal.h"

/* The merge's lists by PABID: every lookup of a paragraph used to walk the
 * definition list and, for each entry, the map, which made a page of
 * thousands of definitions render in time square to its size. */
struct pab_lookup {
    /* The lists it was made from. */
    record_storage* const* nodes;
    WORD node_count;
    const WORD* map_from;
    const WORD* map_to;
    WORD map_count;
    /* By PABID, up to the largest one the lists hold. */
    std::vector<WORD> mapped;    /* what it maps to */
    std::vector<BYTE> target;    /* 1 where some mapping leads to it */
    std::vector<int> node_of;    /* the listed definition of that PABID; -1 none, -2 several */
    std::vector<DWORD> group_at; /* by mapped PABID: where its definitions start in group */
    std::vector<WORD> group;     /* list indices, ascending, grouped by the PABID they map to */
    bool ordered = true;         /* the listed definitions' sequence numbers never fall */
    /* Every definition record of the chain, in chain order, grouped by its
     * own PABID; kept only while the chain's sequence numbers rise
     * strictly, so that they tell which record comes first. */
    std::vector<DWORD> chain_at;
    std::vector<const record_storage*> chain_defs;
};

namespace {

/* Fields of a paragraph definition (offsets from its header). */
constexpr size_t kPabId = 4;
constexpr size_t kJustify = 6;
constexpr size_t kFlags = 62;
constexpr size_t kFlags2 = 68;
constexpr size_t kWord72 = 72;
constexpr size_t kWord74 = 74;
constexpr WORD kBulleted = 0x400;
constexpr WORD kNumbered = 0x1000;

ByteView Bytes(const record_storage* record) { return ByteView(record->data, record->record_length); }

WORD PabIdOf(const record_storage* pabdef) { return Bytes(pabdef).U16Or(kPabId, 0); }

bool IsTextRecord(WORD signature) { return signature == SIG_CD_TEXT || signature == 0xFFE4; }

/* The text of a text record: the bytes after its 8-byte header and font. */
bool TextIsBlank(const record_storage* record) {
    if (record->record_length <= 8 || !record->data) return true;
    DWORD length = record->record_length - 8;
    for (DWORD i = 0; i < length; i++)
        if (record->data[8 + i] != ' ' && record->data[8 + i] != '\t') return false;
    return true;
}

bool InList(const WORD* list, WORD count, WORD id, WORD* index) {
    for (WORD i = 0; i < count && i < RENDER_HIDE_SLOTS; i++) {
        if (list[i] == id) {
            if (index) *index = i;
            return true;
        }
    }
    return false;
}

/* The index, while the context holds the lists it was made from. */
const pab_lookup* Index(const xml_properties_info* ctx) {
    const pab_lookup* x = ctx->pab_index;
    return x && x->nodes == ctx->pab_nodes && x->node_count == ctx->pab_node_count &&
                   x->map_from == ctx->pabid_map_from && x->map_to == ctx->pabid_map_to &&
                   x->map_count == ctx->pabid_map_count
               ? x
               : nullptr;
}

/* The chain's definitions by PABID, unless its sequence numbers fail to rise. */
void IndexChain(const record_storage* any, pab_lookup& x) {
    const record_storage* head = any;
    while (head && head->prev) head = head->prev;
    DWORD last = 0;
    size_t top = 0;
    for (const record_storage* r = head; r; r = r->next) {
        if (r != head && r->sequence <= last) return;
        last = r->sequence;
        if (r->record_type == SIG_CD_PABDEFINITION) top = std::max<size_t>(top, PabIdOf(r));
    }
    std::vector<DWORD> counts(top + 2, 0);
    for (const record_storage* r = head; r; r = r->next)
        if (r->record_type == SIG_CD_PABDEFINITION) counts[PabIdOf(r) + 1]++;
    for (size_t id = 1; id < counts.size(); id++) counts[id] += counts[id - 1];
    x.chain_defs.resize(counts.back());
    x.chain_at = counts;
    for (const record_storage* r = head; r; r = r->next)
        if (r->record_type == SIG_CD_PABDEFINITION) x.chain_defs[counts[PabIdOf(r)]++] = r;
}

void BuildIndex(const xml_properties_info* ctx, pab_lookup& x) {
    const bool maps = ctx->pabid_map_from && ctx->pabid_map_to;
    size_t top = 0;
    for (WORD i = 0; maps && i < ctx->pabid_map_count; i++)
        top = std::max<size_t>({top, ctx->pabid_map_from[i], ctx->pabid_map_to[i]});
    for (WORD i = 0; ctx->pab_nodes && i < ctx->pab_node_count; i++)
        if (ctx->pab_nodes[i]) top = std::max<size_t>(top, PabIdOf(ctx->pab_nodes[i]));
    const size_t size = top + 1;
    x.mapped.resize(size);
    for (size_t id = 0; id < size; id++) x.mapped[id] = WORD(id);
    x.target.assign(size, 0);
    /* The first pair of a PABID decides, as a walk of the map finds it. */
    for (int i = maps ? int(ctx->pabid_map_count) - 1 : -1; i >= 0; i--) {
        x.mapped[ctx->pabid_map_from[i]] = ctx->pabid_map_to[i];
        x.target[ctx->pabid_map_to[i]] = 1;
    }
    x.node_of.assign(size, -1);
    std::vector<DWORD> counts(size + 1, 0);
    DWORD last = 0;
    for (WORD i = 0; ctx->pab_nodes && i < ctx->pab_node_count; i++) {
        const record_storage* d = ctx->pab_nodes[i];
        if (!d) continue;
        const WORD id = PabIdOf(d);
        x.node_of[id] = x.node_of[id] == -1 ? int(i) : -2;
        counts[x.mapped[id] + 1]++;
        if (d->sequence < last) x.ordered = false;
        last = d->sequence;
    }
    for (size_t m = 1; m <= size; m++) counts[m] += counts[m - 1];
    x.group_at = counts;
    x.group.resize(counts[size]);
    for (WORD i = 0; ctx->pab_nodes && i < ctx->pab_node_count; i++)
        if (const record_storage* d = ctx->pab_nodes[i]) x.group[counts[x.mapped[PabIdOf(d)]]++] = i;
    IndexChain(ctx->current_record, x);
}

/* The context's short lists (indent list, paragraph classes) keep beside
 * them a table of 2 x their size slots, open addressing by id, of the index
 * + 1 of each id's first entry: the lists are asked for every paragraph. */
size_t FirstSlot(WORD id, size_t slots) { return (size_t(id) * 40503u) & (slots - 1); }

/* The entry of the id by the table, or -1; `idOf` gives an entry's id. */
template <typename IdOf>
int FindEntry(const WORD* table, size_t slots, WORD id, IdOf idOf) {
    for (size_t s = FirstSlot(id, slots);; s = (s + 1) & (slots - 1)) {
        if (!table[s]) return -1;
        if (idOf(table[s] - 1) == id) return table[s] - 1;
    }
}

/* Remembers the entry unless an earlier one has its id. */
template <typename IdOf>
void AddEntry(WORD* table, size_t slots, WORD id, WORD entry, IdOf idOf) {
    size_t s = FirstSlot(id, slots);
    for (; table[s]; s = (s + 1) & (slots - 1))
        if (idOf(table[s] - 1) == id) return;
    table[s] = WORD(entry + 1);
}

constexpr size_t kIndentSlots = 2 * RENDER_INDENT_SLOTS;
constexpr size_t kClassSlots = 2 * RENDER_PAB_CLASSES;
static_assert((kIndentSlots & (kIndentSlots - 1)) == 0 && (kClassSlots & (kClassSlots - 1)) == 0,
              "the tables are powers of two");

record_storage* IndentRecord(const xml_properties_info* ctx, WORD pabid) {
    const WORD mapped = ConvertPABIDToMapping(ctx, pabid);
    record_storage* const* list = ctx->loop.indent_list;
    const int i = FindEntry(ctx->loop.indent_slots, kIndentSlots, mapped, [list](int e) { return PabIdOf(list[e]); });
    return i >= 0 ? list[i] : nullptr;
}

}  // namespace

BOOL OnlySpacesAndTabs(const char* text, WORD length) {
    for (WORD i = 0; text && i < length; i++)
        if (text[i] != ' ' && text[i] != '\t') return FALSE;
    return TRUE;
}

BOOL StreamNestingType(WORD signature) {
    return signature == 153 || signature == 192 || signature == 0xFFAD || signature == 0xFFFB;
}

BOOL StreamUnNestingType(WORD signature) {
    return signature == 153 || signature == 174 || signature == 192 || signature == 0xFFAD ||
           signature == 0xFFFB;
}

BOOL EndSignatureMatchesBeginning(WORD open, WORD close) {
    return open == close || (open == 0xFFAD && close == 174);
}

BOOL OnlySpacesAndTabsToEndOfParagraph(const record_storage* record) {
    if (!record) return TRUE;
    if (record->record_type == SIG_CD_PABREFERENCE) record = record->next;
    for (; record; record = record->next) {
        WORD signature = record->record_type;
        switch (signature) {
            case SIG_CD_PABDEFINITION:
            case SIG_CD_PABREFERENCE:
            case SIG_CD_PARAGRAPH:
            case SIG_CD_PABHIDE:
            case SIG_CD_PABFORMREF:
                return TRUE;
            case SIG_CD_TEXTEFFECT:
            case 111:
            case 110:
            case 0xFFE5:
            case 210:
                continue;
            default:
                break;
        }
        if (IsTextRecord(signature)) {
            if (!TextIsBlank(record)) return FALSE;
            continue;
        }
        if (signature == SIG_CD_BEGIN || signature == SIG_CD_END) {
            WORD inner = Bytes(record).U16Or(4, 0);
            if (IsTextRecord(inner)) continue;
        }
        return FALSE;
    }
    return TRUE;
}

WORD HTMLSizeFromPointSize(const xml_properties_info* ctx, WORD points) {
    points &= 0xFF;
    for (WORD i = 0; i < 6; i++)
        if (points <= ctx->html_font_sizes[i]) return i + 1;
    return 7;
}

WORD ConvertPABIDToMapping(const xml_properties_info* ctx, WORD pabid) {
    if (!ctx->pabid_map_from || !ctx->pabid_map_to) return pabid;
    if (const pab_lookup* x = Index(ctx)) return pabid < x->mapped.size() ? x->mapped[pabid] : pabid;
    for (WORD i = 0; i < ctx->pabid_map_count; i++)
        if (ctx->pabid_map_from[i] == pabid) return ctx->pabid_map_to[i];
    return pabid;
}

BOOL PABIDIsMapped(const xml_properties_info* ctx, WORD pabid) {
    if (!ctx->pabid_map_to) return FALSE;
    if (const pab_lookup* x = Index(ctx); x && ctx->pabid_map_from)
        return pabid < x->target.size() && x->target[pabid];
    for (WORD i = 0; i < ctx->pabid_map_count; i++)
        if (ctx->pabid_map_to[i] == pabid) return TRUE;
    return FALSE;
}

void IndexParagraphDefinitions(xml_properties_info* ctx) {
    if (!ctx) return;
    ReleaseParagraphIndex(ctx);
    pab_lookup* x = new (kCounted) pab_lookup;
    if (!x) return;
    x->nodes = ctx->pab_nodes;
    x->node_count = ctx->pab_node_count;
    x->map_from = ctx->pabid_map_from;
    x->map_to = ctx->pabid_map_to;
    x->map_count = ctx->pabid_map_count;
    try {
        BuildIndex(ctx, *x);
    } catch (const std::bad_alloc&) {
        delete x;
        return;
    }
    ctx->pab_index = x;
}

void ReleaseParagraphIndex(xml_properties_info* ctx) {
    if (!ctx) return;
    delete ctx->pab_index;
    ctx->pab_index = nullptr;
}

int LatestDefinitionMappedTo(const xml_properties_info* ctx, WORD mapped, DWORD sequence) {
    if (!ctx->pab_nodes) return -1;
    const pab_lookup* x = Index(ctx);
    if (!x) {
        for (int i = (int)ctx->pab_node_count - 1; i >= 0; i--) {
            const record_storage* d = ctx->pab_nodes[i];
            if (d && d->sequence <= sequence && ConvertPABIDToMapping(ctx, PabIdOf(d)) == mapped) return i;
        }
        return -1;
    }
    if (size_t(mapped) + 1 >= x->group_at.size()) return -1;
    const WORD* first = x->group.data() + x->group_at[mapped];
    const WORD* end = x->group.data() + x->group_at[mapped + 1];
    if (x->ordered) {
        /* The group's sequence numbers rise too: those at or before the
         * record are its first ones. */
        end = std::upper_bound(first, end, sequence, [ctx](DWORD s, WORD i) { return s < ctx->pab_nodes[i]->sequence; });
        return end == first ? -1 : int(end[-1]);
    }
    while (end != first) {
        --end;
        if (ctx->pab_nodes[*end]->sequence <= sequence) return int(*end);
    }
    return -1;
}

const record_storage* DefinitionBefore(const xml_properties_info* ctx, const record_storage* record, WORD pabid) {
    const pab_lookup* x = Index(ctx);
    if (!x || x->chain_at.empty()) {
        for (const record_storage* back = record->prev; back; back = back->prev)
            if (back->record_type == SIG_CD_PABDEFINITION && PabIdOf(back) == pabid) return back;
        return nullptr;
    }
    if (size_t(pabid) + 1 >= x->chain_at.size()) return nullptr;
    const record_storage* const* first = x->chain_defs.data() + x->chain_at[pabid];
    const record_storage* const* end = x->chain_defs.data() + x->chain_at[pabid + 1];
    end = std::lower_bound(first, end, record->sequence,
                           [](const record_storage* d, DWORD s) { return d->sequence < s; });
    return end == first ? nullptr : end[-1];
}

int LatestDefinitionWithId(const xml_properties_info* ctx, WORD pabid, DWORD sequence) {
    if (!ctx->pab_nodes) return -1;
    const pab_lookup* x = Index(ctx);
    const int only = !x ? -2 : pabid < x->node_of.size() ? x->node_of[pabid] : -1;
    if (only >= 0) return ctx->pab_nodes[only]->sequence <= sequence ? only : -1;
    if (only == -1) return -1;
    for (int i = (int)ctx->pab_node_count - 1; i >= 0; i--) {
        const record_storage* d = ctx->pab_nodes[i];
        if (d && d->sequence <= sequence && PabIdOf(d) == pabid) return i;
    }
    return -1;
}

BOOL PABIDIsHidden(const xml_properties_info* ctx, WORD pabid) {
    return InList(ctx->hidden_pabids, ctx->hidden_pabid_count, pabid, nullptr);
}

BOOL PABIDHasHideFormula(const xml_properties_info* ctx, WORD pabid, WORD* index) {
    return InList(ctx->hide_formula_pabids, ctx->hide_formula_count, pabid, index);
}

BOOL PABIDHasHideFlag(const xml_properties_info* ctx, WORD pabid) {
    return InList(ctx->hide_flag_pabids, ctx->hide_flag_count, pabid, nullptr);
}

const char* AlignUsingPABID(const xml_properties_info* ctx, WORD pabid, DWORD leftWhenUnknown) {
    const char* fallback = leftWhenUnknown ? " align='left'" : "";
    if (!ctx->current_record || !ctx->pab_nodes) return fallback;
    const int i = LatestDefinitionWithId(ctx, ConvertPABIDToMapping(ctx, pabid), ctx->current_record->sequence);
    if (i < 0) return fallback;
    WORD justify = Bytes(ctx->pab_nodes[i]).U16Or(kJustify, 0);
    return justify == 1 ? " align='right'" : justify == 3 ? " align='center'" : fallback;
}

BOOL RenderPabLists(xml_properties_info* ctx, pab_render_lists* lists) {
    if (!ctx || !lists) return FALSE;
    static_assert(RENDER_HIDE_SLOTS > PAB_HIDE_LIST_MAX, "the merge fills up to 511 hide-formula ids");
    lists->nodes = &ctx->pab_nodes;
    lists->node_count = &ctx->pab_node_count;
    lists->node_capacity = &ctx->pab_node_capacity;
    lists->map_from = &ctx->pabid_map_from;
    lists->map_to = &ctx->pabid_map_to;
    lists->map_count = &ctx->pabid_map_count;
    lists->hide_ids = ctx->hide_formula_pabids;
    lists->hide_results = ctx->hide_formula_results;
    lists->hide_count = &ctx->hide_formula_count;
    lists->respect_hidden_formulas = (ctx->render_flags_2 & RF2_RESPECT_HIDDEN) != 0;
    return TRUE;
}

BOOL FirstTablecellParagraphUseless(const xml_properties_info* ctx, const record_storage* record) {
    if (!record || (record->record_type != SIG_CD_TABLECELL && record->record_type != SIG_CD_NESTEDTABLECELL))
        return FALSE;
    const record_storage* definition = nullptr;
    for (const record_storage* r = record->next; r; r = r->next) {
        if (r->record_type == SIG_CD_PABDEFINITION) {
            definition = r;
            break;
        }
        if (r->record_type == SIG_CD_PABREFERENCE) {
            definition = DefinitionBefore(ctx, r, ConvertPABIDToMapping(ctx, Bytes(r).U16Or(2, 0)));
            break;
        }
    }
    if (!definition) return TRUE;
    ByteView d = Bytes(definition);
    WORD flags = d.U16Or(kFlags, 0), flags2 = d.U16Or(kFlags2, 0);
    WORD w72 = d.U16Or(kWord72, 0), w74 = d.U16Or(kWord74, 0);
    const bool notList = !(flags & (kBulleted | kNumbered));
    if (d.U16Or(kJustify, 0) != 0) return FALSE;
    if ((flags2 & 0x4) && (w72 < 21 || (flags2 & 0x100)) && (flags2 & 0x400) && notList) return TRUE;
    if (!(flags2 & 0x8)) return FALSE;
    if (w74 != 0 && !(flags2 & 0x100)) return FALSE;
    return (flags2 & 0x400) && notList;
}

void AddToIndentList(xml_properties_info* ctx, record_storage* record) {
    if (!record) return;
    record_storage** list = ctx->loop.indent_list;
    auto idOf = [list](int e) { return PabIdOf(list[e]); };
    const WORD pabid = PabIdOf(record);
    /* The list fills from the front and every entry's PABID is in the table,
     * so a record is only looked for among the entries from the first of its
     * PABID on; a PABID not there yet means a new entry at the end. */
    const int first = FindEntry(ctx->loop.indent_slots, kIndentSlots, pabid, idOf);
    int i = 0;
    if (first >= 0) {
        for (i = first; i < RENDER_INDENT_SLOTS && list[i]; i++)
            if (list[i] == record) return;
    } else {
        int end = RENDER_INDENT_SLOTS;
        while (i < end) {
            const int middle = i + (end - i) / 2;
            if (list[middle]) i = middle + 1;
            else end = middle;
        }
    }
    if (i >= RENDER_INDENT_SLOTS) return;
    list[i] = record;
    AddEntry(ctx->loop.indent_slots, kIndentSlots, pabid, WORD(i), idOf);
}

void AddParagraphClass(xml_properties_info* ctx, WORD mapped, char* text) {
    render_loop_state& loop = ctx->loop;
    if (loop.pab_class_count >= RENDER_PAB_CLASSES) return;
    const WORD i = loop.pab_class_count++;
    loop.pab_class_texts[i] = text;
    loop.pab_class_ids[i] = mapped;
    AddEntry(loop.pab_class_slots, kClassSlots, mapped, i, [&loop](int e) { return loop.pab_class_ids[e]; });
}

const char* ParagraphCssText(const xml_properties_info* ctx, WORD mapped) {
    const render_loop_state& loop = ctx->loop;
    const int i = FindEntry(loop.pab_class_slots, kClassSlots, mapped, [&loop](int e) { return loop.pab_class_ids[e]; });
    return i >= 0 && i < loop.pab_class_count ? loop.pab_class_texts[i] : loop.pab_class_texts[0];
}

void ClearParagraphClasses(xml_properties_info* ctx) {
    ctx->loop.pab_class_count = 0;
    memset(ctx->loop.pab_class_slots, 0, sizeof ctx->loop.pab_class_slots);
}

record_storage* OrderedList(const xml_properties_info* ctx, WORD pabid) {
    record_storage* r = IndentRecord(ctx, pabid);
    return r && (Bytes(r).U16Or(kFlags, 0) & kNumbered) ? r : nullptr;
}

record_storage* UnorderedList(const xml_properties_info* ctx, WORD pabid) {
    record_storage* r = IndentRecord(ctx, pabid);
    return r && (Bytes(r).U16Or(kFlags, 0) & kBulleted) ? r : nullptr;
}

record_storage* IndentList(const xml_properties_info* ctx, WORD pabid) { return IndentRecord(ctx, pabid); }
