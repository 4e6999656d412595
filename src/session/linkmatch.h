/* The link matcher cached in the session's private block, as far as the
 * session's clean-up relies on it; the link-matching engine builds it and
 * adds its own state after these fields. */
#ifndef TOLVO_SESSION_LINKMATCH_H
#define TOLVO_SESSION_LINKMATCH_H

#include <vadav/types.h>

class LSXLsiSession;

#define LINK_MATCHING_HANDLES 10

struct link_matching_info {
    explicit link_matching_info(LSXLsiSession* session);
    ~link_matching_info();
    link_matching_info(const link_matching_info&) = delete;
    link_matching_info& operator=(const link_matching_info&) = delete;

    /* Releases every handle and pool buffer it holds and clears them. */
    void Release();

    LSXLsiSession* session;
    DHANDLE handles[LINK_MATCHING_HANDLES]; /* 0 = none */
    DHANDLE further_handle;
    char* buffer1; /* pool */
    char* buffer2; /* pool */
};

#endif
