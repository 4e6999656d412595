/* Record utilities: font ids of records, paragraph-definition search, item
 * type test, doclink lookup in "$Links"/"$FormLinks", the two pass-through
 * HTML rewrites of text records, and the digit check value of an item. */
#include "records/records.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <vadav/formula.h>
#include <vadav/item.h>
#include <vadav/memory.h>

#include "base/bytes.h"
#include "base/handles.h"
#include "base/status.h"
#include "records/chunkproc.h"
#include "records/records_internal.h"
#include "session/lmbcs.h"
#include "session/props.h"
#include "session/session.h"

namespace {

/* Offset of the FONTID in a host-form record; 0 for none. */
DWORD FontIdOffset(WORD signature) {
    // Offsets count from the start of the record, header included. 0 can stand for "no font id"
    // because a record's first word is its signature, so no FONTID can begin there. Both the read
    // and the write below go through this table, so a type added here is covered by both.
    switch (signature) {
        case SIG_CD_TEXT:
        case 0xFF8F:
        case SIG_CD_TEXTEFFECT:
        case SIG_CD_BIDI_TEXT:
            return 4;
        case SIG_CD_CAPTION:
        case SIG_CD_BAR:
        case 0xFFED:
            return 8;
        case SIG_CD_BUTTON:
        case 184:
        case 186:
            return 12;
        case 0xFFEA:
            return 16;
        case SIG_CD_FIELD:
            return 20;
        case SIG_CD_HEADER:
            return 40;
        case 166:
        case 0xFF5C:
            return 48;
        default:
            return 0;
    }
}

/* An 8-byte HTML begin or end record node. */
record_storage* NewHtmlMarker(WORD signature, DWORD sequence) {
    record_storage* node = NewRecordNode(0);
    // The bytes are asked for only once the node exists, so the single test below covers either
    // allocation failing.
    char* data = node ? NewRecordData(8) : nullptr;
    if (!data) {
        DeleteRecordNode(node);
        return nullptr;
    }
    StoreU16(data, signature);
    StoreU16(data + 2, 8);
    node->record_type = signature;
    node->record_length = 8;
    node->sequence = sequence;
    node->data = data;
    node->flags = RECORD_OWNS_DATA;
    return node;
}

/* Gives a text node new record bytes of its own. */
bool ReplaceNodeData(record_storage* node, const char* bytes, DWORD length, DWORD room) {
    // The new block is made before the old one is given up, so on failure the node still has its
    // former bytes and length. Room beyond the length is spare space that record_length does not
    // count.
    char* data = NewRecordData(room > length ? room : length);
    if (!data) return false;
    std::memcpy(data, bytes, length);
    // Callers pass a header copied from another record, whose length word is still the old one. It
    // is corrected here in the copy, so the word and record_length agree.
    PutU16(data, length, 2, (WORD)length);
    ReleaseRecordPayload(node);
    FreeNodeData(node);
    node->data = data;
    node->record_length = length;
    node->flags |= RECORD_OWNS_DATA;
    return true;
}

/* Where the two ASCII characters stand together as whole characters of an
 * LMBCS text; npos when nowhere. */
size_t FindMarker(std::string_view text, const char marker[2]) {
    // For "a[b[<" and the marker "[<", the first hit at 1 is followed by b, so the search starts
    // again at 2. The next hit, at 3, is followed by "<", and 3 is returned, counted from the
    // start of the whole text.
    for (size_t from = 0; from < text.size();) {
        const size_t at = LMBCSFind(text.substr(from), marker[0]);
        if (at == std::string_view::npos) return at;
        if (from + at + 1 < text.size() && text[from + at + 1] == marker[1]) return from + at;
        from += at + 1;
    }
    return std::string_view::npos;
}

/* Cuts a text node after `at` bytes of its text: the rest, with the same
 * header and font, becomes a node of its own right after it. */
bool CutTextNode(body_context* context, record_storage* node, DWORD at) {
    // The caller must keep `at` within the text. A record of 20 bytes has 12 bytes of text; cut at
    // 5, it leaves a head of 13 bytes and a rest of 8 + 7 = 15.
    const DWORD restLength = 8 + (node->record_length - 8 - at);
    record_storage* rest = NewRecordNode(0);
    char* data = rest ? NewRecordData(restLength + 1) : nullptr;
    if (!data) {
        DeleteRecordNode(rest);
        return false;
    }
    std::memcpy(data, node->data, 8);
    std::memcpy(data + 8, node->data + 8 + at, restLength - 8);
    // The copied header still has the length of the uncut record.
    PutU16(data, restLength, 2, (WORD)restLength);
    rest->record_type = SIG_CD_TEXT;
    rest->record_length = restLength;
    rest->sequence = node->sequence;
    rest->data = data;
    rest->flags = RECORD_OWNS_DATA;
    std::string head(node->data, 8 + at);
    // The rest is not linked into the chain yet, so if the head cannot be rewritten, dropping the
    // rest leaves the chain as it was.
    if (!ReplaceNodeData(node, head.data(), (DWORD)head.size(), (DWORD)head.size() + 1)) {
        DeleteRecordNode(rest);
        return false;
    }
    node->InsertRecordAfter(rest);
    if (context->last_node == node) context->last_node = rest;
    return true;
}

bool IsPabDefinition(const record_storage* node) {
    // The PABID takes bytes 4 and 5, so a record under 6 bytes has none and does not count as a
    // definition.
    return node->record_type == SIG_CD_PABDEFINITION && node->data && node->record_length >= 6;
}

WORD PabId(const record_storage* node) { return ByteView(node->data, node->record_length).U16Or(4, 0); }

/* Considers one node as the wanted definition; true when the search ends. */
bool TakeCandidate(BYTE (&pab)[PABDEF_TEMPLATE_SIZE], WORD wanted, const record_storage* node,
                   bool first_ends) {
    if (!IsPabDefinition(node)) return false;
    WORD pabid = PabId(node);
    // 4095 as the wanted id accepts a definition of any id.
    if (wanted != 4095 && pabid != wanted) return false;
    // The template starts with PABID 0, so the first match always gets in. After that a lower id
    // is refused and an equal one replaces what is held. With 4095 and the ids 3, 7, 5 in walking
    // order, 3 is taken, 7 replaces it and 5 is refused.
    if (pabid < LoadU16(pab + offsetof(CDPABDEFINITION, PABID))) return false;
    // Clearing first keeps the tail of an earlier, longer candidate from showing behind a shorter
    // one. A record longer than the template is cut to it.
    std::memset(pab, 0, sizeof pab);
    DWORD length = node->record_length;
    if (length > sizeof pab) length = sizeof pab;
    std::memcpy(pab, node->data, length);
    return first_ends;
}

/* The loaded chain of the item the operation writes; null without one. */
body_context* LoadedChain(chunkproc_info* info) {
    rtitem_fields* item = ItemFields(info->generation.item);
    return item && item->internal ? item->internal->loaded_body : nullptr;
}

record_storage* LastNode(body_context* chain) {
    // When the chain keeps no last node, the end is found by walking from the first one.
    if (chain->last_node) return chain->last_node;
    record_storage* node = chain->first_node;
    while (node && node->next) node = node->next;
    return node;
}

}  // namespace

