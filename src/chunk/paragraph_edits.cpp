/* Paragraph definitions of a chunk rewritten: hide-when formulas set and
 * removed, short definitions expanded, paragraph attributes changed, and new
 * paragraphs and page breaks. When only a part of the item changes, the
 * chunk's paragraphs get new PABIDs and the old definitions are kept in the
 * session's obsoleted list, so paragraphs outside the chunk keep their look. */
#include <stddef.h>
#include <string.h>

#include <memory>
#include <new>

#include <vadav/cdrecords.h>

#include "base/heap.h"
#include "base/bytes.h"
#include "chunk/engine.h"
#include "item/rtitem.h"
#include "records/builders.h"
#include "records/records.h"
#include "records/rtitem_fields.h"
#include "session/session.h"

namespace {

// Fields are read and stored by offset in byte areas, so definitions need not be aligned and may
// be shorter than the structure.
constexpr size_t kLength = offsetof(CDPABDEFINITION, Header.Length);
constexpr size_t kPabid = offsetof(CDPABDEFINITION, PABID);
constexpr size_t kFlags = offsetof(CDPABDEFINITION, Flags);
constexpr size_t kFlags2 = offsetof(CDPABDEFINITION, Flags2);
constexpr size_t kRefPabid = offsetof(CDPABREFERENCE, PABID);
constexpr WORD kHideIf = PABFLAG_HIDE_IF;
constexpr WORD kExtensionPresent = 0x8000;
constexpr size_t kExtensionWord = 84, kExtensionFlags = 88;
/* New PABIDs of definitions that references inside a chunk share. */
constexpr DWORD kSharedIdOffset = 1000;
/* The page-break definition: its fixed part alone. */
constexpr WORD kPageBreakLength = 72;
constexpr WORD kPageBreakFlags = PABFLAG_PAGINATE_BEFORE | 0x0100;
constexpr const char* kListFullMessage = "RAVIK: Unable to save additional obsoleted PAB definitions.";

// ParseParagraphEdit copies whole areas between this structure and the byte arrays of the edit,
// which is correct only while both sizes agree.
static_assert(sizeof(_CDPABDEFEXT) == PABDEF_AREA_SIZE, "paragraph strings fill a whole definition");

// True when the clause covers less than the whole item. It decides whether paragraphs get new
// PABIDs or are changed under their own.
bool Part(const chunkproc_info* s) { return s->chunk && s->chunk->target_type != TARGETTYPE_EVERYTHING; }
bool IsCell(WORD s) { return s == SIG_CD_TABLECELL || s == SIG_CD_NESTEDTABLECELL; }

// A length of 0 has a meaning in this file: the hide formulas are to be removed and no new one is
// written.
WORD FormulaLength(const chunkproc_info* s) {
    WORD n = s->session->scratch_length;
    return n < SESSION_SCRATCH_SIZE ? n : WORD(SESSION_SCRATCH_SIZE);
}

// The header's own length, limited to the 92-byte area, so that writing a definition does not read
// behind it.
WORD DefinitionLength(const BYTE* def) {
    WORD length = LoadU16(def + kLength);
    return length > PABDEF_TEMPLATE_SIZE ? WORD(PABDEF_TEMPLATE_SIZE) : length;
}

/* A definition read into a 92-byte area (cut, zero-filled). */
void LoadDefinition(BYTE* area, const void* record, DWORD length) {
    // Cleared first, so that the fields a short definition lacks read as 0. The header keeps the
    // record's original length, which callers change themselves if they want the full size.
    memset(area, 0, PABDEF_TEMPLATE_SIZE);
    memcpy(area, record, length < PABDEF_TEMPLATE_SIZE ? length : PABDEF_TEMPLATE_SIZE);
}

void SetHideFlag(BYTE* def, bool on) {
    WORD flags = LoadU16(def + kFlags);
    StoreU16(def + kFlags, on ? WORD(flags | kHideIf) : WORD(flags & ~kHideIf));
}

// Callers add up IDs as DWORD, so a sum beyond 65535 is noticed here instead of wrapping to the ID
// of another paragraph. On failure the output is left alone.
STATUS Checked(DWORD id, WORD* out) {
    if (id > 0xFFFF) return kValueTooBig;
    *out = WORD(id);
    return 0;
}

STATUS WriteDefinition(chunkproc_info* s, const BYTE* def) {
    return CopyCDUpdated(def, SIG_CD_PABDEFINITION, DefinitionLength(def), &s->generation);
}

STATUS WriteReference(chunkproc_info* s, WORD pabid) {
    // The first two bytes are the low byte of the signature and the length 4; the PABID follows.
    BYTE ref[4] = {BYTE(SIG_CD_PABREFERENCE), sizeof ref, 0, 0};
    StoreU16(ref + kRefPabid, pabid);
    return CopyCDUpdated(ref, SIG_CD_PABREFERENCE, sizeof ref, &s->generation);
}

/* Takes back the record the output ends with when it has that signature and
 * length, provided the output holds more than `over` bytes. */
void DropTrailing(chunkproc_info* s, WORD signature, DWORD length, DWORD over) {
    cd_generation_context* g = &s->generation;
    rtitem_fields* fields = ItemFields(g->item);
    body_context* chain = fields && fields->internal ? fields->internal->output_body : nullptr;
    record_storage* last = chain ? chain->last_node : nullptr;
    // Only the very last record is considered, and it must match in both signature and length.
    if (!last || last->record_type != signature || last->record_length != length) return;
    /* A record already closed into an earlier output item stays. */
    const body_item* open = chain->current_body_item;
    if (open && last->sequence < open->first_record) return;
    DWORD held = 0;
    // Adds up record sizes from the end backwards, each rounded up to even, and stops as soon as
    // the limit is passed. With a limit of 0 one record is enough.
    for (const record_storage* n = last; n && held <= over; n = n->prev) held += (n->record_length + 1) & ~1u;
    if (held <= over) return;
    chain->last_node = last->prev;
    if (last->prev) {
        last->prev->next = nullptr;
    } else {
        chain->first_node = nullptr;
    }
    DeleteRecordNode(last);
    body_output& out = g->output;
    const DWORD even = (length + 1) & ~1u;
    // The bytes leave the output buffer together with the node in the chain, so the two stay in
    // step. The position moves only if the buffer holds that many bytes.
    if (out.output_start && out.write_position && DWORD(out.write_position - out.output_start) >= even)
        out.write_position -= even;
}

/* Before a table or a hotspot the new definition takes the place of the
 * paragraph break, or of the empty text and its reference, written before. */
void DropBeforeNewDefinition(chunkproc_info* s, WORD signature) {
    if (signature == SIG_CD_TABLEBEGIN) {
        DropTrailing(s, SIG_CD_PARAGRAPH, 2, 0);
    } else if (signature == SIG_CD_V4HOTSPOTBEGIN || signature == SIG_CD_HOTSPOTBEGIN) {
        constexpr DWORD kHolds = 12;
        // The order matters: the reference lies under the empty text and becomes the last record
        // only once the text is gone. If the text does not match, the second call finds no
        // reference at the end and does nothing.
        DropTrailing(s, SIG_CD_TEXT, CDTEXT_HEADER_SIZE, kHolds);
        DropTrailing(s, SIG_CD_PABREFERENCE, 4, kHolds);
    }
}

STATUS WriteEmptyText(chunkproc_info* s) {
    BYTE header[CDTEXT_HEADER_SIZE];
    ItemTextHeader(s->generation.item, header);
    return GenerateCDText("", 0, header, &s->generation);
}

/* The hide-when formula of the session's result text for that paragraph. */
STATUS WritePabHide(chunkproc_info* s, WORD pabid) {
    const WORD n = FormulaLength(s);
    // Fixed part and formula rounded up to even: a sum of 19 becomes 20, the last byte being zero
    // from the allocation.
    const DWORD length = (DWORD(n) + sizeof(CDPABHIDE) + 1) & ~DWORD(1);
    std::unique_ptr<BYTE[]> r(new (kCounted) BYTE[length]());
    if (!r) return kNoMemory;
    StoreU16(r.get(), SIG_CD_PABHIDE);
    StoreU16(r.get() + 2, WORD(length));
    StoreU16(r.get() + offsetof(CDPABHIDE, PABID), pabid);
    memcpy(r.get() + sizeof(CDPABHIDE), s->session->scratch, n);
    return CopyCDUpdated(r.get(), SIG_CD_PABHIDE, length, &s->generation);
}

// Lets the destination paragraph use the hide formula stored for the source, so the formula itself
// is written only once.
STATUS WriteFormRef(chunkproc_info* s, WORD source, WORD destination) {
    BYTE r[sizeof(CDPABFORMREF)] = {BYTE(SIG_CD_PABFORMREF), sizeof(CDPABFORMREF)};
    StoreU16(r + offsetof(CDPABFORMREF, SourcePABID), source);
    StoreU16(r + offsetof(CDPABFORMREF, DestPABID), destination);
    return CopyCDUpdated(r, SIG_CD_PABFORMREF, sizeof r, &s->generation);
}

/* Keeps the definition as it was in the obsoleted list; *pabid becomes the
 * ID its changed copy takes (0 when the list is full: it keeps its own). */
STATUS SaveForNewId(chunkproc_info* s, const BYTE* def, WORD* pabid) {
    obsoleted_pab_list& list = s->session->internal->sink.obsoleted_pabs;
    *pabid = 0;
    // A full list is not an error: a message is posted and the status is 0, so callers must test
    // the ID and keep the old one when it is 0.
    if (list.count >= OBSOLETED_PABS_MAX) {
        OrvekPostMessage(kListFullMessage);
        return 0;
    }
    WORD id = 0;
    // Computed before the definition is added, so the entry at index i belongs to ID base + i + 2:
    // with base 10 the first gets 12 and the second 13. ChangeParagraphRecord repeats this sum to
    // find the ID again, so the two must be changed together.
    if (STATUS status = Checked(DWORD(s->pabid_base) + DWORD(list.count) + 2, &id)) return status;
    if (STATUS status = SaveObsoletedPAB(s->session, &list, def, DefinitionLength(def)))
        return status == kBadArgument ? kNoMemory : status;
    s->last_new_pabid = *pabid = id;
    return 0;
}

/* The definition in force for a reference: its column's inside a table that
 * has them, else the item's definition of that PABID before this record. */
void DefinitionInForce(chunkproc_info* s, WORD pabid, BYTE* out) {
    const cd_generation_context* g = &s->generation;
    const int d = g->table_depth;
    // A column counts only when its slot holds a definition, which its signature shows; the bounds
    // are tested before the slot is read.
    if (d >= 0 && d < SINK_DEPTHS && g->in_table[d] && g->cell_column[d] < SINK_COLUMN_SLOTS &&
        LoadU16(g->column_pabs[d][g->cell_column[d]]) == SIG_CD_PABDEFINITION) {
        memcpy(out, g->column_pabs[d][g->cell_column[d]], PABDEF_TEMPLATE_SIZE);
        return;
    }
    RetrievePABDEF(pabid, 13, s);
    // Copied out because the retrieval buffer in s is shared, and the next lookup may fill it with
    // another definition.
    memcpy(out, s->retrieved_pabdef, PABDEF_TEMPLATE_SIZE);
}

WORD ReferenceInForce(const chunkproc_info* s) { return LoadU16(s->current_pabref + kRefPabid); }

// Without a paragraph edit there is no filter and each definition matches.
bool Matches(const chunkproc_info* s, const BYTE* def) {
    if (!s->paragraphs) return true;
    paragraph_area area = ParagraphArea(def, PABDEF_TEMPLATE_SIZE);
    return MatchParagraph(area, s->paragraphs->filter, s->paragraphs->lists_wanted,
                          s->paragraphs->lists_refused, s->paragraphs->selector) != 0;
}

void ApplyChange(chunkproc_info* s, BYTE* def) {
    ApplyParagraphChange(s->paragraphs, s->set_implied_properties, def);
}

void StoreCellPosition(chunkproc_info* s, const char* record, DWORD length) {
    cd_generation_context* g = &s->generation;
    const int d = g->table_depth;
    // Outside a table, or nested deeper than there are slots, nothing is stored. DefinitionInForce
    // tests the same limits before it uses the column.
    if (d < 0 || d >= SINK_DEPTHS) return;
    ByteView cell(record, length);
    g->cell_row[d] = cell.U8Or(offsetof(CDTABLECELL, Row), 0);
    g->cell_column[d] = cell.U8Or(offsetof(CDTABLECELL, Column), 0);
}

/* Operation 25 at a reference once a hide formula was written: the
 * reference takes the new ID of its definition, and the formula by reference. */
STATUS HideReference(const char* record, DWORD length, chunkproc_info* s) {
    // Chooses between two cases on a part of the item. A PABID that was saved, or the one in force
    // where the chunk began, follows the renumbered definition; any other gets a copy with the
    // hide flag set or cleared. On the whole item the reference keeps its PABID.
    const WORD n = FormulaLength(s);
    WORD pabid = ByteView(record, length).U16Or(kRefPabid, 0);
    if (Part(s)) {
        const obsoleted_pab_list& list = s->session->internal->sink.obsoleted_pabs;
        bool hit = false;
        for (int i = 0; i < list.count && !hit; ++i) {
            WORD saved = ByteView(list.entries[i], PABDEF_TEMPLATE_SIZE).U16Or(kPabid, 0);
            // The paragraph the chunk starts in has its old PABID in saved_reference_pabid, which
            // is compared once, along with the first list entry.
            hit = saved == pabid || (i == 0 && pabid == s->saved_reference_pabid);
        }
        if (hit) {
            if (STATUS status =
                    Checked(s->last_new_pabid ? s->last_new_pabid : DWORD(pabid) + s->pabid_base, &pabid))
                return status;
        } else {
            WORD id = 0;
            // With PABID 5 and base 10 the copy becomes 1015. The sum depends only on the PABID
            // and the base, so further references to 5 arrive at the same ID.
            if (STATUS status = Checked(DWORD(pabid) + s->pabid_base + kSharedIdOffset, &id)) return status;
            RetrievePABDEF(pabid, 13, s);
            StoreU16(s->retrieved_pabdef + kPabid, id);
            SetHideFlag(s->retrieved_pabdef, n > 0);
            if (STATUS status = WriteDefinition(s, s->retrieved_pabdef)) return status;
            pabid = id;
        }
    }
    if (STATUS status = WriteReference(s, pabid)) return status;
    MarkItemModified(s);
    // The paragraph that carries the formula needs no reference to itself, and on a removal there
    // is no formula to refer to.
    if (n > 0 && pabid != s->changed_pabid) return WriteFormRef(s, s->changed_pabid, pabid);
    return 0;
}

/* Operation 25 at a reference before any hide formula was written, on a part
 * of the item: the paragraph gets a definition of its own. */
STATUS HideFirstReference(const char* record, DWORD length, chunkproc_info* s) {
    const WORD n = FormulaLength(s);
    const WORD old = ByteView(record, length).U16Or(kRefPabid, 0);
    // Works on a copy in pab_work, since the definition may stand before the chunk and also serve
    // paragraphs outside it.
    DefinitionInForce(s, old, s->pab_work);
    SetHideFlag(s->pab_work, n > 0);
    WORD id = 0;
    const obsoleted_pab_list& list = s->session->internal->sink.obsoleted_pabs;
    if (STATUS status = Checked(DWORD(s->pabid_base) + DWORD(list.count) + 2, &id)) return status;
    StoreU16(s->pab_work + kPabid, id);
    s->changed_pabid = id;
    if (STATUS status = WriteDefinition(s, s->pab_work)) return status;
    s->generation.last_pabid = id;
    MarkItemModified(s);
    // Remembered so that HideReference recognises later references to the same old PABID.
    s->saved_reference_pabid = old;
    // On a removal the new definition has the flag cleared and no hide record follows.
    // hide_written then stays 0, and the next reference comes back here unless a definition was
    // renumbered meanwhile.
    if (n > 0) {
        if (STATUS status = WritePabHide(s, id)) return status;
        s->hide_written = 1;
    }
    if (STATUS status = WriteReference(s, id)) return status;
    // The old definition is not put in the obsoleted list here, so its count does not move.
    // Raising the base gives the next paragraph another ID: with base 10 and an empty list, 12 and
    // then 13.
    ++s->pabid_base;
    return 0;
}

}  // namespace

