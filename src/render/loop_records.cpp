/* The record loop: each record of the range dispatched by its signature to
 * what writes its markup, BEGIN/END brackets rendered by nested calls, and
 * the page test after most records that hands a page on or stops a page
 * that would overflow. */
#include <string.h>

#include <vadav/env.h>

#include "render/loop_internal.h"
#include "session/session.h"

namespace {

// The loop hands the current record to Dispatch until the range ends, where the last record's
// sequence is included and a null last_record means the end of the chain. Handlers share
// ctx->current_record and must leave it at the next record to render; they either move it
// themselves or let Dispatch pass the record. Their result steers the loop: kLoopPageTest measures
// the page, kLoopEndTest goes straight to the next record, and kLoopReturn leaves a nested call.
// Begin opens such calls through ProcessXMLStream, and End or PreviousEndClosesCall decides when
// one is finished.
bool InRange(const xml_properties_info* ctx, const record_storage* r) {
    return r && (!ctx->last_record || r->sequence <= ctx->last_record->sequence);
}

void Pass(xml_properties_info* ctx) {
    if (ctx->current_record) ctx->current_record = ctx->current_record->next;
}

void Trace(const char* text, STATUS status) {
    if (debug_level > 2) AddInLogMessageText("%s", status, text);
}

/* The break a paragraph owes, written before the next paragraph or run
 * unless the cell has nothing in it yet. */
STATUS PayOwedBreak(xml_properties_info* ctx) {
    if (ctx->loop.break_owed != 1) return kOK;
    // Cleared before the break is written, so a failed write is not tried again.
    ctx->loop.break_owed = 0;
    STATUS status = kOK;
    if (ctx->loop.at_cell_start != 1) status = AddBRElement(ctx, 0, 0);
    ctx->table_level_words[TableLevel(ctx)] = 0;
    return status;
}

bool IsEmptyBracketEnd(const record_storage* r) { return Sig(r) == SIG_CD_END; }

// Brackets around these contents open no nested call: Begin steps inside and End steps past, both
// at the same level.
bool InnerIsTextLike(WORD inner) {
    return inner == SIG_CD_TEXT || inner == SIG_CD_BIDI_TEXT || inner == SIG_CD_HORIZONTALRULE ||
           inner == SIG_CD_PRETABLEBEGIN;
}

bool InnerIsHotspot(WORD inner) {
    return inner == SIG_CD_V4HOTSPOTBEGIN || inner == SIG_CD_HOTSPOTBEGIN || inner == SIG_CD_V5HOTSPOTBEGIN;
}

loop_next Begin(xml_properties_info* ctx, loop_call& call, STATUS* status) {
    record_storage* b = ctx->current_record;
    record_storage* n = b->next;
    // A BEGIN with nothing after it ends the records.
    if (!n) {
        ctx->current_record = nullptr;
        return call.level ? kLoopReturn : kLoopPageTest;
    }
    // An empty bracket is passed whole, its END included, so End never sees it.
    if (IsEmptyBracketEnd(n)) {
        ctx->current_record = n->next;
        return call.level ? kLoopReturn : kLoopPageTest;
    }
    const WORD inner = InnerSig(b);
    if (InnerIsTextLike(inner)) {
        ctx->current_record = n;
        return kLoopEndTest;
    }
    if (inner == SIG_CD_LAYER) {
        // Counted in both modes. With RF1_STANDARD_FONT_TAGS the layer goes on to the general
        // nested call below; otherwise ProcessXMLLayer renders it.
        ctx->layer_level++;
        if (!Flag1(ctx, RF1_STANDARD_FONT_TAGS)) {
            // The outermost layer sets the base level and clears it again. Begun at call level 0
            // it sets 1; a layer inside it, begun at call level 2, compares 3 with 1 and leaves
            // the base alone.
            if (ctx->loop.layer_base_level == 0) ctx->loop.layer_base_level = (WORD)(call.level + 1);
            *status = ProcessXMLLayer(ctx, call.nested, (WORD)(call.level + 1));
            if (call.level + 1 <= ctx->loop.layer_base_level) ctx->loop.layer_base_level = 0;
            return kLoopEndTest;
        }
    } else if (inner == SIG_CD_FIELD || inner == 0xFFF7) {
        *status = ProcessXMLField(ctx, call.nested);
        return kLoopEndTest;
    } else if (InnerIsHotspot(inner)) {
        // A hotspot renderer starts at the record after the BEGIN, whereas the field and layer
        // renderers above are entered with the BEGIN itself still current.
        ctx->current_record = n;
        *status = ProcessXMLHotspot(ctx, inner, (WORD)(call.level + 1));
        record_storage* c = ctx->current_record;
        // The bracket around a V4 hotspot end is passed here, so that End does not take it for the
        // close of the surrounding call.
        if (Sig(c) == SIG_CD_END && InnerSig(c) == SIG_CD_V4HOTSPOTEND) ctx->current_record = c->next;
        return kLoopEndTest;
    }
    ctx->current_record = n;
    *status = ProcessXMLStream(ctx, inner, (WORD)(call.level + 1), 0);
    if (*status) call.delivery_failed = true; /* a nested call fails only by a full page or a delivery */
    if (!ctx->current_record) return call.level ? kLoopReturn : kLoopPageTest;
    // The nested call may already have passed the END that belongs to this call, so the record
    // just behind is checked before going on.
    if (call.Nested() && PreviousEndClosesCall(ctx, call)) return kLoopReturn;
    return kLoopPageTest;
}

loop_next End(xml_properties_info* ctx, loop_call& call) {
    record_storage* e = ctx->current_record;
    const WORD inner = InnerSig(e);
    if (InnerIsTextLike(inner)) {
        ctx->current_record = e->next;
        // From level 2 on, the END of a text-like bracket also finishes a call opened for a
        // hotspot or a table. At lower levels, or in other calls, it is only passed.
        const WORD d = call.nested;
        if (call.level >= 2 && (d == SIG_CD_V4HOTSPOTBEGIN || d == SIG_CD_HOTSPOTBEGIN ||
                                d == SIG_CD_V5HOTSPOTBEGIN || d == SIG_CD_PRETABLEBEGIN || d == SIG_CD_TABLEBEGIN))
            return kLoopReturn;
        return kLoopEndTest;
    }
    if (inner == SIG_CD_LAYER) {
        // The test keeps the counter from going below zero when an END has no counted BEGIN.
        if (ctx->layer_level) ctx->layer_level--;
        if (!Flag1(ctx, RF1_STANDARD_FONT_TAGS)) {
            // The division is popped only if it is on the stack, as the layer's contents may have
            // closed it already.
            if (TagOnXMLStack(ctx, "</div>", 1)) PopXMLStack(ctx, "</div>", 1, 0, 0, 0, 0);
            if (call.level) {
                ctx->current_record = e->next;
                return kLoopReturn;
            }
        }
    }
    ctx->current_record = e->next;
    if (call.level == 0) return kLoopPageTest;
    // An END that does not match the call's own BEGIN is passed and the call goes on.
    if (call.nested && EndSignatureMatchesBeginning(call.nested, inner)) {
        record_storage* c = ctx->current_record;
        // Run text starts at byte 8, so a record of length 8 is an empty run; right after a
        // section bar's END it is dropped.
        if (inner == SIG_CD_BAR && IsTextSig(Sig(c)) && c->record_length == 8) ctx->current_record = c->next;
        return kLoopReturn;
    }
    return kLoopPageTest;
}

// Serves a hotspot record met without a BEGIN around it. In a nested call a following END is
// stepped over first, because PreviousEndClosesCall looks at the record before the current one.
loop_next HotspotDirect(xml_properties_info* ctx, loop_call& call, STATUS* status) {
    *status = ProcessXMLHotspot(ctx, call.nested, (WORD)(call.level + 1));
    if (call.Nested()) {
        record_storage* c = ctx->current_record;
        // The END is passed only if a record follows, which keeps the current record non-null for
        // the check below.
        if (Sig(c) == SIG_CD_END && c->next) ctx->current_record = c->next;
        if (ctx->current_record && PreviousEndClosesCall(ctx, call)) return kLoopReturn;
    }
    return kLoopPageTest;
}

loop_next HotspotEnd(xml_properties_info* ctx, loop_call& call) {
    CloseXMLSectionAtHotspotEnd(ctx);
    // A nested call leaves the end record current for its caller; RenderHotspotContents, for one,
    // steps over it after the nested stream returns.
    if (call.level) return kLoopReturn;
    const WORD sig = Sig(ctx->current_record);
    Pass(ctx);
    // At the outermost level a second HOTSPOTEND directly after the first is passed with it.
    if (sig == SIG_CD_HOTSPOTEND && Sig(ctx->current_record) == SIG_CD_HOTSPOTEND) Pass(ctx);
    return kLoopPageTest;
}

/* A run that begins a paragraph: after its reference, or after a BEGIN
 * that follows the reference. */
bool StartsParagraph(const record_storage* t) {
    const record_storage* p = t->prev;
    if (Sig(p) == SIG_CD_PABREFERENCE) return true;
    return Sig(p) == SIG_CD_BEGIN && Sig(p->prev) == SIG_CD_PABREFERENCE;
}

bool LooksLikePassthruText(const xml_properties_info* ctx, const record_storage* t) {
    if (!((ctx->render_flags_5 & RF5_BRUND_LINKS) || ctx->mime_note_mode || ctx->collection)) return false;
    // The length must be at least 13 before bytes 8 and 9 and the last byte are read.
    // WriteXMLPassthruText then drops both square brackets: a record of length 20 yields the 10
    // bytes from offset 9.
    if (t->record_length <= 12 || !t->data) return false;
    return t->data[8] == '[' && t->data[9] == '<' && t->data[t->record_length - 1] == ']';
}

STATUS WriteRun(xml_properties_info* ctx, const loop_call& call) {
    // A run gets its own p element only when no paragraph, list item or division is open around
    // it.
    const bool wrap = (ctx->render_flags_5 & 0x200) && !TagOnXMLStack(ctx, "</p>", 0) &&
                      !TagOnXMLStack(ctx, "</li>", 0) && !TagOnXMLStack(ctx, "</div>", 0);
    STATUS status = wrap ? Append(ctx, "<p>") : kOK;
    if (!status) status = ProcessXMLText(ctx, call.nested, 0);
    if (!status && wrap) status = Append(ctx, "</p>");
    return status;
}

loop_next Text(xml_properties_info* ctx, loop_call& call, STATUS* status) {
    Trace("PrXMLStr - Step 5b", *status);
    *status = PayOwedBreak(ctx);
    if (*status) return kLoopPageTest;
    // Cleared only after PayOwedBreak, which reads it to leave out the break at the start of a
    // cell.
    ctx->loop.at_cell_start = 0;
    record_storage* t = ctx->current_record;
    if (StartsParagraph(t) && OnlySpacesAndTabsToEndOfParagraph(t)) {
        const record_storage* n = t->next;
        // A paragraph of only blanks is still written as a normal run near the start (sequence up
        // to 5), at the end of the records, or before a V4 hotspot. Otherwise ProcessXMLText gets
        // 1 as its last argument.
        const bool keep = t->sequence <= 5 || !n || Sig(n) == SIG_CD_V4HOTSPOTBEGIN ||
                          (Sig(n) == SIG_CD_BEGIN && InnerSig(n) == SIG_CD_V4HOTSPOTBEGIN);
        *status = keep ? WriteRun(ctx, call) : ProcessXMLText(ctx, call.nested, 1);
    } else if (LooksLikePassthruText(ctx, t)) {
        *status = WriteXMLPassthruText(ctx, call);
        return kLoopPageTest;
    } else {
        *status = WriteRun(ctx, call);
    }
    if (*status && *status != kNoMemory) call.delivery_failed = true; /* the run's own flush */
    Trace("PrXMLStr - Step 5b - after", *status);
    if (!ctx->current_record && call.level) return kLoopReturn;
    return kLoopPageTest;
}

STATUS Paragraph(xml_properties_info* ctx) {
    // The earlier break is paid before a new one is owed. Two paragraph records in a row thus
    // write one break at most, and the second stays owed until a run or another paragraph record
    // follows. Inside a large paragraph no new break is owed.
    STATUS status = PayOwedBreak(ctx);
    if (!ctx->loop.in_large_paragraph) ctx->loop.break_owed = 1;
    Pass(ctx);
    return status;
}

STATUS LanguageBegin(xml_properties_info* ctx) {
    render_loop_state& loop = ctx->loop;
    loop.language_span_open = 1;
    const DWORD id = RecordBytes(ctx->current_record).U32Or(4, 0);
    const char first = loop.language_tag[0];
    // The tag found last is reused when the id is the same and the tag starts with a letter, which
    // saves a lookup in the note.
    if (id == loop.language_id && ((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) return kOK;
    loop.language_id = id;
    STATUS status = GetLanguageAbbrevFromNote(ItemNote(ctx), id, loop.language_tag, sizeof loop.language_tag);
    if (status) {
        // A failed lookup also forgets the id, so the next record with that id asks again.
        loop.language_span_open = 0;
        loop.language_id = 0;
        loop.language_tag[0] = '\0';
    }
    return status;
}

void TraceObject(const char* text) {
    if (debug_level > 2) AddInLogMessageText("%s", 0, text);
}

// A case that returns has had its handler move the current record, or leaves that to the caller; a
// case that breaks relies on the shared Pass at the end. A new handler must follow one of the two,
// or a record is rendered twice or skipped.
loop_next Dispatch(xml_properties_info* ctx, loop_call& call, STATUS* status) {
    record_storage* r = ctx->current_record;
    switch (Sig(r)) {
        case SIG_CD_BEGIN:
            return Begin(ctx, call, status);
        case SIG_CD_END:
            return End(ctx, call);
        case SIG_CD_TEXT:
        case SIG_CD_BIDI_TEXT:
            return Text(ctx, call, status);
        case SIG_CD_PARAGRAPH:
            *status = Paragraph(ctx);
            return kLoopPageTest;
        case SIG_CD_PABREFERENCE:
            return StartXMLParagraph(ctx, call, status);
        case SIG_CD_LARGE_PARAGRAPH:
            ctx->loop.in_large_paragraph = (RecordBytes(r).U16Or(6, 0) & 0x1) ? 1 : 0;
            break;
        case 0x006F:
            *status = LanguageBegin(ctx);
            break;
        case 0x006E:
            ctx->loop.language_span_open = 0;
            break;
        case SIG_CD_HORIZONTALRULE:
            *status = WriteHorizontalRule(ctx);
            break;
        case SIG_CD_ANCHOR:
            *status = WriteXMLAnchor(ctx);
            break;
        case SIG_CD_HTMLBEGIN:
            *status = WriteXMLPassthruHTML(ctx, call);
            return kLoopPageTest;
        case SIG_CD_BAR:
            *status = WriteXMLSection(ctx, call);
            break;
        case SIG_CD_TABLEBEGIN:
        case SIG_CD_NESTEDTABLEBEGIN:
        case SIG_CD_PRETABLEBEGIN:
        case SIG_CD_TABLECELL:
        case SIG_CD_NESTEDTABLECELL:
        case SIG_CD_TABLEEND:
        case SIG_CD_NESTEDTABLEEND:
            return HandleXMLTableRecord(ctx, call, status);
        case SIG_CD_HOTSPOTBEGIN:
        case SIG_CD_V4HOTSPOTBEGIN:
        case SIG_CD_V5HOTSPOTBEGIN:
            return HotspotDirect(ctx, call, status);
        case SIG_CD_HOTSPOTEND:
        case SIG_CD_V4HOTSPOTEND:
        case SIG_CD_V5HOTSPOTEND:
            return HotspotEnd(ctx, call);
        case SIG_CD_GRAPHIC:
            TraceObject("About to enter PXMLGr");
            *status = ProcessXMLGraphic(ctx, call.nested, (WORD)(call.level + 1));
            TraceObject("After PXMLGr");
            break;
        case SIG_CD_LINK2:
        case SIG_CD_LINKEXPORT2:
            TraceObject("PrXMLStr - About to ProcessXMLDoclink");
            *status = ProcessXMLDoclink(ctx, call.nested, call.level, 1, 0);
            TraceObject("PrXMLStr - Done with ProcessXMLDoclink");
            break;
        case SIG_CD_FIELD:
            // The results of the field and keyword renderers are not kept, so their failure does
            // not stop the loop.
            ProcessXMLField(ctx, call.nested);
            break;
        case SIG_CD_KEYWORD:
            ProcessXMLKeyword(ctx, 0, 0, 0);
            break;
        case SIG_CD_LAYOUT:
            *status = ProcessXMLLayout(ctx, (WORD)(call.level + 1));
            return kLoopPageTest;
        // Records of other signatures are passed without markup.
        default:
            break;
    }
    Pass(ctx);
    return kLoopPageTest;
}

/* The page test: with the output event the page goes out at three quarters
 * of the portion size; without it a page within 500 bytes of its capacity is
 * an overflow. *handed tells that a flush ran, *overflow that the loop must
 * take the error end. */
STATUS PageTest(xml_properties_info* ctx, bool* handed, bool* overflow) {
    const DWORD n = PageLength(ctx);
    // With a portion size set, only the flush limits the page; the capacity test below is not
    // reached.
    if (ctx->event_chunk_size) {
        if (n > FlushMark(ctx) && PageHandedOn(ctx)) {
            *handed = true;
            STATUS status = FlushXMLPage(ctx, 0, 0);
            if (status) *overflow = true; /* a failed delivery ends the rendering with its status */
            return status;
        }
        return kOK;
    }
    // With a capacity of 64000, a length of 63500 still passes and 63501 is an overflow.
    if (n + 500 > ctx->page_buffer_size) {
        *overflow = true;
        ctx->out.cut |= OutputCutBit(3); /* the rest of the page is not written */
        return kNoMemory;
    }
    return kOK;
}

}  // namespace

// Looks one record back for an END that finishes this call. Besides a matching signature, a text
// END counts when the call was opened for a V4 hotspot, a pre-table or a table. A null current
// record gives false.
bool PreviousEndClosesCall(const xml_properties_info* ctx, const loop_call& call) {
    const record_storage* c = ctx->current_record;
    const record_storage* p = c ? c->prev : nullptr;
    if (Sig(p) != SIG_CD_END) return false;
    const WORD inner = InnerSig(p);
    if (EndSignatureMatchesBeginning(call.nested, inner)) return true;
    const WORD d = call.nested;
    return (d == SIG_CD_V4HOTSPOTBEGIN || d == SIG_CD_PRETABLEBEGIN || d == SIG_CD_TABLEBEGIN) && inner == SIG_CD_TEXT;
}

STATUS ProcessXMLRecords(xml_properties_info* ctx, WORD nestedDatatype, WORD nestingLevel, int mode,
                         STATUS status) {
    if (!ctx) return kBadArgument;
    loop_call call{nestedDatatype, nestingLevel, mode, 0, false};
    bool overflow = false;
    // A status other than kOK, whether passed in or set by a handler, ends the loop at this test.
    while (!overflow && status == kOK && InRange(ctx, ctx->current_record)) {
        if (ControlBreak && ControlBreak()) {
            OrvekPostMessage("RAVIK: Interrupted by user!");
            // An interruption ends the loop like the end of the range, so the stream is still
            // finished, with kOK.
            break;
        }
        loop_next next = Dispatch(ctx, call, &status);
        if (status == kNoMemory || call.delivery_failed) {
            overflow = true; /* the page could not take what was written */
            break;
        }
        // A finished nested call returns without the page test and without FinishXMLStream; its
        // caller goes on with the same page.
        if (next == kLoopReturn) return kOK;
        if (next == kLoopPageTest) {
            bool handed = false;
            STATUS tested = PageTest(ctx, &handed, &overflow);
            // The handler's status is replaced only when a flush ran or the page overflowed;
            // otherwise it stands for the loop condition.
            if (handed || overflow) status = tested;
        }
    }
    // Only an overflow or failed delivery reaches FinishXMLStream as an error. Any other handler
    // failure has stopped the loop but is reported as kOK.
    if (!overflow) status = kOK;
    return FinishXMLStream(ctx, nestingLevel, mode, status);
}
