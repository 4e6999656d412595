/* Link matching in the record stream (operation 2386): the keywords of the
 * session's tables found in the chunk's text records and written again as
 * doclinks, URL links, popups, highlighted, inserted, appended or replaced
 * text, or collected; and the records inside a make-link chunk (2387, 2388).
 * Text records not matched are written again inside their text envelope. */
#include <stddef.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include <vadav/cdrecords.h>
#include <vadav/nls.h>
#include <vadav/list.h>
#include <vadav/memory.h>
#include <vadav/note.h>

#include "base/bytes.h"
#include "base/handles.h"
#include "base/heap.h"
#include "chunk/append.h"
#include "chunk/engine.h"
#include "records/builders.h"
#include "records/fields.h"
#include "records/fonts.h"
#include "records/links.h"
#include "session/linkmatch.h"
#include "session/props.h"
#include "session/session.h"
#include "session/textsearch.h"

namespace {

// Modes besides 2386 itself (plain links).
constexpr WORD kAppend = 2801, kHighlight = 2802, kInsert = 2803, kCollect = 2804, kPopup = 2805, kReplace = 2806;
/* The collection buffer of mode 2804 and the fill it is no longer added to past. */
constexpr DWORD kCollectionSize = 65406, kCollectionFull = 64905;

bool WordLetter(BYTE c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
BYTE Fold(BYTE c) { return c >= 'A' && c <= 'Z' ? BYTE(c + 32) : c; }

bool EqualFolded(const BYTE* text, const char* keyword, WORD length) {
    for (WORD i = 0; i < length; ++i)
        if (Fold(text[i]) != Fold(BYTE(keyword[i]))) return false;
    return true;
}

/* Per letter, the first position from `from` where it starts a word (or,
 * with anyPosition, occurs at all); the record length where it does not. */
void FillLetterSlots(link_matching_info* lm, const BYTE* record, DWORD length, DWORD from, bool anyPosition) {
    const WORD none = WORD(length);
    for (WORD& slot : lm->letter_slots) slot = none;
    if (length < lm->shortest_keyword) return;
    const DWORD last = length - lm->shortest_keyword;
    for (DWORD p = from; p <= last && p < length; ++p) {
        if (!WordLetter(record[p])) continue;
        if (!anyPosition && p > CDTEXT_HEADER_SIZE && WordLetter(record[p - 1])) continue;
        WORD& slot = lm->letter_slots[Fold(record[p]) - 'a'];
        if (slot == none) slot = WORD(p);
    }
}

/* A text bracket opened at start holds a text that the writing of the
 * bracket again replays it for (then every record inside it is written by
 * that replay, not on its own). */
bool BracketReplayed(const record_storage* start) {
    if (!start || start->record_type != SIG_CD_BEGIN) return false;
    for (const record_storage* n = start->next; n && n->record_type != SIG_CD_END; n = n->next)
        if (n->record_type == SIG_CD_TEXT && n->record_length > CDTEXT_HEADER_SIZE &&
            !(n->flags & RECORD_CHANGED))
            return true;
    return false;
}

}  // namespace

STATUS TextEnvelopeRecord(char* record, WORD signature, DWORD length, chunkproc_info* s, record_out* out,
                          bool replayedBrackets) {
    if (s->current_node && (s->current_node->flags & RECORD_CHANGED)) return 0;
    record_storage* next = s->current_node ? s->current_node->next : nullptr;
    switch (signature) {
        case SIG_CD_TEXT: {
            if (length <= CDTEXT_HEADER_SIZE || !s->text_envelope_start || !s->modifies) return 0;
            out->length = 0;
            STATUS status = GenerateTextEnvelopeData(record + CDTEXT_HEADER_SIZE, WORD(length - CDTEXT_HEADER_SIZE),
                                                     record, s->text_envelope_start, &s->generation);
            if (s->text_envelope_start->record_type == SIG_CD_TEXTEFFECT) s->text_envelope_start = nullptr;
            return status;
        }
        case SIG_CD_BEGIN:
            if (ByteView(record, length).U16Or(4, 0) != SIG_CD_TEXT) return 0;
            /* A text bracket stays the envelope of the texts inside it. */
            if (!s->text_envelope_start || s->text_envelope_start->record_type != SIG_CD_BEGIN)
                s->text_envelope_start = next && next->record_type != SIG_CD_END ? s->current_node : nullptr;
            out->length = 0;
            return 0;
        case SIG_CD_TEXTEFFECT:
            if (!s->text_envelope_start || s->text_envelope_start->record_type != SIG_CD_BEGIN)
                s->text_envelope_start = s->current_node;
            out->length = 0;
            return 0;
        case SIG_CD_END:
            if (ByteView(record, length).U16Or(4, 0) != SIG_CD_TEXT) return 0;
            s->text_envelope_start = nullptr;
            out->length = 0;
            return 0;
        default:
            /* A colour or other record inside a replayed bracket is written with it. */
            if (replayedBrackets && s->modifies && BracketReplayed(s->text_envelope_start)) out->length = 0;
            return 0;
    }
}

namespace {

/* A formula's result for the note as text into buffer (size bytes); empty
 * when there is no note or the evaluation fails. */
WORD FormulaText(LSXLsiSession* session, HCOMPUTE compute, NOTEHANDLE note, char* buffer, WORD size) {
    buffer[0] = '\0';
    if (!compute || !note) return 0;
    WORD type = 0;
    if (CopyComputedValueToBuffer(session, note, nullptr, 0, compute, &type, buffer, size, FALSE, 0, FALSE)) {
        buffer[0] = '\0';
        return 0;
    }
    return WORD(strnlen(buffer, size - 1u));
}

/* Whether the value formula's source is a formula rather than a bare field name. */
bool ValueIsFormula(const char* source) { return source && strpbrk(source, " @\"+") != nullptr; }

/* One match being written. */
struct match {
    const BYTE* record;
    DWORD length;
    DWORD start;
    DWORD size;
    char keyword[LINK_MATCHING_KEYWORD_MAX + 1];
    char text[LINK_MATCHING_KEYWORD_MAX + 1];
    NOTEID note_id;
};

/* Mode 2804: the result text added to the caller's collection buffer after
 * the separator; a value that would not fit leaves the buffer as it was.
 * Keys that several documents of the view share are one keyword: a keyword
 * already collected with the same value is not listed again. */
void Collect(chunkproc_info* s, const char* keyword, const char* value, DWORD valueLength) {
    char* buffer = const_cast<char*>(s->text_operand2);
    if (!buffer) return;
    const size_t used = strnlen(buffer, kCollectionSize);
    if (link_matching_info* lm = s->link_matching) {
        /* An empty buffer is a new collection. */
        if (!used) lm->collected.clear();
        std::string pair(keyword);
        pair.push_back('\0');
        pair.append(value, valueLength);
        if (!lm->collected.insert(std::move(pair)).second) return;
    }
    if (used > kCollectionFull || used >= kCollectionSize) return;
    char separator[PROPERTY_MAX_VALUE + 1] = ",";
    const char* properties = s->session->internal->match_properties;
    if (properties && !ExtractProperty(properties, "Separator=", separator)) strcpy(separator, ",");
    const size_t gap = used ? strlen(separator) : 0;
    if (used + gap + valueLength + 1 > kCollectionSize) return;
    memcpy(buffer + used, separator, gap);
    memcpy(buffer + used + gap, value, valueLength);
    buffer[used + gap + valueLength] = '\0';
}

/* Content of the insert, append and replace modes: the value formula's text,
 * or the rich text of the named item of the keyword's document. */
STATUS WriteContent(chunkproc_info* s, const match& m, NOTEHANDLE note) {
    LSXLsiSession* session = s->session;
    _internal_SESS* in = session->internal;
    if (in->match_value_formula && ValueIsFormula(s->text_operand1)) {
        if (!session->scratch_length) return 0;
        return GenerateTextEnvelopeData(session->scratch, session->scratch_length, m.record, s->text_envelope_start,
                                        &s->generation);
    }
    if (!note || !s->text_operand1 || !*s->text_operand1) return kNotFound;
    const DBHANDLE db = in->append_source_db;
    const NOTEHANDLE source = in->append_source_note;
    in->append_source_db = in->match_database;
    in->append_source_note = note;
    const DWORD counter = s->record_counter, current = s->current_record;
    record_storage* node = s->current_node;
    STATUS status = AppendChunk(s->chunk, s, s->highest_pabid);
    s->record_counter = counter;
    s->current_record = current;
    s->current_node = node;
    in->append_source_db = db;
    in->append_source_note = source;
    return status;
}

/* What a match writes in its mode; a builder's status. */
STATUS WriteMatch(chunkproc_info* s, const match& m, WORD mode, NOTEHANDLE note) {
    LSXLsiSession* session = s->session;
    _internal_SESS* in = session->internal;
    cd_generation_context* g = &s->generation;
    const WORD textLength = WORD(strlen(m.text));
    switch (mode) {
        case kCollect:
            Collect(s, m.keyword, session->scratch, session->scratch_length);
            return 0;
        case kHighlight: {
            BYTE header[CDTEXT_HEADER_SIZE];
            memcpy(header, m.record, sizeof header);
            FONTID font = LoadU32(header + 4);
            ApplyFontOverride(&font, nullptr, nullptr, &s->font_override[0], &s->font_override_apply[0]);
            StoreU32(header + 4, font);
            return GenerateTextEnvelopeData(session->scratch, session->scratch_length, header, s->text_envelope_start,
                                            g);
        }
        case kAppend:
        case kInsert:
        case kReplace: {
            STATUS status = 0;
            if (mode == kAppend)
                status = GenerateTextEnvelopeData(m.text, textLength, m.record, s->text_envelope_start, g);
            if (!status) status = WriteContent(s, m, note);
            if (!status && mode == kInsert)
                status = GenerateTextEnvelopeData(m.text, textLength, m.record, s->text_envelope_start, g);
            return status;
        }
        default:
            break;
    }
    if (!in->match_value_formula) return GenerateHyperlinksFromNoteID(m.text, m.keyword, m.note_id, in->match_properties, s);
    char kind[PROPERTY_MAX_VALUE + 1] = "URL";
    if (mode == kPopup)
        strcpy(kind, "POPUP");
    else if (!in->match_properties || !ExtractProperty(in->match_properties, "Hotspot=", kind))
        strcpy(kind, "URL");
    if (strcasecmp(kind, "URL") == 0)
        return GenerateURLFromReference(m.text, textLength, session->scratch, session->scratch_length, s);
    return GeneratePopupFromReference(m.text, session->scratch, in->match_properties, s);
}

/* Steps of one accepted match; 0, a builder's status (the match then stays
 * text), or a status that ends the record (sign bit set in *fatal). */
STATUS Accept(chunkproc_info* s, match& m, DWORD resume, bool* fatal) {
    LSXLsiSession* session = s->session;
    _internal_SESS* in = session->internal;
    memcpy(m.text, m.record + m.start, m.size);
    m.text[m.size] = '\0';
    WORD mode = WORD(s->operand1);

    ScopedNote note;
    const bool needNote = in->match_value_formula || in->match_properties_formula ||
                          ((mode == kAppend || mode == kInsert || mode == kReplace) &&
                           !(in->match_value_formula && ValueIsFormula(s->text_operand1)));
    if (needNote && in->match_database) NSFNoteOpen(in->match_database, m.note_id, 0, note.Out());

    if (in->match_properties_formula) {
        char value[SESSION_MESSAGE_SIZE];
        WORD n = FormulaText(session, in->match_properties_formula, note.get(), value, sizeof value);
        if (in->match_properties) ORVEK_FREE(session, in->match_properties);
        in->match_properties = nullptr;
        if (n) {
            in->match_properties = static_cast<char*>(ORVEK_ALLOC(session, n + 1u, FALSE));
            if (!in->match_properties) {
                *fatal = true;
                return kNoMemory;
            }
            memcpy(in->match_properties, value, n + 1u);
        }
    }
    if (in->match_value_formula) {
        session->scratch_length = FormulaText(session, in->match_value_formula, note.get(), session->scratch,
                                              WORD(SESSION_SCRATCH_SIZE));
    } else {
        memcpy(session->scratch, m.text, m.size + 1u);
        session->scratch_length = WORD(m.size);
    }

    if (resume < m.start && s->modifies) {
        STATUS status = GenerateTextEnvelopeData(reinterpret_cast<const char*>(m.record) + resume,
                                                 WORD(m.start - resume), m.record, s->text_envelope_start,
                                                 &s->generation);
        if (status) {
            *fatal = true;
            return status;
        }
    }
    sink_session_state* shared = &in->sink;
    shared->carry_changed_mark = 1;
    STATUS status = WriteMatch(s, m, mode, note.get());
    shared->carry_changed_mark = 0;
    if (s->modifies) MarkItemModified(s);
    return status;
}

/* One record's matching state across its keywords. */
struct record_scan {
    chunkproc_info* s;
    link_matching_info* lm;
    const BYTE* text;
    DWORD length;
    DWORD resume;
    bool wrote;
};

/* Keyword k (its entry text and full length) looked for and written from
 * its scan start on; 0, or a status that ends the record (*fatal set). */
STATUS ScanKeyword(record_scan& r, DWORD k, const char* keyword, WORD entryLength, bool* fatal) {
    chunkproc_info* s = r.s;
    link_matching_info* lm = r.lm;
    const BYTE* text = r.text;
    const DWORD length = r.length;
    DWORD* used = lm->used_flags();
    const BYTE first = BYTE(lm->buffer1 ? lm->buffer1[k] : 0);
    if (first >= 'a' && first <= 'z' && lm->letter_slots[first - 'a'] == WORD(length)) return 0;
    if (used[k] && lm->single_match) return 0;
    WORD size = entryLength;
    if (r.resume + size > length) return 0;
    if (size > LINK_MATCHING_KEYWORD_MAX) size = LINK_MATCHING_KEYWORD_MAX;
    if (size <= 1) return 0;
    match m{};
    m.record = text;
    m.length = length;
    memcpy(m.keyword, keyword, size);
    m.keyword[size] = '\0';
    m.note_id = lm->note_ids ? lm->note_ids[k] : 0;
    DWORD pos = r.resume;
    if (first >= 'a' && first <= 'z') pos = lm->letter_slots[first - 'a'];
    while (pos + size <= length && !(used[k] && lm->single_match)) {
        if (Fold(text[pos]) != Fold(BYTE(keyword[0])) || !EqualFolded(text + pos, keyword, size)) {
            ++pos;
            continue;
        }
        DWORD start = pos, n = size;
        bool accepted = true;
        switch (lm->match_kind) {
            case 4:
                break;
            case 2:
                if (start > CDTEXT_HEADER_SIZE && WordLetter(text[start - 1]))
                    accepted = false;
                else if (lm->replace_extra)
                    while (start + n < length && WordLetter(text[start + n])) ++n;
                break;
            case 3:
                if (start + n < length && WordLetter(text[start + n]))
                    accepted = false;
                else if (lm->replace_extra)
                    while (start > CDTEXT_HEADER_SIZE && start > r.resume && WordLetter(text[start - 1])) {
                        --start;
                        ++n;
                    }
                break;
            default:
                if ((start + n < length && WordLetter(text[start + n])) ||
                    (start > CDTEXT_HEADER_SIZE && WordLetter(text[start - 1])))
                    accepted = false;
                break;
        }
        /* A run that ReplaceExtra grew past the keyword buffers stays text. */
        if (!accepted || n > LINK_MATCHING_KEYWORD_MAX) {
            ++pos;
            continue;
        }
        m.start = start;
        m.size = n;
        STATUS status = Accept(s, m, r.resume, fatal);
        if (*fatal) return status;
        used[k] = 1;
        r.wrote = true;
        if (status) {
            /* The text before it is written; the match stays text. */
            if (start > r.resume) r.resume = start;
            pos = start + 1;
            continue;
        }
        if (s->chunk) s->chunk->internal->matched = 1;
        pos = r.resume = start + n;
        FillLetterSlots(lm, text, length, r.resume, true);
    }
    return 0;
}

/* Every keyword in list order, each list read in place. */
STATUS ScanEveryKeyword(record_scan& r, bool* fatal) {
    link_matching_info* lm = r.lm;
    const DWORD count = lm->keyword_count;
    DWORD k = 0;
    for (int list = 0; list < LINK_MATCHING_HANDLES && lm->handles[list] && r.resume < r.length; ++list) {
        LockedBlock locked(lm->handles[list]);
        if (!locked) continue;
        /* The entries read in order: the lengths after the count, then the
         * texts one after another (no walk from the start per entry). */
        const ByteView view(locked.as<char>(), locked.size());
        const WORD entries = view.U16Or(0, 0);
        DWORD textAt = 2u + 2u * entries;
        for (WORD e = 0; e < entries && r.resume < r.length; ++e, ++k) {
            const WORD entryLength = view.U16Or(2u + 2u * e, 0);
            const DWORD entryAt = textAt;
            textAt += entryLength;
            if (k >= count || k >= LINK_MATCHING_MAX_KEYWORDS) break;
            const BYTE first = BYTE(lm->buffer1 ? lm->buffer1[k] : 0);
            if (first >= 'a' && first <= 'z' && lm->letter_slots[first - 'a'] == WORD(r.length)) continue;
            if (lm->used_flags()[k] && lm->single_match) continue;
            if (entryAt + entryLength > view.size()) break;
            STATUS status = ScanKeyword(r, k, locked.as<char>() + entryAt, entryLength, fatal);
            if (*fatal) return status;
        }
    }
    return 0;
}

}  // namespace

/* The keywords of one pass read once from their lists, and an automaton of
 * their texts (ASCII case folded, cut as they are compared), which finds in
 * one run over a record the keywords that occur in it anywhere. A keyword
 * that does not occur is passed over by the scan in list order without a
 * trace, so only those that occur go through it, still in list order and
 * from the same scan starts: the matches are the same. */
struct keyword_automaton {
    struct entry {
        DWORD at;      /* its text in texts */
        WORD length;   /* its length in the list */
        int next = -1; /* the next keyword of the same text */
    };
    std::vector<entry> listed; /* by keyword number */
    std::string texts;
    /* Node 0 is the root; a child of node n by byte c is edges[n << 8 | c]. */
    std::unordered_map<uint32_t, int> edges;
    std::vector<int> fail, output, keyword, stamp;
    int round = 0;
    std::vector<int> found, order;

