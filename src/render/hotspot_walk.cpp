/* The hotspot renderer: the walk over one hotspot's records from its begin
 * to its end, the dispatch by begin record and type, the content rendered
 * one level deeper (with the anchor written again when a nested paragraph
 * closed it), and the closing at the hotspot end. */
#include <cstring>

#include "render/controls.h"
#include "render/hotspot.h"
#include "render/hotspot_internal.h"

namespace {

constexpr WORD kContinuationBegin = SIG_CD_V5HOTSPOTBEGIN;

bool IsHotspotEndSig(WORD s) {
    return s == SIG_CD_HOTSPOTEND || s == SIG_CD_V4HOTSPOTEND || s == SIG_CD_V5HOTSPOTEND;
}
bool IsBeginSig(WORD s) { return s == SIG_CD_HOTSPOTBEGIN || s == SIG_CD_V4HOTSPOTBEGIN || s == kContinuationBegin; }

/* Brackets the walk passes without rendering (link records and section bars). */
bool IsPassedBracket(WORD inner) { return inner == SIG_CD_LINK2 || inner == SIG_CD_LINKEXPORT2 || inner == SIG_CD_BAR; }
/* ENDs the walk passes; any other END returns. */
bool IsPassedEnd(WORD inner) { return IsPassedBracket(inner) || IsTextSig(inner); }

bool IsContentSig(WORD s) {
    switch (s) {
        case SIG_CD_PARAGRAPH:
        case SIG_CD_PABREFERENCE:
        case SIG_CD_GRAPHIC:
        case SIG_CD_TABLEBEGIN:
        case SIG_CD_NESTEDTABLEBEGIN:
        case SIG_CD_PABDEFINITION:
        case SIG_CD_TEXT:
        case SIG_CD_BIDI_TEXT:
        case SIG_CD_PRETABLEBEGIN:
        case SIG_CD_BAR: /* the loop writes the section and keeps its bar */
            return true;
        default:
            return false;
    }
}

bool PastRange(const xml_properties_info* ctx, const record_storage* r) {
    return !r || (ctx->last_record && r->sequence > ctx->last_record->sequence);
}

void StepOverV4EndBracket(xml_properties_info* ctx, const hotspot_call& call) {
    record_storage* r = ctx->current_record;
    if (call.opened_by_begin && Sig(r) == SIG_CD_END && InnerSig(r) == SIG_CD_V4HOTSPOTEND)
        ctx->current_record = r->next;
}

void RaiseDepth(xml_properties_info* ctx) {
    render_loop_state& loop = ctx->loop;
    if (loop.begin_depth < kHotspotDepthLimit) loop.begin_depth++;
    loop.begin_stack[loop.begin_depth] = nullptr;
}
void LowerDepth(xml_properties_info* ctx) {
    if (ctx->loop.begin_depth) ctx->loop.begin_depth--;
}

/* Whether a continuation up to its 0xAE holds anything to render. */
bool ContinuationHasContent(const record_storage* r) {
    for (; r && Sig(r) != SIG_CD_V4HOTSPOTEND; r = r->next) {
        const WORD s = Sig(r);
        if (s == SIG_CD_V4HOTSPOTBEGIN) {
            const WORD type = ReadHotspotBegin(r).type;
            if (type == 12 || type == 13 || type == HOTSPOTREC_TYPE_BUTTON) return true;
            continue;
        }
        if (IsTextSig(s)) {
            if (r->record_length > 8) return true;
            continue;
        }
        if ((s == SIG_CD_BEGIN || s == SIG_CD_END) && IsTextSig(InnerSig(r))) continue;
        if (s == SIG_CD_HREF || s == SIG_CD_COLOR || s == kContinuationBegin || s == SIG_CD_TARGET) continue;
        return true;
    }
    return false;
}

/* An empty continuation: the record after its 0xAE becomes current. */
bool SkipEmptyContinuation(xml_properties_info* ctx, const hotspot_call& call) {
    record_storage* r = ctx->current_record->next;
    if (ContinuationHasContent(r)) return false;
    while (r && Sig(r) != SIG_CD_V4HOTSPOTEND) r = r->next;
    if (!r) return false;
    ctx->current_record = r->next;
    StepOverV4EndBracket(ctx, call);
    return true;
}

/* Inside an open link the nested render stops before the first text after
 * a paragraph, so that the anchor a paragraph closed opens again before
 * that text; null when no paragraph follows within the hotspot. */
record_storage* ParagraphBoundary(const xml_properties_info* ctx, record_storage* r) {
    bool paragraph = false;
    for (r = r->next; r && !PastRange(ctx, r) && !IsHotspotStop(Sig(r)); r = r->next) {
        if (Sig(r) == SIG_CD_PARAGRAPH) paragraph = true;
        if (paragraph && IsTextSig(Sig(r))) return r->prev;
    }
    return nullptr;
}

/* Content one level deeper; true in *returnNow when the enclosing bracket closed. */
STATUS RenderContent(xml_properties_info* ctx, hotspot_call& call, bool* returnNow) {
    const bool anchorBefore = TagOnXMLStack(ctx, "</a>", 0);
    record_storage* start = ctx->current_record;
    ctx->loop.at_cell_start = 0;
    record_storage* last = ctx->last_record;
    record_storage* boundary = call.link_open && start ? ParagraphBoundary(ctx, start) : nullptr;
    if (boundary) ctx->last_record = boundary;
    STATUS status = ProcessXMLStream(ctx, call.bracket, WORD(call.nesting + 1), 0);
    ctx->last_record = last;
    if (status) return status;
    record_storage* r = ctx->current_record;
    if (call.bracket && call.nesting && r && Sig(r->prev) == SIG_CD_END &&
        EndSignatureMatchesBeginning(call.bracket, InnerSig(r->prev))) {
        *returnNow = true;
        return kOK;
    }
    if (anchorBefore && !TagOnXMLStack(ctx, "</a>", 0) && call.link_open && call.anchor_start_set &&
        call.anchor_end_set && !call.opening_tag.empty()) {
        PageMoveToEnd(ctx);
        const DWORD length = PageLength(ctx);
        if (PageMarkHolds(ctx, call.anchor_end) && length == call.anchor_end.offset + 4)
            PageSetLength(ctx, call.anchor_end.offset); /* only the anchor's own closing was written */
        else
            status = Append(ctx, call.opening_tag.c_str());
        PushXMLStack(ctx, "</a>");
    }
    if (r == start && r) ctx->current_record = r->next; /* the nested render took nothing */
    return status;
}

/* Embedded views and controls: their renderers write the element (each
 * answers only for its own kind and leaves current_record), then the
 * hotspot is passed. */
STATUS PassEmbedded(xml_properties_info* ctx, const hotspot_call& call, WORD signature) {
    if (ctx->render_flags_4 & RF4_LOG_IMPROVEMENTS) ctx->improvement_count++;
    STATUS written = ProcessXMLEmbeddedView(ctx, signature);
    if (!written) written = ProcessXMLEmbeddedCtl(ctx, signature);
    if (written == kNoMemory) return written; /* the page is full */
    record_storage* r = ctx->current_record;
    while (r && !IsHotspotStop(Sig(r))) r = r->next;
    if (signature == SIG_CD_V4HOTSPOTBEGIN) {
        while (r && (IsHotspotEndSig(Sig(r)) || Sig(r) == 0xFFEA || Sig(r) == 0xFFF7 ||
                     (Sig(r) == SIG_CD_END && !IsTextSig(InnerSig(r)))))
            r = r->next;
    }
    ctx->current_record = r;
    LowerDepth(ctx);
    StepOverV4EndBracket(ctx, call);
    return kOK;
}

/* Buttons: every button record up to the first stop record goes to the
 * button renderer; the record that stopped the run is left current. */
STATUS RenderButtons(xml_properties_info* ctx) {
    STATUS status = kOK;
    record_storage* r = ctx->current_record;
    for (; r && !PastRange(ctx, r) && !IsHotspotStop(Sig(r)) && !status; r = r->next) {
        if (Sig(r) != SIG_CD_BUTTON) continue;
        if (ctx->render_flags_4 & RF4_LOG_IMPROVEMENTS) ctx->improvement_count++;
        ctx->current_record = r;
        status = ProcessXMLButton(ctx, SIG_CD_BUTTON);
        PageMoveToEnd(ctx);
    }
    ctx->current_record = r;
    return status;
}

/* After a button run that met the hotspot end: the run of ends passed (an
 * END of a hotspot end stops it), the depth lowered, and for a version-4
 * begin the END bracketing its end passed when the call stepped over a BEGIN. */
void PassButtonEnds(xml_properties_info* ctx, const hotspot_call& call, bool v4) {
    record_storage* r = ctx->current_record;
    for (; r; r = r->next) {
        const WORD s = Sig(r);
        if (s == SIG_CD_END) {
            if (InnerSig(r) == SIG_CD_HOTSPOTEND || InnerSig(r) == SIG_CD_V4HOTSPOTEND) break;
        } else if (!IsHotspotEndSig(s)) {
            break;
        }
    }
    LowerDepth(ctx);
    if (v4 && call.opened_by_begin && Sig(r) == SIG_CD_END && InnerSig(r) == SIG_CD_V4HOTSPOTEND) r = r->next;
    ctx->current_record = r;
}

bool IsEmbeddedType(WORD signature, WORD type) {
    return type == HOTSPOTREC_TYPE_EMBEDDEDVIEW || type == HOTSPOTREC_TYPE_EMBEDDEDCTL ||
           (type == 35 && signature == SIG_CD_V4HOTSPOTBEGIN);
}

enum class begin_outcome { kNext, kReturn };

/* A version-4 hotspot begin. */
begin_outcome V4Begin(xml_properties_info* ctx, hotspot_call& call, STATUS* status) {
    const hotspot_begin begin = ReadHotspotBegin(ctx->current_record);
    MarkAnchorStart(ctx, call);
    RaiseDepth(ctx);
    if (IsEmbeddedType(begin.signature, begin.type)) {
        *status = PassEmbedded(ctx, call, begin.signature);
        return begin_outcome::kReturn;
    }
    if (begin.type == HOTSPOTREC_TYPE_BUTTON) {
        *status = RenderButtons(ctx);
        if (*status || !ctx->current_record || !IsHotspotEndSig(Sig(ctx->current_record)))
            return begin_outcome::kNext; /* a table boundary: the walk goes on there */
        PassButtonEnds(ctx, call, true);
        return begin_outcome::kReturn;
    }
    const bool suppressed = (ctx->render_flags_3 & 0x40) != 0;
    if (begin.type == HOTSPOTREC_TYPE_HOTLINK && !call.link_open && !suppressed) {
        if (begin.flags & HSF_URL) {
            *status = OpenHotspotUrlLink(ctx, call, begin);
        } else if (begin.flags & HSF_DOCLINK) {
            *status = RenderHotspotDoclink(ctx, call);
            return begin_outcome::kReturn;
        }
    } else if (begin.type == HOTSPOTREC_TYPE_HOTREGION && !call.link_open && !suppressed) {
        *status = OpenHotspotAction(ctx, call, begin);
    }
    ctx->current_record = ctx->current_record->next;
    return begin_outcome::kNext;
}

/* A hotspot begin (0xFFA9). */
void Begin(xml_properties_info* ctx, hotspot_call& call, STATUS* status, begin_outcome* outcome) {
    record_storage* r = ctx->current_record;
    const hotspot_begin begin = ReadHotspotBegin(r);
    if (Sig(r->prev) != SIG_CD_V4HOTSPOTBEGIN) RaiseDepth(ctx);
    *outcome = begin_outcome::kNext;
    if (IsEmbeddedType(begin.signature, begin.type)) {
        *status = PassEmbedded(ctx, call, begin.signature);
        *outcome = begin_outcome::kReturn;
        return;
    }
    if (begin.type == HOTSPOTREC_TYPE_FILE || begin.type == 10) {
        *status = RenderHotspotAttachment(ctx, call, begin);
        return;
    }
    if (begin.type == HOTSPOTREC_TYPE_BUTTON) {
        RenderButtons(ctx); /* the plain form keeps the walk's status */
        if (ctx->current_record && IsHotspotEndSig(Sig(ctx->current_record))) PassButtonEnds(ctx, call, false);
        return;
    }
    const bool popupType = begin.type == HOTSPOTREC_TYPE_POPUP || begin.type == HOTSPOTREC_TYPE_MOUSEOVER;
    if (popupType && (begin.flags & 0x40000) && (begin.flags & HSF_FORMULA) && !begin.data.empty()) {
        bool done = false;
        *status = RenderComputedText(ctx, call, begin, &done);
        if (done) *outcome = begin_outcome::kReturn;
        return;
    }
    if (popupType && !(begin.flags & 0x40000) && !call.link_open) {
        *status = OpenHotspotPopup(ctx, call, begin);
        ctx->current_record = r->next;
        return;
    }
    if (begin.type == HOTSPOTREC_TYPE_POPUP && (begin.flags & 0x40000) && !(begin.flags & HSF_FORMULA)) {
        while (r && Sig(r) != SIG_CD_HOTSPOTEND) r = r->next; /* the walk meets that end */
        ctx->current_record = r;
        return;
    }
    ctx->current_record = r->next;
}

/* Closes what the hotspot opened at its end record and passes the end. */
STATUS CloseHotspot(xml_properties_info* ctx, hotspot_call& call, DWORD savedLinkOpen) {
    if (call.link_open) {
        if (call.abbr_open && TagOnXMLStack(ctx, "</abbr>", 0)) {
            PopXMLStack(ctx, "</abbr>", 1, 1, 0, 0, 0);
            call.abbr_open = false;
        } else if (TagOnXMLStack(ctx, "</a>", 0)) {
            PopXMLStack(ctx, "</a>", 1, 1, 0, 0, 0);
        }
        call.link_open = false;
        ctx->loop.link_open = savedLinkOpen;
    }
    for (std::string* close : {&call.wrapper_close, &ctx->attachment_wrapper_close}) {
        if (close->empty()) continue;
        PageMoveToEnd(ctx);
        const STATUS status = PageAppend(ctx, close->c_str());
        close->clear();
        if (status) return status;
    }
    CloseXMLSectionAtHotspotEnd(ctx);
    ctx->image_note_pending = 0; /* an attachment kept the section containers open */
    LowerDepth(ctx);
    PageMoveToEnd(ctx);
    record_storage* r = ctx->current_record;
    if (Sig(r) == SIG_CD_HOTSPOTEND && Sig(r->next) == SIG_CD_HOTSPOTEND) r = r->next;
    r = r->next;
    if (Sig(r) == SIG_CD_END) r = r->next;
    ctx->current_record = r;
    return kOK;
}

/* A language span record with its id (0x6F). */
STATUS LanguageSpan(xml_properties_info* ctx) {
    render_loop_state& loop = ctx->loop;
    const DWORD id = RecordBytes(ctx->current_record).U32Or(4, 0);
    loop.language_span_open = 1;
    STATUS status = kOK;
    const char first = loop.language_tag[0];
    const bool letter = (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z');
    if (id != loop.language_id || !letter) {
        loop.language_id = id;
        status = GetLanguageAbbrevFromNote(ItemNote(ctx), id, loop.language_tag, sizeof loop.language_tag);
        if (status) {
            loop.language_span_open = 0;
            loop.language_tag[0] = '\0';
            loop.language_id = 0;
        }
    }
    ctx->current_record = ctx->current_record->next;
    return status;
}

}  // namespace

STATUS RenderXMLHotspot(xml_properties_info* ctx, WORD nestedDatatype, WORD nestingLevel) {
    hotspot_call call;
    call.nesting = nestingLevel;
    call.bracket = nestedDatatype;
    const DWORD savedLinkOpen = ctx->loop.link_open;
    ctx->image_note_pending = 0;
    if (Sig(ctx->current_record) == SIG_CD_BEGIN) {
        call.opened_by_begin = true;
        ctx->current_record = ctx->current_record->next;
    }
    if (IsBeginSig(Sig(ctx->current_record))) call.bracket = Sig(ctx->current_record);
    STATUS status = kOK;
    while (!status && !PastRange(ctx, ctx->current_record)) {
        record_storage* r = ctx->current_record;
        const WORD s = Sig(r);
        bool returnNow = false;
        if (s == SIG_CD_TABLECELL || s == SIG_CD_NESTEDTABLECELL) {
            ctx->current_record = r->next;
        } else if (IsContentSig(s) || (s == SIG_CD_BEGIN && !IsPassedBracket(InnerSig(r)))) {
            status = RenderContent(ctx, call, &returnNow);
        } else if (s == SIG_CD_BEGIN) {
            ctx->current_record = r->next;
        } else if (s == SIG_CD_END) {
            if (!IsPassedEnd(InnerSig(r))) return kOK;
            ctx->current_record = r->next;
        } else if (IsTableEndSig(s)) {
            if (call.nesting) return kOK;
            ctx->current_record = r->next;
        } else if (s == 0x6E) {
            ctx->loop.language_span_open = 0;
            ctx->current_record = r->next;
        } else if (s == 0x6F) {
            status = LanguageSpan(ctx);
        } else if (s == kContinuationBegin) {
            if (SkipEmptyContinuation(ctx, call)) return kOK;
            MarkAnchorStart(ctx, call);
            ctx->current_record = r->next;
        } else if (s == SIG_CD_V4HOTSPOTBEGIN || s == SIG_CD_HOTSPOTBEGIN) {
            begin_outcome outcome;
            if (s == SIG_CD_V4HOTSPOTBEGIN)
                outcome = V4Begin(ctx, call, &status);
            else
                Begin(ctx, call, &status, &outcome);
            if (call.link_open && !call.abbr_open) ctx->loop.link_open = 1;
            if (outcome == begin_outcome::kReturn) return status;
        } else if (s == SIG_CD_HREF) {
            status = RenderHotspotResource(ctx, call);
            if (call.link_open) ctx->loop.link_open = 1;
        } else if (s == SIG_CD_LINK2 || s == SIG_CD_LINKEXPORT2) {
            status = RenderHotspotLinkRecord(ctx, call);
            if (call.link_open) ctx->loop.link_open = 1;
        } else if (IsHotspotEndSig(s)) {
            return CloseHotspot(ctx, call, savedLinkOpen);
        } else {
            ctx->current_record = r->next;
        }
        if (returnNow) return kOK;
    }
    StepOverV4EndBracket(ctx, call);
    return status;
}