/* ---- Font ids ---- */

DWORD RecordWithFontIDIn(WORD signature, const char* record, DWORD length) {
    DWORD offset = FontIdOffset(signature);
    // 0 comes back for a type without a font id and for a record too short to hold one, so a
    // caller cannot tell these from a stored 0.
    return offset ? ByteView(record, length).U32Or(offset, 0) : 0;
}

void UpdateRecordWithFontIDIn(WORD signature, char* record, DWORD length, DWORD font_id) {
    DWORD offset = FontIdOffset(signature);
    if (offset && record) PutU32(record, length, offset, font_id);
}

/* ---- Paragraph definitions ---- */

void SetLastPABID(chunkproc_info* info) {
    body_context* chain = info ? LoadedChain(info) : nullptr;
    if (!chain) return;
    // The value is only raised: with 4 on entry and definitions 2, 9 and 6 it ends at 9, and with
    // 12 on entry it stays 12.
    for (record_storage* node = chain->first_node; node; node = node->next)
        if (IsPabDefinition(node) && PabId(node) > info->highest_pabid) info->highest_pabid = PabId(node);
}

// Mode is a set of bits: 1 searches backward, 2 forward, 4 starts at the current node instead of
// the end of the chain, and 8 stops at the first match. So 13 (1 + 4 + 8) gives the nearest match
// at or before the current node. The result is left in retrieved_pabdef, and the next call
// overwrites it.
STATUS RetrievePABDEF(WORD pabid, WORD mode, chunkproc_info* info) {
    if (!info) return kBadArgument;
    /* The default definition; fields not named here stay 0. */
    BYTE(&pab)[PABDEF_TEMPLATE_SIZE] = info->retrieved_pabdef;
    std::memset(pab, 0, sizeof pab);
    StoreU16(pab + offsetof(CDPABDEFINITION, Header.Signature), SIG_CD_PABDEFINITION);
    /* The template is host form: its length is the host fixed part, which
     * the store shortens to the canonical one. */
    StoreU16(pab + offsetof(CDPABDEFINITION, Header.Length), sizeof(CDPABDEFINITION));
    StoreU16(pab + offsetof(CDPABDEFINITION, LeftMargin), 1440);
    StoreU16(pab + offsetof(CDPABDEFINITION, FirstLineLeftMargin), 1440);
    StoreU16(pab + offsetof(CDPABDEFINITION, Tab), 720);

    body_context* chain = LoadedChain(info);
    // Without a chain, or without a match further down, the status is still 0 and the default
    // stands. A caller sees this by the PABID, which is then 0.
    if (!chain) return kOK;
    bool first_ends = (mode & 8) != 0;
    bool from_current = (mode & 4) != 0;
    bool done = false;
    if (mode & 1) {
        record_storage* node = from_current ? info->current_node : LastNode(chain);
        for (; node && !done; node = node->prev) done = TakeCandidate(pab, pabid, node, first_ends);
    }
    // The forward pass is left out only if the first match was to end the search and one with a
    // nonzero PABID was found. Without bit 8 it goes on from the backward result, so the highest
    // PABID of both passes wins.
    if ((mode & 2) && !(first_ends && LoadU16(pab + offsetof(CDPABDEFINITION, PABID)) != 0)) {
        done = false;
        record_storage* node = from_current ? info->current_node : chain->first_node;
        for (; node && !done; node = node->next) done = TakeCandidate(pab, pabid, node, first_ends);
    }
    return kOK;
}

