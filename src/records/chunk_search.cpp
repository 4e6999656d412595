/* Searches over a chunk's loaded records: the first text run whose font
 * passes a filter and whose text matches, and the first table, button or
 * layer whose name matches, each answered as its ordinal in the whole item.
 * Nothing is changed. */
#include <stddef.h>
#include <string.h>

#include <vadav/cdrecords.h>

#include "base/bytes.h"
#include "records/chunk_search.h"
#include "session/session.h"
#include "session/textsearch.h"

namespace {

constexpr WORD kTable = 1, kButton = 3, kLayer = 29;
/* The id text of an element-name record, and a button's text. */
constexpr size_t kIdText = sizeof(CDIDNAME), kButtonText = sizeof(CDBUTTON);

WORD Bracketed(const record_storage* n) {
    if (n->record_type != SIG_CD_BEGIN && n->record_type != SIG_CD_END) return 0;
    return ByteView(n->data, n->record_length).U16Or(offsetof(CDBEGINRECORD, Signature), 0);
}
bool Begins(const record_storage* n, WORD signature) {
    return n->record_type == SIG_CD_BEGIN && Bracketed(n) == signature;
}
bool Ends(const record_storage* n, WORD signature) {
    return n->record_type == SIG_CD_END && Bracketed(n) == signature;
}

bool InRange(const record_storage* n, DWORD inside, DWORD first, DWORD last) {
    return inside ? n->sequence >= first && n->sequence <= last : n->sequence > last;
}

WORD Short(size_t n) { return n > 0xFFFF ? WORD(0xFFFF) : WORD(n); }

/* The rule test over a text, with the chunk's options. */
bool Matches(const chunk_search_info* search, const char* text, size_t length, const char* pattern,
             WORD patternLength, WORD rule) {
    const rtchunk_search_flags& f = search->flags;
    NLS_PINFO nls = search->session && search->session->internal
                        ? NLS_PINFO(search->session->internal->charset_info)
                        : nullptr;
    WORD matched = 0;
    return MatchStringInBuffer(text, Short(length), pattern ? pattern : "", pattern ? patternLength : 0, rule,
                               search->text_wildcards, f.CaseSensitive, f.AccentSensitive,
                               f.SearchWordBoundaries, f.RegularExpression, &matched, nls) != 0;
}

/* The first record of the signature before the bracket's end, or null. */
const record_storage* LookAhead(const record_storage* n, WORD wanted, WORD bracket) {
    for (const record_storage* m = n->next; m; m = m->next) {
        if (m->record_type == wanted) return m;
        if (bracket ? Ends(m, bracket) : m->record_type == SIG_CD_END) return nullptr;
    }
    return nullptr;
}

/* The element kinds FindNamedChunkInternal counts. */
struct named_kind {
    WORD bracket;     /* the bracketed signature that opens one */
    WORD plain;       /* a record that is one by itself outside a bracket, or 0 */
    WORD name_record; /* the record that names it */
};

bool KindOf(WORD targetType, named_kind* kind) {
    switch (targetType) {
        case kTable:
            *kind = {SIG_CD_PRETABLEBEGIN, SIG_CD_PRETABLEBEGIN, SIG_CD_IDNAME};
            return true;
        case kLayer:
            *kind = {SIG_CD_LAYER, 0, SIG_CD_IDNAME};
            return true;
        case kButton:
            *kind = {SIG_CD_BUTTON, 0, SIG_CD_BUTTON};
            return true;
        default:
            return false;
    }
}

bool NameMatches(const chunk_search_info* search, const record_storage* name, const char* pattern,
                 WORD patternLength, WORD rule) {
    ByteView r(name->data, name->record_length);
    if (name->record_type == SIG_CD_BUTTON) {
        if (name->record_length < kButtonText) return false;
        return Matches(search, name->data + kButtonText, name->record_length - kButtonText, pattern,
                       patternLength, rule);
    }
    const WORD idLength = r.U16Or(offsetof(CDIDNAME, wIdLength), 0);
    ByteView id = r.From(kIdText);
    const size_t length = idLength < id.size() ? idLength : id.size();
    return Matches(search, reinterpret_cast<const char*>(id.data()), length, pattern, patternLength, rule);
}

}  // namespace

DWORD FindTextChunkInternal(const chunk_search_info* search, DWORD inside, DWORD first, DWORD last,
                            const char* pattern, WORD patternLength, WORD rule, const font_spec fonts[2],
                            const font_apply_flags apply[2]) {
    if (!search || !first || !last) return 0;
    DWORD counter = 0;
    bool inBracket = false, haveEffect = false;
    const record_storage* colour = nullptr;
    FONTID effect = 0;
    for (const record_storage* n = search->first; n; n = n->next) {
        ByteView r(n->data, n->record_length);
        if (Begins(n, SIG_CD_TEXT)) {
            inBracket = true;
            ++counter;
            colour = LookAhead(n, SIG_CD_COLOR, 0);
        } else if (Ends(n, SIG_CD_TEXT)) {
            inBracket = false;
            colour = nullptr;
        } else if (n->record_type == SIG_CD_TEXT && !inBracket) {
            ++counter;
        }
        if (!InRange(n, inside, first, last)) continue;
        if (n->record_type == SIG_CD_TEXTEFFECT) {
            haveEffect = r.Has(offsetof(CDTEXT, FontID), 4);
            effect = r.U32Or(offsetof(CDTEXT, FontID), 0);
            continue;
        }
        if (n->record_type == SIG_CD_BEGIN) continue;
        if (n->record_type != SIG_CD_TEXT) {
            haveEffect = false;
            continue;
        }
        const FONTID font = haveEffect ? effect : r.U32Or(offsetof(CDTEXT, FontID), 0);
        COLOR_VALUE value{};
        const COLOR_VALUE* tested = nullptr;
        if (colour && inBracket && colour->record_length >= sizeof(CDCOLOR)) {
            memcpy(&value, colour->data + offsetof(CDCOLOR, Color), sizeof value);
            tested = &value;
        }
        if (!FontNotFilteredExt(font, tested, &fonts[1], &apply[1])) continue;
        if (rule >= MATCH_MODE_EXACT && rule <= MATCH_MODE_CONTAINS) {
            const size_t length = n->record_length > sizeof(CDTEXT) ? n->record_length - sizeof(CDTEXT) : 0;
            if (!Matches(search, n->data + sizeof(CDTEXT), length, pattern, patternLength, rule)) continue;
        }
        return counter;
    }
    return 0;
}

WORD FindNamedChunkInternal(const chunk_search_info* search, DWORD inside, DWORD first, DWORD last,
                            const char* pattern, WORD patternLength, WORD rule, WORD targetType) {
    named_kind kind;
    if (!search || !first || !last || !KindOf(targetType, &kind)) return 0;
    WORD counter = 0;
    bool inBracket = false;
    const record_storage* name = nullptr;
    for (const record_storage* n = search->first; n; n = n->next) {
        if (Begins(n, kind.bracket)) {
            inBracket = true;
            ++counter;
            name = LookAhead(n, kind.name_record, kind.bracket);
        } else if (Ends(n, kind.bracket)) {
            inBracket = false;
            name = nullptr;
        } else if (kind.plain && n->record_type == kind.plain && !inBracket) {
            ++counter;
        }
        if (name && InRange(n, inside, first, last) &&
            NameMatches(search, name, pattern, patternLength, rule))
            return counter;
    }
    return 0;
}
