/* Target matching: whether the record at hand opens a selected occurrence of
 * a clause's target, and whether it ends the open one. Driven by the target
 * table and the per-type rules; records are read in host form, each field
 * only when the record holds it. */
#include <stddef.h>
#include <string.h>

#include <new>
#include <vector>

#include <vadav/cdrecords.h>

#include "base/heap.h"
#include "base/bytes.h"
#include "chunk/engine.h"

/* The latest definition of each PABID, by PABID: the ids are small and
 * dense, and a page looks one up for many of its paragraphs. */
struct pabdef_index {
    // A slot is null where no definition with that PABID was noted. The pointers are borrowed:
    // deleting the index frees the table and leaves the records alone.
    std::vector<record_storage*> latest;
    bool lost = false; /* one could not be kept: the matchers walk back */
};

// Callers may go on with a null index: NotePabdef ignores it and ParagraphDefinition falls back to
// walking the records.
pabdef_index* NewPabdefIndex() { return new (kCounted) pabdef_index; }
void DeletePabdefIndex(pabdef_index* index) { delete index; }

namespace {

constexpr WORD kBegin = SIG_CD_BEGIN, kEnd = SIG_CD_END;
constexpr WORD kParagraph = SIG_CD_PARAGRAPH, kPabRef = SIG_CD_PABREFERENCE, kPabDef = SIG_CD_PABDEFINITION;
constexpr WORD kText = SIG_CD_TEXT, kBidiText = SIG_CD_BIDI_TEXT;
constexpr WORD kTextEffect = SIG_CD_TEXTEFFECT, kBidiEffect = SIG_CD_BIDI_TEXTEFFECT;
// Also used on END records, so the code relies on both bracket records keeping the signature at
// the same offset.
constexpr size_t kBracketSig = offsetof(CDBEGINRECORD, Signature);
constexpr size_t kRefPabid = offsetof(CDPABREFERENCE, PABID);
constexpr size_t kDefPabid = offsetof(CDPABDEFINITION, PABID);
constexpr size_t kDefFlags = offsetof(CDPABDEFINITION, Flags);
constexpr size_t kFieldType = offsetof(CDFIELD, DataType);
constexpr size_t kTextHeader = sizeof(CDTEXT);

// A null record gives an empty view, so the readers with a fallback can be used without a null
// check first.
ByteView View(const record_storage* n) { return n ? ByteView(n->data, n->record_length) : ByteView(); }
WORD Sig(const record_storage* n) { return n ? n->record_type : 0; }
WORD BracketSig(const record_storage* n) { return View(n).U16Or(kBracketSig, 0); }
bool IsTextRecord(WORD s) { return s == kText || s == kBidiText; }
bool IsEffect(WORD s) { return s == kTextEffect || s == kBidiEffect; }
bool IsCell(WORD s) { return s == SIG_CD_TABLECELL || s == SIG_CD_NESTEDTABLECELL; }
bool IsTableEnd(WORD s) { return s == SIG_CD_TABLEEND || s == SIG_CD_NESTEDTABLEEND; }
bool IsTableBegin(WORD s) { return s == SIG_CD_TABLEBEGIN || s == SIG_CD_NESTEDTABLEBEGIN; }
bool IsHotspotEnd(WORD s) {
    return s == SIG_CD_HOTSPOTEND || s == SIG_CD_V4HOTSPOTEND || s == SIG_CD_V5HOTSPOTEND;
}

template <size_t N>
bool In(const WORD (&list)[N], WORD value) {
    for (WORD w : list) {
        // A zero ends a list that does not fill its array. Zero is therefore never found, which
        // lets callers pass the 0 that InnermostBegin gives when no bracket is open.
        if (!w) break;
        if (w == value) return true;
    }
    return false;
}

// The depth may count past the array, so it is clamped before indexing; at greater depths the last
// stored signature is the answer.
WORD InnermostBegin(const chunkproc_info* state) {
    int depth = state->begin_depth;
    if (depth > BEGIN_STACK_SIZE) depth = BEGIN_STACK_SIZE;
    return depth > 0 ? state->begin_signatures[depth - 1] : 0;
}

/* The text of a text record: from byte 8 to its length word. */
bool TextOf(const record_storage* n, const char** text, size_t* length) {
    ByteView v = View(n);
    size_t total = v.U16Or(2, 0);
    // The length word comes from the record and may claim more bytes than it holds, so the held
    // size wins.
    if (total > v.size()) total = v.size();
    // This also turns away a null record, whose view is empty. A record of exactly the header size
    // succeeds with length 0.
    if (total < kTextHeader) return false;
    *text = n->data + kTextHeader;
    *length = total - kTextHeader;
    return true;
}
// Folds ASCII letters only; other bytes, such as accented characters, must be equal to match.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
bool SameNoCase(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (Upper(a[i]) != Upper(b[i])) return false;
    return true;
}
bool StartsNoCase(const char* text, size_t length, const char* part, size_t n) {
    return length >= n && SameNoCase(text, part, n);
}
bool EndsNoCase(const char* text, size_t length, const char* part, size_t n) {
    return length >= n && SameNoCase(text + length - n, part, n);
}
// Tries the part at each offset where it still fits: a part of 2 in a text of 5 is tried at 0 to
// 3. An empty part is found at once.
bool ContainsNoCase(const char* text, size_t length, const char* part, size_t n) {
    if (n > length) return false;
    for (size_t at = 0; at + n <= length; ++at)
        if (SameNoCase(text + at, part, n)) return true;
    return false;
}

/* The definition of a paragraph: the record itself, or the first definition
 * or reference from it on; a reference leads back to the latest definition
 * of its PABID. */
const record_storage* ParagraphDefinition(const record_storage* node, chunkproc_info* state) {
    const record_storage* n = node;
    if (Sig(n) != kPabDef)
        while (n && Sig(n) != kPabDef && Sig(n) != kPabRef) n = n->next;
    if (!n || Sig(n) == kPabDef) return n;
    WORD pabid;
    if (View(n).U16(kRefPabid, &pabid) != kOK) return nullptr;
    // The index answers in one step, and an id past its end has no definition noted. Once an entry
    // has been lost a null slot proves nothing, so the slower walk below takes over.
    if (state->pabdefs && !state->pabdefs->lost)
        return pabid < state->pabdefs->latest.size() ? state->pabdefs->latest[pabid] : nullptr;
    for (const record_storage* back = n->prev; back; back = back->prev)
        if (Sig(back) == kPabDef && View(back).U16Or(kDefPabid, 0) == pabid) return back;
    return nullptr;
}
// A missing or short definition reads as no flags set, so it counts as neither list nor page
// break.
WORD DefinitionFlags(const record_storage* def) { return View(def).U16Or(kDefFlags, 0); }

/* From the first reference at or after node: the records up to the next reference. */
template <class Test>
bool InFirstParagraph(const record_storage* node, Test test) {
    // A node that is itself a reference starts the paragraph; otherwise whatever precedes the
    // first reference is skipped untested.
    const record_storage* n = node;
    while (n && Sig(n) != kPabRef) n = n->next;
    if (!n) return false;
    for (n = n->next; n && Sig(n) != kPabRef; n = n->next)
        if (test(n)) return true;
    return false;
}

// The data type decides, not the field's name or content; a field record too short to hold its
// type is refused.
bool FieldOfRichText(const record_storage* field) {
    WORD type;
    if (View(field).U16(kFieldType, &type) != kOK) return false;
    return type == TYPE_COMPOSITE || type == TYPE_MIME_PART;
}

/* Rules that refuse a paragraph-like start; true to go on. */
bool ParagraphStartAllowed(WORD type, const record_storage* node, WORD signature, WORD previous,
                           chunkproc_info* state) {
    // One paragraph can begin with several records, and only the first of them may open it. In
    // PARAGRAPH, PABDEFINITION, PABREFERENCE the first is accepted, the second falls to the next
    // rule and the third to this one, so the occurrence is counted once.
    if (signature == kPabRef && (previous == kPabDef || previous == kParagraph || previous == SIG_CD_PABHIDE))
        return false;
    if (signature == kPabDef && previous == kParagraph) return false;
    // A definition with a style name after it describes a style, and one with nothing after it has
    // no paragraph to introduce; neither opens a target.
    if (signature == kPabDef && (!node->next || Sig(node->next) == SIG_CD_STYLENAME)) return false;
    // A large paragraph is one unit, so the ordinary paragraphs within it must not open
    // occurrences of their own.
    if (state->in_large_paragraph && signature != SIG_CD_LARGE_PARAGRAPH) return false;
    switch (type) {
        case TARGETTYPE_PARAGRAPHLIST:
        case TARGETTYPE_BULLETLIST:
        case TARGETTYPE_NUMBERLIST: {
            if (signature != kPabDef && signature != kParagraph && signature != kPabRef) return false;
            const record_storage* def = ParagraphDefinition(node, state);
            if (!def) return false;
            WORD flags = DefinitionFlags(def);
            // Either flag is enough for the general list target; the two lines below narrow it. A
            // numbered paragraph thus passes for PARAGRAPHLIST and NUMBERLIST but not for
            // BULLETLIST.
            if (!(flags & (PABFLAG_BULLET | PABFLAG_NUMBEREDLIST))) return false;
            if (type == TARGETTYPE_BULLETLIST && !(flags & PABFLAG_BULLET)) return false;
            if (type == TARGETTYPE_NUMBERLIST && !(flags & PABFLAG_NUMBEREDLIST)) return false;
            return true;
        }
        case TARGETTYPE_TEXTPARAGRAPH:
            return InFirstParagraph(node, [](const record_storage* n) {
                // The record must be longer than its header, that is, hold at least one byte of
                // text; empty runs do not make a text paragraph.
                return IsTextRecord(Sig(n)) && n->record_length > kTextHeader;
            });
        case TARGETTYPE_PRESECTIONPARAGRAPH:
            return InFirstParagraph(node, [](const record_storage* n) {
                if (Sig(n) != SIG_CD_V4HOTSPOTBEGIN && Sig(n) != SIG_CD_HOTSPOTBEGIN) return false;
                WORD kind = View(n).U16Or(offsetof(CDHOTSPOTBEGIN, Type), 0);
                return kind == HOTSPOTREC_TYPE_SECTION || kind == HOTSPOTREC_TYPE_V4_SECTION ||
                       kind == HOTSPOTREC_TYPE_BUNDLE;
            });
        case TARGETTYPE_PRETABLEPARAGRAPH:
            return InFirstParagraph(node, [](const record_storage* n) {
                return Sig(n) == SIG_CD_PRETABLEBEGIN || Sig(n) == SIG_CD_TABLEBEGIN;
            });
        case TARGETTYPE_PRERTFIELDPARAGRAPH: {
            const record_storage* n = node;
            while (n && Sig(n) != kPabRef) n = n->next;
            if (!n) return false;
            // The empty body is intended: the loop stops at the first field or the next reference.
            // That first field alone decides, so a rich text field behind a plain one in the same
            // paragraph does not count.
            for (n = n->next; n && Sig(n) != kPabRef && Sig(n) != SIG_CD_FIELD; n = n->next) {
            }
            return n && Sig(n) == SIG_CD_FIELD && FieldOfRichText(n);
        }
        default:
            return true;
    }
}

/* The record a text test reads, for the text targets: the record itself, or
 * the text after its effect record. */
const record_storage* OwnTextRecord(const record_storage* effective) {
    if (IsTextRecord(Sig(effective))) return effective;
    // Only the record directly after the effect is considered; with anything else between them
    // there is no text to test.
    if (IsEffect(Sig(effective)) && effective->next && IsTextRecord(Sig(effective->next)))
        return effective->next;
    return nullptr;
}

/* ID or NAME: the first ID/name record from here, or a named pre-table. */
bool IdentityMatches(const chunkdef_info* clause, const record_storage* node) {
    // The caller has checked that match_text is not null.
    const size_t wanted = strlen(clause->match_text);
    for (const record_storage* n = node; n; n = n->next) {
        WORD s = Sig(n);
        ByteView v = View(n);
        if (s == SIG_CD_IDNAME || s == SIG_CD_CELL_IDNAME) {
            /* Lengths: id, class, style, title, extra, then the name; texts from byte 26 in that order. */
            WORD lengths[6];
            for (int i = 0; i < 6; ++i) lengths[i] = v.U16Or(4 + 2 * i, 0);
            size_t at = sizeof(CDIDNAME);
            size_t field = clause->qualifier == QUALIFIER_ID ? 0 : 5;
            // The texts lie end to end, so a field starts after the sum of the lengths before it.
            // With lengths 3, 0, 0, 0, 0, 4 the id is at byte 26 and the name at 26 + 3 = 29.
            for (size_t i = 0; i < field; ++i) at += lengths[i];
            // The first ID record settles the answer, match or not; later ones are not tried. The
            // comparison is case-sensitive, unlike the text qualifiers, and Has keeps it within
            // the record when the lengths overstate it.
            return lengths[field] == wanted && v.Has(at, wanted) &&
                   memcmp(n->data + at, clause->match_text, wanted) == 0;
        }
        // An identity found past this end would belong to something else, so the search gives up
        // here.
        if (s == kEnd || IsTableEnd(s)) return false;
        if (s == SIG_CD_PRETABLEBEGIN && clause->target_type == TARGETTYPE_TABLE) {
            WORD nameLength = v.U16Or(offsetof(CDPRETABLEBEGIN, NameLength), 0);
            // An unnamed pre-table decides nothing; the search goes on to a possible ID record.
            if (!nameLength) continue;
            size_t at = sizeof(CDPRETABLEBEGIN);
            return nameLength == wanted && v.Has(at, wanted) &&
                   memcmp(n->data + at, clause->match_text, wanted) == 0;
        }
    }
    return false;
}

bool TextQualifierPasses(const chunkdef_info* clause, const target_parameter* row, const record_storage* node,
                         const record_storage* effective) {
    const bool clauseText = clause->qualifier != QUALIFIER_NONE && clause->match_text;
    // With neither a text from the table nor one from the clause there is nothing to test, and the
    // record passes.
    if (!row->start_text && !clauseText) return true;
    if (clauseText && (clause->qualifier == QUALIFIER_ID || clause->qualifier == QUALIFIER_NAME))
        return IdentityMatches(clause, node);

    const record_storage* textRecord = nullptr;
    const WORD type = clause->target_type;
    // These targets are the text itself, so just the record at hand, or the one after its effect,
    // may satisfy them. For other targets the first non-empty text record from the node on is
    // tested.
    if (type == TARGETTYPE_TEXT || type == TARGETTYPE_NONBLANKTEXT || type == TARGETTYPE_STYLIZEDTEXT ||
        (row->start_text && !clauseText)) {
        textRecord = OwnTextRecord(effective);
    } else {
        const bool paragraphs = IsParagraphTarget(type);
        for (const record_storage* n = node; n; n = n->next) {
            // The paragraph's text must come from that paragraph, so the search ends at the next
            // PARAGRAPH record. The node is exempt because it may be the very one that opens the
            // paragraph.
            if (paragraphs && n != node && Sig(n) == kParagraph) break;
            if (Sig(n) == kText && n->record_length > kTextHeader) {
                textRecord = n;
                break;
            }
        }
    }
    const char* text;
    size_t length;
    // Without a text record every remaining qualifier fails, the font ones included, NOTFONT as
    // well.
    if (!textRecord || !TextOf(textRecord, &text, &length)) return false;
    // The table's start text is compared only when the clause brings no text of its own.
    if (!clauseText) return StartsNoCase(text, length, row->start_text, strlen(row->start_text));

    const char* want = clause->match_text;
    const size_t n = strlen(want);
    switch (clause->qualifier) {
        case QUALIFIER_EXACT:
            return length == n && SameNoCase(text, want, n);
        case QUALIFIER_STARTS:
            return StartsNoCase(text, length, want, n);
        case QUALIFIER_ENDS:
            return EndsNoCase(text, length, want, n);
        case QUALIFIER_SUBSTR:
            return ContainsNoCase(text, length, want, n);
        case QUALIFIER_FONT:
        case QUALIFIER_NOTFONT: {
            FONTID font = View(textRecord).U32Or(offsetof(CDTEXT, FontID), 0);
            bool passes = FontNotFiltered(font, &clause->match_font[0], &clause->match_font_flags[0]) != 0;
            return clause->qualifier == QUALIFIER_FONT ? passes : !passes;
        }
        default:
            return true;
    }
}

// Numbers count from 1. A clause without ranges selects every occurrence.
bool Selected(const chunkdef_info* clause, DWORD number) {
    if (clause->range_count == 0) return true;
    DWORD count = clause->range_count < CHUNKDEF_MAX_RANGES ? clause->range_count : CHUNKDEF_MAX_RANGES;
    for (DWORD i = 0; i < count; ++i) {
        DWORD start = clause->range_start[i], end = clause->range_end[i];
        // An end not above the start means a single number: 2 to 4 selects 2, 3 and 4, while start
        // 5 with end 0 selects 5 alone.
        if (end > start ? (number >= start && number <= end) : number == start) return true;
    }
    return false;
}

/* Whether the record lies outside the target's own structure. */
bool OutsideStructure(const target_parameter* row, const record_storage* node, WORD signature,
                      WORD effectiveSig, chunkproc_info* state) {
    // A bracket is judged by the signature it carries, since BEGIN and END by themselves say
    // nothing about the structure.
    if (signature == kBegin || signature == kEnd) return !In(row->members, BracketSig(node));
    WORD block = InnermostBegin(state);
    // Inside a foreign bracket the bracket decides for its content, so a record within it does not
    // count as structure by its own signature. If no bracket is open, or the target's own, the
    // record speaks for itself.
    WORD tested = (block && !In(row->initiators, block)) ? block : effectiveSig;
    return !In(row->members, tested);
}

}  // namespace

