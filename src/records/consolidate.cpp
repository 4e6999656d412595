/* Paragraph definitions that differ only where a rendering (or a compact
 * copy) cannot tell them apart are merged: the first used definition of each
 * group keeps its PABID and every reference to the others is pointed at it.
 * The definitions themselves stay in the chain as they were. */
#include "records/transforms.h"

#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <new>
#include <tuple>

#include "base/heap.h"
#include "base/bytes.h"
#include "base/status.h"
#include "records/chunkproc.h"
#include "session/pool.h"
#include "session/session.h"

namespace {

/* Flags. */
constexpr WORD kListBits = PABFLAG_BULLET | PABFLAG_NUMBEREDLIST;
constexpr WORD kHideBits = 0xEA70;
/* Flags2. */
constexpr WORD kLeftOffset = 0x0004;
constexpr WORD kLeftPercent = 0x0008;
constexpr WORD kFirstOffset = 0x0010;
constexpr WORD kFirstPercent = 0x0020;
constexpr WORD kRightOffset = 0x0040;
constexpr WORD kRightPercent = 0x0080;
constexpr WORD kLeftDefault = 0x0100;
constexpr WORD kFirstDefault = 0x0200;
/* Compared as a group; the right-to-left bit (0x4000) with them, so that a
 * right-to-left paragraph never takes the direction of a left-to-right one
 * (or lends its own to every later paragraph that equals it otherwise). */
constexpr WORD kGroupBits2 = 0x3802 | 0x4000;
/* Definitions of this header length or more carry the margin extension. */
constexpr WORD kExtendedLength = 73;
constexpr WORD kInch = 1440;

constexpr size_t kExt = sizeof(CDPABDEFINITION);

/* The fields the rules compare, read once per definition; a field past the
 * record's end reads 0. */
struct pab_fields {
    const record_storage* node;
    WORD pabid, length, justify, line_spacing, before, after, left, right, first, tabs, flags, flags2;
    DWORD tab_types;
    WORD left_offset, left_percent, first_offset, first_percent, right_offset, right_percent;
    BOOL hide_formula; /* its PABID has a hide-when formula record */
};

pab_fields ReadFields(const record_storage* node) {
    ByteView r(node->data, node->record_length);
    pab_fields f{};
    f.node = node;
    f.length = r.U16Or(2, 0);
    f.pabid = r.U16Or(offsetof(CDPABDEFINITION, PABID), 0);
    f.justify = r.U16Or(offsetof(CDPABDEFINITION, JustifyMode), 0);
    f.line_spacing = r.U16Or(offsetof(CDPABDEFINITION, LineSpacing), 0);
    f.before = r.U16Or(offsetof(CDPABDEFINITION, ParagraphSpacingBefore), 0);
    f.after = r.U16Or(offsetof(CDPABDEFINITION, ParagraphSpacingAfter), 0);
    f.left = r.U16Or(offsetof(CDPABDEFINITION, LeftMargin), 0);
    f.right = r.U16Or(offsetof(CDPABDEFINITION, RightMargin), 0);
    f.first = r.U16Or(offsetof(CDPABDEFINITION, FirstLineLeftMargin), 0);
    f.tabs = r.U16Or(offsetof(CDPABDEFINITION, Tabs), 0);
    f.flags = r.U16Or(offsetof(CDPABDEFINITION, Flags), 0);
    f.tab_types = r.U32Or(offsetof(CDPABDEFINITION, TabTypes), 0);
    f.flags2 = r.U16Or(offsetof(CDPABDEFINITION, Flags2), 0);
    f.left_offset = r.U16Or(kExt + offsetof(CDPABDEFINITION_EXT, LeftMarginOffset), 0);
    f.left_percent = r.U16Or(kExt + offsetof(CDPABDEFINITION_EXT, LeftMarginPercent), 0);
    f.first_offset = r.U16Or(kExt + offsetof(CDPABDEFINITION_EXT, FirstLineLeftMarginOffset), 0);
    f.first_percent = r.U16Or(kExt + offsetof(CDPABDEFINITION_EXT, FirstLineLeftMarginPercent), 0);
    f.right_offset = r.U16Or(kExt + offsetof(CDPABDEFINITION_EXT, RightMarginOffset), 0);
    f.right_percent = r.U16Or(kExt + offsetof(CDPABDEFINITION_EXT, RightMarginPercent), 0);
    return f;
}

bool IsDefaultMargin(WORD twips) { return twips == 0 || twips == kInch; }
bool IsList(const pab_fields& f) { return (f.flags & kListBits) != 0; }

/* Rules 2 to 4, shared by both merges. */
bool LayoutDiffers(const pab_fields& a, const pab_fields& b) {
    if (a.length != b.length || a.justify != b.justify) return true;
    if (a.tabs != b.tabs || (a.tabs != 0 && a.tab_types != b.tab_types)) return true;
    return a.line_spacing != b.line_spacing || a.before != b.before || a.after != b.after;
}

/* The right margin's extension: A's switches decide what is compared. */
bool RightExtensionDiffers(const pab_fields& a, const pab_fields& b) {
    if ((a.flags2 & kRightOffset) && a.right_offset != b.right_offset && (a.right_offset || b.right_offset))
        return true;
    auto partial = [](WORD percent) { return percent >= 1 && percent <= 99; };
    return (a.flags2 & kRightPercent) && a.right_percent != b.right_percent &&
           (partial(a.right_percent) || partial(b.right_percent));
}

/* A margin of the extension (left or first line) for rendering: offsets and
 * percentages compared as the switches of A and B say; `defaultBit` marks a
 * side whose margin is the default one. */
bool MarginExtensionDiffers(WORD aFlags2, WORD bFlags2, WORD offsetBit, WORD percentBit, WORD defaultBit,
                            WORD aOffset, WORD bOffset, WORD aPercent, WORD bPercent) {
    const bool dA = (aFlags2 & defaultBit) != 0, dB = (bFlags2 & defaultBit) != 0;
    if (aFlags2 & offsetBit) {
        if ((bFlags2 & offsetBit) && aOffset != bOffset)
            return !((dA && IsDefaultMargin(bOffset)) || (dB && IsDefaultMargin(aOffset)));
        if (bFlags2 & percentBit)
            return bPercent != 0 && !dB && !(!dA && !IsDefaultMargin(aOffset));
        return false;
    }
    if (aFlags2 & percentBit) {
        if ((bFlags2 & percentBit) && aPercent != bPercent)
            return !((dA && bPercent == 0) || (dB && aPercent == 0));
        if (bFlags2 & offsetBit) return !((!dA && aPercent != 0) || IsDefaultMargin(bOffset) || dB);
    }
    return false;
}

/* A margin word: equal, or one side marked default while the other holds a default value. */
bool MarginDiffers(WORD a, WORD b, WORD aFlags2, WORD bFlags2, WORD defaultBit) {
    if (a == b) return false;
    return !(((aFlags2 & defaultBit) && IsDefaultMargin(b)) || ((bFlags2 & defaultBit) && IsDefaultMargin(a)));
}

/* Equal for rendering: A is the later definition, B the earlier one. */
bool EqualForRendering(const pab_fields& a, const pab_fields& b, DWORD respectHidden) {
    if (IsList(a) && IsList(b)) return false;
    if (LayoutDiffers(a, b)) return false;
    if ((a.flags & PABFLAG_HIDE_IF) || (b.flags & PABFLAG_HIDE_IF) || a.hide_formula || b.hide_formula)
        return false;
    if ((a.flags != b.flags || a.flags2 != b.flags2) &&
        (((a.flags ^ b.flags) & kListBits) || ((a.flags2 ^ b.flags2) & kGroupBits2) ||
         (respectHidden && ((a.flags ^ b.flags) & kHideBits))))
        return false;
    if (MarginDiffers(a.left, b.left, a.flags2, b.flags2, kLeftDefault)) return false;
    if (MarginDiffers(a.first, b.first, a.flags2, b.flags2, kFirstDefault)) return false;
    if (a.right != b.right) return false;
    if (a.length >= kExtendedLength) {
        if (MarginExtensionDiffers(a.flags2, b.flags2, kLeftOffset, kLeftPercent, kLeftDefault, a.left_offset,
                                   b.left_offset, a.left_percent, b.left_percent))
            return false;
        if (MarginExtensionDiffers(a.flags2, b.flags2, kFirstOffset, kFirstPercent, kFirstDefault,
                                   a.first_offset, b.first_offset, a.first_percent, b.first_percent))
            return false;
        if (RightExtensionDiffers(a, b)) return false;
    }
    return (a.flags & PABFLAG_PAGINATE_BEFORE) == (b.flags & PABFLAG_PAGINATE_BEFORE);
}

/* Equal for a compact copy. */
bool EqualForSpace(const pab_fields& a, const pab_fields& b, DWORD) {
    if (LayoutDiffers(a, b)) return false;
    if ((a.flags & PABFLAG_HIDE_IF) || (b.flags & PABFLAG_HIDE_IF)) return false;
    if ((a.flags != b.flags || a.flags2 != b.flags2) &&
        (((a.flags ^ b.flags) & kListBits) || ((a.flags2 ^ b.flags2) & kGroupBits2) ||
         ((a.flags ^ b.flags) & kHideBits)))
        return false;
    if (a.length < kExtendedLength) return true;

    auto indented = [](const pab_fields& x) { return x.left_offset > kInch && !(x.flags2 & kLeftDefault); };
    const bool aOff = a.flags2 & kLeftOffset, bOff = b.flags2 & kLeftOffset;
    const bool aPct = a.flags2 & kLeftPercent, bPct = b.flags2 & kLeftPercent;
    if (aOff && bOff && a.left_offset != b.left_offset &&
        (indented(a) || indented(b) || !((a.flags2 | b.flags2) & kLeftDefault)))
        return false;
    /* One side by offset, the other by percentage. */
    auto mixed = [](const pab_fields& off, const pab_fields& pct, WORD offsetWord, WORD percentWord, WORD bit) {
        const bool bothDefault = (off.flags2 & bit) && (pct.flags2 & bit);
        return (offsetWord > kInch && !bothDefault) || (percentWord != 0 && !(pct.flags2 & bit));
    };
    if (aOff && bPct && mixed(a, b, a.left_offset, b.left_percent, kLeftDefault)) return false;
    if (!(aOff && bPct) && aPct && bOff && mixed(b, a, b.left_offset, a.left_percent, kLeftDefault))
        return false;
    auto strayFirst = [](const pab_fields& x) {
        return !IsDefaultMargin(x.first_offset) && x.first_offset != x.left_offset;
    };
    if ((a.flags2 & kFirstOffset) && a.first_offset != b.first_offset && (strayFirst(a) || strayFirst(b)))
        return false;
    if (aPct && bPct && a.left_percent != b.left_percent && (a.left_percent || b.left_percent)) return false;
    const bool aFOff = a.flags2 & kFirstOffset, bFOff = b.flags2 & kFirstOffset;
    const bool aFPct = a.flags2 & kFirstPercent, bFPct = b.flags2 & kFirstPercent;
    if (aFPct && bFPct && a.first_percent != b.first_percent && (a.first_percent || b.first_percent))
        return false;
    auto mixedFirst = [](const pab_fields& off, const pab_fields& pct) {
        return (off.first_offset > kInch && !(pct.flags2 & kFirstDefault)) ||
               (pct.first_percent != 0 && !(pct.flags2 & kFirstDefault));
    };
    if (aFOff && bFPct && mixedFirst(a, b)) return false;
    if (!(aFOff && bFPct) && aFPct && bFOff && mixedFirst(b, a)) return false;
    return !RightExtensionDiffers(a, b);
}

typedef bool (*pab_equality)(const pab_fields&, const pab_fields&, DWORD);

/* One bit per PABID. */
struct pabid_set {
    BYTE bits[0x10000 / 8];
    void Clear() { memset(bits, 0, sizeof bits); }
    bool Has(WORD id) const { return bits[id >> 3] & (1u << (id & 7)); }
    void Add(WORD id) { bits[id >> 3] = BYTE(bits[id >> 3] | (1u << (id & 7))); }
};

WORD PabidOf(const record_storage* node, size_t offset) {
    return ByteView(node->data, node->record_length).U16Or(offset, 0);
}

/* The chain the state works on: its walk's, else the loaded records of the item written. */
record_storage* FirstNode(chunkproc_info* state) {
    body_context* chain = state->chain;
    if (!chain) {
        rtitem_fields* fields = ItemFields(state->generation.item);
        chain = fields && fields->internal ? fields->internal->loaded_body : nullptr;
    }
    return chain ? chain->first_node : nullptr;
}

/* Fills the list with the definitions that a later reference uses, in chain
 * order, the first of each PABID only; returns the count. The first
 * definition of a PABID is the one listed whenever any is, so one pass finds
 * which PABIDs qualify and a second lists their first definitions. */
/* The scratch of one merge, from the heap. */
struct merge_work {
    pabid_set defined, used, listed, mapped, merged, hidden;
    pab_fields fields[PAB_LIST_MAX];
    WORD target[0x10000];
    WORD later[PAB_LIST_MAX]; /* the next listed definition of the same kind; 0 none */
    WORD order[PAB_LIST_MAX];
};

WORD ListUsedDefinitions(merge_work& w, record_storage* first, record_storage** list, WORD capacity) {
    pabid_set& defined = w.defined;
    pabid_set& used = w.used;
    pabid_set& listed = w.listed;
    defined.Clear();
    used.Clear();
    listed.Clear();
    for (record_storage* n = first; n; n = n->next) {
        if (n->record_type == SIG_CD_PABDEFINITION) {
            defined.Add(PabidOf(n, offsetof(CDPABDEFINITION, PABID)));
        } else if (n->record_type == SIG_CD_PABREFERENCE) {
            WORD id = PabidOf(n, offsetof(CDPABREFERENCE, PABID));
            if (defined.Has(id)) used.Add(id);
        }
    }
    WORD count = 0;
    for (record_storage* n = first; n && count < capacity; n = n->next) {
        if (n->record_type != SIG_CD_PABDEFINITION) continue;
        WORD id = PabidOf(n, offsetof(CDPABDEFINITION, PABID));
        if (!used.Has(id) || listed.Has(id)) continue;
        listed.Add(id);
        list[count++] = n;
    }
    return count;
}

/* The fields both equalities need equal: definitions of different kinds
 * never pair, so each is compared with the later ones of its kind only. */
bool KindBefore(const pab_fields& a, const pab_fields& b) {
    auto key = [](const pab_fields& f) {
        return std::make_tuple(f.length, f.justify, f.tabs, f.tabs ? f.tab_types : 0, f.line_spacing, f.before,
                               f.after, WORD(f.flags & kListBits), WORD(f.flags2 & kGroupBits2));
    };
    return key(a) < key(b);
}

/* Links each listed definition to the next one of its kind. */
void LinkKinds(merge_work& w, WORD count) {
    for (WORD i = 0; i < count; ++i) w.order[i] = i;
    std::stable_sort(w.order, w.order + count,
                     [&w](WORD a, WORD b) { return KindBefore(w.fields[a], w.fields[b]); });
    for (WORD i = 0; i < count; ++i) {
        const bool same = i + 1 < count && !KindBefore(w.fields[w.order[i]], w.fields[w.order[i + 1]]);
        w.later[w.order[i]] = same ? w.order[i + 1] : 0;
    }
}

/* Pairs each listed definition with the earliest listed one it equals
 * (itself when none); returns the pair count. */
WORD PairDefinitions(merge_work& w, record_storage* const* list, WORD count, const WORD* hideIds,
                     WORD hideCount, pab_equality equal, DWORD respectHidden, WORD* from, WORD* to) {
    pab_fields* fields = w.fields;
    pabid_set& mapped = w.mapped;
    mapped.Clear();
    w.hidden.Clear();
    for (WORD h = 0; h < hideCount; ++h) w.hidden.Add(hideIds[h]);
    for (WORD i = 0; i < count; ++i) {
        fields[i] = ReadFields(list[i]);
        fields[i].hide_formula = w.hidden.Has(fields[i].pabid);
    }
    LinkKinds(w, count);
    WORD pairs = 0;
    for (WORD b = 0; b < count; ++b) {
        const pab_fields& B = fields[b];
        if (mapped.Has(B.pabid)) continue;
        mapped.Add(B.pabid);
        from[pairs] = to[pairs] = B.pabid;
        ++pairs;
        /* Neither equality pairs a definition hidden by a formula, and two
         * lists (the later ones of B's kind are lists when B is one) never
         * render as one: no later definition need be asked. */
        if ((B.flags & PABFLAG_HIDE_IF) || (equal == EqualForRendering && (IsList(B) || B.hide_formula)))
            continue;
        for (WORD a = w.later[b]; a && pairs < count; a = w.later[a]) {
            const pab_fields& A = fields[a];
            if (mapped.Has(A.pabid) || A.pabid == B.pabid || !equal(A, B, respectHidden)) continue;
            mapped.Add(A.pabid);
            from[pairs] = A.pabid;
            to[pairs] = B.pabid;
            ++pairs;
        }
    }
    return pairs;
}

/* Points every reference whose PABID was merged at the definition kept. */
void RemapReferences(merge_work& w, record_storage* first, const WORD* from, const WORD* to, WORD pairs) {
    WORD* target = w.target;
    pabid_set& merged = w.merged;
    merged.Clear();
    for (WORD i = 0; i < pairs; ++i) {
        if (from[i] == to[i]) continue;
        merged.Add(from[i]);
        target[from[i]] = to[i];
    }
    auto remap = [&](record_storage* n, size_t offset) {
        ByteView view(n->data, n->record_length);
        WORD id = 0;
        if (view.U16(offset, &id) == kOK && merged.Has(id)) StoreU16(n->data + offset, target[id]);
    };
    for (record_storage* n = first; n; n = n->next) {
        switch (n->record_type) {
            case SIG_CD_PABREFERENCE:
                remap(n, offsetof(CDPABREFERENCE, PABID));
                break;
            case SIG_CD_PABHIDE:
                remap(n, offsetof(CDPABHIDE, PABID));
                break;
            case SIG_CD_PABFORMREF:
                remap(n, offsetof(CDPABFORMREF, SourcePABID));
                remap(n, offsetof(CDPABFORMREF, DestPABID));
                break;
            case SIG_CD_STYLENAME:
                remap(n, offsetof(CDSTYLENAME, PABID));
                break;
            default:
                break;
        }
    }
}

/* The list block: the pool's large path, and once more after the pool has
 * given its free blocks back. */
void* TakeListBlock(LSXLsiSession* session) {
    void* block = ORVEK_ALLOC(session, PAB_LIST_BLOCK, TRUE);
    if (block) return block;
    OrvekFreeUpExcess(session, TRUE, 4096);
    return ORVEK_ALLOC(session, PAB_LIST_BLOCK, TRUE);
}

bool TwoDefinitions(const record_storage* first) {
    int definitions = 0;
    for (const record_storage* n = first; n; n = n->next)
        if (n->record_type == SIG_CD_PABDEFINITION && ++definitions == 2) return true;
    return false;
}

WORD ListCapacity() {
    DWORD capacity = PAB_LIST_BLOCK / sizeof(record_storage*);
    return WORD(capacity < PAB_LIST_MAX ? capacity : PAB_LIST_MAX);
}

}  // namespace