    int Child(int node, BYTE c) const {
        auto it = edges.find(uint32_t(node) << 8 | c);
        return it == edges.end() ? -1 : it->second;
    }
    int NewNode() {
        fail.push_back(0);
        output.push_back(-1);
        keyword.push_back(-1);
        stamp.push_back(0);
        return int(fail.size()) - 1;
    }

    /* False when a list cannot be read as the scan reads it. */
    bool Build(link_matching_info* lm) {
        NewNode();
        const DWORD count = lm->keyword_count;
        DWORD k = 0;
        for (int list = 0; list < LINK_MATCHING_HANDLES && lm->handles[list]; ++list) {
            LockedBlock locked(lm->handles[list]);
            if (!locked) return false;
            const ByteView view(locked.as<char>(), locked.size());
            const WORD entries = view.U16Or(0, 0);
            DWORD textAt = 2u + 2u * entries;
            for (WORD e = 0; e < entries; ++e, ++k) {
                const WORD entryLength = view.U16Or(2u + 2u * e, 0);
                const DWORD entryAt = textAt;
                textAt += entryLength;
                if (k >= count || k >= LINK_MATCHING_MAX_KEYWORDS) return Finish();
                /* An entry past its list's end stops the scan in ways that
                 * depend on the record: such lists are scanned as they are. */
                if (entryAt + entryLength > view.size()) return false;
                entry add{DWORD(texts.size()), entryLength};
                texts.append(locked.as<char>() + entryAt, entryLength);
                listed.push_back(add);
                const WORD size = entryLength > LINK_MATCHING_KEYWORD_MAX ? WORD(LINK_MATCHING_KEYWORD_MAX) : entryLength;
                if (size <= 1) continue;
                int node = 0;
                for (WORD i = 0; i < size; ++i) {
                    const BYTE c = Fold(BYTE(texts[add.at + i]));
                    int child = Child(node, c);
                    if (child < 0) {
                        child = NewNode();
                        edges.emplace(uint32_t(node) << 8 | c, child);
                    }
                    node = child;
                }
                /* Keywords of the same text in list order. */
                if (keyword[size_t(node)] < 0) {
                    keyword[size_t(node)] = int(k);
                } else {
                    int at = keyword[size_t(node)];
                    while (listed[size_t(at)].next >= 0) at = listed[size_t(at)].next;
                    listed[size_t(at)].next = int(k);
                }
            }
        }
        return Finish();
    }

