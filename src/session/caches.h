/* Named text caches: output collected in fixed-capacity segments from the
 * session pool, chained on one list and grouped by name. The cache
 * operations themselves are members of LSXLsiSession (session.h). */
#ifndef TOLVO_SESSION_CACHES_H
#define TOLVO_SESSION_CACHES_H

#include <stdio.h>

#include <vadav/types.h>

class LSXLsiSession;

#define CACHE_SEGMENT_SIZE 65406u
#define CACHE_ACTONTEXT_SEGMENT_SIZE 16351u
#define CACHE_NAME_MAX 15

/* Cache names used across the system. */
#define CACHE_KORBANE_RESULT "KorbaneResult"
#define CACHE_JSON_RESULT "JSONresult"
#define CACHE_ACTONTEXT "ActOnText"

/* Kinds of segments: 0 appended text; whole entries carry the caller's
 * non-zero kind (the MIME code uses these two). */
#define CACHE_KIND_TEXT 0
#define CACHE_KIND_ENTRY1 1
#define CACHE_KIND_ENTRY2 2

/* One segment of a named cache. */
struct cachedstuff_info {
    DWORD capacity;
    DWORD used;
    DWORD closed; /* 1: nothing more is appended here */
    WORD kind;
    char name[CACHE_NAME_MAX + 1];
    char* data; /* pool block of capacity bytes, zero-filled */
    cachedstuff_info* next;
};

/* Replaces the text item with the cache's text translated into csid, carriage
 * returns removed; one appended value per segment. */
STATUS CreateTextFieldFromCacheTranslated(LSXLsiSession* session, NOTEHANDLE note, const char* itemName,
                                          const char* cacheName, WORD csid);
/* Writes the cache's text translated into csid, carriage returns removed. */
STATUS ExportFromCacheTranslated(LSXLsiSession* session, void* ignored, FILE* file, const char* cacheName,
                                 WORD csid);
/* An ActOnText callback that drops what it is given. */
WORD ActOnIterText(void* object, char* text, WORD length);

/* Calls fn(text, used) for each non-empty segment of the cache, in order. */
void ForEachCacheSegment(LSXLsiSession* session, const char* name,
                         void (*fn)(void* context, char* text, DWORD length), void* context);

/* Hands each non-empty segment of the cache to the collection's ActOnText
 * callback. Works with any collection class that has a `session` field and
 * a RaiseActOnText(text, length) member. Sets *raised to 1 when it hands one
 * over; returns 0. */
template <class Collection>
WORD RaiseActOnTextFromCache(Collection* collection, const char* name, BOOL* raised) {
    if (!collection) return 0;
    struct Ctx {
        Collection* collection;
        BOOL* raised;
    } ctx{collection, raised};
    ForEachCacheSegment(
        collection->session, name,
        [](void* c, char* text, DWORD length) {
            Ctx* x = static_cast<Ctx*>(c);
            x->collection->RaiseActOnText(text, length);
            if (x->raised) *x->raised = 1;
        },
        &ctx);
    return 0;
}

#endif
