/* The record walk: the nesting bookkeeping of every record, and the decision
 * whether a record enters or leaves a level of the definition, opens a chunk
 * or closes it. The levels form a path: the matched level is the innermost
 * one entered, the pending level the one to enter next; a chunk is open
 * exactly while every level is entered. */
#include <stddef.h>
#include <string.h>

#include <initializer_list>

#include <vadav/cdrecords.h>

#include "base/bytes.h"
#include "chunk/engine.h"
#include "session/session.h"

namespace {

// Bracket reads END records through this offset as well, so the code relies on the bracketed
// signature lying at the same place in BEGIN and END.
constexpr size_t kBracketSig = offsetof(CDBEGINRECORD, Signature);

WORD Bracket(const char* record, DWORD length) { return ByteView(record, length).U16Or(kBracketSig, 0); }
bool IsCell(WORD s) { return s == SIG_CD_TABLECELL || s == SIG_CD_NESTEDTABLECELL; }
bool IsTableBegin(WORD s) { return s == SIG_CD_TABLEBEGIN || s == SIG_CD_NESTEDTABLEBEGIN; }
bool IsTableEnd(WORD s) { return s == SIG_CD_TABLEEND || s == SIG_CD_NESTEDTABLEEND; }
/* The END of a table-start bracket that encloses its whole table comes after
 * the table end and, like it, lies one table level out. */
bool ClosesTableBracket(const char* record, WORD signature, DWORD length) {
    return signature == SIG_CD_END && Bracket(record, length) == SIG_CD_PRETABLEBEGIN;
}
bool IsHotspotBegin(WORD s) {
    return s == SIG_CD_HOTSPOTBEGIN || s == SIG_CD_V4HOTSPOTBEGIN || s == SIG_CD_V5HOTSPOTBEGIN ||
           s == SIG_CD_HOTSPOTBEGIN_ALT;
}
bool IsHotspotEnd(WORD s) {
    return s == SIG_CD_HOTSPOTEND || s == SIG_CD_V4HOTSPOTEND || s == SIG_CD_V5HOTSPOTEND;
}
bool IsTextRecord(WORD s) { return s == SIG_CD_TEXT || s == SIG_CD_BIDI_TEXT; }

// Gives 0 when no bracket is open, so callers can compare the result with a signature without
// testing the depth first.
WORD InnermostBegin(const chunkproc_info* s) {
    return s->begin_depth > 0 ? s->begin_signatures[s->begin_depth - 1] : 0;
}

bool IsRowOrColumn(const chunkdef_info* c) {
    return c && (c->target_type == TARGETTYPE_ROW || c->target_type == TARGETTYPE_COLUMN);
}
bool Simple(const chunkproc_info* s) { return s->chunk && s->chunk->internal && s->chunk->internal->simple; }

// Records the nesting the level is entered at, for AtEntryNesting and OutOfEntryNesting to compare
// with later. Process_OneCDRecord has already counted the current record, so a level entered at
// the start of a top-level table stores table level 1, not 0. The next level's occurrence counter
// restarts here, which makes its occurrences count afresh within each occurrence of this level.
void Enter(chunkproc_info* s, chunkdef_info* level) {
    s->matched_clause = level;
    s->pending_clause = level->next_level;
    level->level_ended = 0;
    level->inside_reached = 0;
    level->entry_hotspot_depth = s->hotspot_depth;
    level->entry_layer_depth = s->layer_depth;
    level->matched_table_level = DWORD(s->table_level);
    level->entry_state_word = s->in_large_paragraph;
    level->entry_begin_depth = s->begin_depth;
    if (s->pending_clause) s->pending_clause->occurrence_counter = 0;
}

/* A table entered at the BEGIN of its pre-table bracket: that bracket is the
 * table's own (it may close before the table begins), so the nesting the
 * level lies in is the one outside it. */
void EnterMatched(chunkproc_info* s, chunkdef_info* level, const char* record, WORD signature, DWORD length) {
    Enter(s, level);
    if (level->target_type == TARGETTYPE_TABLE && signature == SIG_CD_BEGIN &&
        Bracket(record, length) == SIG_CD_PRETABLEBEGIN && s->begin_depth > 0 &&
        InnermostBegin(s) == SIG_CD_PRETABLEBEGIN)
        level->entry_begin_depth = s->begin_depth - 1;
}

// The reverse step of Enter on the path: the level becomes the one to enter next and its outer
// level the innermost one entered. Deeper levels need no step of their own, because entering this
// one again makes its next level pending.
void Leave(chunkproc_info* s, chunkdef_info* level) {
    s->pending_clause = level;
    s->matched_clause = level->previous_level;
}

BOOL Initiates(chunkdef_info* level, char* record, WORD signature, chunkproc_info* s, DWORD* single) {
    *single = 0;
    return MatchInitiator(level, record, signature, s->previous_record_type, single, s);
}
BOOL Terminates(chunkdef_info* level, char* record, WORD signature, chunkproc_info* s, DWORD* closeNow) {
    *closeNow = 0;
    return MatchTerminator(level, record, signature, s->previous_record_type, closeNow, 0, s);
}

// Sets inside_chunk before the start action runs. Nothing here marks the record as handled, so
// Process_OneCDRecord goes on to pass the opening record to ProcessChunkRecord while the chunk is
// open, unless something else has marked it.
STATUS OpenChunk(char* record, WORD signature, DWORD length, chunkproc_info* s) {
    s->inside_chunk = 1;
    return ProcessStartChunk(record, signature, length, s);
}

/* A target that starts and ends in this record, at the last level: its
 * start, record and stop actions in turn. */
STATUS WholeChunk(char* record, WORD signature, DWORD length, chunkproc_info* s) {
    s->inside_chunk = 1;
    STATUS status = ProcessStartChunk(record, signature, length, s);
    if (!status) status = ProcessChunkRecord(record, signature, length, s);
    if (!status) status = ProcessStopChunk(record, signature, length, s);
    s->inside_chunk = 0;
    s->record_handled = 1;
    if (Simple(s)) s->stop_walk = 1;
    return status;
}

/* Step 3: entering levels from the pending one. Returns true when the
 * record was dealt with as a whole chunk (status set). */
bool EnterLevels(char* record, WORD signature, DWORD length, chunkproc_info* s, bool* entered,
                 STATUS* status) {
    // One record can enter several levels: each Enter makes the next level pending and the loop
    // tests that one against the same record. It stops when a level does not accept the record or
    // when no level is pending.
    while (chunkdef_info* level = s->pending_clause) {
        // LeaveLevels sets level_ended when a Before or End level is finished. Without this stop
        // the level would be entered again at the very next record, since those relations need no
        // starting record here. Entering the level's outer level does not clear the mark; only
        // Enter on the level itself or PrepareWalkLevels does.
        if (level->level_ended) break;
        DWORD single = 0, closeNow = 0;
        switch (level->relation) {
            case RELATION_EVERYTHING:
            case RELATION_END:
                Enter(s, level);
                *entered = true;
                // A row or column directly below is entered without asking its matcher.
                if (IsRowOrColumn(s->pending_clause)) Enter(s, s->pending_clause);
                continue;
            case RELATION_CONTAINS:
            case RELATION_INSIDE:
                if (Initiates(level, record, signature, s, &single)) {
                    // A chunk can be run whole only at the last level and with none open;
                    // otherwise the level is entered as usual and the deeper levels decide.
                    if (single && !level->next_level && !s->inside_chunk) {
                        *status = WholeChunk(record, signature, length, s);
                        return true;
                    }
                    EnterMatched(s, level, record, signature, length);
                    *entered = true;
                    continue;
                }
                // The cell fits the outer row or column but not the inner one. The outer level is
                // left so that both are tested again together at a later cell; otherwise it would
                // stay entered while only the inner one is matched.
                if (IsCell(signature) && IsRowOrColumn(level) && IsRowOrColumn(s->matched_clause))
                    Leave(s, s->matched_clause);
                return false;
            case RELATION_OUTSIDE:
                // A target that is complete in this one record ends with it, so what lies outside
                // begins at the next record. Noting record 8 while record 7 is walked makes
                // CheckStartStop enter the level at record 8 before any matching.
                if (Initiates(level, record, signature, s, &single) && single) {
                    level->deferred_entry = s->record_counter + 1;
                    return false;
                }
                Enter(s, level);
                *entered = true;
                continue;
            case RELATION_BEFORE:
                if ((level->target_type == TARGETTYPE_RECORD || IsParagraphTarget(level->target_type)) &&
                    level->range_count && level->range_start[0] == 1) {
                    *status = 0;
                    return true; /* nothing lies before it */
                }
                Enter(s, level);
                *entered = true;
                continue;
            case RELATION_AFTER: {
                // The After level begins where its target ends, either in a single record that is
                // the whole target or at a terminator.
                bool ended = Initiates(level, record, signature, s, &single)
                                 ? single != 0
                                 : Terminates(level, record, signature, s, &closeNow);
                if (!ended) return false;
                // closeNow means that the ending record does not belong to the target, so it is
                // already the first record after it and the level is entered here. Otherwise the
                // record is the target's last one and entry waits for the next record.
                if (closeNow) {
                    Enter(s, level);
                    *entered = true;
                    continue;
                }
                level->deferred_entry = s->record_counter + 1;
                return false;
            }
            case RELATION_START:
                if (!Initiates(level, record, signature, s, &single)) return false;
                EnterMatched(s, level, record, signature, length);
                *entered = true;
                continue;
            default:
                return false;
        }
    }
    return false;
}

/* Step 5: a Contains or Inside level ends only at the nesting it was entered at. */
bool AtEntryNesting(const char* record, WORD signature, DWORD length, const chunkproc_info* s) {
    const chunkdef_info* m = s->matched_clause;
    if (!m || (m->relation != RELATION_CONTAINS && m->relation != RELATION_INSIDE)) return true;
    const WORD type = m->target_type;
    const WORD bracket = (signature == SIG_CD_BEGIN || signature == SIG_CD_END) ? Bracket(record, length) : 0;
    if (IsHotspotBegin(signature)) {
        if (s->hotspot_depth != m->entry_hotspot_depth + 1) return false;
    } else if (type != TARGETTYPE_GRAPHIC &&
               ((IsHotspotEnd(signature) && s->begin_depth == m->entry_begin_depth) ||
                (signature == SIG_CD_END && bracket == SIG_CD_V4HOTSPOTEND))) {
        if (s->hotspot_depth != m->entry_hotspot_depth - 1 && m->relation != RELATION_INSIDE) return false;
    } else if (type != TARGETTYPE_GRAPHIC && type != TARGETTYPE_PRESECTIONPARAGRAPH) {
        if (s->hotspot_depth != m->entry_hotspot_depth) return false;
        if (signature == SIG_CD_BEGIN && bracket == SIG_CD_LAYER &&
            s->layer_depth != m->entry_layer_depth + 1)
            return false;
        // The depth has already been lowered, so a value equal to the entry depth means that a
        // layer nested in this level has closed, not the one the level lies in.
        if (signature == SIG_CD_END && bracket == SIG_CD_LAYER && s->layer_depth == m->entry_layer_depth)
            return false;
        if (s->layer_depth > m->entry_layer_depth) return false;
    }
    const int entry = int(m->matched_table_level);
    if (IsTableBegin(signature)) return s->table_level == entry + 1;
    if (IsTableEnd(signature) || (signature == SIG_CD_END && IsTableEnd(bracket)) ||
        ClosesTableBracket(record, signature, length))
        return s->table_level == entry - 1;
    // Records other than table borders must lie at the entry table level, so a cell of a nested
    // table cannot end an outer row. Paragraph types are exempt from this last test.
    return s->table_level == entry || IsParagraphTarget(type);
}

/* A Contains or Inside level whose bracket, hotspot or layer has closed: a
 * sub-level, or a first level of paragraphs (a first table or hotspot level
 * may open with a bracket of its own, which its matcher ends). */
bool OutOfEntryNesting(const chunkdef_info* m, const chunkproc_info* s) {
    if (!m->previous_level && !IsParagraphTarget(m->target_type)) return false;
    /* A graphic's own bracket and image records end it (the matcher's). */
    if ((m->relation != RELATION_CONTAINS && m->relation != RELATION_INSIDE) || m->target_type == TARGETTYPE_GRAPHIC)
        return false;
    return s->begin_depth < m->entry_begin_depth || s->hotspot_depth < m->entry_hotspot_depth ||
           s->layer_depth < m->entry_layer_depth;
}

struct Left {
    chunkdef_info* first = nullptr; /* the innermost level left */
    int count = 0;
    bool outside = false; /* the record ended a target without belonging to it */
};

/* Step 6: leaving levels from the matched one upwards. */
STATUS LeaveLevels(char* record, WORD signature, DWORD length, chunkproc_info* s, Left* left) {
    chunkdef_info* level = s->matched_clause;
    while (level) {
        DWORD single = 0, closeNow = 0;
        switch (level->relation) {
            // These relations have no ending record. They are passed over without Leave, and if a
            // level further out ends, leaving that one takes them along.
            case RELATION_EVERYTHING:
            case RELATION_AFTER:
            case RELATION_START:
                level = level->previous_level;
                continue;
            case RELATION_CONTAINS:
            case RELATION_INSIDE: {
                if (!Terminates(level, record, signature, s, &closeNow)) return 0;
                Leave(s, level);
                if (!left->first) left->first = level;
                ++left->count;
                chunkdef_info* now = s->matched_clause;
                // A cell that ends a column also ends the row level around it. Both become pending
                // again, so EnterAgain can test the pair against this same cell.
                if (IsCell(signature) && now && now->target_type == TARGETTYPE_ROW && now->next_level &&
                    now->next_level->target_type == TARGETTYPE_COLUMN) {
                    Leave(s, now);
                    ++left->count;
                    now = s->matched_clause;
                }
                if (closeNow) left->outside = true;
                // The record lies outside the target, so the chunk is stopped before the record
                // can be processed as part of it. Clearing inside_chunk also makes LeaveOrBound
                // skip CloseAfterLeaving, which would otherwise run the stop action again.
                if (closeNow && s->inside_chunk) {
                    STATUS status = ProcessStopChunk(record, signature, length, s);
                    s->inside_chunk = 0;
                    if (Simple(s)) s->stop_walk = 1;
                    if (status) return status;
                }
                // One record ends only one of two nested levels of the same type, and a table end
                // closes only one table. Going on outwards would let the end of an inner table
                // also finish the table around it.
                if ((now && now->target_type == level->target_type && level->relation == RELATION_CONTAINS &&
                     now->relation == RELATION_INSIDE) ||
                    (level->target_type == TARGETTYPE_TABLE &&
                     (IsTableEnd(signature) || ClosesTableBracket(record, signature, length))))
                    return 0;
                level = now;
                continue;
            }
            case RELATION_OUTSIDE:
            case RELATION_BEFORE:
                if (!Initiates(level, record, signature, s, &single)) return 0;
                Leave(s, level);
                if (!left->first) left->first = level;
                ++left->count;
                // A Before level is over for good once its target starts. Marking the outer level
                // too keeps EnterLevels from starting it again for another round.
                if (level->relation == RELATION_BEFORE) {
                    level->level_ended = 1;
                    if (level->previous_level) level->previous_level->level_ended = 1;
                }
                level = s->matched_clause;
                continue;
            case RELATION_END: {
                bool ended = Initiates(level, record, signature, s, &single)
                                 ? single != 0
                                 : Terminates(level, record, signature, s, &closeNow);
                if (!ended) return 0;
                Leave(s, level);
                if (!left->first) left->first = level;
                ++left->count;
                level->level_ended = 1;
                if (level->previous_level) level->previous_level->level_ended = 1;
                level = s->matched_clause;
                continue;
            }
            default:
                return 0;
        }
    }
    return 0;
}

/* Step 7: where the record at which levels were left belongs. */
STATUS CloseAfterLeaving(char* record, WORD signature, DWORD length, chunkproc_info* s, const Left& left) {
    const chunkdef_info* l = left.first;
    const WORD type = l->target_type;
    STATUS status = 0;
    if (IsTableEnd(signature) && (left.count > 1 || IsRowOrColumn(l))) {
        /* belongs nowhere: a row or column ends at its table's end also
         * when the table opened with a bracket of its own and ends later */
    } else if (l->relation == RELATION_INSIDE || l->relation == RELATION_BEFORE ||
               l->relation == RELATION_OUTSIDE) {
        // For these relations the record that ended the level is not part of the chunk. It stays
        // unhandled, so Process_OneCDRecord can still hold it as a record outside any chunk, or
        // EnterAgain can use it.
        status = ProcessStopChunk(record, signature, length, s);
        s->inside_chunk = 0;
        if (Simple(s)) s->stop_walk = 1;
        return status;
    } else if (IsCell(signature) || (IsTextRecord(signature) && type == TARGETTYPE_STYLIZEDTEXT)) {
        /* no action */
    } else if (type == TARGETTYPE_GRAPHIC && !(signature >= 149 && signature <= 160 && signature != 153) &&
               signature != SIG_CD_END) {
        /* no action */
    } else if (!IsParagraphTarget(type) ||
               !(signature == SIG_CD_PARAGRAPH || (signature >= 0xA3 && signature <= 0xA5) ||
                 (signature >= 0xCF && signature <= 0xD1) || signature == SIG_CD_PRETABLEBEGIN)) {
        status = ProcessChunkRecord(record, signature, length, s);
        s->record_handled = 1;
    }
    if (!status && s->inside_chunk) status = ProcessStopChunk(record, signature, length, s);
    s->inside_chunk = 0;
    if (Simple(s)) s->stop_walk = 1;
    return status;
}

/* Step 8: entering again at a cell or a text run boundary. */
STATUS EnterAgain(char* record, WORD signature, DWORD length, chunkproc_info* s) {
    bool entered = false;
    while (chunkdef_info* level = s->pending_clause) {
        DWORD single = 0, closeNow = 0;
        bool enter = false;
        switch (level->relation) {
            case RELATION_EVERYTHING:
                enter = true;
                break;
            case RELATION_CONTAINS:
            case RELATION_INSIDE:
            case RELATION_START:
                if (!Initiates(level, record, signature, s, &single)) break;
                if (single && !level->next_level && !s->inside_chunk)
                    return WholeChunk(record, signature, length, s);
                if (level->target_type == TARGETTYPE_ROW && level->next_level &&
                    level->next_level->target_type == TARGETTYPE_COLUMN) {
                    // The row is entered on trial, because the column's matcher must see the state
                    // with the row entered and its own counter restarted. If the column does not
                    // start at this cell, the row is left again, so the pair is entered together
                    // or not at all.
                    Enter(s, level);
                    if (!Initiates(level->next_level, record, signature, s, &single)) {
                        Leave(s, level);
                        break;
                    }
                    Enter(s, level->next_level);
                    entered = true;
                    continue;
                }
                enter = true;
                break;
            case RELATION_OUTSIDE:
            case RELATION_AFTER:
                // The record that ended the target may be the point where what lies outside or
                // after it begins, hence the terminator is asked here and not the initiator.
                enter = Terminates(level, record, signature, s, &closeNow) != 0;
                break;
            default:
                break;
        }
        if (!enter) break;
        Enter(s, level);
        entered = true;
    }
    // The same record may have been handled as the last one of the previous chunk. Clearing the
    // mark lets Process_OneCDRecord pass it to the new chunk as well.
    if (entered) s->record_handled = 0;
    if (entered && !s->pending_clause && !s->inside_chunk) return OpenChunk(record, signature, length, s);
    return 0;
}

}  // namespace

