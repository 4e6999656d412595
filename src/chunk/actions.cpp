/* The actions at a chunk's start, on each record inside it and at its end:
 * the frames every operation runs in, and the dispatch to the operations'
 * own actions. A modifying operation writes every record it keeps through
 * the record sink. */
#include <stddef.h>

#include <vadav/cdrecords.h>

#include "base/bytes.h"
#include "chunk/engine.h"
#include "session/session.h"

namespace {

/* The existence probe (operation 1, a1 2315) answers at the first start. */
constexpr DWORD kExistsProbe = 2315;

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

STATUS ProcessStartChunk(char*, WORD, DWORD, chunkproc_info* s) {
    s->at_chunk_start = 1;
    if (STATUS status = CatchUpHeldRecords(s)) return status;
    switch (s->operation) {
        case 1:
            if (s->operand1 == kExistsProbe && s->chunk) s->chunk->status = kNoChange;
            return 0;
        case 54:
            if (s->current_node) s->current_node->flags &= WORD(~RECORD_CHANGED);
            return 0;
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

STATUS ProcessStopChunk(char*, WORD, DWORD, chunkproc_info*) { return 0; }
