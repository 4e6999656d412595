/* Table and cell operations on a chunk's records: cell borders set (2393)
 * and read (2407), cells merged (2405) and split (2406), a sort pass that
 * copies nothing (2397), table attributes changed (2413) and read as
 * property text (2414). Changed cells are written from a copy, so a call
 * that fails leaves the loaded records as they were. */
#include <stdio.h>
#include <string.h>

#include <new>

#include <vadav/cdrecords.h>

#include "base/heap.h"
#include "base/bytes.h"
#include "chunk/engine.h"
#include "records/attrtext.h"
#include "records/recprops.h"
#include "session/props.h"
#include "session/session.h"

namespace {

// TableOperation tells whether an operation code is handled here, and TableOperationRecord is then
// called for each record of the walk and routes it by that code. A handler can let the record
// pass, put a changed copy in out->data, or write records itself through CopyCDUpdated and set
// out->length to 0 so that the original doesn't follow. What must last from one record to the next
// is held in chunkproc_info: done_once, merge_pending, merged_pab and attribute_scratch. Merging
// and the table properties rely on records arriving in document order.
constexpr WORD kMergeProbe = 35, kSetBorders = 2393, kSortNothing = 2397, kMerge = 2405, kSplit = 2406, kGetBorder = 2407,
               kChangeTable = 2413, kTableProperties = 2414;
constexpr size_t kCellSize = sizeof(CDTABLECELL);
// Byte offsets into a cell record. They are written without a bounds check, so every handler that
// changes a cell first tests the length against kCellSize.
constexpr size_t kRow = 2, kColumn = 3, kLeftMargin = 4, kRightMargin = 6, kBorder = 10, kFlags = 11,
                 kV42Border = 12, kRowSpan = 14, kColumnSpan = 15;
// The first bit tells that the sides are in the word at kV42Border and not in the byte at kBorder.
// The other two hide a cell covered by a merged one.
constexpr BYTE kV42Borders = 0x02, kHiddenAcross = 0x04, kHiddenDown = 0x08;
constexpr size_t kPretableBlock = 148, kPretableGrowth = 50, kPretableName = 48, kTableBeginMin = 14;
constexpr size_t kTimerSize = 16;
constexpr DWORD kMergedPabidOffset = 1000;
constexpr const char* kRowCycle = "RowCycleMilliseconds=";

bool IsCell(WORD s) { return s == SIG_CD_TABLECELL || s == SIG_CD_NESTEDTABLECELL; }
bool IsTableBegin(WORD s) { return s == SIG_CD_TABLEBEGIN || s == SIG_CD_NESTEDTABLEBEGIN; }
bool IsTableEnd(WORD s) { return s == SIG_CD_TABLEEND || s == SIG_CD_NESTEDTABLEEND; }

/* A writable copy of the record that the tail writes instead of it. */
BYTE* CopyOf(const char* record, DWORD length, record_out* out, size_t room = 0) {
    // The block is zeroed, so room beyond the record reads as 0. It belongs to `out`, and
    // out->length is left alone: a caller that wants another length has to see to it.
    out->block.reset(new (kCounted) BYTE[length > room ? length : room]());
    if (!out->block) return nullptr;
    memcpy(out->block.get(), record, length);
    out->data = out->block.get();
    return out->block.get();
}

/* One border character: v42 value, and the 2-bit value or -1 to keep the old one. */
int V42Side(char c) {
    if (c == '1') return 1;
    if (c == '2') return 2;
    if (c == '0' || c == 'N') return 0;
    // Digits 3 to 9 pass through as they are; any other character gives 0.
    return (c >= '0' && c <= '9') ? c - '0' : 0;
}
// The old form has 2 bits a side, and only 0, 1 and 2 are taken. For "N", higher digits and a
// missing character the caller keeps the old bits.
int OldSide(char c) { return c == '1' ? 1 : c == '2' ? 2 : c == '0' ? 0 : -1; }

STATUS SetBorders(const char* record, WORD signature, DWORD length, chunkproc_info* s, record_out* out) {
    if (!IsCell(signature) || length < kCellSize || !s->text_operand1) return 0;
    char code[4] = {};
    // At most 4 characters are copied and there is no terminator. A shorter text leaves zero
    // bytes, which give 0 in the v42 word and keep the old bits.
    memcpy(code, s->text_operand1, strnlen(s->text_operand1, 4));
    BYTE* cell = CopyOf(record, length, out);
    if (!cell) return kNoMemory;
    /* Characters: top, bottom, left, right. */
    const int v42Shift[4] = {8, 12, 0, 4};
    const int oldShift[4] = {4, 6, 0, 2};
    WORD v42 = 0;
    BYTE border = cell[kBorder];
    for (int i = 0; i < 4; ++i) {
        // Each side has its own 4 bits here and 2 bits in the old byte. "1200" gives top 1 << 8
        // and bottom 2 << 12, so 0x2100; the old byte becomes 1 << 4 | 2 << 6 = 0x90.
        v42 = WORD(v42 | (V42Side(code[i]) & 0xF) << v42Shift[i]);
        const int side = OldSide(code[i]);
        if (side >= 0) border = BYTE((border & ~(3 << oldShift[i])) | side << oldShift[i]);
    }
    StoreU16(cell + kV42Border, v42);
    cell[kBorder] = border;
    MarkItemModified(s);
    return 0;
}

void GetBorder(const char* record, WORD signature, DWORD length, chunkproc_info* s) {
    // Only the first cell of full length is read; done_once turns away those after it.
    if (s->done_once || !IsCell(signature) || length < kCellSize) return;
    s->done_once = 1;
    ByteView r(record, length);
    int sides[4];  // left, right, top, bottom
    // Both layouts hold left, right, top, bottom from the low bits up, with 4 or 2 bits each. A
    // v42 word of 0x2100 reads as "0,0,1,2".
    if (r.U8Or(kFlags, 0) & kV42Borders) {
        const WORD v = r.U16Or(kV42Border, 0);
        for (int i = 0; i < 4; ++i) sides[i] = (v >> (4 * i)) & 0xF;
    } else {
        const BYTE v = r.U8Or(kBorder, 0);
        for (int i = 0; i < 4; ++i) sides[i] = (v >> (2 * i)) & 0x3;
    }
    LSXLsiSession* session = s->session;
    // Operand 1 is 0 for all four sides or 1 to 4 for one of them. A greater value leaves the
    // scratch text and its length as they were.
    if (s->operand1 > 4) return;
    int n = s->operand1 == 0
                ? snprintf(session->scratch, SESSION_SCRATCH_SIZE, "%d,%d,%d,%d", sides[0], sides[1], sides[2], sides[3])
                : snprintf(session->scratch, SESSION_SCRATCH_SIZE, "%d", sides[s->operand1 - 1]);
    session->scratch_length = WORD(n > 0 ? n : 0);
}

// Every cell in the chunk is made visible again and given a span of 1 by 1, whether it was merged
// or not.
STATUS Split(const char* record, WORD signature, DWORD length, chunkproc_info* s, record_out* out) {
    if (!IsCell(signature) || length < kCellSize) return 0;
    BYTE* cell = CopyOf(record, length, out);
    if (!cell) return kNoMemory;
    cell[kFlags] = BYTE(cell[kFlags] & ~(kHiddenAcross | kHiddenDown));
    cell[kRowSpan] = cell[kColumnSpan] = 1;
    MarkItemModified(s);
    return 0;
}

// The range is given by operands 1 to 4 as top, left, bottom, right. The top left cell supplies
// the start of the merged paragraph definition and the bottom right cell completes and writes it,
// so the first must be seen before the second.
STATUS Merge(const char* record, WORD signature, DWORD length, chunkproc_info* s, record_out* out) {
    if (!IsCell(signature)) {
        // The merge has already written a paragraph and a reference for the carrying cell. The
        // cell's own are withheld up to and including its first PABREFERENCE, which ends the wait.
        if (s->merge_pending && signature == SIG_CD_PARAGRAPH) {
            out->length = 0;
        } else if (s->merge_pending && signature == SIG_CD_PABREFERENCE) {
            out->length = 0;
            s->merge_pending = 0;
        }
        return 0;
    }
    // A new cell ends the wait as well, so a cell that had no reference can't cost the next cell
    // its paragraph.
    s->merge_pending = 0;
    if (length < kCellSize) return 0;
    ByteView r(record, length);
    // Rows and columns are stored from 0, while the operands count from 1.
    const DWORD row = r.U8Or(kRow, 0) + 1u, column = r.U8Or(kColumn, 0) + 1u;
    const DWORD top = s->operand1, left = s->operand2, bottom = s->operand3, right = s->operand4;
    if (row < top || row > bottom || column < left || column > right) return 0;
    // A cell in the range that is already hidden or spans more than one row or column refuses the
    // merge.
    if ((r.U8Or(kFlags, 0) & (kHiddenAcross | kHiddenDown)) || r.U8Or(kRowSpan, 0) > 1 ||
        r.U8Or(kColumnSpan, 0) > 1)
        return kBadArgument;
    cd_generation_context* g = &s->generation;
    // A depth outside the arrays falls back to 0, so the lookups below stay in range.
    const int depth = g->table_depth >= 0 && g->table_depth < SINK_DEPTHS ? g->table_depth : 0;
    const WORD spacing = g->cell_spacing[depth];
    const BYTE col = r.U8Or(kColumn, 0);
    if (row == top && column == left) {
        /* The merged cell's paragraph starts from its column's definition,
         * or from the walk's template where the column has none yet. */
        const BYTE* slot = col < SINK_COLUMN_SLOTS ? g->column_pabs[depth][col] : nullptr;
        // A length word of 0 in the slot means that no definition has been stored for this column.
        const bool empty = !slot || LoadU16(slot + 2) == 0;
        memcpy(s->merged_pab, empty ? g->pabdef_template : slot, PABDEF_TEMPLATE_SIZE);
        const WORD margin = WORD(r.U16Or(kLeftMargin, 0) + spacing);
        StoreU16(s->merged_pab + offsetof(CDPABDEFINITION, LeftMargin), margin);
        StoreU16(s->merged_pab + offsetof(CDPABDEFINITION, FirstLineLeftMargin), margin);
    }
    BYTE* cell = CopyOf(record, length, out);
    if (!cell) return kNoMemory;
    // For rows 1 to 2 and columns 1 to 2, both cells of row 1 are hidden down, the cell at row 2,
    // column 1 is hidden across, and the one at row 2, column 2 stays visible and carries the
    // spans.
    if (row < bottom)
        cell[kFlags] |= kHiddenDown;
    else if (column < right)
        cell[kFlags] |= kHiddenAcross;
    if (row == top && column == left) {
        // A range of a single cell ends here, before any span or paragraph is written, and doesn't
        // count as a change.
        if (row != bottom || column != right) MarkItemModified(s);
        return 0;
    }
    if (row == bottom && column == right) {
        // The new paragraph id: a last id of 5 and stored column 1 give 5 + 1 + 1000 = 1006. The
        // id field is a WORD, so a greater sum is refused before merge_pending is set.
        const DWORD pabid = DWORD(g->last_pabid) + col + kMergedPabidOffset;
        if (pabid > 0xFFFF) return kValueTooBig;
        s->merge_pending = 1;
        StoreU16(s->merged_pab + offsetof(CDPABDEFINITION, RightMargin),
                 WORD(r.U16Or(kRightMargin, 0) - spacing));
        StoreU16(s->merged_pab + offsetof(CDPABDEFINITION, PABID), WORD(pabid));
        // The spans count both ends: rows 2 to 4 give 4 - 2 + 1 = 3.
        cell[kRowSpan] = BYTE(bottom - top + 1);
        cell[kColumnSpan] = BYTE(right - left + 1);
        s->done_once = 1;
        // The cell, its paragraph, the definition and the reference are written in this order, and
        // the first failure stops the rest. The definition has to come before the reference that
        // names its id.
        STATUS status = CopyCDUpdated(cell, signature, length, g);
        if (!status) status = WriteParagraphBreak(s);
        if (!status) {
            WORD defLength = LoadU16(s->merged_pab + 2);
            // A length of 0 or one beyond the buffer is replaced by the buffer's size, so the copy
            // never reads past merged_pab.
            if (defLength > PABDEF_TEMPLATE_SIZE || defLength == 0) defLength = PABDEF_TEMPLATE_SIZE;
            status = CopyCDUpdated(s->merged_pab, SIG_CD_PABDEFINITION, defLength, g);
        }
        if (!status) {
            // The walk's shared template is borrowed for this one reference. Its old id is put
            // back even if the write failed.
            const WORD saved = LoadU16(g->pabref_template + 2);
            StoreU16(g->pabref_template + 2, WORD(pabid));
            status = CopyCDUpdated(g->pabref_template, SIG_CD_PABREFERENCE, sizeof g->pabref_template, g);
            StoreU16(g->pabref_template + 2, saved);
        }
        // The changed cell was written above, so the walk must not write it a second time.
        out->length = 0;
        MarkItemModified(s);
        return status;
    }
    // The covered cells go back to a span of 1, so only the carrying cell has a larger one.
    cell[kRowSpan] = cell[kColumnSpan] = 1;
    MarkItemModified(s);
    return 0;
}

/* The cell that would carry a merge (its bottom-right cell, operands 3 and
 * 4) is in the chunk: the probe's number result becomes 1. */
void MergeProbe(const char* record, WORD signature, DWORD length, chunkproc_info* s) {
    if (!IsCell(signature) || length < kCellSize) return;
    ByteView r(record, length);
    if (r.U8Or(kRow, 0) + 1u == s->operand3 && r.U8Or(kColumn, 0) + 1u == s->operand4)
        s->session->internal->number_result = 1;
}

/* The value of "RowCycleMilliseconds=", or false when absent. */
bool RowCycle(const chunkproc_info* s, DWORD* value) {
    // A value that is no number still counts as present and reads as 0.
    char text[PROPERTY_MAX_VALUE + 1];
    if (!s->text_operand1 || !ExtractProperty(s->text_operand1, kRowCycle, text)) return false;
    *value = DWORD(strtoul(text, nullptr, 10));
    return true;
}

// Each kind of record is handled when it comes by; the properties text is the same for all of
// them. An absent text is treated as empty.
STATUS ChangeTable(const char* record, WORD signature, DWORD length, chunkproc_info* s, record_out* out) {
    const char* props = s->text_operand1 ? s->text_operand1 : "";
    cd_generation_context* g = &s->generation;
    if (signature == SIG_CD_PRETABLEBEGIN) {
        // Space for the properties to lengthen the record: 120 bytes get a block of 148, 160 bytes
        // get 210. A new name of 200 characters raises either to 48 + 200 + 2 = 250.
        size_t room = length > kPretableBlock ? length + kPretableGrowth : kPretableBlock;
        /* Room for a whole new name as well. */
        char name[PROPERTY_MAX_VALUE + 1];
        if (ExtractProperty(props, "TableName=", name) && kPretableName + strlen(name) + 2 > room)
            room = kPretableName + strlen(name) + 2;
        BYTE* copy = CopyOf(record, length, out, room);
        if (!copy) return kNoMemory;
        if (STATUS status = ApplyPropertiesToTableRecord(s->session, s, signature, copy, DWORD(room), props, FALSE))
            return status;
        // The properties may have changed the record's length, so it is taken from the length word
        // in its head and held to the block's size.
        WORD stored = LoadU16(copy + 2);
        if (stored > room) stored = WORD(room);
        STATUS status = CopyCDUpdated(copy, SIG_CD_PRETABLEBEGIN, stored, g);
        out->length = 0;
        MarkItemModified(s);
        return status;
    }
    if (IsTableBegin(signature)) {
        // A shorter record still gets a block of 14 bytes with zeros behind its own, so the
        // properties have the whole fixed part to work on.
        BYTE* copy = CopyOf(record, length, out, kTableBeginMin);
        if (!copy) return kNoMemory;
        const DWORD room = length > kTableBeginMin ? length : DWORD(kTableBeginMin);
        if (STATUS status = ApplyPropertiesToTableRecord(s->session, s, signature, copy, room, props, FALSE))
            return status;
        /* The copy keeps the record's own kind, nested or not. */
        MarkItemModified(s);
        return 0;
    }
    DWORD interval = 0;
    if (signature == SIG_CD_TIMERINFO) {
        // The interval fills bytes 4 to 7, so a shorter record is left alone.
        if (length < 8 || !RowCycle(s, &interval)) return 0;
        BYTE* copy = CopyOf(record, length, out);
        if (!copy) return kNoMemory;
        StoreU32(copy + 4, interval);
        MarkItemModified(s);
        return 0;
    }
    // A table without a timer gets one just ahead of its end record, which then passes unchanged.
    // A TIMERINFO among the two records before it means that the branch above has already seen the
    // timer.
    if (IsTableEnd(signature) && RowCycle(s, &interval)) {
        const record_storage* before = s->current_node ? s->current_node->prev : nullptr;
        for (int i = 0; i < 2 && before; ++i, before = before->prev)
            if (before->record_type == SIG_CD_TIMERINFO) return 0;
        // The head holds the signature's low byte and the length; the bytes not named are 0.
        BYTE timer[kTimerSize] = {BYTE(SIG_CD_TIMERINFO), BYTE(kTimerSize)};
        StoreU32(timer + 4, interval);
        if (STATUS status = CopyCDUpdated(timer, SIG_CD_TIMERINFO, kTimerSize, g)) return status;
        MarkItemModified(s);
    }
    return 0;
}

void TableProperties(const char* record, WORD signature, DWORD length, chunkproc_info* s) {
    LSXLsiSession* session = s->session;
    char* text = session->scratch;
    const size_t size = SESSION_SCRATCH_SIZE - 1;
    // Capped before the cast, or an operand of 0x10001 would wrap to selector 1. The cap itself is
    // then tested against ATTR_ALL_TABLE like any other value.
    const WORD selector = WORD(s->operand1 > 0xFFFF ? 0xFFFF : s->operand1);
    const BOOL valueOnly = s->operand2 != 0;
    DWORD* done = s->attribute_scratch;
    if (selector > ATTR_ALL_TABLE) return;
    if (signature == SIG_CD_PRETABLEBEGIN && !s->done_once) {
        CalculateTableAttributesPRETABLEString(record, signature, length, text, size, selector, done, valueOnly);
    } else if (IsTableBegin(signature) && !s->done_once) {
        CalculateTableAttributesTABLEBEGINString(record, signature, length, text, size, selector, done, valueOnly);
        // Set at the table's begin, this shuts out later PRETABLEBEGIN, table begin and
        // TABLEDATAEXTENSION records. Timer and IDNAME records are still read.
        s->done_once = 1;
    } else if (signature == SIG_CD_TIMERINFO) {
        CalculateTableAttributesTIMERINFOString(record, signature, length, text, size, selector, done, valueOnly);
    } else if (signature == SIG_CD_IDNAME && s->begin_depth > 0 &&
               s->begin_signatures[s->begin_depth - 1] == SIG_CD_PRETABLEBEGIN) {
        CalculateAttributesIDNAMEString(record, signature, length, text, size, selector, "Table", 19, ATTR_ALL_TABLE,
                                        done, valueOnly);
    } else if (signature == SIG_CD_TABLEDATAEXTENSION && !s->done_once) {
        CalculateTableAttributesTABLEDATAEXTENSIONString(record, signature, length, text, size, selector,
                                                         s->generation.item, done, valueOnly);
    } else {
        return;
    }
    // Reached only after one of the calls above; for other records the length stays as it was.
    session->scratch_length = WORD(strnlen(text, size));
}

}  // namespace