namespace {

/* The change (and filter) of paragraph strings read over a base definition. */
STATUS ParseParagraphEdit(OrvekRTItem* item, const BYTE* base, const char* change, const char* filter,
                          paragraph_edit* edit) {
    // The first area takes the change and the second the filter. Both start as the base
    // definition, so what the strings do not mention keeps the base's value.
    _CDPABDEFEXT pab[2];
    memcpy(&pab[0], base, sizeof pab[0]);
    memcpy(&pab[1], base, sizeof pab[1]);
    WORD add = 0, remove = 0, add2 = 0, remove2 = 0, add3 = 0, remove3 = 0;
    // In the list words and the selector, index 0 belongs to the change and index 1 to the filter.
    DWORD listAdd[2] = {0, 0}, listRemove[2] = {0, 0};
    int shifts[4] = {0, 0, 0, 0};
    int selector[2][PARAGRAPH_GROUPS];
    WORD status = item->ParseParagraphString(change, filter, pab, &add, &remove, &add2, &remove2, &add3,
                                             &remove3, listAdd, listRemove, &shifts[0], &shifts[1],
                                             &shifts[2], &shifts[3], selector);
    if (status) return status;
    paragraph_change& c = edit->change;
    memcpy(c.values.bytes, &pab[0], PABDEF_AREA_SIZE);
    c.flags_set = add;
    c.flags_clear = remove;
    c.flags2_set = add2;
    c.flags2_clear = remove2;
    c.flags3_set = add3;
    c.flags3_clear = remove3;
    c.list_set = listAdd[0];
    c.list_remove = listRemove[0];
    c.left_delta = shifts[0];
    c.right_delta = shifts[1];
    c.left_percent_delta = shifts[2];
    c.right_percent_delta = shifts[3];
    memcpy(edit->filter.bytes, &pab[1], PABDEF_AREA_SIZE);
    edit->lists_wanted = listAdd[1];
    edit->lists_refused = listRemove[1];
    for (int k = 0; k < PARAGRAPH_SELECTOR_SIZE; ++k) {
        c.selector[k] = DWORD(selector[0][k]);
        edit->selector[k] = DWORD(selector[1][k]);
    }
    return 0;
}

}  // namespace