// Must run before the first record is walked. Joins the two chains into one path through
// previous_level and next_level and leaves the next pointers alone: levels A, B with
// sub-definition C give the path A, B, C, although B's next stays null. Either chain may be null.
// With both null no level is pending, and CheckStartStop opens a chunk at the first record it
// sees.
void PrepareWalkLevels(chunkproc_info* state, chunkdef_info* levels, chunkdef_info* subDefinition) {
    chunkdef_info* previous = nullptr;
    for (chunkdef_info* chain : {levels, subDefinition})
        for (chunkdef_info* c = chain; c; c = c->next) {
            c->previous_level = previous;
            c->next_level = nullptr;
            if (previous) previous->next_level = c;
            c->occurrence_counter = 0;
            c->level_ended = 0;
            c->inside_reached = 0;
            c->deferred_entry = 0;
            previous = c;
        }
    state->first_clause = levels ? levels : subDefinition;
    state->pending_clause = state->first_clause;
    state->matched_clause = nullptr;
}

namespace {
STATUS LeaveOrBound(char* record, WORD signature, DWORD length, chunkproc_info* s);
}

// A deferred entry comes first, since the level is due at this record whatever the record is.
// Levels are entered before any are left, and a record that entered a level without completing the
// path is not tested for leaving, so it cannot end what it has just begun.
STATUS CheckStartStop(char* record, WORD signature, DWORD length, chunkproc_info* s) {
    if (chunkdef_info* next = s->pending_clause; next && next->deferred_entry == s->record_counter) {
        next->deferred_entry = 0;
        Enter(s, next);
    }
    // Content that precedes the first paragraph record counts as a paragraph of its own. When the
    // walk starts with such content and the range begins at 2 or later, the counter therefore
    // starts at 1 instead of 0.
    if (chunkdef_info* next = s->pending_clause;
        next && IsParagraphTarget(next->target_type) &&
        (next->relation == RELATION_BEFORE || next->relation == RELATION_END) && s->record_counter == 1 &&
        signature != SIG_CD_PARAGRAPH && next->range_count && next->range_start[0] > 1)
        next->occurrence_counter = 1;

    bool entered = false;
    STATUS status = 0;
    if (EnterLevels(record, signature, length, s, &entered, &status)) return status;
    if (!s->pending_clause && !s->inside_chunk) return OpenChunk(record, signature, length, s);
    if (entered) return 0;

    return LeaveOrBound(record, signature, length, s);
}

