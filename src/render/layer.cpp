/* Layers: a positioned box of rich text written as a div whose inline style
 * comes from the layer's positioning, box-size and background records, with
 * the content rendered inside it by the record loop. */
#include <vadav/env.h>

#include "render/idname.h"
#include "render/loop_internal.h"
#include "session/csslength.h"
#include "session/session.h"

namespace {

/* Layers inside layers deeper than this are not rendered (crafted brackets
 * would otherwise nest the loop without bound). */
constexpr WORD kLayerNestingMax = 32;

void Trace(const char* text) {
    if (debug_level > 2) AddInLogMessageText("%s", 0, text);
}

/* A length value of a positioning or box-size record (host form) at offset. */
void AppendLength(bounded_text& style, const char* name, ByteView record, size_t offset) {
    length_value_info value{};
    value.flags = record.U16Or(offset, 0);
    DWORD low = record.U32Or(offset + 8, 0), high = record.U32Or(offset + 12, 0);
    const uint64_t bits = (uint64_t)high << 32 | low;
    memcpy(&value.value, &bits, sizeof value.value);
    value.unit = record.U8Or(offset + 16, 0);
    char text[96] = "";
    /* "auto" and "inherit" stand alone in CSS: the size kept beside them
     * is the editor's, not part of the value. */
    if (value.flags & LENGTH_FLAG_AUTO)
        snprintf(text, sizeof text, "auto");
    else if (value.flags & LENGTH_FLAG_INHERIT)
        snprintf(text, sizeof text, "inherit");
    else
        FormatLengthValue(&value, text, sizeof text);
    style.Put(name);
    style.Put(text);
    style.Put("; ");
}

const char* SchemeText(BYTE scheme) {
    switch (scheme) {
        case 0:
            return "static; ";
        case 2:
            return "relative; ";
        case 3:
            return "fixed; ";
        default:
            return "absolute; ";
    }
}

bool EndsSearch(const record_storage* r) { return Sig(r) == SIG_CD_END || Sig(r) == SIG_CD_PARAGRAPH; }

/* The declarations of the layer's records up to stop. */
void LayerStyle(const record_storage* first, const record_storage* stop, bounded_text& style) {
    for (const record_storage* r = first; r && r != stop; r = r->next) {
        ByteView b = RecordBytes(r);
        if (Sig(r) == SIG_CD_POSITIONING) {
            style.Put("position: ");
            style.Put(SchemeText(b.U8Or(2, 0)));
            AppendLength(style, "top: ", b, 8);
            AppendLength(style, "left: ", b, 32);
            style.Format("z-index: %ld; ", (long)(int32_t)b.U32Or(4, 0));
        } else if (Sig(r) == SIG_CD_BOXSIZE) {
            AppendLength(style, "width: ", b, 8);
            AppendLength(style, "height: ", b, 32);
        } else if (Sig(r) == SIG_CD_LAYER_BACKGROUND_COLOR && (b.U16Or(2, 0) & 0x1)) {
            style.Format("background-color: rgb(%d,%d,%d); ", b.U8Or(4, 0), b.U8Or(5, 0), b.U8Or(6, 0));
        }
    }
}

/* The END that closes the layer begun before from (brackets nest); null
 * when the chain ends first. */
record_storage* LayerEnd(record_storage* from) {
    int depth = 1;
    for (record_storage* r = from; r; r = r->next) {
        if (Sig(r) == SIG_CD_BEGIN) depth++;
        if (Sig(r) == SIG_CD_END && --depth == 0) return r;
    }
    return nullptr;
}

/* Only paragraph references and definitions, text effects and colours
 * before the layer's END. */
bool LayerEmpty(const record_storage* from) {
    for (const record_storage* r = from; r; r = r->next) {
        const WORD s = Sig(r);
        if (s == SIG_CD_END && InnerSig(r) == SIG_CD_LAYER) return true;
        if (s != SIG_CD_PABREFERENCE && s != SIG_CD_PABDEFINITION && s != SIG_CD_TEXTEFFECT &&
            s != SIG_CD_COLOR)
            return false;
    }
    return true;
}

/* Past the layer's END without rendering; the loop does not see that END,
 * so the layer's level is given back here. */
void SkipLayer(xml_properties_info* ctx, record_storage* from) {
    record_storage* end = LayerEnd(from);
    ctx->current_record = end ? end->next : nullptr;
    if (ctx->layer_level) ctx->layer_level--;
}

STATUS WriteLayerOpening(xml_properties_info* ctx, record_storage* layer, record_storage* stop) {
    STATUS status = Append(ctx, "<div");
    for (record_storage* r = layer->next; r && r != stop && status == kOK; r = r->next)
        if (Sig(r) == SIG_CD_IDNAME) {
            status = CalculateXMLIDName((const BYTE*)r->data, r->record_length, ctx, nullptr, nullptr, 0);
            break;
        }
    char* scratch = ctx->loop.markup_scratch;
    bounded_text style(scratch, sizeof ctx->loop.markup_scratch);
    style.Put(" style=\"");
    style.Put(ctx->inline_style_open ? ctx->inline_style_open : "");
    LayerStyle(layer->next, stop, style);
    style.Put(ctx->inline_style_close ? ctx->inline_style_close : "");
    style.Put("\">");
    if (status == kOK) status = Append(ctx, style.data());
    return status;
}

}  // namespace

STATUS RenderXMLLayer(xml_properties_info* ctx, WORD, WORD nestingLevel) {
    Trace("PXMLL - IN");
    record_storage* layer = ctx ? ctx->current_record : nullptr;
    if (!layer) return kOK;
    if (Sig(layer) == SIG_CD_BEGIN ? InnerSig(layer) != SIG_CD_LAYER : Sig(layer) != SIG_CD_LAYER) return kOK;
    if (ctx->layer_level > kLayerNestingMax) {
        AddInLogMessageText("Layers nested deeper than %u are not rendered", 0, (unsigned)kLayerNestingMax);
        SkipLayer(ctx, layer->next);
        return kBadArgument;
    }
    record_storage* stop = layer->next;
    while (stop && !EndsSearch(stop)) stop = stop->next;
    STATUS status = WriteLayerOpening(ctx, layer, stop);

    if (status == kOK && Sig(stop) != SIG_CD_END && !LayerEmpty(stop ? stop->next : nullptr)) {
        ctx->current_record = stop;
        status = ProcessXMLStream(ctx, SIG_CD_LAYER, nestingLevel, 0);
        if (status == kOK) status = Append(ctx, "</div>");
    } else {
        /* An empty layer (or one whose start did not fit) is closed at once. */
        if (status == kOK) status = Append(ctx, "</div>");
        if (Sig(stop) == SIG_CD_END) {
            ctx->current_record = stop->next;
            if (ctx->layer_level) ctx->layer_level--;
        } else {
            SkipLayer(ctx, stop);
        }
    }
    Trace("PXMLL - OUT");
    ctx->loop.at_cell_start = 0;
    return status;
}
