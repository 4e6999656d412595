/* Named text caches: segments on one session list, appending, copying out
 * with a skip, renaming, trailing-text replacement and clean-up. */
#include "session/caches.h"

#include <string.h>

#include <new>

#include "session/session.h"
#include "base/heap.h"

namespace {

const char* const kCacheFile = OrvekBaseName(__FILE__);
/* Fixed line tags of the caches' pool blocks (the tags of pool.h): a
 * segment's buffer is tagged with kSegmentTag and the cache's name; the
 * frees of the clean-ups with the next three and this file's name. */
constexpr WORD kSegmentTag = 5176;
constexpr WORD kFreeHeadTag = 5209;    /* a segment at the head of the list */
constexpr WORD kFreeTag = 5222;        /* any later segment */
constexpr WORD kFreePartialTag = 5331; /* one segment given back alone */

/* A name as it is stored: at most 15 characters. */
struct CacheName {
    char text[CACHE_NAME_MAX + 1];
    explicit CacheName(const char* name) { SessionCopyText(text, sizeof text, name ? name : ""); }
};

bool Named(const cachedstuff_info* seg, const char* name) { return name && strcmp(seg->name, name) == 0; }

DWORD SegmentSizeFor(const char* name) {
    return name && strcmp(name, CACHE_ACTONTEXT) == 0 ? CACHE_ACTONTEXT_SEGMENT_SIZE : CACHE_SEGMENT_SIZE;
}

/* The last open segment of a cache with room for `needed` more bytes; most
 * are found at the list's end, without a walk. */
cachedstuff_info* LastOpenSegment(const _internal_SESS* in, const char* name, DWORD needed) {
    auto open = [&](const cachedstuff_info* s) {
        return Named(s, name) && !s->closed && s->data && s->capacity - s->used >= needed;
    };
    if (cachedstuff_info* last = in->cache_last; last && !last->next && open(last)) return last;
    cachedstuff_info* found = nullptr;
    for (cachedstuff_info* s = in->cache_list; s; s = s->next)
        if (open(s)) found = s;
    return found;
}

/* The read place of copies out is forgotten by anything that changes the
 * list or the length of a segment before it. */
void ForgetReadPlace(_internal_SESS* in) {
    in->cache_read = nullptr;
    in->cache_read_start = 0;
}

void FreeSegment(LSXLsiSession* session, cachedstuff_info* seg, WORD tag) {
    if (seg->data) OrvekDeallocatePtr(session, tag, kCacheFile, seg->data);
    delete seg;
}

}  // namespace

cachedstuff_info* LSXLsiSession::CreateCachedStuff(DWORD capacity, const char* name, BOOL zeroed) {
    if (!internal || capacity == 0) return nullptr;
    const char* stored = name && *name ? name : "n/a";
    /* A one-byte request would get the pool's shared read-only block. */
    char* data =
        static_cast<char*>(OrvekAllocatePtr(this, kSegmentTag, stored, capacity < 2 ? 2 : capacity, zeroed));
    if (!data) return nullptr;
    auto* seg = new (kCounted) cachedstuff_info{};
    if (!seg) {
        OrvekDeallocatePtr(this, kSegmentTag, kCacheFile, data);
        return nullptr;
    }
    seg->capacity = capacity;
    seg->data = data;
    SessionCopyText(seg->name, sizeof seg->name, stored);
    cachedstuff_info* last = internal->cache_last;
    if (!last && internal->cache_list) last = internal->cache_list;
    while (last && last->next) last = last->next;
    (last ? last->next : internal->cache_list) = seg;
    internal->cache_last = seg;
    return seg;
}

DWORD LSXLsiSession::CopyToCachedStuff(DWORD length, const char* name, const void* data, WORD kind) {
    if (!internal || !name || !data || length == 0) return 0;
    ForgetReadPlace(internal);
    /* Work with the stored form of the name, so that the segments created
     * here are found again while appending. */
    CacheName key(name);
    const char* src = static_cast<const char*>(data);

    if (kind != 0 && length < 0xFFFFFFFFu) {
        for (cachedstuff_info* s = internal->cache_list; s; s = s->next)
            if (Named(s, key.text)) s->closed = 1;
        if (cachedstuff_info* seg = CreateCachedStuff(length + 1, key.text, FALSE)) {
            memcpy(seg->data, src, length);
            seg->data[length] = '\0';
            seg->used = length + 1;
            seg->closed = 1;
            seg->kind = kind;
            return length;
        }
    }

    cachedstuff_info* start = LastOpenSegment(internal, key.text, 0);
    if (!start || start->used >= start->capacity || !start->data) {
        start = CreateCachedStuff(SegmentSizeFor(key.text), key.text, FALSE);
        if (!start) return 0;
    }

    DWORD stored = 0;
    for (cachedstuff_info* seg = start; seg; seg = seg->next) {
        if (Named(seg, key.text) && !seg->closed && seg->used < seg->capacity && seg->data) {
            DWORD room = seg->capacity - seg->used;
            DWORD rest = length - stored;
            if (rest <= room) {
                memcpy(seg->data + seg->used, src + stored, rest);
                seg->used += rest;
                return length;
            }
            memcpy(seg->data + seg->used, src + stored, room);
            seg->used = seg->capacity;
            stored += room;
        }
        if (stored < length && !seg->next) {
            if (!CreateCachedStuff(SegmentSizeFor(key.text), key.text, FALSE)) return stored;
        }
    }
    return stored;
}

