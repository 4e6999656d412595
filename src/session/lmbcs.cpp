/* ConvertToLMBCS and ConvertFromLMBCS: one character set loaded per call,
 * the source measured, cut on a whole character and translated; the byte
 * copy is the fallback for every failure. Both share the measuring, the
 * cut and the translation with the edge helpers, which translate a text of
 * any length portion by portion. */
#include "session/lmbcs.h"

#include <stdint.h>
#include <string.h>

#include <vadav/nls.h>

namespace {

constexpr WORD kUtf8 = NLS_CS_UTF8;
/* The most bytes NLS_translate takes in one call. */
constexpr size_t kMaxSpan = 0xFFFE;

enum class Form { kLmbcs, kUtf8, kOther };

/* The source copied as it is: up to its NUL, sourceLength bytes and
 * targetSize - 1 bytes, whichever comes first. */
WORD CopyBytes(const char* source, WORD sourceLength, char* target, WORD targetSize) {
    size_t limit = (size_t)targetSize - 1;
    size_t length = 0;
    while (length < limit && (sourceLength == 0xFFFF || length < sourceLength) && source[length]) ++length;
    memcpy(target, source, length);
    target[length] = '\0';
    return (WORD)length;
}

/* Bytes of the character at p. A character cut by the end of `avail` bytes
 * or by a NUL ends there (no multi-byte character holds a zero byte), so
 * nothing past either is read. */
size_t CharLength(const BYTE* p, size_t avail, Form form, NLS_PINFO info) {
    if (!avail) return 0;
    const BYTE c = *p;
    if (form == Form::kLmbcs && c >= 0x20) return 1; /* group bytes are all below 0x20 */
    size_t n;
    if (form == Form::kUtf8) {
        n = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF8 ? 4 : 1;
    } else {
        /* room for the longest character: a composed Hangul syllable of eight bytes */
        BYTE window[10] = {0};
        for (size_t k = 0; k < 8 && k < avail && (k == 0 || p[k]); ++k) window[k] = p[k];
        WORD measured = 0;
        n = NLS_string_bytes(window, 1, &measured, info) == NLS_SUCCESS && measured ? measured : 1;
    }
    for (size_t k = 1; k < n; ++k)
        if (k >= avail || !p[k]) return k;
    return n;
}

/* The longest start of the `bytes` bytes at s that ends on a whole
 * character and holds at most `room` bytes. */
size_t WholeCharacters(const BYTE* s, size_t bytes, size_t room, Form form, NLS_PINFO info) {
    if (bytes <= room) return bytes;
    size_t at = 0;
    while (at < room) {
        const size_t n = CharLength(s + at, bytes - at, form, info);
        if (!n || at + n > room) break;
        at += n;
    }
    return at;
}

/* Printable ASCII, tab and line ends: the same bytes in LMBCS and UTF-8. */
bool SameInBoth(const BYTE* s, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if ((s[i] < 0x20 || s[i] > 0x7E) && s[i] != '\t' && s[i] != '\n' && s[i] != '\r') return false;
    return true;
}

/* Translates `bytes` bytes of s (no more than targetSize - 1) into target,
 * terminated; the length written. A translation error leaves what it
 * produced. */
WORD Translate(const BYTE* s, size_t bytes, char* target, WORD targetSize, WORD flags, NLS_PINFO info,
               bool utf8Side) {
    const WORD room = (WORD)(targetSize - 1);
    if (utf8Side && SameInBoth(s, bytes)) {
        memcpy(target, s, bytes);
        target[bytes] = '\0';
        return (WORD)bytes;
    }
    WORD produced = room;
    NLS_translate(s, (WORD)bytes, (BYTE*)target, &produced, flags, info);
    if (produced > room) produced = room;
    target[produced] = '\0';
    return produced;
}

/* Source bytes per translation: a portion grows at most threefold (a
 * single-byte character of another set can take three bytes of LMBCS, an
 * LMBCS byte three of UTF-8), which a translation's 16-bit length holds. */
constexpr size_t kPortion = 0x4000;

/* The whole text translated portion by portion, each portion ending on a whole
 * character of the source (measured with `measure`). */
std::string TranslateAll(std::string_view text, Form form, NLS_PINFO measure, WORD flags, NLS_PINFO info,
                         bool utf8Side) {
    const BYTE* s = (const BYTE*)text.data();
    const size_t length = strnlen(text.data(), text.size());
    std::string out;
    out.reserve(length + length / 4);
    std::string portion; /* made when a portion needs translating: most texts are plain ASCII */
    for (size_t at = 0; at < length;) {
        size_t take = WholeCharacters(s + at, length - at, kPortion, form, measure);
        if (!take) take = 1; /* cannot happen for a portion this size; never stand still */
        if (utf8Side && SameInBoth(s + at, take)) {
            out.append((const char*)s + at, take);
        } else {
            if (portion.empty()) portion.resize(3 * kPortion + 16);
            WORD produced = (WORD)(portion.size() - 1);
            NLS_translate(s + at, (WORD)take, (BYTE*)portion.data(), &produced, flags, info);
            out.append(portion.data(), produced < portion.size() ? produced : portion.size() - 1);
        }
        at += take;
    }
    return out;
}

}  // namespace

