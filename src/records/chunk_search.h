/* Searches over a chunk's loaded records for the chunk's find methods: a
 * text run by font and text, a table, button or layer by name. */
#ifndef TOLVO_RECORDS_CHUNK_SEARCH_H
#define TOLVO_RECORDS_CHUNK_SEARCH_H

#include <vadav/types.h>

#include "records/fonts.h"
#include "records/records.h"
#include "session/textsearch.h"

/* What a search reads of the chunk: the session (its character set), the
 * first record of the item's loaded chain and the chunk's search switches. */
struct chunk_search_info {
    LSXLsiSession* session;
    const record_storage* first;
    DWORD text_wildcards;
    rtchunk_search_flags flags;
};

/* Records are tested inside the selection (inside non-zero: sequence numbers
 * first to last) or after it (beyond last); all are counted. 0 at once when
 * first or last is 0. Rules: 0 none, 1 exact, 2 starts, 3 ends, 4 contains,
 * others as 0. */

/* The ordinal among the item's text runs (a coloured run counts once) of the
 * first run in range whose font (or the text effect's before it) and colour
 * pass the second font of the pair and whose text matches; 0 when none. */
DWORD FindTextChunkInternal(const chunk_search_info* search, DWORD inside, DWORD first, DWORD last,
                            const char* pattern, WORD patternLength, WORD rule, const font_spec fonts[2],
                            const font_apply_flags apply[2]);
/* The ordinal among the item's elements of the type (1 table, 3 button, 29
 * layer) of the first whose name matches, found through its first record in
 * range; 0 when none or for another type. */
WORD FindNamedChunkInternal(const chunk_search_info* search, DWORD inside, DWORD first, DWORD last,
                            const char* pattern, WORD patternLength, WORD rule, WORD targetType);

#endif
