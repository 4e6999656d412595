/* What the chunk's editing fronts share: a formula compiled into one of the
 * session's code buffers, the append flag set for one call, and the
 * operation's property text staged for one call. */
#ifndef TOLVO_CHUNK_FRONTS_H
#define TOLVO_CHUNK_FRONTS_H

#include <stddef.h>

#include <vadav/types.h>

#include "chunk/chunk.h"
#include "session/session.h"

/* The formula (length bytes) compiled into out (room bytes); its compiled
 * length in *compiledLength. The compiler's status, or 1033 when the
 * compiled formula does not fit; *compiledLength is 0 on failure. */
STATUS CompileFormulaInto(const char* text, WORD length, char* out, size_t room, WORD* compiledLength);

/* Sets the chunk's append flag for one call and puts it back to 1 on every
 * way out. */
class AppendScope {
public:
    AppendScope(OrvekRTChunk* chunk, DWORD append) : chunk_(chunk) { chunk_->append_at_end = append; }
    ~AppendScope() { chunk_->append_at_end = CHUNK_APPEND; }
    AppendScope(const AppendScope&) = delete;
    AppendScope& operator=(const AppendScope&) = delete;

private:
    OrvekRTChunk* chunk_;
};

/* The operation's property text staged in the session for the scope of
 * one call, the text held before put back on every way out. */
class StagedProperties {
public:
    StagedProperties(LSXLsiSession* session, const char* properties)
        : session_(session), held_(session->operation_properties) {
        session_->operation_properties = properties;
    }
    ~StagedProperties() { session_->operation_properties = held_; }
    StagedProperties(const StagedProperties&) = delete;
    StagedProperties& operator=(const StagedProperties&) = delete;

private:
    LSXLsiSession* session_;
    const char* held_;
};

#endif
