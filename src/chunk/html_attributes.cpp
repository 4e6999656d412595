/* The HTML attributes of tables, rows and cells set through their identity
 * records (operation 2422), and an image map area added to a graphic
 * (operation 2447): at a chunk's start, on its records and at its stop. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include <vadav/cdrecords.h>

#include "base/bytes.h"
#include "chunk/engine.h"
#include "chunk/vocabulary.h"
#include "records/attrtext.h"
#include "records/builders.h"
#include "records/fields.h"
#include "records/hotspots.h"
#include "session/session.h"

namespace {

/* The identity record: six text lengths from byte 4 (id, class, style,
 * title, other, name), the texts from byte 26 in that order. */
constexpr size_t kIdTexts = 26, kFirstLength = 4, kTextCount = 6;
constexpr size_t kPretableSize = 48;
constexpr WORD kOwnerEither = 0, kOwnerTable = 1, kOwnerCell = 2;
/* The bits of the state's pretable_bracket_open. */
constexpr DWORD kBracketOpened = 1, kIdentityOwed = 2;

bool IsCell(WORD s) { return s == SIG_CD_TABLECELL || s == SIG_CD_NESTEDTABLECELL; }
bool IsTableEnd(WORD s) { return s == SIG_CD_TABLEEND || s == SIG_CD_NESTEDTABLEEND; }
bool IsTableBegin(WORD s) { return s == SIG_CD_TABLEBEGIN || s == SIG_CD_NESTEDTABLEBEGIN; }

/* The slot of an attribute code: 1 name, 2 id, 3 class, 4 style, 5 title,
 * anything else other. */
size_t Slot(DWORD code) {
    switch (code) {
        case 1:
            return 5;
        case 2:
        case 3:
        case 4:
        case 5:
            return code - 2;
        default:
            return 4;
    }
}

const char* Value(const chunkproc_info* s) { return s->text_operand2 ? s->text_operand2 : ""; }

/* A new identity record in the session's result text with the value in its
 * slot; its length, 0 when it would not fit. */
DWORD NewIdentity(chunkproc_info* s, WORD signature, size_t slot) {
    const size_t n = strnlen(Value(s), SESSION_SCRATCH_SIZE);
    const DWORD length = DWORD(kIdTexts + n + 1) & ~DWORD(1);
    if (length > SESSION_SCRATCH_SIZE || n > 0xFFFF) return 0;
    BYTE* r = reinterpret_cast<BYTE*>(s->session->scratch);
    memset(r, 0, length);
    StoreU16(r, signature);
    StoreU16(r + 2, WORD(length));
    StoreU16(r + kFirstLength + 2 * slot, WORD(n));
    memcpy(r + kIdTexts, Value(s), n);
    return length;
}

/* The identity record with one text replaced, built in the session's result
 * text; its length, 0 when the record's texts overrun it or it would not fit. */
DWORD ReplacedIdentity(chunkproc_info* s, const char* record, DWORD length, size_t slot) {
    ByteView r(record, length);
    WORD lengths[kTextCount];
    size_t total = kIdTexts, before = kIdTexts;
    for (size_t i = 0; i < kTextCount; ++i) {
        lengths[i] = r.U16Or(kFirstLength + 2 * i, 0);
        if (i < slot) before += lengths[i];
        total += lengths[i];
    }
    if (length < kIdTexts || total > length) return 0;
    const size_t n = strnlen(Value(s), SESSION_SCRATCH_SIZE);
    BYTE* w = reinterpret_cast<BYTE*>(s->session->scratch);
    if (n == lengths[slot] && length <= SESSION_SCRATCH_SIZE) {
        /* The same length: the text changes in place, the record keeps its length. */
        memcpy(w, record, length);
        memcpy(w + before, Value(s), n);
        return length;
    }
    const size_t after = total - before - lengths[slot];
    const DWORD out = DWORD(total - lengths[slot] + n + 1) & ~DWORD(1);
    if (out > SESSION_SCRATCH_SIZE || n > 0xFFFF) return 0;
    memcpy(w, record, before);
    memcpy(w + before, Value(s), n);
    memcpy(w + before + n, record + before + lengths[slot], after);
    if ((before + n + after) & 1) w[before + n + after] = 0;
    StoreU16(w + 2, WORD(out));
    StoreU16(w + kFirstLength + 2 * slot, WORD(n));
    return out;
}