DWORD LSXLsiSession::CopyFromCachedStuff(DWORD maximum, const char* name, void* destination, DWORD skip) {
    if (!internal || !destination || maximum == 0 || !name) return 0;
    char* out = static_cast<char*>(destination);
    /* A large answer goes out in portions, each going on where the last ended:
     * start at the segment that portion ended in, not at the head. */
    cachedstuff_info* seg = internal->cache_list;
    DWORD before = 0; /* bytes of the cache in the segments before seg */
    if (cachedstuff_info* place = internal->cache_read;
        place && Named(place, name) && skip >= internal->cache_read_start) {
        seg = place;
        before = internal->cache_read_start;
        skip -= before;
    }
    DWORD copied = 0;
    for (; seg && copied < maximum; seg = seg->next) {
        if (!Named(seg, name) || !seg->capacity || !seg->data) continue;
        if (seg->used <= skip) {
            skip -= seg->used;
            before += seg->used;
            continue;
        }
        DWORD avail = seg->used - skip;
        DWORD left = maximum - copied;
        DWORD take = avail <= left ? avail : left;
        memcpy(out + copied, seg->data + skip, take);
        copied += take;
        skip = 0;
        internal->cache_read = seg;
        internal->cache_read_start = before;
        before += seg->used;
    }
    return copied;
}

DWORD LSXLsiSession::CopyFromCachedStuff(DWORD maximum, const char* name, void* destination) {
    return CopyFromCachedStuff(maximum, name, destination, 0);
}

DWORD LSXLsiSession::LengthOfCachedStuff(const char* name) {
    if (!internal || !name) return 0;
    DWORD total = 0;
    for (cachedstuff_info* s = internal->cache_list; s; s = s->next)
        if (Named(s, name)) total += s->used;
    return total;
}

BOOL LSXLsiSession::CachedStuffExists(const char* name) {
    if (!internal || !name || !*name) return 0;
    for (cachedstuff_info* s = internal->cache_list; s; s = s->next)
        if (Named(s, name)) return 1;
    return 0;
}

cachedstuff_info* LSXLsiSession::GetNextCache(const char* name, cachedstuff_info* segment) {
    if (!internal || !name) return nullptr;
    for (cachedstuff_info* s = segment ? segment->next : internal->cache_list; s; s = s->next)
        if (Named(s, name)) return s;
    return nullptr;
}

void LSXLsiSession::RenameCachedStuff(const char* oldName, const char* newName) {
    if (!internal || !oldName || !*oldName || !newName || !*newName) return;
    ForgetReadPlace(internal);
    CacheName to(newName);
    for (cachedstuff_info* s = internal->cache_list; s; s = s->next)
        if (Named(s, oldName)) memcpy(s->name, to.text, sizeof s->name);
}

void LSXLsiSession::ReplaceTrailingStringCachedStuff(const char* name, const char* oldText,
                                                     const char* newText, BOOL append) {
    if (!internal || !name || !*name || !oldText || !*oldText || !newText || !*newText) return;
    size_t len = strlen(oldText);
    if (strlen(newText) != len) return;
    cachedstuff_info* last = nullptr;
    for (cachedstuff_info* s = internal->cache_list; s; s = s->next)
        if (Named(s, name)) last = s;
    if (!last || last->capacity <= len || last->used <= len || !last->data) return;
    char* tail = last->data + last->used - len;
    if (memcmp(tail, oldText, len) == 0)
        memcpy(tail, newText, len);
    else if (append)
        CopyToCachedStuff((DWORD)len, name, newText, 0);
}

cachedstuff_info* LSXLsiSession::GetCacheBuffer(DWORD needed, const char* name) {
    if (!internal || !name || needed == 0) return nullptr;
    ForgetReadPlace(internal);
    if (cachedstuff_info* found = LastOpenSegment(internal, name, needed)) return found;
    DWORD capacity = strcmp(name, CACHE_ACTONTEXT) == 0 && needed < CACHE_ACTONTEXT_SEGMENT_SIZE + 1
                         ? CACHE_ACTONTEXT_SEGMENT_SIZE
                         : CACHE_SEGMENT_SIZE;
    /* The caller writes `needed` bytes into it: never hand out less. */
    if (capacity < needed) capacity = needed;
    return CreateCachedStuff(capacity, name);
}

void LSXLsiSession::CleanUpCachedStuff(const char* name) {
    if (!internal) return;
    ForgetReadPlace(internal);
    cachedstuff_info** link = &internal->cache_list;
    cachedstuff_info* kept = nullptr;
    while (cachedstuff_info* s = *link) {
        if (!name || Named(s, name)) {
            WORD tag = link == &internal->cache_list ? kFreeHeadTag : kFreeTag;
            *link = s->next;
            FreeSegment(this, s, tag);
        } else {
            kept = s;
            link = &s->next;
        }
    }
    internal->cache_last = kept;
}

void LSXLsiSession::CleanUpPartialCachedStuff(cachedstuff_info* segment) {
    if (!internal || !segment) return;
    ForgetReadPlace(internal);
    cachedstuff_info* before = nullptr;
    for (cachedstuff_info** link = &internal->cache_list; *link; before = *link, link = &(*link)->next) {
        if (*link == segment) {
            if (internal->cache_last == segment) internal->cache_last = segment->next ? nullptr : before;
            *link = segment->next;
            FreeSegment(this, segment, kFreePartialTag);
            return;
        }
    }
}

void ForEachCacheSegment(LSXLsiSession* session, const char* name,
                         void (*fn)(void* context, char* text, DWORD length), void* context) {
    if (!session || !session->internal || !name || !fn) return;
    for (cachedstuff_info* s = session->internal->cache_list; s; s = s->next)
        if (Named(s, name) && s->used && s->data) fn(context, s->data, s->used);
}

WORD ActOnIterText(void*, char*, WORD) {
    OrvekPostMessage("Inside ActOnIterText");
    return 0;
}
