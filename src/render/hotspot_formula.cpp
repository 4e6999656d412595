/* The text a hotspot's compiled formula gives on the rendered note: URLs,
 * popup texts and computed text of hotspots whose data is a formula. */
#include <algorithm>
#include <cstring>
#include <vector>

#include <vadav/formula.h>

#include "base/handles.h"
#include "render/hotspot_internal.h"
#include "session/formulatext.h"
#include "session/session.h"

namespace {

constexpr size_t kFormulaLimit = 65341;

}  // namespace

std::string HotspotFormulaText(xml_properties_info* ctx, std::string_view compiled, STATUS* status) {
    *status = kOK;
    std::vector<char> code(kFormulaLimit + 1, '\0');
    DWORD length = DWORD(std::min(compiled.size(), kFormulaLimit));
    if (length) memcpy(code.data(), compiled.data(), length);
    if (ctx->formula_true_mask & 0xBF)
        length = ReviseCompiledFormula(nullptr, ctx->formula_true_mask, FALSE, code.data(), length,
                                       DWORD(code.size()));
    HCOMPUTE compute = NULLHANDLE;
    *status = NSFComputeStart(COMPUTE_NOFLAGS, code.data(), &compute);
    if (*status) return {}; /* a formula that cannot start gives no text */
    ScopedMemory result;
    WORD resultLength = 0;
    STATUS evaluated = NSFComputeEvaluate(compute, ItemNote(ctx), result.Out(), &resultLength, nullptr, nullptr,
                                          nullptr);
    std::string text;
    if (evaluated == kOK) {
        LockedBlock locked(result.get());
        if (locked) text = FormulaResultText(locked.as<BYTE>(), resultLength);
    }
    const STATUS stopped = NSFComputeStop(compute);
    *status = stopped ? stopped : evaluated;
    if (text.size() > kFormulaLimit) text.resize(kFormulaLimit);
    return text;
}

STATUS RenderComputedText(xml_properties_info* ctx, hotspot_call& call, const hotspot_begin& begin, bool* done) {
    *done = false;
    STATUS status = kOK;
    const std::string text = HotspotFormulaText(ctx, begin.data, &status);
    record_storage* r = ctx->current_record;
    ctx->current_record = r->next;
    if (text.empty()) return status; /* the hotspot's own text renders */
    LSXLsiSession* session = ctx->session;
    const size_t n = std::min(text.size(), size_t(SESSION_SCRATCH_SIZE - 1));
    memcpy(session->scratch, text.data(), n);
    session->scratch[n] = '\0';
    session->scratch_length = WORD(n);
    record_storage* t = r->next;
    while (t && !IsHotspotStop(Sig(t)) && !IsTextSig(Sig(t))) t = t->next;
    if (!t || !IsTextSig(Sig(t))) {
        const STATUS written = CopyTranslatedText(ctx, text.data(), DWORD(text.size()), nullptr, 1, 0, 0, 0, 0);
        return status ? status : written;
    }
    ctx->loop.computed_text = 1;
    ctx->current_record = t;
    const STATUS written = ProcessXMLText(ctx, begin.signature, 0);
    ctx->loop.computed_text = 0;
    record_storage* after = t->next;
    ctx->current_record = after;
    /* The hotspot's own end is left to the walk, which closes it and lowers
     * the depth, so that a section around the hotspot still finds its own. */
    if (after && IsHotspotStop(Sig(after)) && !IsTableEndSig(Sig(after)) && !IsCellSig(Sig(after)))
        return status ? status : written;
    if (call.opened_by_begin && Sig(after) == SIG_CD_END && InnerSig(after) == SIG_CD_V4HOTSPOTEND)
        ctx->current_record = after->next;
    *done = true;
    return status ? status : written;
}