// Must run before records are matched or changed, because Matches and ApplyChange read the edit
// stored here. The base is the generation's definition template, and s->paragraphs must already be
// allocated.
STATUS PrepareParagraphEdit(chunkproc_info* s, OrvekRTItem* item, const char* change, const char* filter) {
    if (!item) return kBadArgument;
    if (!s->paragraphs) return kNoMemory;
    return ParseParagraphEdit(item, s->generation.pabdef_template, change, filter, s->paragraphs);
}

// Applies a paragraph string to one definition outside a chunk run, using that definition as the
// base and no filter. The caller's area must have the full template size, as that much is written
// back, and it stays unchanged if parsing fails.
STATUS ApplyParagraphString(OrvekRTItem* item, const char* text, BYTE* definition) {
    if (!item || !definition) return kBadArgument;
    std::unique_ptr<paragraph_edit> edit(new (kCounted) paragraph_edit());
    if (!edit) return kNoMemory;
    if (STATUS status = ParseParagraphEdit(item, definition, text, nullptr, edit.get())) return status;
    paragraph_area area = ParagraphArea(definition, PABDEF_TEMPLATE_SIZE);
    UpdateParagraph(area, edit->change, 0, 0);
    memcpy(definition, area.bytes, PABDEF_TEMPLATE_SIZE);
    return 0;
}