bool ClosesBracket(const char* record, WORD signature, DWORD length, WORD bracketed) {
    return signature == SIG_CD_END &&
           ByteView(record, length).U16Or(offsetof(CDENDRECORD, Signature), 0) == bracketed;
}

/* The innermost open bracket was opened by that signature. */
bool InsideLevel(const chunkproc_info* s, WORD opener) {
    return s->begin_depth > 0 && s->begin_depth <= BEGIN_STACK_SIZE &&
           s->begin_signatures[s->begin_depth - 1] == opener;
}

}  // namespace

namespace {

/* The rows and columns of the table whose begin is the node: its own cells,
 * not those of tables nested in it. */
void CountTable(const record_storage* begin, BYTE* rows, BYTE* columns) {
    int depth = 0;
    *rows = *columns = 0;
    for (const record_storage* n = begin; n; n = n->next) {
        const WORD signature = n->record_type;
        if (IsTableBegin(signature)) ++depth;
        if (IsTableEnd(signature) && --depth <= 0) return;
        if (depth != 1 || !IsCell(signature)) continue;
        ByteView r(n->data, n->record_length);
        const BYTE row = BYTE(r.U8Or(offsetof(CDTABLECELL, Row), 0) + 1);
        const BYTE column = BYTE(r.U8Or(offsetof(CDTABLECELL, Column), 0) + 1);
        if (row > *rows) *rows = row;
        if (column > *columns) *columns = column;
    }
}

/* A table stored without a start record gets one, bracketed, with the new
 * identity in it: the identity stands in the table's chunk from then on. */
STATUS WriteTableStart(chunkproc_info* s) {
    BYTE start[kPretableSize] = {};
    StoreU16(start, SIG_CD_PRETABLEBEGIN);
    StoreU16(start + 2, kPretableSize);
    CountTable(s->current_node, &start[offsetof(CDPRETABLEBEGIN, Rows)], &start[offsetof(CDPRETABLEBEGIN, Columns)]);
    cd_generation_context* g = &s->generation;
    if (STATUS status = GenerateCDBegin(SIG_CD_PRETABLEBEGIN, 1, g)) return status;
    if (STATUS status = CopyCDUpdated(start, SIG_CD_PRETABLEBEGIN, kPretableSize, g)) return status;
    const DWORD n = NewIdentity(s, SIG_CD_IDNAME, Slot(s->operand1));
    if (!n) return kValueTooBig;
    if (STATUS status = CopyCDUpdated(s->session->scratch, SIG_CD_IDNAME, n, g)) return status;
    if (STATUS status = GenerateCDEnd(SIG_CD_PRETABLEBEGIN, 1, g)) return status;
    s->done_once = 1;
    return 0;
}

}  // namespace

STATUS HtmlValueAtStart(WORD signature, chunkproc_info* s) {
    const bool table = s->chunk && s->chunk->target_type == TARGETTYPE_TABLE && WORD(s->operand2) == kOwnerTable;
    if (table && IsTableBegin(signature)) {
        MarkItemModified(s);
        return WriteTableStart(s);
    }
    /* A table start outside a bracket of its own gets one, so that the new
     * identity can stand between it and the table's begin, where the
     * renderer and the readers look for it; one stored around it is used. */
    if (table && signature == SIG_CD_PRETABLEBEGIN && !InsideLevel(s, SIG_CD_PRETABLEBEGIN)) {
        if (STATUS status = GenerateCDBegin(SIG_CD_PRETABLEBEGIN, 1, &s->generation)) return status;
        s->pretable_bracket_open |= kBracketOpened;
    }
    MarkItemModified(s);
    return 0;
}