/* ---- Items ---- */

BOOL IncludesFieldOfType(NOTEHANDLE note, WORD data_type) {
    if (!note) return 0;
    BLOCKID item{}, previous{};
    WORD type = 0;
    // No name is given, so the walk covers the note's items under whatever name.
    STATUS status = NSFItemInfo(note, nullptr, 0, &item, &type, nullptr, nullptr);
    // The next-item warning still comes with a valid item, so it counts as success here. Any other
    // status ends the walk, the end of the items and an error alike, and the answer is 0.
    while (status == kOK || ERR(status) == kItemNextWarning) {
        if (type == data_type) return 1;
        // The next call writes its result into `item`, so the place to go on from needs a copy of
        // its own.
        previous = item;
        status = NSFItemInfoNext(note, previous, nullptr, 0, &item, &type, nullptr, nullptr);
    }
    return 0;
}

namespace {

/* Entries of one link-table value (after its type word): count, then 40-byte NOTELINKs. */
DWORD LinkEntries(ByteView value) {
    if (value.size() < 4) return 0;
    DWORD count = value.U16Or(2, 0);
    // The stored count is trusted only as far as the bytes reach. A value of 100 bytes that claims
    // 5 entries has room for (100 - 4) / 40 = 2, and 2 is returned.
    DWORD room = (DWORD)((value.size() - 4) / sizeof(NOTELINK));
    return count < room ? count : room;
}

/* Searches the items of one link-table name for entry `index`; on success the
 * entry is copied. Returns the status of the item calls (546 past the end). */
STATUS FindLinkEntry(NOTEHANDLE note, const char* name, WORD index, NOTELINK* link) {
    WORD name_length = (WORD)std::strlen(name);
    BLOCKID item{}, value{};
    WORD type = 0;
    DWORD length = 0;
    STATUS status = NSFItemInfo(note, name, name_length, &item, &type, &value, &length);
    // The index runs on through all items of the name. With items of 3 and 4 entries, index 5 is
    // not below 3, so `counted` becomes 3; then 5 is below 7, and entry 2 of the second item is
    // copied from offset 4 + 2 * 40 = 84.
    DWORD counted = 0;
    while (status == kOK || ERR(status) == kItemNextWarning) {
        const void* bytes = OSLockBlock(value);
        if (!bytes) return kNoMemory;
        ByteView stored(bytes, length);
        DWORD entries = LinkEntries(stored);
        bool found = index < counted + entries;
        if (found) stored.Bytes(4 + (index - counted) * sizeof(NOTELINK), link, sizeof(NOTELINK));
        // The unlock comes before the return on a hit, so each lock is paired on both paths.
        OSUnlockBlock(value);
        if (found) return kOK;
        counted += entries;
        BLOCKID previous = item;
        status = NSFItemInfoNext(note, previous, name, name_length, &item, &type, &value, &length);
    }
    return ERR(status);
}

}  // namespace