STATUS HideFormulaRecord(const char* record, WORD signature, DWORD length, chunkproc_info* s,
                         record_out* out) {
    const WORD n = FormulaLength(s);
    switch (signature) {
        case SIG_CD_PABDEFINITION: {
            BYTE def[PABDEF_TEMPLATE_SIZE];
            LoadDefinition(def, record, length);
            if (Part(s)) {
                WORD id = 0;
                if (STATUS status = SaveForNewId(s, def, &id)) return status;
                // An ID of 0 means that the list was full; the definition is then changed under
                // its own PABID.
                if (id) StoreU16(def + kPabid, id);
            }
            SetHideFlag(def, n > 0);
            if (STATUS status = WriteDefinition(s, def)) return status;
            MarkItemModified(s);
            // The changed definition has already been written, so a length of 0 drops the source
            // record, which would otherwise appear a second time.
            out->length = 0;
            // The formula is written once, behind the first definition. changed_pabid remembers
            // its owner, to which HideReference links the other paragraphs.
            if (!s->hide_written && n > 0) {
                const WORD pabid = LoadU16(def + kPabid);
                if (STATUS status = WritePabHide(s, pabid)) return status;
                s->changed_pabid = pabid;
                s->hide_written = 1;
            }
            return 0;
        }
        case SIG_CD_PABREFERENCE:
            /* A reference to a definition this chunk renumbered follows it,
             * also when no formula is written (a removal): a definition of
             * its own each time would pile up at every call. */
            if (s->hide_written || s->last_new_pabid) {
                out->length = 0;
                return HideReference(record, length, s);
            }
            // On the whole item, before a formula was written, the reference stays as it is,
            // because definitions there keep their PABIDs.
            if (!Part(s)) return 0;
            out->length = 0;
            return HideFirstReference(record, length, s);
        // Old hide formulas and links to them are dropped both when setting and when removing, so
        // that none remains beside the new state.
        case SIG_CD_PABHIDE:
        case SIG_CD_PABFORMREF:
            out->length = 0;
            return 0;
        default:
            return 0;
    }
}

