/* Operation 2366: a chunk's content withheld from the output record by
 * record (an INSIDE chunk keeps its container's own records), the paragraph
 * definitions it held kept for the paragraphs after it, and the paragraph
 * structure closed where the chunk stopped. */
#include <stddef.h>
#include <string.h>

#include <vadav/cdrecords.h>

#include "base/bytes.h"
#include "chunk/engine.h"
#include "records/builders.h"
#include "session/session.h"

namespace {

constexpr const char* kListFullMessage = "RAVIK: Unable to save additional deleted PAB definitions.";

bool IsHotspotBegin(WORD s) {
    return s == SIG_CD_HOTSPOTBEGIN || s == SIG_CD_V4HOTSPOTBEGIN || s == SIG_CD_V5HOTSPOTBEGIN;
}
bool IsHotspotEnd(WORD s) { return s == SIG_CD_HOTSPOTEND || s == SIG_CD_V4HOTSPOTEND; }

/* Whether the hotspot the end record closes is a section: a bar lies
 * between it and its begin. */
bool EndsSection(const record_storage* end) {
    for (const record_storage* n = end ? end->prev : nullptr; n; n = n->prev) {
        if (n->record_type == SIG_CD_BAR) return true;
        if (IsHotspotBegin(n->record_type)) return false;
    }
    return false;
}

/* A withheld definition stays the column's definition for the cells after it. */
void KeepColumnDefinition(chunkproc_info* s, const char* record, DWORD length) {
    cd_generation_context* g = &s->generation;
    const int d = g->table_depth;
    if (d < 0 || d >= SINK_DEPTHS || !g->in_table[d] || !g->column_pab_pending[d]) return;
    const WORD column = g->cell_column[d];
    if (column >= SINK_COLUMN_SLOTS) return;
    memset(g->column_pabs[d][column], 0, PABDEF_TEMPLATE_SIZE);
    memcpy(g->column_pabs[d][column], record, length < PABDEF_TEMPLATE_SIZE ? length : PABDEF_TEMPLATE_SIZE);
}

}  // namespace

STATUS RemoveRecord(const char* record, WORD signature, DWORD length, chunkproc_info* s, record_out* out) {
    if (signature == SIG_CD_PABDEFINITION) {
        obsoleted_pab_list& saved = s->session->internal->sink.obsoleted_pabs;
        if (saved.count < OBSOLETED_PABS_MAX) {
            BYTE copy[PABDEF_TEMPLATE_SIZE] = {};
            memcpy(copy, record, length < sizeof copy ? length : sizeof copy);
            if (STATUS status = SaveObsoletedPAB(s->session, &saved, copy, sizeof copy))
                return status == kBadArgument ? kNoMemory : status;
        } else {
            OrvekPostMessage(kListFullMessage);
        }
    }
    /* A chunk made below "Everything" (a sub-chunk of the whole item) has
     * its INSIDE clause after that level. */
    const chunkdef_info* first = s->first_clause;
    while (first && first->relation == RELATION_EVERYTHING && first->next) first = first->next;
    if (first && first->relation == RELATION_INSIDE)
        if (const target_parameter* row = TargetParameters(first->target_type))
            for (WORD member : row->members)
                if (member && member == signature) return 0;
    if (signature == SIG_CD_PABDEFINITION) KeepColumnDefinition(s, record, length);
    out->length = 0;
    return 0;
}

STATUS RemoveAtStop(WORD signature, chunkproc_info* s) {
    if (signature == SIG_CD_TABLEBEGIN || IsHotspotBegin(signature)) {
        STATUS status = WriteParagraphReference(s);
        return status ? status : WriteParagraphBreak(s);
    }
    const bool section = IsHotspotEnd(signature) && EndsSection(s->current_node);
    if (signature == SIG_CD_TABLEEND || signature == SIG_CD_NESTEDTABLEEND ||
        signature == SIG_CD_NESTEDTABLEBEGIN || section)
        if (STATUS status = WriteParagraphBreak(s)) return status;
    const bool cell = signature == SIG_CD_TABLECELL || signature == SIG_CD_NESTEDTABLECELL;
    if (!cell && signature != SIG_CD_GRAPHIC && !(IsHotspotEnd(signature) && !section))
        if (STATUS status = WriteParagraphReference(s)) return status;
    MarkItemModified(s);
    return 0;
}