namespace {

/* The table's identity owed since its start, written before the record
 * that ends the table's start: the end of its bracket or its begin. The
 * bracket the chunk's start opened closes there. */
STATUS WriteOwedTableIdentity(WORD signature, const char* record, DWORD length, chunkproc_info* s) {
    const bool closesBracket = ClosesBracket(record, signature, length, SIG_CD_PRETABLEBEGIN);
    if (!closesBracket && !IsTableBegin(signature)) return 0;
    if ((s->pretable_bracket_open & kIdentityOwed) && !s->done_once) {
        const DWORD n = NewIdentity(s, SIG_CD_IDNAME, Slot(s->operand1));
        if (!n) return kValueTooBig;
        if (STATUS status = CopyCDUpdated(s->session->scratch, SIG_CD_IDNAME, n, &s->generation)) return status;
        /* Written once: a table nested in this one keeps its own. */
        s->done_once = 1;
        MarkItemModified(s);
    }
    s->pretable_bracket_open &= ~kIdentityOwed;
    if (IsTableBegin(signature) && (s->pretable_bracket_open & kBracketOpened)) {
        s->pretable_bracket_open &= ~kBracketOpened;
        if (STATUS status = GenerateCDEnd(SIG_CD_PRETABLEBEGIN, 1, &s->generation)) return status;
    }
    return 0;
}

}  // namespace

STATUS HtmlValueRecord(const char* record, WORD signature, DWORD length, chunkproc_info* s, record_out* out) {
    const WORD owner = WORD(s->operand2);
    const size_t slot = Slot(s->operand1);
    const bool tableOwner = owner == kOwnerEither || owner == kOwnerTable;
    const bool cellOwner = owner == kOwnerEither || owner == kOwnerCell;
    if ((signature == SIG_CD_IDNAME && tableOwner) || (signature == SIG_CD_CELL_IDNAME && cellOwner)) {
        s->done_once = 1;
        const DWORD replaced = ReplacedIdentity(s, record, length, slot);
        if (!replaced) return 0; /* a record whose texts overrun it stays as it is */
        out->data = s->session->scratch;
        out->length = replaced;
        MarkItemModified(s);
        return 0;
    }
    if (owner == kOwnerTable) {
        if (signature == SIG_CD_PRETABLEBEGIN && !s->done_once) s->pretable_bracket_open |= kIdentityOwed;
        return WriteOwedTableIdentity(signature, record, length, s);
    }
    /* A cell's identity lies in the cell, before the next cell or the
     * table's end: none goes in front of the chunk's own first cell. */
    const bool cellEnds = (IsCell(signature) && !s->at_chunk_start) || IsTableEnd(signature);
    if (!s->done_once && cellEnds && owner == kOwnerCell) {
        const DWORD n = NewIdentity(s, SIG_CD_CELL_IDNAME, slot);
        if (!n) return kValueTooBig;
        if (STATUS status = CopyCDUpdated(s->session->scratch, SIG_CD_CELL_IDNAME, n, &s->generation))
            return status;
        MarkItemModified(s);
        s->done_once = 0;
        return 0;
    }
    if (IsTableBegin(signature) && cellOwner) s->done_once = 0;
    return 0;
}

STATUS HtmlValueAtStop(chunkproc_info* s) {
    if (s->pretable_bracket_open & kBracketOpened) {
        s->pretable_bracket_open = 0;
        if (STATUS status = GenerateCDEnd(SIG_CD_PRETABLEBEGIN, 1, &s->generation)) return status;
    }
    const WORD owner = WORD(s->operand2);
    const WORD type = s->chunk ? s->chunk->target_type : 0;
    if (s->done_once || (owner != kOwnerEither && owner != kOwnerCell) ||
        (type != TARGETTYPE_ROW && type != TARGETTYPE_COLUMN))
        return 0;
    const DWORD n = NewIdentity(s, SIG_CD_CELL_IDNAME, Slot(s->operand1));
    if (!n) return kValueTooBig;
    if (STATUS status = CopyCDUpdated(s->session->scratch, SIG_CD_CELL_IDNAME, n, &s->generation))
        return status;
    s->done_once = 0;
    MarkItemModified(s);
    return 0;
}