STATUS ExpandPabDefRecord(const char* record, WORD signature, DWORD length, chunkproc_info* s,
                          record_out* out) {
    // Definitions that already have the full size pass unchanged. A shorter one is filled up with
    // zeros, given the full length and marked as having the extension fields.
    if (signature != SIG_CD_PABDEFINITION || length >= PABDEF_TEMPLATE_SIZE) return 0;
    LoadDefinition(s->pab_work, record, length);
    StoreU16(s->pab_work + kLength, PABDEF_TEMPLATE_SIZE);
    StoreU16(s->pab_work + kFlags2, WORD(LoadU16(s->pab_work + kFlags2) | kExtensionPresent));
    StoreU32(s->pab_work + kExtensionWord, 1);
    StoreU32(s->pab_work + kExtensionFlags, 4);
    out->length = 0;
    return CopyCDUpdated(s->pab_work, SIG_CD_PABDEFINITION, PABDEF_TEMPLATE_SIZE, &s->generation);
}

// Definitions are matched and changed as they come, and references are pointed at the changed
// copies. A definition that lies before the chunk is fetched and copied at the first reference to
// it.
STATUS ChangeParagraphRecord(const char* record, WORD signature, DWORD length, chunkproc_info* s,
                             record_out* out) {
    if (IsCell(signature)) {
        StoreCellPosition(s, record, length);
        s->changed_pabid = 0;
        return 0;
    }
    if (signature == SIG_CD_PABDEFINITION) {
        LoadDefinition(s->pab_work, record, length);
        StoreU16(s->pab_work + kLength, PABDEF_TEMPLATE_SIZE);
        if (Matches(s, s->pab_work)) {
            if (Part(s)) {
                // Loaded a second time because pab_work already carries the full length; the saved
                // definition must keep the length it had.
                BYTE old[PABDEF_TEMPLATE_SIZE];
                LoadDefinition(old, record, length);
                WORD id = 0;
                if (STATUS status = SaveForNewId(s, old, &id)) return status;
                if (id) StoreU16(s->pab_work + kPabid, id);
            }
            ApplyChange(s, s->pab_work);
            StoreU16(s->pab_work + kLength, PABDEF_TEMPLATE_SIZE);
            MarkItemModified(s);
            s->changed_pabid = LoadU16(s->pab_work + kPabid);
        }
        // A definition that the filter refuses is also handed back at full size, but with its
        // PABID and attributes as they were.
        out->data = s->pab_work;
        out->length = PABDEF_TEMPLATE_SIZE;
        return 0;
    }
    if (signature != SIG_CD_PABREFERENCE || !Part(s)) return 0;

    /* Each paragraph finds its own definition's new ID. */
    const WORD old = ByteView(record, length).U16Or(kRefPabid, 0);
    s->changed_pabid = 0;
    const obsoleted_pab_list& list = s->session->internal->sink.obsoleted_pabs;
    for (int i = 0; i < list.count; ++i)
        if (ByteView(list.entries[i], PABDEF_TEMPLATE_SIZE).U16Or(kPabid, 0) == old) {
            // The index gives the ID that SaveForNewId assigned: with base 10, entry 1 leads to
            // 13. This holds only while the base is not moved during the run.
            if (STATUS status = Checked(DWORD(s->pabid_base) + DWORD(i) + 2, &s->changed_pabid))
                return status;
            break;
        }
    WORD pabid = s->changed_pabid;
    if (!pabid) {
        DefinitionInForce(s, old, s->pab_work);
        WORD id = 0;
        // Saved before the filter is applied, so that the next reference to this PABID finds the
        // entry and no second copy is written. A refused paragraph therefore gets a copy too,
        // without the change.
        if (STATUS status = SaveForNewId(s, s->pab_work, &id)) return status;
        if (id) StoreU16(s->pab_work + kPabid, id);
        pabid = LoadU16(s->pab_work + kPabid);
        if (Matches(s, s->pab_work)) {
            ApplyChange(s, s->pab_work);
            MarkItemModified(s);
            s->changed_pabid = pabid;
        }
        if (STATUS status = WriteDefinition(s, s->pab_work)) return status;
    }
    memcpy(out->buffer, record, 2);
    // The byte after the signature is the record length. The reference is built in out's own
    // buffer, which is still there after this function returns.
    out->buffer[1] = 4;
    StoreU16(out->buffer + kRefPabid, pabid);
    out->data = out->buffer;
    out->length = 4;
    return 0;
}

