/* The actions at a chunk's start, on each record inside it and at its end:
 * the frames every operation runs in, and the dispatch to the operations'
 * own actions. A modifying operation writes every record it keeps through
 * the record sink. */
#include <stddef.h>

#include <vadav/cdrecords.h>

#include "base/bytes.h"
#include "chunk/engine.h"
#include "item/rtitem.h"
#include "records/builders.h"
#include "session/session.h"

namespace {

/* The existence probe (operation 1, a1 2315) answers at the first start. */
constexpr DWORD kExistsProbe = 2315;
constexpr WORD kAppendText = 2361;

bool IsHotspotBoundary(WORD s) {
    return s == SIG_CD_HOTSPOTBEGIN || s == SIG_CD_V4HOTSPOTBEGIN || s == SIG_CD_HOTSPOTEND ||
           s == SIG_CD_V4HOTSPOTEND;
}
WORD EndedElement(const char* record, WORD signature, DWORD length) {
    return signature == SIG_CD_END ? ByteView(record, length).U16Or(offsetof(CDENDRECORD, Signature), 0) : 0;
}

void MarkModified(chunkproc_info* s) {
    if (rtitem_fields* fields = ItemFields(s->generation.item)) fields->modified = 1;
}

STATUS WriteParagraph(chunkproc_info* s) {
    return CopyCDUpdated(s->paragraph_template, SIG_CD_PARAGRAPH, sizeof s->paragraph_template,
                         &s->generation);
}

/* The paragraph definition still owed, then a reference to the paragraph in force. */
STATUS WriteParagraphReference(chunkproc_info* s) {
    cd_generation_context* g = &s->generation;
    if (s->pabdef_pending) {
        WORD length = ByteView(g->pabdef_template, PABDEF_TEMPLATE_SIZE).U16Or(2, PABDEF_TEMPLATE_SIZE);
        if (length > PABDEF_TEMPLATE_SIZE) length = PABDEF_TEMPLATE_SIZE;
        if (STATUS status = CopyCDUpdated(g->pabdef_template, SIG_CD_PABDEFINITION, length, g)) return status;
        s->pabdef_pending = 0;
    }
    return CopyCDUpdated(s->current_pabref, SIG_CD_PABREFERENCE, sizeof s->current_pabref, g);
}

/* The operation's text in the item's font, changed by the operation's font
 * when the item's pen is on or a font was given; a colour that the font
 * gives goes in a colour record bracketed with the text. */
STATUS WriteAppendedText(chunkproc_info* s) {
    cd_generation_context* g = &s->generation;
    rtitem_fields* fields = ItemFields(g->item);
    BYTE header[CDTEXT_HEADER_SIZE];
    ItemTextHeader(g->item, header);
    _internal_SESS* in = s->session->internal;
    in->font_override_rgb = 0;
    in->font_override_color_flags = 0;
    if ((fields && fields->permanent_pen) || s->text_operand2) {
        FONTID font = LoadU32(header + offsetof(CDTEXT, FontID));
        ApplyFontOverride(&font, &in->font_override_rgb, &in->font_override_color_flags, &s->font_override[0],
                          &s->font_override_apply[0]);
        StoreU32(header + offsetof(CDTEXT, FontID), font);
    }
    const char* text = s->text_operand1 ? s->text_operand1 : "";
    const int length = int(s->operand2);
    STATUS status = 0;
    if (in->font_override_rgb) {
        status = GenerateCDBegin(SIG_CD_TEXT, 0, g);
        if (!status) status = GenerateCDText(text, length, header, g);
        if (!status)
            status = GenerateCDColorValue(BYTE(SIG_CD_COLOR), in->font_override_rgb,
                                          in->font_override_color_flags, g);
        if (!status) status = GenerateCDEnd(SIG_CD_TEXT, 0, g);
    } else {
        status = GenerateCDText(text, length, header, g);
    }
    if (!status) MarkModified(s);
    return status;
}

/* Text in front of the record at which the chunk starts; a paragraph of its
 * own unless the chunk starts inside a text run or at a boundary. */
STATUS InsertTextAtStart(char* record, WORD signature, DWORD length, chunkproc_info* s) {
    if (STATUS status = WriteAppendedText(s)) return status;
    const WORD ended = EndedElement(record, signature, length);
    if (signature == SIG_CD_TEXT || IsHotspotBoundary(signature) ||
        (signature == SIG_CD_END &&
         (ended == SIG_CD_TEXT || ended == SIG_CD_V4HOTSPOTBEGIN || ended == SIG_CD_HOTSPOTBEGIN ||
          ended == SIG_CD_PRETABLEBEGIN || ended == SIG_CD_TABLEBEGIN)))
        return 0;
    if (signature == SIG_CD_TABLEEND || signature == SIG_CD_TABLEBEGIN ||
        signature == SIG_CD_NESTEDTABLEEND || signature == SIG_CD_NESTEDTABLEBEGIN)
        if (STATUS status = WriteParagraph(s)) return status;
    return WriteParagraphReference(s);
}

/* Text after the chunk. The record that decides how it joins is the one at
 * which the chunk stops, or the one before it when the level that ended
 * leaves its end record out. */
STATUS AppendTextAtStop(chunkproc_info* s) {
    const record_storage* decide = s->current_node;
    const chunkdef_info* pending = s->pending_clause;
    if (pending && s->inside_chunk &&
        (pending->relation == RELATION_INSIDE || pending->relation == RELATION_OUTSIDE ||
         pending->relation == RELATION_BEFORE) &&
        decide && decide->prev)
        decide = decide->prev;
    if (decide) {
        const WORD signature = decide->record_type;
        const WORD ended = EndedElement(decide->data, signature, decide->record_length);
        const bool joins = signature == SIG_CD_TEXT || signature == SIG_CD_TABLECELL ||
                           signature == SIG_CD_TABLEEND || signature == SIG_CD_NESTEDTABLECELL ||
                           signature == SIG_CD_NESTEDTABLEEND || IsHotspotBoundary(signature) ||
                           (signature == SIG_CD_END &&
                            (ended == SIG_CD_TEXT || ended == SIG_CD_TABLEBEGIN || ended == SIG_CD_TABLEEND ||
                             ended == SIG_CD_V4HOTSPOTBEGIN || ended == SIG_CD_HOTSPOTBEGIN ||
                             ended == SIG_CD_HOTSPOTEND || ended == SIG_CD_V4HOTSPOTEND));
        if (!joins) {
            if (signature == SIG_CD_TABLEBEGIN || signature == SIG_CD_NESTEDTABLEBEGIN)
                if (STATUS status = WriteParagraph(s)) return status;
            if (STATUS status = WriteParagraphReference(s)) return status;
        }
    }
    return WriteAppendedText(s);
}

}  // namespace

