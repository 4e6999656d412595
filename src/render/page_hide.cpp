/* Hidden paragraphs of the preparation scan: the hide-when formulas of the
 * range evaluated, and each paragraph definition tested against its flags,
 * its formula and the formula a formula reference hands it. */
#include <string.h>

#include <algorithm>
#include <string>

#include <vadav/formula.h>

#include "base/bytes.h"
#include "base/handles.h"
#include "item/rtitem.h"
#include "render/page_internal.h"

namespace {

// Works out which paragraph definitions of the rendered range are hidden and gathers their ids in
// the context's lists. ScanHideFormulas has to run first: it stores the formula results and notes
// the definitions that ask for a formula; ScanHiddenParagraph then tests one definition at a time
// against those lists. Paragraph ids pass through ConvertPABIDToMapping before they are stored or
// compared, so a raw id must not be looked up here. The lists only grow in this code, while
// hide_scan_state keeps the index of formula references between calls.
constexpr WORD kPabHide = 0xFFBB, kPabFormulaRef = 0x00BC, kTextEffect = 0xFFC3, kBidiText = 0xFFE4;
constexpr WORD kBidiTextEffect = 0xFFE5, kColor = 0x00D2, kLargeParagraph = 0xFF68;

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

// Gives 1 when the formula yields a non-zero number (2.5 counts as 1) and 0 for an empty formula,
// a failed call or a result of another type. HasTrueFormula compares with exactly 1, so a failure
// never hides a paragraph.
DWORD EvaluateHideFormula(xml_properties_info* ctx, const record_storage* r) {
    if (r->record_length <= 14) return 0;
    DWORD length = r->record_length - 14;
    std::string code((const char*)r->data + 14, length);
    // ReviseCompiledFormula rewrites the code in place, so the copy has 4096 spare zero bytes to
    // grow into. A formula of 100 bytes gets a buffer of 4196 and a limit of 4195, which keeps the
    // last zero out of reach.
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
        // In a range the first number lies four bytes further on than a single number does; later
        // entries are not looked at.
        if (type == TYPE_NUMBER_RANGE && v.Bytes(6, &number, sizeof number) == kOK) answer = number != 0;
    }
    NSFComputeStop(compute);
    return answer;
}

// One match is enough. Bit 0x0010 hides outside preview and 0x0040 inside it; 0x8000 hides when
// the web bit is clear and 0x0001 of the second word when it is set.
bool HiddenByFlags(const xml_properties_info* ctx, WORD flags, WORD flags2) {
    bool preview = ctx->render_flags_3 & 0x100, web = ctx->render_flags_3 & 0x200;
    return (!preview && (flags & 0x0010)) || (preview && (flags & 0x0040)) || (!web && (flags & 0x8000)) ||
           (web && (flags2 & 0x0001));
}

/* Records of a hidden paragraph's text, which the scan passes over. */
bool PartOfHiddenRun(const record_storage* r) {
    // Table and layer records are left out on purpose of balance: the caller counts nesting levels
    // from them, so a skip must stop there. Begin and end records count only when they enclose
    // text.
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
                                       hide_scan_state& scan) {
    // Indexed once, over the whole chain and not just the range, so references ahead of the range
    // count too. Records linked in later would not be found.
    if (!scan.indexed) {
        scan.indexed = true;
        const record_storage* head = definition;
        while (head->prev) head = head->prev;
        for (const record_storage* r = head; r; r = r->next)
            if (r->record_type == kPabFormulaRef)
                scan.references[ConvertPABIDToMapping(ctx, Bytes(r).U16Or(4, 0))].push_back(r);
    }
    // With records 11, 12 and 13 after definition 10, the search starts at 13. Near the end of the
    // chain it starts at the last record, and for a definition that is itself last, at the one
    // before it.
    const record_storage* start = definition->next ? definition->next : definition->prev;
    for (int i = 0; i < 2 && start && start->next && definition->next; i++) start = start->next;
    if (!start) return nullptr;
    auto found = scan.references.find(id);
    if (found == scan.references.end()) return nullptr;
    const std::vector<const record_storage*>& list = found->second;
    // The binary search relies on sequence numbers rising along the chain. It finds the first
    // reference past the start, so the one before it is the answer, the start record itself
    // included.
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
                     hide_scan_state& scan) {
    // An id hidden once hides later definitions that map to it, without another look at their
    // formulas.
    if (InList(ctx->hidden_pabids, ctx->hidden_pabid_count, id)) return true;
    WORD inHand = id;
    if (const record_storage* ref = FormulaReference(ctx, definition, id, scan)) {
        ByteView v = Bytes(ref);
        WORD destination = ConvertPABIDToMapping(ctx, v.U16Or(4, 0));
        WORD source = ConvertPABIDToMapping(ctx, v.U16Or(2, 0));
        // The source's true formula hides the destination only when ScanHideFormulas noted the
        // destination as asking for a formula.
        if (InList(ctx->hidden_pabids, ctx->hidden_pabid_count, destination) ||
            (InList(ctx->hide_flag_pabids, ctx->hide_flag_count, destination) && HasTrueFormula(ctx, source))) {
            AddHidden(ctx, destination);
            return true;
        }
        inHand = source;
    }
    // Tested with the source's id when a reference applies, otherwise with the definition's own.
    if ((flags & 0x0800) && HasTrueFormula(ctx, inHand)) return AddHidden(ctx, inHand);
    return false;
}

}  // namespace

void ScanHideFormulas(xml_properties_info* ctx) {
    for (record_storage* r = ctx->current_record; InRange(ctx, r); r = r->next) {
        ByteView v = Bytes(r);
        if (r->record_type == kPabHide) {
            WORD id = ConvertPABIDToMapping(ctx, v.U16Or(4, 0));
            DWORD result = EvaluateHideFormula(ctx, r);
            // Results past the limit are dropped, and lookups then find no formula for those ids.
            // An id met twice is stored twice; InList returns the first.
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



record_storage* ScanHiddenParagraph(xml_properties_info* ctx, record_storage* definition, hide_scan_state& scan) {
    ByteView v = Bytes(definition);
    WORD flags = v.U16Or(62, 0), flags2 = v.U16Or(68, 0);
    WORD id = ConvertPABIDToMapping(ctx, v.U16Or(4, 0));
    if (HiddenByFlags(ctx, flags, flags2)) {
        bool known = InList(ctx->hidden_pabids, ctx->hidden_pabid_count, id);
        if (!known && !AddHidden(ctx, id)) return nullptr;
        // The next definition is not part of the run, so it ends the skip and gets its own test.
        record_storage* next = definition->next;
        while (next && InRange(ctx, next) && PartOfHiddenRun(next)) next = next->next;
        // Null would mean shown to the caller, so a run that uses up the chain resumes right after
        // the definition.
        return next ? next : definition->next;
    }
    // Hiding by formula skips no text: the scan still sees the records that follow.
    if (HiddenByFormula(ctx, definition, id, flags, scan)) return definition->next;
    return nullptr;
}
