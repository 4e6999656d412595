/* What the chunk's editing fronts share: a formula compiled into one of the
 * session's code buffers, and the append flag set for one call. */
#ifndef TOLVO_CHUNK_FRONTS_H
#define TOLVO_CHUNK_FRONTS_H

#include <stddef.h>

#include <vadav/types.h>

#include "chunk/chunk.h"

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

#endif