STATUS CatchUpHeldRecords(chunkproc_info* s) {
    if (!s->modifies || !s->held_from || s->held_from >= s->record_counter) return 0;
    for (record_storage* n = s->held_node; n && n != s->current_node; n = n->next)
        if (STATUS status = CopyCDUpdated(n->data, n->record_type, n->record_length, &s->generation))
            return status;
    s->held_from = 0;
    s->held_node = nullptr;
    return 0;
}

STATUS ProcessStartChunk(char* record, WORD signature, DWORD length, chunkproc_info* s) {
    s->at_chunk_start = 1;
    if (STATUS status = CatchUpHeldRecords(s)) return status;
    switch (s->operation) {
        case 1:
            if (s->operand1 == kExistsProbe && s->chunk) s->chunk->status = kNoChange;
            return 0;
        case 54:
            if (s->current_node) s->current_node->flags &= WORD(~RECORD_CHANGED);
            return 0;
        case kAppendText:
            if (s->chunk && s->chunk->append_at_end) return 0;
            return InsertTextAtStart(record, signature, length, s);
        default:
            return 0;
    }
}

STATUS ProcessChunkRecord(char* record, WORD signature, DWORD length, chunkproc_info* s) {
    DWORD working = length;
    STATUS status = 0;
    if (s->current_node && s->current_node->sequence <= s->skip_through) {
        working = 0;
    } else {
        s->skip_through = 0;
        switch (s->operation) {
            case 1:
            case 77:
            case 80:
            case 81:
            case 82:
            case 83:
            case 2304:
            case 2305:
            case 2419:
            case 2644:
            case 2647:
                status = ProbeChunkRecord(record, signature, length, s);
                if (status == kItemNotFound) return status; /* the probe has its answer */
                break;
            case 2367:
                status = ExportGraphicRecord(record, signature, length, s, nullptr);
                break;
            default:
                break;
        }
    }
    s->at_chunk_start = 0;
    if (s->modifies && working && !status) {
        /* A record that link matching made keeps its mark, so it is not matched again. */
        sink_session_state* shared = &s->session->internal->sink;
        const bool carry = (s->operation == 2386 || s->operation == 2816) && s->current_node &&
                           record == s->current_node->data && (s->current_node->flags & RECORD_CHANGED);
        if (carry) shared->carry_changed_mark = 1;
        status = CopyCDUpdated(record, signature, working, &s->generation);
        if (carry) shared->carry_changed_mark = 0;
    }
    return status;
}

STATUS ProcessStopChunk(char*, WORD, DWORD, chunkproc_info* s) {
    switch (s->operation) {
        case kAppendText:
            if (!s->chunk || !s->chunk->append_at_end) return 0;
            return AppendTextAtStop(s);
        default:
            return 0;
    }
}