STATUS GetNotelinkUsingLinkID(NOTEHANDLE note, NOTELINK* link, WORD link_index, DWORD use_links,
                              DWORD use_formlinks) {
    if (!link || !note || (!use_links && !use_formlinks)) {
        OrvekPostMessage("RAVIK: Inaccessible $Links reference");
        return kBadArgument;
    }
    // This status remains when only $FormLinks is asked for and the note has no such item.
    STATUS status = kNotFound;
    if (use_links) status = FindLinkEntry(note, "$Links", link_index, link);
    // $FormLinks is tried only after $Links gave nothing, and the index counts from its own first
    // entry, not on from those of $Links. If the item is absent, the status of the $Links search
    // is kept.
    if (status && use_formlinks && NSFItemIsPresent(note, "$FormLinks", 10))
        status = FindLinkEntry(note, "$FormLinks", link_index, link);
    // The message names the tables the caller asked for, not the one whose search failed last.
    if (status) {
        if (use_links && use_formlinks)
            OrvekPostMessage("RAVIK: Inaccessible $Links and $FormLinks to reference");
        else if (use_formlinks)
            OrvekPostMessage("RAVIK: Inaccessible $FormLinks to reference");
        else
            OrvekPostMessage("RAVIK: Inaccessible $Links to reference");
    }
    return status;
}

/* ---- Pass-through HTML ---- */