STATUS ConsolidateParagraphForXML(chunkproc_info* state, const pab_render_lists* given) {
    if (!state || !state->session || !given) return kBadArgument;
    const pab_render_lists& lists = *given;
    LSXLsiSession* session = state->session;

    /* What an earlier merge left goes back first, the map arrays included. */
    ORVEK_FREE(session, *lists.nodes);
    ORVEK_FREE(session, *lists.map_from);
    ORVEK_FREE(session, *lists.map_to);
    *lists.nodes = nullptr;
    *lists.map_from = *lists.map_to = nullptr;
    *lists.node_count = *lists.node_capacity = *lists.map_count = *lists.hide_count = 0;

    /* Fewer than two definitions leave nothing to merge: the scratch of a
     * merge (some hundred kilobytes) is not taken for them. */
    record_storage* first = FirstNode(state);
    if (!TwoDefinitions(first)) return kOK;

    std::unique_ptr<merge_work> work(new (kCounted) merge_work);
    auto** list = work ? static_cast<record_storage**>(TakeListBlock(session)) : nullptr;
    if (!list) return kNoMemory;
    *lists.nodes = list;
    *lists.node_capacity = ListCapacity();

    for (record_storage* n = first; n; n = n->next) {
        if (n->record_type != SIG_CD_PABHIDE || *lists.hide_count >= PAB_HIDE_LIST_MAX) continue;
        lists.hide_ids[*lists.hide_count] = PabidOf(n, offsetof(CDPABHIDE, PABID));
        lists.hide_results[*lists.hide_count] = 0;
        ++*lists.hide_count;
    }

    const WORD count = ListUsedDefinitions(*work, first, list, *lists.node_capacity);
    *lists.node_count = count;
    if (count < 2) {
        ORVEK_FREE(session, list);
        *lists.nodes = nullptr;
        *lists.node_count = *lists.node_capacity = *lists.hide_count = 0;
        return kOK;
    }

    WORD* from = static_cast<WORD*>(ORVEK_ALLOC(session, count * sizeof(WORD), FALSE));
    WORD* to = from ? static_cast<WORD*>(ORVEK_ALLOC(session, count * sizeof(WORD), FALSE)) : nullptr;
    if (!to) {
        ORVEK_FREE(session, from);
        ORVEK_FREE(session, list);
        *lists.nodes = nullptr;
        *lists.node_count = *lists.node_capacity = *lists.hide_count = 0;
        return kNoMemory;
    }
    *lists.map_from = from;
    *lists.map_to = to;
    *lists.map_count = PairDefinitions(*work, list, count, lists.hide_ids, *lists.hide_count, EqualForRendering,
                                       lists.respect_hidden_formulas, from, to);
    *lists.hide_count = 0;
    RemapReferences(*work, first, from, to, *lists.map_count);
    return kOK;
}

