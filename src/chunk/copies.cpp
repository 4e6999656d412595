/* The engine's copy operations: a row of the chunk's table appended (2355),
 * another chunk, item, subform, form or page body appended or inserted
 * (2356-2358, 2808, 2809), and rows written again in sorted order (2396).
 * Each hands its source to AppendChunk with the walk's position kept. */
#include <vector>

#include <vadav/cdrecords.h>

#include "base/bytes.h"
#include "chunk/append.h"
#include "chunk/engine.h"
#include "records/copies.h"
#include "session/session.h"

namespace {

constexpr size_t kPretableRows = 8;
std::vector<char> pretable_copy;

/* AppendChunk with the walk's record counter and current record kept. A
 * failed copy from another note takes back the attachments and OLE objects
 * it carried into the target note. */
STATUS CopyHere(chunkproc_info* s, DWORD highestPabid) {
    const bool foreign = ForeignCopy(s);
    const NOTEHANDLE target = s->generation.output.note_handle;
    std::vector<BLOCKID> files, objects;
    if (foreign) {
        files = NoteItemsNamed(target, "$FILE");
        objects = NoteItemsNamed(target, "$OLEOBJINFO");
    }
    const DWORD counter = s->record_counter;
    record_storage* node = s->current_node;
    const WORD previous = s->previous_record_type;
    STATUS status = AppendChunk(s->chunk, s, highestPabid);
    s->session->internal->remap_count = 0;
    s->record_counter = counter;
    s->current_node = node;
    s->previous_record_type = previous;
    if (!status) MarkItemModified(s);
    if (status && foreign) {
        TakeBackNewItems(target, "$FILE", files, true);
        TakeBackNewItems(target, "$OLEOBJINFO", objects, false);
    }
    return status;
}

/* The row the probe before the call found; without one nothing is copied
 * (a range from 0 would copy the whole item into the table). */
STATUS CopyProbedRow(chunkproc_info* s) {
    s->append_first_seq = s->session->internal->number_result;
    s->append_last_seq = s->session->internal->last_record_result;
    if (!s->append_first_seq || s->append_last_seq < s->append_first_seq) return kNotFound;
    s->append_skip_pabdefs = 0;
    return CopyHere(s, 0);
}

bool AppendForm(const chunkproc_info* s) { return s->chunk && s->chunk->append_at_end; }

bool TableEnd(WORD signature) { return signature == SIG_CD_TABLEEND || signature == SIG_CD_NESTEDTABLEEND; }
bool IsCell(WORD signature) { return signature == SIG_CD_TABLECELL || signature == SIG_CD_NESTEDTABLECELL; }
bool TableChunk(const chunkproc_info* s) { return s->chunk && s->chunk->target_type == TARGETTYPE_TABLE; }

}  // namespace

bool CopyOperation(WORD operation) {
    switch (operation) {
        case kCopyRow:
        case kCopyChunk:
        case kCopyItem:
        case kCopySubform:
        case kCopyForm:
        case kCopyPage:
        case kCopySortedRows:
            return true;
        default:
            return false;
    }
}

STATUS CopyAtStart(chunkproc_info* s) {
    switch (s->operation) {
        case kCopySortedRows: {
            if (s->sort_index >= s->sort_count || !s->sort_entries) return 0;
            const sort_entry& row = s->sort_entries[s->sort_index++];
            if (!row.first_record) return 0;
            s->append_first_seq = row.first_record;
            s->append_last_seq = row.last_record;
            return CopyHere(s, 0);
        }
        case kCopyRow: {
            const bool table = TableChunk(s);
            s->chunk_table_level = table ? (s->table_level > 0 ? s->table_level - 1 : 0) : s->table_level;
            /* Inserted in front of a row chunk here; a whole table takes the
             * row in front of its first cell, an append at its end. */
            if (AppendForm(s) || table || s->chunk_table_level != s->table_level) return 0;
            return CopyProbedRow(s);
        }
        default:
            return AppendForm(s) ? 0 : CopyHere(s, s->operand1);
    }
}

STATUS CopyAtStop(WORD signature, chunkproc_info* s) {
    if (!AppendForm(s)) return 0;
    if (s->operation == kCopySortedRows) return 0;
    if (s->operation != kCopyRow) return CopyHere(s, s->operand1);
    if (s->done_once) return 0;
    const bool atLevel = TableEnd(signature) ? s->chunk_table_level == s->table_level + 1
                                             : s->chunk_table_level == s->table_level;
    if (!atLevel) return 0;
    s->done_once = 1;
    return CopyProbedRow(s);
}

STATUS CopyChunkRecord(char* record, WORD signature, DWORD length, chunkproc_info* s, record_out* out) {
    if (s->operation == kCopySortedRows) {
        out->length = 0; /* the rows come back in order at each row's start */
        return 0;
    }
    if (s->operation != kCopyRow) return 0;
    if (!AppendForm(s)) {
        /* Inserted into a whole table: the new row goes in front of its
         * first row, before the first cell (a nested table's cells come
         * only after that). A row chunk took its copy at its start. */
        if (!TableChunk(s)) return 0;
        if (IsCell(signature) && !s->done_once) {
            s->done_once = 1;
            return CopyProbedRow(s);
        }
    } else if (TableEnd(signature) && !s->done_once && s->table_level == s->chunk_table_level) {
        /* The copy lands as the table's last row, before its end. */
        s->done_once = 1;
        return CopyProbedRow(s);
    }
    if (signature == SIG_CD_PRETABLEBEGIN && length > kPretableRows) {
        /* The loaded record stays as it is: the count goes up in a copy. */
        pretable_copy.assign(record, record + length);
        pretable_copy[kPretableRows] = char(BYTE(pretable_copy[kPretableRows]) + 1);
        out->data = pretable_copy.data();
    }
    return 0;
}