// Prepares the first record of the chunk. When the chunk begins inside a paragraph, that paragraph
// is split by writing a definition, its hide formula and a reference ahead of the record; a
// definition or a cell needs no such split.
STATUS HideFormulaAtStart(const char* record, WORD signature, DWORD length, chunkproc_info* s) {
    if (signature == SIG_CD_PARAGRAPH) return 0;
    const WORD n = FormulaLength(s);
    cd_generation_context* g = &s->generation;
    STATUS status = 0;
    // On a removal these two records cause no new definition, since they hold no visible content
    // and HideFormulaRecord drops them.
    const bool keep = n == 0 && (signature == SIG_CD_PABFORMREF || signature == SIG_CD_PABHIDE);
    if (IsCell(signature)) {
        StoreCellPosition(s, record, length);
    } else if (!keep && signature != SIG_CD_PABDEFINITION) {
        /* The chunk starts inside a paragraph: it gets a definition of its own. */
        DropBeforeNewDefinition(s, signature);
        DefinitionInForce(s, ReferenceInForce(s), s->pab_work);
        SetHideFlag(s->pab_work, n > 0);
        if (g->last_pabid == 0) g->last_pabid = 1;
        s->saved_reference_pabid = g->last_pabid;
        // Gives the numbering a start when no PABID has been seen: base 2 and an empty list lead
        // to ID 4.
        if (s->pabid_base == 0) s->pabid_base = 2;
        const obsoleted_pab_list& list = s->session->internal->sink.obsoleted_pabs;
        WORD id = 0;
        if ((status = Checked(DWORD(s->pabid_base) + DWORD(list.count) + 2, &id)) != 0) return status;
        StoreU16(s->pab_work + kPabid, id);
        s->changed_pabid = id;
        if ((status = WriteDefinition(s, s->pab_work)) != 0) return status;
        // If the chunk begins with a reference, its own PABID is the old one to recognise, not the
        // last one written. HideReference compares against it.
        if (signature == SIG_CD_PABREFERENCE)
            s->saved_reference_pabid = ByteView(record, length).U16Or(kRefPabid, 0);
        if (n > 0) {
            if ((status = WritePabHide(s, id)) != 0) return status;
            s->hide_written = 1;
        }
        // A chunk that starts at a reference brings its own, which is renumbered later. Otherwise
        // a reference must follow the definition, with an empty text to carry the paragraph.
        if (signature != SIG_CD_PABREFERENCE) {
            if ((status = WriteReference(s, id)) != 0) return status;
            if ((status = WriteEmptyText(s)) != 0) return status;
        }
        MarkItemModified(s);
    }
    // Raised after the ID was taken and also for cells and the kept records, so that IDs given out
    // later differ from the one used here.
    ++s->pabid_base;
    return 0;
}