// Keep this list in step with the switch in TableOperationRecord: a code accepted here but absent
// there would let each record pass unchanged.
bool TableOperation(WORD operation) {
    switch (operation) {
        case kMergeProbe:
        case kSetBorders:
        case kSortNothing:
        case kMerge:
        case kSplit:
        case kGetBorder:
        case kChangeTable:
        case kTableProperties:
            return true;
        default:
            return false;
    }
}

// A nonzero status comes from the handlers that change records; the probe and the two readers give
// 0 in every case.
STATUS TableOperationRecord(const char* record, WORD signature, DWORD length, chunkproc_info* s, record_out* out) {
    switch (s->operation) {
        case kMergeProbe:
            MergeProbe(record, signature, length, s);
            return 0;
        case kSetBorders:
            return SetBorders(record, signature, length, s, out);
        case kSortNothing:
            // Every record is withheld, so the pass writes nothing from here.
            out->length = 0;
            return 0;
        case kMerge:
            return Merge(record, signature, length, s, out);
        case kSplit:
            return Split(record, signature, length, s, out);
        case kGetBorder:
            GetBorder(record, signature, length, s);
            return 0;
        case kChangeTable:
            return ChangeTable(record, signature, length, s, out);
        case kTableProperties:
            TableProperties(record, signature, length, s);
            return 0;
        default:
            return 0;
    }
}
