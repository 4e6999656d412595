/* Rich-text repair (operation 2828) and the work of a chunk's Fixup: keyword
 * fields and check lists turned into text, hotspots and text brackets
 * nested again, and broken table structure removed. For the engine's own
 * files and the chunk's front. */
#ifndef TOLVO_CHUNK_REPAIR_H
#define TOLVO_CHUNK_REPAIR_H

#include <vadav/types.h>

#include "chunk/engine.h"
#include "records/sink.h"

/* Fixup modes with a repair of their own; every other mode repairs tables. */
#define FIXUP_SELF_CONTAINED_LINKS 10
#define FIXUP_KEYWORDS_AS_TEXT 11
#define FIXUP_HOTSPOT_NESTING 12
#define FIXUP_HOTSPOT_NESTING_PLAIN 13

/* The record sink's structure checks let through for one call, cleared
 * however the work ends. */
class DefectsAllowed {
public:
    explicit DefectsAllowed(LSXLsiSession* session)
        : allowed_(session && session->internal ? &session->internal->sink.allow_defects : nullptr) {
        if (allowed_) *allowed_ = 1;
    }
    ~DefectsAllowed() {
        if (allowed_) *allowed_ = 0;
    }
    DefectsAllowed(const DefectsAllowed&) = delete;
    DefectsAllowed& operator=(const DefectsAllowed&) = delete;

private:
    DWORD* allowed_;
};

/* Operation 2828 on one record; the mode is operand1. Only the table repair
 * counts, one in number_result for each record it removes. */
STATUS RepairRecord(char* record, WORD signature, DWORD length, chunkproc_info* state, record_out* out);

/* Fixup(Mode, options) on the chunk: the chunk's error, number_result and
 * last_record_result cleared; mode 10 rewrites every document link as a
 * self-contained one (2362 with operand1 2828), 13 does nothing, any other
 * mode runs 2828 with the structure checks of the record sink relaxed (and
 * for 11 with "EliminateCheckmarkList=Yes" commits and runs 2828 mode 13
 * after it). The relaxation ends on every way out. Answers number_result;
 * the chunk's status holds the first failure. */
DWORD FixupRichText(OrvekRTChunk* chunk, DWORD mode, const char* options);

#endif
