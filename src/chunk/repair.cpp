/* Rich-text repair (operation 2828), record by record, and the Fixup work
 * that issues it. Mode 11 turns keyword fields and check lists into text,
 * modes 12 and 13 put hotspots and text brackets back in order (13 also
 * clears check-list flags), every other mode removes broken table records
 * and counts each. Records a repair drops are withheld; what it adds goes
 * through the record sink. */
#include <stddef.h>
#include <string.h>

#include <vadav/cdrecords.h>

#include "base/bytes.h"
#include "chunk/repair.h"
#include "item/rtitem.h"
#include "records/builders.h"
#include "session/props.h"
#include "session/session.h"

namespace {

constexpr WORD kRepair = 2828, kDoclinks = 2362;

/* Paragraph definition: Flags, Flags2 and their check-list bits. */
constexpr size_t kDefPabid = offsetof(CDPABDEFINITION, PABID), kDefFlags = offsetof(CDPABDEFINITION, Flags),
                 kDefFlags2 = offsetof(CDPABDEFINITION, Flags2);
constexpr WORD kListParagraph = 0x0400, kChecked = 0x0002, kUnchecked = 0x2000;
/* Hotspot begins: Type and Flags; a URL link; embedded-control hotspots. */
constexpr size_t kHotspotType = offsetof(CDHOTSPOTBEGIN, Type), kHotspotFlags = offsetof(CDHOTSPOTBEGIN, Flags);
constexpr WORD kUrlLinkType = 11, kControlType = 28, kControlType2 = 35;
constexpr DWORD kUrlLinkFlag = 0x1000;
/* Embedded control: Flags and kind. */
constexpr size_t kControlFlags = 4, kControlKind = 16;
/* Table cell: Row and Column. */
constexpr size_t kCellRow = 2, kCellColumn = 3;
constexpr size_t kBracket = offsetof(CDBEGINRECORD, Signature);

WORD Sig(const record_storage* n) { return n ? n->record_type : 0; }
/* The signature a BEGIN or END brackets; 0 for other records. */
WORD Bracketed(const record_storage* n) {
    return n && (n->record_type == SIG_CD_BEGIN || n->record_type == SIG_CD_END)
               ? ByteView(n->data, n->record_length).U16Or(kBracket, 0)
               : 0;
}
bool IsBeginOf(const record_storage* n, WORD signature) {
    return Sig(n) == SIG_CD_BEGIN && Bracketed(n) == signature;
}
bool IsEndOf(const record_storage* n, WORD signature) { return Sig(n) == SIG_CD_END && Bracketed(n) == signature; }

bool IsText(WORD s) { return s == SIG_CD_TEXT || s == SIG_CD_BIDI_TEXT; }
bool IsHotspotBegin(WORD s) {
    return s == SIG_CD_V4HOTSPOTBEGIN || s == SIG_CD_HOTSPOTBEGIN || s == SIG_CD_V5HOTSPOTBEGIN;
}
bool IsV4V5Begin(const record_storage* n) {
    return Sig(n) == SIG_CD_V4HOTSPOTBEGIN || Sig(n) == SIG_CD_V5HOTSPOTBEGIN ||
           IsBeginOf(n, SIG_CD_V4HOTSPOTBEGIN) || IsBeginOf(n, SIG_CD_V5HOTSPOTBEGIN);
}
/* A V4 hotspot end, or the END that brackets one. */
bool IsV4End(const record_storage* n) { return Sig(n) == SIG_CD_V4HOTSPOTEND || IsEndOf(n, SIG_CD_V4HOTSPOTEND); }
bool IsCell(WORD s) { return s == SIG_CD_TABLECELL || s == SIG_CD_NESTEDTABLECELL; }
bool IsTableEnd(WORD s) { return s == SIG_CD_TABLEEND || s == SIG_CD_NESTEDTABLEEND; }
bool IsTableBegin(WORD s) { return s == SIG_CD_TABLEBEGIN || s == SIG_CD_NESTEDTABLEBEGIN; }
bool IsParagraphRecord(WORD s) {
    return s == SIG_CD_PARAGRAPH || s == SIG_CD_PABDEFINITION || s == SIG_CD_PABREFERENCE;
}

void Withhold(record_out* out) { out->length = 0; }
void SkipThrough(chunkproc_info* s, const record_storage* n) {
    if (n && n->sequence > s->skip_through) s->skip_through = n->sequence;
}

/* ---- Mode 11: keyword fields and check lists as text ---- */

/* The check-list prefix of the paragraph a reference names, from the latest
 * definition of its PABID before it. */
void NoteChecklist(const char* record, DWORD length, chunkproc_info* s) {
    WORD pabid;
    if (ByteView(record, length).U16(offsetof(CDPABREFERENCE, PABID), &pabid) != kOK || !s->current_node) return;
    for (const record_storage* n = s->current_node->prev; n; n = n->prev) {
        if (Sig(n) != SIG_CD_PABDEFINITION) continue;
        ByteView def(n->data, n->record_length);
        WORD id;
        if (def.U16(kDefPabid, &id) != kOK || id != pabid) continue;
        const WORD flags2 = def.U16Or(kDefFlags2, 0);
        if (def.U16Or(kDefFlags, 0) & kListParagraph) {
            if (flags2 & kUnchecked)
                s->checklist_prefix = "[ ] ";
            else if (flags2 & kChecked)
                s->checklist_prefix = "[x] ";
        }
        return;
    }
}

/* The keyword text was not written (too long for the result text, or a
 * record too short for its options): the field is kept as it is. */
bool KeptAsIs(STATUS status) { return status == kNoRoom || status == kBadArgument; }

/* An embedded-control hotspot: its keyword field's chosen options, or its
 * one text, written in its place; the hotspot with everything in it up to
 * its end is then left out. Without an end the records used are left out
 * and the walk goes on after the last of them. */
STATUS ControlHotspot(chunkproc_info* s, record_out* out) {
    record_storage* keyword = nullptr;
    record_storage* text = nullptr;
    record_storage* used = nullptr;
    record_storage* end = nullptr;
    for (record_storage* n = s->current_node->next; n; n = n->next) {
        const WORD sig = Sig(n);
        if (sig == SIG_CD_V4HOTSPOTEND || sig == SIG_CD_HOTSPOTEND) {
            end = n;
            break;
        }
        if (sig == SIG_CD_KEYWORD) keyword = n;
        if (IsText(sig)) text = n;
        if (sig != SIG_CD_EMBEDDEDCTL || !keyword) continue;
        ByteView control(n->data, n->record_length);
        const WORD kind = control.U16Or(kControlKind, 0);
        if (kind != 1 && kind != 2) continue;
        const WORD selection = kind == 1 ? 0 : (control.U32Or(kControlFlags, 0) & 0x1) ? 2 : 1;
        STATUS status = ReplaceKeywordWithText(s, keyword, kind, selection);
        if (KeptAsIs(status)) continue;
        if (status) return status;
        used = n;
    }
    if (!keyword && text) {
        if (STATUS status = CopyCDUpdated(text->data, text->record_type, text->record_length, &s->generation))
            return status;
        used = text;
    }
    if (!used) return 0;
    Withhold(out);
    MarkItemModified(s);
    SkipThrough(s, end ? end : used);
    return 0;
}

STATUS KeywordsAsText(char* record, WORD signature, DWORD length, chunkproc_info* s, record_out* out) {
    switch (signature) {
        case SIG_CD_PABREFERENCE:
            NoteChecklist(record, length, s);
            return 0;
        case SIG_CD_TEXT:
        case SIG_CD_BIDI_TEXT: {
            if (!s->checklist_prefix) return 0;
            BYTE header[CDTEXT_HEADER_SIZE];
            ItemTextHeader(s->generation.item, header);
            ByteView(record, length).Bytes(offsetof(CDTEXT, FontID), header + offsetof(CDTEXT, FontID), 4);
            const char* prefix = s->checklist_prefix;
            s->checklist_prefix = nullptr;
            if (STATUS status = GenerateCDText(prefix, int(strlen(prefix)), header, &s->generation)) return status;
            MarkItemModified(s);
            return 0;
        }
        case SIG_CD_KEYWORD: {
            STATUS status = ReplaceKeywordWithText(s, nullptr, 0, 0);
            if (KeptAsIs(status)) return 0;
            if (status) return status;
            Withhold(out);
            MarkItemModified(s);
            return 0;
        }
        case SIG_CD_V4HOTSPOTBEGIN: {
            const WORD type = ByteView(record, length).U16Or(kHotspotType, 0);
            return type == kControlType || type == kControlType2 ? ControlHotspot(s, out) : 0;
        }
        default:
            return 0;
    }
}

/* ---- Modes 12 and 13: hotspots and text brackets ---- */

/* A V4 hotspot end with no hotspot open: kept when walking back meets a V4
 * or V5 hotspot begin (or the chain's start) first. Mode 13 drops it at
 * another V4 hotspot end or a table cell or end; mode 12 looks on from
 * another end back to a section bar and drops it when a V4 hotspot begin
 * lies on that stretch or no bar comes before the start. */
bool StrayHotspotEnd(chunkproc_info* s, bool bracketed, bool plain) {
    const record_storage* from = s->current_node->prev;
    if (bracketed && from) from = from->prev;
    for (const record_storage* n = from; n; n = n->prev) {
        if (IsV4V5Begin(n)) return false;
        if (plain) {
            if (IsV4End(n) || IsCell(Sig(n)) || IsTableEnd(Sig(n))) return true;
            continue;
        }
        if (!IsV4End(n)) continue;
        for (const record_storage* m = n->prev; m; m = m->prev) {
            if (Sig(m) == SIG_CD_BAR) return false;
            if (Sig(m) == SIG_CD_V4HOTSPOTBEGIN) return true;
        }
        return true;
    }
    return false;
}

/* V4 hotspot ends for every URL link left open before a document link (back
 * to the last V4 hotspot end), each with its END when a BEGIN opened it. */
STATUS CloseOpenUrlLinks(chunkproc_info* s) {
    static const BYTE kV4End[2] = {BYTE(SIG_CD_V4HOTSPOTEND), 2};
    for (const record_storage* n = s->current_node->prev; n && !IsV4End(n); n = n->prev) {
        if (Sig(n) != SIG_CD_V4HOTSPOTBEGIN) continue;
        ByteView begin(n->data, n->record_length);
        if (begin.U16Or(kHotspotType, 0) != kUrlLinkType || !(begin.U32Or(kHotspotFlags, 0) & kUrlLinkFlag))
            continue;
        if (STATUS status = CopyCDUpdated(kV4End, SIG_CD_V4HOTSPOTEND, sizeof kV4End, &s->generation))
            return status;
        if (Sig(n->prev) == SIG_CD_BEGIN)
            if (STATUS status = GenerateCDEnd(SIG_CD_V4HOTSPOTEND, 0, &s->generation)) return status;
        MarkItemModified(s);
    }
    return 0;
}

STATUS HotspotNesting(char* record, WORD signature, DWORD length, chunkproc_info* s, record_out* out,
                      bool plain) {
    record_storage* node = s->current_node;
    if (plain && signature == SIG_CD_PABDEFINITION) {
        ByteView def(record, length);
        const WORD flags = def.U16Or(kDefFlags, 0), flags2 = def.U16Or(kDefFlags2, 0);
        if ((flags & kListParagraph) && (flags2 & (kUnchecked | kChecked)) && def.Has(kDefFlags2, 2)) {
            PutU16(record, length, kDefFlags, WORD(flags & ~kListParagraph));
            PutU16(record, length, kDefFlags2, WORD(flags2 & ~(kUnchecked | kChecked)));
            MarkItemModified(s);
        }
        return 0;
    }
    /* R1: a text bracket opened just before a hotspot's BEGIN goes inside it. */
    if (signature == SIG_CD_BEGIN && IsText(Bracketed(node)) && node->next &&
        IsHotspotBegin(Bracketed(node->next)) && Sig(node->next) == SIG_CD_BEGIN) {
        Withhold(out);
        return 0;
    }
    /* R2: a hotspot whose text closes a bracket opened outside it opens the bracket again. */
    if (IsHotspotBegin(signature) && node->next && IsText(Sig(node->next))) {
        const record_storage* n = node->next;
        while (n && Sig(n) != SIG_CD_END && Sig(n) != SIG_CD_V4HOTSPOTEND && Sig(n) != SIG_CD_HOTSPOTEND &&
               Sig(n) != SIG_CD_V5HOTSPOTEND)
            n = n->next;
        if (n && Sig(n) == SIG_CD_END && IsText(Bracketed(n))) {
            if (STATUS status = CopyCDUpdated(record, signature, length, &s->generation)) return status;
            if (STATUS status = GenerateCDBegin(Bracketed(n), 0, &s->generation)) return status;
            Withhold(out);
        }
        return 0;
    }
    /* R3: a V4 hotspot end that closes nothing. */
    const bool bracketedEnd = IsEndOf(node, SIG_CD_V4HOTSPOTEND);
    if ((signature == SIG_CD_V4HOTSPOTEND || bracketedEnd) && s->hotspot_depth <= 0) {
        if (!plain && s->generation.hotspot_pabid_saved) return 0;
        if (StrayHotspotEnd(s, bracketedEnd, plain)) Withhold(out);
        return 0;
    }
    /* R4: a document link never sits inside a URL link left open. */
    if (signature == SIG_CD_LINK2 || IsBeginOf(node, SIG_CD_LINK2)) return CloseOpenUrlLinks(s);
    return 0;
}

/* ---- Every other mode: table structure ---- */

void Count(chunkproc_info* s) { ++s->session->internal->number_result; }

/* The innermost table begin still open before the node, or null. */
const record_storage* OpenTable(const record_storage* node) {
    int closed = 0;
    for (const record_storage* n = node->prev; n; n = n->prev) {
        if (IsTableEnd(Sig(n))) {
            ++closed;
        } else if (IsTableBegin(Sig(n))) {
            if (!closed) return n;
            --closed;
        }
    }
    return nullptr;
}

/* An END of a table's start bracket written after the whole table (a table
 * end lies between it and the start) rather than before the table begin. */
bool ClosesWholeTable(const record_storage* node) {
    for (const record_storage* n = node->prev; n; n = n->prev) {
        if (IsTableEnd(Sig(n))) return true;
        if (Sig(n) == SIG_CD_PRETABLEBEGIN || IsBeginOf(n, SIG_CD_PRETABLEBEGIN)) return false;
    }
    return false;
}

STATUS TableStructure(const char* record, WORD signature, DWORD length, chunkproc_info* s, record_out* out) {
    record_storage* node = s->current_node;
    /* 1: a table start whose table holds no cell: removed up to its end, or
     * up to the paragraph that comes in place of its first cell. */
    if (signature == SIG_CD_PRETABLEBEGIN || signature == SIG_CD_TABLEBEGIN ||
        signature == SIG_CD_TABLEDATAEXTENSION || IsBeginOf(node, SIG_CD_PRETABLEBEGIN) ||
        (IsEndOf(node, SIG_CD_PRETABLEBEGIN) && !ClosesWholeTable(node))) {
        const record_storage* n = node->next;
        while (n && !IsCell(Sig(n)) && !IsTableEnd(Sig(n)) && !IsParagraphRecord(Sig(n))) n = n->next;
        if (n && !IsCell(Sig(n))) {
            Withhold(out);
            SkipThrough(s, IsTableEnd(Sig(n)) ? n : n->prev);
            Count(s);
            return 0;
        }
    }
    const cd_generation_context& g = s->generation;
    const int depth = g.table_depth < 0 ? 0 : g.table_depth % SINK_DEPTHS;
    if (IsCell(signature) || IsTableEnd(signature)) {
        /* 2: a cell or end of the other kind of table than the one open. */
        if (const record_storage* open = OpenTable(node)) {
            const bool nested = signature == SIG_CD_NESTEDTABLECELL || signature == SIG_CD_NESTEDTABLEEND;
            if (nested != (Sig(open) == SIG_CD_NESTEDTABLEBEGIN)) {
                Withhold(out);
                Count(s);
                return 0;
            }
        }
    }
    if (IsCell(signature)) {
        /* 3: a cell outside any table, or a first cell not at row 0, column 0. */
        ByteView cell(record, length);
        const bool outside = s->table_level <= 0 || !g.in_table[depth];
        const bool misplaced =
            g.awaiting_first_cell[depth] && (cell.U8Or(kCellRow, 0) != 0 || cell.U8Or(kCellColumn, 0) != 0);
        if (outside || misplaced) {
            Withhold(out);
            Count(s);
        }
        return 0;
    }
    if (IsTableEnd(signature)) {
        /* 4: an end that closes no table (also one whose begin was removed). */
        if (s->unmatched_table_end || !g.in_table[depth]) {
            s->unmatched_table_end = 0;
            Withhold(out);
            Count(s);
        }
        return 0;
    }
    if (signature == SIG_CD_TABLEDATAEXTENSION) {
        /* 5: a table data extension anywhere but right after a table's start. */
        if (s->table_level > 0 && Sig(node->prev) == SIG_CD_PRETABLEBEGIN) return 0;
        Withhold(out);
        for (const record_storage* n = node->next;
             n && (Sig(n) == SIG_CD_BORDERINFO || IsEndOf(n, SIG_CD_PRETABLEBEGIN)); n = n->next)
            SkipThrough(s, n);
        Count(s);
    }
    return 0;
}

}  // namespace

