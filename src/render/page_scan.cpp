/* The preparation scan of a top-level page: the highest paragraph id, the
 * hide-when formulas, hidden paragraphs, the font counters, the kinds of
 * tables and sections present, the border classes of table cells and the
 * paragraph classes; then the style element with the paragraph classes. */
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include <vadav/env.h>
#include <vadav/formula.h>

#include "base/bytes.h"
#include "base/handles.h"
#include "chunk/chunkproc.h"
#include "item/rtitem.h"
#include "render/page.h"
#include "session/pool.h"
#include "session/session.h"

namespace {

constexpr WORD kPabHide = 0xFFBB, kPabFormulaRef = 0x00BC, kTextEffect = 0xFFC3, kBidiText = 0xFFE4;
constexpr WORD kBidiTextEffect = 0xFFE5, kColor = 0x00D2, kLargeParagraph = 0xFF68;
constexpr WORD kPreTable = 0xFFFB, kHotspotBegin = 0xFFAD, kBar = 0xFFAC, kLayer = 0x006C;
constexpr char kOpener[] = "<style type=\"text/css\">";
constexpr size_t kOpenerLength = sizeof kOpener - 1;
constexpr WORD kBorderKeysPerScan = 20;
constexpr size_t kClassTextSize = 2048;

ByteView Bytes(const record_storage* r) { return ByteView(r->data, r->record_length); }

bool InRange(const xml_properties_info* ctx, const record_storage* r) {
    return r && (!ctx->last_record || r->sequence <= ctx->last_record->sequence);
}

bool IsText(WORD s) { return s == SIG_CD_TEXT || s == kBidiText; }

bool InList(const WORD* list, WORD count, WORD id, WORD* index = nullptr) {
    for (WORD i = 0; i < count && i < RENDER_HIDE_SLOTS; i++)
        if (list[i] == id) {
            if (index) *index = i;
            return true;
        }
    return false;
}

bool AddHidden(xml_properties_info* ctx, WORD id) {
    if (ctx->hidden_pabid_count + 1 > RENDER_HIDE_MAX) return false;
    ctx->hidden_pabids[ctx->hidden_pabid_count++] = id;
    return true;
}

/* ---- Scan 2: hide-when formulas ---- */

DWORD EvaluateHideFormula(xml_properties_info* ctx, const record_storage* r) {
    if (r->record_length <= 14) return 0;
    DWORD length = r->record_length - 14;
    std::string code((const char*)r->data + 14, length);
    code.resize(length + 4096, '\0');
    if (ctx->formula_true_mask & 0xBF) {
        const char* name = ctx->item ? ctx->item->field_name : nullptr;
        length = ReviseCompiledFormula(name, ctx->formula_true_mask, FALSE, &code[0], length, (DWORD)code.size() - 1);
    }
    HCOMPUTE compute = NULLHANDLE;
    if (NSFComputeStart(COMPUTE_NOFLAGS, code.data(), &compute) != kOK) return 0;
    ScopedMemory result;
    WORD resultLength = 0;
    DWORD answer = 0;
    if (NSFComputeEvaluate(compute, ItemNote(ctx), result.Out(), &resultLength, nullptr, nullptr, nullptr) == kOK) {
        LockedBlock value(result.get());
        ByteView v(value.get(), value ? resultLength : 0);
        double number = 0;
        WORD type = v.U16Or(0, 0);
        if (type == TYPE_NUMBER && v.Bytes(2, &number, sizeof number) == kOK) answer = number != 0;
        if (type == TYPE_NUMBER_RANGE && v.Bytes(6, &number, sizeof number) == kOK) answer = number != 0;
    }
    NSFComputeStop(compute);
    return answer;
}

void ScanHideFormulas(xml_properties_info* ctx) {
    for (record_storage* r = ctx->current_record; InRange(ctx, r); r = r->next) {
        ByteView v = Bytes(r);
        if (r->record_type == kPabHide) {
            WORD id = ConvertPABIDToMapping(ctx, v.U16Or(4, 0));
            DWORD result = EvaluateHideFormula(ctx, r);
            if (ctx->hide_formula_count + 1 <= RENDER_HIDE_MAX) {
                ctx->hide_formula_pabids[ctx->hide_formula_count] = id;
                ctx->hide_formula_results[ctx->hide_formula_count++] = result;
            }
        } else if (r->record_type == SIG_CD_PABDEFINITION && (v.U16Or(62, 0) & 0x0800)) {
            if (ctx->hide_flag_count + 1 <= RENDER_HIDE_MAX)
                ctx->hide_flag_pabids[ctx->hide_flag_count++] = ConvertPABIDToMapping(ctx, v.U16Or(4, 0));
        }
    }
}

/* ---- Scan 3 ---- */

struct scan_state {
    char keys[kBorderKeysPerScan][5];
    WORD key_count;
    DWORD list_image;
    /* The chain's formula references by mapped destination, in chain order;
     * made when the first definition asks. */
    bool references_indexed;
    std::unordered_map<WORD, std::vector<const record_storage*>> references;
};

void CountFont(xml_properties_info* ctx, const record_storage* r) {
    const record_storage* from = r;
    if (r->prev && r->prev->record_type == kTextEffect)
        from = r->prev;
    else if (r->prev && r->prev->record_type == SIG_CD_BEGIN && r->prev->prev &&
             r->prev->prev->record_type == kTextEffect)
        from = r->prev->prev;
    FONTID font = Bytes(from).U32Or(4, 0);
    BYTE face = (BYTE)font, colour = (BYTE)(font >> 16), size = (BYTE)(font >> 24);
    if (ctx->loop.face_usage[face] < 255) ctx->loop.face_usage[face]++;
    if (ctx->loop.size_usage[size] < 255) ctx->loop.size_usage[size]++;
    if (ctx->loop.colour_usage[colour] < 255) ctx->loop.colour_usage[colour]++;
}

void BorderClass(xml_properties_info* ctx, record_storage* cell, scan_state& scan) {
    ByteView v = Bytes(cell);
    if (ctx->table_level && ctx->table_level <= RENDER_TABLE_LEVELS)
        ctx->loop.table_cell_records[ctx->table_level - 1] = cell;
    ctx->loop.last_cell_left = v.U16Or(4, 0);
    ctx->loop.last_cell_right = v.U16Or(6, 0);
    WORD left, right, top, bottom;
    if (v.U8Or(11, 0) & 0x02) {
        WORD b = v.U16Or(12, 0);
        left = b & 0xF, right = (b >> 4) & 0xF, top = (b >> 8) & 0xF, bottom = (b >> 12) & 0xF;
    } else {
        BYTE b = v.U8Or(10, 0);
        left = b & 3, right = (b >> 2) & 3, top = (b >> 4) & 3, bottom = (b >> 6) & 3;
    }
    WORD width = 0;
    if (!AdjacentTableCellMatches(ctx, cell, 0x000F, left, &width, 1)) left = width;
    if (v.U8Or(15, 0) == 1 && !AdjacentTableCellMatches(ctx, cell, 0xF000, bottom, &width, 1)) bottom = width;
    if (Flag1(ctx, RF1_STANDARD_FONT_TAGS)) return;

    char key[24];
    snprintf(key, sizeof key, "%d%d%d%d", top, right, bottom, left);
    for (WORD i = 0; i < scan.key_count; i++)
        if (!strncmp(scan.keys[i], key, 4)) return;
    if (scan.key_count >= kBorderKeysPerScan) return;
    snprintf(scan.keys[scan.key_count++], 5, "%.4s", key);

    char text[256];
    bounded_text out(text, sizeof text);
    out.Format("td.brdr%.4s {", key);
    if (top == right && right == bottom && bottom == left) {
        if (top == 0)
            out.Put("border:none; ");
        else
            out.Format("border:%dpx solid black", top);
    } else {
        if (top) out.Format("border-top:%dpx solid black; ", top); else out.Put("border-top:none; ");
        if (left) out.Format("border-left:%dpx solid black; ", left); else out.Put("border-left:none; ");
        if (right) out.Format("border-right: %dpx solid black; ", right); else out.Put("border-right:none; ");
        if (bottom) out.Format("border-bottom: %dpx solid black; ", bottom); else out.Put("border-bottom:none; ");
        out.Truncate(out.size() - 2);
    }
    render_loop_state& loop = ctx->loop;
    if (loop.border_class_count >= RENDER_BORDER_CLASSES) return;
    char* copy = ORVEK_COPY(ctx->session, out.data(), 0);
    if (!copy) return;
    loop.border_class_texts[loop.border_class_count] = copy;
    snprintf(loop.border_class_keys[loop.border_class_count], 5, "%.4s", key);
    loop.border_class_count++;
}

bool HiddenByFlags(const xml_properties_info* ctx, WORD flags, WORD flags2) {
    bool preview = ctx->render_flags_3 & 0x100, web = ctx->render_flags_3 & 0x200;
    return (!preview && (flags & 0x0010)) || (preview && (flags & 0x0040)) || (!web && (flags & 0x8000)) ||
           (web && (flags2 & 0x0001));
}

/* Records of a hidden paragraph's text, which the scan passes over. */
bool PartOfHiddenRun(const record_storage* r) {
    switch (r->record_type) {
        case SIG_CD_TEXT:
        case kBidiText:
        case kTextEffect:
        case kBidiTextEffect:
        case kColor:
        case SIG_CD_PARAGRAPH:
        case 0x006E:
        case 0x006F:
        case kLargeParagraph:
            return true;
        case SIG_CD_BEGIN:
        case SIG_CD_END:
            return IsText(Bytes(r).U16Or(4, 0));
        default:
            return false;
    }
}

/* The formula reference that applies to the definition: the last one
 * before the record three after it (searched backwards up to the chain's
 * start) whose destination maps to the id. */
const record_storage* FormulaReference(const xml_properties_info* ctx, const record_storage* definition, WORD id,
                                       scan_state& scan) {
    if (!scan.references_indexed) {
        scan.references_indexed = true;
        const record_storage* head = definition;
        while (head->prev) head = head->prev;
        for (const record_storage* r = head; r; r = r->next)
            if (r->record_type == kPabFormulaRef)
                scan.references[ConvertPABIDToMapping(ctx, Bytes(r).U16Or(4, 0))].push_back(r);
    }
    const record_storage* start = definition->next ? definition->next : definition->prev;
    for (int i = 0; i < 2 && start && start->next && definition->next; i++) start = start->next;
    if (!start) return nullptr;
    auto found = scan.references.find(id);
    if (found == scan.references.end()) return nullptr;
    const std::vector<const record_storage*>& list = found->second;
    auto after = std::upper_bound(list.begin(), list.end(), start->sequence,
                                  [](DWORD sequence, const record_storage* r) { return sequence < r->sequence; });
    return after == list.begin() ? nullptr : *(after - 1);
}

bool HasTrueFormula(const xml_properties_info* ctx, WORD id) {
    WORD index = 0;
    return InList(ctx->hide_formula_pabids, ctx->hide_formula_count, id, &index) &&
           ctx->hide_formula_results[index] == 1;
}

/* Whether the visible-by-flags definition is hidden by a formula (its id
 * then recorded). */
bool HiddenByFormula(xml_properties_info* ctx, const record_storage* definition, WORD id, WORD flags,
                     scan_state& scan) {
    if (InList(ctx->hidden_pabids, ctx->hidden_pabid_count, id)) return true;
    WORD inHand = id;
    if (const record_storage* ref = FormulaReference(ctx, definition, id, scan)) {
        ByteView v = Bytes(ref);
        WORD destination = ConvertPABIDToMapping(ctx, v.U16Or(4, 0));
        WORD source = ConvertPABIDToMapping(ctx, v.U16Or(2, 0));
        if (InList(ctx->hidden_pabids, ctx->hidden_pabid_count, destination) ||
            (InList(ctx->hide_flag_pabids, ctx->hide_flag_count, destination) && HasTrueFormula(ctx, source))) {
            AddHidden(ctx, destination);
            return true;
        }
        inHand = source;
    }
    if ((flags & 0x0800) && HasTrueFormula(ctx, inHand)) return AddHidden(ctx, inHand);
    return false;
}

/* The class of one definition; the record the scan goes on with. */
record_storage* ParagraphClass(xml_properties_info* ctx, record_storage* r, scan_state& scan) {
    ByteView v = Bytes(r);
    WORD flags = v.U16Or(62, 0), flags2 = v.U16Or(68, 0);
    WORD id = ConvertPABIDToMapping(ctx, v.U16Or(4, 0));
    if (ctx->render_flags_2 & RF2_RESPECT_HIDDEN) {
        if (HiddenByFlags(ctx, flags, flags2)) {
            bool known = InList(ctx->hidden_pabids, ctx->hidden_pabid_count, id);
            if (known || AddHidden(ctx, id)) {
                record_storage* next = r->next;
                while (next && InRange(ctx, next) && PartOfHiddenRun(next)) next = next->next;
                return next ? next : r->next;
            }
        } else if (HiddenByFormula(ctx, r, id, flags, scan)) {
            return r->next;
        }
    }
    if (flags & (0x0400 | 0x1000)) AddToIndentList(ctx, r);
    bounded_text out(ctx->loop.markup_scratch, kClassTextSize);
    BuildPabClassText(ctx, (const BYTE*)r->data, r->record_length, out, &scan.list_image);
    render_loop_state& loop = ctx->loop;
    if (loop.pab_class_count < RENDER_PAB_CLASSES) {
        loop.pab_class_texts[loop.pab_class_count] = const_cast<char*>(FindSharedPabdef(ctx, out.data()));
        loop.pab_class_ids[loop.pab_class_count++] = id;
    }
    return r->next;
}

void ScanRecords(xml_properties_info* ctx) {
    scan_state scan{};
    record_storage* r = ctx->current_record;
    while (InRange(ctx, r)) {
        ByteView v = Bytes(r);
        record_storage* next = r->next;
        switch (r->record_type) {
            case SIG_CD_TEXT:
            case kBidiText:
                if (r->record_length > 8) CountFont(ctx, r);
                break;
            case kPreTable: {
                BYTE viewer = v.U8Or(20, 0);
                if (viewer == 8) ctx->loop.has_caption_tables = 1;
                if (viewer == 1) ctx->loop.has_onclick_tables = 1;
                if (viewer == 4 || (viewer == 5 && ((v.U32Or(4, 0) & 0x80) || (ctx->render_flags_6 & 0x1000))))
                    ctx->loop.has_tabbed_tables = 1;
                break;
            }
            case kHotspotBegin:
                if (v.U16Or(4, 0) == 12 || v.U16Or(4, 0) == 13) ctx->loop.has_sections = 1;
                break;
            case kBar:
                ctx->loop.has_sections = 1;
                break;
            case SIG_CD_TABLEBEGIN:
            case SIG_CD_NESTEDTABLEBEGIN:
                if (ctx->table_level < RENDER_TABLE_LEVELS - 1) ctx->table_level++;
                ctx->loop.table_cell_spacing[ctx->table_level - 1][0] = v.U16Or(8, 0);
                ctx->loop.table_cell_spacing[ctx->table_level - 1][1] = v.U16Or(10, 0);
                ctx->loop.table_cell_records[ctx->table_level - 1] = nullptr;
                break;
            case SIG_CD_TABLEEND:
            case SIG_CD_NESTEDTABLEEND:
                if (ctx->table_level) {
                    ctx->loop.table_cell_records[ctx->table_level - 1] = nullptr;
                    ctx->table_level--;
                }
                break;
            case SIG_CD_BEGIN:
                if (v.U16Or(4, 0) == kLayer) ctx->layer_level++;
                break;
            case SIG_CD_END:
                if (v.U16Or(4, 0) == kLayer && ctx->layer_level) ctx->layer_level--;
                break;
            case SIG_CD_TABLECELL:
            case SIG_CD_NESTEDTABLECELL:
                if (ctx->render_flags_1 & 0x4000) BorderClass(ctx, r, scan);
                break;
            case SIG_CD_PABDEFINITION: {
                bool restored = (ctx->render_flags_5 & 0x800) && r->next &&
                                r->next->record_type == SIG_CD_STYLENAME && Bytes(r->next).U8Or(10, 0);
                if (!restored) next = ParagraphClass(ctx, r, scan);
                break;
            }
            default:
                break;
        }
        r = next;
    }
}

/* ---- The style element ---- */

bool EndsWithOpener(const xml_properties_info* ctx) {
    DWORD length = PageLength(ctx);
    return length > 22 && length < ctx->page_buffer_size &&
           !memcmp(ctx->page_buffer + length - kOpenerLength, kOpener, kOpenerLength);
}

STATUS WriteStyleBlock(xml_properties_info* ctx, DWORD start, bool opener) {
    PageMoveToEnd(ctx);
    render_option_reader read(ctx);
    if (read.Text("AddStyleSheetInfo=")) PageAppend(ctx, read.value());
    bool standard = Flag1(ctx, RF1_STANDARD_FONT_TAGS);
    if (standard && !(ctx->render_flags_4 & RF4_HYBRID_FONT_TAGS)) {
        if (EndsWithOpener(ctx))
            PageSetLength(ctx, PageLength(ctx) - kOpenerLength);
        else if (opener && PageLength(ctx) > start + kOpenerLength)
            return PageAppend(ctx, "</style>");
        return 0;
    }
    bool anyClass = false;
    for (WORD i = 0; i < ctx->loop.pab_class_count && !anyClass; i++)
        anyClass = ctx->loop.pab_class_texts[i] && *ctx->loop.pab_class_texts[i];
    /* Classes without declarations write nothing: no empty style element. */
    if ((!anyClass || standard) && EndsWithOpener(ctx)) {
        PageSetLength(ctx, PageLength(ctx) - kOpenerLength);
        return 0;
    }
    if (ctx->render_flags_2 & 0x1) return 0;
    const char* newline =
        (ctx->render_flags_1 & (RF1_ADD_NEWLINES_NL | RF1_ADD_NEWLINES_CRLF)) && !(ctx->encoding_flags & ENC_QP)
            ? "\n"
            : "";
    STATUS status = PageAppend(ctx, newline);
    for (WORD i = 0; i < ctx->loop.pab_class_count && !status; i++) {
        if (i % 20 == 0 && PageDue(ctx, 0)) status = FlushXMLPage(ctx, 0, 0);
        const char* text = ctx->loop.pab_class_texts[i];
        if (!text || !*text || status) continue;
        WORD id = ctx->loop.pab_class_ids[i];
        const char* element = OrderedList(ctx, id)                 ? "ol"
                              : UnorderedList(ctx, id)             ? "ul"
                              : (ctx->render_flags_4 & 0x100) != 0 ? "p"
                                                                   : "div";
        char head[48];
        snprintf(head, sizeof head, "%s.pabid%d {", element, id);
        status = PageAppend(ctx, head);
        if (!status) status = PageAppend(ctx, text);
        if (!status) status = PageAppend(ctx, "}");
        if (!status) status = PageAppend(ctx, newline);
    }
    if (!status) status = PageAppend(ctx, "</style>");
    return status;
}

}  // namespace