STATUS MarkDelimitedHTML(LSXLsiSession* session, body_context* context, const char* start_marker,
                         const char* end_marker) {
    (void)session;
    if (!context) return kOK;
    if (!start_marker) start_marker = "<!--DelimitedStart-->";
    if (!end_marker) end_marker = "<!--DelimitedEnd-->";
    // The limit of 55 comes from the scratch: 8 header bytes, 55 of marker and the one bracket
    // character kept make exactly 64.
    DWORD start_length = (DWORD)std::strlen(start_marker);
    DWORD end_length = (DWORD)std::strlen(end_marker);
    /* The rewritten record is built in a 64-byte scratch. */
    if (start_length > 55 || end_length > 55) return kBadArgument;

    // True between an HTML begin and its end record, whether the pair was in the chain already or
    // is made here.
    bool inside = false;
    for (record_storage* node = context->first_node; node; node = node->next) {
        /* A delimiter inside a longer run of text is cut out into a record of
         * its own, which the rewrite below then takes as it takes one typed
         * apart from its neighbours. */
        if (node->record_type == SIG_CD_TEXT && node->record_length > 10 && node->data) {
            const std::string_view text(node->data + 8, node->record_length - 8);
            const size_t at = FindMarker(text, inside ? ">]" : "[<");
            // A marker further in is cut off in two turns. "ab[<cd" is first cut at 2 into "ab"
            // and "[<cd". The walk then comes to "[<cd", finds the marker at 0 and cuts after its
            // 2 bytes, which leaves a record of 10 bytes for the rewrite below and "cd" behind it.
            if (at != std::string_view::npos && !CutTextNode(context, node, DWORD(at ? at : 2))) return kNoMemory;
            if (at != std::string_view::npos && at) continue;
        }
        if (node->record_type == SIG_CD_HTMLBEGIN) {
            inside = true;
        } else if (node->record_type == SIG_CD_HTMLEND) {
            inside = false;
        } else if (node->record_type == SIG_CD_TEXT && node->record_length == 10 && node->data) {
            char first = node->data[8], second = node->data[9];
            char scratch[64];
            // Inside a region "[<" is plain text and stays, as does ">]" outside one.
            if (!inside && first == '[' && second == '<') {
                // The marker record is made before the text is touched, so a failure here leaves
                // the node unchanged.
                record_storage* begin = NewHtmlMarker(SIG_CD_HTMLBEGIN, node->sequence);
                if (!begin) return kNoMemory;
                DWORD length = 8 + start_length + 1;
                std::memcpy(scratch, node->data, 8);
                std::memcpy(scratch + 8, start_marker, start_length);
                // The "<" is the first character of the HTML itself, so only the "[" is dropped.
                // With the default marker of 21 bytes the record becomes 8 + 21 + 1 = 30 bytes
                // long.
                scratch[8 + start_length] = '<';
                if (!ReplaceNodeData(node, scratch, length, length + 1)) {
                    DeleteRecordNode(begin);
                    return kNoMemory;
                }
                node->InsertRecordBefore(begin);
                if (context->first_node == node) context->first_node = begin;
                // The begin record stands before this node, where the walk does not come again, so
                // the flag has to be set by hand.
                inside = true;
            } else if (inside && first == '>' && second == ']') {
                record_storage* end = NewHtmlMarker(SIG_CD_HTMLEND, node->sequence);
                if (!end) return kNoMemory;
                DWORD length = 8 + 1 + end_length;
                std::memcpy(scratch, node->data, 8);
                scratch[8] = '>';
                std::memcpy(scratch + 9, end_marker, end_length);
                if (!ReplaceNodeData(node, scratch, length, length + 1)) {
                    DeleteRecordNode(end);
                    return kNoMemory;
                }
                // `inside` is not cleared here: the walk comes to this end record next and clears
                // it there. As the node now has a successor, the closing step below does not add a
                // second end.
                node->InsertRecordAfter(end);
                if (context->last_node == node) context->last_node = end;
            }
        }
        // A region still open at the end of the chain is closed here. The walk then visits the new
        // end record, which clears `inside`, so just one is added.
        if (!node->next && inside) {
            record_storage* end = NewHtmlMarker(SIG_CD_HTMLEND, node->sequence);
            if (!end) return kNoMemory;
            node->InsertRecordAfter(end);
            if (context->last_node == node || !context->last_node) context->last_node = end;
        }
    }
    return kOK;
}

