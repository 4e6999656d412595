/* Text search over LMBCS texts with the national-language services (case,
 * accent, whole-word and wildcard options), the four-mode match test and the
 * replacement of every occurrence into the session's work text. */
#ifndef TOLVO_SESSION_TEXTSEARCH_H
#define TOLVO_SESSION_TEXTSEARCH_H

#include <vadav/nls.h>
#include <vadav/types.h>

class LSXLsiSession;

/* Match modes of MatchStringInBuffer. */
#define MATCH_MODE_ANY 0
#define MATCH_MODE_EXACT 1
#define MATCH_MODE_STARTS 2
#define MATCH_MODE_ENDS 3
#define MATCH_MODE_CONTAINS 4

/* Byte position of the first match, or -1. *matched (may be null) receives
 * the matched byte length; a failed search leaves the pattern length there
 * (nothing is written for an empty text or pattern). A match begins and ends
 * on whole characters of the text, and the whole-word test reads the
 * characters next to it. */
LONG SearchBuffer(const char* text, WORD textLength, const char* pattern, WORD patternLength, DWORD wildcards,
                  DWORD caseSensitive, DWORD accentSensitive, DWORD wholeWord, DWORD regularExpression,
                  WORD* matched, NLS_PINFO nls);

/* 1 when the text matches the pattern in the mode, else 0. */
WORD MatchStringInBuffer(const char* text, WORD textLength, const char* pattern, WORD patternLength,
                         WORD mode, DWORD wildcards, DWORD caseSensitive, DWORD accentSensitive,
                         DWORD wholeWord, DWORD regularExpression, WORD* matched, NLS_PINFO nls);

/* Operation code of the replacement that keeps the text's length. */
#define OP_USER_REPLACE_TEXT 2399

/* The search switches a chunk carries (non-zero = on). */
struct rtchunk_search_flags {
    DWORD CaseSensitive;
    DWORD AccentSensitive;
    DWORD SearchWordBoundaries;
    DWORD RegularExpression;
};

/* What a replacement reads. The chunk engine's per-operation state begins
 * with this record, so the engine hands its own state over as it is. */
struct text_replace_request {
    LSXLsiSession* session;
    WORD operation;
    const char* search_text;
    WORD search_length;
    const char* replace_text; /* null counts as empty */
    WORD replace_length;      /* 0: the text runs to its NUL */
    DWORD text_wildcards;
    /* The chunk's search switches, set by the engine from the chunk when an
     * operation starts; null: all off. */
    const rtchunk_search_flags* chunk_search;
};

/* Replaces every occurrence of the request's search text; the result
 * (NUL-terminated, cut to the work text's 4096 bytes) is left in the
 * session's work text and its length returned; the last matched text is
 * left in the session's message buffer. */
DWORD ReplaceTextInBuffer(const char* text, WORD textLength, text_replace_request* state);

#endif
