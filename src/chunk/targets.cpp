/* Defining a chunk, stepping it over the occurrences of its innermost level,
 * probing whether it exists and finding text or named elements in it; and
 * what the item asks of its chunks through the session. */
#include <string.h>
#include <strings.h>

#include <new>

#include "chunk/chunk.h"
#include "item/rtitem.h"
#include "records/chunk_search.h"
#include "records/rtitem_fields.h"
#include "session/session.h"
#include "base/heap.h"

namespace {

// Turns definition text into levels that the chunk holds, then answers questions about them by
// running an engine operation and reading numbers back from the session. Probe is the common path:
// it clears two result places, runs AlterRichText and takes a nonzero number_result as found. The
// stepping methods change the range numbers of the innermost level, so a step stays in effect even
// when it finds nothing. The find methods probe for a record range and hand it, with the item's
// records, to the chunk search. The last part wraps chunk operations as plain functions and
// collects them in a table for the item.
constexpr WORD kProbe = 1;
constexpr DWORD kExistsProbe = 2315, kFindRange = 2427;

bool Connected(OrvekRTItem* item) {
    rtitem_fields* fields = ItemFields(item);
    return fields && fields->is_connected;
}

/* Whether the levels describe one place, as the find methods need. */
bool OnePlace(const chunkdef_info* levels) {
    if (levels && !levels->next && levels->relation == RELATION_EVERYTHING) return true;
    // Each level other than Everything must carry exactly one range, and Inside is accepted on an
    // outer level but not on the innermost. So Inside followed by Contains passes, while a closing
    // Inside, or a Contains level with two ranges, fails. An empty list is no place either.
    for (const chunkdef_info* c = levels; c; c = c->next) {
        bool last = !c->next;
        bool relation = c->relation == RELATION_EVERYTHING || c->relation == RELATION_CONTAINS ||
                        c->relation == RELATION_AFTER || (c->relation == RELATION_INSIDE && !last);
        if (!relation || (c->relation != RELATION_EVERYTHING && c->range_count != 1)) return false;
    }
    return levels != nullptr;
}

// Compares just the start of the text, in any case, so "StartsWith" gives QUALIFIER_STARTS and
// whatever follows the first word is ignored. Null or an unknown word gives 0.
WORD MatchRule(const char* rules) {
    if (!rules) return 0;
    const struct {
        const char* word;
        size_t compared;
        WORD code;
    } words[] = {{"EXACT", 5, QUALIFIER_EXACT},   {"ENTIRE", 5, QUALIFIER_EXACT},
                 {"STARTS", 6, QUALIFIER_STARTS}, {"ENDS", 4, QUALIFIER_ENDS},
                 {"SUBSTR", 6, QUALIFIER_SUBSTR}, {"EVENT", 5, QUALIFIER_EVENT},
                 {"FONT", 4, QUALIFIER_FONT},     {"NOTFONT", 7, QUALIFIER_NOTFONT}};
    for (const auto& w : words)
        if (strncasecmp(rules, w.word, w.compared) == 0) return w.code;
    return 0;
}

// Probe judges by a nonzero number, so a result left by an earlier operation would read as a hit
// if it were not cleared first.
void ClearProbe(LSXLsiSession* session) {
    session->internal->number_result = 0;
    session->internal->last_record_result = 0;
}

}  // namespace