STATUS ConsolidateParagraphForSpace(chunkproc_info* state) {
    if (!state || !state->session) return kBadArgument;
    LSXLsiSession* session = state->session;
    /* Fewer than two definitions leave nothing to merge: the scratch of a
     * merge (some hundred kilobytes) is not taken for them. */
    record_storage* first = FirstNode(state);
    if (!TwoDefinitions(first)) return kOK;

    std::unique_ptr<merge_work> work(new (kCounted) merge_work);
    auto** list = work ? static_cast<record_storage**>(TakeListBlock(session)) : nullptr;
    if (!list) return kNoMemory;
    const WORD count = ListUsedDefinitions(*work, first, list, ListCapacity());
    STATUS status = kOK;
    if (count > 0) {
        WORD* from = static_cast<WORD*>(ORVEK_ALLOC(session, count * sizeof(WORD), FALSE));
        WORD* to = from ? static_cast<WORD*>(ORVEK_ALLOC(session, count * sizeof(WORD), FALSE)) : nullptr;
        if (to) {
            WORD pairs = PairDefinitions(*work, list, count, nullptr, 0, EqualForSpace, 0, from, to);
            RemapReferences(*work, first, from, to, pairs);
        } else {
            status = kNoMemory;
        }
        ORVEK_FREE(session, from);
        ORVEK_FREE(session, to);
    }
    ORVEK_FREE(session, list);
    return status;
}
