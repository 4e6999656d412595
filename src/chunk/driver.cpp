/* The engine driver's walk over a loaded record chain: each record through
 * the per-record step, the sink's table depth kept for a reading walk, and
 * records a rewrite cannot take refused. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <vadav/cdrecords.h>
#include <vadav/env.h>
#include <vadav/note.h>

#include "chunk/engine.h"
#include "session/session.h"

namespace {

/* Longest record a rewrite takes, and the lowest signature it takes. */
constexpr DWORD kLongestRecord = 65536;
constexpr WORD kLowestSignature = 82;

bool IsTableBegin(WORD s) { return s == SIG_CD_TABLEBEGIN || s == SIG_CD_NESTEDTABLEBEGIN; }
bool IsTableEnd(WORD s) { return s == SIG_CD_TABLEEND || s == SIG_CD_NESTEDTABLEEND; }

STATUS InvalidRecord(chunkproc_info* s, const record_storage* node) {
    if (node->record_type < kLowestSignature)
        AddInLogMessageText("Invalid RT record type of %ld", kBadArgument, long(node->record_type));
    else
        AddInLogMessageText("Invalid RT record length of %ld", kBadArgument, long(node->record_length));
    ORIGINATORID oid{};
    if (s->note_handle) NSFNoteGetInfo(s->note_handle, _NOTE_OID, &oid);
    char* text = s->session->work_text;
    snprintf(text, SESSION_WORK_TEXT_SIZE, "Error in note %08lX%08lX%08lX%08lX!",
             (unsigned long)oid.File.Innards[1], (unsigned long)oid.File.Innards[0],
             (unsigned long)oid.Note.Innards[1], (unsigned long)oid.Note.Innards[0]);
    AddInLogMessageText("%s", 0, text);
    return kBadArgument;
}

}  // namespace

STATUS WalkRecords(chunkproc_info* s, record_storage* first) {
    STATUS status = 0;
    for (record_storage* node = first; node && node->record_length;) {
        const WORD signature = node->record_type;
        if (s->modifies) {
            if (node->record_length > kLongestRecord || signature < kLowestSignature)
                return InvalidRecord(s, node);
        } else if (IsTableBegin(signature) && s->generation.table_depth < SINK_MAX_DEPTH) {
            ++s->generation.table_depth;
        }
        s->current_node = node;
        status = Process_OneCDRecord(node->data, signature, node->record_length, s);
        if (!s->modifies && IsTableEnd(signature) && s->generation.table_depth > 0)
            --s->generation.table_depth;
        if (status) break;
        s->previous_record_type = signature;
        node = s->current_node ? s->current_node->next : nullptr;
    }
    return status;
}

STATUS WalkChunk(chunkproc_info* s, record_storage* first, const BYTE emptyText[CDTEXT_RECORD_SIZE]) {
    STATUS status = WalkRecords(s, first);
    if (status == kItemNotFound) status = 0;
    if (!status && s->inside_chunk) {
        /* A chunk the records leave open is closed with an empty text record. */
        BYTE text[CDTEXT_RECORD_SIZE];
        memcpy(text, emptyText, sizeof text);
        status = ProcessStopChunk(reinterpret_cast<char*>(text), SIG_CD_TEXT, sizeof text, s);
        s->inside_chunk = 0;
        if (status == kItemNotFound) status = 0;
    }
    return status;
}