namespace {

/* State of one pass-through rewrite, carried from record to record. */
struct passthru_state {
    LSXLsiSession* session;
    body_context* context;
    const char* open;
    DWORD open_length;
    const char* close;
    DWORD close_length;
    // Carried over from one text record to the next, so a region may open in one and close in
    // another.
    bool in_region;
    bool inside_html;
    // Set when an HTML end record was put in ahead of a region; the region's close then owes a
    // begin record.
    bool pair_broken;
    // The open delimiter may be the last thing in its record, so the look at the first character
    // after it has to wait, if need be until the next text record.
    bool just_opened;
    // Session pool block of BODY_SAVE_BLOCK bytes, used again for each record; EncodePassthruHTML
    // allocates and frees it.
    char* scratch;
};

/* The rebuilt text of one record, cut into portions when it would pass the
 * scratch; every portion becomes a TEXT record with the original header. */
struct passthru_output {
    char* buffer;
    // Counts the 8 header bytes too, so it is the length of the record being built.
    DWORD used;
    record_storage* node; /* the record being rewritten, then its last portion */
    // While this is false and no portion was written, the node keeps its original bytes.
    bool changed;
};

/* Room one step may take: "<!-- -->" and the widest escape. */
const DWORD kStepRoom = 8 + 6 + 8;
/* Longest TEXT record a portion may become. */
const DWORD kPortionLimit = BODY_SAVE_BLOCK;

bool StartsWith(const BYTE* text, DWORD available, const char* word, DWORD length) {
    return length && available >= length && std::memcmp(text, word, length) == 0;
}

void Put(passthru_output& out, const char* bytes, DWORD length) {
    // There is no bounds check here: the caller must have made room, which RewriteText does once
    // per step with kStepRoom.
    std::memcpy(out.buffer + out.used, bytes, length);
    out.used += length;
}

/* Writes the finished portion into its node and starts the next one after it. */
bool FlushPortion(passthru_output& out) {
    char header[8];
    std::memcpy(header, out.buffer, 8);
    if (!ReplaceNodeData(out.node, out.buffer, out.used, out.used + 2)) return false;
    record_storage* portion = NewRecordNode(0);
    if (!portion) return false;
    char* data = NewRecordData(8 + 2);
    if (!data) {
        DeleteRecordNode(portion);
        return false;
    }
    std::memcpy(data, header, 8);
    // The portion starts as a bare header without text, valid in itself. Its text follows from the
    // scratch at the next flush or at the end of RewriteText.
    StoreU16(data + 2, 8);
    portion->record_type = SIG_CD_TEXT;
    portion->record_length = 8;
    portion->sequence = out.node->sequence;
    portion->data = data;
    // The changed mark passes on to the portion, as it comes from the same record.
    portion->flags = RECORD_OWNS_DATA | (out.node->flags & RECORD_CHANGED);
    out.node->InsertRecordAfter(portion);
    out.node = portion;
    std::memcpy(out.buffer, header, 8);
    out.used = 8;
    return true;
}

STATUS RewriteText(passthru_state& state, record_storage* node, record_storage** last) {
    const DWORD length = node->record_length;
    // Outside a region a record too short for the open delimiter cannot hold it and is left alone.
    // Inside one even a single character may need escaping. `last` is not set on this path, so the
    // caller must preset it.
    if (!state.in_region && length < 8 + state.open_length) return kOK;
    passthru_output out{state.scratch, 0, node, false};
    Put(out, node->data, 8);
    /* The source bytes stay readable while portions are written: keep them. */
    char* source_copy = static_cast<char*>(std::malloc(length));
    if (!source_copy) return kNoMemory;
    std::memcpy(source_copy, node->data, length);
    const BYTE* text = reinterpret_cast<const BYTE*>(source_copy);
    record_storage* html_begin_after = nullptr;

    STATUS status = kOK;
    for (DWORD pos = 8; pos < length;) {
        // Tested before each step, so that the step's whole output fits into the scratch and an
        // escape is not split between two portions.
        if (out.used + kStepRoom > kPortionLimit && !FlushPortion(out)) {
            status = kNoMemory;
            break;
        }
        DWORD left = length - pos;
        if (!state.in_region) {
            if (StartsWith(text + pos, left, state.open, state.open_length)) {
                // HTML markers are records of their own and cannot stand within a text. The end
                // record therefore goes before the whole record, and the matching begin record
                // after its last portion.
                if (state.inside_html) {
                    record_storage* end = NewHtmlMarker(SIG_CD_HTMLEND, node->sequence);
                    if (!end) {
                        status = kNoMemory;
                        break;
                    }
                    node->InsertRecordBefore(end);
                    if (state.context->first_node == node) state.context->first_node = end;
                    // The new end record lies behind the walk of EncodePassthruHTML, so its effect
                    // on the state is entered here.
                    state.inside_html = false;
                    state.pair_broken = true;
                }
                state.in_region = true;
                out.changed = true;
                // The delimiters turn into square brackets and the text between them is escaped.
                // With "{{" and "}}" as delimiters, "a{{x&y}}b" becomes "a[", an empty HTML
                // comment, then "x&amp;y]b".
                Put(out, "[", 1);
                state.just_opened = true;
                pos += state.open_length;
            } else {
                Put(out, reinterpret_cast<const char*>(text + pos), 1);
                pos += 1;
            }
            continue;
        }
        out.changed = true;
        if (state.just_opened) {
            state.just_opened = false;
            // An empty HTML comment parts the bracket from the text unless the text itself starts
            // with "<".
            if (text[pos] != '<') Put(out, "<!-- -->", 8);
        }
        if (StartsWith(text + pos, left, state.close, state.close_length)) {
            state.in_region = false;
            Put(out, "]", 1);
            pos += state.close_length;
            if (state.pair_broken) {
                // Regions closing in the same record share one begin record, which is linked in
                // only after the loop.
                if (!html_begin_after) {
                    html_begin_after = NewHtmlMarker(SIG_CD_HTMLBEGIN, node->sequence);
                    if (!html_begin_after) {
                        status = kNoMemory;
                        break;
                    }
                }
                state.pair_broken = false;
                state.inside_html = true;
            }
            continue;
        }
        // A character of several bytes is copied whole, since one of its later bytes may have the
        // value of "&" or a quote and must not be escaped.
        DWORD bytes = LmbcsCharacterBytes(state.session, text + pos, left);
        if (bytes > 1) {
            Put(out, reinterpret_cast<const char*>(text + pos), bytes);
            pos += bytes;
            continue;
        }
        switch (text[pos]) {
            case '&':
                Put(out, "&amp;", 5);
                break;
            case '<':
                Put(out, "&lt;", 4);
                break;
            case '>':
                Put(out, "&gt;", 4);
                break;
            case '"':
                Put(out, "&quot;", 6);
                break;
            default:
                Put(out, reinterpret_cast<const char*>(text + pos), 1);
                break;
        }
        pos += 1;
    }
    std::free(source_copy);
    // Once a portion was flushed, the rest of the text exists only in the scratch, so it has to be
    // written even if no delimiter was found.
    if (status == 0 && (out.changed || out.node != node)) {
        node->flags |= RECORD_CHANGED;
        out.node->flags |= RECORD_CHANGED;
        if (!ReplaceNodeData(out.node, out.buffer, out.used, out.used + 2)) status = kNoMemory;
    }
    *last = out.node;
    // Only now is the last portion known. After a failure the begin record is still unlinked and
    // has to be deleted here.
    if (html_begin_after) {
        if (status == 0) {
            out.node->InsertRecordAfter(html_begin_after);
            *last = html_begin_after;
        } else {
            DeleteRecordNode(html_begin_after);
        }
    }
    return status;
}

}  // namespace

