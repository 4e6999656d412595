/* The chunk engine's per-operation state. So far only the part that the
 * shared text replacement reads (its request record, first, so the session
 * stays the first field) and the chunk; the chunk engine grows the record
 * with the rest of its state. */
#ifndef TOLVO_CHUNK_CHUNKPROC_H
#define TOLVO_CHUNK_CHUNKPROC_H

#include <vadav/types.h>

#include "session/textsearch.h"

class OrvekRTChunk;

struct chunkproc_info : text_replace_request {
    OrvekRTChunk* chunk; /* the chunk being processed */
};

#endif
