/* The keyword tables of link matching, held by the session (built by the
 * item's LinkMatching, read by the chunk engine's matching passes) and
 * kept between calls when the item asks for it. */
#ifndef TOLVO_SESSION_LINKMATCH_H
#define TOLVO_SESSION_LINKMATCH_H

#include <set>
#include <string>

#include <vadav/types.h>

class LSXLsiSession;

#define LINK_MATCHING_HANDLES 10
/* Keywords the tables take at most (first letters and note IDs per keyword). */
#define LINK_MATCHING_MAX_KEYWORDS 16350
/* The note ID block's size. */
#define LINK_MATCHING_ID_BLOCK 65406
/* A keyword's longest length; longer values are cut. */
#define LINK_MATCHING_KEYWORD_MAX 80

struct link_matching_info {
    explicit link_matching_info(LSXLsiSession* session);
    ~link_matching_info();
    link_matching_info(const link_matching_info&) = delete;
    link_matching_info& operator=(const link_matching_info&) = delete;

    /* Releases every handle and pool buffer it holds and clears them. */
    void Release();
    /* Frees the keyword lists and the note ID block only. */
    void ReleaseLists();

    LSXLsiSession* session;
    DHANDLE handles[LINK_MATCHING_HANDLES]; /* the keyword lists (ListAllocate), in order while non-zero */
    DHANDLE further_handle;                 /* the note ID block */
    char* buffer1;                          /* pool: first letters, one per keyword (lower case, 0 none) */
    char* buffer2;                          /* pool: used flags, one DWORD per keyword */
    NOTEID* note_ids;                       /* further_handle locked; the document of each keyword */
    WORD keyword_count;                     /* keywords in all lists */
    WORD shortest_keyword;
    WORD match_kind; /* 1 whole word, 2 Starts, 3 Ends, 4 Substr */
    DWORD single_match;
    DWORD replace_extra;
    WORD letter_slots[26]; /* the engine's per-record first word start of each letter */
    /* Keyword collection: each keyword and value collected (the keyword, a
     * NUL, the value), so that a keyword shared by several documents is
     * listed once; cleared when a collection starts empty. */
    std::set<std::string> collected;

    DWORD* used_flags() const { return reinterpret_cast<DWORD*>(buffer2); }
};

#endif