// Keeps the pointer, so the record must stay alive for as long as the index is consulted. A later
// definition of the same PABID replaces the earlier one, which is what makes the entry the latest.
void NotePabdef(pabdef_index* index, record_storage* node) {
    if (!index || Sig(node) != kPabDef) return;
    WORD pabid;
    if (View(node).U16(kDefPabid, &pabid) != kOK) return;
    try {
        // Growth goes just far enough: PABID 7 on an empty table makes 8 slots, the first 7 of
        // them null.
        if (pabid >= index->latest.size()) index->latest.resize(size_t(pabid) + 1, nullptr);
        index->latest[pabid] = node;
    } catch (...) {
        index->lost = true; /* without room the list matchers walk back instead */
    }
}

BOOL MatchInitiator(chunkdef_info* clause, const char*, WORD signature, WORD previous, DWORD* singleRecord,
                    chunkproc_info* state) {
    const record_storage* node = state->current_node;
    const target_parameter* row = TargetParameters(clause->target_type);
    if (!row || !node) return 0;
    const WORD type = clause->target_type;

    // A HOTSPOTBEGIN right behind its V4 form is taken as the same hotspot, so it neither opens a
    // second one here nor ends the open one in MatchTerminator.
    if (signature == SIG_CD_HOTSPOTBEGIN && previous == SIG_CD_V4HOTSPOTBEGIN) return 0;
    if (type == TARGETTYPE_RTFIELD) {
        const record_storage* field = nullptr;
        if (signature == kBegin && BracketSig(node) == SIG_CD_FIELD) {
            // The BEGIN comes before the field it brackets, so the data type has to be looked up
            // ahead, no further than the next END.
            for (const record_storage* n = node->next; n && Sig(n) != kEnd; n = n->next)
                if (Sig(n) == SIG_CD_FIELD) {
                    field = n;
                    break;
                }
        } else if (signature == SIG_CD_FIELD && InnermostBegin(state) != SIG_CD_FIELD) {
            // A field within a FIELD bracket was already judged at its BEGIN; taking it again
            // would open the target twice.
            field = node;
        }
        if (!field || !FieldOfRichText(field)) return 0;
    }
    if (IsParagraphTarget(type) && !ParagraphStartAllowed(type, node, signature, previous, state)) return 0;
    if (type == TARGETTYPE_PAGEBREAK) {
        if (signature != kParagraph) return 0;
        const record_storage* def = ParagraphDefinition(node, state);
        if (!def || !(DefinitionFlags(def) & PABFLAG_PAGINATE_BEFORE)) return 0;
    }
    // The effect record before this one already stood for the text in OwnTextRecord, so the text
    // must not be counted a second time.
    if (IsTextTarget(type) && IsEffect(previous) &&
        (IsTextRecord(signature) || (signature == kBegin && IsTextRecord(BracketSig(node)))))
        return 0;
    if (type == TARGETTYPE_NONBLANKTEXT) {
        const record_storage* n = node;
        // Looks ahead to the first text record and requires characters in it. A cell, a hotspot
        // end or a new paragraph reference on the way means the run is blank.
        while (n && !IsTextRecord(Sig(n)) && !IsCell(Sig(n)) && !IsHotspotEnd(Sig(n)) && Sig(n) != kPabRef)
            n = n->next;
        if (!n || !IsTextRecord(Sig(n)) || n->record_length <= kTextHeader) return 0;
    }
    if (type == TARGETTYPE_TABLE && IsTableBegin(signature) && state->pretable_pending) return 0;

    /* A BEGIN stands for the record it brackets. */
    const record_storage* effective = node;
    if (signature == kBegin) {
        WORD begun = BracketSig(node);
        // For INSIDE any bracket is let through, because the checks below must also see brackets
        // that lie within or after the structure.
        if (clause->relation != RELATION_INSIDE && !In(row->wrapped_signatures, begun)) return 0;
        if (!node->next) return 0;
        // The next record stands in if the bracketed signature does not turn up before another
        // bracket.
        effective = node->next;
        for (const record_storage* n = node->next; n && Sig(n) != kBegin && Sig(n) != kEnd; n = n->next)
            if (Sig(n) == begun) {
                effective = n;
                break;
            }
    }
    const WORD effectiveSig = Sig(effective);

    const chunkdef_info* next = clause->next_level;
    if ((clause->relation == RELATION_INSIDE && clause->inside_reached) ||
        (type == TARGETTYPE_ROW && clause->relation == RELATION_CONTAINS && next &&
         next->target_type == TARGETTYPE_COLUMN && next->inside_reached)) {
        *singleRecord = 0;
        // Once the structure has been entered, the chunk opens at the first record that is not
        // part of it. This returns before the counting below, so the occurrence keeps its number.
        return OutsideStructure(row, node, signature, effectiveSig, state);
    }
    // The BEGIN already opened the target for everything in its bracket, so the records within it
    // may not do so again.
    if (signature != kBegin && In(row->initiators, InnermostBegin(state))) return 0;
    // A paragraph target may also open at the first record whatever its signature, since the
    // content need not begin with a paragraph record.
    if (type != TARGETTYPE_RECORD && !In(row->initiators, effectiveSig) &&
        !(IsParagraphTarget(type) && state->record_counter == 1))
        return 0;
    if (type == TARGETTYPE_ROW || type == TARGETTYPE_COLUMN) {
        const chunkdef_info* above = clause->previous_level;
        // Rows and columns count only at the level of the table matched above them; cells of a
        // table nested in a cell would upset the numbering.
        if (above && DWORD(state->table_level) != above->matched_table_level) return 0;
    }

    ByteView ev = View(effective);
    // Several targets can share a signature and differ in a type word; that word must be one of
    // the row's listed values, of which at most four are read.
    if (row->kind_count) {
        WORD kind;
        if (ev.U16(row->kind_offset, &kind) != kOK) return 0;
        bool listed = false;
        for (WORD i = 0; i < row->kind_count && i < 4; ++i)
            if (row->kind_values[i] == kind) listed = true;
        if (!listed) return 0;
    }
    if (type == TARGETTYPE_ACTIONHOTSPOT || row->exclude_count || row->require_count) {
        DWORD flags;
        if (ev.U32(offsetof(CDHOTSPOTBEGIN, Flags), &flags) != kOK) return 0;
        if (type == TARGETTYPE_ACTIONHOTSPOT && !(flags & (0x10 | 0x100))) return 0;
        for (WORD i = 0; i < row->exclude_count && i < 3; ++i)
            if (flags & row->exclude_masks[i]) return 0;
        if (row->require_count) {
            bool any = false;
            // One required mask is enough, while a single excluded mask refuses. With required
            // masks 1 and 4, flags of 4 pass and flags of 2 do not.
            for (WORD i = 0; i < row->require_count && i < 4; ++i)
                if (flags & row->require_masks[i]) any = true;
            if (!any) return 0;
        }
    }
    // Last test before counting: occurrences are numbered among the records that pass everything
    // above, so moving it below the count would change which one a range selects.
    if (!TextQualifierPasses(clause, row, node, effective)) return 0;

    DWORD number;
    if (row->occurrence_offset) {
        BYTE cell;
        if (ev.U8(row->occurrence_offset, &cell) != kOK) return 0;
        // The record states its own zero-based position, so a byte of 2 is occurrence 3. Storing
        // it in the counter lets MatchTerminator check the same number.
        number = DWORD(cell) + 1;
        clause->occurrence_counter = number;
    } else {
        // Counted even when not selected, otherwise a range starting at 2 could never be reached.
        number = ++clause->occurrence_counter;
    }
    if (!Selected(clause, number)) return 0;

    *singleRecord =
        (signature == kBegin || (IsTextTarget(type) && IsEffect(signature))) ? 0 : row->single_record;
    // Remembered so that MatchTerminator can end the run at the first text record in another font.
    if (type == TARGETTYPE_STYLIZEDTEXT && signature == kText)
        clause->run_font = View(node).U32Or(offsetof(CDTEXT, FontID), 0);
    // For INSIDE, a start that is part of the structure is only noted; a later call opens the
    // chunk at the first record outside that structure.
    if (clause->relation == RELATION_INSIDE && In(row->members, effectiveSig)) {
        clause->inside_reached = 1;
        return 0;
    }
    return 1;
}