    /* Failure links breadth first, and for each node the nearest node along
     * them (itself included) that ends a keyword. */
    bool Finish() {
        std::vector<std::vector<std::pair<BYTE, int>>> children(fail.size());
        for (const auto& edge : edges) children[edge.first >> 8].emplace_back(BYTE(edge.first & 0xFF), edge.second);
        std::vector<int> queue{0};
        for (size_t head = 0; head < queue.size(); ++head) {
            const int node = queue[head];
            output[size_t(node)] = keyword[size_t(node)] >= 0 ? node : node ? output[size_t(fail[size_t(node)])] : -1;
            for (const auto& [c, child] : children[size_t(node)]) {
                int f = fail[size_t(node)];
                int to = -1;
                if (node) {
                    while ((to = Child(f, c)) < 0 && f) f = fail[size_t(f)];
                    if (to < 0) to = Child(0, c);
                }
                fail[size_t(child)] = to > 0 && to != child ? to : 0;
                queue.push_back(child);
            }
        }
        return true;
    }

    /* The keywords that occur in text[from, length), in list order. */
    const std::vector<int>& Occurring(const BYTE* text, DWORD from, DWORD length) {
        order.clear();
        found.clear();
        if (++round == 0) {
            std::fill(stamp.begin(), stamp.end(), 0);
            round = 1;
        }
        int node = 0;
        for (DWORD p = from; p < length; ++p) {
            const BYTE c = Fold(text[p]);
            int to;
            while ((to = Child(node, c)) < 0 && node) node = fail[size_t(node)];
            node = to < 0 ? 0 : to;
            for (int n = output[size_t(node)]; n >= 0 && stamp[size_t(n)] != round; n = output[size_t(fail[size_t(n)])]) {
                stamp[size_t(n)] = round;
                found.push_back(n);
            }
        }
        for (int n : found)
            for (int k = keyword[size_t(n)]; k >= 0; k = listed[size_t(k)].next) order.push_back(k);
        std::sort(order.begin(), order.end());
        return order;
    }
};

void DeleteKeywordAutomaton(keyword_automaton* automaton) { delete automaton; }

namespace {

/* The pass's automaton, made at its first text record; null where the lists
 * cannot be read so (the record is then scanned keyword by keyword). */
keyword_automaton* PassAutomaton(chunkproc_info* s) {
    if (!s->keyword_finder) {
        auto* made = new (kCounted) keyword_automaton;
        if (!made) return nullptr;
        bool built = false;
        try {
            built = made->Build(s->link_matching);
        } catch (const std::bad_alloc&) {
        }
        if (!built) *made = keyword_automaton{};
        s->keyword_finder = made;
    }
    return s->keyword_finder->fail.empty() ? nullptr : s->keyword_finder;
}

STATUS MatchTextRecord(char* record, DWORD length, chunkproc_info* s, record_out* out) {
    link_matching_info* lm = s->link_matching;
    const BYTE* text = reinterpret_cast<const BYTE*>(record);
    s->session->scratch[0] = '\0';
    s->session->scratch_length = 0;
    out->length = 0;
    FillLetterSlots(lm, text, length, CDTEXT_HEADER_SIZE, false);

    record_scan r{s, lm, text, length, CDTEXT_HEADER_SIZE, false};
    bool fatal = false;
    keyword_automaton* automaton = PassAutomaton(s);
    const std::vector<int>* occurring = nullptr;
    if (automaton) try {
            occurring = &automaton->Occurring(text, CDTEXT_HEADER_SIZE, length);
        } catch (const std::bad_alloc&) {
            occurring = nullptr;  // this record is scanned keyword by keyword
        }
    if (occurring) {
        for (int k : *occurring) {
            if (r.resume >= length) break;
            const keyword_automaton::entry& e = automaton->listed[size_t(k)];
            STATUS status = ScanKeyword(r, DWORD(k), automaton->texts.data() + e.at, e.length, &fatal);
            if (fatal) return status;
        }
    } else {
        STATUS status = ScanEveryKeyword(r, &fatal);
        if (fatal) return status;
    }
    const DWORD resume = r.resume;
    if (!r.wrote) {
        out->length = length;
        return TextEnvelopeRecord(record, SIG_CD_TEXT, length, s, out);
    }
    if (resume < length && s->modifies) {
        STATUS status = GenerateTextEnvelopeData(record + resume, WORD(length - resume), record,
                                                 s->text_envelope_start, &s->generation);
        if (status) return status;
    }
    if (s->text_envelope_start && s->text_envelope_start->record_type == SIG_CD_TEXTEFFECT)
        s->text_envelope_start = nullptr;
    return 0;
}

}  // namespace

STATUS LinkMatchRecord(char* record, WORD signature, DWORD length, chunkproc_info* s, record_out* out) {
    link_matching_info* lm = s->link_matching;
    const bool changed = s->current_node && (s->current_node->flags & RECORD_CHANGED);
    const cd_generation_context* g = &s->generation;
    if (signature == SIG_CD_TEXT && lm && lm->handles[0] && lm->buffer2 && !changed &&
        length >= DWORD(lm->shortest_keyword) + CDTEXT_HEADER_SIZE && length > CDTEXT_HEADER_SIZE && !g->link_seen &&
        !g->popup_hotspot_seen &&
        FontNotFiltered(ByteView(record, length).U32Or(4, 0), &s->font_override[1], &s->font_override_apply[1]))
        return MatchTextRecord(record, length, s, out);
    return TextEnvelopeRecord(record, signature, length, s, out);
}

STATUS MakeLinkRecord(const char* record, WORD signature, DWORD length, chunkproc_info* s, record_out* out) {
    const WORD bracketed = ByteView(record, length).U16Or(4, 0);
    if (signature == SIG_CD_BEGIN && bracketed == SIG_CD_TEXT) {
        s->done_once = 1;
        out->length = 0;
    } else if (signature == SIG_CD_END && bracketed == SIG_CD_TEXT) {
        out->length = 0;
    } else if (signature == SIG_CD_COLOR && s->done_once) {
        out->length = 0;
    }
    return 0;
}

STATUS SearchAndLinkRecord(char* record, WORD signature, DWORD length, chunkproc_info* s, record_out* out) {
    const char* pattern = s->text_operand2;
    if (signature != SIG_CD_TEXT || length <= CDTEXT_HEADER_SIZE || s->generation.link_seen || !pattern ||
        !s->operand2)
        return 0;
    LSXLsiSession* session = s->session;
    const char* text = record + CDTEXT_HEADER_SIZE;
    const DWORD textLength = length - CDTEXT_HEADER_SIZE;
    const WORD patternLength = WORD(OperandLength(pattern, s->operand2));
    const rtchunk_search_flags none = {0, 0, 0, 0};
    const rtchunk_search_flags& flags = s->chunk_search ? *s->chunk_search : none;
    NLS_PINFO nls = session->internal ? (NLS_PINFO)session->internal->charset_info : nullptr;
    cd_generation_context* g = &s->generation;
    DWORD pos = 0;
    bool found = false;
    while (pos < textLength) {
        WORD matched = patternLength;
        LONG at = SearchBuffer(text + pos, WORD(textLength - pos), pattern, patternLength, s->text_wildcards,
                               flags.CaseSensitive, flags.AccentSensitive, flags.SearchWordBoundaries,
                               flags.RegularExpression, &matched, nls);
        if (at < 0 || !matched || DWORD(at) + matched > textLength - pos) break;
        if (matched >= SESSION_MESSAGE_SIZE) return kNoRoom;
        /* The text around the links keeps its own font. */
        out->length = 0;
        found = true;
        memcpy(session->message_buffer, text + pos + at, matched);
        session->message_buffer[matched] = '\0';
        if (at > 0)
            if (STATUS status = GenerateCDText(text + pos, int(at), record, g)) return status;
        if (STATUS status = GenerateLinkFromEventData(session->message_buffer, matched, s, 0)) return status;
        MarkItemModified(s);
        pos += DWORD(at) + matched;
    }
    if (found && pos < textLength) return GenerateCDText(text + pos, int(textLength - pos), record, g);
    return 0;
}