STATUS RepairRecord(char* record, WORD signature, DWORD length, chunkproc_info* s, record_out* out) {
    if (!s->current_node) return 0;
    switch (s->operand1) {
        case FIXUP_KEYWORDS_AS_TEXT:
            return KeywordsAsText(record, signature, length, s, out);
        case FIXUP_HOTSPOT_NESTING:
        case FIXUP_HOTSPOT_NESTING_PLAIN:
            return HotspotNesting(record, signature, length, s, out, s->operand1 == FIXUP_HOTSPOT_NESTING_PLAIN);
        default:
            return TableStructure(record, signature, length, s, out);
    }
}

DWORD FixupRichText(OrvekRTChunk* chunk, DWORD mode, const char* options) {
    if (!chunk || !chunk->session || !chunk->session->internal) return 0;
    _internal_SESS* in = chunk->session->internal;
    chunk->status = 0;
    in->number_result = in->last_record_result = 0;
    if (mode == FIXUP_SELF_CONTAINED_LINKS) {
        chunk->AlterRichText(kDoclinks, kRepair, 0, 0, 0, options, nullptr, nullptr, nullptr);
        return in->number_result;
    }
    if (mode == FIXUP_HOTSPOT_NESTING_PLAIN) return in->number_result;
    DefectsAllowed relaxed(chunk->session);
    WORD status = chunk->AlterRichText(kRepair, mode, 0, 0, 0, options, nullptr, nullptr, nullptr);
    char scratch[PROPERTY_MAX_VALUE + 1];
    if (!status && mode == FIXUP_KEYWORDS_AS_TEXT && options &&
        ExtractPropertyBOOL(options, "EliminateCheckmarkList=", scratch, FALSE)) {
        status = chunk->item ? chunk->item->Commit() : WORD(kBadArgument);
        if (status)
            chunk->status = status;
        else
            chunk->AlterRichText(kRepair, FIXUP_HOTSPOT_NESTING_PLAIN, 0, 0, 0, options, nullptr, nullptr, nullptr);
    }
    return in->number_result;
}