namespace {

bool OpensMap(const record_storage* n) {
    return n && n->record_type == SIG_CD_BEGIN &&
           ByteView(n->data, n->record_length).U16Or(offsetof(CDBEGINRECORD, Signature), 0) ==
               SIG_CD_MAPELEMENT;
}

STATUS AddArea(chunkproc_info* s) {
    return GenerateImageHotspot(s->text_operand2 ? s->text_operand2 : "", nullptr, nullptr, nullptr, nullptr,
                                1, 1, s->text_operand1,
                                s->operand3 ? WORD(OperandLength(s->text_operand1, s->operand3)) : WORD(0), s);
}

}  // namespace

STATUS ImageHotspotRecord(const char* record, WORD signature, DWORD length, chunkproc_info* s,
                          record_out* out) {
    if (s->done_once) return 0;
    STATUS status = 0;
    if (ClosesBracket(record, signature, length, SIG_CD_GRAPHIC)) {
        if (s->current_node && OpensMap(s->current_node->next)) return 0; /* the area joins that map */
        status = CopyCDUpdated(record, signature, length, &s->generation);
        if (!status) status = AddArea(s);
    } else if (signature == SIG_CD_MAPELEMENT) {
        /* The area goes in at this map's end: the map element, already on its
         * way out by then, counts it now. */
        std::vector<char> map(record, record + length);
        RaiseMapRegion(map.data(), length, s->text_operand2 ? s->text_operand2 : "");
        if (STATUS copied = CopyCDUpdated(map.data(), signature, length, &s->generation)) return copied;
        out->length = 0;
        return 0;
    } else if (ClosesBracket(record, signature, length, SIG_CD_MAPELEMENT)) {
        status = AddArea(s);
        if (!status) status = CopyCDUpdated(record, signature, length, &s->generation);
    } else {
        return 0;
    }
    if (status) return status;
    out->length = 0;
    s->done_once = 1;
    MarkItemModified(s);
    return 0;
}

STATUS ImageHotspotAtStop(chunkproc_info* s) {
    if (s->done_once) return 0;
    STATUS status = AddArea(s);
    if (status) return status;
    s->done_once = 1;
    MarkItemModified(s);
    return 0;
}

namespace {

/* The result text's length after a reader appended to it. */
void TakeResultLength(LSXLsiSession* session) {
    session->scratch_length = WORD(strnlen(session->scratch, SESSION_SCRATCH_SIZE - 1));
}

/* "Fieldname=" and the field's name (its length word at 32, the name after
 * the three formulas that follow the fixed part). */
void FieldNameText(const char* record, DWORD length, chunkproc_info* s) {
    ByteView r(record, length);
    if (!r.Has(0, CDFIELD_FIXED)) return;
    const size_t at = CDFIELD_FIXED + size_t(r.U16Or(24, 0)) + r.U16Or(26, 0) + r.U16Or(30, 0);
    size_t n = r.U16Or(32, 0);
    if (at > length) return;
    if (n > length - at) n = length - at;
    LSXLsiSession* session = s->session;
    const int written = snprintf(session->scratch, SESSION_SCRATCH_SIZE, "Fieldname=%.*s", int(n), record + at);
    session->scratch_length = WORD(written > 0 ? written : 0);
    s->done_once = 1;
}

}  // namespace

void HtmlValueRead(const char* record, WORD signature, DWORD length, chunkproc_info* s) {
    if (signature != SIG_CD_IDNAME && signature != SIG_CD_CELL_IDNAME) return;
    ByteView r(record, length);
    if (!r.Has(0, kIdTexts)) return;
    s->done_once = 1;
    const size_t slot = Slot(s->operand1);
    size_t at = kIdTexts;
    for (size_t i = 0; i < slot; ++i) at += r.U16Or(kFirstLength + 2 * i, 0);
    size_t n = r.U16Or(kFirstLength + 2 * slot, 0);
    if (at > length) at = length;
    if (n > length - at) n = length - at;
    LSXLsiSession* session = s->session;
    memcpy(session->scratch, record + at, n);
    session->scratch[n] = '\0';
    session->scratch_length = WORD(n);
}