STATUS ChangeParagraphAtStart(const char* record, WORD signature, DWORD length, chunkproc_info* s) {
    if (IsCell(signature)) {
        StoreCellPosition(s, record, length);
        return 0;
    }
    // The whole item needs no copy, and the three records named here lead to a definition or
    // reference of their own.
    if (!Part(s) || signature == SIG_CD_PABDEFINITION || signature == SIG_CD_PABREFERENCE ||
        signature == SIG_CD_PARAGRAPH)
        return 0;
    /* The chunk starts inside a paragraph: the rest of it gets a changed copy. */
    DefinitionInForce(s, ReferenceInForce(s), s->pab_work);
    WORD id = 0;
    if (STATUS status = SaveForNewId(s, s->pab_work, &id)) return status;
    if (id) StoreU16(s->pab_work + kPabid, id);
    // When the filter refuses the paragraph, the copy is still written under its new ID, only
    // unchanged.
    if (Matches(s, s->pab_work)) ApplyChange(s, s->pab_work);
    if (STATUS status = WriteDefinition(s, s->pab_work)) return status;
    MarkItemModified(s);
    return WriteReference(s, LoadU16(s->pab_work + kPabid));
}

STATUS WriteNewParagraph(chunkproc_info* s, bool atStart) {
    // At the very first record there is no text before the new paragraph to separate it from, so
    // the break is written behind it instead of before it.
    const bool first = atStart && s->record_counter == 1;
    if (!first)
        if (STATUS status = WriteParagraphBreak(s)) return status;
    WORD id = 0;
    if (STATUS status = Checked(DWORD(s->pabid_base) + 1, &id)) return status;
    // Storing the new ID as the base makes the next inserted paragraph take the following one:
    // base 10 gives 11, then 12.
    s->pabid_base = id;
    BYTE def[PABDEF_TEMPLATE_SIZE];
    memcpy(def, s->generation.pabdef_template, sizeof def);
    StoreU16(def + kPabid, id);
    ApplyChange(s, def);
    const bool hide = FormulaLength(s) > 0;
    // Set after the change has been applied, so that the paragraph string cannot clear the flag
    // while a hide formula is written for this paragraph.
    if (hide) SetHideFlag(def, true);
    if (STATUS status = WriteDefinition(s, def)) return status;
    if (hide) {
        if (STATUS status = WritePabHide(s, id)) return status;
        s->changed_pabid = id;
        s->hide_written = 1;
    }
    if (STATUS status = WriteReference(s, id)) return status;
    if (STATUS status = WriteTextWithFont(s, "", 0)) return status;
    if (first)
        if (STATUS status = WriteParagraphBreak(s)) return status;
    MarkItemModified(s);
    return 0;
}

