/* The chunk engine's per-operation state. Only the fields that the shared
 * text replacement reads are here so far; the chunk engine grows the record
 * with the rest of its state. */
#ifndef TOLVO_CHUNK_CHUNKPROC_H
#define TOLVO_CHUNK_CHUNKPROC_H

#include <vadav/types.h>

class LSXLsiSession;
class OrvekRTChunk;

/* Operation code of the replacement that keeps the text's length. */
#define OP_USER_REPLACE_TEXT 2399

/* The search switches a chunk carries (non-zero = on). */
struct rtchunk_search_flags {
    DWORD CaseSensitive;
    DWORD AccentSensitive;
    DWORD SearchWordBoundaries;
    DWORD RegularExpression;
};

struct chunkproc_info {
    LSXLsiSession* session;
    WORD operation;
    const char* search_text;
    WORD search_length;
    const char* replace_text; /* null counts as empty */
    WORD replace_length;      /* 0: the text runs to its NUL */
    DWORD text_wildcards;
    OrvekRTChunk* chunk; /* the chunk being processed */
    /* The chunk's search switches, set by the engine from the chunk when an
     * operation starts; null: all off. */
    const rtchunk_search_flags* chunk_search;
};

#endif