void TargetPropertiesRead(const char* record, WORD signature, DWORD length, chunkproc_info* s) {
    LSXLsiSession* session = s->session;
    char* text = session->scratch;
    const size_t size = SESSION_SCRATCH_SIZE - 1;
    const WORD selector = WORD(s->operand1 > 0xFFFF ? 0xFFFF : s->operand1);
    DWORD* done = s->attribute_scratch;
    if (selector >= ATTR_DONE_FLAGS) return;
    const record_storage* node = s->current_node;
    switch (s->operand2) {
        case TARGETTYPE_TABLE:
            if (signature == SIG_CD_PRETABLEBEGIN && !s->done_once) {
                CalculateTableAttributesPRETABLEString(record, signature, length, text, size, selector, done, FALSE);
            } else if (IsTableBegin(signature) && !s->done_once) {
                CalculateTableAttributesTABLEBEGINString(record, signature, length, text, size, selector, done,
                                                         FALSE);
                s->done_once = 1;
            } else if (signature == SIG_CD_TIMERINFO) {
                CalculateTableAttributesTIMERINFOString(record, signature, length, text, size, selector, done,
                                                        FALSE);
            } else if (signature == SIG_CD_IDNAME && InsideLevel(s, SIG_CD_PRETABLEBEGIN)) {
                CalculateAttributesIDNAMEString(record, signature, length, text, size, selector, "Table", 19,
                                                ATTR_ALL_TABLE, done, FALSE);
            } else if (signature == SIG_CD_TABLEDATAEXTENSION && !s->done_once) {
                /* The tab properties the table's list names (TabsEqual, TabsIndent, TabFont). */
                CalculateTableAttributesTABLEDATAEXTENSIONString(record, signature, length, text, size, selector,
                                                                 s->generation.item, done, FALSE);
            }
            break;
        case TARGETTYPE_SECTION:
            if (signature == SIG_CD_IDNAME && InsideLevel(s, SIG_CD_V4HOTSPOTBEGIN))
                CalculateAttributesIDNAMEString(record, signature, length, text, size, selector, "Section", 11,
                                                ATTR_ALL_GRAPHIC, done, FALSE);
            break;
        case TARGETTYPE_GRAPHIC:
            /* An image map's areas follow the picture with texts of their own. */
            if (InsideLevel(s, SIG_CD_MAPELEMENT) || InsideLevel(s, SIG_CD_AREAELEMENT)) break;
            CalculateGraphicAttributesALTTEXTString(record, signature, length, text, size, selector, done);
            CalculateGraphicAttributesCAPTIONString(record, signature, length, text, size, selector, done);
            if (signature == SIG_CD_IDNAME)
                CalculateAttributesIDNAMEString(record, signature, length, text, size, selector, "Graphic", 2,
                                                ATTR_ALL_GRAPHIC, done, FALSE);
            break;
        case TARGETTYPE_FIELD:
            if (signature == SIG_CD_FIELD && !s->done_once) FieldNameText(record, length, s);
            return;
        case TARGETTYPE_HORIZONTALRULE:
            CalculateHRuleAttributesString(node, text, size, selector, done);
            break;
        case TARGETTYPE_LAYER:
            CalculateLayerAttributesPOSITIONINGString(record, signature, length, text, size, selector, done);
            /* The layer's size record gives its Width and Height. */
            CalculateLayerAttributesBOXSIZEString(record, signature, length, text, size, selector, done);
            if (signature == SIG_CD_IDNAME)
                CalculateAttributesIDNAMEString(record, signature, length, text, size, selector, "Layer", 2,
                                                ATTR_ALL_GRAPHIC, done, FALSE);
            break;
        case TARGETTYPE_URLLINK:
            if (signature == SIG_CD_TARGET && length >= 12) {
                size_t n = LoadU16(record + 4);
                if (n > length - 12) n = length - 12;
                const size_t used = strnlen(text, size);
                snprintf(text + used, size + 1 - used, "Target=%.*s", int(n), record + 12);
            }
            break;
        case TARGETTYPE_IMAGEMAP:
            CalculateMapElementAttributesString(node, text, size, selector);
            break;
        case TARGETTYPE_IMAGEHOTSPOT:
            CalculateAreaElementAttributesString(node, text, size, selector);
            break;
        default:
            return;
    }
    TakeResultLength(session);
}
