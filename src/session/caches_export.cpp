/* Named text caches leaving the session: translated out of LMBCS into
 * another character set, written to note items and to files, and probed
 * for multibyte characters. */
#include <string.h>

#include <string>

#include <vadav/item.h>
#include <vadav/nls.h>

#include "base/status.h"
#include "session/caches.h"
#include "session/lmbcs.h"
#include "session/session.h"

namespace {

/* Source LMBCS, target the loaded character set. */
constexpr WORD kTranslateFlags = NLS_SOURCEISLMBCS | NLS_TARGETISPLATFORM;
/* Room for one translated segment in the session scratch, with its NUL. */
constexpr WORD kScratchTranslateMax = SESSION_SCRATCH_SIZE - 1;
constexpr WORD kTextFieldFlags = 3;

bool Named(const cachedstuff_info* seg, const char* name) { return strcmp(seg->name, name) == 0; }

WORD NameLength(const char* name) {
    size_t n = strlen(name);
    return n > 0xFFFF ? 0xFFFF : (WORD)n;
}

/* Bytes of the character at text in the given set, within `left` bytes. */
WORD CharBytes(const BYTE* text, DWORD left, NLS_PINFO info) {
    WORD bytes = 1;
    if (NLS_string_bytes(text, 1, &bytes, info) != NLS_SUCCESS || bytes == 0) bytes = 1;
    return bytes > left ? (WORD)left : bytes;
}

/* Source bytes translated at a time: whole LMBCS characters, few enough
 * that their translation (at most three bytes per source byte) fits the
 * session scratch and the translator's 16-bit lengths. */
constexpr DWORD kSourceChunk = 21000;

/* Bytes of whole LMBCS characters from text, at most max (at least one
 * character, cut by the end). */
DWORD WholeCharacters(const BYTE* text, DWORD length, DWORD max, NLS_PINFO lmbcs) {
    DWORD at = 0;
    while (at < length) {
        WORD n = CharBytes(text + at, length - at, lmbcs);
        if (at + n > max && at > 0) break;
        at += n;
    }
    return at;
}

/* Translates a segment portion by portion through the session scratch, removes
 * carriage returns (stepping over whole characters of the target set) and
 * hands each portion to the sink. */
template <class Sink>
void TranslateSegmentWithoutCR(LSXLsiSession* session, const cachedstuff_info* seg, NLS_PINFO info,
                               Sink sink) {
    NLS_PINFO lmbcs = static_cast<NLS_PINFO>(session->internal->charset_info);
    const BYTE* text = reinterpret_cast<const BYTE*>(seg->data);
    BYTE* out = reinterpret_cast<BYTE*>(session->scratch);
    for (DWORD done = 0; done < seg->used;) {
        DWORD chunk = WholeCharacters(text + done, seg->used - done, kSourceChunk, lmbcs);
        WORD length = kScratchTranslateMax;
        NLS_translate(text + done, (WORD)chunk, out, &length, kTranslateFlags, info);
        if (length > kScratchTranslateMax) length = kScratchTranslateMax;
        out[length] = 0;
        WORD kept = 0;
        for (WORD at = 0; at < length;) {
            WORD n = CharBytes(out + at, (DWORD)(length - at), info);
            if (n >= 2 || out[at] != '\r') {
                memmove(out + kept, out + at, n);
                kept += n;
            }
            at += n;
        }
        out[kept] = 0;
        sink(session->scratch, kept);
        done += chunk;
    }
}

bool Exportable(const cachedstuff_info* seg, const char* name) {
    return Named(seg, name) && seg->kind != CACHE_KIND_ENTRY1 && seg->kind != CACHE_KIND_ENTRY2 &&
           seg->used && seg->data;
}

}  // namespace

BOOL LSXLsiSession::MultibyteCharactersInCachedStuff(const char* name, BOOL includeEntries) {
    if (!internal || !name || !*name) return 0;
    NLS_PINFO lmbcs = static_cast<NLS_PINFO>(internal->charset_info);
    for (cachedstuff_info* seg = internal->cache_list; seg; seg = seg->next) {
        if (!Named(seg, name) || (seg->kind != 0 && !includeEntries) || !seg->data) continue;
        const BYTE* text = reinterpret_cast<const BYTE*>(seg->data);
        for (DWORD at = 0; at < seg->used;) {
            WORD n = CharBytes(text + at, seg->used - at, lmbcs);
            if (n >= 2 && text[at] > 3 && text[at] != 0x14) return 1;
            at += n;
        }
    }
    return 0;
}