std::string TextToLMBCS(std::string_view text, WORD csid) {
    if (text.empty()) return {};
    LoadedCharset set(csid);
    if (!set.get()) return std::string(text.data(), strnlen(text.data(), text.size()));
    return TranslateAll(text, csid == kUtf8 ? Form::kUtf8 : Form::kOther, set.get(), NLS_TARGETISLMBCS, set.get(),
                        csid == kUtf8);
}

std::string TextFromLMBCS(std::string_view lmbcs, WORD csid) {
    if (lmbcs.empty()) return {};
    LoadedCharset set(csid);
    if (!set.get()) return std::string(lmbcs.data(), strnlen(lmbcs.data(), lmbcs.size()));
    return TranslateAll(lmbcs, Form::kLmbcs, OSGetLMBCSCLS(), NLS_SOURCEISLMBCS | NLS_TARGETISPLATFORM, set.get(),
                        csid == kUtf8);
}

size_t LMBCSWholeCharacters(std::string_view lmbcs, size_t room) {
    return WholeCharacters((const BYTE*)lmbcs.data(), lmbcs.size(), room, Form::kLmbcs, OSGetLMBCSCLS());
}

size_t LMBCSFind(std::string_view lmbcs, char c) {
    const BYTE* s = (const BYTE*)lmbcs.data();
    for (size_t at = 0; at < lmbcs.size();) {
        if (s[at] == (BYTE)c) return at;
        const size_t n = CharLength(s + at, lmbcs.size() - at, Form::kLmbcs, OSGetLMBCSCLS());
        at += n ? n : 1;
    }
    return std::string_view::npos;
}

WORD ConvertToLMBCS(void* /*session*/, const char* source, WORD sourceLength, char* target, WORD targetSize,
                    WORD csid) {
    if (!target || targetSize == 0) return 0;
    target[0] = '\0';
    if (!source || targetSize == 1) return 0;
    LoadedCharset set(csid);
    if (!set.get()) return CopyBytes(source, sourceLength, target, targetSize);

    const BYTE* s = (const BYTE*)source;
    const Form form = csid == kUtf8 ? Form::kUtf8 : Form::kOther;
    size_t bytes = 0;
    if (sourceLength == 0xFFFF) {
        bytes = strlen(source);
    } else {
        /* The characters asked for, or fewer when the NUL comes first. */
        for (WORD i = 0; i < sourceLength && bytes <= kMaxSpan && s[bytes]; ++i)
            bytes += CharLength(s + bytes, SIZE_MAX, form, set.get());
    }
    if (bytes == 0) return CopyBytes(source, sourceLength, target, targetSize);
    bytes = WholeCharacters(s, bytes, targetSize - 1u, form, set.get());
    return Translate(s, bytes, target, targetSize, NLS_TARGETISLMBCS, set.get(), csid == kUtf8);
}

WORD ConvertFromLMBCS(LSXLsiSession* /*session*/, const char* source, WORD sourceLength, char* target,
                      WORD targetSize, WORD csid, int /*flag*/) {
    if (!target || targetSize == 0) return 0;
    target[0] = '\0';
    if (!source || targetSize == 1) return 0;
    LoadedCharset set(csid);
    /* A NUL before the stated length: the source is shorter than it says. */
    const size_t bytes = sourceLength == 0xFFFF ? strlen(source) : strnlen(source, sourceLength);
    if (!set.get() || (sourceLength != 0xFFFF && bytes < sourceLength))
        return CopyBytes(source, sourceLength, target, targetSize);
    if (bytes == 0) return 0;
    const BYTE* s = (const BYTE*)source;
    const size_t cut = WholeCharacters(s, bytes, targetSize - 1u, Form::kLmbcs, OSGetLMBCSCLS());
    return Translate(s, cut, target, targetSize, NLS_SOURCEISLMBCS | NLS_TARGETISPLATFORM, set.get(),
                     csid == kUtf8);
}