STATUS WritePreparationScan(xml_properties_info* ctx) {
    PageMoveToEnd(ctx);
    DWORD start = PageLength(ctx);
    bool opener = !(ctx->render_flags_2 & 0x1);
    if (opener) {
        STATUS status = PageAppend(ctx, kOpener);
        if (status) return status;
    }
    ctx->table_level = ctx->layer_level = 0;
    if (debug_level >= 3) AddInLogMessageText("PrXMLStr - Step 3", 0);
    render_loop_state& loop = ctx->loop;
    loop.face_usage[1] = 50;
    loop.size_usage[10] = 50;
    loop.colour_usage[0] = 50;
    loop.has_caption_tables = loop.has_onclick_tables = loop.has_tabbed_tables = loop.has_sections = 0;
    ctx->max_pab_id = 0;
    if (ctx->chunk_state) memset(ctx->chunk_state->current_pabdef, 0, sizeof ctx->chunk_state->current_pabdef);

    for (record_storage* r = ctx->current_record; InRange(ctx, r); r = r->next) {
        if (r->record_type != SIG_CD_PABDEFINITION) continue;
        WORD id = Bytes(r).U16Or(4, 0);
        if (id > ctx->max_pab_id) ctx->max_pab_id = id;
    }
    ScanHideFormulas(ctx);
    ScanRecords(ctx);
    return WriteStyleBlock(ctx, start, opener);
}

void ClearRenderClassTables(xml_properties_info* ctx) {
    render_loop_state& loop = ctx->loop;
    for (WORD i = 0; i < loop.border_class_count && i < RENDER_BORDER_CLASSES; i++) {
        if (loop.border_class_texts[i]) ORVEK_FREE(ctx->session, loop.border_class_texts[i]);
        loop.border_class_texts[i] = nullptr;
    }
    loop.border_class_count = 0;
    loop.pab_class_count = 0;
}