namespace {

/* Steps 5 to 8, once the record has entered no level. */
STATUS LeaveOrBound(char* record, WORD signature, DWORD length, chunkproc_info* s) {
    STATUS status = 0;
    Left left;
    // A record deeper or shallower than the entry nesting is not offered to the matchers, but it
    // still reaches the bounds test below, because nothing has been left.
    if (AtEntryNesting(record, signature, length, s) &&
        (status = LeaveLevels(record, signature, length, s, &left)) != 0)
        return status;
    if (!left.count) {
        /* A level ends at the latest where the bracket, hotspot or layer it
         * was entered in closes (a sub-level: its outer level's end). The
         * closing record belongs outside it; an outer level may end with it. */
        bool bounded = false;
        for (chunkdef_info* m = s->matched_clause; m && OutOfEntryNesting(m, s);
             m = s->matched_clause) {
            Leave(s, m);
            bounded = true;
        }
        if (!bounded) return 0;
        if (s->inside_chunk) {
            status = ProcessStopChunk(record, signature, length, s);
            s->inside_chunk = 0;
            if (Simple(s)) s->stop_walk = 1;
            if (status) return status;
        }
        // The outer levels get their chance at the same record. The recursion ends because each
        // round has left at least one level, and the chunk is already closed, so no second stop
        // action runs.
        return s->matched_clause ? LeaveOrBound(record, signature, length, s) : 0;
    }
    if (s->inside_chunk && (status = CloseAfterLeaving(record, signature, length, s, left)) != 0)
        return status;
    /* A record that ended a target without belonging to it may start the
     * next one, as a cell or a text run boundary may. */
    if (!s->stop_walk && (left.outside || IsCell(signature) ||
                          (IsTextRecord(signature) && s->pending_clause &&
                           s->pending_clause->target_type == TARGETTYPE_STYLIZEDTEXT)))
        return EnterAgain(record, signature, length, s);
    return 0;
}

}  // namespace

