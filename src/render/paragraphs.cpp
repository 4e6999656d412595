/* Tests the render loop and the text and table renderers make on records:
 * nesting signatures, blank paragraph rests, paragraph-definition ids
 * through the context's maps and hide lists, alignment, HTML font sizes and
 * the list of paragraph definitions with list or indent styles. */
#include "base/bytes.h"
#include "records/transforms.h"
#include "render/render_internal.h"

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

record_storage* IndentRecord(const xml_properties_info* ctx, WORD pabid) {
    WORD mapped = ConvertPABIDToMapping(ctx, pabid);
    for (int i = 0; i < RENDER_INDENT_SLOTS && ctx->loop.indent_list[i]; i++)
        if (PabIdOf(ctx->loop.indent_list[i]) == mapped) return ctx->loop.indent_list[i];
    return nullptr;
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
    for (WORD i = 0; i < ctx->pabid_map_count; i++)
        if (ctx->pabid_map_from[i] == pabid) return ctx->pabid_map_to[i];
    return pabid;
}

BOOL PABIDIsMapped(const xml_properties_info* ctx, WORD pabid) {
    if (!ctx->pabid_map_to) return FALSE;
    for (WORD i = 0; i < ctx->pabid_map_count; i++)
        if (ctx->pabid_map_to[i] == pabid) return TRUE;
    return FALSE;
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
    WORD mapped = ConvertPABIDToMapping(ctx, pabid);
    DWORD here = ctx->current_record->sequence;
    for (int i = (int)ctx->pab_node_count - 1; i >= 0; i--) {
        const record_storage* node = ctx->pab_nodes[i];
        if (!node || node->sequence > here || PabIdOf(node) != mapped) continue;
        WORD justify = Bytes(node).U16Or(kJustify, 0);
        return justify == 1 ? " align='right'" : justify == 3 ? " align='center'" : fallback;
    }
    return fallback;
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
            WORD mapped = ConvertPABIDToMapping(ctx, Bytes(r).U16Or(2, 0));
            for (const record_storage* back = r->prev; back; back = back->prev) {
                if (back->record_type == SIG_CD_PABDEFINITION && PabIdOf(back) == mapped) {
                    definition = back;
                    break;
                }
            }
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
    for (int i = 0; i < RENDER_INDENT_SLOTS; i++) {
        if (ctx->loop.indent_list[i] == record) return;
        if (!ctx->loop.indent_list[i]) {
            ctx->loop.indent_list[i] = record;
            return;
        }
    }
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