// Besides the yes or no it returns, the operation leaves number_result and last_record_result in
// the session. The find methods read both right after the call as the first and last record of the
// chunk.
BOOL OrvekRTChunk::Probe(DWORD variant) {
    if (!session || !session->internal) return 0;
    ClearProbe(session);
    AlterRichText(kProbe, variant, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    return session->internal->number_result != 0;
}

OrvekRTChunk* OrvekRTChunk::DefineChunk(OrvekRTItem* newItem, const char* text) {
    // A new item has to be connected; without one, the chunk's present item has to be.
    if (newItem ? !Connected(newItem) : !Connected(item)) return nullptr;
    if (!internal) return nullptr;
    // The old levels go before the new text is parsed, so a definition that fails to parse leaves
    // the chunk with no levels rather than with its former ones. The item changes after a
    // successful parse, so a failure keeps the old item.
    CleanUpChunkDef(internal->levels);
    DWORD simple = 0;
    internal->levels = ParseDefinition(session, 0, nullptr, text, &simple);
    internal->simple = simple;
    if (!internal->levels) return nullptr;
    if (newItem) item = newItem;
    RebuildDefinition();
    return this;
}

BOOL OrvekRTChunk::Exists() {
    BOOL found = Probe(kExistsProbe);
    // A missing target is an answer here and not an error, so the status the probe may have left
    // is cleared on the chunk and on its item.
    status = 0;
    if (rtitem_fields* fields = ItemFields(item)) fields->last_status = 0;
    return found;
}

// Moves each range of the innermost level one occurrence on and probes there. Without a range to
// move it returns 0 and changes nothing.
BOOL OrvekRTChunk::GetNextTarget(int) {
    chunkdef_info* level = LastChunkDef(Levels());
    if (!level || level->range_count == 0) return 0;
    for (DWORD i = 0; i < level->range_count && i < CHUNKDEF_MAX_RANGES; ++i) {
        DWORD old = level->range_start[i];
        level->range_start[i] = old + 1;
        // An end moves along when it lies beyond the old start: 2 to 4 becomes 3 to 5. An end of 0
        // stays 0.
        if (level->range_end[i] >= old + 1) level->range_end[i] += 1;
    }
    RebuildDefinition();
    return Probe(kExistsProbe);
}

BOOL OrvekRTChunk::GetPreviousTarget(int) {
    chunkdef_info* level = LastChunkDef(Levels());
    if (!level || level->range_count == 0) return 0;
    for (DWORD i = 0; i < level->range_count && i < CHUNKDEF_MAX_RANGES; ++i) {
        // A start of 0 stays put, as the number is unsigned and would wrap. The end is compared
        // with the start already moved: 3 to 5 becomes 2 to 4, and an end of 0 is left alone.
        if (level->range_start[i] > 0) level->range_start[i] -= 1;
        if (level->range_end[i] >= level->range_start[i] && level->range_end[i] > 0) level->range_end[i] -= 1;
    }
    RebuildDefinition();
    return Probe(kExistsProbe);
}

namespace {

/* What lies before, outside or up to the end of an occurrence is there also
 * when the occurrence is not: such a level has no last target of its own,
 * so the search asks for its target's occurrences themselves. */
bool SelectsWithoutItsTarget(WORD relation) {
    return relation == RELATION_BEFORE || relation == RELATION_OUTSIDE || relation == RELATION_END;
}

DWORD RecordCount(LSXLsiSession* session, OrvekRTItem* item);

}  // namespace

// Walks forward to the first miss, then back to the nearest hit. With three occurrences and a
// start of 1, it probes 2, 3 and 4, misses at 4, steps back to 3 and finds it. The definition is
// left standing on that occurrence. With no occurrence at all the walk back ends at number 0 and
// the result is 0.
BOOL OrvekRTChunk::GetLastTarget(int) {
    chunkdef_info* level = LastChunkDef(Levels());
    if (!level || level->range_count == 0) return 0;
    const DWORD count = level->range_count < CHUNKDEF_MAX_RANGES ? level->range_count : CHUNKDEF_MAX_RANGES;
    /* An occurrence is counted at most twice a record (left and entered
     * again at a cell), so none lies past this number: both walks end
     * there, however far the definition's numbers reach. */
    const DWORD records = RecordCount(session, item);
    // Ten records give a limit of 21. When no records could be counted, 0xFFFF bounds the walks
    // instead.
    const DWORD most = records ? 2 * records + 1 : 0xFFFF;
    // With several ranges the forward walk goes by the smallest start, so it does not end while
    // one of them can still be within the limit.
    auto lowest = [&] {
        DWORD low = level->range_start[0];
        for (DWORD i = 1; i < count; ++i) low = level->range_start[i] < low ? level->range_start[i] : low;
        return low;
    };
    // Adds or subtracts with a stop at 0xFFFFFFFF and at 0. A wrapped number would fall back under
    // the limit and keep the forward walk going.
    auto move = [&](bool forward, DWORD by) {
        for (DWORD i = 0; i < count; ++i) {
            DWORD& start = level->range_start[i];
            start = forward ? (start > 0xFFFFFFFF - by ? 0xFFFFFFFF : start + by) : (start > by ? start - by : 0);
        }
    };
    const WORD relation = level->relation;
    // The relation is swapped for the time of the walks and put back before the definition is
    // rebuilt, so the chunk keeps the relation it was defined with.
    if (SelectsWithoutItsTarget(relation)) level->relation = RELATION_CONTAINS;
    do {
        move(true, 1);
    } while (lowest() <= most && Probe(kExistsProbe));
    /* Numbers past the last possible occurrence find nothing: passed at once. */
    if (lowest() > most + 1) move(false, lowest() - (most + 1));
    BOOL found = 0;
    while (!found) {
        move(false, 1);
        // Number 0 stands before the first occurrence, so reaching it means that nothing was
        // found.
        if (level->range_start[0] == 0) break;
        found = Probe(kExistsProbe);
    }
    level->relation = relation;
    RebuildDefinition();
    return found;
}

namespace {

/* The caller's text cut to the length given (and to its end). */
WORD PatternLength(const char* text, WORD length) { return text ? WORD(strnlen(text, length)) : 0; }

/* The item's records for a search: the cached chain, or one loaded for it
 * and released afterwards. */
class SearchRecords {
public:
    // Borrows the cached chain when there is one, and otherwise loads a chain that this object
    // then owns. An item without fields, or with container type 3 and no cached chain, gives no
    // records, and first() is then null.
    SearchRecords(LSXLsiSession* session, OrvekRTItem* item) : session_(session) {
        rtitem_fields* fields = ItemFields(item);
        if (!fields || !fields->internal) return;
        _internal_RTITEM* in = fields->internal;
        if (in->loaded_body) {
            chain_ = in->loaded_body;
        } else if (in->container_type != 3) {
            chain_ = owned_ =
                StoreItemsAndRecords(item, 0, in->client_preference, nullptr, 0, 0, NULLHANDLE, nullptr);
        }
    }
    ~SearchRecords() {
        // Just the chain loaded here is released, since the cached one belongs to the item.
        // Copying is deleted because two copies would release the same chain twice.
        if (owned_) DeleteBodyContext(session_, owned_);
    }
    SearchRecords(const SearchRecords&) = delete;
    SearchRecords& operator=(const SearchRecords&) = delete;
    const record_storage* first() const { return chain_ ? chain_->first_node : nullptr; }

private:
    LSXLsiSession* session_;
    body_context* chain_ = nullptr;
    body_context* owned_ = nullptr;
};

// Walks the whole chain, and may have to load it first, so GetLastTarget takes the count once
// before its loops.
DWORD RecordCount(LSXLsiSession* session, OrvekRTItem* item) {
    SearchRecords records(session, item);
    DWORD n = 0;
    for (const record_storage* r = records.first(); r; r = r->next) ++n;
    return n;
}

// The result points into the chain that records holds, so records must outlive it. Both callers
// declare records first for that reason.
chunk_search_info SearchOf(OrvekRTChunk* chunk, const SearchRecords& records) {
    chunk_search_info search{};
    search.session = chunk->session;
    search.first = records.first();
    search.text_wildcards = chunk->TextWildcards;
    search.flags = {chunk->CaseSensitive, chunk->AccentSensitive, chunk->SearchWordBoundaries,
                    chunk->RegularExpression};
    return search;
}

}  // namespace

// Returns 0 when the levels are not one place (with status set), when the font text does not
// parse, or when the chunk covers no records. Otherwise the search runs between the first and last
// record of the range the probe left.
DWORD OrvekRTChunk::FindTextChunk(int inside, const char* text, WORD length, const char* matchRules,
                                  const char* matchFont) {
    if (!OnePlace(Levels())) {
        status = kClassBadArgument;
        return 0;
    }
    const WORD rule = MatchRule(matchRules);
    font_spec fonts[2];
    font_apply_flags apply[2];
    if (ParseFontString("", matchFont ? matchFont : "", item, fonts, apply)) return 0;
    Probe(kFindRange);
    const DWORD first = session->internal->number_result, last = session->internal->last_record_result;
    if (!first) return 0;
    SearchRecords records(session, item);
    const chunk_search_info search = SearchOf(this, records);
    return FindTextChunkInternal(&search, DWORD(inside), first, last, text, PatternLength(text, length), rule,
                                 fonts, apply);
}

// Takes the same path as FindTextChunk but looks for elements of the given target type. The last
// parameter is not used.
DWORD OrvekRTChunk::FindNamedChunk(int inside, const char* targetType, const char* matchStr, WORD length,
                                   const char* matchRules, const char*) {
    if (!OnePlace(Levels())) {
        status = kClassBadArgument;
        return 0;
    }
    const WORD rule = MatchRule(matchRules);
    const WORD type = LookupTargetType(targetType);
    if (!Probe(kFindRange)) return 0;
    const DWORD first = session->internal->number_result, last = session->internal->last_record_result;
    SearchRecords records(session, item);
    const chunk_search_info search = SearchOf(this, records);
    return FindNamedChunkInternal(&search, DWORD(inside), first, last, matchStr, PatternLength(matchStr, length),
                                  rule, type);
}

/* ---- What the item asks of its chunks ---- */

namespace {

// The caller owns the chunk returned. DefineChunk gets no item, so it keeps the one given to the
// constructor, and a text that fails to parse deletes the chunk again and gives null.
OrvekRTChunk* DefineItemChunk(LSXLsiSession* session, OrvekRTItem* item, const char* text) {
    if (!Connected(item)) return nullptr;
    OrvekRTChunk* chunk = new (kCounted) OrvekRTChunk(session, item);
    if (!chunk) return nullptr;
    if (!chunk->DefineChunk(nullptr, text)) {
        delete chunk;
        return nullptr;
    }
    return chunk;
}

OrvekRTItem* ChunkItem(OrvekRTChunk* chunk) { return chunk ? chunk->item : nullptr; }

// Strips the chunk of its item, levels, texts and event strings but leaves the object itself
// alive. Each pointer is nulled after its release, so emptying the chunk twice or deleting it
// later does not free anything again. Event slots count from 1.
void EmptyDetachedChunk(OrvekRTChunk* chunk) {
    if (!chunk) return;
    chunk->item = nullptr;
    if (chunk->internal) {
        CleanUpChunkDef(chunk->internal->levels);
        chunk->internal->levels = nullptr;
        chunk->internal->simple = 0;
    }
    delete[] chunk->definition;
    chunk->definition = nullptr;
    delete[] chunk->unzoomed_definition;
    chunk->unzoomed_definition = nullptr;
    for (WORD slot = 1; slot <= CHUNK_EVENT_SLOTS; ++slot) chunk->CleanupEventRetString(slot);
}

// Points the chunk at the item and makes it select everything, reusing the levels and the text
// where they already say so.
void ResetEverythingChunk(OrvekRTChunk* chunk, OrvekRTItem* item) {
    if (!chunk || !chunk->internal) return;
    chunk->item = item;
    chunkdef_info* levels = chunk->internal->levels;
    /* Only the one plain clause is kept: a zoomed or sub-defined chunk that
     * starts with Everything would otherwise go on selecting its inner levels. */
    if (!levels || levels->relation != RELATION_EVERYTHING || levels->target_type != TARGETTYPE_EVERYTHING ||
        levels->next) {
        CleanUpChunkDef(levels);
        DWORD simple = 0;
        chunk->internal->levels = ParseDefinition(chunk->session, 0, nullptr, "Everything", &simple);
        chunk->internal->simple = simple;
    }
    if (!chunk->internal->levels) {
        // Without levels the chunk selects nothing, so it is detached from the item rather than
        // left half set.
        chunk->item = nullptr;
        return;
    }
    if (!chunk->definition || strcmp(chunk->definition, "Everything") != 0) {
        delete[] chunk->definition;
        // The sizeof of the literal counts its terminator, so the copy is a complete string.
        chunk->definition = new (kCounted) char[sizeof "Everything"];
        if (chunk->definition) memcpy(chunk->definition, "Everything", sizeof "Everything");
    }
    const chunkdef_info* last = LastChunkDef(chunk->internal->levels);
    chunk->target_type = last ? last->target_type : WORD(TARGETTYPE_EVERYTHING);
}

WORD AppendConvertedText(OrvekRTChunk* chunk, const char* text, WORD length) {
    if (!chunk) return kBadArgument;
    WORD status = chunk->AppendText(text, length, nullptr);
    // Operation 49 tidies the records once the text is in. It is skipped when appending failed,
    // and that failure is what the caller gets.
    if (!status) status = chunk->AlterRichText(49, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    return status;
}

WORD AlterChunk(OrvekRTChunk* chunk, WORD operation, DWORD a1, const char* s1, const char* s2) {
    if (!chunk) return kBadArgument;
    /* An item stored as MIME is told through its counterpart, which changes nothing. */
    rtitem_fields* fields = ItemFields(chunk->item);
    if (fields && fields->internal && fields->internal->container_type == 3) {
        chunk->AlterMIME(operation, (WORD)a1, 0, 0, 0, s1, s2, nullptr, nullptr);
        return chunk->status;
    }
    return chunk->AlterRichText(operation, a1, 0, 0, 0, s1, s2, nullptr, nullptr);
}
// This and the two functions below return pointers into the chunk, so the item can read and write
// the settings in place. They hold as long as the chunk lives.
DWORD* MatchedFlag(OrvekRTChunk* chunk) { return chunk && chunk->internal ? &chunk->internal->matched : nullptr; }
WORD* WordBoundaries(OrvekRTChunk* chunk) { return chunk ? &chunk->SearchWordBoundaries : nullptr; }
WORD* Wildcards(OrvekRTChunk* chunk) { return chunk ? &chunk->TextWildcards : nullptr; }

}  // namespace

// The item reaches chunks through these function pointers. An entry added to the struct has to be
// filled in here, or it stays null.
item_chunks_service ItemChunkOps() {
    item_chunks_service ops{};
    ops.define = DefineItemChunk;
    ops.item_of = ChunkItem;
    ops.reset_everything = ResetEverythingChunk;
    ops.empty_detached = EmptyDetachedChunk;
    ops.append_text = AppendConvertedText;
    ops.alter = AlterChunk;
    ops.matched_flag = MatchedFlag;
    ops.word_boundaries = WordBoundaries;
    ops.text_wildcards = Wildcards;
    return ops;
}
