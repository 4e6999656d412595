/* Text search and replace: a direct scan, character by character, with the
 * international compare for single characters, '*' and '?' wildcards and the
 * whole-word test; the match modes; replacement into the work text. */
#include "session/textsearch.h"

#include <string.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "session/session.h"

namespace {

WORD CountChars(const char* s, WORD length, NLS_PINFO nls) {
    WORD chars = 0;
    if (NLS_string_chars((const BYTE*)s, length, &chars, nls) != NLS_SUCCESS) return length;
    return chars;
}

/* What the character compare said for a pattern of single-byte characters:
 * per pattern position and text byte, equal or not, and per byte whether it
 * leads a longer character. The international compare of two single-byte
 * characters depends on nothing else, and a search asks it again and again
 * (at every text position, in every record): the pattern's verdicts are kept
 * on the thread from one search to the next while pattern, flags and
 * character set stay the same. */
struct compare_memo {
    std::string pattern;
    DWORD flags = 0;
    NLS_PINFO nls = nullptr;
    bool valid = false;
    std::vector<BYTE> verdict;    /* [position * 256 + byte]: 0 not asked, 1 equal, 2 differs */
    std::vector<WORD> widths;     /* the pattern's character widths by position */
    WORD characters = 0;          /* the pattern's characters */
    bool byte_characters = false; /* a byte that leads nothing is one character */
    BYTE lead[256] = {};          /* 0 not asked, 1 single byte, 2 leads */
    bool single_bytes = false;    /* no byte of the pattern leads a longer character */
    BYTE starts[256] = {};        /* 0 not asked, 1 a text byte that starts no match, 2 may start one */
};

/* The thread's memo through a plain pointer (one look-up of the thread's
 * storage, no guard); its owner, which frees it when the thread ends, is
 * touched only when it is made. */
thread_local compare_memo* kept_memo = nullptr;

[[gnu::noinline]] compare_memo* MakeMemo() {
    thread_local std::unique_ptr<compare_memo> owner;
    try {
        owner = std::make_unique<compare_memo>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return kept_memo = owner.get();
}

/* Null when the heap refuses the memo room (the search then asks the compare
 * each time). Not inlined: a caller's loop would look the thread's memo up
 * again at every step. */
[[gnu::noinline]] compare_memo* MemoFor(const BYTE* pattern, size_t patternLength, DWORD flags,
                                        NLS_PINFO nls) {
    compare_memo* made = kept_memo;
    if (!made && !(made = MakeMemo())) return nullptr;
    compare_memo& memo = *made;
    if (!memo.valid || memo.flags != flags || memo.nls != nls || memo.pattern.size() != patternLength ||
        memcmp(memo.pattern.data(), pattern, patternLength) != 0)
        try {
            memo.valid = false;
            memo.pattern.assign(reinterpret_cast<const char*>(pattern), patternLength);
            memo.flags = flags;
            memo.nls = nls;
            memo.verdict.assign(patternLength * 256, 0);
            memset(memo.lead, 0, sizeof memo.lead);
            memset(memo.starts, 0, sizeof memo.starts);
            memo.widths.assign(patternLength, 0);
            memo.characters = CountChars(reinterpret_cast<const char*>(pattern), WORD(patternLength), nls);
            memo.byte_characters =
                CountChars("ab", 2, nls) == 2 && !NLS_isleadbyte('a', nls) && !NLS_isleadbyte('b', nls);
            memo.single_bytes = true;
            for (size_t q = 0; q < patternLength && memo.single_bytes; ++q)
                memo.single_bytes = !NLS_isleadbyte(pattern[q], nls);
            memo.valid = true;
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    return &memo;
}

struct SearchOptions {
    bool wildcards;
    bool wholeWord;
    DWORD compareFlags;
    NLS_PINFO nls;
    compare_memo* memo;
};

bool LeadByte(BYTE c, const SearchOptions& o) {
    if (!o.memo) return NLS_isleadbyte(c, o.nls);
    BYTE& known = o.memo->lead[c];
    if (!known) known = NLS_isleadbyte(c, o.nls) ? 2 : 1;
    return known == 2;
}

/* Bytes of the character at p (at least 1, at most what is left). */
WORD CharWidth(const BYTE* p, size_t remaining, NLS_PINFO nls) {
    if (remaining == 0) return 0;
    WORD width = 1;
    if (NLS_isleadbyte(*p, nls)) {
        WORD bytes = 0;
        if (NLS_string_bytes(p, 1, &bytes, nls) == NLS_SUCCESS && bytes > 0) width = bytes;
    }
    return width > remaining ? (WORD)remaining : width;
}

/* The same, with the lead bytes known from the memo. */
WORD CharWidth(const BYTE* p, size_t remaining, const SearchOptions& o) {
    if (remaining == 0) return 0;
    if (!LeadByte(*p, o)) return 1;
    return CharWidth(p, remaining, o.nls);
}

/* The width of the pattern's character at q, kept in the memo. */
WORD PatternWidth(const BYTE* pattern, size_t patternLength, size_t q, const SearchOptions& o) {
    if (!o.memo || q >= o.memo->widths.size() || patternLength != o.memo->widths.size())
        return CharWidth(pattern + q, patternLength - q, o);
    WORD& known = o.memo->widths[q];
    if (!known) known = CharWidth(pattern + q, patternLength - q, o);
    return known;
}

/* Compares pattern characters with the text from pos; *covered receives the
 * text bytes matched. Multi-byte characters are never wildcards. */
bool CompareChars(const BYTE* text, size_t textLength, size_t pos, const BYTE* pattern, size_t patternLength,
                  const SearchOptions& o, size_t* covered) {
    size_t t = pos, q = 0;
    while (q < patternLength) {
        if (t >= textLength) return false;
        WORD pw = PatternWidth(pattern, patternLength, q, o);
        WORD tw = CharWidth(text + t, textLength - t, o);
        bool wild = o.wildcards && pw == 1 && pattern[q] == '?';
        if (!wild) {
            /* Single-byte characters of a pattern as long as the memo's: its verdict. */
            BYTE* known = pw == 1 && tw == 1 && o.memo && q < o.memo->pattern.size()
                              ? &o.memo->verdict[q * 256 + text[t]]
                              : nullptr;
            if (known && *known) {
                if (*known == 2) return false;
            } else {
                const bool equal = IntlTextCompare(pattern + q, pw, text + t, tw, o.compareFlags) == 0;
                if (known) *known = equal ? 1 : 2;
                if (!equal) return false;
            }
        }
        q += pw;
        t += tw;
    }
    *covered = t - pos;
    return true;
}

inline BYTE FoldAscii(BYTE c) { return (c >= 'a' && c <= 'z') ? (BYTE)(c - 'a' + 'A') : c; }

/* The tail after a '*' is compared byte by byte with ASCII letters folded;
 * its '?' takes one whole character of the text, so that a match never ends
 * inside one. *covered receives the text bytes matched. */
bool CompareTail(const BYTE* text, size_t remaining, const BYTE* tail, size_t tailLength, const SearchOptions& o,
                 size_t* covered) {
    size_t t = 0;
    for (size_t i = 0; i < tailLength; ++i) {
        if (t >= remaining) return false;
        if (tail[i] == '?') {
            t += CharWidth(text + t, remaining - t, o);
        } else {
            if (FoldAscii(tail[i]) != FoldAscii(text[t])) return false;
            ++t;
        }
    }
    *covered = t;
    return true;
}

/* Where a scan stands: a position on a character's first byte, and the
 * first byte of the character before it (kNoCharacter at the text's start). */
constexpr size_t kNoCharacter = (size_t)-1;
struct ScanPlace {
    size_t at = 0;
    size_t before = kNoCharacter;
};

/* Whether the character before the match or the one after it is a letter.
 * The character before is read from its own first byte: the last byte of a
 * longer character read alone would be some other character. */
bool WordLetterAround(const BYTE* text, size_t textLength, const ScanPlace& place, size_t length,
                      const SearchOptions& o) {
    // The character reader takes no length: a character cut by the text's
    // end is read from a zero-padded copy, never past the end.
    auto letterAt = [&](size_t at) {
        BYTE padded[8] = {};
        const size_t left = textLength - at;
        if (left >= sizeof padded) return NLS_isalpha(text + at, o.nls) != FALSE;
        memcpy(padded, text + at, left);
        return NLS_isalpha(padded, o.nls) != FALSE;
    };
    const size_t end = place.at + length;
    return (place.before != kNoCharacter && letterAt(place.before)) || (end < textLength && letterAt(end));
}

/* Moves the scan to the next character. */
void StepCharacter(const BYTE* text, size_t textLength, ScanPlace* place, const SearchOptions& o) {
    place->before = place->at;
    place->at += CharWidth(text + place->at, textLength - place->at, o);
}

/* SearchFrom for a pattern of single-byte characters without wildcards, each
 * compare answered from the memo's verdicts where the text's character is
 * one byte too: the same steps and answers, without a call per character. */
LONG SearchSingleBytes(const BYTE* text, size_t textLength, const BYTE* pattern, size_t patternLength,
                       ScanPlace* place, const SearchOptions& o, WORD* matched) {
    compare_memo& m = *o.memo;
    BYTE* verdict = m.verdict.data();
    auto lead = [&](BYTE c) {
        BYTE& known = m.lead[c];
        if (!known) known = NLS_isleadbyte(c, o.nls) ? 2 : 1;
        return known == 2;
    };
    auto same = [&](size_t q, BYTE c) {
        BYTE& known = verdict[q * 256 + c];
        if (!known) known = IntlTextCompare(pattern + q, 1, &c, 1, o.compareFlags) == 0 ? 1 : 2;
        return known == 1;
    };
    const BYTE* starts = m.starts;
    /* Candidates begin on characters only: a byte inside a longer character
     * (its second byte may be an ASCII letter) starts no match. */
    size_t p = place->at, before = place->before;
    for (; p < textLength; before = p, p += lead(text[p]) ? CharWidth(text + p, textLength - p, o.nls) : 1) {
        /* A one-byte character that differs from the pattern's first starts
         * nothing: runs of such bytes are passed four at a time. */
        while (p + 4 <= textLength && starts[text[p]] == 1 && starts[text[p + 1]] == 1 &&
               starts[text[p + 2]] == 1 && starts[text[p + 3]] == 1) {
            before = p + 3;
            p += 4;
        }
        if (p >= textLength) break;
        const BYTE first = text[p];
        if (!m.starts[first]) m.starts[first] = !lead(first) && !same(0, first) ? 1 : 2;
        if (starts[first] == 1) continue;
        size_t t = p, q = 0;
        bool equal = true;
        for (; q < patternLength; ++q) {
            if (t >= textLength) {
                equal = false;
                break;
            }
            const BYTE c = text[t];
            if (lead(c)) {
                /* A longer character of the text: the compare itself, as the scan asks it. */
                const WORD tw = CharWidth(text + t, textLength - t, o.nls);
                equal = IntlTextCompare(pattern + q, 1, text + t, tw, o.compareFlags) == 0;
                t += tw;
            } else {
                equal = same(q, c);
                t += 1;
            }
            if (!equal) break;
        }
        if (!equal) continue;
        const size_t length = t - p;
        if (o.wholeWord && WordLetterAround(text, textLength, ScanPlace{p, before}, length, o)) continue;
        if (matched) *matched = (WORD)length;
        *place = ScanPlace{p, before};
        return (LONG)p;
    }
    return -1;
}

/* The first match at or after the place, which is left on it; -1 when none.
 * Positions are byte counts, stepped a character at a time. */
LONG SearchFrom(const BYTE* text, size_t textLength, const BYTE* pattern, size_t patternLength, ScanPlace* place,
                const SearchOptions& o, WORD* matched) {
    /* Head and tail around the first single-byte '*' (wildcards only). */
    bool star = false;
    size_t headLength = patternLength, tailStart = patternLength;
    if (o.wildcards) {
        for (size_t q = 0; q < patternLength;) {
            WORD w = CharWidth(pattern + q, patternLength - q, o);
            if (w == 1 && pattern[q] == '*') {
                star = true;
                headLength = q;
                tailStart = q + 1;
                break;
            }
            q += w;
        }
    }
    if (!o.wildcards && o.memo && o.memo->single_bytes && patternLength == o.memo->pattern.size())
        return SearchSingleBytes(text, textLength, pattern, patternLength, place, o, matched);
    const BYTE* tail = pattern + tailStart;
    size_t tailLength = patternLength - tailStart;

    /* The pattern's first character when it is one byte and no wildcard:
     * a text byte the memo knows to differ from it starts no match. */
    const BYTE* firstVerdicts = o.memo && headLength > 0 && PatternWidth(pattern, patternLength, 0, o) == 1 &&
                                        !(o.wildcards && pattern[0] == '?')
                                    ? o.memo->verdict.data()
                                    : nullptr;
    for (ScanPlace at = *place; at.at < textLength; StepCharacter(text, textLength, &at, o)) {
        const size_t p = at.at;
        if (firstVerdicts && firstVerdicts[text[p]] == 2 && !LeadByte(text[p], o)) continue;
        size_t length = 0;
        if (!star) {
            if (!CompareChars(text, textLength, p, pattern, patternLength, o, &length)) continue;
        } else {
            if (textLength - p < tailLength) return -1;
            size_t head = 0;
            if (!CompareChars(text, textLength, p, pattern, headLength, o, &head)) continue;
            if (tailLength == 0) {
                length = textLength - p;
            } else {
                /* The star's extent grows a character at a time. */
                bool found = false;
                for (size_t k = 0; p + head + k + tailLength <= textLength;
                     k += CharWidth(text + p + head + k, textLength - p - head - k, o)) {
                    size_t covered = 0;
                    if (CompareTail(text + p + head + k, textLength - p - head - k, tail, tailLength, o, &covered)) {
                        length = head + k + covered;
                        found = true;
                        break;
                    }
                }
                if (!found) continue;
            }
        }
        if (o.wholeWord && WordLetterAround(text, textLength, at, length, o)) continue;
        if (matched) *matched = (WORD)length;
        *place = at;
        return (LONG)p;
    }
    return -1;
}

/* Checks the arguments and the lengths; false when no search can match. */
bool Prepare(const char* text, WORD textLength, const char* pattern, WORD patternLength, DWORD wildcards,
             DWORD caseSensitive, DWORD accentSensitive, DWORD wholeWord, NLS_PINFO nls, SearchOptions* o) {
    if (!text || !pattern) return false;
    const DWORD flags =
        (caseSensitive ? INTL_CASE_SENSITIVE : 0) | (accentSensitive ? INTL_ACCENT_SENSITIVE : 0);
    compare_memo* memo = patternLength && patternLength <= 256
                             ? MemoFor((const BYTE*)pattern, patternLength, flags, nls)
                             : nullptr;
    WORD patternChars = memo ? memo->characters : CountChars(pattern, patternLength, nls);
    /* A text of six bytes (the longest character) for each of the pattern's
     * characters and two more holds more characters than the pattern: it is
     * not counted then (a length of 0xFFFF reads as a text ending at its NUL). */
    const bool plenty = textLength != 0xFFFF && (DWORD)textLength >= 6u * ((DWORD)patternChars + 2u);
    WORD textChars = plenty ? textLength : 0;
    if (!plenty && memo && memo->byte_characters && textLength != 0xFFFF) {
        /* Bytes that lead nothing are as many characters; the count only
         * has to reach the pattern's. */
        const size_t enough = patternChars ? patternChars : 1;
        size_t at = 0;
        while (at < textLength && at < enough) {
            BYTE& known = memo->lead[(BYTE)text[at]];
            if (!known) known = NLS_isleadbyte((BYTE)text[at], nls) ? 2 : 1;
            if (known == 2) break;
            ++at;
        }
        textChars = at == textLength || at == enough ? WORD(at) : CountChars(text, textLength, nls);
    } else if (!plenty) {
        textChars = CountChars(text, textLength, nls);
    }
    if (textLength == 0 || patternLength == 0 || textChars == 0 || patternChars == 0) return false;
    if (wildcards ? (DWORD)patternChars > (DWORD)textChars + 1 : patternChars > textChars) return false;
    o->wildcards = wildcards != 0;
    o->wholeWord = wholeWord != 0;
    o->compareFlags = flags;
    o->nls = nls;
    o->memo = memo;
    return true;
}

/* Appends to a bounded buffer; returns the new length. */
size_t Append(char* out, size_t length, size_t capacity, const char* bytes, size_t count) {
    if (length >= capacity) return length;
    size_t n = count < capacity - length ? count : capacity - length;
    if (n) memcpy(out + length, bytes, n);
    return length + n;
}

}  // namespace

LONG SearchBuffer(const char* text, WORD textLength, const char* pattern, WORD patternLength, DWORD wildcards,
                  DWORD caseSensitive, DWORD accentSensitive, DWORD wholeWord, DWORD regularExpression,
                  WORD* matched, NLS_PINFO nls) {
    (void)regularExpression; /* accepted; the scan does not use it */
    SearchOptions o;
    if (!Prepare(text, textLength, pattern, patternLength, wildcards, caseSensitive, accentSensitive,
                 wholeWord, nls, &o))
        return -1;
    if (matched) *matched = patternLength;
    ScanPlace place;
    return SearchFrom((const BYTE*)text, textLength, (const BYTE*)pattern, patternLength, &place, o, matched);
}

WORD MatchStringInBuffer(const char* text, WORD textLength, const char* pattern, WORD patternLength,
                         WORD mode, DWORD wildcards, DWORD caseSensitive, DWORD accentSensitive,
                         DWORD wholeWord, DWORD regularExpression, WORD* matched, NLS_PINFO nls) {
    (void)regularExpression;
    WORD length = 0;
    if (mode == MATCH_MODE_ANY || mode > MATCH_MODE_CONTAINS) {
        if (matched) *matched = 0;
        return 1;
    }
    LONG pos = 0;
    if (patternLength != 0) {
        SearchOptions o;
        if (!Prepare(text, textLength, pattern, patternLength, wildcards, caseSensitive, accentSensitive,
                     wholeWord, nls, &o)) {
            if (matched) *matched = patternLength;
            return 0;
        }
        length = patternLength;
        ScanPlace place;
        pos = SearchFrom((const BYTE*)text, textLength, (const BYTE*)pattern, patternLength, &place, o, &length);
        /* "Ends with" asks for a match at the end, which need not be the
         * first match: look further, from the next character, while the
         * one found ends earlier. */
        while (mode == MATCH_MODE_ENDS && pos >= 0 && (DWORD)pos + length != textLength) {
            StepCharacter((const BYTE*)text, textLength, &place, o);
            pos = SearchFrom((const BYTE*)text, textLength, (const BYTE*)pattern, patternLength, &place, o,
                             &length);
        }
    }
    if (matched) *matched = length;
    if (pos < 0) return 0;
    switch (mode) {
        case MATCH_MODE_EXACT:
            return pos == 0 && length >= textLength;
        case MATCH_MODE_STARTS:
            return pos == 0;
        case MATCH_MODE_ENDS:
            return (DWORD)pos + length == textLength;
        default:
            return 1;
    }
}

DWORD ReplaceTextInBuffer(const char* text, WORD textLength, text_replace_request* state) {
    if (!state || !state->session) return 0;
    LSXLsiSession* session = state->session;
    char* out = session->work_text;
    const size_t capacity = sizeof session->work_text - 1; /* room for the NUL */
    size_t length = 0;
    if (!text) textLength = 0;

    const char* replacement = state->replace_text ? state->replace_text : "";
    size_t replacementLength = state->replace_length ? state->replace_length : strlen(replacement);
    const rtchunk_search_flags none = {0, 0, 0, 0};
    const rtchunk_search_flags& flags = state->chunk_search ? *state->chunk_search : none;
    NLS_PINFO nls = session->internal ? (NLS_PINFO)session->internal->charset_info : nullptr;

    size_t pos = 0;
    while (pos < textLength) {
        WORD matched = state->search_length;
        LONG found =
            SearchBuffer(text + pos, (WORD)(textLength - pos), state->search_text, state->search_length,
                         state->text_wildcards, flags.CaseSensitive, flags.AccentSensitive,
                         flags.SearchWordBoundaries, flags.RegularExpression, &matched, nls);
        if (found < 0 || matched == 0) break;
        length = Append(out, length, capacity, text + pos, (size_t)found);
        size_t copy =
            matched < sizeof session->message_buffer - 1 ? matched : sizeof session->message_buffer - 1;
        memcpy(session->message_buffer, text + pos + found, copy);
        session->message_buffer[copy] = '\0';
        pos += (size_t)found + matched;
        if (state->operation == OP_USER_REPLACE_TEXT) {
            /* Same length as the match; a shorter replacement is padded
             * with blanks rather than read past its end. */
            size_t take = replacementLength < matched ? replacementLength : matched;
            length = Append(out, length, capacity, replacement, take);
            for (size_t i = take; i < matched; ++i) length = Append(out, length, capacity, " ", 1);
        } else {
            length = Append(out, length, capacity, replacement, replacementLength);
        }
    }
    if (pos < textLength) length = Append(out, length, capacity, text + pos, textLength - pos);
    out[length] = '\0';
    return (DWORD)length;
}