DWORD LSXLsiSession::TranslateFromCachedStuff(DWORD maximum, const char* name, char* destination, WORD csid) {
    if (!internal || !name || !destination || maximum == 0) return 0;
    LoadedCharset charset(csid);
    if (!charset) return 0;
    NLS_PINFO info = charset.get();
    DWORD written = 0;
    for (cachedstuff_info* seg = internal->cache_list; seg && written < maximum; seg = seg->next) {
        if (!Named(seg, name) || !seg->capacity || !seg->used || seg->capacity > SESSION_SEGMENT_SIZE ||
            seg->used > SESSION_SEGMENT_SIZE || !seg->data)
            continue;
        const BYTE* text = reinterpret_cast<const BYTE*>(seg->data);
        NLS_PINFO lmbcs = static_cast<NLS_PINFO>(internal->charset_info);
        bool full = false;
        for (DWORD done = 0; done < seg->used && !full;) {
            DWORD chunk = WholeCharacters(text + done, seg->used - done, kSourceChunk, lmbcs);
            DWORD left = maximum - written;
            WORD room = left > 0xFFFF ? 0xFFFF : (WORD)left;
            /* The translator cuts after the last whole character that fits. */
            NLS_STATUS status =
                NLS_translate(text + done, (WORD)chunk, reinterpret_cast<BYTE*>(destination + written), &room,
                              kTranslateFlags, info);
            if (room > left) room = (WORD)left;
            written += room;
            full = status == NLS_BUFFERTOOSMALL || written >= maximum;
            done += chunk;
        }
        if (written < maximum) destination[written] = '\0';
        if (full) break;
    }
    return written;
}

DWORD LSXLsiSession::CopyFromCachedStuffToField(const char* name, NOTEHANDLE note, const char* itemName) {
    if (!internal || !note || !name || !itemName) return 0;
    DWORD appended = 0;
    for (cachedstuff_info* seg = internal->cache_list; seg; seg = seg->next) {
        if (!Named(seg, name) || !seg->data) continue;
        if (NSFItemAppend(note, 0, itemName, NameLength(itemName), TYPE_TEXT, seg->data, seg->used) == kOK)
            appended += seg->used;
    }
    return appended;
}

STATUS CreateTextFieldFromCacheTranslated(LSXLsiSession* session, NOTEHANDLE note, const char* itemName,
                                          const char* cacheName, WORD csid) {
    if (!session || !session->internal || !note || !itemName || !cacheName) return kBadArgument;
    STATUS status = NSFItemDelete(note, itemName, NameLength(itemName));
    /* A missing item is not a failure: the item is being created. */
    if (status != kOK && ERR(status) != kNotFound && ERR(status) != kItemNotFound) return status;
    LoadedCharset charset(csid);
    if (!charset) return kBadArgument;
    status = kOK;
    for (cachedstuff_info* seg = session->internal->cache_list; seg; seg = seg->next) {
        if (!Exportable(seg, cacheName)) continue;
        /* One value per segment, whatever the length of its translation. */
        std::string value;
        TranslateSegmentWithoutCR(session, seg, charset.get(),
                                  [&value](const char* portion, WORD n) { value.append(portion, n); });
        status = NSFItemAppend(note, kTextFieldFlags, itemName, NameLength(itemName), TYPE_TEXT, value.data(),
                               (DWORD)value.size());
        /* A segment that is not in the item must not be hidden by later ones. */
        if (status) break;
    }
    return ERR(status);
}

STATUS ExportFromCacheTranslated(LSXLsiSession* session, void*, FILE* file, const char* cacheName,
                                 WORD csid) {
    if (!session || !session->internal || !file || !cacheName) return kBadArgument;
    LoadedCharset charset(csid);
    if (!charset) return kBadArgument;
    bool shortWrite = false;
    for (cachedstuff_info* seg = session->internal->cache_list; seg; seg = seg->next) {
        if (!Exportable(seg, cacheName)) continue;
        TranslateSegmentWithoutCR(session, seg, charset.get(), [&](const char* portion, WORD n) {
            if (!shortWrite && fwrite(portion, 1, n, file) != n) shortWrite = true;
        });
        /* What follows a lost portion is of no use to the reader of the file. */
        if (shortWrite) break;
    }
    return shortWrite ? kBadArgument : kOK;
}
