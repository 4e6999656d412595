/* Chunk definitions: the text by which callers select part of a rich-text
 * item ("Everything", "Table 1; Row 2-3", "Inside Section 2"), its parsed
 * clause chain, the reader and the writer of its canonical text. */
#ifndef TOLVO_CHUNK_CHUNKDEF_H
#define TOLVO_CHUNK_CHUNKDEF_H

#include <stddef.h>

#include <vadav/types.h>

#include "records/fonts.h"

class LSXLsiSession;

/* Relations of a clause. */
#define RELATION_EVERYTHING 1
#define RELATION_CONTAINS 2
#define RELATION_INSIDE 3
#define RELATION_OUTSIDE 4
#define RELATION_BEFORE 5
#define RELATION_AFTER 6
#define RELATION_START 7
#define RELATION_END 8

/* Qualifiers of a clause's quoted text. */
#define QUALIFIER_NONE 0
#define QUALIFIER_EXACT 1
#define QUALIFIER_STARTS 2
#define QUALIFIER_ENDS 3
#define QUALIFIER_SUBSTR 4
#define QUALIFIER_EVENT 5
#define QUALIFIER_ID 6
#define QUALIFIER_NAME 7
#define QUALIFIER_FONT 8
#define QUALIFIER_NOTFONT 9

/* Occurrence entries of one clause. */
#define CHUNKDEF_MAX_RANGES 100
/* A definition text and its canonical text both fit one 4096-byte buffer. */
#define CHUNKDEF_TEXT_MAX 4095
#define CHUNKDEF_CANONICAL_SIZE 4096

/* One clause of a definition; every clause after the first selects inside
 * what the one before it selected. */
struct chunkdef_info {
    WORD relation;
    WORD target_type;  /* TARGETTYPE_* */
    DWORD range_count; /* 0: every occurrence */
    DWORD range_start[CHUNKDEF_MAX_RANGES];
    DWORD range_end[CHUNKDEF_MAX_RANGES]; /* not above its start: a single occurrence */
    char* match_text;                     /* the quoted text as written (new[]), or null */
    DWORD text_given;
    WORD qualifier;
    /* FONT and NOTFONT: the quoted text parsed before a walk (pair 0 holds the filter). */
    font_spec match_font[2];
    font_apply_flags match_font_flags[2];
    chunkdef_info* next; /* the chain as parsed */

    /* Walk state, reset by the engine before every walk. */
    DWORD occurrence_counter;
    DWORD level_ended;
    DWORD inside_reached; /* an Inside level has passed the target's own records */
    DWORD deferred_entry; /* record number at which the level is entered */
    /* The nesting when the level was entered. */
    int entry_hotspot_depth;
    int entry_layer_depth;
    DWORD matched_table_level;
    DWORD entry_state_word;
    int entry_begin_depth;
    FONTID run_font; /* font of a StylizedText run */
    chunkdef_info* next_level;
    chunkdef_info* previous_level;
};

/* Parses a definition into a new chain; null for a bad definition (the
 * engine's status for it is 1028): a syntax error, a text over 4,095
 * characters, a clause of more than 100 occurrence entries, or a chain whose
 * canonical text would not fit 4,096 bytes. context stands for the clause
 * before the first (the chunk's last level when zooming); it may be null.
 * simple, when given, becomes 1 when every clause is a Contains clause of one
 * single occurrence. session and flag are not used. */
chunkdef_info* ParseDefinition(LSXLsiSession* session, WORD flag, const chunkdef_info* context,
                               const char* text, DWORD* simple);
/* The reader's variant without qualifier keywords: only Text takes a text,
 * one beginning with "'" or "{" (kept upper-cased). */
chunkdef_info* ParseHTMLDefinition(LSXLsiSession* session, WORD flag, const chunkdef_info* context,
                                   const char* text, DWORD* simple);

/* Writes the canonical text of a chain ("Everything" for none) into buffer
 * (size bytes, NUL-ended); the length written, or -1 when it does not fit
 * (the buffer then holds an empty text). */
int CalculateDefinitionText(const chunkdef_info* chain, char* buffer, size_t size);

/* Frees a chain with the clauses' texts; null is accepted. */
void CleanUpChunkDef(chunkdef_info* chain);
/* The last clause of a chain, or null. */
chunkdef_info* LastChunkDef(chunkdef_info* chain);

#endif