BOOL MatchTerminator(chunkdef_info* clause, const char*, WORD signature, WORD previous, DWORD* endOutside,
                     DWORD initiatorMatched, chunkproc_info* state) {
    *endOutside = 0;
    const record_storage* node = state->current_node;
    const target_parameter* row = TargetParameters(clause->target_type);
    if (!row || !node) return 0;
    const WORD type = clause->target_type;

    if (signature == SIG_CD_HOTSPOTBEGIN && previous == SIG_CD_V4HOTSPOTBEGIN) return 0;
    if (type == TARGETTYPE_TEXT || type == TARGETTYPE_STYLIZEDTEXT || type == TARGETTYPE_NONBLANKTEXT) {
        // An effect and the text after it are one unit, so the text does not end the run its
        // effect opened. An effect after text begins the next run and is left outside.
        if (signature == kText && previous == kTextEffect) return 0;
        if (signature == kTextEffect && previous == kText) {
            *endOutside = 1;
            return 1;
        }
    }
    // Such a target can end only at a text that closes with one of these endings. The text may be
    // the record itself or the one right after its BEGIN or effect.
    if (row->end_texts[0]) {
        const record_storage* t = nullptr;
        if (signature == kText)
            t = node;
        else if (signature == kBegin && BracketSig(node) == kText && node->next && Sig(node->next) == kText)
            t = node->next;
        else if (signature == kTextEffect && node->next && Sig(node->next) == kText)
            t = node->next;
        const char* text;
        size_t length;
        if (!t || !TextOf(t, &text, &length)) return 0;
        bool ends = false;
        for (const char* end : row->end_texts)
            if (end && EndsNoCase(text, length, end, strlen(end))) ends = true;
        if (!ends) return 0;
    }

    bool ended = false;
    if (signature != kEnd && In(row->initiators, InnermostBegin(state))) {
        // Within the target's own bracket just an END can finish it. INSIDE is the exception: its
        // content lies in that bracket, so a terminator found there ends it.
        if (clause->relation != RELATION_INSIDE || !In(row->terminators, signature)) return 0;
        ended = true;
    } else if (signature == kEnd && type != TARGETTYPE_GRAPHIC) {
        WORD closed = BracketSig(node);
        /* A table-start bracket that encloses the whole table ends it once
         * the table end has taken the walk out of the table. */
        const bool bracketAfterTable = type == TARGETTYPE_TABLE && closed == SIG_CD_PRETABLEBEGIN &&
                                       DWORD(state->table_level) < clause->matched_table_level;
        /* The END of the bracket the target opened with (a text run's, a
         * doclink's, a hotspot's) ends it and belongs to it: left outside,
         * it would outlive its BEGIN. */
        const bool ownBracket = (IsTextRecord(closed) || In(row->wrapped_signatures, closed)) &&
                                state->begin_depth < clause->entry_begin_depth;
        // An OLE object ends solely with the END of its OLEBEGIN. Other targets accept a listed
        // terminator or either bracket case above; with entry_begin_depth 1, an own bracket needs
        // the depth to be 0, so a nested one of the same kind does not end the target.
        if (type == TARGETTYPE_OLEOBJECT ? closed != SIG_CD_OLEBEGIN
                                         : !In(row->terminators, closed) && !bracketAfterTable && !ownBracket)
            return 0;
        ended = true;
        if (row->end_outside && !ownBracket) *endOutside = 1;
    }

    if (!ended) {
        switch (type) {
            case TARGETTYPE_STYLIZEDTEXT:
            case TARGETTYPE_RAWTEXT:
                if (signature != kText) return 1;
                // Text in the same font continues the run and goes on to the terminator list
                // below.
                if (type == TARGETTYPE_STYLIZEDTEXT &&
                    View(node).U32Or(offsetof(CDTEXT, FontID), 0) != clause->run_font)
                    return 1;
                break;
            case TARGETTYPE_ROW: {
                if (IsTableEnd(signature)) return 1;
                if (!IsCell(signature)) return 0;
                const chunkdef_info* above = clause->previous_level;
                if (above && DWORD(state->table_level) != above->matched_table_level) return 0;
                // Column 0 marks the first cell of a new row. The fallback of 1 keeps a record too
                // short to hold a column from ending the row.
                return View(node).U8Or(offsetof(CDTABLECELL, Column), 1) == 0;
            }
            case TARGETTYPE_COLUMN: {
                if (IsTableEnd(signature)) return 1;
                if (!IsCell(signature)) return 0;
                const chunkdef_info* above = clause->previous_level;
                // Any cell at the matched level starts another column, so its position does not
                // matter here.
                return !above || DWORD(state->table_level) == above->matched_table_level;
            }
            case TARGETTYPE_GRAPHIC: {
                static const WORD kImageRecords[] = {0x0052, 0x007C, 0x007D, 0xFFCA, 0xFF76, 0xFF7A, 0xFFF4,
                                                     0xFFF5, 0xFFF9, 0xFFC4, 0xFFF6, 0xFFF8, 0xFFF2, 0xFF75};
                // These records continue the graphic and keep it open, as do the map and area
                // brackets below.
                if ((signature >= 0x95 && signature <= 0xA0) || In(kImageRecords, signature)) return 0;
                if (signature == kBegin || signature == kEnd) {
                    WORD bracketed = BracketSig(node);
                    if (bracketed == SIG_CD_MAPELEMENT || bracketed == SIG_CD_AREAELEMENT) return 0;
                }
                if (signature == SIG_CD_GRAPHIC) {
                    // The graphic record that opened the target must not end it at once; a further
                    // one does, and stays outside.
                    if (initiatorMatched) return 0;
                    *endOutside = 1;
                } else if (signature == kEnd && BracketSig(node) == SIG_CD_GRAPHIC) {
                    const record_storage* n = node->next;
                    // An image map directly after the graphic's END still belongs to it, so the
                    // end is put off.
                    if (n && Sig(n) == kBegin && BracketSig(n) == SIG_CD_MAPELEMENT) return 0;
                } else {
                    *endOutside = 1;
                }
                ended = true;
                break;
            }
            case TARGETTYPE_PARAGRAPH:
            case TARGETTYPE_PARAGRAPHLIST:
            case TARGETTYPE_TEXTPARAGRAPH:
            case TARGETTYPE_BULLETLIST:
            case TARGETTYPE_NUMBERLIST: {
                // Returns with endOutside still 0: the closing record belongs to the large
                // paragraph. The one that opens it lacks the flag and ends nothing.
                if (signature == SIG_CD_LARGE_PARAGRAPH)
                    return (View(node).U16Or(offsetof(CDLARGEPARAGRAPH, Flags), 0) &
                            LARGE_PARAGRAPH_CLOSES) != 0;
                // A record that opens a paragraph cannot also end it, and inside a large paragraph
                // only the closing record above may.
                if (initiatorMatched || state->in_large_paragraph) return 0;
                bool ends = signature == kParagraph || IsCell(signature) || IsTableEnd(signature) ||
                            IsTableBegin(signature) || signature == SIG_CD_PRETABLEBEGIN ||
                            (signature == kPabRef && previous != kParagraph && previous != kPabDef &&
                             previous != SIG_CD_PABHIDE); /* a hide formula stands between the two */
                // The ending record opens whatever comes next, so it is kept out: in PARAGRAPH,
                // PABREFERENCE, TEXT, PARAGRAPH the last one is not part of the first paragraph.
                if (ends) *endOutside = 1;
                return ends;
            }
            case TARGETTYPE_RECORD:
                // The target is one record long, so whichever record arrives next finishes it.
                ended = true;
                break;
            default:
                break;
        }
    }
    if (!ended) {
        if (!In(row->terminators, signature)) return 0;
        if (row->end_outside) *endOutside = 1;
    }
    // The counter still holds the number MatchInitiator gave the open occurrence, so an end is
    // reported only for a selected one.
    return Selected(clause, clause->occurrence_counter);
}
