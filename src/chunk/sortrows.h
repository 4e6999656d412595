/* Sort rows: one per target (or table row) collected by a sort's first
 * engine call and ordered by the sort step with one of four comparators. */
#ifndef TOLVO_CHUNK_SORTROWS_H
#define TOLVO_CHUNK_SORTROWS_H

#include <vadav/types.h>

/* Keys taken from text records are cut to this many bytes. */
#define SORT_KEY_MAX 1023

struct sort_entry {
    DWORD first_record; /* the final tie-break */
    DWORD last_record;
    char* sort_key; /* a session-pool block */
    WORD key_length;
    DWORD title_row; /* pinned: before every other row, in either direction */
};

/* The international comparison flags the sort step sets for the text
 * comparators (INTL_ACCENT_SENSITIVE, INTL_CASE_SENSITIVE). */
extern DWORD sort_international_flags;

/* qsort comparators over sort_entry: text ascending and descending, number
 * ascending and descending (a key that is no number counts as 0). */
int cmpsort(const void* a, const void* b);
int cmpsortr(const void* a, const void* b);
int cmpsortn(const void* a, const void* b);
int cmpsortnr(const void* a, const void* b);

/* The comparator the options name ("NUMERIC", "REVERSE", anywhere, any case). */
typedef int (*sort_comparator)(const void*, const void*);
sort_comparator ChooseSortComparator(const char* options);

#endif