STATUS EncodePassthruHTML(body_context* context, LSXLsiSession* session, const char* open_delimiter,
                          const char* close_delimiter) {
    // A missing argument or an empty delimiter means there is nothing to encode; it gives 0 and
    // the chain stays as it is.
    if (!context || !session || !open_delimiter || !close_delimiter || !*open_delimiter || !*close_delimiter)
        return kOK;
    passthru_state state{};
    state.session = session;
    state.context = context;
    state.open = open_delimiter;
    state.open_length = (DWORD)std::strlen(open_delimiter);
    state.close = close_delimiter;
    state.close_length = (DWORD)std::strlen(close_delimiter);
    state.scratch = static_cast<char*>(ORVEK_ALLOC(session, BODY_SAVE_BLOCK, FALSE));
    if (!state.scratch) return kNoMemory;

    STATUS status = kOK;
    // A region without a close delimiter stays open to the end of the chain: the text records up
    // to there are escaped and no closing bracket is added.
    for (record_storage* node = context->first_node; node && status == 0; node = node->next) {
        if (node->record_type == SIG_CD_HTMLBEGIN) {
            state.inside_html = true;
        } else if (node->record_type == SIG_CD_HTMLEND) {
            state.inside_html = false;
        } else if (node->record_type == SIG_CD_TEXT && node->record_length > 7 && node->data) {
            record_storage* last = node;
            // Read before the rewrite, which may put portions and a begin record after the node
            // without updating last_node itself.
            bool was_last = context->last_node == node;
            status = RewriteText(state, node, &last);
            if (was_last) context->last_node = last;
            // The walk goes on behind the new portions. Visiting them again would escape them
            // twice and turn "&amp;" into "&amp;amp;".
            node = last;
        }
    }
    ORVEK_FREE(session, state.scratch);
    return status;
}