// Runs once for each record, in order. The nesting counters are brought up to date first, then
// CheckStartStop moves through the levels, and only then is the record passed to the open chunk or
// noted as lying outside one. The comparisons in AtEntryNesting depend on this order.
STATUS Process_OneCDRecord(char* record, WORD signature, DWORD length, void* context) {
    chunkproc_info* s = static_cast<chunkproc_info*>(context);
    s->record_handled = 0;
    ++s->record_counter;
    // Polls for an interruption at records 1, 101, 201 and so on, to keep the check cheap. An
    // interruption ends the walk with an error status.
    if (s->record_counter % 100 == 1 && ControlBreak && ControlBreak()) {
        OrvekPostMessage("RAVIK: Interrupted by user!");
        return kBadArgument;
    }
    s->current_record = s->record_counter;
    if (s->record_counter == 1) s->previous_record_type = 0;

    const WORD bracket = (signature == SIG_CD_BEGIN || signature == SIG_CD_END) ? Bracket(record, length) : 0;
    /* Tables: a pre-table start counts the table once. */
    if ((signature == SIG_CD_BEGIN && bracket == SIG_CD_PRETABLEBEGIN) || signature == SIG_CD_PRETABLEBEGIN) {
        // The bracket's BEGIN, the pre-table record and the table begin may all announce the same
        // table. The first one raises table_level and sets the mark, and the others see it and do
        // not count again.
        if (!s->pretable_pending) ++s->table_level;
        s->pretable_pending = 1;
    } else if (IsTableBegin(signature)) {
        if (!s->pretable_pending) ++s->table_level;
    } else if (IsCell(signature)) {
        s->pretable_pending = 0;
    } else if (IsTableEnd(signature)) {
        s->unmatched_table_end = s->table_level > 0 ? 0 : 1;
        if (s->table_level > 0) --s->table_level;
    }
    // Taken before the stack changes, so for a BEGIN this is the bracket around it and for an END
    // the one being closed.
    const WORD innermost = InnermostBegin(s);
    if (signature == SIG_CD_BEGIN) {
        if (s->begin_depth < BEGIN_STACK_SIZE) s->begin_signatures[s->begin_depth++] = bracket;
    } else if (signature == SIG_CD_END && s->begin_depth > 0) {
        --s->begin_depth;
    }
    switch (signature) {
        case SIG_CD_V4HOTSPOTBEGIN:
            // Within a bracket of this kind the BEGIN has already counted the hotspot, so the
            // record inside it must not count it twice. The end records below follow the same
            // rule, leaving the count to the bracket's END.
            if (innermost != SIG_CD_V4HOTSPOTBEGIN) ++s->hotspot_depth;
            break;
        case SIG_CD_HOTSPOTBEGIN:
            if (s->previous_record_type != SIG_CD_V4HOTSPOTBEGIN && innermost != SIG_CD_V4HOTSPOTBEGIN)
                ++s->hotspot_depth;
            break;
        case SIG_CD_HOTSPOTEND:
        case SIG_CD_V4HOTSPOTEND:
            if (innermost != SIG_CD_V4HOTSPOTBEGIN) --s->hotspot_depth;
            break;
        case SIG_CD_BEGIN:
            if (bracket == SIG_CD_V4HOTSPOTBEGIN || bracket == SIG_CD_HOTSPOTBEGIN ||
                bracket == SIG_CD_V5HOTSPOTBEGIN)
                ++s->hotspot_depth;
            if (bracket == SIG_CD_LAYER) ++s->layer_depth;
            break;
        case SIG_CD_END:
            if (bracket == SIG_CD_V4HOTSPOTEND || bracket == SIG_CD_HOTSPOTEND ||
                bracket == SIG_CD_V5HOTSPOTEND)
                --s->hotspot_depth;
            if (bracket == SIG_CD_LAYER) --s->layer_depth;
            break;
        case SIG_CD_PABDEFINITION:
            // Definitions inside a generated table do not replace the remembered one. A short
            // record leaves the rest of the template zero, and a longer one is cut at the template
            // size. NotePabdef is called in both cases.
            if (!s->generation.in_table[s->generation.table_depth % SINK_DEPTHS]) {
                ByteView view(record, length);
                size_t n = length < PABDEF_TEMPLATE_SIZE ? length : PABDEF_TEMPLATE_SIZE;
                memset(s->current_pabdef, 0, sizeof s->current_pabdef);
                view.Bytes(0, s->current_pabdef, n);
                s->pabdef_seen = 1;
            }
            NotePabdef(s->pabdefs, s->current_node);
            break;
        case SIG_CD_PABREFERENCE:
            if (!s->generation.in_table[s->generation.table_depth % SINK_DEPTHS]) {
                WORD pabid;
                if (ByteView(record, length).U16(offsetof(CDPABREFERENCE, PABID), &pabid) == kOK)
                    StoreU16(s->current_pabref + offsetof(CDPABREFERENCE, PABID), pabid);
                s->pabref_seen = 1;
            }
            break;
        case SIG_CD_LARGE_PARAGRAPH: {
            /* Switched inside chunks too: a paragraph open around a large
             * paragraph is not ended by the paragraphs inside it. */
            WORD flags = ByteView(record, length).U16Or(offsetof(CDLARGEPARAGRAPH, Flags), 0);
            if (flags & LARGE_PARAGRAPH_OPENS) s->in_large_paragraph = 1;
            if (flags & LARGE_PARAGRAPH_CLOSES) s->in_large_paragraph = 0;
            break;
        }
        default:
            break;
    }

    STATUS status = 0;
    if (!s->stop_walk) status = CheckStartStop(record, signature, length, s);
    // Cleared only after the level tests, so the mark is still set while they look at the table
    // begin. From here on another table begin counts as a new, nested table.
    if (IsTableBegin(signature)) s->pretable_pending = 0;
    s->previous_record_type = signature;
    if (status) return status;
    if (s->record_handled) return 0;
    if (s->inside_chunk) return ProcessChunkRecord(record, signature, length, s);
    /* A run the chunk's last action wrote whole (a text run through its END)
     * may reach past the chunk's end: what it wrote is not copied again. */
    if (s->skip_through && s->current_node) {
        if (s->current_node->sequence <= s->skip_through && !s->held_from) return 0;
        s->skip_through = 0;
    }
    // Only the first record of a stretch outside chunks is noted, and later ones leave held_from
    // as it is. Record numbers start at 1, so 0 can mean that nothing is held.
    if (s->modifies && length && !s->held_from) {
        s->held_from = s->current_record;
        s->held_node = s->current_node;
    }
    return 0;
}

// Unlinks and deletes the node and returns its successor, or null at the end of the list.
// Consuming b from a, b, c links a with c and returns c. No list head is updated here, so a caller
// that consumes the first node must take the returned one as the new first, and the old pointer
// must not be used again.
record_storage* ConsumeRecord(LSXLsiSession*, record_storage* node) {
    if (!node) return nullptr;
    record_storage* next = node->next;
    if (node->prev) node->prev->next = next;
    if (next) next->prev = node->prev;
    node->next = node->prev = nullptr;
    DeleteRecordNode(node);
    return next;
}