STATUS WritePageBreak(chunkproc_info* s) {
    if (STATUS status = WriteParagraphBreak(s)) return status;
    WORD id = 0;
    if (STATUS status = Checked(DWORD(s->pabid_base) + 1, &id)) return status;
    s->pabid_base = id;
    // The message buffer serves as work area, so a message held there is lost.
    BYTE* def = reinterpret_cast<BYTE*>(s->session->message_buffer);
    memset(def, 0, kPageBreakLength);
    StoreU16(def, SIG_CD_PABDEFINITION);
    StoreU16(def + kLength, kPageBreakLength);
    StoreU16(def + kPabid, id);
    StoreU16(def + offsetof(CDPABDEFINITION, LeftMargin), 1440);
    StoreU16(def + offsetof(CDPABDEFINITION, FirstLineLeftMargin), 1440);
    StoreU16(def + offsetof(CDPABDEFINITION, Tab), 720);
    StoreU16(def + kFlags, kPageBreakFlags);
    STATUS status = CopyCDUpdated(def, SIG_CD_PABDEFINITION, kPageBreakLength, &s->generation);
    // Each step runs only if the one before it succeeded, so the first error is returned and no
    // later record is written.
    if (!status) status = WriteReference(s, id);
    if (!status) status = WriteEmptyText(s);
    if (!status) status = WriteParagraphBreak(s);
    /* What follows keeps the paragraph in force, without the break before it. */
    if (!status) status = WriteReference(s, ReferenceInForce(s));
    // The item counts as modified only when the whole sequence was written.
    if (!status) MarkItemModified(s);
    return status;
}