/* ---- Property values ---- */

bool PropertyText(const char* props, const char* key, std::string* out) {
    char value[PROPERTY_MAX_VALUE + 1];
    value[0] = 0;
    // On false the caller's string is left as it was.
    if (!props || !key || !ExtractProperty(props, key, value)) return false;
    *out = value;
    return true;
}

/* ---- Formulas ---- */

STATUS CompileFormula(const char* text, WORD length, std::vector<BYTE>* compiled) {
    if (!text || !compiled) return kBadArgument;
    // A length of 0 means up to the NUL, and at most 65,535 bytes, which is what a WORD can hold.
    if (length == 0) length = (WORD)strnlen(text, 0xFFFF);
    ScopedMemory formula;
    WORD size = 0;
    STATUS status = NSFFormulaCompile(nullptr, 0, text, length, formula.Out(), &size, nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
    if (status) return status;
    LockedBlock locked(formula.get());
    // The copy below reads `size` bytes, so a block smaller than the compiler reported is refused.
    // The caller's vector is assigned only on success.
    if (!locked || locked.size() < size) return kNoMemory;
    compiled->assign(locked.as<BYTE>(), locked.as<BYTE>() + size);
    return kOK;
}

/* ---- Check value ---- */

STATUS CalculateCRC(NOTEHANDLE note, const char* item_name, char* digits, WORD length_digits,
                    WORD sum_digits) {
    if (!digits) return kBadArgument;
    // The caller's buffer needs one byte more than this for the NUL: 4 length digits and 3 sum
    // digits make 4 + 2 * 3 = 10, so 11 bytes.
    DWORD width = (DWORD)length_digits + 2u * sum_digits;
    // Filled with zeros first, so that the error returns further down leave a complete string of
    // zeros.
    std::memset(digits, '0', width);
    digits[width] = 0;
    if (width == 0) return kOK;
    if (!item_name) return kBadArgument;

    WORD name_length = (WORD)std::strlen(item_name);
    BLOCKID item{}, value{};
    WORD type = 0;
    DWORD length = 0;
    STATUS status = NSFItemInfo(note, item_name, name_length, &item, &type, &value, &length);
    if (status) return ERR(status);
    long total = 0, byte_sum = 0, weighted = 0;
    bool first = true;
    while (status == kOK || ERR(status) == kItemNextWarning) {
        // Length and byte sum run over all items of the name, while the weighted sum takes in only
        // the first.
        total += (long)length;
        if (sum_digits) {
            const BYTE* bytes = static_cast<const BYTE*>(OSLockBlock(value));
            if (!bytes) {
                std::memset(digits, '0', width);
                return kNoMemory;
            }
            for (DWORD i = 0; i < length; ++i) {
                byte_sum += bytes[i];
                // The weight is the byte's position, starting again at 0 after every 128 bytes.
                // The bytes 10, 20, 30 give the sum 60 and the weighted sum 0 + 20 + 60 = 80; with
                // 4 and 3 digits the result is "0003060080".
                if (first) weighted += (long)(i % 128) * bytes[i];
            }
            OSUnlockBlock(value);
        }
        first = false;
        BLOCKID previous = item;
        status = NSFItemInfoNext(note, previous, item_name, name_length, &item, &type, &value, &length);
    }
    // Running out of items is the regular end of the walk. Any other status is an error and is
    // returned before a digit is written.
    if (ERR(status) != kItemNotFound) return ERR(status);

    /* The last `count` digits of the number, zero-padded on the left. */
    auto put = [](char* at, WORD count, long number) {
        char text[32];
        int n = std::snprintf(text, sizeof(text), "%ld", number);
        // Filled from the right: 7 in three digits gives "007", and 12345 gives "345", its higher
        // digits dropped.
        for (DWORD i = 0; i < count; ++i) at[count - 1 - i] = (int)i < n ? text[n - 1 - i] : '0';
    };
    if (length_digits) put(digits, length_digits, total);
    if (sum_digits) {
        put(digits + length_digits, sum_digits, byte_sum);
        put(digits + length_digits + sum_digits, sum_digits, weighted);
    }
    return kOK;
}
