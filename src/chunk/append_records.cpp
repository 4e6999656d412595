/* AppendChunk_OneCDRecord: one source record of a copy, limited to the copy
 * range, renumbered, rewritten for row, image and form copies, and written
 * with what it refers to carried over. */
#include <vadav/cdrecords.h>

#include "chunk/append.h"

char* append_record::Writable() {
    if (own.empty() && length) {
        own.assign(data, data + length);
        data = own.data();
    }
    return data;
}

bool ForeignCopy(const chunkproc_info* s) {
    switch (s->operation) {
        case kCopyChunk:
        case kCopyItem:
        case kCopySubform:
        case kCopyMatched:
        case kCopyImage:
        case kCopyForm:
        case kCopyPage:
        case kCopyRendered:
            return true;
        case kCopyRow:
            return s->operand3 != 0;
        default:
            return false;
    }
}

STATUS AppendChunk_OneCDRecord(char* data, WORD signature, DWORD length, void* context) {
    chunkproc_info* s = static_cast<chunkproc_info*>(context);
    ++s->record_counter;
    if (s->range_start && s->current_node) {
        const DWORD seq = s->current_node->sequence;
        if (seq < s->range_start) return 0;
        if (seq > s->range_end) return kItemNotFound;
    }
    /* A row copy keeps the table's definitions where they are. */
    if (s->operation == kCopyRow && signature == SIG_CD_PABDEFINITION) return 0;

    append_record r{data, signature, length, {}};
    if (s->pabid_offset)
        if (STATUS status = RenumberParagraphIds(r, s)) return status;
    bool done = false;
    if (s->operation == kCopyRow) {
        if (STATUS status = CopyRowRecord(r, s, &done)) return status;
        if (done) return 0;
    } else if (s->operation == kCopyImage) {
        SizeImageRecord(r, s);
    } else if (s->operation == kCopyRendered) {
        if (STATUS status = RenderFieldGroup(r, s, &done)) return status;
        if (done) return 0;
    }
    if (STATUS status = CarryRecordOver(r, s)) return status;
    if (s->operation == kCopyRow && !s->operand3 && signature == SIG_CD_PABREFERENCE)
        return RowTextAfterReference(s);
    return 0;
}
